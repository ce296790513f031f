// The analytic gradient of the likelihood against differences of the objective it returns.
#include <cmath>
#include <functional>
#include <string>

#include "numeric/basics.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_fit.h"
#include "ucm/ucm_gradient.h"

namespace qtx::test {
namespace {

class UcmGradientTest : public SessionTest {
 protected:
  // Compares the gradient at the model's start point with Richardson-extrapolated central
  // differences of the objective, entry by entry, to 1e-6 relative (of the largest entry when an
  // entry is near 0).
  void check(const std::string& name, UcmStateSpace* s, const std::vector<double>& y, const double* x = nullptr,
             int32_t lead = 0) {
    ASSERT_TRUE(s);
    FilterResults* r = nullptr;
    ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, int32_t(y.size()), lead, kUcmStoreFilter, &r), UcmFilterStatus::kDone);
    UcmFilterData data{int32_t(y.size()), 0, y.data(), x};
    const int32_t q = s->freeCount;
    ASSERT_GT(q, 0) << name;
    std::vector<double> theta(s->theta, s->theta + q), g(q), point(theta);
    double value = 0;
    ASSERT_EQ(ucmLikelihoodGradient(s, &data, r, theta.data(), &value, g.data(), nullptr), UcmObjectiveStatus::kDone) << name;
    auto objective = [&](const std::vector<double>& at) {
      double v = 0;
      std::vector<double> scratch(q);
      EXPECT_EQ(ucmLikelihoodGradient(s, &data, r, at.data(), &v, scratch.data(), nullptr), UcmObjectiveStatus::kDone) << name;
      return v;
    };
    double largest = 0;
    for (double v : g) largest = std::fmax(largest, std::fabs(v));
    for (int32_t i = 0; i < q; ++i) {
      auto central = [&](double h) {
        point = theta;
        point[i] = theta[i] + h;
        double up = objective(point);
        point[i] = theta[i] - h;
        double down = objective(point);
        return (up - down) / (2 * h);
      };
      const double h = 1e-3 * std::fmax(1.0, std::fabs(theta[i]));
      const double fd = (4 * central(h / 2) - central(h)) / 3;
      EXPECT_NEAR(g[i], fd, 1e-6 * std::fmax(std::fabs(fd), 1e-3 * largest))
          << name << ": parameter " << i << " kind " << s->descriptors[i].kind;
    }
    // The objective is the fit's: half of minus twice the log-likelihood at theta.
    ASSERT_EQ(ucmSystemApplyParams(s, theta.data()), UcmSystemStatus::kDone);
    ASSERT_EQ(ucmKalmanFilter(s, &data, r), UcmFilterStatus::kDone);
    UcmLikelihoodStatus st = UcmLikelihoodStatus::kDone;
    EXPECT_NEAR(value, 0.5 * ucmMinus2LogLik(&r->summary, s->profiling ? 1 : 0, 0, 0, &st), 1e-9 * std::fabs(value));
  }
};

// Every component kind, profiled and not, with missing values, regressors in the augmented
// vector and an ARMA irregular.
TEST_F(UcmGradientTest, EqualsCentralDifferencesOnEveryComponentKind) {
  std::vector<double> nile = seriesValues("Nile");
  std::vector<double> deaths = seriesValues("USAccDeaths");
  std::vector<double> air = seriesValues("AirPassengers", true);
  std::vector<double> gappy = nile;
  gappy[3] = gappy[40] = gappy[41] = kMissing;

  struct Case {
    std::string name;
    std::function<void(UcmModelSpec&)> build;
    const std::vector<double>* y;
    bool profiling;
  };
  const std::vector<Case> cases = {
      {"level", [](UcmModelSpec& m) { m.irregular(15000).level(1500); }, &nile, false},
      {"level profiled", [](UcmModelSpec& m) { m.irregular(15000).level(1500); }, &nile, true},
      {"level with gaps", [](UcmModelSpec& m) { m.irregular(12000).level(900); }, &gappy, true},
      {"trend and dummy season",
       [](UcmModelSpec& m) { m.irregular(20000).level(20000).slope(40).season(12, false, 2000); }, &deaths, true},
      {"trend and trigonometric season",
       [](UcmModelSpec& m) { m.irregular(1e-3).level(7e-4).slope(1e-5).season(12, true, 6e-5); }, &air, false},
      {"cycle order 1",
       [](UcmModelSpec& m) { m.irregular(9000).level(800).cycle(1, 0.8, 0.5, 3000); }, &nile, true},
      {"cycle order 2",
       [](UcmModelSpec& m) { m.irregular(9000).level(800).cycle(2, 0.7, 0.9, 2000); }, &nile, false},
      {"nonstationary cycle",
       [](UcmModelSpec& m) { m.irregular(9000).level(800).cycle(1, 0.95, 0.6, 100, false); }, &nile, true},
      {"autoregression", [](UcmModelSpec& m) { m.irregular(8000).level(700).autoreg(0.6, 4000); }, &nile, false},
      // No irregular: the first values constrain the diffuse part exactly.
      {"smooth trend without irregular", [](UcmModelSpec& m) { m.level(0.0, true).slope(900); }, &nile, false},
      {"random walk without irregular", [](UcmModelSpec& m) { m.level(1500); }, &nile, false},
  };
  for (const Case& c : cases) {
    UcmModelSpec m;
    c.build(m);
    check(c.name, setUp(m, host.pool(), c.profiling), *c.y);
  }
}

TEST_F(UcmGradientTest, RegressorsArmaDependentLagsAndSeasonForms) {
  std::vector<double> nile = seriesValues("Nile");
  std::vector<double> air = seriesValues("AirPassengers", true);
  // A step regressor and a ramp: coefficients carried in the augmented vector through the
  // collapse and after it.
  {
    std::vector<double> x(200);
    for (int t = 0; t < 100; ++t) {
      x[2 * t] = t >= 28 ? 1.0 : 0.0;
      x[2 * t + 1] = std::sin(0.3 * t);
    }
    UcmModelSpec m;
    m.irregular(15099).level(1469.1);
    UcmStateSpace* s = nullptr;
    ASSERT_EQ(ucmStateLayout(&m.c, 2, host.pool(), &s), UcmSystemStatus::kDone);
    s->profiling = 1;
    s->varianceTransform = 2;
    (void)ucmParameterVectorBuild(&m.c, s);
    (void)ucmSystemBuild(s);
    check("regressors", s, nile, x.data());
  }
  // A trend with a regressor, the diffuse part collapsed at the end of the sample (as in a fit)
  // and as soon as it is resolved (the coefficient then carried beside the state).
  for (int32_t collapse : {0, 1}) {
    std::vector<double> y(100), x(100);
    for (int t = 0; t < 100; ++t) {
      x[t] = std::sin(0.2 * t);
      y[t] = 0.05 * t + 3 * x[t] + std::cos(0.7 * t);
    }
    UcmModelSpec m;
    m.irregular(0.5).level(0.3).slope(0.02);
    UcmStateSpace* s = nullptr;
    ASSERT_EQ(ucmStateLayout(&m.c, 1, host.pool(), &s), UcmSystemStatus::kDone);
    s->profiling = 1;
    s->varianceTransform = 2;
    (void)ucmParameterVectorBuild(&m.c, s);
    (void)ucmSystemBuild(s);
    s->collapseTest = collapse;
    check(collapse ? "trend and regressor, early collapse" : "trend and regressor", s, y, x.data());
  }
  // Random-walk coefficients: two columns sharing one variance and one of its own, profiled
  // and not (the observation row changes with time).
  for (int32_t profiled : {0, 1}) {
    std::vector<double> rows(300);
    for (int t = 0; t < 100; ++t) {
      rows[3 * t] = std::sin(0.3 * t);
      rows[3 * t + 1] = t >= 28 ? 1.0 : 0.0;
      rows[3 * t + 2] = std::cos(0.05 * t) * 2;
    }
    UcmRandomGroup groups[2] = {{kUcmParamRandomGroup, 0, 2, 300, 0}, {kUcmParamRandomSpline, 2, 1, 50, 0}};
    UcmRandomDesign random{3, 100, rows.data(), 2, groups, nullptr, 0, nullptr};
    UcmModelSpec m;
    m.irregular(15099).level(1469.1);
    UcmStateSpace* s = nullptr;
    ASSERT_EQ(ucmStateLayout(&m.c, 0, host.pool(), &s, &random), UcmSystemStatus::kDone);
    EXPECT_EQ(s->m, 4);
    EXPECT_EQ(s->d, 4);
    s->profiling = profiled;
    s->varianceTransform = 2;
    (void)ucmParameterVectorBuild(&m.c, s);
    (void)ucmSystemBuild(s);
    check(profiled ? "random coefficients profiled" : "random coefficients", s, nile);
  }
  // BJsales on its indicator with an irregular variance near 0: the diffuse sums are huge and
  // the coefficient nearly collinear with the trend (the likelihood's triangular form keeps
  // both the value and its derivatives). Collapsed at the end and as soon as resolved.
  {
    std::vector<double> y, x;
    bjsalesLead3(&y, &x);
    for (int32_t collapse : {0, 1}) {
      UcmModelSpec m;
      m.irregular(1e-6).level(0.2).slope(1e-5);
      UcmStateSpace* s = nullptr;
      ASSERT_EQ(ucmStateLayout(&m.c, 1, host.pool(), &s), UcmSystemStatus::kDone);
      s->varianceTransform = 2;
      (void)ucmParameterVectorBuild(&m.c, s);
      (void)ucmSystemBuild(s);
      s->collapseTest = collapse;
      check(collapse ? "BJsales, early collapse" : "BJsales", s, y, x.data());
    }
  }
  // ARMA(1,1) irregular with a level; a seasonal AR factor as well.
  for (int seasonal = 0; seasonal < 2; ++seasonal) {
    double ar[2] = {0.5, 0.3}, ma[1] = {-0.4};
    UcmModelSpec m;
    m.irregular(9000).level(900);
    m.c.irregularP = 1;
    m.c.irregularQ = 1;
    m.c.irregularSeasonalP = seasonal;
    m.c.irregularArmaSeason = 4;
    m.c.irregularArCoefficients = ar;
    m.c.irregularMaCoefficients = ma;
    check(seasonal ? "seasonal ARMA irregular" : "ARMA irregular", setUp(m, host.pool(), seasonal == 1), nile);
  }
  // Two dependent-lag factors with a level.
  {
    int32_t d1[2] = {1, 2}, d2[1] = {4};
    double c1[2] = {0.4, 0.2}, c2[1] = {0.3};
    UcmLagFilter filters[2] = {{2, d1, c1}, {1, d2, c2}};
    UcmModelSpec m;
    m.irregular(5000).level(500);
    m.c.depLagsOn = 1;
    m.c.depLagsNumFactors = 2;
    m.c.depLagsFilters = filters;
    check("dependent lags", setUp(m, host.pool(), false), nile);
  }
  // A harmonic-list season and a block season.
  {
    int32_t harmonics[2] = {1, 6};
    UcmHarmonicSeasonTerm h{12, 1e-4, 0, 2, harmonics, 0, 0};
    UcmBlockSeasonSpec b{7, 2, 1, {3e-4}, {0}, 0};
    UcmModelSpec m;
    m.irregular(1e-3).level(5e-4);
    m.c.harmonicSeasonCount = 1;
    m.c.harmonicSeasons = &h;
    m.c.blockSeasonCount = 1;
    m.c.blockSeasons = &b;
    check("harmonic and block seasons", setUp(m, host.pool(), true), air);
  }
  // A block season beside a dependent lag: the series' row of T moves with the blocks.
  {
    int32_t degree = 1;
    double coef = 0.3;
    UcmLagFilter filter{1, &degree, &coef};
    UcmBlockSeasonSpec b{4, 3, 1, {2e-4}, {0}, 0};
    UcmModelSpec m;
    m.irregular(1e-3).level(5e-4);
    m.c.blockSeasonCount = 1;
    m.c.blockSeasons = &b;
    m.c.depLagsOn = 1;
    m.c.depLagsNumFactors = 1;
    m.c.depLagsFilters = &filter;
    check("block season and dependent lag", setUp(m, host.pool(), false), air);
  }
}

}  // namespace
}  // namespace qtx::test
