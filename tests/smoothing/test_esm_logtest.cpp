// The log-transformation test: its decisions on real series, its failures, and its weighted
// AR(1) regression against a plain weighted least-squares solve of the same design.
#include <cmath>

#include "numeric/basics.h"
#include "smoothing/esm_logtest.h"
#include "tests/smoothing/esm_support.h"

namespace qtx {
namespace {

using test::Vec;

TEST(EsmLogTest, Decisions) {
  test::underStep([&](test::TestSession&) {
    const Vec air = test::loadSeries("AirPassengers");
    Vec logs(air.size());
    EXPECT_EQ(esmLogTest(air.data(), 144, 12, 0, 2, 0, logs.data()), 1);
    EXPECT_DOUBLE_EQ(logs[10], std::log(air[10]));
    // Temperatures: no amplitude that grows with the level.
    const Vec nottem = test::loadSeries("nottem");
    Vec nl(nottem.size());
    EXPECT_NE(esmLogTest(nottem.data(), 240, 12, 0, 2, 0, nl.data()), 1);
    EXPECT_NE(esmLogTest(nottem.data(), 240, 0, 0, 2, 0, nl.data()), 1);
    // Discount weights: a missing, negative or too large weight means c^m = 1/4.
    const double c = std::exp(-std::log(4.0) / 144);
    const int32_t withC = esmLogTest(air.data(), 144, 12, 0, 2, c, logs.data());
    for (double w : {1.0, -0.5, kMissing}) EXPECT_EQ(esmLogTest(air.data(), 144, 12, 0, 2, w, logs.data()), withC);
    EXPECT_NEAR(esmLogTestWeight(c, 144, 144), 1.0, 1e-12);
    EXPECT_EQ(esmLogTestWeight(0, 144, 1), 1.0);
  });
}

TEST(EsmLogTest, Failures) {
  test::underStep([&](test::TestSession&) {
    Vec logs(20, 7.0);
    const Vec five = {1, 2, 3, 4, 5};
    EXPECT_EQ(esmLogTest(five.data(), 5, 0, 0, 2, 0, logs.data()), -11);
    // A zero: -14 after the whole log series is written, 0 at its place.
    const Vec zero = {3, 4, 0, 6, 7, 8, 9, 10};
    EXPECT_EQ(esmLogTest(zero.data(), 8, 0, 0, 2, 0, logs.data()), -14);
    EXPECT_EQ(logs[2], 0);
    EXPECT_DOUBLE_EQ(logs[7], std::log(10.0));
    // Leading missing values: the log series starts at the first present value.
    const Vec lead = {kMissing, kMissing, 5, 7, 6, 9, 8, 11, 10, 13};
    logs.assign(20, 7.0);
    EXPECT_GE(esmLogTest(lead.data(), 10, 0, 0, 1, 0, logs.data()), -1);
    EXPECT_DOUBLE_EQ(logs[0], std::log(5.0));
    EXPECT_EQ(logs[8], 7.0);  // the last two places are not written
    // A season almost as long as the series leaves no residual degrees of freedom (none, or
    // fewer values than regressors): -11.
    const Vec short9 = {5, 7, 6, 9, 8, 11, 10, 13, 12};
    EXPECT_EQ(esmLogTest(short9.data(), 9, 6, 0, 2, 0, logs.data()), -11);
    EXPECT_EQ(esmLogTest(short9.data(), 8, 7, 0, 2, 0, logs.data()), -11);
    // A shift makes the values positive; the log scale's range is taken from the shifted
    // extremes (the logarithm of the smallest value itself, 0, would trap).
    EXPECT_GE(esmLogTest(zero.data(), 8, 0, 1, 1, 0, logs.data()), -1);
  });
}

// Gaussian elimination on the weighted normal equations of rows x (k columns).
Vec weightedLeastSquares(const std::vector<Vec>& rows, const Vec& response, const Vec& weights) {
  const size_t k = rows[0].size();
  std::vector<Vec> a(k, Vec(k + 1, 0.0));
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t r = 0; r < k; ++r) {
      for (size_t c = 0; c < k; ++c) a[r][c] += weights[i] * rows[i][r] * rows[i][c];
      a[r][k] += weights[i] * rows[i][r] * response[i];
    }
  for (size_t p = 0; p < k; ++p) {
    size_t best = p;
    for (size_t r = p + 1; r < k; ++r)
      if (std::fabs(a[r][p]) > std::fabs(a[best][p])) best = r;
    std::swap(a[p], a[best]);
    for (size_t r = 0; r < k; ++r) {
      if (r == p) continue;
      const double f = a[r][p] / a[p][p];
      for (size_t c = p; c <= k; ++c) a[r][c] -= f * a[p][c];
    }
  }
  Vec b(k);
  for (size_t r = 0; r < k; ++r) b[r] = a[r][k] / a[r][r];
  return b;
}

// The regression's coefficients equal a weighted least-squares fit of the quasi-differenced
// design: first row scaled by sqrt(1 - rho^2), later rows z_t - rho z_(t-1) on the
// quasi-differenced trend and season columns (plain after a missing value).
TEST(EsmLogTest, RegressionEqualsWeightedLeastSquares) {
  Vec z = test::loadSeries("AirPassengers");
  z.resize(60);
  for (double& v : z) v = std::log(v);
  const int32_t m = 60, a = 12, order = 2;
  std::vector<uint8_t> mask(m, 0);
  mask[17] = mask[40] = 1;
  const double rho = 0.6, c = std::exp(-std::log(4.0) / m);
  std::vector<Vec> rows;
  Vec response, weights;
  for (int i = 0; i < m; ++i) {
    if (mask[i]) continue;
    const double t = i + 1;
    Vec row(order + a, 0.0);
    double r;
    if (i == 0) {
      const double w = std::sqrt(1 - rho * rho);
      row[0] = row[1] = row[2] = w;
      r = w * z[0];
    } else if (!mask[i - 1]) {
      row[0] = t * t - rho * (t - 1) * (t - 1);
      row[1] = t - rho * (t - 1);
      row[2 + (i - 1) % a] = -rho;
      row[2 + i % a] = 1;
      r = z[i] - rho * z[i - 1];
    } else {
      row[0] = t * t;
      row[1] = t;
      row[2 + i % a] = 1;
      r = z[i];
    }
    rows.push_back(row);
    response.push_back(r);
    weights.push_back((1 - std::pow(c, t)) / (1 - std::pow(c, m)));
  }
  const Vec want = weightedLeastSquares(rows, response, weights);
  test::underStep([&](test::TestSession&) {
    Vec parameters(order + a + 1, 0.0);
    parameters[order + a] = rho;
    ASSERT_EQ(esmArTrendSeasonFit(z.data(), mask.data(), m, a, order, c, parameters.data()), 0);
    for (int k = 0; k < order + a; ++k) test::expectRelative(parameters[k], want[k], 1e-9, std::to_string(k));
    EXPECT_EQ(parameters[order + a], rho);
    // One-step predictions: the fitted trend and season plus rho times the last error.
    Vec p(m);
    ASSERT_EQ(esmArTrendSeasonPredict(z.data(), mask.data(), m, a, order, parameters.data(), p.data()), 0);
    auto fitted = [&](int i) {
      const double t = i + 1;
      return parameters[2 + i % a] + parameters[1] * t + parameters[0] * t * t;
    };
    EXPECT_NEAR(p[1], fitted(1) + rho * (z[0] - fitted(0)), 1e-12);
    EXPECT_NEAR(p[18], fitted(18) + rho * rho * (z[16] - fitted(16)), 1e-12);  // across the gap at 17
  });
}

}  // namespace
}  // namespace qtx
