/*
 * Converts between calendar dates, ISO weeks, text and day counts, where day 0 is 1 January 1960
 * and a datetime is seconds from that midnight. Parsing and the month-day-year route check the
 * parts and then go through daysFromCivil; formatting goes back through civilFromDays. Input that
 * does not fit yields an empty optional, false or a length of 0, and the output is left alone by
 * the parsers. The arithmetic holds no state; only yearCutoff looks at the current session.
 */
#include "platform/formats/dates.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "numeric/basics.h"
#include "platform/session/session.h"

namespace qtx::platform::dates {

namespace {

// Ten years with leap days in 1960, 1964 and 1968: 3650 + 3.
constexpr int64_t kDays1970From1960 = 3653;

constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 12> kMonthAbbrev = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                           "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// Rounds down where C++ division rounds towards zero: -1 / 400 gives -1 and not 0. The era steps
// below need this for early years and days.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly n digits at text[pos].
bool digits(std::string_view text, size_t pos, size_t n, int64_t* out) {
  if (pos + n > text.size()) return false;
  int64_t v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// "yyyy-mm-dd" (a year of 4 or 5 digits) at the start of text; the length read.
size_t readIsoDate(std::string_view text, int64_t* days) {
  size_t yearDigits = 0;
  while (yearDigits < text.size() && yearDigits < 6 && text[yearDigits] >= '0' && text[yearDigits] <= '9') ++yearDigits;
  if (yearDigits < 4 || yearDigits > 5) return 0;
  int64_t y, m, d;
  if (!digits(text, 0, yearDigits, &y)) return 0;
  size_t p = yearDigits;
  if (p >= text.size() || text[p] != '-' || !digits(text, p + 1, 2, &m)) return 0;
  p += 3;
  if (p >= text.size() || text[p] != '-' || !digits(text, p + 1, 2, &d)) return 0;
  p += 3;
  // The parts must form a real date before daysFromCivil sees them, since that function does not
  // check and would turn 30 February into a day in March.
  if (!validDate(y, static_cast<int>(m), static_cast<int>(d))) return 0;
  int64_t n = daysFromCivil(y, static_cast<int>(m), static_cast<int>(d));
  if (n < kFirstDay || n > kLastDay) return 0;
  *days = n;
  return p;
}

}  // namespace

// Counts years from March so that the leap day comes last. For 1 January 1960 the year becomes
// 1959, era 4, yoe 359, doy 306 and doe 131427; 584388 + 131427 - 719468 + 3653 = 0.
int64_t daysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + kDays1970From1960;
}

Ymd civilFromDays(int64_t z) {
  z += 719468 - kDays1970From1960;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days counted so far, so that dividing by 365 gives the year of the era even
  // on its last day.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so one is added back. Day 0 gives
  // yoe 359, era 4 and month 1, hence 1960.
  return Ymd{yoe + era * 400 + (m <= 2), m, d};
}

int daysInMonth(int64_t year, int month) {
  static constexpr int kLen[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kLen[month - 1];
}

bool validDate(int64_t year, int month, int day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

// Puts a two-digit year into the hundred years from cutoff on. With 1926, year 26 becomes 1926 and
// year 25 first gives 1925, then 2025. Other years pass unchanged.
int64_t widenYear(int64_t year, int cutoff) {
  if (year < 0 || year > 99) return year;
  const int r = cutoff % 100;
  int64_t y = year + cutoff - r;
  if (year < r) y += 100;
  return y;
}

int yearCutoff() {
  Session* s = Session::current();
  if (!s) return kDefaultYearCutoff;
  const std::string* v = s->optionText("YEARCUTOFF");
  if (!v) return kDefaultYearCutoff;
  int c = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), c);
  // The whole text must be a number within the range; a trailing blank or a failed parse falls
  // back to the default.
  if (ec != std::errc() || p != v->data() + v->size() || c < 1582 || c > 19900) return kDefaultYearCutoff;
  return c;
}

std::optional<int64_t> dayOf(double date) {
  if (numIsNonFinite(date)) return std::nullopt;
  if (!(date >= static_cast<double>(kFirstDay) && date <= static_cast<double>(kLastDay))) return std::nullopt;
  const double f = std::floor(date);
  // A day count with a fraction is refused, not rounded.
  if (f != date) return std::nullopt;
  return static_cast<int64_t>(f);
}

std::optional<DayTime> splitDatetime(double datetime) {
  if (numIsNonFinite(datetime)) return std::nullopt;
  const double lo = static_cast<double>(kFirstDay) * kSecondsPerDay;
  // The upper limit is exclusive and one day further, so all of the last day is accepted.
  const double hi = static_cast<double>(kLastDay + 1) * kSecondsPerDay;
  if (!(datetime >= lo && datetime < hi)) return std::nullopt;
  // Rounding down keeps the seconds non-negative before 1960: -1 gives day -1 and its last second.
  const double dayPart = std::floor(datetime / kSecondsPerDay);
  double seconds = datetime - dayPart * kSecondsPerDay;
  int64_t day = static_cast<int64_t>(dayPart);
  if (seconds >= kSecondsPerDay) {  // rounding at the top of a day
    seconds -= kSecondsPerDay;
    ++day;
  }
  if (seconds < 0) seconds = 0;
  return DayTime{day, seconds};
}

std::optional<int64_t> dateFromMdy(double month, double day, double year, int cutoff) {
  if (numIsNonFinite(month) || numIsNonFinite(day) || numIsNonFinite(year)) return std::nullopt;
  // Limits the values before the casts below, because converting a double outside the integer's
  // range is undefined.
  if (!(std::fabs(year) < 1e9 && std::fabs(month) < 1e9 && std::fabs(day) < 1e9)) return std::nullopt;
  const int64_t y = widenYear(static_cast<int64_t>(std::trunc(year)), cutoff);
  const int m = static_cast<int>(std::trunc(month));
  const int d = static_cast<int>(std::trunc(day));
  if (!validDate(y, m, d)) return std::nullopt;
  const int64_t n = daysFromCivil(y, m, d);
  if (n < kFirstDay || n > kLastDay) return std::nullopt;
  return n;
}

// Sunday is 1. Day 0 gives 6, a Friday. The second modulo brings negative remainders back into
// 0..6.
int weekday(int64_t days) { return static_cast<int>(((days + 5) % 7 + 7) % 7) + 1; }

IsoWeek isoWeek(int64_t days) {
  const int wd = (weekday(days) + 5) % 7 + 1;  // Monday 1 .. Sunday 7
  // An ISO week belongs to the year that holds its Thursday. For day 0, a Friday, that is 31
  // December 1959, so the result is week 53 of 1959.
  const int64_t thursday = days - wd + 4;
  const int64_t year = civilFromDays(thursday).year;
  const int week = static_cast<int>((thursday - daysFromCivil(year, 1, 1)) / 7 + 1);
  return IsoWeek{year, week, wd};
}

std::optional<int64_t> daysFromIsoWeek(int64_t year, int week, int wd) {
  if (week < 1 || week > 53 || wd < 1 || wd > 7) return std::nullopt;
  // 4 January is always in week 1, so its Monday is where counting starts.
  const int64_t jan4 = daysFromCivil(year, 1, 4);
  const int64_t monday = jan4 - ((weekday(jan4) + 5) % 7);
  const int64_t n = monday + (week - 1) * 7 + (wd - 1);
  // Catches week 53 in a year with 52 weeks. Week 53 of 1960 would start on day 367, which belongs
  // to 1961.
  if (isoWeek(n).year != year) return std::nullopt;
  return n;
}

std::string_view monthName(int month) { return month >= 1 && month <= 12 ? kMonths[month - 1] : ""; }
std::string_view monthAbbrev(int month) { return month >= 1 && month <= 12 ? kMonthAbbrev[month - 1] : ""; }
std::string_view weekdayName(int wd) { return wd >= 1 && wd <= 7 ? kWeekdays[wd - 1] : ""; }

int monthFromAbbrev(std::string_view t) {
  if (t.size() != 3) return 0;
  char u[3];
  for (int i = 0; i < 3; ++i) u[i] = static_cast<char>(t[i] >= 'a' && t[i] <= 'z' ? t[i] - 32 : t[i]);
  for (int m = 0; m < 12; ++m)
    if (kMonthAbbrev[m][0] == u[0] && kMonthAbbrev[m][1] == u[1] && kMonthAbbrev[m][2] == u[2]) return m + 1;
  return 0;
}

bool parseIsoDate(std::string_view text, int64_t* days) {
  int64_t n;
  size_t used = readIsoDate(text, &n);
  // readIsoDate accepts trailing text, so the full length is checked here.
  if (used == 0 || used != text.size()) return false;
  *days = n;
  return true;
}

bool parseIsoDatetime(std::string_view text, double* seconds) {
  int64_t n;
  size_t p = readIsoDate(text, &n);
  if (p == 0) return false;
  // A date alone stands for midnight, and seconds may be missing: 1960-01-02T01:30 gives 86400 +
  // 3600 + 1800 = 91800.
  int64_t h = 0, mi = 0, s = 0;
  if (p != text.size()) {
    if (text[p] != 'T' && text[p] != ' ') return false;
    if (!digits(text, p + 1, 2, &h) || p + 3 >= text.size() || text[p + 3] != ':' || !digits(text, p + 4, 2, &mi))
      return false;
    p += 6;
    if (p < text.size()) {
      if (text[p] != ':' || !digits(text, p + 1, 2, &s)) return false;
      p += 3;
    }
    if (p != text.size() || h > 23 || mi > 59 || s > 59) return false;
  }
  *seconds = static_cast<double>(n * kSecondsPerDay + h * 3600 + mi * 60 + s);
  return true;
}

namespace {

// Writes n digits of v (zero-padded) and returns the end.
char* putDigits(char* p, int64_t v, int n) {
  // Fills from the right; v must not be negative, and digits beyond n are dropped.
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return p + n;
}

char* putDate(char* p, int64_t day) {
  Ymd c = civilFromDays(day);
  p = putDigits(p, c.year, c.year >= 10000 ? 5 : 4);
  *p++ = '-';
  p = putDigits(p, c.month, 2);
  *p++ = '-';
  return putDigits(p, c.day, 2);
}

}  // namespace

// Writes at most 11 characters and no terminating zero; the caller uses the returned length.
int formatIsoDate(double date, char* out) {
  auto d = dayOf(date);
  if (!d) return 0;
  return static_cast<int>(putDate(out, *d) - out);
}

int formatIsoDatetime(double datetime, char* out) {
  auto dt = splitDatetime(datetime);
  // The format has no place for fractions of a second, so such a value is refused. The longest
  // result has 20 characters, again without a terminator.
  if (!dt || std::floor(datetime) != datetime) return 0;
  char* p = putDate(out, dt->day);
  const int64_t s = static_cast<int64_t>(dt->seconds);
  *p++ = 'T';
  p = putDigits(p, s / 3600, 2);
  *p++ = ':';
  p = putDigits(p, s / 60 % 60, 2);
  *p++ = ':';
  p = putDigits(p, s % 60, 2);
  return static_cast<int>(p - out);
}

}  // namespace qtx::platform::dates
