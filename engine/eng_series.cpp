// One dependent series from its values to its forecasts: read, pre-adjusted, checked for
// enough data, hold-back and ending zeros, its model selected (with the relaxations and the
// built-in model as the last resort), fitted and written. Every way a series ends without a
// fitted model goes through engFailSeries with its SeriesStatus.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "engine/eng_state.h"
#include "engine/output/eng_print.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {
namespace {

constexpr double kDivideGuard = 1.3407807929942596e154;

const EngModelTree& tree() { return engActiveModelTree(); }

void giveBackValues(EngineRunState* run) {
  if (run->seriesValues) hostPoolFree(run->nodePool, run->seriesValues, -1);
  if (run->seriesUnadjusted) hostPoolFree(run->nodePool, run->seriesUnadjusted, -1);
  run->seriesValues = run->seriesUnadjusted = nullptr;
}

void resetSeriesPools(EngineRunState* run) {
  for (HostPool* pool : {run->modelPool, run->seriesPool, run->estimatesPool})
    if (pool) hostPoolReset(pool);
}

StepStatus outOfMemory(EngineRunState* run, VariableRecord* v) {
  hostConditionReport(hostConditionPending());
  engFailSeries(run, v, SeriesStatus::kFailed, 8, 204);
  return StepStatus::kDone;
}

bool usable(double x) { return std::isfinite(x); }

// Pre-adjustment of one period by the first operation.
double preAdjust(int32_t op, double y, double x) {
  switch (op) {
    case 1: return y + x;
    case 2: return y - x;
    case 3: return y * x;
    case 4: return std::fabs(x) >= 1 || std::fabs(y) < std::fabs(x) * kDivideGuard ? y / x : kMissing;
    case 5: return x < y ? x : y;
    case 6: return x > y ? x : y;
    default: return y;
  }
}

// The ending zeros of the fit region.
void endZeros(EngineRunState* run, const VariableRecord* v) {
  const double* y = run->seriesValues;
  int32_t e = run->rangeFitEnd;
  int32_t p = e;
  while (p > 0 && !usable(y[p - 1])) --p;
  int32_t count = 0;
  while (p - count > 0 && y[p - count - 1] == 0) ++count;
  int32_t prior = 0, runLength = 0;
  for (int32_t k = 0; k < p - count; ++k) {
    runLength = y[k] == 0 ? runLength + 1 : 0;
    if (runLength > prior) prior = runLength;
  }
  run->endZeroCount = count;
  run->priorZeroRun = prior;
  int32_t periods = v->summary.count > 0 ? v->summary.count : run->rangePeriods;
  run->endZeroPercent = periods > 0 ? count * 100.0 / periods : 0;
  run->endsInZeros = count > run->endZerosMaxNum || run->endZeroPercent > run->endZerosMaxPct ? 1 : 0;
  if (periods < run->endZerosMinObs) run->endsInZeros = 0;
  if (count <= prior) run->endsInZeros = 0;
}

ModelFitStatus builtin(EngineRunState* run, VariableRecord* v, int32_t flag, int32_t reason) {
  ModelNode* out = nullptr;
  const ModelFitStatus status = tree().fitBuiltin(run, v, flag, reason, run->currentList, &out);
  engStopIfFatal(run, status);
  if (status == ModelFitStatus::kDone) {
    // The list the built-in model stands in for gives back what its fits hold.
    if (run->currentList && run->currentList != out) engReleaseCurrentList(run);
    run->currentList = out;
    if (out) {
      if (out->selected) out->selected->status = SeriesStatus::kBuiltinReplaced;
      else out->status = SeriesStatus::kBuiltinReplaced;
    }
  }
  return status;
}

// The built-in smoothing model in the list's place, said once it forecasts the series: when it
// fails too, the series' failure alone is told (a warning that it forecasts the series, then
// one that it cannot be forecast, said both). A chosen model that left leads without a forecast
// has said so already, with its reason.
ModelFitStatus fallBack(EngineRunState* run, VariableRecord* v, int32_t flag) {
  const ModelFitStatus status = builtin(run, v, flag, 2);
  if (status == ModelFitStatus::kDone && run->builtinToldSerial != run->seriesSerial)
    engIssue(run, MSG762_NO_MODEL_SELECTION_LIST_COULD, static_cast<int32_t>(v->name.length), v->name.text);
  return status;
}

void markRows(EngineRunState* run, VariableRecord* v, int32_t final) {
  if (engMarkSelectedRows(run, v, run->currentList, final) != StepStatus::kDone) engOutputFailed(run, &run->outputs[kOutStatSelect]);
}

// The series' pre-adjustment by its ADJUST statements, each applied whole or not at all, and the
// re-trim of what it made missing. False when memory ran out.
[[nodiscard]] bool preAdjustSeries(EngineRunState* run, VariableRecord* v, int32_t n, int64_t length) {
  EngVariableSettings* settings = engVariable(v);
  bool adjusted = false;
  for (int32_t a = 0; a < run->adjustStmtCount; ++a) {
    const AdjustStmt& st = run->adjustStmts[a];
    if (st.targetVariable != v->varNumber || st.operation1 == 0) continue;
    double* scratch = static_cast<double*>(hostPoolAlloc(run->nodePool, (length > 0 ? length : 1) * 8, kPoolFlagsWork4));
    if (!scratch) return false;
    // The statement is applied whole or not at all.
    double* result = static_cast<double*>(hostPoolAlloc(run->nodePool, (length > 0 ? length : 1) * 8, kPoolFlagsWork4));
    if (!result) return false;
    std::memcpy(result, run->seriesValues, static_cast<size_t>(length) * 8);
    bool complete = true;
    for (int32_t j = 0; j < st.variableCount && complete; ++j) {
      for (int64_t i = 0; i < length; ++i) scratch[i] = kMissing;
      const ReaderStatus r = engSeriesRead(run, static_cast<int32_t>(&st.first[j] - run->variableTable), scratch);
      if (r == ReaderStatus::kNoMemory) return false;
      if (r != ReaderStatus::kDone) {
        engIssue(run, MSG762_ADJUSTING_SERIES_ADJUST_STATEMENT_FOR, static_cast<int32_t>(v->name.length), v->name.text);
        complete = false;
        break;
      }
      for (int32_t k = 0; k < n; ++k)
        if (usable(result[k]) && usable(scratch[k])) result[k] = preAdjust(st.operation1, result[k], scratch[k]);
    }
    if (complete) {
      std::memcpy(run->seriesValues, result, static_cast<size_t>(length) * 8);
      adjusted = true;
    }
    hostPoolFree(run->nodePool, result, -1);
    hostPoolFree(run->nodePool, scratch, -1);
  }
  // Re-trim what the adjustment made missing.
  if (adjusted && settings->trim != 0) {
    if (settings->trim == 1 || settings->trim == 3) {
      int32_t k = run->seriesFirst;
      while (k <= n && !usable(run->seriesValues[k - 1])) ++k;
      if (k <= n) run->seriesFirst = k;
    }
    if (settings->trim == 2 || settings->trim == 3) {
      int32_t k = run->seriesLast;
      while (k >= run->seriesFirst && k >= 1 && !usable(run->seriesValues[k - 1])) --k;
      if (k >= run->seriesFirst && k >= 1) run->seriesLast = k;
    }
  }
  return true;
}

}  // namespace

void engStopWithStatus(EngineRunState* run, StepStatus status) {
  if (status == StepStatus::kNoMemory) {
    hostConditionReport(hostConditionPending());
    run->runCode = kRunOutOfMemory;
  } else if (status == StepStatus::kStop) {
    run->runCode = kRunEngineStop;
  } else {
    run->runCode = kRunErrorStop;
  }
  engReleaseOnStop(run);
  hostStepStop(run->runCode, 0);
}

void engStopIfFatal(EngineRunState* run, SelectStatus status) {
  if (status == SelectStatus::kNoMemory) engStopWithStatus(run, StepStatus::kNoMemory);
  if (status == SelectStatus::kStop) engStopWithStatus(run, StepStatus::kStop);
}

void engStopIfFatal(EngineRunState* run, ModelFitStatus status) {
  if (status == ModelFitStatus::kNoMemory) engStopWithStatus(run, StepStatus::kNoMemory);
  if (status == ModelFitStatus::kStop) engStopWithStatus(run, StepStatus::kStop);
}

void engReleaseCurrentList(EngineRunState* run) {
  if (!run->currentList) return;
  (void)tree().releaseFit(run, run->currentList, 1);
  tree().releaseNode(run, run->currentList);
  run->currentList = nullptr;
}

namespace {

// The fallback rows of a failed series; counted (with its line of the forecast summary) when
// counted is set.
void failSeries(EngineRunState* run, VariableRecord* v, SeriesStatus status, int32_t kind, bool counted) {
  resetSeriesPools(run);
  run->seriesStatus = status;
  const StepStatus r = tree().fallbackForecast(run, v, kind, status);
  if (r == StepStatus::kNoMemory || r == StepStatus::kStop) engStopWithStatus(run, r);
  for (HostPool* pool : {run->modelPool, run->seriesPool})
    if (pool) hostPoolReset(pool);
  giveBackValues(run);
  if (counted && status != SeriesStatus::kCaughtLastValue && status != SeriesStatus::kCaughtMissing) {
    ++run->failedCount;
    engPrintFailedSeries(run, v);
  }
}

}  // namespace

void engFailSeries(EngineRunState* run, VariableRecord* v, SeriesStatus status, int32_t kind, int32_t message) {
  if (message > 0) engIssue(run, 762, message, static_cast<int32_t>(v->name.length), v->name.text);
  failSeries(run, v, status, kind, message > 0);
}

namespace {

// ENDZEROS= asks for zero forecasts of a series that ends in more zeros than it allows: the series
// gets what was asked for, told in a note, and is not counted as failed.
void zeroForecasts(EngineRunState* run, VariableRecord* v) {
  engIssue(run, 762, 213, static_cast<int32_t>(v->name.length), v->name.text);
  failSeries(run, v, SeriesStatus::kEndZeros, 9, false);
}

}  // namespace

StepStatus engProcessSeries(EngineRunState* run, VariableRecord* v, int32_t task) {
  const EngModelTree& t = tree();
  run->selectionName = run->globalSelectionName;
  run->seriesStatus = SeriesStatus::kModelled;
  ++run->seriesSerial;
  t.seriesRanges(run, v);
  if (run->inputIndexPending) {
    InputIndexStatus loaded = engInputRowIndexLoad(run);
    if (loaded == InputIndexStatus::kDone) run->inputIndexPending = 0;
    else if (loaded == InputIndexStatus::kNoMemory) return outOfMemory(run, v);
  }

  // Values: the series as read, a copy before the pre-adjustment, and the pre-adjustment.
  const int32_t n = ztsPeriodCount(&run->reader);
  int32_t extension = run->seriesExtraPeriods;
  if (run->rangeFitEnd <= 0 && extension < run->rangeLead) extension = run->rangeLead;
  const int64_t length = static_cast<int64_t>(n) + (extension > 0 ? extension : 0);
  run->seriesValues = static_cast<double*>(hostPoolAlloc(run->nodePool, (length > 0 ? length : 1) * 8, kPoolFlagsZero));
  run->seriesUnadjusted = static_cast<double*>(hostPoolAlloc(run->nodePool, (length > 0 ? length : 1) * 8, kPoolFlagsZero));
  if (!run->seriesValues || !run->seriesUnadjusted) return outOfMemory(run, v);
  for (int64_t i = 0; i < length; ++i) run->seriesValues[i] = kMissing;
  const int32_t index = static_cast<int32_t>(v - run->variableTable);
  const ReaderStatus read = engSeriesRead(run, index, run->seriesValues);
  if (read == ReaderStatus::kNoMemory) return outOfMemory(run, v);
  // A read that did not succeed is told (through the filter); the unadjusted copy is made
  // whatever the read gave.
  if (read != ReaderStatus::kDone && engMessagesCount(run, -1, 2, 1) == 1) {
    if (ztsStatusMessage(&run->reader, read) == ReaderMessageClass::kNone)
      hostMessageIssue(MSG762_SERIES_NOT_READ_COMPLETELY_READER, static_cast<int32_t>(v->name.length), v->name.text,
                       readerStatusCode(read));
  }
  std::memcpy(run->seriesUnadjusted, run->seriesValues, static_cast<size_t>(length) * 8);
  if (read == ReaderStatus::kDone && !preAdjustSeries(run, v, n, length)) return outOfMemory(run, v);

  // A group of fewer than two periods has nothing to fit: the series fails here, with its rows.
  // Its group's warning already said that its series get missing forecasts: it is counted as
  // failed without a second warning of its own.
  if (ztsPeriodCount(&run->reader) < 2) {
    failSeries(run, v, SeriesStatus::kFailed, 8, true);
    return StepStatus::kDone;
  }

  // Selection list
  run->selectSeconds = hostClock();
  ModelNode* list = nullptr;
  ListStatus loaded = t.loadSelection(run, v, task, &list, &run->selectionName);
  if (loaded == ListStatus::kNoInputModel) {
    task = 0;
    loaded = t.loadSelection(run, v, 0, &list, &run->selectionName);
  }
  if (loaded != ListStatus::kDone || !list) {
    engFailSeries(run, v, SeriesStatus::kFailed, 8, 204);
    return StepStatus::kDone;
  }
  run->currentList = list;
  const int32_t externals = list->externalCount, inactive = list->inactiveCount;
  run->savedRangeBack = run->rangeBack;

  // Hold-back
  if (run->rangeFitEnd <= 0) {
    if (run->forceBack) {
      engIssue(run, MSG762_SERIES_NO_OBSERVATION_FIT_GETS, static_cast<int32_t>(v->name.length), v->name.text);
      run->seriesStatus = SeriesStatus::kForcedBack;
      const StepStatus r = t.fallbackForecast(run, v, 1, SeriesStatus::kForcedBack);
      if (r == StepStatus::kNoMemory || r == StepStatus::kStop) engStopWithStatus(run, r);
      for (HostPool* pool : {run->modelPool, run->seriesPool})
        if (pool) hostPoolReset(pool);
      giveBackValues(run);
      return StepStatus::kDone;
    }
    const int32_t back = run->backCount;
    run->savedBack = run->backCount;
    run->rangeFitEnd = run->rangeLast;
    run->backCount = 0;
    run->rangeBack = 0;
    t.seriesRanges(run, v);
    if (run->rangeFitEnd <= 0) {
      // Not BACK= but a horizon start at or before the series' first value leaves it nothing.
      engFailSeries(run, v, SeriesStatus::kNoData, 1, numIsNonFinite(run->reader.horizonStart.value) ? 203 : 9100);
      return StepStatus::kDone;
    }
    if (back > 0) engIssue(run, MSG762_BACK_LEAVES_NO_OBSERVATION_FIT, back);
  }

  // End zeros
  endZeros(run, v);
  if (run->ignoreChoose && run->endsInZeros) {
    zeroForecasts(run, v);
    return StepStatus::kDone;
  }

  // Data checks
  if (externals == 0 && (v->firstIndex > v->lastIndex || v->summary.missing >= v->summary.count)) {
    engFailSeries(run, v, SeriesStatus::kNoData, 1, 203);
    return StepStatus::kDone;
  }
  int32_t fitCount = 0;
  for (int32_t k = 0; k < run->rangeFitEnd && k < length; ++k) fitCount += usable(run->seriesValues[k]) ? 1 : 0;
  if (run->minObs > fitCount && externals == 0 && inactive == 0) {
    engFailSeries(run, v, SeriesStatus::kTooFew, 2, 0);
    return StepStatus::kDone;
  }
  int32_t missing = 0;
  for (int32_t k = run->seriesFirst; k <= run->seriesLast && k <= length; ++k)
    missing += k >= 1 && !usable(run->seriesValues[k - 1]) ? 1 : 0;
  if (externals == 0 && missing >= v->summary.count && v->summary.count > 0) {
    engFailSeries(run, v, SeriesStatus::kFailed, 1, 203);
    return StepStatus::kDone;
  }

  if (task == 0 && run->inputIndexPending && engInputRowIndexLoad(run) == InputIndexStatus::kDone)
    run->inputIndexPending = 0;

  // A hold-out that takes the whole fit is dropped for the series: said, as BACK= is.
  if (task == 0) {
    const ModelNode* l = run->currentList;
    int32_t h = l->holdout;
    if (h > 0 && l->holdoutPercent > 0) h = std::min(h, static_cast<int32_t>(l->holdoutPercent / 100.0 * run->rangeFitEnd));
    if (h > 0 && h >= run->rangeFitEnd)
      engIssue(run, MSG762_HOLD_OUT_OBSERVATIONS_NOT_SHORTER, h, run->rangeFitEnd, static_cast<int32_t>(v->name.length),
               v->name.text);
  }

  // Selection with its relaxations
  SelectStatus selected = t.selectModel(run, v, run->currentList, task, 0);
  engStopIfFatal(run, selected);
  if (selected == SelectStatus::kNoMembers) {
    // A combination named where a list belongs selects nothing: it stands inside a list.
    if (run->currentList->combinationDocument)
      engIssue(run, MSG762_COMBINATION_NAMED_WHERE_SELECTION_LIST, static_cast<int32_t>(run->currentList->name.length),
               run->currentList->name.text);
    else
      engIssue(run, MSG762_SELECTION_LIST_NO_CANDIDATE_MODEL, static_cast<int32_t>(run->currentList->name.length),
               run->currentList->name.text);
    if (fallBack(run, v, 0) != ModelFitStatus::kDone) {
      engFailSeries(run, v, SeriesStatus::kFailed, 1, 204);
      return StepStatus::kDone;
    }
    task = 1;
    selected = SelectStatus::kDone;
  }
  if (selected == SelectStatus::kEndsInZeros) {
    zeroForecasts(run, v);
    return StepStatus::kDone;
  }
  // A list that tests both the log and the seasonality gets a third try: the log test kept,
  // the seasonality test dropped.
  const bool bothFilters = run->currentList->filters[0] && run->currentList->filters[1];
  if (selected == SelectStatus::kNoneChosen && run->currentList->filters[0]) {
    engIssue(run, MSG762_NO_MODEL_SELECTION_LIST_PASSED, static_cast<int32_t>(v->name.length), v->name.text);
    selected = t.selectModel(run, v, run->currentList, task, 2);
  }
  if (selected == SelectStatus::kNoneChosen && bothFilters) {
    engIssue(run, MSG762_NO_MODEL_SELECTION_LIST_PASSED_207, static_cast<int32_t>(v->name.length), v->name.text);
    run->currentList->filters[0] = 1;
    selected = t.selectModel(run, v, run->currentList, task, 3);
  }
  if (selected == SelectStatus::kNoneChosen) {
    // A list of one model is the user's choice of that model: no other could have been selected.
    // Said once that model is selected without the checks: when it cannot be, the built-in
    // model's warning below tells what forecasts the series.
    const ModelNode* list = run->currentList;
    const bool only = list->memberCount == 1 && list->members[0];
    if (!only)
      engIssue(run, MSG762_NO_MODEL_SELECTION_LIST_COULD_212, static_cast<int32_t>(v->name.length), v->name.text);
    selected = t.selectModel(run, v, run->currentList, task, 1);
    if (only && selected == SelectStatus::kDone)
      engIssue(run, MSG762_SERIES_DOES_NOT_PASS_CHECKS, static_cast<int32_t>(v->name.length), v->name.text,
               static_cast<int32_t>(list->members[0]->name.length), list->members[0]->name.text);
  }
  if (selected == SelectStatus::kNoneChosen && run->noAltListFlag) {
    engFailSeries(run, v, SeriesStatus::kNoAltList, 8, 204);
    return StepStatus::kDone;
  }
  if (selected == SelectStatus::kNoneChosen && !run->ignoreChoose && run->currentList->chooseCount > 0) {
    run->ignoreChoose = 1;
    selected = t.selectModel(run, v, run->currentList, task, 1);
  }
  if (selected == SelectStatus::kNoneChosen) {
    if (fallBack(run, v, 0) != ModelFitStatus::kDone) {
      engFailSeries(run, v, SeriesStatus::kFailed, 8, 204);
      return StepStatus::kDone;
    }
    task = 1;
    selected = SelectStatus::kDone;
  }
  engStopIfFatal(run, selected);
  markRows(run, v, 0);
  run->selectSeconds = hostClock() - run->selectSeconds;
  // A fatal selection stopped the step above: the fits are given back as after any selection.
  if (task == 0) (void)t.releaseFit(run, run->currentList, 0);

  // Fit
  run->fitSeconds = hostClock();
  const ModelFitStatus fitted = t.fitSelected(run, v, run->currentList, task);
  markRows(run, v, 1);
  if (fitted != ModelFitStatus::kDone) {
    if (run->noAltListFlag) {
      engFailSeries(run, v, SeriesStatus::kNoAltList, 8, 204);
      return StepStatus::kDone;
    }
    if (fallBack(run, v, 1) != ModelFitStatus::kDone) {
      engFailSeries(run, v, SeriesStatus::kFailed, 8, 204);
      return StepStatus::kDone;
    }
  }
  run->fitSeconds = hostClock() - run->fitSeconds;

  // Outputs
  const StepStatus written = t.writeSeriesOutputs(run, v, run->currentList, task);
  if (written == StepStatus::kNoMemory || written == StepStatus::kStop) engStopWithStatus(run, written);
  if (written == StepStatus::kSeriesFailed) {
    engReleaseCurrentList(run);
    for (HostPool* pool : {run->modelPool, run->seriesPool})
      if (pool) hostPoolReset(pool);
    giveBackValues(run);
    return StepStatus::kSeriesFailed;
  }
  t.releaseNode(run, run->currentList);
  run->currentList = nullptr;
  resetSeriesPools(run);
  giveBackValues(run);
  return StepStatus::kDone;
}

}  // namespace qtx
