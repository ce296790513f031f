// Starting values: the mean, input scales, default coefficients, extended Yule-Walker and MA
// moment estimates, and the radial shrink that makes a factor stationary (or invertible).
#include <algorithm>
#include <cmath>
#include <vector>

#include "arima/internal.h"
#include "host/services.h"
#include "numeric/autoreg.h"

namespace qtx {

using namespace arima_detail;

double arimaStationaryShrink(const int32_t* degrees, const double* a, int32_t count, double* work) {
  if (count <= 0) return 1;
  const int32_t L = degrees[count - 1];
  if (L < 1) return 0;
  for (int32_t i = 0; i < count; ++i)
    if (!std::isfinite(a[i])) return 0;  // a non-finite factor counts as unstable
  if (count == 1) {
    const double m = std::fabs(a[0]);
    if (m < 1) return 1;
    return 0.9999999999 / std::pow(m, 1.0 / L);
  }
  double* A = work;
  double* B = work + L;
  std::fill(A, A + 2 * L, 0.0);
  double r = 1;
  for (int32_t pass = 0; pass < 100000; ++pass) {
    std::fill(B, B + L, 0.0);
    for (int32_t i = 0; i < count; ++i) B[degrees[i] - 1] = std::pow(r, degrees[i]) * a[i];
    double c = 1;
    bool finished = true;
    for (int32_t j = L - 1; j >= 0; --j) {
      if (!(c > 0)) {
        finished = false;
        break;
      }
      const double d = B[j];
      c = 1 - d * d;
      if (c <= 1e-9) {
        r *= 0.9 * std::exp(-std::log(std::fabs(d)) / (j + 1) - 1e-6);
      } else {
        for (int32_t k = 0; k < j; ++k) A[k] = (B[k] - B[j - 1 - k] * d) / c;
      }
      std::swap(A, B);
    }
    if (finished && c > 0) return r;
    if (!(r > 0)) return 0;
  }
  return 0;
}

void arimaShrinkFactor(LagFactor* f, double* work) {
  const int32_t m = f->numCoefficients;
  if (m <= 0) return;
  for (int32_t k = 0; k < m; ++k) f->coefficients[k] = -f->coefficients[k];
  const double r = arimaStationaryShrink(f->degrees, f->coefficients, m, work);
  for (int32_t k = 0; k < m; ++k) f->coefficients[k] = -f->coefficients[k];
  if (r < 1)
    for (int32_t k = 0; k < m; ++k) f->coefficients[k] *= std::pow(r, f->degrees[k]);
}

int32_t arimaAutocovariances(double* series, const uint8_t* mask, int32_t n, int32_t* maxLag, double* work,
                             int32_t* pairs, double* acov) {
  int32_t result = 0;
  if (*maxLag >= n) {
    result = kArimaTooFew;
    *maxLag = n - 1;
  }
  const int32_t m = *maxLag;
  if (n <= 0) return result;
  std::copy(series, series + n, work);
  if (mask) {
    double sum = 0;
    int32_t count = 0;
    for (int32_t t = 0; t < n; ++t)
      if (mask[t] == 1) sum += work[t], ++count;
    const double mean = count > 0 ? sum / count : 0;
    for (int32_t t = 0; t < n; ++t)
      if (mask[t] == 1) work[t] -= mean;
    for (int32_t j = 0; j <= m; ++j) {
      double s = 0;
      int32_t c = 0;
      for (int32_t t = 0; t + j < n; ++t)
        if (mask[t] == 1 && mask[t + j] == 1) s += work[t] * work[t + j], ++c;
      if (pairs) pairs[j] = c;
      if (c > 0) {
        acov[j] = s / c;
      } else {
        acov[j] = kMissing;
        if (result == 0) result = 1;
      }
    }
    return result;
  }
  const double mean = numSum(work, n) / n;
  for (int32_t t = 0; t < n; ++t) work[t] -= mean;
  for (int32_t j = 0; j <= m; ++j) {
    double s = 0;
    for (int32_t t = 0; t + j < n; ++t) s += work[t] * work[t + j];
    acov[j] = s / n;
    if (pairs) pairs[j] = n - j;
  }
  return result;
}

void arimaYuleWalker(double singular, int32_t p, int32_t q, const double* acov, double* work, double* coefs) {
  if (p <= 0) return;
  const int32_t n = p + 1;
  double* mat = work;  // (p+1)(p+2)/2
  double* sweepWork = mat + n * (n + 1) / 2;
  char* flags = reinterpret_cast<char*>(sweepWork + n);
  for (int32_t k = 1; k <= p; ++k)
    for (int32_t j = 1; j <= k; ++j) mat[numPackedIndex(k - 1, j - 1)] = acov[std::abs(q + k - j)];
  for (int32_t j = 1; j <= p; ++j) mat[numPackedIndex(p, j - 1)] = acov[q + j];
  mat[numPackedIndex(p, p)] = 0;
  for (int32_t i = 0; i < n; ++i) flags[i] = '0';
  for (int32_t k = 0; k < p; ++k) {
    const double diag = mat[numPackedIndex(k, k)];
    hostSweep(mat, k, n, flags, sweepWork, diag < 0 ? -singular : singular);
    if (flags[k] != '1') mat[numPackedIndex(p, k)] = 0.1;
  }
  for (int32_t j = 0; j < p; ++j) coefs[j] = mat[numPackedIndex(p, j)];
  std::vector<int32_t> lags(p);
  for (int32_t j = 0; j < p; ++j) lags[j] = j + 1;
  LagFactor f{p, lags.data(), coefs};
  std::vector<double> w(2 * static_cast<size_t>(p) + 2);
  arimaShrinkFactor(&f, w.data());
}

namespace {

// MA coefficients (q) from the autocovariances of the AR-filtered series; returns the variance.
double maStartValues(double singular, int32_t p, int32_t q, double* acov, const double* phi, double* theta,
                     double* work) {
  std::vector<double> c(q + 1);
  for (int32_t i = 0; i <= q; ++i) {
    if (p == 0) {
      c[i] = acov[i];
      continue;
    }
    double s = 0;
    for (int32_t j = 0; j <= p; ++j)
      for (int32_t k = 0; k <= p; ++k) {
        const double pj = j == 0 ? -1.0 : phi[j - 1], pk = k == 0 ? -1.0 : phi[k - 1];
        s += pj * pk * acov[std::abs(i + j - k)];
      }
    c[i] = s;
  }
  for (int32_t i = 0; i <= q; ++i) acov[i] = c[i];
  std::vector<double> a(q);
  arimaYuleWalker(singular, q, 0, c.data(), work, a.data());
  for (int32_t j = 1; j <= q; ++j) {
    double v = -a[j - 1];
    for (int32_t m = 1; m <= j - 1; ++m) v += theta[m - 1] * a[j - m - 1];
    theta[j - 1] = v;
  }
  std::vector<int32_t> lags(q);
  for (int32_t j = 0; j < q; ++j) lags[j] = j + 1;
  LagFactor f{q, lags.data(), theta};
  std::vector<double> w(2 * static_cast<size_t>(q) + 2);
  arimaShrinkFactor(&f, w.data());
  double ss = 1;
  for (int32_t j = 0; j < q; ++j) ss += theta[j] * theta[j];
  return c[0] / ss;
}

// Simple (lags 1..m) and seasonal (lags M, 2M, ...) factors of a list.
struct Structure {
  bool supported = true;
  int32_t simple = 0, seasonal = 0, season = 0;
  int32_t simpleIndex = -1, seasonalIndex = -1;
};

bool lagsAre(const LagFactor& f, int32_t step) {
  for (int32_t k = 0; k < f.numCoefficients; ++k)
    if (f.degrees[k] != step * (k + 1)) return false;
  return f.numCoefficients > 0;
}

Structure structureOf(int32_t count, const LagFactor* f) {
  Structure s;
  if (count <= 0) return s;
  if (count > 2) return s.supported = false, s;
  if (count == 1) {
    const int32_t M = f[0].numCoefficients > 0 ? f[0].degrees[0] : 0;
    if (M < 1 || !lagsAre(f[0], M)) return s.supported = false, s;
    if (M == 1) {
      s.simple = f[0].numCoefficients;
      s.simpleIndex = 0;
    } else {
      s.seasonal = f[0].numCoefficients;
      s.season = M;
      s.seasonalIndex = 0;
    }
    return s;
  }
  const int32_t first = lagsAre(f[0], 1) ? 0 : (lagsAre(f[1], 1) ? 1 : -1);
  if (first < 0) return s.supported = false, s;
  const LagFactor& other = f[1 - first];
  const int32_t M = other.numCoefficients > 0 ? other.degrees[0] : 0;
  if (M < 1 || !lagsAre(other, M)) return s.supported = false, s;
  s.simple = f[first].numCoefficients;
  s.simpleIndex = first;
  s.seasonal = other.numCoefficients;
  s.season = M;
  s.seasonalIndex = 1 - first;
  return s;
}

// The span's values of a transformed series, trimmed of leading and trailing missing values.
struct Trimmed {
  std::vector<double> x;
  std::vector<uint8_t> mask;
  int32_t start = 0;  // time index of x[0]
  bool hasMissing = false;
};

Trimmed trimSpan(const double* series, const ArimaSpan& span) {
  Trimmed t;
  int32_t b = span.first, e = span.end;
  while (b < e && missing(series[b])) ++b;
  while (e > b && missing(series[e - 1])) --e;
  t.start = b;
  t.x.assign(series + b, series + e);
  t.mask.resize(t.x.size());
  for (size_t i = 0; i < t.x.size(); ++i) {
    t.mask[i] = missing(t.x[i]) ? 0 : 1;
    if (!t.mask[i]) t.hasMissing = true;
  }
  return t;
}

// Differences a trimmed series in place (with its mask); the start index advances.
void differenceTrimmed(Trimmed& t, const DelayDifference* d) {
  if (!d || d->numFactors <= 0 || !d->lags || t.x.empty()) return;
  double* x = t.x.data();
  uint8_t* m = t.mask.data();
  int32_t n = static_cast<int32_t>(t.x.size());
  double* x0 = x;
  arimaDifference(&x, &n, d->numFactors, d->lags, &m);
  const int32_t shift = static_cast<int32_t>(x - x0);
  t.x.erase(t.x.begin(), t.x.begin() + shift);
  t.mask.erase(t.mask.begin(), t.mask.begin() + shift);
  t.start += shift;
  t.hasMissing = std::find(t.mask.begin(), t.mask.end(), 0) != t.mask.end();
}

int32_t armaStartValues(ArimaNoiseModel* noise, int32_t inputCount, TransferFunction* inputs,
                        const ArimaxData* data, const ArimaSpan& span, double singular) {
  Trimmed y = trimSpan(data->dependent, span);
  differenceTrimmed(y, noise->difference);
  const Structure ma = structureOf(noise->maFactorCount, noise->maFactors);
  const Structure ar = structureOf(noise->arFactorCount, noise->arFactors);
  if (!ma.supported || !ar.supported) return 0;
  if (ma.season > 1 && ar.season > 1 && ma.season != ar.season) return 0;
  const int32_t q = ma.simple, Q = ma.seasonal, p = ar.simple, P = ar.seasonal;
  const int32_t s = std::max(ma.season, ar.season);
  const int64_t W = std::max<int64_t>(q + p, int64_t{Q + P} * s);
  const int64_t J = int64_t{span.end} - span.first;
  if (W + 1 >= J) return kArimaTooFew;
  const int32_t n = static_cast<int32_t>(y.x.size());
  std::vector<double> acov(W + 2, 0.0), work(std::max<int64_t>(n, 1) + 4 * (W + 3) * (W + 3));
  int32_t maxLag = static_cast<int32_t>(W + 1);
  if (n > 0)
    arimaAutocovariances(y.x.data(), y.hasMissing ? y.mask.data() : nullptr, n, &maxLag, work.data(), nullptr,
                         acov.data());
  for (double& v : acov)
    if (missing(v)) v = 0;
  if (y.hasMissing && (p > 0 || q > 0 || P > 0 || Q > 0)) {
    const double g0 = acov[0];
    std::vector<double> rho(W + 2);
    rho[0] = 1;
    for (int64_t k = 1; k <= W + 1; ++k) rho[k] = g0 != 0 ? acov[k] / g0 : 0;
    std::vector<double> co(3 * (W + 2));
    double r = numArForceStationary(rho.data(), static_cast<int32_t>(W + 1), co.data());
    if (r < 1) {
      for (int64_t k = 1; k <= W + 1; ++k) rho[k] *= std::pow(r, static_cast<double>(k));
      r = numArForceStationary(rho.data(), static_cast<int32_t>(W + 1), co.data());
      if (r < 1) return kArimaNotStationary;
    }
    for (int64_t k = 1; k <= W + 1; ++k) acov[k] = rho[k] * g0;
  }
  std::vector<double> phi(std::max(p, 1)), theta(std::max(q, 1));
  double variance = kMissing;
  if (p > 0 && !noise->arStartGiven) {
    arimaYuleWalker(singular, p, q, acov.data(), work.data(), phi.data());
    LagFactor& f = noise->arFactors[ar.simpleIndex];
    std::copy(phi.begin(), phi.begin() + p, f.coefficients);
  } else if (p > 0) {
    std::copy(noise->arFactors[ar.simpleIndex].coefficients, noise->arFactors[ar.simpleIndex].coefficients + p,
              phi.begin());
  }
  double arVariance = acov[0];
  for (int32_t k = 1; k <= p; ++k) arVariance -= phi[k - 1] * acov[k];
  if (q > 0 && !noise->maStartGiven) {
    variance = maStartValues(singular, p, q, acov.data(), phi.data(), theta.data(), work.data());
    std::copy(theta.begin(), theta.begin() + q, noise->maFactors[ma.simpleIndex].coefficients);
  }
  if (P > 0 || Q > 0) {
    const int32_t m = static_cast<int32_t>((W + 1) / s);
    std::vector<double> sacov(m + 1);
    for (int32_t j = 0; j <= m; ++j) sacov[j] = acov[static_cast<size_t>(j) * s];
    std::vector<double> sphi(std::max(P, 1)), stheta(std::max(Q, 1));
    if (P > 0 && !noise->arStartGiven) {
      arimaYuleWalker(singular, P, Q, sacov.data(), work.data(), sphi.data());
      std::copy(sphi.begin(), sphi.begin() + P, noise->arFactors[ar.seasonalIndex].coefficients);
    } else if (P > 0) {
      std::copy(noise->arFactors[ar.seasonalIndex].coefficients,
                noise->arFactors[ar.seasonalIndex].coefficients + P, sphi.begin());
    }
    if (Q > 0 && !noise->maStartGiven) {
      const double v = maStartValues(singular, P, Q, sacov.data(), sphi.data(), stheta.data(), work.data());
      std::copy(stheta.begin(), stheta.begin() + Q, noise->maFactors[ma.seasonalIndex].coefficients);
      if (q > 0) variance = v;
    }
  }
  for (int32_t i = 0; i < inputCount; ++i)
    for (int32_t j = 0; j < inputs[i].denominatorFactorCount; ++j) {
      std::vector<double> w(2 * static_cast<size_t>(factorDegree(inputs[i].denominator[j])) + 2);
      arimaShrinkFactor(&inputs[i].denominator[j], w.data());
    }
  if (!noise->noIntercept)
    for (int32_t j = 0; j < noise->arFactorCount; ++j) {
      double sum = 0;
      for (int32_t k = 0; k < noise->arFactors[j].numCoefficients; ++k) sum += noise->arFactors[j].coefficients[k];
      noise->constValue *= 1 - sum;
    }
  if (q == 0)
    noise->errorVariance = arVariance;
  else if (!missing(variance))
    noise->errorVariance = variance;
  else if (missing(noise->errorVariance))
    noise->errorVariance = arVariance;  // MA starts given: start from the AR-filtered variance
  return 0;
}

}  // namespace

int32_t arimaStartValues(ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span, double singular,
                         HostPool* /*pool*/) {
  ArimaNoiseModel* noise = model->noise;
  int32_t D = 0;
  for (int32_t i = 0; i < model->inputCount; ++i)
    if (model->inputs[i].difference) D = std::max(D, model->inputs[i].difference->delay);
  Trimmed y = trimSpan(data->dependent, *span);
  differenceTrimmed(y, noise->difference);
  const int32_t n = static_cast<int32_t>(y.x.size());
  if (n <= D + 1) return kArimaTooFew;
  std::vector<double> acov(D + 2), work(n);
  int32_t maxLag = D + 1;
  double mean = 0;
  if (y.hasMissing) {
    int32_t c = 0;
    for (int32_t t = 0; t < n; ++t)
      if (y.mask[t] == 1) mean += y.x[t], ++c;
    mean = c > 0 ? mean / c : 0;
  } else {
    mean = numSum(y.x.data(), n) / n;
  }
  arimaAutocovariances(y.x.data(), y.hasMissing ? y.mask.data() : nullptr, n, &maxLag, work.data(), nullptr,
                       acov.data());
  if (missing(acov[0]) || acov[0] < 1e-12) return kArimaNoVariation;
  if (!noise->noIntercept && missing(noise->mu)) noise->mu = noise->constValue = mean;
  for (int32_t i = 0; i < model->inputCount; ++i) {
    TransferFunction& tf = model->inputs[i];
    Trimmed x = trimSpan(data->inputs[i], *span);
    differenceTrimmed(x, tf.difference);
    const int32_t b = std::max(y.start, x.start);
    const int32_t e = std::min(y.start + n, x.start + static_cast<int32_t>(x.x.size())) - 1;
    if (e < b) return kArimaDisjointInput;
    auto present = [](const Trimmed& s, int32_t t) { return s.mask[t - s.start] == 1; };
    auto at = [](const Trimmed& s, int32_t t) { return s.x[t - s.start]; };
    double my = 0, mx = 0;
    int32_t cy = 0, cx = 0;
    for (int32_t t = b; t <= e; ++t) {
      if (present(y, t)) my += at(y, t), ++cy;
      if (present(x, t)) mx += at(x, t), ++cx;
    }
    my = cy ? my / cy : 0;
    mx = cx ? mx / cx : 0;
    double vx = 0;
    for (int32_t t = b; t <= e; ++t)
      if (present(x, t)) vx += (at(x, t) - mx) * (at(x, t) - mx);
    const bool masks = y.hasMissing || x.hasMissing;
    vx = masks ? (cx ? vx / cx : 0) : vx / (e - b + 1);
    if (vx < 1e-12) return kArimaNoVariation;
    if (missing(tf.numeratorPolyConstant)) {
      const int32_t h = tf.difference ? tf.difference->delay : 0;
      double s = 0;
      int32_t c = 0;
      for (int32_t t = b; t <= e; ++t) {
        if (t - h < b || t - h > e) continue;
        if (!present(y, t) || !present(x, t - h)) continue;
        s += (at(y, t) - my) * (at(x, t - h) - mx);
        ++c;
      }
      const double cov = masks ? (c ? s / c : 0) : s / (e - b + 1);
      tf.numeratorPolyConstant = cov / vx;
    }
  }
  if (!noise->parmSet) {
    auto fill = [](int32_t count, LagFactor* f) {
      for (int32_t i = 0; i < count; ++i)
        for (int32_t k = 0; k < f[i].numCoefficients; ++k)
          if (missing(f[i].coefficients[k])) f[i].coefficients[k] = 0.1;
    };
    fill(noise->maFactorCount, noise->maFactors);
    fill(noise->arFactorCount, noise->arFactors);
    for (int32_t i = 0; i < model->inputCount; ++i) {
      fill(model->inputs[i].numeratorFactorCount, model->inputs[i].numerator);
      fill(model->inputs[i].denominatorFactorCount, model->inputs[i].denominator);
    }
    for (int32_t i = 0; i < noise->arFactorCount; ++i) {
      std::vector<double> w(2 * static_cast<size_t>(factorDegree(noise->arFactors[i])) + 2);
      arimaShrinkFactor(&noise->arFactors[i], w.data());
    }
    for (int32_t i = 0; i < noise->maFactorCount; ++i) {
      std::vector<double> w(2 * static_cast<size_t>(factorDegree(noise->maFactors[i])) + 2);
      arimaShrinkFactor(&noise->maFactors[i], w.data());
    }
  }
  if (armaStartValues(noise, model->inputCount, model->inputs, data, *span, singular) != 0) return kArimaStartFailed;
  return 0;
}

}  // namespace qtx
