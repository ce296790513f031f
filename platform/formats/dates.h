// Calendar arithmetic of the host: dates are day numbers from 1 January 1960 (day 0, a
// Friday), datetimes seconds from its midnight, on the proleptic Gregorian calendar. Valid
// days are those of the calendar code, -138061 (1 January 1582) to 6589335 (26 December 20000).
//
// Functions here may run inside a step, whose floating-point state traps invalid operations:
// they test missing and non-finite values by their bits before any comparison or conversion.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qtx::platform::dates {

inline constexpr int64_t kFirstDay = -138061;     // 1582-01-01
inline constexpr int64_t kLastDay = 6589335;      // 20000-12-26
inline constexpr int64_t kSecondsPerDay = 86400;
inline constexpr int kDefaultYearCutoff = 1920;

struct Ymd {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days from 1960-01-01 of a proleptic Gregorian date (no range check).
int64_t daysFromCivil(int64_t year, int month, int day);
// The calendar date of a day number (no range check).
Ymd civilFromDays(int64_t days);
bool validDate(int64_t year, int month, int day);
int daysInMonth(int64_t year, int month);

// Widens a two-digit year (0..99) into the hundred years that start at the cutoff; other
// years are returned as they are.
int64_t widenYear(int64_t year, int cutoff);
// The YEARCUTOFF option of the current session (1920 when unset or unusable).
int yearCutoff();

// The day number of a finite, integral value inside the valid range; nullopt otherwise.
std::optional<int64_t> dayOf(double date);
// The day and second within the day of a datetime (floor); nullopt when not finite or out of range.
struct DayTime {
  int64_t day;
  double seconds;  // 0 <= seconds < 86400
};
std::optional<DayTime> splitDatetime(double datetime);

// Day number of (month, day, year) as doubles; two-digit years widened; nullopt when impossible.
std::optional<int64_t> dateFromMdy(double month, double day, double year, int cutoff);

// 1 Sunday .. 7 Saturday.
int weekday(int64_t days);
// ISO 8601 week date: week-based year, week 1..53, weekday 1 Monday .. 7 Sunday.
struct IsoWeek {
  int64_t year;
  int week;
  int weekday;
};
IsoWeek isoWeek(int64_t days);
// Day number of an ISO week date; nullopt when the week does not exist in that year.
std::optional<int64_t> daysFromIsoWeek(int64_t year, int week, int weekday);

// Names: months 1..12, weekdays 1 Sunday .. 7 Saturday.
std::string_view monthName(int month);
std::string_view monthAbbrev(int month);  // "JAN"
std::string_view weekdayName(int weekday);
// Month number of a three-letter abbreviation in any case; 0 when none.
int monthFromAbbrev(std::string_view text);

// ISO forms used by the CSV storage: "yyyy-mm-dd" and "yyyy-mm-ddThh:mm:ss" (the date part
// may also stand alone for a datetime). Parsing accepts only these forms, exactly.
bool parseIsoDate(std::string_view text, int64_t* days);
bool parseIsoDatetime(std::string_view text, double* seconds);
// Writes the ISO form into out (at least 32 bytes); returns the length, 0 when the value has
// no exact ISO form (not integral, not finite, or out of range).
int formatIsoDate(double date, char* out);
int formatIsoDatetime(double datetime, char* out);

}  // namespace qtx::platform::dates
