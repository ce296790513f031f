// Event timing: key codes, occurrence lists of key names over a series' widened span, and
// the repetition of a timing value by a period interval.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calendar/event.h"
#include "calendar/event_util.h"
#include "calendar/holiday.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace evtutil;

namespace {

// Occurrence lists larger than this are refused rather than allocated.
constexpr int64_t kMaxOccurrences = 10000000;

// Weeks that precede each month of a retail year, counted from zero, for quarters of 4-4-5, 4-5-4
// and 5-4-4 weeks. Each quarter adds 13, so 0, 4, 8 is followed by 13. evtKeyTimes adds 1 to get
// an ISO week number.
constexpr int32_t kRetail445[12] = {0, 4, 8, 13, 17, 21, 26, 30, 34, 39, 43, 47};
constexpr int32_t kRetail454[12] = {0, 4, 9, 13, 17, 22, 26, 30, 35, 39, 43, 48};
constexpr int32_t kRetail544[12] = {0, 5, 9, 13, 18, 22, 26, 31, 35, 39, 44, 48};

bool bad(double x) { return numIsNonFinite(x); }

// Zeroes the interval before parsing, so no field keeps stack contents. The -1 replaces a prefix
// length, so text must be a terminated string; evtKeywordCode passes a real length when only part
// of its text names the interval.
bool parse(const char* text, TimeInterval* interval) {
  std::memset(interval, 0, sizeof *interval);
  return zintParse(text, -1, interval) == 0;
}

bool isObsSeries(const SeriesTimeIndex* s) { return s->interval.code == kIntObs || s->interval.kind == kKindObs; }

// The series' span widened by the durations and shift. On a dated series lo and hi are in
// seconds and loDay/hiDay in days; on an OBS series all four are observation numbers.
struct Span {
  double lo = 0, hi = 0, loDay = 0, hiDay = 0;
};

// Begin of the first period and End of the last, in the series' own units. The last period is
// count - 1 steps from start, so 12 months from January end in December. keepLo and keepHi tell
// widenedSpan to leave that bound where it is.
EventStatus seriesSpan(const SeriesTimeIndex* s, double* lo, double* hi, bool* keepLo, bool* keepHi) {
  *keepLo = *keepHi = false;
  if (bad(s->start)) return EventStatus::kNoStart;
  *lo = zintnxAlign(&s->interval, s->start, 0, "Begin", nullptr);
  *hi = zintnxAlign(&s->interval, s->start, static_cast<double>(s->count - 1), "End", nullptr);
  if (s->interval.code == kIntCustom) {
    // A missing value cannot be recognised with ==, and bad() does not tell one missing value from
    // another, so the bits are compared. Here the series start stands in for a begin that the
    // custom interval does not give.
    if (std::bit_cast<uint64_t>(*lo) == std::bit_cast<uint64_t>(kMissingM)) *lo = s->start, *keepLo = true;
    if (std::bit_cast<uint64_t>(*hi) == std::bit_cast<uint64_t>(kMissingI)) {
      *hi = zintnxAlign(&s->interval, s->start, static_cast<double>(s->count - 1), "Begin", nullptr);
      if (bad(*hi)) *hi = s->start;
      *keepHi = true;
    }
  }
  if (bad(*lo) || bad(*hi)) return EventStatus::kNoStart;
  return EventStatus::kDone;
}

// Moves the span to where an event can lie and still touch the series. An event lasting A periods
// after its date may start A - 1 periods early, one with B before it may come B - 1 late, and a
// shift S moves both bounds by -S. With A = 3, B = 2, S = 1, lo goes back 2 and then 1, while hi
// goes forward 1 and back 1.
EventStatus widenedSpan(const EventShape* shape, const SeriesTimeIndex* s, Span* span) {
  double lo, hi;
  bool keepLo, keepHi;
  EventStatus status = seriesSpan(s, &lo, &hi, &keepLo, &keepHi);
  if (status != EventStatus::kDone) return status;
  bool obs = isObsSeries(s);
  // Durations count in pulse periods when the shape has a real pulse interval, otherwise in the
  // series' own periods. On an OBS series the choice is overridden below.
  TimeInterval r = shape->effPulse.code > kIntObs ? shape->effPulse : s->interval;
  if (!obs) {
    r.kind = kKindDatetime;
    if (s->interval.kind == kKindDate) {
      TimeInterval dt = s->interval;
      dt.kind = kKindDatetime;
      lo *= 86400.0;
      // A date bound names a day, and multiplying it by 86400 gives only that day's first second.
      // Aligning the datetime form of the interval to its end reaches the last second; the
      // fallback adds 86399 instead, so day 10 becomes 950399.
      double end = zintnxAlign(&dt, hi * 86400.0, 0, "End", nullptr);
      hi = bad(end) ? hi * 86400.0 + 86399.0 : end;
    }
  } else {
    r = s->interval;
  }
  int32_t A = shape->effAfter, B = shape->effBefore, S = shape->effShift;
  double v;
  // The bound changes only when the aligned value is usable, so a step beyond the calendar's range
  // leaves the earlier bound in force.
  if (!keepLo && A != 0 && !bad(v = zintnxAlign(&r, lo, -(A - 1), "Begin", nullptr))) lo = v;
  if (!keepHi && B != 0 && !bad(v = zintnxAlign(&r, hi, B - 1, "End", nullptr))) hi = v;
  if (S != 0) {
    if (!keepLo && !bad(v = zintnxAlign(&r, lo, -S, "Begin", nullptr))) lo = v;
    if (!keepHi && !bad(v = zintnxAlign(&r, hi, -S, "End", nullptr))) hi = v;
  }
  span->lo = lo;
  span->hi = hi;
  // floor, not truncation, keeps times before day 0 on the right day: -1 second belongs to day -1.
  span->loDay = obs ? lo : std::floor(lo / 86400.0);
  span->hiDay = obs ? hi : std::floor(hi / 86400.0);
  return EventStatus::kDone;
}

// A growing list of time values of one request with a fixed capacity.
struct TimeList {
  // Pool memory that the request hands to its caller on success; the struct has no destructor, so
  // every failing path must free it.
  double* values = nullptr;
  int32_t count = 0;
  int64_t capacity = 0;
  void add(double t) {
    // Values beyond the capacity are dropped silently, so the capacity has to be estimated
    // generously before filling starts.
    if (count < capacity) values[count++] = t;
  }
};

// A capacity of zero or less succeeds with no block, and add() then stores nothing. Above the
// limit a message is issued and false is returned, with the list untouched.
bool allocateList(TimeList* list, HostPool* pool, int64_t capacity) {
  if (capacity <= 0) return true;
  if (capacity > kMaxOccurrences) {
    hostMessageIssue(MSG883_EVENT_WOULD_NEED_OCCURRENCES_MORE, static_cast<int64_t>(capacity));
    return false;
  }
  list->capacity = capacity;
  list->values = evtTimesAlloc(pool, 8 * capacity);
  return true;
}

// Steps an interval from lo while not past hi, keeping the starts inside [lo, hi].
void stepThrough(TimeList* list, const TimeInterval* interval, double lo, double hi) {
  for (int64_t i = 0;; ++i) {
    // Each step is taken from lo rather than from the previous start, so an error cannot build up.
    // The first start can lie before lo when lo is inside a period, hence the test below.
    double t = zintnx2(interval, lo, static_cast<double>(i));
    if (bad(t) || t > hi) break;
    if (t >= lo) list->add(t);
    // Stops the loop even if the interval fails to advance past hi.
    if (i > kMaxOccurrences) break;
  }
}

// INT32_MIN marks a day that cannot be split into a date; callers test for it before doing
// arithmetic on the year.
int32_t yearOf(double day) {
  int32_t m = 0, d = 0, y = 0;
  return calDateSplit(&m, &d, &y, day) == 0 ? y : INT32_MIN;
}

// The year that the ISO week of the day belongs to, which can differ from the calendar year: 1
// January 2021 lies in week 53 of 2020. The -1 presets make an output that was not filled in count
// as a failure.
int32_t isoYearOf(double day) {
  double year = -1, week = -1, weekday = -1;
  zintWeekOfYear(day, "V", 0, &year, &week, &weekday);
  return bad(year) || year < 0 ? INT32_MIN : static_cast<int32_t>(year);
}

// Returns -1 on failure, which matches no week from 1 to 53, so callers can compare the result
// directly.
int32_t isoWeekOf(double day) {
  double year = -1, week = -1, weekday = -1;
  zintWeekOfYear(day, "V", 0, &year, &week, &weekday);
  return bad(week) ? -1 : static_cast<int32_t>(week);
}

// The interval of a dummy: the pulse's or the series' when of that code, else the fallback.
TimeInterval dummyInterval(const EventShape* shape, const SeriesTimeIndex* s, int32_t code, const char* fallback) {
  // The pulse is asked before the series, so a shifted start in the shape's own interval decides
  // where the periods begin.
  if (shape->effPulse.code == code) return shape->effPulse;
  if (s->interval.code == code) return s->interval;
  TimeInterval interval;
  std::memset(&interval, 0, sizeof interval);
  if (fallback) parse(fallback, &interval);
  else zintFromCode(code, &interval);
  return interval;
}

// Brings any month number into 1 to 12: 13 gives 1, 0 gives 12 and -1 gives 11. The correction is
// needed because % keeps the sign of a negative operand.
int32_t wrapMonth(int32_t m) {
  m %= 12;
  if (m < 0) m += 12;
  return m == 0 ? 12 : m;
}

// The interval named by message start with the range's count, a point and k appended.
bool rangeInterval(int32_t start, int32_t count, int32_t k, TimeInterval* base, TimeInterval* dummy) {
  const char* text = nullptr;
  int32_t length = 0;
  // The limit of 12 characters guarantees that the text, two integers of up to 11 characters, the
  // point and the terminator fit into name.
  if (!messageText(kEventMessageSet, start, &text, &length) || length <= 0 || length > 12) return false;
  char name[40];
  std::snprintf(name, sizeof name, "%.*s", length, text);
  if (!parse(name, base)) return false;
  // With the text HOUR, count 24 and k 5 this builds HOUR24.5, a 24-hour interval starting at its
  // fifth hour.
  std::snprintf(name, sizeof name, "%.*s%d.%d", length, text, count, k);
  return parse(name, dummy);
}

// The periods of a multiplied interval with a season (MONTH2 in years of six) that are the
// k-th of their season: their starts from the period holding lo up to hi.
double* multipliedSeasonTimes(const TimeInterval* interval, int64_t k, double lo, double hi, int32_t* count,
                              int32_t* kind, HostPool* pool, EventStatus* status) {
  // The count is of steps from lo to hi, so the period holding lo makes one more. The limit is
  // checked before the casts, which keeps N within int32_t.
  const double periods = zintck2(interval, lo, hi);
  if (bad(periods) || periods < 0 || periods >= kMaxOccurrences) {
    if (!bad(periods) && periods >= kMaxOccurrences) hostMessageIssue(MSG883_EVENT_WOULD_NEED_OCCURRENCES_MORE, static_cast<int64_t>(periods));
    *status = EventStatus::kNothingToPlace;
    return nullptr;
  }
  const int64_t N = static_cast<int64_t>(periods) + 1;
  auto* indexes = static_cast<int32_t*>(allocOrStop(pool, 4 * N, kRunOutOfMemory, 9));
  int32_t length = -1;
  double* list = nullptr;
  if (zintSeasonIndexes(interval, lo, 0, static_cast<int32_t>(N), indexes, &length) != SeasonIndexStatus::kDone ||
      length < 2) {
    *status = EventStatus::kUnknownKey;
  } else {
    int64_t matched = 0;
    // Season indexes start at 0 and k at 1. This pass only counts, so that the list can be
    // allocated to fit; the next pass may store fewer because it also drops starts after hi.
    for (int64_t i = 0; i < N; ++i) matched += indexes[i] + 1 == k;
    if (matched > 0) {
      list = evtTimesAlloc(pool, 8 * matched);
      for (int64_t i = 0; i < N; ++i) {
        if (indexes[i] + 1 != k) continue;
        const double t = zintnx2(interval, lo, static_cast<double>(i));
        if (!bad(t) && t <= hi) list[(*count)++] = t;
      }
      *kind = interval->kind == kKindDatetime ? kTimeDatetime : kTimeDate;
    }
  }
  // The index block is released on both paths. With no match the result is null while the status
  // is unchanged, meaning an empty list rather than an error.
  evtTimesFree(pool, indexes);
  return list;
}

}  // namespace

// True for an interval such as MONTH2, whose six periods make up a year. At least two periods per
// cycle are required, since otherwise there would be nothing for a number to choose between. Both
// the key parser and evtCustomKeyTimes rely on this same test.
bool evtutil::multipliedSeasonInterval(const TimeInterval* interval) {
  if (interval->code == kIntNone || interval->code == kIntObs || interval->code == kIntCustom ||
      interval->kind == kKindObs || interval->multiplier < 2)
    return false;
  TimeInterval season;
  int32_t length = 0;
  return zintSeasonCycle(interval, 0, &season, &length) == SeasonStatus::kDone && length >= 2;
}

// Looks for an exact, case-sensitive match among the season names and returns its message number,
// or 0. That number is start + k within its range, and evtKeyTimes recovers k by subtracting start
// again.
int32_t evtutil::seasonNameCode(const char* text, int32_t length, int32_t* intervalCode) {
  if (length <= 0) return 0;
  for (const SeasonKeywordRange& r : kSeasonRanges) {
    for (int32_t j = r.start + 1; j <= r.start + r.count; ++j) {
      const char* message = nullptr;
      int32_t messageLength = 0;
      if (!messageText(kEventMessageSet, j, &message, &messageLength)) continue;
      if (messageLength == length && std::memcmp(message, text, static_cast<size_t>(length)) == 0) {
        if (intervalCode) *intervalCode = r.intervalCode;
        return j;
      }
    }
  }
  return 0;
}

// Turns a key into a nonzero code, 0 meaning unknown. Season names are tried first, then an
// interval name, an underscore and a number. intervalCode is written only when a code is found.
int32_t evtKeywordCode(const char* text, int32_t length, int32_t* intervalCode) {
  int32_t ignored;
  if (!intervalCode) intervalCode = &ignored;
  if (!text || length <= 0) return 0;
  int32_t code = seasonNameCode(text, length, intervalCode);
  if (code != 0) return code;
  const char* underscore = static_cast<const char*>(std::memchr(text, '_', static_cast<size_t>(length)));
  if (!underscore || underscore == text) return 0;
  int32_t prefix = static_cast<int32_t>(underscore - text);
  TimeInterval interval;
  std::memset(&interval, 0, sizeof interval);
  if (zintParse(text, prefix, &interval) != 0) return 0;
  int64_t n = 0;
  // The number runs to the end of the key: exactly the characters after the underscore.
  if (!readInteger(underscore + 1, length - prefix - 1, &n)) return 0;
  if (interval.code == kIntObs) {
    // OBS_3 becomes 103. An n of -100 is refused because its code would be 0, the value for an
    // unknown key, and the limits keep the sum inside int32_t.
    if (n + 100 == 0 || n > 1000000000 || n < -1000000000) return 0;
    *intervalCode = kIntObs;
    return static_cast<int32_t>(n + 100);
  }
  // Custom and multiplied intervals share the offset 10000, so the code alone does not tell them
  // apart; evtCustomKeyTimes parses the key's text again to find out which it is.
  if (interval.code == kIntCustom) {
    if (n + 10000 == 0 || n > 1000000000 || n < -1000000000) return 0;
    *intervalCode = kIntCustom;
    return static_cast<int32_t>(n + 10000);
  }
  // The k-th period of the season of a multiplied interval (MONTH2_3: May and June).
  if (multipliedSeasonInterval(&interval)) {
    if (n < 1 || n > 1000000000) return 0;
    *intervalCode = interval.code;
    return static_cast<int32_t>(n + 10000);
  }
  return 0;
}

// The size is in bytes, not values: callers multiply by 8 for each double.
double* evtTimesAlloc(HostPool* pool, int64_t bytes) {
  return static_cast<double*>(allocOrStop(pool, bytes, kRunOutOfMemory, 9));
}

// A null pool or block is ignored, so cleanup code can call this without testing first.
int32_t evtTimesFree(HostPool* pool, void* block) {
  if (pool && block) hostPoolFree(pool, block);
  return 0;
}

// Week 1 starts on the first firstWeekday of January, and earlier days belong to the last week of
// the previous year. firstWeekday uses the numbering of calWeekday. week and year are written only
// when the status is kDone.
EventStatus evtWeekNumber(double date, int32_t firstWeekday, int32_t* week, int32_t* year, int32_t keep53) {
  if (bad(date)) return EventStatus::kCannotPlace;
  int32_t y = yearOf(date);
  if (y == INT32_MIN) return EventStatus::kCannotPlace;
  double j = calDateFromMdy(1, 1, y);
  if (bad(j)) return EventStatus::kCannotPlace;
  int32_t c = calWeekday(static_cast<int64_t>(std::floor(date)));
  auto weekFrom = [&](double jan1) {
    // Takes the start of the date's week and counts whole weeks from 1 January. If 1 January is
    // itself the first weekday, 7 - 0 + 0 gives week 1; one day into the week, 7 - 1 + 0 gives 0,
    // so the date falls to the year before.
    return static_cast<int32_t>(std::floor((7 - ((c - firstWeekday + 7) % 7) + (std::floor(date) - jan1)) / 7.0));
  };
  int32_t w = weekFrom(j);
  if (w >= 1 && w <= 52) {
    *week = w, *year = y;
  } else if (w >= 53) {
    // Without keep53 a 53rd week is reported as week 1 of the following year, so a seasonal key
    // sees 52 weeks at most. The branch below does the same for January days.
    if (keep53) *week = 53, *year = y;
    else *week = 1, *year = y + 1;
  } else {
    double previous = calDateFromMdy(1, 1, y - 1);
    if (bad(previous)) return EventStatus::kCannotPlace;
    // Counts the same day from the previous 1 January. With 365 days between and one day into the
    // week, (6 + 365) / 7 gives 53.
    w = weekFrom(previous);
    if (w >= 53 && !keep53) *week = 1, *year = y;
    else *week = w, *year = y - 1;
  }
  return EventStatus::kDone;
}

// Finds the time values for a key code R: an observation position on an OBS series, a holiday
// below 100, or otherwise a season name. The caller owns the returned pool block. On failure the
// result is null with count 0 and the reason in status.
double* evtKeyTimes(int32_t R, const EventShape* shape, const SeriesTimeIndex* s, int32_t* count, int32_t* kind,
                    HostPool* pool, EventStatus* status) {
  *status = EventStatus::kDone;
  *count = 0;
  *kind = 0;
  if (!pool) {
    *status = EventStatus::kNoPool;
    return nullptr;
  }
  bool obs = isObsSeries(s);
  if (obs && (R < 100 || R > 200)) {
    *status = EventStatus::kNothingToPlace;
    return nullptr;
  }
  Span span;
  EventStatus st = widenedSpan(shape, s, &span);
  if (st != EventStatus::kDone) {
    *status = st;
    return nullptr;
  }
  TimeList list;
  // Frees a partly filled list, so any exit after allocation must go through here.
  auto fail = [&](EventStatus code) -> double* {
    if (list.values) evtTimesFree(pool, list.values);
    *status = code;
    *count = 0;
    return nullptr;
  };

  if (obs) {
    int32_t seasons = s->seasonLength;
    if (seasons < 1 || R <= 100 || R > 100 + seasons) return fail(EventStatus::kUnknownKey);
    int32_t k = R - 100;
    char text[40];
    TimeInterval base, dummy;
    std::snprintf(text, sizeof text, "OBS%d", seasons);
    if (!parse(text, &base)) return fail(EventStatus::kUnknownKey);
    // Widens the span to whole seasons, so the first and last season are stepped through in full.
    double lo = zintnxAlign(&base, span.lo, 0, "Begin", nullptr);
    double hi = zintnxAlign(&base, span.hi, 0, "End", nullptr);
    if (bad(lo) || bad(hi)) return fail(EventStatus::kNoStart);
    // The start is k + 1, wrapped within the season: for 12 observations, k = 3 gives OBS12.4 and
    // k = 12 gives OBS12.1.
    std::snprintf(text, sizeof text, "OBS%d.%d", seasons, (k % seasons) + 1);
    if (!parse(text, &dummy)) return fail(EventStatus::kUnknownKey);
    // One value per season plus a reserve of 3: 24 observations in seasons of 12 give a capacity
    // of 5.
    if (!allocateList(&list, pool, static_cast<int64_t>((1 + hi - lo) / seasons) + 3))
      return fail(EventStatus::kNothingToPlace);
    stepThrough(&list, &dummy, lo, hi);
    *kind = kTimeObs;
    *count = list.count;
    return list.values;
  }

  // Near New Year the calendar and ISO years differ, as on 31 December 2024, which is in ISO year
  // 2025. Taking the wider range lets the loops by year below serve both kinds of week.
  int32_t y0 = std::min(yearOf(span.loDay), isoYearOf(span.loDay));
  int32_t y1 = std::max(yearOf(span.hiDay), isoYearOf(span.hiDay));
  if (yearOf(span.loDay) == INT32_MIN || isoYearOf(span.loDay) == INT32_MIN || yearOf(span.hiDay) == INT32_MIN ||
      isoYearOf(span.hiDay) == INT32_MIN)
    return fail(EventStatus::kNoStart);

  if (R < 100) {
    if (R < kFirstHoliday || R > kLastHoliday) return fail(EventStatus::kUnknownKey);
    if (!allocateList(&list, pool, static_cast<int64_t>(y1) - y0 + 1)) return fail(EventStatus::kNothingToPlace);
    for (int32_t y = y0; y <= y1; ++y) {
      // A holiday falls at most once in a year here, which is why the capacity is the number of
      // years. Years for which no date results are skipped.
      double d = evtHolidayDate(R, y);
      if (!bad(d) && d >= span.loDay && d <= span.hiDay) list.add(d);
    }
    *kind = kTimeDate;
    *count = list.count;
    return list.values;
  }

  const SeasonKeywordRange* range = nullptr;
  for (const SeasonKeywordRange& r : kSeasonRanges)
    if (r.start < R && R <= r.start + r.count) {
      range = &r;
      break;
    }
  if (!range) return fail(EventStatus::kUnknownKey);
  int32_t k = R - range->start;
  int32_t code = range->intervalCode;

  // Capacity: season cycles of the dummy's interval in the span, plus 3 (twice for weeks).
  {
    TimeInterval dummy, season;
    std::memset(&dummy, 0, sizeof dummy);
    std::memset(&season, 0, sizeof season);
    zintFromCode(code, &dummy);
    bool clock = code == kIntSecond || code == kIntMinute || code == kIntHour;
    // Clock intervals have to be counted in seconds, so both the interval's kind and the bounds
    // switch together.
    if (clock) dummy.kind = kKindDatetime;
    double lo = clock ? span.lo : span.loDay, hi = clock ? span.hi : span.hiDay;
    int32_t length = 0;
    // Every range's interval has a season cycle.
    if (zintSeasonCycle(&dummy, lo, &season, &length) != SeasonStatus::kDone) return fail(EventStatus::kUnknownKey);
    double cycles = zintck2(&season, lo, hi);
    if (bad(cycles) || cycles < 0) return fail(EventStatus::kNothingToPlace);
    int64_t capacity = static_cast<int64_t>(cycles) + 3;
    // Several cases below loop over years rather than cycles, so the capacity must also cover each
    // year from y0 to y1.
    capacity = std::max<int64_t>(capacity, static_cast<int64_t>(y1) - y0 + 3);
    // The key for week 1 can add two dates in one year, its own and that of a preceding week 53.
    if (code == kIntWeek) capacity *= 2;
    if (!allocateList(&list, pool, capacity)) return fail(EventStatus::kNothingToPlace);
  }

  switch (code) {
    case kIntSecond:
    case kIntMinute:
    case kIntHour: {
      TimeInterval base, dummy;
      if (!rangeInterval(range->start, range->count, k, &base, &dummy)) return fail(EventStatus::kUnknownKey);
      double lo = zintnxAlign(&base, span.lo, 0, "Begin", nullptr);
      double hi = zintnxAlign(&base, span.hi, 0, "End", nullptr);
      if (bad(lo) || bad(hi)) return fail(EventStatus::kNoStart);
      stepThrough(&list, &dummy, lo, hi);
      *kind = kTimeDatetime;
      break;
    }
    case kIntTenDay:
    case kIntSemiMonth: {
      TimeInterval base, dummy;
      if (!rangeInterval(range->start, range->count, k, &base, &dummy)) return fail(EventStatus::kUnknownKey);
      stepThrough(&list, &dummy, span.loDay, span.hiDay);
      *kind = kTimeDate;
      break;
    }
    case kIntDay: {
      char text[24];
      std::snprintf(text, sizeof text, "WEEK.%d", k);
      TimeInterval week;
      if (!parse(text, &week)) return fail(EventStatus::kUnknownKey);
      // Aligning to weeks that start on the wanted weekday means the first value can lie up to six
      // days before the span.
      double lo = zintnxAlign(&week, span.loDay, 0, "Begin", nullptr);
      double hi = zintnxAlign(&week, span.hiDay, 0, "End", nullptr);
      if (bad(lo) || bad(hi)) return fail(EventStatus::kNoStart);
      stepThrough(&list, &week, lo, hi);
      *kind = kTimeDate;
      break;
    }
    case kIntWeek: {
      TimeInterval week = dummyInterval(shape, s, kIntWeek, "WEEK.1");
      int32_t w = week.shiftOffset + 1;
      EventStatus weekStatus = EventStatus::kDone;
      // Confirms that the computed date really carries the wanted number by the rule of
      // evtWeekNumber. A mismatch is printed and the date left out, but it does not fail the
      // request.
      auto check = [&](double d, int32_t wanted) {
        int32_t wk = 0, yr = 0;
        weekStatus = evtWeekNumber(d, w, &wk, &yr, 1);
        if (weekStatus == EventStatus::kDone && wk == wanted) return true;
        hostErrorPrintf("error tstweek=%f week=%d", static_cast<double>(wk), wanted);
        return false;
      };
      // These dates are not compared with the span, so the list can reach outside it within the
      // years y0 to y1.
      for (int32_t y = y0; y <= y1; ++y) {
        double first = zintNthWeekdayOfMonth(1, w, 1, y);
        if (bad(first)) continue;
        if (k <= 52) {
          // Week k starts k - 1 weeks after the first such weekday of January, so week 10 is 63
          // days later.
          double d = first + 7.0 * (k - 1);
          if (check(d, k)) list.add(d);
          // A week 53 also counts as an occurrence of the first week's key. It is appended after
          // the later date d, so the values are not strictly ascending.
          if (k == 1) {
            int32_t wk = 0, yr = 0;
            weekStatus = evtWeekNumber(d - 7, w, &wk, &yr, 1);
            if (weekStatus == EventStatus::kDone && wk == 53) list.add(d - 7);
          }
        } else {
          // The week holding 31 December is the only candidate for number 53; in years where it
          // has another number nothing is added.
          double d = zintnx2(&week, calDateFromMdy(12, 31, y), 0);
          int32_t wk = 0, yr = 0;
          weekStatus = bad(d) ? EventStatus::kCannotPlace : evtWeekNumber(d, w, &wk, &yr, 1);
          if (weekStatus == EventStatus::kDone && wk == 53) list.add(d);
        }
      }
      if (weekStatus != EventStatus::kDone) return fail(weekStatus);
      *kind = kTimeDate;
      break;
    }
    case kIntWeekV: {
      TimeInterval week = dummyInterval(shape, s, kIntWeekV, "WEEKV.1");
      int32_t w = week.shiftOffset + 1;
      for (int32_t y = y0; y <= y1; ++y) {
        double first = zintIsoWeekDate(y, 1, w);
        if (bad(first)) continue;
        if (k <= 52) {
          double d = first + 7.0 * (k - 1);
          if (isoWeekOf(d) == k) list.add(d);
          else hostErrorPrintf("error tstweek=%f week=%d", static_cast<double>(isoWeekOf(d)), k);
        } else {
          // The week before ISO week 1 closes the previous ISO year and is numbered 52 or 53. For
          // 2021, week 1 starts on 4 January, and 28 December 2020 is in week 53.
          double d = first - 7.0;
          if (isoWeekOf(d) == 53) list.add(d);
        }
      }
      *kind = kTimeDate;
      break;
    }
    case kIntMonth: {
      TimeInterval month;
      parse("MONTH", &month);
      // The bounds are widened to whole months because the dates tested are first days: a span
      // from 15 March must still accept 1 March.
      double lo = zintnxAlign(&month, span.loDay, 0, "Begin", nullptr);
      double hi = zintnxAlign(&month, span.hiDay, 0, "End", nullptr);
      if (bad(lo) || bad(hi)) return fail(EventStatus::kNoStart);
      for (int32_t y = y0; y <= y1; ++y) {
        double d = calDateFromMdy(k, 1, y);
        if (!bad(d) && d >= lo && d <= hi) list.add(d);
      }
      *kind = kTimeDate;
      break;
    }
    case kIntQtr:
    case kIntSemiYear: {
      bool quarter = code == kIntQtr;
      TimeInterval interval = dummyInterval(shape, s, code, quarter ? "QTR" : "SEMIYEAR.1");
      int32_t f = interval.shiftOffset;
      // The first month of the k-th period, moved by the interval's shift. Unshifted, quarter 2
      // gives 0 + 6 - 2 = 4 and half-year 2 gives 0 + 12 - 5 = 7.
      int32_t m = wrapMonth(quarter ? f + 3 * k - 2 : f + 6 * k - 5);
      for (int32_t y = y0; y <= y1; ++y) {
        // Stepping by zero periods moves the date to the start of the period that holds it.
        double d = zintnx2(&interval, calDateFromMdy(m, 1, y), 0);
        if (!bad(d) && d >= span.loDay && d <= span.hiDay) list.add(d);
      }
      *kind = kTimeDate;
      break;
    }
    case kIntR445Mon:
    case kIntR454Mon:
    case kIntR544Mon:
    case kIntR445Qtr:
    case kIntR454Qtr:
    case kIntR544Qtr: {
      // Depends on the order of the interval codes: the three month codes come before the quarter
      // codes, and each group runs 445, 454, 544 without gaps.
      bool months = code <= kIntR544Mon;
      int32_t pattern = months ? code - kIntR445Mon : code - kIntR445Qtr;
      const int32_t* table = pattern == 0 ? kRetail445 : pattern == 1 ? kRetail454 : kRetail544;
      TimeInterval interval = dummyInterval(shape, s, code, nullptr);
      int32_t month = months ? k : wrapMonth(interval.shiftOffset + 3 * k - 2);
      // The month must be in 1 to 12 to index the table, which wrapMonth ensures for quarters. In
      // a 4-4-5 year, month 3 has 8 weeks before it and so starts in week 9.
      int32_t o = table[month - 1] + 1;
      for (int32_t y = y0; y <= y1; ++y) {
        double d = zintnx2(&interval, zintIsoWeekDate(y, o, 1), 0);
        if (!bad(d) && d >= span.loDay && d <= span.hiDay) list.add(d);
      }
      *kind = kTimeDate;
      break;
    }
    default: return fail(EventStatus::kUnknownKey);
  }
  *count = list.count;
  return list.values;
}

// Handles codes offset by 10000, taking the interval from the key's text and the number from R.
// The shape is not used, so the series' span is searched without widening. The caller owns the
// returned block; null with kDone means that nothing matched.
double* evtCustomKeyTimes(int32_t R, const EventKeyName* key, const EventShape* /*shape*/, const SeriesTimeIndex* s,
                          int32_t* count, int32_t* kind, HostPool* pool, EventStatus* status) {
  *status = EventStatus::kDone;
  *count = 0;
  *kind = 0;
  if (!pool) {
    *status = EventStatus::kNoPool;
    return nullptr;
  }
  double lo, hi;
  bool keepLo, keepHi;
  if (seriesSpan(s, &lo, &hi, &keepLo, &keepHi) != EventStatus::kDone) {
    *status = EventStatus::kNoStart;
    return nullptr;
  }
  int32_t n = key ? trimmedLength(key->text, key->length) : 0;
  const char* underscore = n > 0 ? static_cast<const char*>(std::memchr(key->text, '_', static_cast<size_t>(n))) : nullptr;
  IntervalContext context;
  // Zeroing leaves customTable null, so the release at the end acts only on a table obtained in
  // between.
  std::memset(&context, 0, sizeof context);
  if (!underscore || zintParse(key->text, static_cast<int32_t>(underscore - key->text), &context.interval) != 0 ||
      (context.interval.code != kIntCustom && !multipliedSeasonInterval(&context.interval))) {
    *status = EventStatus::kUnknownKey;
    return nullptr;
  }
  if (context.interval.code != kIntCustom) {
    // Only on a series whose time values are of the interval's kind (days or seconds).
    if (isObsSeries(s) || s->interval.kind != context.interval.kind) {
      *status = EventStatus::kNothingToPlace;
      return nullptr;
    }
    // MONTH2_3 arrives as 10003 and asks for the third period of the season.
    return multipliedSeasonTimes(&context.interval, R - 10000, lo, hi, count, kind, pool, status);
  }
  double periods = zintCustomCount(&context, lo, hi);
  double* list = nullptr;
  if (bad(periods) || periods < 0 || periods >= kMaxOccurrences) {
    if (!bad(periods) && periods >= kMaxOccurrences) hostMessageIssue(MSG883_EVENT_WOULD_NEED_OCCURRENCES_MORE, static_cast<int64_t>(periods));
    *status = EventStatus::kNothingToPlace;
  } else {
    int64_t N = static_cast<int64_t>(periods);
    auto* match = static_cast<int32_t*>(allocOrStop(pool, 4 * (N + 1), kRunOutOfMemory, 9));
    int64_t matched = 0;
    // Both ends are included, hence N + 1 entries. Matches are marked first and counted, so the
    // list is allocated to its exact size and filled from the marks.
    for (int64_t i = 0; i <= N; ++i) {
      double season = zintCustomAdvanceSeason(&context, lo, static_cast<double>(i));
      match[i] = !bad(season) && season + 10000 == R;
      matched += match[i];
    }
    if (matched > 0) {
      list = evtTimesAlloc(pool, 8 * matched);
      for (int64_t i = 0; i <= N; ++i)
        if (match[i]) list[(*count)++] = zintCustomAdvanceBegin(&context, lo, static_cast<double>(i));
      char format[33];
      int16_t formatLength = 0, width = 0, shortWidth = 0;
      std::memset(format, ' ', sizeof format);
      // A custom interval's values can be dates, datetimes or something else, so their kind is
      // derived from its default format.
      zintDefaultFormat(&context.interval, format, &formatLength, &width, &shortWidth);
      int32_t valueKind = zintFormatValueKind(format, formatLength);
      *kind = valueKind == 8 ? kTimeDate : valueKind == 10 ? kTimeDatetime : kTimeObs;
    }
    evtTimesFree(pool, match);
  }
  if (context.customTable) zintCustomRelease(context.customTable);
  return list;
}

// Repeats x every Q periods in both directions across the widened span. On entry *kind tells the
// units of x, and on return those of the list, so it must be set before the call. The caller owns
// the returned block, which can hold zero values.
double* evtPeriodTimes(double x, const SeriesTimeIndex* s, const TimeInterval* Q, const EventShape* shape,
                       int32_t* count, int32_t* kind, HostPool* pool, EventStatus* status) {
  *status = EventStatus::kDone;
  *count = 0;
  if (!pool) {
    *status = EventStatus::kNoPool;
    return nullptr;
  }
  if (s->interval.code == kIntNone) {
    *status = EventStatus::kNoInterval;
    return nullptr;
  }
  if (!Q || Q->code == kIntNone) {
    *status = EventStatus::kNoPeriodCode;
    return nullptr;
  }
  int32_t A = shape->effAfter, B = shape->effBefore, S = shape->effShift;
  double lo, hi, d = x;
  bool obsSeries = isObsSeries(s);
  bool obsPeriod = Q->code == kIntObs;
  if (obsSeries) {
    if (!obsPeriod) {
      *status = EventStatus::kNothingToPlace;
      return nullptr;
    }
    if (*kind != kTimeObs) {
      *status = EventStatus::kCannotPlace;
      return nullptr;
    }
    // The widening of widenedSpan done directly on observation numbers, which start at 1. With A =
    // 3 and S = 1, lo is 1 - 2 - 1 = -2.
    lo = (A != 0 ? 1.0 - (A - 1) : 1.0) - S;
    hi = (B != 0 ? static_cast<double>(s->count) + (B - 1) : static_cast<double>(s->count)) - S;
  } else {
    Span span;
    EventStatus st = widenedSpan(shape, s, &span);
    if (st != EventStatus::kDone) {
      *status = st;
      return nullptr;
    }
    // The span in the series' own units.
    if (s->interval.kind == kKindDate) lo = span.loDay, hi = span.hiDay;
    else lo = span.lo, hi = span.hi;
    if (obsPeriod) {
      int64_t index = 0;
      double lo1 = lo, hi1 = hi;
      // Translates the bounds into observation numbers; the index starts at 0, so 1 is added. x is
      // translated the same way below unless it already is an observation number.
      EventIndexStatus a = evtTimeToIndex(&lo1, kTimeOwnUnits, s, &index);
      if (a == EventIndexStatus::kNotPlaced) return *status = EventStatus::kCannotPlace, nullptr;
      lo = static_cast<double>(index + 1);
      a = evtTimeToIndex(&hi1, kTimeOwnUnits, s, &index);
      if (a == EventIndexStatus::kNotPlaced) return *status = EventStatus::kCannotPlace, nullptr;
      hi = static_cast<double>(index + 1);
      if (*kind != kTimeObs) {
        a = evtTimeToIndex(&x, *kind, s, &index);
        if (a == EventIndexStatus::kNotPlaced) return *status = EventStatus::kCannotPlace, nullptr;
        d = static_cast<double>(index + 1);
      }
      *kind = kTimeObs;
    } else {
      if (*kind == kTimeObs) {
        // Observation 1 is the series start itself, so x - 1 periods are stepped.
        d = zintnxAlign(&s->interval, s->start, x - 1, "Begin", nullptr);
        *kind = s->interval.kind == kKindDatetime ? kTimeDatetime : kTimeDate;
      }
      if (bad(d)) return *status = EventStatus::kCannotPlace, nullptr;
      bool periodSeconds = Q->kind == kKindDatetime;
      // The anchor, the bounds and Q must share one unit before anything is counted. A date
      // becomes its first second, and a datetime loses its time of day.
      if (periodSeconds && *kind == kTimeDate) d *= 86400.0, *kind = kTimeDatetime;
      else if (!periodSeconds && *kind == kTimeDatetime) d = std::floor(d / 86400.0), *kind = kTimeDate;
      // The upper bound becomes the last second of its day, so occurrences during the final day
      // are kept.
      if (periodSeconds && s->interval.kind == kKindDate) lo *= 86400.0, hi = hi * 86400.0 + 86399.0;
      else if (!periodSeconds && s->interval.kind == kKindDatetime) lo = std::floor(lo / 86400.0), hi = std::floor(hi / 86400.0);
    }
  }
  // Steps from the anchor to each bound, negative where the bound comes first. For a monthly Q, an
  // anchor of 15 March and a span from 20 January to 30 April, k0 is -2 and k1 is 1.
  double k0 = zintck2(Q, d, lo), k1 = zintck2(Q, d, hi);
  if (bad(k0) || bad(k1) || k1 < k0) {
    *status = EventStatus::kNothingToPlace;
    return nullptr;
  }
  if (k1 - k0 + 1 > kMaxOccurrences) {
    hostMessageIssue(MSG883_EVENT_WOULD_NEED_OCCURRENCES_MORE, static_cast<int64_t>(k1 - k0 + 1));
    *status = EventStatus::kNothingToPlace;
    return nullptr;
  }
  int64_t first = static_cast<int64_t>(k0), last = static_cast<int64_t>(k1);
  double* list = evtTimesAlloc(pool, 8 * (last - first + 1));
  for (int64_t i = first; i <= last; ++i) {
    // Every value is computed from d and not from its neighbour, so an adjustment in one period
    // does not carry into the next.
    double g = zintnxAlign(Q, d, static_cast<double>(i), "S", nullptr);
    // The counts go by period boundaries, so the outermost candidates can miss the span: 15
    // January is dropped when lo is 20 January.
    if (!bad(g) && g >= lo && g <= hi) list[(*count)++] = g;
  }
  return list;
}

}  // namespace qtx
