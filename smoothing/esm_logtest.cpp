// The automatic log-transformation test: one trend-and-season model with first-order
// autoregressive errors, fitted by discount-weighted least squares to the series and to its
// logarithm; the weighted mean absolute percent errors of the two fits, both on the scale of
// the series, decide.
#include <cmath>
#include <cstring>

#include "host/module.h"
#include "host/services.h"
#include "smoothing/esm_internal.h"
#include "smoothing/esm_logtest.h"

namespace qtx {
namespace {

using esm::kBig;
using esm::kHuge;
using esm::kSumLimit;
using esm::missing;

// Natural logarithm of the largest double: exp of anything above it is infinite, so a log-scale
// prediction that reaches it counts as an overflow instead of being transformed back.
constexpr double kExpLimit = 709.782712893384;

// Lag 0 and lag 1 autocovariances about the mean of the present values; the count comes back
// (below 2 nothing is computed). A lag's sum over complete pairs is divided by the number of
// pairs when a value is missing, else by n. gamma1 is missing without a complete pair.
int32_t autocovariances(const double* x, int32_t n, double* gamma0, double* gamma1) {
  int32_t count = 0;
  double mean = 0;
  for (int32_t i = 0; i < n; ++i)
    if (!missing(x[i])) ++count;
  if (count < 2) return count;
  // Each value is divided before it is added, which keeps the running mean within the size of the
  // data where a plain sum could overflow.
  for (int32_t i = 0; i < n; ++i)
    if (!missing(x[i])) mean += x[i] / count;
  const bool gaps = count < n;
  double s0 = 0, s1 = 0;
  int32_t pairs = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (missing(x[i])) continue;
    const double d = x[i] - mean;
    // Deviations this large would overflow their products: no autocovariance then.
    if (std::fabs(d) > 1e150 || (i + 1 < n && !missing(x[i + 1]) && std::fabs(x[i + 1] - mean) > 1e150)) {
      *gamma1 = kMissing;
      return count;
    }
    s0 += d * d;
    // With 1, 2, missing, 6 the mean is 3 and the deviations are -2, -1 and 3: s0 = 14 over 3
    // values, and the one complete pair gives s1 = 2 over 1 pair.
    if (i + 1 < n && !missing(x[i + 1])) s1 += d * (x[i + 1] - mean), ++pairs;
  }
  *gamma0 = s0 / (gaps ? count : n);
  *gamma1 = pairs == 0 ? kMissing : s1 / (gaps ? pairs : n);
  return count;
}

struct Measures {
  double mse, mape;
};

// Weighted errors of predictions p against the values y (both over m positions).
Measures errorsOf(const double* y, const uint8_t* mask, const double* p, const double* weight, int32_t m,
                  int32_t h) {
  double sumSq = 0, sumPct = 0;
  bool sqOver = false, pctOver = false;
  int32_t count = 0;
  for (int32_t t = 0; t < m; ++t) {
    if (mask[t] || missing(p[t])) continue;
    ++count;
    const double d = p[t] - y[t];
    if (d >= kBig) return {kHuge, kHuge};
    const double e = weight[t] * d;
    if (std::fabs(e) > kBig || sumSq > kSumLimit) sqOver = true;
    else if (!sqOver) sumSq += e * e;
    if (!pctOver) {
      const double q = e == 0 ? 0 : esm::saturatedQuotient(e, y[t]);
      if (std::fabs(q) >= kBig || sumPct > kSumLimit) pctOver = true;
      else sumPct += std::fabs(q);
    }
  }
  if (count == 0) return {kMissing, kMissing};
  // The squared errors lose h degrees of freedom, one per parameter including rho, with a floor of
  // 1: 24 values, 12 seasons and a linear trend leave 24 - 14 = 10. The percent errors are
  // averaged over the plain count.
  const int32_t df = count - h > 1 ? count - h : 1;
  return {sqOver ? kHuge : sumSq / df, pctOver ? kHuge : 100 * sumPct / count};
}

}  // namespace

// Computes (1 - c^t) / (1 - c^m), which rises with t and reaches 1 at t = m: c = 0.5 and m = 2
// give 0.667 and 1. A discount of 1 would make the divisor zero; esmLogTest replaces such a value
// before it calls.
double esmLogTestWeight(double c, int32_t m, int32_t t) {
  if (c == 0) return 1;
  PowerStatus status;
  const double g = 1 / (1 - numPower(c, m, &status));
  return g * (1 - numPower(c, t, &status));
}

// Each present position becomes one row of regressors with the response in the last column, less
// rho times its predecessor when that is present, so that the remaining errors are uncorrelated.
// The weighted cross products of the rows go into a packed triangle, and sweeping the regressors
// leaves their coefficients in the response row.
int32_t esmArTrendSeasonFit(const double* z, const uint8_t* mask, int32_t m, int32_t a, int32_t trendOrder, double c,
                            double* parameters) {
  if (m < 6 || a < 1 || trendOrder < 0 || trendOrder > 2) return kEsmLogTooFew;
  const double rho = parameters[trendOrder + a];
  const int32_t columns = trendOrder + a;  // regressors
  const int32_t d = columns + 1;
  esm::PoolWork work(hostContext()->defaultPool);
  auto* matrix = work.take<double>(static_cast<int64_t>(d) * (d + 1) / 2);
  auto* row = work.take<double>(d);
  auto* used = work.take<uint8_t>(a);
  auto* keep = work.take<int32_t>(d);
  auto* flags = work.take<char>(d + 1);
  if (!matrix || !row || !used || !keep || !flags || hostConditionPending() != 0) return kEsmLogCondition;
  // The first position has no predecessor; scaling it by sqrt(1 - rho^2) gives its error the
  // variance of the differenced ones, 0.8 for rho = 0.6. With rho at 1 or -1 the factor is 0 and
  // the row drops out.
  const double first = 1 - rho * rho;
  const double w1 = first > 0 ? std::sqrt(first) : 0;
  int32_t present = 0;
  for (int32_t i = 0; i < m; ++i) {
    if (mask[i]) continue;
    ++present;
    const double t = i + 1.0;
    std::memset(row, 0, sizeof(double) * d);
    const int32_t season = i % a, previousSeason = (i + a - 1) % a;
    double* trend = row;
    double* levels = row + trendOrder;
    if (i == 0) {
      for (int32_t k = 0; k < trendOrder; ++k) trend[k] = w1;
      levels[0] = w1;
      row[columns] = w1 * z[0];
    } else if (!mask[i - 1]) {
      if (trendOrder == 2) trend[0] = t * t - rho * (t - 1) * (t - 1);
      if (trendOrder >= 1) trend[trendOrder - 1] = t - rho * (t - 1);
      row[columns] = z[i] - rho * z[i - 1];
      if (a >= 2) levels[previousSeason] = -rho, levels[season] = 1;
    } else {
      if (trendOrder == 2) trend[0] = t * t;
      if (trendOrder >= 1) trend[trendOrder - 1] = t;
      row[columns] = z[i];
      if (a >= 2) levels[season] = 1;
    }
    if (i > 0 && a == 1) levels[0] = 1 - rho;
    if (i > 0 && a >= 2 && z[i] != 0) used[season] = 1;
    numPackedRank1Update(row, d, esmLogTestWeight(c, m, i + 1), matrix);
  }
  // Seasons that were never used leave the system; their coefficients are 0.
  int32_t kept = 0;
  // With a linear trend, 4 seasons and season 2 unused, columns 0, 1, 2, 4 and 5 stay. The
  // response column is never dropped, so it is the last one kept.
  for (int32_t k = 0; k < d; ++k) {
    const bool seasonColumn = k >= trendOrder && k < columns;
    if (a >= 2 && seasonColumn && !used[k - trendOrder]) continue;
    keep[kept++] = k;
  }
  const int32_t regressors = kept - 1;
  // The repaired test: no fit without residual degrees of freedom.
  if (present - regressors - 1 <= 0) return kEsmLogTooFew;
  double* packed = matrix;
  if (kept < d) {
    // Compact the kept rows and columns in place (each target precedes its source).
    for (int32_t r = 0; r < kept; ++r)
      for (int32_t q = 0; q <= r; ++q) packed[numPackedIndex(r, q)] = matrix[numPackedIndex(keep[r], keep[q])];
  }
  // The diagonal before the sweeps (for the tolerances), then the sweep's work area.
  auto* diag = work.take<double>(2 * static_cast<int64_t>(kept));
  if (!diag) return kEsmLogCondition;
  for (int32_t k = 0; k < kept; ++k) diag[k] = packed[numPackedIndex(k, k)], flags[k] = '0';
  // Earlier sweeps shrink the later diagonals, so each pivot is judged against 1e-12 of its
  // original value; a column that nearly depends on those before it falls below that.
  for (int32_t k = 0; k < regressors; ++k) esm::sweepPivot(packed, k, kept, flags, 1e-12 * diag[k], diag + kept);
  for (int32_t k = 0; k < columns; ++k) parameters[k] = 0;
  for (int32_t r = 0; r < regressors; ++r) parameters[keep[r]] = packed[numPackedIndex(regressors, r)];
  return 0;
}

// The error of the last present position is carried forward: a prediction is the trend and season
// value plus rho times that error, and across a gap the error shrinks by rho per position. With
// rho = 0.5 and an error of 4 the next prediction adds 2, and the one after a missing value adds
// 1.
int32_t esmArTrendSeasonPredict(const double* z, const uint8_t* mask, int32_t m, int32_t a, int32_t trendOrder,
                                const double* parameters, double* predictions) {
  int32_t first = 0;
  while (first < m && mask[first]) predictions[first++] = kMissing;
  if (first == m) return kEsmLogTooFew;
  const double b2 = trendOrder == 2 ? parameters[0] : 0;
  const double b1 = trendOrder >= 1 ? parameters[trendOrder - 1] : 0;
  const double* levels = parameters + trendOrder;
  const double rho = parameters[trendOrder + a];
  const double r = 1 - rho * rho;
  double e = 0;
  for (int32_t i = first; i < m; ++i) {
    const double t = i + 1.0;
    const double f = levels[i % a] + b1 * t + b2 * t * t;
    if (i == first) {
      e = z[i] - f;
      // The first residual is scaled like the first row of the fit: rho = 0.6 and an error of 5
      // put the prediction 4 below the value.
      predictions[i] = z[i] - (r > 0 ? std::sqrt(r) : 0) * e;
      continue;
    }
    predictions[i] = f + rho * e;
    e = mask[i] ? rho * e : z[i] - f;
  }
  return 0;
}

// Runs the same steps on the series and on its logarithm: the autocovariances of what
// esmInitialStates leaves in buffer give rho, the regression gives the coefficients, and the
// predictions are measured against the original values. Both passes reuse parameters and buffer,
// so only the Measures of the first pass survive the second.
int32_t esmLogTest(const double* values, int32_t n, int32_t seasonLength, double shift, int32_t trendOrder,
                   double weight, double* logValues) {
  if (!values || !logValues || n < 6) return kEsmLogTooFew;
  if (trendOrder < 0 || trendOrder > 2) return kEsmLogTooFew;
  const int32_t a = seasonLength < 1 || seasonLength > n || seasonLength > kEsmLogTestLongestSeason ? 1 : seasonLength;
  const int32_t h = trendOrder + a + 1;
  esm::PoolWork work(hostContext()->defaultPool);
  auto* parameters = work.take<double>(h);
  auto* buffer = work.take<double>(n);
  auto* mask = work.take<uint8_t>(n);
  auto* weights = work.take<double>(n);
  auto* season = work.take<double>(a);
  if (!parameters || !buffer || !mask || !weights || !season || hostConditionPending() != 0) return kEsmLogCondition;

  int32_t skip = 0;
  while (skip < n && missing(values[skip])) ++skip;
  const int32_t m = n - skip;
  if (m < 6) return kEsmLogTooFew;
  const double* y = values + skip;
  for (int32_t t = 0; t < m; ++t) mask[t] = missing(y[t]) ? 1 : 0;

  double c = weight;
  // The constant is ln(1/4); for m = 20 the discount becomes exp(-0.0693) = 0.933.
  if (missing(c) || c < 0 || c >= 1) c = numExp(-1.3862943611198906 / m);
  for (int32_t t = 0; t < m; ++t) weights[t] = esmLogTestWeight(c, m, t + 1);

  double minimum = 0, maximum = 0;
  bool any = false, nonPositive = false;
  for (int32_t t = 0; t < m; ++t) {
    if (mask[t]) {
      logValues[t] = kMissing;
      continue;
    }
    if (!any || y[t] < minimum) minimum = y[t];
    if (!any || y[t] > maximum) maximum = y[t];
    any = true;
    if (y[t] + shift > 0) {
      logValues[t] = std::log(y[t] + shift);
    } else {
      logValues[t] = 0;
      nonPositive = true;
    }
  }
  if (nonPositive) return kEsmLogNotPositive;
  // The log scale's range is that of the shifted values the logarithm sees.
  const double rawScale = maximum - minimum;
  const double logScale = std::log(maximum + shift) - std::log(minimum + shift);

  Measures fits[2];
  for (int pass = 0; pass < 2; ++pass) {
    const double* z = pass == 0 ? y : logValues;
    const double scale = pass == 0 ? rawScale : logScale;
    double level, trend, quadratic;
    const DecompStatus status =
        esmInitialStates(z, mask, m, a, a == 1 ? &level : nullptr, trendOrder >= 1 ? &trend : nullptr,
                         trendOrder == 2 ? &quadratic : nullptr, a >= 2 ? season : nullptr, buffer);
    if (!decompFitted(status)) return status == DecompStatus::kHostCondition ? kEsmLogCondition : kEsmLogTooFew;
    double gamma0 = 0, gamma1 = kMissing;
    const int32_t k = autocovariances(buffer, m, &gamma0, &gamma1);
    // Without a usable rho, or with almost no variance left, the pass is recorded with zero
    // errors, which the decision below takes for an exact fit when the scale is positive.
    if (k < 2 || missing(gamma1) || gamma0 < scale * kHalfEpsilon) {
      fits[pass] = {0, 0};
      continue;
    }
    double rho = esm::saturatedQuotient(gamma1, gamma0);
    // With gaps the two autocovariances have different divisors and the quotient can leave the
    // range: 3, 3, missing, -2, missing, -2, missing, -2 gives 9 / 6 = 1.5.
    if (rho > 1) rho = 1;
    if (rho < -1) rho = -1;
    parameters[h - 1] = rho;
    if (int32_t st = esmArTrendSeasonFit(z, mask, m, a, trendOrder, c, parameters); st != 0) return st;
    esmArTrendSeasonPredict(z, mask, m, a, trendOrder, parameters, buffer);
    if (pass == 1) {
      bool overflow = false;
      for (int32_t t = 0; t < m && !overflow; ++t)
        if (!missing(buffer[t])) {
          if (buffer[t] >= kExpLimit) overflow = true;
          else buffer[t] = std::exp(buffer[t]) - shift;
        }
      if (overflow) {
        fits[pass] = {kHuge, kHuge};
        continue;
      }
    }
    fits[pass] = errorsOf(y, mask, buffer, weights, m, h);
  }
  const Measures& raw = fits[0];
  const Measures& log = fits[1];
  // The order matters: when both fits are exact, the untransformed series wins.
  if (missing(log.mse) || missing(log.mape) || std::fabs(raw.mse) < rawScale * 1e-12) return -1;
  if (missing(raw.mse) || missing(raw.mape) || std::fabs(log.mse) < logScale * 1e-12) return 1;
  if (raw.mape > 25 && log.mape > 25) return 0;
  // The logarithm must be clearly better to win: percent errors of 12 and 6 give r = 2 and the
  // result 1, 7 and 6 give 1.17 and 0, 5 and 6 give 0.83 and -1.
  const double r = raw.mape == 0 ? 0 : esm::saturatedQuotient(raw.mape, log.mape);
  if (r > 1.5) return 1;
  if (r < 1) return -1;
  return 0;
}

}  // namespace qtx
