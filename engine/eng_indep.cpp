// The rows of the current BY group of INEST= indexed by _NAME_, _SELECT_ and _MODEL_, the
// table of the run's independent variables, and the names already written to OUTINDEP=.
#include <cstddef>
#include <cstring>
#include <string>

#include "engine/eng_pathtree.h"
#include "engine/eng_state.h"
#include "host/dataset.h"
#include "host/util/dsread.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

// Keeps the estimate rows of a BY group in a name tree three levels deep, and beside it a table of
// independent variables and a list of output names, both keyed by 32-character blank-padded names.
// Rows arrive through one shared buffer, run->estimatesRow, are copied into pooled entries and are
// chained when they share a path. engInputRowsFind merely moves the tree's current node and
// engInputRowsNext starts from that node, so no other navigation may come between the two. Rows of
// an earlier group are cleared by engInputRowIndexLoad before it reads new ones.
struct InputRowIndex {
  NamePathTree* tree;
  // Rows in the order they were read, including those without _NAME_, which the tree does not
  // reach.
  InputRowEntry* first;
  InputRowEntry* last;
  HostPool* pool;
  // Unused entries remaining at free; at zero the next row takes a new block, so 23 rows need
  // three blocks.
  int32_t left;
  InputRowEntry* free;
  // Stays set across groups, as the read list keeps filling the same row buffer.
  bool bound;
};

namespace {

constexpr int32_t kEntriesPerBlock = 10;
constexpr int32_t kNameOffsets[3] = {0, 34, 68};  // _NAME_, _SELECT_, _MODEL_: 2 bytes, 32 characters

// Trailing blanks are left out of the length, so ABC in a 32-byte field and a Name32 of length 3
// give the same component and reach the same node.
NamePathComponent component(const char* text, int32_t width) {
  NamePathComponent c{};
  int32_t n = static_cast<int32_t>(strTrimLength(text, width));
  std::memset(c.name, ' ', 32);
  if (n == 0) {
    c.length = 32;  // a blank name is a component of 32 blanks
  } else {
    std::memcpy(c.name, text, static_cast<size_t>(n));
    c.length = static_cast<int16_t>(n);
  }
  return c;
}

NamePathComponent component(const Name32& name) { return component(name.text, name.length > 32 ? 32 : name.length); }

// Fills the _SELECT_ level when engInputRowsFind is given a model but no list.
NamePathComponent wildcard() {
  NamePathComponent c{};
  c.length = 1;
  c.name[0] = '*';
  return c;
}

void bindNameField(void* dataSet, void* list, const char* name, uint8_t* field) {
  int32_t number = 0;
  // Blanks and the fixed length of 32 go in before the lookup, so either early return leaves a
  // valid blank name.
  std::memset(field + 2, ' ', 32);
  uint16_t length = 32;
  std::memcpy(field, &length, 2);
  if (hostVariableFind(dataSet, name, static_cast<int32_t>(std::strlen(name)), &number) != 0) return;
  // A numeric column here holds no value at all (the setup refused any other): blanks.
  VariableDescriptor* d = nullptr;
  if (hostVariableInfoGet(dataSet, number, &d) >= 0 && d && d->type != kVarCharacter) return;
  // The column lands behind the 2-byte length, which therefore keeps its preset 32.
  hostReadListBind(list, number, field + 2, 32, 32);
}

// An absent number stays missing in every row.
void bindNumberField(void* dataSet, void* list, const char* name, uint8_t* field) {
  // Copied as bytes because the field lies inside a byte buffer and need not be aligned for a
  // double.
  std::memcpy(field, &kMissing, 8);
  int32_t number = 0;
  if (hostVariableFind(dataSet, name, static_cast<int32_t>(std::strlen(name)), &number) != 0) return;
  hostReadListBind(list, number, field, 8, 8);
}

}  // namespace

// Without an INEST= data set no index is made. The reset, load and lookup functions take a null
// index as nothing to do; engInputRowAdd alone reports it as a failure.
InputIndexStatus engInputRowIndexCreate(EngineRunState* run) {
  if (!run->estimatesInput.object) return InputIndexStatus::kDone;
  auto* index = static_cast<InputRowIndex*>(hostPoolAlloc(run->runPool, sizeof(InputRowIndex), kPoolFlagsZero));
  if (!index) return InputIndexStatus::kNoMemory;
  std::memset(static_cast<void*>(index), 0, sizeof *index);
  if (hostPoolOpen(&index->pool, 1024, 4) != 0 || !index->pool) {
    hostPoolFree(run->runPool, index, -1);
    return InputIndexStatus::kNoMemory;
  }
  NamePathTreeParameters p{index->pool, nullptr, 0, 1};
  if (ntreeCreate(&p, &index->tree) != PathStatus::kDone) {
    // The pool goes before the index, whose field is needed to reach it.
    hostPoolDestroy(index->pool);
    hostPoolFree(run->runPool, index, -1);
    return InputIndexStatus::kFailed;
  }
  // Published last, so a failed creation leaves nothing half built in the run.
  run->inputRowIndex = index;
  return InputIndexStatus::kDone;
}

// Empties the index for another group but leaves bound and the read list alone. The tree lets go
// of its nodes before the pool given to it is emptied.
InputIndexStatus engInputRowIndexReset(EngineRunState* run) {
  InputRowIndex* index = run->inputRowIndex;
  if (!index) return InputIndexStatus::kDone;
  (void)ntreeReset(index->tree, kPathResetNodes);  // the tree exists
  index->first = index->last = nullptr;
  // The current block goes with the pool; a count left above zero would hand out its memory again.
  index->left = 0;
  index->free = nullptr;
  hostPoolReset(index->pool);
  return InputIndexStatus::kDone;
}

// Copies the row, since the next read overwrites the caller's buffer, then appends it to the
// group's list and to the chain of its name path.
InputIndexStatus engInputRowAdd(EngineRunState* run, const uint8_t* row) {
  InputRowIndex* index = run->inputRowIndex;
  if (!index) return InputIndexStatus::kFailed;
  if (index->left <= 0) {
    index->free = static_cast<InputRowEntry*>(
        hostPoolAlloc(index->pool, kEntriesPerBlock * static_cast<int64_t>(sizeof(InputRowEntry)), kPoolFlagsWork4));
    if (!index->free) return InputIndexStatus::kNoMemory;
    index->left = kEntriesPerBlock;
  }
  InputRowEntry* e = index->free++;
  --index->left;
  // Clears just the part ahead of the row bytes; the next copy fills the row itself.
  std::memset(static_cast<void*>(e), 0, offsetof(InputRowEntry, row));
  std::memcpy(e->row, row, sizeof e->row);
  e->previous = index->last;
  if (index->last) index->last->next = e;
  else index->first = e;
  index->last = e;
  const char* name = reinterpret_cast<const char*>(e->row + kNameOffsets[0] + 2);
  // A row without _NAME_ stays in the list but is not indexed.
  if (strTrimLength(name, 32) == 0) return InputIndexStatus::kDone;
  NamePathComponent path[3];
  // A blank _SELECT_ or _MODEL_ still makes a component, so an indexed row lies at the third
  // level.
  for (int i = 0; i < 3; ++i) path[i] = component(reinterpret_cast<const char*>(e->row + kNameOffsets[i] + 2), 32);
  if (ntreeNavigate(index->tree, 0, 3, path) != PathStatus::kDone) return InputIndexStatus::kFailed;
  void* value = nullptr;
  // The null name of length 0 stands for the node just navigated to, whose value is the first row
  // of its path.
  if (ntreeFindChild(index->tree, nullptr, 0, &value) == PathStatus::kDone && value) {
    auto* head = static_cast<InputRowEntry*>(value);
    // Two rows of one parameter (every name, factor, lag and shift alike): the model takes one
    // of them, which the user should know.
    for (const InputRowEntry* o = head; o && !head->duplicateTold; o = o->chainNext)
      if (std::memcmp(o->row, e->row, kInRowTransform + 34) == 0 &&
          std::memcmp(o->row + kInRowFactor, e->row + kInRowFactor, kInRowEst - kInRowFactor) == 0) {
        // The compared stretches leave out _EST_, so rows that differ just in their estimate count
        // as duplicates. The mark sits on the head and ends the search, so three equal rows bring
        // one message, not two.
        head->duplicateTold = 1;
        auto field = [&](int32_t offset) { return reinterpret_cast<const char*>(e->row + offset + 2); };
        const std::string parm(field(kInRowParm), static_cast<size_t>(strTrimLength(field(kInRowParm), 32)));
        const std::string what = parm.empty() ? std::string("its specification") : "the parameter " + parm;
        engIssue(run, MSG762_INPUT_ESTIMATES_DATA_SET_MORE, what.c_str(),
                 static_cast<int32_t>(strTrimLength(field(kInRowModel), 32)), field(kInRowModel),
                 static_cast<int32_t>(strTrimLength(field(kInRowName), 32)), field(kInRowName));
      }
    // Appended through the head without walking the chain: with rows A, B and C, A has B as its
    // last, then B gets C as next and A's last becomes C.
    head->chainLast->chainNext = e;
    head->chainLast = e;
  } else {
    // A first row is its own last, so appending the second needs no special case.
    e->chainLast = e;
    if (ntreeAddChild(index->tree, kPathByReference, nullptr, 0, e) != PathStatus::kDone) return InputIndexStatus::kFailed;
  }
  return InputIndexStatus::kDone;
}

// Does nothing unless the index is pending, which engProcessGroup sets as a group starts. Old rows
// are cleared before the missing-group test, so a group without estimates cannot find those of an
// earlier one.
InputIndexStatus engInputRowIndexLoad(EngineRunState* run) {
  InputRowIndex* index = run->inputRowIndex;
  if (!index || !run->inputIndexPending) return InputIndexStatus::kDone;
  (void)engInputRowIndexReset(run);  // the index exists
  if (run->estimatesGroupMissing) return InputIndexStatus::kDone;
  DataSetRecord* record = &run->estimatesInput;
  if (!index->bound) {
    void* list = nullptr;
    // 17 is the ten names plus the seven numbers bound below; the count and the two arrays must
    // change together.
    hostReadListCreate(record->object, 17, &list);
    if (hostConditionPending() != 0 || !list) return InputIndexStatus::kNoMemory;
    record->list = list;
    struct Bound {
      const char* name;
      int32_t offset;
    };
    const Bound names[] = {{"_NAME_", kInRowName},           {"_SELECT_", kInRowSelect},     {"_MODEL_", kInRowModel},
                           {"_MODELVAR_", kInRowModelVar},   {"_DSVAR_", kInRowDsVar},       {"_VARTYPE_", kInRowVarType},
                           {"_COMPONENT_", kInRowComponent}, {"_COMPMODEL_", kInRowCompModel}, {"_PARM_", kInRowParm},
                           {"_TRANSFORM_", kInRowTransform}};
    for (const Bound& b : names) bindNameField(record->object, list, b.name, run->estimatesRow + b.offset);
    const Bound numbers[] = {{"_FACTOR_", kInRowFactor}, {"_LAG_", kInRowLag},       {"_SHIFT_", kInRowShift},
                             {"_EST_", kInRowEst},       {"_STDERR_", kInRowStdErr}, {"_PVALUE_", kInRowPValue},
                             {"_TVALUE_", kInRowTValue}};
    for (const Bound& b : numbers) bindNumberField(record->object, list, b.name, run->estimatesRow + b.offset);
    hostReadListCommit(list);
    // Set after the commit, so a failure to create the list leaves the binding to be tried by a
    // later load.
    index->bound = true;
  }
  // The read list outlives the group, but the position must be put at the group's start for each
  // load.
  hostDataSetPosition(record->object, kPositionGroupStart);
  for (;;) {
    int32_t r = dsNextRow(record);
    // 1 is a row and 0 the end of the group; any other result is a read failure.
    if (r != 1) return r == 0 ? InputIndexStatus::kDone : InputIndexStatus::kFailed;
    if (InputIndexStatus s = engInputRowAdd(run, run->estimatesRow); s != InputIndexStatus::kDone) return s;
  }
}

// Positions the tree and returns no row itself. A missing path gives kFailed, while a run without
// an index gives kDone, so the caller learns whether there is a row from engInputRowsNext.
InputIndexStatus engInputRowsFind(EngineRunState* run, const VariableRecord* v, const Name32* model,
                                  const Name32* select) {
  InputRowIndex* index = run->inputRowIndex;
  if (!index) return InputIndexStatus::kDone;
  NamePathComponent path[3] = {component(v->name)};
  int32_t count = 1;
  if (model) {
    path[1] = select ? component(*select) : wildcard();
    path[2] = component(*model);
    count = 3;
  }
  return ntreeNavigate(index->tree, kPathMustExist, count, path) == PathStatus::kDone ? InputIndexStatus::kDone
                                                                                      : InputIndexStatus::kFailed;
}

// A null cursor starts at the chain head of the node found last. At the end of the chain the row
// is null and the cursor stays on the last entry, so calling again does not start over.
InputIndexStatus engInputRowsNext(EngineRunState* run, InputRowEntry** cursor, const uint8_t** row) {
  InputRowIndex* index = run->inputRowIndex;
  if (!index) return InputIndexStatus::kDone;
  *row = nullptr;
  if (!*cursor) {
    void* value = nullptr;
    NamePathNode* node = index->tree->current;
    value = node ? node->value : nullptr;
    if (!value) return InputIndexStatus::kDone;
    *cursor = static_cast<InputRowEntry*>(value);
    *row = (*cursor)->row;
    return InputIndexStatus::kDone;
  }
  if ((*cursor)->chainNext) {
    *cursor = (*cursor)->chainNext;
    *row = (*cursor)->row;
  }
  return InputIndexStatus::kDone;
}

// A path that is not there is no error: the status is kDone and the outputs stay null. The model
// is ignored when no list is given. The child names point into tree nodes, so they must not be
// kept beyond the index's reset.
InputIndexStatus engInputRowLookup(EngineRunState* run, const VariableRecord* v, const Name32* select,
                                   const Name32* model, const Name32** firstChild, const Name32** lastChild, const uint8_t** row) {
  *firstChild = *lastChild = nullptr;
  *row = nullptr;
  InputRowIndex* index = run->inputRowIndex;
  if (!index) return InputIndexStatus::kDone;
  NamePathComponent path[3] = {component(v->name)};
  int32_t count = 1;
  if (select) {
    path[count++] = component(*select);
    if (model) path[count++] = component(*model);
  }
  if (ntreeNavigate(index->tree, kPathMustExist, count, path) != PathStatus::kDone) return InputIndexStatus::kDone;
  NamePathNodeInfo info{};
  (void)ntreeNodeInfo(index->tree, &info);  // the tree exists
  *firstChild = info.firstChild;
  *lastChild = info.lastChild;
  if (info.value) *row = static_cast<InputRowEntry*>(info.value)->row;
  // The series' rows may name several lists: a combination's members are selected by the
  // combination, which its own list selects. The series' list is the one no row names as its
  // model.
  const NamePathNode* series = index->tree->current;
  if (!select && series) {
    auto sameKey = [](const NamePathNode* a, const NamePathNode* b) {
      return a->keyLength == b->keyLength && std::memcmp(a->key, b->key, sizeof a->key) == 0;
    };
    // With list TOP holding COMB, and list COMB holding A and B, COMB is named as a model under
    // TOP and is passed over; TOP is named by no other list and becomes firstChild.
    for (const NamePathNode* s = series->firstChild; s; s = s->next) {
      // A list that names itself is not ruled out by that, hence the test t != s.
      bool named = false;
      for (const NamePathNode* t = series->firstChild; t && !named; t = t->next)
        for (const NamePathNode* m = t->firstChild; m && !named; m = m->next) named = t != s && sameKey(m, s);
      if (!named) {
        *firstChild = &s->name;
        break;
      }
    }
  }
  return InputIndexStatus::kDone;
}

// ---- independent variables ----

RunTableStatus engBuildIndepTable(EngineRunState* run) {
  int64_t n = static_cast<int64_t>(run->inputVarCount) + run->stochasticVarCount + run->controlVarCount +
              run->externalVarCount;
  if (n <= 0) return RunTableStatus::kDone;
  // Keeps the byte size of the entry array within 32 bits as well as the count.
  if (n > kInt32Max / static_cast<int64_t>(sizeof(IndepVarEntry))) return RunTableStatus::kNoMemory;
  auto* table = static_cast<IndepVarTable*>(hostPoolAlloc(run->runPool, sizeof(IndepVarTable), kPoolFlagsZero));
  if (!table) return RunTableStatus::kNoMemory;
  std::memset(static_cast<void*>(table), 0, sizeof *table);
  // Relies on the zeroed table: a null pool or entries pointer means that step was not reached or
  // failed.
  auto fail = [&](RunTableStatus code) {
    if (table->pool) hostPoolDestroy(table->pool);
    if (table->entries) hostPoolFree(run->runPool, table->entries, -1);
    hostPoolFree(run->runPool, table, -1);
    return code;
  };
  if (hostPoolOpen(&table->pool, 1024, 6) != 0 || !table->pool) return fail(RunTableStatus::kNoMemory);
  table->entries = static_cast<IndepVarEntry*>(hostPoolAlloc(run->runPool, n * sizeof(IndepVarEntry), kPoolFlagsWork4));
  if (!table->entries) return fail(RunTableStatus::kNoMemory);
  table->capacity = static_cast<int32_t>(n);
  for (int32_t i = 0; i < run->registeredCount; ++i) {
    VariableRecord* v = &run->variableTable[i];
    if (v->role != kRoleInput && v->role != kRoleStochastic && v->role != kRoleControl && v->role != kRoleExternal)
      continue;
    // Never write past the array: the role counts bound it.
    if (table->count >= table->capacity) return fail(RunTableStatus::kTooMany);
    int32_t extend = 0;
    if (v->role == kRoleStochastic) {
      extend = 7;
    } else if (v->role == kRoleControl) {
      // -1 means no CONTROL statement has been found yet; both loops end at the first match, so
      // the earliest statement naming the variable decides.
      extend = -1;
      for (int32_t s = 0; s < run->controlStmtCount && extend < 0; ++s)
        for (int32_t k = 0; k < run->controlStmts[s].variableCount && extend < 0; ++k) {
          const Name32& other = run->controlStmts[s].first[k].name;
          if (strEqualNoCase(other.text, other.length, v->name.text, v->name.length))
            extend = run->controlStmts[s].extendCode;
        }
      // A control variable that no statement names gives up the whole table.
      if (extend < 0) return fail(RunTableStatus::kNotIndexed);
    }
    IndepVarEntry* e = &table->entries[table->count];
    std::memset(static_cast<void*>(e), 0, sizeof *e);
    e->variable = v;
    e->extendCode = extend;
    // The tree compares 32 bytes, so a shorter name must be padded before it is inserted.
    strCopyPad(v->name.text, v->name.length > 32 ? 32 : v->name.length, e->name, 32);
    if (reinterpret_cast<IndepVarEntry*>(
            treeInsert(&table->index, &e->links, static_cast<int32_t>(offsetof(IndepVarEntry, name)), 32)) != e)
      return fail(RunTableStatus::kNotIndexed);
    if (table->last) table->last->next = e;
    else table->first = e;
    table->last = e;
    ++table->count;
  }
  // Set once the entries are complete, so a failed build is not seen by the run.
  run->indepTable = table;
  return RunTableStatus::kDone;
}

// The entries come from runPool and survive; what the groups put into the table's own pool is
// dropped.
void engResetIndepTable(EngineRunState* run) {
  IndepVarTable* table = run->indepTable;
  if (!table) return;
  if (table->pool) hostPoolReset(table->pool);
}

// ---- names written to OUTINDEP= ----

RunTableStatus engIndepNamesCreate(EngineRunState* run) {
  if (!run->outputs[kOutIndep].object) return RunTableStatus::kDone;
  auto* list = static_cast<IndepNameList*>(hostPoolAlloc(run->runPool, sizeof(IndepNameList), kPoolFlagsZero));
  if (!list) return RunTableStatus::kNoMemory;
  std::memset(static_cast<void*>(list), 0, sizeof *list);
  int64_t n = static_cast<int64_t>(run->inputVarCount) + run->stochasticVarCount + run->controlVarCount;
  // Held between 10 and 50: 3 variables give 10, 27 give 27 and 80 give 50.
  list->initialBlock = static_cast<int32_t>(n > 50 ? 50 : (n < 10 ? 10 : n));
  list->nextBlock = list->initialBlock;
  // This pool is emptied at the end of a group, so engIndepNamesReset has to forget the entries by
  // then.
  list->entryPool = run->nodePool;
  run->indepNameList = list;
  return RunTableStatus::kDone;
}

// Frees nothing, because the entries belong to nodePool; it drops the pointers into it and returns
// to the first block size.
void engIndepNamesReset(EngineRunState* run) {
  IndepNameList* list = run->indepNameList;
  if (!list) return;
  list->index.root = nullptr;
  list->free = nullptr;
  list->left = 0;
  list->count = 0;
  list->nextBlock = list->initialBlock;
}

// Without a list the answer is 1, as if the name were written, so a caller that asks first has
// nothing to add.
int32_t engIndepNameWritten(EngineRunState* run, const char* name, int32_t length) {
  IndepNameList* list = run->indepNameList;
  if (!list) return 1;
  char key[32];
  strCopyPad(name, length > 32 ? 32 : length, key, 32);
  return treeFind(list->index.root, key, static_cast<int32_t>(offsetof(IndepNameEntry, name)), 32) ? 1 : 0;
}

IndepNameStatus engIndepNameAdd(EngineRunState* run, const char* name, int32_t length) {
  IndepNameList* list = run->indepNameList;
  if (!list) return IndepNameStatus::kNotRecorded;
  if (list->left <= 0) {
    list->free = static_cast<IndepNameEntry*>(
        hostPoolAlloc(list->entryPool, static_cast<int64_t>(list->nextBlock) * sizeof(IndepNameEntry), kPoolFlagsWork));
    if (!list->free) return IndepNameStatus::kNoMemory;
    list->left = list->nextBlock;
    // Blocks double up to 50: starting from 10 they are 10, 20, 40, 50, 50.
    if (list->nextBlock < 50) list->nextBlock = list->nextBlock * 2 > 50 ? 50 : list->nextBlock * 2;
  }
  // The slot is taken for good after the insertion succeeds; a refused name leaves it for the next
  // call.
  IndepNameEntry* e = list->free;
  std::memset(static_cast<void*>(e), 0, sizeof *e);
  if (length > 32) length = 32;
  e->length = static_cast<uint16_t>(length);
  strCopyPad(name, length, e->name, 32);
  if (reinterpret_cast<IndepNameEntry*>(
          treeInsert(&list->index, &e->links, static_cast<int32_t>(offsetof(IndepNameEntry, name)), 32)) != e)
    return IndepNameStatus::kNotRecorded;
  ++list->free;
  --list->left;
  ++list->count;
  return IndepNameStatus::kDone;
}

}  // namespace qtx
