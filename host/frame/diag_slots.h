// Reading the parsed statements of the diagnose procedure: switches, option slots with their
// defaults, and statement kinds.
#pragma once

#include <cstdint>

#include "host/grammar/statement.h"
#include "host/util/strings.h"
#include "numeric/basics.h"

namespace qtx {

inline bool diagSwitch(const StatementRecord* s, int n) { return s && statementSwitch(s, n); }
inline bool diagGiven(const StatementRecord* s, int n) { return s && slotGiven(s, n); }
// The slot's number, or the default when the option was not written or is not a number.
inline double diagNumber(const StatementRecord* s, int n, double otherwise) {
  const OptionSlot* slot = s ? statementSlot(s, n) : nullptr;
  if (!slot || !slot->given || numIsNonFinite(slot->number)) return otherwise;
  return slot->number;
}
inline int32_t diagInteger(const StatementRecord* s, int n, int32_t otherwise) {
  const OptionSlot* slot = s ? statementSlot(s, n) : nullptr;
  if (!slot || !slot->given || numIsNonFinite(slot->number)) return otherwise;
  double v = slot->number;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(v);
}
// A text option: its characters and length; false when not written.
inline bool diagText(const StatementRecord* s, int n, const char** text, int32_t* length) {
  const OptionSlot* slot = s ? statementSlot(s, n) : nullptr;
  if (!slot || !slot->given || !slot->pointer) return false;
  *text = static_cast<const char*>(slot->pointer);
  *length = slot->list.count;
  return true;
}
// The count and entries of a list slot (variables, series variables, numbers, names).
inline int32_t diagListCount(const StatementRecord* s, int n) {
  const OptionSlot* slot = s ? statementSlot(s, n) : nullptr;
  return slot && slot->given ? slot->list.count : 0;
}

inline constexpr double kSigLow = 0.000001;
inline constexpr double kSigHigh = 0.999999;
inline bool diagSigInRange(double v) { return !numIsNonFinite(v) && v >= kSigLow && v <= kSigHigh; }
inline double diagSigClamp(double v) {
  if (numIsNonFinite(v)) return kSigHigh;
  return v < kSigLow ? kSigLow : (v > kSigHigh ? kSigHigh : v);
}

// Statements are told apart by the first four characters of their names.
inline bool diagStatementIs(const StatementRecord* s, const char* four) {
  return strCompare(s->name, 4, four, 4) == 0;
}

}  // namespace qtx
