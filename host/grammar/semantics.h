// Time-series statement semantics: while the host parses a step, every input data set the
// statements name is recorded in a ZtsSemanticsList, and every item of a time-series variable
// list is resolved over those data sets to (data set, variable number) pairs. The series
// reader is built from the list afterwards.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/context.h"
#include "host/dataset.h"
#include "host/grammar/parse.h"

namespace qtx {

inline constexpr int32_t kSourceMain = 1;
inline constexpr int32_t kSourceFurther = 2;

struct ZtsLink {
  ZtsLink* next;
  ZtsLink* previous;
};

// One data set of the statements.
struct ZtsSourceEntry {
  ZtsLink link;               // next, previous
  int32_t kind;               // kSourceMain or kSourceFurther
  int32_t pad;
  DataSetRecord dataSet;      // the object and the attributes of ztsDataSetAttributes
  int32_t variablesTaken;     // list variables resolved from this data set
};

// The list: the main entry first, then the further sources in the order of the statements.
struct ZtsSemanticsList {
  int32_t total;              // entries added, replaced main entries included
  int32_t mainCount;          // 0 or 1
  int32_t furtherCount;
  int32_t pad;
  ZtsLink sentinel;           // circular list of ZtsSourceEntry
};

inline ZtsSourceEntry* ztsEntry(ZtsLink* link) { return reinterpret_cast<ZtsSourceEntry*>(link); }
inline ZtsSourceEntry* ztsFirst(ZtsSemanticsList* l) {
  return l->sentinel.next == &l->sentinel ? nullptr : ztsEntry(l->sentinel.next);
}
inline ZtsSourceEntry* ztsNext(ZtsSemanticsList* l, ZtsSourceEntry* e) {
  return e->link.next == &l->sentinel ? nullptr : ztsEntry(e->link.next);
}

// One resolved variable of a time-series variable list.
struct ZtsVariableRef {
  void* dataSet;
  int32_t variable;
  int32_t pad;
};

int32_t ztsSemanticsCreate(ZtsSemanticsList*** handle);
int32_t ztsSemanticsAdd(ZtsSemanticsList* list, int32_t kind, void* dataSetObject);
void ztsSemanticsFree(ZtsSemanticsList** handle);
void ztsDataSetAttributes(DataSetRecord* record, void* dataSetObject);
// The k-th pair of the slot's list (kFound), or kNoSuchItem when k is not below its count.
GrammarStatus ztsByVariableAt(const OptionSlot* slot, int32_t k, void** dataSet, int32_t* variable);
// One parse of the step's statements; out's first word receives the list handle. The
// parser's result, or a negative HostStatus when the list or its session item is not made.
int32_t ztsParse(StatementGrammar* grammar, void* argument, void* out);
// The semantic routine of the time-series layer.
int32_t ZTSsem(ParseState* state, int32_t column, SemanticAction* action);

}  // namespace qtx
