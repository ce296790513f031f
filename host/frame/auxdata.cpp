// The auxiliary data sets of the diagnose step: the selection input and the event input read
// alongside the main input's BY groups, the outlier output, and the run summary at the end.
#include <cstring>
#include <initializer_list>
#include <tuple>

#include "host/dataset.h"
#include "host/util/outvar.h"
#include "diagnose/diag_state.h"
#include "host/frame/diag_parse.h"
#include "host/frame/status.h"
#include "host/util/runsummary.h"
#include "host/services.h"
#include "message_refs.h"

namespace qtx {
namespace {

// Binds one character variable of an auxiliary input into a 32-character buffer; a numeric
// one's bytes would be read as text: the caller refuses it.
BindStatus bindName(void* dataSet, void* list, const char* name, char* buffer) {
  // The lookup yields a variable number, which both the descriptor query and the bind below need.
  // A non-zero result counts as absent, and the buffer then keeps whatever the caller put there.
  int32_t number = 0;
  if (hostVariableFind(dataSet, name, static_cast<int32_t>(std::strlen(name)), &number) != 0) return BindStatus::kAbsent;
  VariableDescriptor* d = nullptr;
  hostVariableInfoGet(dataSet, number, &d);
  // Type 1 is numeric. The test comes before the bind, so a refused variable is never attached to
  // the read list.
  if (d && d->type == 1) return BindStatus::kNumeric;
  hostReadListBind(list, number, buffer, 32, 32);
  return BindStatus::kBound;
}

// Binds a variable the input must hold as character; false (with the error issued) when it
// is absent or numeric.
bool bindRequired(DataSetRecord* record, const char* option, int32_t absentMessage, const char* name, char* buffer) {
  const BindStatus rc = bindName(record->object, record->list, name, buffer);
  const int32_t length = static_cast<int32_t>(std::strlen(name));
  // At most one of the two messages is issued, since a status is either absent or numeric. The
  // absent text differs by input, so its number comes from the caller: 123 for INEST, 124 for
  // EVENTBY.
  if (rc == BindStatus::kAbsent) hostMessageIssue(761, absentMessage, diagPlace(diagStatements()), option, length, name);
  if (rc == BindStatus::kNumeric) hostMessageIssue(MSG761_DATA_SET_HOLDS_NUMERIC_VARIABLE, diagPlace(diagStatements()), option, length, name);
  return rc == BindStatus::kBound;
}

// A read list for BY count + extra variables; false when a host condition is pending.
bool readList(DiagRunState* run, DataSetRecord* record, int32_t extra) {
  void* list = nullptr;
  hostReadListCreate(record->object, run->byCount + extra, &list);
  int32_t pending = hostConditionPending();
  // The count is only added up here; procAuxDataSetsOpen reports the total once, after the data
  // sets have been tried.
  run->pendingCount += pending;
  if (pending != 0 || !list) {
    diagAtLeast(run, kRunOutOfMemory);
    return false;
  }
  record->list = list;
  return true;
}

// Gets the read list first, then binds both names into run->listWriter, and commits only after the
// last bind. The buffers belong to run, so the addresses handed to the list outlast this function.
void selectionInputOpen(DiagRunState* run) {
  DataSetRecord* record = &run->selectionInput;
  if (!readList(run, record, 2)) return;
  SelectionListWriter& w = run->listWriter;
  std::memset(w.inputName.text, ' ', 32);
  std::memset(w.inputSelect.text, ' ', 32);
  // The bind receives only the text address and cannot set a length, so the length is fixed at the
  // full 32 characters and shorter names count with their trailing blanks.
  w.inputName.length = w.inputSelect.length = 32;
  if (!bindRequired(record, "INEST", 123, "_NAME_", w.inputName.text)) hostStepStop(kRunErrorStop, 0);
  if (!bindRequired(record, "INEST", 123, "_SELECT_", w.inputSelect.text)) hostStepStop(kRunErrorStop, 0);
  hostDataSetReset(record->object);
  hostReadListCommit(record->list);
}

// Binds two required and two optional variables into run->eventRow. A missing optional variable
// gets a default, but a numeric one stops the step just as a numeric required one does.
void eventInputOpen(DiagRunState* run) {
  DataSetRecord* record = &run->eventInput;
  if (!readList(run, record, 3)) return;
  EventInputRow& row = run->eventRow;
  for (Name32* n : {&row.name, &row.event, &row.required, &row.sign}) {
    std::memset(n->text, ' ', 32);
    n->length = 32;
  }
  if (!bindRequired(record, "EVENTBY", 124, "_NAME_", row.name.text)) hostStepStop(kRunErrorStop, 0);
  if (!bindRequired(record, "EVENTBY", 124, "_EVENT_", row.event.text)) hostStepStop(kRunErrorStop, 0);
  // Without _REQUIRED_ every row reads as not required, without _SIGN_ as unsigned.
  for (auto [name, field, absent] : {std::tuple{"_REQUIRED_", &row.required, "NO"}, std::tuple{"_SIGN_", &row.sign, ""}}) {
    const BindStatus rc = bindName(record->object, record->list, name, field->text);
    // With nothing bound to this field, the value set once here stands in for the column in the
    // rows read later.
    if (rc == BindStatus::kAbsent) nameSet(field, absent);
    if (rc == BindStatus::kNumeric) {
      hostMessageIssue(MSG761_DATA_SET_HOLDS_NUMERIC_VARIABLE, diagPlace(diagStatements()), "EVENTBY", static_cast<int32_t>(std::strlen(name)), name);
      hostStepStop(kRunErrorStop, 0);
    }
  }
  hostDataSetReset(record->object);
  hostReadListCommit(record->list);
}

// Builds the write list in column order: BY variables first, then the outlier columns, with the
// commit last. The columns are tied to fields of run->outlierRow, which outlive this call.
void outlierOutputOpen(DiagRunState* run) {
  DataSetRecord* record = &run->outlierOutput;
  void* list = nullptr;
  // Room for the BY variables plus ten columns: nine that are always defined and one optional time
  // column. With two BY variables that is 12, of which 11 are used when there is no time column.
  hostWriteListCreate(record->object, run->byCount + 10, 32, &list);
  if (hostConditionPending() != 0 || !list) {
    diagAtLeast(run, kRunOutOfMemory);
    return;
  }
  record->list = list;
  if (run->byCount > 0) hostWriteListCopy(list, run->input.object, run->byList, run->byCount);
  OutlierRow& row = run->outlierRow;
  for (Name32* n : {&row.name, &row.type, &row.direction, &row.event, &row.step}) std::memset(n->text, ' ', 32);
  outVarDefine(list, "_NAME_", MSG761_NAME_1251, kVarCharacter, 32, row.name.text);
  outVarDefine(list, "_TYPE_", MSG761_NAME_1251, kVarCharacter, 32, row.type.text);
  outVarDefine(list, "_DIRECTION_", MSG761_OUTLIER, kVarCharacter, 32, row.direction.text);
  outVarDefine(list, "_OBS_", MSG761_OBSERVATION_NUMBER, kVarNumeric, 8, &row.observation);
  const SeriesReader& reader = run->reader;
  // A time column needs both an ID variable and an interval code above 1. Code 20 still gives
  // _ZUNDATETIME_, code 21 gives _ZUNDATE_, and code 1 gives neither.
  if (ztsHasIdVariable(&reader) && run->interval.code > 1) {
    if (run->interval.code <= 20)
      outVarDefine(list, "_ZUNDATETIME_", MSG761_TIME_ID, kVarNumeric, 8, &row.date, nullptr, "DATETIME", 0);
    else
      outVarDefine(list, "_ZUNDATE_", MSG761_TIME_ID, kVarNumeric, 8, &row.date, nullptr, "DATE    ", 0);
  }
  outVarDefine(list, "_EVENT_", MSG761_OUTLIER, kVarCharacter, 32, row.event.text);
  outVarDefine(list, "_ESTIMATE_", MSG761_ESTIMATE, kVarNumeric, 8, &row.estimate);
  outVarDefine(list, "_CHISQ_", MSG761_CHI_SQUARE, kVarNumeric, 8, &row.chiSquare);
  outVarDefine(list, "_PVALUE_", MSG761_PR_CHISQ, kVarNumeric, 8, &row.pValue);
  outVarDefine(list, "_IDSTEP_", 0, 0, kVarCharacter, 32, row.step.text, "Outlier identification step");
  hostWriteListCommit(list);
  if (hostConditionPending() != 0) diagAtLeast(run, kRunOutOfMemory);
}

}  // namespace

// Sets up the series reader before any auxiliary data set is touched; if that fails, none is
// opened. Each data set is optional and skipped when its object is null.
void procAuxDataSetsOpen(DiagRunState* run, SeriesReader* reader) {
  ReaderStatus setup = ztsCall<kOpSetup>(reader);
  if (setup != ReaderStatus::kDone) {
    // The reader cannot read the input at all: say why, and end the step.
    if (ztsStatusMessage(reader, setup) == ReaderMessageClass::kNone)
      hostMessageIssue(MSG761_SERIES_READER_COULD_NOT_SET, readerStatusCode(setup));
    ++run->errorCount;
    diagAtLeast(run, setup == ReaderStatus::kNoMemory ? kRunOutOfMemory : kRunInternalError);
    return;
  }
  bool inputsOpen = true;
  if (run->selectionInput.object) {
    selectionInputOpen(run);
    // Once a host condition is pending, the event input is not opened.
    if (run->pendingCount != 0) inputsOpen = false;
    if (run->runCode == kRunErrorStop) hostStepStop(kRunErrorStop, 0);
  }
  if (inputsOpen && run->eventInput.object) {
    eventInputOpen(run);
    if (run->runCode == kRunErrorStop) hostStepStop(kRunErrorStop, 0);
  }
  if (!run->noDiagnose && run->outlierOutput.object) outlierOutputOpen(run);
  (void)scratchSpillCreate(&run->spillRecord, run->variableCount);  // a failure is reported where it arises
  // Collects what readList counted for both inputs, so the failure is reported in one place.
  if (run->pendingCount != 0) {
    diagIssue(run, MSG761_AUXILIARY_DATA_SETS_STEP_COULD, 1);
    hostConditionReport(run->pendingCount);
    diagAtLeast(run, kRunOutOfMemory);
  }
}

// Writes one row per run counter, six in all, and does nothing when no summary output was
// requested.
void procRunSummaryWrite(DiagRunState* run) {
  if (!run->summaryOutput.object) return;
  // Must come before the counts table is filled, because the table copies the counter values;
  // messages issued further down do not show in the rows.
  diagCountsFromHost(run);
  RunSummaryRecord summary;
  if (procSummaryCreate(run->runPool, nullptr, &run->summaryOutput, 0, nullptr, 0, &summary) != RunSummaryStatus::kDone) {
    hostMessageIssue(MSG761_RUN_SUMMARY_DATA_SET_COULD);
    return;
  }
  SummaryRow row;
  // One row record serves all six counts: source, stage and variable are set once, while name,
  // label and value change in the loop.
  std::memset(&row, 0, sizeof row);
  nameSet(&row.source, "QTXDIAGNOSE");
  nameSet(&row.stage, "ALL");
  nameSet(&row.variable, "", 0);
  struct Count {
    const char* name;
    int32_t value;
    int32_t label;
  };
  const Count counts[] = {
      {"SERIES", run->seriesCount, 111},  {"REQUESTED", run->requestedCount, 112},
      {"FAILURES", run->failureCount, 113}, {"NOTES", run->noteCount, 114},
      {"WARNINGS", run->warningCount, 115}, {"ERRORS", run->errorCount, 116},
  };
  bool complete = true;
  for (const Count& c : counts) {
    // Blanking removes the previous row's text. Otherwise FAILURES, written over the longer
    // REQUESTED, could keep its final D.
    std::memset(row.name.text, ' ', sizeof row.name.text);
    std::memset(row.label.text, ' ', sizeof row.label.text);
    nameSet(&row.name, c.name);
    row.value = static_cast<double>(c.value);
    int32_t n = hostMessageTextGet(row.label.text, static_cast<int32_t>(sizeof row.label.text), 761, c.label);
    // The length is held to 0 through 256: a result of -1 gives 0, 40 stays 40, and 300 becomes
    // 256. A failed label lookup therefore still yields a row, with an empty label.
    row.label.length = static_cast<uint16_t>(n < 0 ? 0 : (n > 256 ? 256 : n));
    if (procSummaryAddRow(&summary, &row) != RunSummaryStatus::kDone) {
      complete = false;
      break;
    }
  }
  // The rows collected so far are written even when one could not be added.
  if (!complete) hostMessageIssue(MSG761_RUN_SUMMARY_DATA_SET_COULD);
  if (procSummaryWrite(&summary) != RunSummaryStatus::kDone) hostMessageIssue(MSG761_RUN_SUMMARY_DATA_SET_COULD);
  // Runs whether or not the write succeeded, so the summary record is released on either path.
  if (procSummaryFree(&summary) != RunSummaryStatus::kDone) hostMessageIssue(MSG761_RUN_SUMMARY_DATA_SET_COULD);
}

}  // namespace qtx
