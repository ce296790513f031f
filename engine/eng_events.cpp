// Event groups resolved into their member events for the model extensions.
#include "engine/eng_events.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "calendar/interval.h"
#include "host/services.h"

namespace qtx {

namespace {

constexpr int32_t kMaxMembers = 100000;

std::string upper(const char* name) {
  std::string s;
  for (const char* p = name; *p && *p != ' ' && s.size() < 32; ++p)
    s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*p))));
  return s;
}

// A season the calendar could not resolve, as the group's status.
EngEventStatus engEventStatusOf(SeasonStatus s) {
  switch (s) {
    case SeasonStatus::kDone: return EngEventStatus::kDone;
    case SeasonStatus::kBadArgument: return EngEventStatus::kNoSeason;
    case SeasonStatus::kNoSeason: break;
  }
  return EngEventStatus::kNoCycle;
}

// A member event that gave no values, as the group's status: a group, or an event of a class
// that gives no values, is no member.
EngEventStatus engEventStatusOf(EventStatus s) {
  return s == EventStatus::kComposite || s == EventStatus::kWrongClass ? EngEventStatus::kNotGroup
                                                                       : EngEventStatus::kUnknownMember;
}

// The member names of a predefined group; false when the name is none.
bool predefinedMembers(const std::string& name, std::vector<std::string>* members) {
  static const struct {
    const char* group;
    std::vector<std::string> members;
  } kGroups[] = {
      {"CUBICTREND", {"LINEAR", "QUAD", "CUBIC"}},
      {"QUADTREND", {"LINEAR", "QUAD"}},
      {"DAYS", {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"}},
      {"WEEKDAYS", {"MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY"}},
      {"MONTHS",
       {"JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE", "JULY", "AUGUST", "SEPTEMBER", "OCTOBER", "NOVEMBER",
        "DECEMBER"}},
  };
  for (const auto& g : kGroups)
    if (name == g.group) {
      *members = g.members;
      return true;
    }
  return false;
}

// The seasons of a WEEKDAY series are its working days: MONDAY .. FRIDAY, or the days its
// weekend leaves (SUNDAY .. THURSDAY for WEEKDAY67W). False for any other interval.
bool weekdayMembers(const TimeInterval& interval, std::vector<std::string>* members) {
  if (interval.code != kIntWeekday || interval.multiplier != 1) return false;
  static const char* const kDays[7] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
  bool any = false;
  for (int k = 0; k < 7; ++k) any = any || interval.weekend[k];
  members->clear();
  for (int k = 0; k < 7; ++k) {
    const bool weekend = any ? interval.weekend[k] != 0 : (k == 0 || k == 6);
    if (!weekend) members->push_back(kDays[k]);
  }
  return members->size() >= 2;
}

// The members of an interval name followed by S: the interval, "_" and 1 .. its season length.
EngEventStatus seasonMembers(const std::string& name, int32_t contextSeasonLength, std::vector<std::string>* members) {
  if (name.size() < 2 || name.back() != 'S')
    return name.rfind("DAY", 0) == 0 ? EngEventStatus::kTooMany : EngEventStatus::kUnknownName;
  const std::string rest = name.substr(0, name.size() - 1);
  TimeInterval interval{};
  if (zintParse(rest.c_str(), static_cast<int32_t>(rest.size()), &interval) != 0 || interval.code == kIntNone)
    return name.rfind("DAY", 0) == 0 ? EngEventStatus::kTooMany : EngEventStatus::kUnknownName;
  // A season of more members than any model could carry is refused before any is made.
  if (contextSeasonLength > kMaxMembers) return EngEventStatus::kTooMany;
  // The interval's season, of the context's length when it has one.
  IntervalContext context{};
  context.interval = interval;
  const int32_t given = contextSeasonLength;
  const SeasonStatus r = zintSeasonResolve(&context, 0.0, nullptr, given >= 1 ? &given : nullptr);
  zintContextRelease(&context);
  if (r != SeasonStatus::kDone) return engEventStatusOf(r);
  int32_t count = context.seasonLength;
  // ISO week years have 52 or 53 weeks: every week number is a member.
  if (interval.code == kIntWeekV && count == 52) count = 53;
  if (count < 2) return EngEventStatus::kNoCycle;
  if (count > kMaxMembers) return EngEventStatus::kTooMany;
  for (int32_t i = 1; i <= count; ++i) {
    std::string member = rest + "_" + std::to_string(i);
    if (member.size() > 32) return EngEventStatus::kTooMany;  // a name no event can carry
    members->push_back(member);
  }
  return EngEventStatus::kDone;
}

// The values of one single event over the series.
EngEventStatus memberValues(EventRegistry* registry, const std::string& name, const SeriesTimeIndex& series,
                            std::vector<double>* values) {
  HostPool* pool = nullptr;
  EventStatus status = EventStatus::kDone;
  EventRegressor* r = evtMakeRegressor(name.c_str(), registry, &series, &pool, &status);
  if (!r) return engEventStatusOf(status);
  values->assign(r->values, r->values + r->count);
  if (r->pool) {
    hostPoolFree(r->pool, r->values, -1);
    hostPoolFree(r->pool, r, -1);
  }
  return EngEventStatus::kDone;
}

}  // namespace

EngEventStatus engSeasonalGroupName(const TimeInterval& interval, double start, int32_t contextSeasonLength,
                                    std::string* out) {
  if (interval.code == kIntNone) return EngEventStatus::kNoSeason;
  // The series' own season: the context's length (SEASONALITY= on a series without an
  // interval of its own), else the interval's.
  IntervalContext context{};
  context.interval = interval;
  context.seasonLength = contextSeasonLength > 0 ? contextSeasonLength : 0;
  const SeasonStatus r = zintSeasonResolve(&context, start, nullptr, nullptr);
  zintContextRelease(&context);
  if (r != SeasonStatus::kDone) return engEventStatusOf(r);
  if (context.seasonLength < 2) return EngEventStatus::kNoCycle;
  TimeInterval plain = interval;
  plain.shiftOffset = 0;
  // The seasons of DTDAY are those of DAY (the days of the week), of DTMONTH those of MONTH.
  if (plain.code > kIntHour && plain.kind == kKindDatetime) plain.kind = kKindDate;
  char buffer[64];
  int32_t size = static_cast<int32_t>(sizeof buffer);
  if (zintName(buffer, &size, &plain) != 0) return EngEventStatus::kNoSeason;
  // MONTH2S, not MONTH2.S: the members are MONTH2_1 ...; WEEKS, not WEEK1S.
  std::string name = upper(buffer);
  while (!name.empty() && name.back() == '.') name.pop_back();
  if (plain.code == kIntWeek && plain.multiplier == 1 && name == "WEEK1") name = "WEEK";
  *out = name + "S";
  return EngEventStatus::kDone;
}

EngEventStatus engEventResolve(EventRegistry* registry, const char* name, const SeriesTimeIndex& series,
                               int32_t contextSeasonLength, EngEventGroup* out) {
  out->names.clear();
  out->values.clear();
  if (!registry) return EngEventStatus::kNoRegistry;
  if (series.count < 1) return EngEventStatus::kNothing;
  std::string group = upper(name);
  std::vector<std::string> members;
  // SEASONAL is rewritten once to the group of the series' interval; a name that rewrites
  // again ends here.
  for (int32_t rewrites = 0;; ++rewrites) {
    EventDefinition* d = evtFind(registry, group.c_str(), nullptr);
    if (d && d->eventClass == kEventComplex) {
      for (EventRequest* m = d->members; m; m = m->next)
        members.emplace_back(m->name, static_cast<size_t>(std::clamp<int32_t>(m->nameLength, 0, 32)));
      break;
    }
    if (d && d->eventClass != kEventPredefComp && group != "SEASONAL") return EngEventStatus::kNotGroup;
    if (group == "SEASONAL" || d) {
      // SEASONAL, or an alias of the event data set: rewritten once.
      if (rewrites > 0) return EngEventStatus::kRewritesItself;
      std::string rewritten = group;
      if (group == "SEASONAL" && weekdayMembers(series.interval, &members)) break;
      if (group == "SEASONAL") {
        EngEventStatus r = engSeasonalGroupName(series.interval, series.start, contextSeasonLength, &rewritten);
        if (r != EngEventStatus::kDone) return r;
      }
      if (rewritten == group) return EngEventStatus::kRewritesItself;
      group = rewritten;
      continue;
    }
    if (!predefinedMembers(group, &members)) {
      EngEventStatus r = seasonMembers(group, contextSeasonLength, &members);
      if (r != EngEventStatus::kDone) return r;
    }
    break;
  }
  EngEventGroup made;
  // Every member's values are held at once: their total is bounded.
  if (static_cast<double>(members.size()) * static_cast<double>(series.count) > 268435456.0)
    return EngEventStatus::kTooMany;
  for (const std::string& m : members) {
    // A member that is itself a group is refused, never given another member's values.
    if (EventDefinition* d = evtFind(registry, m.c_str(), nullptr))
      if (d->eventClass == kEventComplex || d->eventClass == kEventPredefComp) return EngEventStatus::kNotGroup;
    std::vector<double> values;
    EngEventStatus r = memberValues(registry, m, series, &values);
    if (r != EngEventStatus::kDone) return r;
    values.resize(static_cast<size_t>(series.count), 0.0);
    made.names.push_back(m);
    made.values.push_back(std::move(values));
  }
  // Only a whole group is handed back.
  *out = std::move(made);
  return EngEventStatus::kDone;
}

}  // namespace qtx
