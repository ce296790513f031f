// Sparse row-list kernels against dense computations of the same products.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "numeric/sparse.h"

using namespace qtx;

namespace {

// A sparse matrix built from a dense one, owning its storage.
struct Sparse {
  std::vector<SparseEntry> entries;
  std::vector<SparseRowList> lists;
  SparseMatrix m{};
  std::vector<double> dense;

  Sparse(int rows, int cols, std::vector<double> values) : dense(std::move(values)) {
    for (double v : dense)
      if (v != 0) entries.push_back({0, 0});
    lists.resize(rows);
    size_t e = 0;
    for (int i = 0; i < rows; ++i) {
      lists[i].entries = entries.data() + e;
      lists[i].count = 0;
      for (int j = 0; j < cols; ++j)
        if (dense[i * cols + j] != 0) {
          entries[e++] = {j, dense[i * cols + j]};
          ++lists[i].count;
        }
    }
    m = {rows, cols, static_cast<int32_t>(entries.size()), lists.data(), entries.data()};
  }
  double at(int i, int j) const { return dense[i * m.columns + j]; }
};

// A test pool on the C heap.
struct HeapPool : HostPool {
  int live = 0;
  int failAfter = -1;
  HeapPool() {
    alloc = [](HostPool* p, int64_t bytes, uint32_t) -> void* {
      auto* self = static_cast<HeapPool*>(p);
      if (self->failAfter == 0) return nullptr;
      if (self->failAfter > 0) --self->failAfter;
      ++self->live;
      return std::calloc(1, static_cast<size_t>(bytes));
    };
    free = [](HostPool* p, void* block, int64_t, int32_t) {
      --static_cast<HeapPool*>(p)->live;
      std::free(block);
    };
  }
};

const Sparse& sampleA() {
  // Row 2 is empty and column 3 is empty.
  static const Sparse a(4, 5, {1, 0, 2, 0, 0,  //
                               0, 3, 0, 0, 4,  //
                               0, 0, 0, 0, 0,  //
                               5, 6, 0, 0, 7});
  return a;
}

std::vector<double> packedWeight(int n) {
  std::vector<double> w(n * (n + 1) / 2);
  for (size_t i = 0; i < w.size(); ++i) w[i] = 0.5 + 0.25 * static_cast<double>(i % 7);
  return w;
}

double weight(const std::vector<double>& w, int i, int j) {
  return i >= j ? w[i * (i + 1) / 2 + j] : w[j * (j + 1) / 2 + i];
}

}  // namespace

TEST(Sparse, TransposeFreshAndReused) {
  const Sparse& a = sampleA();
  HeapPool pool;
  SparseMatrix* t = nullptr;
  ASSERT_EQ(numSparseTranspose(&pool, &t, &a.m), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rows, 5);
  EXPECT_EQ(t->columns, 4);
  EXPECT_EQ(t->nonzeros, 7);
  for (int c = 0; c < 5; ++c) {
    int seen = 0;
    for (int e = 0; e < t->rowLists[c].count; ++e) {
      const SparseEntry& en = t->rowLists[c].entries[e];
      EXPECT_EQ(en.value, a.at(en.index, c));
      if (e > 0) {
        EXPECT_LT(t->rowLists[c].entries[e - 1].index, en.index);
      }
      ++seen;
    }
    int expected = 0;
    for (int i = 0; i < 4; ++i) expected += a.at(i, c) != 0;
    EXPECT_EQ(seen, expected);
  }
  // The empty column's list points where its entries would start: after column 2's entry.
  EXPECT_EQ(t->rowLists[3].count, 0);
  EXPECT_EQ(t->rowLists[3].entries, t->rowLists[4].entries);
  // Reused: no allocation, same content.
  const int live = pool.live;
  ASSERT_EQ(numSparseTranspose(&pool, &t, &a.m), 0);
  EXPECT_EQ(pool.live, live);
  EXPECT_EQ(t->rowLists[4].entries[1].value, 7);
  pool.free(&pool, t->entryBlock, -1, 4);
  pool.free(&pool, t->rowLists, -1, 4);
  pool.free(&pool, t, -1, 4);
  EXPECT_EQ(pool.live, 0);
  // An allocation failure leaves nothing behind and the result untouched.
  HeapPool failing;
  failing.failAfter = 2;
  SparseMatrix* none = nullptr;
  EXPECT_EQ(numSparseTranspose(&failing, &none, &a.m), 1);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(failing.live, 0);
}

TEST(Sparse, ProductsWithDenseOperands) {
  const Sparse& a = sampleA();
  // A X with k = 1 and k = 2.
  const double x[] = {1, -2, 3, 4, 0.5, 2, 1, -1, 0, 3};
  double y[8];
  numSparseMulVec(y, &a.m, x, 1, 0);
  for (int i = 0; i < 4; ++i) {
    double s = 0;
    for (int j = 0; j < 5; ++j) s += a.at(i, j) * x[j];
    EXPECT_DOUBLE_EQ(y[i], s);
  }
  numSparseMulVec(y, &a.m, x, 1, 1);
  EXPECT_DOUBLE_EQ(y[0], 2 * (1 + 2 * 3));
  numSparseMulVec(y, &a.m, x, 2, 0);
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 2; ++c) {
      double s = 0;
      for (int j = 0; j < 5; ++j) s += a.at(i, j) * x[j * 2 + c];
      EXPECT_DOUBLE_EQ(y[i * 2 + c], s);
    }
  // A long row takes the four-way path and agrees with the plain sum.
  const Sparse row(1, 7, {1, 2, 3, 4, 5, 6, 7});
  const double ones[] = {1, 1, 1, 1, 1, 1, 1};
  double r = 0;
  numSparseMulVec(&r, &row.m, ones, 1, 0);
  EXPECT_EQ(r, 28);
  // A' X.
  double z[10];
  numSparseTransMulVec(z, &a.m, x, 1, 0);
  for (int j = 0; j < 5; ++j) {
    double s = 0;
    for (int i = 0; i < 4; ++i) s += a.at(i, j) * x[i];
    EXPECT_DOUBLE_EQ(z[j], s);
  }
  // P A over the first 3 rows of A, and the limit.
  const double p[] = {1, 2, 3, -1, 0, 1};
  double out[10];
  ASSERT_EQ(numDenseSparseProduct(out, p, &a.m, 2, 3, 5, 0, 0), 0);
  for (int i = 0; i < 2; ++i)
    for (int c = 0; c < 5; ++c) {
      double s = 0;
      for (int j = 0; j < 3; ++j) s += p[i * 3 + j] * a.at(j, c);
      EXPECT_DOUBLE_EQ(out[i * 5 + c], s);
    }
  ASSERT_EQ(numDenseSparseProduct(out, p, &a.m, 2, 3, 2, 1, 0), 0);
  EXPECT_EQ(out[0], 1);   // column 2 of row 0 stops the walk
  EXPECT_EQ(out[1], 6);   // 2 * 3 from row 1's first entry
  EXPECT_EQ(numDenseSparseProduct(out, p, &a.m, 2, 5, 5, 0, 0), 1);
  // Strided product: Y(i, j) = sum of v x[c + j].
  const double xs[] = {1, 2, 3, 4, 5, 6, 7};
  double ys[6];
  numSparseStridedProduct(ys, &a.m, xs, 2, 0, 3, 0, 0);
  EXPECT_EQ(ys[0], 1 * 1 + 2 * 3);
  EXPECT_EQ(ys[2], 1 * 3 + 2 * 5);
  EXPECT_EQ(ys[3], 3 * 2 + 4 * 5);
  // The limit flag stops row 1 before column 4.
  numSparseStridedProduct(ys, &a.m, xs, 2, 4, 1, 1, 0);
  EXPECT_EQ(ys[1], 3 * 2);
  // A first entry already at the limit contributes nothing.
  numSparseStridedProduct(ys, &a.m, xs, 2, 0, 1, 1, 0);
  EXPECT_EQ(ys[0], 0);
}

TEST(Sparse, WeightedCrossAndItsPrecomputedForm) {
  const Sparse& a = sampleA();
  const Sparse b(4, 5, {0, 1, 0, 2, 0,  //
                        3, 0, 0, 0, 1,  //
                        0, 2, 2, 0, 0,  //
                        0, 0, 0, 0, 0});
  const std::vector<double> w = packedWeight(5);
  std::vector<double> p(10, -1);
  ASSERT_EQ(numSparseWeightedCross(p.data(), &a.m, w.data(), &b.m, 0), 0);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int c = 0; c < 5; ++c)
        for (int d = 0; d < 5; ++d) s += a.at(i, c) * weight(w, c, d) * b.at(j, d);
      EXPECT_DOUBLE_EQ(p[i * (i + 1) / 2 + j], s) << i << "," << j;
    }
  std::vector<double> p2(10);
  ASSERT_EQ(numSparseWeightedCross2(p2.data(), &b.m, w.data(), &a.m, 0), 0);
  EXPECT_EQ(p2, p);

  const int32_t count = numSparseProductCount(&a.m, &b.m);
  std::vector<SparseProductTerm> terms(count);
  int32_t filled = -1;
  ASSERT_EQ(numSparseProductIndex(&a.m, &b.m, terms.data(), &filled, count), 0);
  EXPECT_EQ(filled, count);
  std::vector<double> q(10, 5);
  numSparseProductApply(q.data(), w.data(), 4, terms.data(), filled, 0);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(q[i], p[i], 1e-13);
  numSparseProductApply(q.data(), w.data(), 4, terms.data(), filled, 1);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(q[i], 2 * p[i], 1e-13);
  // Capacity reached.
  ASSERT_GT(count, 3);
  EXPECT_EQ(numSparseProductIndex(&a.m, &b.m, terms.data(), &filled, 3), 1);
  EXPECT_EQ(filled, 3);
  // Row counts that differ.
  const Sparse c(2, 5, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0});
  EXPECT_EQ(numSparseWeightedCross(p.data(), &a.m, w.data(), &c.m, 0), 1);
  EXPECT_EQ(numSparseProductCount(&a.m, &c.m), -1);
  EXPECT_EQ(numSparseProductIndex(&a.m, &c.m, terms.data(), &filled, count), 1);
}
