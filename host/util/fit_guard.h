// Work whose numbers come from one series' data (a candidate's fit, a series' diagnosis) runs
// under a guard: a floating-point trap raised inside ends that work alone, not the step.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "host/services.h"

namespace qtx {

// What a trap's condition names in a message: "overflow", "division by zero", ...
inline const char* fitTrapName(int32_t condition) {
  switch (static_cast<uint32_t>(condition)) {
    case 0x80000811u: return "overflow";
    case 0x80000812u: return "division by zero";
    case 0x80000813u: return "invalid operation";
    default: return "exception";
  }
}

// Runs body(); false when a floating-point trap ended it, with the trap's name in *trap. A step
// stop or a recovery jump passes through.
template <class Body>
bool runFitGuarded(Body&& body, const char** trap = nullptr) {
  struct Armed {
    Armed() { hostFitGuard(1); }
    ~Armed() { hostFitGuard(0); }
  } armed;
  try {
    body();
    return true;
  } catch (const FloatingPointTrapped& t) {
    if (trap) *trap = fitTrapName(t.condition);
    return false;
  }
}

}  // namespace qtx
