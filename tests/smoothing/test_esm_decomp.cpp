// The decomposition that gives the starting states: short forms, degenerate designs, and the
// seasonal least-squares fits against a plain solve of the normal equations.
#include <cmath>

#include "numeric/basics.h"
#include "tests/smoothing/esm_support.h"

namespace qtx {
namespace {

using test::Vec;
using Mask = std::vector<uint8_t>;

bool isMissing(double v) { return numIsMissing(v); }

Mask maskOf(const Vec& y) {
  Mask m(y.size());
  for (size_t i = 0; i < y.size(); ++i) m[i] = isMissing(y[i]) ? 1 : 0;
  return m;
}

// Least squares by Gaussian elimination on the normal equations of the columns x (row-major,
// n rows of k), skipping masked rows.
Vec leastSquares(const Vec& x, const Vec& y, const Mask& mask, int k) {
  std::vector<Vec> a(k, Vec(k + 1, 0.0));
  for (size_t i = 0; i < y.size(); ++i) {
    if (mask[i]) continue;
    for (int r = 0; r < k; ++r) {
      for (int c = 0; c < k; ++c) a[r][c] += x[i * k + r] * x[i * k + c];
      a[r][k] += x[i * k + r] * y[i];
    }
  }
  for (int p = 0; p < k; ++p) {
    int best = p;
    for (int r = p + 1; r < k; ++r)
      if (std::fabs(a[r][p]) > std::fabs(a[best][p])) best = r;
    std::swap(a[p], a[best]);
    for (int r = 0; r < k; ++r) {
      if (r == p) continue;
      const double f = a[r][p] / a[p][p];
      for (int c = p; c <= k; ++c) a[r][c] -= f * a[p][c];
    }
  }
  Vec b(k);
  for (int r = 0; r < k; ++r) b[r] = a[r][k] / a[r][r];
  return b;
}

TEST(EsmDecomp, RequestsAndTooFewValues) {
  test::underStep([&](test::TestSession&) {
    const Vec y = {1, 2, 3, 4};
    const Mask m = maskOf(y);
    EXPECT_EQ(esmInitialStates(y.data(), m.data(), 4, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
              DecompStatus::kNothingRequested);
    double level, trend, quadratic;
    EXPECT_EQ(esmInitialStates(y.data(), m.data(), 1, 0, &level, &trend, nullptr, nullptr, nullptr),
              DecompStatus::kTooFew);
    const Vec none = {kMissing, kMissing, kMissing};
    const Mask all = maskOf(none);
    EXPECT_EQ(esmInitialStates(none.data(), all.data(), 3, 0, &level, &trend, nullptr, nullptr, nullptr),
              DecompStatus::kTooFew);
    EXPECT_EQ(esmInitialStates(none.data(), all.data(), 3, 0, &level, &trend, &quadratic, nullptr, nullptr),
              DecompStatus::kTooFew);
    // A quadratic coefficient without the trend fits nothing.
    EXPECT_FALSE(
        decompFitted(esmInitialStates(y.data(), m.data(), 4, 0, &level, nullptr, &quadratic, nullptr, nullptr)));
    EXPECT_TRUE(isMissing(level) && isMissing(quadratic));
    // One usable value: trend 0, level the value.
    const Vec one = {kMissing, 6, kMissing};
    const Mask om = maskOf(one);
    EXPECT_EQ(esmInitialStates(one.data(), om.data(), 3, 0, &level, &trend, nullptr, nullptr, nullptr),
              DecompStatus::kFitted);
    EXPECT_EQ(level, 6);
    EXPECT_EQ(trend, 0);
    // A quadratic through exact values.
    Vec q(9);
    for (int i = 0; i < 9; ++i) q[i] = 2 + 0.5 * (i + 1) - 0.25 * (i + 1) * (i + 1);
    const Mask qm = maskOf(q);
    EXPECT_EQ(esmInitialStates(q.data(), qm.data(), 9, 0, &level, &trend, &quadratic, nullptr, nullptr),
              DecompStatus::kFitted);
    EXPECT_NEAR(level, 2, 1e-9);
    EXPECT_NEAR(trend, 0.5, 1e-9);
    EXPECT_NEAR(quadratic, -0.25, 1e-10);
  });
}

TEST(EsmDecomp, ShortForms) {
  test::underStep([&](test::TestSession&) {
    // m = 12, N = 10: the values less their mean; seasons 10 and 11 missing; trend 0.
    Vec y(10);
    for (int i = 0; i < 10; ++i) y[i] = (i * 7) % 5 + 1.0;
    const Mask m = maskOf(y);
    double level, trend, season[12];
    EXPECT_EQ(esmInitialStates(y.data(), m.data(), 10, 12, &level, &trend, nullptr, season, nullptr),
              DecompStatus::kFittedShort);
    double mean = 0;
    for (double v : y) mean += v / 10;
    EXPECT_DOUBLE_EQ(level, mean);
    EXPECT_EQ(trend, 0);
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(season[i], y[i] - mean, 1e-12);
    EXPECT_TRUE(isMissing(season[10]) && isMissing(season[11]));
    // m = 2, N = 40: only the level is fitted; both seasons stay missing.
    Vec z(40);
    for (int i = 0; i < 40; ++i) z[i] = i % 2 ? 3.0 : 1.0;
    const Mask zm = maskOf(z);
    EXPECT_EQ(esmInitialStates(z.data(), zm.data(), 40, 2, &level, nullptr, nullptr, season, nullptr),
              DecompStatus::kFitted);
    EXPECT_EQ(level, 2);
    EXPECT_TRUE(isMissing(season[0]) && isMissing(season[1]));
    // Multiplicative short form, and a level of 0 that leaves factors of 1.
    const Vec w = {2, 4, 6};
    const Mask wm = maskOf(w);
    EXPECT_EQ(esmInitialStatesMult(w.data(), wm.data(), 3, 4, &level, &trend, season), DecompStatus::kFitted);
    EXPECT_EQ(level, 4);
    EXPECT_DOUBLE_EQ(season[0], 0.5);
    EXPECT_DOUBLE_EQ(season[2], 1.5);
    EXPECT_TRUE(isMissing(season[3]));
    const Vec zero = {1, -1};
    const Mask zerom = maskOf(zero);
    EXPECT_EQ(esmInitialStatesMult(zero.data(), zerom.data(), 2, 3, &level, nullptr, season), DecompStatus::kFitted);
    EXPECT_EQ(season[0], 1);
    EXPECT_EQ(season[1], 1);
  });
}

TEST(EsmDecomp, DegenerateSeasonalDesigns) {
  test::underStep([&](test::TestSession&) {
    double level, trend, quadratic, season[12];
    // A season without values: its component missing, the level divided by m, status 1.
    Vec y = {1, 5, 9, 2, 6, 10, 3, 7, 11};
    for (size_t i = 1; i < y.size(); i += 3) y[i] = kMissing;
    const Mask m = maskOf(y);
    EXPECT_EQ(esmInitialStates(y.data(), m.data(), 9, 3, &level, &trend, nullptr, season, nullptr),
              DecompStatus::kFittedShort);
    EXPECT_TRUE(isMissing(season[1]));
    EXPECT_FALSE(isMissing(season[0]));
    EXPECT_NEAR(season[0] + season[2], level, 1e-9);  // the level is (s0 + s2) / 3 before centring
    // Seasonal means with one value per season: status 1.
    Vec once = {1, 2, 3, kMissing, kMissing, kMissing};
    const Mask om = maskOf(once);
    EXPECT_EQ(esmInitialStates(once.data(), om.data(), 6, 3, &level, nullptr, nullptr, season, nullptr),
              DecompStatus::kFittedShort);
    // m = 12, N = 13, quadratic trend and seasons: F is 0, so the seasons are 0 and the trend
    // is the plain quadratic fit.
    Vec a = test::loadSeries("AirPassengers");
    a.resize(13);
    const Mask am = maskOf(a);
    EXPECT_EQ(esmInitialStates(a.data(), am.data(), 13, 12, &level, &trend, &quadratic, season, nullptr),
              DecompStatus::kFitted);
    for (double s : season) EXPECT_EQ(s, 0);
    double l2, t2, q2;
    ASSERT_EQ(esmInitialStates(a.data(), am.data(), 13, 0, &l2, &t2, &q2, nullptr, nullptr), DecompStatus::kFitted);
    EXPECT_DOUBLE_EQ(level, l2);
    EXPECT_DOUBLE_EQ(trend, t2);
    EXPECT_DOUBLE_EQ(quadratic, q2);
  });
}

// Trend-and-season and quadratic-trend-and-season fits equal a plain least-squares solve with
// season dummies; the remainder is what the fit leaves.
TEST(EsmDecomp, SeasonalFitsEqualLeastSquares) {
  Vec y = test::loadSeries("AirPassengers");
  y.resize(41);
  y[7] = kMissing;
  y[30] = kMissing;
  const Mask mask = maskOf(y);
  const int n = 41, m = 12;
  test::underStep([&](test::TestSession&) {
    for (bool quad : {false, true}) {
      SCOPED_TRACE(quad);
      const int k = m + (quad ? 2 : 1);
      Vec x(n * k, 0.0);
      for (int i = 0; i < n; ++i) {
        const double t = i + 1;
        x[i * k + i % m] = 1;
        x[i * k + m] = t;
        if (quad) x[i * k + m + 1] = t * t;
      }
      const Vec b = leastSquares(x, y, mask, k);
      double sumSeason = 0;
      for (int j = 0; j < m; ++j) sumSeason += b[j];
      const double wantLevel = sumSeason / m;
      double level, trend, quadratic = 0, season[12];
      Vec remainder(n);
      const DecompStatus status = esmInitialStates(y.data(), mask.data(), n, m, &level, &trend,
                                                   quad ? &quadratic : nullptr, season, remainder.data());
      EXPECT_EQ(status, DecompStatus::kFitted);
      test::expectRelative(trend, b[m], 1e-9, "trend");
      if (quad) test::expectRelative(quadratic, b[m + 1], 1e-9, "quadratic");
      test::expectRelative(level, wantLevel, 1e-9, "level");
      double sum = 0;
      for (int j = 0; j < m; ++j) {
        test::expectRelative(season[j], b[j] - wantLevel, 1e-9, "season");
        sum += season[j];
      }
      EXPECT_NEAR(sum, 0, 1e-9);
      for (int i = 0; i < n; ++i) {
        if (mask[i]) {
          EXPECT_TRUE(isMissing(remainder[i]));
          continue;
        }
        const double t = i + 1;
        test::expectRelative(remainder[i], y[i] - (level + season[i % m] + trend * t + quadratic * t * t), 1e-9,
                             "remainder");
      }
    }
  });
}

TEST(EsmDecomp, MultiplicativeFactors) {
  Vec y = test::loadSeries("AirPassengers");
  y.resize(36);
  const Mask mask = maskOf(y);
  test::underStep([&](test::TestSession&) {
    double level, trend, season[12];
    EXPECT_EQ(esmInitialStatesMult(y.data(), mask.data(), 36, 12, &level, &trend, season), DecompStatus::kFitted);
    double sum = 0;
    for (double s : season) sum += s;
    EXPECT_NEAR(sum / 12, 1, 1e-12);
    EXPECT_GT(trend, 0);
    // Each factor is the season's own line at its first time over level plus trend, rescaled.
    EXPECT_GT(season[6], season[10]);  // July above November
    // Level plus trend of 0: every factor 1.
    const Vec z = {1, -1, 1, -1};
    const Mask zm = maskOf(z);
    EXPECT_EQ(esmInitialStatesMult(z.data(), zm.data(), 4, 2, &level, &trend, season), DecompStatus::kFitted);
    EXPECT_EQ(season[0], 1);
    EXPECT_EQ(season[1], 1);
  });
}

}  // namespace
}  // namespace qtx
