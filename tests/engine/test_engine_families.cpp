// The engine with the ARIMA and intermittent demand families: candidates fitted through their
// extensions next to smoothing candidates, the chosen model's forecasts checked against the
// extension driven directly (whose agreement with arima/ and the demand code the extension tests
// show), inputs handed through the data provider and written to OUTINDEP=, names no data set
// holds, and the intermittent series that leaves the later candidates out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/interval.h"
#include "engine/eng_events.h"
#include "engine/eng_family.h"
#include "host/extension.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "spec/esm_spec.h"
#include "spec/idm_spec.h"
#include "spec/selection.h"
#include "tests/engine/documents.h"
#include "tests/support/documents.h"
#include "tests/support/test_session.h"

int32_t engEntry(void*, void*, void*, void*);

namespace fs = std::filesystem;
using namespace qtx;
using qtx::test::csvRows;
using qtx::test::Rows;

namespace {

using Vec = std::vector<double>;

std::string exact(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.17g", v);
  return buffer;
}

const std::string kAirlineNoTransform = test::airlineArimax("AIRLOG");

// BJsales on its leading indicator, delay 3, both differenced, MA(1).
std::string leadingSpec(const char* symbol) {
  return std::string(
             "<ARIMAXSpec version=\"1.0\" name=\"BJ\" systemLabel=\"\">\n"
             "<ARIMAXTable constValue=\"0\" parmSet=\"0\" noIntercept=\"1\">\n"
             "<EstimationOptions method=\"ML\" noest=\"0\" converge=\"0.001\" delta=\"0.001\" gridval=\"0.005\" "
             "maxiter=\"50\" nols=\"0\" nostable=\"0\" singular=\"1e-07\"/>\n"
             "<DelayDifference delay=\"0\" numFactors=\"1\">\n<DifferenceOrder index=\"0\" value=\"1\"/>\n"
             "</DelayDifference>\n"
             "<Filter numPolynomials=\"1\" type=\"MA\">\n"
             "<Polynomial index=\"0\" type=\"SIMPLE\" numCoefficients=\"1\">\n"
             "<Coefficient index=\"0\" degree=\"1\" coefficient=\".\"/>\n</Polynomial>\n</Filter>\n"
             "<TransferFunction number=\"1\">\n<TFSpec index=\"0\" symbol=\"") +
         symbol +
         "\">\n"
         "<DelayDifference delay=\"3\" numFactors=\"1\">\n<DifferenceOrder index=\"0\" value=\"1\"/>\n"
         "</DelayDifference>\n</TFSpec>\n</TransferFunction>\n"
         "</ARIMAXTable>\n</ARIMAXSpec>\n";
}

std::string esmText(HostPool* pool, int32_t code) {
  EsmSpecRecord r;
  (void)esmSpecDefaults(&r);
  r.modelCode = code;
  int32_t status = 0;
  char* text = specWriteEsm(&r, "NONE", pool, 4, "test", &status);
  std::string out = text ? text : "";
  if (text) hostPoolFree(pool, text, -1);
  return out;
}

std::string idmText(HostPool* pool) {
  IdmOptions o;
  (void)idmOptionsDefault(&o);
  o.specified = 1;
  o.method = kIdmBest;
  int32_t status = 0;
  char* text = specWriteIdm(&o, 0.0, pool, nullptr, nullptr, nullptr, 5, "test", &status);
  std::string out = text ? text : "";
  if (text) hostPoolFree(pool, text, -1);
  return out;
}

std::string listText(HostPool* pool, const char* name, const std::vector<std::string>& members, int32_t criterion) {
  return test::selectionListText(pool, name, members, criterion);
}

std::string extData(const std::string& name) {
  return qtx::test::fileText(std::string(qtx::test::sourceDir()) + "/tests/platform/data/ext/" + name);
}

Vec numbers(const std::string& text) {
  std::istringstream in(text);
  Vec v;
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) v.push_back(std::stod(line));
  return v;
}

// The times of a monthly or quarterly axis from January of a year.
Vec times(const char* interval, int32_t year, int32_t count) {
  TimeInterval i{};
  zintParse(interval, -1, &i);
  Vec out;
  for (int32_t k = 0; k < count; ++k) out.push_back(zintnx2(&i, calDateFromMdy(1, 1, year), static_cast<double>(k)));
  return out;
}

// A model made from a text, fitted over all values and forecast `lead` ahead as a refit; a
// provider (or null) hands its inputs.
struct Direct {
  double statistic = kMissing;
  Vec predicted;
};
Direct fitDirect(const char16_t* family, int32_t familyLength, const std::string& spec, const Vec& y, int32_t lead,
                 int32_t season, int32_t criterion, const Vec& ids, ExtDataProvider provider = nullptr,
                 void* context = nullptr, const char* interval = "MONTH") {
  Direct out;
  ModelFactory* f = nullptr;
  EXPECT_EQ(hostModelFactoryGet(family, familyLength, &f), 0);
  ExtCreateRecord record{};
  record.seasonality = season;
  ExtensionModel* m = f->createModel(0, spec.data(), static_cast<int64_t>(spec.size()), &record);
  EXPECT_NE(m, nullptr);
  if (!m) return out;
  TimeInterval i{};
  zintParse(interval, -1, &i);
  int32_t n = static_cast<int32_t>(y.size()), region = n + lead, zero = 0;
  char kind = static_cast<char>(i.kind);
  int32_t code = i.code, multiplier = i.multiplier;
  double alpha = 0.05;
  (void)m->setOption(kExtOptAlpha, &alpha);
  (void)m->setOption(kExtOptSelectionValue, &criterion);
  (void)m->setOption(kExtOptIntervalKind, &kind);
  (void)m->setOption(kExtOptIntervalCode, &code);
  (void)m->setOption(kExtOptIntervalMultiplier, &multiplier);
  (void)m->setOption(kExtOptRegionLength, &region);
  (void)m->setOption(kExtOptBack, &zero);
  (void)m->setOption(kExtOptLead, &lead);
  (void)m->setOption(kExtOptTimeIds, ids.data());
  if (provider) {
    (void)m->setOption(kExtOptInputPeriods, &region);
    (void)m->setDataProvider(provider, context);
  }
  if (familyLength == 6) {
    char16_t align = u'B';
    (void)m->setOption(kExtOptAlignment, &align);
  }
  int32_t handle = 0;
  (void)m->declareSeries(kExtSeriesDependent, "value", 5, &handle);
  ExtArray values{n, 0, const_cast<double*>(y.data())};
  (void)m->setSeriesValues(handle, &values);
  EXPECT_TRUE(extSucceeded(m->estimate(kExtFit)));
  (void)m->checkEstimates();
  EXPECT_TRUE(extSucceeded(m->forecast()));
  (void)m->getAttribute(kExtAttrFitStatistic, &out.statistic);
  out.predicted.assign(static_cast<size_t>(region), kMissing);
  ExtArray a{region, 0, out.predicted.data()};
  EXPECT_EQ(m->copyResultArray(kExtResultPredicted, &a), ExtStatus::kOk);
  m->destroy();
  return out;
}

class EngineFamiliesTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    repo = host.session().workDir() / "models";
    fs::create_directories(repo);
    host.session().assignLibrary("MODELS", repo);
  }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  void document(const std::string& name, const std::string& text) { std::ofstream(repo / (name + ".xml")) << text; }
  void list(const char* name, const std::vector<std::string>& members, int32_t criterion) {
    document(name, listText(host.pool(), name, members, criterion));
  }
  int run(const std::string& text) {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); }, text);
  }
  bool logged(const std::string& text) const { return host.log().find(text) != std::string::npos; }
  std::string modelOf() {
    Rows rows = csvRows(work("mi.csv"));
    return rows.size() > 1 ? rows[1][qtx::test::column(rows, "_MODEL_")] : "";
  }
  Vec values(const char* file, const char* name) {
    Rows rows = csvRows(work(file));
    Vec v;
    for (size_t i = 1; i < rows.size(); ++i) {
      const std::string& s = rows[i][qtx::test::column(rows, name)];
      v.push_back(s.empty() ? kMissing : std::stod(s));
    }
    return v;
  }
  fs::path repo;
};

Vec logAirPassengers() {
  std::istringstream in(extData("series.csv"));
  std::string line;
  Vec out;
  while (std::getline(in, line))
    if (line.rfind("AirPassengers,", 0) == 0) out.push_back(std::log(std::stod(line.substr(line.rfind(',') + 1))));
  return out;
}

// A smoothing model and the airline model on log AirPassengers: the better by MAPE is chosen,
// and the airline candidate forecasts as the ARIMA extension on the same series.
TEST_F(EngineFamiliesTest, AirlineAgainstSmoothingByMape) {
  const Vec y = logAirPassengers();
  ASSERT_EQ(y.size(), 144u);
  const Vec ids = times("MONTH", 1949, 144 + 13);
  {
    std::ofstream out(work("air.csv"));
    out << "date,value\n";
    for (size_t i = 0; i < y.size(); ++i) {
      int32_t m = static_cast<int32_t>(i % 12) + 1, yr = 1949 + static_cast<int32_t>(i / 12);
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-01", yr, m);
      out << date << "," << exact(y[i]) << "\n";
    }
  }
  document("AIRLOG", kAirlineNoTransform);
  document("SIMPLE", esmText(host.pool(), kEsmSimple));
  document("ADDWINTERS", esmText(host.pool(), kEsmAddWinters));
  Direct arima, simple, winters;
  host.runAsStep([&] {
    arima = fitDirect(u"qkearma", 7, kAirlineNoTransform, y, 12, 12, kFitMape, ids);
    simple = fitDirect(u"qkeesm", 6, esmText(host.pool(), kEsmSimple), y, 12, 12, kFitMape, ids);
    winters = fitDirect(u"qkeesm", 6, esmText(host.pool(), kEsmAddWinters), y, 12, 12, kFitMape, ids);
  });
  // MAPE by hand over the fitted periods each model predicts.
  for (Direct* d : {&arima, &simple, &winters}) {
    double total = 0;
    int count = 0;
    for (size_t i = 0; i < y.size(); ++i)
      if (!numIsNonFinite(d->predicted[i])) total += std::fabs((y[i] - d->predicted[i]) / y[i]), ++count;
    ASSERT_GT(count, 100);
    d->statistic = 100.0 * total / count;
  }
  for (auto& [members, expected] :
       std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"SIMPLE", "AIRLOG"}, simple.statistic < arima.statistic ? "SIMPLE" : "AIRLOG"},
           {{"AIRLOG", "ADDWINTERS"}, winters.statistic <= arima.statistic ? "ADDWINTERS" : "AIRLOG"}}) {
    SCOPED_TRACE(members[0] + " " + members[1]);
    list("PAIR", members, kFitMape);
    ASSERT_EQ(run(" DATA=work.air LEAD=12 MODELREPOSITORY=models GLOBALSELECTION=PAIR OUTFOR=work.fc "
                  "OUTMODELINFO=work.mi OUTSTATSELECT=work.sel; ID date INTERVAL=MONTH; FORECAST value;"),
              0)
        << host.log();
    EXPECT_EQ(modelOf(), expected);
    // The MAPE of each candidate as its own extension gives it.
    Rows sel = csvRows(work("sel.csv"));
    for (size_t i = 1; i < sel.size(); ++i) {
      const std::string model = sel[i][qtx::test::column(sel, "_MODEL_")];
      // A candidate the list's tests left out has its row without statistics.
      if (sel[i][qtx::test::column(sel, "MAPE")].empty()) continue;
      const double mape = std::stod(sel[i][qtx::test::column(sel, "MAPE")]);
      const double want = model == "AIRLOG" ? arima.statistic : model == "SIMPLE" ? simple.statistic : winters.statistic;
      EXPECT_NEAR(mape, want, 1e-9 * want) << model;
    }
  }
  // The airline model chosen alone forecasts as the extension does.
  list("ONE", {"AIRLOG"}, kFitMape);
  ASSERT_EQ(run(" DATA=work.air LEAD=12 MODELREPOSITORY=models GLOBALSELECTION=ONE OUTFOR=work.fc "
                "OUTMODELINFO=work.mi; ID date INTERVAL=MONTH; FORECAST value;"),
            0)
      << host.log();
  EXPECT_EQ(modelOf(), "AIRLOG");
  const Vec predicted = values("fc.csv", "PREDICT");
  ASSERT_EQ(predicted.size(), 156u);
  for (size_t h = 0; h < 156; ++h) {
    if (numIsNonFinite(arima.predicted[h])) {
      EXPECT_TRUE(numIsNonFinite(predicted[h])) << h;
      continue;
    }
    EXPECT_NEAR(predicted[h], arima.predicted[h], 1e-9 * std::fabs(arima.predicted[h])) << h;
  }
}

// The leading indicator of BJsales reaches the model through the data provider: the forecasts
// are the extension's with the same input, and OUTINDEP= holds the input's values. A name no
// variable holds fails the candidate with its message.
TEST_F(EngineFamiliesTest, InputThroughTheDataProvider) {
  const Vec y = numbers(extData("BJsales.txt")), x = numbers(extData("BJsales.lead.txt"));
  ASSERT_EQ(y.size(), 150u);
  ASSERT_EQ(x.size(), 150u);
  {
    std::ofstream out(work("bj.csv"));
    out << "date,sales,lead\n";
    for (size_t i = 0; i < y.size(); ++i)
      out << 1 + static_cast<int>(i) << "," << exact(y[i]) << "," << exact(x[i]) << "\n";
  }
  document("BJ", leadingSpec("lead"));
  document("BJX", leadingSpec("nosuch"));
  list("LEADING", {"BJ"}, kFitRmse);
  list("MISSING", {"BJX"}, kFitRmse);
  ASSERT_EQ(run(" DATA=work.bj LEAD=3 MODELREPOSITORY=models GLOBALSELECTION=LEADING OUTFOR=work.fc "
                "OUTMODELINFO=work.mi OUTINDEP=work.ind OUTCOMPONENT=work.comp; FORECAST sales; INPUT lead;"),
            0)
      << host.log();
  EXPECT_EQ(modelOf(), "BJ");
  Rows mi = csvRows(work("mi.csv"));
  EXPECT_EQ(mi[1][qtx::test::column(mi, "_MODELTYPE_")], "ARIMA");
  EXPECT_EQ(mi[1][qtx::test::column(mi, "_INPUTS_")], "1");
  Rows comp = csvRows(work("comp.csv"));
  std::vector<std::string> parts;
  for (size_t i = 1; i < comp.size(); ++i) {
    const std::string& c = comp[i][qtx::test::column(comp, "_COMP_")];
    if (parts.empty() || parts.back() != c) parts.push_back(c);
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"MU", "lead", "STATIONARY", "Y"})) << qtx::test::fileText(work("comp.csv"));
  // The extension with the same input, the lead left missing past the data.
  struct Provider {
    Vec values;
    static int32_t provide(ExtensionModel* model, void* context, ExtProviderRequest* request) {
      auto* p = static_cast<Provider*>(context);
      int32_t handle = 0;
      if (!extSucceeded(model->declareSeries(kExtSeriesInput, "lead", 4, &handle))) return -1;
      ExtArray a{static_cast<int32_t>(p->values.size()), 0, p->values.data()};
      if (model->setSeriesValues(handle, &a) != ExtStatus::kOk) return -1;
      return model->bindVariable(request->name->text, request->name->length, handle) == ExtStatus::kOk ? 0 : -1;
    }
  } provider{x};
  provider.values.resize(153, kMissing);
  Vec ids;
  for (int i = 0; i < 160; ++i) ids.push_back(i + 1);
  Direct direct;
  host.runAsStep([&] {
    direct = fitDirect(u"qkearma", 7, leadingSpec("lead"), y, 3, 1, kFitRmse, ids, &Provider::provide, &provider,
                       "DAY");
  });
  const Vec predicted = values("fc.csv", "PREDICT");
  ASSERT_EQ(predicted.size(), 153u);
  for (size_t h = 140; h < 153; ++h) EXPECT_NEAR(predicted[h], direct.predicted[h], 1e-9 * std::fabs(predicted[h])) << h;
  Rows ind = csvRows(work("ind.csv"));
  ASSERT_EQ(ind.size(), 154u);  // the values over the data and the lead
  EXPECT_EQ(ind[1][0], "lead");
  EXPECT_EQ(std::stod(ind[1][qtx::test::column(ind, "X")]), x[0]);
  EXPECT_EQ(std::stod(ind[150][qtx::test::column(ind, "X")]), x[149]);
  EXPECT_EQ(ind[151][qtx::test::column(ind, "X")], "");

  // Past its data a CONTROL input takes its statement's rule, a STOCHASTIC one the forecasts of
  // the built-in smoothing model.
  for (const char* statement : {"CONTROL lead / EXTEND=LAST;", "CONTROL lead / EXTEND=MAXIMUM;", "STOCHASTIC lead;"}) {
    SCOPED_TRACE(statement);
    ASSERT_EQ(run(std::string(" DATA=work.bj LEAD=3 MODELREPOSITORY=models GLOBALSELECTION=LEADING "
                              "OUTINDEP=work.ind; FORECAST sales; ") +
                  statement),
              0)
        << host.log();
    const Vec future = values("ind.csv", "X");
    ASSERT_EQ(future.size(), 153u) << host.log();
    const double last = x.back(), highest = *std::max_element(x.begin(), x.end());
    for (size_t i = 150; i < 153; ++i) {
      if (statement[13] == 'L') EXPECT_EQ(future[i], last);
      else if (statement[13] == 'M') EXPECT_EQ(future[i], highest);
      else EXPECT_TRUE(!numIsNonFinite(future[i]) && std::fabs(future[i] - last) < 1.0) << future[i];
    }
  }

  ASSERT_EQ(run(" DATA=work.bj LEAD=3 MODELREPOSITORY=models GLOBALSELECTION=MISSING OUTMODELINFO=work.mi; "
                "FORECAST sales; INPUT lead;"),
            0)
      << host.log();
  EXPECT_TRUE(logged("The model BJX asks for nosuch, which is not an input variable, for the series sales."))
      << host.log();
  EXPECT_NE(modelOf(), "BJX");
}

// Names an extension asks for are used only within 1 to 32 characters without a NUL.
TEST_F(EngineFamiliesTest, NamesAskedForAreBounded) {
  const std::string n32(32, 'a'), n33(33, 'a');
  ExtText ok{32, 0, n32.c_str()}, tooLong{33, 0, n33.c_str()}, empty{0, 0, ""};
  const char withNul[] = {'a', '\0', 'b'};
  ExtText nul{3, 0, withNul};
  EXPECT_TRUE(engRequestedNameUsable(&ok));
  EXPECT_FALSE(engRequestedNameUsable(&tooLong));
  EXPECT_FALSE(engRequestedNameUsable(&empty));
  EXPECT_FALSE(engRequestedNameUsable(&nul));
  EXPECT_FALSE(engRequestedNameUsable(nullptr));
}

Vec coal() {
  std::istringstream in(extData("coal_quarterly.csv"));
  std::string line;
  Vec out;
  std::getline(in, line);
  while (std::getline(in, line)) out.push_back(std::stod(line.substr(line.find(',') + 1)));
  return out;
}

// An intermittent series with the IDM first: the later smoothing candidates are left out, the
// IDM is chosen and forecasts as the extension does; OUT= holds the series and the lead.
TEST_F(EngineFamiliesTest, IntermittentSeriesChoosesTheDemandModel) {
  const Vec y = coal();
  const int32_t n = static_cast<int32_t>(y.size());
  ASSERT_GT(n, 400);
  const Vec ids = times("QTR", 1851, n + 13);
  {
    std::ofstream out(work("coal.csv"));
    out << "date,value\n";
    for (int32_t i = 0; i < n; ++i) {
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-01", 1851 + i / 4, 1 + 3 * (i % 4));
      out << date << "," << exact(y[static_cast<size_t>(i)]) << "\n";
    }
  }
  document("IDM", idmText(host.pool()));
  document("SIMPLE", esmText(host.pool(), kEsmSimple));
  list("DEMAND", {"IDM", "SIMPLE"}, kFitRmse);
  ASSERT_EQ(run(" DATA=work.coal LEAD=8 MODELREPOSITORY=models GLOBALSELECTION=DEMAND OUT=work.out OUTFOR=work.fc "
                "OUTMODELINFO=work.mi OUTSTATSELECT=work.sel OUTSTAT=work.st OUTCOMPONENT=work.comp; ID date INTERVAL=QTR; FORECAST value;"),
            0)
      << host.log();
  EXPECT_EQ(modelOf(), "IDM");
  Rows sel = csvRows(work("sel.csv"));
  ASSERT_EQ(sel.size(), 3u);
  EXPECT_EQ(sel[1][qtx::test::column(sel, "_MODEL_")], "IDM");
  // The smoothing candidate after it is left out: its row has no statistics.
  EXPECT_EQ(sel[2][qtx::test::column(sel, "_MODEL_")], "SIMPLE");
  EXPECT_EQ(sel[2][qtx::test::column(sel, "RMSE")], "");
  EXPECT_EQ(sel[2][qtx::test::column(sel, "_SELECTED_")], "NO");
  Direct direct;
  host.runAsStep([&] { direct = fitDirect(u"qkeidm", 6, idmText(host.pool()), y, 8, 4, kFitRmse, ids, nullptr, nullptr, "QTR"); });
  const Vec predicted = values("fc.csv", "PREDICT");
  ASSERT_EQ(predicted.size(), static_cast<size_t>(n + 8));
  for (int32_t h = n; h < n + 8; ++h)
    EXPECT_NEAR(predicted[static_cast<size_t>(h)], direct.predicted[static_cast<size_t>(h)], 1e-12) << h;
  // OUTSTAT's FIT row covers the demand points 1 .. D+S-1.
  const Vec nobs = values("st.csv", "NOBS");
  ASSERT_EQ(nobs.size(), 1u);
  const int32_t points = static_cast<int32_t>(nobs[0]);
  int32_t demands = 0;  // every period above the base 0 is a demand point
  for (double x : y) demands += x > 0 ? 1 : 0;
  EXPECT_EQ(points, demands - 1);
  // The demand state against each period's demand.
  Rows comp = csvRows(work("comp.csv"));
  ASSERT_GT(comp.size(), 1u);
  EXPECT_EQ(comp[1][qtx::test::column(comp, "_COMP_")], "DEMAND");
  // Each demand spread evenly over its interval: the per-period demands add up to the series.
  const Vec actual = values("comp.csv", "_ACTUAL_");
  ASSERT_GE(actual.size(), static_cast<size_t>(n));
  double spread = 0, total = 0;
  for (int32_t i = 0; i < n; ++i) spread += actual[static_cast<size_t>(i)], total += y[static_cast<size_t>(i)];
  EXPECT_NEAR(spread, total, 1e-9 * total);
  EXPECT_TRUE(numIsNonFinite(actual.back()));  // the lead has no demand
  const Vec out = values("out.csv", "value");
  ASSERT_EQ(out.size(), static_cast<size_t>(n + 8));
  EXPECT_EQ(out[static_cast<size_t>(n - 1)], y.back());
  EXPECT_NEAR(out[static_cast<size_t>(n)], direct.predicted[static_cast<size_t>(n)], 1e-12);
}

}  // namespace

namespace {

// Event groups over a series: the members SEASONAL and the interval groups give, their values,
// and the names that must end with a status.
TEST_F(EngineFamiliesTest, EventGroupsResolveIntoMembers) {
  host.runAsStep([&] {
    EventRegistry* registry = evtRegistryCreate(host.pool());
    ASSERT_NE(registry, nullptr);
    auto series = [](const char* interval, int32_t year, int32_t count) {
      SeriesTimeIndex s{};
      zintParse(interval, -1, &s.interval);
      s.start = calDateFromMdy(1, 1, year);
      s.count = count;
      return s;
    };
    const SeriesTimeIndex monthly = series("MONTH", 1990, 36), quarterly = series("QTR", 1990, 12);
    const SeriesTimeIndex weekly = series("WEEKV", 1990, 120), bimonthly = series("MONTH2", 1990, 18);
    struct Case {
      const char* name;
      const SeriesTimeIndex* series;
      int32_t context;
      std::vector<std::string> first;  // the first and last members
      size_t count;
    };
    const Case cases[] = {
        {"SEASONAL", &monthly, 0, {"JANUARY", "DECEMBER"}, 12},
        {"seasonal", &quarterly, 0, {"QTR_1", "QTR_4"}, 4},
        {"SEASONAL", &bimonthly, 0, {"MONTH2_1", "MONTH2_6"}, 6},
        {"WEEK2S", &weekly, 0, {"WEEK2_1", "WEEK2_26"}, 26},
        {"QTRS", &monthly, 0, {"QTR_1", "QTR_4"}, 4},
        {"WEEKVS", &weekly, 52, {"WEEKV_1", "WEEKV_53"}, 53},
        {"WEEKDAYS", &monthly, 0, {"MONDAY", "FRIDAY"}, 5},
        {"QUADTREND", &monthly, 0, {"LINEAR", "QUAD"}, 2},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EngEventGroup group;
      ASSERT_EQ(engEventResolve(registry, c.name, *c.series, c.context, &group), EngEventStatus::kDone);
      ASSERT_EQ(group.names.size(), c.count);
      EXPECT_EQ(group.names.front(), c.first[0]);
      EXPECT_EQ(group.names.back(), c.first[1]);
      ASSERT_EQ(group.values.size(), c.count);
      EXPECT_EQ(group.values[0].size(), static_cast<size_t>(c.series->count));
    }
    // The month dummies of a monthly series: one 1 per year in each.
    EngEventGroup months;
    ASSERT_EQ(engEventResolve(registry, "SEASONAL", monthly, 0, &months), EngEventStatus::kDone);
    for (size_t m = 0; m < 12; ++m)
      for (size_t i = 0; i < 36; ++i) EXPECT_EQ(months.values[m][i], i % 12 == m ? 1.0 : 0.0) << m << " " << i;
    // Those of a two-month series: the k-th two months of each year.
    EngEventGroup pairs;
    ASSERT_EQ(engEventResolve(registry, "SEASONAL", bimonthly, 0, &pairs), EngEventStatus::kDone);
    for (size_t k = 0; k < 6; ++k)
      for (size_t i = 0; i < 18; ++i) EXPECT_EQ(pairs.values[k][i], i % 6 == k ? 1.0 : 0.0) << k << " " << i;

    // A series without an interval takes its season from SEASONALITY=: OBS_1 .. OBS_4.
    SeriesTimeIndex numbered{};
    zintParse("OBS", -1, &numbered.interval);
    numbered.start = 1;
    numbered.count = 10;
    numbered.seasonLength = 4;
    EngEventGroup positions;
    ASSERT_EQ(engEventResolve(registry, "SEASONAL", numbered, 4, &positions), EngEventStatus::kDone);
    ASSERT_EQ(positions.names.size(), 4u);
    EXPECT_EQ(positions.names.back(), "OBS_4");
    for (size_t k = 0; k < 4; ++k)
      for (size_t i = 0; i < 10; ++i) EXPECT_EQ(positions.values[k][i], i % 4 == k ? 1.0 : 0.0) << k << " " << i;

    EngEventGroup none;
    EXPECT_EQ(engEventResolve(registry, "SEASONAL", numbered, 0, &none), EngEventStatus::kNoCycle);
    EXPECT_EQ(engEventResolve(registry, "TREND2", monthly, 0, &none), EngEventStatus::kUnknownName);
    EXPECT_EQ(engEventResolve(nullptr, "MONTHS", monthly, 0, &none), EngEventStatus::kNoRegistry);
    // Members whose names would pass 32 characters.
    // A season of more members than a model could carry is refused before any is made; a name
    // whose rest is no interval is unknown.
    EXPECT_EQ(engEventResolve(registry, "DTMINUTE1440.1440S", monthly, 200000000, &none), EngEventStatus::kTooMany);
    EXPECT_EQ(engEventResolve(registry, "WEEKDAY17W11111111111111111111S", monthly, 0, &none), EngEventStatus::kUnknownName);
    // A series without a season has no SEASONAL group.
    EXPECT_EQ(engEventResolve(registry, "SEASONAL", series("YEAR", 1990, 10), 0, &none), EngEventStatus::kNoCycle);

    // Groups of the event definitions: a COMPLEX event gives its members' values; one whose
    // member is itself a group is refused (never handed another member's values), and a group
    // alias that names itself ends instead of resolving without end.
    EXPECT_EQ(evtCreateComplex(registry, nullptr, "INNER", nullptr), EventStatus::kDone);
    EXPECT_EQ(evtDefinitionAddMember(registry, registry->last, "CHRISTMAS", 6), EventStatus::kDone);
    EXPECT_EQ(evtCreateComplex(registry, nullptr, "OUTER", nullptr), EventStatus::kDone);
    EXPECT_EQ(evtDefinitionAddMember(registry, registry->last, "CHRISTMAS", 6), EventStatus::kDone);
    EXPECT_EQ(evtDefinitionAddMember(registry, registry->last, "INNER", 6), EventStatus::kDone);
    for (const char* alias : {"QTRS", "SEASONAL"}) {
      EXPECT_EQ(evtCreatePredef(registry, nullptr, alias, nullptr), EventStatus::kDone);
      registry->last->eventClass = kEventPredefComp;
    }
    EngEventGroup inner;
    ASSERT_EQ(engEventResolve(registry, "INNER", monthly, 0, &inner), EngEventStatus::kDone);
    ASSERT_EQ(inner.names, (std::vector<std::string>{"CHRISTMAS"}));
    for (size_t i = 0; i < 36; ++i) EXPECT_EQ(inner.values[0][i], i % 12 == 11 ? 1.0 : 0.0) << i;
    EXPECT_EQ(engEventResolve(registry, "OUTER", monthly, 0, &none), EngEventStatus::kNotGroup);
    EXPECT_TRUE(none.names.empty());
    EXPECT_EQ(engEventResolve(registry, "QTRS", monthly, 0, &none), EngEventStatus::kRewritesItself);
    // SEASONAL given as an alias still becomes the series' own group (of a series whose group
    // is not the alias above).
    EngEventGroup seasonal;
    ASSERT_EQ(engEventResolve(registry, "SEASONAL", monthly, 0, &seasonal), EngEventStatus::kDone);
    EXPECT_EQ(seasonal.names.size(), 12u);
  });
}

}  // namespace

namespace {

// SEASONAL asked for by a model on a monthly series: eleven month dummies reach the model
// (the twelfth is the model's own level), each with its estimate.
TEST_F(EngineFamiliesTest, SeasonalEventThroughTheEngine) {
  const Vec y = logAirPassengers();
  {
    std::ofstream out(work("air.csv"));
    out << "date,value\n";
    for (size_t i = 0; i < y.size(); ++i) {
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-01", 1949 + static_cast<int>(i / 12), static_cast<int>(i % 12) + 1);
      out << date << "," << exact(y[i]) << "\n";
    }
  }
  document("SEASAR",
           "<ARIMAXSpec version=\"1.0\" name=\"SEASAR\"><ARIMAXTable noIntercept=\"0\">"
           "<EstimationOptions method=\"CLS\"/>"
           "<Filter type=\"AR\"><Polynomial><Coefficient degree=\"1\" coefficient=\".\"/></Polynomial></Filter>"
           "<TransferFunction number=\"1\"><TFSpec index=\"0\" symbol=\"SEASONAL\" type=\"EVENT\">"
           "</TFSpec></TransferFunction></ARIMAXTable></ARIMAXSpec>");
  list("ONE", {"SEASAR"}, kFitRmse);
  ASSERT_EQ(run(" DATA=work.air LEAD=12 MODELREPOSITORY=models GLOBALSELECTION=ONE OUTEST=work.est "
                "OUTMODELINFO=work.mi; ID date INTERVAL=MONTH; FORECAST value;"),
            0)
      << host.log();
  EXPECT_EQ(modelOf(), "SEASAR") << host.log();
  Rows est = csvRows(work("est.csv"));
  std::vector<std::string> dummies;
  for (const auto& row : est)
    if (row[qtx::test::column(est, "_VARTYPE_")] == "EVENT") dummies.push_back(row[qtx::test::column(est, "_MODELVAR_")]);
  ASSERT_EQ(dummies.size(), 11u) << qtx::test::fileText(work("est.csv"));
  EXPECT_EQ(dummies.front(), "JANUARY");
  EXPECT_EQ(dummies.back(), "NOVEMBER");
}

}  // namespace

namespace {

// The chosen ARIMA model of a series stores an ARIMAXScore document: the airline model's
// differences and moving-average polynomial, the lead, no inputs.
TEST_F(EngineFamiliesTest, ArimaScoreEntry) {
  const Vec y = logAirPassengers();
  {
    std::ofstream out(work("air.csv"));
    out << "date,value\n";
    for (size_t i = 0; i < y.size(); ++i) {
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-01", 1949 + static_cast<int>(i / 12), static_cast<int>(i % 12) + 1);
      out << date << "," << exact(y[i]) << "\n";
    }
  }
  document("AIRLOG", kAirlineNoTransform);
  list("ONE", {"AIRLOG"}, kFitRmse);
  ASSERT_EQ(run(" DATA=work.air LEAD=12 MODELREPOSITORY=models GLOBALSELECTION=ONE SCOREREPOSITORY=work.scores "
                "OUTEST=work.est; ID date INTERVAL=MONTH; FORECAST value; SCORE / BASENAME=air;"),
            0)
      << host.log();
  const std::string doc = qtx::test::fileText(work("scores/air0.xml"));
  EXPECT_EQ(doc.rfind("<ARIMAXScore Method=\"ML\" NumInputs=\"0\" lead=\"12\" version=\"1.0\">\n<ResponseState ", 0), 0u)
      << doc;
  EXPECT_NE(doc.find("<DifferenceList Number=\"2\">\n<Difference Index=\"0\" Value=\"1\"/>\n"
                     "<Difference Index=\"1\" Value=\"12\"/>\n</DifferenceList>\n"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("<MAPolynomial MaxDegree=\"13\">\n"), std::string::npos) << doc;
  EXPECT_EQ(doc.find("FutureInput"), std::string::npos);
  EXPECT_EQ(doc.substr(doc.size() - 15), "</ARIMAXScore>\n");
  Rows est = csvRows(work("est.csv"));
  EXPECT_EQ(est[1][qtx::test::column(est, "_SCORE_")], "air0");
}

}  // namespace
