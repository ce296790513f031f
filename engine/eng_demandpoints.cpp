// A demand model's outputs at its demand points: the statistics of fit with the ADJUST
// statements applied at the points' periods, and the held-back values as demand rates.
#include "engine/eng_demandpoints.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "engine/eng_family.h"
#include "engine/eng_tree.h"
#include "numeric/basics.h"
#include "numeric/fit.h"

namespace qtx {
namespace {

const ExtIdmResults* idmResults(ExtensionModel* model) {
  const ExtIdmResults* r = nullptr;
  if (!model || !extSucceeded(model->getAttribute(kExtAttrResults, &r)) || !r || !r->demandSeries) return nullptr;
  return r;
}

// Whether the series' forecasts are adjusted and the statistics are to see them so.
bool adjustedStatistics(const EngineRunState* run, const VariableRecord* v) {
  if (!run->statAdjusted) return false;
  for (int32_t a = 0; a < run->adjustStmtCount; ++a)
    if (run->adjustStmts[a].targetVariable == v->varNumber && run->adjustStmts[a].operation2 != 0) return true;
  return false;
}

// The point forecasts adjusted at their periods (missing period: left as it is). Failed: memory.
bool adjustAtPeriods(EngineRunState* run, VariableRecord* v, const std::vector<int64_t>& periods,
                     std::vector<double>* forecasts) {
  int64_t n = 0;
  for (int64_t p : periods) n = std::max(n, p + 1);
  if (n < 1 || n > kInt32Max) return true;
  std::vector<double> at(static_cast<size_t>(n), kMissing);
  for (size_t j = 0; j < periods.size(); ++j)
    if (periods[j] >= 0) at[static_cast<size_t>(periods[j])] = (*forecasts)[j];
  if (engAdjustForecastArray(run, v, kAdjustForecasts, 0, static_cast<int32_t>(n), at.data(), 0, nullptr) ==
      AdjustStatus::kNoMemory)
    return false;
  for (size_t j = 0; j < periods.size(); ++j)
    if (periods[j] >= 0) (*forecasts)[j] = at[static_cast<size_t>(periods[j])];
  return true;
}

}  // namespace

ExtStatus engDemandStatistics(EngineRunState* run, VariableRecord* v, ModelNode* leaf, ExtensionModel* model,
                              int32_t region, FitStatisticsRecord* row) {
  if (!model || !row) return ExtStatus::kFailed;
  const bool combined = engCombinationIntermittent(leaf);
  if (!run || !v || !leaf || !adjustedStatistics(run, v) || (leaf->type != kModelIdm && !combined))
    return model->statisticsRow(region, 0, row);
  // The demand series is the reference member's for a combination.
  ModelNode* reference = combined ? engCombinationReference(leaf) : leaf;
  const ExtIdmResults* r = idmResults(reference && reference->fit ? reference->fit->model : nullptr);
  if (!r) return ExtStatus::kFailed;
  const ExtIdmDemandSeries& d = *r->demandSeries;
  const bool fit = region != kExtRegionHoldout;
  const int32_t ds = r->demandCount + r->extraCount;
  const int32_t first = fit ? 1 : ds;
  const int32_t count = fit ? ds - 1 : r->holdoutCount;
  const int32_t points = std::min(d.pointCount, r->finalState);
  // No points: a demand model's row is empty, a combination has none (as their own rows).
  if (count <= 0 || first < 1 || first + count > points || !d.values || !d.intervals) {
    if (combined) return ExtStatus::kFailed;
    std::memset(row, 0, offsetof(FitStatisticsRecord, trailingCount));
    return ExtStatus::kOk;
  }
  std::memset(row, 0, offsetof(FitStatisticsRecord, trailingCount));
  const double before = fit ? kMissing : d.values[first - 1];

  // Each point's forecast and period: a demand model's size forecast (the size plus its error);
  // a combination's per-period forecast at the point times the point's interval.
  std::vector<double> forecasts(static_cast<size_t>(count), kMissing);
  std::vector<int64_t> periods(static_cast<size_t>(count), -1);
  ExtArray combinedForecasts{};
  if (combined && (!extSucceeded(model->resultArray(kExtResultPredicted, &combinedForecasts)) ||
                   !combinedForecasts.values || combinedForecasts.start != 0))
    return ExtStatus::kFailed;
  const double base = numIsNonFinite(d.base) ? 0 : d.base;
  int64_t p = 0;  // the 1-based period of a point: the whole intervals up to it
  for (int32_t i = 0; i < first; ++i)
    if (!numIsNonFinite(d.intervals[i])) p += static_cast<int64_t>(d.intervals[i]);
  for (int32_t j = 0; j < count; ++j) {
    const int32_t i = first + j;
    const double interval = d.intervals[i], size = d.values[i];
    if (!numIsNonFinite(interval)) p += static_cast<int64_t>(interval);
    const double time = d.demandTimes ? d.demandTimes[i] : kMissing;
    periods[static_cast<size_t>(j)] = !numIsNonFinite(time) && time >= 0 && time < 2147483647.0
                                          ? static_cast<int64_t>(time)
                                          : p - 1;
    double f = kMissing;
    if (!combined) {
      if (r->sizeErrors && !numIsNonFinite(size) && !numIsNonFinite(r->sizeErrors[i])) f = size + r->sizeErrors[i];
    } else if (p >= 1 && p <= combinedForecasts.count && !numIsNonFinite(size) && !numIsNonFinite(interval)) {
      const double c = combinedForecasts.values[p - 1];
      if (!numIsNonFinite(c)) f = interval * (c - base);
    }
    forecasts[static_cast<size_t>(j)] = f;
  }
  if (!adjustAtPeriods(run, v, periods, &forecasts)) return ExtStatus::kOutOfMemory;
  const int32_t parameters = fit && !combined ? r->parameterCount : 0;
  if (fitStatisticsCompute(before, d.values + first, forecasts.data(), count, parameters, row) == FitStatus::kNoMemory)
    return ExtStatus::kOutOfMemory;
  if (row->dfe < 0) row->dfe = 0;
  return ExtStatus::kOk;
}

bool engDemandRates(ExtensionModel* model, const double* actual, int32_t actualCount, int32_t from, int32_t back,
                    std::vector<double>* rates, double* reference) {
  const ExtIdmResults* r = idmResults(model);
  if (!r || back < 1 || !actual || from < 0) return false;
  const ExtIdmDemandSeries& d = *r->demandSeries;
  // The forecast origin, not the demand series' length less BACK: a lead shorter than BACK
  // builds the demand series over fewer periods than the data.
  const int32_t k = from;
  const double base = numIsNonFinite(d.base) ? 0 : d.base;
  // The periods since the last fitted demand, up to the first held-back period.
  const int32_t ds = r->demandCount + r->extraCount;
  int64_t counter = 0;
  if (ds >= 1 && ds <= d.pointCount && d.demandTimes && !numIsNonFinite(d.demandTimes[ds - 1]))
    counter = std::max<int64_t>(0, static_cast<int64_t>(k - 1) - static_cast<int64_t>(d.demandTimes[ds - 1]));
  std::vector<int64_t> counts(static_cast<size_t>(back), 0);
  for (int32_t t = 0; t < back; ++t) {
    ++counter;
    const int32_t at = k + t;
    const double x = at < actualCount ? actual[at] : kMissing;
    if (!numIsNonFinite(x) && std::fabs(x) > base) {
      counts[static_cast<size_t>(t)] = counter;
      counter = 0;
    }
  }
  rates->assign(static_cast<size_t>(back), 0.0);
  double rate = 0;  // after the last demand
  for (int32_t t = back - 1; t >= 0; --t) {
    if (counts[static_cast<size_t>(t)] > 0) rate = actual[k + t] / static_cast<double>(counts[static_cast<size_t>(t)]);
    (*rates)[static_cast<size_t>(t)] = rate;
  }
  *reference = ds >= 1 ? r->referenceValue : kMissing;
  return true;
}

}  // namespace qtx
