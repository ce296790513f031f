/*
 * Text helpers for blank-padded fields with explicit lengths, plus a few number routines. Copying
 * and joining cut what does not fit and fill the rest with blanks; strCopyField and strConcat also
 * take a negative width for a NUL-ended result. Comparing, searching and measuring leave the text
 * unchanged, while strJustify moves it in place. Only strEqualNoCase consults the host context,
 * for its locale record and upcase table.
 */
#include "host/util/strings.h"

#include <cmath>
#include <cstdarg>
#include <cctype>
#include <cstring>

#include "host/module.h"
#include "host/services.h"

namespace qtx {

namespace {
// A negative width counts the closing NUL: -9 leaves room for 8 characters, while 9 leaves room
// for 9.
inline int32_t roomOf(int32_t width) { return width >= 0 ? width : -width - 1; }
}  // namespace

void strCopyPad(const char* source, int32_t sourceLength, char* field, int32_t width) {
  if (width <= 0) return;
  int32_t n = sourceLength > 0 ? (sourceLength < width ? sourceLength : width) : 0;
  if (n > 0) std::memmove(field, source, static_cast<size_t>(n));
  std::memset(field + n, ' ', static_cast<size_t>(width - n));
}

int32_t strCopyField(const char* source, int32_t sourceLength, char* field, int32_t width) {
  int32_t room = roomOf(width);
  int32_t n = source && sourceLength > 0 ? (sourceLength < room ? sourceLength : room) : 0;
  if (n > 0) std::memmove(field, source, static_cast<size_t>(n));
  if (width >= 0) std::memset(field + n, ' ', static_cast<size_t>(room - n));
  else field[n] = '\0';
  return n;
}

// The variable arguments are pairs of const char* and int32_t length, count pairs in all. Width 8
// with "AB", "CD" and '.' gives "AB.CD" and three blanks, answer 5.
int32_t strConcat(char* field, int32_t width, int32_t separator, int32_t count, ...) {
  int32_t room = roomOf(width);
  int32_t at = 0;
  va_list ap;
  va_start(ap, count);
  for (int32_t i = 0; i < count && room > 0; ++i) {
    const char* text = va_arg(ap, const char*);
    int32_t length = va_arg(ap, int32_t);
    int32_t n = length > 0 ? (length < room ? length : room) : 0;
    if (n > 0) std::memmove(field + at, text, static_cast<size_t>(n));
    at += n;
    room -= n;
    // No separator follows the last piece or a full field, but an empty piece still gets one.
    if (separator < 0 || i == count - 1 || room == 0) continue;
    field[at++] = static_cast<char>(separator & 0xff);
    --room;
  }
  va_end(ap);
  if (width >= 0) std::memset(field + at, ' ', static_cast<size_t>(room));
  else field[at] = '\0';
  return at;
}

int32_t strCompare(const char* a, int64_t la, const char* b, int64_t lb) {
  if (!a) la = 0;
  if (!b) lb = 0;
  auto ua = reinterpret_cast<const unsigned char*>(a);
  auto ub = reinterpret_cast<const unsigned char*>(b);
  int64_t common = la < lb ? la : lb;
  for (int64_t p = 0; p < common; ++p) {
    // The size of the answer is the 1-based place of the first difference: "AB" against "AC" gives
    // -2.
    if (ua[p] != ub[p]) return static_cast<int32_t>(ua[p] < ub[p] ? -(p + 1) : p + 1);
  }
  if (la == lb) return 0;
  bool aLonger = la > lb;
  const unsigned char* longer = aLonger ? ua : ub;
  int64_t longLength = aLonger ? la : lb;
  for (int64_t p = common; p < longLength; ++p) {
    if (longer[p] == ' ') continue;
    // After a common part, a non-blank in the longer tail makes the longer text greater, whatever
    // the character: "AB" against "AB X" gives -4. When one text is empty, the character is
    // weighed against a blank instead.
    if (common > 0) return static_cast<int32_t>(aLonger ? p + 1 : -(p + 1));
    if (aLonger) return static_cast<int32_t>(longer[p] < ' ' ? -(p + 1) : p + 1);
    return static_cast<int32_t>(longer[p] > ' ' ? -(p + 1) : p + 1);
  }
  return 0;
}

int32_t strEqualNoCase(const char* a, int32_t la, const char* b, int32_t lb) {
  // Lengths must match exactly; trailing blanks are not ignored here as they are in strCompare.
  if (la != lb) return 0;
  HostContext* c = hostContext();
  if (c && c->localeRecord) {
    auto* words = static_cast<void**>(c->localeRecord);
    auto* nls = static_cast<const uint8_t*>(words[3]);
    // A positive byte here hands the whole comparison to the host's NLS routine, and the loop
    // below is not reached.
    if (nls && static_cast<int8_t>(nls[72]) > 0) return hostNlsEqual(a, la, b, lb) ? 1 : 0;
  }
  if (la == 0) return 1;
  const uint8_t* up = c ? c->upcaseTable : nullptr;
  for (int32_t i = 0; i < la; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (up ? up[x] != up[y] : std::toupper(x) != std::toupper(y)) return 0;
  }
  return 1;
}

void strJustify(char* text, int32_t length, char mode, int32_t* trimmedLength, int32_t* newStart) {
  int32_t s = 0;
  while (s < length && text[s] == ' ') ++s;
  int32_t n = length - s;
  if (n <= 0) {
    if (trimmedLength) *trimmedLength = 0;
    if (newStart) *newStart = 0;
    return;
  }
  int32_t t = n;
  while (t > 0 && text[s + t - 1] == ' ') --t;
  int32_t shift = 0;
  switch (mode) {
    case 'L': case 'l': shift = -s; break;
    case 'R': case 'r': shift = length - s - t; break;
    // Centring leaves an odd blank on the right: "abc" at 2 in a field of 10 has n 8, shift 8 - 14
    // / 2 = 1 and new start 3.
    case 'C': case 'c': shift = n - (length + t + 1) / 2; break;
    default: break;
  }
  if (shift != 0) {
    std::memmove(text + s + shift, text + s, static_cast<size_t>(t));
    // Only the old cells that the moved text no longer covers are blanked, so at most t of them.
    if (shift > 0) std::memset(text + s, ' ', static_cast<size_t>(shift < t ? shift : t));
    else {
      int32_t left = -shift < t ? -shift : t;
      std::memset(text + s + t - left, ' ', static_cast<size_t>(left));
    }
  }
  if (trimmedLength) *trimmedLength = t;
  if (newStart) *newStart = s + shift;
}

int32_t strJustifyLength(char* text, int32_t length, char mode) {
  int32_t t = 0;
  strJustify(text, length, mode, &t, nullptr);
  return t;
}

int64_t strTrimLength(const char* text, int64_t length) {
  if (!text || length <= 0) return 0;
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

int64_t strCLength(const char* text) { return text ? static_cast<int64_t>(std::strlen(text)) : 0; }

// With n 0 or less the answer is 1.
int32_t strAllChar(char c, const char* text, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (text[i] != c) return 0;
  return 1;
}

int32_t strIndex(const char* text, int32_t textLength, const char* pattern, int32_t patternLength) {
  if (patternLength < 0) {
    if (!pattern) return 0;
    patternLength = static_cast<int32_t>(std::strlen(pattern));
  }
  // An empty pattern is found at 0, even in an empty text.
  if (patternLength == 0) return 0;
  if (textLength <= 0 || !text) return -1;
  for (int32_t i = 0; i + patternLength <= textLength; ++i)
    if (std::memcmp(text + i, pattern, static_cast<size_t>(patternLength)) == 0) return i;
  return -1;
}

int32_t strIndexChar(const char* text, int32_t length, char c) {
  if (!text) return -1;
  for (int32_t i = 0; i < length; ++i)
    if (text[i] == c) return i;
  return -1;
}

int32_t strFromInt(int32_t value, char* destination) {
  char digits[12];
  int n = 0;
  // Widened so that -2147483648 can be negated.
  int64_t v = value;
  bool negative = v < 0;
  if (negative) v = -v;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  int32_t at = 0;
  if (negative) destination[at++] = '-';
  while (n > 0) destination[at++] = digits[--n];
  // No NUL is added, and the destination needs room for up to 11 characters.
  return at;
}

int32_t numAnyNaN(const double* values, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (std::isnan(values[i])) return 1;
  return 0;
}

int32_t procReturnZero() { return 0; }

}  // namespace qtx
