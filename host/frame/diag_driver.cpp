// The diagnose procedure's step: parse and interpret the statements, open the series reader,
// the auxiliary data sets, the output and the selection-list writer, walk the BY groups, and
// end with the run summary, the count notes and the step stop with the return code.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>

#include "diagnose/diag_services.h"
#include "diagnose/diag_state.h"
#include "host/dataset.h"
#include "host/module.h"
#include "host/frame/diag_parse.h"
#include "host/frame/status.h"
#include "host/frame/diag_slots.h"
#include "host/grammar/grammar_diag.h"
#include "host/reader/reader.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {
namespace {

constexpr int32_t kPoolBlock = 1024;
constexpr int32_t kPoolFlags = 6;

// Every path of the step ends here: the counts, the pools and the run state go, then the stop.
[[noreturn]] void stopPath(DiagRunState* run) {
  // An input without observations (an export that lost its rows) diagnoses nothing: said, and
  // no success, as in the forecasting step. An input that could not be read (its rows out of
  // BY order from the first) has its error, which says more.
  int32_t errorsKnown = 1;
  const int32_t errors = hostOptionValueGet("_STEP_ERRORS_", &errorsKnown);
  if (run->seriesCount == 0 && run->runCode == 0 && !(errorsKnown == 0 && errors > 0)) {
    hostMessageIssue(MSG761_NO_SERIES_READ_INPUT_DATA);
    diagAtLeast(run, 4);
  }
  diagCountsFromHost(run);
  // After an allocation of the step failed, the step ends out of memory and keeps its outputs
  // back: no series' diagnosis is stored, so each series asked for counts as failed.
  if (int32_t status = 1; hostOptionValueGet("_STEP_OUT_OF_MEMORY_", &status) != 0 && status == 0 &&
                          run->failureCount < run->requestedCount)
    run->failureCount = run->requestedCount;
  if (run->noteCount > 0) hostMessageIssue(MSG761_NOTES_RAISED_STEP, run->noteCount);
  if (run->warningCount > 0) hostMessageIssue(MSG761_WARNINGS_RAISED_STEP, run->warningCount);
  if (run->errorCount > 0) hostMessageIssue(MSG761_ERRORS_RAISED_STEP, run->errorCount);
  // The return code stays 0 after errors about single series; the run's exit status still
  // tells of those ERRORCONTROL= kept out of the log.
  if (run->heldErrors > 0) hostStepErrorsHeld(run->heldErrors);
  hostMessageIssue(MSG761_SERIES_READ, run->seriesCount);
  hostMessageIssue(MSG761_SERIES_REQUESTED_FOR_DIAGNOSIS, run->requestedCount);
  hostMessageIssue(MSG761_SERIES_WHOSE_DIAGNOSIS_FAILED, run->failureCount);
  diagUcmRelease(run);
  selWriterUnlock(&run->listWriter);  // a step stopped before its writer closed
  HostPool** pools[] = {&run->runPool, &run->workPool2, &run->workPool3, &run->workPool4,
                        &run->workPool5, &run->seriesPool2, &run->seriesPool};
  for (HostPool** p : pools) {
    if (*p) hostPoolDestroy(*p);
    *p = nullptr;
  }
  int32_t code = run->runCode;
  if (diagRunStateGet() == run) diagRunStateSet(nullptr);
  hostPoolFree(hostContext()->longLivedPool, run, -1);
  hostStepStop(code, 0);
}

void endGroup(DiagRunState* run) { (void)ztsCall<kOpEndGroup>(&run->reader); }  // frees the buffers

}  // namespace

DiagRunState* diagRunState() {
  return static_cast<DiagRunState*>(diagRunStateGet());
}

const char* diagPlace(const StatementRecord* statement) {
  static char place[320];
  const char* file = hostOptionStringGet("_STEP_FILE_", nullptr);
  if (!file || !*file) file = "<program>";
  int line = statement ? statement->line : 0, column = statement ? statement->column : 0;
  if (column > 0) std::snprintf(place, sizeof place, "%.256s:%d:%d", file, line, column);
  else std::snprintf(place, sizeof place, "%.256s:%d", file, line);
  return place;
}

double diagSigChecked(DiagRunState* run, const StatementRecord* statement, const char* option, double value,
                      double used) {
  if (diagSigInRange(value)) return value;
  char given[40], instead[40];
  std::snprintf(given, sizeof given, "%.10g", value);
  std::snprintf(instead, sizeof instead, "%.10g", used);
  diagIssue(run, MSG761_NOT_SIGNIFICANCE_LEVEL_FOR_WHICH, 2, diagPlace(statement), given, option, instead);
  return used;
}

void diagCountsFromHost(DiagRunState* run) {
  struct Count {
    const char* option;
    int32_t* value;
    int32_t held;
  };
  // Messages held back by MAXMESSAGE= were raised all the same and count.
  const Count counts[] = {{"_STEP_NOTES_", &run->noteCount, run->heldNotes},
                          {"_STEP_WARNINGS_", &run->warningCount, run->heldWarnings},
                          {"_STEP_ERRORS_", &run->errorCount, run->heldErrors}};
  for (const Count& c : counts) {
    int32_t status = 1;
    int32_t value = hostOptionValueGet(c.option, &status);
    if (status == 0) *c.value = value + c.held;
  }
}

int32_t procInterruptHandler(HostInterruptEvent* event) {
  DiagRunState* run = diagRunState();
  // Only while a series is being diagnosed: the series is abandoned at its recovery point.
  if (run && run->jumpArmed) throw RecoveryJump{1};
  if (event) event->status = kStatusInterrupt;
  return kStatusInterrupt2;
}

namespace {

// The FORECAST variables of the step, "a, b, c", for the messages of a dropped group.
std::string forecastNames(const DiagRunState* run) {
  std::string names;
  for (int32_t i = 0; i < run->forecastCount; ++i) {
    const Name32& n = run->seriesRecords[i].name;
    if (!names.empty()) names += ", ";
    names.append(n.text, static_cast<size_t>(strTrimLength(n.text, n.length > 32 ? 32 : n.length)));
  }
  return names;
}

// A group the reader drops because of its data: one message naming its series and BY group,
// and each of its series counts as asked for and failed, whether the message is an error or a
// warning (a group of fewer than two periods is not diagnosed either).
void groupDropped(DiagRunState* run, SeriesReader* reader, ReaderStatus status) {
  std::string names = forecastNames(run);
  if (ztsStatusMessage(reader, status, names.c_str()) != ReaderMessageClass::kNone) {
    run->requestedCount += run->forecastCount;
    run->failureCount += run->forecastCount;
    // Out of memory, nothing more is printed; the listing and the report lose no other group.
    if (!readerHas(status, ReaderStatus::kNoMemory) && status != ReaderStatus::kFillNoMemory)
      dtabUndiagnosedGroup(run, readerHas(status, ReaderStatus::kFewPeriods) ? "Not Enough Data" : "Not Read");
  }
}

}  // namespace

namespace {

// Values a further data set holds past the last period of DATA= are not read: a note once a
// group names the data set and the periods, as the tables show the time ID.
void tellDroppedTail(DiagRunState* run, SeriesReader* reader) {
  for (int32_t i = 1; i <= ztsFurtherCount(reader); ++i) {
    ZtsDroppedTail tail;
    if (!ztsFurtherTail(reader, i, &tail)) continue;
    const char* group = nullptr;
    const int32_t groupLength = reader->dataSet.object ? hostByGroupText(reader->dataSet.object, &group) : 0;
    const std::string by =
        groupLength > 0 && group ? " in the BY group " + std::string(group, static_cast<size_t>(groupLength)) : std::string();
    diagIssue(run, MSG761_DATA_SET_HOLDS_VALUES_PERIODS, 4, tail.library, tail.memberLength, tail.member, tail.periods,
              tail.first, tail.last, by.c_str());
  }
}

}  // namespace

void procGroupRead(DiagRunState* run, SeriesReader* reader) {
  const ReaderStatus read = ztsCall<kOpReadGroup>(reader);
  run->runCode = readerStatusCode(read);
  if (read != ReaderStatus::kDone) {
    groupDropped(run, reader, read);
    return;
  }
  tellDroppedTail(run, reader);
  {
    // The diagnosis of one series keeps about this many bytes a period (series copies,
    // residuals, candidate forecasts, test regressions; 541 MB for 200,000 hourly values): a
    // group whose series would pass the step's budget is refused before any of it is allocated.
    constexpr double kBytesPerPeriod = 2800;
    const double periods = static_cast<double>(ztsPeriodCount(reader));
    const double bytes = periods * kBytesPerPeriod;
    if (bytes > kPeriodMemoryBudget) {
      diagIssue(run, MSG761_GROUP_SPANS_PERIODS_DIAGNOSING_SERIES, 1, static_cast<int32_t>(std::min(periods, kInt32MaxDouble)),
                static_cast<int32_t>(std::min(bytes / 1048576, kInt32MaxDouble)),
                static_cast<int32_t>(kPeriodMemoryBudget / 1048576));
      run->requestedCount += run->forecastCount;
      run->failureCount += run->forecastCount;
      dtabUndiagnosedGroup(run, "Too Many Periods");
      run->runCode = kFrameGroupSkipped;
      return;
    }
  }
  reader->series.count = 0;
  // Every variable gets its series, in record order: the diagnosis reads the inputs and the
  // adjusting variables by their record index too.
  for (int32_t i = 0; i < run->variableCount; ++i) {
    VariableRecord* series = &run->seriesRecords[i];
    const VariableSettings& s = run->variableSettings[i];
    ReaderStatus status = ztsCall<kOpSeriesVector>(reader, s.accumulate, s.replaceCode, s.replaceValue, s.zeroMode,
                                                   series->index, s.trimMode);
    // A failed fill stored no series: it drops the group like any other failure.
    if (status == ReaderStatus::kDone) status = ztsTrimMissing(reader, series, s.trimMode);
    run->runCode = readerStatusCode(status);
    if (status != ReaderStatus::kDone) {
      groupDropped(run, reader, status);
      return;
    }
  }
}

}  // namespace qtx

int32_t procEntry(void*, void*, void*, void*) {
  using namespace qtx;
  diagParseControlCreate();
  HostContext* context = hostContext();
  auto* run = static_cast<DiagRunState*>(hostPoolAlloc(context->longLivedPool, sizeof(DiagRunState), kPoolFlagsRunState));
  if (int32_t pending = hostConditionPending(); pending != 0 || !run) {
    hostConditionReport(pending != 0 ? pending : static_cast<int64_t>(sizeof(DiagRunState)));
    hostStepStop(kRunOutOfMemory, 0);
  }
  std::memset(static_cast<void*>(run), 0, sizeof *run);
  diagRunStateSet(run);
  run->randomSeed = 1;
  run->messageLimit = kInt32Max;
  run->messageClassMask = 7;
  run->messageLevelMask = 7;

  if (diagParse(&run->semantics) != 0) {
    if (int32_t pending = hostConditionPending(); pending != 0) {
      hostConditionReport(pending);
      hostStepStop(kRunOutOfMemory, 0);
    }
    hostStepStop(kRunErrorStop, 0);
  }

  HostPool** pools[] = {&run->runPool, &run->seriesPool, &run->workPool2, &run->workPool3,
                        &run->workPool4, &run->workPool5, &run->seriesPool2};
  for (HostPool** p : pools) {
    *p = hostPoolCreate(nullptr, kPoolBlock, kPoolFlags);
    if (int32_t pending = hostConditionPending(); pending != 0 || !*p) {
      hostConditionReport(pending != 0 ? pending : kPoolBlock);
      run->runCode = kRunOutOfMemory;
    }
  }
  if (run->runCode != 0) stopPath(run);

  procStatementsInterpret(run);
  if (run->runCode != 0) stopPath(run);

  if (run->recoveryWanted) {
    HostCallable handler = nullptr;
    if (hostCallbackCreate(reinterpret_cast<void*>(&procInterruptHandler), &handler, hostInstance(), moduleData()) == 0)
      hostInterruptHandlerSet(handler);
  }

  SeriesReader* reader = &run->reader;
  (void)ztsCall<kOpRewind>(reader);  // a scratch file not made fails the first read
  if (run->selectionInput.object) hostByGroupLink(run->input.object, run->selectionInput.object);
  if (run->eventInput.object) hostByGroupLink(run->input.object, run->eventInput.object);

  procAuxDataSetsOpen(run, reader);
  if (run->runCode != 0) {
    endGroup(run);
    stopPath(run);
  }

  dtabSessionOpen(run);

  const bool outest = run->seriesListOutput.object != nullptr;
  // Specifications are stored only for the OUTEST= rows that name them: a repository given
  // alone would stay empty without a word.
  if (!outest && diagGiven(diagStatements(), kDiagSlotRepository))
    diagIssue(run, MSG761_MODELREPOSITORY_GIVEN_WITHOUT_OUTEST_NO, 2);
  // A smoothing specification holds no season length: the engine takes its own SEASONALITY=,
  // else the interval's, and would fit a Winters model found at another season at that one.
  if (outest && diagGiven(diagStatements(), kDiagSlotSeasonality) && run->seasonLength != run->intervalSeason)
    diagIssue(run, MSG761_SEASON_LENGTH_SEASONALITY_NOT_STORED, 4, run->seasonLength, run->seasonLength, run->intervalSeason);
  if (outest) {
    SelectionListWriter* writer = &run->listWriter;
    if (selCreateMapDataSet(writer, run->input.object, run->byCount, run->byList, &run->seriesListOutput) != 0)
      hostStepStop(kRunErrorStop, 0);
    size_t n = std::strlen(run->repositoryName);
    auto* name = static_cast<char*>(hostPoolAlloc(run->runPool, static_cast<int64_t>(n) + 1, kPoolFlagsWork4));
    if (int32_t pending = hostConditionPending(); pending != 0 || !name) {
      hostConditionReport(pending != 0 ? pending : static_cast<int64_t>(n) + 1);
      diagAtLeast(run, kRunOutOfMemory);
      endGroup(run);
      stopPath(run);
    }
    std::memcpy(name, run->repositoryName, n + 1);
    writer->outputName = name;
    writer->lockPath = run->repositoryLock;
    NameList256 noLabel;
    noLabel.length = 0;
    // HOLDOUTPCT=29 is 0.29 here, and 0.29 * 100 is 28.999999999999996: round off that error
    // before the percentage is cut to a whole number.
    double percent = std::floor(run->holdoutPercent * 100.0 + 1e-7);
    if (selWriterOpen(run->runPool, 0, run->criterion, run->holdout, percent, run->listSigLevel,
                      run->intermittency->threshold, &noLabel, &run->listNames[0], &run->listNames[1],
                      &run->listNames[2], &run->listNames[3], run->repositoryKind, writer) != 0)
      hostStepStop(kRunErrorStop, 0);
    int32_t loaded = selLoadList(writer, &run->listNames[4]);
    if (loaded > 0) {
      Name32& base = run->listNames[4];
      diagIssue(run, MSG761_BASE_SELECTION_LIST_COULD_NOT, 2, static_cast<int32_t>(base.length > 32 ? 32 : base.length), base.text);
    } else if (loaded < 0) {
      hostStepStop(kRunErrorStop, 0);
    }
  }

  if (!run->noDiagnose) {
    run->savedEventRequestCount = run->eventRequestCount;
    // Cannot fail: the variable setup made the registry and took each name once, known.
    (void)evtResolveRequests(run->events, &run->eventRequests, &run->savedEventRequests);
  }

  if (timingDataSetCreate(run->runPool, &run->input, &run->timingOutput, reader->byCount, reader->byList,
                          &run->timing) != 0) {
    hostConditionReport(hostConditionPending());
    run->runCode = kRunOutOfMemory;
    endGroup(run);
    stopPath(run);
  }

  // A stop raised inside a group (a catalog entry that cannot be written) passes the step's
  // end: what the optimizer holds outside the pools goes first.
  try {
    for (;;) {
      run->runCode = 0;
      run->pendingCount = 0;
      run->eventMismatch = 0;
      if (ztsCall<kOpNextGroup>(reader) == 0) break;
      if (run->byCount > 0) hostPrintPageEject(nullptr, 0);
      if (run->selectionInput.object && hostByGroupMatch(run->input.object, run->selectionInput.object) != 0) {
        // Without rows for this group the selection input cannot line up with later groups.
        run->selectionInput.object = nullptr;
        diagIssue(run, MSG761_SELECTION_INPUT_DATA_SET_NO, 2);
      }
      if (run->eventInput.object) run->eventMismatch = hostByGroupMatch(run->input.object, run->eventInput.object);
      run->seriesCount += run->forecastCount;
      if (!run->noDiagnose) {
        procGroupRead(run, reader);
        if (run->runCode != 0) {
          endGroup(run);
          continue;
        }
      }
      procGroupDiagnose(run, reader);
      endGroup(run);
    }
  } catch (const StepStop&) {
    diagUcmRelease(run);
    throw;
  }

  endGroup(run);
  selWriterClose(run->repositoryKind, &run->listWriter);
  procRunSummaryWrite(run);
  stopPath(run);
}
