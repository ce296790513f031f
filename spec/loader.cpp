/*
 * Loads a selection list by name together with the lists nested in it. selLoaderLoad resets what
 * an earlier load left and starts selLoadListText, which fetches and parses a text, determines the
 * kind of each member and calls itself for members that are lists. A name table serves both as a
 * cache of lists already loaded and as a stack of those still being loaded, which is how cycles
 * are found. Nodes, lists and fetched texts share the table's sub-pool, so a reset invalidates
 * them together, including the list returned by the previous load.
 */
#include "spec/loader.h"

#include "spec/writer.h"

#include <cstddef>
#include <cstring>

#include "host/module.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "spec/document_text.h"
#include "spec/xml.h"
#include "message_refs.h"

namespace qtx {
namespace {

// The tree functions find the key through this offset, counted from the start of SpecNameNode.
constexpr int32_t kKeyOffset = static_cast<int32_t>(offsetof(SpecNameNode, name));
constexpr int32_t kKeyLength = 32;
constexpr int32_t kNodeBlock = 10;

// A condition already pending is reported in preference to the byte count of the failed request.
void reportAllocationFailure(int64_t bytes) {
  int32_t pending = hostConditionPending();
  hostConditionReport(pending != 0 ? pending : bytes);
}

// The tree key: the name cut or blank-padded to 32 and upper-cased as the host's locale says.
void makeKey(const Name32* name, char* key) {
  // The key has a fixed 32 characters and no terminating NUL. Padding and upper-casing make
  // "Sales" and "SALES " the same list.
  int32_t n = name->length < kKeyLength ? name->length : kKeyLength;
  std::memset(key, ' ', kKeyLength);
  std::memcpy(key, name->text, static_cast<size_t>(n));
  HostContext* c = hostContext();
  auto** locale = static_cast<void**>(c->localeRecord);
  if (locale && locale[3]) {
    hostUpcase(key, kKeyLength);
  } else {
    // The cast to uint8_t keeps characters above 127 from becoming negative table indexes.
    for (int32_t i = 0; i < kKeyLength; ++i) key[i] = static_cast<char>(c->upcaseTable[static_cast<uint8_t>(key[i])]);
  }
}

SpecNameNode* findNode(SpecNameTable* table, const Name32* name) {
  char key[kKeyLength];
  makeKey(name, key);
  // The cast from tree node to SpecNameNode, here and in selNameTableAdd, holds as long as tree is
  // the first member of SpecNameNode.
  return reinterpret_cast<SpecNameNode*>(treeFind(table->tree.root, key, kKeyOffset, kKeyLength));
}

}  // namespace

// ---- name table ----

NameTableResult selNameTableCreate(HostPool* pool, SpecNameTable** out) {
  *out = nullptr;
  auto* t = static_cast<SpecNameTable*>(hostPoolAlloc(pool, sizeof(SpecNameTable), kPoolFlagsZero));
  if (!t) {
    reportAllocationFailure(sizeof(SpecNameTable));
    return NameTableResult::kNoMemory;
  }
  HostPool* sub = nullptr;
  HostStatus s = hostPoolOpen(&sub, 1024, 6);
  if (s < 0 || !sub) {
    hostStatusReport(s < 0 ? s : kStatusOutOfMemory);
    // The table block is given back, so a failed create leaves nothing behind and *out stays null.
    hostPoolFree(pool, t, -1);
    return NameTableResult::kNoMemory;
  }
  t->pool = pool;
  t->subPool = sub;
  *out = t;
  return NameTableResult::kOk;
}

NameTableResult selNameTableClear(SpecNameTable* table) {
  // The reset takes the nodes away, so every pointer into the sub-pool is cleared below. Setting
  // freeNodes to 0 makes the next add allocate a new block instead of using nextNode.
  hostPoolReset(table->subPool);
  table->tree.root = nullptr;
  table->count = 0;
  table->freeNodes = 0;
  table->nextNode = nullptr;
  table->stackBottom = table->stackTop = nullptr;
  table->first = table->last = nullptr;
  return NameTableResult::kOk;
}

NameTableResult selNameTableFree(SpecNameTable* table) {
  if (!table) return NameTableResult::kOk;
  // The sub-pool goes first, because its handle is stored in the table block that is freed next.
  hostPoolDestroy(table->subPool);
  hostPoolFree(table->pool, table, -1);
  return NameTableResult::kOk;
}

NameTableResult selNameTableFind(SpecNameTable* table, const Name32* name, SelectionList** list) {
  *list = nullptr;
  // There are three outcomes: an unknown name gives kOk with a null list, a name still on the
  // stack gives kCycle, and a name whose loading has ended gives its list.
  SpecNameNode* node = findNode(table, name);
  if (!node) return NameTableResult::kOk;
  for (SpecNameNode* s = table->stackTop; s; s = s->older)
    if (std::memcmp(s->name, node->name, kKeyLength) == 0) return NameTableResult::kCycle;
  *list = node->list;
  return NameTableResult::kOk;
}

NameTableResult selNameTableAdd(SpecNameTable* table, const Name32* name, SelectionList* list) {
  if (table->freeNodes == 0) {
    auto* block = static_cast<SpecNameNode*>(
        hostPoolAlloc(table->subPool, static_cast<int64_t>(sizeof(SpecNameNode)) * kNodeBlock, kPoolFlagsWork));
    if (!block) {
      reportAllocationFailure(static_cast<int64_t>(sizeof(SpecNameNode)) * kNodeBlock);
      return NameTableResult::kNoMemory;
    }
    table->nextNode = block;
    table->freeNodes = kNodeBlock;
  }
  SpecNameNode* node = table->nextNode;
  // A node left over from a duplicate still holds that name's key, so it is cleared before use.
  std::memset(static_cast<void*>(node), 0, sizeof *node);
  makeKey(name, node->name);
  node->nameLength = name->length;
  // treeInsert hands back a different node when the key is already in the tree.
  if (reinterpret_cast<SpecNameNode*>(treeInsert(&table->tree, &node->tree, kKeyOffset, kKeyLength)) != node)
    return NameTableResult::kDuplicate;  // the node stays free for the next name
  table->nextNode += 1;
  table->freeNodes -= 1;
  node->list = list;
  // The node joins two chains: older and newer form the stack of lists being loaded, while first,
  // last and next keep the order of insertion and are untouched by a pop.
  node->older = table->stackTop;
  if (table->stackTop) table->stackTop->newer = node;
  else table->stackBottom = node;
  table->stackTop = node;
  if (table->last) table->last->next = node;
  else table->first = node;
  table->last = node;
  table->count += 1;
  return NameTableResult::kOk;
}

// Takes the node off the stack but leaves it in the tree, so selNameTableFind now returns its list
// instead of reporting a cycle. An empty stack is left as it is.
void selNameTablePop(SpecNameTable* table) {
  SpecNameNode* top = table->stackTop;
  if (!top) return;
  table->stackTop = top->older;
  if (table->stackTop) table->stackTop->newer = nullptr;
  else table->stackBottom = nullptr;
  top->older = top->newer = nullptr;
}

NameTableResult selNameTableGet(SpecNameTable* table, int32_t query, void* out) {
  // Query 1 is the one supported; out must then point to a HostPool pointer, which receives the
  // sub-pool.
  if (query != 1) return NameTableResult::kBadQuery;
  *static_cast<HostPool**>(out) = table->subPool;
  return NameTableResult::kOk;
}

// ---- loader ----

namespace {

void issueName(int32_t number, const Name32& a, const Name32& b) {
  hostMessageIssue(760, number, static_cast<int32_t>(a.length), a.text, static_cast<int32_t>(b.length), b.text);
}

// Fetches the text of a name: found, not found, no memory, or a file could not be read.
LoaderResult fetchText(SelectionListLoader* loader, ModelRepository* repo, int32_t catalogId, SelectionListMember* m,
                       char** text, int64_t* length) {
  // A file reference has at most 8 characters: a longer name cannot be one, and cutting it
  // would read another file.
  if (!repo && loader->folder &&
      selDocumentFileExists(loader->folder, &m->file) == repoResultCode(RepoResult::kEntryPresent)) {
    // A folder repository's own document comes first, as for the selection input's lists.
    DocumentTextResult r = docTextFromFileRef(loader->listPool, selDocumentReference(), text, length);
    selDocumentReferenceClear();
    // Other results fall through, and the text is then looked for by file name.
    if (r == DocumentTextResult::kOk || r == DocumentTextResult::kNoMemory) return loaderResultOf(r);
  }
  if (!repo) return loaderResultOf(docTextFromFileName(loader->listPool, m->file.text, m->file.length, text, length));
  DocumentTextResult r =
      docTextFromRepository(repo, catalogId, m->file.text, m->file.length, 1, loader->listPool, text, length);
  if (r != DocumentTextResult::kOk) return loaderResultOf(r);
  // Reached for repository texts alone, as the other sources have returned by now. With the flag
  // set, a non-empty description replaces the member's label, cut to the label width and padded
  // with blanks.
  if ((loader->flags & kLoaderLabelFromDescription) && repo->description.length > 0) {
    int32_t d = repo->description.length < kSpecLabelWidth ? repo->description.length : kSpecLabelWidth;
    std::memset(m->label.text, ' ', sizeof m->label.text);
    std::memcpy(m->label.text, repo->description.text, static_cast<size_t>(d));
    m->label.length = static_cast<uint16_t>(d);
  }
  return LoaderResult::kOk;
}

void issueMissing(SelectionListLoader* loader, const Name32& member, const Name32& list) {
  // With a known catalog the message also names library and catalog; otherwise 7003 carries just
  // the member and the list.
  RepoCatalogNode* node = loader->repository ? repoFindCatalog(loader->repository, loader->catalogId) : nullptr;
  if (!node) {
    issueName(7003, member, list);
    return;
  }
  int32_t libLength = static_cast<int32_t>(strTrimLength(node->library, 8));
  hostMessageIssue(MSG760_MODEL_SPECIFICATION_NAMED_MODEL, static_cast<int32_t>(member.length), member.text, static_cast<int32_t>(list.length),
                   list.text, libLength, node->library, static_cast<int32_t>(node->catalogName.length),
                   node->catalogName.text);
}

}  // namespace

LoaderResult selLoaderCreate(HostPool* pool, ModelRepository* repository, int32_t flags, SelectionListLoader** out) {
  *out = nullptr;
  auto* l = static_cast<SelectionListLoader*>(hostPoolAlloc(pool, sizeof(SelectionListLoader), kPoolFlagsZero));
  if (!l) {
    reportAllocationFailure(sizeof(SelectionListLoader));
    return LoaderResult::kNoMemory;
  }
  // The table's sub-pool becomes listPool, which ties the lifetime of lists and texts to the name
  // table.
  NameTableResult r = selNameTableCreate(pool, &l->names);
  if (r != NameTableResult::kOk) {
    hostPoolFree(pool, l, -1);
    return loaderResultOf(r);
  }
  (void)selNameTableGet(l->names, 1, &l->listPool);
  l->pool = pool;
  l->repository = repository;
  l->flags = flags;
  *out = l;
  return LoaderResult::kOk;
}

void selLoaderReset(SelectionListLoader* loader) {
  (void)selNameTableClear(loader->names);
  // top points to a list and a text in the pool that was just reset, so it has to be cleared along
  // with the table.
  std::memset(static_cast<void*>(&loader->top), 0, sizeof loader->top);
  loader->dropped = 0;
}

LoaderResult selLoaderLoad(SelectionListLoader* loader, const Name32* name, SelectionList** list) {
  *list = nullptr;
  // Any trace of an earlier load triggers a reset. A caller must therefore be done with the
  // previous list before loading another.
  if (loader->top.nestedList || loader->top.text || loader->names->count > 0 || loader->dropped > 0)
    selLoaderReset(loader);
  loader->top.file = *name;
  if (loader->top.file.length > 32) loader->top.file.length = 32;
  loader->top.status = 1;
  LoaderResult r = selLoadListText(loader, &loader->top, 0);
  if (r == LoaderResult::kOk) {
    *list = loader->top.nestedList;
    // kDropped still comes with a usable list: some members, at whatever depth, were left out. On
    // a failure the loader is reset and *list stays null.
    return loader->dropped > 0 ? LoaderResult::kDropped : LoaderResult::kOk;
  }
  selLoaderReset(loader);
  return r;
}

// Loads the list that member names and, through recursion, the lists below it; depth is 0 for the
// top list. An empty file name, or a nested list under kLoaderNoMemberLists, returns kOk without
// attaching a list.
LoaderResult selLoadListText(SelectionListLoader* loader, SelectionListMember* member, int32_t depth) {
  if (member->file.length == 0) return LoaderResult::kOk;
  if ((loader->flags & kLoaderNoMemberLists) && depth > 0) return LoaderResult::kOk;
  const bool quiet = (loader->flags & kLoaderQuiet) != 0;
  const bool strict = (loader->flags & kLoaderStrict) != 0;

  char* text = member->text;
  // For a nested list the calling level has usually fetched the text while finding out its kind,
  // so it is not read twice. Such a text must end with a NUL.
  int64_t length = text ? static_cast<int64_t>(std::strlen(text)) : 0;
  if (!text) {
    ModelRepository* repo = loader->repository;
    int32_t catalogId = loader->catalogId;
    // The top list may come from a repository of its own; its members are looked up in
    // loader->repository.
    if (depth == 0 && loader->topRepository) {
      repo = loader->topRepository;
      catalogId = loader->topCatalogId;
    }
    LoaderResult f = fetchText(loader, repo, catalogId, member, &text, &length);
    if (f != LoaderResult::kOk) return f;
    member->text = text;
  }

  auto* list = static_cast<SelectionList*>(hostPoolAlloc(loader->listPool, sizeof(SelectionList), kPoolFlagsZero));
  if (!list) {
    reportAllocationFailure(sizeof(SelectionList));
    return LoaderResult::kNoMemory;
  }
  member->nestedList = list;
  list->pool = loader->listPool;
  selParseList(text, length, list);
  // A list read in part is never used (nor written back) as if it were whole.
  if (list->status == SelectionReadStatus::kTooManyMembers) return LoaderResult::kReadFailed;
  if (list->memberCount == 0) return LoaderResult::kNoMembers;
  // Stops after the check for an empty list, so a list without members is refused under this flag
  // too, and before the name is registered.
  if (loader->flags & kLoaderNoMembers) return LoaderResult::kOk;

  // The name is registered before the members are visited; a member that leads back to this list
  // then finds it on the stack.
  NameTableResult added = selNameTableAdd(loader->names, &member->file, list);
  if (added != NameTableResult::kOk) return loaderResultOf(added);

  // From here on errors leave the loop with break instead of return, so that the pop at the end
  // matches the add above.
  LoaderResult result = LoaderResult::kOk;
  int32_t kept = 0;
  const Name32& listName = member->file;
  for (int32_t i = 0; i < list->memberCount; ++i) {
    SelectionListMember* m = &list->members[i];
    bool stays = true;
    // Status 0 means the kind is not known yet. Members with another status are not fetched here.
    if (m->status == 0) {
      char* mtext = nullptr;
      int64_t mlength = 0;
      LoaderResult f = fetchText(loader, loader->repository, loader->catalogId, m, &mtext, &mlength);
      if (f == LoaderResult::kOk) {
        m->text = mtext;
        m->status = specSniffKind(mtext, mlength);
      } else if (f == LoaderResult::kNotFound) {
        // The reserved inactive name is expected to have no document: it is kept with its own
        // status and causes no message.
        if (strEqualNoCase(m->file.text, m->file.length, kInactiveMember, 10)) {
          m->status = kDocInactiveMember;
        } else {
          if (!quiet) issueMissing(loader, m->file, listName);
          stays = false;
        }
      } else {
        // Failures other than not found drop the member without a message from this level.
        stays = false;
      }
    }
    // Members that are not lists need no further loading and are kept as they are.
    if (stays && docIsList(m->status)) {
      SelectionList* known = nullptr;
      NameTableResult found = selNameTableFind(loader->names, &m->file, &known);
      if (found == NameTableResult::kCycle) {
        if (!quiet) issueName(7000, listName, m->file);
        // In a nested list, or in strict mode, a cycle ends the load of this list; in the top list
        // it costs just the member. If A names B and B names A, loading A finds the cycle at depth
        // 1, so B's load returns kCycle.
        if (depth > 0 || strict) {
          result = LoaderResult::kCycle;
          break;
        }
        stays = false;
      } else if (known) {
        m->nestedList = known;  // loaded once, shared
      } else if (depth + 1 >= kLoaderMaxDepth) {
        // Too deep a chain is treated as a cycle.
        if (!quiet)
          hostMessageIssue(MSG760_MODEL_SELECTION_LIST_NAMES_LIST_7004, static_cast<int32_t>(listName.length),
                           listName.text, static_cast<int32_t>(m->file.length), m->file.text, kLoaderMaxDepth);
        if (depth > 0 || strict) {
          result = LoaderResult::kCycle;
          break;
        }
        stays = false;
      } else {
        LoaderResult r = selLoadListText(loader, m, depth + 1);
        if (loaderFailed(r)) {
          // A failure travels up level by level to depth 0, where the top list loses the one
          // member that led to it. In strict mode the whole load fails instead.
          if (depth == 0 && !strict) {
            if (!quiet) issueName(7001, m->file, listName);
            stays = false;
          } else {
            result = r;
            break;
          }
        }
      }
    }
    if (stays && m->status == 0) stays = false;  // a text of no known kind
    if (stays) {
      // Kept members move down over dropped ones; kept is never above i, so no unread member is
      // overwritten. With members 1 and 3 of 0 to 4 dropped, 2 and 4 move to 1 and 2, kept ends at
      // 3 and dropped grows by 2.
      if (kept != i) list->members[kept] = *m;
      ++kept;
    }
  }
  if (result == LoaderResult::kOk) {
    // The count adds up over all nested lists, and selLoaderLoad turns a total above 0 into
    // kDropped.
    loader->dropped += list->memberCount - kept;
    list->memberCount = kept;
  } else {
    // A list whose load failed is not handed to a later member that names it.
    if (SpecNameNode* node = findNode(loader->names, &member->file)) node->list = nullptr;
  }
  // Runs after success and failure alike, so the list that named this one is back on top of the
  // stack.
  selNameTablePop(loader->names);
  return result;
}

}  // namespace qtx
