// A tree of named nodes addressed by paths of names, with a wildcard component "*", optional
// folding of names to upper case and a value on each node. Nodes come from pool blocks and
// are never freed one by one; the whole tree is emptied at once.
#pragma once

#include <cstdint>

#include "engine/eng_status.h"
#include "host/context.h"
#include "host/util/tree.h"

namespace qtx {

struct NamePathComponent {
  int16_t length;
  char name[32];
};

struct NamePathNode {
  TreeNode links;               // in the parent's child index
  TreeHolder children;          // keyed by the 32 bytes of the key names
  NamePathNode* firstChild;
  NamePathNode* lastChild;
  NamePathNode* previous;
  NamePathNode* next;
  NamePathNode* parent;
  uint32_t flags;               // bit 0: the value is the caller's pointer
  uint16_t keyLength;
  char key[32];                 // folded when the tree folds, zero-padded
  Name32 name;                  // as passed in
  void* value;
  int32_t childCount;
};

struct NamePathTreeParameters {
  HostPool* nodePool;
  HostPool* valuePool;          // null: values by reference only
  uint32_t valueSize;
  uint32_t flags;               // bit 0: fold names to upper case
};

struct NamePathTree {
  HostPool* nodePool;
  HostPool* valuePool;
  uint32_t valueSize;
  uint32_t flags;
  int32_t nodesLeft;
  NamePathNode* nextNode;
  int32_t valuesLeft;
  uint8_t* nextValue;
  NamePathNode* root;
  NamePathNode* current;
  NamePathNode* cursor;
  NamePathNode rootNode;
};

struct NamePathNodeInfo {
  const Name32* name;
  void* value;
  uint32_t flags;
  const Name32* firstChild;
  const Name32* lastChild;
};

inline constexpr int32_t kPathRelative = 1, kPathMustExist = 2, kPathCursorLast = 4;
inline constexpr int32_t kPathByReference = 1, kPathMakeCurrent = 2;
inline constexpr int32_t kPathResetValues = 1, kPathResetNodes = 2, kPathClearValues = 4;

PathStatus ntreeCreate(const NamePathTreeParameters* parameters, NamePathTree** out);
PathStatus ntreeNavigate(NamePathTree* tree, int32_t mode, int32_t count, const NamePathComponent* path);
PathStatus ntreeAddChild(NamePathTree* tree, int32_t mode, const char* name, int32_t length, void* value);
PathStatus ntreeFindChild(NamePathTree* tree, const char* name, int32_t length, void** value);
int32_t ntreeMatch(NamePathNode* node, int32_t fold, int32_t count, const NamePathComponent* path,
                   NamePathNode** deepest, NamePathNode** found);
PathStatus ntreeReset(NamePathTree* tree, int32_t mode);
void ntreeClearValues(NamePathNode* node);
PathStatus ntreeNodeInfo(NamePathTree* tree, NamePathNodeInfo* info);

}  // namespace qtx
