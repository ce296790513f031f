// The record of all statistics of fit of one series, as the host's extensions and the
// modules exchange it; numeric/fit.h fills it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtx {

// All statistics of fit of one series.
struct FitStatisticsRecord {
  int32_t dfe;     // usable pairs minus parameters
  int32_t n;       // first to last non-missing prediction
  int32_t nobs;    // all observations given
  int32_t nmissa;  // missing actual values
  int32_t nmissp;  // missing predictions
  int32_t nparms;
  double mean;     // of the actual values
  double tss;      // sum of squared actual values
  double sst;      // sum of squared deviations of the actual values from their mean
  double sse, mse, rmse, umse, urmse;
  double rsquare, adjrsq, aadjrsq, rwrsq;
  double aic, aicc, sbc, apc;
  double mae, me, maxerr, minerr, mase;
  double gmape, mdape, mape, mpe, maxpe, minpe;
  double gmapes, mdapes, mapes, maxapes, minapes;
  double gmaspe, mdaspe, smape, mspe, maxspe, minspe;
  double gmrae, mdrae, mrae, mre, maxre, minre;
  double gmappe, mdappe, mappe, mppe, maxppe, minppe;
  int32_t trailingCount[3];  // owned by other code; cleared only when there is no data
  double trailingValue[3];
};
static_assert(offsetof(FitStatisticsRecord, mean) == 24);
static_assert(offsetof(FitStatisticsRecord, minppe) == 24 + 49 * 8);
static_assert(offsetof(FitStatisticsRecord, trailingCount) == 424);
static_assert(offsetof(FitStatisticsRecord, trailingValue) == 440);
static_assert(sizeof(FitStatisticsRecord) == 464);

}  // namespace qtx
