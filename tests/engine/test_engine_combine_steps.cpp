// Combination lists as the diagnose step writes them (the list writer with the COMBINE options)
// forecast by whole engine steps: weights from the data, member screening, ESTCORR errors.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "numeric/basics.h"
#include "spec/selection.h"
#include "tests/support/test_session.h"

// Declared by hand, so it must agree with the definition. The tests pass null for all four
// arguments; the step's options travel in the text given to runAsStep.
int32_t engEntry(void*, void*, void*, void*);

namespace fs = std::filesystem;
using namespace qtx;
using qtx::test::column;
using qtx::test::csvRows;
using qtx::test::Rows;

namespace {

// Prepares a repository with the models SIMPLE and LINEAR and a list ONE whose only entry is COMB.
// A test has to call writeCombination before step, because ONE refers to COMB.xml, and weights
// after it, because that reads the OUTEST= table the step leaves behind.
class CombineStepTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    const fs::path programs = fs::path(qtx::test::sourceDir()) / "tests/programs";
    fs::copy_file(programs / "data/monthly.csv", host.session().workDir() / "monthly.csv");
    repo = host.session().workDir() / "models";
    fs::create_directories(repo);
    for (const char* name : {"SIMPLE", "LINEAR"})
      fs::copy_file(programs / "models" / (std::string(name) + ".xml"), repo / (std::string(name) + ".xml"));
    host.session().assignLibrary("MODELS", repo);
    std::ofstream(repo / "ONE.xml") << "<ModelSelection name=\"ONE\">\n<ModelSpec file=\"COMB\"/>\n</ModelSelection>\n";
  }
  // Pads the field with blanks and stores the length apart, without a terminator. The text must
  // fit the field, as the copy is not bounded.
  static void name(Name32& n, const char* text) {
    std::memset(n.text, ' ', sizeof n.text);
    n.length = static_cast<int32_t>(std::strlen(text));
    std::memcpy(n.text, text, static_cast<size_t>(n.length));
  }
  // The combination of SIMPLE and LINEAR written as the diagnose step writes its COMBINE lists.
  void writeCombination(CombinationOptions options) {
    SelectionListMember members[2]{};
    name(members[0].file, "SIMPLE");
    name(members[1].file, "LINEAR");
    SelectionList list{};
    list.pool = host.pool();
    name(list.name, "COMB");
    list.kind = 20;
    list.memberCount = list.memberCapacity = 2;
    list.members = members;
    list.holdoutAbsolute = 0;
    list.holdoutPercent = 0;
    // Points at the by-value parameter, which lives until the list is written. Method options hang
    // off it by pointer, so the caller's AiccOptions or LadOptions must still exist during this
    // call.
    list.combination = &options;
    Name32 source;
    name(source, "QTXDIAGNOSE");
    char* text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(selWriteList(&list, host.pool(), 0, &source, &text, &length, nullptr), SpecTextStatus::kDone);
    std::ofstream(repo / "COMB.xml") << std::string(text, static_cast<size_t>(length));
  }
  // The first argument extends the options before the first semicolon, the second adds whole
  // statements after FORECAST.
  int step(const std::string& more = "", const std::string& statements = "") {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=work.monthly LEAD=3 MODELREPOSITORY=models GLOBALSELECTION=ONE OUTEST=work.est "
                          "OUTFOR=work.fc " + more + "; BY series; ID date INTERVAL=MONTH; FORECAST value;" + statements);
  }
  // (member, weight) of the nottem WEIGHT rows.
  std::vector<std::pair<std::string, double>> weights() {
    Rows rows = csvRows(host.session().workDir() / "est.csv");
    std::vector<std::pair<std::string, double>> out;
    for (size_t i = 1; i < rows.size(); ++i)
      if (rows[i][0] == "nottem" && rows[i][column(rows, "_PARM_")] == "WEIGHT")
        out.push_back({rows[i][column(rows, "_COMPONENT_")], std::stod(rows[i][column(rows, "_EST_")])});
    return out;
  }
  static CombinationOptions options(int32_t method) {
    CombinationOptions o{};
    o.weightMethod = method;
    // Zero is a usable limit (RmseWeightsFromTheFit sets horizonMissPct to 0), so limits that are
    // not wanted have to be set to missing after the struct is zeroed.
    o.missPct = o.horizonMissPct = o.encompassAlpha = kMissing;
    return o;
  }
  fs::path repo;
};

// Reference values: tests/programs/eng_combine_methods.R from the members' own forecasts.
TEST_F(CombineStepTest, AiccBestOneWithScreeningKeepsTheBetterMember) {
  AiccOptions aicc{3, 1, 1.0};  // METHOD=AICC(BESTN=1)
  CombinationOptions o = options(kWeightAicc);
  o.methodOptions = &aicc;
  o.methodOptionsKind = kMethodOptionsAicc;
  o.encompassTest = 1;
  o.stderrMode = 1;
  o.missPct = 50;
  writeCombination(o);
  ASSERT_EQ(step(), 0) << host.log();
  auto w = weights();
  // A member that is screened out leaves no WEIGHT row, and the one that remains carries the full
  // weight.
  ASSERT_EQ(w.size(), 1u) << host.log();
  EXPECT_EQ(w[0].first, "LINEAR");
  EXPECT_DOUBLE_EQ(w[0].second, 1.0);
}

TEST_F(CombineStepTest, RmseWeightsFromTheFit) {
  CombinationOptions o = options(kWeightRmse);
  o.horizonMissPct = 0;  // both members forecast every lead
  writeCombination(o);
  ASSERT_EQ(step(), 0) << host.log();
  auto w = weights();
  ASSERT_EQ(w.size(), 2u) << host.log();
  EXPECT_EQ(w[0].first, "SIMPLE");
  // Weights are proportional to 1/RMSE and add up to 1. Their ratio, 0.50896 / 0.49104 or about
  // 1.036, means that the RMSE of SIMPLE is some 3.6 percent above that of LINEAR.
  EXPECT_NEAR(w[0].second, 0.491042651488939, 1e-11);
  EXPECT_NEAR(w[1].second, 0.508957348511061, 1e-11);
}

TEST_F(CombineStepTest, EstcorrScoreCarriesTheCorrelations) {
  // R: the fit correlation of the SIMPLE and LINEAR errors on nottem is 0.568779451016436.
  CombinationOptions o = options(kWeightRmse);
  o.stderrMode = 1;
  writeCombination(o);
  fs::create_directories(host.session().workDir() / "scores");
  ASSERT_EQ(step("SCOREREPOSITORY=work.scores", " SCORE / BASENAME=s;"), 0) << host.log();
  // Counts one for each document with a correlation matrix and one more where the matrix holds
  // nottem's value, so a single total covers both checks.
  int found = 0;
  for (const auto& entry : fs::directory_iterator(host.session().workDir() / "scores")) {
    const std::string text = qtx::test::fileText(entry.path());
    const size_t at = text.find("estcorrMatrix");
    if (at == std::string::npos) continue;
    ++found;
    // The score writes the number in scientific form, so 0.5687... is looked for as 5.687... Only
    // 13 of the reference's 15 digits are compared, which leaves room for differences in the last
    // ones. The search starts at the matrix, so an equal number earlier in the document does not
    // count.
    if (text.find("5.687794510164", at) != std::string::npos) ++found;
  }
  EXPECT_EQ(found, 3 + 1) << "three combination documents, nottem's with its correlation";
}

TEST_F(CombineStepTest, UnprovidedObjectiveIsTold) {
  // An objective the list reader did not recognise: the combination is not used, the step goes on.
  LadOptions lad{-1, 0};
  // The objective type -1 passes through the written document, so this covers the writer, the list
  // reader and the engine's message together.
  CombinationOptions o = options(kWeightLad);
  o.methodOptions = &lad;
  o.methodOptionsKind = kMethodOptionsLad;
  writeCombination(o);
  ASSERT_EQ(step(), 0) << host.log();
  EXPECT_NE(host.log().find("weights its members by LAD, which this build does not provide"), std::string::npos)
      << host.log();
  // The step still returns 0, so the absence of WEIGHT rows is what shows that the combination was
  // left out.
  EXPECT_TRUE(weights().empty());
}

}  // namespace
