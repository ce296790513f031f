// Statistics of fit between an actual series and its predictions: the codes, the error
// series, their summaries, the R-square family, one statistic by code, the comparison of two
// criterion values, the record of all statistics of a series and the plain series summary.
// Values are doubles coded with missing values; a value is usable when it is finite.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/fit_statistics.h"
#include "numeric/status.h"

namespace qtx {

enum FitStatisticCode : int32_t {
  kFitSse = 1, kFitMse = 2, kFitRmse = 3, kFitUmse = 4, kFitUrmse = 5,
  kFitRsquare = 10, kFitAdjRsq = 11, kFitAAdjRsq = 12, kFitRwRsq = 13,
  kFitAic = 20, kFitSbc = 21, kFitApc = 22, kFitAicc = 23,
  kFitMinErr = 30, kFitMaxErr = 31, kFitMe = 32, kFitMae = 33,
  kFitMinPe = 40, kFitMaxPe = 41, kFitMpe = 42, kFitMape = 43, kFitMdape = 44, kFitGmape = 45,
  kFitMinSpe = 50, kFitMaxSpe = 51, kFitMspe = 52, kFitSmape = 53, kFitMdaspe = 54, kFitGmaspe = 55,
  kFitMinRe = 60, kFitMaxRe = 61, kFitMre = 62, kFitMrae = 63, kFitMdrae = 64, kFitGmrae = 65,
  kFitMinPpe = 70, kFitMaxPpe = 71, kFitMppe = 72, kFitMappe = 73, kFitMdappe = 74, kFitGmappe = 75,
  kFitMinApes = 80, kFitMaxApes = 81, kFitMapes = 82, kFitMdapes = 83, kFitGmapes = 84, kFitMase = 85,
};

// Error series, e = actual - predicted.
enum ErrorSeriesKind : int32_t {
  kErrError = 1,
  kErrAbsolute = 2,
  kErrSquared = 3,
  kErrPercent = 5,            // e / actual
  kErrAbsPercent = 6,
  kErrPredPercent = 7,        // e / predicted
  kErrAbsPredPercent = 8,
  kErrSymPercent = 9,         // e / ((actual + predicted) / 2)
  kErrAbsSymPercent = 10,
  kErrRelative = 11,          // e / (actual - previous actual)
  kErrAbsRelative = 12,
  kErrScaledAbsolute = 15,    // |e| / standard deviation of the actual series
  kErrMeanScaledAbsolute = 16 // |e| / mean absolute first difference of the actual series
};

enum SummaryKind : int32_t {
  kSumMinimum = 1, kSumMaximum = 2, kSumSum = 3, kSumMean = 4, kSumMedian = 5, kSumGeometricMean = 6,
};

// Plain summary of one series (missing test: 16 high bits all ones).
struct SeriesSummary {
  int32_t count;
  int32_t nonMissing;
  int32_t missing;
  int32_t shortestMissingRun;
  int32_t longestMissingRun;
  double minimum;
  double maximum;
  double mean;
  double stdDev;  // divisor count - 1
  double sum;
};
static_assert(offsetof(SeriesSummary, minimum) == 24);

// previous: the actual value just before actual[0], or missing. For the relative errors a
// usable previous value is the reference of every denominator; only when it is missing does
// the previous actual follow the series.
// Done; kValueMissing when a ratio had a zero denominator or overflowed, or an error or its
// square overflowed (that value is .I or .M); kUndefined for kind 16 without usable first
// differences; kBadArgument for null arrays, n < 1 or an unknown kind.
FitStatus fitErrorSeries(double previous, const double* actual, const double* predicted, int32_t n, int32_t kind,
                         double* out);
// Summary over the usable values. work (n doubles, may be values itself) is needed for the
// median. Done; kNoData without a usable value; kGeometricNegative for a negative value in a
// geometric mean; kOverflow when the geometric mean, the sum or the mean overflows; kUndefined
// when the median failed; kBadArgument.
FitStatus fitSummarize(double* values, int32_t n, int32_t kind, double* work, double* value, int32_t* count);
// Codes 10 to 13. Done; kUndefined; kNoData without a usable actual value; kOverflow when a
// sum of squares overflows (a diverging prediction); kBadArgument.
FitStatus fitRSquare(double previous, const double* actual, const double* predicted, int32_t n, int32_t parameters,
                     int32_t code, double* value);
// One statistic by code; work holds n doubles. Done; kCriterionMissing when AIC, SBC or AICC
// comes out missing; the failure of a part; kUndefined for UMSE/URMSE when the count does not
// exceed the parameters; kOverflow when an error, its square or their sum overflows (the value
// is missing: a diverging model is no candidate); kBadArgument for an unknown code.
FitStatus fitStatistic(double previous, const double* actual, const double* predicted, int32_t n, int32_t parameters,
                       int32_t code, double* work, double* value);
// 1 when candidate is better than current under the code, 0 when not (ties keep current),
// -1 when both are unusable (codes other than AIC, SBC, AICC), -99 for an unknown code.
int32_t fitIsBetter(double current, double candidate, int32_t code);
// Fills the record; work memory comes from the host's default pool. Done, kNoMemory, kNoData,
// kBadArgument, or the failure of the last part that failed.
FitStatus fitStatisticsCompute(double previous, const double* actual, const double* predicted, int32_t n,
                               int32_t parameters, FitStatisticsRecord* record);
// Whether a record fitStatisticsCompute returned with this status holds its counts and every
// statistic that could be had (the others missing): all but a failure to run at all.
inline bool fitRecordFilled(FitStatus status) {
  return status != FitStatus::kNoMemory && status != FitStatus::kBadArgument;
}
// Returns the number of non-missing values.
int32_t numSeriesSummary(const double* values, int32_t n, SeriesSummary* summary);

}  // namespace qtx
