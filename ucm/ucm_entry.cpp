#include "ucm/ucm_entry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/transform.h"
#include "ucm/ucm_design.h"
#include "ucm/ucm_params.h"
#include "ucm/ucm_print.h"

namespace qtx {
namespace {

constexpr double kHuge = 1.3407807929942596e154;

double* doubles(HostPool* pool, int64_t n) {
  return static_cast<double*>(hostPoolAlloc(pool, (n > 0 ? n : 1) * int64_t(sizeof(double)), kPoolFlagsZero));
}

// Forward transform of one series into out; kDone or kTransformFailed.
UcmDataStatus transformInto(const double* in, int32_t n, TransformChoice* t, double* out) {
  if (!t || t->code == 0) {
    std::memcpy(out, in, sizeof(double) * n);
    return UcmDataStatus::kDone;
  }
  if (t->code == 3 && xformLogitScale(in, n, &t->parameter) != 0) return UcmDataStatus::kTransformFailed;
  // A positive result (some values outside the domain, left missing) is accepted.
  const bool failed = xformForward(in, n, t->code, t->parameter, out) < 0;
  return failed ? UcmDataStatus::kTransformFailed : UcmDataStatus::kDone;
}

bool bad(double v, int32_t n) { return numIsNonFinite(v) || std::fabs(v) > kHuge / n; }

// The unit the fit and the forecast work in: the series is divided by it, a power of two (exact
// in floating point) that brings its root mean square near 100, so that the model's absolute
// tolerances meet data of ordinary size whatever their unit. Data of ordinary size keep 1
// (results unchanged), as do a transformed series and a model with constraints given in the
// series' unit.
double workingUnit(const UcmDescription* d, const double* y, int32_t n) {
  const UcmComponentSettings* c = d->components;
  if ((d->transforms && d->transforms[0].code != 0) || c->regressionConstraints || c->parameterConstraints) return 1.0;
  double sum = 0;
  int32_t count = 0;
  for (int32_t t = 0; t < n; ++t)
    if (!numIsNonFinite(y[t])) sum += y[t] * y[t] / n, ++count;
  if (count == 0 || !(sum > 0) || !std::isfinite(sum)) return 1.0;
  const double rms = std::sqrt(sum * n / count);
  // Beyond the model's range of a variance the back-scaled variances would not be kept either.
  if ((rms >= 1e-3 && rms <= 1e4) || !(rms * rms >= kUcmVarianceLow && rms * rms <= kUcmVarianceHigh)) return 1.0;
  return std::exp2(std::round(std::log2(rms / 100)));
}

// Multiplies every variance of the settings (given, fixed or estimated) by f.
void scaleVariances(UcmComponentSettings* c, double f) {
  auto mul = [f](double& v) {
    if (!numIsNonFinite(v)) v *= f;
  };
  mul(c->irregularVariance);
  mul(c->levelVariance);
  mul(c->slopeVariance);
  mul(c->arVariance);
  for (int32_t i = 0; c->seasons && i < c->seasonCount; ++i) mul(c->seasons[i].variance);
  for (int32_t i = 0; c->harmonicSeasons && i < c->harmonicSeasonCount; ++i) mul(c->harmonicSeasons[i].variance);
  for (int32_t i = 0; c->blockSeasons && i < c->blockSeasonCount; ++i) mul(c->blockSeasons[i].variance);
  for (int32_t i = 0; c->cycles && i < c->cycleCount; ++i) mul(c->cycles[i].variance);
  auto* slots = static_cast<UcmRegressorSlot*>(c->regressorSlots);
  for (int32_t i = 0; slots && i < c->regressorCount; ++i) mul(slots[i].variance);
  auto* splineSeasons = static_cast<UcmSplineSeasonTerm*>(c->splineSeasons);
  for (int32_t i = 0; splineSeasons && i < c->splineSeasonCount; ++i) mul(splineSeasons[i].variance);
}

bool varianceKind(int32_t kind) {
  switch (kind) {
    case kUcmParamIrregular: case kUcmParamLevel: case kUcmParamSlope: case kUcmParamSeason:
    case kUcmParamBlockSeason: case kUcmParamRandomGroup: case kUcmParamCycleVariance:
    case kUcmParamArVariance: case kUcmParamHarmonicSeason: case kUcmParamRandomSpline:
    case kUcmParamSplineSeason: return true;
    default: return false;
  }
}

void scaleTest(UcmStateTest& t, double unit) {
  if (!numIsNonFinite(t.value)) t.value *= unit;
  if (!numIsNonFinite(t.variance)) t.variance *= unit * unit;
}

// Takes a fit made on the series divided by unit back to the series' unit: variances and their
// standard errors by unit^2, final-state values by unit, the likelihood by the Jacobian
// -n ln(unit) over the n values after the diffuse start, and the criteria with it (the profiled
// scale, unread, stays in the working unit).
void fitToUnit(UcmFitResult* out, const UcmComponentSettings* c, double unit) {
  const double u2 = unit * unit;
  for (int32_t i = 0; out->kinds && i < out->parameterCount; ++i) {
    if (!varianceKind(out->kinds[i])) continue;
    if (out->estimates && !numIsNonFinite(out->estimates[i])) out->estimates[i] *= u2;
    if (out->standardErrors && !numIsNonFinite(out->standardErrors[i])) out->standardErrors[i] *= u2;
  }
  // The diffuse part's terms carry the unit too: the shift counts the values after it, as the
  // criteria's sample size does.
  const int32_t resolved = out->diffuseWidth - out->unresolved;
  const int32_t used = out->observations > resolved ? out->observations - resolved : out->observations;
  const double shift = 2.0 * used * std::log(unit);
  out->logLik -= 0.5 * shift;
  out->diffuseLogLik -= out->diffuseDegrees * std::log(unit);
  for (double* v : {&out->aic, &out->sbc, &out->aicc, &out->hqic, &out->caic}) *v += shift;
  UcmFinalStateTests& t = out->tests;
  scaleTest(t.irregular, unit);
  scaleTest(t.level, unit);
  scaleTest(t.slope, unit);
  scaleTest(t.autoreg, unit);
  for (int32_t i = 0; t.regressors && i < t.regressorCount; ++i) scaleTest(t.regressors[i], unit);
  for (int32_t i = 0; t.randomCoefficients && i < t.randomCoefficientCount; ++i) scaleTest(t.randomCoefficients[i], unit);
  for (int32_t i = 0; t.amplitude && i < c->cycleCount; ++i)
    if (!numIsNonFinite(t.amplitude[i])) t.amplitude[i] *= unit;
}

// The matrix print of a fit made on the series divided by unit, in the series' unit: a variance
// is unit^2 times the working one, so the information matrix's entry (i, j) is divided by the
// two parameters' factors and its inverse's multiplied by them; the likelihood was taken back
// with the estimates.
void printFit(HostPool* pool, const UcmFitResult* out, double unit) {
  const UcmFitPrint& p = out->print;
  if (p.size > 0 && p.hessian && p.inverse) {
    const int32_t k = p.size;
    double* factor = doubles(pool, k);
    double* h = doubles(pool, int64_t(k) * k);
    double* g = doubles(pool, int64_t(k) * k);
    if (!factor || !h || !g) return;
    for (int32_t i = 0; i < k; ++i)
      factor[i] = i < out->parameterCount && out->kinds && varianceKind(out->kinds[i]) ? unit * unit : 1.0;
    for (int32_t i = 0; i < k; ++i)
      for (int32_t j = 0; j < k; ++j) {
        const int64_t e = int64_t(i) * k + j;
        h[e] = p.hessian[e] / (factor[i] * factor[j]);
        g[e] = p.inverse[e] * (factor[i] * factor[j]);
      }
    ucmPrintMatrix(h, k, k, false, "Hessian At The Optimum", "Hessian", nullptr);
    char title[256];
    std::snprintf(title, sizeof title, "Inverse Hessian At The Optimum.  Nullity = %d", int(p.nullity));
    ucmPrintMatrix(g, k, k, false, title, "IHessian", nullptr);
  }
  if (!p.ready) return;
  // The likelihood at the optimum beside its Hessian: the full value with its constant, the
  // diffuse part's (without it) and the generalised sum of squared standardised innovations
  // (no unit).
  const double values[3] = {out->logLik, out->diffuseLogLik, out->sumSquares};
  static const char rows[] =
      "Log Likelihood                "
      "Diffuse Log Likelihood        "
      "Generalized Sum of Squares    ";
  static const char column[] = "Value                         ";
  ucmPrintMatrix(values, 3, 1, false, "Likelihood At The Optimum", "Likelihood", nullptr, rows, column, 30);
}

void scaleValues(double* v, int32_t n, double f) {
  for (int32_t t = 0; v && t < n; ++t)
    if (!numIsNonFinite(v[t])) v[t] *= f;
}

void scaleComponent(UcmComponentSeries& s, int32_t n, double f) {
  scaleValues(s.value, n, f);
  scaleValues(s.stdErr, n, f);
  scaleValues(s.filtered, n, f);
  scaleValues(s.filteredStdErr, n, f);
}

// Takes a forecast made on the series divided by unit back to the series' unit.
void forecastToUnit(UcmForecastResult* out, double unit) {
  const int32_t n = out->n, all = out->n + out->lead;
  scaleValues(out->actual, n, unit);
  for (double* v : {out->predicted, out->stdErr, out->lower, out->upper}) scaleValues(v, all, unit);
  for (UcmComponentSeries* s : {&out->irregular, &out->level, &out->slope, &out->autoreg, &out->levelDisturbance,
                                &out->slopeDisturbance, &out->autoregDisturbance})
    scaleComponent(*s, all, unit);
  for (UcmComponentSeries& s : out->aggregates) scaleComponent(s, all, unit);
  for (int32_t j = 0; out->seasons && j < out->seasonCount; ++j) scaleComponent(out->seasons[j], all, unit);
  for (int32_t j = 0; out->seasonDisturbances && j < out->seasonCount; ++j)
    scaleComponent(out->seasonDisturbances[j], all, unit);
  for (int32_t j = 0; out->blockSeasons && j < out->blockSeasonCount; ++j) scaleComponent(out->blockSeasons[j], all, unit);
  for (int32_t j = 0; out->blockSeasonDisturbances && j < out->blockSeasonCount; ++j)
    scaleComponent(out->blockSeasonDisturbances[j], all, unit);
  for (int32_t j = 0; out->cycles && j < out->cycleCount; ++j) scaleComponent(out->cycles[j], all, unit);
  for (int32_t j = 0; out->cycleDisturbances && j < out->cycleCount; ++j)
    scaleComponent(out->cycleDisturbances[j], all, unit);
  for (int32_t j = 0; out->splineSeasons && j < out->splineSeasonCount; ++j)
    scaleComponent(out->splineSeasons[j], all, unit);
  for (int32_t j = 0; j < out->slotCount; ++j) {
    if (out->effects) scaleComponent(out->effects[j], all, unit);
    for (int32_t i = 0; out->coefficients && out->coefficients[j] && out->coefficientCounts && i < out->coefficientCounts[j]; ++i)
      scaleComponent(out->coefficients[j][i], all, unit);
  }
  // The forecast state: means and coefficients in the unit, variances in its square.
  UcmForecastState& st = out->state;
  const int64_t mm = int64_t(st.m) * st.m, tq = st.varying ? st.periods * mm : mm;
  if (st.periods > 0) {
    scaleValues(st.a, st.m, unit);
    scaleValues(st.b, st.k, unit);
    scaleValues(st.offset, st.periods, unit);
    scaleValues(st.P, int32_t(mm), unit * unit);
    scaleValues(st.Q, int32_t(tq), unit * unit);
    scaleValues(st.G, st.k * st.k, unit * unit);
    scaleValues(st.C, st.m * st.k, unit * unit);
    st.h *= unit * unit;
  }
  // The standardised innovation u = v / F and its root variance carry the inverse unit.
  scaleComponent(out->innovation, n, 1.0 / unit);
}

}  // namespace

UcmDataStatus ucmRegressorColumn(const UcmSeriesData* series, UcmDescription* d, int32_t i, double* col,
                                 int32_t* lagSum) {
  const int32_t n = series->n;
  if (!series->columns || !series->columns[i]) return UcmDataStatus::kRegressorMissing;
  if (transformInto(series->columns[i], n, d->transforms ? &d->transforms[i + 1] : nullptr, col) !=
      UcmDataStatus::kDone)
    return UcmDataStatus::kTransformFailed;
  const UcmInputDelay* del = d->delays ? &d->delays[i] : nullptr;
  int32_t delay = del ? std::max(del->delay, 0) : 0, sum = 0;
  for (int32_t j = 0; del && j < del->numFactors; ++j) sum += std::max(del->orders[j], 0);
  if (n <= delay + sum) return UcmDataStatus::kTooFewObservations;
  // Differences, each lag in turn on what remains.
  int32_t first = 0;
  for (int32_t j = 0; del && j < del->numFactors; ++j) {
    int32_t o = del->orders[j];
    if (o <= 0) continue;
    for (int32_t t = n - 1; t >= first + o; --t)
      col[t] = numIsNonFinite(col[t]) || numIsNonFinite(col[t - o]) ? kMissing : col[t] - col[t - o];
    for (int32_t t = first; t < first + o; ++t) col[t] = kMissing;
    first += o;
  }
  if (lagSum) *lagSum = sum;
  return UcmDataStatus::kDone;
}

void ucmWorkRelease(UcmDescription* d) {
  if (d->dataPool) hostPoolDestroy(d->dataPool);
  if (d->modelPool) hostPoolDestroy(d->modelPool);
  if (d->secondPool) hostPoolDestroy(d->secondPool);
  d->dataPool = d->modelPool = d->secondPool = nullptr;
  d->dataView = nullptr;
  d->stateSpace = nullptr;
}

UcmDataStatus ucmDataSetup(const UcmSeriesData* series, UcmDescription* d, int32_t lead, int32_t full,
                           bool forecasting) {
  UcmComponentSettings* c = d->components;
  if (!full && d->dataPool && d->dataView) {
    auto* view = static_cast<UcmData*>(d->dataView);
    if (view->k > 0 || view->random.columns > 0 || view->constraints.columns > 0) lead = std::min(lead, d->lead);
    d->lead = view->lead = lead;
    return UcmDataStatus::kDone;
  }
  if (d->dataPool) hostPoolDestroy(d->dataPool);
  d->dataPool = hostPoolCreate(nullptr, 1024, 2);
  d->dataView = nullptr;
  if (!d->dataPool) return UcmDataStatus::kNoMemory;
  const int32_t n = series->n;
  int32_t k = 0;
  if (c->regressorCount > 0 || c->fixedEffectCount > 0) k = c->regressorCount = c->fixedEffectCount = std::max(c->regressorCount, c->fixedEffectCount);
  auto fail = [&](HostPool* temp, UcmDataStatus status) {
    if (temp) hostPoolDestroy(temp);
    hostPoolDestroy(d->dataPool);
    d->dataPool = nullptr;
    return status;
  };
  if (n <= 0) return fail(nullptr, UcmDataStatus::kTooFewObservations);
  HostPool* temp = hostPoolCreate(nullptr, 1024, 2);
  if (!temp) return fail(nullptr, UcmDataStatus::kNoMemory);
  double* block = doubles(temp, int64_t(n) * (k + 1));
  if (!block) return fail(temp, UcmDataStatus::kNoMemory);
  if (transformInto(series->y, n, d->transforms ? &d->transforms[0] : nullptr, block) != UcmDataStatus::kDone)
    return fail(temp, UcmDataStatus::kTransformFailed);
  int32_t common = 0, maxDelay = 0, minDelay = 0;
  for (int32_t i = 0; i < k; ++i) {
    double* col = block + int64_t(n) * (i + 1);
    int32_t sum = 0;
    if (UcmDataStatus st = ucmRegressorColumn(series, d, i, col, &sum); st != UcmDataStatus::kDone)
      return fail(temp, st);
    const int32_t delay = d->delays ? std::max(d->delays[i].delay, 0) : 0;
    common = std::max(common, sum);
    if (i == 0 || delay > maxDelay) maxDelay = delay;
    if (i == 0 || delay < minDelay) minDelay = delay;
  }
  // The dependent series' span.
  int32_t F = 0, E = n;
  while (F < n && numIsNonFinite(block[F])) ++F;
  while (E > F && numIsNonFinite(block[E - 1])) --E;
  int32_t start = F, end = E, available = 0;
  if (k > 0) {
    int32_t P = common, R = n;
    for (int32_t i = 0; i < k; ++i) {
      const double* col = block + int64_t(n) * (i + 1);
      while (P < n && numIsNonFinite(col[P])) ++P;
      int32_t e = n;
      while (e > P && numIsNonFinite(col[e - 1])) --e;
      R = std::min(R, e);
    }
    for (int32_t i = 0; i < k; ++i) {
      const double* col = block + int64_t(n) * (i + 1);
      for (int32_t t = P; t < R; ++t)
        if (bad(col[t], n)) return fail(temp, UcmDataStatus::kRegressorMissing);
    }
    start = std::max(F, P + maxDelay);
    end = std::min(E, R + minDelay);
    available = std::max(0, R + minDelay - end);
    lead = std::min(lead, available);
  }
  if (end <= start) return fail(temp, UcmDataStatus::kTooFewObservations);
  lead = std::max(lead, 0);
  const int32_t m = end - start;
  auto* view = static_cast<UcmData*>(hostPoolAlloc(d->dataPool, sizeof(UcmData), kPoolFlagsZero));
  double* y = doubles(d->dataPool, m);
  double* x = k > 0 ? doubles(d->dataPool, int64_t(m + lead) * k) : nullptr;
  if (!view || !y || (k > 0 && !x)) return fail(temp, UcmDataStatus::kNoMemory);
  int32_t usable = 0;
  for (int32_t t = 0; t < m; ++t) {
    double v = block[start + t];
    y[t] = bad(v, n) ? kMissing : v;
    usable += numIsNonFinite(y[t]) ? 0 : 1;
  }
  for (int32_t t = 0; t < m + lead && k > 0; ++t)
    for (int32_t i = 0; i < k; ++i) {
      int32_t delay = d->delays ? std::max(d->delays[i].delay, 0) : 0;
      x[int64_t(t) * k + i] = block[int64_t(n) * (i + 1) + start + t - delay];
    }
  *view = UcmData{lead, k, y, x, m, usable, UcmRandomDesign{}, UcmConstraintMap{}};
  // Spline regressors and spline seasons widen the regressor rows into the model's design;
  // random coefficients move to the random part.
  if (UcmDesignStatus st = ucmRegressionDesign(c, x, k, m, lead, d->dataPool, &view->x, &view->k, &view->random,
                                               forecasting ? c->designPrint : 0);
      st != UcmDesignStatus::kDone)
    return fail(temp, dataStatusOf(st));
  if (UcmDesignStatus st = ucmConstrainedDesign(c->regressionConstraints, m + lead, d->dataPool, &view->x, &view->k,
                                                &view->constraints);
      st != UcmDesignStatus::kDone)
    return fail(temp, dataStatusOf(st));
  // Constraints replace the fixed columns by their free combinations: no block is left to test.
  if (view->constraints.columns > 0) view->random.fixedBlockCount = 0;
  d->dataView = view;
  d->spanStart = start;
  d->spanEnd = end;
  d->lead = lead;
  d->workFields[0] = d->workFields[1] = 0;
  hostPoolDestroy(temp);
  return UcmDataStatus::kDone;
}

UcmFitStatus ucmEstimate(HostPool* pool, const UcmSeriesData* series, UcmDescription* d, const UcmFitOptions* options,
                         OptimizerSession* session, UcmFitResult* out) {
  std::memset(out, 0, sizeof(*out));
  if (UcmDataStatus st = ucmDataSetup(series, d, 0, 1); st != UcmDataStatus::kDone)
    return out->status = fitStatusOf(st);
  auto* view = static_cast<UcmData*>(d->dataView);
  // Under constraints the series loses the part of the regression they fix.
  const double* y = view->y;
  if (view->constraints.columns > 0) {
    double* shifted = doubles(d->dataPool, view->m);
    if (!shifted) return out->status = UcmFitStatus::kNoMemory;
    for (int32_t t = 0; t < view->m; ++t)
      shifted[t] = numIsNonFinite(view->y[t]) ? kMissing : view->y[t] - view->constraints.offset[t];
    y = shifted;
  }
  const double unit = workingUnit(d, y, view->m);
  if (unit != 1.0) {
    double* scaled = doubles(d->dataPool, view->m);
    if (!scaled) return out->status = UcmFitStatus::kNoMemory;
    for (int32_t t = 0; t < view->m; ++t) scaled[t] = numIsNonFinite(y[t]) ? kMissing : y[t] / unit;
    y = scaled;
    scaleVariances(d->components, 1.0 / (unit * unit));
  }
  UcmSeries s{view->m, y, view->k, view->x, &view->random, &view->constraints};
  UcmFitOptions defaults;
  const UcmFitStatus st = ucmFit(d->components, &s, options ? options : &defaults, session, pool, out);
  if (unit != 1.0) {
    scaleVariances(d->components, unit * unit);
    // A fit that failed on a likelihood that is not a number still prints its figures.
    if (st == UcmFitStatus::kDone || out->print.ready) fitToUnit(out, d->components, unit);
  }
  if (options && options->matrixPrint > 0) printFit(pool, out, unit);
  hostInstanceTouch(nullptr);
  // Too few observations for the diffuse part is reported as too few observations.
  return st == UcmFitStatus::kDiffuseNotCovered ? UcmFitStatus::kTooFewObservations : st;
}

UcmForecastStatus ucmForecastDescription(HostPool* pool, const UcmSeriesData* series, int32_t lead, UcmDescription* d,
                                         double alpha, UcmForecastResult* out) {
  std::memset(out, 0, sizeof(*out));
  if (UcmDataStatus st = ucmDataSetup(series, d, lead, 1, true); st != UcmDataStatus::kDone)
    return forecastStatusOf(st);
  auto* view = static_cast<UcmData*>(d->dataView);
  // The forecast transforms the dependent values itself and takes them back.
  const double* y = series->y + d->spanStart;
  const double unit = workingUnit(d, view->y, view->m);
  if (unit != 1.0) {
    double* scaled = doubles(d->dataPool, view->m);
    if (!scaled) {
      ucmWorkRelease(d);
      return UcmForecastStatus::kNoMemory;
    }
    for (int32_t t = 0; t < view->m; ++t) scaled[t] = numIsNonFinite(y[t]) ? y[t] : y[t] / unit;
    y = scaled;
    scaleVariances(d->components, 1.0 / (unit * unit));
  }
  UcmSeries s{view->m, y, view->k, view->x, &view->random, &view->constraints};
  const UcmForecastStatus st =
      ucmForecast(d->components, &s, d->transforms ? &d->transforms[0] : nullptr, view->lead, alpha, pool, out);
  if (unit != 1.0) {
    scaleVariances(d->components, unit * unit);
    if (st == UcmForecastStatus::kDone) forecastToUnit(out, unit);
  }
  ucmWorkRelease(d);
  hostInstanceTouch(nullptr);
  return st;
}

}  // namespace qtx
