// The statuses of the calendar's routine families. Each family is a scoped enum its routines
// return: comparing it with another family's status, or with a bare number, does not compile.
// The interval parse codes (kParse*) and the event statuses have their own names.
// Callers in other layers and tests compare some of these values: they never change.
#pragma once

#include <cstdint>

namespace qtx {

// Seasons of an interval (zintSeasonCycle, zintSeasonCycleContext, zintSeasonResolve) and an
// interval multiplied (zintMultiply).
enum class [[nodiscard]] SeasonStatus : int32_t {
  kDone = 0,
  kNoSeason = 1,     // no season fits the interval or its boundaries (season cleared)
  kBadArgument = 2,  // a null argument or an interval without a code; a season that
                     // contradicts the given length
};

// Season indexes of periods (zintSeasonIndexes).
enum class [[nodiscard]] SeasonIndexStatus : int32_t {
  kDone = 0,
  kNoSeason = 1,   // every index 0
  kBadSetup = -1,  // a null argument or an index not computable (every index 0)
};

// The unit an interval's shift is counted in (zintShiftUnit).
enum class [[nodiscard]] ShiftUnitStatus : int32_t {
  kDone = 0,
  kBadArgument = 2,  // a null argument
  kNone = 2,         // the interval has none (the unit is cleared)
};

// Interval inference from two time values (zintInfer, zintInferCheck).
enum class [[nodiscard]] InferStatus : int32_t {
  kDone = 0,
  kNoneFits = 1,         // no interval steps from one value to the other
  kEndpointMissing = 2,  // a value is missing
  kTooClose = 3,         // the second value is not a unit after the first
};

// Period numbers of time IDs (zintIndexTimeIds, zintIndexTimeIds64): their order when indexed,
// else why not.
enum class [[nodiscard]] TimeIdStatus : int32_t {
  kCheckOrder = 0,          // never returned: as the order argument, asks for the order to be
                            // checked (another value is returned in its place)
  kSorted = 1,              // ascending periods
  kRepeated = 2,            // ascending with repeats
  kOutOfOrder = 3,          // a period below its predecessor
  kMissing = -1,            // a missing value (or a bad argument)
  kOutOfRange = -2,         // a date outside the valid days, or before a custom table
  kBeyond64Bits = -3,       // a period beyond 2^63
  kBeyond32Bits = -4,       // a period beyond 32 bits
  kCustomIndexFailed = -5,  // the custom table could not index the values
};
// True when the time IDs could not be indexed.
constexpr bool timeIdsFailed(TimeIdStatus status) { return static_cast<int32_t>(status) < 0; }

// Period numbers of time IDs in a custom interval's table (zintCustomIndexTimeIds,
// zintCustomIndexTimeIds64).
enum class [[nodiscard]] CustomIdStatus : int32_t {
  kDone = 0,
  kNoPeriod = -1,      // no table, or a value no period holds
  kBeyond64Bits = -3,  // a period beyond 2^63
  kBeyond32Bits = -4,  // a period beyond 32 bits
  kUnplaced = 128,     // a missing value not placed in the table
  kNoCount = 0x8000,   // no values
};

// Periods of a custom interval's table (zintCustomPeriod, zintCustomPeriodDirect,
// zintCustomLocate).
enum class [[nodiscard]] CustomPeriodStatus : int32_t {
  kDone = 0,
  kNoPeriod = -1,  // no table, or no period holds the value
};

// Retail and ordinary calendar dates (zintRetailMonth).
enum class [[nodiscard]] RetailStatus : int32_t {
  kDone = 0,
  kNotSplit = 1,       // a date that cannot be split (missing, or outside the valid days)
  kOtherPattern = -2,  // a pattern other than 0, 445, 454, 544
};

// An event's time placed on a series' periods (evtTimeToIndex).
enum class [[nodiscard]] EventIndexStatus : int32_t {
  kPlaced = 0,
  kNotPlaced = -1,     // missing, or not placeable
  kBeforeSeries = -2,  // before the series' first period
  kAfterSeries = -3,   // after its last period
  kNoOrigin = -4,      // the series has no start to count from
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
