// What the statements of an engine step become: the option defaults and masks, the message
// filter, the score prefix, the ADJUST filter over (data set, variable) pairs and the stops of
// repositories that cannot be used. The step's collection hook takes a copy of the settings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/eng_state.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "tests/support/test_session.h"
#include "message_refs.h"

// Declared outside namespace qtx on purpose: inside it the declaration would name a different
// function and the link would fail.
int32_t engEntry(void*, void*, void*, void*);

using namespace qtx;
namespace fs = std::filesystem;

namespace {

// Holds copies instead of a pointer to the run state, so that the checks can be made after the
// step has ended. taken tells whether the hook ran at all.
struct Snapshot {
  bool taken = false;
  std::string selection, modelRepo, scorePrefix;
  // Snapshot{} sets the members without an initializer to 0, so a 0 found later means something
  // just when taken is true. The kind starts at -1 to differ from a collected 0.
  int32_t modelRepoKind = -1, leadCount, startSum, backCount, seasonality, maxMessages, exceptionSetting;
  int32_t exceptionsOn, taskKind, taskGiven, holdoutCount, minObsSeason, endZerosMaxNum, adjustStmtCount;
  int32_t forecastVarCount, inputVarCount, scoreRepoGiven;
  uint32_t classMask, stageMask;
  double seasonTestLevel, endZerosMaxPct, alphaLevel;
  char align;
  int32_t trim;
  uint8_t trimSet;
  bool modelRepoOpen;
};
Snapshot g_snap;

// Called by the engine through engCollectedHook while the step is running, and fills the global
// that the tests read afterwards.
void capture(EngineRunState* run) {
  Snapshot& s = g_snap;
  s.taken = true;
  // The name's length is kept apart from its characters, so the copy goes by the length.
  s.selection.assign(run->globalSelectionName.text, run->globalSelectionName.length);
  s.modelRepo = run->modelRepo.name;
  s.modelRepoKind = run->modelRepo.kind;
  // Whether the repository is open has to be noted now, during the step; the handle itself is of
  // no use to a test later.
  s.modelRepoOpen = run->modelRepo.handle != nullptr;
  s.scorePrefix.assign(run->scorePrefix, run->scorePrefixLength);
  s.scoreRepoGiven = run->scoreRepoGiven;
  s.leadCount = run->leadCount;
  s.startSum = run->startSum;
  s.backCount = run->backCount;
  s.seasonality = run->seasonality;
  s.maxMessages = run->maxMessages;
  s.exceptionSetting = run->exceptionSetting;
  s.exceptionsOn = run->exceptionsOn;
  s.taskKind = run->taskKind;
  s.taskGiven = run->taskGiven;
  s.holdoutCount = run->holdoutCount;
  s.minObsSeason = run->minObsSeason;
  s.endZerosMaxNum = run->endZerosMaxNum;
  s.endZerosMaxPct = run->endZerosMaxPct;
  s.alphaLevel = run->alphaLevel;
  s.seasonTestLevel = run->seasonTestLevel;
  s.classMask = run->messageClassMask;
  s.stageMask = run->messageStageMask;
  s.align = run->reader.align;
  s.trim = run->reader.trimMissingCode;
  s.trimSet = run->reader.trimMissingGiven;
  s.adjustStmtCount = run->adjustStmtCount;
  s.forecastVarCount = run->forecastVarCount;
  s.inputVarCount = run->inputVarCount;
}

// Runs whole steps from statement text. Two small data sets in the work folder feed them, and the
// global collection hook is set for the length of one test.
class EngineOptionsTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    std::ofstream(work("series.csv")) << "g,date,y,z\n1,2020-01-01,1,2\n1,2020-02-01,2,3\n1,2020-03-01,3,4\n";
    // Its third variable has the number of y in series.csv.
    std::ofstream(work("aux.csv")) << "g,date,a\n1,2020-01-01,5\n1,2020-02-01,6\n1,2020-03-01,7\n";
    g_snap = Snapshot{};
    engCollectedHook = &capture;
  }
  void TearDown() override { engCollectedHook = nullptr; }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  // Returns the step's code. These tests meet 0 for a clean step, 4 for one with a warning, and
  // 1012 or 2000 for one that is refused.
  int run(const std::string& text) {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); }, text);
  }
  // Hands back a reference to g_snap, which the next call overwrites. A test that keeps the
  // reference has to finish its checks before it calls this again.
  const Snapshot& settings(const std::string& options, const std::string& statements = "FORECAST y;") {
    g_snap = Snapshot{};
    int rc = run(" DATA=work.series " + options + "; ID date INTERVAL=MONTH; " + statements);
    // A warning is accepted here, because some options under test are corrected with a warning and
    // the step still goes on.
    EXPECT_LE(rc, 4) << options << "\n" << host.log();
    EXPECT_TRUE(g_snap.taken) << options << "\n" << host.log();
    return g_snap;
  }
};

TEST_F(EngineOptionsTest, DefaultsWithOnlyData) {
  g_snap = Snapshot{};
  // Goes around settings() because that adds an ID statement, and this test is about a step that
  // has none.
  ASSERT_EQ(run(" DATA=work.series; FORECAST y;"), 0) << host.log();
  const Snapshot& s = g_snap;
  ASSERT_TRUE(s.taken);
  EXPECT_EQ(s.selection, "BEST");
  EXPECT_EQ(s.modelRepo, "ZUNHELP.QTXDFLT");
  EXPECT_EQ(s.modelRepoKind, kRepoKindCatalog);
  EXPECT_TRUE(s.modelRepoOpen);
  EXPECT_EQ(s.scoreRepoGiven, 0);
  EXPECT_EQ(s.leadCount, 12);
  EXPECT_EQ(s.startSum, 1);
  EXPECT_EQ(s.backCount, 0);
  EXPECT_EQ(s.seasonality, 0);
  EXPECT_EQ(s.classMask, 7u);
  EXPECT_EQ(s.stageMask, 31u);
  // This is the largest 32-bit integer, in effect no limit on messages.
  EXPECT_EQ(s.maxMessages, 2147483647);
  EXPECT_EQ(s.exceptionSetting, 0);
  EXPECT_EQ(s.align, 'B');
  EXPECT_EQ(s.trim, 3);
  // The trim code has its default of 3 while the flag stays 0, so the engine can tell a default
  // from a value that was written.
  EXPECT_EQ(s.trimSet, 0);
  EXPECT_EQ(s.holdoutCount, -1);
  EXPECT_EQ(s.minObsSeason, 2);
  // Both levels stay missing, not 0, as long as no TASK= option gives them.
  EXPECT_TRUE(numIsMissing(s.alphaLevel));
  EXPECT_TRUE(numIsMissing(s.seasonTestLevel));
  // OUT= is optional: leaving it out is no internal error.
  EXPECT_EQ(host.log().find("no output data set"), std::string::npos) << host.log();
}

TEST_F(EngineOptionsTest, SeverityAndStageMasks) {
  struct Case {
    const char* option;
    uint32_t classMask, stageMask;
  };
  // The keywords are bits that add up: MEDIUM and LOW give 6, HIGH gives 1 and ALL gives 7. NONE
  // is 8 and puts out what stands beside it, so (HIGH NONE) is 8 and not 9. Naming HIGH again
  // after ALL changes nothing. The comma between SEVERITY= and STAGE= is optional.
  const Case cases[] = {
      {"ERRORCONTROL=(SEVERITY=(MEDIUM LOW) STAGE=ALL)", 6, 31},
      {"ERRORCONTROL=(SEVERITY=(HIGH NONE) STAGE=ALL)", 8, 31},
      {"ERRORCONTROL=(SEVERITY=(ALL HIGH) STAGE=(PROCEDURELEVEL))", 7, 1},
      {"ERRORCONTROL=(SEVERITY=HIGH, STAGE=(DATAPREP FORECASTING))", 1, 18},
      {"ERRORCONTROL=(MAXMESSAGE=0)", 7, 31},
  };
  for (const Case& c : cases) {
    const Snapshot& s = settings(c.option);
    EXPECT_EQ(s.classMask, c.classMask) << c.option;
    EXPECT_EQ(s.stageMask, c.stageMask) << c.option;
  }
  // A limit of 0 is kept as written and not taken for a missing option, which would give the
  // default of 2147483647.
  EXPECT_EQ(settings("ERRORCONTROL=(MAXMESSAGE=0)").maxMessages, 0);
}

TEST_F(EngineOptionsTest, OptionValues) {
  // The setting has four values: 0 for IGNORE, 1 for a plain CATCH, 2 for CATCH(RW) and 3 for
  // CATCH(MISSING).
  EXPECT_EQ(settings("EXCEPTIONS=CATCH(RW)").exceptionSetting, 2);
  EXPECT_EQ(settings("EXCEPTIONS=CATCH").exceptionSetting, 1);
  EXPECT_EQ(settings("EXCEPTIONS=CATCH(MISSING)").exceptionSetting, 3);
  const Snapshot& ignore = settings("EXCEPTIONS=IGNORE");
  EXPECT_EQ(ignore.exceptionSetting, 0);
  EXPECT_EQ(ignore.exceptionsOn, 0);
  // LEAD=0 alone takes the default start sum of 1 down to 0. A STARTSUM=1 that was written is kept
  // instead, with a warning, as the next test shows.
  EXPECT_EQ(settings("LEAD=0").startSum, 0);
  // The largest lead passes its limit but not the step's memory budget: refused at its place
  // before any series is read.
  EXPECT_EQ(run(" DATA=work.series LEAD=100000000; ID date INTERVAL=MONTH; FORECAST y;"), 2000);
  EXPECT_NE(host.log().find("LEAD=100000000 in the RARUZERIR statement at line"), std::string::npos) << host.log();
  const Snapshot& task = settings("TASK=FIT(SEASONTEST=NONE ENDZEROS=(MAXNUM=0 MAXPCT=0) MINOBS=(SEASON=4) HOLDOUT=3)");
  EXPECT_EQ(task.taskKind, 1);
  EXPECT_EQ(task.taskGiven, 1);
  // SEASONTEST=NONE is stored as -1, which cannot be mistaken for a level such as 0.05 or for the
  // missing default.
  EXPECT_EQ(task.seasonTestLevel, -1.0);
  // A maximum of 0 lifts the limit: MAXNUM=0 turns into the largest integer and MAXPCT=0 into 100
  // percent.
  EXPECT_EQ(task.endZerosMaxNum, 2147483647);
  EXPECT_EQ(task.endZerosMaxPct, 100.0);
  EXPECT_EQ(task.minObsSeason, 4);
  EXPECT_EQ(task.holdoutCount, 3);
  EXPECT_EQ(settings("TASK=SELECT(SEASONTEST=(SIGLEVEL=0.05) ALPHA=0.1)").seasonTestLevel, 0.05);
  // A quoted name keeps its blank and its mix of upper and lower case.
  EXPECT_EQ(settings("GLOBALSELECTION='My list'").selection, "My list");
}

TEST_F(EngineOptionsTest, StartSumAboveLeadWarnsAndAlphaOutOfRangeStops) {
  g_snap = Snapshot{};
  // The step warns with code 4 and still uses the start sum as written.
  EXPECT_EQ(run(" DATA=work.series LEAD=0 STARTSUM=1; FORECAST y;"), 4) << host.log();
  EXPECT_EQ(g_snap.startSum, 1);
  EXPECT_NE(host.log().find("STARTSUM=1 is greater than LEAD=0"), std::string::npos) << host.log();
  g_snap = Snapshot{};
  // Refused where it stands, with the range QTXDIAGNOSE's ALPHA= has.
  EXPECT_EQ(run(" DATA=work.series TASK=SELECT(ALPHA=0.00005); FORECAST y;"), 1012) << host.log();
  // The step ends before the hook is reached, so the snapshot is as empty as it was set above.
  EXPECT_FALSE(g_snap.taken);
  EXPECT_NE(host.log().find("of ALPHA= is out of range: it must be from 0.0001 to 0.9999"), std::string::npos)
      << host.log();
}

TEST_F(EngineOptionsTest, ScorePrefix) {
  // A SCORE statement without BASENAME= gets this default prefix.
  EXPECT_EQ(settings("SCOREREPOSITORY=work.scores", "FORECAST y; SCORE;").scorePrefix, "scor");
  // Emptied so that the warning looked for below can come from the long name alone.
  host.clearLog();
  const std::string thirty(30, 'B');
  EXPECT_EQ(settings("SCOREREPOSITORY=work.scores", "FORECAST y; SCORE / BASENAME=" + thirty + ";").scorePrefix,
            thirty.substr(0, 22));
  EXPECT_NE(host.log().find("BASENAME= is cut to 22 characters"), std::string::npos) << host.log();
  // A later SCORE statement wins.
  EXPECT_EQ(settings("SCOREREPOSITORY=work.scores", "FORECAST y; SCORE / BASENAME=a; SCORE / BASENAME=bb;").scorePrefix,
            "bb");
}

TEST_F(EngineOptionsTest, AdjustFilterComparesDataSetAndVariable) {
  // a of AUXDATA= has the variable number of the FORECAST variable y: the statement stays.
  const Snapshot& s = settings("AUXDATA=work.aux", "FORECAST y; ADJUST y = (a) / OPERATION=(ADD, MULTIPLY);");
  // Both a and y are the third variable of their data sets. A filter that went by the number alone
  // would take a for y and drop the ADJUST statement, leaving a count of 0.
  EXPECT_EQ(s.adjustStmtCount, 1) << host.log();
  // The log must not claim either that the adjusting variable is a FORECAST variable.
  EXPECT_EQ(host.log().find("is a FORECAST variable"), std::string::npos) << host.log();
}

TEST_F(EngineOptionsTest, RepositoriesThatCannotBeUsedStopTheStep) {
  // One error names the catalog and why; the engine adds no second one.
  EXPECT_EQ(run(" DATA=work.series MODELREPOSITORY=nolib.models; FORECAST y;"), 1012);
  EXPECT_NE(host.log().find("ERROR: The catalog NOLIB.MODELS cannot be used: the library NOLIB is not assigned."),
            std::string::npos)
      << host.log();
  // This wording belongs to the second error, which must not follow the one that already gave the
  // reason.
  EXPECT_EQ(host.log().find("cannot be opened"), std::string::npos) << host.log();
  // Each run appends to the same log, so it is emptied before the next one to keep an earlier
  // message from satisfying a later check.
  host.clearLog();
  EXPECT_EQ(run(" DATA=work.series SCOREREPOSITORY=nolib.scores; FORECAST y;"), 1012);
  EXPECT_NE(host.log().find("ERROR: The catalog NOLIB.SCORES cannot be used: the library NOLIB is not assigned."),
            std::string::npos)
      << host.log();
  EXPECT_EQ(host.log().find("cannot be opened"), std::string::npos) << host.log();
  host.clearLog();
  // A one-level score repository must be an assigned library.
  EXPECT_EQ(run(" DATA=work.series SCOREREPOSITORY=nolib; FORECAST y;"), 1012);
  EXPECT_NE(host.log().find("it is no assigned library"), std::string::npos) << host.log();
  host.clearLog();
  // Even with every message silenced the step does not end as a success.
  EXPECT_EQ(run(" DATA=work.series ERRORCONTROL=(SEVERITY=NONE STAGE=ALL) MODELREPOSITORY=nolib.models; FORECAST y;"),
            1012);
}

TEST_F(EngineOptionsTest, OverlongNamesAreRefusedWithTheirPlace) {
  // One character more than the 32 a name may have.
  const std::string long33(33, 'L');
  EXPECT_EQ(run(" DATA=work.series GLOBALSELECTION='" + long33 + "'; FORECAST y;"), 1012);
  // The column counts from the start of the statement text and points at the value. The leading
  // blank and DATA=work.series with its blank take 18 characters and GLOBALSELECTION= takes 16, so
  // the opening quote is character 35.
  EXPECT_NE(host.log().find("<test>:1:35: GLOBALSELECTION=" + long33 + " is longer than 32 characters"),
            std::string::npos)
      << host.log();
  host.clearLog();
  // The limit also holds for the second level of a repository name, where the length of the whole
  // name is not what counts.
  EXPECT_EQ(run(" DATA=work.series MODELREPOSITORY=work." + long33 + "; FORECAST y;"), 1012);
  EXPECT_NE(host.log().find("is longer than 32 characters"), std::string::npos) << host.log();
}

// Checks the message table as a whole and then the filter that works from it, on bare filter
// records without a step.
TEST(EngineFilter, TableCountsAndLimits) {
  uint32_t byClass[5] = {0}, stages[32] = {0};
  int rows = 0;
  for (int32_t set : {762, 766})
    for (int32_t n = 0; n < 2000; ++n) {
      // Numbers without a row are skipped, so the loop can run over a range much wider than the
      // table.
      uint32_t c = 0, st = 0;
      if (!engMessageRow(set, n, &c, &st)) continue;
      ++rows;
      ++byClass[c];
      ++stages[st];
    }
  // A row added to or taken from the message table has to be followed by a change here and in the
  // class and stage counts below.
  EXPECT_EQ(rows, 109);
  // The classes are the bits of the severity mask. The three counts add up to the total: 19 + 75 +
  // 15 = 109.
  EXPECT_EQ(byClass[1], 19u);
  EXPECT_EQ(byClass[2], 75u);
  EXPECT_EQ(byClass[4], 15u);
  // A stage is a set of bits, so 22 is 16 + 4 + 2 and 24 is 16 + 8. The counts checked here add up
  // to 108; the one row left has another stage.
  EXPECT_EQ(stages[1], 43u);
  EXPECT_EQ(stages[2], 9u);
  EXPECT_EQ(stages[4], 15u);
  EXPECT_EQ(stages[8], 33u);
  EXPECT_EQ(stages[22], 3u);
  EXPECT_EQ(stages[24], 5u);

  EngMessageFilter run{};
  run.messageClassMask = 7;
  run.messageStageMask = 31;
  run.maxMessages = 2;
  // Three warnings: two print, all three count; an unlisted message still prints.
  EXPECT_EQ(engMessageAllowed(&run, MSG762_VARIABLE_ALREADY_VARIABLE_NOT_USED), 1);
  EXPECT_EQ(engMessageAllowed(&run, MSG762_VARIABLE_ALREADY_VARIABLE_NOT_USED_692), 1);
  // Two messages have been printed and the limit is 2, so the third is refused, but it still
  // raises the warning count.
  EXPECT_EQ(engMessageAllowed(&run, MSG762_ADJUST_TARGET_NOT_FORECAST_VARIABLE), 0);
  EXPECT_EQ(run.warningCount, 3u);
  EXPECT_EQ(run.heldWarnings, 1u);  // the log does not hold it: the step's count adds it
  EXPECT_EQ(engMessageAllowed(&run, 762, 51), 1);
  // The unlisted message counts as printed as well, which takes the number past the limit of 2.
  EXPECT_EQ(run.printedMessageCount, 3);

  EngMessageFilter group{};
  group.messageClassMask = 7;
  group.messageStageMask = 31;
  group.maxMessages = 10;
  group.printedMessageCount = 9;
  // The limit is looked at before the group and not within it: 9 of 10 are used up, so all five
  // pass and the count ends at 14.
  EXPECT_EQ(engMessagesCount(&group, 2, 8, 5), 1);
  EXPECT_EQ(group.printedMessageCount, 14);
  EXPECT_EQ(group.warningCount, 5u);
  EXPECT_EQ(engMessagesCount(&group, -1, 8, 1), 0);  // the limit is reached
  // A refused group adds to neither the counts nor the held counts, unlike the single message
  // above, which was counted and held.
  EXPECT_EQ(group.warningCount + group.noteCount + group.errorCount, 5u);
  EXPECT_EQ(group.heldWarnings + group.heldNotes + group.heldErrors, 0u);

  EngMessageFilter silent{};
  silent.messageClassMask = 8;
  silent.messageStageMask = 31;
  silent.maxMessages = 2147483647;
  // An error that ends the step prints whatever the filter and the limit say.
  EXPECT_EQ(engMessageAllowed(&silent, MSG762_NO_VARIABLE_GIVEN_STEP_NEEDS), 1);
  EXPECT_EQ(engMessageAllowed(&silent, 766, 1000), 0);  // a data-preparation error of one series
  EXPECT_EQ(silent.errorCount, 2u);
  // Of the two errors counted, held covers just the one that did not print, so the step's total
  // can be made up without counting the printed one twice.
  EXPECT_EQ(silent.heldErrors, 1u);  // the step's error printed, the series' error held
  EngMessageFilter limited{};
  limited.messageClassMask = 2;
  limited.messageStageMask = 2;
  limited.maxMessages = 0;
  EXPECT_EQ(engMessageAllowed(&limited, MSG762_INTERVAL_NOT_TIME_INTERVAL), 1);
  // An unlisted message passes even this filter, whose mask of 8 matches none of the classes 1, 2
  // and 4.
  EXPECT_EQ(engMessageAllowed(&silent, 762, 51), 1);
  // A stage-22 message prints when any of its stages is asked for.
  EngMessageFilter staged{};
  staged.messageClassMask = 7;
  // Stage 22 contains the bit 16 and so passes this mask.
  staged.messageStageMask = 16;
  staged.maxMessages = 100;
  EXPECT_EQ(engMessageAllowed(&staged, MSG762_SERIES_NO_OBSERVATION_FIT_GETS), 1);
  // The class mask is full and the limit of 100 is far off, so the stage is what keeps this
  // message back.
  EXPECT_EQ(engMessageAllowed(&staged, MSG762_MEMBER_COMBINATION_CANNOT_COMBINED_TAKES), 0);
  // A UCM fit's warning listed as a note: filtered as a note, counted as a warning, printed or not.
  EngMessageFilter notes{};
  notes.messageClassMask = 4;
  notes.messageStageMask = 8;
  notes.maxMessages = 1;
  // The mask of 4 lets notes through and the message prints, although the class 2 passed last
  // makes it count as a warning.
  EXPECT_EQ(engMessageAllowedAs(&notes, MSG762_SAMPLE_UCM_LEAVES_START_UP, 2), 1);
  EXPECT_EQ(engMessageAllowedAs(&notes, MSG762_INFORMATION_MATRIX_UCM_SINGULAR_SOME, 2), 0);  // the limit
  EXPECT_EQ(notes.warningCount, 2u);
  EXPECT_EQ(notes.noteCount, 0u);
}

}  // namespace

namespace {

class EngineServicesTest : public qtx::test::SessionTest {};

TEST_F(EngineServicesTest, SymbolsAndTheUserFunctionBinding) {
  // Set from outside before the step starts, so the lookup inside the step has to find the
  // session's own symbol.
  host.session().setSymbol("_QTX_ALLOWFAKEMSL_", "no");
  int rc = host.runAsStep([] {
    void* table = hostSymbolTableGet(hostContext()->procedureInstance);
    ASSERT_NE(table, nullptr);
    char* value = nullptr;
    int32_t length = 0;
    // The name goes with its length, 18 characters here, and the value comes back as a pointer and
    // a length. A result above 0 means it was found.
    ASSERT_GT(hostSymbolValueGet(table, "_QTX_ALLOWFAKEMSL_", 18, &value, &length, 78), 0);
    EXPECT_EQ(std::string(value, static_cast<size_t>(length)), "no");
    // The caller owns the value it was given and frees it through the same table.
    hostSymbolValueFree(table, value);
    EXPECT_EQ(hostSymbolValueGet(table, "NOT_SET", 7, &value, &length, 78), 0);
    // value still held the freed pointer from the first lookup, so the call itself must have set
    // it to null.
    EXPECT_EQ(value, nullptr);
    // The built-in user-function run time binds; no other module name does.
    EXPECT_EQ(hostServiceTableBind(0x7008B, "ZUNCMPA "), 0);
    // The module name is padded to eight characters. Both it and the table number must match: a
    // change of one letter or of the last digit is refused.
    EXPECT_NE(hostServiceTableBind(0x7008B, "ZUNCMPB "), 0);
    EXPECT_NE(hostServiceTableBind(0x7008C, "ZUNCMPA "), 0);
  });
  EXPECT_EQ(rc, 0) << host.log();
  EXPECT_EQ(host.log().find("ERROR"), std::string::npos) << host.log();
}

}  // namespace
