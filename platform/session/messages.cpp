/*
 * Finds message texts by set and number, and fills host formats with their arguments. A look-up
 * loads a whole set the first time it is asked for and answers from memory after that. The
 * renderer walks a format once from left to right and takes arguments as the directives call for
 * them, so they must match in number, order and type, as with printf. Counted strings and missing
 * values, which printf does not know, are written here directly.
 */
#include "platform/session/messages.h"

#include "numeric/basics.h"
#include "platform/messages/catalog_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

namespace qtx::platform {

const char* levelPrefix(LogLevel level) {
  switch (level) {
    case LogLevel::Note: return "NOTE: ";
    case LogLevel::Warning: return "WARNING: ";
    case LogLevel::Error: return "ERROR: ";
    default: return "";
  }
}

// A file that does not exist yields an empty set, which is kept as well, so later look-ups do not
// open it again. A number given twice keeps its last line.
void MessageCatalog::load(int set) {
  std::map<int, MessageEntry> entries;
  errno = 0;
  std::ifstream in(dir_ / (std::to_string(set) + ".msg"));
  // A catalog that could not be opened for want of memory is not a missing one.
  if (!in.is_open() && errno == ENOMEM) throw std::bad_alloc();
  // getline takes an allocation that fails for a read error and ends the loop: rethrown, it
  // is out of memory and not a short catalog.
  in.exceptions(std::ios::badbit);
  std::string line;
  while (std::getline(in, line)) {
    int number;
    char level;
    MessageEntry e;
    if (!parseCatalogLine(line, &number, &level, &e.text)) continue;
    switch (level) {
      case 'N': e.level = LogLevel::Note; break;
      case 'W': e.level = LogLevel::Warning; break;
      case 'E': e.level = LogLevel::Error; break;
      default: e.level = LogLevel::Plain; break;
    }
    entries[number] = std::move(e);
  }
  // Only a whole set is kept: a load that failed is tried again by the next look-up.
  sets_[set] = std::move(entries);
}

// The pointer stays good for the catalog's life: a set is loaded once and its entries are not
// changed afterwards.
const MessageEntry* MessageCatalog::find(int set, int number) {
  auto it = sets_.find(set);
  if (it == sets_.end()) {
    load(set);
    it = sets_.find(set);
  }
  auto e = it->second.find(number);
  return e == it->second.end() ? nullptr : &e->second;
}

std::string renderHostFormat(const char* format, va_list apIn, LogLevel* level) {
  va_list ap;
  va_copy(ap, apIn);
  std::string out;
  if (!format) return out;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      out.push_back(*p++);
      continue;
    }
    const char* spec = p++;
    if (*p == '%') {
      out.push_back('%');
      ++p;
      continue;
    }
    std::string flags;
    while (*p && std::strchr("-+ #0", *p)) flags.push_back(*p++);
    bool starWidth = false;
    int width = -1;
    if (*p == '*') {
      starWidth = true;
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      width = 0;
      while (*p >= '0' && *p <= '9') width = width * 10 + (*p++ - '0');
    }
    int precision = -1;
    bool starPrecision = false;
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        starPrecision = true;
        ++p;
      } else {
        precision = 0;
        while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
      }
    }
    std::string length;
    // A 'z' is both a length modifier and the level directive. After a positive width without
    // flags it is a length only when d, i, u, x or X follows: in "%5zu" it is taken as a length,
    // in "%2z " it is left to be the conversion.
    while (*p && std::strchr("hlLqjzt", *p) && !(*p == 'z' && width > 0 && length.empty() && flags.empty() &&
                                                   !(p[1] && std::strchr("diuxX", p[1])))) {
      length.push_back(*p++);
    }
    char conv = *p ? *p++ : '\0';
    int w = 0, pr = 0;
    // Captures by reference, so it sees the w and pr that a case below has read. A case must read
    // them before calling it: width first, then precision, then the value, as printf orders them.
    auto numberSpec = [&](const char* lengthMod, char c) {
      std::string s = "%" + flags;
      // Star widths and precisions were taken from the arguments already.
      if (starWidth) s += std::to_string(w);
      else if (width >= 0) s += std::to_string(width);
      if (starPrecision) s += "." + std::to_string(pr);
      else if (precision >= 0) s += "." + std::to_string(precision);
      s += lengthMod;
      s.push_back(c);
      return s;
    };
    char buf[512];
    switch (conv) {
      case 'z': {  // level directive %1z, %2z, %3z
        if (level) *level = width == 1 ? LogLevel::Error : width == 2 ? LogLevel::Warning : LogLevel::Note;
        break;
      }
      // With a star the width is the text's length, not a minimum: %*s with 3 and "ABCDEF" gives
      // "ABC", and the text needs no closing NUL. A plain width pads with blanks, on the left
      // unless '-' is given, after any precision has cut the text.
      case 's': {
        int len = -1;
        if (starWidth) len = va_arg(ap, int);
        if (starPrecision) pr = va_arg(ap, int);
        const char* text = va_arg(ap, const char*);
        if (!text) text = "";
        std::string value = starWidth ? std::string(text, len > 0 ? static_cast<size_t>(len) : 0) : std::string(text);
        if (starPrecision && pr >= 0 && static_cast<size_t>(pr) < value.size()) value.resize(pr);
        if (!starPrecision && precision >= 0 && static_cast<size_t>(precision) < value.size()) value.resize(precision);
        if (!starWidth && width > 0 && value.size() < static_cast<size_t>(width)) {
          std::string pad(width - value.size(), ' ');
          value = flags.find('-') != std::string::npos ? value + pad : pad + value;
        }
        out += value;
        break;
      }
      case 'n': {  // a name stored as a 16-bit length and its characters (%*n: a length first, unused)
        if (starWidth) (void)va_arg(ap, int);
        const unsigned char* name = va_arg(ap, const unsigned char*);
        if (name) {
          uint16_t len;
          std::memcpy(&len, name, 2);
          out.append(reinterpret_cast<const char*>(name + 2), len);
        }
        break;
      }
      case 'b': {  // a blank-padded field of the given width
        const char* text = va_arg(ap, const char*);
        // "%5b" with "AB" gives AB and three blanks. A NUL ends the text early, nothing is read
        // past n bytes, and a null pointer gives n blanks.
        int n = width > 0 ? width : 8;
        std::string value = text ? std::string(text, strnlen(text, n)) : std::string();
        value.resize(n, ' ');
        out += value;
        break;
      }
      case 'c': {
        if (starWidth) w = va_arg(ap, int);
        out.push_back(static_cast<char>(va_arg(ap, int)));
        break;
      }
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': {
        if (starWidth) w = va_arg(ap, int);
        if (starPrecision) pr = va_arg(ap, int);
        long long value;
        bool isLong = length == "l" || length == "ll" || length == "z" || length == "j" || length == "q";
        if (isLong) value = va_arg(ap, long long);
        else value = va_arg(ap, int);
        // The value is printed as a long long, so a narrower one is first brought to its own
        // range. Without the unsigned step, %x of int -1 would print sixteen f's in place of
        // eight.
        if (!isLong && (conv == 'u' || conv == 'x' || conv == 'X' || conv == 'o')) value = static_cast<unsigned>(value);
        else if (length == "h") value = static_cast<short>(value);
        std::string s = numberSpec("ll", conv);
        std::snprintf(buf, sizeof buf, s.c_str(), value);
        out += buf;
        break;
      }
      case 'f': case 'F': case 'g': case 'G': case 'e': case 'E': {
        if (starWidth) w = va_arg(ap, int);
        if (starPrecision) pr = va_arg(ap, int);
        double value = va_arg(ap, double);
        if (std::isnan(value)) {  // missing values print as '.', '.A' .. '.Z' or '._'
          // Index 2 gives .A and 4 gives .C; snprintf would print some form of nan here.
          int index = numMissingIndex(value);
          std::string text = index == 0 ? "._" : index >= 2 ? std::string(".") + static_cast<char>('A' + index - 2) : ".";
          int w2 = starWidth ? w : width;
          if (w2 > 0 && static_cast<int>(text.size()) < w2) {
            std::string pad(static_cast<size_t>(w2) - text.size(), ' ');
            text = flags.find('-') != std::string::npos ? text + pad : pad + text;
          }
          out += text;
          break;
        }
        std::string s = numberSpec("", conv);
        std::snprintf(buf, sizeof buf, s.c_str(), value);
        out += buf;
        break;
      }
      case 'p': {
        std::snprintf(buf, sizeof buf, "%p", va_arg(ap, void*));
        out += buf;
        break;
      }
      default:
        // Copies from the '%' up to p, so "%5y" comes out unchanged. A format that ends inside a
        // directive also lands here, with p left on the terminator, and the loop ends.
        out.append(spec, p);  // unknown directive: printed as it stands
        break;
    }
  }
  va_end(ap);
  return out;
}

std::string renderHostFormat(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  // An ellipsis match ranks below a va_list parameter, so this picks the other overload and does
  // not recurse.
  std::string s = renderHostFormat(format, ap);
  va_end(ap);
  return s;
}

}  // namespace qtx::platform
