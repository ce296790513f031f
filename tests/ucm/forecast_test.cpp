// Forecasts, limits and components of a model with given values, against statsmodels.
#include <cmath>

#include "numeric/basics.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_fit.h"

namespace qtx::test {
namespace {

class UcmForecastTest : public SessionTest {
 protected:
  std::vector<double> air = seriesValues("AirPassengers");
  UcmModelSpec model() {
    const auto& p = reference()["air_bsm"]["params"];
    UcmModelSpec m;
    m.irregular(p[0]).level(p[1]).slope(p[2]).season(12, false, p[3]);
    return m;
  }
};

TEST_F(UcmForecastTest, LogAirPassengersOnTheModelScale) {
  std::vector<double> logAir(air.size());
  for (size_t i = 0; i < air.size(); ++i) logAir[i] = std::log(air[i]);
  UcmModelSpec m = model();
  UcmSeries series{144, logAir.data(), 0, nullptr};
  UcmForecastResult r;
  ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 24, 0.05, host.pool(), &r), 0);
  const auto& ref = reference()["air_bsm"];
  for (int k = 0; k < 24; ++k) {
    double mean = ref["forecast_mean"][k], var = ref["forecast_var"][k];
    EXPECT_NEAR(r.predicted[144 + k], mean, 1e-6 * std::fabs(mean)) << k;
    EXPECT_NEAR(r.stdErr[144 + k], std::sqrt(var), 1e-6 * std::sqrt(var)) << k;
    EXPECT_NEAR(r.upper[144 + k] - r.predicted[144 + k], 1.959963984540054 * std::sqrt(var), 1e-6) << k;
  }
  for (int t = 0; t < 144; ++t) {
    double level = ref["smoothed_level"][t];
    EXPECT_NEAR(r.level[t], level, 1e-6 * std::fabs(level)) << t;
  }
  // The start-up: 13 diffuse elements are resolved after 13 observations.
  EXPECT_EQ(r.diffuseEnd, 12);
  EXPECT_TRUE(numIsMissing(r.predicted[12]));
  EXPECT_FALSE(numIsMissing(r.predicted[13]));
}

TEST_F(UcmForecastTest, LogTransformBringsForecastsBack) {
  std::vector<double> logAir(air.size());
  for (size_t i = 0; i < air.size(); ++i) logAir[i] = std::log(air[i]);
  UcmModelSpec a = model(), b = model();
  UcmSeries onLog{144, logAir.data(), 0, nullptr}, onSeries{144, air.data(), 0, nullptr};
  UcmForecastResult l, r;
  ASSERT_EQ(ucmForecast(&a.c, &onLog, nullptr, 12, 0.1, host.pool(), &l), 0);
  TransformChoice log{1, 0.0, 0};
  ASSERT_EQ(ucmForecast(&b.c, &onSeries, &log, 12, 0.1, host.pool(), &r), 0);
  for (int t = 144; t < 156; ++t) {
    EXPECT_NEAR(r.lower[t], std::exp(l.lower[t]), 1e-9 * r.lower[t]);
    EXPECT_NEAR(r.upper[t], std::exp(l.upper[t]), 1e-9 * r.upper[t]);
    double s2 = l.stdErr[t] * l.stdErr[t];
    EXPECT_NEAR(r.predicted[t], std::exp(l.predicted[t] + s2 / 2), 1e-6 * r.predicted[t]);
  }
  EXPECT_EQ(r.actual[0], 112.0);
  // An alpha out of range falls back to 0.05.
  UcmModelSpec c = model();
  UcmForecastResult q;
  ASSERT_EQ(ucmForecast(&c.c, &onLog, nullptr, 1, 2.0, host.pool(), &q), 0);
  EXPECT_NEAR(q.upper[144] - q.predicted[144], 1.959963984540054 * q.stdErr[144], 1e-9);
}

}  // namespace
}  // namespace qtx::test
