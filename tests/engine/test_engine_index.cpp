// The named path tree and what the engine builds on it: the INEST= rows found by series, by
// wildcard and by model, the independent-variable names written to OUTINDEP=.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/eng_pathtree.h"
#include "engine/eng_state.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

NamePathComponent c(const char* text) {
  NamePathComponent p{};
  p.length = static_cast<int16_t>(std::strlen(text));
  std::memcpy(p.name, text, static_cast<size_t>(p.length));
  return p;
}

class PathTreeTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    NamePathTreeParameters p{host.pool(), nullptr, 0, 1};
    ASSERT_EQ(ntreeCreate(&p, &tree), PathStatus::kDone);
  }
  NamePathTree* tree = nullptr;
};

TEST_F(PathTreeTest, FoldingWildcardsAndLimits) {
  int a = 1, b = 2;
  const NamePathComponent sl1m1[] = {c("S"), c("L1"), c("M1")};
  const NamePathComponent sl2m2[] = {c("S"), c("L2"), c("M2")};
  ASSERT_EQ(ntreeNavigate(tree, 0, 3, sl1m1), PathStatus::kDone);
  ASSERT_EQ(ntreeAddChild(tree, 0, nullptr, 0, &a), PathStatus::kDone);
  ASSERT_EQ(ntreeNavigate(tree, 0, 3, sl2m2), PathStatus::kDone);
  ASSERT_EQ(ntreeAddChild(tree, 0, nullptr, 0, &b), PathStatus::kDone);
  // S, *, M2 finds the node under L2 although L1 comes first.
  const NamePathComponent wild[] = {c("s"), c("*"), c("m2")};
  ASSERT_EQ(ntreeNavigate(tree, kPathMustExist, 3, wild), PathStatus::kDone);
  void* value = nullptr;
  ASSERT_EQ(ntreeFindChild(tree, nullptr, 0, &value), PathStatus::kDone);
  EXPECT_EQ(value, &b);
  const NamePathComponent missing[] = {c("S"), c("*"), c("M3")};
  EXPECT_EQ(ntreeNavigate(tree, kPathMustExist, 3, missing), PathStatus::kNotFound);
  // The same name in another case is the same key.
  ASSERT_EQ(ntreeNavigate(tree, 0, 1, sl1m1), PathStatus::kDone);
  EXPECT_EQ(ntreeAddChild(tree, 0, "l1", 2, nullptr), PathStatus::kKeyExists);
  // A name longer than 32 characters is refused and creates nothing.
  NamePathComponent tooLong{};
  tooLong.length = 33;
  const NamePathComponent path[] = {c("T"), tooLong};
  EXPECT_EQ(ntreeNavigate(tree, 0, 2, path), PathStatus::kBadArgument);
  const NamePathComponent t[] = {c("T")};
  EXPECT_EQ(ntreeNavigate(tree, kPathMustExist, 1, t), PathStatus::kNotFound);
  // Moving up from depth 2: two levels make the root current, five leave no current node.
  ASSERT_EQ(ntreeNavigate(tree, 0, 2, sl1m1), PathStatus::kDone);
  ASSERT_EQ(ntreeNavigate(tree, kPathRelative, -2, nullptr), PathStatus::kDone);
  NamePathNodeInfo info{};
  ASSERT_EQ(ntreeNodeInfo(tree, &info), PathStatus::kDone);
  EXPECT_EQ(std::string(info.name->text, info.name->length), "_ROOT_");
  ASSERT_EQ(ntreeNavigate(tree, 0, 2, sl1m1), PathStatus::kDone);
  ASSERT_EQ(ntreeNavigate(tree, kPathRelative, -5, nullptr), PathStatus::kDone);
  EXPECT_EQ(ntreeNavigate(tree, kPathRelative, 0, nullptr), PathStatus::kBadArgument);
  // A reset forgets every node.
  ASSERT_EQ(ntreeReset(tree, kPathResetNodes), PathStatus::kDone);
  ASSERT_EQ(ntreeNodeInfo(tree, &info), PathStatus::kDone);
  EXPECT_EQ(info.firstChild, nullptr);
  EXPECT_EQ(info.lastChild, nullptr);
}

class InputRowsTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    run.runPool = host.pool();
    run.estimatesInput.object = this;  // only its presence matters here
  }
  // The index lives in pools of the step that made it.
  void create() { ASSERT_EQ(engInputRowIndexCreate(&run), InputIndexStatus::kDone); }
  void add(const char* name, const char* select, const char* model, int tag) {
    uint8_t row[400];
    std::memset(row, ' ', sizeof row);
    const char* fields[3] = {name, select, model};
    for (int i = 0; i < 3; ++i) std::memcpy(row + i * 34 + 2, fields[i], std::strlen(fields[i]));
    row[399] = static_cast<uint8_t>(tag);
    ASSERT_EQ(engInputRowAdd(&run, row), InputIndexStatus::kDone);
  }
  static Name32 n(const char* text) {
    Name32 r{};
    std::memset(r.text, ' ', 32);
    r.length = static_cast<uint16_t>(std::strlen(text));
    std::memcpy(r.text, text, r.length);
    return r;
  }
  std::vector<int> tags() {
    std::vector<int> out;
    InputRowEntry* cursor = nullptr;
    const uint8_t* row = nullptr;
    for (;;) {
      EXPECT_EQ(engInputRowsNext(&run, &cursor, &row), InputIndexStatus::kDone);
      if (!row) break;
      out.push_back(row[399]);
      if (out.size() > 10) break;
    }
    return out;
  }
  EngineRunState run{};
};

TEST_F(InputRowsTest, FoundBySeriesWildcardAndModel) {
  host.runAsStep([&] {
    create();
    add("sales", "L1", "M1", 1);
    add("SALES", "L2", "M2", 2);
    add("SALES", "L2", "M2", 3);
    add("SALES", "L2", "M2", 4);
    add("", "L1", "M1", 5);
    VariableRecord v{};
    v.name = n("SALES");
    Name32 m2 = n("M2"), l1 = n("L1"), m1 = n("M1");
    // By model through the wildcard; three rows of one path come back in reading order.
    ASSERT_EQ(engInputRowsFind(&run, &v, &m2, nullptr), InputIndexStatus::kDone);
    EXPECT_EQ(tags(), (std::vector<int>{2, 3, 4}));
    ASSERT_EQ(engInputRowsFind(&run, &v, &m1, &l1), InputIndexStatus::kDone);
    EXPECT_EQ(tags(), (std::vector<int>{1}));
    EXPECT_EQ(engInputRowsFind(&run, &v, &m1, &m2), InputIndexStatus::kFailed);
    // The series alone: its first and last selection names, no row.
    const Name32* first = nullptr;
    const Name32* last = nullptr;
    const uint8_t* row = nullptr;
    ASSERT_EQ(engInputRowLookup(&run, &v, nullptr, nullptr, &first, &last, &row), InputIndexStatus::kDone);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::string(first->text, first->length), "L1");
    EXPECT_EQ(std::string(last->text, last->length), "L2");
    EXPECT_EQ(row, nullptr);
    // A row without _NAME_ is found by no lookup.
    VariableRecord blank{};
    blank.name = n("");
    EXPECT_EQ(engInputRowsFind(&run, &blank, nullptr, nullptr), InputIndexStatus::kFailed);
  });
}

TEST_F(InputRowsTest, NamesWrittenToOutindep) {
  run.nodePool = host.pool();
  run.outputs[kOutIndep].object = this;
  run.inputVarCount = 3;
  run.stochasticVarCount = 2;
  run.controlVarCount = 1;
  host.runAsStep([&] {
    ASSERT_EQ(engIndepNamesCreate(&run), RunTableStatus::kDone);
    ASSERT_NE(run.indepNameList, nullptr);
    EXPECT_EQ(run.indepNameList->initialBlock, 10);
    EXPECT_EQ(engIndepNameWritten(&run, "price", 5), 0);
    EXPECT_EQ(engIndepNameAdd(&run, "price", 5), IndepNameStatus::kDone);
    EXPECT_EQ(engIndepNameAdd(&run, "price", 5), IndepNameStatus::kNotRecorded);
    EXPECT_EQ(engIndepNameWritten(&run, "price", 5), 1);
    EXPECT_EQ(engIndepNameWritten(&run, "PRICE", 5), 0);  // case counts
    // Blocks double up to 50.
    for (int i = 0; i < 200; ++i) {
      std::string name = "v" + std::to_string(i);
      ASSERT_EQ(engIndepNameAdd(&run, name.data(), static_cast<int32_t>(name.size())), IndepNameStatus::kDone);
    }
    EXPECT_EQ(run.indepNameList->nextBlock, 50);
    EXPECT_EQ(run.indepNameList->count, 201);
    engIndepNamesReset(&run);
    EXPECT_EQ(engIndepNameWritten(&run, "price", 5), 0);
  });
  run.inputVarCount = 60;
  run.indepNameList = nullptr;
  host.runAsStep([&] { (void)engIndepNamesCreate(&run); });
  EXPECT_EQ(run.indepNameList->initialBlock, 50);
}

}  // namespace
