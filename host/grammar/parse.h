// Parse control of a procedure step and the records exchanged with the host's statement
// parser while it runs: the parse state and semantic action handed to a semantic routine,
// one variable-list item, and a resolved list of variable numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/context.h"
#include "host/grammar/grammar.h"
#include "host/grammar/status.h"
#include "host/grammar/statement.h"

namespace qtx {

// Made once per step and kept in the procedure instance (chain 72 -> 80 -> 160).
struct ParseControl {
  StatementRecord* root;         // 0: the procedure statement's record, filled by the parser
  StatementRecord* merged;       // 8: where each statement whose options went into root was
                                 //    written (records without slots, in program order)
  uint8_t pad16[8];              // 16
  int16_t status;                // 24: 0 when the statements are usable
  uint8_t pad26[118];            // 26
  HostCallable semanticRoutine;  // 144: the procedure's semantic routine, or null
  uint8_t pad152[8];             // 152
  void* runState;                // 160: the step's run state
  uint8_t pad168[72];            // 168
  void* parseWord240;            // 240: from hostParseWord240Get
  void* printFile;               // 248
  void* parseWord;               // 256: filled by hostParseWordFill
  void* parseWord264;            // 264: from hostParseWord264Get
  uint8_t pad272[40];            // 272
  uint8_t syntaxTrace;           // 312: DEBUG contains "SYN"
  uint8_t semanticTrace;         // 313: DEBUG contains "SEM"
  uint8_t pad314[14];            // 314
};
static_assert(sizeof(ParseControl) == 328);
static_assert(offsetof(ParseControl, merged) == 8);
static_assert(offsetof(ParseControl, status) == 24);
static_assert(offsetof(ParseControl, semanticRoutine) == 144);
static_assert(offsetof(ParseControl, runState) == 160);
static_assert(offsetof(ParseControl, parseWord240) == 240);
static_assert(offsetof(ParseControl, printFile) == 248);
static_assert(offsetof(ParseControl, parseWord) == 256);
static_assert(offsetof(ParseControl, parseWord264) == 264);
static_assert(offsetof(ParseControl, syntaxTrace) == 312);
static_assert(offsetof(ParseControl, semanticTrace) == 313);

// Trace mode bits of hostStatementParse.
inline constexpr int32_t kTraceSemantics = 1;
inline constexpr int32_t kTraceSyntax = 2;

// Parse status values.
inline constexpr int16_t kParseStatusOk = 0;
inline constexpr int16_t kParseHostFailure = 1020;
inline constexpr int16_t kParseStatementErrors = 2000;
inline constexpr int16_t kParseInternalError = 9999;

// Forms of a variable-list item.
enum VariableItemForm : int32_t {
  kItemName = 1,          // a
  kItemNumbered = 2,      // a1-a9
  kItemPositional = 3,    // a--b
  kItemPrefix = 6,        // a:
  kItemNumeric = 7,       // _NUMERIC_
  kItemCharacter = 8,     // _CHARACTER_
  kItemAll = 9,           // _ALL_
};

inline constexpr int kItemNameRoom = 64;

// One item of a variable list as the parser hands it to a semantic routine.
struct VariableListItem {
  const char* firstName;      // not terminated
  int32_t firstLength;        // negative: no item
  int32_t form;               // VariableItemForm
  char secondName[kItemNameRoom];
  int32_t secondLength;
};

// The variables a list item names in one data set. The numbers come from the host context's
// default pool; the receiver gives them back with hostPoolFree.
struct VariableListResult {
  int32_t count;
  int32_t capacity;
  int32_t* numbers;
};

// Results of resolving a variable-list item. The service hostVariableListResolve returns them,
// and hostVariableListError takes them, as numbers: convert with the two functions below.
enum class [[nodiscard]] VariableResolveCode : int32_t {
  kOk = 0,
  kFirstMissing = 4,    // the (first) name is not in the data set
  kSecondMissing = 5,   // the second name of a range is not in the data set
  kBackwards = 6,       // a--b where b comes before a
  kNoneOfKind = 7,      // the item selects no variable of the list's kind
  kBadRange = 8,        // a1-a9 whose names do not share a prefix and end in numbers
  kWrongType = 9,       // a named variable of the wrong type
  kNoMemory = 10,
};
// The number a resolution's result crosses the service table as.
constexpr int32_t variableResolveValue(VariableResolveCode code) { return static_cast<int32_t>(code); }
// A number from the service table as a resolution's result; a number the enum does not name
// stays as it is (the error report words it as an unknown failure).
constexpr VariableResolveCode variableResolveCodeOf(int32_t value) { return static_cast<VariableResolveCode>(value); }
// The item names nothing in this data set: a later source may still hold it.
constexpr bool resolveNotHere(VariableResolveCode code) {
  return code == VariableResolveCode::kFirstMissing || code == VariableResolveCode::kSecondMissing ||
         code == VariableResolveCode::kNoneOfKind;
}

// The semantic action the grammar asks for: its code, the value slot of the current statement
// that it fills, and a parameter.
struct SemanticAction {
  int16_t code;
  int16_t slot;
  int16_t parameter;
  int16_t pad;
};

// What a semantic routine sees of the parse.
struct ParseState {
  int16_t status;             // 0, 1020, 2000 or 9999; semantic routines raise it
  int16_t noInputTold;        // a variable list before any input data set: said once a step
  int32_t listSlot;           // index of the variable-list slot being filled
  StatementRecord* statement; // the current statement
  VariableListItem item;      // the current variable-list item
  void* mainDataSet;          // the main input data set, once known
  void* host;                 // the host parser's own state
};

// A procedure's semantic routine: (parse state, column, action) -> result for the parser.
using SemanticRoutine = int32_t (*)(ParseState* state, int32_t column, SemanticAction* action);

// The text of an item as written ("a--b", "x:", "_ALL_"), NUL-terminated into buffer.
void variableItemText(const VariableListItem* item, char* buffer, size_t size);

// ---- module side ----

// The constant part of a procedure's grammar record.
struct GrammarHeader {
  const GrammarTable* table;
  const uint8_t* keywords;
  uint16_t keywordCount;
  uint16_t word2;
  uint16_t word6;
  uint16_t word132;
  int32_t keywordBytes;      // for the (never built) dump
};
// A grammar record from the default pool; stops the step with 1016 when memory is short.
StatementGrammar* grammarRecordCreate(const GrammarHeader& header);
// The diagnose procedure's grammar record.
StatementGrammar* procGrammarCreate();
// Makes the step's ParseControl and its trace switches from the host option "DEBUG".
void procParseControlCreate();
// The ParseControl kept in the procedure instance, or null.
ParseControl* procParseControl();
// Runs the host parser over the step's statements; 0 when they parsed.
int32_t procParseRun(StatementGrammar* grammar, void* argument);
// Name k of a name list: kFound with its text and length, kNoSuchItem when the list holds none.
GrammarStatus procKeywordText(const void* nameList, int32_t k, const char** text, int32_t* length);

}  // namespace qtx
