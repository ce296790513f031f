// The engine with the unobserved components family: a selection list holding a UCMSpec written
// by our specification writer forecasts real series as the UCM code itself does, writes its
// estimates, components and model information, and stores a UCMScore document per series
// (checked against a stored document, tests/engine/data/ucm_score_usaccdeaths.xml).
#include <gtest/gtest.h>

#include <cctype>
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
#include "tests/engine/documents.h"
#include "tests/support/test_session.h"
#include "engine/eng_state.h"
#include "engine/output/eng_ucmscore.h"
#include "host/reader/reader.h"
#include "ucm/ucm_entry.h"

// Checks the engine's UCM path against independent references: direct calls of the UCM estimator
// and forecaster, a stored score document and expected table rows. SeasonalLevel is the shared
// model: ucmText writes it as the repository entry the engine loads, and the first test gives the
// same settings to the UCM code directly, so both sides fit one model. The second test swaps the
// engSeriesRead pointer to make the reads of one variable fail. The last test bypasses the engine
// and passes a hand-built record with a stub model to scoreWriteUcm, then searches the returned
// text.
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
  // The arrays have the full size of their kUcmMax constants though the model uses one season;
  // seasonCount says how many elements count.
  std::vector<UcmSeasonSpec> seasons = std::vector<UcmSeasonSpec>(kUcmMaxSeasons);
  std::vector<UcmBlockSeasonSpec> blocks = std::vector<UcmBlockSeasonSpec>(kUcmMaxBlockSeasons);
  std::vector<UcmCycleSpec> cycles = std::vector<UcmCycleSpec>(kUcmMaxCycles);
  TransformChoice transform{0, 0.0, 0};
  UcmDescription d{};
  // The description points to members of this same object, and the settings point into its
  // vectors. A copy would still point into the original, so use an instance where it was made and
  // keep it alive while d is in use.
  SeasonalLevel() {
    c.seasons = seasons.data();
    c.blockSeasons = blocks.data();
    c.cycles = cycles.data();
    // A missing value leaves the parameter to be estimated. Slope and autoregressive values are
    // set as well, although just the irregular and the level are switched on.
    c.irregularVariance = c.levelVariance = c.slopeVariance = c.arVariance = c.arDampingFactor = kMissing;
    c.irregularOn = c.levelOn = 1;
    // Season length 12 fits the monthly data, and the missing value leaves this variance free like
    // the others.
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
  // 15 is the length of the text without its terminator and must change together with it, here and
  // in the copy below.
  label.length = 15;
  std::memcpy(label.text, "Seasonal level.", 15);
  int32_t status = -1;
  char* doc = specWriteUcm(&m.d, pool, 0, nullptr, nullptr, &name, &label, &label, 3, "test", &status);
  // An ASSERT cannot be used in a function that returns a value. A failed write is recorded here,
  // and a null document becomes an empty string below.
  EXPECT_EQ(status, 0);
  return doc ? doc : "";
}

std::string listText(HostPool* pool, const char* name, const std::vector<std::string>& members) {
  return test::selectionListText(pool, name, members);
}

// The same document: the same text, the real numbers equal to 1e-5 relative (the estimates may
// differ in their last digits between builds).
void expectSameDocument(const std::string& a, const std::string& b) {
  // Matches one digit, a point, 17 digits and an exponent, as in 1.50000000000000000e+01. Integers
  // such as 84 do not match, so they stay in the text and must be equal exactly.
  static const std::regex real("[-+]?[0-9]\\.[0-9]{17}e[-+][0-9]+");
  // Replaces every real by # and collects its value: a text "a 1.50000000000000000e+01 b" becomes
  // "a # b" with 15 in numbers. The document's structure and its values can then be compared under
  // different rules.
  auto split = [](const std::string& s, std::vector<double>* numbers) {
    std::string text;
    auto begin = std::sregex_iterator(s.begin(), s.end(), real);
    size_t at = 0;
    for (auto i = begin; i != std::sregex_iterator(); ++i) {
      text += s.substr(at, static_cast<size_t>(i->position()) - at) + "#";
      numbers->push_back(std::stod(i->str()));
      // Marks the end of this match, where the next stretch of plain text starts; what follows the
      // last match is added at the return.
      at = static_cast<size_t>(i->position() + i->length());
    }
    return text + s.substr(at);
  };
  std::vector<double> x, y;
  EXPECT_EQ(split(a, &x), split(b, &y));
  // The loop below indexes y by the size of x, so unequal sizes have to stop here.
  ASSERT_EQ(x.size(), y.size());
  // The tolerance scales with the stored value, so a stored zero asks for exactly zero.
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], y[i], 1e-5 * std::fabs(y[i])) << i;
}

// Adds a model repository to the session: one UCM specification and a selection list with it as
// the sole member, so the engine has no other candidate in that list.
class EngineUcmTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(qtx::test::sourceDir()) / "tests/programs/data/monthly.csv", work("monthly.csv"));
    repo = host.session().workDir() / "models";
    // The directory must exist before the streams below open their files, since an ofstream does
    // not create directories and would fail without a message.
    fs::create_directories(repo);
    host.session().assignLibrary("MODELS", repo);
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before a step reads it.
    std::ofstream(repo / "SEASLEVEL.xml") << ucmText(host.pool());
    std::ofstream(repo / "UCMLIST.xml") << listText(host.pool(), "UCMLIST", {"SEASLEVEL"});
  }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  fs::path repo;
};

// Collects one column for one BY series, in row order. Column 0 holds the series name, and an
// empty cell becomes kMissing because std::stod throws on empty text.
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
  // 84 is the 72 observed months plus LEAD=12.
  ASSERT_EQ(predicted.size(), 84u);
  // Cuts off the lead rows, so that the direct fit below sees the 72 observed months alone.
  y.resize(72);
  // An ASSERT that fails inside the lambda leaves just the lambda, and the test would go on. The
  // flag shows that its last line was reached.
  bool finished = false;
  host.runAsStep([&] {
    SeasonalLevel direct;
    UcmSeriesData series{72, y.data(), 0, 0, nullptr, 0};
    OptimizerSession session{};
    UcmFitOptions options;
    UcmFitResult fit;
    // Must come before the forecast: ucmForecastDescription receives neither fit nor session, so
    // the estimates have to reach it through direct.d.
    ASSERT_EQ(ucmEstimate(host.pool(), &series, &direct.d, &options, &session, &fit), UcmFitStatus::kDone);
    UcmForecastResult f;
    ASSERT_EQ(ucmForecastDescription(host.pool(), &series, 12, &direct.d, 0.05, &f), UcmForecastStatus::kDone);
    ucmOptimizerRelease(&session);
    // The first 13 periods are not compared. Index 13 to 83 covers 59 observed months and the 12
    // of the lead.
    for (size_t t = 13; t < 84; ++t) EXPECT_NEAR(predicted[t], f.predicted[t], 1e-6 * std::fabs(f.predicted[t])) << t;
    finished = true;
  });
  EXPECT_TRUE(finished);

  Rows mi = csvRows(work("mi.csv"));
  // A header and one row for each of the three series.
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
    // A comparison adds 1 when it holds and 0 when it does not, so these two lines count the rows
    // of either component.
    level += name == "Smoothed Level";
    season += name == "Smoothed Season";
  }
  EXPECT_EQ(level, 84);
  EXPECT_EQ(season, 84);

  // Each series has its UCMScore entry; the one of USAccDeaths (ucm1) as stored.
  const std::string catalog = qtx::test::fileText(work("scores/catalog.json"));
  EXPECT_NE(catalog.find("108011100000000000"), std::string::npos) << catalog;
  // ucm1 is the second name made from BASENAME=ucm, as the numbering starts at 0. The ASSERT stops
  // the test before it reads a file that does not exist.
  ASSERT_TRUE(fs::exists(work("scores/ucm1.xml")));
  const std::string golden =
      qtx::test::fileText(fs::path(qtx::test::sourceDir()) / "tests/engine/data/ucm_score_usaccdeaths.xml");
  const std::string written = qtx::test::fileText(work("scores/ucm1.xml"));
  // Setting this variable, to whatever value, rewrites files in the source tree. The stored
  // document was already read above, so this run still compares with the old one, and the new one
  // counts from the next run.
  if (std::getenv("QTX_WRITE_GOLDEN")) {
    // The stored document, and the repository the program eng_ucm_list.qtx reads.
    const fs::path source = qtx::test::sourceDir();
    std::ofstream(source / "tests/engine/data/ucm_score_usaccdeaths.xml") << written;
    fs::create_directories(source / "tests/programs/data/ucm_models");
    for (const char* name : {"SEASLEVEL.xml", "UCMLIST.xml"})
      fs::copy_file(repo / name, source / "tests/programs/data/ucm_models" / name, fs::copy_options::overwrite_existing);
  }
  expectSameDocument(written, golden);
  // Row 1 is the first estimate of the first series, which carries the first score name.
  EXPECT_EQ(est[1][column(est, "_SCORE_")], "ucm0");
}

// The adjusting variable IDX cannot be read with the scripted status; every other read is the
// reader's own.
int32_t g_idxStatus = 0;
// Holds the real reader while idxRead is installed. It has to be set before the first read,
// because idxRead calls through it.
ReaderStatus (*g_reader)(EngineRunState*, int32_t, double*) = nullptr;
// Takes the place of engSeriesRead with the same signature. The index leads to the variable's name
// in the run's table; on a scripted failure the function returns without touching buffer.
ReaderStatus idxRead(EngineRunState* run, int32_t index, double* buffer) {
  const Name32& name = run->variableTable[index].name;
  // The length is tested first, so a longer name that merely starts with IDX does not match;
  // toupper makes the test independent of case.
  const bool idx = name.length == 3 && std::toupper(name.text[0]) == 'I' && std::toupper(name.text[1]) == 'D' &&
                   std::toupper(name.text[2]) == 'X';
  if (g_idxStatus != 0 && idx) return readerStatusFrom(g_idxStatus);
  return g_reader(run, index, buffer);
}

TEST_F(EngineUcmTest, AnAdjustingSeriesThatCannotBeReadLeavesTheScoreUnadjusted) {
  // USAccDeaths and nottem with an index of 2 that multiplies their forecasts.
  {
    std::ifstream in(work("monthly.csv"));
    // The enclosing block closes this stream, so adj.csv is fully written before the first step
    // opens it.
    std::ofstream out(work("adj.csv"));
    std::string line;
    // Drops a trailing carriage return, so that the added field stays on the same line: "x,y" with
    // a carriage return becomes "x,y" and then "x,y,2". An empty line stays empty.
    auto trimmed = [&] { return line.substr(0, line.find_last_not_of("\r") + 1); };
    std::getline(in, line);
    out << trimmed() << ",idx\n";
    // Each series ends in a December; the index is also given over the lead, without which the
    // forecasts there could not be adjusted.
    std::string series, year;
    // Writes January to March of the year after the series' last one, with an empty value and
    // index 2. Before the first series there is no name yet, so nothing is written.
    auto future = [&] {
      for (const char* month : {"01", "02", "03"})
        if (!series.empty()) out << series << "," << std::stoi(year) + 1 << "-" << month << "-01,,2\n";
    };
    while (std::getline(in, line)) {
      // A prefix test: rfind from position 0 can match at the start of the line alone. Leaving
      // this series out keeps two in the data.
      if (line.rfind("AirPassengers,", 0) == 0) continue;
      const std::string name = line.substr(0, line.find(','));
      // The rows of the lead must be written before series and year are overwritten, since they
      // belong to the series that just ended.
      if (name != series) future();
      series = name;
      // The date follows the first comma, and its first four characters are the year.
      year = line.substr(line.find(',') + 1, 4);
      out << trimmed() << ",2\n";
    }
    // No change of name follows the last series, so its lead rows need a call of their own.
    future();
  }
  // Saves the real reader before installing the scripted one; the comma operator fixes that order.
  // The destructor puts the reader back and resets the status even when an ASSERT leaves the test
  // early.
  struct Scripted {
    Scripted() { g_reader = engSeriesRead, engSeriesRead = &idxRead; }
    ~Scripted() { engSeriesRead = g_reader, g_idxStatus = 0; }
  } scripted;
  // Whatever the read failure (the reader's utility file, a refused read, another failure),
  // the step goes on: both series are forecast, unadjusted with a warning, and each score
  // replays its forecasts without the adjustment. Read, the index is in the scores.
  for (int32_t status :
       {0, readerStatusCode(ReaderStatus::kUtilityFile), 0x1, readerStatusCode(ReaderStatus::kIdDecreases)}) {
    SCOPED_TRACE(status);
    // Status 0 is the control pass: idxRead hands every read to the real reader, so the adjustment
    // takes place.
    g_idxStatus = status;
    // Clears the documents of the previous pass, so that they cannot be taken for the output of
    // this one.
    fs::remove_all(work("scores"));
    fs::create_directories(work("scores"));
    // LEAD=3 matches the three index rows per series that future() wrote.
    int rc = host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                            " DATA=work.adj LEAD=3 MODELREPOSITORY=models GLOBALSELECTION=UCMLIST OUTFOR=work.fc"
                            " OUTEST=work.est SCOREREPOSITORY=work.scores; BY series; ID date INTERVAL=MONTH;"
                            " FORECAST value; ADJUST value = (idx) / OPERATION=(NONE, MULTIPLY); SCORE / BASENAME=ucm;");
    EXPECT_EQ(rc, 0) << host.log();
    // Compares two truth values: the warning has to appear for a failed read and must be absent
    // for status 0.
    EXPECT_EQ(host.log().find("could not be adjusted") != std::string::npos, status != 0) << host.log();
    Rows est = csvRows(work("est.csv"));
    std::vector<std::string> entries;
    // The table has several estimates per series, so one score name is taken where the series
    // changes: at row 1 and wherever column 0 differs from the row above.
    for (size_t i = 1; i < est.size(); ++i)
      if (i == 1 || est[i][0] != est[i - 1][0]) entries.push_back(est[i][column(est, "_SCORE_")]);
    ASSERT_EQ(entries, (std::vector<std::string>{"ucm0", "ucm1"}));
    for (const std::string& entry : entries) {
      const std::string document = qtx::test::fileText(work("scores/" + entry + ".xml"));
      // The adjustment group must be in the document exactly when the index could be read.
      EXPECT_EQ(document.find("<Item name=\"postOp\">") != std::string::npos, status == 0) << document;
    }
    Rows fc = csvRows(work("fc.csv"));
    std::vector<double> nottem = values(fc, "nottem", "PREDICT");
    // 243 is 240 observed months plus LEAD=3, so the series has its full lead whatever the status.
    ASSERT_EQ(nottem.size(), 243u);
    EXPECT_TRUE(std::isfinite(nottem.back()));
  }
}

}  // namespace

namespace {

// A model that only answers the attributes the score writer reads.
class ScoreModel final : public ExtensionModel {
 public:
  // A test sets these two pointers to choose what the model offers; a null one makes getAttribute
  // answer kUnknownId. The objects stay the test's own and must outlive the call of the writer.
  const ExtUcmInputValues* inputs = nullptr;
  const ExtUcmScoreStorage* storage = nullptr;
  // Does nothing because the model is a local variable of the test, which must not be freed.
  void destroy() override {}
  ExtStatus reset(int32_t) override { return ExtStatus::kOk; }
  ExtStatus setOption(int32_t, const void*) override { return ExtStatus::kOk; }
  ExtStatus getAttribute(int32_t id, void* out) override {
    // out receives the pointer itself, not a copy of the structure, hence the size of the pointer
    // in the copy.
    if (id == kExtAttrUcmInputValues)
      return inputs ? (std::memcpy(out, &inputs, sizeof inputs), ExtStatus::kOk) : ExtStatus::kUnknownId;
    // Reports success without writing to out, so the caller's variable keeps the value it had.
    if (id == kExtAttrResults) return ExtStatus::kOk;
    if (id == kExtAttrUcmScoreStorage)
      return storage ? (std::memcpy(out, &storage, sizeof storage), ExtStatus::kOk) : ExtStatus::kUnknownId;
    return ExtStatus::kUnknownId;
  }
  ExtStatus declareSeries(int32_t, const char*, int32_t, int32_t*) override { return ExtStatus::kOk; }
  ExtStatus setSeriesValues(int32_t, const ExtArray*) override { return ExtStatus::kOk; }
  ExtStatus estimate(int32_t) override { return ExtStatus::kOk; }
  ExtStatus checkEstimates() override { return ExtStatus::kOk; }
  ExtStatus forecast() override { return ExtStatus::kOk; }
  // The getters of arrays, statistics, estimates and components answer kFailed, as this model has
  // no results to give.
  ExtStatus resultArray(int32_t, ExtArray*) override { return ExtStatus::kFailed; }
  ExtStatus copyResultArray(int32_t, ExtArray*) override { return ExtStatus::kFailed; }
  ExtStatus addInputRow(const ExtInputRow*) override { return ExtStatus::kOk; }
  ExtStatus statisticsRow(int32_t, int32_t, FitStatisticsRecord*) override { return ExtStatus::kFailed; }
  ExtStatus estimatesTable(int32_t*, const ExtEstimateRecord**) override { return ExtStatus::kFailed; }
  ExtStatus componentArrays(int32_t, ExtComponentCollection**) override { return ExtStatus::kFailed; }
  ExtStatus reportError(ExtStatus) override { return ExtStatus::kOk; }
};

// Copies the characters without a terminator; the length field and the zeroed structure mark the
// end. The caller must keep s within n.text, as no bound is tested here.
XmlisName xname(const char* s) {
  XmlisName n{};
  n.length = static_cast<uint16_t>(std::strlen(s));
  std::memcpy(n.text, s, n.length);
  return n;
}

// Each text appears, in this order.
void expectInOrder(const std::string& doc, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const std::string& p : pieces) {
    size_t found = doc.find(p, at);
    EXPECT_NE(found, std::string::npos) << p;
    // The next search starts behind this match, so repeated tags such as S0 are found in
    // successive groups. A missing piece leaves the position unchanged, and the remaining ones are
    // still checked.
    if (found != std::string::npos) at = found + p.size();
  }
}

class UcmScoreTest : public qtx::test::SessionTest {};

// Predictors with one CONTROL variable left out of the future values (the others keep their
// index), adjustments, a differencing record, an escaped label, and the state groups of an
// irregular with only MA factors, dependent lags without factors, two numbered season groups
// and a spline season without knot groups.
TEST_F(UcmScoreTest, DocumentGroupsAndTheirEdgeCases) {
  bool finished = false;
  EXPECT_EQ(host.runAsStep([&] {
    std::vector<double> x0(16), x1(16, 7.0), x2(16);
    // The three columns can be told apart in the document: x0 runs from 0 to 15, x1 is 7
    // throughout and x2 runs from 100 to 115.
    for (int i = 0; i < 16; ++i) x0[size_t(i)] = i, x2[size_t(i)] = 100 + i;
    const double* arrays[3] = {x0.data(), x1.data(), x2.data()};
    ExtUcmInputValues inputs{};
    inputs.periods = 16;
    inputs.inputs = 3;
    inputs.values = arrays;

    int32_t maLags[2][1] = {{1}, {12}};
    double maCoefficients[2][1] = {{0.25}, {0.5}};
    // Two moving-average factors with one coefficient each, at lags 1 and 12; they should appear
    // as F0 and F1.
    ExtUcmFactor ma[2] = {{1, 0, maLags[0], maCoefficients[0]}, {1, 0, maLags[1], maCoefficients[1]}};
    ExtUcmSeasonState seasons[2] = {};
    seasons[0].slength = 12, seasons[1].slength = 4, seasons[1].type = 1;
    ExtUcmBlockSeasonState blocks[1] = {};
    blocks[0].slength = 7, blocks[0].blocksize = 24;
    int32_t knots[3] = {2, 5, 9};
    ExtUcmSplineSeasonState spline[1] = {};
    // Three knots are given in knotSpace and no knot groups, so the document must leave knotGroups
    // out.
    spline[0].slength = 24, spline[0].knotSpace = {3, knots};
    ExtUcmScoreStorage storage{};
    ExtUcmModelState& st = storage.info.state;
    st.irregPresent = 1;
    st.irregular.nmafact = 2;
    st.irregular.ma = ma;
    st.level.present = 1;
    st.level.noest = 1;
    // Present but without factors: the group is still expected, with nfilt 0.
    st.deplags.present = 1;
    st.nseason = 2, st.seasons = seasons;
    st.nbseason = 1, st.blockSeasons = blocks;
    st.nsplseason = 1, st.splineSeasons = spline;
    int32_t lags[2] = {1, 12};
    ExtUcmDifferencing differencing{0, 2, lags};
    storage.differencing = &differencing;
    ScoreModel model;
    model.inputs = &inputs;
    model.storage = &storage;

    // The dependent variable comes first and the predictors follow, so nPredict = 3 goes with four
    // symbols.
    XmlisName symbols[4] = {xname("SALES"), xname("PRICE"), xname("TEMP"), xname("PROMO")};
    // Leaves out the second predictor, TEMP. Its values x1 must be absent, while PROMO keeps the
    // number x2 and does not move up to x1.
    int32_t useInput[3] = {1, 0, 1};
    double post[2] = {2.0, 3.0};
    int32_t codes[2] = {1, 3};
    // Holds the characters that XML text has to escape: angle brackets, the ampersand and
    // quotation marks.
    const char* label = "A <b> & \"c\"";
    UcmScoreRecord r{};
    r.pool = host.pool();
    r.depVar = xname("SALES");
    r.modelName = xname("M1");
    r.label = label;
    r.labelLength = static_cast<uint16_t>(std::strlen(label));
    r.model = &model;
    r.symbols = symbols;
    r.nPredict = 3;
    r.useInput = useInput;
    r.postValues = post;
    r.postCodes = codes;
    r.postLength = 2;
    // Start 10 with lead 6 takes elements 10 to 15, exactly the end of the 16 periods. In the
    // document x0 therefore runs from 10 to 15 and x2 begins at 110.
    r.forecastStart = 10;
    r.lead = 6;
    char* text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(scoreWriteUcm(&r, &text, &length), ScoreDocStatus::kDone);
    // Copied by length into a string of its own, since text and length are reused by the next
    // call.
    std::string doc(text, static_cast<size_t>(length));
    expectInOrder(doc, {"<String> \"A &lt;b&gt; &amp; &quot;c&quot;\"</String>",
                        "<Item name=\"nSymbols\">\n<INT-NUMBER> 4</INT-NUMBER>",
                        "\"SALES\" \"PRICE\" \"TEMP\" \"PROMO\"", "<Item name=\"useInput\">",
                        "<Item name=\"lead\">\n<INT-NUMBER> 6</INT-NUMBER>", "<Item name=\"x0\">",
                        "<Array n=\"6\" type=\"real\">", "1.00000000000000000e+01", "1.50000000000000000e+01",
                        "<Item name=\"x2\">", "1.10000000000000000e+02", "<Item name=\"postOp\">",
                        "<Array n=\"2\" type=\"int\">1 3 </Array>", "<Item name=\"ucmScoreStorage\">",
                        "<Item name=\"ucmScoreInfo\">", "<Item name=\"uv_ucm\">", "<Item name=\"Irregular\">",
                        "<Item name=\"maPoly\">", "<Item name=\"F0\">", "<Item name=\"F1\">",
                        "<Item name=\"levelPresent\">", "<Item name=\"Level\">\n<Item name=\"noest\">\n<INT-NUMBER> 1",
                        "<Item name=\"Deplags\">", "<Item name=\"filt\">\n<Item name=\"nfilt\">\n<INT-NUMBER> 0",
                        "<Item name=\"Season\">\n<Item name=\"S0\">", "<Item name=\"S1\">",
                        "<Item name=\"BlockSeason\">\n<Item name=\"S0\">", "<Item name=\"SplineSeason\">\n<Item name=\"S0\">",
                        "<Item name=\"knotSpace\">\n<Item name=\"K0\">", "<Array n=\"3\" type=\"int\">2 5 9 </Array>",
                        "<Item name=\"difList\">\n<Array n=\"2\" type=\"int\">1 12 </Array>",
                        "<Item name=\"xlengths\">\n<Array n=\"0\" type=\"int\"></Array>"});
    // expectInOrder can show presence alone, so groups that must be left out are searched for
    // separately.
    EXPECT_EQ(doc.find("<Item name=\"x1\">"), std::string::npos);
    EXPECT_EQ(doc.find("<Item name=\"arPoly\">"), std::string::npos);
    EXPECT_EQ(doc.find("<Item name=\"knotGroups\">"), std::string::npos);
    EXPECT_EQ(doc.find("<Item name=\"Cycle\">"), std::string::npos);

    // Without predictors, adjustments or differencing: the one symbol Y, lead only, postLength
    // 0, delay and ndif 0.
    ExtUcmInputValues none{};
    // An empty set of inputs, not a null pointer: the model still answers the attribute, with zero
    // periods and zero inputs.
    model.inputs = &none;
    storage.differencing = nullptr;
    XmlisName y = xname("Y");
    r.symbols = &y;
    r.nPredict = 0;
    r.useInput = nullptr;
    // The value and code arrays are still attached to the record; the zero length is what makes
    // the writer leave them out.
    r.postLength = 0;
    ASSERT_EQ(scoreWriteUcm(&r, &text, &length), ScoreDocStatus::kDone);
    doc.assign(text, static_cast<size_t>(length));
    // The closing tags directly after lead and postLength prove that nothing else stands in those
    // groups. The lead is still 6 because the record is reused.
    expectInOrder(doc, {"<Array n=\"1\" type=\"string\">\"Y\" </Array>",
                        "<Item name=\"futureXData\">\n<Item name=\"lead\">\n<INT-NUMBER> 6</INT-NUMBER>\n</Item>\n</Item>",
                        "<Item name=\"postAdjustData\">\n<Item name=\"postLength\">\n<INT-NUMBER> 0</INT-NUMBER>\n</Item>\n</Item>",
                        "<Item name=\"delay\">\n<INT-NUMBER> 0", "<Item name=\"ndif\">\n<INT-NUMBER> 0</INT-NUMBER>\n</Item>\n</Item>"});
    EXPECT_EQ(doc.find("useInput"), std::string::npos);
    EXPECT_EQ(doc.find("difList"), std::string::npos);

    // A model without its score storage: -3 and no text.
    model.storage = nullptr;
    EXPECT_EQ(scoreWriteUcm(&r, &text, &length), ScoreDocStatus::kIncomplete);
    // text still pointed to the previous document before this call, so null shows that the writer
    // resets it on failure.
    EXPECT_EQ(text, nullptr);
    finished = true;
  }), 0);
  EXPECT_TRUE(finished);
}

}  // namespace
