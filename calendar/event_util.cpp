/*
 * Helpers for event code that wrap host services and work on text given as a pointer plus a byte
 * length. Measuring, left-justifying and integer reading accept trailing NULs as well as blanks as
 * padding. Memory failures go through stopForMemory, which reports a condition and ends the step,
 * so callers of allocOrStop need no null check. Row reading is a thin layer that narrows the
 * results of the reader below it.
 */
#include "calendar/event_util.h"

#include <cctype>

#include "host/util/dsread.h"
#include "host/module.h"
#include "host/services.h"
#include "host/util/strings.h"

namespace qtx::evtutil {

namespace {
bool nationalMode() {
  HostContext* c = hostContext();
  if (!c || !c->localeRecord) return false;
  // The locale record's word at byte 24 is set when locale-aware text handling is on.
  return *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(c->localeRecord) + 24) != nullptr;
}
}  // namespace

void upcase(char* text, int32_t length) {
  if (!text || length <= 0) return;
  HostContext* c = hostContext();
  if (nationalMode()) {
    hostUpcase(text, length);
    return;
  }
  const uint8_t* table = c ? c->upcaseTable : nullptr;
  for (int32_t i = 0; i < length; ++i) {
    uint8_t ch = static_cast<uint8_t>(text[i]);
    text[i] = static_cast<char>(table ? table[ch] : static_cast<uint8_t>(std::toupper(ch)));
  }
}

int32_t trimmedLength(const char* text, int32_t length) {
  if (!text) return 0;
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  return length < 0 ? 0 : length;
}

int32_t compareBlank(const char* a, int32_t lengthA, const char* b, int32_t lengthB) {
  int32_t n = lengthA > lengthB ? lengthA : lengthB;
  for (int32_t i = 0; i < n; ++i) {
    // The shorter text is read as if padded with blanks, so "AB" equals "AB  ". Bytes compare as
    // unsigned, which puts those above 127 after the ASCII letters.
    uint8_t ca = i < lengthA ? static_cast<uint8_t>(a[i]) : ' ';
    uint8_t cb = i < lengthB ? static_cast<uint8_t>(b[i]) : ' ';
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

void copyPad(const char* text, int32_t length, char* field, int32_t width) { strCopyPad(text, length, field, width); }

int32_t justifyLeft(char* field, int32_t width) {
  int32_t first = 0;
  while (first < width && (field[first] == ' ' || field[first] == '\0')) ++first;
  if (first == width) {
    std::memset(field, ' ', static_cast<size_t>(width));
    return 0;
  }
  // With width 6 and two leading blanks, four bytes move to the front and the last two become
  // blanks. The ranges overlap, so memmove is required.
  if (first > 0) {
    std::memmove(field, field + first, static_cast<size_t>(width - first));
    std::memset(field + width - first, ' ', static_cast<size_t>(first));
  }
  // NULs left between or after the text become blanks, so the whole field is blank-padded when its
  // length is taken.
  for (int32_t i = 0; i < width; ++i)
    if (field[i] == '\0') field[i] = ' ';
  return trimmedLength(field, width);
}

int32_t indexOf(const char* text, int32_t length, const char* pattern, int32_t patternLength) {
  if (patternLength <= 0 || length < patternLength) return -1;
  for (int32_t i = 0; i + patternLength <= length; ++i)
    if (std::memcmp(text + i, pattern, static_cast<size_t>(patternLength)) == 0) return i;
  return -1;
}

void stopForMemory(int64_t bytes, int32_t runCode, int32_t code) {
  int32_t pending = hostConditionPending();
  // A condition that is already pending explains the failure better than the byte count, so it
  // wins.
  hostConditionReport(pending ? pending : bytes);
  hostStepStop(runCode, code);
}

void* allocOrStop(HostPool* pool, int64_t bytes, int32_t runCode, int32_t code) {
  void* block = pool ? hostPoolAlloc(pool, bytes, kPoolFlagsZero) : nullptr;
  if (!block) stopForMemory(bytes, runCode, code);
  return block;
}

bool messageText(int32_t set, int32_t number, const char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  if (!hostContext()) return false;
  if (hostMessageEntryGet(set, number, text, length) != 0 || !*text) return false;
  return true;
}

bool readInteger(const char* text, int32_t length, int64_t* value) {
  int32_t i = 0;
  while (i < length && text[i] == ' ') ++i;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int32_t digits = 0;
  int64_t v = 0;
  while (i < length && text[i] >= '0' && text[i] <= '9') {
    // Testing before the multiplication keeps v in range: the largest value let through, 10^17,
    // becomes at most 10^18 + 9, which fits in 64 bits.
    if (v > 100000000000000000ll) return false;
    v = v * 10 + (text[i++] - '0');
    ++digits;
  }
  while (i < length && (text[i] == ' ' || text[i] == '\0')) ++i;
  if (digits == 0 || i != length) return false;
  *value = negative ? -v : v;
  return true;
}

}  // namespace qtx::evtutil

namespace qtx::evtutil {

int32_t startRows(DataSetRecord* record, int32_t mode, int32_t firstObservation) {
  return dsStartRows(record, mode, firstObservation);
}

int32_t nextRow(DataSetRecord* record) {
  int32_t read = dsNextRow(record);
  // Results above 1 become -1, so callers need to test only for 1, 0 or negative.
  return read > 1 ? -1 : read;
}

}  // namespace qtx::evtutil
