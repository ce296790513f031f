// Holidays known to the event code by name, their dates, Easter and the n-th weekday of a month.
#pragma once

#include <cstdint>

namespace qtx {

// Holiday codes 20..41 in the order of the name table.
enum HolidayCode : int32_t {
  kHolidayNone = 0,
  kHolidayEaster = 20,
  kHolidayThanksgiving = 21,
  kHolidayBoxing = 22,
  kHolidayCanada = 23,
  kHolidayChristmas = 24,
  kHolidayFathers = 25,
  kHolidayHalloween = 26,
  kHolidayUsIndependence = 27,
  kHolidayLabor = 28,
  kHolidayMemorial = 29,
  kHolidayMothers = 30,
  kHolidayNewYear = 31,
  kHolidayThanksgivingCanada = 32,
  kHolidayValentines = 33,
  kHolidayVictoria = 34,
  kHolidayCanadaObserved = 35,
  kHolidayMlk = 36,
  kHolidayUsPresidents = 37,
  kHolidayVeterans = 38,
  kHolidayVeteransUsg = 39,
  kHolidayVeteransUsps = 40,
  kHolidayColumbus = 41,
};
inline constexpr int32_t kFirstHoliday = 20;
inline constexpr int32_t kLastHoliday = 41;

// Code of an upper-case holiday name of exactly that length; 0 when it is none.
int32_t evtHolidayCode(const char* name, int32_t length);
// Upper-case name of a holiday code, or null.
const char* evtHolidayName(int32_t code);
// Date of the holiday in the year (day 0 = 1 January 1960), or the standard missing value.
double evtHolidayDate(int32_t code, double year);
// Easter Sunday of the year, or missing (years before 1583). Two-digit years are widened
// through the YEARCUTOFF option.
double evtEasterDate(double year);
// The n-th weekday (1 Sunday .. 7 Saturday) of a month; n of 5 or more means the last one.
double zintNthWeekdayOfMonth(int32_t n, int32_t weekday, int32_t month, double year);
// A year 0..99 widened through the YEARCUTOFF option (1920 when it cannot be read).
double evtWidenYear(double year);

}  // namespace qtx
