// Chi-square tests of the final state.
#include <cmath>

#include "numeric/basics.h"
#include "numeric/dist.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_fit.h"

namespace qtx::test {
namespace {

class UcmStatsTest : public SessionTest {};

TEST_F(UcmStatsTest, CycleAmplitudeAndSingleTests) {
  UcmModelSpec m;
  m.irregular(1).level(1).cycle(1, 0.9, 0.5, 1.0);
  UcmStateSpace* s = setUp(m, host.pool());
  FilterResults* r = nullptr;
  ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 5, 0, kUcmStoreFilter, &r), 0);
  const double a[] = {50, 3, 4};
  std::memcpy(r->finalA, a, sizeof a);
  for (int i = 0; i < 3; ++i) r->finalP[i * 3 + i] = 4.0;
  UcmFinalStateTests t;
  ASSERT_EQ(ucmFinalStateTests(s, r, host.pool(), &t), 0);
  EXPECT_DOUBLE_EQ(t.amplitude[0], 5.0);
  EXPECT_DOUBLE_EQ(t.amplitudePercent[0], 10.0);
  EXPECT_EQ(t.cycles[0].df, 2);
  EXPECT_DOUBLE_EQ(t.cycles[0].statistic, 25.0 / 4);
  EXPECT_DOUBLE_EQ(t.level.statistic, 2500.0 / 4);
  EXPECT_EQ(t.level.df, 1);
  EXPECT_EQ(t.irregular.df, 1);
  EXPECT_TRUE(numIsMissing(t.irregular.statistic));
  // A zero variance leaves nothing to test.
  r->finalP[0] = 0;
  ASSERT_EQ(ucmFinalStateTests(s, r, host.pool(), &t), 0);
  EXPECT_EQ(t.level.df, 0);
  EXPECT_TRUE(numIsMissing(t.level.pValue));
}

// A block season whose blocks are one period long is the plain season of its length: the same
// likelihood and the same joint test of its final state (3 degrees of freedom for length 4).
TEST_F(UcmStatsTest, BlockSeasonFinalStateTestEqualsThePlainSeasons) {
  std::vector<double> y = seriesValues("USAccDeaths");
  UcmModelSpec plain, blocks;
  plain.irregular(90000, true).level(40000, true).season(4, false, 5000, true);
  std::vector<UcmBlockSeasonSpec> list = {UcmBlockSeasonSpec{4, 1, 0, {5000}, {0}, 1}};
  blocks.irregular(90000, true).level(40000, true);
  blocks.c.blockSeasonCount = 1;
  blocks.c.blockSeasons = list.data();
  OptimizerSession session{};
  UcmSeries series{72, y.data(), 0, nullptr};
  UcmFitOptions o;
  UcmFitResult a, b;
  ASSERT_EQ(ucmFit(&plain.c, &series, &o, &session, host.pool(), &a), 0);
  ASSERT_EQ(ucmFit(&blocks.c, &series, &o, &session, host.pool(), &b), 0);
  ucmOptimizerRelease(&session);
  EXPECT_NEAR(b.logLik, a.logLik, 1e-9 * std::fabs(a.logLik));
  EXPECT_EQ(a.tests.seasons[0].df, 3);
  EXPECT_EQ(b.tests.blockSeasons[0].df, 3);
  EXPECT_NEAR(b.tests.blockSeasons[0].statistic, a.tests.seasons[0].statistic, 1e-8 * a.tests.seasons[0].statistic);
  EXPECT_NEAR(b.tests.blockSeasons[0].pValue, a.tests.seasons[0].pValue, 1e-10);
}

TEST_F(UcmStatsTest, TrigonometricSeasonAndRegressionAfterAFit) {
  std::vector<double> air = seriesValues("AirPassengers", true);
  UcmModelSpec m;
  m.irregular(kMissing).level(kMissing).slope(kMissing).season(12, true, kMissing);
  OptimizerSession session{};
  UcmSeries series{144, air.data(), 0, nullptr};
  UcmFitOptions o;
  o.iterationLimit = 200;
  UcmFitResult r;
  ASSERT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &r), 0);
  // The maximum statsmodels finds (approximate diffuse start, 13 observations burnt), within
  // 2%: the irregular and season variances are weakly identified.
  const auto& p = reference()["air_bsm_trig"]["params"];
  EXPECT_NEAR(m.c.irregularVariance, double(p[0]), 0.02 * double(p[0]));
  EXPECT_NEAR(m.c.levelVariance, double(p[1]), 0.02 * double(p[1]));
  EXPECT_LT(m.c.slopeVariance, 1e-8);
  EXPECT_NEAR(m.c.seasons[0].variance, double(p[3]), 0.02 * double(p[3]));
  EXPECT_EQ(r.tests.seasons[0].df, 11);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(r.tests.harmonics[k].df, 2) << k;
  EXPECT_EQ(r.tests.harmonics[5].df, 1);
  EXPECT_LT(r.tests.seasons[0].pValue, 1e-6);  // a strong season
  ucmOptimizerRelease(&session);

  // The step regressor on the Nile: coefficient and variance as statsmodels smooths them.
  std::vector<double> nile = seriesValues("Nile"), x(100);
  for (int t = 0; t < 100; ++t) x[t] = t >= 28 ? 1.0 : 0.0;
  UcmModelSpec n;
  n.irregular(15099, true).level(1469.1, true);
  UcmStateSpace* s = nullptr;
  ASSERT_EQ(ucmStateLayout(&n.c, 1, host.pool(), &s), 0);
  ucmParameterVectorBuild(&n.c, s);
  ucmSystemBuild(s);
  FilterResults* f = nullptr;
  ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 100, 0, kUcmStoreFilter, &f), 0);
  UcmFilterData data{100, 0, nile.data(), x.data()};
  ASSERT_EQ(ucmKalmanFilter(s, &data, f), 0);
  UcmFinalStateTests t;
  ASSERT_EQ(ucmFinalStateTests(s, f, host.pool(), &t), 0);
  const auto& ref = reference()["nile_step"];
  double beta = ref["beta"], var = ref["beta_var"];
  EXPECT_NEAR(t.regressors[0].value, beta, 1e-7 * std::fabs(beta));
  EXPECT_NEAR(t.regressors[0].statistic, beta * beta / var, 1e-5 * beta * beta / var);
  EXPECT_NEAR(t.regressors[0].pValue, distChiSquareProb(beta * beta / var, 1), 1e-9);
}

}  // namespace
}  // namespace qtx::test
