#include <cmath>
#include <cstring>
#include <vector>

#include "numeric/basics.h"
#include "numeric/normal.h"
#include "numeric/transform.h"
#include "ucm/ucm_design.h"
#include "ucm/ucm_filter.h"
#include "ucm/ucm_fit.h"

namespace qtx {
namespace {

using pool::take;

double root(double v) { return !numIsNonFinite(v) && v > 0 ? std::sqrt(v) : kMissing; }

// The series that combine the state with the augmented vector (the diffuse elements, then the
// fixed coefficients): the aggregates, the spline seasons and the regressors' effects and
// coefficients, with their variances (kept in stdErr until the back-transform). At time t the
// value is s'a(t) + g'b with variance s'V s + g'G g + 2 s'C g, where C is the state's covariance
// with b (the smoother's inside the sample, the filter's records after it). False when memory
// runs out.
bool combinations(const UcmComponentSettings* c, const UcmSeries* series, UcmStateSpace* s, FilterResults* r2,
                  const double* means, const double* vars, const double* cross, const double* offset,
                  const double* rows, HostPool* pool, UcmForecastResult* out) {
  const int32_t n = r2->n, w = n + r2->lead, m = s->m, d = s->d, nr = s->regressorCount, e = s->randomCount;
  const UcmRandomDesign* design = series->random;
  const bool constrained = series->constraints && series->constraints->columns > 0;
  // What each column of the fixed and the random design belongs to.
  auto fixedOwner = [&](int32_t j) -> UcmDesignColumn {
    if (constrained) return {kUcmColumnPlain, -1};
    if (design && design->fixedOwners && design->fixedColumns == nr) return design->fixedOwners[j];
    return {kUcmColumnPlain, j};
  };
  auto randomOwner = [&](int32_t j) -> UcmDesignColumn {
    return design && design->randomOwners && j < design->columns ? design->randomOwners[j]
                                                                  : UcmDesignColumn{kUcmColumnPlain, -1};
  };
  auto randomAt = [&](int32_t t, int32_t j) {
    if (t >= s->randomRowCount || !s->randomRows) return 0.0;
    double v = s->randomRows[int64_t(t) * e + j];
    return numIsNonFinite(v) ? 0.0 : v;
  };
  // The fixed design as the filter takes it (filtered in the dependent-lag form), and as given.
  auto fixedAt = [&](const double* x, int32_t t, int32_t j) { return x ? x[int64_t(t) * nr + j] : 0.0; };
  const int32_t first = d - nr;  // the fixed coefficients' place in the augmented vector
  bool seasonColumns = false, regressionColumns = false;
  for (int32_t j = 0; j < nr; ++j) (fixedOwner(j).kind == kUcmColumnSplineSeason ? seasonColumns : regressionColumns) = true;
  for (int32_t j = 0; j < e; ++j)
    (randomOwner(j).kind == kUcmColumnSplineSeason ? seasonColumns : regressionColumns) = true;
  // After the sample the records hold C(t) only once the augmented part collapsed.
  const bool leadKnown = d == 0 || r2->collapsed;

  std::vector<double> sel(size_t(m) + 1), aug(size_t(d) + 1);
  std::vector<int32_t> at, ag;
  // One series: fill(t, state selector, augmented selector, constant) gives time t's combination.
  auto run = [&](auto&& fill, UcmComponentSeries* to) -> bool {
    to->value = take<double>(pool, w);
    to->stdErr = take<double>(pool, w);
    if (!to->value || !to->stdErr) return false;
    for (int32_t t = 0; t < w; ++t) {
      std::fill(sel.begin(), sel.end(), 0.0);
      std::fill(aug.begin(), aug.end(), 0.0);
      double constant = 0;
      fill(t, sel.data(), aug.data(), &constant);
      at.clear(), ag.clear();
      for (int32_t i = 0; i < m; ++i)
        if (sel[i] != 0) at.push_back(i);
      for (int32_t k = 0; k < d; ++k)
        if (aug[k] != 0) ag.push_back(k);
      if (t >= n && !ag.empty() && !leadKnown) {
        to->value[t] = to->stdErr[t] = kMissing;
        continue;
      }
      const double* rec = t < n ? nullptr : ucmStateRecord(r2, t);
      if (t >= n && !rec) return false;
      const double* a = t < n ? means + int64_t(t) * m : rec;
      const double* V = t < n ? vars + int64_t(t) * m * m : rec + m;
      const double* C = t < n ? (cross ? cross + int64_t(t) * m * d : nullptr) : rec + m + int64_t(m) * m;
      double v = constant, q = 0;
      for (int32_t i : at) {
        v += sel[i] * a[i];
        for (int32_t j : at) q += sel[i] * V[int64_t(i) * m + j] * sel[j];
        for (int32_t k : ag) q += 2 * sel[i] * C[int64_t(i) * d + k] * aug[k];
      }
      for (int32_t k : ag) {
        v += aug[k] * r2->b[k];
        for (int32_t l : ag) q += aug[k] * r2->G[int64_t(k) * d + l] * aug[l];
      }
      const bool good = std::isfinite(v) && std::isfinite(q);
      to->value[t] = good ? v : kMissing;
      to->stdErr[t] = good ? q : kMissing;
    }
    return true;
  };

  // The aggregates. In the dependent-lag form the series is a state element (less the fixed
  // regression, which the filter adds through the augmented vector): the aggregates are it
  // less the components they leave out.
  const double* z = s->depLagsOn ? s->reducedZ : s->z;
  const int32_t irregularWidth = s->irregularInState ? (s->armaDim > 0 ? s->armaDim : 1) : 0;
  auto minus = [&](double* to, int32_t from, int32_t count) {
    for (int32_t i = from; i < from + count; ++i) to[i] -= z[i];
  };
  auto seasonsOut = [&](double* to) {
    for (int32_t j = 0; j < s->seasonCount; ++j) minus(to, s->seasons[j].start, s->seasons[j].dimension);
    for (int32_t j = 0; j < s->blockSeasonCount; ++j) minus(to, s->blockSeasons[j].start, s->blockSeasons[j].dimension);
  };
  auto cyclesOut = [&](double* to) {
    if (s->arOn) to[s->arStart] -= 1.0;
    for (int32_t j = 0; j < s->cycleCount; ++j) minus(to, s->cycles[j].start, 2 * s->cycles[j].order);
  };
  // The fixed coefficients' row (the whole of it, or without the spline seasons' columns).
  auto fixedRow = [&](int32_t t, double* g, double* constant, bool withSeasons) {
    for (int32_t j = 0; j < nr; ++j)
      if (withSeasons || fixedOwner(j).kind != kUcmColumnSplineSeason) g[first + j] = fixedAt(rows, t, j);
    if (offset) *constant += offset[t];
  };
  auto randomRow = [&](int32_t t, double* q, bool withSeasons) {
    for (int32_t j = 0; j < e; ++j)
      if (withSeasons || randomOwner(j).kind != kUcmColumnSplineSeason) q[s->randomStart + j] = randomAt(t, j);
  };
  // kind: 1 trend and regression, 2 with autoregression and cycles, 3 all but the irregular.
  auto aggregate = [&](int32_t kind) {
    return [&, kind](int32_t t, double* q, double* g, double* constant) {
      if (s->depLagsOn) {
        q[s->reducedDim] = 1.0;
        minus(q, 0, irregularWidth);
        if (kind <= 2) {
          seasonsOut(q);
          // A stochastic spline season is in the series element, a deterministic one in the
          // fixed regression.
          for (int32_t j = 0; j < e; ++j)
            if (randomOwner(j).kind == kUcmColumnSplineSeason) q[s->randomStart + j] -= randomAt(t, j);
        }
        if (kind <= 1) cyclesOut(q);
        fixedRow(t, g, constant, kind == 3);
        return;
      }
      if (kind == 3) {
        for (int32_t i = 0; i < m; ++i) q[i] = z[i];
        for (int32_t i = 0; i < irregularWidth; ++i) q[i] = 0.0;
        randomRow(t, q, true);
        fixedRow(t, g, constant, true);
        return;
      }
      if (s->levelOn) q[s->levelStart] = 1.0;
      randomRow(t, q, false);
      fixedRow(t, g, constant, false);
      if (kind == 2) {
        if (s->arOn) q[s->arStart] = 1.0;
        for (int32_t j = 0; j < s->cycleCount; ++j) q[s->cycles[j].start] = 1.0;
      }
    };
  };
  bool ok = true;
  if (s->levelOn)
    ok = ok && run([&](int32_t, double* q, double*, double*) { q[s->levelStart] = 1.0; },
                   &out->aggregates[kUcmAggregateTrend]);
  if (regressionColumns || s->depLagsOn) ok = ok && run(aggregate(1), &out->aggregates[kUcmAggregateRegression]);
  if (s->arOn || s->cycleCount > 0) ok = ok && run(aggregate(2), &out->aggregates[kUcmAggregateCycles]);
  if (s->seasonCount > 0 || s->blockSeasonCount > 0 || seasonColumns)
    ok = ok && run(aggregate(3), &out->aggregates[kUcmAggregateSignal]);
  if (!ok) return false;

  // A spline season or regressor: its columns of either design at the time's design row (as
  // given, not as the dependent lags filter it).
  auto owned = [&](int32_t kind, int32_t element, bool effect) {
    return [&, kind, element, effect](int32_t t, double* q, double* g, double*) {
      for (int32_t j = 0; j < nr; ++j) {
        UcmDesignColumn o = fixedOwner(j);
        if (o.kind == kind && o.element == element) g[first + j] = fixedAt(series->x, t, j);
      }
      for (int32_t j = 0; j < e; ++j) {
        UcmDesignColumn o = randomOwner(j);
        if (o.kind == kind && o.element == element) q[s->randomStart + j] = effect ? randomAt(t, j) : 1.0;
      }
    };
  };
  const auto* seasons = static_cast<const UcmSplineSeasonTerm*>(c->splineSeasons);
  out->splineSeasonCount = seasons ? c->splineSeasonCount : 0;
  if (out->splineSeasonCount > 0) {
    out->splineSeasons = take<UcmComponentSeries>(pool, out->splineSeasonCount);
    if (!out->splineSeasons) return false;
    for (int32_t j = 0; ok && j < out->splineSeasonCount; ++j)
      ok = run(owned(kUcmColumnSplineSeason, j, true), &out->splineSeasons[j]);
  }
  const auto* slots = static_cast<const UcmRegressorSlot*>(c->regressorSlots);
  out->slotCount = slots && !constrained ? c->regressorCount : 0;
  if (out->slotCount > 0) {
    out->effects = take<UcmComponentSeries>(pool, out->slotCount);
    out->coefficients = take<UcmComponentSeries>(pool, out->slotCount);
    if (!out->effects || !out->coefficients) return false;
    for (int32_t i = 0; ok && i < out->slotCount; ++i) {
      if (!slots[i].spline && !slots[i].random) continue;
      const int32_t kind = slots[i].spline ? kUcmColumnSpline : kUcmColumnPlain;
      ok = run(owned(kind, i, true), &out->effects[i]);
      if (ok && !slots[i].spline) ok = run(owned(kind, i, false), &out->coefficients[i]);
    }
  }
  return ok;
}

}  // namespace

int32_t ucmForecast(UcmComponentSettings* c, const UcmSeries* series, const TransformChoice* transform, int32_t lead,
                    double alpha, HostPool* pool, UcmForecastResult* out) {
  std::memset(out, 0, sizeof(*out));
  const int32_t n = series->n, w = n + (lead > 0 ? lead : 0);
  lead = w - n;
  if (n < 1) return kUcmTooFewObservations;
  const int32_t code = transform ? transform->code : 0;
  const double param = transform ? transform->parameter : 0.0;
  double* y = take<double>(pool, n);
  if (!y) return kUcmNoMemory;
  if (code != 0) {
    if (xformForward(series->y, n, code, param, y) < 0) return kUcmTransformFailed;
  } else {
    std::memcpy(y, series->y, sizeof(double) * n);
  }
  // Under constraints the fixed part of the regression is taken out here and put back into
  // the predictions.
  const UcmConstraintMap* cm = series->constraints && series->constraints->columns > 0 ? series->constraints : nullptr;
  for (int32_t t = 0; cm && t < n; ++t)
    if (!numIsNonFinite(y[t])) y[t] -= cm->offset[t];
  UcmStateSpace* s = nullptr;
  int32_t st = ucmStateLayout(c, series->regressorCount, pool, &s, series->random, w);
  if (st != 0) return st;
  s->profiling = 0;
  s->varianceTransform = 0;
  if ((st = ucmParameterVectorBuild(c, s)) != 0) return st;
  ucmSystemBuild(s);
  const double* rows = ucmRegressionRows(s, series->x, w);
  const double* yf = ucmOffsetSeries(s, y, n, cm ? cm->offset : nullptr, w);
  if ((series->x && !rows) || !yf) return kUcmNoMemory;
  UcmFilterData data{n, lead, yf, rows};
  // The fixed part goes back as the filter took it out (through the lags in their form).
  const double* offset = !cm ? nullptr : s->depLagsOn ? s->lagOffset : cm->offset;

  // Pass 1: the collapse as soon as the diffuse part is identified gives the one-step
  // predictions after the start-up and the forecasts.
  FilterResults* r1 = nullptr;
  if ((st = ucmFilterResultsCreate(pool, s, n, lead, kUcmStoreFilter, &r1)) != 0) return st;
  s->collapseTest = 1;
  s->collapseDelay = 0;
  // A pass the filter could not finish (its records refused by the host) gives nothing to use.
  if ((st = ucmKalmanFilter(s, &data, r1)) != 0) return st;
  // Pass 2: records for the smoother, collapsing at the end of the sample.
  FilterResults* r2 = nullptr;
  if ((st = ucmFilterResultsCreate(pool, s, n, lead, kUcmStoreRecords, &r2)) != 0) return st;
  s->collapseTest = 0;
  if ((st = ucmKalmanFilter(s, &data, r2)) != 0) return st;
  const int32_t m = s->m;
  double* means = take<double>(pool, int64_t(n) * m);
  double* vars = take<double>(pool, int64_t(n) * m * m);
  if (!means || !vars) return kUcmNoMemory;
  // The irregular outside the state is the measurement disturbance, smoothed beside the states.
  const bool measured = s->irregularOn && !s->irregularInState;
  UcmSmoothedIrregular disturbance{measured ? take<double>(pool, n) : nullptr, measured ? take<double>(pool, n) : nullptr};
  if (measured && (!disturbance.value || !disturbance.variance)) return kUcmNoMemory;
  // The state's covariance with the augmented estimate, for combinations that take in the fixed
  // coefficients.
  const int32_t d = s->d;
  double* cross = d > 0 ? take<double>(pool, int64_t(n) * m * d) : nullptr;
  if (d > 0 && !cross) return kUcmNoMemory;
  // The smoothed innovations and disturbances, kept by the smoother's hooks.
  UcmSmootherHooks hooks{};
  if ((st = ucmDisturbanceHooks(s, yf, n, lead, pool, out, &hooks)) != 0) return st;
  if ((st = ucmKalmanSmoother(s, &data, r2, pool, means, vars, measured ? &disturbance : nullptr, nullptr, &hooks,
                              cross)) != 0)
    return st;

  out->n = n;
  out->lead = lead;
  out->diffuseEnd = s->d > 0 ? (r1->collapseTime >= 0 ? r1->collapseTime : n - 1) : -1;
  out->actual = take<double>(pool, n);
  out->predicted = take<double>(pool, w);
  out->stdErr = take<double>(pool, w);
  out->lower = take<double>(pool, w);
  out->upper = take<double>(pool, w);
  double* weights = take<double>(pool, kNormalNodeCount + 1);
  if (!out->actual || !out->predicted || !out->stdErr || !out->lower || !out->upper || !weights) return kUcmNoMemory;

  // A diffuse or regression element the sample never resolved leaves every prediction with an
  // unbounded variance: none is given rather than one that leaves that element out.
  const bool resolved = r1->summary.unresolved == 0 && !r1->stillDiffuse;
  out->unresolved = r1->summary.unresolved;
  for (int32_t t = 0; t < w; ++t) {
    bool usable = resolved && t > out->diffuseEnd;
    out->predicted[t] = usable ? r1->predicted[t] + (offset ? offset[t] : 0.0) : kMissing;
    out->stdErr[t] = usable ? root(r1->F[t]) : kMissing;
  }

  // Components: a combination of the state, smoothed inside the sample and predicted over the
  // lead, with its variance (kept in stdErr until the back-transform takes its root).
  auto stateAt = [&](int32_t t, int32_t i) {
    return t < n ? means[int64_t(t) * m + i] : ucmStateRecord(r2, t)[i];
  };
  auto covAt = [&](int32_t t, int32_t i, int32_t j) {
    return t < n ? vars[int64_t(t) * m * m + int64_t(i) * m + j] : ucmStateRecord(r2, t)[m + int64_t(i) * m + j];
  };
  // In the dependent-lag form the components' observation row is the reduced one.
  const double* z = s->depLagsOn ? s->reducedZ : s->z;
  auto combination = [&](int32_t first, int32_t count, UcmComponentSeries* c) {
    c->value = take<double>(pool, w);
    c->stdErr = take<double>(pool, w);
    if (!c->value || !c->stdErr) return false;
    for (int32_t t = 0; t < w; ++t) {
      double v = 0, q = 0;
      for (int32_t i = first; i < first + count; ++i) {
        double zi = count == 1 ? 1.0 : z[i];
        if (zi == 0) continue;
        v += zi * stateAt(t, i);
        for (int32_t j = first; j < first + count; ++j) {
          double zj = count == 1 ? 1.0 : z[j];
          if (zj != 0) q += zi * covAt(t, i, j) * zj;
        }
      }
      c->value[t] = v;
      c->stdErr[t] = q;
    }
    return true;
  };
  auto components = [&](int32_t count) { return count > 0 ? take<UcmComponentSeries>(pool, count) : nullptr; };
  out->seasonCount = s->seasonCount;
  out->blockSeasonCount = s->blockSeasonCount;
  out->cycleCount = s->cycleCount;
  out->seasons = components(s->seasonCount);
  out->blockSeasons = components(s->blockSeasonCount);
  out->cycles = components(s->cycleCount);
  if ((s->seasonCount && !out->seasons) || (s->blockSeasonCount && !out->blockSeasons) ||
      (s->cycleCount && !out->cycles))
    return kUcmNoMemory;
  bool ok = true;
  if (s->irregularInState) {
    ok = combination(0, 1, &out->irregular);
  } else if (measured) {
    out->irregular.value = take<double>(pool, w);
    out->irregular.stdErr = take<double>(pool, w);
    ok = out->irregular.value && out->irregular.stdErr;
    for (int32_t t = 0; ok && t < w; ++t) {
      out->irregular.value[t] = t < n ? disturbance.value[t] : 0.0;
      out->irregular.stdErr[t] = t < n ? disturbance.variance[t] : s->irregularVariance;
    }
  }
  if (s->levelOn) ok = ok && combination(s->levelStart, 1, &out->level);
  if (s->slopeOn) ok = ok && combination(s->slopeStart, 1, &out->slope);
  if (s->arOn) ok = ok && combination(s->arStart, 1, &out->autoreg);
  for (int32_t j = 0; ok && j < s->seasonCount; ++j)
    ok = combination(s->seasons[j].start, s->seasons[j].dimension, &out->seasons[j]);
  for (int32_t j = 0; ok && j < s->blockSeasonCount; ++j)
    ok = combination(s->blockSeasons[j].start, s->blockSeasons[j].dimension, &out->blockSeasons[j]);
  for (int32_t j = 0; ok && j < s->cycleCount; ++j) ok = combination(s->cycles[j].start, 1, &out->cycles[j]);
  if (!ok) return kUcmNoMemory;
  if (!combinations(c, series, s, r2, means, vars, cross, offset, rows, pool, out)) return kUcmNoMemory;

  // Limits on the model's scale, then back on the series' scale.
  if (!(alpha >= 1e-7 && alpha <= 0.9999999)) alpha = 0.05;
  alpha = std::fmin(std::fmax(alpha, 1e-6), 0.999999);
  const double zq = distNormalQuantile(1 - alpha / 2);
  for (int32_t t = 0; t < w; ++t) {
    bool usable = !numIsNonFinite(out->predicted[t]) && !numIsNonFinite(out->stdErr[t]);
    out->lower[t] = usable ? out->predicted[t] - zq * out->stdErr[t] : kMissing;
    out->upper[t] = usable ? out->predicted[t] + zq * out->stdErr[t] : kMissing;
  }
  std::memcpy(out->actual, series->y, sizeof(double) * n);
  double* mean = code != 0 ? take<double>(pool, w) : nullptr;
  double* se = code != 0 ? take<double>(pool, w) : nullptr;
  if (code != 0 && (!mean || !se)) return kUcmNoMemory;
  weights[0] = kMissing;
  // The mean (or median) on the series' scale of values with standard errors on the model's.
  auto backTransform = [&](double* values, double* stdErr) {
    if (code == 0) return true;
    int32_t bt = transform->option == kBackTransformMedian
                     ? xformInverseMedian(values, stdErr, w, code, param, kNormalNodeCount, kNormalDivisor, weights,
                                          mean, se)
                     : xformInverseMean(values, stdErr, w, code, param, kNormalNodeCount, kNormalDivisor, weights,
                                        mean, se);
    if (bt < 0) return false;
    std::memcpy(values, mean, sizeof(double) * w);
    std::memcpy(stdErr, se, sizeof(double) * w);
    return true;
  };
  if (code != 0) {
    xformInverse(out->lower, w, code, param, out->lower);
    xformInverse(out->upper, w, code, param, out->upper);
  }
  if (!backTransform(out->predicted, out->stdErr)) return kUcmBackTransformFailed;
  // Each component: standard errors from its variances, then back on the series' scale (the
  // slope, a change per period, only gets its standard errors).
  auto finish = [&](UcmComponentSeries* c, bool transformed) {
    if (!c->value) return true;
    for (int32_t t = 0; t < w; ++t) c->stdErr[t] = root(c->stdErr[t]);
    return !transformed || backTransform(c->value, c->stdErr);
  };
  ok = finish(&out->irregular, true) && finish(&out->level, true) && finish(&out->slope, false) &&
       finish(&out->autoreg, true);
  for (int32_t j = 0; ok && j < s->seasonCount; ++j) ok = finish(&out->seasons[j], true);
  for (int32_t j = 0; ok && j < s->cycleCount; ++j) ok = finish(&out->cycles[j], true);
  for (int32_t j = 0; ok && j < s->blockSeasonCount; ++j) ok = finish(&out->blockSeasons[j], true);
  for (int32_t j = 0; ok && j < kUcmAggregateCount; ++j) ok = finish(&out->aggregates[j], true);
  for (int32_t j = 0; ok && j < out->splineSeasonCount; ++j) ok = finish(&out->splineSeasons[j], true);
  // The regressors' effects and coefficients stay on the model's scale, as the inputs' do.
  for (int32_t j = 0; ok && j < out->slotCount; ++j)
    ok = finish(&out->effects[j], false) && finish(&out->coefficients[j], false);
  if (!ok) return kUcmBackTransformFailed;
  return 0;
}

}  // namespace qtx
