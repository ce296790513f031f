// Civil dates (proleptic Gregorian, day 0 = 1 January 1960), week numbering and work days.
#include <algorithm>
#include <cctype>

#include "calendar/interval_internal.h"
#include "host/module.h"
#include "host/services.h"

namespace qtx {

namespace {

// Days from 1 January 1970 of a civil date (valid for any year the int64 range allows).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March so that a leap day falls last in its year; January and February
  // belong to the year before.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to get a floor: year -1
  // gives era -1 and yoe 399, which stays within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of daysFromCivil. All three pointers are written, and the month is read back to decide
// the year, so it must be set first.
void civilFromDays(int64_t z, int64_t* y, int32_t* m, int32_t* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections keep a leap day in its own year: doe 1460 gives (1460 - 1) / 365 = 3, where
  // plain division would give 4.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int32_t>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int32_t>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// Ten years of 365 days plus the leap days of 1960, 1964 and 1968: 3650 + 3.
constexpr int64_t kEpochShift = 3653;  // 1 January 1960 counted from 1 January 1970

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int64_t yearLength(int64_t y) { return isLeap(y) ? 366 : 365; }
// The month must be 1 to 12, since it indexes the table; calDateFromMdy checks it before calling.
int32_t monthLength(int64_t y, int64_t m) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

// Years far outside the calendar's range are refused before any arithmetic.
constexpr int64_t kYearLimit = 100000000;

int64_t dayOf(int64_t y, int64_t m, int64_t d) { return daysFromCivil(y, m, d) + kEpochShift; }

}  // namespace

double calDateFromMdy(int64_t month, int64_t day, int64_t year) {
  if (month < 1 || month > 12 || year < -kYearLimit || year > kYearLimit) return kMissing;
  if (day < 1 || day > monthLength(year, month)) return kMissing;
  return static_cast<double>(dayOf(year, month, day));
}

// Returns 1 with the outputs untouched when the date cannot be split, else 0.
int32_t calDateSplit(int32_t* month, int32_t* day, int32_t* year, double date) {
  if (numIsNonFinite(date) || !cal::inDayRange(date)) return 1;
  int64_t y;
  // Floor, not truncation, keeps times before the epoch on their own day: -0.5 is day -1, 31
  // December 1959.
  civilFromDays(static_cast<int64_t>(std::floor(date)) - kEpochShift, &y, month, day);
  *year = static_cast<int32_t>(y);
  return 0;
}

int32_t calWeekday(int64_t day) { return cal::weekdayIndex(day) + 1; }

namespace cal {

// A week belongs to the year that holds its Thursday. Day 0 has e = 0 and isoWd = 5, so r = -1;
// that moves to 1959 with r = 364, week 53.
void isoWeek(int64_t day, int64_t* year, int32_t* week, int32_t* weekday) {
  int64_t y;
  int32_t m, d;
  civilFromDays(day - kEpochShift, &y, &m, &d);
  const int64_t e = day - dayOf(y, 1, 1);
  const int32_t isoWd = static_cast<int32_t>(floorMod(day + 4, 7)) + 1;  // day 0 is a Friday (5)
  int64_t r = e - isoWd + 4;  // day of year of the Thursday of the week
  if (r < 0) {
    --y;
    r += yearLength(y);
  } else if (r >= yearLength(y)) {
    // The length of the old year must come off before y advances.
    r -= yearLength(y);
    ++y;
  }
  *year = y;
  *week = static_cast<int32_t>(r / 7 + 1);
  *weekday = isoWd;
}

// Running count of work days, so the difference of two results is the work days after the first
// day up to and including the second. workDays must equal the number of days not flagged in
// weekend.
int64_t workDayNumber(const TimeInterval* i, int64_t day) {
  const int64_t r = floorMod(day, 7);
  int64_t n = static_cast<int64_t>(i->workDays) * floorDiv(day, 7);
  // Each block of seven starts on a Friday, index 5. With a Saturday and Sunday weekend, day 3
  // passes both and counts Monday, giving 1.
  for (int64_t j = 1; j <= r; ++j)
    if (!i->weekend[(j + 5) % 7]) ++n;
  return n;
}

int64_t backToWorkDay(const TimeInterval* i, int64_t day) {
  // The bound of seven steps ends the loop even when every weekday is flagged as weekend.
  for (int k = 0; k < 7 && i->weekend[weekdayIndex(day)]; ++k) --day;
  return day;
}

void internalError(const char* format, int32_t code) {
  if (hostContext()) hostInternalError(format, code);
}

}  // namespace cal

int32_t zintWeekOfYear(double date, const char* descriptor, int32_t /*flag*/, double* year, double* week,
                       double* weekday) {
  *year = *week = *weekday = -1;
  int32_t m, d, y;
  // An unusable date also returns 0; the caller recognises it by the three outputs left at -1.
  if (calDateSplit(&m, &d, &y, date) != 0) return 0;
  const int64_t day = static_cast<int64_t>(std::floor(date));
  const int64_t e = day - dayOf(y, 1, 1);
  const int32_t wd = calWeekday(day);
  *year = y;
  *weekday = wd;
  // Only the first letter counts, in either case. With a null or other descriptor the week stays
  // -1 while year and weekday are set.
  const char c = descriptor ? static_cast<char>(std::toupper(static_cast<unsigned char>(descriptor[0]))) : 0;
  if (c == 'U') {
    *week = static_cast<double>((e - wd + 8) / 7);
  } else if (c == 'W') {
    *week = static_cast<double>((e - (wd + 5) % 7 + 7) / 7);
    *weekday = wd == 1 ? 7 : wd - 1;
  } else if (c == 'V') {
    int64_t iy;
    int32_t iw, iwd;
    cal::isoWeek(day, &iy, &iw, &iwd);
    *year = static_cast<double>(iy);
    *week = iw;
    *weekday = iwd;
  }
  return 0;
}

void zintDayCount(int32_t month1, int32_t day1, int32_t year1, int32_t month2, int32_t day2, int32_t year2,
                  double* days, double* yearFraction) {
  const double a = calDateFromMdy(month1, day1, year1), b = calDateFromMdy(month2, day2, year2);
  if (numIsMissing(a) || numIsMissing(b)) {
    if (days) *days = kMissing;
    if (yearFraction) *yearFraction = kMissing;
    return;
  }
  const int64_t ia = static_cast<int64_t>(a), ib = static_cast<int64_t>(b);
  const int64_t lo = ia < ib ? ia : ib, hi = ia < ib ? ib : ia;
  int64_t common = 0, leap = 0;
  for (int64_t y = year1 < year2 ? year1 : year2; y <= (year1 < year2 ? year2 : year1); ++y) {
    // Each year takes its share of the days from lo up to but not including hi. From 1 July 1959
    // to 1 July 1960 that is 184 / 365 + 182 / 366.
    const int64_t from = std::max(lo, dayOf(y, 1, 1)), to = std::min(hi, dayOf(y + 1, 1, 1));
    if (to > from) (isLeap(y) ? leap : common) += to - from;
  }
  if (days) *days = static_cast<double>(ib - ia);
  if (yearFraction) {
    const double f = static_cast<double>(common) / 365.0 + static_cast<double>(leap) / 366.0;
    *yearFraction = ib < ia ? -f : f;
  }
}

double zintIsoWeekDate(double year, double week, double day) {
  if (numIsNonFinite(year) || numIsNonFinite(week) || numIsNonFinite(day)) return kMissing;
  if (year < -kYearLimit || year > kYearLimit) return kMissing;
  // 4 January is always in ISO week 1, so stepping back to its Monday gives the start of the
  // year's weeks.
  const int64_t j4 = dayOf(static_cast<int64_t>(std::floor(year)), 1, 4);
  const int64_t isoWd = cal::floorMod(j4 + 4, 7) + 1;
  return static_cast<double>(j4 - (isoWd - 1)) + 7.0 * (week - 1.0) + (day - 1.0);
}

double zintWeekDayDate(double year, double week, double day) {
  if (numIsNonFinite(year) || numIsNonFinite(week) || numIsNonFinite(day)) return kMissing;
  if (day < 1 || day > 7 || week < 1 || week > 53) return kMissing;
  if (year < -kYearLimit || year > kYearLimit) return kMissing;
  const int64_t y = static_cast<int64_t>(std::floor(year));
  // Weeks start on Sunday here: 4 January 1960 is day 3, a Monday, so week 1 starts on day 2.
  auto weekStart = [](int64_t yy) {
    const int64_t j4 = dayOf(yy, 1, 4);
    return j4 - cal::weekdayIndex(j4);  // the Sunday on or before 4 January
  };
  const double date = static_cast<double>(weekStart(y)) + 7.0 * (week - 1.0) + (day - 1.0);
  if (week >= 53 && date > static_cast<double>(weekStart(y + 1))) return kMissing;
  return date;
}

}  // namespace qtx
