// Small helpers shared by the event and custom-interval code: names, texts, pools,
// missing values.
#pragma once

#include <cstdint>
#include <cstring>

#include "calendar/interval.h"
#include "host/context.h"
#include "numeric/basics.h"

namespace qtx::evtutil {

// Every NaN and infinity counts as missing (a missing value of any letter too).
inline bool missing(double x) { return numIsNonFinite(x); }

// Upper-cases in place: the host's locale routine in national-language mode, else the
// context's table (plain ASCII without a host).
void upcase(char* text, int32_t length);
// Length without trailing blanks (and NULs).
int32_t trimmedLength(const char* text, int32_t length);
// 0 when equal with trailing blanks ignored; else the sign of the first differing byte.
int32_t compareBlank(const char* a, int32_t lengthA, const char* b, int32_t lengthB);
// Copies into a blank-padded field of the given width.
void copyPad(const char* text, int32_t length, char* field, int32_t width);
// Left-justifies a blank-padded field in place; returns the trimmed length.
int32_t justifyLeft(char* field, int32_t width);
// Position of the first occurrence of pattern, -1 when absent.
int32_t indexOf(const char* text, int32_t length, const char* pattern, int32_t patternLength);
// A zeroed block from the pool; a failure reports the pending condition and stops the step
// with the run code and the second code.
void* allocOrStop(HostPool* pool, int64_t bytes, int32_t runCode = kRunOutOfMemory, int32_t code = 0);
// Stops the step after reporting the pending condition (or the byte count).
[[noreturn]] void stopForMemory(int64_t bytes, int32_t runCode, int32_t code);
// The raw text of catalog message set/number; false when there is none.
bool messageText(int32_t set, int32_t number, const char** text, int32_t* length);
// Reads a signed integer from the whole text (blanks around allowed); false when none.
bool readInteger(const char* text, int32_t length, int64_t* value);

}  // namespace qtx::evtutil

namespace qtx::evtutil {

// Ranges of catalog 883 that hold the seasonal dummy names: a name matches the message
// numbers start + 1 .. start + count; the text of message start names the subdivided interval.
struct SeasonKeywordRange {
  int32_t start;
  int32_t count;
  int32_t intervalCode;
};
inline constexpr SeasonKeywordRange kSeasonRanges[17] = {
    {1200, 12, 45}, {400, 4, 50},   {700, 7, 25},   {5300, 53, 30}, {5200, 53, 31}, {1300, 12, 46},
    {1350, 12, 47}, {1400, 12, 48}, {370, 4, 51},   {380, 4, 52},   {390, 4, 53},   {2400, 24, 20},
    {6000, 60, 15}, {3600, 60, 10}, {1000, 36, 35}, {1500, 24, 40}, {200, 2, 55},
};
inline constexpr int32_t kEventMessageSet = 883;

// The message number of a seasonal dummy name (exact, case-sensitive) and its interval code;
// 0 when the text is none.
int32_t seasonNameCode(const char* text, int32_t length, int32_t* intervalCode);
// Whether an interval is a multiplied dated interval with a season of two or more periods
// (MONTH2, WEEK2, QTR2), whose seasons' periods are the events INTERVAL_k.
bool multipliedSeasonInterval(const TimeInterval* interval);

}  // namespace qtx::evtutil

namespace qtx::evtutil {

// Starts reading an open data set: mode 3 all rows from the start, 4 from an observation.
// 0 when rows can be read.
int32_t startRows(DataSetRecord* record, int32_t mode, int32_t firstObservation);
// Reads the next row into the bound buffers: 1 a row, 0 no further row, negative a failure.
int32_t nextRow(DataSetRecord* record);

}  // namespace qtx::evtutil
