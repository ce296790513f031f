// Blank-padded texts: names, labels and keywords as (pointer, length) texts and fixed-width
// fields padded with blanks. Byte-wise, no allocation, no messages.
#pragma once

#include <cstdint>

namespace qtx {

// Width convention of strCopyField and strConcat: w >= 0 a padded field of w bytes;
// w < 0 a field of -w - 1 bytes followed by a NUL written after the text.
void strCopyPad(const char* source, int32_t sourceLength, char* field, int32_t width);
int32_t strCopyField(const char* source, int32_t sourceLength, char* field, int32_t width);
// Pieces follow as (const char* text, int32_t length) pairs.
int32_t strConcat(char* field, int32_t width, int32_t separator, int32_t count, ...);
int32_t strCompare(const char* a, int64_t lengthA, const char* b, int64_t lengthB);
int32_t strEqualNoCase(const char* a, int32_t lengthA, const char* b, int32_t lengthB);
void strJustify(char* text, int32_t length, char mode, int32_t* trimmedLength, int32_t* newStart);
int32_t strJustifyLength(char* text, int32_t length, char mode);
int64_t strTrimLength(const char* text, int64_t length);
int64_t strCLength(const char* text);
int32_t strAllChar(char c, const char* text, int64_t n);
int32_t strIndex(const char* text, int32_t textLength, const char* pattern, int32_t patternLength);
int32_t strIndexChar(const char* text, int32_t length, char c);
int32_t strFromInt(int32_t value, char* destination);
int32_t numAnyNaN(const double* values, int64_t count);
int32_t procReturnZero();

}  // namespace qtx
