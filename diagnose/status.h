// The statuses of the diagnosis, one scoped enum per family of routines or records: comparing
// one family's status with another's, or with a bare number, does not compile. The series'
// run codes, the steps' statuses and the table cells are kept in the outcome or shown as texts,
// and tests compare them: their values never change. An ARIMA model's status (DiagArimaStatus)
// is in diag_arima.h, the identification's candidate statuses (CandidateStatus) in
// arima/status.h.
#pragma once

#include <cstdint>

namespace qtx {

// What the diagnosis' routines return where no other status is named: done, or out of memory or
// interrupted (the host condition reported where it arose), which stops the series' diagnosis
// and its group.
enum class [[nodiscard]] DiagStatus : int32_t {
  kDone = 0,
  kNoMemory = -1,
};

// Writing a model into the series' list (diagArimaWrite).
enum class [[nodiscard]] DiagWriteStatus : int32_t {
  kAdded = 0,
  kNotAdded = 1,   // no model, or the writer refused it
  kNoMemory = -1,  // out of memory (the host condition pending)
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
