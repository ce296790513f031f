// Interval specifications: parse, names, default formats and the format catalog.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "calendar/interval.h"

namespace qtx {
namespace {

// The record is returned even when the parse fails, so a caller that expects failure must pass rc
// and look at it before using any field. Without rc a failure passes unnoticed here.
TimeInterval parsed(const char* text, int32_t* rc = nullptr) {
  TimeInterval iv;
  const int32_t r = zintParse(text, -1, &iv);
  if (rc) *rc = r;
  return iv;
}

std::string nameOf(const TimeInterval& iv) {
  char buf[64];
  int32_t size = sizeof buf;
  EXPECT_EQ(zintName(buf, &size, &iv), 0);
  return std::string(buf, size);
}

// When result is not 0 the remaining fields are fillers that the test does not check. The shift
// offset counts from 0 while the text counts from 1, so DTMONTH2.2 has offset 1.
struct ParseCase {
  const char* text;
  int32_t result;
  char kind;
  int code, multiplier, shiftOffset, workDays;
};

TEST(IntervalParse, Table) {
  // The results separate the causes: 1 for the multiplier, 2 for the shift, 101 for an empty or
  // overlong text, 102 for bad syntax and 103 for an unknown name. A shift may reach the
  // multiplier times the positions in one base interval, so WEEK2.14 passes and WEEK.8 does not. A
  // leading T marks a datetime in TMONTH but belongs to the name in TENDAY. A bare 0 becomes one
  // observation, whereas MONTH0 is refused.
  const ParseCase cases[] = {
      {"MONTH", 0, 'd', 45, 1, 0, 0},
      {"month", 0, 'd', 45, 1, 0, 0},
      {"DTMONTH2.2", 0, 's', 45, 2, 1, 0},
      {"TMONTH", 0, 's', 45, 1, 0, 0},
      {"TENDAY", 0, 'd', 35, 1, 0, 0},
      {"HOUR", 0, 's', 20, 1, 0, 0},
      {"DTDAY", 0, 's', 25, 1, 0, 0},
      {"12", 0, 'o', 1, 12, 0, 0},
      {"0", 0, 'o', 1, 1, 0, 0},
      {"12.", 0, 'o', 1, 12, 0, 0},
      {"12.2", 2, 0, 0, 0, 0, 0},
      {"12W", 102, 0, 0, 0, 0, 0},
      {"WEEK.8", 2, 0, 0, 0, 0, 0},
      {"WEEK2.14", 0, 'd', 30, 2, 13, 0},
      {"YEAR.13", 2, 0, 0, 0, 0, 0},
      {"YEAR.12", 0, 'd', 60, 1, 11, 0},
      {"YEARV.52", 0, 'd', 64, 1, 51, 0},
      {"MONTH.2", 2, 0, 0, 0, 0, 0},
      {"MONTH3.3", 0, 'd', 45, 3, 2, 0},
      {"MONTH.0", 2, 0, 0, 0, 0, 0},
      {"MONTH32768", 1, 0, 0, 0, 0, 0},
      {"MONTH32767", 0, 'd', 45, 32767, 0, 0},
      {"MONTH2.", 0, 'd', 45, 2, 0, 0},
      // A multiplier written as 0 ran as MONTH in silence.
      {"MONTH0", 1, 0, 0, 0, 0, 0},
      {"MONTH00.1", 1, 0, 0, 0, 0, 0},
      {"DTDAY0", 1, 0, 0, 0, 0, 0},
      {"MONTH01", 0, 'd', 45, 1, 0, 0},
      {"WEEKDAY", 0, 'd', 27, 1, 0, 5},
      {"WEEKDAY67W", 0, 'd', 27, 1, 0, 5},
      {"WEEKDAY1W", 0, 'd', 27, 1, 0, 6},
      {"WEEKDAY17W3.2", 0, 'd', 27, 3, 1, 5},
      {"WEEKDAYW", 102, 0, 0, 0, 0, 0},
      {"WEEKDAY8W", 102, 0, 0, 0, 0, 0},
      {"WEEKDAY1234567W", 102, 0, 0, 0, 0, 0},
      {"MONTH1W", 102, 0, 0, 0, 0, 0},
      {"R445MON", 0, 'd', 46, 1, 0, 0},
      {"R454QTR", 0, 'd', 52, 1, 0, 0},
      {"R544YR", 0, 'd', 63, 1, 0, 0},
      {"R445YR", 0, 'd', 61, 1, 0, 0},
      {"R445", 103, 0, 0, 0, 0, 0},
      {"DTR445MON", 0, 's', 46, 1, 0, 0},
      {"QUARTERLY", 0, 'd', 50, 1, 0, 0},
      {"SEMIMON", 0, 'd', 40, 1, 0, 0},
      {"OBS3", 0, 'o', 1, 3, 0, 0},
      {"SEC", 0, 's', 10, 1, 0, 0},
      {"ABCDEFGHIJKLMNOPQRSTUV", 101, 0, 0, 0, 0, 0},  // 22 characters
      {"", 101, 0, 0, 0, 0, 0},
      {"NONE", 103, 0, 0, 0, 0, 0},
      {"XYZ", 103, 0, 0, 0, 0, 0},
      {"MONTH-2", 102, 0, 0, 0, 0, 0},
      {"MONTH..2", 102, 0, 0, 0, 0, 0},
  };
  for (const ParseCase& c : cases) {
    int32_t rc;
    TimeInterval iv = parsed(c.text, &rc);
    ASSERT_EQ(rc, c.result) << c.text;
    // A refused text ends its case here, since its record has no expected content.
    if (rc != 0) continue;
    EXPECT_EQ(iv.kind, c.kind) << c.text;
    EXPECT_EQ(iv.code, c.code) << c.text;
    EXPECT_EQ(iv.multiplier, c.multiplier) << c.text;
    EXPECT_EQ(iv.shiftOffset, c.shiftOffset) << c.text;
    if (c.code == kIntWeekday) {
      EXPECT_EQ(iv.workDays, c.workDays) << c.text;
    }
    EXPECT_EQ(std::string(iv.name, iv.nameLength), c.text) << "the name is kept as given";
  }
  // A null text is refused with its own code, 1001, even though a length is given.
  EXPECT_EQ(zintParse(nullptr, 3, nullptr), 1001);
}

TEST(IntervalParse, WeekendFlags) {
  TimeInterval standard = parsed("WEEKDAY"), friSat = parsed("WEEKDAY67W");
  // Index 0 is Sunday, so digit n in the text sets index n - 1: the standard weekend is digits 1
  // and 7, and 67W sets indexes 5 and 6.
  const uint8_t sunSat[7] = {1, 0, 0, 0, 0, 0, 1}, fs[7] = {0, 0, 0, 0, 0, 1, 1};
  EXPECT_EQ(std::memcmp(standard.weekend, sunSat, 7), 0);
  EXPECT_EQ(std::memcmp(friSat.weekend, fs, 7), 0);
  // Repeated digits flag a day once.
  EXPECT_EQ(parsed("WEEKDAY117W").workDays, 5);
}

// Multiplier and shift digits saturate: however many digits, a number above 32767 is
// refused and never wraps back into range.
TEST(IntervalParse, LongDigitRunsAreRefused) {
  // The missing output record is reported ahead of the bad multiplier, which gives 1 on the next
  // call with the same text.
  EXPECT_EQ(zintParse("MONTH4294967297", -1, nullptr), 1001);
  TimeInterval iv;
  // 4294967297 is 2 to the power 32 plus 1, so a 32-bit number that wrapped would read it as a
  // valid multiplier of 1. Leading zeros add length but no value, so the long run ending in 2 is
  // accepted.
  EXPECT_EQ(zintParse("MONTH4294967297", -1, &iv), 1);
  EXPECT_EQ(zintParse("MONTH000000000000002", -1, &iv), 0);
  EXPECT_EQ(iv.multiplier, 2);
  EXPECT_EQ(zintParse("4294967297", -1, &iv), 1);
  EXPECT_EQ(zintParse("WEEK2.4294967297", -1, &iv), 2);
  // 65536 would wrap to 0 in 16 bits, so this checks the shift against the narrower size as well.
  EXPECT_EQ(zintParse("YEARV.65536", -1, &iv), 2);
}

TEST(IntervalName, Forms) {
  // Aliases come back under one standard name, as QUARTERLY2 becomes QTR2. with a closing period
  // after the multiplier. WEEK is written WEEK1. even for a multiplier of 1, while DTWEEK keeps
  // its plain form.
  const std::pair<const char*, const char*> cases[] = {
      {"MONTH", "MONTH"},       {"MONTH3", "MONTH3."},        {"MONTH3.2", "MONTH3.2"},
      {"WEEK", "WEEK1."},       {"WEEK.2", "WEEK1.2"},        {"DTWEEK", "DTWEEK"},
      {"DTDAY3.2", "DTDAY3.2"}, {"WEEKDAY67W", "WEEKDAY67W"}, {"WEEKDAY", "WEEKDAY"},
      {"SEMIMON", "SEMIMONTH"}, {"QUARTERLY2", "QTR2."},      {"TMONTH", "DTMONTH"},
      {"HOUR", "HOUR"},         {"12", "OBS12."},             {"R454YR", "R454YR"},
  };
  for (const auto& [text, name] : cases) EXPECT_EQ(nameOf(parsed(text)), name) << text;

  TimeInterval iv = parsed("MONTH3");
  char buf[8];
  int32_t size = 7;  // "MONTH3." needs 8 bytes with its zero
  EXPECT_EQ(zintName(buf, &size, &iv), 101);
  size = 8;
  EXPECT_EQ(zintName(buf, &size, &iv), 0);
  // The capacity passed in must include the closing zero, but the length handed back leaves it
  // out: 8 goes in and 7 comes out.
  EXPECT_EQ(size, 7);
}

// Names are left out of the comparison because the written form can differ from the text that was
// parsed, as with aliases. The fields that define the interval must all agree, including the seven
// weekend flags.
bool sameInterval(const TimeInterval& a, const TimeInterval& b) {
  return a.kind == b.kind && a.code == b.code && a.multiplier == b.multiplier && a.shiftOffset == b.shiftOffset &&
         a.workDays == b.workDays && std::memcmp(a.weekend, b.weekend, 7) == 0;
}

// Every base code, with random multipliers, shifts and kinds: the name parses back to the
// same interval whenever it fits in 21 characters, and is refused as too long otherwise.
TEST(IntervalName, RoundTripsThroughParse) {
  const int codes[] = {1, 10, 15, 20, 25, 27, 30, 31, 35, 40, 45, 46, 47, 48, 50, 51, 52, 53, 55, 60, 61, 62, 63, 64};
  std::mt19937 rng(20261214);
  for (int code : codes) {
    for (int trial = 0; trial < 60; ++trial) {
      TimeInterval iv;
      // zintFromCode refuses the codes 61 to 63, so these intervals are built by parsing their
      // names, picked by code minus 61.
      if (code == 61 || code == 62 || code == 63) {
        const char* names[] = {"R445YR", "R454YR", "R544YR"};
        ASSERT_EQ(zintParse(names[code - 61], -1, &iv), 0);
      } else {
        ASSERT_EQ(zintFromCode(code, &iv), 0) << code;
      }
      const int m = trial < 20 ? 1 + static_cast<int>(rng() % 12) : 1 + static_cast<int>(rng() % 32767);
      iv.multiplier = m;
      const int limit = code == 30 || code == 31 ? 7 : code == 50 || (code >= 51 && code <= 53) ? 3
                        : code == 55 ? 6 : code == 60 || (code >= 61 && code <= 63) ? 12 : code == 64 ? 52 : 1;
      // The written shift is the offset plus 1 and the parser refuses numbers above 32767, so the
      // offset stays at 32766 or less. Observations take no shift at all.
      iv.shiftOffset = code == 1 ? 0 : static_cast<int32_t>(rng() % std::min<int64_t>(int64_t{m} * limit, 32767));
      if (code >= 25 && rng() % 2) iv.kind = kKindDatetime;
      if (code == 27 && rng() % 2) {
        std::memset(iv.weekend, 0, 7);
        iv.weekend[rng() % 7] = 1;
        // The count of working days is stored apart from the flags, so changing the weekend by
        // hand means updating both.
        iv.workDays = 6;
      }
      char buf[64];
      int32_t size = sizeof buf;
      ASSERT_EQ(zintName(buf, &size, &iv), 0);
      TimeInterval back;
      const int32_t rc = zintParse(buf, size, &back);
      // Large numbers can make a valid name too long to read back: DTWEEKDAY7W32767.32767 has 22
      // characters. The parser must refuse such a name, not cut it short.
      if (size > 21) {
        EXPECT_EQ(rc, 101) << buf;
        continue;
      }
      ASSERT_EQ(rc, 0) << buf;
      EXPECT_TRUE(sameInterval(iv, back)) << buf;
    }
  }
}

TEST(IntervalFromCode, NamesAndRefusals) {
  TimeInterval iv;
  EXPECT_EQ(zintFromCode(40, &iv), 0);
  // The name stored from a code is the short SEMIMON, while zintName writes SEMIMONTH for the same
  // interval, so the two should not be compared as text.
  EXPECT_EQ(std::string(iv.name, iv.nameLength), "SEMIMON");
  EXPECT_EQ(iv.code, 40);
  EXPECT_EQ(zintFromCode(0, &iv), 0);
  EXPECT_EQ(iv.code, 0);
  // Codes 61 to 63 are valid in a parsed interval but are refused here along with numbers that
  // belong to no interval. Code 0 above is accepted.
  for (int code : {2, 26, 61, 62, 63, 65, 99}) EXPECT_EQ(zintFromCode(code, &iv), 1) << code;
}

TEST(IntervalBaseCode, ExactNamesOnly) {
  EXPECT_EQ(zintBaseCode("MON", 3), 45);
  EXPECT_EQ(zintBaseCode("MONT", 4), 0);
  EXPECT_EQ(zintBaseCode("ANNUALLY", 8), 60);
  EXPECT_EQ(zintBaseCode("NONE", 4), 0);
  // This lookup takes exact upper-case names, unlike zintParse, which accepts month in lower case.
  // Its 0 stands for an unknown name and also for NONE.
  EXPECT_EQ(zintBaseCode("month", 5), 0);
}

TEST(IntervalDefaultFormat, ByCodeAndKind) {
  // A shift can change the format: QTR prints year and quarter, but QTR.2 starts in the middle of
  // a calendar quarter and falls back to month and year. Datetime intervals get the datetime
  // counterpart of the date format.
  struct Case {
    const char* text;
    const char* format;
    int width, shortWidth;
  } cases[] = {
      {"MONTH", "MONYY", 7, 5},      {"DTMONTH", "DTMONYY", 7, 5}, {"QTR", "YYQC", 6, 4},
      {"QTR.2", "MONYY", 7, 5},      {"YEAR", "YEAR", 4, 2},       {"DTYEAR.3", "DTMONYY", 7, 5},
      {"WEEK", "WEEKDATX", 17, 15},  {"WEEKV", "WEEKV", 9, 7},     {"DTR445MON", "DTWKDATX", 17, 15},
      {"DAY", "DATE", 9, 7},         {"DTWEEKDAY", "DTDATE", 9, 7}, {"HOUR", "DATETIME", 10, 10},
      {"HOUR2.2", "DATETIME", 13, 13}, {"MINUTE", "DATETIME", 13, 13}, {"SECOND", "DATETIME", 16, 16},
      {"12", "F", 6, 4},
  };
  for (const Case& c : cases) {
    TimeInterval iv = parsed(c.text);
    char name[32];
    int16_t len, w, sw;
    zintDefaultFormat(&iv, name, &len, &w, &sw);
    EXPECT_EQ(std::string(name, len), c.format) << c.text;
    EXPECT_EQ(w, c.width) << c.text;
    EXPECT_EQ(sw, c.shortWidth) << c.text;
  }
  char name[32];
  int16_t len, w, sw;
  // A null interval is allowed and yields the general format D, so a caller need not test for it
  // first.
  zintDefaultFormat(nullptr, name, &len, &w, &sw);
  EXPECT_EQ(std::string(name, len), "D");
}

TEST(FormatCatalog, KindsByCategory) {
  // A kind of 0 covers both known formats without a time meaning, such as $CHAR, and unknown
  // names; the value kind tells them apart, with 0 for the first and -1 for the second. Lower case
  // and trailing blanks, as in MONYY with two blanks, do not affect the lookup.
  struct Case {
    const char* name;
    uint8_t kind;
    int32_t valueKind;
  } cases[] = {
      {"DATE", 'd', 8},      {"date", 'd', 8},       {"MONYY  ", 'd', 8}, {"DATETIME", 's', 10},
      {"TIME", 's', 9},      {"BEST", 'o', 4},       {"$CHAR", 0, 0},     {"DOLLAR", 0, 0},
      {"ENGDFDT", 's', 10},  {"SVEDFWKX", 'd', 8},   {"NLMNIUSD", 0, 0},  {"E8601DA", 'd', 8},
      {"ANYDTDTM", 's', 10}, {"NOSUCHFMT", 0, -1},
  };
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(std::strlen(c.name));
    EXPECT_EQ(zintFormatKind(c.name, n), c.kind) << c.name;
    EXPECT_EQ(zintFormatValueKind(c.name, n), c.valueKind) << c.name;
  }
}

}  // namespace
}  // namespace qtx
