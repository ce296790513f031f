// Event values: one double per observation of a series for an event definition. Each
// occurrence adds its shape (level, ramp, temporary change, trend, inverse/log) into the
// column, merged by the definition's rule; combination events merge member columns.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calendar/event.h"
#include "calendar/event_util.h"
#include "calendar/interval_internal.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace evtutil;

namespace {

// Missing marks an observation that no occurrence has touched yet. evtCombineValue returns the
// other operand when one is missing, so the first value is stored unchanged under every known
// rule; starting from 0 would spoil minima and products.
void fillMissing(double* column, int64_t n) {
  for (int64_t i = 0; i < n; ++i) column[i] = kMissing;
}
// Run this only after the last occurrence has been merged, because from then on an untouched
// observation can no longer be told from one that received 0.
void missingToZero(double* column, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (missing(column[i])) column[i] = 0.0;
}
void fillZero(double* column, int64_t n) {
  for (int64_t i = 0; i < n; ++i) column[i] = 0.0;
}

void merge(double* column, int64_t i, double value, int32_t rule, EventStatus* status) {
  column[i] = evtCombineValue(column[i], value, rule, status);
}

bool isObsSeries(const SeriesTimeIndex* s) { return s->interval.code == kIntObs; }

// An occurrence on a day off of a WEEKDAY series counts on the working day before it, as the
// series' time IDs do. Said once per event and step, at its first such occurrence; a pulse
// longer than a day covers working days of its own and is not moved.
void tellWeekendMove(const double* time, int32_t kind, const EventDefinition* d, const SeriesTimeIndex* series,
                     bool pulse) {
  const TimeInterval& iv = series->interval;
  if (d->weekendTold || iv.code != kIntWeekday || (kind != kTimeDate && kind != kTimeDatetime) || missing(*time))
    return;
  if (pulse) {
    // Only a pulse of a day or less, with before and after counts of at most 1, stays on one day
    // and can be said to move; longer ones return without a message.
    const TimeInterval& p = d->eff.effPulse;
    const bool dayOrLess = p.code == kIntSecond || p.code == kIntMinute || p.code == kIntHour ||
                           (p.code == kIntDay && p.multiplier <= 1);
    if (!dayOrLess || d->eff.effBefore > 1 || d->eff.effAfter > 1) return;
  }
  const double day = std::floor(kind == kTimeDatetime ? *time / 86400.0 : *time);
  // The negated test also rejects NaN, and the bound keeps the later casts to int64_t in range.
  if (!(std::fabs(day) < 1e7)) return;
  auto off = [&](double v) { return iv.weekend[cal::weekdayIndex(static_cast<int64_t>(v))] != 0; };
  if (!off(day)) return;
  double to = day;
  // Steps back to the nearest working day, so a Sunday with Saturday and Sunday off ends on
  // Friday. The limit of seven steps ends the search even if all days are marked off.
  for (int k = 0; k < 7 && off(to); ++k) to -= 1;
  char from[40], on[40], name[64];
  int32_t fromLength = 0, onLength = 0, size = static_cast<int32_t>(sizeof name);
  if (evtTimeText(day, kTimeDate, from, &fromLength) != EventTextStatus::kDone ||
      evtTimeText(to, kTimeDate, on, &onLength) != EventTextStatus::kDone)
    return;
  if (zintName(name, &size, &iv) != 0) std::snprintf(name, sizeof name, "WEEKDAY");
  for (size_t n = std::strlen(name); n > 0 && name[n - 1] == '.'; --n) name[n - 1] = '\0';
  // The mark is set through a const pointer, so the definition behind it must be a modifiable
  // object. It is set only once both dates have been turned into text; an earlier return leaves
  // the message open for a later occurrence.
  const_cast<EventDefinition*>(d)->weekendTold = 1;
  hostMessageIssue(MSG883_EVENT_FALLS_DAY_OFF_INTERVAL, static_cast<int32_t>(d->nameLength), d->name, from, name, on);
}

// The event position t and the anchors s, e of one occurrence, and the window [from, to]
// where values are written. 0 ready; 1 nothing to add (status 0); 15 cannot be placed.
struct Placement {
  // t, s and e may lie outside the series, and shapes measure distances from them. from and to are
  // the bounds for writing: when the window misses the series, from is greater than to and the
  // loops write nothing.
  int64_t t, s, e, from, to;
  bool pulse;
  bool outside;  // nothing to place on this series: the shape leaves the column as it is
};

EventStatus place(const double* time, int32_t kind, const EventDefinition* d, const SeriesTimeIndex* series,
                  Placement* p) {
  const EventShape& sh = d->eff;
  int64_t n = series->count;
  // A date or datetime has no position on a series that only numbers its observations. The result
  // is still kDone, so the caller must test outside before it uses the other fields, which are not
  // set here.
  p->outside = isObsSeries(series) && kind != kTimeObs;
  if (p->outside) return EventStatus::kDone;
  // On an observation series, a pulse whose code is from 10 to 60 is ignored, and the before and
  // after counts then count observations.
  p->pulse = d->hasPulse && !(isObsSeries(series) && sh.effPulse.code >= 10 && sh.effPulse.code <= 60);
  tellWeekendMove(time, kind, d, series, p->pulse);
  int64_t raw = 0;
  EventIndexStatus code = evtTimeToIndex(time, kind, series, &raw);
  if (code == EventIndexStatus::kNotPlaced) return EventStatus::kCannotPlace;
  // Without an origin the event is put at the first observation instead of being refused.
  if (code == EventIndexStatus::kNoOrigin) raw = 0;
  int32_t B = sh.effBefore, A = sh.effAfter;
  if (!p->pulse) {
    p->t = raw + sh.effShift;
    // The counts include the event observation itself: with t = 10, B = 3 gives s = 8 and A = 2
    // gives e = 11. A count of 0 means the side is open, so the window runs to that end of the
    // series while the anchor stays at t.
    p->s = B == 0 ? p->t : p->t - B + 1;
    p->e = A == 0 ? p->t : p->t + A - 1;
    p->from = B == 0 ? 0 : std::max<int64_t>(p->s, 0);
    p->to = A == 0 ? n - 1 : std::min<int64_t>(p->e, n - 1);
    return EventStatus::kDone;
  }
  p->t = raw;
  // A pulse window that cannot be worked out is treated as outside, so the occurrence is skipped
  // and the caller sees no error.
  p->outside = evtPulseWindow(&sh, time, kind, series, &p->from, &p->to, &p->s, &p->e) != EventStatus::kDone;
  return EventStatus::kDone;
}

// Opens a working pool for occurrence lists, which the caller must destroy. Failure to open it
// stops the step, so callers use the result without a null check.
HostPool* openSessionPool() {
  HostPool* pool = nullptr;
  int32_t status = hostSessionPoolOpen(&pool, 1024, 0, hostInstance());
  if (status < 0 || !pool) {
    hostStatusReport(status < 0 ? status : kStatusOutOfMemory);
    hostStepStop(kRunInternalError, 9);
  }
  return pool;
}

// The point and Ls types share one routine, so any difference between them has to come from the
// effective settings, such as the window counts. The three polynomial types differ only in the
// degree passed on.
EventStatus applyShape(const double* time, int32_t kind, const EventDefinition* d, const SeriesTimeIndex* s,
                       double* column) {
  switch (d->eff.effType) {
    case kEventPoint:
    case kEventLs: return evtShapeLevel(time, kind, d, s, column);
    case kEventRamp:
    case kEventTr: return evtShapeRamp(time, kind, d, s, column);
    case kEventTc: return evtShapeTemporaryChange(time, kind, d, s, column);
    case kEventLinear: return evtShapeTrend(time, kind, d, 1, s, column);
    case kEventQuad: return evtShapeTrend(time, kind, d, 2, s, column);
    case kEventCubic: return evtShapeTrend(time, kind, d, 3, s, column);
    case kEventInverse:
    case kEventLog: return evtShapeInverseLog(time, kind, d, s, column);
    default: return EventStatus::kBadType;
  }
}

}  // namespace

// Merges two values for one observation. A missing operand gives way to the other one, whatever
// the rule, and the result is missing only if both are or the rule is unknown.
double evtCombineValue(double a, double b, int32_t rule, EventStatus* status) {
  *status = EventStatus::kDone;
  if (missing(a)) return b;
  if (missing(b)) return a;
  switch (rule) {
    case kRuleAdd:
      // Both overflow tests rearrange the sum so that the test itself cannot overflow. Operands of
      // opposite sign need no test, as their sum is no larger in magnitude than the larger
      // operand.
      if (a > 0 && b > 0 && b > DBL_MAX - a) return DBL_MAX;
      if (a < 0 && b < 0 && b < -DBL_MAX - a) return -DBL_MAX;
      return a + b;
    case kRuleMax: return a > b ? a : b;
    case kRuleMin: return a < b ? a : b;
    case kRuleMinNz:
      // Zero counts as no value here: 0 and 5 give 5, and the result is 0 only when both operands
      // are 0.
      if (a == 0) return b;
      if (b == 0) return a;
      return a < b ? a : b;
    // On equal magnitudes the second operand wins, so -2 merged with 2 gives 2.
    case kRuleMinMag: return std::fabs(b) > std::fabs(a) ? a : b;
    case kRuleMult:
      // A product can exceed the range only if both magnitudes are above 1. Checking that first
      // also keeps a zero out of the division.
      if (std::fabs(a) > 1 && std::fabs(b) > 1 && std::fabs(b) > DBL_MAX / std::fabs(a))
        return ((a < 0) != (b < 0)) ? -DBL_MAX : DBL_MAX;
      return a * b;
    default: *status = EventStatus::kUnknownRule; return kMissing;
  }
}

// Merges observation by observation, so out may be the same array as a or b; evtValues relies on
// this to accumulate its members. The rule is checked once at the top, which is why the status of
// each merge can be ignored.
EventStatus evtCombineArrays(const double* a, const double* b, double* out, int64_t n, int32_t rule) {
  if (rule < kRuleAdd || rule > kRuleMult) return EventStatus::kUnknownRule;
  for (int64_t i = 0; i < n; ++i) {
    // A product with a missing factor is missing here, unlike in evtCombineValue, which would keep
    // the other factor.
    if (rule == kRuleMult && (missing(a[i]) || missing(b[i]))) {
      out[i] = kMissing;
      continue;
    }
    EventStatus status;
    out[i] = evtCombineValue(a[i], b[i], rule, &status);
  }
  return EventStatus::kDone;
}

// Turns a time into a zero-based observation index. The raw index is also given for times before
// or after the series, so callers can still measure distances from an event that lies outside it.
EventIndexStatus evtTimeToIndex(const double* time, int32_t kind, const SeriesTimeIndex* s, int64_t* rawIndex) {
  int64_t n = s->count;
  double value = *time;
  *rawIndex = 0;
  if (kind == kTimeObs) {
    if (missing(value)) return EventIndexStatus::kNotPlaced;
    // Observation numbers start at 1 and fractions are dropped, so 3.7 becomes index 2. The bound
    // on the next line keeps the cast to int64_t defined.
    double raw = std::trunc(value) - 1;
    if (raw < -9.0e18 || raw > 9.0e18) return EventIndexStatus::kNotPlaced;
    *rawIndex = static_cast<int64_t>(raw);
    if (*rawIndex < 0) return EventIndexStatus::kBeforeSeries;
    if (*rawIndex >= n) return EventIndexStatus::kAfterSeries;
    return EventIndexStatus::kPlaced;
  }
  if (missing(value)) return EventIndexStatus::kNotPlaced;
  // Brings the value to the unit of the series: days times 86400 for a datetime series, or seconds
  // floored to whole days for a date series, where 90000 seconds become day 1.
  if (kind == kTimeDate && s->interval.kind == kKindDatetime) value *= 86400.0;
  else if (kind == kTimeDatetime && s->interval.kind == kKindDate) value = std::floor(value / 86400.0);
  double origin = s->start;
  // The first time ID stands in for a missing start value; with neither there is nothing to count
  // periods from.
  if (missing(origin)) origin = s->timeIds ? s->timeIds[0] : kMissing;
  if (missing(origin)) return EventIndexStatus::kNoOrigin;
  int64_t period = 0, largest = 0;
  double firstAligned, lastAligned;
  const TimeIdStatus r = zintIndexTimeIds64(&s->interval, "B", &value, 1, origin, TimeIdStatus::kCheckOrder, &period,
                                            &largest, &firstAligned, &lastAligned);
  if (timeIdsFailed(r)) return EventIndexStatus::kNotPlaced;
  *rawIndex = period;
  if (period < 0) return EventIndexStatus::kBeforeSeries;
  if (period >= n) return EventIndexStatus::kAfterSeries;
  return EventIndexStatus::kPlaced;
}

// Finds the observations covered by a pulse: the time is put in the unit of the pulse interval,
// shifted, widened by the before and after counts, and both ends are then turned into series
// indexes. rawStart and rawEnd keep the unclipped positions. P must be released on every way out,
// so each return goes through finish.
EventStatus evtPulseWindow(const EventShape* sh, const double* time, int32_t kind, const SeriesTimeIndex* s,
                           int64_t* start, int64_t* end, int64_t* rawStart, int64_t* rawEnd) {
  int64_t n = s->count;
  bool obs = isObsSeries(s);
  IntervalContext P;
  std::memset(&P, 0, sizeof P);
  P.interval = sh->effPulse;
  // On a dated series, a pulse counted in observations takes the interval of the series itself,
  // multiplied when the pulse has a multiplier of 2 or more.
  if (!obs && sh->effPulse.code == kIntObs) {
    IntervalContext own;
    std::memset(&own, 0, sizeof own);
    own.interval = s->interval;
    if (sh->effPulse.multiplier >= 2) {
      (void)zintMultiply(&own, sh->effPulse.multiplier, &P, 0);  // own is never null
      zintContextRelease(&own);
    } else {
      P.interval = s->interval;
    }
  }
  // A week pulse on a series of shifted weeks (WEEK.2: weeks from Monday) is one of the series'
  // weeks; the plain week (from Sunday) would straddle two of them.
  const TimeInterval& own = s->interval;
  if (!obs && sh->effPulse.code == own.code && (own.code == kIntWeek || own.code == kIntWeekV) &&
      sh->effPulse.shiftOffset == 0 && sh->effPulse.multiplier <= 1 && own.multiplier <= 1)
    P.interval = own;
  TimeInterval& pi = P.interval;
  // On a datetime series the pulse must also be reckoned in seconds, or its bounds would be in
  // days while the time is in seconds.
  if (s->interval.kind == kKindDatetime) pi.kind = kKindDatetime;
  double a = *time;
  if (kind == kTimeOwnUnits) kind = obs ? kTimeObs : s->interval.kind == kKindDatetime ? kTimeDatetime : kTimeDate;
  if (!obs) {
    if (kind == kTimeObs) {
      // Observation a starts a - 1 intervals after the series start, so observation 1 is the start
      // itself. The result is in the unit of the series and is turned into seconds if the pulse
      // needs them.
      a = zintnxAlign(&s->interval, s->start, a - 1, "Begin", nullptr);
      if (!missing(a) && pi.kind != s->interval.kind && pi.kind == kKindDatetime) a *= 86400.0;
    } else if (kind == kTimeDate) {
      if (pi.kind == kKindDatetime) a *= 86400.0;
    } else if (kind == kTimeDatetime) {
      pi.kind = kKindDatetime;
    }
  }
  auto finish = [&](EventStatus status) {
    zintContextRelease(&P);
    return status;
  };
  if (missing(a)) return finish(EventStatus::kCannotPlace);
  int32_t B = sh->effBefore, A = sh->effAfter;
  // The shift counts pulse periods, not observations, and is applied before the window is widened
  // so that both ends move together.
  if (sh->effShift != 0) a = zintnxAlign(&pi, a, sh->effShift, "S", nullptr);
  if (missing(a)) return finish(EventStatus::kCannotPlace);
  // The counts include the period of the event: B = 3 goes back two periods, while 0 and 1 both
  // stay in it. The open side that a count of 0 stands for is dealt with when start and end are
  // set.
  double c = zintnxAlign(&pi, a, B > 1 ? -(B - 1) : 0, "Begin", nullptr);
  double d = zintnxAlign(&pi, a, A > 1 ? A - 1 : 0, "End", nullptr);
  if (missing(c) || missing(d)) return finish(EventStatus::kCannotPlace);
  // Brings both bounds back to the unit of the series, since placeValue passes them on as being in
  // its own units.
  if (pi.kind == kKindDatetime && s->interval.kind == kKindDate) c = std::floor(c / 86400.0), d = std::floor(d / 86400.0);
  else if (pi.kind == kKindDate && s->interval.kind == kKindDatetime) c *= 86400.0, d *= 86400.0;
  auto placeValue = [&](double v, int64_t* raw) -> EventIndexStatus {
    if (pi.kind == kKindObs || obs) {
      double r = std::trunc(v) - 1;
      *raw = static_cast<int64_t>(r);
      return *raw < 0    ? EventIndexStatus::kBeforeSeries
             : *raw >= n ? EventIndexStatus::kAfterSeries
                         : EventIndexStatus::kPlaced;
    }
    return evtTimeToIndex(&v, kTimeOwnUnits, s, raw);
  };
  EventIndexStatus cs = placeValue(c, rawStart);
  EventIndexStatus ds = placeValue(d, rawEnd);
  if (cs == EventIndexStatus::kNotPlaced || ds == EventIndexStatus::kNotPlaced)
    return finish(EventStatus::kCannotPlace);
  // A window that begins after the series keeps its raw start, which is at least n, so the
  // caller's loop is empty. With B = 0 the side is open and the start is 0 wherever the event
  // lies.
  if (cs == EventIndexStatus::kAfterSeries) *start = B != 0 ? *rawStart : 0;
  else if (cs == EventIndexStatus::kBeforeSeries || cs == EventIndexStatus::kNoOrigin || B == 0) *start = 0;
  else *start = *rawStart;
  // The mirror case: a window that ends before the series keeps its negative end and so writes
  // nothing, unless A = 0 opens it to the last observation.
  if (ds == EventIndexStatus::kBeforeSeries) *end = A != 0 ? *rawEnd : n - 1;
  else if (ds == EventIndexStatus::kAfterSeries || ds == EventIndexStatus::kNoOrigin || A == 0) *end = n - 1;
  else *end = *rawEnd;
  return finish(EventStatus::kDone);
}

EventStatus evtShapeLevel(const double* time, int32_t kind, const EventDefinition* d, const SeriesTimeIndex* s,
                          double* column) {
  Placement p;
  // An occurrence that is outside returns here with kDone and leaves the column untouched; the
  // other shapes do the same.
  if (EventStatus r = place(time, kind, d, s, &p); r != EventStatus::kDone || p.outside) return r;
  EventStatus status = EventStatus::kDone;
  for (int64_t i = p.from; i <= p.to; ++i) merge(column, i, d->eff.effValue, d->eff.effRule, &status);
  return EventStatus::kDone;
}

// Merges the value times the distance from t raised to the degree, so the curve passes through 0
// at t. With value 2 and t = 5, observation index 3 gets 8 for degree 2 and -16 for degree 3.
EventStatus evtShapeTrend(const double* time, int32_t kind, const EventDefinition* d, int32_t degree,
                          const SeriesTimeIndex* s, double* column) {
  Placement p;
  if (EventStatus r = place(time, kind, d, s, &p); r != EventStatus::kDone || p.outside) return r;
  EventStatus status = EventStatus::kDone;
  for (int64_t i = p.from; i <= p.to; ++i)
    merge(column, i, d->eff.effValue * std::pow(static_cast<double>(i - p.t), degree), d->eff.effRule, &status);
  return EventStatus::kDone;
}

EventStatus evtShapeInverseLog(const double* time, int32_t kind, const EventDefinition* d, const SeriesTimeIndex* s,
                               double* column) {
  if (d->eff.effType != kEventInverse && d->eff.effType != kEventLog) return EventStatus::kBadType;
  Placement p;
  if (EventStatus r = place(time, kind, d, s, &p); r != EventStatus::kDone || p.outside) return r;
  // Counting starts at the window start when there is a before count, else at the first
  // observation. The start may lie before the series: with s = -2, index 0 already has l = 3.
  int64_t base = d->eff.effBefore > 0 ? p.s : 0;
  EventStatus status = EventStatus::kDone;
  for (int64_t i = p.from; i <= p.to; ++i) {
    double l = static_cast<double>(i - base + 1);
    if (l <= 0) continue;
    // At l = 1 the inverse shape has its full value and the log shape is 0. With value 6, l = 3
    // gives 2 for the inverse.
    double v = d->eff.effType == kEventInverse ? d->eff.effValue / l : d->eff.effValue * std::log(l);
    merge(column, i, v, d->eff.effRule, &status);
  }
  return EventStatus::kDone;
}

// Multiplies the value by a ratio that runs linearly between 0 and 1 across a bounded window.
// Equal slopes form one line from s to e; unequal slopes form two lines that meet at t, a peak or
// a valley.
EventStatus evtShapeRamp(const double* time, int32_t kind, const EventDefinition* d, const SeriesTimeIndex* s,
                         double* column) {
  Placement p;
  if (EventStatus r = place(time, kind, d, s, &p); r != EventStatus::kDone || p.outside) return r;
  const EventShape& sh = d->eff;
  int64_t n = s->count;
  int32_t B = sh.effBefore, A = sh.effAfter;
  double t = static_cast<double>(p.t), st = static_cast<double>(p.s), et = static_cast<double>(p.e);
  bool equal = sh.effSlopeBefore == sh.effSlopeAfter;
  double Lb = t - st, La = et - t;
  // An open side has no length of its own and borrows that of the other side, so both lines are
  // equally steep. If both are open, the lengths are 0 and the ratio changes by 1 per observation.
  if (B == 0 && A == 0) Lb = La = 0;
  else if (B == 0) Lb = La;
  else if (A == 0) La = Lb;
  auto ratio = [&](double i) {
    if (equal) {
      double D = std::max(1.0, et - st);
      return sh.effSlopeBefore == kSlopeGrowth ? (i - st) / D : (et - i) / D;
    }
    // The event observation belongs to the left line if that has a length. For growth then decay
    // with s = 2, t = 5 and e = 7, index 3 gets 1/3, index 5 gets 1 and index 6 gets 0.5. The
    // divisors are at least 1, so a window of one observation does not divide by zero.
    if (i < t || (i == t && Lb > 0)) {
      double D = std::max(1.0, Lb);
      return sh.effSlopeBefore == kSlopeGrowth ? (i - (t - Lb)) / D : (t - i) / D;
    }
    double D = std::max(1.0, La);
    return sh.effSlopeAfter == kSlopeDecay ? (t + La - i) / D : (i - t) / D;
  };
  EventStatus status = EventStatus::kDone;
  for (int64_t i = p.from; i <= p.to; ++i) merge(column, i, sh.effValue * ratio(static_cast<double>(i)), sh.effRule, &status);
  bool ramp = sh.effType == kEventRamp;
  // A kEventRamp that has its full value at the edge of the window keeps it up to the end of the
  // series on that side. A kEventTr adds nothing beyond its window.
  if (ramp && B > 0 && ratio(st) == 1.0)
    for (int64_t i = 0; i < std::min(p.from, n); ++i) merge(column, i, sh.effValue, sh.effRule, &status);
  if (ramp && A > 0 && ratio(et) == 1.0)
    for (int64_t i = std::max<int64_t>(p.to + 1, 0); i < n; ++i) merge(column, i, sh.effValue, sh.effRule, &status);
  // Merging a 0 just after a peak is not the same as leaving the observation alone: under a
  // minimum or product rule it changes what other occurrences give there.
  bool peak = sh.effSlopeBefore == kSlopeGrowth && sh.effSlopeAfter == kSlopeDecay;
  if (peak && p.t >= 0 && p.t < n) {
    if (!p.pulse && B == 0 && A >= 2 && p.e + 1 >= 0 && p.e + 1 < n) merge(column, p.e + 1, 0.0, sh.effRule, &status);
    if (p.pulse && p.e == p.t && (B == 0 || p.t - p.s == 1) && p.t + 1 < n) merge(column, p.t + 1, 0.0, sh.effRule, &status);
  }
  return EventStatus::kDone;
}

// Merges scale times base to the power counter * factor for each index up to last. index and
// counter advance together and are handed back, so a factor of -1 with a negative counter gives
// falling exponents.
EventStatus evtExponentialRun(double* column, int64_t n, int64_t* index, int64_t last, int64_t* counter, double scale,
                              double base, double factor, int32_t rule) {
  // The part before the series is skipped, but its steps still count: index -3 with counter 0
  // becomes index 0 with counter 3.
  if (*index < 0) {
    *counter += -*index;
    *index = 0;
  }
  if (*index > last || *index >= n) return EventStatus::kNoObservations;
  EventStatus status = EventStatus::kDone;
  for (; *index <= last && *index < n; ++*index, ++*counter) {
    PowerStatus powerStatus = PowerStatus::kOk;
    double exponent = static_cast<double>(*counter) * factor;
    double h = numPower(base, exponent, &powerStatus);
    double v;
    if (powerStatus == PowerStatus::kOk) {
      if (std::fabs(scale) > 1 && h > DBL_MAX / std::fabs(scale)) v = scale < 0 ? -DBL_MAX : DBL_MAX;
      else v = h * scale;
    } else if (powerStatus == PowerStatus::kOverflow) {
      // When the power overflows, a scale within -1 to 1 is applied to DBL_MAX, so a scale of 0
      // still gives 0; a larger one would overflow again and is held at the limit with its sign.
      v = std::fabs(scale) > 1 ? (scale < 0 ? -DBL_MAX : DBL_MAX) : DBL_MAX * scale;
    } else if (powerStatus == PowerStatus::kZeroBase) {
      v = 0.0;
    } else {
      // A missing value leaves the column entry as it was, because the merge then keeps the other
      // operand.
      v = kMissing;
    }
    merge(column, *index, v, rule, &status);
  }
  return status;
}

// Merges V times phi to the power k, where k depends on the two slopes and on the distance from t,
// s or e. The work is split into runs whose exponent changes by one per observation.
EventStatus evtShapeTemporaryChange(const double* time, int32_t kind, const EventDefinition* d,
                                    const SeriesTimeIndex* s, double* column) {
  Placement p;
  if (EventStatus r = place(time, kind, d, s, &p); r != EventStatus::kDone || p.outside) return r;
  const EventShape& sh = d->eff;
  int64_t n = s->count;
  double V = sh.effValue, phi = sh.effTcParm;
  int32_t rule = sh.effRule;
  int64_t from = p.from, to = p.to, t = p.t;
  // Either half of a window can be empty, for example when t lies before the first written
  // observation, so such a run is skipped.
  auto run = [&](int64_t a, int64_t b, int64_t firstExponent, double factor) {
    if (a > b) return;
    int64_t index = a, counter = firstExponent;
    (void)evtExponentialRun(column, n, &index, b, &counter, V, phi, factor,
                            rule);  // a run past the series adds nothing
  };
  bool growthBefore = sh.effSlopeBefore == kSlopeGrowth, decayAfter = sh.effSlopeAfter == kSlopeDecay;
  if (growthBefore && decayAfter) {
    // k = |i - t|: falling towards t, rising after it.
    run(from, std::min(t - 1, to), -(t - from), -1.0);
    // With t = 5 and from = 3, the run before t has counters -2 and -1 and so exponents 2 and 1,
    // and this one starts at 0. For V = 10 and phi = 0.5 the values are 2.5, 5 and 10 at t, then
    // 5.
    run(std::max(t, from), to, std::max(t, from) - t, 1.0);
  } else if (growthBefore) {
    run(from, to, -(p.e - from), -1.0);  // k = e - i
  } else if (decayAfter) {
    // If the window starts before the series, from - s is positive, so the change goes on from
    // where it would have been by the first observation.
    run(from, to, from - p.s, 1.0);  // k = i - s
  } else {
    // M is the longer side, so the full value is reached at the farther end. With s = 3, t = 5 and
    // e = 9, M is 4 and k is 2 at s, 4 at t and 0 at e. Both sides share k = M at t.
    int64_t Mb = sh.effBefore > 0 ? t - p.s : 0, Ma = sh.effAfter > 0 ? p.e - t : 0;
    int64_t M = std::max<int64_t>(std::max(Mb, Ma), 0);
    run(from, std::min(t - 1, to), M - t + from, 1.0);             // k = M - (t - i)
    run(std::max(t, from), to, -(M - (std::max(t, from) - t)), -1.0);  // k = M - (i - t)
  }
  return EventStatus::kDone;
}

// Merges each occurrence of a simple event into a column that the caller has already filled, first
// those from the listed times and then those from the keys. The occurrence lists live in a pool
// opened here, and done destroys it on every return.
EventStatus evtSimpleValues(EventDefinition* d, const SeriesTimeIndex* series, double* column) {
  HostPool* pool = openSessionPool();
  EventStatus status = EventStatus::kDone;
  auto done = [&](EventStatus result) {
    hostPoolDestroy(pool);
    return result;
  };
  if (d->eff.effType < kEventPoint || d->eff.effType > kEventLog) return done(EventStatus::kBadType);
  if (d->eventClass != kEventSimple) return done(EventStatus::kWrongClass);
  for (int32_t i = 0; i < d->timingCount; ++i) {
    // The time kind is stored multiplied by 256, so a stored 512 means kind 2.
    int32_t kind = static_cast<int32_t>(d->timingKinds[i]) / 256;
    double value = d->timingValues[i];
    bool handled = false;
    if (d->hasPeriod) {
      int32_t count = 0, listKind = kind;
      EventStatus periodStatus = EventStatus::kDone;
      // With a period, one listed time is expanded into a list of repeats. If that yields no list
      // or an error, the time itself is applied once below.
      double* list = evtPeriodTimes(value, series, &d->period, &d->eff, &count, &listKind, pool, &periodStatus);
      if (list && periodStatus == EventStatus::kDone) {
        handled = true;
        for (int32_t j = 0; j < count; ++j) {
          status = applyShape(&list[j], listKind, d, series, column);
          // Only kCannotPlace ends the work early; after another status the loop goes on, and a
          // later occurrence may replace it. The list needs no separate release here, as done
          // destroys the pool.
          if (status == EventStatus::kCannotPlace) return done(status);
        }
        evtTimesFree(pool, list);
      }
    }
    if (!handled) {
      status = applyShape(&value, kind, d, series, column);
      if (status == EventStatus::kCannotPlace) return done(status);
    }
  }
  for (int32_t k = 0; k < d->keyCount; ++k) {
    int32_t code = d->keyCodes[k];
    int32_t count = 0, kind = 0;
    EventStatus timingStatus = EventStatus::kDone;
    double* list = code > 10000
                       ? evtCustomKeyTimes(code, &d->keyNames[k], &d->eff, series, &count, &kind, pool, &timingStatus)
                       : evtKeyTimes(code, &d->eff, series, &count, &kind, pool, &timingStatus);
    // A key with no occurrence to place on this series is not an error; it simply adds nothing.
    if (timingStatus == EventStatus::kNothingToPlace) timingStatus = EventStatus::kDone;
    status = timingStatus;
    for (int32_t j = 0; list && j < count; ++j) {
      status = applyShape(&list[j], kind, d, series, column);
      if (status == EventStatus::kCannotPlace) return done(status);
    }
    if (list) evtTimesFree(pool, list);
  }
  return done(status);
}

// Fills the column for a predefined event by taking the times of the EASTER key and drawing a
// level at each, with the window and value of d. A column that is passed in must hold at least
// series->count doubles; a null one is allocated from the pool.
EventStatus evtPredefValues(EventDefinition* d, const SeriesTimeIndex* series, double** column, HostPool* pool) {
  if (d->eventClass != kEventPredef) return EventStatus::kWrongClass;
  if (!pool) return EventStatus::kNoPool;
  int64_t n = series->count;
  if (n < 1) return EventStatus::kNoObservations;
  if (!*column) *column = static_cast<double*>(allocOrStop(pool, 8 * n));
  fillMissing(*column, n);
  // Only a first member named WEASTER is known.
  const EventRequest* member = d->members;
  char upper[32];
  if (member) {
    // The name is blank-padded and upper-cased in a local copy, so the match ignores case and the
    // member stays unchanged.
    copyPad(member->name, member->nameLength, upper, 32);
    upcase(upper, 32);
  }
  if (!member || member->nameLength != 7 || std::memcmp(upper, "WEASTER", 7) != 0) return EventStatus::kUnknown;
  HostPool* occurrences = openSessionPool();
  EventKeyName easter;
  easter.length = 6;
  copyPad("EASTER", 6, easter.text, 32);
  int32_t code = evtKeyCode(&easter);
  int32_t count = 0, kind = 0;
  EventStatus status = EventStatus::kDone;
  double* list = code > 10000 ? evtCustomKeyTimes(code, &easter, &d->eff, series, &count, &kind, occurrences, &status)
                              : evtKeyTimes(code, &d->eff, series, &count, &kind, occurrences, &status);
  if (status == EventStatus::kNothingToPlace) status = EventStatus::kDone;
  bool stopped = false;
  for (int32_t j = 0; list && j < count; ++j) {
    status = evtShapeLevel(&list[j], kind, d, series, *column);
    if (status == EventStatus::kCannotPlace) {
      stopped = true;
      break;
    }
  }
  // After kCannotPlace the untouched observations stay missing; evtValues turns them into 0 when
  // it is the caller.
  if (!stopped) missingToZero(*column, n);
  hostPoolDestroy(occurrences);
  return status;
}

// Computes the column of one event by class, calling itself for the members of a combination that
// are not simple. The buffer is always refilled first, so its old content does not matter and it
// can be reused between calls.
EventStatus evtValues(EventRegistry* registry, EventDefinition* d, const SeriesTimeIndex* series, double** column,
                      HostPool* pool) {
  if (!pool) return EventStatus::kNoPool;
  int64_t n = series->count;
  if (n < 1) return EventStatus::kNoObservations;
  if (!*column) *column = static_cast<double*>(allocOrStop(pool, 8 * n));
  double* out = *column;
  fillMissing(out, n);
  switch (d->eventClass) {
    case kEventSimple: {
      if (d->eff.effType < kEventPoint || d->eff.effType > kEventLog) {
        fillZero(out, n);
        return EventStatus::kDone;
      }
      EventStatus status = evtSimpleValues(d, series, out);
      // A failure can come after some occurrences were merged, so the column is cleared rather
      // than left half done.
      if (status != EventStatus::kDone) {
        fillZero(out, n);
        return status;
      }
      missingToZero(out, n);
      return EventStatus::kDone;
    }
    case kEventPredef: {
      EventStatus status = evtPredefValues(d, series, column, pool);
      missingToZero(out, n);
      return status;
    }
    case kEventComb: {
      // Products start from 1 because evtCombineArrays keeps a missing factor missing. The other
      // rules can start from missing, which gives way to the first member.
      if (d->eff.effRule == kRuleMult)
        for (int64_t i = 0; i < n; ++i) out[i] = 1.0;
      double* scratch = static_cast<double*>(allocOrStop(pool, 8 * n));
      EventStatus kept = EventStatus::kDone;
      // Marks this definition while its members are computed, so that a nested call reaching it
      // again reports a loop instead of recursing forever. Every return from the loop must clear
      // the mark, or later uses would be refused.
      d->busy = 1;
      for (EventRequest* m = d->members; m; m = m->next) {
        char token[33];
        // Copies 32 bytes whatever the name length, so the name buffer of a member must be at
        // least that long; the next line cuts the copy at its real length.
        std::memcpy(token, m->name, 32);
        token[m->nameLength < 32 ? m->nameLength : 32] = '\0';
        EventStatus status = EventStatus::kDone;
        EventDefinition* md = evtFind(registry, token, &status);
        if (!md) md = evtPredefined(registry, token, token, &status);
        if (!md) {
          d->busy = 0;
          return status != EventStatus::kDone ? status : EventStatus::kUnknown;
        }
        if (md->busy) {
          // A member that leads back to a combination being computed is invalid.
          hostMessageIssue(MSG883_COMBINATION_EVENT_LEADS_BACK_COMBINATION, static_cast<int32_t>(m->nameLength), m->name,
                           static_cast<int32_t>(d->nameLength), d->name);
          fillZero(out, n);
          d->busy = 0;
          return EventStatus::kUnknown;
        }
        if (md->eventClass == kEventSimple) {
          fillMissing(scratch, n);
          if (md->eff.effType >= kEventPoint && md->eff.effType <= kEventLog) {
            status = evtSimpleValues(md, series, scratch);
            if (status == EventStatus::kCannotPlace) fillZero(scratch, n);
          }
          missingToZero(scratch, n);
        } else {
          // scratch is not null, so the nested call writes into it instead of allocating. A nested
          // combination still allocates a scratch column of its own from the pool.
          status = evtValues(registry, md, series, &scratch, pool);
        }
        // One failing member fails the whole combination, and the column is cleared so that no
        // partial merge remains.
        if (status != EventStatus::kDone) {
          fillZero(out, n);
          d->busy = 0;
          return status;
        }
        kept = evtCombineArrays(out, scratch, out, n, d->eff.effRule);
      }
      d->busy = 0;
      missingToZero(out, n);
      return kept;
    }
    default: return EventStatus::kDone;
  }
}

// Looks up an event by name, computes its column and wraps it with a summary of its values. A null
// *pool is filled in from the registry. The column and the regressor both come from that pool, so
// they last only as long as it does.
EventRegressor* evtMakeRegressor(const char* name, EventRegistry* registry, const SeriesTimeIndex* series,
                                 HostPool** pool, EventStatus* status) {
  if (!registry) {
    *status = EventStatus::kNoRegistry;
    return nullptr;
  }
  if (!*pool) {
    *status = evtRegistryPool(pool, registry);
    if (*status != EventStatus::kDone) return nullptr;
  }
  EventDefinition* d = evtFind(registry, name, status);
  if (!d) d = evtPredefined(registry, nullptr, name, status);
  if (!d) {
    *status = EventStatus::kUnknown;
    return nullptr;
  }
  // Composite events are refused with a status of their own, so callers can tell them from classes
  // that cannot be used at all.
  if (d->eventClass == kEventComplex || d->eventClass == kEventPredefComp) {
    *status = EventStatus::kComposite;
    return nullptr;
  }
  if (d->eventClass != kEventSimple && d->eventClass != kEventComb && d->eventClass != kEventPredef) {
    *status = EventStatus::kWrongClass;
    return nullptr;
  }
  double* column = nullptr;
  *status = evtValues(registry, d, series, &column, *pool);
  if (*status != EventStatus::kDone) return nullptr;
  auto* regressor = static_cast<EventRegressor*>(hostPoolAlloc(*pool, sizeof(EventRegressor), kPoolFlagsZero));
  if (!regressor) stopForMemory(sizeof(EventRegressor), kRunOutOfMemory, 0);
  regressor->values = column;
  regressor->count = series->count;
  regressor->pool = *pool;
  regressor->allZero = 1;
  regressor->constant = 1;
  int64_t n = series->count;
  if (n > 0) {
    // minNonzero may start at 0, so the loop replaces a 0 with the first nonzero magnitude it
    // meets. For 0, -3, 2 it goes 0, 3, 2, while lo is -3, hi is 2 and the largest magnitude is 3.
    // It stays 0 only if the whole column is 0.
    double lo = column[0], hi = column[0], minNonzero = std::fabs(column[0]);
    for (int64_t i = 1; i < n; ++i) {
      double v = column[i];
      if (v < lo) lo = v;
      if (v > hi) hi = v;
      double m = std::fabs(v);
      if (m != 0 && (m < minNonzero || minNonzero == 0)) minNonzero = m;
    }
    regressor->allZero = lo == 0 && hi == 0;
    regressor->constant = lo == hi;
    regressor->maxMagnitude = std::max(std::fabs(lo), std::fabs(hi));
    regressor->minNonzeroMagnitude = minNonzero;
  }
  return regressor;
}

}  // namespace qtx
