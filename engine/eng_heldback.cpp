// A series' held-back periods measured once, for OUTSTAT= and the printed performance tables.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "engine/eng_demandpoints.h"
#include "engine/eng_errorstats.h"
#include "engine/eng_family.h"
#include "engine/eng_output.h"
#include "numeric/basics.h"
#include "numeric/fit.h"

namespace qtx {
namespace {

// The last value present before period end; missing when none.
double lastBefore(const double* values, int32_t end) {
  for (int32_t i = end - 1; values && i >= 0; --i)
    if (!numIsNonFinite(values[i])) return values[i];
  return kMissing;
}

// The statistics of a model that is not a demand model over the held-back periods, under the
// run's STAT= choice as OUTSTAT= has always had it.
void periodStatistics(EngineRunState* run, VariableRecord* v, ExtensionModel* model, const EngSeriesResults& results,
                      int32_t fitEnd, int32_t region, EngHeldBack* out) {
  const int32_t back = out->back;
  const int32_t count = std::min(results.count, region);
  bool adjustments = false;
  for (int32_t a = 0; a < run->adjustStmtCount; ++a)
    adjustments = adjustments || run->adjustStmts[a].targetVariable == v->varNumber;
  // STAT=ADJUST compares the series as read with the adjusted forecasts, STAT=NOADJUST the values
  // the model was fitted to with its own predictions.
  std::vector<double> predicted(static_cast<size_t>(std::max(region, 1)), kMissing);
  const double* statActual = run->seriesUnadjusted;
  if (adjustments && !run->statAdjusted) {
    ExtArray a{};
    if (extSucceeded(model->resultArray(kExtResultPredicted, &a)) && a.values)
      for (int32_t i = 0; i < region; ++i)
        if (i - a.start >= 0 && i - a.start < a.count) predicted[static_cast<size_t>(i)] = a.values[i - a.start];
    statActual = run->seriesValues;
  } else {
    for (int32_t i = 0; i < count && results.predicted; ++i) predicted[static_cast<size_t>(i)] = results.predicted[i];
  }
  if (!statActual) return;
  std::vector<double> actual(static_cast<size_t>(back), kMissing), held(static_cast<size_t>(back), kMissing);
  for (int32_t i = 0; i < back; ++i) {
    const int32_t t = fitEnd + i;
    if (t < run->rangeLast) actual[static_cast<size_t>(i)] = statActual[t];
    if (t < region) held[static_cast<size_t>(i)] = predicted[static_cast<size_t>(t)];
  }
  out->computed = fitRecordFilled(
      fitStatisticsCompute(lastBefore(statActual, fitEnd), actual.data(), held.data(), back, 0, &out->stats));
  // Only negative error degrees of freedom drop the row; a statistic undefined for the data (one
  // point, constant values) is missing in it.
  out->row = out->computed && out->stats.dfe >= 0;
}

// The series' errors at the held-back periods into the run's accumulator: the series as read
// against the forecasts and limits; a demand model forecasts a rate per period, so the held-back
// values are made rates by the demand series of its model (a combination's reference member).
bool accumulate(EngineRunState* run, ModelNode* leaf, ExtensionModel* model, const EngSeriesResults& results,
                int32_t fitEnd, int32_t region, bool demand, int32_t back) {
  ErrorStatsAccumulator* a = run->errorStats;
  if (!a) return false;
  const int32_t count = std::min(results.count, region);
  const size_t b = static_cast<size_t>(back);
  std::vector<double> actual(b, kMissing), predicted(b, kMissing), lower(b, kMissing), upper(b, kMissing);
  auto at = [&](const double* x, int32_t t) { return x && t < count ? x[t] : kMissing; };
  for (int32_t i = 0; i < back; ++i) {
    const int32_t t = fitEnd + i;
    const size_t k = static_cast<size_t>(i);
    if (t < run->rangeLast && run->seriesUnadjusted) actual[k] = run->seriesUnadjusted[t];
    predicted[k] = at(results.predicted, t);
    lower[k] = at(results.lower, t);
    upper[k] = at(results.upper, t);
  }
  double reference = lastBefore(run->seriesUnadjusted, fitEnd);
  if (demand) {
    ModelNode* holder = leaf->type == kModelIdm ? leaf : engCombinationReference(leaf);
    ExtensionModel* rates = leaf->type == kModelIdm ? model : holder && holder->fit ? holder->fit->model : nullptr;
    std::vector<double> made;
    double before = kMissing;
    if (engDemandRates(rates, run->seriesUnadjusted, run->seriesUnadjusted ? run->rangeLast : 0, fitEnd, back, &made,
                       &before)) {
      actual = made;
      reference = before;
    }
  }
  (void)fitErrorStatsReset(a, 0, 0, 0);
  return fitErrorStatsAdd(a, reference, actual.data(), predicted.data(), lower.data(), upper.data(), back, -1) >=
             ErrorStatsStatus::kDone &&
         fitErrorStatsFinishSeries(a) >= ErrorStatsStatus::kDone;
}

}  // namespace

StepStatus engHeldBackMeasure(EngineRunState* run, VariableRecord* v, ModelNode* leaf, ExtensionModel* model,
                              const EngSeriesResults& results, int32_t fitEnd, int32_t region, EngHeldBack* out) {
  *out = EngHeldBack{};
  if (!run || !v || !leaf || !model || run->rangeBack < 1 || fitEnd < 0) return StepStatus::kDone;
  out->back = run->rangeBack;
  const bool demand = leaf->type == kModelIdm || engCombinationIntermittent(leaf);
  if (demand) {
    // The demand points in the held-back periods; a demand model's row is always written.
    const ExtStatus s = engDemandStatistics(run, v, leaf, model, kExtRegionHoldout, &out->stats);
    if (s == ExtStatus::kOutOfMemory) return StepStatus::kNoMemory;
    out->computed = extSucceeded(s) && out->stats.nobs > 0;
    out->row = true;
  } else {
    periodStatistics(run, v, model, results, fitEnd, region, out);
  }
  if (fitEnd < region) out->performance = accumulate(run, leaf, model, results, fitEnd, region, demand, out->back);
  return StepStatus::kDone;
}

}  // namespace qtx
