// Lag-factor products, the transfer-function filter, conditional residuals, the exact
// likelihoods (fast recursions without missing values, a predictor-space Kalman filter with
// them) and the stability test.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "arima/internal.h"
#include "numeric/arma.h"
#include "numeric/autoreg.h"

namespace qtx {

using namespace arima_detail;

void arimaLagFactorMultiply(int32_t count, const int32_t* lags, const double* coefs, LagFactor* product) {
  if (count <= 0) return;
  const int32_t m = product->numCoefficients;
  int32_t* pl = product->degrees;
  double* pc = product->coefficients;
  int32_t at = m;
  for (int32_t k = 0; k < count; ++k) {
    pl[at] = lags[k];
    pc[at++] = coefs[k];
  }
  for (int32_t i = 0; i < m; ++i)
    for (int32_t k = 0; k < count; ++k) {
      pl[at] = pl[i] + lags[k];
      pc[at++] = -pc[i] * coefs[k];
    }
  numSortLagTerms(at, pl, pc);
  int32_t out = 0;
  for (int32_t i = 0; i < at; ++i) {
    if (out > 0 && pl[out - 1] == pl[i]) {
      pc[out - 1] += pc[i];
    } else {
      pl[out] = pl[i];
      pc[out++] = pc[i];
    }
  }
  product->numCoefficients = out;
}

namespace {

double coefSum(const LagFactor& f) {
  double s = 0;
  for (int32_t k = 0; k < f.numCoefficients; ++k) s += f.coefficients[k];
  return s;
}

// Conditional one-step residuals of an ARMA model with zero pre-sample values and errors.
ArimaStatus conditionalResiduals(double level, double* s, const uint8_t* mask, int32_t n, int32_t arCount,
                             const LagFactor* ar, int32_t maCount, const LagFactor* ma, uint8_t scaleFlag,
                             double scale, double* out, HostPool* pool, double* work) {
  int32_t t0 = 0;
  while (t0 < n && mask[t0] != 1) ++t0;
  if (t0 >= n) return ArimaStatus::kDone;
  s += t0;
  mask += t0;
  out += t0;
  const int32_t m = n - t0;
  if (arCount <= 0 && maCount <= 0) {
    for (int32_t t = 0; t < m; ++t)
      out[t] = mask[t] == 1 ? (scaleFlag ? s[t] * scale : s[t]) : kMissing;
    return ArimaStatus::kDone;
  }
  const LagFactor* arP = nullptr;
  const LagFactor* maP = nullptr;
  if (arCount == 1) arP = ar;
  if (maCount == 1) maP = ma;
  if (arCount > 1) {
    LagFactor* p = productFor(arCount, ar, pool);
    if (!p) return reportCondition(), ArimaStatus::kNoMemory;
    multiplyList(arCount, ar, p);
    arP = p;
  }
  if (maCount > 1) {
    LagFactor* p = productFor(maCount, ma, pool);
    if (!p) return reportCondition(), ArimaStatus::kNoMemory;
    multiplyList(maCount, ma, p);
    maP = p;
  }
  double* w = work ? work : poolArray<double>(pool, m);
  if (!w) return reportCondition(), ArimaStatus::kNoMemory;
  w[0] = level;
  if (mask[0] != 1) s[0] = w[0];
  // The terms whose lag reaches back into the series at step t: all of them from the highest
  // lag on, the first few before (the lags are sorted).
  const int32_t arTerms = arP ? arP->numCoefficients : 0, maTerms = maP ? maP->numCoefficients : 0;
  const int32_t top = std::max(arTerms > 0 ? arP->degrees[arTerms - 1] : 0, maTerms > 0 ? maP->degrees[maTerms - 1] : 0);
  auto reach = [](const LagFactor* f, int32_t terms, int32_t step) {
    int32_t k = 0;
    while (k < terms && f->degrees[k] <= step) ++k;
    return k;
  };
  // With every value present, s is not written: the AR sums of the steps from the highest lag
  // on are taken first, a term at a time over every step (each step's terms in order), when
  // values and coefficients are small enough that no sum can overflow ahead of the recursion.
  const int32_t from = std::max(top, 1);
  bool ahead = arTerms > 0 && from < m;
  for (int32_t t = 0; t < m && ahead; ++t) ahead = mask[t] == 1 && within1e150(s[t]);
  for (int32_t k = 0; k < arTerms && ahead; ++k) ahead = absAtMost(arP->coefficients[k], 1e140);
  if (ahead) {
    for (int32_t t = from; t < m; ++t) w[t] = 0;
    for (int32_t k = 0; k < arTerms; ++k) {
      const double c = arP->coefficients[k];
      const int32_t l = arP->degrees[k];
      for (int32_t t = from; t < m; ++t) w[t] += c * s[t - l];
    }
  }
  for (int32_t t = 1; t < m; ++t) {
    const int32_t ak = t >= top ? arTerms : reach(arP, arTerms, t);
    const int32_t mk = t >= top ? maTerms : reach(maP, maTerms, t);
    double v = 0;
    if (ahead && t >= from)
      v = w[t];
    else
      for (int32_t k = 0; k < ak; ++k) v += arP->coefficients[k] * s[t - arP->degrees[k]];
    for (int32_t k = 0; k < mk; ++k) {
      const int32_t l = maP->degrees[k];
      v -= maP->coefficients[k] * (s[t - l] - w[t - l]);
    }
    if (std::isfinite(v) && std::fabs(v) > 1e300) return ArimaStatus::kEstimationFailed;
    w[t] = v;
    if (mask[t] != 1) s[t] = v;
  }
  for (int32_t t = 0; t < m; ++t) {
    if (mask[t] == 1) {
      out[t] = s[t] - w[t];
    } else {
      out[t] = kMissing;
      s[t] = kMissing;
    }
  }
  return ArimaStatus::kDone;
}

}  // namespace

ArimaStatus arimaLagFilter(double level, double* s, const uint8_t* mask, int32_t n, int32_t firstCount,
                       const LagFactor* first, int32_t secondCount, const LagFactor* second, uint8_t scaleFlag,
                       double scale, double* out, HostPool* pool, double* work) {
  if (n <= 0) return ArimaStatus::kDone;
  if (mask)
    return conditionalResiduals(level, s, mask, n, firstCount, first, secondCount, second, scaleFlag, scale, out,
                                pool, work);
  if (firstCount <= 0 && secondCount <= 0) {
    if (out != s) std::copy(s, s + n, out);
    return ArimaStatus::kDone;
  }
  const double bound = kHuge / n;
  double x = level;
  const double* u = s;
  bool scaled = false;
  for (int32_t f = 0; f < firstCount; ++f) {
    const LagFactor& fac = first[f];
    const bool useScale = f == 0 && scaleFlag;
    for (int32_t t = n - 1; t >= 0; --t) {
      double v = useScale ? u[t] * scale : u[t];
      for (int32_t k = 0; k < fac.numCoefficients; ++k) {
        const int32_t l = fac.degrees[k];
        v -= fac.coefficients[k] * (t >= l ? u[t - l] : x);
      }
      out[t] = v;
    }
    x = x * ((useScale ? scale : 1.0) - coefSum(fac));
    scaled = scaled || useScale;
    u = out;
  }
  for (int32_t f = 0; f < secondCount; ++f) {
    const LagFactor& fac = second[f];
    const double g = 1 - coefSum(fac);
    if (g != 0) {
      // A level the denominator's gain would blow up counts as an explosive filter.
      if (!std::isfinite(x) || std::fabs(x) > std::fabs(g) * 1e300) return ArimaStatus::kEstimationFailed;
      x /= g;
    } else if (x != 0) {
      return ArimaStatus::kEstimationFailed;
    }
    for (int32_t t = 0; t < n; ++t) {
      double v = u[t];
      for (int32_t k = 0; k < fac.numCoefficients; ++k) {
        const int32_t l = fac.degrees[k];
        v += fac.coefficients[k] * (t >= l ? out[t - l] : x);
      }
      if (missing(v)) {
        out[t] = kMissing;
        continue;
      }
      if (std::fabs(v) > bound) return ArimaStatus::kEstimationFailed;
      out[t] = v;
    }
    u = out;
  }
  return ArimaStatus::kDone;
}

int64_t arimaLikelihoodWork(int32_t p, int32_t q) {
  const int64_t r = std::max(p, q + 1);
  return numArmaAutocovarianceWork(p) + 4 * (int64_t{p} + q + 2) + 10 * r + 2 * r * r + 16;
}

double arimaLikelihoodBytes(int32_t p, int32_t q) {
  const double r = std::max(p, q + 1), e = std::max(p, q), pp = p;
  // arimaLikelihoodWork and numArmaLikelihoodWork, counted without integer overflow.
  const double own = (pp + 1) * (pp + 2) + 3 * (pp + 1) + 4 * (pp + q + 2) + 10 * r + 2 * r * r + 16;
  const double dense = 2 * (pp + 1) + 3 * (q + 1.0) + std::max((pp + 1) * (pp + 2) + 3 * (pp + 1), e * (e + 3) + 2);
  return 8 * std::max(own, dense) + 64;
}

namespace {

// Dense AR and MA coefficients, autocovariances and the MA cross terms shared by both passes.
struct ArmaSetup {
  int32_t p = 0, q = 0, r = 1;
  double* phi = nullptr;    // phi[1..p]
  double* theta = nullptr;  // theta[1..q]
  double* gamma = nullptr;  // gamma[0..max(p, r - 1)]
  double* c = nullptr;      // c[0..q]
  double* rest = nullptr;   // further work
  bool ok = false;
};

ArmaSetup setupArma(const LagFactor* ma, const LagFactor* ar, double* work, double* cache) {
  ArmaSetup a;
  a.p = ar && ar->numCoefficients > 0 ? factorDegree(*ar) : 0;
  a.q = ma && ma->numCoefficients > 0 ? factorDegree(*ma) : 0;
  a.r = std::max(a.p, a.q + 1);
  double* w = work;
  a.phi = w;
  w += a.p + 1;
  a.theta = w;
  w += a.q + 1;
  double* mDense = w;
  w += a.q + 1;
  double* aDense = w;
  w += a.p + 1;
  a.gamma = w;
  w += a.r + a.p + 1;
  double* maAcov = w;
  w += a.q + 1;
  a.c = w;
  w += a.q + 1;
  double* system = w;
  w += numArmaAutocovarianceWork(a.p);
  a.rest = w;
  std::fill(a.phi, a.phi + a.p + 1, 0.0);
  std::fill(a.theta, a.theta + a.q + 1, 0.0);
  if (ar)
    for (int32_t k = 0; k < ar->numCoefficients; ++k) a.phi[ar->degrees[k]] += ar->coefficients[k];
  if (ma)
    for (int32_t k = 0; k < ma->numCoefficients; ++k) a.theta[ma->degrees[k]] += ma->coefficients[k];
  for (int32_t j = 0; j <= a.p; ++j) aDense[j] = -a.phi[j];
  for (int32_t j = 0; j <= a.q; ++j) mDense[j] = -a.theta[j];
  aDense[0] = mDense[0] = 1;
  for (int32_t j = 1; j <= a.p; ++j)
    if (!std::isfinite(a.phi[j])) return a;
  for (int32_t j = 1; j <= a.q; ++j)
    if (!std::isfinite(a.theta[j])) return a;
  std::fill(a.gamma, a.gamma + a.r + a.p + 1, 0.0);
  const int32_t code = numArmaAutocovariances(a.p, a.q, mDense, aDense, a.gamma, maAcov, a.c, system, cache);
  if (code != a.p + 1 || !std::isfinite(a.gamma[0]) || !(a.gamma[0] > 0)) return a;
  a.ok = true;
  return a;
}

// psi[0..count-1] of theta(B)/phi(B) in the convention 1 - sum.
void psiWeights(const ArmaSetup& a, int32_t count, double* psi) {
  for (int32_t k = 0; k < count; ++k) {
    double v = k == 0 ? 1.0 : (k <= a.q ? -a.theta[k] : 0.0);
    for (int32_t l = 1; l <= std::min(k, a.p); ++l) v += a.phi[l] * psi[k - l];
    psi[k] = v;
  }
}

void addSquare(double* S, double v) {
  if (!std::isfinite(v) || std::fabs(v) >= 1e150 || *S >= kDblMax - v * v)
    *S = kDblMax;
  else
    *S += v * v;
}

double concentrated(double S, double D, double n) {
  if (!std::isfinite(S) || !(S > 0) || n <= 0) return kDblMax;
  return -(n * std::log(S / n) + D) / 2;
}

// st <- T st + x w: the shift up (element i reads i + 1 before it is written), phi_(i+1) times
// the old first element s1, and the gain's term; the arrays are apart.
void advanceState(int32_t r, double* __restrict st, const double* __restrict phiNext, const double* __restrict w,
                  double s1, double x) {
  for (int32_t i = 0; i < r - 1; ++i) st[i] = (st[i + 1] + phiNext[i] * s1) + w[i] * x;
  st[r - 1] = phiNext[r - 1] * s1 + w[r - 1] * x;
}

// One step of the transient: T applied in place to the state and to Lv (element i reads i + 1
// before it is written), with the gain's terms from K before K and Lv each take H times the
// other, in one sweep. The four arrays are apart, so the compiler may run elements in pairs.
void transientStep(int32_t r, double* __restrict st, double* __restrict K, double* __restrict Lv,
                   const double* __restrict phiNext, double s1, double ef, double G, double H) {
  for (int32_t i = 0; i < r - 1; ++i) {
    const double ph = phiNext[i], k = K[i];
    st[i] = (st[i + 1] + ph * s1) + ef * k;
    const double tl = Lv[i + 1] + ph * G;
    K[i] = k - H * tl;
    Lv[i] = tl - H * k;
  }
  const double ph = phiNext[r - 1], k = K[r - 1];
  st[r - 1] = ph * s1 + ef * k;
  const double tl = ph * G;
  K[r - 1] = k - H * tl;
  Lv[r - 1] = tl - H * k;
}

// The steady-state recursion from step t to n (the gain phi_i - theta_i), then the pass's sums;
// false when it failed.
bool steadyPass(const double* y, int32_t n, int32_t t, int32_t r, const double* phiNext, const double* gain,
                double* st, double* residuals, uint8_t deviations, double* dev, double s, double d, double* S,
                double* L, double* D) {
  for (; t < n; ++t) {
    const double e = y[t] - st[0];
    // A recursion that explodes (a model that is not invertible) ends the pass as a failure.
    if (!std::isfinite(e) || std::fabs(e) > 1e150) {
      *S = kDblMax;
      *L = -kDblMax;
      return false;
    }
    residuals[t] = e;
    if (deviations) dev[t] = 1;
    addSquare(&s, e);
    advanceState(r, st, phiNext, gain, st[0], e);
    bool bounded = true;
    for (int32_t i = 0; i < r; ++i) bounded &= within1e150(st[i]);
    if (!bounded) {
      *S = kDblMax;
      *L = -kDblMax;
      return false;
    }
  }
  *S = s;
  *D = d;
  *L = concentrated(s, d, n);
  return true;
}

}  // namespace

int64_t arimaGainStoreWork(int32_t n, int32_t p, int32_t q) {
  const int64_t r = std::max(p, q + 1);
  return 6 + 2 * (int64_t{p} + q) + 2 * r + int64_t{n} * (r + 3);
}

namespace {

// The gain store: a header (whether it holds a gain sequence, its steps, whether the recursion
// settled after them, the state's size and the two products' term counts), the products' lags
// and coefficients, the steady transition and gain, then one row a step: F, its root, the
// log-determinant so far and the gain K.
constexpr int32_t kGainHead = 6;

bool gainStoreHolds(const double* store, int32_t r, const LagFactor* ma, const LagFactor* ar) {
  const int32_t mc = ma ? ma->numCoefficients : 0, ac = ar ? ar->numCoefficients : 0;
  if (store[0] == 0 || store[3] != r || store[4] != mc || store[5] != ac) return false;
  const double* k = store + kGainHead;
  for (int32_t i = 0; i < mc; ++i)
    if (k[i] != ma->degrees[i]) return false;
  for (int32_t i = 0; i < ac; ++i)
    if (k[mc + i] != ar->degrees[i]) return false;
  k += mc + ac;
  return (mc == 0 || std::memcmp(k, ma->coefficients, sizeof(double) * mc) == 0) &&
         (ac == 0 || std::memcmp(k + mc, ar->coefficients, sizeof(double) * ac) == 0);
}

double* gainStoreRows(double* store, const LagFactor* ma, const LagFactor* ar, int32_t r) {
  const int32_t mc = ma ? ma->numCoefficients : 0, ac = ar ? ar->numCoefficients : 0;
  return store + kGainHead + 2 * (mc + ac) + 2 * r;
}

}  // namespace

void arimaExactLikelihood(const double* y, int32_t n, const LagFactor* ma, const LagFactor* ar, uint8_t deviations,
                          int32_t lead, double* work, double* residuals, double* dev, double* S, double* L,
                          double* D, double* cache, double* store) {
  const bool white = (!ma || ma->numCoefficients == 0) && (!ar || ar->numCoefficients == 0);
  *D = 0;
  if (white) {
    double s = 0;
    for (int32_t t = 0; t < n; ++t) {
      residuals[t] = y[t];
      addSquare(&s, y[t]);
    }
    for (int32_t t = 0; t < lead; ++t) residuals[n + t] = 0;
    if (deviations)
      for (int32_t t = 0; t < n + lead; ++t) dev[t] = 1;
    *S = s;
    *L = concentrated(s, 0, n);
    return;
  }
  if (store && lead > 0) store = nullptr;
  if (store) {
    const int32_t p = ar && ar->numCoefficients > 0 ? factorDegree(*ar) : 0;
    const int32_t q = ma && ma->numCoefficients > 0 ? factorDegree(*ma) : 0;
    const int32_t r = std::max(p, q + 1);
    // A series under the model of the stored gains, within their steps (or past the settling):
    // the stored F and K drive the state with the same arithmetic as when they were made.
    if (gainStoreHolds(store, r, ma, ar) && (store[2] != 0 || n <= store[1])) {
      const double* phiNext = gainStoreRows(store, ma, ar, r) - 2 * r;
      const double* gain = phiNext + r;
      const double* rows = phiNext + 2 * r;
      double* st = work;
      std::fill(st, st + r, 0.0);
      const int32_t made = std::min(n, static_cast<int32_t>(store[1]));
      double s = 0;
      for (int32_t t = 0; t < made; ++t) {
        const double* row = rows + static_cast<int64_t>(t) * (r + 3);
        const double F = row[0], sf = row[1];
        const double* K = row + 3;
        const double e = y[t] - st[0];
        residuals[t] = e / sf;
        if (deviations) dev[t] = sf;
        addSquare(&s, residuals[t]);
        advanceState(r, st, phiNext, K, st[0], e / F);
        if (!std::isfinite(st[0])) {
          *S = kDblMax;
          *L = -kDblMax;
          return;
        }
      }
      const double d = made > 0 ? rows[static_cast<int64_t>(made - 1) * (r + 3) + 2] : 0.0;
      steadyPass(y, n, made, r, phiNext, gain, st, residuals, deviations, dev, s, d, S, L, D);
      return;
    }
    store[0] = 0;
  }
  ArmaSetup a = setupArma(ma, ar, work, cache);
  if (!a.ok) {
    *S = kDblMax;
    *L = -kDblMax;
    return;
  }
  const int32_t r = a.r, p = a.p, q = a.q;
  double* K = a.rest;
  double* Lv = K + r;
  double* st = Lv + r;
  double* TL = st + r;
  double* phiNext = TL + r;  // phi_(i+1), 0 past p
  double* gain = phiNext + r;  // the steady gain phi_(i+1) - theta_(i+1)
  double* rows = nullptr;
  if (store) {
    // The store keeps the steady transition and gain in place of these.
    rows = gainStoreRows(store, ma, ar, r);
    phiNext = rows - 2 * r;
    gain = phiNext + r;
  }
  auto phiAt = [&](int32_t i) { return i <= p ? a.phi[i] : 0.0; };
  for (int32_t i = 0; i < r; ++i) {
    phiNext[i] = phiAt(i + 1);
    gain[i] = phiAt(i + 1) - (i + 1 <= q ? a.theta[i + 1] : 0.0);
  }
  // Initial gain: K_i = c_i + sum_{l >= i} phi_l gamma_{l - i}, i = 1..r.
  for (int32_t i = 1; i <= r; ++i) {
    double g = i <= q ? a.c[i] : 0.0;
    for (int32_t l = i; l <= p; ++l) g += a.phi[l] * a.gamma[l - i];
    K[i - 1] = g;
    Lv[i - 1] = g;
    st[i - 1] = 0;
  }
  double F = a.gamma[0];
  double s = 0, d = 0;
  // Applies T to v in place: shift up, then phi_l times the old first element at position l.
  auto applyT = [&](const double* v, double* outv) {
    const double v1 = v[0];
    for (int32_t i = 0; i < r - 1; ++i) outv[i] = v[i + 1] + phiAt(i + 1) * v1;
    outv[r - 1] = phiAt(r) * v1;
  };
  int32_t t = 0;
  for (; t < n && F > 1.00001; ++t) {
    const double e = y[t] - st[0];
    const double sf = std::sqrt(F);
    residuals[t] = e / sf;
    if (deviations) dev[t] = sf;
    d += std::log(F);
    if (rows) {
      double* row = rows + static_cast<int64_t>(t) * (r + 3);
      row[0] = F;
      row[1] = sf;
      row[2] = d;
      std::copy(K, K + r, row + 3);
    }
    addSquare(&s, residuals[t]);
    const double G = Lv[0];
    transientStep(r, st, K, Lv, phiNext, st[0], e / F, G, G / F);
    F -= G * G / F;
    if (!std::isfinite(F) || !std::isfinite(st[0])) {
      *S = kDblMax;
      *L = -kDblMax;
      return;
    }
  }
  if (store) {
    const int32_t mc = ma ? ma->numCoefficients : 0, ac = ar ? ar->numCoefficients : 0;
    store[1] = t;
    store[2] = t < n ? 1 : 0;
    store[3] = r;
    store[4] = mc;
    store[5] = ac;
    double* k = store + kGainHead;
    for (int32_t i = 0; i < mc; ++i) k[i] = ma->degrees[i];
    for (int32_t i = 0; i < ac; ++i) k[mc + i] = ar->degrees[i];
    k += mc + ac;
    if (mc > 0) std::memcpy(k, ma->coefficients, sizeof(double) * mc);
    if (ac > 0) std::memcpy(k + mc, ar->coefficients, sizeof(double) * ac);
    store[0] = 1;
  }
  if (!steadyPass(y, n, t, r, phiNext, gain, st, residuals, deviations, dev, s, d, S, L, D)) return;
  for (int32_t h = 0; h < lead; ++h) {
    residuals[n + h] = st[0];
    applyT(st, TL);
    std::copy(TL, TL + r, st);
  }
  if (deviations && lead > 0) psiWeights(a, lead, dev + n);
}

void arimaKalmanLikelihood(const double* y, const uint8_t* mask, int32_t n, const LagFactor* ma, const LagFactor* ar,
                           uint8_t variances, int32_t lead, double* work, double* residuals, double* varOut,
                           double* S, double* L, double* D, double* cache) {
  const bool white = (!ma || ma->numCoefficients == 0) && (!ar || ar->numCoefficients == 0);
  *D = 0;
  if (white) {
    double s = 0;
    int32_t np = 0;
    for (int32_t t = 0; t < n; ++t) {
      const bool present = !mask || mask[t] == 1;
      residuals[t] = present ? y[t] : 0;
      if (present) addSquare(&s, y[t]), ++np;
    }
    for (int32_t t = 0; t < lead; ++t) residuals[n + t] = 0;
    if (variances)
      for (int32_t t = 0; t < n + lead; ++t) varOut[t] = 1;
    *S = s;
    *L = concentrated(s, 0, np);
    return;
  }
  ArmaSetup a = setupArma(ma, ar, work, cache);
  if (!a.ok) {
    *S = kMissing;
    *L = kMissing;
    return;
  }
  const int32_t r = a.r, p = a.p, q = a.q;
  // Autocovariances up to lag r - 1 by the ARMA recursion.
  for (int32_t k = p + 1; k < r; ++k) {
    double g = k <= q ? a.c[k] : 0.0;
    for (int32_t l = 1; l <= p; ++l) g += a.phi[l] * a.gamma[k - l];
    a.gamma[k] = g;
  }
  double* psi = a.rest;
  double* P = psi + r;          // r x r dense, symmetric
  double* TP = P + r * r;       // r x r
  double* st = TP + r * r;
  double* col = st + r;
  psiWeights(a, r, psi);
  for (int32_t i = 0; i < r; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      const int32_t h = i - j;
      double v = a.gamma[h];
      for (int32_t k = 0; k < j; ++k) v -= psi[k] * psi[k + h];
      P[i * r + j] = P[j * r + i] = v;
    }
  std::fill(st, st + r, 0.0);
  auto phiAt = [&](int32_t l) { return l >= 1 && l <= p ? a.phi[l] : 0.0; };
  auto timeUpdateState = [&]() {
    double last = 0;
    for (int32_t l = 1; l <= r; ++l) last += phiAt(l) * st[r - l];
    for (int32_t i = 0; i < r - 1; ++i) st[i] = st[i + 1];
    st[r - 1] = last;
  };
  auto timeUpdateP = [&]() {
    for (int32_t j = 0; j < r; ++j) {
      for (int32_t i = 0; i < r - 1; ++i) TP[i * r + j] = P[(i + 1) * r + j];
      double v = 0;
      for (int32_t l = 1; l <= r; ++l) v += phiAt(l) * P[(r - l) * r + j];
      TP[(r - 1) * r + j] = v;
    }
    for (int32_t i = 0; i < r; ++i) {
      for (int32_t j = 0; j < r - 1; ++j) P[i * r + j] = TP[i * r + j + 1];
      double v = 0;
      for (int32_t l = 1; l <= r; ++l) v += phiAt(l) * TP[i * r + r - l];
      P[i * r + r - 1] = v;
    }
    for (int32_t i = 0; i < r; ++i)
      for (int32_t j = 0; j < r; ++j) P[i * r + j] += psi[i] * psi[j];
  };
  double s = 0, d = 0;
  int32_t np = 0;
  bool frozen = false;
  for (int32_t t = 0; t < n; ++t) {
    const double F = P[0];
    if (!std::isfinite(F) || !(F > 0)) {
      *S = kMissing;
      *L = kMissing;
      return;
    }
    if (variances) varOut[t] = F;
    const bool present = !mask || mask[t] == 1;
    if (present) {
      const double e = y[t] - st[0];
      residuals[t] = e / std::sqrt(F);
      addSquare(&s, residuals[t]);
      d += std::log(F);
      ++np;
      for (int32_t i = 0; i < r; ++i) col[i] = P[i * r];
      for (int32_t i = 0; i < r; ++i) st[i] += col[i] * e / F;
      if (F <= 1.00001) frozen = true;
      if (!frozen)
        for (int32_t i = 0; i < r; ++i)
          for (int32_t j = 0; j < r; ++j) P[i * r + j] -= col[i] * col[j] / F;
    } else {
      residuals[t] = st[0] / std::sqrt(F);
      frozen = false;
    }
    timeUpdateState();
    if (!frozen) timeUpdateP();
    if (!std::isfinite(st[0]) || std::fabs(st[0]) >= 1e300) {
      *S = kMissing;
      *L = kMissing;
      return;
    }
  }
  for (int32_t h = 0; h < lead; ++h) {
    const double F = P[0];
    residuals[n + h] = F > 0 ? st[0] / std::sqrt(F) : kMissing;
    if (variances) varOut[n + h] = F;
    timeUpdateState();
    timeUpdateP();
  }
  *S = s;
  *D = d;
  *L = concentrated(s, d, np);
}

int32_t arimaFactorsStable(int32_t firstCount, const LagFactor* first, int32_t secondCount, const LagFactor* second,
                           double* work) {
  // A factor in B^g alone is checked in z = B^g: the step-down over the full degree does the same
  // arithmetic at the multiples of g and none (a zero reflection) between them.
  auto check = [&](const LagFactor& f) {
    const int32_t m = f.numCoefficients;
    if (m <= 0) return true;
    double* neg = work;
    for (int32_t k = 0; k < m; ++k) neg[k] = -f.coefficients[k];
    int32_t g = 0;
    for (int32_t k = 0; k < m; ++k) g = std::gcd(g, f.degrees[k]);
    if (g <= 1) return arimaStationaryShrink(f.degrees, neg, m, work + m) >= 1;
    const int32_t reducedDegree = f.degrees[m - 1] / g;
    int32_t* reduced = reinterpret_cast<int32_t*>(work + m + 2 * int64_t{reducedDegree});
    for (int32_t k = 0; k < m; ++k) reduced[k] = f.degrees[k] / g;
    return arimaStationaryShrink(reduced, neg, m, work + m) >= 1;
  };
  for (int32_t i = 0; i < secondCount; ++i)
    if (!check(second[i])) return 1;
  for (int32_t i = 0; i < firstCount; ++i)
    if (!check(first[i])) return 1;
  return 0;
}

}  // namespace qtx
