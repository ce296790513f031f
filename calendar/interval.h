// Time intervals: the record that describes the spacing of time IDs, and the arithmetic
// over it (parse and name, count and advance, align, seasons, inference, time ID indexing).
//
// Time values are doubles: observation numbers (kind 'o'), day numbers with day 0 =
// 1 January 1960 (kind 'd') or seconds from midnight of that day (kind 's'). Interval
// arithmetic reports an impossible request as a missing value; parsing and indexing
// return small result codes.
#pragma once

#include <cstdint>

#include "calendar/status.h"

namespace qtx {

// Kind of the time values of an interval.
enum IntervalKind : uint8_t {
  kKindUnfinished = 0,   // only while a parse is unfinished
  kKindObs = 'o',        // observation numbers
  kKindDate = 'd',       // day numbers
  kKindDatetime = 's',   // seconds
  kKindInferFailed = 'u' // a failed interval inference
};

// Base interval codes. Codes below 25 count in seconds.
enum IntervalCode : uint8_t {
  kIntNone = 0,
  kIntObs = 1,
  kIntSecond = 10,
  kIntMinute = 15,
  kIntHour = 20,
  kIntDay = 25,
  kIntWeekday = 27,
  kIntWeek = 30,        // weeks starting Sunday
  kIntWeekV = 31,       // ISO 8601 weeks
  kIntTenDay = 35,
  kIntSemiMonth = 40,
  kIntMonth = 45,
  kIntR445Mon = 46,
  kIntR454Mon = 47,
  kIntR544Mon = 48,
  kIntQtr = 50,
  kIntR445Qtr = 51,
  kIntR454Qtr = 52,
  kIntR544Qtr = 53,
  kIntSemiYear = 55,
  kIntYear = 60,
  kIntR445Yr = 61,
  kIntR454Yr = 62,
  kIntR544Yr = 63,
  kIntYearV = 64,       // ISO 8601 week years
  kIntCustom = 65,      // named in the INTERVALDS option
};

// The valid day range: 1 January 1582 (day -138061) to day 6589335 (26 December 20000).
inline constexpr double kFirstValidDay = -138061.0;
inline constexpr double kLastValidDay = 6589335.0;

// One time interval: a plain record, copied by value, owning no memory.
struct TimeInterval {
  uint8_t kind;          // IntervalKind
  uint8_t code;          // IntervalCode of the base interval
  uint8_t pad2[2];
  int32_t multiplier;    // base intervals per interval, 1..32767
  int32_t shiftOffset;   // the shift minus one (0: natural boundary)
  uint8_t workDays;      // WEEKDAY: work days per week (5 by default)
  uint8_t weekend[7];    // WEEKDAY: [0] Sunday .. [6] Saturday, 1 = weekend day
  char name[22];         // the text as given (not upper-cased), zero-filled
  int16_t nameLength;
  uint8_t reserved[8];   // cleared by the parse
};
static_assert(sizeof(TimeInterval) == 52);

// Interval together with its season and loaded custom table; owned by its creator.
// Whoever makes one releases its custom table (zintContextRelease).
struct IntervalContext {
  TimeInterval interval;
  void* customTable;        // CustomIntervalTable handle, null until loaded
  uint8_t reserved[8];
  int16_t formatWidth;      // default display format taken from inference, else zero
  int16_t formatNameLength;
  char formatName[9];       // 8 characters and a terminating zero
  int32_t seasonLength;     // periods per season cycle, 0 = not yet known
  IntervalContext* season;  // the season interval's context, or null
};

// Results of zintParse.
inline constexpr int32_t kParseOk = 0;
inline constexpr int32_t kParseMultiplier = 1;   // multiplier above 32767
inline constexpr int32_t kParseShift = 2;        // shift 0, too large, or on OBS
inline constexpr int32_t kParseLength = 101;     // text length outside 1..21
inline constexpr int32_t kParseSyntax = 102;
inline constexpr int32_t kParseUnknown = 103;
inline constexpr int32_t kParseNull = 1001;
inline constexpr int32_t kParseCustomLoad = -1;  // custom table not loadable (reported)

// ---- Parsing and names -----------------------------------------------------------------

// Parses an interval specification (MONTH, DTHOUR2, WEEK.2, R445QTR, WEEKDAY17W, 12, ...).
// A negative length means the text ends at its first zero byte.
int32_t zintParse(const char* text, int32_t length, TimeInterval* interval);
// Code of an upper-case base name or alias of exactly that length; 0 for none.
uint8_t zintBaseCode(const char* name, int32_t length);
// Writes the text form and a zero; stores its length in *size. 101 when it does not fit.
int32_t zintName(char* buffer, int32_t* size, const TimeInterval* interval);
// The interval of a base code with multiplier 1; 1 for a code without a name.
int32_t zintFromCode(int32_t code, TimeInterval* interval);
// Display format that suits the interval: the name (buffer of 32 characters, blank-padded),
// its length, the width and the short width.
void zintDefaultFormat(const TimeInterval* interval, char* formatName, int16_t* nameLength,
                       int16_t* width, int16_t* shortWidth);
// Kind of the time values a display format shows: 'o', 'd', 's' or 0.
uint8_t zintFormatKind(const char* formatName, int32_t length);
// 4 numeric, 8 date, 9 time, 10 datetime, 0 another category, -1 not a known format.
int32_t zintFormatValueKind(const char* formatName, int32_t length);

// ---- Counting, comparing, advancing ----------------------------------------------------

// Signed number of interval starts t with a < t <= b. Missing on bad input.
double zintck2(const TimeInterval* interval, double a, double b);
// How A and B nest: 0 same; +k A is k B's; -k B is k A's; +-1 a varying whole number;
// .M not a multiple; .S misaligned; .B incomparable; missing when undefined.
double zintc(const TimeInterval* a, const TimeInterval* b);
// Start of the interval n intervals after the one that holds t. Missing on bad input.
double zintnx2(const TimeInterval* interval, double t, double n);
// The month-based part of zintnx2 (TENDAY .. YEAR and the retail codes) for a date.
double yearbase(int32_t code, double date, int64_t n, int32_t multiplier, int32_t shiftOffset);
// The WEEKDAY part of zintnx2 for a day.
double zintnxWeekday(const TimeInterval* interval, double day, int64_t n, int32_t multiplier,
                     int32_t shiftOffset);
// zintnx2 followed by the alignment: 'B' begin (and any other letter), 'M' middle,
// 'E' end, 'S' same position. unit may be null or an empty record that receives the
// unit interval for 'S'.
double zintnxAlign(const TimeInterval* interval, double t, double n, const char* alignment,
                   TimeInterval* unit);
// The unit in which the interval's shift is counted (cleared when there is none).
ShiftUnitStatus zintShiftUnit(const TimeInterval* interval, TimeInterval* unit);

// ---- Calendars -------------------------------------------------------------------------

// Retail (pattern 445, 454, 544) or ordinary (pattern 0) month, day and year of a date.
RetailStatus zintRetailMonth(int32_t* month, int32_t* day, int32_t* year, double date, int32_t pattern);
// Week of the year by descriptor 'U' (Sunday weeks), 'W' (Monday weeks) or 'V' (ISO 8601).
// Always 0; the outputs are -1 until set.
int32_t zintWeekOfYear(double date, const char* descriptor, int32_t flag, double* year, double* week,
                       double* weekday);
// Days between two calendar dates and the span as a fraction of years.
void zintDayCount(int32_t month1, int32_t day1, int32_t year1, int32_t month2, int32_t day2,
                  int32_t year2, double* days, double* yearFraction);
// Date of day (1 Monday .. 7 Sunday) of ISO week of ISO week-year.
double zintIsoWeekDate(double year, double week, double day);
// Date of day (1 Sunday .. 7 Saturday) of week 1..53 in Sunday weeks; missing when invalid.
double zintWeekDayDate(double year, double week, double day);

// Civil date arithmetic (proleptic Gregorian, day 0 = 1 January 1960).
double calDateFromMdy(int64_t month, int64_t day, int64_t year);
// 0 and the calendar date of a day number; nonzero for a non-finite value or one outside
// the valid day range.
int32_t calDateSplit(int32_t* month, int32_t* day, int32_t* year, double date);
// 1 Sunday .. 7 Saturday.
int32_t calWeekday(int64_t day);

// ---- Seasons ---------------------------------------------------------------------------

// The season interval and the periods per season; with no season the season is cleared and
// the length 0.
SeasonStatus zintSeasonCycle(const TimeInterval* interval, double t, TimeInterval* season, int32_t* length);
// The same for a context; the length is an in/out hint. The season goes to season->interval.
SeasonStatus zintSeasonCycleContext(IntervalContext* context, double t, IntervalContext* season, int32_t* length);
// Season index of each of count periods from t's period. firstIndex matters for week
// intervals only; -2 asks for the season of the interval multiplied by the given length.
SeasonIndexStatus zintSeasonIndexes(const TimeInterval* interval, double t, int32_t firstIndex, int32_t count,
                                    int32_t* indexes, int32_t* seasonLength);
// result = context multiplied by factor, with its season by the mode flags.
SeasonStatus zintMultiply(const IntervalContext* context, int32_t factor, IntervalContext* result, int32_t flags);
// zintnx2 / zintck2 that keep 52 weeks per season year.
double zintnxSeasonal(IntervalContext* context, double t, double n, const TimeInterval* other);
double zintckSeasonal(IntervalContext* context, double a, double b, const TimeInterval* other);
// The season of a context at t with a given season length (values below 1: none) or a named
// season interval (only its name is read), else with the context's own season length and
// season interval, else its default season. The context's season length is set and its season
// interval, when it has one, rewritten. kBadArgument also for a season that contradicts the
// given length.
SeasonStatus zintSeasonResolve(IntervalContext* context, double t, const TimeInterval* named, const int32_t* given);
// Releases the custom table a context holds (no-op without one).
void zintContextRelease(IntervalContext* context);

// ---- Inference and time ID indexing ----------------------------------------------------

struct IntervalInferenceDetail {
  TimeInterval season;
  int32_t seasonLength;
  int16_t formatWidth;
  int16_t formatNameLength;
  char formatName[9];
};

// Interval that steps from a to b. kind: first character 'd', 's' or 'o'.
InferStatus zintInfer(double a, double b, const char* kind, TimeInterval* interval, IntervalInferenceDetail* detail);
// Done when the candidate (given its multiplier and shift here) steps from a to b.
InferStatus zintInferCheck(TimeInterval* interval, const TimeInterval* unit, double a, double b);
// Period of each time ID counted from start's interval (from the smallest aligned value when
// start is missing). With count > 1, an order other than kCheckOrder is returned in place of
// the order found. The custom form aligns values in place.
TimeIdStatus zintIndexTimeIds(const TimeInterval* interval, const char* alignment, double* values, int32_t count,
                              double start, TimeIdStatus order, int32_t* periods, int32_t* largest,
                              double* firstAligned, double* lastAligned);
TimeIdStatus zintIndexTimeIds64(const TimeInterval* interval, const char* alignment, double* values, int64_t count,
                                double start, TimeIdStatus order, int64_t* periods, int64_t* largest,
                                double* firstAligned, double* lastAligned);

// ---- Custom intervals (implemented with the custom tables) -----------------------------

// One pair of the INTERVALDS option text.
struct IntervaldsPair {
  int16_t nameLength;
  char name[32];        // upper case, blank-padded
  int16_t librefLength;
  char libref[32];
  int16_t memberLength;
  char member[32];
};

// What the time ID index passes to the custom indexing.
struct IndexTimeIdsRequest {
  double start;
  IntervalContext* context;
  double* values;       // rewritten in place by alignment
  int64_t count;
};

// 65 when the name is a registered custom interval, 0 when not, a negative status when
// the session could not be set up.
int32_t zintCustomLookup(const char* name, int32_t length);
// The custom table of the context's interval: 0 with a handle (null: not custom), negative
// on failure.
int32_t zintCustomLoad(IntervalContext* context, void** handle);
int32_t zintCustomRelease(void* handle);
// The pair of a custom interval in the option text; multiplier and shift -1 when none.
IntervaldsPair* zintIntervaldsFind(IntervaldsPair* pair, TimeInterval* interval, int32_t* multiplier,
                                   int32_t* shift);
double zintCustomCount(IntervalContext* context, double t1, double t2);
double zintCustomAdvanceBegin(IntervalContext* context, double t, double n);
double zintCustomAdvanceEnd(IntervalContext* context, double t, double n);
double zintCustomAdvanceSeason(IntervalContext* context, double t, double n);
double zintCustomSeasonLength(IntervalContext* context);
int32_t zintCustomDefaultFormat(IntervalContext* context, char* formatName, int16_t* nameLength,
                                int16_t* width, int16_t* shortWidth);
CustomIdStatus zintCustomIndexTimeIds(IndexTimeIdsRequest* request, const char* alignment, int32_t* periods,
                                      int32_t* orderFlags, int32_t* placeFlags, double* firstAligned,
                                      double* lastAligned);
CustomIdStatus zintCustomIndexTimeIds64(IndexTimeIdsRequest* request, const char* alignment, int64_t* periods,
                                        int32_t* orderFlags, int32_t* placeFlags, double* firstAligned,
                                        double* lastAligned);

}  // namespace qtx
