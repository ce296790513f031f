// Arithmetic over a custom interval's rows: the period that holds a time value, the bounds
// of a period by number, advancing, counting, the season length, the default format and
// time ID indexing. Without a loaded table the same answers come from reading the data set.
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "calendar/custom_interval.h"
#include "calendar/event_util.h"
#include "host/dataset.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"

namespace qtx {

// The begin, end and season variables passed here are the buffers that each evtutil::nextRow call
// refills, so they must outlive the open record.
int32_t customOpen(const char* interval, int32_t intervalLength, const char* libref, int32_t librefLength,
                   const char* member, int32_t memberLength, DataSetRecord* record, double* begin, double* end,
                   double* season, int32_t* columns, int32_t* beginVariable);
void customClose(DataSetRecord* record);

namespace {

const double kM = numLetterMissing('M');  // before the table
const double kI = numLetterMissing('I');  // after it
const double kF = numLetterMissing('F');  // the first period
const double kL = numLetterMissing('L');  // the last period

// Special missing values are told apart by their bits, because a NaN compares unequal even to
// itself.
bool is(double x, double special) { return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(special); }
using evtutil::missing;

// The rows of a custom interval, from its table or read from the data set.
struct Rows {
  int32_t n = 0;
  // These pointers are borrowed, either from the context's table or from the vectors below. A
  // copied Rows would still point into the original's vectors, so it is passed by reference.
  const double* b = nullptr;
  const double* e = nullptr;
  const double* z = nullptr;
  int32_t m = 1;
  int32_t s = 0;
  bool direct = false;
  std::vector<double> bs, es, zs;
  double B(int64_t i) const { return i >= 1 && i <= n ? b[i - 1] : kMissing; }
  double E(int64_t i) const { return e && i >= 1 && i <= n ? e[i - 1] : kMissing; }
  double Z(int64_t i) const { return z && i >= 1 && i <= n ? z[i - 1] : kMissing; }
  // The end of row i: its END, else the next row's begin less one.
  double rowEnd(int64_t i) const {
    // Without an END column rows are taken to touch: begins 100 and 110 end row 1 at 109, and the
    // last row has no end.
    if (e) return E(i);
    double next = B(i + 1);
    return missing(next) ? kMissing : next - 1;
  }
};

bool readDirect(IntervalContext* context, Rows* rows) {
  if (!hostContext()) return false;
  IntervaldsPair pair;
  int32_t multiplier = -1, shift = -1;
  zintIntervaldsFind(&pair, &context->interval, &multiplier, &shift);
  if (pair.memberLength == 0) return false;
  DataSetRecord record;
  double begin = kMissing, end = kMissing, season = kMissing;
  int32_t columns = 0, beginVariable = 0;
  int32_t status = customOpen(context->interval.name, context->interval.nameLength, pair.libref,
                              pair.librefLength < 8 ? pair.librefLength : 8, pair.member, pair.memberLength, &record,
                              &begin, &end, &season, &columns, &beginVariable);
  bool ok = status == 0 && evtutil::startRows(&record, kCursorFromStart, 0) == 0;
  while (ok) {
    begin = end = season = kMissing;
    int32_t read = evtutil::nextRow(&record);
    if (read < 0) ok = false;
    if (read <= 0) break;
    rows->bs.push_back(begin);
    rows->es.push_back(end);
    rows->zs.push_back(season);
  }
  customClose(&record);
  if (!ok) return false;
  rows->n = static_cast<int32_t>(rows->bs.size());
  // Taken only after the last push_back, since growing a vector moves its storage.
  rows->b = rows->bs.data();
  rows->e = (columns & kCustomColumnEnd) ? rows->es.data() : nullptr;
  rows->z = (columns & kCustomColumnSeason) ? rows->zs.data() : nullptr;
  rows->m = multiplier < 1 ? 1 : multiplier;
  rows->s = shift < 0 ? 0 : shift;
  rows->direct = true;
  return true;
}

bool getRows(IntervalContext* context, Rows* rows) {
  if (!context) return false;
  // The first use loads the table and keeps it in the context for later calls. A load that
  // succeeds without producing a table leaves the handle null and falls through to readDirect.
  if (!context->customTable) {
    void* handle = nullptr;
    // A failed load has told why with a message of its own; its data set is not read again.
    if (zintCustomLoad(context, &handle) < 0) return false;
    context->customTable = handle;
  }
  if (auto* table = static_cast<CustomIntervalTable*>(context->customTable)) {
    rows->n = table->count;
    rows->b = table->begin;
    rows->e = table->end;
    rows->z = table->season;
    rows->m = context->interval.multiplier < 1 ? 1 : context->interval.multiplier;
    rows->s = context->interval.shiftOffset;
    return true;
  }
  return readDirect(context, rows);
}

// Finds the bounds of period k, which covers rows f to l of the table. Three cases follow: period
// 0 at or before the first rows, the closed periods in the middle, and the last one, which is open
// at its end.
CustomPeriodStatus period(const Rows& r, double k, double* begin, double* end, double* season) {
  *begin = *end = *season = kMissing;
  int64_t n = r.n, m = r.m, s = r.s;
  if (s >= m || s < 0) return CustomPeriodStatus::kNoPeriod;
  int64_t number;
  if (missing(k)) {
    if (!is(k, kL)) return CustomPeriodStatus::kNoPeriod;
    // Rounded up so that a partial last group counts: 10 rows, shift 1 and multiplier 4 give
    // ceil(9 / 4) = 3.
    number = m == 1 ? n : static_cast<int64_t>(std::ceil(static_cast<double>(n - s) / static_cast<double>(m)));
  } else {
    if (std::fabs(k) > 4.0e18) return CustomPeriodStatus::kNoPeriod;
    number = static_cast<int64_t>(std::trunc(k));
  }
  // With m = 3 and s = 1, period 2 covers rows 5 to 7 and period 0 only row 1.
  int64_t f = (number - 1) * m + 1 + s, l = number * m + s;
  // With an END column the time after the last end counts as one more row, n + 1; otherwise the
  // last row itself is open. L is the first row of the period that holds R: n = 9 with END, m = 3
  // and s = 1 give R = 10 and L = 8.
  int64_t R = r.e ? n + 1 : n;
  int64_t L = R - ((R - s - 1) % m);
  if (f <= s) {
    if (number < 0) return CustomPeriodStatus::kNoPeriod;
    if (s == 0) {
      if (n < 1) return CustomPeriodStatus::kNoPeriod;
      double b1 = r.B(1);
      *end = missing(b1) ? kMissing : b1 - 1;
      *begin = kM;
    } else {
      if (l > n) return CustomPeriodStatus::kNoPeriod;
      if (l == n) {
        if (n < 1) return CustomPeriodStatus::kNoPeriod;
        *end = r.e ? r.E(n) : kI;
      } else {
        *end = r.rowEnd(l);
      }
      // With a shift, period 0 is made of the table's first rows: it begins with the first
      // row, inside the table, so data that start there are in range.
      const double b1 = r.B(1);
      *begin = missing(b1) ? kM : b1;
    }
    return CustomPeriodStatus::kDone;
  }
  if (f < L) {
    if (n < 1) return CustomPeriodStatus::kNoPeriod;
    *begin = r.B(f);
    *end = r.e ? r.E(l) : r.rowEnd(l);
    // Season belongs to a single row; a period merged from several rows gets none.
    if (r.z && m == 1) *season = r.Z(f);
    return CustomPeriodStatus::kDone;
  }
  if (f > L + m - 1) return CustomPeriodStatus::kNoPeriod;
  if (L == n + 1) {
    if (n < 1) return CustomPeriodStatus::kNoPeriod;
    double en = r.E(n);
    *begin = missing(en) ? kMissing : en + 1;
  } else {
    *begin = r.B(L);
  }
  *end = kI;
  // L equals n with m = 1 only when there is no END column, so the open period is a real row with
  // a season of its own.
  if (m == 1 && L == n && r.z) *season = r.Z(n);
  return CustomPeriodStatus::kDone;
}

// Scans the rows in order for the first one that holds t, then turns its row number into a period
// number. kF and kM map straight to periods 1 and 0; kL stands for the begin of the last row and
// is searched like a value.
CustomPeriodStatus locate(const Rows& r, double t, double* number, double* begin, double* end, double* season) {
  *number = *begin = *end = *season = kMissing;
  int64_t n = r.n;
  if (missing(t)) {
    if (is(t, kF)) {
      *number = 1;
      return period(r, 1, begin, end, season);
    }
    if (is(t, kM)) {
      *number = 0;
      return period(r, 0, begin, end, season);
    }
    if (!is(t, kL) || n < 1) return CustomPeriodStatus::kNoPeriod;
    t = r.B(n);
    if (missing(t)) return CustomPeriodStatus::kNoPeriod;
  }
  if (r.s >= r.m || r.s < 0) return CustomPeriodStatus::kNoPeriod;
  // Without END the last row has no known end, so the loop leaves it to the open tail handled
  // below.
  int64_t last = r.e ? n : n - 1;
  int64_t F = 0, T = 0;
  double bF = kMissing, eT = kMissing;
  int64_t row = -1;
  double rb = kMissing, re = kMissing, rz = kMissing;
  for (int64_t i = 1; i <= last; ++i) {
    double B = r.B(i), E = r.rowEnd(i);
    if (!missing(B) && F == 0) F = i, bF = B;
    if (!missing(E)) T = i, eT = E;
    if (!missing(B) && !missing(E) && B <= t && t <= E) {
      row = i, rb = B, re = E, rz = r.Z(i);
      break;
    }
  }
  // Here t lies after the last known end, before the first known begin, or in a gap between rows.
  // The first two get an open-ended period; a gap has none.
  if (row < 0) {
    if (T > 0 && t > eT) {
      row = T + 1, rb = eT + 1, re = kI;
      rz = (!r.e && r.z) ? r.Z(T + 1) : kMissing;
    } else if (F > 0 && t < bF) {
      row = F - 1, rb = kM, re = bF - 1;
      rz = (F - 1 >= 1 && r.z) ? r.Z(F - 1) : kMissing;
    } else {
      return CustomPeriodStatus::kNoPeriod;
    }
  }
  if (r.m == 1) {
    *number = static_cast<double>(row), *begin = rb, *end = re, *season = rz;
    return CustomPeriodStatus::kDone;
  }
  // Inverse of the f and l formula in period: with m = 3 and s = 1, rows 5 to 7 give ceil(4 / 3)
  // to ceil(6 / 3), all 2.
  double k = std::ceil(static_cast<double>(row - r.s) / static_cast<double>(r.m));
  *number = k;
  return period(r, k, begin, end, season);
}

// Steps n periods from the one that holds t. After the reset the outputs change only through keep,
// so they stay missing when the target does not exist.
void advance(const Rows& r, double t, double n, double* begin, double* end, double* season) {
  *begin = *end = *season = kMissing;
  double number, b, e, z, target;
  auto keep = [&]() { *begin = b, *end = e, *season = z; };
  bool still = missing(n) || n == 0;
  if (!missing(t)) {
    if (locate(r, t, &number, &b, &e, &z) != CustomPeriodStatus::kDone) return;
    if (still) return keep();
    target = std::trunc(number + n);
  } else if (is(t, kF)) {
    if (missing(n)) return;
    // kF is period 1 and kM period 0, hence n + 1 here and n below.
    target = std::trunc(n + 1);
  } else if (is(t, kM)) {
    if (missing(n)) return;
    target = std::trunc(n);
  } else if (is(t, kL)) {
    if (locate(r, kL, &number, &b, &e, &z) != CustomPeriodStatus::kDone) return;
    if (still) return keep();
    target = number + n;
  } else if (is(t, kI)) {
    if (r.n < 1) return;
    double lastBegin = r.B(r.n), lastEnd = r.e ? r.E(r.n) : kI;
    // The first position past the table is one after the last END, or, when the last row is open,
    // its own begin.
    double from = is(lastEnd, kI) ? lastBegin : (missing(lastEnd) ? kMissing : lastEnd + 1);
    if (locate(r, from, &number, &b, &e, &z) != CustomPeriodStatus::kDone) return;
    if (missing(n) || n >= 0) return keep();
    target = number + n;
  } else {
    return;
  }
  if (period(r, target, &b, &e, &z) == CustomPeriodStatus::kDone) keep();
}


}  // namespace

CustomPeriodStatus zintCustomPeriod(IntervalContext* context, double k, double* begin, double* end, double* season) {
  *begin = *end = *season = kMissing;
  if (missing(k) && !is(k, kL)) return CustomPeriodStatus::kNoPeriod;
  Rows rows;
  if (!getRows(context, &rows)) return CustomPeriodStatus::kNoPeriod;
  return period(rows, k, begin, end, season);
}

// Follows the same rules as zintCustomPeriod, but reads the rows from the data set on each call,
// bypassing any table kept in the context.
CustomPeriodStatus zintCustomPeriodDirect(IntervalContext* context, double k, double* begin, double* end,
                                          double* season) {
  *begin = *end = *season = kMissing;
  Rows rows;
  if (!readDirect(context, &rows)) return CustomPeriodStatus::kNoPeriod;
  return period(rows, k, begin, end, season);
}

CustomPeriodStatus zintCustomLocate(IntervalContext* context, double t, double* number, double* begin, double* end,
                                    double* season) {
  *number = *begin = *end = *season = kMissing;
  Rows rows;
  if (!getRows(context, &rows)) return CustomPeriodStatus::kNoPeriod;
  return locate(rows, t, number, begin, end, season);
}

void zintCustomAdvance(IntervalContext* context, double t, double n, double* begin, double* end, double* season) {
  *begin = *end = *season = kMissing;
  Rows rows;
  if (!getRows(context, &rows)) return;
  advance(rows, t, n, begin, end, season);
}

double zintCustomAdvanceBegin(IntervalContext* context, double t, double n) {
  double b, e, z;
  zintCustomAdvance(context, t, n, &b, &e, &z);
  return b;
}
double zintCustomAdvanceEnd(IntervalContext* context, double t, double n) {
  double b, e, z;
  zintCustomAdvance(context, t, n, &b, &e, &z);
  return e;
}
double zintCustomAdvanceSeason(IntervalContext* context, double t, double n) {
  double b, e, z;
  zintCustomAdvance(context, t, n, &b, &e, &z);
  return z;
}

// Counts by subtracting period numbers, so t1 in period 3 and t2 in period 7 give 4, and the
// reverse gives -4. Either value outside every period, such as in a gap, makes the count missing.
double zintCustomCount(IntervalContext* context, double t1, double t2) {
  Rows rows;
  if (!getRows(context, &rows)) return kMissing;
  double n1, n2, b, e, z;
  if (locate(rows, t1, &n1, &b, &e, &z) != CustomPeriodStatus::kDone || missing(n1)) return kMissing;
  if (locate(rows, t2, &n2, &b, &e, &z) != CustomPeriodStatus::kDone || missing(n2)) return kMissing;
  return std::trunc(n2) - std::trunc(n1);
}

double zintCustomSeasonLength(IntervalContext* context) {
  Rows rows;
  if (!getRows(context, &rows)) return kMissing;
  if (!rows.z || rows.n < 1) return kMissing;
  if (!rows.direct && (context->interval.multiplier >= 2 || context->interval.shiftOffset >= 1)) return kMissing;
  // The largest season number is taken as the length, so seasons 1 to 4 give 4; missing ones are
  // skipped, and all missing gives missing.
  double largest = kMissing;
  for (int32_t i = 1; i <= rows.n; ++i) {
    double z = rows.Z(i);
    if (!missing(z) && (missing(largest) || z > largest)) largest = z;
  }
  return largest;
}

// Takes the format from the begin variable's own descriptor when it names one, and otherwise
// infers DATE or DATETIME from the size of the begins. A failed descriptor lookup returns its
// negative status.
int32_t zintCustomDefaultFormat(IntervalContext* context, char* formatName, int16_t* nameLength, int16_t* width,
                                int16_t* shortWidth) {
  *nameLength = *width = *shortWidth = 0;
  if (!hostContext()) return kCustomFormatNone;
  IntervaldsPair pair;
  int32_t multiplier = -1, shift = -1;
  zintIntervaldsFind(&pair, &context->interval, &multiplier, &shift);
  if (pair.memberLength == 0) return kCustomFormatNone;
  DataSetRecord record;
  double begin = kMissing, end = kMissing, season = kMissing;
  int32_t columns = 0, beginVariable = 0;
  int32_t status = customOpen(context->interval.name, context->interval.nameLength, pair.libref,
                              pair.librefLength < 8 ? pair.librefLength : 8, pair.member, pair.memberLength, &record,
                              &begin, &end, &season, &columns, &beginVariable);
  int32_t result = kCustomFormatNone;
  if (status == 0) {
    VariableDescriptor* descriptor = nullptr;
    status = hostVariableInfoGet(record.object, beginVariable, &descriptor);
    uint16_t length = 0;
    const char* name = status >= 0 && descriptor ? variableFormatName(descriptor, &length) : nullptr;
    if (status < 0) {
      result = status;
    } else if (name && length > 0) {
      // No terminator is written; nameLength alone gives the length, and formatName must have room
      // for all of it.
      std::memcpy(formatName, name, length);
      *nameLength = static_cast<int16_t>(length);
      if (descriptor->formatWidth > 0) {
        *width = *shortWidth = static_cast<int16_t>(descriptor->formatWidth);
      } else {
        int16_t attributes[8] = {};
        int32_t formatId = 0;
        hostFormatLookup(hostInstance(), name, length, 'F', attributes, &formatId);
        *width = attributes[1];
        *shortWidth = attributes[2];
      }
      result = 0;
    } else {
      Rows rows;
      if (getRows(context, &rows) && rows.n >= 1 && !missing(rows.B(1))) {
        // Dates count days and datetimes seconds, so a magnitude of 86400 separates them: as days
        // it would lie over 236 years from day 0, as seconds just one day.
        bool datetime = rows.B(1) <= -86400;
        if (!datetime) {
          double last = rows.B(rows.n);
          datetime = !missing(last) && last >= 86400;
        }
        if (datetime) {
          std::memcpy(formatName, "DATETIME", 8);
          *nameLength = 8, *width = 16, *shortWidth = 16;
        } else {
          std::memcpy(formatName, "DATE", 4);
          *nameLength = 4, *width = 9, *shortWidth = 7;
        }
        result = 0;
      }
    }
  }
  // Reached on every path after the open, including a failed one, so no branch above may return
  // early.
  customClose(&record);
  return result;
}

// Gives each time ID its period number relative to the period of the start value, and can replace
// the IDs in place by an aligned value. The first pass stores absolute numbers; the second runs
// only if every ID was placed and subtracts the start's number. Period and wide must agree,
// because wide turns off the 32-bit range check.
template <class Period>
static CustomIdStatus indexTimeIds(IndexTimeIdsRequest* request, const char* alignment, Period* periods,
                                   int32_t* orderFlags, int32_t* placeFlags, double* firstAligned, double* lastAligned,
                                   bool wide) {
  *orderFlags = *placeFlags = -1;
  if (request->count < 1) return CustomIdStatus::kNoCount;
  IntervalContext* context = request->context;
  if (!request->values || !context || context->interval.code != kIntCustom) return CustomIdStatus::kNoPeriod;
  for (int64_t i = 0; i < request->count; ++i) periods[i] = -1;
  *orderFlags = *placeFlags = 0;
  Rows rows;
  if (!getRows(context, &rows)) return CustomIdStatus::kNoPeriod;
  double smallest = kMissing, largest = kMissing;
  double previous = -1;
  bool unplaced = false, missingValue = false;
  int64_t overflow64 = 0, overflow32 = 0;
  char how = alignment ? alignment[0] : '\0';
  std::vector<double> numbers(static_cast<size_t>(request->count), kMissing);
  for (int64_t i = 0; i < request->count; ++i) {
    double& t = request->values[i];
    double number, b, e, z;
    if ((missing(t) && !is(t, kM) && !is(t, kI)) || locate(rows, t, &number, &b, &e, &z) != CustomPeriodStatus::kDone ||
        missing(number)) {
      *placeFlags |= 10;
      unplaced = true;
      if (missing(t)) missingValue = true;
      break;
    }
    numbers[static_cast<size_t>(i)] = number;
    // The limit sits just under 2 to the 63rd, about 9.22e18, so the cast below stays defined.
    if (std::fabs(number) >= 9.2e18) {
      periods[i] = -1, ++overflow64;
    } else if (!wide && (number < kInt32MinDouble || number > kInt32MaxDouble)) {
      periods[i] = -1, ++overflow32;
    } else {
      periods[i] = static_cast<Period>(number);
    }
    // Flag 1 marks neighbours in the same period, flag 2 a step backwards; both can be set.
    if (i > 0 && number == previous) *orderFlags |= 1;
    if (i > 0 && previous > number) *orderFlags |= 2;
    previous = number;
    if (missing(smallest) || missing(largest)) smallest = largest = number;
    else smallest = std::min(smallest, number), largest = std::max(largest, number);
    // Flags 1 and 2 describe the begin (before the table, missing), 4 and 8 the end (after it,
    // missing). An ID that cannot be placed sets 10, which is 2 and 8 together.
    int32_t code = 0;
    if (is(b, kM)) code |= 1;
    else if (missing(b)) code |= 2;
    if (is(e, kI)) code |= 4;
    else if (missing(e)) code |= 8;
    *placeFlags |= code;
    if (!alignment) continue;
    // t refers to the caller's array, so this overwrites the ID. A midpoint needs both ends known,
    // and S leaves the value as it is.
    if (how == 'E') t = e;
    else if (how == 'M') t = code == 0 ? (b + e) / 2 : kMissing;
    else if (how != 'S') t = b;
  }
  if (!unplaced) {
    double start = request->start;
    // Falls back to the first ID, which the first pass may already have aligned.
    if (missing(start) && !is(start, kM) && !is(start, kI)) start = request->values[0];
    double startNumber, b, e, z;
    if ((missing(start) && !is(start, kM) && !is(start, kI)) ||
        locate(rows, start, &startNumber, &b, &e, &z) != CustomPeriodStatus::kDone || missing(startNumber)) {
      unplaced = true;
      missingValue = true;
    } else {
      for (int64_t i = 0; i < request->count; ++i) {
        // An ID in period 8 with a start in period 5 gets 3. The range is checked again because a
        // difference can leave it even when both terms fit.
        double relative = numbers[static_cast<size_t>(i)] - startNumber;
        if (std::fabs(relative) >= 9.2e18) periods[i] = -1, ++overflow64;
        else if (!wide && (relative < kInt32MinDouble || relative > kInt32MaxDouble)) periods[i] = -1, ++overflow32;
        else periods[i] = static_cast<Period>(relative);
      }
    }
  }
  CustomPeriodStatus lastPeriod = CustomPeriodStatus::kDone;
  auto aligned = [&](double number) {
    double b, e, z;
    if (missing(number)) return kMissing;
    lastPeriod = period(rows, number, &b, &e, &z);
    if (lastPeriod != CustomPeriodStatus::kDone) return kMissing;
    if (how == 'E') return e;
    if (how == 'M') return missing(b) || missing(e) ? kMissing : (b + e) / 2;
    return b;
  };
  if (firstAligned) *firstAligned = aligned(smallest);
  if (lastAligned) *lastAligned = aligned(largest);
  // The order of these tests ranks the outcomes: an ID without a period hides any overflow, and a
  // 64-bit overflow hides a 32-bit one.
  if (lastPeriod != CustomPeriodStatus::kDone) return CustomIdStatus::kNoPeriod;
  if (unplaced && !missingValue) return CustomIdStatus::kNoPeriod;
  if (missingValue) return CustomIdStatus::kUnplaced;
  if (overflow64) return CustomIdStatus::kBeyond64Bits;
  if (overflow32) return CustomIdStatus::kBeyond32Bits;
  return CustomIdStatus::kDone;
}

CustomIdStatus zintCustomIndexTimeIds(IndexTimeIdsRequest* request, const char* alignment, int32_t* periods,
                                      int32_t* orderFlags, int32_t* placeFlags, double* firstAligned,
                                      double* lastAligned) {
  return indexTimeIds(request, alignment, periods, orderFlags, placeFlags, firstAligned, lastAligned, false);
}

CustomIdStatus zintCustomIndexTimeIds64(IndexTimeIdsRequest* request, const char* alignment, int64_t* periods,
                                        int32_t* orderFlags, int32_t* placeFlags, double* firstAligned,
                                        double* lastAligned) {
  return indexTimeIds(request, alignment, periods, orderFlags, placeFlags, firstAligned, lastAligned, true);
}

}  // namespace qtx
