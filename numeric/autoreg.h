// Autoregressions and lag polynomials: Yule-Walker coefficients forced to stationarity, the
// choice of an autoregressive order by an information criterion, lag filters, products of
// lag polynomials and power-series expansions of polynomial ratios. The Yule-Walker equations
// are solved by the Durbin-Levinson recursion (N. Levinson, 1947; J. Durbin, "The fitting of
// time-series models", Review of the International Statistical Institute 28, 1960).
// A value counts as missing when it is not finite.
#pragma once

#include <cstdint>

#include "numeric/status.h"

namespace qtx {

// 1 - sum over k of coefs[k] B^lags[k]; lags positive and ascending unless a routine says
// otherwise.
struct LagPolynomial {
  int32_t count;
  int32_t* lags;
  double* coefs;
};

// Durbin-Levinson on the autocorrelations r[0..p] (r[0] = 1), shrinking r[k] by f^k (f found
// by bisection) until the recursion is stationary. coefs holds 3p doubles: the coefficients
// a_1..a_p of the last successful recursion come back in the first p (the autoregressive
// coefficients are their negatives), the rest is work. Returns f (1 when nothing was shrunk).
double numArForceStationary(const double* r, int32_t p, double* coefs);

// Chooses the autoregressive order in [lowest, highest] with the smallest criterion
// 2(k + p)/N + ln(S/N); ties go to the higher order. acov (highest + 1) is normalised in
// place. work holds 5*highest + 1 + n doubles. On success order, coefs[0..order-1] (phi_1..)
// and resid (n) describe the chosen fit; criteria[j] is the criterion of order lowest + j.
// Returns -1 when nothing was chosen, 0, or 1 when the chosen order had to be forced.
int32_t numArOrderSelect(const double* x, int32_t n, int32_t lowest, int32_t highest, int32_t k, int32_t force,
                         double* acov, double* work, int32_t* order, double* coefs, double* resid, double* criteria);

// Filters y through the AR polynomials (downwards, in place in out) and then the MA
// polynomials (upwards). Terms that reach before the start use the mean mu. Scale mode 1
// multiplies the constant term of the first AR polynomial by scale. Done, or kOverflow on
// overflow or an MA polynomial whose coefficients sum to 1 with a non-zero mean.
LagFilterStatus numApplyLagFilters(double mu, const double* y, int32_t n, int32_t arCount, const LagPolynomial* ar,
                                   int32_t maCount, const LagPolynomial* ma, int32_t scaleMode, double scale,
                                   double* out);

// Product of the factors into result (which has room for every intermediate term); returns the
// number of terms. Equal lags are merged (terms summing to 0 stay).
int32_t numLagPolyProduct(int32_t count, const LagPolynomial* factors, LagPolynomial* result);

// Shell sort of n terms by ascending lag, carrying the coefficients along (coefs may be null).
int32_t numSortLagTerms(int32_t n, int32_t* lags, double* coefs);

// psi[0..n]: power series of theta(B)/phi(B) with theta(B) = 1 + sum theta_j B^j and
// phi(B) = 1 + sum phi_m B^m; phi and theta are dense with the coefficient of B^j at index j.
void numPolyRatioExpand(int32_t p, int32_t q, int32_t n, const double* phi, const double* theta, double* psi);

// The first m coefficients of numerator(B)/denominator(B) into out; returns m, or, when the
// denominator has no terms, the number of numerator terms. denominator may be null.
int32_t numLagPolyExpand(const LagPolynomial* numerator, const LagPolynomial* denominator, double* out, int32_t m);

}  // namespace qtx
