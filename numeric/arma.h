// ARMA processes given by sparse lag lists, A(B) x_t = M(B) e_t with unit innovation variance,
// A(B) = 1 - sum phi_k B^lag_k and M(B) = 1 - sum theta_k B^lag_k: autocovariances and the exact
// Gaussian log-likelihood by the innovations form of the Cholesky factor (Ansley's method:
// C. F. Ansley, "An algorithm for the exact likelihood of a mixed autoregressive-moving average
// process", Biometrika 66, 1979).
#pragma once

#include <cstdint>

namespace qtx {

// Dense polynomials: slot 0 is not read (the leading 1), slot lag holds the negated
// coefficient, so A(B) = 1 + a_1 B + ... + a_p B^p and M(B) = 1 + m_1 B + ... + m_q B^q.
// gamma[0..p] the autocovariances of x (gamma[0] = -1 on failure), maAcov[0..q] those of the MA
// part and cross[0..q] the covariances of the MA side with the process. system holds
// numArmaAutocovarianceWork(p) doubles. Returns p+1, or 0 when the AR side is not stationary
// (it has no stationary autocovariances). The work is of order p^2 (the AR side stepped down).
// cache (numArmaSystemCacheWork(p) doubles, zeroed when first handed over, or null) keeps the
// stepped-down AR side between calls: a call with the same AR side (passes that move only the MA
// side or the mean) uses it, with the same bits as a fresh computation.
int32_t numArmaAutocovariances(int32_t p, int32_t q, const double* m, const double* a, double* gamma, double* maAcov,
                               double* cross, double* system, double* cache = nullptr);
constexpr int32_t numArmaAutocovarianceWork(int32_t p) { return (p + 1) * (p + 2) + 3 * (p + 1) + (p + 2) / 2; }
constexpr int32_t numArmaSystemCacheWork(int32_t p) {
  return 2 + (p + 1) + (p + 1) * (p + 1) + 3 * (p + 1) + (p + 2) / 2;
}

// Work of numArmaExactLikelihood for AR degree p and MA degree q (the last lags).
constexpr int32_t numArmaLikelihoodWork(int32_t p, int32_t q) {
  const int32_t e = p > q ? p : q;
  const int32_t a = numArmaAutocovarianceWork(p), b = e * (e + 3) + 2;
  return (q + 1) + (p + 1) + (p + 1) + 2 * (q + 1) + (a > b ? a : b);
}

// Doubles of numArmaExactLikelihood's factor store for n values, AR degree p and MA degree q.
constexpr int64_t numArmaFactorStoreWork(int32_t n, int32_t p, int32_t q) {
  const int32_t e = p > q ? p : q;
  return 7 + 2 * int64_t{p + q} + int64_t{n} * (e + 3);
}

// Exact log-likelihood of x[0..n-1] (concentrated over the innovation variance):
// loglik = -0.5 (logdet + n ln(ssr/n)). resid gets the standardised innovations; with mode 1 sd
// gets their scale factors. loglik = -1.7976931348623157e308 marks failure (non-stationary or
// not invertible), +1.7976931348623157e308 a vanishing residual sum. cache as for
// numArmaAutocovariances. store (numArmaFactorStoreWork doubles of the longest series, zeroed when
// first handed over, or null) keeps the innovations' factor: a call under the same coefficients
// (another series, no longer than the stored one unless the factor settled in it) reuses it and
// gives the bits a fresh factor would.
void numArmaExactLikelihood(const double* x, int32_t n, const double* maCoefs, const int32_t* maLags, int32_t maCount,
                            const double* arCoefs, const int32_t* arLags, int32_t arCount, int32_t mode, double* work,
                            double* resid, double* sd, double* ssr, double* loglik, double* logdet,
                            double* cache = nullptr, double* store = nullptr);

}  // namespace qtx
