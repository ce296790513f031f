// Helpers shared by the ARIMA sources: pool allocation, missing values, lag-polynomial products,
// an input's effect on the regression sum, and the host's bookkeeping call on each exit.
#pragma once

#include <cstdint>
#include <cstring>

#include "arima/arima.h"
#include "numeric/basics.h"

namespace qtx::arima_detail {

inline constexpr double kDblMax = 1.7976931348623157e308;
inline constexpr double kTiny = kNumSqrtDblMin;
inline constexpr double kHuge = kNumSqrtDblMax;

// count zero-filled objects of T from the pool, or null. Sizes are 64-bit and refuse negatives.
// The host's pools hand out zero-filled blocks: a fit's work arrays are not cleared twice.
template <class T>
T* poolArray(HostPool* pool, int64_t count) {
  if (count < 0 || count > (int64_t{1} << 40) / static_cast<int64_t>(sizeof(T))) return nullptr;
  const int64_t bytes = count == 0 ? 8 : count * static_cast<int64_t>(sizeof(T));
  return static_cast<T*>(hostPoolAlloc(pool, bytes, kPoolFlagsWork));
}

// Reports the pending host condition after a failed allocation.
void reportCondition();
// The host's bookkeeping call made on every exit of the entry points.
void touchInstance();

// Every NaN pattern and infinity counts as missing (exponent bits all ones).
inline bool missing(double x) { return numIsNonFinite(x); }
// |x| <= bound (finite, not negative) by the bits: false for NaN and infinities, without a
// comparison that raises the invalid flag on a NaN (and in loops the compiler can run several at
// a time).
inline bool absAtMost(double x, double bound) {
  return (std::bit_cast<uint64_t>(x) & 0x7fffffffffffffffull) <= std::bit_cast<uint64_t>(bound);
}
inline bool within1e150(double x) { return absAtMost(x, 1e150); }

// Sum of the positive differencing lags.
int32_t lagSum(const DelayDifference* d);

// Dense polynomial helpers over a product factor: the largest lag (0 when empty).
inline int32_t factorDegree(const LagFactor& f) {
  return f.numCoefficients > 0 ? f.degrees[f.numCoefficients - 1] : 0;
}

// Product of a factor list into product (room for the term bound); count 0 when the list is empty.
void multiplyList(int32_t count, const LagFactor* factors, LagFactor* product);
// A product accumulator with room for the list's term bound, from the pool.
LagFactor* productFor(int32_t count, const LagFactor* factors, HostPool* pool);

// Filters input i of the aligned data in place from its start to end and adds it times its gain
// into the regression sum R: done, missingFirst when its first value is missing, or the filter's
// status.
ArimaStatus addInputEffect(const TransferFunction& tf, ArimaxData* aligned, int32_t i, int32_t end, double* R,
                           HostPool* pool, ArimaStatus missingFirst);

}  // namespace qtx::arima_detail
