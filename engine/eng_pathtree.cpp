/*
 * Builds and walks a tree of names whose nodes and copied values are carved out of pool blocks.
 * Navigation resolves a path from the root or the current node, creates what is absent unless told
 * not to, and leaves the node it reached as the current one. Adding and finding then work on that
 * current node, so a call to ntreeNavigate normally comes first; without one they fall back to the
 * root. A cursor kept beside the current node speeds up lookups made in sibling order. Children
 * hang both in a keyed index, for lookup by name, and in a linked list that keeps their insertion
 * order.
 */
#include "engine/eng_pathtree.h"

#include <cstddef>
#include <cstring>

#include "engine/eng_status.h"
#include "host/module.h"
#include "host/services.h"

namespace qtx {
namespace {

constexpr int32_t kNodesPerBlock = 100;
constexpr int32_t kValuesPerBlock = 10;
// The index reads a node's key at this distance from its links, and the casts from link to node
// rely on links being the first member of NamePathNode.
constexpr int32_t kKeyOffset = static_cast<int32_t>(offsetof(NamePathNode, key));

// Callers must have checked that length is 0 to 32, as nothing is checked here. The zero padding
// matters because the index compares all 32 bytes: "AB" and "ABC" differ in the third.
void keyOf(bool fold, const char* name, int32_t length, char key[32]) {
  std::memset(key, 0, 32);
  std::memcpy(key, name, static_cast<size_t>(length));
  if (!fold) return;
  HostContext* c = hostContext();
  void* nls = nullptr;
  // A non-null pointer at this place in the locale record selects the host's own upcasing;
  // otherwise each byte goes through the context's table, indexed unsigned so that bytes above 127
  // stay in range.
  if (c->localeRecord) std::memcpy(&nls, static_cast<uint8_t*>(c->localeRecord) + 24, sizeof nls);
  if (nls) hostUpcase(key, length);
  else
    for (int32_t i = 0; i < length; ++i) key[i] = static_cast<char>(c->upcaseTable[static_cast<uint8_t>(key[i])]);
}

bool isWildcard(const NamePathComponent& c) { return c.length == 1 && c.name[0] == '*'; }

// An impossible length counts as not found, which also protects the 32-byte key buffer. The fold
// flag must be the one the tree was built with, or the keys will not agree.
NamePathNode* findChild(NamePathNode* node, bool fold, const char* name, int32_t length) {
  if (!node->firstChild || length < 0 || length > 32) return nullptr;
  char key[32];
  keyOf(fold, name, length, key);
  return reinterpret_cast<NamePathNode*>(treeFind(node->children.root, key, kKeyOffset, 32));
}

// Used for a new tree and for a reset: zeroing the root drops its child index and list in one go,
// which detaches every other node. The root is stored inside the tree itself and so needs no pool.
void rootInit(NamePathTree* t) {
  std::memset(&t->rootNode, 0, sizeof t->rootNode);
  std::memcpy(t->rootNode.key, "_ROOT_", 6);
  t->rootNode.keyLength = 6;
  std::memset(t->rootNode.name.text, ' ', 32);
  std::memcpy(t->rootNode.name.text, "_ROOT_", 6);
  t->rootNode.name.length = 6;
  t->root = &t->rootNode;
}

// Hands out the next free slot without claiming it; addNode claims it after a successful
// insertion. A slot refused as a duplicate is therefore offered again, and is zeroed here because
// it still holds the refused name.
NamePathNode* takeNode(NamePathTree* t) {
  if (t->nodesLeft <= 0) {
    auto* block = static_cast<NamePathNode*>(
        hostPoolAlloc(t->nodePool, static_cast<int64_t>(kNodesPerBlock) * sizeof(NamePathNode), kPoolFlagsWork4));
    if (!block) return nullptr;
    t->nextNode = block;
    t->nodesLeft = kNodesPerBlock;
  }
  std::memset(t->nextNode, 0, sizeof *t->nextNode);
  return t->nextNode;
}

// Adds a child of the name under parent; -2 too long, -4 exists, -1 memory.
PathStatus addNode(NamePathTree* t, NamePathNode* parent, const char* name, int32_t length, NamePathNode** out) {
  if (length < 0 || length > 32) return PathStatus::kBadArgument;
  NamePathNode* n = takeNode(t);
  if (!n) return PathStatus::kNoMemory;
  keyOf(t->flags & 1, name, length, n->key);
  n->keyLength = static_cast<uint16_t>(length);
  std::memset(n->name.text, ' ', 32);
  std::memcpy(n->name.text, name, static_cast<size_t>(length));
  n->name.length = static_cast<uint16_t>(length);
  // The index returns a node other than n when the key is already there. With folding, "abc" and
  // "ABC" have the same key, so the second is refused.
  if (reinterpret_cast<NamePathNode*>(treeInsert(&parent->children, &n->links, kKeyOffset, 32)) != n)
    return PathStatus::kKeyExists;
  // The slot is used up only once the node is in the tree.
  ++t->nextNode;
  --t->nodesLeft;
  n->parent = parent;
  n->previous = parent->lastChild;
  if (parent->lastChild) parent->lastChild->next = n;
  else parent->firstChild = n;
  parent->lastChild = n;
  ++parent->childCount;
  *out = n;
  return PathStatus::kDone;
}

// A node without children gets itself as cursor, which ntreeFindChild recognises as no child to
// try.
void makeCurrent(NamePathTree* t, NamePathNode* n, bool last) {
  t->current = n;
  t->cursor = n->firstChild ? (last ? n->lastChild : n->firstChild) : n;
}

}  // namespace

PathStatus ntreeCreate(const NamePathTreeParameters* p, NamePathTree** out) {
  if (!out) return PathStatus::kBadArgument;
  *out = nullptr;
  if (!p || !p->nodePool) return PathStatus::kBadArgument;
  // The tree record lives in the long-lived pool, apart from the caller's node and value pools, so
  // it outlasts a reset of those.
  auto* t = static_cast<NamePathTree*>(hostPoolAlloc(hostContext()->longLivedPool, sizeof(NamePathTree), kPoolFlagsZero));
  if (!t) return PathStatus::kNoMemory;
  std::memset(static_cast<void*>(t), 0, sizeof *t);
  t->nodePool = p->nodePool;
  t->valuePool = p->valuePool;
  t->valueSize = p->valueSize;
  t->flags = p->flags;
  rootInit(t);
  *out = t;
  return PathStatus::kDone;
}

// Returns how many components matched; found stays null unless the whole path did. For A.*.C where
// A has children X without C and Y with C, A gives 1, X fails, and Y returns 1 for C, so the
// result is 1 + 1 + 1 = 3.
int32_t ntreeMatch(NamePathNode* node, int32_t fold, int32_t count, const NamePathComponent* path,
                   NamePathNode** deepest, NamePathNode** found) {
  *deepest = node;
  *found = nullptr;
  if (count < 1) {
    *found = node;
    return 0;
  }
  int32_t matched = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (isWildcard(path[i])) {
      // A trailing wildcard simply means the first child in insertion order, and fails only when
      // there is none.
      if (i == count - 1) {
        *found = node->firstChild;
        return node->firstChild ? matched + 1 : matched;
      }
      // Children are tried in insertion order and the first whose subtree completes the rest of
      // the path wins. When none does, the count stops at the components before the wildcard.
      for (NamePathNode* c = node->firstChild; c; c = c->next) {
        NamePathNode* d = nullptr;
        NamePathNode* f = nullptr;
        int32_t m = ntreeMatch(c, fold, count - i - 1, path + i + 1, &d, &f);
        if (f) {
          *deepest = d;
          *found = f;
          return matched + 1 + m;
        }
      }
      return matched;
    }
    NamePathNode* c = findChild(node, fold, path[i].name, path[i].length);
    if (!c) return matched;
    node = c;
    *deepest = node;
    ++matched;
  }
  *found = node;
  return matched;
}

PathStatus ntreeNavigate(NamePathTree* t, int32_t mode, int32_t count, const NamePathComponent* path) {
  if (!t) return PathStatus::kBadArgument;
  NamePathNode* node = t->root;
  if (mode & kPathRelative) {
    if (!t->current) return PathStatus::kBadArgument;
    node = t->current;
    if (count == 0) return PathStatus::kDone;
    if (count < 0) {
      // A negative count climbs: from a child of the root, -1 reaches the root and -2 goes past
      // it. Past the root there is no current node, and further relative moves are refused until
      // an absolute one sets it.
      for (int32_t i = 0; i < -count && node; ++i) node = node->parent;
      if (node) makeCurrent(t, node, mode & kPathCursorLast);
      else t->current = t->cursor = nullptr;
      return PathStatus::kDone;
    }
  } else if (count < 1) {
    makeCurrent(t, t->root, mode & kPathCursorLast);
    return PathStatus::kDone;
  }
  const bool fold = t->flags & 1;
  int32_t i = 0;
  for (; i < count; ++i) {
    // Only a wildcard with components after it is searched for. A last "*" is looked up, and if
    // need be created, as a literal name.
    if (isWildcard(path[i]) && i < count - 1) {
      NamePathNode* hit = nullptr;
      for (NamePathNode* c = node->firstChild; c && !hit; c = c->next) {
        NamePathNode* d = nullptr;
        NamePathNode* f = nullptr;
        ntreeMatch(c, fold, count - i - 1, path + i + 1, &d, &f);
        hit = f;
      }
      if (hit) {
        node = hit;
        // Marks the path as fully resolved, so that the creation step below is skipped.
        i = count;
      }
      break;
    }
    NamePathNode* c = findChild(node, fold, path[i].name, path[i].length);
    if (!c) break;
    node = c;
  }
  if (i < count) {
    if (mode & kPathMustExist) return PathStatus::kNotFound;
    // All remaining lengths are checked before the first node is made, so a bad one cannot leave
    // half a path behind.
    for (int32_t k = i; k < count; ++k)
      if (path[k].length < 0 || path[k].length > 32) return PathStatus::kBadArgument;
    for (; i < count; ++i) {
      NamePathNode* created = nullptr;
      if (PathStatus r = addNode(t, node, path[i].name, path[i].length, &created); r != PathStatus::kDone) return r;
      node = created;
    }
  }
  makeCurrent(t, node, mode & kPathCursorLast);
  return PathStatus::kDone;
}

PathStatus ntreeAddChild(NamePathTree* t, int32_t mode, const char* name, int32_t length, void* value) {
  if (!t) return PathStatus::kBadArgument;
  NamePathNode* parent = t->current ? t->current : t->root;
  NamePathNode* node = parent;
  if (name) {
    if (length < 0) length = static_cast<int32_t>(std::strlen(name));
    if (PathStatus r = addNode(t, parent, name, length, &node); r != PathStatus::kDone) return r;
  } else if (node->value) {
    // Without a name the value goes to the current node, and a value already there is not
    // replaced.
    return PathStatus::kHasValue;
  }
  // By reference, the caller's pointer is stored and must stay valid as long as the node uses it;
  // bit 0 records this. Otherwise valueSize bytes are copied, so the caller's value must be at
  // least that long.
  if (!t->valuePool || (mode & kPathByReference) || !value) {
    node->value = value;
    node->flags |= 1;
  } else {
    if (!node->value || (node->flags & 1)) {
      if (t->valuesLeft <= 0) {
        auto* block = static_cast<uint8_t*>(
            hostPoolAlloc(t->valuePool, static_cast<int64_t>(kValuesPerBlock) * t->valueSize, kPoolFlagsWork4));
        if (!block) return PathStatus::kNoMemory;
        t->nextValue = block;
        t->valuesLeft = kValuesPerBlock;
      }
      node->value = t->nextValue;
      t->nextValue += t->valueSize;
      --t->valuesLeft;
      node->flags &= ~1u;
    }
    std::memcpy(node->value, value, t->valueSize);
  }
  if (mode & kPathMakeCurrent) makeCurrent(t, node, false);
  return PathStatus::kDone;
}

PathStatus ntreeFindChild(NamePathTree* t, const char* name, int32_t length, void** value) {
  if (!t || !value) return PathStatus::kBadArgument;
  if (!t->current) makeCurrent(t, t->root, false);
  NamePathNode* node = t->current;
  if (name) {
    if (length < 0) length = static_cast<int32_t>(std::strlen(name));
    NamePathNode* c = t->cursor;
    // Fast path for callers that ask for children in insertion order. It compares the name as
    // passed in, unfolded, so a difference in case only costs the index lookup.
    if (c && c != t->current && c->keyLength == length && std::memcmp(c->name.text, name, static_cast<size_t>(length)) == 0)
      node = c;
    else if (!(node = findChild(t->current, t->flags & 1, name, length)))
      return PathStatus::kNotFound;
  }
  *value = node->value;
  t->cursor = node->next;
  return node->value ? PathStatus::kDone : PathStatus::kNoValue;
}

void ntreeClearValues(NamePathNode* node) {
  if (!node) return;
  node->value = nullptr;
  node->flags &= ~1u;
  for (NamePathNode* c = node->firstChild; c; c = c->next) ntreeClearValues(c);
}

PathStatus ntreeReset(NamePathTree* t, int32_t mode) {
  if (!t) return PathStatus::kBadArgument;
  // Forgetting the current value block is also needed when nodes are reset and both kinds share
  // one pool. No memory is freed here, and nodes that survive keep their value pointers unless
  // kPathClearValues is given too.
  if ((mode & kPathResetValues) || ((mode & kPathResetNodes) && t->valuePool == t->nodePool)) {
    t->valuesLeft = 0;
    t->nextValue = nullptr;
  }
  if (mode & kPathResetNodes) {
    t->nodesLeft = 0;
    t->nextNode = nullptr;
    rootInit(t);
  } else if (mode & kPathClearValues) {
    ntreeClearValues(t->root);
  }
  t->current = t->cursor = nullptr;
  return PathStatus::kDone;
}

// The names are pointers into the nodes themselves, so they hold only until the nodes are reset.
PathStatus ntreeNodeInfo(NamePathTree* t, NamePathNodeInfo* info) {
  if (!t || !info) return PathStatus::kBadArgument;
  NamePathNode* n = t->current ? t->current : t->root;
  info->name = &n->name;
  info->value = n->value;
  info->flags = n->flags;
  info->firstChild = n->firstChild ? &n->firstChild->name : nullptr;
  info->lastChild = n->lastChild ? &n->lastChild->name : nullptr;
  return PathStatus::kDone;
}

}  // namespace qtx
