// Catalog folders whose index was damaged or written by hand: entries still read and write,
// and an index that cannot be read is kept aside, not lost.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "spec/repository.h"
#include "tests/support/test_session.h"

using namespace qtx;
namespace fs = std::filesystem;

namespace {


class RobustCatalog : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    libDir = host.session().workDir() / "models_lib";
    fs::create_directories(libDir / "specs");
    host.session().assignLibrary("MODELS", libDir);
  }
  fs::path index() const { return libDir / "specs" / "catalog.json"; }

  // In one step: stores entry `name`, then reads it and entry "a" back ("" when either fails).
  std::string storeAndLoad(const std::string& name) {
    std::string got;
    int rc = host.runAsStep([&] {
      ModelRepository* repo = nullptr;
      int32_t id = -1;
      ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
      ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 8, &id), RepoResult::kOk);
      std::string text = "<B/>";
      repo->text = text.data();
      repo->textLength = static_cast<int32_t>(text.size());
      repo->textCapacity = 0;
      RepoResult w =
          repoWriteEntry(repo, id, name.data(), static_cast<int32_t>(name.size()), 1, "d", "TAG000000000000001", 0);
      repo->text = nullptr;
      if (w != RepoResult::kOk) return;
      char tag[18];
      for (const std::string& n : {std::string("a"), name}) {
        if (repoReadEntry(repo, id, n.data(), static_cast<int32_t>(n.size()), 1, tag) != RepoResult::kOk) return;
        got += std::string(repo->text, repo->textLength);
      }
    });
    EXPECT_EQ(rc, 0) << host.log();
    return got;
  }

  fs::path libDir;
};

TEST_F(RobustCatalog, AnIndexTooDeepToWriteBackIsKeptAside) {
  // Written back as it was read, this index made the serializer recurse until the stack ran out.
  std::ofstream(libDir / "specs" / "a.xml") << "<A/>\n";
  const std::string deep = R"({"entries": {}, "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  std::ofstream(index(), std::ios::binary) << deep;
  EXPECT_EQ(storeAndLoad("b"), "<A/>\n<B/>\n");
  EXPECT_EQ(qtx::test::fileText(fs::path(index()) += ".bad"), deep);
  nlohmann::json now = nlohmann::json::parse(qtx::test::fileText(index()));
  EXPECT_EQ(now["entries"]["b.xml"]["tag"], "TAG000000000000001");
  EXPECT_NE(host.log().find("kept as"), std::string::npos);
}

// An index cut short (a full disk, a copy stopped part way) is replaced at the next write: the
// lines it still reads whole keep their entries' tags and descriptions in the new index (they
// were all dropped), a line naming no file in the folder and the line cut through are left out.
TEST_F(RobustCatalog, AnIndexCutShortKeepsTheEntriesOfItsWholeLines) {
  for (const char* name : {"a.xml", "c.xml", "d.xml"}) std::ofstream(libDir / "specs" / name) << "<A/>\n";
  const std::string full =
      "{\"entries\": {\n"
      "\"a.xml\": {\"tag\": \"TAG000000000000009\", \"description\": \"first\", \"size\": 5},\n"
      "\"gone.xml\": {\"tag\": \"TAG000000000000008\", \"description\": \"no file\", \"size\": 5},\n"
      "\"c.xml\": {\"tag\": \"TAG000000000000007\", \"description\": \"third\", \"size\": 5},\n"
      "\"d.xml\": {\"tag\": \"TAG000000000000006\", \"description\": \"fourth\", \"size\": 5}\n"
      "}}\n";
  const std::string cut = full.substr(0, full.find("fourth"));
  std::ofstream(index(), std::ios::binary) << cut;
  EXPECT_EQ(storeAndLoad("b"), "<A/>\n<B/>\n");
  EXPECT_EQ(qtx::test::fileText(fs::path(index()) += ".bad"), cut);
  nlohmann::json now = nlohmann::json::parse(qtx::test::fileText(index()))["entries"];
  EXPECT_EQ(now["a.xml"]["description"], "first");
  EXPECT_EQ(now["c.xml"]["tag"], "TAG000000000000007");
  EXPECT_EQ(now["b.xml"]["tag"], "TAG000000000000001");
  EXPECT_FALSE(now.contains("gone.xml"));
  EXPECT_FALSE(now.contains("d.xml"));
  EXPECT_NE(host.log().find("keeps the 2 entries"), std::string::npos) << host.log();
}

TEST_F(RobustCatalog, MutatedIndexesNeverStopEntriesBeingStoredAndRead) {
  std::ofstream(libDir / "specs" / "a.xml") << "<A/>\n";
  const std::string good =
      R"({"entries": {"a.xml": {"tag": "TAG000000000000009", "description": "first", "size": 5},)"
      R"( "c.xml": {"tagHex": "00ff", "descriptionHex": "caf0e9", "size": 1e9}}})";
  const char* specials[] = {"\"", "{", "}", "[", "]", ":", ",", "1e999", "-", "\\u0000", "\xff", "null", "[[[[[["};
  std::mt19937 rng(3);
  for (int i = 0; i < 150; ++i) {
    std::string t = good;
    size_t at = rng() % (t.size() + 1);
    switch (rng() % 3) {
      case 0: t.resize(at); break;
      case 1: t.insert(at, specials[rng() % (sizeof specials / sizeof *specials)]); break;
      default: t.erase(at, 1 + rng() % 8); break;
    }
    std::ofstream(index(), std::ios::binary | std::ios::trunc) << t;
    EXPECT_EQ(storeAndLoad("b"), "<A/>\n<B/>\n") << t;
    EXPECT_NO_THROW(nlohmann::json::parse(qtx::test::fileText(index()))) << t;
    host.clearLog();
  }
}

}  // namespace
