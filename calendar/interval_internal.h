// Helpers shared by the interval arithmetic files. Not part of the calendar's interface.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "calendar/interval.h"
#include "numeric/basics.h"

namespace qtx::cal {

// Special missing values the interval arithmetic answers with.
inline double missingB() { return numLetterMissing('B'); }  // incomparable kinds
inline double missingM() { return numLetterMissing('M'); }  // not a multiple / before a table
inline double missingS() { return numLetterMissing('S'); }  // misaligned
inline double missingI() { return numLetterMissing('I'); }  // after a custom table

inline bool sameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }
// The positions .I and .M that custom intervals accept as time values.
inline bool isCustomPosition(double x) { return sameBits(x, missingI()) || sameBits(x, missingM()); }

// Floor division and modulo on integers (results toward minus infinity).
inline int64_t floorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline int64_t floorMod(int64_t a, int64_t b) { return a - floorDiv(a, b) * b; }

inline bool inDayRange(double d) { return d >= kFirstValidDay && d <= kLastValidDay; }

// Weekday index of a day number: 0 Sunday .. 6 Saturday (day 0 is a Friday).
inline int weekdayIndex(int64_t day) { return static_cast<int>(floorMod(day + 5, 7)); }

inline bool isCustom(const TimeInterval* i) { return i->code >= kIntCustom; }
inline int32_t effectiveMultiplier(const TimeInterval* i) { return i->multiplier < 1 ? 1 : i->multiplier; }

// Retail week pattern of a code (445, 454, 544), 0 for the ordinary calendar.
int32_t retailPattern(int32_t code);
// Week offsets at which the 12 months of a retail pattern begin.
const int32_t* retailMonthStarts(int32_t pattern);

// Work-day number of a day: workDays per whole week plus the work days among the days that
// follow the last multiple of 7 (counted from Saturday on).
int64_t workDayNumber(const TimeInterval* i, int64_t day);
// The day moved back to the nearest work day (the day itself when it is one).
int64_t backToWorkDay(const TimeInterval* i, int64_t day);

// Builds an interval from a base name (no custom lookup needed); kind 's' adds "DT".
TimeInterval makeInterval(const char* baseName, bool datetime);

// One internal-error line through the host (nothing when no host is attached).
void internalError(const char* format, int32_t code);

// A working context for a custom interval; releases its table when it goes out of scope.
struct CustomContext {
  IntervalContext ctx{};
  explicit CustomContext(const TimeInterval* i) { ctx.interval = *i; }
  ~CustomContext() { zintContextRelease(&ctx); }
  CustomContext(const CustomContext&) = delete;
  CustomContext& operator=(const CustomContext&) = delete;
};

// ISO 8601 week-year, week and weekday (1 Monday .. 7 Sunday) of a day number.
void isoWeek(int64_t day, int64_t* year, int32_t* week, int32_t* weekday);

}  // namespace qtx::cal
