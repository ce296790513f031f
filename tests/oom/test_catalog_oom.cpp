// Allocation failures inside a message catalog's load. The C++ library's getline takes an
// allocation that fails while a line grows for the end of the stream, so a failure there
// must not leave a shortened catalog that every later message is looked up in.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <unistd.h>

#include "platform/session/messages.h"

namespace {

long g_calls = 0;
long g_failAt = 0;  // 0: never

void* take(std::size_t n) {
  if (g_failAt && ++g_calls == g_failAt) throw std::bad_alloc();
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t n) { return take(n); }
void* operator new[](std::size_t n) { return take(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace qtx::platform {
namespace {

namespace fs = std::filesystem;

TEST(CatalogAllocation, AFailedLoadThrowsAndTheNextLookUpFindsTheWholeSet) {
  fs::path dir = fs::temp_directory_path() / ("catalog-oom-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream out(dir / "762.msg");
    out << "# a catalog whose lines outgrow a short string\n";
    for (int i = 1; i <= 40; ++i)
      out << 1000 + i << " E Message number " << i << " of the set, with text long enough to grow: %s.\n";
  }
  const std::string last = "Message number 40 of the set, with text long enough to grow: %s.";
  long failed = 0;
  for (long n = 1;; ++n) {
    MessageCatalog catalog(dir);
    g_calls = 0;
    g_failAt = n;
    bool threw = false;
    const MessageEntry* e = nullptr;
    try {
      e = catalog.find(762, 1040);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    bool reached = g_calls >= n;
    g_failAt = 0;
    if (!threw) {
      ASSERT_NE(e, nullptr) << "failing allocation " << n << " lost the message without an error";
      EXPECT_EQ(e->text, last) << "allocation " << n;
    }
    // Whatever the failure did, the catalog is whole afterwards.
    e = catalog.find(762, 1040);
    ASSERT_NE(e, nullptr) << "after failing allocation " << n;
    EXPECT_EQ(e->text, last);
    EXPECT_EQ(e->level, LogLevel::Error);
    if (!reached) break;
    failed += threw;
  }
  EXPECT_GT(failed, 40);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qtx::platform
