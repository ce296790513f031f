// Catalog indexes: writers in two processes at once keep each other's entries and names; an
// index of many entries is merged through sorted runs and searched on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "host/catalog.h"
#include "host/services.h"
#include "platform/storage/atomic.h"
#include "platform/storage/catalog_index.h"
#include "spec/repository.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

namespace fs = std::filesystem;

// A fresh library folder for one test, with an empty catalog folder "specs" in it.
fs::path freshLibrary(const std::string& name) {
  fs::path lib = fs::path(test::buildDir()) / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(lib);
  fs::create_directories(lib / "specs");
  return lib;
}

// Nothing but entries, the index and the lock file stands in a catalog folder (no claim
// marker, no temporary file).
void expectOnlyEntries(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_TRUE(e.path().extension() == ".xml" || e.path().filename() == "catalog.json" ||
                e.path().filename() == ".catalog.lock")
        << e.path();
}

// A later run that only opens the catalog folder (which sweeps it); returns its log.
std::string openByLaterRun(const fs::path& lib) {
  test::TestSession host;
  host.session().assignLibrary("MODELS", lib);
  int rc = host.runAsStep([&] {
    ModelRepository* repo = nullptr;
    int32_t id = -1;
    ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
    ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 8, &id), RepoResult::kOk);
    repoClose(&repo);
  });
  EXPECT_EQ(rc, 0) << host.log();
  return host.log();
}

// Writes one entry with the given text (the repository's text buffer points at it only meanwhile).
RepoResult writeEntry(ModelRepository* repo, int32_t id, const std::string& name, std::string text, const char* tag,
                      int32_t last) {
  repo->text = text.data();
  repo->textLength = static_cast<int32_t>(text.size());
  repo->textCapacity = 0;
  RepoResult r = repoWriteEntry(repo, id, name.data(), static_cast<int32_t>(name.size()), 1, "d", tag, last);
  repo->text = nullptr;
  return r;
}

// Stores `count` entries named <prefix><i> into models.specs in one step of a fresh session.
int storeEntries(const fs::path& lib, const std::string& prefix, int count) {
  test::TestSession host;
  host.session().assignLibrary("MODELS", lib);
  int failures = 0;
  int rc = host.runAsStep([&] {
    ModelRepository* repo = nullptr;
    int32_t id = -1;
    if (repoCreate(host.pool(), &repo) != RepoResult::kOk ||
        repoOpenCatalog(repo, "models.specs", 12, 8, &id) != RepoResult::kOk)
      return void(++failures);
    for (int i = 0; i < count; ++i) {
      if (writeEntry(repo, id, prefix + std::to_string(i), "<A/>", "TAG000000000000001", 0) != RepoResult::kOk)
        ++failures;
      // Give the other writer a chance to interleave.
      if (i % 50 == 0) ::usleep(1000);
    }
  });
  return failures || rc ? 1 : 0;
}

// A writer that finds the catalog locked by another run says so before it waits, naming the
// catalog, and goes on once the lock is given back.
TEST(CatalogIndex, AWaitForTheLockIsNoted) {
  fs::path lib = freshLibrary("catalog-lock-wait");
  const int held = ::open((lib / "specs" / ".catalog.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The lock is given back only once the writer has begun, so that a slow start on a loaded
  // machine cannot find the catalog free already.
  std::atomic<bool> begun{false};
  std::thread holder([held, &begun] {
    while (!begun.load()) ::usleep(1000);
    ::usleep(300000);
    ::close(held);
  });
  test::TestSession host;
  host.session().assignLibrary("MODELS", lib);
  RepoResult written = RepoResult::kBadArgument;
  int rc = host.runAsStep([&] {
    begun = true;
    ModelRepository* repo = nullptr;
    int32_t id = -1;
    if (repoCreate(host.pool(), &repo) != RepoResult::kOk ||
        repoOpenCatalog(repo, "models.specs", 12, 8, &id) != RepoResult::kOk)
      return;
    written = writeEntry(repo, id, "a", "<A/>", "TAG000000000000001", 1);
  });
  begun = true;  // a step that never ran must not leave the holder waiting
  holder.join();
  EXPECT_EQ(rc, 0) << host.log();
  EXPECT_EQ(written, RepoResult::kOk) << host.log();
  EXPECT_NE(host.log().find("NOTE: The catalog " + (lib / "specs").string() + " is locked by another run; waiting"),
            std::string::npos)
      << host.log();
  EXPECT_TRUE(fs::exists(lib / "specs" / "a.xml"));
}

// A full disk while an entry is stored: one error, naming the entry and why, and not a second
// one saying the catalog cannot be used.
TEST(CatalogIndex, AnEntryThatCannotBeWrittenIsToldOnce) {
  fs::path lib = freshLibrary("catalog-full-disk");
  test::TestSession host;
  host.session().assignLibrary("MODELS", lib);
  bool opened = false, returned = false;
  const int rc = host.runAsStep([&] {
    ModelRepository* repo = nullptr;
    int32_t id = -1;
    if (repoCreate(host.pool(), &repo) != RepoResult::kOk ||
        repoOpenCatalog(repo, "models.specs", 12, 8, &id) != RepoResult::kOk)
      return;
    opened = true;
    platform::storage::storageHooks().failWriteAfter = 1;
    (void)writeEntry(repo, id, "a", "<A/>", "TAG000000000000001", 1);
    returned = true;
  });
  platform::storage::storageHooks().failWriteAfter = 0;
  // The step stops at the entry, as at a data set that cannot be written: a full disk would
  // fail every later entry too.
  EXPECT_TRUE(opened);
  EXPECT_FALSE(returned);
  EXPECT_NE(rc, 0) << host.log();
  const std::string log = host.log();
  EXPECT_NE(log.find("ERROR: The catalog entry MODELS.SPECS.a.xml could not be written: cannot write"), std::string::npos) << log;
  EXPECT_EQ(log.find("cannot be used"), std::string::npos) << log;
  EXPECT_EQ(log.find("ERROR"), log.rfind("ERROR")) << log;
  EXPECT_EQ(log.find(".."), std::string::npos) << log;
}

TEST(CatalogIndex, TwoWritersAtOnceKeepEachOthersEntries) {
  fs::path lib = freshLibrary("catalog-writers");
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = ::fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) ::_exit(storeEntries(lib, k ? "b" : "a", 200));
  }
  for (pid_t c : children) {
    int status = 0;
    ::waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto index = nlohmann::json::parse(test::fileText(lib / "specs" / "catalog.json"));
  EXPECT_EQ(index["entries"].size(), 400u);
  int files = 0;
  for (const auto& e : fs::directory_iterator(lib / "specs")) files += e.path().extension() == ".xml";
  EXPECT_EQ(files, 400);
  fs::remove_all(lib);
}

// A step that stops leaves no catalog folder it made and wrote nothing into (a name it claimed
// is given back); an entry it stored stays, and so does a folder that was there before.
TEST(CatalogIndex, AStoppedStepLeavesNoEmptyCatalogFolderItMade) {
  fs::path lib = freshLibrary("catalog-stopped");
  struct Case {
    const char* catalog;
    bool store, stop, folderStays;
  } cases[] = {{"models.fresh", false, true, false},
               {"models.stored", true, true, true},
               {"models.specs", false, true, true},   // there before
               {"models.kept", false, false, true}};  // the step ends well
  for (const Case& c : cases) {
    SCOPED_TRACE(c.catalog);
    test::TestSession host;
    host.session().assignLibrary("MODELS", lib);
    int rc = host.runAsStep([&] {
      ModelRepository* repo = nullptr;
      int32_t id = -1;
      ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
      ASSERT_EQ(repoOpenCatalog(repo, c.catalog, static_cast<int32_t>(std::strlen(c.catalog)), kCatalogOpenCreate, &id),
                RepoResult::kOk);
      EXPECT_EQ(repoClaimEntry(repo, id, "score0", 6, 1), RepoResult::kEntryAbsent);
      if (c.store) {
        EXPECT_EQ(writeEntry(repo, id, "score1", "<A/>", "TAG000000000000001", 0), RepoResult::kOk);
      }
      if (c.stop) hostStepStop(kRunErrorStop, 0);
      repoClose(&repo);
    });
    EXPECT_EQ(rc != 0, c.stop);
    const fs::path folder = lib / std::string(c.catalog).substr(7);
    EXPECT_EQ(fs::exists(folder), c.folderStays);
    EXPECT_FALSE(fs::exists(folder / "score0.xml"));
    EXPECT_EQ(fs::exists(folder / "score1.xml"), c.store);
  }
  fs::remove_all(lib);
}

// The values of one column, by its header, with the BY value (column "id") beside each.
std::vector<std::pair<std::string, std::string>> column(const fs::path& file, const std::string& name) {
  auto rows = test::csvRows(file);
  std::vector<std::pair<std::string, std::string>> out;
  if (rows.empty()) return out;
  auto at = [&](const std::string& n) {
    return static_cast<size_t>(std::find(rows[0].begin(), rows[0].end(), n) - rows[0].begin());
  };
  size_t id = at("id"), k = at(name);
  for (size_t r = 1; r < rows.size(); ++r)
    if (k < rows[r].size() && id < rows[r].size()) out.emplace_back(rows[r][id], rows[r][k]);
  return out;
}

// Two qtx runs at once, each diagnosing its own series into one model repository and then
// forecasting them with scores into one score repository: every list and score a run names
// must be its own, never an entry the other run wrote under the same name.
TEST(CatalogIndex, TwoQtxRunsIntoOneRepositoryKeepTheirOwnEntries) {
  const fs::path lib = fs::path(test::buildDir()) / ("catalog-runs-" + std::to_string(::getpid()));
  fs::remove_all(lib);
  fs::create_directories(lib);
  const int series = 300;
  const std::string runs[2] = {"a", "b"};
  for (const std::string& v : runs) {
    std::ofstream out(lib / (v + ".csv"));
    out << "id,date," << v << "\n";
    for (int s = 0; s < series; ++s)
      for (int t = 0; t < 24; ++t)
        out << v << 1000 + s << ",20" << 10 + t / 12 << "-" << (t % 12 < 9 ? "0" : "") << t % 12 + 1 << "-01,"
            << 100 + (s % 7) * t + (v == "a" ? 3 : 5) * ((t * 7 + s) % 5) << "\n";
    std::ofstream(lib / (v + ".qtx"))
        << "LIBRARY m \"" << lib.string() << "\";\n"
        << "PROC QTXDIAGNOSE DATA=m." << v << " OUTEST=m.est" << v << " MODELREPOSITORY=m.models;\n"
        << "   BY id; ID date INTERVAL=MONTH; FORECAST " << v << ";\nRUN;\n"
        << "PROC RARUZERIR DATA=m." << v << " INEST=m.est" << v << " MODELREPOSITORY=m.models LEAD=2"
        << " SCOREREPOSITORY=m.scores OUTEST=m.out" << v << ";\n"
        << "   BY id; ID date INTERVAL=MONTH; FORECAST " << v << ";\n   SCORE;\nRUN;\n";
  }
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    const std::string program = (lib / (runs[k] + ".qtx")).string();
    const std::string log = (lib / (runs[k] + ".log")).string();
    const std::string qtx = std::string(test::buildDir()) + "/qtx";
    children[k] = ::fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) {
      ::setenv("QTX_HOME", (lib / ("home" + runs[k])).c_str(), 1);
      ::execl(qtx.c_str(), qtx.c_str(), "run", program.c_str(), "--log", log.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  for (int k = 0; k < 2; ++k) {
    int status = 0;
    ::waitpid(children[k], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::fileText(lib / (runs[k] + ".log"));
  }

  // Each run's lists carry its variable in their label and name specifications that only it
  // names; every file a list names is a specification, not another run's list.
  std::set<std::string> listsOf[2];
  for (int k = 0; k < 2; ++k) {
    auto rows = column(lib / ("est" + runs[k] + ".csv"), "_SELECT_");
    ASSERT_EQ(rows.size(), static_cast<size_t>(series));
    for (const auto& [id, list] : rows) {
      ASSERT_FALSE(list.empty()) << id;
      EXPECT_TRUE(listsOf[k].insert(list).second) << list << " named twice";
      const std::string text = test::fileText(lib / "models" / (list + ".xml"));
      EXPECT_NE(text.find("DIAGNOSE:" + runs[k] + ":"), std::string::npos) << id << " -> " << list;
      for (size_t at = text.find("<ModelSpec file=\""); at != std::string::npos;
           at = text.find("<ModelSpec file=\"", at + 1)) {
        size_t from = at + 17;
        std::string spec = text.substr(from, text.find('"', from) - from);
        EXPECT_EQ(test::fileText(lib / "models" / (spec + ".xml")).find("<ModelSelection"), std::string::npos)
            << list << " names " << spec;
      }
    }
  }
  // A specification the other run had already stored with the same text may be named by both
  // (a stored entry is never rewritten); each run's lists are its own.
  for (const std::string& list : listsOf[0]) EXPECT_FALSE(listsOf[1].count(list)) << list;

  // Each OUTEST row names the score entry stored for its own series.
  auto index = nlohmann::json::parse(test::fileText(lib / "scores" / "catalog.json"))["entries"];
  for (int k = 0; k < 2; ++k) {
    auto rows = column(lib / ("out" + runs[k] + ".csv"), "_SCORE_");
    ASSERT_FALSE(rows.empty());
    std::set<std::string> seen;
    for (const auto& [id, score] : rows) {
      if (score.empty() || !seen.insert(id + score).second) continue;
      const std::string key = score + ".xml";
      const std::string description = index.contains(key) ? index[key].value("description", "") : "";
      EXPECT_NE(description.find("variable=" + runs[k]), std::string::npos) << id << " -> " << score;
      EXPECT_NE(description.find("=" + id + ")"), std::string::npos) << id << " -> " << score << ": " << description;
    }
  }
  // The model index names every entry on disk and nothing else.
  auto models = nlohmann::json::parse(test::fileText(lib / "models" / "catalog.json"))["entries"];
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(lib / "models")) {
    if (e.path().extension() != ".xml") continue;
    ++files;
    EXPECT_TRUE(models.contains(e.path().filename().string())) << e.path();
  }
  EXPECT_EQ(models.size(), files);
  fs::remove_all(lib);
}

// Entries stored through sorted runs (a few entries in memory at a time) are found while the
// step runs and all land in the index, one a line and sorted, beside the entries that an index
// in another shape already held; a later session finds each of them in the file.
TEST(CatalogIndex, ManyEntriesMergeThroughSortedRunsIntoTheIndex) {
  fs::path lib = freshLibrary("catalog-merge");
  std::ofstream(lib / "specs" / "old.xml") << "<A/>";
  nlohmann::json old = {{"entries", {{"old.xml", {{"tag", "OLD000000000000000"}, {"size", 4}}},
                                     {"e05.xml", {{"tag", "GONE00000000000000"}, {"size", 4}}}}},
                        {"note", "kept"}};
  std::ofstream(lib / "specs" / "catalog.json") << old.dump(2);
  const int count = 40;
  auto tagOf = [](int i) {
    char t[19];
    std::snprintf(t, sizeof t, "TAG%015d", i * 7);
    return std::string(t);
  };
  auto nameOf = [](int i) { return std::string(i < 10 ? "e0" : "e") + std::to_string(i); };
  size_t saved = platform::storage::CatalogIndex::spillThreshold();
  platform::storage::CatalogIndex::spillThreshold() = 3;
  auto readTag = [](ModelRepository* repo, const std::string& name) {
    char tag[19] = {0};
    return repoReadEntry(repo, 0, name.data(), static_cast<int32_t>(name.size()), 1, tag) == RepoResult::kOk
               ? std::string(tag, 18)
               : std::string("none");
  };
  {
    test::TestSession host;
    host.session().assignLibrary("MODELS", lib);
    int rc = host.runAsStep([&] {
      ModelRepository* repo = nullptr;
      int32_t id = -1;
      ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
      ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 8, &id), RepoResult::kOk);
      // Stored in a shuffled order, so that each run is sorted on its own.
      for (int k = 0; k < count; ++k) {
        int i = (k * 17) % count;
        ASSERT_EQ(writeEntry(repo, id, nameOf(i), "<A/>", tagOf(i).c_str(), 1), RepoResult::kOk);
      }
      for (int i = 0; i < count; ++i) EXPECT_EQ(readTag(repo, nameOf(i)), tagOf(i)) << i;
      EXPECT_EQ(readTag(repo, "old"), "OLD000000000000000");
    });
    EXPECT_EQ(rc, 0) << host.log();
  }
  platform::storage::CatalogIndex::spillThreshold() = saved;

  const std::string text = test::fileText(lib / "specs" / "catalog.json");
  auto index = nlohmann::json::parse(text);
  EXPECT_EQ(index["note"], "kept");
  EXPECT_EQ(index["entries"].size(), static_cast<size_t>(count + 1));
  EXPECT_EQ(index["entries"]["e05.xml"]["tag"], tagOf(5));
  EXPECT_EQ(index["entries"]["old.xml"]["tag"], "OLD000000000000000");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), static_cast<size_t>(count + 3));
  EXPECT_EQ(lines[1].substr(0, 11), "\"e00.xml\": ");
  EXPECT_TRUE(std::is_sorted(lines.begin() + 1, lines.end() - 1));

  test::TestSession host;
  host.session().assignLibrary("MODELS", lib);
  ModelRepository* repo = nullptr;
  int32_t id = -1;
  ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
  ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 1, &id), RepoResult::kOk);
  for (int i = 0; i < count; ++i) EXPECT_EQ(readTag(repo, nameOf(i)), tagOf(i)) << i;
  EXPECT_EQ(readTag(repo, "old"), "OLD000000000000000");
  std::ofstream(lib / "specs" / "e999.xml") << "<A/>";  // on disk, not in the index
  EXPECT_EQ(readTag(repo, "e999"), std::string(18, ' '));
  repoClose(&repo);
  fs::remove_all(lib);
}

// Index lines written by hand or by an older build: the entry's tag and description are those
// of the line's JSON, whatever its shape (the shape qtx writes is read without the JSON parser;
// escapes, hex members, other spacing and numbers go through it).
TEST(CatalogIndex, EntryTagAndDescriptionAreThoseOfTheIndexLine) {
  struct Case {
    const char* object;
    const char* tag;
    const char* description;
  };
  const Case cases[] = {
      {R"({"tag": "TAG000000000000001", "description": "plain text", "size": 4})", "TAG000000000000001", "plain text"},
      {R"({"tag": "TAG000000000000002", "description": "", "size": 0})", "TAG000000000000002", ""},
      {R"({"tag": "TA\u0047000000000000003", "description": "a \"quoted\" \\ text", "size": 4})",
       "TAG000000000000003", "a \"quoted\" \\ text"},
      {R"({"tagHex": "544147303030303030303030303030303034", "description": "hex", "size": 4})",
       "TAG000000000000004", "hex"},
      {R"({"tag": "TAG000000000000005", "description": "caf\u00e9 \u00e9t\u00e9", "size": 4})",
       "TAG000000000000005", "caf\xc3\xa9 \xc3\xa9t\xc3\xa9"},
      {R"({"tag":"TAG000000000000006","description":"tight","size":4})", "TAG000000000000006", "tight"},
  };
  fs::path lib = freshLibrary("catalog-lines");
  std::string index = "{\"entries\": {\n";
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "e" + std::to_string(i);
    std::ofstream(lib / "specs" / (name + ".xml")) << "<A/>";
    index += "\"" + name + ".xml\": " + cases[i].object + (i + 1 < std::size(cases) ? ",\n" : "\n");
  }
  std::ofstream(lib / "specs" / "catalog.json") << index << "}}\n";
  test::TestSession host;
  host.session().assignLibrary("MODELS", lib);
  ModelRepository* repo = nullptr;
  int32_t id = -1;
  ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
  ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 1, &id), RepoResult::kOk);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "e" + std::to_string(i);
    char tag[19] = {0};
    ASSERT_EQ(repoReadEntry(repo, id, name.data(), static_cast<int32_t>(name.size()), 1, tag), RepoResult::kOk) << i;
    EXPECT_EQ(std::string(tag, 18), cases[i].tag) << cases[i].object;
    EXPECT_EQ(std::string(repo->description.text, repo->description.length), cases[i].description) << cases[i].object;
  }
  repoClose(&repo);
  fs::remove_all(lib);
}

// An index of many lines (about 130 blocks of 4 KB): the blocks every search starts down are
// kept between searches, the rest read as they come; either way each entry's own tag is found,
// in any order and again.
TEST(CatalogIndex, ALargeIndexGivesEachEntrysTagInAnyOrder) {
  fs::path lib = freshLibrary("catalog-large");
  const int count = 6000;
  auto nameOf = [](int i) {
    char n[16];
    std::snprintf(n, sizeof n, "m%05d", i);
    return std::string(n);
  };
  auto tagOf = [](int i) {
    char t[19];
    std::snprintf(t, sizeof t, "TAG%015d", i * 11 + 3);
    return std::string(t);
  };
  std::string index = "{\"entries\": {\n";
  for (int i = 0; i < count; ++i)
    index += "\"" + nameOf(i) + ".xml\": {\"tag\": \"" + tagOf(i) + "\", \"description\": \"entry " +
             std::to_string(i) + " of the large index\", \"size\": 4}" + (i + 1 < count ? ",\n" : "\n");
  std::ofstream(lib / "specs" / "catalog.json") << index << "}}\n";
  ASSERT_GT(index.size(), size_t{100} * 4096);
  std::vector<int> asked;
  for (int k = 0; k < 700; ++k) asked.push_back((k * 2663 + 17) % count);  // scattered, some twice
  for (int i : asked) std::ofstream(lib / "specs" / (nameOf(i) + ".xml")) << "<A/>";
  test::TestSession host;
  host.session().assignLibrary("MODELS", lib);
  ModelRepository* repo = nullptr;
  int32_t id = -1;
  ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
  ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 1, &id), RepoResult::kOk);
  for (int round = 0; round < 2; ++round)
    for (int i : asked) {
      const std::string name = nameOf(i);
      char tag[19] = {0};
      ASSERT_EQ(repoReadEntry(repo, id, name.data(), static_cast<int32_t>(name.size()), 1, tag), RepoResult::kOk) << i;
      ASSERT_EQ(std::string(tag, 18), tagOf(i)) << i;
      ASSERT_EQ(std::string(repo->description.text, repo->description.length),
                "entry " + std::to_string(i) + " of the large index")
          << i;
    }
  repoClose(&repo);
  fs::remove_all(lib);
}

// A claim takes a free name once: a second claim, or one of a name already stored, finds it
// taken. A claimed name that is never written is given back when the step ends; a written one
// stays with its text. The same where the file system has no links and a claim is an empty
// file of its own, replaced by a rename.
TEST(CatalogIndex, ClaimedNamesAreTakenOnceAndGivenBackUnlessWritten) {
  for (bool noLinks : {false, true}) {
    SCOPED_TRACE(noLinks ? "without links" : "with links");
    fs::path lib = freshLibrary("catalog-claims");
    std::ofstream(lib / "specs" / "old.xml") << "<A/>";
    test::TestSession host;
    host.session().assignLibrary("MODELS", lib);
    platform::storage::storageHooks().refuseLinks = noLinks;
    int rc = host.runAsStep([&] {
      ModelRepository* repo = nullptr;
      int32_t id = -1;
      ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
      ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 8, &id), RepoResult::kOk);
      EXPECT_EQ(repoClaimEntry(repo, id, "old", 3, 1), RepoResult::kEntryPresent);
      EXPECT_EQ(repoClaimEntry(repo, id, "kept", 4, 1), RepoResult::kEntryAbsent);
      EXPECT_EQ(repoClaimEntry(repo, id, "kept", 4, 1), RepoResult::kEntryPresent);
      EXPECT_EQ(repoClaimEntry(repo, id, "dropped", 7, 1), RepoResult::kEntryAbsent);
      EXPECT_TRUE(fs::exists(lib / "specs" / "dropped.xml"));
      EXPECT_EQ(fs::file_size(lib / "specs" / "kept.xml"), 0u);
      // With links both claims and the handle's marker are one file.
      EXPECT_EQ(fs::hard_link_count(lib / "specs" / "kept.xml"), noLinks ? 1u : 3u);
      EXPECT_EQ(writeEntry(repo, id, "kept", "<B/>", "TAG000000000000001", 1), RepoResult::kOk);
    });
    platform::storage::storageHooks().refuseLinks = false;
    EXPECT_EQ(rc, 0) << host.log();
    EXPECT_EQ(test::fileText(lib / "specs" / "kept.xml"), "<B/>\n");
    EXPECT_FALSE(fs::exists(lib / "specs" / "dropped.xml"));
    EXPECT_EQ(test::fileText(lib / "specs" / "old.xml"), "<A/>");
    auto index = nlohmann::json::parse(test::fileText(lib / "specs" / "catalog.json"))["entries"];
    EXPECT_TRUE(index.contains("kept.xml"));
    EXPECT_FALSE(index.contains("dropped.xml"));
    expectOnlyEntries(lib / "specs");
    fs::remove_all(lib);
  }
}

// A claimed name is filled by linking the written file at it: a run killed at any point of
// that leaves each name empty (still claimed), absent or whole, never part of a text, and
// an index that names only whole entries. The next run that opens the catalog for writing
// removes what the dead one left beside them; its claims and writes work as before.
TEST(CatalogIndex, AKillWhileClaimedNamesAreFilledLeavesEachEmptyAbsentOrWhole) {
  const std::string text[2] = {std::string(5000, 'a') + "<A/>", std::string(7000, 'b') + "<B/>"};
  // Two links (one a name), then the index's rename: 3 places to be killed; 4 is no kill.
  for (int killAt = 1; killAt <= 4; ++killAt) {
    SCOPED_TRACE(killAt);
    // A folder of its own each time: what dead runs left is looked for once a folder.
    fs::path lib = freshLibrary("catalog-claim-kill-" + std::to_string(killAt));
    const fs::path specs = lib / "specs";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      test::TestSession host;
      host.session().assignLibrary("MODELS", lib);
      platform::storage::storageHooks().killAtRename = killAt;
      int rc = host.runAsStep([&] {
        ModelRepository* repo = nullptr;
        int32_t id = -1;
        if (repoCreate(host.pool(), &repo) != RepoResult::kOk ||
            repoOpenCatalog(repo, "models.specs", 12, 8, &id) != RepoResult::kOk)
          ::_exit(2);
        if (repoClaimEntry(repo, id, "e0", 2, 1) != RepoResult::kEntryAbsent ||
            repoClaimEntry(repo, id, "e1", 2, 1) != RepoResult::kEntryAbsent)
          ::_exit(3);
        for (int k = 0; k < 2; ++k)
          if (writeEntry(repo, id, "e" + std::to_string(k), text[k], "TAG000000000000001", 1) != RepoResult::kOk)
            ::_exit(4);
      });
      ::_exit(rc == 0 ? 0 : 5);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_EQ(WIFSIGNALED(status), killAt <= 3);
    if (killAt > 3) {
      ASSERT_EQ(WEXITSTATUS(status), 0);
    }
    // Entries placed before the kill are whole; the one being placed is absent or still
    // claimed; later ones are still claimed.
    for (int k = 0; k < 2; ++k) {
      const fs::path file = specs / ("e" + std::to_string(k) + ".xml");
      const int place = k + 1;
      if (place < killAt) {
        EXPECT_EQ(test::fileText(file), text[k] + "\n") << file;
      } else if (place == killAt && !fs::exists(file)) {
      } else {
        ASSERT_TRUE(fs::exists(file)) << file;
        EXPECT_EQ(fs::file_size(file), 0u) << file;
      }
    }
    EXPECT_EQ(fs::exists(specs / "catalog.json"), killAt > 3);
    int emptyClaims = 0;
    for (const char* name : {"e0.xml", "e1.xml"})
      emptyClaims += fs::exists(specs / name) && fs::file_size(specs / name) == 0 ? 1 : 0;
    // A later run: what the dead one left beside the entries goes, and so do the names it
    // claimed and left empty (told); a claim of such a name takes it.
    test::TestSession host;
    host.session().assignLibrary("MODELS", lib);
    int rc = host.runAsStep([&] {
      ModelRepository* repo = nullptr;
      int32_t id = -1;
      ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
      ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 8, &id), RepoResult::kOk);
      expectOnlyEntries(specs);
      for (int k = 0; k < 2; ++k) {
        const fs::path file = specs / ("e" + std::to_string(k) + ".xml");
        if (fs::exists(file)) {
          EXPECT_EQ(test::fileText(file), text[k] + "\n") << file;
        }
      }
      const RepoResult e1 = fs::exists(specs / "e1.xml") ? RepoResult::kEntryPresent : RepoResult::kEntryAbsent;
      EXPECT_EQ(repoClaimEntry(repo, id, "e1", 2, 1), e1);
      EXPECT_EQ(repoClaimEntry(repo, id, "e2", 2, 1), RepoResult::kEntryAbsent);
      EXPECT_EQ(writeEntry(repo, id, "e2", "<C/>", "TAG000000000000002", 1), RepoResult::kOk);
      repoClose(&repo);
    });
    EXPECT_EQ(rc, 0) << host.log();
    EXPECT_EQ(host.log().find(std::to_string(emptyClaims) + " names claimed and never written") != std::string::npos,
              emptyClaims > 0)
        << host.log();
    EXPECT_EQ(test::fileText(specs / "e2.xml"), "<C/>\n");
    // Only names of whole entries, and nothing but the entries, is left.
    auto index = nlohmann::json::parse(test::fileText(specs / "catalog.json"))["entries"];
    for (const auto& [name, object] : index.items())
      EXPECT_EQ(object["size"].get<uint64_t>(), fs::file_size(specs / name)) << name;
    expectOnlyEntries(specs);
    fs::remove_all(lib);
  }
}

// A run killed before its step ends leaves the entries it stored whole but unindexed, and
// its data sets (which would name them) unreplaced. The next run that opens the catalog for
// writing removes them, with a note: not an entry the index names (stored before, even if the
// killed run wrote it again), nor one that another run has put at the name since.
TEST(CatalogIndex, EntriesAKilledRunStoredAndNeverIndexedAreRemoved) {
  fs::path lib = freshLibrary("catalog-unindexed");
  const fs::path specs = lib / "specs";
  ASSERT_EQ(storeEntries(lib, "kept", 1), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    test::TestSession host;
    host.session().assignLibrary("MODELS", lib);
    host.runAsStep([&] {
      ModelRepository* repo = nullptr;
      int32_t id = -1;
      if (repoCreate(host.pool(), &repo) != RepoResult::kOk ||
          repoOpenCatalog(repo, "models.specs", 12, 8, &id) != RepoResult::kOk)
        ::_exit(2);
      for (const char* name : {"kept0", "a", "b", "c"})
        if (writeEntry(repo, id, name, "<K/>", "TAG000000000000003", 0) != RepoResult::kOk) ::_exit(3);
      ::kill(::getpid(), SIGKILL);
    });
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
  for (const char* name : {"kept0.xml", "a.xml", "b.xml", "c.xml"}) ASSERT_TRUE(fs::exists(specs / name)) << name;
  // Another run has put its own b since.
  std::ofstream(specs / "b.tmp") << "<B/>\n";
  fs::rename(specs / "b.tmp", specs / "b.xml");

  const std::string log = openByLaterRun(lib);
  EXPECT_NE(log.find("held 2 entries that runs which no longer run stored and never indexed; they were removed."),
            std::string::npos)
      << log;
  EXPECT_FALSE(fs::exists(specs / "a.xml"));
  EXPECT_FALSE(fs::exists(specs / "c.xml"));
  EXPECT_EQ(test::fileText(specs / "b.xml"), "<B/>\n");
  EXPECT_EQ(test::fileText(specs / "kept0.xml"), "<K/>\n");
  expectOnlyEntries(specs);
  fs::remove_all(lib);
}

// A step whose index cannot be written back at its end (a full disk) removes the entries it
// stored that the index does not name, with a note: nothing would ever name them, and no later
// run could tell them from entries put there by hand. An entry the index names already (stored
// before) stays. An entry that cannot be listed for a later run's sweep is not put in place.
TEST(CatalogIndex, EntriesOfAStepWhoseIndexCannotBeWrittenAreRemoved) {
  struct Case {
    const char* name;
    int64_t failWrite;  // the n-th write from before the last entry (its file, then its list line)
    std::vector<const char*> gone, kept;
    const char* error;
  } cases[] = {
      {"the index", 3, {"a.xml", "b.xml"}, {"kept0.xml"}, "could not be written: cannot write the catalog index"},
      {"the list", 2, {"b.xml"}, {"kept0.xml", "a.xml"}, "could not be written: cannot write the list of the step's catalog entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path lib = freshLibrary("catalog-index-unwritten");
    const fs::path specs = lib / "specs";
    ASSERT_EQ(storeEntries(lib, "kept", 1), 0);
    test::TestSession host;
    host.session().assignLibrary("MODELS", lib);
    host.runAsStep([&] {
      ModelRepository* repo = nullptr;
      int32_t id = -1;
      ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
      ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 8, &id), RepoResult::kOk);
      for (const char* name : {"kept0", "a"})
        ASSERT_EQ(writeEntry(repo, id, name, "<K/>", "TAG000000000000003", 0), RepoResult::kOk);
      platform::storage::storageHooks().failWriteAfter = c.failWrite;
      (void)writeEntry(repo, id, "b", "<K/>", "TAG000000000000003", 0);
    });
    platform::storage::storageHooks().failWriteAfter = 0;
    const std::string log = host.log();
    EXPECT_NE(log.find(c.error), std::string::npos) << log;
    for (const char* name : c.gone) EXPECT_FALSE(fs::exists(specs / name)) << name;
    for (const char* name : c.kept) EXPECT_TRUE(fs::exists(specs / name)) << name;
    // What is left is all indexed: a later run finds nothing to sweep.
    auto index = nlohmann::json::parse(test::fileText(specs / "catalog.json"))["entries"];
    for (const auto& e : fs::directory_iterator(specs))
      if (e.path().extension() == ".xml") {
        EXPECT_TRUE(index.contains(e.path().filename().string())) << e.path();
      }
    const bool told = log.find("The 2 catalog entries the step stored in " + specs.string() +
                               " were removed: the index that would name them could not be written.") != std::string::npos;
    EXPECT_EQ(told, c.gone.size() == 2) << log;
    expectOnlyEntries(specs);
    EXPECT_EQ(openByLaterRun(lib).find("never indexed"), std::string::npos);
    fs::remove_all(lib);
  }
}

// A run killed the moment an entry is in place, before anything else is done, leaves it
// listed for the next run too (it was listed before it was put in place): the entry goes,
// whether it filled a claimed name (a link) or took a free one (a rename).
TEST(CatalogIndex, AnEntryKilledJustAfterItIsPutInPlaceIsRemovedLater) {
  for (bool claimed : {false, true}) {
    SCOPED_TRACE(claimed);
    fs::path lib = freshLibrary(std::string("catalog-placed-kill-") + (claimed ? "claim" : "free"));
    const fs::path specs = lib / "specs";
    // No session of this process opens the folder before the later run: what a process sweeps
    // it sweeps once a folder.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      test::TestSession host;
      host.session().assignLibrary("MODELS", lib);
      host.runAsStep([&] {
        ModelRepository* repo = nullptr;
        int32_t id = -1;
        if (repoCreate(host.pool(), &repo) != RepoResult::kOk ||
            repoOpenCatalog(repo, "models.specs", 12, 8, &id) != RepoResult::kOk)
          ::_exit(2);
        if (claimed && repoClaimEntry(repo, id, "a", 1, 1) != RepoResult::kEntryAbsent) ::_exit(3);
        platform::storage::storageHooks().killAfterRename = 1;
        if (writeEntry(repo, id, "a", "<K/>", "TAG000000000000003", 0) != RepoResult::kOk) ::_exit(5);
      });
      ::_exit(4);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    ASSERT_EQ(test::fileText(specs / "a.xml"), "<K/>\n");

    const std::string log = openByLaterRun(lib);
    EXPECT_NE(log.find("held 1 entries that runs which no longer run stored and never indexed"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(specs / "a.xml"));
    expectOnlyEntries(specs);
    fs::remove_all(lib);
  }
}

// A claim that something else replaced before the claimed name was written is replaced in
// turn, as any stored entry is; the claim's own empty file is never written into.
TEST(CatalogIndex, AClaimReplacedMeanwhileIsReplacedByTheWrite) {
  fs::path lib = freshLibrary("catalog-claim-replaced");
  test::TestSession host;
  host.session().assignLibrary("MODELS", lib);
  int rc = host.runAsStep([&] {
    ModelRepository* repo = nullptr;
    int32_t id = -1;
    ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
    ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 8, &id), RepoResult::kOk);
    ASSERT_EQ(repoClaimEntry(repo, id, "a", 1, 1), RepoResult::kEntryAbsent);
    ASSERT_EQ(repoClaimEntry(repo, id, "b", 1, 1), RepoResult::kEntryAbsent);
    // Both claims are one file linked at two names: a's is put aside and replaced by hand.
    fs::rename(lib / "specs" / "a.xml", lib / "specs" / "aside");
    std::ofstream(lib / "specs" / "a.xml") << "by hand";
    EXPECT_EQ(writeEntry(repo, id, "a", "<A/>", "TAG000000000000001", 1), RepoResult::kOk);
    EXPECT_EQ(writeEntry(repo, id, "b", "<B/>", "TAG000000000000001", 1), RepoResult::kOk);
    repoClose(&repo);
  });
  EXPECT_EQ(rc, 0) << host.log();
  EXPECT_EQ(test::fileText(lib / "specs" / "a.xml"), "<A/>\n");
  EXPECT_EQ(test::fileText(lib / "specs" / "b.xml"), "<B/>\n");
  EXPECT_EQ(fs::file_size(lib / "specs" / "aside"), 0u);
  fs::remove_all(lib);
}


}  // namespace
}  // namespace qtx
