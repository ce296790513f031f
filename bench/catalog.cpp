// Catalog entries written and read back through the model repository, as the diagnose step
// stores its specifications: n entries written in one step, then read back (tag and text) in
// the next. Prints entries per second for each n and the peak memory so far; neither the rate
// nor the memory should change much as n grows.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "spec/repository.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

}  // namespace

int main() {
  std::printf("%10s  %16s  %16s  %14s\n", "entries", "written/s", "read/s", "peak RSS (MB)");
  for (int n : {1000, 10000, 100000}) {
    test::TestSession host;
    auto dir = host.session().workDir() / ("lib" + std::to_string(n));
    std::filesystem::create_directories(dir);
    host.session().assignLibrary("MODELS", dir);
    const std::string text = "<EsmSpec name=\"x\"><Parameter name=\"LEVEL\" value=\"0.3\"/></EsmSpec>";
    auto open = [&](ModelRepository** repo, int32_t mode) {
      int32_t id = -1;
      (void)repoCreate(host.pool(), repo);
      return repoOpenCatalog(*repo, "models.specs", 12, mode, &id);
    };
    auto t0 = std::chrono::steady_clock::now();
    int failures = 0;
    host.runAsStep([&] {
      ModelRepository* repo = nullptr;
      if (open(&repo, 8) != RepoResult::kOk) return void(++failures);
      char name[16];
      for (int i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "SPEC%06d", i);
        repo->text = const_cast<char*>(text.data());
        repo->textLength = static_cast<int32_t>(text.size());
        repo->textCapacity = 0;
        if (repoWriteEntry(repo, 0, name, 10, 1, "Simple exponential smoothing", "Z0O320161100000000", 0) !=
            RepoResult::kOk)
          ++failures;
        repo->text = nullptr;
      }
    });
    double write = seconds(t0);
    t0 = std::chrono::steady_clock::now();
    host.runAsStep([&] {
      ModelRepository* repo = nullptr;
      if (open(&repo, 1) != RepoResult::kOk) return void(++failures);
      char name[16], tag[18];
      for (int i = 0; i < n; ++i) {
        std::snprintf(name, sizeof name, "SPEC%06d", i);
        if (repoReadEntry(repo, 0, name, 10, 1, tag) != RepoResult::kOk) ++failures;
      }
    });
    double read = seconds(t0);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("%10d  %16.0f  %16.0f  %14.1f%s\n", n, n / write, n / read, usage.ru_maxrss / 1024.0,
                failures ? "  (failures!)" : "");
    std::fflush(stdout);
  }
  return 0;
}
