// The diagnosis of one series: reading and the intermittency screening, then either the
// intermittent demand model or the full path (preparation, working season, transformation,
// seasonality test and smoothing choice, the ARIMA and UCM families), and the result tables.
// Results stay in the run state (the chosen specifications, the failure flags) and in the
// series outcome that the tables read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <initializer_list>

#include "diagnose/diag_internal.h"
#include "diagnose/diag_ucm.h"
#include "arima/status.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/series.h"
#include "numeric/status.h"
#include "numeric/transform.h"
#include "host/util/lookup.h"
#include "smoothing/esm.h"
#include "smoothing/idm_model.h"
#include "smoothing/idm_series.h"
#include "message_refs.h"

namespace qtx {
namespace {

// " of the BY group <values>" in a BY run, for notes that name a series (warnings and errors are
// named by the log); empty otherwise.
std::string diagByGroupClause(SeriesReader* reader) {
  const char* group = nullptr;
  const int32_t n = reader && reader->dataSet.object ? hostByGroupText(reader->dataSet.object, &group) : 0;
  return n > 0 && group ? " of the BY group " + std::string(group, static_cast<size_t>(n)) : std::string();
}

// The step status of a demand series call.
DiagStepStatus idmStepStatus(IdmSeriesStatus r) {
  if (!idmSeriesFailed(r)) return DiagStepStatus::kDone;
  switch (r) {
    case IdmSeriesStatus::kHostCondition: return DiagStepStatus::kNoMemory;
    case IdmSeriesStatus::kNoSeasonLength:
    case IdmSeriesStatus::kNoFitDemand: return DiagStepStatus::kNotFitted;
    case IdmSeriesStatus::kBadTimes:
    case IdmSeriesStatus::kNoDemands: return DiagStepStatus::kNoDemand;
    case IdmSeriesStatus::kTransformFailed: return DiagStepStatus::kTransformFailed;
    default: return DiagStepStatus::kBadArgument;
  }
}

// The step status of an intermittent demand model call.
DiagStepStatus idmStepStatus(IdmModelStatus r) {
  if (!idmFailed(r)) return DiagStepStatus::kDone;
  switch (r) {
    case IdmModelStatus::kHostCondition: return DiagStepStatus::kNoMemory;
    case IdmModelStatus::kNoSeries:
    case IdmModelStatus::kNoEstimationDemand: return DiagStepStatus::kNotFitted;
    case IdmModelStatus::kNoDemandsSet: return DiagStepStatus::kNoDemand;
    case IdmModelStatus::kNoCandidate: return DiagStepStatus::kNotSelected;
    default: return DiagStepStatus::kBadArgument;
  }
}

void stop(DiagRunState* run) {
  run->runCode = runCodeOf(DiagSeriesStatus::kStopGroup);
  diagPoolsReset(run);
}

// A pending host condition after an allocation ends the group.
bool conditionStop(DiagRunState* run) {
  int32_t pending = hostConditionPending();
  if (pending == 0) return false;
  hostConditionReport(pending);
  run->groupCounter = -1;
  stop(run);
  return true;
}

void failSeries(DiagRunState* run, int32_t index) {
  diagSeriesFailure(run, index);
  ++run->failureCount;
  run->runCode = runCodeOf(DiagSeriesStatus::kFailed);
}

bool statusFails(DiagSeriesStatus status) {
  return status == DiagSeriesStatus::kOmittedTail || status == DiagSeriesStatus::kHoldoutTooLong ||
         status == DiagSeriesStatus::kNotEnoughData || status == DiagSeriesStatus::kNotReadable;
}

void weightsUnset(EsmSpecRecord* spec) {
  for (EsmWeightSpec* w : {&spec->level, &spec->trend, &spec->damping, &spec->season}) {
    w->parameter = kMissing;
    w->lower = 0.001;
    w->upper = 0.999;
  }
}

int32_t backTransformOption(const DiagRunState* run) {
  int32_t option = run->transform ? run->transform->backTransform : 0;
  return option == 2 || option == 3 ? option : 2;
}

// The season length of the intermittency screening: the run's, unless the usable values hold
// fewer than the minimum number of seasons (the rule of the working season, applied early, so
// that the screening never depends on the series before).
int32_t screeningSeason(const DiagRunState* run, int32_t usable) {
  int32_t s = run->seasonLength;
  if (s > 1 && usable < run->minSeasons * s) s = 1;
  return s > 0 ? s : 1;
}

// The chosen intermittent demand model, from the fitted state. Where every demand lies above the
// base, the sizes and the average demand are not forecast below 0 (a falling trend in the sizes
// would otherwise forecast a negative demand).
void chosenIdm(DiagRunState* run, const IdmState* state, const IdmDemandSeries* demand) {
  IdmOptions* spec = &run->specRecord;
  (void)idmOptionsDefault(spec);
  spec->specified = 1;
  spec->method = state->chosenMethod > 0 ? state->chosenMethod : state->options.method;
  spec->selectionCode = run->criterion;
  struct Pair {
    EsmSpecRecord* out;
    const IdmComponent* component;
    const EsmSpecRecord* options;
  };
  const Pair pairs[] = {{&spec->intervalSpec, &state->interval, &state->options.intervalSpec},
                        {&spec->sizeSpec, &state->size, &state->options.sizeSpec},
                        {&spec->averageDemandSpec, &state->average, &state->options.averageDemandSpec}};
  for (const Pair& p : pairs) {
    const EsmSpecRecord* used = p.component->spec ? p.component->spec : p.options;
    p.out->modelCode = p.component->model > 0 ? p.component->model : used->modelCode;
    p.out->transform = p.component->transform >= 0 ? p.component->transform : used->transform;
    p.out->transformParameter = used->transformParameter;
    p.out->transformOption = used->transformOption;
    p.out->selectionCode = used->selectionCode;
    p.out->noEstimate = used->noEstimate;
    p.out->stability = p.options->stability;
    p.out->variance = p.options->variance;
    weightsUnset(p.out);
  }
  const IdmDemandSummary& sizes = demand->sizes.summary;
  if (sizes.count > 0 && !numIsNonFinite(sizes.minimum) && sizes.minimum > 0) {
    for (EsmSpecRecord* bounded : {&spec->sizeSpec, &spec->averageDemandSpec}) {
      bounded->boundsLower = 0.0;
      bounded->boundsOn = 1;
    }
  }
}

// An intermittent series gets a demand model, which takes no events or inputs: one asked for
// with REQUIRED=YES is named, else it would be left out without a word.
void requiredLeftIntermittent(DiagRunState* run, const VariableRecord* series, SeriesReader* reader) {
  const std::string by = diagByGroupClause(reader);
  const int32_t length = series->name.length > 32 ? 32 : series->name.length;
  const DiagSeriesOutcome* out = &run->outcome;
  for (const bool inputs : {false, true}) {
    const int32_t count = inputs ? run->inputCount : run->eventRequestCount;
    const EventRequest* request = run->eventRequests;
    for (int32_t k = 0; k < count; ++k) {
      int32_t required = 0;
      if (inputs) {
        required = run->seriesRecords[run->forecastCount + k].callerValue1;
      } else {
        required = request ? request->required : 0;
        request = request ? request->next : nullptr;
      }
      if (required != 1) continue;
      char name[33];
      const int32_t nameLength = diagRegressorName(run, inputs, k, name);
      diagIssue(run, 761, 9601, 2, inputs ? "input" : "event", nameLength, name, length, series->name.text,
                by.c_str(), out->demandMeasure, run->intermittency->threshold);
    }
  }
}

// The intermittent demand path; the demand series is released here.
// built: the status of the demand series as built with the series' hold-out.
void intermittentPath(DiagRunState* run, int32_t index, IdmDemandSeries* demand, IdmSeriesStatus built,
                      int32_t* idmFailed) {
  DiagSeriesOutcome* out = &run->outcome;
  DiagPools pools = diagPools(run);
  const IntermittencySettings* im = run->intermittency;
  run->idmChosen = 1;
  IdmState* state = nullptr;
  IdmModelStatus r = idmCreate(pools.a, pools.a, 0, 0, &state);
  if (r == IdmModelStatus::kHostCondition || conditionStop(run)) {
    idmDemandSeriesFree(&demand);
    if (seriesStatusOf(run->runCode) != DiagSeriesStatus::kStopGroup) stop(run);
    return;
  }
  IdmOptions options = *run->idm;
  options.specified = 1;
  options.method = im->modelCode;
  options.selectionCode = im->criterion;
  for (EsmSpecRecord* spec : {&options.intervalSpec, &options.sizeSpec, &options.averageDemandSpec}) {
    spec->transform = im->transform;
    spec->transformParameter = im->transformParameter;
    spec->transformOption = backTransformOption(run);
    spec->selectionCode = im->criterion;
  }
  out->idmStatus = idmStepStatus(r);
  if (!qtx::idmFailed(r)) {  // qualified: the parameter idmFailed hides it
    r = idmSetOptions(state, &options, 1);
    out->idmStatus = idmStepStatus(r);
  }
  bool transformed = false;
  if (!qtx::idmFailed(r) && idmSeriesFailed(built)) {
    out->idmStatus = idmStepStatus(built);
    r = IdmModelStatus::kNoEstimationDemand;
  }
  if (!qtx::idmFailed(r)) {
    IdmSeriesStatus t =
        idmDemandTransform(demand, options.intervalSpec.transform, options.intervalSpec.transformParameter,
                           options.sizeSpec.transform, options.sizeSpec.transformParameter,
                           options.averageDemandSpec.transform, options.averageDemandSpec.transformParameter);
    out->idmStatus = idmStepStatus(t);
    transformed = !idmSeriesFailed(t);
  }
  if (transformed) {
    r = idmSetDemandSeries(state, demand);
    out->idmStatus = idmStepStatus(r);
  }
  if (transformed && !qtx::idmFailed(r)) {
    r = idmFit(state, im->sigLevel > 0.0 ? im->sigLevel : run->sigLevel);
    out->idmStatus = idmStepStatus(r);
  }
  if (out->idmStatus == DiagStepStatus::kNoMemory || conditionStop(run)) {
    idmFree(&state);
    idmDemandSeriesFree(&demand);
    if (seriesStatusOf(run->runCode) != DiagSeriesStatus::kStopGroup) stop(run);
    return;
  }
  if (out->idmStatus == DiagStepStatus::kDone) {
    chosenIdm(run, state, demand);
    out->idmChosenMethod = run->specRecord.method;
    out->idmStatistics[0] = state->crostonStatistic;
    out->idmStatistics[1] = state->ademStatistic;
  } else {
    out->idmStatistics[0] = out->idmStatistics[1] = kMissing;
    *idmFailed = 1;
    ++run->failureCount;
  }
  idmFree(&state);
  idmDemandSeriesFree(&demand);
  (void)index;
}

}  // namespace

bool diagValueIsExtreme(double value, double predicted, double stdErr) {
  // A value without a prediction or a standard error stays: nothing says it is extreme.
  return !numIsMissing(value) && !numIsMissing(predicted) && !numIsMissing(stdErr) &&
         std::fabs(value - predicted) > 3.0 * stdErr;
}

namespace {

// EXTREME=2 or 3: the smoothing model chosen for the series is fitted again to the fitted span,
// and each value farther than three standard errors from its one-step prediction becomes
// missing in the copy `cleaned` (buffer 1 otherwise; the hold-out stays as read), so that the
// unit-root tests and the order identification do not see it. With 3 the positions removed
// are also listed in *positions (count first) for the estimate of the chosen model. *count
// gets the number removed: 0 when nothing could be fitted (the copy is then the series).
DiagStatus cleanExtremes(DiagRunState* run, double firstTime, double* cleaned, int32_t** positions, int32_t* count) {
  const DiagSeriesOutcome* out = &run->outcome;
  DiagPools pools = diagPools(run);
  const double* x = run->seriesBuffers[0];
  const int32_t n = out->length, m = n - out->holdout;
  std::copy(x, x + n, cleaned);
  *positions = nullptr;
  *count = 0;
  if (m < 2 || out->esmChosen <= 0) return DiagStatus::kDone;
  const int32_t code = out->esmTransform;
  double parameter = out->transformParameter;
  auto* transformed = static_cast<double*>(hostPoolAlloc(pools.a, 8LL * m, kPoolFlagsWork));
  auto* predicted = static_cast<double*>(hostPoolAlloc(pools.a, 8LL * m, kPoolFlagsWork));
  auto* stdErr = static_cast<double*>(hostPoolAlloc(pools.a, 8LL * m, kPoolFlagsWork));
  auto* weights = static_cast<double*>(hostPoolAlloc(pools.a, 8LL * (kNormalNodeCount + 1), kPoolFlagsWork));
  if (!transformed || !predicted || !stdErr || !weights) {
    if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
    return DiagStatus::kNoMemory;
  }
  if (code == 0) {
    std::copy(x, x + m, transformed);
  } else {
    if (code == kTransformLogit) xformLogitScale(x, m, &parameter);
    xformForward(x, m, code, parameter, transformed);
  }
  EsmState* esm = nullptr;
  const int32_t s = out->workingSeason > 1 ? out->workingSeason : 1;
  if (esmCreate(transformed, m, &run->interval, firstTime, s, run->weekSeason, out->esmChosen, 0, &esm, x) !=
          EsmStatus::kOk ||
      !esm)
    return DiagStatus::kDone;
  EsmForecastOutput forecast{};
  forecast.predicted = predicted;
  forecast.standardError = stdErr;
  EsmStatus rc = esmEstimate(esm);
  if (!esmFailed(rc)) rc = esmForecast(esm, transformed, m, firstTime, run->weekSeason, run->sigLevel, 0, &forecast);
  esmFree(esm);
  if (rc == EsmStatus::kOutOfMemory || rc == EsmStatus::kHostCondition) {
    if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
    return DiagStatus::kNoMemory;
  }
  if (esmFailed(rc)) return DiagStatus::kDone;
  if (code != 0) {
    // Back to the scale of the series, as mean predictions.
    weights[0] = kMissing;
    xformInverseMean(predicted, stdErr, m, code, parameter, kNormalNodeCount, kNormalDivisor, weights, predicted,
                     stdErr);
  }
  int32_t removed = 0;
  for (int32_t t = 0; t < m; ++t)
    if (diagValueIsExtreme(x[t], predicted[t], stdErr[t])) {
      cleaned[t] = kMissing;
      ++removed;
    }
  if (removed > 0 && run->extremeCount == 3) {
    auto* list = static_cast<int32_t*>(hostPoolAlloc(pools.f, 4LL * (removed + 1), kPoolFlagsWork));
    if (!list) {
      if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
      return DiagStatus::kNoMemory;
    }
    list[0] = removed;
    for (int32_t t = 0, k = 1; t < m; ++t)
      if (numIsMissing(cleaned[t]) && !numIsMissing(x[t])) list[k++] = t;
    *positions = list;
  }
  *count = removed;
  return DiagStatus::kDone;
}

// The ARIMA settings of the series and of its candidate events and inputs (axis receives the
// reader's time axis they are made on).
void arimaRequest(DiagRunState* run, SeriesReader* reader, DiagArimaRequest* request, SeriesTimeIndex* axis) {
  DiagSeriesOutcome* out = &run->outcome;
  DiagPools pools = diagPools(run);
  DiagArimaRequest& q = *request;
  const int32_t n = out->length;
  const double sig = run->stationarity && run->stationarity->sigLevel > 0.0 && run->stationarity->sigLevel < 1.0 ? run->stationarity->sigLevel
                                                                                 : run->sigLevel;
  const int32_t code = out->chosenTransform;
  const double parameter = out->chosenParameter;
  q = DiagArimaRequest{};
  q.series = run->seriesBuffers[0];
  q.n = n;
  q.holdout = out->holdout;
  q.season = out->workingSeason > 1 ? out->workingSeason : 1;
  q.transformCode = code;
  q.transformParameter = parameter;
  q.transformOption = out->transformOption;
  const ArimaControl* a = run->arima;
  q.method = a ? a->identMethod : 3;
  const StationarityControl* st = run->stationarity;
  q.arMin = st ? st->arLow : 0;
  q.arMax = st ? st->arHigh : 5;
  q.maMin = st ? st->maLow : 0;
  q.maMax = st ? st->maHigh : 5;
  q.perrorMin = st && st->pairLow > 0 ? st->pairLow : std::max(q.arMax, 1);
  q.perrorMax = st && st->pairHigh >= q.perrorMin ? st->pairHigh : q.arMax + q.maMax;
  q.seasonalArMin = q.season > 1 ? run->seasonalArLow : 0;
  q.seasonalArMax = q.season > 1 ? run->seasonalArHigh : 0;
  q.seasonalMaMin = q.season > 1 ? run->seasonalMaLow : 0;
  q.seasonalMaMax = q.season > 1 ? run->seasonalMaHigh : 0;
  q.difMode = a ? a->differencing : 1;
  q.difOrder = a ? a->difOrder : 0;
  q.seasonalDifMode = a ? a->seasonalDiff : 1;
  q.seasonalDifOrder = a ? a->seasonalOrder : 0;
  q.noIntercept = a ? a->noIntercept : 0;
  q.sigLevel = sig;
  q.statisticCode = run->criterion;
  const int32_t estimation = a ? a->code : 5;
  q.estimationMethod = estimation >= 0 && estimation <= 2 ? estimation : 1;
  // The outlier search of the identification, of the types the OUTLIER option lists.
  const OutlierControl& o = run->outliers;
  if (o.mode != 0 && out->maxOutliers > 0) {
    q.maxOutliers = out->maxOutliers;
    q.outlierAdditive = o.types & 1 ? 1 : 0;
    q.outlierLevelShift = o.types & 2 ? 1 : 0;
    q.outlierTemporary = o.types & 4 ? 1 : 0;
    q.outlierSigLevel = o.sigLevel;
  }
  if (run->outlierRule == 0) q.maxOutliers = 0;
  q.outlierDetect = run->outlierRule == 1 ? 1 : 2;
  // ALPHA= is the identification's own outlier level; the regressor passes keep OUTLIER='s.
  if (run->identOutlierSigLevelGiven) {
    q.regressorOutlierSigLevel = q.outlierSigLevel;
    q.outlierSigLevel = run->identOutlierSigLevel;
  }
  q.minImprovement = run->minImprovement;
  q.orderCriterion = st ? st->identifyOrder : 0;  // 1: AIC
  q.seasonalAsDifference = q.season > 1 ? run->seasonalDiff : 0;  // SEASON=(DIF=)
  if (o.detectMode != 0) {  // DETECT=: the refinement passes
    q.selectionMode = o.detectMode;
    q.orderCode = o.detectKind;
    q.selectSigLevel = o.detectSigLevel;
  }
  q.extremeOption = run->extremeCount;
  q.output = run->outputSession;
  q.printLevel = run->printLevel;
  q.seriesPool = pools.f;
  q.poolB = pools.b;
  q.poolC = pools.c;
  q.poolD = pools.d;
  // The candidate inputs and events of the ARIMAX model.
  if (run->inputCount > 0 || run->eventRequestCount > 0) {
    axis->start = ztsFirstDate(reader);
    axis->interval = ztsInterval(reader);
    axis->timeIds = ztsDates(reader);
    axis->count = ztsPeriodCount(reader);
    axis->seasonLength = run->seasonLength;
    const ArimaxIdentControl* id = run->ident;
    q.reader = reader;
    q.inputCount = run->inputCount;
    q.firstInputIndex = run->forecastCount;
    q.eventCount = run->eventRequestCount;
    q.eventList = run->eventRequests;
    q.eventRegistry = run->events;
    q.timeInfo = axis;
    q.startIndex = out->start;
    q.axisLength = ztsPeriodCount(reader);
    q.inputDelay = run->delayInput >= 0 ? run->delayInput : -1;
    q.eventDelay = run->delayEvent >= 0 ? run->delayEvent : 0;
    q.numeratorMin = id ? id->numLow : 0;
    q.numeratorMax = id ? id->numHigh : 2;
    q.denominatorMin = id ? id->denLow : 0;
    q.denominatorMax = id ? id->denHigh : 2;
    q.inputCap = id && id->inputSelectMode == 2 ? id->inputSelectLimit : 0;
    q.eventCap = id && id->eventSelectMode == 2 ? id->eventSelectLimit : 0;
    q.maxMissingFraction = run->inputMissFraction;
    q.intermittencyThreshold = run->intermittency ? run->intermittency->threshold : 2.0;
    q.identifyMode = run->arimaSelector;
    q.finalOut = &out->arimaFinal;
    const CombinationOptions* combine = run->listWriter.combination;
    q.boundAddsRegressorsFirst = combine && combine->weightCount > 0 ? 0 : 1;
    q.inputTransformCode = out->transformCode;
    if (id) {
      q.inputsUntransformed = id->testInputTransform ? 0 : 1;
      q.inputsDependentDifferencing = id->testInputDifferencing ? 0 : 1;
    }
    q.inputTransformParameter = out->transformParameter;
  }
}

// The transformation of the ARIMA model, its differencing by the unit-root tests and its orders
// by the identification, on buffer 1 with the hold-out. kNoMemory stops the series.
DiagStatus arimaStep(DiagRunState* run, SeriesReader* reader, int32_t index, double firstTime) {
  DiagSeriesOutcome* out = &run->outcome;
  DiagPools pools = diagPools(run);
  DiagArimaRequest q{};
  SeriesTimeIndex axis{};
  arimaRequest(run, reader, &q, &axis);
  // EXTREME=2 or 3: the tests and the identification read the series cleaned of its extreme
  // values (buffer 2); the chosen model is estimated on the series.
  if ((run->extremeCount == 2 || run->extremeCount == 3) && out->idmStatus == DiagStepStatus::kDone) {
    int32_t* positions = nullptr;
    int32_t removed = 0;
    const DiagStatus cleaned = cleanExtremes(run, firstTime, run->seriesBuffers[1], &positions, &removed);
    hostPoolReset(pools.a);
    if (cleaned == DiagStatus::kNoMemory) return DiagStatus::kNoMemory;
    if (removed > 0) {
      q.screened = run->seriesBuffers[1];
      q.screenedFilled = run->seriesBuffers[2];
      q.screenedIndices = positions;
      q.screenedCount = removed;
      q.seriesPrepMode = run->extremeCount;
    }
  }
  const DiagStatus rc = diagArimaIdentify(&q, &out->arima);
  // The series takes both models when its regressors' fits asked for the second.
  if (run->ident) run->ident->modelSelector = out->arima.regressorsFirstAdded ? 2 : run->arimaSelector;
  if (out->arima.emptyTests + out->arimaFinal.emptyTests > 0) {
    // Once a series, named by the series and, in a BY run, its group: the note names no test,
    // so one line for each empty test (lag-1, seasonal, joint, final pass) said the same thing
    // over again.
    const Name32& name = run->seriesRecords[index].name;
    const std::string by = diagByGroupClause(reader);
    diagIssue(run, MSG761_UNIT_ROOT_TEST_SERIES_GAVE, 4, name.length > 32 ? 32 : name.length, name.text, by.c_str());
  }
  hostPoolReset(pools.b);
  hostPoolReset(pools.c);
  hostPoolReset(pools.a);
  return rc;
}

// The noise orders of a model as the notes name it: "ARIMA(0,1,1)", with the seasonal orders.
void modelText(const DiagArimaModel& noise, char (&model)[96]) {
  int n = std::snprintf(model, sizeof model, "ARIMA(%d,%d,%d)", noise.p, noise.d, noise.q);
  if (noise.seasonalP + noise.seasonalD + noise.seasonalQ > 0 && n > 0 && n < static_cast<int>(sizeof model))
    std::snprintf(model + n, sizeof model - static_cast<size_t>(n), "(%d,%d,%d)%d", noise.seasonalP, noise.seasonalD,
                  noise.seasonalQ, noise.season);
}

// A catalog text by set and number (a message macro stands for both).
struct CauseText {
  int32_t set, number;
};
// What failed in the fit that left a regressor out as unstable, as its note says it; the
// general cause (fallback) where the fit did not tell.
std::string unstableCauseText(uint8_t code, CauseText fallback) {
  using Text = CauseText;
  Text m = fallback;
  switch (static_cast<UnstableCause>(code & ~kUnstableCausePlainFailedToo)) {
    case UnstableCause::kArBound: m = Text{MSG761_AR_ESTIMATE_REACHED_BOUND_AR}; break;
    case UnstableCause::kMaBound: m = Text{MSG761_MA_ESTIMATE_REACHED_BOUND_MA}; break;
    case UnstableCause::kDenominatorBound: m = Text{MSG761_DENOMINATOR_TRANSFER_FUNCTION_REACHED}; break;
    case UnstableCause::kAtBound: m = Text{MSG761_ESTIMATE_REACHED_BOUND}; break;
    case UnstableCause::kNoImprovement: m = Text{MSG761_NO_STEP_IMPROVED_FIT}; break;
    case UnstableCause::kTransferFunction: m = Text{MSG761_NO_TRANSFER_FUNCTION_DELAY_NUMERATOR}; break;
    case UnstableCause::kNoCriterion: m = Text{MSG761_FIT_GAVE_NO_CRITERION}; break;
    case UnstableCause::kNone: break;
  }
  char cause[256];
  int32_t n = hostMessageTextGet(cause, static_cast<int32_t>(sizeof cause), m.set, m.number);
  std::string text(cause, static_cast<size_t>(std::clamp(n, 0, static_cast<int32_t>(sizeof cause) - 1)));
  if ((code & kUnstableCausePlainFailedToo) && m.number != fallback.number) {
    char both[400];
    n = hostMessageTextGet(both, static_cast<int32_t>(sizeof both), MSG761_FIT_WITHOUT_NUMERATOR_DENOMINATOR_TERMS,
                           text.c_str());
    text.assign(both, static_cast<size_t>(std::clamp(n, 0, static_cast<int32_t>(sizeof both) - 1)));
  }
  return text;
}

void refusedOutlierNote(DiagRunState* run, const VariableRecord* series, const char* by, const DiagArimaModel& m,
                        const char* model, const DiagArimaModel* also = nullptr, const char* alsoModel = nullptr) {
  char type[64];
  diagOutlierTypeText(m.refusedOutlierType, m.refusedOutlierLength, type);
  // Named by its _IDSTEP_: another search may keep the same outlier and go on past it.
  static constexpr const char* kSearch[3] = {"the series' own model", "the series' model with its events and inputs",
                                             "the model that takes its events and inputs first"};
  static constexpr const char* kStep[3] = {"ARIMA", "ARIMA_REG", "REG_ARIMA"};
  const int32_t step = std::clamp(m.refusedOutlierStep, 0, 2);
  const std::string cause = unstableCauseText(m.refusedOutlierCause, CauseText{MSG761_AR_MA_ESTIMATE_BOUND_NO});
  const int32_t length = series->name.length > 32 ? 32 : series->name.length;
  if (also && alsoModel) {
    // Both searches refused it: one note names both, each with its model and its own cause.
    const int32_t other = std::clamp(also->refusedOutlierStep, 0, 2);
    const std::string otherCause =
        unstableCauseText(also->refusedOutlierCause, CauseText{MSG761_AR_MA_ESTIMATE_BOUND_NO});
    diagIssue(run, 761, 974, 4, type, run->outcome.start + 1 + m.refusedOutlierTime, length, series->name.text, by,
              kSearch[step], kStep[step], kSearch[other], kStep[other], model, cause.c_str(), alsoModel,
              otherCause.c_str());
    return;
  }
  diagIssue(run, 761, 973, 4, type, run->outcome.start + 1 + m.refusedOutlierTime, length, series->name.text, by,
            kSearch[step], kStep[step], model, cause.c_str());
}
}  // namespace

// An outlier, event or input dropped because the series' model could not be fitted with it
// stays out without a word at the usual print levels: a note names it and the model (Nile's
// 1899 shift on its ARIMA(0,1,1) drives the MA estimate to its bound: the difference and the
// shift compete). The model that takes the regressors first is told of the same way.
void diagUnstableRefusalNotes(DiagRunState* run, const VariableRecord* series, SeriesReader* reader) {
  // Named by the BY group too: otherwise the same note of every group folds into one line.
  const std::string byText = diagByGroupClause(reader);
  const char* by = byText.c_str();
  const DiagArimaModel& m = run->outcome.arima;
  const DiagArimaModel& noise = m.plain ? *m.plain : m;
  char model[96];
  modelText(noise, model);
  const int32_t length = series->name.length > 32 ? 32 : series->name.length;
  const DiagArimaModel& final = run->outcome.arimaFinal;
  const bool bothRefused = m.refusedOutlierType != 0 && final.found && final.refusedOutlierType == m.refusedOutlierType &&
                           final.refusedOutlierTime == m.refusedOutlierTime &&
                           final.refusedOutlierLength == m.refusedOutlierLength;
  if (bothRefused) {
    char finalModel[96];
    modelText(final, finalModel);
    refusedOutlierNote(run, series, by, m, model, &final, finalModel);
  } else if (m.refusedOutlierType != 0) {
    refusedOutlierNote(run, series, by, m, model);
  }
  for (const bool regressorsFirst : {false, true}) {
    const DiagArimaModel& from = regressorsFirst ? final : m;
    for (const bool inputs : {false, true}) {
      const DiagRegressor* rows = inputs ? from.inputs : from.events;
      const int32_t count = inputs ? from.inputCount : from.eventCount;
      for (int32_t k = 0; rows && k < count; ++k) {
        if (rows[k].selected == '1' || rows[k].status != DiagCellStatus::kUnstableModel) continue;
        char name[33];
        const int32_t nameLength = diagRegressorName(run, inputs, k, name);
        const char* kind = inputs ? "input" : "event";
        const std::string cause = unstableCauseText(
            rows[k].unstableCause, regressorsFirst ? CauseText{MSG761_ESTIMATE_BOUND_NO_STEP_IMPROVING} : CauseText{MSG761_AR_MA_ESTIMATE_BOUND_NO});
        if (regressorsFirst)
          diagIssue(run, MSG761_NOT_KEPT_ARIMA_MODEL_SERIES_980, 4, kind, nameLength, name, length, series->name.text,
                    by, cause.c_str());
        // IDENTIFY=ARIMA alone: the regressors-first model is the way round it, taken here at
        // an MA bound.
        else if (run->arimaSelector == 0 && m.regressorsFirstAdded)
          diagIssue(run, MSG761_NOT_KEPT_ARIMA_MODEL_SERIES_975, 4, kind, nameLength, name, length, series->name.text,
                    by, model, cause.c_str());
        else if (run->arimaSelector == 0)
          diagIssue(run, MSG761_NOT_KEPT_ARIMA_MODEL_SERIES, 4, kind, nameLength, name, length, series->name.text, by,
                    model, cause.c_str());
        else
          diagIssue(run, MSG761_NOT_KEPT_ARIMA_MODEL_SERIES_971, 4, kind, nameLength, name, length,
                    series->name.text, by, model, cause.c_str());
      }
    }
  }
  // A required regressor left out as collinear: REQUIRED=YES cannot keep it, and says so.
  for (const bool inputs : {false, true}) {
    const DiagArimaModel& from = m;
    const DiagRegressor* rows = inputs ? from.inputs : from.events;
    const int32_t count = inputs ? from.inputCount : from.eventCount;
    for (int32_t k = 0; rows && k < count; ++k) {
      if (rows[k].selected == '1' || rows[k].required != 1 || rows[k].status != DiagCellStatus::kCollinearity) continue;
      char name[33];
      const int32_t nameLength = diagRegressorName(run, inputs, k, name);
      diagIssue(run, MSG761_ASKED_FOR_REQUIRED_YES_NOT, 2, inputs ? "input" : "event", nameLength, name, length,
                series->name.text, by);
    }
  }
  // A required regressor whose fit failed is left out too, which REQUIRED=YES does not say: told
  // (an unstable fit has its note above), for each model that stands with its regressors.
  for (const DiagArimaModel* from : {&m, &final}) {
    if (!from->found || from->regressorStatus != 0) continue;
    for (const bool inputs : {false, true}) {
      const DiagRegressor* rows = inputs ? from->inputs : from->events;
      const int32_t count = inputs ? from->inputCount : from->eventCount;
      for (int32_t k = 0; rows && k < count; ++k) {
        const DiagCellStatus st = rows[k].status;
        if (rows[k].selected == '1' || rows[k].required != 1 || st == DiagCellStatus::kOk ||
            st == DiagCellStatus::kCollinearity || st == DiagCellStatus::kUnstableModel)
          continue;
        char name[33];
        const int32_t nameLength = diagRegressorName(run, inputs, k, name);
        diagIssue(run, MSG761_LEFT_OUT_ARIMA_MODEL_SERIES, 2, inputs ? "input" : "event", nameLength, name,
                  length, series->name.text, by, diagStatusCellText(cellCodeOf(st)));
      }
    }
  }
  // Every other event and input left out of a model that stands: named once, with the cause in
  // words and its t value as a plain regression in the model written.
  auto inputVariesOverFit = [&](int32_t k) {
    if (k >= run->inputCount) return false;
    const VariableRecord& input = run->seriesRecords[run->forecastCount + k];
    std::vector<double> x(static_cast<size_t>(std::max(ztsPeriodCount(reader), 1)), kMissing);
    if (input.usableCount <= 0 || ztsCall<kOpReadSeries>(reader, input.index, x.data()) != ReaderStatus::kDone)
      return false;
    double first = kMissing;
    for (int32_t t = run->outcome.start; t <= run->outcome.end && t < static_cast<int32_t>(x.size()); ++t) {
      if (numIsMissing(x[static_cast<size_t>(t)])) continue;
      if (numIsMissing(first)) first = x[static_cast<size_t>(t)];
      else if (x[static_cast<size_t>(t)] != first) return true;
    }
    return false;
  };
  for (const bool regressorsFirst : {false, true}) {
    const DiagArimaModel& from = regressorsFirst ? final : m;
    if (!from.found || from.regressorStatus != 0) continue;
    for (const bool inputs : {false, true}) {
      const DiagRegressor* rows = inputs ? from.inputs : from.events;
      const int32_t count = inputs ? from.inputCount : from.eventCount;
      for (int32_t k = 0; rows && k < count; ++k) {
        const DiagCellStatus st = rows[k].status;
        // Told above: an unstable fit, and a required one left out.
        if (rows[k].selected == '1' || st == DiagCellStatus::kUnstableModel || rows[k].required == 1) continue;
        char cause[320];
        int32_t n = 0;
        const char* label = diagStatusCellText(cellCodeOf(st));
        switch (st) {
          case DiagCellStatus::kNotCausal: n = hostMessageTextGet(cause, sizeof cause, 761, 9860); break;
          case DiagCellStatus::kXModelFailed: n = hostMessageTextGet(cause, sizeof cause, 761, 9861); break;
          case DiagCellStatus::kNotImproved: n = hostMessageTextGet(cause, sizeof cause, 761, 9862); break;
          case DiagCellStatus::kInsignificant: n = hostMessageTextGet(cause, sizeof cause, 761, 9863); break;
          case DiagCellStatus::kIncorrectSign: n = hostMessageTextGet(cause, sizeof cause, 761, 9864); break;
          case DiagCellStatus::kCollinearity: n = hostMessageTextGet(cause, sizeof cause, 761, 9865); break;
          case DiagCellStatus::kNotOneOfBest: n = hostMessageTextGet(cause, sizeof cause, 761, 9868); break;
          case DiagCellStatus::kNoVariance:
            // An event varies over the fit span, else it goes as All Same Values: here the
            // series' differences took it out.
            if (!inputs && (rows[k].d > 0 || rows[k].seasonalD > 0)) {
              n = hostMessageTextGet(cause, sizeof cause, 761, 9871, label);
              break;
            }
            [[fallthrough]];
          case DiagCellStatus::kSmallVariance:
            // An input that varies over the fit span yet goes for want of variance was taken
            // out by the series' differences, as such an event is.
            if (inputs && (rows[k].d > 0 || rows[k].seasonalD > 0) && inputVariesOverFit(k)) {
              n = hostMessageTextGet(cause, sizeof cause, 761, 9871, label);
              break;
            }
            n = hostMessageTextGet(cause, sizeof cause, 761, 9866, label);
            break;
          case DiagCellStatus::kNotFound:
            if (!inputs) {
              n = hostMessageTextGet(cause, sizeof cause, 761, 9872, label);
              break;
            }
            n = hostMessageTextGet(cause, sizeof cause, 761, 9867, label);
            break;
          case DiagCellStatus::kAllSameValues:
            n = hostMessageTextGet(cause, sizeof cause, 761, 9866, label);
            break;
          default: n = hostMessageTextGet(cause, sizeof cause, 761, 9867, label); break;
        }
        cause[std::clamp(n, 0, static_cast<int32_t>(sizeof cause) - 1)] = '\0';
        char statistic[160];
        n = numIsMissing(rows[k].writtenT) ? hostMessageTextGet(statistic, sizeof statistic, 761, 9870)
                                      : hostMessageTextGet(statistic, sizeof statistic, 761, 9869, rows[k].writtenT);
        statistic[std::clamp(n, 0, static_cast<int32_t>(sizeof statistic) - 1)] = '\0';
        char name[33];
        const int32_t nameLength = diagRegressorName(run, inputs, k, name);
        const char* kind = inputs ? "input" : "event";
        if (regressorsFirst)
          diagIssue(run, 761, 9353, 4, kind, nameLength, name, length, series->name.text, by, cause, statistic);
        else
          diagIssue(run, 761, 9352, 4, kind, nameLength, name, length, series->name.text, by, cause, statistic);
      }
    }
  }
  // An input constant over the fit span cannot enter a model, yet a change of it in the lead (a
  // price cut announced) is what the forecasts should follow: told, with the values.
  const int32_t periods = ztsPeriodCount(reader);
  std::vector<double> values;
  for (int32_t k = 0; k < run->inputCount && k < m.inputCount && m.inputs && m.found; ++k) {
    if (m.inputs[k].selected == '1' || (final.found && final.inputs && k < final.inputCount &&
                                        final.inputs[k].selected == '1'))
      continue;
    const VariableRecord& input = run->seriesRecords[run->forecastCount + k];
    values.assign(static_cast<size_t>(std::max(periods, 1)), kMissing);
    if (input.usableCount <= 0 || ztsCall<kOpReadSeries>(reader, input.index, values.data()) != ReaderStatus::kDone)
      continue;
    const DiagSeriesOutcome* out = &run->outcome;
    double level = kMissing;
    bool constant = true;
    for (int32_t t = out->start; constant && t <= out->end && t < periods; ++t) {
      if (numIsMissing(values[t])) continue;
      if (numIsMissing(level)) level = values[t];
      else constant = values[t] == level;
    }
    if (!constant || numIsMissing(level)) continue;
    for (int32_t t = series->lastIndex + 1; t < periods; ++t) {
      if (numIsMissing(values[t]) || values[t] == level) continue;
      char name[33];
      const int32_t nameLength = diagRegressorName(run, true, k, name);
      diagIssue(run, 761, 9602, 2, nameLength, name, length, series->name.text, by, level, values[t],
                t - series->lastIndex);
      break;
    }
  }
  // The final model's own outlier search, on its noise model (both named in one note above when
  // both refused the same outlier).
  if (final.found && final.refusedOutlierType != 0 && !bothRefused) {
    char finalModel[96];
    modelText(final, finalModel);
    refusedOutlierNote(run, series, by, final, finalModel);
  }
}

namespace {

// The candidate events and inputs of the unobserved components step, screened as the ARIMAX
// model building screens them, whether or not the ARIMA step ran. kNoMemory stops the series.
DiagStatus ucmScreenStep(DiagRunState* run, SeriesReader* reader) {
  DiagSeriesOutcome* out = &run->outcome;
  if (run->inputCount + run->eventRequestCount == 0) return DiagStatus::kDone;
  DiagPools pools = diagPools(run);
  DiagArimaRequest q{};
  SeriesTimeIndex axis{};
  arimaRequest(run, reader, &q, &axis);
  const DiagStatus rc = diagArimaxScreen(&q, &out->ucmScreen);
  hostPoolReset(pools.b);
  hostPoolReset(pools.c);
  hostPoolReset(pools.d);
  hostPoolReset(pools.a);
  return rc;
}

}  // namespace

DiagSeriesOutcome* diagOutcome(DiagRunState* run) { return &run->outcome; }
const DiagSeriesOutcome* diagOutcome(const DiagRunState* run) { return &run->outcome; }

// Why a transformation the statements ask for cannot be made, and what it leaves each family
// (the smoothing models need it; ARIMA and UCM model the series untransformed).
static void transformRefused(DiagRunState* run, SeriesReader* reader, int32_t index, DiagCellStatus why) {
  const DiagSeriesOutcome* out = &run->outcome;
  KeywordText keyword{};
  LabelText label{};
  (void)xformKeyword(out->transformCode, &keyword, &label);
  std::string code(keyword.text, keyword.length);
  code.erase(code.find_last_not_of(' ') + 1);
  const char* reason = why == DiagCellStatus::kNonPositive ? "it has values at or below zero"
                       : why == DiagCellStatus::kImproperValue ? "it has values outside the range the transformation takes"
                                                               : diagStatusCellText(cellCodeOf(why));
  std::string effect;
  if (run->esmWanted) effect = "; no smoothing model is fitted";
  const char* untransformed = run->arimaWanted && run->ucmWanted ? "ARIMA and UCM model the series untransformed"
                              : run->arimaWanted                  ? "ARIMA models the series untransformed"
                              : run->ucmWanted                    ? "UCM models the series untransformed"
                                                                  : nullptr;
  if (untransformed) effect += std::string(effect.empty() ? "; " : ", and ") + untransformed;
  const Name32& name = run->seriesRecords[index].name;
  const char* group = nullptr;
  const int32_t n = reader->dataSet.object ? hostByGroupText(reader->dataSet.object, &group) : 0;
  const std::string by = n > 0 && group ? " of the BY group " + std::string(group, static_cast<size_t>(n)) : std::string();
  diagIssue(run, MSG761_TRANSFORMATION_CANNOT_APPLIED_SERIES, 2, code.c_str(), name.length > 32 ? 32 : name.length,
            name.text, by.c_str(), reason, effect.c_str());
}

void diagSeries(DiagRunState* run, SeriesReader* reader, int32_t index, int32_t* idmFailed, int32_t* esmFailed,
                int32_t* arimaFailed, int32_t* ucmFailed) {
  if (const DiagStandIn* standIn = diagStandIn(); standIn && standIn->series) {
    standIn->series(run, reader, index, idmFailed, esmFailed, arimaFailed, ucmFailed);
    return;
  }
  DiagSeriesOutcome* out = &run->outcome;
  *out = DiagSeriesOutcome{};
  // Messages raised so far: a series every family fails without a word of its own is told once.
  const int32_t toldBefore = run->warningCount + run->errorCount + run->heldWarnings + run->heldErrors;
  out->demandMeasure = kMissing;
  out->idmStatistics[0] = out->idmStatistics[1] = out->esmStatistic = kMissing;
  run->idmChosen = 0;
  std::memset(&run->specRecord, 0, sizeof run->specRecord);
  DiagPools pools = diagPools(run);
  VariableRecord* series = &run->seriesRecords[index];

  // Reading and the intermittency screening.
  int32_t length = 0, usable = 0;
  diagReadSeries(run, reader, index, &length, &usable);
  if (statusFails(seriesStatusOf(run->runCode)) || out->allMissing || out->allZero || out->constant) {
    failSeries(run, index);
    return;
  }
  const double* dates = ztsDates(reader);
  IdmDemandSeries* demand = nullptr;
  char align[2] = {reader->align ? reader->align : 'B', 0};
  IdmSeriesStatus r =
      idmDemandSeriesCreate(pools.a, pools.a, 0, 0, &run->interval, align, screeningSeason(run, usable), &demand);
  if (r == IdmSeriesStatus::kHostCondition || conditionStop(run)) {
    if (seriesStatusOf(run->runCode) != DiagSeriesStatus::kStopGroup) stop(run);
    return;
  }
  bool intermittent = false;
  if (!idmSeriesFailed(r) && demand) {
    // The demand times are those of the usable values.
    r = idmDemandSeriesBuild(demand, usable, run->seriesBuffers[0], dates ? dates + out->start : nullptr, nullptr,
                             run->intermittency->base, 0, 0);
    out->idmStatus = idmStepStatus(r);
    double measure = 0.0;
    // A series without demands leaves the measure missing.
    (void)idmDemandClass(demand, 0, &measure, nullptr);
    out->demandMeasure = measure;
    out->demandCount = demand->demandCount;
    intermittent = !idmSeriesFailed(r) && !numIsMissing(measure) && measure >= run->intermittency->threshold &&
                   demand->demandCount > 1;
  }
  if (intermittent) {
    // The hold-out is held out of the demand models too, as the engine holds it out of them: the
    // methods are chosen and scored on the values before it.
    out->holdout = diagHoldoutOf(run, usable);
    if (usable < out->holdout) {
      idmDemandSeriesFree(&demand);
      run->runCode = runCodeOf(DiagSeriesStatus::kHoldoutTooLong);
      failSeries(run, index);
      return;
    }
    IdmSeriesStatus built = IdmSeriesStatus::kOk;
    if (out->holdout > 0) {
      idmDemandSeriesReset(demand);
      built = idmDemandSeriesBuild(demand, usable, run->seriesBuffers[0], dates ? dates + out->start : nullptr, nullptr,
                                   run->intermittency->base, 0, out->holdout);
    }
    requiredLeftIntermittent(run, series, reader);
    intermittentPath(run, index, demand, built, idmFailed);
    if (seriesStatusOf(run->runCode) == DiagSeriesStatus::kStopGroup) return;
    hostPoolReset(pools.a);
    if (run->printLevel != 0) dtabSeriesTables(run, series, index, reader);
    return;
  }
  idmDemandSeriesFree(&demand);
  hostPoolReset(pools.a);

  // The full path: the range common to the series and its inputs.
  int32_t start = series->firstIndex, end = series->lastIndex;
  for (int32_t k = 0; k < run->inputCount; ++k) {
    const VariableRecord& input = run->seriesRecords[run->forecastCount + k];
    if (input.usableCount <= 0) continue;
    start = numMaxInt(start, input.firstIndex);
    end = numMinInt(end, input.lastIndex);
  }
  out->start = start;
  out->end = end;
  diagPrepareSeries(run, reader, index);
  if (statusFails(seriesStatusOf(run->runCode)) || out->allMissing || out->allZero || out->constant) {
    failSeries(run, index);
    return;
  }
  const int32_t n = out->length;
  out->longSeries = n > run->minTrend ? 1 : 0;
  out->workingSeason = run->seasonLength;
  if (run->seasonLength > 1 && n < run->minSeasons * run->seasonLength) out->workingSeason = 1;

  // The transformation of the series as the statements give it; kTransformAuto lets the
  // smoothing step compare the series with its logarithm.
  out->transformCode = run->transform ? run->transform->code : 0;
  out->transformParameter = run->transform ? run->transform->parameter : 0.0;
  out->transformOption = backTransformOption(run);

  // The transformation is decided once, on the fitted span, and every family uses it: with
  // TYPE=AUTO the log test decides for the smoothing models too.
  const double transformSig =
      run->transform && run->transform->sigLevel > 0.0 && run->transform->sigLevel < 1.0 ? run->transform->sigLevel : run->sigLevel;
  const DiagCellStatus choice = diagArimaTransform(out->transformCode, out->transformParameter, out->transformOption,
                                            run->seriesBuffers[0], n, out->holdout, out->workingSeason,
                                            transformSig, pools.a, &out->chosenTransform, &out->chosenParameter);
  hostPoolReset(pools.a);
  if (choice == DiagCellStatus::kNoMemory) {
    stop(run);
    return;
  }
  out->arimaStatus = choice;
  if (choice != DiagCellStatus::kOk && out->transformCode != kTransformAuto) transformRefused(run, reader, index, choice);
  const int32_t smoothingTransform = out->transformCode == kTransformAuto ? out->chosenTransform : out->transformCode;

  const double firstTime = dates ? dates[out->start] : 0.0;
  const DiagStepStatus status = diagSeasonalityTest(run, smoothingTransform, firstTime);
  if (status == DiagStepStatus::kNoMemory) {
    stop(run);
    return;
  }
  if (run->esmWanted) {
    if (status == DiagStepStatus::kDone) {
      EsmSpecRecord* spec = &run->specRecord.sizeSpec;
      (void)esmSpecDefaults(spec);
      spec->modelCode = out->esmChosen;
      spec->transform = out->esmTransform;
      spec->transformParameter = out->transformCode == kTransformAuto ? 0.0 : out->transformParameter;
      spec->transformOption = out->transformOption;
      spec->selectionCode = run->criterion;
      spec->stability = 1;
      spec->variance = kMissing;
      weightsUnset(spec);
      run->specRecord.selectionCode = run->criterion;
    } else {
      out->esmStatistic = kMissing;
      *esmFailed = 1;
    }
  }
  hostPoolReset(pools.a);

  // The ARIMA and UCM families, when wanted.
  if (run->arimaWanted) {
    out->arima.cappedP = -1;
    if (arimaStep(run, reader, index, firstTime) == DiagStatus::kNoMemory) {
      stop(run);
      return;
    }
    if (out->arima.seasonalTermsPassedOver)
      diagIssue(run, MSG761_SEASONAL_AR_MA_TERMS_SERIES, 2, series->name.length > 32 ? 32 : series->name.length,
                series->name.text, out->workingSeason, out->length - out->holdout);
    if (out->arima.cappedP >= 0) {
      const int32_t length = series->name.length > 32 ? 32 : series->name.length;
      const ArimaControl* a = run->arima;
      diagIssue(run, MSG761_PROPOSES_AR_ORDER_MA_ORDER, 2, a && a->identMethod == 2 ? "SCAN" : "ESACF", out->arima.cappedP, out->arima.cappedQ,
                length, series->name.text);
    }
    if (!out->arima.found) *arimaFailed = 1;
    else diagUnstableRefusalNotes(run, series, reader);
    // The regressors-first model that could not be fitted is written nowhere: what stands in
    // its place is told, since its required events and inputs are gone with it.
    const int32_t selector = run->ident ? run->ident->modelSelector : 0;
    if (out->arima.found && selector != 0 && out->arimaFinal.inputCount + out->arimaFinal.eventCount > 0 &&
        !out->arimaFinal.found) {
      const std::string by = diagByGroupClause(reader);
      diagIssue(run, MSG761_ARIMA_MODEL_SERIES_TAKES_EVENTS, 2, series->name.length > 32 ? 32 : series->name.length,
                series->name.text, by.c_str(),
                selector == 1 ? "the series' own ARIMA model, without its events and inputs, is written in its place"
                              : "only the model that takes them after the series' own ARIMA model is written");
    }
  }
  const bool otherModel = (run->esmWanted && !*esmFailed) || (run->arimaWanted && !*arimaFailed);
  if (run->ucmWanted &&
      (ucmScreenStep(run, reader) == DiagStatus::kNoMemory ||
       diagUcmStep(run, reader, index, otherModel, ucmFailed) == DiagStatus::kNoMemory)) {
    stop(run);
    return;
  }

  // A series counts as failed once when every family it was to get failed.
  const int32_t wanted = (run->esmWanted ? 1 : 0) + (run->arimaWanted ? 1 : 0) + (run->ucmWanted ? 1 : 0);
  const int32_t failed = (run->esmWanted && *esmFailed ? 1 : 0) + (run->arimaWanted && *arimaFailed ? 1 : 0) +
                         (run->ucmWanted && *ucmFailed ? 1 : 0);
  if (wanted > 0 && failed == wanted) {
    ++run->failureCount;
    if (run->warningCount + run->errorCount + run->heldWarnings + run->heldErrors == toldBefore) {
      const Name32& name = run->seriesRecords[index].name;
      diagIssue(run, MSG761_NO_MODEL_FAMILIES_ASKED_FOR, 2, name.length > 32 ? 32 : name.length, name.text);
    }
  }

  if (run->printLevel != 0) dtabSeriesTables(run, series, index, reader);
}

int32_t diagFragileSeasonVerdict(const double* x, int32_t n, int32_t s, double sig) {
  const FragileVerdict f = numFragileSeasonVerdict(x, n, s, sig);
  return f == FragileVerdict::kNoMemory ? -1 : f == FragileVerdict::kFragile ? 1 : 0;
}

// Seasonality decision and the best smoothing candidate, on buffer 1 with the hold-out.
DiagStepStatus diagSeasonalityTest(DiagRunState* run, int32_t transformCode, double firstTime) {
  DiagSeriesOutcome* out = &run->outcome;
  const double* x = run->seriesBuffers[0];
  const int32_t n = out->length;
  const int32_t s = out->workingSeason;
  const int32_t code = run->smoothing ? run->smoothing->selectionCode : kEsmBest;
  const double sig = run->smoothing && run->smoothing->sigLevel > 0.0 ? run->smoothing->sigLevel : run->sigLevel;

  int32_t decision;
  bool bothKinds = false;
  if (code == kEsmBestN || s < 2) {
    decision = kEsmBestN;
  } else if (code == kEsmBestS) {
    decision = kEsmBestS;
  } else {
    SeasonalityStatus t = numSeasonalityTest(x, n, nullptr, 0, 1, s, kHalfEpsilon, sig, out->seasonalStatistic);
    if (t == SeasonalityStatus::kNoMemory) return DiagStepStatus::kNoMemory;
    if (t == SeasonalityStatus::kOverBudget)
      hostMessageIssue(MSG761_SEASONALITY_TEST_PASSED_OVER_FOR, s, kSeasonalityTestLongest);
    if (t == SeasonalityStatus::kNotSeasonal) {
      // Not seasonal as it stands: try the first differences.
      const int32_t lag[1] = {1};
      t = numSeasonalityTest(x, n, lag, 1, 1, s, kHalfEpsilon, sig, out->seasonalStatistic);
      if (t == SeasonalityStatus::kNoMemory) return DiagStepStatus::kNoMemory;
    }
    decision = t == SeasonalityStatus::kSeasonal ? kEsmBestS : kEsmBestN;
    if (decision == kEsmBestN) {
      const FragileVerdict f = numFragileSeasonVerdict(x, n, s, sig);
      if (f == FragileVerdict::kNoMemory) return DiagStepStatus::kNoMemory;
      bothKinds = f == FragileVerdict::kFragile;
    }
  }
  out->seasonalDecision = decision;

  // The candidates: the verdict's kind, or, when the verdict is fragile, both kinds side by side.
  static const int32_t kSeasonalList[3] = {kEsmSeasonal, kEsmAddWinters, kEsmWinters};
  static const int32_t kPlainList[3] = {kEsmSimple, kEsmLinear, kEsmDampTrend};
  int32_t list[6];
  const int32_t per = out->longSeries ? 3 : 1;
  int32_t k = 0;
  if (decision == kEsmBestN)
    for (int32_t j = 0; j < per; ++j) list[k++] = kPlainList[j];
  if (decision == kEsmBestS || bothKinds)
    for (int32_t j = 0; j < per; ++j) list[k++] = kSeasonalList[j];
  const bool compareLog = transformCode == kTransformAuto;
  const int32_t t1 = compareLog ? 0 : transformCode;
  for (int32_t j = 0; j < k; ++j) {
    out->esmCandidates[j] = list[j];
    if (compareLog) out->esmCandidates[k + j] = list[j];
  }
  out->esmCandidateCount = compareLog ? 2 * k : k;

  double p = out->transformParameter;
  if (transformCode == kTransformLogit && xformLogitScale(x, n, &p) != 0) p = kMissing;
  const int32_t h = out->holdout;
  const int32_t back = out->transformOption;
  int32_t p1 = -1, p2 = -1;
  // The engine's lead is not known here: its default, or a season.
  const int32_t lead = esmDomainLead(0, s);
  const EsmSelectStatus r1 = esmSelectModel(x, n, lead, &run->interval, firstTime, s, run->weekSeason, run->criterion, h,
                                            0, list, k, t1, p, back, out->esmScores, nullptr, &p1);
  EsmSelectStatus r2 = EsmSelectStatus::kOk;
  if (compareLog)
    r2 = esmSelectModel(x, n, lead, &run->interval, firstTime, s, run->weekSeason, run->criterion, h, 0, list, k,
                        kTransformLog, p, back, out->esmScores + k, nullptr, &p2);
  if (r1 == EsmSelectStatus::kHostCondition || r2 == EsmSelectStatus::kHostCondition) {
    if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
    return DiagStepStatus::kNoMemory;
  }

  auto mapped = [](EsmSelectStatus r) {
    switch (r) {
      case EsmSelectStatus::kHostCondition: return DiagStepStatus::kNoMemory;
      case EsmSelectStatus::kTransformFailed: return DiagStepStatus::kNotTransformed;
      case EsmSelectStatus::kNoneCreated: return DiagStepStatus::kNotInitialized;
      case EsmSelectStatus::kNoneEstimated: return DiagStepStatus::kNotEstimated;
      case EsmSelectStatus::kNoneScored: return DiagStepStatus::kNotPredicted;
      default: return DiagStepStatus::kNotSelected;
    }
  };
  const bool ok1 = r1 == EsmSelectStatus::kOk, ok2 = compareLog && r2 == EsmSelectStatus::kOk;
  bool logWins = false;
  if (!ok1 && !ok2) {
    out->idmStatus = mapped(r1);
    return out->idmStatus;
  }
  if (ok2) logWins = !ok1 || fitIsBetter(out->esmScores[p1], out->esmScores[k + p2], run->criterion) > 0;
  if (logWins) {
    out->esmChosen = list[p2];
    out->esmStatistic = out->esmScores[k + p2];
    out->esmTransform = kTransformLog;
  } else {
    out->esmChosen = list[p1];
    out->esmStatistic = out->esmScores[p1];
    out->esmTransform = compareLog ? 0 : transformCode;
  }
  out->idmStatus = DiagStepStatus::kDone;
  return DiagStepStatus::kDone;
}

}  // namespace qtx
