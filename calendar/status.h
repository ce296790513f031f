// The statuses the calendar routines return besides 0 (done); each routine's comment says which.
// A value means one thing in one routine and another elsewhere, hence more names than values.
// The interval parse codes (kParse*) and the event statuses (kEvt*) have their own names, and
// the accumulation's and the fill's are scoped enums of their own.
// Callers in other layers test some of these values as numbers: they never change.
#pragma once

#include <cstdint>

namespace qtx {

enum CalStatus : int32_t {
  kCalDone = 0,
  kCalNoSeason = 1,             // seasons: no season fits the interval or its boundaries
  kCalNoneFits = 1,             // inference: no interval steps from one value to the other
  kCalBadArgument = 2,          // seasons, multiply, shift unit: a null argument or an interval
                                // without a code; a season that contradicts the given length
  kCalNoShiftUnit = 2,          // shift unit: the interval has none (the unit is cleared)
  kCalEndpointMissing = 2,      // inference: a value is missing
  kCalTooClose = 3,             // inference: the second value is not a unit after the first
  kCalIdsSorted = 1,            // time ID index: ascending periods
  kCalIdsRepeated = 2,          // ascending with repeats
  kCalIdsOutOfOrder = 3,        // a period below its predecessor
  kCalIdMissing = -1,           // time ID index: a missing value (or a bad argument)
  kCalIdOutOfRange = -2,        // a date outside the valid days, or before a custom table
  kCalIdBeyond64Bits = -3,      // a period beyond 2^63
  kCalIdBeyond32Bits = -4,      // a period beyond 32 bits
  kCalCustomIndexFailed = -5,   // the custom table could not index the values
  kCalIdNoCount = 0x8000,       // custom time ID index: no values
  kCalIdUnplaced = 128,         // custom time ID index: a missing value not placed in the table
  kCalNoPeriod = -1,            // custom periods: no table, or no period holds the value
  kCalBadSetup = -1,            // season indexes: a null argument or an index not computable
  kCalOtherPattern = -2,        // retail calendar: a pattern other than 445, 454, 544
  kCalNotPlaced = -1,           // event time to index: missing or not placeable
  kCalBeforeSeries = -2,        // before the series' first period
  kCalAfterSeries = -3,         // after its last period
  kCalNoOrigin = -4,            // the series has no start to count from
};

// Accumulation of observations into periods (accAccumulate). Tests compare these values.
enum class [[nodiscard]] AccStatus : int32_t {
  kDone = 0,
  kBadArgument = -99,  // a null array or a size below 1
  kNoMemory = -1,
  kOverflow = -2,      // a sum overflows (output partly filled)
};

// Missing-value fill (accFillMissing). Tests compare these values, and the series reader passes
// the failures on as they are.
enum class [[nodiscard]] FillStatus : int32_t {
  kDone = 0,
  kNoValue = 1,       // no value present (the fill still runs)
  kBadArgument = -1,  // a null array or no values
  kNoMemory = -2,     // no memory for the median
};

}  // namespace qtx
