// What the model extensions share: the host object that hands out a factory, and a component
// collection over records made ready by the model.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/extension.h"
#include "calendar/interval.h"
#include "host/fit_statistics.h"
#include "host/module.h"
#include "numeric/fit.h"
#include "numeric/basics.h"
#include "platform/extensions/journal.h"
#include "platform/extensions/spec_reader.h"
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
inline ExtStatus extShareArray(const std::vector<double>* a, ExtArray* out) {
  if (!a || !out) return ExtStatus::kFailed;
  *out = {static_cast<int32_t>(a->size()), 0, const_cast<double*>(a->data())};
  return ExtStatus::kOk;
}

// A result array copied into the caller's block within its count (missing past the array).
inline ExtStatus extCopyArray(const std::vector<double>* a, ExtArray* out) {
  if (!a || !out || out->count < 0 || out->start < 0 || (out->count > 0 && !out->values)) return ExtStatus::kFailed;
  for (int32_t i = 0; i < out->count; ++i) {
    size_t p = static_cast<size_t>(out->start) + static_cast<size_t>(i);
    out->values[i] = p < a->size() ? (*a)[p] : kMissing;
  }
  return ExtStatus::kOk;
}

// The estimates table handed out in place.
inline ExtStatus extEstimatesTable(const std::vector<ExtEstimateRecord>& table, int32_t* count,
                                   const ExtEstimateRecord** rows) {
  if (!count || !rows) return ExtStatus::kFailed;
  *count = static_cast<int32_t>(table.size());
  *rows = table.empty() ? nullptr : table.data();
  return ExtStatus::kOk;
}

// The journal's line for a model that failed: "ERROR: <kind> <model> for <series>: <why>
// (status <status><more>)."
inline void extReportModelError(HostJournal* journal, const char* kind, const std::string& model,
                                const std::string& series, const std::string& lastError, ExtStatus status,
                                const std::string& more = {}) {
  const std::string why = status == ExtStatus::kOutOfMemory ? "out of memory"
                          : lastError.empty()               ? "failed"
                                                            : lastError;
  journalAdd(journal, kJournalError,
             std::string("ERROR: ") + kind + " " + (model.empty() ? std::string("(unnamed)") : model) + " for " +
                 (series.empty() ? std::string("the series") : series) + ": " + why + " (status " +
                 std::to_string(extStatusValue(status)) + more + ").");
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

// The result array of a kind (kExtResult*) among a model's five; null for another kind.
inline const std::vector<double>* extResultOf(int32_t kind, const std::vector<double>& predicted,
                                              const std::vector<double>& error, const std::vector<double>& stdError,
                                              const std::vector<double>& upper, const std::vector<double>& lower) {
  switch (kind) {
    case kExtResultPredicted: return &predicted;
    case kExtResultError: return &error;
    case kExtResultStdError: return &stdError;
    case kExtResultUpper: return &upper;
    case kExtResultLower: return &lower;
    default: return nullptr;
  }
}

// A statistics row (statisticsRow) over count actual values and their predictions, reference
// the value before them (missing: none): all zero when there are none.
inline ExtStatus extStatisticsRow(double reference, const double* actual, const double* predicted, int32_t count,
                                  int32_t parameters, FitStatisticsRecord* row) {
  std::memset(row, 0, offsetof(FitStatisticsRecord, trailingCount));
  if (count <= 0) return ExtStatus::kOk;
  return fitStatisticsCompute(reference, actual, predicted, count, parameters, row) == FitStatus::kNoMemory
             ? ExtStatus::kOutOfMemory
             : ExtStatus::kOk;
}

// The input series of a model with inputs: declared by the engine (handles from first on),
// bound to the names the specification uses, and asked for through the engine's data
// provider when no series is bound to a name yet.
class ExtInputSeries {
 public:
  struct Series {
    std::string name;
    std::vector<double> values;
  };

  explicit ExtInputSeries(int32_t first) : first_(first) {}

  // The name of a regressor the specification's symbol brought: a group's members are named by
  // their own series, even a group left with one (SEASONAL of a SEMIYEAR series: SEMIYEAR_1); a
  // variable or a single event keeps the symbol.
  std::string regressorName(const std::string& symbol, const Series& series, size_t bound) const {
    return bound > 1 || groups_.count(specUpper(symbol)) ? series.name : symbol;
  }

  void clear() { declared_.clear(), bound_.clear(), groups_.clear(); }
  // declareSeries of an input: a new name's handle, or ExtStatus::kDeclaredBefore with the handle the
  // name had; ExtStatus::kRefused for a kind that is not an input's or a name that is not one.
  ExtStatus declare(int32_t kind, const char* name, int32_t length, int32_t* handle) {
    if ((kind != kExtSeriesInput && kind != kExtSeriesMarkedInput && kind != kExtSeriesEventRegressor &&
         kind != kExtSeriesEventByDefinition) ||
        !name || length < 1 || length > 32)
      return ExtStatus::kRefused;
    const std::string n = name32(name, length);
    for (size_t i = 0; i < declared_.size(); ++i)
      if (specUpper(declared_[i].name) == specUpper(n)) {
        *handle = static_cast<int32_t>(i) + first_;
        return ExtStatus::kDeclaredBefore;
      }
    declared_.push_back({n, {}});
    *handle = static_cast<int32_t>(declared_.size()) - 1 + first_;
    return ExtStatus::kOk;
  }
  // The values of a declared handle's series; null for another handle.
  std::vector<double>* values(int32_t handle) {
    return handle >= first_ && handle - first_ < static_cast<int32_t>(declared_.size())
               ? &declared_[static_cast<size_t>(handle - first_)].values
               : nullptr;
  }
  const Series& series(int32_t handle) const { return declared_[static_cast<size_t>(handle - first_)]; }
  // bindVariable: the name stands for the handle's series (an event group binds several).
  ExtStatus bind(const char* name, int32_t length, int32_t handle) {
    if (!name || length < 1 || length > 32 || handle < first_ || handle - first_ >= static_cast<int32_t>(declared_.size()))
      return ExtStatus::kFailed;
    bound_.push_back({specUpper(name32(name, length)), handle});
    return ExtStatus::kOk;
  }
  ExtStatus setProvider(ExtDataProvider provider, void* context) {
    provider_ = provider;
    context_ = context;
    return ExtStatus::kOk;
  }
  // The handles bound to a symbol, the data provider asked for it first when none is; false
  // when the provider fails.
  bool find(ExtensionModel* model, const std::string& symbol, std::vector<int32_t>* found) {
    const std::string key = specUpper(symbol);
    auto handles = [&] {
      found->clear();
      for (const auto& [name, h] : bound_)
        if (name == key && std::find(found->begin(), found->end(), h) == found->end()) found->push_back(h);
    };
    handles();
    if (found->empty() && provider_) {
      ExtText name{static_cast<int32_t>(symbol.size()), 0, symbol.data()};
      ExtProviderRequest request{0, 0, &name, nullptr};
      if (provider_(model, context_, &request) != 0) return false;
      if (request.resultFlags & 0x80) groups_.insert(key);
      handles();
    }
    return true;
  }

 private:
  int32_t first_;
  std::vector<Series> declared_;
  std::vector<std::pair<std::string, int32_t>> bound_;
  std::set<std::string> groups_;  // symbols the provider answered with an event group
  ExtDataProvider provider_ = nullptr;
  void* context_ = nullptr;
};

// What the model extensions keep alike: the series, the region options, the five result
// arrays, the journal and what a failure left, with the model operations that read only these.
// Model is the final model class, with these members for ModelBase (its friend): clearResults()
// frees its own results (called on reset, on a new fit and on release), modelOption and
// modelAttribute answer its own options and attributes, addComponents(c) adds its components.
template <class Model>
class ModelBase : public ExtensionModel {
 public:
  void destroy() override {
    Model* model = static_cast<Model*>(this);
    model->clearResults();
    delete model;
  }
  // The common options, then Model::modelOption(id, value) for the model's own.
  ExtStatus setOption(int32_t id, const void* value) override {
    if (!value) return ExtStatus::kFailed;
    if (ExtStatus s = setCommonOption(id, value); s != ExtStatus::kUnknownId) return s;
    return static_cast<Model*>(this)->modelOption(id, value);
  }
  // The common attributes, then Model::modelAttribute(id, out) for the model's own.
  ExtStatus getAttribute(int32_t id, void* out) override {
    if (!out) return ExtStatus::kFailed;
    if (ExtStatus s = commonAttribute(id, out); s != ExtStatus::kUnknownId) return s;
    return static_cast<Model*>(this)->modelAttribute(id, out);
  }
  // The dependent series alone, as handle 1 (a model with inputs declares its own).
  ExtStatus declareSeries(int32_t kind, const char* name, int32_t length, int32_t* handle) override {
    if (kind != kExtSeriesDependent || !handle) return ExtStatus::kRefused;
    seriesName_ = name32(name ? name : "", name ? length : 0);
    *handle = 1;
    return ExtStatus::kOk;
  }
  ExtStatus setSeriesValues(int32_t handle, const ExtArray* values) override {
    return handle == 1 && extSeriesFill(values, &y_) ? ExtStatus::kOk : ExtStatus::kFailed;
  }
  // The input-estimates rows, kept for a fit from them (a model that cannot use them says so).
  ExtStatus addInputRow(const ExtInputRow* row) override {
    if (!row) return ExtStatus::kFailed;
    rows_.push_back(*row);
    return ExtStatus::kOk;
  }
  ExtStatus resultArray(int32_t kind, ExtArray* out) override { return extShareArray(array(kind), out); }
  ExtStatus copyResultArray(int32_t kind, ExtArray* out) override { return extCopyArray(array(kind), out); }
  // The model's components from period 0 (Model::addComponents), once it has forecast.
  ExtStatus componentArrays(int32_t, ExtComponentCollection** out) override {
    if (!out) return ExtStatus::kFailed;
    *out = nullptr;
    if (!forecasted_) return ExtStatus::kFailed;
    auto* c = new RecordComponents();
    static_cast<const Model*>(this)->addComponents(c);
    *out = c;
    return ExtStatus::kOk;
  }

 protected:
  ModelBase() : journal_(newJournal()) {}
  ~ModelBase() {
    if (journal_) journal_->release();
  }

  // An attribute's value into the caller's place.
  static ExtStatus put32(void* out, int32_t v) {
    std::memcpy(out, &v, 4);
    return ExtStatus::kOk;
  }
  static ExtStatus putDouble(void* out, double v) {
    std::memcpy(out, &v, 8);
    return ExtStatus::kOk;
  }
  static ExtStatus putPointer(void* out, const void* p) {
    std::memcpy(out, &p, sizeof p);
    return ExtStatus::kOk;
  }

  // The options every model takes alike: the region and its parts, the confidence level, the
  // node's name and the calendar of the periods (kept whether the model uses it or not).
  // ExtStatus::kUnknownId for an option that is the model's own.
  ExtStatus setCommonOption(int32_t id, const void* value) {
    auto i32 = [&] {
      int32_t v;
      std::memcpy(&v, value, 4);
      return v;
    };
    switch (id) {
      case kExtOptRegionLength: region_ = i32(); break;
      case kExtOptHoldout: holdout_ = i32(); break;
      case kExtOptBack: back_ = i32(); break;
      case kExtOptLead: lead_ = i32(); break;
      case kExtOptAlpha: {
        double a;
        std::memcpy(&a, value, 8);
        alpha_ = isMissing(a) || a <= 0 || a >= 1 ? 0.05 : a;
        break;
      }
      case kExtOptModelName:
        modelName_ = std::string(static_cast<const char*>(value), strnlen(static_cast<const char*>(value), 32));
        break;
      case kExtOptIntervalKind: interval_.kind = *static_cast<const uint8_t*>(value); break;
      case kExtOptIntervalCode: interval_.code = static_cast<uint8_t>(i32()); break;
      case kExtOptIntervalMultiplier: interval_.multiplier = i32(); break;
      case kExtOptIntervalShift: interval_.shiftOffset = i32(); break;
      case kExtOptIntervalName: {
        const char* s = static_cast<const char*>(value);
        size_t l = strnlen(s, sizeof interval_.name - 1);
        std::memset(interval_.name, 0, sizeof interval_.name);
        std::memcpy(interval_.name, s, l);
        interval_.nameLength = static_cast<int16_t>(l);
        break;
      }
      case kExtOptWorkingDays: interval_.workDays = static_cast<uint8_t>(i32()); break;
      case kExtOptWeekendFlags: std::memcpy(interval_.weekend, value, 7); break;
      case kExtOptTimeIds: timeIds_ = static_cast<const double*>(value); break;
      default: return ExtStatus::kUnknownId;
    }
    return ExtStatus::kOk;
  }

  // The attributes every model answers alike; ExtStatus::kUnknownId for the model's own.
  ExtStatus commonAttribute(int32_t id, void* out) const {
    switch (id) {
      case kExtAttrHoldout: return put32(out, holdout_);
      case kExtAttrDetail: return put32(out, detail_);
      case kExtAttrFitStatistic: return putDouble(out, fitStatistic_);
      case kExtAttrHoldoutStatistic: return putDouble(out, holdoutStatistic_);
      case kExtAttrJournal: return putPointer(out, journal_);
      case kExtAttrMessageCount: return put32(out, journal_ ? journal_->messageCount() : 0);
      default: return ExtStatus::kUnknownId;
    }
  }

  // What every reset does: the results freed, no failure kept, and no region: the next fit
  // sets its own (a selection's hold-out must not shorten a refit).
  void resetRegion() {
    static_cast<Model*>(this)->clearResults();
    detail_ = 0;
    region_ = holdout_ = back_ = lead_ = 0;
    rows_.clear();
  }

  // The start of every estimate: the results freed, no failure kept.
  void startFit() {
    static_cast<Model*>(this)->clearResults();
    detail_ = 0;
    lastError_.clear();
  }
  // The fit's span from the region and the series: fitEnd_ values fitted (at least fewest),
  // horizon_ periods after them (the region is fitEnd_ + horizon_). ExtStatus::kModelFailed with
  // detail tooFew when the series and region allow no fit.
  ExtStatus fitSpan(int32_t tooFew, int32_t fewest = 2) {
    const int32_t n = static_cast<int32_t>(y_.size());
    if (n < 1) return failDetail(tooFew, "no series values");
    const int32_t region = region_ > 0 ? region_ : n;
    if (static_cast<int64_t>(region) > static_cast<int64_t>(n) + kMaxSeries)
      return failDetail(tooFew, "the region is longer than the series allows");
    const int32_t m = std::min(region - std::max(holdout_, 0) - std::max(lead_, 0), n);
    if (m < fewest) return failDetail(tooFew, "too few values to fit");
    fitEnd_ = m;
    horizon_ = std::max(region - m, 0);
    return ExtStatus::kOk;
  }

  // The statistics row of a region of the series (kExtRegionFit from fitFirst, or the
  // hold-out after the fit) once the model has forecast.
  ExtStatus seriesStatisticsRow(int32_t region, int32_t fitFirst, int32_t parameters, FitStatisticsRecord* row) const {
    if (!row || !forecasted_) return ExtStatus::kFailed;
    const bool holdout = region == kExtRegionHoldout;
    const int32_t from = holdout ? fitEnd_ : fitFirst;
    const int32_t to = holdout ? std::min(fitEnd_ + holdout_, static_cast<int32_t>(y_.size())) : fitEnd_;
    return extStatisticsRow(holdout ? lastValueBefore(fitEnd_) : kMissing, y_.data() + from, predicted_.data() + from,
                            to - from, holdout ? 0 : parameters, row);
  }

  // The end of every forecast of the series, once the predictions and limits are in place: the
  // errors (actual less predicted), and the criterion over the fit (from fitFirst, with its
  // parameters) and over the hold-out.
  void finishForecast(int32_t fitFirst, int32_t parameters, int32_t criterion) {
    const int32_t n = static_cast<int32_t>(y_.size()), m = fitEnd_;
    for (size_t u = 0; u < std::min(error_.size(), y_.size()); ++u)
      error_[u] = isMissing(y_[u]) || isMissing(predicted_[u]) ? kMissing : y_[u] - predicted_[u];
    forecasted_ = true;
    std::vector<double> work(static_cast<size_t>(std::max(n, 1)));
    double v = kMissing;
    if (m > fitFirst && fitStatistic(kMissing, y_.data() + fitFirst, predicted_.data() + fitFirst, m - fitFirst,
                                     parameters, criterion, work.data(), &v) >= FitStatus::kDone)
      fitStatistic_ = v;
    const int32_t h = std::min(holdout_, n - m);
    v = kMissing;
    if (h > 0 && fitStatistic(lastValueBefore(m), y_.data() + m, predicted_.data() + m, h, 0, criterion, work.data(),
                              &v) >= FitStatus::kDone)
      holdoutStatistic_ = v;
  }

  // The result array of a kind (kExtResult*) once the model has forecast; null before.
  const std::vector<double>* array(int32_t kind) const {
    return forecasted_ ? extResultOf(kind, predicted_, error_, stdError_, upper_, lower_) : nullptr;
  }
  // Keeps why the model failed (the detail attribute and the journal's text): ExtStatus::kModelFailed.
  ExtStatus failDetail(int32_t detail, const std::string& why) {
    detail_ = detail;
    lastError_ = why;
    return ExtStatus::kModelFailed;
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
    fitEnd_ = horizon_ = 0;
  }

  HostJournal* journal_ = nullptr;
  std::string modelName_, seriesName_, lastError_;
  std::vector<double> y_;
  std::vector<ExtInputRow> rows_;
  // The options: the region (periods estimated and forecast), its hold-out, back and lead,
  // the significance level of the limits, the calendar of the periods and their time IDs.
  int32_t region_ = 0, holdout_ = 0, back_ = 0, lead_ = 0;
  double alpha_ = 0.05;
  TimeInterval interval_{};
  const double* timeIds_ = nullptr;
  bool fitted_ = false, forecasted_ = false;
  int32_t detail_ = 0;
  // The last fit: values 0 .. fitEnd_-1 fitted, horizon_ periods forecast after them.
  int32_t fitEnd_ = 0, horizon_ = 0;
  double fitStatistic_ = kMissing, holdoutStatistic_ = kMissing;
  std::vector<double> predicted_, error_, stdError_, upper_, lower_;
};

// ModelBase for a model with inputs: the dependent series is handle kDependent, the inputs
// (ExtInputSeries) take handles from the next one on.
template <class Model, int32_t kDependent>
class InputModelBase : public ModelBase<Model> {
 public:
  ExtStatus declareSeries(int32_t kind, const char* name, int32_t length, int32_t* handle) override {
    if (!handle) return ExtStatus::kRefused;
    if (kind != kExtSeriesDependent) return inputs_.declare(kind, name, length, handle);
    this->seriesName_ = name32(name ? name : "", name ? length : 0);
    *handle = kDependent;
    return ExtStatus::kOk;
  }
  ExtStatus setSeriesValues(int32_t handle, const ExtArray* values) override {
    std::vector<double>* target = handle == kDependent ? &this->y_ : inputs_.values(handle);
    return target && extSeriesFill(values, target) ? ExtStatus::kOk : ExtStatus::kFailed;
  }
  ExtStatus bindVariable(const char* name, int32_t length, int32_t handle) override {
    return inputs_.bind(name, length, handle);
  }
  ExtStatus setDataProvider(ExtDataProvider provider, void* context) override {
    return inputs_.setProvider(provider, context);
  }

 protected:
  ExtInputSeries inputs_{kDependent + 1};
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
