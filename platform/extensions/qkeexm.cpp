// The external-forecast extension "qkeexm": the engine hands it the series and, through
// attribute 100, forecasts made elsewhere (data set variables or a user function); it
// completes what is missing (errors, standard errors, limits), scores them and hands back the
// usual result arrays from period 0.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/extension.h"
#include "numeric/basics.h"
#include "numeric/dist.h"
#include "numeric/fit.h"
#include "numeric/normal.h"
#include "platform/extensions/journal.h"
#include "platform/extensions/model_extension.h"
#include "platform/extensions/registry.h"

namespace qtx::platform {
namespace {

// Turns forecasts supplied from outside into a complete, scored result set without fitting
// anything. Options and actual values are stored first; estimate() then sizes five arrays over the
// region, sets them to missing and exposes their addresses through forecasts_. The caller writes
// its numbers straight into those arrays, and prepareExternal() computes the errors, fills the
// gaps and builds the error table. The flags estimated_ and prepared_ enforce this order: results
// hold values only after prepareExternal(), and a new estimate() withdraws them.
constexpr int32_t kMaxPeriods = 1 << 26;

bool present(double v) { return !numIsNonFinite(v); }

class ExternalModel final : public ExtensionModel {
 public:
  explicit ExternalModel(const ExtCreateRecord* record) : journal_(record ? record->journal : nullptr) {}

  void destroy() override { delete this; }
  // Only the two stage flags are cleared. Options and the series stay, so estimate() and
  // prepareExternal() must run again before results can be read.
  ExtStatus reset(int32_t) override {
    prepared_ = false;
    estimated_ = false;
    return ExtStatus::kOk;
  }
  // The id decides whether value is read as an int32_t or a double, so a new case must match the
  // type the caller passes. Ranges are not checked here: estimate() checks the region, and
  // prepareExternal() checks alpha.
  ExtStatus setOption(int32_t id, const void* value) override {
    if (!value) return ExtStatus::kFailed;
    switch (id) {
      case kExtOptRegionLength: region_ = *static_cast<const int32_t*>(value); break;
      case kExtOptHoldout: holdout_ = *static_cast<const int32_t*>(value); break;
      case kExtOptBack: back_ = *static_cast<const int32_t*>(value); break;
      case kExtOptLead: lead_ = *static_cast<const int32_t*>(value); break;
      case kExtOptAlpha: alpha_ = *static_cast<const double*>(value); break;
      case kExtOptSelectionValue: criterion_ = *static_cast<const int32_t*>(value); break;
      default: break;  // the context options are not needed by external forecasts
    }
    return ExtStatus::kOk;
  }
  ExtStatus getAttribute(int32_t id, void* out) override {
    if (!out) return ExtStatus::kFailed;
    switch (id) {
      case kExtAttrHoldout: *static_cast<int32_t*>(out) = holdout_; return ExtStatus::kOk;
      case kExtAttrParameterCount: *static_cast<int32_t*>(out) = 0; return ExtStatus::kOk;
      case kExtAttrDescription: *static_cast<ExtExternalDescription**>(out) = &description_; return ExtStatus::kOk;
      case kExtAttrDetail: *static_cast<int32_t*>(out) = detail_; return ExtStatus::kOk;
      case kExtAttrFitCount: *static_cast<int32_t*>(out) = fitCount(); return ExtStatus::kOk;
      case kExtAttrFitFirst: *static_cast<int32_t*>(out) = 0; return ExtStatus::kOk;
      case kExtAttrLabel: {
        static const char kLabel[] = "External Model";
        auto* t = static_cast<ExtText*>(out);
        t->length = static_cast<int32_t>(sizeof kLabel - 1);
        t->text = kLabel;
        return ExtStatus::kOk;
      }
      case kExtAttrFitStatistic:
      case kExtAttrHoldoutStatistic: {
        // Before prepareExternal(), or when the span is empty, the caller gets a missing value
        // with kOk rather than a failure.
        double v = kMissing;
        if (prepared_) statistic(id == kExtAttrHoldoutStatistic, &v);
        *static_cast<double*>(out) = v;
        return ExtStatus::kOk;
      }
      case kExtAttrResults:
        // The caller receives the model's own record and writes the forecasts through its
        // pointers, so the arrays must already have been sized by estimate().
        if (!estimated_) return ExtStatus::kFailed;
        *static_cast<ExtExternalForecasts**>(out) = &forecasts_;
        return ExtStatus::kOk;
      case kExtAttrFlags: *static_cast<int32_t*>(out) = 0; return ExtStatus::kOk;
      default: return ExtStatus::kUnknownId;
    }
  }
  ExtStatus declareSeries(int32_t kind, const char*, int32_t, int32_t* handle) override {
    if (kind != kExtSeriesDependent || !handle) return ExtStatus::kRefused;
    *handle = 1;
    return ExtStatus::kOk;
  }
  ExtStatus setSeriesValues(int32_t handle, const ExtArray* values) override {
    // A start of 0 is required because everything below takes element i of actual_ as period i. A
    // null pointer is accepted only with a count of 0.
    if (handle != 1 || !values || values->count < 0 || values->count > kMaxPeriods || values->start != 0 ||
        (values->count > 0 && !values->values))
      return ExtStatus::kFailed;
    actual_.assign(values->values, values->values + values->count);
    return ExtStatus::kOk;
  }
  ExtStatus addInputRow(const ExtInputRow*) override { return ExtStatus::kOk; }

  // Makes room for the supplied forecasts over the region; estimation is the supplier's.
  ExtStatus estimate(int32_t) override {
    // Cleared before the checks, so a refused estimate also withdraws the results completed
    // earlier.
    prepared_ = false;
    if (region_ < 0 || region_ > kMaxPeriods || back_ < 0 || lead_ < 0 || holdout_ < 0) {
      detail_ = -2;
      journalAdd(journal_, kJournalError, "ERROR: The external model's region is not usable.");
      return ExtStatus::kModelFailed;
    }
    // At least one element is allocated, so the pointers in forecasts_ are valid even for a region
    // of 0; the record still reports the true length.
    const size_t n = static_cast<size_t>(std::max(region_, 1));
    // Missing marks what the supplier has not written, which is how prepareExternal() later tells
    // gaps from supplied values.
    for (auto* a : {&predicted_, &error_, &stdError_, &lower_, &upper_}) a->assign(n, kMissing);
    // These pointers hold only while the vectors keep their storage. Later code writes the
    // elements in place; resizing one of the vectors anywhere else would leave the record
    // dangling.
    forecasts_ = {region_, region_, predicted_.data(), error_.data(), stdError_.data(), lower_.data(), upper_.data()};
    estimated_ = true;
    return ExtStatus::kOk;
  }
  ExtStatus checkEstimates() override { return prepared_ ? ExtStatus::kOk : ExtStatus::kFailed; }
  ExtStatus forecast() override { return prepared_ ? ExtStatus::kOk : ExtStatus::kFailed; }

  // The errors are always the actual values less the predictions; a missing standard error
  // is the root mean square error of the fit; missing limits are the prediction plus or minus
  // the normal quantile of the confidence level times the standard error.
  ExtStatus prepareExternal() override {
    if (!estimated_) return ExtStatus::kFailed;
    const int32_t fit = fitCount();
    double sum = 0;
    int32_t count = 0;
    for (int32_t i = 0; i < region_; ++i) {
      // The region may run past the data, as it does for lead periods; the actual value there is
      // missing and so is the error.
      double a = i < static_cast<int32_t>(actual_.size()) ? actual_[static_cast<size_t>(i)] : kMissing;
      double p = predicted_[static_cast<size_t>(i)];
      error_[static_cast<size_t>(i)] = present(a) && present(p) ? a - p : kMissing;
      // Only fit periods enter the sum, so hold-out errors do not influence the standard error.
      // Errors of 1, -1 and 2 give a sum of 6 over 3 periods and a sigma of about 1.414.
      if (i < fit && present(error_[static_cast<size_t>(i)])) {
        sum += error_[static_cast<size_t>(i)] * error_[static_cast<size_t>(i)];
        ++count;
      }
    }
    const double sigma = count > 0 ? std::sqrt(sum / count) : kMissing;
    // An alpha that is missing or outside the open range 0 to 1 becomes 0.05, for which the
    // quantile at 0.975 is about 1.96.
    const double alpha = present(alpha_) && alpha_ > 0 && alpha_ < 1 ? alpha_ : 0.05;
    const double z = distNormalQuantile(1 - alpha / 2);
    for (int32_t i = 0; i < region_; ++i) {
      const size_t k = static_cast<size_t>(i);
      if (!present(predicted_[k])) continue;
      // With no usable fit error sigma is missing, and a missing standard error and the limits
      // that depend on it stay missing.
      if (!present(stdError_[k]) && present(sigma)) stdError_[k] = sigma;
      if (present(stdError_[k])) {
        // Each limit is tested on its own, so a supplied lower limit survives beside a computed
        // upper one. A prediction of 10 with a standard error of 2 gives about 6.08 and 13.92.
        if (!present(lower_[k])) lower_[k] = predicted_[k] - z * stdError_[k];
        if (!present(upper_[k])) upper_[k] = predicted_[k] + z * stdError_[k];
      }
    }
    // From here on filled values look just like supplied ones; only estimate() sets them back to
    // missing.
    prepared_ = true;
    describeErrors(fit, sigma);
    return ExtStatus::kOk;
  }

  ExtStatus resultArray(int32_t kind, ExtArray* out) override {
    const std::vector<double>* a = array(kind);
    // The array handed out is the model's own storage, valid until the next estimate();
    // copyResultArray() is the way to get an independent copy.
    if (!out || !a || !prepared_) return ExtStatus::kFailed;
    *out = {region_, 0, const_cast<double*>(a->data())};
    return ExtStatus::kOk;
  }
  ExtStatus copyResultArray(int32_t kind, ExtArray* out) override {
    const std::vector<double>* a = array(kind);
    if (!out || !a || !prepared_ || out->count < 0 || (out->count > 0 && !out->values)) return ExtStatus::kFailed;
    for (int32_t i = 0; i < out->count; ++i) {
      // The window asked for may begin before period 0 or end after the region; positions outside
      // get missing. Starting at the last period with a count of 3 gives one value and two
      // missings.
      int32_t at = out->start + i;
      out->values[i] = at >= 0 && at < region_ ? (*a)[static_cast<size_t>(at)] : kMissing;
    }
    return ExtStatus::kOk;
  }
  ExtStatus statisticsRow(int32_t region, int32_t, FitStatisticsRecord* row) override {
    if (!row || !prepared_) return ExtStatus::kFailed;
    int32_t from = 0, n = 0;
    span(region == kExtRegionHoldout, &from, &n);
    if (n <= 0) return ExtStatus::kFailed;
    double previous = kMissing;
    // Looks back for the last actual value before the scored span. For the fit, from is 0, so the
    // loop does not run and the reference stays missing.
    for (int32_t i = from - 1; i >= 0; --i)
      if (present(actual_[static_cast<size_t>(i)])) {
        previous = actual_[static_cast<size_t>(i)];
        break;
      }
    // A statistic undefined for the data is missing in the row; the row stays.
    return fitRecordFilled(fitStatisticsCompute(previous, actual_.data() + from, predicted_.data() + from, n, 0, row))
               ? ExtStatus::kOk
               : ExtStatus::kFailed;
  }
  // What the fit errors say of the supplied forecasts: their standard deviation (the one that
  // completes missing standard errors) and their mean, tested against 0.
  ExtStatus estimatesTable(int32_t* count, const ExtEstimateRecord** rows) override {
    if (!count || !rows) return ExtStatus::kFailed;
    *count = prepared_ ? static_cast<int32_t>(estimates_.size()) : 0;
    *rows = *count > 0 ? estimates_.data() : nullptr;
    return ExtStatus::kOk;
  }
  // Two components over the region: the predictions (kind 1) and their errors (kind 2), each
  // with the predictions' standard errors.
  ExtStatus componentArrays(int32_t, ExtComponentCollection** out) override {
    // Before prepareExternal() this succeeds with a null collection, so a caller must test the
    // pointer as well as the status.
    if (!out) return ExtStatus::kFailed;
    *out = nullptr;
    if (!prepared_) return ExtStatus::kOk;
    auto* c = new RecordComponents();
    c->add({1, 0, region_, 0, predicted_.data(), stdError_.data(), nullptr, nullptr});
    c->add({2, 0, region_, 0, error_.data(), stdError_.data(), nullptr, nullptr});
    *out = c;
    return ExtStatus::kOk;
  }
  ExtStatus reportError(ExtStatus status) override {
    journalAdd(journal_, kJournalError,
               "ERROR: The external model failed (status " + std::to_string(extStatusValue(status)) + ").");
    return ExtStatus::kOk;
  }

 private:
  // Being private, the destructor leaves destroy() as the only way to end a model, which must
  // therefore have been created with new.
  ~ExternalModel() = default;

  // Periods fitted: the region less the forecasts beyond the data (lead) and the hold-out.
  int32_t fitCount() const {
    // A region of 30 with 6 lead and 4 hold-out periods gives 20. The result is capped by the
    // number of actual values and is not allowed below 0.
    int32_t n = region_ - lead_ - holdout_;
    return std::max(0, std::min(n, static_cast<int32_t>(actual_.size())));
  }
  // The hold-out begins where the fit ends and is cut to the actual values left. With 24 values, a
  // fit of 20 and a hold-out of 4 it covers periods 20 to 23.
  void span(bool holdout, int32_t* from, int32_t* n) const {
    const int32_t fit = fitCount();
    *from = holdout ? fit : 0;
    *n = holdout ? std::min(holdout_, static_cast<int32_t>(actual_.size()) - fit) : fit;
  }
  void statistic(bool holdout, double* value) const {
    int32_t from = 0, n = 0;
    span(holdout, &from, &n);
    if (n <= 0) return;
    std::vector<double> work(static_cast<size_t>(n));
    // A criterion of 0 or less means none was chosen, and the root mean square error is used. A
    // failed computation is turned back into a missing value.
    if (fitStatistic(kMissing, actual_.data() + from, predicted_.data() + from, n, 0,
                     criterion_ > 0 ? criterion_ : kFitRmse, work.data(), value) < FitStatus::kDone)
      *value = kMissing;
  }
  // Needs error_ complete, so it runs last in prepareExternal(). Sigma is measured about 0, while
  // the mean's standard error uses deviations from the mean: errors 1, 2 and 3 give a sigma of
  // about 2.16, a mean of 2 and a standard error of about 0.577.
  void describeErrors(int32_t fit, double sigma) {
    estimates_.clear();
    double sum = 0, squares = 0;
    int32_t n = 0;
    for (int32_t i = 0; i < fit && i < region_; ++i) {
      const double e = error_[static_cast<size_t>(i)];
      if (!present(e)) continue;
      sum += e;
      ++n;
    }
    const double mean = n > 0 ? sum / n : kMissing;
    for (int32_t i = 0; i < fit && i < region_ && n > 0; ++i) {
      const double e = error_[static_cast<size_t>(i)];
      if (present(e)) squares += (e - mean) * (e - mean);
    }
    double se = kMissing, t = kMissing, p = kMissing;
    // One error has no spread to estimate from, and equal errors give a standard error of 0; in
    // both cases t and p stay missing instead of dividing by zero.
    if (n > 1) {
      se = std::sqrt(squares / (n - 1) / n);
      if (se > 0) {
        t = mean / se;
        const double two = distStudentTProb(t * t, n - 1);
        if (two >= 0) p = two;
      }
    }
    estimates_.push_back(errorRow("STD", sigma, kMissing, kMissing, kMissing));
    estimates_.push_back(errorRow("MEAN", mean, se, t, p));
  }
  static ExtEstimateRecord errorRow(const char* parameter, double estimate, double se, double t, double p) {
    ExtEstimateRecord e{};
    // Names are padded with blanks and carry their length instead of a terminator. The copy is not
    // bounded, so text must fit the field.
    auto set = [](ExtName32* n, const char* text) {
      const size_t length = std::strlen(text);
      std::memset(n->text, ' ', sizeof n->text);
      std::memcpy(n->text, text, length);
      n->length = static_cast<int32_t>(length);
    };
    // Every name field is blanked first, so the fields not set below read as blanks of length 0
    // rather than zero bytes.
    for (ExtName32* n : {&e.dataSetVariable, &e.modelVariable, &e.variableType, &e.component, &e.tableComponent,
                         &e.componentModel, &e.parameter, &e.transformation})
      set(n, "");
    set(&e.modelVariable, "Y");
    set(&e.variableType, "DEPENDENT");
    set(&e.component, "ERROR");
    set(&e.tableComponent, "ERROR");
    set(&e.parameter, parameter);
    set(&e.transformation, "NONE");
    e.estimate = estimate;
    e.standardError = se;
    e.tValue = t;
    e.pValue = p;
    return e;
  }
  // All arguments are vectors of the same type, so the compiler would not notice a swap: here the
  // upper limits come before the lower ones, unlike in the declaration. A null result is what the
  // callers treat as an unknown kind.
  const std::vector<double>* array(int32_t kind) const {
    return extResultOf(kind, predicted_, error_, stdError_, upper_, lower_);
  }

  HostJournal* journal_;
  int32_t region_ = 0, holdout_ = 0, back_ = 0, lead_ = 0, criterion_ = 0, detail_ = 0;
  double alpha_ = 0.05;
  bool estimated_ = false, prepared_ = false;
  ExtExternalDescription description_{};
  std::vector<double> actual_, predicted_, error_, stdError_, lower_, upper_;
  ExtExternalForecasts forecasts_{};
  std::vector<ExtEstimateRecord> estimates_;
};

class ExternalFactory final : public ModelFactory {
 public:
  // The specification carries nothing the completion needs: any text, or none, is taken.
  ExtensionModel* createModel(int32_t, const char*, int64_t, const ExtCreateRecord* record) override {
    return new ExternalModel(record);
  }
};

}  // namespace

QTX_EXTENSION(u"qkeexm", createModelExtension<ExternalFactory>);

}  // namespace qtx::platform
