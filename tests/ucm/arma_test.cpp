// The ARMA block of the irregular.
#include <cmath>
#include <vector>

#include "numeric/basics.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_arma.h"
#include "ucm/ucm_fit.h"

namespace qtx::test {
namespace {

struct Factor {
  std::vector<int32_t> lags;
  std::vector<double> coefs;
  LagPolynomial poly() { return LagPolynomial{static_cast<int32_t>(lags.size()), lags.data(), coefs.data()}; }
};

struct Block {
  int r;
  std::vector<double> Q, P0, w, gamma;
  UcmSystemStatus status;
  Block(std::vector<Factor> ar, std::vector<Factor> ma, int p, int q, double sigma2 = 1.0) {
    r = ucmArmaDimension(p, q);
    Q.assign(r * r, 0);
    P0.assign(r * r, 0);
    w.assign(r, 0);
    gamma.assign(r, 0);
    std::vector<LagPolynomial> a, m;
    for (auto& f : ar) a.push_back(f.poly());
    for (auto& f : ma) m.push_back(f.poly());
    status = ucmArmaBlockInit(sigma2, a.data(), int(a.size()), m.data(), int(m.size()), r, 0, Q.data(), P0.data(), r,
                              w.data(), gamma.data());
  }
  std::vector<double> transition() const {
    std::vector<double> T(r * r, 0);
    for (int i = 0; i + 1 < r; ++i) T[i * r + i + 1] = 1;
    for (int j = 0; j < r; ++j) T[(r - 1) * r + j] += w[j];
    return T;
  }
};

TEST(UcmArma, WorkedExamples) {
  Block ar({{{1}, {0.5}}}, {}, 1, 0);
  ASSERT_EQ(ar.status, UcmSystemStatus::kDone);
  EXPECT_NEAR(ar.gamma[0], 4.0 / 3, 1e-15);
  EXPECT_NEAR(ar.P0[0], 4.0 / 3, 1e-15);
  EXPECT_EQ(ar.Q[0], 1.0);
  EXPECT_EQ(ar.w[0], 0.5);
  Block ma({}, {{{1}, {0.5}}}, 0, 1);
  ASSERT_EQ(ma.status, UcmSystemStatus::kDone);
  const double q[] = {1, -0.5, -0.5, 0.25}, p0[] = {1.25, -0.5, -0.5, 0.25};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(ma.Q[i], q[i], 1e-15) << i;
    EXPECT_NEAR(ma.P0[i], p0[i], 1e-15) << i;
  }
  EXPECT_EQ(ma.w[0], 0.0);
  EXPECT_EQ(ma.w[1], 0.0);
}

// The initial covariance is the stationary one of the block's own transition, and its first
// row holds the autocovariances, for nonseasonal and multiplicative seasonal processes.
TEST(UcmArma, InitialCovarianceIsStationary) {
  struct Case {
    std::vector<Factor> ar, ma;
    int p, q;
  } cases[] = {
      {{{{1, 2}, {0.6, -0.3}}}, {{{1}, {-0.4}}}, 2, 1},
      {{{{1}, {0.5}}, {{4}, {0.3}}}, {{{1}, {0.2}}, {{4}, {0.6}}}, 5, 5},
      {{}, {{{1, 2, 3}, {0.3, -0.2, 0.1}}}, 0, 3},
  };
  for (Case& c : cases) {
    Block b(c.ar, c.ma, c.p, c.q, 2.0);
    ASSERT_EQ(b.status, UcmSystemStatus::kDone);
    std::vector<double> T = b.transition(), P(b.r * b.r);
    ASSERT_TRUE(ucmLyapunovSolve(T.data(), b.Q.data(), b.r, P.data()));
    for (int i = 0; i < b.r * b.r; ++i) EXPECT_NEAR(b.P0[i], P[i], 1e-10 * std::fabs(P[0])) << c.p << " " << i;
    for (int i = 0; i < b.r; ++i) EXPECT_NEAR(b.P0[i], 2.0 * b.gamma[i], 1e-12);
  }
}

TEST(UcmArma, PartialAutocorrelationJacobian) {
  double rho[] = {0.5, 0.2}, col[2];
  ucmPartialAutocorrJacobian(rho, 2, 0, col);
  EXPECT_NEAR(col[0], 1 - 0.2, 1e-15);
  EXPECT_NEAR(col[1], 0.0, 1e-15);
  ucmPartialAutocorrJacobian(rho, 2, 1, col);
  EXPECT_NEAR(col[0], -0.5, 1e-15);
  EXPECT_NEAR(col[1], 1.0, 1e-15);
  // Against differences for three terms.
  double r3[] = {0.6, -0.3, 0.4}, base[3], up[3], work[6], c3[3];
  ucmPartialAutocorrToPoly(r3, 3, base, work);
  for (int k = 0; k < 3; ++k) {
    double s[3] = {r3[0], r3[1], r3[2]};
    s[k] += 1e-7;
    ucmPartialAutocorrToPoly(s, 3, up, work);
    ucmPartialAutocorrJacobian(r3, 3, k, c3);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(c3[j], (up[j] - base[j]) / 1e-7, 1e-6) << k << j;
  }
}

class UcmArmaModelTest : public SessionTest {
 protected:
  std::vector<double> nile = seriesValues("Nile");
  double logLik(UcmModelSpec& m) {
    UcmStateSpace* s = setUp(m, host.pool());
    FilterResults* r = nullptr;
    EXPECT_EQ(ucmFilterResultsCreate(host.pool(), s, 100, 0, kUcmStoreFilter, &r), UcmFilterStatus::kDone);
    UcmFilterData data{100, 0, nile.data(), nullptr};
    EXPECT_EQ(ucmKalmanFilter(s, &data, r), UcmFilterStatus::kDone);
    UcmLikelihoodStatus st;
    return -0.5 * ucmMinus2LogLik(&r->summary, 0, 1, 1, &st);
  }
};

// A level with an AR(1) irregular is the same model as a level with a stationary AR(1)
// component; both against statsmodels.
TEST_F(UcmArmaModelTest, AutoregressiveIrregularAgainstPeer) {
  const auto& ref = reference()["nile_ar"];
  double expected = double(ref["llf"]) + 0.91893853320467274;
  UcmModelSpec component;
  component.level(1469.1).autoreg(0.5, 11324.25);
  EXPECT_NEAR(logLik(component), expected, 1e-8 * std::fabs(expected));
  double coef = 0.5;
  UcmModelSpec irregular;
  irregular.level(1469.1).irregular(11324.25);
  irregular.c.irregularP = 1;
  irregular.c.irregularArCoefficients = &coef;
  EXPECT_NEAR(logLik(irregular), expected, 1e-8 * std::fabs(expected));

  // The maximum with the coefficient free, started from 0.
  OptimizerSession session{};
  double start = kMissing;
  UcmModelSpec fit;
  fit.level(kMissing).irregular(kMissing);
  fit.c.irregularP = 1;
  fit.c.irregularArCoefficients = &start;
  UcmSeries series{100, nile.data(), 0, nullptr};
  UcmFitOptions o;
  o.iterationLimit = 200;
  UcmFitResult r;
  ASSERT_EQ(ucmFit(&fit.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
  EXPECT_NEAR(r.logLik, double(ref["mle_llf"]) + 0.91893853320467274, 1e-3);
  EXPECT_NEAR(start, double(ref["mle"][2]), 0.02);
  EXPECT_NEAR(fit.c.levelVariance, double(ref["mle"][0]), 0.05 * double(ref["mle"][0]));
  ucmOptimizerRelease(&session);
}

// A constraint on the irregular's AR coefficient (kind, factor and term): at most 0.15 on Nile,
// where the free maximum is at 0.254. The fit ends on the bound with the variances statsmodels
// gets with the coefficient fixed there (tests/ucm/data/make_arma_constraint_reference.py). A
// term naming a factor or term the model lacks is refused.
TEST_F(UcmArmaModelTest, ConstrainedCoefficient) {
  OptimizerSession session{};
  double start = kMissing;
  UcmModelSpec fit;
  fit.level(kMissing).irregular(kMissing);
  fit.c.irregularP = 1;
  fit.c.irregularArCoefficients = &start;
  UcmParameterConstraintTerm term{kUcmParamArma, 0, 1.0, 0};
  UcmParameterConstraint row{1, &term, kUcmConstraintAtMost, 0.15};
  UcmParameterConstraints rows{1, &row};
  fit.c.parameterConstraints = &rows;
  UcmSeries series{100, nile.data(), 0, nullptr};
  UcmFitOptions o;
  UcmFitResult r;
  ASSERT_EQ(ucmFit(&fit.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
  EXPECT_NEAR(start, 0.15, 1e-7);
  EXPECT_NEAR(fit.c.levelVariance, 728.7653175, 1e-4 * 728.77);
  EXPECT_NEAR(fit.c.irregularVariance, 16577.42757, 1e-5 * 16577.4);
  EXPECT_NEAR(r.logLik, -631.9138584009685 + 0.91893853320467274, 1e-6);
  for (UcmParameterConstraintTerm bad :
       {UcmParameterConstraintTerm{kUcmParamArma, 0, 1.0, 1}, UcmParameterConstraintTerm{kUcmParamArma, 2, 1.0, 0}}) {
    UcmParameterConstraint badRow{1, &bad, kUcmConstraintAtMost, 0.15};
    UcmParameterConstraints badRows{1, &badRow};
    fit.c.parameterConstraints = &badRows;
    start = kMissing;
    EXPECT_EQ(ucmFit(&fit.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kUnsupportedComponent);
  }
  ucmOptimizerRelease(&session);
}

}  // namespace
}  // namespace qtx::test

namespace qtx::test {
namespace {

// An AR side with a root on the unit circle has no stationary autocovariances: the system that
// solves for them is singular. A fit or a forecast of such a model ends with kArmaSingular
// rather than running on a state space whose other blocks were never built (a level without
// its transition or observation entries). Fixed coefficients, a seasonal factor, and a free
// coefficient whose start lies on the circle.
TEST_F(UcmArmaModelTest, AnAutoregressionOnTheUnitCircleEndsTheFitAndTheForecast) {
  struct Case {
    const char* name;
    double coefficient;
    bool seasonal, fixed;
  };
  const Case cases[] = {
      {"fixed 1", 1.0, false, true},
      {"fixed -1", -1.0, false, true},
      {"seasonal fixed 1", 1.0, true, true},
      {"free from 1", 1.0, false, false},
  };
  OptimizerSession session{};
  UcmSeries series{100, nile.data(), 0, nullptr};
  for (const Case& k : cases) {
    double coefficient = k.coefficient;
    UcmModelSpec m;
    m.level(kMissing).irregular(kMissing);
    (k.seasonal ? m.c.irregularSeasonalP : m.c.irregularP) = 1;
    (k.seasonal ? m.c.irregularSeasonalPFixed : m.c.irregularPFixed) = k.fixed;
    m.c.irregularArmaSeason = k.seasonal ? 4 : 0;
    m.c.irregularArCoefficients = &coefficient;
    UcmFitOptions o;
    UcmFitResult fit;
    EXPECT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &fit), UcmFitStatus::kArmaSingular) << k.name;
    EXPECT_EQ(fit.status, UcmFitStatus::kArmaSingular) << k.name;
    EXPECT_EQ(fit.model, nullptr) << k.name;

    coefficient = k.coefficient;
    m.level(1469.1).irregular(15099);
    UcmForecastResult forecast;
    EXPECT_EQ(ucmForecast(&m.c, &series, nullptr, 3, 0.05, host.pool(), &forecast), UcmForecastStatus::kArmaSingular)
        << k.name;
    EXPECT_EQ(forecast.predicted, nullptr) << k.name;
  }
  ucmOptimizerRelease(&session);
}

}  // namespace
}  // namespace qtx::test
