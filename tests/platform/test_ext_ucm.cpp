// The unobserved components extension driven as the engine drives it: made from a UCMSpec text
// written by our specification writer, given a real series, estimated, forecast and read back;
// checked against the UCM code called directly and against the peer's estimates of the Nile
// local level model (tests/ucm/data/reference.json, made by tests/ucm/data/make_reference.py).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/extension.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "spec/labels.h"
#include "spec/ucm_spec.h"
#include "tests/support/test_session.h"
#include "ucm/ucm_entry.h"

namespace qtx {
namespace {

std::vector<double> loadSeries(const std::string& name, bool log = false) {
  std::ifstream in(std::string(test::sourceDir()) + "/tests/platform/data/ext/series.csv");
  std::string line;
  std::vector<double> out;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string series, date, value;
    std::getline(s, series, ',');
    std::getline(s, date, ',');
    std::getline(s, value, ',');
    if (series == name) out.push_back(log ? std::log(std::stod(value)) : std::stod(value));
  }
  return out;
}

const nlohmann::json& reference() {
  static nlohmann::json j = [] {
    std::ifstream in(std::string(test::sourceDir()) + "/tests/ucm/data/reference.json");
    return nlohmann::json::parse(in);
  }();
  return j;
}

// A description with room of its own, everything off and every value to be estimated.
struct Model {
  UcmComponentSettings c{};
  std::vector<UcmSeasonSpec> seasons = std::vector<UcmSeasonSpec>(kUcmMaxSeasons);
  std::vector<UcmBlockSeasonSpec> blockSeasons = std::vector<UcmBlockSeasonSpec>(kUcmMaxBlockSeasons);
  std::vector<UcmCycleSpec> cycles = std::vector<UcmCycleSpec>(kUcmMaxCycles);
  TransformChoice transform{0, 0.0, 0};
  UcmDescription d{};
  Model() {
    c.seasons = seasons.data();
    c.blockSeasons = blockSeasons.data();
    c.cycles = cycles.data();
    c.irregularVariance = c.levelVariance = c.slopeVariance = c.arVariance = c.arDampingFactor = kMissing;
    d.transforms = &transform;
    d.components = &c;
  }
  Model& basic(int season) {
    c.irregularOn = c.levelOn = c.slopeOn = 1;
    seasons[0] = UcmSeasonSpec{season, {kMissing}, {0}, 0, 0};
    c.seasonCount = 1;
    return *this;
  }
  Model& localLevel() {
    c.irregularOn = c.levelOn = 1;
    return *this;
  }
};

// The UCMSpec text of a model (our writer's output).
std::string specText(HostPool* pool, const Model& m, const char* label = "UCM model") {
  Name32 name{};
  name.length = 5;
  std::memcpy(name.text, "SALES", 5);
  SpecLabel l{};
  l.length = static_cast<uint16_t>(std::strlen(label));
  std::memcpy(l.text, label, l.length);
  int32_t status = -1;
  char* doc = specWriteUcm(&m.d, pool, 0, nullptr, nullptr, &name, &l, &l, 3, "test", &status);
  EXPECT_EQ(status, 0);
  return doc ? doc : "";
}

ModelFactory* factory() {
  ModelFactory* f = nullptr;
  EXPECT_EQ(hostModelFactoryGet(u"qkeucm", 6, &f), 0);
  return f;
}

ExtensionModel* make(const std::string& spec, HostJournal* journal = nullptr) {
  ExtCreateRecord record{};
  record.seasonality = 12;
  record.journal = journal;
  return factory()->createModel(0, spec.data(), static_cast<int64_t>(spec.size()), &record);
}

// A refit (fit every value, forecast the lead) or a selection fit with a hold-out.
void prepare(ExtensionModel* m, std::vector<double>& y, int32_t lead, int32_t holdout) {
  int32_t n = static_cast<int32_t>(y.size());
  int32_t region = holdout > 0 ? n : n + lead;
  ASSERT_EQ(m->setOption(kExtOptRegionLength, &region), ExtStatus::kOk);
  if (holdout > 0) {
    ASSERT_EQ(m->setOption(kExtOptHoldout, &holdout), ExtStatus::kOk);
  } else {
    int32_t back = 0;
    ASSERT_EQ(m->setOption(kExtOptBack, &back), ExtStatus::kOk);
    ASSERT_EQ(m->setOption(kExtOptLead, &lead), ExtStatus::kOk);
  }
  int32_t handle = 0;
  ASSERT_EQ(m->declareSeries(kExtSeriesDependent, "SALES", 5, &handle), ExtStatus::kOk);
  ExtArray values{n, 0, y.data()};
  ASSERT_EQ(m->setSeriesValues(handle, &values), ExtStatus::kOk);
}

std::vector<double> result(ExtensionModel* m, int32_t kind) {
  ExtArray a{};
  EXPECT_EQ(m->resultArray(kind, &a), ExtStatus::kOk);
  return a.values ? std::vector<double>(a.values, a.values + a.count) : std::vector<double>{};
}

class UcmExtension : public test::SessionTest {};

// Runs a test body as a procedure step; the step must end normally (a trapped floating-point
// fault ends it early and would otherwise pass unseen).
template <class Host, class Body>
void RunStep(Host& host, Body body) {
  bool finished = false;
  int rc = host.runAsStep([&] {
    body();
    finished = true;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(finished);
}

// A basic structural model of log AirPassengers through the extension gives the UCM code's own
// estimates and forecasts, from period 0 through the lead.
TEST_F(UcmExtension, BasicStructuralModelEqualsTheUcmCode) {
  RunStep(host, [&] {
    std::vector<double> y = loadSeries("AirPassengers", true);
    Model spec;
    spec.basic(12);
    ExtensionModel* m = make(specText(host.pool(), spec));
    ASSERT_NE(m, nullptr);
    prepare(m, y, 12, 0);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ExtStatus check = m->checkEstimates();
    EXPECT_TRUE(check == ExtStatus::kOk || check == ExtStatus::kWarnings) << extStatusValue(check);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);

    // The same description estimated and forecast directly.
    Model direct;
    direct.basic(12);
    UcmSeriesData series{144, y.data(), 0, 0, nullptr, 0};
    OptimizerSession session{};
    UcmFitOptions options;
    UcmFitResult fit;
    ASSERT_EQ(ucmEstimate(host.pool(), &series, &direct.d, &options, &session, &fit), UcmFitStatus::kDone);
    UcmForecastResult f;
    ASSERT_EQ(ucmForecastDescription(host.pool(), &series, 12, &direct.d, 0.05, &f), UcmForecastStatus::kDone);
    ucmOptimizerRelease(&session);

    std::vector<double> predicted = result(m, kExtResultPredicted), se = result(m, kExtResultStdError);
    std::vector<double> lower = result(m, kExtResultLower), upper = result(m, kExtResultUpper);
    ASSERT_EQ(predicted.size(), 156u);
    for (size_t t = 0; t < 156; ++t) {
      if (numIsNonFinite(f.predicted[t])) {
        EXPECT_TRUE(numIsNonFinite(predicted[t])) << t;
        continue;
      }
      EXPECT_DOUBLE_EQ(predicted[t], f.predicted[t]) << t;
      EXPECT_DOUBLE_EQ(se[t], f.stdErr[t]) << t;
      EXPECT_DOUBLE_EQ(lower[t], f.lower[t]) << t;
      EXPECT_DOUBLE_EQ(upper[t], f.upper[t]) << t;
    }
    // Estimates table: one row per estimated variance, named by component.
    int32_t count = 0;
    const ExtEstimateRecord* rows = nullptr;
    ASSERT_EQ(m->estimatesTable(&count, &rows), ExtStatus::kOk);
    ASSERT_EQ(count, fit.parameterCount);
    std::vector<std::string> components;
    for (int32_t i = 0; i < count; ++i) {
      components.emplace_back(rows[i].component.text, rows[i].component.length);
      EXPECT_DOUBLE_EQ(rows[i].estimate, fit.estimates[i]);
      EXPECT_EQ(std::string(rows[i].parameter.text, rows[i].parameter.length), "ERROR VARIANCE");
    }
    EXPECT_EQ(components, (std::vector<std::string>{"LEVEL", "SLOPE", "SEASON1", "IRREGULAR"}));  // the profiled scale last
    int32_t parameters = 0, flags = 0, fitCount = 0, fitFirst = -1;
    ASSERT_EQ(m->getAttribute(kExtAttrParameterCount, &parameters), ExtStatus::kOk);
    EXPECT_EQ(parameters, fit.parameterCount);
    ASSERT_EQ(m->getAttribute(kExtAttrUcmModelFlags, &flags), ExtStatus::kOk);
    EXPECT_EQ(flags, kExtFlagSeasonal | kExtFlagTrend);
    ASSERT_EQ(m->getAttribute(kExtAttrFitCount, &fitCount), ExtStatus::kOk);
    ASSERT_EQ(m->getAttribute(kExtAttrFitFirst, &fitFirst), ExtStatus::kOk);
    EXPECT_EQ(fitFirst + fitCount, 144);
    const ExtUcmResultView* view = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrUcmResultView, &view), ExtStatus::kOk);
    EXPECT_EQ(view->offset, 0);
    EXPECT_EQ(view->counts[0], 144);
    EXPECT_EQ(view->counts[1], 12);
    EXPECT_TRUE(numIsNonFinite(predicted[static_cast<size_t>(view->startup)]));
    EXPECT_FALSE(numIsNonFinite(predicted[static_cast<size_t>(view->startup + 1)]));

    // Components over fit and lead: level, slope, irregular and the season, then the trend and
    // all but the irregular, smoothed.
    ExtComponentCollection* c = nullptr;
    ASSERT_EQ(m->componentArrays(0, &c), ExtStatus::kOk);
    ASSERT_EQ(c->count(), 14);
    const UcmComponentSeries* parts[6] = {&f.level, &f.slope, &f.irregular, &f.seasons[0],
                                          &f.aggregates[kUcmAggregateTrend], &f.aggregates[kUcmAggregateSignal]};
    const int32_t kinds[6] = {kExtUcmComponentLevel, kExtUcmComponentSlope, kExtUcmComponentIrregular,
                              kExtUcmComponentSeason, kExtUcmComponentTrend, kExtUcmComponentSignal};
    for (int32_t k = 0; k < 6; ++k) {
      ExtComponentRecord r{};
      ASSERT_EQ(c->next(nullptr, &r), ExtWalkStatus::kRecord);
      EXPECT_EQ(r.kind, kinds[k] | kExtUcmComponentSmoothed);
      EXPECT_EQ(r.word, 0);
      EXPECT_EQ(r.count, 156);
      for (int32_t t : {100, 150}) {
        EXPECT_DOUBLE_EQ(r.values[t], parts[k]->value[t]) << k;
        EXPECT_DOUBLE_EQ(r.standardErrors[t], parts[k]->stdErr[t]) << k;
      }
    }
    // Then the smoothed innovation over the fit and the disturbances of level, slope and season
    // over fit and lead, on the model's scale.
    const UcmComponentSeries* smoothed[4] = {&f.innovation, &f.levelDisturbance, &f.slopeDisturbance,
                                             &f.seasonDisturbances[0]};
    const int32_t more[4] = {kExtUcmComponentInnovation, kExtUcmComponentDisturbance + kExtUcmComponentLevel,
                             kExtUcmComponentDisturbance + kExtUcmComponentSlope,
                             kExtUcmComponentDisturbance + kExtUcmComponentSeason};
    for (int32_t k = 0; k < 4; ++k) {
      ExtComponentRecord r{};
      ASSERT_EQ(c->next(nullptr, &r), ExtWalkStatus::kRecord);
      EXPECT_EQ(r.kind, more[k] | kExtUcmComponentSmoothed);
      EXPECT_EQ(r.count, k == 0 ? 144 : 156);
      for (int32_t t : {100, 143}) {
        EXPECT_DOUBLE_EQ(r.values[t], smoothed[k]->value[t]) << k;
        EXPECT_DOUBLE_EQ(r.standardErrors[t], smoothed[k]->stdErr[t]) << k;
      }
    }
    // Last the one-step series of level, slope, irregular and season, flagged filtered.
    for (int32_t k = 0; k < 4; ++k) {
      ExtComponentRecord r{};
      ASSERT_EQ(c->next(nullptr, &r), ExtWalkStatus::kRecord);
      EXPECT_EQ(r.kind, kinds[k] | kExtUcmComponentFiltered);
      EXPECT_EQ(r.word, 0);
      EXPECT_EQ(r.count, 156);
      for (int32_t t : {100, 150}) {
        EXPECT_DOUBLE_EQ(r.values[t], parts[k]->filtered[t]) << k;
        EXPECT_DOUBLE_EQ(r.standardErrors[t], parts[k]->filteredStdErr[t]) << k;
      }
    }
    ExtComponentRecord r{};
    EXPECT_EQ(c->next(nullptr, &r), ExtWalkStatus::kEnd);
    c->release();

    ExtText label{};
    ASSERT_EQ(m->getAttribute(kExtAttrLabel, &label), ExtStatus::kOk);
    EXPECT_EQ(std::string(label.text, static_cast<size_t>(label.length)), "UCM model");
    m->destroy();
  });
}

// The Nile local level model: the peer's maximum likelihood estimates, a flat forecast, and a
// selection fit that scores its hold-out.
TEST_F(UcmExtension, NileLocalLevelMatchesThePeer) {
  RunStep(host, [&] {
    std::vector<double> y = loadSeries("Nile");
    ASSERT_EQ(y.size(), 100u);
    Model spec;
    spec.localLevel();
    ExtensionModel* m = make(specText(host.pool(), spec));
    ASSERT_NE(m, nullptr);
    prepare(m, y, 5, 0);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_TRUE(extSucceeded(m->checkEstimates()));
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    int32_t count = 0;
    const ExtEstimateRecord* rows = nullptr;
    ASSERT_EQ(m->estimatesTable(&count, &rows), ExtStatus::kOk);
    ASSERT_EQ(count, 2);
    const auto& mle = reference()["nile_mle"]["params"];
    EXPECT_EQ(std::string(rows[0].component.text, 5), "LEVEL");
    EXPECT_NEAR(rows[0].estimate, double(mle[1]), 0.02 * double(mle[1]));
    EXPECT_EQ(std::string(rows[1].component.text, 9), "IRREGULAR");
    EXPECT_NEAR(rows[1].estimate, double(mle[0]), 0.01 * double(mle[0]));
    std::vector<double> p = result(m, kExtResultPredicted);
    ASSERT_EQ(p.size(), 105u);
    for (size_t t = 100; t < 105; ++t) EXPECT_NEAR(p[t], 798.37, 1.0);
    EXPECT_DOUBLE_EQ(p[104], p[100]);

    // The same model as a selection candidate: fit on 88, forecast the 12 held out.
    ASSERT_EQ(m->reset(0), ExtStatus::kOk);
    prepare(m, y, 0, 12);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    p = result(m, kExtResultPredicted);
    ASSERT_EQ(p.size(), 100u);
    int32_t fitCount = 0, fitFirst = 0;
    (void)m->getAttribute(kExtAttrFitCount, &fitCount);
    (void)m->getAttribute(kExtAttrFitFirst, &fitFirst);
    EXPECT_EQ(fitFirst + fitCount, 88);
    double holdout = kMissing, fitStat = kMissing;
    ASSERT_EQ(m->getAttribute(kExtAttrHoldoutStatistic, &holdout), ExtStatus::kOk);
    ASSERT_EQ(m->getAttribute(kExtAttrFitStatistic, &fitStat), ExtStatus::kOk);
    double sse = 0;
    for (size_t t = 88; t < 100; ++t) sse += (y[t] - p[t]) * (y[t] - p[t]);
    EXPECT_NEAR(holdout, std::sqrt(sse / 12), 1e-9);
    EXPECT_FALSE(numIsNonFinite(fitStat));
    m->destroy();
  });
}

// Forecast-only from input-estimates rows: the rows' variances as they are, no estimation;
// rows that name no part of the model are refused with -15.
TEST_F(UcmExtension, ForecastOnlyFromInputRows) {
  RunStep(host, [&] {
    std::vector<double> y = loadSeries("Nile");
    Model spec;
    spec.localLevel();
    ExtensionModel* m = make(specText(host.pool(), spec));
    ASSERT_NE(m, nullptr);
    auto row = [](const char* component, double value) {
      ExtInputRow r{};
      r.componentLength = static_cast<int32_t>(std::strlen(component));
      std::memcpy(r.component, component, static_cast<size_t>(r.componentLength));
      r.parameterLength = 14;
      std::memcpy(r.parameter, "ERROR VARIANCE", 14);
      r.estimate = value;
      return r;
    };
    prepare(m, y, 5, 0);
    ExtInputRow irregular = row("IRREGULAR", 15099.0), level = row("LEVEL", 1469.1);
    ASSERT_EQ(m->addInputRow(&irregular), ExtStatus::kOk);
    ASSERT_EQ(m->addInputRow(&level), ExtStatus::kOk);
    ASSERT_EQ(m->estimate(kExtForecastOnly), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    std::vector<double> p = result(m, kExtResultPredicted), se = result(m, kExtResultStdError);
    const auto& ref = reference()["nile_fixed"];
    for (size_t h = 0; h < 5; ++h) {
      EXPECT_NEAR(p[100 + h], double(ref["forecast_mean"][h]), 1e-6);
      EXPECT_NEAR(se[100 + h] * se[100 + h], double(ref["forecast_var"][h]), 1e-4);
    }
    ASSERT_EQ(m->reset(0), ExtStatus::kOk);
    prepare(m, y, 5, 0);
    ExtInputRow wrong = row("CYCLE1", 1.0);
    ASSERT_EQ(m->addInputRow(&irregular), ExtStatus::kOk);
    ASSERT_EQ(m->addInputRow(&wrong), ExtStatus::kOk);
    EXPECT_EQ(m->estimate(kExtForecastOnly), ExtStatus::kInputRowsUnusable);
    m->destroy();
  });
}

// Missing values at the end of the fit region are forecast with the lead: the model's span
// ends at the last value, and the results still run to the region's end.
TEST_F(UcmExtension, TrailingMissingValuesAreForecast) {
  RunStep(host, [&] {
    std::vector<double> y = loadSeries("Nile");
    for (size_t t = 97; t < 100; ++t) y[t] = kMissing;
    Model spec;
    spec.localLevel();
    ExtensionModel* m = make(specText(host.pool(), spec));
    ASSERT_NE(m, nullptr);
    prepare(m, y, 5, 0);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    std::vector<double> p = result(m, kExtResultPredicted);
    ASSERT_EQ(p.size(), 105u);
    for (size_t t = 98; t < 105; ++t) EXPECT_DOUBLE_EQ(p[t], p[97]) << t;  // a local level forecasts flat
    for (size_t t = 97; t < 105; ++t) EXPECT_FALSE(numIsNonFinite(p[t])) << t;
    m->destroy();
  });
}

std::vector<double> lines(const char* file) {
  std::ifstream in(std::string(test::sourceDir()) + "/tests/platform/data/ext/" + file);
  std::vector<double> out;
  for (double v; in >> v;) out.push_back(v);
  return out;
}

// A data provider that hands one series for every name asked, as the engine's does.
struct Provider {
  std::vector<double> values;
  int32_t requests = 0;
  bool refuse = false;
  static int32_t provide(ExtensionModel* model, void* context, ExtProviderRequest* request) {
    auto* p = static_cast<Provider*>(context);
    ++p->requests;
    if (p->refuse) return -1;
    int32_t handle = 0;
    if (!extSucceeded(model->declareSeries(kExtSeriesInput, request->name->text, request->name->length, &handle)))
      return -1;
    ExtArray v{static_cast<int32_t>(p->values.size()), 0, p->values.data()};
    if (model->setSeriesValues(handle, &v) != ExtStatus::kOk) return -1;
    return model->bindVariable(request->name->text, request->name->length, handle) != ExtStatus::kOk ? -1 : 0;
  }
};

// BJsales on its leading indicator three periods back, with a local linear trend: the input
// comes through the data provider over fit and lead, and the extension's forecasts are the
// UCM code's own with the same regressor column, and the peer's.
TEST_F(UcmExtension, LeadingIndicatorThroughTheProvider) {
  RunStep(host, [&] {
    std::vector<double> y = lines("BJsales.txt");
    Provider provider{lines("BJsales.lead.txt")};
    ASSERT_EQ(y.size(), 150u);
    ASSERT_EQ(provider.values.size(), 150u);
    y.resize(140);  // the last ten periods are forecast from the indicator's values

    Model spec;
    spec.c.irregularOn = spec.c.levelOn = spec.c.slopeOn = 1;
    spec.c.regressorCount = 1;
    TransformChoice transforms[2] = {{0, 0.0, 0}, {0, 0.0, 0}};
    UcmInputDelay delay{3, 0, nullptr};
    spec.d.transforms = transforms;
    spec.d.delays = &delay;
    Name32 names[2]{};
    nameSet(&names[0], "SALES");
    nameSet(&names[1], "LEAD");
    SpecLabel l{};
    int32_t status = -1;
    const char* doc = specWriteUcm(&spec.d, host.pool(), 0, names, nullptr, &names[0], &l, &l, 3, "test", &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(std::strstr(doc, "<Input symbol=\"LEAD\">"), nullptr) << doc;

    ExtensionModel* m = make(doc);
    ASSERT_NE(m, nullptr);
    const ExtUcmInputNeed* need = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrUcmInputNeed, &need), ExtStatus::kOk);
    EXPECT_EQ(need->inputs, 1);
    int32_t periods = 150;
    ASSERT_EQ(m->setOption(kExtOptInputPeriods, &periods), ExtStatus::kOk);
    ASSERT_EQ(m->setDataProvider(&Provider::provide, &provider), ExtStatus::kOk);
    prepare(m, y, 10, 0);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    EXPECT_EQ(provider.requests, 1);
    ASSERT_TRUE(extSucceeded(m->checkEstimates()));
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);

    // The same description directly: estimated on the fit, forecast over the indicator's lead.
    Model direct;
    direct.c.irregularOn = direct.c.levelOn = direct.c.slopeOn = 1;
    direct.c.regressorCount = 1;
    direct.d.transforms = transforms;
    direct.d.delays = &delay;
    std::vector<double> yFull(y);
    yFull.resize(150, kMissing);
    const double* columns[1] = {provider.values.data()};
    UcmSeriesData fitSeries{140, y.data(), 0, 0, columns, 0};
    UcmSeriesData series{150, yFull.data(), 0, 0, columns, 0};
    OptimizerSession session{};
    UcmFitOptions options;
    UcmFitResult fit;
    ASSERT_EQ(ucmEstimate(host.pool(), &fitSeries, &direct.d, &options, &session, &fit), UcmFitStatus::kDone);
    UcmForecastResult f;
    ASSERT_EQ(ucmForecastDescription(host.pool(), &series, 10, &direct.d, 0.05, &f), UcmForecastStatus::kDone);
    ucmOptimizerRelease(&session);
    const int32_t o = direct.d.spanStart;
    EXPECT_EQ(o, 3);  // the delay's first rows have no indicator value
    ASSERT_EQ(f.n + f.lead, 150 - o);

    std::vector<double> predicted = result(m, kExtResultPredicted), se = result(m, kExtResultStdError);
    ASSERT_EQ(predicted.size(), 150u);
    for (int32_t t = 0; t < 150; ++t) {
      const size_t u = static_cast<size_t>(t);
      if (t < o || numIsNonFinite(f.predicted[t - o])) {
        EXPECT_TRUE(numIsNonFinite(predicted[u])) << t;
        continue;
      }
      EXPECT_DOUBLE_EQ(predicted[u], f.predicted[t - o]) << t;
      EXPECT_DOUBLE_EQ(se[u], f.stdErr[t - o]) << t;
    }
    // The peer's forecasts of the same model (tests/platform/data/ext/make_bjsales_ucm.py); the
    // estimates differ in their last digits, so to 0.01.
    const double peer[10] = {256.9205, 257.3724, 258.4047, 258.1893, 258.9895,
                             257.9618, 257.5723, 257.0669, 257.7510, 257.9418};
    for (size_t t = 140; t < 150; ++t) EXPECT_NEAR(predicted[t], peer[t - 140], 0.01) << t;

    // What the engine reads back: the input's values over fit and lead and its name.
    const ExtUcmInputValues* inputs = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrUcmInputValues, &inputs), ExtStatus::kOk);
    ASSERT_EQ(inputs->inputs, 1);
    ASSERT_EQ(inputs->periods, 150);
    EXPECT_DOUBLE_EQ(inputs->values[0][149], provider.values[149]);
    const ExtUcmInputSummary* summary = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrUcmInputSummary, &summary), ExtStatus::kOk);
    EXPECT_EQ(summary->inputs, 1);
    ExtText name{};
    ASSERT_EQ(m->variableInfo(1, 2, &name), ExtStatus::kOk);
    EXPECT_EQ(std::string(name.text, static_cast<size_t>(name.length)), "LEAD");
    EXPECT_FALSE(extSucceeded(m->variableInfo(2, 2, &name)));

    // A provider that cannot give the input fails the fit.
    ASSERT_EQ(m->reset(0), ExtStatus::kOk);
    provider.refuse = true;
    prepare(m, y, 10, 0);
    EXPECT_FALSE(extSucceeded(m->estimate(kExtFit)));
    m->destroy();
  });
}

// Specifications the extension cannot use are refused at creation with a journal line; a
// series too short to fit ends the estimation as a model outcome.
TEST_F(UcmExtension, RefusedSpecificationsAndShortSeries) {
  RunStep(host, [&] {
    struct Case {
      std::string spec;
      const char* why;
    } cases[] = {
        {"<ESMSpec/>", "not a UCMSpec"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"></UCMSpecTable></UCMSpec>", "no component"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Season length=\"1\"/></UCMSpecTable></UCMSpec>",
         "season length"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"1\"><Level/></UCMSpecTable></UCMSpec>", "an Input missing"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><Input symbol=\"X\"/></UCMSpecTable></UCMSpec>",
         "an Input too many"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"1\"><Level/><Input/></UCMSpecTable></UCMSpec>", "no symbol"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"1\"><Level/><Input symbol=\"X\"><DelayDifference delay=\"-1\""
         " numFactors=\"0\"/></Input></UCMSpecTable></UCMSpec>",
         "negative delay"},
        // Numbers out of range: refused, never converted (nor trapped while read).
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level initialVariance=\"1e309\"/></UCMSpecTable></UCMSpec>",
         "an overflowing variance"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><BlockSeason length=\"4\" blocksize=\"2\""
         " offset=\"1e300\"/></UCMSpecTable></UCMSpec>",
         "a huge block offset"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><BlockSeason length=\"4\" blocksize=\"2\""
         " offset=\"-3\"/></UCMSpecTable></UCMSpec>",
         "a negative block offset"},
        // Parameter constraints naming what the model does not have, or no term at all.
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><ParameterConstraint value=\"0\">"
         "<ConstraintTerm component=\"CYCLE1\" parameter=\"DAMPING FACTOR\"/></ParameterConstraint>"
         "</UCMSpecTable></UCMSpec>",
         "a constraint on a cycle the model lacks"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><ParameterConstraint value=\"0\">"
         "<ConstraintTerm component=\"LEVEL\" parameter=\"FREQUENCY\"/></ParameterConstraint>"
         "</UCMSpecTable></UCMSpec>",
         "a parameter the component has not"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"1\"><Level/><Input symbol=\"X\"/><ParameterConstraint "
         "value=\"0\"><ConstraintTerm component=\"INPUT\" input=\"X\"/></ParameterConstraint>"
         "</UCMSpecTable></UCMSpec>",
         "the variance of an input without a random coefficient"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><ParameterConstraint value=\"0\">"
         "<ConstraintTerm component=\"DEPLAG1\" parameter=\"COEFFICIENT\"/></ParameterConstraint>"
         "</UCMSpecTable></UCMSpec>",
         "a lag coefficient of a model without lags"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><DependentLags><Filter><FilterTerm degree=\"1\"/>"
         "<FilterTerm degree=\"12\"/></Filter></DependentLags><ParameterConstraint value=\"0\"><ConstraintTerm "
         "component=\"DEPLAG1\" parameter=\"COEFFICIENT\"/></ParameterConstraint></UCMSpecTable></UCMSpec>",
         "a lag coefficient of a two-term factor without its degree"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><DependentLags><Filter><FilterTerm degree=\"1\"/>"
         "</Filter></DependentLags><ParameterConstraint value=\"0\"><ConstraintTerm component=\"DEPLAG1\" "
         "parameter=\"COEFFICIENT\" degree=\"2\"/></ParameterConstraint></UCMSpecTable></UCMSpec>",
         "a lag degree the factor lacks"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><ParameterConstraint value=\"0\">"
         "<ConstraintTerm component=\"LEVEL\" degree=\"1\"/></ParameterConstraint></UCMSpecTable></UCMSpec>",
         "a degree on a variance"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><ParameterConstraint value=\"0\" type=\"NE\"/>"
         "</UCMSpecTable></UCMSpec>",
         "an unknown constraint type"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><ParameterConstraint value=\"0\"/>"
         "</UCMSpecTable></UCMSpec>",
         "a constraint without terms"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><SplineSeason length=\"12\" degree=\"0\"/>"
         "</UCMSpecTable></UCMSpec>",
         "a spline season without knots of degree 0"},
        // Given values the filter would square past the doubles (they stopped the whole step).
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level initialVariance=\"1e308\" fixedVariance=\"1\"/>"
         "</UCMSpecTable></UCMSpec>",
         "a huge fixed level variance"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><SplineSeason length=\"12\" knots=\"4 8\""
         " initialVariance=\"1e308\" fixedVariance=\"1\"/></UCMSpecTable></UCMSpec>",
         "a huge spline season variance"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"1\"><Level/><Input symbol=\"X\" Random=\"1\""
         " initialVariance=\"1e308\" fixedVariance=\"1\"/></UCMSpecTable></UCMSpec>",
         "a huge fixed random input variance"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"1\"><Level/><Input symbol=\"X\" splineType=\"1\" nKnots=\"1\""
         " minInput=\"-1e308\" maxInput=\"1e308\"/></UCMSpecTable></UCMSpec>",
         "huge spline limits"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"2\"><Level/><Input symbol=\"X\"/><Input symbol=\"Z\"/>"
         "<RegressionConstraint weights=\"1e300 1e300\" value=\"1\"/></UCMSpecTable></UCMSpec>",
         "huge regression constraint weights"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><Irregular/><ParameterConstraint value=\"1\">"
         "<ConstraintTerm component=\"LEVEL\" weight=\"1e308\"/><ConstraintTerm component=\"IRREGULAR\"/>"
         "</ParameterConstraint></UCMSpecTable></UCMSpec>",
         "a huge parameter constraint weight"},
        {"<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><DependentLags fixedCoefficients=\"1\"><Filter>"
         "<FilterTerm degree=\"1\" coefficient=\"1e308\"/></Filter></DependentLags></UCMSpecTable></UCMSpec>",
         "a huge fixed dependent lag coefficient"},
    };
    // Spline seasons whose basis would take hours and gigabytes to decompose, or whose columns
    // would be thousands of states: bounded as the spline inputs' knots are.
    auto splineSeasons = [](int count, int knots, int groupPositions) {
      std::string t = "<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/>";
      for (int s = 0; s < count; ++s) {
        t += "<SplineSeason length=\"5000\" knots=\"";
        for (int k = 0; k < knots; ++k) t += std::to_string(k + 2) + " ";
        t += "\" knotGroups=\"";
        for (int k = 0; k < groupPositions; ++k) t += std::to_string(k + 1) + (k % 20 == 19 ? ";" : " ");
        t += "1 2\"/>";
      }
      return t + "</UCMSpecTable></UCMSpec>";
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({"<UCMSpec><UCMSpecTable numIndependent=\"1\"><Level/><Input symbol=\"X\"/><RegressionConstraint "
                   "weights=\"1\" value=\"1\"/><SplineSeason length=\"12\" knots=\"4 8\" initialVariance=\"0\" "
                   "fixedVariance=\"1\"/></UCMSpecTable></UCMSpec>",
                   "a regression constraint beside a deterministic spline season's columns"});
    // A word of a list past the doubles (it overflowed inside the conversion and aborted).
    for (const char* list : {"knots=\"4 1e999\"", "knots=\"4 8\" knotGroups=\"1 2; 3 11e9990\""})
      all.push_back({std::string("<UCMSpec><UCMSpecTable numIndependent=\"0\"><Level/><SplineSeason length=\"12\" ") +
                         list + "/></UCMSpecTable></UCMSpec>",
                     list});
    all.push_back({"<UCMSpec><UCMSpecTable numIndependent=\"2\"><Level/><Input symbol=\"X\"/><Input symbol=\"Z\"/>"
                   "<RegressionConstraint weights=\"1 -1e999\" value=\"1\"/></UCMSpecTable></UCMSpec>",
                   "a regression weight past the doubles"});
    all.push_back({splineSeasons(4, 2, 0), "four spline seasons"});
    all.push_back({splineSeasons(1, 1001, 0), "a spline season of 1001 knots"});
    all.push_back({splineSeasons(1, 2, 1000), "knot groups of 1002 positions"});  // 50 groups of 20 and one of 2
    for (const Case& c : all) {
      EXPECT_EQ(make(c.spec), nullptr) << c.why;
    }
    // At the bounds the documents are read.
    for (const std::string& spec : {splineSeasons(3, 2, 0), splineSeasons(1, 1000, 990)}) {
      ExtensionModel* m = make(spec);
      EXPECT_NE(m, nullptr) << spec.substr(0, 200);
      if (m) m->destroy();
    }
    Model spec;
    spec.localLevel();
    ExtensionModel* m = make(specText(host.pool(), spec));
    ASSERT_NE(m, nullptr);
    std::vector<double> y = {1.0};
    prepare(m, y, 3, 0);
    EXPECT_EQ(m->estimate(kExtFit), ExtStatus::kModelFailed);
    int32_t detail = 0;
    (void)m->getAttribute(kExtAttrDetail, &detail);
    EXPECT_EQ(detail, 201);
    ExtArray a{};
    EXPECT_FALSE(extSucceeded(m->resultArray(kExtResultPredicted, &a)));
    m->destroy();
  });
}

}  // namespace
}  // namespace qtx
