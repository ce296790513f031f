// The standard normal distribution: cumulative distribution, the logarithms of both tails,
// the Mills ratio and the quantile, accurate far into the tails. The error function and its
// complement by W. J. Cody's rational Chebyshev approximations ("Rational Chebyshev
// approximations for the error function", Mathematics of Computation 23, 1969).
#pragma once

#include <cstdint>

#include "numeric/status.h"

namespace qtx {

// Phi(x); saturates to 0 and 1 in the far tails.
double distNormalCdf(double x);
// ln Phi(x), ln(1 - Phi(x)) and ln phi(x); kDone, or kNotConverged when the Mills ratio did not
// converge.
NormalTailStatus distNormalLogCdf(double x, double* logCdf, double* logUpper, double* logDensity);
// (1 - Phi(x)) / phi(x) into out; kDone, or kNotConverged when the continued fraction did not
// converge (the value reached is stored).
NormalTailStatus distNormalMillsRatio(double x, double* out);
// z with Phi(z) = p. p = 0 and p = 1 give -37.64030867301702 and 7.941345326170997; an
// extreme p that cannot be inverted (or a negative p) gives -37.51776241585513; p above 1
// or not finite gives the standard missing value.
double distNormalQuantile(double p);

}  // namespace qtx
