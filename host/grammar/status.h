// What the grammar's list readers return: an item of a name list or a slot's list, or none at
// that index. The variable resolution has its own codes (VariableResolveCode in parse.h).
// Tests compare these values.
#pragma once

#include <cstdint>

namespace qtx {

enum class [[nodiscard]] GrammarStatus : int32_t {
  kFound = 0,
  kNoSuchItem = 1,  // a name list or slot list holds no item of that index
};

}  // namespace qtx
