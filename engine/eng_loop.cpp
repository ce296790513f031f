// The BY-group series loop: the group's range, every FORECAST variable in the FORECAST order
// through engProcessSeries, under a recovery point when EXCEPTIONS= asks for one, the
// fallbacks of a series ended by a host condition, the timing rows, and the group's end.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "calendar/interval.h"
#include "engine/eng_family.h"
#include "engine/eng_output.h"
#include "engine/output/eng_print.h"
#include "engine/eng_state.h"
#include "host/grammar/semantics.h"
#include "host/util/outvar.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {
namespace {

// Runs the series of a BY group one after another, optionally under a recovery point, and then
// closes the group. engInterruptHandler throws a RecoveryJump while recoveryArmed is set;
// seriesUnderRecovery catches it and lets recovered discard the queued rows and write a fallback.
// The run record carries the state between them: the armed flag, the condition count and the
// chosen model. Output queues are marked before a series and flushed after it, so the rows can
// still be withdrawn in between. The last part sorts the queued candidate rows and sets their
// selection mark.
const EngModelTree& tree() { return engActiveModelTree(); }

// Output data sets whose rows a series may take back, in the order they are marked.
constexpr int32_t kMarked[] = {kOutFor, kOutEst, kOutStat, kOutSum, kOutComponent};
// The marked queues and two more, which are discarded and flushed with them although markOutputs
// does not mark them.
constexpr int32_t kDropped[] = {kOutFor, kOutEst, kOutStat, kOutSum, kOutComponent, kOutIndep, kOutModelInfo};

// A queue that fails is reported and the others are still tried; one failure is enough for a false
// result.
bool markOutputs(EngineRunState* run) {
  bool ok = true;
  for (int32_t i : kMarked) {
    if (ztsOutMarkQueue(&run->queues[i]) == QueueStatus::kDone) continue;
    engOutputFailed(run, &run->outputs[i]);
    ok = false;
    if (i == kOutComponent) return false;
  }
  return ok;
}

// Has to come before a fallback writes its rows, or the series would appear twice in the outputs.
bool dropOutputs(EngineRunState* run) {
  bool ok = true;
  for (int32_t i : kDropped) {
    if (ztsOutDiscardQueue(&run->queues[i]) == QueueStatus::kDone) continue;
    engOutputFailed(run, &run->outputs[i]);
    ok = false;
    if (i == kOutModelInfo) return false;
  }
  return ok;
}

// Called when the series is finished, by its own models or by a fallback; after this its rows can
// no longer be withdrawn.
bool flushOutputs(EngineRunState* run) {
  bool ok = true;
  for (int32_t i : kDropped) {
    if (ztsOutFlushAll(&run->queues[i]) == QueueStatus::kDone) continue;
    engOutputFailed(run, &run->outputs[i]);
    ok = false;
    if (i == kOutModelInfo) return false;
  }
  return ok;
}

// Writes the three times of one series under its upper-case name, then clears them so that nothing
// is carried into the next series.
void timingRows(EngineRunState* run, const VariableRecord* v) {
  TimingRow rows[3];
  char name[33];
  int32_t length = v->name.length > 32 ? 32 : v->name.length;
  std::memcpy(name, v->name.text, static_cast<size_t>(length));
  hostUpcase(name, length);
  const char* operations[3] = {"SELECT", "FIT/FORECAST", "TOTAL"};
  const double seconds[3] = {run->selectSeconds, run->fitSeconds, run->seriesSeconds};
  for (int i = 0; i < 3; ++i) {
    nameSet(&rows[i].name, name, length);
    nameSet(&rows[i].operation, operations[i]);
    rows[i].seconds = seconds[i];
  }
  timingRowWrite(&run->timing, rows, 3);
  run->selectSeconds = run->fitSeconds = run->seriesSeconds = 0;
}

// The fallback of a series that a host condition ended; false when an output failure ends
// the group's loop.
bool recovered(EngineRunState* run, VariableRecord* v, StepStatus* status) {
  (void)tree().releaseFit(run, run->currentList, 1);
  if (!dropOutputs(run)) return false;
  // The model left by the interrupted attempt is let go and cleared, so that the writing step
  // below sees just what the fallback chose.
  if (run->chosenModel) {
    tree().releaseNode(run, run->chosenModel);
    run->chosenModel = nullptr;
  }
  // engProcessGroup sets this to 0 for each series, so it is 1 at the first condition.
  ++run->exceptionCount;
  // A condition during a fallback leads to a simpler one. Under setting 2 the first condition
  // gives the last value and the second missing values. Where the built-in model comes first, the
  // second condition gives the last value and the third missing values.
  if (run->exceptionCount > 1) {
    if (run->exceptionSetting == 2 || run->exceptionCount > 2) engFailSeries(run, v, SeriesStatus::kCaughtMissing, 8, 210);
    else engFailSeries(run, v, SeriesStatus::kCaughtLastValue, 7, 211);
  } else if (run->exceptionSetting == 3) {
    engFailSeries(run, v, SeriesStatus::kCaughtMissing, 8, 210);
  } else if (run->exceptionSetting == 2) {
    engFailSeries(run, v, SeriesStatus::kCaughtLastValue, 7, 211);
  } else {
    // Said once the built-in model has forecast the series: when it fails too (or a second
    // condition interrupts it), the last-value warning alone tells what the series got.
    ModelNode* chosen = nullptr;
    // The fallback when the setting is neither 2 nor 3. A fatal result stops the run before the
    // ordinary failure is looked at.
    const ModelFitStatus r = tree().fitBuiltin(run, v, 1, 3, run->currentList, &chosen);
    engStopIfFatal(run, r);
    if (r != ModelFitStatus::kDone) {
      // Counts the failed built-in model like a condition: the count is now 2, so an interruption
      // of the last-value fallback makes it 3 and leads to missing values.
      ++run->exceptionCount;
      engFailSeries(run, v, SeriesStatus::kCaughtLastValue, 7, 211);
      // The built-in model failed too: the series counts as failed.
      *status = StepStatus::kSeriesFailed;
    } else {
      hostMessageIssue(MSG762_FORECASTING_SERIES_INTERRUPTED_CONDITION, static_cast<int32_t>(v->name.length), v->name.text);
      // Handed to the run so that the common code below writes it and releases it.
      run->chosenModel = chosen;
      if (chosen) {
        if (chosen->selected) chosen->selected->status = SeriesStatus::kCaughtBuiltin;
        else chosen->status = SeriesStatus::kCaughtBuiltin;
      }
    }
    // Filled in when the interrupted attempt had not set it: with 48 periods, 6 held back and 12
    // leads it is 48 - 6 + 12 = 54.
    if (run->outRowCount <= 0) run->outRowCount = run->seriesLast - run->rangeBack + run->rangeLead;
  }
  // Disarmed before any row is written, so a condition from here on is not thrown back into
  // another fallback after part of the output is queued.
  run->recoveryArmed = 0;
  if (run->chosenModel) {
    const StepStatus r = tree().writeSeriesOutputs(run, v, run->chosenModel, 0);
    // Lack of memory and a stop end the run; another failure becomes the status of this series
    // alone.
    if (r == StepStatus::kNoMemory || r == StepStatus::kStop) engStopWithStatus(run, r);
    if (r != StepStatus::kDone) *status = r;
    tree().releaseNode(run, run->chosenModel);
    run->chosenModel = nullptr;
  }
  return true;
}

// One series under the recovery point; false when an output failure ends the group's loop.
bool seriesUnderRecovery(EngineRunState* run, VariableRecord* v, int32_t task, StepStatus* status) {
  // The marks are set before the recovery point exists, as discarding depends on them.
  if (!markOutputs(run)) return false;
  bool jumped = false;
  try {
    // Armed inside the try block, since the handler's throw needs this frame's catch to be in
    // place.
    run->recoveryArmed = 1;
    *status = engProcessSeries(run, v, task);
  } catch (const RecoveryJump&) {
    jumped = true;
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
  // A condition while the series is being ended comes back here again.
  while (jumped) {
    jumped = false;
    try {
      // Armed again on each pass, so that a condition inside the fallback also lands in the catch
      // below and asks for the next simpler one.
      run->recoveryArmed = 1;
      if (!recovered(run, v, status)) {
        run->recoveryArmed = 0;
        return false;
      }
    } catch (const RecoveryJump&) {
      jumped = true;
    }
  }
  // Both the normal path and the fallback come through here, so the flush runs with the recovery
  // point switched off.
  run->recoveryArmed = 0;
  return flushOutputs(run);
}

void resetGroupOutputs(EngineRunState* run) {
  for (OutputQueue& q : run->queues) ztsOutResetQueue(&q);
  if (run->outRowPool) hostPoolReset(run->outRowPool);
}

}  // namespace

// Leaves by an exception when a recovery point is armed, and unwinds to seriesUnderRecovery.
// Otherwise, also when no run exists, it reports the interrupt through the event and the return
// value.
int32_t engInterruptHandler(HostInterruptEvent* event) {
  ParseControl* pc = procParseControl();
  auto* run = pc ? static_cast<EngineRunState*>(pc->runState) : nullptr;
  // Only while a series is being processed or ended: back to its recovery point.
  if (run && run->recoveryArmed) throw RecoveryJump{1};
  if (event) event->status = kStatusInterrupt;
  return kStatusInterrupt2;
}

void engOutputFailed(EngineRunState* run, const DataSetRecord* record) {
  (void)run;
  const ZtsDataSetNames* names = dataSetNames(record);
  // Eight characters of library name and the terminator; the member name is passed with its length
  // and needs none.
  char library[9];
  int32_t n = static_cast<int32_t>(strTrimLength(names->library, 8));
  std::memcpy(library, names->library, static_cast<size_t>(n));
  library[n] = '\0';
  hostMessageIssue(MSG762_OUTPUT_DATA_SET_COULD_NOT, library, static_cast<int32_t>(names->member.length > 32 ? 32 : names->member.length),
                   names->member.text);
}

// Works out the group's period numbers, counted from 1, from the 0-based first and last indexes of
// the forecast variables.
void engGroupSeriesRange(EngineRunState* run) {
  run->rangeBack = run->backCount;
  run->rangeLead = run->leadCount;
  const int32_t n = ztsPeriodCount(&run->reader);
  run->rangePeriods = n;
  // Started at opposite ends so that the first variable replaces them: with indexes 3 to 47, first
  // becomes 4 and last 48. A group without forecast variables keeps n and 1.
  int32_t first = n, last = 1;
  for (int32_t i = 0; i < run->registeredCount; ++i) {
    const VariableRecord& v = run->variableTable[i];
    if (v.role != kRoleForecast) continue;
    if (v.firstIndex + 1 < first) first = v.firstIndex + 1;
    if (v.lastIndex + 1 > last) last = v.lastIndex + 1;
  }
  run->rangeFirst = first;
  run->rangeLast = last;
  run->seriesFirst = 1;
  run->seriesLast = last;
  run->rangeLastObs = last;
  const SeriesReader& r = run->reader;
  if (!numIsNonFinite(r.horizonStart.value)) {
    double k = zintck2(&r.interval, ztsFirstDate(&r), r.horizonStart.value);
    // A horizon start replaces the end found from the data: 24 intervals after the first date
    // gives 24, the last period before the horizon. seriesLast and rangeLastObs keep the data's
    // own end. The bounds are tested first because converting a double outside the int32 range is
    // undefined.
    if (!numIsNonFinite(k) && k > kInt32MinDouble && k < kInt32MaxDouble) run->rangeLast = static_cast<int32_t>(k);
  }
  // With a last period of 48, 6 held back and 12 leads, fitting ends at 42 and forecasting at 54.
  run->rangeFitEnd = run->rangeLast - run->rangeBack;
  run->rangeForecastEnd = run->rangeFitEnd + run->rangeLead;
}

// A positive value already in the run wins; otherwise the cycle is derived from the time interval,
// and 0 means none could be found.
int32_t engGroupSeasonality(EngineRunState* run) {
  if (run->seasonality > 0) return run->seasonality;
  TimeInterval season{};
  int32_t length = 0;
  TimeInterval interval = ztsInterval(&run->reader);
  return zintSeasonCycle(&interval, ztsFirstDate(&run->reader), &season, &length) == SeasonStatus::kDone ? length : 0;
}

// Builds one season index for each period of the group and for the leads beyond it, 48 + 12 = 60
// for example.
StepStatus engGroupDates(EngineRunState* run) {
  const int64_t total = static_cast<int64_t>(ztsPeriodCount(&run->reader)) + run->leadCount;
  // The previous group's array is freed and cleared first, so the early returns leave no stale
  // indexes behind.
  if (run->seasonIndexes) hostPoolFree(run->runWorkPool, run->seasonIndexes, -1);
  run->seasonIndexes = nullptr;
  if (run->seasonality <= 1 || total < 1) return StepStatus::kDone;
  // Four bytes an index, so this keeps the allocation size within 32 bits.
  if (total > kInt32Max / 4) return StepStatus::kNoMemory;
  auto* indexes = static_cast<int32_t*>(hostPoolAlloc(run->runWorkPool, total * 4, kPoolFlagsZero));
  if (!indexes) return StepStatus::kNoMemory;
  TimeInterval interval = ztsInterval(&run->reader);
  // A local copy is passed by address, so whatever the call stores there does not alter the run's
  // seasonality.
  int32_t length = run->seasonality;
  // A failure leaves every index 0.
  (void)zintSeasonIndexes(&interval, ztsFirstDate(&run->reader), 0, static_cast<int32_t>(total), indexes, &length);
  run->seasonIndexes = indexes;
  return StepStatus::kDone;
}

// Reuses the group's dates when they cover count periods. A longer request builds a new array, and
// the shorter one stays in the group pool, so pointers to it hold until the group ends.
const double* engTimeAxis(EngineRunState* run, int32_t count) {
  if (run->timeIds && run->timeIdCount >= count) return run->timeIds;
  // At least one date is made, so a count of 0 or less still gets a usable array.
  if (count < 1) count = 1;
  auto* ids = static_cast<double*>(hostPoolAlloc(run->groupPool, static_cast<int64_t>(count) * 8, kPoolFlagsZero));
  if (!ids) return nullptr;
  TimeInterval interval = ztsInterval(&run->reader);
  const double first = ztsFirstDate(&run->reader);
  for (int32_t i = 0; i < count; ++i) ids[i] = zintnx2(&interval, first, static_cast<double>(i));
  run->timeIds = ids;
  run->timeIdCount = count;
  return ids;
}

// Begins with a blank so that it can be attached to a message as it is; empty when the input has
// no BY text.
std::string engByGroupClause(EngineRunState* run) {
  const char* group = nullptr;
  const int32_t n = run->mainInput.object ? hostByGroupText(run->mainInput.object, &group) : 0;
  return n > 0 && group ? " of the BY group " + std::string(group, static_cast<size_t>(n)) : std::string();
}

void engProcessGroup(EngineRunState* run) {
  // Leaves the INEST= rows unread for now; engInputRowIndexLoad reads them for this group when it
  // is called.
  run->inputIndexPending = 1;
  run->outRowCount = 0;
  run->groupStopped = 0;
  // The first group's season length stands for the later groups of the run.
  run->seasonality = engGroupSeasonality(run);
  if (engGroupDates(run) != StepStatus::kDone) engStopWithStatus(run, StepStatus::kNoMemory);
  if (run->errorStats) (void)fitErrorStatsReset(run->errorStats, 0, 1, 0);
  engPrintGroupStart(run);
  const int32_t task = run->forecastStmtCount > 0 ? run->forecastStmts[0].task : 0;
  for (int32_t i = 0; i < run->forecastVarCount && !run->groupStopped; ++i) {
    VariableRecord* v = &run->variableTable[run->forecastOrder[i]];
    // Holds the starting clock value until the series is over, when the subtraction below turns it
    // into elapsed seconds.
    run->seriesSeconds = hostClock();
    run->exceptionCount = 0;
    StepStatus status = StepStatus::kDone;
    // Compared after the series, so one that was already counted as failed while it was processed
    // is not counted again for uncovered leads.
    const int32_t failedBefore = run->failedCount;
    if (run->exceptionSetting == 0) {
      status = engProcessSeries(run, v, task);
    } else if (!seriesUnderRecovery(run, v, task, &status)) {
      // An output that cannot be written ends the group's loop; the next group goes on.
      run->groupStopped = 1;
    }
    // Puts back a holdback that was set aside while the series was processed; without this the
    // later series would run with none.
    if (run->backCount == 0 && run->savedBack != 0) {
      run->backCount = run->savedBack;
      run->rangeBack = run->savedRangeBack;
      run->savedBack = 0;
    }
    if (status != StepStatus::kDone) ++run->failedCount;
    // Leads the custom interval does not cover have no forecast (told for the group).
    else if (run->leadCut && run->failedCount == failedBefore) ++run->failedCount;
    // A series that ended early (failed, fell back) gives back the models its list holds.
    engReleaseCurrentList(run);
    engUserFuncClose(run);
    run->seriesSeconds = hostClock() - run->seriesSeconds;
    timingRows(run, v);
  }
  // Reached also when the loop stopped early; a failure here is reported and the group is still
  // closed.
  if (engWriteOutColumns(run) != StepStatus::kDone) engOutputFailed(run, &run->outDataSet);
  if (StepStatus r = engForecastControlVariables(run); r == StepStatus::kNoMemory) engStopWithStatus(run, r);
  else if (r == StepStatus::kStop) engOutputFailed(run, &run->outputs[kOutIndep]);
  // The dates lie in the group pool, so the pointer is cleared before that pool is emptied below.
  run->timeIds = nullptr;
  run->timeIdCount = 0;
  resetGroupOutputs(run);
  if (run->errorStats) (void)fitErrorStatsCombine(run->errorStats);
  engPrintGroupEnd(run);
  engResetIndepTable(run);
  (void)engInputRowIndexReset(run);  // resetting cannot fail
  engIndepNamesReset(run);
  // The pools are emptied last, after the steps above have dropped what points into them.
  run->currentList = nullptr;
  run->chosenModel = nullptr;
  for (HostPool* pool : {run->nodePool, run->groupPool, run->groupWorkPool})
    if (pool) hostPoolReset(pool);
}

// ---- _SELECTED_ marking ----

namespace {

bool sameName(const Name32& a, const Name32& b) {
  return strCompare(a.text, a.length > 32 ? 32 : a.length, b.text, b.length > 32 ? 32 : b.length) == 0;
}

// Follows the selections down to the list whose choice is not itself a list. A list without a
// selection gives null, and a node that is not a list is returned unchanged.
const ModelNode* innermostSelected(const ModelNode* node) {
  while (node && node->type == kModelList) {
    if (!node->selected) return nullptr;
    if (node->selected->type != kModelList) return node;
    node = node->selected;
  }
  return node;
}

// Whether a used member of a combination is the model m.
bool combinationUses(const ModelNode* comb, const Name32& model) {
  for (int32_t i = 0; i < comb->memberCount; ++i) {
    // Members that carry no weight in the outcome are passed over, as is the whole combination
    // when it has no used array.
    if (!comb->used || !comb->used[i]) continue;
    const ModelNode* member = comb->members[i];
    if (member->type == kModelList) {
      // A list as member stands for the model it finally selected, so that model's name is
      // compared and not the list's.
      const ModelNode* inner = innermostSelected(member);
      if (inner && inner->type == kModelList && sameName(inner->selectedModel, model)) return true;
    } else if (sameName(member->name, model)) {
      return true;
    }
  }
  return false;
}

// Passed through the flush as an untyped pointer; it lives on the stack of engMarkSelectedRows for
// the duration of the call.
struct SelectedRowContext {
  EngOutputs* run;
  VariableRecord* v;
  const ModelNode* node;
  int32_t final;
};

void setSelected(SelectStatRow* row, const char* value) { nameSet(&row->selected, value); }

int32_t selectedRowFilter(OutputQueue*, void* context, void* data) {
  auto* c = static_cast<SelectedRowContext*>(context);
  auto* row = static_cast<SelectStatRow*>(data);
  // Rows of other series are left as they are and answered with 1.
  if (!sameName(row->name, c->v->name)) return 1;
  const ModelNode* n = c->node;
  // Both names must agree, because the same model may be a candidate in several lists.
  bool yes = n->type == kModelList && sameName(row->model, n->selectedModel) && sameName(row->select, n->name);
  bool used = false;
  if (!yes && n->type == kModelList && n->selected &&
      (n->selected->type == kModelCombination || n->selected->type == kModelList))
    used = engIsUsedMember(n->selected, row->select, row->model) != 0;
  if (!yes && !used && n->type == kModelCombination) used = engIsUsedMember(n, row->select, row->model) != 0;
  // YES outranks USED. On the final pass a row still marked USED by an earlier one, but no longer
  // used, becomes USED_SELECT; the rest become NO.
  if (yes) setSelected(row, "YES");
  else if (used) setSelected(row, "USED");
  else if (c->final && sameName(row->selected, Name32{4, {'U', 'S', 'E', 'D'}})) setSelected(row, "USED_SELECT");
  else setSelected(row, "NO");
  return c->final ? 0 : 3;
}

}  // namespace

// Tells whether a list and model pair lies on the path that produced the forecast. If TOP selects
// COMB and COMB uses A but not C, then TOP with COMB and COMB with A give 1, and COMB with C gives
// 0.
int32_t engIsUsedMember(const ModelNode* node, const Name32& select, const Name32& model) {
  while (node && node->type == kModelList) {
    if (!node->selected) return 0;
    if (sameName(model, node->selectedModel) && sameName(select, node->name)) return 1;
    node = node->selected;
    // A list that selected a plain model ends the path, and the pair was already compared above.
    if (node->type != kModelCombination && node->type != kModelList) return 0;
  }
  if (node && node->type == kModelCombination) {
    // Once the combination's own name matches, its members decide the answer and nested nodes are
    // not searched.
    if (sameName(select, node->name)) return combinationUses(node, model) ? 1 : 0;
    for (int32_t i = 0; i < node->memberCount; ++i) {
      if (!node->used || !node->used[i]) continue;
      const ModelNode* m = node->members[i];
      if ((m->type == kModelCombination || m->type == kModelList) && engIsUsedMember(m, select, model)) return 1;
    }
  }
  return 0;
}

namespace {

// Each (list, member) pair of the tree numbered in list order, a nested list's or a
// combination's own members before it (as they are fitted): the order the Model Selection
// table prints the candidates in, where fitting puts demand models first.
void listOrderRanks(const ModelNode* node, std::vector<std::pair<const ModelNode*, const ModelNode*>>* ranks,
                    int32_t depth) {
  // The depth limit ends the recursion for a tree nested beyond 64 levels.
  if (!node || depth > 64 || (node->type != kModelList && node->type != kModelCombination)) return;
  for (int32_t i = 0; i < node->memberCount; ++i) {
    const ModelNode* m = node->members[i];
    // Going down before adding the pair puts nested members first: TOP with A and COMB, which
    // holds B and C, is ranked TOP/A, COMB/B, COMB/C, TOP/COMB.
    listOrderRanks(m, ranks, depth + 1);
    ranks->push_back({node, m});
  }
}

// The series' queued candidate rows in list order: the candidates are fitted in another order
// (demand models first), and the rows follow the fits.
void sortCandidateRows(OutputQueue* queue, const VariableRecord* v, const ModelNode* top) {
  if (!queue->queueing || queue->count < 2) return;
  std::vector<std::pair<const ModelNode*, const ModelNode*>> ranks;
  listOrderRanks(top, &ranks, 0);
  auto rankOf = [&](const SelectStatRow* row) {
    for (size_t k = 0; k < ranks.size(); ++k)
      if (sameName(row->select, ranks[k].first->name) && sameName(row->model, ranks[k].second->name))
        return static_cast<int64_t>(k);
    // A row that matches no pair ranks after all the others.
    return static_cast<int64_t>(ranks.size());
  };
  // The places in the queue held by this series; rows are exchanged among them and those of other
  // series do not move.
  std::vector<int32_t> slots;
  std::vector<std::pair<int64_t, int32_t>> order;
  for (int32_t i = 0; i < queue->count; ++i) {
    const auto* row = reinterpret_cast<const SelectStatRow*>(queue->rows + static_cast<int64_t>(i) * queue->rowLength);
    if (!sameName(row->name, v->name)) continue;
    slots.push_back(i);
    order.push_back({rankOf(row), i});
  }
  // Stable, so rows of equal rank keep the order in which they were queued.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const size_t length = static_cast<size_t>(queue->rowLength);
  // The rows are overwritten in place, so they are read from a copy. With slots 2, 3 and 4 ranked
  // 1, 2 and 0, slot 2 receives row 4, slot 3 row 2 and slot 4 row 3.
  std::vector<uint8_t> copy(queue->rows, queue->rows + static_cast<int64_t>(queue->count) * queue->rowLength);
  for (size_t k = 0; k < slots.size(); ++k)
    std::memcpy(queue->rows + static_cast<int64_t>(slots[k]) * queue->rowLength,
                copy.data() + static_cast<int64_t>(order[k].second) * queue->rowLength, length);
}

}  // namespace

StepStatus engMarkSelectedRows(EngOutputs* run, VariableRecord* v, ModelNode* node, int32_t final) {
  if (!node) return StepStatus::kDone;
  // Needs the top node, because the ranks cover the whole tree; the loop after it moves node down
  // to the innermost selected list.
  sortCandidateRows(&run->queues[kOutStatSelect], v, node);
  while (node->type == kModelList && node->selected && node->selected->type == kModelList) node = node->selected;
  SelectedRowContext context{run, v, node, final};
  const QueueStatus flushed = ztsOutFlushFiltered(&run->queues[kOutStatSelect], &selectedRowFilter, &context);
  // A flush that fails for whatever reason is passed on as a stop.
  return flushed == QueueStatus::kDone ? StepStatus::kDone : StepStatus::kStop;
}

}  // namespace qtx
