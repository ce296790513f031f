// Outlier names carry their time: AO, LS or TLS, then an observation number with OBS, a
// nine-character date with D, or a date and time with the marks h, m, s and DT; a temporary
// level shift appends its length.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calendar/event.h"
#include "calendar/event_util.h"
#include "calendar/holiday.h"
#include "calendar/interval.h"
#include "numeric/basics.h"

namespace qtx {

namespace {

// writeDate prints these names and readDate matches against them, both using index month - 1. They
// are upper case, so readDate raises its input to upper case before comparing.
constexpr const char* kMonthNames[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                         "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// ddMONyyyy, as the DATE format writes a day number; false when it cannot be split.
bool writeDate(double date, char* out) {
  int32_t m = 0, d = 0, y = 0;
  // The fraction of a day is dropped first. The month test protects the index into kMonthNames.
  if (calDateSplit(&m, &d, &y, std::floor(date)) != 0 || m < 1 || m > 12) return false;
  // %04d is a minimum width, so year 2020 gives 9 characters and year 10000 gives 10. The caller's
  // buffer must hold at least 16 bytes.
  std::snprintf(out, 16, "%02d%s%04d", d, kMonthNames[m - 1], y);
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// DATE informat: 1-2 digit day, three-letter month, 2- or 4-digit year.
bool readDate(const char* text, int32_t length, double* value) {
  int32_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  while (length > i && text[length - 1] == ' ') --length;
  // At most two digits are taken as the day. In 012JAN2020 the third digit falls into the month
  // letters, "2JA" matches no month, and the text is refused.
  int32_t day = 0, digits = 0;
  while (i < length && isDigit(text[i]) && digits < 2) day = day * 10 + (text[i++] - '0'), ++digits;
  // Guarantees three characters for the month loop below.
  if (digits == 0 || i + 3 > length) return false;
  char mon[4] = {0, 0, 0, 0};
  for (int k = 0; k < 3; ++k) {
    char c = text[i + k];
    mon[k] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  i += 3;
  int32_t month = 0;
  for (int32_t k = 0; k < 12; ++k)
    if (std::memcmp(mon, kMonthNames[k], 3) == 0) month = k + 1;
  if (month == 0) return false;
  int32_t year = 0;
  digits = 0;
  // (Digits past the fifth are counted, not added: a long year is refused, never overflows.)
  for (; i < length && isDigit(text[i]); ++i, ++digits)
    if (digits < 5) year = year * 10 + (text[i] - '0');
  // Anything after the year refuses the text, as does a year of one, three or more than five
  // digits. Five digits are accepted because writeDate produces them after 9999.
  if (i != length || (digits != 2 && digits != 4 && digits != 5)) return false;
  double y = digits == 2 ? evtWidenYear(year) : year;
  double date = calDateFromMdy(month, day, static_cast<int64_t>(y));
  if (numIsNonFinite(date)) return false;
  // Splitting the date back proves that the day exists in the month: 30FEB can never come back as
  // day 30 of month 2, so it is refused. *value is written only after this check.
  int32_t m2 = 0, d2 = 0, y2 = 0;
  if (calDateSplit(&m2, &d2, &y2, date) != 0 || d2 != day || m2 != month) return false;
  *value = date;
  return true;
}

// DATETIME informat: a date, then :hh:mm:ss (seconds may carry a fraction).
bool readDatetime(const char* text, int32_t length, double* value) {
  int32_t colon = -1;
  for (int32_t i = 0; i < length; ++i)
    if (text[i] == ':') {
      colon = i;
      break;
    }
  if (colon < 0) return false;
  double date;
  if (!readDate(text, colon, &date)) return false;
  int32_t parts[2] = {0, 0};
  int32_t i = colon + 1;
  // Hours, then minutes, each of one or two digits and each closed by a colon, so the seconds
  // cannot be left out. Digits past the third are counted but not added, which keeps parts from
  // overflowing before the length is refused.
  for (int32_t p = 0; p < 2; ++p) {
    int32_t digits = 0;
    for (; i < length && isDigit(text[i]); ++i, ++digits)
      if (digits < 3) parts[p] = parts[p] * 10 + (text[i] - '0');
    if (digits > 2) return false;
    if (digits == 0 || i >= length || text[i] != ':') return false;
    ++i;
  }
  double seconds = 0;
  int32_t digits = 0;
  while (i < length && isDigit(text[i])) seconds = seconds * 10 + (text[i++] - '0'), ++digits;
  if (i < length && text[i] == '.') {
    // Each further digit weighs a tenth of the one before: .25 adds 2 * 0.1 and 5 * 0.01.
    double scale = 0.1;
    for (++i; i < length && isDigit(text[i]); ++i, scale /= 10) seconds += (text[i] - '0') * scale;
  }
  while (i < length && text[i] == ' ') ++i;
  // At least one whole digit of seconds is required, so :.5 is refused, and 24:00:00 is out of
  // range.
  if (digits == 0 || i != length || parts[0] > 23 || parts[1] > 59 || seconds >= 60) return false;
  *value = date * 86400.0 + parts[0] * 3600.0 + parts[1] * 60.0 + seconds;
  return true;
}

// INT informat; an unreadable text gives the standard missing value.
EventTextStatus readInt(const char* text, int32_t length, double* value) {
  // The status is kDone even when the text is unreadable, so callers must test the value for
  // missing.
  int64_t v = 0;
  *value = evtutil::readInteger(text, length, &v) ? static_cast<double>(v) : kMissing;
  return EventTextStatus::kDone;
}

}  // namespace

// The text is built in a local buffer and copied out trimmed, with a closing null that *length
// does not count. A value that is missing or cannot be split becomes a single dot, still with
// kDone. An unknown kind leaves text untouched and *length 0.
EventTextStatus evtTimeText(double value, int32_t kind, char* text, int32_t* length) {
  *length = 0;
  char buffer[40];
  buffer[0] = '\0';
  switch (kind) {
    case kTimeObs:
      if (numIsNonFinite(value)) std::snprintf(buffer, sizeof buffer, ".");
      else std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(std::llround(value)));
      break;
    case kTimeDate:
      if (numIsNonFinite(value) || !writeDate(value, buffer)) std::snprintf(buffer, sizeof buffer, ".");
      break;
    case kTimeDatetime: {
      if (numIsNonFinite(value)) {
        std::snprintf(buffer, sizeof buffer, ".");
        break;
      }
      // Rounding down keeps the seconds within the day for negative values too: -1 gives day -1
      // and 86399 seconds, written as 23:59:59.
      double day = std::floor(value / 86400.0);
      double seconds = std::floor(value - day * 86400.0);
      if (!writeDate(day, buffer)) {
        std::snprintf(buffer, sizeof buffer, ".");
        break;
      }
      int32_t s = static_cast<int32_t>(seconds);
      const size_t date = std::strlen(buffer);  // 9, or 10 with a five-digit year
      std::snprintf(buffer + date, sizeof buffer - date, ":%02d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
      break;
    }
    default: return EventTextStatus::kBadType;
  }
  *length = evtutil::trimmedLength(buffer, static_cast<int32_t>(std::strlen(buffer)));
  std::memcpy(text, buffer, static_cast<size_t>(*length));
  text[*length] = '\0';
  return EventTextStatus::kDone;
}

// Builds prefix, time text, marks and, for TLS, the length, with total as the running end.
// name->length is set only at the end, so the early kBadType returns leave it 0, while a failure
// over tlsLength still delivers the name without that length.
EventTextStatus evtOutlierName(int32_t type, double observation, int32_t kind, const OutlierTimeBase* base,
                               const double* tlsLength, const void* mustBeNull, EventKeyName* name) {
  std::memset(name->text, ' ', sizeof name->text);
  name->length = 0;
  const char* prefix = type == kOutlierAo ? "AO" : type == kOutlierLs ? "LS" : type == kOutlierTls ? "TLS" : nullptr;
  if (!prefix || mustBeNull) return EventTextStatus::kBadType;
  // A kind of time text outside the three has no text to write (and no length to copy).
  if (kind != 0 && kind != kTimeObs && kind != kTimeDate && kind != kTimeDatetime) return EventTextStatus::kBadType;
  int32_t p = static_cast<int32_t>(std::strlen(prefix));
  std::memcpy(name->text, prefix, static_cast<size_t>(p));

  const TimeInterval* interval = base ? &base->interval : nullptr;
  // Only a dated interval can turn an observation number into a time. Without one, whatever kind
  // was asked for falls back to the observation number.
  bool dated = interval && interval->code != kIntNone && interval->code != kIntObs &&
               (interval->kind == kKindDate || interval->kind == kKindDatetime);
  if (kind == 0) kind = dated ? (interval->kind == kKindDate ? kTimeDate : kTimeDatetime) : kTimeObs;
  else if (!dated) kind = kTimeObs;

  double value = observation;
  if (kind != kTimeObs) {
    // Observations count from 1: observation 1 is zero steps from base->start, observation 3 is
    // two.
    value = zintnxAlign(interval, base->start, observation - 1, "Begin", nullptr);
    if (!numIsNonFinite(value)) {
      // The value is in the interval's unit, days or seconds, and must be in the unit of the
      // requested kind before evtTimeText writes it. A date becomes midnight of its day.
      if (interval->kind == kKindDatetime && kind == kTimeDate) value = std::floor(value / 86400.0);
      else if (interval->kind == kKindDate && kind == kTimeDatetime) value *= 86400.0;
    }
  }
  char text[40];
  int32_t length = 0;
  if (evtTimeText(value, kind, text, &length) != EventTextStatus::kDone) return EventTextStatus::kBadType;
  int32_t total;
  // Dates are ddMONyyyy, with a fifth year digit after the year 9999.
  if (kind == kTimeDate && (length == 9 || length == 10)) {
    std::memcpy(name->text + p, text, static_cast<size_t>(length));
    name->text[p + length] = 'D';
    total = p + length + 1;
  } else if (kind == kTimeDatetime && (length == 18 || length == 19)) {
    // For 01JAN2020:00:00:00 the length is 18 and d is 9. The colons at 9, 12 and 15 become h, m
    // and s, and DT follows, giving AO01JAN2020h00m00sDT.
    const int32_t d = length - 9;  // the date's length
    std::memcpy(name->text + p, text, static_cast<size_t>(length));
    name->text[p + d] = 'h';
    name->text[p + d + 3] = 'm';
    name->text[p + d + 6] = 's';
    name->text[p + d + 9] = 'D';
    name->text[p + d + 10] = 'T';
    total = p + d + 11;
  } else {
    // Observation numbers, and a time that could not be written.
    if (p + length + 3 > 32) length = 32 - 3 - p;
    std::memcpy(name->text + p, text, static_cast<size_t>(length));
    total = evtutil::trimmedLength(name->text, p + length);
    std::memcpy(name->text + total, "OBS", 3);
    total += 3;
  }
  EventTextStatus status = EventTextStatus::kDone;
  if (tlsLength) {
    if (type != kOutlierTls) {
      status = EventTextStatus::kBadType;
    } else {
      char lengthText[40];
      int32_t n = 0;
      // A length of 5 turns TLS01JAN2020D into TLS01JAN2020D5. The name may fill 32 characters but
      // not pass them.
      if (evtTimeText(*tlsLength, kTimeObs, lengthText, &n) != EventTextStatus::kDone || total + n > 32) {
        status = EventTextStatus::kTooLong;
      } else {
        std::memcpy(name->text + total, lengthText, static_cast<size_t>(n));
        total += n;
      }
    }
  }
  name->length = static_cast<int16_t>(total);
  // A name of exactly 32 characters gets no closing null, so readers must go by name->length.
  if (total < 32) name->text[total] = '\0';
  return status;
}

// Expects the text after the AO, LS or TLS prefix, since the readers start at its first character.
// The marks decide the kind; if the part before them is unreadable, the result is kDone with the
// kind set and a missing value.
EventTextStatus evtParseTimeText(const char* text, int32_t length, double* value, int32_t* kind) {
  *value = kMissing;
  *kind = 0;
  if (!text || length <= 0) return EventTextStatus::kNotATime;
  int32_t obs = evtutil::indexOf(text, length, "OBS", 3);
  if (obs >= 0) {
    *kind = kTimeObs;
    return readInt(text, obs, value);
  }
  int32_t dt = evtutil::indexOf(text, length, "DT", 2);
  if (dt >= 0) {
    *kind = kTimeDatetime;
    char work[32];
    int32_t n = length < 32 ? length : 32;
    evtutil::copyPad(text, n, work, 32);
    // Positions count from 1. Only the expected letter becomes a colon; any other character stays
    // and makes readDatetime refuse the text.
    auto mark = [&](int32_t position, char lower, char upper) {
      char& c = work[position - 1];
      if (c == lower || c == upper) c = ':';
    };
    // The marks follow the date, one place later for a five-digit year.
    const int32_t shift = work[9] == 'h' || work[9] == 'H' ? 0 : 1;
    mark(10 + shift, 'h', 'H');
    mark(13 + shift, 'm', 'M');
    mark(16 + shift, 's', 'S');
    // dt was found in the full text, which may be longer than work. Reading stops before DT, so a
    // TLS length after it is ignored.
    if (dt > 32) dt = 32;
    if (!readDatetime(work, dt, value)) *value = kMissing;
    return EventTextStatus::kDone;
  }
  // Steps back over a possible TLS length to the D mark: 01JAN2020D5 stops at index 9, leaving
  // 01JAN2020 for readDate. A bare 01DEC2020 stops at C and is not a time.
  int32_t i = length - 1;
  while (i >= 0 && isDigit(text[i])) --i;
  if (i < 0 || text[i] != 'D') return EventTextStatus::kNotATime;
  *kind = kTimeDate;
  if (!readDate(text, i, value)) *value = kMissing;
  return EventTextStatus::kDone;
}

// kind must be the one evtParseTimeText reports for the same text, as it selects the mark after
// which the length begins. A text that ends at its mark has no length and gives kNotATime.
EventTextStatus evtParseTlsLength(const char* text, int32_t length, int32_t kind, double* tlsLength) {
  *tlsLength = kMissing;
  if (!text || length <= 0) return EventTextStatus::kNotATime;
  int32_t from;
  if (kind == kTimeObs) {
    int32_t at = evtutil::indexOf(text, length, "OBS", 3);
    if (at < 0) return EventTextStatus::kNotATime;
    from = at + 3;
  } else if (kind == kTimeDatetime) {
    int32_t at = evtutil::indexOf(text, length, "DT", 2);
    if (at < 0) return EventTextStatus::kNotATime;
    from = at + 2;
  } else if (kind == kTimeDate) {
    int32_t i = length - 1;
    while (i >= 0 && isDigit(text[i])) --i;
    if (i < 0 || text[i] != 'D' || i == length - 1) return EventTextStatus::kNotATime;
    from = i + 1;
  } else {
    return EventTextStatus::kNotATime;
  }
  if (from >= length) return EventTextStatus::kNotATime;
  return readInt(text + from, length - from, tlsLength);
}

}  // namespace qtx
