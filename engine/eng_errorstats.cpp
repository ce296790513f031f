/*
 * Gathers forecast errors of three kinds, and counts of actual values outside their limits, as
 * running sums for one series, for each horizon and cumulatively. fitErrorStatsCreate allocates
 * the rows its options ask for, fitErrorStatsAdd turns a series into errors and adds them, and
 * fitErrorStatsFinishSeries completes that series' own row. fitErrorStatsCombine folds the horizon
 * rows into the cumulative ones, which fitErrorStatsFinish completes at the end. Rows hold raw
 * sums until completed, so merging comes before completing, and fitErrorStatsReset must empty a
 * completed row before new data goes into it.
 */
#include "engine/eng_errorstats.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/status.h"

namespace qtx {
namespace {

// The position here is the block index in every row; fitErrorStatsAdd takes the kind's code plus
// one for the absolute form of the same error.
constexpr int32_t kKinds[3] = {kErrPercent, kErrSymPercent, kErrRelative};
// Above this exponent std::exp overflows a double to infinity, so completeBlock reports a missing
// value instead.
constexpr double kLogLimit = 709.782712893384;

bool usable(double v) { return std::isfinite(v); }

// Without given options switches 1 to 13 are on and 14 is off. As used here, 2 is the series row,
// 3 the caller rows, 4 the horizon rows, 5 the cumulative rows, 6 to 8 the error kinds, 9 the
// limit counts and 13 the absolute errors.
bool flag(const ErrorStatsAccumulator* a, int n) {
  if (!a->options.given) return n >= 1 && n <= 13;
  return n >= 1 && n <= 14 && a->options.flags[n] != 0;
}
bool kindOn(const ErrorStatsAccumulator* a, int k) { return flag(a, 6 + k); }

// The empty state is not all zeros: the extremes start at the far ends of the double range so that
// the first value added replaces both, and merging an empty row changes nothing.
void resetRow(ErrorStatsRow* r) {
  for (ErrorStatsBlock& b : r->blocks) {
    b.count = 0;
    b.minimum = DBL_MAX;
    b.maximum = -DBL_MAX;
    b.sum = b.sumAbsolute = b.sumLog = 0;
    b.mean = b.meanAbsolute = b.geometricMean = kMissing;
    b.medianAbsolute = 0;
  }
  r->coverage = CoverageCounts{};
}

// A null array is a row set the options left out, and is passed over.
void resetRows(ErrorStatsRow* rows, int64_t n) {
  for (int64_t i = 0; rows && i < n; ++i) resetRow(&rows[i]);
}

// An error that is not finite leaves the block untouched, so it does not enter the count that the
// means divide by.
void addPoint(ErrorStatsBlock* b, double e, double a) {
  if (!usable(e)) return;
  ++b->count;
  if (e < b->minimum) b->minimum = e;
  if (e > b->maximum) b->maximum = e;
  b->sum += e;
  if (!usable(a)) return;
  b->sumAbsolute += a;
  // The logarithm of zero is minus infinity and would swamp the whole sum, so an absolute error of
  // zero enters as the floor value.
  b->sumLog += std::log(a > 0 ? a : kErrorLogFloor);
}

// Turns sums into means. The geometric mean is the exponential of the mean logarithm: absolute
// errors 2 and 8 give exp((ln 2 + ln 8) / 2) = 4. An empty block has its sums and extremes set to
// missing too, so it can no longer be added to or merged.
ErrorStatsStatus completeBlock(ErrorStatsBlock* b) {
  if (b->count < 1) {
    b->minimum = b->maximum = b->sum = b->sumAbsolute = b->mean = b->meanAbsolute = b->medianAbsolute =
        b->geometricMean = kMissing;
    return ErrorStatsStatus::kEmptyBlock;
  }
  b->mean = b->sum / b->count;
  b->meanAbsolute = b->sumAbsolute / b->count;
  double t = b->sumLog / b->count;
  if (t > kLogLimit) {
    b->geometricMean = kMissing;
    return ErrorStatsStatus::kValueMissing;
  }
  b->geometricMean = std::exp(t);
  return ErrorStatsStatus::kDone;
}

// Each enabled kind is completed even when another is empty; the status is that of the last kind
// that was not done.
ErrorStatsStatus completeRow(const ErrorStatsAccumulator* a, ErrorStatsRow* r) {
  ErrorStatsStatus status = ErrorStatsStatus::kDone;
  for (int k = 0; k < 3; ++k)
    if (kindOn(a, k))
      if (ErrorStatsStatus s = completeBlock(&r->blocks[k]); s != ErrorStatsStatus::kDone) status = s;
  r->coverage.outside = r->coverage.below + r->coverage.above;
  return status;
}

// A status of the numeric error and summary routines as the accumulator's: a ratio or value
// they left missing, or a failure.
ErrorStatsStatus errorStatsStatusOf(FitStatus status) {
  if (status == FitStatus::kValueMissing) return ErrorStatsStatus::kValueMissing;
  return status < FitStatus::kDone ? ErrorStatsStatus::kNotComputed : ErrorStatsStatus::kDone;
}

// Adds only what can be added: means are recomputed from the merged sums by completeBlock, and the
// outside count by completeRow. Both rows must still be uncompleted.
void mergeRow(ErrorStatsRow* into, const ErrorStatsRow* from) {
  for (int k = 0; k < 3; ++k) {
    ErrorStatsBlock& t = into->blocks[k];
    const ErrorStatsBlock& f = from->blocks[k];
    t.count += f.count;
    t.sum += f.sum;
    t.sumAbsolute += f.sumAbsolute;
    t.sumLog += f.sumLog;
    if (f.minimum < t.minimum) t.minimum = f.minimum;
    if (f.maximum > t.maximum) t.maximum = f.maximum;
  }
  into->coverage.valid += from->coverage.valid;
  into->coverage.below += from->coverage.below;
  into->coverage.above += from->coverage.above;
}

ErrorStatsRow* allocateRows(HostPool* pool, int64_t n) {
  return static_cast<ErrorStatsRow*>(hostPoolAlloc(pool, n * static_cast<int64_t>(sizeof(ErrorStatsRow)), kPoolFlagsZero));
}

}  // namespace

// A point counts only if all three of its values are finite, and a value equal to a limit is
// inside. With limits 12 and 18, actual values 10, 18 and 30 give below 1, above 1 and valid 3.
// The counts are set afresh, not added to, and are zero on a bad argument.
ErrorStatsStatus fitCountOutsideLimits(const double* actual, const double* lower, const double* upper, int32_t n,
                                       int32_t* below, int32_t* above, int32_t* valid) {
  if (below) *below = 0;
  if (above) *above = 0;
  if (valid) *valid = 0;
  if (!actual || !lower || !upper || !valid || n < 1) return ErrorStatsStatus::kBadArgument;
  for (int32_t i = 0; i < n; ++i) {
    if (!usable(actual[i]) || !usable(lower[i]) || !usable(upper[i])) continue;
    ++*valid;
    if (below && lower[i] > actual[i]) ++*below;
    if (above && actual[i] > upper[i]) ++*above;
  }
  return ErrorStatsStatus::kDone;
}

ErrorStatsStatus fitErrorStatsCreate(HostPool* pool, int32_t rows, int32_t points, const ErrorStatsOptions* options,
                                     ErrorStatsAccumulator** out) {
  if (!pool || !out) return ErrorStatsStatus::kBadArgument;
  *out = nullptr;
  if (rows < 1) return ErrorStatsStatus::kNoRows;
  if (points < 1) return ErrorStatsStatus::kNoPoints;
  auto* a = static_cast<ErrorStatsAccumulator*>(hostPoolAlloc(pool, sizeof(ErrorStatsAccumulator), kPoolFlagsZero));
  if (!a) {
    hostConditionReport(hostConditionPending());
    return ErrorStatsStatus::kNoMemory;
  }
  std::memset(static_cast<void*>(a), 0, sizeof *a);
  a->pool = pool;
  a->rows = rows;
  a->points = points;
  // Otherwise the options stay zeroed, and flag falls back to its defaults.
  if (options && options->given) a->options = *options;
  // One row more than there are horizons: the last, at index points, takes the total over all
  // horizons. The 64-bit type keeps the product with the row count from overflowing.
  const int64_t h1 = static_cast<int64_t>(points) + 1;
  if (flag(a, 3)) a->callerRows = allocateRows(pool, h1 * rows);
  if (flag(a, 4)) a->horizonRows = allocateRows(pool, h1);
  if (flag(a, 5)) a->cumulativeRows = allocateRows(pool, h1);
  for (int k = 0; k < 3; ++k) {
    if (!kindOn(a, k)) continue;
    a->errors[k] = static_cast<double*>(hostPoolAlloc(pool, points * 8LL, kPoolFlagsZero));
    if (flag(a, 13)) a->absolute[k] = static_cast<double*>(hostPoolAlloc(pool, points * 8LL, kPoolFlagsZero));
  }
  a->scratch = static_cast<double*>(hostPoolAlloc(pool, points * 8LL, kPoolFlagsZero));
  // The allocations above are checked together here; on failure whatever was obtained is freed and
  // the caller's pointer stays null.
  if (int32_t pending = hostConditionPending(); pending != 0) {
    a->condition = pending;
    hostConditionReport(pending);
    void* blocks[] = {a->callerRows, a->horizonRows, a->cumulativeRows, a->errors[0], a->errors[1], a->errors[2],
                      a->absolute[0], a->absolute[1], a->absolute[2], a->scratch};
    for (void* b : blocks)
      if (b) hostPoolFree(pool, b, -1);
    hostPoolFree(pool, a, -1);
    return ErrorStatsStatus::kNoMemory;
  }
  // Zeroed memory is not an empty row: a minimum of 0 would hide every positive error.
  resetRow(&a->series);
  resetRows(a->callerRows, h1 * rows);
  resetRows(a->horizonRows, h1);
  resetRows(a->cumulativeRows, h1);
  *out = a;
  return ErrorStatsStatus::kDone;
}

// The series row is emptied on each call, the other sets only on request, so cumulative rows can
// keep their sums while the horizon rows start again.
ErrorStatsStatus fitErrorStatsReset(ErrorStatsAccumulator* a, int32_t callerRows, int32_t horizonRows,
                                    int32_t cumulativeRows) {
  if (!a) return ErrorStatsStatus::kBadArgument;
  const int64_t h1 = static_cast<int64_t>(a->points) + 1;
  resetRow(&a->series);
  if (callerRows) resetRows(a->callerRows, h1 * a->rows);
  if (horizonRows) resetRows(a->horizonRows, h1);
  if (cumulativeRows) resetRows(a->cumulativeRows, h1);
  return ErrorStatsStatus::kDone;
}

// A row of -1 adds to no caller row. The errors of all kinds are computed before any is added, so
// a failed computation leaves the sums as they were.
ErrorStatsStatus fitErrorStatsAdd(ErrorStatsAccumulator* a, double reference, const double* actual,
                                  const double* forecast, const double* lower, const double* upper, int32_t n,
                                  int32_t row) {
  if (!a || !actual || !forecast || row < -1 || row >= a->rows) return ErrorStatsStatus::kBadArgument;
  // Only the last points values fit: with n 15 and points 12 the first 3 are dropped, and the
  // limits move along to stay aligned.
  if (n > a->points) {
    int32_t skip = n - a->points;
    actual += skip;
    forecast += skip;
    if (lower) lower += skip;
    if (upper) upper += skip;
    n = a->points;
  }
  // fitErrorStatsFinishSeries takes its median over this many values.
  a->seriesPoints = n < 0 ? 0 : n;
  if (n < 1) return ErrorStatsStatus::kDone;
  ErrorStatsStatus status = ErrorStatsStatus::kDone;
  for (int k = 0; k < 3; ++k) {
    if (!kindOn(a, k)) continue;
    status = errorStatsStatusOf(fitErrorSeries(reference, actual, forecast, n, kKinds[k], a->errors[k]));
    if (status == ErrorStatsStatus::kNotComputed) return status;
    if (a->absolute[k]) {
      status = errorStatsStatusOf(fitErrorSeries(reference, actual, forecast, n, kKinds[k] + 1, a->absolute[k]));
      if (status == ErrorStatsStatus::kNotComputed) return status;
    }
  }
  bool seriesValid = false;
  if (flag(a, 9) && lower && upper) {
    CoverageCounts& c = a->series.coverage;
    (void)fitCountOutsideLimits(actual, lower, upper, n, &c.below, &c.above, &c.valid);  // arrays checked
    seriesValid = c.valid > 0;
  }
  const int64_t h1 = static_cast<int64_t>(a->points) + 1;
  // Each caller row owns a run of points + 1 rows: with 12 points, row 2 starts at index 26.
  ErrorStatsRow* caller = row >= 0 && a->callerRows && flag(a, 3) ? a->callerRows + row * h1 : nullptr;
  ErrorStatsRow* horizon = flag(a, 4) ? a->horizonRows : nullptr;
  for (int32_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      if (!kindOn(a, k)) continue;
      double e = a->errors[k][i];
      double v = a->absolute[k] ? a->absolute[k][i] : kMissing;
      if (flag(a, 2)) addPoint(&a->series.blocks[k], e, v);
      if (horizon) addPoint(&horizon[i].blocks[k], e, v);
      if (caller) addPoint(&caller[i].blocks[k], e, v);
    }
    // seriesValid is true only when both limit arrays were given, so it must be tested before they
    // are read.
    if (seriesValid && usable(actual[i]) && usable(lower[i]) && usable(upper[i])) {
      for (ErrorStatsRow* r : {horizon ? &horizon[i] : nullptr, caller ? &caller[i] : nullptr}) {
        if (!r) continue;
        ++r->coverage.valid;
        if (lower[i] > actual[i]) ++r->coverage.below;
        if (actual[i] > upper[i]) ++r->coverage.above;
      }
    }
  }
  return status;
}

// Must run before the next fitErrorStatsAdd, which overwrites the absolute errors the median is
// taken from.
ErrorStatsStatus fitErrorStatsFinishSeries(ErrorStatsAccumulator* a) {
  if (!a) return ErrorStatsStatus::kBadArgument;
  ErrorStatsStatus status = ErrorStatsStatus::kDone;
  for (int k = 0; k < 3; ++k) {
    if (!kindOn(a, k)) continue;
    ErrorStatsBlock& b = a->series.blocks[k];
    if (ErrorStatsStatus s = completeBlock(&b); s != ErrorStatsStatus::kDone) status = s;
    if (b.count > 0 && a->absolute[k] && a->seriesPoints > 0) {
      double median = kMissing;
      int32_t used = 0;
      // The median is worked out in a copy, which leaves the absolute errors in horizon order.
      std::memcpy(a->scratch, a->absolute[k], static_cast<size_t>(a->seriesPoints) * 8);
      if (fitSummarize(a->scratch, a->seriesPoints, kSumMedian, a->scratch, &median, &used) < FitStatus::kDone)
        return ErrorStatsStatus::kNotComputed;
      b.medianAbsolute = median;
    }
  }
  a->series.coverage.outside = a->series.coverage.below + a->series.coverage.above;
  return status;
}

// Calling this again without emptying the horizon rows would count their errors twice in the
// cumulative rows.
ErrorStatsStatus fitErrorStatsCombine(ErrorStatsAccumulator* a) {
  if (!a) return ErrorStatsStatus::kBadArgument;
  ErrorStatsStatus status = ErrorStatsStatus::kDone;
  const int32_t h = a->points;
  // Done before the loop below completes the horizon rows, since an empty block's sums become
  // missing there and would spoil the cumulative sums.
  if (a->horizonRows && a->cumulativeRows)
    for (int32_t i = 0; i < h; ++i) mergeRow(&a->cumulativeRows[i], &a->horizonRows[i]);
  if (a->horizonRows) {
    for (int32_t i = 0; i < h; ++i) {
      // The total row takes in each horizon while that still holds raw sums, and is itself
      // completed last.
      mergeRow(&a->horizonRows[h], &a->horizonRows[i]);
      if (ErrorStatsStatus s = completeRow(a, &a->horizonRows[i]); s != ErrorStatsStatus::kDone) status = s;
    }
    if (ErrorStatsStatus s = completeRow(a, &a->horizonRows[h]); s != ErrorStatsStatus::kDone) status = s;
  }
  return status;
}

// Ends the accumulation: the cumulative rows stay raw through every fitErrorStatsCombine and are
// completed only here, so nothing may be merged into them afterwards.
ErrorStatsStatus fitErrorStatsFinish(ErrorStatsAccumulator* a) {
  if (!a) return ErrorStatsStatus::kBadArgument;
  if (!a->cumulativeRows) return ErrorStatsStatus::kDone;
  ErrorStatsStatus status = ErrorStatsStatus::kDone;
  const int32_t h = a->points;
  for (int32_t i = 0; i < h; ++i) {
    mergeRow(&a->cumulativeRows[h], &a->cumulativeRows[i]);
    if (ErrorStatsStatus s = completeRow(a, &a->cumulativeRows[i]); s != ErrorStatsStatus::kDone) status = s;
  }
  if (ErrorStatsStatus s = completeRow(a, &a->cumulativeRows[h]); s != ErrorStatsStatus::kDone) status = s;
  return status;
}

// Writes one statistic from each of count rows. Statistics 1 to 7 belong to the error kinds and 8
// to 10 to the limit counts; a mismatched pair is refused.
ErrorStatsStatus fitErrorStatsQuery(const ErrorStatsRow* rows, int32_t count, int32_t kind, int32_t statistic,
                                    double* out) {
  if (!rows || !out || count < 1) return ErrorStatsStatus::kBadArgument;
  int block = kind == 5 ? 0 : kind == 9 ? 1 : kind == 11 ? 2 : kind == 13 ? 3 : -1;
  if (block < 0 || statistic < 1 || statistic > 10) return ErrorStatsStatus::kBadArgument;
  if ((block == 3) != (statistic >= 8)) return ErrorStatsStatus::kBadArgument;
  for (int32_t i = 0; i < count; ++i) {
    const ErrorStatsRow& r = rows[i];
    if (block == 3) {
      const CoverageCounts& c = r.coverage;
      int32_t part = statistic == 8 ? c.below : statistic == 9 ? c.above : c.outside;
      // A share of the valid points, not a percentage: 3 below out of 12 valid gives 0.25. The
      // outside count is filled in only when a row is completed.
      out[i] = c.valid < 1 ? kMissing : static_cast<double>(part) / c.valid;
      continue;
    }
    const ErrorStatsBlock& b = r.blocks[block];
    // The order is the statistic's number less one, so statistic 4 is the mean.
    const double values[] = {b.minimum, b.maximum, b.sum, b.mean, b.meanAbsolute, b.medianAbsolute, b.geometricMean};
    out[i] = values[statistic - 1];
  }
  return ErrorStatsStatus::kDone;
}

}  // namespace qtx
