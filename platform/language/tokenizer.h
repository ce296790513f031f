// The tokens of a procedure step's statements: names, quoted strings, numbers, two- and
// three-level names, formats, date, time and datetime literals, missing values and
// punctuation. Token classes are those of the grammars' keyword tables (host/grammar/grammar.h).
#pragma once

#include <string>
#include <vector>

#include "host/grammar/grammar.h"

namespace qtx::platform {

struct Token {
  TokenClass cls = kTokEnd;
  std::string text;      // names and numbers as written; the value of strings and literals
  std::string upper;     // names: upper case
  double number = 0;     // numbers, literals (days or seconds) and missing values
  int line = 0;
  int column = 0;
  size_t offset = 0;     // byte range of the token in the text
  size_t end = 0;
  std::string error;     // a malformed token (class kTokOther): what is wrong with it
};

struct TokenError {
  int line = 0;
  int column = 0;
  std::string message;   // what is wrong, naming the offending text
  bool fatal = false;    // an unclosed string or comment: nothing after it can be read
};

// Splits a step's text into tokens; the last one is kTokEnd. `error` is set to the first
// malformed token (a bad number or literal, a name longer than 32 characters, a character the
// language does not use): that token and every later malformed one stay in the list as
// kTokOther with their own `error`, so the statements after them are still read. An
// unterminated string or comment is fatal: the tokens stop there with kTokEnd at the error.
std::vector<Token> tokenize(const std::string& text, int line, int column, int yearCutoff, TokenError* error);

// Day numbers (days from 1 January 1960) and time literals as the language writes them.
// Date: ddMONyy or ddMONyyyy ('1jan2020', '01JAN20'); also yyyy-mm-dd.
bool parseDateLiteral(const std::string& text, int yearCutoff, double* days);
// Time: hh:mm[:ss[.fff]] with an optional AM or PM; seconds of the day.
bool parseTimeLiteral(const std::string& text, double* seconds);
// Datetime: a date, then ':', 'T' or a blank, then a time; seconds from 1960.
bool parseDateTimeLiteral(const std::string& text, int yearCutoff, double* seconds);
// Days from 1960-01-01 of a civil date; false when the date does not exist.
bool daysFromCivil(int year, int month, int day, double* days);

// A readable name of a token for messages: "the name X", "the number 12", "';'", "the end".
std::string describeToken(const Token& token);

}  // namespace qtx::platform
