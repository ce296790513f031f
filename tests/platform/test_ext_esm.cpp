// The smoothing extension driven as the engine drives it: made from an ESMSpec text written by
// our specification writer, given a real series with its interval and time IDs, estimated,
// forecast and read back; checked against the smoothing code called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/interval.h"
#include "host/extension.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "smoothing/esm.h"
#include "spec/esm_spec.h"
#include "tests/support/extensions.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

// Picks out the rows whose first field equals name and returns their third field in file order.
// The date column is split off but not used, because Feed rebuilds the time axis from a start
// year. An unknown name, or a file that cannot be opened, gives an empty vector rather than an
// error.
std::vector<double> loadSeries(const std::string& name) {
  std::ifstream in(std::string(test::sourceDir()) + "/tests/platform/data/ext/series.csv");
  std::string line;
  std::vector<double> out;
  // The header line is read and dropped, so the loop below sees data rows only.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string series, date, value;
    std::getline(s, series, ',');
    std::getline(s, date, ',');
    std::getline(s, value, ',');
    // Only matching rows are converted, and std::stod throws if the value of such a row is not a
    // number.
    if (series == name) out.push_back(std::stod(value));
  }
  return out;
}

// An ESMSpec text for a model code (our writer's output).
std::string specText(HostPool* pool, int32_t code, int32_t transform = 0, const char* label = nullptr) {
  EsmSpecRecord r;
  (void)esmSpecDefaults(&r);
  // Set after the defaults have filled the record, since the other order would let them overwrite
  // the code and transform.
  r.modelCode = code;
  r.transform = transform;
  if (label) {
    r.label.length = static_cast<uint16_t>(std::strlen(label));
    std::memcpy(r.label.text, label, r.label.length);
  }
  int32_t status = 0;
  char* text = specWriteEsm(&r, "NONE", pool, 4, "test", &status);
  EXPECT_EQ(status, 0);
  // The text belongs to the pool, so it is copied before being given back. A null result becomes
  // an empty string, and the status check above has already recorded a failed write.
  std::string out = text ? text : "";
  if (text) hostPoolFree(pool, text, -1);
  return out;
}

// A series as the engine hands it over: monthly interval, time IDs, region and lead options.
struct Feed {
  // Kept whole because it is used in two ways: prepare passes its parts as separate options, while
  // the direct calls to the smoothing code take its address.
  TimeInterval interval{};
  std::vector<double> y, times;
  int32_t lead = 12;
  // The initializer list loads y before the body runs, so y.size() already holds the series length
  // when the time IDs are built.
  Feed(const char* series, const char* intervalName, int year) : y(loadSeries(series)) {
    zintParse(intervalName, -1, &interval);
    double start = calDateFromMdy(1, 1, year);
    // Each ID is counted from the start date, not from the ID before it. The 24 extra IDs cover
    // the lead of 12 with room to spare: 144 values give 156 periods to forecast and 168 IDs.
    for (size_t i = 0; i < y.size() + 24; ++i) times.push_back(zintnx2(&interval, start, static_cast<double>(i)));
  }
  int32_t n() const { return static_cast<int32_t>(y.size()); }
};

// A failed lookup is recorded without stopping the test, and the result may then be null. The 6 is
// the length of the name in characters.
ModelFactory* factory() {
  ModelFactory* f = nullptr;
  EXPECT_EQ(hostModelFactoryGet(u"qkeesm", 6, &f), 0);
  return f;
}

// Options of a refit (fit all values, forecast the lead) or a selection fit with a hold-out.
void prepare(ExtensionModel* m, Feed& run, int32_t holdout, int32_t criterion = kFitRmse) {
  // With a hold-out the region ends at the last value; without one it also covers the lead. For
  // 144 values and a lead of 12 that is 144 against 156.
  int32_t region = holdout > 0 ? run.n() : run.n() + run.lead;
  // Options are passed by address, so plain values need a variable here. The direct forecast in
  // the single-model test uses the same 0.05, without which its limits would not match.
  double alpha = 0.05;
  char kind = static_cast<char>(run.interval.kind);
  int32_t code = run.interval.code, multiplier = run.interval.multiplier, shift = run.interval.shiftOffset;
  // A fatal check in this function returns from prepare alone; the calling test carries on with a
  // partly prepared model.
  ASSERT_EQ(m->setOption(kExtOptAlpha, &alpha), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptSelectionValue, &criterion), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptIntervalKind, &kind), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptIntervalCode, &code), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptIntervalMultiplier, &multiplier), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptIntervalShift, &shift), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptIntervalName, run.interval.name), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptCriterion, &criterion), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptRegionLength, &region), ExtStatus::kOk);
  // Only the refit sets the lead and the back count. A selection fit sets the hold-out instead and
  // leaves those two options alone.
  if (holdout > 0) {
    ASSERT_EQ(m->setOption(kExtOptHoldout, &holdout), ExtStatus::kOk);
  } else {
    int32_t back = 0;
    ASSERT_EQ(m->setOption(kExtOptBack, &back), ExtStatus::kOk);
    ASSERT_EQ(m->setOption(kExtOptLead, &run.lead), ExtStatus::kOk);
  }
  // The time IDs and the values further down point into run, not into locals of this function. The
  // tests declare run before the model and destroy the model first, so the pointers stay valid
  // while it works.
  ASSERT_EQ(m->setOption(kExtOptTimeIds, run.times.data()), ExtStatus::kOk);
  int32_t handle = 0;
  // The series has to be declared first, because the handle it returns tells setSeriesValues where
  // the values belong.
  ASSERT_EQ(m->declareSeries(kExtSeriesDependent, "SALES", 5, &handle), ExtStatus::kOk);
  ExtArray values{run.n(), 0, run.y.data()};
  ASSERT_EQ(m->setSeriesValues(handle, &values), ExtStatus::kOk);
}

// The specification text is a local string that is gone once this returns, so the model may not
// rely on it after createModel.
ExtensionModel* make(HostPool* pool, int32_t code, int32_t season = 12, HostJournal** journal = nullptr) {
  std::string spec = specText(pool, code);
  ExtCreateRecord record{};
  record.seasonality = season;
  if (journal) record.journal = *journal;
  return factory()->createModel(0, spec.data(), static_cast<int64_t>(spec.size()), &record);
}

// Count may be larger than the stored result. The buffer starts as zeros, which are finite, so a
// missing value found past the result's end must have been written by copyResultArray.
std::vector<double> copied(ExtensionModel* m, int32_t kind, int32_t count) {
  std::vector<double> out(static_cast<size_t>(count), 0.0);
  ExtArray a{count, 0, out.data()};
  EXPECT_EQ(m->copyResultArray(kind, &a), ExtStatus::kOk);
  return out;
}

// Two non-finite values match whichever they are, as NaN does not equal itself. Finite values must
// be exactly equal, with no tolerance.
bool same(double a, double b) { return (numIsNonFinite(a) && numIsNonFinite(b)) || a == b; }

class EsmExtension : public test::SessionTest {};

TEST_F(EsmExtension, LoadedOnceAndCachedForTheSession) {
  // The test body is a lambda run as a step, so a fatal check inside it leaves the lambda and not
  // the test function around it.
  host.runAsStep([&] {
    ModelFactory* a = factory();
    ModelFactory* b = factory();
    // Checked before the comparison, because two failed lookups would both be null and so look
    // equal.
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    ModelFactory* none = nullptr;
    EXPECT_LT(hostModelFactoryGet(u"qkexml", 6, &none), 0);  // not a model extension
    EXPECT_EQ(none, nullptr);
  });
}

// Each single model fitted through the extension gives the smoothing code's own forecasts,
// from period 0 through the lead, and the criterion over the fit.
TEST_F(EsmExtension, SingleModelsEqualTheSmoothingCode) {
  struct Case {
    int32_t code;
    const char* series;
    const char* interval;
    int year;
    // Number of weights the model estimates. It is checked against the parameter count and the
    // number of estimate rows, and is passed to fitStatistic for the expected criterion.
    int32_t weights;
  } cases[] = {
      {kEsmSimple, "Nile", "YEAR", 1871, 1},      {kEsmLinear, "Nile", "YEAR", 1871, 2},
      {kEsmDampTrend, "Nile", "YEAR", 1871, 3},   {kEsmDouble, "Nile", "YEAR", 1871, 1},
      {kEsmWinters, "AirPassengers", "MONTH", 1949, 3}, {kEsmAddWinters, "AirPassengers", "MONTH", 1949, 3},
      {kEsmSeasonal, "AirPassengers", "MONTH", 1949, 2},
  };
  host.runAsStep([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(esmModelKeyword(c.code));
      Feed run(c.series, c.interval, c.year);
      // One season length serves both the extension and the direct fit. Models without a season
      // get 1.
      int32_t season = esmIsSeasonal(c.code) ? 12 : 1;
      ExtensionModel* m = make(host.pool(), c.code, season);
      ASSERT_NE(m, nullptr);
      prepare(m, run, 0);
      ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
      ASSERT_EQ(m->checkEstimates(), ExtStatus::kOk);
      ASSERT_EQ(m->forecast(), ExtStatus::kOk);
      int32_t total = run.n() + run.lead;

      // The same fit made directly.
      EsmState* st = nullptr;
      // Series, interval, first time ID, season and model code all repeat what the extension was
      // given. The comparisons below are exact, so a difference in any input could break them.
      ASSERT_EQ(esmCreate(run.y.data(), run.n(), &run.interval, run.times[0], season, 0, c.code, 0, &st),
                EsmStatus::kOk);
      ASSERT_FALSE(esmFailed(esmEstimate(st)));
      std::vector<double> p(total), se(total), up(total), lo(total);
      EsmForecastOutput out{};
      out.predicted = p.data(), out.standardError = se.data(), out.upper = up.data(), out.lower = lo.data();
      ASSERT_EQ(esmForecast(st, run.y.data(), run.n(), run.times[0], 0, 0.05, run.lead, &out), EsmStatus::kOk);

      ExtArray view{};
      ASSERT_EQ(m->resultArray(kExtResultPredicted, &view), ExtStatus::kOk);
      EXPECT_EQ(view.start, 0);
      EXPECT_EQ(view.count, total);
      // Asks for five values more than the result holds, so that the padding can be checked after
      // the comparison.
      std::vector<double> pred = copied(m, kExtResultPredicted, total + 5);
      std::vector<double> sdev = copied(m, kExtResultStdError, total);
      std::vector<double> upper = copied(m, kExtResultUpper, total);
      std::vector<double> lower = copied(m, kExtResultLower, total);
      std::vector<double> err = copied(m, kExtResultError, total);
      for (int32_t i = 0; i < total; ++i) {
        ASSERT_TRUE(same(pred[i], p[i])) << i;
        ASSERT_TRUE(same(sdev[i], se[i])) << i;
        ASSERT_TRUE(same(upper[i], up[i]) && same(lower[i], lo[i])) << i;
        // Errors are compared only where there is an actual value to subtract from; run.y ends at
        // n, while the forecasts go on through the lead.
        if (i < run.n()) {
          ASSERT_TRUE(same(err[i], run.y[i] - p[i])) << i;
        }
      }
      for (int32_t i = total; i < total + 5; ++i) EXPECT_TRUE(numIsNonFinite(pred[i]));  // padded past its length

      // Starting from -1 shows up a call that answers kOk without storing anything.
      int32_t first = -1, count = -1, params = -1;
      ASSERT_EQ(m->getAttribute(kExtAttrFitFirst, &first), ExtStatus::kOk);
      ASSERT_EQ(m->getAttribute(kExtAttrFitCount, &count), ExtStatus::kOk);
      ASSERT_EQ(m->getAttribute(kExtAttrParameterCount, &params), ExtStatus::kOk);
      EXPECT_EQ(first, 0);
      EXPECT_EQ(count, run.n());
      EXPECT_EQ(params, c.weights);
      double rmse = 0, expected = 0;
      std::vector<double> work(run.n());
      // The expected criterion is computed from the direct forecasts over the n fitted values
      // only, leaving out the lead.
      ASSERT_GE(fitStatistic(kMissing, run.y.data(), p.data(), run.n(), c.weights, kFitRmse, work.data(), &expected),
                FitStatus::kDone);
      ASSERT_EQ(m->getAttribute(kExtAttrFitStatistic, &rmse), ExtStatus::kOk);
      EXPECT_EQ(rmse, expected);

      // One estimate row per weight, in the model's order.
      int32_t rows = 0;
      const ExtEstimateRecord* table = nullptr;
      ASSERT_EQ(m->estimatesTable(&rows, &table), ExtStatus::kOk);
      ASSERT_EQ(rows, c.weights);
      // Rows are matched to the direct estimates by position, so their order matters as well as
      // their values. Names are built from text and length together, without relying on a
      // terminator.
      for (int32_t j = 0; j < rows; ++j) {
        EXPECT_EQ(table[j].estimate, st->estimates[j]);
        EXPECT_EQ(std::string(table[j].componentModel.text, table[j].componentModel.length), esmModelKeyword(c.code));
        EXPECT_EQ(std::string(table[j].dataSetVariable.text, table[j].dataSetVariable.length), "SALES");
      }
      // Freed only now because the loop above still reads st->estimates.
      esmFree(st);
      m->destroy();
    }
  });
}

// LEVEL and TREND of a trend model, no SEASON; a seasonal model adds SEASON.
TEST_F(EsmExtension, ComponentsFromPeriodZero) {
  host.runAsStep([&] {
    // Both models are made with the default season of 12, so the missing SEASON of the linear
    // model comes from its code and not from its season length.
    for (int32_t code : {kEsmLinear, kEsmWinters}) {
      Feed run("AirPassengers", "MONTH", 1949);
      ExtensionModel* m = make(host.pool(), code);
      prepare(m, run, 0);
      ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
      ASSERT_EQ(m->forecast(), ExtStatus::kOk);
      ExtComponentCollection* parts = nullptr;
      ASSERT_EQ(m->componentArrays(0, &parts), ExtStatus::kOk);
      std::vector<int32_t> kinds;
      ExtComponentRecord r{};
      // The walk ends at the first status other than kRecord. Kinds are gathered in the order they
      // arrive, so the comparison below also fixes that order: LEVEL, TREND, then SEASON.
      while (parts->next(nullptr, &r) == ExtWalkStatus::kRecord) {
        kinds.push_back(r.kind);
        EXPECT_EQ(r.start, 0);
        EXPECT_EQ(r.count, run.n() + run.lead);
        // Index n - 1 is the last fitted period, for example 143 of 144 values.
        EXPECT_FALSE(numIsNonFinite(r.values[run.n() - 1]));
      }
      parts->release();
      std::vector<int32_t> expected = {kExtComponentLevel, kExtComponentTrend};
      if (code == kEsmWinters) expected.push_back(kExtComponentSeason);
      EXPECT_EQ(kinds, expected);
      m->destroy();
    }
  });
}

// BEST chooses as esmSelectModel does, scored on the hold-out, and writes its choice back
// into the description; a refit that keeps that code does not choose again.
TEST_F(EsmExtension, BestChoosesAsTheSelectionAndWritesTheCodeBack) {
  host.runAsStep([&] {
    Feed run("AirPassengers", "MONTH", 1949);
    const int32_t holdout = 12;
    ExtensionModel* m = make(host.pool(), kEsmBest);
    prepare(m, run, holdout);
    ExtEsmDescription* d = nullptr;
    // The pointer leads to the model's live description. The choice made by estimate is later read
    // through the same d without asking for it again.
    ASSERT_EQ(m->getAttribute(kExtAttrDescription, &d), ExtStatus::kOk);
    EXPECT_EQ(d->modelCode, kEsmBest);
    int32_t flags = 0;
    ASSERT_EQ(m->getAttribute(kExtAttrFlags, &flags), ExtStatus::kOk);
    EXPECT_EQ(flags & 3, 3);  // seasonal and exempt from the seasonality test
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);

    // Candidates for the direct selection. Scores run parallel to this list and pick is an index
    // into it, so the array size, the count of 6 and the codes must change together.
    const int32_t codes[] = {kEsmSimple, kEsmLinear, kEsmDampTrend, kEsmSeasonal, kEsmWinters, kEsmAddWinters};
    double scores[6];
    int32_t pick = -1;
    // Season, criterion and hold-out are the ones the extension was given, so both sides score the
    // same candidates on the same last 12 values.
    ASSERT_EQ(esmSelectModel(run.y.data(), run.n(), 0, &run.interval, run.times[0], 12, 0, kFitRmse, holdout, 0, codes,
                             6, 0, 0.0, kBackTransformMean, scores, nullptr, &pick),
              EsmSelectStatus::kOk);
    ASSERT_GE(pick, 0);
    EXPECT_EQ(d->modelCode, codes[pick]);
    double value = 0;
    ASSERT_EQ(m->getAttribute(kExtAttrHoldoutStatistic, &value), ExtStatus::kOk);
    // The tolerance scales with the score: a score of 20 allows a difference of 2e-8.
    EXPECT_NEAR(value, scores[pick], 1e-9 * std::fabs(scores[pick]));

    FitStatisticsRecord row{};
    ASSERT_EQ(m->statisticsRow(kExtRegionHoldout, 0, &row), ExtStatus::kOk);
    EXPECT_EQ(row.nobs, holdout);
    EXPECT_NEAR(row.rmse, scores[pick], 1e-9 * std::fabs(scores[pick]));

    // The refit with the chosen code written back forecasts the lead beyond all values.
    int32_t chosen = d->modelCode;
    ASSERT_EQ(m->reset(0), ExtStatus::kOk);
    ASSERT_EQ(m->getAttribute(kExtAttrDescription, &d), ExtStatus::kOk);
    EXPECT_EQ(d->modelCode, kEsmBest);
    d->modelCode = chosen;
    // Prepared again without a hold-out, so the region now runs through the lead instead of ending
    // at the last value.
    prepare(m, run, 0);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    EXPECT_EQ(d->modelCode, chosen);
    ExtArray view{};
    ASSERT_EQ(m->resultArray(kExtResultPredicted, &view), ExtStatus::kOk);
    EXPECT_EQ(view.count, run.n() + run.lead);
    int32_t fitCount = 0;
    ASSERT_EQ(m->getAttribute(kExtAttrFitCount, &fitCount), ExtStatus::kOk);
    EXPECT_EQ(fitCount, run.n());  // the selection's hold-out does not shorten the refit
    m->destroy();
  });
}

// Turns one row of an estimates table into an input row. Each name is copied as a length and that
// many bytes, and the row starts zeroed, so the bytes behind a name stay zero. It returns a
// separate copy, so a caller can alter a field without touching the table.
ExtInputRow inputRow(const ExtEstimateRecord& e) {
  ExtInputRow r{};
  auto put = [](int32_t* length, char* text, const ExtName32& n) {
    *length = n.length;
    std::memcpy(text, n.text, static_cast<size_t>(n.length));
  };
  put(&r.dataSetVariableLength, r.dataSetVariable, e.dataSetVariable);
  put(&r.modelVariableLength, r.modelVariable, e.modelVariable);
  put(&r.transformLength, r.transform, e.transformation);
  put(&r.componentLength, r.component, e.component);
  put(&r.componentModelLength, r.componentModel, e.componentModel);
  put(&r.parameterLength, r.parameter, e.parameter);
  r.estimate = e.estimate;
  r.standardError = e.standardError;
  r.tValue = e.tValue;
  r.pValue = e.pValue;
  return r;
}

// The estimates table read back as input-estimates rows forecasts the same values without
// estimating; a model given no usable rows answers -15.
TEST_F(EsmExtension, ForecastOnlyFromInputRows) {
  host.runAsStep([&] {
    Feed run("Nile", "YEAR", 1871);
    ExtensionModel* fitted = make(host.pool(), kEsmDampTrend, 1);
    prepare(fitted, run, 0);
    ASSERT_EQ(fitted->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_EQ(fitted->forecast(), ExtStatus::kOk);
    int32_t rows = 0;
    const ExtEstimateRecord* table = nullptr;
    // The table is read through a pointer obtained from fitted, up to the altered row near the
    // end, which is why fitted is destroyed last.
    ASSERT_EQ(fitted->estimatesTable(&rows, &table), ExtStatus::kOk);

    ExtensionModel* m = make(host.pool(), kEsmBest, 1);  // the rows, not the spec, name the model
    prepare(m, run, 0);
    // The refusal leaves the model usable: once rows are added, the same call succeeds without
    // preparing it again.
    EXPECT_EQ(m->estimate(kExtForecastOnly), ExtStatus::kInputRowsUnusable);
    for (int32_t j = 0; j < rows; ++j) {
      ExtInputRow r = inputRow(table[j]);
      ASSERT_EQ(m->addInputRow(&r), ExtStatus::kOk);
    }
    ASSERT_EQ(m->estimate(kExtForecastOnly), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    ExtEsmDescription* d = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrDescription, &d), ExtStatus::kOk);
    EXPECT_EQ(d->modelCode, kEsmDampTrend);
    int32_t total = run.n() + run.lead;
    std::vector<double> a = copied(m, kExtResultPredicted, total), b = copied(fitted, kExtResultPredicted, total);
    for (int32_t i = 0; i < total; ++i) ASSERT_TRUE(same(a[i], b[i])) << i << " " << a[i] << " " << b[i];
    a = copied(m, kExtResultStdError, total), b = copied(fitted, kExtResultStdError, total);
    // Standard errors may differ by one part in 1e9, whereas the predicted values above must match
    // exactly.
    for (int32_t i = 0; i < total; ++i) ASSERT_NEAR(a[i], b[i], 1e-9 * b[i]) << i;

    // A specification that fixes every weight is not estimated.
    EsmSpecRecord r;
    (void)esmSpecDefaults(&r);
    r.modelCode = kEsmSimple;
    // The simple model has the level weight alone, so fixing it leaves nothing to estimate. The
    // single row must then return exactly 0.3.
    r.level.parameter = 0.3;
    r.level.noEstimate = 1;
    int32_t status = 0;
    char* text = specWriteEsm(&r, "NONE", host.pool(), 4, "test", &status);
    ASSERT_NE(text, nullptr);
    ExtCreateRecord record{};
    ExtensionModel* fixed = factory()->createModel(0, text, static_cast<int64_t>(std::strlen(text)), &record);
    // Freed before the model is first used, so the model must not need the text after its
    // creation.
    hostPoolFree(host.pool(), text, -1);
    ASSERT_NE(fixed, nullptr);
    prepare(fixed, run, 0);
    ASSERT_EQ(fixed->estimate(kExtFit), ExtStatus::kOk);
    int32_t fixedRows = 0;
    const ExtEstimateRecord* fixedTable = nullptr;
    ASSERT_EQ(fixed->estimatesTable(&fixedRows, &fixedTable), ExtStatus::kOk);
    ASSERT_EQ(fixedRows, 1);
    EXPECT_EQ(fixedTable[0].estimate, 0.3);
    fixed->destroy();

    // A row whose weight lies outside 0 to 1 cannot be used.
    (void)m->reset(0);
    prepare(m, run, 0);
    ExtInputRow bad = inputRow(table[0]);
    // The upper limit is 1, so 1.5 is out of range. The row is still accepted when added; the
    // refusal comes only from estimate.
    bad.estimate = 1.5;
    ASSERT_EQ(m->addInputRow(&bad), ExtStatus::kOk);
    EXPECT_EQ(m->estimate(kExtForecastOnly), ExtStatus::kInputRowsUnusable);
    m->destroy();
    fitted->destroy();
  });
}

// Specifications that cannot be used give no model and say why in the run's journal; a seasonal
// model on a season shorter than two periods fails as a model outcome with a detail.
TEST_F(EsmExtension, BadSpecificationsAndModelFailures) {
  host.runAsStep([&] {
    HostJournal* journal = test::openRunJournal(host.context());
    ASSERT_NE(journal, nullptr);
    ExtCreateRecord record{};
    record.journal = journal;
    // In order: a model code that is not accepted, a different root element, a lower bound of 0.9
    // above an upper bound of 0.1, text that breaks off inside a tag, and a specification with no
    // table.
    const char* bad[] = {
        "<ESMSpec><ESMSpecTable modelCode=\"HOLT\"/></ESMSpec>",
        "<ARIMAXSpec/>",
        "<ESMSpec><ESMSpecTable modelCode=\"SIMPLE\"><ESMParameter component=\"LEVEL\" lower=\"0.9\" upper=\"0.1\"/>"
        "</ESMSpecTable></ESMSpec>",
        "<ESMSpec><ESMSpecTable",
        "<ESMSpec/>",
    };
    // Twice each: a refusal is not kept with the parsed specifications, it says why every time.
    for (int pass = 0; pass < 2; ++pass)
      for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(factory()->createModel(0, text, static_cast<int64_t>(std::strlen(text)), &record), nullptr);
        EXPECT_EQ(journal->hasText(), 1);
        // Emptied after each text, or the message of one refusal would satisfy the check for the
        // next.
        journal->reset();
      }
    journal->release();

    Feed run("Nile", "YEAR", 1871);
    // Creation succeeds even with a season of 1; the unsuitable season comes to light only in
    // estimate. This model is made without the journal used above, so its messages are read from
    // the one it supplies itself.
    ExtensionModel* m = make(host.pool(), kEsmWinters, 1);
    ASSERT_NE(m, nullptr);
    prepare(m, run, 0);
    EXPECT_EQ(m->estimate(kExtFit), ExtStatus::kModelFailed);
    int32_t detail = 0;
    ASSERT_EQ(m->getAttribute(kExtAttrDetail, &detail), ExtStatus::kOk);
    EXPECT_LT(detail, 0);
    // Reported before the journal and the message count are read, and the test expects exactly one
    // message afterwards.
    ASSERT_EQ(m->reportError(ExtStatus::kModelFailed), ExtStatus::kOk);
    HostJournal* own = nullptr;
    int32_t messages = 0;
    ASSERT_EQ(m->getAttribute(kExtAttrJournal, &own), ExtStatus::kOk);
    ASSERT_EQ(m->getAttribute(kExtAttrMessageCount, &messages), ExtStatus::kOk);
    EXPECT_EQ(own->hasText(), 1);
    EXPECT_EQ(messages, 1);
    m->destroy();
  });
}

// An AUTO transformation is settled by the log test on the fit values; the log-scale model
// gives positive forecasts on the series' scale.
TEST_F(EsmExtension, AutoTransformSettledByTheLogTest) {
  host.runAsStep([&] {
    Feed run("AirPassengers", "MONTH", 1949);
    // The text is written here because make has no transform argument; the season it would have
    // set is filled in below.
    std::string spec = specText(host.pool(), kEsmWinters, kTransformAuto);
    ExtCreateRecord record{};
    record.seasonality = 12;
    ExtensionModel* m = factory()->createModel(0, spec.data(), static_cast<int64_t>(spec.size()), &record);
    ASSERT_NE(m, nullptr);
    prepare(m, run, 0);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    ExtEsmDescription* d = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrDescription, &d), ExtStatus::kOk);
    // Either outcome of the log test is accepted. What matters is that AUTO no longer stands in
    // the description after the fit.
    EXPECT_TRUE(d->transform == kTransformLog || d->transform == kTransformNone);
    std::vector<double> p = copied(m, kExtResultPredicted, run.n() + run.lead);
    // Only the lead periods are checked for sign, for example indexes 144 to 155 after 144 values.
    for (int32_t i = run.n(); i < run.n() + run.lead; ++i) EXPECT_GT(p[i], 0);
    m->destroy();
  });
}

}  // namespace
}  // namespace qtx
