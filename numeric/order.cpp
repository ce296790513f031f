/*
 * Selects order statistics in place by one of two routes and sorts an array together with a
 * companion. Plain ranks go through repeated std::nth_element on the part of the array not yet
 * settled. With weights or companion records, the positions become thresholds on cumulative
 * weight, and one quickselect answers them all by splitting the ascending queries along with the
 * data; it runs once for the next values and once for the values. The median asks the plain route
 * for one rank, and the sort is an independent quicksort with its own stack.
 */
#include "numeric/order.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qtx {
namespace {

// The data being ordered, with its optional weights and companion records.
struct Items {
  double* x;
  double* w;
  char* comp;
  int32_t size;
  char* scratch;
  double scale;  // weights rescaled to sum to n

  double weight(int32_t i) const { return w ? w[i] * scale : 1.0; }

  void exchange(int32_t i, int32_t j) {
    // Copying a record onto itself with memcpy would be an overlapping copy, which is undefined.
    if (i == j) return;
    const double t = x[i];
    x[i] = x[j];
    x[j] = t;
    if (w) {
      const double u = w[i];
      w[i] = w[j];
      w[j] = u;
    }
    if (comp) {
      std::memcpy(scratch, comp + static_cast<int64_t>(i) * size, size);
      std::memcpy(comp + static_cast<int64_t>(i) * size, comp + static_cast<int64_t>(j) * size, size);
      std::memcpy(comp + static_cast<int64_t>(j) * size, scratch, size);
    }
  }

  int32_t medianOf3(int32_t a, int32_t b, int32_t c) const {
    if (x[a] < x[b]) return x[b] < x[c] ? b : (x[a] < x[c] ? c : a);
    return x[c] < x[b] ? b : (x[c] < x[a] ? c : a);
  }
};

// A query: the first element in ascending order whose cumulative weight C satisfies C >= t
// (or C > t when strict) is the answer; past the end the largest element answers.
struct Queries {
  // May be the same array as answer: a threshold is last read just before its answer is written.
  // Thresholds must ascend, so that the queries of a window form one contiguous range.
  double* threshold;  // per query, overwritten by its answer
  double* answer;
  bool strict;
  bool reached(double c, int32_t q) const { return strict ? c > threshold[q] : c >= threshold[q]; }
};

// A stretch x[lo..hi] still to be searched for queries qa to qb - 1; everything left of lo is
// smaller and everything right of hi is larger.
struct Window {
  int32_t lo, hi;
  double below;  // weight of everything below the window
  int32_t qa, qb;
};

void select(Items& items, int32_t n, Queries& qs, int32_t m) {
  Window stack[64];
  int top = 0;
  Window cur{0, n - 1, 0.0, 0, m};
  for (;;) {
    if (cur.qa < cur.qb) {
      const int32_t size = cur.hi - cur.lo + 1;
      if (size <= 10) {
        for (int32_t i = cur.lo + 1; i <= cur.hi; ++i)
          for (int32_t j = i; j > cur.lo && items.x[j] < items.x[j - 1]; --j) items.exchange(j, j - 1);
        double c = cur.below;
        int32_t q = cur.qa;
        for (int32_t e = cur.lo; e <= cur.hi && q < cur.qb; ++e) {
          c += items.weight(e);
          for (; q < cur.qb && qs.reached(c, q); ++q) qs.answer[q] = items.x[e];
        }
        // Queries not met by the last element, for instance through rounding of the sums, take the
        // largest value of the window.
        for (; q < cur.qb; ++q) qs.answer[q] = items.x[cur.hi];
      } else {
        const int32_t f = cur.lo, l = cur.hi, mid = f + size / 2;
        int32_t pivotAt;
        if (size <= 40) {
          pivotAt = items.medianOf3(f, mid, l);
        } else {
          const int32_t e = size / 8, q4 = size / 4;
          pivotAt = items.medianOf3(items.medianOf3(f, f + e, f + q4), items.medianOf3(mid - e, mid, mid + e),
                                    items.medianOf3(l - q4, l - e, l));
        }
        const double pivot = items.x[pivotAt];
        // Three-way partition: [lo, lt) below, [lt, gt] equal, (gt, hi] above.
        int32_t lt = f, i = f, gt = l;
        double weightBelow = 0.0, weightEqual = 0.0;
        while (i <= gt) {
          // Weights are added before the exchange, which moves them too. The element coming from
          // lt is already classified, so i advances; the one coming from gt is not, so i stays.
          if (items.x[i] < pivot) {
            weightBelow += items.weight(i);
            items.exchange(lt++, i++);
          } else if (items.x[i] > pivot) {
            items.exchange(i, gt--);
          } else {
            weightEqual += items.weight(i);
            ++i;
          }
        }
        int32_t q = cur.qa;
        // Without this test a query could be sent to an empty window: a weighted position of -1
        // has threshold 0, which a weight of 0 below the pivot already reaches.
        if (lt > f)
          while (q < cur.qb && qs.reached(cur.below + weightBelow, q)) ++q;
        const int32_t lowEnd = q;
        const bool haveAbove = gt < l;
        while (q < cur.qb && (!haveAbove || qs.reached(cur.below + weightBelow + weightEqual, q))) {
          qs.answer[q] = pivot;
          ++q;
        }
        Window low{f, lt - 1, cur.below, cur.qa, lowEnd};
        Window high{gt + 1, l, cur.below + weightBelow + weightEqual, q, cur.qb};
        const bool lowUsed = low.qa < low.qb, highUsed = high.qa < high.qb;
        if (lowUsed && highUsed) {
          // Keep the larger window waiting and go on with the smaller: the stack stays shallow.
          const bool lowLarger = low.hi - low.lo > high.hi - high.lo;
          // The window continued with has less than half the elements, so with a 32-bit n at most
          // 31 windows wait at once.
          stack[top++] = lowLarger ? low : high;
          cur = lowLarger ? high : low;
          continue;
        }
        if (lowUsed || highUsed) {
          cur = lowUsed ? low : high;
          continue;
        }
      }
    }
    if (top == 0) return;
    cur = stack[--top];
  }
}

}  // namespace

OrderStatus numOrderStatistics(int32_t n, double* x, double* weights, int32_t m, const double* positions, double* out,
                               double* nextOut, void* companion, int32_t recordSize, void* scratch) {
  if (n < 1 || m < 1 || !x || !positions || !out || positions[0] < -1) return OrderStatus::kBadArgument;
  for (int32_t i = 1; i < m; ++i)
    if (positions[i] < positions[i - 1]) return OrderStatus::kBadArgument;
  if (!weights && positions[m - 1] > n - 1) return OrderStatus::kBadArgument;
  double scale = 1.0;
  if (weights) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum += weights[i];
    // Written as a negation so that a NaN sum is rejected too.
    if (!(sum > 1e-12)) return OrderStatus::kWeightsVanish;
    scale = n / sum;
  }
  const bool withCompanion = companion && scratch && recordSize > 0;
  if (!weights && !withCompanion) {
    // Plain ranks, every caller's case: successive selections on the shrinking upper part.
    int32_t placed = 0;
    for (int32_t i = 0; i < m; ++i) {
      const double p = positions[i];
      const int32_t rank = p <= 0 ? 0 : static_cast<int32_t>(std::ceil(p));
      // After a selection nothing right of rank is smaller than x[rank], so the next, larger rank
      // needs only the part from there on; an equal rank reuses the result. A position of 2.3
      // gives rank 3.
      if (i == 0 || rank > placed) {
        std::nth_element(x + placed, x + rank, x + n);
        placed = rank;
      }
      const double value = x[rank];
      if (nextOut) {
        double next = value;
        if (p > -1 && rank + 1 < n) {
          next = x[rank + 1];
          for (int32_t j = rank + 2; j < n; ++j)
            if (x[j] < next) next = x[j];
        }
        nextOut[i] = next;
      }
      out[i] = value;
    }
    return OrderStatus::kDone;
  }
  for (int32_t i = 0; i < m; ++i) out[i] = positions[i] + 1;
  Items items{x, weights, withCompanion ? static_cast<char*>(companion) : nullptr, recordSize,
              static_cast<char*>(scratch), scale};
  // Relative slack for rounding in the cumulative sums. With unit weights and q = 2 the value is
  // the first element with C >= 2 less the slack, the second, and the next value the first with C
  // > 2 plus the slack, the third. With q = 2.5 both are the third.
  constexpr double kTolerance = 0x1p-42;

  // The next values first, while out still holds the positions.
  if (nextOut) {
    for (int32_t i = 0; i < m; ++i) {
      const double q = out[i];
      if (weights) {
        nextOut[i] = q * (1 + kTolerance);
      } else {
        const double rank = q <= 0 ? 0 : std::ceil(q - 1);
        // Thresholds count from 1 here. For n = 5 and position 1.5, q = 2.5 and rank = 2, so the
        // threshold is 4, the value of rank 3; position 4 gives 5, the largest value itself.
        nextOut[i] = q <= 0 ? 1 : rank + 1 <= n - 1 ? rank + 2 : rank + 1;
      }
    }
    Queries next{nextOut, nextOut, weights != nullptr};
    select(items, n, next, m);
  }
  for (int32_t i = 0; i < m; ++i) {
    const double q = out[i];
    out[i] = weights ? q * (1 - kTolerance) : (q <= 0 ? 1 : std::ceil(q - 1) + 1);
  }
  Queries values{out, out, false};
  select(items, n, values, m);
  return OrderStatus::kDone;
}

int32_t numSortWithCompanion(double* x, double* companion, int32_t first, int32_t last) {
  int32_t stack[64];
  int top = 0;
  int32_t l = first, r = last;
  auto exchange = [&](int32_t i, int32_t j) {
    double t = x[i];
    x[i] = x[j];
    x[j] = t;
    if (companion) {
      t = companion[i];
      companion[i] = companion[j];
      companion[j] = t;
    }
  };
  for (;;) {
    if (r - l + 1 <= 8) {
      for (int32_t j = l + 1; j <= r; ++j) {
        const double a = x[j];
        const double b = companion ? companion[j] : 0.0;
        int32_t i = j - 1;
        for (; i >= l && x[i] > a; --i) {
          x[i + 1] = x[i];
          if (companion) companion[i + 1] = companion[i];
        }
        x[i + 1] = a;
        if (companion) companion[i + 1] = b;
      }
      if (top == 0) return 0;
      r = stack[--top];
      l = stack[--top];
      continue;
    }
    // The exchanges leave x[l+1] <= x[l] <= x[r] with the pivot, the median of three, in x[l]. The
    // outer two stop the inner scans, which therefore need no bounds test; a NaN would break this.
    exchange((l + r) / 2, l + 1);
    if (x[l + 1] > x[r]) exchange(l + 1, r);
    if (x[l] > x[r]) exchange(l, r);
    if (x[l + 1] > x[l]) exchange(l + 1, l);
    int32_t i = l + 1, j = r;
    const double a = x[l];
    const double b = companion ? companion[l] : 0.0;
    for (;;) {
      do ++i;
      while (x[i] < a);
      do --j;
      while (x[j] > a);
      if (j < i) break;
      exchange(i, j);
    }
    x[l] = x[j];
    x[j] = a;
    if (companion) {
      companion[l] = companion[j];
      companion[j] = b;
    }
    // Each waiting range takes two slots. Returning here leaves x partitioned but not fully
    // sorted, with companion still in step.
    if (top >= 62) return 1;
    // The larger part waits and the smaller is handled next, which keeps the stack low.
    if (r - i + 1 >= j - l) {
      stack[top++] = i;
      stack[top++] = r;
      r = j - 1;
    } else {
      stack[top++] = l;
      stack[top++] = j - 1;
      l = i;
    }
  }
}

OrderStatus numMedian(int32_t n, double* x, double* out) {
  if (n < 1 || !x || !out) return OrderStatus::kBadArgument;
  // For n = 5 this is rank 2. For n = 4 it is rank 1, and the next value supplies rank 2, so 1, 2,
  // 3, 4 gives (2 + 3)/2 = 2.5.
  const double position = n % 2 == 1 ? n / 2 : n / 2 - 1;
  double value = 0.0, next = 0.0;
  const OrderStatus status =
      numOrderStatistics(n, x, nullptr, 1, &position, &value, n % 2 == 1 ? nullptr : &next, nullptr, 0, nullptr);
  if (status != OrderStatus::kDone) return status;
  *out = n % 2 == 1 ? value : (value + next) / 2;
  return OrderStatus::kDone;
}

}  // namespace qtx
