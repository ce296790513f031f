// The statuses the numeric routines return, one scoped enum per family of routines: 0 done,
// negative a failure, positive a result that came with a condition. Comparing one family's
// status with another's or with a bare number does not compile. Callers in other layers and
// tests compare some of these values as numbers: they never change.
#pragma once

#include <cstdint>

namespace qtx {

// Statistics of fit (fitErrorSeries, fitSummarize, fitRSquare, fitStatistic,
// fitStatisticsCompute): below kDone no value came out; above it the value came with a
// condition. fitStatistic passes on the status of the part that failed. Tests compare these
// values, and the UCM selection keeps a positive one as its status.
enum class [[nodiscard]] FitStatus : int32_t {
  kDone = 0,
  kValueMissing = 3,       // a ratio's denominator was zero or it overflowed, or an error or its
                           // square overflowed: that value is missing
  kCriterionMissing = 4,   // AIC, SBC or AICC came out missing
  kNoMemory = -1,          // work memory could not be had
  kUndefined = -2,         // the statistic is undefined for the data, or the median failed
  kNoData = -3,            // no usable value
  kOverflow = -4,          // a sum, an error or its square, or a geometric mean overflowed
  kGeometricNegative = -5, // a negative value in a geometric mean
  kBadArgument = -99,      // null arrays, a size below 1, an unknown kind or code
};
// The number of a fit status, for a caller that keeps it among its own numbers.
inline constexpr int32_t fitStatusCode(FitStatus status) { return static_cast<int32_t>(status); }

// Autocorrelations (numAutocorrelations). Tests compare these values.
enum class [[nodiscard]] AutocorrStatus : int32_t {
  kDone = 0,
  kFlatZeroMean = -10,  // variance below the tolerance with a negligible mean
  kTooShort = -11,      // n < 1 or a negative lag count
  kFlat = -15,          // variance below the tolerance with a non-negligible mean
};

// The seasonality test's helpers (numSubtractPeriodic, numSeasonalMeansRegression). Tests
// compare these values.
enum class [[nodiscard]] SeasonalMeansStatus : int32_t {
  kDone = 0,
  kTooShort = -11,     // a negative length
  kBadSeason = -14,    // a season length out of range
  kSingular = -99,     // the normal matrix is singular
};

// The seasonality test (numSeasonalityTest): seasonal or not, or why it was not run. Tests
// compare these values.
enum class [[nodiscard]] SeasonalityStatus : int32_t {
  kNotSeasonal = 0,   // also every failure inside the test
  kSeasonal = 1,
  kNoMemory = -1,
  kTooShort = -11,    // the series is too short
  kBadLags = -12,     // differencing lags below 1 or too long for the series
  kBadArOrder = -13,  // an AR order below 1 or too large for the series
  kBadSeason = -14,   // a season length negative or too long for the series
  kOverBudget = -16,  // the season too long for the test's budget of work: not run
};

// LU factorisation and solves (numLuSolve). Tests compare these values, and the UCM layer keeps
// them as its status.
enum class [[nodiscard]] LuStatus : int32_t {
  kDone = 0,
  kNoPivot = 2,                 // no usable pivot before the last step
  kLastPivotSmall = 3,          // the last pivot is too small
  kDeterminantOverflow = 100,   // the determinant overflows (the largest double is written)
};
// The number of an LU status, for a caller that keeps it among its own numbers.
inline constexpr int32_t luStatusCode(LuStatus status) { return static_cast<int32_t>(status); }

// The singular value decomposition (numSvd, numSvdQrIterate). The UCM design hands a failure
// on as its own status (designStatusOfSvd).
enum class [[nodiscard]] SvdStatus : int32_t {
  kDone = 0,
  kNotConverged = 1,    // not sufficiently converged: what is left above the diagonal is not negligible
  kNoConvergence = -1,  // a singular value did not converge (its index by out-parameter)
};

// The normal distribution's upper tail by its Mills ratio (distNormalMillsRatio,
// distNormalLogCdf). Tests compare these values.
enum class [[nodiscard]] NormalTailStatus : int32_t {
  kDone = 0,
  kNotConverged = 1,  // the continued fraction did not converge: the value reached is kept
};

// ln C(n, k) (distLogBinomial). Tests compare these values.
enum class [[nodiscard]] BinomialStatus : int32_t {
  kDone = 0,
  kBadArgument = 1,  // n < 0, k < 0 or k > n
};

// The incomplete beta function (distIncompleteBeta). Tests compare these values.
enum class [[nodiscard]] IncompleteBetaStatus : int32_t {
  kDone = 0,
  kTooLarge = 1,  // a or b exceeds 2147483647: the outputs are untouched
  kFailed = -1,   // bad arguments, or no convergence
};

// The incomplete gamma function (distIncompleteGamma). Tests compare these values.
enum class [[nodiscard]] IncompleteGammaStatus : int32_t {
  kDone = 0,
  kFailed = 1,  // bad arguments, or no convergence
};

// Where x lies for a B-spline basis (numBSplineBasis). Tests compare these values.
enum class [[nodiscard]] BSplineSpan : int32_t {
  kInside = 0,
  kBeyondLast = 1,    // beyond the last usable knot
  kBeforeFirst = -1,  // before the first usable knot
};

// Order statistics by selection (numOrderStatistics, numMedian). Tests compare these values.
enum class [[nodiscard]] OrderStatus : int32_t {
  kDone = 0,
  kBadArgument = -1,    // no values or positions, a position below -1, above n - 1 without
                        // weights, or positions out of order
  kWeightsVanish = -2,  // the weights sum to at most 1e-12
};

// Lag filters (numApplyLagFilters). Tests compare these values.
enum class [[nodiscard]] LagFilterStatus : int32_t {
  kDone = 0,
  kOverflow = 9,  // a filtered value overflowed, or an MA polynomial sums to 1 with a mean
};

// The sweep's thread pool (zpudi); only when the step is not stopped on failure.
enum class [[nodiscard]] SweepPoolStatus : int32_t {
  kDone = 0,
  kNotLoaded = 1,   // the thread pool extension could not be loaded
  kNotCreated = 2,  // the thread pool could not be made
};

// Eigenvectors by inverse iteration (numSymEigenVectors): the worst convergence among the
// vectors, ordered from done down to unreliable. Tests compare these values.
enum class [[nodiscard]] EigenVectorStatus : int32_t {
  kDone = 0,
  kSlowConvergence = -10,    // inverse iteration converged slowly
  kSlowerConvergence = -20,  // converged more slowly still
  kUnreliable = -30,         // a vector did not converge and is unreliable
};

}  // namespace qtx
