// Chi-square tests of the final state.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "numeric/basics.h"
#include "numeric/dist.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_design.h"
#include "ucm/ucm_fit.h"

namespace qtx::test {
namespace {

class UcmStatsTest : public SessionTest {};

TEST_F(UcmStatsTest, CycleAmplitudeAndSingleTests) {
  UcmModelSpec m;
  m.irregular(1).level(1).cycle(1, 0.9, 0.5, 1.0);
  UcmStateSpace* s = setUp(m, host.pool());
  FilterResults* r = nullptr;
  ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 5, 0, kUcmStoreFilter, &r), UcmFilterStatus::kDone);
  const double a[] = {50, 3, 4};
  std::memcpy(r->finalA, a, sizeof a);
  for (int i = 0; i < 3; ++i) r->finalP[i * 3 + i] = 4.0;
  UcmFinalStateTests t;
  ASSERT_EQ(ucmFinalStateTests(s, r, host.pool(), &t), UcmMemoryStatus::kDone);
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
  ASSERT_EQ(ucmFinalStateTests(s, r, host.pool(), &t), UcmMemoryStatus::kDone);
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
  ASSERT_EQ(ucmFit(&plain.c, &series, &o, &session, host.pool(), &a), UcmFitStatus::kDone);
  ASSERT_EQ(ucmFit(&blocks.c, &series, &o, &session, host.pool(), &b), UcmFitStatus::kDone);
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
  ASSERT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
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
  ASSERT_EQ(ucmStateLayout(&n.c, 1, host.pool(), &s), UcmSystemStatus::kDone);
  (void)ucmParameterVectorBuild(&n.c, s);
  (void)ucmSystemBuild(s);
  FilterResults* f = nullptr;
  ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 100, 0, kUcmStoreFilter, &f), UcmFilterStatus::kDone);
  UcmFilterData data{100, 0, nile.data(), x.data()};
  ASSERT_EQ(ucmKalmanFilter(s, &data, f), UcmFilterStatus::kDone);
  UcmFinalStateTests t;
  ASSERT_EQ(ucmFinalStateTests(s, f, host.pool(), &t), UcmMemoryStatus::kDone);
  const auto& ref = reference()["nile_step"];
  double beta = ref["beta"], var = ref["beta_var"];
  EXPECT_NEAR(t.regressors[0].value, beta, 1e-7 * std::fabs(beta));
  EXPECT_NEAR(t.regressors[0].statistic, beta * beta / var, 1e-5 * beta * beta / var);
  EXPECT_NEAR(t.regressors[0].pValue, distChiSquareProb(beta * beta / var, 1), 1e-9);
}

// The tests of the regression parts of the final state, against their hand computation: a
// plain random group of two coefficients (each alone, 1 degree of freedom even when its
// variance leaves nothing to test), a random spline and a stochastic spline season in the
// state, a fixed spline and a deterministic spline season in the augmented estimate (joint
// tests x' V^- x with the rank of V as degrees of freedom).
TEST_F(UcmStatsTest, RegressionBlocksOfTheFinalState) {
  UcmModelSpec spec;
  spec.irregular(1, true).level(1, true);
  std::vector<double> rows(5 * 7, 1.0);
  UcmRandomGroup groups[3] = {{kUcmParamRandomGroup, 0, 2, 1.0, 1},
                              {kUcmParamRandomSpline, 3, 2, 1.0, 1},
                              {kUcmParamSplineSeason, 0, 3, 1.0, 1}};
  // Fixed columns: a plain regressor, the spline of slot 1 (2 columns), spline season 2 (2).
  UcmFixedBlock blocks[2] = {{kUcmParamRandomSpline, 1, 1, 2}, {kUcmParamSplineSeason, 1, 3, 2}};
  UcmRandomDesign random{7, 5, rows.data(), 3, groups, nullptr, 0, nullptr, 2, blocks};
  UcmStateSpace* s = nullptr;
  ASSERT_EQ(ucmStateLayout(&spec.c, 5, host.pool(), &s, &random), UcmSystemStatus::kDone);
  ASSERT_EQ(s->m, 8);
  ASSERT_EQ(s->d, 13);
  ASSERT_EQ(ucmParameterVectorBuild(&spec.c, s), UcmSystemStatus::kDone);
  ASSERT_EQ(ucmSystemBuild(s), UcmSystemStatus::kDone);
  FilterResults* r = nullptr;
  ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 5, 0, kUcmStoreFilter, &r), UcmFilterStatus::kDone);
  // State: level 0, the group 1-2, the random spline 3-4, the stochastic season 5-7.
  const double a[8] = {10, 3, -4, 1, 2, 1, 1, 2};
  std::memcpy(r->finalA, a, sizeof a);
  double* P = r->finalP;
  std::fill(P, P + 64, 0.0);
  P[0] = 1;
  P[1 * 8 + 1] = 4;                                         // the second coefficient: 0
  P[3 * 8 + 3] = P[4 * 8 + 4] = 2, P[3 * 8 + 4] = P[4 * 8 + 3] = 1;  // [2 1; 1 2]
  P[5 * 8 + 5] = P[6 * 8 + 6] = P[5 * 8 + 6] = P[6 * 8 + 5] = 1;     // [1 1; 1 1] of rank 1
  P[7 * 8 + 7] = 4;
  // Augmented: the fixed columns at 8 .. 12.
  const double b[5] = {5, 2, 0, 3, 4};
  std::fill(r->G, r->G + 169, 0.0);
  const double g[5] = {25, 4, 1, 2, 8};
  for (int i = 0; i < 5; ++i) {
    r->b[8 + i] = b[i];
    r->G[(8 + i) * 13 + 8 + i] = g[i];
  }
  UcmFinalStateTests t;
  ASSERT_EQ(ucmFinalStateTests(s, r, host.pool(), &t), UcmMemoryStatus::kDone);
  ASSERT_EQ(t.randomCoefficientCount, 2);
  EXPECT_EQ(t.randomCoefficients[0].value, 3.0);
  EXPECT_EQ(t.randomCoefficients[0].variance, 4.0);
  EXPECT_DOUBLE_EQ(t.randomCoefficients[0].statistic, 2.25);
  EXPECT_NEAR(t.randomCoefficients[0].pValue, distChiSquareProb(2.25, 1), 1e-15);
  EXPECT_EQ(t.randomCoefficients[1].df, 1);
  EXPECT_TRUE(numIsMissing(t.randomCoefficients[1].statistic));
  EXPECT_TRUE(numIsMissing(t.randomCoefficients[1].pValue));
  // Fixed spline: 2^2/4 + 0; random spline: (1 2) [2 1; 1 2]^-1 (1 2)' = (2 - 4 + 8) / 3.
  ASSERT_EQ(t.splineRegressorCount, 2);
  EXPECT_EQ(t.splineRegressorSlots[0], 1);
  EXPECT_EQ(t.splineRegressorSlots[1], 3);
  EXPECT_EQ(t.splineRegressors[0].df, 2);
  EXPECT_NEAR(t.splineRegressors[0].statistic, 1.0, 1e-12);
  EXPECT_EQ(t.splineRegressors[1].df, 2);
  EXPECT_NEAR(t.splineRegressors[1].statistic, 2.0, 1e-12);
  EXPECT_NEAR(t.splineRegressors[1].pValue, std::exp(-1.0), 1e-12);
  // Stochastic season 0: the rank-1 pair gives (1 1) (1 1)' / 4 = 1 with one degree of
  // freedom, the third element 2^2/4 = 1 another. Deterministic season 1: 9/2 + 16/8.
  ASSERT_EQ(t.splineSeasonCount, 2);
  EXPECT_EQ(t.splineSeasons[0].df, 2);
  EXPECT_NEAR(t.splineSeasons[0].statistic, 2.0, 1e-12);
  EXPECT_EQ(t.splineSeasons[1].df, 2);
  EXPECT_NEAR(t.splineSeasons[1].statistic, 6.5, 1e-12);
  EXPECT_NEAR(t.splineSeasons[1].pValue, std::exp(-3.25), 1e-12);
  // The plain fixed regressor keeps its single test.
  ASSERT_EQ(t.regressorCount, 5);
  EXPECT_DOUBLE_EQ(t.regressors[0].statistic, 1.0);
}

}  // namespace
}  // namespace qtx::test
