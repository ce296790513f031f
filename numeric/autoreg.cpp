/*
 * Fits autoregressions to a series and does arithmetic on sparse lag polynomials. Order selection
 * turns autocovariances into autocorrelations, solves each order from 2 up through the
 * stationarity search, computes residuals and keeps the fit with the smallest criterion. The
 * filters, the product and the sparse expansion subtract stored coefficients from a leading 1,
 * while the dense ratio expansion adds them. Nothing is kept between calls: results and scratch
 * live in the caller's arrays.
 */
#include "numeric/autoreg.h"

#include <cmath>
#include <cstring>

#include "numeric/basics.h"

namespace qtx {
namespace {

constexpr double kDblMax = 1.7976931348623157e308;
constexpr double kOverflowBar = kNumSqrtDblMax;

bool present(double v) { return !numIsNonFinite(v); }

// Durbin-Levinson on rho[1..p]; a[1..p] out, prev holds p+1 scratch values. false as soon as
// a partial autocorrelation reaches 1 in magnitude.
bool durbinLevinson(const double* rho, int32_t p, double* a, double* prev) {
  // h is the prediction error variance relative to lag 0. Each step multiplies it by 1 - l * l, so
  // it stays positive while |l| < 1. With rho[1] = 0.5, l is -0.5 and h becomes 0.75.
  double h = 1;
  for (int32_t m = 1; m <= p; ++m) {
    double g = rho[m];
    for (int32_t j = 1; j < m; ++j) g += a[j] * rho[m - j];
    const double l = -g / h;
    if (std::fabs(l) >= 1) return false;
    // The update pairs a[j] with a[m - j], so the old values must be saved before the first is
    // overwritten.
    for (int32_t j = 1; j < m; ++j) prev[j] = a[j];
    for (int32_t j = 1; j < m; ++j) a[j] = prev[j] + l * prev[m - j];
    a[m] = l;
    h = h + g * l;
  }
  return true;
}

}  // namespace

double numArForceStationary(const double* r, int32_t p, double* coefs) {
  if (p <= 0) return 1;
  // Work: scaled autocorrelations rho[1..p] and the previous coefficients, 1-based.
  double* a = coefs - 1;          // a[1..p] = coefs[0..p-1]
  double* rho = coefs + p - 1;    // rho[1..p] = coefs[p..2p-1]
  double* prev = coefs + 2 * p - 1;  // prev[1..p-1] = coefs[2p..3p-2]
  // lo is the last factor that succeeded (0 at first), hi the last that failed (1 at first). If 1
  // fails and later trials pass, f runs 0.5, 0.75, 0.875, 0.9375, 0.96875 and stops there, within
  // 0.05 of hi.
  double f = 1, lo = 0, hi = 1;
  for (;;) {
    double power = 1;
    for (int32_t k = 1; k <= p; ++k) {
      power *= f;
      rho[k] = r[k] * power;
    }
    if (!durbinLevinson(rho, p, a, prev)) {
      hi = f;
      f = (f + lo) / 2;
    } else if (std::fabs(f - hi) > 0.05) {
      lo = f;
      f = (f + hi) / 2;
    } else {
      // f has just succeeded, so the coefficients in a belong to it and not to a failed trial.
      return f;
    }
  }
}

int32_t numArOrderSelect(const double* x, int32_t n, int32_t lowest, int32_t highest, int32_t k, int32_t force,
                         double* acov, double* work, int32_t* order, double* coefs, double* resid, double* criteria) {
  *order = -1;
  for (int32_t t = 0; t < n; ++t) resid[t] = kMissing;
  if (lowest < 0) lowest = 0;
  const double variance = acov[0];
  if (numIsNonFinite(variance) || !(variance > kNumSqrtDblMin)) return -1;
  acov[0] = 1;
  for (int32_t j = 1; j <= highest; ++j) {
    if (numIsNonFinite(acov[j])) {
      // A missing lag shortens the range: with lag 4 missing and lowest 2, orders end at 3 and
      // later criteria stay unwritten. If lowest itself needs that lag, nothing is chosen.
      if (j <= lowest) return -1;
      highest = j - 1;
      break;
    }
    acov[j] /= variance;
  }

  const int32_t top = highest > 0 ? highest : 0;
  double* rr = work;                  // top + 1
  double* cw = rr + top + 1;          // 3 * top
  double* phi = cw + 3 * top;         // top
  double* e = phi + top;              // n

  double best = kDblMax;
  int32_t result = -1;
  if (lowest == 0 && highest >= 0) {
    int32_t m = 0;
    double s = 0;
    for (int32_t t = 0; t < n; ++t) {
      resid[t] = x[t];
      if (present(x[t])) {
        ++m;
        s += x[t] * x[t];
      }
    }
    if (m > 0) {
      const double c = (!numIsNonFinite(s) && s > 0) ? 2.0 * k / m + std::log(s / m) : kMissing;
      criteria[0] = c;
      best = c;
      *order = 0;
      result = 0;
    } else {
      criteria[0] = kMissing;
    }
  }

  for (int32_t p = lowest > 1 ? lowest : 1; p <= highest; ++p) {
    double crit = kMissing;
    bool usable = true, forced = false;
    if (p == 1) {
      // At order 1 the Yule-Walker solution is the lag-1 autocorrelation itself.
      phi[0] = acov[1];
    } else {
      // A fresh copy for each order, because forcing scales rr while acov must stay intact for the
      // next order.
      for (int32_t j = 0; j <= p; ++j) rr[j] = acov[j];
      int32_t attempts = 0;
      for (;;) {
        ++attempts;
        const double f = numArForceStationary(rr, p, cw);
        if (f < 1 && force) {
          if (attempts >= p) {
            usable = false;
            break;
          }
          double power = 1;
          // With f = 0.75, rr[1] and rr[2] shrink by 0.75 and 0.5625. These are the values the
          // search just accepted, so the next attempt returns 1 and ends the loop.
          for (int32_t j = 1; j <= p; ++j) {
            power *= f;
            rr[j] *= power;
          }
          continue;
        }
        break;
      }
      // Without force the shrunken coefficients are used too, but the fit is not reported as
      // forced.
      forced = attempts > 1;
      for (int32_t j = 0; j < p; ++j) phi[j] = -cw[j];
    }
    if (usable) {
      int32_t m = 0;
      double s = 0;
      for (int32_t t = 0; t < p && t < n; ++t) e[t] = kMissing;
      for (int32_t t = p; t < n; ++t) {
        bool ok = present(x[t]);
        double v = x[t];
        for (int32_t j = 1; ok && j <= p; ++j) {
          if (!present(x[t - j])) ok = false;
          else v -= phi[j - 1] * x[t - j];
        }
        if (ok) {
          e[t] = v;
          ++m;
          s += v * v;
        } else {
          e[t] = kMissing;
        }
      }
      // Adding p back keeps the divisor equal across orders when no value is missing: 100 values
      // at order 3 give m = 97 and big = 100.
      const int32_t big = m + p;
      if (m > 0 && big > 0 && !numIsNonFinite(s) && s > 0) crit = 2.0 * (k + p) / big + std::log(s / big);
    }
    criteria[p - lowest] = crit;
    if (!numIsNonFinite(crit) && !numIsNonFinite(best) && crit <= best) {
      best = crit;
      // The next order overwrites e and phi, so the best fit so far is copied out now.
      std::memcpy(resid, e, sizeof(double) * static_cast<size_t>(n > 0 ? n : 0));
      std::memcpy(coefs, phi, sizeof(double) * static_cast<size_t>(p));
      *order = p;
      result = forced ? 1 : 0;
    }
  }
  return result;
}

LagFilterStatus numApplyLagFilters(double mu, const double* y, int32_t n, int32_t arCount, const LagPolynomial* ar,
                                   int32_t maCount, const LagPolynomial* ma, int32_t scaleMode, double scale,
                                   double* out) {
  const double* in = y;
  for (int32_t i = 0; i < arCount; ++i) {
    const LagPolynomial& poly = ar[i];
    const bool scaled = i == 0 && scaleMode == 1;
    // Runs downwards because in and out are one array from the second polynomial on, and in[j -
    // lag] must still be unfiltered.
    for (int32_t j = n - 1; j >= 0; --j) {
      double v = scaled ? in[j] * scale : in[j];
      for (int32_t t = 0; t < poly.count; ++t) {
        const int32_t lag = poly.lags[t];
        if (lag <= j) {
          v -= poly.coefs[t] * in[j - lag];
        } else {
          // Lags ascend, so the remaining terms also reach before the start and vanish with a zero
          // mean.
          if (mu == 0) break;
          v -= poly.coefs[t] * mu;
        }
      }
      out[j] = v;
    }
    double value = scaled ? scale : 1;
    for (int32_t t = 0; t < poly.count; ++t) value -= poly.coefs[t];
    // The next filter needs the mean of this one's output: mean 10 with a single coefficient 0.5
    // becomes 5.
    mu *= value;
    in = out;
  }
  for (int32_t i = 0; i < maCount; ++i) {
    const LagPolynomial& poly = ma[i];
    double g = 1;
    for (int32_t t = 0; t < poly.count; ++t) g -= poly.coefs[t];
    // Inverse of the AR step, done before the loop because the values before the start are those
    // of the output: mean 5 with coefficient 0.5 becomes 10.
    if (g != 0) mu = mu / g;
    else if (mu != 0) return LagFilterStatus::kOverflow;
    for (int32_t k = 0; k < n; ++k) {
      double v = in[k];
      for (int32_t t = 0; t < poly.count; ++t) {
        const int32_t lag = poly.lags[t];
        if (lag <= k) {
          v += poly.coefs[t] * out[k - lag];
        } else {
          if (mu == 0) break;
          v += mu * poly.coefs[t];
        }
      }
      // Quiet comparisons: a missing value passes through as it is.
      if (std::isgreater(std::fabs(v), kOverflowBar)) return LagFilterStatus::kOverflow;
      out[k] = v;
    }
    in = out;
  }
  if (arCount <= 0 && maCount <= 0 && out != y) std::memcpy(out, y, sizeof(double) * static_cast<size_t>(n > 0 ? n : 0));
  return LagFilterStatus::kDone;
}

int32_t numSortLagTerms(int32_t n, int32_t* lags, double* coefs) {
  int32_t power = 1;
  while (power <= n) power *= 2;
  // Gaps have the form 2^i - 1 and end at 1, which completes the sort: 10 terms use 7, 3, 1.
  for (int32_t gap = power / 2 - 1; gap >= 1; gap = (gap - 1) / 2) {
    if (gap >= n) continue;
    for (int32_t i = gap; i < n; ++i) {
      const int32_t lag = lags[i];
      const double c = coefs ? coefs[i] : 0;
      int32_t j = i;
      while (j >= gap && lags[j - gap] > lag) {
        lags[j] = lags[j - gap];
        if (coefs) coefs[j] = coefs[j - gap];
        j -= gap;
      }
      lags[j] = lag;
      if (coefs) coefs[j] = c;
    }
  }
  return 1;
}

int32_t numLagPolyProduct(int32_t count, const LagPolynomial* factors, LagPolynomial* result) {
  int32_t* lags = result->lags;
  double* coefs = result->coefs;
  int32_t n = 0;
  for (int32_t f = 0; f < count; ++f) {
    const LagPolynomial& factor = factors[f];
    const int32_t before = n;
    for (int32_t t = 0; t < factor.count; ++t) {
      lags[n] = factor.lags[t];
      coefs[n] = factor.coefs[t];
      ++n;
    }
    // Cross terms change sign under the stored convention: (1 - 0.5B)(1 - 0.4B^12) stores 0.5, 0.4
    // and -0.2 at lags 1, 12 and 13. Only the terms held before this factor are multiplied, and
    // new ones go behind them.
    for (int32_t a = 0; a < before; ++a) {
      for (int32_t t = 0; t < factor.count; ++t) {
        lags[n] = lags[a] + factor.lags[t];
        coefs[n] = -coefs[a] * factor.coefs[t];
        ++n;
      }
    }
    numSortLagTerms(n, lags, coefs);
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
      // Sorting has put equal lags side by side, so comparing with the last kept term is enough.
      if (kept > 0 && lags[kept - 1] == lags[i]) {
        coefs[kept - 1] += coefs[i];
      } else {
        lags[kept] = lags[i];
        coefs[kept] = coefs[i];
        ++kept;
      }
    }
    n = kept;
  }
  result->count = n;
  return n;
}

void numPolyRatioExpand(int32_t p, int32_t q, int32_t n, const double* phi, const double* theta, double* psi) {
  if (n < 0) return;
  psi[0] = 1;
  for (int32_t j = 1; j <= n; ++j) {
    // The phi[j] * psi[0] term is taken here, as psi[0] is 1, and the loop below adds the rest.
    // With phi[1] = -0.5 and theta[1] = 0.3, psi runs 1, 0.8, 0.4.
    double v = (j <= q ? theta[j] : 0) - (j <= p ? phi[j] : 0);
    const int32_t top = j - 1 < p ? j - 1 : p;
    for (int32_t m = 1; m <= top; ++m) v -= phi[m] * psi[j - m];
    psi[j] = v;
  }
}

int32_t numLagPolyExpand(const LagPolynomial* numerator, const LagPolynomial* denominator, double* out, int32_t m) {
  const int32_t numCount = numerator ? numerator->count : 0;
  if (denominator && denominator->count > 0) {
    if (m <= 0) return m;
    out[0] = 1;
    int32_t next = 0;  // next numerator term, lags ascending
    for (int32_t i = 1; i < m; ++i) {
      double v = 0;
      while (next < numCount && numerator->lags[next] < i) ++next;
      for (int32_t t = next; t < numCount && numerator->lags[t] == i; ++t) v -= numerator->coefs[t];
      // Ascending lags let the loop stop at the first one beyond i. A lone denominator coefficient
      // 0.5 at lag 1 gives 1, 0.5, 0.25.
      for (int32_t t = 0; t < denominator->count && denominator->lags[t] <= i; ++t)
        v += denominator->coefs[t] * out[i - denominator->lags[t]];
      out[i] = v;
    }
    return m;
  }
  for (int32_t i = 0; i < m; ++i) out[i] = 0;
  if (m > 0) out[0] = 1;
  for (int32_t t = 0; t < numCount; ++t) {
    const int32_t lag = numerator->lags[t];
    // Terms at lag m or beyond do not fit in out, yet they still count in the return value.
    if (lag > 0 && lag < m) out[lag] = -numerator->coefs[t];
  }
  return numCount;
}

}  // namespace qtx
