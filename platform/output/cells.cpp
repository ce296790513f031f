/*
 * Turns stored values into the text a reader sees, and finds columns and dynamics by name without
 * regard to case. formatCell is the centre: it settles missing values first, then a named format,
 * then decimals by option, and last the best general form for the width. Table::texts and
 * formatValue lead into it, so table cells and facts follow the same rules. The results are not
 * padded, and no state is kept between calls.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "numeric/basics.h"
#include "platform/formats/formats.h"
#include "platform/output/document.h"

namespace qtx::platform::output {

// Only the ASCII letters a to z are folded, whatever the locale; other bytes, those of UTF-8
// letters included, have to match exactly.
bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

int Table::columnIndex(const std::string& column) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (equalsIgnoreCase(columns[i].name, column)) return static_cast<int>(i);
  return -1;
}

// An absent column and a text column both give an empty list, just as a table without rows does.
// Otherwise there is one value per row in row order, so index i is row i.
std::vector<double> Table::numbers(const std::string& column) const {
  std::vector<double> out;
  int c = columnIndex(column);
  if (c < 0 || columns[static_cast<size_t>(c)].isText()) return out;
  out.reserve(rows.size());
  for (const Row& r : rows) out.push_back(r.numbers[static_cast<size_t>(c)]);
  return out;
}

// Numeric columns come out in their own format, so a missing value appears as its code, such as
// ".", and not as an empty text.
std::vector<std::string> Table::texts(const std::string& column) const {
  std::vector<std::string> out;
  int c = columnIndex(column);
  if (c < 0) return out;
  for (const Row& r : rows)
    out.push_back(columns[static_cast<size_t>(c)].isText() ? r.texts[static_cast<size_t>(c)]
                                                           : formatCell(r.numbers[static_cast<size_t>(c)], columns[static_cast<size_t>(c)].format));
  return out;
}

static const Value* findDynamic(const std::vector<Dynamic>& list, const std::string& name) {
  for (const Dynamic& d : list)
    if (equalsIgnoreCase(d.name, name)) return &d.value;
  return nullptr;
}
const Value* BoundTable::dynamic(const std::string& name) const { return findDynamic(dynamics, name); }
const Value* FactList::dynamic(const std::string& name) const { return findDynamic(dynamics, name); }

bool isMissing(double value) { return numIsNonFinite(value); }

std::string missingCode(double value) {
  if (!numIsNonFinite(value)) return {};
  if (!numIsMissing(value)) return std::signbit(value) ? ".M" : ".I";  // infinities
  // Index 0 is the underscore code and the letters start at 2, so 2 gives ".A" and 27 gives ".Z";
  // what is left is the plain point.
  int k = numMissingIndex(value);
  if (k == 0) return "._";
  if (k >= 2) return std::string(".") + static_cast<char>('A' + k - 2);
  return ".";
}

namespace {

std::string fixed(double v, int decimals) {
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 15), v);
  std::string s(buf, n > 0 ? static_cast<size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)) : 0);
  // A negative value that rounds to zero loses its sign: -0.04 with one decimal prints as "-0.0"
  // and becomes "0.0".
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::string printed(const char* fmt, int precision, double v) {
  char buf[400];
  int n = std::snprintf(buf, sizeof buf, fmt, precision, v);
  return std::string(buf, n > 0 ? static_cast<size_t>(std::min(n, static_cast<int>(sizeof buf) - 1)) : 0);
}

// Significant digits shown by a decimal text.
int significant(const std::string& s) {
  int n = 0;
  bool leading = true;
  for (char c : s) {
    if (c == 'E') break;
    if (c < '0' || c > '9') continue;
    if (c == '0' && leading) continue;
    leading = false;
    ++n;
  }
  return n;
}

// The best general form in the width: plain decimals or a compact exponent form ("2.5E-7"),
// whichever shows more significant digits; asterisks when nothing fits.
std::string best(double v, int width) {
  width = std::clamp(width, 1, 32);
  if (v == 0) return "0";
  if (v == std::floor(v) && std::fabs(v) < 1e15) {
    std::string s = printed("%.*f", 0, v);
    if (static_cast<int>(s.size()) <= width) return s;
  }
  std::string plain;
  // Decimals are dropped one at a time until the text fits. 1234.5678 in width 6 is too long with
  // 4, 3 and 2 decimals and is kept with one, as "1234.6". A text of zeros alone is refused, which
  // leaves a tiny value to the exponent form.
  for (int d = std::min(width, 15); d >= 0 && plain.empty(); --d) {
    std::string s = printed("%.*f", d, v);
    if (s.find('.') != std::string::npos) {
      while (s.back() == '0') s.pop_back();
      if (s.back() == '.') s.pop_back();
    }
    if (static_cast<int>(s.size()) <= width && significant(s) > 0) plain = s;
  }
  std::string sci;
  for (int p = 15; p >= 1 && sci.empty(); --p) {
    std::string s = printed("%.*e", p - 1, v);
    size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    if (mant.find('.') != std::string::npos) {
      while (mant.back() == '0') mant.pop_back();
      if (mant.back() == '.') mant.pop_back();
    }
    // Reading the exponent as a number drops its plus sign and leading zeros: "e-07" becomes
    // "E-7", which leaves more of the width for digits.
    int exp = std::atoi(s.c_str() + e + 1);
    std::string t = mant + "E" + std::to_string(exp);
    if (static_cast<int>(t.size()) <= width) sci = t;
  }
  if (plain.empty() && sci.empty()) return std::string(static_cast<size_t>(width), '*');
  if (sci.empty() || (!plain.empty() && significant(plain) >= significant(sci))) return plain;
  return sci;
}

// Fixed decimals when they fit the width, else the best form that does.
std::string decimalsOrBest(double v, int decimals, int width) {
  std::string s = fixed(v, decimals);
  if (width <= 0 || static_cast<int>(s.size()) <= width) return s;
  return best(v, width);
}

}  // namespace

std::string formatCell(double value, const CellFormat& format) {
  // Missing values and infinities leave first, so the comparisons and products below meet finite
  // numbers only.
  if (numIsNonFinite(value)) return missingCode(value);
  if (!format.name.empty()) {
    auto ref = formats::parseFormatText(format.name);
    if (ref) {
      int width = ref->width > 0 ? ref->width : format.width;
      if (ref->name == "PVALUE") {
        // Without a width or decimals, width 6 gives 4 decimals and a limit of 0.0001; 0.00003
        // then shows as "<.0001" instead of a row of zeros.
        int w = width > 0 ? width : 6;
        int d = ref->decimals > 0 ? ref->decimals : std::clamp(w - 2, 1, 4);
        double limit = std::pow(10.0, -d);
        if (value < limit && value >= 0) return "<." + std::string(static_cast<size_t>(d - 1), '0') + "1";
        return fixed(value, d);
      }
      if (ref->name == "PERCENT") {
        int d = ref->decimals;
        // A value whose percent would overflow is shown in the general form, not multiplied.
        if (std::fabs(value) > 1e300) return best(value, width > 0 ? width : 12);
        return fixed(value * 100.0, d) + "%";
      }
      if (ref->name == "BEST") return best(value, width > 0 ? width : 12);
      if (const formats::FormatInfo* info = formats::findFormat(ref->name)) {
        if (info->category != formats::Category::Character) return formats::render(value, *info, width, ref->decimals);
      }
    }
  }
  // Reached without a format name, or when the name leads to no numeric format. Options 0 to 15
  // are decimals; others, such as 99 or -1, go to the best form.
  int width = format.width > 0 ? format.width : 12;
  if (format.option >= 0 && format.option <= 15) return decimalsOrBest(value, format.option, width);
  return best(value, width);
}

std::string formatValue(const Value& value, const CellFormat& format) {
  switch (value.kind) {
    case Value::Kind::Text: return value.text;
    case Value::Kind::Int:
    case Value::Kind::Count:
      if (!format.name.empty()) return formatCell(value.number, format);
      return fixed(value.number, 0);
    case Value::Kind::Bool: return value.number != 0 ? "true" : "false";
    case Value::Kind::Real: {
      CellFormat f = format;
      if (f.name.empty() && f.option < 0 && f.width <= 0) f.width = 12;
      return formatCell(value.number, f);
    }
    default: return {};
  }
}

}  // namespace qtx::platform::output
