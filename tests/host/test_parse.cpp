// The module's side of the parse: the grammar record, the parse control and its trace
// switches, name lists, and the semantic routine's failure paths.
#include "tests/platform/test_parser_fixture.h"

#include <vector>

namespace qtx::test {
namespace {

// The tests go from bare records to a running step. The first two fill name list blocks and list
// items by hand and need no session; the ModuleParse tests work inside runAsStep, where the
// grammar record and the parse control belong to a procedure instance. A full parse needs the
// parse control created first, then ztsParse with the grammar record; after that the semantic
// routine can be called directly on the statement and list the parse left behind.
TEST(ParseRecords, NameListLookupWalksTheChain) {
  // Two blocks: names 0..2 in the first, 3..4 in the second.
  auto build = [](std::vector<uint8_t>& bytes, const std::vector<std::string>& names, int32_t last) {
    // The zero fill leaves used at 0 and next null, so names are appended from the start and a
    // block that is not linked further ends the chain.
    bytes.assign(sizeof(NameListBlock) + 64, 0);
    auto* b = reinterpret_cast<NameListBlock*>(bytes.data());
    for (const std::string& n : names) {
      // A name is one length byte followed by its text, without a terminator: easter, xmas and ny
      // take 7 + 5 + 3 = 15 of the 64 bytes set aside.
      uint8_t* p = b->names() + b->used;
      *p = static_cast<uint8_t>(n.size());
      std::memcpy(p + 1, n.data(), n.size());
      b->used += 1 + static_cast<int32_t>(n.size());
    }
    // The index runs on through the chain instead of restarting in each block: the second block
    // holds two names but ends at 4, so index 3 is its first name.
    b->lastIndex = last;
    return b;
  };
  std::vector<uint8_t> one, two;
  NameListBlock* first = build(one, {"easter", "xmas", "ny"}, 2);
  NameListBlock* second = build(two, {"ls01jan2020d", "z"}, 4);
  first->next = second;
  const char* text = nullptr;
  int32_t length = 0;
  const char* expected[] = {"easter", "xmas", "ny", "ls01jan2020d", "z"};
  for (int k = 0; k < 5; ++k) {
    ASSERT_EQ(procKeywordText(first, k, &text, &length), GrammarStatus::kFound) << k;
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), expected[k]);
  }
  // One past the last name, a negative index and an empty chain all give the same status.
  EXPECT_EQ(procKeywordText(first, 5, &text, &length), GrammarStatus::kNoSuchItem);
  EXPECT_EQ(procKeywordText(first, -1, &text, &length), GrammarStatus::kNoSuchItem);
  EXPECT_EQ(procKeywordText(nullptr, 0, &text, &length), GrammarStatus::kNoSuchItem);
}

TEST(ParseRecords, ItemTexts) {
  struct Case {
    int form;
    const char* first;
    const char* second;
    const char* text;
  };
  // The form decides the text and the names only fill it in: a numbered range is joined by one
  // hyphen, a positional one by two, and a prefix gets a colon. The character form spells out
  // _CHARACTER_ although the item's name is _CHAR_.
  const Case cases[] = {
      {kItemName, "x", "", "x"},           {kItemNumbered, "x1", "x9", "x1-x9"}, {kItemPositional, "a", "b", "a--b"},
      {kItemPrefix, "sal", "", "sal:"},    {kItemNumeric, "_NUMERIC_", "", "_NUMERIC_"},
      {kItemAll, "_ALL_", "", "_ALL_"},    {kItemCharacter, "_CHAR_", "", "_CHARACTER_"},
  };
  for (const Case& c : cases) {
    VariableListItem item{};
    item.firstName = c.first;
    item.firstLength = static_cast<int32_t>(std::strlen(c.first));
    item.form = c.form;
    std::memcpy(item.secondName, c.second, std::strlen(c.second));
    item.secondLength = static_cast<int32_t>(std::strlen(c.second));
    char text[80];
    variableItemText(&item, text, sizeof text);
    EXPECT_STREQ(text, c.text);
  }
}

class ModuleParse : public ParserTest {};

TEST_F(ModuleParse, GrammarRecordCarriesItsHeaderAndKeywordTable) {
  host.runAsStep([] {
    StatementGrammar* g = procGrammarCreate();
    EXPECT_EQ(g->version, 1);
    EXPECT_EQ(g->word2, 330);
    EXPECT_EQ(g->keywordCount, 329);
    EXPECT_EQ(g->word6, 1697);
    EXPECT_EQ(g->word128, 127);
    EXPECT_EQ(g->word130, 63);
    EXPECT_EQ(g->word132, 224);
    EXPECT_EQ(g->tokenClassCount, 19u);
    EXPECT_EQ(g->auxiliaryRoutine, nullptr);
    EXPECT_EQ(g->parserContext, nullptr);
    ASSERT_EQ(g->tables[kKeywordTableIndex], diagKeywordTable());
    EXPECT_EQ(grammarTable(g)->magic, kGrammarMagic);
    // Entries are numbered from 1 to 329. The table hands out a pointer and a length, so the text
    // is copied by length.
    auto entry = [&](int k) {
      const char* t = nullptr;
      int n = 0;
      EXPECT_TRUE(keywordTableEntry(diagKeywordTable(), 329, k, &t, &n)) << k;
      return std::string(t, static_cast<size_t>(n));
    };
    EXPECT_EQ(entry(1), "ENDJB");
    EXPECT_EQ(entry(19), "RESERVED5");
    EXPECT_EQ(entry(20), "(");
    EXPECT_EQ(entry(26), "=");
    EXPECT_EQ(entry(27), "AADJRSQ");
    EXPECT_EQ(entry(329), "$$$");
    // The user writes a '$' keyword without its '$'.
    int k = keywordTableFind(diagKeywordTable(), 329, "FORECAST", 8);
    EXPECT_EQ(entry(k), "FORECAST$");
    // 0 means not found and cannot be mistaken for an entry, as those start at 1. One letter too
    // many is enough to miss: a keyword does not match as a mere prefix of the word.
    EXPECT_EQ(keywordTableFind(diagKeywordTable(), 329, "FORECASTS", 9), 0);
    EXPECT_EQ(keywordTableFind(diagKeywordTable(), 329, "NAMEX", 5), 0);  // token classes are no keywords
  });
  // Without memory for the record the step stops as out of memory.
  EXPECT_EQ(host.runAsStep([&] {
    // Makes the next allocation fail. procGrammarCreate must then end the step instead of
    // returning, so the line after it is reached only if that breaks.
    host.session().failAllocationAfter(1);
    procGrammarCreate();
    ADD_FAILURE() << "the step went on";
  }),
            kRunOutOfMemory);
}

TEST_F(ModuleParse, DebugOptionSwitchesTheTraces) {
  struct Case {
    const char* value;  // null: the option is not set
    int syntax, semantics;
  };
  // 247 + 3 = 250 characters with the switch at the very end: a search that gave up earlier in the
  // value would miss it.
  std::string longValue(247, 'x');
  longValue += "SEM";
  // The unset case has to come first, since nothing in the loop removes an option once it is set.
  // The other cases show that a switch is found in upper, lower or mixed case and inside a longer
  // word.
  const Case cases[] = {
      {nullptr, 0, 0}, {"", 0, 0}, {"     ", 0, 0}, {"syn sem", 1, 1}, {"xSynx", 1, 0},
      {"SEM", 0, 1},   {longValue.c_str(), 0, 1},
  };
  for (const Case& c : cases) {
    if (c.value) host.session().setOption("DEBUG", c.value);
    host.runAsStep([&] {
      procParseControlCreate();
      ParseControl* pc = procParseControl();
      ASSERT_TRUE(pc);
      // The control must also be reachable through the records of the procedure instance, and be
      // the same object the accessor returns.
      auto* record72 = static_cast<ProcedureRecord72*>(hostContext()->procedureInstance->record72);
      EXPECT_EQ(static_cast<ProcedureRecord80*>(record72->record80)->parseControl, pc);
      EXPECT_EQ(pc->syntaxTrace, c.syntax) << (c.value ? c.value : "(unset)");
      EXPECT_EQ(pc->semanticTrace, c.semantics) << (c.value ? c.value : "(unset)");
      EXPECT_EQ(pc->root, nullptr);
      EXPECT_EQ(pc->status, 0);
    });
  }
}

TEST_F(ModuleParse, SemanticRoutineFailures) {
  writeData("sales", "x\n1\n");
  host.runAsStep(
      [&] {
        // Without a parse there is no list: the routine cannot work.
        ParseState state{};
        SemanticAction action{kSemListSeries, 0, 0, 0};
        ZTSsem(&state, 1, &action);
        EXPECT_EQ(state.status, kParseInternalError);

        procParseControlCreate();
        void* out[1] = {nullptr};
        ASSERT_EQ(ztsParse(procGrammarCreate(), nullptr, out), 0);
        ParseControl* pc = procParseControl();
        ASSERT_EQ(pc->status, 0) << host.log();
        EXPECT_EQ(pc->semanticRoutine, nullptr);  // released after the parse

        state = ParseState{};
        action = SemanticAction{46, 0, 0, 0};
        // The return value is 0 even for an unknown code; the failure shows in state.status and in
        // the log.
        EXPECT_EQ(ZTSsem(&state, 1, &action), 0);
        EXPECT_EQ(state.status, kParseInternalError);
        EXPECT_NE(host.log().find("ZTSsem: unknown semantic code 46"), std::string::npos) << host.log();

        // A data set that cannot be recorded for want of memory spoils the parse.
        ZtsSemanticsList* list = *static_cast<ZtsSemanticsList**>(out[0]);
        // Static, so that the handler below can use it without a capture.
        static void* opened;
        opened = statementSlot(pc->root, kDiagSlotData)->pointer;
        ASSERT_TRUE(opened);
        // Answers in place of the host: it marks the slot named by the action as given and hands
        // back the data set the parse has already opened. The step under test is thus the
        // recording of that data set in the list.
        host.session().install<svc::hostStandardSemantics>([](void* st, int32_t, void* act, void*) -> int32_t {
          auto* s = static_cast<ParseState*>(st);
          OptionSlot* slot = statementSlot(s->statement, static_cast<SemanticAction*>(act)->slot);
          slot->given = 1;
          slot->pointer = opened;
          return 0;
        });
        state = ParseState{};
        state.statement = pc->root;
        action = SemanticAction{kSemDataSetFurther, kDiagSlotAuxData, 0, 0};
        host.clearLog();
        host.session().failAllocationAfter(1);
        ZTSsem(&state, 1, &action);
        EXPECT_EQ(state.status, kParseInternalError);
        // Still only the data set of DATA=: an entry that could not be stored must not be counted.
        EXPECT_EQ(list->total, 1);
        EXPECT_NE(host.log().find("ERROR: Out of memory."), std::string::npos) << host.log();
        // With memory it is recorded.
        state = ParseState{};
        state.statement = pc->root;
        // The action is the same but the state is fresh, as the old one still holds the failure.
        // The total goes from 1 to 2, while furtherCount leaves out the main data set and is 1.
        ZTSsem(&state, 1, &action);
        EXPECT_EQ(state.status, 0);
        EXPECT_EQ(list->total, 2);
        EXPECT_EQ(list->furtherCount, 1);
      },
      "DATA=sales;");
}

}  // namespace
}  // namespace qtx::test
