// Starting values: the mean, input scales, default coefficients, extended Yule-Walker and MA
// moment estimates, and the radial shrink that makes a factor stationary (or invertible).
#include <algorithm>
#include <cmath>

#include "arima/internal.h"
#include "host/services.h"
#include "numeric/autoreg.h"

namespace qtx {

using namespace arima_detail;

// Finds r in 0..1 such that a[i] * r^degrees[i] gives a stable factor, for the sign convention 1 +
// sum a[i] B^degrees[i]. Degrees must lie in 1..L with the largest last, since they index arrays
// of length L, and work must hold 2 * L doubles. 1 means no shrink is needed; 0 means none was
// found.
double arimaStationaryShrink(const int32_t* degrees, const double* a, int32_t count, double* work) {
  if (count <= 0) return 1;
  const int32_t L = degrees[count - 1];
  if (L < 1) return 0;
  for (int32_t i = 0; i < count; ++i)
    if (!std::isfinite(a[i])) return 0;  // a non-finite factor counts as unstable
  // One coefficient has a closed form: the factor is stable exactly when |a| < 1. Otherwise r^L *
  // |a| lands just under 1: for a = 4 at lag 2, r is about 0.5 and the scaled coefficient about 4
  // * 0.25.
  if (count == 1) {
    const double m = std::fabs(a[0]);
    if (m < 1) return 1;
    return 0.9999999999 / std::pow(m, 1.0 / L);
  }
  double* A = work;
  double* B = work + L;
  std::fill(A, A + 2 * L, 0.0);
  double r = 1;
  // Each pass scales the coefficients by the current r and runs the Levinson recursion backwards
  // from order L to 1. The factor is stable when every reflection coefficient has magnitude below
  // 1; a failed order lowers r and leads to another pass.
  for (int32_t pass = 0; pass < 100000; ++pass) {
    std::fill(B, B + L, 0.0);
    // pow(1, d) is exactly 1: the first pass, mostly the only one, needs no powers.
    for (int32_t i = 0; i < count; ++i) B[degrees[i] - 1] = r == 1 ? a[i] : std::pow(r, degrees[i]) * a[i];
    double c = 1;
    bool finished = true;
    for (int32_t j = L - 1; j >= 0; --j) {
      // An order that failed leaves no valid lower-order polynomial to test, so the pass stops and
      // the next one starts from the reduced r.
      if (!(c > 0)) {
        finished = false;
        break;
      }
      // The last coefficient of the order j + 1 polynomial is its reflection coefficient.
      const double d = B[j];
      c = 1 - d * d;
      if (c <= 1e-9) {
        // Scaling by r multiplies this coefficient by r^(j+1), so the step brings its size to
        // about 0.9^(j+1). Example: a = {0, -4} at lags 1, 2 gives d = -4 and r = 0.9 * 0.5 =
        // 0.45; the next pass sees -0.81 and succeeds.
        r *= 0.9 * std::exp(-std::log(std::fabs(d)) / (j + 1) - 1e-6);
      } else {
        // Step down one order: remove the mirrored coefficients and divide by 1 - d * d. The
        // result goes to the other buffer because B[k] and B[j - 1 - k] are both still needed.
        for (int32_t k = 0; k < j; ++k) A[k] = (B[k] - B[j - 1 - k] * d) / c;
      }
      std::swap(A, B);
    }
    // The test of c covers a failure at j = 0, where the loop ends without reaching its own check.
    if (finished && c > 0) return r;
    if (!(r > 0)) return 0;
  }
  return 0;
}

// Multiplying the coefficient at lag d by r^d pushes the factor's roots outward by 1/r and keeps
// its form. work needs twice the largest degree in doubles.
void arimaShrinkFactor(LagFactor* f, double* work) {
  const int32_t m = f->numCoefficients;
  if (m <= 0) return;
  // A LagFactor stands for 1 - sum c B^d, while the shrink test expects plus signs. The signs are
  // turned for the call and turned back after it, which restores the values exactly.
  for (int32_t k = 0; k < m; ++k) f->coefficients[k] = -f->coefficients[k];
  const double r = arimaStationaryShrink(f->degrees, f->coefficients, m, work);
  for (int32_t k = 0; k < m; ++k) f->coefficients[k] = -f->coefficients[k];
  if (r < 1)
    for (int32_t k = 0; k < m; ++k) f->coefficients[k] *= std::pow(r, f->degrees[k]);
}

// Centres a copy of the series in work (n doubles), so the series itself is unchanged. acov, and
// pairs if given, need *maxLag + 1 entries. A *maxLag of n or more is cut to n - 1, and entries
// beyond the cut are not written.
int32_t arimaAutocovariances(double* series, const uint8_t* mask, int32_t n, int32_t* maxLag, double* work,
                             int32_t* pairs, double* acov) {
  int32_t result = 0;
  if (*maxLag >= n) {
    result = arimaDetailOf(ArimaStatus::kTooFew);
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
    // With a mask, each lag is divided by its own number of complete pairs, so a far lag can
    // exceed lag 0. Values 1, 2, 3, all present, give 2/3 at lag 0 but -1 at lag 2.
    // armaStartValues damps such sequences before using them.
    for (int32_t j = 0; j <= m; ++j) {
      double s = 0;
      int32_t c = 0;
      for (int32_t t = 0; t + j < n; ++t)
        if (mask[t] == 1 && mask[t + j] == 1) s += work[t] * work[t + j], ++c;
      if (pairs) pairs[j] = c;
      if (c > 0) {
        acov[j] = s / c;
      } else {
        // A lag without a complete pair is missing, not zero; result 1 tells of it unless the cut
        // of maxLag has already set a status.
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
    // Dividing by n at every lag, not by n - j, keeps the sequence positive semidefinite. Values
    // 1, 2, 3 give 2/3, 0, -1/3.
    acov[j] = s / n;
    if (pairs) pairs[j] = n - j;
  }
  return result;
}

// Room for the packed matrix and the arrays laid out behind it. For p = 2 this is 6 + 12 + 12 = 30
// doubles, of which the layout in arimaYuleWalker takes 18.
int64_t arimaYuleWalkerWork(int32_t p) { return int64_t{p + 1} * (p + 2) / 2 + 6 * int64_t{p} + 12; }

// Solves for p AR coefficients from the equations at lags q+1..q+p, which an MA part of order q
// does not disturb. acov must reach lag p + q. With p = 1 the solution is acov[q+1] / acov[q]; the
// result is then shrunk to stationarity.
void arimaYuleWalker(double singular, int32_t p, int32_t q, const double* acov, double* work, double* coefs) {
  if (p <= 0) return;
  const int32_t n = p + 1;
  double* mat = work;  // (p+1)(p+2)/2
  double* sweepWork = mat + n * (n + 1) / 2;  // p + 1
  double* shrinkWork = sweepWork + n;         // 2p + 2
  int32_t* lags = reinterpret_cast<int32_t*>(shrinkWork + 2 * p + 2);  // p ints in p doubles
  char* flags = reinterpret_cast<char*>(shrinkWork + 3 * p + 2);      // p + 1 chars
  for (int32_t k = 1; k <= p; ++k)
    for (int32_t j = 1; j <= k; ++j) mat[numPackedIndex(k - 1, j - 1)] = acov[std::abs(q + k - j)];
  // The right-hand side is bordered on as the last row, so sweeping the first p pivots leaves the
  // solution there. The corner element is not read back.
  for (int32_t j = 1; j <= p; ++j) mat[numPackedIndex(p, j - 1)] = acov[q + j];
  mat[numPackedIndex(p, p)] = 0;
  for (int32_t i = 0; i < n; ++i) flags[i] = '0';
  for (int32_t k = 0; k < p; ++k) {
    const double diag = mat[numPackedIndex(k, k)];
    // For q > 0 the diagonal starts as acov[q], which can be negative, so the tolerance takes the
    // sign of the current pivot.
    hostSweep(mat, k, n, flags, sweepWork, diag < 0 ? -singular : singular);
    // A pivot whose flag is not '1' after its sweep gets the neutral coefficient 0.1, the same
    // default that arimaStartValues fills in.
    if (flags[k] != '1') mat[numPackedIndex(p, k)] = 0.1;
  }
  for (int32_t j = 0; j < p; ++j) coefs[j] = mat[numPackedIndex(p, j)];
  for (int32_t j = 0; j < p; ++j) lags[j] = j + 1;
  LagFactor f{p, lags, coefs};
  arimaShrinkFactor(&f, shrinkWork);
}

namespace {

// Work doubles of maStartValues for MA order q.
int64_t maStartWork(int32_t q) { return arimaYuleWalkerWork(q) + 5 * int64_t{q} + 8; }

// MA coefficients (q) from the autocovariances of the AR-filtered series; returns the variance.
double maStartValues(double singular, int32_t p, int32_t q, double* acov, const double* phi, double* theta,
                     double* work) {
  double* c = work;               // q + 1
  double* a = c + q + 1;          // q
  double* shrink = a + q;         // 2q + 2
  int32_t* lags = reinterpret_cast<int32_t*>(shrink + 2 * q + 2);  // q ints
  double* yw = shrink + 3 * q + 3;
  for (int32_t i = 0; i <= q; ++i) {
    if (p == 0) {
      c[i] = acov[i];
      continue;
    }
    double s = 0;
    // Autocovariance of the series after the filter 1 - sum phi B^k, with -1 standing for the lag
    // 0 term; the signs cancel in the products. For phi = 0.5 and acov 4, 2, 1 this gives c[0] = 4
    // - 1 - 1 + 1 = 3 and c[1] = 2 - 2 - 0.5 + 0.5 = 0.
    for (int32_t j = 0; j <= p; ++j)
      for (int32_t k = 0; k <= p; ++k) {
        const double pj = j == 0 ? -1.0 : phi[j - 1], pk = k == 0 ? -1.0 : phi[k - 1];
        s += pj * pk * acov[std::abs(i + j - k)];
      }
    c[i] = s;
  }
  for (int32_t i = 0; i <= q; ++i) acov[i] = c[i];
  // An autoregression of order q approximates the inverse of the MA polynomial. The recursion
  // below inverts it back, matching powers in (1 - theta)(1 - a) = 1: a = {0.5, 0.2} gives
  // theta[0] = -0.5 and theta[1] = -0.2 - 0.25 = -0.45.
  arimaYuleWalker(singular, q, 0, c, yw, a);
  for (int32_t j = 1; j <= q; ++j) {
    double v = -a[j - 1];
    for (int32_t m = 1; m <= j - 1; ++m) v += theta[m - 1] * a[j - m - 1];
    theta[j - 1] = v;
  }
  for (int32_t j = 0; j < q; ++j) lags[j] = j + 1;
  LagFactor f{q, lags, theta};
  arimaShrinkFactor(&f, shrink);
  double ss = 1;
  for (int32_t j = 0; j < q; ++j) ss += theta[j] * theta[j];
  // An MA process has variance sigma^2 * (1 + sum theta^2). Solving for sigma^2 after the shrink
  // keeps it consistent with the coefficients returned.
  return c[0] / ss;
}

// Simple (lags 1..m) and seasonal (lags M, 2M, ...) factors of a list.
struct Structure {
  bool supported = true;
  // Orders stay 0 and indices -1 for a part that is absent; the indices point into the factor list
  // that was examined.
  int32_t simple = 0, seasonal = 0, season = 0;
  int32_t simpleIndex = -1, seasonalIndex = -1;
};

bool lagsAre(const LagFactor& f, int32_t step) {
  for (int32_t k = 0; k < f.numCoefficients; ++k)
    if (f.degrees[k] != step * (k + 1)) return false;
  return f.numCoefficients > 0;
}

// Recognises at most one factor with lags 1..m and one with equally spaced lags from M. Lags 12,
// 24 give seasonal order 2 and season 12, while lags 1, 3 have a gap and are unsupported. An empty
// list is supported, with orders 0.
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
  double* x = nullptr;
  uint8_t* mask = nullptr;
  int32_t n = 0;
  int32_t start = 0;  // time index of x[0]
  bool hasMissing = false;
};

// The floor under which a variance counts as none.
double varianceFloor(const Trimmed& t) {
  double s = 0;
  int32_t c = 0;
  for (int32_t i = 0; i < t.n; ++i)
    if (!t.hasMissing || t.mask[i] == 1) s += t.x[i] * t.x[i], ++c;
  const double meanSquare = c > 0 ? s / c : 0;
  return numUnitFloor(1e-12, meanSquare);
}

// Works on the half-open range first..end and copies it, so later differencing cannot touch the
// caller's data. A range with only missing values gives n = 0.
bool trimSpan(HostPool* pool, const double* series, const ArimaSpan& span, Trimmed* t) {
  int32_t b = span.first, e = span.end;
  while (b < e && missing(series[b])) ++b;
  while (e > b && missing(series[e - 1])) --e;
  t->start = b;
  t->n = e - b;
  t->x = poolArray<double>(pool, t->n);
  t->mask = poolArray<uint8_t>(pool, t->n);
  if (!t->x || !t->mask) return false;
  for (int32_t i = 0; i < t->n; ++i) {
    t->x[i] = series[b + i];
    t->mask[i] = missing(t->x[i]) ? 0 : 1;
    if (!t->mask[i]) t->hasMissing = true;
  }
  return true;
}

// Differences a trimmed series in place (with its mask); the start index advances.
void differenceTrimmed(Trimmed& t, const DelayDifference* d) {
  if (!d || d->numFactors <= 0 || !d->lags || t.n <= 0) return;
  double* x0 = t.x;
  arimaDifference(&t.x, &t.n, d->numFactors, d->lags, &t.mask);
  // The distance the pointer moved is the number of leading values dropped; start must follow it
  // so that series with different differencing still line up in time.
  t.start += static_cast<int32_t>(t.x - x0);
  // Recomputed because differencing changes both the mask and the range it covers.
  t.hasMissing = std::find(t.mask, t.mask + t.n, 0) != t.mask + t.n;
}

void shrinkAll(int32_t count, LagFactor* f, double* work) {
  for (int32_t i = 0; i < count; ++i) arimaShrinkFactor(&f[i], work);
}

int32_t maxFactorDegree(int32_t count, const LagFactor* f) {
  int32_t d = 0;
  for (int32_t i = 0; i < count; ++i) d = std::max(d, factorDegree(f[i]));
  return d;
}

// Replaces the coefficients by moment estimates, except where the start-given flags are set, then
// turns constValue from a mean into a constant and sets errorVariance. constValue must hold the
// mean on entry.
ArimaStatus armaStartValues(ArimaNoiseModel* noise, int32_t inputCount, TransferFunction* inputs,
                        const ArimaxData* data, const ArimaSpan& span, double singular, HostPool* pool) {
  Trimmed y;
  if (!trimSpan(pool, data->dependent, span, &y)) return ArimaStatus::kNoMemory;
  differenceTrimmed(y, noise->difference);
  const Structure ma = structureOf(noise->maFactorCount, noise->maFactors);
  const Structure ar = structureOf(noise->arFactorCount, noise->arFactors);
  // Structures without moment estimates are no error: the coefficients set earlier stand, and the
  // function leaves before changing the denominators, constValue or errorVariance.
  if (!ma.supported || !ar.supported) return ArimaStatus::kDone;
  if (ma.season > 1 && ar.season > 1 && ma.season != ar.season) return ArimaStatus::kDone;
  const int32_t q = ma.simple, Q = ma.seasonal, p = ar.simple, P = ar.seasonal;
  const int32_t s = std::max(ma.season, ar.season);
  // The highest lag the equations need. For p = q = P = Q = 1 and season 12 it is max(2, 24) = 24,
  // so the span must be longer than 25.
  const int64_t W = std::max<int64_t>(q + p, int64_t{Q + P} * s);
  const int64_t J = int64_t{span.end} - span.first;
  if (W + 1 >= J) return ArimaStatus::kTooFew;
  const int32_t n = y.n;
  const int32_t orders = std::max(std::max(p, q), std::max(P, Q));
  double* acov = poolArray<double>(pool, W + 2);
  double* work = poolArray<double>(pool, std::max<int64_t>(n, 1) + maStartWork(orders) + arimaYuleWalkerWork(orders));
  double* rho = poolArray<double>(pool, W + 2);
  double* co = poolArray<double>(pool, 3 * (W + 2));
  double* phi = poolArray<double>(pool, std::max(p, 1));
  double* theta = poolArray<double>(pool, std::max(q, 1));
  double* sphi = poolArray<double>(pool, std::max(P, 1));
  double* stheta = poolArray<double>(pool, std::max(Q, 1));
  double* sacov = poolArray<double>(pool, W + 2);
  int32_t denominatorDegree = 0;
  for (int32_t i = 0; i < inputCount; ++i)
    denominatorDegree =
        std::max(denominatorDegree, maxFactorDegree(inputs[i].denominatorFactorCount, inputs[i].denominator));
  double* shrinkWork = poolArray<double>(pool, 2 * int64_t{denominatorDegree} + 2);
  if (!acov || !work || !rho || !co || !phi || !theta || !sphi || !stheta || !sacov || !shrinkWork)
    return ArimaStatus::kNoMemory;
  int32_t maxLag = static_cast<int32_t>(W + 1);
  if (n > 0) arimaAutocovariances(y.x, y.hasMissing ? y.mask : nullptr, n, &maxLag, work, nullptr, acov);
  for (int64_t k = 0; k <= W + 1; ++k)
    if (missing(acov[k])) acov[k] = 0;
  // Autocovariances averaged over differing pairs may belong to no stationary process. They are
  // turned into correlations, damped by r^k if needed, checked a second time and scaled back by
  // the lag 0 value.
  if (y.hasMissing && (p > 0 || q > 0 || P > 0 || Q > 0)) {
    const double g0 = acov[0];
    rho[0] = 1;
    for (int64_t k = 1; k <= W + 1; ++k) rho[k] = g0 != 0 ? acov[k] / g0 : 0;
    double r = numArForceStationary(rho, static_cast<int32_t>(W + 1), co);
    if (r < 1) {
      for (int64_t k = 1; k <= W + 1; ++k) rho[k] *= std::pow(r, static_cast<double>(k));
      r = numArForceStationary(rho, static_cast<int32_t>(W + 1), co);
      if (r < 1) return ArimaStatus::kNotStationary;
    }
    for (int64_t k = 1; k <= W + 1; ++k) acov[k] = rho[k] * g0;
  }
  double variance = kMissing;
  if (p > 0) {
    LagFactor& f = noise->arFactors[ar.simpleIndex];
    if (!noise->arStartGiven) {
      arimaYuleWalker(singular, p, q, acov, work, phi);
      std::copy(phi, phi + p, f.coefficients);
    } else {
      // Given AR values are copied to phi too, because the variance and the MA estimate below
      // filter with them.
      std::copy(f.coefficients, f.coefficients + p, phi);
    }
  }
  // Must precede maStartValues, which overwrites acov[0]. For acov 4, 2 and phi = 0.5 the
  // AR-filtered variance is 4 - 1 = 3.
  double arVariance = acov[0];
  for (int32_t k = 1; k <= p; ++k) arVariance -= phi[k - 1] * acov[k];
  if (q > 0 && !noise->maStartGiven) {
    variance = maStartValues(singular, p, q, acov, phi, theta, work);
    std::copy(theta, theta + q, noise->maFactors[ma.simpleIndex].coefficients);
  }
  if (P > 0 || Q > 0) {
    const int32_t m = static_cast<int32_t>((W + 1) / s);
    // Every s-th lag becomes one seasonal lag, so the same routines serve the seasonal factors:
    // season 12 with W = 24 takes lags 0, 12, 24. acov is read after the simple MA step, so its
    // lags 0..q may already be the filtered ones.
    for (int32_t j = 0; j <= m; ++j) sacov[j] = acov[static_cast<int64_t>(j) * s];
    if (P > 0) {
      LagFactor& f = noise->arFactors[ar.seasonalIndex];
      if (!noise->arStartGiven) {
        arimaYuleWalker(singular, P, Q, sacov, work, sphi);
        std::copy(sphi, sphi + P, f.coefficients);
      } else {
        std::copy(f.coefficients, f.coefficients + P, sphi);
      }
    }
    if (Q > 0 && !noise->maStartGiven) {
      const double v = maStartValues(singular, P, Q, sacov, sphi, stheta, work);
      std::copy(stheta, stheta + Q, noise->maFactors[ma.seasonalIndex].coefficients);
      if (q > 0) variance = v;
    }
  }
  for (int32_t i = 0; i < inputCount; ++i) shrinkAll(inputs[i].denominatorFactorCount, inputs[i].denominator, shrinkWork);
  if (!noise->noIntercept)
    for (int32_t j = 0; j < noise->arFactorCount; ++j) {
      double sum = 0;
      for (int32_t k = 0; k < noise->arFactors[j].numCoefficients; ++k) sum += noise->arFactors[j].coefficients[k];
      // The constant is the mean times each AR factor at B = 1, hence the final AR coefficients
      // are needed first. A mean of 10 with factors 0.5 and 0.2 gives 10 * 0.5 * 0.8 = 4.
      noise->constValue *= 1 - sum;
    }
  if (q == 0)
    noise->errorVariance = arVariance;
  else if (!missing(variance))
    noise->errorVariance = variance;
  else if (missing(noise->errorVariance))
    noise->errorVariance = arVariance;  // MA starts given: start from the AR-filtered variance
  return ArimaStatus::kDone;
}

}  // namespace

// Sets the mean and input scales, fills default coefficients, and lets armaStartValues refine them
// last. That order matters: the refinement overwrites the defaults and rescales the constValue set
// here.
ArimaStatus arimaStartValues(ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span, double singular,
                         HostPool* pool) {
  ArimaNoiseModel* noise = model->noise;
  int32_t D = 0;
  for (int32_t i = 0; i < model->inputCount; ++i)
    if (model->inputs[i].difference) D = std::max(D, model->inputs[i].difference->delay);
  Trimmed y;
  if (!trimSpan(pool, data->dependent, *span, &y)) return ArimaStatus::kNoMemory;
  // Taken before differencing, so that mere rounding residue left by differencing a large series
  // falls under the floor and counts as no variation.
  const double yFloor = varianceFloor(y);
  differenceTrimmed(y, noise->difference);
  const int32_t n = y.n;
  // Leaves at least D + 2 values, so maxLag = D + 1 is not cut.
  if (n <= D + 1) return ArimaStatus::kTooFew;
  double* acov = poolArray<double>(pool, int64_t{D} + 2);
  double* work = poolArray<double>(pool, n);
  int32_t degree = std::max(maxFactorDegree(noise->arFactorCount, noise->arFactors),
                            maxFactorDegree(noise->maFactorCount, noise->maFactors));
  double* shrinkWork = poolArray<double>(pool, 2 * int64_t{degree} + 2);
  if (!acov || !work || !shrinkWork) return ArimaStatus::kNoMemory;
  int32_t maxLag = D + 1;
  double mean = 0;
  if (y.hasMissing) {
    int32_t c = 0;
    for (int32_t t = 0; t < n; ++t)
      if (y.mask[t] == 1) mean += y.x[t], ++c;
    mean = c > 0 ? mean / c : 0;
  } else {
    mean = numSum(y.x, n) / n;
  }
  arimaAutocovariances(y.x, y.hasMissing ? y.mask : nullptr, n, &maxLag, work, nullptr, acov);
  // The last test also catches a NaN or a zero floor.
  if (missing(acov[0]) || acov[0] < yFloor || !(acov[0] > 0)) return ArimaStatus::kNoVariation;
  if (!noise->noIntercept && missing(noise->mu)) noise->mu = noise->constValue = mean;
  for (int32_t i = 0; i < model->inputCount; ++i) {
    TransferFunction& tf = model->inputs[i];
    Trimmed x;
    if (!trimSpan(pool, data->inputs[i], *span, &x)) return ArimaStatus::kNoMemory;
    const double xFloor = varianceFloor(x);
    differenceTrimmed(x, tf.difference);
    // Only the time range covered by both series is used, with e inclusive: y over 5..99 and x
    // over 0..79 give 5..79. Means and variance are taken over this range alone.
    const int32_t b = std::max(y.start, x.start);
    const int32_t e = std::min(y.start + n, x.start + x.n) - 1;
    if (e < b) return ArimaStatus::kDisjointInput;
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
    // With gaps the divisor is the number of present values, otherwise the length of the range;
    // the covariance below follows the same rule.
    vx = masks ? (cx ? vx / cx : 0) : vx / (e - b + 1);
    if (vx < xFloor || !(vx > 0)) return ArimaStatus::kNoVariation;
    // A missing scale becomes the slope of y on x lagged by h, covariance over variance: 6 / 3
    // gives 2. Given scales are kept, though their inputs must still overlap and vary.
    if (missing(tf.numeratorPolyConstant)) {
      const int32_t h = tf.difference ? tf.difference->delay : 0;
      double s = 0;
      int32_t c = 0;
      for (int32_t t = b; t <= e; ++t) {
        // Pairs whose lagged time leaves the common range are skipped, since at and present do no
        // range check.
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
    // Even the defaults can be unstable: twelve AR coefficients of 0.1 sum to 1.2, beyond the
    // limit of 1. Denominators are shrunk later, in armaStartValues.
    shrinkAll(noise->arFactorCount, noise->arFactors, shrinkWork);
    shrinkAll(noise->maFactorCount, noise->maFactors, shrinkWork);
  }
  // Callers see one status for each way the refinement can fail, including too few values or no
  // memory.
  if (armaStartValues(noise, model->inputCount, model->inputs, data, *span, singular, pool) != ArimaStatus::kDone)
    return ArimaStatus::kStartFailed;
  return ArimaStatus::kDone;
}

}  // namespace qtx
