// The engine with the unobserved components family: a selection list holding a UCMSpec written
// by our specification writer forecasts real series as the UCM code itself does, writes its
// estimates, components and model information, and stores a UCMScore document per series
// (checked against a stored document, tests/engine/data/ucm_score_usaccdeaths.xml).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host/extension.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "spec/labels.h"
#include "spec/selection.h"
#include "spec/ucm_spec.h"
#include "tests/support/test_session.h"
#include "ucm/ucm_entry.h"

int32_t engEntry(void*, void*, void*, void*);

namespace fs = std::filesystem;
using namespace qtx;
using qtx::test::column;
using qtx::test::csvRows;
using qtx::test::Rows;

namespace {

// Irregular, level and a dummy season of 12, every variance estimated.
struct SeasonalLevel {
  UcmComponentSettings c{};
  std::vector<UcmSeasonSpec> seasons = std::vector<UcmSeasonSpec>(kUcmMaxSeasons);
  std::vector<UcmBlockSeasonSpec> blocks = std::vector<UcmBlockSeasonSpec>(kUcmMaxBlockSeasons);
  std::vector<UcmCycleSpec> cycles = std::vector<UcmCycleSpec>(kUcmMaxCycles);
  TransformChoice transform{0, 0.0, 0};
  UcmDescription d{};
  SeasonalLevel() {
    c.seasons = seasons.data();
    c.blockSeasons = blocks.data();
    c.cycles = cycles.data();
    c.irregularVariance = c.levelVariance = c.slopeVariance = c.arVariance = c.arDampingFactor = kMissing;
    c.irregularOn = c.levelOn = 1;
    seasons[0] = UcmSeasonSpec{12, {kMissing}, {0}, 0, 0};
    c.seasonCount = 1;
    d.transforms = &transform;
    d.components = &c;
  }
};

std::string ucmText(HostPool* pool) {
  SeasonalLevel m;
  Name32 name{};
  nameSet(&name, "SEASLEVEL");
  SpecLabel label{};
  label.length = 15;
  std::memcpy(label.text, "Seasonal level.", 15);
  int32_t status = -1;
  char* doc = specWriteUcm(&m.d, pool, 0, nullptr, nullptr, &name, &label, &label, 3, "test", &status);
  EXPECT_EQ(status, 0);
  return doc ? doc : "";
}

std::string listText(HostPool* pool, const char* name, const std::vector<std::string>& members) {
  SelectionList list{};
  list.pool = pool;
  nameSet(&list.name, name);
  list.kind = 1;
  list.criterion = kFitRmse;
  list.holdoutAbsolute = -1;
  list.holdoutPercent = -1.0;
  list.logTest = list.seasonalityTest = list.intermittentTest = -1;
  list.sigLevel = list.intervalThreshold = list.idmBase = list.seasonalitySigLevel = kMissing;
  std::vector<SelectionListMember> m(members.size());
  for (size_t i = 0; i < members.size(); ++i) {
    std::memset(static_cast<void*>(&m[i]), 0, sizeof m[i]);
    nameSet(&m[i].file, members[i].c_str());
  }
  list.members = m.data();
  list.memberCount = list.memberCapacity = static_cast<int32_t>(m.size());
  char* text = nullptr;
  int32_t length = 0;
  EXPECT_EQ(selWriteList(&list, pool, 0, nullptr, &text, &length, nullptr), 0);
  std::string out(text ? text : "", text ? static_cast<size_t>(length) : 0);
  return out;
}

// The same document: the same text, the real numbers equal to 1e-5 relative (the estimates may
// differ in their last digits between builds).
void expectSameDocument(const std::string& a, const std::string& b) {
  static const std::regex real("[-+]?[0-9]\\.[0-9]{17}e[-+][0-9]+");
  auto split = [](const std::string& s, std::vector<double>* numbers) {
    std::string text;
    auto begin = std::sregex_iterator(s.begin(), s.end(), real);
    size_t at = 0;
    for (auto i = begin; i != std::sregex_iterator(); ++i) {
      text += s.substr(at, static_cast<size_t>(i->position()) - at) + "#";
      numbers->push_back(std::stod(i->str()));
      at = static_cast<size_t>(i->position() + i->length());
    }
    return text + s.substr(at);
  };
  std::vector<double> x, y;
  EXPECT_EQ(split(a, &x), split(b, &y));
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], 1e-5 * std::fabs(y[i])) << i;
}

class EngineUcmTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(qtx::test::sourceDir()) / "tests/programs/data/monthly.csv", work("monthly.csv"));
    repo = host.session().workDir() / "models";
    fs::create_directories(repo);
    host.session().assignLibrary("MODELS", repo);
    std::ofstream(repo / "SEASLEVEL.xml") << ucmText(host.pool());
    std::ofstream(repo / "UCMLIST.xml") << listText(host.pool(), "UCMLIST", {"SEASLEVEL"});
  }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  fs::path repo;
};

std::vector<double> values(const Rows& rows, const std::string& series, const std::string& name) {
  std::vector<double> out;
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i][0] == series) {
      const std::string& s = rows[i][column(rows, name)];
      out.push_back(s.empty() ? kMissing : std::stod(s));
    }
  return out;
}

TEST_F(EngineUcmTest, ListWithAUcmForecastsWritesComponentsAndScores) {
  fs::create_directories(work("scores"));
  int rc = host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=work.monthly LEAD=12 MODELREPOSITORY=models GLOBALSELECTION=UCMLIST OUTFOR=work.fc"
                          " OUTEST=work.est OUTCOMPONENT=work.comp OUTMODELINFO=work.mi SCOREREPOSITORY=work.scores;"
                          " BY series; ID date INTERVAL=MONTH; FORECAST value; SCORE / BASENAME=ucm;");
  ASSERT_EQ(rc, 0) << host.log();

  // The forecasts of USAccDeaths are the UCM code's own on the same values.
  Rows fc = csvRows(work("fc.csv"));
  std::vector<double> y = values(fc, "USAccDeaths", "ACTUAL");
  std::vector<double> predicted = values(fc, "USAccDeaths", "PREDICT");
  ASSERT_EQ(predicted.size(), 84u);
  y.resize(72);
  host.runAsStep([&] {
    SeasonalLevel direct;
    UcmSeriesData series{72, y.data(), 0, 0, nullptr, 0};
    OptimizerSession session{};
    UcmFitOptions options;
    UcmFitResult fit;
    ASSERT_EQ(ucmEstimate(host.pool(), &series, &direct.d, &options, &session, &fit), 0);
    UcmForecastResult f;
    ASSERT_EQ(ucmForecastDescription(host.pool(), &series, 12, &direct.d, 0.05, &f), 0);
    ucmOptimizerRelease(&session);
    for (size_t t = 13; t < 84; ++t) EXPECT_NEAR(predicted[t], f.predicted[t], 1e-6 * std::fabs(f.predicted[t])) << t;
  });

  Rows mi = csvRows(work("mi.csv"));
  ASSERT_EQ(mi.size(), 4u);
  for (size_t i = 1; i < mi.size(); ++i) {
    EXPECT_EQ(mi[i][column(mi, "_MODEL_")], "SEASLEVEL");
    EXPECT_EQ(mi[i][column(mi, "_MODELTYPE_")], "UCM");
    EXPECT_EQ(mi[i][column(mi, "_SEASONAL_")], "1");
  }
  // One estimate per variance, the season's and the level's before the profiled irregular.
  Rows est = csvRows(work("est.csv"));
  std::vector<std::string> components;
  for (size_t i = 1; i < est.size(); ++i)
    if (est[i][0] == "USAccDeaths") components.push_back(est[i][column(est, "_COMPONENT_")]);
  EXPECT_EQ(components, (std::vector<std::string>{"LEVEL", "SEASON1", "IRREGULAR"}));
  // Component rows of the smoothed level and season for every period and the lead.
  Rows comp = csvRows(work("comp.csv"));
  int level = 0, season = 0;
  for (size_t i = 1; i < comp.size(); ++i) {
    if (comp[i][0] != "USAccDeaths") continue;
    const std::string& name = comp[i][column(comp, "_COMP_")];
    level += name == "Smoothed Level";
    season += name == "Smoothed Season";
  }
  EXPECT_EQ(level, 84);
  EXPECT_EQ(season, 84);

  // Each series has its UCMScore entry; the one of USAccDeaths (ucm1) as stored.
  const std::string catalog = qtx::test::fileText(work("scores/catalog.json"));
  EXPECT_NE(catalog.find("108011100000000000"), std::string::npos) << catalog;
  ASSERT_TRUE(fs::exists(work("scores/ucm1.xml")));
  const std::string golden =
      qtx::test::fileText(fs::path(qtx::test::sourceDir()) / "tests/engine/data/ucm_score_usaccdeaths.xml");
  const std::string written = qtx::test::fileText(work("scores/ucm1.xml"));
  if (std::getenv("QTX_WRITE_GOLDEN"))
    std::ofstream(fs::path(qtx::test::sourceDir()) / "tests/engine/data/ucm_score_usaccdeaths.xml") << written;
  expectSameDocument(written, golden);
  EXPECT_EQ(est[1][column(est, "_SCORE_")], "ucm0");
}

}  // namespace
