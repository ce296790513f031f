// SCAN: for each AR order m and MA order j, the smallest squared canonical correlation between
// (y(t), ..., y(t-m)) and the same vector j + 1 steps earlier, corrected for the MA(j)
// dependence of the filtered series and tested against chi-square(1). Insignificant cells form
// rectangles whose upper-left corners are candidate orders.
#include <algorithm>
#include <array>
#include <cmath>

#include "arima/ident.h"
#include "arima/ident_orders.h"
#include "arima/ident_pattern.h"
#include "arima/internal.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/dist.h"
#include "numeric/eigen.h"
#include "numeric/matrix.h"

namespace qtx {
namespace {

using arima_detail::kDblMax;
using arima_detail::kHuge;
using arima_detail::kTiny;
using arima_detail::missing;

// Sum of y(t - a) y(t - b) over t in [from, to), scaled to the full count when pairs are
// missing; false when no pair is complete.
bool windowSum(const double* y, int32_t from, int32_t to, int32_t a, int32_t b, double* out) {
  double s = 0;
  int32_t c = 0;
  for (int32_t t = from; t < to; ++t) {
    const double u = y[t - a], v = y[t - b];
    if (missing(u) || missing(v)) continue;
    s += u * v;
    ++c;
  }
  if (c == 0) return false;
  const int32_t N = to - from;
  *out = c < N ? s * N / c : s;
  return true;
}

// The pieces of the SCAN work block for AR orders up to K - 1 and MA orders up to qMax. Run
// with a null base it only counts, so the set-up sizes the block by the very carving that the
// kernel uses.
struct ScanParts {
  double *y, *filtered, *A11, *A22, *A12, *L, *M, *S, *tri, *eig, *vec, *ework, *sweepWork, *a, *acov;
  int32_t *pairs, *ind;
  char* flags;
};

int64_t scanCarve(double* base, int32_t length, int32_t K, int32_t qMax, ScanParts* p) {
  int64_t at = 0;
  auto take = [&](int64_t n) {
    double* r = base ? base + at : nullptr;
    at += n;
    return r;
  };
  const int64_t k = K, kk = k * k, lags = int64_t{qMax} + 2;
  p->y = take(length);
  p->filtered = take(length);
  p->A11 = take(kk);  // packed
  p->A22 = take(kk);  // packed
  p->A12 = take(kk);  // full by rows
  p->L = take(kk);
  p->M = take(kk);
  p->S = take(kk);  // packed, then eigen work
  p->tri = take(3 * k);
  p->eig = take(k);
  p->vec = take(k);
  p->ework = take(5 * k);
  p->sweepWork = take(2 * k);  // the sweep's row factors, then the saved diagonal past 64 orders
  p->a = take(k);
  p->acov = take(lags);
  p->pairs = reinterpret_cast<int32_t*>(take((lags + 1) / 2));
  p->ind = reinterpret_cast<int32_t*>(take((k + 3) / 2));
  p->flags = reinterpret_cast<char*>(take(k / 8 + 1));
  return at;
}

// Inverts a packed symmetric matrix by sweeping every pivot; false when a pivot fails.
bool invertBySweep(double* a, int32_t k, char* flags, double* work, double* largestDiagonal) {
  double saved[64];
  double* diag = k <= 64 ? saved : work + k;
  for (int32_t i = 0; i < k; ++i) {
    flags[i] = '0';
    diag[i] = a[numPackedIndex(i, i)];
  }
  double largest = 0;
  for (int32_t i = 0; i < k; ++i) {
    hostSweep(a, i, k, flags, work, 1e-12 * diag[i]);
    if (flags[i] != '1') return false;
    largest = std::max(largest, numFabs(a[numPackedIndex(i, i)]));
  }
  if (largestDiagonal) *largestDiagonal = largest;
  return true;
}

// Lower-triangular L (k x k full, by rows) with L L' = the packed matrix; false when a
// diagonal element falls below tolerance.
bool cholesky(const double* a, int32_t k, double tolerance, double* L) {
  for (int32_t i = 0; i < k * k; ++i) L[i] = 0;
  for (int32_t i = 0; i < k; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double s = a[numPackedIndex(i, j)];
      for (int32_t m = 0; m < j; ++m) s -= L[i * k + m] * L[j * k + m];
      if (i == j) {
        if (s <= 0) return false;
        L[i * k + i] = std::sqrt(s);
        if (L[i * k + i] < tolerance) return false;
      } else {
        L[i * k + j] = s / L[j * k + j];
      }
    }
  return true;
}

// The workspace's blocks, for their release and the check that each came.
std::array<void*, 11> blocksOf(const ScanWorkspace* w) {
  return {w->work, w->eigenvalues, w->variances, w->chiSquares, w->pValues, w->pattern,
          w->laggedSums, w->laggedCounts, w->minicValues, w->arOrders, w->maOrders};
}

}  // namespace

OrderTableStatus identScanWorkspace(int32_t setUp, int32_t length, double sigLevel, int32_t pMin, int32_t pMax,
                                    int32_t qMin, int32_t qMax, int32_t orderCapacity, ScanWorkspace* w) {
  HostPool* pool = nullptr;
  if (const OrderTableStatus status = arima_detail::identOrdersBegin(setUp, w, blocksOf(w), length, sigLevel, pMin,
                                                                     pMax, qMin, qMax, orderCapacity, &pool);
      !pool)
    return status;
  ScanParts parts{};
  const int64_t doubles = scanCarve(nullptr, length, pMax + 1, qMax, &parts);
  arima_detail::identOrdersAllocateShared(pool, doubles, w);
  using arima_detail::poolArray;
  w->eigenvalues = poolArray<double>(pool, w->cellCount);
  w->variances = poolArray<double>(pool, w->cellCount);
  w->chiSquares = poolArray<double>(pool, w->cellCount);
  w->laggedSums = poolArray<double>(pool, int64_t{pMax} + qMax + 2);
  w->laggedCounts = poolArray<int32_t>(pool, int64_t{pMax} + qMax + 2);
  return arima_detail::identOrdersSetUpDone(pool, w, blocksOf(w));
}

OrderTableStatus identScan(const double* series, int32_t n, const int32_t* lags, int32_t lagCount, int32_t centre,
                           ScanWorkspace* w, int32_t* missingCellsOut) {
  if (n > w->length) return OrderTableStatus::kBadArgument;
  const int32_t K = w->pMax + 1;
  ScanParts parts{};
  scanCarve(w->work, w->length, K, w->qMax, &parts);
  double* y = parts.y;
  double* filtered = parts.filtered;
  double *A11 = parts.A11, *A22 = parts.A22, *A12 = parts.A12, *L = parts.L, *M = parts.M, *S = parts.S;
  double *tri = parts.tri, *eig = parts.eig, *vec = parts.vec, *ework = parts.ework, *sweepWork = parts.sweepWork;
  double *a = parts.a, *acov = parts.acov;
  int32_t *pairs = parts.pairs, *ind = parts.ind;
  char* flags = parts.flags;
  int32_t nObs = 0;
  int32_t len = 0;
  if (const OrderTableStatus status = arima_detail::identOrdersPrepareSeries(
          series, n, lags, lagCount, w->pMax, w->qMax, w->pMin, w->qMin, centre, 6, y, &len, &nObs);
      status != OrderTableStatus::kDone)
    return status;
  const int32_t H = w->pMax + w->qMax + 1;
  if (w->laggedMax == 0) {
    // Products over the central stretch, kept for the series (reported with the tables).
    w->laggedMax = H;
    for (int32_t k = 0; k <= H; ++k) {
      double s = 0;
      int32_t c = 0;
      for (int32_t u = H; u + k < len && u < len - H; ++u) {
        if (missing(y[u]) || missing(y[u + k])) continue;
        s += y[u] * y[u + k];
        ++c;
      }
      w->laggedSums[k] = c ? s : kMissing;
      w->laggedCounts[k] = c;
    }
  }
  const int32_t columns = w->qMax - w->qMin + 1;
  int32_t missingCells = 0;
  for (int32_t m = w->pMin; m <= w->pMax; ++m)
    for (int32_t j = w->qMin; j <= w->qMax; ++j) {
      const int32_t cell = (m - w->pMin) * columns + (j - w->qMin);
      const int32_t k = m + 1;
      const int32_t from = m + j + 1;
      bool ok = from < len;
      // A11 and A22 packed, A12 full by rows.
      for (int32_t r = 0; r < k && ok; ++r)
        for (int32_t c = 0; c <= r && ok; ++c) {
          ok = windowSum(y, from, len, r, c, &A11[numPackedIndex(r, c)]) &&
               windowSum(y, from, len, r + j + 1, c + j + 1, &A22[numPackedIndex(r, c)]);
        }
      for (int32_t r = 0; r < k && ok; ++r)
        for (int32_t c = 0; c < k && ok; ++c) ok = windowSum(y, from, len, r, c + j + 1, &A12[r * k + c]);
      double largest = 0;
      ok = ok && invertBySweep(A11, k, flags, sweepWork, &largest);
      ok = ok && cholesky(A11, k, largest > 0 ? 1e-12 * largest : 1e-12, L);
      ok = ok && invertBySweep(A22, k, flags, sweepWork, nullptr);
      double lambda = 0;
      if (ok) {
        // M = A12 A22^-1 A12', S = L' M L.
        numPackedSandwich(M, A12, A22, A12, k, k);
        // T = M L in A12's place (A12 is done with), then S = L' T: k^3 work, not k^4.
        double* T = A12;
        for (int32_t p = 0; p < k; ++p)
          for (int32_t c = 0; c < k; ++c) {
            double s = 0;
            for (int32_t q = c; q < k; ++q) s += M[numPackedIndex(p, q)] * L[q * k + c];
            T[p * k + c] = s;
          }
        for (int32_t r = 0; r < k; ++r)
          for (int32_t c = 0; c <= r; ++c) {
            double s = 0;
            for (int32_t p = r; p < k; ++p) s += L[p * k + r] * T[p * k + c];
            S[numPackedIndex(r, c)] = s;
          }
        if (m == 0) {
          lambda = S[0];
          vec[0] = 1;
        } else {
          numSymTridiagonalize(k, S, tri);
          const int32_t found = numTridiagBisection(k, -1, 0, tri, eig, ind, ework);
          ok = found >= 1 && numSymEigenVectors(k, 1, tri, eig, ind, vec, ework) != EigenVectorStatus::kUnreliable;
          if (ok) {
            numSymEigenBackTransform(k, 1, S, vec);
            lambda = eig[0];
          }
        }
      }
      ok = ok && !(lambda > 1);
      if (ok) {
        if (lambda < 0) lambda = 0;
        for (int32_t r = 0; r < k; ++r) {
          a[r] = 0;
          for (int32_t c = 0; c <= r; ++c) a[r] += L[r * k + c] * vec[c];
        }
        ok = numFabs(a[0]) > kTiny;
      }
      double d = 1;
      if (ok && j >= 1) {
        int32_t fl = 0, present = 0;
        for (int32_t t = m + j; t < len; ++t) {
          double v = y[t];
          for (int32_t i = 1; i <= m && !missing(v); ++i)
            v = missing(y[t - i]) ? kMissing : v + (a[i] / a[0]) * y[t - i];
          filtered[fl++] = v;
          if (!missing(v)) ++present;
        }
        ok = present >= 2;
        if (ok) {
          double mean = 0;
          identAutocovariances(filtered, fl, j, &mean, acov, pairs);
          const double g0 = acov[0];
          for (int32_t i = 1; i <= j && ok; ++i) {
            if (pairs[i] == 0) {
              ok = false;
              break;
            }
            const double r = !missing(g0) && g0 > kTiny ? acov[i] / g0 : 0;
            d += 2 * r * r;
          }
        }
      }
      const int32_t dfN = nObs - m - j;
      ok = ok && dfN > 0;  // no degrees of freedom left: no test
      if (!ok) {
        w->eigenvalues[cell] = w->variances[cell] = w->chiSquares[cell] = w->pValues[cell] = kMissing;
        ++missingCells;
        continue;
      }
      const double ratio = 1 - lambda / d;
      double stat = ratio > 0 ? -dfN * std::log(ratio) : kDblMax;
      if (stat < 0) stat = 0;
      w->eigenvalues[cell] = lambda;
      w->variances[cell] = d / dfN;
      w->chiSquares[cell] = stat;
      w->pValues[cell] = distChiSquareProb(stat, 1);
    }
  w->missingCells = missingCells;
  *missingCellsOut = missingCells;
  return OrderTableStatus::kDone;
}

void identScanPattern(const double* pv, int32_t R, int32_t C, double alpha, double* pattern) {
  if (arima_detail::identPatternMarkAndCount(pv, R, C, alpha, 0, pattern)) return;
  auto at = [&](int32_t r, int32_t c) -> double& { return pattern[r * C + c]; };
  for (int32_t c = C - 1; c >= 0 && at(R - 1, c) != -1; --c) at(R - 1, c) = C - c;
  for (int32_t r = R - 2; r >= 0; --r)
    for (int32_t c = C - 1; c >= 0 && at(r, c) != -1 && at(r + 1, c) > 0; --c) at(r, c) = (C - c) + at(r + 1, c);
}

int32_t identScanOrders(const double* pattern, int32_t pMin, int32_t pMax, int32_t qMin, int32_t qMax,
                        int32_t* work, int32_t capacity, int32_t* ar, int32_t* ma) {
  const int32_t R = pMax - pMin + 1, C = qMax - qMin + 1;
  if (int32_t count = 0; arima_detail::identPatternTrivialOrders(pattern, R, C, pMin, qMin, capacity, ar, ma, &count))
    return count;
  auto positive = [&](int32_t r, int32_t c) { return arima_detail::identPatternPositive(pattern[r * C + c]); };
  const int32_t D = R + C - 1;
  int32_t* value = work;
  int32_t* row = work + D;
  int32_t* col = work + 2 * D;
  for (int32_t d = 0; d < D; ++d) {
    // Diagonals from the bottom-left cell up the first column, then along the first row.
    int32_t r = d < R ? R - 1 - d : 0;
    int32_t c = d < R ? 0 : d - R + 1;
    value[d] = arima_detail::kNoVertex;
    for (; r < R && c < C; ++r, ++c) {
      const bool blocked = (r > 0 && c > 0 && positive(r - 1, c - 1)) || (r > 0 && positive(r - 1, c)) ||
                           (c > 0 && positive(r, c - 1));
      if (blocked) break;
      if (positive(r, c)) {
        value[d] = static_cast<int32_t>(pattern[r * C + c]);
        row[d] = r;
        col[d] = c;
        break;
      }
    }
  }
  return arima_detail::identPatternTakeVertices(value, row, col, D, pMin, qMin, capacity, ar, ma);
}

}  // namespace qtx
