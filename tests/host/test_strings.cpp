// Blank-padded strings, the text buffer, the balanced tree and the code lookups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/util/lookup.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "host/util/textbuf.h"
#include "host/util/tree.h"
#include "tests/support/test_session.h"

using namespace qtx;
using qtx::test::SessionTest;

namespace {
std::string field(const char* p, size_t n) { return std::string(p, n); }
}  // namespace

TEST(Strings, CopyAndConcatenate) {
  char f[8];
  // A positive width gives a blank-padded field without a terminator: short text is padded, long
  // text is cut, and length 0 gives all blanks.
  strCopyPad("AB", 2, f, 5);
  EXPECT_EQ(field(f, 5), "AB   ");
  strCopyPad("ABCDEF", 6, f, 4);
  EXPECT_EQ(field(f, 4), "ABCD");
  strCopyPad("XYZ", 0, f, 5);
  EXPECT_EQ(field(f, 5), "     ");

  // The fill makes a missing terminator visible in the checks that follow.
  std::memset(f, 'x', sizeof f);
  // A negative size asks for a null-terminated result, and its magnitude includes the terminator:
  // -5 leaves room for four characters, -1 for the terminator alone. The return value counts the
  // characters copied.
  EXPECT_EQ(strCopyField("AB", 2, f, -5), 2);
  EXPECT_EQ(std::string(f), "AB");
  EXPECT_EQ(strCopyField("AB", 2, f, -1), 0);
  EXPECT_EQ(f[0], '\0');
  // A null source counts as empty even with a length of 3, and the field is still blanked.
  EXPECT_EQ(strCopyField(nullptr, 3, f, 3), 0);
  EXPECT_EQ(field(f, 3), "   ");

  char g[8];
  // The pieces follow as pointer and length pairs, here three of them. The separator also
  // surrounds an empty piece, so A, nothing and BC give "A..BC", 5 characters, padded to 6. With a
  // width of 3 the result is cut and the cut length returned.
  EXPECT_EQ(strConcat(g, 6, '.', 3, "A", 1, "", 0, "BC", 2), 5);
  EXPECT_EQ(field(g, 6), "A..BC ");
  EXPECT_EQ(strConcat(g, 3, '.', 3, "A", 1, "", 0, "BC", 2), 3);
  EXPECT_EQ(field(g, 3), "A..");
  // A separator of -1 puts nothing between the pieces, and the negative size again asks for a
  // terminator.
  EXPECT_EQ(strConcat(g, -7, -1, 2, "AB", 2, "CD", 2), 4);
  EXPECT_EQ(std::string(g), "ABCD");
}

TEST(Strings, CompareIgnoresTrailingBlanks) {
  // The sign of the expected value tells which side is greater, and the magnitude is the 1-based
  // position of the first difference. For "ab" and "abc" the shorter side counts as padded, so a
  // blank meets 'c' at position 3 and the answer is -3.
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"ab", "ab  ", 0}, {"ab", "abc", -3}, {"abd", "abc", 3}, {"", "  x", -3}, {"  x", "", 3}, {"", "", 0},
      {"abc", "ab", 3},  {"a", "b", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(strCompare(c.a, std::strlen(c.a), c.b, std::strlen(c.b)), c.expected) << c.a << " / " << c.b;
  // A null pointer compares as all blanks, whatever length comes with it.
  EXPECT_EQ(strCompare(nullptr, 5, "   ", 3), 0);
}

TEST(Strings, JustifySearchAndNumbers) {
  struct Case {
    char mode;
    const char* result;
    int start;
  };
  // The text "ab" has length 2 in a width of 10: centring starts it at (10 - 2) / 2 = 4, right
  // justification at 10 - 2 = 8. An unknown mode leaves the text where it is and reports its
  // present start, 2.
  for (const Case& c : {Case{'C', "    ab    ", 4}, Case{'R', "        ab", 8}, Case{'L', "ab        ", 0},
                        Case{'x', "  ab      ", 2}}) {
    char text[11] = "  ab      ";
    int32_t trimmed = -1, start = -1;
    strJustify(text, 10, c.mode, &trimmed, &start);
    EXPECT_EQ(std::string(text), c.result) << c.mode;
    EXPECT_EQ(trimmed, 2);
    EXPECT_EQ(start, c.start) << c.mode;
  }
  char blanks[5] = "    ";
  EXPECT_EQ(strJustifyLength(blanks, 4, 'C'), 0);

  EXPECT_EQ(strIndex("ABCABC", 6, "CA", 2), 2);
  // Positions count from 0. A pattern length of -1 means the pattern is null-terminated and is
  // measured first.
  EXPECT_EQ(strIndex("ABCABC", 6, "BC", -1), 1);
  // An empty text contains nothing, so the answer is -1, while an empty pattern in a non-empty
  // text is found at position 0.
  EXPECT_EQ(strIndex("", 0, "A", 1), -1);
  EXPECT_EQ(strIndex("ABC", 3, "X", 0), 0);
  EXPECT_EQ(strIndexChar(nullptr, 3, 'a'), -1);
  EXPECT_EQ(strIndexChar("xya", 3, 'a'), 2);

  char digits[12];
  // The smallest 32-bit integer has no positive counterpart in its type, so it can't simply be
  // negated before its digits are taken. The 11 characters include the sign.
  EXPECT_EQ(strFromInt(-2147483648, digits), 11);
  EXPECT_EQ(field(digits, 11), "-2147483648");
  EXPECT_EQ(strFromInt(0, digits), 1);
  EXPECT_EQ(digits[0], '0');

  std::string forty(40, ' ');
  EXPECT_EQ(strTrimLength(forty.data(), 40), 0);
  forty[0] = 'A';
  EXPECT_EQ(strTrimLength(forty.data(), 40), 1);
  EXPECT_EQ(strAllChar('x', "xxx", 3), 1);
  EXPECT_EQ(strAllChar('x', "xyx", 3), 0);
  // An empty text has no character that differs, so the answer is 1.
  EXPECT_EQ(strAllChar('x', "", 0), 1);
  double values[3] = {1.0, 2.0, std::nan("")};
  // The NaN is in the third place, so a count of 2 must not see it.
  EXPECT_EQ(numAnyNaN(values, 2), 0);
  EXPECT_EQ(numAnyNaN(values, 3), 1);
}

TEST_F(SessionTest, EqualNoCaseUsesTheHostsTable) {
  EXPECT_EQ(strEqualNoCase("Sales", 5, "SALES", 5), 1);
  // Unlike strCompare, trailing blanks count here: lengths 5 and 6 are never equal.
  EXPECT_EQ(strEqualNoCase("Sales", 5, "SALES ", 6), 0);
  EXPECT_EQ(strEqualNoCase("", 0, "", 0), 1);
  EXPECT_EQ(strEqualNoCase("Sale1", 5, "SALE2", 5), 0);
}

TEST_F(SessionTest, TextBufferGrowsInKilobyteSteps) {
  TextBuffer b;
  bufInit(&b, host.pool());
  EXPECT_EQ(bufAppend(&b, "", 0), 0);
  // Appending nothing succeeds without allocating a block.
  EXPECT_EQ(b.capacity, 0);
  EXPECT_EQ(bufAppend(&b, "x", -1), -1);
  std::vector<char> bytes(40000, 'a');
  EXPECT_EQ(bufAppend(&b, bytes.data(), 10), 0);
  // The first block has at least 8192 bytes, even for 10 characters.
  EXPECT_EQ(b.capacity, 8192);
  EXPECT_EQ(bufAppend(&b, bytes.data(), 7990), 0);
  // 10 + 7990 = 8000 still fits in 8192; 500 more make 8500, and the capacity doubles.
  EXPECT_EQ(bufAppend(&b, bytes.data(), 500), 0);
  EXPECT_EQ(b.capacity, 16384);
  EXPECT_EQ(bufAppend(&b, bytes.data(), 40000), 0);
  // Doubling to 32768 would not hold 48500 bytes, so the old capacity plus the request, 56384, is
  // rounded up to whole kilobytes: 57344.
  EXPECT_EQ(b.capacity, (16384 + 40000 + 1023) / 1024 * 1024);
  EXPECT_EQ(b.used, 48500);
  char* block = b.block;
  bufClear(&b);
  EXPECT_EQ(bufAppend(&b, "abc", 3), 0);
  EXPECT_EQ(b.block, block);  // reused
  EXPECT_EQ(field(b.block, 3), "abc");
  bufFree(&b);
  EXPECT_EQ(b.block, nullptr);

  TextBuffer big;
  bufInit(&big, host.pool());
  bufAppend(&big, bytes.data(), 9000);
  // A first request above 8192 is only rounded up to whole kilobytes: 9000 becomes 9 * 1024.
  EXPECT_EQ(big.capacity, 9216);
  // A block that cannot grow leaves the text as it was.
  host.session().failAllocationAfter(1);
  // 9000 + 1000 passes the capacity of 9216, so this append has to allocate, and the failure is
  // answered with 1.
  EXPECT_EQ(bufAppend(&big, bytes.data(), 1000), 1);
  EXPECT_EQ(big.used, 9000);
  hostConditionReport(hostConditionPending());
}

TEST(Strings, BoundedNameList) {
  // Builds a name as the list expects it: a 16-bit length in native byte order, then the
  // characters without a terminator.
  auto name = [](const std::string& s) {
    std::vector<char> n(2 + s.size());
    uint16_t len = static_cast<uint16_t>(s.size());
    std::memcpy(n.data(), &len, 2);
    std::memcpy(n.data() + 2, s.data(), s.size());
    return n;
  };
  NameList256 list{};
  list.length = 250;
  // 250 + 5 characters + the separator fill the 256 bytes exactly.
  strListAppend(&list, name("ABCDE").data(), ',');
  EXPECT_EQ(list.length, 256);
  EXPECT_EQ(field(list.text + 250, 6), "ABCDE,");

  list.length = 252;
  // Only 4 bytes are left, so "... " takes the place of the whole name. The length of 256 then
  // marks the list as full, and later names are ignored.
  strListAppend(&list, name("ABCDE").data(), ',');
  EXPECT_EQ(list.length, 256);
  EXPECT_EQ(field(list.text + 252, 4), "... ");
  strListAppend(&list, name("Z").data(), 0);
  EXPECT_EQ(list.length, 256);

  list.length = 251;
  // A separator of 0 takes no byte, so 251 + 5 still fits.
  strListAppend(&list, name("VWXYZ").data(), 0);
  EXPECT_EQ(list.length, 256);
  EXPECT_EQ(field(list.text + 251, 5), "VWXYZ");
}

namespace {
// The node must stay the first member: the tests cast between TreeNode and KeyNode pointers, and
// the tree finds the key by its offset from the node.
struct KeyNode {
  TreeNode node;
  char key;
};
// Nodes are aligned, so bit 0 of a real child pointer is clear and can mark a thread, a link to
// the in-order neighbour.
bool isThread(uintptr_t link) { return link & 1u; }
TreeNode* nodeOf(uintptr_t link) { return reinterpret_cast<TreeNode*>(link & ~uintptr_t{1}); }
// Checks heights, balances and in-order threading; returns the height.
int checkSubtree(TreeNode* n) {
  // A thread counts as an empty subtree; following it would lead back to an ancestor and the
  // recursion would not end.
  int lh = isThread(n->left) ? 0 : checkSubtree(nodeOf(n->left));
  int rh = isThread(n->right) ? 0 : checkSubtree(nodeOf(n->right));
  EXPECT_EQ(n->balance, rh - lh);
  EXPECT_LE(std::abs(rh - lh), 1);
  return 1 + std::max(lh, rh);
}
}  // namespace

TEST(Tree, InsertBalancesAndThreads) {
  // The first two orders need a single rotation, the last two a double one, and all four must end
  // with 2 at the root.
  for (const char* order : {"123", "321", "312", "132"}) {
    KeyNode nodes[3];
    TreeHolder holder{nullptr};
    for (int i = 0; i < 3; ++i) {
      nodes[i].key = order[i];
      EXPECT_EQ(treeInsert(&holder, &nodes[i].node, offsetof(KeyNode, key), 1), &nodes[i].node);
    }
    auto* root = reinterpret_cast<KeyNode*>(holder.root);
    EXPECT_EQ(root->key, '2') << order;
    EXPECT_EQ(root->node.balance, 0);
    auto* left = reinterpret_cast<KeyNode*>(nodeOf(root->node.left));
    auto* right = reinterpret_cast<KeyNode*>(nodeOf(root->node.right));
    EXPECT_EQ(left->key, '1');
    EXPECT_EQ(right->key, '3');
    EXPECT_EQ(left->node.left, uintptr_t{1});  // null thread at the smallest node
    EXPECT_EQ(nodeOf(left->node.right), holder.root);
    EXPECT_EQ(right->node.right, uintptr_t{1});
    EXPECT_EQ(nodeOf(right->node.left), holder.root);
  }
  // Many keys: the tree stays balanced, every key is found, an existing key is returned.
  std::vector<KeyNode> many(200);
  TreeHolder holder{nullptr};
  for (int i = 0; i < 200; ++i) {
    // 37 and 200 have no common factor, so the 200 keys are distinct; they stay distinct when
    // narrowed to 8 bits.
    many[i].key = static_cast<char>((i * 37) % 200);
    treeInsert(&holder, &many[i].node, offsetof(KeyNode, key), 1);
  }
  // A balanced tree of height 11 needs at least 232 nodes, so 200 nodes can't be higher than 10.
  EXPECT_LE(checkSubtree(holder.root), 10);
  KeyNode dup{};
  dup.key = many[5].key;
  EXPECT_EQ(treeInsert(&holder, &dup.node, offsetof(KeyNode, key), 1), &many[5].node);
  // The rejected node is left untouched; an inserted leaf would hold threads, whose low bit is
  // set.
  EXPECT_EQ(dup.node.left, 0u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(treeFind(holder.root, &many[i].key, offsetof(KeyNode, key), 1), &many[i].node);
  // As a byte, -5 is 251, above the largest key, 199.
  char absent = static_cast<char>(-5);
  EXPECT_EQ(treeFind(holder.root, &absent, offsetof(KeyNode, key), 1), nullptr);
  EXPECT_EQ(treeFind(nullptr, &absent, offsetof(KeyNode, key), 1), nullptr);
}

TEST_F(SessionTest, LookupsGiveKeywordsAndLabels) {
  KeywordText k;
  LabelText l;
  EXPECT_EQ(accMethodKeyword(12, &k, &l), 0);
  EXPECT_EQ(k.length, 1);
  // The text is blank-padded beyond its length.
  EXPECT_EQ(field(k.text, 2), "N ");
  // Codes end at 13; an unknown one returns -1 but still fills both texts.
  EXPECT_EQ(accMethodKeyword(14, &k, &l), -1);
  EXPECT_EQ(field(k.text, k.length), "UNKNOWN");
  EXPECT_EQ(field(l.text, l.length), "Unknown Accumulation");
  // Every known code of the three tables has a keyword and a catalog label.
  for (int code = -1; code < 100; ++code) {
    // Codes without an entry are skipped here, so gaps in this table are allowed.
    if (fitStatKeyword(code, &k, &l) == 0) {
      EXPECT_GT(l.length, 0) << code;
      EXPECT_NE(field(l.text, l.length).find("Unknown"), 0u) << code;
    }
    if (code <= 13 && code >= 0) {
      EXPECT_EQ(accMethodKeyword(code, &k, &l), 0);
    }
  }
  // The label may be null when only the keyword is wanted.
  EXPECT_EQ(fitStatKeyword(85, &k, nullptr), 0);
  EXPECT_EQ(field(k.text, k.length), "MASE");
  EXPECT_EQ(xformKeyword(1, &k, &l), 0);
  EXPECT_EQ(k.length, 8);
  EXPECT_EQ(xformKeyword(5, &k, &l), 0);
  EXPECT_EQ(field(k.text, k.length), "AUTO");
  EXPECT_EQ(xformKeyword(10, &k, &l), -1);
  EXPECT_EQ(field(l.text, l.length), "Unknown Transformation");
  // A label absent from the catalog would leave this message in the log, so one check covers all
  // the lookups above.
  EXPECT_EQ(host.log().find("not in the message catalog"), std::string::npos) << host.log();
}
