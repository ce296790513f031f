// Null tables of the unit-root tests, generated offline: the Dickey-Fuller quantiles by
// tests/arima/data/make_urt_tables.cpp, the joint F quantiles by tools/make_urt_joint_table.cpp.
#pragma once

namespace qtx::urt_tables {

inline constexpr int kDfLevelCount = 30;
// Lower-tail probabilities at which the Dickey-Fuller quantiles are tabulated, ascending.
extern const double kDfLevels[kDfLevelCount];

struct DfRow {
  int season;     // 1, 2, 4, 6, 12
  int meanType;   // 0 zero mean, 1 single mean, 2 trend
  int statistic;  // 0 rho, 1 tau
  int nobs;
  double q[kDfLevelCount];
};
extern const DfRow kDfRows[];
extern const int kDfRowCount;

inline constexpr int kJointRowCount = 12 * 3 * 8;
struct JointRow {
  int season;
  int type;
  int size;
  double q[11];  // levels 0.89, 0.90, ..., 0.99
};
extern const JointRow kJointRows[kJointRowCount];

}  // namespace qtx::urt_tables
