// Transforms of the free parameters and the parameter layout.
#include <cmath>

#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_params.h"

namespace qtx::test {
namespace {

// Pins the numeric range of each transform code and which codes share a family. Code 5 reuses the
// family of code 3 over a range symmetric about 0, and 77 gets the range and family of code 0, so
// a code outside the list falls back to that transform.
TEST(UcmTransforms, BoundsAndSpotValues) {
  struct Case {
    int code;
    double lower, upper;
    int family;
  } cases[] = {
      {0, 2.812644285236322e-102, 5.643803094122288e102, 0},
      {1, -116.91477720888032, 118.29711881556399, 1},
      {2, -2.3756689782295612e51, 2.3756689782295612e51, 2},
      {3, 1.0536712127723511e-7, 1540.3427836727135, 3},
      {4, -18.819983010286634, 20.206277347893955, 4},
      {5, -1540.3427836727135, 1540.3427836727135, 3},
      {77, 2.812644285236322e-102, 5.643803094122288e102, 0},
  };
  for (const Case& c : cases) {
    UcmParamTransform t;
    ucmParamTransformSet(&t, c.code);
    // The tolerance scales with the bound itself, since the bounds run from about 1e-102 to 1e102
    // and no absolute tolerance would suit both ends.
    EXPECT_NEAR(t.lower, c.lower, std::fabs(c.lower) * 1e-12) << c.code;
    EXPECT_NEAR(t.upper, c.upper, std::fabs(c.upper) * 1e-12) << c.code;
    EXPECT_EQ(t.family, c.family) << c.code;
  }
  UcmParamTransform f;
  ucmParamTransformSet(&f, kUcmTransformFrequency);
  // These values fit log(2 pi / x - 2): x = pi / 2 is a period of 4 and gives log 2, while 0 maps
  // back to a period of 3.
  EXPECT_NEAR(f.forward(M_PI / 2), std::log(2.0), 1e-15);
  EXPECT_NEAR(f.inverse(0.0), 2 * M_PI / 3, 1e-15);
  // At the lower bound the frequency stays just below pi, so the period never quite reaches 2,
  // where the logarithm diverges.
  EXPECT_NEAR(f.inverse(f.lower), 3.141592643053081, 1e-12);
  UcmParamTransform v;
  ucmParamTransformSet(&v, kUcmTransformLogSd);
  EXPECT_EQ(v.inverse(0.0), 1.0);
}

// Every derivative against central differences, at points inside the domains.
TEST(UcmTransforms, DerivativesMatchDifferences) {
  struct Case {
    int code;
    double x;
  } cases[] = {{1, 0.7}, {2, 2.5}, {3, 0.4}, {4, 0.9}, {5, -0.6}};
  for (const Case& c : cases) {
    UcmParamTransform t;
    ucmParamTransformSet(&t, c.code);
    double h = 1e-6;
    EXPECT_NEAR(t.forwardDeriv(c.x), (t.forward(c.x + h) - t.forward(c.x - h)) / (2 * h), 1e-6) << c.code;
    // Differences the first derivative, because a second difference of forward would divide
    // round-off by h squared, 1e-12, and miss the tolerance.
    EXPECT_NEAR(t.forwardDeriv2(c.x), (t.forwardDeriv(c.x + h) - t.forwardDeriv(c.x - h)) / (2 * h), 1e-5) << c.code;
    // The inverse is differentiated in the transformed variable, so its checks are made at th, not
    // at x.
    double th = t.forward(c.x);
    EXPECT_NEAR(t.inverse(th), c.x, 1e-12) << c.code;
    EXPECT_NEAR(t.inverseDeriv(th), (t.inverse(th + h) - t.inverse(th - h)) / (2 * h), 1e-6) << c.code;
  }
}

TEST(UcmTransforms, PartialAutocorrelationsRoundTrip) {
  double pacf[] = {0.5, 0.2}, poly[2], back[2], work[4];
  ucmPartialAutocorrToPoly(pacf, 2, poly, work);
  // The order-2 step gives 0.5 - 0.2 * 0.5 = 0.4 and keeps 0.2 as the last coefficient; going
  // back, 0.4 / (1 - 0.2) = 0.5.
  EXPECT_NEAR(poly[0], 0.4, 1e-15);
  EXPECT_NEAR(poly[1], 0.2, 1e-15);
  ucmPolyToPartialAutocorr(poly, 2, back, work);
  EXPECT_NEAR(back[0], 0.5, 1e-15);
  EXPECT_NEAR(back[1], 0.2, 1e-15);
  double r4[] = {0.9, -0.5, 0.3, -0.2}, c4[4], b4[4], w8[8];
  ucmPartialAutocorrToPoly(r4, 4, c4, w8);
  ucmPolyToPartialAutocorr(c4, 4, b4, w8);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(b4[i], r4[i], 1e-13);
}

class UcmLayoutTest : public SessionTest {};

TEST_F(UcmLayoutTest, IrregularTakenAsScaleMakesLaterVariancesRelative) {
  UcmModelSpec m;
  m.irregular(4.0).level(2.0).season(4, false, 1.0);
  UcmStateSpace* s = setUp(m, host.pool(), true);
  ASSERT_TRUE(s);
  // The irregular variance leaves the free parameters when it becomes the scale, so only level and
  // season remain, and its index, 2, lies just past them.
  EXPECT_EQ(s->freeCount, 2);
  EXPECT_EQ(s->irregularIndex, 2);
  EXPECT_EQ(*s->scaleCell, 4.0);
  EXPECT_EQ(s->irregularVariance, 1.0);
  // The level is held relative to the scale, 2 / 4 = 0.5, and theta holds the log of its standard
  // deviation.
  EXPECT_DOUBLE_EQ(s->levelVariance, 0.5);
  EXPECT_DOUBLE_EQ(std::exp(2 * s->theta[0]), 0.5);
  // The start value stays in the units given: 1, not 1 / 4.
  EXPECT_DOUBLE_EQ(s->start[1], 1.0);
}

// An irregular fixed at 0 cannot serve as the scale, so the level does. The autoregression's
// variance, 3 / (1 - 0.5 * 0.5) = 4, is not divided by the level's 2.
TEST_F(UcmLayoutTest, FixedIrregularPassesTheScaleToTheLevel) {
  UcmModelSpec m;
  m.irregular(0.0, true).autoreg(0.5, 3.0).level(2.0);
  UcmStateSpace* s = setUp(m, host.pool(), true);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->scaleKind, kUcmParamLevel);
  EXPECT_EQ(*s->scaleCell, 2.0);
  // The autoregression, laid out before the level, keeps its own (stationary) variance.
  EXPECT_DOUBLE_EQ(s->arVariance, 3.0 / 0.75);
  EXPECT_EQ(s->fixedCount, 1);
}

// With the irregular fixed and no level, the cycle's variance is not taken as the scale: the
// request for profiling is dropped without an error, and the cycle's damping, frequency and
// variance all stay free.
TEST_F(UcmLayoutTest, NoScaleCandidateTurnsProfilingOff) {
  UcmModelSpec m;
  m.irregular(1.0, true).cycle(1, 0.9, 0.5, 1.0);
  UcmStateSpace* s = setUp(m, host.pool(), true);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->profiling, 0);
  EXPECT_EQ(s->scaleCell, nullptr);
  EXPECT_EQ(s->freeCount, 3);
  EXPECT_EQ(s->allVariances, 0);
}

}  // namespace
}  // namespace qtx::test
