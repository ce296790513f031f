// The ARIMA extension "qkearma": a model made from an ARIMAXSpec document, its inputs and
// events asked for through the engine's data provider, estimated and forecast by the ARIMA
// code, handing back result arrays from period 0, estimates, components and its journal.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "arima/arima.h"
#include "arima/ident.h"
#include "host/extension.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/series.h"
#include "numeric/transform.h"
#include "platform/extensions/journal.h"
#include "platform/extensions/model_extension.h"
#include "platform/extensions/registry.h"
#include "platform/extensions/spec_reader.h"
#include "platform/session/session.h"

namespace qtx::platform {

static_assert(kExtArimaNoMemory == arimaDetailOf(ArimaStatus::kNoMemory) &&
                  kExtArimaTooLarge == arimaDetailOf(ArimaStatus::kTooLarge),
              "the engine tells these failure details apart by the ARIMA layer's codes");

namespace {

constexpr int32_t kMaxLag = 10000;       // lags, degrees and delays beyond it are refused
constexpr int32_t kMaxTerms = 64;        // factors of a filter, coefficients of a factor, lags of a list
constexpr int32_t kMaxInputs = 1000;

const char* transformName(int32_t code) {
  switch (code) {
    case 1: return "LOG";
    case 2: return "SQRT";
    case 3: return "LOGIT";
    case 4: return "BOXCOX";
    default: return "NONE";
  }
}

// ---- The specification as read: factors and lists own their storage ----------------------

struct Factor {
  std::vector<int32_t> degrees;
  std::vector<double> coefficients;
};
struct Series {  // the noise or one input
  std::string symbol;
  std::string data;  // an input: the series the data provider bound to the symbol
  bool event = false;
  int32_t transform = 0;
  double parameter = 0;
  int32_t option = 0;
  int32_t delay = 0;
  std::vector<int32_t> lags;  // 0 marks the season length ("S")
  std::vector<Factor> ar, ma;  // noise: AR, MA; input: NUMERATOR, DENOMINATOR
  double scale = kMissing;
};
struct ArimaSpec {
  Series noise;
  std::vector<Series> inputs;
  double mu = kMissing, constValue = 0, errorVariance = kMissing;
  bool noIntercept = false;
  ArimaEstimationOptions options{};
  std::string label;
};

bool readSpec(const char* text, int64_t length, ArimaSpec* spec, std::string* error) {
  spec->options = {};
  spec->options.method = 0;
  spec->options.maxiter = 50;
  spec->options.delta = 0.001;
  spec->options.converge = 0.001;
  spec->options.gridval = 0.005;
  spec->options.singular = 1e-7;
  if (!text || length <= 0) {
    *error = "the specification is empty";
    return false;
  }
  bool sawRoot = false, sawTable = false;
  Series* current = nullptr;      // the series the next elements belong to
  std::vector<Factor>* filter = nullptr;
  Factor* factor = nullptr;
  int32_t expectedInputs = -1;
  SpecElement element = [&](const std::string& name, const SpecAttributes& attr, std::string* why) {
    auto fail = [&](std::string s) {
      *why = std::move(s);
      return false;
    };
    auto integer = [&](const char* key, int32_t low, int32_t high, int32_t* out) {
      double v;
      std::string t = attr(key);
      if (t.empty()) return true;
      if (!specNumber(t, &v) || v != std::floor(v) || v < low || v > high) return false;
      *out = static_cast<int32_t>(v);
      return true;
    };
    auto number = [&](const char* key, double* out) {
      std::string t = attr(key);
      if (t.empty() || t == ".") return true;
      return specNumber(t, out);
    };
    if (!sawRoot) {
      sawRoot = true;
      if (!specNameIs(name, "ARIMAXSpec")) return fail("the document is not an ARIMAXSpec document");
      spec->label = attr("label");
      return true;
    }
    if (specNameIs(name, "ARIMAXTable")) {
      sawTable = true;
      current = &spec->noise;
      int32_t flag = 0;
      if (!number("mu", &spec->mu) || !number("constValue", &spec->constValue) ||
          !number("errorVariance", &spec->errorVariance) || !integer("noIntercept", 0, 1, &flag))
        return fail("ARIMAXTable: a value is not a number");
      spec->noIntercept = flag == 1;
      return true;
    }
    if (!sawTable) return true;
    if (specNameIs(name, "EstimationOptions")) {
      std::string method = specUpper(attr("method"));
      spec->options.method = method == "ML" ? 1 : method == "ULS" ? 2 : 0;
      int32_t noest = 0, nols = 0, nostable = 0;
      if (!integer("noest", 0, 1, &noest) || !integer("nols", 0, 1, &nols) || !integer("nostable", 0, 1, &nostable) ||
          !integer("maxiter", 0, 10000, &spec->options.maxiter) || !number("converge", &spec->options.converge) ||
          !number("delta", &spec->options.delta) || !number("gridval", &spec->options.gridval) ||
          !number("singular", &spec->options.singular))
        return fail("EstimationOptions: a value is not a number or out of range");
      spec->options.noest = static_cast<uint8_t>(noest);
      spec->options.nols = static_cast<uint8_t>(nols);
      spec->options.nostable = static_cast<uint8_t>(nostable);
      return true;
    }
    if (specNameIs(name, "DependentInfo")) {
      spec->noise.symbol = attr("symbol");
      return true;
    }
    if (specNameIs(name, "TransferFunction")) {
      if (!integer("number", 0, kMaxInputs, &expectedInputs)) return fail("TransferFunction: bad number of inputs");
      return true;
    }
    if (specNameIs(name, "TFSpec")) {
      if (static_cast<int32_t>(spec->inputs.size()) >= kMaxInputs) return fail("too many inputs");
      spec->inputs.emplace_back();
      current = &spec->inputs.back();
      current->symbol = attr("symbol");
      current->event = specUpper(attr("type")) == "EVENT";
      if (current->symbol.empty() || current->symbol.size() > 32)
        return fail("TFSpec: the input symbol is empty or longer than 32 characters");
      if (!number("numeratorPolyConstant", &current->scale)) return fail("TFSpec: the scale is not a number");
      filter = nullptr;
      return true;
    }
    if (!current) return true;
    if (specNameIs(name, "Transformation")) {
      std::string code = specUpper(attr("transform"));
      int32_t t = specTransformCode(code);
      if (t < 0 || t == kTransformAuto) return fail("unknown transform \"" + code + "\"");
      current->transform = t;
      if (!number("parameter", &current->parameter)) return fail("Transformation: the parameter is not a number");
      current->option = specUpper(attr("option")) == "MEDIAN" ? kBackTransformMedian : kBackTransformMean;
      return true;
    }
    if (specNameIs(name, "DelayDifference")) {
      if (!integer("delay", 0, kMaxLag, &current->delay)) return fail("DelayDifference: the delay is out of range");
      current->lags.clear();
      return true;
    }
    if (specNameIs(name, "DifferenceOrder")) {
      if (static_cast<int32_t>(current->lags.size()) >= kMaxTerms) return fail("too many differencing lags");
      std::string v = specUpper(attr("value"));
      int32_t lag = 0;
      if (v == "S") {
        current->lags.push_back(0);
        return true;
      }
      double x;
      if (!specNumber(v, &x) || x != std::floor(x) || x < 1 || x > kMaxLag)
        return fail("DifferenceOrder: the lag \"" + v + "\" is out of range");
      lag = static_cast<int32_t>(x);
      current->lags.push_back(lag);
      return true;
    }
    if (specNameIs(name, "Filter")) {
      std::string type = specUpper(attr("type"));
      filter = type == "AR" || type == "NUMERATOR" ? &current->ar : type == "MA" || type == "DENOMINATOR" ? &current->ma
                                                                                                      : nullptr;
      if (!filter) return fail("unknown Filter type \"" + type + "\"");
      if ((current == &spec->noise) != (type == "AR" || type == "MA"))
        return fail("Filter " + type + " does not belong where it stands");
      return true;
    }
    if (specNameIs(name, "Polynomial")) {
      if (!filter) return fail("a Polynomial outside a Filter");
      if (static_cast<int32_t>(filter->size()) >= kMaxTerms) return fail("too many factors in a Filter");
      filter->emplace_back();
      factor = &filter->back();
      return true;
    }
    if (specNameIs(name, "Coefficient")) {
      if (!factor) return fail("a Coefficient outside a Polynomial");
      if (static_cast<int32_t>(factor->degrees.size()) >= kMaxTerms) return fail("too many coefficients in a factor");
      int32_t degree = -1;
      double c = kMissing;
      if (!integer("degree", 1, kMaxLag, &degree) || degree < 1) return fail("Coefficient: the degree is out of range");
      if (!number("coefficient", &c)) return fail("Coefficient: the value is not a number");
      if (!factor->degrees.empty() && degree <= factor->degrees.back())
        return fail("Coefficient: the degrees of a factor must ascend");
      factor->degrees.push_back(degree);
      factor->coefficients.push_back(c);
      return true;
    }
    if (specNameIs(name, "Predefined")) return fail("predefined trend inputs are not supported");
    return true;
  };
  std::string document;
  if (!specParse(text, length, "qkearma", element, error, &document)) return false;
  // What is found wrong once the whole document is read names it too.
  auto refuse = [&](const std::string& why) {
    *error = specInDocument(document, why);
    return false;
  };
  if (!sawTable) return refuse("the document has no ARIMAXTable");
  if (expectedInputs >= 0 && expectedInputs != static_cast<int32_t>(spec->inputs.size())) {
    return refuse("TransferFunction announces " + std::to_string(expectedInputs) + " inputs but holds " +
                  std::to_string(spec->inputs.size()));
  }
  return true;
}

// The arima records of a specification, with their storage.
struct Records {
  ArimaxModel model{};
  ArimaNoiseModel noise{};
  std::vector<TransferFunction> inputs;
  std::deque<std::vector<int32_t>> ints;
  std::deque<std::vector<double>> doubles;
  std::deque<std::vector<LagFactor>> factors;
  std::deque<DelayDifference> lists;

  DelayDifference* list(const Series& s, int32_t season) {
    std::vector<int32_t> lags;
    for (int32_t l : s.lags) lags.push_back(l == 0 ? season : l);
    ints.push_back(std::move(lags));
    lists.push_back(DelayDifference{s.delay, static_cast<int32_t>(ints.back().size()),
                                    ints.back().empty() ? nullptr : ints.back().data()});
    return &lists.back();
  }
  LagFactor* filter(const std::vector<Factor>& f, int32_t* count) {
    std::vector<LagFactor> out;
    for (const Factor& x : f) {
      ints.push_back(x.degrees);
      doubles.push_back(x.coefficients);
      out.push_back(LagFactor{static_cast<int32_t>(x.degrees.size()), ints.back().data(), doubles.back().data()});
    }
    factors.push_back(std::move(out));
    *count = static_cast<int32_t>(factors.back().size());
    return factors.back().empty() ? nullptr : factors.back().data();
  }
  void build(const ArimaSpec& spec, const std::vector<Series>& series, int32_t season) {
    noise = {};
    noise.transform = spec.noise.transform;
    noise.parameter = spec.noise.parameter;
    noise.option = spec.noise.option;
    noise.difference = list(spec.noise, season);
    noise.noIntercept = spec.noIntercept ? 1 : 0;
    noise.mu = spec.mu;
    noise.constValue = spec.constValue;
    noise.errorVariance = spec.errorVariance;
    noise.arFactors = filter(spec.noise.ar, &noise.arFactorCount);
    noise.maFactors = filter(spec.noise.ma, &noise.maFactorCount);
    inputs.clear();
    for (const Series& s : series) {
      TransferFunction tf{};
      tf.transform = s.transform;
      tf.parameter = s.parameter;
      tf.option = s.option;
      tf.difference = list(s, season);
      tf.numeratorPolyConstant = s.scale;
      tf.numerator = filter(s.ar, &tf.numeratorFactorCount);
      tf.denominator = filter(s.ma, &tf.denominatorFactorCount);
      inputs.push_back(tf);
    }
    model = {};
    model.noise = &noise;
    model.inputCount = static_cast<int32_t>(inputs.size());
    model.inputs = inputs.empty() ? nullptr : inputs.data();
  }
};

// ---- The model ----------------------------------------------------------------------------

class ArimaModel final : public InputModelBase<ArimaModel, 0> {
 public:
  static constexpr const char* kFamily = "ARIMA";

  ArimaModel(const ArimaSpec& spec, const ExtCreateRecord* record) : spec_(spec) {
    if (record) seasonality_ = record->seasonality;
    describe();
    label_ = utf8ToUtf16(templateText());
  }

  // An input named by keyword (seasonal dummies and other event keywords), asked for through
  // the data provider like the specification's inputs until the next reset.
  ExtStatus addKeywordInput(int32_t kind, const char* text, int32_t length) override {
    if (kind != 194 && kind != 18 && kind != 146) return ExtStatus::kFailed;
    if (!text || length < 1 || length > 32) return ExtStatus::kFailed;
    if (spec_.inputs.size() + keywords_.size() >= static_cast<size_t>(kMaxInputs)) return ExtStatus::kFailed;
    Series s;
    s.symbol = name32(text, length);
    s.event = true;
    keywords_.push_back(s);
    describe();
    return ExtStatus::kOk;
  }

  ExtStatus reset(int32_t) override {
    resetRegion();
    keywords_.clear();
    describe();
    inputs_.clear();
    inputPeriods_ = 0;
    return ExtStatus::kOk;
  }

  // The ARIMA code works on periods: the calendar options (kept by setCommonOption), the
  // selection value and the procedure switch change nothing of the fit.
  ExtStatus modelOption(int32_t id, const void* value) {
    switch (id) {
      case kExtOptInputPeriods: {
        int32_t p;
        std::memcpy(&p, value, 4);
        if (p < 0 || p > kMaxSeries) return ExtStatus::kFailed;
        inputPeriods_ = p;
        break;
      }
      case kExtOptSelectionValue: case kExtOptProcedureSwitch: break;
      default: return ExtStatus::kUnknownId;
    }
    return ExtStatus::kOk;
  }

  // The attributes beyond the common ones (ModelBase::getAttribute).
  ExtStatus modelAttribute(int32_t id, void* out) {
    switch (id) {
      case kExtAttrParameterCount: return put32(out, estimates_ && estimates_->detail ? estimates_->detail->parameterCount : 0);
      case kExtAttrDescription: return putPointer(out, &description_);
      case kExtAttrFitCount: return put32(out, fitEnd_);
      case kExtAttrFitFirst: return put32(out, 0);
      case kExtAttrLabel: {
        auto* t = static_cast<ExtText*>(out);
        t->length = static_cast<int32_t>(std::min<size_t>(spec_.label.size(), 256));
        t->text = spec_.label.data();
        return ExtStatus::kOk;
      }
      case kExtAttrFailureText: {
        auto* t = static_cast<ExtText*>(out);
        t->length = static_cast<int32_t>(std::min<size_t>(ownFault_.size(), 256));
        t->text = ownFault_.data();
        return ExtStatus::kOk;
      }
      case kExtAttrArimaInputSummary: return putPointer(out, &summary_);
      case kExtAttrArimaInputNeed: return putPointer(out, &need_);
      case kExtAttrArimaEstimationFlags: return fitted_ ? putPointer(out, &flags_) : ExtStatus::kFailed;
      case kExtAttrArimaInputList: return putPointer(out, &list_);
      case kExtAttrArimaApplies: return put32(out, 1);
      case kExtAttrArimaInputValues: return fitted_ ? putPointer(out, &inputValues_) : ExtStatus::kFailed;
      case kExtAttrArimaModelFlags: return put32(out, modelFlags());
      case kExtAttrArimaTransform: return put32(out, spec_.noise.transform);
      case kExtAttrArimaLeftOut: return putPointer(out, &leftOut_);
      case kExtAttrArimaScoreHeader: return forecasted_ ? putPointer(out, &scoreHeader_) : ExtStatus::kFailed;
      case kExtAttrArimaScoreState: return forecasted_ ? putPointer(out, &score_) : ExtStatus::kFailed;
      case kExtAttrArimaLabelTemplate: {
        auto* t = static_cast<ExtWideText*>(out);
        t->length = static_cast<int32_t>(label_.size());
        t->text = label_.data();
        return ExtStatus::kOk;
      }
      default: return ExtStatus::kUnknownId;
    }
  }

  // The dependent series needs a name here as well.
  ExtStatus declareSeries(int32_t kind, const char* name, int32_t length, int32_t* handle) override {
    if (!name || length < 1 || length > 32) return ExtStatus::kRefused;
    return InputModelBase::declareSeries(kind, name, length, handle);
  }

  ExtStatus variableInfo(int32_t index, int32_t kind, void* out) override {
    const std::vector<std::string>& names = fitted_ ? inputNames_ : requestedNames_;
    if (!out || index < 0 || index > static_cast<int32_t>(names.size())) return ExtStatus::kFailed;
    const std::string& n = index == 0 ? seriesName_ : names[static_cast<size_t>(index) - 1];
    infoText_ = {static_cast<int32_t>(n.size()), 0, n.data()};
    if (kind == 2) {
      *static_cast<ExtText*>(out) = infoText_;
      return ExtStatus::kOk;
    }
    if (kind == 6 && index > 0) {
      infoRecord_ = &infoText_;
      std::memcpy(out, &infoRecord_, sizeof infoRecord_);
      return ExtStatus::kOk;
    }
    return ExtStatus::kFailed;
  }

  ExtStatus estimate(int32_t mode) override;
  ExtStatus checkEstimates() override {
    if (!fitted_) return failDetail(arimaDetailOf(ArimaStatus::kEstimationFailed), "the model was not estimated");
    struct Warning {
      int byte;
      const char* text;
    } warnings[] = {{kFailNotConverged, "the estimation did not converge"},
                    {kFailUnstable, "the estimated model is not stationary or not invertible"},
                    {kFailNotEstimable, "some parameters could not be estimated"},
                    {kFailNoImprovement, "the estimation stopped without improving the objective"}};
    bool any = false;
    for (const Warning& w : warnings)
      if (flags_.failure[w.byte]) {
        any = true;
        journalAdd(journal_, kJournalWarning,
                   "WARNING: ARIMA model " + (modelName_.empty() ? std::string("(unnamed)") : modelName_) + " for " +
                       (seriesName_.empty() ? std::string("the series") : seriesName_) + ": " + w.text + ".");
      }
    return any ? ExtStatus::kWarnings : ExtStatus::kOk;
  }
  ExtStatus forecast() override;

  ExtStatus statisticsRow(int32_t region, int32_t, FitStatisticsRecord* row) override {
    return seriesStatisticsRow(region, 0, parameterCount(), row);
  }

  ExtStatus estimatesTable(int32_t* count, const ExtEstimateRecord** rows) override {
    return extEstimatesTable(table_, count, rows);
  }

  // Each component from period 0; an input's reports its name as info.
  void addComponents(RecordComponents* c) const;

  ExtStatus reportError(ExtStatus status) override {
    extReportModelError(journal_, "ARIMA model", modelName_, seriesName_, lastError_, status,
                        ", detail " + std::to_string(detail_));
    return ExtStatus::kOk;
  }

  // Components from period 0 (kinds of kExtArimaComponent*), with the inputs' names.
  struct Component {
    int32_t kind;
    std::vector<double> values;
    ExtText name;
  };
  std::deque<Component> components_;

 private:
  friend ModelBase;
  int32_t season() const { return seasonality_ >= 2 ? seasonality_ : 0; }
  std::string templateText() const;
  int32_t modelFlags() const;
  int32_t parameterCount() const {
    return estimates_ && estimates_->detail ? estimates_->detail->parameterCount : 0;
  }
  // A coefficient held as given that the specification leaves without a value ("."): named as
  // such before any fit, not met as a trap in the filter or as roots that a value that is no
  // number puts nowhere. Empty when every one has a value.
  std::string unsetFixedCoefficient() const {
    auto unset = [](const char* kind, int32_t count, const LagFactor* list) -> std::string {
      for (int32_t f = 0; f < count; ++f)
        for (int32_t j = 0; j < list[f].numCoefficients; ++j)
          if (!std::isfinite(list[f].coefficients[j]))
            return std::string(kind) + std::to_string(f + 1) + "_" + std::to_string(j + 1);
      return {};
    };
    const ArimaNoiseModel& noise = records_.noise;
    std::string missing = unset("AR", noise.arFactorCount, noise.arFactors);
    if (missing.empty()) missing = unset("MA", noise.maFactorCount, noise.maFactors);
    for (size_t i = 0; missing.empty() && i < records_.inputs.size(); ++i) {
      missing = unset("NUM", records_.inputs[i].numeratorFactorCount, records_.inputs[i].numerator);
      if (missing.empty()) missing = unset("DEN", records_.inputs[i].denominatorFactorCount, records_.inputs[i].denominator);
      if (!missing.empty() && i < effective_.size()) missing += " of the input " + effective_[i].symbol;
    }
    if (missing.empty()) return {};
    return "its coefficient " + missing + " is held as given but has no value (the specification gives \".\")";
  }
  // Why coefficients held as given cannot be used: an AR part that is not stationary or an MA
  // part that is not invertible, of the noise or of an input's transfer function; null when
  // they are sound.
  std::string fixedCoefficientsFault() const {
    int32_t widest = 1;
    auto widen = [&](int32_t count, const LagFactor* f) {
      for (int32_t i = 0; i < count; ++i)
        if (f[i].numCoefficients > 0) widest = std::max(widest, f[i].degrees[f[i].numCoefficients - 1]);
    };
    const ArimaNoiseModel& noise = records_.noise;
    widen(noise.arFactorCount, noise.arFactors);
    widen(noise.maFactorCount, noise.maFactors);
    for (const TransferFunction& tf : records_.inputs) widen(tf.denominatorFactorCount, tf.denominator);
    // The values at fault, by the names OUTEST= gives them ("AR1_1 = 1.2").
    auto values = [](const char* kind, int32_t count, const LagFactor* list) {
      std::string text;
      for (int32_t f = 0; f < count; ++f)
        for (int32_t j = 0; j < list[f].numCoefficients; ++j) {
          char number[32];
          std::snprintf(number, sizeof number, "%.15g", list[f].coefficients[j]);
          text += (text.empty() ? " (" : ", ") + std::string(kind) + std::to_string(f + 1) + "_" +
                  std::to_string(j + 1) + " = " + number;
        }
      return text.empty() ? text : text + ")";
    };
    if (std::string why = unsetFixedCoefficient(); !why.empty()) return why;
    std::vector<double> work(4 * static_cast<size_t>(widest) + 8);
    if (arimaFactorsStable(noise.arFactorCount, noise.arFactors, 0, nullptr, work.data()) != 0)
      return "its AR coefficients, held as given" + values("AR", noise.arFactorCount, noise.arFactors) +
             ", are not stationary (a root of the AR polynomial lies on or inside the unit circle)";
    if (arimaFactorsStable(noise.maFactorCount, noise.maFactors, 0, nullptr, work.data()) != 0)
      return "its MA coefficients, held as given" + values("MA", noise.maFactorCount, noise.maFactors) +
             ", are not invertible (a root of the MA polynomial lies on or inside the unit circle)";
    for (size_t i = 0; i < records_.inputs.size(); ++i) {
      const TransferFunction& tf = records_.inputs[i];
      if (arimaFactorsStable(tf.denominatorFactorCount, tf.denominator, 0, nullptr, work.data()) != 0)
        return "the denominator of the input " + (i < effective_.size() ? effective_[i].symbol : std::string()) +
               "'s transfer function, held as given" + values("DEN", tf.denominatorFactorCount, tf.denominator) +
               ", is not stable";
    }
    // A mean or an input's weight so large that the residuals' squares pass the largest number
    // leaves no likelihood and no forecast: named, not met as an overflow.
    constexpr double kReach = 1e150;
    auto number = [](double v) {
      char text[32];
      std::snprintf(text, sizeof text, "%.15g", v);
      return std::string(text);
    };
    if (!noise.noIntercept && std::isfinite(noise.mu) && std::fabs(noise.mu) > kReach)
      return "its MU, held as given (MU = " + number(noise.mu) + "), is too large to forecast with (beyond " +
             number(kReach) + ")";
    for (size_t i = 0; i < records_.inputs.size(); ++i) {
      const TransferFunction& tf = records_.inputs[i];
      double largest = 1.0;
      if (i < x_.size())
        for (double v : x_[i])
          if (std::isfinite(v)) largest = std::max(largest, std::fabs(v));
      const std::string symbol = i < effective_.size() ? effective_[i].symbol : std::string();
      if (std::isfinite(tf.numeratorPolyConstant) && std::fabs(tf.numeratorPolyConstant) * largest > kReach)
        return "the weight of the input " + symbol + ", held as given (SCALE = " + number(tf.numeratorPolyConstant) +
               "), is too large to forecast with (beyond " + number(kReach) + " times the input)";
    }
    return {};
  }
  void clearResults() {
    if (pool_) hostPoolDestroy(pool_);
    pool_ = nullptr;
    clearForecasts();
    fittedModel_ = nullptr;
    estimates_ = nullptr;
    table_.clear();
    components_.clear();
    flags_ = {};
    summary_ = {};
    inputValues_ = {};
    scoreHeader_ = {};
    score_ = {};
    response_ = {};
    inputStates_.clear();
    scoreDoubles_.clear();
    scoreInts_.clear();
  }
  ExtStatus gatherInputs(int32_t periods);
  void applyRows(Records* records, bool* usable, std::string* why);
  void buildTable();

  ArimaSpec spec_;
  ExtArimaDescription description_{};
  std::vector<int32_t> kinds_;
  std::vector<std::string> inputNames_;     // the regressors of the last fit
  // Regressors the last estimation left out as collinear, each with the one it repeats.
  void leaveOutCollinear(int32_t fitEnd);
  std::vector<std::pair<std::string, std::string>> leftOutNames_;
  std::vector<ExtArimaLeftOutRow> leftOutRows_;
  ExtArimaLeftOut leftOut_{};
  std::vector<std::string> requestedNames_; // the inputs asked for: the specification's and keywords
  std::vector<const char*> namePointers_;   // requestedNames_ as the description hands them out
  std::vector<Series> keywords_;            // keyword inputs
  std::vector<Series> effective_;           // one per regressor of the last fit
  void describe() {
    kinds_.clear();
    requestedNames_.clear();
    for (const auto* list : {&spec_.inputs, &keywords_})
      for (const Series& x : *list) {
        kinds_.push_back(x.event ? kExtArimaInputEvent : kExtArimaInputVariable);
        requestedNames_.push_back(x.symbol);
      }
    namePointers_.clear();
    for (const std::string& n : requestedNames_) namePointers_.push_back(n.c_str());
    description_ = {static_cast<int32_t>(kinds_.size()), 0, {0, 0, 0}, kinds_.empty() ? nullptr : kinds_.data(),
                    namePointers_.empty() ? nullptr : namePointers_.data()};
    need_.inputs = static_cast<int32_t>(kinds_.size());
    list_.count = need_.inputs;
  }
  ExtArimaInputSummary summary_{};
  ExtArimaInputNeed need_{};
  ExtArimaInputList list_{};
  ExtArimaInputValues inputValues_{};
  ExtArimaEstimationFlags flags_{};
  std::u16string label_;
  ExtText infoText_{};
  const ExtText* infoRecord_ = nullptr;
  // The last estimation's failure when the specification itself is at fault (empty otherwise):
  // the user is told it, where a candidate failing on the series' data drops out quietly.
  std::string ownFault_;
  int32_t seasonality_ = 0;
  int32_t inputPeriods_ = 0;
  // One fit: the records, the series handed to the ARIMA code and its outputs.
  Records records_;
  std::vector<std::vector<double>> x_;
  std::vector<double> scaledPredicted_, noiseStates_;  // of the last forecast
  int32_t steady_ = 0;
  std::vector<double*> xp_;
  std::vector<const double*> xc_;
  std::vector<double> dependent_;
  HostPool* pool_ = nullptr;
  ArimaxModel* fittedModel_ = nullptr;
  ArimaEstimates* estimates_ = nullptr;
  std::vector<ExtEstimateRecord> table_;
  // The score of the fitted model (attributes 110 and 111) and its storage.
  void buildScore();
  ExtArimaScoreHeader scoreHeader_{};
  ExtArimaScoreState score_{};
  ExtArimaResponseState response_{};
  std::vector<ExtArimaInputState> inputStates_;
  std::deque<std::vector<double>> scoreDoubles_;
  std::deque<std::vector<int32_t>> scoreInts_;
};

std::string ArimaModel::templateText() const {
  int32_t p = 0, q = 0, d = 0;
  for (const Factor& f : spec_.noise.ar) p += f.degrees.empty() ? 0 : f.degrees.back();
  for (const Factor& f : spec_.noise.ma) q += f.degrees.empty() ? 0 : f.degrees.back();
  d = static_cast<int32_t>(spec_.noise.lags.size());
  std::string t = "ARIMA(" + std::to_string(p) + "," + std::to_string(d) + "," + std::to_string(q) + ")";
  if (!spec_.inputs.empty()) t += " with " + std::to_string(spec_.inputs.size()) + " inputs";
  return t + ": %s";
}

int32_t ArimaModel::modelFlags() const {
  int32_t f = 0, s = season();
  auto seasonal = [&](int32_t lag) { return lag == 0 || (s >= 2 && lag % s == 0); };
  for (int32_t l : spec_.noise.lags) {
    if (seasonal(l)) f |= kExtFlagSeasonal;
    if (l == 1) f |= kExtFlagTrend;
  }
  for (const auto* list : {&spec_.noise.ar, &spec_.noise.ma})
    for (const Factor& x : *list)
      for (int32_t d : x.degrees)
        if (s >= 2 && d % s == 0) f |= kExtFlagSeasonal;
  if (spec_.noise.transform == 1) f |= kExtFlagLog;
  return f;
}

// Asks the data provider for each input and takes what it bound: one regressor per bound
// series (an event group binds several to one name), its values over the periods.
ExtStatus ArimaModel::gatherInputs(int32_t periods) {
  x_.clear();
  effective_.clear();
  inputNames_.clear();
  for (const auto* list : {&spec_.inputs, &keywords_})
    for (const Series& s : *list) {
      std::vector<int32_t> found;
      if (!inputs_.find(this, s.symbol, &found)) {
        lastError_ = "the data provider failed for input " + s.symbol;
        return ExtStatus::kFailed;
      }
      if (found.empty()) return failDetail(arimaDetailOf(ArimaStatus::kDisjointInput), "input " + s.symbol + " has no values");
      if (static_cast<int32_t>(effective_.size() + found.size()) > kMaxInputs)
        return failDetail(arimaDetailOf(ArimaStatus::kDisjointInput), "input " + s.symbol + " gives too many regressors");
      for (int32_t handle : found) {
        const ExtInputSeries::Series& series = inputs_.series(handle);
        std::vector<double> x(static_cast<size_t>(periods), kMissing);
        const int32_t usable =
            std::min<int32_t>(static_cast<int32_t>(series.values.size()), inputPeriods_ > 0 ? inputPeriods_ : periods);
        for (int32_t i = 0; i < std::min(usable, periods); ++i) x[static_cast<size_t>(i)] = series.values[static_cast<size_t>(i)];
        x_.push_back(std::move(x));
        Series regressor = s;
        // A group's members are named by their own series; a single series keeps the input's name.
        regressor.symbol = inputs_.regressorName(s.symbol, series, found.size());
        regressor.data = series.name;
        effective_.push_back(regressor);
        inputNames_.push_back(regressor.symbol);
      }
    }
  list_.count = static_cast<int32_t>(effective_.size());
  return ExtStatus::kOk;
}

// Regressors that enter as they stand (no transformation, delay, differencing or transfer
// function of their own) and repeat others over the fit, or combine them with the constant,
// leave the model: no fit can tell their effects apart, and an estimator given both splits the
// effect arbitrarily and has no standard errors. One constant over the fit is left to the
// estimation, as before.
void ArimaModel::leaveOutCollinear(int32_t fitEnd) {
  leftOutNames_.clear();
  leftOutRows_.clear();
  leftOut_ = {};
  auto present = [](double v) { return !isMissing(v) && std::isfinite(v); };
  // A regressor that is 0 throughout the fit (an event or outlier dated past it, in the periods
  // BACK= leaves out) has no effect the fit can see, whatever its delay, differencing or
  // transfer function: with it the estimation fails and the candidate would drop out unseen.
  std::vector<size_t> zero;
  for (size_t i = 0; i < effective_.size(); ++i) {
    const std::vector<double>& x = x_[i];
    bool none = true;
    for (int32_t t = 0; t < fitEnd && none && static_cast<size_t>(t) < x.size(); ++t)
      none = !present(x[static_cast<size_t>(t)]) || x[static_cast<size_t>(t)] == 0.0;
    if (none) zero.push_back(i);
  }
  for (auto it = zero.rbegin(); it != zero.rend(); ++it) {
    leftOutNames_.emplace_back(effective_[*it].symbol, std::string());
    x_.erase(x_.begin() + static_cast<std::ptrdiff_t>(*it));
    effective_.erase(effective_.begin() + static_cast<std::ptrdiff_t>(*it));
    inputNames_.erase(inputNames_.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  std::reverse(leftOutNames_.begin(), leftOutNames_.end());
  const size_t zeroCount = leftOutNames_.size();
  auto publish = [&] {
    for (size_t k = 0; k < leftOutNames_.size(); ++k)
      leftOutRows_.push_back({leftOutNames_[k].first.c_str(), leftOutNames_[k].second.c_str(), k < zeroCount ? 1 : 0, 0});
    leftOut_.count = static_cast<int32_t>(leftOutRows_.size());
    leftOut_.rows = leftOutRows_.empty() ? nullptr : leftOutRows_.data();
    list_.count = static_cast<int32_t>(effective_.size());
  };
  std::vector<size_t> plain;
  for (size_t i = 0; i < effective_.size(); ++i) {
    const Series& r = effective_[i];
    if (r.transform != 0 || r.delay != 0 || !r.lags.empty() || !r.ar.empty() || !r.ma.empty()) continue;
    const std::vector<double>& x = x_[i];
    double first = kMissing;
    bool varies = false;
    for (int32_t t = 0; t < fitEnd && !varies; ++t) {
      if (!present(x[static_cast<size_t>(t)])) continue;
      if (isMissing(first)) first = x[static_cast<size_t>(t)];
      else varies = x[static_cast<size_t>(t)] != first;
    }
    if (varies) plain.push_back(i);
  }
  const bool withConstant = !spec_.noIntercept || !spec_.noise.lags.empty();
  if (plain.size() < 2) return publish();
  std::vector<double*> columns;
  for (size_t i : plain) columns.push_back(x_[i].data());
  std::vector<char> flags(plain.size() + 1, '1');
  HostPool* pool = hostPoolCreate(nullptr, 1024, 0);
  if (!pool) return publish();
  const bool done = identMarkCollinear(columns.data(), static_cast<int32_t>(plain.size()), fitEnd, withConstant,
                                       flags.data(), pool) == IdentStatus::kDone;
  hostPoolDestroy(pool);
  if (!done) return publish();
  std::vector<size_t> gone;
  for (size_t j = 0; j < plain.size(); ++j) {
    if (flags[j] != '0') continue;
    const std::vector<double>& x = x_[plain[j]];
    std::string same;
    for (size_t k = 0; k < j && same.empty(); ++k) {
      if (flags[k] != '1') continue;
      const std::vector<double>& y = x_[plain[k]];
      bool equal = true;
      for (int32_t t = 0; t < fitEnd && equal; ++t) {
        const double a = x[static_cast<size_t>(t)], b = y[static_cast<size_t>(t)];
        if (present(a) && present(b)) equal = a == b;
      }
      if (equal) same = effective_[plain[k]].symbol;
    }
    leftOutNames_.emplace_back(effective_[plain[j]].symbol, same);
    gone.push_back(plain[j]);
  }
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) {
    x_.erase(x_.begin() + static_cast<std::ptrdiff_t>(*it));
    effective_.erase(effective_.begin() + static_cast<std::ptrdiff_t>(*it));
    inputNames_.erase(inputNames_.begin() + static_cast<std::ptrdiff_t>(*it));
  }
  publish();
}

// Coefficients from input-estimates rows into the records: MU, AR/MA (factor, lag) of the
// dependent, SCALE/NUM/DEN of an input named by the row. Rows that cannot be used leave usable
// false and say why in *why, naming the row: a row with no value, a row that names no
// parameter of the model, or a parameter that no row (and not the specification) gives.
void ArimaModel::applyRows(Records* r, bool* usable, std::string* why) {
  *usable = false;
  if (rows_.empty()) return;
  auto parmOf = [](const ExtInputRow& row) {
    std::string parm = name32(row.parameter, row.parameterLength);
    while (!parm.empty() && parm.back() == ' ') parm.pop_back();
    return parm.empty() ? name32(row.component, row.componentLength) : parm;
  };
  int32_t matched = 0;
  bool named = false;
  for (const ExtInputRow& row : rows_) {
    std::string component = specUpper(name32(row.component, row.componentLength));
    std::string variable = specUpper(name32(row.modelVariable, row.modelVariableLength));
    double est = row.estimate;
    // The row OUTEST= writes for a model with nothing estimated names the model alone.
    if (component.find_first_not_of(' ') == std::string::npos && parmOf(row).find_first_not_of(' ') == std::string::npos &&
        (isMissing(est) || std::isnan(est))) {
      named = true;
      continue;
    }
    if (isMissing(est) || std::isnan(est)) {
      *why = "the row of " + parmOf(row) + " has no value";
      return;
    }
    auto setFactor = [&](int32_t count, LagFactor* factors) {
      if (row.factor < 1 || row.factor > count) return false;
      LagFactor& f = factors[row.factor - 1];
      for (int32_t j = 0; j < f.numCoefficients; ++j)
        if (f.degrees[j] == row.lag) {
          f.coefficients[j] = est;
          return true;
        }
      return false;
    };
    bool ok = false;
    if (component == "MU") {
      r->noise.mu = est, ok = true;
    } else if (component == "AR") {
      ok = setFactor(r->noise.arFactorCount, r->noise.arFactors);
    } else if (component == "MA") {
      ok = setFactor(r->noise.maFactorCount, r->noise.maFactors);
    } else {
      for (size_t i = 0; i < effective_.size() && !ok; ++i) {
        if (specUpper(effective_[i].symbol) != variable) continue;
        TransferFunction& tf = r->inputs[i];
        if (component == "SCALE") tf.numeratorPolyConstant = est, ok = true;
        else if (component == "NUM") ok = setFactor(tf.numeratorFactorCount, tf.numerator);
        else if (component == "DEN") ok = setFactor(tf.denominatorFactorCount, tf.denominator);
      }
    }
    if (!ok) {
      *why = "the row of " + parmOf(row) + " (factor " + std::to_string(row.factor) + ", lag " +
             std::to_string(row.lag) + ") names no parameter of the model";
      return;
    }
    ++matched;
  }
  if (matched == 0 && !named) return;
  // Every parameter the model holds must have its value, from a row or from the specification:
  // one left without would be taken as missing.
  auto absent = [](double x) { return isMissing(x) || !std::isfinite(x); };
  auto factorsGiven = [&](const std::string& variable, const char* kind, int32_t count, const LagFactor* list) {
    for (int32_t f = 0; f < count; ++f)
      for (int32_t j = 0; j < list[f].numCoefficients; ++j)
        if (absent(list[f].coefficients[j])) {
          *why = std::string("no row gives ") + (variable.empty() ? "" : "the input " + variable + "'s ") + kind +
                 std::to_string(f + 1) + "_" + std::to_string(j + 1) + " (factor " + std::to_string(f + 1) +
                 ", lag " + std::to_string(list[f].degrees[j]) + ")";
          return false;
        }
    return true;
  };
  if (!r->noise.noIntercept && absent(r->noise.mu)) {
    *why = "no row gives MU";
    return;
  }
  if (!factorsGiven("", "AR", r->noise.arFactorCount, r->noise.arFactors) ||
      !factorsGiven("", "MA", r->noise.maFactorCount, r->noise.maFactors))
    return;
  for (size_t i = 0; i < effective_.size() && i < r->inputs.size(); ++i) {
    const TransferFunction& tf = r->inputs[i];
    if (absent(tf.numeratorPolyConstant)) {
      *why = "no row gives the input " + effective_[i].symbol + "'s SCALE";
      return;
    }
    if (!factorsGiven(effective_[i].symbol, "NUM", tf.numeratorFactorCount, tf.numerator) ||
        !factorsGiven(effective_[i].symbol, "DEN", tf.denominatorFactorCount, tf.denominator))
      return;
  }
  *usable = true;
}

ExtStatus ArimaModel::estimate(int32_t mode) {
  startFit();
  ownFault_.clear();
  if (ExtStatus s = fitSpan(arimaDetailOf(ArimaStatus::kTooFew)); s != ExtStatus::kOk) return s;
  const int32_t m = fitEnd_, periods = m + horizon_;

  if (ExtStatus s = gatherInputs(periods); s != ExtStatus::kOk) return s;
  // Coefficients taken as given keep every regressor they name.
  if (mode != kExtForecastOnly) leaveOutCollinear(m);
  else leftOutNames_.clear(), leftOutRows_.clear(), leftOut_ = {};
  records_.build(spec_, effective_, season());
  if (season() < 2) {
    bool seasonalLag = std::count(spec_.noise.lags.begin(), spec_.noise.lags.end(), 0) > 0;
    for (const Series& x : spec_.inputs) seasonalLag = seasonalLag || std::count(x.lags.begin(), x.lags.end(), 0) > 0;
    if (seasonalLag) return failDetail(arimaDetailOf(ArimaStatus::kTooFew), "a seasonal difference without a season length");
  }

  ArimaEstimationOptions options = spec_.options;
  if (mode == kExtForecastOnly || mode == kExtUpdate) {
    bool usable = false;
    std::string why;
    applyRows(&records_, &usable, &why);
    if (!usable) {
      ownFault_ = why;
      return failDetail(kExtArimaRowsUnusable, why.empty() ? "the input-estimates rows do not fit the model" : why);
    }
    if (mode == kExtForecastOnly) options.noest = 1;
    else records_.noise.arStartGiven = records_.noise.maStartGiven = 1;
  }
  // Coefficients of INEST= rows are checked before they are used, as a document's are: an MA
  // part that is not invertible would otherwise forecast without a word.
  if (mode == kExtForecastOnly) {
    if (std::string why = fixedCoefficientsFault(); !why.empty()) {
      ownFault_ = why;
      return failDetail(arimaDetailOf(ArimaStatus::kEstimationFailed), why);
    }
  } else if (options.noest) {
    if (std::string why = unsetFixedCoefficient(); !why.empty()) {
      ownFault_ = why;
      return failDetail(arimaDetailOf(ArimaStatus::kEstimationFailed), why);
    }
  }

  // The fit sees the dependent values of its span only; inputs run through the horizon.
  dependent_.assign(static_cast<size_t>(periods), kMissing);
  std::copy(y_.begin(), y_.begin() + m, dependent_.begin());
  // An outlying last value is left out of the estimation, and the forecast from the
  // coefficients the values before it give takes it in: coefficients fitted to it chase it.
  // Coefficients taken as given are not estimated.
  const int32_t outlier = options.noest == 0 ? numOutlyingLast(dependent_.data(), m, season()) : -1;
  if (outlier >= 0) dependent_[static_cast<size_t>(outlier)] = kMissing;
  xp_.clear();
  for (auto& x : x_) xp_.push_back(x.data());
  ArimaxData data{};
  data.length = periods;
  data.dependent = dependent_.data();
  data.inputCount = static_cast<int32_t>(x_.size());
  data.inputs = xp_.empty() ? nullptr : xp_.data();

  pool_ = hostPoolCreate(nullptr, 1024, 0);
  if (!pool_) return failDetail(arimaDetailOf(ArimaStatus::kNoMemory), "out of memory");
  ArimaSpan span{0, m, 0, {0, 0}};
  ArimaxModel* start = nullptr;
  const ArimaStatus s = arimaEstimate(&records_.model, &data, &span, &options, pool_, pool_, &start, &fittedModel_, &estimates_);
  if (outlier >= 0) dependent_[static_cast<size_t>(outlier)] = y_[static_cast<size_t>(outlier)];
  if (s != ArimaStatus::kDone) {
    // An update that cannot be made from the rows is refitted from the series by the caller.
    if (s == ArimaStatus::kTooLarge) {
      int32_t p = 0, q = 0, bp = 0, bq = 0;
      arimaFactorDegrees(records_.noise.arFactorCount, records_.noise.arFactors, &p, &bp);
      arimaFactorDegrees(records_.noise.maFactorCount, records_.noise.maFactors, &q, &bq);
      return failDetail(arimaDetailOf(s), "its AR lags reach " + std::to_string(p) + " and its MA lags " + std::to_string(q) +
                               ", whose likelihood would take " +
                               std::to_string(static_cast<int64_t>(arimaLikelihoodBytes(p, q) / 1048576)) +
                               " MB, more than the " + std::to_string(static_cast<int64_t>(kArimaWorkBudget / 1048576)) +
                               " MB a model may use");
    }
    if (mode == kExtUpdate && s != ArimaStatus::kNoMemory) return failDetail(kExtArimaRefit, "the update did not succeed");
    // Coefficients held as given cannot be moved: when they are what stops the likelihood,
    // say so rather than give a status.
    if (options.noest) {
      if (std::string why = fixedCoefficientsFault(); !why.empty()) {
        ownFault_ = why;
        return failDetail(arimaDetailOf(s), why);
      }
    }
    return failDetail(arimaDetailOf(s), "the model could not be estimated (status " + std::to_string(arimaDetailOf(s)) + ")");
  }
  if (estimates_ && estimates_->detail) {
    std::memcpy(flags_.failure, estimates_->detail->failure, sizeof flags_.failure);
    flags_.iterations = estimates_->detail->iteration.iterations;
    flags_.objective = estimates_->detail->iteration.objective;
  }
  summary_ = {static_cast<int32_t>(x_.size()), 0};
  xc_.assign(xp_.begin(), xp_.end());
  inputValues_ = {periods, static_cast<int32_t>(x_.size()), xc_.empty() ? nullptr : xc_.data()};
  fitted_ = true;
  buildTable();
  return ExtStatus::kOk;
}

void ArimaModel::buildTable() {
  table_.clear();
  const ArimaEstimateDetail* d = estimates_ ? estimates_->detail : nullptr;
  if (!d || !d->noiseEstimate) return;
  auto statistic = [&](const double* values, int32_t index) {
    return values && index >= 0 && index < d->parameterCount ? values[index] : kMissing;
  };
  // The data set variable of an input's rows: the series it was bound to, which a list may
  // name differently from the model's symbol.
  std::string data;
  auto add = [&](const std::string& variable, const char* type, const char* component, const std::string& parameter,
                 int32_t factor, int32_t lag, int32_t shift, int32_t transform, double est, double se, int32_t index) {
    ExtEstimateRecord r{};
    putName(&r.dataSetVariable, data.empty() ? variable : data);
    putName(&r.modelVariable, specUpper(variable));
    putName(&r.variableType, type);
    putName(&r.component, component);
    putName(&r.tableComponent, component);
    putName(&r.componentModel, "");
    putName(&r.parameter, parameter);
    putName(&r.transformation, transformName(transform));
    r.factor = factor, r.lag = lag, r.shift = shift;
    r.estimate = est, r.standardError = se;
    r.tValue = statistic(d->tValues, index);
    r.pValue = statistic(d->pValues, index);
    table_.push_back(r);
  };
  const ArimaNoiseEstimate& e = *d->noiseEstimate;
  if (!e.noMean) add(seriesName_, "DEPENDENT", "MU", "MU", 0, 0, 0, e.transform, e.mu, e.muStdErr, e.muIndex);
  auto factors = [&](const std::string& variable, const char* type, const char* component, int32_t count,
                     const ArimaFactorEstimate* list, int32_t shift, int32_t transform) {
    for (int32_t f = 0; f < count; ++f)
      for (int32_t j = 0; j < list[f].numCoefficients; ++j)
        add(variable, type, component, std::string(component) + std::to_string(f + 1) + "_" + std::to_string(j + 1),
            f + 1, list[f].degrees[j], shift, transform, list[f].estimates[j], list[f].standardErrors[j],
            list[f].parameterIndex ? list[f].parameterIndex[j] : -1);
  };
  factors(seriesName_, "DEPENDENT", "AR", e.arFactorCount, e.arFactors, 0, e.transform);
  factors(seriesName_, "DEPENDENT", "MA", e.maFactorCount, e.maFactors, 0, e.transform);
  for (int32_t i = 0; i < d->inputCount && i < static_cast<int32_t>(effective_.size()); ++i) {
    const ArimaInputEstimate& in = d->inputEstimates[i];
    const Series& s = effective_[static_cast<size_t>(i)];
    const char* type = s.event ? "EVENT" : "INPUT";
    const int32_t shift = in.difference ? in.difference->delay : 0;
    data = s.data;
    add(s.symbol, type, "SCALE", "SCALE", 0, 0, shift, in.transform, in.scale, in.scaleStdErr, in.scaleIndex);
    factors(s.symbol, type, "NUM", in.numeratorFactorCount, in.numerator, shift, in.transform);
    factors(s.symbol, type, "DEN", in.denominatorFactorCount, in.denominator, shift, in.transform);
  }
}

ExtStatus ArimaModel::forecast() {
  if (!fitted_ || !fittedModel_) return failDetail(arimaDetailOf(ArimaStatus::kForecastFailed), "the model was not estimated");
  const int32_t m = fitEnd_, total = m + horizon_;
  ArimaxData data{};
  data.length = total;
  data.dependent = dependent_.data();
  data.inputCount = static_cast<int32_t>(x_.size());
  data.inputs = xp_.empty() ? nullptr : xp_.data();
  // The forecast runs from the last observed value, which may lie well before the fit end (a
  // horizon start far beyond the data): the lead covers the missing stretch too, so that the
  // forecasts reach the end of the span.
  int32_t observed = m;
  while (observed > 0 && isMissing(dependent_[static_cast<size_t>(observed - 1)])) --observed;
  ArimaSpan span{0, m, horizon_ + (m - observed), {0, 0}};
  const int32_t method = spec_.options.method == 0 ? 0 : 1;
  ArimaForecasts* f = nullptr;
  const ArimaStatus s = arimaForecast(fittedModel_, &data, &span, method, alpha_, pool_, pool_, &f);
  if (s != ArimaStatus::kDone || !f)
    return failDetail(arimaDetailOf(s != ArimaStatus::kDone ? s : ArimaStatus::kForecastFailed), "the forecast failed");
  const size_t t = static_cast<size_t>(total);
  // The record holds end + lead periods; never more than that is read, whatever the span asked.
  const int64_t held = std::clamp<int64_t>(int64_t{f->end} + f->lead, 0, total);
  auto take = [&](const double* from, std::vector<double>* to) {
    to->assign(t, kMissing);
    if (from) std::copy(from, from + held, to->begin());
  };
  take(f->predicted, &predicted_);
  take(f->stdErr, &stdError_);
  take(f->upper, &upper_);
  take(f->lower, &lower_);
  // The score document's states and predictions, on the model's scale.
  take(f->scaledPredicted, &scaledPredicted_);
  noiseStates_.assign(f->noiseStates, f->noiseStates + std::max(f->noiseStateCount, 0));
  steady_ = f->steady;
  error_.assign(t, kMissing);
  // The criterion of the node's list is the engine's; these are the RMSE over fit and hold-out.
  finishForecast(0, parameterCount(), kFitRmse);

  // Components: MU and the inputs' terms in the series' levels on the model's scale (each
  // input's transfer function, from the library that forecasts with them), Y the forecast, and
  // the stationary part the transformed actual values less both.
  const ArimaNoiseModel& noise = *fittedModel_->noise;
  const double mu = noise.noIntercept || isMissing(noise.mu) ? 0.0 : noise.mu;
  components_.clear();
  components_.push_back({kExtArimaComponentMu, std::vector<double>(t, mu), {}});
  const size_t inputs = static_cast<size_t>(std::max(fittedModel_->inputCount, 0));
  std::vector<std::vector<double>> terms(inputs, std::vector<double>(t, kMissing));
  std::vector<double*> termRows(inputs);
  for (size_t i = 0; i < inputs; ++i) termRows[i] = terms[i].data();
  if (inputs > 0 && arimaInputLevels(fittedModel_, &data, &span, pool_, termRows.data(), nullptr) != ArimaStatus::kDone)
    for (auto& term : terms) term.assign(t, kMissing);
  std::vector<double> regression(t, 0.0);
  for (size_t i = 0; i < inputs; ++i) {
    std::vector<double>& c = terms[i];
    // A negative coefficient times a zero input is a negative zero: the term is plain 0.
    for (double& v : c)
      if (v == 0.0) v = 0.0;
    for (size_t p = 0; p < t; ++p)
      regression[p] = isMissing(c[p]) || isMissing(regression[p]) ? kMissing : regression[p] + c[p];
    const std::string& nm = inputNames_[i];
    components_.push_back({kExtArimaComponentInput, std::move(c), {static_cast<int32_t>(nm.size()), 0, nm.data()}});
  }
  std::vector<double> stationary(t, kMissing), scaled(static_cast<size_t>(m), kMissing);
  if (xformForward(y_.data(), m, noise.transform, noise.parameter, scaled.data()) >= 0)
    for (int32_t p = 0; p < m; ++p) {
      const size_t u = static_cast<size_t>(p);
      if (!isMissing(scaled[u]) && !isMissing(regression[u])) stationary[u] = scaled[u] - mu - regression[u];
    }
  components_.push_back({kExtArimaComponentStationary, std::move(stationary), {}});
  components_.push_back({kExtArimaComponentY, predicted_, {}});
  buildScore();
  return ExtStatus::kOk;
}

// A polynomial in B from factors 1 - sum c B^d (times a leading constant), B^0 first.
std::vector<double> expand(int32_t count, const LagFactor* factors, double constant) {
  std::vector<double> p{constant};
  for (int32_t f = 0; f < count; ++f) {
    const LagFactor& x = factors[f];
    const int32_t degree = x.numCoefficients > 0 ? x.degrees[x.numCoefficients - 1] : 0;
    std::vector<double> q(p.size() + static_cast<size_t>(degree), 0.0);
    for (size_t i = 0; i < p.size(); ++i) {
      q[i] += p[i];
      for (int32_t j = 0; j < x.numCoefficients; ++j) q[i + static_cast<size_t>(x.degrees[j])] -= p[i] * x.coefficients[j];
    }
    p = std::move(q);
  }
  return p;
}

// An input's numerator as the fit filters it: the scale is the first factor's constant term,
// (w0 - sum c B^d) times the other factors, not w0 times every factor.
std::vector<double> expandNumerator(int32_t count, const LagFactor* factors, double constant) {
  if (count <= 0) return {constant};
  const LagFactor& x = factors[0];
  const int32_t degree = x.numCoefficients > 0 ? x.degrees[x.numCoefficients - 1] : 0;
  std::vector<double> first(static_cast<size_t>(degree) + 1, 0.0);
  first[0] = constant;
  for (int32_t j = 0; j < x.numCoefficients; ++j) first[static_cast<size_t>(x.degrees[j])] -= x.coefficients[j];
  const std::vector<double> rest = expand(count - 1, factors + 1, 1.0);
  std::vector<double> p(first.size() + rest.size() - 1, 0.0);
  for (size_t i = 0; i < first.size(); ++i)
    for (size_t k = 0; k < rest.size(); ++k) p[i + k] += first[i] * rest[k];
  return p;
}

void ArimaModel::buildScore() {
  const ArimaxModel& model = *fittedModel_;
  const ArimaNoiseModel& noise = *model.noise;
  const int32_t m = fitEnd_, total = m + horizon_;
  auto keep = [&](std::vector<double> v) -> const double* {
    scoreDoubles_.push_back(std::move(v));
    return scoreDoubles_.back().empty() ? nullptr : scoreDoubles_.back().data();
  };
  auto keepInts = [&](const DelayDifference* d) -> const int32_t* {
    std::vector<int32_t> lags;
    if (d)
      for (int32_t i = 0; i < d->numFactors; ++i) lags.push_back(d->lags[i]);
    scoreInts_.push_back(std::move(lags));
    return scoreInts_.back().empty() ? nullptr : scoreInts_.back().data();
  };
  // Values on the model's scale (the forward transformation of the series' values).
  auto scaled = [&](const std::vector<double>& v, int32_t from, int32_t count) {
    std::vector<double> out(static_cast<size_t>(std::max(count, 0)), kMissing);
    if (count > 0) xformForward(v.data() + from, count, noise.transform, noise.parameter, out.data());
    return out;
  };
  const std::vector<double> ar = expand(noise.arFactorCount, noise.arFactors, 1.0);
  const std::vector<double> ma = expand(noise.maFactorCount, noise.maFactors, 1.0);
  int32_t differencing = 0;
  if (noise.difference)
    for (int32_t i = 0; i < noise.difference->numFactors; ++i) differencing += std::max(noise.difference->lags[i], 0);
  const int32_t pastCount = std::min(m, differencing + static_cast<int32_t>(ar.size()) - 1);
  const int32_t noiseCount = std::min(m, static_cast<int32_t>(ma.size()) - 1);
  std::vector<double> y(y_.begin(), y_.begin() + m);
  std::vector<double> sy = scaled(y, 0, m);
  // The noise states the forecast continues from (the residuals on the model's scale when the
  // filter was steady at the end of the fit), and the forecasts on the model's scale: the
  // document's own numbers give the engine's forecasts through its back-transformation.
  std::vector<double> residuals(static_cast<size_t>(noiseCount), kMissing);
  const int32_t held = static_cast<int32_t>(noiseStates_.size());
  for (int32_t i = 0; i < noiseCount && i < held; ++i)
    residuals[static_cast<size_t>(noiseCount - 1 - i)] = noiseStates_[static_cast<size_t>(held - 1 - i)];
  std::vector<double> sp(static_cast<size_t>(horizon_), kMissing);
  for (int32_t h = 0; h < horizon_ && static_cast<size_t>(m + h) < scaledPredicted_.size(); ++h)
    sp[static_cast<size_t>(h)] = scaledPredicted_[static_cast<size_t>(m + h)];
  bool gaps = false;
  for (double v : y) gaps = gaps || isMissing(v);

  response_ = {};
  // The back-transformation the forecasts took: the median's plain inverse, or the mean's.
  response_.transformation = {noise.transform, 0, noise.parameter,
                              noise.transform == kTransformNone ? noise.option
                              : noise.option == kBackTransformMedian ? kBackTransformMedian
                                                                     : kBackTransformMean,
                              0};
  response_.center = 0;
  response_.differenceLags = keepInts(noise.difference);
  response_.differenceCount = noise.difference ? noise.difference->numFactors : 0;
  response_.arMaxDegree = static_cast<int32_t>(ar.size()) - 1;
  response_.ar = keep(ar);
  response_.maMaxDegree = static_cast<int32_t>(ma.size()) - 1;
  response_.ma = keep(ma);
  response_.errorVariance = noise.errorVariance;
  response_.mu = noise.noIntercept ? 0.0 : noise.mu;
  response_.responseCount = pastCount;
  response_.response = keep(std::vector<double>(sy.end() - pastCount, sy.end()));
  response_.noiseCount = noiseCount;
  response_.noise = keep(residuals);
  response_.predictCount = horizon_;
  response_.predict = keep(sp);
  response_.steady = !gaps && steady_ == 1 ? 1 : 0;
  response_.kalman = gaps ? 1 : 0;

  inputStates_.assign(static_cast<size_t>(model.inputCount), ExtArimaInputState{});
  for (int32_t i = 0; i < model.inputCount; ++i) {
    const TransferFunction& tf = model.inputs[i];
    ExtArimaInputState& r = inputStates_[static_cast<size_t>(i)];
    r.transformation = {tf.transform, 0, tf.parameter, tf.option, 0};
    r.backshift = tf.difference ? tf.difference->delay : 0;
    r.differenceLags = keepInts(tf.difference);
    r.differenceCount = tf.difference ? tf.difference->numFactors : 0;
    std::vector<double> num = expandNumerator(tf.numeratorFactorCount, tf.numerator, tf.numeratorPolyConstant);
    std::vector<double> den = expand(tf.denominatorFactorCount, tf.denominator, 1.0);
    r.numeratorMaxDegree = static_cast<int32_t>(num.size()) - 1;
    r.numerator = keep(num);
    r.denominatorMaxDegree = tf.denominatorFactorCount > 0 ? static_cast<int32_t>(den.size()) - 1 : -1;
    r.denominator = tf.denominatorFactorCount > 0 ? keep(den) : nullptr;
    const bool plain = tf.numeratorFactorCount == 0 && tf.denominatorFactorCount == 0 && tf.transform == 0;
    // A plain input's past terms: the scale times the delayed input.
    if (plain) {
      std::vector<double> past(static_cast<size_t>(m), kMissing);
      for (int32_t p = 0; p < m; ++p) {
        const int32_t q = p - r.backshift;
        const double x = q >= 0 ? x_[static_cast<size_t>(i)][static_cast<size_t>(q)] : kMissing;
        past[static_cast<size_t>(p)] = isMissing(x) || isMissing(tf.numeratorPolyConstant) ? kMissing
                                       : x == 0.0 ? 0.0 : tf.numeratorPolyConstant * x;
      }
      r.pastTfCount = m;
      r.pastTf = keep(std::move(past));
    }
    r.inputValueCount = total;
    r.inputValues = x_[static_cast<size_t>(i)].data();
  }
  score_ = {&response_, model.inputCount, 0, inputStates_.empty() ? nullptr : inputStates_.data(),
            static_cast<uint8_t>(spec_.options.method), {}};
  scoreHeader_ = {0, m, horizon_, model.inputCount, season()};
}

void ArimaModel::addComponents(RecordComponents* c) const {
  for (const Component& k : components_)
    c->add({k.kind, 0, static_cast<int32_t>(k.values.size()), 0, k.values.data(), nullptr, nullptr, nullptr},
           k.kind == kExtArimaComponentInput ? &k.name : nullptr);
}

using ArimaFactory = SpecModelFactory<ArimaModel, ArimaSpec, readSpec>;

}  // namespace

QTX_EXTENSION(u"qkearma", createModelExtension<ArimaFactory>);

}  // namespace qtx::platform
