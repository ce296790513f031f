// The ARIMA step of the diagnosis on its own: the differencing the unit-root tests choose, the
// orders of the identification, and the series too short to identify.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "arima/ident.h"
#include "diagnose/diag_arima.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

std::vector<double> dataFile(const char* name) {
  std::ifstream in(std::string(test::sourceDir()) + "/tests/arima/data/" + name);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}
std::vector<double> airPassengers() { return dataFile("AirPassengers.txt"); }

// Gaussian white noise of a fixed seed around a level.
std::vector<double> whiteNoise(int32_t n, double level, uint64_t seed) {
  std::vector<double> v;
  auto uniform = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    return ((seed >> 11) + 0.5) / 9007199254740992.0;
  };
  while (static_cast<int32_t>(v.size()) < n) {
    const double r = std::sqrt(-2.0 * std::log(uniform())), a = 6.283185307179586 * uniform();
    v.push_back(level + r * std::cos(a));
  }
  return v;
}

// The step resets its scratch pools, so each role has its own pool, as in the diagnosis.
struct Pools {
  HostPool* series = hostPoolCreate(nullptr, 1024, 6);
  HostPool* b = hostPoolCreate(nullptr, 1024, 6);
  HostPool* c = hostPoolCreate(nullptr, 1024, 6);
  ~Pools() {
    hostPoolDestroy(series);
    hostPoolDestroy(b);
    hostPoolDestroy(c);
  }
};

DiagArimaRequest requestFor(const std::vector<double>& y, int32_t season, const Pools& pools) {
  DiagArimaRequest q{};
  q.series = y.data();
  q.n = static_cast<int32_t>(y.size());
  q.season = season;
  q.transformOption = 2;
  q.method = 3;
  q.arMax = q.maMax = 5;
  q.difMode = q.seasonalDifMode = 1;
  q.perrorMin = 5;
  q.perrorMax = 10;
  q.seasonalArMax = q.seasonalMaMax = 2;
  q.sigLevel = 0.05;
  q.statisticCode = kFitRmse;
  q.estimationMethod = 1;
  q.seriesPool = pools.series;
  q.poolB = pools.b;
  q.poolC = pools.c;
  return q;
}

TEST(DiagArima, LogAirPassengersGetsASeasonalDifferenceAndSeasonalMovingAverage) {
  test::TestSession host;
  EXPECT_EQ(host.runAsStep([&] {
    const std::vector<double> air = airPassengers();
    ASSERT_EQ(air.size(), 144u);
    Pools pools;
    int32_t code = 0;
    double parameter = 0;
    ASSERT_EQ(diagArimaTransform(1, 0, 2, air.data(), 144, 0, 12, 0.05, pools.b, &code, &parameter), 0);
    EXPECT_EQ(code, 1);
    DiagArimaRequest q = requestFor(air, 12, pools);
    q.transformCode = code;
    DiagArimaModel m{};
    ASSERT_EQ(diagArimaIdentify(&q, &m), 0);
    ASSERT_EQ(m.found, 1);
    EXPECT_EQ(m.seasonalD, 1);
    EXPECT_EQ(m.seasonalQ, 1);
    EXPECT_EQ(m.seasonalP, 0);
    EXPECT_EQ(m.transformCode, 1);
    EXPECT_FALSE(numIsNonFinite(m.statistic));
  }), 0) << host.log();
}

TEST(DiagArima, TooShortOrFlatSeriesHasNoModel) {
  test::TestSession host;
  EXPECT_EQ(host.runAsStep([&] {
    Pools pools;
    for (const std::vector<double>& y : {std::vector<double>{1, 2}, std::vector<double>(30, 5.0)}) {
      DiagArimaRequest q = requestFor(y, 1, pools);
      DiagArimaModel m{};
      EXPECT_EQ(diagArimaIdentify(&q, &m), 0) << y.size();
      EXPECT_EQ(m.found, 0) << y.size();
    }
  }), 0) << host.log();
}

// The differencing and the transformation are decided on the fitted span: values held out
// never change them, however far they move.
TEST(DiagArima, HoldoutValuesDecideNothing) {
  test::TestSession host;
  EXPECT_EQ(host.runAsStep([&] {
    Pools pools;
    for (const char* name : {"co2.txt", "AirPassengers.txt"}) {
      const std::vector<double> y = dataFile(name);
      std::vector<double> moved = y;
      for (size_t t = y.size() - 12; t < y.size(); ++t) moved[t] = y[t] * (t % 2 ? 1.4 : 0.7) + 3.0 * (t % 5);
      int32_t codes[2], d[2], seasonalD[2];
      for (int k = 0; k < 2; ++k) {
        const std::vector<double>& x = k ? moved : y;
        double parameter = 0;
        ASSERT_EQ(diagArimaTransform(10, 0, 2, x.data(), static_cast<int32_t>(x.size()), 12, 12, 0.05, pools.b,
                                     &codes[k], &parameter), 0);
        DiagArimaRequest q = requestFor(x, 12, pools);
        q.holdout = 12;
        q.transformCode = codes[k];
        q.arMax = q.maMax = 2;  // the differencing is the point here
        DiagArimaModel m{};
        ASSERT_EQ(diagArimaIdentify(&q, &m), 0);
        d[k] = m.d;
        seasonalD[k] = m.seasonalD;
      }
      EXPECT_EQ(codes[0], codes[1]) << name;
      EXPECT_EQ(d[0], d[1]) << name;
      EXPECT_EQ(seasonalD[0], seasonalD[1]) << name;
    }
  }), 0) << host.log();
}

// Every METHOD= value runs the kernel it names; NONE keeps the nonseasonal orders at 0 and an
// unknown value runs the default, MINIC.
TEST(DiagArima, MethodRunsTheKernelItNames) {
  struct Case {
    int32_t code;
    uint8_t kernel;
    const char* name;
  };
  for (const Case& c : {Case{0, kIdentMinic, "NONE"}, Case{1, kIdentEsacf, "ESACF"}, Case{2, kIdentScan, "SCAN"},
                        Case{3, kIdentMinic, "MINIC"}, Case{9, kIdentMinic, "MINIC"}}) {
    const DiagIdentMethodRow* row = diagIdentMethod(c.code);
    EXPECT_EQ(row->kernel, c.kernel) << c.code;
    EXPECT_STREQ(row->name, c.name) << c.code;
    EXPECT_EQ(row->ordersOff, c.code == 0 ? 1 : 0) << c.code;
  }
  test::TestSession host;
  EXPECT_EQ(host.runAsStep([&] {
    Pools pools;
    // An AR(2) around zero: every method finds a model, NONE one without ARMA terms.
    std::vector<double> e = whiteNoise(200, 0.0, 7), y(200, 0.0);
    for (size_t t = 2; t < y.size(); ++t) y[t] = 0.9 * y[t - 1] - 0.5 * y[t - 2] + e[t];
    for (int32_t code : {0, 1, 2, 3}) {
      DiagArimaRequest q = requestFor(y, 1, pools);
      q.method = code;
      DiagArimaModel m{};
      ASSERT_EQ(diagArimaIdentify(&q, &m), 0);
      ASSERT_EQ(m.found, 1) << code;
      EXPECT_EQ(m.identKernel, diagIdentMethod(code)->kernel) << code;
      if (code == 0) {
        EXPECT_EQ(m.p + m.q, 0);
      } else {
        EXPECT_EQ(m.tentativeStatus, 1) << code;
        EXPECT_GE(m.p, 1) << code;
      }
    }
  }), 0) << host.log();
}

// Stationary series whose level is far from zero keep no difference; series with a trend or a
// seasonal unit root keep theirs.
TEST(DiagArima, DifferencingFollowsTheSeriesNotItsLevel) {
  test::TestSession host;
  EXPECT_EQ(host.runAsStep([&] {
    Pools pools;
    struct Case {
      const char* name;
      std::vector<double> y;
      int32_t transform, d, seasonalD;
    };
    const Case cases[] = {
        {"noise around 10", whiteNoise(120, 10.0, 1), 0, 0, 0},
        {"noise around 500", whiteNoise(120, 500.0, 2), 0, 0, 0},
        {"log AirPassengers", airPassengers(), 1, 0, 1},  // the joint test rejects both roots at 5% (F 3.84 > 3.73)
        {"co2", dataFile("co2.txt"), 0, 0, 1},
        {"nottem", dataFile("nottem.txt"), 0, 0, 1},
    };
    for (const Case& c : cases) {
      DiagArimaRequest q = requestFor(c.y, 12, pools);
      q.transformCode = c.transform;
      DiagArimaModel m{};
      ASSERT_EQ(diagArimaIdentify(&q, &m), 0) << c.name;
      EXPECT_EQ(m.found, 1) << c.name;
      EXPECT_EQ(m.d, c.d) << c.name;
      EXPECT_EQ(m.seasonalD, c.seasonalD) << c.name;
    }
  }), 0) << host.log();
}

// A series too short for the identification tables still gets a model: the fallback orders
// are refined like any others.
TEST(DiagArima, ShortSeriesIsRefinedFromTheFallbackOrders) {
  test::TestSession host;
  EXPECT_EQ(host.runAsStep([&] {
    Pools pools;
    const std::vector<double> nile = dataFile("Nile.txt");
    for (int32_t n : {12, 16, 17}) {
      const std::vector<double> y(nile.begin(), nile.begin() + n);
      DiagArimaRequest q = requestFor(y, 1, pools);
      DiagArimaModel m{};
      ASSERT_EQ(diagArimaIdentify(&q, &m), 0) << n;
      EXPECT_EQ(m.found, 1) << n;
      EXPECT_FALSE(numIsMissing(m.statistic)) << n;
      EXPECT_LE(m.p, 5) << n;
    }
  }), 0) << host.log();
}

}  // namespace
}  // namespace qtx
