// The ARIMA step of the diagnosis on its own: the differencing the unit-root tests choose, the
// orders of the identification, and the series too short to identify.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "diagnose/diag_arima.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

std::vector<double> airPassengers() {
  std::ifstream in(std::string(test::sourceDir()) + "/tests/arima/data/AirPassengers.txt");
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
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

}  // namespace
}  // namespace qtx
