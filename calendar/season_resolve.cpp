// The season of an interval context when the caller imposes a season length or names the
// season interval; the context's own season otherwise.
#include <cctype>
#include <cstring>

#include "calendar/interval_internal.h"
#include "numeric/basics.h"

namespace qtx {

namespace {

double toDay(double t, bool datetime) { return datetime ? std::floor(t / 86400.0) : std::floor(t); }

// The Sunday week-year of a day and its week number (1-based), the first week of a year being
// the one zintWeekDayDate calls week 1. Without keep53 a week 52 or later is week 1 of the
// following year, so that every season year counts 52 weeks.
bool sundayWeekOf(double t, bool datetime, bool keep53, int64_t* year, int64_t* week) {
  const double day = toDay(t, datetime);
  int32_t m, d, y;
  if (numIsNonFinite(day) || calDateSplit(&m, &d, &y, day) != 0) return false;
  int64_t found = 0;
  double first = kMissing;
  for (int64_t candidate = y + 1; candidate >= y - 1; --candidate) {
    const double start = zintWeekDayDate(static_cast<double>(candidate), 1, 1);
    if (!numIsNonFinite(start) && start <= day) {
      found = candidate;
      first = start;
      break;
    }
  }
  if (numIsNonFinite(first)) return false;
  const TimeInterval weekIv = cal::makeInterval("WEEK", false);
  const double crossed = zintck2(&weekIv, first, day);
  if (numIsNonFinite(crossed)) return false;
  int64_t w = static_cast<int64_t>(crossed) + 1;
  if (!keep53 && w >= 52) {
    ++found;
    w = 1;
  }
  *year = found;
  *week = w;
  return true;
}

// Whether the season interval of c is stepped in week years rather than plainly.
bool seasonStepsInWeekYears(uint8_t code, uint8_t season) {
  return (code == kIntWeek && season == kIntYear) || (code == kIntWeekV && season == kIntYearV) ||
         (code == kIntWeekday && (season == kIntWeek || season == kIntSemiMonth || season == kIntYear));
}

void upperName(TimeInterval* interval) {
  const int32_t n = interval->nameLength < 0 ? 0 : interval->nameLength > 21 ? 21 : interval->nameLength;
  for (int32_t i = 0; i < n; ++i)
    interval->name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(interval->name[i])));
}

// P made afresh: its own season pointer kept, its custom table released.
void clearSeasonInterval(IntervalContext* p) {
  zintContextRelease(p);
  IntervalContext* own = p->season;
  std::memset(p, 0, sizeof *p);
  p->season = own;
}

// The length path: a season of given periods of c.
SeasonStatus seasonOfLength(IntervalContext* c, IntervalContext* p, int32_t given) {
  if (given == 1) {
    clearSeasonInterval(p);
    if (zintParse(c->interval.name, c->interval.nameLength, &p->interval) != kParseOk)
      return SeasonStatus::kBadArgument;
    c->seasonLength = 1;
    upperName(&p->interval);
    return SeasonStatus::kDone;
  }
  // A multiplier no interval can carry.
  if (static_cast<int64_t>(cal::effectiveMultiplier(&c->interval)) * given > 32767) return SeasonStatus::kBadArgument;
  zintContextRelease(p);
  // The multiplied interval, normalised to its natural season interval (WEEK104 is YEAR2,
  // R445MON3 is R445QTR, DAY7 a week without shift); P's own season computed anew.
  if (zintMultiply(c, given, p, 17) != SeasonStatus::kDone) return SeasonStatus::kBadArgument;
  c->seasonLength = given;
  upperName(&p->interval);
  return SeasonStatus::kDone;
}

// The name path: the periods of c in the named season interval that holds t.
SeasonStatus seasonOfName(IntervalContext* c, IntervalContext* p, double t, int32_t given) {
  const TimeInterval* iv = &c->interval;
  const bool datetime = iv->kind == kKindDatetime;
  const bool weekYears = seasonStepsInWeekYears(iv->code, p->interval.code);
  double t0, t1;
  if (weekYears) {
    // Stepped in week years as c's season length has them (53 keeps the long years' last week).
    IntervalContext stepping = *p;
    stepping.customTable = nullptr;
    stepping.seasonLength = c->seasonLength;
    t0 = zintnxSeasonal(&stepping, t, 0, iv);
    t1 = numIsNonFinite(t0) ? kMissing : zintnxSeasonal(&stepping, t0, 1, iv);
  } else {
    t0 = zintnx2(&p->interval, t, 0);
    if (numIsNonFinite(t0)) t0 = 0;
    t1 = zintnx2(&p->interval, t0, 1);
  }
  if (numIsNonFinite(t0) || numIsNonFinite(t1)) {
    c->seasonLength = 0;
    return SeasonStatus::kNoSeason;
  }
  // The season must begin and end on boundaries of c.
  const bool seasonalStarts = (iv->code == kIntWeek && p->interval.code == kIntYear) ||
                              (iv->code == kIntWeekV && p->interval.code == kIntYearV);
  double b0, b1;
  if (seasonalStarts) {
    IntervalContext own = *c;
    own.customTable = nullptr;
    IntervalContext season = *p;
    season.customTable = nullptr;
    own.season = &season;
    b0 = zintnxSeasonal(&own, t0, 0, nullptr);
    b1 = zintnxSeasonal(&own, t1, 0, nullptr);
  } else {
    b0 = zintnx2(iv, t0, 0);
    b1 = zintnx2(iv, t1, 0);
  }
  if (numIsNonFinite(b0) || numIsNonFinite(b1) || b0 != t0 || b1 != t1) return SeasonStatus::kNoSeason;

  int64_t length;
  if (iv->code == kIntWeek && p->interval.code == kIntYear) {
    const bool keep53 = c->seasonLength == 53;
    int64_t y0, w0, y1, w1;
    if (!sundayWeekOf(t0, datetime, keep53, &y0, &w0) || !sundayWeekOf(t1, datetime, keep53, &y1, &w1)) {
      c->seasonLength = 0;
      return SeasonStatus::kNoSeason;
    }
    const int64_t weeks = 52 * (y1 - y0) - w0 + w1;
    c->seasonLength = static_cast<int32_t>(weeks > kInt32MaxDouble ? 0 : weeks);
    length = weeks / cal::effectiveMultiplier(iv);
  } else {
    const double counted = zintck2(iv, t0, t1);
    length = numIsNonFinite(counted) || counted > kInt32MaxDouble ? 0 : static_cast<int64_t>(counted);
  }
  if (length <= 0) {
    c->seasonLength = 0;
    return SeasonStatus::kNoSeason;
  }
  c->seasonLength = static_cast<int32_t>(length);
  if (given > 0 && given != length) return SeasonStatus::kBadArgument;
  upperName(&p->interval);
  return SeasonStatus::kDone;
}

}  // namespace

SeasonStatus zintSeasonResolve(IntervalContext* context, double t, const TimeInterval* named, const int32_t* given) {
  if (!context || context->interval.code == kIntNone) return SeasonStatus::kBadArgument;
  int32_t length = given && *given >= 1 ? *given : 0;
  char name[24] = {0};
  int32_t nameLength = 0;
  auto takeName = [&](const TimeInterval* from) {
    if (!from || from->nameLength <= 0) return;
    nameLength = from->nameLength > 21 ? 21 : from->nameLength;
    std::memcpy(name, from->name, static_cast<size_t>(nameLength));
  };
  takeName(named);
  if (length == 0 && nameLength == 0) {
    if (context->seasonLength > 0) length = context->seasonLength;
    if (context->season) takeName(&context->season->interval);
  }
  IntervalContext work{};
  IntervalContext* p = context->season ? context->season : &work;
  SeasonStatus result;
  if (length == 0 && nameLength == 0) {
    result = zintSeasonCycleContext(context, t, p, &context->seasonLength);
  } else {
    bool byName = nameLength > 0;
    if (byName) {
      clearSeasonInterval(p);
      if (zintParse(name, nameLength, &p->interval) != kParseOk) {
        zintContextRelease(&work);
        return SeasonStatus::kBadArgument;
      }
      // A season named OBSk is a length of k periods.
      if (p->interval.code == kIntObs) {
        const int32_t k = cal::effectiveMultiplier(&p->interval);
        if (length > 0 && length != k) {
          zintContextRelease(&work);
          return SeasonStatus::kBadArgument;
        }
        length = k;
        byName = false;
      }
    }
    result = byName ? seasonOfName(context, p, t, length) : seasonOfLength(context, p, length);
  }
  zintContextRelease(&work);
  return result;
}

}  // namespace qtx
