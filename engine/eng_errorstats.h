// Forecast-error statistics over many series and over the points of a horizon: percent,
// symmetric percent and relative errors, and how often the actual values fall outside the
// forecast limits. Running counts, extremes and sums, so rows merge without their points.
#pragma once

#include <cstdint>

#include "engine/eng_status.h"
#include "host/context.h"

namespace qtx {

struct ErrorStatsBlock {
  int32_t count;
  double minimum;
  double maximum;
  double sum;
  double sumAbsolute;
  double sumLog;
  double mean;
  double meanAbsolute;
  double medianAbsolute;
  double geometricMean;
};

struct CoverageCounts {
  int32_t valid;
  int32_t below;
  int32_t above;
  int32_t outside;
};

// Blocks: 0 percent, 1 symmetric percent, 2 relative errors.
struct ErrorStatsRow {
  ErrorStatsBlock blocks[3];
  CoverageCounts coverage;
};

// given: 0 = the defaults (flags 1 to 13 on, 14 off); flags[n] for n = 1 to 14.
struct ErrorStatsOptions {
  uint8_t given;
  uint8_t flags[15];
};

struct ErrorStatsAccumulator {
  HostPool* pool;
  int32_t condition;
  int32_t points;          // H
  int32_t rows;            // R
  ErrorStatsOptions options;
  ErrorStatsRow series;
  ErrorStatsRow* callerRows;      // R runs of H + 1 rows (flag 3)
  ErrorStatsRow* horizonRows;     // H + 1 rows (flag 4)
  ErrorStatsRow* cumulativeRows;  // H + 1 rows (flag 5)
  double* errors[3];              // the current series' errors, H each
  double* absolute[3];            // and their absolute values (flag 13)
  double* scratch;                // H doubles for the median
  int32_t seriesPoints;           // points of the current series
};

// The smallest absolute error the logarithms take: 2^-511.
inline constexpr double kErrorLogFloor = 1.4916681462400413e-154;

ErrorStatsStatus fitErrorStatsCreate(HostPool* pool, int32_t rows, int32_t points, const ErrorStatsOptions* options,
                                     ErrorStatsAccumulator** out);
ErrorStatsStatus fitErrorStatsReset(ErrorStatsAccumulator* a, int32_t callerRows, int32_t horizonRows,
                                    int32_t cumulativeRows);
ErrorStatsStatus fitErrorStatsAdd(ErrorStatsAccumulator* a, double reference, const double* actual,
                                  const double* forecast, const double* lower, const double* upper, int32_t n,
                                  int32_t row);
ErrorStatsStatus fitErrorStatsFinishSeries(ErrorStatsAccumulator* a);
ErrorStatsStatus fitErrorStatsCombine(ErrorStatsAccumulator* a);
ErrorStatsStatus fitErrorStatsFinish(ErrorStatsAccumulator* a);
// Kinds: 5 percent, 9 symmetric percent, 11 relative (statistics 1 to 7), 13 coverage (8 to 10).
ErrorStatsStatus fitErrorStatsQuery(const ErrorStatsRow* rows, int32_t count, int32_t kind, int32_t statistic,
                                    double* out);
ErrorStatsStatus fitCountOutsideLimits(const double* actual, const double* lower, const double* upper, int32_t n,
                                       int32_t* below, int32_t* above, int32_t* valid);

}  // namespace qtx
