// Seasons of an interval: the season cycle, season indexes of a run of periods, interval
// multiplication, and stepping and counting that keep 52 weeks per season year.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "calendar/interval_internal.h"
#include "numeric/basics.h"

namespace qtx {

namespace {

using cal::floorDiv;
using cal::floorMod;

// Finds the larger cycle an interval repeats in, numbers periods within it, multiplies intervals,
// and steps or counts weeks on a calendar of 52 weeks a year. Cycle lengths come from a table when
// the multiplier divides the cycle evenly and are counted from real dates otherwise. Stepping and
// counting read the season link and season length of a context, which must be filled beforehand; a
// length of 53 switches the 52-week treatment off. Contexts copied here drop the custom table
// handle, because it belongs to the context that loaded it.
bool oneOf(int32_t m, std::initializer_list<int32_t> values) {
  for (int32_t v : values)
    if (m == v) return true;
  return false;
}

// The season interval's base name and, when the multiplier is one of the listed ones,
// its length; length 0 asks for counting. false: the interval has no season.
bool seasonRule(const TimeInterval* iv, const char** season, int32_t* length) {
  // At least 1, so the divisions below cannot divide by zero.
  const int32_t m = cal::effectiveMultiplier(iv);
  *length = 0;
  // len is worked out even for unlisted multipliers and is then dropped: 12 / 5 gives 2 for
  // MONTH5, but the length stays 0 and the caller counts instead.
  auto rule = [&](const char* name, bool listed, int32_t len) {
    *season = name;
    if (listed) *length = len;
    return true;
  };
  switch (iv->code) {
    case kIntSecond: return rule("MINUTE", oneOf(m, {1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30}), 60 / m);
    case kIntMinute: return rule("HOUR", oneOf(m, {1, 2, 3, 4, 5, 6, 10, 12, 15, 20, 30}), 60 / m);
    case kIntHour: return rule("DAY", oneOf(m, {1, 2, 3, 4, 6, 8, 12}), 24 / m);
    case kIntDay: return rule("WEEK", m == 1, 7);
    // The length is the number of work days whatever the multiplier is.
    case kIntWeekday: return rule("WEEK", true, iv->workDays);
    case kIntWeek: return rule("YEAR", oneOf(m, {1, 2, 4, 13, 26}), 52 / m);
    case kIntWeekV: return rule("YEARV", oneOf(m, {1, 2, 4, 13, 26}), 52 / m);
    case kIntTenDay: return rule("YEAR", oneOf(m, {1, 2, 3, 4, 6, 9, 12, 18}), 36 / m);
    case kIntSemiMonth: return rule("YEAR", oneOf(m, {1, 2, 3, 4, 6, 8, 12}), 24 / m);
    case kIntMonth: return rule("YEAR", oneOf(m, {1, 2, 3, 4, 6}), 12 / m);
    case kIntR445Mon: return rule("R445YR", oneOf(m, {1, 2, 3, 4, 6}), 12 / m);
    case kIntR454Mon: return rule("R454YR", oneOf(m, {1, 2, 3, 4, 6}), 12 / m);
    case kIntR544Mon: return rule("R544YR", oneOf(m, {1, 2, 3, 4, 6}), 12 / m);
    case kIntQtr: return rule("YEAR", oneOf(m, {1, 2}), 4 / m);
    case kIntR445Qtr: return rule("R445YR", oneOf(m, {1, 2}), 4 / m);
    case kIntR454Qtr: return rule("R454YR", oneOf(m, {1, 2}), 4 / m);
    case kIntR544Qtr: return rule("R544YR", oneOf(m, {1, 2}), 4 / m);
    case kIntSemiYear: return rule("YEAR", m == 1, 2);
    case kIntYear: return rule("YEAR", m == 1, 1);
    case kIntR445Yr: return rule("R445YR", m == 1, 1);
    case kIntR454Yr: return rule("R454YR", m == 1, 1);
    case kIntR544Yr: return rule("R544YR", m == 1, 1);
    case kIntYearV: return rule("YEARV", m == 1, 1);
    default: return false;
  }
}

// The name under which a custom interval is registered (its own name when not found).
int32_t customBaseName(const TimeInterval* iv, char* out) {
  // Returns the length and writes a terminator, so out needs 33 bytes for the longest registered
  // name.
  TimeInterval copy = *iv;
  IntervaldsPair pair{};
  int32_t mult = -1, shift = -1;
  zintIntervaldsFind(&pair, &copy, &mult, &shift);
  int32_t n = pair.nameLength;
  if (n > 0 && n <= 32) {
    while (n > 0 && pair.name[n - 1] == ' ') --n;
    std::memcpy(out, pair.name, n);
  } else {
    // Clamped to the 21 characters that a parsed name can have.
    n = iv->nameLength < 0 ? 0 : iv->nameLength > 21 ? 21 : iv->nameLength;
    std::memcpy(out, iv->name, n);
  }
  out[n] = 0;
  return n;
}

// The season of a custom interval: the interval itself, multiplied by its season length.
SeasonStatus customSeason(const TimeInterval* iv, TimeInterval* season, int32_t* length) {
  *season = *iv;
  IntervalContext work{};
  work.interval = *iv;
  const double len = zintCustomSeasonLength(&work);
  zintContextRelease(&work);
  // A missing length, or one of 1 or less, means no cycle: the season is then the interval itself
  // with length 1.
  if (!numIsNonFinite(len) && len > 1 && len <= 32767) {
    *length = static_cast<int32_t>(len);
    // Multiplied in 64 bits, as both factors can reach 32767. Multiplier 2 with season length 12
    // gives 24.
    const int64_t mult = static_cast<int64_t>(cal::effectiveMultiplier(iv)) * *length;
    season->multiplier = static_cast<int32_t>(mult > 32767 ? 32767 : mult);
    char name[40];
    int32_t n = customBaseName(iv, name);
    n += std::snprintf(name + n, sizeof name - n, "%lld", static_cast<long long>(mult));
    TimeInterval parsed;
    // The capped copy set above is the fallback: it remains when the parser refuses the new text,
    // as it does for a product over 32767.
    if (zintParse(name, n, &parsed) == kParseOk) *season = parsed;
  } else {
    *length = 1;
  }
  return SeasonStatus::kDone;
}

// Common part of the two season-cycle functions. hint: the caller's length (context form).
SeasonStatus seasonCycle(const TimeInterval* iv, double t, TimeInterval* season, int32_t* length, bool contextForm,
                         int32_t hint) {
  if (!iv || !season || !length || iv->code == kIntNone) return SeasonStatus::kBadArgument;
  if (iv->code == kIntCustom) return customSeason(iv, season, length);
  const bool dt = iv->kind == kKindDatetime;
  // Observations have no calendar cycle. A context gets the interval itself with length 1, while
  // the plain form goes on to the table and ends with no season.
  if (contextForm && iv->code == kIntObs) {
    char name[16];
    std::snprintf(name, sizeof name, "OBS%d", cal::effectiveMultiplier(iv));
    zintParse(name, -1, season);
    *length = 1;
    return SeasonStatus::kDone;
  }
  const char* seasonName;
  int32_t listed;
  if (!seasonRule(iv, &seasonName, &listed)) {
    std::memset(season, 0, sizeof *season);
    *length = 0;
    return SeasonStatus::kNoSeason;
  }
  *season = cal::makeInterval(seasonName, dt);
  // The caller's hint chooses between 52 and 53 weeks. Without one, WEEK takes 52 and WEEKV takes
  // 53. Higher multipliers keep the table's length.
  if (contextForm && iv->multiplier <= 1) {
    if (iv->code == kIntWeek) listed = hint == 53 ? 53 : 52;
    if (iv->code == kIntWeekV) listed = hint == 52 ? 52 : 53;
  }
  if (listed > 0) {
    *length = listed;
    return SeasonStatus::kDone;
  }
  // Counted: the season holding t must begin and end on interval boundaries.
  double s0 = zintnx2(season, t, 0);
  // With an unusable t, the season is judged from time value 0 instead.
  if (numIsNonFinite(s0)) s0 = 0;
  const double s1 = zintnx2(season, s0, 1);
  // Both ends of the season must be interval starts. Five-month periods fail: two year starts lie
  // 12 months apart, which is no multiple of 5, so they cannot both be boundaries.
  const double b0 = zintnx2(iv, s0, 0), b1 = zintnx2(iv, s1, 0);
  double count = kMissing;
  if (!numIsNonFinite(s1) && !numIsNonFinite(b0) && !numIsNonFinite(b1) && b0 == s0 && b1 == s1)
    count = zintck2(iv, s0, s1);
  if (numIsNonFinite(count) || count < 1 || count > kInt32MaxDouble) {
    std::memset(season, 0, sizeof *season);
    *length = 0;
    return SeasonStatus::kNoSeason;
  }
  *length = static_cast<int32_t>(count);
  return SeasonStatus::kDone;
}

void fillZero(int32_t* indexes, int32_t count) {
  for (int32_t i = 0; i < count; ++i) indexes[i] = 0;
}

// Floors rather than truncates, so times before the epoch land on the right day: -1 second belongs
// to day -1, not day 0.
double toDay(double t, bool dt) { return dt ? std::floor(t / 86400.0) : std::floor(t); }
double fromDay(double d, bool dt) { return dt ? d * 86400.0 : d; }

// First day of the Sunday week-year y (the Sunday week that holds 4 January).
int64_t sundayYearStart(int64_t y) {
  return static_cast<int64_t>(zintWeekDayDate(static_cast<double>(y), 1, 1));
}

// Sunday week-year and week position (0-based) of a day; with fold, the 53rd week counts
// as position 0 of the next year.
void sundayWeekYear(int64_t day, bool fold, int64_t* year, int64_t* position) {
  // The calendar year is off by one at most, since the week with 4 January starts between 29
  // December and 4 January. One correction in either direction is therefore enough.
  int32_t m, d, y;
  calDateSplit(&m, &d, &y, static_cast<double>(day));
  int64_t wy = y;
  if (day < sundayYearStart(wy)) --wy;
  else if (day >= sundayYearStart(wy + 1)) ++wy;
  int64_t j = (day - sundayYearStart(wy)) / 7;
  // In a 53-week year the last week has j = 52. Folded, it shares position 0 with the first week
  // of the next year, so two real weeks map to one position.
  if (fold && j >= 52) {
    ++wy;
    j = 0;
  }
  *year = wy;
  *position = j;
}

// 52 weeks are 364 days; a year with a 53rd week has 371.
bool longSundayYear(int64_t y) { return sundayYearStart(y + 1) - sundayYearStart(y) > 364; }

// Needs a linked season. Without one, stepping and counting treat the interval as an ordinary one.
bool weekSeasonYear(const IntervalContext* x) {
  return x->interval.code == kIntWeek && x->season && x->season->interval.code == kIntYear;
}
bool isoSeasonYear(const IntervalContext* x) {
  return x->interval.code == kIntWeekV && x->season && x->season->interval.code == kIntYearV;
}

}  // namespace

// Clearing the pointer makes a second call do nothing, which callers use when they release a
// context early and again at its end.
void zintContextRelease(IntervalContext* context) {
  if (context && context->customTable) {
    zintCustomRelease(context->customTable);
    context->customTable = nullptr;
  }
}

SeasonStatus zintSeasonCycle(const TimeInterval* interval, double t, TimeInterval* season, int32_t* length) {
  return seasonCycle(interval, t, season, length, false, 0);
}

SeasonStatus zintSeasonCycleContext(IntervalContext* context, double t, IntervalContext* season, int32_t* length) {
  if (!context || !season) return SeasonStatus::kBadArgument;
  // *length is read as the 52 or 53 hint before it is overwritten, so callers must set it. A bad
  // argument leaves it as it was.
  int32_t hint = length ? *length : 0, len = 0;
  const SeasonStatus rc = seasonCycle(&context->interval, t, &season->interval, &len, true, hint);
  if (length && rc != SeasonStatus::kBadArgument) *length = len;
  return rc;
}

// A negative *seasonLength asks for the length to be found and written back; otherwise it is taken
// as given. first = -2 builds the season by multiplying the interval, and a value of 0 or more is,
// for weeks, the index of the 53rd week. Indexes start at 0.
SeasonIndexStatus zintSeasonIndexes(const TimeInterval* iv, double t, int32_t first, int32_t count, int32_t* indexes,
                                    int32_t* seasonLength) {
  if (!iv || !indexes || !seasonLength || count < 0) return SeasonIndexStatus::kBadSetup;
  // Zeros are what the caller finds after any later failure or when there is no season.
  fillZero(indexes, count);
  const bool dt = iv->kind == kKindDatetime;
  const bool weeks = iv->code == kIntWeek || iv->code == kIntWeekV;
  const int32_t given = *seasonLength;
  int32_t d = given;
  TimeInterval season{};
  if (iv->kind == kKindObs) {
    season = *iv;
    season.multiplier = cal::effectiveMultiplier(iv) * (given > 1 ? given : 1);
  } else if (first == -2) {
    IntervalContext c{}, r{};
    c.interval = *iv;
    const int32_t k = weeks && given <= 0 ? 52 : given;
    // For weeks, flags 5 keep zintMultiply from turning 52 weeks into a YEAR. For the rest, 17
    // lets a run of days become a longer interval.
    const SeasonStatus rc = zintMultiply(&c, k < 1 ? 1 : k, &r, weeks ? 5 : 17);
    zintContextRelease(&r);
    if (rc == SeasonStatus::kBadArgument) return SeasonIndexStatus::kBadSetup;
    season = r.interval;
    if (given < 0 && k > 1) d = *seasonLength = k;
  } else {
    int32_t found = 0;
    const SeasonStatus rc = zintSeasonCycle(iv, t, &season, &found);
    if (rc == SeasonStatus::kBadArgument) return SeasonIndexStatus::kBadSetup;
    if (rc == SeasonStatus::kDone && found > 1 && given < 0) d = *seasonLength = found;
  }
  // Also catches a negative length for which no season was found.
  if (d <= 1) return SeasonIndexStatus::kNoSeason;

  if (first >= 0 && weeks) {
    // Weeks counted from the first week of each period's season year; a 53rd week shares
    // its count with the week after it and takes the index `first` instead.
    const TimeInterval yearIv = cal::makeInterval(iv->code == kIntWeek ? "YEAR" : "YEARV", dt);
    const bool single = iv->shiftOffset == 83;
    // With single set, plain weeks are counted and divided by the multiplier further down.
    // Otherwise the interval counts in its own steps.
    const TimeInterval counter = single ? cal::makeInterval(iv->code == kIntWeek ? "WEEK" : "WEEKV", dt) : *iv;
    const int32_t extra = first > d ? 0 : first;
    const double threeDays = dt ? 3 * 86400.0 : 3;
    int64_t previous = 0;
    // Runs one period past the end, because whether the last index belongs to a shared week shows
    // only when its successor is known.
    for (int32_t i = 0; i <= count; ++i) {
      const double p = zintnx2(iv, t, i);
      // The season year of a week is the year of its fourth day.
      const double y = numIsNonFinite(p) ? kMissing : zintnx2(&yearIv, p + threeDays, 0);
      // Three days into the year is 4 January for YEAR and the Thursday of week 1 for YEARV, so
      // this finds the year's first week.
      const double fw = numIsNonFinite(y) ? kMissing : zintnx2(&counter, y + threeDays, 0);
      const double c = zintck2(&counter, fw, p);
      if (numIsNonFinite(c)) {
        fillZero(indexes, count);
        return SeasonIndexStatus::kBadSetup;
      }
      int64_t v;
      if (single) {
        v = floorDiv(static_cast<int64_t>(c), cal::effectiveMultiplier(iv));
        if (v >= d) v = extra;
      } else {
        // With d = 52 the 53rd week has count 52 and wraps to 0, the same as the week after it.
        // That repeat is what the comparison below detects.
        v = floorMod(static_cast<int64_t>(c), d);
      }
      // The earlier one of two equal neighbours is the 53rd week, so its index is corrected after
      // the fact.
      if (i > 0 && v == previous) indexes[i - 1] = extra;
      if (i < count) indexes[i] = static_cast<int32_t>(v);
      previous = v;
    }
    return SeasonIndexStatus::kDone;
  }

  if (iv->code == kIntCustom) {
    IntervalContext work{};
    work.interval = *iv;
    SeasonIndexStatus rc = SeasonIndexStatus::kDone;
    // When the length was looked up, each period is asked for its own season number. With a given
    // length only the first is asked and the rest count on, wrapping at d.
    if (given < 0) {
      for (int32_t i = 0; i < count; ++i) {
        const double s = zintCustomAdvanceSeason(&work, t, i);
        if (numIsNonFinite(s)) {
          fillZero(indexes, count);
          rc = SeasonIndexStatus::kNoSeason;
          break;
        }
        // Season numbers of custom intervals start at 1, the indexes at 0.
        indexes[i] = static_cast<int32_t>(floorMod(static_cast<int64_t>(std::floor(s)) - 1, d));
      }
    } else {
      const double s = zintCustomAdvanceSeason(&work, t, 0);
      int64_t v = 0;
      if (numIsNonFinite(s)) {
        if (d < 2) rc = SeasonIndexStatus::kNoSeason;
      } else {
        v = floorMod(static_cast<int64_t>(std::floor(s)) - 1, d);
      }
      for (int32_t i = 0; rc == SeasonIndexStatus::kDone && i < count; ++i) {
        indexes[i] = static_cast<int32_t>(v);
        if (++v >= d) v = 0;
      }
    }
    zintContextRelease(&work);
    return rc;
  }

  const double s0 = zintnx2(&season, t, 0);
  double q = numIsNonFinite(s0) ? kMissing : zintnx2(iv, s0, 0);
  // When the period holding the season start began before it, counting begins at the next one, the
  // first that starts inside the season.
  if (!numIsNonFinite(q) && q < s0) q = zintnx2(iv, s0, 1);
  const double c = numIsNonFinite(q) ? kMissing : zintck2(iv, q, t);
  if (numIsNonFinite(c)) return SeasonIndexStatus::kBadSetup;
  int64_t v = static_cast<int64_t>(c);
  if (iv->code == kIntWeekV && v >= d && first >= 0 && first <= d) v = first;
  else v = floorMod(v, d);
  // Only the first index is computed from dates. A monthly run that starts in March gives 2, 3 and
  // so on up to 11, then 0.
  for (int32_t i = 0; i < count; ++i) {
    indexes[i] = static_cast<int32_t>(v);
    if (++v >= d) v = 0;
  }
  return SeasonIndexStatus::kDone;
}

// Multiplies by k and may then rename the result to a simpler equal interval. Bits 1 and 2 of
// flags choose how the season is made, 16 adds a rule for days, and the other bits limit the
// renaming.
SeasonStatus zintMultiply(const IntervalContext* c, int32_t k, IntervalContext* r, int32_t flags) {
  if (!c || !r) return SeasonStatus::kBadArgument;
  if (k < 1) k = 1;
  // The caller's season context is linked into r, and the struct copy would replace that link with
  // the one in c.
  IntervalContext* ownSeason = r->season;
  *r = *c;
  r->season = ownSeason;
  r->customTable = nullptr;  // the table handle stays with the context that loaded it
  r->seasonLength = 0;
  const int64_t mult = static_cast<int64_t>(cal::effectiveMultiplier(&c->interval)) * k;

  char name[48];
  int32_t n;
  if (c->interval.code == kIntCustom) {
    n = customBaseName(&c->interval, name);
    n += std::snprintf(name + n, sizeof name - n, "%lld", static_cast<long long>(mult));
  } else {
    TimeInterval base;
    // The new text holds just the base name of the code and the product, so a shift is not carried
    // over: MONTH3.2 times 4 becomes MONTH12.
    if (zintFromCode(c->interval.code, &base) != 0) base = c->interval;
    n = std::snprintf(name, sizeof name, "%.*s", base.nameLength, base.name);
    if (mult >= 2) n += std::snprintf(name + n, sizeof name - n, "%lld", static_cast<long long>(mult));
  }
  TimeInterval parsed;
  zintParse(name, n, &parsed);
  r->interval = parsed;

  // What is left after removing the mode bits and 16. A value of 12 stops all renaming, 4 stops
  // weeks from becoming years, and anything above 7 stops the retail names.
  const int32_t g = flags & ~0x13;
  const uint8_t code = r->interval.code;
  if (mult != 1 && g != 12) {
    bool handled = false;
    // Replaces the result only if the new name parses, so a failure keeps the multiplied interval.
    auto become = [&](const char* base, int64_t q) {
      char text[32];
      if (q >= 2) std::snprintf(text, sizeof text, "%s%lld", base, static_cast<long long>(q));
      else std::snprintf(text, sizeof text, "%s", base);
      TimeInterval t2;
      if (zintParse(text, -1, &t2) == kParseOk) r->interval = t2;
    };
    if (g % 8 != 4 && (code == kIntWeek || code == kIntWeekV)) {
      handled = true;
      // WEEK104 becomes YEAR2, and WEEK53 becomes YEAR through the second length. WEEK26 fits
      // neither and stays, and being marked handled it is not inferred either.
      const int64_t firstLen = code == kIntWeek ? 52 : 53, secondLen = code == kIntWeek ? 53 : 52;
      const char* year = code == kIntWeek ? "YEAR" : "YEARV";
      if (mult % firstLen == 0) become(year, mult / firstLen);
      else if (mult % secondLen == 0) become(year, mult / secondLen);
    } else if (g <= 7 && code != kIntWeekV && (cal::retailPattern(code) != 0 || code == kIntYearV)) {
      handled = true;
      const int32_t pattern = cal::retailPattern(code);
      char yr[8], qtr[8];
      std::snprintf(yr, sizeof yr, "R%dYR", pattern);
      std::snprintf(qtr, sizeof qtr, "R%dQTR", pattern);
      // The largest unit wins: 12 retail months make a year, 6 make two quarters, and 4 stay
      // months. Testing 3 first would turn a year into four quarters.
      if (code == kIntR445Mon || code == kIntR454Mon || code == kIntR544Mon) {
        if (mult % 12 == 0) become(yr, mult / 12);
        else if (mult % 3 == 0) become(qtr, mult / 3);
      } else if (code == kIntR445Qtr || code == kIntR454Qtr || code == kIntR544Qtr) {
        if (mult % 4 == 0) become(yr, mult / 4);
      }
    }
    if (!handled) {
      // Inferred afresh from two successive starts of the multiplied interval.
      const TimeInterval other = c->interval;
      const double a = zintnxSeasonal(r, 0, 0, &other);
      const double b = numIsNonFinite(a) ? kMissing : zintnxSeasonal(r, a, 1, &other);
      const char kindText[2] = {static_cast<char>(r->interval.kind), 0};
      TimeInterval inferred;
      IntervalInferenceDetail detail{};
      if (zintInfer(a, b, kindText, &inferred, &detail) == InferStatus::kDone) {
        // The inferred interval is taken when it compares equal to the multiplied one. With bit
        // 16, days may also become a longer interval than WEEK without being equal.
        const double cmp = zintc(&inferred, &r->interval);
        const bool bit4 = (flags & 16) != 0;
        const bool equal = !numIsNonFinite(cmp) && cmp == 0;
        const bool dayLike = c->interval.code == kIntDay || c->interval.code == kIntWeekday;
        if (equal || (bit4 && c->interval.code == kIntDay && inferred.code > kIntWeek)) {
          // Rebuilding the name from the multiplier alone drops any shift the inference found, so
          // 7 unshifted days give plain WEEK.
          if (equal && bit4 && dayLike && c->interval.shiftOffset == 0 && inferred.code == kIntWeek) {
            char text[16];
            if (inferred.multiplier > 1) std::snprintf(text, sizeof text, "WEEK%d", inferred.multiplier);
            else std::snprintf(text, sizeof text, "WEEK");
            zintParse(text, -1, &inferred);
          }
          r->interval = inferred;
          // The format travels with the inferred interval so that the two agree.
          r->formatWidth = detail.formatWidth;
          r->formatNameLength = detail.formatNameLength;
          std::memcpy(r->formatName, detail.formatName, sizeof r->formatName);
        }
      }
    }
  }

  // Without a season context linked by the caller there is nowhere to put a season, and the length
  // stays 0.
  if (r->season) {
    const int32_t mode = flags & 3;
    // Mode 1 derives the season afresh from the new interval. The other modes begin with the
    // season of c and adapt it to k.
    if (mode == 1) {
      (void)zintSeasonCycleContext(r, 0, r->season, &r->seasonLength);  // none leaves the length 0
    } else {
      r->seasonLength = c->seasonLength;
      if (c->season) {
        // Only the contents are copied; the link to a further season stays that of the target.
        IntervalContext* keep = r->season->season;
        *r->season = *c->season;
        r->season->season = keep;
        r->season->customTable = nullptr;
      } else {
        IntervalContext copy = *c;
        // With the handle cleared, the release below frees only a table that the copy loaded
        // itself.
        copy.customTable = nullptr;
        (void)zintSeasonCycleContext(&copy, 0, r->season, &r->seasonLength);  // none leaves the length 0
        zintContextRelease(&copy);
      }
      if (mode == 2) {
        // Mode 2 stretches the season and keeps its length: MONTH in YEAR with 12, times 3, gives
        // MONTH3 in YEAR3 with 12.
        const int64_t sm = static_cast<int64_t>(cal::effectiveMultiplier(&r->season->interval)) * k;
        r->season->interval.multiplier = static_cast<int32_t>(sm > 32767 ? 32767 : sm);
      } else {
        // The season stays and its length shrinks, 12 / 3 = 4. The division drops any remainder.
        r->seasonLength /= k;
      }
    }
  }
  return SeasonStatus::kDone;
}

// Start of the period n steps from the one holding t. Outside the special cases it is zintnx2
// itself; other is the interval that x was derived from and may be null.
double zintnxSeasonal(IntervalContext* x, double t, double n, const TimeInterval* other) {
  if (!x) return kMissing;
  const TimeInterval* iv = &x->interval;
  const bool dt = iv->kind == kKindDatetime;
  const int32_t len = x->seasonLength;
  const bool special = (weekSeasonYear(x) && len <= 52) || (isoSeasonYear(x) && len <= 52) ||
                       (other && other->code == kIntWeekday && (iv->code == kIntWeek || iv->code == kIntSemiMonth)) ||
                       (other && other->code == kIntWeek && iv->code == kIntYear);
  if (!special) return zintnx2(iv, t, n);
  if (numIsNonFinite(t) || numIsNonFinite(n) || numFabs(n) > kInt32MaxDouble) return kMissing;
  // The small addend lifts a count that rounding left just under a whole number, such as
  // 2.9999999999999, to 3.
  const int64_t steps = static_cast<int64_t>(std::floor(n + 1e-12));
  const double day = toDay(t, dt);
  if (!cal::inDayRange(day)) return kMissing;
  const int64_t m = cal::effectiveMultiplier(iv);

  if (weekSeasonYear(x) && len <= 52) {
    int64_t y, j;
    sundayWeekYear(static_cast<int64_t>(day), true, &y, &j);
    // Weeks sit on a grid of 52 a year: position 50 plus 3 steps is 53, which is position 1 of the
    // next year.
    const int64_t target = j + steps * m;
    const int64_t Y = y + floorDiv(target, 52), pos = floorMod(target, 52);
    int64_t r = sundayYearStart(Y) + 7 * pos;
    // Position 0 covers two weeks after a long year, and the period starts with the earlier one,
    // the 53rd.
    if (pos == 0 && longSundayYear(Y - 1)) r -= 7;
    return cal::inDayRange(static_cast<double>(r)) ? fromDay(static_cast<double>(r), dt) : kMissing;
  }
  if (isoSeasonYear(x) && len <= 52) {
    const int64_t P = len > 0 ? len : 52;
    int64_t y;
    int32_t w, wd;
    cal::isoWeek(static_cast<int64_t>(day), &y, &w, &wd);
    const double start = fromDay(zintIsoWeekDate(static_cast<double>(y), 1, 1), dt);
    double q = zintck2(iv, start, t);
    if (numIsNonFinite(q)) return kMissing;
    double aligned = zintnxAlign(iv, start, q, "S", nullptr);
    // The count can point to a start after t; one step back must then bring it to t or before, or
    // the answer is missing.
    if (!numIsNonFinite(aligned) && aligned > t) {
      q -= 1;
      aligned = zintnxAlign(iv, start, q, "S", nullptr);
    }
    if (numIsNonFinite(aligned) || aligned > t) return kMissing;
    int64_t position = static_cast<int64_t>(q);
    // Here the 53rd week joins the week before it: with P = 52 a position of 52 becomes 51.
    if (position >= P) position -= 1;
    const int64_t target = position + steps;
    const int64_t Y = y + floorDiv(target, P), pos = floorMod(target, P);
    const double ys = zintIsoWeekDate(static_cast<double>(Y), 1, 1);
    if (numIsNonFinite(ys) || !cal::inDayRange(ys)) return kMissing;
    return zintnxAlign(iv, fromDay(ys, dt), static_cast<double>(pos), "S", nullptr);
  }
  if (iv->code == kIntWeek) {
    // Weeks that start on the work week's first work day.
    TimeInterval shifted = *iv;
    int k = 0;
    while (k < 6 && other->weekend[k]) ++k;
    // k counts the days off from Sunday on. With Saturday and Sunday off it is 1, so weeks start
    // on Monday.
    shifted.shiftOffset = k;
    return zintnx2(&shifted, t, n);
  }
  if (iv->code == kIntSemiMonth) {
    const double r = zintnx2(iv, t, n);
    if (numIsNonFinite(r)) return r;
    int64_t d = static_cast<int64_t>(toDay(r, dt));
    // A start on a day off moves forward to the next work day, from Saturday the 1st to Monday the
    // 3rd. The limit of 7 ends the loop even if all days are flagged.
    for (int k = 0; k < 7 && other->weekend[cal::weekdayIndex(d)]; ++k) ++d;
    return fromDay(static_cast<double>(d), dt);
  }
  // YEAR stepped in Sunday week-years.
  const bool fold = len < 53;
  int64_t y, j;
  sundayWeekYear(static_cast<int64_t>(day), fold, &y, &j);
  // Groups of m years are aligned to 1960: for m = 2, 1965 falls in the group that starts in 1964,
  // and one step leads to 1966.
  const int64_t block = y - floorMod(y - 1960, m);
  const int64_t Y = block + steps * m;
  int64_t r = sundayYearStart(Y);
  // The 53rd week of the year before is counted into this one when folding, so the start moves
  // back a week to include it.
  if (fold && longSundayYear(Y - 1)) r -= 7;
  return cal::inDayRange(static_cast<double>(r)) ? fromDay(static_cast<double>(r), dt) : kMissing;
}

// The counting partner of zintnxSeasonal, with the same week and year rules. Results are whole
// numbers only where the divisor m divides the distance.
double zintckSeasonal(IntervalContext* x, double a, double b, const TimeInterval* other) {
  if (!x) return kMissing;
  const TimeInterval* iv = &x->interval;
  const bool dt = iv->kind == kKindDatetime;
  const int32_t len = x->seasonLength;
  const bool weekCase = weekSeasonYear(x) || isoSeasonYear(x);
  const bool yearCase = iv->code == kIntYear && other && other->code == kIntWeek;
  if (!weekCase && !yearCase) return zintck2(iv, a, b);
  // At 53 weeks the real calendar is counted and the fraction cut off.
  if (weekCase && len > 52) {
    const double c = zintck2(iv, a, b);
    return numIsNonFinite(c) ? c : std::trunc(c);
  }
  if (numIsNonFinite(a) || numIsNonFinite(b)) return kMissing;
  const double da = toDay(a, dt), db = toDay(b, dt);
  if (!cal::inDayRange(da) || !cal::inDayRange(db)) return kMissing;
  const double m = cal::effectiveMultiplier(iv);
  if (weekSeasonYear(x)) {
    int64_t ya, pa, yb, pb;
    sundayWeekYear(static_cast<int64_t>(da), true, &ya, &pa);
    sundayWeekYear(static_cast<int64_t>(db), true, &yb, &pb);
    // From position 50 to position 1 of the next year is 52 + 1 - 50 = 3 weeks.
    return static_cast<double>((yb - ya) * 52 + pb - pa) / m;
  }
  if (isoSeasonYear(x)) {
    int64_t ya, yb;
    int32_t wa, wb, wd;
    cal::isoWeek(static_cast<int64_t>(da), &ya, &wa, &wd);
    cal::isoWeek(static_cast<int64_t>(db), &yb, &wb, &wd);
    // Week 53 and week 1 of the next year give the same distance, since 52 + 1 is 53 as well.
    return static_cast<double>((yb - ya) * 52 + wb - wa) / m;
  }
  // Both dates move to the start of their year group first, so the year difference is a multiple
  // of m and the quotient is whole.
  const double sa = zintnxSeasonal(x, a, 0, other), sb = zintnxSeasonal(x, b, 0, other);
  if (numIsNonFinite(sa) || numIsNonFinite(sb)) return kMissing;
  // Must match the folding used in zintnxSeasonal: a start moved back into a 53rd week is read as
  // the following year only when folded.
  const bool fold = len < 53;
  int64_t ya, yb, j;
  sundayWeekYear(static_cast<int64_t>(toDay(sa, dt)), fold, &ya, &j);
  sundayWeekYear(static_cast<int64_t>(toDay(sb, dt)), fold, &yb, &j);
  return static_cast<double>(yb - ya) / m;
}

}  // namespace qtx
