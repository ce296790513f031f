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
  if (cm && c->depLagsOn) return kUcmUnsupportedComponent;
  for (int32_t t = 0; cm && t < n; ++t)
    if (!numIsNonFinite(y[t])) y[t] -= cm->offset[t];
  UcmStateSpace* s = nullptr;
  int32_t st = ucmStateLayout(c, series->regressorCount, pool, &s, series->random);
  if (st != 0) return st;
  s->profiling = 0;
  s->varianceTransform = 0;
  if ((st = ucmParameterVectorBuild(c, s)) != 0) return st;
  ucmSystemBuild(s);
  const double* rows = ucmRegressionRows(s, series->x, w);
  if (series->x && !rows) return kUcmNoMemory;
  UcmFilterData data{n, lead, y, rows};

  // Pass 1: the collapse as soon as the diffuse part is identified gives the one-step
  // predictions after the start-up and the forecasts.
  FilterResults* r1 = nullptr;
  if ((st = ucmFilterResultsCreate(pool, s, n, lead, kUcmStoreFilter, &r1)) != 0) return st;
  s->collapseTest = 1;
  s->collapseDelay = 0;
  ucmKalmanFilter(s, &data, r1);
  // Pass 2: records for the smoother, collapsing at the end of the sample.
  FilterResults* r2 = nullptr;
  if ((st = ucmFilterResultsCreate(pool, s, n, lead, kUcmStoreRecords, &r2)) != 0) return st;
  s->collapseTest = 0;
  ucmKalmanFilter(s, &data, r2);
  const int32_t m = s->m;
  double* means = take<double>(pool, int64_t(n) * m);
  double* vars = take<double>(pool, int64_t(n) * m * m);
  if (!means || !vars) return kUcmNoMemory;
  if ((st = ucmKalmanSmoother(s, &data, r2, pool, means, vars)) != 0) return st;

  out->n = n;
  out->lead = lead;
  out->diffuseEnd = s->d > 0 ? (r1->collapseTime >= 0 ? r1->collapseTime : n - 1) : -1;
  out->actual = take<double>(pool, n);
  out->predicted = take<double>(pool, w);
  out->stdErr = take<double>(pool, w);
  out->lower = take<double>(pool, w);
  out->upper = take<double>(pool, w);
  out->level = take<double>(pool, w);
  out->levelStdErr = take<double>(pool, w);
  out->season = take<double>(pool, w);
  out->cycle = take<double>(pool, w);
  double* weights = take<double>(pool, kNormalNodeCount + 1);
  if (!out->actual || !out->predicted || !out->stdErr || !out->lower || !out->upper || !out->level ||
      !out->levelStdErr || !out->season || !out->cycle || !weights)
    return kUcmNoMemory;

  // A diffuse or regression element the sample never resolved leaves every prediction with an
  // unbounded variance: none is given rather than one that leaves that element out.
  const bool resolved = r1->summary.unresolved == 0 && !r1->stillDiffuse;
  out->unresolved = r1->summary.unresolved;
  for (int32_t t = 0; t < w; ++t) {
    bool usable = resolved && t > out->diffuseEnd;
    out->predicted[t] = usable ? r1->predicted[t] + (cm ? cm->offset[t] : 0.0) : kMissing;
    out->stdErr[t] = usable ? root(r1->F[t]) : kMissing;
  }
  // Components: smoothed inside the sample, predicted states over the lead.
  // Over the lead the predicted states are the components.
  auto stateAt = [&](int32_t t, int32_t i) {
    return t < n ? means[int64_t(t) * m + i] : ucmStateRecord(r2, t)[i];
  };
  auto covAt = [&](int32_t t, int32_t i, int32_t j) {
    return t < n ? vars[int64_t(t) * m * m + int64_t(i) * m + j] : ucmStateRecord(r2, t)[m + int64_t(i) * m + j];
  };
  for (int32_t t = 0; t < w; ++t) {
    out->level[t] = s->levelOn ? stateAt(t, s->levelStart) : kMissing;
    out->levelStdErr[t] = s->levelOn ? root(covAt(t, s->levelStart, s->levelStart)) : kMissing;
    double season = 0, cycle = 0;
    for (int32_t j = 0; j < s->seasonCount; ++j)
      for (int32_t i = s->seasons[j].start; i < s->seasons[j].start + s->seasons[j].dimension; ++i)
        season += s->z[i] * stateAt(t, i);
    for (int32_t j = 0; j < s->blockSeasonCount; ++j)
      for (int32_t i = s->blockSeasons[j].start; i < s->blockSeasons[j].start + s->blockSeasons[j].dimension; ++i)
        season += s->z[i] * stateAt(t, i);
    for (int32_t j = 0; j < s->cycleCount; ++j) cycle += stateAt(t, s->cycles[j].start);
    out->season[t] = s->seasonCount || s->blockSeasonCount ? season : kMissing;
    out->cycle[t] = s->cycleCount ? cycle : kMissing;
  }

  // Limits on the model's scale, then back on the series' scale.
  if (!(alpha >= 1e-7 && alpha <= 0.9999999)) alpha = 0.05;
  alpha = std::fmin(std::fmax(alpha, 1e-6), 0.999999);
  const double z = distNormalQuantile(1 - alpha / 2);
  for (int32_t t = 0; t < w; ++t) {
    bool ok = !numIsNonFinite(out->predicted[t]) && !numIsNonFinite(out->stdErr[t]);
    out->lower[t] = ok ? out->predicted[t] - z * out->stdErr[t] : kMissing;
    out->upper[t] = ok ? out->predicted[t] + z * out->stdErr[t] : kMissing;
  }
  std::memcpy(out->actual, series->y, sizeof(double) * n);
  if (code != 0) {
    xformInverse(out->lower, w, code, param, out->lower);
    xformInverse(out->upper, w, code, param, out->upper);
    weights[0] = kMissing;
    double* mean = take<double>(pool, w);
    double* se = take<double>(pool, w);
    if (!mean || !se) return kUcmNoMemory;
    int32_t bt = transform->option == kBackTransformMedian
                     ? xformInverseMedian(out->predicted, out->stdErr, w, code, param, kNormalNodeCount,
                                          kNormalDivisor, weights, mean, se)
                     : xformInverseMean(out->predicted, out->stdErr, w, code, param, kNormalNodeCount,
                                        kNormalDivisor, weights, mean, se);
    if (bt < 0) return kUcmBackTransformFailed;
    std::memcpy(out->predicted, mean, sizeof(double) * w);
    std::memcpy(out->stdErr, se, sizeof(double) * w);
  }
  return 0;
}

}  // namespace qtx
