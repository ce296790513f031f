// Series numerics: an index sorted by value, autocorrelations that tolerate missing values,
// the seasonality test with its two helpers (subtraction of a periodic pattern, regression on
// seasonal means under first-order autoregressive errors). A value counts as missing when it
// is not finite.
#pragma once

#include <cstdint>

#include "numeric/status.h"

namespace qtx {

// Whether the last of the n values stands out: its difference from the value lag periods
// before lies more than kLastOutlyingLimit robust standard deviations (1.4826 median absolute
// deviations) from the median of the other such differences (at least 8 of them), and for a
// positive series on its logarithms too (a steady growth rate makes differences grow). Nothing
// follows such a value to tell a one-off from a shift, so a model whose weights or
// coefficients are fitted to it chases it: a trend weight near 1 turns one doubled month into
// a runaway trend. Values that are missing, or masked (mask may be null), take no part.
inline constexpr double kLastOutlyingLimit = 6.0;
bool numLastOutlying(const double* y, const uint8_t* mask, int32_t n, int32_t lag);
// The index of the last of the n values that are not missing when it stands out so (lag below 2:
// against the value before it), else -1.
int32_t numOutlyingLast(const double* y, int32_t n, int32_t lag);

// Indices of the n values (or of the non-missing ones only) ordered by ascending x; returns
// how many were written.
int32_t numSortedIndex(const double* x, int32_t n, int32_t* index, int32_t nonMissingOnly);

// r[0..maxlag] about the given mean, pairs with a missing value skipped (x[0] is taken as
// present). Done; kFlatZeroMean / kFlat when the variance is below the tolerance with a
// negligible / non-negligible mean; kTooShort when n < 1 or maxlag < 0.
AutocorrStatus numAutocorrelations(const double* x, int32_t n, double mean, double* r, int32_t maxlag,
                                   double tolerance);

// Present x[t] becomes x[t] - pattern[t mod m] (the letter missing value A when that pattern
// value is missing); usable (may be null) gets the number of usable values. Done, kTooShort
// for n < 0, kBadSeason for m < 1.
SeasonalMeansStatus numSubtractPeriodic(double* x, int32_t n, int32_t m, const double* pattern, int32_t* usable);

// Generalised least squares of x on s seasonal dummies under AR(1) errors with phi =
// coefs[1]; effects (s) out, and the statistic for equal seasonal means (divided by
// 1 - coefs[0]^2). work holds s(3s+1)/2 doubles. Done, kTooShort (n < 0), kBadSeason (s < 2 or
// s >= n), kSingular.
SeasonalMeansStatus numSeasonalMeansRegression(const double* x, int32_t n, int32_t s, const double* coefs,
                                               const double* means, double tolerance, double* effects, double* work,
                                               double* statistic);

// The seasonality test of a series after differencing by the given lags: result[0] the
// criterion without seasonal means, result[1] with them, result[2] the p-value of equal means.
// Seasonal or not, or the reason the test did not run (kOverBudget: a season longer than
// kSeasonalityTestLongest).
inline constexpr int32_t kSeasonalityTestLongest = 1000;
SeasonalityStatus numSeasonalityTest(const double* x, int32_t n, const int32_t* lags, int32_t lagCount, int32_t p,
                                     int32_t s, double tolerance, double significance, double* result);

// Whether a "not seasonal" verdict of numSeasonalityTest on x (n values, season s, level sig)
// should not stand alone: kFragile when the series holds fewer than three seasons and repeats
// itself a season later, or holds four seasons or more and the test finds the season once its
// single most outlying value is set to the median of its season neighbours; kFirm otherwise.
enum class FragileVerdict { kFirm, kFragile, kNoMemory };
FragileVerdict numFragileSeasonVerdict(const double* x, int32_t n, int32_t s, double sig);

}  // namespace qtx
