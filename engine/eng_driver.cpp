// The forecasting engine's step: make the run state, parse and collect the statements, walk
// the BY groups, write the run notes and the OUTPROCINFO= rows, and stop with the return code.
#include <algorithm>
#include <cstring>
#include <exception>
#include <initializer_list>

#include "engine/eng_output.h"
#include "engine/output/eng_print.h"
#include "engine/output/eng_score.h"
#include "engine/eng_state.h"
#include "host/grammar/grammar_eng.h"
#include "host/grammar/parse.h"
#include "host/grammar/semantics.h"
#include "host/module.h"
#include "host/util/runsummary.h"
#include "host/util/outvar.h"
#include "host/util/strings.h"
#include "host/dataset.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

void (*engCollectedHook)(EngineRunState* run) = nullptr;
const EngModelTree* engModelTree = nullptr;

namespace {

StatementGrammar* engGrammarCreate() {
  return grammarRecordCreate(GrammarHeader{engGrammarTable(), engKeywordTable(), kEngKeywordCount, 285, 2183, 140, 2127});
}

// The host abandons the step: nothing of the run is held outside the host's pools yet.
void engAbortCallback() {}


void nameFill(Name32* name, const char* text) {
  int32_t n = static_cast<int32_t>(std::strlen(text));
  strCopyPad(text, n, name->text, 32);
  name->length = static_cast<uint16_t>(n);
}

void runSummaryWrite(EngineRunState* run) {
  if (!run->procInfoDataSet.object) return;
  RunSummaryRecord summary;
  if (procSummaryCreate(run->runPool, nullptr, &run->procInfoDataSet, 0, nullptr, 0, &summary) != RunSummaryStatus::kDone) return;
  SummaryRow row;
  std::memset(&row, 0, sizeof row);
  nameFill(&row.source, "RARUZERIR");
  nameFill(&row.stage, "ALL");
  nameFill(&row.variable, "");
  struct Count {
    const char* name;
    double value;
    int32_t label;
  };
  const Count counts[] = {
      {"SERIES", static_cast<double>(run->seriesCount), 5700},
      {"REQUESTED", static_cast<double>(run->seriesCount - run->inactiveCount), 5701},
      {"FAILED", static_cast<double>(run->failedCount), 5702},
      {"NOTES", static_cast<double>(run->noteCount), 5703},
      {"WARNINGS", static_cast<double>(run->warningCount), 5704},
      {"ERRORS", static_cast<double>(run->errorCount), 5705},
  };
  for (const Count& c : counts) {
    nameFill(&row.name, c.name);
    std::memset(row.label.text, ' ', sizeof row.label.text);
    int32_t n = hostMessageTextGet(row.label.text, static_cast<int32_t>(sizeof row.label.text), 762, c.label);
    row.label.length = static_cast<uint16_t>(n < 0 ? 0 : (n > 256 ? 256 : n));
    row.value = c.value;
    if (procSummaryAddRow(&summary, &row) != RunSummaryStatus::kDone) break;
  }
  (void)procSummaryWrite(&summary);  // a failure is not told here
  (void)procSummaryFree(&summary);   // the record was made above
}

void queuesSetUp(EngineRunState* run) {
  for (int32_t i = 0; i < 9; ++i) {
    OutputQueue& q = run->queues[i];
    q = OutputQueue{};
    q.record = &run->outputs[i];
    q.queueing = run->outputQueued[i];
    // The row images of the output data sets come with their writers; until then a queued
    // row is a fixed block.
    q.rowLength = i == kOutStatSelect ? static_cast<int32_t>(sizeof(SelectStatRow)) : 64;
  }
}

// OUTEVENT= gets its own variables (BY variables, series and event names) and no rows until
// the step produces events.
void eventOutputCreate(EngineRunState* run) {
  DataSetRecord* record = &run->eventOutDataSet;
  void* list = nullptr;
  const SeriesReader& reader = run->reader;
  hostWriteListCreate(record->object, reader.byCount + 2, 32, &list);
  if (hostConditionPending() != 0 || !list) {
    hostConditionReport(hostConditionPending());
    engAtLeast(run, kRunOutOfMemory);
    return;
  }
  record->list = list;
  if (reader.byCount > 0) hostWriteListCopy(list, run->mainInput.object, reader.byList, reader.byCount);
  std::memset(run->eventRowName, ' ', sizeof run->eventRowName);
  std::memset(run->eventRowEvent, ' ', sizeof run->eventRowEvent);
  outVarDefine(list, "_NAME_", 0, 0, kVarCharacter, 32, run->eventRowName, "Variable Name");
  outVarDefine(list, "_EVENT_", 0, 0, kVarCharacter, 32, run->eventRowEvent, "Event Name");
  hostWriteListCommit(list);
  if (hostConditionPending() != 0) engAtLeast(run, kRunOutOfMemory);
  hostMessageIssue(MSG762_OUTEVENT_CREATED_WITHOUT_ROWS_STEP);
}

void resetGroupPools(EngineRunState* run) {
  HostPool* pools[] = {run->nodePool,   run->groupPool,     run->groupWorkPool, run->modelPool,
                       run->seriesPool, run->estimatesPool, run->nameIndexPool};
  for (HostPool* pool : pools)
    if (pool) hostPoolReset(pool);
}

// The step's return code after its output data sets could not be set up.
int32_t runCodeOf(OutputSetupStatus r) {
  switch (r) {
    case OutputSetupStatus::kNoMemory: return kRunOutOfMemory;
    case OutputSetupStatus::kEstimatesVariableBad: return kRunErrorStop;
    case OutputSetupStatus::kDone: case OutputSetupStatus::kDefineFailed: break;
  }
  return kRunEngineStop;
}

}  // namespace

const StatementRecord* engStatements() {
  ParseControl* pc = procParseControl();
  return pc ? pc->root : nullptr;
}

void engStop(EngineRunState* run) {
  engReleaseOnStop(run);
  hostStepStop(run->runCode, 0);
}

}  // namespace qtx

int32_t engEntry(void*, void*, void*, void*) {
  using namespace qtx;
  procParseControlCreate();
  HostContext* context = hostContext();
  auto* run = static_cast<EngineRunState*>(
      hostPoolAlloc(context->longLivedPool, sizeof(EngineRunState), kPoolFlagsRunState));
  if (int32_t pending = hostConditionPending(); pending != 0 || !run) {
    hostConditionReport(pending != 0 ? pending : static_cast<int64_t>(sizeof(EngineRunState)));
    hostStepStop(kRunOutOfMemory, 0);
  }
  std::memset(static_cast<void*>(run), 0, sizeof *run);
  run->messageClassMask = 7;
  run->messageStageMask = 31;
  run->maxMessages = kInt32Max;
  ParseControl* pc = procParseControl();
  pc->runState = run;
  // A step stopped from outside the engine (a floating-point trap, an interrupt) unwinds
  // through here: the models the series' tree holds are released on the way.
  struct ReleaseOnUnwind {
    EngineRunState* run;
    int pending = std::uncaught_exceptions();
    ~ReleaseOnUnwind() {
      if (std::uncaught_exceptions() <= pending) return;
      try {
        engReleaseOnStop(run);
      } catch (...) {
      }
    }
  } releaseOnUnwind{run};

  HostCallable cleanup = nullptr;
  if (hostCallbackCreate(reinterpret_cast<void*>(&engAbortCallback), &cleanup, hostInstance(), moduleData()) == 0)
    hostCleanupHandlerSet(cleanup);

  if (ztsParse(engGrammarCreate(), nullptr, &run->semantics) != 0) {
    if (int32_t pending = hostConditionPending(); pending != 0) {
      hostConditionReport(pending);
      hostStepStop(kRunOutOfMemory, 0);
    }
    hostStepStop(kRunErrorStop, 0);
  }

  engCollectStatements(run);
  if (engCollectedHook) engCollectedHook(run);
  engPrintRunStart(run);

  if (run->exceptionSetting != 0) {
    HostCallable handler = nullptr;
    if (hostCallbackCreate(reinterpret_cast<void*>(&engInterruptHandler), &handler, hostInstance(), moduleData()) == 0)
      hostInterruptHandlerSet(handler);
  }

  SeriesReader* reader = &run->reader;
  // The reader's warnings about the data go through ERRORCONTROL= as the engine's own do.
  reader->messageContext = run;
  reader->messageAllowed = [](void* context, int32_t set, int32_t number) {
    auto* run = static_cast<EngineRunState*>(context);
    // The reader asks only about its warnings: one the table does not list is always issued.
    return engMessageAllowed(run, set, number);
  };
  (void)ztsCall<kOpRewind>(reader);  // a scratch file not made fails the first read
  if (ReaderStatus setup = ztsCall<kOpSetup>(reader); setup != ReaderStatus::kDone) {
    // The reader cannot read the input at all: say why, and end the step.
    (void)ztsStatusMessage(reader, setup);  // an error either way
    engAtLeast(run, setup == ReaderStatus::kNoMemory ? kRunOutOfMemory : kRunInternalError);
    engStop(run);
  }
  if (run->eventRegistry) evtRemoveDuplicates(run->eventRegistry, nullptr);
  if (run->estimatesInput.object) hostByGroupLink(run->mainInput.object, run->estimatesInput.object);

  if (timingDataSetCreate(run->runPool, &run->mainInput, &run->timeDataSet, reader->byCount, reader->byList,
                          &run->timing) != 0) {
    hostConditionReport(hostConditionPending());
    engAtLeast(run, kRunOutOfMemory);
    engStop(run);
  }
  if (run->eventOutDataSet.object) eventOutputCreate(run);
  queuesSetUp(run);
  if (OutputSetupStatus r = engOutSetup(run); r != OutputSetupStatus::kDone) {
    if (r == OutputSetupStatus::kNoMemory) hostConditionReport(hostConditionPending());
    engAtLeast(run, runCodeOf(r));
    engStop(run);
  }
  if (OutputSetupStatus r = engOutputsSetup(run); r != OutputSetupStatus::kDone) {
    if (r == OutputSetupStatus::kNoMemory) hostConditionReport(hostConditionPending());
    engAtLeast(run, runCodeOf(r));
    engStop(run);
  }
  const uint8_t* print = run->requests.print;
  if (print[kEngSwPrintPerformance - kEngSwPrintFirst] || print[kEngSwPrintPerformanceSummary - kEngSwPrintFirst] ||
      print[kEngSwPrintPerformanceOverall - kEngSwPrintFirst])
    // Without memory (the condition reported) the step has no performance tables.
    (void)fitErrorStatsCreate(run->runPool, run->variableCount, run->backCount, nullptr, &run->errorStats);

  for (;;) {
    run->stopRequested = 0;
    run->hostErrorStatus = 0;
    // The data layer tells its own errors as it looks for the next group (rows out of BY
    // order): they are the step's errors too, and groups it could not read end the step with
    // the code of a group that could not be read.
    const int32_t errorsBefore = engLogCounts().errors;
    const int32_t more = ztsCall<kOpNextGroup>(reader);
    if (engLogCounts().errors > errorsBefore) engAtLeast(run, kRunErrorStop);
    if (more == 0) break;
    if (run->estimatesInput.object)
      run->estimatesGroupMissing = hostByGroupMatch(run->mainInput.object, run->estimatesInput.object);
    if (reader->byCount > 0) hostPrintPageEject(nullptr, 0);
    const int32_t fullLead = run->leadCount;
    GroupReadStatus status = engReadGroup(run);
    if (status != GroupReadStatus::kDone) {
      run->leadCount = fullLead;
      run->leadCut = 0;
      if (run->output) run->output->lead = fullLead;
      // A group passed over (told) leaves its series without a forecast: each counts as read
      // and failed, so the run does not end as a success.
      int32_t series = 0;
      for (int32_t i = 0; i < run->forecastStmtCount; ++i) series += run->forecastStmts[i].variableCount;
      run->seriesCount += series;
      run->failedCount += series;
      // Its OUTSUM= rows say so: a join of the summaries onto the groups loses none of them.
      if (status != GroupReadStatus::kNoMemory && engWriteUnreadGroupRows(run) == StepStatus::kNoMemory)
        status = GroupReadStatus::kNoMemory;
      if (status != GroupReadStatus::kNoMemory) engPrintUnreadGroup(run);
    }
    if (status != GroupReadStatus::kDone) {
      // The group is skipped with the reader's account of why; the run does not end as a
      // success.
      engAtLeast(run, status == GroupReadStatus::kNoMemory ? kRunOutOfMemory : kRunErrorStop);
      continue;
    }
    ++run->groupCount;
    engProcessGroup(run);
    // A group whose custom interval ended inside the lead forecast fewer leads.
    run->leadCount = fullLead;
    run->leadCut = 0;
    if (run->output) run->output->lead = fullLead;
    (void)ztsCall<kOpEndGroup>(reader);  // frees the buffers
    resetGroupPools(run);
  }

  if (run->errorStats && reader->byCount > 0) (void)fitErrorStatsFinish(run->errorStats);
  if (engWriteAccumulationRows(run) != StepStatus::kDone) {
    engOutputFailed(run, &run->outputs[kOutAccData]);
    engAtLeast(run, kRunOutputFailed);
  }
  for (RepositorySetting* r : {&run->modelRepo, &run->defaultRepo, &run->scoreRepo})
    if (r->handle) repoClose(&r->handle);
  // The step ran to its end: its score entries are written with its data sets.
  if (engWritePendingScores(run) != StepStatus::kDone) engAtLeast(run, kRunOutputFailed);
  if (run->scoreEntryRepo) repoClose(&run->scoreEntryRepo);
  if (run->groupPool) hostPoolReset(run->groupPool);
  engUserFuncClose(run);
  if (run->modelJournal) {
    run->modelJournal->release();
    run->modelJournal = nullptr;
  }

  engPrintRunEnd(run);
  // An allocation that failed after the forecasts (an output row, a table, a graph) ends the
  // step out of memory, and its outputs are kept back: no series' forecast is stored, so each
  // series asked for counts as failed.
  if (int32_t status = 1; hostOptionValueGet("_STEP_OUT_OF_MEMORY_", &status) != 0 && status == 0) {
    run->failedCount = std::max(run->failedCount, run->seriesCount - run->inactiveCount);
    engAtLeast(run, kRunOutOfMemory);
  }
  // Errors about single series or groups after which the run went on: the run is no success.
  engCountsFromLog(run);
  if (run->errorCount > 0) engAtLeast(run, kRunVariableSetupRefused);
  // An input without observations (an export that lost its rows) gives no forecast at all:
  // said, and no success.
  if (run->seriesCount == 0 && run->runCode == kRunOk) {
    hostMessageIssue(MSG762_NO_SERIES_READ_INPUT_DATA);
    engAtLeast(run, kRunVariableSetupRefused);
  }
  // A series left without a forecast is no success either.
  if (run->failedCount > 0) engAtLeast(run, kRunVariableSetupRefused);
  // So is a series whose score entry SCORE asked for and did not get.
  if (run->scoreFailedCount > 0) engAtLeast(run, kRunVariableSetupRefused);
  hostMessageIssue(MSG762_SERIES_READ, run->seriesCount);
  hostMessageIssue(MSG762_SERIES_REQUESTED_FOR_FORECASTING, run->seriesCount - run->inactiveCount);
  hostMessageIssue(MSG762_SERIES_WHOSE_FORECASTING_FAILED, run->failedCount);
  if (run->scoreFailedCount > 0) hostMessageIssue(MSG762_SERIES_WHOSE_SCORE_NOT_STORED, run->scoreFailedCount);
  engCountsFromLog(run);  // the three notes above included
  runSummaryWrite(run);
  hostStepStop(run->runCode, 0);
}
