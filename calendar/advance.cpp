// Advancing a time value by whole intervals, aligning within an interval, and the unit in
// which an interval's shift is counted.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "calendar/interval_internal.h"
#include "numeric/basics.h"

namespace qtx {

namespace {

using cal::floorDiv;
using cal::floorMod;

// n times a period length must stay inside 32 bits together with the day range.
constexpr int64_t kStepGuard = 2140894312;

// Tests |n| * length against the guard by division, so the product is never formed. For length 7,
// n = 305842044 passes and 305842045 does not.
bool stepTooLarge(int64_t n, int64_t length) {
  if (n == 0) return false;
  const int64_t an = n < 0 ? -n : n;
  return kStepGuard / an < length;
}

// Returns the first day of the interval n steps from the one containing day t, or missing when the
// step is too large.
double advanceDays(const TimeInterval* iv, int64_t t, int64_t n) {
  const int32_t m = cal::effectiveMultiplier(iv) < 2 ? 1 : iv->multiplier;
  const int64_t s = iv->shiftOffset;
  switch (iv->code) {
    case kIntYearV: {
      int64_t y;
      int32_t w, wd;
      cal::isoWeek(t, &y, &w, &wd);
      // The shift is in weeks, split into years of 52 and a remainder: 60 gives start week 9 and
      // one extra year.
      const int64_t startWeek = floorMod(s, 52) + 1;
      // Year blocks are counted from 1960, so 1967 with multiplier 5 falls in the block of 1965.
      // If the block's start week lies after t, t belongs to the block before: week 3 of 1967 with
      // start week 9 and multiplier 1 gives 1966.
      int64_t l = y - floorMod(y - 1960, m) + floorDiv(s, 52);
      if (l > y || (l == y && w < startWeek)) l -= m;
      return zintIsoWeekDate(static_cast<double>(l + static_cast<int64_t>(m) * n), static_cast<double>(startWeek), 1);
    }
    case kIntWeekday: return zintnxWeekday(iv, static_cast<double>(t), n, m, iv->shiftOffset);
    case kIntDay: case kIntWeek: case kIntWeekV: {
      const int64_t L = iv->code == kIntDay ? m : 7 * static_cast<int64_t>(m);
      // Block starts are the day numbers equal to sh modulo L. Unshifted single weeks containing
      // day 0 therefore start at day -5 for kIntWeek and -4 for kIntWeekV.
      const int64_t sh = iv->code == kIntDay ? s : iv->code == kIntWeek ? s - 5 : s - 4;
      if (stepTooLarge(n, L)) return kMissing;
      if (L == 1) return static_cast<double>(t + n);
      const int64_t o = sh != 0 ? L - sh : 0;
      return static_cast<double>(L * (n + floorDiv(t + o, L)) - o);
    }
    default: return yearbase(iv->code, static_cast<double>(t), n, m, iv->shiftOffset);
  }
}

}  // namespace

// Turns the date into a count of months, half months or ten-day parts since January 1960, steps
// that count in blocks of m, and turns the block's start back into a date. Quarters, half years
// and years are months with a larger m.
double yearbase(int32_t code, double date, int64_t n, int32_t multiplier, int32_t shiftOffset) {
  int64_t m = multiplier < 1 ? 1 : multiplier;
  const int32_t pattern = cal::retailPattern(code);
  int32_t month, day, year;
  if (zintRetailMonth(&month, &day, &year, date, pattern) != RetailStatus::kDone) return kMissing;
  const int64_t mi = 12 * (static_cast<int64_t>(year) - 1960) + month - 1;
  int64_t index, h, g;
  switch (code) {
    // g is the number of units in a year and h an upper bound on a unit's days, used for the step
    // guard. 25 March 1960 gives 3 * 2 + 1 + 1 = 8, which maps back to month 3, day 21.
    case kIntTenDay: index = 3 * mi + (day > 20) + (day > 10); h = 11; g = 36; break;
    case kIntSemiMonth: index = 2 * mi + (day > 15); h = 16; g = 24; break;
    case kIntMonth: case kIntR445Mon: case kIntR454Mon: case kIntR544Mon: index = mi; h = 31; g = 12; break;
    case kIntQtr: case kIntR445Qtr: case kIntR454Qtr: case kIntR544Qtr: index = mi; m *= 3; h = 31; g = 12; break;
    case kIntSemiYear: index = mi; m *= 6; h = 31; g = 12; break;
    case kIntYear: case kIntR445Yr: case kIntR454Yr: case kIntR544Yr: index = mi; m *= 12; h = 31; g = 12; break;
    default:
      cal::internalError("zintnx2: yearbase: bad intcode=%i", code);
      return kMissing;
  }
  const int64_t s = shiftOffset != 0 ? m - shiftOffset : 0;
  if (stepTooLarge(n, m * h)) return kMissing;
  // Quarters with offset 1 have m = 3 and s = 2. June 1960 is index 5, so n = 0 gives 3 * 2 - 2 =
  // 4, May, and n = 1 gives 7, August.
  const int64_t target = m == 1 ? index + n : m * (n + floorDiv(index + s, m)) - s;
  // Floor division keeps dates before 1960 right: target -1 with g = 12 is December 1959, not a
  // month of 1960.
  const int64_t y = floorDiv(target, g) + 1960;
  int64_t mm, dd = 1;
  if (code == kIntTenDay) {
    mm = floorMod(target, 36) / 3 + 1;
    dd = 1 + 10 * floorMod(target, 3);
  } else if (code == kIntSemiMonth) {
    mm = floorMod(target, 24) / 2 + 1;
    dd = floorMod(target, 2) ? 16 : 1;
  } else {
    mm = floorMod(target, 12) + 1;
  }
  if (pattern == 0) return calDateFromMdy(mm, dd, y);
  // Retail months start on day 1 of a week; adding 1 turns the table entry into a week number.
  return zintIsoWeekDate(static_cast<double>(y), cal::retailMonthStarts(pattern)[mm - 1] + 1, 1);
}

// Counts in work days, so the starting day is first moved back to a work day. A multiplier groups
// work days into blocks and the result is the first day of a block.
double zintnxWeekday(const TimeInterval* iv, double dayValue, int64_t n, int32_t multiplier, int32_t shiftOffset) {
  const int64_t W = iv->workDays;
  const int64_t m = multiplier < 1 ? 1 : multiplier;
  // The guard covers n * m, which is formed further down.
  if (W < 1 || W > 7 || stepTooLarge(n, m)) return kMissing;
  int64_t d = cal::backToWorkDay(iv, static_cast<int64_t>(dayValue));
  // Moves by k work days (k of either sign) from a work day: whole weeks first.
  auto stepWorkDays = [&](int64_t k) {
    // Floor division leaves a remainder of 0 to W - 1, so the day loop only runs forward. With W =
    // 5 and a Saturday and Sunday weekend, -3 from a Wednesday goes back 7 days and then forward 2
    // work days to Friday.
    d += 7 * floorDiv(k, W);
    for (int64_t r = floorMod(k, W); r > 0; --r) {
      // Bounds the search to seven days should the flags mark the whole week as weekend.
      int guard = 0;
      do ++d;
      while (iv->weekend[cal::weekdayIndex(d)] && ++guard < 7);
    }
  };
  if (m > 1) {
    const int64_t s = shiftOffset != 0 ? m - shiftOffset : 0;
    // Work days already passed in the current block; they must be undone before n blocks are
    // added.
    const int64_t past = floorMod(cal::workDayNumber(iv, d) + s, m);
    stepWorkDays(-past);
    n *= m;
  }
  stepWorkDays(n);
  return static_cast<double>(d);
}

// Returns the start of the interval nValue steps from the one containing t. Step 0 gives the start
// of t's own interval, which the alignment code relies on.
double zintnx2(const TimeInterval* iv, double t, double nValue) {
  if (!iv) return kMissing;
  const bool custom = cal::isCustom(iv);
  // Custom intervals accept certain non-finite values as positions, so these must get past the
  // missing test.
  if (numIsNonFinite(t) && !(custom && cal::isCustomPosition(t))) return kMissing;
  if (numIsNonFinite(nValue) || numFabs(nValue) > kInt32MaxDouble) return kMissing;
  // The small addition lifts a value just below a whole number, such as 2.9999999999999, to 3.
  // Fractions otherwise round down, so -1.5 becomes -2.
  const int64_t n = static_cast<int64_t>(std::floor(nValue + 1e-12));
  if (custom) {
    cal::CustomContext work(iv);
    return zintCustomAdvanceBegin(&work.ctx, numIsNonFinite(t) ? t : std::floor(t + 1e-12), static_cast<double>(n));
  }
  if (numFabs(t) > 9.0e15) return kMissing;  // beyond every time value, and beyond exact integers
  t = std::floor(t + 1e-12);
  if (iv->code == kIntObs) {
    if (iv->kind != kKindObs) return kMissing;
    const double m = iv->multiplier;
    if (iv->multiplier <= 1) return t + static_cast<double>(n);
    double r = std::floor(t / m) * m + m * static_cast<double>(n);
    if (iv->shiftOffset != 0) r += iv->shiftOffset;
    return r;
  }
  // Codes from kIntDay up work on day numbers. A datetime is reduced to its day and comes back as
  // midnight: t = 90000 is day 1, and one DAY step gives 172800.
  if (iv->code >= kIntDay) {
    const bool seconds = iv->kind == kKindDatetime;
    if (!seconds && iv->kind != kKindDate) return kMissing;
    const double day = seconds ? std::floor(t / 86400.0) : t;
    // The range test comes before the cast to an integer.
    if (!cal::inDayRange(day)) return kMissing;
    const double r = advanceDays(iv, static_cast<int64_t>(day), n);
    if (numIsNonFinite(r) || !cal::inDayRange(r)) return kMissing;
    return seconds ? r * 86400.0 : r;
  }
  if (iv->kind != kKindDatetime) return kMissing;
  double u;
  switch (iv->code) {
    case kIntSecond: u = 1; break;
    case kIntMinute: u = 60; break;
    case kIntHour: u = 3600; break;
    default:
      cal::internalError("zintnx2: bad intcode=%i", iv->code);
      return kMissing;
  }
  const double L = (iv->multiplier < 1 ? 1 : iv->multiplier) * u;
  const double o = iv->shiftOffset != 0 ? L - iv->shiftOffset * u : 0;
  // For 15-minute intervals with offset 5, L = 900 and o = 600. t = 4000 then gives floor(4600 /
  // 900) * 900 - 600 = 3900, five minutes past the hour.
  return (static_cast<double>(n) + std::floor((t + o) / L)) * L - o;
}

// Writes the unit's name as text and has it parsed, so the unit is set up the same way as an
// interval given by name.
ShiftUnitStatus zintShiftUnit(const TimeInterval* iv, TimeInterval* unit) {
  if (!iv || !unit) return ShiftUnitStatus::kBadArgument;
  const bool dt = iv->kind == kKindDatetime;
  const char* base = nullptr;
  switch (iv->code) {
    case kIntNone: base = "NONE"; break;
    case kIntObs: base = "OBS"; break;
    case kIntSecond: base = "SECOND"; break;
    case kIntMinute: base = "MINUTE"; break;
    case kIntHour: base = "HOUR"; break;
    case kIntDay: case kIntWeek: case kIntWeekV: base = "DAY"; break;
    case kIntWeekday: base = "WEEKDAY"; break;
    case kIntTenDay: base = "TENDAY"; break;
    case kIntSemiMonth: base = "SEMIMONTH"; break;
    case kIntMonth: case kIntQtr: case kIntSemiYear: case kIntYear: base = "MONTH"; break;
    case kIntR445Mon: case kIntR445Qtr: case kIntR445Yr: base = "R445MON"; break;
    case kIntR454Mon: case kIntR454Qtr: case kIntR454Yr: base = "R454MON"; break;
    case kIntR544Mon: case kIntR544Qtr: case kIntR544Yr: base = "R544MON"; break;
    case kIntYearV: base = "WEEKV"; break;
    case kIntCustom: {
      // The custom interval itself, without multiplier and shift.
      if (zintParse(iv->name, iv->nameLength, unit) != kParseOk) {
        std::memset(unit, 0, sizeof *unit);
        return ShiftUnitStatus::kNone;
      }
      int32_t n = iv->nameLength;
      const bool plain = unit->multiplier <= 1 && unit->shiftOffset == 0;
      // Strips a trailing multiplier and shift from the name. When neither is in effect only '1'
      // and '.' are removed, so other digits that belong to the name stay.
      while (n > 0 && ((plain ? iv->name[n - 1] == '1' : std::isdigit(static_cast<unsigned char>(iv->name[n - 1]))) ||
                       iv->name[n - 1] == '.'))
        --n;
      if (n > 0 && n < iv->nameLength) {
        TimeInterval cut;
        // The cut name is used only if it parses; otherwise the unit stays the full interval.
        if (zintParse(iv->name, n, &cut) == kParseOk) *unit = cut;
      }
      return ShiftUnitStatus::kDone;
    }
    default:
      std::memset(unit, 0, sizeof *unit);
      return ShiftUnitStatus::kNone;
  }
  char text[32];
  int32_t len = std::snprintf(text, sizeof text, "%s%s", dt && iv->code > kIntObs ? "DT" : "", base);
  if (iv->code == kIntWeekday) {
    const bool standard = iv->workDays == 5 && iv->weekend[0] && iv->weekend[6];
    if (!standard) {
      // Weekend days are written as digits from 1, so flags 5 and 6 alone give WEEKDAY67W. The
      // longest text, with DT and seven digits, has 17 characters and fits the buffer.
      for (int k = 0; k < 7; ++k)
        if (iv->weekend[k]) text[len++] = static_cast<char>('1' + k);
      text[len++] = 'W';
      text[len] = 0;
    }
  }
  zintParse(text, len, unit);
  return ShiftUnitStatus::kDone;
}

// Only the first letter of alignment counts, in either case: M middle, E end, S same position.
// Null or another letter means the beginning.
double zintnxAlign(const TimeInterval* iv, double t, double nValue, const char* alignment, TimeInterval* unit) {
  if (!iv || numIsNonFinite(nValue)) return kMissing;
  const bool custom = cal::isCustom(iv);
  char a = alignment ? static_cast<char>(std::toupper(static_cast<unsigned char>(alignment[0]))) : 'B';
  if (a != 'M' && a != 'E' && a != 'S') a = 'B';
  const double b = zintnx2(iv, t, nValue);
  if (numIsNonFinite(b)) {
    // For a custom interval this one missing value does not end the work, since the interval may
    // still have an end; a midpoint needs both ends, so M gives up.
    if (!(custom && cal::sameBits(b, cal::missingM()))) return b;
    if (a == 'M') return kMissing;
  }
  if (a == 'E') {
    if (custom) {
      cal::CustomContext work(iv);
      return zintCustomAdvanceEnd(&work.ctx, numIsNonFinite(t) ? t : std::floor(t + 1e-12), std::floor(nValue + 1e-12));
    }
    // The end is one unit, a day or a second, before the next interval starts.
    const double next = zintnx2(iv, t, nValue + 1);
    return numIsNonFinite(next) ? next : next - 1;
  }
  if (a == 'M') {
    double end;
    if (custom) {
      cal::CustomContext work(iv);
      end = zintCustomAdvanceEnd(&work.ctx, numIsNonFinite(t) ? t : std::floor(t + 1e-12), std::floor(nValue + 1e-12));
      if (numIsNonFinite(end)) return end;
    } else {
      const double next = zintnx2(iv, b, 1);
      if (numIsNonFinite(next)) return next;
      end = next - 1;
    }
    return std::floor((b + end) / 2);
  }
  if (a == 'S' && !custom) {
    TimeInterval U;
    // unit acts as a cache: a cleared one is filled on the first call and reused after that. The
    // caller must clear it before changing to another interval.
    if (unit && (unit->code != 0 || unit->kind != 0)) {
      U = *unit;
    } else {
      (void)zintShiftUnit(iv, &U);  // none leaves U cleared
      if (unit) *unit = U;
    }
    const double p = zintnx2(iv, t, 0);
    // k is the number of shift units from the start of t's interval to t. The same k is applied in
    // the target interval, and t's distance into its unit is added on top.
    const double k = zintck2(&U, p, t);
    if (numIsNonFinite(k)) return kMissing;
    const double u0 = zintnx2(&U, p, k), u1 = zintnx2(&U, b, k);
    const double limitA = zintnx2(iv, t, nValue + 1), limitB = zintnx2(&U, b, k + 1);
    if (numIsNonFinite(u0) || numIsNonFinite(u1) || numIsNonFinite(limitA) || numIsNonFinite(limitB))
      return kMissing;
    const double candidate = t - u0 + u1;
    // The result may leave neither the target interval nor the matching unit. 29 February 1960
    // plus one YEAR gives the candidate 1 March 1961, which reaches the unit's limit and becomes
    // 28 February.
    const double limit = limitA < limitB ? limitA : limitB;
    if (candidate < limit) return candidate;
    if (U.code < kIntDay) return limit - 1;
    // The last day (or work day) before the limit, at t's time of day for datetimes.
    const bool dt = iv->kind == kKindDatetime;
    // A WEEKDAY unit is kept so that stepping back lands on a work day; other units use plain
    // days.
    TimeInterval dayUnit = U.code == kIntWeekday ? U : cal::makeInterval("DAY", dt);
    dayUnit.kind = dt ? kKindDatetime : kKindDate;
    double last = zintnx2(&dayUnit, limit - 1, 0);
    if (numIsNonFinite(last)) return kMissing;
    // last is a midnight here, so t's seconds since midnight are added back.
    if (dt) last += t - std::floor(t / 86400.0) * 86400.0;
    return last;
  }
  // Reached for the beginning, and for S with a custom interval, which is treated as the
  // beginning.
  return b;
}

}  // namespace qtx
