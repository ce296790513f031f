// The intermittent demand extension driven as the engine drives it: an IDMSpec text written by
// our specification writer, a real intermittent series (quarterly counts of British coal-mining
// disasters, 1851-1962, from R's boot package data set `coal`) with its interval and time IDs;
// checked against the intermittent demand code called directly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/interval.h"
#include "host/extension.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "smoothing/idm_model.h"
#include "spec/esm_spec.h"
#include "spec/idm_spec.h"
#include "tests/support/extensions.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

// Takes the text after the first comma of each row and drops the header, so values are known by
// position alone. A row without a comma is converted whole, because npos + 1 wraps to 0; a blank
// row makes std::stod throw.
std::vector<double> coal() {
  std::istringstream in(test::fileText(std::string(test::sourceDir()) + "/tests/platform/data/ext/coal_quarterly.csv"));
  std::string line;
  std::vector<double> out;
  std::getline(in, line);
  while (std::getline(in, line)) out.push_back(std::stod(line.substr(line.find(',') + 1)));
  return out;
}

// Starts from the defaults so that only the method differs between cases. The same options feed
// both the specification text and the direct fit, which is what lets the tests compare results for
// exact equality.
IdmOptions optionsFor(int32_t method) {
  IdmOptions o;
  (void)idmOptionsDefault(&o);
  o.specified = 1;
  o.method = method;
  return o;
}

// The writer's text comes from the pool, so it is copied into a string and given back here. If the
// writer returns null the result is an empty string, and the status check reports the failure.
std::string specText(HostPool* pool, const IdmOptions& o) {
  int32_t status = 0;
  char* text = specWriteIdm(&o, 0.0, pool, nullptr, nullptr, nullptr, 5, "test", &status);
  EXPECT_EQ(status, 0);
  std::string out = text ? text : "";
  if (text) hostPoolFree(pool, text, -1);
  return out;
}

// The 6 is the length of the name in characters and has to change with it.
ModelFactory* factory() {
  ModelFactory* f = nullptr;
  EXPECT_EQ(hostModelFactoryGet(u"qkeidm", 6, &f), 0);
  return f;
}

// The series as the engine hands it over: quarterly, time IDs from 1851, base 0.
struct Feed {
  TimeInterval interval{};
  std::vector<double> y, times;
  Feed() : y(coal()) {
    zintParse("QTR", -1, &interval);
    double start = calDateFromMdy(1, 1, 1851);
    // Makes 24 more time IDs than values, so a lead of up to 24 periods still has dates. Each ID
    // is counted from the start, not from the one before: i = 4 lands four quarters on, in 1852.
    for (size_t i = 0; i < y.size() + 24; ++i) times.push_back(zintnx2(&interval, start, static_cast<double>(i)));
  }
  int32_t n() const { return static_cast<int32_t>(y.size()); }
};

// Gives a new or reset model all it needs before estimate. A negative count means the whole
// series, a smaller one cuts it short. A failing ASSERT returns from this function only, so the
// calling test carries on after it.
void prepare(ExtensionModel* m, Feed& run, int32_t holdout, int32_t lead, int32_t count = -1) {
  if (count < 0) count = run.n();
  // Held-out periods are the last of the values given, so they add nothing to the region: 200
  // values with 20 held out give 200. Without a hold-out the lead comes on top: 200 values and a
  // lead of 8 give 208.
  int32_t region = holdout > 0 ? count : count + lead;
  char kind = static_cast<char>(run.interval.kind);
  int32_t code = run.interval.code, multiplier = run.interval.multiplier, back = 0;
  double alpha = 0.05, base = 0.0;
  char16_t align = u'B';
  ASSERT_EQ(m->setOption(kExtOptAlpha, &alpha), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptIntervalKind, &kind), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptIntervalCode, &code), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptIntervalMultiplier, &multiplier), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptIntervalName, run.interval.name), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptRegionLength, &region), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptBack, &back), ExtStatus::kOk);
  // Hold-out and lead exclude each other here; with a hold-out the lead argument is ignored.
  if (holdout > 0) {
    ASSERT_EQ(m->setOption(kExtOptHoldout, &holdout), ExtStatus::kOk);
  } else {
    ASSERT_EQ(m->setOption(kExtOptLead, &lead), ExtStatus::kOk);
  }
  ASSERT_EQ(m->setOption(kExtOptTimeIds, run.times.data()), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptAlignment, &align), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptBase, &base), ExtStatus::kOk);
  int32_t handle = 0;
  // The handle filled in here ties the values set below to this series, so the declaration has to
  // come first. The 9 is the length of the name.
  ASSERT_EQ(m->declareSeries(kExtSeriesDependent, "Disasters", 9, &handle), ExtStatus::kOk);
  ExtArray values{count, 0, run.y.data()};
  ASSERT_EQ(m->setSeriesValues(handle, &values), ExtStatus::kOk);
}

// Returns null when the specification is refused. Otherwise the caller ends the model with
// destroy(). The specification string lasts only until this function returns.
ExtensionModel* make(HostPool* pool, const IdmOptions& o, HostJournal* journal = nullptr) {
  std::string spec = specText(pool, o);
  ExtCreateRecord record{};
  record.journal = journal;
  return factory()->createModel(0, spec.data(), static_cast<int64_t>(spec.size()), &record);
}

// The results go into a buffer owned by the caller, so they can still be read after the model is
// reset or destroyed. The count must be the model's result length.
std::vector<double> copied(ExtensionModel* m, int32_t kind, int32_t count) {
  std::vector<double> out(static_cast<size_t>(count), 0.0);
  ExtArray a{count, 0, out.data()};
  EXPECT_EQ(m->copyResultArray(kind, &a), ExtStatus::kOk);
  return out;
}

// Two missing values count as equal, which == would deny for NaN. Finite values must match to the
// last bit, with no tolerance.
bool same(double a, double b) { return (numIsNonFinite(a) && numIsNonFinite(b)) || a == b; }

// The same fit made directly on the values by position.
struct Direct {
  IdmDemandSeries* series = nullptr;
  IdmState* state = nullptr;
  // The order matters: the series is built and transformed before the state receives it, and the
  // state needs both options and series before it can fit. A constructor cannot use ASSERT, so a
  // failed step is recorded and the next one still runs.
  Direct(HostPool* pool, const std::vector<double>& y, int32_t count, int32_t holdout, IdmOptions o) {
    EXPECT_EQ(idmDemandSeriesCreate(pool, nullptr, 0, 0, nullptr, "B", 0, &series), IdmSeriesStatus::kOk);
    EXPECT_FALSE(idmSeriesFailed(idmDemandSeriesBuild(series, count, y.data(), nullptr, nullptr, 0.0, 0, holdout)));
    // Statuses are compared by rank: kTransformFailed and whatever ranks above it are accepted,
    // and only lower ones fail the check.
    EXPECT_GE(
        static_cast<int32_t>(idmDemandTransform(series, o.intervalSpec.transform, o.intervalSpec.transformParameter,
                                                o.sizeSpec.transform, o.sizeSpec.transformParameter,
                                                o.averageDemandSpec.transform, o.averageDemandSpec.transformParameter)),
        static_cast<int32_t>(IdmSeriesStatus::kTransformFailed));
    EXPECT_EQ(idmCreate(pool, nullptr, 0, 0, &state), IdmModelStatus::kOk);
    EXPECT_EQ(idmSetOptions(state, &o, 1), IdmModelStatus::kOk);
    EXPECT_EQ(idmSetDemandSeries(state, series), IdmModelStatus::kOk);
    // The 0.05 must stay equal to alpha in prepare, or the confidence limits compared later would
    // differ.
    EXPECT_EQ(idmFit(state, 0.05), IdmModelStatus::kOk);
  }
  ~Direct() {
    // The state was handed the series, so it is freed first.
    idmFree(&state);
    idmDemandSeriesFree(&series);
  }
};

class IdmExtension : public test::SessionTest {};

// Each method through the extension forecasts as idmFit: per period the demand forecast in
// force, beyond the series the forecast at its end; the records carry idmFit's demand vectors.
TEST_F(IdmExtension, ForecastsEqualIdmFit) {
  host.runAsStep([&] {
    Feed run;
    const int32_t lead = 8, n = run.n(), total = n + lead;
    for (int32_t method : {kIdmCroston, kIdmAdem, kIdmBest}) {
      SCOPED_TRACE(method);
      IdmOptions o = optionsFor(method);
      ExtensionModel* m = make(host.pool(), o);
      ASSERT_NE(m, nullptr);
      prepare(m, run, 0, lead);
      ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
      ASSERT_EQ(m->checkEstimates(), ExtStatus::kOk);
      ASSERT_EQ(m->forecast(), ExtStatus::kOk);
      Direct d(host.pool(), run.y, n, 0, o);
      const IdmState* st = d.state;

      ExtIdmResults* r = nullptr;
      ASSERT_EQ(m->getAttribute(kExtAttrResults, &r), ExtStatus::kOk);
      // When kIdmBest is asked for, both method fields hold the method that was picked, and only
      // requestedMethod keeps the request.
      EXPECT_EQ(r->chosenMethod, st->chosenMethod);
      EXPECT_EQ(r->method, st->chosenMethod);
      EXPECT_EQ(r->requestedMethod, method);
      EXPECT_EQ(r->demandCount, st->fitDemands);
      EXPECT_EQ(r->extraCount, 0);
      EXPECT_EQ(r->holdoutCount, 0);
      EXPECT_EQ(r->finalState, st->demandCount);
      EXPECT_EQ(r->observationsCovered, n);
      EXPECT_EQ(r->parameterCount, st->parameterCount);
      const int32_t k = st->demandCount;
      // There are k + 1 states for k demands: entry t is the forecast in force after t demands, so
      // entry 0 comes before the first one.
      for (int32_t t = 0; t <= k; ++t) ASSERT_TRUE(same(r->states[1][t], st->demandForecast[t])) << t;
      // The reference value: the last fitted size over the interval after it.
      const ExtIdmDemandSeries* ds = r->demandSeries;
      EXPECT_EQ(ds->pointCount, k);
      // The intervals have one entry more than the values: entry k is the interval that follows
      // the last demand.
      EXPECT_DOUBLE_EQ(r->referenceValue, ds->values[k - 1] / ds->intervals[k]);
      // The size error is forecast minus actual, and the forecast size is the average demand times
      // the interval. With a state of 0.5, an interval of 4 and a size of 3, the forecast is 2 and
      // the error -1.
      for (int32_t t = 1; t < k; ++t)
        ASSERT_DOUBLE_EQ(ds->values[t] + r->sizeErrors[t], r->states[1][t] * ds->intervals[t]) << t;

      int32_t length = 0;
      ASSERT_EQ(m->getAttribute(kExtAttrIdmResultLength, &length), ExtStatus::kOk);
      EXPECT_EQ(length, total);
      std::vector<double> p = copied(m, kExtResultPredicted, total), lo = copied(m, kExtResultLower, total);
      int32_t j = 0;
      // Here j counts the demands strictly before period i, since a period's own demand cannot
      // enter its forecast. With demands at 2 and 5, periods 0 to 2 use entry 0, periods 3 to 5
      // entry 1, and later ones entry 2.
      for (int32_t i = 0; i < total; ++i) {
        while (j < k && st->demandSeries->demandPositions[j] < i) ++j;
        const int32_t e = i < n ? j : k;
        ASSERT_TRUE(same(p[i], st->demandForecast[e])) << i;
        ASSERT_TRUE(same(lo[i], st->demandLower[e])) << i;
      }
      EXPECT_FALSE(numIsNonFinite(p[total - 1]));
      EXPECT_GT(p[total - 1], 0.0);

      // One estimate row per weight of the components the chosen method uses.
      int32_t rows = 0;
      const ExtEstimateRecord* table = nullptr;
      ASSERT_EQ(m->estimatesTable(&rows, &table), ExtStatus::kOk);
      EXPECT_EQ(rows, st->parameterCount);
      ASSERT_GE(rows, 1);
      const std::string component(table[0].component.text, table[0].component.length);
      EXPECT_EQ(component, st->chosenMethod == kIdmCroston ? "INTERVAL" : "ADEM");
      EXPECT_EQ(table[0].estimate, st->chosenMethod == kIdmCroston ? st->interval.levelWeight : st->average.levelWeight);

      // Demand per period: each period of a demand's interval carries that demand's average.
      std::vector<double> demand(total, -1.0);
      // The buffer was filled with -1, so a period left unwritten fails the checks below.
      ExtArray buffer{total, 0, demand.data()};
      ASSERT_EQ(m->getAttribute(kExtAttrIdmDemandValues, &buffer), ExtStatus::kOk);
      const int32_t p0 = st->demandSeries->demandPositions[0];
      // The first demand's interval includes its own period: with the first demand at position 2,
      // periods 0, 1 and 2 all carry its average.
      for (int32_t i = 0; i <= p0; ++i) EXPECT_DOUBLE_EQ(demand[i], st->demandSeries->averages.values[0]) << i;
      EXPECT_TRUE(numIsNonFinite(demand[total - 1]));

      ExtComponentCollection* parts = nullptr;
      ASSERT_EQ(m->componentArrays(0, &parts), ExtStatus::kOk);
      ExtComponentRecord c{};
      ASSERT_EQ(parts->next(nullptr, &c), ExtWalkStatus::kRecord);
      EXPECT_EQ(c.count, total);
      EXPECT_TRUE(same(c.values[total - 1], p[total - 1]));
      // The collection holds a single record; the caller releases it.
      EXPECT_EQ(parts->next(nullptr, &c), ExtWalkStatus::kEnd);
      parts->release();
      m->destroy();
    }
  });
}

// A selection fit scores the hold-out's demands; its selection state handed back makes the
// refit choose the same method and component models.
TEST_F(IdmExtension, HoldoutAndSelectionState) {
  host.runAsStep([&] {
    Feed run;
    const int32_t holdout = 40, n = run.n();
    ExtensionModel* m = make(host.pool(), optionsFor(kIdmBest));
    prepare(m, run, holdout, 0);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    Direct d(host.pool(), run.y, n, holdout, optionsFor(kIdmBest));
    ExtIdmResults* r = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrResults, &r), ExtStatus::kOk);
    EXPECT_EQ(r->holdoutCount, d.state->holdoutDemands);
    ASSERT_GT(r->holdoutCount, 0);
    EXPECT_EQ(r->chosenMethod, d.state->chosenMethod);
    FitStatisticsRecord row{};
    ASSERT_EQ(m->statisticsRow(kExtRegionHoldout, 0, &row), ExtStatus::kOk);
    EXPECT_EQ(row.nobs, r->holdoutCount);
    ASSERT_EQ(m->statisticsRow(kExtRegionFit, 0, &row), ExtStatus::kOk);
    // The fit statistics count one observation fewer than the fit's demands: 30 demands give 29.
    EXPECT_EQ(row.nobs, r->demandCount - 1);
    int32_t first = -1, count = -1;
    ASSERT_EQ(m->getAttribute(kExtAttrFitFirst, &first), ExtStatus::kOk);
    ASSERT_EQ(m->getAttribute(kExtAttrFitCount, &count), ExtStatus::kOk);
    // The fit may start later than period 0, so only its end is fixed: it stops where the hold-out
    // begins.
    EXPECT_EQ(first + count, n - holdout);

    ExtIdmSelection chosen{};
    ASSERT_EQ(m->getAttribute(kExtAttrIdmSelection, &chosen), ExtStatus::kOk);
    EXPECT_EQ(chosen.mark, kExtIdmSelectionMark);
    EXPECT_EQ(chosen.method, r->chosenMethod);
    ExtIdmComponentResult before[3];
    // A copy is needed because r points to the model's own results, which the reset and refit
    // below replace.
    std::memcpy(before, r->components, sizeof before);

    ASSERT_EQ(m->reset(0), ExtStatus::kOk);
    // The selection was copied out before the reset and goes back in before estimate, so the refit
    // on the full series can follow it.
    ASSERT_EQ(m->setOption(kExtOptProcedureSwitch, &chosen), ExtStatus::kOk);
    prepare(m, run, 0, 8);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    ASSERT_EQ(m->getAttribute(kExtAttrResults, &r), ExtStatus::kOk);
    EXPECT_EQ(r->chosenMethod, chosen.method);
    EXPECT_EQ(r->requestedMethod, kIdmBest);
    for (int i = 0; i < 3; ++i) {
      // Components whose entry in the selection is zero are left out of the comparison.
      if (chosen.models[i] != 0) {
        EXPECT_EQ(r->components[i].model, before[i].model) << i;
      }
    }

    // Only the mark differs from the selection accepted above, so the refusal must come from the
    // mark.
    ExtIdmSelection bad = chosen;
    bad.mark = 0;
    EXPECT_EQ(m->setOption(kExtOptProcedureSwitch, &bad), ExtStatus::kFailed);
    m->destroy();
  });
}

// Specifications that cannot be used give no model and say why; a series without demand, or
// input-estimates rows, fail as the engine expects; a hold-out without demand is given up (3).
TEST_F(IdmExtension, FailuresAndAHoldoutWithoutDemand) {
  host.runAsStep([&] {
    HostJournal* journal = test::openRunJournal(host.context());
    ASSERT_NE(journal, nullptr);
    ExtCreateRecord record{};
    record.journal = journal;
    // In order: another specification's root element, a refused model code, a refused component, a
    // refused model for a component, markup cut short, and an empty IDMSpec.
    const char* bad[] = {
        "<ESMSpec><ESMSpecTable modelCode=\"SIMPLE\"/></ESMSpec>",
        "<IDMSpec><IDMSpecTable modelCode=\"HOLT\"/></IDMSpec>",
        "<IDMSpec><IDMSpecTable modelCode=\"CROSTON\"><ESMSpec><ESMSpecTable component=\"STOCK\"/></ESMSpec>"
        "</IDMSpecTable></IDMSpec>",
        "<IDMSpec><IDMSpecTable modelCode=\"CROSTON\"><ESMSpec><ESMSpecTable component=\"SIZE\" modelCode=\"WINTERS\"/>"
        "</ESMSpec></IDMSpecTable></IDMSpec>",
        "<IDMSpec><IDMSpecTable",
        "<IDMSpec/>",
    };
    for (const char* text : bad) {
      SCOPED_TRACE(text);
      EXPECT_EQ(factory()->createModel(0, text, static_cast<int64_t>(std::strlen(text)), &record), nullptr);
      EXPECT_EQ(journal->hasText(), 1);
      // Emptied after each text, so that hasText cannot be satisfied by an earlier message.
      journal->reset();
    }
    journal->release();

    Feed run;
    ExtensionModel* m = make(host.pool(), optionsFor(kIdmCroston));
    // Every value now equals the base of 0, so no period counts as a demand.
    std::fill(run.y.begin(), run.y.end(), 0.0);
    prepare(m, run, 0, 4);
    EXPECT_EQ(m->estimate(kExtFit), ExtStatus::kModelFailed);
    int32_t detail = 0;
    ASSERT_EQ(m->getAttribute(kExtAttrDetail, &detail), ExtStatus::kOk);
    // The status only says that the model failed; the detail attribute carries the reason from the
    // series code.
    EXPECT_EQ(detail, static_cast<int32_t>(IdmSeriesStatus::kNoDemands));
    ASSERT_EQ(m->reportError(ExtStatus::kModelFailed), ExtStatus::kOk);
    int32_t messages = 0;
    ASSERT_EQ(m->getAttribute(kExtAttrMessageCount, &messages), ExtStatus::kOk);
    EXPECT_EQ(messages, 1);
    // No input row has been added to this model.
    EXPECT_EQ(m->estimate(kExtForecastOnly), ExtStatus::kInputRowsUnusable);

    // Demands only before the hold-out.
    Feed early;
    // With 140 values and 40 held out, the fit covers periods 0 to 99 and the hold-out 100 to 139,
    // which are all zero from here on.
    for (size_t i = 100; i < early.y.size(); ++i) early.y[i] = 0.0;
    (void)m->reset(0);
    prepare(m, early, 40, 0, 140);
    EXPECT_EQ(m->estimate(kExtFit), ExtStatus::kHoldoutChanged);
    int32_t holdout = -1;
    ASSERT_EQ(m->getAttribute(kExtAttrHoldout, &holdout), ExtStatus::kOk);
    EXPECT_EQ(holdout, 0);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    m->destroy();
  });
}

// The mean interval between the fit region's demands decides intermittency: given a threshold
// the series does not reach, estimate stops before fitting; at the mean itself it fits.
TEST_F(IdmExtension, ThresholdScreensBeforeFitting) {
  host.runAsStep([&] {
    Feed run;
    const int32_t count = 200, holdout = 20;
    Direct direct(host.pool(), run.y, count, holdout, optionsFor(kIdmBest));
    const IdmDemandSeries& d = *direct.series;
    double total = 0;
    // The sum and the divisor must cover the same leading intervals, or the exact threshold test
    // below would miss the boundary.
    for (int32_t i = 0; i < d.fitDemands + d.leadDemands; ++i) total += d.intervals.values[i];
    const double mean = total / (d.fitDemands + d.leadDemands);

    ExtensionModel* m = make(host.pool(), optionsFor(kIdmBest));
    prepare(m, run, holdout, 0, count);
    ASSERT_TRUE(extSucceeded(m->estimate(kExtFit)));
    double reported = 0;
    ASSERT_EQ(m->getAttribute(kExtAttrIdmIntervalMean, &reported), ExtStatus::kOk);
    EXPECT_DOUBLE_EQ(reported, mean);

    // This is the next double above the mean, so the two thresholds pin the comparison to the last
    // bit: a mean below the threshold stops the fit, and an equal one passes.
    const double above = std::nextafter(mean, 1e9);
    for (double threshold : {above, mean}) {
      SCOPED_TRACE(threshold);
      (void)m->reset(0);
      prepare(m, run, holdout, 0, count);
      ASSERT_EQ(m->setOption(kExtOptIntervalThreshold, &threshold), ExtStatus::kOk);
      const ExtStatus s = m->estimate(kExtFit);
      // Starting at -1 shows that a count of 0 was really written by the model.
      int32_t detail = 0, parameters = -1;
      (void)m->getAttribute(kExtAttrDetail, &detail);
      (void)m->getAttribute(kExtAttrParameterCount, &parameters);
      if (threshold == above) {
        EXPECT_EQ(s, ExtStatus::kModelFailed);
        EXPECT_EQ(detail, kExtIdmNotIntermittent);
        EXPECT_EQ(parameters, 0);
      } else {
        EXPECT_TRUE(extSucceeded(s));
        EXPECT_GT(parameters, 0);
      }
    }
    m->destroy();
  });
}

}  // namespace
}  // namespace qtx
