// What the diagnostic graph templates compute, against R's acf, pacf, ar.yw, Box.test and
// spec.pgram on a real series (the fixture and the script that made it are in
// data/output); the frequency ticks and their escapes; the cell formats of the tables.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/basics.h"
#include "platform/formats/dates.h"
#include "platform/output/document.h"
#include "platform/output/stats.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using namespace platform::output;

// kind -> values by index, from reference.csv.
std::map<std::string, std::map<int, double>> reference() {
  std::map<std::string, std::map<int, double>> out;
  std::ifstream in(std::string(test::sourceDir()) + "/tests/platform/data/output/reference.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string kind, index, value;
    std::getline(ss, kind, ',');
    std::getline(ss, index, ',');
    std::getline(ss, value, ',');
    out[kind][std::stoi(index)] = std::stod(value);
  }
  return out;
}

// Every value within 1e-10 of the reference, relative to the largest reference magnitude of its kind.
void expectClose(const std::map<int, double>& ref, const std::vector<double>& got, int offset, const char* what) {
  ASSERT_FALSE(ref.empty()) << what;
  double scale = 0;
  for (auto& [k, v] : ref) scale = std::max(scale, std::fabs(v));
  for (auto& [k, v] : ref) {
    size_t i = static_cast<size_t>(k - offset);
    ASSERT_LT(i, got.size()) << what << " " << k;
    EXPECT_NEAR(got[i], v, 1e-10 * scale) << what << " at " << k;
  }
}

TEST(OutputStats, EqualRsComputationsOnARealSeries) {
  auto ref = reference();
  std::vector<double> x;
  for (auto& [k, v] : ref["x"]) x.push_back(v);
  ASSERT_EQ(x.size(), 131u);
  const int L = 24, parms = 2, n = static_cast<int>(x.size());
  std::vector<double> r = stats::autocorrelations(x, L);
  expectClose(ref["acf"], r, 0, "acf");
  expectClose(ref["pacf"], stats::partialAutocorrelations(r), 0, "pacf");
  expectClose(ref["iacf"], stats::inverseAutocorrelations(r, L, L), 0, "iacf");
  stats::WhiteNoise w = stats::ljungBox(r, n, L, parms);
  expectClose(ref["lb"], w.statistic, 0, "Ljung-Box statistic");
  expectClose(ref["lbprob"], w.probability, 0, "white-noise probability");
  EXPECT_TRUE(numIsMissing(w.probability[parms]));  // no degrees of freedom left
  // R leaves out the zero frequency.
  std::vector<double> p = stats::periodogram(x, true);
  expectClose(ref["pgram"], p, 0, "periodogram");
  const int q = ref["df"].begin()->first;
  EXPECT_EQ(stats::defaultBandwidth(n), q);
  stats::Spectrum sp = stats::bartlettSpectrum(x, 0.5);
  EXPECT_NEAR(sp.df, ref["df"][q], 1e-12);
  expectClose(ref["density"], sp.density, 1, "spectral density");
  expectClose(ref["lower"], sp.lower, 1, "lower band");
  expectClose(ref["upper"], sp.upper, 1, "upper band");
  EXPECT_NEAR(sp.frequency.front(), 2 * M_PI / n, 1e-15);
}

TEST(OutputStats, SpectrumWithAndWithoutTheMean) {
  // Around a mean of 10, uncentred, the zero frequency holds n * 100, and the density of
  // frequency k <= q takes w_k of it (by hand) in place of the centred neighbour I(w_1); above q
  // the two agree.
  std::vector<double> x;
  for (int t = 0; t < 40; ++t) x.push_back(10 + std::sin(0.9 * t) + 0.3 * std::cos(2.1 * t * t));
  const int n = static_cast<int>(x.size());
  stats::Spectrum centred = stats::bartlettSpectrum(x, 0.5), raw = stats::bartlettSpectrum(x, 0.5, 0, false);
  const int q = centred.q;
  ASSERT_EQ(q, 3);
  ASSERT_EQ(raw.density.size(), centred.density.size());
  double mean = 0;
  for (double v : x) mean += v;
  mean /= n;
  const double i1 = stats::periodogram(x, true)[1];
  for (int k = 1; k <= n / 2; ++k) {
    const double w = k <= q ? (q + 1.0 - k) / ((q + 1.0) * (q + 1.0)) : 0.0;
    EXPECT_NEAR(raw.density[k - 1] - centred.density[k - 1], w * (n * mean * mean - i1) / (2 * M_PI), 1e-9) << k;
  }
}

TEST(OutputStats, AutocorrelationsKeepTheLagsOfTime) {
  // A cycle of three whose third value is always missing (the last one trimmed): n = 11, 8
  // present values of mean 0, C0 = 8, 3 missing inside. Lag 3 pairs like values: 6 pairs, 2
  // skipped, r3 = 6 (11 - 2) / (8 (11 - 3)); lag 1 keeps 4 unlike pairs, 6 skipped,
  // r1 = -4 (11 - 6) / 64. Dropping the gaps would give the alternation 1, -1, ... instead
  // (r3 = -5/8). A missing value at the start is trimmed as well.
  const double M = kMissing;
  const std::vector<double> x = {1, -1, M, 1, -1, M, 1, -1, M, 1, -1, M};
  std::vector<double> withStart = x;
  withStart.insert(withStart.begin(), M);
  for (const std::vector<double>& s : {x, withStart}) {
    std::vector<double> r = stats::autocorrelations(s, 3);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_DOUBLE_EQ(r[1], -20.0 / 64);
    EXPECT_DOUBLE_EQ(r[3], 54.0 / 64);
  }
  EXPECT_TRUE(stats::autocorrelations({M, 4.0, M, M}, 2).empty());  // one present value
}

TEST(OutputStats, SmallAndDegenerateSeries) {
  EXPECT_TRUE(stats::autocorrelations({1.0}, 5).empty());
  EXPECT_TRUE(stats::autocorrelations({2.0, 2.0, 2.0}, 2).empty());  // constant
  EXPECT_TRUE(stats::bartlettSpectrum({1, 2, 3}, 0.5).frequency.empty());
  EXPECT_EQ(stats::present({1.0, kMissing, numLetterMissing('I'), 3.0}), (std::vector<double>{1.0, 3.0}));
  stats::Histogram h = stats::histogram({5, 5, 5});
  EXPECT_EQ(h.counts, std::vector<int>{3});
  h = stats::histogram({0.1, 0.4, 0.45, 0.9, kMissing});
  int total = 0;
  for (int c : h.counts) total += c;
  EXPECT_EQ(total, 4);
  EXPECT_LE(h.edges.front(), 0.1);
  EXPECT_GE(h.edges.back(), 0.9);
  // Chi-square quantiles against R's qchisq.
  EXPECT_NEAR(stats::chiSquareQuantile(0.95, 1), 3.841458820694124, 1e-12);
  EXPECT_NEAR(stats::chiSquareQuantile(0.025, 10), 3.246972780236841, 1e-12);
  EXPECT_TRUE(std::isnan(stats::chiSquareQuantile(1.5, 3)));
}

std::vector<std::string> labels(const std::vector<stats::AxisTick>& ticks) {
  std::vector<std::string> out;
  for (auto& t : ticks) out.push_back(t.label);
  return out;
}

TEST(OutputStats, FrequencyTicks) {
  // n = 100, s = 12: the third tick moves onto the seasonal frequency.
  stats::TickLists t = stats::frequencyTicks(100, 12, M_PI);
  EXPECT_EQ(t.values.substr(0, 23), "0.000 0.286 0.524 0.857");
  EXPECT_EQ(t.values.substr(t.values.size() - 6), " 3.142");
  EXPECT_NEAR(t.seasonal, 0.5235987755982988, 1e-15);
  auto ticks = stats::parseTicks(t.values, t.labels);
  ASSERT_EQ(ticks.size(), 12u);
  const std::vector<std::string> shown = labels(ticks);
  EXPECT_EQ(std::vector<std::string>(shown.begin(), shown.begin() + 4), (std::vector<std::string>{"\xE2\x88\x9E", "22", "12", "7.3"}));
  EXPECT_EQ(t.labels.substr(0, 27), "\"(*ESC*){unicode '221e'x}\" ");
  struct Case {
    int n, s;
    const char* values;
  } cases[] = {
      {6, 1, "0.000 1.571 3.142"},  // s = 1: 2 pi lies beyond pi, nothing moves
      {3, 1, "0.000 3.142"},       // fewer than 4 points: two ticks
      {3, 12, "0.000 0.524"},      // ... of which the second moves onto the seasonal frequency
      {200, 60, "0.000 0.286 0.571 0.857 1.142 1.428 1.714 1.999 2.285 2.570 2.856 3.142"},  // s above 52
  };
  for (const Case& c : cases) EXPECT_EQ(stats::frequencyTicks(c.n, c.s, M_PI).values, c.values) << c.n << "," << c.s;
  // A maximum that is no number, or none at all, is taken as pi.
  EXPECT_EQ(stats::frequencyTicks(6, 1, kMissing).values, "0.000 1.571 3.142");

  stats::TickLists pi = stats::piTicks(M_PI);
  EXPECT_EQ(pi.values, " 0.000 0.785 1.571 2.356 3.142");
  EXPECT_EQ(labels(stats::parseTicks(pi.values, pi.labels)),
            (std::vector<std::string>{"0", "\xCF\x80/4", "\xCF\x80/2", "3\xCF\x80/4", "\xCF\x80"}));
  EXPECT_EQ(stats::piTicks(-1).values, pi.values);  // a maximum of zero or less ends the search too
  EXPECT_EQ(stats::gcd(12, 18), 6);
  EXPECT_EQ(stats::gcd(0, 5), 0);
  EXPECT_EQ(stats::gcd(7, 7), 7);
}

TEST(OutputStats, OnlyWellFormedEscapesAreInterpreted) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"(*ESC*){unicode pi}/2", "\xCF\x80/2"},
      {"(*ESC*){unicode '3c'x}", "<"},
      {"(*ESC*){unicode 'd800'x}", "(*ESC*){unicode 'd800'x}"},  // a surrogate
      {"(*ESC*){unicode '1'x}", "(*ESC*){unicode '1'x}"},        // a control code
      {"(*ESC*){unicode 'zz'x}", "(*ESC*){unicode 'zz'x}"},
      {"(*ESC*){unicode '110000'x}", "(*ESC*){unicode '110000'x}"},
      {"(*ESC*){unicode pie}", "(*ESC*){unicode pie}"},
      {"(*ESC*){unicode ", "(*ESC*){unicode "},
  };
  for (const Case& c : cases) EXPECT_EQ(stats::interpretEscapes(c.in), c.out) << c.in;
  // Values and labels pair up to the shorter list; bad numbers are dropped.
  EXPECT_EQ(stats::parseTicks("0.5 x 1.5", "\"a\" \"b\" \"c\"").size(), 2u);
}

TEST(OutputStats, CellFormats) {
  const double jan1949 = static_cast<double>(platform::dates::daysFromCivil(1949, 1, 1));
  struct Case {
    double v;
    CellFormat f;
    const char* text;
  } cases[] = {
      {0.00001, {"PVALUE6.", 0, -1}, "<.0001"},
      {0.0123456, {"PVALUE6.", 0, -1}, "0.0123"},
      {1.0, {"PVALUE6.", 0, -1}, "1.0000"},
      {0.12345, {"PERCENT8.3", 0, -1}, "12.345%"},
      {-0.5, {"PERCENT8.3", 0, -1}, "-50.000%"},
      {3.14159265, {"BEST8.", 0, -1}, "3.141593"},
      {123456789.0, {"BEST8.", 0, -1}, "1.2346E8"},
      {3.14159, {"", 10, 2}, "3.14"},
      {3.14159, {"", 10, 0}, "3"},
      {2.5e-7, {"", 8, 84}, "2.5E-7"},
      {2.5e-7, {"", 10, 84}, "0.00000025"},
      {12.0, {"", 10, 99}, "12"},
      {1234567.891, {"", 6, 4}, "1.23E6"},
      {-0.000123456, {"", 9, 84}, "-1.235E-4"},
      {0.05, {"", 8, 84}, "0.05"},
      {jan1949, {"MONYY7.", 7, -1}, "JAN1949"},
      {kMissing, {"", 10, 4}, "."},
      {kMissingUnderscore, {"BEST8.", 0, -1}, "._"},
      {numLetterMissing('I'), {"PVALUE6.", 0, -1}, ".I"},
      {numLetterMissing('M'), {"", 10, 2}, ".M"},
      {HUGE_VAL, {"", 10, 2}, ".I"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatCell(c.v, c.f), c.text) << c.v << " " << c.f.name << " " << c.f.option;
}

}  // namespace
}  // namespace qtx
