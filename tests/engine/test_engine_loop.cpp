// The series loop against a scripted model tree: every SeriesStatus path of one series with
// its message, the selection relaxations, the CATCH fallbacks of a series that a host
// condition interrupts, _SELECTED_ marking for a nested list and a combination, and an output
// that cannot be written skipping only the rest of its group.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/eng_state.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "platform/session/session.h"
#include "tests/support/test_session.h"

int32_t engEntry(void*, void*, void*, void*);

using namespace qtx;
namespace fs = std::filesystem;

namespace {

struct Behaviour {
  ListStatus load = ListStatus::kDone;
  std::vector<SelectStatus> selects{SelectStatus::kDone};  // one per call; the last repeats
  ModelFitStatus fit = ModelFitStatus::kDone;
  ModelFitStatus builtin = ModelFitStatus::kDone;
  StepStatus write = StepStatus::kDone;
  uint8_t firstFilter = 0;
  uint8_t secondFilter = 0;
  bool conditionInSelect = false;
  bool conditionInBuiltin = false;
};

struct Outcome {
  SeriesStatus status = SeriesStatus::kModelled;  // the series ended with
  int32_t fallbackKind = 0;  // 0: the model's own forecasts
  bool written = false;
};

std::map<std::string, Behaviour> g_script;
std::map<std::string, Outcome> g_outcome;
std::vector<std::string> g_processed;
std::map<std::string, size_t> g_selectCalls;
std::map<std::string, std::vector<int32_t>> g_selectModes;

std::string nameOf(const VariableRecord* v) { return std::string(v->name.text, v->name.length); }

// Nodes of one series: the list, its member, and the built-in model's list.
ModelNode g_list, g_member, g_builtin, g_builtinMember;
ModelNode* g_members[1] = {&g_member};
ModelNode* g_builtinMembers[1] = {&g_builtinMember};

void name(Name32* n, const char* text) { nameSet(n, text); }

void condition() {
  platform::Session::current()->interruptAfterPolls(1);
  hostConditionPending();  // polls: the condition arrives here
  ADD_FAILURE() << "the condition did not leave the series";
}

void ranges(EngineRunState* run, VariableRecord* v) {
  run->seriesFirst = v->firstIndex + 1;
  run->seriesLast = v->lastIndex + 1;
  run->seriesExtraPeriods = run->leadCount;
  g_processed.push_back(nameOf(v));
}

std::vector<int> g_inestRows;
std::vector<double> g_values, g_unadjusted;
int32_t g_season = 0;
std::vector<int32_t> g_seasonIndexes;

ListStatus load(EngineRunState* run, VariableRecord* v, int32_t, ModelNode** list, Name32*) {
  const Behaviour& b = g_script[nameOf(v)];
  const int32_t n = ztsPeriodCount(&run->reader) + run->leadCount;
  g_values.assign(run->seriesValues, run->seriesValues + n);
  g_unadjusted.assign(run->seriesUnadjusted, run->seriesUnadjusted + n);
  g_season = run->seasonality;
  if (run->seasonIndexes) g_seasonIndexes.assign(run->seasonIndexes, run->seasonIndexes + n);
  if (run->inputRowIndex && engInputRowsFind(run, v, nullptr, nullptr) == InputIndexStatus::kDone) {
    // The rows of the series for the model ESM under any selection list.
    int rows = 0;
    InputRowEntry* cursor = nullptr;
    const uint8_t* row = nullptr;
    Name32 model{};
    std::memset(model.text, ' ', 32);
    std::memcpy(model.text, "ESM", 3);
    model.length = 3;
    if (engInputRowsFind(run, v, &model, nullptr) == InputIndexStatus::kDone)
      for ((void)engInputRowsNext(run, &cursor, &row); row; (void)engInputRowsNext(run, &cursor, &row)) ++rows;
    g_inestRows.push_back(rows);
  } else if (run->inputRowIndex) {
    g_inestRows.push_back(0);
  }
  if (b.load != ListStatus::kDone) return b.load;
  g_list = ModelNode{};
  g_list.type = kModelList;
  name(&g_list.name, "BEST");
  g_list.members = g_members;
  g_list.memberCount = 1;
  g_list.filters[0] = b.firstFilter;
  g_list.filters[1] = b.secondFilter;
  g_member = ModelNode{};
  g_member.type = kModelEsm;
  name(&g_member.name, "ESMBEST");
  *list = &g_list;
  return ListStatus::kDone;
}

SelectStatus select(EngineRunState* run, VariableRecord* v, ModelNode* list, int32_t, int32_t mode) {
  const Behaviour& b = g_script[nameOf(v)];
  if (b.conditionInSelect) condition();
  size_t& calls = g_selectCalls[nameOf(v)];
  const SelectStatus r = b.selects[std::min(calls, b.selects.size() - 1)];
  ++calls;
  g_selectModes[nameOf(v)].push_back(mode);
  if (mode == 2) list->filters[0] = 0;
  if (r == SelectStatus::kDone) {
    list->selected = &g_member;
    name(&list->selectedModel, "ESMBEST");
  }
  (void)run;
  return r;
}

ModelFitStatus builtin(EngineRunState*, VariableRecord* v, int32_t, int32_t, ModelNode*, ModelNode** out) {
  const Behaviour& b = g_script[nameOf(v)];
  if (b.conditionInBuiltin) condition();
  if (b.builtin != ModelFitStatus::kDone) return b.builtin;
  g_builtin = ModelNode{};
  g_builtin.type = kModelList;
  name(&g_builtin.name, "ESMBEST");
  g_builtinMember = ModelNode{};
  g_builtinMember.type = kModelEsm;
  g_builtin.members = g_builtinMembers;
  g_builtin.memberCount = 1;
  g_builtin.selected = &g_builtinMember;
  *out = &g_builtin;
  return ModelFitStatus::kDone;
}

StepStatus releaseFit(EngineRunState*, ModelNode*, int32_t) { return StepStatus::kDone; }
ModelFitStatus fitSelected(EngineRunState*, VariableRecord* v, ModelNode*, int32_t) { return g_script[nameOf(v)].fit; }

StepStatus write(EngineRunState* run, VariableRecord* v, ModelNode* node, int32_t) {
  Outcome& o = g_outcome[nameOf(v)];
  o.written = true;
  o.status = node && node->selected ? node->selected->status : (node ? node->status : SeriesStatus::kModelled);
  // One row of OUTMODELINFO= per series, tagged with the series' name.
  uint8_t row[64] = {0};
  std::memcpy(row, v->name.text, v->name.length);
  EXPECT_EQ(ztsOutAppendRow(run->outRowPool, &run->queues[kOutModelInfo], row), QueueStatus::kDone);
  return g_script[nameOf(v)].write;
}

StepStatus fallback(EngineRunState*, VariableRecord* v, int32_t kind, SeriesStatus status) {
  Outcome& o = g_outcome[nameOf(v)];
  o.status = status;
  o.fallbackKind = kind;
  return StepStatus::kDone;
}

void releaseNode(EngineRunState*, ModelNode*) {}

const EngModelTree kScripted = {&ranges, &load, &select, &builtin, &releaseFit, &fitSelected, &write, &fallback,
                                &releaseNode};

std::string g_failingRow;
int32_t failingWrite(OutputQueue*, const void* row) {
  return g_failingRow == reinterpret_cast<const char*>(row) ? 3 : 0;
}

class EngineLoopTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    g_script.clear();
    g_outcome.clear();
    g_processed.clear();
    g_selectCalls.clear();
    g_selectModes.clear();
    g_failingRow.clear();
    engModelTree = &kScripted;
    savedWrite = engQueueRowWrite;
  }
  void TearDown() override {
    engModelTree = nullptr;
    engQueueRowWrite = savedWrite;
  }
  // A data set of the given series over twelve months, in one or two BY groups.
  void data(const std::vector<std::string>& series, int groups = 1, bool allMissing = false) {
    std::ofstream out(host.session().workDir() / "s.csv");
    out << "g,date";
    for (const std::string& s : series) out << "," << s;
    out << "\n";
    for (int g = 0; g < groups; ++g)
      for (int m = 1; m <= 12; ++m) {
        out << g << ",2020-" << (m < 10 ? "0" : "") << m << "-01";
        for (const std::string& s : series) out << "," << (allMissing && s == "allmiss" ? "" : std::to_string(m % 5 + 1));
        out << "\n";
      }
  }
  int run(const std::string& options, const std::string& forecast) {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=work.s " + options + "; BY g; ID date INTERVAL=MONTH; FORECAST " + forecast + ";");
  }
  bool logged(const std::string& text) const { return host.log().find(text) != std::string::npos; }
  int32_t (*savedWrite)(OutputQueue*, const void*) = nullptr;
};

TEST_F(EngineLoopTest, SeriesStatusPaths) {
  struct Case {
    const char* series;
    Behaviour behaviour;
    SeriesStatus status;
    int32_t kind;
    const char* message;  // a text of the series' message, or "" for none
  };
  Behaviour noList;
  noList.load = ListStatus::kDocumentUnreadable;
  Behaviour relaxOnce;
  relaxOnce.selects = {SelectStatus::kNoneChosen, SelectStatus::kDone};
  relaxOnce.firstFilter = 1;
  Behaviour relaxTwice;
  relaxTwice.selects = {SelectStatus::kNoneChosen, SelectStatus::kNoneChosen, SelectStatus::kDone};
  relaxTwice.firstFilter = 1;
  Behaviour relaxSeason = relaxTwice;
  relaxSeason.secondFilter = 1;
  Behaviour noneSelected;
  noneSelected.selects = {SelectStatus::kNoneChosen};
  Behaviour builtinFails = noneSelected;
  builtinFails.builtin = ModelFitStatus::kFailed;
  Behaviour empty;
  empty.selects = {SelectStatus::kNoMembers};
  Behaviour fitFails;
  fitFails.fit = ModelFitStatus::kFailed;
  Behaviour zeros;
  zeros.selects = {SelectStatus::kEndsInZeros};
  const Case cases[] = {
      {"ok", {}, SeriesStatus::kModelled, 0, ""},
      {"nolist", noList, SeriesStatus::kFailed, 8, "The series nolist cannot be forecast"},
      {"relaxonce", relaxOnce, SeriesStatus::kModelled, 0, "passed the checks for the series relaxonce; the checks are relaxed"},
      {"relaxtwice", relaxTwice, SeriesStatus::kModelled, 0, "The series relaxtwice does not pass the checks of the selection list's only model"},
      {"relaxseason", relaxSeason, SeriesStatus::kModelled, 0, "relaxseason; the log test is kept and the seasonality test dropped"},
      {"noneselected", noneSelected, SeriesStatus::kBuiltinReplaced, 0, "No model of the selection list could be used for the series noneselected"},
      {"builtinfails", builtinFails, SeriesStatus::kFailed, 8, "The series builtinfails cannot be forecast"},
      {"empty", empty, SeriesStatus::kBuiltinReplaced, 0, "The selection list BEST has no candidate model."},
      {"fitfails", fitFails, SeriesStatus::kBuiltinReplaced, 0, "could be used for the series fitfails; the built-in"},
      {"zeros", zeros, SeriesStatus::kEndZeros, 9, "The series zeros ends in zeros"},
  };
  std::vector<std::string> names;
  std::string list;
  for (const Case& c : cases) {
    g_script[c.series] = c.behaviour;
    names.push_back(c.series);
    list += std::string(c.series) + " ";
  }
  data(names);
  EXPECT_EQ(run("", list), kRunVariableSetupRefused) << host.log();  // series without forecasts fail the step
  for (const Case& c : cases) {
    const Outcome& o = g_outcome[c.series];
    EXPECT_EQ(o.status, c.status) << c.series;
    EXPECT_EQ(o.fallbackKind, c.kind) << c.series;
    if (*c.message) {
      EXPECT_TRUE(logged(c.message)) << c.series << "\n" << host.log();
    }
  }
  // A built-in model that fails too is not said to forecast the series.
  EXPECT_FALSE(logged("builtinfails; the built-in smoothing model forecasts it")) << host.log();
  // The relaxed selection first drops the filters (206), then tries again without them (212).
  EXPECT_EQ(g_selectModes["relaxtwice"], (std::vector<int32_t>{0, 2, 1}));
  // With both the log and the seasonality test on, the log test alone comes between them (207).
  EXPECT_EQ(g_selectModes["relaxseason"], (std::vector<int32_t>{0, 2, 3}));
  EXPECT_FALSE(logged("relaxseason; the selection is tried")) << host.log();
  EXPECT_FALSE(logged("relaxonce; the selection is tried")) << host.log();
  // Failed: nolist and builtinfails; the zero forecasts ENDZEROS= asks for are no failure.
  EXPECT_TRUE(logged("NOTE: Series whose forecasting failed: 2.")) << host.log();
}

// The model families' own tree with a selection that a host condition interrupts: under CATCH
// the built-in smoothing model forecasts the series, and the real writers give it status 3004.
SelectStatus interruptedSelect(EngineRunState*, VariableRecord*, ModelNode*, int32_t, int32_t) {
  condition();
  return SelectStatus::kNoneChosen;
}

TEST_F(EngineLoopTest, CaughtSeriesWritesItsStatus) {
  EngModelTree hybrid = engFamilyModelTree();
  hybrid.selectModel = &interruptedSelect;
  engModelTree = &hybrid;
  data({"a"});
  ASSERT_EQ(run("EXCEPTIONS=CATCH GLOBALSELECTION=ESMBEST OUTSUM=work.sum OUTMODELINFO=work.mi", "a"), 0)
      << host.log();
  EXPECT_TRUE(logged("the built-in smoothing model forecasts it")) << host.log();
  const fs::path work = host.session().workDir();
  for (const char* set : {"sum.csv", "mi.csv"}) {
    SCOPED_TRACE(set);
    const test::Rows rows = test::csvRows(work / set);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][test::column(rows, "_STATUS_")], "3004");
  }
}

TEST_F(EngineLoopTest, DataChecksHoldBackAndNoAltList) {
  data({"allmiss", "short"}, 1, true);
  EXPECT_EQ(run("", "allmiss"), kRunVariableSetupRefused) << host.log();  // a series without forecasts
  EXPECT_EQ(g_outcome["allmiss"].status, SeriesStatus::kNoData);
  EXPECT_EQ(g_outcome["allmiss"].fallbackKind, 1);
  EXPECT_TRUE(logged("The series allmiss has no observation to fit")) << host.log();

  // MINOBS= above the series' values: mean forecasts, no message, not failed.
  host.clearLog();
  g_outcome.clear();
  EXPECT_EQ(run("TASK=SELECT(MINOBS=13)", "short"), 0) << host.log();
  EXPECT_EQ(g_outcome["short"].status, SeriesStatus::kTooFew);
  EXPECT_EQ(g_outcome["short"].fallbackKind, 2);
  EXPECT_TRUE(logged("NOTE: Series whose forecasting failed: 0.")) << host.log();

  // BACK= that leaves nothing: dropped for the series with a warning; FORCEBACK instead: 3010.
  host.clearLog();
  g_outcome.clear();
  EXPECT_EQ(run("BACK=12", "short"), 0) << host.log();
  EXPECT_TRUE(logged("BACK=12 leaves no observation to fit")) << host.log();
  EXPECT_TRUE(g_outcome["short"].written);
  host.clearLog();
  g_outcome.clear();
  EXPECT_EQ(run("BACK=12 FORCEBACK", "short"), 0) << host.log();
  EXPECT_EQ(g_outcome["short"].status, SeriesStatus::kForcedBack);
  EXPECT_TRUE(logged("NOTE: Series whose forecasting failed: 0.")) << host.log();

  // NOALTLIST: no candidate selected ends the series with special missing forecasts.
  host.clearLog();
  g_outcome.clear();
  g_script["short"].selects = {SelectStatus::kNoneChosen};
  EXPECT_EQ(run("TASK=SELECT(NOALTLIST)", "short"), kRunVariableSetupRefused) << host.log();
  EXPECT_EQ(g_outcome["short"].status, SeriesStatus::kNoAltList);
  EXPECT_EQ(g_outcome["short"].fallbackKind, 8);
}

TEST_F(EngineLoopTest, HostConditionsAndTheCatchSettings) {
  data({"a", "b"});
  struct Case {
    const char* exceptions;
    SeriesStatus status;
    int32_t kind;
    const char* message;
    const char* failed;
  };
  const Case cases[] = {
      {"EXCEPTIONS=CATCH(RW)", SeriesStatus::kCaughtLastValue, 7, "the series a was interrupted by a condition; it gets last-value", "0"},
      {"EXCEPTIONS=CATCH(MISSING)", SeriesStatus::kCaughtMissing, 8, "the series a was interrupted by a condition; it gets missing", "0"},
      {"EXCEPTIONS=CATCH", SeriesStatus::kCaughtBuiltin, 0, "the built-in smoothing model forecasts it", "0"},
  };
  for (const Case& c : cases) {
    host.clearLog();
    g_outcome.clear();
    g_processed.clear();
    g_script.clear();
    g_script["a"].conditionInSelect = true;
    EXPECT_EQ(run(c.exceptions, "a b"), 0) << c.exceptions << "\n" << host.log();
    EXPECT_EQ(g_outcome["a"].status, c.status) << c.exceptions;
    EXPECT_EQ(g_outcome["a"].fallbackKind, c.kind) << c.exceptions;
    EXPECT_TRUE(logged(c.message)) << c.exceptions << "\n" << host.log();
    EXPECT_TRUE(logged(std::string("NOTE: Series whose forecasting failed: ") + c.failed + ".")) << host.log();
    // The next series is processed as usual.
    EXPECT_TRUE(g_outcome["b"].written) << c.exceptions;
  }
  // With CATCH, a built-in model that fails too: 3005 and 211, and the series counts as failed.
  host.clearLog();
  g_outcome.clear();
  g_script.clear();
  g_script["a"].conditionInSelect = true;
  g_script["a"].builtin = ModelFitStatus::kFailed;
  EXPECT_EQ(run("EXCEPTIONS=CATCH", "a b"), kRunVariableSetupRefused) << host.log();
  EXPECT_EQ(g_outcome["a"].status, SeriesStatus::kCaughtLastValue);
  EXPECT_TRUE(logged("the series a was interrupted by a condition; it gets last-value forecasts")) << host.log();
  EXPECT_FALSE(logged("the built-in smoothing model forecasts it")) << host.log();
  EXPECT_TRUE(logged("NOTE: Series whose forecasting failed: 1.")) << host.log();
  // A second condition while the built-in model runs: 3005 and 211 (CATCH), not counted.
  host.clearLog();
  g_outcome.clear();
  g_script.clear();
  g_script["a"].conditionInSelect = true;
  g_script["a"].conditionInBuiltin = true;
  EXPECT_EQ(run("EXCEPTIONS=CATCH", "a b"), 0) << host.log();
  EXPECT_EQ(g_outcome["a"].status, SeriesStatus::kCaughtLastValue);
  EXPECT_TRUE(logged("the series a was interrupted by a condition; it gets last-value forecasts")) << host.log();
  EXPECT_FALSE(logged("the built-in smoothing model forecasts it")) << host.log();
  EXPECT_TRUE(logged("NOTE: Series whose forecasting failed: 0.")) << host.log();
}

TEST_F(EngineLoopTest, WithoutExceptionsAConditionEndsTheStep) {
  data({"a", "b"});
  g_script["a"].conditionInSelect = true;
  EXPECT_EQ(run("", "a b"), 1012) << host.log();
  EXPECT_TRUE(g_processed == std::vector<std::string>{"a"});
}

TEST_F(EngineLoopTest, AFailingFlushSkipsOnlyTheRestOfItsGroup) {
  data({"s1", "s2"}, 2);
  engQueueRowWrite = &failingWrite;
  g_failingRow = "s1";
  // Every row of s1 fails: in each group s2 is skipped, and the run goes on to the next group.
  EXPECT_EQ(run("EXCEPTIONS=CATCH", "s1 s2"), 0) << host.log();
  EXPECT_EQ(g_processed, (std::vector<std::string>{"s1", "s1"})) << host.log();
  EXPECT_TRUE(logged("could not be written; the rest of the BY group is not processed")) << host.log();
}

TEST_F(EngineLoopTest, InestRowsOfEachGroupAreFound) {
  data({"a"}, 2);
  std::ofstream(host.session().workDir() / "est.csv")
      << "g,_NAME_,_SELECT_,_MODEL_,_MODELVAR_,_DSVAR_,_VARTYPE_\n0,a,BEST,ESM,Y,a,DEPENDENT\n"
         "0,A,BEST,ESM,Y,a,DEPENDENT\n0,b,BEST,ESM,Y,b,DEPENDENT\n1,a,L2,ARIMA,Y,a,DEPENDENT\n";
  g_inestRows.clear();
  EXPECT_EQ(run("INEST=work.est", "a"), 0) << host.log();
  // Group 0: two rows of a (names fold); group 1: a has a row, but none of the model ESM.
  EXPECT_EQ(g_inestRows, (std::vector<int>{2, 0})) << host.log();
}

TEST_F(EngineLoopTest, PreAdjustmentEndZerosAndTimingRows) {
  std::ofstream out(host.session().workDir() / "p.csv");
  out << "g,date,y,d,z,w\n";
  const double z[12] = {1, 0, 0, 2, 3, 1, 2, 1, 0, 0, 0, 0};
  const double w[12] = {0, 0, 0, 0, 0, 1, 2, 1, 0, 0, 0, 0};
  for (int m = 1; m <= 12; ++m)
    out << "0,2020-" << (m < 10 ? "0" : "") << m << "-01," << m << "," << (m == 3 ? 0 : 2) << "," << z[m - 1] << ","
        << w[m - 1] << "\n";
  out.close();
  auto step = [&](const std::string& text) {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); }, text);
  };
  // DIVIDE by d before the fit: a zero divisor gives a missing value; the lead is untouched.
  ASSERT_EQ(step(" DATA=work.p LEAD=2 OUTTIME=work.timing; ID date INTERVAL=MONTH; FORECAST y;"
                 " ADJUST y = (d) / OPERATION=(DIVIDE, NONE);"),
            0)
      << host.log();
  ASSERT_EQ(g_values.size(), 14u);
  EXPECT_EQ(g_values[0], 0.5);
  EXPECT_TRUE(numIsMissing(g_values[2]));
  EXPECT_EQ(g_values[11], 6);
  EXPECT_TRUE(numIsMissing(g_values[12]));
  EXPECT_EQ(g_unadjusted[2], 3);
  // A monthly interval without SEASONALITY=: season length 12, indexes over the data and lead.
  EXPECT_EQ(g_season, 12);
  ASSERT_EQ(g_seasonIndexes.size(), 14u);
  EXPECT_EQ(g_seasonIndexes[0], 0);  // January (the calendar counts seasons from 0)
  EXPECT_EQ(g_seasonIndexes[11], 11);
  EXPECT_EQ(g_seasonIndexes[12], 0);
  qtx::test::Rows timing = qtx::test::csvRows(host.session().workDir() / "timing.csv");
  ASSERT_EQ(timing.size(), 4u);
  const size_t op = qtx::test::column(timing, "_OPERATION_");
  EXPECT_EQ(timing[1][op], "SELECT");
  EXPECT_EQ(timing[2][op], "FIT/FORECAST");
  EXPECT_EQ(timing[3][op], "TOTAL");
  EXPECT_EQ(timing[1][qtx::test::column(timing, "_NAME_")], "Y");

  // Four ending zeros after a run of two: more than MAXNUM=3 and the earlier run, so zero
  // forecasts with IGNORECHOOSE; w has an earlier run of five zeros and is fitted.
  g_outcome.clear();
  ASSERT_EQ(step(" DATA=work.p IGNORECHOOSE TASK=SELECT(ENDZEROS=(MAXNUM=3)); ID date INTERVAL=MONTH;"
                 " FORECAST z w;"),
            0)  // z's zero forecasts are what ENDZEROS= asks for: no failure
      << host.log();
  EXPECT_TRUE(logged("NOTE: The series z ends in zeros; it gets zero forecasts.")) << host.log();
  EXPECT_EQ(g_outcome["z"].status, SeriesStatus::kEndZeros);
  EXPECT_EQ(g_outcome["z"].fallbackKind, 9);
  EXPECT_TRUE(g_outcome["w"].written);
  EXPECT_EQ(g_outcome["w"].fallbackKind, 0);
}

ReaderStatus (*g_realRead)(EngineRunState*, int32_t, double*) = nullptr;
ReaderStatus halfRead(EngineRunState* run, int32_t index, double* buffer) {
  ReaderStatus status = g_realRead(run, index, buffer);
  return status == ReaderStatus::kDone && index == 0 ? ReaderStatus::kGapTooLarge : status;
}

TEST_F(EngineLoopTest, ASeriesReadThatFailsIsToldAndTheCopyIsMade) {
  data({"a"});
  g_realRead = engSeriesRead;
  engSeriesRead = &halfRead;
  int rc = run("", "a");
  engSeriesRead = g_realRead;
  // The error was counted: the run goes on but does not end as a success.
  EXPECT_EQ(rc, 4) << host.log();
  EXPECT_TRUE(logged("ERROR:")) << host.log();  // the reader's own message for the status
  ASSERT_FALSE(g_unadjusted.empty());
  EXPECT_EQ(g_unadjusted[0], g_values[0]);
  EXPECT_EQ(g_unadjusted[0], 2);
}

// ---- _SELECTED_ ----

Name32 n32(const char* text) {
  Name32 n{};
  nameSet(&n, text);
  return n;
}

SelectStatRow row(const char* series, const char* model, const char* select) {
  SelectStatRow r{};
  r.name = n32(series);
  r.model = n32(model);
  r.select = n32(select);
  r.selected = n32("");
  return r;
}

std::string selectedOf(const OutputQueue& q, int i) {
  const auto* r = reinterpret_cast<const SelectStatRow*>(q.rows + static_cast<int64_t>(i) * q.rowLength);
  return std::string(r->selected.text, r->selected.length);
}

TEST_F(EngineLoopTest, SelectedMarksForANestedListAndACombination) {
  // TOP selects the nested list INNER, which selects ARIMA1; the combination COMB uses M1, not M2.
  ModelNode arima{}, esm{}, inner{}, top{}, m1{}, m2{}, comb{}, top2{};
  arima.type = kModelArima;
  arima.name = n32("ARIMA1");
  esm.type = kModelEsm;
  esm.name = n32("ESM1");
  ModelNode* innerMembers[] = {&arima, &esm};
  inner.type = kModelList;
  inner.name = n32("INNER");
  inner.members = innerMembers;
  inner.memberCount = 2;
  inner.selected = &arima;
  inner.selectedModel = n32("ARIMA1");
  ModelNode* topMembers[] = {&inner};
  top.type = kModelList;
  top.name = n32("TOP");
  top.members = topMembers;
  top.memberCount = 1;
  top.selected = &inner;
  top.selectedModel = n32("INNER");
  m1.type = kModelEsm;
  m1.name = n32("M1");
  m2.type = kModelEsm;
  m2.name = n32("M2");
  ModelNode* combMembers[] = {&m1, &m2};
  uint8_t used[] = {1, 0};
  comb.type = kModelCombination;
  comb.name = n32("COMB");
  comb.members = combMembers;
  comb.memberCount = 2;
  comb.used = used;
  ModelNode* top2Members[] = {&comb};
  top2.type = kModelList;
  top2.name = n32("TOP2");
  top2.members = top2Members;
  top2.memberCount = 1;
  top2.selected = &comb;
  top2.selectedModel = n32("COMB");

  EngOutputs run{};
  VariableRecord v{};
  v.name = n32("sales");
  OutputQueue& q = run.queues[kOutStatSelect];
  q.rowLength = sizeof(SelectStatRow);
  q.queueing = 1;
  engQueueRowWrite = [](OutputQueue*, const void*) { return 0; };
  host.runAsStep([&] {
    const SelectStatRow rows[] = {row("sales", "ARIMA1", "INNER"), row("sales", "ESM1", "INNER"),
                                  row("other", "ARIMA1", "INNER")};
    for (const SelectStatRow& r : rows) EXPECT_EQ(ztsOutAppendRow(host.pool(), &q, &r), QueueStatus::kDone);
    ASSERT_EQ(engMarkSelectedRows(&run, &v, &top, 0), StepStatus::kDone);
    EXPECT_EQ(q.count, 3);
    EXPECT_EQ(selectedOf(q, 0), "YES");
    EXPECT_EQ(selectedOf(q, 1), "NO");
    EXPECT_EQ(selectedOf(q, 2), "");  // another series' row stays as it was
    ASSERT_EQ(engMarkSelectedRows(&run, &v, &top, 1), StepStatus::kDone);
    EXPECT_EQ(q.count, 1);  // the final pass writes the series' rows

    q.count = 0;
    const SelectStatRow combRows[] = {row("sales", "M1", "COMB"), row("sales", "M2", "COMB"),
                                      row("sales", "COMB", "TOP2")};
    for (const SelectStatRow& r : combRows) EXPECT_EQ(ztsOutAppendRow(host.pool(), &q, &r), QueueStatus::kDone);
    ASSERT_EQ(engMarkSelectedRows(&run, &v, &top2, 0), StepStatus::kDone);
    EXPECT_EQ(selectedOf(q, 0), "USED");
    EXPECT_EQ(selectedOf(q, 1), "NO");
    EXPECT_EQ(selectedOf(q, 2), "YES");
    // In the final pass a USED row that the final model does not use becomes USED_SELECT;
    // every row of the series is written.
    used[0] = 0;
    static std::vector<std::string> written;
    written.clear();
    engQueueRowWrite = [](OutputQueue*, const void* r) {
      const auto* w = static_cast<const SelectStatRow*>(r);
      written.emplace_back(w->selected.text, w->selected.length);
      return 0;
    };
    ASSERT_EQ(engMarkSelectedRows(&run, &v, &top2, 1), StepStatus::kDone);
    EXPECT_EQ(q.count, 0);
    EXPECT_EQ(written, (std::vector<std::string>{"USED_SELECT", "NO", "YES"}));
  });
}

}  // namespace
