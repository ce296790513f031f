// Event names an extension asks for that name a group of events (SEASONAL, MONTHS, QTRS,
// WEEKDAYS, QUADTREND, a COMPLEX event of the event data set ...): the members and their
// values over the series' span.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "calendar/event.h"
#include "engine/eng_status.h"

namespace qtx {

struct EngEventGroup {
  std::vector<std::string> names;      // the members in order
  std::vector<std::vector<double>> values;
};

// The group's members and their values; only a whole group is handed back.
EngEventStatus engEventResolve(EventRegistry* registry, const char* name, const SeriesTimeIndex& series,
                               int32_t contextSeasonLength, EngEventGroup* out);

// The group name SEASONAL stands for on a series of this interval (MONTHS, QTRS, MONTH2S,
// DTDAYS ...) with the context's season length (0: the interval's own). No cycle: the interval
// has none; no season: no interval.
EngEventStatus engSeasonalGroupName(const TimeInterval& interval, double start, int32_t contextSeasonLength,
                                    std::string* out);

}  // namespace qtx
