// The statuses the grammar routines return besides 0 (found); each routine's comment says
// which. The variable resolution has its own codes (VariableResolveCode in parse.h).
#pragma once

#include <cstdint>

namespace qtx {

enum GrammarStatus : int32_t {
  kGrammarFound = 0,
  kGrammarNoSuchItem = 1,  // a name list or slot list holds no item of that index
};

}  // namespace qtx
