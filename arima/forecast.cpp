// Forecasts: inputs filtered into a regression sum, the noise forecast on the transformed and
// differenced scale (conditional or exact recursion), integration through the differencing with
// psi-weight variances, confidence limits and the back-transformation.
#include <algorithm>
#include <cmath>
#include <vector>

#include "arima/internal.h"
#include "numeric/normal.h"
#include "numeric/transform.h"

namespace qtx {

using namespace arima_detail;

namespace {

// psi weights of theta(B)/phi(B) (both 1 - sum c B^l) into psi[0..count-1].
void expandPsi(const LagFactor* ma, const LagFactor* ar, int32_t count, double* psi) {
  for (int32_t k = 0; k < count; ++k) {
    double v = k == 0 ? 1.0 : 0.0;
    for (int32_t j = 0; k > 0 && j < ma->numCoefficients; ++j)
      if (ma->degrees[j] == k) v -= ma->coefficients[j];
    for (int32_t j = 0; k > 0 && j < ar->numCoefficients && ar->degrees[j] <= k; ++j)
      v += ar->coefficients[j] * psi[k - ar->degrees[j]];
    psi[k] = v;
  }
}

// Conditional recursion on u[0..nu-1] (mask may be null): one-step errors at present points,
// predictions at missing ones, forecasts after nu; V the variance ratios.
void conditionalForecast(double* u, uint8_t* mask, int32_t nu, int32_t lead, const LagFactor* ar,
                         const LagFactor* ma, double* psi, double* pred, double* P, double* V) {
  const int32_t total = nu + lead;
  expandPsi(ma, ar, std::max(total, 1), psi);
  auto arSum = [&](int32_t k, auto value) {
    double s = 0;
    for (int32_t j = 0; j < ar->numCoefficients && ar->degrees[j] <= k; ++j) s += ar->coefficients[j] * value(k - ar->degrees[j]);
    return s;
  };
  if (!mask) {
    for (int32_t k = 0; k <= nu && k < total; ++k) V[k] = 1;
    for (int32_t j = 1; j < lead; ++j) V[nu + j] = V[nu + j - 1] + psi[j] * psi[j];
    for (int32_t k = 0; k < nu; ++k) {
      double a = u[k] - arSum(k, [&](int32_t i) { return u[i]; });
      for (int32_t j = 0; j < ma->numCoefficients && ma->degrees[j] <= k; ++j)
        a += ma->coefficients[j] * P[k - ma->degrees[j]];
      P[k] = a;
    }
  } else {
    V[0] = 1;
    for (int32_t k = 1; k <= nu && k < total; ++k) {
      double v = 1;
      for (int32_t m = 1; m < k && mask[k - m] != 1; ++m) v += psi[m] * psi[m];
      V[k] = v;
    }
    for (int32_t j = 1; j < lead; ++j) V[nu + j] = V[nu + j - 1] + psi[j] * psi[j];
    for (int32_t k = 0; k < nu; ++k) {
      double p = arSum(k, [&](int32_t i) { return u[i]; });
      for (int32_t j = 0; j < ma->numCoefficients && ma->degrees[j] <= k; ++j) {
        const int32_t i = k - ma->degrees[j];
        p -= ma->coefficients[j] * (u[i] - pred[i]);
      }
      pred[k] = p;
      if (mask[k] != 1) u[k] = p;
    }
    for (int32_t k = 0; k < nu; ++k) P[k] = u[k] - pred[k];  // errors; missing points fixed below
  }
  for (int32_t k = nu; k < total; ++k) {
    double f = arSum(k, [&](int32_t i) { return i >= nu ? P[i] : u[i]; });
    for (int32_t j = 0; j < ma->numCoefficients; ++j) {
      const int32_t i = k - ma->degrees[j];
      if (i >= 0 && i < nu) f -= ma->coefficients[j] * (mask ? u[i] - pred[i] : P[i]);
    }
    P[k] = f;
  }
  if (mask)
    for (int32_t k = 0; k < nu; ++k)
      if (mask[k] != 1) {
        P[k] = pred[k];
        u[k] = kMissing;
      }
}

// Terms of the product of (1 - B^d) over the positive lags, as 1 - sum c B^l.
int32_t differencePolynomial(const DelayDifference* d, int32_t* lags, double* coefs) {
  int32_t count = 0;
  if (!d || !d->lags) return 0;
  for (int32_t i = 0; i < d->numFactors; ++i) {
    const int32_t lag = d->lags[i];
    if (lag <= 0) continue;
    LagFactor product{count, lags, coefs};
    const double one = 1.0;
    arimaLagFactorMultiply(1, &lag, &one, &product);
    count = product.numCoefficients;
  }
  return count;
}

// Whether an input is differenced as the series is (the same positive lags, in any order).
bool sameDifferencing(const DelayDifference* x, const DelayDifference* y) {
  auto lags = [](const DelayDifference* d, int32_t* out) {
    int32_t count = 0;
    for (int32_t i = 0; d && d->lags && i < d->numFactors && count < 32; ++i)
      if (d->lags[i] > 0) out[count++] = d->lags[i];
    std::sort(out, out + count);
    return count;
  };
  int32_t a[32], b[32];
  const int32_t na = lags(x, a), nb = lags(y, b);
  return na > 0 && na == nb && std::equal(a, a + na, b);
}

}  // namespace

namespace arima_detail {

ArimaStatus addInputEffect(const TransferFunction& tf, ArimaxData* al, int32_t i, int32_t end, double* R,
                           HostPool* pool, ArimaStatus missingFirst) {
  const int32_t si = al->inputStart[i];
  double* x = al->inputs[i];
  if (missing(x[si])) return missingFirst;
  const int32_t count = end - si;
  const uint8_t* xm = al->inputMasks ? al->inputMasks[i] : nullptr;
  const bool numer = tf.numeratorFactorCount > 0;
  // A filtered input's gaps (in the lead alone: the fit needs all its values) stay gaps through
  // the filter: the masked filter would fill them with its own predictions.
  if (xm && (numer || tf.denominatorFactorCount > 0))
    for (int32_t t = si; t < end; ++t)
      if (xm[t] != 1) {
        xm = nullptr;
        break;
      }
  if (count > 0) {
    const ArimaStatus rc = arimaLagFilter(x[si], x + si, xm ? xm + si : nullptr, count, tf.numeratorFactorCount,
                                          tf.numerator, tf.denominatorFactorCount, tf.denominator, numer ? 1 : 0,
                                          tf.numeratorPolyConstant, x + si, pool);
    if (rc != ArimaStatus::kDone) return rc;
  }
  const double gain = numer ? 1.0 : tf.numeratorPolyConstant;
  for (int32_t t = si; t < end; ++t) R[t] = missing(x[t]) || missing(R[t]) ? kMissing : x[t] * gain + R[t];
  return ArimaStatus::kDone;
}

}  // namespace arima_detail

namespace {

// The filtered level of input i (undifferenced, delayed) added into Rlev up to end; the index
// from which it holds, or -1 when the input has none.
int32_t levelInputEffect(const TransferFunction& tf, const ArimaxData* tr, int32_t first, int32_t i, int32_t N,
                         int32_t end, double* Rlev, HostPool* pool) {
  const int32_t n = tr->length;
  const double* source = tr->inputs[i];
  const int32_t delay = tf.difference ? std::max(tf.difference->delay, 0) : 0;
  int32_t b = std::max(first, 0);
  while (b < n && missing(source[b])) ++b;
  if (b >= n || b + delay >= N) return -1;
  double* x = poolArray<double>(pool, N);
  uint8_t* mask = poolArray<uint8_t>(pool, N);
  double** inputs = poolArray<double*>(pool, i + 1);
  uint8_t** masks = poolArray<uint8_t*>(pool, i + 1);
  int32_t* starts = poolArray<int32_t>(pool, i + 1);
  if (!x || !mask || !inputs || !masks || !starts) return -1;
  std::fill(x, x + N, kMissing);
  for (int32_t t = b; t < n && t + delay < N; ++t) {
    x[t + delay] = source[t];
    mask[t + delay] = missing(source[t]) ? 0 : 1;
  }
  inputs[i] = x;
  masks[i] = mask;
  starts[i] = b + delay;
  ArimaxData level{};
  level.length = N;
  level.inputCount = i + 1;
  level.inputs = inputs;
  level.inputMasks = masks;
  level.inputStart = starts;
  if (addInputEffect(tf, &level, i, end, Rlev, pool, ArimaStatus::kForecastFailed) != ArimaStatus::kDone) return -1;
  return b + delay;
}

}  // namespace

ArimaStatus arimaInputLevels(const ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span, HostPool* workPool,
                             double** levels, uint8_t* levelled) {
  const int32_t n = data->length;
  const int32_t inputs = std::max(model->inputCount, 0);
  for (int32_t i = 0; i < inputs; ++i) {
    std::fill(levels[i], levels[i] + std::max(n, 0), kMissing);
    if (levelled) levelled[i] = 0;
  }
  if (inputs == 0 || n <= 0) return ArimaStatus::kDone;
  // A copy of the model: a logit scale computed by the transformation stays out of the caller's.
  ArimaxModel* m = nullptr;
  if (const ArimaStatus rc = arimaModelCopy(workPool, model, &m); rc != ArimaStatus::kDone) return rc;
  ArimaxData* tr = nullptr;
  if (const ArimaStatus rc = arimaTransformData(m, const_cast<ArimaxData*>(data), 0, workPool, &tr); rc != ArimaStatus::kDone)
    return rc == ArimaStatus::kNoMemory ? rc : ArimaStatus::kTransformFailed;
  auto positiveLags = [](const DelayDifference* d) {
    std::vector<int32_t> lags;
    for (int32_t k = 0; d && d->lags && k < d->numFactors; ++k)
      if (d->lags[k] > 0) lags.push_back(d->lags[k]);
    return lags;
  };
  const std::vector<int32_t> series = positiveLags(m->noise ? m->noise->difference : nullptr);
  for (int32_t i = 0; i < inputs; ++i) {
    const TransferFunction& tf = m->inputs[i];
    // The input's lags less the series' ones; a series lag the input lacks leaves no level term.
    std::vector<int32_t> extra = positiveLags(tf.difference);
    bool covered = true;
    for (const int32_t lag : series) {
      const auto at = std::find(extra.begin(), extra.end(), lag);
      if (at == extra.end()) {
        covered = false;
        break;
      }
      extra.erase(at);
    }
    if (!covered) continue;
    double* x = poolArray<double>(workPool, n);
    if (!x) return ArimaStatus::kNoMemory;
    std::copy(tr->inputs[i], tr->inputs[i] + n, x);
    for (const int32_t lag : extra)
      for (int32_t t = n - 1; t >= 0; --t)
        x[t] = t >= lag && !missing(x[t]) && !missing(x[t - lag]) ? x[t] - x[t - lag] : kMissing;
    // Delayed; the filter starts from its steady state at the first value, as in the fit, and
    // a gap stays a gap through it.
    const int32_t delay = tf.difference ? std::max(tf.difference->delay, 0) : 0;
    int32_t b = std::max(span ? span->first : 0, 0);
    while (b < n && missing(x[b])) ++b;
    const int32_t start = b + delay;
    if (start >= n) continue;
    double* term = levels[i] + start;
    for (int32_t t = start; t < n; ++t) term[t - start] = x[t - delay];
    const bool numer = tf.numeratorFactorCount > 0;
    if (arimaLagFilter(term[0], term, nullptr, n - start, tf.numeratorFactorCount, tf.numerator,
                       tf.denominatorFactorCount, tf.denominator, numer ? 1 : 0, tf.numeratorPolyConstant, term,
                       workPool) != ArimaStatus::kDone) {
      std::fill(levels[i], levels[i] + n, kMissing);
      continue;
    }
    const double gain = numer ? 1.0 : tf.numeratorPolyConstant;
    for (int32_t t = start; t < n; ++t) levels[i][t] = missing(levels[i][t]) || missing(gain) ? kMissing : levels[i][t] * gain;
    if (levelled) levelled[i] = 1;
  }
  return ArimaStatus::kDone;
}

ArimaStatus arimaBackTransform(const double* forecasts, const double* stdErrs, int32_t n, int32_t code, double parameter,
                           int32_t option, HostPool* pool, double* outForecasts, double* outStdErrs) {
  const bool table = code != kTransformNone && code != kTransformLog && code != kTransformSqrt;
  const int32_t size = table ? kNormalNodeCount : 0;
  double* weights = poolArray<double>(pool, size + 1);
  if (!weights) return ArimaStatus::kNoMemory;
  if (table && xformNormalWeights(kNormalNodeCount, kNormalDivisor, weights) < 0) return ArimaStatus::kTransformFailed;
  const int32_t rc = option == kBackTransformMedian
                         ? xformInverseMedian(forecasts, stdErrs, n, code, parameter, size, kNormalDivisor, weights,
                                              outForecasts, outStdErrs)
                         : xformInverseMean(forecasts, stdErrs, n, code, parameter, size, kNormalDivisor, weights,
                                            outForecasts, outStdErrs);
  return rc < 0 ? ArimaStatus::kTransformFailed : ArimaStatus::kDone;
}

ArimaStatus arimaForecast(const ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span, int32_t method,
                      double alpha, HostPool* outputPool, HostPool* workPool, ArimaForecasts** out) {
  auto finish = [](ArimaStatus rc) {
    touchInstance();
    return rc;
  };
  ArimaNoiseModel* noise = model->noise;
  // A copy of the model so that a logit scale computed here stays out of the caller's record.
  ArimaxModel* m = nullptr;
  if (const ArimaStatus rc = arimaModelCopy(workPool, model, &m); rc != ArimaStatus::kDone) return finish(rc);
  ArimaxData* tr = nullptr;
  if (const ArimaStatus rc = arimaTransformData(m, const_cast<ArimaxData*>(data), 0, workPool, &tr); rc != ArimaStatus::kDone)
    return finish(rc == ArimaStatus::kNoMemory ? rc : ArimaStatus::kTransformFailed);
  ArimaSpan spanCopy = *span;
  ArimaSpan us{};
  ArimaxData* al = nullptr;
  if (const ArimaStatus rc = arimaAlignData(m, &spanCopy, tr, workPool, &us, &al); rc != ArimaStatus::kDone) return finish(rc);
  const int32_t s = us.first, e = us.end, L = us.lead;
  const int32_t N = al->length;
  if (e + L > N) return finish(ArimaStatus::kForecastFailed);
  double* P = poolArray<double>(workPool, N);
  double* V = poolArray<double>(workPool, N);
  double* R = poolArray<double>(workPool, N);
  double* u = poolArray<double>(workPool, N);
  double* Q = poolArray<double>(workPool, N);
  double* pred = poolArray<double>(workPool, N);
  double* psi = poolArray<double>(workPool, N + 1);
  LagFactor* ar = productFor(noise->arFactorCount, noise->arFactors, workPool);
  LagFactor* ma = productFor(noise->maFactorCount, noise->maFactors, workPool);
  const int32_t lagCount = noise->difference ? std::max(noise->difference->numFactors, 0) : 0;
  const int64_t diffTerms = int64_t{1} << std::min(lagCount, 20);
  int32_t* dLags = poolArray<int32_t>(workPool, 2 * diffTerms + 2);
  double* dCoefs = poolArray<double>(workPool, 2 * diffTerms + 2);
  if (!P || !V || !R || !u || !Q || !pred || !psi || !ar || !ma || !dLags || !dCoefs) return finish(ArimaStatus::kNoMemory);
  multiplyList(noise->arFactorCount, noise->arFactors, ar);
  multiplyList(noise->maFactorCount, noise->maFactors, ma);

  // Regression sum of the inputs. In a differenced model an input differenced as the series is
  // also has a level form: y = its filtered level + the integrated rest, so a lead whose input
  // value exists is forecast even when an earlier lead's is not (the differenced sum would carry
  // that gap into every later lead). The others stay in the differenced sum Rrest.
  const DelayDifference* dd = noise->difference;
  bool differenced = false;
  for (int32_t i = 0; i < lagCount; ++i)
    if (dd->lags[i] > 0) differenced = true;
  bool* levelForm = poolArray<bool>(workPool, std::max(m->inputCount, 1));
  if (!levelForm) return finish(ArimaStatus::kNoMemory);
  bool anyLevel = false;
  for (int32_t i = 0; differenced && L > 0 && i < m->inputCount; ++i) {
    levelForm[i] = sameDifferencing(m->inputs[i].difference, dd);
    anyLevel = anyLevel || levelForm[i];
  }
  double* Rrest = anyLevel ? poolArray<double>(workPool, N) : nullptr;
  double* Rlev = anyLevel ? poolArray<double>(workPool, N) : nullptr;
  if (anyLevel && (!Rrest || !Rlev)) return finish(ArimaStatus::kNoMemory);
  int32_t levelStart = 0;
  for (int32_t i = 0; i < m->inputCount; ++i) {
    const TransferFunction& tf = m->inputs[i];
    if (anyLevel && levelForm[i]) {
      const int32_t start = levelInputEffect(tf, tr, span->first, i, N, e + L, Rlev, workPool);
      if (start < 0) anyLevel = false;  // no level form: the differenced sum alone
      levelStart = std::max(levelStart, start);
    }
    if (addInputEffect(tf, al, i, e + L, R, workPool, ArimaStatus::kForecastFailed) != ArimaStatus::kDone)
      return finish(ArimaStatus::kForecastFailed);
    if (Rrest && !levelForm[i]) {
      const double* x = al->inputs[i];
      const double gain = tf.numeratorFactorCount > 0 ? 1.0 : tf.numeratorPolyConstant;
      for (int32_t t = al->inputStart[i]; t < e + L; ++t)
        Rrest[t] = missing(x[t]) || missing(Rrest[t]) ? kMissing : x[t] * gain + Rrest[t];
    }
  }

  // Noise series and its forecast.
  const double mu = noise->noIntercept ? 0.0 : noise->mu;
  const double* w = al->dependent;
  uint8_t* mask = al->rowMask;
  const int32_t nu = e - s;
  for (int32_t t = s; t < e; ++t) {
    u[t] = missing(w[t]) || missing(R[t]) ? kMissing : w[t] - mu - R[t];
    if (mask) mask[t] = missing(u[t]) ? 0 : 1;
  }
  const bool white = ar->numCoefficients == 0 && ma->numCoefficients == 0;
  // Near an MA unit root the exact filter's weights approach the polynomials' slowly: its last
  // innovation variance still above sigma^2 says the end of the fit is not yet steady.
  int32_t steady = mask ? 0 : 1;
  if (method == kArimaMethodCls) {
    conditionalForecast(u + s, mask ? mask + s : nullptr, nu, L, ar, ma, psi, pred + s, P + s, V + s);
  } else {
    double* lw = poolArray<double>(workPool, arimaLikelihoodWork(factorDegree(*ar), factorDegree(*ma)));
    if (!lw) return finish(ArimaStatus::kNoMemory);
    double S = 0, Lk = 0, D = 0;
    if (!mask) {
      arimaExactLikelihood(u + s, nu, ma, ar, 1, L, lw, P + s, V + s, &S, &Lk, &D);
      for (int32_t t = s; t < e; ++t) {
        P[t] *= V[t];
        V[t] *= V[t];
      }
      if (nu > 0 && !white && !(std::fabs(V[e - 1] - 1) <= 1e-12)) steady = 0;
      if (L > 0) V[e] = 1;
      for (int32_t j = 1; j < L; ++j) {
        const double pj = white ? 0.0 : V[e + j];
        V[e + j] = V[e + j - 1] + pj * pj;
      }
    } else {
      arimaKalmanLikelihood(u + s, mask + s, nu, ma, ar, 1, L, lw, P + s, V + s, &S, &Lk, &D);
      for (int32_t t = s; t < e + L; ++t)
        P[t] = missing(P[t]) || missing(V[t]) || !(V[t] >= 0) ? kMissing : P[t] * std::sqrt(V[t]);
    }
  }

  // The noise states the steady recursion of the polynomials continues the forecasts from: the
  // last residuals when the filter is steady, else the innovations that give the forecasts
  // this filter made (solved lead by lead, newest first, through the top MA coefficient).
  const int32_t q = factorDegree(*ma), p = factorDegree(*ar);
  double* states = q > 0 ? poolArray<double>(outputPool, q) : nullptr;
  if (q > 0 && !states) return finish(ArimaStatus::kNoMemory);
  bool solved = q > 0 && q <= nu && e - s - p - q >= 0;
  for (int32_t k = 0; k < q; ++k) states[k] = P[e - q + k];  // oldest first
  if (solved) {
    std::vector<double> A(static_cast<size_t>(p) + 1, 0.0), M(static_cast<size_t>(q) + 1, 0.0);
    A[0] = M[0] = 1;
    for (int32_t i = 0; i < ar->numCoefficients; ++i) A[static_cast<size_t>(ar->degrees[i])] -= ar->coefficients[i];
    for (int32_t j = 0; j < ma->numCoefficients; ++j) M[static_cast<size_t>(ma->degrees[j])] -= ma->coefficients[j];
    std::vector<double> a(states, states + q);  // a[k]: the state at period e - q + k
    auto past = [&](int32_t t) { return t < e ? u[t] : P[t]; };
    const double top = M[static_cast<size_t>(q)];
    double largest = 0;
    for (double v : a) largest = std::max(largest, std::fabs(v));
    solved = std::fabs(top) > 1e-8;
    for (int32_t h = std::min(q, L); solved && h >= 1; --h) {
      const int32_t t = e - 1 + h;
      double target = P[t];
      for (int32_t i = 1; i <= p && solved; ++i) {
        const double v = past(t - i);
        if (missing(v) || missing(target)) solved = false;
        else target += A[static_cast<size_t>(i)] * v;
      }
      for (int32_t j = h; j < q && solved; ++j) target -= M[static_cast<size_t>(j)] * a[static_cast<size_t>(q - 1 + h - j)];
      if (solved) a[static_cast<size_t>(h - 1)] = target / top;
    }
    if (solved) {
      double moved = 0;
      for (int32_t k = 0; k < q; ++k) moved = std::max(moved, std::fabs(a[static_cast<size_t>(k)] - states[k]));
      if (!(moved <= 1e-9 * largest)) steady = 0;
      std::copy(a.begin(), a.end(), states);
    }
  }
  if (q > 0 && !solved) steady = 0;

  // Integration through the differencing.
  const double* yt = tr->dependent;  // transformed, whole length
  auto ytAt = [&](int32_t t) { return t >= 0 && t < tr->length ? yt[t] : kMissing; };
  if (differenced) {
    const int32_t Wn = mask ? std::max(nu, L) : L;
    if (Wn > 0) {
      expandPsi(ma, ar, Wn, psi);
      for (int32_t i = 0; i < lagCount; ++i) {
        const int32_t d = dd->lags[i];
        if (d <= 0 || d >= Wn) continue;
        for (int32_t k = d; k < Wn; ++k) psi[k] += psi[k - d];
      }
    }
    if (mask)
      for (int32_t t = s + 1; t <= e && t < N; ++t) {
        if (!missing(ytAt(t - 1))) continue;
        double add = 0;
        for (int32_t mm = 1; mm < t && mm < Wn && missing(ytAt(t - mm)); ++mm) add += psi[mm] * psi[mm];
        V[t] += add;
      }
    for (int32_t j = 1; j < L; ++j) V[e + j] = V[e + j - 1] + psi[j] * psi[j];
  }
  const double sigma2 = noise->errorVariance;
  for (int32_t t = s; t < e + L; ++t) V[t] = missing(sigma2) || missing(V[t]) ? kMissing : sigma2 * V[t];
  // The noise forecast alone, for the level form.
  double* noiseLead = anyLevel ? poolArray<double>(workPool, N) : nullptr;
  if (anyLevel && !noiseLead) return finish(ArimaStatus::kNoMemory);
  for (int32_t t = e; noiseLead && t < e + L; ++t) noiseLead[t] = P[t];
  for (int32_t t = e; t < e + L; ++t) P[t] = missing(P[t]) || missing(R[t]) ? kMissing : P[t] + mu + R[t];
  if (mask)
    for (int32_t t = s; t < e; ++t) {
      if (missing(w[t]))
        P[t] = missing(P[t]) || missing(R[t]) ? kMissing : P[t] + mu + R[t];
      else if (missing(R[t]))
        P[t] = kMissing;
    }
  if (!differenced) {
    for (int32_t t = s; t < e; ++t)
      if (!missing(ytAt(t)) && !missing(P[t]) && (!mask || mask[t] == 1)) P[t] = ytAt(t) - P[t];
  } else {
    const int32_t terms = differencePolynomial(dd, dLags, dCoefs);
    for (int32_t t = 0; t < N; ++t) Q[t] = t < s ? kMissing : P[t];
    for (int32_t t = s; t < e; ++t)
      if ((!mask || mask[t] == 1) && !missing(Q[t])) Q[t] = w[t] - Q[t];
    for (int32_t t = s; t < e + L; ++t) {
      for (int32_t j = 0; j < terms; ++j) {
        const int32_t l = dLags[j];
        double lagged;
        if (t >= e && t - l >= e)
          lagged = Q[t - l];
        else if (!mask && t < e)
          lagged = ytAt(t - l);
        else if (!mask)
          lagged = ytAt(t - l);
        else
          lagged = !missing(ytAt(t - l)) && !missing(Q[t]) ? ytAt(t - l) : (t - l >= 0 ? Q[t - l] : kMissing);
        if (missing(lagged) || missing(Q[t])) {
          Q[t] = kMissing;
          break;
        }
        Q[t] += dCoefs[j] * lagged;
      }
    }
    for (int32_t t = s; t < e + L; ++t) P[t] = Q[t];
    // Leads the differenced sum leaves empty for want of an earlier input value, in level form:
    // the noise n = y - Rlev integrated from its history, plus the filtered input where it is
    // known. Where both forms exist they agree; the differenced one stands.
    if (anyLevel) {
      double* Nf = poolArray<double>(workPool, N);
      if (!Nf) return finish(ArimaStatus::kNoMemory);
      auto levelNoise = [&](int32_t t) {
        if (t >= e) return Nf[t];
        if (t < levelStart || t < 0) return kMissing;
        const double y = !missing(ytAt(t)) ? ytAt(t) : (t >= s ? Q[t] : kMissing);
        return missing(y) || missing(Rlev[t]) ? kMissing : y - Rlev[t];
      };
      for (int32_t t = e; t < e + L; ++t) {
        double v = missing(noiseLead[t]) || missing(Rrest[t]) ? kMissing : noiseLead[t] + mu + Rrest[t];
        for (int32_t j = 0; j < terms && !missing(v); ++j) {
          const double lagged = levelNoise(t - dLags[j]);
          v = missing(lagged) ? kMissing : v + dCoefs[j] * lagged;
        }
        Nf[t] = v;
        if (missing(P[t]) && !missing(v) && !missing(Rlev[t])) P[t] = v + Rlev[t];
      }
    }
  }

  // The result record.
  ArimaForecasts* f = poolArray<ArimaForecasts>(outputPool, 1);
  const int32_t total = e + L;
  double* block = poolArray<double>(outputPool, 8 * int64_t{total});
  if (!f || !block) return finish(ArimaStatus::kNoMemory);
  f->first = s;
  f->end = e;
  f->lead = L;
  f->alpha = alpha;
  f->actual = block;
  f->predicted = block + total;
  f->stdErr = block + 2 * int64_t{total};
  f->lower = block + 3 * int64_t{total};
  f->upper = block + 4 * int64_t{total};
  f->residual = block + 5 * int64_t{total};
  f->scaledPredicted = block + 6 * int64_t{total};
  f->scaledStdErr = block + 7 * int64_t{total};
  f->steady = steady;
  f->noiseStates = states;
  f->noiseStateCount = states ? q : 0;
  for (int32_t t = 0; t < total; ++t) f->actual[t] = t < e && t < data->length ? data->dependent[t] : kMissing;
  for (int32_t t = 0; t < s; ++t) P[t] = kMissing;
  for (int32_t t = 0; t < total; ++t)
    R[t] = t < s || missing(V[t]) || !(V[t] > 0) || missing(P[t]) ? kMissing : std::sqrt(V[t]);
  std::copy(P, P + total, f->scaledPredicted);
  std::copy(R, R + total, f->scaledStdErr);
  double a = alpha;
  if (missing(a) || a > 0.9999999 || a < 1e-7) a = 0.05;
  a = std::clamp(a, 1e-6, 0.999999);
  const double z = distNormalQuantile(1 - a / 2);
  for (int32_t t = 0; t < total; ++t) {
    const bool none = missing(P[t]) || missing(R[t]);
    f->lower[t] = none ? kMissing : P[t] - z * R[t];
    f->upper[t] = none ? kMissing : P[t] + z * R[t];
  }
  if (noise->transform == kTransformNone) {
    std::copy(P, P + total, f->predicted);
    for (int32_t t = 0; t < total; ++t) f->stdErr[t] = t < s ? kMissing : R[t];
  } else {
    // A failed back-transformation is reported, never passed off as success.
    const ArimaStatus rc = arimaBackTransform(P, R, total, noise->transform, m->noise->parameter, noise->option, workPool,
                                          f->predicted, f->stdErr);
    if (rc != ArimaStatus::kDone) return finish(rc);
    xformInverseLimits(f->lower, total, noise->transform, m->noise->parameter, f->lower);
    xformInverseLimits(f->upper, total, noise->transform, m->noise->parameter, f->upper);
  }
  for (int32_t t = 0; t < total; ++t) {
    const double y = f->actual[t], p = f->predicted[t];
    f->residual[t] = t >= s && t < e && !missing(y) && !missing(p) ? y - p : kMissing;
  }
  *out = f;
  return finish(ArimaStatus::kDone);
}

}  // namespace qtx
