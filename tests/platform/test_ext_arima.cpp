// The ARIMA extension driven as the engine drives it: ARIMAXSpec texts, the airline model on
// log AirPassengers and BJsales on its leading indicator handed through a scripted data
// provider; checked against the ARIMA code called directly and against R's arima (the peer
// values of tests/arima/data/make_reference.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "arima/arima.h"
#include "host/extension.h"
#include "numeric/basics.h"
#include "tests/support/documents.h"
#include "tests/support/extensions.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using Vec = std::vector<double>;

std::string dataPath(const std::string& name) { return std::string(test::sourceDir()) + "/tests/platform/data/ext/" + name; }

// Rows of other series in the file are passed over: a row counts only if it starts with the name
// and its comma, so a longer name with the same beginning does not match. The value is what
// follows the last comma, whatever columns stand between, and rows keep their file order, which is
// taken as the time order.
Vec airPassengersLog() {
  std::istringstream in(test::fileText(dataPath("series.csv")));
  std::string line;
  Vec out;
  // The header row is dropped.
  std::getline(in, line);
  while (std::getline(in, line))
    if (line.rfind("AirPassengers,", 0) == 0) out.push_back(std::log(std::stod(line.substr(line.rfind(',') + 1))));
  return out;
}

// Reads one number per line and skips blank lines. A file that cannot be opened gives an empty
// vector rather than an error, so a wrong path shows up only in the checks that use the series.
Vec lines(const std::string& name) {
  std::ifstream in(dataPath(name));
  Vec v;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) v.push_back(std::stod(line));
  return v;
}

const std::string kAirline = test::airlineArimax("AIRLINE");

// The coefficient "." is a missing value, which means it is to be estimated, and noIntercept
// leaves MU out of the estimates. Lead acts with a delay of 3 and is differenced once, as the
// response is. The estimation options repeat the values of mlOptions(), and the event test
// searches this text for its TFSpec element, so a change here has to be made in those places too.
const char* kLeading =
    "<ARIMAXSpec version=\"1.0\" name=\"BJ\" systemLabel=\"\">\n"
    "<ARIMAXTable constValue=\"0\" parmSet=\"0\" noIntercept=\"1\">\n"
    "<EstimationOptions method=\"ML\" noest=\"0\" converge=\"0.001\" delta=\"0.001\" gridval=\"0.005\" "
    "maxiter=\"50\" nols=\"0\" nostable=\"0\" singular=\"1e-07\"/>\n"
    "<DelayDifference delay=\"0\" numFactors=\"1\">\n<DifferenceOrder index=\"0\" value=\"1\"/>\n</DelayDifference>\n"
    "<Filter numPolynomials=\"1\" type=\"MA\">\n"
    "<Polynomial index=\"0\" type=\"SIMPLE\" numCoefficients=\"1\">\n"
    "<Coefficient index=\"0\" degree=\"1\" coefficient=\".\"/>\n</Polynomial>\n</Filter>\n"
    "<TransferFunction number=\"1\">\n"
    "<TFSpec index=\"0\" symbol=\"Lead\">\n"
    "<DelayDifference delay=\"3\" numFactors=\"1\">\n<DifferenceOrder index=\"0\" value=\"1\"/>\n</DelayDifference>\n"
    "</TFSpec>\n</TransferFunction>\n"
    "</ARIMAXTable>\n</ARIMAXSpec>\n";

// The name is passed as UTF-16 text with its length, 7 characters, so the two change together.
ModelFactory* factory() {
  ModelFactory* f = nullptr;
  EXPECT_EQ(hostModelFactoryGet(u"qkearma", 7, &f), 0);
  return f;
}

// Gives null when the specification cannot be used; otherwise the caller owns the model and ends
// it with destroy(). The journal is optional and receives the reasons for a refusal.
ExtensionModel* make(const std::string& spec, int32_t season, HostJournal* journal = nullptr) {
  ExtCreateRecord record{};
  record.seasonality = season;
  record.journal = journal;
  return factory()->createModel(0, spec.c_str(), static_cast<int64_t>(spec.size()), &record);
}

// A refit: all values estimated, the lead forecast beyond them.
void prepare(ExtensionModel* m, const Vec& y, int32_t lead, const char* name = "Y") {
  // The region covers the history and the periods to forecast: 144 values with a lead of 24 make a
  // region of 168. A back of 0 lets the forecasts start right after the last value.
  int32_t region = static_cast<int32_t>(y.size()) + lead, back = 0;
  double alpha = 0.05;
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_EQ(m->setOption(kExtOptAlpha, &alpha), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptRegionLength, &region), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptBack, &back), ExtStatus::kOk);
  ASSERT_EQ(m->setOption(kExtOptLead, &lead), ExtStatus::kOk);
  int32_t handle = -1;
  ASSERT_EQ(m->declareSeries(kExtSeriesDependent, name, static_cast<int32_t>(std::strlen(name)), &handle),
            ExtStatus::kOk);
  // ExtArray has a pointer to non-const data, hence the cast. The array refers to the caller's
  // vector, so callers keep y alive as long as the model is in use.
  ExtArray values{static_cast<int32_t>(y.size()), 0, const_cast<double*>(y.data())};
  ASSERT_EQ(m->setSeriesValues(handle, &values), ExtStatus::kOk);
}

// The model writes into the buffer given here, so count has to be the length of the result asked
// for: the whole region, history and lead together. The check is an EXPECT because gtest's ASSERT
// cannot be used in a function that returns a value.
Vec copied(ExtensionModel* m, int32_t kind, int32_t count) {
  Vec out(static_cast<size_t>(count), 0.0);
  ExtArray a{count, 0, out.data()};
  EXPECT_EQ(m->copyResultArray(kind, &a), ExtStatus::kOk);
  return out;
}

// Two non-finite values count as equal, so a check that a result is a number at all has to be made
// separately. The tolerance is relative to b: with b = 5 the default allows a difference of 5e-12,
// and with b = 0 only exact equality passes.
bool same(double a, double b, double relative = 1e-12) {
  return (numIsNonFinite(a) && numIsNonFinite(b)) || std::fabs(a - b) <= relative * std::fabs(b);
}

// The direct fits use the same settings as the specifications. With other limits or steps the
// search could stop elsewhere, and forecasts compared to 1e-12 would no longer agree.
ArimaEstimationOptions mlOptions() {
  ArimaEstimationOptions o{};
  o.method = 1, o.maxiter = 50, o.delta = 0.001, o.converge = 0.001, o.gridval = 0.005, o.singular = 1e-7;
  return o;
}

// The engine's side of the data provider as a script: each request answered by declaring the
// named series, handing its values and binding the name (or nothing, or twice).
struct Script {
  Vec values;
  // How many series are bound to the requested name; 0 answers the request with success but binds
  // nothing. It has no effect when season is above 0.
  int32_t binds = 1;
  int32_t kind = kExtSeriesInput;
  int32_t season = 0;  // above 0: the name is an event group of season - 1 monthly dummies
  // Counts the calls, so that a test can see that one name is asked for once in a fit, however
  // many series it brings.
  int32_t requests = 0;
  // A static function, so that it can be passed as a plain function pointer; the Script itself
  // arrives as the context. It stops with -1 at the first step the model refuses, and returns 0
  // otherwise, also when nothing was bound.
  static int32_t provide(ExtensionModel* model, void* context, ExtProviderRequest* request) {
    auto* s = static_cast<Script*>(context);
    ++s->requests;
    const ExtText& name = *request->name;
    for (int32_t b = 0; b < (s->season > 0 ? s->season - 1 : s->binds); ++b) {
      // The first series keeps the bare name and later ones get a number from 2 on: SEASONAL,
      // SEASONAL_2, up to SEASONAL_11 for a season of 12. Declared names differ in this way while
      // all are bound to the one requested name.
      std::string n = std::string(name.text, static_cast<size_t>(name.length)) + (b ? "_" + std::to_string(b + 1) : "");
      Vec values = s->values;
      // For a season, only the length of values matters. With season 12, dummy b = 0 is 1 at
      // periods 0, 12, 24 and so on, and b = 10 at 10, 22, 34. Period 11 of each year is in no
      // dummy: a twelfth one would make them sum to the constant, and MU could not be told apart
      // from them.
      if (s->season > 0)
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i) % s->season == b ? 1.0 : 0.0;
      int32_t handle = 0;
      if (!extSucceeded(model->declareSeries(s->kind, n.c_str(), static_cast<int32_t>(n.size()), &handle))) return -1;
      ExtArray v{static_cast<int32_t>(values.size()), 0, values.data()};
      if (model->setSeriesValues(handle, &v) != ExtStatus::kOk) return -1;
      // The binding uses the name as requested, not n; this is what joins several series to one
      // input of the specification.
      if (model->bindVariable(name.text, name.length, handle) != ExtStatus::kOk) return -1;
    }
    return 0;
  }
};

// Turns a row of the estimates table into a row that can be given to another model. The names,
// factor, lag and shift say which parameter the estimate belongs to, such as component MA, factor
// 2, lag 12 for the seasonal coefficient of the airline model. Fields not set here stay zero.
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
  put(&r.parameterLength, r.parameter, e.parameter);
  r.factor = e.factor, r.lag = e.lag, r.shift = e.shift;
  r.estimate = e.estimate;
  return r;
}

// Each test runs its body as a step of the host. A failed ASSERT inside the lambda ends that
// lambda, not the test function around it.
class ArimaExtension : public test::SessionTest {};

// The airline model through the extension forecasts as arima/ on the same series; its
// estimates read back as input-estimates rows forecast the same without estimating.
TEST_F(ArimaExtension, AirlineModelEqualsTheArimaCode) {
  host.runAsStep([&] {
    const Vec y = airPassengersLog();
    const int32_t n = static_cast<int32_t>(y.size()), lead = 24, total = n + lead;
    ExtensionModel* m = make(kAirline, 12);
    ASSERT_NE(m, nullptr);
    int32_t flags = 0;
    ASSERT_EQ(m->getAttribute(kExtAttrArimaModelFlags, &flags), ExtStatus::kOk);
    // Both bits must be set; others are ignored.
    EXPECT_EQ(flags & (kExtFlagSeasonal | kExtFlagTrend), kExtFlagSeasonal | kExtFlagTrend);
    prepare(m, y, lead, "AirLog");
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_TRUE(extSucceeded(m->checkEstimates()));
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);

    // The same model made and fitted directly.
    int32_t lags[2] = {1, 12}, d1 = 1, d12 = 12;
    // Missing coefficients are the ones to estimate, as "." is in a specification.
    double c1 = kMissing, c12 = kMissing;
    // Differences at lags 1 and 12 with no delay; below, two MA factors of one coefficient each,
    // which are multiplied.
    DelayDifference diff{0, 2, lags};
    LagFactor ma[2] = {{1, &d1, &c1}, {1, &d12, &c12}};
    ArimaNoiseModel noise{};
    noise.difference = &diff;
    noise.noIntercept = 1;
    noise.mu = noise.errorVariance = kMissing;
    noise.maFactorCount = 2;
    noise.maFactors = ma;
    ArimaxModel model{&noise, 0, nullptr};
    Vec data(y);
    // The periods to forecast are part of the record's length, with missing values for the
    // response.
    data.resize(static_cast<size_t>(total), kMissing);
    ArimaxData record{};
    record.length = total;
    record.dependent = data.data();
    ArimaSpan span{0, n, 0, {0, 0}};
    ArimaEstimationOptions options = mlOptions();
    ArimaxModel *start = nullptr, *fitted = nullptr;
    ArimaEstimates* estimates = nullptr;
    ASSERT_EQ(arimaEstimate(&model, &record, &span, &options, host.pool(), host.pool(), &start, &fitted, &estimates), ArimaStatus::kDone);
    ArimaForecasts* f = nullptr;
    // The lead is set only now, after the estimation, which used the n periods of history.
    span.lead = lead;
    // The forecast takes the fitted model, since the one built above was given with missing
    // coefficients. The 0.05 matches the alpha set in prepare().
    ASSERT_EQ(arimaForecast(fitted, &record, &span, 1, 0.05, host.pool(), host.pool(), &f), ArimaStatus::kDone);

    Vec p = copied(m, kExtResultPredicted, total), se = copied(m, kExtResultStdError, total);
    for (int32_t i = 0; i < total; ++i) {
      ASSERT_TRUE(same(p[i], f->predicted[i])) << i;
      ASSERT_TRUE(same(se[i], f->stdErr[i])) << i;
    }
    // Needed because same() accepts two missing values as equal: without it, forecasts missing on
    // both sides would pass.
    EXPECT_FALSE(numIsNonFinite(p[total - 1]));

    int32_t rows = 0;
    const ExtEstimateRecord* table = nullptr;
    ASSERT_EQ(m->estimatesTable(&rows, &table), ExtStatus::kOk);
    ASSERT_EQ(rows, 2);
    EXPECT_EQ(std::string(table[1].component.text, table[1].component.length), "MA");
    EXPECT_EQ(table[1].factor, 2);
    EXPECT_EQ(table[1].lag, 12);
    EXPECT_EQ(table[0].estimate, estimates->detail->estimates[0]);

    // The score state: the MA polynomial expanded, the values the forecast continues from.
    ExtArimaScoreState* score = nullptr;
    ExtArimaScoreHeader* header = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrArimaScoreState, &score), ExtStatus::kOk);
    ASSERT_EQ(m->getAttribute(kExtAttrArimaScoreHeader, &header), ExtStatus::kOk);
    EXPECT_EQ(header->end, n);
    EXPECT_EQ(header->lead, lead);
    EXPECT_EQ(score->method, 1);
    EXPECT_EQ(score->inputCount, 0);
    const ExtArimaResponseState& r = *score->response;
    // The factors multiply out as (1 - t1 B)(1 - t12 B^12) = 1 - t1 B - t12 B^12 + t1 t12 B^13.
    // With t1 = 0.4 and t12 = 0.55, the entries at 1, 12 and 13 are -0.4, -0.55 and 0.22, and the
    // highest degree is 1 + 12 = 13.
    const double t1 = table[0].estimate, t12 = table[1].estimate;
    ASSERT_EQ(r.maMaxDegree, 13);
    EXPECT_EQ(r.arMaxDegree, 0);
    EXPECT_DOUBLE_EQ(r.ma[1], -t1);
    EXPECT_DOUBLE_EQ(r.ma[12], -t12);
    EXPECT_DOUBLE_EQ(r.ma[13], t1 * t12);
    ASSERT_EQ(r.differenceCount, 2);
    EXPECT_EQ(r.differenceLags[1], 12);
    // Undoing the differences at lags 1 and 12 reaches back 1 + 12 = 13 periods. The values stand
    // oldest first, so the last entry is the last of the series.
    ASSERT_EQ(r.responseCount, 13);
    EXPECT_EQ(r.response[12], y[n - 1]);
    ASSERT_EQ(r.predictCount, lead);
    EXPECT_EQ(r.predict[0], p[n]);
    EXPECT_EQ(r.noiseCount, 13);
    EXPECT_EQ(r.steady, 1);

    // MU, STATIONARY and Y: no inputs.
    ExtComponentCollection* parts = nullptr;
    ASSERT_EQ(m->componentArrays(0, &parts), ExtStatus::kOk);
    // The kinds are compared as a list, so the order of the components is checked as well as their
    // presence.
    std::vector<int32_t> kinds;
    ExtComponentRecord c{};
    while (parts->next(nullptr, &c) == ExtWalkStatus::kRecord) kinds.push_back(c.kind);
    parts->release();
    EXPECT_EQ(kinds, (std::vector<int32_t>{kExtArimaComponentMu, kExtArimaComponentStationary, kExtArimaComponentY}));

    // A forecast without estimation needs its parameters from input rows. The first try has none
    // and fails, but leaves the model usable: the same one takes the rows and succeeds without a
    // reset.
    ExtensionModel* again = make(kAirline, 12);
    prepare(again, y, lead, "AirLog");
    EXPECT_EQ(again->estimate(kExtForecastOnly), ExtStatus::kModelFailed);  // no rows
    int32_t detail = 0;
    ASSERT_EQ(again->getAttribute(kExtAttrDetail, &detail), ExtStatus::kOk);
    EXPECT_EQ(detail, kExtArimaRowsUnusable);
    for (int32_t j = 0; j < rows; ++j) {
      ExtInputRow r = inputRow(table[j]);
      ASSERT_EQ(again->addInputRow(&r), ExtStatus::kOk);
    }
    ASSERT_EQ(again->estimate(kExtForecastOnly), ExtStatus::kOk);
    ASSERT_EQ(again->forecast(), ExtStatus::kOk);
    Vec q = copied(again, kExtResultPredicted, total);
    for (int32_t i = n; i < total; ++i) ASSERT_TRUE(same(q[i], p[i], 1e-9)) << i;
    // An update starts from the rows and ends at the same optimum.
    ASSERT_EQ(again->estimate(kExtUpdate), ExtStatus::kOk);
    int32_t updatedRows = 0;
    const ExtEstimateRecord* updated = nullptr;
    ASSERT_EQ(again->estimatesTable(&updatedRows, &updated), ExtStatus::kOk);
    ASSERT_EQ(updatedRows, 2);
    // The search starts from other values than the first fit and stops at its convergence limit,
    // so the estimates agree closely but not to the last digit.
    for (int32_t j = 0; j < 2; ++j) EXPECT_NEAR(updated[j].estimate, table[j].estimate, 1e-3) << j;
    again->destroy();

    // A selection fit: the first n - 12 values estimated, the hold-out forecast and scored.
    const int32_t holdout = 12;
    ExtensionModel* sel = make(kAirline, 12);
    // The region ends with the data, as nothing is forecast beyond them; this is why prepare(),
    // which adds a lead, is not used. With 144 values and a hold-out of 12, 132 are fitted and the
    // last 12 are forecast.
    int32_t region = n, handle = -1;
    ASSERT_EQ(sel->setOption(kExtOptRegionLength, &region), ExtStatus::kOk);
    ASSERT_EQ(sel->setOption(kExtOptHoldout, &holdout), ExtStatus::kOk);
    ASSERT_EQ(sel->declareSeries(kExtSeriesDependent, "AirLog", 6, &handle), ExtStatus::kOk);
    ExtArray values{n, 0, const_cast<double*>(y.data())};
    ASSERT_EQ(sel->setSeriesValues(handle, &values), ExtStatus::kOk);
    ASSERT_EQ(sel->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_EQ(sel->forecast(), ExtStatus::kOk);
    int32_t count = 0;
    ASSERT_EQ(sel->getAttribute(kExtAttrFitCount, &count), ExtStatus::kOk);
    EXPECT_EQ(count, n - holdout);
    Vec h = copied(sel, kExtResultPredicted, n);
    EXPECT_FALSE(numIsNonFinite(h[n - 1]));
    double rmse = 0, sum = 0;
    // The statistic is the root of the mean squared error over the hold-out alone, divided by its
    // 12 periods with no allowance for the number of parameters.
    for (int32_t i = n - holdout; i < n; ++i) sum += (y[i] - h[i]) * (y[i] - h[i]);
    ASSERT_EQ(sel->getAttribute(kExtAttrHoldoutStatistic, &rmse), ExtStatus::kOk);
    EXPECT_NEAR(rmse, std::sqrt(sum / holdout), 1e-12);
    FitStatisticsRecord row{};
    ASSERT_EQ(sel->statisticsRow(kExtRegionHoldout, 0, &row), ExtStatus::kOk);
    EXPECT_EQ(row.nobs, holdout);
    sel->destroy();
    // The table of the first model is read until the update is checked, so this model is destroyed
    // last.
    m->destroy();
  });
}

// BJsales on its leading indicator (delay 3, both differenced, MA(1)): the input comes through
// the data provider; the estimates agree with R's arima and the forecasts with arima/'s.
TEST_F(ArimaExtension, InputThroughTheDataProvider) {
  host.runAsStep([&] {
    const Vec y = lines("BJsales.txt");
    Script script{lines("BJsales.lead.txt")};
    const int32_t n = static_cast<int32_t>(y.size()), lead = 3, total = n + lead;
    ExtensionModel* m = make(kLeading, 1);
    ASSERT_NE(m, nullptr);
    ExtArimaDescription* d = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrDescription, &d), ExtStatus::kOk);
    // The inputs are known from the specification alone, before any series is declared.
    ASSERT_EQ(d->inputCount, 1);
    EXPECT_EQ(d->inputKinds[0], kExtArimaInputVariable);
    prepare(m, y, lead, "Sales");
    // The input is known for the history only. That is enough for 3 periods ahead, because a delay
    // of 3 makes the last forecast, at period n + 2, depend on Lead up to period n - 1.
    int32_t periods = n;
    ASSERT_EQ(m->setOption(kExtOptInputPeriods, &periods), ExtStatus::kOk);
    ASSERT_EQ(m->setDataProvider(&Script::provide, &script), ExtStatus::kOk);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    EXPECT_EQ(script.requests, 1);
    ASSERT_TRUE(extSucceeded(m->checkEstimates()));
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);

    int32_t rows = 0;
    const ExtEstimateRecord* table = nullptr;
    ASSERT_EQ(m->estimatesTable(&rows, &table), ExtStatus::kOk);
    ASSERT_EQ(rows, 2);
    // The code writes the MA polynomial as 1 - c B and R as 1 + c B. The two programs also search
    // in their own ways, hence the wider tolerance here and for the scale.
    EXPECT_NEAR(table[0].estimate, -0.62090598255351614, 2e-3);  // R's MA(1), opposite sign
    EXPECT_EQ(std::string(table[1].component.text, table[1].component.length), "SCALE");
    EXPECT_EQ(std::string(table[1].dataSetVariable.text, table[1].dataSetVariable.length), "Lead");
    EXPECT_EQ(table[1].shift, 3);
    EXPECT_NEAR(table[1].estimate, 2.69951987232586843, 2e-3);

    // arima/ on the same series.
    int32_t one = 1, d1 = 1;
    double c1 = kMissing;
    // The response has no delay and the input a delay of 3; both share the one lag of their
    // difference.
    DelayDifference diffY{0, 1, &one}, diffX{3, 1, &one};
    LagFactor ma{1, &d1, &c1};
    ArimaNoiseModel noise{};
    noise.difference = &diffY;
    noise.noIntercept = 1;
    noise.mu = noise.errorVariance = kMissing;
    noise.maFactorCount = 1;
    noise.maFactors = &ma;
    TransferFunction tf{};
    tf.difference = &diffX;
    // No polynomial is given for the input, so its whole effect is this constant, the SCALE row of
    // the table. Missing means it is estimated.
    tf.numeratorPolyConstant = kMissing;
    ArimaxModel model{&noise, 1, &tf};
    Vec dep(y), x(script.values);
    dep.resize(static_cast<size_t>(total), kMissing);
    // The input gets missing values over the lead, as the extension gets none from the script.
    x.resize(static_cast<size_t>(total), kMissing);
    double* xs[1] = {x.data()};
    ArimaxData record{};
    record.length = total;
    record.dependent = dep.data();
    record.inputCount = 1;
    record.inputs = xs;
    ArimaSpan span{0, n, 0, {0, 0}};
    ArimaEstimationOptions options = mlOptions();
    ArimaxModel *start = nullptr, *fitted = nullptr;
    ArimaEstimates* estimates = nullptr;
    ASSERT_EQ(arimaEstimate(&model, &record, &span, &options, host.pool(), host.pool(), &start, &fitted, &estimates), ArimaStatus::kDone);
    ArimaForecasts* f = nullptr;
    span.lead = lead;
    ASSERT_EQ(arimaForecast(fitted, &record, &span, 1, 0.05, host.pool(), host.pool(), &f), ArimaStatus::kDone);
    Vec p = copied(m, kExtResultPredicted, total);
    for (int32_t i = 0; i < total; ++i) ASSERT_TRUE(same(p[i], f->predicted[i])) << i;
    EXPECT_FALSE(numIsNonFinite(p[total - 1]));

    // Names by index, bounded; the input's values and its component.
    ExtText name{};
    // Index 1 is the first input, and with a single input 2 is already out of range.
    ASSERT_EQ(m->variableInfo(1, 2, &name), ExtStatus::kOk);
    EXPECT_EQ(std::string(name.text, name.length), "Lead");
    EXPECT_EQ(m->variableInfo(2, 2, &name), ExtStatus::kFailed);
    EXPECT_EQ(m->variableInfo(-1, 2, &name), ExtStatus::kFailed);
    ExtArimaInputValues* values = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrArimaInputValues, &values), ExtStatus::kOk);
    EXPECT_EQ(values->inputs, 1);
    EXPECT_EQ(values->values[0][10], script.values[10]);
    ExtComponentCollection* parts = nullptr;
    ASSERT_EQ(m->componentArrays(0, &parts), ExtStatus::kOk);
    ExtComponentRecord c{};
    const void* info = nullptr;
    bool sawInput = false;
    while (parts->next(&info, &c) == ExtWalkStatus::kRecord)
      if (c.kind == kExtArimaComponentInput) {
        sawInput = true;
        EXPECT_EQ(std::string(static_cast<const ExtText*>(info)->text, 4), "Lead");
        // The delay shows in the periods: the component at 20 is the scale times Lead at 20 - 3 =
        // 17. It is on the level of the input, not of its differences. The values are read before
        // the collection is released.
        EXPECT_NEAR(c.values[20], table[1].estimate * script.values[17], 1e-12);
      }
    parts->release();
    EXPECT_TRUE(sawInput);
    ExtArimaScoreState* score = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrArimaScoreState, &score), ExtStatus::kOk);
    ASSERT_EQ(score->inputCount, 1);
    // The delay is kept apart as the backshift, so the numerator has only its constant, the scale.
    // The input values span the whole region, 3 periods more than the past transfer function
    // values.
    EXPECT_EQ(score->inputs[0].backshift, 3);
    EXPECT_EQ(score->inputs[0].numeratorMaxDegree, 0);
    EXPECT_EQ(score->inputs[0].numerator[0], table[1].estimate);
    EXPECT_EQ(score->inputs[0].inputValueCount, total);
    EXPECT_EQ(score->inputs[0].pastTfCount, n);

    // The provider gives nothing for the name: the fit fails with a detail.
    Script none{script.values, 0};
    // After the reset the options, series and provider are given again to the same model.
    ASSERT_EQ(m->reset(0), ExtStatus::kOk);
    prepare(m, y, lead, "Sales");
    ASSERT_EQ(m->setDataProvider(&Script::provide, &none), ExtStatus::kOk);
    EXPECT_EQ(m->estimate(kExtFit), ExtStatus::kModelFailed);
    int32_t detail = 0;
    ASSERT_EQ(m->getAttribute(kExtAttrDetail, &detail), ExtStatus::kOk);
    EXPECT_EQ(detail, arimaDetailOf(ArimaStatus::kDisjointInput));
    m->destroy();
  });
}

// An event named by the specification comes through the provider as an event regressor; its
// rows carry the EVENT type.
TEST_F(ArimaExtension, EventThroughTheDataProvider) {
  host.runAsStep([&] {
    std::string spec = kLeading;
    // The text searched for must match kLeading character by character; if it is not found,
    // replace() throws.
    spec.replace(spec.find("<TFSpec index=\"0\" symbol=\"Lead\">"), std::strlen("<TFSpec index=\"0\" symbol=\"Lead\">"),
                 "<TFSpec index=\"0\" symbol=\"Strike\" type=\"EVENT\">");
    const Vec y = lines("BJsales.txt");
    Script script{Vec(y.size(), 0.0)};
    // The event is a single pulse. With the delay of 3 it acts at period 63, and after
    // differencing as +1 there and -1 at 64.
    script.values[60] = 1.0;
    script.kind = kExtSeriesEventRegressor;
    ExtensionModel* m = make(spec.c_str(), 1);
    ASSERT_NE(m, nullptr);
    ExtArimaDescription* d = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrDescription, &d), ExtStatus::kOk);
    EXPECT_EQ(d->inputKinds[0], kExtArimaInputEvent);
    prepare(m, y, 3, "Sales");
    ASSERT_EQ(m->setDataProvider(&Script::provide, &script), ExtStatus::kOk);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    int32_t rows = 0;
    const ExtEstimateRecord* table = nullptr;
    ASSERT_EQ(m->estimatesTable(&rows, &table), ExtStatus::kOk);
    ASSERT_EQ(rows, 2);
    EXPECT_EQ(std::string(table[1].variableType.text, table[1].variableType.length), "EVENT");
    EXPECT_EQ(std::string(table[1].dataSetVariable.text, table[1].dataSetVariable.length), "Strike");
    EXPECT_FALSE(numIsNonFinite(table[1].estimate));
    m->destroy();
  });
}

// Seasonal dummies by keyword: the provider binds the group's 11 monthly dummies to the one
// name, and each becomes a regressor of its own; a reset forgets the keyword.
TEST_F(ArimaExtension, KeywordEventGroup) {
  host.runAsStep([&] {
    const char* spec =
        "<ARIMAXSpec><ARIMAXTable noIntercept=\"0\"><EstimationOptions method=\"CLS\"/>"
        "<Filter type=\"AR\"><Polynomial><Coefficient degree=\"1\"/></Polynomial></Filter>"
        "</ARIMAXTable></ARIMAXSpec>";
    const Vec y = airPassengersLog();
    // The dummies run 12 periods past the response, because without a delay each forecast needs
    // their values in its own period.
    Script script{Vec(y.size() + 12, 0.0)};
    script.season = 12;
    script.kind = kExtSeriesEventRegressor;
    ExtensionModel* m = make(spec, 12);
    ASSERT_NE(m, nullptr);
    // The specification names no inputs, so this keyword is the only one. The empty keyword after
    // it is refused and adds nothing.
    EXPECT_EQ(m->addKeywordInput(194, "SEASONAL", 8), ExtStatus::kOk);
    EXPECT_EQ(m->addKeywordInput(194, "", 0), ExtStatus::kFailed);
    ExtArimaDescription* d = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrDescription, &d), ExtStatus::kOk);
    // Before the provider is asked, the group counts as one input; once its dummies are bound, the
    // input list has 11.
    ASSERT_EQ(d->inputCount, 1);
    EXPECT_EQ(d->inputKinds[0], kExtArimaInputEvent);
    prepare(m, y, 12);
    ASSERT_EQ(m->setDataProvider(&Script::provide, &script), ExtStatus::kOk);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    EXPECT_EQ(script.requests, 1);
    int32_t rows = 0;
    const ExtEstimateRecord* table = nullptr;
    ASSERT_EQ(m->estimatesTable(&rows, &table), ExtStatus::kOk);
    EXPECT_EQ(rows, 1 + 1 + 11);  // MU, AR1_1, a scale per dummy
    ExtText name{};
    ASSERT_EQ(m->variableInfo(11, 2, &name), ExtStatus::kOk);
    EXPECT_EQ(std::string(name.text, name.length), "SEASONAL_11");
    EXPECT_EQ(m->variableInfo(12, 2, &name), ExtStatus::kFailed);
    ExtArimaInputList* list = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrArimaInputList, &list), ExtStatus::kOk);
    EXPECT_EQ(list->count, 11);
    ASSERT_EQ(m->reset(0), ExtStatus::kOk);
    ASSERT_EQ(m->getAttribute(kExtAttrDescription, &d), ExtStatus::kOk);
    EXPECT_EQ(d->inputCount, 0);
    m->destroy();
  });
}

// An estimation stopped by its iteration limit is a warning in the model's journal.
TEST_F(ArimaExtension, EstimationWarningsInTheJournal) {
  host.runAsStep([&] {
    std::string spec = kAirline;
    // One iteration is too few for the airline model, which forces the warning. Stopping there is
    // no failure: estimate() still gives kOk, checkEstimates() reports the warning, and the
    // forecast can go on.
    spec.replace(spec.find("maxiter=\"50\""), std::strlen("maxiter=\"50\""), "maxiter=\"1\"");
    const Vec y = airPassengersLog();
    ExtensionModel* m = make(spec.c_str(), 12);
    prepare(m, y, 12);
    ASSERT_EQ(m->estimate(kExtFit), ExtStatus::kOk);
    ExtArimaEstimationFlags* flags = nullptr;
    ASSERT_EQ(m->getAttribute(kExtAttrArimaEstimationFlags, &flags), ExtStatus::kOk);
    ASSERT_EQ(flags->failure[kFailNotConverged], 1);
    EXPECT_EQ(m->checkEstimates(), ExtStatus::kWarnings);
    int32_t messages = 0;
    ASSERT_EQ(m->getAttribute(kExtAttrMessageCount, &messages), ExtStatus::kOk);
    EXPECT_GE(messages, 1);
    ASSERT_EQ(m->forecast(), ExtStatus::kOk);
    m->destroy();
  });
}

// Specifications that cannot be used give no model and say why; lags and counts are bounded.
TEST_F(ArimaExtension, BadSpecifications) {
  host.runAsStep([&] {
    HostJournal* journal = test::openRunJournal(host.context());
    ASSERT_NE(journal, nullptr);
    const std::string table = "<ARIMAXSpec><ARIMAXTable>";
    const std::string end = "</ARIMAXTable></ARIMAXSpec>";
    // Each text breaks a rule of its own, among them a wrong root element, a difference of lag 0,
    // a negative delay, a degree far too high, degrees in falling order, and a count of 2 transfer
    // functions with only one given.
    const std::string bad[] = {
        "<ESMSpec/>",
        "<ARIMAXSpec/>",
        table + "<DelayDifference delay=\"0\"><DifferenceOrder value=\"0\"/></DelayDifference>" + end,
        table + "<DelayDifference delay=\"-1\"/>" + end,
        table + "<Filter type=\"MA\"><Polynomial><Coefficient degree=\"100000\" coefficient=\"0.1\"/></Polynomial>"
                "</Filter>" + end,
        table + "<Filter type=\"MA\"><Polynomial><Coefficient degree=\"2\"/><Coefficient degree=\"1\"/>"
                "</Polynomial></Filter>" + end,
        table + "<Filter type=\"NUMERATOR\"/>" + end,
        table + "<TransferFunction number=\"2\"><TFSpec symbol=\"X\"/></TransferFunction>" + end,
        table + "<TransferFunction number=\"1\"><TFSpec symbol=\"\"/></TransferFunction>" + end,
        table + "<Predefined type=\"LINEAR\"/>" + end,
        table + "<Transformation transform=\"CUBE\"/>" + end,
    };
    for (const std::string& text : bad) {
      SCOPED_TRACE(text);
      EXPECT_EQ(make(text.c_str(), 12, journal), nullptr);
      EXPECT_EQ(journal->hasText(), 1);
      // Emptied after each text, so that hasText() can be satisfied only by a message about the
      // next one.
      journal->reset();
    }
    journal->release();
  });
}

}  // namespace
}  // namespace qtx
