/*
 * Turns the text of a step's statements into a list of tokens with their positions, and reads
 * date, time and datetime literals as numbers of days or seconds. tokenize runs a Scanner over the
 * text: it skips white space and comments, picks a reader by the next one or two characters, and
 * stores the token with its byte range. A malformed word becomes a token that carries its own
 * message and reading goes on, while an open comment or string ends the list early. The literal
 * parsers work on the text between the quotes and need no scanner state.
 */
#include "platform/language/tokenizer.h"

#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "numeric/basics.h"

namespace qtx::platform {
namespace {

// strtod with the step's traps held: a literal such as 1e999 overflows while it is read, and
// must come out as an error of its own, not a trap.
double heldStrtod(const char* text, char** end) {
  fenv_t saved;
  feholdexcept(&saved);
  double v = std::strtod(text, end);
  fesetenv(&saved);
  return v;
}

constexpr size_t kMaxName = 32;

bool nameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string upperText(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int monthNumber(const std::string& m) {
  static const char* names[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  for (int i = 0; i < 12; ++i)
    if (m == names[i]) return i + 1;
  return 0;
}

// Places a two-digit year in the hundred years that start at cutoff. With a cutoff of 1926 the
// year 26 gives 1926, while 20 gives 1920, which lies below the cutoff and becomes 2020. The
// number of digits decides, not the value: 0020 stays the year 20 and is then refused by
// daysFromCivil.
int fullYear(int year, int digits, int cutoff) {
  if (digits > 2) return year;
  int century = cutoff / 100 * 100;
  int y = century + year;
  if (y < cutoff) y += 100;
  return y;
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// Reads forward over one text. pos_, line_ and column_ change together through advance, and an
// error carries the position from before the reader moved, so it points at the start of the word
// and not at where reading stopped. The text is held by reference and must outlive the scanner.
class Scanner {
 public:
  Scanner(const std::string& text, int line, int column, int cutoff)
      : text_(text), line_(line), column_(column), cutoff_(cutoff) {}

  // Both ways out append a kTokEnd token, so a caller can look for the end without checking the
  // size of the list. error keeps the first malformed word, but a fatal error replaces it, since
  // that one tells why the tokens stop.
  std::vector<Token> run(TokenError* error) {
    std::vector<Token> out;
    while (true) {
      if (!skipBlanks(error)) break;
      Token t;
      t.line = line_;
      t.column = column_;
      t.offset = pos_;
      if (pos_ >= text_.size()) {
        t.cls = kTokEnd;
        t.end = pos_;
        out.push_back(t);
        return out;
      }
      TokenError bad;
      if (!scan(t, &bad)) {
        if (error->message.empty() || bad.fatal) *error = bad;
        if (bad.fatal) break;
        // The rest of the malformed word goes with it; reading goes on after it.
        if (pos_ == t.offset) advance();
        // Skips to white space or to one of ; ( ) = , so that the statement structure survives a
        // bad word. In x=12ab; the number reader fails after 12, the skip takes ab, and the
        // semicolon is still read as a token of its own.
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
               !std::strchr(";()=,", text_[pos_]))
          advance();
        t.cls = kTokOther;
        t.text = text_.substr(t.offset, pos_ - t.offset);
        t.upper.clear();
        t.error = bad.message;
      }
      t.end = pos_;
      out.push_back(std::move(t));
    }
    Token end;
    end.cls = kTokEnd;
    end.line = line_;
    end.column = column_;
    end.offset = end.end = pos_;
    out.push_back(end);
    return out;
  }

 private:
  // Gives a zero byte past the end, which is neither a digit nor a name character, so the readers
  // can look one or two characters ahead without checking the length.
  char at(size_t i) const { return i < text_.size() ? text_[i] : '\0'; }
  void advance(size_t n = 1) {
    for (size_t i = 0; i < n && pos_ < text_.size(); ++i, ++pos_) {
      if (text_[pos_] == '\n') {
        ++line_;
        column_ = 1;
      } else {
        ++column_;
      }
    }
  }
  bool fail(TokenError* error, int line, int column, std::string message) {
    error->line = line;
    error->column = column;
    error->message = std::move(message);
    return false;
  }
  // A token as an error shows it: a name or literal of megabytes is cut, not echoed whole.
  static std::string shown(std::string_view text) {
    constexpr size_t kShown = 60;
    return text.size() <= kShown ? std::string(text) : std::string(text.substr(0, kShown)) + "...";
  }
  std::string near(size_t from) const {
    size_t to = from;
    while (to < text_.size() && to - from < 20 && !std::isspace(static_cast<unsigned char>(text_[to]))) ++to;
    return text_.substr(from, to - from);
  }

  bool skipBlanks(TokenError* error) {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '/' && at(pos_ + 1) == '*') {
        int line = line_, column = column_;
        size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string::npos) {
          error->fatal = true;
          return fail(error, line, column, "the comment that starts here is not closed with */");
        }
        advance(close + 2 - pos_);
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        advance();
      } else {
        return true;
      }
    }
    return true;
  }

  // The order of the tests decides the reading: .5 is a number because the digit test comes before
  // the one for a lone period, which starts a missing value. A slash that opens a comment has been
  // taken by skipBlanks, so a slash seen here is plain punctuation.
  bool scan(Token& t, TokenError* error) {
    char c = text_[pos_];
    if (nameStart(c)) return scanName(t, error);
    if (c == '$' && nameStart(at(pos_ + 1))) return scanName(t, error);
    if (digit(c) || (c == '.' && digit(at(pos_ + 1)))) return scanNumber(t, error);
    if (c == '.') return scanMissing(t, error);
    if (c == '\'' || c == '"') return scanString(t, error);
    TokenClass cls;
    switch (c) {
      case '(': cls = kTokLParen; break;
      case ')': cls = kTokRParen; break;
      case ',': cls = kTokComma; break;
      case '-': cls = kTokMinus; break;
      case '/': cls = kTokSlash; break;
      case ':': cls = kTokColon; break;
      case '=': cls = kTokEquals; break;
      case ';': cls = kTokSemicolon; break;
      case '+': cls = kTokPlus; break;
      default:
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127)
          return fail(error, line_, column_, "the character with code " + std::to_string(static_cast<unsigned char>(c)) +
                                                  " is not part of the language");
        // Printable characters without a class of their own, such as * or <, also get kTokOther,
        // but with an empty error. The error text, not the class, tells a malformed token from one
        // of these.
        cls = kTokOther;
        break;
    }
    t.cls = cls;
    t.text = std::string(1, c);
    advance();
    return true;
  }

  // Reads a name with its further levels, or a format. What follows the period decides: in
  // WORK.SALES it is a letter, so a second level begins; in BEST12.2 it is a digit, so the period
  // and the digits belong to a format. A leading $ is accepted only for a format, so $A.B is
  // refused.
  bool scanName(Token& t, TokenError* error) {
    size_t start = pos_;
    int line = line_, column = column_;
    bool dollar = text_[pos_] == '$';
    if (dollar) advance();
    while (nameChar(at(pos_))) advance();
    std::string first = text_.substr(start, pos_ - start);
    // A period right after a name: a format (DATE9., BEST12.2), or further levels of a name.
    if (at(pos_) == '.' && !nameStart(at(pos_ + 1))) {
      advance();
      while (digit(at(pos_))) advance();
      t.cls = kTokFormat;
      t.text = text_.substr(start, pos_ - start);
      t.upper = upperText(t.text);
      return true;
    }
    if (dollar) return fail(error, line, column, "the format " + near(start) + " must end with a period");
    std::vector<std::string> levels{first};
    while (at(pos_) == '.' && nameStart(at(pos_ + 1))) {
      advance();
      size_t s = pos_;
      while (nameChar(at(pos_))) advance();
      levels.push_back(text_.substr(s, pos_ - s));
    }
    for (const std::string& level : levels)
      if (level.size() > kMaxName)
        return fail(error, line, column, "the name " + shown(level) + " is longer than 32 characters");
    if (levels.size() > 3) return fail(error, line, column, "the name " + shown(std::string_view(text_).substr(start, pos_ - start)) + " has more than three levels");
    t.cls = levels.size() == 1 ? kTokName : levels.size() == 2 ? kTokTwoLevel : kTokThreeLevel;
    t.text = text_.substr(start, pos_ - start);
    t.upper = upperText(t.text);
    return true;
  }

  // A sign is not part of a number; plus and minus are tokens of their own. The spelling decides
  // the class: 3 is kTokInteger, while 3. and 3e0 are kTokNumber although the value is the same.
  bool scanNumber(Token& t, TokenError* error) {
    size_t start = pos_;
    int line = line_, column = column_;
    bool real = false;
    while (digit(at(pos_))) advance();
    if (at(pos_) == '.') {
      real = true;
      advance();
      while (digit(at(pos_))) advance();
    }
    // The exponent is taken only when a digit follows, looking past one sign. In 2e+5 the check
    // finds the 5 and advance(2) takes the e and the sign; in 2e the letter stays, and the test
    // below refuses the whole word.
    if ((at(pos_) == 'e' || at(pos_) == 'E') &&
        (digit(at(pos_ + 1)) || ((at(pos_ + 1) == '+' || at(pos_ + 1) == '-') && digit(at(pos_ + 2))))) {
      real = true;
      advance(2);
      while (digit(at(pos_))) advance();
    }
    if (nameChar(at(pos_)) || at(pos_) == '.') {
      size_t end = pos_;
      while (nameChar(at(end)) || at(end) == '.') ++end;
      return fail(error, line, column, "\"" + shown(std::string_view(text_).substr(start, end - start)) + "\" is neither a number nor a name");
    }
    t.text = text_.substr(start, pos_ - start);
    t.number = heldStrtod(t.text.c_str(), nullptr);
    if (!std::isfinite(t.number)) return fail(error, line, column, "the number " + shown(t.text) + " is too large");
    t.cls = real ? kTokNumber : kTokInteger;
    return true;
  }

  // .A and .a give the same special missing value and ._ the underscore one, provided the word
  // ends there; .AB is refused. A period followed by a blank or a semicolon is the ordinary
  // missing value.
  bool scanMissing(Token& t, TokenError* error) {
    int line = line_, column = column_;
    size_t start = pos_;
    advance();
    char c = at(pos_);
    t.cls = kTokMissing;
    if (c == '_' && !nameChar(at(pos_ + 1))) {
      advance();
      t.number = kMissingUnderscore;
    } else if (std::isalpha(static_cast<unsigned char>(c)) && !nameChar(at(pos_ + 1))) {
      advance();
      t.number = numLetterMissing(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    } else if (nameChar(c)) {
      return fail(error, line, column, "\"" + near(start) + "\" is neither a number nor a missing value");
    } else {
      t.number = kMissing;
    }
    t.text = text_.substr(start, pos_ - start);
    return true;
  }

  // A doubled quote stands for one quote in the value, so 'it''s' gives it's. Letters directly
  // after the closing quote form a suffix, in upper or lower case, that picks the kind of literal;
  // after a blank they are a separate name.
  bool scanString(Token& t, TokenError* error) {
    int line = line_, column = column_;
    size_t start = pos_;
    char quote = text_[pos_];
    advance();
    std::string value;
    while (true) {
      if (pos_ >= text_.size()) {
        error->fatal = true;
        return fail(error, line, column, "the string " + near(start) + " is not terminated: its closing " +
                                             std::string(1, quote) + " is missing");
      }
      char c = text_[pos_];
      if (c == quote) {
        if (at(pos_ + 1) == quote) {
          value.push_back(quote);
          advance(2);
          continue;
        }
        advance();
        break;
      }
      if (c == '\n') {
        error->fatal = true;
        return fail(error, line, column, "the string " + near(start) + " is not terminated on its line");
      }
      value.push_back(c);
      advance();
    }
    size_t suffixStart = pos_;
    while (std::isalpha(static_cast<unsigned char>(at(pos_)))) advance();
    std::string suffix = upperText(text_.substr(suffixStart, pos_ - suffixStart));
    t.text = value;
    if (suffix.empty()) {
      t.cls = kTokString;
      return true;
    }
    std::string literal = text_.substr(start, pos_ - start);
    if (suffix == "D") {
      t.cls = kTokDate;
      if (!parseDateLiteral(value, cutoff_, &t.number))
        return fail(error, line, column, "the date literal " + shown(literal) + " is not a valid date (write it as '01JAN2020'd)");
    } else if (suffix == "T") {
      t.cls = kTokTime;
      if (!parseTimeLiteral(value, &t.number))
        return fail(error, line, column, "the time literal " + shown(literal) + " is not a valid time (write it as '10:30't)");
    } else if (suffix == "DT") {
      t.cls = kTokDateTime;
      if (!parseDateTimeLiteral(value, cutoff_, &t.number))
        return fail(error, line, column,
                    "the datetime literal " + shown(literal) + " is not valid (write it as '01JAN2020:10:30:00'dt)");
    } else if (suffix == "N") {
      t.cls = kTokNameLiteral;
      if (value.empty() || value.size() > kMaxName)
        return fail(error, line, column, "the name literal " + shown(literal) + " must have 1 to 32 characters");
      t.upper = upperText(value);
    } else {
      return fail(error, line, column, "the literal " + shown(literal) + " has an unknown suffix " + shown(suffix));
    }
    return true;
  }

  const std::string& text_;
  size_t pos_ = 0;
  int line_;
  int column_;
  int cutoff_;
};

}  // namespace

bool daysFromCivil(int year, int month, int day, double* days) {
  if (month < 1 || month > 12 || day < 1 || year < 1582 || year > 20000) return false;
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int length = lengths[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > length) return false;
  // Days from 1970-01-01 (proleptic Gregorian), then moved to 1960.
  long y = year - (month <= 2 ? 1 : 0);
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  // Months are counted from March, so the leap day falls at the end of the counted year; January
  // and February belong to the year before, hence y above. The next line gives the days before a
  // month: for April mp is 1 and (153 + 2) / 5 is 31, the length of March.
  long mp = (month + 9) % 12;
  long doy = (153 * mp + 2) / 5 + day - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1 January 1960 has y 1959, era 4, yoe 359, doy 306 and doe 131427, which makes -3653 here;
  // adding 3653 below turns it into day 0.
  long fromEpoch = era * 146097 + doe - 719468;
  *days = static_cast<double>(fromEpoch + 3653);
  return true;
}

bool parseDateLiteral(const std::string& raw, int cutoff, double* days) {
  std::string s = upperText(trimmed(raw));
  // yyyy-mm-dd
  if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
      if (!digit(s[i])) return false;
    return daysFromCivil(std::stoi(s.substr(0, 4)), std::stoi(s.substr(5, 2)), std::stoi(s.substr(8, 2)), days);
  }
  size_t i = 0;
  while (i < s.size() && digit(s[i])) ++i;
  if (i == 0 || i > 2 || s.size() < i + 3) return false;
  int day = std::stoi(s.substr(0, i));
  int month = monthNumber(s.substr(i, 3));
  if (month == 0) return false;
  std::string year = s.substr(i + 3);
  if (year.size() != 2 && year.size() != 4) return false;
  for (char c : year)
    if (!digit(c)) return false;
  return daysFromCivil(fullYear(std::stoi(year), static_cast<int>(year.size()), cutoff), month, day, days);
}

bool parseTimeLiteral(const std::string& raw, double* seconds) {
  std::string s = upperText(trimmed(raw));
  int shift = -1;  // -1 none, 0 AM, 12 PM
  if (s.size() > 2 && (s.compare(s.size() - 2, 2, "AM") == 0 || s.compare(s.size() - 2, 2, "PM") == 0)) {
    shift = s[s.size() - 2] == 'P' ? 12 : 0;
    s = trimmed(s.substr(0, s.size() - 2));
  }
  int parts[2] = {0, 0};
  double secs = 0;
  size_t pos = 0;
  for (int k = 0; k < 2; ++k) {
    size_t start = pos;
    while (pos < s.size() && digit(s[pos])) ++pos;
    if (pos == start || pos - start > 2) return false;
    parts[k] = std::stoi(s.substr(start, pos - start));
    if (k == 0) {
      if (pos >= s.size() || s[pos] != ':') return false;
      ++pos;
    }
  }
  if (pos < s.size()) {
    if (s[pos] != ':') return false;
    ++pos;
    size_t start = pos;
    while (pos < s.size() && (digit(s[pos]) || s[pos] == '.')) ++pos;
    if (pos == start || pos != s.size()) return false;
    char* end = nullptr;
    std::string sec = s.substr(start);
    secs = heldStrtod(sec.c_str(), &end);
    // The loop above lets several periods through; strtod stops at the second one and what is left
    // makes the text invalid, as in 10:30:1.2.3.
    if (*end != '\0' || secs >= 60) return false;
  }
  int hour = parts[0], minute = parts[1];
  if (shift >= 0) {
    if (hour < 1 || hour > 12) return false;
    // 12 counts as hour 0 of its half day: 12:05 AM is 300 seconds and 12:05 PM is 43500. Hour 24
    // is possible only without AM or PM, and the test below accepts it just as 24:00, the end of
    // the day.
    hour = hour % 12 + shift;
  }
  if (hour > 24 || minute > 59 || (hour == 24 && (minute > 0 || secs > 0))) return false;
  *seconds = hour * 3600.0 + minute * 60.0 + secs;
  return true;
}

bool parseDateTimeLiteral(const std::string& raw, int cutoff, double* seconds) {
  std::string s = trimmed(raw);
  // The date part of ddMONyyyy holds no ':' or blank; an ISO date is followed by 'T' or a blank.
  size_t split = s.size() >= 10 && s[4] == '-' ? 10 : s.find_first_of(": ");
  if (split == std::string::npos || split + 1 >= s.size()) return false;
  double days, secs;
  if (!parseDateLiteral(s.substr(0, split), cutoff, &days)) return false;
  // With 01JAN2020:10:30:00 the split is at 9, the date gives 21915 days and the time 37800
  // seconds, so the result is 21915 * 86400 + 37800 = 1893493800.
  if (!parseTimeLiteral(s.substr(split + 1), &secs)) return false;
  *seconds = days * 86400.0 + secs;
  return true;
}

std::vector<Token> tokenize(const std::string& text, int line, int column, int yearCutoff, TokenError* error) {
  // error may be null; the messages then remain in the tokens. Otherwise it is cleared first, so
  // an empty message after the call means that nothing was malformed.
  TokenError local;
  TokenError* e = error ? error : &local;
  *e = TokenError{};
  return Scanner(text, line, column, yearCutoff).run(e);
}

std::string describeToken(const Token& t) {
  switch (t.cls) {
    case kTokEnd: return "the end of the statements";
    case kTokSemicolon: return "';'";
    case kTokString: return "the string '" + t.text + "'";
    case kTokInteger:
    case kTokNumber: return "the number " + t.text;
    case kTokDate:
    case kTokTime:
    case kTokDateTime: return "a literal '" + t.text + "'";
    case kTokMissing: return "the missing value " + t.text;
    case kTokFormat: return "the format " + t.text;
    case kTokName:
    case kTokTwoLevel:
    case kTokThreeLevel:
    case kTokNameLiteral: return "\"" + t.text + "\"";
    default: return "'" + t.text + "'";
  }
}

}  // namespace qtx::platform
