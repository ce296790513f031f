// LU with scaled pivoting, the singular value decomposition and the packed Cholesky row.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/decomp.h"

using namespace qtx;

namespace {

// Checks LU solving, the singular value decomposition and a packed Cholesky row against
// hand-worked numbers or by multiplying the factors back together. Matrices are row-major, so
// entry (i, j) of a matrix with n columns sits at i * n + j. Factors replace the input array,
// which is why tests that need the matrix afterwards keep a copy. A solve that reuses an LU factor
// must get the same matrix array and work area as the call that produced it.
std::vector<double> luWork(int n) { return std::vector<double>(numLuWorkSize(n) + 1); }

// With 2 as the last argument numLuSolve delivers the determinant through the right-hand-side
// pointer, so &det stands where b would be. The matrix is taken by value, so the call works on a
// copy.
double determinant(std::vector<double> a, int n, LuStatus* status) {
  std::vector<double> work = luWork(n);
  // None of the tests expects -42, so a 0 that comes back must have been written by the call.
  double det = -42;
  *status = numLuSolve(a.data(), &det, n, 1, work.data(), 2);
  return det;
}

// A reproducible matrix with entries in [-1, 1).
std::vector<double> pseudoRandom(int rows, int cols, uint32_t seed) {
  std::vector<double> a(rows * cols);
  for (double& v : a) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so the same seed gives the same matrix
    // on every platform.
    seed = seed * 1664525u + 1013904223u;
    // The shift keeps 24 bits, which a double holds exactly: 12582912 / 8388608 = 1.5 becomes 0.5.
    v = (seed >> 8) / 8388608.0 - 1;
  }
  return a;
}

}  // namespace

TEST(Lu, SolvesSystemsAndReusesTheFactor) {
  // Solution (1, -2, 3) and (0, 1, 0).
  std::vector<double> a = {2, 1, 1, 4, -6, 0, -2, 7, 2};
  const std::vector<double> original = a;
  // The two right-hand sides are interleaved by row: (3, 1), (16, -6), (-10, 7). The second column
  // is simply column 1 of A, since its solution is (0, 1, 0).
  std::vector<double> b = {2 * 1 + 1 * -2 + 1 * 3, 1, 4 * 1 + -6 * -2, -6, -2 * 1 + 7 * -2 + 2 * 3, 7};
  std::vector<double> work = luWork(3);
  ASSERT_EQ(numLuSolve(a.data(), b.data(), 3, 2, work.data(), 0), LuStatus::kDone);
  const double expected[] = {1, 0, -2, 1, 3, 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(b[i], expected[i], 1e-14) << i;
  // Solve only, with the factor left in A and the work area.
  std::vector<double> c = {original[0] * 5 + original[1] * 6 + original[2] * 7,
                           original[3] * 5 + original[4] * 6 + original[5] * 7,
                           original[6] * 5 + original[7] * 6 + original[8] * 7};
  // c had to be built from the saved copy because a holds the factor by now; its first entry is
  // 2*5 + 6 + 7 = 23. The work area must be untouched since the first call.
  ASSERT_EQ(numLuSolve(a.data(), c.data(), 3, 1, work.data(), 1), LuStatus::kDone);
  EXPECT_NEAR(c[0], 5, 1e-13);
  EXPECT_NEAR(c[1], 6, 1e-13);
  EXPECT_NEAR(c[2], 7, 1e-13);
}

TEST(Lu, Determinants) {
  // Starts at a value the first call must not return, so the kDone check proves the status was
  // written.
  LuStatus status = LuStatus::kNoPivot;
  EXPECT_NEAR(determinant({-2.5}, 1, &status), -2.5, 1e-15);
  EXPECT_EQ(status, LuStatus::kDone);
  EXPECT_EQ(determinant({0}, 1, &status), 0);
  EXPECT_EQ(status, LuStatus::kLastPivotSmall);
  // Scaled candidates tie at 0.5, row 0 stays the pivot and the last pivot is 0.
  EXPECT_EQ(determinant({1, 2, 2, 4}, 2, &status), 0);
  EXPECT_EQ(status, LuStatus::kLastPivotSmall);
  // A zero first column leaves no usable pivot at step 0.
  EXPECT_EQ(determinant({0, 1, 0, 1}, 2, &status), 0);
  EXPECT_EQ(status, LuStatus::kNoPivot);
  // Needs a row exchange, and the exchange has to flip the sign: the product of the pivots alone
  // would be 1.
  EXPECT_NEAR(determinant({0, 1, 1, 0}, 2, &status), -1, 1e-15);
  EXPECT_EQ(status, LuStatus::kDone);
  // Expanding along row 0 gives 2 * -12 - 1 * 8 + 1 * 16 = -16.
  EXPECT_NEAR(determinant({2, 1, 1, 4, -6, 0, -2, 7, 2}, 3, &status), -16, 1e-12);
  // The product 1e400 does not fit a double, so the largest finite value comes back with the
  // overflow status instead of infinity.
  EXPECT_EQ(determinant({1e200, 0, 0, 1e200}, 2, &status), 1.7976931348623157e308);
  EXPECT_EQ(status, LuStatus::kDeterminantOverflow);
  // The first two pivots multiply to 1e300, which still fits; only the third takes the product out
  // of range.
  EXPECT_EQ(determinant({1e150, 0, 0, 0, 1e150, 0, 0, 0, 1e150}, 3, &status), 1.7976931348623157e308);
  EXPECT_EQ(status, LuStatus::kDeterminantOverflow);
  // A double could hold 1e-160, yet the expected result is exactly 0 with kDone: a tiny
  // determinant is flushed without a failure status.
  EXPECT_EQ(determinant({1e-160, 0, 0, 1}, 2, &status), 0);
  EXPECT_EQ(status, LuStatus::kDone);
}

TEST(Svd, DiagonalExample) {
  double a[] = {1, 0, 0, 3};
  double v[4], w[2], work[2];
  ASSERT_EQ(numSvd(2, 2, a, v, w, work), SvdStatus::kDone);
  EXPECT_EQ(w[0], 3);
  EXPECT_EQ(w[1], 1);
  // Singular values come out largest first, so 3 moves ahead of 1 and the columns of U and V swap
  // with them.
  const double swap[] = {0, 1, 1, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(a[i], swap[i]) << "U " << i;
    EXPECT_EQ(v[i], swap[i]) << "V " << i;
  }
}

TEST(Svd, ReconstructsTheMatrix) {
  struct Shape {
    // Each shape has m >= n; U then fits in the array of A as m rows of n columns.
    int m, n;
  } shapes[] = {{5, 3}, {4, 4}, {8, 5}, {1, 1}};
  for (const Shape& shape : shapes) {
    const int m = shape.m, n = shape.n;
    const std::vector<double> original = pseudoRandom(m, n, 7u * m + n);
    std::vector<double> a = original, v(n * n), w(n), work(n);
    ASSERT_EQ(numSvd(m, n, a.data(), v.data(), w.data(), work.data()), SvdStatus::kDone) << m << "x" << n;
    for (int j = 1; j < n; ++j) EXPECT_GE(w[j - 1], w[j]);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) {
        double s = 0;
        // V is stored untransposed with singular vector k in column k, hence v[j * n + k] rather
        // than v[k * n + j].
        for (int k = 0; k < n; ++k) s += a[i * n + k] * w[k] * v[j * n + k];
        EXPECT_NEAR(s, original[i * n + j], 1e-13) << m << "x" << n << " (" << i << "," << j << ")";
      }
    // U'U = I and V'V = I.
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        double uu = 0, vv = 0;
        for (int i = 0; i < m; ++i) uu += a[i * n + p] * a[i * n + q];
        for (int i = 0; i < n; ++i) vv += v[i * n + p] * v[i * n + q];
        EXPECT_NEAR(uu, p == q ? 1 : 0, 1e-13);
        EXPECT_NEAR(vv, p == q ? 1 : 0, 1e-13);
      }
  }
}

TEST(Svd, WithoutUTheRightVectorsReplaceA) {
  const std::vector<double> original = pseudoRandom(4, 4, 99);
  std::vector<double> a = original, v(16), w(4), work(4), wAlone(4);
  ASSERT_EQ(numSvd(4, 4, a.data(), v.data(), w.data(), work.data()), SvdStatus::kDone);
  std::vector<double> same = original;
  // Passing one array as both A and V asks for the right vectors only.
  ASSERT_EQ(numSvd(4, 4, same.data(), same.data(), wAlone.data(), work.data()), SvdStatus::kDone);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(wAlone[i], w[i], 1e-14);
  // A V = U diag(w) column by column, with V taken from the shared array.
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) {
      double av = 0;
      for (int j = 0; j < 4; ++j) av += original[i * 4 + j] * same[j * 4 + k];
      // Absolute values, because a singular vector pair may change sign between the two runs
      // without being wrong.
      EXPECT_NEAR(std::fabs(av), std::fabs(a[i * 4 + k] * w[k]), 1e-13);
    }
}

TEST(Svd, ScaleDoesNotDecideConvergence) {
  // The same matrix at unit scale and scaled by 1e20, or beyond 1e+-150 where the squares of
  // the norms leave the range of a double, converges alike to the scaled values.
  std::vector<double> unit = pseudoRandom(6, 5, 3), unitW(5);
  {
    std::vector<double> a = unit, v(25), work(5);
    ASSERT_EQ(numSvd(6, 5, a.data(), v.data(), unitW.data(), work.data()), SvdStatus::kDone);
  }
  for (double scale : {1.0, 1e20, 1e200, 1e-200, 1e-300}) {
    std::vector<double> original = unit;
    for (double& v : original) v *= scale;
    std::vector<double> a = original, v(25), w(5), work(5);
    ASSERT_EQ(numSvd(6, 5, a.data(), v.data(), w.data(), work.data()), SvdStatus::kDone) << scale;
    // The bound scales with the largest singular value, since rounding disturbs all of them by an
    // amount of that order. At 1e-300 it is near 1e-313, a subnormal but still nonzero double.
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(w[k], unitW[k] * scale, 1e-13 * unitW[0] * scale) << scale;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 5; ++j) {
        double s = 0;
        for (int k = 0; k < 5; ++k) s += a[i * 5 + k] * w[k] * v[j * 5 + k];
        EXPECT_NEAR(s, original[i * 5 + j], 1e-13 * scale);
      }
  }
}

TEST(Svd, RankDeficientMatrix) {
  // Rank 1: the second singular value vanishes.
  double a[] = {1, 2, 2, 4, 3, 6};
  double v[4], w[2], work[2];
  ASSERT_EQ(numSvd(3, 2, a, v, w, work), SvdStatus::kDone);
  // For rank 1 the only nonzero singular value is the root of the sum of squares: 1 + 4 + 4 + 16 +
  // 9 + 36 = 70.
  EXPECT_NEAR(w[0], std::sqrt(70.0), 1e-13);
  EXPECT_NEAR(w[1], 0, 1e-14);
}

TEST(Cholesky, RowByRow) {
  // A = [[4, 2, 2], [2, 5, 3], [2, 3, 6]] grown one row at a time.
  double l[6] = {4, 2, 5, 2, 3, 6};
  // The return value is the pivot before its square root is taken: 4 is returned and 2 is stored.
  // Rows must be processed in ascending order, because each one is reduced by the finished rows
  // above it.
  EXPECT_EQ(numPackedCholeskyRow(0, l, 1e-12), 4);
  EXPECT_EQ(l[0], 2);
  EXPECT_DOUBLE_EQ(numPackedCholeskyRow(1, l, 1e-12), 4);
  EXPECT_DOUBLE_EQ(numPackedCholeskyRow(2, l, 1e-12), 6 - 1 - 1);
  const double a[3][3] = {{4, 2, 2}, {2, 5, 3}, {2, 3, 6}};
  // Packed lower triangle: row i starts at i * (i + 1) / 2, so (2, 1) is l[4]. Entries above the
  // diagonal are not stored and read as 0.
  auto at = [&l](int i, int j) { return j <= i ? l[i * (i + 1) / 2 + j] : 0.0; };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += at(i, k) * at(j, k);
      EXPECT_NEAR(s, a[i][j], 1e-14);
    }
  // A dependent row: its remainder is (about) 0 and its diagonal is set to 0.
  double d[3] = {1, 2, 4};
  EXPECT_EQ(numPackedCholeskyRow(0, d, 1e-12), 1);
  EXPECT_NEAR(numPackedCholeskyRow(1, d, 1e-12), 0, 1e-15);
  EXPECT_EQ(d[2], 0);
  double neg[1] = {-3};
  // A negative remainder is returned as it is while the diagonal becomes 0, so the caller has to
  // look at the return value to tell this from a dependent row.
  EXPECT_EQ(numPackedCholeskyRow(0, neg, 1e-12), -3);
  EXPECT_EQ(neg[0], 0);
}
