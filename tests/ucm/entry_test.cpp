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

// A series in any unit gets the fit and forecasts of its unit-scale copy, scaled: variances by
// the scale squared (a fixed one given in the series' unit among them), the final level and the
// forecasts by the scale, the log likelihood less n ln(scale) over the n values after the
// diffuse start.
TEST_F(UcmEntryTest, EstimatesAndForecastsFollowTheSeriesUnit) {
  const std::vector<double> air = seriesValues("AirPassengers");
  struct Run {
    UcmFitResult fit;
    UcmForecastResult f;
    double level, season, irregular;
  };
  auto run = [&](double k) {
    std::vector<double> y(air);
    for (double& v : y) v *= k;
    Description d(0);
    d.spec.irregular(kMissing).level(kMissing).season(12, true, 0.5 * k * k, true);
    UcmSeriesData series{144, y.data(), 0, 0, nullptr, 0};
    OptimizerSession session{};
    UcmFitOptions o;
    Run r{};
    EXPECT_EQ(ucmEstimate(host.pool(), &series, &d.d, &o, &session, &r.fit), UcmFitStatus::kDone) << k;
    r.level = d.spec.c.levelVariance;
    r.season = d.spec.c.seasons[0].variance;
    r.irregular = d.spec.c.irregularVariance;
    EXPECT_EQ(ucmForecastDescription(host.pool(), &series, 12, &d.d, 0.05, &r.f), UcmForecastStatus::kDone) << k;
    ucmOptimizerRelease(&session);
    return r;
  };
  const Run unit = run(1);
  ASSERT_EQ(unit.fit.status, UcmFitStatus::kDone);
  auto near = [](double got, double want, double tol) { return std::fabs(got - want) <= tol * std::fabs(want); };
  for (const double k : {1e9, 1e-9, 1e12}) {
    SCOPED_TRACE(k);
    const Run r = run(k);
    ASSERT_EQ(r.fit.status, UcmFitStatus::kDone);
    EXPECT_EQ(r.season, 0.5 * k * k);
    EXPECT_TRUE(near(r.level, unit.level * k * k, 1e-6)) << r.level;
    // The irregular's variance sits at its zero bound (either fit's value is nothing beside
    // the level's): only the likelihood shows that both fits reach one optimum. The diffuse
    // part's terms carry the unit too, so the shift counts the values after it.
    EXPECT_LT(r.irregular, 1e-3 * r.level);
    EXPECT_TRUE(near(r.fit.tests.level.value, unit.fit.tests.level.value * k, 1e-6));
    const int32_t used = unit.fit.observations - (unit.fit.diffuseWidth - unit.fit.unresolved);
    EXPECT_NEAR(r.fit.logLik, unit.fit.logLik - used * std::log(k), 1e-6 * std::fabs(unit.fit.logLik));
    EXPECT_NEAR(r.fit.aic - unit.fit.aic, 2 * used * std::log(k), 1e-6 * std::fabs(unit.fit.aic));
    ASSERT_EQ(r.f.n + r.f.lead, unit.f.n + unit.f.lead);
    for (int t = 13; t < r.f.n + r.f.lead; ++t)
      for (auto [got, want] : {std::pair{r.f.predicted[t], unit.f.predicted[t]}, std::pair{r.f.stdErr[t], unit.f.stdErr[t]},
                               std::pair{r.f.upper[t], unit.f.upper[t]}, std::pair{r.f.level.value[t], unit.f.level.value[t]}})
        EXPECT_TRUE(near(got, want * k, 1e-6)) << t << ": " << got << " vs " << want * k;
  }
}

}  // namespace
}  // namespace qtx::test
