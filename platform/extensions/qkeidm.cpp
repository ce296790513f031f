// The intermittent demand extension "qkeidm": a model made from an IDMSpec document, fitted by
// the intermittent demand models (CROSTON, ADEM or the better of them) on the demand series of
// the values, handing back per-period result arrays from period 0, the demand-level records
// the engine's demand tables read, the selection state, estimates and components.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/extension.h"
#include "host/module.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "platform/extensions/journal.h"
#include "platform/extensions/model_extension.h"
#include "platform/extensions/registry.h"
#include "platform/extensions/spec_reader.h"
#include "platform/session/session.h"
#include "smoothing/esm.h"
#include "smoothing/idm_model.h"
#include "spec/arimax.h"
#include "spec/esm_spec.h"
#include "spec/idm_spec.h"
#include "spec/naming.h"

namespace qtx::platform {
namespace {


// The mean interval between demands over the points of the fit region (the first counted from
// the series' start); missing without any.
double intervalMean(const IdmDemandSeries* s) {
  // Demands of the hold-out are left out, so they cannot affect the test against the threshold.
  // Intervals of 2, 3 and 4 give a mean of 3.
  const int32_t points = std::min(s->demandCount, s->fitDemands + s->leadDemands);
  double total = 0;
  int32_t counted = 0;
  for (int32_t i = 0; i < points && s->intervals.values; ++i)
    if (!numIsNonFinite(s->intervals.values[i])) total += s->intervals.values[i], ++counted;
  return counted > 0 ? total / counted : kMissing;
}

// The failure detail the extension reports for a demand series or model status: its value.
int32_t idmDetail(IdmSeriesStatus s) { return static_cast<int32_t>(s); }
int32_t idmDetail(IdmModelStatus s) { return static_cast<int32_t>(s); }

// ---- IDMSpec reading ----------------------------------------------------------------------

int32_t methodCodeOf(const std::string& keyword) {
  // The comparison is exact, so the caller converts the keyword to upper case first. An unknown
  // keyword gives -1, which readSpec() turns into an error.
  for (int32_t code : {kIdmCroston, kIdmAdem, kIdmBest})
    if (keyword == idmMethodKeyword(code)) return code;
  return -1;
}

// An IDMSpec document as read: the options and the base (missing unless BASE= gives one).
struct IdmSpec {
  IdmOptions options;
  double base = kMissing;
};

// Missing prints as a single point. Fifteen significant digits keep a bound as it was typed, so
// 0.1 does not show its binary tail, and the longest such number fits the buffer.
std::string boundText(double v) {
  if (isMissing(v)) return ".";
  char b[40];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}

// What the check of the options found at fault, in the document's words.
std::string optionsFault(const IdmOptions& o, IdmOptionsStatus check) {
  const int32_t code = idmOptionsStatusCode(check);
  // The index is the distance of the status from the first of its group. This depends on the three
  // codes of a group being consecutive and falling in the order interval, size, average demand; a
  // new status placed between them would make the message name the wrong component.
  auto component = [](int32_t i) { return i == 0 ? "INTERVAL" : i == 1 ? "SIZE" : "ADEM"; };
  auto bounds = [&](const EsmSpecRecord& s, const char* name, bool interval) {
    const std::string l = boundText(s.boundsLower), u = boundText(s.boundsUpper);
    // The order of the tests decides the message: the interval's own rules come first, then
    // reversed bounds, then the general wording. Size bounds of 5 to 2 are reported as an upper
    // bound (2) below the lower bound (5). A missing bound is a fault by itself only for the
    // interval's lower one.
    if (interval && isMissing(s.boundsLower)) return std::string("the lower forecast bound of ") + name + " is missing";
    if (interval && s.boundsLower < 1.0)
      return std::string("the lower forecast bound of ") + name + " is " + l + ", below 1 (a demand interval is 1 or more)";
    if (!isMissing(s.boundsLower) && !isMissing(s.boundsUpper) && s.boundsUpper < s.boundsLower)
      return std::string("the upper forecast bound of ") + name + " (" + u + ") lies below its lower bound (" + l + ")";
    return std::string("the forecast bounds of ") + name + " are not usable (" + l + " to " + u + ")";
  };
  switch (check) {
    case IdmOptionsStatus::kBadMethod: return "the modelCode is not CROSTON, ADEM or BEST";
    case IdmOptionsStatus::kBadIntervalModel:
    case IdmOptionsStatus::kBadSizeModel:
    case IdmOptionsStatus::kBadAdemModel:
      return std::string("the model of ") + component(static_cast<int32_t>(IdmOptionsStatus::kBadIntervalModel) - code) +
             " is not SIMPLE, LINEAR, DAMPTREND, DOUBLE or BEST";
    case IdmOptionsStatus::kBadIntervalTransform:
    case IdmOptionsStatus::kBadSizeTransform:
    case IdmOptionsStatus::kBadAdemTransform:
      return std::string("the transformation of ") +
             component(static_cast<int32_t>(IdmOptionsStatus::kBadIntervalTransform) - code) + " is not one the models know";
    case IdmOptionsStatus::kBadIntervalParameter: return "the transformation parameter of INTERVAL is missing";
    case IdmOptionsStatus::kBadParameter: return "the transformation parameter of SIZE or ADEM is missing";
    case IdmOptionsStatus::kBadIntervalWeights:
    case IdmOptionsStatus::kBadSizeWeights:
    case IdmOptionsStatus::kBadAdemWeights:
      return std::string("a weight of ") + component(static_cast<int32_t>(IdmOptionsStatus::kBadIntervalWeights) - code) +
             " or its bounds are not usable";
    case IdmOptionsStatus::kBadIntervalBounds: return bounds(o.intervalSpec, "INTERVAL", true);
    case IdmOptionsStatus::kBadSizeBounds: return bounds(o.sizeSpec, "SIZE", false);
    case IdmOptionsStatus::kBadAdemBounds: return bounds(o.averageDemandSpec, "ADEM", false);
    case IdmOptionsStatus::kBadRounding: return "the rounding is not usable";
    default: return "they cannot be used";
  }
}

// Reads an IDMSpec text into the options (defaults for what it leaves out: BEST by RMSE).
bool readSpec(const char* text, int64_t length, IdmOptions* options, double* base, std::string* error) {
  (void)idmOptionsDefault(options);
  options->specified = 1;
  *base = kMissing;
  // No text is a valid specification: the defaults stand, the base stays missing, and the check at
  // the end is not run.
  if (!text || length <= 0) return true;
  bool sawRoot = false, sawTable = false;
  // Carries state from one element to the next: an ESMSpecTable selects the component, and the
  // elements after it are read into that component until another table selects a different one.
  EsmSpecRecord* current = nullptr;
  SpecElement element = [&](const std::string& name, const SpecAttributes& attr, std::string* why) {
    auto fail = [&](std::string s) {
      *why = std::move(s);
      return false;
    };
    // The first element delivered must be the root; it is only checked by name, and its attributes
    // are not used.
    if (!sawRoot) {
      sawRoot = true;
      return specNameIs(name, "IDMSpec") ? true : fail("the document is not an IDMSpec document");
    }
    if (specNameIs(name, "IDMSpecTable")) {
      sawTable = true;
      // An absent or empty attribute keeps the default, while an unknown keyword stops the reading
      // with an error. The same holds for the criterion and the bounds below.
      std::string method = specUpper(attr("modelCode"));
      if (!method.empty()) {
        int32_t code = methodCodeOf(method);
        if (code < 0) return fail("unknown modelCode \"" + method + "\"");
        options->method = code;
      }
      std::string criterion = specUpper(attr("selectionCode"));
      if (!criterion.empty()) {
        int32_t c = selCriterionCode(criterion.c_str(), static_cast<int32_t>(criterion.size()));
        if (c <= 0) return fail("unknown selectionCode \"" + criterion + "\"");
        options->selectionCode = c;
      }
      double v;
      if (!attr("noEstimate").empty()) {
        if (!specNumber(attr("noEstimate"), &v)) return fail("noEstimate is not a number");
        options->noEstimate = v != 0;
      }
      // A base that is not a number (the writer's missing) leaves the base to be detected.
      if (specNumber(attr("base"), &v)) *base = v;
      // ALL and an absent attribute both leave the default alone; only ABOVEBASE sets the flag,
      // which estimate() evaluates once the demand sizes are known.
      const std::string bounds = specUpper(attr("bounds"));
      if (bounds == "ABOVEBASE")
        options->boundsIfAbove = 1;
      else if (!bounds.empty() && bounds != "ALL")
        return fail("unknown bounds \"" + bounds + "\" of the IDMSpecTable (ALL or ABOVEBASE)");
      std::string nm = attr("name"), label = attr("label");
      // Name and label are cut to the width of their fields rather than refused. Only the label's
      // length is recorded, and it must be the cut length, since readers get the text without a
      // terminator.
      std::memcpy(options->name.text, nm.data(), std::min<size_t>(nm.size(), sizeof options->name.text));
      size_t l = std::min<size_t>(label.size(), kSpecLabelWidth);
      std::memcpy(options->label.text, label.data(), l);
      options->label.length = static_cast<uint16_t>(l);
      return true;
    }
    if (specNameIs(name, "ESMSpecTable")) {
      std::string component = specUpper(attr("component"));
      current = component == "INTERVAL"                          ? &options->intervalSpec
                : component == "SIZE"                            ? &options->sizeSpec
                : component == "ADEM" || component == "AVERAGE" ? &options->averageDemandSpec
                                                                 : nullptr;
      // There is no return on success: the table element itself goes on to esmSpecElement() below,
      // with the component just selected as its target.
      if (!current) return fail("unknown component \"" + component + "\" of an ESMSpecTable");
    }
    if (specNameIs(name, "ESMSpec") || !sawTable) return true;
    // Elements that come before the first ESMSpecTable have no component to go to and are passed
    // over without an error.
    if (!current) return true;
    // The components have no season: the writer's all-zero SEASON weight is not read.
    if (specNameIs(name, "ESMParameter") && specUpper(attr("component")) == "SEASON") return true;
    bool unused = false;
    return esmSpecElement(current, name, attr, &unused, why);
  };
  std::string document;
  // A failed parse has already filled the error text, so it is returned as it is; refuse() serves
  // only the faults found after a complete parse.
  if (!specParse(text, length, "qkeidm", element, error, &document)) return false;
  // What is found wrong once the whole document is read names it too.
  auto refuse = [&](const std::string& why) {
    *error = specInDocument(document, why);
    return false;
  };
  if (!sawTable) return refuse("the document has no IDMSpecTable");
  // The options are checked as a whole only now, because related attributes can stand in different
  // elements and a partly read document could look invalid.
  const IdmOptionsStatus check = idmOptionsCheck(options);
  if (check != IdmOptionsStatus::kDone)
    return refuse("the intermittent demand options are not valid: " + optionsFault(*options, check) + " (status " +
                  std::to_string(idmOptionsStatusCode(check)) + ")");
  return true;
}

bool readIdmSpec(const char* text, int64_t length, IdmSpec* spec, std::string* error) {
  return readSpec(text, length, &spec->options, &spec->base, error);
}

// ---- The model ----------------------------------------------------------------------------

const char* componentName(int32_t i) { return i == 0 ? "INTERVAL" : i == 1 ? "SIZE" : "ADEM"; }

// estimate() builds the demand series and the fitted state, and buildResults() then fills the
// records handed to the engine. Those records mostly borrow pointers into series_, state_ and the
// member vectors, so they are good only until clearResults(). forecast() spreads the forecasts per
// demand over the calendar periods. Nearly every accessor relies on fitted_ before touching state_
// or series_.
class IdmModel final : public ModelBase<IdmModel> {
 public:
  static constexpr const char* kFamily = "intermittent demand";

  IdmModel(const IdmSpec& spec, const ExtCreateRecord* record) : spec_(spec.options), specBase_(spec.base) {
    if (record) runJournal_ = record->journal;
    // The base here is the requested one, possibly missing; estimate() replaces it with the base
    // the demand series was really built with.
    description_ = {spec_.method, spec_.selectionCode, spec.base};
  }

  ExtStatus reset(int32_t) override {
    resetRegion();
    // Without a held selection or a threshold, the next estimate compares the methods as the
    // specification says and accepts a series of any mean interval.
    selectionHeld_ = false;
    threshold_ = kMissing;
    return ExtStatus::kOk;
  }

  // The intermittent demand options beyond the common ones (ModelBase::setOption).
  ExtStatus modelOption(int32_t id, const void* value) {
    // The bytes are copied rather than read through a cast pointer, so the caller's value needs no
    // particular alignment.
    auto f64 = [&] { double v; std::memcpy(&v, value, 8); return v; };
    switch (id) {
      case kExtOptSelectionValue: break;  // the methods are compared by the specification's criterion
      case kExtOptAlignment: {
        char16_t c;
        std::memcpy(&c, value, 2);
        // Characters outside ASCII leave the previous alignment in place and still return kOk; a
        // lower-case letter is stored as upper case.
        if (c > 0 && c < 128) alignment_ = static_cast<char>(std::toupper(c));
        break;
      }
      case kExtOptBase: base_ = f64(); break;
      case kExtOptIntervalThreshold: threshold_ = f64(); break;
      case kExtOptProcedureSwitch: {
        ExtIdmSelection s;
        std::memcpy(&s, value, sizeof s);
        // Checked before it is stored, so a bad record leaves an earlier selection untouched. BEST
        // is not accepted, because a selection must name the method that won. The record has the
        // form modelAttribute() hands out, so one model's choice can be given to another.
        if (s.mark != kExtIdmSelectionMark || (s.method != kIdmCroston && s.method != kIdmAdem))
          return ExtStatus::kFailed;
        selection_ = s;
        selectionHeld_ = true;
        break;
      }
      default: return ExtStatus::kUnknownId;
    }
    return ExtStatus::kOk;
  }

  // The attributes beyond the common ones (ModelBase::getAttribute).
  ExtStatus modelAttribute(int32_t id, void* out) {
    switch (id) {
      // The state exists only after a successful fit, so before that the count is reported as 0
      // rather than read through a null pointer.
      case kExtAttrParameterCount: return put32(out, fitted_ ? state_->parameterCount : 0);
      case kExtAttrDescription: *static_cast<ExtIdmDescription**>(out) = &description_; return ExtStatus::kOk;
      case kExtAttrFitCount: return put32(out, fitEnd_);
      case kExtAttrFitFirst: return put32(out, 0);
      case kExtAttrLabel: {
        auto* t = static_cast<ExtText*>(out);
        t->length = spec_.label.length;
        t->text = spec_.label.text;
        return ExtStatus::kOk;
      }
      case kExtAttrResults:
        if (!fitted_) return ExtStatus::kFailed;
        *static_cast<ExtIdmResults**>(out) = &results_;
        return ExtStatus::kOk;
      case kExtAttrIdmResultLength:
        // The length is known only after forecast(), which sizes the arrays to the fit plus the
        // horizon; a fit alone is not enough.
        return forecasted_ ? put32(out, static_cast<int32_t>(predicted_.size())) : ExtStatus::kFailed;
      case kExtAttrFlags: return put32(out, 0);  // no season, trend or transformation of the series
      case kExtAttrIdmDemandData:
        if (!fitted_) return ExtStatus::kFailed;
        *static_cast<ExtIdmDemandData**>(out) = &demandData_;
        return ExtStatus::kOk;
      case kExtAttrIdmSelection: {
        if (!fitted_) return ExtStatus::kFailed;
        // The selection is copied into the caller's memory, unlike the results and demand data
        // above, which are pointers into this model. It therefore outlives a refit.
        std::memcpy(out, &chosen_, sizeof chosen_);
        return ExtStatus::kOk;
      }
      case kExtAttrIdmDemandValues: return demandValues(static_cast<ExtArray*>(out));
      case kExtAttrIdmIntervalMean: return putDouble(out, intervalMean_);
      default: return ExtStatus::kUnknownId;
    }
  }

  // Input-estimates rows do not describe an intermittent demand model: the engine refits.
  ExtStatus addInputRow(const ExtInputRow* row) override { return row ? ExtStatus::kOk : ExtStatus::kFailed; }

  ExtStatus estimate(int32_t mode) override;
  ExtStatus checkEstimates() override {
    return fitted_ ? ExtStatus::kOk : failDetail(kExtDetailTooFew, "no estimates");
  }
  ExtStatus forecast() override;

  // Statistics on the demand series: the fit over points 1 .. D+S-1, the hold-out over
  // D+S .. D+S+H-1 with the size before it as reference.
  ExtStatus statisticsRow(int32_t region, int32_t, FitStatisticsRecord* row) override {
    if (!row || !fitted_) return ExtStatus::kFailed;
    int32_t first, count, parameters;
    double reference;
    regionOf(region, &first, &count, &parameters, &reference);
    return extStatisticsRow(reference, sizes() + first, sizePredictions_.data() + first, count, parameters, row);
  }

  ExtStatus estimatesTable(int32_t* count, const ExtEstimateRecord** rows) override {
    return extEstimatesTable(estimates_, count, rows);
  }

  // One component: the demand state per period (forecast, standard error and limits).
  void addComponents(RecordComponents* c) const;

  ExtStatus reportError(ExtStatus status) override {
    extReportModelError(journal_, "Intermittent demand model", modelName_, seriesName_, lastError_, status);
    return ExtStatus::kOk;
  }

 private:
  friend ModelBase;
  const double* sizes() const { return series_->sizes.values; }
  int32_t points() const { return state_->demandCount; }
  int32_t fitPoints() const { return state_->fitDemands + state_->leadDemands; }

  // With 8 fit demands and 1 lead demand ds is 9: the fit covers points 1 to 8, and the hold-out
  // starts at point 9 with the size at point 8 as its reference. The hold-out counts no
  // parameters, because none were estimated on it.
  void regionOf(int32_t region, int32_t* first, int32_t* count, int32_t* parameters, double* reference) const {
    const int32_t ds = fitPoints();
    if (region == kExtRegionHoldout) {
      *first = ds;
      *count = state_->holdoutDemands;
      *parameters = 0;
      *reference = ds >= 1 ? sizes()[ds - 1] : kMissing;
    } else {
      *first = 1;
      *count = ds - 1;
      *parameters = state_->parameterCount;
      *reference = kMissing;
    }
  }

  ExtStatus demandValues(ExtArray* out) {
    if (!out || out->count < 0 || (out->count > 0 && !out->values)) return ExtStatus::kFailed;
    if (!fitted_) return ExtStatus::kFailed;
    // Periods and positions are both counted from period 0, hence the added first_. The index j
    // only moves forward, so one pass serves all periods. With demands at periods 2 and 5
    // averaging 2 and 3, periods 0 to 2 get 2, periods 3 to 5 get 3, later covered periods get 0,
    // and anything outside the covered range is missing.
    const int32_t covered = first_ + series_->length, k = points();
    int32_t j = 0;
    for (int32_t i = 0; i < out->count; ++i) {
      double v = kMissing;
      if (i >= first_ && i < covered) {
        while (j < k && demandPositions_[static_cast<size_t>(j)] < i) ++j;
        // Each period of a demand's interval carries that demand's average per period.
        v = j < k ? series_->averages.values[j] : 0.0;
      }
      out->values[i] = v;
    }
    return ExtStatus::kOk;
  }

  // The state was given the series by idmSetDemandSeries(), so it is freed first. The pointers in
  // results_ and demandData_ are stale afterwards, until buildResults() sets them again.
  void clearResults() {
    idmFree(&state_);
    idmDemandSeriesFree(&series_);
    clearForecasts();
    estimates_.clear();
    intervalMean_ = kMissing;
  }
  void buildResults();
  void buildEstimates();

  IdmOptions spec_;
  // Used only when no base came through the options, which are held in base_; if both are missing,
  // the base is left to the demand series.
  double specBase_;
  ExtIdmDescription description_{};
  HostJournal* runJournal_ = nullptr;
  double base_ = kMissing, threshold_ = kMissing, intervalMean_ = kMissing;
  char alignment_ = 'B';
  // selection_ is the choice received from outside and steers the next fit; chosen_ is the outcome
  // of the last fit, ready to be handed out.
  ExtIdmSelection selection_{}, chosen_{};
  bool selectionHeld_ = false;
  IdmDemandSeries* series_ = nullptr;
  // The demand series starts at the series' first value: the periods before it hold no
  // observation and are no interval before the first demand. Positions handed out count
  // from the first period, as the other families' do.
  int32_t first_ = 0;
  std::vector<int32_t> demandPositions_;
  IdmState* state_ = nullptr;
  // A working copy taken from spec_ at each estimate. The held selection and the switching off of
  // bounds change only this copy, so the next fit starts again from the unchanged specification.
  IdmOptions used_{};
  std::vector<double> positions_, sizePredictions_, work_, stock_;
  ExtIdmDemandSeries demandSeries_{};
  ExtIdmDemandData demandData_{};
  ExtIdmResults results_{};
  std::vector<ExtEstimateRecord> estimates_;
};

// The order matters: find the span, build the demand series, test the threshold, settle the
// options in used_, transform the series, fit, and only then build the results. Every early return
// leaves fitted_ unset by this call.
ExtStatus IdmModel::estimate(int32_t mode) {
  startFit();
  if (mode == kExtForecastOnly || mode == kExtUpdate) {
    lastError_ = "input-estimates rows do not describe an intermittent demand model";
    return ExtStatus::kInputRowsUnusable;
  }
  if (ExtStatus s = fitSpan(kExtDetailTooFew, 1); s != ExtStatus::kOk) return s;
  const int32_t n = static_cast<int32_t>(y_.size()), m = fitEnd_;
  // The demand series covers the region's values: the fit, then the hold-out (or back) values.
  const int32_t covered = std::min(fitEnd_ + horizon_, n);
  // The search for the first value stops one short of the end, so a series of missing values still
  // keeps one period and never gets a length of 0 from this step. For values missing, missing, 0,
  // 3 the result is 2.
  first_ = 0;
  while (first_ < covered - 1 && isMissing(y_[static_cast<size_t>(first_)])) ++first_;

  HostPool* pool = hostContext()->defaultPool;
  // Without time ids or an interval code the series is built on plain period counts; interval and
  // time ids are passed together or not at all.
  const bool calendar = timeIds_ && interval_.code != 0;
  char alignment[2] = {alignment_, 0};
  IdmSeriesStatus s =
      idmDemandSeriesCreate(pool, nullptr, 0, 0, calendar ? &interval_ : nullptr, alignment, 0, &series_);
  if (s == IdmSeriesStatus::kHostCondition) return failDetail(kExtDetailOutOfMemory, "out of memory");
  if (idmSeriesFailed(s)) return failDetail(idmDetail(s), "the demand series cannot be set up");
  // A base set as an option wins over the one in the specification. If both are missing, the
  // missing value is passed on and the base actually used is read back below.
  const double base = !isMissing(base_) ? base_ : specBase_;
  // Length, values and time ids are all shifted by first_ and must stay in step. The last argument
  // is the number of hold-out periods: 24 covered with a fit end of 20 gives 4, but if the first
  // value is at period 22 only 2 remain.
  s = idmDemandSeriesBuild(series_, covered - first_, y_.data() + first_, calendar ? timeIds_ + first_ : nullptr, nullptr,
                           base, 0, covered - std::max(m, first_));
  if (s == IdmSeriesStatus::kHostCondition) return failDetail(kExtDetailOutOfMemory, "out of memory");
  if (idmSeriesFailed(s))
    return failDetail(idmDetail(s), s == IdmSeriesStatus::kNoDemands ? "the series has no demand"
                                                                     : "the demand series cannot be built");
  // Remembered now because s is reused for the transformation. A hold-out without demand is no
  // failure; the model is fitted and the hold-out is dropped at the end.
  const bool noHoldoutDemand = s == IdmSeriesStatus::kNoHoldoutDemand;
  description_.base = series_->base;
  // Stored before the threshold test, so the mean can still be asked for when the series is turned
  // down as not intermittent.
  intervalMean_ = intervalMean(series_);
  // Asked for a threshold, a series that does not reach it is left unfitted.
  if (!isMissing(threshold_) && !(intervalMean_ >= threshold_))
    return failDetail(kExtIdmNotIntermittent, "the series is not intermittent");

  // A selection made before steers the refit to the same method, models and scales.
  used_ = spec_;
  if (selectionHeld_) {
    // Fixing the method keeps a BEST specification from running its comparison again and perhaps
    // ending with a different method.
    used_.method = selection_.method;
    EsmSpecRecord* specs[3] = {&used_.intervalSpec, &used_.sizeSpec, &used_.averageDemandSpec};
    for (int i = 0; i < 3; ++i) {
      // Components the earlier method did not use carry no model code in this range; they keep the
      // model and transformation of the specification.
      if (selection_.models[i] < kEsmSimple || selection_.models[i] > kEsmDouble) continue;
      specs[i]->modelCode = selection_.models[i];
      specs[i]->transform = selection_.transforms[i];
    }
  }
  // Bounds meant for demands above the base do not hold for a series with a demand below it
  // (returns): its sizes and average demand are forecast as they are.
  if (used_.boundsIfAbove) {
    // The smallest size must be above 0 for the bounds to stay. A minimum of -2, or no sizes at
    // all, switches off the bounds of size and average demand; those of the interval are kept.
    const IdmDemandSummary& sizes = series_->sizes.summary;
    if (!(sizes.count > 0 && !isMissing(sizes.minimum) && sizes.minimum > 0))
      used_.sizeSpec.boundsOn = used_.averageDemandSpec.boundsOn = 0;
  }
  // These refer to used_, so they already reflect the held selection and the switched-off bounds.
  const EsmSpecRecord& a = used_.intervalSpec;
  const EsmSpecRecord& b = used_.sizeSpec;
  const EsmSpecRecord& c = used_.averageDemandSpec;
  s = idmDemandTransform(series_, a.transform, a.transformParameter, b.transform, b.transformParameter, c.transform,
                         c.transformParameter);
  if (s == IdmSeriesStatus::kHostCondition) return failDetail(kExtDetailOutOfMemory, "out of memory");
  // A scale that cannot be transformed is simply not a candidate.
  IdmModelStatus fit = idmCreate(pool, nullptr, covered - first_, series_->demandCount, &state_);
  if (fit == IdmModelStatus::kHostCondition) return failDetail(kExtDetailOutOfMemory, "out of memory");
  // Each step runs only if those before it returned kOk, so fit keeps the first other status and
  // is judged once after the chain. The options go in before the series, and both before the fit.
  if (fit == IdmModelStatus::kOk) fit = idmSetOptions(state_, &used_, 1);
  if (fit == IdmModelStatus::kOk) fit = idmSetDemandSeries(state_, series_);
  if (fit == IdmModelStatus::kOk) fit = idmFit(state_, alpha_);
  if (fit == IdmModelStatus::kHostCondition) return failDetail(kExtDetailOutOfMemory, "out of memory");
  if (idmFailed(fit)) return failDetail(idmDetail(fit), "the intermittent demand model could not be fitted");
  // Set only after the fit succeeded, because the accessors follow state_ and series_ on the
  // strength of this flag.
  fitted_ = true;
  buildResults();
  if (noHoldoutDemand && holdout_ > 0) {
    // No demand in the hold-out: nothing there to score the model on.
    holdout_ = 0;
    // This status is not a failure: the model is fitted and its results are built, but the caller
    // must take note that the hold-out is now 0.
    return ExtStatus::kHoldoutChanged;
  }
  return ExtStatus::kOk;
}

// Fills the plain records the engine reads, mostly with borrowed pointers. The demand series and
// demand data come first, because the results refer to them and to their blocks.
void IdmModel::buildResults() {
  IdmState* st = state_;
  const int32_t k = points(), ds = fitPoints();
  const int32_t covered = first_ + series_->length;
  // There is one entry more than there are demands. The extra one has no demand of its own and
  // stays missing.
  positions_.assign(static_cast<size_t>(k) + 1, kMissing);
  demandPositions_.assign(series_->demandPositions, series_->demandPositions + k + 1);
  for (int32_t j = 0; j < k; ++j) {
    // The series counts from its first value, the engine from period 0: with first_ at 2, position
    // 3 becomes period 5. The positions are copied first, so the series' own array is not changed.
    demandPositions_[static_cast<size_t>(j)] += first_;
    positions_[static_cast<size_t>(j)] = demandPositions_[static_cast<size_t>(j)];
  }
  // The size predicted over each actual interval: the size plus its error.
  sizePredictions_.assign(static_cast<size_t>(k) + 1, kMissing);
  // The size error is the prediction less the actual size, the opposite sign of error_ in
  // forecast(). A size of 5 with an error of -1 means 4 was predicted. If either is missing, the
  // prediction stays missing.
  for (int32_t j = 0; j <= k; ++j)
    if (!isMissing(sizes()[j]) && !isMissing(st->sizeError[j])) sizePredictions_[j] = sizes()[j] + st->sizeError[j];
  work_.assign(static_cast<size_t>(k) + 1, kMissing);
  stock_.assign(static_cast<size_t>(covered), kMissing);

  double reference = kMissing;
  if (ds >= 1) {
    reference = sizes()[ds - 1];
    const double interval = series_->intervals.values[ds];
    if (ds >= 2 && !isMissing(interval) && interval > 0 && !isMissing(reference)) reference /= interval;
  }

  demandSeries_ = {covered, k, series_->base, positions_.data(), series_->intervals.values, sizes()};
  demandData_ = {};
  demandData_.length = covered;
  demandData_.base = series_->base;
  demandData_.tolerance = series_->demandTolerance;
  demandData_.demandCount = k;
  demandData_.demandDates = series_->demandTimes;
  demandData_.demandPositions = demandPositions_.data();
  demandData_.stockLevels = stock_.data();
  demandData_.referenceValue = reference;
  // The order interval, size, average demand is shared by the blocks, the component results and
  // the selection, so the index i means the same component throughout.
  const IdmDemandBlock* blocks[3] = {&series_->intervals, &series_->sizes, &series_->averages};
  for (int i = 0; i < 3; ++i) {
    const IdmDemandSummary& m = blocks[i]->summary;
    demandData_.blocks[i] = {blocks[i]->values, blocks[i]->component, 0, m.minimum, m.maximum, m.sum, m.mean,
                             m.range, m.largestMagnitude, m.standardDeviation};
  }

  results_ = {};
  results_.method = st->chosenMethod;
  results_.parameterCount = st->parameterCount;
  results_.demandSeries = &demandSeries_;
  results_.observationsCovered = covered;
  results_.finalState = k;
  results_.demandCount = st->fitDemands;
  results_.extraCount = st->leadDemands;
  results_.holdoutCount = st->holdoutDemands;
  results_.states[0] = st->averageActuals;
  results_.states[1] = st->demandForecast;
  results_.states[2] = st->demandStandardError;
  results_.states[3] = st->demandLower;
  results_.states[4] = st->demandUpper;
  results_.work = work_.data();
  results_.sizeErrors = st->sizeError;
  results_.referenceValue = reference;
  // Taken from spec_, not used_, so the record still shows what was asked for when a held
  // selection has forced the method.
  results_.requestedMethod = spec_.method;
  results_.criterion = used_.selectionCode;
  results_.statistics[0] = st->crostonStatistic;
  results_.statistics[1] = st->ademStatistic;
  results_.demandData = &demandData_;
  results_.vectorCount = k;
  results_.chosenMethod = st->chosenMethod;
  IdmComponent* comps[3] = {&st->interval, &st->size, &st->average};
  for (int i = 0; i < 3; ++i) {
    const IdmComponent& c = *comps[i];
    ExtIdmComponentResult& r = results_.components[i];
    r.spec = c.spec;
    // The sizes are those of the destination, so the component's tables must be at least as large
    // as the ones in the result record.
    std::memcpy(r.candidates, c.candidates, sizeof r.candidates);
    std::memcpy(r.criterionValues, c.criterionValues, sizeof r.criterionValues);
    r.model = c.model;
    // 1 means the model was chosen on the transformed scale. The first test keeps a component
    // without a chosen block at 0, even when its transformed block is null too.
    r.scale = c.chosenBlock && c.chosenBlock == c.transformedBlock ? 1 : 0;
    r.block = &demandData_.blocks[i];
    std::memcpy(r.parameters, c.weightTable, sizeof r.parameters);
    r.count = c.count;
    r.actual = c.actual, r.predicted = c.predicted, r.lower = c.lower, r.upper = c.upper, r.error = c.error,
    r.standardError = c.standardError;
    r.levelStates[0] = c.startLevel, r.levelStates[1] = c.initialLevel, r.levelStates[2] = c.finalLevel;
    r.trendStates[0] = c.startTrend, r.trendStates[1] = c.initialTrend, r.trendStates[2] = c.finalTrend;
  }
  results_.alpha = st->alpha;
  results_.demands[0] = st->averageActuals;
  results_.demands[1] = st->demandForecast;
  results_.demands[2] = st->demandStandardError;
  results_.demands[3] = st->demandLower;
  results_.demands[4] = st->demandUpper;
  results_.demands[5] = st->demandError;
  results_.demands[6] = st->sizeError;

  chosen_ = {};
  // The mark is what modelOption() checks when this record comes back as a selection; without it
  // the record would be refused.
  chosen_.mark = kExtIdmSelectionMark;
  chosen_.method = st->chosenMethod;
  for (int i = 0; i < 3; ++i) {
    // CROSTON forecasts from the interval and the size, components 0 and 1; otherwise only the
    // average demand, component 2, is in use. The others are written as 0.
    bool used = st->chosenMethod == kIdmCroston ? i < 2 : i == 2;
    chosen_.models[i] = used && comps[i]->model >= kEsmSimple ? comps[i]->model : 0;
    chosen_.transforms[i] = used && comps[i]->transform > 0 ? comps[i]->transform : 0;
  }
  buildEstimates();
}

// Makes one row for each weight of the components in use. Under CROSTON, an interval model with
// one weight and a size model with three give four rows.
void IdmModel::buildEstimates() {
  estimates_.clear();
  IdmComponent* comps[3] = {&state_->interval, &state_->size, &state_->average};
  for (int i = 0; i < 3; ++i) {
    bool used = state_->chosenMethod == kIdmCroston ? i < 2 : i == 2;
    const IdmComponent& c = *comps[i];
    if (!used || c.model < kEsmSimple) continue;
    const int32_t weights = esmWeightCount(c.model);
    for (int32_t j = 0; j < weights && j < 3; ++j) {
      // The double model has a single smoothing weight, always called LEVEL. For the others the
      // position decides the name. The choice of w further down follows the same rule and must be
      // changed together with this one.
      const char* weight = c.model == kEsmDouble || j == 0 ? "LEVEL" : j == 1 ? "TREND" : "DAMPING";
      ExtEstimateRecord r{};
      putName(&r.dataSetVariable, seriesName_);
      putName(&r.modelVariable, specUpper(seriesName_));
      putName(&r.variableType, "DEPENDENT");
      putName(&r.component, componentName(i));
      putName(&r.tableComponent, componentName(i));
      putName(&r.componentModel, esmModelKeyword(c.model));
      putName(&r.parameter, std::string(weight) + " WEIGHT");
      putName(&r.transformation, specTransformName(c.transform > 0 ? c.transform : 0));
      // The columns of the weight table are the estimate, its standard error, t and p, in that
      // order.
      r.estimate = c.weightTable[j][0];
      r.standardError = c.weightTable[j][1];
      r.tValue = c.weightTable[j][2];
      r.pValue = c.weightTable[j][3];
      // A weight the specification fixes was not estimated: no standard error nor test, as for
      // the fixed weights of a smoothing model.
      if (c.spec) {
        // The no-estimate setting may come from the whole specification, the component or the
        // single weight, and one of them is enough. It counts only when a value was given for the
        // weight; otherwise the statistics from the fit are kept.
        const EsmWeightSpec& w = c.model == kEsmDouble || j == 0 ? c.spec->level : j == 1 ? c.spec->trend : c.spec->damping;
        if ((used_.noEstimate || c.spec->noEstimate || w.noEstimate) && !isMissing(w.parameter))
          r.standardError = r.tValue = r.pValue = kMissing;
      }
      estimates_.push_back(r);
    }
  }
}

// Per period from period 0: the demand forecast in force (made after the demands before the
// period; beyond the fit, the forecast at its end), its standard error and limits.
ExtStatus IdmModel::forecast() {
  if (!fitted_ || !state_) return failDetail(kExtDetailTooFew, "the model was not estimated");
  const IdmState* st = state_;
  const int32_t m = fitEnd_, total = m + horizon_, n = static_cast<int32_t>(y_.size());
  // N is the index of the forecast made after the last point of the fit, the one used for every
  // period from the fit end on.
  const int32_t N = st->fitDemands + st->leadDemands, k = points();
  const size_t t = static_cast<size_t>(total);
  // All arrays start as missing, and the loop begins at first_, so periods before the first value
  // have no forecast.
  predicted_.assign(t, kMissing), stdError_ = upper_ = lower_ = error_ = predicted_;
  // The demands are departures from the base: a series at 1 with a few 0s and 2s has demands of
  // -1 and +1, and its values are the base plus the demand per period.
  const double base = isMissing(series_->base) ? 0.0 : series_->base;
  // Forecast and limits are shifted by the base, but the standard error is not, since adding a
  // constant does not change the spread. With a base of 1 a demand forecast of -0.2 becomes 0.8.
  auto onBase = [base](double v) { return isMissing(v) ? kMissing : base + v; };
  int32_t j = 0;
  for (int32_t i = first_; i < total; ++i) {
    while (j < k && j < N && demandPositions_[static_cast<size_t>(j)] < i) ++j;
    // Within the fit, j counts the demands before period i, up to N. With demands at periods 2 and
    // 5 and N at 2, periods 0 to 2 use forecast 0, periods 3 to 5 use forecast 1, and later ones
    // forecast 2. Beyond the fit the forecast is flat and ignores hold-out demands.
    const int32_t e = i < m ? j : N;
    const size_t u = static_cast<size_t>(i);
    predicted_[u] = onBase(st->demandForecast[e]);
    stdError_[u] = st->demandStandardError[e];
    lower_[u] = onBase(st->demandLower[e]);
    upper_[u] = onBase(st->demandUpper[e]);
    // Future periods have no actual value, so their error keeps the missing value set above.
    if (i < n) error_[u] = isMissing(y_[u]) || isMissing(predicted_[u]) ? kMissing : y_[u] - predicted_[u];
  }
  forecasted_ = true;

  // The criterion of the specification over the demand regions.
  for (int32_t region : {kExtRegionFit, kExtRegionHoldout}) {
    int32_t first, count, parameters;
    double reference;
    regionOf(region, &first, &count, &parameters, &reference);
    // A region without points is not scored: with a single fit point ds is 1, and the fit region
    // is empty because it starts at point 1.
    if (count <= 0) continue;
    std::vector<double> scratch(static_cast<size_t>(count));
    double v = kMissing;
    // The score compares demand sizes with their predictions, not the values per period computed
    // above. A status below kDone leaves the stored statistic as it was.
    if (fitStatistic(reference, sizes() + first, sizePredictions_.data() + first, count, parameters,
                     used_.selectionCode, scratch.data(), &v) >= FitStatus::kDone)
      (region == kExtRegionFit ? fitStatistic_ : holdoutStatistic_) = v;
  }
  return ExtStatus::kOk;
}

void IdmModel::addComponents(RecordComponents* c) const {
  // The length follows predicted_, so after forecast() the component covers the fit and the
  // horizon.
  c->add({kExtComponentLevel, 0, static_cast<int32_t>(predicted_.size()), 0, predicted_.data(), stdError_.data(),
          lower_.data(), upper_.data()});
}

using IdmFactory = SpecModelFactory<IdmModel, IdmSpec, readIdmSpec>;

}  // namespace

QTX_EXTENSION(u"qkeidm", createModelExtension<IdmFactory>);

}  // namespace qtx::platform
