// The options of the RARUZERIR and ID statements become the run's settings: switches, the
// message filter's masks and limit, the selection list, the model and score repositories, the
// data sets, the numeric settings with their checks and the time axis of the series reader.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "calendar/interval.h"
#include "engine/eng_state.h"
#include "host/dataset.h"
#include "host/grammar/grammar_eng.h"
#include "host/grammar/semantics.h"
#include "host/grammar/slots.h"
#include "host/module.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {
namespace {

void* dataSetOf(const StatementRecord* p, int n) {
  const OptionSlot* slot = statementSlot(p, n);
  return slot && slot->given ? slot->pointer : nullptr;
}

void bindAttributes(DataSetRecord* record, void* object) {
  std::memset(record, 0, sizeof *record);
  if (object) ztsDataSetAttributes(record, object);
}

void nameFill(Name32* name, const char* text, int32_t length) {
  if (length < 0) length = 0;
  if (length > 32) length = 32;
  strCopyPad(text, length, name->text, 32);
  name->length = static_cast<uint16_t>(length);
}

// A repository failure: the message names the repository and why, and the step stops with at
// least 1012 (a failed repository never ends as success).
[[noreturn]] void repositoryFailed(EngineRunState* run, int32_t number, const char* name, const char* why) {
  engIssue(run, 762, number, static_cast<int32_t>(std::strlen(name)), name, why);
  engAtLeast(run, kRunErrorStop);
  engStop(run);
}

struct RepositoryMessages {
  int32_t create, open;
};

// Sets up a repository from its option: library.catalog opens the catalog; a one-level name
// that is an assigned library makes a folder repository (documents read as files of the
// folder), or, with libraryCatalog, opens the library's folder as a catalog (entries written
// with their tags and descriptions); another one-level name is the catalog WORK.name when
// allowWork, else an error.
void repositoryOpen(EngineRunState* run, const TwoLevelName* option, const char* defaultLibrary,
                    const char* defaultMember, int32_t mode, bool allowWork, bool libraryCatalog,
                    RepositoryMessages messages, RepositorySetting* out) {
  char library[33] = {0}, member[33] = {0};
  if (option) {
    std::memcpy(library, option->library.text, option->library.length > 32 ? 32 : option->library.length);
    std::memcpy(member, option->member.text, option->member.length > 32 ? 32 : option->member.length);
    if (option->levels < 2) library[0] = '\0';
  } else {
    std::strcpy(library, defaultLibrary);
    std::strcpy(member, defaultMember);
  }
  out->handle = nullptr;
  out->catalogId = 0;
  std::memset(out->name, 0, sizeof out->name);
  if (library[0] == '\0') {
    size_t n = std::strlen(member);
    HostLibrefRequest request{};
    std::memset(request.name, ' ', sizeof request.name);
    bool fits = n <= 8;
    if (fits) std::memcpy(request.name, member, n);
    const bool assigned =
        fits && hostLibrefCheck(hostInstance(), &request, hostContext()->procedureInstance) == 0 && request.path;
    if (assigned && !libraryCatalog) {
      out->kind = kRepoKindDirectory;
      // The folder and its two separators must fit the name field with its terminating zero.
      if (request.pathLength < 0 || request.pathLength + 3 > kRepoNameRoom)
        repositoryFailed(run, messages.create, member, "the library's folder name is too long");
      std::memcpy(out->name, request.path, static_cast<size_t>(request.pathLength));
      std::memcpy(out->name + request.pathLength, "\\\\", 2);
      return;
    }
    if (!assigned && !allowWork) repositoryFailed(run, messages.create, member, "it is no assigned library");
    // An assigned library with libraryCatalog stays one level: the catalog of its folder.
    if (!assigned) std::strcpy(library, "WORK");
  }
  out->kind = kRepoKindCatalog;
  if (library[0] == '\0') std::snprintf(out->name, sizeof out->name, "%s", member);
  else std::snprintf(out->name, sizeof out->name, "%s.%s", library, member);
  if (repoCreate(run->repoPool, &out->handle) != RepoResult::kOk || !out->handle)
    repositoryFailed(run, messages.create, out->name, "no memory for its handle");
  int32_t length = static_cast<int32_t>(std::strlen(out->name));
  const int32_t errorsBefore = engLogCounts().errors;
  if (const RepoResult r = repoOpenCatalog(out->handle, out->name, length, mode, &out->catalogId); r != RepoResult::kOk) {
    out->handle = nullptr;
    // A catalog that cannot be used or written (its library unassigned or read-only, its folder
    // not to be made) was told naming it and the cause: the step ends on that one message.
    if ((r == RepoResult::kCatalogFailure || r == RepoResult::kCatalogLocked) && engLogCounts().errors > errorsBefore) {
      engAtLeast(run, kRunErrorStop);
      engStop(run);
    }
    repositoryFailed(run, messages.open, out->name, "its catalog cannot be opened");
  }
}

const TwoLevelName* twoLevelOf(const StatementRecord* p, int n) {
  const OptionSlot* slot = statementSlot(p, n);
  return slot && slot->given && slot->pointer ? static_cast<const TwoLevelName*>(slot->pointer) : nullptr;
}

uint32_t classMask(const StatementRecord* p) {
  const int items[] = {kEngSwSeverityAll, kEngSwSeverityHigh, kEngSwSeverityMedium, kEngSwSeverityLow,
                       kEngSwSeverityNone};
  bool any = false;
  for (int i : items) any = any || stmtSwitch(p, i);
  if (stmtSwitch(p, kEngSwSeverityNone)) return 8;
  if (!any || stmtSwitch(p, kEngSwSeverityAll)) return 7;
  return (stmtSwitch(p, kEngSwSeverityHigh) ? 1u : 0u) + (stmtSwitch(p, kEngSwSeverityMedium) ? 2u : 0u) +
         (stmtSwitch(p, kEngSwSeverityLow) ? 4u : 0u);
}

uint32_t stageMask(const StatementRecord* p) {
  uint32_t mask = 0;
  bool any = stmtSwitch(p, kEngSwStageAll);
  for (int i = 0; i < 5; ++i) {
    if (stmtSwitch(p, kEngSwStageProcedure + i)) {
      mask += 1u << i;
      any = true;
    }
  }
  return !any || stmtSwitch(p, kEngSwStageAll) ? 31u : mask;
}

// Where an option is written: its keyword when the parse kept the place, otherwise the
// statement.
struct OptionPlace {
  int32_t line = 0, column = 0;
};
OptionPlace optionPlace(const StatementRecord* p, int slot) {
  if (!p) return {};
  const OptionSlot* s = statementSlot(p, slot);
  if (s && s->given && s->line > 0) return {s->line, s->column};
  return {p->line, p->column};
}

// A count option capped at the largest 32-bit value, with message 685 when capped.
int32_t cappedCount(EngineRunState* run, const StatementRecord* p, int slot, int32_t otherwise, const char* option) {
  if (!stmtGiven(p, slot)) return otherwise;
  double v = stmtNumber(p, slot, otherwise);
  if (v >= kInt32MaxDouble) {
    engIssue(run, MSG762_MOST_USED, static_cast<int32_t>(std::strlen(option)), option, kInt32Max, kInt32Max);
    return kInt32Max;
  }
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t engLimitCount(const StatementRecord* p, int slot, int32_t otherwise, int32_t strict, int32_t* count) {
  double v = stmtGiven(p, slot) ? stmtNumber(p, slot, otherwise) : otherwise;
  if (v > 100000000.0) {
    // Shown whole: in digits up to 1e21, else in exponent form (1e+38), never cut to the buffer.
    char shown[40];
    std::snprintf(shown, sizeof shown, v < 1e21 ? "%.0f" : "%.15g", v);
    const OptionPlace at = optionPlace(p, slot);
    hostMessageIssue(MSG773_LEAD_RARUZERIR_STATEMENT_LINE_COLUMN, shown, at.line, at.column, 100000000);
    if (strict) hostStepStop(kRunStatementErrors, 0);
    v = 100000000.0;
  }
  *count = static_cast<int32_t>(v);
  return 0;
}

DefaultRepoStatus engOpenDefaultRepository(EngineRunState* run) {
  if (run->defaultRepo.handle) return DefaultRepoStatus::kOpen;
  run->defaultRepo.kind = kRepoKindCatalog;
  std::memset(run->defaultRepo.name, 0, sizeof run->defaultRepo.name);
  std::strcpy(run->defaultRepo.name, "ZUNHELP.QTXDFLT");
  if (repoCreate(run->repoPool, &run->defaultRepo.handle) != RepoResult::kOk || !run->defaultRepo.handle)
    return DefaultRepoStatus::kClosed;
  if (repoOpenCatalog(run->defaultRepo.handle, run->defaultRepo.name, 15, kCatalogOpenRead,
                      &run->defaultRepo.catalogId) != RepoResult::kOk) {
    run->defaultRepo.handle = nullptr;
    return DefaultRepoStatus::kClosed;
  }
  return DefaultRepoStatus::kOpen;
}

namespace {

// The switches, the exceptions setting, the print and plot requests and the message filter.
void switchesRead(EngineRunState* run, const StatementRecord* p) {
  // 1. switches
  run->noOutAll = stmtSwitch(p, kEngSwNoOutAll) ? 1 : 0;
  run->sortNames = stmtSwitch(p, kEngSwSortNames) ? 1 : 0;
  bool debugX = stmtSwitch(p, kEngSwDebugX);
  run->debug[0] = stmtSwitch(p, kEngSwDebug) || debugX;
  run->debug[1] = stmtSwitch(p, kEngSwDebugD) || debugX;
  run->debug[2] = debugX;
  run->debug[3] = stmtSwitch(p, kEngSwDebugQk);
  run->integrateComponents = stmtSwitch(p, kEngSwIntegrate) ? 1 : 0;
  // Kept as given, but nothing the step writes reads it: said rather than ignored in silence.
  if (run->integrateComponents) engIssue(run, MSG762_DOES_NOT_ACT_NO_OUTPUT, "COMPONENTS=INTEGRATE");
  run->ignoreChoose = stmtSwitch(p, kEngSwIgnoreChoose) ? 1 : 0;

  // 2. exceptions
  if (stmtSwitch(p, kEngSwCatchEsm)) run->exceptionSetting = 1;
  else if (stmtSwitch(p, kEngSwCatchRw)) run->exceptionSetting = 2;
  else if (stmtSwitch(p, kEngSwCatchMissing)) run->exceptionSetting = 3;
  else if (stmtSwitch(p, kEngSwCatch)) run->exceptionSetting = 1;
  else run->exceptionSetting = 0;
  run->exceptionsOn = run->exceptionSetting != 0 ? 1 : 0;

  // 3. print and plot requests
  for (int n = kEngSwPrintFirst; n <= kEngSwPrintLast; ++n) run->requests.print[n - kEngSwPrintFirst] = stmtSwitch(p, n);
  for (int n = kEngSwPlotFirst; n <= kEngSwPlotLast; ++n) run->requests.plot[n - kEngSwPlotFirst] = stmtSwitch(p, n);
  run->requests.printDetails = stmtSwitch(p, kEngSwPrintDetails);
  run->requests.noOutAll = static_cast<uint8_t>(run->noOutAll);

  // 4. message filter
  run->messageClassMask = classMask(p);
  run->messageStageMask = stageMask(p);
  run->forceBack = stmtSwitch(p, kEngSwForceBack) ? 1 : 0;
  run->maxMessages = stmtInteger(p, kEngSlotMaxMessage, kInt32Max);
}

// The selection list and the repositories.
void selectionAndRepositories(EngineRunState* run, const StatementRecord* p) {
  // 5. the selection list
  const char* text = nullptr;
  int32_t length = 0;
  if (stmtText(p, kEngSlotGlobalSelection, &text, &length)) nameFill(&run->globalSelectionName, text, length);
  else nameFill(&run->globalSelectionName, "BEST", 4);

  // 6, 7. repositories
  repositoryOpen(run, twoLevelOf(p, kEngSlotModelRepository), "ZUNHELP", "QTXDFLT", kCatalogOpenRead, true, false,
                 {671, 672}, &run->modelRepo);
  const TwoLevelName* score = twoLevelOf(p, kEngSlotScoreRepository);
  run->scoreRepoGiven = score ? 1 : 0;
  if (score) {
    // A one-level name: the library's folder holds the score entries, as a catalog does (their
    // tags and descriptions in its hidden index).
    repositoryOpen(run, score, "", "", kCatalogOpenCreate, false, true, {673, 674}, &run->scoreRepo);
  }
}

// The input and output data sets (the event definitions read before the first BY group).
void dataSetsBind(EngineRunState* run, const StatementRecord* p) {
  // 8-12. data sets
  void* input = dataSetOf(p, kEngSlotData);
  if (!input) {
    engIssue(run, MSG762_NO_INPUT_DATA_SET_RARUZERIR);
    engAtLeast(run, kRunStatementErrors);
    engStop(run);
  }
  bindAttributes(&run->mainInput, input);
  bindAttributes(&run->estimatesInput, dataSetOf(p, kEngSlotInEst));
  bindAttributes(&run->eventInput, dataSetOf(p, kEngSlotInEvent));
  if (run->eventInput.object) {
    // Every event definition is read before the first BY group.
    run->eventRegistry = evtRegistryCreate(run->supplyPool);
    if (!run->eventRegistry) {
      hostConditionReport(hostConditionPending());
      engAtLeast(run, kRunOutOfMemory);
      engStop(run);
    }
    run->eventRegistry->hasEventInput = 1;
    evtAttachDataSet(run->eventRegistry, run->eventInput.object, 1, run->supplyPool);
    evtBindDataSet(run->eventRegistry);
    for (EventInputNode* node = run->eventRegistry->eventDataSets; node; node = node->next)
      evtReadDataSet(run->eventRegistry, node);
  }
  // OUT= is optional: without it the step writes no series data set.
  bindAttributes(&run->outDataSet, dataSetOf(p, kEngSlotOut));
  const int outputSlots[9] = {kEngSlotOutEst,       kEngSlotOutFor,   kEngSlotOutSum,       kEngSlotOutStat,
                              kEngSlotOutStatSelect, kEngSlotOutComponent, kEngSlotOutIndep, kEngSlotOutModelInfo,
                              kEngSlotOutAccData};
  for (int i = 0; i < 9; ++i) {
    bindAttributes(&run->outputs[i], dataSetOf(p, outputSlots[i]));
    run->outputQueued[i] = i == kOutStatSelect ? 1 : (i == kOutAccData ? 0 : static_cast<uint8_t>(run->exceptionsOn));
  }
  // OUTEVENT= has its own record: timing rows go to OUTTIME= only.
  bindAttributes(&run->eventOutDataSet, dataSetOf(p, kEngSlotOutEvent));
  bindAttributes(&run->timeDataSet, dataSetOf(p, kEngSlotOutTime));
  bindAttributes(&run->procInfoDataSet, dataSetOf(p, kEngSlotOutProcInfo));
}

// The lead, back and STARTSUM= counts, and the options accepted that no step reads.
void countsRead(EngineRunState* run, const StatementRecord* p) {
  // 13. counts
  run->seasonality = stmtInteger(p, kEngSlotSeasonality, 0);
  engLimitCount(p, kEngSlotLead, 12, 1, &run->leadCount);
  if (run->leadCount * kEngineBytesPerPeriod > kPeriodMemoryBudget) {
    // Every group would be refused for the lead's periods alone: the statement is, before any
    // series is read.
    hostMessageIssue(MSG773_LEAD_RARUZERIR_STATEMENT_LINE_COLUMN_103, run->leadCount, optionPlace(p, kEngSlotLead).line,
                     optionPlace(p, kEngSlotLead).column,
                     static_cast<int32_t>(std::ceil(run->leadCount * kEngineBytesPerPeriod / 1048576)),
                     static_cast<int32_t>(kPeriodMemoryBudget / 1048576),
                     static_cast<int32_t>(kPeriodMemoryBudget / kEngineBytesPerPeriod));
    hostStepStop(kRunStatementErrors, 0);
  }
  if (run->outputs[kOutSum].object && run->leadCount > kOutSumLeadColumns) {
    // OUTSUM= holds a variable per lead period, defined one by one: hundreds of thousands of
    // them would take hours before the first series is read.
    hostMessageIssue(MSG773_OUTSUM_HOLDS_VARIABLE_FOR_EACH, run->leadCount, optionPlace(p, kEngSlotLead).line,
                     optionPlace(p, kEngSlotLead).column, kOutSumLeadColumns);
    hostStepStop(kRunStatementErrors, 0);
  }
  run->backCount = stmtInteger(p, kEngSlotBack, 0);
  run->startSum = stmtInteger(p, kEngSlotStartSum, run->leadCount > 0 ? 1 : 0);
  if (stmtGiven(p, kEngSlotStartSum)) engIssue(run, MSG762_DOES_NOT_ACT_NO_OUTPUT, "STARTSUM=");
  // Accepted for the statements' sake, but no step reads them: said rather than ignored.
  if (stmtGiven(p, kEngSlotGlobalEvent)) engIssue(run, MSG762_DOES_NOT_ACT_NOTHING_STEP, "GLOBALEVENT=");
  if (stmtGiven(p, kEngSlotMaxError)) engIssue(run, MSG762_DOES_NOT_ACT_NOTHING_STEP, "MAXERROR=");
  if (stmtGiven(p, kEngSlotThrowFreq)) engIssue(run, MSG762_DOES_NOT_ACT_NOTHING_STEP, "THROWFREQ=");
  // The debugging switches of the keyword table, and the plots of one component kind, which no
  // plot draws apart from the others (PLOT=COMPONENTS draws them all).
  static constexpr std::pair<int16_t, const char*> kIdle[] = {
      {kEngSwDebug, "DEBUG"},          {kEngSwDebugD, "DEBUGD"},         {kEngSwDebugX, "DEBUGX"},
      {kEngSwDebugQk, "DEBUGQK"},      {kEngSwPlotLevels, "PLOT=LEVELS"}, {kEngSwPlotTrends, "PLOT=TRENDS"},
      {kEngSwPlotSeasons, "PLOT=SEASONS"},
  };
  for (const auto& [flag, name] : kIdle)
    if (stmtSwitch(p, flag)) engIssue(run, MSG762_DOES_NOT_ACT_NOTHING_STEP, name);
  if (run->startSum > run->leadCount) {
    engIssue(run, MSG762_STARTSUM_GREATER_THAN_LEAD_STARTSUM, run->startSum, run->leadCount);
    run->startSum = 1;
    engAtLeast(run, kRunVariableSetupRefused);
  }
}

// The TASK= settings and STAT=; refused for an ALPHA= outside its range.
OptionsStatus taskSettingsRead(EngineRunState* run, const StatementRecord* p) {
  // 14. TASK= settings
  run->alphaLevel = run->holdoutPercent = run->intermittentThreshold = run->seasonTestLevel = kMissing;
  run->holdoutCount = -1;
  run->minObsSeason = 2;
  run->selectCriterion = run->overrideFlag = run->noAltListFlag = run->minObs = run->minObsTrend = 0;
  run->endZerosMaxNum = kInt32Max;
  run->endZerosMaxPct = 100;
  run->endZerosMinObs = 0;
  run->holdoutCount = stmtInteger(p, kEngSlotHoldout, -1);
  run->holdoutPercent = stmtNumber(p, kEngSlotHoldoutPct, kMissing);
  run->selectCriterion = stmtInteger(p, kEngSlotCriterion, 0);
  if (stmtGiven(p, kEngSlotAlpha)) {
    double alpha = stmtNumber(p, kEngSlotAlpha, kMissing);
    if (!(alpha >= 0.0001 && alpha <= 0.9999)) {
      engIssue(run, MSG762_ALPHA_OUTSIDE_0_0001_0, alpha);
      engAtLeast(run, kRunStatementErrors);
      return OptionsStatus::kRefused;
    }
    run->alphaLevel = alpha;
  }
  run->intermittentThreshold = stmtNumber(p, kEngSlotIntermittent, kMissing);
  if (stmtSwitch(p, kEngSwSeasonTestNone)) run->seasonTestLevel = -1.0;
  else run->seasonTestLevel = stmtNumber(p, kEngSlotSeasonTest, kMissing);
  run->overrideFlag = stmtSwitch(p, kEngSwOverride) ? 1 : 0;
  run->noAltListFlag = stmtSwitch(p, kEngSwNoAltList) ? 1 : 0;
  run->minObs = cappedCount(run, p, kEngSlotMinObs, 0, "MINOBS=");
  run->minObsTrend = cappedCount(run, p, kEngSlotMinObsTrend, 0, "MINOBS=(TREND=)");
  run->minObsSeason = stmtInteger(p, kEngSlotMinObsSeason, 2);
  int32_t maxNum = stmtInteger(p, kEngSlotEndZerosMaxNum, 0);
  double maxPct = stmtNumber(p, kEngSlotEndZerosMaxPct, 0);
  if (maxNum > 0) run->endZerosMaxNum = maxNum;
  if (maxPct > 0) run->endZerosMaxPct = maxPct;
  run->endZerosMinObs = cappedCount(run, p, kEngSlotEndZerosMinObs, 0, "ENDZEROS=(MINOBS=)");

  // 15. statistics of fit from adjusted forecasts unless STAT=NOADJUST
  run->statAdjusted = stmtInteger(p, kEngSlotStat, 1);
  return OptionsStatus::kDone;
}

// The time axis of the series reader: the ID variable, interval, season, bounds and the
// accumulation and missing-value rules.
void timeAxisSet(EngineRunState* run, const StatementRecord* p, SeriesReader* reader) {
  const char* text = nullptr;
  int32_t length = 0;
  // 16. the time axis of the series reader
  if (stmtListCount(p, kEngSlotId) > 0) {
    int32_t variable = static_cast<int32_t*>(statementSlot(p, kEngSlotId)->pointer)[0];
    // A further data set without a numeric time ID cannot be read: the reader named it.
    if (ztsCall<kOpSetIdVariable>(reader, run->mainInput.object, variable) != ReaderStatus::kDone) {
      engAtLeast(run, kRunStatementErrors);
      engStop(run);
    }
  }
  TimeInterval interval{};
  if (stmtText(p, kEngSlotInterval, &text, &length)) {
    if (zintParse(text, length, &interval) != 0) {
      engIssue(run, MSG762_INTERVAL_NOT_TIME_INTERVAL, length, text);
      engAtLeast(run, kRunStatementErrors);
      engStop(run);
    }
  } else {
    zintParse("1", 1, &interval);
  }
  ztsCall<kOpSetInterval>(reader, interval);
  int32_t season = run->seasonality;
  if (season <= 0) {
    TimeInterval seasonInterval{};
    int32_t cycle = 0;
    TimeInterval axis = ztsInterval(reader);
    season = zintSeasonCycle(&axis, 0.0, &seasonInterval, &cycle) == SeasonStatus::kDone && cycle > 0 ? cycle : 1;
  }
  run->seasonLength = season;
  ztsCall<kOpSetSeasonLength>(reader, season);
  ztsCall<kOpSetAlign>(reader, static_cast<char>(stmtInteger(p, kEngSlotAlign, 'B')));
  // A date literal counts days; an interval of the datetime kind counts seconds, so the bound
  // lands hours after 1 January 1960 and the span to the data can take millions of periods.
  if (ztsInterval(reader).kind == kKindDatetime) {
    const std::pair<int, const char*> bounds[] = {
        {kEngSlotStartDate, "START"}, {kEngSlotEndDate, "END"}, {kEngSlotHorizonDate, "HORIZONSTART"}};
    for (const auto& [slot, name] : bounds)
      if (stmtGiven(p, slot)) engIssue(run, MSG762_DATE_LITERAL_BUT_INTERVAL_COUNTS, static_cast<int32_t>(std::strlen(name)), name);
  }
  ztsDateBound(reader, p, kEngSlotStartDate, kOpSetStart);
  ztsDateBound(reader, p, kEngSlotEndDate, kOpSetEnd);
  ztsDateBound(reader, p, kEngSlotHorizonDate, kOpSetHorizonStart);
  ztsCall<kOpSetAccumulate>(reader, stmtInteger(p, kEngSlotIdAccumulate, 0));
  int32_t fillCode = 0;
  double fillValue = kMissing;
  if (stmtGiven(p, kEngSlotIdSetMissing)) {
    fillCode = stmtInteger(p, kEngSlotIdSetMissing, 0);
  } else if (stmtGiven(p, kEngSlotIdSetMissingValue)) {
    fillCode = 100;
    fillValue = stmtNumber(p, kEngSlotIdSetMissingValue, kMissing);
  }
  ztsCall<kOpSetMissingFill>(reader, fillCode, fillValue);
  bool zeroGiven = stmtGiven(p, kEngSlotIdZeroMiss);
  ztsCall<kOpSetZeroMiss>(reader, zeroGiven ? stmtInteger(p, kEngSlotIdZeroMiss, 0) : 0,
                          static_cast<uint8_t>(zeroGiven ? 1 : 0));
  bool trimGiven = stmtGiven(p, kEngSlotIdTrimMissing);
  ztsCall<kOpSetTrimMissing>(reader, trimGiven ? stmtInteger(p, kEngSlotIdTrimMissing, 3) : 3,
                             static_cast<uint8_t>(trimGiven ? 1 : 0));
}

// TASK=, the display format of the time ID and the spectral plot settings.
void idFormatAndPlots(EngineRunState* run, const StatementRecord* p, SeriesReader* reader) {
  const char* text = nullptr;
  int32_t length = 0;
  // 17. TASK=
  run->taskGiven = stmtGiven(p, kEngSlotTask) ? 1 : 0;
  run->taskKind = stmtInteger(p, kEngSlotTask, 0);

  // 18. the display format of the time ID
  if (stmtText(p, kEngSlotIdFormat, &text, &length)) {
    int16_t attributes[3] = {0, 0, 0};  // the default widths follow two bytes in
    int32_t id = 0;
    FormatDescriptor format{};
    bool known = hostFormatLookup(hostInstance(), text, length, 70, attributes, &id) == 0 && id > 0;
    if (known) {
      // The width written in the text (MONYY7.), else the format's own.
      int32_t i = 0, width = 0;
      while (i < length && !std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != '.') ++i;
      while (i < length && std::isdigit(static_cast<unsigned char>(text[i])) && width < 1000) width = width * 10 + (text[i++] - '0');
      format.width = static_cast<int16_t>(width > 0 ? width : attributes[1]);
      format.formatId = id;
    }
    if (!known || ztsCall<kOpSetIdFormat>(reader, &format) != ReaderStatus::kDone)
      hostMessageIssue(MSG743_FORMAT_ID_STATEMENT_NOT_FORMAT, length, text);
  }

  // 19. spectral plot settings
  run->requests.spectrumAlpha = stmtNumber(p, kEngSlotSpectrumAlpha, 0.5);
  run->requests.spectrumCenter = stmtInteger(p, kEngSlotSpectrumCenter, 0);
}

}  // namespace

OptionsStatus engProcOptions(EngineRunState* run) {
  const StatementRecord* p = engStatements();
  SeriesReader* reader = &run->reader;
  switchesRead(run, p);
  selectionAndRepositories(run, p);
  dataSetsBind(run, p);
  countsRead(run, p);
  if (const OptionsStatus rc = taskSettingsRead(run, p); rc != OptionsStatus::kDone) return rc;
  timeAxisSet(run, p, reader);
  idFormatAndPlots(run, p, reader);
  return OptionsStatus::kDone;
}

}  // namespace qtx
