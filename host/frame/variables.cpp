// The variables of the FORECAST, INPUT and ADJUST statements registered with the series
// reader, their settings, the ADJUST records and the event requests of the EVENT statements.
#include <cstring>

#include "host/util/outvar.h"
#include "host/frame/diag_slots.h"
#include "diagnose/diag_state.h"
#include "host/frame/diag_parse.h"
#include "host/grammar/grammar_diag.h"
#include "host/services.h"
#include "message_refs.h"

namespace qtx {
namespace {

// One variable of an ADJUST statement, held between the check and the registration: the ADJUST
// pass fills a table of these first, so a statement refused halfway has registered nothing.
struct SeriesVariable {
  void* dataSet;
  int32_t variable;
  int32_t pad;
};

// The name of a variable for a message; length 0 when the host cannot describe it.
int32_t variableName(void* dataSet, int32_t number, const char** text) {
  VariableDescriptor* d = nullptr;
  *text = "";
  // The text is already an empty string here, so a caller may pass name and length to a message
  // even when the lookup fails.
  if (hostVariableInfoGet(dataSet, number, &d) < 0 || !d || !d->name) return 0;
  *text = d->name;
  // Callers print by this length, cut to 32 characters.
  return d->nameLength > 32 ? 32 : d->nameLength;
}

// Name k of an EVENT statement's name list as the event registry asks for it: 0 with the name,
// nonzero when the list holds none.
int32_t eventNameAt(const void* nameList, int32_t k, const char** text, int32_t* length) {
  // Handed to the event registry as the callback EventStatement::nameAt, so its result must keep
  // the meaning of 0 for a name found.
  return static_cast<int32_t>(procKeywordText(nameList, k, text, length));
}

// Settles the settings one statement gives to its variables: an option of the statement wins,
// otherwise the value the reader holds from the ID statement. The reader must therefore have been
// through procOptionsApply first.
VariableSettings statementSettings(DiagRunState* run, const StatementRecord* s) {
  VariableSettings v{};
  const SeriesReader& r = run->reader;
  v.accumulate = diagInteger(s, kDiagRoleAccumulate, r.accCode);
  // Accumulation needs a time ID. Without one, any nonzero code, the statement's own or the
  // inherited one, is told and set to 0, before the keyword is looked up so that code and keyword
  // agree.
  if (v.accumulate != 0 && !ztsHasIdVariable(&run->reader)) {
    diagIssue(run, MSG743_ACCUMULATE_NEEDS_ID_VARIABLE_VALUES, 2);
    v.accumulate = 0;
  }
  accMethodKeyword(v.accumulate, &v.accKeyword, &v.accLabel);
  if (diagGiven(s, kDiagRoleSetMissing)) {
    v.replaceCode = diagInteger(s, kDiagRoleSetMissing, 0);
    v.replaceGiven = 1;
    v.replaceValue = r.fillValue;
  } else if (diagGiven(s, kDiagRoleSetMissingValue)) {
    // Code 100 marks a replacement by a number, as in procOptionsApply: a value of 5 gives
    // replaceCode 100 and replaceValue 5.
    v.replaceCode = 100;
    v.replaceGiven = 1;
    v.replaceValue = diagNumber(s, kDiagRoleSetMissingValue, kMissing);
  } else {
    v.replaceCode = r.fillCode;
    // An inherited replacement still counts as given when the ID statement gave one.
    v.replaceGiven = run->replaceGiven;
    v.replaceValue = r.fillValue;
  }
  // ZEROMISS= of the variable's statement, else the ID statement's, as for TRIMMISSING=.
  if (diagGiven(s, kDiagRoleZeroMiss)) {
    v.zeroMode = diagInteger(s, kDiagRoleZeroMiss, 0);
    v.zeroGiven = 1;
  } else {
    v.zeroMode = r.zeroMissCode;
    v.zeroGiven = r.zeroMissGiven;
  }
  if (diagGiven(s, kDiagRoleTrimMissing)) {
    v.trimMode = diagInteger(s, kDiagRoleTrimMissing, 3);
    v.trimGiven = 1;
  } else {
    v.trimMode = r.trimMissingCode;
    v.trimGiven = r.trimMissingGiven;
  }
  return v;
}

}  // namespace

// Makes one pass over the statements for each kind, in the order FORECAST, INPUT, ADJUST, EVENT,
// however the program mixes them. Two forecast variables, one input and an ADJUST with two
// variables get the indexes 0-1, 2 and 3-4. The ADJUST pass relies on the forecasts coming first.
// After an internal error it returns at once with runCode set and variableCount still 0.
void procVariablesSetup(DiagRunState* run) {
  const StatementRecord* p = diagStatements();
  SeriesReader* reader = &run->reader;
  void* main = run->input.object;
  run->forecastCount = run->inputCount = run->variableCount = 0;
  // The next free index, shared by the reader's variables, variableSettings and seriesRecords; it
  // moves only after a successful add, which keeps the three in step.
  int32_t registered = 0;
  int32_t adjustVariables = 0;
  bool forecastSkipped = false, inputSkipped = false;

  for (const StatementRecord* s = p->next; s; s = s->next) {
    if (!diagStatementIs(s, "FORE")) continue;
    int32_t n = diagListCount(s, kDiagRoleVariables);
    if (n <= 0) continue;
    VariableSettings settings = statementSettings(run, s);
    const auto* numbers = static_cast<const int32_t*>(statementSlot(s, kDiagRoleVariables)->pointer);
    for (int32_t k = 0; k < n; ++k) {
      // Nonzero means the variable is among those registered so far. The repeat is told and
      // skipped, and the rest of the list is still taken.
      if (ztsCall<kOpFindVariable>(reader, registered, main, numbers[k], 0) != 0) {
        const char* name;
        int32_t length = variableName(main, numbers[k], &name);
        diagIssue(run, MSG761_VARIABLE_NAMED_MORE_THAN_ONE, 2, length, name);
        forecastSkipped = true;
        continue;
      }
      if (ztsCall<kOpAddVariable>(reader, registered, static_cast<int32_t>(kRoleForecast), main, numbers[k], 0, 0) !=
          ReaderStatus::kDone) {
        run->runCode = kRunInternalError;
        return;
      }
      run->variableSettings[registered++] = settings;
      ++run->forecastCount;
    }
  }

  for (const StatementRecord* s = p->next; s; s = s->next) {
    if (!diagStatementIs(s, "INPU")) continue;
    int32_t n = diagListCount(s, kDiagRoleVariables);
    if (n <= 0) continue;
    VariableSettings settings = statementSettings(run, s);
    int32_t required = diagInteger(s, kDiagRoleRequired, 0);
    int32_t sign = diagInteger(s, kDiagRoleSign, 0);
    const OptionSlot* list = statementSlot(s, kDiagRoleVariables);
    for (int32_t k = 0; k < n; ++k) {
      void* dataSet = nullptr;
      int32_t number = 0;
      // An input may come from another data set than the main one, so it is identified by data set
      // and number together.
      if (diagSeriesVariableAt(list, k, &dataSet, &number) != GrammarStatus::kFound) {
        run->runCode = kRunInternalError;
        return;
      }
      if (ztsCall<kOpFindVariable>(reader, registered, dataSet, number, 0) != 0) {
        const char* name;
        int32_t length = variableName(dataSet, number, &name);
        diagIssue(run, MSG761_INPUT_VARIABLE_ALREADY_USED_ANOTHER, 2, length, name);
        inputSkipped = true;
        continue;
      }
      // An ID or BY variable is left out without a message of its own here; the flag brings the
      // closing message with the count of inputs used.
      if (ztsCall<kOpIsIdVariable>(reader, dataSet, number) != 0 ||
          ztsCall<kOpIsByVariable>(reader, dataSet, number) != 0) {
        inputSkipped = true;
        continue;
      }
      if (ztsCall<kOpAddVariable>(reader, registered, static_cast<int32_t>(kRoleInput), dataSet, number, required,
                                  sign) != ReaderStatus::kDone) {
        run->runCode = kRunInternalError;
        return;
      }
      run->variableSettings[registered++] = settings;
      ++run->inputCount;
    }
  }

  int32_t filled = 0;
  for (const StatementRecord* s = p->next; s; s = s->next) {
    if (!diagStatementIs(s, "ADJU") || diagListCount(s, kDiagAdjustTarget) < 1) continue;
    int32_t target = static_cast<const int32_t*>(statementSlot(s, kDiagAdjustTarget)->pointer)[0];
    int32_t found = -1;
    // Only the first forecastCount records are searched, as these are the forecasts. They all come
    // from the main data set, so the number alone identifies the target.
    for (int32_t i = 0; i < run->forecastCount && found < 0; ++i)
      if (run->seriesRecords[i].varNumber == target) found = i;
    if (found < 0) {
      const char* name;
      int32_t length = variableName(main, target, &name);
      diagIssue(run, MSG761_ADJUST_TARGET_NOT_FORECAST_VARIABLE, 2, length, name);
      continue;
    }
    int32_t n = diagListCount(s, kDiagAdjustVariables);
    const OptionSlot* list = statementSlot(s, kDiagAdjustVariables);
    // At least one element is requested, so an empty list does not ask for zero bytes. The table
    // lives until the pool is reset at the end of this statement's turn.
    auto* table = static_cast<SeriesVariable*>(
        hostPoolAlloc(run->workPool2, static_cast<int64_t>(n > 0 ? n : 1) * static_cast<int64_t>(sizeof(SeriesVariable)),
                      kPoolFlagsWork4));
    if (!table) {
      hostConditionReport(hostConditionPending());
      run->runCode = kRunInternalError;
      return;
    }
    bool accepted = true;
    // The first refused variable ends the loop and drops the whole statement, with one message.
    for (int32_t k = 0; k < n && accepted; ++k) {
      void* dataSet = nullptr;
      int32_t number = 0;
      if (diagSeriesVariableAt(list, k, &dataSet, &number) != GrammarStatus::kFound) {
        run->runCode = kRunInternalError;
        return;
      }
      table[k] = SeriesVariable{dataSet, number, 0};
      const char* name;
      if (ztsCall<kOpFindVariable>(reader, registered, dataSet, number, 0) != 0) {
        int32_t length = variableName(dataSet, number, &name);
        diagIssue(run, MSG761_ADJUSTING_VARIABLE_ALREADY_USED_ANOTHER, 2, length, name);
        accepted = false;
      } else if (ztsCall<kOpIsIdVariable>(reader, dataSet, number) != 0) {
        int32_t length = variableName(dataSet, number, &name);
        diagIssue(run, MSG761_ADJUSTING_VARIABLE_ID_VARIABLE_ADJUST, 2, length, name);
        accepted = false;
      } else if (ztsCall<kOpIsByVariable>(reader, dataSet, number) != 0) {
        int32_t length = variableName(dataSet, number, &name);
        diagIssue(run, MSG761_ADJUSTING_VARIABLE_VARIABLE_ADJUST, 2, length, name);
        accepted = false;
      }
    }
    if (!accepted || n < 1) {
      hostPoolReset(run->workPool2);
      continue;
    }
    VariableSettings settings = statementSettings(run, s);
    // The statement's variables are registered one after another, so the first record and a count
    // describe them all.
    int32_t first = registered;
    for (int32_t k = 0; k < n; ++k) {
      if (ztsCall<kOpAddVariable>(reader, registered, static_cast<int32_t>(kRoleAdjust), table[k].dataSet,
                                  table[k].variable, 0, 0) != ReaderStatus::kDone) {
        run->runCode = kRunInternalError;
        return;
      }
      run->variableSettings[registered++] = settings;
      ++adjustVariables;
    }
    // Until the loop ends, adjustCount is the capacity of adjustRecords; afterwards it becomes the
    // number filled. With room for 3 and one statement refused, it ends as 2.
    if (filled < run->adjustCount && run->adjustRecords) {
      AdjustRecord& a = run->adjustRecords[filled++];
      // This points into seriesRecords, so that array must stay in place while the adjustment is
      // in use.
      a.first = &run->seriesRecords[first];
      a.count = n;
      a.operation = diagInteger(s, kDiagAdjustOperation, 0);
      a.targetVariable = target;
      // The field is padded with blanks and has no terminating null.
      std::memset(a.text, ' ', sizeof a.text);
      const char* text = nullptr;
      int32_t length = 0;
      if (diagText(s, kDiagAdjustOperationText, &text, &length)) {
        // The field holds 200 characters; a longer text is cut.
        if (length > static_cast<int32_t>(sizeof a.text)) length = static_cast<int32_t>(sizeof a.text);
        if (length > 0) std::memcpy(a.text, text, static_cast<size_t>(length));
        // Kept with the adjustment as written, but a name is no operation to apply.
        if (!diagGiven(s, kDiagAdjustOperation))
          diagIssue(run, MSG761_DOES_NOT_ACT_DIAGNOSIS_IGNORED, 2, diagPlace(s), "OPERATION= with a name",
                    "the series is not adjusted by it");
      }
    }
    hostPoolReset(run->workPool2);
  }
  run->adjustCount = filled;

  // The registry exists already if procOptionsApply read an event data set; otherwise one is made
  // here, since the requests below need it.
  if (run->events) evtRemoveDuplicates(run->events, nullptr);
  else run->events = evtRegistryCreate(run->runPool);
  // The old list is released and cleared first, so the new requests are not appended to earlier
  // ones.
  evtRequestListFree(&run->eventRequests);
  run->eventRequests = nullptr;
  for (const StatementRecord* s = p->next; s; s = s->next) {
    if (!diagStatementIs(s, "EVEN")) continue;
    const OptionSlot* names = statementSlot(s, kDiagEventNames);
    EventStatement statement{};
    statement.allEvents = diagSwitch(s, kDiagEventSwAll) ? 1 : 0;
    statement.required = diagInteger(s, kDiagEventRequired, 0);
    statement.sign = diagInteger(s, kDiagEventSign, 0);
    // Stays null when the statement gives no names, as it may with the switch for all events.
    statement.nameList = names && names->given ? names->pointer : nullptr;
    statement.nameAt = &eventNameAt;
    // Unknown and repeated names are told and skipped; the registry is there.
    (void)evtAddToRequestList(&statement, run->events, &run->eventRequests, run->runPool);
  }
  run->eventRequestCount = 0;
  for (EventRequest* r = run->eventRequests; r; r = r->next) ++run->eventRequestCount;
  // This is only told: the requests stay in the list and are counted.
  if (run->eventRequestCount > 0 && !ztsHasIdVariable(reader)) diagIssue(run, MSG761_EVENT_STATEMENTS_NEED_ID_STATEMENT, 2);
  run->seriesHasEvents = run->eventRequestCount > 0 ? 1 : 0;
  // Fewer events than the limit need no limit; the rows of EVENTBY= may give a series more.
  if (run->eventRequestCount < run->ident->eventSelectLimit && !run->eventInput.object) run->ident->eventSelectMode = 1;

  // Equals the final value of registered, since each successful add raised exactly one of these
  // three counts.
  run->variableCount = adjustVariables + run->forecastCount + run->inputCount;
  if (forecastSkipped) diagIssue(run, MSG761_FORECAST_VARIABLES_USED, 4, run->forecastCount);
  if (inputSkipped) diagIssue(run, MSG761_INPUT_VARIABLES_USED, 4, run->inputCount);
  run->inputsPresent = run->inputCount > 0 ? 1 : 0;
  // With a limit of 5 and 3 inputs the mode becomes 1, replacing the 2 that procOptionsApply set
  // for the limit; with 5 inputs the mode stays.
  if (run->inputCount > 0 && run->inputCount < run->ident->inputSelectLimit) run->ident->inputSelectMode = 1;
}

}  // namespace qtx
