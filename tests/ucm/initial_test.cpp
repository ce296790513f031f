// Starting values from the data.
#include <cmath>

#include "numeric/basics.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_fit.h"

namespace qtx::test {
namespace {

class UcmInitialTest : public SessionTest {
 protected:
  UcmInitialStatus run(UcmModelSpec& m, const std::vector<double>& y) {
    UcmSeries s{static_cast<int32_t>(y.size()), y.data(), 0, nullptr};
    return ucmInitialValues(&m.c, &s, host.pool());
  }
};

TEST_F(UcmInitialTest, ShortConstantAndEmptySeries) {
  UcmModelSpec seasonal;
  seasonal.irregular(kMissing).season(4, true, kMissing);
  EXPECT_EQ(run(seasonal, {1, 2, 4}), UcmInitialStatus::kTooFewObservations);
  UcmModelSpec plain;
  plain.irregular(kMissing).level(kMissing);
  EXPECT_EQ(run(plain, {1, 2, 4}), UcmInitialStatus::kDone);
  UcmModelSpec constant;
  constant.irregular(kMissing).level(kMissing);
  EXPECT_EQ(run(constant, {5, 5, 5, 5, 5}), UcmInitialStatus::kFailed);
  UcmModelSpec single;
  single.irregular(kMissing);
  EXPECT_EQ(run(single, {kMissing, 3, kMissing}), UcmInitialStatus::kFailed);
}

TEST_F(UcmInitialTest, SharesOfTheResidualVariance) {
  // A straight line plus alternating noise: the residuals of the line fit are the noise.
  std::vector<double> y(40);
  for (int t = 0; t < 40; ++t) y[t] = 2 + 0.5 * t + (t % 2 ? 1.0 : -1.0);
  UcmModelSpec m;
  m.irregular(kMissing).level(kMissing).slope(kMissing).season(39, false, kMissing).autoreg(kMissing, kMissing);
  m.c.arDampingFactor = kMissing;
  ASSERT_EQ(run(m, y), UcmInitialStatus::kDone);
  // The residual variance is about 1 (the line absorbs a little of the alternation).
  EXPECT_NEAR(m.c.irregularVariance, 0.8, 0.01);
  EXPECT_NEAR(m.c.levelVariance, 0.3, 0.01);
  EXPECT_NEAR(m.c.slopeVariance, 0.3, 0.01);
  EXPECT_EQ(m.c.seasons[0].variance, 0.5);  // a season of n - 1 gets half of 1
  EXPECT_EQ(m.c.arDampingFactor, 0.5);
  EXPECT_NEAR(m.c.arVariance, 0.5, 0.01);
  // Given values stay.
  UcmModelSpec g;
  g.irregular(7.0).level(kMissing);
  ASSERT_EQ(run(g, y), UcmInitialStatus::kDone);
  EXPECT_EQ(g.c.irregularVariance, 7.0);
}

TEST_F(UcmInitialTest, CycleFrequenciesFromThePeriodogram) {
  // 255 values: the last 254 make the segment; peaks at j = 5 and j = 20, with j = 6 next
  // to the first in size but too close to it.
  std::vector<double> y(255);
  for (int t = 0; t < 255; ++t) {
    double u = t - 1;  // the segment starts at the second value
    y[t] = 3 * std::sin(2 * M_PI * 5 * u / 254) + 2 * std::sin(2 * M_PI * 6 * u / 254) + std::cos(2 * M_PI * 20 * u / 254);
  }
  UcmModelSpec m;
  m.irregular(kMissing).cycle(1, kMissing, kMissing, kMissing).cycle(1, kMissing, kMissing, kMissing);
  ASSERT_EQ(run(m, y), UcmInitialStatus::kDone);
  EXPECT_NEAR(m.c.cycles[0].frequency, 2 * M_PI * 5 / 254, 1e-12);
  EXPECT_NEAR(m.c.cycles[1].frequency, 2 * M_PI * 20 / 254, 1e-12);
  EXPECT_EQ(m.c.cycles[0].dampingFactor, 0.9);
  // A peak at j = 1 (a period longer than the segment over 2.1) spreads the missing cycles.
  std::vector<double> slow(255);
  for (int t = 0; t < 255; ++t) slow[t] = std::sin(2 * M_PI * (t - 1) / 254);
  UcmModelSpec s;
  s.irregular(kMissing).cycle(1, kMissing, kMissing, kMissing).cycle(1, kMissing, kMissing, kMissing);
  ASSERT_EQ(run(s, slow), UcmInitialStatus::kDone);
  EXPECT_NEAR(s.c.cycles[0].frequency, 2 * M_PI / (254.0 / 4), 1e-12);
  EXPECT_NEAR(s.c.cycles[1].frequency, 2 * M_PI / (254.0 * 2 / 4), 1e-12);
}

}  // namespace
}  // namespace qtx::test
