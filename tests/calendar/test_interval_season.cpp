// Seasons of an interval, interval multiplication and week-year stepping.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "calendar/interval.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

// Counts days from 1 January 1960, the zero point of the date values used here: that day gives 0
// and 1 February 1960 gives 31.
double ymd(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return static_cast<double>((sys_days{year{y} / month{m} / day{d}} - sys_days{year{1960} / January / 1}).count());
}

// A text that fails to parse is reported but does not stop the test, because the fatal assertions
// cannot be used in a function that returns a value. The text goes into the message so that a bad
// table row can be found.
TimeInterval iv(const char* text) {
  TimeInterval t;
  EXPECT_EQ(zintParse(text, -1, &t), 0) << text;
  return t;
}

// The size goes in as the buffer's capacity and comes back as the length of the name, so the
// string is built by count and needs no terminator.
std::string nameOf(const TimeInterval& i) {
  char buf[64];
  int32_t size = sizeof buf;
  zintName(buf, &size, &i);
  return std::string(buf, size);
}

// A Sunday week-year with 53 weeks, and its first week.
int longWeekYear() {
  // 371 days are 53 weeks of 7, against 364 for an ordinary week-year. The search has no upper
  // bound and ends only on a match.
  for (int y = 2000;; ++y)
    if (zintWeekDayDate(y + 1, 1, 1) - zintWeekDayDate(y, 1, 1) == 371) return y;
}

TEST(SeasonCycle, Table) {
  using enum SeasonStatus;
  struct Case {
    const char* interval;
    SeasonStatus result;
    // Compared only when the result is kDone; the other rows hold NONE as a filler and check for
    // code 0 instead.
    const char* season;
    int32_t length;
  } cases[] = {
      {"MONTH", kDone, "YEAR", 12},       {"MONTH4", kDone, "YEAR", 3},     {"MONTH5", kNoSeason, "NONE", 0},
      {"MONTH12", kDone, "YEAR", 1},      {"WEEK", kDone, "YEAR", 52},      {"WEEK3", kNoSeason, "NONE", 0},
      {"WEEK26", kDone, "YEAR", 2},       {"DAY", kDone, "WEEK1.", 7},      {"DAY2", kNoSeason, "NONE", 0},
      {"WEEKDAY17W", kDone, "WEEK1.", 5}, {"WEEKDAY3", kDone, "WEEK1.", 5}, {"12", kNoSeason, "NONE", 0},
      {"DTHOUR", kDone, "DTDAY", 24},     {"HOUR5", kNoSeason, "NONE", 0},  {"R454MON", kDone, "R454YR", 12},
      {"R544QTR2", kDone, "R544YR", 2},   {"WEEKV13", kDone, "YEARV", 4},   {"QTR.2", kDone, "YEAR", 4},
      {"SEMIMONTH24", kDone, "YEAR", 1},  {"TENDAY", kDone, "YEAR", 36},    {"YEARV", kDone, "YEARV", 1},
  };
  for (const Case& c : cases) {
    const TimeInterval i = iv(c.interval);
    TimeInterval season;
    // A start value that no row expects, so the rows with length 0 prove that the call writes the
    // length even when it finds no season.
    int32_t length = -7;
    EXPECT_EQ(zintSeasonCycle(&i, 0, &season, &length), c.result) << c.interval;
    EXPECT_EQ(length, c.length) << c.interval;
    if (c.result == kDone) EXPECT_EQ(nameOf(season), c.season) << c.interval;
    else EXPECT_EQ(season.code, 0) << c.interval;
  }
  TimeInterval season;
  int32_t length;
  // An interval with all fields zero is refused in the same way as a null pointer.
  TimeInterval none{};
  EXPECT_EQ(zintSeasonCycle(&none, 0, &season, &length), kBadArgument);
  EXPECT_EQ(zintSeasonCycle(nullptr, 0, &season, &length), kBadArgument);
}

TEST(SeasonCycle, ContextForm) {
  IntervalContext week{}, season{};
  week.interval = iv("WEEK");
  // The length is read as well as written: a nonzero value on entry is kept, while 0 asks for the
  // interval's own default. It therefore has to be set again before each call that wants the
  // default.
  int32_t length = 53;
  EXPECT_EQ(zintSeasonCycleContext(&week, 0, &season, &length), SeasonStatus::kDone);
  EXPECT_EQ(length, 53);
  length = 0;
  ASSERT_EQ(zintSeasonCycleContext(&week, 0, &season, &length), SeasonStatus::kDone);
  EXPECT_EQ(length, 52);
  week.interval = iv("WEEKV");
  length = 0;
  ASSERT_EQ(zintSeasonCycleContext(&week, 0, &season, &length), SeasonStatus::kDone);
  EXPECT_EQ(length, 53);
  length = 52;
  ASSERT_EQ(zintSeasonCycleContext(&week, 0, &season, &length), SeasonStatus::kDone);
  EXPECT_EQ(length, 52);
  // The length still holds 52 here, yet it comes back as 1. A bare number succeeds in this form,
  // with itself as the season, although the table above expects kNoSeason for the same text.
  week.interval = iv("12");
  EXPECT_EQ(zintSeasonCycleContext(&week, 0, &season, &length), SeasonStatus::kDone);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(season.interval.code, kIntObs);
  EXPECT_EQ(season.interval.multiplier, 12);
}

TEST(SeasonIndexes, CountFromTheSeasonStart) {
  const TimeInterval month = iv("MONTH");
  std::vector<int32_t> idx(14);
  // A length of -1 asks for the natural season, and the call returns the 12 it used.
  int32_t length = -1;
  EXPECT_EQ(zintSeasonIndexes(&month, ymd(1999, 3, 15), 0, 14, idx.data(), &length), SeasonIndexStatus::kDone);
  EXPECT_EQ(length, 12);
  // Positions count from 0, so March is 2. December is 11 and the following January wraps to 0.
  EXPECT_EQ(idx, (std::vector<int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3}));

  length = 1;
  // Filled with 9 so that the zeros expected below must have been written by the call, which
  // clears the output even when it reports no season.
  idx.assign(14, 9);
  EXPECT_EQ(zintSeasonIndexes(&month, ymd(1999, 3, 15), 0, 14, idx.data(), &length), SeasonIndexStatus::kNoSeason);
  EXPECT_EQ(idx, std::vector<int32_t>(14, 0));

  const TimeInterval qtr2 = iv("QTR.2");  // quarters from February
  length = 4;
  idx.resize(5);
  EXPECT_EQ(zintSeasonIndexes(&qtr2, ymd(1999, 2, 1), 0, 5, idx.data(), &length), SeasonIndexStatus::kDone);
  EXPECT_EQ(idx, (std::vector<int32_t>{0, 1, 2, 3, 0}));

  const TimeInterval obs = iv("OBS");
  length = 4;
  // For plain observations the start value itself is the position: 6 modulo 4 gives 2, then 3,
  // then 0 again.
  EXPECT_EQ(zintSeasonIndexes(&obs, 6, 0, 5, idx.data(), &length), SeasonIndexStatus::kDone);
  EXPECT_EQ(idx, (std::vector<int32_t>{2, 3, 0, 1, 2}));
}

// In a year of 53 weeks the extra week takes the given first index; the weeks around it
// keep their places in the 52-week cycle.
TEST(SeasonIndexes, FiftyThirdWeek) {
  const int y = longWeekYear();
  const TimeInterval week = iv("WEEK");
  std::vector<int32_t> idx(56);
  int32_t length = 52;
  // The first index 52 equals the season length and is still accepted. Weeks 1 to 52 take 0 to 51,
  // the 53rd takes 52, and the next year starts again at 0.
  ASSERT_EQ(zintSeasonIndexes(&week, zintWeekDayDate(y, 1, 1), 52, 56, idx.data(), &length), SeasonIndexStatus::kDone);
  for (int i = 0; i < 52; ++i) EXPECT_EQ(idx[i], i);
  EXPECT_EQ(idx[52], 52);
  EXPECT_EQ(idx[53], 0);
  EXPECT_EQ(idx[55], 2);
  // A first index beyond the season length is capped to 0.
  ASSERT_EQ(zintSeasonIndexes(&week, zintWeekDayDate(y, 1, 1), 60, 56, idx.data(), &length), SeasonIndexStatus::kDone);
  EXPECT_EQ(idx[52], 0);
}

TEST(Multiply, Table) {
  struct Case {
    const char* interval;
    // The flags change the outcome for equal factors: MONTH times 12 becomes YEAR with 17 but
    // stays MONTH12. with 12.
    int32_t factor, flags;
    const char* result;
  } cases[] = {
      {"MONTH", 3, 17, "QTR"},        {"MONTH", 12, 17, "YEAR"},    {"MONTH", 5, 17, "MONTH5."},
      {"DAY", 7, 17, "WEEK1."},       {"DTHOUR", 24, 17, "DTDAY"},  {"WEEK", 52, 1, "YEAR"},
      {"WEEK", 104, 1, "YEAR2."},     {"WEEKV", 53, 1, "YEARV"},    {"R445MON", 3, 1, "R445QTR"},
      {"R445MON", 12, 1, "R445YR"},   {"R454QTR", 4, 1, "R454YR"},  {"MONTH", 12, 12, "MONTH12."},
      {"MONTH", 1, 17, "MONTH"},      {"QTR.2", 2, 17, "SEMIYEAR"},
  };
  for (const Case& c : cases) {
    // Neither context has a season record, so these rows test the interval alone.
    IntervalContext from{}, to{};
    from.interval = iv(c.interval);
    ASSERT_EQ(zintMultiply(&from, c.factor, &to, c.flags), SeasonStatus::kDone);
    EXPECT_EQ(nameOf(to.interval), c.result) << c.interval << " x " << c.factor;
  }
  IntervalContext r{};
  EXPECT_EQ(zintMultiply(nullptr, 2, &r, 0), SeasonStatus::kBadArgument);
}

TEST(Multiply, SeasonByMode) {
  IntervalContext month{}, monthSeason{}, r{}, rSeason{};
  month.interval = iv("MONTH");
  month.season = &monthSeason;
  month.seasonLength = 12;
  monthSeason.interval = iv("YEAR");
  // The caller supplies the record for the resulting season. The call fills it in and must leave
  // this pointer in place, which is checked after the first multiplication.
  r.season = &rSeason;

  ASSERT_EQ(zintMultiply(&month, 3, &r, 17), SeasonStatus::kDone);  // mode 1: the season of the result
  EXPECT_EQ(nameOf(r.interval), "QTR");
  EXPECT_EQ(nameOf(rSeason.interval), "YEAR");
  EXPECT_EQ(r.seasonLength, 4);
  EXPECT_EQ(r.season, &rSeason);

  ASSERT_EQ(zintMultiply(&month, 3, &r, 18), SeasonStatus::kDone);  // mode 2: the season multiplied too
  // Twelve quarters make three years, so the length stays 12 while the YEAR season takes the
  // multiplier 3.
  EXPECT_EQ(r.seasonLength, 12);
  EXPECT_EQ(rSeason.interval.multiplier, 3);

  ASSERT_EQ(zintMultiply(&month, 3, &r, 16), SeasonStatus::kDone);  // mode 0: the length divided
  // 12 months divided by the factor 3 give 4. The result context is reused, so the multiplier of 1
  // also shows that the 3 left by the previous call was overwritten.
  EXPECT_EQ(r.seasonLength, 4);
  EXPECT_EQ(rSeason.interval.multiplier, 1);
}

TEST(SeasonalStepping, FiftyTwoWeeksPerYear) {
  const int y = longWeekYear();
  IntervalContext week{}, year{};
  week.interval = iv("WEEK");
  week.season = &year;
  week.seasonLength = 52;
  year.interval = iv("YEAR");
  const double w1 = zintWeekDayDate(y, 1, 1), next1 = zintWeekDayDate(y + 1, 1, 1);
  const double week53 = next1 - 7;
  // The 53rd week is position 0 of the next year.
  EXPECT_EQ(zintnxSeasonal(&week, week53, 0, nullptr), week53);
  EXPECT_EQ(zintnxSeasonal(&week, week53 - 7, 1, nullptr), week53);
  // Week 53 and the first week of the next year share position 0, so one step from week 53 goes to
  // position 1, which is the second week of that year.
  EXPECT_EQ(zintnxSeasonal(&week, week53, 1, nullptr), next1 + 7);
  EXPECT_EQ(zintnxSeasonal(&week, w1, 3, nullptr), w1 + 21);
  // Both end dates stand at position 0 of the next year, so the count is 52 for each, although
  // they lie a week apart.
  EXPECT_EQ(zintckSeasonal(&week, w1, next1, nullptr), 52);
  EXPECT_EQ(zintckSeasonal(&week, w1, week53, nullptr), 52);
  // Without the season year it is plain stepping.
  week.season = nullptr;
  EXPECT_EQ(zintnxSeasonal(&week, week53 - 7, 1, nullptr), week53);
  // Plain counting includes the extra week: 371 days divided by 7 give 53.
  EXPECT_EQ(zintckSeasonal(&week, w1, next1, nullptr), 53);

  IntervalContext yearCtx{};
  yearCtx.interval = iv("YEAR");
  const TimeInterval weekIv = iv("WEEK");
  // With a week interval given, the year's boundary also follows the 52-week cycle: the year after
  // the long one begins at week 53, and a date two days into that week already belongs to it.
  EXPECT_EQ(zintnxSeasonal(&yearCtx, week53 + 2, 0, &weekIv), week53);
  EXPECT_EQ(zintnxSeasonal(&yearCtx, w1 + 30, 1, &weekIv), week53);
  EXPECT_EQ(zintckSeasonal(&yearCtx, w1, week53, &weekIv), 1);

  IntervalContext semi{};
  semi.interval = iv("SEMIMONTH");
  const TimeInterval weekday = iv("WEEKDAY");
  // 16 May 2021 is a Sunday: moved on to Monday.
  EXPECT_EQ(zintnxSeasonal(&semi, ymd(2021, 5, 3), 1, &weekday), ymd(2021, 5, 17));
}

}  // namespace
}  // namespace qtx
