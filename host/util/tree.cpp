/*
 * Keeps caller-owned nodes in a threaded AVL tree ordered by a byte key inside each node, and
 * builds the text of a display format. Insertion descends while recording its path, hangs the node
 * in place of a thread, then climbs the path to adjust balances and does at most one single or
 * double rotation. Lookup uses the same comparison, so every call on one tree must pass the same
 * key offset and length. Bit 0 of a link marks a thread, which requires nodes at even addresses.
 */
#include "host/util/tree.h"

#include <cstring>

#include "host/module.h"
#include "host/services.h"
#include "host/util/strings.h"

namespace qtx {

namespace {

inline bool isThread(uintptr_t link) { return (link & 1u) != 0; }
inline TreeNode* nodeOf(uintptr_t link) { return reinterpret_cast<TreeNode*>(link & ~static_cast<uintptr_t>(1)); }
inline uintptr_t threadTo(TreeNode* node) { return reinterpret_cast<uintptr_t>(node) | 1u; }
inline uintptr_t childLink(TreeNode* node) { return reinterpret_cast<uintptr_t>(node); }

// Negative when the searched key sorts before the node's key. The order is that of unsigned bytes,
// and the offset counts from the start of the TreeNode.
int compareKey(const TreeNode* node, const void* key, int32_t offset, int32_t length) {
  return std::memcmp(key, reinterpret_cast<const char*>(node) + offset, static_cast<size_t>(length));
}

}  // namespace

// The key bytes must be filled in beforehand and must not change while the node is linked. On a
// duplicate the passed node is neither changed nor linked and stays with the caller.
TreeNode* treeInsert(TreeHolder* holder, TreeNode* node, int32_t offset, int32_t length) {
  if (!holder->root) {
    node->left = threadTo(nullptr);
    node->right = threadTo(nullptr);
    node->balance = 0;
    holder->root = node;
    return node;
  }
  // Ample: an AVL tree of 90 levels would need more than 10^18 nodes.
  constexpr int kMaxPath = 90;
  TreeNode* path[kMaxPath];
  int depth = 0;
  TreeNode* p = holder->root;
  const void* key = reinterpret_cast<const char*>(node) + offset;
  while (true) {
    int c = compareKey(p, key, offset, length);
    if (c == 0) return p;
    path[depth++] = p;
    if (c < 0) {
      if (isThread(p->left)) {
        // The new node takes over p's old thread on this side, so it must be read before p's link
        // is overwritten; its other thread leads to p itself.
        node->left = p->left;
        node->right = threadTo(p);
        p->left = childLink(node);
        break;
      }
      p = nodeOf(p->left);
    } else {
      if (isThread(p->right)) {
        node->right = p->right;
        node->left = threadTo(p);
        p->right = childLink(node);
        break;
      }
      p = nodeOf(p->right);
    }
  }
  node->balance = 0;

  // Walk back up: parents of balance 0 lean towards the new node.
  TreeNode* child = node;
  int i = depth - 1;
  while (i >= 0 && path[i]->balance == 0) {
    TreeNode* parent = path[i];
    parent->balance = (!isThread(parent->left) && nodeOf(parent->left) == child) ? -1 : 1;
    child = parent;
    --i;
  }
  if (i < 0) return node;

  // P is the nearest ancestor that already leaned. Above it nothing changes, because P's subtree
  // ends up with its former height in each case below.
  TreeNode* P = path[i];
  int childSide = (!isThread(P->left) && nodeOf(P->left) == child) ? -1 : 1;
  int b = P->balance;
  P->balance = 0;
  if (childSide != b) return node;  // the lighter side grew

  TreeNode* C = child;
  TreeNode* replacement;
  // Single rotation. After inserting 1, 2, 3, P is 1 and C is 2; C's left link is only a thread to
  // P, so P's right becomes a thread to C, and C becomes the root.
  if (C->balance == b) {
    C->balance = 0;
    if (b == 1) {
      P->right = isThread(C->left) ? threadTo(C) : C->left;
      C->left = childLink(P);
    } else {
      P->left = isThread(C->right) ? threadTo(C) : C->right;
      C->right = childLink(P);
    }
    replacement = C;
  } else {
    C->balance = 0;
    // Double rotation: G, the inner child of C, rises above both. Inserting 1, 3, 2 makes 2 the
    // root over 1 and 3. Where G has only a thread, the node below it gets a thread back to G.
    TreeNode* G = b == 1 ? nodeOf(C->left) : nodeOf(C->right);
    if (b == 1) {
      C->left = isThread(G->right) ? threadTo(G) : G->right;
      G->right = childLink(C);
      P->right = isThread(G->left) ? threadTo(G) : G->left;
      G->left = childLink(P);
    } else {
      C->right = isThread(G->left) ? threadTo(G) : G->left;
      G->left = childLink(C);
      P->left = isThread(G->right) ? threadTo(G) : G->right;
      G->right = childLink(P);
    }
    // G's shorter subtree leaves one side of P or C a level lower: P leans away from b if G leaned
    // towards b, otherwise C leans towards b.
    if (G->balance == b) P->balance = static_cast<int16_t>(-b);
    else if (G->balance != 0) C->balance = static_cast<int16_t>(b);
    G->balance = 0;
    replacement = G;
  }
  if (i == 0) {
    holder->root = replacement;
  } else {
    TreeNode* parent = path[i - 1];
    if (!isThread(parent->right) && nodeOf(parent->right) == P) parent->right = childLink(replacement);
    else parent->left = childLink(replacement);
  }
  return node;
}

TreeNode* treeFind(TreeNode* root, const void* key, int32_t offset, int32_t length) {
  TreeNode* p = root;
  while (p) {
    int c = compareKey(p, key, offset, length);
    if (c == 0) return p;
    uintptr_t link = c < 0 ? p->left : p->right;
    if (isThread(link)) return nullptr;
    p = nodeOf(link);
  }
  return nullptr;
}

void strFormatText(const FormatDescriptor* format, FormatText* text) {
  text->length = 0;
  std::memset(text->text, ' ', sizeof text->text);
  const char* name = hostFormatNameGet(hostInstance(), format->formatId, "        ");
  int32_t n = name ? static_cast<int32_t>(strTrimLength(name, 32)) : 0;
  char buffer[41];
  int32_t length;
  // Zero width or decimals are left out but the point stays: a name XYZ gives XYZ8.2, XYZ8., XYZ.2
  // or XYZ.
  if (format->width != 0 && format->decimals != 0)
    length = hostTextPrintf(buffer, sizeof buffer, "%*s%i.%i", n, name, static_cast<int>(format->width),
                            static_cast<int>(format->decimals));
  else if (format->width != 0)
    length = hostTextPrintf(buffer, sizeof buffer, "%*s%i.", n, name, static_cast<int>(format->width));
  else if (format->decimals != 0)
    length = hostTextPrintf(buffer, sizeof buffer, "%*s.%i", n, name, static_cast<int>(format->decimals));
  else
    length = hostTextPrintf(buffer, sizeof buffer, "%*s.", n, name);
  if (length > 40) length = 40;
  if (length < 0) length = 0;
  std::memcpy(text->text, buffer, static_cast<size_t>(length));
  text->length = static_cast<int16_t>(length);
}

}  // namespace qtx
