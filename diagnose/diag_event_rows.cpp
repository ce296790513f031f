// The series' rows of the event input data set (EVENTBY=): each names an event for one series,
// which joins the events of the EVENT statements in the series' event list and is tested by the
// ARIMA and UCM steps exactly as they are.
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "calendar/event.h"
#include "diagnose/diag_internal.h"
#include "host/dataset.h"
#include "host/services.h"
#include "host/util/dsread.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {
namespace {

// The event a row names, as the tables and the model name it: the spelling of its definition
// (INEVENT=, or a predefined event already in use), else a predefined name in capitals.
void definedName(EventRegistry* registry, const char* event, int32_t length, char out[33]) {
  std::memcpy(out, event, static_cast<size_t>(length));
  out[length] = '\0';
  if (const EventDefinition* d = registry ? evtFind(registry, out, nullptr) : nullptr) {
    const int32_t n = d->nameLength < 32 ? d->nameLength : 32;
    std::memcpy(out, d->name, static_cast<size_t>(n));
    out[n] = '\0';
    return;
  }
  for (int32_t i = 0; i < length; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i])));
}

// A blank-padded field of 32 characters, upper-cased, and its length without trailing blanks.
int32_t folded(const char* text, int32_t length, char out[32]) {
  std::memset(out, ' ', 32);
  const int32_t n = length < 0 ? 0 : length > 32 ? 32 : length;
  for (int32_t i = 0; i < n; ++i)
    out[i] = text[i] == '\0' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  int32_t trimmed = 32;
  while (trimmed > 0 && out[trimmed - 1] == ' ') --trimmed;
  return trimmed;
}

// The first token of a field: its start and length (0 when the field is blank).
int32_t token(const char* text, const char** start) {
  int32_t i = 0;
  while (i < 32 && text[i] == ' ') ++i;
  int32_t j = i;
  while (j < 32 && text[j] != ' ' && text[j] != '\0') ++j;
  *start = text + i;
  return j - i;
}

// A coded value of the row: the code of the word it holds, blank giving the code of blank.
struct Word {
  const char* text;
  int32_t code;
};
bool wordCode(const Name32& field, const Word* words, int32_t count, int32_t blankCode, int32_t* code) {
  char value[32];
  const int32_t n = folded(field.text, 32, value);
  *code = blankCode;
  if (n == 0) return true;
  for (int32_t k = 0; k < count; ++k)
    if (static_cast<int32_t>(std::strlen(words[k].text)) == n && std::memcmp(value, words[k].text, n) == 0) {
      *code = words[k].code;
      return true;
    }
  return false;
}

// The 1-based observation number of the row just read.
int32_t rowNumber(DataSetRecord* record, int32_t counted) {
  HostDataSetQuery q{};
  uint8_t work[64] = {};
  q.dataSet = record->object;
  q.work = work;
  q.kind = kQueryObservation;
  return hostDataSetQuery(&q) == 0 && q.answer > 0 ? q.answer : counted;
}

}  // namespace

int32_t diagReadSeriesEvents(DiagRunState* run, int32_t index) {
  DataSetRecord* record = &run->eventInput;
  if (!record->object || !record->list || !run->events) return 0;
  const Name32& seriesName = run->seriesRecords[index].name;
  char series[32];
  const int32_t seriesLength = folded(seriesName.text, seriesName.length, series);
  const ZtsDataSetNames* names = dataSetNames(record);
  int32_t libraryLength = 8;
  while (libraryLength > 0 && names->library[libraryLength - 1] == ' ') --libraryLength;
  const int32_t memberLength = names->member.length > 32 ? 32 : names->member.length;
  // Messages name the data set as LIBRARY.MEMBER, the row and the series.
  char dataSet[48];
  std::snprintf(dataSet, sizeof dataSet, "%.*s.%.*s", libraryLength, names->library, memberLength,
                names->member.text);

  auto failed = [&](int32_t status) {
    hostMessageIssue(MSG760_EVENT_ROWS_SERIES_COULD_NOT, dataSet, seriesLength, seriesName.text, status);
    return status;
  };
  if (const int32_t rc = hostDataSetPosition(record->object, kPositionGroupStart); rc != 0) return failed(rc);
  const EventInputRow& row = run->eventRow;
  static constexpr Word kRequired[] = {{"YES", 1}, {"MAYBE", 2}, {"NO", 0}};
  static constexpr Word kSign[] = {{"POS", 1}, {"POSITIVE", 1}, {"NEG", -1}, {"NEGATIVE", -1}, {"NONE", 0}};
  const uint64_t missingBits = std::bit_cast<uint64_t>(kMissing);
  for (int32_t counted = 1;; ++counted) {
    const int32_t r = dsNextRow(record);
    if (r == 0) break;
    if (r != 1) return failed(r);
    char name[32];
    if (folded(row.name.text, 32, name) != seriesLength || std::memcmp(name, series, 32) != 0) continue;
    const int32_t obs = rowNumber(record, counted);
    const char* event = nullptr;
    const int32_t eventLength = token(row.event.text, &event);
    if (eventLength == 0) {
      hostMessageIssue(MSG760_ROW_EVENT_BLANK_FOR_SERIES, dataSet, obs, seriesLength, seriesName.text);
      continue;
    }
    char eventName[33];  // as the row spells it, for the messages
    std::memcpy(eventName, event, static_cast<size_t>(eventLength));
    eventName[eventLength] = '\0';
    int32_t required = 0, sign = 0;
    if (!wordCode(row.required, kRequired, 3, 0, &required)) {
      const char* given = nullptr;
      const int32_t givenLength = token(row.required.text, &given);
      hostMessageIssue(MSG760_ROW_FOR_EVENT_WHICH_NOT, dataSet, obs, "_REQUIRED_", givenLength, given, eventLength, eventName,
                       "YES, NO or MAYBE", "NO");
    }
    if (!wordCode(row.sign, kSign, 5, 0, &sign)) {
      const char* given = nullptr;
      const int32_t givenLength = token(row.sign.text, &given);
      hostMessageIssue(MSG760_ROW_FOR_EVENT_WHICH_NOT, dataSet, obs, "_SIGN_", givenLength, given, eventLength, eventName,
                       "POSITIVE (POS), NEGATIVE (NEG) or NONE", "no sign");
    }
    char requested[33];
    definedName(run->events, event, eventLength, requested);
    const EventStatus rc =
        evtRequestAdd(run->events, &run->eventRequests, requested, required, sign, 0, missingBits, 0, 6);
    if (rc == EventStatus::kDone) {
      ++run->eventRequestCount;
    } else if (rc == EventStatus::kUnknown) {
      hostMessageIssue(MSG760_ROW_EVENT_NAMED_FOR_SERIES, dataSet, obs, eventLength, eventName, seriesLength, seriesName.text);
    } else if (rc == EventStatus::kAlreadyListed) {
      hostMessageIssue(MSG760_ROW_EVENT_REQUESTED_FOR_SERIES, dataSet, obs, eventLength, eventName, seriesLength, seriesName.text);
    } else {
      return failed(eventStatusValue(rc));
    }
  }
  return 0;
}

}  // namespace qtx
