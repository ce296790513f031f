/*
 * Sets up what the host's statement parser needs for a procedure step and starts it.
 * procParseControlCreate makes the zeroed ParseControl and hangs it in the procedure instance,
 * where procParseControl finds it again. A grammar record from grammarRecordCreate then goes to
 * procParseRun, which completes it with two callbacks and the parser context and turns the trace
 * switches into the parse mode. Two helpers give text back: one for an entry of a name list, one
 * for a variable-list item.
 */
#include "host/grammar/parse.h"

#include <cstdio>
#include <cstring>

#include "host/grammar/grammar_diag.h"
#include "host/module.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "message_refs.h"

namespace qtx {
namespace {

// A dump of the grammar for the parser's developers; never on in a build.
constexpr bool kGrammarDump = false;

// Gives null when the instance or its record72 is missing, and also when record80 itself is null,
// so callers need only one test.
ProcedureRecord80* parseControlHolder() {
  ProcedureInstance* instance = hostContext()->procedureInstance;
  if (!instance || !instance->record72) return nullptr;
  return static_cast<ProcedureRecord80*>(static_cast<ProcedureRecord72*>(instance->record72)->record80);
}

void upcaseCopy(char* text, int32_t length) {
  HostContext* c = hostContext();
  void* locale = c->localeRecord;
  void* nls = nullptr;
  // The pointer 24 bytes into the locale record decides: when it is set the host's routine does
  // the upcasing, otherwise the context's table is applied byte by byte.
  if (locale) std::memcpy(&nls, static_cast<uint8_t*>(locale) + 24, sizeof nls);
  if (nls) {
    hostUpcase(text, length);
    return;
  }
  // The unsigned cast keeps characters above 127 from becoming negative table indexes.
  for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(c->upcaseTable[static_cast<uint8_t>(text[i])]);
}

// An absent, empty or blank option leaves both switches at the zero that procParseControlCreate
// gave them. The search runs on a copy because upcaseCopy changes its text in place.
void traceSwitches(ParseControl* pc) {
  const char* option = hostOptionStringGet("DEBUG", nullptr);
  if (!option) return;
  size_t length = std::strlen(option);
  if (length == 0 || strAllChar(' ', option, static_cast<int64_t>(length))) return;
  char local[200];
  char* copy = local;
  HostPool* pool = hostContext()->defaultPool;
  // No NUL is copied, since strIndex is given the length: 200 characters still fit into local, 201
  // go to the pool.
  if (length > sizeof local) {
    copy = static_cast<char*>(hostPoolAlloc(pool, static_cast<int64_t>(length), kPoolFlagsRunState));
    if (!copy) {
      // Without room for the copy the traces stay off; the step itself does not need them.
      hostConditionReport(hostConditionPending());
      return;
    }
  }
  std::memcpy(copy, option, length);
  upcaseCopy(copy, static_cast<int32_t>(length));
  pc->syntaxTrace = strIndex(copy, static_cast<int32_t>(length), "SYN", 3) >= 0 ? 1 : 0;
  pc->semanticTrace = strIndex(copy, static_cast<int32_t>(length), "SEM", 3) >= 0 ? 1 : 0;
  if (copy != local) hostPoolFree(pool, copy, -1);
}

}  // namespace

StatementGrammar* grammarRecordCreate(const GrammarHeader& header) {
  auto* g = static_cast<StatementGrammar*>(hostPoolAlloc(hostContext()->defaultPool, sizeof(StatementGrammar),
                                                        kPoolFlagsWork4));
  if (!g) {
    hostConditionReport(sizeof(StatementGrammar));
    hostStepStop(kRunOutOfMemory, 0);
  }
  // Fields not set below stay null, which is how procParseRun knows that the callbacks and the
  // parser context are still to be made.
  std::memset(g, 0, sizeof *g);
  g->version = 1;
  g->word2 = header.word2;
  g->keywordCount = header.keywordCount;
  g->word6 = header.word6;
  g->word128 = 127;
  g->word130 = 63;
  g->word132 = header.word132;
  g->tokenClassCount = kTokenClassEntries;
  g->tables[kGrammarTableIndex] = header.table;
  g->tables[kKeywordTableIndex] = header.keywords;
  if (kGrammarDump) hostGrammarDump(kTokenClassEntries, header.keywordCount, header.keywordBytes, g);
  return g;
}

StatementGrammar* procGrammarCreate() {
  // The header is filled by position: 330 is word2, 1697 word6, 224 word132 and 2263 keywordBytes,
  // so a change in the order of GrammarHeader's fields must be repeated here.
  return grammarRecordCreate(GrammarHeader{diagGrammarTable(), diagKeywordTable(), kDiagKeywordCount, 330, 1697, 224, 2263});
}

ParseControl* procParseControl() {
  ProcedureRecord80* holder = parseControlHolder();
  return holder ? static_cast<ParseControl*>(holder->parseControl) : nullptr;
}

void procParseControlCreate() {
  HostContext* c = hostContext();
  auto* pc = static_cast<ParseControl*>(hostPoolAlloc(c->defaultPool, sizeof(ParseControl), kPoolFlagsRunState));
  if (!pc) {
    // Everything of the step hangs off this record: without it the step cannot start.
    hostConditionReport(sizeof(ParseControl));
    hostStepStop(kRunOutOfMemory, 0);
  }
  // Zero is a valid start: status 0 is kParseStatusOk, there is no semantic routine, and both
  // traces are off.
  std::memset(pc, 0, sizeof *pc);
  ProcedureInstance* instance = c->procedureInstance;
  auto* record72 = static_cast<ProcedureRecord72*>(instance->record72);
  auto* record80 = static_cast<ProcedureRecord80*>(record72->record80);
  // The instance and its records 72 and 80 must exist by now. From this store on procParseControl
  // finds the record.
  record80->parseControl = pc;
  hostProcedureAttach(hostInstance(), instance, record72, record80);
  hostParseWordFill(hostInstance(), &pc->parseWord, instance);
  pc->printFile = hostPrintFileGet();
  pc->parseWord240 = hostParseWord240Get();
  pc->parseWord264 = hostParseWord264Get();
  hostParseModeSet(-2);
  traceSwitches(pc);
}

int32_t procParseRun(StatementGrammar* grammar, void* argument) {
  // Both callbacks are made only while their fields are null, so a second run with the same
  // grammar record reuses them.
  if (!grammar->auxiliaryRoutine &&
      hostCallbackCreate(reinterpret_cast<void*>(&hostParseAuxiliaryRoutine), &grammar->auxiliaryRoutine, hostInstance(),
                         moduleData()) != 0) {
    hostMessageIssue(MSG129_PROCEDURE_CANNOT_HAND_ONE_ROUTINES);
    hostStepStop(kRunErrorStop, 0);
  }
  if (!grammar->standardSemantics &&
      hostCallbackCreate(reinterpret_cast<void*>(&hostStandardSemantics), &grammar->standardSemantics,
                         hostInstance(), moduleData()) != 0) {
    hostMessageIssue(MSG129_PROCEDURE_CANNOT_HAND_ONE_ROUTINES);
    hostStepStop(kRunErrorStop, 0);
  }
  ParseControl* pc = procParseControl();
  if (!grammar->parserContext) grammar->parserContext = hostParserContextGet(pc);
  int32_t mode = 0;
  // The two bits add up: both traces give 2 + 1 = 3. Without a ParseControl the mode stays 0.
  if (pc && pc->syntaxTrace) mode += kTraceSyntax;
  if (pc && pc->semanticTrace) mode += kTraceSemantics;
  return hostStatementParse(grammar, pc, mode, argument);
}

// Each block holds the names from first to its lastIndex, stored as a length byte followed by the
// text. With blocks ending at 2 and 5, k = 4 skips the first block, then steps over name 3. The
// text points into the list and is not terminated; a negative k matches no block.
GrammarStatus procKeywordText(const void* nameList, int32_t k, const char** text, int32_t* length) {
  int32_t first = 0;
  for (auto* block = static_cast<const NameListBlock*>(nameList); block; block = block->next) {
    if (k >= first && block->lastIndex >= k) {
      const uint8_t* p = block->names();
      for (int32_t i = first; i < k; ++i) p += 1 + *p;
      *text = reinterpret_cast<const char*>(p + 1);
      *length = *p;
      return GrammarStatus::kFound;
    }
    first = block->lastIndex + 1;
  }
  return GrammarStatus::kNoSuchItem;
}

void variableItemText(const VariableListItem* item, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  buffer[0] = '\0';
  // A negative precision would make snprintf ignore it and read on to a NUL, so negative lengths
  // become 0.
  int first = item->firstLength > 0 ? item->firstLength : 0;
  int second = item->secondLength > 0 ? item->secondLength : 0;
  const char* a = item->firstName ? item->firstName : "";
  switch (item->form) {
    case kItemAll: std::snprintf(buffer, size, "_ALL_"); break;
    case kItemNumeric: std::snprintf(buffer, size, "_NUMERIC_"); break;
    case kItemCharacter: std::snprintf(buffer, size, "_CHARACTER_"); break;
    case kItemName: std::snprintf(buffer, size, "%.*s", first, a); break;
    case kItemPrefix: std::snprintf(buffer, size, "%.*s:", first, a); break;
    case kItemNumbered: std::snprintf(buffer, size, "%.*s-%.*s", first, a, second, item->secondName); break;
    case kItemPositional:
    // Form 4 has no name in VariableItemForm but is written like a positional range.
    case 4: std::snprintf(buffer, size, "%.*s--%.*s", first, a, second, item->secondName); break;
    default:
      if (second > 0) std::snprintf(buffer, size, "%.*s?%.*s", first, a, second, item->secondName);
      else std::snprintf(buffer, size, "%.*s?", first, a);
      break;
  }
}

}  // namespace qtx
