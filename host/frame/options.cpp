// The options of the procedure statement: data sets, event definitions, the model repository,
// the entry-name bases, the time axis handed to the series reader and the run settings.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "host/dataset.h"
#include "host/util/outvar.h"
#include "host/frame/diag_slots.h"
#include "diagnose/diag_state.h"
#include "host/frame/diag_parse.h"
#include "host/grammar/grammar_diag.h"
#include "host/module.h"
#include "host/services.h"
#include "spec/writer.h"
#include "message_refs.h"

namespace qtx {
namespace {


void* dataSetOf(const StatementRecord* p, int n) {
  const OptionSlot* slot = statementSlot(p, n);
  return slot && slot->given ? slot->pointer : nullptr;
}

void bindAttributes(DataSetRecord* record, void* object) {
  std::memset(record, 0, sizeof *record);
  if (object) diagDataSetAttributes(record, object);
}

// An entry-name base: the option's text (the parser refuses one longer than its field), or the default.
void entryBase(Name32* base, const StatementRecord* p, int slot, const char* otherwise, bool zeroAfter) {
  const char* text = otherwise;
  int32_t length = otherwise ? static_cast<int32_t>(std::strlen(otherwise)) : 0;
  diagText(p, slot, &text, &length);
  if (length > kEntryBaseLength) length = kEntryBaseLength;
  nameSet(base, text ? text : "", length);
  // A "0" after the text, outside its length: the field reads as the base's first name.
  if (zeroAfter && length < 32) base->text[length] = '0';
}

// The lock file of a repository: in a folder repository the folder's own `.diagnose.lock`; for
// a catalog `.diagnose-<catalog>.lock` in its library's folder (the catalog's folder may not be
// made yet). Left empty when the library has no folder.
void repositoryLock(DiagRunState* run, const char* library, int32_t libraryLength, const char* catalog,
                    int32_t catalogLength) {
  run->repositoryLock[0] = '\0';
  std::string path;
  if (catalog) {
    HostLibrefRequest request{};
    std::memset(request.name, ' ', sizeof request.name);
    std::memcpy(request.name, library, static_cast<size_t>(std::min(libraryLength, 8)));
    if (libraryLength > 8 || hostLibrefCheck(hostInstance(), &request, hostContext()->procedureInstance) != 0 ||
        !request.path || request.pathLength <= 0)
      return;
    path.assign(request.path, static_cast<size_t>(request.pathLength));
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    path += "/.diagnose-";
    for (int32_t i = 0; i < catalogLength; ++i) path += static_cast<char>(std::tolower(static_cast<unsigned char>(catalog[i])));
    path += ".lock";
  } else {
    path.assign(library, static_cast<size_t>(libraryLength));
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    path += "/.diagnose.lock";
  }
  if (path.size() < sizeof run->repositoryLock) std::memcpy(run->repositoryLock, path.c_str(), path.size() + 1);
}

void repository(DiagRunState* run, const StatementRecord* p) {
  const OptionSlot* slot = statementSlot(p, kDiagSlotRepository);
  if (!slot || !slot->given || !slot->pointer) {
    run->repositoryKind = kWriterRepository;
    std::strcpy(run->repositoryName, "ZUNUSER.QTXDFLT");
    repositoryLock(run, "ZUNUSER", 7, "QTXDFLT", 7);
    return;
  }
  const auto* name = static_cast<const TwoLevelName*>(slot->pointer);
  if (name->levels < 2) {
    // A folder: the library's own folder holds the documents.
    run->repositoryKind = kWriterDirectory;
    HostLibrefRequest request{};
    std::memset(request.name, ' ', sizeof request.name);
    int32_t n = name->member.length > 8 ? 8 : name->member.length;
    std::memcpy(request.name, name->member.text, static_cast<size_t>(n));
    request.nameLength = 0;
    int32_t check = hostLibrefCheck(hostInstance(), &request, hostContext()->procedureInstance);
    if (check != 0 || !request.path) {
      diagIssue(run, MSG761_MODEL_REPOSITORY_CANNOT_USED_LIBRARY, 1, diagPlace(p), n, name->member.text);
      run->runCode = check != 0 ? check : kRunErrorStop;
      return;
    }
    // The documents are written into the folder: a library the run may not write is refused
    // here, as a read-only catalog is.
    if (request.readOnly) {
      diagIssue(run, MSG761_MODEL_REPOSITORY_CANNOT_USED_LIBRARY_990, 1, diagPlace(p), n, name->member.text);
      run->runCode = kRunErrorStop;
      return;
    }
    int32_t length = request.pathLength;
    if (length < 0 || length > static_cast<int32_t>(sizeof run->repositoryName) - 3) {
      diagIssue(run, MSG761_MODEL_REPOSITORY_CANNOT_USED_LIBRARY, 1, diagPlace(p), n, name->member.text);
      run->runCode = kRunErrorStop;
      return;
    }
    // Every series stores its documents here: a folder that takes no file (its permissions,
    // a read-only file system) is told once, before the first series.
    if (const int32_t cause = selFolderTakesFiles(request.path, length); cause != 0) {
      diagIssue(run, MSG761_CANNOT_WRITE_INTO_MODEL_REPOSITORY, 1, diagPlace(p), length, request.path,
                std::strerror(cause));
      run->runCode = kRunEngineStop;
      return;
    }
    std::memcpy(run->repositoryName, request.path, static_cast<size_t>(length));
    std::memcpy(run->repositoryName + length, "\\\\", 3);
    repositoryLock(run, request.path, length, nullptr, 0);
    return;
  }
  run->repositoryKind = kWriterRepository;
  int32_t a = name->library.length > 32 ? 32 : name->library.length;
  int32_t b = name->member.length > 32 ? 32 : name->member.length;
  std::memcpy(run->repositoryName, name->library.text, static_cast<size_t>(a));
  run->repositoryName[a] = '.';
  std::memcpy(run->repositoryName + a + 1, name->member.text, static_cast<size_t>(b));
  run->repositoryName[a + 1 + b] = '\0';
  repositoryLock(run, name->library.text, a, name->member.text, b);
  // The repository's own codes (-1, -666, ...) are no return codes of a step: a failure here
  // stops the step as any repository it cannot use does.
  RepoResult r = repoCreate(run->runPool, &run->repository);
  if (r != RepoResult::kOk) {
    diagIssue(run, MSG761_MODEL_REPOSITORY_CANNOT_USED_LIBRARY, 1, diagPlace(p), a, name->library.text);
    run->runCode = r == RepoResult::kNoMemory ? kRunOutOfMemory : kRunErrorStop;
    return;
  }
  int32_t length = a + 1 + b;
  auto loggedErrors = [] {
    int32_t status = 1;
    const int32_t value = hostOptionValueGet("_STEP_ERRORS_", &status);
    return status == 0 ? value : 0;
  };
  const int32_t errorsBefore = loggedErrors();
  r = repoOpenCatalog(run->repository, run->repositoryName, length, kCatalogOpenCreateWritable, nullptr);
  // A library the run may not write, or a catalog the host could not use (told naming it),
  // refuses the update as it refused the creation: one attempt, one message.
  if (r != RepoResult::kOk && r != RepoResult::kCatalogLocked && r != RepoResult::kCatalogFailure)
    r = repoOpenCatalog(run->repository, run->repositoryName, length, kCatalogOpenUpdate, nullptr);
  if (r != RepoResult::kOk) {
    // A catalog the host told as unusable or read-only (naming it and the cause) ends the step
    // on that one message.
    const bool told = (r == RepoResult::kCatalogFailure || r == RepoResult::kCatalogLocked) && loggedErrors() > errorsBefore;
    if (!told)
      diagIssue(run, MSG761_MODEL_REPOSITORY_CATALOG_CANNOT_OPENED, 1, diagPlace(p), length, run->repositoryName);
    // A catalog folder of an assigned library that cannot be made or written stops the step
    // as any output it cannot write does.
    HostLibrefRequest library{};
    std::memset(library.name, ' ', sizeof library.name);
    std::memcpy(library.name, name->library.text, static_cast<size_t>(a > 8 ? 8 : a));
    const bool assigned = hostLibrefCheck(hostInstance(), &library, hostContext()->procedureInstance) == 0;
    run->runCode = r == RepoResult::kNoMemory                              ? kRunOutOfMemory
                   : told && assigned && r == RepoResult::kCatalogFailure ? kRunEngineStop
                                                                           : kRunErrorStop;
  }
}

}  // namespace

void procOptionsApply(DiagRunState* run) {
  const StatementRecord* p = diagStatements();
  SeriesReader* reader = &run->reader;

  run->byCount = diagListCount(p, kDiagSlotBy);
  run->byList = run->byCount > 0 ? static_cast<int32_t*>(statementSlot(p, kDiagSlotBy)->pointer) : nullptr;

  bindAttributes(&run->summaryOutput, dataSetOf(p, kDiagSlotOutProcInfo));
  bindAttributes(&run->timingOutput, dataSetOf(p, kDiagSlotOutTime));
  bindAttributes(&run->outlierOutput, dataSetOf(p, kDiagSlotOutOutlier));
  bindAttributes(&run->seriesListOutput, dataSetOf(p, kDiagSlotOutEst));

  void* input = dataSetOf(p, kDiagSlotData);
  if (!input) {
    diagIssue(run, MSG761_NO_INPUT_DATA_SET_QTXDIAGNOSE, 1, diagPlace(p));
    diagAtLeast(run, kRunStatementErrors);
    return;
  }
  bindAttributes(&run->input, input);
  ztsSetDataSet(reader, &run->input);

  if (void* definitions = dataSetOf(p, kDiagSlotInEvent)) {
    bindAttributes(&run->eventDefinitionInput, definitions);
    run->events = evtRegistryCreate(run->runPool);
    run->events->hasEventInput = 1;
    evtAttachDataSet(run->events, definitions, 1, run->runPool);
    evtBindDataSet(run->events);
    for (EventInputNode* node = run->events->eventDataSets; node; node = node->next) evtReadDataSet(run->events, node);
  } else {
    std::memset(&run->eventDefinitionInput, 0, sizeof run->eventDefinitionInput);
  }

  bindAttributes(&run->selectionInput, dataSetOf(p, kDiagSlotInEst));
  bindAttributes(&run->eventInput, dataSetOf(p, kDiagSlotEventBy));

  // A list's own criterion yields to the statements'; the Choose elements of selection input
  // lists are kept when asked.
  run->listWriter.criterionFromOptions = diagSwitch(p, kDiagSwNoInestOpts) ? 1 : 0;
  run->listWriter.writeChoose =
      diagGiven(p, kDiagSlotRetainChoose) ? diagInteger(p, kDiagSlotRetainChoose, 0) : (diagSwitch(p, kDiagSwRetainChoose) ? 1 : 0);

  repository(run, p);
  if (run->runCode != 0) return;

  entryBase(&run->listNames[0], p, kDiagSlotBaseName, "diag", true);
  entryBase(&run->listNames[1], p, kDiagSlotSpecBase, nullptr, true);
  entryBase(&run->listNames[2], p, kDiagSlotSelectBase, nullptr, true);
  entryBase(&run->listNames[3], p, kDiagSlotCombineBase, nullptr, false);
  if (diagGiven(p, kDiagSlotInSelectName)) entryBase(&run->listNames[4], p, kDiagSlotInSelectName, nullptr, true);
  else nameSet(&run->listNames[4], "", 0);

  run->printLevel = diagInteger(p, kDiagSlotPrint, 0);
  if (diagGiven(p, kDiagSlotSigLevel)) {
    const double v = diagNumber(p, kDiagSlotSigLevel, 0.05);
    run->sigLevel = diagSigChecked(run, p, "SIGLEVEL=", v, diagSigClamp(v));
    run->sigLevelGiven = 1;
  } else {
    run->sigLevel = 0.05;
    run->sigLevelGiven = 0;
  }
  const double alpha = diagNumber(p, kDiagSlotListSigLevel, 0.05);
  run->listSigLevel =
      diagGiven(p, kDiagSlotListSigLevel) ? diagSigChecked(run, p, "ALPHA=", alpha, diagSigClamp(alpha)) : kMissing;

  ArimaxIdentControl* ident = run->ident;
  ident->testInputTransform = ident->testInputDifferencing = 1;
  if (diagGiven(p, kDiagSlotTestInput)) {
    int32_t v = diagInteger(p, kDiagSlotTestInput, 0);
    if (v == 0) ident->testInputTransform = 0;
    else if (v == 1) ident->testInputDifferencing = 0;
    else ident->testInputTransform = ident->testInputDifferencing = 0;
  }
  ident->inputSelectMode = diagInteger(p, kDiagSlotSelectInput, 0);
  if (diagGiven(p, kDiagSlotSelectInputLimit)) {
    ident->inputSelectLimit = diagInteger(p, kDiagSlotSelectInputLimit, 0);
    ident->inputSelectMode = 2;
  }
  ident->eventSelectMode = diagInteger(p, kDiagSlotSelectEvent, 0);
  if (diagGiven(p, kDiagSlotSelectEventLimit)) {
    ident->eventSelectLimit = diagInteger(p, kDiagSlotSelectEventLimit, 0);
    ident->eventSelectMode = 2;
  }

  run->criterion = diagInteger(p, kDiagSlotCriterion, 3);
  run->notSorted = diagSwitch(p, kDiagSwNotSorted) ? 1 : 0;

  if (diagListCount(p, kDiagSlotId) > 0) {
    int32_t variable = static_cast<int32_t*>(statementSlot(p, kDiagSlotId)->pointer)[0];
    // A further data set without a numeric time ID cannot be read: the reader named it.
    if (ztsCall<kOpSetIdVariable>(reader, run->input.object, variable) != ReaderStatus::kDone) {
      diagAtLeast(run, kRunStatementErrors);
      return;
    }
  }

  TimeInterval interval{};
  const char* text = nullptr;
  int32_t length = 0;
  if (diagText(p, kDiagSlotInterval, &text, &length)) {
    if (zintParse(text, length, &interval) != 0) {
      diagIssue(run, MSG761_INTERVAL_NOT_TIME_INTERVAL, 1, diagPlace(p), length, text);
      diagAtLeast(run, kRunStatementErrors);
      return;
    }
  } else {
    zintParse("1", 1, &interval);
  }
  ztsCall<kOpSetInterval>(reader, interval);
  run->interval = ztsInterval(reader);

  char align = static_cast<char>(diagInteger(p, kDiagSlotAlign, 'B'));
  ztsCall<kOpSetAlign>(reader, align);

  int32_t season = diagInteger(p, kDiagSlotSeasonality, 0);
  run->weekSeason = 0;
  TimeInterval seasonInterval{};
  int32_t cycle = 0;
  run->intervalSeason =
      zintSeasonCycle(&run->interval, 0.0, &seasonInterval, &cycle) == SeasonStatus::kDone && cycle > 0 ? cycle : 1;
  if (season > 0) {
    if (run->interval.code == 30 && season == 52) run->weekSeason = -1;
  } else {
    season = run->intervalSeason;
  }
  run->seasonLength = season;
  ztsCall<kOpSetSeasonLength>(reader, season);

  // A date literal counts days; an interval of the datetime kind counts seconds, so the bound
  // lands hours after 1 January 1960 and the span to the data can take millions of periods.
  if (run->interval.kind == kKindDatetime)
    for (const auto& [slot, name] : {std::pair<int, const char*>{kDiagSlotStartDate, "START"}, {kDiagSlotEndDate, "END"}})
      if (diagGiven(p, slot)) diagIssue(run, MSG761_DATE_LITERAL_BUT_INTERVAL_COUNTS, 2, diagPlace(diagStatementOf("ID  ")), name);
  ztsDateBound(reader, p, kDiagSlotStartDate, kOpSetStart);
  ztsDateBound(reader, p, kDiagSlotEndDate, kOpSetEnd);
  ztsCall<kOpSetHorizonStart>(reader, kMissing, static_cast<uint8_t>(0));

  ztsCall<kOpSetAccumulate>(reader, diagInteger(p, kDiagSlotIdAccumulate, 0));

  int32_t fillCode = 0;
  double fillValue = kMissing;
  run->replaceGiven = 0;
  if (diagGiven(p, kDiagSlotIdSetMissing)) {
    fillCode = diagInteger(p, kDiagSlotIdSetMissing, 0);
    run->replaceGiven = 1;
  } else if (diagGiven(p, kDiagSlotIdSetMissingValue)) {
    fillCode = 100;
    fillValue = diagNumber(p, kDiagSlotIdSetMissingValue, kMissing);
    run->replaceGiven = 1;
  }
  ztsCall<kOpSetMissingFill>(reader, fillCode, fillValue);

  run->zeroModeGiven = diagGiven(p, kDiagSlotIdZeroMiss) ? 1 : 0;
  run->zeroMode = diagInteger(p, kDiagSlotIdZeroMiss, 0);
  run->trimModeGiven = diagGiven(p, kDiagSlotIdTrimMissing) ? 1 : 0;
  run->trimMode = diagInteger(p, kDiagSlotIdTrimMissing, 3);
  ztsCall<kOpSetZeroMiss>(reader, run->zeroMode, static_cast<uint8_t>(run->zeroModeGiven));
  ztsCall<kOpSetTrimMissing>(reader, run->trimMode, static_cast<uint8_t>(run->trimModeGiven));

  run->holdoutGiven = diagGiven(p, kDiagSlotHoldout) ? 1 : 0;
  run->holdout = diagInteger(p, kDiagSlotHoldout, 0);
  run->holdoutPercentGiven = diagGiven(p, kDiagSlotHoldoutPct) ? 1 : 0;
  // A whole percentage, as the selection lists carry it (12.5 is 12): the engine then holds out
  // what the diagnosis held out.
  run->holdoutPercent =
      run->holdoutPercentGiven ? std::floor(diagNumber(p, kDiagSlotHoldoutPct, 0) + 1e-7) / 100.0 : 0.0;

  run->back = diagInteger(p, kDiagSlotBack, 0);
  run->extremeCount = diagInteger(p, kDiagSlotEsmExtreme, 0);
  run->recoveryWanted = diagSwitch(p, kDiagSwRecovery) ? 1 : 0;
  run->outliers.maxPercent = diagNumber(p, kDiagSlotOutlierMaxPct, 0.0) / 100.0;  // written as a percentage
  run->minSeasons = diagInteger(p, kDiagSlotMinSeasons, 2);
  run->minTrend = diagInteger(p, kDiagSlotMinTrend, 1);
  run->delayInput = diagInteger(p, kDiagSlotDelayInput, -2);
  run->delayEvent = diagInteger(p, kDiagSlotDelayEvent, -2);

  if (diagSwitch(p, kDiagSwNoDiagnose)) {
    run->noDiagnose = 1;
    run->printLevel = 0;
  } else {
    run->noDiagnose = 0;
  }

  run->minImprovementDefault = diagGiven(p, kDiagSlotHorizonMissPct) ? diagNumber(p, kDiagSlotHorizonMissPct, 0) * 0.01 : 0.001;
  run->inputMissFraction = diagGiven(p, kDiagSlotInputMissPct) ? diagNumber(p, kDiagSlotInputMissPct, 0) / 100.0 : 0.1;
}

}  // namespace qtx
