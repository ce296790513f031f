// The role statements (FORECAST, INPUT, STOCHASTIC, CONTROL, EXTERNAL, ADJUST) become records:
// their options with the ID statement's defaults, and their variables registered with the
// series reader under the statement's role.
#include <cstring>

#include "engine/eng_state.h"
#include "host/grammar/grammar_eng.h"
#include "host/grammar/semantics.h"
#include "host/grammar/slots.h"
#include "host/util/strings.h"
#include "message_refs.h"

namespace qtx {
namespace {

// Zero or a negative count from the grammar comes back as 0, so the result serves directly as a
// loop bound and a test for less than 1 means an empty list.
int32_t listCountOf(const StatementRecord* s, int slot) {
  int32_t n = stmtListCount(s, slot);
  return n > 0 ? n : 0;
}

// The name of a variable for a message; length 0 when the host cannot describe it.
int32_t variableName(void* dataSet, int32_t number, const char** text) {
  // The text starts as an empty string so that a caller can hand it to a message even when the
  // lookup below fails.
  VariableDescriptor* d = nullptr;
  *text = "";
  if (hostVariableInfoGet(dataSet, number, &d) < 0 || !d || !d->name) return 0;
  *text = d->name;
  // The text points into the descriptor and is not copied; callers pass it on with this length,
  // cut at 32 characters.
  return d->nameLength > 32 ? 32 : d->nameLength;
}

// The length stored is that of the text, not of the padded 32-character field, and it is not
// capped here: callers must keep to 32 characters or fewer.
void keywordSet(KeywordText* k, const char* text) {
  int32_t n = static_cast<int32_t>(std::strlen(text));
  strCopyPad(text, n, k->text, 32);
  k->length = static_cast<uint16_t>(n);
}

// A. The options every role statement shares.
void sharedSettings(EngineRunState* run, const StatementRecord* s, OptionBlock* accumulate, OptionBlock* missing,
                    OptionBlock* zero, OptionBlock* trim) {
  SeriesReader* r = &run->reader;
  // The statement's own choice wins and the reader's setting stands in for it; the option counts
  // as set in both cases.
  accumulate->code = stmtInteger(s, kEngRoleAccumulate, ztsAccumulation(r));
  accumulate->set = 1;
  // Without a time ID only code 0 is accepted. The refusal raises the run code but does not
  // return, so the remaining options of the record are still filled.
  if (accumulate->code != 0 && !ztsHasIdVariable(r)) {
    accumulate->code = 0;
    accumulate->set = 0;
    engIssue(run, MSG762_ACCUMULATION_OTHER_THAN_NONE_NEEDS);
    engAtLeast(run, kRunVariableSetupRefused);
  }
  // The keyword is looked up after the possible reset above, so it describes the code that will be
  // used and not the one asked for.
  accMethodKeyword(accumulate->code, &accumulate->keyword, &accumulate->label);
  if (stmtGiven(s, kEngRoleSetMissing)) {
    missing->code = stmtInteger(s, kEngRoleSetMissing, 0);
    missing->set = 1;
  } else {
    // An inherited fill code counts as set only when it is not 0.
    missing->code = r->fillCode;
    missing->set = r->fillCode != 0 ? 1 : 0;
  }
  // An explicit number overrides whatever code was chosen above: with a fill code and the value 5
  // both given, the record ends with code 100 and value 5.
  if (stmtGiven(s, kEngRoleSetMissingValue)) {
    missing->code = 100;
    missing->set = 1;
    missing->value = stmtNumber(s, kEngRoleSetMissingValue, kMissing);
  } else {
    missing->value = r->fillValue;
  }
  // EXTERNAL and ADJUST pass null for these last two blocks. Unlike the trim code, the zero code
  // has no reader default: it is 0 when not given.
  if (zero) {
    zero->set = stmtGiven(s, kEngRoleZeroMiss) ? 1 : 0;
    zero->code = stmtInteger(s, kEngRoleZeroMiss, 0);
  }
  if (trim) {
    if (stmtGiven(s, kEngRoleTrimMissing)) {
      trim->code = stmtInteger(s, kEngRoleTrimMissing, 0);
      trim->set = 1;
    } else {
      trim->code = r->trimMissingCode;
      trim->set = r->trimMissingGiven;
    }
  }
}

// A setting the statement takes but nothing in the step reads: said rather than ignored.
void idleSetting(EngineRunState* run, bool given, const char* what) {
  if (given) engIssue(run, MSG762_DOES_NOT_ACT_NOTHING_STEP, what);
}

// Any role without a case of its own reads as EXTERNAL, so a new role needs a case here before it
// can appear in a message.
const char* roleKeyword(int32_t role) {
  switch (role) {
    case kRoleForecast: return "FORECAST";
    case kRoleInput: return "INPUT";
    case kRoleAdjust: return "ADJUST";
    case kRoleStochastic: return "STOCHASTIC";
    case kRoleControl: return "CONTROL";
    default: return "EXTERNAL";
  }
}

// The length is tested first so that the comparison never reads beyond a shorter text; case is
// ignored.
bool listIsAll(const StatementRecord* s) {
  const char* text = nullptr;
  int32_t length = 0;
  return stmtText(s, kEngRoleVariablesText, &text, &length) && length >= 5 && strEqualNoCase(text, 5, "_ALL_", 5);
}

// B. Registers the listed variables; returns the entries registered.
int32_t registerVariables(EngineRunState* run, const StatementRecord* s, int slot, int32_t role, int32_t required,
                          int32_t* counter, VariableRecord* options) {
  (void)options;
  // Each listed variable is skipped, refused or appended at variableTable[*counter]. The appended
  // entries are contiguous, which the group's read relies on when it matches a table index against
  // first + k of a statement.
  SeriesReader* r = &run->reader;
  void* main = run->mainInput.object;
  const OptionSlot* list = statementSlot(s, slot);
  int32_t n = listCountOf(s, slot);
  int32_t registered = 0;
  // With _ALL_ the user did not name the time ID, so meeting it below is no error. EXTERNAL takes
  // its variables from a different slot and is left out.
  bool all = role != kRoleExternal && listIsAll(s);
  for (int32_t k = 0; k < n; ++k) {
    void* dataSet = main;
    int32_t number = 0;
    // A FORECAST list holds plain variable numbers of the main data set; the other lists are
    // resolved entry by entry and may name another data set.
    if (role == kRoleForecast) {
      number = static_cast<const int32_t*>(list->pointer)[k];
    } else if (ztsByVariableAt(list, k, &dataSet, &number) != GrammarStatus::kFound) {
      // Leaving the loop here still returns the entries registered so far, so the caller keeps the
      // statement; the run code carries the error.
      engAtLeast(run, kRunInternalError);
      break;
    }
    // A FORECAST variable that gets no table entry is also taken off the run's count of forecast
    // variables.
    auto skipForecast = [&] {
      if (role == kRoleForecast) --run->forecastVarCount;
    };
    // BY variables are dropped without a message, whether or not they were listed by name.
    if (r->byCount > 0 && ztsCall<kOpIsByVariable>(r, dataSet, number) != 0) {
      skipForecast();
      continue;
    }
    if (ztsCall<kOpIsIdVariable>(r, dataSet, number) != 0) {
      if (!all) {
        const char* name;
        int32_t length = variableName(dataSet, number, &name);
        engIssue(run, MSG762_ID_VARIABLE_NOT_USED_SERIES, length, name);
        engAtLeast(run, kRunVariableSetupRefused);
      }
      skipForecast();
      continue;
    }
    // The search covers the entries below *counter with no role asked for, so it also finds a name
    // repeated within one list. The result is 1-based, with 0 for not found, hence found - 1.
    if (int32_t found = ztsCall<kOpFindVariable>(r, *counter, dataSet, number, 0); found > 0) {
      const VariableRecord& entry = run->variableTable[found - 1];
      // A second FORECAST mention refuses the setup; for the other roles the first registration
      // stands and the later one is told and skipped.
      if (role == kRoleForecast) {
        engIssue(run, MSG762_VARIABLE_NAMED_MORE_THAN_ONE, static_cast<int32_t>(entry.name.length), entry.name.text);
        engAtLeast(run, kRunVariableSetupRefused);
        skipForecast();
      } else {
        int32_t message = entry.role == kRoleForecast || entry.role == kRoleStochastic || entry.role == kRoleControl
                              ? 691
                              : 692;
        const char* mine = roleKeyword(role);
        const char* theirs = roleKeyword(entry.role);
        engIssue(run, 762, message, static_cast<int32_t>(std::strlen(mine)), mine,
                 static_cast<int32_t>(entry.name.length), entry.name.text, static_cast<int32_t>(std::strlen(theirs)),
                 theirs);
      }
      continue;
    }
    // The capacity test must come before the add, which writes at *counter. The -1 makes the
    // caller abandon its statement, though entries added earlier stay counted in *counter.
    if (*counter >= run->variableCount ||
        ztsCall<kOpAddVariable>(r, *counter, role, dataSet, number, required, 0) != ReaderStatus::kDone) {
      engAtLeast(run, kRunInternalError);
      return -1;
    }
    ++*counter;
    ++registered;
  }
  return registered;
}

}  // namespace

// The record is filled in place and *index moves on only after registration succeeds, so a failed
// statement does not take up a record. The INPUT, STOCHASTIC and CONTROL builders follow the same
// pattern.
void engBuildForecastStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter) {
  ForecastStmt& st = run->forecastStmts[*index];
  // Must be taken before registration advances *counter. With *counter at 3 and two variables
  // registered, first points at entry 3, variableCount is 2 and *counter ends at 5.
  st.first = &run->variableTable[*counter];
  sharedSettings(run, s, &st.accumulate, &st.missing, &st.zeroMiss, &st.trim);
  st.replaceMissing = stmtSwitch(s, kEngRoleSwReplaceMissing) ? 1 : 0;
  st.replaceBack = stmtSwitch(s, kEngRoleSwReplaceBack) ? 1 : 0;
  st.noReplace = stmtSwitch(s, kEngRoleSwNoReplace) ? 1 : 0;
  st.useSet = stmtGiven(s, kEngRoleUse) ? 1 : 0;
  st.useCode = stmtInteger(s, kEngRoleUse, 1);
  // Every output takes the predictions: another choice is said rather than ignored in silence.
  if (st.useSet && st.useCode != 1) engIssue(run, MSG762_DOES_NOT_ACT_NO_OUTPUT, "USE=");
  static const char* const kUse[] = {"NONE", "PREDICT", "LOWER", "UPPER"};
  // Codes 0 to 3 index the table, and any other reads as UNKNOWN. The label follows the same
  // split: code 2 gives LOWER and message 1402, code 7 gives UNKNOWN and 1499.
  const char* keyword = st.useCode >= 0 && st.useCode <= 3 ? kUse[st.useCode] : "UNKNOWN";
  keywordSet(&st.useKeyword, keyword);
  std::memset(st.useLabel.text, ' ', sizeof st.useLabel.text);
  int32_t label = st.useCode >= 0 && st.useCode <= 3 ? 1400 + st.useCode : 1499;
  int32_t n = hostMessageTextGet(st.useLabel.text, 256, 762, label);
  // A failed lookup, returned as a negative number, leaves an empty label, and a longer text is
  // cut to the field's 256 characters.
  st.useLabel.length = static_cast<uint16_t>(n < 0 ? 0 : (n > 256 ? 256 : n));
  st.taskGiven = stmtGiven(s, kEngRoleTask) ? 1 : 0;
  st.task = stmtInteger(s, kEngRoleTask, 0);
  int32_t registered = registerVariables(run, s, kEngRoleVariables, kRoleForecast, 0, counter, nullptr);
  if (registered < 0) return;
  st.variableCount = registered;
  ++*index;
}

void engBuildInputStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter) {
  InputStmt& st = run->inputStmts[*index];
  st.first = &run->variableTable[*counter];
  sharedSettings(run, s, &st.accumulate, &st.missing, &st.zeroMiss, &st.trim);
  // Required unless the statement says otherwise; the value also goes to the reader with each
  // variable.
  st.required = stmtInteger(s, kEngRoleRequired, 1);
  // The inputs a model takes are those its specification names, required or not.
  idleSetting(run, st.required != 1, "INPUT REQUIRED=NO");
  int32_t registered = registerVariables(run, s, kEngRoleVariables, kRoleInput, st.required, counter, nullptr);
  if (registered < 0) return;
  st.variableCount = registered;
  ++*index;
}

void engBuildStochasticStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter) {
  StochasticStmt& st = run->stochasticStmts[*index];
  st.first = &run->variableTable[*counter];
  sharedSettings(run, s, &st.accumulate, &st.missing, &st.zeroMiss, &st.trim);
  st.replaceMissing = stmtSwitch(s, kEngRoleSwReplaceMissing) ? 1 : 0;
  const char* text = nullptr;
  int32_t length = 0;
  // The name stays blank with length 0 when none is given, when it is longer than 32 characters,
  // or when it is refused below.
  std::memset(st.selection.text, ' ', 32);
  st.selection.length = 0;
  if (stmtText(s, kEngRoleSelection, &text, &length) && length > 0 && length <= 32) {
    const Name32& global = run->globalSelectionName;
    // Lengths are compared before the bytes, and case counts. A name equal to the step's own
    // selection name is told and not stored.
    if (length == global.length && std::memcmp(text, global.text, static_cast<size_t>(length)) == 0) {
      engIssue(run, MSG762_STOCHASTIC_SELECTION_NAMES_STEP_OWN);
    } else {
      std::memcpy(st.selection.text, text, static_cast<size_t>(length));
      st.selection.length = static_cast<uint16_t>(length);
    }
  }
  st.required = stmtInteger(s, kEngRoleRequired, 1);
  idleSetting(run, st.required != 1, "STOCHASTIC REQUIRED=NO");
  // Only OUT= replaces missing values, and it holds the FORECAST variables alone.
  idleSetting(run, st.replaceMissing != 0, "STOCHASTIC REPLACEMISSING");
  int32_t registered = registerVariables(run, s, kEngRoleVariables, kRoleStochastic, st.required, counter, nullptr);
  if (registered < 0) return;
  st.variableCount = registered;
  ++*index;
}

void engBuildControlStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter) {
  ControlStmt& st = run->controlStmts[*index];
  st.first = &run->variableTable[*counter];
  sharedSettings(run, s, &st.accumulate, &st.missing, &st.zeroMiss, &st.trim);
  st.replaceMissing = stmtSwitch(s, kEngRoleSwReplaceMissing) ? 1 : 0;
  // CONTROL has no choice here: its variables are registered as required.
  st.required = 1;
  // The result is tested only after the extend settings are stored, so their messages appear even
  // when registration fails.
  int32_t registered = registerVariables(run, s, kEngRoleVariables, kRoleControl, 1, counter, nullptr);
  st.extendCode = stmtInteger(s, kEngRoleExtend, 1);
  std::memset(st.extendName, ' ', sizeof st.extendName);
  const char* text = nullptr;
  int32_t length = 0;
  if (stmtText(s, kEngRoleExtendName, &text, &length)) {
    strCopyField(text, length, st.extendName, 200);
    // A name is no rule the step knows: the default rule extends the values, and says so.
    if (!stmtGiven(s, kEngRoleExtend)) engIssue(run, MSG762_CONTROL_EXTEND_NAMES_NO_RULE, length > 200 ? 200 : length, text);
  }
  idleSetting(run, st.replaceMissing != 0, "CONTROL REPLACEMISSING");
  if (registered < 0) return;
  st.variableCount = registered;
  ++*index;
}

void engBuildExternalStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter) {
  ExternalStmt& st = run->externalStmts[*index];
  st.first = &run->variableTable[*counter];
  // The null blocks keep the shared code from storing zero and trim settings, which are only
  // reported below when given.
  sharedSettings(run, s, &st.accumulate, &st.missing, nullptr, nullptr);
  st.zeroMiss = 0;
  // External forecasts are taken as they stand: no zeros made missing, nothing trimmed.
  idleSetting(run, stmtGiven(s, kEngRoleZeroMiss), "EXTERNAL ZEROMISS=");
  idleSetting(run, stmtGiven(s, kEngRoleTrimMissing), "EXTERNAL TRIMMISSING=");
  int32_t registered = registerVariables(run, s, kEngRoleExternalVariables, kRoleExternal, 0, counter, nullptr);
  if (registered < 0) return;
  st.variableCount = registered;
  ++*index;
}

void engBuildAdjustStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter) {
  AdjustStmt& st = run->adjustStmts[*index];
  // Clearing the record matters because variableCount is counted up from 0 below, and an early
  // return leaves no values from a former use.
  std::memset(static_cast<void*>(&st), 0, sizeof st);
  st.first = &run->variableTable[*counter];
  sharedSettings(run, s, &st.accumulate, &st.missing, nullptr, nullptr);
  idleSetting(run, stmtGiven(s, kEngRoleZeroMiss), "ADJUST ZEROMISS=");
  idleSetting(run, stmtGiven(s, kEngRoleTrimMissing), "ADJUST TRIMMISSING=");
  SeriesReader* r = &run->reader;
  void* main = run->mainInput.object;
  if (listCountOf(s, kEngAdjustTarget) < 1) return;
  st.targetVariable = static_cast<const int32_t*>(statementSlot(s, kEngAdjustTarget)->pointer)[0];
  const char* target;
  int32_t targetLength = variableName(main, st.targetVariable, &target);
  // The target must already be in the table as a FORECAST variable, so FORECAST statements have to
  // be built before the ADJUST statements that name their variables.
  if (ztsCall<kOpFindVariable>(r, *counter, main, st.targetVariable, static_cast<int32_t>(kRoleForecast)) == 0) {
    engIssue(run, MSG762_ADJUST_TARGET_NOT_FORECAST_VARIABLE, targetLength, target);
    return;
  }
  const OptionSlot* list = statementSlot(s, kEngAdjustVariables);
  int32_t n = listCountOf(s, kEngAdjustVariables);
  // The whole list is checked before anything is registered, so one refused variable drops the
  // statement without leaving part of its list in the table.
  for (int32_t k = 0; k < n; ++k) {
    void* dataSet = nullptr;
    int32_t number = 0;
    if (ztsByVariableAt(list, k, &dataSet, &number) != GrammarStatus::kFound) {
      engAtLeast(run, kRunInternalError);
      return;
    }
    // A BY variable drops the statement with a message but does not raise the run code, unlike the
    // time ID and FORECAST variables below.
    if (r->byCount > 0 && ztsCall<kOpIsByVariable>(r, dataSet, number) != 0) {
      engIssue(run, MSG762_ADJUSTING_VARIABLE_ADJUST_STATEMENT_FOR_689, targetLength, target);
      return;
    }
    if (ztsCall<kOpIsIdVariable>(r, dataSet, number) != 0) {
      engIssue(run, MSG762_ADJUSTING_VARIABLE_ADJUST_STATEMENT_FOR_688, targetLength, target);
      engAtLeast(run, kRunVariableSetupRefused);
      return;
    }
    if (ztsCall<kOpFindVariable>(r, *counter, dataSet, number, static_cast<int32_t>(kRoleForecast)) != 0) {
      engIssue(run, MSG762_ADJUSTING_VARIABLE_ADJUST_STATEMENT_FOR, targetLength, target);
      engAtLeast(run, kRunVariableSetupRefused);
      return;
    }
  }
  // Second pass: the list has passed, so only a full table or a failing add can end it. Entries
  // added before such a failure stay in the table, but *index does not move.
  for (int32_t k = 0; k < n; ++k) {
    void* dataSet = nullptr;
    int32_t number = 0;
    (void)ztsByVariableAt(list, k, &dataSet, &number);  // each k was found above
    if (*counter >= run->variableCount || ztsCall<kOpAddVariable>(r, *counter, static_cast<int32_t>(kRoleAdjust),
                                                                  dataSet, number, 0, 0) != ReaderStatus::kDone) {
      engAtLeast(run, kRunInternalError);
      return;
    }
    ++*counter;
    ++st.variableCount;
  }
  // The default -1 matches no case of the pre-adjustment, which then returns the value unchanged,
  // while 0 skips the statement. Code 3 multiplies: a value of 10 with an adjusting value of 2
  // becomes 20.
  st.operation1 = stmtInteger(s, kEngAdjustOperation1, -1);
  st.operation2 = stmtInteger(s, kEngAdjustOperation2, -1);
  ++*index;
}

}  // namespace qtx
