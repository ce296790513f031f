#include <cmath>
#include <cstring>

#include "numeric/basics.h"
#include "numeric/normal.h"
#include "numeric/transform.h"
#include "ucm/ucm_fit.h"

namespace qtx {
namespace {

using pool::take;

double root(double v) { return !numIsNonFinite(v) && v > 0 ? std::sqrt(v) : kMissing; }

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
  // The smoothed innovations and disturbances, kept by the smoother's hooks.
  UcmSmootherHooks hooks{};
  if ((st = ucmDisturbanceHooks(s, yf, n, lead, pool, out, &hooks)) != 0) return st;
  if ((st = ucmKalmanSmoother(s, &data, r2, pool, means, vars, measured ? &disturbance : nullptr, nullptr, &hooks)) != 0)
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
  if (!ok) return kUcmBackTransformFailed;
  return 0;
}

}  // namespace qtx
