// The data view of a description and the estimation and forecasting entry points.
#include <cmath>

#include "numeric/basics.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_entry.h"

namespace qtx::test {
namespace {

struct Description {
  UcmModelSpec spec;
  std::vector<TransformChoice> transforms;
  std::vector<UcmInputDelay> delays;
  std::vector<std::vector<int32_t>> orders;
  UcmDescription d{};
  explicit Description(int k) : transforms(k + 1), delays(k), orders(k) {
    spec.c.regressorCount = k;
    d.transforms = transforms.data();
    d.delays = delays.data();
    d.components = &spec.c;
  }
  void difference(int i, std::vector<int32_t> lags, int delay = 0) {
    orders[i] = std::move(lags);
    delays[i] = UcmInputDelay{delay, static_cast<int32_t>(orders[i].size()), orders[i].data()};
  }
};

class UcmEntryTest : public SessionTest {};

TEST_F(UcmEntryTest, DataViewSpansAndFailures) {
  const double M = kMissing;
  std::vector<double> y = {M, 1, 2, 3, 4, 5, 6, 7, M, M};
  std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, M, M, M};
  const double* cols[] = {x.data()};
  UcmSeriesData series{10, y.data(), 0, 0, cols, 0};

  // Delay 1 and one difference: the regressor starts at 1 and ends at 7 (+1 delay).
  Description a(1);
  a.difference(0, {1}, 1);
  ASSERT_EQ(ucmDataSetup(&series, &a.d, 5, 1), UcmDataStatus::kDone);
  auto* view = static_cast<UcmData*>(a.d.dataView);
  EXPECT_EQ(a.d.spanStart, 2);
  EXPECT_EQ(a.d.spanEnd, 8);
  EXPECT_EQ(view->lead, 0);  // nothing left of the regressor after the span
  EXPECT_EQ(view->x[0], 1.0);  // x(1) - x(0) seen at time 2
  EXPECT_EQ(view->usable, 6);
  ucmWorkRelease(&a.d);

  struct Case {
    std::vector<double> y, x;
    std::vector<int32_t> lags;
    UcmDataStatus status;
  } cases[] = {
      {{}, {}, {}, UcmDataStatus::kTooFewObservations},
      {{1, 2, 3}, {1, 2, 3}, {1, 2}, UcmDataStatus::kTooFewObservations},     // differencing leaves nothing
      {{M, M, 3, 4}, {1, 2, M, M}, {}, UcmDataStatus::kTooFewObservations},   // spans do not meet
      {{1, 2, 3, 4, 5}, {1, M, 3, 4, 5}, {}, UcmDataStatus::kRegressorMissing},
      {{1, 2, 3, 4, 5}, {1, 1e200, 3, 4, 5}, {}, UcmDataStatus::kRegressorMissing},
  };
  for (Case& c : cases) {
    Description b(1);
    b.difference(0, c.lags);
    const double* col[] = {c.x.data()};
    UcmSeriesData s{static_cast<int32_t>(c.y.size()), c.y.data(), 0, 0, col, 0};
    EXPECT_EQ(ucmDataSetup(&s, &b.d, 0, 1), c.status) << c.y.size();
    EXPECT_EQ(b.d.dataPool, nullptr);
  }
  // A log transform of a series with a non-positive value leaves that value missing.
  Description l(0);
  l.transforms[0] = TransformChoice{1, 0.0, 0};
  std::vector<double> z = {1, 0, std::exp(1.0), 4};
  UcmSeriesData zs{4, z.data(), 0, 0, nullptr, 0};
  ASSERT_EQ(ucmDataSetup(&zs, &l.d, 0, 1), UcmDataStatus::kDone);
  view = static_cast<UcmData*>(l.d.dataView);
  EXPECT_TRUE(numIsNonFinite(view->y[1]));
  EXPECT_NEAR(view->y[2], 1.0, 1e-15);
  EXPECT_EQ(view->usable, 3);
  ucmWorkRelease(&l.d);
}

TEST_F(UcmEntryTest, EstimateAndForecastADescription) {
  std::vector<double> air = seriesValues("AirPassengers");
  Description d(0);
  d.transforms[0] = TransformChoice{1, 0.0, 2};
  d.spec.irregular(kMissing).level(kMissing).slope(kMissing).season(12, false, kMissing);
  UcmSeriesData series{144, air.data(), 0, 0, nullptr, 0};
  OptimizerSession session{};
  UcmFitOptions o;
  o.iterationLimit = 200;
  UcmFitResult fit;
  ASSERT_EQ(ucmEstimate(host.pool(), &series, &d.d, &o, &session, &fit), UcmFitStatus::kDone);
  const auto& ref = reference()["air_bsm"]["params"];
  EXPECT_NEAR(d.spec.c.levelVariance, double(ref[1]), 0.02 * double(ref[1]));
  UcmForecastResult f;
  ASSERT_EQ(ucmForecastDescription(host.pool(), &series, 12, &d.d, 0.05, &f), UcmForecastStatus::kDone);
  EXPECT_EQ(f.lead, 12);
  // Forecasts on the series' scale, inside their limits and above the last year's level.
  for (int t = 144; t < 156; ++t) {
    EXPECT_LT(f.lower[t], f.predicted[t]);
    EXPECT_GT(f.upper[t], f.predicted[t]);
    EXPECT_GT(f.predicted[t], air[t - 12]);
  }
  EXPECT_EQ(d.d.dataPool, nullptr);
  ucmOptimizerRelease(&session);
}

}  // namespace
}  // namespace qtx::test
