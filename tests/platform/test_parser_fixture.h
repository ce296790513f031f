// Parses QTXDIAGNOSE statements in a live host over small CSV data sets of the WORK library.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "host/grammar/grammar_diag.h"
#include "host/module.h"
#include "host/grammar/parse.h"
#include "host/grammar/semantics.h"
#include "host/services.h"
#include "tests/support/test_session.h"

namespace qtx::test {

// Runs statement text through the grammar inside a step of the session's host and lets a test look
// at what came out. A test first puts its CSV data in place with writeData, then calls parse,
// which hands the parse control and the semantics list to the test's callback. The static helpers
// are meant for that callback: statement finds a record, and the others turn its option slots into
// plain numbers, strings and lists that can be compared or kept after the step.
class ParserTest : public SessionTest {
 protected:
  // Both fields keep -1 when the step ends before ztsParse returns.
  struct Outcome {
    int32_t result = -1;
    int16_t status = -1;
  };
  using Check = std::function<void(ParseControl*, ZtsSemanticsList*)>;

  void writeData(const std::string& member, const std::string& csv,
                 const std::filesystem::path& folder = {}) {
    auto dir = folder.empty() ? host.session().workDir() : folder;
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a parse can open it.
    std::ofstream(dir / (member + ".csv")) << csv;
  }

  // Parses a step's statements as the diagnose procedure does; `check` runs inside the step,
  // while the statement records and the data set objects are alive.
  Outcome parse(const std::string& text, const Check& check = {}) {
    Outcome o;
    host.runAsStep(
        [&] {
          procParseControlCreate();
          ParseControl* pc = procParseControl();
          void* out[1] = {nullptr};
          o.result = ztsParse(procGrammarCreate(), nullptr, out);
          // Copied before `check` runs, so what the callback does to the parse control does not
          // show in the outcome.
          o.status = pc->status;
          // out[0] receives a pointer to the list pointer, hence the second dereference below. If
          // the parse stores nothing it stays null, and `check` must cope with a null list.
          auto** handle = static_cast<ZtsSemanticsList**>(out[0]);
          if (check) check(pc, handle ? *handle : nullptr);
        },
        text);
    return o;
  }

  // A record matches only if a blank follows the name, so "ID" does not find "IDX ". `nth` counts
  // matches from 0 and drops only on a match, since && stops earlier otherwise: nth = 1 skips one
  // match and returns the next. Null when there are too few.
  static const StatementRecord* statement(const ParseControl* pc, const char* name, int nth = 0) {
    for (const StatementRecord* s = pc->root; s; s = s->next)
      if (std::strncmp(s->name, name, std::strlen(name)) == 0 && s->name[std::strlen(name)] == ' ' && nth-- == 0)
        return s;
    return nullptr;
  }
  // An absent option fails the test without ending it, and the odd return value keeps the caller
  // from dereferencing null.
  static double number(const StatementRecord* s, int slot) {
    const OptionSlot* o = statementSlot(s, slot);
    EXPECT_TRUE(o && o->given) << "slot " << slot;
    return o && o->given ? o->number : -12345;
  }
  static bool given(const StatementRecord* s, int slot) { return slotGiven(s, slot); }
  // The slot's list count serves as the string's length, so no terminating zero is needed.
  // "<absent>" tells an option not given from an empty value.
  static std::string text(const StatementRecord* s, int slot) {
    const OptionSlot* o = statementSlot(s, slot);
    if (!o || !o->given) return "<absent>";
    return std::string(static_cast<const char*>(o->pointer), static_cast<size_t>(o->list.count));
  }
  static std::string variableName(void* dataSet, int32_t number) {
    VariableDescriptor* d = nullptr;
    if (hostVariableInfoGet(dataSet, number, &d) < 0 || !d) return "?";
    return std::string(d->name, d->nameLength);
  }
  // Names of a standard list (variable numbers of the main input).
  static std::vector<std::string> standardList(const StatementRecord* s, int slot, void* mainDataSet) {
    std::vector<std::string> out;
    const OptionSlot* o = statementSlot(s, slot);
    // A null slot ends the loop at once and gives an empty list.
    for (int i = 0; o && i < o->list.count; ++i)
      out.push_back(variableName(mainDataSet, static_cast<const int32_t*>(o->pointer)[i]));
    return out;
  }
  // "member.variable" of each entry of a time-series list.
  static std::vector<std::string> seriesList(const StatementRecord* s, int slot) {
    std::vector<std::string> out;
    void* ds = nullptr;
    int32_t var = 0;
    // Each entry brings its own data set, so the member name is fetched anew for each; the first
    // status other than kFound ends the list.
    for (int k = 0; ztsByVariableAt(statementSlot(s, slot), k, &ds, &var) == GrammarStatus::kFound; ++k) {
      Name32 member{};
      hostDataSetAttrGet(ds, kAttrMember, &member);
      out.push_back(std::string(member.text, member.length) + "." + variableName(ds, var));
    }
    return out;
  }
  static std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be; hence the cast to unsigned char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
};

}  // namespace qtx::test
