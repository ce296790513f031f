// Autoregressions and lag polynomials.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/autoreg.h"
#include "numeric/basics.h"

using namespace qtx;

namespace {

// A deterministic AR(2) series x_t = 1.2 x_(t-1) - 0.5 x_(t-2) + e_t with uniform noise.
std::vector<double> ar2Series(int n) {
  std::vector<double> x(n);
  uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return ((seed >> 8) & 0xFFFF) / 65536.0 - 0.5;
  };
  double a = 0, b = 0;
  for (int t = 0; t < n + 100; ++t) {
    const double v = 1.2 * a - 0.5 * b + noise();
    b = a;
    a = v;
    if (t >= 100) x[t - 100] = v;
  }
  return x;
}

std::vector<double> autocovariances(const std::vector<double>& x, int maxlag) {
  const int n = static_cast<int>(x.size());
  double mean = 0;
  for (double v : x) mean += v;
  mean /= n;
  std::vector<double> c(maxlag + 1);
  for (int k = 0; k <= maxlag; ++k) {
    for (int t = 0; t + k < n; ++t) c[k] += (x[t] - mean) * (x[t + k] - mean);
    c[k] /= n;
  }
  return c;
}

}  // namespace

TEST(Autoreg, ForceStationaryBisection) {
  double coefs[3];
  const double stationary[] = {1, 0.5};
  EXPECT_EQ(numArForceStationary(stationary, 1, coefs), 1);
  EXPECT_EQ(coefs[0], -0.5);
  // r1 = 1.2 tries 1, 0.5, 0.75, 0.875, 0.8125, 0.84375 and settles on 0.828125.
  const double explosive[] = {1, 1.2};
  EXPECT_EQ(numArForceStationary(explosive, 1, coefs), 0.828125);
  EXPECT_DOUBLE_EQ(coefs[0], -0.99375);
  EXPECT_EQ(numArForceStationary(explosive, 0, coefs), 1);
  // AR(2) Yule-Walker by hand: phi = (r1 (1 - r2), r2 - r1^2) / (1 - r1^2).
  const double r[] = {1, 0.6, 0.2};
  double c2[6];
  EXPECT_EQ(numArForceStationary(r, 2, c2), 1);
  EXPECT_NEAR(-c2[0], 0.6 * 0.8 / 0.64, 1e-15);
  EXPECT_NEAR(-c2[1], (0.2 - 0.36) / 0.64, 1e-15);
}

TEST(Autoreg, OrderSelectFindsTheAr2) {
  const int n = 400, top = 5;
  std::vector<double> x = ar2Series(n);
  std::vector<double> acov = autocovariances(x, top);
  std::vector<double> work(5 * top + 1 + n), coefs(top), resid(n), criteria(top + 1);
  int32_t order = -7;
  EXPECT_EQ(numArOrderSelect(x.data(), n, 0, top, 0, 0, acov.data(), work.data(), &order, coefs.data(), resid.data(),
                             criteria.data()),
            0);
  EXPECT_EQ(acov[0], 1);  // normalised in place
  // Orders below the true one fit much worse; the chosen one has the smallest criterion.
  ASSERT_GE(order, 2);
  EXPECT_GT(criteria[0], criteria[2] + 0.5);
  EXPECT_GT(criteria[1], criteria[2] + 0.1);
  for (int p = 0; p <= top; ++p) EXPECT_LE(criteria[order], criteria[p]) << p;
  EXPECT_NEAR(coefs[0], 1.2, 0.1);
  EXPECT_NEAR(coefs[1], -0.5, 0.1);
  // Residuals of the chosen order: missing at the start, then x_t - sum phi_k x_(t-k).
  for (int t = 0; t < order; ++t) EXPECT_TRUE(numIsMissing(resid[t]));
  double e = x[10];
  for (int k = 1; k <= order; ++k) e -= coefs[k - 1] * x[10 - k];
  EXPECT_NEAR(resid[10], e, 1e-14);
}

TEST(Autoreg, OrderSelectFailures) {
  std::vector<double> x = ar2Series(50);
  std::vector<double> work(5 * 3 + 1 + 50), coefs(3), resid(50), criteria(4);
  int32_t order = 5;
  std::vector<double> zero = {0, 0, 0, 0};
  EXPECT_EQ(numArOrderSelect(x.data(), 50, 0, 3, 0, 0, zero.data(), work.data(), &order, coefs.data(), resid.data(),
                             criteria.data()),
            -1);
  EXPECT_EQ(order, -1);
  EXPECT_TRUE(numIsMissing(resid[10]));
  // A missing autocovariance at or below the lowest order: nothing to choose from.
  std::vector<double> gap = {2, 1, kMissing, 0.5};
  EXPECT_EQ(numArOrderSelect(x.data(), 50, 2, 3, 0, 0, gap.data(), work.data(), &order, coefs.data(), resid.data(),
                             criteria.data()),
            -1);
  // Above the lowest order it caps the search.
  std::vector<double> capped = {2, 1, kMissing, 0.5};
  EXPECT_EQ(numArOrderSelect(x.data(), 50, 1, 3, 0, 0, capped.data(), work.data(), &order, coefs.data(), resid.data(),
                             criteria.data()),
            0);
  EXPECT_EQ(order, 1);
  EXPECT_EQ(coefs[0], 0.5);
}

TEST(Autoreg, LagPolynomialProducts) {
  int32_t l1[] = {1}, l2[] = {12};
  double c1[] = {0.5}, c2[] = {0.3};
  LagPolynomial factors[] = {{1, l1, c1}, {1, l2, c2}};
  int32_t lags[8];
  double coefs[8];
  LagPolynomial result{0, lags, coefs};
  ASSERT_EQ(numLagPolyProduct(2, factors, &result), 3);
  EXPECT_EQ(lags[0], 1);
  EXPECT_EQ(lags[1], 12);
  EXPECT_EQ(lags[2], 13);
  EXPECT_EQ(coefs[0], 0.5);
  EXPECT_EQ(coefs[1], 0.3);
  EXPECT_DOUBLE_EQ(coefs[2], -0.15);
  LagPolynomial same[] = {{1, l1, c1}, {1, l1, c1}};
  ASSERT_EQ(numLagPolyProduct(2, same, &result), 2);
  EXPECT_EQ(lags[0], 1);
  EXPECT_EQ(coefs[0], 1.0);
  EXPECT_EQ(lags[1], 2);
  EXPECT_EQ(coefs[1], -0.25);
}

TEST(Autoreg, SortLagTermsCarriesCoefficients) {
  int32_t lags[] = {12, 3, 7, 1, 24, 2, 5};
  double coefs[] = {12, 3, 7, 1, 24, 2, 5};
  EXPECT_EQ(numSortLagTerms(7, lags, coefs), 1);
  for (int i = 0; i < 7; ++i) EXPECT_EQ(coefs[i], lags[i]);
  for (int i = 1; i < 7; ++i) EXPECT_LT(lags[i - 1], lags[i]);
  EXPECT_EQ(numSortLagTerms(7, lags, nullptr), 1);
}

TEST(Autoreg, PowerSeriesOfRatios) {
  const double phi[] = {0, -0.5};
  double psi[5];
  numPolyRatioExpand(1, 0, 4, phi, nullptr, psi);
  EXPECT_EQ(psi[0], 1);
  EXPECT_EQ(psi[1], 0.5);
  EXPECT_EQ(psi[2], 0.25);
  EXPECT_EQ(psi[3], 0.125);
  // (1 + 0.3B) / (1 - 0.5B): psi_j = 0.8 * 0.5^(j-1).
  const double theta[] = {0, 0.3};
  numPolyRatioExpand(1, 1, 4, phi, theta, psi);
  for (int j = 1; j <= 4; ++j) EXPECT_NEAR(psi[j], 0.8 * std::pow(0.5, j - 1), 1e-15);

  int32_t one[] = {1};
  double a[] = {0.4}, b[] = {0.5};
  LagPolynomial num{1, one, a}, den{1, one, b};
  double out[4];
  EXPECT_EQ(numLagPolyExpand(&num, &den, out, 4), 4);
  EXPECT_EQ(out[0], 1);
  EXPECT_NEAR(out[1], 0.1, 1e-16);
  EXPECT_NEAR(out[2], 0.05, 1e-16);
  EXPECT_NEAR(out[3], 0.025, 1e-16);
  LagPolynomial none{0, nullptr, nullptr};
  EXPECT_EQ(numLagPolyExpand(&num, &none, out, 4), 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -0.4);
  EXPECT_EQ(out[2], 0);
}

TEST(Autoreg, LagFilters) {
  int32_t one[] = {1};
  double unit[] = {1};
  LagPolynomial difference{1, one, unit};
  const double y[] = {1, 3, 6};
  double out[3];
  EXPECT_EQ(numApplyLagFilters(0, y, 3, 1, &difference, 0, nullptr, 0, 1, out), LagFilterStatus::kDone);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 3);
  // With a mean the term before the start uses it: 1 - 10 = -9.
  EXPECT_EQ(numApplyLagFilters(10, y, 3, 1, &difference, 0, nullptr, 0, 1, out), LagFilterStatus::kDone);
  EXPECT_EQ(out[0], -9);
  // The MA pass inverts the AR pass.
  double half[] = {0.5};
  LagPolynomial ar{1, one, half};
  double z[3];
  EXPECT_EQ(numApplyLagFilters(0, y, 3, 1, &ar, 1, &ar, 0, 1, z), LagFilterStatus::kDone);
  for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(z[i], y[i]);
  // An MA polynomial whose coefficients sum to 1 cannot carry a non-zero mean.
  EXPECT_EQ(numApplyLagFilters(2, y, 3, 0, nullptr, 1, &difference, 0, 1, out), LagFilterStatus::kOverflow);
  // No polynomial: a copy.
  EXPECT_EQ(numApplyLagFilters(0, y, 3, 0, nullptr, 0, nullptr, 0, 1, out), LagFilterStatus::kDone);
  EXPECT_EQ(out[2], 6);
  // Scale mode 1 scales the constant term of the first AR polynomial.
  EXPECT_EQ(numApplyLagFilters(0, y, 3, 1, &difference, 0, nullptr, 1, 2, out), LagFilterStatus::kDone);
  EXPECT_EQ(out[1], 2 * 3 - 1);
  // Overflow of the MA recursion.
  const double big[] = {1e200, 1e200, 1e200};
  double two[] = {-1e-100};
  LagPolynomial ma{1, one, two};
  double huge[3];
  EXPECT_EQ(numApplyLagFilters(0, big, 3, 0, nullptr, 1, &ma, 0, 1, huge), LagFilterStatus::kOverflow);
}
