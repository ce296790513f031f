// Counting interval boundaries between two time values, and how two intervals nest.
#include <cstring>
#include <initializer_list>

#include "calendar/interval_internal.h"

namespace qtx {

namespace {

using cal::floorDiv;
using cal::floorMod;

constexpr double kLargestCountable = 1.3407807929942597e152;

// Floor-divided period indexes with an offset: the count of boundaries between A and B.
double periodDifference(int64_t a, int64_t b, int64_t length, int64_t shift) {
  if (length == 1) return static_cast<double>(b - a);
  // Adding length - shift places the boundaries at values equal to shift modulo length. With
  // length 7 and shift 2, o is 5: value 1 gives 6 / 7 = 0 and value 2 gives 7 / 7 = 1, so going
  // from 1 to 2 crosses one boundary.
  const int64_t o = shift != 0 ? length - shift : 0;
  return static_cast<double>(floorDiv(b + o, length) - floorDiv(a + o, length));
}

// Month index (months since January 1960) and day of a date in a calendar pattern.
bool monthIndex(int64_t day, int32_t pattern, int64_t* mi, int32_t* dom) {
  int32_t m, d, y;
  // On failure both outputs stay unset, so callers must test the result before using them. March
  // 1961 gives 12 * 1 + 3 - 1 = 14.
  if (zintRetailMonth(&m, &d, &y, static_cast<double>(day), pattern) != RetailStatus::kDone) return false;
  *mi = 12 * (static_cast<int64_t>(y) - 1960) + m - 1;
  *dom = d;
  return true;
}

// Counting for intervals of whole days and longer, on day numbers.
double countDays(const TimeInterval* iv, int64_t a, int64_t b) {
  const int64_t m = cal::effectiveMultiplier(iv);
  const int64_t s = iv->shiftOffset;
  switch (iv->code) {
    case kIntDay: return periodDifference(a, b, m, s);
    // The - 5 puts unshifted week starts on day numbers that are 2 modulo 7, Sundays when day 0 is
    // Friday 1 January 1960; the - 4 of the next case makes them Mondays. The shift counts days.
    case kIntWeek: return periodDifference(a, b, 7 * m, s - 5);
    case kIntWeekV: return periodDifference(a, b, 7 * m, s - 4);
    case kIntWeekday: {
      const int64_t na = cal::workDayNumber(iv, cal::backToWorkDay(iv, a));
      const int64_t nb = cal::workDayNumber(iv, cal::backToWorkDay(iv, b));
      if (m == 1) return static_cast<double>(nb - na);
      return periodDifference(na, nb, m, s);
    }
    // Years are measured in ISO weeks with exactly 52 indexes a year, so week 53 shares the index
    // of week 52. Week 53 of 1959 gives -1 and week 1 of 1960 gives 0, which keeps each year start
    // at a multiple of 52. The shift counts weeks.
    case kIntYearV: {
      int64_t ya, yb;
      int32_t wa, wb, wd;
      cal::isoWeek(a, &ya, &wa, &wd);
      cal::isoWeek(b, &yb, &wb, &wd);
      const int64_t ia = 52 * (ya - 1960) + (wa < 52 ? wa : 52) - 1;
      const int64_t ib = 52 * (yb - 1960) + (wb < 52 ? wb : 52) - 1;
      return periodDifference(ia, ib, 52 * m, s);
    }
    default: break;
  }
  int64_t months;
  switch (iv->code) {
    case kIntTenDay: case kIntSemiMonth: case kIntMonth: case kIntR445Mon: case kIntR454Mon: case kIntR544Mon:
      months = 1;
      break;
    case kIntQtr: case kIntR445Qtr: case kIntR454Qtr: case kIntR544Qtr: months = 3; break;
    case kIntSemiYear: months = 6; break;
    case kIntYear: case kIntR445Yr: case kIntR454Yr: case kIntR544Yr: months = 12; break;
    default:
      cal::internalError("zintck2: invalid intcode=%i", iv->code);
      return kMissing;
  }
  const int32_t pattern = cal::retailPattern(iv->code);
  int64_t ma, mb;
  int32_t da, db;
  if (!monthIndex(a, pattern, &ma, &da) || !monthIndex(b, pattern, &mb, &db)) return kMissing;
  // Each month is split after days 10 and 20, the last part running to the month's end. Day 25 in
  // month index 2 gives 3 * 2 + 1 + 1 = 8.
  if (iv->code == kIntTenDay)
    return periodDifference(3 * ma + (da > 10) + (da > 20), 3 * mb + (db > 10) + (db > 20), m, s);
  if (iv->code == kIntSemiMonth) return periodDifference(2 * ma + (da > 15), 2 * mb + (db > 15), m, s);
  return periodDifference(ma, mb, months * m, s);
}

}  // namespace

// Returns how many period starts lie after a and up to b, negative when b is earlier; missing
// means the pair cannot be counted. Custom intervals must branch off before the flooring and the
// kind checks, since their arguments may be special missing values that stand for positions in the
// table.
double zintck2(const TimeInterval* iv, double a, double b) {
  if (!iv) return kMissing;
  const bool custom = cal::isCustom(iv);
  for (double v : {a, b}) {
    // This test comes first because a NaN is never greater than the limit and would slip through
    // the magnitude check. Special missing values are accepted only for a custom interval.
    if (numIsNonFinite(v)) {
      if (!(custom && cal::isCustomPosition(v))) return kMissing;
    } else if (numFabs(v) > kLargestCountable) {
      return kMissing;
    }
  }
  if (custom) {
    cal::CustomContext work(iv);
    return zintCustomCount(&work.ctx, numIsNonFinite(a) ? a : std::floor(a), numIsNonFinite(b) ? b : std::floor(b));
  }
  a = std::floor(a);
  b = std::floor(b);
  const int64_t m = cal::effectiveMultiplier(iv);
  if (iv->code == kIntObs) {
    if (iv->kind != kKindObs) return kMissing;
    return std::floor(b / static_cast<double>(m)) - std::floor(a / static_cast<double>(m));
  }
  // This relies on the order of the interval codes: those from kIntDay upward work on day numbers,
  // the remaining lower ones on seconds.
  if (iv->code >= kIntDay) {
    if (iv->kind == kKindDatetime) {
      // Flooring, not truncation, puts one second before midnight of day 0 into day -1.
      a = std::floor(a / 86400.0);
      b = std::floor(b / 86400.0);
    } else if (iv->kind != kKindDate) {
      return kMissing;
    }
    // The range check has to precede the casts, since converting a double outside the int64_t
    // range is undefined.
    if (!cal::inDayRange(a) || !cal::inDayRange(b)) return kMissing;
    return countDays(iv, static_cast<int64_t>(a), static_cast<int64_t>(b));
  }
  double u;
  switch (iv->code) {
    case kIntSecond: u = 1; break;
    case kIntMinute: u = 60; break;
    case kIntHour: u = 3600; break;
    default:
      cal::internalError("zintck2: bad intcode=%i", iv->code);
      return kMissing;
  }
  if (iv->kind == kKindDate) {
    a *= 86400.0;
    b *= 86400.0;
  } else if (iv->kind != kKindDatetime) {
    return kMissing;
  }
  // Same boundary rule as periodDifference, kept in doubles because values up to kLargestCountable
  // do not fit int64_t. With two hours and shift 1, length is 7200 and o is 3600, so second 3599
  // gives 0 and second 3600 gives 1.
  const double length = static_cast<double>(m) * u;
  if (length == 1) return b - a;
  const double o = iv->shiftOffset != 0 ? length - iv->shiftOffset * u : 0;
  return std::floor((b + o) / length) - std::floor((a + o) / length);
}

// ---- zintc ---------------------------------------------------------------------------

namespace {

enum Family {
  kFamObs, kFamSub, kFamDay, kFamWeekday, kFamWeek, kFamWeekV, kFamYearV, kFamTenDay, kFamSemiMonth,
  kFamMonths, kFamRetail, kFamCustom, kFamUnknown
};

Family familyOf(int32_t code) {
  switch (code) {
    case kIntObs: return kFamObs;
    case kIntSecond: case kIntMinute: case kIntHour: return kFamSub;
    case kIntDay: return kFamDay;
    case kIntWeekday: return kFamWeekday;
    case kIntWeek: return kFamWeek;
    case kIntWeekV: return kFamWeekV;
    case kIntYearV: return kFamYearV;
    case kIntTenDay: return kFamTenDay;
    case kIntSemiMonth: return kFamSemiMonth;
    case kIntMonth: case kIntQtr: case kIntSemiYear: case kIntYear: return kFamMonths;
    case kIntR445Mon: case kIntR454Mon: case kIntR544Mon: case kIntR445Qtr: case kIntR454Qtr:
    case kIntR544Qtr: case kIntR445Yr: case kIntR454Yr: case kIntR544Yr:
      return kFamRetail;
    case kIntCustom: return kFamCustom;
    default: return kFamUnknown;
  }
}

// Any code other than second or minute yields 3600, so call it only for the kFamSub family.
int64_t secondsOf(int32_t code) { return code == kIntSecond ? 1 : code == kIntMinute ? 60 : 3600; }

// Months in one base interval of the month and retail families.
int64_t monthsOf(int32_t code) {
  switch (code) {
    case kIntQtr: case kIntR445Qtr: case kIntR454Qtr: case kIntR544Qtr: return 3;
    case kIntSemiYear: return 6;
    case kIntYear: case kIntR445Yr: case kIntR454Yr: case kIntR544Yr: return 12;
    default: return 1;
  }
}

// True when whole periods fill a day exactly: 21600 passes, 25200 leaves 10800 over and fails. The
// test for a positive length guards the modulo.
bool dividesDay(int64_t seconds) { return seconds > 0 && seconds <= 86400 && 86400 % seconds == 0; }

// The outcome of a row of the table: a value, or lengths and start offsets for the nest test.
struct Nest {
  bool decided = false;
  double value = 0;
  int64_t la = 0, ha = 0, lb = 0, hb = 0;
};
Nest decided(double v) {
  Nest n;
  n.decided = true;
  n.value = v;
  return n;
}
Nest lengths(int64_t la, int64_t ha, int64_t lb, int64_t hb) {
  Nest n;
  n.la = la;
  n.ha = ha;
  n.lb = lb;
  n.hb = hb;
  return n;
}

// A positive n means one A holds n of B, a negative one that B holds n of A, and 0 that they
// coincide. missingM reports lengths that do not divide, missingS starts that do not line up.
// Lengths 12 and 3 with starts 0 give 4; swapped they give -4.
double nestTest(const Nest& n) {
  if (n.la <= 0 || n.lb <= 0) return kMissing;
  if (n.la == n.lb) return n.ha == n.hb ? 0.0 : cal::missingS();
  // The longer interval's start is reduced modulo the shorter length before comparing. Lengths 2
  // and 6 with starts 1 and 3 give 3 mod 2 = 1, a match, hence -3.
  if (n.lb > n.la) {
    if (n.lb % n.la != 0) return cal::missingM();
    return n.ha == floorMod(n.hb, n.la) ? -static_cast<double>(n.lb / n.la) : cal::missingS();
  }
  if (n.la % n.lb != 0) return cal::missingM();
  return n.hb == floorMod(n.ha, n.lb) ? static_cast<double>(n.la / n.lb) : cal::missingS();
}

// Years compared: equal 0, +a/b or -b/a when one is a multiple of the other, else missing.
double compareYears(int64_t ya, int64_t yb) {
  if (ya == yb) return 0;
  if (yb > 0 && ya % yb == 0) return static_cast<double>(ya / yb);
  if (ya > 0 && yb % ya == 0) return -static_cast<double>(yb / ya);
  return kMissing;
}

// WEEKDAY against WEEK, in either order.
Nest weekdayAgainstWeek(const TimeInterval* weekday, const TimeInterval* week, bool weekdayIsA) {
  const int64_t W = weekday->workDays;
  const int64_t mD = cal::effectiveMultiplier(weekday), sD = weekday->shiftOffset;
  const int64_t mW = cal::effectiveMultiplier(week), sW = week->shiftOffset;
  // The WEEKDAY multiplier must cover whole work weeks: with five work days 5 and 10 pass, 3 does
  // not. Testing W first also guards the modulo and the division below.
  if (W < 1 || mD < W || mD % W != 0) return decided(weekdayIsA ? kMissing : cal::missingM());
  const int64_t E = 7 * mD / W;
  // Start of the WEEKDAY interval in days from Friday (weekday index 5).
  int idx = 5;
  int64_t j = 0;
  for (int k = 0; k < 7 && weekday->weekend[idx]; ++k) {
    idx = (idx + 6) % 7;
    --j;
  }
  // Moves ahead one work day per unit of shift while j counts calendar days. With Saturday and
  // Sunday off, a shift of 1 goes from Friday to Monday and adds 3.
  for (int64_t walked = 0; walked < sD; ++walked) {
    int k = 0;
    do {
      idx = (idx + 1) % 7;
      ++j;
    } while (weekday->weekend[idx] && ++k < 7);
  }
  if (j < 0) j += E;
  // Brings the week's start to the same origin, days after a Friday: no shift and E = 7 give 2, a
  // Sunday.
  const int64_t weekStart = floorMod(sW + E - 5, E);
  if (weekdayIsA) return lengths(mD, j, mW * W, weekStart);
  return lengths(mW * W, weekStart, mD, j);
}

// Against a WEEKDAY B, an interval of whole weeks (length la weeks, shift sA).
Nest weeksAgainstWeekday(int64_t laWeeks, int64_t sA, const TimeInterval* b) {
  if (cal::effectiveMultiplier(b) >= 2) return decided(cal::missingM());
  int64_t ha = sA + 5;
  const int64_t span = 7 * laWeeks;
  for (int k = 0; k < 7 && b->weekend[cal::weekdayIndex(ha)]; ++k) {
    --ha;
    if (ha < 0) ha = span - 1;
  }
  return lengths(laWeeks * b->workDays, ha, cal::effectiveMultiplier(b), b->shiftOffset);
}

// Chooses the row by A's family and the column by B's, and yields either a final answer or numbers
// for nestTest. The rows are not mirror images: DAY against WEEKV is missing while WEEKV against
// DAY produces lengths, so swapping the arguments can do more than flip the sign.
Nest compareRow(const TimeInterval* A, const TimeInterval* B) {
  const Family fa = familyOf(A->code), fb = familyOf(B->code);
  const int64_t mA = cal::effectiveMultiplier(A), mB = cal::effectiveMultiplier(B);
  const int64_t sA = A->shiftOffset, sB = B->shiftOffset;
  // Families left out here answer for an unknown B themselves: an unknown A is reported by the
  // default branch, and the custom and observation rows need no B code.
  if (fb == kFamUnknown && fa != kFamUnknown && fa != kFamCustom && fa != kFamObs) {
    cal::internalError("zintc: forgot a B code: %i", B->code);
    return decided(kMissing);
  }
  switch (fa) {
    case kFamObs:
      if (fb == kFamObs) return lengths(mA, sA, mB, sB);
      return decided(cal::missingB());

    case kFamSub: {
      const int64_t u = secondsOf(A->code), la = mA * u, ha = sA * u;
      switch (fb) {
        case kFamSub: return lengths(la, ha, mB * secondsOf(B->code), sB * secondsOf(B->code));
        case kFamDay: return lengths(la, ha, 86400 * mB, 86400 * sB);
        case kFamWeek: return lengths(la, ha, 604800 * mB, 86400 * sB);
        case kFamTenDay: return lengths(la, ha, 864000 * mB, 86400 * sB);
        // These hold no fixed number of seconds, so -1 says only that A nests in B, which needs A
        // to fill a day evenly.
        case kFamWeekday: case kFamSemiMonth: case kFamMonths:
          return decided(dividesDay(la) ? -1.0 : kMissing);
        case kFamCustom: return decided(kMissing);
        default: return decided(cal::missingB());
      }
    }

    case kFamDay:
      switch (fb) {
        case kFamSub: {
          const int64_t u = secondsOf(B->code), perDay = 86400 / u;
          return lengths(perDay * mA, perDay * sA, mB, sB);
        }
        case kFamDay: return lengths(mA, sA, mB, sB);
        // Moves the week's start to the day numbering, as countDays does: no shift gives 7 - 5 =
        // 2, so a seven-day interval shifted by 2 days coincides with a week.
        case kFamWeek: return lengths(mA, sA, 7 * mB, floorMod(sB + 7 * mB - 5, 7 * mB));
        case kFamWeekday: return decided(mA == 1 ? -1.0 : kMissing);
        case kFamTenDay: case kFamSemiMonth: case kFamMonths:
          return decided(mA == 1 && sA == 0 ? -1.0 : kMissing);
        case kFamObs: return decided(cal::missingB());
        default: return decided(kMissing);
      }

    case kFamWeekday:
      switch (fb) {
        case kFamSub: return decided(dividesDay(mB * secondsOf(B->code)) ? 1.0 : kMissing);
        case kFamDay: return decided(mB < 2 ? 1.0 : kMissing);
        case kFamWeekday:
          if (A->workDays != B->workDays || std::memcmp(A->weekend, B->weekend, 7) != 0) return decided(kMissing);
          return lengths(mA, sA, mB, sB);
        case kFamWeek: return weekdayAgainstWeek(A, B, true);
        case kFamCustom: return decided(kMissing);
        default: return decided(cal::missingB());
      }

    case kFamWeek:
      switch (fb) {
        case kFamSub:
          if (B->code == kIntSecond) return lengths(604800 * mA, 86400 * sA, mB, sB);
          if (B->code == kIntMinute) return lengths(10080 * mA, 1440 * sA, mB, sB);
          return lengths(168 * mA, 24 * sA, mB, sB);
        case kFamDay: return lengths(7 * mA, floorMod(sA + 7 * mA - 5, 7 * mA), mB, sB);
        case kFamWeek: return lengths(mA, sA, mB, sB);
        case kFamWeekday: return weekdayAgainstWeek(B, A, false);
        case kFamCustom: return decided(kMissing);
        default: return decided(cal::missingB());
      }

    case kFamWeekV: case kFamYearV: {
      const bool yearv = fa == kFamYearV;
      // YEARV counts as 52 weeks, matching the index used in countDays.
      const int64_t la = yearv ? 52 * mA : mA;
      switch (fb) {
        case kFamSub:
          if (B->code == kIntSecond) return lengths(604800 * la, 86400 * sA, mB, sB);
          if (B->code == kIntMinute) return lengths(10080 * la, 1440 * sA, mB, sB);
          return lengths(168 * la, 24 * sA, mB, sB);
        case kFamDay: return lengths(7 * la, sA + 5, mB, sB);
        case kFamWeekday: return weeksAgainstWeekday(la, sA, B);
        case kFamWeekV:
          if (yearv) return decided(cal::missingB());
          return lengths(la, sA, mB, sB);
        case kFamYearV:
          if (!yearv) return decided(cal::missingB());
          return lengths(la, sA, 52 * mB, sB);
        case kFamRetail: {
          if (!yearv) return decided(cal::missingB());
          const int64_t months = mB * monthsOf(B->code);
          // Only whole retail years can match: four retail quarters make 12 months, which
          // compareYears sees as one year and equates with a plain YEARV.
          if (months % 12 != 0) return decided(cal::missingM());
          if (sA != 0 || sB != 0) return decided(cal::missingS());
          return decided(compareYears(mA, months / 12));
        }
        case kFamCustom: return decided(kMissing);
        default: return decided(cal::missingB());
      }
    }

    case kFamTenDay: case kFamSemiMonth: {
      const bool ten = fa == kFamTenDay;
      const int64_t perMonth = ten ? 3 : 2;
      switch (fb) {
        case kFamSub: return decided(dividesDay(mB * secondsOf(B->code)) ? 1.0 : kMissing);
        case kFamDay: return decided(mB < 2 && sB == 0 ? 1.0 : kMissing);
        case kFamTenDay:
          if (!ten) return decided(cal::missingB());
          return lengths(mA, sA, mB, sB);
        case kFamSemiMonth:
          if (ten) return decided(cal::missingB());
          return lengths(mA, sA, mB, sB);
        case kFamMonths:
          // B's months are converted to A's unit: a half month against a quarter compares 1 with 2
          // * 3 = 6 and gives -6.
          return lengths(mA, sA, perMonth * monthsOf(B->code) * mB, perMonth * sB);
        case kFamCustom: return decided(kMissing);
        default: return decided(cal::missingB());
      }
    }

    case kFamMonths: {
      const int64_t la = mA * monthsOf(A->code);
      switch (fb) {
        case kFamSub: return decided(dividesDay(mB * secondsOf(B->code)) ? 1.0 : kMissing);
        case kFamDay: return decided(mB < 2 && sB == 0 ? 1.0 : kMissing);
        case kFamTenDay: return lengths(3 * la, 3 * sA, mB, sB);
        case kFamSemiMonth: return lengths(2 * la, 2 * sA, mB, sB);
        case kFamMonths: return lengths(la, sA, mB * monthsOf(B->code), sB);
        case kFamCustom: return decided(kMissing);
        default: return decided(cal::missingB());
      }
    }

    case kFamRetail: {
      const int64_t la = mA * monthsOf(A->code);
      switch (fb) {
        case kFamSub:
          if (B->code == kIntSecond) return lengths(604800 * la, 86400 * sA, mB, sB);
          if (B->code == kIntMinute) return lengths(10080 * la, 1440 * sA, mB, sB);
          return lengths(168 * la, 24 * sA, mB, sB);
        case kFamDay: return lengths(7 * la, sA + 5, mB, sB);
        case kFamWeekday:
          if (mB >= 2) return decided(kMissing);
          return weeksAgainstWeekday(la, sA, B);
        case kFamRetail:
          if (cal::retailPattern(A->code) != cal::retailPattern(B->code)) return decided(cal::missingB());
          return lengths(la, sA, mB * monthsOf(B->code), sB);
        case kFamYearV:
          if (la % 12 != 0) return decided(cal::missingM());
          if (sA != 0 || sB != 0) return decided(cal::missingS());
          return decided(compareYears(la / 12, mB));
        case kFamWeek: case kFamWeekV: case kFamCustom: return decided(kMissing);
        default: return decided(cal::missingB());
      }
    }

    case kFamCustom:
      // The length limits come before memcmp so that the comparison stays inside name.
      if (B->code == kIntCustom && A->nameLength == B->nameLength &&
          A->nameLength >= 0 && A->nameLength <= static_cast<int16_t>(sizeof A->name) &&
          std::memcmp(A->name, B->name, A->nameLength) == 0)
        return decided(0);
      return decided(kMissing);

    default:
      cal::internalError("zintc: forgot A code: %i", A->code);
      return decided(kMissing);
  }
}

}  // namespace

double zintc(const TimeInterval* a, const TimeInterval* b) {
  if (!a || !b) return kMissing;
  // Shortcut for equal codes and shifts, where only the multipliers can differ: MONTH by 6 against
  // MONTH by 2 gives 3. WEEKDAY and custom intervals are kept out because the code alone does not
  // identify them; the first also depends on its weekend, the second on its name.
  if (a->code == b->code && a->code != kIntWeekday && a->code != kIntCustom && a->shiftOffset == b->shiftOffset &&
      familyOf(a->code) != kFamUnknown) {
    const int64_t mA = cal::effectiveMultiplier(a), mB = cal::effectiveMultiplier(b);
    if (mA == mB) return 0;
    if (mA % mB == 0) return static_cast<double>(mA / mB);
    if (mB % mA == 0) return -static_cast<double>(mB / mA);
    return cal::missingM();
  }
  const Nest n = compareRow(a, b);
  return n.decided ? n.value : nestTest(n);
}

}  // namespace qtx
