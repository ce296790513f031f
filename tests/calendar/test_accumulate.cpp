// Accumulation of observations into periods and missing-value fill.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "calendar/accumulate.h"
#include "numeric/basics.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

const double M = kMissing;

// One variable, layout 1, periods counted from 0.
std::vector<double> accumulate(const std::vector<int32_t>& periods, const std::vector<double>& values, int32_t np,
                               int32_t code, AccStatus* rc = nullptr) {
  // The -1 prefill makes a cell that accAccumulate never wrote stand out from a real 0 or a
  // missing value.
  std::vector<double> out(np, -1);
  const AccStatus r = accAccumulate(periods.data(), static_cast<int32_t>(periods.size()), values.data(), 1, 0, np, 1,
                                    code, out.data());
  // A caller that passes rc takes over the status check; without rc, a status other than kDone
  // fails the test here. The cells are returned either way.
  if (rc) *rc = r;
  else EXPECT_EQ(r, AccStatus::kDone);
  return out;
}

TEST(Accumulate, EveryCodeOnOnePeriod) {
  // Period 0: 1, missing, 3. Period 1: the single value 5. Period 2: no rows.
  const std::vector<int32_t> periods = {0, 0, 0, 1};
  const std::vector<double> values = {1, M, 3, 5};
  // Period 0 has the values 1 and 3 with mean 2, so USS is 1 + 9 = 10, CSS is 1 + 1 = 2 and the
  // standard deviation is sqrt(2 / (2 - 1)). Period 1 has one value, which leaves the deviation
  // missing but CSS 0. In the empty period the three counts give 0 and the other codes give
  // missing. kAccNobs counts the missing row too (3), kAccN does not (2).
  struct Case {
    int32_t code;
    double p0, p1, p2;
  } cases[] = {
      {kAccNone, 1, 5, M},    {kAccTotal, 4, 5, M},   {kAccAverage, 2, 5, M}, {kAccFirst, 1, 5, M},
      {kAccLast, 3, 5, M},    {kAccMinimum, 1, 5, M}, {kAccMaximum, 3, 5, M}, {kAccMedian, 2, 5, M},
      {kAccStd, std::sqrt(2.0), M, M}, {kAccUss, 10, 25, M}, {kAccCss, 2, 0, M}, {kAccNobs, 3, 1, 0},
      {kAccN, 2, 1, 0},       {kAccNmiss, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<double> out = accumulate(periods, values, 3, c.code);
    const double expected[3] = {c.p0, c.p1, c.p2};
    for (int p = 0; p < 3; ++p) {
      // A missing expectation goes through numIsMissing; EXPECT_DOUBLE_EQ is kept for ordinary
      // numbers and allows the rounding of the square root.
      if (numIsMissing(expected[p])) EXPECT_TRUE(numIsMissing(out[p])) << "code " << c.code << " period " << p;
      else EXPECT_DOUBLE_EQ(out[p], expected[p]) << "code " << c.code << " period " << p;
    }
  }
}

// An even count averages the two middle values: 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5. In the last
// case the rows of two periods alternate, so rows need not be grouped: period 0 collects 9, 1, 5
// and period 1 keeps only 7.
TEST(Accumulate, Median) {
  EXPECT_EQ(accumulate({0, 0, 0, 0}, {4, 1, 3, 2}, 1, kAccMedian)[0], 2.5);
  EXPECT_EQ(accumulate({0, 0, 0}, {4, 1, 3}, 1, kAccMedian)[0], 3);
  EXPECT_EQ(accumulate({0, 1, 0, 1, 0}, {9, 7, 1, M, 5}, 2, kAccMedian), (std::vector<double>{5, 7}));
}

// Squaring 1e200 would give 1e400, past the largest double of about 1.8e308, wherever in the
// period the value stands.
TEST(Accumulate, OverflowIsReported) {
  AccStatus rc;
  // The first value of a period is checked as the later ones are.
  accumulate({0, 0}, {1e200, 1}, 1, kAccUss, &rc);
  EXPECT_EQ(rc, AccStatus::kOverflow);
  accumulate({0}, {1e200}, 1, kAccUss, &rc);
  EXPECT_EQ(rc, AccStatus::kOverflow);
  accumulate({0, 0}, {1, 1e200}, 1, kAccUss, &rc);
  EXPECT_EQ(rc, AccStatus::kOverflow);
  // A lone value has no standard deviation and would give missing, yet its overflowing square is
  // still reported.
  accumulate({0}, {1e200}, 1, kAccStd, &rc);
  EXPECT_EQ(rc, AccStatus::kOverflow);
  // Each value fits by itself; only the sum of 3e308 does not.
  accumulate({0, 0}, {1.5e308, 1.5e308}, 1, kAccTotal, &rc);
  EXPECT_EQ(rc, AccStatus::kOverflow);
  EXPECT_DOUBLE_EQ(accumulate({0, 0}, {1e150, 1e150}, 1, kAccUss)[0], 2e300);
}

TEST(Accumulate, RangeLayoutsAndArguments) {
  // Periods outside [first, first + np) are ignored; cells are relative to first.
  const std::vector<int32_t> periods = {3, 4, 4, 9};
  // Layout 1 stores the whole first variable before the second. With first = 3 and np = 2, period
  // 3 gives 1 and 10, period 4 gives 2 + 3 = 5 and 20 + 30 = 50, and the row of period 9 is
  // dropped.
  const std::vector<double> values = {1, 2, 3, 100, 10, 20, 30, 1000};  // two variables, layout 1
  std::vector<double> out(4);
  ASSERT_EQ(accAccumulate(periods.data(), 4, values.data(), 2, 3, 2, 1, kAccTotal, out.data()), AccStatus::kDone);
  EXPECT_EQ(out, (std::vector<double>{1, 5, 10, 50}));
  // Layout 0 puts both variables of a row side by side, and the output follows suit: period 3 for
  // both variables, then period 4.
  const std::vector<double> interleaved = {1, 10, 2, 20, 3, 30, 100, 1000};
  ASSERT_EQ(accAccumulate(periods.data(), 4, interleaved.data(), 2, 3, 2, 0, kAccTotal, out.data()), AccStatus::kDone);
  EXPECT_EQ(out, (std::vector<double>{1, 10, 5, 50}));

  // Refused in turn: null periods, no rows, a negative first period and a period count of 0.
  EXPECT_EQ(accAccumulate(nullptr, 4, values.data(), 1, 0, 1, 1, kAccTotal, out.data()), AccStatus::kBadArgument);
  EXPECT_EQ(accAccumulate(periods.data(), 0, values.data(), 1, 0, 1, 1, kAccTotal, out.data()),
            AccStatus::kBadArgument);
  EXPECT_EQ(accAccumulate(periods.data(), 4, values.data(), 1, -1, 1, 1, kAccTotal, out.data()),
            AccStatus::kBadArgument);
  EXPECT_EQ(accAccumulate(periods.data(), 4, values.data(), 1, 0, 0, 1, kAccTotal, out.data()),
            AccStatus::kBadArgument);
}

// Inside a step, with the floating-point traps on and the host's pool: no missing value is
// compared or computed with.
TEST(Accumulate, MissingValuesUnderTraps) {
  test::TestSession host;
  const int rc = host.runAsStep([] {
    // Period 1 holds only missing values, one of them a lettered one, and period 3 has no rows, so
    // each code also meets periods without a value.
    const std::vector<int32_t> periods = {0, 0, 1, 1, 2};
    const std::vector<double> values = {M, 2, numLetterMissing('A'), M, 7};
    for (int32_t code = 0; code <= 13; ++code) accumulate(periods, values, 4, code);
    std::vector<double> s = {M, 4, M, 1};
    for (int32_t rule : {2, 3, 4, 5, 6, 7, 9, 10, 0}) {
      std::vector<double> out(4);
      EXPECT_EQ(accFillMissing(s.data(), 4, rule, 0, out.data(), nullptr, nullptr), FillStatus::kDone);
    }
  });
  EXPECT_EQ(rc, 0) << host.log();
}

TEST(FillMissing, Rules) {
  const std::vector<double> s = {M, 2, M, M, 5};
  // The fill member is the single value reported back: for kFillPrevious the last value 5, for
  // kFillNext the first value 2. The leading gap stays missing under kFillPrevious because nothing
  // precedes it. Rule 0 takes the constant passed in the call, here -1.
  struct Case {
    int32_t rule;
    std::vector<double> expected;
    double fill;
  } cases[] = {
      {kFillPrevious, {M, 2, 2, 2, 5}, 5}, {kFillNext, {2, 2, 5, 5, 5}, 2},   {kFillMean, {3.5, 2, 3.5, 3.5, 5}, 3.5},
      {kFillFirst, {2, 2, 2, 2, 5}, 2},    {kFillLast, {5, 2, 5, 5, 5}, 5},   {kFillMinimum, {2, 2, 2, 2, 5}, 2},
      {kFillMaximum, {5, 2, 5, 5, 5}, 5},  {kFillMedian, {3.5, 2, 3.5, 3.5, 5}, 3.5}, {0, {-1, 2, -1, -1, 5}, -1},
  };
  for (const Case& c : cases) {
    std::vector<double> out(5);
    double fill;
    int32_t count;
    ASSERT_EQ(accFillMissing(s.data(), 5, c.rule, -1, out.data(), &fill, &count), FillStatus::kDone) << c.rule;
    for (int i = 0; i < 5; ++i) {
      if (numIsMissing(c.expected[i])) EXPECT_TRUE(numIsMissing(out[i])) << c.rule;
      else EXPECT_EQ(out[i], c.expected[i]) << c.rule << " at " << i;
    }
    EXPECT_EQ(fill, c.fill) << c.rule;
    // The count is of missing inputs, so it is 3 even for kFillPrevious, which leaves one of them
    // missing.
    EXPECT_EQ(count, 3) << c.rule;
  }
  // In place.
  std::vector<double> x = s;
  // Source and target are the same array; element 3 must still get the 2 from element 1 across the
  // gap at element 2.
  EXPECT_EQ(accFillMissing(x.data(), 5, kFillPrevious, 0, x.data(), nullptr, nullptr), FillStatus::kDone);
  EXPECT_EQ(x[3], 2);
}

TEST(FillMissing, NoValuesAndBadArguments) {
  std::vector<double> none = {M, M};
  std::vector<double> out(2);
  double fill = 0;
  int32_t count = 0;
  EXPECT_EQ(accFillMissing(none.data(), 2, kFillMean, 0, out.data(), &fill, &count), FillStatus::kNoValue);
  EXPECT_TRUE(numIsMissing(out[0]) && numIsMissing(fill));
  EXPECT_EQ(count, 2);
  EXPECT_EQ(accFillMissing(none.data(), 2, kFillMinimum, 0, out.data(), &fill, &count), FillStatus::kNoValue);
  // Without values the minimum rule writes DBL_MAX, not missing, so a caller must go by kNoValue
  // rather than look for missing output.
  EXPECT_EQ(out[0], DBL_MAX);
  // Even a refused call sets the optional results: the fill to missing and the count to -1.
  EXPECT_EQ(accFillMissing(none.data(), 0, kFillMean, 0, out.data(), &fill, &count), FillStatus::kBadArgument);
  EXPECT_TRUE(numIsMissing(fill));
  EXPECT_EQ(count, -1);
  EXPECT_EQ(accFillMissing(nullptr, 2, kFillMean, 0, out.data(), nullptr, nullptr), FillStatus::kBadArgument);
}

}  // namespace
}  // namespace qtx
