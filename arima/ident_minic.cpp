// MINIC: a long autoregression gives stand-in innovations; each cell (p, q) regresses the
// series on its own p lags and q lagged innovations and scores the fit by a Bayesian
// information criterion. One cross-product build serves every cell: cells are reached by
// deleting a regressor's row and column and adding the rows the shorter lags make usable.
#include <algorithm>
#include <array>
#include <cmath>

#include "arima/ident.h"
#include "arima/ident_orders.h"
#include "arima/internal.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/autoreg.h"

namespace qtx {
namespace {

using arima_detail::kHuge;
using arima_detail::missing;

// Row of cell (p, q) at time t: e(t-q) .. e(t-1), y(t-p) .. y(t-1), y(t); false when a value
// is missing.
bool cellRow(const double* y, const double* e, int32_t t, int32_t p, int32_t q, double* x) {
  // Lags run oldest first, so the regressor a shorter cell loses sits at index 0 for e and at
  // index q for y, with the response last at index p + q. The row is filled to the end even after
  // a missing value is met.
  int32_t c = 0;
  bool complete = true;
  for (int32_t i = q; i >= 1; --i) complete &= !missing(x[c++] = e[t - i]);
  for (int32_t i = p; i >= 1; --i) complete &= !missing(x[c++] = y[t - i]);
  complete &= !missing(x[c] = y[t]);
  return complete;
}

// Removes row and column r from a lower triangle packed by rows, in place. The write position
// never passes the read position, so no entry is overwritten before it has been moved. With dim 3
// and r 0 the six entries shrink to (1,1), (2,1) and (2,2).
void packedDelete(double* m, int32_t dim, int32_t r) {
  int64_t to = 0;
  for (int32_t i = 0; i < dim; ++i) {
    if (i == r) continue;
    for (int32_t j = 0; j <= i; ++j)
      if (j != r) m[to++] = m[numPackedIndex(i, j)];
  }
}

void fillMissing(double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) x[i] = kMissing;
}

// The workspace's blocks, for their release and the check that each came.
std::array<void*, 10> blocksOf(const MinicWorkspace* w) {
  // A buffer added to the workspace must be listed here too, or it is neither freed on release nor
  // checked after set-up.
  return {w->series,  w->residuals, w->crossProducts, w->swept,    w->fullCrossProducts,
          w->coefficients, w->dropped, w->work, w->criteria, w->table};
}

}  // namespace

int32_t identMinicCrossProducts(const double* y, const double* e, int32_t R, int32_t p, int32_t q,
                                int32_t skipMissing, double* x, double* matrix) {
  const int32_t dim = p + q + 1;
  for (int64_t i = 0; i < int64_t{dim} * (dim + 1) / 2; ++i) matrix[i] = 0;
  // Row t reaches back max(p, q) steps, so with p 3 and q 1 the first usable t is 3.
  const int32_t start = p > q ? p : q;
  if (R - start < dim) return 0;
  (void)skipMissing;  // an incomplete row never enters the sums
  return arima_detail::identAddCompleteRows(start, R, dim, x, matrix,
                                            [&](int32_t t) { return cellRow(y, e, t, p, q, x); });
}

// Turns the sums of cell (p, q) held in matrix into those of (p - 1, q) or (p, q - 1), and returns
// the smaller cell's count of complete rows. It returns -1 when there is no such lag to drop or a
// sum overflows; after an overflow the matrix is only partly updated and must not be carried
// further.
int32_t identMinicLagDrop(const double* y, const double* e, int32_t R, int32_t p, int32_t q, int32_t dropAr,
                          int32_t skipMissing, double* x, double* matrix) {
  const int32_t dim = p + q + 1;
  const int32_t np = dropAr ? p - 1 : p;
  const int32_t nq = dropAr ? q : q - 1;
  if (np < 0 || nq < 0) return -1;
  // Index q holds y(t-p) and index 0 holds e(t-q), the oldest lag of each kind.
  packedDelete(matrix, dim, dropAr ? q : 0);
  const int32_t oldStart = p > q ? p : q;
  const int32_t newStart = np > nq ? np : nq;
  const int32_t ndim = np + nq + 1;
  double* old = x + ndim + 1;  // room for the old row after the new one
  int32_t rows = 0;
  for (int32_t t = newStart; t < R; ++t) {
    const bool complete = cellRow(y, e, t, np, nq, x);
    if (!complete) continue;
    ++rows;
    // A row already in the old sums needs nothing more once its column is gone. Going from (3, 1)
    // to (2, 1) moves the start from 3 to 2, so row 2 is new; from (3, 3) to (2, 3) the start
    // stays at 3.
    const bool wasIn = t >= oldStart && cellRow(y, e, t, p, q, old);
    if (wasIn) continue;
    if (!skipMissing && t >= oldStart) continue;
    numPackedRank1Update(x, ndim, 1.0, matrix);
    if (arima_detail::identPackedOverflowed(matrix, ndim)) return -1;
  }
  return rows;
}

OrderTableStatus identMinic(const double* series, int32_t n, const int32_t* lags, int32_t lagCount, MinicWorkspace* w,
                            int32_t* missingCellsOut) {
  // Filled before the checks, so an early return leaves no values from a previous run in the
  // table.
  fillMissing(w->table, w->cellCount);
  int32_t lagTotal = 0;
  for (int32_t i = 0; i < lagCount; ++i) {
    if (lags[i] <= 0) return OrderTableStatus::kBadLags;
    lagTotal += lags[i];
  }
  if (w->pMin < 0 || w->pMax < w->pMin) return OrderTableStatus::kBadArRange;
  if (w->qMin < 0 || w->qMax < w->qMin) return OrderTableStatus::kBadMaRange;
  // With pMin 0, pMax 5, qMax 5 and no differencing, n must be at least 12.
  if (w->pMax + w->qMax + lagTotal > n - w->pMin - 2) return OrderTableStatus::kTooShort;
  if (n > w->length) return OrderTableStatus::kBadArgument;

  double* y = w->series;
  for (int32_t t = 0; t < n; ++t) y[t] = series[t];
  int32_t N = n;
  for (int32_t i = 0; i < lagCount; ++i) {
    const int32_t lag = lags[i];
    // Going forward lets each difference be taken in place, since y[t + lag] has not yet been
    // rewritten in this pass.
    for (int32_t t = 0; t + lag < N; ++t)
      y[t] = missing(y[t + lag]) || missing(y[t]) ? kMissing : y[t + lag] - y[t];
    N -= lag;
  }
  // Only the ends are trimmed; gaps inside the series stay and are dealt with row by row. An
  // all-missing series ends with N at 0 and is refused below.
  int32_t first = 0;
  while (first < N && missing(y[first])) ++first;
  while (N > first && missing(y[N - 1])) --N;
  y += first;
  N -= first;
  if (N <= w->pMin) return OrderTableStatus::kBadArgument;

  // The long autoregression on the centred series.
  const int32_t top = w->perrorMax;
  double* acov = w->work;
  // The pair counts are integers laid over the second run of top + 1 doubles, which is why the
  // autoregression's scratch starts 2 (top + 1) doubles in.
  int32_t* pairs = reinterpret_cast<int32_t*>(acov + top + 1);
  double mean = 0;
  const int32_t present = identAutocovariances(y, N, top, &mean, acov, pairs);
  if (present <= w->pMin || present < 2) return OrderTableStatus::kBadArgument;
  double* arWork = acov + 2 * (top + 1);
  int32_t u = -1;
  const int32_t rc = numArOrderSelect(y, N, w->perrorMin, top, 0, 0, acov, arWork, &u, w->coefficients,
                                      w->residuals, w->criteria);
  w->longArOrder = u;
  if (rc < 0 || u < 0) return OrderTableStatus::kNoLongAutoregression;
  const int32_t skipMissing = present < N ? 1 : 0;
  // Both pointers move by the same u, so one index t means the same time in yy and e.
  const double* yy = y + u;
  const double* e = w->residuals + u;
  const int32_t R = N - u;

  const int32_t columns = w->qMax - w->qMin + 1;
  // The autoregression has finished with its scratch by now, so the regression rows and sweep
  // flags reuse it.
  double* rowWork = arWork;  // 2 (pMax + qMax + 2) doubles
  const int32_t full = w->pMax + w->qMax;
  int32_t v = identMinicCrossProducts(yy, e, R, w->pMax, w->qMax, skipMissing, rowWork, w->fullCrossProducts);
  // Two matrices are kept: fullCrossProducts stays at qMax and loses one AR lag per outer step,
  // while crossProducts is the copy that loses MA lags along the inner loop.
  for (int32_t i = 0; i < w->packedCount; ++i) w->crossProducts[i] = w->fullCrossProducts[i];
  // A build that overflowed stopped part way: the builds that drop a lag from it would add
  // their rows to sums that lack the rest, so every cell reached from it stays missing.
  bool fullSpoiled = v < 0, spoiled = fullSpoiled;
  int32_t m = full;
  char* flags = reinterpret_cast<char*>(rowWork + 2 * (full + 2));
  int32_t missingCells = 0;
  for (int32_t p = w->pMax; p >= w->pMin; --p) {
    for (int32_t q = w->qMax; q >= w->qMin; --q) {
      double cell = kMissing;
      // When p exceeds u, e(t-1) is an exact combination of the y lags already in the row: with u
      // 2 and p 3 it is built from y(t-1), y(t-2) and y(t-3). Such cells stay missing, as do those
      // without more rows than the m regressors.
      if (!(p > u && q > 0) && v > m) {
        const int32_t k = identRegressionSweep(w->crossProducts, m, flags, w->dropped, w->coefficients, w->swept);
        if (k >= 0) {
          const double B = w->swept[numPackedIndex(k, k)];
          // Adds back the points lost to the lags and to the long autoregression, so cells are
          // scored on a common length. With N 100, u 4, p 3, q 1 and no gaps, v is 93 and D is 3 +
          // 93 + 4 = 100.
          const double D = (p > q ? p : q) + v + u;
          if (D > 0 && !missing(B) && B > 0) cell = std::log(B / D) + k * std::log(D) / D;
        }
      }
      // One row per p and one column per q: with pMin 0, qMin 0 and qMax 3, cell (2, 1) is at 2 *
      // 4 + 1 = 9.
      w->table[(p - w->pMin) * columns + (q - w->qMin)] = cell;
      if (missing(cell)) ++missingCells;
      if (q > w->qMin) {
        v = spoiled ? -1 : identMinicLagDrop(yy, e, R, p, q, 0, skipMissing, rowWork, w->crossProducts);
        spoiled = v < 0;
        --m;
      }
    }
    if (p > w->pMin) {
      v = fullSpoiled ? -1 : identMinicLagDrop(yy, e, R, p, w->qMax, 1, skipMissing, rowWork, w->fullCrossProducts);
      // A fresh copy also resets spoiled, so an overflow while dropping MA lags costs only the
      // rest of that row.
      fullSpoiled = spoiled = v < 0;
      const int32_t dim = p - 1 + w->qMax + 1;
      for (int64_t i = 0; i < int64_t{dim} * (dim + 1) / 2; ++i) w->crossProducts[i] = w->fullCrossProducts[i];
      m = p - 1 + w->qMax;
    }
  }
  *missingCellsOut = missingCells;
  return OrderTableStatus::kDone;
}

OrderTableStatus identMinicWorkspace(int32_t setUp, int32_t length, int32_t perrorMin, int32_t perrorMax, int32_t pMin,
                                     int32_t pMax, int32_t qMin, int32_t qMax, MinicWorkspace* w) {
  HostPool* pool = arima_detail::identOrdersPool();
  if (!pool) return OrderTableStatus::kBadArgument;
  if (!setUp) {
    // Clearing the struct after the release means a second release finds only null pointers.
    // Set-up clears it without freeing, so a workspace still holding blocks must be released
    // first.
    arima_detail::identOrdersRelease(pool, blocksOf(w));
    *w = MinicWorkspace{};
    return OrderTableStatus::kDone;
  }
  *w = MinicWorkspace{};
  if (length < 0 || perrorMin < 0 || perrorMax < perrorMin || pMin < 0 || pMax < pMin || qMin < 0 || qMax < qMin)
    return OrderTableStatus::kBadArgument;
  w->length = length;
  w->perrorMin = perrorMin;
  w->perrorMax = perrorMax;
  w->pMin = pMin;
  w->pMax = pMax;
  w->qMin = qMin;
  w->qMax = qMax;
  w->longArOrder = -1;
  const int64_t m = int64_t{pMax} + qMax;
  w->packedCount = static_cast<int32_t>((m + 1) * (m + 2) / 2);
  // Long enough for either the autoregression's orders or a regression row: perrorMax 10 with pMax
  // and qMax 5 gives max(11, 12) = 12, and packedCount is 66.
  const int64_t L = std::max<int64_t>(perrorMax + 1, m + 2);
  // work: autocovariances and pair counts, the autoregression's work (5 top + 1 + n), regression
  // rows and sweep flags.
  const int64_t work = 2 * (int64_t{perrorMax} + 1) + 5 * int64_t{perrorMax} + 1 + length + 4 * (m + 2) + 8;
  w->workLength = static_cast<int32_t>(work);
  w->cellCount = static_cast<int32_t>((int64_t{pMax} - pMin + 1) * (int64_t{qMax} - qMin + 1));
  using arima_detail::poolArray;
  w->series = poolArray<double>(pool, length);
  w->residuals = poolArray<double>(pool, length);
  w->crossProducts = poolArray<double>(pool, w->packedCount);
  w->swept = poolArray<double>(pool, w->packedCount);
  w->fullCrossProducts = poolArray<double>(pool, w->packedCount);
  w->coefficients = poolArray<double>(pool, 2 * L);
  w->dropped = poolArray<uint8_t>(pool, L);
  w->work = poolArray<double>(pool, work);
  w->criteria = poolArray<double>(pool, L);
  w->table = poolArray<double>(pool, w->cellCount);
  if (const OrderTableStatus status = arima_detail::identOrdersSetUpDone(pool, w, blocksOf(w));
      status != OrderTableStatus::kDone)
    return status;
  fillMissing(w->table, w->cellCount);
  return OrderTableStatus::kDone;
}

}  // namespace qtx
