// Transfer functions of the inputs of an ARIMAX model: the delay of an input by prewhitened
// cross-correlation, and its numerator and denominator orders by matching the impulse weights
// of a long free-form lag; with the build's buffers, cross-correlation work and lag lists.
#include <algorithm>
#include <cmath>
#include <vector>

#include "arima/ident.h"
#include "arima/internal.h"
#include "host/services.h"
#include "numeric/autoreg.h"
#include "numeric/normal.h"
#include "numeric/transform.h"

namespace qtx {
namespace {

using arima_detail::kDblMax;
using arima_detail::missing;
using arima_detail::poolArray;

constexpr double kNegligible = kSqrtHalfEpsilon;
constexpr int32_t kFreeFormOrder = 14;

struct Fit {
  ArimaStatus status = ArimaStatus::kEstimationFailed;  // a fit not made counts as failed
  ArimaxModel* fitted = nullptr;
  ArimaEstimates* estimates = nullptr;
};

Fit fitModel(ArimaxModel* model, ArimaxData* data, const ArimaSpan& span, const ArimaEstimationOptions& options,
             HostPool* pool) {
  Fit f;
  ArimaSpan s = span;
  ArimaEstimationOptions o = options;
  ArimaxModel* start = nullptr;
  f.status = arimaEstimate(model, data, &s, &o, pool, pool, &start, &f.fitted, &f.estimates);
  return f;
}

bool clean(const Fit& f) {
  if (f.status != ArimaStatus::kDone || !f.estimates || !f.estimates->detail || !f.fitted) return false;
  const uint8_t* b = f.estimates->detail->failure;
  return !(b[kFailUnstable] || b[kFailNotConverged] || b[kFailNotEstimable] || b[kFailNoImprovement]);
}

// A fitted denominator 1 - d1 B - ... - dk B^k whose roots all lie outside the unit circle, with a
// margin: a root on the circle makes the input's effect grow without end (step-down recursion).
bool stableDenominator(const TransferFunction& tf) {
  for (int32_t f = 0; f < tf.denominatorFactorCount; ++f) {
    const LagFactor& factor = tf.denominator[f];
    const int32_t k = factor.numCoefficients;
    if (k <= 0) continue;
    // The factor's coefficients by lag (a factor may hold a subset of lags).
    int32_t top = 0;
    for (int32_t j = 0; j < k; ++j) top = std::max(top, factor.degrees ? factor.degrees[j] : j + 1);
    std::vector<double> a(static_cast<size_t>(top) + 1, 0.0);
    for (int32_t j = 0; j < k; ++j) a[static_cast<size_t>(factor.degrees ? factor.degrees[j] : j + 1)] = factor.coefficients[j];
    for (int32_t m = top; m >= 1; --m) {
      const double r = a[static_cast<size_t>(m)];
      if (missing(r) || std::fabs(r) >= 0.995) return false;
      std::vector<double> b(a);
      for (int32_t j = 1; j < m; ++j) b[static_cast<size_t>(j)] = (a[static_cast<size_t>(j)] + r * a[static_cast<size_t>(m - j)]) / (1 - r * r);
      a.swap(b);
    }
  }
  return true;
}

// Copies the coefficients of the fitted factors into the model's factors of the same shape.
void takeCoefficients(int32_t count, LagFactor* to, const LagFactor* from) {
  for (int32_t i = 0; i < count; ++i)
    for (int32_t j = 0; j < to[i].numCoefficients; ++j) to[i].coefficients[j] = from[i].coefficients[j];
}

// Differences by the lags (into out), centres the values left; returns their count.
int32_t differenceAndCentre(const double* x, int32_t n, const DelayDifference* lags, double* out) {
  int32_t m = n;
  identDifferenceCopy(x, n, out, &m, lags);
  const int32_t lost = n - m;
  if (lost > 0)
    for (int32_t t = 0; t < m; ++t) out[t] = out[t + lost];
  double sum = 0;
  int32_t count = 0;
  for (int32_t t = 0; t < m; ++t)
    if (!missing(out[t])) sum += out[t], ++count;
  if (count > 0)
    for (int32_t t = 0; t < m; ++t)
      if (!missing(out[t])) out[t] -= sum / count;
  return m;
}

void transformed(const double* x, int32_t n, int32_t code, double parameter, double* out) {
  if (code == 0) {
    std::copy(x, x + n, out);
    return;
  }
  if (code == 3) xformLogitScale(x, n, &parameter);
  xformForward(x, n, code, parameter, out);
}

// The standard deviation of the input on the scale it enters the model (1 when it has none): a
// weight times it is in the series' units, as the noise mean is, whatever the input's unit.
double inputSpread(const double* x, int32_t n, int32_t code, double parameter, HostPool* pool) {
  double* y = poolArray<double>(pool, std::max(n, 1));
  if (!y) return 1;
  transformed(x, n, code, parameter, y);
  double sum = 0, squares = 0;
  int32_t count = 0;
  for (int32_t t = 0; t < n; ++t)
    if (!missing(y[t])) sum += y[t], ++count;
  const double mean = count > 0 ? sum / count : 0;
  for (int32_t t = 0; t < n; ++t)
    if (!missing(y[t])) squares += (y[t] - mean) * (y[t] - mean);
  hostPoolFree(pool, y, -1);
  const double sd = count > 1 ? std::sqrt(squares / count) : 0;
  return sd > 0 && std::isfinite(sd) ? sd : 1;
}

}  // namespace

void identWorkspacesRelease(IdentControl* c) {
  if (c->method == kIdentEsacf && c->esacfWork) (void)identEsacfWorkspace(0, 0, 0, 0, 0, 0, 0, 0, c->esacfWork);
  if (c->method == kIdentScan && c->scanWork) (void)identScanWorkspace(0, 0, 0, 0, 0, 0, 0, 0, c->scanWork);
  if (c->minicWork) (void)identMinicWorkspace(0, 0, 0, 0, 0, 0, 0, 0, c->minicWork);
  c->scanWork = nullptr;
  c->esacfWork = nullptr;
  c->minicWork = nullptr;
}

IdentStatus identLagListCopy(const DelayDifference* source, DelayDifference* target, HostPool* pool) {
  target->numFactors = source ? source->numFactors : 0;
  target->lags = nullptr;
  if (target->numFactors <= 0) {
    target->numFactors = 0;
    return IdentStatus::kDone;
  }
  target->lags = poolArray<int32_t>(pool, target->numFactors);
  if (!target->lags) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  std::copy(source->lags, source->lags + target->numFactors, target->lags);
  return IdentStatus::kDone;
}

IdentStatus identBuildWorkspaces(ArimaxBuildState* s, HostPool* p0) {
  const int64_t L = std::max(s->totalLength, 1);
  s->workSeries = poolArray<double>(p0, L);
  s->variableBuffer = poolArray<double>(p0, L);
  s->filledSeries = poolArray<double>(p0, L);
  if (!s->workSeries || !s->variableBuffer || !s->filledSeries)
    return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  const int64_t K = s->inputCount, E = s->eventCount, C = K + E;
  // Room also for the joint collinearity check: x, the packed matrix and a row of reader values.
  const int64_t o = C + 1;
  const int64_t need = std::max({int64_t{215}, s->readerSeriesCount + 2 * K + (K + 1) * (K + 2) / 2 + 2,
                                 3 * C + (C + 1) * (C + 2) / 2 + s->firstInputIndex + 3,
                                 o + 1 + (o + 1) * (o + 2) / 2 + std::max<int64_t>(s->readerSeriesCount, o + 1)});
  s->workspace = poolArray<double>(p0, need);
  if (E > 0) {
    s->eventCriteria = poolArray<double>(p0, E);
    s->eventOrder = poolArray<double>(p0, E);
  }
  if (K > 0) {
    s->inputCriteria = poolArray<double>(p0, K);
    s->inputOrder = poolArray<double>(p0, K);
  }
  if (hostConditionPending() || !s->workspace) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  return IdentStatus::kDone;
}

CorrelationStatus identCcfWorkCreate(ArimaxBuildState* s, CcfWork** work, HostPool* p0) {
  // Byte 0 clear: the work object takes its defaults. Lags are switched on by the lag count
  // itself, not by its low byte (a count of 256 would otherwise ask for no lag numbers).
  const uint8_t m = s->maxLag != 0 ? 1 : 0;
  const CcfOptions o{{0, 1, m, m, 0, 1, 0, 0, 0, 1, 0}};
  const CorrelationStatus rc = identCcfWorkNew(p0, s->estimationLength, s->maxLag, &o, work);
  if (rc == CorrelationStatus::kLagOutOfRange) return CorrelationStatus::kBadArgument;
  return rc;
}

IdentStatus identInputDelay(ArimaxBuildState* s, const UrtTestRecord* tests, RegressorRecord* input,
                            const double* filledDependent, const double* filledInput, CcfWork* ccf, void* records,
                            HostPool* p1, HostPool* p2) {
  if (s->inputDelay >= 0) {
    input->delay = s->inputDelay;
    return IdentStatus::kDone;
  }
  IdentControl* c = s->identControl;
  const int32_t n = s->estimationLength;
  auto done = [&](IdentStatus rc) {
    // The identification workspaces are released while their records still stand in p2.
    identWorkspacesRelease(c);
    hostPoolReset(p1);
    hostPoolReset(p2);
    if (c->workPool && c->workPool != p2) hostPoolReset(c->workPool);
    return rc;
  };
  double* scratch = poolArray<double>(p2, std::max(n, 1));
  IdentOrders* orders = poolArray<IdentOrders>(p2, 1);
  if (!scratch || !orders ||
      identLagListCopy(tests ? &tests->differenceLags : nullptr, &c->differenceLags, p2) != IdentStatus::kDone)
    return arima_detail::reportCondition(), done(IdentStatus::kNoMemory);
  c->orders = orders;
  orders->noIntercept = c->noIntercept;
  orders->criterion = orders->outlierCriterion = kDblMax;
  c->workPool = p2;
  c->printMode = 0;
  c->length = c->usableLength = n;
  c->holdout = 0;
  c->fitWork = poolArray<double>(p2, std::max(n, 1));
  if (!c->fitWork || identWorkspacesAlloc(c) != IdentStatus::kDone)
    return arima_detail::reportCondition(), done(IdentStatus::kNoMemory);

  // The input's own model. A failed search leaves the fallback orders, or the best found so far,
  // for the steps below.
  (void)identTentativeOrders(c, filledInput, orders, records, p1);
  if (const IdentStatus rc = identCandidateSetup(c, filledInput, p2); rc != IdentStatus::kDone) return done(rc);
  (void)identRefineOrders(c, filledInput, orders, p1);
  if (s->seasonLength > 1)
    if (const IdentStatus rc = identRefineSeasonal(c, p1); rc != IdentStatus::kDone) return done(rc);
  if (const IdentStatus rc = identEstimateChosen(c, p1, filledInput, nullptr, 1); rc != IdentStatus::kDone)
    return done(rc);

  ArimaxModel* plain = nullptr;
  ArimaxData* plainData = nullptr;
  if (identModelAlloc(&plain, &plainData, 0, p1, n) != IdentStatus::kDone) return done(IdentStatus::kNoMemory);
  s->plainModel = plain;
  s->plainData = plainData;
  ArimaNoiseModel* noise = plain->noise;
  if (identLagFactors(orders->p, orders->p, nullptr, orders->seasonalP, orders->seasonalP, p1, &noise->arFactorCount,
                      &noise->arFactors, s->seasonLength) != IdentStatus::kDone ||
      identLagFactors(orders->q, orders->q, nullptr, orders->seasonalQ, orders->seasonalQ, p1, &noise->maFactorCount,
                      &noise->maFactors, s->seasonLength) != IdentStatus::kDone ||
      identLagListCopy(tests ? &tests->differenceLags : nullptr, noise->difference, p1) != IdentStatus::kDone)
    return done(IdentStatus::kNoMemory);
  transformed(filledInput, n, input->transform, input->transformParameter, scratch);
  identModelInit(plain, plainData, scratch, orders->noIntercept, 0, 0, 2, n, numAnyMissing(scratch, n) ? 1 : 0, 0);
  const Fit model = fitModel(plain, plainData, s->span, s->estimationOptions, p1);
  if (model.status != ArimaStatus::kDone) return done(identStatusOf(model.status));
  if (!clean(model)) return done(IdentStatus::kInputModelFailed);

  // The fixed filter: the estimated ARMA factors on centred differences, no intercept.
  auto filter = [&](const double* x, const DelayDifference* lags, double** out, int32_t* count) -> IdentStatus {
    double* buffer = poolArray<double>(p1, std::max(n, 1));
    if (!buffer) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    *count = differenceAndCentre(x, n, lags, buffer);
    noise->difference->numFactors = 0;
    takeCoefficients(noise->arFactorCount, noise->arFactors, model.fitted->noise->arFactors);
    takeCoefficients(noise->maFactorCount, noise->maFactors, model.fitted->noise->maFactors);
    noise->noIntercept = 1;
    noise->transform = 0;
    noise->option = 2;
    noise->mu = 0;
    plainData->dependent = buffer;
    plainData->length = *count;
    ArimaSpan span{0, *count, 0, {0, 0}};
    const Fit f = fitModel(plain, plainData, span, s->filterOptions, p1);
    if (f.status != ArimaStatus::kDone) return identStatusOf(f.status);
    if (!f.estimates || !f.estimates->fit) return IdentStatus::kNoPrewhitenedValues;
    *out = f.estimates->fit->residuals;
    *count = f.estimates->fit->spanLength;
    return IdentStatus::kDone;
  };
  DelayDifference inputLags{};
  if (identLagListCopy(noise->difference, &inputLags, p1) != IdentStatus::kDone) return done(IdentStatus::kNoMemory);
  double* filteredInput = nullptr;
  double* filteredDependent = nullptr;
  int32_t zi = 0, zd = 0;
  if (const IdentStatus rc = filter(scratch, &inputLags, &filteredInput, &zi); rc != IdentStatus::kDone)
    return done(rc);
  double* dep = poolArray<double>(p1, std::max(n, 1));
  if (!dep) return arima_detail::reportCondition(), done(IdentStatus::kNoMemory);
  transformed(filledDependent, n, s->transform, s->transformParameter, dep);
  const DelayDifference* depLags =
      s->candidateModel && !s->screeningOnly ? s->candidateModel->noise->difference : &s->dependentDifferencing;
  if (const IdentStatus rc = filter(dep, depLags, &filteredDependent, &zd); rc != IdentStatus::kDone) return done(rc);

  input->delay = -1;
  const int32_t Z = std::min(zi, zd);
  if (Z < 1) return done(IdentStatus::kNoPrewhitenedValues);
  const CorrelationStatus rc = identCcf(ccf, filteredDependent + (zd - Z), filteredInput + (zi - Z), Z, 0, s->maxLag);
  if (identFailed(rc)) return done(identStatusOf(rc));
  const double level = std::min(std::max(s->significance, 1e-6), 0.999999);
  const double z = distNormalQuantile(1 - 0.5 * level);
  const double* r = ccf->direction[0].correlations;
  for (int32_t k = 0; k < s->maxLag && Z - k > 0 && k <= ccf->lastLag; ++k)
    if (!missing(r[k]) && std::fabs(r[k]) > z / std::sqrt(static_cast<double>(Z - k))) {
      input->delay = k;
      break;
    }
  return done(identStatusOf(rc));
}

IdentStatus identInputOrders(ArimaxBuildState* s, const double* filledInput, RegressorRecord* input, HostPool* p1,
                             double* probability) {
  *probability = kMissing;
  auto done = [&](IdentStatus rc) {
    hostPoolReset(p1);
    return rc;
  };
  ArimaxModel* model = s->candidateModel;
  ArimaxData* data = s->candidateData;
  ArimaNoiseModel* noise = model->noise;
  TransferFunction& slot = model->inputs[0];
  noise->noIntercept = 0;
  noise->arFactorCount = noise->maFactorCount = 0;
  noise->arFactors = noise->maFactors = nullptr;
  model->inputCount = data->inputCount = 1;
  slot.denominatorFactorCount = 0;
  slot.denominator = nullptr;
  // The input is identified in units of its own spread (an untransformed input is divided by
  // it): its weights then compare with the noise mean in the series' units, and the estimation's
  // steps and tolerances meet weights of the same size whatever the input's unit. The orders and
  // the criterion do not depend on that unit; a transformed input keeps its values and its weights
  // are compared times its spread.
  double spread = inputSpread(filledInput, data->length, input->transform, input->transformParameter, p1);
  if (input->transform == 0) {
    for (int32_t t = 0; t < data->length; ++t)
      data->inputs[0][t] = missing(filledInput[t]) ? filledInput[t] : filledInput[t] / spread;
    spread = 1;
  } else {
    std::copy(filledInput, filledInput + data->length, data->inputs[0]);
  }
  slot.difference->delay = input->delay;
  slot.transform = input->transform;
  slot.parameter = input->transformParameter;
  slot.option = input->transformOption;

  auto setFactors = [&](int32_t numerator, int32_t denominator) -> IdentStatus {
    if (identLagFactors(numerator, numerator, nullptr, 0, 0, p1, &slot.numeratorFactorCount, &slot.numerator, 1) !=
        IdentStatus::kDone)
      return IdentStatus::kNoMemory;
    if (identLagFactors(denominator, denominator, nullptr, 0, 0, p1, &slot.denominatorFactorCount, &slot.denominator,
                        1) != IdentStatus::kDone)
      return IdentStatus::kNoMemory;
    slot.numeratorPolyConstant = kMissing;
    noise->mu = kMissing;
    return IdentStatus::kDone;
  };

  // The long free-form lag.
  int32_t accepted = -1;
  Fit free;
  for (int32_t b = kFreeFormOrder; b >= 0; --b) {
    if (setFactors(b, 0) != IdentStatus::kDone) return done(IdentStatus::kNoMemory);
    free = fitModel(model, data, s->span, s->estimationOptions, p1);
    if (clean(free)) {
      accepted = b;
      break;
    }
  }
  if (accepted <= 0) return done(IdentStatus::kNoFreeFormLag);
  const int32_t a = accepted + 1;
  double* w = s->workspace;  // free-form (a + 1), h, g, candidate (a + 1)
  const ArimaxModel* ff = free.fitted;
  w[0] = ff->noise->mu;
  w[1] = ff->inputs[0].numeratorPolyConstant;
  for (int32_t k = 1; k <= accepted; ++k) w[1 + k] = -ff->inputs[0].numerator[0].coefficients[k - 1];
  // Candidates are matched to the free-form weights in the series' units (each weight times the
  // input's spread, beside the noise mean), and the negligible sizes below are relative to the
  // free-form ones: the choice is the same whatever the units of the series and of the input.
  double weightSize = 0, size = 0;
  for (int32_t k = 0; k <= a; ++k)
    if (!missing(w[k])) {
      if (k > 0) weightSize = std::max(weightSize, std::fabs(w[k]));
      size = std::max(size, std::fabs(w[k]) * (k > 0 ? spread : 1));
    }
  double* h = w + a + 1;
  double* g = h + a + 1;
  double* cand = g + a + 1;
  input->numeratorOrder = input->denominatorOrder = 0;
  hostPoolReset(p1);
  double best = kDblMax;
  // Every candidate that estimated cleanly, by score, for the final fit below.
  struct Scored {
    double score;
    int32_t denominator, numerator;
  };
  std::vector<Scored> scored;
  for (int32_t i = s->minDenominatorOrder; i <= s->maxDenominatorOrder; ++i)
    for (int32_t j = s->minNumeratorOrder; j <= s->maxNumeratorOrder; ++j) {
      if (setFactors(j, i) != IdentStatus::kDone) return done(IdentStatus::kNoMemory);
      const Fit f = fitModel(model, data, s->span, s->estimationOptions, p1);
      if (!clean(f)) continue;
      const TransferFunction& tf = f.fitted->inputs[0];
      std::fill(h, h + a + 1, 0.0);
      std::fill(g, g + a + 1, 0.0);
      h[0] = 1;
      for (int32_t k = 1; k <= i && k <= a; ++k) h[k] = -tf.denominator[0].coefficients[k - 1];
      g[0] = tf.numeratorPolyConstant;
      for (int32_t k = 1; k <= j && k <= a; ++k) g[k] = -tf.numerator[0].coefficients[k - 1];
      cand[0] = f.fitted->noise->mu;
      if (i > 0) {
        const double u = g[0];
        if (missing(u) || std::fabs(u) <= kNegligible * weightSize) continue;
        g[0] = 1;
        for (int32_t k = 1; k <= j; ++k) g[k] /= u;
        // Impulse weights of g(B)/h(B), a of them.
        double psi[64];
        if (a > 63) continue;
        numPolyRatioExpand(i, j, a - 1, h, g, psi);
        for (int32_t k = 0; k < a; ++k) cand[1 + k] = psi[k] * u;
      } else {
        for (int32_t k = 0; k < a; ++k) cand[1 + k] = k <= j ? g[k] : 0;
      }
      double T = 0, S = 0, largest = 0;
      bool present = true;
      for (int32_t k = 0; k <= a; ++k) {
        if (missing(w[k]) || missing(cand[k])) {
          present = false;
          break;
        }
        const double d = (w[k] - cand[k]) * (k > 0 ? spread : 1);
        T += d;
        S += d * d;
        largest = std::max(largest, std::fabs(d));
      }
      if (!present) continue;
      S -= T * T / (a + 1);
      // A candidate that reproduces the free-form weights is a perfect match, not the worst.
      const double score = largest <= 1e-8 * size ? 0 : S > kNegligible * size * size ? T * T / S : kDblMax;
      scored.push_back({score, i, j});
      if (score < best) {
        best = score;
        input->denominatorOrder = i;
        input->numeratorOrder = j;
      }
    }

  // The chosen transfer function with the base noise model. When that fit is not usable (a
  // rational form that matches the free-form weights can still be too rich for the noise
  // model), the next candidates by score are tried, so that an input whose delay is clear is
  // not lost to its first form. A form with lags must beat the plain regression on the input
  // (scale alone) by the criterion, and a denominator must be stable (no root on or inside the
  // unit circle): a rich form on a pure scale only adds a flat likelihood, which the joint fit
  // with the other regressors then cannot estimate.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score < b.score; });
  if (scored.empty()) scored.push_back({kDblMax, input->denominatorOrder, input->numeratorOrder});
  auto fitWithNoise = [&](int32_t numerator, int32_t denominator, Fit* out) -> IdentStatus {
    hostPoolReset(p1);
    noise->noIntercept = static_cast<uint8_t>(s->noIntercept);
    if (identLagFactors(s->arOrder, s->arOrder, nullptr, s->seasonalArOrder, s->seasonalArOrder, p1,
                        &noise->arFactorCount, &noise->arFactors, s->seasonLength) != IdentStatus::kDone ||
        identLagFactors(s->maOrder, s->maOrder, nullptr, s->seasonalMaOrder, s->seasonalMaOrder, p1,
                        &noise->maFactorCount, &noise->maFactors, s->seasonLength) != IdentStatus::kDone ||
        setFactors(numerator, denominator) != IdentStatus::kDone)
      return IdentStatus::kNoMemory;
    *out = fitModel(model, data, s->span, s->estimationOptions, p1);
    return IdentStatus::kDone;
  };
  auto criterionOfFit = [&](const Fit& f) { return s->infoCriterion == 1 ? f.estimates->fit->aic : f.estimates->fit->sbc; };
  auto observationsOf = [](const Fit& f) { return f.estimates && f.estimates->fit ? f.estimates->fit->observations : 0; };
  // The smallest probability of the input's scale and numerator terms in a fit of the form (the
  // input's parameters come last, scale, numerator, denominator): the effect the screening saw.
  auto effectProbability = [](const Fit& f, int32_t numerator, int32_t denominator) {
    const ArimaEstimateDetail* d = f.estimates ? f.estimates->detail : nullptr;
    const int32_t scale = d ? d->parameterCount - 1 - numerator - denominator : -1;
    double p = kMissing;
    for (int32_t j = scale; d && d->pValues && j >= 0 && j <= scale + numerator; ++j)
      if (!missing(d->pValues[j])) p = missing(p) ? d->pValues[j] : std::min(p, d->pValues[j]);
    return p;
  };
  // Criteria compare over the same observations: a delay, a numerator or a denominator costs
  // the fit its first ones, and a fit over fewer observations has the lower criterion by that
  // alone (about ln of the error variance for each). The form's criterion over exactly `target`
  // observations (the span's start moved on until the fit has that many), the input left out
  // when withInput is false; missing when no fit over that many is to be had. Only numbers
  // outlive the fits.
  auto criterionOver = [&](int32_t numerator, int32_t denominator, bool withInput, int32_t target) -> double {
    const ArimaSpan span = s->span;
    double result = kMissing;
    int32_t shift = 0;
    for (int32_t attempt = 0; attempt < 3 && target > 0; ++attempt) {
      s->span.first = span.first + shift;
      model->inputCount = data->inputCount = withInput ? 1 : 0;
      Fit f;
      const IdentStatus rc = fitWithNoise(numerator, denominator, &f);
      model->inputCount = data->inputCount = 1;
      if (rc != IdentStatus::kDone || !clean(f)) break;
      const int32_t n = observationsOf(f);
      if (n == target) {
        result = criterionOfFit(f);
        break;
      }
      if (n < target) break;
      shift += n - target;
    }
    s->span = span;
    return result;
  };
  // The input's criterion as the screening compares it with the base model's (of the series'
  // whole span) and the inputs among themselves: the base's criterion less the input's gain over
  // the noise model alone on the input's own observations.
  auto comparable = [&](double c, int32_t observations) -> double {
    const double base = s->baseCriterion;
    if (missing(base) || base >= kDblMax || observations <= 0) return c;
    Fit whole;
    model->inputCount = data->inputCount = 0;
    const IdentStatus rc = fitWithNoise(0, 0, &whole);
    model->inputCount = data->inputCount = 1;
    if (rc != IdentStatus::kDone || !clean(whole) || observationsOf(whole) <= observations) return c;
    const double same = criterionOver(0, 0, false, observations);
    return missing(same) ? c : base - (same - c);
  };
  // The plain regression first: the yardstick of every richer form.
  Fit plain;
  if (fitWithNoise(0, 0, &plain) != IdentStatus::kDone) return done(IdentStatus::kNoMemory);
  // Orders asked for at least one numerator or denominator term (NUM=, DEN=) leave no plain form
  // to weigh a richer one against or to fall back on.
  const bool plainAllowed = s->minNumeratorOrder <= 0 && s->minDenominatorOrder <= 0;
  const double plainCriterion = clean(plain) && plainAllowed ? criterionOfFit(plain) : kMissing;
  const int32_t plainObservations = observationsOf(plain);
  const double plainProbability = clean(plain) ? effectProbability(plain, 0, 0) : kMissing;
  IdentStatus firstStatus = IdentStatus::kDone;
  for (size_t k = 0; k < scored.size(); ++k) {
    if (scored[k].numerator == 0 && scored[k].denominator == 0) break;
    Fit fin;
    if (fitWithNoise(scored[k].numerator, scored[k].denominator, &fin) != IdentStatus::kDone)
      return done(IdentStatus::kNoMemory);
    if (k == 0)
      firstStatus = fin.status != ArimaStatus::kDone ? identStatusOf(fin.status)
                    : clean(fin)                     ? IdentStatus::kDone
                                                     : IdentStatus::kTransferFunctionFailed;
    if (!clean(fin) || !stableDenominator(fin.fitted->inputs[0])) continue;
    const double c = criterionOfFit(fin);
    if (missing(c)) continue;
    const int32_t observations = observationsOf(fin);
    const double p = effectProbability(fin, scored[k].numerator, scored[k].denominator);
    if (!missing(plainCriterion)) {
      // The plain regression over the form's observations (fin's pool is reused from here on).
      const double against = observations < plainObservations ? criterionOver(0, 0, true, observations)
                                                              : plainCriterion;
      if (missing(against) || !(c < against && against - c >= s->improvementTolerance * std::fabs(against))) break;
    }
    input->denominatorOrder = scored[k].denominator;
    input->numeratorOrder = scored[k].numerator;
    input->criterion = comparable(c, observations);
    *probability = p;
    return done(IdentStatus::kDone);
  }
  if (!missing(plainCriterion)) {
    input->denominatorOrder = input->numeratorOrder = 0;
    input->criterion = comparable(plainCriterion, plainObservations);
    *probability = plainProbability;
    return done(IdentStatus::kDone);
  }
  return done(firstStatus == IdentStatus::kDone ? IdentStatus::kTransferFunctionFailed : firstStatus);
}

}  // namespace qtx
