// Where the regressors of the ARIMAX model building come from: event requests made into
// columns on the series' time axis, and input series read through the series reader.
#include <cstring>

#include "arima/status.h"
#include "calendar/event.h"
#include "host/reader/reader.h"
#include "host/services.h"

namespace qtx {

// Gives the ARIMAX model building its candidate columns and their requirements. An event is found
// by its position in a linked request list and its column is built in the caller's pool, while an
// input is read by index through the reader's operation table into the caller's buffer. Nothing is
// kept between calls, and an absent list or reader comes back as unavailable, false or 0.
struct HostPool;

namespace build_detail {

namespace {

// Walks e links from the head, so 0 gives the head itself and a list of e or fewer requests gives
// null.
const EventRequest* requestAt(const EventRequest* list, int32_t e) {
  for (int32_t k = 0; list && k < e; ++k) list = list->next;
  return list;
}

}  // namespace

RegressorSourceStatus eventValues(EventRequest* list, int32_t e, EventRegistry* registry,
                                  const SeriesTimeIndex* timeInfo, HostPool** pool, const double** values,
                                  int64_t* count) {
  const EventRequest* request = requestAt(list, e);
  if (!request || !registry || !timeInfo) return RegressorSourceStatus::kUnavailable;
  char name[33];
  // Clamped to 0..32 so that the terminator still fits in the 33 bytes: a length of 40 copies 32
  // characters.
  const int32_t length = request->nameLength < 0 ? 0 : request->nameLength > 32 ? 32 : request->nameLength;
  std::memcpy(name, request->name, static_cast<size_t>(length));
  name[length] = '\0';
  while (length > 0 && name[std::strlen(name) - 1] == ' ') name[std::strlen(name) - 1] = '\0';
  EventStatus status = EventStatus::kDone;
  EventRegressor* regressor = evtMakeRegressor(name, registry, timeInfo, pool, &status);
  // Tested before the regressor, so that a pending host condition is returned as no memory and not
  // mistaken for an unavailable event.
  if (const int32_t c = hostConditionPending()) {
    hostConditionReport(c);
    return RegressorSourceStatus::kNoMemory;
  }
  if (!regressor || status != EventStatus::kDone || !regressor->values) return RegressorSourceStatus::kUnavailable;
  *values = regressor->values;
  *count = regressor->count;
  return RegressorSourceStatus::kDone;
}

// Both outputs are written even when the result is false; they are then 0.
bool eventRequirement(const EventRequest* list, int32_t e, int32_t* required, int32_t* sign) {
  const EventRequest* request = requestAt(list, e);
  *required = request ? request->required : 0;
  *sign = request ? request->sign : 0;
  return request != nullptr;
}

RegressorSourceStatus inputValues(SeriesReader* reader, int32_t index, double* buffer, int64_t* count) {
  if (!reader || !reader->ops || !reader->ops->entries[kOpReadSeries] || !buffer)
    return RegressorSourceStatus::kUnavailable;
  // The count is set only after a successful read, and it is the reader's number of periods, not
  // of usable values.
  if (ztsCall<kOpReadSeries>(reader, index, buffer) != ReaderStatus::kDone) return RegressorSourceStatus::kUnavailable;
  *count = reader->periods;
  return RegressorSourceStatus::kDone;
}

void inputRequirement(const SeriesReader* reader, int32_t index, int32_t* required, int32_t* sign) {
  *required = *sign = 0;
  // Both outputs are already 0 here, so an early return means no requirement.
  if (!reader || !reader->vars || index < 0) return;
  *required = reader->vars[index].callerValue1;
  *sign = reader->vars[index].callerValue2;
}

int32_t readerSeriesCount(const SeriesReader* reader) { return reader ? reader->varCount : 0; }

int32_t inputObservations(const SeriesReader* reader, int32_t index) {
  if (!reader || !reader->vars || index < 0 || index >= reader->varCount) return 0;
  return reader->vars[index].usableCount;
}

}  // namespace build_detail
}  // namespace qtx
