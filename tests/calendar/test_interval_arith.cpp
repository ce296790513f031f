// Counting, comparing, advancing and aligning time values; week and retail calendars.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <limits>
#include <random>
#include <string>

#include "calendar/interval.h"
#include "numeric/basics.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

// Day numbers from an independent civil calendar.
double ymd(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // Subtracting two sys_days values gives a whole number of days, so 1 January 1960 is 0 and
  // earlier dates are negative. The count goes into a double because the calendar functions take
  // and return dates as doubles.
  return static_cast<double>((sys_days{year{y} / month{m} / day{d}} - sys_days{year{1960} / January / 1}).count());
}

// The length -1 goes with a zero-terminated string. A failed parse is recorded as a non-fatal
// failure with the text attached, and the record is returned anyway, so the calling test runs on
// with whatever it holds.
TimeInterval iv(const char* text) {
  TimeInterval t;
  EXPECT_EQ(zintParse(text, -1, &t), 0) << text;
  return t;
}

// Comparing bit patterns lets one missing value be told from another and lets a NaN equal an
// identical NaN, which == does not. It also separates 0.0 from -0.0, so an expected 0 must come
// back as positive zero.
bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
double letter(char c) { return numLetterMissing(c); }

TEST(CivilDates, AgreeWithIndependentCalendar) {
  std::mt19937 rng(7);
  for (int k = 0; k < 20000; ++k) {
    // Years run from 1582 to 19981, inside the valid day range checked below. Days stop at 28 so
    // that any month and year drawn form a real date. The fixed seed repeats the same dates on
    // each run.
    const int y = 1582 + static_cast<int>(rng() % 18400);
    const unsigned m = 1 + rng() % 12, d = 1 + rng() % 28;
    ASSERT_EQ(calDateFromMdy(m, d, y), ymd(y, m, d));
    int32_t mm, dd, yy;
    ASSERT_EQ(calDateSplit(&mm, &dd, &yy, ymd(y, m, d)), 0);
    EXPECT_TRUE(mm == static_cast<int>(m) && dd == static_cast<int>(d) && yy == y);
  }
  EXPECT_EQ(calDateFromMdy(1, 1, 1960), 0);
  EXPECT_EQ(calWeekday(0), 6);  // a Friday
  EXPECT_EQ(calDateFromMdy(1, 1, 1582), kFirstValidDay);
  EXPECT_EQ(calDateFromMdy(12, 26, 20000), kLastValidDay);
  // 1900 is divisible by 100 but not by 400, so it has no 29 February, and an impossible date
  // gives a missing value rather than rolling over to 1 March.
  EXPECT_TRUE(numIsMissing(calDateFromMdy(2, 29, 1900)));
  int32_t mm, dd, yy;
  EXPECT_NE(calDateSplit(&mm, &dd, &yy, kFirstValidDay - 1), 0);
  EXPECT_NE(calDateSplit(&mm, &dd, &yy, kMissing), 0);
}

TEST(Count, Table) {
  // The expected numbers are boundaries crossed, not time elapsed. 31 January to 1 February is one
  // month although one day apart, while 1 to 28 February is none, and swapping the ends flips the
  // sign. Day 2 is Sunday 3 January 1960, so WEEK counts a boundary from 1 to 2, and WEEKV, which
  // starts on Monday, from 2 to 3. QTR.2 starts quarters in February, so it sees a boundary on 1
  // February that QTR does not.
  struct Case {
    const char* interval;
    double a, b, expected;
  } cases[] = {
      {"MONTH", ymd(1999, 1, 31), ymd(1999, 2, 1), 1},
      {"MONTH", ymd(1999, 2, 1), ymd(1999, 1, 31), -1},
      {"MONTH", ymd(1999, 2, 1), ymd(1999, 2, 28), 0},
      {"QTR.2", ymd(1999, 1, 31), ymd(1999, 2, 1), 1},
      {"QTR", ymd(1999, 1, 31), ymd(1999, 2, 1), 0},
      {"WEEK", 1, 2, 1},
      {"WEEKV", 2, 3, 1},
      {"WEEKV", 1, 2, 0},
      {"YEAR", ymd(1999, 12, 31), ymd(2001, 1, 1), 2},
      {"TENDAY", ymd(2000, 1, 10), ymd(2000, 1, 11), 1},
      {"SEMIMONTH", ymd(2000, 1, 15), ymd(2000, 1, 16), 1},
      {"WEEKDAY", ymd(2021, 1, 1), ymd(2021, 1, 4), 1},  // Friday to Monday
      {"WEEKDAY", ymd(2021, 1, 2), ymd(2021, 1, 3), 0},  // Saturday and Sunday fall on Friday
      {"DAY", 0, 10, 10},
      {"DTHOUR", 0, 7200, 2},
      {"12", 11, 12, 1},
      {"YEARV", ymd(2009, 12, 28), ymd(2010, 1, 4), 1},   // 2009 has 53 ISO weeks
      {"YEARV", ymd(2009, 12, 20), ymd(2009, 12, 28), 0}, // week 52 and week 53 count together
      {"R445MON", ymd(2010, 1, 31), ymd(2010, 2, 1), 1},  // ISO week 5 starts month 2
  };
  for (const Case& c : cases) {
    const TimeInterval i = iv(c.interval);
    EXPECT_EQ(zintck2(&i, c.a, c.b), c.expected) << c.interval << " " << c.a << " " << c.b;
  }
  const TimeInterval month = iv("MONTH");
  EXPECT_TRUE(numIsMissing(zintck2(&month, kMissing, 0)));
  EXPECT_TRUE(numIsMissing(zintck2(&month, 0, kMissing)));
  EXPECT_TRUE(numIsMissing(zintck2(&month, kFirstValidDay - 1, 0)));
  // OBS takes plain observation numbers instead of dates, yet an endpoint as large as 1e153 still
  // gives a missing value, not a count.
  const TimeInterval obs = iv("OBS");
  EXPECT_TRUE(numIsMissing(zintck2(&obs, 0, 1e153)));
}

TEST(Compare, Table) {
  // A positive result means the first interval is the longer one and holds that many of the
  // second, as QTR holds 3 MONTHs; the reverse order negates it. MONTH against DAY gives just 1,
  // since months differ in length. The missing letters tell why no ratio exists: M when the
  // multiples do not divide (2 months into 3, 5 hours into 24), S when the shift spoils the
  // alignment (two-hour periods starting on odd hours), B when the bases do not nest (MONTH and
  // WEEK).
  struct Case {
    const char* a;
    const char* b;
    double expected;
  } cases[] = {
      {"MONTH", "MONTH", 0},   {"QTR", "MONTH", 3},       {"MONTH", "QTR", -3},     {"QTR.2", "MONTH", 3},
      {"MONTH", "QTR.2", -3},  {"MONTH2", "QTR", letter('M')}, {"MONTH", "DAY", 1}, {"DAY", "MONTH", -1},
      {"DAY2", "MONTH", kMissing}, {"MONTH", "WEEK", letter('B')}, {"12", "DAY", letter('B')},
      {"HOUR", "DAY", -24},    {"HOUR5", "DAY", letter('M')}, {"HOUR2.2", "DAY", letter('S')},
      {"YEAR", "QTR", 4},      {"MONTH6", "YEAR", -2},    {"WEEK", "DAY", 7},       {"DAY", "WEEK", -7},
      {"WEEK2", "WEEK", 2},    {"R445YR", "R445MON", 12}, {"R445QTR", "R454MON", letter('B')},
      {"YEARV", "R445YR", 0},  {"YEARV2", "R445YR", 2},   {"WEEKV", "YEARV", letter('B')},
      {"TENDAY", "MONTH", -3}, {"SEMIMONTH", "YEAR", -24}, {"SEMIMONTH", "TENDAY", letter('B')},
      {"WEEKDAY5.2", "WEEK.2", 0}, {"DTDAY", "DTHOUR", 24},
  };
  for (const Case& c : cases) {
    const TimeInterval a = iv(c.a), b = iv(c.b);
    const double r = zintc(&a, &b);
    // An ordinary equality check would fail on the rows that expect a missing value and could not
    // tell M, S and B apart.
    EXPECT_TRUE(sameBits(r, c.expected)) << c.a << " vs " << c.b << " gave " << r;
  }
}

TEST(Advance, Table) {
  // The result is the start of the interval n steps from the one holding t, so n = 0 gives the
  // start of t's own interval. Day 0 is a Friday: WEEK goes back to Sunday, -5, and WEEKV to
  // Monday, -4. DTHOUR2.2 has two-hour periods starting one hour late, so 7200 lies in the period
  // from 3600 to 10800. For interval 12, the value 25 lies in 24 to 36, and one step on gives 36.
  struct Case {
    const char* interval;
    double t, n, expected;
  } cases[] = {
      {"MONTH", ymd(1999, 3, 15), 0, ymd(1999, 3, 1)},
      {"MONTH", ymd(1999, 3, 15), -1, ymd(1999, 2, 1)},
      {"MONTH", ymd(1999, 3, 15), 1, ymd(1999, 4, 1)},
      {"QTR.2", ymd(1999, 1, 15), 0, ymd(1998, 11, 1)},
      {"WEEK", 0, 0, -5},
      {"WEEKV", 0, 0, -4},
      {"TENDAY", ymd(1999, 1, 25), 1, ymd(1999, 2, 1)},
      {"SEMIMONTH", ymd(1999, 1, 20), 0, ymd(1999, 1, 16)},
      {"DTDAY", 86400.0 * 100 + 3600, 0, 86400.0 * 100},
      {"YEAR", ymd(2000, 7, 4), 1, ymd(2001, 1, 1)},
      {"YEARV", ymd(2010, 1, 1), 0, ymd(2008, 12, 29)},  // ISO year 2009 begins 29 December 2008
      {"R445MON", ymd(2010, 2, 10), 0, ymd(2010, 2, 1)},
      {"WEEKDAY", ymd(2021, 1, 2), 0, ymd(2021, 1, 1)},   // Saturday: back to Friday
      {"WEEKDAY", ymd(2021, 1, 1), 1, ymd(2021, 1, 4)},
      {"WEEKDAY", ymd(2021, 1, 4), -1, ymd(2021, 1, 1)},
      {"WEEKDAY67W", ymd(2021, 1, 1), 1, ymd(2021, 1, 3)}, // Friday and Saturday off
      {"DTHOUR2.2", 7200, 0, 3600},
      {"12", 25, 1, 36},
      {"MONTH", ymd(1999, 3, 15), 3000000000.0, kMissing},
      {"MONTH", kFirstValidDay - 1, 0, kMissing},
      {"MONTH", kMissing, 0, kMissing},
      {"DAY", kLastValidDay, 1, kMissing},
  };
  for (const Case& c : cases) {
    const TimeInterval i = iv(c.interval);
    // A shift of 3000000000 months, a date before the first valid day, or a step past the last
    // valid day gives a missing value instead of a wrapped or clamped date.
    const double r = zintnx2(&i, c.t, c.n);
    EXPECT_TRUE(sameBits(r, c.expected)) << c.interval << " t=" << c.t << " n=" << c.n << " gave " << r;
  }
}

TEST(Align, Table) {
  // S keeps the position inside the interval and cuts it back where the target is shorter, so 31
  // January plus one month is 28 February. In a quarter the position is month and day: 15 February
  // is the 15th of the second month, which leads to 15 May. A datetime keeps its time of day, here
  // 3600 seconds.
  struct Case {
    const char* interval;
    const char* alignment;
    double t, n, expected;
  } cases[] = {
      {"MONTH", "END", ymd(1999, 3, 15), 0, ymd(1999, 3, 31)},
      {"MONTH", "MIDDLE", ymd(1999, 3, 15), 0, ymd(1999, 3, 16)},
      {"MONTH", "BEGIN", ymd(1999, 3, 15), 0, ymd(1999, 3, 1)},
      {"MONTH", "S", ymd(1999, 1, 31), 1, ymd(1999, 2, 28)},
      {"MONTH", "S", ymd(1999, 1, 15), 2, ymd(1999, 3, 15)},
      {"QTR", "S", ymd(1999, 2, 15), 1, ymd(1999, 5, 15)},
      {"YEAR", "S", ymd(2000, 2, 29), 1, ymd(2001, 2, 28)},
      {"WEEK", "S", ymd(2021, 1, 6), 1, ymd(2021, 1, 13)},
      {"DTMONTH", "S", ymd(1999, 1, 31) * 86400 + 3600, 1, ymd(1999, 2, 28) * 86400 + 3600},
      {"MONTH", "E", kMissing, 0, kMissing},
  };
  for (const Case& c : cases) {
    const TimeInterval i = iv(c.interval);
    const double r = zintnxAlign(&i, c.t, c.n, c.alignment, nullptr);
    EXPECT_TRUE(sameBits(r, c.expected)) << c.interval << " " << c.alignment << " gave " << r;
  }
  // An empty unit record receives the unit the shift is counted in.
  const TimeInterval qtr = iv("QTR");
  TimeInterval unit{};
  zintnxAlign(&qtr, ymd(1999, 2, 15), 1, "S", &unit);
  // One quarter with S alignment is carried out as a shift of three months, hence the month code
  // in the record.
  EXPECT_EQ(unit.code, kIntMonth);
}

TEST(Weeks, IsoAndSundayWeeks) {
  double y, w, wd;
  EXPECT_EQ(zintWeekOfYear(ymd(2010, 1, 1), "V", 1, &y, &w, &wd), 0);
  EXPECT_EQ(y, 2009);
  EXPECT_EQ(w, 53);
  EXPECT_EQ(wd, 5);
  zintWeekOfYear(ymd(2008, 12, 29), "V", 1, &y, &w, &wd);
  EXPECT_TRUE(y == 2009 && w == 1 && wd == 1);
  // The weekday number follows the first day of the chosen week: the same Sunday is day 1 with U
  // and day 7 with W.
  zintWeekOfYear(ymd(2017, 1, 1), "U", 1, &y, &w, &wd);  // a Sunday: week 1 of Sunday weeks
  EXPECT_TRUE(y == 2017 && w == 1 && wd == 1);
  zintWeekOfYear(ymd(2017, 1, 1), "W", 1, &y, &w, &wd);  // before the first Monday: week 0
  EXPECT_TRUE(w == 0 && wd == 7);
  // The outputs still hold the week 0 and weekday 7 of the call before, so finding -1 proves that
  // a missing date overwrites them.
  zintWeekOfYear(kMissing, "V", 1, &y, &w, &wd);
  EXPECT_TRUE(y == -1 && w == -1 && wd == -1);

  EXPECT_EQ(zintIsoWeekDate(2009, 53, 5), ymd(2010, 1, 1));
  EXPECT_EQ(zintIsoWeekDate(2020, 1, 1), ymd(2019, 12, 30));
  // Week 1 here begins on the first Sunday of the year. 2017 opens on a Sunday, so the answer is 1
  // January, while 2016 opens on a Friday and its first Sunday is 3 January. Weekday 0 and week 54
  // give a missing value.
  EXPECT_EQ(zintWeekDayDate(2017, 1, 1), ymd(2017, 1, 1));
  EXPECT_EQ(zintWeekDayDate(2016, 1, 1), ymd(2016, 1, 3));
  EXPECT_TRUE(numIsMissing(zintWeekDayDate(2016, 1, 0)));
  EXPECT_TRUE(numIsMissing(zintWeekDayDate(2016, 54, 1)));

  double days, fraction;
  zintDayCount(1, 1, 2000, 1, 1, 2001, &days, &fraction);
  EXPECT_EQ(days, 366);
  EXPECT_DOUBLE_EQ(fraction, 1.0);
  // The fraction is summed by calendar year, each part divided by the length of its own year: 184
  // days of 1999 over 365 plus 182 days of 2000 over 366. The sum is slightly above 1 and differs
  // from 366 / 366.
  zintDayCount(7, 1, 1999, 7, 1, 2000, &days, &fraction);
  EXPECT_EQ(days, 366);
  EXPECT_DOUBLE_EQ(fraction, 184.0 / 365 + 182.0 / 366);
}

// The ISO week from its definition: the week of the Thursday of the date's Monday week.
TEST(Weeks, IsoWeekMatchesDefinition) {
  using namespace std::chrono;
  for (double d = ymd(1990, 1, 1); d < ymd(2031, 1, 1); d += 1) {
    const sys_days day = sys_days{year{1960} / January / 1} + days{static_cast<int>(d)};
    const weekday wd{day};
    const unsigned iso = wd.iso_encoding();
    // Monday is 1 and Sunday 7, so adding 4 minus the weekday lands on the Thursday of the same
    // week. For Friday 1 January 2010 that is 31 December 2009, which lies 364 days after 1
    // January; 364 / 7 + 1 gives week 53 of 2009.
    const year_month_day thu{day + days{4 - static_cast<int>(iso)}};
    const int week = ((sys_days{thu} - sys_days{thu.year() / January / 1}).count()) / 7 + 1;
    double y, w, k;
    zintWeekOfYear(d, "V", 1, &y, &w, &k);
    ASSERT_TRUE(y == static_cast<int>(thu.year()) && w == week && k == iso) << d;
  }
}

TEST(Retail, MonthsOfTheIsoYear) {
  int32_t m, d, y;
  EXPECT_EQ(zintRetailMonth(&m, &d, &y, ymd(2008, 12, 29), 445), RetailStatus::kDone);  // Monday of ISO week 1 of 2009
  EXPECT_TRUE(m == 1 && d == 1 && y == 2009);
  // The pattern digits are the weeks in the three months of a quarter. Week 5 opens month 2 under
  // 445 but is still the last week of month 1 under 544, so the same date gives different months.
  ASSERT_EQ(zintRetailMonth(&m, &d, &y, zintIsoWeekDate(2009, 5, 3), 445), RetailStatus::kDone);
  EXPECT_TRUE(m == 2 && d == 3 && y == 2009);
  ASSERT_EQ(zintRetailMonth(&m, &d, &y, zintIsoWeekDate(2009, 5, 3), 544), RetailStatus::kDone);
  EXPECT_EQ(m, 1);
  ASSERT_EQ(zintRetailMonth(&m, &d, &y, zintIsoWeekDate(2009, 53, 7), 454),
            RetailStatus::kDone);  // the 53rd week is month 12
  // Under 454 the last month starts at week 49. Week 53 is its fifth week, so four full weeks plus
  // 7 days make day 35.
  EXPECT_TRUE(m == 12 && d == 7 * (52 - 48) + 7);
  EXPECT_EQ(zintRetailMonth(&m, &d, &y, 0, 446), RetailStatus::kOtherPattern);
  // Pattern 0 means the ordinary calendar month, day and year, whereas the unknown pattern 446
  // above is refused by status.
  EXPECT_EQ(zintRetailMonth(&m, &d, &y, ymd(1999, 3, 15), 0), RetailStatus::kDone);
  EXPECT_TRUE(m == 3 && d == 15 && y == 1999);
}

// For every base code, multiplier and shift: counting the boundaries from t to the n-th
// following start gives back n, that start is the start of its own interval, and each
// value lies in [start, next start).
TEST(AdvanceAndCount, AreInverse) {
  const char* bases[] = {"SECOND", "MINUTE", "HOUR", "DAY", "WEEKDAY", "WEEKDAY17W", "WEEK", "WEEKV", "TENDAY",
                         "SEMIMONTH", "MONTH", "R445MON", "R454MON", "R544MON", "QTR", "R445QTR", "R454QTR",
                         "R544QTR", "SEMIYEAR", "YEAR", "R445YR", "R454YR", "R544YR", "YEARV", "OBS"};
  std::mt19937 rng(99);
  for (const char* base : bases) {
    TimeInterval i = iv(base);
    const bool subDay = i.code < kIntDay && i.code != kIntObs;
    // Months in one base interval: multipliers stay within ten years, so that the periods
    // reached stay inside the calendar's range.
    const int months = i.code == kIntYearV || (i.code >= kIntYear && i.code <= kIntR544Yr) ? 12
                       : i.code == kIntSemiYear ? 6 : (i.code >= kIntQtr && i.code <= kIntR544Qtr) ? 3 : 1;
    for (int trial = 0; trial < 150; ++trial) {
      // The first 50 trials use multiplier 1, the next 70 draw 1 to 13, and the last 30 draw up to
      // 120 / months, which is 40 for QTR.
      i.multiplier = trial < 50 ? 1 : 1 + static_cast<int>(rng() % (trial < 120 ? 13 : 120 / months));
      // This is the number of shift positions in one base interval, such as 7 days in a week or 3
      // months in a quarter. The shift is drawn below multiplier times this limit, so two quarters
      // allow 0 to 5.
      const int limit = i.code == kIntWeek || i.code == kIntWeekV ? 7 : i.code == kIntYearV ? 52
                        : (i.code >= kIntQtr && i.code <= kIntR544Qtr) ? 3 : i.code == kIntSemiYear ? 6
                        : (i.code >= kIntYear && i.code <= kIntR544Yr) ? 12 : 1;
      i.shiftOffset = i.code == kIntObs ? 0 : static_cast<int32_t>(rng() % (i.multiplier * limit));
      if (!subDay && i.code != kIntObs) i.kind = rng() % 3 == 0 ? kKindDatetime : kKindDate;
      const bool seconds = i.kind == kKindDatetime;
      // The cast to a signed type comes before the subtraction; in unsigned arithmetic a draw
      // below 22000 would wrap to a huge number instead of giving a date before 1960.
      double t = static_cast<double>(static_cast<int64_t>(rng() % 90000) - 22000);  // 1900 .. 2146
      if (seconds) t = t * 86400 + static_cast<double>(rng() % 86400);
      const int64_t span = 41;
      // With a span of 41 the step runs from -20 to 20, so backward steps and the zero step are
      // covered too.
      const double n = static_cast<double>(static_cast<int64_t>(rng() % span) - span / 2);
      const double start = zintnx2(&i, t, n);
      ASSERT_FALSE(numIsNonFinite(start)) << base << " m=" << i.multiplier << " s=" << i.shiftOffset << " t=" << t << " n=" << n;
      ASSERT_EQ(zintck2(&i, t, start), n) << base << " m=" << i.multiplier << " s=" << i.shiftOffset << " t=" << t;
      ASSERT_EQ(zintnx2(&i, start, 0), start) << base;
      const double own = zintnx2(&i, t, 0), next = zintnx2(&i, t, 1);
      ASSERT_TRUE(own <= t && t < next) << base << " t=" << t;
      ASSERT_EQ(zintck2(&i, own, next), 1) << base;
    }
  }
}

// The arithmetic runs inside a step with the floating-point traps on: no missing value is
// ever compared or computed with.
TEST(AdvanceAndCount, MissingValuesUnderTraps) {
  test::TestSession host;
  const int rc = host.runAsStep([] {
    const TimeInterval m = iv("MONTH"), w = iv("WEEKDAY"), q = iv("QTR");
    // These are a plain missing value, a lettered one, an infinity, and a finite number far beyond
    // the calendar. The last passes a test for missing values, so a range check has to stop it.
    // One of the calls below gets the bad value as its step count instead of its date.
    for (double bad : {kMissing, letter('I'), std::numeric_limits<double>::infinity(), 1e300}) {
      EXPECT_TRUE(numIsNonFinite(zintnx2(&m, bad, 1)));
      EXPECT_TRUE(numIsNonFinite(zintck2(&w, bad, 0)));
      EXPECT_TRUE(numIsNonFinite(zintnxAlign(&q, bad, 0, "S", nullptr)));
      EXPECT_TRUE(numIsNonFinite(zintnxAlign(&m, 0, bad, "M", nullptr)));
    }
    EXPECT_TRUE(numIsNonFinite(zintc(&m, nullptr)));
  });
  EXPECT_EQ(rc, 0) << host.log();
}

TEST(ShiftUnit, ByCode) {
  // The unit is the smaller step that S alignment counts in: days for a week, months for a
  // quarter, ISO weeks for YEARV, and months of the same 454 pattern for R454YR. Hours and
  // observations are their own unit.
  const std::pair<const char*, int> cases[] = {{"WEEK", kIntDay}, {"QTR", kIntMonth}, {"YEARV", kIntWeekV},
                                               {"R454YR", kIntR454Mon}, {"DTHOUR", kIntHour}, {"12", kIntObs}};
  for (const auto& [text, code] : cases) {
    const TimeInterval i = iv(text);
    TimeInterval unit;
    EXPECT_EQ(zintShiftUnit(&i, &unit), ShiftUnitStatus::kDone);
    EXPECT_EQ(unit.code, code) << text;
  }
  const TimeInterval weekday = iv("DTWEEKDAY67W");
  TimeInterval unit;
  ASSERT_EQ(zintShiftUnit(&weekday, &unit), ShiftUnitStatus::kDone);
  // A weekday unit must take over the weekend flags and the datetime kind, or a shift would step
  // over the wrong days. The flags start with Sunday at index 0, so digits 6 and 7 set indexes 5
  // and 6.
  EXPECT_TRUE(unit.code == kIntWeekday && unit.kind == kKindDatetime && unit.weekend[5] && unit.weekend[6]);
  TimeInterval bad{};
  bad.code = 77;
  EXPECT_EQ(zintShiftUnit(&bad, &unit), ShiftUnitStatus::kNone);
}

}  // namespace
}  // namespace qtx
