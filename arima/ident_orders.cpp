/*
 * Trims, differences and optionally centres a series into the caller's buffer, and supplies the
 * overflow test and pool handling used around order tables. The MINIC code takes its pool, release
 * and overflow test from here but does its own differencing. Blocks belong to whoever holds the
 * pointers; nothing is kept between calls.
 */
#include "arima/ident_orders.h"

#include "arima/internal.h"
#include "arima/status.h"
#include "host/module.h"
#include "host/services.h"

namespace qtx::arima_detail {

OrderTableStatus identOrdersPrepareSeries(const double* series, int32_t n, const int32_t* lags, int32_t lagCount,
                                          int32_t pMax, int32_t qMax, int32_t pMin, int32_t qMin, int32_t centre,
                                          int32_t minimum, double* y, int32_t* length, int32_t* present) {
  int32_t first = 0, last = n;
  while (first < last && missing(series[first])) ++first;
  while (last > first && missing(series[last - 1])) --last;
  const int32_t trimmed = last - first;
  int64_t lagTotal = 0;
  for (int32_t i = 0; i < lagCount; ++i) {
    if (lags[i] <= 0) return OrderTableStatus::kBadLags;
    lagTotal += lags[i];
  }
  if (pMin < 0 || pMax < pMin) return OrderTableStatus::kBadArRange;
  if (qMin < 0 || qMax < qMin) return OrderTableStatus::kBadMaRange;
  // With pMax 2, qMax 2 and one lag of 12, the trimmed series needs at least 23 points.
  if (int64_t{pMax} + qMax + lagTotal > trimmed - 7) return OrderTableStatus::kTooShort;
  int32_t len = trimmed;
  for (int32_t t = 0; t < len; ++t) y[t] = series[first + t];
  int32_t madeMissing = 0;
  for (int32_t i = 0; i < lagCount; ++i) {
    const int32_t lag = lags[i];
    for (int32_t t = 0; t + lag < len; ++t) {
      const bool gone = missing(y[t + lag]) || missing(y[t]);
      // Counts present values lost because their earlier partner is missing: 1, missing, 3, 4 at
      // lag 1 loses one, at the 3.
      if (gone && !missing(y[t + lag])) ++madeMissing;
      y[t] = gone ? kMissing : y[t + lag] - y[t];
    }
    len -= lag;
  }
  if (trimmed - madeMissing < minimum) return OrderTableStatus::kTooShort;
  int32_t lo = 0;
  while (lo < len && missing(y[lo])) ++lo;
  while (len > lo && missing(y[len - 1])) --len;
  // Moves the first present value to y[0], where callers read from.
  if (lo > 0) {
    for (int32_t t = lo; t < len; ++t) y[t - lo] = y[t];
    len -= lo;
  }
  int32_t count = 0;
  double sum = 0;
  for (int32_t t = 0; t < len; ++t) {
    if (missing(y[t])) continue;
    if (centre && numFabs(y[t]) > kHuge) return OrderTableStatus::kTooShort;
    ++count;
    sum += y[t];
  }
  if (centre) {
    if (count == 0) return OrderTableStatus::kTooShort;
    const double mean = sum / count;
    for (int32_t t = 0; t < len; ++t)
      if (!missing(y[t])) y[t] -= mean;
    // By this point y has been overwritten and centred; length and present are set only on
    // success.
    if (count < 6) return OrderTableStatus::kTooShort;
  }
  *length = len;
  *present = count;
  return OrderTableStatus::kDone;
}

// Scans the whole packed triangle, and a value equal to kHuge already counts as overflow.
bool identPackedOverflowed(const double* m, int32_t dim) {
  const int64_t count = int64_t{dim} * (dim + 1) / 2;
  for (int64_t i = 0; i < count; ++i)
    if (numFabs(m[i]) >= kHuge) return true;
  return false;
}

HostPool* identOrdersPool() {
  HostContext* context = hostContext();
  return context ? context->defaultPool : nullptr;
}

// Null entries are skipped, so a partly allocated set can be released; the caller must clear its
// own pointers.
void identOrdersRelease(HostPool* pool, std::span<void* const> blocks) {
  for (void* b : blocks)
    if (b) hostPoolFree(pool, b, -1);
}

// A pending host condition fails the check even when every block came.
bool identOrdersAllocated(std::span<void* const> blocks) {
  for (void* b : blocks)
    if (!b) return false;
  return !hostConditionPending();
}

}  // namespace qtx::arima_detail
