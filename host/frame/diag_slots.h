// Reading the parsed statements of the diagnose procedure: switches, option slots with their
// defaults, and statement kinds.
#pragma once

#include <cstdint>

#include "host/grammar/slots.h"
#include "host/grammar/statement.h"
#include "host/util/strings.h"
#include "numeric/basics.h"

namespace qtx {

// Gives the step's code one set of thin readers over parsed statement records, each passing slot
// and fallback straight on to the grammar's accessors, together with the range test and the clamp
// for significance levels.
inline bool diagSwitch(const StatementRecord* s, int n) { return stmtSwitch(s, n); }
inline bool diagGiven(const StatementRecord* s, int n) { return stmtGiven(s, n); }
inline double diagNumber(const StatementRecord* s, int n, double otherwise) { return stmtNumber(s, n, otherwise); }
inline int32_t diagInteger(const StatementRecord* s, int n, int32_t otherwise) { return stmtInteger(s, n, otherwise); }
inline bool diagText(const StatementRecord* s, int n, const char** text, int32_t* length) {
  return stmtText(s, n, text, length);
}
inline int32_t diagListCount(const StatementRecord* s, int n) { return stmtListCount(s, n); }

inline constexpr double kSigLow = 0.000001;
inline constexpr double kSigHigh = 0.999999;
inline bool diagSigInRange(double v) { return !numIsNonFinite(v) && v >= kSigLow && v <= kSigHigh; }
// A non-finite value becomes the upper bound, not the lower. 0 gives 0.000001, 2 gives 0.999999,
// and 0.4, like any value diagSigInRange accepts, comes back unchanged.
inline double diagSigClamp(double v) {
  if (numIsNonFinite(v)) return kSigHigh;
  return v < kSigLow ? kSigLow : (v > kSigHigh ? kSigHigh : v);
}

inline bool diagStatementIs(const StatementRecord* s, const char* four) { return stmtIs(s, four); }

}  // namespace qtx
