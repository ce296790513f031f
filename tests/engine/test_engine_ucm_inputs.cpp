// The engine with a UCM that takes an input: BJsales on its leading indicator three periods
// back. The indicator reaches the model through the engine's data provider, extended past its
// data by the CONTROL statement; the forecasts are the UCM code's own with the same column,
// OUTINDEP= holds the values handed, and the UCMScore document states the input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/extension.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "spec/labels.h"
#include "spec/selection.h"
#include "spec/ucm_spec.h"
#include "tests/engine/documents.h"
#include "tests/support/test_session.h"
#include "ucm/ucm_entry.h"

int32_t engEntry(void*, void*, void*, void*);

namespace fs = std::filesystem;
using namespace qtx;
using qtx::test::column;
using qtx::test::csvRows;
using qtx::test::Rows;

namespace {

using Vec = std::vector<double>;

Vec lines(const char* file) {
  std::ifstream in(std::string(qtx::test::sourceDir()) + "/tests/platform/data/ext/" + file);
  Vec out;
  for (double v; in >> v;) out.push_back(v);
  return out;
}

// Irregular, level and slope, the indicator three periods back as a fixed regressor.
struct LeadingTrend {
  UcmComponentSettings c{};
  std::vector<UcmSeasonSpec> seasons = std::vector<UcmSeasonSpec>(kUcmMaxSeasons);
  std::vector<UcmBlockSeasonSpec> blocks = std::vector<UcmBlockSeasonSpec>(kUcmMaxBlockSeasons);
  std::vector<UcmCycleSpec> cycles = std::vector<UcmCycleSpec>(kUcmMaxCycles);
  TransformChoice transforms[2] = {{0, 0.0, 0}, {0, 0.0, 0}};
  UcmInputDelay delay{3, 0, nullptr};
  UcmDescription d{};
  LeadingTrend() {
    c.seasons = seasons.data();
    c.blockSeasons = blocks.data();
    c.cycles = cycles.data();
    c.irregularVariance = c.levelVariance = c.slopeVariance = c.arVariance = c.arDampingFactor = kMissing;
    c.irregularOn = c.levelOn = c.slopeOn = 1;
    c.regressorCount = 1;
    d.transforms = transforms;
    d.delays = &delay;
    d.components = &c;
  }
};

std::string specText(HostPool* pool, const char* model = "LEADTREND", const char* input = "lead") {
  LeadingTrend m;
  Name32 names[2]{};
  nameSet(&names[0], model);
  nameSet(&names[1], input);
  SpecLabel label{};
  int32_t status = -1;
  char* doc = specWriteUcm(&m.d, pool, 0, names, nullptr, &names[0], &label, &label, 3, "test", &status);
  EXPECT_EQ(status, 0);
  return doc ? doc : "";
}

std::string listText(HostPool* pool, const char* name = "LEADING", const char* model = "LEADTREND") {
  return test::selectionListText(pool, name, {model});
}

class EngineUcmInputsTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    y = lines("BJsales.txt");
    x = lines("BJsales.lead.txt");
    ASSERT_EQ(y.size(), 150u);
    ASSERT_EQ(x.size(), 150u);
    std::ofstream out(work("bj.csv"));
    out << "date,sales,lead\n";
    char buffer[80];
    for (size_t i = 0; i < y.size(); ++i) {
      std::snprintf(buffer, sizeof buffer, "%d,%.17g,%.17g\n", static_cast<int>(i) + 1, y[i], x[i]);
      out << buffer;
    }
    out.close();
    const fs::path repo = host.session().workDir() / "models";
    fs::create_directories(repo);
    host.session().assignLibrary("MODELS", repo);
    std::ofstream(repo / "LEADTREND.xml") << specText(host.pool());
    std::ofstream(repo / "LEADING.xml") << listText(host.pool());
    std::ofstream(repo / "NOSUCHX.xml") << specText(host.pool(), "NOSUCHX", "nosuch");
    std::ofstream(repo / "MISSING.xml") << listText(host.pool(), "MISSING", "NOSUCHX");
  }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  Vec values(const char* file, const char* name) {
    Rows rows = csvRows(work(file));
    Vec out;
    for (size_t i = 1; i < rows.size(); ++i) {
      const std::string& s = rows[i][column(rows, name)];
      out.push_back(s.empty() ? kMissing : std::stod(s));
    }
    return out;
  }
  Vec y, x;
};

TEST_F(EngineUcmInputsTest, LeadingIndicatorThroughTheEngine) {
  fs::create_directories(work("scores"));
  int rc = host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=work.bj LEAD=3 MODELREPOSITORY=models GLOBALSELECTION=LEADING OUTFOR=work.fc"
                          " OUTMODELINFO=work.mi OUTINDEP=work.ind SCOREREPOSITORY=work.scores;"
                          " FORECAST sales; CONTROL lead / EXTEND=LAST; SCORE / BASENAME=bj;");
  ASSERT_EQ(rc, 0) << host.log();
  Rows mi = csvRows(work("mi.csv"));
  ASSERT_EQ(mi.size(), 2u) << host.log();
  EXPECT_EQ(mi[1][column(mi, "_MODEL_")], "LEADTREND");
  EXPECT_EQ(mi[1][column(mi, "_MODELTYPE_")], "UCM");

  // The indicator as the engine hands it: its values, then its last value over the lead.
  Vec column = x;
  column.resize(153, x.back());
  const Vec handed = values("ind.csv", "X");
  ASSERT_EQ(handed.size(), 153u);
  for (size_t i = 0; i < 153; ++i) EXPECT_EQ(handed[i], column[i]) << i;

  // The forecasts are the UCM code's own on the same values and column.
  const Vec predicted = values("fc.csv", "PREDICT");
  ASSERT_EQ(predicted.size(), 153u);
  bool finished = false;
  host.runAsStep([&] {
    LeadingTrend direct;
    Vec yFull = y;
    yFull.resize(153, kMissing);
    const double* columns[1] = {column.data()};
    UcmSeriesData fitSeries{150, y.data(), 0, 0, columns, 0};
    UcmSeriesData series{153, yFull.data(), 0, 0, columns, 0};
    OptimizerSession session{};
    UcmFitOptions options;
    UcmFitResult fit;
    ASSERT_EQ(ucmEstimate(host.pool(), &fitSeries, &direct.d, &options, &session, &fit), UcmFitStatus::kDone);
    UcmForecastResult f;
    ASSERT_EQ(ucmForecastDescription(host.pool(), &series, 3, &direct.d, 0.05, &f), UcmForecastStatus::kDone);
    ucmOptimizerRelease(&session);
    const int32_t o = direct.d.spanStart;
    ASSERT_EQ(f.n + f.lead, 153 - o);
    for (int32_t t = 20; t < 153; ++t)
      EXPECT_NEAR(predicted[static_cast<size_t>(t)], f.predicted[t - o], 1e-6 * std::fabs(f.predicted[t - o])) << t;
    finished = true;
  });
  EXPECT_TRUE(finished);

  // The score names the input; a CONTROL input's future values are the user's, so none are stored.
  ASSERT_TRUE(fs::exists(work("scores/bj0.xml"))) << host.log();
  const std::string score = qtx::test::fileText(work("scores/bj0.xml"));
  EXPECT_NE(score.find("lead"), std::string::npos) << score;
  EXPECT_NE(score.find("<Item name=\"useInput\">\n<Array n=\"1\" type=\"int\">0 </Array>"), std::string::npos) << score;
  EXPECT_EQ(score.find("<Item name=\"x0\">"), std::string::npos) << score;

  // A STOCHASTIC input is forecast over the lead by the built-in smoothing model; the model
  // forecasts from those values and the score keeps them as the input's future.
  rc = host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                      " DATA=work.bj LEAD=3 MODELREPOSITORY=models GLOBALSELECTION=LEADING OUTFOR=work.fc2"
                      " OUTINDEP=work.ind2 SCOREREPOSITORY=work.scores; FORECAST sales; STOCHASTIC lead;"
                      " SCORE / BASENAME=st;");
  ASSERT_EQ(rc, 0) << host.log();
  const Vec stochastic = values("ind2.csv", "X");
  ASSERT_EQ(stochastic.size(), 153u);
  for (size_t i = 150; i < 153; ++i) EXPECT_FALSE(numIsNonFinite(stochastic[i])) << i;
  const Vec predicted2 = values("fc2.csv", "PREDICT");
  ASSERT_EQ(predicted2.size(), 153u);
  for (size_t i = 150; i < 153; ++i) EXPECT_FALSE(numIsNonFinite(predicted2[i])) << i;
  const std::string score2 = qtx::test::fileText(work("scores/st0.xml"));
  EXPECT_NE(score2.find("<Item name=\"useInput\">\n<Array n=\"1\" type=\"int\">1 </Array>"), std::string::npos) << score2;
  EXPECT_NE(score2.find("<Item name=\"x0\">\n<Array n=\"3\" type=\"real\">"), std::string::npos) << score2;
}

// A name that is no input variable and no event fails the candidate with its message.
TEST_F(EngineUcmInputsTest, UnknownInputFailsTheCandidate) {
  int rc = host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=work.bj LEAD=3 MODELREPOSITORY=models GLOBALSELECTION=MISSING OUTMODELINFO=work.mi;"
                          " FORECAST sales; INPUT lead;");
  ASSERT_EQ(rc, 0) << host.log();
  EXPECT_NE(host.log().find("The model NOSUCHX asks for nosuch, which is not an input variable, for the series sales."),
            std::string::npos)
      << host.log();
  Rows mi = csvRows(work("mi.csv"));
  ASSERT_EQ(mi.size(), 2u);
  EXPECT_NE(mi[1][column(mi, "_MODEL_")], "NOSUCHX");
}

}  // namespace
