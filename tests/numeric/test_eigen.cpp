// The symmetric eigenproblem in packed storage: tridiagonalisation, bisection, inverse
// iteration and back transformation run in the order the callers use.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/eigen.h"

using namespace qtx;

namespace {

// Runs the packed symmetric eigenproblem as one pipeline and checks the resulting pairs against
// known values or against A v = lambda v. The solve helper reduces the matrix to tridiagonal form,
// finds the wanted eigenvalues by bisection, gets their vectors by inverse iteration and maps
// those back to the original coordinates. A negative count asks for that many of the smallest
// eigenvalues in ascending order, a positive one for the largest in descending order.
struct Eigen {
  std::vector<double> values;
  std::vector<int32_t> tags;
  std::vector<double> vectors;  // values.size() vectors of n
  std::vector<double> tri;
  EigenVectorStatus code = EigenVectorStatus::kDone;
};

// The matrix is taken by value because the reduction leaves in it what the back transformation
// needs; nothing may change packed between those two calls.
Eigen solve(std::vector<double> packed, int n, int count) {
  Eigen r;
  r.tri.assign(3 * n, 0);
  std::vector<double> work(5 * n);
  numSymTridiagonalize(n, packed.data(), r.tri.data());
  r.values.assign(n, 0);
  r.tags.assign(n, 0);
  const int32_t m = numTridiagBisection(n, count, 0, r.tri.data(), r.values.data(), r.tags.data(), work.data());
  // Bisection returns how many eigenvalues it found, and everything after it is sized by that
  // number rather than by count.
  r.values.resize(m);
  r.tags.resize(m);
  r.vectors.assign(static_cast<size_t>(m) * n, 0);
  r.code = numSymEigenVectors(n, m, r.tri.data(), r.values.data(), r.tags.data(), r.vectors.data(), work.data());
  numSymEigenBackTransform(n, m, packed.data(), r.vectors.data());
  return r;
}

double at(const std::vector<double>& packed, int i, int j) {
  // Just the lower triangle is stored, so an upper entry is read from its mirror: (1, 2) becomes
  // (2, 1) at index 2 * 3 / 2 + 1 = 4.
  return i >= j ? packed[i * (i + 1) / 2 + j] : packed[j * (j + 1) / 2 + i];
}

// A reproducible symmetric matrix with entries in [-1, 1).
std::vector<double> pseudoRandomSymmetric(int n, uint32_t seed) {
  std::vector<double> a(n * (n + 1) / 2);
  for (double& v : a) {
    seed = seed * 1664525u + 1013904223u;
    v = (seed >> 8) / 8388608.0 - 1;
  }
  return a;
}

}  // namespace

TEST(Eigen, SmallestOfTwoByTwo) {
  // This is [[2, 1], [1, 2]] with eigenvalues 1 and 3. The vector for 1 is (1, -1) / sqrt 2 up to
  // sign, so the test checks one magnitude and that the entries cancel.
  const Eigen e = solve({2, 1, 2}, 2, -1);
  ASSERT_EQ(e.values.size(), 1u);
  EXPECT_NEAR(e.values[0], 1, 1e-14);
  EXPECT_EQ(e.code, EigenVectorStatus::kDone);
  EXPECT_NEAR(std::fabs(e.vectors[0]), std::sqrt(0.5), 1e-14);
  EXPECT_NEAR(e.vectors[0] + e.vectors[1], 0, 1e-14);
}

TEST(Eigen, OneByOne) {
  const Eigen e = solve({-4.5}, 1, -1);
  ASSERT_EQ(e.values.size(), 1u);
  EXPECT_EQ(e.values[0], -4.5);
  EXPECT_EQ(e.tags[0], 1);
  EXPECT_EQ(e.vectors[0], 1);
  EXPECT_EQ(e.tri[1], 0);
}

TEST(Eigen, DiagonalMatrix) {
  // Every row is its own block, tagged in row order; the vectors are unit vectors.
  const Eigen e = solve({3, 0, 1, 0, 0, 2}, 3, -3);
  ASSERT_EQ(e.values.size(), 3u);
  EXPECT_EQ(e.values[0], 1);
  EXPECT_EQ(e.values[1], 2);
  EXPECT_EQ(e.values[2], 3);
  // Tags are 1-based: the eigenvalue 1 comes from the second diagonal entry and carries tag 2.
  EXPECT_EQ(e.tags[0], 2);
  EXPECT_EQ(e.tags[1], 3);
  EXPECT_EQ(e.tags[2], 1);
  EXPECT_EQ(e.vectors[0 * 3 + 1], 1);
  EXPECT_EQ(e.vectors[1 * 3 + 2], 1);
  EXPECT_EQ(e.vectors[2 * 3 + 0], 1);
}

TEST(Eigen, LargestInDescendingOrder) {
  // Eigenvalues of [[2, -1, 0], [-1, 2, -1], [0, -1, 2]]: 2 - sqrt 2, 2, 2 + sqrt 2.
  const Eigen e = solve({2, -1, 2, 0, -1, 2}, 3, 2);
  ASSERT_EQ(e.values.size(), 2u);
  EXPECT_NEAR(e.values[0], 2 + std::sqrt(2.0), 1e-14);
  EXPECT_NEAR(e.values[1], 2, 1e-14);
  EXPECT_EQ(e.tri[2 * 3], 2);  // descending order recorded in e2[0]
}

TEST(Eigen, EigenpairsSolveTheEquation) {
  for (int n : {4, 7, 12}) {
    const std::vector<double> a = pseudoRandomSymmetric(n, 31u * n);
    for (int count : {-n, 3, -1}) {
      const Eigen e = solve(a, n, count);
      ASSERT_EQ(static_cast<int>(e.values.size()), std::abs(count)) << n;
      // Any status above kUnreliable passes, so this relies on the order of the enumerators and
      // not only on kDone.
      EXPECT_GT(e.code, EigenVectorStatus::kUnreliable);
      for (size_t r = 0; r < e.values.size(); ++r) {
        const double* v = &e.vectors[r * n];
        double norm = 0;
        for (int i = 0; i < n; ++i) {
          double av = 0;
          for (int j = 0; j < n; ++j) av += at(a, i, j) * v[j];
          EXPECT_NEAR(av, e.values[r] * v[i], 1e-12) << n << " " << count << " " << r;
          norm += v[i] * v[i];
        }
        EXPECT_NEAR(norm, 1, 1e-13);
      }
      // Ascending for the smallest, descending for the largest.
      for (size_t r = 1; r < e.values.size(); ++r) {
        if (count < 0) {
          EXPECT_LE(e.values[r - 1], e.values[r]);
        } else {
          EXPECT_GE(e.values[r - 1], e.values[r]);
        }
      }
    }
  }
}

TEST(Eigen, CloseEigenvaluesGetOrthogonalVectors) {
  // diag(1, 1 + 1e-9, 5) rotated so that the tridiagonal form is unreduced.
  const double c = std::cos(0.3), s = std::sin(0.3);
  const double d[3] = {1, 1 + 1e-9, 5};
  const double q[3][3] = {{c, -s * c, s * s}, {s, c * c, -c * s}, {0, s, c}};
  std::vector<double> a(6);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) {
      double v = 0;
      // Forms Q D Q' from an orthogonal q, so the eigenvalues of a are the entries of d.
      for (int k = 0; k < 3; ++k) v += q[i][k] * d[k] * q[j][k];
      a[i * (i + 1) / 2 + j] = v;
    }
  const Eigen e = solve(a, 3, -2);
  ASSERT_EQ(e.values.size(), 2u);
  double dot = 0;
  for (int i = 0; i < 3; ++i) dot += e.vectors[i] * e.vectors[3 + i];
  // With a gap of 1e-9, rounding of about 1e-16 can mix the two vectors by about 1e-7, hence a
  // bound much looser than in the other tests.
  EXPECT_NEAR(dot, 0, 1e-6);
}
