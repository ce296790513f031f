// The series reader over CSV data sets in WORK: BY groups, the period grid, accumulation,
// date bounds, further sources and the status messages.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "calendar/accumulate.h"
#include "host/dataset.h"
#include "host/reader/reader.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "platform/storage/host_objects.h"
#include "tests/support/test_session.h"

using namespace qtx;
using qtx::test::SessionTest;

namespace {

// Reads small CSV data sets through the series reader and compares whole series as text. A test
// writes its files, opens them, and lets setUp create a reader, declare its variables and finish
// with the setup operation. Options such as a start bound are set after that but before the first
// group. Each group then takes kOpNextGroup, which gives a positive number while there is one and
// 0 at the end, and kOpReadGroup, whose status tells whether the series can be read. Only then
// does series build and fetch a single variable.
class ReaderTest : public SessionTest {
 protected:
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // anything opens it.
  void writeCsv(const std::string& member, const std::string& text) {
    std::ofstream(host.session().workDir() / (member + ".csv")) << text;
  }

  // BY variables are set only when the caller lists them. Further sources are opened without any,
  // even if they have the BY column. A failed open is reported here, with the host's own error
  // text.
  void* open(const std::string& member, const std::vector<std::string>& by = {}) {
    std::string error;
    void* ds = platform::storage::openHostDataSet(host.session(), "WORK", member, platform::storage::OpenFor::Read, &error);
    EXPECT_NE(ds, nullptr) << error;
    if (!by.empty()) {
      std::vector<platform::storage::ByVariable> list;
      for (auto& b : by) list.push_back({b, false});
      EXPECT_TRUE(platform::storage::setHostDataSetBy(ds, list, false, &error)) << error;
    }
    return ds;
  }

  // Gives 0 for an unknown name, after reporting it. The name's length is passed separately.
  int32_t varNumber(void* ds, const char* name) {
    int32_t n = 0;
    EXPECT_EQ(hostVariableFind(ds, name, static_cast<int32_t>(std::strlen(name)), &n), 0) << name;
    return n;
  }

  // Sets up a reader over the given data sets (the first is the main one); variables are
  // (data set index, name, role).
  struct Var {
    int source;
    const char* name;
    int32_t role;
  };
  // Returns the status of the last call, the setup operation, so that the test can assert it; the
  // create, list and variable calls before it are checked here. The accumulation given here is the
  // reader's own setting, and series takes one again for each read.
  ReaderStatus setUp(SeriesReader* r, const std::vector<void*>& sources, const std::vector<Var>& vars,
                     const char* interval = "MONTH", int32_t acc = 0) {
    ztsSetContext(r, host.pool());
    std::vector<DataSetRecord> records(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) records[i].object = sources[i];
    // One data set gets the single reader, more than one the multi reader, which takes the main
    // data set apart from the others.
    if (sources.size() == 1) {
      EXPECT_EQ(ztsSingleReaderCreate(r, &records[0]), ReaderStatus::kDone);
    } else {
      std::vector<const DataSetRecord*> further;
      for (size_t i = 1; i < records.size(); ++i) further.push_back(&records[i]);
      EXPECT_EQ(ztsMultiReaderCreate(r, &records[0], static_cast<int32_t>(further.size()), further.data()),
                ReaderStatus::kDone);
    }
    int32_t byCount = 0;
    int32_t* byList = nullptr;
    // The BY variables come from the main data set alone; it decides which groups there are.
    hostByVariablesGet(sources[0], &byCount, &byList, kByVariablesCode);
    // Sized before its address is handed over, because a later resize could move the records.
    records_.resize(vars.size());
    EXPECT_EQ(ztsCall<kOpSetLists>(r, byCount, byList, static_cast<int32_t>(vars.size()), records_.data()),
              ReaderStatus::kDone);
    // Only the main source's date column is named here. The further sources in these tests have a
    // date column of the same name.
    EXPECT_EQ(ztsCall<kOpSetIdVariable>(r, sources[0], varNumber(sources[0], "date")), ReaderStatus::kDone);
    TimeInterval iv{};
    EXPECT_EQ(zintParse(interval, -1, &iv), 0);
    ztsCall<kOpSetInterval>(r, iv);
    ztsCall<kOpSetAlign>(r, 'B');
    ztsCall<kOpSetAccumulate>(r, acc);
    // The position in vars becomes the series index: the same number later selects the series in
    // series() and its record in records_.
    for (size_t i = 0; i < vars.size(); ++i) {
      void* ds = sources[vars[i].source];
      EXPECT_EQ(
          ztsCall<kOpAddVariable>(r, static_cast<int32_t>(i), vars[i].role, ds, varNumber(ds, vars[i].name), 0, 0),
          ReaderStatus::kDone);
    }
    EXPECT_EQ(ztsCall<kOpSetSeriesCount>(r, static_cast<int32_t>(vars.size())), ReaderStatus::kDone);
    EXPECT_EQ(ztsCall<kOpRewind>(r), RewindStatus::kDone);
    return ztsCall<kOpSetup>(r);
  }

  // Two steps: the first builds the series vector with the given accumulation and fill, the second
  // copies it out. The buffer is sized by the period count of the current group, so this has to
  // follow a successful kOpReadGroup. Since the fill is chosen at each call, one group can be read
  // both with and without it.
  std::vector<double> series(SeriesReader* r, int32_t index, int32_t acc = 0, int32_t fill = 0) {
    EXPECT_EQ(ztsCall<kOpSeriesVector>(r, acc, fill, 0.0, 0, index, 0), ReaderStatus::kDone);
    std::vector<double> out(ztsPeriodCount(r));
    EXPECT_EQ(ztsCall<kOpReadSeries>(r, index, out.data()), ReaderStatus::kDone);
    return out;
  }

  // Prints whole numbers and a point for missing, each followed by a blank, which is why the
  // expected texts end in one. Fractions are cut off: 10.5 would show as 10.
  static std::string show(const std::vector<double>& v) {
    std::string s;
    for (double x : v) s += (numIsMissing(x) ? std::string(".") : std::to_string(static_cast<long long>(x))) + " ";
    return s;
  }

  // One record for each variable, in the order of vars. The trimming tests pass one to
  // ztsTrimMissing and find the span and the summary in it.
  std::vector<VariableRecord> records_;
};

const char* kMonthly =
    "region,date,sales,price\n"
    "east,2020-01-01,1,10\n"
    "east,2020-02-01,2,11\n"
    "east,2020-04-01,4,13\n"   // March is a gap
    "west,2020-01-15,5,20\n"
    "west,2020-01-20,6,21\n"   // same month twice
    "west,2020-02-10,7,22\n"
    "west,2020-03-10,8,23\n";

}  // namespace

TEST_F(ReaderTest, GroupsPeriodsGapsAndDuplicates) {
  writeCsv("monthly", kMonthly);
  void* ds = open("monthly", {"region"});
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {ds}, {{0, "sales", kRoleForecast}, {0, "price", kRoleInput}}), ReaderStatus::kDone);

  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  ASSERT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kDone);
  // Three rows but four periods: the axis runs from January to April, and the absent March counts
  // as one gap.
  EXPECT_EQ(ztsPeriodCount(&r), 4);
  EXPECT_EQ(r.gaps, 1);
  // Dates are day numbers from 1960-01-01: 60 years of 365 days are 21900, plus 15 leap days from
  // 1960 to 2016.
  EXPECT_EQ(ztsFirstDate(&r), 21915);  // 2020-01-01
  EXPECT_EQ(show(series(&r, 0)), "1 2 . 4 ");
  // The gap in March takes the February price, 11. Without a fill it would be missing, as in the
  // sales series above.
  EXPECT_EQ(show(series(&r, 1, 0, kFillPrevious)), "10 11 11 13 ");
  // Future dates extend the axis without changing the period count.
  EXPECT_EQ(ztsCall<kOpExtendDates>(&r, 3), ReaderStatus::kDone);
  EXPECT_EQ(ztsPeriodCount(&r), 4);
  // Indexes 0 to 3 are the periods of the data, so 4 is the first future month and 6 the third.
  // The day number at 4 is 21915 + 121 = 22036.
  EXPECT_EQ(ztsDates(&r)[4], 21915 + 31 + 29 + 31 + 30);  // 2020-05-01
  EXPECT_EQ(ztsDates(&r)[6], 21915 + 31 + 29 + 31 + 30 + 31 + 30);  // 2020-07-01
  EXPECT_EQ(ztsCall<kOpEndGroup>(&r), ReaderStatus::kDone);

  // The second group has two rows in January: without accumulation that is 0x4000.
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  EXPECT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kDuplicateIds);
  // The failed group does not hold up the walk: the next call finds that both regions have been
  // passed.
  EXPECT_EQ(ztsCall<kOpNextGroup>(&r), 0);
}

TEST_F(ReaderTest, TotalAccumulationAndStartBound) {
  writeCsv("monthly", kMonthly);
  void* ds = open("monthly", {"region"});
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {ds}, {{0, "sales", kRoleForecast}}, "MONTH", kAccTotal), ReaderStatus::kDone);
  // November and December have 30 + 31 = 61 days. The bound is set once and holds for both groups,
  // each of which now starts with two missing months.
  ztsCall<kOpSetStart>(&r, 21915.0 - 61, uint8_t{100});  // 2019-11-01
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  ASSERT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kDone);
  // The gap in March stays missing under a total; a month without rows is not summed to 0.
  EXPECT_EQ(show(series(&r, 0, kAccTotal)), ". . 1 2 . 4 ");
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  ASSERT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kDone);
  // The two January rows that were refused without accumulation now add up: 5 + 6 = 11.
  EXPECT_EQ(show(series(&r, 0, kAccTotal)), ". . 11 7 8 ");
}

TEST_F(ReaderTest, AccumulationOverflowIsItsOwnStatusAndMessage) {
  // Values stay below the reader's magnitude bound, but 6000 squares of 1.3e152 in one month
  // pass half the largest number: the accumulation refuses them, and the message says so
  // instead of blaming a scratch file.
  std::string text = "date,x\n";
  // One square is 1.69e304, so 6000 of them make about 1.01e308. That is above half the largest
  // double, about 8.99e307, but still below the largest itself, so the sum is refused before it
  // could turn infinite.
  for (int i = 0; i < 6000; ++i) text += "2020-01-01,1.3e152\n";
  // A second month, because a group with fewer than two periods gets a status of its own.
  text += "2020-02-01,1\n";
  writeCsv("huge", text);
  void* ds = open("huge");
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {ds}, {{0, "x", kRoleForecast}}, "MONTH", kAccUss), ReaderStatus::kDone);
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  // Reading the group still succeeds; the overflow shows only when the series vector is built.
  ASSERT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kDone);
  ReaderStatus status = ztsCall<kOpSeriesVector>(&r, kAccUss, 0, 0.0, 0, 0, 3);
  EXPECT_EQ(status, ReaderStatus::kOverflow);
  host.clearLog();
  EXPECT_EQ(ztsStatusMessage(&r, status, "x"), ReaderMessageClass::kError);
  EXPECT_NE(host.log().find("overflowed"), std::string::npos) << host.log();
  EXPECT_EQ(host.log().find("scratch"), std::string::npos) << host.log();
}

TEST_F(ReaderTest, ThirdBoundBlanksForecastValuesOnly) {
  writeCsv("monthly", kMonthly);
  void* ds = open("monthly", {"region"});
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {ds}, {{0, "sales", kRoleForecast}, {0, "price", kRoleInput}}), ReaderStatus::kDone);
  // Day 21946. The bound itself is included: February is the first sales value to go, and only
  // January is left.
  ztsCall<kOpSetHorizonStart>(&r, 21915.0 + 31, uint8_t{100});  // from 2020-02-01
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  ASSERT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kDone);
  EXPECT_EQ(show(series(&r, 0)), "1 . . . ");
  // The price has the input role and keeps its values past the bound. Its one missing month is the
  // gap in the data, not an effect of the bound.
  EXPECT_EQ(show(series(&r, 1)), "10 11 . 13 ");
}

TEST_F(ReaderTest, TrimMissingAndZeroToMissing) {
  // The first value is empty and so missing from the start, which lets the test see whether the
  // zero after it still counts as leading.
  writeCsv("short", "date,x\n2020-01-01,\n2020-02-01,0\n2020-03-01,5\n2020-04-01,0\n2020-05-01,7\n2020-06-01,0\n");
  void* ds = open("short");
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {ds}, {{0, "x", kRoleForecast}}), ReaderStatus::kDone);
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  ASSERT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kDone);
  ASSERT_EQ(ztsCall<kOpSeriesVector>(&r, 0, 0, 0.0, 3, 0, 3), ReaderStatus::kDone);
  std::vector<double> v(6);
  ASSERT_EQ(ztsCall<kOpReadSeries>(&r, 0, v.data()), ReaderStatus::kDone);
  // The zeros of February and June lie outside the first and last real value and become missing;
  // the April zero stands between 5 and 7 and stays.
  EXPECT_EQ(show(v), ". . 5 0 7 . ");
  ASSERT_EQ(ztsTrimMissing(&r, &records_[0]), ReaderStatus::kDone);
  EXPECT_EQ(records_[0].firstIndex, 2);
  EXPECT_EQ(records_[0].lastIndex, 4);
  // The count takes in the values 5, 0 and 7 of the span 2 to 4: the inner zero is a value like
  // the others.
  EXPECT_EQ(records_[0].summary.nonMissing, 3);
}

TEST_F(ReaderTest, FurtherSourceLinesUpOnTheMainGrid) {
  writeCsv("main", "region,date,y\neast,2020-01-01,1\neast,2020-02-01,2\neast,2020-03-01,3\neast,2020-04-01,4\n"
                   "west,2020-01-01,5\nwest,2020-02-01,6\nwest,2020-03-01,7\nwest,2020-04-01,8\n");
  // Starts two months later in east; has no west group.
  writeCsv("input", "region,date,x\neast,2020-03-01,30\neast,2020-04-01,40\n");
  void* main = open("main", {"region"});
  // Opened without BY variables although it has a region column; the reader still has to find the
  // rows that belong to the group.
  void* input = open("input");
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {main, input}, {{0, "y", kRoleForecast}, {1, "x", kRoleInput}}), ReaderStatus::kDone);
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  ASSERT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kDone);
  EXPECT_EQ(show(series(&r, 0)), "1 2 3 4 ");
  // The input starts in March, so its first two months on the main axis are missing and 30 and 40
  // land at indexes 2 and 3.
  EXPECT_EQ(show(series(&r, 1)), ". . 30 40 ");
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  ASSERT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kDone);
  EXPECT_EQ(show(series(&r, 0)), "5 6 7 8 ");
  // A group the further source does not have is no error: the read succeeds and the input is
  // missing throughout.
  EXPECT_EQ(show(series(&r, 1)), ". . . . ");
}

TEST_F(ReaderTest, FurtherSourceOutOfRangeIsNotAligned) {
  // The main axis ends in March 2020 and the other source starts in January 2021, so no month is
  // shared. Unlike a late start or an absent group, this makes the read fail.
  writeCsv("main", "date,y\n2020-01-01,1\n2020-02-01,2\n2020-03-01,3\n");
  writeCsv("late", "date,x\n2021-01-01,1\n2021-02-01,2\n");
  void* main = open("main");
  void* late = open("late");
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {main, late}, {{0, "y", kRoleForecast}, {1, "x", kRoleInput}}), ReaderStatus::kDone);
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  ReaderStatus status = ztsCall<kOpReadGroup>(&r);
  EXPECT_EQ(status, ReaderStatus::kNotAligned);
  host.clearLog();
  EXPECT_EQ(ztsStatusMessage(&r, status), ReaderMessageClass::kError);
  EXPECT_NE(host.log().find("does not line up"), std::string::npos) << host.log();
}

TEST_F(ReaderTest, ARowWithoutATimeIdIsNamedInAWholeSentence) {
  writeCsv("gap", "date,y\n2020-01-01,1\n,2\n2020-03-01,3\n");
  void* ds = open("gap");
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {ds}, {{0, "y", kRoleForecast}}), ReaderStatus::kDone);
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  ReaderStatus status = ztsCall<kOpReadGroup>(&r);
  // Statuses are bits that can be combined, so this asks for the one bit instead of comparing the
  // whole value.
  ASSERT_TRUE(readerHas(status, ReaderStatus::kMissingId)) << static_cast<int>(status);
  host.clearLog();
  EXPECT_EQ(ztsStatusMessage(&r, status, "y"), ReaderMessageClass::kError);
  // Rows count from 1 and leave out the header line. The blank in front and the full stop are part
  // of the check, so that the sentence stands whole within the message.
  EXPECT_NE(host.log().find(" Row 2 has a missing time ID."), std::string::npos) << host.log();
}

TEST_F(ReaderTest, EachStatusGivesItsOwnMessage) {
  writeCsv("one", "date,x\n2020-01-01,1\n");
  void* ds = open("one");
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {ds}, {{0, "x", kRoleForecast}}), ReaderStatus::kDone);
  // A text only the status's own message has: two swapped message numbers fail here.
  struct Case {
    ReaderStatus status;
    const char* text;
    ReaderMessageClass severity;
  };
  using enum ReaderStatus;
  constexpr ReaderMessageClass kError = ReaderMessageClass::kError, kWarning = ReaderMessageClass::kWarning;
  // Apart from kBadArgument, whose text carries the bare status number, the texts are wordings
  // that must occur in one message only. Warnings and errors are both listed, so a wrong severity
  // fails too.
  const Case cases[] = {
      {kUtilityFile, "A scratch file", kError},        {kMissingId, "has a missing value", kError},
      {kNoRows, "no observations", kWarning},          {kFewPeriods, "fewer than two periods", kWarning},
      {kGapTooLarge, "too many periods between", kError}, {kIdDecreases, "decrease;", kError},
      {kDuplicateIds, "duplicate values", kError},     {kNotAligned, "does not line up", kError},
      {kByMissing, "BY variable", kError},             {kIdOutOfRange, "outside the range of the interval", kError},
      {kPeriodRange, "out of range for the periods", kError}, {kIndexFailed, "could not be numbered", kError},
      {kFutureDate, "future date", kError},            {kIdNotInInterval, "does not fit the interval", kWarning},
      {kPeriodCount, "number of periods", kError},     {kNotSorted, "are not sorted", kError},
      {kOverflow, "overflowed", kError},               {kTooManyPeriods, "than a series may hold", kError},
      {kHostRefused, "could not read the data set", kError}, {kNoCount, "number of rows", kError},
      {kByHostFailed, "could not be lined up", kError}, {kNoDataSet, "has no input data set", kError},
      {kBadArgument, "failed with status 64", kError},   {kSparseIds, "give SETMISSING= in the ID statement", kError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host.clearLog();
    EXPECT_EQ(ztsStatusMessage(&r, c.status, "x"), c.severity);
    std::string log = host.log();
    EXPECT_NE(log.find(c.text), std::string::npos) << log;
    // The first line break must also be the last character, so a status gives exactly one line.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line: " << log;
    EXPECT_NE(log.find("The series x is not diagnosed."), std::string::npos) << log;
    EXPECT_EQ(log.find("not in the message catalog"), std::string::npos) << log;
    // Checks each message against the texts of all the other statuses. Comparing addresses skips
    // the case itself.
    for (const Case& other : cases)
      if (&other != &c) {
        EXPECT_EQ(log.find(other.text), std::string::npos) << other.text << " in " << log;
      }
  }
  // Several bits: each gets its message, the worst decides.
  host.clearLog();
  // An error and a warning together count as an error, yet both messages are written. No series
  // name is passed here.
  EXPECT_EQ(ztsStatusMessage(&r, ReaderStatus::kDuplicateIds | ReaderStatus::kNoRows), ReaderMessageClass::kError);
  EXPECT_NE(host.log().find("duplicate values"), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("no observations"), std::string::npos) << host.log();
  host.clearLog();
  EXPECT_EQ(ztsStatusMessage(&r, ReaderStatus::kDone), ReaderMessageClass::kNone);
  EXPECT_TRUE(host.log().empty());
  // A group of one row has fewer than two periods.
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  // The messages above needed no group. Here the status comes from reading real data.
  EXPECT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kFewPeriods);
}

TEST_F(ReaderTest, StatusMessageNamesTheSeriesAndTheirByGroup) {
  writeCsv("grouped", "region,date,x,y\nEast,2020-01-01,1,2\nEast,2020-02-01,3,4\n");
  void* ds = open("grouped", {"region"});
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {ds}, {{0, "x", kRoleForecast}, {0, "y", kRoleForecast}}), ReaderStatus::kDone);
  // The message takes the BY values from the current group, so the reader has to stand on one.
  // Moving to the group is enough; it need not be read.
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  host.clearLog();
  // The names go into the message as passed. Several take the plural, "are not diagnosed", where a
  // single one has "is".
  EXPECT_EQ(ztsStatusMessage(&r, ReaderStatus::kIdDecreases, "x, y"), ReaderMessageClass::kError);
  EXPECT_NE(host.log().find("The series x, y of the BY group region=East are not diagnosed."), std::string::npos)
      << host.log();
  host.clearLog();
  // Without a series name the sentence is about the whole group instead.
  EXPECT_EQ(ztsStatusMessage(&r, ReaderStatus::kNoRows), ReaderMessageClass::kWarning);
  EXPECT_NE(host.log().find("The BY group region=East is not used."), std::string::npos) << host.log();
}

TEST_F(ReaderTest, SourceKeyedByTheFirstByVariableIsReused) {
  writeCsv("main", "region,product,date,y\n"
                   "east,a,2020-01-01,1\neast,a,2020-02-01,2\n"
                   "east,b,2020-01-01,3\neast,b,2020-02-01,4\n"
                   "west,a,2020-01-01,5\nwest,a,2020-02-01,6\n");
  // The prices have no product column, so only the region can match them to a group of the main
  // data set.
  writeCsv("prices", "region,date,p\neast,2020-01-01,10\neast,2020-02-01,11\nwest,2020-01-01,20\nwest,2020-02-01,21\n");
  void* main = open("main", {"region", "product"});
  void* prices = open("prices");
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {main, prices}, {{0, "y", kRoleForecast}, {1, "p", kRoleInput}}), ReaderStatus::kDone);
  // The groups are east a, east b and west a. Both east groups must get 10 and 11, so the rows
  // used for the first have to be available again for the second, even after kOpEndGroup, and west
  // must not get them.
  const char* expected[][2] = {{"1 2 ", "10 11 "}, {"3 4 ", "10 11 "}, {"5 6 ", "20 21 "}};
  for (auto& e : expected) {
    ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
    ASSERT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kDone);
    EXPECT_EQ(show(series(&r, 0)), e[0]);
    EXPECT_EQ(show(series(&r, 1)), e[1]);
    EXPECT_EQ(ztsCall<kOpEndGroup>(&r), ReaderStatus::kDone);
  }
  EXPECT_EQ(ztsCall<kOpNextGroup>(&r), 0);
}

TEST_F(ReaderTest, ASourceLeftWithoutItsTableIsOutOfMemory) {
  writeCsv("first", "date,y\n2020-01-01,1\n2020-02-01,2\n");
  writeCsv("second", "date,x\n2020-01-01,3\n2020-02-01,4\n");
  writeCsv("third", "date,z\n2020-01-01,5\n2020-02-01,6\n");
  DataSetRecord records[3] = {};
  records[0].object = open("first");
  records[1].object = open("second");
  records[2].object = open("third");
  // The main data set is passed on its own, so the list holds only the other two.
  const DataSetRecord* further[] = {&records[1], &records[2]};
  // Each allocation of the creation fails in turn: the reader says it is out of memory, or
  // every source has its table.
  int32_t refused = 0;
  for (int64_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    // Each try starts from an empty reader, so nothing from an earlier refusal can be taken for a
    // table.
    SeriesReader r{};
    ztsSetContext(&r, host.pool());
    host.session().failAllocationAfter(n);
    const ReaderStatus status = ztsMultiReaderCreate(&r, &records[0], 2, further);
    // Switches the failure off before the status is looked at, so that it cannot hit anything
    // later.
    host.session().failAllocationAfter(0);
    if (status != ReaderStatus::kDone) {
      EXPECT_EQ(status, ReaderStatus::kNoMemory);
      ++refused;
      // A refused reader is not looked into: the promise about tables holds only for a creation
      // that reports success.
      continue;
    }
    // The first entry of the operation table holds the reader's own context, and through it the
    // sources.
    const auto* context = static_cast<const MultiReaderContext*>(r.ops->entries[0]);
    for (int32_t i = 0; i < context->subCount; ++i) EXPECT_NE(context->subs[i].ops, nullptr) << "source " << i;
  }
  // 1 + 1 + 1 + 3 allocations. The tries 7 and 8 therefore go through and are the ones whose
  // tables are checked.
  EXPECT_EQ(refused, 6);  // the block, the main table, the sources and their three tables
}

TEST_F(ReaderTest, TrimmingAFurtherSourceKeepsTheFailureOfItsFill) {
  writeCsv("main", "date,y\n2020-01-01,1\n2020-02-01,2\n2020-03-01,3\n2020-04-01,4\n");
  writeCsv("input", "date,x\n2020-03-01,30\n2020-04-01,40\n");
  SeriesReader r{};
  ASSERT_EQ(setUp(&r, {open("main"), open("input")}, {{0, "y", kRoleForecast}, {1, "x", kRoleInput}}),
            ReaderStatus::kDone);
  ASSERT_GT(ztsCall<kOpNextGroup>(&r), 0);
  ASSERT_EQ(ztsCall<kOpReadGroup>(&r), ReaderStatus::kDone);
  // The input is placed on the main grid and its median fills the two months before it, at
  // each read: the trimming reads it so.
  EXPECT_EQ(show(series(&r, 1, 0, kFillMedian)), "35 35 30 40 ");
  // Each allocation of the trimming fails in turn: a failure is returned, never a series read
  // without its fill.
  int64_t n = 1;
  // Moves the failure one allocation further each time. The loop ends at the first try in which
  // the trimming made fewer than n allocations, because then the failure was never reached: with k
  // allocations in all, that is n = k + 1.
  for (;; ++n) {
    SCOPED_TRACE(n);
    const int64_t before = host.session().allocationsCounted();
    host.session().failAllocationAfter(n);
    const ReaderStatus status = ztsTrimMissing(&r, &records_[1]);
    host.session().failAllocationAfter(0);
    (void)host.session().takeCondition();  // the next try starts without the failure pending
    if (host.session().allocationsCounted() - before < n) {
      // Nothing failed in this try, so it must succeed, and the checks after the loop look at its
      // result.
      ASSERT_EQ(status, ReaderStatus::kDone);
      break;
    }
    EXPECT_NE(status, ReaderStatus::kDone);
  }
  EXPECT_GE(n, 3);  // the trimming's buffer, the median's sample and the median's own work
  // Four values from index 0 show that the trimming saw the filled series. Read without the fill
  // it would have found two values, starting at index 2.
  EXPECT_EQ(records_[1].summary.nonMissing, 4);
  EXPECT_EQ(records_[1].firstIndex, 0);
}
