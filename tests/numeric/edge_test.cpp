// Numerical routines at the edges of their range, against the values that
// data/edge_reference.py computes independently (stored in data/edge_reference.csv).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/accumulate.h"
#include "numeric/basics.h"
#include "numeric/dist.h"
#include "numeric/fit.h"
#include "numeric/fitbasic.h"
#include "numeric/transform.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using Vec = std::vector<double>;

bool isMissing(double v) { return std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(kMissing); }

const std::map<std::string, double>& reference() {
  static const std::map<std::string, double> values = [] {
    std::map<std::string, double> m;
    std::istringstream in(test::fileText(std::string(test::sourceDir()) + "/tests/numeric/data/edge_reference.csv"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const size_t comma = line.find(',');
      m[line.substr(0, comma)] = std::stod(line.substr(comma + 1));
    }
    return m;
  }();
  return values;
}

double refValue(const std::string& name) {
  const auto it = reference().find(name);
  EXPECT_NE(it, reference().end()) << name;
  return it == reference().end() ? std::nan("") : it->second;
}

void underStepState(const std::function<void()>& body) {
  test::TestSession host;
  EXPECT_EQ(host.runAsStep(body), 0) << host.log();
}

std::string fmt(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// Where lambda y + 1 < 0 no value maps to y: the inverse, the median and the mean fail there
// instead of answering with a power of a negative base.
TEST(NumericEdges, BoxCoxInverseStaysInItsDomain) {
  underStepState([] {
    struct Inside {
      double lambda, y;
      std::string name;
    } inside[] = {{0.5, 2, "0.5_2"}, {0.5, -1.5, "0.5_-1.5"}, {1.0 / 3, -2, "0.333333_-2"},
                  {-1, 0.5, "-1_0.5"}, {-0.5, 1, "-0.5_1"}};
    for (const auto& c : inside) {
      double out;
      ASSERT_EQ(xformInverse(&c.y, 1, kTransformBoxCox, c.lambda, &out), 0) << c.name;
      EXPECT_NEAR(out, refValue("boxcox_inverse_" + c.name), 1e-14) << c.name;
    }
    const struct {
      double lambda, y;
    } outside[] = {{0.5, -3}, {1.0 / 3, -6}, {-1, 2}, {-0.5, 3}};
    for (const auto& c : outside) {
      const std::string at = fmt(c.lambda) + " at " + fmt(c.y);
      double out = 0;
      EXPECT_EQ(xformInverse(&c.y, 1, kTransformBoxCox, c.lambda, &out), 1) << at;
      EXPECT_TRUE(isMissing(out)) << at << ": " << out;
      Vec w(kNormalNodeCount + 1, kMissing);
      double m = c.y, s = 0.5;
      EXPECT_EQ(xformInverseMedian(&m, &s, 1, kTransformBoxCox, c.lambda, kNormalNodeCount, kNormalDivisor, w.data(),
                                   &m, &s),
                1)
          << at;
      EXPECT_TRUE(isMissing(m)) << at << ": " << m;
      m = c.y, s = 0.5;
      EXPECT_EQ(xformInverseMean(&m, &s, 1, kTransformBoxCox, c.lambda, kNormalNodeCount, kNormalDivisor, w.data(),
                                 &m, &s),
                1)
          << at;
      EXPECT_TRUE(isMissing(m)) << at << ": " << m;
    }
  });
}

// With lambda > 0 the density below the domain counts as the bound 0; with lambda < 0 the
// inverse grows without bound at the domain's upper end, so a mean whose integration reaches
// it does not exist and the integration fails.
TEST(NumericEdges, BoxCoxMeanIntegratesOnlyWhereTheInverseExists) {
  underStepState([] {
    const struct {
      double lambda, m, s;
      std::string name;
    } cases[] = {{0.5, -1, 1, "0.5_-1_1"}, {1.0 / 3, -2, 1, "0.333333_-2_1"}, {-1, -3, 0.1, "-1_-3_0.1"},
                 {-0.5, -2, 0.2, "-0.5_-2_0.2"}};
    for (const auto& c : cases) {
      Vec w(kNormalNodeCount + 1, kMissing);
      double m = c.m, s = c.s;
      ASSERT_EQ(xformInverseMean(&m, &s, 1, kTransformBoxCox, c.lambda, kNormalNodeCount, kNormalDivisor, w.data(),
                                 &m, &s),
                0)
          << c.name;
      // The nodes are s/10 apart, and the bound makes a kink for lambda > 0.
      EXPECT_NEAR(m, refValue("boxcox_mean_" + c.name), 2e-5 * std::fabs(m)) << c.name;
      EXPECT_NEAR(s, refValue("boxcox_stderr_" + c.name), 2e-4 * s) << c.name;
    }
    const struct {
      double lambda, m;
    } reaching[] = {{-1, 0.75}, {-0.5, 1.55}};
    for (const auto& c : reaching) {
      Vec w(kNormalNodeCount + 1, kMissing);
      double m = c.m, s = 0.1;
      EXPECT_EQ(xformInverseMean(&m, &s, 1, kTransformBoxCox, c.lambda, kNormalNodeCount, kNormalDivisor, w.data(),
                                 &m, &s),
                1)
          << c.lambda;
      EXPECT_TRUE(isMissing(m)) << c.lambda << ": " << m;
      m = c.m, s = 0.1;
      double median = 0, error = 0;
      EXPECT_EQ(xformInverseMedian(&m, &s, 1, kTransformBoxCox, c.lambda, kNormalNodeCount, kNormalDivisor, w.data(),
                                   &median, &error),
                1)
          << c.lambda;
      EXPECT_TRUE(isMissing(error)) << c.lambda << ": " << error;
    }
    // The median's error needs nodes as the mean does: none, no error.
    Vec w(kNormalNodeCount + 1, kMissing);
    ASSERT_EQ(xformNormalWeights(kNormalNodeCount, kNormalDivisor, w.data()), 0);
    double m = 2, s = 1, median = 0, error = 0;
    EXPECT_EQ(xformInverseMedian(&m, &s, 1, kTransformBoxCox, 0.5, 0, kNormalDivisor, w.data(), &median, &error), 1);
    EXPECT_TRUE(isMissing(error)) << error;
  });
}

// A reference value given is the base of every relative error's denominator.
TEST(NumericEdges, RelativeErrorsUseTheGivenReference) {
  underStepState([] {
    const Vec actual = {12, 14, 11, 7}, predicted = {11, 15, 10, 9};
    FitStatisticsRecord r;
    ASSERT_EQ(fitStatisticsCompute(10, actual.data(), predicted.data(), 4, 0, &r), FitStatus::kDone);
    const struct {
      const char* name;
      double value;
    } fields[] = {{"mre", r.mre},     {"minre", r.minre}, {"maxre", r.maxre},
                  {"mrae", r.mrae},   {"mdrae", r.mdrae}, {"gmrae", r.gmrae}};
    for (const auto& f : fields) EXPECT_NEAR(f.value, refValue(f.name), 1e-15) << f.name;
  });
}

// Large values with a small spread: deviations, not differences of sums of squares.
TEST(NumericEdges, SpreadOfLargeValuesIsNotCancelled) {
  underStepState([] {
    const Vec big = {1e8 + 1, 1e8 + 2, 1e8 + 3}, predicted = {1e8 + 1, 1e8 + 2, 1e8 + 3.5};
    SeriesSummary summary;
    ASSERT_EQ(numSeriesSummary(big.data(), 3, &summary), 3);
    EXPECT_DOUBLE_EQ(summary.stdDev, refValue("big_std"));

    const int32_t periods[] = {0, 0, 0};
    double std = 0, css = 0;
    ASSERT_EQ(accAccumulate(periods, 3, big.data(), 1, 0, 1, 0, kAccStd, &std), AccStatus::kDone);
    ASSERT_EQ(accAccumulate(periods, 3, big.data(), 1, 0, 1, 0, kAccCss, &css), AccStatus::kDone);
    EXPECT_DOUBLE_EQ(std, refValue("big_std"));
    EXPECT_DOUBLE_EQ(css, refValue("big_css"));

    FitStatisticsRecord r;
    // -2: the random-walk R-square is undefined for equal steps.
    EXPECT_EQ(fitStatisticsCompute(kMissing, big.data(), predicted.data(), 3, 0, &r), FitStatus::kUndefined);
    EXPECT_DOUBLE_EQ(r.sst, refValue("big_sst"));
    EXPECT_DOUBLE_EQ(r.rsquare, refValue("big_rsquare"));
    BasicFitStatisticsRecord b;
    fitStatisticsBasic(kMissing, big.data(), predicted.data(), 3, 0, &b);
    EXPECT_DOUBLE_EQ(b.sst, refValue("big_sst"));
    EXPECT_DOUBLE_EQ(b.rsquare, refValue("big_rsquare"));
  });
}

// Chi-square tails up to 2e9 degrees of freedom and Student t tails up to 1e8.
TEST(NumericEdges, TailsForManyDegreesOfFreedom) {
  underStepState([] {
    for (double df : {1e4, 1e6, 1e8, 1e9, 2e9})
      for (double k : {-3, 0, 1, 3, 6}) {
        const double expected = refValue("chisq_" + fmt(df) + "_" + fmt(k));
        const double got = distChiSquareProb(df + k * std::sqrt(2 * df), static_cast<int32_t>(df));
        EXPECT_NEAR(got, expected, 2e-12 * expected) << "df " << df << " k " << k;
      }
    for (int32_t df : {1000, 100000, 10000000, 100000000})
      for (double t : {0.5, 1.96, 3.0, 6.0, 30.0}) {
        const double expected = refValue("t_" + std::to_string(df) + "_" + fmt(t));
        EXPECT_NEAR(distStudentTProb(t * t, df), expected, 2e-12 * expected) << "df " << df << " t " << t;
      }
  });
}

}  // namespace
}  // namespace qtx
