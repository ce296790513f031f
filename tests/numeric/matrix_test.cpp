/*
 * Tests matrix kernels that work on row-major arrays and on symmetric matrices packed as lower
 * triangles. A plain, slow matrix type recomputes each product with nested loops, and the kernel's
 * output is compared with it after packing or unpacking. Factorization, inverse and rank updates
 * are checked against small worked numbers or by rebuilding the input. The random matrices come
 * from the library's own generator with fixed seeds, so runs repeat, and that generator has its
 * own test at the end.
 */
#include "numeric/matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/basics.h"

namespace qtx {
namespace {

using Vec = std::vector<double>;

// Full row-major matrices as an independent reference for the packed kernels.
struct Full {
  int rows, cols;
  Vec v;
  // Elements start at 0, which mul relies on because it adds into its result.
  Full(int r, int c) : rows(r), cols(c), v(static_cast<size_t>(r) * c, 0.0) {}
  double& operator()(int i, int j) { return v[static_cast<size_t>(i) * cols + j]; }
  double operator()(int i, int j) const { return v[static_cast<size_t>(i) * cols + j]; }
};

Full mul(const Full& a, const Full& b) {
  Full c(a.rows, b.cols);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < b.cols; ++j)
      for (int k = 0; k < a.cols; ++k) c(i, j) += a(i, k) * b(k, j);
  return c;
}
Full trans(const Full& a) {
  Full t(a.cols, a.rows);
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) t(j, i) = a(i, j);
  return t;
}
// Writes each stored element to both sides of the diagonal, so the full matrix is symmetric by
// construction.
Full unpack(const Vec& s, int n) {
  Full f(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) f(i, j) = f(j, i) = s[numPackedIndex(i, j)];
  return f;
}
// Emits the rows up to and including the diagonal: (0,0), (1,0), (1,1), and so on. Elements above
// the diagonal are dropped, so for a product that is not symmetric this is really just the lower
// half.
Vec lower(const Full& f) {
  Vec p;
  for (int i = 0; i < f.rows; ++i)
    for (int j = 0; j <= i; ++j) p.push_back(f(i, j));
  return p;
}

// The seed is taken by reference and moves on with each element, so successive calls give
// different matrices. Values lie in [-2, 2).
Full randomFull(int r, int c, int32_t& seed) {
  Full f(r, c);
  for (double& x : f.v) x = numUniformRandom(&seed) * 4 - 2;
  return f;
}
Vec randomPacked(int n, int32_t& seed) {
  Vec s(static_cast<size_t>(n) * (n + 1) / 2);
  for (double& x : s) x = numUniformRandom(&seed) * 4 - 2;
  return s;
}

// A length mismatch returns from this helper before the loop could read past the shorter vector;
// the calling test goes on.
void expectNear(const Vec& got, const Vec& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << what << " at " << i;
}

TEST(MatrixKernels, ProductsAgreeWithFullMatrixProducts) {
  int32_t seed = 12345;
  // Three different sizes, so that a kernel that swaps two dimensions gives a wrong result instead
  // of passing by symmetry.
  const int p = 4, n = 5, q = 3;
  const Full A_np = randomFull(n, p, seed), B_nq = randomFull(n, q, seed), A_pn = randomFull(p, n, seed);
  const Full B_qn = randomFull(q, n, seed), B_nqq = randomFull(n, q, seed), B_pn = randomFull(p, n, seed);
  const Vec Sn = randomPacked(n, seed), Sp = randomPacked(p, seed), S2 = randomPacked(n, seed),
            S3 = randomPacked(n, seed);
  const Full Fn = unpack(Sn, n), Fp = unpack(Sp, p);
  const Vec v = {1.5, -2, 0.5, 3};

  // One buffer serves all the full results, the largest being 5 by 5. It starts at 99 and later
  // holds earlier products, so a kernel that adds to its output without clearing it fails.
  Vec c(64, 99.0);
  numMatTransMat(c.data(), A_np.v.data(), B_nq.v.data(), p, n, q);
  expectNear(Vec(c.begin(), c.begin() + p * q), mul(trans(A_np), B_nq).v, "A'B");

  numScaleTransposed(c.data(), v.data(), A_np.v.data(), p, n);
  Full scaled = trans(A_np);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < n; ++j) scaled(i, j) *= v[i];
  expectNear(Vec(c.begin(), c.begin() + p * n), scaled.v, "diag(v) A'");

  numMatMatTrans(c.data(), A_pn.v.data(), B_qn.v.data(), p, n, q);
  expectNear(Vec(c.begin(), c.begin() + p * q), mul(A_pn, trans(B_qn)).v, "AB'");

  numMatMat(c.data(), A_pn.v.data(), B_nqq.v.data(), p, n, q);
  expectNear(Vec(c.begin(), c.begin() + p * q), mul(A_pn, B_nqq).v, "AB");

  numMatPackedSym(c.data(), A_pn.v.data(), Sn.data(), p, n);
  expectNear(Vec(c.begin(), c.begin() + p * n), mul(A_pn, Fn).v, "AS");

  const Full B_np = randomFull(n, p, seed);
  numPackedSymMatTrans(c.data(), Sp.data(), B_np.v.data(), p, n);
  expectNear(Vec(c.begin(), c.begin() + p * n), mul(Fp, trans(B_np)).v, "SB'");

  numPackedSymMat(c.data(), Sp.data(), B_pn.v.data(), p, n);
  expectNear(Vec(c.begin(), c.begin() + p * n), mul(Fp, B_pn).v, "SB");

  numPackedSymProduct(c.data(), Sn.data(), S2.data(), n);
  expectNear(Vec(c.begin(), c.begin() + n * n), mul(Fn, unpack(S2, n)).v, "S1 S2");

  // Packed lower-triangle results; the cleared ones must not depend on what the output held.
  const size_t pp = static_cast<size_t>(p) * (p + 1) / 2, np = static_cast<size_t>(n) * (n + 1) / 2;
  // Sized for the triangle of order 5, 15 elements; results of order 4 fill the first 10, and only
  // those are compared.
  Vec pk(np, 77.0);
  numPackedCrossProduct(pk.data(), A_np.v.data(), B_np.v.data(), p, n);
  expectNear(Vec(pk.begin(), pk.begin() + pp), lower(mul(trans(A_np), B_np)), "lower Q'R");

  std::fill(pk.begin(), pk.end(), -5.0);
  numPackedTripleProduct(pk.data(), A_np.v.data(), Sn.data(), B_np.v.data(), p, n);
  expectNear(Vec(pk.begin(), pk.begin() + pp), lower(mul(mul(trans(A_np), Fn), B_np)), "lower A'SB");

  numPackedMatMatTrans(pk.data(), A_pn.v.data(), B_pn.v.data(), p, n);
  expectNear(Vec(pk.begin(), pk.begin() + pp), lower(mul(A_pn, trans(B_pn))), "lower AB'");

  std::fill(pk.begin(), pk.end(), 3.0);
  numPackedSandwich(pk.data(), A_pn.v.data(), Sn.data(), B_pn.v.data(), p, n);
  expectNear(Vec(pk.begin(), pk.begin() + pp), lower(mul(mul(A_pn, Fn), trans(B_pn))), "lower ASB'");

  numPackedSymProductLower(pk.data(), Sn.data(), S2.data(), n);
  expectNear(pk, lower(mul(Fn, unpack(S2, n))), "lower S1 S2");

  std::fill(pk.begin(), pk.end(), 1e3);
  numPackedSymTriple(pk.data(), Sn.data(), S2.data(), S3.data(), n);
  expectNear(pk, lower(mul(mul(Fn, unpack(S2, n)), unpack(S3, n))), "lower S1 S2 S3");
}

// For the matrix (4, 2; 2, 3) the first pivot is 4, the multiplier 2/4 = 0.5 and the second pivot
// 3 - 0.5 * 2 = 2. Pivots and multipliers replace the input in place. The determinant is 8, so the
// packed inverse is 3/8, -2/8, 4/8.
TEST(MatrixKernels, LdlFactorAndInverseOfTwoByTwo) {
  double s[] = {4, 2, 3};
  ASSERT_EQ(numPackedLdlFactor(s, 2, 1e-8), 0);
  EXPECT_EQ(s[0], 4);
  EXPECT_EQ(s[1], 0.5);
  EXPECT_EQ(s[2], 2);
  double x[3] = {9, 9, 9};
  numPackedLdlInverse(s, x, 2);
  EXPECT_EQ(x[0], 0.375);
  EXPECT_EQ(x[1], -0.25);
  EXPECT_EQ(x[2], 0.5);
}

// The result is 0 on success, otherwise the number, counted from 1, of the pivot that failed. With
// tolerance 0.5 and largest value 4 the limit is 2: a pivot of 2 passes and 1.9 fails.
TEST(MatrixKernels, LdlFactorReportsZeroToleranceAndSmallPivots) {
  struct Case {
    Vec s;
    double tol;
    int32_t expected;
  } cases[] = {
      {{4, 2, 3}, 0.0, 1},          // zero tolerance: nothing done
      {{0, 0, 0}, 1e-8, 1},         // zero matrix
      {{4, 0, 2}, 0.5, 0},          // second pivot equals tol * max: passes
      {{4, 0, 1.9}, 0.5, 2},        // second pivot below it
      {{1, 1, 1}, 1e-8, 2},         // singular
      {{1e-9, 0, 1}, 1e-8, 1},      // first pivot tiny
      {{}, 1e-8, 1},                // n = 0
  };
  for (const auto& c : cases) {
    Vec s = c.s;
    const int32_t n = s.empty() ? 0 : 2;
    EXPECT_EQ(numPackedLdlFactor(s.data(), n, c.tol), c.expected);
    if (c.tol == 0) {
      EXPECT_EQ(s, c.s);
    }
  }
}

TEST(MatrixKernels, LdlInverseOfLargerMatrixIsTheInverse) {
  // S = M M' + I is positive definite.
  int32_t seed = 777;
  const int n = 7;
  const Full m = randomFull(n, n, seed);
  Full full = mul(m, trans(m));
  for (int i = 0; i < n; ++i) full(i, i) += 1;
  Vec s = lower(full);
  ASSERT_EQ(numPackedLdlFactor(s.data(), n, 1e-12), 0);
  // L D L' rebuilds S.
  Full l(n, n), d(n, n);
  // The factor shares one packed array: D on the diagonal, L below it. The unit diagonal of L is
  // not stored and has to be supplied here.
  for (int i = 0; i < n; ++i) {
    l(i, i) = 1;
    d(i, i) = s[numPackedIndex(i, i)];
    for (int j = 0; j < i; ++j) l(i, j) = s[numPackedIndex(i, j)];
  }
  expectNear(mul(mul(l, d), trans(l)).v, full.v, "LDL'");
  Vec x(s.size());
  numPackedLdlInverse(s.data(), x.data(), n);
  Full id = mul(full, unpack(x, n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(id(i, j), i == j ? 1.0 : 0.0, 1e-10) << i << "," << j;
}

TEST(MatrixKernels, PackedRankUpdates) {
  const Vec x = {1, 2}, y = {3, -1};
  // b(i, j) = x[i] y[j] + y[i] x[j]: (6, 5, -4)
  Vec s = {1, 1, 1}, keep(3);
  // With the flag 1 the scaled update is added to S: 1 + 0.5 * 6 = 4. With 0, as in the next call,
  // S is replaced: 2 * 6 = 12. The last argument receives the unscaled update and may be null.
  numPackedRank2Update(s.data(), y.data(), x.data(), 2, 0.5, 1, keep.data());
  EXPECT_EQ(keep, (Vec{6, 5, -4}));
  EXPECT_EQ(s, (Vec{4, 3.5, -1}));
  numPackedRank2Update(s.data(), y.data(), x.data(), 2, 2.0, 0, nullptr);
  EXPECT_EQ(s, (Vec{12, 10, -8}));

  const Vec b = {10, 20, 30};
  Vec out = {1, 2, 3};
  numPackedRank1Scaled(out.data(), b.data(), x.data(), 2, 2.0, 0, keep.data());  // B + a x x'
  EXPECT_EQ(out, (Vec{12, 24, 38}));
  EXPECT_EQ(keep, (Vec{1, 2, 4}));
  out = {1, 2, 3};
  numPackedRank1Scaled(out.data(), b.data(), x.data(), 2, 2.0, 1, nullptr);  // B + S + a x x'
  EXPECT_EQ(out, (Vec{13, 26, 41}));
  out = {1, 2, 3};
  numPackedRank1Scaled(out.data(), out.data(), x.data(), 2, 1.0, 0, nullptr);  // in place
  EXPECT_EQ(out, (Vec{2, 4, 7}));
  // Output and B are the same array, so with the flag set the old value counts twice: 2 * 2 + 1 =
  // 5, 2 * 4 + 2 = 10, 2 * 7 + 4 = 18.
  numPackedRank1Scaled(out.data(), out.data(), x.data(), 2, 1.0, 1, nullptr);  // S doubled, then added
  EXPECT_EQ(out, (Vec{5, 10, 18}));
}

// Each step multiplies the seed by 397204094 modulo 2147483647 and returns the new seed over the
// modulus. Seed 2147483646 acts as -1, so the result is the modulus less the multiplier. Seed 0
// stays 0 for good.
TEST(UniformRandom, CongruentialSequence) {
  int32_t seed = 1;
  EXPECT_EQ(numUniformRandom(&seed), 397204094 / 2147483647.0);
  EXPECT_EQ(seed, 397204094);
  const uint64_t m = 2147483647u;
  EXPECT_EQ(static_cast<uint64_t>(seed), 397204094u);
  numUniformRandom(&seed);
  EXPECT_EQ(static_cast<uint64_t>(seed), 397204094ull * 397204094ull % m);
  seed = 2147483646;
  numUniformRandom(&seed);
  EXPECT_EQ(seed, 2147483647 - 397204094);
  seed = 0;
  EXPECT_EQ(numUniformRandom(&seed), 0.0);
  EXPECT_EQ(seed, 0);
  // A long stream against plain modular arithmetic, always in [0, 1).
  seed = 1;
  // In 64 bits the product cannot wrap: the seed is below 2^31 and the multiplier below 2^29.
  uint64_t expected = 1;
  for (int i = 0; i < 10000; ++i) {
    const double u = numUniformRandom(&seed);
    expected = expected * 397204094u % m;
    ASSERT_EQ(static_cast<uint64_t>(seed), expected) << i;
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

}  // namespace
}  // namespace qtx
