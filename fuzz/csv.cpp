// Data sets: a CSV file, and its sidecar after the first NUL byte when there is one, read
// whole, by BY groups of the first variable, and counted.
#include <fstream>

#include "fuzz/fuzz_host.h"
#include "platform/storage/dataset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtx;
  using namespace qtx::platform::storage;
  auto& s = fuzz::host().session();
  std::string_view in = fuzz::bytes(data, size);
  const size_t nul = in.find('\0');
  const auto dir = s.workDir();
  std::ofstream(dir / "f.csv", std::ios::binary | std::ios::trunc) << in.substr(0, nul);
  std::filesystem::remove(dir / "f.json");
  if (nul != std::string_view::npos) std::ofstream(dir / "f.json", std::ios::binary) << in.substr(nul + 1);
  fuzz::host().runAsStep([&] {
    try {
      auto r = DataSetReader::open(s, "work", "f");
      while (r->next()) {
      }
      r->countRows();
      if (!r->schema().variables.empty()) {
        for (bool notSorted : {false, true}) {
          r->setBy({{r->schema().variables[0].name, false}}, notSorted);
          while (r->nextGroup())
            while (r->next()) {
            }
        }
        r->seekLastRow();
        r->seekObservation(2);
      }
    } catch (const StorageError&) {
    }
  });
  fuzz::quiet();
  return 0;
}
