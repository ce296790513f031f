// The statuses of the ARIMA identification, unit-root and preparation routines. The model
// operations return ArimaStatus (arima.h).
// A family of routines whose statuses mean things of their own has a scoped enum below, which
// its routines return: comparing it with another family's status, or with a bare number, does
// not compile. The identification drivers return IdentStatus, which carries what they hand on
// by name (identStatusOf). Callers in other layers and the records keep some of these values as
// numbers (identDetailOf, identStatusCode): they never change.
#pragma once

#include <cstdint>

namespace qtx {

// What the identification drivers end with (identArimaOrders, identBuildArimax, identFinalArimax,
// the routines they call and the builders they share). Besides its own values a driver hands on
// what stopped it, or what came with a result that stands, made one by name (ident.h): a failed
// estimation's or forecast's ArimaStatus (identStatusOf; positive, the failure flags tell it), a
// failed cross-correlation (identStatusOf; negative), or the condition a statistic of fit came
// with (identStatisticCondition; positive). The diagnosis keeps the number as the regressors'
// status (identStatusCode); tests compare these values.
enum class [[nodiscard]] IdentStatus : int32_t {
  kDone = 0,
  kStatisticMissing = 4,          // the model stands; its statistic of fit came out missing
  kNoMemory = -1,                 // out of memory (the host condition reported)
  kNoPrewhitenedValues = -1,      // an input's delay: the prewhitening filter left no values
  kTransferFunctionFailed = -76,  // an input's transfer function: its best form did not fit cleanly
  kInputModelFailed = -85,        // an input's delay: the input's own model did not fit cleanly
  kNoFreeFormLag = -86,           // an input's transfer function: no free-form lag fitted cleanly
  kSeriesUnusable = -999,         // the series has too few values or no variation to model
};
// A driver that gave up: what it was to build does not stand.
inline constexpr bool identFailed(IdentStatus status) { return static_cast<int32_t>(status) < 0; }
// The number of a driver's status, where a record or another layer keeps it.
inline constexpr int32_t identStatusCode(IdentStatus status) { return static_cast<int32_t>(status); }

// Auto- and cross-correlations (identAutocorrelations, identCrossCovariances, identCcfWorkNew,
// identCcfWorkSize, identCcf, identCcfWorkCreate). A negative status is a failure, a positive one
// a warning the results stand with. Tests compare these values.
enum class [[nodiscard]] CorrelationStatus : int32_t {
  kDone = 0,
  kFewerLags = 1,          // cross-correlations: fewer lags than asked have a result
  kClamped = 2,            // cross-correlations: a correlation beyond +-1 was clamped
  kNoLagZeroPair = 2,      // cross-covariances: no pair at lag 0
  kLagZeroNegligible = 3,  // cross-covariances: a negligible lag-0 covariance
  kNoMemory = -1,          // out of memory (the host condition reported)
  kLagOutOfRange = -2,     // cross-correlations: a maximum lag outside 0..715827882
  kNoUsableData = -10,     // nothing could be computed
  kTooShort = -11,         // cross-covariances: no lag has a pair
  kNoVariance = -12,       // a series does not vary
  kBadArgument = -99,      // null arrays, sizes out of range
};
inline constexpr bool identFailed(CorrelationStatus status) { return static_cast<int32_t>(status) < 0; }

// The order tables MINIC, SCAN and ESACF, their workspaces and the series they prepare
// (identMinic, identScan, identEsacf, ident*Workspace). Every status but done leaves the table
// missing. Tests compare these values.
enum class [[nodiscard]] OrderTableStatus : int32_t {
  kDone = 0,
  kNoMemory = -1,              // a workspace's block could not be had (the condition pending)
  kNoLongAutoregression = -1,  // MINIC: the long autoregression could not be fitted
  kTooShort = -11,             // too few values for the orders and lags asked
  kBadLags = -12,              // a differencing lag below 1
  kBadArRange = -13,           // the AR order range is empty or negative
  kBadMaRange = -14,           // the MA order range is empty or negative
  kBadArgument = -99,          // no default pool, a series longer than the workspace, a grid too
                               // large, or a range out of bounds at the set-up
};

// The transformation choice of a series (identChooseTransform, identChooseTransformValues); the
// choice is no transform after every failure. The diagnosis' cells show these values.
enum class [[nodiscard]] TransformChoiceStatus : int32_t {
  kDone = 0,
  kNoMemory = -1,          // out of memory (the host condition reported)
  kTooFew = -2,            // too few values, or none to test
  kNotPositive = -7,       // a value not positive for a log
  kCannotTransform = -88,  // the transform cannot be applied
};

// The unit-root tests: the Dickey-Fuller regressions and their work, the seasonality check
// standing in for the seasonal test, the joint F tests and the tests of a series (urt*). A
// test's record keeps the number of its failure (identDetailOf), which the diagnosis' cells show.
enum class [[nodiscard]] UnitRootStatus : int32_t {
  kDone = 0,
  kNoMemory = -1,         // out of memory (the host condition pending), or a regression work that
                          // could not be set up
  kOverflow = -1,         // seasonal regression: a row's sums reached the overflow guard
  kTooFew = -2,           // too few values or rows for the regressors
  kFlatLevels = -3,       // the levels do not vary
  kFlatDifferences = -4,  // the differences do not vary
  kSweepFailed = -5,      // the regression could not be swept
  kMissingInRow = -5,     // joint test: a row of the regression has a missing value
  kSingular = -6,         // joint test: a regressor could not be swept
  kNotRestored = -22,     // joint test: the restricted pivots could not be restored
  kExactFit = -70,        // joint test: the regression fits exactly (no F value)
  kBadArgument = -99,     // no work, a negative size, or a season outside 1..12 for the joint test
};

// A series transformed and differenced for a model (arimaPrepareSeries). Tests compare these
// values.
enum class [[nodiscard]] SeriesPrepareStatus : int32_t {
  kDone = 0,
  kUnusable = 1,         // no values, none left after differencing, or no variation left
  kAllMissing = 2,       // every prepared value is missing
  kSomeMissing = 3,      // prepared, with missing values
  kTransformFailed = -1,  // the logit's scale could not be found
};

// A series' gaps filled by a smoothed level (identFillMissing). Tests compare these values.
enum class [[nodiscard]] GapFillStatus : int32_t {
  kDone = 0,
  kNoVariance = -70,  // fewer than 3 values or no variance: the values copied with their gaps
};

// What the tentative identification of a series' orders found, kept in its orders record
// (IdentOrders::status); without orders from the table the fallback's are taken. The diagnosis
// keeps the number (identDetailOf), and tests compare these values.
enum class [[nodiscard]] TentativeOrderStatus : int32_t {
  kNotIdentified = 0,           // no tentative identification ran
  kFound = 1,                   // orders read off the table
  kNoCandidate = -1,            // the seasonal structure could not be removed first, or every
                                // candidate passed the refinement's work cap
  kTooShort = -2,               // SCAN or ESACF: too few values for the table
  kTableMissing = -9,           // MINIC: every cell missing
  kNoLongAutoregression = -10,  // MINIC: no workspace, or its long autoregression failed
  kBadArgument = -99,           // the table refused the series, its lags or the order ranges
};

// Whether a regressor's values could be had (build_detail::eventValues, inputValues, and the
// model building's slots that read them).
enum class [[nodiscard]] RegressorSourceStatus : int32_t {
  kDone = 0,
  kUnavailable = 1,  // the event is unknown or has no values, or the variable cannot be read
  kNoMemory = -1,    // out of memory (the host condition reported)
};

// Why the model building dropped a candidate event or input, or what it found of one it kept:
// the screening (each candidate alone), the joint selection and its refinement passes. The
// records keep the number (RegressorRecord::regressorStatus, written by candidateCode, read back
// by candidateStatusFrom), which the diagnosis' cells show as a text of the same number; tests
// compare these values.
enum class [[nodiscard]] CandidateStatus : int32_t {
  kNone = 0,                  // kept with nothing to tell, or not yet tried
  kAllMissing = -5,           // an input without a present value over the estimation span
  kSingularity = -6,          // an input whose fit in the model failed or whose values went
  kNonPositive = -7,
  kScreenModelingError = -8,  // an event's screening fit failed
  kSmallVariance = -70,       // constant over the estimation span
  kNotCausal = -71,           // an input whose delay came out negative
  kCollinearity = -72,
  kNotImproved = -73,         // the criterion did not improve enough
  kModelingError = -74,       // an event whose fit in the model failed or whose values went
  kNotOneOfBest = -75,        // beyond the cap on the number kept
  kUnstableModel = -76,
  kMayNotConverge = -77,
  kNotFound = -78,            // an event without values
  kAllSameValues = -81,       // an event constant over the estimation span
  kExtremeValue = -82,        // an event with a value beyond the extreme bound
  kInsignificant = -83,
  kIncorrectSign = -84,       // a coefficient of the sign the request forbids
  kXModelFailed = -85,        // an input's own model or delay could not be found
  kYModelFailed = -86,        // a required or intermittent input's screening fit failed
  kManyMissing = -87,         // an input missing more often than allowed
};
inline constexpr int32_t candidateCode(CandidateStatus status) { return static_cast<int32_t>(status); }

// What failed in the fit that left a candidate out as kUnstableModel (RegressorRecord::
// unstableCause), for the note that tells of it.
enum class UnstableCause : uint8_t {
  kNone = 0,
  kArBound = 1,           // an AR estimate reached the stationarity bound
  kMaBound = 2,           // an MA estimate reached the invertibility bound
  kDenominatorBound = 3,  // the input's transfer function denominator reached the stability bound
  kAtBound = 4,           // an estimate left the stable region, which one not known
  kNoImprovement = 5,     // no step improved the fit
  kTransferFunction = 6,  // no transfer function form of the input (delay, numerator, denominator) fitted
  kNoCriterion = 7,       // the fit gave no criterion
};
// With one of the causes above: the input's transfer function failed so, and the plain
// regression on the input (its numerator and denominator terms left out) failed too.
inline constexpr uint8_t kUnstableCausePlainFailedToo = 0x80;
inline constexpr CandidateStatus candidateStatusFrom(int32_t code) { return static_cast<CandidateStatus>(code); }

// The number of a status, for a routine that hands it on as one (the identification drivers
// and the diagnosis' cells).
inline constexpr int32_t identDetailOf(CorrelationStatus status) { return static_cast<int32_t>(status); }
inline constexpr int32_t identDetailOf(OrderTableStatus status) { return static_cast<int32_t>(status); }
inline constexpr int32_t identDetailOf(TransformChoiceStatus status) { return static_cast<int32_t>(status); }
inline constexpr int32_t identDetailOf(UnitRootStatus status) { return static_cast<int32_t>(status); }
inline constexpr int32_t identDetailOf(TentativeOrderStatus status) { return static_cast<int32_t>(status); }

}  // namespace qtx
