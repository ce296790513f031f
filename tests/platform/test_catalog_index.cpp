// Catalog indexes kept in memory: writers in two processes at once keep each other's entries.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "spec/repository.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

namespace fs = std::filesystem;

// Stores `count` entries named <prefix><i> into models.specs in one step of a fresh session.
int storeEntries(const fs::path& lib, const std::string& prefix, int count) {
  test::TestSession host;
  host.session().assignLibrary("MODELS", lib);
  int failures = 0;
  int rc = host.runAsStep([&] {
    ModelRepository* repo = nullptr;
    int32_t id = -1;
    if (repoCreate(host.pool(), &repo) != 0 || repoOpenCatalog(repo, "models.specs", 12, 8, &id) != 0)
      return void(++failures);
    std::string text = "<A/>";
    for (int i = 0; i < count; ++i) {
      std::string name = prefix + std::to_string(i);
      repo->text = text.data();
      repo->textLength = static_cast<int32_t>(text.size());
      repo->textCapacity = 0;
      if (repoWriteEntry(repo, id, name.data(), static_cast<int32_t>(name.size()), 1, "d", "TAG000000000000001", 0) != 0)
        ++failures;
      repo->text = nullptr;
      // Give the other writer a chance to interleave.
      if (i % 50 == 0) ::usleep(1000);
    }
  });
  return failures || rc ? 1 : 0;
}

TEST(CatalogIndex, TwoWritersAtOnceKeepEachOthersEntries) {
  fs::path lib = fs::path(test::buildDir()) / ("catalog-writers-" + std::to_string(::getpid()));
  fs::remove_all(lib);
  fs::create_directories(lib / "specs");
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

}  // namespace
}  // namespace qtx
