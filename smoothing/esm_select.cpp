// Chooses among smoothing models by a statistic of fit, scored on a hold-out of the last
// values when one is asked for (the winner must then fit the whole series too).
#include <algorithm>
#include <cmath>

#include "host/module.h"
#include "host/services.h"
#include "numeric/fit.h"
#include "numeric/transform.h"
#include "smoothing/esm_internal.h"

namespace qtx {

EsmSelectStatus esmSelectModel(const double* series, int32_t n, int32_t extraLead, const TimeInterval* interval,
                               double startTime, int32_t seasonLength, int32_t seasonAlignment, int32_t criterion,
                               int32_t holdout, int32_t startCycles, const int32_t* codes, int32_t count,
                               int32_t transform, double transformParameter, int32_t backTransform, double* scores,
                               EsmState** chosen, int32_t* pick) {
  if (!pick) return EsmSelectStatus::kBadArgument;
  *pick = -1;
  if (n < 1 || !series || count < 1 || !codes || !scores) return EsmSelectStatus::kBadArgument;
  if (holdout < 1) holdout = 0;
  if (extraLead < 0) extraLead = 0;
  if (n - 2 < holdout) return EsmSelectStatus::kBadArgument;
  if (chosen) *chosen = nullptr;
  for (int32_t j = 0; j < count; ++j) scores[j] = kMissing;

  esm::PoolWork work(hostContext()->defaultPool);
  const int64_t length = static_cast<int64_t>(n) + extraLead;
  auto* states = work.take<EsmState*>(count);
  auto* dropped = work.take<uint8_t>(count);  // a candidate that failed a stage
  auto* predicted = work.take<double>(length);
  auto* stdErr = work.take<double>(length);
  auto* scratch = work.take<double>(length);
  double* transformed = transform != kTransformNone ? work.take<double>(length) : nullptr;
  double* weights = transform != kTransformNone ? work.take<double>(kNormalNodeCount + 1) : nullptr;
  bool allocated = states && dropped && predicted && stdErr && scratch;
  if (transform != kTransformNone) allocated = allocated && transformed && weights;
  if (const int32_t code = hostConditionPending(); code != 0 || !allocated) {
    if (code != 0) hostConditionReport(code);
    return EsmSelectStatus::kHostCondition;
  }
  auto releaseAll = [&](int32_t keep) {
    for (int32_t j = 0; j < count; ++j)
      if (j != keep && states[j]) esmFree(states[j]), states[j] = nullptr;
  };

  const double* fitted = series;
  if (transform != kTransformNone) {
    if (backTransform == kBackTransformMean || backTransform == kBackTransformMedian)
      xformNormalWeights(kNormalNodeCount, kNormalDivisor, weights);
    if (xformForward(series, n, transform, transformParameter, transformed) != 0)
      return EsmSelectStatus::kTransformFailed;
    fitted = transformed;
  }
  const int32_t m = n - holdout;

  // Creation.
  bool condition = false, any = false;
  for (int32_t j = 0; j < count; ++j) {
    const EsmStatus st =
        esmCreate(fitted, m, interval, startTime, seasonLength, seasonAlignment, codes[j], startCycles, &states[j],
                  series);
    if (st == EsmStatus::kOutOfMemory) condition = true;
    dropped[j] = esmFailed(st);
    if (!dropped[j] && (codes[j] == kEsmLinear || codes[j] == kEsmDampTrend) &&
        states[j]->nonMissingCount <= states[j]->weightCount) {
      esmFree(states[j]);
      dropped[j] = 1;  // too few values for the trend
    }
    if (dropped[j]) states[j] = nullptr;
    any = any || !dropped[j];
  }
  // A trend fitted to a handful of values follows their noise and carries it over the lead: a
  // trend candidate (its weights and two initial states) needs more than 4 values beyond them
  // when a candidate without a trend is there to choose instead.
  bool flat = false;
  for (int32_t j = 0; j < count; ++j)
    flat = flat || (!dropped[j] && codes[j] != kEsmLinear && codes[j] != kEsmDampTrend && codes[j] != kEsmDouble);
  for (int32_t j = 0; j < count && flat; ++j)
    if (!dropped[j] && (codes[j] == kEsmLinear || codes[j] == kEsmDampTrend || codes[j] == kEsmDouble) &&
        states[j]->nonMissingCount <= states[j]->weightCount + 2 + 4) {
      esmFree(states[j]);
      states[j] = nullptr;
      dropped[j] = 1;
    }
  if (condition || !any) {
    releaseAll(-1);
    return condition ? EsmSelectStatus::kHostCondition : EsmSelectStatus::kNoneCreated;
  }

  // Estimation.
  any = false;
  for (int32_t j = 0; j < count; ++j) {
    if (dropped[j]) continue;
    const EsmStatus st = esmEstimate(states[j]);
    if (st == EsmStatus::kOutOfMemory) condition = true;
    dropped[j] = esmFailed(st);
    any = any || !dropped[j];
  }
  if (condition || !any) {
    releaseAll(-1);
    return condition ? EsmSelectStatus::kHostCondition : EsmSelectStatus::kNoneEstimated;
  }

  // Where the forecasts of the extraLead periods after the series may go; a candidate whose
  // forecasts go elsewhere is passed over while another candidate's stay there.
  // - A series never below zero: not below zero. A series with a zero among its last season of
  //   values is left out: its forecasts are cut at zero (a product no longer sold, or an
  //   off-season), where a season or trend may reach below.
  // - On a transformed scale a trend compounds (logarithms make it a growth rate): there the
  //   forecasts stay within the data's range widened by three times its span on either side.
  bool nonNegative = extraLead > 0;
  bool seen = false;
  double lo = 0, hi = 0;
  for (int32_t i = 0; i < n; ++i)
    if (!esm::missing(series[i])) {
      lo = seen ? std::min(lo, series[i]) : series[i];
      hi = seen ? std::max(hi, series[i]) : series[i];
      seen = true;
    }
  nonNegative = nonNegative && seen && lo >= 0;
  for (int32_t i = n - 1, values = 0; i >= 0 && nonNegative && values < std::max(seasonLength, 1); --i)
    if (!esm::missing(series[i])) ++values, nonNegative = series[i] != 0;
  const bool bounded = extraLead > 0 && seen && transform != kTransformNone;
  const bool domain = nonNegative || bounded;
  const double slack = 1e-9 * std::max(std::fabs(lo), std::fabs(hi));
  const double below = -slack, bandLow = lo - 3 * (hi - lo) - slack, bandHigh = hi + 3 * (hi - lo) + slack;
  auto outside = [&](const double* from, int32_t periods) {
    for (int32_t i = 0; i < periods; ++i) {
      if (esm::missing(from[i])) continue;
      if ((nonNegative && from[i] < below) || (bounded && (from[i] < bandLow || from[i] > bandHigh))) return true;
    }
    return false;
  };
  auto* leaves = work.take<uint8_t>(count);
  if (!leaves) {
    releaseAll(-1);
    if (const int32_t code = hostConditionPending(); code != 0) hostConditionReport(code);
    return EsmSelectStatus::kHostCondition;
  }

  // Scoring.
  any = false;
  for (int32_t j = 0; j < count; ++j) {
    leaves[j] = 0;
    if (dropped[j]) continue;
    EsmForecastOutput out{};
    out.predicted = predicted;
    out.standardError = stdErr;
    const int32_t lead = holdout + (domain ? extraLead : 0);
    const EsmStatus forecast = esmForecast(states[j], fitted, m, startTime, seasonAlignment, 0.05, lead, &out);
    if (forecast == EsmStatus::kOutOfMemory) condition = true;
    dropped[j] = esmFailed(forecast);
    if (dropped[j]) continue;
    if (transform != kTransformNone) {
      int32_t back = 0;
      if (backTransform == kBackTransformMean)
        back = xformInverseMean(predicted, stdErr, m + lead, transform, transformParameter, kNormalNodeCount,
                                kNormalDivisor, weights, predicted, stdErr);
      else if (backTransform == kBackTransformMedian)
        back = xformInverseMedian(predicted, stdErr, m + lead, transform, transformParameter, kNormalNodeCount,
                                  kNormalDivisor, weights, predicted, stdErr);
      else if (backTransform == kBackTransformInverse)
        back = xformInverse(predicted, m + lead, transform, transformParameter, predicted);
      if (back < 0) {
        dropped[j] = 1;
        continue;
      }
    }
    leaves[j] = domain && outside(predicted + n, extraLead) ? 1 : 0;
    double value;
    FitStatus st;
    if (holdout > 0) {
      double base = kMissing;
      for (int32_t i = m - 1; i >= 0; --i)
        if (numMagnitudeCheck(series[i], kEsmMagnitudeBound, nullptr) == 0) {
          base = series[i];
          break;
        }
      st = fitStatistic(base, series + m, predicted + m, holdout, 0, criterion, scratch, &value);
    } else {
      st = fitStatistic(kMissing, series, predicted, n, states[j]->weightCount, criterion, scratch, &value);
    }
    if (st < FitStatus::kDone) {
      dropped[j] = 1;  // too few values to score
      continue;
    }
    scores[j] = value;
    any = true;
  }
  if (condition || !any) {
    releaseAll(-1);
    return condition ? EsmSelectStatus::kHostCondition : EsmSelectStatus::kNoneScored;
  }

  auto best = [&](bool inDomain) {
    int32_t found = -1;
    double value = kMissing;
    for (int32_t j = 0; j < count; ++j) {
      if (dropped[j] || (inDomain && leaves[j])) continue;
      if (fitIsBetter(value, scores[j], criterion) > 0) found = j, value = scores[j];
    }
    return found;
  };
  auto pickBest = [&]() {
    const int32_t inside = best(true);
    return inside >= 0 ? inside : best(false);
  };
  int32_t winner;
  if (holdout == 0) {
    winner = pickBest();
  } else {
    for (;;) {
      winner = pickBest();
      if (winner < 0) break;
      EsmState* whole = nullptr;
      EsmStatus st =
          esmCreate(fitted, n, interval, startTime, seasonLength, seasonAlignment, codes[winner], startCycles, &whole,
                    series);
      if (!esmFailed(st)) st = esmEstimate(whole);
      bool outOfDomain = false;
      if (!esmFailed(st) && extraLead > 0 && (domain || codes[winner] == kEsmWinters)) {
        // The winner's own forecasts from the whole series.
        EsmForecastOutput out{};
        out.predicted = predicted;
        out.standardError = stdErr;
        st = esmForecast(whole, fitted, n, startTime, seasonAlignment, 0.05, extraLead, &out);
        if (!esmFailed(st) && domain && !leaves[winner]) {
          int32_t back = 0;
          if (transform != kTransformNone && backTransform == kBackTransformMean)
            back = xformInverseMean(predicted, stdErr, n + extraLead, transform, transformParameter, kNormalNodeCount,
                                    kNormalDivisor, weights, predicted, stdErr);
          else if (transform != kTransformNone && backTransform == kBackTransformMedian)
            back = xformInverseMedian(predicted, stdErr, n + extraLead, transform, transformParameter,
                                      kNormalNodeCount, kNormalDivisor, weights, predicted, stdErr);
          else if (transform != kTransformNone && backTransform == kBackTransformInverse)
            back = xformInverse(predicted, n + extraLead, transform, transformParameter, predicted);
          outOfDomain = back >= 0 && outside(predicted + n, extraLead);
        }
      }
      esmFree(whole);
      if (outOfDomain) {
        // Passed over when another candidate stays in the domain; kept when none does.
        leaves[winner] = 1;
        if (best(true) >= 0) continue;
        break;
      }
      if (!esmFailed(st)) break;
      if (st == EsmStatus::kOutOfMemory) {
        releaseAll(-1);
        return EsmSelectStatus::kHostCondition;
      }
      scores[winner] = kMissing;
      dropped[winner] = 1;
    }
  }
  if (winner < 0) {
    releaseAll(-1);
    return EsmSelectStatus::kNoneScored;
  }
  releaseAll(winner);
  if (chosen && transformed) {
    // The transformed values are this call's work buffer: the state keeps its own copy.
    EsmState* st = states[winner];
    auto* own = static_cast<double*>(hostPoolAlloc(hostContext()->defaultPool,
                                                   static_cast<int64_t>(st->length) * static_cast<int64_t>(sizeof(double)), kPoolFlagsZero));
    if (const int32_t code = hostConditionPending(); code != 0 || !own) {
      if (code != 0) hostConditionReport(code);
      if (own) hostPoolFree(hostContext()->defaultPool, own, -1);
      esmFree(st);
      return EsmSelectStatus::kHostCondition;
    }
    for (int32_t i = 0; i < st->length; ++i) own[i] = transformed[i];
    st->series = own;
    st->ownedSeries = own;
  }
  if (chosen) *chosen = states[winner];
  else esmFree(states[winner]);
  *pick = winner;
  return EsmSelectStatus::kOk;
}

}  // namespace qtx
