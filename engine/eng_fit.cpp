// Fitting the candidates of a selection list and choosing among them, the refit of the chosen
// model over the fit region and the lead, the built-in smoothing fallback, and the tree
// operations the series loop calls. The smoothing family is driven through its extension.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "calendar/interval.h"
#include "engine/eng_family.h"
#include "engine/eng_output.h"
#include "engine/output/eng_print.h"
#include "engine/output/eng_score.h"
#include "spec/esm_spec.h"
#include "spec/naming.h"
#include "numeric/series.h"
#include "smoothing/esm_logtest.h"
#include "engine/eng_state.h"
#include "engine/eng_tree.h"
#include "engine/eng_ucm.h"
#include "host/module.h"
#include "host/util/outvar.h"
#include "host/util/strings.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/series.h"
#include "numeric/status.h"
#include "numeric/transform.h"
#include "spec/xml.h"
#include "message_refs.h"

namespace qtx {

void engReleaseFit(ModelNode* node) {
  if (!node || !node->fit) return;
  if (node->fit->model) node->fit->model->destroy();
  node->fit->model = nullptr;
  node->fit = nullptr;
}

void engReleaseOnStop(EngineRunState* run) {
  // The models still held by the series' tree, walked without recursion (lists nest deeply).
  std::vector<ModelNode*> pending;
  if (run->currentList) pending.push_back(run->currentList);
  std::vector<const ModelNode*> seen;
  while (!pending.empty()) {
    ModelNode* node = pending.back();
    pending.pop_back();
    if (std::find(seen.begin(), seen.end(), node) != seen.end()) continue;
    seen.push_back(node);
    engReleaseFit(node);
    for (int32_t i = 0; i < node->memberCount && node->members; ++i)
      if (node->members[i]) pending.push_back(node->members[i]);
  }
  if (run->modelJournal) {
    run->modelJournal->release();
    run->modelJournal = nullptr;
  }
}

namespace {

// Smoothing models that need the trend minimum of observations: all but the simple one, and
// BESTS, which may choose one of them.
bool needsTrendObservations(int32_t code) { return (code >= kEsmLinear && code <= kEsmWinters) || code == kEsmBestS; }
// Smoothing models that need a season of two periods or more.
bool needsSeason(int32_t code) {
  return (code >= kEsmSeasonal && code <= kEsmWinters) || code == kEsmBestS || code == kEsmMultSeasonal;
}

// The models' journal of the run; a host that refuses one ends the step.
HostJournal* journal(EngineRunState* run) {
  if (run->modelJournal) return run->modelJournal;
  HostExtensionLoader* loader = moduleExtensionLoader();
  HostJournalDescriptor descriptor{};
  descriptor.flags = kJournalDescriptorFlags;
  HostJournal* j = loader && loader->createJournal ? loader->createJournal(loader, &descriptor, 0, kRunJournalName)
                                                   : nullptr;
  if (!j) {
    hostMessageIssue(MSG762_UNABLE_CREATE_JOURNAL_MODELS);
    engAtLeast(run, kEngRunJournalRefused);
    engStop(run);
  }
  run->modelJournal = j;
  return j;
}

void printJournal(EngineRunState* run) {
  if (run->modelJournal) engPrintToLog(nullptr, run->modelJournal, kLogSinkFlags);
}

// A failure of the extension rather than of the model: the model tells it in its own journal,
// which goes to the log.
void extensionError(ExtensionModel* m, ExtStatus status) {
  (void)m->reportError(status);
  HostJournal* own = nullptr;
  if (extSucceeded(m->getAttribute(kExtAttrJournal, &own)) && own) engPrintToLog(nullptr, own, kLogSinkFlags);
}

// The candidate filters in effect for a selection and the series' results.
struct SeriesTests {
  bool logOn = false, seasonOn = false;
  int32_t log = 0, seasonal = 0;
  // A series of fewer than three seasons that the test found without a season, and that does
  // not repeat itself a season later (the fragile verdict): its seasonal candidates are not
  // compared, even by a best-of choice.
  bool firmlyPlain = false;
};

// The seasonality and log tests of the series over its values from the fit start to the fit
// end (leading and trailing missing values skipped).
void runSeriesTests(EngineRunState* run, const ModelNode* list, SeriesTests* t) {
  t->log = t->seasonal = 0;
  t->firmlyPlain = false;
  if (!t->logOn && !t->seasonOn) return;
  int32_t a = run->seriesFirst > 0 ? run->seriesFirst - 1 : 0, b = run->rangeFitEnd;
  const double* y = run->seriesValues;
  if (!y) return;
  while (a < b && numIsNonFinite(y[a])) ++a;
  while (b > a && numIsNonFinite(y[b - 1])) --b;
  if (b <= a) return;
  const int32_t n = b - a;
  int32_t c = 0;
  for (int32_t i = a; i < b; ++i) c += numIsNonFinite(y[i]) ? 0 : 1;
  const int32_t s = run->seasonality;
  if (t->seasonOn) {
    const double level = list->seasonLevel;
    if (s < 2 || c < run->minObsSeason * s) {
      t->seasonal = 0;
    } else if (level > 0.9999999999999999) {
      t->seasonal = 1;
    } else if (level >= kHalfEpsilon) {
      double result[3];
      SeasonalityStatus r = numSeasonalityTest(y + a, n, nullptr, 0, 1, s, kHalfEpsilon, level, result);
      if (r == SeasonalityStatus::kNotSeasonal) {
        const int32_t lags[1] = {1};
        r = numSeasonalityTest(y + a, n, lags, 1, 1, s, kHalfEpsilon, level, result);
      }
      if (r >= SeasonalityStatus::kNotSeasonal) t->seasonal = r == SeasonalityStatus::kSeasonal ? 1 : 0;
      if (r == SeasonalityStatus::kNotSeasonal && c < 3 * s)
        t->firmlyPlain = numFragileSeasonVerdict(y + a, n, s, level) == FragileVerdict::kFirm;
      if (r == SeasonalityStatus::kOverBudget && !run->seasonTestSkipTold) {
        run->seasonTestSkipTold = 1;
        hostMessageIssue(MSG762_SEASONALITY_TEST_PASSED_OVER_FOR, s, kSeasonalityTestLongest);
      }
    }
  }
  if (t->logOn) {
    std::vector<double> work(static_cast<size_t>(n));
    int32_t r = 0;
    bool ran = false;
    if (s >= 2 && c > 2 * s + 6) {
      r = esmLogTest(y + a, n, s, 0.0, 1, 0.0, work.data());
      ran = true;
    }
    if ((!ran || r == 0) && c > 6) r = esmLogTest(y + a, n, 0, 0.0, 1, 0.0, work.data());
    if (r >= 0) t->log = r;
  }
}

// One INEST= row as the model takes it: texts upper-cased and trimmed but the data set variable.
void inputRow(const uint8_t* image, ExtInputRow* row) {
  std::memset(row, 0, sizeof *row);
  auto text = [&](int32_t offset, char* out, int32_t* length, bool upper) {
    const char* t = reinterpret_cast<const char*>(image + offset + 2);
    int32_t n = static_cast<int32_t>(strTrimLength(t, 32));
    std::memcpy(out, t, static_cast<size_t>(n));
    if (upper) hostUpcase(out, n);
    *length = n;
  };
  auto number = [&](int32_t offset) {
    double d;
    std::memcpy(&d, image + offset, 8);
    return d;
  };
  auto whole = [&](int32_t offset) {
    double d = number(offset);
    return numIsNonFinite(d) || d < -kInt32MaxDouble || d > kInt32MaxDouble ? 0 : static_cast<int32_t>(d);
  };
  text(kInRowDsVar, row->dataSetVariable, &row->dataSetVariableLength, false);
  text(kInRowModelVar, row->modelVariable, &row->modelVariableLength, true);
  text(kInRowTransform, row->transform, &row->transformLength, true);
  text(kInRowComponent, row->component, &row->componentLength, true);
  text(kInRowCompModel, row->componentModel, &row->componentModelLength, true);
  text(kInRowParm, row->parameter, &row->parameterLength, true);
  row->factor = whole(kInRowFactor);
  row->lag = whole(kInRowLag);
  row->shift = whole(kInRowShift);
  row->estimate = number(kInRowEst);
  row->standardError = number(kInRowStdErr);
  row->tValue = number(kInRowTValue);
  row->pValue = number(kInRowPValue);
}

// The ADJUST operations on a refitted model's arrays: the forecasts, standard errors and limit
// distances adjusted, the limits rebuilt around the adjusted forecasts. Out of memory when the
// scratch is not there (the arrays are then left as they were, and the fit fails).
ModelFitStatus applyAdjust(EngineRunState* run, VariableRecord* v, double* actual, double* predicted, double* error,
                      double* upper, double* lower, double* stdError, int32_t n) {
  bool any = false;
  for (int32_t a = 0; a < run->adjustStmtCount; ++a)
    any = any || (run->adjustStmts[a].targetVariable == v->varNumber && run->adjustStmts[a].operation2 != 0);
  if (!any || n < 1) return ModelFitStatus::kDone;
  auto* scratch = static_cast<double*>(hostPoolAlloc(run->nodePool, 3LL * n * 8, kPoolFlagsWork4));
  if (!scratch) return ModelFitStatus::kNoMemory;
  double* copy = scratch;
  double* below = scratch + n;
  double* above = scratch + 2 * n;
  auto present = [](double x) { return !numIsNonFinite(x); };
  for (int32_t i = 0; i < n; ++i) {
    copy[i] = predicted[i];
    below[i] = present(predicted[i]) && present(lower[i]) ? predicted[i] - lower[i] : kMissing;
    above[i] = present(upper[i]) && present(predicted[i]) ? upper[i] - predicted[i] : kMissing;
  }
  const AdjustStatus r = engAdjustForecastsChecked(run, v, kAdjustForecasts, 0, n, copy, 0, nullptr);
  if (r == AdjustStatus::kNoMemory) return ModelFitStatus::kNoMemory;
  std::memcpy(predicted, copy, static_cast<size_t>(n) * 8);
  if (engAdjustForecastsChecked(run, v, kAdjustStdErrors, 0, n, stdError, 0, nullptr) == AdjustStatus::kNoMemory ||
      engAdjustForecastsChecked(run, v, kAdjustHalfWidths, 0, n, below, 0, nullptr) == AdjustStatus::kNoMemory ||
      engAdjustForecastsChecked(run, v, kAdjustHalfWidths, 0, n, above, 0, nullptr) == AdjustStatus::kNoMemory)
    return ModelFitStatus::kNoMemory;
  for (int32_t i = 0; i < n; ++i) {
    const bool all = present(predicted[i]) && present(stdError[i]);
    lower[i] = all && present(below[i]) ? (stdError[i] != 0 ? predicted[i] - below[i] : predicted[i]) : kMissing;
    upper[i] = all && present(above[i]) ? (stdError[i] != 0 ? predicted[i] + above[i] : predicted[i]) : kMissing;
    error[i] = present(actual[i]) && present(predicted[i]) ? actual[i] - predicted[i] : kMissing;
  }
  hostPoolFree(run->nodePool, scratch, -1);
  return ModelFitStatus::kDone;
}

// How the series ends before period origin, for the bounds on its forecasts: kTakesNegatives
// when it has a value below zero (or none), else whether a zero is among its last season of values.
enum class SeriesEnding { kTakesNegatives, kZeroInLastSeason, kNoZeroInLastSeason };
SeriesEnding seriesEnding(const EngineRunState* run, int32_t origin) {
  const double* y = run->seriesValues;
  if (!y || origin < 1) return SeriesEnding::kTakesNegatives;
  int32_t last = origin;
  while (last > 0 && numIsNonFinite(y[last - 1])) --last;
  if (last < 1) return SeriesEnding::kTakesNegatives;
  for (int32_t i = 0; i < last; ++i)
    if (!numIsNonFinite(y[i]) && y[i] < 0) return SeriesEnding::kTakesNegatives;
  const int32_t season = std::max(run->seasonality, 1);
  for (int32_t i = last - 1, seen = 0; i >= 0 && seen < season; --i)
    if (!numIsNonFinite(y[i])) {
      ++seen;
      if (y[i] == 0) return SeriesEnding::kZeroInLastSeason;
    }
  return SeriesEnding::kNoZeroInLastSeason;
}

// A series never below zero with a zero among its last season of values (a product no longer
// sold, or with an off-season) is not forecast below zero: a trend carried on past its last
// sales, or a season added to a level near zero, would take the forecasts there. Whether the
// fitted model's leads are bounded so.
bool zeroFloorHolds(const EngineRunState* run, const EngFittedModel* fit) {
  return seriesEnding(run, std::max(fit->fitEnd, 0)) == SeriesEnding::kZeroInLastSeason;
}

// The bound applied over the leads: forecasts and both limits stop at zero, the series' bound,
// as a model on square roots or logarithms would give them (a lower limit below zero would put
// the band mostly under values the product cannot take). Arrays are indexed from period 0.
void floorAfterZeros(const EngFittedModel* fit, double* predicted, double* upper, double* lower, int32_t count) {
  if (!fit->zeroFloor) return;
  const int32_t origin = std::max(fit->fitEnd, 0), end = std::min(fit->region, count);
  for (int32_t i = origin; i < end; ++i)
    for (double* a : {predicted, upper, lower})
      if (a && !numIsNonFinite(a[i]) && a[i] < 0) a[i] = 0;
}

// The refitted model's arrays copied into the node's block (missing where the model has none)
// and adjusted. Failed: the model would not hand them.
ModelFitStatus keepResults(EngineRunState* run, VariableRecord* v, EngFittedModel* fit, int32_t n) {
  const int32_t periods = run->rangePeriods > run->rangeLast ? run->rangePeriods : run->rangeLast;
  const int32_t count = periods + run->rangeLead > fit->region ? periods + run->rangeLead : fit->region;
  auto* block = static_cast<double*>(hostPoolAlloc(run->nodePool, 6LL * (count > 0 ? count : 1) * 8, kPoolFlagsWork4));
  if (!block) return ModelFitStatus::kNoMemory;
  for (int64_t i = 0; i < 6LL * count; ++i) block[i] = kMissing;
  double* arrays[6];
  for (int32_t k = 0; k < 6; ++k) arrays[k] = block + static_cast<int64_t>(k) * count;
  for (int32_t i = 0; i < n && i < count && run->seriesUnadjusted; ++i) arrays[0][i] = run->seriesUnadjusted[i];
  // predicted, error, standard error, upper, lower: the caller's arrays are filled within their
  // count, whatever the model holds.
  const int32_t kinds[5] = {kExtResultPredicted, kExtResultError, kExtResultStdError, kExtResultUpper, kExtResultLower};
  const int32_t slots[5] = {1, 2, 5, 3, 4};
  for (int32_t k = 0; k < 5; ++k) {
    ExtArray a{count, 0, arrays[slots[k]]};
    const ExtStatus r = fit->model->copyResultArray(kinds[k], &a);
    if (!extSucceeded(r)) return modelFitStatusOf(r);
  }
  // The leads whose forecasts the adjustment leaves missing (an adjusting variable without a
  // value there) are kept for the series' warning.
  std::vector<uint8_t> had(static_cast<size_t>(count), 0);
  for (int32_t i = 0; i < count; ++i) had[static_cast<size_t>(i)] = numIsNonFinite(arrays[1][i]) ? 0 : 1;
  fit->zeroFloor = v && zeroFloorHolds(run, fit) ? 1 : 0;
  floorAfterZeros(fit, arrays[1], arrays[3], arrays[4], count);
  run->adjustGapVariable = nullptr;
  if (v && applyAdjust(run, v, arrays[0], arrays[1], arrays[2], arrays[3], arrays[4], arrays[5], count) == ModelFitStatus::kNoMemory) return ModelFitStatus::kNoMemory;
  const int32_t origin = std::max(fit->fitEnd, 0), end = std::min(fit->region, count);
  const std::string lost = v && run->adjustGapVariable
                               ? engLeadRanges(end - origin, [&](int32_t k) {
                                   return had[static_cast<size_t>(origin + k)] && numIsNonFinite(arrays[1][origin + k]);
                                 })
                               : std::string();
  if (!lost.empty()) {
    run->adjustGapSerial = run->seriesSerial;
    std::snprintf(run->adjustGapLeads, sizeof run->adjustGapLeads, "%s", lost.c_str());
  } else if (run->adjustGapSerial == run->seriesSerial) {
    run->adjustGapSerial = 0;  // an earlier fit's, replaced by this one
  }
  fit->results = EngSeriesResults{count, arrays[0], arrays[1], arrays[2], arrays[3], arrays[4], arrays[5]};
  return ModelFitStatus::kDone;
}

// The smoothing family's factory, looked up once in a run: false (with an error) when no module
// offers it.
bool esmFactoryReady(EngineRunState* run) {
  if (!run->esmFactory) {
    ModelFactory* factory = nullptr;
    if (hostModelFactoryGet(u"qkeesm", 6, &factory) != 0 || !factory) {
      hostMessageIssue(MSG762_MODEL_EXTENSION_CANNOT_LOADED, "qkeesm");
      return false;
    }
    run->esmFactory = factory;
  }
  return true;
}

// Whether a selection candidate is fitted at all: the series must carry its parameters and its
// trend, a seasonal model needs a season, and its kind must agree with the series' tests (an
// automatic transform takes the log test's answer instead).
bool candidateAdmitted(EngineRunState* run, const VariableRecord* v, const ModelNode* member, const ModelNode* list,
                       ExtensionModel* m, ExtEsmDescription* description, int32_t code, int32_t parameters,
                       int32_t fitEnd, const SeriesTests* tests) {
  int32_t esmCount = 0;
  for (int32_t i = 0; i < list->memberCount; ++i) esmCount += list->members[i]->type == kModelEsm ? 1 : 0;
  const int32_t nonMissing = v ? v->summary.nonMissing : fitEnd;
  // Candidates the series cannot carry are left out of the selection.
  if (esmCount > 1 && nonMissing <= parameters) return false;
  if (nonMissing < run->minObsTrend && needsTrendObservations(code)) return false;
  if (needsSeason(code) && run->seasonality < 2) {
    engIssue(run, MSG762_MODEL_NEEDS_SEASON_LENGTH_LEAST, nameTrimmed(member->name), member->name.text);
    return false;
  }
  // The filters of the selection: the candidate's kind must agree with the series' tests.
  if (tests) {
    int32_t flags = 0;
    (void)m->getAttribute(kExtAttrFlags, &flags);
    const bool exempt = (flags & kExtFlagSeasonal) && (flags & kExtFlagSeasonTestExempt);
    if (tests->seasonOn && !exempt && ((flags & kExtFlagSeasonal) != 0) != (tests->seasonal == 1)) return false;
    if (tests->logOn) {
      if (description && description->transform == kTransformAuto)
        description->transform = tests->log == 1 ? kTransformLog : kTransformNone;
      else if (((flags & kExtFlagLog) != 0) != (tests->log == 1)) return false;
    }
  }
  return true;
}

// The list's settings, the series' interval and the fit's regions handed to the model: false
// when it refuses one (all but the interval's name must be taken).
bool setEsmOptions(EngineRunState* run, const ModelNode* list, ExtensionModel* m, const double* ids, int32_t region,
                   int32_t holdout, int32_t back, int32_t lead, const SeriesTests* tests) {
  TimeInterval interval = ztsInterval(&run->reader);
  double alpha = numIsNonFinite(list->alpha) ? 0.05 : list->alpha;
  int32_t criterion = list->criterion > 0 ? list->criterion : kFitRmse;
  char kind = static_cast<char>(interval.kind);
  int32_t icode = interval.code, multiplier = interval.multiplier, shift = interval.shiftOffset;
  int32_t bad = 0;
  auto option = [&](int32_t id, const void* value) {
    if (!extSucceeded(m->setOption(id, value)) && id != kExtOptIntervalName) bad = 1;
  };
  option(kExtOptAlpha, &alpha);
  option(kExtOptSelectionValue, &criterion);
  option(kExtOptCriterion, &criterion);
  option(kExtOptIntervalKind, &kind);
  option(kExtOptIntervalCode, &icode);
  option(kExtOptIntervalMultiplier, &multiplier);
  option(kExtOptIntervalShift, &shift);
  option(kExtOptIntervalName, interval.name);
  option(kExtOptRegionLength, &region);
  option(kExtOptHoldout, &holdout);
  option(kExtOptBack, &back);
  option(kExtOptLead, &lead);
  option(kExtOptMinObsTrend, &run->minObsTrend);
  option(kExtOptMinObsSeason, &run->minObsSeason);
  option(kExtOptTimeIds, ids);
  // A best-of smoothing choice is exempt from the filter on its kind, but not from a firm verdict
  // on a short series: seasonal candidates whose start values take a season from fewer than
  // three seasons of values soak up a level shift as a season, and win on the fit they made.
  const int32_t plain = tests && tests->seasonOn && tests->firmlyPlain ? 1 : 0;
  option(kExtOptPlainCandidates, &plain);
  return !bad;
}

// The estimation in the fit's mode; an update or forecast-only fit whose INEST= rows do not
// describe the model becomes an ordinary refit (mode 1). The extension's status.
// The estimation runs under the fit guard (trapped: a trap ended it, told).
EngFitCall estimateEsm(EngineRunState* run, const ModelNode* member, ExtensionModel* m, int32_t* mode, const char* name,
                    int32_t nameLength) {
  auto estimate = [&](int32_t how) { return engGuardedFitCall(run, member, name, nameLength, [&] { return m->estimate(how); }); };
  EngFitCall s = estimate(*mode == 3 ? kExtForecastOnly : *mode == 2 ? kExtUpdate : kExtFit);
  if (s.status == ExtStatus::kInputRowsUnusable && (*mode == 2 || *mode == 3)) {
    // Rows that do not describe the model: an ordinary refit.
    engRowsRefused(run, member, m, name, nameLength);
    *mode = 1;
    s = estimate(kExtFit);
  }
  return s;
}

// How a failed estimation ends the fit, with its messages: 2 out of memory, 1 the model failed;
// 0 when the estimation succeeded.
ModelFitStatus estimationFailure(EngineRunState* run, ExtensionModel* m, ModelNode* member, const ExtEsmDescription* description,
                                 EngFitCall call, const char* name, int32_t seriesNameLength) {
  const ExtStatus s = call.status;
  if (s == ExtStatus::kOutOfMemory) return ModelFitStatus::kNoMemory;
  if (call.trapped) {
    printJournal(run);
    return ModelFitStatus::kFailed;
  }
  if (s == ExtStatus::kModelFailed) {
    int32_t detail = 0;
    (void)m->getAttribute(kExtAttrDetail, &detail);
    printJournal(run);
    if (detail == kExtDetailOutOfMemory) return ModelFitStatus::kNoMemory;
    // Weights of INEST= rows the model refused: which and why, once for the series.
    ExtText why{};
    if (member && extSucceeded(m->getAttribute(kExtAttrFailureText, &why)) && why.text && why.length > 0 &&
        !member->failureTold) {
      member->failureTold = 1;
      engIssue(run, MSG762_FIT_MODEL_SERIES_FAILED_MODEL, nameTrimmed(member->name), member->name.text,
               seriesNameLength, name, std::string(why.text, static_cast<size_t>(why.length)).c_str());
    }
    if (detail == kExtDetailTransformFailed && !(description && description->transform == kTransformAuto))
      engIssue(run, MSG762_SERIES_CANNOT_TRANSFORMED_FOR_SMOOTHING, seriesNameLength, name);
    return ModelFitStatus::kFailed;
  }
  if (!extSucceeded(s) && s != ExtStatus::kOutOfMemory) {
    printJournal(run);
    extensionError(m, s);
    return ModelFitStatus::kFailed;
  }
  return ModelFitStatus::kDone;
}

// The estimates checked (not for a forecast-only fit) and the forecasts made, a failure named in
// a message. The extension's status after both.
EngFitCall checkAndForecast(EngineRunState* run, const ModelNode* member, ExtensionModel* m, EngFitCall s,
                            int32_t mode, const char* name, int32_t seriesNameLength) {
  if (extSucceeded(s.status) && mode != 3) {
    s = engGuardedFitCall(run, member, name, seriesNameLength, [&] { return m->checkEstimates(); });
    if (s.status == ExtStatus::kInternal) extensionError(m, s.status);
  }
  if (extSucceeded(s.status) || s.status == ExtStatus::kCheckDetail) {
    s = engGuardedFitCall(run, member, name, seriesNameLength, [&] { return m->forecast(); });
    if (s.status == ExtStatus::kInternal) extensionError(m, s.status);
    if (!extSucceeded(s.status) && s.status != ExtStatus::kOutOfMemory && s.status != ExtStatus::kInternal &&
        !s.trapped) {
      int32_t detail = 0;
      (void)m->getAttribute(kExtAttrDetail, &detail);
      if (detail == kExtDetailOutOfMemory) s.status = ExtStatus::kOutOfMemory;
      else if (detail == kExtDetailTooFew) engIssue(run, MSG762_SERIES_TOO_FEW_VALUES_FORECAST, seriesNameLength, name);
      else
        engIssue(run, 762, detail == kExtEsmForecastFailed ? 602 : 603, nameTrimmed(member->name), member->name.text,
                 seriesNameLength, name);
    }
  }
  return s;
}

// The fitted member's record: its values and regions, a refit's arrays kept, the statistic of
// its hold-out (or of the fit), and for a selection fit its statistics row and candidate table.
// Failed: the model would not hand its arrays.
ModelFitStatus recordFit(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list, bool refit,
                    EngFittedModel* fit, int32_t n, int32_t fitEnd, int32_t region, int32_t holdoutNow) {
  ExtensionModel* m = fit->model;
  fit->values = n;
  fit->fitEnd = fitEnd - holdoutNow;
  fit->region = region;
  fit->holdout = holdoutNow;
  if (refit) {
    const ModelFitStatus kept = keepResults(run, const_cast<VariableRecord*>(v), fit, n);
    if (kept != ModelFitStatus::kDone) return kept;
  }
  double statistic = kMissing;
  (void)m->getAttribute(holdoutNow > 0 ? kExtAttrHoldoutStatistic : kExtAttrFitStatistic, &statistic);
  fit->statistic = statistic;
  member->statistic = statistic;
  member->fitFailed = 0;
  if (!refit && v) {
    if (engWriteCandidateStats(run, v, m, holdoutNow, &list->name, &member->name) == StepStatus::kNoMemory)
      return ModelFitStatus::kNoMemory;
    engPrintCandidate(run, const_cast<VariableRecord*>(v), member, m, holdoutNow);
  }
  return ModelFitStatus::kDone;
}

// Fits one smoothing member: a selection fit scores the hold-out (or the fit) of the fit
// region; a refit estimates the fit region and forecasts the lead.
ModelFitStatus fitEsm(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list, bool refit,
                 int32_t mode = 1, const SeriesTests* tests = nullptr) {
  engReleaseFit(member);
  member->fitFailed = 1;
  if (!esmFactoryReady(run)) return ModelFitStatus::kFailed;
  const int32_t back = refit ? run->rangeBack : 0;
  const int32_t fitEnd = run->rangeFitEnd;
  const int32_t lead = refit ? run->rangeLead : 0;
  // The values handed over: the observations up to the last one; a selection fit stops at the
  // fit end.
  const int32_t n = refit ? fitEnd + back : fitEnd;
  if (fitEnd < 1) return ModelFitStatus::kFailed;
  const double* ids = engTimeAxis(run, n + run->rangeLead + 1);
  auto* fit = static_cast<EngFittedModel*>(hostPoolAlloc(run->nodePool, sizeof(EngFittedModel), kPoolFlagsZero));
  if (!ids || !fit) return ModelFitStatus::kNoMemory;
  ExtCreateRecord record{};
  record.seasonality = run->seasonality;
  record.journal = journal(run);
  ExtensionModel* m = run->esmFactory->createModel(0, member->specText, member->specLength, &record);
  if (!m) {
    engMemberRefused(run, v, member, list, run->modelJournal);
    return ModelFitStatus::kFailed;
  }
  fit->model = m;
  member->fit = fit;
  ExtEsmDescription* description = nullptr;
  if (!extSucceeded(m->getAttribute(kExtAttrDescription, &description))) description = nullptr;
  int32_t code = description ? description->modelCode : 0;
  // Update and forecast-only fits take the model from the series' INEST= rows.
  if (refit && (mode == 2 || mode == 3) && v && !engPassInputRows(run, v, member, list, m)) {
    engIssue(run, MSG762_INPUT_ESTIMATES_SERIES_CANNOT_HANDED, static_cast<int32_t>(v->name.length > 32 ? 32 : v->name.length), v->name.text);
    mode = 1;
  }
  if (description && member->refitKnown && mode != 2 && mode != 3) {
    // The model the selection settled on, not a new choice.
    description->modelCode = code = member->knownModelCode;
    description->transform = member->knownTransform;
  }
  int32_t parameters = 0;
  (void)m->getAttribute(kExtAttrParameterCount, &parameters);
  if (!refit && !candidateAdmitted(run, v, member, list, m, description, code, parameters, fitEnd, tests))
    return ModelFitStatus::kFailed;
  const int32_t holdout = refit ? 0 : engHoldoutOf(list, fitEnd);
  const int32_t region = fitEnd + lead;
  // A refit that makes the best-of choice again (TASK=FIT) makes it under the same verdict as
  // the selection, so that both forecast alike.
  SeriesTests own;
  const SeriesTests* verdict = refit ? nullptr : tests;
  if (refit && list && code == kEsmBest && !(description && member->refitKnown && mode != 2 && mode != 3)) {
    own.seasonOn = list->filters[1] != 0;
    runSeriesTests(run, list, &own);
    verdict = &own;
  }
  const bool bad = !setEsmOptions(run, list, m, ids, region, holdout, back, lead, verdict);
  int32_t handle = 0;
  ExtArray values{n, 0, run->seriesValues};
  const char* name = v ? v->name.text : "Y";
  const int32_t nameLength = v ? (v->name.length > 32 ? 32 : v->name.length) : 1;
  if (bad || !extSucceeded(m->declareSeries(kExtSeriesDependent, name, nameLength, &handle)) ||
      !extSucceeded(m->setSeriesValues(handle, &values))) {
    printJournal(run);
    extensionError(m, ExtStatus::kFailed);
    return ModelFitStatus::kFailed;
  }
  const int32_t seriesNameLength = v ? nameLength : 1;
  EngFitCall s = estimateEsm(run, member, m, &mode, name, seriesNameLength);
  if (ModelFitStatus failed = estimationFailure(run, m, member, description, s, name, seriesNameLength);
      failed != ModelFitStatus::kDone)
    return failed;
  int32_t holdoutNow = holdout;
  if (s.status == ExtStatus::kHoldoutChanged) (void)m->getAttribute(kExtAttrHoldout, &holdoutNow);
  if (extSucceeded(s.status) && description) {
    member->refitKnown = 1;
    member->knownModelCode = description->modelCode;
    member->knownTransform = description->transform;
  }
  s = checkAndForecast(run, member, m, s, mode, name, seriesNameLength);
  printJournal(run);
  if (!extSucceeded(s.status)) return modelFitStatusOf(s.status);
  return recordFit(run, v, member, list, refit, fit, n, fitEnd, region, holdoutNow);
}

// Fits one UCM member (engine/eng_ucm.cpp); the same results as fitEsm.
ModelFitStatus fitUcm(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list, bool refit,
                 int32_t mode = 1) {
  engReleaseFit(member);
  member->fitFailed = 1;
  // The time IDs, as for the other families: the printed tables and the event regressors read them.
  const int32_t n = refit ? run->rangeFitEnd + run->rangeBack : run->rangeFitEnd;
  const double* ids = engTimeAxis(run, (n > 0 ? n : 0) + run->rangeLead + 1);
  auto* fit = static_cast<EngFittedModel*>(hostPoolAlloc(run->nodePool, sizeof(EngFittedModel), kPoolFlagsZero));
  if (!ids || !fit) return ModelFitStatus::kNoMemory;
  EngUcmFit r{};
  const ModelFitStatus s = engUcmFit(run, v, member, list, refit, mode, refit ? 0 : engHoldoutOf(list, run->rangeFitEnd), journal(run), &r);
  if (!r.model) return s == ModelFitStatus::kDone ? ModelFitStatus::kFailed : s;
  *fit = EngFittedModel{r.model, r.values, r.fitEnd, r.region, r.holdout, r.statistic, nullptr, 0, {}, 0};
  member->fit = fit;
  member->statistic = r.statistic;
  if (s != ModelFitStatus::kDone) return s;
  member->fitFailed = 0;
  return ModelFitStatus::kDone;
}

// The predefined inactive model: the series' own values as predictions, no forecasts.
ModelFitStatus fitInactive(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list, bool refit) {
  engReleaseFit(member);
  member->fitFailed = 1;
  const int32_t N = run->rangeFitEnd > 0 ? run->rangeFitEnd : 0;
  const int32_t t = (run->rangePeriods > run->rangeLast ? run->rangePeriods : run->rangeLast) + run->rangeLead;
  auto* fit = static_cast<EngFittedModel*>(hostPoolAlloc(run->nodePool, sizeof(EngFittedModel), kPoolFlagsZero));
  auto* predicted = static_cast<double*>(hostPoolAlloc(run->nodePool, (t > 0 ? t : 1) * 8LL, kPoolFlagsZero));
  auto* work = static_cast<double*>(hostPoolAlloc(run->nodePool, (N > 0 ? N : 1) * 8LL, kPoolFlagsZero));
  if (!fit || !predicted || !work) return ModelFitStatus::kNoMemory;
  for (int32_t i = 0; i < t; ++i) predicted[i] = i < N ? run->seriesValues[i] : kMissing;
  fit->predicted = predicted;
  fit->count = t;
  fit->fitEnd = N;
  fit->region = N;
  double value = kMissing;
  if (N > 0 && fitStatistic(kMissing, run->seriesUnadjusted, run->seriesValues, N, 0,
                            list->criterion > 0 ? list->criterion : kFitRmse, work, &value) < FitStatus::kDone)
    value = kMissing;
  hostPoolFree(run->nodePool, work, -1);
  fit->statistic = value;
  member->statistic = value;
  member->fit = fit;
  member->fitFailed = 0;
  if (refit) ++run->inactiveCount;
  if (!refit && v && N > 0) {
    FitStatisticsRecord stats{};
    if (fitRecordFilled(fitStatisticsCompute(kMissing, run->seriesUnadjusted, run->seriesValues, N, 0, &stats))) {
      if (stats.dfe < 0) stats.dfe = 0;
      if (engWriteSelectStatRow(run, v, "FIT", &list->name, &member->name, &stats) == StepStatus::kNoMemory) return ModelFitStatus::kNoMemory;
    }
  }
  return ModelFitStatus::kDone;
}

// Fits an ARIMA or IDM member through its extension (eng_family.cpp).
// intermittent: an IDM fit found the series intermittent.
ModelFitStatus fitFamily(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list, bool refit,
                    uint8_t* intermittent = nullptr, int32_t mode = 1, bool screen = false,
                    const SeriesTests* tests = nullptr) {
  engReleaseFit(member);
  member->fitFailed = 1;
  const int32_t n = refit ? run->rangeFitEnd + run->rangeBack : run->rangeFitEnd;
  const double* ids = engTimeAxis(run, (n > 0 ? n : 0) + run->rangeLead + 1);
  auto* fit = static_cast<EngFittedModel*>(hostPoolAlloc(run->nodePool, sizeof(EngFittedModel), kPoolFlagsZero));
  if (!ids || !fit) return ModelFitStatus::kNoMemory;
  HostJournal* j = journal(run);
  if (!j) return ModelFitStatus::kFailed;
  EngFamilyFit result{};
  const bool plainOnly = !refit && tests && tests->seasonOn && tests->firmlyPlain;
  const ModelFitStatus r = engFitFamily(run, v, member, list, refit, mode, ids, j, &result, screen, plainOnly);
  if (r != ModelFitStatus::kDone) return r;
  fit->model = result.model;
  fit->values = result.values;
  fit->fitEnd = result.fitEnd;
  fit->region = result.region;
  fit->holdout = result.holdout;
  fit->statistic = result.statistic;
  member->fit = fit;
  member->statistic = result.statistic;
  member->fitFailed = 0;
  if (intermittent) *intermittent = result.intermittent;
  return ModelFitStatus::kDone;
}

// Some member of the list can model a series that is not intermittent.
bool othersCanModel(const ModelNode* list) {
  for (int32_t k = 0; k < list->memberCount; ++k)
    if (list->members[k]->type != kModelIdm && list->members[k]->type != kModelInactive) return true;
  return false;
}

// Every candidate's statistics are wanted: OUTSTATSELECT=, the model selection table or the candidates.
bool candidateStatisticsWanted(const EngineRunState* run) {
  const OutputSession* s = run->output;
  return run->outputs[kOutStatSelect].object ||
         (s && (s->print[kPrCandidates] || s->print[kPrSelect] || s->plot[kPlCandidates]));
}

bool namedInactive(const ModelNode* m) {
  return m->name.length >= 10 && std::memcmp(m->name.text, "_INACTIVE_", 10) == 0;
}

ModelFitStatus fitMember(EngineRunState* run, const VariableRecord* v, ModelNode* m, const ModelNode* list, bool refit,
                    int32_t depth);
// The mode the members of a refitted combination are fitted in: the series' task (1 estimate,
// 2 update from input estimates, 3 forecast from them), set for the refit of the chosen model.
int32_t memberRefitMode = 1;

// Each selection of a series' list is one pass; a list met again in the same pass under the
// same settings (a list shared by several paths) keeps the choice it made the first time.
std::atomic<uint64_t> g_selectionPass{0};
uint64_t currentPass = 0;  // the pass of the selection running now (the engine runs in one thread)

SelectStatus selectOnce(EngineRunState* run, const VariableRecord* v, ModelNode* list, int32_t depth,
                        const SeriesTests* tests);

SelectStatus selectIn(EngineRunState* run, const VariableRecord* v, ModelNode* list, int32_t depth,
                      const SeriesTests* tests = nullptr) {
  if (list->refCount > 1 && currentPass != 0 && list->memoPass == currentPass &&
      list->memoCriterion == list->criterion && list->memoIntermittent == run->seriesIntermittent &&
      list->memoTests == tests &&
      (!list->selected || std::memcmp(&list->selected->statistic, &list->memoStatistic, sizeof(double)) == 0))
    return list->memoResult;
  const uint8_t intermittent = run->seriesIntermittent;
  const SelectStatus r = selectOnce(run, v, list, depth, tests);
  if (r == SelectStatus::kNoMemory) {
    list->memoPass = 0;
    return r;
  }
  list->memoPass = currentPass;
  list->memoCriterion = list->criterion;
  list->memoIntermittent = intermittent;
  list->memoTests = tests;
  list->memoResult = r;
  if (list->selected) list->memoStatistic = list->selected->statistic;
  return r;
}

// The information criteria weigh the error variance by the number of one-step predictions: a
// candidate that predicts fewer periods (a differenced ARIMA model has none for its first ones)
// would be judged on a shorter, easier sample. Without a hold-out, when the scored candidates
// are all fitted models that start predicting at different periods, each is scored again over
// the periods every one of them predicts. True when the statistics were replaced.
bool sameSpanRescored(EngineRunState* run, ModelNode* list) {
  const int32_t criterion = list->criterion;
  if (criterion != kFitAic && criterion != kFitSbc && criterion != kFitAicc) return false;
  const double* y = run->seriesValues;
  if (!y) return false;
  struct Scored {
    ModelNode* member;
    const double* predicted;
    int32_t parameters;
  };
  std::vector<Scored> scored;
  int32_t start = 0, end = kInt32Max, firstLow = kInt32Max;
  for (int32_t i = 0; i < list->memberCount; ++i) {
    ModelNode* m = list->members[i];
    if (m->selectionState != kSelectionScored) continue;
    if (m->type != kModelEsm && m->type != kModelArima && m->type != kModelUcm) return false;
    if (!m->fit || !m->fit->model || m->fit->holdout > 0 || numIsNonFinite(m->selectionStatistic)) return false;
    ExtArray predicted{};
    if (!extSucceeded(m->fit->model->resultArray(kExtResultPredicted, &predicted)) || !predicted.values ||
        predicted.start != 0)
      return false;
    const int32_t e = std::min(m->fit->fitEnd, predicted.count);
    int32_t first = 0;
    while (first < e && (numIsNonFinite(predicted.values[first]) || numIsNonFinite(y[first]))) ++first;
    int32_t parameters = 0;
    if (!extSucceeded(m->fit->model->getAttribute(kExtAttrParameterCount, &parameters))) parameters = 0;
    scored.push_back({m, predicted.values, parameters});
    start = std::max(start, first);
    firstLow = std::min(firstLow, first);
    end = std::min(end, e);
  }
  if (scored.size() < 2 || firstLow == start || end - start < 2) return false;
  std::vector<double> work(static_cast<size_t>(end - start) * 4 + 8);
  std::vector<double> values(scored.size(), kMissing);
  for (size_t k = 0; k < scored.size(); ++k)
    if (fitStatistic(kMissing, y + start, scored[k].predicted + start, end - start, scored[k].parameters, criterion,
                     work.data(), &values[k]) < FitStatus::kDone)
      return false;
  for (size_t k = 0; k < scored.size(); ++k) {
    ModelNode* m = scored[k].member;
    m->selectionStatistic = m->statistic = m->fit->statistic = values[k];
  }
  return true;
}

// Fits and scores every candidate of a list (nested lists choose their own first). Done with
// list->selected.
SelectStatus selectOnce(EngineRunState* run, const VariableRecord* v, ModelNode* list, int32_t depth,
                        const SeriesTests* tests) {
  // Chosen without a statistic: the inactive model, and a UCM that is the list's only model and
  // was fitted but has no one-step predictions to score (a sample that leaves part of it
  // unidentified): it is the user's choice, and it forecasts what does not lean on that part.
  auto withoutStatistic = [list](const ModelNode* m) {
    return m->type == kModelInactive || (m->type == kModelUcm && list->memberCount == 1);
  };
  list->selected = nullptr;
  std::memset(&list->selectedModel, 0, sizeof list->selectedModel);
  if (list->memberCount == 0) return SelectStatus::kNoMembers;
  if (depth > 64) return SelectStatus::kNoneChosen;
  ModelNode* best = nullptr;
  double bestValue = kMissing;
  // With chosen members only they can be selected; the others are fitted for the selection
  // statistics alone.
  const bool choosing = list->chooseCount > 0 && !run->ignoreChoose;
  for (int32_t i = 0; i < list->memberCount; ++i) {
    list->members[i]->selectionState = kSelectionNotScored;
    list->members[i]->selectionStatistic = kMissing;
  }
  for (int32_t i = 0; i < list->memberCount; ++i) {
    ModelNode* m = list->order ? list->order[i] : list->members[i];
    if (choosing && !m->chosen && !run->outputs[kOutStatSelect].object) continue;
    double value = kMissing;
    // After a demand model found the series intermittent (the demand members come first), the
    // smoothing, ARIMA and UCM candidates do not apply.
    if (run->seriesIntermittent && (m->type == kModelEsm || m->type == kModelArima || m->type == kModelUcm)) {
      m->selectionState = kSelectionExcluded;
      continue;
    }
    // A model whose fit for this series failed with an error (a document refused, a number it
    // cannot take) fails the same way when the selection is retried: it is told once a series.
    if (m->type != kModelList && run->seriesSerial != 0 && m->refusedSerial == run->seriesSerial) continue;
    // Errors the message filter held back count too.
    auto errors = [run] { return static_cast<int64_t>(engLogCounts().errors) + run->heldErrors; };
    const int64_t errorsBefore = errors();
    auto failed = [&] {
      if (errors() > errorsBefore) m->refusedSerial = run->seriesSerial;
    };
    if (m->type == kModelList) {
      // A nested list competes with the statistic of its own choice, under this list's criterion.
      int32_t saved = m->criterion;
      m->criterion = list->criterion;
      const SelectStatus r = selectIn(run, v, m, depth + 1, tests);
      m->criterion = saved;
      if (r == SelectStatus::kNoMemory) return SelectStatus::kNoMemory;
      if (r != SelectStatus::kDone) continue;
      value = m->selected->statistic;
      m->statistic = value;
    } else if (m->type == kModelEsm) {
      const ModelFitStatus r = fitEsm(run, v, m, list, false, 1, tests);
      if (r == ModelFitStatus::kNoMemory) return SelectStatus::kNoMemory;
      if (r != ModelFitStatus::kDone) {
        failed();
        continue;
      }
      value = m->statistic;
    } else if (m->type == kModelUcm) {
      const ModelFitStatus r = fitUcm(run, v, m, list, false);
      if (r == ModelFitStatus::kNoMemory) return SelectStatus::kNoMemory;
      if (r != ModelFitStatus::kDone) {
        failed();
        continue;
      }
      value = m->statistic;
    } else if (m->type == kModelArima || m->type == kModelIdm) {
      // A demand model on a series that is not intermittent competes only when nothing else can;
      // unless its statistics are wanted it is then not fitted at all.
      const bool others = m->type == kModelIdm && othersCanModel(list);
      uint8_t found = 0;
      const ModelFitStatus r = fitFamily(run, v, m, list, false, &found, 1, others && !candidateStatisticsWanted(run), tests);
      if (r == ModelFitStatus::kNoMemory) return SelectStatus::kNoMemory;
      if (r != ModelFitStatus::kDone) {
        failed();
        continue;
      }
      if (found) run->seriesIntermittent = 1;
      if (m->type == kModelIdm && !found && others) {
        m->selectionState = kSelectionExcluded;
        m->selectionStatistic = m->statistic;
        continue;
      }
      value = m->statistic;
    } else if (m->type == kModelInactive) {
      const ModelFitStatus r = fitInactive(run, v, m, list, false);
      if (r == ModelFitStatus::kNoMemory) return SelectStatus::kNoMemory;
      value = m->statistic;
    } else if (m->type == kModelExternal || m->type == kModelCombination) {
      const ModelFitStatus r = fitMember(run, v, m, list, false, depth);
      if (r == ModelFitStatus::kNoMemory) return SelectStatus::kNoMemory;
      if (r != ModelFitStatus::kDone) {
        failed();
        continue;
      }
      value = m->statistic;
    } else {
      continue;  // a member of no known model type is never scored
    }
    m->selectionStatistic = value;
    m->selectionState = numIsNonFinite(value) && m->type != kModelInactive ? kSelectionNotScored : kSelectionScored;
    if (choosing) {
      // A chosen member is selected whatever its value; an external one needs a value.
      if (!m->chosen) m->selectionState = kSelectionExcluded;
      if (!m->chosen || (m->type == kModelExternal && numIsNonFinite(value))) continue;
      best = m;
      bestValue = value;
      continue;
    }
    if (numIsNonFinite(value) && !withoutStatistic(m)) continue;
    // Equal statistics: the later member (the best must be strictly better to stay); the
    // inactive model named so wins whatever its statistic.
    const int32_t better = best ? fitIsBetter(value, bestValue, list->criterion) : 0;
    // A combination that only equals the best leaves the earlier member chosen.
    const bool tiedCombination = best && m->type == kModelCombination && value == bestValue;
    if (!best || (better == 0 && !tiedCombination) || (m->type == kModelInactive && better == 1 && namedInactive(m))) {
      best = m;
      bestValue = value;
    }
  }
  if (!choosing && best && sameSpanRescored(run, list)) {
    best = nullptr;
    bestValue = kMissing;
    for (int32_t i = 0; i < list->memberCount; ++i) {
      ModelNode* m = list->order ? list->order[i] : list->members[i];
      if (m->selectionState != kSelectionScored || numIsNonFinite(m->selectionStatistic)) continue;
      const double value = m->selectionStatistic;
      const int32_t better = best ? fitIsBetter(value, bestValue, list->criterion) : 0;
      if (!best || better == 0) {
        best = m;
        bestValue = value;
      }
    }
  }
  if (!best || (numIsNonFinite(bestValue) && !withoutStatistic(best))) return SelectStatus::kNoneChosen;
  if (v && engWriteUnscoredCandidateRows(run, v, list) == StepStatus::kNoMemory) return SelectStatus::kNoMemory;
  list->selected = best;
  list->statistic = bestValue;
  list->selectedModel = best->name;
  return SelectStatus::kDone;
}

// A nested list's selection where its parent fits it as a member: no choice fails the member.
ModelFitStatus modelFitStatusOf(SelectStatus r) {
  if (r == SelectStatus::kDone) return ModelFitStatus::kDone;
  return r == SelectStatus::kNoMemory ? ModelFitStatus::kNoMemory : ModelFitStatus::kFailed;
}

// Any member, as a combination fits its own: a nested list selects (or refits its choice).
ModelFitStatus fitMember(EngineRunState* run, const VariableRecord* v, ModelNode* m, const ModelNode* list, bool refit,
                    int32_t depth) {
  const int32_t mode = refit ? memberRefitMode : 1;
  switch (m->type) {
    case kModelEsm: return fitEsm(run, v, m, list, refit, mode);
    case kModelUcm: return fitUcm(run, v, m, list, refit, mode);
    case kModelArima:
    case kModelIdm: return fitFamily(run, v, m, list, refit, nullptr, mode);
    case kModelInactive: return fitInactive(run, v, m, list, refit);
    case kModelExternal: return engFitExternal(run, v, m, list, refit);
    case kModelCombination: return engFitCombination(run, v, m, list, refit, depth + 1, &fitMember, mode);
    case kModelList: {
      if (!refit) {
        int32_t saved = m->criterion;
        m->criterion = list->criterion;
        const SelectStatus r = selectIn(run, v, m, depth + 1);
        m->criterion = saved;
        if (r == SelectStatus::kDone) m->statistic = m->selected->statistic;
        return modelFitStatusOf(r);
      }
      ModelNode* owner = m;
      while (owner->selected && owner->selected->type == kModelList) owner = owner->selected;
      ModelNode* leaf = owner->selected;
      return leaf ? fitMember(run, v, leaf, owner, true, depth + 1) : ModelFitStatus::kFailed;
    }
    default: return ModelFitStatus::kFailed;
  }
}

// ---- the operations ----

void seriesRanges(EngineRunState* run, VariableRecord* v) {
  run->seriesFirst = v->firstIndex + 1;
  run->seriesLast = v->lastIndex + 1;
  run->seriesExtraPeriods = run->rangeLead + run->rangeBack;
}

// Fit, update and forecast-only tasks select nothing, so no selection tests the series against
// the model they take: the checks a selection makes of a smoothing candidate that do not need
// other candidates (the list's season and log tests, the trend's minimum of observations) are
// made here, and a model that fails them is said to forecast the series all the same, as a
// list's only model that fails them is. The forecasts do not change.
void checkTaskModel(EngineRunState* run, const VariableRecord* v, const ModelNode* list, const ModelNode* leaf) {
  if (!v || !leaf || leaf->type != kModelEsm || !leaf->specText || !esmFactoryReady(run)) return;
  ExtCreateRecord record{};
  record.seasonality = run->seasonality;  // no journal: what the document lacks, its fit tells
  ExtensionModel* m = run->esmFactory->createModel(0, leaf->specText, leaf->specLength, &record);
  if (!m) return;
  ExtEsmDescription* description = nullptr;
  if (!extSucceeded(m->getAttribute(kExtAttrDescription, &description))) description = nullptr;
  const int32_t code = description ? description->modelCode : 0;
  const bool automatic = description && description->transform == kTransformAuto;
  int32_t flags = 0;
  (void)m->getAttribute(kExtAttrFlags, &flags);
  m->destroy();
  // A model that needs a season the series has not is refused by its fit, which says so.
  if (needsSeason(code) && run->seasonality < 2) return;
  SeriesTests tests;
  tests.logOn = list->filters[0] != 0;
  tests.seasonOn = list->filters[1] != 0;
  runSeriesTests(run, list, &tests);
  const bool seasonal = (flags & kExtFlagSeasonal) != 0, exempt = seasonal && (flags & kExtFlagSeasonTestExempt);
  const bool fails = (v->summary.nonMissing < run->minObsTrend && needsTrendObservations(code)) ||
                     (tests.seasonOn && !exempt && seasonal != (tests.seasonal == 1)) ||
                     (tests.logOn && !automatic && ((flags & kExtFlagLog) != 0) != (tests.log == 1));
  if (fails)
    engIssue(run, MSG762_SERIES_DOES_NOT_PASS_CHECKS, static_cast<int32_t>(v->name.length), v->name.text,
             static_cast<int32_t>(leaf->name.length), leaf->name.text);
}

SelectStatus selectModel(EngineRunState* run, VariableRecord* v, ModelNode* list, int32_t task, int32_t diagnostics) {
  if (task != 0) {
    // Fit, update and forecast-only tasks use the list's first member without a selection.
    ModelNode* node = list;
    for (int32_t depth = 0; node && node->type == kModelList && depth < 64; ++depth) {
      if (node->memberCount == 0) return SelectStatus::kNoMembers;
      node->selected = node->members[0];
      node->selectedModel = node->members[0]->name;
      node = node->members[0];
    }
    if (diagnostics == 0) checkTaskModel(run, v, list, node);
    return SelectStatus::kDone;
  }
  // A series that ends in too many zeros is not modelled.
  if (run->endsInZeros && list->memberCount > 0) return SelectStatus::kEndsInZeros;
  // The filters by the diagnostics mode: 0 the list's, 1 none, 2 the seasonality test alone
  // after a failed log test, 3 the log test alone.
  SeriesTests tests;
  tests.logOn = (diagnostics == 0 || diagnostics == 3) && list->filters[0] != 0;
  tests.seasonOn = (diagnostics == 0 || diagnostics == 2) && list->filters[1] != 0;
  if (diagnostics == 2) list->filters[0] = 0;
  runSeriesTests(run, list, &tests);
  run->seriesIntermittent = 0;
  currentPass = ++g_selectionPass;
  const SelectStatus r = selectIn(run, v, list, 0, &tests);
  currentPass = 0;
  return r;
}

// Every model below the list once, however many lists share it (the paths to a shared list
// multiply with the depth), walked without recursion.
StepStatus releaseFit(EngineRunState*, ModelNode* list, int32_t) {
  if (!list) return StepStatus::kDone;
  std::vector<ModelNode*> pending{list};
  std::unordered_set<const ModelNode*> seen{list};
  while (!pending.empty()) {
    ModelNode* n = pending.back();
    pending.pop_back();
    for (int32_t i = 0; i < n->memberCount; ++i) {
      ModelNode* m = n->members[i];
      if (!m || !seen.insert(m).second) continue;
      if (m->type != kModelList) engReleaseFit(m);
      if (m->type == kModelList || m->type == kModelCombination) pending.push_back(m);
    }
  }
  return StepStatus::kDone;
}

// The forecast-only score document of the refitted leaf stored as the series' score entry; stop:
// the score repository is full or not writable. Request 1 adds the series'
// ADJUST operations as PostAdjust lines; a combination's members are scored without them (2).
StepStatus storeScore(EngineRunState* run, VariableRecord* v, ModelNode* leaf, int32_t request) {
  std::memset(&leaf->scoreEntry, 0, sizeof leaf->scoreEntry);
  EngFittedModel* fit = leaf->fit;
  if (!fit || !run->scoreEntryRepo) return StepStatus::kDone;
  if (leaf->type == kModelUcm) {
    char name[33] = {0};
    int32_t length = 0;
    const StepStatus r = engUcmStoreScore(run, v, leaf, fit->model, request, name, &length);
    if (r == StepStatus::kDone && length > 0) nameSet(&leaf->scoreEntry, name, length);
    return r == StepStatus::kNotWritten ? StepStatus::kDone : r;
  }
  const int32_t k = run->rangeFitEnd > 0 ? run->rangeFitEnd : 0;
  int32_t f = 0;
  const double *predicted = nullptr, *stdError = nullptr, *lower = nullptr, *upper = nullptr;
  char tag[19] = {0};
  if (fit->predicted) {
    // The inactive model: LEAD missing forecasts.
    f = run->rangeLead;
    auto* missing = static_cast<double*>(hostPoolAlloc(run->seriesPool ? run->seriesPool : run->nodePool,
                                                       (f > 0 ? f : 1) * 8LL, kPoolFlagsZero));
    if (!missing) return StepStatus::kNoMemory;
    for (int32_t i = 0; i < f; ++i) missing[i] = kMissing;
    predicted = stdError = lower = upper = missing;
    specSignature(1, 0, 11, 3, 2, 2, 2, 0, 0, 0, tag);
  } else if (fit->model) {
    // The chosen model's arrays are kept; a combination's member is read from its model.
    int32_t count = fit->results.predicted ? fit->results.count : 0;
    if (ExtArray kept{}; !fit->results.predicted && extSucceeded(fit->model->resultArray(kExtResultPredicted, &kept)))
      count = kept.count;
    if (count <= 0) return StepStatus::kDone;
    f = (fit->region < count ? fit->region : count) - k;
    if (f < 0) f = 0;
    if (f > 0) {
      // The document holds the model's own forecasts: the kept arrays are already adjusted,
      // and the PostAdjust lines would adjust them a second time.
      auto* own = static_cast<double*>(hostPoolAlloc(run->seriesPool ? run->seriesPool : run->nodePool,
                                                     4LL * count * 8, kPoolFlagsWork4));
      if (!own) return StepStatus::kNoMemory;
      const int32_t kinds[4] = {kExtResultPredicted, kExtResultStdError, kExtResultLower, kExtResultUpper};
      for (int32_t a = 0; a < 4; ++a) {
        double* to = own + static_cast<int64_t>(a) * count;
        for (int32_t i = 0; i < count; ++i) to[i] = kMissing;
        ExtArray array{count, 0, to};
        const ExtStatus s = fit->model->copyResultArray(kinds[a], &array);
        if (!extSucceeded(s)) return stepStatusOf(s, StepStatus::kDone);  // no arrays: no document
      }
      // bounded as the kept arrays are, before the adjustments the PostAdjust lines carry
      floorAfterZeros(fit, own, own + 3LL * count, own + 2LL * count, count);
      predicted = own + k;
      stdError = own + count + k;
      lower = own + 2LL * count + k;
      upper = own + 3LL * count + k;
    }
    specSignature(1, 0, 9, 3, 2, 2, 2, 0, 0, 0, tag);
  } else {
    return StepStatus::kDone;
  }
  HostPool* pool = run->modelPool ? run->modelPool : run->nodePool;
  double* postValues = nullptr;
  int32_t* postCodes = nullptr;
  int32_t postLength = 0;
  if (request == 1 && engVariable(v)->scoreRequested == 1 && run->adjustStmtCount > 0 && f > 0) {
    const AdjustStatus r = engCollectAdjustments(run, pool, k, f, v, &postValues, &postCodes, &postLength);
    if (r == AdjustStatus::kNoMemory) return StepStatus::kNoMemory;
    if (r != AdjustStatus::kDone) postLength = 0;
  }
  ScoreWriteStatus status = ScoreWriteStatus::kDone;
  char* document = scoreWriteForecasts(0, f, predicted, stdError, lower, upper, postLength > 0 ? postValues : nullptr,
                                       postLength > 0 ? postCodes : nullptr, postLength, pool, &status);
  if (!document) {
    hostMessageIssue(MSG762_SCORE_SERIES_COULD_NOT_STORED, static_cast<int32_t>(v->name.length > 32 ? 32 : v->name.length), v->name.text);
    return status == ScoreWriteStatus::kNoMemory ? StepStatus::kNoMemory : StepStatus::kDone;
  }
  char name[33] = {0};
  int32_t length = 0;
  const StepStatus r = engStoreScoreEntry(run, v, document, static_cast<int64_t>(std::strlen(document)), tag, name, &length);
  if (r == StepStatus::kDone && length > 0) nameSet(&leaf->scoreEntry, name, length);
  return r;
}

// A refitted model's score entry, by its family: request 1 the series' own, 2 a combination
// member's (without the series' adjustments). Demand models store none.
StepStatus storeModelScore(EngineRunState* run, VariableRecord* v, ModelNode* leaf, int32_t request) {
  if (leaf->type == kModelCombination) return engCombinationStoreScore(run, v, leaf, request, &storeModelScore);
  if (leaf->type == kModelArima && leaf->fit && leaf->fit->model)
    return engStoreArimaScore(run, v, leaf->fit->model, request, &leaf->scoreEntry);
  if (leaf->type == kModelArima || leaf->type == kModelIdm) {
    std::memset(&leaf->scoreEntry, 0, sizeof leaf->scoreEntry);
    return StepStatus::kDone;
  }
  return storeScore(run, v, leaf, request);
}

// The refit of a chosen combination or other member, its members in the series' task.
ModelFitStatus refitMember(EngineRunState* run, const VariableRecord* v, ModelNode* leaf, const ModelNode* owner, int32_t mode) {
  memberRefitMode = mode;
  const ModelFitStatus r = fitMember(run, v, leaf, owner, true, 0);
  memberRefitMode = 1;
  return r;
}

// The leads past the data that a refitted model left without a forecast: the first and last
// (-1 when none), and whether the limits are there (a forecast too large to hold).
struct EmptyLeads {
  int32_t first = -1, last = -1;
  bool overflowed = false;
};
EmptyLeads emptyLeadsOf(const ModelNode* leaf) {
  EmptyLeads e;
  if (!leaf || !leaf->fit || !leaf->fit->results.predicted) return e;
  const EngSeriesResults& results = leaf->fit->results;
  const int32_t from = leaf->fit->fitEnd, to = numMinInt(leaf->fit->region, results.count);
  for (int32_t i = from; i < to; ++i) {
    if (!numIsNonFinite(results.predicted[i])) continue;
    if (e.first < 0) e.first = i;
    e.last = i;
    e.overflowed = e.overflowed || (results.lower && !numIsNonFinite(results.lower[i])) ||
                   (results.upper && !numIsNonFinite(results.upper[i]));
  }
  return e;
}

// Whether the model takes inputs whose values can run out past the data.
bool takesInputs(const ModelNode* leaf) {
  ExtensionModel* m = leaf && leaf->fit ? leaf->fit->model : nullptr;
  if (!m) return false;
  if (leaf->type == kModelArima) {
    const ExtArimaInputSummary* summary = nullptr;
    return extSucceeded(m->getAttribute(kExtAttrArimaInputSummary, &summary)) && summary && summary->inputs > 0;
  }
  if (leaf->type == kModelUcm) {
    const ExtUcmInputSummary* summary = nullptr;
    return extSucceeded(m->getAttribute(kExtAttrUcmInputSummary, &summary)) && summary && summary->inputs > 0;
  }
  return false;
}

// A refitted model that leaves leads without a forecast for a reason of its own (not an input
// that has no values there) loses to the built-in model: told with the reason, false.
bool forecastsLeads(EngineRunState* run, VariableRecord* v, const ModelNode* leaf) {
  if (leaf->type == kModelInactive || leaf->type == kModelExternal || leaf->type == kModelCombination) return true;
  const EmptyLeads e = emptyLeadsOf(leaf);
  // Leads an adjusting variable leaves without a value fail any model alike: told with the outputs.
  const bool adjusted = run->adjustGapSerial == run->seriesSerial;
  if (e.first < 0 || (!e.overflowed && (takesInputs(leaf) || adjusted))) return true;
  const int32_t from = leaf->fit->fitEnd, nameLength = static_cast<int32_t>(v->name.length);
  bool nonPositive = false;
  for (int32_t i = 0; i < from && i < leaf->fit->values; ++i)
    nonPositive = nonPositive || (!numIsNonFinite(run->seriesValues[i]) && run->seriesValues[i] <= 0);
  const bool log = engModelTransform(leaf->type, leaf->fit->model) == kTransformLog;
  if (e.overflowed)
    engIssue(run, MSG762_FORECASTS_MODEL_FOR_SERIES_OVERFLOW_1188, nameTrimmed(leaf->name), leaf->name.text,
             nameLength, v->name.text, e.first - from + 1, e.last - from + 1);
  else if (log && nonPositive)
    engIssue(run, MSG762_MODEL_GIVES_SERIES_NO_FORECAST_1186, nameTrimmed(leaf->name), leaf->name.text, nameLength,
             v->name.text, e.first - from + 1, e.last - from + 1);
  else
    engIssue(run, MSG762_MODEL_GIVES_SERIES_NO_FORECAST_1187, nameTrimmed(leaf->name), leaf->name.text, nameLength,
             v->name.text, e.first - from + 1, e.last - from + 1);
  run->builtinToldSerial = run->seriesSerial;
  return false;
}

// The series' score entry from the model that forecasts it, when SCORE asked for one; a series
// forecast without it is counted, and never in silence.
void storeSeriesScore(EngineRunState* run, VariableRecord* v, ModelNode* leaf) {
  if (!engVariable(v)->scoreRequested) return;
  auto told = [run] {
    return static_cast<int64_t>(engLogCounts().warnings) + engLogCounts().errors + run->heldWarnings + run->heldErrors;
  };
  const int64_t toldBefore = told();
  const StepStatus s = storeModelScore(run, v, leaf, 1);
  if (s == StepStatus::kNoMemory || s == StepStatus::kStop) {
    engStopWithStatus(run, s);
  } else if (run->scoreEntryRepo && nameTrimmed(leaf->scoreEntry) == 0 && !engStoresNoScore(leaf)) {
    if (told() == toldBefore)
      hostMessageIssue(MSG762_SCORE_SERIES_COULD_NOT_STORED,
                       static_cast<int32_t>(v->name.length > 32 ? 32 : v->name.length), v->name.text);
    ++run->scoreFailedCount;
  }
}

// The leads of a refitted model that fall below zero (empty when none does), on a series never
// below zero whose last season holds no zero.
std::string leadsBelowZero(const EngineRunState* run, const ModelNode* leaf) {
  if (!leaf->fit || !leaf->fit->results.predicted) return {};
  const EngSeriesResults& results = leaf->fit->results;
  const int32_t from = leaf->fit->fitEnd, to = numMinInt(leaf->fit->region, results.count);
  if (from < 1 || to <= from || seriesEnding(run, from) != SeriesEnding::kNoZeroInLastSeason) return {};
  double scale = 0;
  for (int32_t i = 0; i < from; ++i)
    if (!numIsNonFinite(run->seriesValues[i])) scale = std::max(scale, std::fabs(run->seriesValues[i]));
  const double below = -1e-9 * scale;
  return engLeadRanges(to - from, [&](int32_t k) {
    const double p = results.predicted[from + k];
    return !numIsNonFinite(p) && p < below;
  });
}

// A chosen model whose forecasts of a series never below zero go below zero gives way to the
// next candidate of its list, by the selection's statistic, whose forecasts stay at or above
// zero, as a smoothing selection passes over such candidates among its own: the selection
// compares fits, and a model that fits well can still carry a season or a trend below what
// the series can take. When no candidate's forecasts stay there the chosen model stands. A
// series whose last season holds a zero has its forecasts floored instead; series adjusted by
// ADJUST statements are compared on their own scale, and models that take input variables
// follow their values over the lead: both are left as chosen.
ModelFitStatus keepInDomain(EngineRunState* run, VariableRecord* v, ModelNode* owner, ModelNode** chosen) {
  auto family = [](const ModelNode* m) {
    return m->type == kModelEsm || m->type == kModelArima || m->type == kModelUcm;
  };
  ModelNode* leaf = *chosen;
  // With input variables named, the model's leads can rest on their values given over the lead
  // (a price raised there): a dip they bring is the user's own, and the model is left as chosen.
  const bool givenInputs = run->inputVarCount + run->stochasticVarCount + run->controlVarCount > 0 && takesInputs(leaf);
  if (!family(leaf) || owner->type != kModelList || run->adjustStmtCount > 0 || givenInputs) return ModelFitStatus::kDone;
  const std::string below = leadsBelowZero(run, leaf);
  if (below.empty()) return ModelFitStatus::kDone;
  std::vector<const ModelNode*> tried{leaf};
  const int32_t criterion = owner->criterion > 0 ? owner->criterion : kFitRmse;
  for (;;) {
    ModelNode* next = nullptr;
    for (int32_t i = 0; i < owner->memberCount; ++i) {
      ModelNode* m = owner->order ? owner->order[i] : owner->members[i];
      if (!m || !family(m) || m->selectionState != kSelectionScored || numIsNonFinite(m->selectionStatistic) ||
          std::find(tried.begin(), tried.end(), m) != tried.end())
        continue;
      if (!next || fitIsBetter(next->selectionStatistic, m->selectionStatistic, criterion) > 0) next = m;
    }
    if (!next) return ModelFitStatus::kDone;
    tried.push_back(next);
    ModelFitStatus r = next->type == kModelEsm   ? fitEsm(run, v, next, owner, true, 1)
                       : next->type == kModelUcm ? fitUcm(run, v, next, owner, true, 1)
                                                 : fitFamily(run, v, next, owner, true, nullptr, 1);
    if (r == ModelFitStatus::kDone && next->type != kModelEsm && next->fit && next->fit->model)
      r = keepResults(run, v, next->fit, next->fit->values);
    if (r == ModelFitStatus::kNoMemory) {
      engReleaseFit(next);
      return r;
    }
    if (r == ModelFitStatus::kDone && emptyLeadsOf(next).first < 0 && leadsBelowZero(run, next).empty()) {
      engIssue(run, MSG762_FORECASTS_MODEL_FOR_SERIES_GO, nameTrimmed(leaf->name), leaf->name.text,
               static_cast<int32_t>(v->name.length), v->name.text, below.c_str(), nameTrimmed(next->name),
               next->name.text);
      engReleaseFit(leaf);
      owner->selected = next;
      owner->selectedModel = next->name;
      owner->statistic = next->selectionStatistic;
      *chosen = next;
      return ModelFitStatus::kDone;
    }
    engReleaseFit(next);
  }
}

ModelFitStatus fitSelected(EngineRunState* run, VariableRecord* v, ModelNode* list, int32_t task) {
  ModelNode* leaf = engLeafOf(list);
  if (!leaf || (leaf->type != kModelEsm && leaf->type != kModelInactive && leaf->type != kModelExternal &&
                leaf->type != kModelCombination && leaf->type != kModelUcm && leaf->type != kModelArima &&
                leaf->type != kModelIdm))
    return ModelFitStatus::kFailed;
  // The chosen member's list holds the settings it is fitted under.
  ModelNode* owner = list;
  while (owner->selected && owner->selected->type == kModelList) owner = owner->selected;
  ModelFitStatus r = leaf->type == kModelEsm ? fitEsm(run, v, leaf, owner, true, task == 0 ? 1 : task)
              : leaf->type == kModelUcm ? fitUcm(run, v, leaf, owner, true, task == 0 ? 1 : task)
              : leaf->type == kModelArima || leaf->type == kModelIdm ? fitFamily(run, v, leaf, owner, true, nullptr, task == 0 ? 1 : task)
                                                                     : refitMember(run, v, leaf, owner, task == 0 ? 1 : task);
  // The outputs read the refitted arrays: other families' models hand theirs over here.
  if (r == ModelFitStatus::kDone && leaf->type != kModelEsm && leaf->type != kModelInactive && leaf->fit && leaf->fit->model) {
    const ModelFitStatus kept = keepResults(run, v, leaf->fit, leaf->fit->values);
    if (kept != ModelFitStatus::kDone) r = kept;
  }
  if (r == ModelFitStatus::kDone && task == 0) r = keepInDomain(run, v, owner, &leaf);
  if (r == ModelFitStatus::kDone && !forecastsLeads(run, v, leaf)) r = ModelFitStatus::kFailed;
  // The IDM family stores no score entry; the ARIMA family and combinations their own documents.
  if (r == ModelFitStatus::kDone && leaf->type != kModelIdm) storeSeriesScore(run, v, leaf);
  return r == ModelFitStatus::kNoMemory ? ModelFitStatus::kNoMemory : (r == ModelFitStatus::kDone ? ModelFitStatus::kDone : ModelFitStatus::kFailed);
}

ModelFitStatus fitBuiltin(EngineRunState* run, VariableRecord* v, int32_t flag, int32_t, ModelNode* replaced,
                          ModelNode** out) {
  *out = nullptr;
  ModelNode* list = engNewNode(run, kModelList);
  ModelNode* member = engNewNode(run, kModelEsm);
  if (!list || !member) return ModelFitStatus::kNoMemory;
  list->members = static_cast<ModelNode**>(hostPoolAlloc(run->nodePool, 8, kPoolFlagsZero));
  if (!list->members) return ModelFitStatus::kNoMemory;
  nameSet(&list->name, "ESMBEST");
  list->criterion = kFitRmse;
  if (replaced) {
    list->name = replaced->name;
    if (replaced->criterion > 0) list->criterion = replaced->criterion;
  }
  list->holdout = 0;
  list->holdoutPercent = 0;
  list->alpha = !numIsNonFinite(run->alphaLevel) ? run->alphaLevel : 0.05;
  nameSet(&member->name, "ESMBEST");
  member->docKind = kDocEsmSpec;
  member->specText = engEsmBuiltinSpec(&member->specLength);
  list->members[0] = member;
  list->memberCount = 1;
  const ModelFitStatus r = fitEsm(run, v, member, list, true);
  if (r != ModelFitStatus::kDone) {
    // A fallback that failed gives its model back at once: nothing else will.
    engReleaseFit(member);
    return r == ModelFitStatus::kNoMemory ? ModelFitStatus::kNoMemory : ModelFitStatus::kFailed;
  }
  list->selected = member;
  list->selectedModel = member->name;
  list->statistic = member->statistic;
  member->selectionState = kSelectionScored;
  member->selectionStatistic = member->statistic;
  *out = list;
  // In place of a chosen model whose fit failed (flag 1) no refit follows: the built-in model's
  // score entry is stored here. Before a selection, the refit of its list stores it.
  if (flag == 1) storeSeriesScore(run, v, member);
  return ModelFitStatus::kDone;
}

StepStatus writeSeriesOutputs(EngineRunState* run, VariableRecord* v, ModelNode* node, int32_t) {
  ModelNode* leaf = engLeafOf(node);
  if (leaf && leaf->fit && leaf->fit->predicted)
    return engWriteInactiveOutputs(run, v, node, leaf, leaf->fit->predicted, leaf->fit->fitEnd, leaf->fit->count);
  if (!leaf || !leaf->fit || !leaf->fit->model || !leaf->fit->results.predicted) return StepStatus::kDone;
  // Forecasts left missing past the data are told, and the series counts as failed, as one left
  // without a forecast; its rows say so in _STATUS_. An input without values there empties the
  // whole row; a forecast too large to hold (a log model far out) is missing while its limits
  // are still there.
  const EmptyLeads empty = emptyLeadsOf(leaf);
  const int32_t from = leaf->fit->fitEnd, to = numMinInt(leaf->fit->region, leaf->fit->results.count);
  const int32_t firstEmpty = empty.first, lastEmpty = empty.last;
  const bool overflowed = empty.overflowed;
  if (firstEmpty >= 0 && leaf->status == SeriesStatus::kModelled) leaf->status = SeriesStatus::kFailed;
  // The held-back periods are measured once: the data sets and the printed tables read them.
  EngHeldBack held;
  StepStatus r = engHeldBackMeasure(run, v, leaf, leaf->fit->model, leaf->fit->results, leaf->fit->fitEnd,
                                    leaf->fit->region, &held);
  if (r == StepStatus::kDone)
    r = engWriteModelOutputs(run, v, node, leaf, leaf->fit->model, leaf->fit->results, leaf->fit->fitEnd,
                             leaf->fit->region, held);
  if (r == StepStatus::kDone && firstEmpty >= 0) {
    const int32_t nameLength = static_cast<int32_t>(v->name.length);
    // A UCM whose sample left part of it unidentified forecasts only what does not lean on it.
    const ExtUcmCheckFlags* check = nullptr;
    const bool unidentified = leaf->type == kModelUcm &&
                              extSucceeded(leaf->fit->model->getAttribute(kExtAttrUcmCheckFlags, &check)) && check &&
                              check->diffuseStatus == kExtUcmDiffuseUnresolved;
    const bool adjusted = run->adjustGapSerial == run->seriesSerial && run->adjustGapVariable;
    if (adjusted) {
      const VariableRecord* a = run->adjustGapVariable;
      engIssue(run, MSG762_FORECASTS_SERIES_MISSING_LEADS_ADJUSTING, nameLength, v->name.text, run->adjustGapLeads,
               static_cast<int32_t>(a->name.length), a->name.text);
    }
    if (overflowed)
      engIssue(run, MSG762_FORECASTS_MODEL_FOR_SERIES_OVERFLOW, nameTrimmed(leaf->name), leaf->name.text, nameLength,
               v->name.text, firstEmpty - from + 1, lastEmpty - from + 1);
    else if (unidentified && check->unidentified > 0)
      engIssue(run, MSG762_MODEL_LEAVES_FORECASTS_SERIES_MISSING_1183, nameTrimmed(leaf->name), leaf->name.text,
               nameLength, v->name.text, firstEmpty - from + 1, lastEmpty - from + 1);
    else if (unidentified)
      // No input is left unidentified: the states themselves are (a variance far beyond the
      // data's scale, as one edited in INEST=, swamps what the sample says).
      engIssue(run, MSG762_MODEL_LEAVES_FORECASTS_SERIES_MISSING_9104, nameTrimmed(leaf->name), leaf->name.text,
               nameLength, v->name.text, firstEmpty - from + 1, lastEmpty - from + 1);
    else if (run->leadGapSerial == run->seriesSerial && run->leadGapInput) {
      // The input that lacks values is named with its leads, and the advice fits its role.
      const VariableRecord* input = run->leadGapInput;
      const std::string leads = engLeadRanges(to - from, [&](int32_t k) {
        return numIsNonFinite(leaf->fit->results.predicted[from + k]);
      });
      const int32_t inputLength = static_cast<int32_t>(input->name.length);
      if (input->role == kRoleInput)
        engIssue(run, MSG762_MODEL_LEAVES_FORECASTS_SERIES_MISSING_9800, nameTrimmed(leaf->name), leaf->name.text,
                 nameLength, v->name.text, leads.c_str(), inputLength, input->name.text, run->leadGapLeads);
      else if (input->role == kRoleControl)
        engIssue(run, MSG762_MODEL_LEAVES_FORECASTS_SERIES_MISSING_9801, nameTrimmed(leaf->name), leaf->name.text,
                 nameLength, v->name.text, leads.c_str(), inputLength, input->name.text, run->leadGapLeads);
      else
        engIssue(run, MSG762_MODEL_LEAVES_FORECASTS_SERIES_MISSING_9802, nameTrimmed(leaf->name), leaf->name.text,
                 nameLength, v->name.text, leads.c_str(), inputLength, input->name.text, run->leadGapLeads);
    } else if (adjusted) {
      // told above
    } else if (firstEmpty == from && lastEmpty == to - 1)
      engIssue(run, MSG762_MODEL_GIVES_SERIES_NO_FORECAST, nameTrimmed(leaf->name), leaf->name.text, nameLength,
               v->name.text);
    else
      engIssue(run, MSG762_MODEL_LEAVES_FORECASTS_SERIES_MISSING, nameTrimmed(leaf->name), leaf->name.text, nameLength,
               v->name.text, firstEmpty - from + 1, lastEmpty - from + 1);
    ++run->failedCount;
  }
  engPrintSeries(run, v, node, leaf, leaf->fit->model, leaf->fit->results, leaf->fit->fitEnd, leaf->fit->region, held);
  return r;
}

StepStatus fallbackForecast(EngineRunState* run, VariableRecord* v, int32_t kind, SeriesStatus status) {
  return engWriteFallback(run, v, kind, status);
}

void releaseNode(EngineRunState* run, ModelNode* node) { engReleaseNode(run, node); }

const EngModelTree kFamilies = {&seriesRanges, &engLoadSelection, &selectModel, &fitBuiltin, &releaseFit,
                                &fitSelected,  &writeSeriesOutputs, &fallbackForecast, &releaseNode};

}  // namespace

const EngModelTree& engFamilyModelTree() { return kFamilies; }

// Hands the series' INEST= rows of the member to its model; false when there are none or the
// model refuses one.
bool engPassInputRows(EngineRunState* run, const VariableRecord* v, const ModelNode* member, const ModelNode* list,
                      ExtensionModel* m) {
  if (!run->inputRowIndex || engInputRowsFind(run, v, &member->name, &list->name) != InputIndexStatus::kDone)
    return false;
  InputRowEntry* cursor = nullptr;
  const uint8_t* image = nullptr;
  int32_t count = 0;
  for (int32_t guard = 0; guard < 1000000; ++guard) {
    InputRowEntry* before = cursor;
    if (engInputRowsNext(run, &cursor, &image) != InputIndexStatus::kDone || !image || cursor == before) break;
    ExtInputRow row;
    inputRow(image, &row);
    if (!extSucceeded(m->addInputRow(&row))) return false;
    ++count;
  }
  return count > 0;
}

}  // namespace qtx
