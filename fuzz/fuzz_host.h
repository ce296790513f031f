// One live host for a fuzz target: a session with its WORK folder, attached as the tests'
// sessions are, and quiet (the log goes nowhere).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/test_session.h"

namespace qtx::fuzz {

inline test::TestSession& host() {
  static auto* h = new test::TestSession();
  return *h;
}

// The log grows with every input: it is dropped after each.
inline void quiet() { host().clearLog(); }

inline std::string_view bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qtx::fuzz
