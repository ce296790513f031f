// A target for checking the driver itself (not a fuzz target of the product): an input that
// starts with "abort" aborts, one that starts with "heap" reads past a heap block, so that the
// driver must keep each as crash-<hash> (fuzz/driver_check.sh).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 5 && std::memcmp(data, "abort", 5) == 0) std::abort();
  if (size >= 4 && std::memcmp(data, "heap", 4) == 0) {
    std::vector<char> block(4);
    volatile char c = block.data()[size];  // past the end for any input longer than 4
    (void)c;
  }
  return 0;
}
