// Forecasts, limits and components of a model with given values, against statsmodels.
#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "numeric/basics.h"
#include "platform/storage/atomic.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_design.h"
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
  ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 24, 0.05, host.pool(), &r), UcmForecastStatus::kDone);
  const auto& ref = reference()["air_bsm"];
  for (int k = 0; k < 24; ++k) {
    double mean = ref["forecast_mean"][k], var = ref["forecast_var"][k];
    EXPECT_NEAR(r.predicted[144 + k], mean, 1e-6 * std::fabs(mean)) << k;
    EXPECT_NEAR(r.stdErr[144 + k], std::sqrt(var), 1e-6 * std::sqrt(var)) << k;
    EXPECT_NEAR(r.upper[144 + k] - r.predicted[144 + k], 1.959963984540054 * std::sqrt(var), 1e-6) << k;
  }
  for (int t = 0; t < 144; ++t) {
    double level = ref["smoothed_level"][t];
    EXPECT_NEAR(r.level.value[t], level, 1e-6 * std::fabs(level)) << t;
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
  ASSERT_EQ(ucmForecast(&a.c, &onLog, nullptr, 12, 0.1, host.pool(), &l), UcmForecastStatus::kDone);
  TransformChoice log{1, 0.0, 0};
  ASSERT_EQ(ucmForecast(&b.c, &onSeries, &log, 12, 0.1, host.pool(), &r), UcmForecastStatus::kDone);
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
  ASSERT_EQ(ucmForecast(&c.c, &onLog, nullptr, 1, 2.0, host.pool(), &q), UcmForecastStatus::kDone);
  EXPECT_NEAR(q.upper[144] - q.predicted[144], 1.959963984540054 * q.stdErr[144], 1e-9);
}

// What the smoother gives beside the components equals statsmodels' smoothing output at the
// same variances (tests/ucm/data/make_smoothed_outputs_reference.py): Nile's level with a step
// regressor in the augmented vector, and log AirPassengers' level, slope and dummy season. The
// smoothed innovation u is the measurement disturbance over its variance h (statsmodels leaves
// its own smoothing error 0 in the exact diffuse phase, so only after it are the two compared),
// its variance D = (h - Var e) / h^2; the components' disturbances carry them from t to t + 1;
// the one-step prediction errors and their variances after the start-up.
TEST_F(UcmForecastTest, SmoothedInnovationsAndDisturbancesMatchPeer) {
  std::ifstream in(std::string(sourceDir()) + "/tests/ucm/data/smoothed_outputs_reference.json");
  const nlohmann::json ref = nlohmann::json::parse(in);
  auto check = [](const UcmForecastResult& r, const nlohmann::json& want, double h, double scale,
                  const std::vector<std::pair<std::string, const UcmComponentSeries*>>& disturbances,
                  const std::vector<double>& y) {
    const int n = r.n, diffuse = want["nobs_diffuse"];
    EXPECT_EQ(r.diffuseEnd, diffuse - 1);
    for (int t = 0; t < n; ++t) {
      const double e = want["measurement"][t], ev = want["measurement_var"][t];
      EXPECT_NEAR(r.irregular.value[t], e, 1e-6 * scale) << t;
      EXPECT_NEAR(r.innovation.value[t], e / h, 1e-6 * scale / h) << t;
      const double D = r.innovation.stdErr[t] * r.innovation.stdErr[t];
      EXPECT_NEAR(h * h * D, h - ev, 1e-6 * scale * scale) << t;
      if (t >= diffuse) {
        EXPECT_NEAR(r.innovation.value[t], double(want["smoothing_error"][t]), 1e-6 * scale / h) << t;
        const double fe = want["forecasts_error"][t], fv = want["forecasts_error_var"][t];
        EXPECT_NEAR(y[t] - r.predicted[t], fe, 1e-6 * scale) << t;
        EXPECT_NEAR(r.stdErr[t] * r.stdErr[t], fv, 1e-6 * fv) << t;
      }
      for (const auto& [name, c] : disturbances) {
        ASSERT_TRUE(c->value) << name;
        const double v = want[name][t], vv = want[name + "_var"][t];
        EXPECT_NEAR(c->value[t], v, 1e-6 * scale) << name << " " << t;
        EXPECT_NEAR(c->stdErr[t] * c->stdErr[t], vv, 1e-6 * scale * scale) << name << " " << t;
      }
    }
  };
  {
    std::vector<double> nile = seriesValues("Nile"), x(102);
    for (int t = 0; t < 102; ++t) x[t] = t >= 28 ? 1.0 : 0.0;
    UcmModelSpec m;
    m.irregular(15099).level(1469.1);
    UcmSeries series{100, nile.data(), 1, x.data()};
    UcmForecastResult r;
    ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 2, 0.05, host.pool(), &r), UcmForecastStatus::kDone);
    check(r, ref["nile_step"], 15099, 100.0, {{"level", &r.levelDisturbance}}, nile);
    // After the sample: no information, the level's own standard error.
    EXPECT_EQ(r.levelDisturbance.value[101], 0.0);
    EXPECT_NEAR(r.levelDisturbance.stdErr[101], std::sqrt(1469.1), 1e-9);
  }
  {
    std::vector<double> logAir(air.size());
    for (size_t i = 0; i < air.size(); ++i) logAir[i] = std::log(air[i]);
    const auto& p = ref["air_bsm"]["params"];
    UcmModelSpec m;
    m.irregular(p[0]).level(p[1]).slope(p[2]).season(12, false, p[3]);
    UcmSeries series{144, logAir.data(), 0, nullptr};
    UcmForecastResult r;
    ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 0, 0.05, host.pool(), &r), UcmForecastStatus::kDone);
    ASSERT_EQ(r.seasonCount, 1);
    check(r, ref["air_bsm"], p[0], 0.01,
          {{"level", &r.levelDisturbance}, {"slope", &r.slopeDisturbance}, {"season", &r.seasonDisturbances[0]}},
          logAir);
  }
}

}  // namespace
}  // namespace qtx::test

namespace qtx::test {
namespace {

// A regressor that is zero over the whole sample leaves its coefficient unresolved: no
// prediction is made rather than one that leaves the coefficient out.
// A series long enough for the smoother's records to go to a utility file, whose first write
// fails (a full disk): the forecast fails with the filter's status and gives no values, and the
// records the filter never wrote are not read.
TEST_F(UcmForecastTest, AFilterThatCannotKeepItsRecordsFailsTheForecast) {
  UcmModelSpec m = model();
  UcmStateSpace* layout = nullptr;
  ASSERT_EQ(ucmStateLayout(&m.c, 0, host.pool(), &layout), UcmSystemStatus::kDone);
  const double perRecord = 8.0 * (layout->m + layout->m * layout->m + layout->m * layout->d);
  const int32_t n = static_cast<int32_t>(kUcmRecordsInMemory / perRecord) + 12;
  std::vector<double> y(static_cast<size_t>(n));
  for (int32_t t = 0; t < n; ++t) y[static_cast<size_t>(t)] = std::log(air[static_cast<size_t>(t % 144)]) + 1e-5 * t;
  UcmSeries series{n, y.data(), 0, nullptr};
  UcmForecastResult r;
  platform::storage::storageHooks().failWriteAfter = 1;
  const UcmForecastStatus status = ucmForecast(&m.c, &series, nullptr, 3, 0.05, host.pool(), &r);
  platform::storage::storageHooks().failWriteAfter = 0;
  EXPECT_EQ(status, UcmForecastStatus::kRecordNotWritten);
  EXPECT_EQ(r.predicted, nullptr);
  const std::string log = host.log();
  EXPECT_NE(log.find("cannot write a utility file"), std::string::npos) << log;
  EXPECT_EQ(log.find("0x00000801"), std::string::npos) << log;  // no read past what was written
}

// A regressor the sample cannot tell apart from the level (zero throughout, or constant 1)
// leaves a direction of the augmented vector unresolved. Nothing that leans on it has a value:
// no one-step prediction, neither the level nor the coefficient when they are confounded; what
// does not lean on it (the level with a zero regressor, the level plus the coefficient of a
// constant one, a forecast where the regressor keeps its sample value) is the local level's
// without the regressor (statsmodels, tests/ucm/data/make_filtered_reference.py).
TEST_F(UcmForecastTest, UnresolvedDirectionsLeaveWhatLeansOnThemMissing) {
  std::ifstream in(std::string(sourceDir()) + "/tests/ucm/data/filtered_reference.json");
  const nlohmann::json ref = nlohmann::json::parse(in)["nile_level"];
  std::vector<double> nile = seriesValues("Nile");
  struct Case {
    double inSample, lead[3];
    bool levelKnown;
  };
  const Case cases[] = {{0.0, {0.0, 1.0, 0.0}, true}, {1.0, {1.0, 2.0, 1.0}, false}};
  for (const Case& k : cases) {
    std::vector<double> x(103, k.inSample);
    for (int j = 0; j < 3; ++j) x[100 + j] = k.lead[j];
    UcmModelSpec m;
    m.irregular(15099).level(1469.1);
    UcmRegressorSlot slot{};
    m.c.regressorCount = 1;
    m.c.regressorSlots = &slot;
    UcmSeries series{100, nile.data(), 1, x.data()};
    UcmForecastResult r;
    ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 3, 0.05, host.pool(), &r), UcmForecastStatus::kDone);
    EXPECT_EQ(r.unresolved, 1);
    const std::string what = "x = " + std::to_string(k.inSample);
    for (int t = 0; t < 100; ++t) EXPECT_TRUE(numIsMissing(r.predicted[t])) << what << " " << t;
    for (int j = 0; j < 3; ++j) {
      const int t = 100 + j;
      if (k.lead[j] == k.inSample) {
        const double mean = ref["forecast"][j], var = ref["forecast_var"][j];
        EXPECT_NEAR(r.predicted[t], mean, 1e-6 * mean) << what << " " << t;
        EXPECT_NEAR(r.stdErr[t], std::sqrt(var), 1e-6 * std::sqrt(var)) << what << " " << t;
        EXPECT_NEAR(r.upper[t] - r.predicted[t], 1.959963984540054 * std::sqrt(var), 1e-6) << what << " " << t;
      } else {
        EXPECT_TRUE(numIsMissing(r.predicted[t])) << what << " " << t;
        EXPECT_TRUE(numIsMissing(r.lower[t])) << what << " " << t;
      }
    }
    ASSERT_EQ(r.slotCount, 1);
    ASSERT_EQ(r.coefficientCounts[0], 1);
    const UcmComponentSeries& sum = r.aggregates[kUcmAggregateRegression];
    ASSERT_NE(sum.value, nullptr);
    for (int t = 0; t < 103; ++t) {
      const double level = ref["level"][t], var = ref["level_var"][t];
      const bool keeps = t < 100 || k.lead[t - 100] == k.inSample;
      // The coefficient never has a value; the level has one unless it is confounded with it.
      EXPECT_TRUE(numIsMissing(r.coefficients[0][0].value[t])) << what << " " << t;
      EXPECT_TRUE(numIsMissing(r.coefficients[0][0].stdErr[t])) << what << " " << t;
      if (k.levelKnown) {
        EXPECT_NEAR(r.level.value[t], level, 1e-6 * level) << what << " " << t;
        EXPECT_NEAR(r.level.stdErr[t], std::sqrt(var), 1e-6 * std::sqrt(var)) << what << " " << t;
      } else {
        EXPECT_TRUE(numIsMissing(r.level.value[t])) << what << " " << t;
        EXPECT_TRUE(numIsMissing(r.level.stdErr[t])) << what << " " << t;
      }
      if (keeps) {
        EXPECT_NEAR(sum.value[t], level, 1e-6 * level) << what << " " << t;
        EXPECT_NEAR(sum.stdErr[t], std::sqrt(var), 1e-6 * std::sqrt(var)) << what << " " << t;
      } else {
        EXPECT_TRUE(numIsMissing(sum.value[t])) << what << " " << t;
      }
      // Never resolved inside the sample: no one-step pair there.
      if (t < 100) {
        EXPECT_TRUE(numIsMissing(r.level.filtered[t])) << what << " " << t;
      }
    }
  }
}

// Monthly values with a quarterly effect: the block season's forecasts hold within a quarter.
TEST_F(UcmForecastTest, BlockSeasonHoldsWithinItsBlocks) {
  const double effect[] = {3, -1, 2, -4};
  std::vector<double> y(48);
  for (int t = 0; t < 48; ++t) y[t] = 10 + effect[(t / 3) % 4] + 0.01 * ((t * 7) % 5 - 2);
  std::vector<UcmBlockSeasonSpec> blocks = {UcmBlockSeasonSpec{4, 3, 1, {1e-4}, {0}, 0}};
  UcmModelSpec m;
  m.irregular(1e-4).level(1e-6);
  m.c.blockSeasonCount = 1;
  m.c.blockSeasons = blocks.data();
  UcmSeries series{48, y.data(), 0, nullptr};
  UcmForecastResult r;
  ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 6, 0.05, host.pool(), &r), UcmForecastStatus::kDone);
  for (int q = 0; q < 2; ++q) {
    int t = 48 + 3 * q;
    EXPECT_NEAR(r.blockSeasons[0].value[t + 1], r.blockSeasons[0].value[t], 1e-9);
    EXPECT_NEAR(r.blockSeasons[0].value[t + 2], r.blockSeasons[0].value[t], 1e-9);
    EXPECT_NEAR(r.predicted[t], 10 + effect[q], 0.05) << q;
  }
  EXPECT_GT(std::fabs(r.blockSeasons[0].value[51] - r.blockSeasons[0].value[48]), 1.0);
}

}  // namespace
}  // namespace qtx::test

namespace qtx::test {
namespace {

// The aggregates, a random coefficient and a spline season against statsmodels at fixed
// parameters (tests/ucm/data/make_aggregate_reference.py): values and variances over the
// sample (smoothed) and the lead (forecast).
class UcmCombinationTest : public SessionTest {
 protected:
  const nlohmann::json& ref() {
    static nlohmann::json j = [] {
      std::ifstream in(std::string(sourceDir()) + "/tests/ucm/data/aggregate_reference.json");
      return nlohmann::json::parse(in);
    }();
    return j;
  }
  // Every value of the series against the reference's, to 1e-6 relative to its size.
  static void expectSeries(const UcmComponentSeries& c, const nlohmann::json& value, const nlohmann::json& var,
                           const std::string& what) {
    ASSERT_NE(c.value, nullptr) << what;
    for (size_t t = 0; t < value.size(); ++t) {
      const double v = value[t], q = var[t];
      EXPECT_NEAR(c.value[t], v, 1e-6 * std::fmax(1.0, std::fabs(v))) << what << " " << t;
      EXPECT_NEAR(c.stdErr[t], std::sqrt(q), 1e-6 * std::fmax(1.0, std::sqrt(q))) << what << " " << t;
    }
  }
};

TEST_F(UcmCombinationTest, AggregatesMatchPeer) {
  {
    const auto& r = ref()["air"];
    const auto& p = r["params"];
    std::vector<double> y = seriesValues("AirPassengers", true), x(156);
    for (int t = 0; t < 156; ++t) x[t] = t >= 60 ? 1.0 : 0.0;
    UcmModelSpec m;
    m.irregular(p["irregular"]).level(p["level"]).slope(p["slope"]).season(12, false, p["season"]);
    m.autoreg(p["ar"], p["ar_variance"]);
    UcmSeries series{144, y.data(), 1, x.data()};
    UcmForecastResult f;
    ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 12, 0.05, host.pool(), &f), UcmForecastStatus::kDone);
    expectSeries(f.aggregates[kUcmAggregateTrend], r["trend"], r["trend_var"], "air trend");
    expectSeries(f.aggregates[kUcmAggregateRegression], r["regression"], r["regression_var"], "air regression");
    expectSeries(f.aggregates[kUcmAggregateCycles], r["cycles"], r["cycles_var"], "air cycles");
    expectSeries(f.aggregates[kUcmAggregateSignal], r["signal"], r["signal_var"], "air signal");
  }
  {
    const auto& r = ref()["deaths"];
    const auto& p = r["params"];
    std::vector<double> y = seriesValues("USAccDeaths"), x(78, 0.0);
    x[30] = 1.0;
    UcmModelSpec m;
    m.irregular(p["irregular"]).level(p["level"]).season(12, false, p["season"]);
    m.cycle(1, p["damping"], p["frequency"], p["cycle"], false);
    UcmSeries series{72, y.data(), 1, x.data()};
    UcmForecastResult f;
    ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 6, 0.05, host.pool(), &f), UcmForecastStatus::kDone);
    expectSeries(f.aggregates[kUcmAggregateTrend], r["trend"], r["trend_var"], "deaths trend");
    expectSeries(f.aggregates[kUcmAggregateRegression], r["regression"], r["regression_var"], "deaths regression");
    expectSeries(f.aggregates[kUcmAggregateCycles], r["cycles"], r["cycles_var"], "deaths cycles");
    expectSeries(f.aggregates[kUcmAggregateSignal], r["signal"], r["signal_var"], "deaths signal");
  }
  // Only what adds to the aggregate before it is there: a local level alone has its trend.
  UcmModelSpec m;
  m.irregular(15099).level(1469.1);
  std::vector<double> nile = seriesValues("Nile");
  UcmSeries series{100, nile.data(), 0, nullptr};
  UcmForecastResult f;
  ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 2, 0.05, host.pool(), &f), UcmForecastStatus::kDone);
  ASSERT_NE(f.aggregates[kUcmAggregateTrend].value, nullptr);
  for (int t = 0; t < 102; ++t) EXPECT_EQ(f.aggregates[kUcmAggregateTrend].value[t], f.level.value[t]) << t;
  EXPECT_EQ(f.aggregates[kUcmAggregateRegression].value, nullptr);
  EXPECT_EQ(f.aggregates[kUcmAggregateCycles].value, nullptr);
  EXPECT_EQ(f.aggregates[kUcmAggregateSignal].value, nullptr);
}

// The one-step pairs: each component given the values before each time, from the end of the
// diffuse start-up on (missing before), the forecasts after the sample, against statsmodels'
// predicted states (tests/ucm/data/make_filtered_reference.py). A fixed coefficient's own series
// is its final estimate at every time.
TEST_F(UcmCombinationTest, OneStepComponentsMatchPeer) {
  std::ifstream in(std::string(sourceDir()) + "/tests/ucm/data/filtered_reference.json");
  const nlohmann::json refs = nlohmann::json::parse(in);
  auto expectFiltered = [](const UcmComponentSeries& c, const nlohmann::json& r, const std::string& name) {
    ASSERT_NE(c.filtered, nullptr) << name;
    const int first = r["first"];
    const nlohmann::json& value = r[name];
    const nlohmann::json& var = r[name + "_var"];
    for (size_t t = 0; t < value.size(); ++t) {
      if (int(t) < first) {
        EXPECT_TRUE(numIsMissing(c.filtered[t])) << name << " " << t;
        continue;
      }
      const double v = value[t], q = var[t];
      EXPECT_NEAR(c.filtered[t], v, 1e-6 * std::fmax(1.0, std::fabs(v))) << name << " " << t;
      EXPECT_NEAR(c.filteredStdErr[t], std::sqrt(q), 1e-6 * std::fmax(1.0, std::sqrt(q))) << name << " " << t;
    }
  };
  UcmRegressorSlot slot{};
  {
    const auto& r = refs["air"];
    const auto& p = r["params"];
    std::vector<double> y = seriesValues("AirPassengers", true), x(156);
    for (int t = 0; t < 156; ++t) x[t] = t >= 60 ? 1.0 : 0.0;
    UcmModelSpec m;
    m.irregular(p["irregular"]).level(p["level"]).slope(p["slope"]).season(12, false, p["season"]);
    m.autoreg(p["ar"], p["ar_variance"]);
    m.c.regressorCount = 1;
    m.c.regressorSlots = &slot;
    UcmSeries series{144, y.data(), 1, x.data()};
    UcmForecastResult f;
    ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 12, 0.05, host.pool(), &f), UcmForecastStatus::kDone);
    expectFiltered(f.level, r, "level");
    expectFiltered(f.slope, r, "slope");
    expectFiltered(f.seasons[0], r, "season");
    expectFiltered(f.autoreg, r, "ar");
    expectFiltered(f.aggregates[kUcmAggregateSignal], r, "signal");
    ASSERT_EQ(f.slotCount, 1);
    ASSERT_EQ(f.coefficientCounts[0], 1);
    const UcmComponentSeries& b = f.coefficients[0][0];
    expectFiltered(b, r, "coefficient");
    for (int t = 0; t < 156; ++t) {
      EXPECT_EQ(b.value[t], b.value[155]) << t;
      EXPECT_EQ(b.stdErr[t], b.stdErr[155]) << t;
    }
    // After the sample the one-step pair is the forecast, as the smoothed one is.
    EXPECT_NEAR(b.value[155], b.filtered[155], 1e-12);
    EXPECT_NEAR(b.stdErr[155], b.filteredStdErr[155], 1e-12);
  }
  {
    const auto& r = refs["deaths"];
    const auto& p = r["params"];
    std::vector<double> y = seriesValues("USAccDeaths"), x(78, 0.0);
    x[30] = 1.0;
    UcmModelSpec m;
    m.irregular(p["irregular"]).level(p["level"]).season(12, false, p["season"]);
    m.cycle(1, p["damping"], p["frequency"], p["cycle"], false);
    m.c.regressorCount = 1;
    m.c.regressorSlots = &slot;
    UcmSeries series{72, y.data(), 1, x.data()};
    UcmForecastResult f;
    ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 6, 0.05, host.pool(), &f), UcmForecastStatus::kDone);
    expectFiltered(f.level, r, "level");
    expectFiltered(f.seasons[0], r, "season");
    expectFiltered(f.cycles[0], r, "cycle");
    expectFiltered(f.coefficients[0][0], r, "coefficient");
    expectFiltered(f.aggregates[kUcmAggregateTrend], r, "trend");
    expectFiltered(f.aggregates[kUcmAggregateCycles], r, "cycles");
    // The irregular outside the state: 0 with its variance, whatever came before.
    ASSERT_NE(f.irregular.filtered, nullptr);
    for (int t = 0; t < 78; ++t) {
      EXPECT_EQ(f.irregular.filtered[t], 0.0) << t;
      EXPECT_NEAR(f.irregular.filteredStdErr[t], std::sqrt(double(p["irregular"])), 1e-9) << t;
    }
  }
}

TEST_F(UcmCombinationTest, RandomCoefficientAndSplineSeasonMatchPeer) {
  {
    const auto& r = ref()["nile_random"];
    const auto& p = r["params"];
    std::vector<double> y = seriesValues("Nile"), x = r["x"].get<std::vector<double>>();
    UcmModelSpec m;
    m.irregular(p["irregular"]).level(p["level"]);
    UcmRegressorSlot slot{};
    slot.random = 1;
    slot.variance = p["coefficient"];
    slot.fixedVariance = 1;
    m.c.regressorCount = 1;
    m.c.regressorSlots = &slot;
    double* fixed = nullptr;
    int32_t k = 0;
    UcmRandomDesign design;
    ASSERT_EQ(ucmRegressionDesign(&m.c, x.data(), 1, 100, 3, host.pool(), &fixed, &k, &design), UcmDesignStatus::kDone);
    ASSERT_EQ(k, 0);
    UcmSeries series{100, y.data(), 0, nullptr, &design};
    UcmForecastResult f;
    ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 3, 0.05, host.pool(), &f), UcmForecastStatus::kDone);
    ASSERT_EQ(f.slotCount, 1);
    ASSERT_EQ(f.coefficientCounts[0], 1);
    expectSeries(f.coefficients[0][0], r["coefficient"], r["coefficient_var"], "coefficient");
    expectSeries(f.effects[0], r["effect"], r["effect_var"], "effect");
    expectSeries(f.aggregates[kUcmAggregateRegression], r["regression"], r["regression_var"], "regression");
  }
  {
    const auto& r = ref()["deaths_spline"];
    const auto& p = r["params"];
    std::vector<double> y = seriesValues("USAccDeaths");
    UcmModelSpec m;
    m.irregular(p["irregular"]).level(p["level"]);
    int32_t knots[] = {4, 8};
    UcmKnotList list{2, knots};
    UcmSplineSeasonTerm term{12, 1, 3, &list, nullptr, 0, p["season"], 1};
    m.c.splineSeasonCount = 1;
    m.c.splineSeasons = &term;
    double* fixed = nullptr;
    int32_t k = 0;
    UcmRandomDesign design;
    ASSERT_EQ(ucmRegressionDesign(&m.c, nullptr, 0, 72, 6, host.pool(), &fixed, &k, &design), UcmDesignStatus::kDone);
    ASSERT_EQ(design.columns, int32_t(r["columns"]));
    UcmSeries series{72, y.data(), 0, nullptr, &design};
    UcmForecastResult f;
    ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 6, 0.05, host.pool(), &f), UcmForecastStatus::kDone);
    ASSERT_EQ(f.splineSeasonCount, 1);
    expectSeries(f.splineSeasons[0], r["season"], r["season_var"], "spline season");
    expectSeries(f.aggregates[kUcmAggregateSignal], r["signal"], r["signal_var"], "signal");
    // A spline season is a season: the trend and regression aggregate leaves it out.
    EXPECT_EQ(f.aggregates[kUcmAggregateRegression].value, nullptr);
  }
}

}  // namespace
}  // namespace qtx::test
