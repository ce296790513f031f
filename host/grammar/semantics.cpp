/*
 * Collects the data sets and variable lists that a step's statements name, while the host parser
 * runs. ztsParse creates a semantics list, puts its handle into a named session item and starts
 * the parser with ZTSsem as semantic routine; ZTSsem gets the list back through that item. Data
 * set actions add sources to a ring with the main input in front and further ones behind, and list
 * actions search that ring from the back and append what they find to the statement's slot. Errors
 * travel in the parse state's status rather than in ZTSsem's result. The list and the variable
 * references live in the long-lived pool, resolved numbers in the default pool.
 */
#include "host/grammar/semantics.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "host/module.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "message_refs.h"

namespace qtx {
namespace {

constexpr char kParseItem[] = "_ZTSXSPARSE_";
// The characters of kParseItem without its NUL; both must change together.
constexpr int32_t kParseItemLength = 12;

// The status only ever goes up, so the gravest outcome survives: 2000 after 1020 gives 2000, and a
// later 1020 leaves it there.
void raiseStatus(ParseState* state, int16_t status) {
  if (state->status < status) state->status = status;
}

// The list of the current parse, kept in the session item.
ZtsSemanticsList* currentList() {
  uint32_t id = 0;
  void* word = nullptr;
  if (hostSessionItemFind(hostInstance(), 0, kParseItem, kParseItemLength, &id, &word) < 0) return nullptr;
  auto** handle = static_cast<ZtsSemanticsList**>(sessionItemValue(hostInstance(), id));
  // The item holds the handle, not the list, hence the second step; a null handle means that no
  // list is there.
  return handle ? *handle : nullptr;
}

// "LIBRARY.MEMBER" of a recorded data set, for messages.
void dataSetText(const DataSetRecord* record, char* buffer, size_t size) {
  const ZtsDataSetNames* names = dataSetNames(record);
  // The library name is padded with blanks and has no length of its own, unlike the member name.
  int64_t lib = strTrimLength(names->library, sizeof names->library);
  int member = std::min<int>(names->member.length, 32);
  std::snprintf(buffer, size, "%.*s.%.*s", static_cast<int>(lib), names->library, member, names->member.text);
}

// Empties both names once an item is dealt with, so that its lengths do not carry over to the next
// one.
void clearItem(ParseState* state) {
  state->item.firstLength = 0;
  state->item.secondLength = 0;
}

// The numbers belong to the default pool, unlike the references made from them. Clearing the
// pointer makes a second call harmless.
void freeNumbers(VariableListResult* result) {
  if (result->numbers) hostPoolFree(hostContext()->defaultPool, result->numbers, -1);
  result->numbers = nullptr;
  result->count = 0;
}

// Records a data set of the statements. A failure to record it is reported and spoils the
// parse: a step must not run on a semantics list that lacks one of its data sets.
int32_t addDataSet(ParseState* state, ZtsSemanticsList* list, int32_t kind, void* object) {
  // Without an object there is nothing to record. The result is 0 in every case; a failure shows
  // only in the status.
  if (!object) return 0;
  int32_t rc = ztsSemanticsAdd(list, kind, object);
  if (rc != 0) {
    int32_t pending = hostConditionPending();
    hostConditionReport(pending != 0 ? pending : rc);
    raiseStatus(state, kParseInternalError);
  }
  return 0;
}

// Lends the action to the host's standard routine under another code, keeping slot and parameter,
// and puts the own code back afterwards so that the caller finds its action's code as it was.
int32_t callStandard(ParseState* state, int32_t column, SemanticAction* action, int16_t code) {
  int16_t own = action->code;
  action->code = code;
  int32_t result = hostStandardSemantics(state, column, action, nullptr);
  action->code = own;
  return result;
}

// Null when there is no current statement; callers test for it before they use the slot.
OptionSlot* actionSlot(ParseState* state, const SemanticAction* action) {
  return state->statement ? statementSlot(state->statement, action->slot) : nullptr;
}

// Turns one list item into variable references at the end of the action's slot. One source
// supplies the whole item; matches from several sources are never mixed. Each way out after a
// resolution frees the numbers and clears the item.
int32_t seriesListItem(ParseState* state, ZtsSemanticsList* list, SemanticAction* action) {
  VariableListItem& item = state->item;
  OptionSlot* slot = actionSlot(state, action);
  if (!ztsFirst(list)) {
    // Every list of the step would repeat it (after a DATA= that could not be read, each of
    // ID, BY and FORECAST): once is enough.
    if (!state->noInputTold) hostMessageIssue(MSG155_VARIABLE_LIST_GIVEN_BEFORE_ANY);
    state->noInputTold = 1;
    raiseStatus(state, kParseStatementErrors);
    return 0;
  }
  if (item.firstLength < 0 || item.secondLength < 0 || !slot) return 0;
  if (item.form == kItemName) {
    // A single name is also entered as the second one, cut to 32 bytes, which fits the 64 of
    // secondName.
    int32_t n = std::min<int32_t>(item.firstLength, 32);
    std::memmove(item.secondName, item.firstName, static_cast<size_t>(n));
    item.secondLength = n;
  }

  // The later sources are tried first: a variable found there is taken from there.
  VariableListResult result{0, 0, nullptr};
  ZtsSourceEntry* holder = nullptr;
  VariableResolveCode notFound = VariableResolveCode::kFirstMissing;
  int32_t sources = 0;
  void* onlySource = nullptr;
  // Sources are linked with the main input in front, so going backwards from the sentinel searches
  // it last: with main A and further sources B and C, added in that order, the search runs C, B,
  // A.
  for (ZtsLink* link = list->sentinel.previous; link != &list->sentinel; link = link->previous) {
    ZtsSourceEntry* entry = ztsEntry(link);
    result = VariableListResult{0, 0, nullptr};
    VariableResolveCode code =
        variableResolveCodeOf(hostVariableListResolve(entry->dataSet.object, &result, slot->kind - 10, &item));
    if (code == VariableResolveCode::kOk) {
      holder = entry;
      break;
    }
    // Only these codes let the search go on. Others, such as kBadRange or kWrongType, end it at
    // once, even if an earlier source could still supply the item.
    if (resolveNotHere(code)) {
      // Overwritten by each miss, so the code reported is that of the source searched last.
      notFound = code;
      ++sources;
      onlySource = entry->dataSet.object;
      freeNumbers(&result);
      continue;
    }
    hostVariableListError(state, entry->dataSet.object, &item, variableResolveValue(code));
    raiseStatus(state, kParseStatementErrors);
    freeNumbers(&result);
    clearItem(state);
    return 0;
  }
  if (!holder) {
    // Told at its place as an error in the statements, naming the one data set searched (or,
    // with several, all of the step's).
    hostVariableListError(state, sources == 1 ? onlySource : nullptr, &item, variableResolveValue(notFound));
    raiseStatus(state, kParseStatementErrors);
    clearItem(state);
    return 0;
  }

  // A variable that an earlier source also has is still taken from the later one; say so.
  for (ZtsLink* link = holder->link.previous; link != &list->sentinel; link = link->previous) {
    ZtsSourceEntry* other = ztsEntry(link);
    for (int32_t i = 0; i < result.count; ++i) {
      VariableDescriptor* d = nullptr;
      // The name is needed because a number counts only within its own data set; the other source
      // is searched by name.
      int32_t st = hostVariableInfoGet(holder->dataSet.object, result.numbers[i], &d);
      if (st < 0 || !d) {
        hostStatusReport(st < 0 ? st : kStatusBadObject);
        raiseStatus(state, kParseInternalError);
        freeNumbers(&result);
        clearItem(state);
        return 0;
      }
      int32_t number = 0;
      st = hostVariableFind(other->dataSet.object, d->name, d->nameLength, &number);
      // One message for each pair of variable and earlier source: two variables that two earlier
      // sources also have give four.
      if (st == 0) {
        char here[48], there[48];
        dataSetText(&holder->dataSet, here, sizeof here);
        dataSetText(&other->dataSet, there, sizeof there);
        hostMessageIssue(MSG882_VARIABLE_READ_DATA_SET_ALTHOUGH, static_cast<int32_t>(d->nameLength), d->name, here, there);
      } else if (st < 0 && st != kStatusVariableNotFound) {
        hostStatusReport(st);
        raiseStatus(state, kParseHostFailure);
        freeNumbers(&result);
        clearItem(state);
        return 0;
      }
    }
  }

  int32_t needed = slot->list.count + result.count;
  // Room is doubled beyond the need: 3 variables into an empty slot give a capacity of 6, 2 more
  // fit, and one more makes 6 >= 6 and grows it to 12.
  if (needed >= slot->list.capacity) {
    int32_t capacity = 2 * needed;
    HostPool* pool = hostContext()->longLivedPool;
    auto* grown = static_cast<ZtsVariableRef*>(
        hostPoolAlloc(pool, static_cast<int64_t>(capacity) * static_cast<int64_t>(sizeof(ZtsVariableRef)), 0x1006));
    if (!grown) {
      int32_t pending = hostConditionPending();
      hostConditionReport(pending != 0 ? pending : capacity * static_cast<int32_t>(sizeof(ZtsVariableRef)));
      raiseStatus(state, kParseInternalError);
      freeNumbers(&result);
      clearItem(state);
      return 0;
    }
    // The old references are copied before their array goes back, and the slot is changed only
    // once the new array exists, so a failed allocation leaves the earlier items intact.
    if (slot->pointer && slot->list.count > 0)
      std::memcpy(grown, slot->pointer, static_cast<size_t>(slot->list.count) * sizeof(ZtsVariableRef));
    if (slot->pointer) hostPoolFree(pool, slot->pointer, -1);
    slot->pointer = grown;
    slot->list.capacity = capacity;
  }
  auto* refs = static_cast<ZtsVariableRef*>(slot->pointer);
  for (int32_t i = 0; i < result.count; ++i) {
    // Each reference carries its data set, so one list can mix variables from different sources,
    // item by item.
    refs[slot->list.count] = ZtsVariableRef{holder->dataSet.object, result.numbers[i], 0};
    ++slot->list.count;
    ++holder->variablesTaken;
  }
  slot->given = 1;
  slot->form = kSlotSeriesVariables;
  freeNumbers(&result);
  clearItem(state);
  return 0;
}

}  // namespace

// Makes an empty list and a handle to it, both owned by the caller until ztsSemanticsFree. On
// failure nothing stays allocated and the caller's pointer is not set.
int32_t ztsSemanticsCreate(ZtsSemanticsList*** handle) {
  HostPool* pool = hostContext()->longLivedPool;
  auto** h = static_cast<ZtsSemanticsList**>(hostPoolAlloc(pool, sizeof(ZtsSemanticsList*), kPoolFlagsZero));
  if (!h) return kStatusOutOfMemory;
  auto* list = static_cast<ZtsSemanticsList*>(hostPoolAlloc(pool, sizeof(ZtsSemanticsList), kPoolFlagsZero));
  if (!list) {
    hostPoolFree(pool, h, -1);
    return kStatusOutOfMemory;
  }
  std::memset(list, 0, sizeof *list);
  // An empty ring points to itself, so inserting and walking need no special case for the first
  // entry.
  list->sentinel.next = list->sentinel.previous = &list->sentinel;
  *h = list;
  *handle = h;
  return 0;
}

// Keeps at most one main source. A second one takes over the existing entry, which stays in its
// place in the ring, and a message tells of it; a further source always gets an entry of its own.
int32_t ztsSemanticsAdd(ZtsSemanticsList* list, int32_t kind, void* object) {
  ZtsSourceEntry* entry = nullptr;
  bool replaceMain = kind == kSourceMain && list->mainCount > 0;
  if (replaceMain) {
    entry = ztsFirst(list);
  } else {
    entry = static_cast<ZtsSourceEntry*>(hostPoolAlloc(hostContext()->longLivedPool, sizeof(ZtsSourceEntry),
                                                       kPoolFlagsZero));
    if (!entry) return kStatusOutOfMemory;
    std::memset(entry, 0, sizeof *entry);
    entry->kind = kind;
  }
  ztsDataSetAttributes(&entry->dataSet, object);
  if (kind == kSourceFurther) {
    entry->link.previous = list->sentinel.previous;
    entry->link.next = &list->sentinel;
    // The old last entry is reached through sentinel.previous, so it must be linked to the new one
    // before that pointer moves on. In an empty ring it is the sentinel itself.
    list->sentinel.previous->next = &entry->link;
    list->sentinel.previous = &entry->link;
    ++list->furtherCount;
  } else if (!replaceMain) {
    // Goes in front even when further sources are already there, which keeps the main input first
    // in the ring and last in the search.
    entry->link.next = list->sentinel.next;
    entry->link.previous = &list->sentinel;
    list->sentinel.next->previous = &entry->link;
    list->sentinel.next = &entry->link;
    list->mainCount = 1;
  } else {
    const ZtsDataSetNames* names = dataSetNames(&entry->dataSet);
    // Room for eight characters and the NUL that the trimmed name lacks.
    char library[9];
    int64_t n = strTrimLength(names->library, sizeof names->library);
    std::memcpy(library, names->library, static_cast<size_t>(n));
    library[n] = '\0';
    hostMessageIssue(MSG882_DATA_SET_REPLACES_MAIN_INPUT, library, static_cast<int32_t>(std::min<int>(names->member.length, 32)),
                     names->member.text);
  }
  ++list->total;
  return 0;
}

// Frees the entries, the list and the handle, but leaves the data sets alone. A null handle, or a
// handle without a list, is accepted.
void ztsSemanticsFree(ZtsSemanticsList** handle) {
  if (!handle) return;
  HostPool* pool = hostContext()->longLivedPool;
  if (ZtsSemanticsList* list = *handle) {
    ZtsLink* link = list->sentinel.next;
    while (link && link != &list->sentinel) {
      // Read before the entry is freed. The link's address is freed as that of the entry, so link
      // must stay the first member of ZtsSourceEntry.
      ZtsLink* next = link->next;
      hostPoolFree(pool, link, -1);
      link = next;
    }
    hostPoolFree(pool, list, -1);
  }
  hostPoolFree(pool, handle, -1);
}

void ztsDataSetAttributes(DataSetRecord* record, void* object) {
  record->object = object;
  ZtsDataSetNames* names = dataSetNames(record);
  std::memset(names, 0, sizeof *names);
  // Blanks rather than zeros, because the readers of this field find its length with
  // strTrimLength.
  std::memset(names->library, ' ', sizeof names->library);
  hostDataSetAttrGet(object, kAttrLibrary, names->library);
  hostDataSetAttrGet(object, kAttrMember, &names->member);
  hostDataSetAttrGet(object, kAttrLabel, &names->label);
  hostDataSetAttrGet(object, kAttrDescription, &names->description);
}

// Entry k, counted from 0, of a slot that holds ZtsVariableRef entries, as seriesListItem fills
// it. Outside the list, or without a slot, the two outputs are left untouched.
GrammarStatus ztsByVariableAt(const OptionSlot* slot, int32_t k, void** dataSet, int32_t* variable) {
  if (!slot || k < 0 || k >= slot->list.count) return GrammarStatus::kNoSuchItem;
  const ZtsVariableRef& ref = static_cast<const ZtsVariableRef*>(slot->pointer)[k];
  *dataSet = ref.dataSet;
  *variable = ref.variable;
  return GrammarStatus::kFound;
}

// Runs one parse with a new semantics list. The list has to be in the session item before the
// parser starts, since ZTSsem has no other way to it. Once the parser has run, out receives the
// handle even if the result is not 0, and the receiver frees it with ztsSemanticsFree.
int32_t ztsParse(StatementGrammar* grammar, void* argument, void* out) {
  ZtsSemanticsList** handle = nullptr;
  int32_t status = ztsSemanticsCreate(&handle);
  if (status != 0) return status;
  void* instance = hostInstance();
  uint32_t id = 0;
  void* word = nullptr;
  status = hostSessionItemFind(instance, 0, kParseItem, kParseItemLength, &id, &word);
  // The first parse creates and names the item; later ones find it by name and put their own
  // handle in.
  if (status == kStatusItemNotFound) {
    status = hostSessionItemCreate(instance, &id, nullptr, nullptr);
    if (status >= 0) status = hostSessionItemName(instance, 1, kParseItem, kParseItemLength, id);
  }
  if (status >= 0) status = hostSessionItemSet(instance, id, handle);
  if (status < 0) {
    ztsSemanticsFree(handle);
    return status;
  }

  ParseControl* pc = procParseControl();
  HostCallable routine = nullptr;
  status = hostCallbackCreate(reinterpret_cast<void*>(&ZTSsem), &routine, instance, moduleData());
  if (status != 0 || !pc) {
    ztsSemanticsFree(handle);
    // Takes the freed handle out of the item, so that currentList cannot follow it.
    hostSessionItemSet(instance, id, nullptr);
    // A callback that was made without a ParseControl to hold it has status 0, so an error code is
    // supplied here.
    return status != 0 ? status : kStatusBadObject;
  }
  pc->semanticRoutine = routine;
  int32_t result = procParseRun(grammar, argument);
  hostCallbackRelease(reinterpret_cast<void*>(&ZTSsem));
  pc->semanticRoutine = nullptr;  // the callable is gone
  if (out) *static_cast<void**>(out) = handle;
  return result;
}

// Sorts the parser's actions by code: standard lists and the opening of data sets go to the host's
// routine, series lists to seriesListItem. Data sets are recorded only after the host's routine
// has handled them.
int32_t ZTSsem(ParseState* state, int32_t column, SemanticAction* action) {
  ZtsSemanticsList* list = currentList();
  if (!list) {
    raiseStatus(state, kParseInternalError);
    return 0;
  }
  switch (action->code) {
    case kSemListStandard:
      return callStandard(state, column, action, kSemStandardList);
    case kSemDataSetFurther:
    case kSemDataSetMain: {
      int32_t kind = action->code == kSemDataSetFurther ? kSourceFurther : kSourceMain;
      OptionSlot* slot = actionSlot(state, action);
      if (kind == kSourceFurther && slot) {
        // Each further source reuses the slot: it is not a repeat of the first one.
        slot->kind = 0;
        slot->pointer = nullptr;
      }
      int16_t before = state->status;
      int32_t result = callStandard(state, column, action, kSemOpenDataSet);
      // A status above the earlier one means that the standard routine found an error, and the
      // data set is then not recorded.
      if (result != 0 || state->status > before || !slot) return result;
      return addDataSet(state, list, kind, slot->pointer);
    }
    case kSemDataSetMainClause: {
      OptionSlot* slot = actionSlot(state, action);
      bool wasAbsent = slot && slot->given == 0;
      // Saved first because the standard routine receives the action and could change it.
      int16_t parameter = action->parameter;
      int16_t before = state->status;
      int32_t result = callStandard(state, column, action, kSemDataSetClause);
      if (result != 0 || state->status > before || !slot) return result;
      // Records the data set only on the call that turns the slot from absent to given, and only
      // for parameter 1, so later clauses do not record it again.
      if (wasAbsent && parameter == 1 && slot->given) return addDataSet(state, list, kSourceMain, slot->pointer);
      return 0;
    }
    case kSemListSeries:
      return seriesListItem(state, list, action);
    default:
      hostInternalError("ZTSsem: unknown semantic code %d", static_cast<int32_t>(action->code));
      raiseStatus(state, kParseInternalError);
      return 0;
  }
}

}  // namespace qtx
