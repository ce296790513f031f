// An engine step end to end inside a test session: the BY groups walked, the run notes and
// the OUTPROCINFO= rows, a BY group that cannot be read, and the OUTEVENT= and OUTTIME=
// records kept apart.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/eng_state.h"
#include "spec/repository.h"
#include "spec/selection.h"
#include "spec/xml.h"
#include "tests/support/test_session.h"

// Runs engEntry as a step of a test session and checks what it leaves behind: the return code, the
// log and the CSV files of the output tables. The fixture places the input data in the session's
// work directory, run() hands the statement text to the host, and the assertions read the log and
// tables once the step has ended. The last test also needs facts held inside the live run, so it
// installs a hook that copies them into file-level variables, which it compares afterwards. Where
// one test searches the log of several steps, it clears the log between them.
int32_t engEntry(void*, void*, void*, void*);

namespace fs = std::filesystem;
using qtx::test::column;
using qtx::test::csvRows;
using qtx::test::Rows;

namespace {

class EngineStepTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    // DATA=work.monthly in the tests names this copy. Without an overwrite option copy_file throws
    // if the target exists, so the work directory must not hold the file yet.
    fs::copy_file(fs::path(qtx::test::sourceDir()) / "tests/programs/data/monthly.csv", work("monthly.csv"));
  }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  int run(const std::string& text) {
    // The entry takes four null pointers here; the statements travel in text. The returned code is
    // what the tests compare with 0, 1012, 2000 or 3000.
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); }, text);
  }
  static double value(const Rows& rows, const std::string& name) {
    // Row 0 is the header, so the search starts at 1; the first row with the name wins.
    for (size_t i = 1; i < rows.size(); ++i)
      if (rows[i][column(rows, "_NAME_")] == name) return std::stod(rows[i][column(rows, "_VALUE_")]);
    // ADD_FAILURE does not end the test, and the function must still return a number. No count
    // expected in these tests is -1, so the caller's comparison fails as well.
    ADD_FAILURE() << "no row " << name;
    return -1;
  }
};

TEST_F(EngineStepTest, ByGroupsCountNotesAndSummaryRows) {
  ASSERT_EQ(run(" DATA=work.monthly OUTPROCINFO=work.summary; BY series; ID date INTERVAL=MONTH;"
                " FORECAST value; INPUT value;"),
            0)
      << host.log();
  const std::string log = host.log();
  EXPECT_NE(log.find("NOTE: Series read: 3."), std::string::npos) << log;
  EXPECT_NE(log.find("NOTE: Series requested for forecasting: 3."), std::string::npos) << log;
  EXPECT_NE(log.find("NOTE: Series whose forecasting failed: 0."), std::string::npos) << log;
  Rows rows = csvRows(work("summary.csv"));
  // One header and six rows: the summary is for the whole run, not per BY group, although three
  // series are read.
  ASSERT_EQ(rows.size(), 7u);
  const char* names[] = {"SERIES", "REQUESTED", "FAILED", "NOTES", "WARNINGS", "ERRORS"};
  for (size_t i = 1; i < rows.size(); ++i) {
    // The header shifts the index by one: row 1 is compared with names[0], SERIES. The order of
    // the rows is thus part of the check.
    EXPECT_EQ(rows[i][column(rows, "_NAME_")], names[i - 1]);
    EXPECT_EQ(rows[i][column(rows, "_SOURCE_")], "RARUZERIR");
    EXPECT_EQ(rows[i][column(rows, "_STAGE_")], "ALL");
  }
  EXPECT_EQ(value(rows, "SERIES"), 3);
  EXPECT_EQ(value(rows, "REQUESTED"), 3);
  EXPECT_EQ(value(rows, "FAILED"), 0);
  // The INPUT statement's warning and note 676, and the three run notes.
  EXPECT_EQ(value(rows, "WARNINGS"), 1);
  EXPECT_EQ(value(rows, "NOTES"), 4);
  EXPECT_EQ(value(rows, "ERRORS"), 0);
}

TEST_F(EngineStepTest, MessagesAboveTheLimitAreCountedNotPrinted) {
  ASSERT_EQ(run(" DATA=work.monthly OUTPROCINFO=work.summary ERRORCONTROL=(MAXMESSAGE=2); BY series;"
                " ID date INTERVAL=MONTH; FORECAST value; INPUT value; INPUT value; INPUT value;"),
            0)
      << host.log();
  // Three INPUT statements give one warning apiece. The summary counts 3 although MAXMESSAGE=2
  // lets just two of them reach the log.
  EXPECT_EQ(value(csvRows(work("summary.csv")), "WARNINGS"), 3) << host.log();
  size_t printed = 0;
  // Searching again from at + 1 moves past the match just counted, so every WARNING: in the log
  // counts once.
  for (size_t at = host.log().find("WARNING:"); at != std::string::npos; at = host.log().find("WARNING:", at + 1))
    ++printed;
  EXPECT_EQ(printed, 2u) << host.log();
}

TEST_F(EngineStepTest, UnreadableGroupIsSkippedAndTheRunIsNoSuccess) {
  // Group 1 is in date order; group 2 has March before January, so its dates go backwards.
  std::ofstream(work("gap.csv")) << "g,date,y\n1,2020-01-01,1\n1,2020-02-01,2\n2,2020-03-01,3\n2,2020-01-01,4\n";
  int rc = run(" DATA=work.gap; BY g; ID date INTERVAL=MONTH; FORECAST y;");
  // A skipped group gives the step a nonzero code, yet the closing notes checked below are still
  // written.
  EXPECT_EQ(rc, 1012) << host.log();
  // The first group is walked; the second is skipped with the reader's reason, and its series,
  // left without a forecast, counts as read and failed.
  EXPECT_NE(host.log().find("must be sorted in ascending order"), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("NOTE: Series read: 2."), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("NOTE: Series whose forecasting failed: 1."), std::string::npos) << host.log();
}

TEST_F(EngineStepTest, EventOutputIsCreatedEmptyAndTimingGoesElsewhere) {
  ASSERT_EQ(run(" DATA=work.monthly OUTEVENT=work.events OUTTIME=work.timing; BY series; ID date INTERVAL=MONTH;"
                " FORECAST value;"),
            0)
      << host.log();
  EXPECT_NE(host.log().find("OUTEVENT= is created without rows"), std::string::npos) << host.log();
  Rows events = csvRows(work("events.csv"));
  // Size 1 is the header alone. This is an ASSERT because events[0] is read next.
  ASSERT_EQ(events.size(), 1u) << host.log();
  EXPECT_EQ(events[0], (std::vector<std::string>{"series", "_NAME_", "_EVENT_"}));
}

TEST_F(EngineStepTest, OutVariablesInNameOrder) {
  // The names are given as b, C, a, so that the given order, an order ignoring case and an order
  // by character code all differ.
  std::ofstream(work("abc.csv")) << "g,date,b,C,a\n1,2020-01-01,1,2,3\n1,2020-02-01,1,2,3\n";
  ASSERT_EQ(run(" DATA=work.abc OUT=work.o SORTNAMES; BY g; ID date INTERVAL=MONTH; FORECAST b C a;"), 0)
      << host.log();
  // Upper case sorts before lower case, which puts C ahead of a and b. The BY and ID variables
  // stay in front and are not sorted.
  EXPECT_EQ(csvRows(work("o.csv")).at(0), (std::vector<std::string>{"g", "date", "C", "a", "b"}));
  // Without SORTNAMES the FORECAST order b, C is kept, and without an ID statement the time column
  // is called TIME.
  ASSERT_EQ(run(" DATA=work.abc OUT=work.o2; FORECAST b C;"), 0) << host.log();
  EXPECT_EQ(csvRows(work("o2.csv")).at(0), (std::vector<std::string>{"TIME", "b", "C"}));
}

TEST_F(EngineStepTest, NoVariableAndNoInputStopWithStatementErrors) {
  // The one FORECAST variable is the ID variable itself, which leaves nothing to forecast.
  EXPECT_EQ(run(" DATA=work.monthly; BY series; ID date INTERVAL=MONTH; FORECAST date;"), 2000);
  EXPECT_NE(host.log().find("No variable is given"), std::string::npos) << host.log();
  // Emptying the log makes sure the next search finds the message of the next step.
  host.clearLog();
  EXPECT_EQ(run(" DATA=work.monthly; ID date INTERVAL=MONTH START='01FEB1950'd END='01JAN1950'd; FORECAST value;"),
            3000);
  EXPECT_NE(host.log().find("The START= date, read as 01FEB1950, is later than the END= date, read as 01JAN1950"),
            std::string::npos)
      << host.log();
  host.clearLog();
  // The parse refuses it where it is written, as it does for the diagnosis: a statement error.
  EXPECT_EQ(run(" DATA=work.monthly; ID date INTERVAL=NOSUCH; FORECAST value;"), 1012);
  // 1:38 is the line and column of the interval's name: INTERVAL= takes columns 29 to 37 of the
  // statement text, so NOSUCH begins at 38.
  EXPECT_NE(host.log().find("<test>:1:38: INTERVAL=NOSUCH is not a time interval (such as"), std::string::npos) << host.log();
}

}  // namespace

namespace {

// inspect receives nothing but the run, so it leaves its findings in these variables for the test.
// The two vectors run in parallel: g_memberKinds[i] belongs to g_members[i].
bool g_promoFound = false;
qtx::DefaultRepoStatus g_defaultOpen = qtx::DefaultRepoStatus::kClosed;  // until inspected
std::string g_bestText;
std::vector<std::string> g_members;
std::vector<int32_t> g_memberKinds;

// Called through engCollectedHook while the run, its event registry and its default repository
// still exist. An early return leaves the later variables at their initial values, which the test
// then reports as mismatches.
void inspect(qtx::EngineRunState* run) {
  using namespace qtx;
  // The registry pointer is tested first, so a run without a registry gives false and no lookup is
  // made.
  g_promoFound = run->eventRegistry && evtFind(run->eventRegistry, "PROMO", nullptr) != nullptr;
  // The default repository reads back with the engine's own reader.
  g_defaultOpen = engOpenDefaultRepository(run);
  if (g_defaultOpen != DefaultRepoStatus::kOpen) return;
  ModelRepository* repo = run->defaultRepo.handle;
  char tag[18];
  if (repoReadEntry(repo, run->defaultRepo.catalogId, "BEST", 4, 1, tag) != RepoResult::kOk) return;
  // The text is copied because the reads of the members below go through the same handle and leave
  // their own text in repo->text. The list is parsed from the copy.
  g_bestText.assign(repo->text, static_cast<size_t>(repo->textLength));
  SelectionList list{};
  list.pool = run->runPool;
  if (selParseList(g_bestText.data(), static_cast<int64_t>(g_bestText.size()), &list) != 0 ||
      list.status != SelectionReadStatus::kOk)
    return;
  for (int32_t i = 0; i < list.memberCount; ++i) {
    const Name32& file = list.members[i].file;
    g_members.emplace_back(file.text, file.length);
    // A member that cannot be read keeps -1, so both vectors stay equally long and the mismatch
    // shows which member it was.
    int32_t kind = -1;
    if (repoReadEntry(repo, run->defaultRepo.catalogId, file.text, file.length, 1, tag) == RepoResult::kOk)
      kind = specSniffKind(repo->text, repo->textLength);
    g_memberKinds.push_back(kind);
  }
}

TEST_F(EngineStepTest, EventDefinitionsAndTheDefaultRepository) {
  std::ofstream(work("events.csv")) << "_NAME_,_STARTDATE_\nPROMO,1955-06-01\n";
  // The hook is set for this one run and cleared before the first assertion: a failing ASSERT
  // returns at once and would otherwise leave it active for later tests.
  qtx::engCollectedHook = &inspect;
  int rc = run(" DATA=work.monthly INEVENT=work.events; BY series; ID date INTERVAL=MONTH; FORECAST value;");
  qtx::engCollectedHook = nullptr;
  EXPECT_EQ(rc, 0) << host.log();
  EXPECT_TRUE(g_promoFound);
  ASSERT_EQ(g_defaultOpen, qtx::DefaultRepoStatus::kOpen) << host.log();
  EXPECT_NE(g_bestText.find("<Criterion name=\"RMSE\"/>"), std::string::npos) << g_bestText;
  EXPECT_EQ(g_members, (std::vector<std::string>{"ESMBEST", "CROSTON", "AIRLINE", "ARIMA011"})) << g_bestText;
  EXPECT_EQ(g_memberKinds, (std::vector<int32_t>{qtx::kDocEsmSpec, qtx::kDocIdmSpec, qtx::kDocArimaxSpec, qtx::kDocArimaxSpec}));
}

}  // namespace
