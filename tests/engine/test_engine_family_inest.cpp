// The ARIMA and intermittent demand families under TASK=FORECAST and TASK=UPDATE: the model of
// the INEST= rows forecast as it stands or re-estimated from them, rows that do not describe the
// model refitted with a note, and an update the model cannot make refitted once, a second
// refusal failing the candidate, and a fit out of memory stopping the step (the last two
// through a model that refuses on cue).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/extension.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "spec/idm_spec.h"
#include "spec/selection.h"
#include "tests/engine/documents.h"
#include "tests/support/documents.h"
#include "tests/support/test_session.h"

int32_t engEntry(void*, void*, void*, void*);

namespace fs = std::filesystem;
using namespace qtx;
using qtx::test::column;
using qtx::test::csvRows;
using qtx::test::Rows;

namespace {

using Vec = std::vector<double>;

const std::string kAirline = test::airlineArimax("AIRLOG");

std::string listText(HostPool* pool, const char* name, const char* member) {
  return test::selectionListText(pool, name, {member});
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

// A model extension that hands every call to the real one but answers an update with the
// detail of a refit request as often as told, or fails an operation for want of memory.
int gRefusals = 0;
int gRefusalsLeft = 0;
enum class OutOfMemoryIn { kNowhere, kEstimate, kForecast };
OutOfMemoryIn gOutOfMemory = OutOfMemoryIn::kNowhere;

class Refusing final : public ExtensionModel {
 public:
  explicit Refusing(ExtensionModel* inner) : inner_(inner) {}
  void destroy() override {
    inner_->destroy();
    delete this;
  }
  ExtStatus reset(int32_t flag) override { return inner_->reset(flag); }
  ExtStatus setOption(int32_t id, const void* value) override { return inner_->setOption(id, value); }
  ExtStatus getAttribute(int32_t id, void* out) override {
    if (id == kExtAttrDetail && (refused_ || noMemory_)) {
      *static_cast<int32_t*>(out) = refused_ ? kExtArimaRefit : kExtArimaNoMemory;
      return ExtStatus::kOk;
    }
    return inner_->getAttribute(id, out);
  }
  ExtStatus declareSeries(int32_t kind, const char* name, int32_t length, int32_t* handle) override {
    return inner_->declareSeries(kind, name, length, handle);
  }
  ExtStatus setSeriesValues(int32_t handle, const ExtArray* values) override {
    return inner_->setSeriesValues(handle, values);
  }
  ExtStatus estimate(int32_t mode) override {
    refused_ = false;
    noMemory_ = gOutOfMemory == OutOfMemoryIn::kEstimate;
    if (noMemory_) return ExtStatus::kModelFailed;
    // The first refusal answers the update, the later ones the refits after it.
    if (gRefusalsLeft > 0 && (mode == kExtUpdate || gRefusals > 0)) {
      --gRefusalsLeft;
      ++gRefusals;
      refused_ = true;
      return ExtStatus::kModelFailed;
    }
    return inner_->estimate(mode);
  }
  ExtStatus checkEstimates() override { return inner_->checkEstimates(); }
  ExtStatus forecast() override {
    noMemory_ = gOutOfMemory == OutOfMemoryIn::kForecast;
    return noMemory_ ? ExtStatus::kModelFailed : inner_->forecast();
  }
  ExtStatus resultArray(int32_t kind, ExtArray* out) override { return inner_->resultArray(kind, out); }
  ExtStatus copyResultArray(int32_t kind, ExtArray* out) override { return inner_->copyResultArray(kind, out); }
  ExtStatus addInputRow(const ExtInputRow* row) override { return inner_->addInputRow(row); }
  ExtStatus addKeywordInput(int32_t kind, const char* text, int32_t length) override {
    return inner_->addKeywordInput(kind, text, length);
  }
  ExtStatus bindVariable(const char* name, int32_t length, int32_t handle) override {
    return inner_->bindVariable(name, length, handle);
  }
  ExtStatus setDataProvider(ExtDataProvider provider, void* context) override {
    return inner_->setDataProvider(provider, context);
  }
  ExtStatus variableInfo(int32_t index, int32_t kind, void* out) override {
    return inner_->variableInfo(index, kind, out);
  }
  ExtStatus statisticsRow(int32_t region, int32_t startFlag, FitStatisticsRecord* row) override {
    return inner_->statisticsRow(region, startFlag, row);
  }
  ExtStatus estimatesTable(int32_t* count, const ExtEstimateRecord** rows) override {
    return inner_->estimatesTable(count, rows);
  }
  ExtStatus componentArrays(int32_t selector, ExtComponentCollection** out) override {
    return inner_->componentArrays(selector, out);
  }
  ExtStatus reportError(ExtStatus status) override { return inner_->reportError(status); }

 private:
  ExtensionModel* inner_;
  bool refused_ = false;
  bool noMemory_ = false;  // the last estimate or forecast ran out of memory
};

class RefusingFactory final : public ModelFactory {
 public:
  ModelFactory* inner = nullptr;
  ExtensionModel* createModel(int32_t sessionValue, const char* spec, int64_t length,
                              const ExtCreateRecord* record) override {
    ExtensionModel* m = inner->createModel(sessionValue, spec, length, record);
    return m ? new Refusing(m) : nullptr;
  }
};

RefusingFactory gFactory;
ModelExtensionObject gObject;
HostExtensionObject* (*gLoad)(HostExtensionLoader*, const char16_t*, int64_t, HostExtensionServices*) = nullptr;
HostExtensionObject* gReal = nullptr;

void releaseRefusing(HostExtensionObject*) { gReal->release(gReal); }

HostExtensionObject* loadRefusing(HostExtensionLoader* self, const char16_t* name, int64_t length,
                                  HostExtensionServices* services) {
  HostExtensionObject* real = gLoad(self, name, length, services);
  if (!real || length != 7 || std::memcmp(name, u"qkearma", 14) != 0) return real;
  auto* model = reinterpret_cast<ModelExtensionObject*>(real);
  gReal = real;
  gObject = *model;
  gObject.common.release = &releaseRefusing;
  gFactory.inner = model->factory;
  gObject.factory = &gFactory;
  return &gObject.common;
}

// The refusing extension in place for one test (the session loads an extension once, so it is
// in place from the start), and the loader and the switches as they were after it.
struct RefusingLoader {
  explicit RefusingLoader(HostExtensionLoader* l) : loader(l) {
    gLoad = loader->load;
    loader->load = &loadRefusing;
    gRefusalsLeft = 0;
  }
  ~RefusingLoader() {
    loader->load = gLoad;
    gOutOfMemory = OutOfMemoryIn::kNowhere;
  }
  RefusingLoader(const RefusingLoader&) = delete;
  RefusingLoader& operator=(const RefusingLoader&) = delete;
  HostExtensionLoader* loader;
};

class FamilyInestTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    repo = host.session().workDir() / "models";
    fs::create_directories(repo);
    host.session().assignLibrary("MODELS", repo);
    std::ifstream in(std::string(qtx::test::sourceDir()) + "/tests/platform/data/ext/series.csv");
    std::ofstream out(work("air.csv"));
    out << "date,value\n";
    std::string line;
    int32_t i = 0;
    while (std::getline(in, line)) {
      if (line.rfind("AirPassengers,", 0) != 0) continue;
      char date[32];
      std::snprintf(date, sizeof date, "%04d-%02d-01", 1949 + i / 12, i % 12 + 1);
      char value[32];
      std::snprintf(value, sizeof value, "%.17g", std::log(std::stod(line.substr(line.rfind(',') + 1))));
      out << date << "," << value << "\n";
      ++i;
    }
  }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  void document(const std::string& name, const std::string& text) { std::ofstream(repo / (name + ".xml")) << text; }
  int run(const std::string& options, const std::string& task = "") {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=work.air LEAD=12 MODELREPOSITORY=models " + options + " " + task +
                              "; ID date INTERVAL=MONTH; FORECAST value;");
  }
  bool logged(const std::string& text) const { return host.log().find(text) != std::string::npos; }
  Vec forecasts(const char* file) {
    Rows fc = csvRows(work(file));
    Vec out;
    for (size_t i = 1; i < fc.size(); ++i) {
      if (fc[i][column(fc, "ACTUAL")].empty()) out.push_back(std::stod(fc[i][column(fc, "PREDICT")]));
    }
    return out;
  }
  // The estimates of a data set by component.
  double estimate(const char* file, const char* component) {
    Rows est = csvRows(work(file));
    for (size_t i = 1; i < est.size(); ++i)
      if (est[i][column(est, "_COMPONENT_")] == component) return std::stod(est[i][column(est, "_EST_")]);
    return kMissing;
  }
  // est.csv written again as inest.csv, each row changed by edit; the schema kept with it.
  void inputEstimates(const std::function<void(const Rows&, std::vector<std::string>&)>& edit) {
    // The sidecar without the size and fingerprint of the file it was written with.
    std::string sidecar = qtx::test::fileText(work("est.json"));
    sidecar = std::regex_replace(sidecar, std::regex("\"csv(Bytes|Check)\"\\s*:\\s*(\"[^\"]*\"|[0-9]+)\\s*,"), "");
    std::ofstream(work("inest.json")) << sidecar;
    Rows est = csvRows(work("est.csv"));
    std::ofstream out(work("inest.csv"));
    for (size_t i = 0; i < est.size(); ++i) {
      std::vector<std::string> r = est[i];
      if (i > 0) edit(est, r);
      for (size_t j = 0; j < r.size(); ++j) out << (j ? "," : "") << r[j];
      out << "\n";
    }
  }
  fs::path repo;
};

// The airline model chosen, then forecast from its INEST= rows with the MA(1) weight changed:
// FORECAST keeps the weight, UPDATE estimates again from it and comes back to the fit's
// forecasts; rows of a component the model lacks refit it with a note.
TEST_F(FamilyInestTest, ArimaForecastAndUpdateTakeTheRows) {
  document("AIRLOG", kAirline);
  document("ONE", listText(host.pool(), "ONE", "AIRLOG"));
  ASSERT_EQ(run("GLOBALSELECTION=ONE OUTEST=work.est OUTFOR=work.fc1"), 0) << host.log();
  const Vec fitted = forecasts("fc1.csv");
  ASSERT_EQ(fitted.size(), 12u);
  const double ma = estimate("est.csv", "MA");
  ASSERT_FALSE(numIsNonFinite(ma));
  auto changeMa = [](const Rows& est, std::vector<std::string>& r) {
    if (r[column(est, "_COMPONENT_")] == "MA" && r[column(est, "_LAG_")] == "1") r[column(est, "_EST_")] = "0.05";
  };
  inputEstimates(changeMa);
  ASSERT_EQ(run("INEST=work.inest OUTEST=work.est2 OUTFOR=work.fc2", "TASK=FORECAST"), 0) << host.log();
  EXPECT_EQ(estimate("est2.csv", "MA"), 0.05);
  const Vec fixed = forecasts("fc2.csv");
  ASSERT_EQ(fixed.size(), 12u);
  EXPECT_GT(std::fabs(fixed[0] - fitted[0]), 1e-4);
  EXPECT_FALSE(logged("fitted anew")) << host.log();

  ASSERT_EQ(run("INEST=work.inest OUTEST=work.est3 OUTFOR=work.fc3", "TASK=UPDATE"), 0) << host.log();
  EXPECT_NEAR(estimate("est3.csv", "MA"), ma, 1e-3);
  const Vec updated = forecasts("fc3.csv");
  ASSERT_EQ(updated.size(), 12u);
  for (size_t h = 0; h < 12; ++h) EXPECT_NEAR(updated[h], fitted[h], 1e-3) << h;
  EXPECT_FALSE(logged("fitted anew")) << host.log();

  // Rows naming a component the model does not have.
  inputEstimates([](const Rows& est, std::vector<std::string>& r) {
    if (r[column(est, "_COMPONENT_")] == "MA") r[column(est, "_COMPONENT_")] = "AR";
  });
  for (const char* task : {"TASK=FORECAST", "TASK=UPDATE"}) {
    SCOPED_TRACE(task);
    ASSERT_EQ(run("INEST=work.inest OUTFOR=work.fc4", task), 0) << host.log();
    EXPECT_TRUE(logged("The input estimates of the model AIRLOG for the series")) << host.log();
    EXPECT_TRUE(logged("cannot be used: the row of MA1_1 (factor 1, lag 1) names no parameter of the model; the model "
                       "is fitted anew.")) << host.log();
    EXPECT_EQ(forecasts("fc4.csv"), fitted);
  }
}

// An update the model asks to be refitted: refitted from the series once (told), the refit's
// forecasts those of the fit; asked a second time the candidate fails, and the series falls
// back to the built-in model.
TEST_F(FamilyInestTest, AnUpdateRefusedTwiceFailsTheCandidate) {
  ASSERT_NE(host.context()->extensionLoader, nullptr);
  RefusingLoader refusing(host.context()->extensionLoader);
  document("AIRLOG", kAirline);
  document("ONE", listText(host.pool(), "ONE", "AIRLOG"));
  ASSERT_EQ(run("GLOBALSELECTION=ONE OUTEST=work.est OUTFOR=work.fc1"), 0) << host.log();
  const Vec fitted = forecasts("fc1.csv");
  inputEstimates([](const Rows&, std::vector<std::string>&) {});
  for (int32_t refusals : {1, 2}) {
    SCOPED_TRACE(refusals);
    host.clearLog();
    gRefusals = 0;
    gRefusalsLeft = refusals;
    ASSERT_EQ(run("INEST=work.inest OUTFOR=work.fc2 OUTMODELINFO=work.mi", "TASK=UPDATE"), 0) << host.log();
    EXPECT_EQ(gRefusals, refusals);
    EXPECT_TRUE(logged("The input estimates of the series value cannot be handed to its model; the model is "
                       "fitted anew.")) << host.log();
    const bool failed = logged("The model AIRLOG asked a second time to be refitted for the series value");
    EXPECT_EQ(failed, refusals == 2) << host.log();
    Rows mi = csvRows(work("mi.csv"));
    ASSERT_EQ(mi.size(), 2u);
    if (refusals == 1) {
      EXPECT_EQ(mi[1][column(mi, "_MODEL_")], "AIRLOG");
      EXPECT_EQ(forecasts("fc2.csv"), fitted);
    } else {
      EXPECT_NE(mi[1][column(mi, "_MODEL_")], "AIRLOG");
    }
  }
}

// An estimation or a forecast that runs out of memory stops the step for want of memory; it is
// not taken for a model that could not fit or forecast.
TEST_F(FamilyInestTest, OutOfMemoryStopsTheStep) {
  ASSERT_NE(host.context()->extensionLoader, nullptr);
  RefusingLoader refusing(host.context()->extensionLoader);
  document("AIRLOG", kAirline);
  document("ONE", listText(host.pool(), "ONE", "AIRLOG"));
  for (OutOfMemoryIn where : {OutOfMemoryIn::kEstimate, OutOfMemoryIn::kForecast}) {
    SCOPED_TRACE(static_cast<int>(where));
    host.clearLog();
    gOutOfMemory = where;
    EXPECT_EQ(run("GLOBALSELECTION=ONE OUTFOR=work.fc"), kRunOutOfMemory) << host.log();
    EXPECT_TRUE(logged("ERROR: Out of memory.")) << host.log();
    EXPECT_FALSE(logged("could not forecast")) << host.log();
    EXPECT_FALSE(logged("built-in smoothing model")) << host.log();
  }
}

// The demand model cannot take input estimates: both tasks refit it with a note, and its
// forecasts are those of the fit.
TEST_F(FamilyInestTest, DemandModelRefitsWithANote) {
  document("IDM", idmText(host.pool()));
  document("ONE", listText(host.pool(), "ONE", "IDM"));
  ASSERT_EQ(run("GLOBALSELECTION=ONE OUTEST=work.est OUTFOR=work.fc1"), 0) << host.log();
  const Vec fitted = forecasts("fc1.csv");
  ASSERT_EQ(fitted.size(), 12u);
  Rows est = csvRows(work("est.csv"));
  ASSERT_GT(est.size(), 1u) << "no estimates rows to feed back";
  inputEstimates([](const Rows&, std::vector<std::string>&) {});
  for (const char* task : {"TASK=FORECAST", "TASK=UPDATE"}) {
    SCOPED_TRACE(task);
    ASSERT_EQ(run("INEST=work.inest OUTFOR=work.fc2", task), 0) << host.log();
    EXPECT_TRUE(logged("The input estimates do not describe the model IDM for the series value; it is fitted anew.")) << host.log();
    EXPECT_EQ(forecasts("fc2.csv"), fitted);
  }
}

}  // namespace

namespace {

// CONTROL variables that no model was handed reach OUTINDEP= at the end of each BY group, over
// the group's periods and the lead, extended by their statements' rules (one a model was
// handed is written once, as the families' tests show).
TEST_F(FamilyInestTest, ControlVariablesReachOutindepOncePerGroup) {
  {
    std::ofstream out(work("ctl.csv"));
    out << "g,date,y,price,promo\n";
    // Group A: 8 months, price known for 6; group B: 5 months, price known for all.
    for (int32_t i = 0; i < 8; ++i)
      out << "A,2020-" << (i < 9 ? "0" : "") << i + 1 << "-01," << 10 + i << ","
          << (i < 6 ? std::to_string(2 + i) : "") << "," << (i % 2) << "\n";
    for (int32_t i = 0; i < 5; ++i) out << "B,2021-0" << i + 1 << "-01," << 20 - i << "," << 7 - i << ",1\n";
  }
  ASSERT_EQ(host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                           " DATA=work.ctl LEAD=2 OUTINDEP=work.ind; BY g; ID date INTERVAL=MONTH; FORECAST y; "
                           "CONTROL price / EXTEND=LAST; CONTROL promo / EXTEND=MAXIMUM;"),
            0)
      << host.log();
  Rows ind = csvRows(work("ind.csv"));
  std::vector<std::string> got;
  for (size_t i = 1; i < ind.size(); ++i)
    got.push_back(ind[i][column(ind, "g")] + " " + ind[i][column(ind, "_NAME_")] + " " + ind[i][column(ind, "X")]);
  const std::vector<std::string> want = {
      "A price 2", "A price 3", "A price 4", "A price 5", "A price 6", "A price 7", "A price 7", "A price 7",
      "A price 7", "A price 7", "A promo 0", "A promo 1", "A promo 0", "A promo 1", "A promo 0", "A promo 1",
      "A promo 0", "A promo 1", "A promo 1", "A promo 1", "B price 7", "B price 6", "B price 5", "B price 4",
      "B price 3", "B price 3", "B price 3", "B promo 1", "B promo 1", "B promo 1", "B promo 1", "B promo 1",
      "B promo 1", "B promo 1"};
  EXPECT_EQ(got, want) << host.log();
}

}  // namespace

namespace {

// A forecast origin at or before the series' first period (a horizon that starts before the
// data, or a forced hold-out longer than the series): LEAD rows from the origin, dated before
// the data where it lies there, with the series' values where the data begins and no
// predictions; a "FIT" statistics row of no values, and a "FORECAST" one over the hold-out.
TEST_F(FamilyInestTest, EmptySeriesRowsDatedBeforeTheData) {
  {
    std::ofstream out(work("early.csv"));
    out << "date,y\n";
    for (int32_t i = 0; i < 6; ++i) out << "2020-0" << i + 1 << "-01," << 10 + i << "\n";
  }
  struct Case {
    const char* options;
    const char* id;
    std::vector<std::string> rows;
    std::vector<std::string> regions;
    int code;  // 4: the series got no forecast, a failure
  };
  const Case cases[] = {
      // The values from the horizon start on are not actual values.
      {"", " HORIZONSTART='01OCT2019'd",
       {"2019-10-01  ", "2019-11-01  ", "2019-12-01  ", "2020-01-01  ", "2020-02-01  "}, {"FIT"}, kRunVariableSetupRefused},
      {"BACK=8 FORCEBACK", "",
       {"2019-11-01  ", "2019-12-01  ", "2020-01-01 10 ", "2020-02-01 11 ", "2020-03-01 12 "}, {"FIT", "FORECAST"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.options) + c.id);
    ASSERT_EQ(host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                             std::string(" DATA=work.early LEAD=5 OUTFOR=work.fc OUTSUM=work.sum OUTSTAT=work.st ") +
                                 c.options + "; ID date INTERVAL=MONTH" + c.id + "; FORECAST y;"),
              c.code)
        << host.log();
    Rows fc = csvRows(work("fc.csv"));
    std::vector<std::string> got;
    for (size_t i = 1; i < fc.size(); ++i)
      got.push_back(fc[i][column(fc, "date")] + " " + fc[i][column(fc, "ACTUAL")] + " " +
                    fc[i][column(fc, "PREDICT")] + fc[i][column(fc, "STD")]);
    EXPECT_EQ(got, c.rows) << host.log();
    Rows sum = csvRows(work("sum.csv"));
    ASSERT_EQ(sum.size(), 2u);
    EXPECT_EQ(sum[1][column(sum, "NOBS")], "0");
    EXPECT_EQ(sum[1][column(sum, "_LEAD1_")], "");
    Rows st = csvRows(work("st.csv"));
    std::vector<std::string> regions;
    for (size_t i = 1; i < st.size(); ++i) regions.push_back(st[i][column(st, "_REGION_")]);
    EXPECT_EQ(regions, c.regions) << host.log();
  }
}

}  // namespace
