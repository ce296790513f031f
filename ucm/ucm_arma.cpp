/*
 * Sets up the state form of an ARMA process and differentiates autoregressive coefficients by
 * their partial autocorrelations. The factors are multiplied out into a and M, which give the psi
 * weights; a linear solve then yields the autocovariances up to lag p and a recursion the later
 * ones. Q, P0 and w are filled from these. r must be at least q, because psi is read up to index
 * q.
 */
#include "ucm/ucm_arma.h"

#include <cstring>
#include <vector>

#include "numeric/decomp.h"

namespace qtx {
namespace {

// Dense polynomial 1 - sum c B^lag of the product of the factors into v (v[0] = 1, v[m] is the
// negated coefficient of lag m); returns the largest lag.
int32_t expand(const LagPolynomial* factors, int32_t count, std::vector<double>& v) {
  int32_t room = 1;
  for (int32_t i = 0; i < count; ++i) room *= factors[i].count + 1;
  std::vector<int32_t> lags(room + 1);
  std::vector<double> coefs(room + 1);
  LagPolynomial product{0, lags.data(), coefs.data()};
  int32_t terms = count > 0 ? numLagPolyProduct(count, factors, &product) : 0;
  int32_t top = 0;
  for (int32_t k = 0; k < terms; ++k) top = lags[k] > top ? lags[k] : top;
  v.assign(top + 1, 0.0);
  v[0] = 1.0;
  for (int32_t k = 0; k < terms; ++k)
    if (lags[k] > 0) v[lags[k]] -= coefs[k];
  return top;
}

}  // namespace

UcmSystemStatus ucmArmaBlockInit(double sigma2, const LagPolynomial* ar, int32_t arCount, const LagPolynomial* ma,
                                 int32_t maCount, int32_t r, int32_t offset, double* Q, double* P0, int32_t ld,
                                 double* w, double* gammaOut) {
  std::vector<double> a, M;
  const int32_t p = expand(ar, arCount, a);
  const int32_t q = expand(ma, maCount, M);
  auto at = [](const std::vector<double>& v, int32_t i) { return i >= 0 && i < int32_t(v.size()) ? v[i] : 0.0; };
  // psi weights of M(B)/a(B).
  std::vector<double> psi(r + 1);
  numPolyRatioExpand(p, q, r, a.data(), M.data(), psi.data());
  // The autocovariance system A gamma = b.
  std::vector<double> A(size_t(p + 1) * (p + 1), 0.0), b(p + 1, 0.0);
  // Row k states that the sum of a[j] gamma[|k-j|] equals u[k]; lags k+m and k-m share the unknown
  // gamma[m]. For AR(1) with coefficient 0.5 the rows are (1, -0.5) and (-0.5, 1), giving gamma
  // 1.3333 and 0.6667.
  for (int32_t k = 0; k <= p; ++k) {
    A[size_t(k) * (p + 1)] = at(a, k);
    for (int32_t m = 1; m <= p; ++m) A[size_t(k) * (p + 1) + m] = at(a, k + m) + at(a, k - m);
  }
  std::vector<double> u(q + 1, 0.0);
  for (int32_t k = 0; k <= q; ++k) {
    double s = 0;
    if (p < 1)
      for (int32_t i = k; i <= q; ++i) s += M[i] * M[i - k];
    else
      for (int32_t i = k; i <= q; ++i) s += M[i] * psi[i - k];
    u[k] = s;
  }
  for (int32_t k = 0; k <= p && k <= q; ++k) b[k] = u[k];
  std::vector<double> work(numLuWorkSize(p + 1) + 2);
  const LuStatus status = numLuSolve(A.data(), b.data(), p + 1, 1, work.data(), 0);
  std::vector<double> gamma(r > p + 1 ? r : p + 1, 0.0);
  for (int32_t k = 0; k <= p; ++k) gamma[k] = b[k];
  // After a failed solve the later lags stay 0 and Q, P0 and w are still written, so only the
  // returned status tells the failure.
  if (status == LuStatus::kDone)
    for (int32_t k = p + 1; k < r; ++k) {
      double g = k <= q ? u[k] : 0.0;
      for (int32_t j = 1; j <= p; ++j) g -= a[j] * gamma[k - j];
      gamma[k] = g;
    }
  if (gammaOut)
    for (int32_t k = 0; k < r; ++k) gammaOut[k] = gamma[k];
  auto set = [&](double* X, int32_t i, int32_t j, double v) {
    X[size_t(offset + i) * ld + offset + j] = v;
    X[size_t(offset + j) * ld + offset + i] = v;
  };
  for (int32_t i = 0; i < r; ++i)
    for (int32_t j = 0; j <= i; ++j) set(Q, i, j, psi[i] * sigma2 * psi[j]);
  // Element i is the forecast of y(t+i): Cov(y(t), f_i) = gamma[i]; between forecasts the
  // autocovariance less the part of the shocks not yet known.
  for (int32_t i = 0; i < r; ++i) set(P0, i, 0, gamma[i] * sigma2);
  // Column 1+k lies i-1-k lags from row i. In the AR(1) case above P0[1][1] is 1.3333 - 1 = 0.3333
  // times sigma2.
  for (int32_t i = 1; i < r; ++i)
    for (int32_t k = 0; k < i; ++k) {
      double s = gamma[i - 1 - k];
      for (int32_t m = 0; m <= k; ++m) s -= psi[m] * psi[i - 1 - k + m];
      set(P0, i, 1 + k, sigma2 * s);
    }
  for (int32_t i = 0; i < r; ++i) w[i] = 0.0;
  // Lag 1 multiplies the last element, the furthest forecast: p = 2 and r = 3 give w = (0, -a[2],
  // -a[1]).
  for (int32_t j = 0; j < p && r - 1 - j >= 0; ++j) w[r - 1 - j] = -a[j + 1];
  return status == LuStatus::kDone ? UcmSystemStatus::kDone : UcmSystemStatus::kArmaSingular;
}

void ucmPartialAutocorrJacobian(const double* rho, int32_t c, int32_t k, double* column) {
  std::vector<double> prev(c, 0.0), out(c, 0.0), dprev(c, 0.0), d(c, 0.0);
  // Durbin-Levinson step from order i to i+1, differentiated alongside; only step k has the extra
  // -prev term. For rho = (0.5, 0.2) the coefficients are (0.4, 0.2), column 0 is (0.8, 0) and
  // column 1 is (-0.5, 1).
  for (int32_t i = 0; i < c; ++i) {
    out[i] = rho[i];
    for (int32_t j = 0; j < i; ++j) out[j] = prev[j] - rho[i] * prev[i - 1 - j];
    if (i == k) {
      d[i] = 1.0;
      for (int32_t j = 0; j < i; ++j) d[j] = dprev[j] - rho[i] * dprev[i - 1 - j] - prev[i - 1 - j];
    } else {
      d[i] = 0.0;
      for (int32_t j = 0; j < i; ++j) d[j] = dprev[j] - rho[i] * dprev[i - 1 - j];
    }
    prev = out;
    dprev = d;
  }
  for (int32_t j = 0; j < c; ++j) column[j] = d[j];
}

}  // namespace qtx
