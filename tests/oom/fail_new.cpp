// Preloaded into qtx by the allocation walk: operator new fails once, at the Nth call of the
// process (N from QTX_FAIL_NEW_AT; 0 or unset: never), as the C++ library does when the
// system refuses memory. QTX_FAIL_NEW_COUNT names a file that gets the number of calls made.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_calls{0};

long failAt() {
  static const long at = [] {
    const char* text = std::getenv("QTX_FAIL_NEW_AT");
    return text ? std::atol(text) : 0L;
  }();
  return at;
}

void* take(std::size_t n) {
  if (++g_calls == failAt()) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

struct Count {
  ~Count() {
    if (const char* file = std::getenv("QTX_FAIL_NEW_COUNT"))
      if (std::FILE* f = std::fopen(file, "w")) {
        std::fprintf(f, "%ld\n", g_calls.load());
        std::fclose(f);
      }
  }
} g_count;

}  // namespace

void* operator new(std::size_t n) { return take(n); }
void* operator new[](std::size_t n) { return take(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return take(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
