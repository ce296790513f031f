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
  // The run code of a series (DiagRunState::runCode) besides the series statuses.
  kDiagSeriesFailed = 1,          // the series failed and the failure was told
  kDiagStopGroup = -1,            // out of memory or interrupted: the group stops
  // The smoothing and intermittent demand steps' statuses (DiagSeriesOutcome::idmStatus).
  kDiagStepNoMemory = -1,
  kDiagStepNotEnoughData = -10,
  kDiagStepExtremeValue = -21,    // the smoothing selection found an extreme value
  kDiagStepNoDemand = -22,        // too few demands, or bad demand times
  kDiagStepNotFitted = -23,       // no model could be fitted (too few values, no season length)
  kDiagStepNotTransformed = -24,  // smoothing: the transformation failed; intermittent demand:
                                  // a negative demand
  kDiagStepTransformFailed = -30, // intermittent demand: the transformation failed
  kDiagStepNotSelected = -35,     // no model was selected
  kDiagStepNotInitialized = -40,  // smoothing: no candidate could be created
  kDiagStepNotEstimated = -45,    // smoothing: no candidate could be estimated
  kDiagStepNotPredicted = -50,    // smoothing: no candidate could be scored or refitted
  kDiagStepBadArgument = -99,
  // Status cells of the ARIMA tables: why no model was found, why a candidate event or input
  // was dropped or kept (the candidates' statuses of the identification, the same values).
  kDiagCellNotEnoughData = -2,
  kDiagCellCollinearity = -72,
  kDiagCellNotImproved = -73,
  kDiagCellModelingError = -74,
  kDiagCellUnstableModel = -76,
  kDiagCellAllSameValues = -81,
  kDiagCellInsignificant = -83,
};

}  // namespace qtx
