// Catalog indexes: the input is catalog.json of a catalog with one entry; in one step the
// entry is read, a second stored, and both read back.
#include <fstream>

#include "fuzz/fuzz_host.h"
#include "spec/repository.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtx;
  namespace fs = std::filesystem;
  // A session per input: its catalogs' indexes are read afresh.
  test::TestSession host;
  const fs::path lib = host.session().workDir() / "models";
  fs::create_directories(lib / "specs");
  std::ofstream(lib / "specs" / "a.xml") << "<A/>\n";
  std::ofstream(lib / "specs" / "catalog.json", std::ios::binary) << fuzz::bytes(data, size);
  host.session().assignLibrary("MODELS", lib);
  host.runAsStep([&] {
    ModelRepository* repo = nullptr;
    int32_t id = -1;
    if (repoCreate(host.pool(), &repo) != RepoResult::kOk ||
        repoOpenCatalog(repo, "models.specs", 12, 8, &id) != RepoResult::kOk)
      return;
    char tag[18];
    (void)repoReadEntry(repo, id, "a", 1, 1, tag);
    std::string text = "<B/>";
    repo->text = text.data();
    repo->textLength = static_cast<int32_t>(text.size());
    repo->textCapacity = 0;
    (void)repoWriteEntry(repo, id, "b", 1, 1, "d", "TAG000000000000001", 0);
    repo->text = nullptr;
    (void)repoReadEntry(repo, id, "b", 1, 1, tag);
    (void)repoReadEntry(repo, id, "a", 1, 1, tag);
  });
  return 0;
}
