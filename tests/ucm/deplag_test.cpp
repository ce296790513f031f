// Dependent lags: the series as a state element with its own lags.
#include <cmath>

#include "numeric/basics.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_design.h"
#include "ucm/ucm_fit.h"

namespace qtx::test {
namespace {

class UcmDepLagTest : public SessionTest {};

// An irregular of variance v with the one-factor dependent lags of filter.
void lagged(UcmModelSpec& m, double v, UcmLagFilter* filter) {
  m.irregular(v);
  m.c.depLagsOn = 1;
  m.c.depLagsNumFactors = 1;
  m.c.depLagsFilters = filter;
  m.c.depLagsTotalDegree = 1;
}

// An irregular with one dependent lag is an AR(1) conditional on the first value.
TEST_F(UcmDepLagTest, ConditionalAutoregressionByHand) {
  std::vector<double> y = seriesValues("Nile");
  const double phi = 0.6, sigma2 = 20000;
  int32_t degree = 1;
  double coef = phi;
  UcmLagFilter filter{1, &degree, &coef};
  UcmModelSpec m;
  lagged(m, sigma2, &filter);
  UcmStateSpace* s = setUp(m, host.pool());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->m, 2);
  EXPECT_EQ(s->d, 1);
  FilterResults* r = nullptr;
  ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 100, 0, kUcmStoreFilter, &r), UcmFilterStatus::kDone);
  UcmFilterData data{100, 0, y.data(), nullptr};
  ASSERT_EQ(ucmKalmanFilter(s, &data, r), UcmFilterStatus::kDone);
  UcmLikelihoodStatus st;
  double m2 = ucmMinus2LogLik(&r->summary, 0, 1, 1, &st);
  double expected = 99 * std::log(2 * M_PI * sigma2);
  for (int t = 1; t < 100; ++t) expected += std::pow(y[t] - phi * y[t - 1], 2) / sigma2;
  EXPECT_NEAR(m2, expected, 1e-9 * expected);

  // The maximum: least squares of y on its lag (conditional), the variance the mean square.
  OptimizerSession session{};
  double free = kMissing;
  UcmLagFilter freeFilter{1, &degree, &free};
  UcmModelSpec f;
  lagged(f, kMissing, &freeFilter);
  UcmSeries series{100, y.data(), 0, nullptr};
  UcmFitOptions o;
  o.iterationLimit = 200;
  UcmFitResult fit;
  ASSERT_EQ(ucmFit(&f.c, &series, &o, &session, host.pool(), &fit), UcmFitStatus::kDone);
  // Least squares without intercept.
  double sxy = 0, sxx = 0;
  for (int t = 1; t < 100; ++t) {
    sxy += y[t] * y[t - 1];
    sxx += y[t - 1] * y[t - 1];
  }
  double ls = sxy / sxx, sse = 0;
  for (int t = 1; t < 100; ++t) sse += std::pow(y[t] - ls * y[t - 1], 2);
  EXPECT_NEAR(free, ls, 1e-4);
  EXPECT_NEAR(f.c.irregularVariance, sse / 99, 1e-3 * sse / 99);
  ucmOptimizerRelease(&session);
}

// With a regressor: y(t) = phi y(t-1) + beta x(t) + e(t), conditional on the first value, beta
// diffuse. At fixed phi and variance, -2L is that of the regression of y(t) - phi y(t-1) on
// x(t) over t = 1 .. 99 with beta diffuse; the fit reaches the least squares of y(t) on y(t-1)
// and x(t).
TEST_F(UcmDepLagTest, RegressorConditionalByHand) {
  std::vector<double> y = seriesValues("Nile");
  const int n = 100;
  std::vector<double> x(n + 2);
  for (int t = 0; t < n + 2; ++t) x[t] = std::sin(0.3 * t) * 100 + 0.5 * t;
  const double phi = 0.6, sigma2 = 20000;
  int32_t degree = 1;
  double coef = phi;
  UcmLagFilter filter{1, &degree, &coef};
  UcmModelSpec m;
  lagged(m, sigma2, &filter);
  UcmStateSpace* s = nullptr;
  ASSERT_EQ(ucmStateLayout(&m.c, 1, host.pool(), &s), UcmSystemStatus::kDone);
  ASSERT_EQ(ucmParameterVectorBuild(&m.c, s), UcmSystemStatus::kDone);
  ASSERT_EQ(ucmSystemBuild(s), UcmSystemStatus::kDone);
  FilterResults* r = nullptr;
  ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, n, 0, kUcmStoreFilter, &r), UcmFilterStatus::kDone);
  UcmFilterData data{n, 0, y.data(), ucmRegressionRows(s, x.data(), n)};
  ASSERT_EQ(ucmKalmanFilter(s, &data, r), UcmFilterStatus::kDone);
  UcmLikelihoodStatus st;
  double m2 = ucmMinus2LogLik(&r->summary, 0, 1, 1, &st);
  double sxz = 0, sxx = 0;
  for (int t = 1; t < n; ++t) {
    sxz += x[t] * (y[t] - phi * y[t - 1]);
    sxx += x[t] * x[t];
  }
  double beta = sxz / sxx, ssr = 0;
  for (int t = 1; t < n; ++t) ssr += std::pow(y[t] - phi * y[t - 1] - beta * x[t], 2);
  double expected = 98 * std::log(2 * M_PI * sigma2) + std::log(sxx) + ssr / sigma2;
  EXPECT_NEAR(m2, expected, 1e-8 * expected);
  EXPECT_NEAR(r->b[s->d - 1], beta, 1e-6 * std::fabs(beta));

  // The maximum: least squares of y(t) on y(t-1) and x(t); the forecasts go on from there.
  OptimizerSession session{};
  double free = kMissing;
  UcmLagFilter freeFilter{1, &degree, &free};
  UcmModelSpec f;
  lagged(f, kMissing, &freeFilter);
  f.c.regressorCount = f.c.fixedEffectCount = 1;
  UcmSeries series{n, y.data(), 1, x.data()};
  UcmFitOptions o;
  o.iterationLimit = 200;
  UcmFitResult fit;
  ASSERT_EQ(ucmFit(&f.c, &series, &o, &session, host.pool(), &fit), UcmFitStatus::kDone);
  double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
  for (int t = 1; t < n; ++t) {
    a11 += y[t - 1] * y[t - 1], a12 += y[t - 1] * x[t], a22 += x[t] * x[t];
    b1 += y[t - 1] * y[t], b2 += x[t] * y[t];
  }
  const double det = a11 * a22 - a12 * a12, ls = (a22 * b1 - a12 * b2) / det, lb = (a11 * b2 - a12 * b1) / det;
  double sse = 0;
  for (int t = 1; t < n; ++t) sse += std::pow(y[t] - ls * y[t - 1] - lb * x[t], 2);
  EXPECT_NEAR(free, ls, 1e-4);
  EXPECT_NEAR(f.c.irregularVariance, sse / 98, 1e-3 * sse / 98);
  ucmOptimizerRelease(&session);

  UcmForecastResult fc;
  UcmSeries ahead{n, y.data(), 1, x.data()};
  ASSERT_EQ(ucmForecast(&f.c, &ahead, nullptr, 2, 0.05, host.pool(), &fc), UcmForecastStatus::kDone);
  const double one = ls * y[n - 1] + lb * x[n];
  EXPECT_NEAR(fc.predicted[n], one, 1e-3 * std::fabs(one));
  EXPECT_NEAR(fc.predicted[n + 1], ls * one + lb * x[n + 1], 1e-3 * std::fabs(one));
}

// Two regressors whose coefficients sum to 1 beside the lag: y(t) = phi y(t-1) + b x1(t) +
// (1 - b) x2(t) + e(t). The fixed part the constraint takes from the series passes the lag too:
// the fit is the least squares of y(t) - x2(t) on y(t-1) and x1(t) - x2(t), and the forecasts
// go on by the recursion.
TEST_F(UcmDepLagTest, ConstrainedRegressorsByHand) {
  std::vector<double> y = seriesValues("Nile");
  const int n = 100, w = n + 2;
  std::vector<double> x(2 * w);
  for (int t = 0; t < w; ++t) {
    x[2 * t] = std::sin(0.3 * t) * 100 + 0.5 * t;
    x[2 * t + 1] = std::cos(0.2 * t) * 80 + 200;
  }
  const double weights[2] = {1, 1}, value[1] = {1};
  UcmRegressionConstraints sum{1, weights, value};
  double* X = x.data();
  int32_t k = 2;
  UcmConstraintMap map{};
  ASSERT_EQ(ucmConstrainedDesign(&sum, w, host.pool(), &X, &k, &map), UcmDesignStatus::kDone);
  ASSERT_EQ(k, 1);
  std::vector<double> shifted(n);
  for (int t = 0; t < n; ++t) shifted[t] = y[t] - map.offset[t];

  int32_t degree = 1;
  double free = kMissing;
  UcmLagFilter filter{1, &degree, &free};
  UcmModelSpec f;
  lagged(f, kMissing, &filter);
  f.c.regressorCount = f.c.fixedEffectCount = 1;
  UcmSeries series{n, shifted.data(), 1, X, nullptr, &map};
  OptimizerSession session{};
  UcmFitOptions o;
  o.iterationLimit = 200;
  UcmFitResult fit;
  ASSERT_EQ(ucmFit(&f.c, &series, &o, &session, host.pool(), &fit), UcmFitStatus::kDone);
  ucmOptimizerRelease(&session);
  double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
  for (int t = 1; t < n; ++t) {
    const double z = y[t] - x[2 * t + 1], d = x[2 * t] - x[2 * t + 1];
    a11 += y[t - 1] * y[t - 1], a12 += y[t - 1] * d, a22 += d * d;
    b1 += y[t - 1] * z, b2 += d * z;
  }
  const double det = a11 * a22 - a12 * a12, phi = (a22 * b1 - a12 * b2) / det, b = (a11 * b2 - a12 * b1) / det;
  double sse = 0;
  for (int t = 1; t < n; ++t) sse += std::pow(y[t] - phi * y[t - 1] - b * x[2 * t] - (1 - b) * x[2 * t + 1], 2);
  EXPECT_NEAR(free, phi, 1e-4);
  EXPECT_NEAR(f.c.irregularVariance, sse / 98, 1e-3 * sse / 98);
  ASSERT_EQ(fit.tests.regressorCount, 2);
  EXPECT_NEAR(fit.tests.regressors[0].value, b, 1e-3 * std::fabs(b));
  EXPECT_NEAR(fit.tests.regressors[0].value + fit.tests.regressors[1].value, 1.0, 1e-9);

  UcmForecastResult fc;
  UcmSeries ahead{n, y.data(), 1, X, nullptr, &map};
  ASSERT_EQ(ucmForecast(&f.c, &ahead, nullptr, 2, 0.05, host.pool(), &fc), UcmForecastStatus::kDone);
  const double one = free * y[n - 1] + b * x[2 * n] + (1 - b) * x[2 * n + 1];
  EXPECT_NEAR(fc.predicted[n], one, 1e-4 * std::fabs(one));
  const double two = free * one + b * x[2 * n + 2] + (1 - b) * x[2 * n + 3];
  EXPECT_NEAR(fc.predicted[n + 1], two, 1e-4 * std::fabs(two));
}

TEST_F(UcmDepLagTest, RefusedCombinations) {
  int32_t degree = 1;
  double coef = 0.5;
  UcmLagFilter filter{1, &degree, &coef};
  UcmModelSpec m;
  m.irregular(1).level(1);
  m.c.depLagsOn = 1;
  m.c.depLagsNumFactors = 1;
  m.c.depLagsFilters = &filter;
  UcmStateSpace* s = nullptr;
  ASSERT_EQ(ucmStateLayout(&m.c, 1, host.pool(), &s), UcmSystemStatus::kDone);  // a regressor: one more augmented column
  EXPECT_EQ(s->d, s->diffuseCount + 1);
  EXPECT_EQ(ucmStateLayout(&m.c, 0, host.pool(), &s), UcmSystemStatus::kDone);
  EXPECT_EQ(s->m, 3);
  // Two factors (1 - 0.5B)(1 - 0.3B^4): lags 1, 4 and 5 in the series' row.
  int32_t d4 = 4;
  double c4 = 0.3;
  UcmLagFilter two[] = {{1, &degree, &coef}, {1, &d4, &c4}};
  m.c.depLagsNumFactors = 2;
  m.c.depLagsFilters = two;
  UcmStateSpace* t = setUp(m, host.pool());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->lagCount, 5);
  const int n = t->reducedDim, mm = t->m;
  EXPECT_DOUBLE_EQ(t->T[n * mm + n], 0.5);
  EXPECT_DOUBLE_EQ(t->T[n * mm + n + 3], 0.3);
  EXPECT_DOUBLE_EQ(t->T[n * mm + n + 4], -0.15);
  EXPECT_DOUBLE_EQ(t->T[n * mm + t->levelStart], 1.0);  // Z'T over the components
}

}  // namespace
}  // namespace qtx::test

namespace qtx::test {
namespace {

// With dependent lags the series is a state element: the aggregates are it (with the fixed
// regression the filter adds) less what they leave out, so inside the sample the one without
// the seasons, the seasons (a spline season too) and the irregular add up to the series, and so
// do the one without the irregular and the irregular.
TEST_F(UcmDepLagTest, AggregatesAddUpToTheSeries) {
  std::vector<double> y = seriesValues("USAccDeaths"), x(75);
  for (int t = 0; t < 75; ++t) x[t] = std::sin(0.3 * t);
  int32_t degree = 1;
  double coef = 0.4;
  UcmLagFilter filter{1, &degree, &coef};
  UcmModelSpec m;
  m.irregular(60000).level(20000).season(3, false, 3000);
  m.c.depLagsOn = 1;
  m.c.depLagsNumFactors = 1;
  m.c.depLagsFilters = &filter;
  m.c.depLagsTotalDegree = 1;
  m.c.depLagsFixedCoefficients = 1;
  // A stochastic spline season of 12 beside a dummy season of 3.
  int32_t knots[] = {4, 8};
  UcmKnotList list{2, knots};
  UcmSplineSeasonTerm term{12, 1, 3, &list, nullptr, 0, 500.0, 1};
  m.c.splineSeasonCount = 1;
  m.c.splineSeasons = &term;
  double* fixed = nullptr;
  int32_t k = 0;
  UcmRandomDesign design;
  ASSERT_EQ(ucmRegressionDesign(&m.c, x.data(), 1, 72, 3, host.pool(), &fixed, &k, &design), UcmDesignStatus::kDone);
  ASSERT_EQ(k, 1);
  ASSERT_GT(design.columns, 0);
  UcmSeries series{72, y.data(), k, fixed, &design};
  UcmForecastResult f;
  ASSERT_EQ(ucmForecast(&m.c, &series, nullptr, 3, 0.05, host.pool(), &f), UcmForecastStatus::kDone);
  const UcmComponentSeries& regression = f.aggregates[kUcmAggregateRegression];
  const UcmComponentSeries& signal = f.aggregates[kUcmAggregateSignal];
  ASSERT_NE(regression.value, nullptr);
  ASSERT_NE(signal.value, nullptr);
  ASSERT_EQ(f.splineSeasonCount, 1);
  EXPECT_EQ(f.aggregates[kUcmAggregateCycles].value, nullptr);
  for (int t = 0; t < 72; ++t) {
    const double seasons = f.seasons[0].value[t] + f.splineSeasons[0].value[t];
    EXPECT_NEAR(regression.value[t] + seasons + f.irregular.value[t], y[t], 1e-6 * y[t]) << t;
    EXPECT_NEAR(signal.value[t] + f.irregular.value[t], y[t], 1e-6 * y[t]) << t;
  }
  for (int t = 72; t < 75; ++t) EXPECT_FALSE(numIsMissing(signal.value[t])) << t;
}

}  // namespace
}  // namespace qtx::test
