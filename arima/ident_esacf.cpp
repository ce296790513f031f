// ESACF: least-squares autoregressions of increasing order, corrected step by step for MA terms
// by the iterated-regression recursion; cell (p, q) is the lag-(q + 1) autocorrelation of the
// series filtered by the AR(p) coefficients corrected q + 1 times. Insignificant cells form
// triangles whose vertices are candidate orders.
#include <array>
#include <cmath>

#include "arima/ident.h"
#include "arima/ident_orders.h"
#include "arima/ident_pattern.h"
#include "arima/internal.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/dist.h"

namespace qtx {
namespace {

using arima_detail::kHuge;
using arima_detail::missing;

bool rowOf(const double* y, int32_t t, int32_t order, double* x) {
  bool complete = true;
  for (int32_t i = 0; i <= order; ++i) complete &= !missing(x[i] = y[t - order + i]);
  return complete;
}

// The workspace's blocks, for their release and the check that each came.
std::array<void*, 9> blocksOf(const EsacfWorkspace* w) {
  return {w->work,    w->esacf,       w->stdErrors, w->tValues, w->pValues,
          w->pattern, w->minicValues, w->arOrders,  w->maOrders};
}

}  // namespace

int32_t identArCrossProducts(const double* y, int32_t n, int32_t K, int32_t skipMissing, double* matrix) {
  const int32_t dim = K + 1;
  for (int64_t i = 0; i < int64_t{dim} * (dim + 1) / 2; ++i) matrix[i] = 0;
  if (n - K < K + 1) return 0;
  double x[256];
  if (dim > 256) return 0;
  (void)skipMissing;  // an incomplete row never enters the sums
  return arima_detail::identAddCompleteRows(K, n, dim, x, matrix, [&](int32_t t) { return rowOf(y, t, K, x); });
}

int32_t identArLagDrop(const double* y, int32_t n, int32_t l, int32_t skipMissing, double* matrix) {
  // The leading l x l block already holds the order-(l - 1) rows s = t - 1 for t = l .. n-1;
  // add the rows of order l - 1 that were not there: s = n - 1, and rows whose successor is
  // missing.
  const int32_t order = l - 1;
  double x[256];
  if (l > 256) return -1;
  int32_t rows = 0;
  for (int32_t s = order; s < n; ++s) {
    if (!rowOf(y, s, order, x)) continue;
    ++rows;
    const bool wasIn = s + 1 < n && !missing(y[s + 1 - l]) && !missing(y[s + 1]);
    // Without missing values only the last row is new.
    if (!skipMissing ? s != n - 1 : wasIn) continue;
    numPackedRank1Update(x, l, 1.0, matrix);
    if (arima_detail::identPackedOverflowed(matrix, l)) return -1;
  }
  return rows;
}

OrderTableStatus identEsacfWorkspace(int32_t setUp, int32_t length, int32_t pMin, int32_t pMax, int32_t qMin,
                                     int32_t qMax, double sigLevel, int32_t orderCapacity, EsacfWorkspace* w) {
  const int64_t rows = int64_t{pMax} - pMin + 1;
  const int64_t K = int64_t{pMax} + qMax + 1;
  HostPool* pool = nullptr;
  if (const OrderTableStatus status = arima_detail::identOrdersBegin(setUp, w, blocksOf(w), length, sigLevel, pMin,
                                                                     pMax, qMin, qMax, orderCapacity, &pool);
      !pool)
    return status;
  // Series and filtered copies, the coefficient triangle and its copy, the cross products
  // with their sweep copy, autocorrelation arrays, sweep flags and the order lists.
  const int64_t doubles = 2 * int64_t{length} + (K + 1) * (K + 2) + 2 * (K + 1) * (K + 2) + 6 * (K + 2) + 2 * rows + 16;
  arima_detail::identOrdersAllocateShared(pool, doubles, w);
  using arima_detail::poolArray;
  w->esacf = poolArray<double>(pool, w->cellCount);
  w->stdErrors = poolArray<double>(pool, w->cellCount);
  w->tValues = poolArray<double>(pool, w->cellCount);
  return arima_detail::identOrdersSetUpDone(pool, w, blocksOf(w));
}

OrderTableStatus identEsacf(const double* series, int32_t n, const int32_t* lags, int32_t lagCount, int32_t centre,
                            EsacfWorkspace* w, int32_t* missingCellsOut) {
  if (n > w->length) return OrderTableStatus::kBadArgument;
  const int32_t K = w->pMax + w->qMax + 1;
  if (K + 1 > 256) return OrderTableStatus::kBadArgument;
  double* y = w->work;
  double* filtered = y + w->length;
  double* tri = filtered + w->length;              // (K + 1)(K + 2) / 2: row l at l(l - 1)/2
  double* before = tri + (K + 1) * (K + 2) / 2;    // copy of the triangle before a correction
  double* cross = before + (K + 1) * (K + 2) / 2;  // (K + 1)(K + 2) / 2
  double* swept = cross + (K + 1) * (K + 2) / 2;
  double* coefs = swept + (K + 1) * (K + 2) / 2;  // 2 (K + 2)
  double* acov = coefs + 2 * (K + 2);
  double* acf = acov + (K + 2);
  double* se = acf + (K + 2);
  int32_t* pairs = reinterpret_cast<int32_t*>(se + (K + 2));
  char* flags = reinterpret_cast<char*>(pairs + K + 2);
  uint8_t* dropped = reinterpret_cast<uint8_t*>(flags + K + 2);

  int32_t present = 0;
  int32_t len = 0;
  if (const OrderTableStatus status = arima_detail::identOrdersPrepareSeries(
          series, n, lags, lagCount, w->pMax, w->qMax, w->pMin, w->qMin, centre, 6, y, &len, &present);
      status != OrderTableStatus::kDone)
    return status;
  bool skipMissing = false;
  for (int32_t t = 0; t < len; ++t) skipMissing |= missing(y[t]);

  auto row = [&](int32_t l) { return tri + int64_t{l} * (l - 1) / 2; };  // l coefficients, lag l first
  const int32_t G = w->pMin > 1 ? w->pMin : 1;
  // Least-squares fits from order K down to G; a failed fit leaves its row missing.
  if (w->pMax > 0) {
    int32_t rows = identArCrossProducts(y, len, K, skipMissing, cross);
    for (int32_t l = K; l >= G; --l) {
      double* r = row(l);
      int32_t kept = -1;
      if (rows > 0) kept = identRegressionSweep(cross, l, flags, dropped, coefs, swept);
      // The regressors run from lag l down to lag 1, as the triangle rows do.
      for (int32_t i = 0; i < l; ++i) r[i] = kept >= 0 ? coefs[i] : kMissing;
      // Sums that overflowed stopped part way: no lower order is built from them.
      if (l > G) rows = rows < 0 ? -1 : identArLagDrop(y, len, l, skipMissing, cross);
    }
  }

  const int32_t columns = w->qMax - w->qMin + 1;
  int32_t missingCells = 0;
  auto coefficient = [&](const double* base, int32_t l, int32_t lag) -> double {
    return base[int64_t{l} * (l - 1) / 2 + (l - lag)];
  };
  for (int32_t k = 0; k <= w->qMax + 1; ++k) {
    if (k > w->qMin) {
      const int32_t q = k - 1;
      for (int32_t l = w->pMin; l <= w->pMax; ++l) {
        const int32_t cell = (l - w->pMin) * columns + (q - w->qMin);
        bool ok = true;
        int32_t fl = 0;
        if (l >= 1) {
          for (int32_t i = 1; i <= l && ok; ++i) ok = !missing(coefficient(tri, l, i));
        }
        if (ok) {
          for (int32_t t = l; t < len; ++t) {
            double v = y[t];
            for (int32_t i = 1; i <= l && !missing(v); ++i)
              v = missing(y[t - i]) ? kMissing : v - coefficient(tri, l, i) * y[t - i];
            filtered[fl++] = v;
          }
          double mean = 0;
          ok = identAutocorrelations(filtered, fl, k, &mean, acov, pairs, acf, se) == CorrelationStatus::kDone &&
               pairs[k] > 0 && !missing(acf[k]) && !missing(se[k]);
        }
        if (!ok) {
          w->esacf[cell] = w->stdErrors[cell] = w->tValues[cell] = w->pValues[cell] = kMissing;
          ++missingCells;
          continue;
        }
        w->esacf[cell] = acf[k];
        w->stdErrors[cell] = se[k];
        const double t = identGuardedRatio(acf[k], se[k]);
        w->tValues[cell] = t;
        w->pValues[cell] = missing(t) ? kMissing : distChiSquareProb(t * t, 1);
        if (missing(t)) {
          w->esacf[cell] = w->stdErrors[cell] = w->tValues[cell] = kMissing;
          ++missingCells;
        }
      }
    }
    if (k < w->qMax + 1) {
      // One correction, from the rows as they were before it.
      for (int64_t i = 0; i < int64_t{K + 1} * K / 2; ++i) before[i] = tri[i];
      for (int32_t l = G; l <= K - k - 1; ++l) {
        double* r = row(l);
        const double a = coefficient(before, l + 1, l + 1);
        const double b = coefficient(before, l, l);
        bool ok = !missing(a) && !missing(b);
        double rho = 0;
        if (ok) {
          if (numFabs(b) >= 1 || numFabs(a) < numFabs(b) * kHuge) rho = a / b;
          else if (a == 0) rho = 0;
          else ok = false;
          if (ok && numFabs(rho) >= kHuge) ok = false;
        }
        if (!ok) {
          for (int32_t i = 0; i < l; ++i) r[i] = kMissing;
          continue;
        }
        for (int32_t i = 2; i <= l; ++i) {
          const double up = coefficient(before, l + 1, i), prev = coefficient(before, l, i - 1);
          r[l - i] = missing(up) || missing(prev) ? kMissing : up - prev * rho;
        }
        const double up1 = coefficient(before, l + 1, 1);
        r[l - 1] = missing(up1) ? kMissing : up1 + rho;
      }
    }
  }
  w->missingCells = missingCells;
  *missingCellsOut = missingCells;
  return OrderTableStatus::kDone;
}

void identEsacfPattern(const double* pv, int32_t R, int32_t C, double alpha, double* pattern) {
  if (arima_detail::identPatternMarkAndCount(pv, R, C, alpha, 1, pattern)) return;
  auto at = [&](int32_t r, int32_t c) -> double& { return pattern[r * C + c]; };
  if (at(R - 1, C - 1) == 0) at(R - 1, C - 1) = 1;
  for (int32_t c = C - 2; c >= 0; --c)
    if (at(R - 1, c) == 0 && at(R - 1, c + 1) > 0) at(R - 1, c) = at(R - 1, c + 1) + 1;
  for (int32_t r = R - 2; r >= 0; --r) {
    if (at(r, C - 1) == 0) at(r, C - 1) = 1;
    for (int32_t c = C - 2; c >= 0; --c)
      if (at(r, c) == 0 && at(r, c + 1) > 0 && at(r + 1, c + 1) > 0) at(r, c) = (C - c) + at(r + 1, c + 1);
  }
}

int32_t identEsacfOrders(const double* pattern, int32_t pMin, int32_t pMax, int32_t qMin, int32_t qMax,
                         int32_t* work, int32_t capacity, int32_t* ar, int32_t* ma) {
  using arima_detail::kNoVertex;
  const int32_t R = pMax - pMin + 1, C = qMax - qMin + 1;
  if (int32_t count = 0; arima_detail::identPatternTrivialOrders(pattern, R, C, pMin, qMin, capacity, ar, ma, &count))
    return count;
  // Each row's first positive cell is its vertex.
  int32_t* value = work;
  int32_t* col = work + R;
  for (int32_t r = 0; r < R; ++r) {
    value[r] = kNoVertex;
    col[r] = -1;
    for (int32_t c = 0; c < C; ++c)
      if (arima_detail::identPatternPositive(pattern[r * C + c])) {
        value[r] = static_cast<int32_t>(pattern[r * C + c]);
        col[r] = c;
        break;
      }
    // A vertex on the triangle of the row above is not a vertex of its own.
    if (r > 0 && col[r] >= 0 && col[r - 1] >= 0 && col[r - 1] + 1 == col[r]) value[r] = kNoVertex;
  }
  return arima_detail::identPatternTakeVertices(value, nullptr, col, R, pMin, qMin, capacity, ar, ma);
}

}  // namespace qtx
