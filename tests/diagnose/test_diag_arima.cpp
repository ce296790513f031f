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
#include "numeric/transform.h"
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
    ASSERT_EQ(diagArimaTransform(1, 0, 2, air.data(), 144, 0, 12, 0.05, pools.b, &code, &parameter),
              DiagCellStatus::kOk);
    EXPECT_EQ(code, 1);
    DiagArimaRequest q = requestFor(air, 12, pools);
    q.transformCode = code;
    DiagArimaModel m{};
    ASSERT_EQ(diagArimaIdentify(&q, &m), DiagStatus::kDone);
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
      EXPECT_EQ(diagArimaIdentify(&q, &m), DiagStatus::kDone) << y.size();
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
        ASSERT_EQ(diagArimaTransform(kTransformAuto, 0, 2, x.data(), static_cast<int32_t>(x.size()), 12, 12, 0.05,
                                     pools.b, &codes[k], &parameter),
                  DiagCellStatus::kOk);
        DiagArimaRequest q = requestFor(x, 12, pools);
        q.holdout = 12;
        q.transformCode = codes[k];
        q.arMax = q.maMax = 2;  // the differencing is the point here
        DiagArimaModel m{};
        ASSERT_EQ(diagArimaIdentify(&q, &m), DiagStatus::kDone);
        d[k] = m.d;
        seasonalD[k] = m.seasonalD;
      }
      EXPECT_EQ(codes[0], codes[1]) << name;
      EXPECT_EQ(d[0], d[1]) << name;
      EXPECT_EQ(seasonalD[0], seasonalD[1]) << name;
    }
  }), 0) << host.log();
}

// Each METHOD= value runs its own kernel: the tentative orders of the diagnosis are those the
// identification gives with that kernel named directly, on a series where the three kernels
// disagree (so a method wired to another kernel shows). NONE fits no ARMA terms; an unknown
// value runs MINIC.
TEST(DiagArima, MethodRunsTheKernelItNames) {
  test::TestSession host;
  EXPECT_EQ(host.runAsStep([&] {
    Pools pools;
    // An ARMA(2,1) around zero.
    std::vector<double> e = whiteNoise(240, 0.0, 11), y(240, 0.0);
    for (size_t t = 2; t < y.size(); ++t) y[t] = 0.6 * y[t - 1] - 0.5 * y[t - 2] + e[t] + 0.7 * e[t - 1];
    const int32_t n = static_cast<int32_t>(y.size());
    struct Pair {
      int32_t p, q;
      bool operator==(const Pair& o) const { return p == o.p && q == o.q; }
    };
    auto direct = [&](uint8_t kernel) {
      DiagArimaRequest q = requestFor(y, 1, pools);
      IdentControl c{};
      c.method = kernel;
      c.pMax = q.arMax;
      c.qMax = q.maMax;
      c.perrorMin = q.perrorMin;
      c.perrorMax = q.perrorMax;
      c.tableSigLevel = q.sigLevel;
      c.season = 1;
      c.length = c.usableLength = n;
      c.transformOption = 2;
      c.statisticCode = q.statisticCode;
      c.estimationMethod = q.estimationMethod;
      c.minImprovement = 0.001;
      c.workPool = pools.series;
      IdentOrders* orders = nullptr;
      EXPECT_EQ(identArimaOrders(&c, y.data(), &orders, pools.series, nullptr, pools.b, y.data(), y.data(), nullptr, 0,
                                 pools.c),
                IdentStatus::kDone);
      identWorkspacesRelease(&c);
      return orders ? Pair{orders->tentativeP, orders->tentativeQ} : Pair{-1, -1};
    };
    const Pair minic = direct(kIdentMinic), scan = direct(kIdentScan), esacf = direct(kIdentEsacf);
    ASSERT_FALSE(minic == scan) << minic.p << minic.q;
    ASSERT_FALSE(minic == esacf) << minic.p << minic.q;
    ASSERT_FALSE(scan == esacf) << scan.p << scan.q;
    struct Case {
      int32_t code;
      Pair want;
    };
    for (const Case& c : {Case{1, esacf}, Case{2, scan}, Case{3, minic}, Case{9, minic}}) {
      DiagArimaRequest q = requestFor(y, 1, pools);
      q.method = c.code;
      DiagArimaModel m{};
      ASSERT_EQ(diagArimaIdentify(&q, &m), DiagStatus::kDone);
      ASSERT_EQ(m.found, 1) << c.code;
      ASSERT_EQ(m.d, 0) << c.code;
      EXPECT_EQ(m.tentativeStatus, 1) << c.code;
      EXPECT_EQ(m.tentativeP, c.want.p) << c.code;
      EXPECT_EQ(m.tentativeQ, c.want.q) << c.code;
    }
    DiagArimaRequest q = requestFor(y, 1, pools);
    q.method = 0;
    DiagArimaModel none{};
    ASSERT_EQ(diagArimaIdentify(&q, &none), DiagStatus::kDone);
    ASSERT_EQ(none.found, 1);
    EXPECT_EQ(none.p + none.q, 0);
  }), 0) << host.log();
}

// The status of a found model: the first failure byte set in the table's order decides, and
// bytes 7 to 10 do not count.
TEST(DiagArima, FailureFlagsGiveTheStatusOfTheFirstByteSet) {
  using S = DiagCellStatus;
  struct Case {
    std::vector<int> bytes;
    DiagCellStatus status;
  };
  for (const Case& c : {Case{{}, S::kOk}, Case{{0, 12}, S::kNoMemory}, Case{{1}, S::kNoMemory},
                        Case{{2, 4}, S::kNotEnoughData}, Case{{3}, S::kNoVariance}, Case{{4, 5}, S::kNoVariance},
                        Case{{5, 11}, S::kUnstableModel}, Case{{6, 11}, S::kSingularity},
                        Case{{11, 12}, S::kMayNotConverge}, Case{{12, 13}, S::kNoStartValues},
                        Case{{13}, S::kSingularity}, Case{{14}, S::kSingularity}, Case{{7, 8, 9, 10}, S::kOk}}) {
    uint8_t flags[15] = {};
    std::string name;
    for (int b : c.bytes) flags[b] = 1, name += std::to_string(b) + " ";
    EXPECT_EQ(diagArimaFlagStatus(flags), c.status) << name;
  }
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
      ASSERT_EQ(diagArimaIdentify(&q, &m), DiagStatus::kDone) << c.name;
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
      ASSERT_EQ(diagArimaIdentify(&q, &m), DiagStatus::kDone) << n;
      EXPECT_EQ(m.found, 1) << n;
      EXPECT_FALSE(numIsMissing(m.statistic)) << n;
      EXPECT_LE(m.p, 5) << n;
    }
  }), 0) << host.log();
}

}  // namespace
}  // namespace qtx
