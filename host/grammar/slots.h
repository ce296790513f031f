// Reading the parsed statements of any procedure: switches, option slots with their defaults,
// texts, list counts and statement kinds.
#pragma once

#include <cstdint>

#include "host/grammar/statement.h"
#include "host/util/strings.h"
#include "numeric/basics.h"

namespace qtx {

inline bool stmtSwitch(const StatementRecord* s, int n) { return s && statementSwitch(s, n); }
inline bool stmtGiven(const StatementRecord* s, int n) { return s && slotGiven(s, n); }
// The slot's number, or the default when the option was not written or is not a number.
inline double stmtNumber(const StatementRecord* s, int n, double otherwise) {
  const OptionSlot* slot = s ? statementSlot(s, n) : nullptr;
  if (!slot || !slot->given || numIsNonFinite(slot->number)) return otherwise;
  return slot->number;
}
// The slot's number truncated to a 32-bit integer (saturated), or the default.
inline int32_t stmtInteger(const StatementRecord* s, int n, int32_t otherwise) {
  const OptionSlot* slot = s ? statementSlot(s, n) : nullptr;
  if (!slot || !slot->given || numIsNonFinite(slot->number)) return otherwise;
  double v = slot->number;
  if (v >= kInt32MaxDouble) return kInt32Max;
  if (v <= kInt32MinDouble) return kInt32Min;
  return static_cast<int32_t>(v);
}
// A text option: its characters and length; false when not written.
inline bool stmtText(const StatementRecord* s, int n, const char** text, int32_t* length) {
  const OptionSlot* slot = s ? statementSlot(s, n) : nullptr;
  if (!slot || !slot->given || !slot->pointer) return false;
  *text = static_cast<const char*>(slot->pointer);
  *length = slot->list.count;
  return true;
}
// The count of a list slot (variables, series variables, numbers, names).
inline int32_t stmtListCount(const StatementRecord* s, int n) {
  const OptionSlot* slot = s ? statementSlot(s, n) : nullptr;
  return slot && slot->given ? slot->list.count : 0;
}
// Statements are told apart by the first four characters of their names.
inline bool stmtIs(const StatementRecord* s, const char* four) { return strCompare(s->name, 4, four, 4) == 0; }

}  // namespace qtx
