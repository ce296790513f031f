/*
 * Passes the diagnose step's requests on to the shared parser and reads its results back from the
 * ParseControl. The control must be created first; the run state can then be stored in it, and
 * parsing makes the statement records available. Without a control the lookups return null or an
 * error status instead of failing.
 */
#include "host/frame/diag_parse.h"

#include "host/grammar/parse.h"
#include "host/grammar/slots.h"
#include "host/grammar/semantics.h"
#include "host/util/strings.h"

namespace qtx {

void diagParseControlCreate() { procParseControlCreate(); }

int32_t diagParse(void* semantics) { return ztsParse(procGrammarCreate(), nullptr, semantics); }

void diagRunStateSet(void* run) {
  // Without a control the pointer is dropped silently, and diagRunStateGet then returns null.
  if (ParseControl* pc = procParseControl()) pc->runState = run;
}

void* diagRunStateGet() {
  ParseControl* pc = procParseControl();
  return pc ? pc->runState : nullptr;
}

int16_t diagParseStatus() {
  ParseControl* pc = procParseControl();
  return pc ? pc->status : kParseInternalError;
}

const StatementRecord* diagStatements() {
  ParseControl* pc = procParseControl();
  return pc ? pc->root : nullptr;
}

const StatementRecord* diagStatementOf(const char* four) {
  ParseControl* pc = procParseControl();
  if (!pc) return nullptr;
  // Starting at the root makes it the answer when nothing matches; later matches overwrite earlier
  // ones, so the last wins.
  const StatementRecord* at = pc->root;
  for (const StatementRecord* s = pc->merged; s; s = s->next)
    if (stmtIs(s, four)) at = s;
  return at;
}

GrammarStatus diagSeriesVariableAt(const OptionSlot* slot, int32_t k, void** dataSet, int32_t* variable) {
  return ztsByVariableAt(slot, k, dataSet, variable);
}

void diagDataSetAttributes(DataSetRecord* record, void* dataSetObject) { ztsDataSetAttributes(record, dataSetObject); }

void diagDataSetName(const DataSetRecord* record, const char** library, int32_t* libraryLength, const char** member,
                     int32_t* memberLength) {
  // The texts are handed out uncopied and go with their lengths, at most 8 for the library and 32
  // for the member.
  const ZtsDataSetNames* names = dataSetNames(record);
  *library = names->library;
  *libraryLength = static_cast<int32_t>(strTrimLength(names->library, 8));
  *member = names->member.text;
  *memberLength = names->member.length > 32 ? 32 : names->member.length;
}

}  // namespace qtx
