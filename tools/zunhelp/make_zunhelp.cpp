// Writes the default repository ZUNHELP.QTXDFLT at build time: the smoothing, intermittent
// demand and ARIMA specifications and the selection list BEST, produced by the same specification and
// list writers the procedures use, so that the entries always read back with the engine's
// reader. Usage: make_zunhelp <zunhelp folder> <message folder>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/module.h"
#include "numeric/basics.h"
#include "platform/session/session.h"
#include "spec/arimax.h"
#include "spec/esm_spec.h"
#include "spec/idm_spec.h"
#include "spec/repository.h"
#include "spec/selection.h"

using namespace qtx;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSource = "ZUNHELP";

Name32 name32(const char* text) {
  Name32 n{};
  size_t length = std::strlen(text);
  std::memset(n.text, ' ', sizeof n.text);
  std::memcpy(n.text, text, length);
  n.length = static_cast<uint16_t>(length);
  return n;
}

SpecLabel labelOf(const char* text) {
  SpecLabel l{};
  size_t length = std::strlen(text);
  std::memset(l.text, ' ', sizeof l.text);
  std::memcpy(l.text, text, length);
  l.length = static_cast<uint16_t>(length);
  return l;
}

struct Entry {
  std::string name;
  std::string text;
};

bool store(ModelRepository* repo, int32_t id, const Entry& e) {
  repo->text = const_cast<char*>(e.text.data());
  repo->textLength = static_cast<int32_t>(e.text.size());
  repo->textCapacity = 0;
  RepoResult r = repoWriteEntry(repo, id, e.name.data(), static_cast<int32_t>(e.name.size()), 1, nullptr, nullptr, 1);
  repo->text = nullptr;
  if (r != RepoResult::kOk)
    std::cerr << "make_zunhelp: the entry " << e.name << " could not be written (" << repoResultCode(r) << ")\n";
  return r == RepoResult::kOk;
}

std::vector<Entry> smoothingEntries(HostPool* pool) {
  struct Model {
    const char* name;
    int32_t code;
    const char* label;
  };
  const Model models[] = {
      {"SIMPLE", kEsmSimple, "Simple Exponential Smoothing"},
      {"DOUBLE", kEsmDouble, "Double Exponential Smoothing"},
      {"LINEAR", kEsmLinear, "Linear Exponential Smoothing"},
      {"DAMPTREND", kEsmDampTrend, "Damped-Trend Exponential Smoothing"},
      {"SEASONAL", kEsmSeasonal, "Seasonal Exponential Smoothing"},
      {"MULTSEASONAL", kEsmMultSeasonal, "Multiplicative Seasonal Exponential Smoothing"},
      {"WINTERS", kEsmWinters, "Multiplicative Winters Method"},
      {"ADDWINTERS", kEsmAddWinters, "Additive Winters Method"},
      {"ESMBEST", kEsmBest, "Best Exponential Smoothing Model"},
  };
  std::vector<Entry> out;
  for (const Model& m : models) {
    EsmSpecRecord r;
    (void)esmSpecDefaults(&r);
    r.modelCode = m.code;
    r.name = name32(m.name);
    r.label = labelOf(m.label);
    // The best-of model lets the log test decide per series whether it works on logarithms. A
    // single model named alone works on the series itself: on logarithms, a trend or a large
    // variance far out makes the mean back-transform explode (a damped trend forecast 7.4e9 for
    // a monthly series whose largest value is 74, above its own upper limit).
    r.transform = m.code == kEsmBest ? kTransformAuto : kTransformNone;
    int32_t status = -1;
    char* text = specWriteEsm(&r, "NONE", pool, 4, kSource, &status);
    if (!text || status != 0) throw std::runtime_error(std::string("the specification ") + m.name + " was not written");
    out.push_back({m.name, text});
  }
  return out;
}

std::vector<Entry> demandEntries(HostPool* pool) {
  struct Method {
    const char* name;
    int32_t code;
    const char* label;
  };
  const Method methods[] = {
      {"CROSTON", kIdmCroston, "Croston's Intermittent Demand Method"},
      {"ADEM", kIdmAdem, "Average Demand Intermittent Method"},
      {"IDMBEST", kIdmBest, "Best Intermittent Demand Model"},
  };
  std::vector<Entry> out;
  for (const Method& m : methods) {
    IdmOptions o;
    (void)idmOptionsDefault(&o);
    o.method = m.code;
    o.specified = 1;
    // Demands are measured from 0: the sizes and the average demand of a series whose demands all
    // lie above 0 are not forecast below 0 (a falling trend in the sizes would otherwise forecast
    // a negative demand), and an interval
    // is at least one period, as the defaults have it.
    o.sizeSpec.boundsLower = 0.0;
    o.sizeSpec.boundsOn = 1;
    o.averageDemandSpec.boundsLower = 0.0;
    o.averageDemandSpec.boundsOn = 1;
    // As the diagnosis has them: a series with a demand below 0 (returns) is not bounded.
    o.boundsIfAbove = 1;
    Name32 name = name32(m.name);
    SpecLabel label = labelOf(m.label);
    int32_t status = -1;
    char* text = specWriteIdm(&o, 0.0, pool, &name, &label, &label, 5, kSource, &status);
    if (!text || status != 0) throw std::runtime_error(std::string("the specification ") + m.name + " was not written");
    out.push_back({m.name, text});
  }
  return out;
}

// The airline model, ARIMA(0,1,1)(0,1,1) at the season length on logarithms, and ARIMA(0,1,1)
// with a constant; their MA coefficients are estimated.
std::vector<Entry> arimaEntries(HostPool* pool) {
  ArimaEstimationOptions options{};
  options.method = kArimaMl;
  options.maxiter = 50;
  options.delta = 0.001;
  options.converge = 0.001;
  options.gridval = 0.005;
  options.singular = 1e-7;
  std::vector<Entry> out;
  for (int airline = 1; airline >= 0; --airline) {
    int32_t differences[2] = {1, 12};
    DifferencingList difference{0, {airline ? 2 : 1}, differences};
    double seasonMark[2] = {0.0, kMissing};  // the second lag stands for the season length
    int32_t d1 = 1, d12 = 12;
    double c1 = kMissing, c12 = kMissing;
    LagFactor ma[2] = {{{1}, {&d1}, &c1}, {{1}, {&d12}, &c12}};
    ArimaNoiseModel noise{};
    noise.transform = airline ? 1 : 0;  // LOG
    noise.differencing = &difference;
    noise.noIntercept = airline ? 1 : 0;
    noise.mu = noise.errorVariance = kMissing;
    noise.maFactorCount = airline ? 2 : 1;
    noise.maFactors = ma;
    SeasonalLagMarkers markers{};
    markers.differencing = seasonMark;
    markers.ma = seasonMark;
    ArimaxModel model{&noise, 0, {nullptr}, &markers};
    const char* entry = airline ? "AIRLINE" : "ARIMA011";
    Name32 name = name32(entry);
    SpecLabel label = labelOf(airline ? "Airline Model" : "ARIMA(0,1,1) with a Constant");
    int32_t status = -1;
    char* text = specWriteArimax(&model, pool, 0, nullptr, nullptr, &name, &label, &label, &markers, &options, nullptr,
                                 kSource, &status);
    if (!text || status != 0) throw std::runtime_error(std::string("the specification ") + entry + " was not written");
    out.push_back({entry, text});
  }
  return out;
}

Entry bestList(HostPool* pool) {
  SelectionListMember members[4]{};
  members[0].file = name32("ESMBEST");
  members[0].label = labelOf("Best Exponential Smoothing Model");
  // Croston's method, not the best of the two demand methods: the average-demand method wins that
  // comparison almost always (it is scored on the average demand at the demands, which it
  // smooths itself) and forecasts the rate too high by a third to a half.
  members[1].file = name32("CROSTON");
  members[1].label = labelOf("Croston's Intermittent Demand Method");
  members[2].file = name32("AIRLINE");
  members[2].label = labelOf("Airline Model");
  members[3].file = name32("ARIMA011");
  members[3].label = labelOf("ARIMA(0,1,1) with a Constant");
  SpecLabel label = labelOf("Automatic Model Selection");
  SelectionList list{};
  list.pool = pool;
  list.name = name32("BEST");
  list.label = &label;
  list.kind = 1;
  list.memberCount = list.memberCapacity = 4;
  list.members = members;
  list.holdoutAbsolute = 0;
  list.holdoutPercent = 0.0;
  list.criterion = 3;  // RMSE
  list.differenceEvents = 1;
  list.sigLevel = kMissing;
  list.logTest = -1;
  list.seasonalityTest = -1;
  list.seasonalitySigLevel = kMissing;
  // The intermittency test chooses the intermittent demand model.
  list.intermittentTest = 1;
  list.intervalThreshold = 2.0;
  list.idmBase = kMissing;
  Name32 source = name32(kSource);
  char* text = nullptr;
  int32_t length = 0;
  if (selWriteList(&list, pool, 0, &source, &text, &length, nullptr) != SpecTextStatus::kDone || !text)
    throw std::runtime_error("the selection list BEST was not written");
  return {"BEST", std::string(text, static_cast<size_t>(length))};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: make_zunhelp <zunhelp folder> <message folder>\n";
    return 2;
  }
  fs::path folder = argv[1];
  fs::path staging = folder.string() + ".new";
  std::error_code ec;
  fs::remove_all(staging, ec);
  fs::create_directories(staging);

  platform::SessionConfig config;
  config.messageDir = argv[2];
  // The build's output shows the step's log only when it failed: its closing note names a step
  // no user runs.
  std::ostringstream log;
  config.log = &log;
  platform::Session session(config);
  hostModuleAttach(session.context(), nullptr);
  int failures = 0;
  int code = session.runInStep(platform::StepSource{"ZUNHELP", "", {"make_zunhelp", 1, 1}}, [&]() -> int32_t {
    session.assignLibrary("OUT", staging);
    HostPool* pool = session.defaultPool();
    std::vector<Entry> entries;
    try {
      entries = smoothingEntries(pool);
      for (Entry& e : demandEntries(pool)) entries.push_back(std::move(e));
      for (Entry& e : arimaEntries(pool)) entries.push_back(std::move(e));
      entries.push_back(bestList(pool));
    } catch (const std::exception& e) {
      std::cerr << "make_zunhelp: " << e.what() << "\n";
      ++failures;
      return 0;
    }
    ModelRepository* repo = nullptr;
    int32_t id = 0;
    if (repoCreate(pool, &repo) != RepoResult::kOk ||
        repoOpenCatalog(repo, "OUT.QTXDFLT", 11, kCatalogOpenCreate, &id) != RepoResult::kOk) {
      std::cerr << "make_zunhelp: the catalog OUT.QTXDFLT cannot be created in " << staging << "\n";
      ++failures;
      return 0;
    }
    for (const Entry& e : entries) failures += store(repo, id, e) ? 0 : 1;
    repoClose(&repo);
    return 0;
  });
  hostModuleAttach(nullptr, nullptr);
  if (code != 0 || failures != 0) {
    std::cerr << log.str() << "make_zunhelp: failed (return code " << code << ", " << failures << " entries)\n";
    fs::remove_all(staging, ec);
    return 1;
  }
  // The finished folder replaces the old one whole.
  fs::remove_all(folder, ec);
  fs::rename(staging, folder);
  return 0;
}
