// The model repository over the host's catalog folders.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "host/catalog.h"
#include "host/services.h"
#include "spec/repository.h"
#include "spec/selection.h"
#include "tests/support/test_session.h"

using namespace qtx;
namespace fs = std::filesystem;

namespace {


// SetUp assigns the library but opens no catalog, since the tests differ in the mode and the name
// they open. The first catalog a test opens gets id 0, the default of store() and the one load()
// reads.
class RepositoryTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    libDir = host.session().workDir() / "models_lib";
    fs::create_directories(libDir);
    host.session().assignLibrary("MODELS", libDir);
    ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
  }

  RepoResult open(const std::string& name, int32_t mode, int32_t* id = nullptr) {
    int32_t dummy = -1;
    return repoOpenCatalog(repo, name.data(), static_cast<int32_t>(name.size()), mode, id ? id : &dummy);
  }
  // Stores a text of the test's own as an entry, as the callers do.
  RepoResult store(const std::string& name, const std::string& text, int32_t whole, const char* description = nullptr,
                   const char* tag = "TAG000000000000001", int32_t id = 0) {
    repo->text = const_cast<char*>(text.data());
    repo->textLength = static_cast<int32_t>(text.size());
    // A zero capacity marks the text as not being a block of the repository's own, so it will not
    // be reused for a read.
    repo->textCapacity = 0;
    RepoResult r = repoWriteEntry(repo, id, name.data(), static_cast<int32_t>(name.size()), 1, description, tag, whole);
    // The string belongs to the caller and may be gone after this call, so the repository must not
    // keep its address.
    repo->text = nullptr;
    repo->textCapacity = 0;
    return r;
  }
  std::string load(const std::string& name, std::string* tag = nullptr, RepoResult* result = nullptr) {
    // Tags are 18 characters with no terminator, so the length is always given when one is turned
    // into a string.
    char t[18];
    RepoResult r = repoReadEntry(repo, 0, name.data(), static_cast<int32_t>(name.size()), 1, t);
    if (result) *result = r;
    if (tag) *tag = std::string(t, 18);
    return r == RepoResult::kOk ? std::string(repo->text, repo->textLength) : std::string("<failed>");
  }

  fs::path libDir;
  ModelRepository* repo = nullptr;
};

}  // namespace

TEST_F(RepositoryTest, OpeningCatalogsByTwoLevelNames) {
  // Modes 1 and 2 need a catalog that exists; mode 8, used below, creates it.
  EXPECT_EQ(open("models.specs", 1), RepoResult::kCatalogNotFound);  // absent
  EXPECT_EQ(open("models.specs", 2), RepoResult::kCatalogNotFound);
  int32_t id = -1;
  EXPECT_EQ(open("models.Specs", 8, &id), RepoResult::kOk);  // created
  EXPECT_EQ(id, 0);
  EXPECT_TRUE(fs::is_directory(libDir / "specs"));
  // Opening the same catalog again gives a new id and a second place in the table. The name is
  // matched without regard to case.
  EXPECT_EQ(open("MODELS.SPECS", 1, &id), RepoResult::kOk);
  EXPECT_EQ(id, 1);
  EXPECT_EQ(repo->catalogCount, 2);
  ASSERT_NE(repoFindCatalog(repo, 1), nullptr);
  // The library name is kept in upper case and padded with blanks to 8 characters.
  EXPECT_EQ(std::string(repoFindCatalog(repo, 1)->library, 8), "MODELS  ");
  EXPECT_EQ(repoFindCatalog(repo, 2), nullptr);

  struct Case {
    const char* name;
    int32_t mode;
    RepoResult result;
  } cases[] = {
      {"nolib.specs", 8, RepoResult::kCatalogFailure},        // library not assigned
      {"specs", 8, RepoResult::kCatalogFailure},              // one level: a library, not assigned
      {"a.b.c", 8, RepoResult::kBadCatalogName},              // three levels
      {"longlibname.specs", 8, RepoResult::kBadCatalogName},  // the library part would be cut into another name
      {"models.bad-name", 8, RepoResult::kCatalogRefused},    // not a catalog name
      {"models.specs", 5, RepoResult::kCatalogRefused},       // no such open mode
  };
  // A refused open adds nothing to the table, so the count stays at 2 and no id is used up.
  for (const Case& c : cases) EXPECT_EQ(open(c.name, c.mode), c.result) << c.name;
  EXPECT_EQ(repo->catalogCount, 2);
  int32_t dummy;
  EXPECT_EQ(repoOpenCatalog(nullptr, "a.b", 3, 1, &dummy), RepoResult::kBadArgument);
  EXPECT_EQ(repoOpenCatalog(repo, "a.b", 0, 1, &dummy), RepoResult::kBadArgument);
}

// A one-level name is the library's own folder as a catalog: entries are files of the folder
// beside its data sets, their tags and descriptions in a hidden index (catalog.json there
// would be the sidecar of a data set named CATALOG).
TEST_F(RepositoryTest, ALibraryNameOpensTheLibrarysFolder) {
  // These two files belong to a data set named CATALOG and are there before the library is opened
  // as a catalog.
  std::ofstream(libDir / "catalog.csv") << "x\n1\n";
  std::ofstream(libDir / "catalog.json") << "{}";
  ASSERT_EQ(open("models", 8), RepoResult::kOk);
  ASSERT_EQ(store("score0", "<ESMScore/>\n", 1, "variable=y", "TAG000000000000002"), RepoResult::kOk);
  // Closing and creating the repository anew means the tag and the description below come from the
  // files and not from memory.
  repoClose(&repo);
  EXPECT_TRUE(fs::is_regular_file(libDir / "score0.xml"));
  EXPECT_TRUE(fs::is_regular_file(libDir / ".catalog.json"));
  std::ifstream sidecar(libDir / "catalog.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(sidecar), {}), "{}");  // the data set's, untouched
  ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
  ASSERT_EQ(open("MODELS", 1), RepoResult::kOk);
  std::string tag;
  EXPECT_EQ(load("score0", &tag), "<ESMScore/>\n");
  EXPECT_EQ(tag, "TAG000000000000002");
  EXPECT_EQ(std::string(repo->description.text, 10), "variable=y");
  // Neither file of the data set may pass for an entry named catalog.
  EXPECT_EQ(repoEntryExists(repo, 0, "catalog", 7, 1), RepoResult::kEntryAbsent);
}

TEST_F(RepositoryTest, ReadOnlyLibrariesAreNotWritten) {
  // The folder is made by the test itself, because a read-only library refuses mode 8, which would
  // create it.
  fs::create_directories(libDir / "ro" / "shipped");
  host.session().assignLibrary("RO", libDir / "ro", true);
  // Both modes that allow writing are refused at the open, so a caller learns of the lock before
  // it has built any text.
  EXPECT_EQ(open("ro.shipped", 8), RepoResult::kCatalogLocked);
  EXPECT_EQ(open("ro.shipped", 2), RepoResult::kCatalogLocked);
  EXPECT_EQ(open("ro.shipped", 1), RepoResult::kOk);
  // The two failed opens used no id, so this catalog has id 0 and the failure comes from its mode,
  // not from an unknown catalog.
  EXPECT_EQ(store("e", "<A/>\n", 0), RepoResult::kEntryFailed);  // a catalog opened for reading takes no writes
}

TEST_F(RepositoryTest, EntriesAreStoredOneRecordPerLine) {
  ASSERT_EQ(open("models.specs", 8), RepoResult::kOk);
  fs::path dir = libDir / "specs";
  struct Case {
    std::string text;
    int32_t whole;
    std::string stored;
  } cases[] = {
      {"a\nbb\n", 0, "a\nbb\n"},    // records "a" and "bb"
      {"a\nbb", 0, "a\nbb\n"},      // the same records
      {"a\nbb\n", 1, "a\nbb\n"},    // one record of 5 bytes
      {"a\n\nb", 0, "a\n\nb\n"},    // an empty line is a record too
      {"", 0, ""},
  };
  // The cases share one entry name, so each write also has to replace what the last one left, down
  // to the empty text with no records.
  for (const Case& c : cases) {
    ASSERT_EQ(store("lines", c.text, c.whole), RepoResult::kOk) << c.text;
    EXPECT_EQ(qtx::test::fileText(dir / "lines.xml"), c.stored) << c.text;
    RepoResult r = RepoResult::kBadArgument;
    EXPECT_EQ(load("lines", nullptr, &r), c.stored);
    // The size is that of the stored form: "a\nbb" goes in as 4 bytes and is read back as 5.
    EXPECT_EQ(repo->entrySize, static_cast<int32_t>(c.stored.size()));
  }
  // A NUL-terminated text (negative length) is measured.
  std::string z = "x\ny";
  repo->text = z.data();
  // The length must be worked out before the text is split, here 3 bytes in two records.
  repo->textLength = -1;
  EXPECT_EQ(repoWriteEntry(repo, 0, "z", 1, 1, nullptr, nullptr, 0), RepoResult::kOk);
  repo->text = nullptr;
  EXPECT_EQ(qtx::test::fileText(dir / "z.xml"), "x\ny\n");
}

TEST_F(RepositoryTest, TagAndDescriptionTravelWithTheEntry) {
  ASSERT_EQ(open("models.specs", 8), RepoResult::kOk);
  ASSERT_EQ(store("Spec1", "<ESMSpec/>\n", 0, "Simple exponential smoothing   ", "Z0O320161100000000"),
            RepoResult::kOk);
  std::string tag;
  // Written as Spec1 and read as SPEC1: names are folded to lower case, which is also how the file
  // and its key in the index are named.
  EXPECT_EQ(load("SPEC1", &tag), "<ESMSpec/>\n");
  EXPECT_EQ(tag, "Z0O320161100000000");
  // The trailing blanks of the description are cut before it is stored.
  EXPECT_EQ(std::string(repo->description.text, repo->description.length), "Simple exponential smoothing");

  nlohmann::json index = nlohmann::json::parse(qtx::test::fileText(libDir / "specs" / "catalog.json"));
  const auto& e = index["entries"]["spec1.xml"];
  EXPECT_EQ(e["tag"], "Z0O320161100000000");
  EXPECT_EQ(e["description"], "Simple exponential smoothing");
  // The ten characters of the element and its line break.
  EXPECT_EQ(e["size"], 11);

  // Bytes that JSON cannot hold as text still come back exactly.
  const char odd[] = {'\x01', '\xff', 'T', 'A', 'G', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
  // The tag is an array of exactly 18 bytes with no terminator, so it has to be taken by its fixed
  // width.
  ASSERT_EQ(store("spec2", "<A/>", 0, "caf\xE9 label", odd), RepoResult::kOk);
  EXPECT_EQ(load("spec2", &tag), "<A/>\n");
  EXPECT_EQ(tag, std::string(odd, 18));
  EXPECT_EQ(std::string(repo->description.text, repo->description.length), "caf\xE9 label");
}

TEST_F(RepositoryTest, EntryNamesAreCutTo32AndCheckedBeforeAnyPathIsBuilt) {
  ASSERT_EQ(open("models.specs", 8), RepoResult::kOk);
  // 40 characters. The last 8 are cut off, so any two names that agree in their first 32 mean the
  // same entry.
  std::string name40 = std::string(32, 'n') + "EXTRA123";
  ASSERT_EQ(store(name40, "<A/>\n", 0), RepoResult::kOk);
  EXPECT_TRUE(fs::exists(libDir / "specs" / (std::string(32, 'n') + ".xml")));
  EXPECT_EQ(load(std::string(32, 'N')), "<A/>\n");
  ASSERT_EQ(store("abc", "<B/>\n", 0), RepoResult::kOk);
  EXPECT_EQ(repoEntryExists(repo, 0, "ABC", 3, 1), RepoResult::kEntryPresent);

  // Both the write and the lookup refuse such a name as a failure. Reporting it as merely absent
  // would tell the caller that it could be created.
  for (const char* bad : {"../escape", "a/b", "..", "-x", "a.b"}) {
    EXPECT_EQ(store(bad, "<C/>\n", 0), RepoResult::kEntryFailed) << bad;
    EXPECT_EQ(repoEntryExists(repo, 0, bad, static_cast<int32_t>(std::strlen(bad)), 1), RepoResult::kEntryFailed)
        << bad;
  }
  // From the folder specs, the first name would have led to this path.
  EXPECT_FALSE(fs::exists(libDir / "escape.xml"));
}

TEST_F(RepositoryTest, MissingEntriesAndUnknownCatalogs) {
  ASSERT_EQ(open("models.specs", 8), RepoResult::kOk);
  std::string tag;
  RepoResult r = RepoResult::kOk;
  load("nothere", &tag, &r);
  EXPECT_EQ(r, RepoResult::kEntryFailed);
  // A failed read fills the tag with blanks, so the caller does not see the tag of an entry read
  // earlier.
  EXPECT_EQ(tag, std::string(18, ' '));
  EXPECT_EQ(repoEntryExists(repo, 0, "nothere", 7, 1), RepoResult::kEntryAbsent);

  // Asks the host directly, one level below the repository, to pin the code that it returns for an
  // absent entry.
  CatalogEntryRequest q{};
  q.catalog = repoFindCatalog(repo, 0)->catalog;
  q.nameLength = 7;
  std::memcpy(q.name, "nothere", 7);
  std::memcpy(q.memberType, "XML     ", 8);
  // The constant is too large for a signed 32-bit integer, so it is written unsigned and cast to
  // the type of the result.
  EXPECT_EQ(hostCatalogEntryFind(&q), static_cast<int32_t>(0x8001c006u));

  char t[18];
  // Catalog 7 was never opened. That has a result of its own, apart from a missing entry or a bad
  // argument.
  EXPECT_EQ(repoReadEntry(repo, 7, "x", 1, 1, t), RepoResult::kNoSuchCatalog);
  EXPECT_EQ(store("x", "<A/>", 0, nullptr, nullptr, 7), RepoResult::kNoSuchCatalog);
  EXPECT_EQ(repoEntryExists(repo, 7, "x", 1, 1), RepoResult::kNoSuchCatalog);
  EXPECT_EQ(repoEntryExists(repo, 0, "x", 1, 3), RepoResult::kBadArgument);
  EXPECT_EQ(repoReadEntry(repo, 0, "x", 0, 1, t), RepoResult::kBadArgument);
}

TEST_F(RepositoryTest, ASmallerEntryReusesTheTextBlock) {
  ASSERT_EQ(open("models.specs", 8), RepoResult::kOk);
  ASSERT_EQ(store("big", std::string(999, 'b') + "\n", 1), RepoResult::kOk);
  ASSERT_EQ(store("small", std::string(499, 's') + "\n", 1), RepoResult::kOk);
  // store() left the repository with no text block, so this read has to allocate one: 999
  // characters and a newline make the capacity 1000.
  load("big");
  char* block = repo->text;
  EXPECT_EQ(repo->textCapacity, 1000);
  std::string tag;
  EXPECT_EQ(load("small", &tag).size(), 500u);
  // The 500 bytes fit in the 1000 already held, so the block stays where it is. A pointer to the
  // text is therefore good only until the next read, which may overwrite it.
  EXPECT_EQ(repo->text, block);
  EXPECT_EQ(repo->textLength, 500);
  EXPECT_EQ(tag, "TAG000000000000001");
}

TEST_F(RepositoryTest, CloseEndsTheHandle) {
  ASSERT_EQ(open("models.specs", 8), RepoResult::kOk);
  // A read that failed must leave the repository in a state that can still be closed.
  load("nothing");
  repoClose(&repo);
  EXPECT_EQ(repo, nullptr);
  // The first close set the handle to null through its address, so closing again does nothing; a
  // null address is accepted too.
  repoClose(&repo);
  repoClose(nullptr);
}

TEST_F(RepositoryTest, AWriteThatCannotBeStoredFailsAndKeepsTheOldEntry) {
  ASSERT_EQ(open("models.specs", 8), RepoResult::kOk);
  fs::create_directories(libDir / "specs" / "blocked.xml");  // a folder where the file would go
  EXPECT_EQ(store("blocked", "<A/>\n", 0), RepoResult::kWriteFailed);
  EXPECT_NE(host.log().find("could not be written"), std::string::npos) << host.log();
  // The failed write must not remove what stands in its place.
  EXPECT_TRUE(fs::is_directory(libDir / "specs" / "blocked.xml"));
}

TEST_F(RepositoryTest, AnEntryLeftOpenByAFailedStepIsNotStored) {
  ASSERT_EQ(open("models.specs", 8), RepoResult::kOk);
  void* catalog = repoFindCatalog(repo, 0)->catalog;
  // The entry is opened and written at the host level because repoWriteEntry offers no point at
  // which to stop halfway.
  host.runAsStep([&] {
    CatalogEntryRequest q{};
    q.catalog = catalog;
    q.nameLength = 4;
    std::memcpy(q.name, "half", 4);
    std::memcpy(q.memberType, "XML     ", 8);
    q.openMode = kEntryOpenWrite;
    void* entry = nullptr;
    ASSERT_EQ(hostCatalogEntryOpen(&q, &entry), 0);
    CatalogWriteRequest w{};
    w.text = "<Half";
    w.length = 5;
    ASSERT_EQ(hostCatalogEntryWrite(entry, &w), 0);
    // Ends the step with the entry still open, after 5 bytes. An entry becomes a file only when it
    // is closed properly, so the half-written text must leave nothing behind.
    hostStepStop(1012, 0);
  });
  EXPECT_FALSE(fs::exists(libDir / "specs" / "half.xml"));
}

TEST_F(RepositoryTest, FilesPutThereByPeopleAndABrokenIndex) {
  ASSERT_EQ(open("models.specs", 8), RepoResult::kOk);
  // A file without a final newline and without a row in the index: it is read byte for byte as it
  // stands, and its tag comes back blank.
  std::ofstream(libDir / "specs" / "handmade.xml") << "<ModelSelection/>";
  std::ofstream(libDir / "specs" / "catalog.json") << "{ not json";
  std::string tag;
  EXPECT_EQ(load("handmade", &tag), "<ModelSelection/>");
  EXPECT_EQ(tag, std::string(18, ' '));
  EXPECT_NE(host.log().find("catalog.json"), std::string::npos);
  // The next write replaces the broken index with a valid one, so the damage does not last.
  ASSERT_EQ(store("next", "<B/>", 0), RepoResult::kOk);
  EXPECT_NO_THROW(nlohmann::json::parse(qtx::test::fileText(libDir / "specs" / "catalog.json")));

  // A number no double can hold is read inside a step without trapping.
  std::ofstream(libDir / "specs" / "catalog.json") << R"({"entries": {"next.xml": {"tag": "T", "size": 1e999}}})";
  // The zero return code shows that the step ran to its end; the EXPECT inside checks that the
  // text was still read in spite of the index.
  int rc = host.runAsStep([&] { EXPECT_EQ(load("next", &tag), "<B/>\n"); });
  EXPECT_EQ(rc, 0);
}

TEST_F(RepositoryTest, ListsRoundTripThroughTheRepository) {
  ASSERT_EQ(open("models.lists", 8), RepoResult::kOk);
  const std::string docs[] = {
      "<ModelSelection label=\"Sales &amp; more\"><Criterion name=\"MAPE\"/><Holdout percent=\"10\"/>"
      "<ModelSpec file=\"S1\" label=\"one\"/><ModelSpec file=\"S2\" label=\"two\"/></ModelSelection>",
      "<ModelCombination><WeightMethod name=\"USERDEF\"><UserWeights n=\"2\"><WeightValue index=\"0\" value=\"0.3\"/>"
      "<WeightValue index=\"1\" value=\"0.7\"/></UserWeights></WeightMethod><ModelSpec file=\"S1\"/>"
      "<ModelSpec file=\"S2\"/></ModelCombination>"};
  Name32 source{};
  source.length = 4;
  std::memcpy(source.text, "TEST", 4);
  for (const std::string& doc : docs) {
    SelectionList in{};
    in.pool = host.pool();
    // The return value and the status are checked apart, since a list may be parsed to its end and
    // still carry a status other than kOk.
    ASSERT_EQ(selParseList(doc.data(), static_cast<int64_t>(doc.size()), &in), 0);
    ASSERT_EQ(in.status, SelectionReadStatus::kOk);
    char* text = nullptr;
    int32_t length = 0;
    ASSERT_EQ(selWriteList(&in, host.pool(), 0, &source, &text, &length, nullptr), SpecTextStatus::kDone);
    ASSERT_EQ(store("list", std::string(text, length), 0), RepoResult::kOk);
    std::string back = load("list");
    // Equal only because the writer ends its text with a newline; otherwise the record storage
    // would have added one.
    EXPECT_EQ(back, std::string(text, length));
    SelectionList out{};
    out.pool = host.pool();
    ASSERT_EQ(selParseList(back.data(), static_cast<int64_t>(back.size()), &out), 0);
    ASSERT_EQ(out.status, SelectionReadStatus::kOk);
    char* again = nullptr;
    int32_t againLength = 0;
    ASSERT_EQ(selWriteList(&out, host.pool(), 0, &source, &again, &againLength, nullptr), SpecTextStatus::kDone);
    // The second writing is compared with the first and not with doc, whose layout the writer need
    // not keep. Equal texts mean that nothing the writer puts out was lost on the way.
    EXPECT_EQ(std::string(again, againLength), std::string(text, length));
    EXPECT_EQ(out.kind, in.kind);
    EXPECT_EQ(out.memberCount, 2);
  }
}
