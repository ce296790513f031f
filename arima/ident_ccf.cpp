// Cross-correlations of two series in both directions (the first series leading, then the
// second), with pair counts, standard errors, significance marks, t values and p-values, in a
// work object that grows its arrays on demand.
#include <algorithm>
#include <initializer_list>
#include <cmath>

#include "arima/ident.h"
#include "arima/internal.h"
#include "host/services.h"
#include "numeric/normal.h"

namespace qtx {
namespace {

using arima_detail::kTiny;
using arima_detail::missing;
using arima_detail::poolArray;

// identCcfWorkNew refuses a larger lag before it allocates anything.
constexpr int32_t kMaxCcfLag = 715827882;

// Both ends of the range count, so any(o, 6, 10) tests bytes 6 to 10.
bool any(const CcfOptions& o, int from, int to) {
  for (int i = from; i <= to; ++i)
    if (o.bytes[i]) return true;
  return false;
}

// Frees the arrays but keeps the pool, the options and the need flags, so identCcfWorkSize can
// fill the same object again.
void releaseArrays(CcfWork* w) {
  HostPool* pool = w->pool;
  for (int d = 0; d < 2; ++d) {
    CcfDirection& r = w->direction[d];
    void* blocks[] = {r.lags, r.pairCounts, r.covariances, r.correlations, r.stdErrors, r.signs, r.tValues,
                      r.pValues, r.logPValues};
    for (void* b : blocks)
      if (b && pool) hostPoolFree(pool, b, -1);
    // Clearing the pointers makes a second release find nothing to free.
    r = CcfDirection{};
  }
  if (w->xCopy && pool) hostPoolFree(pool, w->xCopy, -1);
  if (w->yCopy && pool) hostPoolFree(pool, w->yCopy, -1);
  w->xCopy = w->yCopy = nullptr;
  // Zero capacities make the next identCcf allocate again, since its trimmed length is at least 1.
  w->lengthCapacity = w->lagCapacity = 0;
}

// Mean of the present values, and whether a missing value lies between the first and the last
// present one.
bool centre(double* x, int32_t n, double* mean, bool* interiorGap) {
  int32_t count = 0, first = -1, last = -1;
  double sum = 0;
  for (int32_t t = 0; t < n; ++t)
    if (!missing(x[t])) {
      sum += x[t];
      ++count;
      // Missing values before first or after last are no gap. For 1, missing, 3 the count is 2 but
      // the stretch from first to last is 3, so there is one.
      if (first < 0) first = t;
      last = t;
    }
  if (count == 0) return false;
  *mean = sum / count;
  for (int32_t t = 0; t < n; ++t)
    if (!missing(x[t])) x[t] -= *mean;
  *interiorGap = count < last - first + 1;
  return true;
}

}  // namespace

// covPlus[k] pairs x[t + k] with y[t], and covMinus[k] pairs y[t + k] with x[t]. A non-null mean
// pointer asks for centring, which overwrites that series in place; with null the values are used
// as they are and gaps in that series are not looked for.
CorrelationStatus identCrossCovariances(double* x, double* y, int32_t n, int32_t L, double* xMean, double* yMean,
                                        double* covPlus, int32_t* countPlus, double* covMinus, int32_t* countMinus) {
  if (!x || !y || n <= 0 || L < 0) return CorrelationStatus::kBadArgument;
  bool gaps = false;
  if (xMean) {
    bool g = false;
    if (!centre(x, n, xMean, &g)) {
      *xMean = kMissing;
      return CorrelationStatus::kNoUsableData;
    }
    gaps = g;
  }
  if (yMean) {
    bool g = false;
    if (!centre(y, n, yMean, &g)) {
      *yMean = kMissing;
      return CorrelationStatus::kNoUsableData;
    }
    if (!gaps) gaps = g;
  }
  double largest = 0;
  bool anyProduct = false;
  auto direction = [&](const double* lead, const double* lag, double* cov, int32_t* count) {
    int32_t firstCount = -1;
    for (int32_t k = 0; k <= L; ++k) {
      double s = 0;
      int32_t c = 0;
      for (int32_t t = 0; t + k < n; ++t) {
        const double a = lead[t + k], b = lag[t];
        if (missing(a) || missing(b)) continue;
        const double p = a * b;
        s += p;
        largest = std::max(largest, std::fabs(p));
        ++c;
      }
      count[k] = c;
      if (c == 0) {
        cov[k] = kMissing;
        continue;
      }
      anyProduct = true;
      if (firstCount < 0) firstCount = c;
      // Without gaps each lag is divided by the pair count of the first lag that has pairs: with 5
      // complete values, lag 2 sums 3 products and divides by 5. With gaps it divides by its own
      // count, here 3.
      cov[k] = s / (gaps ? c : firstCount);
    }
  };
  direction(x, y, covPlus, countPlus);
  direction(y, x, covMinus, countMinus);
  // Both directions are already written here, so the arrays hold results whatever status follows.
  if (!anyProduct) return CorrelationStatus::kTooShort;
  if (countPlus[0] == 0) return CorrelationStatus::kNoLagZeroPair;
  if (!(covPlus[0] > largest * kTiny)) return CorrelationStatus::kLagZeroNegligible;
  return CorrelationStatus::kDone;
}

// Allocates without freeing what the object held, so a caller growing it must run releaseArrays
// first. The capacities are set only on success.
CorrelationStatus identCcfWorkSize(CcfWork* w, int32_t length, int32_t maxLag) {
  if (!w || maxLag < 0 || length < 0) return CorrelationStatus::kBadArgument;
  const int32_t cap = std::max(maxLag, w->lagCapacity);
  // Lags run from 0 to cap, hence one more entry; 64 bits keep the addition from overflowing.
  const int64_t entries = int64_t{cap} + 1;
  const CcfOptions& o = w->options;
  for (int d = 0; d < 2; ++d) {
    CcfDirection& r = w->direction[d];
    if (w->needCovariances) {
      r.pairCounts = poolArray<int32_t>(w->pool, entries);
      r.covariances = poolArray<double>(w->pool, entries);
    }
    if (w->needCorrelations) r.correlations = poolArray<double>(w->pool, entries);
    if (o.bytes[2]) r.lags = poolArray<int32_t>(w->pool, entries);
    // Marks, t values and p-values are computed from the standard errors, so asking for one of
    // them allocates these too.
    if (any(o, 6, 10)) r.stdErrors = poolArray<double>(w->pool, entries);
    if (o.bytes[7]) r.signs = poolArray<double>(w->pool, entries);
    if (o.bytes[8]) r.tValues = poolArray<double>(w->pool, entries);
    if (o.bytes[9]) r.pValues = poolArray<double>(w->pool, entries);
    if (o.bytes[10]) r.logPValues = poolArray<double>(w->pool, entries);
  }
  // Centring overwrites its input, so it works on copies and the caller's series stay unchanged.
  if (o.bytes[1]) {
    const int64_t size = std::max<int64_t>(length, entries);
    w->xCopy = poolArray<double>(w->pool, size);
    w->yCopy = poolArray<double>(w->pool, size);
  }
  // The allocations above are not checked one by one; a pending condition covers them together.
  // Arrays that did arrive stay in the object until releaseArrays.
  if (const int32_t c = hostConditionPending()) {
    w->conditionSum += c;
    return CorrelationStatus::kNoMemory;
  }
  // Lag numbers depend only on the capacity, so they are written once here and identCcf does not
  // reset them.
  for (int d = 0; d < 2; ++d)
    if (w->direction[d].lags)
      for (int32_t k = 0; k <= cap; ++k) w->direction[d].lags[k] = d == 0 ? k : -k;
  w->lengthCapacity = length;
  w->lagCapacity = cap;
  return CorrelationStatus::kDone;
}

CorrelationStatus identCcfWorkNew(HostPool* pool, int32_t length, int32_t maxLag, const CcfOptions* options,
                                  CcfWork** out) {
  if (!pool || !out) return CorrelationStatus::kBadArgument;
  if (maxLag < 0 || maxLag > kMaxCcfLag) return CorrelationStatus::kLagOutOfRange;
  CcfWork* w = poolArray<CcfWork>(pool, 1);
  if (!w) {
    arima_detail::reportCondition();
    *out = nullptr;
    return CorrelationStatus::kNoMemory;
  }
  w->pool = pool;
  // Byte 0 must be set for the caller's options to count; otherwise bytes 1 to 6 are switched on
  // and 7 to 10 stay off.
  if (options && options->bytes[0]) {
    w->options = *options;
  } else {
    w->options = CcfOptions{};
    for (int i = 1; i <= 6; ++i) w->options.bytes[i] = 1;
  }
  // Correlations are scaled covariances, so whatever needs the former needs the latter.
  w->needCovariances = any(w->options, 2, 4) || any(w->options, 5, 10);
  w->needCorrelations = any(w->options, 5, 10);
  if (identCcfWorkSize(w, length, maxLag) != CorrelationStatus::kDone) {
    if (w->conditionSum) hostConditionReport(w->conditionSum);
    // The arrays go first, because their pointers and the pool are read from w.
    releaseArrays(w);
    hostPoolFree(pool, w, -1);
    *out = nullptr;
    return CorrelationStatus::kNoMemory;
  }
  *out = w;
  return CorrelationStatus::kDone;
}

// Frees the arrays only. The object itself stays, and a later identCcf allocates them again.
void identCcfWorkRelease(CcfWork* w) {
  if (w) releaseArrays(w);
}

CorrelationStatus identCcf(CcfWork* w, double* x, double* y, int32_t n, int32_t tag, int32_t maxLag) {
  if (!w || !x || !y || n < 1 || maxLag < 0) return CorrelationStatus::kBadArgument;
  // Only positions where both series are missing are trimmed, so the two stay aligned. With x =
  // (missing, 1, 2, missing) and y = (missing, missing, 3, 4), first is 1, last is 4 and 3
  // positions remain.
  int32_t first = 0, last = n;
  while (first < last && missing(x[first]) && missing(y[first])) ++first;
  while (last > first && missing(x[last - 1]) && missing(y[last - 1])) --last;
  if (first == last) return w->status = CorrelationStatus::kNoUsableData;
  const int32_t t = last - first;
  if (t > w->lengthCapacity || maxLag > w->lagCapacity) {
    // Taken before the release, which sets lagCapacity to zero; otherwise a longer series could
    // shrink the lag room.
    const int32_t cap = std::max(maxLag, w->lagCapacity);
    releaseArrays(w);
    if (const CorrelationStatus rc = identCcfWorkSize(w, t, cap); rc != CorrelationStatus::kDone) return w->status = rc;
  }
  w->tag = tag;
  w->maxLag = maxLag;
  w->usedLength = t;
  const int32_t cap = w->lagCapacity;
  // Cleared over the whole capacity, not just maxLag, so no lag from an earlier, longer call
  // survives.
  for (int d = 0; d < 2; ++d) {
    CcfDirection& r = w->direction[d];
    for (double* a : {r.covariances, r.correlations, r.stdErrors, r.signs, r.tValues, r.pValues, r.logPValues})
      if (a) std::fill(a, a + cap + 1, kMissing);
    if (r.pairCounts) std::fill(r.pairCounts, r.pairCounts + cap + 1, 0);
  }
  w->xMean = w->yMean = kMissing;
  w->lastLag = 0;
  w->status = w->warning = CorrelationStatus::kDone;
  double* xs = x + first;
  double* ys = y + first;
  const bool centring = w->options.bytes[1] != 0;
  if (centring) {
    std::copy(xs, xs + t, w->xCopy);
    std::copy(ys, ys + t, w->yCopy);
    xs = w->xCopy;
    ys = w->yCopy;
  } else {
    w->xMean = w->yMean = 0;
  }
  // Without centring these point into the caller's series and are valid only as long as it is.
  w->xData = xs;
  w->yData = ys;
  // Lag t has no pairs, so a request beyond the data ends in a missing entry: with t = 5 and
  // maxLag = 10, L is 5 and lastLag becomes 4.
  const int32_t L = std::min(t, maxLag);
  w->lastLag = L;
  CcfDirection& plus = w->direction[0];
  CcfDirection& minus = w->direction[1];
  if (!w->needCovariances) return CorrelationStatus::kDone;  // nothing was asked for
  // Covariances need somewhere to go even when only correlations were asked for.
  const CorrelationStatus rc =
      identCrossCovariances(xs, ys, t, L, centring ? &w->xMean : nullptr, centring ? &w->yMean : nullptr,
                            plus.covariances, plus.pairCounts, minus.covariances, minus.pairCounts);
  if (!w->needCorrelations) {
    if (identFailed(rc)) return w->status = rc;
    if (rc != CorrelationStatus::kDone) w->warning = rc;
  } else {
    if (identFailed(rc)) return w->status = CorrelationStatus::kNoVariance;
    double sx = 0, sy = 0;
    int32_t cx = 0, cy = 0;
    // The covariance call has already centred xs and ys if asked to, so these are squares about
    // the mean. Each series is averaged over its own present values, not over the common pairs.
    for (int32_t i = 0; i < t; ++i) {
      if (!missing(xs[i])) sx += xs[i] * xs[i], ++cx;
      if (!missing(ys[i])) sy += ys[i] * ys[i], ++cy;
    }
    if (cx == 0 || cy == 0) return w->status = CorrelationStatus::kNoUsableData;
    const double rx = sx / cx > 0 ? std::sqrt(sx / cx) : 0, ry = sy / cy > 0 ? std::sqrt(sy / cy) : 0;
    if (rx * ry < kTiny) return w->status = CorrelationStatus::kNoVariance;
    for (CcfDirection* r : {&plus, &minus})
      for (int32_t k = 0; k <= L; ++k)
        r->correlations[k] = missing(r->covariances[k]) ? kMissing : r->covariances[k] / (rx * ry);
    // One standard error serves all lags: 100 pairs at lag 0 give 0.1.
    const double se = plus.pairCounts[0] > 0 ? 1 / std::sqrt(static_cast<double>(plus.pairCounts[0])) : kMissing;
    if (plus.stdErrors)
      for (CcfDirection* r : {&plus, &minus}) std::fill(r->stdErrors, r->stdErrors + L + 1, se);
  }
  // The last lag with a result in either direction.
  const double* resultPlus = w->needCorrelations ? plus.correlations : plus.covariances;
  const double* resultMinus = w->needCorrelations ? minus.correlations : minus.covariances;
  // Stops at the first lag missing in both directions, even if later lags have results. If that is
  // lag 0, lastLag is -1 and the loops below do nothing.
  for (int32_t k = 0; k <= L; ++k)
    if (missing(resultPlus[k]) && missing(resultMinus[k])) {
      w->lastLag = k - 1;
      break;
    }
  if (w->needCorrelations) {
    for (CcfDirection* r : {&plus, &minus})
      for (int32_t k = 0; k <= w->lastLag; ++k) {
        const double c = r->correlations[k];
        const double s = r->stdErrors ? r->stdErrors[k] : kMissing;
        if (missing(c) || missing(s)) continue;
        // With a standard error of 0.1, a correlation of 0.25 is marked 1, -0.25 is marked -1 and
        // 0.15 is marked 0.
        if (r->signs) r->signs[k] = c - 2 * s > 0 ? 1 : c + 2 * s < 0 ? -1 : 0;
        const double tv = identGuardedRatio(c, s);
        if (r->tValues) r->tValues[k] = tv;
        const double p = missing(tv) ? kMissing : 2 * (1 - distNormalCdf(std::fabs(tv)));
        if (r->pValues) r->pValues[k] = p;
        // Minus the base-10 logarithm, so p = 0.01 gives 2. A p that rounds to 0 has no logarithm
        // and stays missing.
        if (r->logPValues) r->logPValues[k] = !missing(p) && p > 0 ? -std::log(p) / 2.302585092994046 : kMissing;
      }
    // Clamping comes last, so the marks, t values and p-values above rest on the unclamped
    // correlations.
    for (CcfDirection* r : {&plus, &minus})
      for (int32_t k = 0; k <= w->lastLag; ++k) {
        double& c = r->correlations[k];
        if (missing(c)) continue;
        if (c > 1 || c < -1) {
          c = c > 1 ? 1 : -1;
          w->warning = CorrelationStatus::kClamped;
        }
      }
  }
  // This replaces an earlier kClamped warning; w->status stays kDone.
  if (maxLag > w->lastLag) {
    w->warning = CorrelationStatus::kFewerLags;
    return CorrelationStatus::kFewerLags;
  }
  return CorrelationStatus::kDone;
}

}  // namespace qtx
