// Builders of grammar table entries: small constexpr helpers that both procedures' grammars
// use to write their statements, options and keyword values as data, and the keyword values,
// options, statements and keywords the two grammars share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

#include "host/grammar/grammar.h"
#include "host/grammar/statement.h"
#include "numeric/basics.h"

namespace qtx::grammar_build {

using F = GrammarForm;

// A table of keyword values or options that a builder returns by value (the grammar keeps it in
// a constexpr variable of its own).
template <class T, size_t N>
struct List {
  T at[N];
};
template <size_t N>
using ChoiceList = List<GrammarChoice, N>;
template <size_t N>
using OptionList = List<GrammarOption, N>;

// Where a table of keyword values or options is: a grammar's array or a list a builder returned.
template <class T>
struct Table {
  const T* at;
  uint16_t count;
  template <size_t N>
  constexpr Table(const T (&a)[N]) : at(a), count(static_cast<uint16_t>(N)) {}
  template <size_t N>
  constexpr Table(const List<T, N>& l) : at(l.at), count(static_cast<uint16_t>(N)) {}
};
using Choices = Table<GrammarChoice>;
using Options = Table<GrammarOption>;

constexpr GrammarOption withChoices(GrammarOption o, Choices c) {
  o.choices = c.at;
  o.choiceCount = c.count;
  return o;
}
constexpr GrammarOption withOptions(GrammarOption o, Options s) {
  o.options = s.at;
  o.optionCount = s.count;
  return o;
}

// ---- keyword values ----

constexpr GrammarChoice ch(const char* k, double code) { return GrammarChoice{k, code}; }
constexpr GrammarChoice chFlag(const char* k, int16_t flag) {
  GrammarChoice c{k, 0};
  c.flag = flag;
  return c;
}
constexpr GrammarChoice chNumber(const char* k, double code, int16_t argSlot, double min, double max) {
  GrammarChoice c{k, code};
  c.argForm = F::Number;
  c.argSlot = argSlot;
  c.argMin = min;
  c.argMax = max;
  return c;
}
constexpr GrammarChoice chNumbers(const char* k, double code, int16_t argSlot) {
  GrammarChoice c{k, code};
  c.argForm = F::NumberList;
  c.argSlot = argSlot;
  return c;
}
constexpr GrammarChoice chOptions(const char* k, double code, Options o) {
  GrammarChoice c{k, code};
  c.argForm = F::Options;
  c.options = o.at;
  c.optionCount = o.count;
  return c;
}

// ---- options ----

constexpr GrammarOption sw(const char* k, int16_t flag) {
  GrammarOption o{k, F::Switch};
  o.flag = flag;
  return o;
}
constexpr GrammarOption swCode(const char* k, int16_t codeSlot, double code) {
  GrammarOption o{k, F::Switch};
  o.codeSlot = codeSlot;
  o.code = code;
  return o;
}
constexpr GrammarOption num(const char* k, int16_t slot, double min = -1e300, double max = 1e300, bool whole = false) {
  GrammarOption o{k, F::Number};
  o.slot = slot;
  o.min = min;
  o.max = max;
  o.whole = whole;
  return o;
}
constexpr GrammarOption count(const char* k, int16_t slot, double min = 0, double max = kInt32MaxDouble) {
  return num(k, slot, min, max, true);
}
constexpr GrammarOption numCode(const char* k, int16_t slot, int16_t codeSlot, double code, double min, double max) {
  GrammarOption o = num(k, slot, min, max);
  o.codeSlot = codeSlot;
  o.code = code;
  return o;
}
constexpr GrammarOption kw(const char* k, int16_t slot, Choices c, int16_t flag = -1) {
  GrammarOption o{k, F::Keyword};
  o.slot = slot;
  o.flag = flag;
  return withChoices(o, c);
}
constexpr GrammarOption kwList(const char* k, Choices c, int16_t flag = -1) {
  GrammarOption o = kw(k, -1, c, flag);
  o.form = F::KeywordList;
  return o;
}
constexpr GrammarOption kwNum(const char* k, int16_t slot, int16_t slot2, Choices c, double min = -1e300,
                              double max = 1e300, bool whole = false) {
  GrammarOption o = kw(k, slot, c);
  o.form = F::KeywordOrNumber;
  o.slot2 = slot2;
  o.min = min;
  o.max = max;
  o.whole = whole;
  return o;
}
constexpr GrammarOption kwName(const char* k, int16_t slot, int16_t slot2, Choices c, double maxLength) {
  GrammarOption o = kwNum(k, slot, slot2, c, 1, maxLength);
  o.form = F::KeywordOrName;
  return o;
}
constexpr GrammarOption swValue(const char* k, int16_t flag, int16_t slot, Choices c) {
  GrammarOption o = kw(k, slot, c, flag);
  o.form = F::Switch;
  o.valueOptional = true;
  return o;
}
constexpr GrammarOption name(const char* k, int16_t slot, double maxLength = 32) {
  GrammarOption o{k, F::Name};
  o.slot = slot;
  o.min = 1;
  o.max = maxLength;
  return o;
}
constexpr GrammarOption interval(const char* k, int16_t slot) {
  GrammarOption o = name(k, slot, 32);
  o.parameter = kNameOfInterval;
  return o;
}
constexpr GrammarOption twoLevel(const char* k, int16_t slot) {
  return GrammarOption{.spellings = k, .form = F::TwoLevelName, .slot = slot};
}
constexpr GrammarOption dataSet(const char* k, int16_t slot, int16_t semantic, DataSetRole role) {
  return GrammarOption{.spellings = k, .form = F::DataSet, .slot = slot, .semantic = semantic, .role = role};
}
constexpr GrammarOption date(const char* k, int16_t slot, int16_t slot2, int16_t slot3) {
  return GrammarOption{.spellings = k, .form = F::DateLiteral, .slot = slot, .slot2 = slot2, .slot3 = slot3};
}
constexpr GrammarOption numList(const char* k, int16_t slot, double min, double max, bool whole, int16_t flag = -1) {
  GrammarOption o = num(k, slot, min, max, whole);
  o.form = F::NumberList;
  o.flag = flag;
  return o;
}
constexpr GrammarOption range(const char* k, int16_t low, int16_t high, double min = 0, double max = 100) {
  GrammarOption o = num(k, low, min, max, true);
  o.form = F::Range;
  o.slot2 = high;
  return o;
}
constexpr GrammarOption sub(const char* k, Options s, int16_t flag = -1) {
  GrammarOption o{k, F::Options};
  o.flag = flag;
  return withOptions(o, s);
}

// Sub-options in parentheses that may also be written as a single number (into slot) or as
// one of the choices: MINOBS=5 or MINOBS=(TREND=3); SEASONTEST=NONE or SEASONTEST=(SIGLEVEL=0.05).
constexpr GrammarOption subOr(const char* k, Options s, int16_t slot, double min, double max, Choices c) {
  GrammarOption o = sub(k, s);
  o.slot = slot;
  o.min = min;
  o.max = max;
  return withChoices(o, c);
}
constexpr GrammarOption subOr(const char* k, Options s, int16_t slot, double min, double max) {
  GrammarOption o = sub(k, s);
  o.slot = slot;
  o.min = min;
  o.max = max;
  return o;
}
// One or two keyword values: NAME=A, or NAME=(A, B); their codes go to slot and slot2.
constexpr GrammarOption kwPair(const char* k, int16_t slot, int16_t slot2, Choices c) {
  GrammarOption o = kw(k, slot, c);
  o.form = F::KeywordPair;
  o.slot2 = slot2;
  return o;
}

// Options, and lists of them, joined into one list in their order.
template <class T>
struct OptionCount {
  static constexpr size_t value = 1;
};
template <size_t N>
struct OptionCount<List<GrammarOption, N>> {
  static constexpr size_t value = N;
};
template <class... Parts>
constexpr OptionList<(OptionCount<Parts>::value + ...)> joined(const Parts&... parts) {
  OptionList<(OptionCount<Parts>::value + ...)> out{};
  size_t at = 0;
  const auto put = [&](const auto& part) {
    if constexpr (std::is_same_v<std::decay_t<decltype(part)>, GrammarOption>) {
      out.at[at++] = part;
    } else {
      for (const GrammarOption& o : part.at) out.at[at++] = o;
    }
  };
  (put(parts), ...);
  return out;
}

// ---- what both procedures' statements share ----

// The keyword values both grammars give these options. Where their keyword tables spell a value
// differently (SBC, AVERAGE), the spelling is an argument.
constexpr ChoiceList<47> criterionChoices(const char* sbc) {
  return {{
      ch("SSE", 1), ch("MSE", 2), ch("RMSE", 3), ch("UMSE", 4), ch("URMSE", 5),
      ch("RSQUARE", 10), ch("ADJRSQ", 11), ch("AADJRSQ", 12), ch("RWRSQ", 13),
      ch("AIC", 20), ch(sbc, 21), ch("APC", 22), ch("AICC", 23),
      ch("MINERR", 30), ch("MAXERR", 31), ch("ME", 32), ch("MAE", 33),
      ch("MINPE", 40), ch("MAXPE", 41), ch("MPE", 42), ch("MAPE", 43), ch("MDAPE", 44), ch("GMAPE", 45),
      ch("MINSPE", 50), ch("MAXSPE", 51), ch("MSPE", 52), ch("SMAPE", 53), ch("MDASPE", 54), ch("GMASPE", 55),
      ch("MINRE", 60), ch("MAXRE", 61), ch("MRE", 62), ch("MRAE", 63), ch("MDRAE", 64), ch("GMRAE", 65),
      ch("MINPPE", 70), ch("MAXPPE", 71), ch("MPPE", 72), ch("MAPPE", 73), ch("MDAPPE", 74), ch("GMAPPE", 75),
      ch("MINAPES", 80), ch("MAXAPES", 81), ch("MAPES", 82), ch("MDAPES", 83), ch("GMAPES", 84), ch("MASE", 85),
  }};
}
constexpr ChoiceList<14> accumulateChoices(const char* average) {
  return {{
      ch("NONE", 0), ch("TOTAL|T$", 1), ch(average, 2), ch("FIRST|F$", 3), ch("LAST|L$", 4),
      ch("MINIMUM|MIN$", 5), ch("MAXIMUM|MAX$", 6), ch("MEDIAN|MED$", 7), ch("STDDEV|STD$", 8), ch("USS", 9),
      ch("CSS", 10), ch("NOBS", 11), ch("N", 12), ch("NMISS", 13),
  }};
}
constexpr ChoiceList<9> setMissingChoices(const char* average) {
  return {{
      ch("MISSING", 0), ch(average, 2), ch("FIRST|F$", 3), ch("LAST|L$", 4), ch("MINIMUM|MIN$", 5),
      ch("MAXIMUM|MAX$", 6), ch("MEDIAN|MED$", 7), ch("PREVIOUS|PREV$", 9), ch("NEXT", 10),
  }};
}
inline constexpr GrammarChoice kEndsChoices[] = {ch("NONE", 0), ch("LEFT", 1), ch("RIGHT", 2), ch("BOTH", 3)};
inline constexpr GrammarChoice kAlignChoices[] = {
    ch("BEGINNING$|BEGIN|BEG$|B$", 'B'), ch("MIDDLE|MID$|M$", 'M'), ch("ENDING$|END|E$", 'E'),
};
inline constexpr GrammarChoice kOperationChoices[] = {
    ch("NONE", 0), ch("ADD", 1), ch("SUBTRACT", 2), ch("MULTIPLY", 3), ch("DIVIDE", 4),
    ch("MINIMUM|MIN$", 5), ch("MAXIMUM|MAX$", 6),
};

// The switches ERRORCONTROL=(SEVERITY=(ALL HIGH MEDIUM LOW NONE)) sets.
struct SeverityFlags {
  int16_t all, high, medium, low, none;
};
constexpr ChoiceList<5> severityChoices(SeverityFlags f) {
  return {{chFlag("ALL", f.all), chFlag("HIGH", f.high), chFlag("MEDIUM", f.medium), chFlag("LOW", f.low),
           chFlag("NONE", f.none)}};
}
// ERRORCONTROL=(SEVERITY= STAGE= MAXMESSAGE=).
constexpr OptionList<3> errorControlOptions(Choices severity, Choices stage, int16_t maxMessageSlot) {
  return {{kwList("SEVERITY", severity), kwList("STAGE", stage), count("MAXMESSAGE", maxMessageSlot)}};
}

// Data sets the step opens as it reads its options.
constexpr GrammarOption inputDataSet(const char* k, int16_t slot) {
  return dataSet(k, slot, kSemOpenDataSet, DataSetRole::Input);
}
constexpr GrammarOption outputDataSet(const char* k, int16_t slot) {
  return dataSet(k, slot, kSemOpenDataSet, DataSetRole::Output);
}
// The input data sets of both procedures: DATA=, AUXDATA=, INEST= and the events' (inEvent: its
// spellings).
struct InputDataSetSlots {
  int16_t data, auxData, inEst, inEvent;
};
constexpr OptionList<4> inputDataSets(InputDataSetSlots s, const char* inEvent) {
  return {{
      dataSet("DATA", s.data, kSemDataSetMain, DataSetRole::MainInput),
      dataSet("AUXDATA", s.auxData, kSemDataSetFurther, DataSetRole::Input),
      inputDataSet("INEST", s.inEst),
      inputDataSet(inEvent, s.inEvent),
  }};
}

// The options of a series as it is read: ACCUMULATE=, SETMISSING=, ZEROMISS= and TRIMMISSING=,
// into these slots of the statement's record.
struct SeriesSlots {
  int16_t accumulate, setMissing, setMissingValue, zeroMiss, trimMissing;
};
constexpr OptionList<4> seriesOptions(Choices accumulate, Choices setMissing, SeriesSlots s) {
  return {{
      kw("ACCUMULATE|ACC$|ACCUM$", s.accumulate, accumulate),
      kwNum("SETMISSING|SETMISS$", s.setMissing, s.setMissingValue, setMissing),
      kw("ZEROMISS$", s.zeroMiss, kEndsChoices),
      kw("TRIMMISSING|TRIMMISS$", s.trimMissing, kEndsChoices),
  }};
}

// ---- statements ----

// A statement with a record of its own holding its options (slotCount slots); with slashOptions,
// they follow a '/'.
constexpr GrammarStatement ownRecordStatement(const char* spellings, const char* recordName, Options options,
                                              uint16_t slotCount, bool slashOptions = false) {
  GrammarStatement s{spellings, recordName};
  s.slashOptions = slashOptions;
  s.options = options.at;
  s.optionCount = options.count;
  s.slotCount = slotCount;
  return s;
}

// The procedure statement: its options, then the main input's default taken as it ends when
// DATA= (into dataSlot) was not written.
constexpr GrammarStatement procedureStatement(const char* spellings, const char* recordName, Options options,
                                              uint16_t slotCount, int16_t dataSlot) {
  GrammarStatement s = ownRecordStatement(spellings, recordName, options, slotCount);
  s.endSemantic = kSemDataSetMainClause;
  s.endSlot = dataSlot;
  s.endParameter = 1;
  return s;
}

// A statement of variables whose settings go into the procedure statement's record, once a step.
constexpr GrammarStatement variablesStatement(const char* keyword, int16_t presenceFlag, Positional positional,
                                              int16_t listSlot, uint8_t listKind, Options options) {
  GrammarStatement s{keyword, keyword};
  s.intoProcedure = true;
  s.once = true;
  s.presenceFlag = presenceFlag;
  s.positional = positional;
  s.listSlot = listSlot;
  s.listSemantic = kSemListStandard;
  s.listKind = listKind;
  s.minItems = 1;
  s.options = options.at;
  s.optionCount = options.count;
  return s;
}

// The BY statement: variables (each may follow DESCENDING) into the procedure's record; the host
// groups the main input by them as the statement ends (notSortedFlag: the NOTSORTED switch).
constexpr GrammarStatement byStatement(int16_t presenceFlag, int16_t listSlot, int16_t notSortedFlag, Options options) {
  GrammarStatement s =
      variablesStatement("BY", presenceFlag, Positional::VariableList, listSlot, kListAnyType, options);
  s.itemPrefix = "DESCENDING";
  s.endSemantic = kSemByGroups;
  s.endSlot = listSlot;
  s.endParameter = notSortedFlag;
  return s;
}

// The ID statement: one numeric time ID variable with its options, into the procedure's record.
constexpr GrammarStatement idStatement(int16_t presenceFlag, int16_t listSlot, Options options) {
  return variablesStatement("ID", presenceFlag, Positional::Variable, listSlot, kListNumeric, options);
}

// A statement naming numeric variables (their numbers, or references resolved over all input
// data sets for kSemListSeries, into listSlot; the list as written into listTextSlot), then
// '/' and its options.
constexpr GrammarStatement roleStatement(const char* spellings, const char* recordName, int16_t listSlot,
                                         int16_t listTextSlot, int16_t semantic, Options options, uint16_t slotCount) {
  GrammarStatement s = ownRecordStatement(spellings, recordName, options, slotCount, true);
  s.positional = Positional::VariableList;
  s.listSlot = listSlot;
  s.listTextSlot = listTextSlot;
  s.listSemantic = semantic;
  s.listKind = kListNumeric;
  s.minItems = 1;
  return s;
}

// ADJUST target = adjusting variables / options: the target (a main input variable) into
// targetSlot, the adjusting variables (resolved over all input data sets) into variablesSlot.
constexpr GrammarStatement adjustStatement(int16_t targetSlot, int16_t variablesSlot, Options options,
                                           uint16_t slotCount) {
  GrammarStatement s = roleStatement("ADJUST", "ADJUST", targetSlot, -1, kSemListStandard, options, slotCount);
  s.positional = Positional::Assignment;
  s.list2Slot = variablesSlot;
  s.list2Semantic = kSemListSeries;
  s.list2Kind = kListNumeric;
  return s;
}

// ---- tables ----

// The keyword table entries every grammar starts with (the token classes and the punctuation)
// and ends with (the special variable lists and the end marker "$$$").
inline constexpr int kSharedKeywordCount = kTokenClassEntries + kPunctuationEntries + 5;

// A grammar's keyword table packed into storage (each entry a length byte and its characters):
// the shared entries around the grammar's own keywords, which sort between them. Null when it
// does not fit (a build fault, caught by the grammar tests).
const uint8_t* packedKeywords(const char* const* keywords, size_t count, uint8_t* storage, size_t room);
template <size_t N, size_t M>
const uint8_t* packedKeywords(const char* const (&keywords)[N], uint8_t (&storage)[M]) {
  return packedKeywords(keywords, N, storage, M);
}

// A grammar's tables: its statements (the procedure statement first) and its keywords, packed
// between the shared ones on first use; keywordCount counts the shared ones too.
template <const auto& keywords, const auto& statements, int keywordCount>
struct GrammarTables {
  static constexpr int kKeywordCount = static_cast<int>(std::size(keywords)) + kSharedKeywordCount;
  static_assert(kKeywordCount == keywordCount, "the keyword count the grammar's header gives");

  static const uint8_t* keywordTable() {
    static uint8_t storage[4096];
    static const uint8_t* table = packedKeywords(keywords, storage);
    return table;
  }
  static const GrammarTable* grammarTable() {
    static const GrammarTable table{kGrammarMagic, statements, static_cast<uint16_t>(std::size(statements)),
                                    keywordTable(), static_cast<uint16_t>(kKeywordCount)};
    return &table;
  }
};

}  // namespace qtx::grammar_build
