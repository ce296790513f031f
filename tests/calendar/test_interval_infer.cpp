// Interval inference and time ID indexing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "calendar/interval.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

double ymd(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return static_cast<double>((sys_days{year{y} / month{m} / day{d}} - sys_days{year{1960} / January / 1}).count());
}

// The size argument works both ways: it goes in as the buffer's capacity and comes back as the
// length of the name, which then bounds the string.
std::string nameOf(const TimeInterval& i) {
  char buf[64];
  int32_t size = sizeof buf;
  zintName(buf, &size, &i);
  return std::string(buf, size);
}

TEST(Infer, Table) {
  using enum InferStatus;
  // The two values are taken as neighbouring period starts, and the spacing and position decide
  // the name. Two-year periods begin in even years, so 2000 to 2002 is YEAR2. while 1999 to 2001
  // starts 12 months late and is YEAR2.13, the written shift being one more than the offset.
  // Likewise 3600 to 10800 is two hours shifted by one, HOUR2.2. Two month ends, 31 January and 28
  // February, still count as MONTH.
  struct Case {
    double a, b;
    const char* kind;
    InferStatus result;
    const char* name;
  } cases[] = {
      {ymd(1999, 1, 1), ymd(1999, 2, 1), "d", kDone, "MONTH"},
      {ymd(1999, 1, 31), ymd(1999, 2, 28), "d", kDone, "MONTH"},
      {ymd(1999, 1, 1), ymd(1999, 4, 1), "d", kDone, "QTR"},
      {ymd(1999, 2, 1), ymd(1999, 5, 1), "d", kDone, "QTR.2"},
      {ymd(1999, 1, 1), ymd(1999, 7, 1), "d", kDone, "SEMIYEAR"},
      {ymd(1999, 1, 1), ymd(2000, 1, 1), "d", kDone, "YEAR"},
      {ymd(2000, 1, 1), ymd(2002, 1, 1), "d", kDone, "YEAR2."},
      {ymd(1999, 1, 1), ymd(2001, 1, 1), "d", kDone, "YEAR2.13"},
      {ymd(1999, 1, 1), ymd(1999, 3, 1), "d", kDone, "MONTH2."},
      {ymd(2021, 1, 1), ymd(2021, 1, 4), "date", kDone, "WEEKDAY"},  // Friday, Monday
      {ymd(2021, 1, 3), ymd(2021, 1, 10), "d", kDone, "WEEK1."},     // Sundays
      {ymd(1999, 1, 1), ymd(1999, 1, 16), "d", kDone, "SEMIMONTH"},
      {ymd(1999, 1, 11), ymd(1999, 1, 21), "d", kDone, "TENDAY"},
      {ymd(1999, 1, 1), ymd(1999, 1, 2), "d", kDone, "DAY"},
      {0, 7200, "s", kDone, "HOUR2."},
      {3600, 10800, "s", kDone, "HOUR2.2"},
      {0, 90, "s", kDone, "SECOND90."},
      {0, 86400 * 31, "s", kDone, "DTMONTH"},
      {5, 6, "o", kDone, "OBS"},
      {10, 10, "d", kTooClose, nullptr},
      {kMissing, 10, "d", kEndpointMissing, nullptr},
      {0, 10, "x", kNoneFits, nullptr},
  };
  for (const Case& c : cases) {
    TimeInterval got;
    ASSERT_EQ(zintInfer(c.a, c.b, c.kind, &got, nullptr), c.result) << c.a << " " << c.b << " " << c.kind;
    // The failing rows have a null name, which must not reach the string comparison. On failure
    // the record is still written, with a kind that marks it as failed and a multiplier of 1.
    if (c.result == kDone) {
      EXPECT_EQ(nameOf(got), c.name) << c.a << " " << c.b;
    } else {
      EXPECT_EQ(got.kind, kKindInferFailed);
      EXPECT_EQ(got.multiplier, 1);
    }
  }
}

// Spacings that no calendar boundary explains: the inferred interval steps from a to b and
// a is the start of its interval.
TEST(Infer, ShiftedIntervalsStartAtTheFirstValue) {
  struct Case {
    double a, b;
    int code, multiplier;
  } cases[] = {
      {ymd(2021, 1, 6), ymd(2021, 1, 20), kIntWeek, 2},  // 14 days, not on days 1 and 16
      {ymd(2021, 1, 5), ymd(2021, 1, 10), kIntDay, 5},
      {ymd(2021, 1, 7), ymd(2021, 1, 12), kIntDay, 5},
      {ymd(2021, 1, 6), ymd(2021, 1, 13), kIntWeek, 1},  // Wednesdays
  };
  for (const Case& c : cases) {
    TimeInterval got;
    ASSERT_EQ(zintInfer(c.a, c.b, "d", &got, nullptr), InferStatus::kDone) << c.a;
    EXPECT_EQ(got.code, c.code);
    EXPECT_EQ(got.multiplier, c.multiplier);
    // Advancing by 0 must return the first value unchanged, which shows that it is a period start,
    // and advancing by 1 must reach the second.
    EXPECT_EQ(zintnx2(&got, c.a, 0), c.a) << nameOf(got);
    EXPECT_EQ(zintnx2(&got, c.a, 1), c.b) << nameOf(got);
    TimeInterval back;
    EXPECT_EQ(zintParse(got.name, got.nameLength, &back), 0) << "the name reads back";
    // The shift is compared separately because a name could parse without error and still describe
    // periods that start on other days.
    EXPECT_EQ(back.shiftOffset, got.shiftOffset);
  }
}

TEST(Infer, DetailCarriesSeasonAndFormat) {
  TimeInterval got;
  IntervalInferenceDetail detail;
  ASSERT_EQ(zintInfer(ymd(1999, 1, 1), ymd(1999, 2, 1), "d", &got, &detail), InferStatus::kDone);
  EXPECT_EQ(detail.seasonLength, 12);
  EXPECT_EQ(detail.season.code, kIntYear);
  // The format name comes with its own length, so the string is built from both and does not
  // depend on a closing zero.
  EXPECT_EQ(std::string(detail.formatName, detail.formatNameLength), "MONYY");
  EXPECT_EQ(detail.formatWidth, 7);
}

TEST(IndexTimeIds, PeriodsAndOrder) {
  using S = TimeIdStatus;
  TimeInterval month;
  ASSERT_EQ(zintParse("MONTH", -1, &month), 0);
  std::vector<double> v = {ymd(1999, 1, 15), ymd(1999, 2, 3), ymd(1999, 2, 20)};
  std::vector<int32_t> p(3);
  int32_t largest;
  double first, last;
  // With a missing start, periods are counted from the one holding the first value: January is 0
  // and both February dates are 1, which makes the order repeated. First and last are period dates
  // in the chosen alignment, not the input values.
  EXPECT_EQ(zintIndexTimeIds(&month, "B", v.data(), 3, kMissing, S::kCheckOrder, p.data(), &largest, &first, &last),
            S::kRepeated);
  EXPECT_EQ(p, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(largest, 1);
  EXPECT_EQ(first, ymd(1999, 1, 1));
  EXPECT_EQ(last, ymd(1999, 2, 1));

  std::vector<double> r(v.rbegin(), v.rend());
  EXPECT_EQ(zintIndexTimeIds(&month, "B", r.data(), 3, kMissing, S::kCheckOrder, p.data(), &largest, &first, &last),
            S::kOutOfOrder);
  // Passing a status other than kCheckOrder states the order beforehand. The descending data that
  // was just reported as out of order is now accepted, and the given status comes back.
  EXPECT_EQ(zintIndexTimeIds(&month, "B", r.data(), 3, kMissing, S::kRepeated, p.data(), &largest, &first, &last),
            S::kRepeated);
  // A single value cannot repeat, so the result is sorted even though repeated was passed in.
  EXPECT_EQ(zintIndexTimeIds(&month, "B", v.data(), 1, kMissing, S::kRepeated, p.data(), &largest, &first, &last),
            S::kSorted);

  // Counted from a given start; periods before it are negative.
  EXPECT_EQ(
      zintIndexTimeIds(&month, "E", v.data(), 3, ymd(1999, 3, 31), S::kCheckOrder, p.data(), &largest, &first, &last),
      S::kRepeated);
  EXPECT_EQ(p, (std::vector<int32_t>{-2, -1, -1}));
  // Counting from March puts all the values before period 0, and the largest index is then
  // reported as 0, not as -1.
  EXPECT_EQ(largest, 0);
  EXPECT_EQ(last, ymd(1999, 2, 28));

  v[1] = kMissing;
  EXPECT_EQ(zintIndexTimeIds(&month, "B", v.data(), 3, kMissing, S::kCheckOrder, p.data(), &largest, &first, &last),
            S::kMissing);
  v[1] = kFirstValidDay - 1;
  EXPECT_EQ(zintIndexTimeIds(&month, "B", v.data(), 3, kMissing, S::kCheckOrder, p.data(), &largest, &first, &last),
            S::kOutOfRange);
}

TEST(IndexTimeIds, WidePeriods) {
  using S = TimeIdStatus;
  TimeInterval second;
  ASSERT_EQ(zintParse("DTSECOND", -1, &second), 0);
  // Three billion seconds exceeds 2147483647, the largest 32-bit index. The 32-bit call must
  // report that instead of storing a wrapped number, and the 64-bit call takes the same data.
  std::vector<double> v = {0, 3e9};
  std::vector<int32_t> p(2);
  std::vector<int64_t> p64(2);
  int32_t largest;
  int64_t largest64;
  double first, last;
  EXPECT_EQ(zintIndexTimeIds(&second, "B", v.data(), 2, kMissing, S::kCheckOrder, p.data(), &largest, &first, &last),
            S::kBeyond32Bits);
  EXPECT_EQ(
      zintIndexTimeIds64(&second, "B", v.data(), 2, kMissing, S::kCheckOrder, p64.data(), &largest64, &first, &last),
      S::kSorted);
  EXPECT_EQ(p64[1], 3000000000LL);
  EXPECT_EQ(largest64, 3000000000LL);
}

}  // namespace
}  // namespace qtx
