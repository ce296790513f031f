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

// Statuses: 0 resolved; 2 no registry; 3 a member unknown; 10 nothing to produce; 12 the
// season cannot be computed; 23 the interval has no seasonal cycle; 31 the name is an event
// that is not a group, or a group member that is itself a group; 32 unknown name; 35 a member
// cannot be requested (its name longer than 32 characters, more than 100000 members, or more
// values than the group can hold); 36 a group rewriting
// to itself.
int32_t engEventResolve(EventRegistry* registry, const char* name, const SeriesTimeIndex& series,
                        int32_t contextSeasonLength, EngEventGroup* out);

// The group name SEASONAL stands for on a series of this interval (MONTHS, QTRS, MONTH2S,
// DTDAYS ...) with the context's season length (0: the interval's own): 0; 23 the interval has
// no seasonal cycle; 12 no interval.
int32_t engSeasonalGroupName(const TimeInterval& interval, double start, int32_t contextSeasonLength,
                             std::string* out);

}  // namespace qtx
