// Building the series reader from the data sets the statements named.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/grammar/semantics.h"
#include "tests/host/test_diag_import.h"
#include "tests/support/test_session.h"

using namespace qtx;
using namespace qtx::test;

namespace {

// Hands hand-built source lists to the series reader's import and checks whether the reader stays
// single or becomes multi-source. add links entries into a circular list around a sentinel, import
// creates a reader and builds it through the handle, and the importReader functions look at the
// result. Entries must be added before import; the fixture owns them and deletes the reader it
// holds at the end.
class DiagImportTest : public SessionTest {
 protected:
  DiagImportTest() { list.sentinel.next = list.sentinel.previous = &list.sentinel; }
  ~DiagImportTest() override {
    if (reader) importReaderDelete(reader);
  }
  // An entry as the parse leaves it; the data set objects are never looked at.
  void add(int32_t kind, int32_t taken) {
    auto e = std::make_unique<ZtsSourceEntry>();
    e->kind = kind;
    // The address serves as the identity of the data set. It is taken before the push, so entry k
    // gets &objects[k], and the array limits a test to 64 entries.
    e->dataSet.object = &objects[entries.size()];
    e->variablesTaken = taken;
    // Inserting before the sentinel appends at the tail, so the list keeps the order of the calls.
    // The self-linked sentinel makes the empty list no special case.
    e->link.previous = list.sentinel.previous;
    e->link.next = &list.sentinel;
    list.sentinel.previous->next = &e->link;
    list.sentinel.previous = &e->link;
    if (kind == kSourceMain) list.mainCount = 1;
    else ++list.furtherCount;
    ++list.total;
    entries.push_back(std::move(e));
  }
  int32_t import() {
    // Overwrites reader without deleting it, so a test that imports twice calls importReaderDelete
    // in between.
    reader = importReaderNew(host.pool());
    return importReaderBuild(reader, &handle);
  }
  ZtsSemanticsList list{};
  ZtsSemanticsList* handle = &list;
  std::vector<std::unique_ptr<ZtsSourceEntry>> entries;
  int objects[64] = {};
  SeriesReader* reader = nullptr;
};

TEST_F(DiagImportTest, FurtherSourcesWithoutVariablesKeepTheReaderSingle) {
  add(kSourceMain, 2);
  add(kSourceFurther, 0);
  ASSERT_EQ(import(), 0);
  EXPECT_FALSE(importReaderIsMulti(reader));
  EXPECT_EQ(importReaderDataSet(reader), &objects[0]);
}

TEST_F(DiagImportTest, AFurtherSourceWithVariablesMakesItMultiSource) {
  add(kSourceMain, 1);
  add(kSourceFurther, 0);
  add(kSourceFurther, 1);
  ASSERT_EQ(import(), 0);
  EXPECT_TRUE(importReaderIsMulti(reader));
}

TEST_F(DiagImportTest, EmptyListGivesAReaderWithoutDataSet) {
  ASSERT_EQ(import(), 0);
  EXPECT_FALSE(importReaderIsMulti(reader));
  EXPECT_EQ(importReaderDataSet(reader), nullptr);
}

TEST_F(DiagImportTest, ManyFurtherSourcesNeedMemory) {
  add(kSourceMain, 1);
  // Just the last of the 33 further sources takes variables, so the whole list has to be walked to
  // find it.
  for (int i = 0; i < 33; ++i) add(kSourceFurther, i == 32 ? 1 : 0);
  host.session().failAllocationAfter(1);
  EXPECT_EQ(import(), 8);
  // Zero turns the failure off again, so the same list can then be imported.
  host.session().failAllocationAfter(0);
  importReaderDelete(reader);
  ASSERT_EQ(import(), 0);
  EXPECT_TRUE(importReaderIsMulti(reader));
}

// More further sources with variables than the array kept on the stack holds: each becomes a
// source of the reader, in the order named, and those without variables are left out.
TEST_F(DiagImportTest, MoreThanThirtyTwoSourcesAreAllRead) {
  add(kSourceMain, 1);
  std::vector<void*> used;
  for (int i = 0; i < 45; ++i) {
    // Leaves out i = 4, 13, 22, 31 and 40, so 40 of the 45 further sources take variables, and 41
    // sources remain with the main one.
    add(kSourceFurther, i % 9 == 4 ? 0 : 1);
    if (i % 9 != 4) used.push_back(&objects[entries.size() - 1]);
  }
  ASSERT_EQ(used.size(), 40u);
  ASSERT_EQ(import(), 0);
  ASSERT_TRUE(importReaderIsMulti(reader));
  ASSERT_EQ(importReaderSourceCount(reader), 41);
  EXPECT_EQ(importReaderSourceDataSet(reader, 0), &objects[0]);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(importReaderSourceDataSet(reader, i + 1), used[static_cast<size_t>(i)]) << i;
}

TEST_F(DiagImportTest, NoParseStopsTheStep) {
  reader = importReaderNew(host.pool());
  // The step ends inside the call, so there is no status to compare; the code comes from
  // runAsStep.
  EXPECT_EQ(host.runAsStep([this] { importReaderBuild(reader, nullptr); }), 9999);
  EXPECT_NE(host.log().find("ZTSIOImport: No ZTS_PROC context established"), std::string::npos) << host.log();
}

}  // namespace
