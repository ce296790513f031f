// Accumulation of observations into periods and missing-value fill. Plain computations on
// arrays; values are tested for missing by bit pattern, never by comparison.
#include "calendar/accumulate.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/order.h"

namespace qtx {

namespace {

constexpr double kHalfMax = 8.988465674311578e307;      // above it a sum may overflow
constexpr double kSqrtMax = 1.3407807929942596e154;     // above it a square overflows

// Work memory: the host's default pool inside a step, the heap when no host is attached.
void* workAlloc(int64_t bytes) {
  // A request for nothing still gets a real block, so a null result can be read as failure.
  if (bytes <= 0) bytes = 8;
  HostContext* c = hostContext();
  if (!c) return std::calloc(1, static_cast<size_t>(bytes));
  void* p = hostPoolAlloc(c->defaultPool, bytes, kPoolFlagsWork);
  // A block that arrives together with a pending host condition is given back and reported as a
  // failed allocation, so callers have one case to test.
  if (p && hostConditionPending() != 0) {
    hostPoolFree(c->defaultPool, p);
    return nullptr;
  }
  return p;
}
// The host is looked up again here, so a block must be freed under the same attachment it was
// allocated under; otherwise heap memory would go to the pool or the reverse.
void workFree(void* p) {
  if (!p) return;
  HostContext* c = hostContext();
  if (!c) std::free(p);
  else hostPoolFree(c->defaultPool, p);
}

// Frees its blocks on whichever return path is taken. A slot may be filled once per object,
// because get overwrites the pointer without freeing the old block.
struct Work {
  void* blocks[4] = {};
  ~Work() {
    for (void* b : blocks) workFree(b);
  }
  template <class T>
  T* get(int slot, int64_t count) {
    blocks[slot] = workAlloc(count * static_cast<int64_t>(sizeof(T)));
    return static_cast<T*>(blocks[slot]);
  }
};

}  // namespace

// Median needs a period's values together and has its own path. The other codes make one pass over
// the rows with the output cell as running state, and average, standard deviation and corrected
// sum of squares are finished in a last pass. After kOverflow, out holds partial results.
AccStatus accAccumulate(const int32_t* periods, int32_t nobs, const double* values, int32_t nvars, int32_t first,
                        int32_t np, int32_t layout, int32_t code, double* out) {
  if (!periods || !values || !out || nobs <= 0 || nvars <= 0 || first < 0 || np <= 0) return AccStatus::kBadArgument;
  const int64_t cells = static_cast<int64_t>(np) * nvars;
  // With np = 4 and nvars = 2, period 1 of variable 1 is cell 1 + 1 * 4 = 5 in layout 1 and 1 * 2
  // + 1 = 3 in layout 0.
  auto cellOf = [&](int64_t p, int64_t v) { return layout == 1 ? p + v * np : p * nvars + v; };
  auto valueOf = [&](int64_t t, int64_t v) { return layout == 1 ? values[t + v * nobs] : values[t * nvars + v]; };
  auto periodOf = [&](int64_t t) -> int64_t {
    // Subtracted in 64 bits so that distant periods cannot wrap into range. With first = 10 and np
    // = 3, period 12 gives 2 and period 13 gives -1.
    const int64_t p = static_cast<int64_t>(periods[t]) - first;
    return p >= 0 && p < np ? p : -1;
  };

  Work work;
  if (code == kAccMedian) {
    double* sample = work.get<double>(0, nobs);
    if (!sample) return AccStatus::kNoMemory;
    // Observations grouped by period once, so each period reads only its own rows.
    int32_t* next = work.get<int32_t>(1, nobs);
    // head[p] is the first row of period p and next[t] the row after t in the same period; -1 ends
    // a list.
    int32_t* head = work.get<int32_t>(2, np);
    if (!next || !head) return AccStatus::kNoMemory;
    for (int64_t p = 0; p < np; ++p) head[p] = -1;
    // Rows are pushed at the front, so going backward leaves each list in ascending row order.
    // Rows outside the range join no list, and their next entry is not read.
    for (int64_t t = nobs - 1; t >= 0; --t) {
      const int64_t p = periodOf(t);
      if (p < 0) continue;
      next[t] = head[p];
      head[p] = static_cast<int32_t>(t);
    }
    for (int64_t v = 0; v < nvars; ++v) {
      for (int64_t p = 0; p < np; ++p) {
        int64_t n = 0;
        for (int64_t t = head[p]; t >= 0; t = next[t]) {
          const double x = valueOf(t, v);
          if (!numIsNonFinite(x)) sample[n++] = x;
        }
        double middle = kMissing;
        // A period without values skips the call and stays missing.
        if (n > 0 && numMedian(static_cast<int32_t>(n), sample, &middle) != OrderStatus::kDone)
          return AccStatus::kNoMemory;
        out[cellOf(p, v)] = middle;
      }
    }
    return AccStatus::kDone;
  }

  const bool counted = code == kAccNobs || code == kAccN || code == kAccNmiss;
  // A period without rows thus counts 0, while for the other codes missing doubles as the mark
  // that no value has arrived yet.
  for (int64_t i = 0; i < cells; ++i) out[i] = counted ? 0.0 : kMissing;
  const bool needCounts = code == kAccAverage || code == kAccStd || code == kAccCss;
  const bool needSquares = code == kAccStd || code == kAccCss;
  double* counts = needCounts ? work.get<double>(0, cells) : nullptr;
  double* squares = needSquares ? work.get<double>(1, cells) : nullptr;
  if ((needCounts && !counts) || (needSquares && !squares)) return AccStatus::kNoMemory;
  if (counts) std::fill(counts, counts + cells, 0.0);
  if (squares) std::fill(squares, squares + cells, 0.0);

  for (int64_t t = 0; t < nobs; ++t) {
    const int64_t p = periodOf(t);
    if (p < 0) continue;
    for (int64_t v = 0; v < nvars; ++v) {
      const double x = valueOf(t, v);
      const bool missing = numIsNonFinite(x);
      const int64_t c = cellOf(p, v);
      double& cell = out[c];
      // Handled before missing values are skipped, since NOBS and NMISS have to see them.
      if (counted) {
        if (code == kAccNobs || (code == kAccN && !missing) || (code == kAccNmiss && missing)) cell += 1;
        continue;
      }
      if (missing) continue;
      // This test relies on the overflow checks below: a running value that became infinite would
      // be taken for an empty cell and restarted.
      if (numIsNonFinite(cell)) {  // the period's first value
        if ((needSquares || code == kAccUss) && numFabs(x) > kSqrtMax) return AccStatus::kOverflow;
        cell = code == kAccUss ? x * x : x;
        if (counts) counts[c] = 1;
        if (squares) squares[c] = 0;
        continue;
      }
      // Raised before the switch because the mean update divides by the count with x included.
      if (counts) counts[c] += 1;
      switch (code) {
        case kAccTotal: case kAccAverage:
          // Two terms of at most half the largest double cannot overflow when added. The test
          // ignores sign, so 1e308 followed by -1e308 is reported as overflow too.
          if (numFabs(cell) > kHalfMax || numFabs(x) > kHalfMax) return AccStatus::kOverflow;
          cell += x;
          break;
        case kAccLast: cell = x; break;
        case kAccMinimum: if (x < cell) cell = x; break;
        case kAccMaximum: if (x > cell) cell = x; break;
        case kAccStd: case kAccCss: {
          // Welford's update: the cell holds the running mean and squares the sum of squared
          // deviations from it, so a small spread around large values is not cancelled away.
          if (numFabs(x) > kSqrtMax || squares[c] > kHalfMax) return AccStatus::kOverflow;
          // For 2, 4, 9 the mean goes 2, 3, 5 and squares goes 0, 2 * (4 - 3) = 2, then 2 + 6 * (9
          // - 5) = 26. The second factor must use the updated mean, so the order of these lines
          // matters.
          const double delta = x - cell;
          if (numFabs(delta) > kSqrtMax) return AccStatus::kOverflow;
          cell += delta / counts[c];
          squares[c] += delta * (x - cell);
          break;
        }
        case kAccUss:
          // A square may be finite and still exceed half the range, hence the separate test on x *
          // x.
          if (numFabs(x) > kSqrtMax || cell > kHalfMax || x * x > kHalfMax) return AccStatus::kOverflow;
          cell += x * x;
          break;
        default: break;  // NONE and FIRST keep the first value
      }
    }
  }

  for (int64_t c = 0; c < cells && needCounts; ++c) {
    if (numIsNonFinite(out[c])) continue;
    const double n = counts[c];
    if (code == kAccAverage) {
      if (n > 1) out[c] /= n;
    } else if (code == kAccStd) {
      // One value has no sample deviation and gives missing, whereas its corrected sum of squares
      // is 0.
      if (n < 2) {
        out[c] = kMissing;
      } else {
        const double variance = squares[c] / (n - 1);
        out[c] = variance > 0 ? std::sqrt(variance) : 0.0;
      }
    } else {
      // Replaces the running mean that the cell held until now.
      out[c] = n < 1 ? kMissing : squares[c];
    }
  }
  return AccStatus::kDone;
}

// out may be series because each element is read before its place is written, and a single fill
// value is complete before the first write.
FillStatus accFillMissing(const double* series, int32_t n, int32_t rule, double value, double* out,
                          double* fillValue, int32_t* count) {
  if (fillValue) *fillValue = kMissing;
  // Stays -1 on a bad argument or when the median runs out of memory, which tells these apart from
  // a count of 0.
  if (count) *count = -1;
  if (!series || !out || n < 1) return FillStatus::kBadArgument;

  int32_t present = 0;
  for (int32_t i = 0; i < n; ++i)
    if (!numIsNonFinite(series[i])) ++present;
  const FillStatus status = present == 0 ? FillStatus::kNoValue : FillStatus::kDone;
  int32_t replaced = 0;

  if (rule == kFillPrevious || rule == kFillNext) {
    const bool forward = rule == kFillPrevious;
    double carried = kMissing;
    for (int32_t k = 0; k < n; ++k) {
      // Filling from the next value is the same walk from the far end, so one loop serves both
      // rules.
      const int32_t i = forward ? k : n - 1 - k;
      if (numIsNonFinite(series[i])) {
        // A gap before the first value met stays missing but is counted. For (., 3, ., 5) the
        // previous rule gives (., 3, 3, 5) and the next rule (3, 3, 5, 5), both with count 2.
        out[i] = carried;
        ++replaced;
      } else {
        carried = series[i];
        out[i] = carried;
      }
    }
    // The last value met in walking order: 5 for the previous rule in that example and 3 for the
    // next rule.
    if (fillValue) *fillValue = carried;
    if (count) *count = replaced;
    return status;
  }

  // A code not listed in the switch keeps this given value.
  double fill = value;
  switch (rule) {
    case kFillMean: {
      fill = kMissing;
      if (present == 0) break;
      // Summed plainly while that cannot overflow, else as a sum of shares.
      double sum = 0;
      bool scaled = false;
      for (int32_t i = 0; i < n && !scaled; ++i) {
        if (numIsNonFinite(series[i])) continue;
        // Tested before adding, so sum itself stays finite; one large term is enough to switch
        // methods.
        if (numFabs(sum) > kHalfMax || numFabs(series[i]) > kHalfMax) scaled = true;
        else sum += series[i];
      }
      if (!scaled) {
        fill = sum / present;
      } else {
        // Dividing first keeps the partial sums in range: two values of 1e308 add up as 5e307 +
        // 5e307.
        fill = 0;
        for (int32_t i = 0; i < n; ++i)
          if (!numIsNonFinite(series[i])) fill += series[i] / present;
      }
      break;
    }
    case kFillFirst:
      fill = kMissing;
      for (int32_t i = 0; i < n; ++i)
        if (!numIsNonFinite(series[i])) {
          fill = series[i];
          break;
        }
      break;
    case kFillLast:
      fill = kMissing;
      for (int32_t i = n - 1; i >= 0; --i)
        if (!numIsNonFinite(series[i])) {
          fill = series[i];
          break;
        }
      break;
    case kFillMinimum:
      fill = DBL_MAX;
      for (int32_t i = 0; i < n; ++i)
        if (!numIsNonFinite(series[i]) && series[i] < fill) fill = series[i];
      break;
    case kFillMaximum:
      fill = -DBL_MAX;
      for (int32_t i = 0; i < n; ++i)
        if (!numIsNonFinite(series[i]) && series[i] > fill) fill = series[i];
      break;
    case kFillMedian: {
      fill = kMissing;
      if (present == 0) break;
      // The median is taken from a packed copy, which leaves out missing values and keeps series
      // itself out of the call.
      double* sample = static_cast<double*>(workAlloc(static_cast<int64_t>(present) * 8));
      if (!sample) return FillStatus::kNoMemory;
      int32_t k = 0;
      for (int32_t i = 0; i < n; ++i)
        if (!numIsNonFinite(series[i])) sample[k++] = series[i];
      const OrderStatus status = numMedian(k, sample, &fill);
      workFree(sample);
      if (status != OrderStatus::kDone) return FillStatus::kNoMemory;
      break;
    }
    default: break;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (numIsNonFinite(series[i])) {
      out[i] = fill;
      ++replaced;
    } else {
      out[i] = series[i];
    }
  }
  if (fillValue) *fillValue = fill;
  if (count) *count = replaced;
  return status;
}

}  // namespace qtx
