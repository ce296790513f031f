// Series numerics: sorted index, autocorrelations with missing values, periodic subtraction,
// the seasonal-means regression and the seasonality test.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/basics.h"
#include "numeric/series.h"
#include "platform/session/session.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

std::map<std::string, std::vector<double>> loadSeries() {
  std::map<std::string, std::vector<double>> out;
  std::ifstream in(std::string(test::sourceDir()) + "/tests/numeric/data/seasonality_series.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    const auto comma = line.find(',');
    out[line.substr(0, comma)].push_back(std::stod(line.substr(comma + 1)));
  }
  return out;
}

// Inverse of a small dense matrix by Gauss-Jordan with partial pivoting.
std::vector<double> inverse(std::vector<double> a, int n) {
  std::vector<double> inv(n * n, 0);
  for (int i = 0; i < n; ++i) inv[i * n + i] = 1;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(a[r * n + c]) > std::fabs(a[p * n + c])) p = r;
    for (int j = 0; j < n; ++j) {
      std::swap(a[c * n + j], a[p * n + j]);
      std::swap(inv[c * n + j], inv[p * n + j]);
    }
    const double d = a[c * n + c];
    for (int j = 0; j < n; ++j) {
      a[c * n + j] /= d;
      inv[c * n + j] /= d;
    }
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      const double f = a[r * n + c];
      for (int j = 0; j < n; ++j) {
        a[r * n + j] -= f * a[c * n + j];
        inv[r * n + j] -= f * inv[c * n + j];
      }
    }
  }
  return inv;
}

}  // namespace

TEST(Series, SortedIndex) {
  const double x[] = {3, kMissing, 1, 2, 1};
  int32_t index[5];
  ASSERT_EQ(numSortedIndex(x, 5, index, 1), 4);
  EXPECT_EQ(x[index[0]], 1);
  EXPECT_EQ(x[index[1]], 1);
  EXPECT_EQ(index[2], 3);
  EXPECT_EQ(index[3], 0);
  // All indices, missing ones included, without a trap.
  EXPECT_EQ(numSortedIndex(x, 5, index, 0), 5);
}

TEST(Series, Autocorrelations) {
  double r[3];
  const double ramp[] = {1, 2, 3, 4};
  ASSERT_EQ(numAutocorrelations(ramp, 4, 2.5, r, 2, 1e-16), AutocorrStatus::kDone);
  EXPECT_EQ(r[0], 1);
  EXPECT_DOUBLE_EQ(r[1], 0.25);  // S_1 = 1.25, C0 = 5
  const double fives[] = {5, 5, 5, 5};
  EXPECT_EQ(numAutocorrelations(fives, 4, 5, r, 1, 1e-16), AutocorrStatus::kFlat);
  const double zeros[] = {0, 0, 0, 0};
  EXPECT_EQ(numAutocorrelations(zeros, 4, 0, r, 1, 1e-16), AutocorrStatus::kFlatZeroMean);
  // A missing value drops its pairs; the sums are rescaled by the counts used.
  const double gap[] = {1, kMissing, 3, 4, 6};
  ASSERT_EQ(numAutocorrelations(gap, 5, 3.5, r, 1, 1e-16), AutocorrStatus::kDone);
  const double c0 = 6.25 + 0.25 + 0.25 + 6.25;  // 13, m = 1
  const double s1 = (3 - 3.5) * (4 - 3.5) + (4 - 3.5) * (6 - 3.5);  // two pairs skipped
  EXPECT_DOUBLE_EQ(r[1], s1 * (5 - 2) / (c0 * (5 - 1)));
  // Nothing to correlate.
  EXPECT_EQ(numAutocorrelations(ramp, 0, 0, r, 1, 1e-16), AutocorrStatus::kTooShort);
}

TEST(Series, SubtractPeriodic) {
  double x[] = {10, 20, kMissing, 40, 50, 60};
  const double pattern[] = {1, 2, kMissing};
  int32_t usable = 0;
  EXPECT_EQ(numSubtractPeriodic(x, 6, 3, pattern, &usable), SeasonalMeansStatus::kDone);
  EXPECT_EQ(usable, 4);
  EXPECT_EQ(x[0], 9);
  EXPECT_EQ(x[1], 18);
  EXPECT_TRUE(numIsMissing(x[2]));
  EXPECT_EQ(x[3], 39);
  EXPECT_EQ(std::bit_cast<uint64_t>(x[5]), std::bit_cast<uint64_t>(numLetterMissing('A')));
  EXPECT_EQ(numSubtractPeriodic(x, -1, 3, pattern, &usable), SeasonalMeansStatus::kTooShort);
  EXPECT_EQ(numSubtractPeriodic(x, 6, 0, pattern, &usable), SeasonalMeansStatus::kBadSeason);
}

TEST(Series, SeasonalMeansRegressionIsGeneralisedLeastSquares) {
  // Dense X'RX and X'Ry with the AR(1) precision, against the closed form.
  const double y[] = {3, 7, 2, 5, 8, 1, 4, 9, 2, 6, 7};
  const int n = 11;
  for (int s : {2, 3, 4, 5, 7, 10}) {
    const double phi = 0.4;
    std::vector<double> means(s, 0), counts(s, 0);
    for (int t = 0; t < n; ++t) {
      means[t % s] += y[t];
      counts[t % s] += 1;
    }
    for (int j = 0; j < s; ++j) means[j] /= counts[j];
    std::vector<double> r(n * n, 0);
    for (int t = 0; t < n; ++t) {
      r[t * n + t] = (t == 0 || t == n - 1) ? 1 : 1 + phi * phi;
      if (t + 1 < n) r[t * n + t + 1] = r[(t + 1) * n + t] = -phi;
    }
    std::vector<double> xrx(s * s, 0), xry(s, 0);
    for (int t = 0; t < n; ++t)
      for (int u = 0; u < n; ++u) {
        xrx[(t % s) * s + u % s] += r[t * n + u];
        xry[t % s] += r[t * n + u] * y[u];
      }
    const std::vector<double> v = inverse(xrx, s);
    std::vector<double> b(s, 0);
    for (int i = 0; i < s; ++i)
      for (int j = 0; j < s; ++j) b[i] += v[i * s + j] * xry[j];
    std::vector<double> db(s - 1), dvd((s - 1) * (s - 1));
    for (int i = 0; i < s - 1; ++i) {
      db[i] = b[i] - b[i + 1];
      for (int j = 0; j < s - 1; ++j)
        dvd[i * (s - 1) + j] = v[i * s + j] - v[i * s + j + 1] - v[(i + 1) * s + j] + v[(i + 1) * s + j + 1];
    }
    const std::vector<double> w = inverse(dvd, s - 1);
    double expected = 0;
    for (int i = 0; i < s - 1; ++i)
      for (int j = 0; j < s - 1; ++j) expected += db[i] * w[i * (s - 1) + j] * db[j];

    const double coefs[] = {0, phi};
    std::vector<double> effects(s), work(s * (3 * s + 1) / 2);
    double statistic = kMissing;
    ASSERT_EQ(numSeasonalMeansRegression(y, n, s, coefs, means.data(), 1e-12, effects.data(), work.data(), &statistic),
              SeasonalMeansStatus::kDone)
        << s;
    for (int j = 0; j < s; ++j) EXPECT_NEAR(effects[j], b[j], 1e-12) << s;
    EXPECT_NEAR(statistic, expected, 1e-10 * expected) << s;
  }
  double effects[2], work[7], statistic = 0;
  const double coefs[] = {0, 0.5}, means[] = {1, 2};
  EXPECT_EQ(numSeasonalMeansRegression(y, -1, 2, coefs, means, 1e-12, effects, work, &statistic),
            SeasonalMeansStatus::kTooShort);
  EXPECT_EQ(numSeasonalMeansRegression(y, 11, 1, coefs, means, 1e-12, effects, work, &statistic),
            SeasonalMeansStatus::kBadSeason);
  EXPECT_EQ(numSeasonalMeansRegression(y, 2, 2, coefs, means, 1e-12, effects, work, &statistic),
            SeasonalMeansStatus::kBadSeason);
}

// The statistic compares the effects with one another: a level far from zero (1e6 added to a
// series whose seasons differ by units) leaves it as it is, at the longest season too.
TEST(Series, SeasonalMeansStatisticDoesNotDependOnTheLevel) {
  for (int32_t s : {5, kSeasonalityTestLongest}) {
    const int32_t n = 3 * s + 7;
    std::vector<double> y(n), shifted(n), means(s), shiftedMeans(s), effects(s),
        work(static_cast<size_t>(s) * (3 * s + 1) / 2);
    std::vector<double> counts(s, 0);
    for (int32_t t = 0; t < n; ++t) {
      y[t] = (t % s) * 0.01 + (t * 7919 % 101) * 0.001;
      shifted[t] = y[t] + 1e6;
      means[t % s] += y[t];
      shiftedMeans[t % s] += shifted[t];
      counts[t % s] += 1;
    }
    for (int32_t j = 0; j < s; ++j) means[j] /= counts[j], shiftedMeans[j] /= counts[j];
    const double coefs[] = {0, 0.3};
    double a = kMissing, b = kMissing;
    ASSERT_EQ(numSeasonalMeansRegression(y.data(), n, s, coefs, means.data(), 1e-12, effects.data(), work.data(), &a),
              SeasonalMeansStatus::kDone);
    ASSERT_EQ(numSeasonalMeansRegression(shifted.data(), n, s, coefs, shiftedMeans.data(), 1e-12, effects.data(),
                                         work.data(), &b),
              SeasonalMeansStatus::kDone);
    EXPECT_GT(a, 0) << s;
    EXPECT_NEAR(b, a, 1e-6 * a) << s;
  }
}

class SeasonalityTest : public test::SessionTest {
 protected:
  SeasonalityStatus run(const std::vector<double>& x, std::vector<int32_t> lags, int32_t p, int32_t s, double* result) {
    return numSeasonalityTest(x.data(), static_cast<int32_t>(x.size()), lags.empty() ? nullptr : lags.data(),
                              static_cast<int32_t>(lags.size()), p, s, 1.110223024625157e-16, 0.05, result);
  }
};

TEST_F(SeasonalityTest, ArgumentChecks) {
  double result[3];
  std::vector<double> x(30, 1);
  for (int t = 0; t < 30; ++t) x[t] = t % 3;
  EXPECT_EQ(run(std::vector<double>(5, 1), {}, 1, 2, result), SeasonalityStatus::kTooShort);
  EXPECT_EQ(run(x, {0}, 1, 2, result), SeasonalityStatus::kBadLags);
  EXPECT_EQ(run(x, {25}, 1, 2, result), SeasonalityStatus::kBadLags);
  EXPECT_EQ(run(x, {}, 1, 25, result), SeasonalityStatus::kBadSeason);
  EXPECT_EQ(run(x, {}, 1, -1, result), SeasonalityStatus::kBadSeason);
  EXPECT_EQ(run(x, {}, 20, 4, result), SeasonalityStatus::kBadArOrder);
  // Order 0 has no lag-one coefficient to work with.
  EXPECT_EQ(run(x, {}, 0, 4, result), SeasonalityStatus::kBadArOrder);
  // A series with too few present values after trimming.
  std::vector<double> sparse(30, kMissing);
  sparse[3] = 1;
  sparse[6] = 2;
  EXPECT_EQ(run(sparse, {}, 1, 2, result), SeasonalityStatus::kTooShort);
}

TEST_F(SeasonalityTest, AlternatingSeriesIsSeasonal) {
  std::vector<double> x(24);
  for (int t = 0; t < 24; ++t) x[t] = t % 2 ? 20 : 10;
  double result[3] = {0, 0, 0};
  EXPECT_EQ(run(x, {}, 1, 2, result), SeasonalityStatus::kSeasonal);
}

TEST_F(SeasonalityTest, PublishedSeries) {
  const auto data = loadSeries();
  double result[3];
  // Monthly temperatures: strongly seasonal.
  EXPECT_EQ(run(data.at("nottem"), {}, 1, 12, result), SeasonalityStatus::kSeasonal);
  EXPECT_LT(result[1], result[0]);
  EXPECT_LT(result[2], 1e-6);
  // Airline passengers after a first difference: seasonal.
  EXPECT_EQ(run(data.at("AirPassengers"), {1}, 1, 12, result), SeasonalityStatus::kSeasonal);
  // Annual Nile flows read as if they were quarterly: nothing seasonal.
  EXPECT_EQ(run(data.at("Nile"), {}, 1, 4, result), SeasonalityStatus::kNotSeasonal);
  EXPECT_GT(result[2], 0.05);
}

TEST_F(SeasonalityTest, WorkMemoryComesBackToThePool) {
  const auto data = loadSeries();
  auto* pool = static_cast<platform::Pool*>(host.pool());
  const size_t before = pool->blockCount();
  double result[3];
  (void)run(data.at("USAccDeaths"), {}, 1, 12, result);
  EXPECT_EQ(pool->blockCount(), before);
  // No memory: -1 and nothing left behind.
  host.session().failAllocationAfter(3);
  EXPECT_EQ(run(data.at("USAccDeaths"), {}, 1, 12, result), SeasonalityStatus::kNoMemory);
  EXPECT_EQ(pool->blockCount(), before);
  hostConditionReport(hostConditionPending());
}

TEST_F(SeasonalityTest, MissingValuesDoNotTrapInAStep) {
  // The step traps invalid operations: an ordered comparison with a missing value stops it.
  volatile double missing = kMissing;
  volatile bool below = false;
  EXPECT_NE(host.runAsStep([&] { below = missing < 1.0; }), 0);
  host.clearLog();

  std::vector<double> x = loadSeries().at("nottem");
  x[0] = x[17] = x[100] = kMissing;
  SeasonalityStatus status = SeasonalityStatus::kNotSeasonal;
  const int rc = host.runAsStep([&] {
    double result[3];
    status = run(x, {1}, 1, 12, result);
    std::vector<int32_t> index(x.size());
    numSortedIndex(x.data(), static_cast<int32_t>(x.size()), index.data(), 0);
    double r[3];
    (void)numAutocorrelations(x.data() + 1, static_cast<int32_t>(x.size()) - 1, 50, r, 2, 1e-16);
    std::vector<double> copy = x;
    const double pattern[] = {1, kMissing};
    (void)numSubtractPeriodic(copy.data(), static_cast<int32_t>(copy.size()), 2, pattern, nullptr);
  });
  EXPECT_EQ(rc, 0) << host.log();
  EXPECT_EQ(status, SeasonalityStatus::kSeasonal);
}

// The last value stands out from its season a year before when its difference lies far beyond
// the spread of the series' other seasonal differences, on the values and, for a positive
// series, on their logarithms too.
TEST(LastOutlying, OneValueAgainstTheOtherSeasonalDifferences) {
  // Four years of a quarterly season with a little noise (differences about +-10).
  const std::vector<double> base = {538, 1035, 923, 515, 556, 1028, 921, 493, 560, 1072, 955, 453,
                                    523, 1036, 917, 524, 516, 1083, 920, 452, 500, 1047, 926, 479};
  auto with = [&](double last) {
    std::vector<double> y = base;
    y.push_back(last);
    return y;
  };
  auto outlying = [](const std::vector<double>& y, int32_t lag, const uint8_t* mask = nullptr) {
    return numLastOutlying(y.data(), mask, static_cast<int32_t>(y.size()), lag);
  };
  struct Case {
    const char* what;
    double last;
    bool expected;
  };
  const Case cases[] = {{"in its season", 530, false},   {"twice its season", 1040, true},
                        {"a third of it", 170, true},     {"a little high", 580, false},
                        {"negative", -500, true}};
  for (const Case& c : cases) EXPECT_EQ(outlying(with(c.last), 4), c.expected) << c.what;
  // Steady growth at 8% a quarter: the differences grow with the level, the last is in line on
  // the logarithms and not outlying; a last value at three times the trend is.
  std::vector<double> growth;
  for (int32_t t = 0; t < 25; ++t) growth.push_back(100 * std::pow(1.08, t) * (1 + 0.3 * (t % 4 == 1)));
  EXPECT_FALSE(outlying(growth, 4));
  growth.back() *= 3;
  EXPECT_TRUE(outlying(growth, 4));
  // Too few differences to judge, a lag past the data, a masked or missing last value.
  EXPECT_FALSE(outlying(std::vector<double>(base.begin(), base.begin() + 12), 4));
  EXPECT_FALSE(outlying(with(1040), 30));
  std::vector<uint8_t> mask(base.size() + 1, 0);
  mask.back() = 1;
  EXPECT_FALSE(outlying(with(1040), 4, mask.data()));
  EXPECT_FALSE(outlying(with(kMissing), 4));
  // A flat series: any other last value stands out, the same one does not.
  std::vector<double> flat(20, 7.0);
  EXPECT_FALSE(outlying(flat, 1));
  flat.back() = 7.5;
  EXPECT_TRUE(outlying(flat, 1));
}
