// Dates, display formats and informats of the host, and their services.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "platform/formats/dates.h"
#include "platform/formats/formats.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using namespace platform;
using formats::findFormat;

// Checks how the host turns day numbers, seconds and plain numbers into text and back. The tests
// first call the calendar functions directly, then render values, read them again and parse format
// names. The fixture-based tests then repeat much of this through the host services, where a
// lookup yields an id that the apply and read calls need. Dates count days from 1 January 1960 and
// datetimes count seconds from the same midnight, so earlier moments are negative. This helper
// dereferences the lookup result unchecked, so it must be given a known format name.
std::string show(double v, const char* format, int width = 0, int decimals = 0) {
  return formats::render(v, *findFormat(format), width, decimals);
}

// Day numbers checked against an independent calendar (Python's datetime).
TEST(Dates, DayNumbersWeekdaysAndIsoWeeks) {
  struct Case {
    int y, m, d;
    int64_t days;
    int weekday;  // 1 Sunday
    // ISO weekdays run from 1 for Monday to 7 for Sunday, unlike the field above: 1 March 2020 is
    // 1 there and 7 here. The ISO year can also differ from the calendar year, as 3 January 2021
    // lies in week 53 of 2020.
    int isoYear, isoWeek, isoDay;
  } cases[] = {
      {1960, 1, 1, 0, 6, 1959, 53, 5},          {2020, 3, 1, 21975, 1, 2020, 9, 7},
      {2019, 1, 1, 21550, 3, 2019, 1, 2},       {1921, 1, 1, -14244, 7, 1920, 53, 6},
      {2021, 1, 3, 22283, 1, 2020, 53, 7},      {2000, 2, 29, 14669, 3, 2000, 9, 2},
      {1582, 1, 1, -138061, 6, 1581, 53, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    EXPECT_EQ(dates::daysFromCivil(c.y, c.m, c.d), c.days);
    // Converting back catches an error that one direction alone could hide, notably for the
    // negative days before 1960.
    dates::Ymd back = dates::civilFromDays(c.days);
    EXPECT_EQ(back.year, c.y);
    EXPECT_EQ(back.month, c.m);
    EXPECT_EQ(back.day, c.d);
    EXPECT_EQ(dates::weekday(c.days), c.weekday);
    dates::IsoWeek w = dates::isoWeek(c.days);
    EXPECT_EQ(w.year, c.isoYear);
    EXPECT_EQ(w.week, c.isoWeek);
    EXPECT_EQ(w.weekday, c.isoDay);
    EXPECT_EQ(dates::daysFromIsoWeek(c.isoYear, c.isoWeek, c.isoDay), c.days);
  }
  // The valid range ends where the calendar's does; on the plain Gregorian calendar that is
  // 26 December 20000 (the range's "31 December" counts no leap day in years divisible by 4000).
  EXPECT_EQ(dates::daysFromCivil(20000, 12, 26), dates::kLastDay);
  EXPECT_FALSE(dates::daysFromIsoWeek(2021, 53, 1));  // 2021 has 52 ISO weeks
}

TEST(Dates, YearCutoffWidensTwoDigitYears) {
  // The cutoff opens a window of 100 years, here 1920 to 2019. So 19 can only be 2019, while 20 is
  // the window's first year, 1920.
  EXPECT_EQ(dates::widenYear(19, 1920), 2019);
  EXPECT_EQ(dates::widenYear(20, 1920), 1920);
  EXPECT_EQ(dates::widenYear(21, 1920), 1921);
  EXPECT_EQ(dates::widenYear(0, 1950), 2000);
  EXPECT_EQ(dates::widenYear(50, 1950), 1950);
  // Only years below 100 are widened; 100 itself already counts as a full year.
  EXPECT_EQ(dates::widenYear(100, 1920), 100);
  EXPECT_EQ(dates::widenYear(1999, 1920), 1999);
}

TEST(Formats, DatesAndDatetimesRender) {
  EXPECT_EQ(show(0, "DATE", 9), "01JAN1960");
  EXPECT_EQ(show(-138061, "DATE", 9), "01JAN1582");
  // The width chooses the form: 9 has a four-digit year, 7 a two-digit one, and 5 drops the year.
  EXPECT_EQ(show(21975, "DATE", 7), "01MAR20");
  EXPECT_EQ(show(21975, "DATE", 5), "01MAR");
  EXPECT_EQ(show(kMissing, "DATE", 9), ".");
  EXPECT_EQ(show(numLetterMissing('Q'), "DATE", 9), "Q");
  // A day number beyond the calendar fills the whole width with asterisks instead of showing a
  // wrong date.
  EXPECT_EQ(show(1e12, "DATE", 9), "*********");
  // 1939383930 is 22446 whole days and 49530 seconds, and 49530 is 13 hours, 45 minutes and 30
  // seconds.
  EXPECT_EQ(show(1939383930.0, "DATETIME", 18), "15JUN2021:13:45:30");
  EXPECT_EQ(show(1939383930.0, "DATETIME", 16), "15JUN21:13:45:30");
  EXPECT_EQ(show(1939383930.0, "DATETIME", 13), "15JUN21:13:45");
  EXPECT_EQ(show(1939383930.5, "DATETIME", 22, 2), "15JUN2021:13:45:30.50");
  // The split into day and time must round down: -1 is day -1 and second 86399, not day 0 with a
  // negative time.
  EXPECT_EQ(show(-1.0, "DATETIME", 18), "31DEC1959:23:59:59");
  EXPECT_EQ(show(1939383930.0, "DTDATE", 9), "15JUN2021");
  EXPECT_EQ(show(1939383930.0, "E8601DT", 19), "2021-06-15T13:45:30");
  EXPECT_EQ(show(3723, "TIME", 8), "01:02:03");
}

TEST(Formats, IntervalFormatsRender) {
  const double d = 22283;  // Sunday 3 January 2021, ISO 2020-W53-7
  EXPECT_EQ(show(d, "MONYY", 7), "JAN2021");
  EXPECT_EQ(show(d, "MONYY", 5), "JAN21");
  EXPECT_EQ(show(21975, "YYQC", 6), "2020:1");
  EXPECT_EQ(show(21975, "YYQC", 4), "20:1");
  EXPECT_EQ(show(21975, "YYQ", 6), "2020Q1");
  EXPECT_EQ(show(d, "YEAR", 4), "2021");
  EXPECT_EQ(show(d, "YEAR", 2), "21");
  EXPECT_EQ(show(d, "WEEKV", 11), "2020-W53-7");
  // The dashed form takes ten characters, so at width 9 the dashes go.
  EXPECT_EQ(show(d, "WEEKV", 9), "2020W537");
  EXPECT_EQ(show(d, "WEEKDATX", 30), "Sunday, 3 January 2021");
  // The full names need 22 characters; at 17 both names are shortened to three letters.
  EXPECT_EQ(show(d, "WEEKDATX", 17), "Sun, 3 Jan 2021");
  // One hour into the day, so the datetime variants must reduce seconds to day 22283 before they
  // format.
  const double dt = d * 86400 + 3600;
  EXPECT_EQ(show(dt, "DTMONYY", 7), "JAN2021");
  EXPECT_EQ(show(dt, "DTYYQC", 6), "2021:1");
  EXPECT_EQ(show(dt, "DTYEAR", 4), "2021");
  EXPECT_EQ(show(dt, "DTWKDATX", 17), "Sun, 3 Jan 2021");
}

TEST(Formats, NumbersRender) {
  EXPECT_EQ(show(42, "INT", 21), "42");
  // Halves round away from zero.
  EXPECT_EQ(show(-2.5, "INT", 6), "-3");
  EXPECT_EQ(show(1.0 / 3, "BEST", 12), "0.3333333333");
  // Fifteen digits don't fit in 8, so the value falls back to an exponent with as many digits as
  // the width allows.
  EXPECT_EQ(show(123456789012345.0, "BEST", 8), "1.23e+14");
  EXPECT_EQ(show(3.14159, "F", 8, 2), "3.14");
  // A negative value that rounds to zero loses its minus sign.
  EXPECT_EQ(show(-0.001, "F", 8, 2), "0.00");
  EXPECT_EQ(show(1234567.891, "COMMA", 14, 2), "1,234,567.89");
  EXPECT_EQ(show(kMissingUnderscore, "BEST", 8), "_");
  // The last argument selects left alignment; either way the text is filled with blanks to the
  // full width.
  EXPECT_EQ(formats::renderPadded(7, *findFormat("INT"), 5, 0, false), "    7");
  EXPECT_EQ(formats::renderPadded(7, *findFormat("INT"), 5, 0, true), "7    ");
}

TEST(Formats, InformatsReadWhatFormatsWrite) {
  struct Case {
    const char* name;
    int width;
    // Formats that show only a month, quarter or year lose the day, so their values must be the
    // first day of that period to survive the round trip: 22281 is 1 January 2021 and 21915 is 1
    // January 2020.
    double value;
  } cases[] = {
      {"DATE", 9, 21975},         {"DATE", 9, -138061},         {"DATETIME", 18, 1939383930.0},
      {"DATETIME", 18, -86400.0}, {"MONYY", 7, 22281},          {"YYQC", 6, 21915},
      {"YYQ", 6, 21915},          {"WEEKV", 11, 22277},         {"YYMMDD", 10, 14669},
      {"DDMMYY", 10, 14669},      {"MMDDYY", 10, 14669},        {"E8601DA", 10, 14669},
      {"E8601DT", 19, 1939383930}, {"TIME", 8, 3723},           {"INT", 12, -17},
      {"BEST", 12, 0.25},         {"YEAR", 4, 21915},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const formats::FormatInfo& f = *findFormat(c.name);
    std::string text = formats::render(c.value, f, c.width, 0);
    double back = 0;
    ASSERT_TRUE(formats::read(text, f, c.width, 0, &back)) << text;
    EXPECT_EQ(back, c.value) << text;
  }
}

TEST(Formats, InformatsRejectAndAcceptForms) {
  const formats::FormatInfo& date = *findFormat("DATE");
  double v = 0;
  // Surrounding blanks, lower case and a one-digit day are all accepted.
  EXPECT_TRUE(formats::read(" 1jan1960 ", date, 0, 0, &v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(formats::read("1960-01-02", date, 0, 0, &v));
  EXPECT_EQ(v, 1);
  // A lone period is a successful read of a missing value, not a failure.
  EXPECT_TRUE(formats::read(".", date, 0, 0, &v));
  EXPECT_TRUE(numIsMissing(v));
  EXPECT_TRUE(formats::read(".b", date, 0, 0, &v));
  // The bits are compared because missing values are NaNs, which never compare equal, and the
  // letter is held in the bits.
  EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(numLetterMissing('B')));
  for (const char* bad : {"31FEB2020", "01XYZ1960", "01JAN196", "hello", "2020-13-01"})
    EXPECT_FALSE(formats::read(bad, date, 0, 0, &v)) << bad;
  EXPECT_FALSE(formats::read("3.5", *findFormat("INT"), 0, 0, &v));
  // The whole text must be used up; a valid start followed by other characters is refused.
  EXPECT_FALSE(formats::read("12abc", *findFormat("BEST"), 0, 0, &v));
  EXPECT_FALSE(formats::read("25:00:00x", *findFormat("TIME"), 0, 0, &v));
}

TEST(Formats, FormatTextsParse) {
  struct Case {
    const char* text;
    const char* name;
    int width, decimals;
  } cases[] = {{"DATE9.", "DATE", 9, 0},       {"best12.", "BEST", 12, 0}, {"8.2", "", 8, 2},
               {"$CHAR20.", "$CHAR", 20, 0},   {"$5.", "$", 5, 0},         {"E8601DA10.", "E8601DA", 10, 0},
               {"DATETIME", "DATETIME", 0, 0}, {"MONYY.", "MONYY", 0, 0}};
  for (const Case& c : cases) {
    // Only digits right before the period are the width, so E8601DA10. keeps 8601 in its name.
    // Names come back in upper case, and 0 stands for a width or decimals not given.
    auto r = formats::parseFormatText(c.text);
    ASSERT_TRUE(r) << c.text;
    EXPECT_EQ(r->name, c.name);
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->decimals, c.decimals);
  }
  // A bare name may omit the period, but a width may not: DATETIME parses and DATE9 doesn't.
  for (const char* bad : {"DATE9", "", ".", "DA TE9."}) EXPECT_FALSE(formats::parseFormatText(bad)) << bad;
  EXPECT_EQ(formats::formatText({"DATE", 9, 0}), "DATE9.");
  EXPECT_EQ(formats::formatText({"F", 8, 2}), "F8.2");
}

// The services as the module calls them.
class FormatServices : public test::SessionTest {};

TEST_F(FormatServices, LookupApplyAndRead) {
  int16_t attributes[4] = {};
  int32_t id = 0;
  ASSERT_EQ(hostFormatLookup(hostInstance(), "DATE", 4, 70, attributes, &id), 0);
  EXPECT_EQ(attributes[1], 9);
  EXPECT_EQ(attributes[2], 7);
  char buf[10];
  // The filler shows that the service writes exactly nine characters and no terminator: the tenth
  // byte must still be '#'.
  std::memset(buf, '#', sizeof buf);
  hostFormatApply(0, -9, id, buf);
  EXPECT_EQ(std::string(buf, 10), "01JAN1960#");
  hostFormatApply(-138061, -9, id, buf);
  EXPECT_EQ(std::string(buf, 9), "01JAN1582");

  int32_t dt = 0;
  ASSERT_EQ(hostFormatLookup(hostInstance(), "DATETIME", 8, 70, attributes, &dt), 0);
  EXPECT_EQ(attributes[1], 16);
  char text[19];
  // A negative width aligns left, so the 18-character text is followed by one blank.
  hostFormatApply(1939383930.0, -19, dt, text);
  EXPECT_EQ(std::string(text, 19), "15JUN2021:13:45:30 ");
  int32_t in = 0;
  // Code 73 looks up an informat where 70 looks up a format, and the attributes may be null when
  // the caller doesn't want them.
  ASSERT_EQ(hostFormatLookup(hostInstance(), "DATETIME", 8, 73, nullptr, &in), 0);
  double back = 0;
  EXPECT_EQ(hostInformatRead(text, 18, in, &back), 0);
  EXPECT_EQ(back, 1939383930.0);
  EXPECT_NE(hostInformatRead("not a time", 10, in, &back), 0);

  int32_t intId = 0;
  ASSERT_EQ(hostFormatLookup(hostInstance(), "INT", 3, 70, nullptr, &intId), 0);
  char digits[21];
  hostFormatApply(1234, -21, intId, digits);
  EXPECT_EQ(std::string(digits, 5), "1234 ");
  EXPECT_EQ(std::string(hostFormatNameGet(hostInstance(), intId, "        "), 4), "INT ");

  EXPECT_LT(hostFormatLookup(hostInstance(), "NOSUCH", 6, 70, nullptr, &id), 0);
  EXPECT_LT(hostFormatLookup(hostInstance(), "DTDATE", 6, 73, nullptr, &id), 0);  // a format, not an informat
}

TEST_F(FormatServices, DateServicesUseYearCutoff) {
  EXPECT_EQ(hostDateFromMdy(1, 1, 19), 21550.0);   // 2019 with the default cutoff 1920
  EXPECT_EQ(hostDateFromMdy(1, 1, 21), -14244.0);  // 1921
  EXPECT_TRUE(numIsMissing(hostDateFromMdy(2, 30, 2020)));
  EXPECT_TRUE(numIsMissing(hostDateFromMdy(1, 1, 1581)));
  // The option takes effect on the next call: the window becomes 1950 to 2049, which moves year 21
  // from 1921 to 2021.
  host.session().setOption("YEARCUTOFF", "1950");
  EXPECT_EQ(hostDateFromMdy(1, 1, 21), 22281.0);   // 2021
  EXPECT_EQ(hostDateConvert(3, 1, 2020), 21975.0);
  int32_t m = 0, d = 0, y = 0;
  // The fraction of a day is dropped, so 21975.7 is still 1 March 2020.
  EXPECT_EQ(hostDateSplit(&m, &d, &y, 21975.7), 0);
  // Packs the three parts into one number: 3 * 10000 + 1 * 100 + 20 is 30120.
  EXPECT_EQ(m * 10000 + d * 100 + (y - 2000), 30120);
  EXPECT_NE(hostDateSplit(&m, &d, &y, kMissing), 0);
  EXPECT_EQ(hostWeekday(0), 6.0);
  EXPECT_EQ(hostMonth(21975), 3.0);
  EXPECT_EQ(hostYear(21975), 2020.0);
  EXPECT_TRUE(numIsMissing(hostYear(1e10)));
  EXPECT_EQ(hostTimePart(1939383930.0), 13 * 3600 + 45 * 60 + 30.0);
  // Time of day counts from the midnight before, so one second before 1960 is 86399.
  EXPECT_EQ(hostTimePart(-1.0), 86399.0);
}

// The services run inside steps whose floating-point state traps invalid operations:
// missing values must pass through them without a trap.
TEST_F(FormatServices, MissingValuesPassUnderTraps) {
  int rc = host.runAsStep([] {
    int32_t id = 0;
    hostFormatLookup(hostInstance(), "DATETIME", 8, 70, nullptr, &id);
    char buf[20];
    hostFormatApply(kMissing, -18, id, buf);
    EXPECT_EQ(buf[0], '.');
    EXPECT_TRUE(numIsMissing(hostMonth(kMissing)));
    EXPECT_TRUE(numIsMissing(hostTimePart(numLetterMissing('A'))));
    EXPECT_TRUE(numIsMissing(hostDateFromMdy(kMissing, 1, 2000)));
    // Left unset on purpose of the check: the split must fail, and only its status is read.
    int32_t m, d, y;
    EXPECT_NE(hostDateSplit(&m, &d, &y, kMissingUnderscore), 0);
  });
  EXPECT_EQ(rc, 0) << host.log();
}

}  // namespace
}  // namespace qtx
