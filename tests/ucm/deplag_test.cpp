// Dependent lags: the series as a state element with its own lags.
#include <cmath>

#include "numeric/basics.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_fit.h"

namespace qtx::test {
namespace {

class UcmDepLagTest : public SessionTest {};

// An irregular with one dependent lag is an AR(1) conditional on the first value.
TEST_F(UcmDepLagTest, ConditionalAutoregressionByHand) {
  std::vector<double> y = seriesValues("Nile");
  const double phi = 0.6, sigma2 = 20000;
  int32_t degree = 1;
  double coef = phi;
  UcmLagFilter filter{1, &degree, &coef};
  UcmModelSpec m;
  m.irregular(sigma2);
  m.c.depLagsOn = 1;
  m.c.depLagsNumFactors = 1;
  m.c.depLagsFilters = &filter;
  m.c.depLagsTotalDegree = 1;
  UcmStateSpace* s = setUp(m, host.pool());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->m, 2);
  EXPECT_EQ(s->d, 1);
  FilterResults* r = nullptr;
  ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 100, 0, kUcmStoreFilter, &r), 0);
  UcmFilterData data{100, 0, y.data(), nullptr};
  ASSERT_EQ(ucmKalmanFilter(s, &data, r), 0);
  int32_t st;
  double m2 = ucmMinus2LogLik(&r->summary, 0, 1, 1, &st);
  double expected = 99 * std::log(2 * M_PI * sigma2);
  for (int t = 1; t < 100; ++t) expected += std::pow(y[t] - phi * y[t - 1], 2) / sigma2;
  EXPECT_NEAR(m2, expected, 1e-9 * expected);

  // The maximum: least squares of y on its lag (conditional), the variance the mean square.
  OptimizerSession session{};
  double free = kMissing;
  UcmLagFilter freeFilter{1, &degree, &free};
  UcmModelSpec f;
  f.irregular(kMissing);
  f.c.depLagsOn = 1;
  f.c.depLagsNumFactors = 1;
  f.c.depLagsFilters = &freeFilter;
  f.c.depLagsTotalDegree = 1;
  UcmSeries series{100, y.data(), 0, nullptr};
  UcmFitOptions o;
  o.iterationLimit = 200;
  UcmFitResult fit;
  ASSERT_EQ(ucmFit(&f.c, &series, &o, &session, host.pool(), &fit), 0);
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
  EXPECT_EQ(ucmStateLayout(&m.c, 1, host.pool(), &s), kUcmUnsupportedComponent);  // with regressors
  EXPECT_EQ(ucmStateLayout(&m.c, 0, host.pool(), &s), 0);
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
