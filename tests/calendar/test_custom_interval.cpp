/*
 * Exercises custom intervals, whose periods come from the rows of a data set named in the
 * INTERVALDS option. Most tests set the option on a fresh TestSession, write the table, parse the
 * interval's name with zintParse and then count, advance, locate or index with the result. The
 * table has to be written before the parse, because a table that cannot be used already makes
 * zintParse fail. Tests that work through an IntervalContext hand it to zintContextRelease when
 * done. The rest covers reuse of a loaded table within a session, rejected tables and the
 * splitting of the option text.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <vector>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "calendar/custom_interval.h"
#include "calendar/event.h"
#include "calendar/interval.h"
#include "numeric/basics.h"
#include "platform/storage/dataset.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using platform::storage::DataSetWriter;
using platform::storage::Row;
using platform::storage::Schema;
using platform::storage::VarType;

// Takes the year first, whereas calDateFromMdy wants month, day, year.
double ymd(int y, int m, int d) { return calDateFromMdy(m, d, y); }
// Compares bit patterns, so that one lettered missing value is told from another, which
// numIsMissing cannot do.
bool same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// A data set whose rows are the given (BEGIN, END, SEASON) values; a column is left out when
// its flag is off.
void writeTable(test::TestSession& host, const char* member, const std::vector<std::array<double, 3>>& rows,
                bool withBegin = true, bool withEnd = false, bool withSeason = false) {
  // The first column is there in either case; with withBegin off it is only named START, so the
  // table has rows but no BEGIN variable.
  Schema schema;
  if (withBegin) schema.variables.push_back({"BEGIN", VarType::Numeric, 8, "", "DATE9.", ""});
  else schema.variables.push_back({"START", VarType::Numeric, 8, "", "", ""});
  if (withEnd) schema.variables.push_back({"END", VarType::Numeric, 8, "", "", ""});
  if (withSeason) schema.variables.push_back({"SEASON", VarType::Numeric, 8, "", "", ""});
  auto writer = DataSetWriter::create(host.session(), "work", member, schema);
  for (const auto& r : rows) {
    Row row;
    row.shape(schema);
    row.numbers[0] = r[0];
    // Slot 0 is taken by the first column. The optional values must go in the order in which the
    // schema lists them, so SEASON lands in slot 1 when END is left out.
    size_t k = 1;
    if (withEnd) row.numbers[k++] = r[1];
    if (withSeason) row.numbers[k++] = r[2];
    writer->write(row);
  }
  // An empty row list still commits a data set, one without observations.
  writer->commit();
}

// Gives one row per month and carries past December: with m = 13 the row is February of the next
// year.
std::vector<std::array<double, 3>> monthStarts(int year, int months) {
  std::vector<std::array<double, 3>> rows;
  for (int m = 0; m < months; ++m) {
    int month = m % 12 + 1;
    rows.push_back({ymd(year + m / 12, month, 1), ymd(year + m / 12, month, 1) - 1, static_cast<double>(month)});
  }
  // END is missing in each row, and the callers leave that column out anyway, so a period's end
  // has to follow from the next row's BEGIN.
  for (auto& r : rows) r[1] = kMissing;
  return rows;
}

TEST(CustomIntervals, MultiplierAndShiftFromTheOptionName) {
  test::TestSession host;
  host.session().setOption("INTERVALDS", "(MYCAL=work.cal OTHER = WORK.X)");
  writeTable(host, "cal", monthStarts(2000, 12));

  TimeInterval interval{};
  // The ".2" is a shift counted from 1, stored as the offset 1; the "2" before the point is the
  // multiplier.
  ASSERT_EQ(zintParse("MYCAL2.2", -1, &interval), 0) << host.log();
  EXPECT_EQ(interval.code, kIntCustom);
  EXPECT_EQ(interval.multiplier, 2);
  EXPECT_EQ(interval.shiftOffset, 1);
  EXPECT_EQ(interval.kind, kKindDate);

  IntervaldsPair pair;
  int32_t multiplier = 0, shift = 0;
  zintIntervaldsFind(&pair, &interval, &multiplier, &shift);
  // The option gives the member in lower case; the pair holds it in upper case.
  EXPECT_EQ(std::string(pair.member, pair.memberLength), "CAL");
  EXPECT_EQ(multiplier, 2);
  EXPECT_EQ(shift, 1);

  struct FindCase {
    const char* name;
    int32_t multiplier, shiftOffset, wantMultiplier, wantShift;
  };
  // A shift of 2 is accepted with multiplier 2 (MYCAL2.2 above) but not with multiplier 1, where
  // both results come back as -1. Case does not matter, and ".1" is the same as no shift.
  for (FindCase c : {FindCase{"MYCAL", 1, 0, 1, 0}, FindCase{"mycal.1", 1, 0, 1, 0}, FindCase{"MYCAL.2", 1, 1, -1, -1},
                     FindCase{"MYCAL3", 3, 0, 3, 0}}) {
    TimeInterval t{};
    std::strcpy(t.name, c.name);
    t.nameLength = static_cast<int16_t>(std::strlen(c.name));
    t.multiplier = c.multiplier;
    t.shiftOffset = c.shiftOffset;
    zintIntervaldsFind(&pair, &t, &multiplier, &shift);
    EXPECT_EQ(multiplier, c.wantMultiplier) << c.name;
    EXPECT_EQ(shift, c.wantShift) << c.name;
  }
}

TEST(CustomIntervals, ArithmeticByTableAndByDirectReading) {
  test::TestSession host;
  host.session().setOption("INTERVALDS", "MYCAL=WORK.CAL");
  writeTable(host, "cal", monthStarts(2000, 12));
  TimeInterval interval{};
  ASSERT_EQ(zintParse("MYCAL2.2", -1, &interval), 0) << host.log();

  // Period 0 is January (before the first pair), period k holds rows 2k and 2k+1.
  EXPECT_EQ(zintck2(&interval, ymd(2000, 1, 15), ymd(2000, 4, 15)), 2);
  EXPECT_EQ(zintck2(&interval, ymd(2000, 2, 15), ymd(2000, 3, 31)), 0);
  EXPECT_EQ(zintnx2(&interval, ymd(2000, 1, 15), 1), ymd(2000, 2, 1));
  // 10 March is in period 1; two further is period 3, rows 6 and 7, which begins on 1 June.
  EXPECT_EQ(zintnx2(&interval, ymd(2000, 3, 10), 2), ymd(2000, 6, 1));

  IntervalContext context{};
  context.interval = interval;
  double b, e, z, number;
  ASSERT_EQ(zintCustomLocate(&context, ymd(2000, 3, 10), &number, &b, &e, &z), CustomPeriodStatus::kDone);
  EXPECT_EQ(number, 1);
  EXPECT_EQ(b, ymd(2000, 2, 1));
  // The end is the day before the BEGIN of row 4, 1 April.
  EXPECT_EQ(e, ymd(2000, 3, 31));
  // Period 0 is the table's first row: it begins there, so data that start with the table
  // are in range.
  ASSERT_EQ(zintCustomPeriod(&context, 0, &b, &e, &z), CustomPeriodStatus::kDone);
  EXPECT_EQ(b, ymd(2000, 1, 1));
  EXPECT_EQ(e, ymd(2000, 1, 31));
  EXPECT_EQ(zintnx2(&interval, ymd(2000, 1, 15), 0), ymd(2000, 1, 1));
  // The last period holds row 12 only and is open-ended.
  ASSERT_EQ(zintCustomPeriod(&context, numLetterMissing('L'), &b, &e, &z), CustomPeriodStatus::kDone);
  EXPECT_EQ(b, ymd(2000, 12, 1));
  EXPECT_TRUE(same(e, numLetterMissing('I')));
  // The context must hold the loaded table by now, or the loop below would not compare table
  // against direct reading.
  ASSERT_NE(context.customTable, nullptr);

  // Direct reads of the data set give the same periods as the loaded table.
  for (double k : {0.0, 1.0, 3.0, 5.0, 6.0, 7.0, numLetterMissing('L')}) {
    double b1, e1, z1, b2, e2, z2;
    CustomPeriodStatus r1 = zintCustomPeriod(&context, k, &b1, &e1, &z1);
    CustomPeriodStatus r2 = zintCustomPeriodDirect(&context, k, &b2, &e2, &z2);
    EXPECT_EQ(r1, r2) << k;
    EXPECT_TRUE(same(b1, b2) && same(e1, e2) && same(z1, z2)) << k;
  }
  zintContextRelease(&context);

  // Time IDs index by period, aligned to the period begins.
  double ids[4] = {ymd(2000, 2, 3), ymd(2000, 3, 20), ymd(2000, 4, 2), ymd(2000, 7, 9)};
  int32_t periods[4];
  int32_t largest = 0;
  double first, last;
  // February 3 and March 20 share period 1, which makes the status kRepeated. April 2 is in period
  // 2 and July 9 in period 3. The stored indexes are relative to the first period, giving 0, 0, 1,
  // 2, while first and last are the begins of periods 1 and 3.
  EXPECT_EQ(
      zintIndexTimeIds(&interval, "B", ids, 4, kMissing, TimeIdStatus::kCheckOrder, periods, &largest, &first, &last),
      TimeIdStatus::kRepeated);
  EXPECT_EQ(periods[0], 0);
  EXPECT_EQ(periods[1], 0);
  EXPECT_EQ(periods[2], 1);
  EXPECT_EQ(periods[3], 2);
  EXPECT_EQ(first, ymd(2000, 2, 1));
  EXPECT_EQ(last, ymd(2000, 6, 1));
}

TEST(CustomIntervals, TableIsReadOncePerSession) {
  test::TestSession host;
  host.session().setOption("INTERVALDS", "(MYCAL=work.cal)");
  writeTable(host, "cal", monthStarts(2000, 12));
  TimeInterval interval{};
  // The parse has to come before the files are removed, since it is what brings the table into the
  // session.
  ASSERT_EQ(zintParse("MYCAL", -1, &interval), 0) << host.log();
  // With the data set gone, the session still answers from the table it loaded.
  std::filesystem::remove(host.session().workDir() / "cal.csv");
  std::filesystem::remove(host.session().workDir() / "cal.json");
  EXPECT_EQ(zintck2(&interval, ymd(2000, 1, 5), ymd(2000, 12, 25)), 11);
  EXPECT_EQ(zintnx2(&interval, ymd(2000, 5, 5), -2), ymd(2000, 3, 1));
}

// A later INTERVALDS= in the same session adds its names; a name given before keeps its data
// set and its loaded table.
TEST(CustomIntervals, LaterOptionAddsNames) {
  test::TestSession host;
  host.session().setOption("INTERVALDS", "(FIRSTCAL=work.cal)");
  writeTable(host, "cal", monthStarts(2000, 12));
  // The zeros for END and SEASON are never written, as both columns are off.
  writeTable(host, "cal2", {{ymd(2001, 1, 1), 0, 0}, {ymd(2001, 7, 1), 0, 0}, {ymd(2002, 1, 1), 0, 0}});
  TimeInterval first{}, second{};
  ASSERT_EQ(zintParse("FIRSTCAL", -1, &first), 0) << host.log();
  // Using FIRSTCAL here ties the name to work.cal and its table before the option changes.
  EXPECT_EQ(zintck2(&first, ymd(2000, 1, 5), ymd(2000, 12, 25)), 11);
  // FIRSTCAL now names cal2 as well, but must go on answering from cal. The count of 11 below
  // proves it: cal2 has no row before 2001, so two dates in 2000 could not lie eleven periods
  // apart.
  host.session().setOption("INTERVALDS", "(FIRSTCAL=work.cal2 HALVES=work.cal2)");
  ASSERT_EQ(zintParse("HALVES", -1, &second), 0) << host.log();
  EXPECT_EQ(zintck2(&second, ymd(2001, 2, 1), ymd(2001, 8, 1)), 1) << host.log();
  EXPECT_EQ(zintnx2(&second, ymd(2001, 2, 1), 1), ymd(2001, 7, 1)) << host.log();
  EXPECT_EQ(zintck2(&first, ymd(2000, 1, 5), ymd(2000, 12, 25)), 11);
  EXPECT_EQ(host.log().find("ERROR"), std::string::npos) << host.log();
}

TEST(CustomIntervals, TableEdgeCases) {
  test::TestSession host;
  // Three shapes of table: A has no END column, B has END and SEASON, and C has a single row
  // without END.
  host.session().setOption("INTERVALDS", "A=WORK.NOEND B=WORK.WITHEND C=WORK.ONE");
  writeTable(host, "noend", {{ymd(2000, 1, 1), 0, 0}, {ymd(2000, 2, 1), 0, 0}, {ymd(2000, 3, 1), 0, 0}});
  writeTable(host, "withend",
             {{ymd(2000, 1, 1), ymd(2000, 1, 31), 1}, {ymd(2000, 2, 1), ymd(2000, 2, 28), 2},
              {ymd(2000, 3, 1), ymd(2000, 3, 31), 3}},
             true, true, true);
  writeTable(host, "one", {{ymd(2000, 1, 1), 0, 0}});
  IntervalContext a{}, b{}, c{};
  ASSERT_EQ(zintParse("A", -1, &a.interval), 0) << host.log();
  ASSERT_EQ(zintParse("B", -1, &b.interval), 0) << host.log();
  ASSERT_EQ(zintParse("C", -1, &c.interval), 0) << host.log();
  double n, bb, e, z;
  ASSERT_EQ(zintCustomLocate(&a, ymd(2000, 2, 15), &n, &bb, &e, &z), CustomPeriodStatus::kDone);
  EXPECT_EQ(n, 2);
  // Without END a period runs to the day before the next BEGIN, here the leap day before 1 March.
  EXPECT_EQ(e, ymd(2000, 2, 29));
  ASSERT_EQ(zintCustomLocate(&a, ymd(2000, 3, 15), &n, &bb, &e, &z), CustomPeriodStatus::kDone);
  EXPECT_EQ(n, 3);
  // The last row has no successor to end it, so its end is .I.
  EXPECT_TRUE(same(e, numLetterMissing('I')));
  // A date before the first row falls in period 0, which begins at .M and ends the day before the
  // first BEGIN.
  ASSERT_EQ(zintCustomLocate(&a, ymd(1999, 12, 15), &n, &bb, &e, &z), CustomPeriodStatus::kDone);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(same(bb, numLetterMissing('M')));
  EXPECT_EQ(e, ymd(1999, 12, 31));

  // The last END of B is 31 March, so later dates form one more period, number 4, that begins the
  // day after and has no season.
  ASSERT_EQ(zintCustomLocate(&b, ymd(2000, 4, 15), &n, &bb, &e, &z), CustomPeriodStatus::kDone);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(bb, ymd(2000, 4, 1));
  EXPECT_TRUE(numIsMissing(z));
  EXPECT_EQ(zintCustomSeasonLength(&b), 3);
  // From .I one period on does not move; one back goes to the last row's period.
  EXPECT_EQ(zintCustomAdvanceBegin(&b, numLetterMissing('I'), 1), ymd(2000, 4, 1));
  EXPECT_EQ(zintCustomAdvanceBegin(&a, numLetterMissing('I'), 1), ymd(2000, 3, 1));
  EXPECT_EQ(zintCustomAdvanceBegin(&b, numLetterMissing('I'), -1), ymd(2000, 3, 1));
  EXPECT_EQ(zintCustomAdvanceBegin(&a, numLetterMissing('F'), 0), ymd(2000, 1, 1));
  // .M lies in period 0, before the table, so one step on reaches the first row.
  EXPECT_EQ(zintCustomAdvanceBegin(&a, numLetterMissing('M'), 1), ymd(2000, 1, 1));

  // One row without END places no ordinary value; .F is still period 1.
  EXPECT_EQ(zintCustomLocate(&c, ymd(2000, 1, 5), &n, &bb, &e, &z), CustomPeriodStatus::kNoPeriod);
  ASSERT_EQ(zintCustomLocate(&c, numLetterMissing('F'), &n, &bb, &e, &z), CustomPeriodStatus::kDone);
  EXPECT_EQ(bb, ymd(2000, 1, 1));
  EXPECT_TRUE(same(e, numLetterMissing('I')));

  char format[33] = {};
  int16_t length = 0, width = 0, shortWidth = 0;
  // The format comes from the BEGIN variable: writeTable gives it DATE9., which is split into the
  // name and the width 9.
  EXPECT_EQ(zintCustomDefaultFormat(&a, format, &length, &width, &shortWidth), 0);
  EXPECT_EQ(std::string(format, length), "DATE");
  EXPECT_EQ(width, 9);
  // A key made of the custom name and a season finds the periods of that season.
  SeriesTimeIndex monthly{};
  ASSERT_EQ(zintParse("MONTH", -1, &monthly.interval), 0);
  monthly.start = ymd(2000, 1, 1);
  monthly.count = 3;
  EventKeyName key{};
  key.length = 3;
  // Only three characters are copied; the key's extent is carried by its length.
  std::memcpy(key.text, "B_2", 3);
  int32_t intervalCode = 0;
  int32_t code = evtKeywordCode(key.text, key.length, &intervalCode);
  EXPECT_EQ(code, 10002);
  EventShape shape{};
  int32_t count = 0, kind = 0;
  EventStatus status = EventStatus::kDone;
  double* times = evtCustomKeyTimes(code, &key, &shape, &monthly, &count, &kind, host.pool(), &status);
  EXPECT_EQ(status, EventStatus::kDone);
  // Of B's three rows only the second has season 2, and its BEGIN lies within the monthly series
  // from January to March 2000.
  ASSERT_EQ(count, 1);
  EXPECT_EQ(times[0], ymd(2000, 2, 1));
  EXPECT_EQ(kind, kTimeDate);
  for (IntervalContext* x : {&a, &b, &c}) zintContextRelease(x);
}

// One unusable table: a label for failure output, the INTERVALDS value that selects it, and a
// piece of the log message expected for it.
struct BadTable {
  const char* what;
  const char* option;
  const char* message;
};

TEST(CustomIntervals, BadTablesAreNotUsed) {
  const BadTable cases[] = {
      {"no BEGIN", "BAD=WORK.NOBEGIN", "no BEGIN variable"},
      {"unsorted", "BAD=WORK.UNSORTED", "must be sorted"},
      {"overlapping", "BAD=WORK.OVERLAP", "must be sorted"},
      {"unassigned library", "BAD=NOLIB.CAL", "not assigned"},
      {"missing BEGIN value", "BAD=WORK.NOBEGIN2", "missing BEGIN value at observation 2"},
      {"END before BEGIN", "BAD=WORK.BACKWARDS", "lies before its BEGIN"},
      {"no rows", "BAD=WORK.EMPTY", "has no observations"},
      {"no data set", "BAD=WORK.ABSENT", "cannot be opened"},
  };
  for (const BadTable& c : cases) {
    // Each case gets its own session, so the log searched below holds only that case's messages.
    test::TestSession host;
    // All tables are written in each case and the option picks one. WORK.ABSENT is deliberately
    // never written.
    host.session().setOption("INTERVALDS", c.option);
    writeTable(host, "nobegin", monthStarts(2000, 3), false);
    writeTable(host, "unsorted", {{ymd(2000, 3, 1), 0, 0}, {ymd(2000, 1, 1), 0, 0}});
    // The BEGIN values do ascend here, but row 1 ends on 10 February, after row 2 begins on the
    // 1st; this is reported with the same text as unsorted rows.
    writeTable(host, "overlap", {{ymd(2000, 1, 1), ymd(2000, 2, 10), 0}, {ymd(2000, 2, 1), ymd(2000, 2, 28), 0}}, true,
               true);
    writeTable(host, "nobegin2", {{ymd(2000, 1, 1), ymd(2000, 1, 31), 0}, {kMissing, ymd(2000, 2, 28), 0}}, true, true);
    writeTable(host, "backwards", {{ymd(2000, 1, 1), ymd(1999, 12, 1), 0}}, true, true);
    writeTable(host, "empty", {});
    // Every use fails; the cause is told once, with the interval's name, and no raw status.
    TimeInterval interval{};
    for (int use = 0; use < 3; ++use) EXPECT_EQ(zintParse("BAD", -1, &interval), kParseCustomLoad) << c.what;
    const std::string log = host.log();
    const size_t at = log.find(c.message);
    EXPECT_NE(at, std::string::npos) << c.what << "\n" << log;
    // Searching from at + 1 finds a second copy of the message. If there was no first copy, at + 1
    // wraps to 0 and this check passes, so the one before it has to catch that.
    EXPECT_EQ(log.find(c.message, at + 1), std::string::npos) << c.what << " told twice\n" << log;
    EXPECT_NE(log.find("custom interval BAD cannot be used"), std::string::npos) << c.what << "\n" << log;
    EXPECT_EQ(log.find("0x"), std::string::npos) << c.what << "\n" << log;
  }
  // A pair of the option that is no pair is told once; the good pairs still work.
  test::TestSession host;
  // NOPE has no "=", so it forms no pair; it must not keep GOOD from loading, whether parsed
  // before or after it.
  host.session().setOption("INTERVALDS", "GOOD=WORK.CAL NOPE");
  writeTable(host, "cal", monthStarts(2000, 12));
  TimeInterval interval{};
  EXPECT_EQ(zintParse("GOOD", -1, &interval), 0) << host.log();
  EXPECT_NE(zintParse("NOPE", -1, &interval), 0);
  EXPECT_EQ(zintParse("GOOD", -1, &interval), 0) << host.log();
  EXPECT_NE(host.log().find("custom interval NOPE in the INTERVALDS="), std::string::npos) << host.log();
}

TEST(CustomIntervals, OptionTokens) {
  // Mixes spaces, commas and parentheses as separators. B has no library part and yields an empty
  // libref, and the closing D has no "=".
  const char* text = "A = LIB.X, B=Y (C=L.Z)D";
  IntervaldsPair pair;
  const char* cursor = nullptr;
  std::vector<std::string> got;
  // A null cursor starts at the beginning of the text, and each call moves it on. The D makes the
  // call return nonzero, which ends the loop and leaves the cursor null again.
  while (zintIntervaldsToken(text, &pair, &cursor) == 0)
    got.push_back(std::string(pair.name, pair.nameLength) + ":" + std::string(pair.libref, pair.librefLength) + ":" +
                  std::string(pair.member, pair.memberLength));
  EXPECT_EQ(got, (std::vector<std::string>{"A:LIB:X", "B::Y", "C:L:Z"}));
  EXPECT_EQ(cursor, nullptr);
}

}  // namespace
}  // namespace qtx
