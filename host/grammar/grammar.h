// A procedure's statement grammar: the record the module hands to the host's parser, and the
// tables (our own format) that say which statements, options, slots and switches the parser
// recognises. The tables are plain data so that each procedure describes its language in one
// place and the host's parser interprets it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/context.h"

namespace qtx {

struct GrammarTable;

// The grammar record the host parser reads (328 bytes, header values and positions fixed).
struct StatementGrammar {
  uint16_t version;              // 0: 1
  uint16_t word2;                // 2: 330
  uint16_t keywordCount;         // 4: entries of the keyword table, the end marker included
  uint16_t word6;                // 6: 1697
  const void* tables[15];        // 8: the grammar table first; the ninth is the keyword table
  uint16_t word128;              // 128: 127
  uint16_t word130;              // 130: 63
  uint16_t word132;              // 132: 224
  uint8_t pad134[2];             // 134
  HostCallable auxiliaryRoutine;   // 136: null until the first parse
  HostCallable standardSemantics;  // 144: null until the first parse
  uint8_t pad152[40];            // 152
  uint32_t tokenClassCount;      // 192: token-class entries at the head of the keyword table
  uint8_t pad196[52];            // 196
  void* parserContext;           // 248: null until the first parse
  uint8_t pad256[72];            // 256
};
static_assert(sizeof(StatementGrammar) == 328);
static_assert(offsetof(StatementGrammar, keywordCount) == 4);
static_assert(offsetof(StatementGrammar, tables) == 8);
static_assert(offsetof(StatementGrammar, word128) == 128);
static_assert(offsetof(StatementGrammar, word132) == 132);
static_assert(offsetof(StatementGrammar, auxiliaryRoutine) == 136);
static_assert(offsetof(StatementGrammar, standardSemantics) == 144);
static_assert(offsetof(StatementGrammar, tokenClassCount) == 192);
static_assert(offsetof(StatementGrammar, parserContext) == 248);

inline constexpr int kGrammarTableIndex = 0;    // tables[0]: the GrammarTable
inline constexpr int kKeywordTableIndex = 8;    // tables[8]: the keyword table

inline const GrammarTable* grammarTable(const StatementGrammar* g) {
  return static_cast<const GrammarTable*>(g->tables[kGrammarTableIndex]);
}

// Keyword table: entries of one length byte and that many characters. The first entries name
// the token classes, then the punctuation, then the keywords in ascending order, then "$$$".
// A keyword spelled with a trailing '$' is written by the user without it.
enum TokenClass : int16_t {
  kTokEnd = 1,           // ENDJB: end of the step's text
  kTokName = 2,          // NAMEX
  kTokString = 3,        // QS: quoted string
  kTokInteger = 4,       // INT
  kTokNumber = 5,        // NBR
  kTokTwoLevel = 6,      // COMPOUND: library.member
  kTokFormat = 7,        // FMT: name followed by a period, width and decimals (DATE9., BEST12.2)
  kTokDate = 8,          // '01JAN2020'd
  kTokTime = 9,          // '10:30't
  kTokDateTime = 10,     // '01JAN2020:10:30:00'dt
  kTokMissing = 11,      // . .A-.Z ._
  kTokNameLiteral = 12,  // VLITERAL: 'any text'n
  kTokThreeLevel = 13,   // CATNAME: library.catalog.entry
  kTokLParen = 20,
  kTokRParen = 21,
  kTokComma = 22,
  kTokMinus = 23,
  kTokSlash = 24,
  kTokColon = 25,
  kTokEquals = 26,
  // Not in the keyword table: the statement end and characters the grammar never accepts.
  kTokSemicolon = 100,
  kTokPlus = 101,
  kTokOther = 102,
};

inline constexpr int kTokenClassEntries = 19;   // entries 1..19 of the keyword table
inline constexpr int kPunctuationEntries = 7;   // entries 20..26

// Semantic codes of the grammar. Codes below 40 are the host's standard semantic actions;
// 41 to 45 go to the procedure's semantic routine when it installed one (otherwise the host
// runs the standard action they stand for).
enum SemanticCode : int16_t {
  kSemStandardList = 9,    // one item of a variable list of the main input data set
  kSemOpenDataSet = 17,    // open the data set the option names; its object goes into the slot
  kSemDataSetClause = 18,  // end of the statement: a main input not named takes the default
  kSemByGroups = 19,       // end of a BY statement: the variables of the slot become the BY
                           // variables of the main input; parameter: the switch of NOTSORTED (-1: none)
  kSemListStandard = 41,   // a standard variable list item (module: passes to 9)
  kSemListSeries = 42,     // a variable list item resolved over all input data sets
  kSemDataSetFurther = 43, // a further input data set
  kSemDataSetMain = 44,    // the main input data set
  kSemDataSetMainClause = 45,  // the main input data set clause at the end of the statement
};

// How an option's value is written.
enum class GrammarForm : uint8_t {
  Switch,           // a bare keyword; with `valueOptional`, "=value" may follow
  Number,           // [+|-] number, inside [min, max], a whole number when `whole`
  Keyword,          // one of the choices
  KeywordList,      // one choice, or several in parentheses
  KeywordOrNumber,  // a choice (code to slot) or a number (to slot2)
  KeywordOrName,    // a choice (code to slot) or a name or quoted text (text to slot2)
  Name,             // a name or a quoted text, at most `max` characters
  TwoLevelName,     // name or library.member
  DataSet,          // a data set name; the option's semantic code opens it
  DateLiteral,      // a date (to slot), time (to slot2) or datetime literal (to slot3)
  NumberList,       // one number, or several in parentheses
  Range,            // n (to slot2), or (low:high) / (low high) to slot and slot2
  Options,          // parenthesised sub-options written into the same record; with a slot,
                    // a single number may stand instead, and with choices, one choice
  KeywordPair,      // one choice (code to slot), or two in parentheses (the second to slot2)
};

// Direction of a data set option.
enum class DataSetRole : uint8_t { None, MainInput, Input, Output };

struct GrammarOption;

// One keyword value of an option. A choice may take a parenthesised argument: a number or a
// number list (to argSlot) or sub-options.
struct GrammarChoice {
  const char* spellings;      // "AVERAGE|AVG$|MEAN": keyword table spellings, '|' separated
  double code;                // stored in the option's slot
  int16_t flag = -1;          // switch set when chosen
  GrammarForm argForm = GrammarForm::Switch;  // Switch: no argument
  int16_t argSlot = -1;
  double argMin = -1e300, argMax = 1e300;
  const GrammarOption* options = nullptr;     // sub-options of argForm Options
  uint16_t optionCount = 0;
};

// GrammarOption::parameter of a Name option the parser checks: letters, digits and underscores,
// not starting with a digit; or a time interval.
inline constexpr int16_t kNameOfWordCharacters = 1;
inline constexpr int16_t kNameOfInterval = 2;

struct GrammarOption {
  const char* spellings;      // "MODELREPOSITORY|MODELREPO|MODELREP|REPOSITORY|REP"
  GrammarForm form;
  int16_t slot = -1;
  int16_t slot2 = -1;
  int16_t slot3 = -1;
  int16_t flag = -1;          // switch set whenever the option is written
  int16_t codeSlot = -1;      // when written, `code` goes into this slot
  double code = 0;
  int16_t semantic = 0;       // semantic code run once the value is known (data sets)
  int16_t parameter = 0;      // Name: kNameOfWordCharacters or kNameOfInterval, checked by the parser
  double min = -1e300;        // range of numbers; Name: max is the longest text
  double max = 1e300;
  bool whole = false;         // numbers must be whole
  bool valueOptional = false; // Switch: "=value" (a Keyword or Number per choices) may follow
  DataSetRole role = DataSetRole::None;
  const GrammarChoice* choices = nullptr;
  uint16_t choiceCount = 0;
  const GrammarOption* options = nullptr;   // sub-options (form Options)
  uint16_t optionCount = 0;
};

// What follows a statement's keyword before its options.
enum class Positional : uint8_t {
  None,
  VariableList,     // variables into listSlot (their written text into listTextSlot)
  Variable,         // exactly one variable into listSlot
  NameList,         // names, or _ALL_ (sets allFlag), into listSlot
  Assignment,       // target = (variables): target into listSlot, variables into list2Slot
};

struct GrammarStatement {
  const char* spellings;      // "FORECAST$"
  const char* recordName;     // the name stored in its record: "FORECAST"
  bool intoProcedure = false; // its settings go into the procedure statement's record
  bool once = false;          // may be written once per step
  bool slashOptions = false;  // options follow a '/' after the positional part
  int16_t presenceFlag = -1;  // switch set in the record the statement writes into
  Positional positional = Positional::None;
  int16_t listSlot = -1;
  int16_t listTextSlot = -1;
  int16_t listSemantic = 0;
  uint8_t listKind = 10;      // kListAnyType, kListNumeric, kListCharacter
  int16_t minItems = 0;       // a list with fewer items is an error
  int16_t list2Slot = -1;
  int16_t list2Semantic = 0;
  uint8_t list2Kind = 10;
  int16_t allFlag = -1;       // NameList: switch of the _ALL_ form
  const char* itemPrefix = nullptr;  // a keyword that may stand before an item of the list in
                                     // listSlot and marks its variables (BY: "DESCENDING")
  const GrammarOption* options = nullptr;
  uint16_t optionCount = 0;
  uint16_t slotCount = 0;     // slots of its own record
  int16_t endSemantic = 0;    // semantic run at the end of the statement on endSlot
  int16_t endSlot = -1;
  int16_t endParameter = 0;
};

inline constexpr uint32_t kGrammarMagic = 0x51475431u;  // "QGT1"

// A procedure's grammar: its procedure statement first, then the other statements.
struct GrammarTable {
  uint32_t magic;             // kGrammarMagic
  const GrammarStatement* statements;
  uint16_t statementCount;
  const uint8_t* keywordTable;
  uint16_t keywordCount;
};

// The k-th entry (1-based) of a keyword table as text and length; false when there is none.
bool keywordTableEntry(const uint8_t* table, int count, int k, const char** text, int* length);

// The keyword table index of a spelling as the user writes it (a table entry with a trailing
// '$' matches the spelling without it), or 0 when the table has no such keyword. Upper-case
// spelling expected.
int keywordTableFind(const uint8_t* table, int count, const char* upperText, int length);

// Whether a spelling ("FORECAST" or "AVG") matches one of the '|' separated table spellings
// of a grammar entry ("FORECAST$" or "AVERAGE|AVG$|MEAN").
bool grammarSpellingMatches(const char* spellings, const char* upperText, int length);

}  // namespace qtx
