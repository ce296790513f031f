// The statuses the diagnosis' routines return besides 0 (done); each routine's comment says which.
// -1 is out of memory or an interruption throughout (the host condition reported where it arose):
// the series' diagnosis stops and so does its group. The series statuses (DiagSeriesStatus), an
// ARIMA model's (DiagArimaStatus) and the candidates' (DiagCandidateStatus, arima/build.h) have
// their own names. The step statuses are kept in the outcome and the tables show them as texts:
// their values never change.
#pragma once

#include <cstdint>

namespace qtx {

enum DiagStatus : int32_t {
  kDiagDone = 0,
  kDiagNoMemory = -1,             // out of memory or interrupted (the host condition reported)
  kDiagNotAdded = 1,              // writing a model into the list: no model, or the writer refused it
};

// The status cells of the result tables, which show each as a text: why no model was found or a
// fit failed, why a candidate event or input was dropped or kept. The identification's
// candidates and fits, its unit-root tests and the UCM selection give their statuses in these
// codes: cellStatusOf takes such a code, cellCodeOf gives one back.
enum class [[nodiscard]] DiagCellStatus : int32_t {
  kOk = 0,
  kNoMemory = -1,                 // "Lack of Memory"
  kNotEnoughData = -2,
  kExtremeValue = -3,
  kSmallVariance = -4,
  kAllMissing = -5,               // "All Missing Obs"
  kSingularity = -6,
  kNonPositive = -7,              // "Non Positive Obs"
  kNoStartValues = -8,            // a fit without start values: "Modeling Error"
  kNoVariance = -70,              // no variation left for a fit: "Small Variance"
  kNotCausal = -71,
  kCollinearity = -72,
  kNotImproved = -73,
  kModelingError = -74,
  kNotOneOfBest = -75,
  kUnstableModel = -76,
  kMayNotConverge = -77,
  kNotFound = -78,                // a candidate without values, or left out before its selection
  kAllSameValues = -81,
  kCandidateExtremeValue = -82,   // "Extreme Value"
  kInsignificant = -83,
  kIncorrectSign = -84,
  kXModelFailed = -85,
  kYModelFailed = -86,
  kManyMissing = -87,             // "Many Missing Obs"
  kImproperValue = -88,
  kBadArgument = -99,             // "Bad Arguments"
};
inline DiagCellStatus cellStatusOf(int32_t code) { return static_cast<DiagCellStatus>(code); }
inline int32_t cellCodeOf(DiagCellStatus status) { return static_cast<int32_t>(status); }

// What the diagnosis of a series leaves in the step's run code (DiagRunState::runCode), which
// the group loop reads. The step's other return codes (RunCode, FrameStatus) share that field,
// so it stays a number: runCodeOf and seriesStatusOf convert.
enum class [[nodiscard]] DiagSeriesStatus : int32_t {
  kNormal = 0,
  kFailed = 1,            // the series failed and the failure was told
  kStopGroup = -1,        // out of memory or interrupted: the group stops
  kNotEnoughData = -2,
  kNotReadable = -3,      // the reader refused the series or an adjusting variable
  kHoldoutTooLong = -79,
  kOmittedTail = -80,
};
inline int32_t runCodeOf(DiagSeriesStatus status) { return static_cast<int32_t>(status); }
inline DiagSeriesStatus seriesStatusOf(int32_t runCode) { return static_cast<DiagSeriesStatus>(runCode); }

// The smoothing and intermittent demand steps' statuses (DiagSeriesOutcome::idmStatus), which
// the tables show as texts.
enum class [[nodiscard]] DiagStepStatus : int32_t {
  kDone = 0,
  kNoMemory = -1,
  kNotEnoughData = -10,
  kExtremeValue = -21,    // the smoothing selection found an extreme value
  kNoDemand = -22,        // too few demands, or bad demand times
  kNotFitted = -23,       // no model could be fitted (too few values, no season length)
  kNotTransformed = -24,  // smoothing: the transformation failed; intermittent demand:
                          // a negative demand
  kTransformFailed = -30, // intermittent demand: the transformation failed
  kNotSelected = -35,     // no model was selected
  kNotInitialized = -40,  // smoothing: no candidate could be created
  kNotEstimated = -45,    // smoothing: no candidate could be estimated
  kNotPredicted = -50,    // smoothing: no candidate could be scored or refitted
  kBadArgument = -99,
};

}  // namespace qtx
