// A whole engine step calling a user function that a program's FUNCTION statement defined, the
// way the model tree does for an external model: the functions are registered when a series'
// list is loaded, called by the fit, and the environment is closed after every series. A
// function that stops fails its candidate and the run does not end as a success.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/eng_state.h"
#include "host/util/outvar.h"
#include "platform/language/program.h"
#include "tests/support/test_session.h"

// Runs complete engine steps against a model tree made of small local hooks, so that registering,
// calling and closing a user function happen inside the engine's own sequence. For a series,
// ranges sets the extent, load registers the signature held in g_signature, select picks the one
// external member, and fit calls the function and records its status and predictions. The hooks
// are plain functions, so they share state with the tests through globals whose recorded results
// SetUp empties. A test defines its function first, then sets g_signature, then runs the step.
int32_t engEntry(void*, void*, void*, void*);

using namespace qtx;

namespace {

// Read by both load and fit, so it must be set before step(). SetUp does not clear it.
std::string g_signature;
std::map<std::string, std::vector<double>> g_predict;
std::vector<bool> g_closedBeforeLoad;
std::vector<UserFuncStatus> g_fitStatus;
// load hands out pointers to these nodes and select stores one, so they need storage that outlives
// the calls.
ModelNode g_list, g_member;
ModelNode* g_members[1] = {&g_member};

std::string nameOf(const VariableRecord* v) { return std::string(v->name.text, v->name.length); }

// Turns the record's indices into positions counted from 1. The twelve monthly rows have last
// index 11, so seriesLast becomes 12 and fit can use it as the length of the series.
void ranges(EngineRunState* run, VariableRecord* v) {
  run->seriesFirst = v->firstIndex + 1;
  run->seriesLast = v->lastIndex + 1;
  run->seriesExtraPeriods = run->leadCount;
}

ListStatus load(EngineRunState* run, VariableRecord*, int32_t, ModelNode** list, Name32*) {
  // Noted before the registration below, so the value tells what the previous series left behind.
  g_closedBeforeLoad.push_back(run->userFuncEnv == nullptr);
  const char* signatures[] = {g_signature.c_str()};
  const int32_t lengths[] = {static_cast<int32_t>(g_signature.size())};
  int32_t stop = 0;
  // A name that no program defined still gets through here: the last test sees it as kNotFound
  // from the fit.
  if (engUserFuncRegister(run, signatures, lengths, 1, &stop) != UserFuncSetupStatus::kComplete || stop != 0)
    return ListStatus::kDocumentUnreadable;
  // Both nodes are rebuilt for each series, which also drops the selection the previous one left
  // in the list.
  g_list = ModelNode{};
  g_list.type = kModelList;
  nameSet(&g_list.name, "EXT");
  g_list.members = g_members;
  g_list.memberCount = 1;
  g_member = ModelNode{};
  g_member.type = kModelExternal;
  nameSet(&g_member.name, "USERFC");
  *list = &g_list;
  return ListStatus::kDone;
}

SelectStatus select(EngineRunState*, VariableRecord*, ModelNode* list, int32_t, int32_t) {
  list->selected = &g_member;
  nameSet(&list->selectedModel, "USERFC");
  return SelectStatus::kDone;
}

// Reports failure, so a candidate can succeed through fit alone.
ModelFitStatus builtin(EngineRunState*, VariableRecord*, int32_t, int32_t, ModelNode*, ModelNode**) { return ModelFitStatus::kFailed; }
StepStatus releaseFit(EngineRunState*, ModelNode*, int32_t) { return StepStatus::kDone; }

// The buffers cover the history and the lead periods: 12 + 3 = 15 values, which is the size
// DIM(predict) gives inside the function. Status and predictions are stored before the status is
// mapped, so failed calls are recorded too.
ModelFitStatus fit(EngineRunState* run, VariableRecord* v, ModelNode*, int32_t) {
  const int32_t n = run->seriesLast, m = run->leadCount;
  std::vector<double> predict(static_cast<size_t>(n + m), 0.0), stderrs(static_cast<size_t>(n + m), 0.0);
  double* arrays[6] = {predict.data(), stderrs.data(), nullptr, nullptr, nullptr, nullptr};
  UserFuncStatus status = engUserFuncRunSignature(run, g_signature.c_str(), static_cast<int32_t>(g_signature.size()),
                                                  n, m, run->seriesUnadjusted, arrays);
  g_fitStatus.push_back(status);
  g_predict[nameOf(v)] = predict;
  return status == UserFuncStatus::kDone ? ModelFitStatus::kDone : ModelFitStatus::kFailed;
}

StepStatus write(EngineRunState*, VariableRecord*, ModelNode*, int32_t) { return StepStatus::kDone; }
StepStatus fallback(EngineRunState*, VariableRecord*, int32_t, SeriesStatus) { return StepStatus::kDone; }
void releaseNode(EngineRunState*, ModelNode*) {}

// The initialiser is positional, so the hooks must stay in the order of EngModelTree's members.
const EngModelTree kExternal = {&ranges, &load, &select, &builtin, &releaseFit, &fit, &write, &fallback, &releaseNode};

class UserFuncStepTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    g_predict.clear();
    g_closedBeforeLoad.clear();
    g_fitStatus.clear();
    engModelTree = &kExternal;
    std::ofstream out(host.session().workDir() / "s.csv");
    out << "date,a,b\n";
    // a rises from 1 to 12 and b falls from 99 to 88, straight lines whose continuation is known
    // exactly.
    for (int m = 1; m <= 12; ++m) out << "2020-" << (m < 10 ? "0" : "") << m << "-01," << m << "," << 100 - m << "\n";
  }
  // engModelTree is global, so it would otherwise stay set for tests that run later in the same
  // process.
  void TearDown() override { engModelTree = nullptr; }
  void define(const std::string& program) {
    ASSERT_EQ(platform::runProgram(host.session(), platform::parseProgram(program, "prog.qtx")), 0) << host.log();
  }
  int step() {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=work.s LEAD=3; ID date INTERVAL=MONTH; FORECAST a b;");
  }
};

TEST_F(UserFuncStepTest, ExternalModelsCallTheProgramsFunction) {
  define("FUNCTION drift(actual[*], predict[*]);\n"
         "  n = DIM(actual);\n"
         "  slope = (actual[n] - actual[1]) / (n - 1);\n"
         "  FOR i = 1 TO DIM(predict); predict[i] = actual[1] + slope * (i - 1); ENDFOR;\n"
         "ENDFUNCTION;\n");
  g_signature = "drift(_ACTUAL_ _PREDICT_)";
  // For a the slope is (12 - 1) / 11 = 1 and the last prediction 1 + 14 = 15; for b it is (88 -
  // 99) / 11 = -1 and the last is 99 - 14 = 85.
  EXPECT_EQ(step(), 0) << host.log();
  ASSERT_EQ(g_predict.size(), 2u);
  for (int i = 0; i < 15; ++i) {
    EXPECT_DOUBLE_EQ(g_predict["a"][i], 1 + i) << i;
    EXPECT_DOUBLE_EQ(g_predict["b"][i], 99 - i) << i;
  }
  // Every series' list found the environment closed after the series before it.
  EXPECT_EQ(g_closedBeforeLoad, (std::vector<bool>{true, true}));
  EXPECT_EQ(host.log().find("ERROR"), std::string::npos) << host.log();
}

TEST_F(UserFuncStepTest, AFunctionThatStopsFailsItsCandidateAndTheRun) {
  define("FUNCTION late(actual[*], predict[*]);\n"
         "  FOR i = 1 TO DIM(predict) + 1; predict[i] = actual[1]; ENDFOR;\n"
         "ENDFUNCTION;\n");
  g_signature = "late(_ACTUAL_ _PREDICT_)";
  // DIM(predict) + 1 is 16, so fifteen assignments succeed and the sixteenth stops the function.
  // Both series fail this way.
  EXPECT_EQ(step(), 4) << host.log();
  EXPECT_EQ(g_fitStatus, (std::vector<UserFuncStatus>{UserFuncStatus::kFailed, UserFuncStatus::kFailed}));
  EXPECT_NE(host.log().find("ERROR: function LATE at prog.qtx:2:42: the index 16 is outside PREDICT[1:15]"),
            std::string::npos)
      << host.log();
  // A function that is not defined: a warning naming it, and the candidate is not fitted.
  host.clearLog();
  g_signature = "nosuch(_PREDICT_)";
  step();
  EXPECT_NE(host.log().find("WARNING: The user function NOSUCH is not defined"), std::string::npos) << host.log();
  // The two entries of the first step are still in the vector, so the last one is looked at.
  EXPECT_EQ(g_fitStatus.back(), UserFuncStatus::kNotFound);
}

}  // namespace
