/*
 * Evaluates the standard normal distribution from two error function fits that meet at |y| =
 * 0.46875, where y = x/sqrt 2. The logarithms of the tails use those fits for |x| < 5 and a
 * continued fraction for the Mills ratio beyond, so they stay usable where the tail itself is too
 * small for a double. The quantile uses rational fits down to p = 1e-16 and below that inverts the
 * logarithm of the lower tail by Newton steps.
 */
#include "numeric/normal.h"

#include <cmath>

#include "numeric/basics.h"
#include "numeric/dist.h"

namespace qtx {
namespace {

constexpr double kLogSqrtTwoPi = 0.9189385332046728;
constexpr double kExpLow = -708.3964185;

// W. J. Cody's rational Chebyshev approximations of erf and erfc.
constexpr double kA[] = {3.16112374387056560e00, 1.13864154151050156e02, 3.77485237685302021e02,
                         3.20937758913846947e03, 1.85777706184603153e-1};
constexpr double kB[] = {2.36012909523441209e01, 2.44024637934444173e02, 1.28261652607737228e03,
                         2.84423683343917062e03};
constexpr double kC[] = {5.64188496988670089e-1, 8.88314979438837594e00, 6.61191906371416295e01,
                         2.98635138197400131e02, 8.81952221241769090e02, 1.71204761263407058e03,
                         2.05107837782607147e03, 1.23033935479799725e03, 2.15311535474403846e-8};
constexpr double kD[] = {1.57449261107098347e01, 1.17693950891312499e02, 5.37181101862009858e02,
                         1.62138957456669019e03, 3.29079923573345963e03, 4.36261909014324716e03,
                         3.43936767414372164e03, 1.23033935480374942e03};
constexpr double kP[] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                         1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
constexpr double kQ[] = {2.56852019228982242e00, 1.87295284992346725e00, 5.27905102951428412e-1,
                         6.05183413124413191e-2, 2.33520497626869185e-3};

// erf(y) for |y| <= 0.46875.
double erfSmall(double y) {
  // For a tiny y the square is dropped, which leaves y*kA[3]/kB[3], that is y times 2/sqrt(pi),
  // and keeps the square from underflowing.
  const double ysq = std::fabs(y) <= 4.2e-16 ? 0 : y * y;
  double num = kA[4] * ysq, den = ysq;
  for (int i = 0; i < 3; ++i) {
    num = (num + kA[i]) * ysq;
    den = (den + kB[i]) * ysq;
  }
  return y * (num + kA[3]) / (den + kB[3]);
}

// exp(-y^2), with y^2 split so that the rounding of the square does not spoil the tail.
double expMinusSquare(double y) {
  // lead has at most four fractional bits, so its square is exact. For y = 1.3, lead = 1.25 and
  // rest = 0.05*2.55 = 0.1275, and 1.5625 + 0.1275 = 1.69.
  const double lead = std::trunc(y * 16) / 16;
  const double rest = (y - lead) * (y + lead);
  return numExp(-lead * lead) * numExp(-rest);
}

// erfc(y) for y > 0.46875.
double erfcLarge(double y) {
  if (y > 1003.7843389117924 || -y * y < kExpLow) return 0;
  double r;
  if (y <= 4) {
    double num = kC[8] * y, den = y;
    for (int i = 0; i < 7; ++i) {
      num = (num + kC[i]) * y;
      den = (den + kD[i]) * y;
    }
    r = (num + kC[7]) / (den + kD[7]);
  } else {
    const double z = 1 / (y * y);
    double num = kP[5] * z, den = z;
    for (int i = 0; i < 4; ++i) {
      num = (num + kP[i]) * z;
      den = (den + kQ[i]) * z;
    }
    r = z * (num + kP[4]) / (den + kQ[4]);
    r = (0.5641895835477563 - r) / y;
  }
  return expMinusSquare(y) * r;
}

// Phi(-|x|) as erfc(|x|/sqrt 2)/2, the smaller tail.
double smallerTail(double x) {
  const double y = std::fabs(x) * 0.7071067811865476;
  if (y <= 0.46875) return numLdexp(1 - erfSmall(y), -1);
  return numLdexp(erfcLarge(y), -1);
}

}  // namespace

double distNormalCdf(double x) {
  const double y = x * 0.7071067811865476;
  if (std::fabs(y) <= 0.46875) return numLdexp(1 + erfSmall(y), -1);
  const double tail = numLdexp(erfcLarge(std::fabs(y)), -1);
  return x > 0 ? 1 - tail : tail;
}

NormalTailStatus distNormalMillsRatio(double x, double* out) {
  if (x >= 5) {
    // (1/x) / (1 + u/(1 + 2u/(1 + 3u/(1 + ...)))), u = 1/x^2, by the forward recurrence.
    const double u = 1 / (x * x);
    // b/a is the current convergent. For x = 5, u = 0.04: the first pass gives 0.2/1.04 = 0.19231,
    // the second 0.2*1.08/1.12 = 0.19286.
    double aPrev = 1, a = 1, bPrev = 0, b = 1;
    double r = 1 / x;
    for (int k = 1; k <= 100; ++k) {
      const double c = k * u;
      const double an = a + c * aPrev, bn = b + c * bPrev;
      aPrev = a;
      bPrev = b;
      a = an;
      b = bn;
      const double next = (1 / x) * b / a;
      const double change = std::fabs(next - r);
      r = next;
      if (change <= 5.551115123125785e-16 * r) {
        *out = r;
        return NormalTailStatus::kDone;
      }
    }
    *out = r;
    return NormalTailStatus::kNotConverged;
  }
  // The exponential is 1/phi(x). Below x = -10 the factor Phi(-x) differs from 1 by less than a
  // double can show, so it is left out.
  double r = numExp(0.5 * x * x + kLogSqrtTwoPi);
  if (x >= -10) r = r * distNormalCdf(-x);
  *out = r;
  return NormalTailStatus::kDone;
}

NormalTailStatus distNormalLogCdf(double x, double* logCdf, double* logUpper, double* logDensity) {
  const double logPhi = -0.5 * x * x - kLogSqrtTwoPi;
  *logDensity = logPhi;
  double tail;
  NormalTailStatus status = NormalTailStatus::kDone;
  if (std::fabs(x) >= 5) {
    double mills = 0;
    status = distNormalMillsRatio(std::fabs(x), &mills);
    // Adding logarithms avoids forming the tail: at |x| = 40 the density is exp(-800.9), too small
    // for a double, yet its logarithm is ordinary.
    tail = std::log(mills) + logPhi;
  } else {
    tail = std::log(smallerTail(x));
  }
  // With a tail of 1e-20, 1 - tail rounds to 1 and a plain logarithm would give 0 instead of
  // -1e-20.
  const double other = numLog1p(-std::exp(tail));
  if (x <= 0) {
    *logCdf = tail;
    *logUpper = other;
  } else {
    *logCdf = other;
    *logUpper = tail;
  }
  return status;
}

double distNormalQuantile(double p) {
  constexpr double kNewtonFailure = -37.51776241585513;  // -sqrt(-2 ln 2.225073858507202e-306)
  // Neither a missing nor an impossible probability may reach the logarithms below.
  if (numIsNonFinite(p) || p > 1) return kMissing;
  if (p < 0) return kNewtonFailure;
  if (p == 0) return -37.64030867301702;
  if (p == 1) return 7.941345326170997;
  if (p >= 1e-16) {
    // Works on the smaller tail q and restores the sign at the end. The constant is sqrt(2 ln 2),
    // so t = 0 at p = 0.5. For p = 0.975, q = 0.025 and t = 2.7162 - 1.1774 = 1.5388, giving z
    // near 1.96. As p = 1 has already returned, q is at least 2^-53 and its logarithm is finite.
    const double q = p > 0.5 ? 1 - p : p;
    const double t = std::sqrt(-2 * std::log(q)) - 1.1774100225154747;
    double z;
    if (q > 0.01) {
      const double n1 = ((((((0.00023850990628812184 * t + 0.007748014532123519) * t + 0.09433047102597236) * t +
                             0.5906175347671243) * t + 2.0524292014826053) * t + 3.926527220876258) * t +
                          3.827787912267809) * t + 1.4756646266356057;
      const double m1 = ((((((0.00023846672191006805 * t + 0.007472090148248392) * t + 0.08675117268832777) * t +
                             0.5155497927835685) * t + 1.6853868285749263) * t + 3.0193046324086072) * t +
                          2.757985744718407) * t + 1;
      z = t * n1 / m1;
    } else {
      // From q = 0.01 down to 1e-16, t runs from about 1.86 to 7.41; its reciprocal stays between
      // 0.13 and 0.54.
      const double v = 1 / t;
      const double n2 = (((((((2.2366406817573622e-07 * v + 1.4756630668977935) * v + 2.9349133839409465) * v +
                              2.302486886454419) * v + 0.9208235553699621) * v + 0.1971184884114817) * v +
                           0.021322238814693088) * v + 0.0009933095513250212) * v + 1.3896718225467155e-05;
      const double m2 = v * ((((((v + 2.152916059924272) * v + 1.8195065884540687) * v + 0.7785719242838022) * v +
                               0.1775558927085442) * v + 0.020255719894916695) * v + 0.000977052221781334) +
                        1.389640654034189e-05;
      z = t * n2 / m2;
    }
    return p > 0.5 ? z : -z;
  }
  // Far lower tail: Newton's method on ln Phi.
  const double target = std::log(p);
  const double tol = 1e-12 * std::fabs(target);
  // The start lies beyond the root, since Phi(-a) < exp(-a^2/2) for a > 0; ln Phi is concave, so
  // the steps approach from that side. For p = 1e-20 it is -9.597 and the root about -9.262.
  double z = -std::sqrt(-2 * target);
  for (int step = 0; step < 29; ++step) {
    double logCdf = 0, logUpper = 0, logDensity = 0;
    if (distNormalLogCdf(z, &logCdf, &logUpper, &logDensity) != NormalTailStatus::kDone) return kNewtonFailure;
    const double d = logCdf - target;
    // The slope of ln Phi is phi/Phi, so dividing d by it multiplies by exp(logCdf - logDensity).
    // The step precedes the test of d, so the returned z is one step past the point that met the
    // tolerance.
    z = z - std::exp(logCdf - logDensity) * d;
    if (std::fabs(d) < tol) return z;
  }
  return kNewtonFailure;
}

}  // namespace qtx
