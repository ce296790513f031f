// Builders of grammar table entries: small constexpr helpers that both procedures' grammars
// use to write their statements, options and keyword values as data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/grammar/grammar.h"
#include "host/grammar/statement.h"
#include "numeric/basics.h"

namespace qtx::grammar_build {

using F = GrammarForm;

template <size_t N>
constexpr uint16_t countOf(const GrammarChoice (&)[N]) { return static_cast<uint16_t>(N); }
template <size_t N>
constexpr uint16_t countOf(const GrammarOption (&)[N]) { return static_cast<uint16_t>(N); }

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
template <size_t N>
constexpr GrammarChoice chOptions(const char* k, double code, const GrammarOption (&o)[N]) {
  GrammarChoice c{k, code};
  c.argForm = F::Options;
  c.options = o;
  c.optionCount = static_cast<uint16_t>(N);
  return c;
}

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
template <size_t N>
constexpr GrammarOption kw(const char* k, int16_t slot, const GrammarChoice (&c)[N], int16_t flag = -1) {
  GrammarOption o{k, F::Keyword};
  o.slot = slot;
  o.flag = flag;
  o.choices = c;
  o.choiceCount = static_cast<uint16_t>(N);
  return o;
}
template <size_t N>
constexpr GrammarOption kwList(const char* k, const GrammarChoice (&c)[N], int16_t flag = -1) {
  GrammarOption o{k, F::KeywordList};
  o.flag = flag;
  o.choices = c;
  o.choiceCount = static_cast<uint16_t>(N);
  return o;
}
template <size_t N>
constexpr GrammarOption kwNum(const char* k, int16_t slot, int16_t slot2, const GrammarChoice (&c)[N],
                              double min = -1e300, double max = 1e300, bool whole = false) {
  GrammarOption o = kw(k, slot, c);
  o.form = F::KeywordOrNumber;
  o.slot2 = slot2;
  o.min = min;
  o.max = max;
  o.whole = whole;
  return o;
}
template <size_t N>
constexpr GrammarOption kwName(const char* k, int16_t slot, int16_t slot2, const GrammarChoice (&c)[N], double maxLength) {
  GrammarOption o = kw(k, slot, c);
  o.form = F::KeywordOrName;
  o.slot2 = slot2;
  o.min = 1;
  o.max = maxLength;
  return o;
}
template <size_t N>
constexpr GrammarOption swValue(const char* k, int16_t flag, int16_t slot, const GrammarChoice (&c)[N]) {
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
  GrammarOption o{k, F::TwoLevelName};
  o.slot = slot;
  return o;
}
constexpr GrammarOption dataSet(const char* k, int16_t slot, int16_t semantic, DataSetRole role) {
  GrammarOption o{k, F::DataSet};
  o.slot = slot;
  o.semantic = semantic;
  o.role = role;
  return o;
}
constexpr GrammarOption date(const char* k, int16_t slot, int16_t slot2, int16_t slot3) {
  GrammarOption o{k, F::DateLiteral};
  o.slot = slot;
  o.slot2 = slot2;
  o.slot3 = slot3;
  return o;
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
template <size_t N>
constexpr GrammarOption sub(const char* k, const GrammarOption (&s)[N], int16_t flag = -1) {
  GrammarOption o{k, F::Options};
  o.flag = flag;
  o.options = s;
  o.optionCount = static_cast<uint16_t>(N);
  return o;
}

// Sub-options in parentheses that may also be written as a single number (into slot) or as
// one of the choices: MINOBS=5 or MINOBS=(TREND=3); SEASONTEST=NONE or SEASONTEST=(SIGLEVEL=0.05).
template <size_t N, size_t M>
constexpr GrammarOption subOr(const char* k, const GrammarOption (&s)[N], int16_t slot, double min, double max,
                              const GrammarChoice (&c)[M]) {
  GrammarOption o = sub(k, s);
  o.slot = slot;
  o.min = min;
  o.max = max;
  o.choices = c;
  o.choiceCount = static_cast<uint16_t>(M);
  return o;
}
template <size_t N>
constexpr GrammarOption subOr(const char* k, const GrammarOption (&s)[N], int16_t slot, double min, double max) {
  GrammarOption o = sub(k, s);
  o.slot = slot;
  o.min = min;
  o.max = max;
  return o;
}
// One or two keyword values: NAME=A, or NAME=(A, B); their codes go to slot and slot2.
template <size_t N>
constexpr GrammarOption kwPair(const char* k, int16_t slot, int16_t slot2, const GrammarChoice (&c)[N]) {
  GrammarOption o = kw(k, slot, c);
  o.form = F::KeywordPair;
  o.slot2 = slot2;
  return o;
}

// The BY statement: variables (each may follow DESCENDING) into the procedure's record; the host
// groups the main input by them as the statement ends (notSortedFlag: the NOTSORTED switch).
template <size_t N>
GrammarStatement byStatement(int16_t presenceFlag, int16_t listSlot, int16_t notSortedFlag,
                             const GrammarOption (&options)[N]) {
  GrammarStatement s{"BY", "BY"};
  s.intoProcedure = true;
  s.once = true;
  s.presenceFlag = presenceFlag;
  s.positional = Positional::VariableList;
  s.listSlot = listSlot;
  s.listSemantic = kSemListStandard;
  s.listKind = kListAnyType;
  s.minItems = 1;
  s.itemPrefix = "DESCENDING";
  s.options = options;
  s.optionCount = static_cast<uint16_t>(N);
  s.endSemantic = kSemByGroups;
  s.endSlot = listSlot;
  s.endParameter = notSortedFlag;
  return s;
}

// The ID statement: one numeric time ID variable with its options, into the procedure's record.
template <size_t N>
GrammarStatement idStatement(int16_t presenceFlag, int16_t listSlot, const GrammarOption (&options)[N]) {
  GrammarStatement s{"ID", "ID"};
  s.intoProcedure = true;
  s.once = true;
  s.presenceFlag = presenceFlag;
  s.positional = Positional::Variable;
  s.listSlot = listSlot;
  s.listSemantic = kSemListStandard;
  s.listKind = kListNumeric;
  s.minItems = 1;
  s.options = options;
  s.optionCount = static_cast<uint16_t>(N);
  return s;
}

// Packs keywords as the parser reads them: each a length byte and its characters. Fails on a
// table too small (a build fault, caught by the grammar tests).
template <size_t N, size_t M>
bool packKeywords(const char* const (&keywords)[N], uint8_t (&storage)[M]) {
  size_t at = 0;
  for (const char* k : keywords) {
    const size_t n = std::strlen(k);
    if (n > 255 || at + 1 + n > M) return false;
    storage[at++] = static_cast<uint8_t>(n);
    std::memcpy(storage + at, k, n);
    at += n;
  }
  return true;
}

// A grammar's keyword table packed into its storage, or nullptr when it does not fit.
template <size_t N, size_t M>
const uint8_t* packedKeywords(const char* const (&keywords)[N], uint8_t (&storage)[M]) {
  return packKeywords(keywords, storage) ? storage : nullptr;
}

// A grammar's table: each statement that `make` builds for 0 .. Count-1 stored in `list`, then
// the table over them and the keyword table. Both procedures' grammars are built this way.
template <int Count>
GrammarTable buildGrammarTable(GrammarStatement (&list)[Count], GrammarStatement (*make)(int),
                               const uint8_t* keywords, uint16_t keywordCount) {
  for (int i = 0; i < Count; ++i) list[i] = make(i);
  return GrammarTable{kGrammarMagic, list, static_cast<uint16_t>(Count), keywords, keywordCount};
}

}  // namespace qtx::grammar_build
