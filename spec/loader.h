// Loading a selection list with its members: the member lists recursively, a list that
// occurs twice once, a list that contains itself recognised as a cycle.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "host/util/tree.h"
#include "spec/document_text.h"
#include "spec/repository.h"
#include "spec/selection.h"

namespace qtx {

// One name of the table: in the tree (keyed by the upper-cased, blank-padded name), in the
// order of insertion and, while its list is being loaded, on the stack.
struct SpecNameNode {
  TreeNode tree;
  SpecNameNode* next;    // insertion order
  SpecNameNode* newer;   // stack neighbours
  SpecNameNode* older;
  uint16_t nameLength;
  char name[32];         // upper-cased, blank-padded: the tree key
  SelectionList* list;
};

// The names of the lists loaded and being loaded.
struct SpecNameTable {
  HostPool* pool;        // the owner's pool (this record)
  HostPool* subPool;     // nodes, and for a loader every text and list it loads
  TreeHolder tree;
  int32_t count;
  int32_t freeNodes;     // nodes are carved from blocks of ten
  SpecNameNode* nextNode;
  SpecNameNode* stackBottom;
  SpecNameNode* stackTop;
  SpecNameNode* first;
  SpecNameNode* last;
};

enum class [[nodiscard]] NameTableResult : int32_t {
  kOk = 0,
  kNoMemory = -1,
  kDuplicate = -2,
  kCycle = -3,
  kBadQuery = -4,
};

NameTableResult selNameTableCreate(HostPool* pool, SpecNameTable** out);
NameTableResult selNameTableClear(SpecNameTable* table);
NameTableResult selNameTableFree(SpecNameTable* table);
// kOk with *list null: unknown; kOk with *list set: loaded before; kCycle: being loaded.
NameTableResult selNameTableFind(SpecNameTable* table, const Name32* name, SelectionList** list);
// kOk: added and pushed on the stack; kNoMemory; kDuplicate: already in the table.
NameTableResult selNameTableAdd(SpecNameTable* table, const Name32* name, SelectionList* list);
void selNameTablePop(SpecNameTable* table);
// Query 1: the sub-pool.
NameTableResult selNameTableGet(SpecNameTable* table, int32_t query, void* out);

// Loader flags.
inline constexpr int32_t kLoaderQuiet = 1;
inline constexpr int32_t kLoaderStrict = 2;
inline constexpr int32_t kLoaderNoMemberLists = 4;
inline constexpr int32_t kLoaderNoMembers = 8;
inline constexpr int32_t kLoaderLabelFromDescription = 16;
// Lists are loaded by recursion: a chain of member lists deeper than this is cut (as the engine
// cuts its model tree), long before the stack runs out.
inline constexpr int32_t kLoaderMaxDepth = 64;

struct SelectionListLoader {
  HostPool* pool;
  HostPool* listPool;                // the name table's sub-pool
  SpecNameTable* names;
  ModelRepository* repository;       // null: names are host file references
  SelectionListMember top;           // stands for the list being loaded
  ModelRepository* topRepository;    // another repository for the top list alone, or null
  int32_t topCatalogId;
  int32_t flags;
  int32_t catalogId;
  int32_t dropped;                   // members left out during the current load
  // Without a repository: the folder repository whose documents are looked up first (then the
  // names are host file references), or null.
  const struct SelectionListWriter* folder;
};

// Load results: the positive ones leave a list (or its absence) to the caller, the negative
// ones are failures.
enum class [[nodiscard]] LoaderResult : int32_t {
  kOk = 0,
  kNotFound = 1,
  kNoMembers = 2,
  kDropped = 3,  // loaded, with members left out
  kNoMemory = -1,
  kDuplicate = -2,
  kCycle = -3,
  kReadFailed = -5,
};

inline constexpr bool loaderFailed(LoaderResult r) { return static_cast<int32_t>(r) < 0; }
// The number of a load result, for callers that hand it on as their own status.
inline constexpr int32_t loaderResultCode(LoaderResult r) { return static_cast<int32_t>(r); }

// A name table's or a document text's failure as the load's: the values they share mean the
// same things.
inline constexpr LoaderResult loaderResultOf(NameTableResult r) {
  return static_cast<LoaderResult>(static_cast<int32_t>(r));
}
inline constexpr LoaderResult loaderResultOf(DocumentTextResult r) {
  return static_cast<LoaderResult>(static_cast<int32_t>(r));
}
static_assert(loaderResultOf(NameTableResult::kNoMemory) == LoaderResult::kNoMemory);
static_assert(loaderResultOf(NameTableResult::kDuplicate) == LoaderResult::kDuplicate);
static_assert(loaderResultOf(NameTableResult::kCycle) == LoaderResult::kCycle);
static_assert(loaderResultOf(DocumentTextResult::kNotFound) == LoaderResult::kNotFound);
static_assert(loaderResultOf(DocumentTextResult::kNoMemory) == LoaderResult::kNoMemory);
static_assert(loaderResultOf(DocumentTextResult::kReadFailed) == LoaderResult::kReadFailed);

inline constexpr char kInactiveMember[] = "_INACTIVE_";

LoaderResult selLoaderCreate(HostPool* pool, ModelRepository* repository, int32_t flags, SelectionListLoader** out);
void selLoaderReset(SelectionListLoader* loader);
// Loads the list and its members; the lists stay valid until the next load or reset.
LoaderResult selLoaderLoad(SelectionListLoader* loader, const Name32* name, SelectionList** list);
LoaderResult selLoadListText(SelectionListLoader* loader, SelectionListMember* member, int32_t depth);

}  // namespace qtx
