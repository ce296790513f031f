// Autocovariances and autocorrelations that tolerate missing values, the guarded ratio, and
// the least-squares sweep with collinear regressors dropped, shared by the identification
// kernels.
#include <cmath>

#include "arima/ident.h"
#include "arima/internal.h"
#include "host/services.h"

namespace qtx {

using arima_detail::kHuge;
using arima_detail::kTiny;
using arima_detail::missing;

double identGuardedRatio(double a, double b) {
  if (missing(a) || missing(b)) return kMissing;
  const double aa = numFabs(a), ab = numFabs(b);
  if (ab >= 1 || aa < ab * kHuge) return a / b;
  if (b == 0) return kMissing;
  if (a == 0) return 0;
  return (a > 0) == (b > 0) ? kHuge : -kHuge;
}

int32_t identAutocovariances(double* x, int32_t n, int32_t maxLag, double* mean, double* acov, int32_t* pairs) {
  int32_t present = 0;
  double sum = 0;
  for (int32_t t = 0; t < n; ++t)
    if (!missing(x[t])) ++present, sum += x[t];
  if (mean) {
    if (present < 2) return present;
    *mean = sum / present;
    for (int32_t t = 0; t < n; ++t)
      if (!missing(x[t])) x[t] -= *mean;
  }
  for (int32_t k = 0; k <= maxLag; ++k) {
    double s = 0;
    int32_t count = 0;
    bool gap = false;
    for (int32_t t = 0; t + k < n; ++t) {
      if (missing(x[t]) || missing(x[t + k])) {
        gap = true;
        continue;
      }
      s += x[t] * x[t + k];
      ++count;
    }
    pairs[k] = count;
    acov[k] = count == 0 ? kMissing : s / (gap ? count : n);
  }
  return missing(acov[0]) ? 0 : present;
}

CorrelationStatus identAutocorrelations(double* x, int32_t n, int32_t maxLag, double* mean, double* acov,
                                        int32_t* pairs, double* acf, double* se) {
  const int32_t r = identAutocovariances(x, n, maxLag, mean, acov, pairs);
  if (r == 0 || (mean && r < 2)) return CorrelationStatus::kNoUsableData;
  acf[0] = 1;
  if (se) se[0] = 0;
  if (!missing(acov[0]) && acov[0] < kTiny) return CorrelationStatus::kNoVariance;
  for (int32_t k = 1; k <= maxLag; ++k) acf[k] = identGuardedRatio(acov[k], acov[0]);
  if (se) {
    const double rootN = std::sqrt(static_cast<double>(n));
    if (maxLag >= 1) se[1] = 1 / rootN;
    double d = 1;
    for (int32_t k = 1; k < maxLag; ++k) {
      if (!missing(acf[k])) d += 2 * acf[k] * acf[k];
      se[k + 1] = kMissing;
      if (!missing(acf[k + 1])) se[k + 1] = d > kTiny ? std::sqrt(d) / rootN : 0;
    }
  }
  return CorrelationStatus::kDone;
}

int32_t identRegressionSweep(const double* source, int32_t j, char* flags, uint8_t* dropped, double* coefficients,
                             double* swept) {
  // coefficients holds 2(j + 1) doubles: the results, and the saved diagonal while sweeping;
  // flags holds j + 1 characters and j + 1 doubles' worth of sweep work after them is not
  // needed: the sweep's work vector is the upper half of coefficients.
  double* diagonal = coefficients;
  double* sweepWork = coefficients + (j + 1);
  for (int32_t i = 0; i < j; ++i) dropped[i] = 0;
  for (;;) {
    int32_t kept = 0;
    // Copy the source without the dropped regressors.
    int32_t ri = 0;
    for (int32_t i = 0; i <= j; ++i) {
      if (i < j && dropped[i]) continue;
      int32_t rj = 0;
      for (int32_t c = 0; c <= i; ++c) {
        if (c < j && dropped[c]) continue;
        swept[numPackedIndex(ri, rj)] = source[numPackedIndex(i, c)];
        ++rj;
      }
      ++ri;
    }
    kept = ri - 1;
    for (int32_t i = 0; i <= kept; ++i) {
      flags[i] = '0';
      diagonal[i] = swept[numPackedIndex(i, i)];
    }
    int32_t failed = -1;
    for (int32_t p = 0; p < kept; ++p) {
      hostSweep(swept, p, kept + 1, flags, sweepWork, 1e-12 * diagonal[p]);
      if (flags[p] != '1') {
        failed = p;
        break;
      }
    }
    if (failed == 0) return -1;
    if (failed > 0) {
      // The failed pivot's regressor in source numbering.
      int32_t at = -1;
      for (int32_t i = 0; i < j; ++i)
        if (!dropped[i] && ++at == failed) {
          dropped[i] = 1;
          break;
        }
      continue;
    }
    int32_t at = 0;
    for (int32_t i = 0; i < j; ++i) coefficients[i] = dropped[i] ? 0 : swept[numPackedIndex(kept, at++)];
    return kept;
  }
}

}  // namespace qtx
