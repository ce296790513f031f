// The smoothing extension "qkeesm": a model made from an ESMSpec document and fitted with the
// smoothing models (one model, or the best of a list), handing back its result arrays from
// period 0, statistics of fit, estimates, components and journal to the engine.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/extension.h"
#include "host/module.h"
#include "host/xmlparser.h"
#include "spec/xml.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/transform.h"
#include "platform/extensions/journal.h"
#include "platform/extensions/model_extension.h"
#include "platform/extensions/registry.h"
#include "platform/extensions/spec_reader.h"
#include "platform/session/session.h"
#include "smoothing/esm.h"
#include "smoothing/esm_logtest.h"
#include "spec/arimax.h"
#include "spec/esm_spec.h"
#include "spec/naming.h"

namespace qtx::platform {

// forecast() reports a smoothing failure by its status value and a failed back-transformation by
// kExtEsmForecastFailed. Keeping the two numbers equal lets the engine handle both as one kind of
// failure.
static_assert(kExtEsmForecastFailed == static_cast<int32_t>(EsmStatus::kNotPositive),
              "the engine tells this forecast failure apart by the smoothing layer's code");

namespace {


// ---- ESMSpec reading ----------------------------------------------------------------------

std::string upper(std::string s) { return specUpper(std::move(s)); }
// Callers take a result below 1 as no known model; for transformCodeOf a negative result means the
// same.
int32_t modelCodeOf(const std::string& keyword) { return specEsmModelCode(keyword); }
int32_t transformCodeOf(const std::string& keyword) { return specTransformCode(keyword); }

// Reads an ESMSpec text into the record; an empty text gives the defaults (BEST by RMSE).
bool readSpec(const char* spec, int64_t length, EsmSpecRecord* record, std::string* error) {
  (void)esmSpecDefaults(record);
  if (!spec || length <= 0) return true;
  bool sawRoot = false, sawTable = false;
  // Called for the elements in document order. The first must be the ESMSpec root and is only
  // checked by name; the later ones go to esmSpecElement, which writes their settings into the
  // record.
  SpecElement element = [&](const std::string& name, const SpecAttributes& attr, std::string* why) {
    if (!sawRoot) {
      sawRoot = true;
      if (specNameIs(name, "ESMSpec")) return true;
      *why = "the document is not an ESMSpec document";
      return false;
    }
    return esmSpecElement(record, name, attr, &sawTable, why);
  };
  std::string document;
  if (!specParse(spec, length, "qkeesm", element, error, &document)) return false;
  // What is found wrong once the whole document is read names it too.
  auto refuse = [&](const std::string& why) {
    *error = specInDocument(document, why);
    return false;
  };
  // Only an empty text stands for the defaults. A document that has the root but no table is
  // refused, not taken as a default specification.
  if (!sawTable) return refuse("the document has no ESMSpecTable");
  return true;
}

// ---- The models ---------------------------------------------------------------------------

const char* weightName(int32_t code, int32_t j) {
  // The index j is the weight's position in the smoothing layer's arrays. These names label the
  // estimates, match INEST= rows and pick the spec settings and bound slots, so names and order
  // must change together. The default case serves the models with three weights.
  switch (code) {
    case kEsmSimple: return "LEVEL";
    case kEsmDouble: return "LEVEL/TREND";
    case kEsmLinear: return j == 0 ? "LEVEL" : "TREND";
    case kEsmDampTrend: return j == 0 ? "LEVEL" : j == 1 ? "TREND" : "DAMPING";
    case kEsmSeasonal: case kEsmMultSeasonal: return j == 0 ? "LEVEL" : "SEASON";
    default: return j == 0 ? "LEVEL" : j == 1 ? "TREND" : "SEASON";
  }
}

// The spec's weight settings of a weight slot of a model.
const EsmWeightSpec& weightSpec(const EsmSpecRecord& s, int32_t code, int32_t j) {
  // The double model's single weight, LEVEL/TREND, matches none of the tests and so takes the
  // level settings.
  std::string n = weightName(code, j);
  if (n == "TREND") return s.trend;
  if (n == "SEASON") return s.season;
  if (n == "DAMPING") return s.damping;
  return s.level;
}

// Bound slots go by component, not by weight position: weight 1 of the seasonal model is SEASON
// and belongs in kSlotSeason, while weight 1 of the linear model goes in kSlotTrend.
int32_t boundsSlot(const char* name) {
  std::string n = name;
  if (n == "TREND") return kSlotTrend;
  if (n == "SEASON") return kSlotSeason;
  if (n == "DAMPING") return kSlotDamping;
  return kSlotLevel;
}

// The candidates of a selection code; seasonal ones only with a season of two periods or more.
std::vector<int32_t> candidates(int32_t code, int32_t season) {
  // For kEsmBest a season of 12 gives six candidates and a season of 0 gives three. kEsmBestS
  // without a usable season leaves the list empty, which estimate() turns into a failure.
  std::vector<int32_t> out;
  bool seasonal = season >= 2;
  switch (code) {
    case kEsmBestN: out = {kEsmSimple, kEsmLinear, kEsmDampTrend}; break;
    case kEsmBestS: if (seasonal) out = {kEsmSeasonal, kEsmWinters, kEsmAddWinters}; break;
    case kEsmBest:
      out = {kEsmSimple, kEsmLinear, kEsmDampTrend};
      if (seasonal) out.insert(out.end(), {kEsmSeasonal, kEsmWinters, kEsmAddWinters});
      break;
    case kEsmBestAll:
      out = {kEsmSimple, kEsmDouble, kEsmLinear, kEsmDampTrend};
      if (seasonal) out.insert(out.end(), {kEsmSeasonal, kEsmWinters, kEsmAddWinters, kEsmMultSeasonal});
      break;
    default: out = {code};
  }
  return out;
}

// The failure detail a smoothing status is reported with: its own value.
int32_t esmDetail(EsmStatus s) { return static_cast<int32_t>(s); }
int32_t esmDetail(EsmSelectStatus s) { return static_cast<int32_t>(s); }

bool isSelection(int32_t code) { return code == kEsmBest || code == kEsmBestN || code == kEsmBestS || code == kEsmBestAll; }

// One model instance, reused from series to series. estimate() settles model code, transformation
// and weights and keeps the smoothing state; forecast() needs that state and fills the arrays from
// period 0. The tables and attributes hand out pointers into members, so they hold only until the
// next fit or reset changes those members.
class EsmModel final : public ModelBase<EsmModel> {
 public:
  static constexpr const char* kFamily = "smoothing";

  EsmModel(const EsmSpecRecord& spec, const ExtCreateRecord* record) : spec_(spec) {
    if (record) {
      runJournal_ = record->journal;
      seasonality_ = record->seasonality;
    }
    // Must follow the record's seasonality, since the description's season length falls back on it
    // when the specification gives none.
    restoreDescription();
  }

  // estimate() overwrites the description with the winning model and the resolved transformation.
  // Restoring it lets the next series start from the specification again, so that BEST selects
  // anew and AUTO is tested anew. A criterion set by an option is also put back to the
  // specification's.
  ExtStatus reset(int32_t) override {
    resetRegion();
    restoreDescription();
    return ExtStatus::kOk;
  }

  // The smoothing options beyond the common ones (ModelBase::setOption).
  ExtStatus modelOption(int32_t id, const void* value) {
    // The value arrives as an untyped pointer, so it is copied out bytewise and needs no
    // particular alignment.
    auto i32 = [&] { int32_t v; std::memcpy(&v, value, 4); return v; };
    switch (id) {
      case kExtOptSelectionValue:
      case kExtOptCriterion: {
        int32_t c = i32();
        // A code without a criterion name is ignored and the previous criterion stays; the caller
        // still gets kOk.
        if (selCriterionName(c)) criterion_ = c;
        break;
      }
      case kExtOptMinObsTrend: minObsTrend_ = i32(); break;
      case kExtOptMinObsSeason: minObsSeason_ = std::max(i32(), 0); break;
      case kExtOptPlainCandidates: plainOnly_ = i32() != 0; break;
      default: return ExtStatus::kUnknownId;
    }
    return ExtStatus::kOk;
  }

  // The attributes beyond the common ones (ModelBase::getAttribute).
  ExtStatus modelAttribute(int32_t id, void* out) {
    switch (id) {
      case kExtAttrParameterCount: return put32(out, parameterCount());
      // Hands out the address of the live member, so a caller that keeps the pointer sees the
      // model code and transformation that a later estimate() settles on.
      case kExtAttrDescription: *static_cast<ExtEsmDescription**>(out) = &description_; return ExtStatus::kOk;
      case kExtAttrFitCount: return put32(out, fitEnd_ - fitFirst_);
      case kExtAttrFitFirst: return put32(out, fitFirst_);
      case kExtAttrLabel: {
        auto* t = static_cast<ExtText*>(out);
        t->length = spec_.label.length;
        t->text = spec_.label.text;
        return ExtStatus::kOk;
      }
      case kExtAttrResults: {
        // Before a successful fit the result pointers have nothing behind them, so the request
        // fails.
        if (!fitted_) return ExtStatus::kFailed;
        *static_cast<ExtEsmResults**>(out) = &results_;
        return ExtStatus::kOk;
      }
      case kExtAttrFlags: return put32(out, flags());
      case kExtAttrFailureText: {
        auto* t = static_cast<ExtText*>(out);
        // At most 256 characters are announced. The text belongs to the model and changes with the
        // next estimate(); its length is 0 when the rows gave no fault.
        t->length = static_cast<int32_t>(std::min<size_t>(rowsFault_.size(), 256));
        t->text = rowsFault_.data();
        return ExtStatus::kOk;
      }
      default: return ExtStatus::kUnknownId;
    }
  }

  ExtStatus estimate(int32_t mode) override;
  ExtStatus checkEstimates() override {
    return fitted_ ? ExtStatus::kOk : failDetail(kExtDetailTooFew, "no estimates");
  }
  ExtStatus forecast() override;

  ExtStatus statisticsRow(int32_t region, int32_t, FitStatisticsRecord* row) override {
    return seriesStatisticsRow(region, fitFirst_, parameterCount(), row);
  }

  ExtStatus estimatesTable(int32_t* count, const ExtEstimateRecord** rows) override {
    return extEstimatesTable(estimates_, count, rows);
  }

  // LEVEL, TREND and SEASON from period 0 (on the model's scale).
  void addComponents(RecordComponents* c) const;

  ExtStatus reportError(ExtStatus status) override {
    extReportModelError(journal_, "Smoothing model", modelName_, seriesName_, lastError_, status);
    return ExtStatus::kOk;
  }

  // Component series (transformed scale for transformed models), from period 0.
  std::vector<double> level_, trend_, season_;

 private:
  friend ModelBase;
  // Depends on spec_ and seasonality_ alone, so it can be repeated at will to undo what a fit
  // wrote into the description.
  void restoreDescription() {
    description_.modelCode = spec_.modelCode;
    description_.transform = spec_.transform;
    description_.selectionCode = spec_.selectionCode;
    description_.seasonLength = seasonLength();
    criterion_ = spec_.selectionCode;
  }
  int32_t seasonLength() const { return spec_.seasonLength > 0 ? spec_.seasonLength : seasonality_; }
  // Before a fit the count follows from the model code; afterwards the state's own count is used.
  int32_t parameterCount() const { return fitted_ ? weightCount_ : esmWeightCount(description_.modelCode); }
  // Follows the current description, so the answer can change with a fit: BEST reports seasonal
  // and exempt from the season test, but once a simple model has won neither flag remains.
  int32_t flags() const {
    int32_t f = 0;
    int32_t c = description_.modelCode;
    if (esmIsSeasonal(c) || c == kEsmBestS) f |= kExtFlagSeasonal;
    if (c == kEsmBest || c == kEsmBestAll) f |= kExtFlagSeasonal | kExtFlagSeasonTestExempt;
    if (esmHasTrend(c)) f |= kExtFlagTrend;
    if (description_.transform == kTransformLog) f |= kExtFlagLog;
    return f;
  }
  // The state is owned through a plain pointer. It is set to null after the free so that a second
  // call cannot free it twice.
  void clearResults() {
    if (state_) esmFree(state_);
    state_ = nullptr;
    clearForecasts();
    level_.clear(), trend_.clear(), season_.clear();
    estimates_.clear();
    fitFirst_ = 0;
  }
  double startTime() const { return timeIds_ && !y_.empty() ? timeIds_[0] : kMissing; }
  ExtStatus fromRows(int32_t* code, int32_t* transform, std::vector<double>* weights);
  ExtStatus resolveTransform(int32_t m);
  void buildResults();

  EsmSpecRecord spec_;
  ExtEsmDescription description_{};
  ExtEsmResults results_{};
  std::vector<const char*> weightNames_;
  HostJournal* runJournal_ = nullptr;
  int32_t seasonality_ = 0;
  // The seasonal minimum counts whole seasons: with the default of 2 and a season of 12, selection
  // needs 24 nonmissing values before it tries seasonal models.
  int32_t minObsTrend_ = 0, minObsSeason_ = 2;
  bool plainOnly_ = false;  // the series' seasonality test found no season, firmly
  int32_t criterion_ = kCriterionRmse;
  // Owned by the model. estimate() stores it only after a successful fit, and clearResults() frees
  // it.
  EsmState* state_ = nullptr;
  int32_t weightCount_ = 0;
  int32_t fitFirst_ = 0;
  std::vector<double> transformed_;
  std::vector<ExtEstimateRecord> estimates_;
  // The same numbers as in estimates_, laid out as separate arrays because results_ points to one
  // array for each statistic.
  std::vector<double> estimateValues_, standardErrors_, tValues_, pValues_;
  std::string rowsFault_;  // why the weights of INEST= rows could not be used; empty otherwise
};

// The model and transformation named by input-estimates rows, with the weights in the model's
// order; kInputRowsUnusable when the rows do not describe one smoothing model.
ExtStatus EsmModel::fromRows(int32_t* code, int32_t* transform, std::vector<double>* weights) {
  if (rows_.empty()) return ExtStatus::kInputRowsUnusable;
  std::string model = upper(name32(rows_[0].componentModel, rows_[0].componentModelLength));
  *code = modelCodeOf(model);
  // A selection keyword such as BEST names no single set of weights, so rows carrying one cannot
  // be used.
  if (*code < 1 || isSelection(*code)) return ExtStatus::kInputRowsUnusable;
  std::string t = upper(name32(rows_[0].transform, rows_[0].transformLength));
  *transform = transformCodeOf(t);
  // Weights belong to the scale they were estimated on, so the rows must name a definite
  // transformation and AUTO is refused. Only the first row's transformation is read.
  if (*transform < 0 || *transform == kTransformAuto) return ExtStatus::kInputRowsUnusable;
  int32_t k = esmWeightCount(*code);
  // Starting from missing lets the check below tell a weight that no row gave from one that is out
  // of range. When two rows give the same weight, the later one stands.
  weights->assign(static_cast<size_t>(k), kMissing);
  for (const ExtInputRow& r : rows_) {
    if (upper(name32(r.componentModel, r.componentModelLength)) != model) return ExtStatus::kInputRowsUnusable;
    std::string component = upper(name32(r.component, r.componentLength));
    int32_t j = 0;
    while (j < k && component != weightName(*code, j)) ++j;
    if (j == k) continue;  // rows of other parameters are not the model's weights
    (*weights)[static_cast<size_t>(j)] = r.estimate;
  }
  for (int32_t j = 0; j < k; ++j) {
    const double w = (*weights)[static_cast<size_t>(j)];
    // Both ends are allowed. A LEVEL of 1.2 is refused with "the LEVEL WEIGHT row's value 1.2 lies
    // outside 0 to 1", kept in rowsFault_ for the failure-text attribute.
    if (!isMissing(w) && w >= 0 && w <= 1) continue;
    char number[32];
    std::snprintf(number, sizeof number, "%.15g", w);
    rowsFault_ = isMissing(w) ? std::string("no row gives the ") + weightName(*code, j) + " WEIGHT"
                              : std::string("the ") + weightName(*code, j) + " WEIGHT row's value " + number +
                                    " lies outside 0 to 1";
    return ExtStatus::kInputRowsUnusable;
  }
  return ExtStatus::kOk;
}

// AUTO: log when the log test prefers it on the fit values.
ExtStatus EsmModel::resolveTransform(int32_t m) {
  // An explicit transformation is kept, including one that fromRows has just put into the
  // description.
  if (description_.transform != kTransformAuto) return ExtStatus::kOk;
  std::vector<double> work(static_cast<size_t>(std::max(m, 1)));
  int32_t s = seasonLength();
  // The season counts only when the fit values span two whole seasons: a season of 12 is passed on
  // with 30 values, but with 20 values 0 is passed and the test runs without one.
  int32_t r = esmLogTest(y_.data(), m, s >= 2 && m >= 2 * s ? s : 0, 0.0, 1, 0.0, work.data());
  if (r == kEsmLogCondition) return ExtStatus::kOutOfMemory;
  // Only a result of 1 chooses the log; any other result apart from the host condition leaves the
  // series untransformed.
  description_.transform = r == 1 ? kTransformLog : kTransformNone;
  return ExtStatus::kOk;
}

// Runs in a fixed order: the fit span, the model from input rows when the mode asks for it, the
// transformation, weights that are fixed, the selection among candidates, and last the fit of the
// one model left. Each step relies on what the earlier ones settled, and a failure returns before
// state_ is set.
ExtStatus EsmModel::estimate(int32_t mode) {
  startFit();
  if (ExtStatus s = fitSpan(kExtDetailTooFew); s != ExtStatus::kOk) return s;
  const int32_t n = static_cast<int32_t>(y_.size()), m = fitEnd_;
  // The hold-out ends with the series.
  const int32_t holdout = std::min(std::max(holdout_, 0), n - m);

  int32_t code = description_.modelCode;
  std::vector<double> fixed;
  rowsFault_.clear();
  // Both modes take the model and transformation from the rows, but only forecast-only keeps their
  // weights; update empties them below and estimates afresh.
  bool useRows = mode == kExtForecastOnly || mode == kExtUpdate;
  if (useRows) {
    int32_t transform = 0;
    ExtStatus s = fromRows(&code, &transform, &fixed);
    if (s != ExtStatus::kOk) {
      lastError_ = "the input-estimates rows do not describe a smoothing model";
      return s;
    }
    description_.modelCode = code;
    description_.transform = transform;
    if (mode == kExtUpdate) fixed.clear();  // start again from the series (the rows fixed the model)
  }
  if (ExtStatus s = resolveTransform(m); s != ExtStatus::kOk) return s;
  const int32_t transform = description_.transform;

  // The series on the scale of the model.
  transformed_.assign(y_.begin(), y_.end());
  if (transform != kTransformNone) {
    if (xformForward(y_.data(), n, transform, spec_.transformParameter, transformed_.data()) < 0 ||
        std::any_of(transformed_.begin(), transformed_.begin() + m, [&](double v) { return isMissing(v); }) !=
            std::any_of(y_.begin(), y_.begin() + m, [&](double v) { return isMissing(v); })) {
      // Looks for the actual loss: a fit value that was present and has no transformed value.
      // Values already missing, or periods after the fit span, do not refuse the model here.
      bool failed = false;
      for (int32_t i = 0; i < m; ++i)
        if (!isMissing(y_[static_cast<size_t>(i)]) && isMissing(transformed_[static_cast<size_t>(i)])) failed = true;
      if (failed) return failDetail(kExtDetailTransformFailed, "the series cannot be transformed");
    }
  }

  if (fixed.empty() && !useRows && !isSelection(code) && esmWeightCount(code) > 0) {
    // Weights the specification fixes are used as they are when it fixes all of them.
    std::vector<double> given;
    for (int32_t j = 0; j < esmWeightCount(code); ++j) {
      const EsmWeightSpec& w = weightSpec(spec_, code, j);
      // A weight counts as fixed only when estimation is switched off for it, or for the whole
      // model, and a value is given.
      if ((spec_.noEstimate || w.noEstimate) && !isMissing(w.parameter)) given.push_back(w.parameter);
    }
    // The entries line up with the weight positions only when none was skipped. With two of three
    // weights given, fixed stays empty and the model is estimated.
    if (static_cast<int32_t>(given.size()) == esmWeightCount(code)) fixed = given;
  }

  const int32_t season = seasonLength();
  const double start = startTime();
  // An interval with neither code nor kind is passed as null, meaning that none was set.
  const TimeInterval* iv = interval_.code != 0 || interval_.kind != 0 ? &interval_ : nullptr;
  EsmState* st = nullptr;
  if (isSelection(code)) {
    // Seasonal candidates need as many whole seasons of values as MINOBS=(SEASON=) asks.
    const int32_t span = std::min(m + holdout, n);
    // Missing values do not count, and the hold-out does, because the selection below also works
    // on the fit and hold-out together.
    const int64_t values = std::count_if(y_.begin(), y_.begin() + span, [&](double v) { return !isMissing(v); });
    // A firm finding of no season removes the seasonal candidates for BEST only; the other
    // selection codes name their candidates regardless. The product is made in 64 bits so that a
    // large minimum cannot overflow.
    const bool seasons = values >= static_cast<int64_t>(minObsSeason_) * season && !(plainOnly_ && code == kEsmBest);
    std::vector<int32_t> list = candidates(code, seasons ? season : 0);
    if (list.empty()) return failDetail(kExtDetailTooFew, "no candidate model: too few values for a seasonal one");
    std::vector<double> scores(list.size());
    // The selection scores the hold-out of the region when there is one, else the fit.
    int32_t pick = -1;
    // The selection gets the series on its own scale together with the transformation settings,
    // unlike esmCreate below, which gets the transformed values. It sees m + holdout values, and
    // the lead is shortened by the same hold-out.
    const EsmSelectStatus r =
        esmSelectModel(y_.data(), m + holdout, esmDomainLead(horizon_ - holdout, season), iv, start, season, 0, criterion_, holdout, 0, list.data(),
                       static_cast<int32_t>(list.size()), transform, spec_.transformParameter, spec_.transformOption,
                       scores.data(), &st, &pick);
    if (r == EsmSelectStatus::kHostCondition) return failDetail(kExtDetailOutOfMemory, "out of memory");
    if (r != EsmSelectStatus::kOk) return failDetail(esmDetail(r), "no candidate model could be fitted");
    code = list[static_cast<size_t>(pick)];
    // The winner is fitted again below under the specification's weight bounds and
    // stability setting, which the selection does not take.
    if (st) esmFree(st);
    // With the pointer null again, the winner goes through the same setup as a model named
    // outright.
    st = nullptr;
  }
  if (!st) {
    EsmStatus s = esmCreate(transformed_.data(), m, iv, start, season, 0, code, 0, &st, y_.data());
    if (s == EsmStatus::kOutOfMemory) return failDetail(kExtDetailOutOfMemory, "out of memory");
    if (esmFailed(s))
      return failDetail(esmDetail(s), std::string("the ") + esmModelKeyword(code) + " model cannot be set up");
    int32_t k = esmWeightCount(code);
    for (int32_t j = 0; j < k; ++j) {
      const EsmWeightSpec& w = weightSpec(spec_, code, j);
      int32_t slot = boundsSlot(weightName(code, j));
      // The tolerance grows with the width of the range: bounds of 0.2 and 0.7 give half of
      // kEsmBoundTolerance. Bounds and stability must be set before the weights are set or
      // estimated.
      st->bounds[slot] = {w.lower, w.upper, (w.upper - w.lower) * kEsmBoundTolerance};
    }
    st->stable = spec_.stability ? 1 : 0;
    if (!fixed.empty()) {
      // Forecast only: the weights as they are, initial states backcast at them.
      s = esmSetWeights(st, fixed.data());
    } else {
      s = esmEstimate(st);
    }
    // Until the fit succeeds the state belongs to this function, so each failure from here on
    // frees it; clearResults() knows only state_.
    if (s == EsmStatus::kOutOfMemory) {
      esmFree(st);
      return failDetail(kExtDetailOutOfMemory, "out of memory");
    }
    if (esmFailed(s)) {
      esmFree(st);
      // Weights fixed by the specification also fill fixed, so useRows is needed to blame the
      // INEST= rows only when the weights came from them.
      if (!fixed.empty() && useRows) {
        // The weights of the rows, each by its row, and the check that refused them.
        std::string values;
        for (size_t j = 0; j < fixed.size(); ++j) {
          char number[32];
          std::snprintf(number, sizeof number, "%.15g", fixed[j]);
          // Builds a list such as "LEVEL WEIGHT 0.3, TREND WEIGHT 0.1" for the message.
          values += (j ? ", " : "") + std::string(weightName(code, static_cast<int32_t>(j))) + " WEIGHT " + number;
        }
        const char* check = s == EsmStatus::kOverflow      ? "its states or predictions pass the bounds the model keeps"
                            : s == EsmStatus::kNotPositive ? "a multiplicative state or prediction falls to 0 or below"
                            : s == EsmStatus::kNoStart     ? "no start values can be made at them"
                            : s == EsmStatus::kTooFew      ? "too few usable values"
                                                           : "the weights cannot be used";
        rowsFault_ = std::string("the ") + esmModelKeyword(code) + " weights from INEST= (" + values +
                     ") fail on the series: " + check;
        return failDetail(esmDetail(s), rowsFault_);
      }
      return failDetail(esmDetail(s), std::string("the ") + esmModelKeyword(code) + " model could not be estimated");
    }
  }
  // Ownership passes to the model here. buildResults() reads the state, the final model code and
  // the weight count, so all of them must be set before it runs.
  state_ = st;
  description_.modelCode = code;
  weightCount_ = st->weightCount;
  fitted_ = true;
  buildResults();
  return ExtStatus::kOk;
}

void EsmModel::buildResults() {
  const int32_t k = weightCount_;
  // All vectors get their final size before results_ takes their addresses; resizing one later
  // would leave results_ pointing at freed memory.
  weightNames_.assign(static_cast<size_t>(k), nullptr);
  estimateValues_.assign(static_cast<size_t>(k), kMissing);
  standardErrors_ = tValues_ = pValues_ = estimateValues_;
  estimates_.assign(static_cast<size_t>(k), ExtEstimateRecord{});
  std::string model = esmModelKeyword(description_.modelCode);
  std::string transform = specTransformName(description_.transform);
  for (int32_t j = 0; j < k; ++j) {
    size_t u = static_cast<size_t>(j);
    weightNames_[u] = weightName(description_.modelCode, j);
    // A weight without an estimate of its own is reported with the value the model actually uses.
    estimateValues_[u] = isMissing(state_->estimates[j]) ? state_->weights[j] : state_->estimates[j];
    standardErrors_[u] = state_->standardErrors[j];
    tValues_[u] = state_->tValues[j];
    pValues_[u] = state_->probabilities[j];
    ExtEstimateRecord& r = estimates_[u];
    putName(&r.dataSetVariable, seriesName_);
    putName(&r.modelVariable, upper(seriesName_));
    putName(&r.variableType, "DEPENDENT");
    putName(&r.component, weightNames_[u]);
    putName(&r.tableComponent, weightNames_[u]);
    putName(&r.componentModel, model);
    putName(&r.parameter, std::string(weightNames_[u]) + " WEIGHT");
    putName(&r.transformation, transform);
    r.estimate = estimateValues_[u];
    r.standardError = standardErrors_[u];
    r.pValue = pValues_[u];
    r.tValue = tValues_[u];
  }
  results_ = {};
  results_.modelCode = description_.modelCode;
  results_.transform = description_.transform;
  results_.weightCount = k;
  results_.seasonLength = state_->seasonLength;
  // Borrowed pointers: they stay good only while the vectors above are untouched.
  results_.weightNames = weightNames_.data();
  results_.estimates = estimateValues_.data();
  results_.standardErrors = standardErrors_.data();
  results_.tValues = tValues_.data();
  results_.pValues = pValues_.data();
  results_.variance = state_->variance;
}

ExtStatus EsmModel::forecast() {
  if (!fitted_ || !state_) return failDetail(kExtDetailTooFew, "the model was not estimated");
  const int32_t m = fitEnd_;
  // The arrays cover the fit and the horizon: 100 fit periods and a horizon of 12 give 112
  // entries, with the first forecast at index 100. A hold-out is part of the horizon, since
  // forecasting starts right after the fit.
  const int32_t total = m + horizon_;
  const size_t t = static_cast<size_t>(total);
  predicted_.assign(t, kMissing), stdError_ = upper_ = lower_ = error_ = predicted_;
  level_ = trend_ = predicted_;
  // Without a season the vector stays empty, which both passes a null output to the forecast and
  // leaves the component out of addComponents().
  season_.assign(state_->seasonLength >= 2 ? t : 0, kMissing);
  EsmForecastOutput out{};
  out.predicted = predicted_.data();
  out.standardError = stdError_.data();
  out.upper = upper_.data();
  out.lower = lower_.data();
  out.level = level_.data();
  out.trend = esmHasTrend(state_->modelCode) ? trend_.data() : nullptr;
  out.season = season_.empty() ? nullptr : season_.data();
  const EsmStatus s = esmForecast(state_, transformed_.data(), m, startTime(), 0, alpha_, horizon_, &out);
  if (s == EsmStatus::kOutOfMemory) return failDetail(kExtDetailOutOfMemory, "out of memory");
  if (esmFailed(s)) return failDetail(esmDetail(s), "the forecast failed");
  // The trend array was filled with missing values along with the others. Emptying it for a model
  // without a trend keeps a column of missing values from being handed out as a component.
  if (!out.trend) trend_.clear();

  const int32_t transform = description_.transform;
  if (transform != kTransformNone) {
    // Back to the series' scale: predictions and standard errors by the spec's option, the
    // limits through the inverse transformation.
    std::vector<double> weights(kNormalNodeCount + 1, kMissing);
    int32_t b;
    // Both branches write over the predictions and standard errors in place, so the
    // back-transformation must run once only for a forecast. The components are not touched and
    // stay on the model's scale.
    if (spec_.transformOption == kBackTransformMedian)
      b = xformInverseMedian(predicted_.data(), stdError_.data(), total, transform, spec_.transformParameter,
                             kNormalNodeCount, kNormalDivisor, weights.data(), predicted_.data(), stdError_.data());
    else
      b = xformInverseMean(predicted_.data(), stdError_.data(), total, transform, spec_.transformParameter,
                           kNormalNodeCount, kNormalDivisor, weights.data(), predicted_.data(), stdError_.data());
    if (b < 0) return failDetail(kExtEsmForecastFailed, "the forecasts cannot be transformed back");
    xformInverseLimits(upper_.data(), total, transform, spec_.transformParameter, upper_.data());
    xformInverseLimits(lower_.data(), total, transform, spec_.transformParameter, lower_.data());
  }
  // Only periods after the fit are held to the bounds; predictions inside the fit stay as the
  // model made them. This comes after the back-transformation because the bounds are compared with
  // values on the series' scale.
  if (spec_.boundsOn) {
    for (int32_t i = m; i < total; ++i) {
      size_t u = static_cast<size_t>(i);
      auto clamp = [&](double& v) {
        if (isMissing(v)) return;
        // A missing bound leaves its side open. With a lower bound of 0, a lower limit of -3.2
        // becomes 0, while a missing value stays missing.
        if (!isMissing(spec_.boundsLower)) v = std::max(v, spec_.boundsLower);
        if (!isMissing(spec_.boundsUpper)) v = std::min(v, spec_.boundsUpper);
      };
      clamp(predicted_[u]), clamp(lower_[u]), clamp(upper_[u]);
    }
  }
  // The selection statistics: the criterion over the fit and over the hold-out.
  finishForecast(0, weightCount_, criterion_);
  return ExtStatus::kOk;
}

// Passes pointers to the model's own vectors, so the vectors must stay unchanged while the
// record's components are in use. Empty vectors are left out.
void EsmModel::addComponents(RecordComponents* c) const {
  auto add = [&](int32_t kind, const std::vector<double>& v) {
    if (!v.empty()) c->add({kind, 0, static_cast<int32_t>(v.size()), 0, v.data(), nullptr, nullptr, nullptr});
  };
  add(kExtComponentLevel, level_);
  add(kExtComponentTrend, trend_);
  add(kExtComponentSeason, season_);
}

using EsmFactory = SpecModelFactory<EsmModel, EsmSpecRecord, readSpec>;

}  // namespace

QTX_EXTENSION(u"qkeesm", createModelExtension<EsmFactory>);

}  // namespace qtx::platform
