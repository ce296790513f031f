/*
 * Maps holiday names to codes and turns a code and a year into a day number. A name lookup walks
 * one table whose order gives the codes. A date request first widens the year, then takes a fixed
 * month and day, an n-th weekday, a shifted date or the Easter calculation. Failures travel
 * through each step as the missing value, so the helpers test for it before converting a double to
 * an integer. No state is kept between calls, but two-digit years depend on the host's YEARCUTOFF
 * option at the time of the call.
 */
#include "calendar/holiday.h"

#include <cmath>
#include <cstring>

#include "calendar/interval.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"

namespace qtx {

namespace {

struct HolidayName {
  const char* text;
  int32_t length;
};

// Position gives the code: LABOR at index 8 is 20 + 8 = 28. The assertion below checks the count
// only, so order and the typed lengths must be kept right by hand.
constexpr HolidayName kHolidayNames[] = {
    {"EASTER", 6},          {"THANKSGIVING", 12},       {"BOXING", 6},      {"CANADA", 6},
    {"CHRISTMAS", 9},       {"FATHERS", 7},             {"HALLOWEEN", 9},   {"USINDEPENDENCE", 14},
    {"LABOR", 5},           {"MEMORIAL", 8},            {"MOTHERS", 7},     {"NEWYEAR", 7},
    {"THANKSGIVINGCANADA", 18}, {"VALENTINES", 10},     {"VICTORIA", 8},    {"CANADAOBSERVED", 14},
    {"MLK", 3},             {"USPRESIDENTS", 12},       {"VETERANS", 8},    {"VETERANSUSG", 11},
    {"VETERANSUSPS", 12},   {"COLUMBUS", 8},
};
static_assert(sizeof(kHolidayNames) / sizeof(kHolidayNames[0]) == kLastHoliday - kFirstHoliday + 1);

// Any NaN or infinity leaves as the standard missing value.
double normalised(double date) { return numIsNonFinite(date) ? kMissing : date; }

double dateOf(int32_t month, int32_t day, double year) {
  if (numIsNonFinite(year)) return kMissing;
  return normalised(calDateFromMdy(month, day, static_cast<int64_t>(year)));
}

// Needs a finite date. Flooring first matters before 1960: -0.5 belongs to day -1, while a bare
// cast would give day 0.
int32_t weekdayOf(double date) { return calWeekday(static_cast<int64_t>(std::floor(date))); }

int32_t monthOf(double date) {
  int32_t m = 0, d = 0, y = 0;
  return calDateSplit(&m, &d, &y, date) == 0 ? m : 0;
}

// The n-th (1-based) given weekday on or after the first of the month: the first day of the
// week that starts on that weekday, n weeks on (n - 1 when the first is that weekday).
double nthWeekday(int32_t n, int32_t weekday, int32_t month, double year) {
  double first = dateOf(month, 1, year);
  if (numIsNonFinite(first)) return kMissing;
  // Adding 7 keeps the remainder from going negative. Fourth Thursday of November 2024: the 1st is
  // a Friday (6), so (5 - 6 + 7) % 7 = 6 gives the 7th, and three more weeks give the 28th.
  int32_t offset = (weekday - weekdayOf(first) + 7) % 7;
  return first + offset + 7.0 * (n - 1);
}

}  // namespace

int32_t evtHolidayCode(const char* name, int32_t length) {
  if (!name || length <= 0) return kHolidayNone;
  for (int32_t i = 0; i <= kLastHoliday - kFirstHoliday; ++i) {
    const HolidayName& h = kHolidayNames[i];
    // Comparing lengths first tells CANADA from CANADAOBSERVED and keeps memcmp inside the
    // literal.
    if (h.length == length && std::memcmp(h.text, name, static_cast<size_t>(length)) == 0) return kFirstHoliday + i;
  }
  return kHolidayNone;
}

const char* evtHolidayName(int32_t code) {
  if (code < kFirstHoliday || code > kLastHoliday) return nullptr;
  return kHolidayNames[code - kFirstHoliday].text;
}

double evtWidenYear(double year) {
  if (numIsNonFinite(year)) return kMissing;
  double y = std::trunc(year);
  if (y < 0 || y > 99) return y;
  int32_t cutoff = 1920;
  if (hostContext()) {
    int32_t status = 0;
    int32_t value = hostOptionValueGet("YEARCUTOFF", &status);
    if (status == 0 && value > 0) cutoff = value;
  }
  // Places the year in the 100 years that start at the cutoff. With 1920, r is 20: year 20 becomes
  // 1920, while 19 gives 1919 and moves on to 2019. Widening a result again under the same cutoff
  // leaves it unchanged, so evtHolidayDate can pass its widened year to evtEasterDate.
  int32_t r = cutoff % 100;
  double widened = y + cutoff - r;
  if (y < r) widened += 100;
  return widened;
}

double evtEasterDate(double year) {
  double widened = evtWidenYear(year);
  if (numIsNonFinite(widened) || widened < 1583) return kMissing;
  int64_t Y = static_cast<int64_t>(widened);
  // Integer arithmetic throughout; h counts days from 21 March to the full moon and l leads on to
  // the Sunday. For 2024: a = 10, h = 4, l = 5, m = 0, so 123 / 31 = 3 and 123 % 31 + 1 = 31,
  // which is 31 March.
  int64_t a = Y % 19, b = Y / 100, c = Y % 100, d = b / 4, e = b % 4;
  int64_t f = (b + 8) / 25, g = (b - f + 1) / 3;
  int64_t h = (19 * a + b - d - g + 15) % 30;
  int64_t i = c / 4, k = c % 4;
  int64_t l = (32 + 2 * e + 2 * i - h - k) % 7;
  int64_t m = (a + 11 * h + 22 * l) / 451;
  int64_t month = (h + l - 7 * m + 114) / 31;
  int64_t day = ((h + l - 7 * m + 114) % 31) + 1;
  return dateOf(static_cast<int32_t>(month), static_cast<int32_t>(day), widened);
}

double zintNthWeekdayOfMonth(int32_t n, int32_t weekday, int32_t month, double year) {
  if (weekday < 1 || weekday > 7) return kMissing;
  if (n > 5) n = 5;
  double year2 = evtWidenYear(year);
  double date = nthWeekday(n, weekday, month, year2);
  if (numIsNonFinite(date)) return kMissing;
  // A fifth occurrence may spill into the next month, and then the fourth is the last. Fridays of
  // February 2024: the fifth falls on 1 March, so the result is 23 February.
  if (n == 5 && monthOf(date) != month) date -= 7;
  return date;
}

double evtHolidayDate(int32_t code, double year) {
  double y = evtWidenYear(year);
  if (numIsNonFinite(y)) return kMissing;
  double date = kMissing;
  switch (code) {
    case kHolidayEaster: return evtEasterDate(y);
    case kHolidayThanksgiving: date = nthWeekday(4, 5, 11, y); break;
    case kHolidayBoxing: date = dateOf(12, 26, y); break;
    case kHolidayCanada: date = dateOf(7, 1, y); break;
    case kHolidayChristmas: date = dateOf(12, 25, y); break;
    case kHolidayFathers: date = nthWeekday(3, 1, 6, y); break;
    case kHolidayHalloween: date = dateOf(10, 31, y); break;
    case kHolidayUsIndependence: date = dateOf(7, 4, y); break;
    case kHolidayLabor: date = nthWeekday(1, 2, 9, y); break;
    case kHolidayMemorial:
      date = nthWeekday(5, 2, 5, y);
      // Last Monday of May: in 2024 the fifth Monday would be 3 June, so 27 May is returned.
      if (!numIsNonFinite(date) && monthOf(date) != 5) date -= 7;
      break;
    case kHolidayMothers: date = nthWeekday(2, 1, 5, y); break;
    case kHolidayNewYear: date = dateOf(1, 1, y); break;
    case kHolidayThanksgivingCanada:
    case kHolidayColumbus: date = nthWeekday(2, 2, 10, y); break;
    case kHolidayValentines: date = dateOf(2, 14, y); break;
    case kHolidayVictoria: {
      // The first Monday after 17 May: 18 to 24 May.
      double d17 = dateOf(5, 17, y);
      if (numIsNonFinite(d17)) return kMissing;
      int32_t wd = weekdayOf(d17);
      // A remainder of 0 means 17 May is itself a Monday, as in 2021, and must become 7 to give 24
      // May.
      date = d17 + ((2 - wd + 7) % 7 == 0 ? 7 : (2 - wd + 7) % 7);
      break;
    }
    case kHolidayCanadaObserved:
      date = dateOf(7, 1, y);
      if (!numIsNonFinite(date) && weekdayOf(date) == 1) date += 1;
      break;
    case kHolidayMlk: date = nthWeekday(3, 2, 1, y); break;
    case kHolidayUsPresidents: date = nthWeekday(3, 2, 2, y); break;
    case kHolidayVeterans: date = dateOf(11, 11, y); break;
    case kHolidayVeteransUsg:
      date = dateOf(11, 11, y);
      if (!numIsNonFinite(date)) {
        int32_t wd = weekdayOf(date);
        // Saturday moves back to Friday and Sunday on to Monday; the next case moves Sunday only.
        if (wd == 7) date -= 1;
        else if (wd == 1) date += 1;
      }
      break;
    case kHolidayVeteransUsps:
      date = dateOf(11, 11, y);
      if (!numIsNonFinite(date) && weekdayOf(date) == 1) date += 1;
      break;
    default: return kMissing;
  }
  return normalised(date);
}

}  // namespace qtx
