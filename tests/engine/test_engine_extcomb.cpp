// External forecasts and combinations: the completion done by the external extension, the
// combination score document, and whole steps in which external members and combinations
// take part in a selection (a failing member, the inactive model, a signature whose keywords
// stop early, forecasts from a variable named in another case).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/eng_family.h"
#include "engine/eng_model.h"
#include "engine/eng_state.h"
#include "engine/eng_tree.h"
#include "engine/output/eng_cslscore.h"
#include "engine/output/eng_score.h"
#include "host/extension.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "platform/language/program.h"
#include "tests/support/test_session.h"

int32_t engEntry(void*, void*, void*, void*);

namespace fs = std::filesystem;
using namespace qtx;
using qtx::test::column;
using qtx::test::csvRows;
using qtx::test::Rows;

namespace {

class ExtCombTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    const fs::path programs = fs::path(qtx::test::sourceDir()) / "tests/programs";
    fs::copy_file(programs / "data/monthly.csv", work("monthly.csv"));
    fs::copy_file(programs / "models/ext.csv", work("ext.csv"));
    repo = host.session().workDir() / "models";
    fs::create_directories(repo);
    for (const char* name : {"SIMPLE", "LINEAR", "EXTV"})
      fs::copy_file(programs / "models" / (std::string(name) + ".xml"), repo / (std::string(name) + ".xml"));
    host.session().assignLibrary("MODELS", repo);
  }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  void document(const std::string& name, const std::string& text) { std::ofstream(repo / (name + ".xml")) << text; }
  int step(const std::string& data, const std::string& options, const std::string& statements) {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=" + data + " LEAD=3 MODELREPOSITORY=models " + options + "; " + statements);
  }
  bool logged(const std::string& text) const { return host.log().find(text) != std::string::npos; }
  // Column values of a WORK data set, for the rows whose first column is key (empty: all).
  std::vector<std::string> values(const std::string& set, const std::string& name, const std::string& key = "") {
    Rows rows = csvRows(work(set + ".csv"));
    std::vector<std::string> out;
    for (size_t i = 1; i < rows.size(); ++i)
      if (key.empty() || rows[i][0] == key) out.push_back(rows[i][column(rows, name)]);
    return out;
  }
  fs::path repo;
};

ExtensionModel* externalModel() {
  ModelFactory* f = nullptr;
  EXPECT_EQ(hostModelFactoryGet(u"qkeexm", 6, &f), 0);
  ExtCreateRecord record{};
  return f ? f->createModel(0, nullptr, 0, &record) : nullptr;
}

TEST_F(ExtCombTest, ExternalModelCompletesWhatIsMissing) {
  host.runAsStep([&] {
    ExtensionModel* m = externalModel();
    ASSERT_NE(m, nullptr);
    // Four actual values, two forecasts beyond them.
    int32_t region = 6, lead = 2, zero = 0;
    double alpha = 0.10;
    (void)m->setOption(kExtOptRegionLength, &region);
    (void)m->setOption(kExtOptLead, &lead);
    (void)m->setOption(kExtOptBack, &zero);
    (void)m->setOption(kExtOptHoldout, &zero);
    (void)m->setOption(kExtOptAlpha, &alpha);
    std::vector<double> y = {10, 12, kMissing, 14};
    int32_t handle = 0;
    ASSERT_EQ(m->declareSeries(kExtSeriesDependent, "Y", 1, &handle), ExtStatus::kOk);
    ExtArray values{4, 0, y.data()};
    ASSERT_EQ(m->setSeriesValues(handle, &values), ExtStatus::kOk);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ExtExternalForecasts* f = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrResults, &f), ExtStatus::kOk);
    ASSERT_EQ(std::max(f->length1, f->length2), 6);
    const double supplied[6] = {11, 11, 13, 15, 16, 17};
    for (int i = 0; i < 6; ++i) f->predicted[i] = supplied[i];
    f->error[0] = 99;            // errors are always actual less predicted
    f->standardError[5] = 3;     // a supplied standard error stays
    f->lower[4] = 1;             // so does a supplied limit
    ASSERT_EQ(m->prepareExternal(), ExtStatus::kOk);
    ASSERT_EQ(m->checkEstimates(), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    // Errors -1, 1, (missing), -1: RMSE 1 over the three.
    const double z = 1.6448536269514722;
    std::vector<double> se(8), lower(8), upper(8), error(8);
    ExtArray a{8, 0, se.data()}, l{8, 0, lower.data()}, u{8, 0, upper.data()}, e{8, 0, error.data()};
    ASSERT_EQ(m->copyResultArray(kExtResultStdError, &a), ExtStatus::kOk);
    ASSERT_EQ(m->copyResultArray(kExtResultLower, &l), ExtStatus::kOk);
    ASSERT_EQ(m->copyResultArray(kExtResultUpper, &u), ExtStatus::kOk);
    ASSERT_EQ(m->copyResultArray(kExtResultError, &e), ExtStatus::kOk);
    EXPECT_DOUBLE_EQ(error[0], -1);
    EXPECT_DOUBLE_EQ(error[1], 1);
    EXPECT_TRUE(numIsNonFinite(error[2]));
    EXPECT_TRUE(numIsNonFinite(error[4]));
    EXPECT_DOUBLE_EQ(se[0], 1);
    EXPECT_DOUBLE_EQ(se[4], 1);
    EXPECT_DOUBLE_EQ(se[5], 3);
    EXPECT_NEAR(upper[4], 16 + z, 1e-9);
    EXPECT_DOUBLE_EQ(lower[4], 1);
    EXPECT_NEAR(lower[5], 17 - 3 * z, 1e-9);
    EXPECT_TRUE(numIsNonFinite(se[6]));  // padded past the region
    double rmse = kMissing;
    (void)m->getAttribute(kExtAttrFitStatistic, &rmse);
    EXPECT_DOUBLE_EQ(rmse, 1);
    m->destroy();
  });
}

std::vector<uint8_t> scoreNames(const std::vector<std::string>& names) {
  std::vector<uint8_t> out(names.size() * 34, ' ');
  for (size_t i = 0; i < names.size(); ++i) {
    uint16_t n = static_cast<uint16_t>(names[i].size());
    std::memcpy(out.data() + i * 34, &n, 2);
    std::memcpy(out.data() + i * 34 + 2, names[i].data(), n);
  }
  return out;
}

TEST_F(ExtCombTest, CombinationScoreDocument) {
  host.runAsStep([&] {
    const std::string longName(32, 'M');
    std::vector<uint8_t> names = scoreNames({"scor0", longName});
    const double weights[2] = {0.25, 0.75}, corr[1] = {0.5}, post[2] = {1, 2};
    const int32_t ops[2] = {1, 3};
    CslScoreRecord r{};
    r.pool = host.pool();
    r.depVar = "SALES";
    r.depVarLength = 5;
    r.modelName = "COMB";
    r.modelNameLength = 4;
    r.sourceScores = names.data();
    r.weights = weights;
    r.nSources = 2;
    r.lead = 2;
    char* text = nullptr;
    int32_t length = 0;
    // DIAG and no adjustments: neither the correlations nor the adjustment group.
    ASSERT_EQ(scoreWriteCsl(&r, &text, &length), ScoreDocStatus::kDone);
    std::string doc(text, static_cast<size_t>(length));
    EXPECT_EQ(doc.rfind("<XMLIS version=\"1.0\" content=\"CSLScore\" source=\"RARUZERIR\">\n", 0), 0u);
    EXPECT_NE(doc.find("\"" + longName + "\""), std::string::npos);
    EXPECT_EQ(doc.find("estcorrMatrix"), std::string::npos);
    EXPECT_EQ(doc.find("postAdjustData"), std::string::npos);
    // ESTCORR with two adjustments: the root's children in order.
    r.seMode = 1;
    r.estcorr = corr;
    r.estcorrCount = 1;
    r.postValues = post;
    r.postCodes = ops;
    r.postLength = 2;
    ASSERT_EQ(scoreWriteCsl(&r, &text, &length), ScoreDocStatus::kDone);
    doc.assign(text, static_cast<size_t>(length));
    size_t a = doc.find("\"modelInfo\""), b = doc.find("\"combineInfo\""), c = doc.find("\"estcorrMatrix\""),
           d = doc.find("\"postAdjustData\"");
    ASSERT_NE(d, std::string::npos);
    EXPECT_TRUE(a < b && b < c && c < d);
    EXPECT_NE(doc.find("<Array n=\"2\" type=\"int\">1 3 </Array>"), std::string::npos);
    // No members: zero and empty arrays; a record without its weights is refused.
    r.nSources = 0;
    ASSERT_EQ(scoreWriteCsl(&r, &text, &length), ScoreDocStatus::kDone);
    doc.assign(text, static_cast<size_t>(length));
    EXPECT_NE(doc.find("<Array n=\"0\" type=\"string\"></Array>"), std::string::npos);
    r.nSources = 2;
    r.weights = nullptr;
    EXPECT_EQ(scoreWriteCsl(&r, &text, &length), ScoreDocStatus::kIncomplete);
    EXPECT_EQ(text, nullptr);
  });
}

// A member storer whose first member stores an entry and whose second stores none, as a member
// that could not be scored; each series' combination is scored once more with it.
int g_memberCalls = 0;
std::vector<bool> g_givenBack;
StepStatus halfStorer(EngineRunState* run, VariableRecord* v, ModelNode* leaf, int32_t) {
  std::memset(&leaf->scoreEntry, 0, sizeof leaf->scoreEntry);
  if (g_memberCalls++ % 2 == 1) return StepStatus::kDone;
  char name[33] = {0};
  int32_t length = 0;
  const StepStatus r = engStoreScoreEntry(run, v, "orphan", 6, "10O009100000000000", name, &length);
  if (length > 0) nameSet(&leaf->scoreEntry, name, length);
  return r;
}
ModelFitStatus rescoredFit(EngineRunState* run, VariableRecord* v, ModelNode* list, int32_t task) {
  const ModelFitStatus r = engFamilyModelTree().fitSelected(run, v, list, task);
  ModelNode* leaf = engLeafOf(list);
  if (r != ModelFitStatus::kDone || !leaf || leaf->type != kModelCombination) return r;
  EngPendingScore* const mark = run->pendingScoresLast;
  EXPECT_EQ(engCombinationStoreScore(run, v, leaf, 1, &halfStorer), StepStatus::kDone);
  // Nothing is left of the second scoring: no entry queued, none named.
  g_givenBack.push_back(run->pendingScoresLast == mark && nameTrimmed(leaf->scoreEntry) == 0 &&
                        nameTrimmed(engLeafOf(leaf->members[0])->scoreEntry) == 0);
  return r;
}

TEST_F(ExtCombTest, AMemberThatStoresNoScoreLeavesNoEntryOfItsCombination) {
  document("COMB",
           "<ModelCombination name=\"COMB\">\n<ModelSpec file=\"SIMPLE\"/>\n<ModelSpec file=\"LINEAR\"/>\n"
           "<WeightMethod name=\"AVERAGE\"/>\n</ModelCombination>\n");
  document("ONE", "<ModelSelection name=\"ONE\">\n<ModelSpec file=\"COMB\"/>\n</ModelSelection>\n");
  EngModelTree hybrid = engFamilyModelTree();
  hybrid.fitSelected = &rescoredFit;
  engModelTree = &hybrid;
  g_memberCalls = 0;
  g_givenBack.clear();
  const int rc = step("work.monthly", "GLOBALSELECTION=ONE SCOREREPOSITORY=work.sc",
                      "BY series; ID date INTERVAL=MONTH; FORECAST value; SCORE;");
  engModelTree = nullptr;
  ASSERT_EQ(rc, 0) << host.log();
  EXPECT_EQ(g_givenBack, (std::vector<bool>{true, true, true}));
  for (const char* series : {"AirPassengers", "USAccDeaths", "nottem"})
    EXPECT_TRUE(logged("WARNING: The combination COMB could not store the score of its member LINEAR for the series value; "
                       "no score document is stored for the combination, nor for its members. (BY group series=" +
                       std::string(series) + ")"))
        << host.log();
  // The entries of the first, whole scoring (two members and the combination a series) are all
  // the repository holds: the second's first member left none behind.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(work("sc"))) {
    if (e.path().extension() != ".xml") continue;
    ++entries;
    std::ifstream in(e.path());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("orphan"), std::string::npos) << e.path();
  }
  EXPECT_EQ(entries, 9);
}

TEST_F(ExtCombTest, CombinationLeavesOutFailingAndInactiveMembers) {
  // EXTV2 names a forecast variable the step does not have: it fails; the inactive model
  // forecasts nothing: neither takes part, and the smoothing models (one chosen by a nested
  // list) share equal weights.
  document("EXTV2", "<EXTSpec version=\"1.0\"/>");
  document("COMB",
           "<ModelCombination name=\"COMB\">\n<ModelSpec file=\"S\"/>\n<ModelSpec file=\"EXTV2\">\n<External>\n"
           "<Dataset predict=\"NOSUCH\"/>\n</External>\n</ModelSpec>\n<ModelSpec file=\"_INACTIVE_\"/>\n"
           "<ModelSpec file=\"LINEAR\"/>\n<WeightMethod name=\"AVERAGE\"/>\n</ModelCombination>\n");
  document("ONE", "<ModelSelection name=\"ONE\">\n<ModelSpec file=\"COMB\"/>\n</ModelSelection>\n");
  document("S", "<ModelSelection name=\"S\">\n<ModelSpec file=\"SIMPLE\"/>\n</ModelSelection>\n");
  document("L", "<ModelSelection name=\"L\">\n<ModelSpec file=\"LINEAR\"/>\n</ModelSelection>\n");
  const std::string statements = "BY series; ID date INTERVAL=MONTH; FORECAST value;";
  ASSERT_EQ(step("work.monthly", "GLOBALSELECTION=ONE OUTFOR=work.fc OUTEST=work.est", statements), 0) << host.log();
  ASSERT_EQ(step("work.monthly", "GLOBALSELECTION=S OUTFOR=work.fs", statements), 0) << host.log();
  ASSERT_EQ(step("work.monthly", "GLOBALSELECTION=L OUTFOR=work.fl", statements), 0) << host.log();
  for (const char* series : {"AirPassengers", "nottem"}) {
    SCOPED_TRACE(series);
    // The used members' own parameter rows (the nested list followed to SIMPLE), then the
    // combination's WEIGHT rows.
    EXPECT_EQ(values("est", "_MODEL_", series), (std::vector<std::string>{"SIMPLE", "LINEAR", "LINEAR", "COMB", "COMB"}));
    EXPECT_EQ(values("est", "_COMPONENT_", series), (std::vector<std::string>{"LEVEL", "LEVEL", "TREND", "S", "LINEAR"}));
    std::vector<std::string> est = values("est", "_EST_", series);
    ASSERT_EQ(est.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(est.end() - 2, est.end()), (std::vector<std::string>{"0.5", "0.5"}));
    std::vector<std::string> c = values("fc", "PREDICT", series), s = values("fs", "PREDICT", series),
                             l = values("fl", "PREDICT", series);
    ASSERT_EQ(c.size(), s.size());
    ASSERT_EQ(c.size(), l.size());
    for (size_t i = c.size() - 3; i < c.size(); ++i)
      EXPECT_NEAR(std::stod(c[i]), (std::stod(s[i]) + std::stod(l[i])) / 2, 1e-9 * std::fabs(std::stod(c[i])));
  }
}

TEST_F(ExtCombTest, WeightMethodNotProvidedIsTold) {
  document("COMB",
           "<ModelCombination name=\"COMB\">\n<ModelSpec file=\"SIMPLE\"/>\n<ModelSpec file=\"LINEAR\"/>\n"
           "<WeightMethod name=\"LAD\"/>\n<LADOpts objType=\"L2\"/>\n</ModelCombination>\n");
  document("ONE", "<ModelSelection name=\"ONE\">\n<ModelSpec file=\"COMB\"/>\n</ModelSelection>\n");
  ASSERT_EQ(step("work.monthly", "GLOBALSELECTION=ONE OUTMODELINFO=work.mi",
                 "BY series; ID date INTERVAL=MONTH; FORECAST value;"),
            0)
      << host.log();
  EXPECT_TRUE(logged("The combination COMB weights its members by LAD, which this build does not provide"))
      << host.log();
  EXPECT_EQ(values("mi", "_MODEL_", "nottem"), std::vector<std::string>{"ESMBEST"});
}

TEST_F(ExtCombTest, CombinationCompetesInASelection) {
  // The combination's statistic is that of its combined predictions; the selection rows name it.
  // The seasonality test is off: it would leave SIMPLE out for the seasonal series.
  document("COMB",
           "<ModelCombination name=\"COMB\">\n<ModelSpec file=\"SIMPLE\"/>\n<ModelSpec file=\"LINEAR\"/>\n"
           "<WeightMethod name=\"AVERAGE\"/>\n</ModelCombination>\n");
  document("BOTH",
           "<ModelSelection name=\"BOTH\">\n<ModelSpec file=\"SIMPLE\"/>\n<ModelSpec file=\"COMB\"/>\n"
           "<Criterion name=\"RMSE\"/>\n</ModelSelection>\n");
  ASSERT_EQ(step("work.monthly", "GLOBALSELECTION=BOTH TASK=SELECT(SEASONTEST=NONE) OUTSTATSELECT=work.sel OUTMODELINFO=work.mi OUTSTAT=work.st",
                 "BY series; ID date INTERVAL=MONTH; FORECAST value;"),
            0)
      << host.log();
  Rows sel = csvRows(work("sel.csv"));
  for (const char* series : {"AirPassengers", "USAccDeaths", "nottem"}) {
    SCOPED_TRACE(series);
    double simple = -1, comb = -1;
    for (size_t i = 1; i < sel.size(); ++i) {
      if (sel[i][0] != series || sel[i][column(sel, "_SELECT_")] != "BOTH") continue;
      double rmse = std::stod(sel[i][column(sel, "RMSE")]);
      if (sel[i][column(sel, "_MODEL_")] == "SIMPLE") simple = rmse;
      if (sel[i][column(sel, "_MODEL_")] == "COMB") comb = rmse;
    }
    ASSERT_GT(simple, 0);
    ASSERT_GT(comb, 0);
    const std::vector<std::string> chosen = values("mi", "_MODEL_", series);
    ASSERT_EQ(chosen.size(), 1u);
    EXPECT_EQ(chosen[0], comb < simple ? "COMB" : "SIMPLE");
    // The chosen model's FIT row is the statistic it was chosen by.
    EXPECT_NEAR(std::stod(values("st", "RMSE", series)[0]), std::min(comb, simple), 1e-6 * std::min(comb, simple));
  }
}

TEST_F(ExtCombTest, SignatureStopsAtAWordThatIsNoKeyword) {
  // _XYZ_ ends the arguments: the function gets only the actual values, no forecasts come back
  // and the external member cannot be used; with the keywords in lower case it can.
  const std::string program =
      "FUNCTION carry(actual[*], predict[*]);\n"
      "   n = DIM(actual);\n"
      "   FOR i = 1 TO DIM(predict);\n"
      "      IF i <= n;\n"
      "         predict[i] = actual[i];\n"
      "      ELSE;\n"
      "         predict[i] = actual[n];\n"
      "      ENDIF;\n"
      "   ENDFOR;\n"
      "ENDFUNCTION;\n";
  ASSERT_EQ(platform::runProgram(host.session(), platform::parseProgram(program, "prog.qtx")), 0) << host.log();
  document("EXTFN", "<EXTSpec version=\"1.0\"/>");
  auto list = [&](const char* name, const char* signature) {
    document(name, std::string("<ModelSelection name=\"") + name +
                       "\">\n<ModelSpec file=\"EXTFN\">\n<External>\n<Userfunc signature=\"" + signature +
                       "\"/>\n</External>\n</ModelSpec>\n</ModelSelection>\n");
  };
  list("STOPS", "carry(_ACTUAL_ _XYZ_ _PREDICT_)");
  list("LOWER", "carry(_actual_ _predict_)");
  const std::string statements = "ID date INTERVAL=MONTH; FORECAST value;";
  ASSERT_EQ(step("work.ext", "GLOBALSELECTION=STOPS OUTMODELINFO=work.m1", statements), 0) << host.log();
  EXPECT_EQ(values("m1", "_MODEL_"), std::vector<std::string>{"ESMBEST"});
  ASSERT_EQ(step("work.ext", "GLOBALSELECTION=LOWER OUTMODELINFO=work.m2 OUTFOR=work.fc", statements), 0) << host.log();
  EXPECT_EQ(values("m2", "_MODEL_"), std::vector<std::string>{"EXTFN"});
  const std::vector<std::string> p = values("fc", "PREDICT");
  ASSERT_EQ(p.size(), 27u);
  EXPECT_EQ(p[26], "34");  // the last actual value carried forward
}

}  // namespace
