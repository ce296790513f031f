// Event requests for the ARIMAX building tests, made where the event headers can be used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/context.h"

namespace qtx {
struct EventRequest;
struct EventRegistry;
struct SeriesTimeIndex;
}  // namespace qtx

namespace qtx::arimatest {

struct TestEventRequest {
  std::string name;  // e.g. "LS41OBS": a level shift from the 41st observation
  int32_t required, sign;
};

struct TestEvents {
  EventRegistry* registry = nullptr;
  EventRequest* list = nullptr;
  const SeriesTimeIndex* timeInfo = nullptr;
};

// The requests in order, a registry that knows the predefined events, and a time axis of n
// numbered observations; everything from the pool.
TestEvents makeTestEvents(HostPool* pool, const std::vector<TestEventRequest>& requests, int32_t n);

}  // namespace qtx::arimatest
