/*
 * Converts between numbers and display text through a table of formats, and numbers the format,
 * width and decimals combinations that callers register. parseFormatText splits a format text,
 * findFormat turns its name into a table row, and render and read take that row. render settles
 * missing values first, then branches on the row's category; most renderers list candidate texts
 * from fullest to shortest and keep the first that fits. read trims, tries the missing notations,
 * then calls the category's parser. Two things outlive a call: a per-thread count of widened years
 * and the id registry.
 */
#include "platform/formats/formats.h"

#include <algorithm>
#include <cstdarg>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <tuple>
#include <vector>

#include "numeric/basics.h"
#include "platform/formats/dates.h"

namespace qtx::platform::formats {

namespace {

using C = Category;

// name, category, default width, short width, min, max, format, informat
constexpr FormatInfo kFormats[] = {
    {"F", C::Number, 12, 12, 1, 32, true, true},
    {"BEST", C::Number, 12, 12, 1, 32, true, true},
    {"INT", C::Number, 12, 12, 1, 32, true, true},
    {"COMMA", C::Number, 12, 12, 1, 32, true, true},
    {"DATE", C::Date, 9, 7, 5, 11, true, true},
    {"DTDATE", C::Datetime, 9, 7, 5, 11, true, false},
    {"DATETIME", C::Datetime, 16, 16, 7, 40, true, true},
    {"TIME", C::Time, 8, 8, 2, 20, true, true},
    {"MONYY", C::Date, 7, 5, 5, 7, true, true},
    {"DTMONYY", C::Datetime, 7, 5, 5, 7, true, false},
    {"YYQ", C::Date, 6, 4, 4, 10, true, true},
    {"YYQC", C::Date, 6, 4, 4, 10, true, true},
    {"DTYYQC", C::Datetime, 6, 4, 4, 10, true, false},
    {"YEAR", C::Date, 4, 2, 2, 5, true, true},
    {"DTYEAR", C::Datetime, 4, 2, 2, 5, true, false},
    {"WEEKV", C::Date, 9, 7, 5, 11, true, true},
    {"WEEKDATX", C::Date, 17, 15, 7, 37, true, false},
    {"DTWKDATX", C::Datetime, 17, 15, 7, 37, true, false},
    {"WEEKDATE", C::Date, 29, 15, 7, 37, true, false},
    {"YYMMDD", C::Date, 8, 6, 6, 10, true, true},
    {"DDMMYY", C::Date, 8, 6, 6, 10, true, true},
    {"MMDDYY", C::Date, 8, 6, 6, 10, true, true},
    {"E8601DA", C::Date, 10, 10, 10, 10, true, true},
    {"E8601DT", C::Datetime, 19, 19, 16, 26, true, true},
    {"$", C::Character, 8, 1, 1, 32767, true, true},
    {"$CHAR", C::Character, 8, 1, 1, 32767, true, true},
};

// Only ASCII letters change, whatever the locale; other bytes pass through.
std::string upperCopy(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

// The result is a view into the caller's text, so it must not outlive it. NUL bytes are dropped at
// the end only, which lets fixed-size, NUL-padded buffers be passed in.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

// A width of zero or less still gives one asterisk; without the max a negative width would turn
// into a huge size_t.
std::string stars(int width) { return std::string(static_cast<size_t>(std::max(width, 1)), '*'); }

// The text of a missing value: "." for the standard one, the letter or "_" for special ones.
std::string missingText(double v) {
  // Index 0 is "_", 2 is "A" and 27 is "Z" ('A' + 27 - 2); whatever is left falls to the plain
  // point.
  int k = numMissingIndex(v);
  if (k == 0) return "_";
  if (k >= 2) return std::string(1, static_cast<char>('A' + k - 2));
  return ".";
}

// Picks the first candidate that fits in the width.
std::string firstFitting(std::initializer_list<std::string> candidates, int width) {
  // Order decides the result, so callers list the fullest text first. Every candidate is already
  // built when the choice is made, and when none fits the width is filled with asterisks.
  for (const std::string& c : candidates)
    if (static_cast<int>(c.size()) <= width) return c;
  return stars(width);
}

// The attribute makes the compiler check arguments against the format string. It stands on a
// separate declaration because GCC does not accept it in this place on a definition.
std::string printf2(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printf2(const char* fmt, ...) {
  char buf[128];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would have needed, not what it wrote, so the length
  // is capped at the 127 characters the buffer can hold. An encoding error, reported as a negative
  // number, gives an empty string.
  return std::string(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// The second modulo keeps the result in 0..99 for negative years too: -1 % 100 is -1 in C++, and
// (-1 + 100) % 100 is 99.
long long yy(int64_t year) { return static_cast<long long>(((year % 100) + 100) % 100); }
// The cast matches %lld, since int64_t is plain long on some platforms.
long long yyyy(int64_t year) { return static_cast<long long>(year); }

// Number formats.
std::string renderBest(double v, int width) {
  // Infinity shrinks to one letter in narrow fields: at width 2, positive infinity shows as "I"
  // and negative as "M".
  if (std::isinf(v)) return firstFitting({v > 0 ? "INF" : "-INF", v > 0 ? "I" : "M"}, width);
  // Whole numbers below 1e15 are tried in plain digits first, because the shortest form further
  // down would write 100000 as "1e+05".
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::string s = printf2("%.0f", v);
    // Negative zero passes the whole-number test and prints as "-0".
    if (s == "-0") s = "0";
    if (static_cast<int>(s.size()) <= width) return s;
  }
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double, so
  // 0.1 gives "0.1" and not a long binary expansion.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string shortest(buf, r.ptr);
  if (static_cast<int>(shortest.size()) <= width) return shortest;
  // Gives up significant digits one at a time until the text fits. One third at width 6 tries
  // "0.333333" and "0.33333" and keeps "0.3333"; 123456 at width 5 ends as "1e+05". Starting above
  // 17 would add nothing, as 17 digits identify any double.
  for (int p = std::min(width, 17); p >= 1; --p) {
    std::string s = printf2("%.*g", p, v);
    if (static_cast<int>(s.size()) <= width) return s;
  }
  return stars(width);
}

std::string renderFixed(double v, int width, int decimals, bool commas) {
  // The limit keeps the text inside printf2's buffer: a sign, 30 digits, the point and 30 decimals
  // make 62 characters, whereas %f of 1e300 would need over 300.
  if (std::isinf(v) || std::fabs(v) >= 1e30) return renderBest(v, width);
  std::string s = printf2("%.*f", std::clamp(decimals, 0, 30), v);
  // If nothing but zeros and the point follow the sign, the value rounded to zero and the sign
  // goes: -0.001 with two decimals shows "0.00", while -0.01 keeps its sign.
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);  // no "-0.00"
  if (commas) {
    size_t start = s[0] == '-' ? 1 : 0;
    size_t end = s.find('.');
    if (end == std::string::npos) end = s.size();
    // Commas go in from the right, so positions still to be visited do not shift: 1234567.50
    // becomes 1234,567.50 and then 1,234,567.50. Counting from start, behind the sign, prevents
    // "-,123".
    for (size_t i = end; i > start + 3; i -= 3) s.insert(i - 3, 1, ',');
  }
  if (static_cast<int>(s.size()) <= width) return s;
  // A text that is too wide loses its commas and fixed decimals before it turns into asterisks:
  // 1234.56 with two decimals at width 5 comes out as "1235".
  return renderBest(v, width);
}

// Serves both date formats and the datetime formats that show only the day; renderDatetime passes
// those on with the day already split off. A name matched by no branch gets the ISO form at the
// end, so a new date row in the table needs its own branch here.
std::string renderDate(int64_t day, const FormatInfo& f, int w) {
  using namespace dates;
  Ymd c = civilFromDays(day);
  // Only the pointer is kept and %s ignores the view's length, so the abbreviation must be
  // NUL-terminated right after its letters.
  const char* mon = monthAbbrev(c.month).data();
  std::string_view n = f.name;
  // 15 March 2024 shows as 15MAR2024 from width 9, 15MAR24 from 7 and 15MAR from 5. The year's
  // %04lld is a minimum, so years above 9999 take one character more.
  if (n == "DATE" || n == "DTDATE")
    return firstFitting({printf2("%02d%s%04lld", c.day, mon, yyyy(c.year)), printf2("%02d%s%02lld", c.day, mon, yy(c.year)),
                         printf2("%02d%s", c.day, mon)},
                        w);
  if (n == "MONYY" || n == "DTMONYY")
    return firstFitting({printf2("%s%04lld", mon, yyyy(c.year)), printf2("%s%02lld", mon, yy(c.year))}, w);
  // Integer division groups the months in threes: March gives 2 / 3 + 1 = 1, December 11 / 3 + 1 =
  // 4.
  const int q = (c.month - 1) / 3 + 1;
  if (n == "YYQC" || n == "DTYYQC")
    return firstFitting({printf2("%04lld:%d", yyyy(c.year), q), printf2("%02lld:%d", yy(c.year), q)}, w);
  if (n == "YYQ") return firstFitting({printf2("%04lldQ%d", yyyy(c.year), q), printf2("%02lldQ%d", yy(c.year), q)}, w);
  if (n == "YEAR" || n == "DTYEAR") return firstFitting({printf2("%04lld", yyyy(c.year)), printf2("%02lld", yy(c.year))}, w);
  if (n == "WEEKV") {
    // The year printed must be the week-based one, which can differ from c.year around New Year: 1
    // January 2021 is 2020-W53-5. At the default width of 9 the dashes are dropped, giving
    // 2020W535.
    IsoWeek k = isoWeek(day);
    return firstFitting({printf2("%04lld-W%02d-%d", yyyy(k.year), k.week, k.weekday),
                         printf2("%04lldW%02d%d", yyyy(k.year), k.week, k.weekday),
                         printf2("%02lldW%02d%d", yy(k.year), k.week, k.weekday), printf2("%02lldW%02d", yy(k.year), k.week)},
                        w);
  }
  if (n == "WEEKDATX" || n == "DTWKDATX" || n == "WEEKDATE") {
    // Copying into strings guarantees the terminator that %s needs.
    std::string wd(weekdayName(weekday(day)));
    std::string mn(monthName(c.month));
    std::string ma = mn.substr(0, 3);
    if (n == "WEEKDATE")
      return firstFitting({printf2("%s, %s %d, %04lld", wd.c_str(), mn.c_str(), c.day, yyyy(c.year)),
                           printf2("%s, %s %d, %04lld", wd.substr(0, 3).c_str(), ma.c_str(), c.day, yyyy(c.year)),
                           printf2("%s %d, %04lld", ma.c_str(), c.day, yyyy(c.year)),
                           printf2("%02d%s%02lld", c.day, mon, yy(c.year))},
                          w);
    // Day before month, where WEEKDATE puts the month first. "Friday, 15 March 2024" needs 21
    // characters, so at the default width of 17 the short names are used: "Fri, 15 Mar 2024", 16
    // characters.
    return firstFitting({printf2("%s, %d %s %04lld", wd.c_str(), c.day, mn.c_str(), yyyy(c.year)),
                         printf2("%s, %d %s %04lld", wd.substr(0, 3).c_str(), c.day, ma.c_str(), yyyy(c.year)),
                         printf2("%d %s %04lld", c.day, ma.c_str(), yyyy(c.year)), printf2("%02d%s%02lld", c.day, mon, yy(c.year))},
                        w);
  }
  // This and the next two formats differ only in field order and separator. Each goes from a
  // four-digit year (width 10) to a two-digit one (8) and then drops the separators (6).
  if (n == "YYMMDD")
    return firstFitting({printf2("%04lld-%02d-%02d", yyyy(c.year), c.month, c.day),
                         printf2("%02lld-%02d-%02d", yy(c.year), c.month, c.day),
                         printf2("%02lld%02d%02d", yy(c.year), c.month, c.day)},
                        w);
  if (n == "DDMMYY")
    return firstFitting({printf2("%02d/%02d/%04lld", c.day, c.month, yyyy(c.year)),
                         printf2("%02d/%02d/%02lld", c.day, c.month, yy(c.year)),
                         printf2("%02d%02d%02lld", c.day, c.month, yy(c.year))},
                        w);
  if (n == "MMDDYY")
    return firstFitting({printf2("%02d/%02d/%04lld", c.month, c.day, yyyy(c.year)),
                         printf2("%02d/%02d/%02lld", c.month, c.day, yy(c.year)),
                         printf2("%02d%02d%02lld", c.month, c.day, yy(c.year))},
                        w);
  // E8601DA
  return firstFitting({printf2("%04lld-%02d-%02d", yyyy(c.year), c.month, c.day)}, w);
}

// "hh:mm:ss" with an optional fraction of d digits; the seconds are below a day or a plain
// duration for TIME.
std::string clockText(double seconds, int decimals, int parts) {
  // Expects a non-negative value that fits a long long. Hours are not wrapped at 24, so 90000
  // seconds gives 25:00:00. parts is how many of hours, minutes and seconds to show; those left
  // out are cut off, not rounded.
  const double whole = std::floor(seconds);
  const long long s = static_cast<long long>(whole);
  std::string t = printf2("%02lld", s / 3600);
  if (parts >= 2) t += printf2(":%02lld", s / 60 % 60);
  if (parts >= 3) t += printf2(":%02lld", s % 60);
  if (parts >= 3 && decimals > 0) {
    // The fraction is printed alone as "0.25" and appended from its point onward. For 59.999 with
    // two decimals it prints as "1.00", which would otherwise lose the carry, so .99 is written.
    std::string f = printf2("%.*f", std::min(decimals, 9), seconds - whole);
    // A fraction that rounds up to 1 shows as .99..., the seconds do not carry.
    if (f.size() > 1 && f[0] == '1') t.append(1, '.').append(static_cast<size_t>(std::min(decimals, 9)), '9');
    else t.append(f, 1, std::string::npos);
  }
  return t;
}

std::string renderDatetime(double v, const FormatInfo& f, int w, int decimals) {
  using namespace dates;
  // The split floors, so times before 1960 still count forward within their day: -1 is 23:59:59 on
  // 31 December 1959.
  auto dt = splitDatetime(v);
  if (!dt) return stars(w);
  if (f.name != "DATETIME" && f.name != "E8601DT") return renderDate(dt->day, f, w);
  Ymd c = civilFromDays(dt->day);
  const char* mon = monthAbbrev(c.month).data();
  if (f.name == "E8601DT")
    return firstFitting({printf2("%04lld-%02d-%02dT", yyyy(c.year), c.month, c.day) + clockText(dt->seconds, decimals, 3),
                         printf2("%04lld-%02d-%02dT", yyyy(c.year), c.month, c.day) + clockText(dt->seconds, 0, 2)},
                        w);
  std::string d4 = printf2("%02d%s%04lld", c.day, mon, yyyy(c.year));
  std::string d2 = printf2("%02d%s%02lld", c.day, mon, yy(c.year));
  // 15MAR2024:09:30:00 takes 18 characters, so at the default width of 16 the year shrinks first,
  // to 15MAR24:09:30:00. Only narrower fields lose seconds, minutes and finally the whole time.
  return firstFitting({d4 + ":" + clockText(dt->seconds, decimals, 3), d4 + ":" + clockText(dt->seconds, 0, 3),
                       d2 + ":" + clockText(dt->seconds, 0, 3), d2 + ":" + clockText(dt->seconds, 0, 2),
                       d2 + ":" + clockText(dt->seconds, 0, 1), d2},
                      w);
}

std::string renderTime(double v, int w, int decimals) {
  // The limit keeps the conversion to long long in clockText within range.
  if (std::fabs(v) >= 1e12) return stars(w);
  std::string sign = v < 0 ? "-" : "";
  // The sign is taken off first because clockText floors: -90.5 must show as -00:01:30, while
  // flooring the negative value would move it away from zero.
  double a = std::fabs(v);
  return firstFitting({sign + clockText(a, decimals, 3), sign + clockText(a, 0, 3), sign + clockText(a, 0, 2),
                       sign + clockText(a, 0, 1)},
                      w);
}

// ---- reading ----

bool readNumber(std::string_view t, bool commas, double* out) {
  // Owns the text once commas are removed. It is declared out here because t points into it until
  // the parse is done.
  std::string buf;
  if (commas && t.find(',') != std::string_view::npos) {
    buf.reserve(t.size());
    for (char c : t)
      if (c != ',') buf += c;
    t = buf;
  }
  // from_chars accepts a leading minus but not a plus.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  double v;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be used up, so "12abc" fails, as does a number outside the range of a
  // double. "inf" and "nan" are valid input to from_chars and get through.
  if (ec != std::errc() || p != t.data() + t.size()) return false;
  *out = v;
  return true;
}

// Expects trimmed text, so that a blank field arrives here empty. On false nothing is written to
// out, and the caller goes on to the category's parser.
bool readMissing(std::string_view t, double* out) {
  if (t.empty() || t == ".") {
    *out = kMissing;
    return true;
  }
  // The second character must be a letter or underscore; ".5" is also two characters long but has
  // to go on to readNumber.
  if (t.size() == 2 && t[0] == '.') {
    char c = t[1];
    if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      *out = numSpecialMissing(static_cast<char16_t>(c));
      return true;
    }
  }
  return false;
}

// Reads up to maxDigits digits at t[*p]; at least minDigits.
bool readDigits(std::string_view t, size_t* p, size_t minDigits, size_t maxDigits, int64_t* out) {
  // Works on a copy of the position, so a failure leaves both *p and *out alone. Digits beyond
  // maxDigits stay unread, which is why callers check where they ended. The small limits they pass
  // also keep v from overflowing.
  size_t i = *p;
  int64_t v = 0;
  while (i < t.size() && i - *p < maxDigits && t[i] >= '0' && t[i] <= '9') v = v * 10 + (t[i++] - '0');
  if (i - *p < minDigits) return false;
  *out = v;
  *p = i;
  return true;
}

// Takes at most one separator. Callers ignore the result, which makes the separator optional.
bool skipSeparator(std::string_view t, size_t* p) {
  if (*p < t.size() && (t[*p] == '-' || t[*p] == '/' || t[*p] == ' ' || t[*p] == '.')) {
    ++*p;
    return true;
  }
  return false;
}

// Kept per thread so that reads running elsewhere do not disturb a caller's before-and-after
// comparison.
thread_local uint64_t widenedYears = 0;

bool makeDate(int64_t y, int64_t m, int64_t d, bool twoDigitYear, int64_t* out) {
  // The comma operator keeps both actions under the if. With a cutoff of 1920, 19 becomes 2019 and
  // 24 becomes 1924. The number of digits typed decides, not the value: "0024" stays the year 24
  // and is then refused as too early.
  if (twoDigitYear) y = dates::widenYear(y, dates::yearCutoff()), ++widenedYears;
  // Must come before the conversion, which does no checking of its own.
  if (!dates::validDate(y, static_cast<int>(m), static_cast<int>(d))) return false;
  int64_t n = dates::daysFromCivil(y, static_cast<int>(m), static_cast<int>(d));
  if (n < dates::kFirstDay || n > dates::kLastDay) return false;
  *out = n;
  return true;
}

// "ddMMMyy[yy]" with optional separators, at t[*p].
bool readDayMonYear(std::string_view t, size_t* p, int64_t* days) {
  // Does not insist on reaching the end of the text: for a datetime the clock part follows, and
  // readDatetimeText continues from *p. Callers that want only a date compare *p with the size
  // themselves.
  int64_t d, y;
  if (!readDigits(t, p, 1, 2, &d)) return false;
  skipSeparator(t, p);
  // Ensures three characters are left; substr would throw on a position past the end and shorten
  // the view near it.
  if (*p + 3 > t.size()) return false;
  int m = dates::monthFromAbbrev(t.substr(*p, 3));
  if (m == 0) return false;
  *p += 3;
  skipSeparator(t, p);
  size_t start = *p;
  if (!readDigits(t, p, 2, 5, &y)) return false;
  size_t n = *p - start;
  // Years have two, four or five digits; three could be neither a short year nor a full one.
  if (n == 3) return false;
  return makeDate(y, m, d, n == 2, days);
}

// Hours may have up to six digits and are not limited to 23, since TIME values can be durations.
// Minutes and seconds are optional, so "9" alone is nine hours, 32400 seconds.
bool readClock(std::string_view t, size_t* p, double* seconds) {
  int64_t h, m = 0;
  if (!readDigits(t, p, 1, 6, &h)) return false;
  double s = 0;
  if (*p < t.size() && t[*p] == ':') {
    ++*p;
    if (!readDigits(t, p, 1, 2, &m) || m > 59) return false;
    if (*p < t.size() && t[*p] == ':') {
      ++*p;
      size_t start = *p;
      while (*p < t.size() && ((t[*p] >= '0' && t[*p] <= '9') || t[*p] == '.')) ++*p;
      // The loop above collects digits and points without judging them; readNumber then refuses
      // "1.2.3" because it stops at the second point, and "9:30:" because nothing is left to read.
      if (!readNumber(t.substr(start, *p - start), false, &s) || !(s < 60)) return false;
    }
  }
  *seconds = static_cast<double>(h * 3600 + m * 60) + s;
  return true;
}

bool readDateText(std::string_view t, const FormatInfo& f, int64_t* days) {
  using namespace dates;
  size_t p = 0;
  int64_t y;
  std::string_view n = f.name;
  // The ISO form is accepted by every date informat and tried first, so 2024-03-15 means the same
  // day under DDMMYY as under YYMMDD.
  if (parseIsoDate(t, days)) return true;
  if (n == "DATE") return readDayMonYear(t, &p, days) && p == t.size();
  if (n == "MONYY") {
    // Five characters is the shortest form, as in MAR24, and guarantees the three letters taken
    // next. The result is the first day of the month.
    if (t.size() < 5) return false;
    int mo = monthFromAbbrev(t.substr(0, 3));
    p = 3;
    skipSeparator(t, &p);
    size_t start = p;
    if (mo == 0 || !readDigits(t, &p, 2, 5, &y) || p != t.size() || p - start == 3) return false;
    return makeDate(y, mo, 1, p - start == 2, days);
  }
  if (n == "YYQ" || n == "YYQC") {
    if (!readDigits(t, &p, 2, 5, &y)) return false;
    // Since p started at 0, this is also the number of digits in the year.
    size_t yd = p;
    if (p < t.size() && (t[p] == 'Q' || t[p] == 'q' || t[p] == ':' || t[p] == '-')) ++p;
    int64_t q;
    if (!readDigits(t, &p, 1, 1, &q) || p != t.size() || q < 1 || q > 4 || yd == 3) return false;
    // A quarter stands for its first day: 2024Q2 gives month (2 - 1) * 3 + 1 = 4, so 1 April 2024.
    return makeDate(y, (q - 1) * 3 + 1, 1, yd == 2, days);
  }
  if (n == "YEAR") {
    if (!readDigits(t, &p, 2, 5, &y) || p != t.size() || p == 3) return false;
    return makeDate(y, 1, 1, p == 2, days);
  }
  if (n == "WEEKV") {
    if (!readDigits(t, &p, 2, 5, &y)) return false;
    size_t yd = p;
    if (p < t.size() && t[p] == '-') ++p;
    if (p >= t.size() || (t[p] != 'W' && t[p] != 'w')) return false;
    ++p;
    // The weekday defaults to Monday, so 2024-W11 is the first day of that week and 2024-W11-5 is
    // Friday, 15 March 2024.
    int64_t wk, wd = 1;
    if (!readDigits(t, &p, 2, 2, &wk)) return false;
    if (p < t.size() && t[p] == '-') ++p;
    if (p < t.size() && !readDigits(t, &p, 1, 2, &wd)) return false;
    if (p != t.size() || yd == 3) return false;
    // A week date does not pass through makeDate, so the widening, its count and the range check
    // are repeated here. A change to one place needs the other.
    if (yd == 2) y = widenYear(y, yearCutoff()), ++widenedYears;
    auto r = daysFromIsoWeek(y, static_cast<int>(wk), static_cast<int>(wd));
    if (!r || *r < kFirstDay || *r > kLastDay) return false;
    *days = *r;
    return true;
  }
  if (n == "YYMMDD" || n == "DDMMYY" || n == "MMDDYY") {
    // Three groups of digits with separators, or 6 or 8 digits without.
    std::string_view groups[3];
    if (t.find_first_of("-/ .") != std::string_view::npos) {
      size_t g = 0, start = 0;
      for (size_t i = 0; i <= t.size(); ++i) {
        // The end of the text counts as a closing separator, so the last group is stored by the
        // same code. Two separators in a row produce an empty group, which is refused further
        // down.
        if (i == t.size() || t[i] == '-' || t[i] == '/' || t[i] == ' ' || t[i] == '.') {
          // A fourth group would write past the end of the array.
          if (g == 3) return false;
          groups[g++] = t.substr(start, i - start);
          start = i + 1;
        }
      }
      if (g != 3) return false;
    } else if (t.size() == 6 || t.size() == 8) {
      // Month and day take four digits, leaving two for the year in a 6-digit text and four in an
      // 8-digit one: 20240315 splits into 2024, 03 and 15 under YYMMDD.
      size_t yLen = t.size() - 4;
      if (n == "YYMMDD") groups[0] = t.substr(0, yLen), groups[1] = t.substr(yLen, 2), groups[2] = t.substr(yLen + 2, 2);
      else groups[0] = t.substr(0, 2), groups[1] = t.substr(2, 2), groups[2] = t.substr(4);
    } else {
      return false;
    }
    int64_t v[3];
    for (int k = 0; k < 3; ++k) {
      size_t q = 0;
      // At most five digits per group keeps the values within int, to which makeDate narrows month
      // and day.
      if (groups[k].empty() || groups[k].size() > 5 || !readDigits(groups[k], &q, 1, 5, &v[k]) || q != groups[k].size())
        return false;
    }
    const int yi = n == "YYMMDD" ? 0 : 2;
    const size_t yLen = groups[yi].size();
    // The year's length is judged on the text, because the parsed number no longer shows leading
    // zeros.
    if (yLen != 2 && yLen != 4 && yLen != 5) return false;
    if (n == "YYMMDD") return makeDate(v[0], v[1], v[2], yLen == 2, days);
    if (n == "DDMMYY") return makeDate(v[2], v[1], v[0], yLen == 2, days);
    return makeDate(v[2], v[0], v[1], yLen == 2, days);
  }
  return false;  // E8601DA: only the ISO form
}

bool readDatetimeText(std::string_view t, const FormatInfo& f, double* out) {
  if (dates::parseIsoDatetime(t, out)) return true;
  // The other datetime formats take only the ISO form.
  if (f.name != "DATETIME") return false;
  size_t p = 0;
  int64_t days;
  if (!readDayMonYear(t, &p, &days)) return false;
  // A date without a clock part means midnight. 02JAN1960:01:00:00 is day 1 plus 3600 seconds, so
  // 90000.
  double secs = 0;
  if (p < t.size()) {
    if (t[p] != ':' && t[p] != ' ' && t[p] != 'T') return false;
    ++p;
    if (!readClock(t, &p, &secs) || p != t.size()) return false;
  }
  *out = static_cast<double>(days) * dates::kSecondsPerDay + secs;
  return true;
}

// Formats are told apart by the address of their row, not by name, so the same format must always
// be passed as the same object, as findFormat does.
struct RegistryKey {
  const FormatInfo* info;
  int width;
  int decimals;
  bool informat;
  bool operator<(const RegistryKey& o) const {
    return std::tie(info, width, decimals, informat) < std::tie(o.info, o.width, o.decimals, o.informat);
  }
};

// An id is a position in entries plus one. A deque is used because appending does not move its
// elements: a pointer from registered() stays valid as more formats are added, which a vector
// would not ensure.
struct Registry {
  std::deque<Registered> entries;
  std::map<RegistryKey, int32_t> ids;
};
Registry& registry() {
  // Built on first use, so it is ready even when called during static initialization.
  static Registry r;
  return r;
}

}  // namespace

std::optional<FormatRef> parseFormatText(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  // A run of letters, digits and underscores (after an optional "$"): its trailing digits are
  // the width, the rest the name; then an optional point and the decimals.
  size_t i = text[0] == '$' ? 1 : 0;
  const size_t nameStart = i;
  auto wordChar = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; };
  while (i < text.size() && wordChar(text[i])) ++i;
  // Walks back over trailing digits only, so digits inside a name such as E8601DA stay in it.
  // DATE9. splits into DATE and 9, 8.2 into an empty name and 8, and $20. into $ and 20, as the
  // walk stops at nameStart.
  size_t digitsStart = i;
  while (digitsStart > nameStart && text[digitsStart - 1] >= '0' && text[digitsStart - 1] <= '9') --digitsStart;
  FormatRef r;
  r.name = upperCopy(text.substr(0, digitsStart));
  std::string_view w = text.substr(digitsStart, i - digitsStart);
  std::string_view rest = text.substr(i);
  std::string_view d;
  if (!rest.empty()) {
    if (rest[0] != '.') return std::nullopt;
    d = rest.substr(1);
  } else if (!w.empty()) {
    return std::nullopt;  // "DATE9" without its point
  }
  auto num = [](std::string_view s, int* out) {
    // No digits is fine and leaves the field at its default of 0.
    if (s.empty()) return true;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    // Every character must be a digit of the number, so "F8.2x" fails. 32767 is the largest
    // maximum width in the table.
    return ec == std::errc() && p == s.data() + s.size() && *out >= 0 && *out <= 32767;
  };
  if (!num(w, &r.width) || !num(d, &r.decimals)) return std::nullopt;
  // A lone point, or decimals without a name or width such as ".2", is not a format.
  if (r.name.empty() && w.empty()) return std::nullopt;
  return r;
}

// A width or decimals of 0 is left out, so the result parses back to the same FormatRef as long as
// the name or the width is given.
std::string formatText(const FormatRef& ref) {
  std::string s = ref.name;
  if (ref.width > 0) s += std::to_string(ref.width);
  s += ".";
  if (ref.decimals > 0) s += std::to_string(ref.decimals);
  return s;
}

// The pointer leads into a constant table, so it stays valid for the whole run and can serve as a
// registry key.
const FormatInfo* findFormat(std::string_view name) {
  const std::string u = upperCopy(trim(name));
  const std::string_view key = u.empty() ? std::string_view("F") : std::string_view(u);
  for (const FormatInfo& f : kFormats)
    if (f.name == key) return &f;
  return nullptr;
}

// An unreadable text and an unknown name both give Number, so the result does not tell whether the
// format exists.
Category categoryOf(std::string_view text) {
  auto ref = parseFormatText(text);
  if (!ref) return Category::Number;
  const FormatInfo* f = findFormat(ref->name);
  return f ? f->category : Category::Number;
}

std::string render(double value, const FormatInfo& f, int width, int decimals) {
  int w = width > 0 ? width : f.defaultWidth;
  // Only the upper limit of the format is applied. A width below its minWidth is let through, and
  // the candidate lists decide what still fits.
  w = std::clamp<int>(w, 1, std::max<int>(f.maxWidth, 1));
  // Any NaN leaves here, so below this line a non-finite value can only be an infinity: date,
  // datetime and time formats show it as asterisks, number formats through renderBest.
  if (numIsMissing(value) || (numIsNonFinite(value) && !std::isinf(value))) return missingText(value);
  switch (f.category) {
    case Category::Date: {
      if (numIsNonFinite(value)) return stars(w);
      // dayOf accepts whole numbers only, so the fraction is floored away: 0.75 is still 1 January
      // 1960 and -0.5 is the day before.
      auto d = dates::dayOf(std::floor(value));
      return d ? renderDate(*d, f, w) : stars(w);
    }
    case Category::Datetime:
      if (numIsNonFinite(value)) return stars(w);
      return renderDatetime(value, f, w, decimals);
    case Category::Time:
      if (numIsNonFinite(value)) return stars(w);
      return renderTime(value, w, decimals);
    default:
      break;
  }
  if (f.name == "INT") {
    if (numIsNonFinite(value) || std::fabs(value) >= 1e15) return renderBest(value, w);
    // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. A value like -0.4 rounds to
    // negative zero, which the next line replaces with a plain one.
    double r = std::round(value);
    return renderBest(r == 0 ? 0.0 : r, w);
  }
  if (f.name == "F" || f.name == "COMMA") {
    // F without width and decimals shows the value as it is, so 0.5 stays "0.5"; with an explicit
    // width and no decimals it is rounded to a whole number.
    if (decimals == 0 && f.name == "F" && width == 0) return renderBest(value, w);
    return renderFixed(value, w, decimals, f.name == "COMMA");
  }
  return renderBest(value, w);
}

std::string renderPadded(double value, const FormatInfo& f, int width, int decimals, bool leftAlign) {
  int w = width > 0 ? width : f.defaultWidth;
  std::string s = render(value, f, w, decimals);
  // Also protects the subtraction below, which is unsigned and would wrap to a huge padding if the
  // text were longer than the field.
  if (static_cast<int>(s.size()) > w) s = stars(w);
  std::string pad(static_cast<size_t>(w) - s.size(), ' ');
  return leftAlign ? s + pad : pad + s;
}

uint64_t twoDigitYearsWidened() { return widenedYears; }

// Width and decimals are not used: the whole text is read, and 1234 under F8.2 is 1234, with no
// implied decimal point.
bool read(std::string_view text, const FormatInfo& f, int, int, double* value) {
  std::string_view t = trim(text);
  if (f.category == Category::Character) return false;
  if (readMissing(t, value)) return true;
  switch (f.category) {
    case Category::Date: {
      int64_t d;
      if (!readDateText(t, f, &d)) return false;
      *value = static_cast<double>(d);
      return true;
    }
    case Category::Datetime:
      return readDatetimeText(t, f, value);
    case Category::Time: {
      size_t p = 0;
      // The sign is handled here because readClock takes digits only, and because it belongs to
      // the whole time: -0:30 is -1800 seconds, though its hours are zero.
      bool neg = !t.empty() && t[0] == '-';
      if (neg) p = 1;
      double s;
      if (!readClock(t, &p, &s) || p != t.size()) return false;
      *value = neg ? -s : s;
      return true;
    }
    default:
      break;
  }
  double v;
  if (!readNumber(t, f.name == "COMMA", &v)) return false;
  // INT refuses a fraction on input, whereas render rounds it. The non-finite test comes first
  // because "inf" and "nan" get past readNumber.
  if (f.name == "INT" && (numIsNonFinite(v) || v != std::floor(v))) return false;
  *value = v;
  return true;
}

// Registering the same combination again returns the id it already has; a format and an informat
// of the same shape get different ids. Only the address of info is stored, so the object must
// outlive the registry.
int32_t registerFormat(const FormatInfo& info, int width, int decimals, bool informat) {
  Registry& r = registry();
  RegistryKey key{&info, width, decimals, informat};
  auto it = r.ids.find(key);
  if (it != r.ids.end()) return it->second;
  Registered e{&info, width, decimals, informat, {}};
  // Blanks first, then the name over them: DATE is followed by 28 blanks, and the NUL goes in the
  // 33rd byte.
  std::memset(e.name32, ' ', 32);
  std::memcpy(e.name32, info.name.data(), std::min<size_t>(info.name.size(), 32));
  e.name32[32] = '\0';
  r.entries.push_back(e);
  // Taken after the append, so the first id is 1 and 0 never names an entry.
  int32_t id = static_cast<int32_t>(r.entries.size());
  r.ids[key] = id;
  return id;
}

const Registered* registered(int32_t id) {
  Registry& r = registry();
  // Ids come from callers, so any number that was not handed out gives null.
  if (id < 1 || id > static_cast<int32_t>(r.entries.size())) return nullptr;
  return &r.entries[static_cast<size_t>(id - 1)];
}

}  // namespace qtx::platform::formats
