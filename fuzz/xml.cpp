// Selection and combination documents, and the kind sniffed from any document.
#include "fuzz/fuzz_host.h"
#include "spec/selection.h"
#include "spec/xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtx;
  const char* text = reinterpret_cast<const char*>(data);
  fuzz::host().runAsStep([&] {
    // A pool of the step's own, reclaimed when it ends (the session's default pool lives on).
    SelectionList l{};
    l.pool = fuzz::host().session().createPool(nullptr);
    selParseList(text, static_cast<int64_t>(size), &l);
    specSniffKind(text, static_cast<int64_t>(size));
  });
  fuzz::quiet();
  return 0;
}
