/*
 * Computes selected eigenvalues and eigenvectors of a symmetric matrix held as a packed lower
 * triangle. Householder reflections reduce it to tridiagonal form, with diagonal, couplings and
 * squared couplings in the three n-long parts of t. Bisection then finds eigenvalues by counting
 * signs, inverse iteration finds their vectors, and the stored reflections carry these back to the
 * original basis. The order matters because the steps share state: bisection zeroes negligible
 * squared couplings, puts block numbers in ind and leaves the sort direction in e2[0], all of
 * which inverse iteration reads. The packed array must keep its reflections until the last step.
 */
#include "numeric/eigen.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "numeric/basics.h"
#include "numeric/vector.h"

namespace qtx {
namespace {

// Written as bit patterns because the values lie two units in the last place above 2^-53 and
// 2^-52, and one above the smallest normal double.
const double kEps53 = std::bit_cast<double>(0x3CA0000000000002ull);  // 1.110223024625157e-16
const double kEps52 = std::bit_cast<double>(0x3CB0000000000002ull);  // 2.220446049250314e-16
const double kTiny = std::bit_cast<double>(0x0010000000000001ull);   // 2.225073858507202e-308

// Bisection steps are bounded even when an interval cannot shrink any further.
constexpr int kMaxBisections = 4000;
// From the tenth solve on, any positive norm ends the iteration, so only a norm that stays zero or
// is NaN gets this far.
constexpr int kMaxInverseIterations = 200;

// Borrowed view of t. e[i] and e2[i] couple rows i-1 and i, so a block starts at a row whose e2 is
// zero.
struct Tridiagonal {
  const double* d;
  const double* e;
  const double* e2;

  // Number of eigenvalues of rows p..q below x (Sturm sequence).
  int32_t countBelow(double x, int32_t p, int32_t q) const {
    int32_t s = 0;
    double u = 1;
    for (int32_t i = p; i <= q; ++i) {
      // A zero pivot is treated as a tiny positive one, so the next pivot turns strongly negative
      // and the count stays right. With d = {0, 0}, e[1] = 1 and x = 0, the first row adds nothing
      // and the second adds 1, matching the eigenvalues -1 and 1.
      const double v = u != 0 ? e2[i] / u : std::fabs(e[i]) / kEps53;
      u = d[i] - x - v;
      if (u < 0) ++s;
    }
    return s;
  }

  // Gerschgorin interval of rows p..q.
  void bounds(int32_t p, int32_t q, double* lower, double* upper) const {
    double lo = d[p], hi = d[p];
    for (int32_t i = p; i <= q; ++i) {
      // Couplings that leave the block are excluded from the radius.
      const double radius = (i > p ? std::fabs(e[i]) : 0) + (i < q ? std::fabs(e[i + 1]) : 0);
      if (d[i] - radius < lo) lo = d[i] - radius;
      if (d[i] + radius > hi) hi = d[i] + radius;
    }
    *lower = lo;
    *upper = hi;
  }
};

// Last row of the unreduced block that starts at p.
int32_t blockEnd(const double* e2, int32_t p, int32_t n) {
  // With e2 = {0, 1, 0, 1} and n = 4, p = 0 gives 1 and p = 2 gives 3.
  int32_t q = p;
  while (q + 1 < n && e2[q + 1] != 0) ++q;
  return q;
}

}  // namespace

// Works from the last row up. Row i is overwritten by its reflection vector, with the square root
// of half that vector's squared length in the diagonal slot. For i = 2, a row starting 3, 4 gives
// e[2] = -5 and is stored as 3, 9, sqrt(45).
void numSymTridiagonalize(int32_t n, double* a, double* t) {
  double* d = t;
  double* e = t + n;
  double* e2 = t + 2 * n;
  for (int32_t i = n - 1; i >= 0; --i) {
    double* row = a + static_cast<int64_t>(i) * (i + 1) / 2;
    double h = 0, scale = 0;
    for (int32_t k = 0; k < i; ++k) {
      d[k] = row[k];
      scale += std::fabs(d[k]);
    }
    // No reflection is needed here. h stays 0, so row[i] becomes 0 and numSymEigenBackTransform
    // skips the row.
    if (i == 0 || scale <= kTiny) {
      e[i] = e2[i] = 0;
    } else {
      for (int32_t k = 0; k < i; ++k) {
        // Dividing by the sum of magnitudes keeps the squares from overflowing or underflowing.
        d[k] /= scale;
        h += d[k] * d[k];
      }
      e2[i] = scale * scale * h;
      double f = d[i - 1];
      // g takes the sign opposite to f, so f - g adds magnitudes and cannot cancel.
      const double g = f >= 0 ? -std::sqrt(h) : std::sqrt(h);
      e[i] = scale * g;
      h -= f * g;
      d[i - 1] = f - g;
      row[i - 1] = scale * d[i - 1];
      if (i > 1) {
        f = 0;
        // The unfinished parts of d and e serve as scratch. All products with the old matrix must
        // be formed before the next loop starts changing it.
        for (int32_t j = 0; j < i; ++j) {
          e[j] = numPackedRowDot(a + static_cast<int64_t>(j) * (j + 1) / 2, j, d, i) / h;
          f += e[j] * d[j];
        }
        const double hh = f / (h + h);
        // Rank-two update of the leading rows. Row j reads only e[0..j], which have already had
        // their hh correction.
        for (int32_t j = 0; j < i; ++j) {
          e[j] -= hh * d[j];
          double* rowJ = a + static_cast<int64_t>(j) * (j + 1) / 2;
          numAxpyInPlace(rowJ, e, j + 1, -d[j]);
          numAxpyInPlace(rowJ, d, j + 1, -e[j]);
        }
      }
    }
    // The diagonal is final only now, after the updates from all higher rows, and must be saved
    // before its slot is reused.
    d[i] = row[i];
    row[i] = scale * std::sqrt(h);
  }
}

// A positive count asks for the largest eigenvalues in descending order, a negative one for the
// smallest in ascending order. Coincident eigenvalues at the cut are all taken, so the result can
// exceed |count| and w and ind need room for it. work holds 2n doubles.
int32_t numTridiagBisection(int32_t n, int32_t count, double eps1, double* t, double* w, int32_t* ind, double* work) {
  if (n <= 0) return 0;
  const double* d = t;
  const double* e = t + n;
  double* e2 = t + 2 * n;
  double* rv4 = work - 1;      // rv4[i], i = 1..n: lower bounds
  double* rv5 = work + n - 1;  // rv5[i]: upper bounds, then eigenvalues
  if (count > n) count = n;
  if (count < -n) count = -n;

  e2[0] = 0;
  // A coupling lost in the rounding of its neighbouring diagonals splits the matrix. Only e2 is
  // cleared, and numSymEigenVectors later finds the same blocks from it.
  for (int32_t k = 1; k < n; ++k)
    if ((std::fabs(d[k]) + std::fabs(d[k - 1])) * kEps53 >= std::fabs(e[k])) e2[k] = 0;
  const Tridiagonal tri{d, e, e2};

  double xu, x0;
  tri.bounds(0, n - 1, &xu, &x0);
  // The margin keeps rounding in the counts from losing an eigenvalue at either end.
  const double widen = n * kEps53 * std::fmax(std::fabs(xu), std::fabs(x0));
  double t1 = xu - widen, t2 = x0 + widen;

  int32_t m11, m22;
  if (count > 0) {
    // For n = 5 and count = 2 the indices are 4 to 5, so t1 has to be a point with exactly 3
    // eigenvalues below it.
    m11 = n - count + 1;
    m22 = n;
  } else {
    m11 = 1;
    m22 = -count;
  }
  // An interval boundary between eigenvalue index k and k+1: s(x) = k exactly.
  auto boundary = [&](int32_t target, bool lower) {
    double lo = t1, hi = t2;
    for (int it = 0; it < kMaxBisections; ++it) {
      const double x = (lo + hi) / 2;
      if (!(x > lo && x < hi)) {
        // Coincident eigenvalues: take what the narrowest interval holds.
        if (lower) {
          t1 = x - widen;
          m11 = tri.countBelow(t1, 0, n - 1) + 1;
        } else {
          t2 = x + widen;
          m22 = tri.countBelow(t2, 0, n - 1);
        }
        return;
      }
      const int32_t s = tri.countBelow(x, 0, n - 1);
      if (s == target) {
        if (lower) t1 = x;
        else t2 = x;
        return;
      }
      if (s > target) hi = x;
      else lo = x;
    }
  };
  if (m11 > 1) boundary(m11 - 1, true);
  if (m22 < n) boundary(m22, false);
  const int32_t m = m22 - m11 + 1;
  if (m < 1) return 0;

  int32_t found = 0, tag = 0;
  for (int32_t p = 0; p < n && found < m;) {
    const int32_t q = blockEnd(e2, p, n);
    ++tag;
    int32_t m1 = 0, m2 = -1;
    if (p == q) {
      if (t1 <= d[p] && d[p] <= t2) {
        m1 = m2 = p + 1;
        rv5[m1] = d[p];
      }
    } else {
      double bu, b0;
      tri.bounds(p, q, &bu, &b0);
      const double x1 = std::fmax(std::fabs(bu), std::fabs(b0)) * kEps53;
      const double tol = eps1 > 0 ? eps1 : x1;
      const double spread = x1 * (q - p + 1);
      const double lb = std::fmax(t1, bu - spread), ub = std::fmin(t2, b0 + spread);
      // Indices are global and 1-based: p plus the count within the block.
      m1 = p + tri.countBelow(lb, p, q) + 1;
      m2 = p + tri.countBelow(ub, p, q);
      if (m1 <= m2) {
        for (int32_t i = m1; i <= m2; ++i) {
          rv5[i] = ub;
          rv4[i] = lb;
        }
        double hi = ub;
        // Runs from the largest eigenvalue down, so hi carries over as an upper bound for the next
        // one.
        for (int32_t k = m2; k >= m1; --k) {
          double lo = lb;
          for (int32_t i = k; i >= m1; --i)
            if (rv4[i] > lo) {
              lo = rv4[i];
              break;
            }
          if (rv5[k] < hi) hi = rv5[k];
          double x = (lo + hi) / 2;
          for (int it = 0; it < kMaxBisections && hi - lo > (std::fabs(lo) + std::fabs(hi)) * kEps52 + std::fabs(tol);
               ++it) {
            // One count tightens several intervals. For k = 5 and s = 3, x becomes a lower bound
            // for number 4 and an upper bound for number 3, provided m1 is at most 3.
            const int32_t s = p + tri.countBelow(x, p, q);
            if (s >= k) {
              hi = x;
            } else {
              lo = x;
              if (s < m1) {
                rv4[m1] = x;
              } else {
                rv4[s + 1] = x;
                if (rv5[s] > x) rv5[s] = x;
              }
            }
            x = (lo + hi) / 2;
          }
          rv5[k] = (lo < 0 && 0 < hi) ? 0 : x;
        }
      }
    }
    if (m1 <= m2) {
      // Merge rv5[m1..m2] (ascending) into w; an equal eigenvalue already there stays first.
      const int32_t add = m2 - m1 + 1;
      // Filling from the back lets the merge run in place without overwriting entries of w still
      // to be moved.
      int32_t i = found - 1, j = m2, dest = found + add - 1;
      while (j >= m1) {
        if (i >= 0 && w[i] > rv5[j]) {
          w[dest] = w[i];
          ind[dest] = ind[i];
          --i;
        } else {
          w[dest] = rv5[j];
          ind[dest] = tag;
          --j;
        }
        --dest;
      }
      found += add;
    }
    p = q + 1;
  }

  if (count > 0) {
    for (int32_t i = 0, j = found - 1; i < j; ++i, --j) {
      const double tw = w[i];
      w[i] = w[j];
      w[j] = tw;
      const int32_t ti = ind[i];
      ind[i] = ind[j];
      ind[j] = ti;
    }
    // Marks descending order for numSymEigenVectors, where 1 - e2[0] becomes -1. The slot is free
    // because row 0 has no coupling before it.
    e2[0] = 2;
  }
  return found;
}

EigenVectorStatus numSymEigenVectors(int32_t n, int32_t m, double* t, const double* w, int32_t* ind, double* z, double* work) {
  if (m <= 0) return EigenVectorStatus::kDone;
  const double* d = t;
  const double* e = t + n;
  const double* e2 = t + 2 * n;
  double* rv1 = work;
  double* rv2 = work + n;
  double* rv3 = work + 2 * n;
  double* rv4 = work + 3 * n;
  double* v = work + 4 * n;
  for (int64_t i = 0; i < static_cast<int64_t>(n) * m; ++i) z[i] = 0;
  const double order = 1 - e2[0];
  if (n == 1) ind[0] = 1;
  EigenVectorStatus code = EigenVectorStatus::kDone;

  int32_t tag = 0;
  for (int32_t p = 0; p < n;) {
    const int32_t q = blockEnd(e2, p, n);
    ++tag;
    const int32_t size = q - p + 1;
    bool first = true;
    double x0 = 0, eps2 = 0, eps3 = 0, eps4 = 0, uk = 0;
    int32_t restart = p, group = 0;
    for (int32_t r = 0; r < m; ++r) {
      // Tags count blocks in the same order as the bisection did, which pairs each eigenvalue with
      // its block.
      if (ind[r] != tag) continue;
      double* zr = z + static_cast<int64_t>(r) * n;
      double x = w[r];
      if (p == q) {
        zr[p] = 1;
        x0 = x;
        continue;
      }
      if (first) {
        double norm = std::fabs(d[p]);
        for (int32_t i = p + 1; i <= q; ++i) norm += std::fabs(d[i]) + std::fabs(e[i]);
        // Neighbours closer than eps2 form a group whose vectors are made orthogonal. eps3
        // separates equal eigenvalues and replaces a zero pivot; eps4 is the size to which v is
        // scaled back between solves.
        eps2 = 1e-3 * norm;
        eps3 = norm * kEps53;
        eps4 = size * eps3;
        uk = eps4 / std::sqrt(static_cast<double>(size));
        restart = p;
        group = 0;
        first = false;
      } else if (std::fabs(x - x0) >= eps2) {
        group = 0;
      } else {
        ++group;
        // Close eigenvalues are pulled apart so that their vectors differ.
        if (order * (x - x0) <= 0) x = x0 + order * eps3;
      }

      // Elimination with interchanges of T - x I.
      for (int32_t i = p; i <= q; ++i) v[i] = uk;
      double u = d[p] - x, c = e[p + 1];
      for (int32_t i = p + 1; i <= q; ++i) {
        // The larger of the two candidates becomes the pivot. An interchange brings in a second
        // superdiagonal, kept in rv3, and leaves rv1[i - 1] equal to e[i], which the forward pass
        // below uses to recognise it.
        if (std::fabs(e[i]) >= std::fabs(u)) {
          const double f = u / e[i];
          rv4[i] = f;
          rv1[i - 1] = e[i];
          rv2[i - 1] = d[i] - x;
          rv3[i - 1] = i < q ? e[i + 1] : 0;
          u = c - f * rv2[i - 1];
          c = -f * rv3[i - 1];
        } else {
          const double f = e[i] / u;
          rv4[i] = f;
          rv1[i - 1] = u;
          rv2[i - 1] = c;
          rv3[i - 1] = 0;
          u = d[i] - x - f * c;
          if (i < q) c = e[i + 1];
        }
      }
      if (u == 0) u = eps3;
      rv1[q] = u;
      rv2[q] = rv3[q] = 0;

      // The first solve skips forward elimination and treats the constant start vector as already
      // eliminated. Strong growth of v shows that x is close to an eigenvalue, so a norm of 1 is
      // enough to stop.
      for (int32_t its = 0;;) {
        double uu = 0, cc = 0;
        for (int32_t i = q; i >= p; --i) {
          v[i] = (v[i] - uu * rv2[i] - cc * rv3[i]) / rv1[i];
          cc = uu;
          uu = v[i];
        }
        // Removes the components along the last group vectors of this block, stepping over entries
        // of ind that belong to other blocks.
        for (int32_t g = 0, j = r; g < group; ++g) {
          do --j;
          while (ind[j] != tag);
          const double* zj = z + static_cast<int64_t>(j) * n + p;
          numAxpy(v + p, v + p, zj, size, -numDot(v + p, zj, size));
        }
        ++its;
        double norm = 0;
        for (int32_t i = p; i <= q; ++i) norm += std::fabs(v[i]);
        if (norm >= 1) break;
        if (its > 2 && norm >= 0.01) {
          code = std::min(code, EigenVectorStatus::kSlowConvergence);
          break;
        }
        if (its >= 10 && norm >= 1e-4) {
          code = std::min(code, EigenVectorStatus::kSlowerConvergence);
          break;
        }
        if (its >= 10 && norm > 0) {
          code = EigenVectorStatus::kUnreliable;
          break;
        }
        if (its >= kMaxInverseIterations) {
          // Nothing left to iterate on: a unit vector, reported as unreliable.
          for (int32_t i = p; i <= q; ++i) v[i] = i == restart ? 1 : 0;
          code = EigenVectorStatus::kUnreliable;
          break;
        }
        // A vanished vector restarts from a single entry, at a different row each time.
        if (norm == 0) {
          v[restart] = eps4;
          if (++restart > q) restart = p;
        } else {
          const double f = eps4 / norm;
          for (int32_t i = p; i <= q; ++i) v[i] *= f;
        }
        for (int32_t i = p + 1; i <= q; ++i) {
          if (rv1[i - 1] == e[i]) {
            const double tv = v[i - 1];
            v[i - 1] = v[i];
            v[i] = tv;
          }
          v[i] = v[i] - rv4[i] * v[i - 1];
        }
      }

      double big = 0;
      for (int32_t i = p; i <= q; ++i)
        if (std::fabs(v[i]) > big) big = std::fabs(v[i]);
      // Scaling first keeps the sum of squares below from overflowing.
      if (big > (1 / std::sqrt(static_cast<double>(size))) * 1.3407807929943e154)
        for (int32_t i = p; i <= q; ++i) v[i] /= big;
      const double scale = 1 / std::sqrt(numDot(v + p, v + p, size));
      for (int32_t i = p; i <= q; ++i) zr[i] = scale * v[i];
      // Keeps the shifted value, so three equal eigenvalues in ascending order are solved at x, x
      // + eps3 and x + 2 eps3.
      x0 = x;
    }
    p = q + 1;
  }
  return code;
}

// Applies the reflections in ascending i, the reverse of the order in which they were made. z
// holds one vector per row of length n.
void numSymEigenBackTransform(int32_t n, int32_t m, const double* a, double* z) {
  for (int32_t i = 1; i < n; ++i) {
    const double* row = a + static_cast<int64_t>(i) * (i + 1) / 2;
    const double h = row[i];
    if (!(std::fabs(h) > kNumSqrtDblMin)) continue;
    for (int32_t j = 0; j < m; ++j) {
      double* zj = z + static_cast<int64_t>(j) * n;
      // Dividing twice by h avoids forming its square, which could overflow or underflow.
      const double t = (numDot(row, zj, i) / (-h)) / h;
      numAxpy(zj, zj, row, i, t);
    }
  }
}

}  // namespace qtx
