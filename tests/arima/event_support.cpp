// Event requests, a registry and an observation-numbered time axis for the ARIMAX building
// tests (the event headers cannot share a unit with the model records).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "calendar/event.h"
#include "tests/arima/event_support.h"

namespace qtx::arimatest {

TestEvents makeTestEvents(HostPool* pool, const std::vector<TestEventRequest>& requests, int32_t n) {
  TestEvents out;
  out.registry = evtRegistryCreate(pool);
  auto* time = static_cast<SeriesTimeIndex*>(hostPoolAlloc(pool, sizeof(SeriesTimeIndex), kPoolFlagsWork));
  std::memset(time, 0, sizeof *time);
  time->start = 1;
  time->interval.code = kIntObs;
  time->interval.multiplier = 1;
  time->count = n;
  time->seasonLength = 1;
  out.timeInfo = time;
  EventRequest* previous = nullptr;
  for (const TestEventRequest& r : requests) {
    auto* e = static_cast<EventRequest*>(hostPoolAlloc(pool, sizeof(EventRequest), kPoolFlagsWork));
    std::memset(e, 0, sizeof *e);
    std::memset(e->name, ' ', sizeof e->name);
    const size_t length = std::min<size_t>(r.name.size(), sizeof e->name);
    std::memcpy(e->name, r.name.data(), length);
    e->nameLength = static_cast<int16_t>(length);
    e->required = r.required;
    e->sign = r.sign;
    e->pool = pool;
    if (previous) previous->next = e;
    else out.list = e;
    previous = e;
  }
  return out;
}

}  // namespace qtx::arimatest
