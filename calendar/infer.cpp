// Interval inference from two successive time values, and period numbers of time IDs.
#include <cstdio>
#include <cstring>

#include "calendar/interval_internal.h"
#include "numeric/basics.h"

namespace qtx {

namespace {

// Appends text to an interval's name; false when the name would not fit.
bool appendName(TimeInterval* iv, const char* text) {
  const size_t n = std::strlen(text);
  // The limit of 21 leaves the last byte of name as its terminating zero, which comes from the
  // zero fill since memcpy copies no terminator. A negative length is refused first because adding
  // it to a size_t would wrap.
  if (iv->nameLength < 0 || iv->nameLength + n > 21) return false;
  std::memcpy(iv->name + iv->nameLength, text, n);
  iv->nameLength = static_cast<int16_t>(iv->nameLength + n);
  return true;
}

int32_t dayOfMonth(double day) {
  int32_t m, d, y;
  return calDateSplit(&m, &d, &y, day) == 0 ? d : 0;
}

// Leaves a cleared record marked 'u', so a caller that ignores the status still sees that no
// interval was found.
void failed(TimeInterval* iv) {
  std::memset(iv, 0, sizeof *iv);
  iv->kind = kKindInferFailed;
  iv->multiplier = 1;
}

// Tries one candidate: 0 and the interval on success.
int32_t tryCandidate(const char* name, const char* unitName, double a, double b, TimeInterval* out) {
  // A DT prefix is stripped and replaced by the datetime flag, for the unit as well, so both count
  // in seconds. The result is copied out only on success, which lets callers try one candidate
  // after another.
  TimeInterval cand = cal::makeInterval(name, false), unit = cal::makeInterval(unitName, false);
  if (std::strncmp(name, "DT", 2) == 0) {
    cand = cal::makeInterval(name + 2, true);
    unit = cal::makeInterval(unitName + (std::strncmp(unitName, "DT", 2) == 0 ? 2 : 0), true);
  }
  if (zintInferCheck(&cand, &unit, a, b) != InferStatus::kDone) return 1;
  *out = cand;
  return 0;
}

// Expects whole, in-range days with b after a. The gap and the days of the month suggest a first
// candidate; if zintInferCheck refuses it, half months, ten-day periods and finally plain days or
// weeks are tried.
int32_t inferDates(double a, double b, TimeInterval* out) {
  const double d = b - a;
  if (d == 1) {
    *out = cal::makeInterval("DAY", false);
    return 0;
  }
  const int32_t da = dayOfMonth(a), db = dayOfMonth(b);
  // Day 1 on the following day marks a month end, so 31 January to 29 February reaches the month
  // branch although 31 and 29 differ.
  const int32_t da1 = dayOfMonth(a + 1), db1 = dayOfMonth(b + 1);
  auto thirds = [](int32_t x) { return x == 1 || x == 11 || x == 21; };
  auto halves = [](int32_t x) { return x == 1 || x == 16; };

  const char* first = nullptr;
  const char* firstUnit = nullptr;
  // Friday to Monday is read as consecutive work days, not as a three-day step.
  if (d == 3 && calWeekday(static_cast<int64_t>(a)) == 6) {
    first = "WEEKDAY";
    firstUnit = "WEEKDAY";
  } else if (d >= 2 && d <= 6) {
    first = firstUnit = "DAY";
  } else if (d == 7) {
    first = "WEEK";
    firstUnit = "DAY";
  } else if (d >= 8 && d <= 11 && thirds(da) && thirds(db)) {
    // Ten-day periods start on the 1st, 11th and 21st; the last one of a month runs from 8 days in
    // a short February to 11 in a 31-day month.
    first = firstUnit = "TENDAY";
  } else if (d >= 13 && d <= 16 && halves(da) && halves(db)) {
    // The second half of a month, from the 16th, lasts 13 to 16 days.
    first = firstUnit = "SEMIMON";
  } else if (d >= 28 && (da == db || da1 == 1 || db1 == 1)) {
    const TimeInterval month = cal::makeInterval("MONTH", false);
    const double months = zintck2(&month, a, b);
    if (!numIsNonFinite(months)) {
      const int64_t mm = static_cast<int64_t>(months);
      // Takes the largest unit that divides the month count; the check then finds the multiplier,
      // so 24 months become YEAR times 2. A count of 0, as from 1 to 31 January, also picks YEAR,
      // but the check refuses it because no year starts in between.
      first = mm % 12 == 0 ? "YEAR" : mm % 6 == 0 ? "SEMIYEAR" : mm % 3 == 0 ? "QTR" : "MONTH";
      firstUnit = "MONTH";
    }
  } else if (d >= 28 && (d == 364 || d == 371)) {
    // 364 and 371 days are 52 and 53 whole weeks, so the year is measured in weeks. This pair
    // makes zintInferCheck use the seasonal count.
    first = "YEAR";
    firstUnit = "WEEK";
  }
  if (first && tryCandidate(first, firstUnit, a, b, out) == 0) return 0;

  if (halves(da) && halves(db)) {
    if (tryCandidate("SEMIMON", "SEMIMON", a, b, out) == 0) return 0;
  } else if (thirds(da) && thirds(db)) {
    if (tryCandidate("TENDAY", "TENDAY", a, b, out) == 0) return 0;
  } else if (tryCandidate("SEMIMON", "SEMIMON", a, b, out) == 0 || tryCandidate("TENDAY", "TENDAY", a, b, out) == 0) {
    return 0;
  }
  // Whole weeks become WEEK with any shift counted in days, and other gaps become DAY: 21 days try
  // WEEK3, 17 days try DAY17.
  const int64_t days = static_cast<int64_t>(d);
  return tryCandidate(days % 7 != 0 ? "DAY" : "WEEK", "DAY", a, b, out);
}

}  // namespace

// Expects a candidate with multiplier 1 and no shift. It sets the multiplier from the count of
// interval starts, the shift from the distance to the natural start, then proves the result by
// stepping from a. The candidate may be left half changed on failure, so pass a copy.
InferStatus zintInferCheck(TimeInterval* iv, const TimeInterval* unit, double a, double b) {
  if (!iv || !unit) return InferStatus::kNoneFits;
  double c;
  if (iv->code == kIntYear && unit->code == kIntWeek) {
    // This local context may acquire a custom table, so it is released as soon as the count is
    // known.
    IntervalContext x{};
    x.interval = *iv;
    c = zintckSeasonal(&x, a, b, unit);
    zintContextRelease(&x);
  } else {
    c = zintck2(iv, a, b);
  }
  if (numIsNonFinite(c) || c <= 0 || c > 32767) return InferStatus::kNoneFits;
  char digits[16];
  if (c > 1) {
    iv->multiplier = static_cast<int32_t>(c);
    std::snprintf(digits, sizeof digits, "%d", iv->multiplier);
    if (!appendName(iv, digits)) return InferStatus::kNoneFits;
  }
  // The multiplier is already set but the shift is still 0, so these are the natural starts of the
  // intervals holding a and b.
  const double sa = zintnx2(iv, a, 0), sb = zintnx2(iv, b, 0);
  if (numIsNonFinite(sa) || numIsNonFinite(sb)) return InferStatus::kNoneFits;
  if (sa != a || sb != b) {
    // Both ends must lie equally many units past their starts, or no single shift fits. For WEEK
    // in DAY units and two successive Wednesdays, both distances from Sunday are 3, giving
    // shiftOffset 3 and the name WEEK.4. The cap of 32766 keeps the printed shift within 32767.
    const double g = zintck2(unit, sa, a), h = zintck2(unit, sb, b);
    if (numIsNonFinite(g) || numIsNonFinite(h) || g != h || g < 0 || g > 32766) return InferStatus::kNoneFits;
    iv->shiftOffset = static_cast<int32_t>(g);
    // The distance is 0 when a lies inside the first unit, such as the 15th with MONTH units; then
    // no suffix is added.
    if (g != 0) {
      std::snprintf(digits, sizeof digits, ".%d", iv->shiftOffset + 1);
      if (!appendName(iv, digits)) return InferStatus::kNoneFits;
    }
  }
  // Matching counts alone do not prove an even step. Advancing a by one interval with its position
  // kept must land exactly on b, and whole values make the exact comparison valid.
  const double next = zintnxAlign(iv, a, 1, "S", nullptr);
  return !numIsNonFinite(next) && next == b ? InferStatus::kDone : InferStatus::kNoneFits;
}

InferStatus zintInfer(double a, double b, const char* kind, TimeInterval* iv, IntervalInferenceDetail* detail) {
  if (!iv) return InferStatus::kNoneFits;
  // Marks the result as failed before any test, so each later error return leaves that record
  // behind. The detail record is filled only on success.
  failed(iv);
  if (numIsNonFinite(a) || numIsNonFinite(b)) return InferStatus::kEndpointMissing;
  const char k = kind ? kind[0] : 0;
  if (k != 'd' && k != 's' && k != 'o') return InferStatus::kNoneFits;
  a = std::floor(a);
  b = std::floor(b);
  // Also refuses equal and descending values, since fractions were dropped just above.
  if (b - a < 1) return InferStatus::kTooClose;
  TimeInterval found;
  int32_t rc;
  if (k == 'd') {
    if (!cal::inDayRange(a) || !cal::inDayRange(b)) return InferStatus::kNoneFits;
    rc = inferDates(a, b, &found);
  } else if (k == 's') {
    // Flooring keeps the time of day within 0..86399 for values before 1960: -3600 gives 82800,
    // which is 23:00.
    const double ta = a - std::floor(a / 86400.0) * 86400.0, tb = b - std::floor(b / 86400.0) * 86400.0;
    if (ta != tb) {
      const double d = b - a;
      // Picks the coarsest unit that divides the step: 5400 seconds is no whole number of hours
      // but is 90 minutes, so DTMINUTE is tried. Seconds remain as the fallback.
      const char* name = std::fmod(d, 3600.0) == 0 ? "DTHOUR" : std::fmod(d, 60.0) == 0 ? "DTMINUTE" : "DTSECOND";
      rc = tryCandidate(name, name, a, b, &found);
      if (rc != 0 && std::strcmp(name, "DTSECOND") != 0) rc = tryCandidate("DTSECOND", "DTSECOND", a, b, &found);
    } else {
      // Equal times of day mean a step of whole days, so the date inference does the work on day
      // numbers.
      const double da = std::floor(a / 86400.0), db = std::floor(b / 86400.0);
      rc = cal::inDayRange(da) && cal::inDayRange(db) ? inferDates(da, db, &found) : 1;
      if (rc == 0) {
        // The same interval over datetimes: its "DT" form.
        if (found.nameLength + 2 > 21) {
          rc = 1;
        } else {
          // The old and new positions overlap, hence memmove, and the name must move before the
          // prefix overwrites its first two bytes.
          std::memmove(found.name + 2, found.name, found.nameLength);
          std::memcpy(found.name, "DT", 2);
          found.nameLength = static_cast<int16_t>(found.nameLength + 2);
          found.kind = kKindDatetime;
        }
      }
    }
  } else {
    rc = tryCandidate("OBS", "OBS", a, b, &found);
  }
  if (rc != 0) return InferStatus::kNoneFits;
  *iv = found;
  if (detail) {
    std::memset(detail, 0, sizeof *detail);
    (void)zintSeasonCycle(iv, a, &detail->season, &detail->seasonLength);  // no season leaves it cleared
    char name[32];
    int16_t len = 0, w = 0, sw = 0;
    zintDefaultFormat(iv, name, &len, &w, &sw);
    // formatName holds 8 characters and a zero; the earlier clearing supplies that zero.
    if (len > 8) len = 8;
    std::memcpy(detail->formatName, name, len);
    detail->formatNameLength = len;
    detail->formatWidth = w;
  }
  return InferStatus::kDone;
}

namespace {

// Shared body of both public forms. wide must be true exactly when Period is int64_t, because the
// custom branch casts the periods pointer on the strength of it.
template <class Period>
TimeIdStatus indexTimeIds(const TimeInterval* iv, const char* alignment, double* values, int64_t count, double start,
                          TimeIdStatus order, Period* periods, Period* largest, double* firstAligned,
                          double* lastAligned, bool wide) {
  if (largest) *largest = 0;
  if (firstAligned) *firstAligned = kMissing;
  if (lastAligned) *lastAligned = kMissing;
  if (!iv || (count > 0 && (!values || !periods))) return TimeIdStatus::kMissing;

  if (iv->code == kIntCustom) {
    IntervalContext work{};
    work.interval = *iv;
    IndexTimeIdsRequest request{start, &work, values, count};
    int32_t orderFlags = 0, place = 0;
    const CustomIdStatus rc = wide ? zintCustomIndexTimeIds64(&request, alignment, reinterpret_cast<int64_t*>(periods),
                                                              &orderFlags, &place, firstAligned, lastAligned)
                                   : zintCustomIndexTimeIds(&request, alignment, reinterpret_cast<int32_t*>(periods),
                                                            &orderFlags, &place, firstAligned, lastAligned);
    // Released before the status is examined, so the early returns below cannot leak the custom
    // table.
    zintContextRelease(&work);
    switch (rc) {
      case CustomIdStatus::kDone: break;
      case CustomIdStatus::kNoPeriod: return TimeIdStatus::kCustomIndexFailed;
      case CustomIdStatus::kBeyond64Bits: return TimeIdStatus::kBeyond64Bits;
      case CustomIdStatus::kBeyond32Bits: return TimeIdStatus::kBeyond32Bits;
      case CustomIdStatus::kUnplaced:
      case CustomIdStatus::kNoCount: return TimeIdStatus::kMissing;
    }
    // A value before the table's first row cannot be placed on the series' time axis.
    if (place > 0 && (place & 1)) return TimeIdStatus::kOutOfRange;
    if (largest)
      for (int64_t j = 0; j < count; ++j)
        if (periods[j] > *largest) *largest = periods[j];
    if (count > 1) {
      if (order != TimeIdStatus::kCheckOrder) return order;
      // A decrease outranks a repeat when both flags are set.
      if (orderFlags & 2) return TimeIdStatus::kOutOfOrder;
      if (orderFlags & 1) return TimeIdStatus::kRepeated;
    }
    return TimeIdStatus::kSorted;
  }

  if (count <= 0) return TimeIdStatus::kSorted;
  int64_t lo = 0, hi = 0;
  // Tests every value before any period is written, and finds the extremes without needing sorted
  // input.
  for (int64_t j = 0; j < count; ++j) {
    const double v = values[j];
    if (numIsNonFinite(v)) return TimeIdStatus::kMissing;
    if (iv->kind == kKindDate && !cal::inDayRange(v)) return TimeIdStatus::kOutOfRange;
    if (v < values[lo]) lo = j;
    if (v > values[hi]) hi = j;
  }
  const double alignedLo = zintnxAlign(iv, values[lo], 0, alignment, nullptr);
  const double alignedHi = zintnxAlign(iv, values[hi], 0, alignment, nullptr);
  if (firstAligned) *firstAligned = alignedLo;
  if (lastAligned) *lastAligned = alignedHi;
  // The smallest aligned value then becomes period 0: January and March by MONTH give 0 and 2. A
  // given start later than a value yields negative periods.
  if (numIsNonFinite(start)) start = alignedLo;

  constexpr double kTwo63 = 9223372036854775808.0;
  Period top = 0;
  for (int64_t j = 0; j < count; ++j) {
    const double p = zintck2(iv, start, zintnxAlign(iv, values[j], 0, alignment, nullptr));
    if (numIsNonFinite(p)) return TimeIdStatus::kMissing;
    // 2^63 is exact as a double but one too large for int64_t, so the upper test includes equality
    // and the lower does not. Both range tests must precede the cast, which is undefined for
    // values that do not fit.
    if (p >= kTwo63 || p < -kTwo63) return TimeIdStatus::kBeyond64Bits;
    if (!wide && (p > kInt32MaxDouble || p < kInt32MinDouble)) return TimeIdStatus::kBeyond32Bits;
    periods[j] = static_cast<Period>(p);
    // top starts at 0, so the largest period is reported as 0 when all are negative.
    if (periods[j] > top) top = periods[j];
  }
  if (largest) *largest = top;
  if (count > 1) {
    if (order != TimeIdStatus::kCheckOrder) return order;
    TimeIdStatus result = TimeIdStatus::kSorted;
    for (int64_t j = 1; j < count; ++j) {
      if (periods[j] < periods[j - 1]) return TimeIdStatus::kOutOfOrder;
      // The scan continues after a repeat because a later decrease takes precedence: 0, 1, 1, 0 is
      // out of order, not repeated.
      if (periods[j] == periods[j - 1]) result = TimeIdStatus::kRepeated;
    }
    return result;
  }
  return TimeIdStatus::kSorted;
}

}  // namespace

TimeIdStatus zintIndexTimeIds(const TimeInterval* interval, const char* alignment, double* values, int32_t count,
                              double start, TimeIdStatus order, int32_t* periods, int32_t* largest,
                              double* firstAligned, double* lastAligned) {
  return indexTimeIds<int32_t>(interval, alignment, values, count, start, order, periods, largest, firstAligned,
                               lastAligned, false);
}

TimeIdStatus zintIndexTimeIds64(const TimeInterval* interval, const char* alignment, double* values, int64_t count,
                                double start, TimeIdStatus order, int64_t* periods, int64_t* largest,
                                double* firstAligned, double* lastAligned) {
  return indexTimeIds<int64_t>(interval, alignment, values, count, start, order, periods, largest, firstAligned,
                               lastAligned, true);
}

}  // namespace qtx
