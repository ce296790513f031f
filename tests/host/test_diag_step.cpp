// The diagnose step end to end inside a test host: its data sets, repository entries, count
// notes and return codes, with the diagnosis or a stand-in for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "diagnose/diag_services.h"
#include "host/util/outvar.h"
#include "diagnose/diag_state.h"
#include "host/services.h"
#include "platform/session/session.h"
#include "spec/esm_spec.h"
#include "spec/labels.h"
#include "tests/support/test_session.h"

// Runs whole diagnose steps through procEntry and reads back what they leave: CSV data sets, XML
// repository entries, the log and the return code. DiagStepTest prepares the inputs and run()
// executes the text of a step. Some tests use the diagnosis itself; others register a DiagStandIn
// before run() that writes fixed specifications, interrupts a series or looks at the run state,
// and TearDown removes it. Entry names such as diag2 come from one running number, so the expected
// names depend on how many specifications, combinations and lists are written before them.
int32_t procEntry(void*, void*, void*, void*);

using namespace qtx;
namespace fs = std::filesystem;

namespace {

using qtx::test::Rows;
using qtx::test::column;
using qtx::test::csvRows;

// The search resumes one character after each hit, so overlapping occurrences count as well: "aa"
// is found twice in "aaa".
size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// ---- stand-ins for the diagnosis ----

// Two smoothing specifications per series: one through the ARIMA writer's place, one as the
// chosen smoothing model.
void standInTwoSpecs(DiagRunState* run, SeriesReader*, int32_t, int32_t* idm, int32_t* esm, int32_t* arima,
                     int32_t* ucm) {
  // Smoothing and ARIMA report 0, which gives the two specifications the tests count; the other
  // two results are 1 and add none.
  run->runCode = 0;
  run->idmChosen = 0;
  *idm = 1;
  *esm = 0;
  *arima = 0;
  *ucm = 1;
  (void)esmSpecDefaults(&run->specRecord.sizeSpec);
  // Set after the defaults, which would overwrite it. This specification becomes the second entry
  // of a series, recognised by the word SIMPLE.
  run->specRecord.sizeSpec.modelCode = kEsmSimple;
  run->ident->modelSelector = 0;
}

void standInLinearSpec(DiagRunState* run, void*, void*, SeriesReader*, int32_t, const DiagSeriesInfo*, int32_t) {
  EsmSpecRecord e;
  (void)esmSpecDefaults(&e);
  // Linear, so that the entry from the ARIMA writer's place can be told from the SIMPLE one.
  e.modelCode = kEsmLinear;
  // A placeholder: the finished entry carries the name it is stored under, such as diag0.
  nameSet(&e.name, "X", 1);
  specEsmLabelText(e.modelCode, e.transform, &e.label);
  int32_t status = 0;
  char* text = specWriteEsm(&e, "NONE", run->seriesPool, kFamilyEsm, "QTXDIAGNOSE", &status);
  // A failed ASSERT returns from this function, so a text that was not written is not added to the
  // list.
  ASSERT_EQ(status, 0);
  char signature[kSignatureLength];
  specEsmSignature(&e, 1, 0, 2, signature);
  // This specification gets the lower number of the two: diag0 for the first series, ahead of the
  // chosen smoothing model in diag1.
  ASSERT_EQ(selAddSpec(&run->listWriter, text, &e.label, signature, kFamilyEsm), 0);
}

// The second series of a group is interrupted while it is diagnosed.
std::vector<int32_t> g_diagnosed;
void standInInterruptSecond(DiagRunState* run, SeriesReader*, int32_t index, int32_t* idm, int32_t* esm,
                            int32_t* arima, int32_t* ucm) {
  run->runCode = 0;
  *idm = *esm = *arima = *ucm = 1;
  if (index == 1) {
    // Arms the interrupt for the next poll, which the following line makes. Control leaves the
    // function there, so the failure is recorded only if the interrupt did not arrive.
    platform::Session::current()->interruptAfterPolls(1);
    hostConditionPending();  // polls: the interrupt arrives here
    ADD_FAILURE() << "the interrupt did not leave the diagnosis";
  }
  // Reached only by a series that finishes, so index 1 is missing from the expected {0, 2}.
  g_diagnosed.push_back(index);
}

class DiagStepTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(qtx::test::sourceDir()) / "examples/data/monthly.csv", host.session().workDir() / "monthly.csv");
    // Event inputs for the stop cases: the first has no _EVENT_ column, the second holds _EVENT_
    // as a number.
    std::ofstream(host.session().workDir() / "evby.csv") << "series,_NAME_\nnottem,value\n";
    std::ofstream(host.session().workDir() / "evbynum.csv") << "series,_NAME_,_EVENT_\nnottem,value,3\n";
    g_diagnosed.clear();
  }
  // Tests register the address of a local DiagStandIn, which is gone by now; the next test must
  // not find it.
  void TearDown() override { diagStandInSet(nullptr); }

  int run(const std::string& text) {
    return host.runAsStep([] { procEntry(nullptr, nullptr, nullptr, nullptr); }, text);
  }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
};

constexpr char kExample[] =
    " DATA=work.monthly OUTEST=work.est MODELREPOSITORY=work.models OUTTIME=work.timing OUTPROCINFO=work.summary;"
    " BY series; ID date INTERVAL=MONTH; FORECAST value;";

TEST_F(DiagStepTest, DiagnosisWritesListsTimingAndSummary) {
  ASSERT_EQ(run(kExample), 0) << host.log();
  Rows est = csvRows(work("est.csv"));
  ASSERT_EQ(est.size(), 4u);
  // Row 0 is the header. Each series takes three numbers, two specifications and then the list, so
  // the lists are 3 * i - 1: diag2, diag5 and diag8.
  for (size_t i = 1; i < est.size(); ++i) {
    EXPECT_EQ(est[i][column(est, "_NAME_")], "value");
    // Each series' list follows its ARIMA and smoothing specifications.
    EXPECT_EQ(est[i][column(est, "_SELECT_")], "diag" + std::to_string(3 * i - 1));
    EXPECT_EQ(est[i][column(est, "_VARTYPE_")], "DEPENDENT");
    EXPECT_EQ(est[i][column(est, "_STATUS_")], "0");
  }
  EXPECT_EQ(est[1][0], "AirPassengers");
  EXPECT_EQ(est[3][0], "nottem");

  Rows timing = csvRows(work("timing.csv"));
  ASSERT_EQ(timing.size(), 4u);
  EXPECT_EQ(timing[0], (std::vector<std::string>{"series", "_NAME_", "_OPERATION_", "_TIME_"}));
  for (size_t i = 1; i < timing.size(); ++i) EXPECT_EQ(timing[i][2], "TOTAL");

  Rows summary = csvRows(work("summary.csv"));
  ASSERT_EQ(summary.size(), 7u);
  EXPECT_EQ(summary[0], (std::vector<std::string>{"_SOURCE_", "_NAME_", "_LABEL_", "_STAGE_", "_VALUE_"}));
  const char* names[] = {"SERIES", "REQUESTED", "FAILURES", "NOTES", "WARNINGS", "ERRORS"};
  const char* values[] = {"3", "3", "0", "0", "0", "0"};
  // The summary has its header in row 0, so name i stands in row i + 1. All six rows are present,
  // those with a count of 0 too.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(summary[i + 1][0], "QTXDIAGNOSE");
    EXPECT_EQ(summary[i + 1][1], names[i]);
    EXPECT_EQ(summary[i + 1][3], "ALL");
    EXPECT_EQ(summary[i + 1][4], values[i]) << names[i];
  }
  std::string log = host.log();
  EXPECT_NE(log.find("Series read: 3."), std::string::npos);
  EXPECT_NE(log.find("Series requested for diagnosis: 3."), std::string::npos);
  EXPECT_NE(log.find("Series whose diagnosis failed: 0."), std::string::npos);
  // Unlike the failures, a warning count of 0 is left out of the log altogether.
  EXPECT_EQ(log.find("Warnings raised"), std::string::npos);
}

TEST_F(DiagStepTest, TwoSmoothingSpecificationsGiveTwoEntriesAndOneList) {
  DiagStandIn s;
  s.series = &standInTwoSpecs;
  s.writeArimaSpec = &standInLinearSpec;
  diagStandInSet(&s);
  ASSERT_EQ(run(" DATA=work.monthly OUTEST=work.est MODELREPOSITORY=work.models; BY series; ID date INTERVAL=MONTH;"
                " FORECAST value; ESM; ARIMAX;"),
            0)
      << host.log();
  Rows est = csvRows(work("est.csv"));
  ASSERT_EQ(est.size(), 4u);
  // Per series: two specifications and the list, numbered on from one series to the next.
  EXPECT_EQ(est[1][column(est, "_SELECT_")], "diag2");
  EXPECT_EQ(est[2][column(est, "_SELECT_")], "diag5");
  EXPECT_EQ(est[1][column(est, "_STATUS_")], "0");
  std::string list = qtx::test::fileText(work("models/diag2.xml"));
  // The list refers to its specifications by entry name, without the extension of the file.
  EXPECT_EQ(count(list, "<ModelSpec file="), 2u);
  EXPECT_NE(list.find("<ModelSpec file=\"diag0\">"), std::string::npos);
  EXPECT_NE(list.find("<ModelSpec file=\"diag1\">"), std::string::npos);
  EXPECT_NE(list.find("label=\"DIAGNOSE:value: diag0 diag1"), std::string::npos) << list;
  EXPECT_NE(list.find("<Criterion name=\"RMSE\"/>"), std::string::npos);
  std::string first = qtx::test::fileText(work("models/diag0.xml"));
  EXPECT_NE(first.find("name=\"diag0\""), std::string::npos) << first;
  EXPECT_NE(first.find("LINEAR"), std::string::npos);
  EXPECT_NE(qtx::test::fileText(work("models/diag1.xml")).find("SIMPLE"), std::string::npos);
  // Three series use the numbers 0 to 8, so a diag9 would mean that an extra entry was written.
  EXPECT_FALSE(fs::exists(work("models/diag9.xml")));
}

TEST_F(DiagStepTest, CombineWeightsThatDoNotMatchTheSpecificationsAverage) {
  DiagStandIn s;
  s.series = &standInTwoSpecs;
  s.writeArimaSpec = &standInLinearSpec;
  diagStandInSet(&s);
  // Three families (smoothing, first and final ARIMA) take three weights; each series then
  // has two specifications.
  ASSERT_EQ(run(" DATA=work.monthly OUTEST=work.est MODELREPOSITORY=work.models; BY series; ID date INTERVAL=MONTH;"
                " FORECAST value; ESM; ARIMAX IDENTIFY=BOTH; COMBINE METHOD=USERDEF(1 1 1);"),
            0)
      << host.log();
  std::string log = host.log();
  EXPECT_NE(log.find("the weights do not sum to one"), std::string::npos);
  // Three weights against two specifications, reported once for each of the three series. That the
  // weights add up to 3 and not 1 is a separate message.
  EXPECT_EQ(count(log, "does not match the number of models of the series value"), 3u);
  std::string combination = qtx::test::fileText(work("models/diag2.xml"));
  EXPECT_NE(combination.find("<ModelCombination"), std::string::npos) << combination;
  // The combination falls back to the average, and the unusable weights must not be left in the
  // document.
  EXPECT_NE(combination.find("<WeightMethod name=\"AVERAGE\">"), std::string::npos);
  EXPECT_EQ(combination.find("<UserWeights"), std::string::npos);
  // The combination takes the number after its two specifications, which moves the list from diag2
  // to diag3. The list then refers to the combination by name.
  std::string list = qtx::test::fileText(work("models/diag3.xml"));
  EXPECT_NE(list.find("<ModelSpec file=\"diag2\""), std::string::npos) << list;
  Rows est = csvRows(work("est.csv"));
  EXPECT_EQ(est[1][column(est, "_SELECT_")], "diag3");
}

TEST_F(DiagStepTest, InterruptedSeriesIsAbandonedAndTheNextOneDiagnosed) {
  DiagStandIn s;
  s.series = &standInInterruptSecond;
  diagStandInSet(&s);
  // One group of three series.
  std::ofstream(work("wide.csv")) << "date,a,b,c\n2020-01-01,1,2,3\n2020-02-01,2,3,4\n2020-03-01,3,4,5\n"
                                     "2020-04-01,4,5,6\n";
  // Without a BY statement the three variables form one group with indices 0 to 2. Under
  // EXCEPTIONS=CATCH the step still returns 0, although one series is lost.
  ASSERT_EQ(run(" DATA=work.wide OUTEST=work.est OUTTIME=work.timing OUTPROCINFO=work.summary"
                " EXCEPTIONS=CATCH; ID date INTERVAL=MONTH; FORECAST a b c;"),
            0)
      << host.log();
  // The stand-in saw each series; the second never returned.
  EXPECT_EQ(g_diagnosed, (std::vector<int32_t>{0, 2}));
  std::string log = host.log();
  EXPECT_NE(log.find("The diagnosis of the series b was interrupted"), std::string::npos) << log;
  EXPECT_NE(log.find("Series whose diagnosis failed: 1."), std::string::npos);
  // Timing has rows for the two finished series, while OUTEST below keeps a row for b as well:
  // three lines against four, headers included.
  Rows timing = csvRows(work("timing.csv"));
  ASSERT_EQ(timing.size(), 3u);
  EXPECT_EQ(timing[1][0], "a");
  EXPECT_EQ(timing[2][0], "c");
  Rows est = csvRows(work("est.csv"));
  ASSERT_EQ(est.size(), 4u);
  EXPECT_EQ(est[2][column(est, "_NAME_")], "b");
  Rows summary = csvRows(work("summary.csv"));
  // After the header come SERIES, REQUESTED, FAILURES, NOTES, WARNINGS and ERRORS, so failures are
  // row 3 and errors row 6.
  EXPECT_EQ(summary[3][1], "FAILURES");
  EXPECT_EQ(summary[3][4], "1");
  EXPECT_EQ(summary[6][1], "ERRORS");
  EXPECT_EQ(summary[6][4], "1");
}

TEST_F(DiagStepTest, GroupWithoutUsableValuesGetsOneEmptyEntryPerSeries) {
  // Group 1 has missing values in both columns, while group 2 has three complete rows.
  std::ofstream(work("gaps.csv")) << "g,date,x,y\n1,2020-01-01,,\n1,2020-02-01,,\n2,2020-01-01,1,2\n2,2020-02-01,2,3\n"
                                     "2,2020-03-01,3,4\n";
  // Both series of the empty group count as failures; the step's return code stays 0.
  ASSERT_EQ(run(" DATA=work.gaps OUTEST=work.est; BY g; ID date INTERVAL=MONTH; FORECAST x y;"), 0) << host.log();
  EXPECT_NE(host.log().find("Series whose diagnosis failed: 2."), std::string::npos) << host.log();
  Rows est = csvRows(work("est.csv"));
  // The header and two series for each of the two groups; the empty group keeps its rows, with
  // status 1.
  ASSERT_EQ(est.size(), 5u);
  EXPECT_EQ(est[1][0], "1");
  EXPECT_EQ(est[1][column(est, "_NAME_")], "x");
  EXPECT_EQ(est[2][column(est, "_NAME_")], "y");
  EXPECT_EQ(est[2][column(est, "_STATUS_")], "1");
  EXPECT_NE(host.log().find("No series of the BY group has a usable observation"), std::string::npos);
}

// The host applies the BY statement to DATA= while it parses: the groups come as written.
TEST_F(DiagStepTest, ByStatementGroupsTheInputAsWritten) {
  struct Case {
    const char* by;
    const char* groups;  // the BY values of the OUTEST rows, or empty when none are kept
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"BY g NOTSORTED;", "B A B", 0, "Series read: 3."},
      // Descending order holds until the last row, ascending order breaks at the first A: the
      // groups before the row out of order keep their rows.
      {"BY DESCENDING g;", "B A", 1012, "row 5 (line 6) is out of order"},
      {"BY g;", "B", 1012, "row 3 (line 4) is out of order"},
      {"BY g nosuch;", "", 2000, "<test>:1:48: the variable list item nosuch names no variable of the data set WORK.BY."},
  };
  std::ofstream(work("by.csv")) << "g,date,x\nB,2020-01-01,1\nB,2020-02-01,2\nA,2020-01-01,3\nA,2020-02-01,4\n"
                                   "B,2020-03-01,5\n";
  for (const Case& c : cases) {
    host.clearLog();
    // Removed so that a step that stops before writing cannot pass with the rows of the case
    // before it.
    fs::remove(work("est.csv"));
    int code = run(std::string(" DATA=work.by OUTEST=work.est NODIAGNOSE; ") + c.by + " ID date; FORECAST x;");
    EXPECT_EQ(code, c.code) << c.by << "\n" << host.log();
    EXPECT_NE(host.log().find(c.message), std::string::npos) << c.by << "\n" << host.log();
    std::string groups;
    if (fs::exists(work("est.csv"))) {
      Rows est = csvRows(work("est.csv"));
      // Starts after the header and joins the BY values with blanks, the form in which groups
      // holds them.
      for (size_t i = 1; i < est.size(); ++i) groups += (i > 1 ? " " : "") + est[i][0];
    }
    EXPECT_EQ(groups, c.groups) << c.by;
  }
}

TEST_F(DiagStepTest, NoDiagnoseWritesEveryRowWithoutTiming) {
  ASSERT_EQ(run(" DATA=work.monthly OUTEST=work.est OUTTIME=work.timing NODIAGNOSE; BY series;"
                " ID date INTERVAL=MONTH; FORECAST value;"),
            0)
      << host.log();
  EXPECT_EQ(csvRows(work("est.csv")).size(), 4u);
  // Just the header: nothing was timed, although OUTEST has its three rows.
  EXPECT_EQ(csvRows(work("timing.csv")).size(), 1u);
  EXPECT_NE(host.log().find("Series requested for diagnosis: 0."), std::string::npos);
}

TEST_F(DiagStepTest, FolderRepositoryHoldsTheDocuments) {
  fs::create_directories(work("lib"));
  // The library must be assigned before the step, which names it in MODELREPOSITORY=. The
  // lower-case spelling there finds it as well.
  host.session().assignLibrary("FOLDER", work("lib"));
  DiagStandIn s;
  s.series = &standInTwoSpecs;
  s.writeArimaSpec = &standInLinearSpec;
  diagStandInSet(&s);
  ASSERT_EQ(run(" DATA=work.monthly OUTEST=work.est MODELREPOSITORY=folder BASENAME=m; BY series;"
                " ID date INTERVAL=MONTH; FORECAST value; ESM; ARIMAX;"),
            0)
      << host.log();
  Rows est = csvRows(work("est.csv"));
  ASSERT_EQ(est.size(), 4u);
  // BASENAME= replaces diag and the numbering stays the same: the third series has specifications
  // m6 and m7 and the list m8.
  EXPECT_EQ(est[3][column(est, "_SELECT_")], "m8");
  EXPECT_EQ(est[3][column(est, "_STATUS_")], "0");
  std::string list = qtx::test::fileText(work("lib/m8.xml"));
  EXPECT_NE(list.find("<ModelSpec file=\"m6\">"), std::string::npos) << list;
  EXPECT_NE(qtx::test::fileText(work("lib/m6.xml")).find("name=\"m6\""), std::string::npos);
}

TEST_F(DiagStepTest, OutlierDataSetHasTheDateOfTheInterval) {
  ASSERT_EQ(run(" DATA=work.monthly OUTOUTLIER=work.outliers; BY series; ID date INTERVAL=MONTH; FORECAST value;"), 0)
      << host.log();
  Rows rows = csvRows(work("outliers.csv"));
  // No outlier is reported for these series, so the header is all there is, and the column names
  // can still be checked.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"series", "_NAME_", "_TYPE_", "_DIRECTION_", "_OBS_", "_ZUNDATE_",
                                               "_EVENT_", "_ESTIMATE_", "_CHISQ_", "_PVALUE_", "_IDSTEP_"}));
  std::string schema = qtx::test::fileText(work("outliers.json"));
  EXPECT_NE(schema.find("DATE"), std::string::npos);
  EXPECT_NE(schema.find("Outlier identification step"), std::string::npos);
  // Without an ID variable there is no date; with NODIAGNOSE no data set at all.
  std::ofstream(work("plain.csv")) << "x\n1\n2\n3\n";
  ASSERT_EQ(run(" DATA=work.plain OUTOUTLIER=work.plainout; FORECAST x;"), 0) << host.log();
  // Eleven columns less the BY variable and the date make nine.
  EXPECT_EQ(csvRows(work("plainout.csv"))[0].size(), 9u);
  ASSERT_EQ(run(" DATA=work.plain OUTOUTLIER=work.none NODIAGNOSE; FORECAST x;"), 0) << host.log();
  EXPECT_FALSE(fs::exists(work("none.csv")));
}

TEST_F(DiagStepTest, SelectionInputWithoutRowsForAGroupIsDropped) {
  // Rows for one of the three BY groups. AirPassengers comes first and has none.
  std::ofstream(work("inest.csv")) << "series,_NAME_,_SELECT_\nUSAccDeaths,value,nolist\n";
  ASSERT_EQ(run(" DATA=work.monthly INEST=work.inest OUTEST=work.est MODELREPOSITORY=work.models; BY series;"
                " ID date INTERVAL=MONTH; FORECAST value;"),
            0)
      << host.log();
  // Two groups lack rows, yet the message comes once, because the selection input is dropped at
  // the first of them.
  EXPECT_EQ(count(host.log(), "has no rows for a BY group"), 1u) << host.log();
  EXPECT_EQ(csvRows(work("est.csv")).size(), 4u);
}

TEST_F(DiagStepTest, EventsFromAnEventDefinitionDataSet) {
  std::ofstream(work("events.csv")) << "_NAME_,_STARTDATE_\nPROMO,1955-06-01\n";
  static int32_t requests;
  requests = -1;
  DiagStandIn s;
  s.series = [](DiagRunState* run, SeriesReader*, int32_t, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
    run->runCode = 0;
    *a = *b = *c = *d = 1;
    requests = run->eventRequestCount;
  };
  diagStandInSet(&s);
  ASSERT_EQ(run(" DATA=work.monthly INEVENT=work.events; BY series; ID date INTERVAL=MONTH; FORECAST value;"
                " EVENT promo;"),
            0)
      << host.log();
  EXPECT_EQ(requests, 1);
  // The event is found and takes part in the ARIMA models: no warning.
  EXPECT_EQ(count(host.log(), "WARNING"), 0u) << host.log();
}

// Return codes and messages of steps that stop before the BY groups; each message names the
// place of the statement it is about.
struct StopCase {
  // gtest builds the name of the test from it, so it must be unique in the suite and hold letters
  // and digits only.
  const char* name;  // the test's name: stable and readable
  const char* text;
  int code;
  const char* message;
};

// Inherits the input files and the clean-up of DiagStepTest and adds the case as a parameter.
class DiagStopTest : public DiagStepTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(DiagStopTest, ReturnCodeAndMessage) {
  const StopCase& c = GetParam();
  EXPECT_EQ(run(c.text), c.code) << host.log();
  EXPECT_NE(host.log().find(c.message), std::string::npos) << host.log();
  // The cases with code 1012 stop without the count notes; the others, the one that returns 0
  // included, write them.
  if (c.code != 1012) {
    EXPECT_NE(host.log().find("Series read:"), std::string::npos);
  }
}

// CombineWeightCount gives three weights for the two default families, ARIMA and smoothing.
// AdjustingVariableUsed belongs here for its message, although that step goes on and returns 0.
// The lambda at the end turns the name of each case into the name of its test.
INSTANTIATE_TEST_SUITE_P(
    Cases, DiagStopTest,
    ::testing::Values(
        StopCase{"NoForecast", " DATA=work.monthly; ID date INTERVAL=MONTH;", 1,
                 "<test>:1:1: No FORECAST variable is given"},
        StopCase{"CombineWeightCount",
                 " DATA=work.monthly; ID date INTERVAL=MONTH; FORECAST value; COMBINE METHOD=USERDEF(1 2 3);", 2000,
                 ": COMBINE: 2 model families are diagnosed but 3 weights are given"},
        StopCase{"CombineNegativeWeight",
                 " DATA=work.monthly; ID date INTERVAL=MONTH; FORECAST value; COMBINE METHOD=USERDEF(1 -1);", 2000,
                 ": COMBINE: the weights must be nonnegative"},
        StopCase{"UnknownInterval", " DATA=work.monthly; ID date INTERVAL=FORTNIGHT; FORECAST value;", 2000,
                 "<test>:1:38: INTERVAL=FORTNIGHT is not a time interval"},
        StopCase{"AdjustingVariableUsed",
                 " DATA=work.monthly; BY series; ID date INTERVAL=MONTH; FORECAST value; ADJUST value = (value);", 0,
                 "The adjusting variable value is already used"},
        StopCase{"RepositoryLibraryUnknown",
                 " DATA=work.monthly MODELREPOSITORY=nolib OUTEST=work.est; ID date INTERVAL=MONTH; FORECAST value;", 1,
                 "The model repository nolib cannot be used"},
        StopCase{"SelectionInputWithoutName",
                 " DATA=work.monthly INEST=work.monthly; BY series; ID date INTERVAL=MONTH; FORECAST value;", 1012,
                 ": The selection input data set (INEST=) has no variable _NAME_"},
        StopCase{"EventInputWithoutEvent",
                 " DATA=work.monthly EVENTBY=work.evby; BY series; ID date INTERVAL=MONTH; FORECAST value;", 1012,
                 ": The event input data set (EVENTBY=) has no variable _EVENT_"},
        // A number's bytes would be read as the event's name.
        StopCase{"EventInputWithNumericEvent",
                 " DATA=work.monthly EVENTBY=work.evbynum; BY series; ID date INTERVAL=MONTH; FORECAST value;", 1012,
                 ": The EVENTBY= data set holds _EVENT_ as a numeric variable; it must be character."}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

TEST_F(DiagStepTest, ParserFailureStopsWithoutCountNotes) {
  // Replaces the statement parse in this test's session, so that the text, valid by itself, fails
  // with a bad object status.
  host.session().install<svc::hostStatementParse>(
      [](void*, void*, int32_t, void*, int32_t, int32_t) -> int32_t { return kStatusBadObject; });
  EXPECT_EQ(run(kExample), 1012);
  EXPECT_EQ(host.log().find("Series read"), std::string::npos) << host.log();
}

}  // namespace

TEST_F(DiagStepTest, BaseListIsFoundInAFolderRepository) {
  // INSELECTNAME= looks in a folder repository as the selection input's lists do; it used to
  // look only in catalogs and warned that the list could not be loaded.
  fs::create_directories(work("models"));
  host.session().assignLibrary("MODELS", work("models"));
  // The base list refers to s1, so that entry is put into the same folder.
  std::ofstream(work("models") / "base.xml") << "<ModelSelection><ModelSpec file=\"s1\"/></ModelSelection>";
  std::ofstream(work("models") / "s1.xml") << "<ESMSpec/>";
  const std::string step = " DATA=work.monthly OUTEST=work.est MODELREPOSITORY=models INSELECTNAME=";
  ASSERT_EQ(run(step + "base; BY series; ID date INTERVAL=MONTH; FORECAST value;"), 0) << host.log();
  EXPECT_EQ(host.log().find("could not be loaded"), std::string::npos) << host.log();
  host.clearLog();
  // The same step with a name that does not exist. It proves that the warning can appear, which
  // gives its absence above a meaning.
  ASSERT_EQ(run(step + "nosuch; BY series; ID date INTERVAL=MONTH; FORECAST value;"), 0) << host.log();
  EXPECT_NE(host.log().find("The base selection list nosuch could not be loaded"), std::string::npos) << host.log();
}

TEST_F(DiagStepTest, AGroupWhoseAccumulationOverflowsFailsWithItsOwnMessage) {
  // The status of the accumulation was dropped: the group went on with stale values and no word.
  std::string text = "series,date,value\n";
  for (int i = 0; i < 6000; ++i) text += "big,2020-01-01,1.3e152\n";
  text += "big,2020-02-01,1\nsmall,2020-01-01,1\nsmall,2020-02-01,2\n";
  std::ofstream(work("sq.csv")) << text;
  ASSERT_EQ(run(" DATA=work.sq OUTEST=work.est OUTPROCINFO=work.summary; BY series;"
                " ID date INTERVAL=MONTH ACCUMULATE=USS; FORECAST value;"),
            0)
      << host.log();
  EXPECT_NE(host.log().find("overflowed: a total is beyond the largest number. The series value of the BY group "
                            "series=big is not diagnosed."),
            std::string::npos)
      << host.log();
  Rows summary = csvRows(work("summary.csv"));
  // Read by name and not by position, so the test does not depend on the order of the summary's
  // rows.
  std::map<std::string, std::string> values;
  for (size_t i = 1; i < summary.size(); ++i) values[summary[i][column(summary, "_NAME_")]] = summary[i][column(summary, "_VALUE_")];
  EXPECT_EQ(values["FAILURES"], "1");
  EXPECT_EQ(values["ERRORS"], "1");
  Rows est = csvRows(work("est.csv"));
  // The failed group leaves no row in OUTEST: the header and the group small are what remains. The
  // step still returns 0, so the counts and the message carry the failure.
  ASSERT_EQ(est.size(), 2u);
  EXPECT_EQ(est[1][0], "small");
}

namespace {
// The step's default pool, failing the allocations a test picks as the host fails them.
struct PickyPool {
  // Must stay the first member: the step holds a pointer to it, and both static functions cast
  // that pointer back to the whole PickyPool.
  HostPool base;
  HostPool* inner;
  // Decides from the size and the flags whether a request is refused. It must be set before the
  // pool is used, since calling an empty std::function throws.
  std::function<bool(int64_t, uint32_t)> fails;
  static void* alloc(HostPool* p, int64_t bytes, uint32_t flags) {
    auto* self = reinterpret_cast<PickyPool*>(p);
    if (self->fails(bytes, flags)) {
      // The condition is raised besides returning null, so code that asks the session and not the
      // pointer also learns of the failure.
      platform::Session::current()->setCondition(kStatusOutOfMemory);
      platform::Session::current()->noteAllocationFailure();
      return nullptr;
    }
    return self->inner->alloc(self->inner, bytes, flags);
  }
  static void release(HostPool* p, void* block, int64_t size, int32_t four) {
    auto* self = reinterpret_cast<PickyPool*>(p);
    // Blocks come from the inner pool, so they go back to it, with the inner pool itself as the
    // first argument.
    self->inner->free(self->inner, block, size, four);
  }
};
}  // namespace

TEST_F(DiagStepTest, AFillWithoutMemoryDropsTheGroupAsOutOfMemory) {
  // The median of b's five values is the only work block of 40 bytes the step asks for. Its
  // failure was lost: the group went on to trim a series never stored, and said a scratch
  // file could not be read.
  std::ofstream(work("gaps.csv")) << "date,a,b\n2020-01-01,1,2\n2020-02-01,2,\n2020-03-01,3,4\n2020-04-01,4,5\n"
                                     "2020-05-01,5,6\n2020-06-01,6,7\n";
  // Takes over the present default pool as the inner one, so it has to be built before the default
  // is replaced.
  PickyPool picky{{&PickyPool::alloc, &PickyPool::release}, host.context()->defaultPool, nullptr};
  int32_t asked = 0;
  // Five doubles of 8 bytes make the 40. The counter stands last in the chain, so it moves only
  // when size and flags both match, and its nonzero result then refuses the request.
  picky.fails = [&](int64_t bytes, uint32_t flags) { return bytes == 40 && flags == kPoolFlagsWork && ++asked; };
  const int code = host.runAsStep(
      [&] {
        // Replaced inside the step, directly before procEntry, so that the entry's own requests to
        // the default pool pass through picky.
        host.context()->defaultPool = &picky.base;
        procEntry(nullptr, nullptr, nullptr, nullptr);
      },
      " DATA=work.gaps OUTPROCINFO=work.summary; ID date INTERVAL=MONTH; FORECAST a b / SETMISSING=MEDIAN;");
  // Restored before the first ASSERT, which may leave the test early while the context would still
  // point at the local pool.
  host.context()->defaultPool = picky.inner;
  // More than one match would mean that some other allocation had failed too, and the messages
  // could not be tied to the median.
  ASSERT_EQ(asked, 1) << host.log();
  EXPECT_NE(code, 0);
  const std::string log = host.log();
  EXPECT_NE(log.find("Out of memory"), std::string::npos) << log;
  EXPECT_EQ(log.find("scratch file"), std::string::npos) << log;
  // The whole group is dropped, so a counts as failed along with b, although a has no missing
  // value to fill.
  EXPECT_NE(log.find("Series whose diagnosis failed: 2."), std::string::npos) << log;
}
