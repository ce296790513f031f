/*
 * Checks holiday dates by name and year, the weekday arithmetic beside them, and the short text
 * names of outliers. Holidays are looked up in two steps, name to code and code to date, with 0
 * for an unknown name and a missing value for a date that does not exist. Outlier names are tested
 * as round trips: a name is built from a type and a position, then its text after the type prefix
 * is parsed back to the same time and length.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "calendar/event.h"
#include "calendar/holiday.h"
#include "calendar/interval.h"
#include "numeric/basics.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

double ymd(int y, int m, int d) { return calDateFromMdy(m, d, y); }

struct HolidayCase {
  const char* name;
  int year;
  int month, day;  // 0: missing
};

TEST(Holidays, DatesByName) {
  // The years are picked for the rule they exercise. November 11, 2017 is a Saturday, so
  // VETERANSUSG moves to Friday the 10th while VETERANSUSPS stays; in 2018 it is a Sunday and both
  // move to Monday the 12th. VICTORIA is the last Monday before May 25, and since that day is
  // itself a Monday in 2015 the holiday is May 18. EASTER has no date before 1583.
  const HolidayCase cases[] = {
      {"EASTER", 2008, 3, 23},          {"EASTER", 2011, 4, 24},        {"EASTER", 2038, 4, 25},
      {"EASTER", 1583, 4, 10},          {"EASTER", 1582, 0, 0},         {"EASTER", 2000, 4, 23},
      {"MEMORIAL", 2010, 5, 31},        {"MEMORIAL", 2011, 5, 30},      {"VICTORIA", 2010, 5, 24},
      {"VICTORIA", 2015, 5, 18},        {"VETERANSUSG", 2017, 11, 10},  {"VETERANSUSPS", 2017, 11, 11},
      {"VETERANSUSG", 2018, 11, 12},    {"VETERANSUSPS", 2018, 11, 12}, {"VETERANS", 2017, 11, 11},
      {"THANKSGIVING", 2020, 11, 26},   {"THANKSGIVING", 2018, 11, 22}, {"LABOR", 2020, 9, 7},
      {"LABOR", 2015, 9, 7},            {"FATHERS", 2021, 6, 20},       {"MOTHERS", 2021, 5, 9},
      {"MLK", 2021, 1, 18},             {"USPRESIDENTS", 2021, 2, 15},  {"COLUMBUS", 2021, 10, 11},
      {"THANKSGIVINGCANADA", 2021, 10, 11}, {"CANADAOBSERVED", 2018, 7, 2}, {"CANADAOBSERVED", 2019, 7, 1},
      {"CHRISTMAS", 2000, 12, 25},      {"BOXING", 2000, 12, 26},       {"NEWYEAR", 2001, 1, 1},
      {"USINDEPENDENCE", 1999, 7, 4},   {"HALLOWEEN", 1999, 10, 31},    {"VALENTINES", 1999, 2, 14},
  };
  for (const HolidayCase& c : cases) {
    int32_t code = evtHolidayCode(c.name, static_cast<int32_t>(std::strlen(c.name)));
    // An unknown name stops the test here, as code 0 would make the date check below meaningless.
    ASSERT_NE(code, 0) << c.name;
    double date = evtHolidayDate(code, c.year);
    if (c.month == 0) {
      EXPECT_TRUE(numIsMissing(date)) << c.name << " " << c.year;
    } else {
      EXPECT_EQ(date, ymd(c.year, c.month, c.day)) << c.name << " " << c.year;
    }
  }
}

TEST(Holidays, NamesAreExactUpperCase) {
  EXPECT_EQ(evtHolidayCode("EASTER", 6), 20);
  EXPECT_EQ(evtHolidayCode("COLUMBUS", 8), 41);
  EXPECT_EQ(evtHolidayCode("easter", 6), 0);
  // Both a shortened and an extended name are refused, so the length has to match as well as the
  // letters.
  EXPECT_EQ(evtHolidayCode("EASTE", 5), 0);
  EXPECT_EQ(evtHolidayCode("EASTERS", 7), 0);
  // 19 and 42 lie just outside the codes of EASTER, 20, and COLUMBUS, 41, and have no date.
  EXPECT_TRUE(numIsMissing(evtHolidayDate(19, 2000)));
  EXPECT_TRUE(numIsMissing(evtHolidayDate(42, 2000)));
}

TEST(Holidays, NthWeekdayOfMonth) {
  // The last Monday of February 2012 (n capped at 5); the first Sunday of June 2021.
  EXPECT_EQ(zintNthWeekdayOfMonth(7, 2, 2, 2012), ymd(2012, 2, 27));
  EXPECT_EQ(zintNthWeekdayOfMonth(5, 4, 2, 2012), ymd(2012, 2, 29));  // five Wednesdays
  EXPECT_EQ(zintNthWeekdayOfMonth(1, 1, 6, 2021), ymd(2021, 6, 6));
  // June 1, 2021 is itself a Tuesday, so the first one must be day 1 and not a week later. Weekday
  // 8 does not exist and gives a missing date.
  EXPECT_EQ(zintNthWeekdayOfMonth(1, 3, 6, 2021), ymd(2021, 6, 1));
  EXPECT_TRUE(numIsMissing(zintNthWeekdayOfMonth(1, 8, 6, 2021)));
}

TEST(Holidays, TwoDigitYearsFollowYearCutoff) {
  // Without a host the cutoff is 1920: 15 is 2015 and 25 is 1925.
  EXPECT_EQ(evtEasterDate(15), ymd(2015, 4, 5));
  EXPECT_EQ(evtEasterDate(25), ymd(1925, 4, 12));
  // The session is created after the first two checks because its option changes the cutoff. With
  // 1950 the window is 1950 to 2049, so 25 becomes 2025 and 60 becomes 1960.
  test::TestSession host;
  host.session().setOption("YEARCUTOFF", "1950");
  EXPECT_EQ(evtEasterDate(25), ymd(2025, 4, 20));
  EXPECT_EQ(evtEasterDate(60), ymd(1960, 4, 17));
}

// Outlier names and their time texts.
TEST(OutlierNames, ObservationNamesRoundTrip) {
  // The interval stays zeroed, which makes the name count observations: position 12 from a start
  // of 1 is 12OBS.
  OutlierTimeBase base{};
  base.start = 1;
  EventKeyName name;
  ASSERT_EQ(evtOutlierName(kOutlierAo, 12, 0, &base, nullptr, nullptr, &name), EventTextStatus::kDone);
  EXPECT_EQ(std::string(name.text, name.length), "AO12OBS");
  double tls = 3;
  ASSERT_EQ(evtOutlierName(kOutlierTls, 12, 0, &base, &tls, nullptr, &name), EventTextStatus::kDone);
  EXPECT_EQ(std::string(name.text, name.length), "TLS12OBS3");

  double value = 0, length = 0;
  int32_t kind = 0;
  // The trailing 3 does not disturb the time: this call reads 12 and leaves the length to
  // evtParseTlsLength, which needs the kind found here.
  ASSERT_EQ(evtParseTimeText("12OBS3", 6, &value, &kind), EventTextStatus::kDone);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(kind, kTimeObs);
  ASSERT_EQ(evtParseTlsLength("12OBS3", 6, kind, &length), EventTextStatus::kDone);
  EXPECT_EQ(length, 3);

  // Types without a name, a non-null reserved argument, a TLS length on an AO.
  EXPECT_EQ(evtOutlierName(7, 12, 0, &base, nullptr, nullptr, &name), EventTextStatus::kBadType);
  EXPECT_EQ(evtOutlierName(kOutlierAo, 12, 0, &base, nullptr, &base, &name), EventTextStatus::kBadType);
  EXPECT_EQ(evtOutlierName(kOutlierAo, 12, 0, &base, &tls, nullptr, &name), EventTextStatus::kBadType);
}

TEST(OutlierNames, DatedNamesRoundTrip) {
  OutlierTimeBase base{};
  ASSERT_EQ(zintParse("MONTH", -1, &base.interval), 0);
  base.start = ymd(2000, 1, 1);
  EventKeyName name;
  // A kind of 0 lets the base choose the form. Position 3 of a monthly base from January is March
  // 1, written with a closing D.
  ASSERT_EQ(evtOutlierName(kOutlierLs, 3, 0, &base, nullptr, nullptr, &name), EventTextStatus::kDone);
  EXPECT_EQ(std::string(name.text, name.length), "LS01MAR2000D");
  double value = 0;
  int32_t kind = 0;
  // The offset of 2 skips the type prefix LS, which is not part of the time text; a TLS name needs
  // 3.
  ASSERT_EQ(evtParseTimeText(name.text + 2, name.length - 2, &value, &kind), EventTextStatus::kDone);
  EXPECT_EQ(kind, kTimeDate);
  EXPECT_EQ(value, ymd(2000, 3, 1));

  double tls = 5;
  ASSERT_EQ(evtOutlierName(kOutlierTls, 3, 0, &base, &tls, nullptr, &name), EventTextStatus::kDone);
  EXPECT_EQ(std::string(name.text, name.length), "TLS01MAR2000D5");
  double length = 0;
  EXPECT_EQ(evtParseTlsLength("01MAR2000D5", 11, kTimeDate, &length), EventTextStatus::kDone);
  EXPECT_EQ(length, 5);
  // With nothing after the D there is no length; the output is set to missing as well, so the 5
  // from the call before does not linger.
  EXPECT_EQ(evtParseTlsLength("01MAR2000D", 10, kTimeDate, &length), EventTextStatus::kNotATime);
  EXPECT_TRUE(numIsMissing(length));

  // Written as a datetime: marks h, m, s and DT; capital marks read back alike.
  ASSERT_EQ(evtOutlierName(kOutlierAo, 3, kTimeDatetime, &base, nullptr, nullptr, &name), EventTextStatus::kDone);
  EXPECT_EQ(std::string(name.text, name.length), "AO01MAR2000h00m00s00DT");
  ASSERT_EQ(evtParseTimeText("01MAR2000H10M30S15DT", 20, &value, &kind), EventTextStatus::kDone);
  EXPECT_EQ(kind, kTimeDatetime);
  // Datetimes count seconds, so the day number is multiplied by 86400 and 10:30:15 adds 37815.
  EXPECT_EQ(value, ymd(2000, 3, 1) * 86400 + 10 * 3600 + 30 * 60 + 15);
  ASSERT_EQ(evtParseTimeText("01mar2000h10m30s15DT", 20, &value, &kind), EventTextStatus::kDone);
  EXPECT_EQ(value, ymd(2000, 3, 1) * 86400 + 10 * 3600 + 30 * 60 + 15);

  // Not recognised: trailing digits without a D before them.
  EXPECT_EQ(evtParseTimeText("01MAR2000", 9, &value, &kind), EventTextStatus::kNotATime);
  // Years and hours too long to be one are no time (and no signed overflow on the way).
  for (const char* text : {"01FEB24294967297D", "01FEB99999999999999999D", "01MAR2000h99999999999m00s00DT"}) {
    // The status is kDone because the text has the right form; it is the missing value that says
    // the time does not exist. Callers need to check both.
    ASSERT_EQ(evtParseTimeText(text, static_cast<int32_t>(std::strlen(text)), &value, &kind), EventTextStatus::kDone)
        << text;
    EXPECT_TRUE(numIsMissing(value)) << text;
  }
  // A TLS length that would pass 32 characters.
  double huge = 1e15;
  // Without the length the name already takes 23 characters, and 1e15 written out adds 16 more.
  EXPECT_EQ(evtOutlierName(kOutlierTls, 3, kTimeDatetime, &base, &huge, nullptr, &name), EventTextStatus::kTooLong);
  // A kind of time text outside the three is refused, not copied with a length of -1.
  for (int32_t kind : {1, -1, 99})
    EXPECT_EQ(evtOutlierName(kOutlierAo, 3, kind, &base, nullptr, nullptr, &name), EventTextStatus::kBadType) << kind;
}

// After the year 9999 the date takes a fifth digit and still reads back.
TEST(OutlierNames, FiveDigitYearsRoundTrip) {
  OutlierTimeBase base{};
  ASSERT_EQ(zintParse("MONTH", -1, &base.interval), 0);
  // A fifth digit in the year lengthens the text, so neither building nor parsing may rely on a
  // fixed width for the date.
  base.start = ymd(12000, 1, 1);
  EventKeyName name;
  double tls = 4, value = 0, length = 0;
  int32_t kind = 0;
  ASSERT_EQ(evtOutlierName(kOutlierTls, 3, 0, &base, &tls, nullptr, &name), EventTextStatus::kDone);
  EXPECT_EQ(std::string(name.text, name.length), "TLS01MAR12000D4");
  ASSERT_EQ(evtParseTimeText(name.text + 3, name.length - 3, &value, &kind), EventTextStatus::kDone);
  EXPECT_EQ(kind, kTimeDate);
  EXPECT_EQ(value, ymd(12000, 3, 1));
  // Uses the kind set by evtParseTimeText above, so the two calls have to stay in this order.
  ASSERT_EQ(evtParseTlsLength(name.text + 3, name.length - 3, kind, &length), EventTextStatus::kDone);
  EXPECT_EQ(length, 4);

  ASSERT_EQ(evtOutlierName(kOutlierAo, 3, kTimeDatetime, &base, nullptr, nullptr, &name), EventTextStatus::kDone);
  EXPECT_EQ(std::string(name.text, name.length), "AO01MAR12000h00m00s00DT");
  ASSERT_EQ(evtParseTimeText(name.text + 2, name.length - 2, &value, &kind), EventTextStatus::kDone);
  EXPECT_EQ(kind, kTimeDatetime);
  // The time part is midnight, so the value is the day number in seconds with nothing added.
  EXPECT_EQ(value, ymd(12000, 3, 1) * 86400);
}

}  // namespace
}  // namespace qtx
