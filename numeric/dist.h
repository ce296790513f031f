// Special functions and tail probabilities: log gamma and log beta, log(1+x), the regularised
// incomplete beta and gamma functions, the Student t, chi-square and F tails built on them,
// and the B-spline basis. Pure functions; failure is reported by a status or a sentinel.
// Sources: the incomplete gamma near its mean by the uniform expansion of N. M. Temme (SIAM
// Journal on Mathematical Analysis 10, 1979); the t tail for many degrees of freedom by the
// normal expansion of G. W. Hill ("Algorithm 395: Student's t-distribution", Communications of
// the ACM 13, 1970); the B-spline basis by the recurrence of C. de Boor ("On calculating with
// B-splines", Journal of Approximation Theory 6, 1972).
#pragma once

#include <cstdint>

#include "numeric/status.h"

namespace qtx {

// ln Gamma(x); -99 when x <= 2.225073858507202e-308.
double distLogGamma(double x);
// The remainder of Stirling's series for ln Gamma at x (x large).
double distStirlingCorrection(double x);
// ln B(a, b); 99 when a <= 0 or b <= 0.
double distLogBeta(double a, double b);
// ln C(n, k) into out; kDone, or kBadArgument for n < 0, k < 0 or k > n.
BinomialStatus distLogBinomial(int32_t n, int32_t k, double* out);
// ln(1 + x), accurate near 0.
double numLog1p(double x);

// I = I_x(a, b) and the density factor D = x^(a-1) (1-x)^(b-1) / B(a, b).
// kDone; kFailed for bad arguments (I = -1, D = 0) or no convergence; kTooLarge when a or b
// exceeds 2147483647 (outputs untouched).
IncompleteBetaStatus distIncompleteBeta(double x, double a, double b, double* value, double* density);
// P = P(s, x), Q = 1 - P and f = x^(s-1) e^-x / Gamma(s). kDone, or kFailed for bad arguments
// or no convergence (P = Q = -2, f = 0).
IncompleteGammaStatus distIncompleteGamma(double x, double s, double* lower, double* upper, double* density);

// Two-sided P(|T| >= |t|) for t squared and df degrees of freedom; -2 on failure.
double distStudentTProb(double tSquared, int32_t df);
// Upper tail P(X >= x) of chi-square with df degrees of freedom; the standard missing value
// on failure.
double distChiSquareProb(double x, int32_t df);
// Upper tail P(X >= F) of F(df1, df2); 1 when F = 0; -1 bad arguments; -2 on failure.
double distFProb(double f, double df1, double df2);

// Values of the k+1 B-splines of degree k that are non-zero at x (de Boor's recurrence).
// position is the remembered knot interval (start with 0, keep it between calls with
// ascending x). right and left are work arrays of k values each. Returns kInside, kBeyondLast
// (out = 0, ..., 0, 1) or kBeforeFirst (out = 1, 0, ..., 0).
BSplineSpan numBSplineBasis(double x, int32_t k, int32_t m, int32_t* position, const double* knots, double* out,
                            double* right, double* left);

}  // namespace qtx
