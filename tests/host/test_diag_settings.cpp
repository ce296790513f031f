// What the statements of a diagnose step become: the message filter, the model families, the
// defaults with their bounds and rules, the variable set-up messages. A stand-in diagnosis
// takes a copy of the run state when the first series is diagnosed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "arima/status.h"
#include "diagnose/diag_internal.h"
#include "diagnose/diag_services.h"
#include "diagnose/diag_state.h"
#include "numeric/basics.h"
#include "tests/support/test_session.h"
#include "message_refs.h"

int32_t procEntry(void*, void*, void*, void*);

using namespace qtx;
namespace fs = std::filesystem;

namespace {

// Holds copies, including the records behind the ucm and arima pointers, because it is read after
// the step has ended. Resetting it with Snapshot{} clears taken, which tells a captured record
// from an empty one.
struct Snapshot {
  bool taken = false;
  uint32_t classMask, levelMask;
  int32_t messageLimit;
  int32_t arimaWanted, esmWanted, ucmWanted, pairing;
  int32_t seasonLength, weekSeason, seasonalDiff;
  int32_t seasonalArLow, seasonalArHigh;
  int32_t outlierRule, outlierCountBound;
  double outlierShareBound, sigLevel, listSigLevel;
  std::vector<int32_t> eventOrder;
  double ucmSigLevel, outlierSigLevel;
  int32_t outlierMode;
  UcmRecord ucm;
  ArimaControl arima;
  Name32 bases[5];
  int32_t forecastCount, inputCount, variableCount;
  double listHoldoutPercent;
};
Snapshot g_snap;

void capture(DiagRunState* run, SeriesReader*, int32_t, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
  // The run code and the four results are set ahead of the early return, because the step needs
  // them for each series while the state is copied once.
  run->runCode = 0;
  *a = *b = *c = *d = 1;
  if (g_snap.taken) return;
  Snapshot& s = g_snap;
  s.taken = true;
  s.classMask = run->messageClassMask;
  s.levelMask = run->messageLevelMask;
  s.messageLimit = run->messageLimit;
  s.arimaWanted = run->arimaWanted;
  s.esmWanted = run->esmWanted;
  s.ucmWanted = run->ucmWanted;
  s.pairing = run->pairing;
  s.seasonLength = run->seasonLength;
  s.weekSeason = run->weekSeason;
  s.seasonalDiff = run->seasonalDiff;
  s.seasonalArLow = run->seasonalArLow;
  s.seasonalArHigh = run->seasonalArHigh;
  s.outlierRule = run->outlierRule;
  s.outlierCountBound = run->outlierCountBound;
  s.outlierShareBound = run->outlierShareBound;
  s.sigLevel = run->sigLevel;
  s.listSigLevel = run->listSigLevel;
  // The order is an array with a separate count, so the count sets the end of the copy.
  s.eventOrder.assign(run->eventOrder, run->eventOrder + run->eventOrderCount);
  s.ucmSigLevel = run->ucm->sigLevel;
  s.outlierSigLevel = run->outliers.sigLevel;
  s.outlierMode = run->outliers.mode;
  s.ucm = *run->ucm;
  s.arima = *run->arima;
  for (int i = 0; i < 5; ++i) s.bases[i] = run->listNames[i];
  s.forecastCount = run->forecastCount;
  s.inputCount = run->inputCount;
  s.variableCount = run->variableCount;
  s.listHoldoutPercent = run->listWriter.holdoutPercent;
}

class DiagSettingsTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(qtx::test::sourceDir()) / "examples/data/monthly.csv", host.session().workDir() / "monthly.csv");
    // One BY group with three numeric columns, for the tests that need several variables to name.
    std::ofstream(host.session().workDir() / "wide.csv")
        << "g,date,a,b,c\n1,2020-01-01,1,2,3\n1,2020-02-01,2,3,4\n1,2020-03-01,3,4,5\n";
    g_snap = Snapshot{};
    standIn.series = &capture;
    diagStandInSet(&standIn);
  }
  void TearDown() override { diagStandInSet(nullptr); }

  // Runs the example with extra statements; the snapshot must have been taken.
  const Snapshot& settings(const std::string& options, const std::string& statements = "") {
    int rc = host.runAsStep([] { procEntry(nullptr, nullptr, nullptr, nullptr); },
                            " DATA=work.monthly " + options + "; BY series; ID date INTERVAL=MONTH; FORECAST value; " +
                                statements);
    EXPECT_EQ(rc, 0) << host.log();
    EXPECT_TRUE(g_snap.taken) << host.log();
    // This is a reference to g_snap, not a copy. Resetting g_snap or running again changes what an
    // earlier result shows, so a test checks one result before it starts the next run.
    return g_snap;
  }
  // Checks nothing itself, so it also suits steps that are expected to stop and steps on other
  // data.
  int runText(const std::string& text) {
    return host.runAsStep([] { procEntry(nullptr, nullptr, nullptr, nullptr); }, text);
  }
  DiagStandIn standIn;
};

TEST_F(DiagSettingsTest, MessageFilterMasksAndLimit) {
  struct Case {
    const char* option;
    uint32_t classMask, levelMask;
    int32_t limit;
  };
  // NONE wins over the names beside it and gives 8 alone. HIGH with LOW gives 5 and ALL gives 7,
  // so MEDIUM next to ALL adds nothing. The stage names fill the level mask in the same way:
  // DATAPREP gives 2, PROCEDURELEVEL with DIAGNOSE gives 5. A part that is not written keeps 7,
  // and the limit keeps the largest 32-bit integer.
  const Case cases[] = {
      {"", 7, 7, 2147483647},
      {"ERRORCONTROL=(SEVERITY=(NONE))", 8, 7, 2147483647},
      {"ERRORCONTROL=(SEVERITY=(HIGH NONE LOW))", 8, 7, 2147483647},
      {"ERRORCONTROL=(SEVERITY=(HIGH LOW))", 5, 7, 2147483647},
      {"ERRORCONTROL=(SEVERITY=(ALL MEDIUM) STAGE=(DATAPREP))", 7, 2, 2147483647},
      {"ERRORCONTROL=(STAGE=(PROCEDURELEVEL DIAGNOSE) MAXMESSAGE=5)", 7, 5, 5},
      {"ERRORCONTROL=(MAXMESSAGE=2147483647)", 7, 7, 2147483647},
  };
  for (const Case& c : cases) {
    g_snap = Snapshot{};
    const Snapshot& s = settings(c.option);
    EXPECT_EQ(s.classMask, c.classMask) << c.option;
    EXPECT_EQ(s.levelMask, c.levelMask) << c.option;
    EXPECT_EQ(s.messageLimit, c.limit) << c.option;
  }
}

TEST_F(DiagSettingsTest, MessageFilterTable) {
  // One counter runs through all the calls, so the totals below also prove that a refused message
  // leaves it alone.
  int32_t issued = 0;
  // Warnings only: the warnings of the table pass, its errors do not.
  EXPECT_EQ(diagMessageAllowed(MSG761_SERIES_ONLY_MISSING_VALUES_NOT, 2, 7, &issued), 1);
  EXPECT_EQ(diagMessageAllowed(MSG761_SERIES_ALL_ZERO_CONSTANT_NOT, 2, 7, &issued), 1);
  EXPECT_EQ(diagMessageAllowed(MSG761_SERIES_NOT_LONGER_THAN_OBSERVATIONS, 2, 7, &issued), 0);
  EXPECT_EQ(diagMessageAllowed(MSG761_NO_SERIES_GROUP_USABLE_OBSERVATION, 2, 7, &issued), 0);
  EXPECT_EQ(issued, 2);
  // Level 4 alone: the diagnose-level errors pass, the data-preparation messages do not.
  EXPECT_EQ(diagMessageAllowed(MSG761_SERIES_NOT_LONGER_THAN_OBSERVATIONS, 7, 4, &issued), 1);
  EXPECT_EQ(diagMessageAllowed(MSG761_HOLD_OUT_SAMPLE_SERIES_LONGER, 1, 4, &issued), 1);
  EXPECT_EQ(diagMessageAllowed(MSG761_NO_SERIES_GROUP_USABLE_OBSERVATION, 7, 4, &issued), 0);
  EXPECT_EQ(diagMessageAllowed(MSG743_ACCUMULATE_NEEDS_ID_VARIABLE_VALUES, 2, 1, &issued), 1);
  // Unlisted messages pass any selection but class mask 8, which stops everything uncounted.
  EXPECT_EQ(diagMessageAllowed(MSG761_UNIT_ROOT_TEST_SERIES_GAVE, 1, 2, &issued), 1);
  // Two from the warnings block, two at level 4, then the accumulation message and the unit root
  // message.
  EXPECT_EQ(issued, 6);
  EXPECT_EQ(diagMessageAllowed(MSG761_UNIT_ROOT_TEST_SERIES_GAVE, 8, 7, &issued), 0);
  EXPECT_EQ(issued, 6);
}

TEST_F(DiagSettingsTest, MessageLimitCountsButDoesNotPrint) {
  // Two FORECAST namings of the same variable and an unknown ADJUST target: three messages,
  // of which the limit lets one through; all three are counted.
  int rc = runText(" DATA=work.wide ERRORCONTROL=(MAXMESSAGE=1); BY g; ID date INTERVAL=MONTH; FORECAST a; FORECAST a;"
                   " ADJUST c = (b);");
  EXPECT_EQ(rc, 0) << host.log();
  std::string log = host.log();
  EXPECT_NE(log.find("The variable a is named on more than one FORECAST statement"), std::string::npos) << log;
  EXPECT_EQ(log.find("1 FORECAST variables are used"), std::string::npos);
  EXPECT_EQ(log.find("The ADJUST target c"), std::string::npos);
  // The totals include what the limit kept out of the log: the note on the number of FORECAST
  // variables, and the warnings on the repeated variable and on the ADJUST target.
  EXPECT_NE(log.find("Notes raised by the step: 1."), std::string::npos);
  EXPECT_NE(log.find("Warnings raised by the step: 2."), std::string::npos);
}

TEST_F(DiagSettingsTest, ModelFamilies) {
  const Snapshot& none = settings("");
  EXPECT_EQ(none.arimaWanted, 1);
  EXPECT_EQ(none.esmWanted, 1);
  EXPECT_EQ(none.ucmWanted, 0);
  EXPECT_EQ(none.pairing, 1);
  g_snap = Snapshot{};
  // Naming a family replaces the default pair: ESM alone turns ARIMA off, and UCM with ARIMAX
  // below turns smoothing off.
  const Snapshot& esm = settings("", "ESM;");
  EXPECT_EQ(esm.arimaWanted, 0);
  EXPECT_EQ(esm.esmWanted, 1);
  g_snap = Snapshot{};
  const Snapshot& ucm = settings("", "UCM SIGLEVEL=1.5; ARIMAX OUTLIER=(SIGLEVEL=1.5);");
  EXPECT_EQ(ucm.ucmWanted, 1);
  EXPECT_EQ(ucm.arimaWanted, 1);
  EXPECT_EQ(ucm.esmWanted, 0);
  // An out-of-range UCM level falls back to the run's; the outlier level is clamped.
  EXPECT_DOUBLE_EQ(ucm.ucmSigLevel, 0.05);
  EXPECT_DOUBLE_EQ(ucm.outlierSigLevel, 0.999999);
  EXPECT_EQ(ucm.outlierMode, 1);
  // No component named: irregular and level, slope and season tested.
  EXPECT_EQ(ucm.ucm.irregular, 1);
  EXPECT_EQ(ucm.ucm.level, 1);
  // A value of 2 marks a component that is tested, where 1 marks one taken without a test and 0
  // one left out.
  EXPECT_EQ(ucm.ucm.slope, 2);
  EXPECT_EQ(ucm.ucm.season, 2);
  EXPECT_EQ(ucm.ucm.cycle, 0);
}

TEST_F(DiagSettingsTest, DefaultsBoundsAndRules) {
  // Both levels lie outside the allowed range, one below and one above, and each ends at the
  // nearer bound.
  const Snapshot& a = settings("SIGLEVEL=0 ALPHA=2", "ARIMAX SEASON=(P=(1:1)) ENTRYPCT=5 EVENTS=(3 1 3 2);");
  EXPECT_DOUBLE_EQ(a.sigLevel, 0.000001);
  EXPECT_DOUBLE_EQ(a.listSigLevel, 0.999999);
  EXPECT_EQ(a.seasonLength, 12);
  EXPECT_EQ(a.seasonalArLow, 1);
  EXPECT_EQ(a.seasonalArHigh, 1);
  // ENTRYPCT=5 becomes the share 5 / 100 = 0.05. With no SECOND= written, the count bound opens to
  // 32767, so that the share decides.
  EXPECT_EQ(a.outlierCountBound, 32767);
  EXPECT_DOUBLE_EQ(a.outlierShareBound, 0.05);
  // The event numbers 3 1 3 2 come out sorted, with the repeated 3 kept once.
  EXPECT_EQ(a.eventOrder, (std::vector<int32_t>{1, 2, 3}));

  g_snap = Snapshot{};
  const Snapshot& b = settings("SEASONALITY=1", "ARIMAX SEASON=(DIF=1);");
  // A season of length 1 is no season, so the seasonal differencing asked for and the seasonal AR
  // range both fall to 0.
  EXPECT_EQ(b.seasonLength, 1);
  EXPECT_EQ(b.seasonalDiff, 0);
  EXPECT_EQ(b.seasonalArHigh, 0);
  // With neither SECOND= nor ENTRYPCT= written, the defaults are two outliers and a share of 0.02.
  EXPECT_EQ(b.outlierCountBound, 2);
  EXPECT_DOUBLE_EQ(b.outlierShareBound, 0.02);

  g_snap = Snapshot{};
  const Snapshot& c = settings("SEASONALITY=0", "ARIMAX SEASON=(DIF=2) SECOND=4;");
  // SEASONALITY=0 leaves the length to the interval, twelve for MONTH, and DIF=2 then holds.
  EXPECT_EQ(c.seasonLength, 12);
  EXPECT_EQ(c.seasonalDiff, 2);
  // The reverse of the ENTRYPCT= case: SECOND=4 sets the count, and the share opens to 1.0 so that
  // it does not limit the search.
  EXPECT_EQ(c.outlierCountBound, 4);
  EXPECT_DOUBLE_EQ(c.outlierShareBound, 1.0);
  EXPECT_EQ(c.outlierRule, 2);

  // A 0 in AR=, SECOND= or ENTRYPCT= sets all three to 0 (no outlier search).
  for (const char* zero : {"SECOND=0", "ENTRYPCT=0", "AR=0"}) {
    g_snap = Snapshot{};
    const Snapshot& z = settings("", std::string("ARIMAX ") + zero + ";");
    EXPECT_EQ(z.outlierRule, 0) << zero;
    EXPECT_EQ(z.outlierCountBound, 0) << zero;
    EXPECT_DOUBLE_EQ(z.outlierShareBound, 0.0) << zero;
  }
}

TEST_F(DiagSettingsTest, EntryNameBasesKeepRoomForANumber) {
  // The first base has exactly 22 characters, the longest accepted, and must come through whole.
  // The entries of bases follow the options: BASENAME= first, SPECBASE= second, and one that is
  // not written stays empty.
  const Snapshot& s = settings("BASENAME=abcdefghijklmnopqrstuv SPECBASE=spec");
  EXPECT_EQ(std::string(s.bases[0].text, s.bases[0].length), "abcdefghijklmnopqrstuv");
  EXPECT_EQ(s.bases[1].length, 4);
  EXPECT_EQ(s.bases[2].length, 0);
  g_snap = Snapshot{};
  const Snapshot& d = settings("");
  EXPECT_EQ(std::string(d.bases[0].text, d.bases[0].length), "diag");
}

TEST_F(DiagSettingsTest, HoldoutPercentReachesTheListsAsWritten) {
  // 29 / 100 * 100 is 28.999999999999996: the lists said 28.
  for (int pct : {29, 57, 58, 100, 0}) {
    g_snap = Snapshot{};
    const Snapshot& s = settings("OUTEST=work.est HOLDOUTPCT=" + std::to_string(pct));
    // Compared exactly and not within a tolerance, because a value just under 29 would be cut to
    // 28 when it is turned into an integer.
    EXPECT_EQ(s.listHoldoutPercent, pct);
  }
}

TEST_F(DiagSettingsTest, EntryNameBasesAreCheckedWhereTheyAreWritten) {
  // Once cut to 22 characters in silence, or used as written to make entry (file) names.
  struct Case {
    const char* option;
    const char* message;
  };
  // The first two names have 23 characters, one too many; the others fail by content: a path, a
  // blank and a leading digit. The columns point at the value and not at the option:
  // DATA=work.monthly ends in column 18, BASENAME= fills 20 to 28, and the value starts at 29.
  const Case cases[] = {
      {"BASENAME=abcdefghijklmnopqrstuvw", "<test>:1:29: BASENAME=abcdefghijklmnopqrstuvw is longer than 22 characters."},
      {"INSELECTNAME=abcdefghijklmnopqrstuvw", "<test>:1:33: INSELECTNAME=abcdefghijklmnopqrstuvw is longer than 22"},
      {"SPECBASE='../up'", "<test>:1:29: ../up is not a valid value of SPECBASE="},
      {"COMBINEBASE='a b'", "<test>:1:32: a b is not a valid value of COMBINEBASE="},
      {"SELECTBASE=9sel", "<test>:1:31: \"9sel\" is neither a number nor a name"},
  };
  for (const Case& c : cases) {
    host.clearLog();
    g_snap = Snapshot{};
    int rc = runText(std::string(" DATA=work.monthly ") + c.option + "; BY series; ID date INTERVAL=MONTH; FORECAST value;");
    EXPECT_EQ(rc, kRunStatementErrors) << c.option << "\n" << host.log();
    EXPECT_NE(host.log().find(c.message), std::string::npos) << host.log();
    EXPECT_FALSE(g_snap.taken);
  }
}

TEST_F(DiagSettingsTest, WeeklySeason) {
  std::ofstream(host.session().workDir() / "weekly.csv") << "date,x\n2020-01-06,1\n2020-01-13,2\n2020-01-20,3\n";
  for (int season : {52, 53}) {
    g_snap = Snapshot{};
    int rc = runText(" DATA=work.weekly SEASONALITY=" + std::to_string(season) + "; ID date INTERVAL=WEEK; FORECAST x;");
    ASSERT_EQ(rc, 0) << host.log();
    ASSERT_TRUE(g_snap.taken);
    EXPECT_EQ(g_snap.weekSeason, season == 52 ? -1 : 0);
    EXPECT_EQ(g_snap.seasonLength, season);
  }
}

TEST_F(DiagSettingsTest, VariableSetUp) {
  // The ID variable named on INPUT is left out without a warning, but the note says so.
  ASSERT_EQ(runText(" DATA=work.wide; BY g; ID date INTERVAL=MONTH; FORECAST a; INPUT b date;"), 0) << host.log();
  // b is left after date is taken out.
  EXPECT_EQ(g_snap.inputCount, 1);
  EXPECT_NE(host.log().find("1 INPUT variables are used."), std::string::npos);
  // The input takes part in the ARIMA models: no warning.
  EXPECT_EQ(host.log().find("WARNING"), std::string::npos) << host.log();

  // A BY variable among the adjusting variables abandons the whole ADJUST statement.
  g_snap = Snapshot{};
  host.clearLog();
  ASSERT_EQ(runText(" DATA=work.wide; BY g; ID date INTERVAL=MONTH; FORECAST a; ADJUST a = (b g c);"), 0) << host.log();
  // The FORECAST variable a is the one variable left. Neither b nor c was added, although b stands
  // before the BY variable in the list.
  EXPECT_EQ(g_snap.variableCount, 1);
  EXPECT_NE(host.log().find("The adjusting variable g is a BY variable"), std::string::npos);

  // Events without an ID statement still make requests, with a warning.
  host.clearLog();
  // The return code is not compared; the test is about the warning.
  runText(" DATA=work.wide; BY g; FORECAST a; EVENT easter;");
  EXPECT_NE(host.log().find("EVENT statements need an ID statement"), std::string::npos) << host.log();
}

TEST_F(DiagSettingsTest, ArimaIdentificationModes) {
  // METHOD= is kept as written (MINIC by default) and never changes the differencing.
  struct Case {
    const char* arimax;
    int32_t mode, differencing, seasonalDiff, method, difOrder, seasonalOrder;
  };
  // In the two differencing columns 0 means NONE, 1 that the statement leaves it open, and 2 a
  // fixed order, which then stands in difOrder or seasonalOrder. mode combines them: 1 with both
  // open, 2 with the regular one open and no seasonal one, 3 with just the seasonal one open, 0
  // with both fixed. DIF=2 METHOD=SCAN therefore gives mode 3, differencing 2, order 2 and an open
  // seasonal part.
  const Case cases[] = {
      {"ARIMAX;", 1, 1, 1, 3, 0, 0},
      {"ARIMAX SDIF=NONE;", 2, 1, 0, 3, 0, 0},
      {"ARIMAX DIF=NONE;", 3, 0, 1, 3, 0, 0},
      {"ARIMAX DIF=1 SDIF=1;", 0, 2, 2, 3, 1, 1},
      {"ARIMAX DIF=2 METHOD=SCAN;", 3, 2, 1, 2, 2, 0},
      {"ARIMAX METHOD=NONE;", 1, 1, 1, 0, 0, 0},
      {"ARIMAX METHOD=ESACF;", 1, 1, 1, 1, 0, 0},
      {"ARIMAX METHOD=MINIC;", 1, 1, 1, 3, 0, 0},
  };
  for (const Case& c : cases) {
    g_snap = Snapshot{};
    const Snapshot& s = settings("", c.arimax);
    EXPECT_EQ(s.arima.mode, c.mode) << c.arimax;
    EXPECT_EQ(s.arima.differencing, c.differencing) << c.arimax;
    EXPECT_EQ(s.arima.seasonalDiff, c.seasonalDiff) << c.arimax;
    EXPECT_EQ(s.arima.identMethod, c.method) << c.arimax;
    EXPECT_EQ(s.arima.difOrder, c.difOrder) << c.arimax;
    EXPECT_EQ(s.arima.seasonalOrder, c.seasonalOrder) << c.arimax;
  }
}

// The notes on what a series' ARIMA models left out as unstable, from the outcome a diagnosis
// leaves: the first model's event (by IDENTIFY=) and outlier, the regressors-first model's input
// and event, and an outlier that model's own search refused on its noise model.
void unstableOutcome(DiagRunState* run, SeriesReader* reader, int32_t index, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
  run->runCode = 0;
  *a = *b = *c = *d = 0;
  // Static because the outcome keeps pointers to these rows after the function has returned.
  static DiagRegressor firstEvents[2], finalEvents[2], finalInputs[1];
  auto row = [](char selected, DiagCellStatus status) {
    DiagRegressor r{};
    r.selected = selected;
    r.status = status;
    return r;
  };
  // The rows follow the EVENT statement: 0 is AO01JAN2000D and 1 is LS01FEB2000D. Each model
  // refuses the event the other one keeps, so a note that mixed up the two models would show in
  // the log.
  firstEvents[0] = row('0', DiagCellStatus::kUnstableModel);
  firstEvents[1] = row('1', DiagCellStatus::kOk);
  finalEvents[0] = row('1', DiagCellStatus::kOk);
  finalEvents[1] = row('0', DiagCellStatus::kUnstableModel);
  finalInputs[0] = row('0', DiagCellStatus::kUnstableModel);
  // Its transfer function's denominator at its bound, and the plain regression failed as well.
  finalInputs[0].unstableCause = static_cast<uint8_t>(UnstableCause::kDenominatorBound) | kUnstableCausePlainFailedToo;
  DiagSeriesOutcome* out = &run->outcome;
  *out = DiagSeriesOutcome{};
  out->start = 10;
  DiagArimaModel& first = out->arima;
  first.found = 1;
  // With p left at 0 this is the ARIMA(0,1,1) of the expected notes; p = 1 alone makes the final
  // model ARIMA(1,0,0).
  first.d = first.q = 1;
  first.events = firstEvents;
  first.eventCount = 2;
  first.refusedOutlierType = 2;  // LS at observation 10 + 5 + 1
  first.refusedOutlierTime = 5;
  DiagArimaModel& final = out->arimaFinal;
  final.found = 1;
  final.p = 1;
  final.events = finalEvents;
  final.eventCount = 2;
  final.inputs = finalInputs;
  final.inputCount = 1;
  final.refusedOutlierType = 1;  // AO at observation 10 + 7 + 1
  final.refusedOutlierTime = 7;
  final.refusedOutlierStep = 2;
  // The first model's outlier has no cause set, so the two notes cover both the general wording
  // and a specific one.
  final.refusedOutlierCause = static_cast<uint8_t>(UnstableCause::kArBound);
  // Comes last, because the notes are written from the outcome filled in above.
  diagUnstableRefusalNotes(run, &run->seriesRecords[index], reader);
}

TEST_F(DiagSettingsTest, UnstableRefusalsOfBothArimaModelsAreNoted) {
  std::ofstream(host.session().workDir() / "two.csv")
      << "date,y,x\n2000-01-01,1,5\n2000-02-01,2,6\n2000-03-01,3,7\n";
  // Replaces the capture function from SetUp, so g_snap plays no part in this test.
  standIn.series = &unstableOutcome;
  for (const char* identify : {"ARIMA", "BOTH"}) {
    ASSERT_EQ(runText(std::string(" DATA=work.two; ID date INTERVAL=MONTH; FORECAST y; INPUT x; "
                                  "EVENT AO01JAN2000D LS01FEB2000D; ARIMAX IDENTIFY=") +
                      identify + ";"),
              0)
        << host.log();
    const std::string log = host.log();
    // Without a cause from the fit, the general one.
    const std::string because = ": the fit of ARIMA(0,1,1) with it is unstable: an AR or MA estimate at its bound, "
                                "or no step improving the fit.";
    // With IDENTIFY=ARIMA the note ends with a hint to the other choices. With BOTH the hint would
    // be pointless, and the newline in the expected text proves that nothing follows the reason.
    const std::string tail = std::string(identify) == "ARIMA"
                                 ? because + " IDENTIFY=REG or BOTH identifies the series' model after its events and inputs."
                                 : because + "\n";
    EXPECT_NE(log.find("NOTE: The event AO01JAN2000D is not kept in the ARIMA model of the series y" + tail),
              std::string::npos)
        << log;
    // The final model's notes share this wording up to the reason, which differs: general for the
    // event, specific for the input.
    const std::string first = " is not kept in the ARIMA model of the series y that takes its events and inputs first: "
                              "the fit of the regression with it is unstable: ";
    EXPECT_NE(log.find("NOTE: The event LS01FEB2000D" + first + "an estimate at its bound, or no step improving the fit."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("NOTE: The input x" + first +
                       "the denominator of its transfer function reached its bound (not stable), and the fit without "
                       "its numerator and denominator terms failed too."),
              std::string::npos)
        << log;
    // The first model kept this event. The colon right after the series name separates that
    // model's note from the final model's, which goes on with "that takes its events and inputs
    // first".
    EXPECT_EQ(log.find("The event LS01FEB2000D is not kept in the ARIMA model of the series y:"), std::string::npos);
    // Named with the search that refused it; without a cause from the fit, the general one.
    EXPECT_NE(log.find("NOTE: The outlier LS found at observation 16 of the series y is not kept by the outlier search "
                       "of the series' own model (_IDSTEP_ ARIMA): the fit of ARIMA(0,1,1) with it is unstable: an AR "
                       "or MA estimate at its bound, or no step improving the fit."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("NOTE: The outlier AO found at observation 18 of the series y is not kept by the outlier search "
                       "of the model that takes its events and inputs first (_IDSTEP_ REG_ARIMA): the fit of "
                       "ARIMA(1,0,0) with it is unstable: an AR estimate reached its bound"),
              std::string::npos)
        << log;
  }
}

}  // namespace
