// Choice of the components of a series' UCM: estimate the requested model (falling back to
// simpler ones when it cannot be estimated), screen each component by a chi-square test of its
// variance and of its final state, re-estimate, decide which components stay stochastic, fixed
// or go, estimate the final model and forecast it over the hold-out sample.
// Candidate regressors (events and inputs) are not screened here.
#pragma once

#include <cstdint>

#include "ucm/ucm_entry.h"

namespace qtx {

// The components asked for.
struct UcmComponentRequest {
  uint8_t irregular, level, slope, autoreg, depLags;
  int32_t seasonCount;  // 0 or 1 (a trigonometric season of the series' season length)
  int32_t cycleCount;
};

// p-value of a chi-square test of one degree of freedom on e / s: decision 2 (drop) when the
// level is below p, else 1 (keep); returns 0, or 1 with decision 0 when there is no p-value.
int32_t ucmComponentTest(double e, double s, double level, int32_t* decision, double* pValue = nullptr);

// Switches from a request, every value to be estimated. The slope only for long series.
// 0, or -1 when memory could not be had.
int32_t ucmSwitchesFromRequest(const UcmComponentRequest* request, UcmComponentSettings* c, HostPool* pool,
                               int32_t seasonLength, int32_t regressors, bool longSeries);
// Copies the component decisions of source into target and resets their values.
void ucmComponentSwitchesCopy(UcmComponentSettings* target, const UcmComponentSettings* source);

struct UcmSelectionResult {
  int32_t result;     // 0, 1 (no UCM could be estimated), or the status of the final estimation,
                      // of the hold-out forecast or of the statistic of fit
  int32_t ucmStatus;  // status of the final estimation, then of the forecast
  double statistic;   // statistic of fit over the hold-out (one-step predictions when h = 0)
  UcmComponentSettings* model;  // the decisions, with the final estimates
  UcmFitResult fit;
  UcmForecastResult forecast;
};

// y: n values of the series (the last h are the hold-out); transform: of the dependent series.
int32_t ucmSelectComponents(const double* y, int32_t n, int32_t h, const TransformChoice* transform,
                            const UcmComponentRequest* request, int32_t seasonLength, double level, bool longSeries,
                            int32_t statisticCode, OptimizerSession* session, HostPool* pool,
                            UcmSelectionResult* out);

}  // namespace qtx
