#include "numeric/transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "numeric/basics.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using Vec = std::vector<double>;

// Runs a test body under the step's floating-point state: any trap stops the step.
void underStepState(const std::function<void()>& body) {
  test::TestSession host;
  EXPECT_EQ(host.runAsStep(body), 0) << host.log();
}

const double kE = std::exp(1.0);

uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }
bool isMissing(double v) { return bits(v) == bits(kMissing); }

Vec airPassengers() {
  std::ifstream in(std::string(test::sourceDir()) + "/tests/numeric/data/airpassengers.csv");
  std::string line;
  std::getline(in, line);
  Vec v;
  while (std::getline(in, line)) v.push_back(std::stod(line.substr(line.rfind(',') + 1)));
  return v;
}

Vec freshWeights() {
  Vec w(kNormalNodeCount + 1, kMissing);
  return w;
}

TEST(Transform, ForwardAndInverseSmallCases) {
  underStepState([&] {
    struct Case {
      int32_t code;
      double c;
      Vec in;
      Vec forward;  // expected
      int32_t status;
    } cases[] = {
        {kTransformLog, 1, {0, kE - 1}, {0, 1}, 0},
        {kTransformLog, 1, {-1}, {kMissing}, 1},
        {kTransformLog, kMissing, {kE}, {1}, 0},
        {kTransformSqrt, 1, {3, -1}, {2, 0}, 0},
        {kTransformSqrt, 0, {-1}, {kMissing}, 1},
        {kTransformBoxCox, 5e-9, {kE}, {1}, 0},  // behaves as the logarithm
        {kTransformBoxCox, 0.5, {9}, {4}, 0},
        {kTransformBoxCox, -1, {2}, {0.5}, 0},
        {kTransformBoxCox, 0.5, {-4}, {kMissing}, 1},
        {kTransformBoxCoxShifted, 0.5, {9}, {4.25}, 0},
        {kTransformLogit, 0.1, {5}, {0}, 0},
        {kTransformLogit, 0.1, {10}, {std::log(1.3407807929942596e154)}, 0},  // f = 1 saturates
        {kTransformLogit, 0.1, {20}, {kMissing}, 1},
        {kTransformAuto, 2, {7, kMissing}, {7, kMissing}, 0},
        {kTransformNone, 2, {7}, {7}, 0},
    };
    for (const auto& c : cases) {
      Vec out(c.in.size());
      EXPECT_EQ(xformForward(c.in.data(), static_cast<int32_t>(c.in.size()), c.code, c.c, out.data()), c.status)
          << c.code;
      for (size_t i = 0; i < out.size(); ++i) {
        if (isMissing(c.forward[i])) {
          EXPECT_TRUE(isMissing(out[i])) << c.code << " " << c.in[i];
        } else {
          EXPECT_NEAR(out[i], c.forward[i], 1e-15 * std::max(1.0, std::fabs(c.forward[i]))) << c.code << " " << c.in[i];
        }
      }
    }
    Vec out(2);
    const Vec y = {0, 1};
    EXPECT_EQ(xformInverse(y.data(), 2, kTransformLog, 1, out.data()), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_NEAR(out[1], kE - 1, 1e-15);
    const double three = 3;
    EXPECT_EQ(xformInverse(&three, 1, kTransformSqrt, 1, out.data()), 0);
    EXPECT_EQ(out[0], 8);
    const double big = 710;
    EXPECT_EQ(xformInverse(&big, 1, kTransformLog, 0, out.data()), 1);
    EXPECT_TRUE(isMissing(out[0]));
    EXPECT_EQ(xformForward(y.data(), 0, kTransformLog, 1, out.data()), -1);
  });
}

// Limits are quantiles: one below the range of the transform is the bound of the series' values
// (a squared negative root would put the lower limit above the forecast), and one beyond the
// range of a Box-Cox power below 0 is unbounded (missing); inside the range they invert as values.
TEST(Transform, LimitsBelowTheRangeAreTheBound) {
  underStepState([] {
    struct Case {
      int32_t code;
      double c, y, want;  // want missing: no finite limit
      int32_t result;
    };
    const Case cases[] = {
        {kTransformSqrt, 0, -0.4, 0, 0},            // (-0.4)^2 = 0.16 before
        {kTransformSqrt, 1, -2, -1, 0},             // sqrt(x + 1): x = -1
        {kTransformSqrt, 0, 3, 9, 0},
        {kTransformBoxCox, 0.5, -3, 0, 0},          // 0.5 y + 1 < 0: missing before
        {kTransformBoxCox, 0.5, -2, 0, 0},          // the boundary itself
        {kTransformBoxCox, 0.5, 2, 4, 0},
        {kTransformBoxCoxShifted, 0.5, -1.75, 0, 0},  // 0.5 y + 1 - 0.125 <= 0
        {kTransformBoxCox, -0.5, 3, kMissing, 1},   // -0.5 y + 1 < 0: unbounded above
        {kTransformBoxCox, -0.5, 1, 4, 0},
        {kTransformLog, 0, -50, std::exp(-50.0), 0},
        {kTransformSqrt, 0, kMissing, kMissing, 0},
    };
    for (const Case& k : cases) {
      double out = 7;
      EXPECT_EQ(xformInverseLimits(&k.y, 1, k.code, k.c, &out), k.result) << k.code << " " << k.c << " " << k.y;
      if (isMissing(k.want)) EXPECT_TRUE(isMissing(out)) << k.code << " " << k.c << " " << k.y << " " << out;
      else EXPECT_NEAR(out, k.want, 1e-12) << k.code << " " << k.c << " " << k.y;
    }
    double y[2] = {-1, 2};  // in place, as the callers use it
    EXPECT_EQ(xformInverseLimits(y, 2, kTransformSqrt, 0, y), 0);
    EXPECT_EQ(y[0], 0);
    EXPECT_EQ(y[1], 4);
  });
}

// The mean of a square root model is that of the squared non-negative part of the root, against
// a fine integration over the normal density: a root forecast below 0 stands for 0, not for its
// square (the folded mean m^2 + s^2 of m = -2, s = 1 is 5, the series' mean 0.0850); far above 0
// the closed form m^2 + s^2 stays. The median is the square of the root's non-negative part.
TEST(Transform, SquareRootMeansCountNegativeRootsAsZero) {
  underStepState([] {
    const double cases[][2] = {{-2, 1}, {-0.3, 0.97}, {0.5, 1}, {3, 1}, {-40, 1}, {3, 0.2}, {20, 1}};
    for (const auto& k : cases) {
      const double m = k[0], s = k[1];
      double e2 = 0, e4 = 0;
      const int steps = 400000;
      const double h = 20.0 / steps;
      for (int i = 0; i <= steps; ++i) {  // trapezoids over m +- 10 s
        const double u = -10 + i * h, z = m + s * u, y = z > 0 ? z * z : 0.0;
        const double w = std::exp(-0.5 * u * u) * 0.3989422804014327 * h * (i == 0 || i == steps ? 0.5 : 1.0);
        e2 += w * y;
        e4 += w * y * y;
      }
      Vec weights = freshWeights();
      double mean = 0, se = 0, median = 0, err = 0;
      ASSERT_EQ(xformInverseMean(&m, &s, 1, kTransformSqrt, 0, kNormalNodeCount, kNormalDivisor, weights.data(), &mean, &se), 0);
      EXPECT_NEAR(mean, e2, 1e-9 * std::max(1.0, e2)) << m << " " << s;
      EXPECT_NEAR(se, std::sqrt(std::max(0.0, e4 - e2 * e2)), 1e-7 * std::max(1.0, std::sqrt(e4))) << m << " " << s;
      ASSERT_EQ(xformInverseMedian(&m, &s, 1, kTransformSqrt, 0, kNormalNodeCount, kNormalDivisor, weights.data(), &median, &err), 0);
      EXPECT_EQ(median, m > 0 ? m * m : 0.0) << m << " " << s;
      EXPECT_NEAR(err, std::sqrt((e2 - median) * (e2 - median) + e4 - e2 * e2), 1e-7 * std::max(1.0, std::sqrt(e4))) << m;
    }
    const double m = 20, s = 1;  // far above 0: the closed form, unchanged
    double mean = 0, se = 0;
    Vec weights = freshWeights();
    xformInverseMean(&m, &s, 1, kTransformSqrt, 0, kNormalNodeCount, kNormalDivisor, weights.data(), &mean, &se);
    EXPECT_EQ(mean, 401);
    EXPECT_EQ(se, std::sqrt((4 * 400.0 + 2) * 1));
  });
}

TEST(Transform, MissingValuesPassOrStayMissing) {
  underStepState([&] {
    const Vec x = {numSpecialMissing(u'A'), 0.5};
    Vec out(2);
    for (int32_t code : {kTransformLogit}) {
      EXPECT_EQ(xformForward(x.data(), 2, code, 1, out.data()), 0);
      EXPECT_EQ(bits(out[0]), bits(x[0]));  // a special missing value keeps its letter
      EXPECT_EQ(xformInverse(x.data(), 2, code, 1, out.data()), 0);
      EXPECT_EQ(bits(out[0]), bits(x[0]));
    }
    Vec lam = {3, kMissing};
    EXPECT_EQ(xformForward(lam.data(), 2, kTransformBoxCox, kMissing, out.data()), 0);
    EXPECT_EQ(out[0], 3);  // no lambda: unchanged
    for (int32_t code : {kTransformLog, kTransformSqrt, kTransformBoxCox}) {
      EXPECT_EQ(xformForward(x.data(), 1, code, 0.5, out.data()), 0);
      EXPECT_TRUE(isMissing(out[0])) << code;
    }
  });
}

// Forward then inverse gives the data back, and the forward values follow their formulas.
TEST(Transform, RoundTripOnAirPassengers) {
  underStepState([&] {
    const Vec air = airPassengers();
    const int32_t n = static_cast<int32_t>(air.size());
    struct Case {
      int32_t code;
      double c;
      double (*formula)(double x, double c);
    } cases[] = {
        {kTransformLog, 0, [](double x, double) { return std::log(x); }},
        {kTransformLog, 10, [](double x, double c) { return std::log(x + c); }},
        {kTransformSqrt, 0, [](double x, double) { return std::sqrt(x); }},
        {kTransformLogit, 0.999999 / 1000, [](double x, double c) { return std::log(c * x / (1 - c * x)); }},
        {kTransformBoxCox, 0.5, [](double x, double l) { return (std::pow(x, l) - 1) / l; }},
        {kTransformBoxCox, -0.3, [](double x, double l) { return (std::pow(x, l) - 1) / l; }},
        {kTransformBoxCox, 0.0, [](double x, double) { return std::log(x); }},
        {kTransformBoxCoxShifted, 0.5, [](double x, double l) { return (std::pow(x, l) - 1) / l + l * l; }},
        {kTransformBoxCoxShifted, 2, [](double x, double l) { return (std::pow(x, l) - 1) / l + l * l; }},
    };
    for (const auto& c : cases) {
      Vec t(n), back(n);
      ASSERT_EQ(xformForward(air.data(), n, c.code, c.c, t.data()), 0) << c.code << " " << c.c;
      ASSERT_EQ(xformInverse(t.data(), n, c.code, c.c, back.data()), 0) << c.code << " " << c.c;
      for (int32_t i = 0; i < n; ++i) {
        ASSERT_NEAR(t[i], c.formula(air[i], c.c), 1e-12 * std::fabs(t[i]) + 1e-13) << c.code << " " << c.c;
        ASSERT_NEAR(back[i], air[i], 1e-9 * air[i]) << c.code << " " << c.c;
      }
    }
  });
}

TEST(Transform, LogitScaleAndNormalWeights) {
  double scale;
  const Vec x = {3, 250, kMissing};
  EXPECT_EQ(xformLogitScale(x.data(), 3, &scale), 0);
  EXPECT_DOUBLE_EQ(scale, 0.999999 / 1000);
  const Vec nonPositive = {-4, 0};
  EXPECT_EQ(xformLogitScale(nonPositive.data(), 2, &scale), -1);
  EXPECT_TRUE(isMissing(scale));

  Vec w(101);
  ASSERT_EQ(xformNormalWeights(100, 10, w.data()), 0);
  EXPECT_EQ(w[0], 0.039894228040143274);
  for (int i = 1; i <= 100; i += 33) EXPECT_NEAR(w[i], std::exp(-0.5 * (i / 10.0) * (i / 10.0)) * w[0], 1e-16);
  EXPECT_EQ(xformNormalWeights(0, 10, w.data()), -1);
  EXPECT_EQ(xformNormalWeights(100, 0.5, w.data()), -1);
}

TEST(Transform, ClosedFormMeansAndMedians) {
  underStepState([&] {
    Vec w = freshWeights();
    // LOG: mean e^(m + s^2/2) - c, standard error of the log-normal.
    Vec m = {0, 0}, s = {1, 1};
    EXPECT_EQ(xformInverseMean(m.data(), s.data(), 1, kTransformLog, kMissing, 100, 10, w.data(), m.data(), s.data()),
              0);
    EXPECT_DOUBLE_EQ(m[0], std::exp(0.5));
    EXPECT_DOUBLE_EQ(s[0], std::exp(0.5) * std::sqrt(kE - 1));
    m = {0}, s = {1};
    EXPECT_EQ(xformInverseMean(m.data(), s.data(), 1, kTransformLog, 1, 100, 10, w.data(), m.data(), s.data()), 0);
    EXPECT_DOUBLE_EQ(m[0], std::exp(0.5) - 1);
    // SQRT, the root far above 0: mean m^2 + s^2 - c, variance 4 m^2 s^2 + 2 s^4.
    m = {10}, s = {1};
    EXPECT_EQ(xformInverseMean(m.data(), s.data(), 1, kTransformSqrt, kMissing, 100, 10, w.data(), m.data(),
                               s.data()),
              0);
    EXPECT_EQ(m[0], 101);
    EXPECT_DOUBLE_EQ(s[0], std::sqrt(402.0));

    m = {0}, s = {1};
    EXPECT_EQ(xformInverseMedian(m.data(), s.data(), 1, kTransformLog, kMissing, 100, 10, w.data(), m.data(),
                                 s.data()),
              0);
    EXPECT_EQ(m[0], 1);
    const double bias = std::exp(0.5) - 1, sd = std::exp(0.5) * std::sqrt(kE - 1);
    EXPECT_DOUBLE_EQ(s[0], std::sqrt(bias * bias + sd * sd));
    m = {10}, s = {1};
    EXPECT_EQ(xformInverseMedian(m.data(), s.data(), 1, kTransformSqrt, 0, 100, 10, w.data(), m.data(), s.data()),
              0);
    EXPECT_EQ(m[0], 100);
    EXPECT_DOUBLE_EQ(s[0], std::sqrt(403.0));

    // Codes without a back-transform pass the forecast and its error through.
    m = {4}, s = {2};
    Vec mean(1), se(1);
    EXPECT_EQ(xformInverseMean(m.data(), s.data(), 1, kTransformAuto, 0, 100, 10, w.data(), mean.data(), se.data()),
              0);
    EXPECT_EQ(mean[0], 4);
    EXPECT_EQ(se[0], 2);
  });
}

// The integrated means against closed forms: Box-Cox with lambda 0.5 is a square of a normal
// variable, lambda 0 a log-normal one.
TEST(Transform, IntegratedMeansAgreeWithClosedForms) {
  underStepState([&] {
    struct Case {
      int32_t code;
      double lambda, m, s;
      double mean, stdErr;
    };
    const double mu = 0.5 * 10 + 1, sigma = 0.5;  // lambda 0.5: g(y) = (0.5 y + 1)^2
    const double shifted = 0.5 * 10 + 0.875;      // shifted form: (0.5 y + 1 - 0.125)^2
    auto logNormal = [](double m, double s) {
      const double mean = std::exp(m + s * s / 2);
      return std::pair{mean, mean * std::sqrt(std::exp(s * s) - 1)};
    };
    const Case cases[] = {
        {kTransformBoxCox, 0.5, 10, 1, mu * mu + sigma * sigma,
         std::sqrt(4 * mu * mu * sigma * sigma + 2 * std::pow(sigma, 4))},
        {kTransformBoxCoxShifted, 0.5, 10, 1, shifted * shifted + sigma * sigma,
         std::sqrt(4 * shifted * shifted * sigma * sigma + 2 * std::pow(sigma, 4))},
        {kTransformBoxCox, 0.0, 5, 0.2, logNormal(5, 0.2).first, logNormal(5, 0.2).second},
        // Log-scale values below 1: the lower half of the density counts too.
        {kTransformBoxCox, 0.0, -1, 0.3, logNormal(-1, 0.3).first, logNormal(-1, 0.3).second},
        {kTransformBoxCox, kMissing, -2, 0.5, -2, 0.5},  // no lambda: identity
    };
    for (const auto& c : cases) {
      Vec w = freshWeights();
      Vec m = {c.m}, s = {c.s};
      ASSERT_EQ(xformInverseMean(m.data(), s.data(), 1, c.code, c.lambda, kNormalNodeCount, kNormalDivisor, w.data(),
                                 m.data(), s.data()),
                0)
          << c.code << " " << c.lambda << " " << c.m;
      EXPECT_NEAR(m[0], c.mean, 1e-8 * std::fabs(c.mean)) << c.code << " " << c.lambda << " " << c.m;
      EXPECT_NEAR(s[0], c.stdErr, 1e-6 * c.stdErr) << c.code << " " << c.lambda << " " << c.m;
    }
  });
}

TEST(Transform, LogitMeanAgreesWithFineIntegration) {
  underStepState([&] {
    // E[1/(1 + e^-Y)] for Y ~ N(0.7, 1.2^2) by Simpson's rule on a fine grid.
    const double m0 = 0.7, s0 = 1.2;
    const int steps = 20000;
    const double lo = m0 - 12 * s0, h = 24 * s0 / steps;
    double i1 = 0, i2 = 0;
    for (int k = 0; k <= steps; ++k) {
      const double y = lo + k * h;
      const double density = std::exp(-0.5 * ((y - m0) / s0) * ((y - m0) / s0)) / (s0 * std::sqrt(2 * M_PI));
      const double g = 1 / (1 + std::exp(-y));
      const double weight = k == 0 || k == steps ? 1 : (k % 2 ? 4 : 2);
      i1 += weight * g * density;
      i2 += weight * g * g * density;
    }
    i1 *= h / 3;
    i2 *= h / 3;
    Vec w = freshWeights();
    double median, mean, se;
    ASSERT_EQ(xformMeanLogit(m0, s0, kMissing, kNormalNodeCount, kNormalDivisor, w.data(), &median, &mean, &se),
              -1) << "weights not yet computed";
    ASSERT_EQ(xformNormalWeights(kNormalNodeCount, kNormalDivisor, w.data()), 0);
    ASSERT_EQ(xformMeanLogit(m0, s0, kMissing, kNormalNodeCount, kNormalDivisor, w.data(), &median, &mean, &se), 0);
    EXPECT_DOUBLE_EQ(median, 1 / (1 + std::exp(-m0)));
    EXPECT_NEAR(mean, i1, 1e-9);
    EXPECT_NEAR(se, std::sqrt(i2 - i1 * i1), 1e-7);
  });
}

// With a negligible standard error the back-transformed mean is g(m) and its error 0, for
// every code; a missing standard error gives missing outputs, never the transformed values.
TEST(Transform, NegligibleOrMissingStandardErrorsBackTransformTheMean) {
  underStepState([&] {
    struct Case {
      int32_t code;
      double c, m, g;
    } cases[] = {
        {kTransformLog, kMissing, 2, std::exp(2.0)},
        {kTransformSqrt, kMissing, 3, 9},
        {kTransformLogit, kMissing, 0.5, 1 / (1 + std::exp(-0.5))},
        {kTransformLogit, 2, -0.5, 0.5 / (1 + std::exp(0.5))},
        {kTransformBoxCox, 0.5, 2, 4},
        {kTransformBoxCox, 0, 2, std::exp(2.0)},
        {kTransformBoxCoxShifted, 0.5, 2, 1.875 * 1.875},
    };
    for (const auto& c : cases) {
      for (double s0 : {0.0, 1e-9}) {
        Vec w = freshWeights();
        Vec m = {c.m}, s = {s0};
        const int32_t status = xformInverseMean(m.data(), s.data(), 1, c.code, c.c, kNormalNodeCount, kNormalDivisor,
                                                w.data(), m.data(), s.data());
        EXPECT_EQ(status, 0) << c.code;
        EXPECT_NEAR(m[0], c.g, 1e-6 * c.g) << c.code << " s " << s0;
        EXPECT_NEAR(s[0], 0.0, 1e-6 * c.g) << c.code << " s " << s0;

        m = {c.m}, s = {s0};
        EXPECT_EQ(xformInverseMedian(m.data(), s.data(), 1, c.code, c.c, kNormalNodeCount, kNormalDivisor, w.data(),
                                     m.data(), s.data()),
                  0)
            << c.code;
        EXPECT_NEAR(m[0], c.g, 1e-12 * c.g) << c.code;
        EXPECT_NEAR(s[0], 0.0, 1e-6 * c.g) << c.code;
      }
      Vec w = freshWeights();
      Vec m = {c.m}, s = {kMissing};
      xformInverseMean(m.data(), s.data(), 1, c.code, c.c, kNormalNodeCount, kNormalDivisor, w.data(), m.data(),
                       s.data());
      EXPECT_TRUE(isMissing(m[0])) << c.code;
      EXPECT_TRUE(isMissing(s[0])) << c.code;
      m = {c.m}, s = {kMissing};
      xformInverseMedian(m.data(), s.data(), 1, c.code, c.c, kNormalNodeCount, kNormalDivisor, w.data(), m.data(),
                         s.data());
      EXPECT_NEAR(m[0], c.g, 1e-12 * c.g) << c.code;
      EXPECT_TRUE(isMissing(s[0])) << c.code;
    }
  });
}

// An error negligible on the transformed scale is not on the original one near the pole of a
// Box-Cox power far below 0: lambda -3, 1 + lambda m = 3e-12, where an error of 1e-13 moves
// the inverse by about m's slope y^4 = 2.3e15 times it. The error is the integral's (about 231),
// not the 0 of a mean with nothing to integrate.
TEST(Transform, SteepBoxCoxInverseIntegratesANegligibleTransformedError) {
  underStepState([&] {
    const double m0 = (1 - 3e-12) / 3, s0 = 1e-13;
    const double y = std::pow(1 - 3 * m0, -1.0 / 3);
    for (bool median : {false, true}) {
      SCOPED_TRACE(median ? "median" : "mean");
      Vec w = freshWeights();
      Vec m = {m0}, s = {s0};
      const int32_t status =
          median ? xformInverseMedian(m.data(), s.data(), 1, kTransformBoxCox, -3, kNormalNodeCount, kNormalDivisor,
                                      w.data(), m.data(), s.data())
                 : xformInverseMean(m.data(), s.data(), 1, kTransformBoxCox, -3, kNormalNodeCount, kNormalDivisor,
                                    w.data(), m.data(), s.data());
      EXPECT_EQ(status, 0);
      EXPECT_GT(s[0], 0.01 * y * y * y * y * s0);
      EXPECT_LT(s[0], 10 * y * y * y * y * s0);
    }
  });
}

TEST(Transform, FailedBackTransformsAreReported) {
  underStepState([&] {
    Vec w = freshWeights();
    Vec m = {800, 1}, s = {1, 40};
    EXPECT_EQ(xformInverseMean(m.data(), s.data(), 2, kTransformLog, 0, 100, 10, w.data(), m.data(), s.data()), 1);
    EXPECT_TRUE(isMissing(m[0]));
    EXPECT_TRUE(isMissing(m[1]));
    m = {kMissing}, s = {1};
    EXPECT_EQ(xformInverseMean(m.data(), s.data(), 1, kTransformLog, 0, 100, 10, w.data(), m.data(), s.data()), 0);
    EXPECT_TRUE(isMissing(m[0]));
    // Box-Cox with a negative lambda: the upper tail leaves the domain of the inverse.
    m = {1.5}, s = {1};
    EXPECT_EQ(xformInverseMean(m.data(), s.data(), 1, kTransformBoxCox, -0.5, 100, 10, w.data(), m.data(), s.data()),
              1);
    EXPECT_TRUE(isMissing(m[0]));
    EXPECT_TRUE(isMissing(s[0]));
    EXPECT_EQ(xformInverseMean(m.data(), s.data(), 1, kTransformBoxCox, 0.5, 100, 10, nullptr, m.data(), s.data()),
              -1);
    Vec unset = freshWeights();
    EXPECT_EQ(xformInverseMean(m.data(), s.data(), 1, kTransformBoxCox, 0.5, 0, 10, unset.data(), m.data(), s.data()),
              -1);
  });
}

}  // namespace
}  // namespace qtx
