// Statement collection: the parsed statements become the run's sub-pools, the series reader
// with its variable table, one record per role statement, the FORECAST order and the score
// settings, with the checks that end a run where nothing useful can follow.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "calendar/event.h"
#include "calendar/interval.h"
#include "engine/eng_state.h"
#include "host/grammar/grammar_eng.h"
#include "host/grammar/parse.h"
#include "host/grammar/semantics.h"
#include "host/grammar/slots.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {
namespace {

[[noreturn]] void outOfMemory(EngineRunState* run) {
  int32_t pending = hostConditionPending();
  run->hostErrorStatus += pending;
  hostConditionReport(pending);
  engAtLeast(run, kRunOutOfMemory);
  engStop(run);
}

template <class T>
T* allocateArray(EngineRunState* run, int32_t n) {
  if (n <= 0) return nullptr;
  auto* p = static_cast<T*>(hostPoolAlloc(run->runPool, static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(T)),
                                          kPoolFlagsWork));
  if (!p) outOfMemory(run);
  std::memset(static_cast<void*>(p), 0, static_cast<size_t>(n) * sizeof(T));
  return p;
}

int32_t listCountOf(const StatementRecord* s, int slot) {
  int32_t n = stmtListCount(s, slot);
  return n > 0 ? n : 0;
}

// The variables a role statement lists: FORECAST, INPUT, STOCHASTIC and CONTROL in slot 10,
// EXTERNAL in slot 9, ADJUST's adjusting variables in slot 13.
int32_t statementVariables(const StatementRecord* s) {
  if (stmtIs(s, "EXTE")) return listCountOf(s, kEngRoleExternalVariables);
  if (stmtIs(s, "ADJU")) return listCountOf(s, kEngAdjustVariables);
  return listCountOf(s, kEngRoleVariables);
}

void trimSettings(EngineRunState* run, OptionBlock& trim, OptionBlock& zero, VariableRecord* first, int32_t count,
                  bool independent) {
  const SeriesReader& r = run->reader;
  if (!trim.set && r.trimMissingGiven) {
    trim.code = r.trimMissingCode;
    trim.set = 1;
  }
  // With a horizon start, independent variables keep their values after the series ends.
  if (independent && !numIsNonFinite(r.horizonStart.value)) {
    if (trim.code == 2) trim.code = 0;
    else if (trim.code == 3) trim.code = 1;
  }
  if (!zero.set && r.zeroMissGiven) {
    zero.code = r.zeroMissCode;
    zero.set = 1;
  }
  for (int32_t i = 0; i < count; ++i) {
    EngVariableSettings* v = engVariable(&first[i]);
    v->trim = trim.code;
    v->trimSet = trim.set;
    v->zeroMiss = zero.code;
    v->zeroSet = zero.set;
    first[i].zeroMode = zero.code;
  }
}

void scoreStatement(EngineRunState* run, const StatementRecord* s) {
  if (!run->scoreEntryRepo) {
    // The score entries' repository must be open before anything is written into it.
    int32_t length = static_cast<int32_t>(std::strlen(run->scoreRepo.name));
    const int32_t errorsBefore = engLogCounts().errors;
    RepoResult opened = repoCreate(run->repoPool, &run->scoreEntryRepo);
    if (opened == RepoResult::kOk && run->scoreEntryRepo)
      opened = repoOpenCatalog(run->scoreEntryRepo, run->scoreRepo.name, length, kCatalogOpenCreate,
                               &run->scoreEntryCatalogId);
    if (opened != RepoResult::kOk || !run->scoreEntryRepo) {
      run->scoreEntryRepo = nullptr;
      // A catalog that cannot be used or written was told naming it and the cause.
      if ((opened != RepoResult::kCatalogFailure && opened != RepoResult::kCatalogLocked) ||
          engLogCounts().errors == errorsBefore)
        engIssue(run, MSG762_SCORE_REPOSITORY_CANNOT_OPENED, length, run->scoreRepo.name, "its catalog cannot be opened for the score entries");
      engAtLeast(run, kRunErrorStop);
      engStop(run);
    }
  }
  const char* text = nullptr;
  int32_t length = 0;
  if (!stmtText(s, kEngScoreBaseName, &text, &length)) {
    text = "score";
    length = 4;
  } else if (length > 22) {
    engIssue(run, MSG762_BASENAME_CUT_CHARACTERS_SCORE_ENTRIES, 22, 22, text);
    length = 22;
  }
  std::memset(run->scorePrefix, ' ', 32);
  std::memcpy(run->scorePrefix, text, static_cast<size_t>(length));
  run->scorePrefix[length] = '\0';
  run->scorePrefixLength = static_cast<uint16_t>(length);
}

// Statements that did not parse (the parser named each error and its place) end the run as an
// error stop. The statement list's head (the PROC statement), or null.
const StatementRecord* parsedStatements(EngineRunState* run) {
  ParseControl* pc = procParseControl();
  if (!pc || pc->status != 0) {
    engAtLeast(run, kRunErrorStop);
    engStop(run);
  }
  return engStatements();
}

// The statements and variables of each role; a run without variables, or with more than the
// variable table can index, ends.
void countStatements(EngineRunState* run, const StatementRecord* p) {
  for (const StatementRecord* s = p ? p->next : nullptr; s; s = s->next) {
    int32_t n = statementVariables(s);
    if (stmtIs(s, "FORE")) ++run->forecastStmtCount, run->forecastVarCount += n;
    else if (stmtIs(s, "INPU")) ++run->inputStmtCount, run->inputVarCount += n;
    else if (stmtIs(s, "STOC")) ++run->stochasticStmtCount, run->stochasticVarCount += n;
    else if (stmtIs(s, "CONT")) ++run->controlStmtCount, run->controlVarCount += n;
    else if (stmtIs(s, "EXTE")) ++run->externalStmtCount, run->externalVarCount += n;
    else if (stmtIs(s, "ADJU")) ++run->adjustStmtCount, run->adjustVarCount += n;
    else if (stmtIs(s, "SCOR")) ++run->scoreStmtCount;
  }
  int64_t total = static_cast<int64_t>(run->forecastVarCount) + run->inputVarCount + run->stochasticVarCount +
                  run->controlVarCount + run->externalVarCount + run->adjustVarCount;
  if (total < 1 || total > kInt32Max) {
    engIssue(run, MSG762_NO_VARIABLE_GIVEN_STEP_NEEDS);
    engAtLeast(run, kRunStatementErrors);
    engStop(run);
  }
  run->variableCount = static_cast<int32_t>(total);
}

void openSubPools(EngineRunState* run) {
  HostPool** pools[] = {&run->runPool,  &run->runWorkPool,   &run->readerPool, &run->modelPool,
                        &run->nodePool, &run->groupPool,     &run->groupWorkPool, &run->seriesPool,
                        &run->estimatesPool, &run->supplyPool, &run->repoPool, &run->nameIndexPool,
                        &run->outRowPool};
  bool failed = false;
  for (HostPool** pool : pools)
    if (hostPoolOpen(pool, 1024, 6) != 0 || !*pool) failed = true;
  if (failed || !run->runPool || !run->readerPool) outOfMemory(run);
}

void openReader(EngineRunState* run) {
  ztsSetContext(&run->reader, run->readerPool);
  if (ZTSIOImport(&run->reader, run->semantics) != ReaderStatus::kDone) {
    engAtLeast(run, kRunErrorStop);
    engStop(run);
  }
}

// The statement record arrays at their counts, and the variable table.
void allocateRecords(EngineRunState* run) {
  run->forecastStmts = allocateArray<ForecastStmt>(run, run->forecastStmtCount);
  run->adjustStmts = allocateArray<AdjustStmt>(run, run->adjustStmtCount);
  run->inputStmts = allocateArray<InputStmt>(run, run->inputStmtCount);
  run->stochasticStmts = allocateArray<StochasticStmt>(run, run->stochasticStmtCount);
  for (int32_t i = 0; i < run->stochasticStmtCount; ++i) std::memset(run->stochasticStmts[i].selection.text, ' ', 32);
  run->controlStmts = allocateArray<ControlStmt>(run, run->controlStmtCount);
  run->externalStmts = allocateArray<ExternalStmt>(run, run->externalStmtCount);
  run->variableTable = allocateArray<VariableRecord>(run, run->variableCount);
}

// The BY list and the variable table handed to the reader; the BY variables' count.
int32_t setByList(EngineRunState* run, const StatementRecord* p) {
  int32_t byCount = stmtListCount(p, kEngSlotBy);
  int32_t* byList = byCount > 0 ? static_cast<int32_t*>(statementSlot(p, kEngSlotBy)->pointer) : nullptr;
  if (ReaderStatus a = ztsCall<kOpSetLists>(&run->reader, byCount, byList, run->variableCount, run->variableTable);
      a != ReaderStatus::kDone) {
    if (a == ReaderStatus::kNoMemory) outOfMemory(run);
    engAtLeast(run, kRunStatementErrors);
    engStop(run);
  }
  return byCount;
}

// The role statements' records, FORECAST statements first, then the others in their order; the
// counts become those built and the reader learns how many series were registered, which this
// returns.
int32_t buildStatements(EngineRunState* run, const StatementRecord* p) {
  int32_t forecastIndex = 0, inputIndex = 0, stochasticIndex = 0, controlIndex = 0, externalIndex = 0,
          adjustIndex = 0, counter = 0;
  bool stopped = false;
  for (const StatementRecord* s = p->next; s && !stopped; s = s->next) {
    if (!stmtIs(s, "FORE")) continue;
    engBuildForecastStmt(run, s, &forecastIndex, &counter);
    stopped = run->runCode > 4;
  }
  if (!stopped) {
    if (run->forecastVarCount < 1) {
      engIssue(run, MSG762_NO_VARIABLE_GIVEN_STEP_NEEDS);
      engAtLeast(run, kRunStatementErrors);
      engStop(run);
    }
    for (const StatementRecord* s = p->next; s; s = s->next) {
      if (stmtIs(s, "INPU")) engBuildInputStmt(run, s, &inputIndex, &counter);
      else if (stmtIs(s, "STOC")) engBuildStochasticStmt(run, s, &stochasticIndex, &counter);
      else if (stmtIs(s, "EXTE")) engBuildExternalStmt(run, s, &externalIndex, &counter);
      else if (stmtIs(s, "ADJU")) engBuildAdjustStmt(run, s, &adjustIndex, &counter);
      else if (stmtIs(s, "CONT")) engBuildControlStmt(run, s, &controlIndex, &counter);
      else if (stmtIs(s, "SCOR") && run->scoreRepoGiven) scoreStatement(run, s);
    }
  }

  run->forecastStmtCount = forecastIndex;
  run->inputStmtCount = inputIndex;
  run->stochasticStmtCount = stochasticIndex;
  run->controlStmtCount = controlIndex;
  run->externalStmtCount = externalIndex;
  run->adjustStmtCount = adjustIndex;
  run->registeredCount = counter;
  if (ReaderStatus a = ztsCall<kOpSetSeriesCount>(&run->reader, counter); a != ReaderStatus::kDone)
    engAtLeast(run, a == ReaderStatus::kNoMemory ? kRunOutOfMemory : kRunVariableSetupRefused);
  if (run->runCode > 4) engStop(run);
  return counter;
}

// The FORECAST variables' order: the table's, or by name under the sorting option.
void forecastOrder(EngineRunState* run, int32_t counter) {
  VariableRecord* table = run->variableTable;
  int32_t forecastEntries = 0;
  for (int32_t i = 0; i < counter; ++i) forecastEntries += table[i].role == kRoleForecast ? 1 : 0;
  run->forecastOrder = allocateArray<int32_t>(run, forecastEntries);
  int32_t k = 0;
  for (int32_t i = 0; i < counter; ++i)
    if (table[i].role == kRoleForecast) run->forecastOrder[k++] = i;
  if (run->sortNames && forecastEntries > 1) {
    std::stable_sort(run->forecastOrder, run->forecastOrder + forecastEntries, [table](int32_t a, int32_t b) {
      return strCompare(table[a].name.text, table[a].name.length, table[b].name.text, table[b].name.length) < 0;
    });
  }
}

// The variable counts of each role become those registered, with a note where fewer were; a run
// left without a FORECAST variable ends.
void roleCounts(EngineRunState* run, int32_t counter) {
  const VariableRecord* table = run->variableTable;
  int32_t byRole[7] = {0};
  for (int32_t i = 0; i < counter; ++i)
    if (table[i].role >= 1 && table[i].role <= 6) ++byRole[table[i].role];
  struct RoleCount {
    int32_t role;
    int32_t* count;
    int32_t message;
  };
  const RoleCount roles[] = {{kRoleForecast, &run->forecastVarCount, 675}, {kRoleInput, &run->inputVarCount, 676},
                             {kRoleStochastic, &run->stochasticVarCount, 678},
                             {kRoleControl, &run->controlVarCount, 677}, {kRoleExternal, &run->externalVarCount, 680}};
  for (const RoleCount& r : roles) {
    if (byRole[r.role] < *r.count) {
      engIssue(run, 762, r.message, byRole[r.role]);
      *r.count = byRole[r.role];
    }
  }
  run->adjustVarCount = byRole[kRoleAdjust];
  if (run->forecastVarCount < 1) {
    engIssue(run, MSG762_NO_VARIABLE_GIVEN_STEP_NEEDS);
    engAtLeast(run, kRunStatementErrors);
    engStop(run);
  }
}

// An ADJUST statement whose adjusting variable is a FORECAST variable (the same data set and the
// same variable) is dropped.
void dropSelfAdjusts(EngineRunState* run, int32_t counter) {
  const VariableRecord* table = run->variableTable;
  int32_t kept = 0;
  for (int32_t a = 0; a < run->adjustStmtCount; ++a) {
    AdjustStmt& st = run->adjustStmts[a];
    bool drop = false;
    for (int32_t v = 0; v < st.variableCount && !drop; ++v) {
      const VariableRecord& adj = st.first[v];
      void* adjSet = adj.owner ? adj.owner->dataSet.object : nullptr;
      for (int32_t i = 0; i < counter && !drop; ++i) {
        const VariableRecord& f = table[i];
        void* fSet = f.owner ? f.owner->dataSet.object : nullptr;
        drop = f.role == kRoleForecast && f.varNumber == adj.varNumber && fSet == adjSet;
      }
    }
    if (drop) {
      for (int32_t i = 0; i < counter; ++i)
        if (table[i].role == kRoleForecast && table[i].varNumber == st.targetVariable)
          engIssue(run, MSG762_ADJUSTING_VARIABLE_ADJUST_STATEMENT_FOR, static_cast<int32_t>(table[i].name.length), table[i].name.text);
      continue;
    }
    if (kept != a) run->adjustStmts[kept] = st;
    ++kept;
  }
  run->adjustStmtCount = kept;
}

// SCORE statements ask every variable for score output, which needs the score repository.
void scoreOutput(EngineRunState* run, int32_t counter) {
  VariableRecord* table = run->variableTable;
  if (run->scoreStmtCount > 0) {
    if (run->scoreRepoGiven) {
      for (int32_t i = 0; i < counter; ++i) {
        table[i].callerValue2 = 1;
        engVariable(&table[i])->scoreRequested = 1;
      }
    } else {
      engIssue(run, MSG762_SCORE_STATEMENTS_NEED_SCOREREPOSITORY_NO);
    }
  }
}

// The statements' missing-value and trimming settings handed to their variables.
void variableSettings(EngineRunState* run) {
  for (int32_t i = 0; i < run->forecastStmtCount; ++i) {
    ForecastStmt& st = run->forecastStmts[i];
    for (int32_t v = 0; v < st.variableCount; ++v) {
      EngVariableSettings* e = engVariable(&st.first[v]);
      e->replaceMissing = st.replaceMissing;
      e->replaceBack = st.replaceBack;
      e->noReplace = st.noReplace;
    }
    trimSettings(run, st.trim, st.zeroMiss, st.first, st.variableCount, false);
    if (!st.taskGiven && run->taskGiven) st.task = run->taskKind;
  }
  for (int32_t i = 0; i < run->stochasticStmtCount; ++i) {
    StochasticStmt& st = run->stochasticStmts[i];
    for (int32_t v = 0; v < st.variableCount; ++v) engVariable(&st.first[v])->replaceMissing = st.replaceMissing;
    trimSettings(run, st.trim, st.zeroMiss, st.first, st.variableCount, true);
  }
  for (int32_t i = 0; i < run->controlStmtCount; ++i) {
    ControlStmt& st = run->controlStmts[i];
    for (int32_t v = 0; v < st.variableCount; ++v) engVariable(&st.first[v])->replaceMissing = st.replaceMissing;
    trimSettings(run, st.trim, st.zeroMiss, st.first, st.variableCount, true);
  }
  for (int32_t i = 0; i < run->inputStmtCount; ++i) {
    InputStmt& st = run->inputStmts[i];
    trimSettings(run, st.trim, st.zeroMiss, st.first, st.variableCount, true);
  }
}

// A start after the end ends the run; otherwise a note gives the periods of the date range.
void dateRange(EngineRunState* run) {
  const SeriesReader& r = run->reader;
  if (!numIsNonFinite(r.start.value) && !numIsNonFinite(r.end.value)) {
    if (r.start.value > r.end.value) {
      // The dates as they were read: a two-digit year's century is YEARCUTOFF='s choice.
      const int32_t kind = r.interval.kind == kKindDatetime ? kTimeDatetime : kTimeDate;
      char start[40], end[40];
      int32_t length = 0;
      if (evtTimeText(r.start.value, kind, start, &length) != EventTextStatus::kDone) std::snprintf(start, sizeof start, ".");
      if (evtTimeText(r.end.value, kind, end, &length) != EventTextStatus::kDone) std::snprintf(end, sizeof end, ".");
      engIssue(run, MSG762_START_DATE_READ_LATER_THAN, start, end);
      engAtLeast(run, 3000);
      engStop(run);
    }
    double periods = zintck2(&r.interval, r.start.value, r.end.value);
    int32_t count = numIsNonFinite(periods) || periods > 2147483646.0 ? 0 : static_cast<int32_t>(periods) + 1;
    engIssue(run, MSG762_PERIODS_LIE_START_DATE_END, count);
  }
}

// Performance tables need held-back observations; without BY groups the overall table is the
// summary.
void performanceTables(EngineRunState* run, int32_t byCount) {
  uint8_t* print = run->requests.print;
  auto& perf = print[kEngSwPrintPerformance - kEngSwPrintFirst];
  auto& perfSummary = print[kEngSwPrintPerformanceSummary - kEngSwPrintFirst];
  auto& perfOverall = print[kEngSwPrintPerformanceOverall - kEngSwPrintFirst];
  if (run->backCount < 1 && (perf || perfSummary || perfOverall)) {
    perf = perfSummary = perfOverall = 0;
    engIssue(run, MSG762_PERFORMANCE_TABLES_NEED_BACK_LEAST);
  }
  if (byCount == 0 && perfOverall) {
    perfOverall = 0;
    perfSummary = 1;
  }
}

// The INEST= row index's status among the run-level tables'.
RunTableStatus tableStatusOf(InputIndexStatus status) {
  switch (status) {
    case InputIndexStatus::kDone: return RunTableStatus::kDone;
    case InputIndexStatus::kNoMemory: return RunTableStatus::kNoMemory;
    case InputIndexStatus::kFailed: break;
  }
  return RunTableStatus::kIndexFailed;
}

// The run-level tables: independent variables, the INEST= row index, the independent names.
void runTables(EngineRunState* run) {
  RunTableStatus tables = engBuildIndepTable(run);
  if (tables == RunTableStatus::kDone) tables = tableStatusOf(engInputRowIndexCreate(run));
  if (tables == RunTableStatus::kDone) tables = engIndepNamesCreate(run);
  if (tables == RunTableStatus::kNoMemory) {
    hostConditionReport(hostConditionPending());
    engAtLeast(run, kRunOutOfMemory);
  } else if (tables != RunTableStatus::kDone) {
    engIssue(run, MSG762_INDEPENDENT_VARIABLES_CANNOT_INDEXED_TWO);
    engAtLeast(run, kRunStatementErrors);
  }
}

}  // namespace

void engCollectStatements(EngineRunState* run) {
  const StatementRecord* p = parsedStatements(run);
  countStatements(run, p);
  openSubPools(run);
  openReader(run);
  allocateRecords(run);
  (void)engProcOptions(run);  // a refusal raised the run's code
  if (run->runCode > 4) engStop(run);
  const int32_t byCount = setByList(run, p);
  const int32_t counter = buildStatements(run, p);
  forecastOrder(run, counter);
  roleCounts(run, counter);
  dropSelfAdjusts(run, counter);
  scoreOutput(run, counter);
  variableSettings(run);
  dateRange(run);
  performanceTables(run, byCount);
  runTables(run);
  if (run->runCode > 4) engStop(run);
}

}  // namespace qtx
