// What the model extensions share: the host object that hands out a factory, and a component
// collection over records made ready by the model.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/extension.h"
#include "host/module.h"
#include "numeric/basics.h"
#include "platform/extensions/journal.h"
#include "platform/session/session.h"

namespace qtx::platform {

// Values the extensions treat as absent: every coded missing value, NaN and infinity.
inline bool isMissing(double v) { return numIsNonFinite(v); }

// Components handed out in the order they were added (host/extension.h).
using qtx::RecordComponents;

// The longest series a model takes, in periods.
inline constexpr int32_t kMaxSeries = 1 << 26;

// A name of at most 32 characters, without its trailing blanks.
inline std::string name32(const char* text, int32_t length) {
  std::string s(text, static_cast<size_t>(std::clamp(length, 0, 32)));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A name into a blank-padded field of 32 characters, with its length.
inline void putName(ExtName32* n, const std::string& s) {
  size_t l = std::min<size_t>(s.size(), 32);
  std::memset(n->text, ' ', 32);
  std::memcpy(n->text, s.data(), l);
  n->length = static_cast<int32_t>(l);
}

// A series handed to a model, kept from period 0 (missing before the array's start); false
// when the array is not one or reaches past kMaxSeries.
inline bool extSeriesFill(const ExtArray* values, std::vector<double>* target) {
  if (!values || values->count < 0 || values->start < 0 ||
      static_cast<int64_t>(values->start) + values->count > kMaxSeries || (values->count > 0 && !values->values))
    return false;
  target->assign(static_cast<size_t>(values->start), kMissing);
  target->insert(target->end(), values->values, values->values + values->count);
  return true;
}

// A result array handed out in place, from period 0.
inline int32_t extShareArray(const std::vector<double>* a, ExtArray* out) {
  if (!a || !out) return kExtFailed;
  *out = {static_cast<int32_t>(a->size()), 0, const_cast<double*>(a->data())};
  return kExtOk;
}

// A result array copied into the caller's block within its count (missing past the array).
inline int32_t extCopyArray(const std::vector<double>* a, ExtArray* out) {
  if (!a || !out || out->count < 0 || out->start < 0 || (out->count > 0 && !out->values)) return kExtFailed;
  for (int32_t i = 0; i < out->count; ++i) {
    size_t p = static_cast<size_t>(out->start) + static_cast<size_t>(i);
    out->values[i] = p < a->size() ? (*a)[p] : kMissing;
  }
  return kExtOk;
}

// The estimates table handed out in place.
inline int32_t extEstimatesTable(const std::vector<ExtEstimateRecord>& table, int32_t* count,
                                 const ExtEstimateRecord** rows) {
  if (!count || !rows) return kExtFailed;
  *count = static_cast<int32_t>(table.size());
  *rows = table.empty() ? nullptr : table.data();
  return kExtOk;
}

// The journal's line for a model that failed: "ERROR: <kind> <model> for <series>: <why>
// (status <status><more>)."
inline void extReportModelError(HostJournal* journal, const char* kind, const std::string& model,
                                const std::string& series, const std::string& lastError, int32_t status,
                                const std::string& more = {}) {
  const std::string why = status == kExtOutOfMemory ? "out of memory" : lastError.empty() ? "failed" : lastError;
  journalAdd(journal, kJournalError,
             std::string("ERROR: ") + kind + " " + (model.empty() ? std::string("(unnamed)") : model) + " for " +
                 (series.empty() ? std::string("the series") : series) + ": " + why + " (status " +
                 std::to_string(status) + more + ").");
}

// A factory's answer to a specification it cannot use: the journal's line, and no model.
inline ExtensionModel* extSpecRefused(const ExtCreateRecord* record, const char* what, const std::string& error) {
  journalAdd(record ? record->journal : nullptr, kJournalError,
             std::string("ERROR: The ") + what + " specification cannot be used: " + error + ".");
  return nullptr;
}

// A specification read through read(text, length, &parsed, &error), the parsed form kept by its
// text: every series brings the same few documents, and reading one is a whole XML parse. Only
// readings that succeeded are kept (a refusal is read again, so its message comes every time);
// the few hundred kept are dropped together when the limit is reached.
template <class Parsed, class Read>
bool extReadSpecCached(const char* text, int64_t length, Parsed* parsed, std::string* error, Read read) {
  // Reached through a pointer: a thread_local object with a destructor registers it on first
  // use with a malloc that, failing, makes glibc abort the process (no out-of-memory error).
  thread_local std::unordered_map<std::string, Parsed>* cache = nullptr;
  constexpr size_t kLimit = 256;
  if (!text || length <= 0) return read(text, length, parsed, error);
  if (!cache) cache = new std::unordered_map<std::string, Parsed>();
  auto& kept = *cache;
  std::string key(text, static_cast<size_t>(length));
  if (auto it = kept.find(key); it != kept.end()) {
    *parsed = it->second;
    return true;
  }
  if (!read(text, length, parsed, error)) return false;
  if (kept.size() >= kLimit) kept.clear();
  kept.emplace(std::move(key), *parsed);
  return true;
}

// What the model extensions keep alike: the series, the five result arrays, the journal and
// what a failure left, with the model operations that read only these. Model is the final
// model class: its destructor frees its own results, and addComponents adds its components.
template <class Model>
class ModelBase : public ExtensionModel {
 public:
  void destroy() override { delete static_cast<Model*>(this); }
  int32_t resultArray(int32_t kind, ExtArray* out) override { return extShareArray(array(kind), out); }
  int32_t copyResultArray(int32_t kind, ExtArray* out) override { return extCopyArray(array(kind), out); }
  // The model's components from period 0 (Model::addComponents), once it has forecast.
  int32_t componentArrays(int32_t, ExtComponentCollection** out) override {
    if (!out) return kExtFailed;
    *out = nullptr;
    if (!forecasted_) return kExtFailed;
    auto* c = new RecordComponents();
    static_cast<const Model*>(this)->addComponents(c);
    *out = c;
    return kExtOk;
  }

 protected:
  ModelBase() : journal_(newJournal()) {}
  ~ModelBase() {
    if (journal_) journal_->release();
  }

  // The result array of a kind (kExtResult*) once the model has forecast; null before.
  const std::vector<double>* array(int32_t kind) const {
    if (!forecasted_) return nullptr;
    switch (kind) {
      case kExtResultPredicted: return &predicted_;
      case kExtResultError: return &error_;
      case kExtResultStdError: return &stdError_;
      case kExtResultUpper: return &upper_;
      case kExtResultLower: return &lower_;
      default: return nullptr;
    }
  }
  // Keeps why the model failed (the detail attribute and the journal's text): kExtModelFailed.
  int32_t failDetail(int32_t detail, const std::string& why) {
    detail_ = detail;
    lastError_ = why;
    return kExtModelFailed;
  }
  // The last value of the series before period end that is not missing.
  double lastValueBefore(int32_t end) const {
    for (int32_t i = std::min<int32_t>(end, static_cast<int32_t>(y_.size())) - 1; i >= 0; --i)
      if (!isMissing(y_[static_cast<size_t>(i)])) return y_[static_cast<size_t>(i)];
    return kMissing;
  }
  // The part of every model's clearResults: no fit, no forecasts, no statistics.
  void clearForecasts() {
    fitted_ = forecasted_ = false;
    predicted_.clear(), error_.clear(), stdError_.clear(), upper_.clear(), lower_.clear();
    fitStatistic_ = holdoutStatistic_ = kMissing;
  }

  HostJournal* journal_ = nullptr;
  std::string modelName_, seriesName_, lastError_;
  std::vector<double> y_;
  bool fitted_ = false, forecasted_ = false;
  int32_t detail_ = 0;
  double fitStatistic_ = kMissing, holdoutStatistic_ = kMissing;
  std::vector<double> predicted_, error_, stdError_, upper_, lower_;
};

// The factory of a model extension: a Model from every specification Read accepts (the
// readings kept by extReadSpecCached), else the journal's refusal naming Model::kFamily.
template <class Model, class Spec, bool (*Read)(const char*, int64_t, Spec*, std::string*)>
class SpecModelFactory final : public ModelFactory {
 public:
  ExtensionModel* createModel(int32_t, const char* text, int64_t length, const ExtCreateRecord* record) override {
    Spec parsed;
    std::string error;
    if (!extReadSpecCached(text, length, &parsed, &error, Read)) return extSpecRefused(record, Model::kFamily, error);
    return new Model(parsed, record);
  }
};

// The host object of a model extension: one factory, released with the object. The model
// code takes its memory through the host context: this program's is attached first.
template <class Factory>
HostExtensionObject* createModelExtension(HostExtensionServices*) {
  struct Extension {
    ModelExtensionObject object;
    Factory factory;
  };
  if (!hostContext()) hostModuleAttach(session().context(), nullptr);
  auto* e = new Extension();
  e->object.common.release = [](HostExtensionObject* self) { delete reinterpret_cast<Extension*>(self); };
  e->object.mark = kModelExtensionMark;
  e->object.factory = &e->factory;
  return &e->object.common;
}

}  // namespace qtx::platform
