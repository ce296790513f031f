// A threaded, height-balanced binary search tree whose nodes belong to the caller, and the
// text form of a display format.
#pragma once

#include <cstdint>

namespace qtx {

// The first fields of every node put into a tree. A link with bit 0 set is a thread: no child
// on that side, and the link (bit 0 cleared) is the in-order neighbour, null at the ends.
struct TreeNode {
  uintptr_t left;
  uintptr_t right;
  int16_t balance;
};

struct TreeHolder {
  TreeNode* root;
};

// Returns the new node, or the node already in the tree with an equal key.
TreeNode* treeInsert(TreeHolder* holder, TreeNode* node, int32_t keyOffset, int32_t keyLength);
TreeNode* treeFind(TreeNode* root, const void* key, int32_t keyOffset, int32_t keyLength);

struct FormatDescriptor {
  int16_t width;
  int16_t decimals;
  int32_t formatId;
};
struct FormatText {
  int16_t length;
  char text[40];
};
void strFormatText(const FormatDescriptor* format, FormatText* text);

}  // namespace qtx
