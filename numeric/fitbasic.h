// The common statistics of fit of one series in a single pass without work memory.
// Values are tested with the missing test (16 high bits all ones).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtx {

struct BasicFitStatisticsRecord {
  int32_t dfe;     // usable error pairs minus parameters
  int32_t n;       // first to last non-missing prediction
  int32_t nobs;    // all observations given
  int32_t nmissa;  // missing actual values
  int32_t nmissp;  // missing predictions
  int32_t nparms;
  double tss, sst, sse, mse, rmse, umse, urmse, mape, mae;
  double rsquare, adjrsq, aadjrsq, rwrsq, aic, sbc, apc;
  double maxerr, minerr, maxpe, minpe, me, mpe;
};
static_assert(offsetof(BasicFitStatisticsRecord, tss) == 24);
static_assert(sizeof(BasicFitStatisticsRecord) == 24 + 22 * 8);

// previous: the value just before actual[0], or missing. Returns the number of non-missing
// actual values (0 when n < 1).
int32_t fitStatisticsBasic(double previous, const double* actual, const double* predicted, int32_t n,
                           int32_t parameters, BasicFitStatisticsRecord* record);

}  // namespace qtx
