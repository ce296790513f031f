// Loading selection lists with their members: nesting, cycles, shared lists, missing members.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "spec/loader.h"
#include "spec/xml.h"
#include "tests/support/test_session.h"

using namespace qtx;
namespace fs = std::filesystem;

namespace {

// The text is blank-filled to its full width and the length is kept beside it; there is no
// terminator. The copy has no bound of its own, so s must not be longer than n.text.
Name32 name(const std::string& s) {
  Name32 n;
  std::memset(n.text, ' ', sizeof n.text);
  std::memcpy(n.text, s.data(), s.size());
  n.length = static_cast<uint16_t>(s.size());
  return n;
}
std::string str(const Name32& n) { return std::string(n.text, n.length); }

// Every member is written as a ModelSpec element, whether the name stands for a specification or
// for another list; the loader finds out which from the document it reads. Names go in unescaped,
// so they must hold no quotes or markup characters.
std::string listDoc(std::initializer_list<const char*> members, const char* root = "ModelSelection") {
  std::string d = std::string("<") + root + ">";
  for (const char* m : members) d += std::string("<ModelSpec file=\"") + m + "\"/>";
  return d + "</" + root + ">";
}

// The search resumes one character after each hit, so overlapping occurrences count too: "aa" is
// found twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The loader is made by the first call of load() and kept for the later ones, so a test that loads
// twice also checks that nothing of the first load spoils the second.
class LoaderTest : public qtx::test::SessionTest {
 protected:
  // The folder and the library must be there before the catalog is opened, and the catalog before
  // put() can write to it.
  void SetUp() override {
    fs::path lib = host.session().workDir() / "lib";
    fs::create_directories(lib);
    host.session().assignLibrary("MODELS", lib);
    ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
    int32_t id = -1;
    // 12 is the length of the name, and mode 8 creates the catalog when it is absent. As the first
    // one opened it gets id 0, the id that put() writes to.
    ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 8, &id), RepoResult::kOk);
    put("S1", "<ESMSpec/>");
    put("S2", "<ARIMAXSpec/>");
    put("S3", "<UCMSpec/>");
    put("NOTADOC", "<Whatever/>");
  }

  // Storing under a name that exists replaces the entry, which lets a test change one of the
  // entries made by SetUp.
  void put(const std::string& entry, const std::string& text, const char* description = nullptr) {
    // The repository is lent the caller's bytes for the length of the write; nothing is copied
    // here.
    repo->text = const_cast<char*>(text.data());
    repo->textLength = static_cast<int32_t>(text.size());
    ASSERT_EQ(repoWriteEntry(repo, 0, entry.data(), static_cast<int32_t>(entry.size()), 1, description, nullptr, 0),
              RepoResult::kOk);
    // The loan ends here. With the pointer and the capacity cleared, a later read cannot take the
    // test's string for a text block of its own and write into it.
    repo->text = nullptr;
    repo->textCapacity = 0;
  }

  LoaderResult load(const std::string& top, SelectionList** list, int32_t flags = 0) {
    if (!loader) {
      // EXPECT and not ASSERT, because ASSERT returns without a value and this function has a
      // result.
      EXPECT_EQ(selLoaderCreate(host.pool(), repo, flags, &loader), LoaderResult::kOk);
    }
    // The flags given at creation count for the first call only, so they are set again before each
    // load.
    loader->flags = flags;
    Name32 n = name(top);
    return selLoaderLoad(loader, &n, list);
  }

  ModelRepository* repo = nullptr;
  SelectionListLoader* loader = nullptr;
};

}  // namespace

TEST_F(LoaderTest, NestedListsAreLoadedWithEveryMember) {
  put("A", listDoc({"S1", "B"}));
  put("B", listDoc({"S2"}, "ModelCombination"));
  SelectionList* a = nullptr;
  ASSERT_EQ(load("A", &a), LoaderResult::kOk);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->memberCount, 2);
  EXPECT_EQ(a->members[0].status, kDocEsmSpec);
  // The text was stored without a line break. Entries are kept as records that each end in one, so
  // it comes back with a newline added.
  EXPECT_STREQ(a->members[0].text, "<ESMSpec/>\n");
  EXPECT_EQ(a->members[1].status, kDocModelCombination);
  SelectionList* b = a->members[1].nestedList;
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->kind, 20);
  ASSERT_EQ(b->memberCount, 1);
  EXPECT_EQ(b->members[0].status, kDocArimaxSpec);
  // A and B are counted, S1 and S2 are not: the table holds the names of lists, not of
  // specifications.
  EXPECT_EQ(loader->names->count, 2);
  EXPECT_EQ(loader->names->stackTop, nullptr);  // every name came off the stack
  EXPECT_EQ(host.log().find("WARNING"), std::string::npos) << host.log();
}

TEST_F(LoaderTest, AListThatNamesItselfIsLeftOutOfItself) {
  put("A", listDoc({"S1", "A"}));
  SelectionList* a = nullptr;
  // Without the strict flag a cycle costs a member and not the load: the result reports the loss,
  // and the list is still handed back with S1.
  EXPECT_EQ(load("A", &a), LoaderResult::kDropped);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->memberCount, 1);
  EXPECT_EQ(str(a->members[0].file), "S1");
  EXPECT_NE(host.log().find("The model selection list A names the list A, which is already being loaded"),
            std::string::npos)
      << host.log();
}

TEST_F(LoaderTest, ACycleThroughAMemberListEndsThatList) {
  put("A", listDoc({"S1", "B", "S2"}));
  put("B", listDoc({"S3", "A"}));
  SelectionList* a = nullptr;
  // B fails as a whole, although its member S3 is fine, because it names a list that is still
  // being loaded. A is the top list, so it only drops B and goes on to S2.
  EXPECT_EQ(load("A", &a), LoaderResult::kDropped);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->memberCount, 2);
  EXPECT_EQ(str(a->members[0].file), "S1");
  EXPECT_EQ(str(a->members[1].file), "S2");
  std::string log = host.log();
  EXPECT_NE(log.find("The model selection list B names the list A"), std::string::npos) << log;
  EXPECT_NE(log.find("The member list B of the model selection list A could not be loaded"), std::string::npos) << log;

  // Strict: the cycle ends the whole load.
  host.clearLog();
  // A pointer that is not null to begin with shows that the loader itself clears the result when
  // it fails.
  SelectionList* none = reinterpret_cast<SelectionList*>(1);
  EXPECT_EQ(load("A", &none, kLoaderStrict), LoaderResult::kCycle);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(loader->names->count, 0);  // the loader was reset
}

// A chain of member lists: every list holds S1 and the next list; the last holds S1 alone.
TEST_F(LoaderTest, AChainOfListsDeeperThanTheLimitIsCutLikeACycle) {
  // The first length is the longest chain that loads whole, 64 lists; the second, 70, runs past
  // the limit.
  for (int32_t lists : {kLoaderMaxDepth, kLoaderMaxDepth + 6}) {
    SCOPED_TRACE(lists);
    // The length is part of each name (C64_0, C70_0), so the two chains do not share entries in
    // the one catalog.
    const std::string prefix = "C" + std::to_string(lists) + "_";
    for (int32_t i = 0; i < lists; ++i) {
      const std::string next = prefix + std::to_string(i + 1);
      if (i + 1 < lists) put(prefix + std::to_string(i), listDoc({"S1", next.c_str()}));
      else put(prefix + std::to_string(i), listDoc({"S1"}));
    }
    host.clearLog();
    SelectionList* top = nullptr;
    const LoaderResult r = load(prefix + "0", &top);
    ASSERT_NE(top, nullptr);
    if (lists == kLoaderMaxDepth) {
      EXPECT_EQ(r, LoaderResult::kOk) << host.log();
      EXPECT_EQ(top->memberCount, 2);
      EXPECT_EQ(host.log().find("nested deeper"), std::string::npos) << host.log();
    } else {
      // The deepest list the chain may reach names one more: the chain is cut there, and the
      // top list keeps its model alone.
      EXPECT_EQ(r, LoaderResult::kDropped);
      // The failure climbs the chain: a member list that loses its own member list fails too, up
      // to C70_1. The top list C70_0 drops that one member and keeps S1.
      EXPECT_EQ(top->memberCount, 1);
      EXPECT_NE(host.log().find("nested deeper than 64 lists"), std::string::npos) << host.log();
      EXPECT_NE(host.log().find("The member list " + prefix + "1 of the model selection list " + prefix + "0 could not be loaded"),
                std::string::npos) << host.log();
    }
  }
}

TEST_F(LoaderTest, AListNamedTwiceIsLoadedOnceAndShared) {
  // By the time the third member is reached, B is finished and off the stack, so finding its name
  // means sharing and not a cycle.
  put("A", listDoc({"B", "S1", "b"}));
  put("B", listDoc({"S2", "S3"}));
  SelectionList* a = nullptr;
  ASSERT_EQ(load("A", &a), LoaderResult::kOk);
  ASSERT_EQ(a->memberCount, 3);
  ASSERT_NE(a->members[0].nestedList, nullptr);
  // Both members point to one SelectionList, so a change made through one is seen through the
  // other.
  EXPECT_EQ(a->members[0].nestedList, a->members[2].nestedList);  // names match without regard to case
  EXPECT_EQ(a->members[0].nestedList->memberCount, 2);
  EXPECT_EQ(loader->names->count, 2);
}

TEST_F(LoaderTest, AListWhoseLoadFailedIsNotSharedByALaterMember) {
  put("A", listDoc({"B", "S1", "B"}));
  put("B", listDoc({"S2", "A"}));
  SelectionList* a = nullptr;
  EXPECT_EQ(load("A", &a), LoaderResult::kDropped);
  // If the failed B stayed in the name table, the third member would find it there and the count
  // would be 2.
  ASSERT_EQ(a->memberCount, 1);
  EXPECT_EQ(str(a->members[0].file), "S1");
  // One message for each of the two members: the second B is tried again and fails on its own
  // account.
  EXPECT_EQ(count(host.log(), "could not be loaded"), 2u) << host.log();
}

TEST_F(LoaderTest, MissingMembersAreLeftOutExceptInactiveOnes) {
  put("A", listDoc({"_inactive_", "S9", "S2", "NOTADOC", "S3"}));
  SelectionList* a = nullptr;
  EXPECT_EQ(load("A", &a), LoaderResult::kDropped);
  ASSERT_EQ(a->memberCount, 3);
  EXPECT_EQ(str(a->members[0].file), "_inactive_");
  EXPECT_EQ(a->members[0].status, kDocInactiveMember);
  EXPECT_EQ(str(a->members[1].file), "S2");
  EXPECT_EQ(str(a->members[2].file), "S3");
  // S9 has no entry, and NOTADOC has one whose root element is no known document. Both count as
  // dropped, but only S9 is warned about.
  EXPECT_EQ(loader->dropped, 2);
  std::string log = host.log();
  EXPECT_NE(log.find("The model specification S9 named in the model selection list A was not found in the repository "
                     "models.specs"),
            std::string::npos)
      << log;
  EXPECT_EQ(count(log, "WARNING"), 1u) << log;  // nothing for the inactive member or the unknown document

  host.clearLog();
  // Quiet silences the log and nothing else: the result and the members that remain are the same
  // as before.
  EXPECT_EQ(load("A", &a, kLoaderQuiet), LoaderResult::kDropped);
  EXPECT_EQ(a->memberCount, 3);
  EXPECT_EQ(host.log().find("WARNING"), std::string::npos);
}

TEST_F(LoaderTest, AMemberListWithoutMembersStaysAndItsParentIsStillBeingLoaded) {
  put("A", listDoc({"E", "S1", "A"}));
  put("E", listDoc({}));
  SelectionList* a = nullptr;
  EXPECT_EQ(load("A", &a), LoaderResult::kDropped);
  // The empty E is kept as a member, while an empty list at the top is refused with kNoMembers.
  // Finishing E must take only E off the stack; if A went too, the third member would no longer be
  // seen as a cycle.
  ASSERT_EQ(a->memberCount, 2);
  EXPECT_EQ(str(a->members[0].file), "E");
  ASSERT_NE(a->members[0].nestedList, nullptr);
  EXPECT_EQ(a->members[0].nestedList->memberCount, 0);
  EXPECT_NE(host.log().find("names the list A"), std::string::npos);
}

TEST_F(LoaderTest, TopListsThatCannotBeLoaded) {
  SelectionList* l = reinterpret_cast<SelectionList*>(1);
  EXPECT_EQ(load("NOSUCH", &l), LoaderResult::kNotFound);
  EXPECT_EQ(l, nullptr);
  EXPECT_EQ(load("S1", &l), LoaderResult::kNoMembers);  // a specification, not a list
  EXPECT_EQ(l, nullptr);
  put("EMPTY", listDoc({}));
  EXPECT_EQ(load("EMPTY", &l), LoaderResult::kNoMembers);
}

TEST_F(LoaderTest, FlagsLimitWhatIsLoaded) {
  put("A", listDoc({"S1", "B"}));
  put("B", listDoc({"S2"}));
  // Replaces the S1 of SetUp with one that has a description, which the last load below takes as
  // the label.
  put("S1", "<ESMSpec/>", "Smoothing from its entry");
  SelectionList* a = nullptr;
  ASSERT_EQ(load("A", &a, kLoaderNoMemberLists), LoaderResult::kOk);
  ASSERT_EQ(a->memberCount, 2);
  // The member B stays in the list, but its document is not followed, hence no nested list.
  EXPECT_EQ(a->members[1].status, 1);
  EXPECT_EQ(a->members[1].nestedList, nullptr);

  ASSERT_EQ(load("A", &a, kLoaderNoMembers), LoaderResult::kOk);
  // With no member documents read, the status keeps its zero and there is no text.
  EXPECT_EQ(a->members[0].status, 0);
  EXPECT_EQ(a->members[0].text, nullptr);

  ASSERT_EQ(load("A", &a, kLoaderLabelFromDescription), LoaderResult::kOk);
  EXPECT_EQ(std::string(a->members[0].label.text, a->members[0].label.length), "Smoothing from its entry");
}

TEST_F(LoaderTest, MembersFromFileReferencesWithoutARepository) {
  fs::path dir = host.session().workDir();
  std::ofstream(dir / "top.xml") << listDoc({"SPECF", "MISSING", "LONGNAME12"});
  std::ofstream(dir / "spec.xml") << "<IDMSpec/>";
  host.session().assignFileRef("TOPLIST", dir / "top.xml");
  host.session().assignFileRef("SPECF", dir / "spec.xml");
  // Made here and not through load(), which would pass the repository opened in SetUp. With a null
  // repository, names are looked up as file references.
  ASSERT_EQ(selLoaderCreate(host.pool(), nullptr, 0, &loader), LoaderResult::kOk);
  Name32 top = name("TOPLIST");
  SelectionList* l = nullptr;
  EXPECT_EQ(selLoaderLoad(loader, &top, &l), LoaderResult::kDropped);
  ASSERT_NE(l, nullptr);
  ASSERT_EQ(l->memberCount, 1);
  EXPECT_EQ(l->members[0].status, kDocIdmSpec);
  EXPECT_NE(host.log().find("The model specification MISSING named in the model selection list TOPLIST is not an "
                            "assigned file reference"),
            std::string::npos)
      << host.log();
  EXPECT_NE(host.log().find("LONGNAME12"), std::string::npos);
}

TEST_F(LoaderTest, NameTableOperations) {
  SpecNameTable* t = nullptr;
  ASSERT_EQ(selNameTableCreate(host.pool(), &t), NameTableResult::kOk);
  // Only the addresses of these lists matter: the table hands them back and the test compares
  // them.
  SelectionList lists[25]{};
  for (int i = 0; i < 25; ++i) {
    Name32 n = name("List" + std::to_string(i));
    ASSERT_EQ(selNameTableAdd(t, &n, &lists[i]), NameTableResult::kOk);
  }
  EXPECT_EQ(t->count, 25);
  Name32 dup = name("LIST7");
  // LIST7 matches List7 without regard to case, and a second add is refused even though it brings
  // another list.
  EXPECT_EQ(selNameTableAdd(t, &dup, &lists[0]), NameTableResult::kDuplicate);
  SelectionList* found = nullptr;
  EXPECT_EQ(selNameTableFind(t, &dup, &found), NameTableResult::kCycle);  // still on the stack
  // Popping ends the "being loaded" state but leaves the names in the table, so the same lookup
  // that reported a cycle now returns the list.
  for (int i = 0; i < 25; ++i) selNameTablePop(t);
  selNameTablePop(t);  // an empty stack is left alone
  EXPECT_EQ(selNameTableFind(t, &dup, &found), NameTableResult::kOk);
  EXPECT_EQ(found, &lists[7]);
  Name32 other = name("list24");
  EXPECT_EQ(selNameTableFind(t, &other, &found), NameTableResult::kOk);
  EXPECT_EQ(found, &lists[24]);
  Name32 absent = name("list25");
  // A name that is not there is no error: the result is kOk and the list is null, so a caller has
  // to test the pointer.
  EXPECT_EQ(selNameTableFind(t, &absent, &found), NameTableResult::kOk);
  EXPECT_EQ(found, nullptr);
  HostPool* sub = nullptr;
  EXPECT_EQ(selNameTableGet(t, 1, &sub), NameTableResult::kOk);
  EXPECT_EQ(sub, t->subPool);
  EXPECT_EQ(selNameTableGet(t, 2, &sub), NameTableResult::kBadQuery);
  EXPECT_EQ(selNameTableClear(t), NameTableResult::kOk);
  EXPECT_EQ(selNameTableFind(t, &dup, &found), NameTableResult::kOk);
  EXPECT_EQ(found, nullptr);
  // Clearing forgets the names but keeps the table usable: the name refused as a duplicate above
  // can be added again.
  EXPECT_EQ(selNameTableAdd(t, &dup, &lists[1]), NameTableResult::kOk);
  EXPECT_EQ(selNameTableFree(t), NameTableResult::kOk);
}

// An entry that exists but cannot be read for want of memory is a failure, not a missing
// document: every allocation the read takes is failed in turn.
TEST_F(LoaderTest, AnEntryReadOutOfMemoryIsNotTakenForAMissingOne) {
  bool read = false;
  // Allocation n fails in round n. Once n is larger than the number of allocations the read makes,
  // it succeeds and the loop ends; 200 is only a stop for a read that never does.
  for (int64_t n = 1; n < 200 && !read; ++n) {
    char* text = nullptr;
    int64_t length = 0;
    host.session().failAllocationAfter(n);
    const DocumentTextResult r = docTextFromRepository(repo, 0, "S1", 2, 1, host.pool(), &text, &length);
    // Zero switches the failure off, so the checks below run with normal allocation.
    host.session().failAllocationAfter(0);
    read = r == DocumentTextResult::kOk;
    if (read) EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "<ESMSpec/>\n");
    else EXPECT_EQ(r, DocumentTextResult::kNoMemory) << "allocation " << n;
  }
  // Without this, a read that ran out of memory in every round would pass.
  EXPECT_TRUE(read);
}
