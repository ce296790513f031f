// Tokens of the statement language: classes, literal values, positions and malformed input.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "numeric/basics.h"
#include "platform/language/tokenizer.h"

namespace qtx::platform {
namespace {

// Days from 1960-01-01 by the standard library's calendar, independent of the tokenizer's.
double chronoDays(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  // Subtracting two sys_days gives a signed count of days: 0 for 1960-01-01, -1 for the day
  // before.
  return static_cast<double>((sys_days{year{y} / month{m} / day{d}} - sys_days{year{1960} / January / 1}).count());
}

TEST(Tokenizer, ClassesAndValues) {
  std::string text =
      "Sales work.est lib.cat.entry 12 1.5e3 .5 'it''s' \"two\" '01JAN2020'd '10:30't "
      "'01jan2020:10:30:15'dt . .A ._ DATE9. $CHAR10. BEST12.2 'my var'n ( ) , - / : = ; +";
  TokenError error;
  auto t = tokenize(text, 1, 1, 1920, &error);
  ASSERT_TRUE(error.message.empty()) << error.message;
  struct Expect {
    TokenClass cls;
    const char* text;
  };
  // Literals lose their quotes and suffix, and a doubled quote inside becomes one, while missing
  // values and formats keep their dots. The list closes with an end token of empty text.
  const Expect expected[] = {
      {kTokName, "Sales"}, {kTokTwoLevel, "work.est"}, {kTokThreeLevel, "lib.cat.entry"}, {kTokInteger, "12"},
      {kTokNumber, "1.5e3"}, {kTokNumber, ".5"}, {kTokString, "it's"}, {kTokString, "two"},
      {kTokDate, "01JAN2020"}, {kTokTime, "10:30"}, {kTokDateTime, "01jan2020:10:30:15"}, {kTokMissing, "."},
      {kTokMissing, ".A"}, {kTokMissing, "._"}, {kTokFormat, "DATE9."}, {kTokFormat, "$CHAR10."},
      {kTokFormat, "BEST12.2"}, {kTokNameLiteral, "my var"}, {kTokLParen, "("}, {kTokRParen, ")"},
      {kTokComma, ","}, {kTokMinus, "-"}, {kTokSlash, "/"}, {kTokColon, ":"}, {kTokEquals, "="},
      {kTokSemicolon, ";"}, {kTokPlus, "+"}, {kTokEnd, ""},
  };
  // Must stop the test on a mismatch: the loop runs to t.size() and would read past `expected` if
  // there were more tokens.
  ASSERT_EQ(t.size(), std::size(expected));
  for (size_t i = 0; i < t.size(); ++i) {
    EXPECT_EQ(t[i].cls, expected[i].cls) << i;
    EXPECT_EQ(t[i].text, expected[i].text) << i;
  }
  // `text` keeps the case as written; `upper` holds the folded form.
  EXPECT_EQ(t[0].upper, "SALES");
  EXPECT_EQ(t[4].number, 1500);
  EXPECT_EQ(t[8].number, chronoDays(2020, 1, 1));
  // A fixed number backs up the helper: 60 years of 365 days are 21900, plus 15 leap days from
  // 1960 to 2016.
  EXPECT_EQ(t[8].number, 21915);
  EXPECT_EQ(t[9].number, 10 * 3600 + 30 * 60);
  // Datetimes count seconds from the start of 1960, so the day number is scaled by 86400: 21915 *
  // 86400 + 37815 = 1893493815.
  EXPECT_EQ(t[10].number, chronoDays(2020, 1, 1) * 86400 + 10 * 3600 + 30 * 60 + 15);
  EXPECT_TRUE(numIsMissing(t[11].number));
  // Missing values are NaNs, which compare unequal even to themselves, so the bit patterns are
  // compared to tell which missing value it is.
  EXPECT_EQ(std::bit_cast<uint64_t>(t[12].number), std::bit_cast<uint64_t>(numLetterMissing('A')));
  EXPECT_EQ(std::bit_cast<uint64_t>(t[13].number), kMissingUnderscoreBits);
}

TEST(Tokenizer, PositionsCountFromTheStepStart) {
  // The step's text starts at line 4, column 17 of the program.
  auto t = tokenize("DATA=a;\n  FORECAST x;", 4, 17, 1920, nullptr);
  EXPECT_EQ(t[0].line, 4);
  EXPECT_EQ(t[0].column, 17);
  // The start column applies to the first line only: "DATA=" fills columns 17 to 21, so the next
  // token is at 22.
  EXPECT_EQ(t[2].column, 22);  // a
  EXPECT_EQ(t[4].line, 5);     // FORECAST
  // After a line feed columns count from 1 again, and two blanks precede the word.
  EXPECT_EQ(t[4].column, 3);
}

TEST(Tokenizer, DateLiterals) {
  struct Case {
    const char* text;
    int cutoff;
    int y, m, d;
  };
  // A two-digit year falls in the 100 years that begin at the cutoff. With 1920, "20" is 1920 and
  // "19" is 2019; with 1950, "50" is 1950 and "49" is 2049. Four-digit years ignore the cutoff.
  const Case cases[] = {
      {"1jan2020", 1920, 2020, 1, 1}, {"29FEB2000", 1920, 2000, 2, 29}, {"01JAN20", 1920, 1920, 1, 1},
      {"31dec19", 1920, 2019, 12, 31}, {"1jan50", 1950, 1950, 1, 1}, {"31dec49", 1950, 2049, 12, 31},
      {"2021-03-04", 1920, 2021, 3, 4},   {"1jan1960", 1920, 1960, 1, 1},
  };
  for (const Case& c : cases) {
    double days = -1;
    ASSERT_TRUE(parseDateLiteral(c.text, c.cutoff, &days)) << c.text;
    EXPECT_EQ(days, chronoDays(c.y, static_cast<unsigned>(c.m), static_cast<unsigned>(c.d))) << c.text;
  }
  double v;
  // 1900 is no leap year, being divisible by 100 but not by 400, whereas 29 February 2000 above is
  // valid. A missing day, a three-digit year and an empty text are refused too.
  for (const char* bad : {"31FEB2020", "29feb1900", "1XYZ2020", "jan2020", "1jan202", "2020-13-01", ""})
    EXPECT_FALSE(parseDateLiteral(bad, 1920, &v)) << bad;
  ASSERT_TRUE(parseTimeLiteral("12:30 am", &v));
  // 12 am is hour 0, so only the 30 minutes count.
  EXPECT_EQ(v, 30 * 60);
  ASSERT_TRUE(parseTimeLiteral("1:05:30.5pm", &v));
  // With pm, hour 1 becomes 13, and fractions of a second are kept: 47130.5.
  EXPECT_EQ(v, 13 * 3600 + 5 * 60 + 30.5);
  // Minutes are required, and an hour of 13 does not go with pm.
  for (const char* bad : {"25:00", "10:60", "10", "13:00pm", "10:30:61"}) EXPECT_FALSE(parseTimeLiteral(bad, &v)) << bad;
  ASSERT_TRUE(parseDateTimeLiteral("01OCT2020 10:00", 1920, &v));  // OCT holds a 'T'
  EXPECT_EQ(v, chronoDays(2020, 10, 1) * 86400 + 36000);
  // The ISO form puts a T between date and time and must give the same value as the form above.
  ASSERT_TRUE(parseDateTimeLiteral("2020-10-01T10:00:00", 1920, &v));
  EXPECT_EQ(v, chronoDays(2020, 10, 1) * 86400 + 36000);
}

TEST(Tokenizer, MalformedInputStopsWithPlaceAndText) {
  struct Case {
    const char* text;
    int line, column;
    const char* says;
  };
  const Case cases[] = {
      {"DATA=a;\n  X='abc;", 2, 5, "not terminated"},
      {"x /* never closed", 1, 3, "not closed"},
      {"a_name_that_is_far_too_long_for_a_variable=1", 1, 1, "longer than 32"},
      {"LEAD=12abc;", 1, 6, "\"12abc\" is neither a number nor a name"},
      {"START='31FEB2020'd;", 1, 7, "'31FEB2020'd is not a valid date"},
      {"X='10'q;", 1, 3, "unknown suffix Q"},
      {"X=.abc;", 1, 3, "neither a number nor a missing value"},
      {"X=\x01;", 1, 3, "not part of the language"},
  };
  for (const Case& c : cases) {
    TokenError error;
    auto t = tokenize(c.text, 1, 1, 1920, &error);
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_EQ(error.column, c.column) << c.text;
    EXPECT_NE(error.message.find(c.says), std::string::npos) << c.text << ": " << error.message;
    // Even after an error the list closes with an end token, so code walking the tokens still
    // finds its stop.
    EXPECT_EQ(t.back().cls, kTokEnd);
  }
}

// A token of megabytes in an error (a name, a number, a literal) is shown by its first 60
// characters and "...": the log never echoes it whole.
TEST(Tokenizer, AnOverlongTokenIsCutInItsError) {
  const std::string longName(100000, 'A'), digits(100000, '9');
  struct Case {
    std::string text;
    std::string says;
  };
  // The 60 characters shown include whatever opens the token, so a leading digit or quote leaves
  // room for 59 of the name's letters.
  const Case cases[] = {
      {"DATA=d." + longName + ";", "the name " + longName.substr(0, 60) + "... is longer than 32"},
      {"DATA=a.b.c." + longName + ";", "the name " + longName.substr(0, 60) + "... is longer than 32"},
      {"LEAD=" + digits + ";", "the number " + digits.substr(0, 60) + "... is too large"},
      {"LEAD=1" + longName + ";", "\"1" + longName.substr(0, 59) + "...\" is neither a number nor a name"},
      {"X='" + longName + "'d;", "the date literal '" + longName.substr(0, 59) + "... is not a valid date"},
      {"X='" + longName + "'n;", "the name literal '" + longName.substr(0, 59) + "... must have 1 to 32"},
      {"X='a'" + longName + ";", "has an unknown suffix " + longName.substr(0, 60) + "..."},
  };
  for (const Case& c : cases) {
    TokenError error;
    (void)tokenize(c.text, 1, 1, 1920, &error);
    // The failure output is cut as well, so a regression does not flood the test log.
    EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message.substr(0, 200);
    // Finding the shortened text alone would not rule out a full echo later in the message; the
    // size limit does.
    EXPECT_LT(error.message.size(), 200u) << error.message.substr(0, 200);
  }
}

}  // namespace
}  // namespace qtx::platform
