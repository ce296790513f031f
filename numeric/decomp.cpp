/*
 * Factors and solves dense systems, computes singular value decompositions and builds a packed
 * Cholesky factor one row at a time. Full matrices are stored by rows, and the routines overwrite
 * their input. The LU routine leaves its factors in a and its row order in work, so a later call
 * can solve with them again. The decomposition runs in three steps that share a, v, w and rv1:
 * reduction to bidiagonal form, QR iteration until the superdiagonal is negligible, then cleaning,
 * sign choice and sorting. numSvd runs them in that order and rescales extreme input around them.
 */
#include "numeric/decomp.h"

#include <bit>
#include <cmath>

#include "numeric/basics.h"
#include "numeric/vector.h"

namespace qtx {
namespace {

// Compared with a pivot times its row's scale, so it is relative to the row's largest element, not
// an absolute size.
const double kPivotBar = std::bit_cast<double>(0x3D30000000000002ull);   // 5.684341886080804e-14
const double kTiny = std::bit_cast<double>(0x0010000000000001ull);       // 2.225073858507202e-308
const double kEps = std::bit_cast<double>(0x3CA0000000000002ull);        // 1.110223024625157e-16
const double kCleanUp = std::bit_cast<double>(0x3D09000000000003ull);    // 1.110223024625157e-14
constexpr double kDblMax = 1.7976931348623157e308;
constexpr double kSignTie = kSqrtHalfEpsilon;

// |f| sqrt((h/f)^2 + 1) without overflow; 0 when both are negligible.
double hypotenuse(double f, double h) {
  // The larger magnitude is factored out, so the squared ratio is at most 1: for 3 and 4 this is 4
  // * sqrt(0.5625 + 1) = 5. The kTiny test also keeps 0 / 0 from being formed.
  const double af = std::fabs(f), ah = std::fabs(h);
  if (af > ah) return af * std::sqrt((h / f) * (h / f) + 1);
  if (ah <= kTiny) return 0;
  return ah * std::sqrt((f / h) * (f / h) + 1);
}

}  // namespace

// Mode 0 factors and solves, mode 2 factors and puts the determinant in b[0], and any other mode
// solves with the factors a previous successful call left in a and work. b is n by m by rows and
// receives the solutions. In that last case both arrays must be unchanged since the factorization,
// and the diagonal is divided by without a test.
LuStatus numLuSolve(double* a, double* b, int32_t n, int32_t m, double* work, int32_t mode) {
  double* y = work;
  double* rhs = work + n;
  double* scale = work + 2 * n;
  // The row order sits behind three vectors of n doubles, so work needs 3n doubles plus room for n
  // 32-bit integers.
  int32_t* perm = reinterpret_cast<int32_t*>(work + 3 * n);
  auto at = [a, n](int32_t i, int32_t j) -> double& { return a[static_cast<int64_t>(i) * n + j]; };

  if (mode == 0 || mode == 2) {
    // The determinant of an empty matrix is 1, the empty product.
    if (n <= 0) {
      if (mode == 2) b[0] = 1;
      return LuStatus::kDone;
    }
    for (int32_t i = 0; i < n; ++i) {
      perm[i] = i;
      double big = 0;
      for (int32_t j = 0; j < n; ++j) {
        const double v = std::fabs(at(i, j));
        if (v > big) big = v;
      }
      // Scaling makes pivots of differently sized rows comparable: a row (2, -8, 4) gets 1/8. A
      // zero row gets 0, so it cannot win the pivot search.
      scale[i] = big == 0 ? 0 : 1 / big;
    }
    double sign = 1;
    LuStatus code = LuStatus::kDone;
    const bool standing = numInStandingState();
    // Rows stay where they are and only perm changes, so every access to a row goes through perm.
    // The last pivot has nothing to eliminate and is tested after the loop.
    for (int32_t k = 0; k < n - 1; ++k) {
      int32_t chosen = k;
      double best = std::fabs(at(perm[k], k)) * scale[perm[k]];
      for (int32_t r = k + 1; r < n; ++r) {
        const double v = std::fabs(at(perm[r], k)) * scale[perm[r]];
        if (v > best) {
          best = v;
          chosen = r;
        }
      }
      // Stops before the division by the pivot, leaving a partly factored.
      if (best < kPivotBar) {
        code = LuStatus::kNoPivot;
        break;
      }
      if (chosen != k) {
        const int32_t t = perm[k];
        perm[k] = perm[chosen];
        perm[chosen] = t;
        // Each exchange flips the sign of the determinant.
        sign = -sign;
      }
      const int32_t pivotRow = perm[k];
      const double pivot = at(pivotRow, k);
      const double* tail = &at(pivotRow, k + 1);
      const int32_t len = n - 1 - k;
      // The pivot row's part is looked at once for all the rows it updates.
      const bool tailPlain = standing && len > 2 && len <= kInlineKernelLimit && numAllModest(tail, 1, len);
      for (int32_t r = k + 1; r < n; ++r) {
        const int32_t row = perm[r];
        const double f = at(row, k) / pivot;
        // The multiplier takes the place of the element it eliminates. The solve reads it there as
        // L, whose unit diagonal is not stored.
        at(row, k) = f;
        double* y = &at(row, k + 1);
        const double a = -f;
        if (tailPlain && a != 0 && numIsModest(a) && numAllModest(y, 1, len)) {
          for (int32_t i = 0; i < len; ++i) y[i] = y[i] + a * tail[i];
        } else {
          numAxpyStanding(y, tail, len, a, standing);
        }
      }
    }
    // For n = 1 the loop above does not run, and this is the only pivot test.
    if (code == LuStatus::kDone && std::fabs(at(perm[n - 1], n - 1)) * scale[perm[n - 1]] < kPivotBar)
      code = LuStatus::kLastPivotSmall;
    if (code != LuStatus::kDone) {
      if (mode == 2) b[0] = 0;
      return code;
    }
    if (mode == 2) {
      // Logarithms are added so that the product of the pivots cannot overflow on the way.
      double logSum = 0, diagonalSign = 1;
      for (int32_t k = 0; k < n; ++k) {
        const double u = at(perm[k], k);
        // A single pivot out of range settles the result, whatever the later pivots would bring.
        if (std::fabs(u) > 1.3407807929943e154) {
          b[0] = kDblMax;
          return LuStatus::kDeterminantOverflow;
        }
        if (std::fabs(u) < kNumSqrtDblMin) {
          b[0] = 0;
          return LuStatus::kDone;
        }
        logSum += std::log(std::fabs(u));
        if (u < 0) diagonalSign = -diagonalSign;
      }
      // This limit lies just below the one in numExp, so numExp does not raise an overflow for a
      // sum that passes.
      if (logSum > 709.782712893384) {
        b[0] = kDblMax;
        return LuStatus::kDeterminantOverflow;
      }
      // Row exchanges and negative pivots both count: pivots -2 and 3 after one exchange give (-1)
      // * (-1) * 6 = 6.
      b[0] = sign * diagonalSign * numExp(logSum);
      return LuStatus::kDone;
    }
  }

  const bool standing = numInStandingState();
  for (int32_t c = 0; c < m; ++c) {
    for (int32_t i = 0; i < n; ++i) rhs[i] = b[static_cast<int64_t>(i) * m + c];
    // Forward substitution takes the right-hand side in pivot order and needs no division, as L
    // has a unit diagonal.
    for (int32_t k = 0; k < n; ++k) y[k] = rhs[perm[k]] - numDotStanding(y, &at(perm[k], 0), k, standing);
    // Back substitution runs upwards, because y[k] needs the unknowns after it. Only rows were
    // exchanged, so y is already in the order of the unknowns.
    for (int32_t k = n - 1; k >= 0; --k)
      y[k] = (y[k] - numDotStanding(y + k + 1, &at(perm[k], k + 1), n - 1 - k, standing)) / at(perm[k], k);
    for (int32_t i = 0; i < n; ++i) b[static_cast<int64_t>(i) * m + c] = y[i];
  }
  return LuStatus::kDone;
}

// Alternates reflections from the left and right until only the diagonal (w) and superdiagonal
// (rv1) remain, then accumulates them into v and, with wantU, into a. rv1[i] couples w[i-1] and
// w[i], and rv1[0] is 0. The returned norm sets the tolerance of numSvdQrIterate.
double numSvdBidiagonalize(int32_t wantU, int32_t m, int32_t n, double* a, double* v, double* w, double* rv1) {
  auto A = [a, n](int32_t i, int32_t j) -> double& { return a[static_cast<int64_t>(i) * n + j]; };
  auto V = [v, n](int32_t i, int32_t j) -> double& { return v[static_cast<int64_t>(i) * n + j]; };
  double g = 0, scale = 0, anorm = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t l = i + 1;
    // scale and g still come from the row transform of the previous step here, so this must
    // precede their reuse below.
    rv1[i] = scale * g;

    // Householder transform of column i below the diagonal.
    scale = i < m ? numAbsSumStrided(&A(i, i), n, m - i) : 0;
    if (std::fabs(scale) <= kTiny) {
      g = 0;
      for (int32_t k = i; k < m; ++k) A(k, i) *= 0;
    } else {
      // Dividing by the sum of magnitudes keeps the squares in range; the vector is scaled back
      // afterwards because the accumulation of U reads it.
      double s = 0;
      for (int32_t k = i; k < m; ++k) {
        A(k, i) /= scale;
        s += A(k, i) * A(k, i);
      }
      const double f = A(i, i);
      // g takes the sign opposite to f, so f - g adds magnitudes and nothing cancels. For a column
      // (3, 4): scale = 7, s = 25/49, g = -5/7, hence w = -5. Negative values are turned positive
      // by the QR step.
      g = f >= 0 ? -std::sqrt(s) : std::sqrt(s);
      const double h = f * g - s;
      A(i, i) = f - g;
      if (std::fabs(h) > kTiny) {
        for (int32_t j = l; j < n; ++j) {
          const double t = numDotStrided2(&A(i, i), n, &A(i, j), n, m - i);
          numAxpyStrided(&A(i, j), n, &A(i, i), n, m - i, t / h);
        }
      }
      for (int32_t k = i; k < m; ++k) A(k, i) *= scale;
    }
    w[i] = scale * g;

    // Householder transform of row i right of the superdiagonal.
    if (i < m && l < n) {
      scale = numAbsSumStrided(&A(i, l), 1, n - l);
      if (scale <= kTiny) {
        g = 0;
        scale = 0;
      } else {
        double s = 0;
        for (int32_t k = l; k < n; ++k) {
          A(i, k) /= scale;
          s += A(i, k) * A(i, k);
        }
        const double f = A(i, l);
        g = f >= 0 ? -std::sqrt(s) : std::sqrt(s);
        const double h = f * g - s;
        A(i, l) = f - g;
        if (std::fabs(h) > kTiny) {
          // The tail of rv1 is scratch space here; later steps store the real superdiagonal over
          // it.
          for (int32_t k = l; k < n; ++k) rv1[k] = A(i, k) / h;
          for (int32_t j = l; j < m; ++j) {
            const double t = numDot(&A(j, l), &A(i, l), n - l);
            numAxpyInPlace(&A(j, l), rv1 + l, n - l, t);
          }
        }
        for (int32_t k = l; k < n; ++k) A(i, k) *= scale;
      }
    } else {
      g = 0;
      scale = 0;
    }
    // The largest column sum of the bidiagonal matrix.
    const double size = std::fabs(w[i]) + std::fabs(rv1[i]);
    if (size > anorm) anorm = size;
  }

  // Right-hand transformations into V (V may be A itself: row i of A is read before it is
  // cleared, and column i below the diagonal is no longer needed).
  const int32_t mn = m < n ? m : n;
  // Works from the last reflection to the first, so each one touches only the block already built.
  // g is the superdiagonal element of row i, handed down from the previous pass.
  for (int32_t i = n - 1; i >= 0; --i) {
    const int32_t l = i + 1;
    if (i < mn && l < n && std::fabs(g) > kTiny) {
      const double lead = A(i, l);
      if (std::fabs(lead) > kTiny) {
        // Two divisions avoid the product lead * g, which could underflow.
        for (int32_t j = l; j < n; ++j) V(j, i) = (A(i, j) / lead) / g;
      } else {
        const double t = g * lead;
        for (int32_t j = l; j < n; ++j) V(j, i) = std::fabs(t) > kTiny ? A(i, j) / t : 0;
      }
      for (int32_t j = l; j < n; ++j) {
        const double t = numDotStrided(&V(l, j), n, &A(i, l), n - l);
        numAxpyStrided(&V(l, j), n, &V(l, i), n, n - l, t);
      }
    }
    for (int32_t j = l; j < n; ++j) V(i, j) = V(j, i) = 0;
    V(i, i) = 1;
    g = rv1[i];
  }

  // Left-hand transformations into A.
  if (wantU) {
    for (int32_t i = mn - 1; i >= 0; --i) {
      const int32_t l = i + 1;
      const double gi = w[i];
      // The row right of the diagonal still holds the reflection used for V, so it is cleared now
      // that V is finished.
      for (int32_t j = l; j < n; ++j) A(i, j) = 0;
      if (std::fabs(gi) > kTiny) {
        for (int32_t j = l; j < mn; ++j) {
          const double t = numDotStrided2(&A(l, i), n, &A(l, j), n, m - l);
          const double lead = A(i, i);
          double f;
          if (std::fabs(lead) > kTiny) f = (t / lead) / gi;
          else if (std::fabs(gi * lead) > kTiny) f = t / (gi * lead);
          else f = 0;
          numAxpyStrided(&A(i, j), n, &A(i, i), n, m - i, f);
        }
        for (int32_t j = i; j < m; ++j) A(j, i) /= gi;
      } else {
        // With no usable reflection the column becomes the unit vector once 1 is added below.
        for (int32_t j = i; j < m; ++j) A(j, i) = 0;
      }
      A(i, i) += 1;
    }
  }
  return anorm;
}

// Isolates the singular values from the last to the first, rotating v and, with wantU, a along
// with w and rv1. unconverged receives the index at which the iteration failed; it stays -1 if
// only the final superdiagonal test fails.
SvdStatus numSvdQrIterate(int32_t wantU, int32_t m, int32_t n, double* a, double* v, double* w, double* rv1,
                          double anorm, int32_t* unconverged) {
  if (unconverged) *unconverged = -1;
  auto failed = [unconverged](int32_t k) {
    if (unconverged) *unconverged = k;
    return SvdStatus::kNoConvergence;
  };
  auto A = [a, n](int32_t i, int32_t j) -> double& { return a[static_cast<int64_t>(i) * n + j]; };
  const double tol = (m > n ? m : n) * kEps * anorm;
  for (int32_t k = n - 1; k >= 0; --k) {
    for (int32_t its = 0;;) {
      int32_t l = k;
      bool cancel = false;
      // Looks upwards for the start of the block ending at k. The l == 0 test must come before w[l
      // - 1] is read, and rv1[0] is 0, so the top of the matrix is a natural end.
      for (; l >= 0; --l) {
        if (std::fabs(rv1[l]) <= tol || l == 0) break;
        if (std::fabs(w[l - 1]) <= tol) {
          cancel = true;
          break;
        }
      }
      if (cancel) {
        // Cancel rv1[l] by rotations against the negligible w[l-1].
        const int32_t nm = l - 1;
        // With c = 0 and s = 1 the first pass moves rv1[l] into f and leaves 0 in its place. The
        // following rotations push f along the block until it is negligible. They act from the
        // left, so only U changes.
        double c = 0, s = 1;
        for (int32_t i = l; i <= k; ++i) {
          const double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) <= tol) break;
          const double g = w[i];
          double h;
          if (std::fabs(f) > std::fabs(g)) {
            h = std::fabs(f) * std::sqrt((g / f) * (g / f) + 1);
          } else {
            if (std::fabs(g) <= kTiny) return failed(k);
            h = std::fabs(g) * std::sqrt((f / g) * (f / g) + 1);
          }
          if (h == 0) return failed(k);
          w[i] = h;
          c = g / h;
          s = -f / h;
          if (wantU) {
            for (int32_t j = 0; j < m; ++j) {
              const double y = A(j, nm), z = A(j, i);
              A(j, nm) = y * c + z * s;
              A(j, i) = z * c - y * s;
            }
          }
        }
      }
      const double z = w[k];
      // The value has split off. Negating it together with its column of V leaves the product U W
      // V' unchanged.
      if (l == k) {
        if (z < 0) {
          w[k] = -z;
          for (int32_t j = 0; j < n; ++j) v[static_cast<int64_t>(j) * n + k] = -v[static_cast<int64_t>(j) * n + k];
        }
        break;
      }
      // Tested after the convergence check, so the outcome of the fiftieth sweep still counts.
      if (its == 50) return failed(k);
      ++its;

      // Shift from the bottom 2 x 2 minor, then one implicit QR sweep over l..k.
      double x = w[l];
      const double y0 = w[k - 1], g0 = rv1[k - 1], h0 = rv1[k];
      double f = ((g0 - h0) * (g0 + h0) + (y0 - z) * (z + y0)) / ((h0 + h0) * y0);
      double r;
      // For large f the factor f is taken out of the root, so f * f cannot overflow. The root has
      // the sign of f, which avoids cancellation.
      if (std::fabs(f) > 1) r = f + f * std::sqrt((1 / f) * (1 / f) + 1);
      else r = f >= 0 ? f + std::sqrt(f * f + 1) : f - std::sqrt(f * f + 1);
      // x is w[l]; the search went past it only because its magnitude exceeded tol, and the
      // cancellation step does not shrink it, so the division is defined.
      f = ((x - z) * (z + x) + h0 * (y0 / r - h0)) / x;
      double c = 1, s = 1;
      // Each pass applies one rotation to columns j and i of V and one to the same columns of U,
      // moving the unwanted element down the block. A rotation of negligible length is replaced by
      // the identity.
      for (int32_t j = l; j < k; ++j) {
        const int32_t i = j + 1;
        double g = rv1[i], y = w[i];
        double h = s * g;
        g = c * g;
        double zz = hypotenuse(f, h);
        rv1[j] = zz;
        if (std::fabs(zz) <= kTiny) {
          c = 1;
          s = 0;
        } else {
          c = f / zz;
          s = h / zz;
        }
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y = y * c;
        numPlaneRotation(v + j, n, v + i, n, n, c, s);
        zz = hypotenuse(f, h);
        w[j] = zz;
        if (std::fabs(zz) <= kTiny) {
          c = 1;
          s = 0;
        } else {
          c = f / zz;
          s = h / zz;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        if (wantU) numPlaneRotation(a + j, n, a + i, n, m, c, s);
      }
      // The block's top has no coupling above it. The remainders go to the bottom, where the next
      // search judges them.
      rv1[l] = 0;
      rv1[k] = f;
      w[k] = x;
    }
  }
  // What is left above the diagonal must be negligible. sqrt(tol) alone would call every
  // large-scale matrix unconverged (a deflated entry may be as big as tol itself), so beyond a
  // unit norm the bar scales with the norm.
  const double bar = anorm > 1 ? std::sqrt(tol * anorm) : std::sqrt(tol);
  if (numMaxAbs(rv1, n) > bar) return SvdStatus::kNotConverged;
  return SvdStatus::kDone;
}

// Singular vectors are fixed only up to a common sign, so one is chosen here to make results
// repeatable. Columns of U and V are negated in pairs, which keeps the product intact.
void numSvdFinish(int32_t wantU, int32_t m, int32_t n, double* a, double* v, double* w) {
  const double bar = n * kCleanUp;
  auto column = [&](double* base, int32_t rows, int32_t i, auto&& fn) {
    for (int32_t r = 0; r < rows; ++r) fn(base[static_cast<int64_t>(r) * n + i]);
  };
  for (int32_t i = 0; i < n; ++i) {
    double f = 0;
    auto clean = [&](double& e) {
      if (std::fabs(e) <= bar) e = 0;
      else f += e;
    };
    if (wantU) column(a, m, i, clean);
    column(v, n, i, clean);
    // For a V column (0.7071, -0.7071) without U the sum is 0, so the first element decides and
    // the column stays.
    if (std::fabs(f) < kSignTie) {
      // The column sums vanish: the sign follows the element of largest magnitude.
      double largest = 0;
      f = 0;
      auto pick = [&](double& e) {
        // The margin lets the earlier of two nearly equal magnitudes win, so rounding does not
        // flip the choice.
        if (std::fabs(e) > largest + kSignTie) {
          largest = std::fabs(e);
          f = e;
        }
      };
      if (wantU) column(a, m, i, pick);
      column(v, n, i, pick);
    }
    if (f < 0) {
      auto negate = [](double& e) { e = -e; };
      if (wantU) column(a, m, i, negate);
      column(v, n, i, negate);
    }
  }
  // Selection sort into descending order; the columns of U and V must move with their values.
  // Equal values cause no exchange.
  for (int32_t i = 0; i + 1 < n; ++i) {
    int32_t j = -1;
    double big = w[i];
    for (int32_t t = i + 1; t < n; ++t)
      if (w[t] > big) {
        big = w[t];
        j = t;
      }
    if (j < 0) continue;
    w[j] = w[i];
    w[i] = big;
    auto swapColumns = [&](double* base, int32_t rows) {
      for (int32_t r = 0; r < rows; ++r) {
        double* row = base + static_cast<int64_t>(r) * n;
        const double t = row[i];
        row[i] = row[j];
        row[j] = t;
      }
    };
    if (wantU) swapColumns(a, m);
    swapColumns(v, n);
  }
}

// Passing the same array as a and v asks for V alone, which then replaces a; the array must hold n
// rows even if m is smaller. work holds n values. If the iteration fails, w is neither sorted nor
// matched with cleaned vectors.
SvdStatus numSvd(int32_t m, int32_t n, double* a, double* v, double* w, double* work, int32_t* unconverged) {
  const int32_t wantU = a != v ? 1 : 0;
  // Entries beyond 1e+-150 overflow or underflow in the squares of the Householder norms and
  // rotations: the matrix is scaled by a power of two (exact) and the values scaled back.
  const int64_t count = static_cast<int64_t>(m) * n;
  double largest = 0;
  for (int64_t i = 0; i < count; ++i) largest = std::fmax(largest, std::fabs(a[i]));
  int exponent = 0;
  if (largest > 1e150 || (largest > 0 && largest < 1e-150)) {
    // For a largest entry of 2^600 the exponent is 601, and the scaled entry is 0.5. Only w needs
    // scaling back, since the singular vectors do not depend on scale.
    std::frexp(largest, &exponent);
    for (int64_t i = 0; i < count; ++i) a[i] = std::ldexp(a[i], -exponent);
  }
  const double anorm = numSvdBidiagonalize(wantU, m, n, a, v, w, work);
  const SvdStatus status = numSvdQrIterate(wantU, m, n, a, v, w, work, anorm, unconverged);
  // Done before the status test, so values returned with a failure are also in the caller's units.
  if (exponent != 0)
    for (int32_t i = 0; i < n; ++i) w[i] = std::ldexp(w[i], exponent);
  if (status != SvdStatus::kDone) return status;
  numSvdFinish(wantU, m, n, a, v, w);
  return SvdStatus::kDone;
}

// Replaces row k of the packed matrix by row k of its factor; rows 0..k-1 must already be done.
// Returns the pivot before its square root, so the caller can see how a rejected row failed. For
// (4; 2, 5), row 0 becomes 2 and row 1 becomes (1, 2), with pivot 5 - 1 = 4 returned.
double numPackedCholeskyRow(int32_t k, double* l, double tol) {
  double* rowK = l + static_cast<int64_t>(k) * (k + 1) / 2;
  double r = 0;
  for (int32_t j = 0; j <= k; ++j) {
    const double* rowJ = l + static_cast<int64_t>(j) * (j + 1) / 2;
    r = rowK[j] - numDot(rowJ, rowK, j);
    // A zero diagonal marks a row whose pivot did not exceed tol. Its column gets zeros instead of
    // a division by 0, so it adds nothing to later rows.
    if (j < k) rowK[j] = rowJ[j] != 0 ? r / rowJ[j] : 0;
    else rowK[k] = r > tol ? std::sqrt(r) : 0;
  }
  return r;
}

}  // namespace qtx
