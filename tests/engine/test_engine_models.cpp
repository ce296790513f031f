// The engine with the smoothing family: selection lists written by our writers into a folder
// repository, candidates chosen by their criterion and the chosen model's forecasts checked
// against the extension driven directly; ties, the empty list, the default list, cycles,
// shared nested lists and folder names that would leave the folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calendar/interval.h"
#include "engine/eng_state.h"
#include "engine/eng_tree.h"
#include "host/extension.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "spec/esm_spec.h"
#include "spec/selection.h"
#include "tests/engine/documents.h"
#include "tests/support/test_session.h"

// Runs whole forecasting steps through engEntry on files written into the session's work folder,
// then judges them by return code, log text and the output tables read back as CSV.
// EngineModelsTest writes model documents and lists into a folder repository first, because a run
// looks its candidates up there by name; EngineFallbackTest uses two series simple enough to
// compute by hand. Helpers such as modelOf read the table that the last run left, so a run naming
// that output has to come first. Some tests skip the step and call the tree builder, the document
// reader or the built-in model's helpers directly. Tests that swap a loader or factory pointer put
// it back before a later run relies on the real one.
int32_t engEntry(void*, void*, void*, void*);

namespace fs = std::filesystem;
using namespace qtx;
using qtx::test::column;
using qtx::test::csvRows;
using qtx::test::Rows;

namespace {

// Starts from the default record and changes only the model code, so two calls with one code give
// the same document under whatever name it is stored.
std::string esmText(HostPool* pool, int32_t code) {
  EsmSpecRecord r;
  (void)esmSpecDefaults(&r);
  r.modelCode = code;
  int32_t status = 0;
  char* text = specWriteEsm(&r, "NONE", pool, 4, "test", &status);
  std::string out = text ? text : "";
  // The text belongs to the pool and is freed once it has been copied. If the writer returns null,
  // the caller gets an empty string and the status is not passed on.
  if (text) hostPoolFree(pool, text, -1);
  return out;
}

std::string listText(HostPool* pool, const char* name, const std::vector<std::string>& members, int32_t criterion) {
  return test::selectionListText(pool, name, members, criterion);
}

// Fixture around monthly.csv, whose columns are the series name, the date and the value, with
// three series. Lists are added by each test; the single models they name come from SetUp.
class EngineModelsTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    fs::copy_file(fs::path(qtx::test::sourceDir()) / "tests/programs/data/monthly.csv", work("monthly.csv"));
    repo = host.session().workDir() / "models";
    fs::create_directories(repo);
    // The library name is what lets the options say MODELREPOSITORY=models. The folder has to
    // exist and be assigned before a step refers to it.
    host.session().assignLibrary("MODELS", repo);
    HostPool* pool = host.pool();
    document("SIMPLE", esmText(pool, kEsmSimple));
    // The same specification as SIMPLE under a second name, so both fit with equal statistics and
    // a tie can be provoked.
    document("SIMPLE2", esmText(pool, kEsmSimple));
    document("LINEAR", esmText(pool, kEsmLinear));
    document("DAMPTREND", esmText(pool, kEsmDampTrend));
    document("WINTERS", esmText(pool, kEsmWinters));
    document("ADDWINTERS", esmText(pool, kEsmAddWinters));
  }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  // The stream is a temporary, so the file is flushed and closed at the end of the statement and a
  // run on the next line reads it whole. An existing document of the same name is replaced.
  void document(const std::string& name, const std::string& text) { std::ofstream(repo / (name + ".xml")) << text; }
  // The order of the members matters to the tests: with equal statistics the later one is
  // selected. RMSE is the criterion unless a test passes another.
  void list(const char* name, const std::vector<std::string>& members, int32_t criterion = kFitRmse) {
    document(name, listText(host.pool(), name, members, criterion));
  }
  // The options land in the opening statement, before its semicolon, so further statements cannot
  // be added through them; tests that need their own FORECAST or ADJUST statement call runAsStep
  // themselves. BY series makes every series a group of its own. The result is the step's return
  // code.
  int run(const std::string& options) {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=work.monthly LEAD=12 " + options + "; BY series; ID date INTERVAL=MONTH; FORECAST value;");
  }
  bool logged(const std::string& text) const { return host.log().find(text) != std::string::npos; }
  // The model of a series in OUTMODELINFO=.
  std::string modelOf(const std::string& series) {
    // Reads the file anew on each call, so it needs an earlier run with OUTMODELINFO=work.mi and
    // reports the last such run. A series without a row gives an empty name.
    Rows rows = csvRows(work("mi.csv"));
    for (size_t i = 1; i < rows.size(); ++i)
      if (rows[i][column(rows, "series")] == series) return rows[i][column(rows, "_MODEL_")];
    return "";
  }
  fs::path repo;
};

// The series as the engine reads it, fitted by the extension itself.
struct Direct {
  // Stays missing if the statistic cannot be read, instead of a zero that would look like a
  // perfect fit.
  double rmse = kMissing;
  std::vector<double> forecasts;
};

// Takes one model through the extension's whole sequence: create, set the options, declare the
// series and hand over its values, estimate, forecast, copy the results out, destroy. It is the
// yardstick for the engine's own output, so the options have to describe the same run: monthly
// interval, season 12, no holdout, nothing held back and the same lead.
Direct fitDirect(HostPool* pool, int32_t code, const std::vector<double>& y, int32_t lead) {
  Direct out;
  ModelFactory* f = nullptr;
  EXPECT_EQ(hostModelFactoryGet(u"qkeesm", 6, &f), 0);
  // Kept in a local because createModel receives a bare pointer and a length; the string outlives
  // the model, which is destroyed before the function returns.
  std::string spec = esmText(pool, code);
  ExtCreateRecord record{};
  record.seasonality = 12;
  ExtensionModel* m = f->createModel(0, spec.data(), static_cast<int64_t>(spec.size()), &record);
  TimeInterval interval{};
  zintParse("MONTH", -1, &interval);
  std::vector<double> times;
  // One time id per data period and lead period, plus one beyond: 72 values and a lead of 12 give
  // 85 ids. They count months from January 1949 whichever series is passed, which is enough here
  // because only the RMSE and the forecasts are compared, not dates.
  for (size_t i = 0; i < y.size() + lead + 1; ++i)
    times.push_back(zintnx2(&interval, calDateFromMdy(1, 1, 1949), static_cast<double>(i)));
  // The region covers data and lead, 72 + 12 = 84 periods. The single zero serves both the holdout
  // and the back option.
  int32_t n = static_cast<int32_t>(y.size()), region = n + lead, zero = 0, criterion = kFitRmse;
  // Options are handed over by address, so each local needs the type its option reads: the
  // interval kind is one char, the interval's other parts are 32-bit integers.
  char kind = static_cast<char>(interval.kind);
  int32_t icode = interval.code, multiplier = interval.multiplier, shift = interval.shiftOffset;
  double alpha = 0.05;
  (void)m->setOption(kExtOptAlpha, &alpha);
  (void)m->setOption(kExtOptCriterion, &criterion);
  (void)m->setOption(kExtOptIntervalKind, &kind);
  (void)m->setOption(kExtOptIntervalCode, &icode);
  (void)m->setOption(kExtOptIntervalMultiplier, &multiplier);
  (void)m->setOption(kExtOptIntervalShift, &shift);
  (void)m->setOption(kExtOptRegionLength, &region);
  (void)m->setOption(kExtOptHoldout, &zero);
  (void)m->setOption(kExtOptBack, &zero);
  (void)m->setOption(kExtOptLead, &lead);
  (void)m->setOption(kExtOptTimeIds, times.data());
  int32_t handle = 0;
  (void)m->declareSeries(kExtSeriesDependent, "Y", 1, &handle);
  // The array record holds a non-const pointer, hence the cast; here it only carries the input
  // values, starting at offset 0.
  ExtArray values{n, 0, const_cast<double*>(y.data())};
  (void)m->setSeriesValues(handle, &values);
  // Estimation has to succeed before the forecasts are asked for, and the fit statistic and result
  // array are read only after both.
  EXPECT_TRUE(extSucceeded(m->estimate(kExtFit)));
  (void)m->checkEstimates();
  EXPECT_TRUE(extSucceeded(m->forecast()));
  (void)m->getAttribute(kExtAttrFitStatistic, &out.rmse);
  // Filled with missing values first, so a copy that delivers nothing does not leave zeros that
  // could pass for forecasts.
  out.forecasts.assign(static_cast<size_t>(lead), kMissing);
  // Copies lead elements starting at offset n, which skips the predictions of the fit periods:
  // with 72 values, element 0 of the result is period 72, the first one after the data.
  ExtArray a{lead, n, out.forecasts.data()};
  (void)m->copyResultArray(kExtResultPredicted, &a);
  m->destroy();
  return out;
}

// Picks the rows by the name in column 0 and the value in column 2, keeping the file's order as
// time order. std::stod throws on an empty field, so the series must have no missing values.
std::vector<double> series(const fs::path& csv, const std::string& name) {
  Rows rows = csvRows(csv);
  std::vector<double> y;
  for (size_t i = 1; i < rows.size(); ++i)
    if (rows[i][0] == name) y.push_back(std::stod(rows[i][2]));
  return y;
}

TEST_F(EngineModelsTest, SelectsByRmseAndForecastsAsTheModelItself) {
  list("TRIO", {"SIMPLE", "LINEAR", "DAMPTREND"});
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=TRIO OUTFOR=work.fc OUTMODELINFO=work.mi OUTSTAT=work.st"),
            0)
      << host.log();
  const std::vector<double> y = series(work("monthly.csv"), "USAccDeaths");
  ASSERT_EQ(y.size(), 72u);
  // Codes, names and the list's members are in the same order. The index found below therefore
  // names the right model, and the tie rule sees the members as the engine does.
  const int32_t codes[] = {kEsmSimple, kEsmLinear, kEsmDampTrend};
  const char* names[] = {"SIMPLE", "LINEAR", "DAMPTREND"};
  int best = -1;
  std::vector<Direct> fits;
  host.runAsStep([&] {
    for (int i = 0; i < 3; ++i) {
      fits.push_back(fitDirect(host.pool(), codes[i], y, 12));
      // The comparison is <=, not <, so that a tie goes to the later member, which is how the
      // engine chooses between equal statistics.
      if (best < 0 || fits[static_cast<size_t>(i)].rmse <= fits[static_cast<size_t>(best)].rmse) best = i;
    }
  });
  ASSERT_GE(best, 0);
  EXPECT_EQ(modelOf("USAccDeaths"), names[best]);
  Rows fc = csvRows(work("fc.csv"));
  std::vector<double> predicted;
  for (size_t i = 1; i < fc.size(); ++i)
    if (fc[i][0] == "USAccDeaths") predicted.push_back(std::stod(fc[i][column(fc, "PREDICT")]));
  // 72 fit periods followed by 12 lead periods. The loop below starts at index 72 and so compares
  // the lead alone.
  ASSERT_EQ(predicted.size(), 84u);
  for (int h = 0; h < 12; ++h)
    EXPECT_NEAR(predicted[static_cast<size_t>(72 + h)], fits[static_cast<size_t>(best)].forecasts[static_cast<size_t>(h)],
                1e-9 * std::fabs(predicted[static_cast<size_t>(72 + h)]));
  // The FIT row's RMSE is the selected model's.
  Rows st = csvRows(work("st.csv"));
  for (size_t i = 1; i < st.size(); ++i) {
    if (st[i][0] == "USAccDeaths") {
      // The direct fit's statistic comes from the extension and the other from the engine's table,
      // so agreement shows that the engine reports the chosen model's fit and not another
      // candidate's.
      EXPECT_NEAR(std::stod(st[i][column(st, "RMSE")]), fits[static_cast<size_t>(best)].rmse, 1e-6);
    }
  }
}

TEST_F(EngineModelsTest, CandidateRowsCarryTheSelectionMarks) {
  list("TRIO", {"SIMPLE", "LINEAR", "DAMPTREND"});
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=TRIO OUTSTATSELECT=work.sel OUTMODELINFO=work.mi"), 0)
      << host.log();
  Rows sel = csvRows(work("sel.csv"));
  // The header row and three rows for each of the three series.
  ASSERT_EQ(sel.size(), 10u);  // three candidates of three series
  EXPECT_EQ(sel[0][1], "_MODEL_");
  for (const char* series : {"AirPassengers", "USAccDeaths", "nottem"}) {
    SCOPED_TRACE(series);
    std::string chosen;
    // The start values make an absent mark visible: best begins above any real RMSE, and
    // chosenRmse stays at -1, which no RMSE can equal, if no row says YES.
    double best = 1e300, chosenRmse = -1;
    int candidates = 0;
    for (size_t i = 1; i < sel.size(); ++i) {
      if (sel[i][0] != series) continue;
      ++candidates;
      EXPECT_EQ(sel[i][column(sel, "_SELECT_")], "TRIO");
      EXPECT_EQ(sel[i][column(sel, "_REGION_")], "FIT");
      const double rmse = std::stod(sel[i][column(sel, "RMSE")]);
      if (rmse < best) best = rmse;
      const std::string mark = sel[i][column(sel, "_SELECTED_")];
      EXPECT_TRUE(mark == "YES" || mark == "NO") << mark;
      if (mark == "YES") {
        // Fails on a second YES for the same series, so exactly one candidate can be marked as
        // selected.
        EXPECT_TRUE(chosen.empty());
        chosen = sel[i][column(sel, "_MODEL_")];
        chosenRmse = rmse;
      }
    }
    EXPECT_EQ(candidates, 3);
    EXPECT_EQ(chosen, modelOf(series));
    // Exact equality is sound because both numbers were parsed from the same column; no
    // computation lies between them.
    EXPECT_EQ(chosenRmse, best);
  }
}

TEST_F(EngineModelsTest, HoldOutSamplesScoreTheCandidates) {
  // HOLDOUT=10 HOLDOUTPCT=5: at most 5% of the fit values, truncated, at most 10.
  list("TRIO", {"SIMPLE", "LINEAR", "DAMPTREND"});
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=TRIO OUTSTATSELECT=work.sel "
                "TASK=SELECT(HOLDOUT=10 HOLDOUTPCT=5)"),
            0)
      << host.log();
  Rows sel = csvRows(work("sel.csv"));
  // The percentage or the HOLDOUT= bound decides, whichever is smaller. USAccDeaths has 72 values:
  // 5% is 3.6, truncated to 3. For nottem the bound of 10 holds.
  const std::vector<std::pair<std::string, int>> expected = {{"AirPassengers", 7}, {"USAccDeaths", 3}, {"nottem", 10}};
  for (const auto& [series, holdout] : expected) {
    int rows = 0;
    for (size_t i = 1; i < sel.size(); ++i) {
      if (sel[i][0] != series) continue;
      ++rows;
      // With a holdout the candidates are scored on the held-out periods, so the region reads
      // FORECAST, where a run without one has FIT, and NOBS counts only those periods.
      EXPECT_EQ(sel[i][column(sel, "_REGION_")], "FORECAST");
      EXPECT_EQ(std::stod(sel[i][column(sel, "NOBS")]), holdout) << series;
    }
    EXPECT_EQ(rows, 3) << series;
  }
}

TEST_F(EngineModelsTest, TwoSeriesAreTwoOutColumnsAndALinearModelHasNoSeason) {
  list("LIN", {"LINEAR"});
  {
    Rows m = csvRows(work("monthly.csv"));
    std::ofstream out(work("two.csv"));
    out << "date,a,b\n";
    int k = 0;
    // Series a keeps the real values and b gets a made-up cycle of seven: k = 1 gives 51, k = 6
    // gives 56, k = 7 gives 50. Both share the dates of the same rows.
    for (size_t i = 1; i < m.size(); ++i)
      if (m[i][0] == "USAccDeaths") {
        std::string value = m[i][2];
        // The value is the last field of its line, so with CRLF line ends it carries the carriage
        // return. Here it is followed by another column, and the character would end up in the
        // middle of the new line.
        if (!value.empty() && value.back() == '\r') value.pop_back();
        out << m[i][1] << "," << value << "," << (++k % 7) + 50 << "\n";
      }
  }
  // The data set has no BY variable and two forecast variables, which the fixture's run() cannot
  // express, so the statements are written out.
  ASSERT_EQ(host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                           " DATA=work.two LEAD=4 MODELREPOSITORY=models GLOBALSELECTION=LIN OUT=work.out "
                           "OUTCOMPONENT=work.comp; ID date INTERVAL=MONTH; FORECAST a b;"),
            0)
      << host.log();
  Rows out = csvRows(work("out.csv"));
  EXPECT_EQ(out[0], (std::vector<std::string>{"date", "a", "b"}));
  // The header, the 72 data periods and the 4 lead periods. Row 76 is therefore the last forecast,
  // and it must be filled for both variables.
  ASSERT_EQ(out.size(), 1u + 72 + 4);
  EXPECT_EQ(out[1][1], "9007");  // the first actual value of a
  EXPECT_FALSE(out[76][1].empty());
  EXPECT_FALSE(out[76][2].empty());
  Rows comp = csvRows(work("comp.csv"));
  int level = 0, trend = 0, season = 0;
  for (size_t i = 1; i < comp.size(); ++i) {
    const std::string& c = comp[i][column(comp, "_COMP_")];
    // Each comparison adds 1 or 0, so these are counts of rows per component. A linear model has a
    // level and a trend, and not even an empty SEASON row may appear.
    level += c == "LEVEL";
    trend += c == "TREND";
    season += c == "SEASON";
  }
  EXPECT_GT(level, 0);
  EXPECT_GT(trend, 0);
  EXPECT_EQ(season, 0);
}

TEST_F(EngineModelsTest, SummaryLeadVariablesAndAccumulationRows) {
  // The number of columns in the summary depends on the lead. Zero is the edge case in which the
  // table has to end with its fixed columns.
  for (int lead : {0, 3}) {
    ASSERT_EQ(host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                             " DATA=work.monthly LEAD=" + std::to_string(lead) +
                                 " OUTSUM=work.sum OUTACCDATA=work.acc; BY series; ID date INTERVAL=MONTH; "
                                 "FORECAST value / ACCUMULATE=TOTAL;"),
              0)
        << host.log();
    Rows sum = csvRows(work("sum.csv"));
    ASSERT_EQ(sum[0].size(), 10u + static_cast<size_t>(lead));  // series, the nine fixed, the leads
    // With a lead of 0 the last fixed column, STDDEV, closes the table; with 3 the last forecast
    // column does.
    EXPECT_EQ(sum[0].back(), lead == 0 ? "STDDEV" : "_LEAD3_");
    const std::string json = qtx::test::fileText(work("sum.json"));
    if (lead == 3) {
      EXPECT_NE(json.find("Forecast Lead 3"), std::string::npos);
    }
    Rows acc = csvRows(work("acc.csv"));
    // One row per variable and not per BY group: three groups are read, but only the header and a
    // single row are expected.
    ASSERT_EQ(acc.size(), 2u);
    EXPECT_EQ(acc[0], (std::vector<std::string>{"_NAME_", "_ACCUMULATE_"}));
    EXPECT_EQ(acc[1], (std::vector<std::string>{"value", "TOTAL"}));
  }
}

TEST_F(EngineModelsTest, SeasonalCandidatesNeedASeason) {
  // Without a season (SEASONALITY=1) the Winters candidate is left out and told; with the
  // months' season it competes.
  list("PAIR", {"SIMPLE", "WINTERS"});
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=PAIR SEASONALITY=1 OUTMODELINFO=work.mi OUTSTATSELECT=work.sel"),
            0)
      << host.log();
  EXPECT_TRUE(logged("The model WINTERS needs a season length of at least 2")) << host.log();
  EXPECT_EQ(modelOf("AirPassengers"), "SIMPLE");
  // Each series' WINTERS row is there, without statistics.
  const Rows sel = csvRows(work("sel.csv"));
  // The header and two candidates for each of three series: the left-out model still has its row,
  // so a reader of the table can see that it was considered.
  ASSERT_EQ(sel.size(), 7u);
  for (size_t i = 1; i < sel.size(); ++i)
    if (sel[i][column(sel, "_MODEL_")] == "WINTERS") {
      EXPECT_EQ(sel[i][column(sel, "RMSE")], "") << i;
      EXPECT_EQ(sel[i][column(sel, "_SELECTED_")], "NO") << i;
    }
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=PAIR OUTMODELINFO=work.mi"), 0) << host.log();
  // The same list without SEASONALITY=1 now selects WINTERS, which shows that the season length
  // alone had kept it out.
  EXPECT_EQ(modelOf("AirPassengers"), "WINTERS");
}

TEST_F(EngineModelsTest, FitAndForecastTasksTakeTheModelOfTheInputEstimates) {
  list("TRIO", {"SIMPLE", "LINEAR", "DAMPTREND"});
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=TRIO OUTEST=work.est OUTFOR=work.fc1 OUTMODELINFO=work.mi"), 0)
      << host.log();
  // Remembered before the later runs overwrite mi.csv. The test does not fix which model wins,
  // only that the following steps keep to it.
  const std::string chosen = modelOf("USAccDeaths");
  // A weight of the chosen model changed in the input estimates.
  Rows est = csvRows(work("est.csv"));
  {
    // Copies the estimates cell by cell and replaces one weight of one series with 0.9. Cells are
    // joined without quoting, so none of them may contain a comma.
    std::ofstream out(work("inest.csv"));
    for (size_t i = 0; i < est.size(); ++i) {
      std::vector<std::string> r = est[i];
      if (i > 0 && r[0] == "USAccDeaths" && r[column(est, "_PARM_")] == "LEVEL WEIGHT") r[column(est, "_EST_")] = "0.9";
      for (size_t j = 0; j < r.size(); ++j) out << (j ? "," : "") << r[j];
      out << "\n";
    }
  }
  // Collects the lead rows only, which are the rows of the series with an empty ACTUAL. A lead of
  // 12 therefore gives 12 values.
  auto forecasts = [&](const char* member) {
    std::vector<double> out;
    Rows fc = csvRows(work(member));
    for (size_t i = 1; i < fc.size(); ++i)
      if (fc[i][0] == "USAccDeaths" && fc[i][column(fc, "ACTUAL")].empty()) out.push_back(std::stod(fc[i][column(fc, "PREDICT")]));
    return out;
  };
  const std::vector<double> selected = forecasts("fc1.csv");
  ASSERT_EQ(selected.size(), 12u);
  // FIT: the same model estimated again gives the same forecasts.
  ASSERT_EQ(host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                           " DATA=work.monthly LEAD=12 MODELREPOSITORY=models INEST=work.inest OUTFOR=work.fc2 "
                           "OUTMODELINFO=work.mi; BY series; ID date INTERVAL=MONTH; FORECAST value / TASK=FIT;"),
            0)
      << host.log();
  EXPECT_EQ(modelOf("USAccDeaths"), chosen);
  // Equal to the first run although the input holds the changed weight: TASK=FIT takes the model
  // from the rows but estimates its weights again.
  EXPECT_EQ(forecasts("fc2.csv"), selected);
  // FORECAST: the model at the weights of the rows, not estimated.
  ASSERT_EQ(host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                           " DATA=work.monthly LEAD=12 MODELREPOSITORY=models INEST=work.inest OUTFOR=work.fc3 "
                           "OUTEST=work.est3; BY series; ID date INTERVAL=MONTH; FORECAST value / TASK=FORECAST;"),
            0)
      << host.log();
  Rows est3 = csvRows(work("est3.csv"));
  bool found = false;
  // TASK=FORECAST must carry the 0.9 through to the output estimates unchanged. The flag makes
  // sure a matching row was really seen, since a loop without a match would check nothing.
  for (size_t i = 1; i < est3.size(); ++i)
    if (est3[i][0] == "USAccDeaths" && est3[i][column(est3, "_PARM_")] == "LEVEL WEIGHT") {
      EXPECT_EQ(std::stod(est3[i][column(est3, "_EST_")]), 0.9);
      found = true;
    }
  EXPECT_TRUE(found);
  // The weight of 0.9 has to reach the forecasts as well, not just the table of estimates.
  EXPECT_NE(forecasts("fc3.csv"), selected);
  EXPECT_FALSE(logged("fitted anew")) << host.log();
}

TEST_F(EngineModelsTest, TheSeasonalityTestFiltersTheCandidates) {
  // A series without a season: the seasonal candidate is filtered out by the seasonality test
  // (on by default), and competes when SEASONTEST=NONE turns the test off.
  {
    std::ofstream out(work("flat.csv"));
    out << "date,value\n";
    // A linear congruential generator with a fixed seed. Unsigned 32-bit arithmetic wraps the same
    // way on every platform, so the test sees the same noise each time, which a statistical test
    // with a threshold needs.
    uint32_t state = 12345;
    for (int m = 0; m < 60; ++m) {
      state = state * 1103515245u + 12345u;
      char date[16];
      // Turns the month count into a date: m = 13 becomes 2001-02-01.
      std::snprintf(date, sizeof date, "%d-%02d-01", 2000 + m / 12, m % 12 + 1);
      // The noise is a whole number from 0 to 999 divided by 100, so the values lie between 100
      // and 109.99 with no seasonal pattern built in.
      out << date << "," << 100 + static_cast<double>((state >> 16) % 1000) / 100.0 << "\n";
    }
  }
  list("PAIR", {"ADDWINTERS", "SIMPLE"});
  // Returns the selected model and the models that were really fitted, in row order, as in "SIMPLE
  // of SIMPLE ". Each fitted name is followed by a space, which is why the expected texts end with
  // one.
  auto selected = [&](const std::string& options) {
    EXPECT_EQ(host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                             " DATA=work.flat MODELREPOSITORY=models GLOBALSELECTION=PAIR OUTSTATSELECT=work.sel " +
                                 options + "; ID date INTERVAL=MONTH; FORECAST value;"),
              0)
        << host.log();
    Rows sel = csvRows(work("sel.csv"));
    std::string chosen, fitted;
    for (size_t i = 1; i < sel.size(); ++i) {
      // A candidate left out has its row without statistics.
      if (sel[i][column(sel, "RMSE")].empty()) continue;
      fitted += sel[i][column(sel, "_MODEL_")] + " ";
      if (sel[i][column(sel, "_SELECTED_")] == "YES") chosen = sel[i][column(sel, "_MODEL_")];
    }
    return chosen + " of " + fitted;
  };
  EXPECT_EQ(selected(""), "SIMPLE of SIMPLE ");
  // Only the fitted part is checked below: without the test both models have to compete, but which
  // one wins on this noise is not laid down.
  const std::string free = selected("TASK=SELECT(SEASONTEST=NONE)");
  EXPECT_NE(free.find("of ADDWINTERS SIMPLE "), std::string::npos) << free;
  // A list of which no candidate passes: the checks are relaxed, told.
  list("TRIO", {"SIMPLE", "LINEAR", "DAMPTREND"});
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=TRIO OUTMODELINFO=work.mi"), 0) << host.log();
  // None of the three models has a season, so for a seasonal series the seasonality test would
  // leave nothing to choose from. The selection is then repeated without filters.
  EXPECT_TRUE(logged("the selection is tried without its filters")) << host.log();
  EXPECT_NE(modelOf("AirPassengers"), "");
}

TEST_F(EngineModelsTest, EqualStatisticsSelectTheLaterMember) {
  list("TWINS", {"SIMPLE", "SIMPLE2"});
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=TWINS OUTMODELINFO=work.mi"), 0) << host.log();
  // SIMPLE and SIMPLE2 hold the same specification, so their RMSE is equal for every series and
  // only the position in the list can decide.
  for (const char* s : {"AirPassengers", "USAccDeaths", "nottem"}) EXPECT_EQ(modelOf(s), "SIMPLE2") << s;
}

TEST_F(EngineModelsTest, ListWithoutCandidatesFallsBackToTheBuiltInModel) {
  // The list itself is readable, but its single member has no document. The run still returns 0,
  // because the built-in model supplies the forecasts.
  list("NONE", {"NOSUCHMODEL"});
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=NONE OUTMODELINFO=work.mi"), 0) << host.log();
  EXPECT_TRUE(logged("The selection list NONE has no candidate model.")) << host.log();
  EXPECT_TRUE(logged("the built-in smoothing model forecasts it"));
  EXPECT_EQ(modelOf("nottem"), "ESMBEST");
}

TEST_F(EngineModelsTest, DefaultListFromTheDefaultRepository) {
  // No repository: ZUNHELP.QTXDFLT's BEST (its smoothing member) forecasts every series.
  ASSERT_EQ(run("OUTMODELINFO=work.mi"), 0) << host.log();
  EXPECT_EQ(modelOf("AirPassengers"), "ESMBEST");
  // A default list that is nowhere: BEST of the default repository, told; the series are not
  // forecast as asked, return code 4.
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=ABSENT OUTMODELINFO=work.mi"), 4) << host.log();
  EXPECT_TRUE(logged("the list BEST of the default repository is used"));
  // The same model name as in the first run, this time reached through a replacement list. Return
  // code 4 and the message tell the two situations apart.
  EXPECT_EQ(modelOf("AirPassengers"), "ESMBEST");
}

TEST_F(EngineModelsTest, InactiveModelIsAPerfectFitWithoutForecasts) {
  // No document named _INACTIVE_ is written; the engine knows the name by itself. Its RMSE of 0
  // beats the real fit of SIMPLE, so it is selected.
  list("IDLE", {"SIMPLE", "_INACTIVE_"});
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=IDLE OUTMODELINFO=work.mi OUTEST=work.est OUTSTAT=work.st "
                "OUTFOR=work.fc"),
            0)
      << host.log();
  EXPECT_EQ(modelOf("nottem"), "_INACTIVE_");
  EXPECT_TRUE(logged("Series requested for forecasting: 0.")) << host.log();
  Rows est = csvRows(work("est.csv")), st = csvRows(work("st.csv")), fc = csvRows(work("fc.csv")),
       mi = csvRows(work("mi.csv"));
  // The header and one row per series: the inactive model has a single parameter, a constant of 0.
  ASSERT_EQ(est.size(), 4u);
  EXPECT_EQ(est[1][column(est, "_PARM_")], "CONSTANT");
  EXPECT_EQ(std::stod(est[1][column(est, "_EST_")]), 0.0);
  EXPECT_EQ(est[1][column(est, "_VARTYPE_")], "DEPENDENT");
  EXPECT_EQ(mi[1][column(mi, "_MODELTYPE_")], "INACTIVE");
  ASSERT_EQ(st.size(), 4u);
  EXPECT_EQ(std::stod(st[1][column(st, "RMSE")]), 0.0);
  // Predictions are the values; no forecasts beyond them.
  for (size_t i = 1; i < fc.size(); ++i) {
    // An empty ACTUAL marks a lead period, where the prediction has to be empty too. In the fit
    // periods the prediction repeats the value, so its error is 0.
    if (fc[i][column(fc, "ACTUAL")].empty()) {
      EXPECT_TRUE(fc[i][column(fc, "PREDICT")].empty());
      continue;
    }
    EXPECT_EQ(fc[i][column(fc, "PREDICT")], fc[i][column(fc, "ACTUAL")]);
    EXPECT_EQ(std::stod(fc[i][column(fc, "ERROR")]), 0.0);
  }
}

TEST_F(EngineModelsTest, InputEstimatesOfTheWrongTypeStopTheStep) {
  struct Case {
    const char* csv;
    const char* message;
  };
  // The type of a column follows from its content: the model name 1 makes _MODEL_ numeric, and the
  // estimate x makes _EST_ character. The third case leaves a required column out.
  const Case cases[] = {
      {"_NAME_,_SELECT_,_MODEL_,_MODELVAR_,_DSVAR_,_VARTYPE_\nvalue,BEST,1,Y,value,DEPENDENT\n",
       "The variable _MODEL_ of the input estimates data set must be character."},
      {"_NAME_,_SELECT_,_MODEL_,_MODELVAR_,_DSVAR_,_VARTYPE_,_EST_\nvalue,BEST,SIMPLE,Y,value,DEPENDENT,x\n",
       "The variable _EST_ of the input estimates data set must be numeric."},
      {"_NAME_,_SELECT_,_MODEL_,_DSVAR_,_VARTYPE_\nvalue,BEST,SIMPLE,value,DEPENDENT\n", "has no variable _MODELVAR_"},
  };
  for (const Case& c : cases) {
    std::ofstream(work("inest.csv")) << c.csv;
    host.clearLog();
    EXPECT_EQ(run("INEST=work.inest OUTFOR=work.fc"), 1012) << c.csv;
    EXPECT_TRUE(logged(c.message)) << host.log();
    // The step has to stop before the series are read, so the closing note with their number may
    // not appear either.
    EXPECT_FALSE(logged("Series read")) << c.csv;
  }
}

TEST_F(EngineModelsTest, InputEstimatesNamingNoListLeaveTheRunsList) {
  // Rows as the diagnose step writes them for a series it could not diagnose: blank names.
  list("TRIO", {"SIMPLE", "LINEAR", "DAMPTREND"});
  list("SIMPLEONLY", {"SIMPLE"});
  std::ofstream(work("inest.csv")) << "series,_NAME_,_SELECT_,_MODEL_,_MODELVAR_,_DSVAR_,_VARTYPE_\n"
                                      "AirPassengers,value,,,Y,value,DEPENDENT\n"
                                      "USAccDeaths,value,SIMPLEONLY,,Y,value,DEPENDENT\n"
                                      "nottem,value,,DAMPTREND,Y,value,DEPENDENT\n";
  ASSERT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=TRIO INEST=work.inest OUTMODELINFO=work.mi OUTSTATSELECT=work.sel"),
            0)
      << host.log();
  Rows sel = csvRows(work("sel.csv"));
  // Lists the candidates of one series as "list:model " in row order, so that one string
  // comparison covers the list name, the members and their order.
  auto candidates = [&](const std::string& series) {
    std::string out;
    for (size_t i = 1; i < sel.size(); ++i)
      if (sel[i][0] == series) out += sel[i][column(sel, "_SELECT_")] + ":" + sel[i][column(sel, "_MODEL_")] + " ";
    return out;
  };
  // Both names blank: the row says nothing about the model, and the list given for the run
  // applies.
  EXPECT_EQ(candidates("AirPassengers"), "TRIO:SIMPLE TRIO:LINEAR TRIO:DAMPTREND ");
  // A list name without a model replaces the run's list for this series alone.
  EXPECT_EQ(candidates("USAccDeaths"), "SIMPLEONLY:SIMPLE ");
  // A model name without a list makes that model the only candidate, and its rows have a blank
  // list name.
  EXPECT_EQ(candidates("nottem"), ":DAMPTREND ");
  EXPECT_EQ(modelOf("nottem"), "DAMPTREND");
  EXPECT_EQ(host.log().find("ERROR"), std::string::npos) << host.log();
}

TEST_F(EngineModelsTest, ListContainingItselfFailsTheSeries) {
  list("LOOP", {"SIMPLE", "LOOP"});
  // The cycle counts as an error: the step does not end as a success.
  EXPECT_GE(run("MODELREPOSITORY=models GLOBALSELECTION=LOOP OUTMODELINFO=work.mi"), 4);
  EXPECT_TRUE(logged("a list cannot contain itself")) << host.log();
  EXPECT_TRUE(logged("The series value cannot be forecast"));
}

TEST_F(EngineModelsTest, ListChainsDeeperThanTheBoundFailTheSeries) {
  // DEEP0 names DEEP1, ..., each a smoothing model and the next list: 70 levels.
  for (int i = 0; i < 70; ++i) list(("DEEP" + std::to_string(i)).c_str(), {"SIMPLE", "DEEP" + std::to_string(i + 1)});
  // Ends the chain with a list that names only a model, so the depth is the only reason for a
  // refusal.
  list("DEEP70", {"SIMPLE"});
  EXPECT_GE(run("MODELREPOSITORY=models GLOBALSELECTION=DEEP0 OUTMODELINFO=work.mi"), 4);
  // DEEP0 counts as the first level, which makes DEEP63 the 64th. The message therefore concerns
  // DEEP63 naming DEEP64, which would be the 65th.
  EXPECT_TRUE(logged("names the list DEEP64, nested deeper than 64 lists")) << host.log();
  EXPECT_TRUE(logged("The series value cannot be forecast"));
  host.clearLog();
  // Within the bound the chain is a selection like any other.
  list("SHALLOW", {"DEEP60"});
  EXPECT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=SHALLOW OUTMODELINFO=work.mi"), 0) << host.log();
  // SHALLOW leads through DEEP60 to DEEP70, twelve lists in all, well inside the bound. The model
  // reported is the one at the end of the path, not a nested list's name.
  EXPECT_EQ(modelOf("AirPassengers"), "SIMPLE");
}

// Counts the smoothing models the engine creates, by standing in for the extension's factory.
struct CountingFactory : ModelFactory {
  ModelFactory* inner = nullptr;
  int32_t created = 0;
  // Counts before delegating, so an attempt counts even if the real factory then returns no model.
  ExtensionModel* createModel(int32_t session, const char* spec, int64_t length,
                              const ExtCreateRecord* record) override {
    ++created;
    return inner->createModel(session, spec, length, record);
  }
};

TEST_F(EngineModelsTest, ASharedListIsFittedOncePerSeries) {
  HostExtensionObject* object = nullptr;
  ASSERT_EQ(hostExtensionGet(u"qkeesm", 6, &object), 0);
  auto* extension = reinterpret_cast<ModelExtensionObject*>(object);
  CountingFactory counting;
  counting.inner = extension->factory;
  // From here on the engine creates its models through a local object. The real factory has to be
  // put back before this function ends, so no ASSERT that could leave early stands between here
  // and the restore.
  extension->factory = &counting;
  // TOP names MID three times and MID names TRIO four times: twelve paths to one list.
  list("TRIO", {"SIMPLE", "LINEAR", "DAMPTREND"});
  // Followed path by path, TOP reaches TRIO 3 x 4 = 12 times, which would be 36 candidate fits per
  // series instead of 3.
  list("MID", {"TRIO", "TRIO", "TRIO", "TRIO"});
  list("TOP", {"MID", "MID", "MID"});
  const int flat = run("MODELREPOSITORY=models GLOBALSELECTION=TRIO OUTMODELINFO=work.mi");
  const int32_t flatFits = counting.created;
  const std::string flatModel = modelOf("AirPassengers");
  // Both runs are counted separately, so that the two totals can be compared directly.
  counting.created = 0;
  const int nested = run("MODELREPOSITORY=models GLOBALSELECTION=TOP OUTMODELINFO=work.mi");
  extension->factory = counting.inner;
  EXPECT_EQ(flat, 0) << host.log();
  EXPECT_EQ(nested, 0) << host.log();
  // As many models as the list of the three alone makes, however many paths lead to them.
  EXPECT_GE(flatFits, 3 * 4);
  // The lower bound above rules out that two zeros agree: three series with at least three
  // candidates and one refit each make 12 or more creations.
  EXPECT_EQ(counting.created, flatFits);
  EXPECT_EQ(modelOf("AirPassengers"), flatModel);
}

TEST_F(EngineModelsTest, ListsOfTooManyModelsFailTheSeries) {
  // A list of 1001 members (its read stops at the 1001st); two lists of 600 models each; and
  // a list that reaches 1001 models only by naming a shared list twice (allowed).
  list("HUGE", std::vector<std::string>(1001, "SIMPLE"));
  list("SIXA", std::vector<std::string>(600, "SIMPLE"));
  list("SIXB", std::vector<std::string>(600, "LINEAR"));
  // Each of the two lists stays within the limit, but together they hold 1200 different entries,
  // so the limit has to apply to the whole tree and not just to one list.
  list("BOTH", {"SIXA", "SIXB"});
  const struct {
    const char* list;
    const char* message;
  } refused[] = {
      {"HUGE", "The model selection list HUGE names more than 1000 members: a list may name at most"},
      {"BOTH", "The model selection list BOTH holds more than 1000 models"},
  };
  for (const auto& c : refused) {
    host.clearLog();
    // The code is at least 4 because a refused list counts as an error, and every series that
    // depended on it goes without its forecast.
    EXPECT_GE(run(std::string("MODELREPOSITORY=models GLOBALSELECTION=") + c.list + " OUTMODELINFO=work.mi"), 4);
    EXPECT_TRUE(logged(c.message)) << host.log();
    EXPECT_TRUE(logged("The series value cannot be forecast")) << c.list;
  }
  host.clearLog();
  list("HALF", std::vector<std::string>(600, "SIMPLE"));
  // Counted by path this would be 600 + 600 + 1 = 1201 models, above the limit. The run succeeds
  // because the shared list counts once, which leaves 601.
  list("TWICE", {"HALF", "HALF", "LINEAR"});
  EXPECT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=TWICE OUTMODELINFO=work.mi"), 0) << host.log();
  EXPECT_EQ(modelOf("AirPassengers"), "LINEAR");
}

int g_loads = 0;
HostExtensionObject* (*g_load)(HostExtensionLoader*, const char16_t*, int64_t, HostExtensionServices*) = nullptr;
// Counts requests for the smoothing extension alone and forwards every request unchanged. The name
// comes with a length, so the comparison uses that length and does not look for a terminator.
HostExtensionObject* countingLoad(HostExtensionLoader* self, const char16_t* name, int64_t length,
                                  HostExtensionServices* services) {
  if (std::u16string(name, static_cast<size_t>(length)) == u"qkeesm") ++g_loads;
  return g_load(self, name, length, services);
}
// Returning null is how this loader function says that no journal could be made.
HostJournal* refusedJournal(HostExtensionLoader*, HostJournalDescriptor*, int64_t, const char*) { return nullptr; }

TEST_F(EngineModelsTest, ExtensionLoadedOnceAndARefusedJournalStopsTheStep) {
  list("TRIO", {"SIMPLE", "LINEAR", "DAMPTREND"});
  HostExtensionLoader* loader = host.context()->extensionLoader;
  ASSERT_NE(loader, nullptr);
  g_load = loader->load;
  g_loads = 0;
  loader->load = &countingLoad;
  // Three series of three candidates and their refits: one load of the smoothing extension.
  EXPECT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=TRIO"), 0) << host.log();
  // Put back before the count is checked, so the second half of the test runs with the real
  // loader.
  loader->load = g_load;
  EXPECT_EQ(g_loads, 1);

  auto* saved = loader->createJournal;
  loader->createJournal = &refusedJournal;
  host.clearLog();
  // Without its journal the step ends with 1016 and its own error message, although the same
  // options succeeded a moment ago.
  EXPECT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=TRIO"), 1016) << host.log();
  loader->createJournal = saved;
  EXPECT_TRUE(logged("ERROR: Unable to create the journal of the models.")) << host.log();
}

// A run state over a folder repository for the tree builder alone.
struct TreeRun {
  EngineRunState run{};
  RepositorySetting repo{};
  TreeRun(HostPool* pool, const fs::path& folder) {
    // Clears the whole state, so the fields needed for a call outside a full step have to be
    // assigned after it; anything set earlier would be lost.
    std::memset(static_cast<void*>(&run), 0, sizeof run);
    run.nodePool = pool;
    run.messageClassMask = 7;
    run.messageStageMask = 31;
    // The largest 32-bit signed value, in effect no limit, so the number of messages cannot hide
    // the one a test looks for.
    run.maxMessages = 2147483647;
    repo.kind = kRepoKindDirectory;
    std::string name = folder.string() + "\\\\";
    // Copies at most one byte less than the field holds. The record was zero-initialised, so the
    // name is terminated even when the path has to be cut.
    std::strncpy(repo.name, name.c_str(), sizeof repo.name - 1);
  }
};

TEST_F(EngineModelsTest, TreeSharesNestedListsAndRefusesCycles) {
  list("INNER", {"SIMPLE", "LINEAR"});
  list("OUTER", {"INNER", "DAMPTREND", "INNER"});
  list("A", {"B"});
  list("B", {"SIMPLE", "A"});
  host.runAsStep([&] {
    TreeRun t(host.pool(), repo);
    char* text = nullptr;
    int64_t length = 0;
    ASSERT_EQ(engReadDocument(&t.run, t.repo, "OUTER", 5, &text, &length), DocumentStatus::kDone);
    ModelNode* outer = engNewNode(&t.run, kModelList);
    // The root's name has to be set before its members are built, because messages and the check
    // for a list that contains itself need to know which list is being read.
    nameSet(&outer->name, "OUTER");
    ASSERT_EQ(engBuildTree(&t.run, t.repo, outer, text, length), ListStatus::kDone);
    ASSERT_EQ(outer->memberCount, 3);
    // Compares pointers, not contents: both mentions of INNER have to be the same node. The
    // repeated member still takes up two places, which is why the count above is 3.
    EXPECT_EQ(outer->members[0], outer->members[2]);
    EXPECT_EQ(outer->members[0]->refCount, 2);  // built once, held by two parents
    EXPECT_EQ(outer->members[0]->memberCount, 2);
    engReleaseNode(&t.run, outer);

    ASSERT_EQ(engReadDocument(&t.run, t.repo, "A", 1, &text, &length), DocumentStatus::kDone);
    ModelNode* a = engNewNode(&t.run, kModelList);
    nameSet(&a->name, "A");
    // The cycle runs through a second list: A names B, and B names A again. A check of each list
    // against itself alone would not notice it.
    EXPECT_EQ(engBuildTree(&t.run, t.repo, a, text, length), ListStatus::kContainsItself);
  });
  EXPECT_TRUE(logged("The model selection list B names the list A")) << host.log();
}

// A load of the XML reader that fails, its services telling why (g_loadFailure).
int32_t g_loadFailure = 0;
// The reason is handed out through the pointer; the return value is 0 for every reason.
int32_t loadFailure(HostExtensionServices*, int32_t* status) {
  *status = g_loadFailure;
  return 0;
}
// Refuses the XML reader alone and lets the original function serve everything else, the smoothing
// extension included. The failure callback is installed before null is returned, because the
// caller asks the services for the reason afterwards.
HostExtensionObject* failingXmlLoad(HostExtensionLoader* self, const char16_t* name, int64_t length,
                                    HostExtensionServices* services) {
  if (std::u16string(name, static_cast<size_t>(length)) != u"qkexml") return g_load(self, name, length, services);
  services->lastFailure = &loadFailure;
  return nullptr;
}

// A list whose reader cannot be set up is not blamed for its text: out of memory is reported as
// such, any other failure by its own reason.
TEST_F(EngineModelsTest, AListReaderThatCannotBeSetUpSaysWhy) {
  list("PAIR", {"SIMPLE", "LINEAR"});
  HostExtensionLoader* loader = host.context()->extensionLoader;
  ASSERT_NE(loader, nullptr);
  g_load = loader->load;
  struct Restore {
    HostExtensionLoader* loader;
    ~Restore() { loader->load = g_load; }
  } restore{loader};
  const struct {
    int32_t failure;
    ListStatus status;
    const char* message;
  } cases[] = {
      {kStatusOutOfMemory, ListStatus::kNoMemory, "Out of memory."},
      {kStatusBadObject, ListStatus::kUnreadable, "The model specification or selection list PAIR cannot be read: the XML reader cannot be set up."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    host.clearLog();
    g_loadFailure = c.failure;
    host.runAsStep([&] {
      TreeRun t(host.pool(), repo);
      char* text = nullptr;
      int64_t length = 0;
      ASSERT_EQ(engReadDocument(&t.run, t.repo, "PAIR", 4, &text, &length), DocumentStatus::kDone);
      ModelNode* node = engNewNode(&t.run, kModelList);
      nameSet(&node->name, "PAIR");
      // Installed only after the document was read and only for the build, so the failure surely
      // comes from setting up the reader.
      loader->load = &failingXmlLoad;
      EXPECT_EQ(engBuildTree(&t.run, t.repo, node, text, length), c.status);
      loader->load = g_load;
      // No half-built tree may remain: a list that could not be read has no members at all.
      EXPECT_EQ(node->memberCount, 0);
    });
    EXPECT_TRUE(logged(c.message)) << host.log();
    EXPECT_FALSE(logged("malformed")) << host.log();
  }
  // In a step the series fail, with missing forecasts, and the step says so by its code.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    host.clearLog();
    g_loadFailure = c.failure;
    loader->load = &failingXmlLoad;
    // Both reasons end in the same return code; the log is where out of memory can be told from
    // another failure.
    EXPECT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=PAIR"), 4) << host.log();
    loader->load = g_load;
    EXPECT_TRUE(logged(c.message)) << host.log();
    EXPECT_TRUE(logged("The series value cannot be forecast; it gets missing forecasts. (BY group series=nottem)"));
    EXPECT_FALSE(logged("malformed")) << host.log();
  }
  // The reader is set up by the next read once it can be.
  host.clearLog();
  // A failed set-up may not be remembered: with the real loader back, the same list is read and a
  // model is selected in the same session.
  EXPECT_EQ(run("MODELREPOSITORY=models GLOBALSELECTION=PAIR OUTMODELINFO=work.mi"), 0) << host.log();
  EXPECT_EQ(modelOf("AirPassengers"), "LINEAR");
}

TEST_F(EngineModelsTest, FolderNamesStayInsideTheFolder) {
  struct Case {
    const char* name;
    int32_t length;
    bool plain;
  };
  // The length is given separately because one name contains a null character: "a\0b" has 3
  // characters, but a string function would see only "a". A single dot as in v1.2 is allowed,
  // while two in a row are refused even inside a name such as a..b.
  const Case cases[] = {{"SIMPLE", 6, true},  {"../x", 4, false}, {"a/b", 3, false}, {"a\\b", 3, false},
                        {"a..b", 4, false},  {"a\0b", 3, false},  {"v1.2", 4, true}};
  for (const Case& c : cases) EXPECT_EQ(engPlainDocumentName(c.name, c.length), c.plain) << c.name;
  host.runAsStep([&] {
    TreeRun t(host.pool(), repo);
    char* text = nullptr;
    int64_t length = 0;
    EXPECT_EQ(engReadDocument(&t.run, t.repo, "../SIMPLE", 9, &text, &length), DocumentStatus::kRefused);
    // A refused name leaves the output pointer as it was, and the next line shows that a plain
    // name can still be read through the same state.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(engReadDocument(&t.run, t.repo, "SIMPLE", 6, &text, &length), DocumentStatus::kDone);
  });
  EXPECT_TRUE(logged("The name ../SIMPLE cannot name a document of the folder repository")) << host.log();
}

// Two documents of a folder whose names differ only in case (an edited copy beside the one the
// program names): which one a list or member reads would hang on how it is spelt, so neither
// is read and the series fail, told. (A program test cannot hold such a pair: a checkout on a
// file system that ignores case keeps one.)
TEST_F(EngineModelsTest, DocumentsDifferingOnlyInCaseAreNotRead) {
  struct Case {
    const char* selection;
    const char* message;
  };
  list("TWIN", {"SIMPLE"});
  list("twin", {"LINEAR"});
  // This list is itself unambiguous and its first member is fine; the clash sits in its second
  // member. That is enough to fail the series, since leaving the member out would silently change
  // the choice.
  list("USESTWIN", {"LINEAR", "MEMBER"});
  document("MEMBER", esmText(host.pool(), kEsmSimple));
  document("member", esmText(host.pool(), kEsmWinters));
  const Case cases[] = {
      {"TWIN", "holds TWIN.xml and twin.xml, which differ only in case: the name TWIN could mean either"},
      {"twin", "holds twin.xml and TWIN.xml, which differ only in case: the name twin could mean either"},
      {"USESTWIN", "holds MEMBER.xml and member.xml, which differ only in case: the name MEMBER could mean either"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    host.clearLog();
    EXPECT_EQ(run(std::string("MODELREPOSITORY=models GLOBALSELECTION=") + c.selection + " OUTSUM=work.s"), 4)
        << host.log();
    EXPECT_TRUE(logged(c.message)) << host.log();
    Rows rows = csvRows(work("s.csv"));
    // The header and one row per series, so the failed series still appear in the summary, each
    // with status 3000.
    ASSERT_EQ(rows.size(), 4u);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i][column(rows, "_STATUS_")], "3000") << rows[i][0];
  }
}

TEST(EngineBuiltin, SignatureDecoding) {
  struct Case {
    const char* tag;
    int32_t values[6];
  };
  const Case cases[] = {
      {"109011100000000000", {7, 6, 0, 0, 0, 0}},
      {"104121300000000000", {1, 6, 1, 0, 0, 0}},
      {"10C22150  01      ", {4, 6, 1, 0, -1, 1}},
      {"10H9 3 9 0 0000000", {3, 6, -1, -1, -1, -1}},
      {"10D112620100000000", {2, 2, 0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    // Left uninitialised on purpose of the comparison: all six values are compared, so the decoder
    // has to write every one of them.
    int32_t out[6];
    engDecodeSignature(c.tag, out);
    EXPECT_EQ(std::vector<int32_t>(out, out + 6), std::vector<int32_t>(c.values, c.values + 6)) << c.tag;
  }
}

TEST(EngineBuiltin, EsmBestIsTheFixedText) {
  int64_t length = 0;
  const char* text = engEsmBuiltinSpec(&length);
  EXPECT_EQ(length, 541);
  // Both lengths have to agree, which also proves that the text has no null character before its
  // end.
  EXPECT_EQ(std::strlen(text), 541u);
  EXPECT_EQ(std::string(text, 23), "<ESMSpec version=\"1.0\">");
  // The closing tags take up 25 characters, so checking them at 541 - 25 confirms that the text is
  // complete and not cut.
  EXPECT_EQ(std::string(text + 541 - 25), "</ESMSpecTable></ESMSpec>");
}

}  // namespace

namespace {

// Fixture for the replacement forecasts: series a rises from 1 to 24 and series z is zero
// throughout, so the expected numbers follow from simple arithmetic.
class EngineFallbackTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    std::ofstream out(host.session().workDir() / "f.csv");
    out << "series,date,value\n";
    for (const char* series : {"a", "z"})
      for (int m = 0; m < 24; ++m) {
        char date[16];
        std::snprintf(date, sizeof date, "%d-%02d-01", 2000 + m / 12, m % 12 + 1);
        out << series << "," << date << "," << (series[0] == 'a' ? m + 1 : 0) << "\n";
      }
  }
  int run(const std::string& options) {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=work.f LEAD=3 OUTFOR=work.fc OUTEST=work.est OUTMODELINFO=work.mi OUTSUM=work.sum " +
                              options + "; BY series; ID date INTERVAL=MONTH; FORECAST value;");
  }
  // Keeps the header as row 0, so that column() works on the result and the first row of the
  // series is always row 1. A table that is empty gives no rows at all.
  Rows rowsOf(const char* member, const std::string& series) {
    Rows all = csvRows(host.session().workDir() / member);
    if (all.empty()) return {};
    Rows out{all[0]};
    for (size_t i = 1; i < all.size(); ++i)
      if (all[i][0] == series) out.push_back(all[i]);
    return out;
  }
};

TEST_F(EngineFallbackTest, AdjustStatementsMoveForecastsAndLimits) {
  {
    std::ofstream out(host.session().workDir() / "adj.csv");
    out << "date,value,x\n";
    // 24 months with a value and three more with only x, because the adjustment needs its variable
    // in the lead periods too. The empty field makes those values missing.
    for (int m = 0; m < 27; ++m) {
      char date[16];
      std::snprintf(date, sizeof date, "%d-%02d-01", 2000 + m / 12, m % 12 + 1);
      out << date << ",";
      // Cycles through 10, 12, 14, 11 and 13, which gives the model errors and so limits of some
      // width.
      if (m < 24) out << 10 + (m * 7) % 5;
      out << ",100\n";
    }
  }
  auto forecast = [&](const std::string& statements) {
    EXPECT_EQ(host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                             " DATA=work.adj LEAD=3 OUTFOR=work.fc; ID date INTERVAL=MONTH; FORECAST value; " + statements),
              0)
        << host.log();
    return csvRows(host.session().workDir() / "fc.csv");
  };
  Rows plain = forecast("");
  // The first operation applies before the fit and the second after the forecast. With NONE and
  // ADD the model sees the same data as in the plain run, and only its results move by 100.
  Rows adjusted = forecast("ADJUST value = (x) / OPERATION=(NONE, ADD);");
  ASSERT_EQ(plain.size(), 28u);
  ASSERT_EQ(adjusted.size(), plain.size());
  for (size_t i = 25; i < plain.size(); ++i) {
    SCOPED_TRACE(i);
    for (const char* c : {"PREDICT", "LOWER", "UPPER"})
      EXPECT_NEAR(std::stod(adjusted[i][column(adjusted, c)]), std::stod(plain[i][column(plain, c)]) + 100, 1e-9) << c;
    // Adding a constant moves the prediction and both limits alike, so the standard error must not
    // change.
    EXPECT_NEAR(std::stod(adjusted[i][column(adjusted, "STD")]), std::stod(plain[i][column(plain, "STD")]), 1e-12);
  }
  // Fit periods too: the error is the actual value less the adjusted prediction.
  EXPECT_NEAR(std::stod(adjusted[5][column(adjusted, "ERROR")]),
              std::stod(adjusted[5][column(adjusted, "ACTUAL")]) - std::stod(adjusted[5][column(adjusted, "PREDICT")]), 1e-9);
}

TEST_F(EngineFallbackTest, ZeroAndMeanForecastsWithTheirRows) {
  struct Case {
    const char* options;
    const char* series;
    const char* model;
    double forecast, status;
    bool limits;
  };
  // Series z ends in 24 zeros, more than MAXNUM=5, and gets zero forecasts. Series a has 24
  // values, fewer than MINOBS=30, and gets its mean, (1 + 24) / 2 = 12.5.
  const Case cases[] = {
      {"TASK=SELECT(ENDZEROS=(MAXNUM=5))", "z", "_ZERO_", 0.0, 3009, false},
      {"TASK=SELECT(MINOBS=30)", "a", "_MEAN_", 12.5, 3007, true},
  };
  for (const Case& c : cases) {
    run(c.options);
    SCOPED_TRACE(c.options);
    Rows mi = rowsOf("mi.csv", c.series), est = rowsOf("est.csv", c.series), fc = rowsOf("fc.csv", c.series),
         sum = rowsOf("sum.csv", c.series);
    ASSERT_EQ(mi.size(), 2u);
    EXPECT_EQ(mi[1][column(mi, "_MODEL_")], c.model);
    EXPECT_EQ(mi[1][column(mi, "_MODELTYPE_")], "NONE");
    EXPECT_EQ(std::stod(mi[1][column(mi, "_STATUS_")]), c.status);
    ASSERT_EQ(est.size(), 2u);
    EXPECT_EQ(est[1][column(est, "_MODEL_")], c.model);
    EXPECT_EQ(est[1][column(est, "_MODELVAR_")], "Y");
    ASSERT_EQ(fc.size(), 28u);  // 24 fit rows and 3 lead rows
    for (size_t r = 25; r < 28; ++r) {
      EXPECT_DOUBLE_EQ(std::stod(fc[r][column(fc, "PREDICT")]), c.forecast);
      // Zero forecasts come without limits, while mean forecasts have them.
      EXPECT_EQ(fc[r][column(fc, "LOWER")].empty(), !c.limits);
    }
    if (c.limits) {
      // sigma: the fit errors around the mean of 1..24, divisor 23; z of 95% limits.
      const double sigma = std::sqrt(50.0), z = 1.959963984540054;
      EXPECT_NEAR(std::stod(fc[25][column(fc, "UPPER")]), 12.5 + z * sigma, 1e-9);
      EXPECT_NEAR(std::stod(fc[1][column(fc, "ERROR")]), 1 - 12.5, 1e-12);
    } else {
      // Zero forecasts are given for the lead only; the fit periods have no prediction.
      EXPECT_TRUE(fc[1][column(fc, "PREDICT")].empty());
    }
    // The summary takes its lead values from the same replacement forecasts, so the third one has
    // to match the table checked above.
    EXPECT_DOUBLE_EQ(std::stod(sum[1][column(sum, "_LEAD3_")]), c.forecast);
  }
}

}  // namespace
