// Special functions, tail probabilities, B-splines and the normal distribution, checked
// against published values, closed forms and high-precision references.
#include <gtest/gtest.h>

#include <cmath>

#include "numeric/basics.h"
#include "numeric/dist.h"
#include "numeric/normal.h"

using namespace qtx;

namespace {

// Compares special functions and distribution tails with reference values. Edge cases and
// sentinels are matched exactly, while computed values mostly go through this helper, whose bound
// is relative to the expected value so that a tail of 1e-89 is tested as strictly as a value near
// 1. The added 1e-300 leaves a positive bound when the expected value is 0. Several tests reuse
// their output variables from one call to the next, so some checks depend on what an earlier call
// left there.
void expectRelative(double expected, double actual, double tol, const char* what) {
  EXPECT_NEAR(actual, expected, tol * std::fabs(expected) + 1e-300) << what;
}

}  // namespace

TEST(Dist, LogGammaEdgesAndReferences) {
  // ln Gamma(1/2) is ln sqrt(pi); this argument, 1 and 2 must match to the last bit.
  EXPECT_EQ(distLogGamma(0.5), 0.5723649429247001);
  EXPECT_EQ(distLogGamma(1), 0);
  EXPECT_EQ(distLogGamma(2), 0);
  // Zero and negative arguments give the sentinel -99, not an infinity or NaN. A caller that does
  // not check would go on computing with it.
  EXPECT_EQ(distLogGamma(0), -99);
  EXPECT_EQ(distLogGamma(-3), -99);
  struct Case {
    double x, expected;
  } cases[] = {
      {20, 39.33988418719949},    {3.7, 1.4280723266653879},  {0.3, 1.0957979948180755},
      {1.25, -0.09827183642181316}, {100.5, 361.43554046777762}, {2.5, 0.2846828704729192},
  };
  for (const Case& c : cases) expectRelative(c.expected, distLogGamma(c.x), 2e-15, "lgamma");
}

TEST(Dist, LogBetaAndBinomial) {
  // The sentinel here is +99, the opposite sign of the one from distLogGamma.
  EXPECT_EQ(distLogBeta(0, 1), 99);
  EXPECT_EQ(distLogBeta(1, -2), 99);
  expectRelative(-33.96882079197738, distLogBeta(20, 30), 1e-14, "lbeta small args");
  expectRelative(-1.2689498654972248, distLogBeta(0.5, 40), 1e-14, "lbeta Stirling path");
  double v = -1;
  EXPECT_EQ(distLogBinomial(5, 2, &v), BinomialStatus::kDone);
  // C(5, 2) = 10, and the function returns its logarithm.
  EXPECT_NEAR(v, std::log(10.0), 1e-14);
  EXPECT_EQ(distLogBinomial(5, 6, &v), BinomialStatus::kBadArgument);
  EXPECT_EQ(distLogBinomial(-1, 0, &v), BinomialStatus::kBadArgument);
  EXPECT_EQ(distLogBinomial(1, 1, &v), BinomialStatus::kDone);
  // The last successful call left ln 10 in v, so an exact 0 shows that ln C(1, 1) was really
  // stored.
  EXPECT_EQ(v, 0);
  EXPECT_EQ(distLogBinomial(40, 13, &v), BinomialStatus::kDone);
  EXPECT_NEAR(v, std::log(12033222880.0), 1e-12);
}

TEST(Dist, Log1pAgreesWithTheLibrary) {
  // Near 0 the rational form keeps full precision; beyond 1/32 ln(1 + x) rounds 1 + x first.
  for (double x : {-0.03, -1e-10, 0.0, 1e-12, 0.01, 0.03125}) expectRelative(std::log1p(x), numLog1p(x), 4e-16, "log1p");
  for (double x : {-0.5, 0.04, 3.0}) expectRelative(std::log1p(x), numLog1p(x), 2e-15, "log1p");
}

TEST(Dist, IncompleteBeta) {
  double i = 0, d = 0;
  // With a = b = 1 the distribution is uniform, so the integral equals x and the density is 1.
  EXPECT_EQ(distIncompleteBeta(0.5, 1, 1, &i, &d), IncompleteBetaStatus::kDone);
  EXPECT_DOUBLE_EQ(i, 0.5);
  EXPECT_DOUBLE_EQ(d, 1);
  EXPECT_EQ(distIncompleteBeta(1.5, 1, 1, &i, &d), IncompleteBetaStatus::kFailed);
  // A failed call does write its outputs: -1 for the integral and 0 for the density.
  EXPECT_EQ(i, -1);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(distIncompleteBeta(0.5, 0, 1, &i, &d), IncompleteBetaStatus::kFailed);
  // The 7 marks the outputs so that the next check can show that kTooLarge, unlike kFailed, leaves
  // the integral as it was.
  i = d = 7;
  EXPECT_EQ(distIncompleteBeta(0.5, 3e9, 1, &i, &d), IncompleteBetaStatus::kTooLarge);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(distIncompleteBeta(0, 2, 3, &i, &d), IncompleteBetaStatus::kDone);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(distIncompleteBeta(1, 2, 3, &i, &d), IncompleteBetaStatus::kDone);
  EXPECT_EQ(i, 1);
  struct Case {
    double x, a, b, expected;
  } cases[] = {
      {0.3, 2, 3, 0.3483},  // closed form
      {0.9, 0.5, 0.5, 0.7951672353008666},
      {0.2, 10, 20, 0.049263517304212517},
      {0.7, 50, 40, 0.9979524488148463},
      {0.01, 0.3, 4, 0.4102360673959614},
  };
  // The first case can be worked by hand: I_0.3(2, 3) is the chance of at least 2 successes in 4
  // trials at 0.3, or 1 - 0.2401 - 0.4116 = 0.3483.
  for (const Case& c : cases) {
    ASSERT_EQ(distIncompleteBeta(c.x, c.a, c.b, &i, &d), IncompleteBetaStatus::kDone);
    expectRelative(c.expected, i, 1e-13, "incomplete beta");
  }
  // The density factor of I_x(2, 3) is x (1-x)^2 / B(2, 3) = 12 x (1-x)^2.
  (void)distIncompleteBeta(0.3, 2, 3, &i, &d);
  EXPECT_NEAR(d, 12 * 0.3 * 0.49, 1e-14);
}

TEST(Dist, IncompleteGamma) {
  double p = 0, q = 0, f = 0;
  // The argument is x first, then the shape. A bad x sets both tails to -2, a value no probability
  // can take.
  EXPECT_EQ(distIncompleteGamma(-1, 2, &p, &q, &f), IncompleteGammaStatus::kFailed);
  EXPECT_EQ(p, -2);
  EXPECT_EQ(q, -2);
  // Shape 0 puts the whole mass at zero, so the lower tail is already 1.
  EXPECT_EQ(distIncompleteGamma(3, 0, &p, &q, &f), IncompleteGammaStatus::kDone);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(distIncompleteGamma(0, 1, &p, &q, &f), IncompleteGammaStatus::kDone);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(f, 1);
  struct Case {
    double x, s, lower;
  } cases[] = {
      {0.5, 2.5, 0.03743422675270363}, {3, 2, 0.8008517265285442},   {10, 3, 0.9972306042844884},
      {0.1, 0.3, 0.5459128495917965},  {50, 60, 0.09226505195893311}, {1e-3, 0.5, 0.03567059172967989},
      {25, 20, 0.8664251659143496},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(distIncompleteGamma(c.x, c.s, &p, &q, &f), IncompleteGammaStatus::kDone);
    expectRelative(c.lower, p, 1e-13, "P");
    // Rounding 0.99723 to a double costs up to 5.6e-17, about 2e-14 of the remaining 0.00277, so 1
    // - lower is still good enough for the 1e-13 bound.
    expectRelative(1 - c.lower, q, 1e-13, "Q");
  }
  // Density of the shape 3 at 10: 10^2 e^-10 / 2.
  (void)distIncompleteGamma(10, 3, &p, &q, &f);
  EXPECT_NEAR(f, 50 * std::exp(-10.0), 1e-16);
}

TEST(Dist, TailProbabilities) {
  // With 2 degrees of freedom the upper tail is exp(-x / 2).
  EXPECT_NEAR(distChiSquareProb(2, 2), std::exp(-1.0), 3e-16);  // e^-1 to rounding
  expectRelative(0.07523524614651218, distChiSquareProb(10, 5), 1e-13, "chi-square");
  EXPECT_TRUE(numIsMissing(distChiSquareProb(-1, 3)));
  EXPECT_EQ(distStudentTProb(0, 7), 1);
  // The first argument is the square of t: 16 stands for |t| = 4, and the result is the two-sided
  // probability. Passing t itself would give a different tail.
  expectRelative(0.002518332624736692, distStudentTProb(16, 10), 1e-13, "t");
  EXPECT_EQ(distFProb(0, 3, 4), 1);
  // Bad arguments give -1 here, whereas the chi-square function returns a missing value.
  EXPECT_EQ(distFProb(-1, 3, 4), -1);
  EXPECT_EQ(distFProb(2, 0, 4), -1);
  expectRelative(0.04320099833421409, distFProb(3, 4, 20), 1e-13, "F");
}

TEST(Dist, BSplineBasis) {
  const double knots[] = {0, 1, 2, 3, 4, 5};
  double out[4], right[3], left[3];
  int32_t position = 0;
  // Degree 1 between two knots: the two hat values.
  ASSERT_EQ(numBSplineBasis(1.25, 1, 4, &position, knots, out, right, left), BSplineSpan::kInside);
  EXPECT_DOUBLE_EQ(out[0], 0.75);
  EXPECT_DOUBLE_EQ(out[1], 0.25);
  // Beyond the last usable knot.
  position = 0;
  // Outside the usable span the basis collapses to a single 1 at the nearer end: the last function
  // here, the first one in the case below.
  EXPECT_EQ(numBSplineBasis(3.5, 1, 4, &position, knots, out, right, left), BSplineSpan::kBeyondLast);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 1);
  // Before the first usable knot of a cubic.
  position = 0;
  EXPECT_EQ(numBSplineBasis(1.5, 3, 6, &position, knots, out, right, left), BSplineSpan::kBeforeFirst);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[3], 0);
  // A cubic on unit knots: the uniform B-spline values 1/6, 2/3, 1/6, 0 at a knot.
  position = 0;
  const double many[] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(numBSplineBasis(4, 3, 9, &position, many, out, right, left), BSplineSpan::kInside);
  // The four values add up to 1, as B-spline values inside the span must: 1/6 + 4/6 + 1/6 + 0.
  EXPECT_NEAR(out[0], 1.0 / 6, 1e-15);
  EXPECT_NEAR(out[1], 2.0 / 3, 1e-15);
  EXPECT_NEAR(out[2], 1.0 / 6, 1e-15);
  EXPECT_NEAR(out[3], 0, 1e-15);
}

TEST(Normal, CdfAgainstReferences) {
  EXPECT_EQ(distNormalCdf(0), 0.5);
  // The true value is near 4e-350, below the smallest subnormal double, so exactly 0 is the right
  // answer.
  EXPECT_EQ(distNormalCdf(-40), 0);
  EXPECT_EQ(distNormalCdf(40), 1);
  struct Case {
    double x, p;
  } cases[] = {
      {1, 0.8413447460685429},   {-1, 0.15865525393145705},  {-3, 0.0013498980316300946},
      {2.5, 0.9937903346742238}, {-7, 1.279812543885835e-12}, {-20, 2.7536241186062337e-89},
  };
  // In the far tail the rounding of x/sqrt(2) is amplified by 2 y^2 in exp(-y^2).
  for (const Case& c : cases) expectRelative(c.p, distNormalCdf(c.x), std::fabs(c.x) > 10 ? 1e-13 : 1e-14, "Phi");
}

TEST(Normal, LogCdfAndMillsRatio) {
  double lo = 0, up = 0, dens = 0;
  EXPECT_EQ(distNormalLogCdf(0, &lo, &up, &dens), NormalTailStatus::kDone);
  EXPECT_NEAR(lo, std::log(0.5), 1e-16);
  EXPECT_NEAR(up, std::log(0.5), 1e-16);
  // The third output is the logarithm of the density; at 0 that is -ln(2 pi) / 2.
  EXPECT_EQ(dens, -0.9189385332046728);
  struct Case {
    double x, logCdf, logUpper;
  } cases[] = {
      {-10, -53.23128515051247, -7.619853024160526e-24},
      {3, -0.0013508099647481938, -6.60772622151035},
      {0.7, -0.2770239422771313, -1.4189677615315316},
  };
  // The case -10 shows why the upper logarithm cannot be taken from 1 - Phi: 1 - 7.6e-24 rounds to
  // 1 and its logarithm would be 0, not -7.6e-24.
  for (const Case& c : cases) {
    ASSERT_EQ(distNormalLogCdf(c.x, &lo, &up, &dens), NormalTailStatus::kDone);
    expectRelative(c.logCdf, lo, 1e-13, "ln Phi");
    expectRelative(c.logUpper, up, 1e-13, "ln(1 - Phi)");
  }
  double r = 0;
  EXPECT_EQ(distNormalMillsRatio(0, &r), NormalTailStatus::kDone);
  // The ratio is (1 - Phi(x)) / density(x), at 0 therefore 0.5 / 0.398942 = 1.253314.
  EXPECT_NEAR(r, 1.2533141373155, 1e-13);
  EXPECT_EQ(distNormalMillsRatio(7, &r), NormalTailStatus::kDone);
  expectRelative(0.14010418345305024, r, 1e-14, "Mills continued fraction");
  EXPECT_EQ(distNormalMillsRatio(2, &r), NormalTailStatus::kDone);
  expectRelative(0.42136922928805447, r, 1e-14, "Mills small x");
  EXPECT_EQ(distNormalMillsRatio(-20, &r), NormalTailStatus::kDone);
  // So far to the left 1 - Phi is 1 to rounding, which leaves just the reciprocal of the density.
  expectRelative(std::exp(200.0) * std::sqrt(2 * 3.141592653589793), r, 1e-13, "no cumulative factor");
}

TEST(Normal, Quantile) {
  EXPECT_EQ(distNormalQuantile(0.975), 1.9599639845400543);
  EXPECT_EQ(distNormalQuantile(0.001), -3.0902323061678127);
  EXPECT_EQ(distNormalQuantile(0.5), 0);
  // The ends give finite values instead of infinities, and they are not mirror images: -37.64 for
  // 0 but 7.94 for 1.
  EXPECT_EQ(distNormalQuantile(0), -37.64030867301702);
  EXPECT_EQ(distNormalQuantile(1), 7.941345326170997);
  struct Case {
    double p, z;
  } cases[] = {
      {0.3, -0.5244005127080407}, {0.02, -2.053748910631823}, {1e-10, -6.361340902404056},
      {0.999, 3.0902323061678135}, {1e-20, -9.262340089798408}, {1e-17, -8.493793224109598},
  };
  for (const Case& c : cases) expectRelative(c.z, distNormalQuantile(c.p), 1e-12, "quantile");
  // Probabilities that cannot be inverted give sentinels, not a trap.
  EXPECT_EQ(distNormalQuantile(-0.1), -37.51776241585513);
  EXPECT_TRUE(numIsMissing(distNormalQuantile(1.5)));
  EXPECT_TRUE(numIsMissing(distNormalQuantile(kMissing)));
}
