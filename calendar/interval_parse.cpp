// Interval specifications: parsing, base names, names and default display formats.
#include <cstdio>
#include <cstring>

#include "calendar/interval_internal.h"
#include "host/services.h"

namespace qtx {

namespace {

// Turns interval text such as "MONTH3.2" into a TimeInterval and back again, and picks the display
// format that suits it. One name table serves both directions: parsing accepts any of its
// spellings, writing takes the first one of a code. The parser settles the name, the kind prefix,
// the code, the weekend digits, the multiplier and the shift in that order, because each step
// starts from positions the earlier ones found. A custom interval then takes its kind from its
// default format and is loaded once as a trial. Shifts count from 1 in text and from 0 in the
// struct.
struct BaseName {
  uint8_t code;
  const char* name;
};

// First name of each code first: zintName writes it.
constexpr BaseName kBaseNames[] = {
    {kIntObs, "OBS"},
    {kIntSecond, "SECOND"}, {kIntSecond, "SECONDS"}, {kIntSecond, "SEC"},
    {kIntMinute, "MINUTE"}, {kIntMinute, "MINUTES"}, {kIntMinute, "MIN"},
    {kIntHour, "HOUR"}, {kIntHour, "HOURS"}, {kIntHour, "HOURLY"}, {kIntHour, "HR"},
    {kIntDay, "DAY"}, {kIntDay, "DAYS"}, {kIntDay, "DAILY"},
    {kIntWeekday, "WEEKDAY"}, {kIntWeekday, "WEEKDAYS"},
    {kIntWeek, "WEEK"}, {kIntWeek, "WEEKS"}, {kIntWeek, "WEEKLY"},
    {kIntWeekV, "WEEKV"},
    {kIntTenDay, "TENDAY"},
    {kIntSemiMonth, "SEMIMONTH"}, {kIntSemiMonth, "SEMIMONTHS"}, {kIntSemiMonth, "SEMIMONTHLY"},
    {kIntSemiMonth, "SEMIMON"},
    {kIntMonth, "MONTH"}, {kIntMonth, "MONTHS"}, {kIntMonth, "MONTHLY"}, {kIntMonth, "MON"},
    {kIntR445Mon, "R445MON"}, {kIntR454Mon, "R454MON"}, {kIntR544Mon, "R544MON"},
    {kIntQtr, "QTR"}, {kIntQtr, "QTRS"}, {kIntQtr, "QTRLY"}, {kIntQtr, "QUARTER"},
    {kIntQtr, "QUARTERS"}, {kIntQtr, "QUARTERLY"},
    {kIntR445Qtr, "R445QTR"}, {kIntR454Qtr, "R454QTR"}, {kIntR544Qtr, "R544QTR"},
    {kIntSemiYear, "SEMIYEAR"}, {kIntSemiYear, "SEMIYEARS"}, {kIntSemiYear, "SEMIYEARLY"},
    {kIntSemiYear, "SEMIYR"}, {kIntSemiYear, "SEMIANNUAL"}, {kIntSemiYear, "SEMIANN"},
    {kIntYear, "YEAR"}, {kIntYear, "YEARS"}, {kIntYear, "YEARLY"}, {kIntYear, "YR"},
    {kIntYear, "ANNUAL"}, {kIntYear, "ANNUALS"}, {kIntYear, "ANNUALLY"},
    {kIntR445Yr, "R445YR"}, {kIntR454Yr, "R454YR"}, {kIntR544Yr, "R544YR"},
    {kIntYearV, "YEARV"},
};

// Gives null for a code with no table entry, custom intervals among them, so callers must test the
// result; zintName falls back to "NONE".
const char* firstName(int32_t code) {
  for (const BaseName& b : kBaseNames)
    if (b.code == code) return b.name;
  return nullptr;
}

// Plain ASCII tests: the result does not depend on the locale, and a negative char cannot upset
// them as it could the <cctype> functions.
inline bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Decimal digits [from, to) as a number that saturates just above 32767, so that no count
// of digits can wrap it back into range.
int32_t readNumber(const char* s, int32_t from, int32_t to) {
  int32_t v = 0;
  for (int32_t i = from; i < to; ++i) {
    v = v * 10 + (s[i] - '0');
    // The cap applies after each digit, so v * 10 stays near 327,689 at most and cannot overflow.
    // "99999" runs 9, 99, 999, 9999 and then 32768, which callers reject as above 32767.
    if (v > 32767) v = 32768;
  }
  // An empty range gives 0. Callers must look at the positions to tell that from a written "0".
  return v;
}

// Position of the first match or -1. It reads only the n given bytes, so s needs no terminator.
int find(const char* s, int32_t n, const char* pattern) {
  const int32_t k = static_cast<int32_t>(std::strlen(pattern));
  for (int32_t i = 0; i + k <= n; ++i)
    if (std::memcmp(s + i, pattern, k) == 0) return i;
  return -1;
}

// Largest shift (in shift units) per base interval.
int32_t shiftLimit(int32_t code) {
  // The parser multiplies this by the multiplier: WEEK2 takes shifts up to 14, YEAR up to 12, and
  // MONTH3 up to 3 through the default of 1.
  switch (code) {
    case kIntWeek: case kIntWeekV: return 7;
    case kIntQtr: case kIntR445Qtr: case kIntR454Qtr: case kIntR544Qtr: return 3;
    case kIntSemiYear: return 6;
    case kIntYear: case kIntR445Yr: case kIntR454Yr: case kIntR544Yr: return 12;
    case kIntYearV: return 52;
    default: return 1;
  }
}

// The name field is 32 bytes padded with blanks and has no terminator, so readers need the length
// as well. Each output pointer may be null when the caller has no use for it.
void setFormat(const char* name, int16_t w, int16_t sw, char* out, int16_t* len, int16_t* width,
               int16_t* shortWidth) {
  const size_t n = std::strlen(name);
  if (out) {
    std::memset(out, ' ', 32);
    std::memcpy(out, name, n);
  }
  if (len) *len = static_cast<int16_t>(n);
  if (width) *width = w;
  if (shortWidth) *shortWidth = sw;
}

}  // namespace

// Expects upper case, since the table is compared byte for byte. Comparing the lengths first keeps
// "WEEK" from matching the front of "WEEKDAY". 0 means unknown.
uint8_t zintBaseCode(const char* name, int32_t length) {
  if (!name || length < 1) return 0;
  for (const BaseName& b : kBaseNames)
    if (b.name[0] == name[0] && static_cast<int32_t>(std::strlen(b.name)) == length &&
        std::memcmp(b.name, name, length) == 0)
      return b.code;
  return 0;
}

// Once the length check has passed, *iv is cleared and filled step by step, so an error return
// after that leaves it partly filled. Only kParseOk makes it usable.
int32_t zintParse(const char* text, int32_t length, TimeInterval* iv) {
  if (!text || !iv) return kParseNull;
  // A negative length asks for measuring. The scan stops at 64, which is enough for longer text to
  // fail the 21-character limit below.
  if (length < 0) length = static_cast<int32_t>(strnlen(text, 64));
  if (length < 1 || length > 21) return kParseLength;
  // Later steps count on these zeros: kind 0 means not yet decided, and the weekend flags are only
  // ever set, not cleared.
  std::memset(iv, 0, sizeof *iv);
  std::memcpy(iv->name, text, length);
  iv->nameLength = static_cast<int16_t>(length);
  iv->multiplier = 1;

  // Room for the 21 characters allowed plus a zero, so that looking at up[1] is defined even for a
  // one-letter text. The stored name keeps the caller's case.
  char up[22] = {};
  for (int32_t i = 0; i < length; ++i) up[i] = upper(text[i]);

  // Retail digits count as part of the name: R445YR, R454QTR, R544MON.
  int32_t rpos = find(up, length, "445");
  if (rpos < 0) rpos = find(up, length, "454");
  if (rpos < 0) rpos = find(up, length, "544");
  bool retail = false;
  // Without an R in front and YR, QTR or MON behind, the digits are an ordinary multiplier:
  // "MONTH445" is 445 months.
  if (rpos > 0 && up[rpos - 1] == 'R') {
    const int32_t rest = length - rpos;
    if (rest >= 5 && up[rpos + 3] == 'Y' && up[rpos + 4] == 'R') retail = true;
    else if (rest >= 6 && (std::memcmp(up + rpos + 3, "QTR", 3) == 0 || std::memcmp(up + rpos + 3, "MON", 3) == 0))
      retail = true;
  }

  // The name runs over letters and, for retail names, over the three digits too, so "R445MON2"
  // ends its name at 7 and leaves "2" as the multiplier.
  int32_t nameEnd = 0;
  while (nameEnd < length && (isLetter(up[nameEnd]) || (retail && nameEnd >= rpos && nameEnd < rpos + 3))) ++nameEnd;

  int32_t dot = -1, w = -1;
  // After the name only digits, one 'W' and one '.' may follow, with the 'W' before the '.'. A 'W'
  // right after letters has already gone into the name, so one found here has a digit before it.
  for (int32_t i = nameEnd; i < length; ++i) {
    const char c = up[i];
    if (isDigit(c)) continue;
    if (c == '.') {
      if (dot >= 0) return kParseSyntax;
      dot = i;
    } else if (c == 'W') {
      if (dot >= 0 || w >= 0) return kParseSyntax;
      w = i;
    } else {
      return kParseSyntax;
    }
  }

  if (nameEnd == 0) {  // a plain count of observations
    if (w >= 0) return kParseSyntax;
    iv->kind = kKindObs;
    iv->code = kIntObs;
    // "12" becomes 12 observations, and "0" is read as 1. A shift is refused for plain counts, but
    // a bare trailing dot as in "12." passes.
    const int32_t m = readNumber(up, 0, dot >= 0 ? dot : length);
    if (m > 32767) return kParseMultiplier;
    iv->multiplier = m == 0 ? 1 : m;
    if (dot >= 0 && dot + 1 < length) return kParseShift;
    return kParseOk;
  }

  int32_t ns = 0;
  // "DT" or a lone "T" marks a datetime interval. The test for 'E' keeps TENDAY whole; with its T
  // cut off, "ENDAY" would not be found.
  if (nameEnd >= 2 && up[0] == 'D' && up[1] == 'T') ns = 2;
  else if (up[0] == 'T' && (nameEnd < 2 || up[1] != 'E')) ns = 1;
  if (ns) iv->kind = kKindDatetime;

  uint8_t code = 0;
  bool wholeCustom = false;
  if (nameEnd - ns >= 2) code = zintBaseCode(up + ns, nameEnd - ns);
  if (code == 0) {
    // The name without its suffix is tried first, so that a multiplier and shift can follow a
    // custom name. Only then is the full text tried, for names that hold digits themselves; in
    // that case nothing is left to parse and the multiplier stays 1.
    if (zintCustomLookup(text, nameEnd) == kIntCustom) {
      code = kIntCustom;
    } else if (zintCustomLookup(text, length) == kIntCustom) {
      code = kIntCustom;
      wholeCustom = true;
    } else {
      // A 'W' glued to a base name ("WEEKDAYW", "MONTHW") is a misplaced weekend marker.
      if (nameEnd - ns >= 3 && up[nameEnd - 1] == 'W' && zintBaseCode(up + ns, nameEnd - ns - 1) != 0)
        return kParseSyntax;
      return kParseUnknown;
    }
  }
  iv->code = code;

  if (!wholeCustom) {
    int32_t pos = nameEnd;
    // The flags run from 0 for Sunday to 6 for Saturday, while the text uses 1 to 7. A bare
    // WEEKDAY gets Saturday and Sunday off.
    if (code == kIntWeekday) {
      if (w < 0) {
        iv->workDays = 5;
        iv->weekend[0] = iv->weekend[6] = 1;
      } else {
        const int32_t count = w - nameEnd;
        // At most six digits fit, which leaves at least one work day.
        if (count < 1 || count > 6) return kParseSyntax;
        for (int32_t i = nameEnd; i < w; ++i) {
          if (up[i] < '1' || up[i] > '7') return kParseSyntax;
          iv->weekend[up[i] - '1'] = 1;
        }
        // The flags are counted, not the digits, so a repeated digit has no effect: "WEEKDAY11W"
        // has one day off and six work days.
        int32_t flagged = 0;
        for (uint8_t f : iv->weekend) flagged += f;
        if (flagged >= 7) return kParseSyntax;
        iv->workDays = static_cast<uint8_t>(7 - flagged);
        // The multiplier starts behind the 'W'. Read from the end of the name, "WEEKDAY17W2" would
        // mix weekend digits into it.
        pos = w + 1;
      }
    } else if (w >= 0) {
      // A weekend list has a meaning for WEEKDAY alone.
      return kParseSyntax;
    }

    const int32_t m = readNumber(up, pos, dot >= 0 ? dot : length);
    if (m > 32767) return kParseMultiplier;
    // A multiplier written as 0 ("MONTH0") is none: read as 1 it would run in silence as MONTH.
    if (m == 0 && pos < (dot >= 0 ? dot : length)) return kParseMultiplier;
    // A written zero has already been turned away, so 0 here means that no digits were given.
    iv->multiplier = m == 0 ? 1 : m;
    // A dot with nothing behind it is accepted as no shift. zintName writes that form, "MONTH3.",
    // so its output can be parsed again.
    if (dot >= 0 && dot + 1 < length) {
      const int32_t n = readNumber(up, dot + 1, length);
      if (n == 0 || n > 32767) return kParseShift;
      // The shift may not pass the end of the multiplied interval: "MONTH3.3" is stored as offset
      // 2, "MONTH3.4" fails.
      if (n > iv->multiplier * shiftLimit(code)) return kParseShift;
      iv->shiftOffset = n - 1;
    }
  }

  // The kind of a custom interval follows from its format, and this overwrites what a "DT" or "T"
  // prefix had set. The multiplier must be in place first, because the whole struct goes into the
  // format lookup.
  if (code == kIntCustom) {
    char format[32];
    int16_t flen = 0, fw = 0, fsw = 0;
    zintDefaultFormat(iv, format, &flen, &fw, &fsw);
    iv->kind = zintFormatKind(format, flen);
  }
  // Relies on the order of the code constants: those below kIntDay measure time within a day and
  // become datetime, the later ones dates.
  if (iv->kind == 0) {
    if (code <= kIntObs) {
      iv->kind = kKindObs;
      return kParseOk;
    }
    iv->kind = code < kIntDay ? kKindDatetime : kKindDate;
  }

  if (code == kIntCustom) {
    IntervalContext ctx{};
    ctx.interval = *iv;
    void* handle = nullptr;
    const int32_t status = zintCustomLoad(&ctx, &handle);
    // The handle is let go whatever the status, as the load serves only as a test. Only negative
    // statuses count as failure.
    if (handle) zintCustomRelease(handle);
    // The load has told why with a message of its own.
    if (status < 0) return kParseCustomLoad;
  }
  return kParseOk;
}

// *size is the buffer's capacity on entry and the length without the terminator on return. When
// the name does not fit, both buffer and size stay as they were.
int32_t zintName(char* buffer, int32_t* size, const TimeInterval* iv) {
  if (!buffer || !size || !iv) return kParseNull;
  if (iv->code == kIntCustom) {
    const int32_t n = iv->nameLength;
    if (n < 0 || n >= *size) return kParseLength;
    std::memcpy(buffer, iv->name, n);
    buffer[n] = 0;
    *size = n;
    return kParseOk;
  }
  char tmp[64];
  int32_t n = 0;
  // Stops at 63 characters so that the terminator still fits in tmp.
  auto put = [&](const char* s) {
    while (*s && n < 63) tmp[n++] = *s++;
  };
  const char* base = firstName(iv->code);
  // SECOND, MINUTE and HOUR are datetime by nature and need no prefix; from DAY on, "DT" is what
  // tells the kinds apart.
  if (iv->code > kIntHour && iv->kind == kKindDatetime) put("DT");
  put(base ? base : "NONE");
  if (iv->code == kIntWeekday) {
    // The usual weekend is left out of the name. Friday and Saturday off, flags 5 and 6, gives
    // "WEEKDAY67W".
    bool standard = iv->weekend[0] && iv->weekend[6];
    bool any = false;
    for (int k = 1; k < 6; ++k) standard = standard && !iv->weekend[k];
    for (int k = 0; k < 7; ++k) any = any || iv->weekend[k];
    if (!standard && any) {
      for (int k = 0; k < 7; ++k)
        if (iv->weekend[k]) tmp[n++] = static_cast<char>('1' + k);
      tmp[n++] = 'W';
    }
  }
  tmp[n] = 0;
  // A plain WEEK has its multiplier written even when it is 1, giving "WEEK1.". Other names show
  // it only when it differs from 1.
  const bool writeMultiplier = iv->multiplier != 1 || std::strcmp(tmp, "WEEK") == 0;
  char digits[16];
  if (writeMultiplier) {
    std::snprintf(digits, sizeof digits, "%d", iv->multiplier);
    put(digits);
  }
  // The dot follows each written multiplier and precedes each shift: "MONTH3.", "YEAR.7" for
  // offset 6, and just "DAY" when there is neither.
  if (writeMultiplier || iv->shiftOffset != 0) put(".");
  if (iv->shiftOffset != 0) {
    std::snprintf(digits, sizeof digits, "%d", iv->shiftOffset + 1);
    put(digits);
  }
  if (n >= *size) return kParseLength;
  std::memcpy(buffer, tmp, n);
  buffer[n] = 0;
  *size = n;
  return kParseOk;
}

// Returns 0 on success and 1 otherwise. The retail year codes are refused although the table can
// name them, so zintMultiply has to fall back on the interval it was given.
int32_t zintFromCode(int32_t code, TimeInterval* iv) {
  if (!iv) return 1;
  if (code == kIntNone) {
    // What a parse of "NONE" leaves: the name, multiplier 1, no kind and no code.
    std::memset(iv, 0, sizeof *iv);
    std::memcpy(iv->name, "NONE", 4);
    iv->nameLength = 4;
    iv->multiplier = 1;
    return 0;
  }
  if (code == kIntR445Yr || code == kIntR454Yr || code == kIntR544Yr) return 1;
  const char* name = code == kIntSemiMonth ? "SEMIMON" : firstName(code);
  if (!name) return 1;
  zintParse(name, -1, iv);
  return 0;
}

void zintDefaultFormat(const TimeInterval* iv, char* name, int16_t* len, int16_t* width, int16_t* shortWidth) {
  if (!iv || iv->code == kIntNone) return setFormat("D", 9, 7, name, len, width, shortWidth);
  if (iv->kind == kKindObs) return setFormat("F", 6, 4, name, len, width, shortWidth);
  if (iv->code == kIntCustom) {
    // Blank name and zero lengths go out first, so that a failed lookup leaves a defined "no
    // format" answer.
    setFormat("", 0, 0, name, len, width, shortWidth);
    // The context works on its own copy, so cutting the name further down does not touch the
    // caller's interval.
    cal::CustomContext work(iv);
    char buf[32];
    std::memset(buf, ' ', sizeof buf);
    int16_t l = 0, w = 0, sw = 0;
    int32_t rc = zintCustomDefaultFormat(&work.ctx, buf, &l, &w, &sw);
    if (rc != 0) {
      // Without its own entry, the interval's base name (multiplier and shift cut) may have one.
      int32_t n = iv->nameLength;
      while (n > 0 && (isDigit(iv->name[n - 1]) || iv->name[n - 1] == '.')) --n;
      // There is a second try only if a suffix was cut and some name remains.
      if (n > 0 && n < iv->nameLength) {
        // The table belongs to the full name and has to go before the name changes. The release
        // also clears the handle, so the destructor will not free it twice.
        zintContextRelease(&work.ctx);
        work.ctx.interval.nameLength = static_cast<int16_t>(n);
        std::memset(work.ctx.interval.name + n, 0, sizeof work.ctx.interval.name - n);
        rc = zintCustomDefaultFormat(&work.ctx, buf, &l, &w, &sw);
      }
    }
    // The bound on l keeps the copy within the 32-byte field; any other length counts as no
    // format.
    if (rc == 0 && l > 0 && l <= 32) {
      if (name) {
        std::memset(name, ' ', 32);
        std::memcpy(name, buf, l);
      }
      if (len) *len = l;
      if (width) *width = w;
      if (shortWidth) *shortWidth = sw;
    }
    return;
  }
  const bool dt = iv->kind == kKindDatetime;
  const bool shifted = iv->shiftOffset != 0;
  switch (iv->code) {
    case kIntSecond: return setFormat("DATETIME", 16, 16, name, len, width, shortWidth);
    // A shifted MINUTE or HOUR gets three more columns, 13 to 16 and 10 to 13.
    case kIntMinute:
      return setFormat("DATETIME", shifted ? 16 : 13, shifted ? 16 : 13, name, len, width, shortWidth);
    case kIntHour:
      return setFormat("DATETIME", shifted ? 13 : 10, shifted ? 13 : 10, name, len, width, shortWidth);
    case kIntDay: case kIntWeekday: case kIntTenDay: case kIntSemiMonth:
      return setFormat(dt ? "DTDATE" : "DATE", 9, 7, name, len, width, shortWidth);
    case kIntWeek: return setFormat(dt ? "DTWKDATX" : "WEEKDATX", 17, 15, name, len, width, shortWidth);
    case kIntWeekV: case kIntR445Mon: case kIntR454Mon: case kIntR544Mon: case kIntR445Qtr:
    case kIntR454Qtr: case kIntR544Qtr: case kIntR445Yr: case kIntR454Yr: case kIntR544Yr: case kIntYearV:
      return dt ? setFormat("DTWKDATX", 17, 15, name, len, width, shortWidth)
                : setFormat("WEEKV", 9, 7, name, len, width, shortWidth);
    case kIntMonth: case kIntSemiYear:
      return setFormat(dt ? "DTMONYY" : "MONYY", 7, 5, name, len, width, shortWidth);
    case kIntQtr:
      // A shifted quarter can begin in a month that a quarter label cannot show, so month and year
      // are used. YEAR does the same below.
      if (shifted) return setFormat(dt ? "DTMONYY" : "MONYY", 7, 5, name, len, width, shortWidth);
      return setFormat(dt ? "DTYYQC" : "YYQC", 6, 4, name, len, width, shortWidth);
    case kIntYear:
      if (shifted) return setFormat(dt ? "DTMONYY" : "MONYY", 7, 5, name, len, width, shortWidth);
      return setFormat(dt ? "DTYEAR" : "YEAR", 4, 2, name, len, width, shortWidth);
    default:
      return dt ? setFormat("DATETIME", 16, 16, name, len, width, shortWidth)
                : setFormat("DATE", 9, 7, name, len, width, shortWidth);
  }
}

namespace cal {

// The parse status is dropped, so baseName must be a name from the table. ("WEEK", true) parses
// "DTWEEK".
TimeInterval makeInterval(const char* baseName, bool datetime) {
  char text[24];
  std::snprintf(text, sizeof text, "%s%s", datetime ? "DT" : "", baseName);
  TimeInterval iv;
  zintParse(text, -1, &iv);
  return iv;
}

}  // namespace cal

}  // namespace qtx
