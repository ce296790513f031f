// Fits of the ARIMAX model being built: the fit, its soundness, criterion and statistic of fit,
// shared by the regressor selection, the refinement passes and the outlier pass.
#include <algorithm>
#include <cmath>

#include "arima/build_detail.h"
#include "arima/internal.h"
#include "host/services.h"
#include "numeric/fit.h"

namespace qtx::build_detail {

using arima_detail::kDblMax;
using arima_detail::missing;

// The estimation gets copies of the span and options, so the build state keeps its own. Results
// come from resultPool.
Fit fitFinal(ArimaxBuildState* s, HostPool* resultPool, HostPool* workPool) {
  Fit f;
  ArimaSpan span = s->span;
  ArimaEstimationOptions o = s->estimationOptions;
  ArimaxModel* start = nullptr;
  f.status = arimaEstimate(s->finalModel, s->finalData, &span, &o, resultPool, workPool, &start, &f.fitted,
                           &f.estimates);
  // After this, kDone guarantees that estimates exist, which statisticOf relies on.
  if (f.status == ArimaStatus::kDone && !f.estimates) f.status = ArimaStatus::kEstimationFailed;
  return f;
}

bool sound(const Fit& f) {
  if (f.status != ArimaStatus::kDone || !f.estimates || !f.estimates->detail) return false;
  const uint8_t* b = f.estimates->detail->failure;
  return !(b[kFailNotEstimable] || b[kFailUnstable] || b[kFailNoImprovement] || b[kFailNotConverged]);
}

// Lower is better, so a fit without a usable criterion gets the largest double and cannot win a
// comparison.
double criterionOf(const ArimaxBuildState* s, const Fit& f) {
  if (!f.estimates || !f.estimates->fit) return kDblMax;
  const double c = s->infoCriterion == 1 ? f.estimates->fit->aic : f.estimates->fit->sbc;
  return missing(c) ? kDblMax : c;
}

// Needs a fit with a fitted model and estimates. If forecasting fails, the return is still kDone
// with a missing value, so callers must check forecastStatus too.
FitStatus statisticOf(ArimaxBuildState* s, const Fit& f, const double* observed, HostPool* resultPool,
                      HostPool* workPool, double* work, double* value, ArimaStatus* forecastStatus) {
  ArimaSpan span = s->span;
  ArimaForecasts* fc = nullptr;
  *forecastStatus =
      arimaForecast(f.fitted, s->finalData, &span, s->estimationOptions.method, 0.05, resultPool, workPool, &fc);
  *value = kMissing;
  if (*forecastStatus != ArimaStatus::kDone) return FitStatus::kDone;
  const int32_t k = f.estimates->detail ? f.estimates->detail->parameterCount : 0;
  FitStatus st;
  if (s->holdout > 0) {
    const int32_t end = fc->end;
    // Scores only points that are held out, forecast and observed: holdout 12, lead 6 and 10
    // values after end give 6. A negative count becomes 0 below.
    const int32_t count = std::min(std::min(s->holdout, fc->lead), s->seriesLength - end);
    const double previous = end >= 1 ? observed[end - 1] : kMissing;
    // Forecasts of the hold-out estimate nothing there: no parameters, as the engine scores them.
    st = fitStatistic(previous, observed + end, fc->predicted + end, std::max(count, 0), 0, s->criterionCode, work,
                      value);
  } else {
    st = identFitStatistic(fc->first, fc->end, fc->actual, fc->predicted, k, s->criterionCode, work, value);
  }
  // Statuses ordered below kDone are reported as kDone; only those above it pass through.
  return st > FitStatus::kDone ? st : FitStatus::kDone;
}

// Without estimate details the target keeps its previous flags.
void copyFlags(const Fit& f, IdentFailureFlags* to) {
  if (f.estimates && f.estimates->detail) identFailureFlagsCopy(f.estimates->detail->failure, to);
}

// The first record's flags speak for the whole table. Entry 0 is skipped, so the flags need
// eventCount + 1 entries: "01101" with 4 events gives 3.
int32_t keptEvents(const RegressorRecord* eventTable, int32_t eventCount) {
  if (!eventTable || !eventTable[0].regressorFlags) return 0;
  int32_t n = 0;
  for (int32_t i = 1; i <= eventCount; ++i)
    if (eventTable[0].regressorFlags[i] == '1') ++n;
  return n;
}

}  // namespace qtx::build_detail
