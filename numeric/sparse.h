// Sparse matrices stored as one list of (column, value) entries per row, sorted by column:
// transpose, products with dense operands on either side, and the packed lower triangle of
// A W B' for a packed symmetric W, directly or through a precomputed term list.
#pragma once

#include <cstdint>

#include "host/context.h"

namespace qtx {

struct SparseEntry {
  int32_t index;
  double value;
};

struct SparseRowList {
  SparseEntry* entries;
  int32_t count;
};

struct SparseMatrix {
  int32_t rows;
  int32_t columns;
  int32_t nonzeros;
  SparseRowList* rowLists;
  SparseEntry* entryBlock;
};

// One term of a precomputed A W B' product: P[target] += W[weightIndex] * a->value * b->value.
struct SparseProductTerm {
  int32_t target;
  int32_t weightIndex;
  const SparseEntry* a;
  const SparseEntry* b;
};

// *result = A'. A null *result is allocated from the pool; a given one is reused and must have
// room for A.columns rows and A.nonzeros entries. 0, or 1 when an allocation failed.
int32_t numSparseTranspose(HostPool* pool, SparseMatrix** result, const SparseMatrix* a);
// Y (A.rows x k) = A X, or += with the add flag; X is A.columns x k.
void numSparseMulVec(double* y, const SparseMatrix* a, const double* x, int32_t k, int32_t add);
// Y (A.columns x k) = A' X, or +=; X is A.rows x k.
void numSparseTransMulVec(double* y, const SparseMatrix* a, const double* x, int32_t k, int32_t add);
// Out (count x width) = P A over rows 0..n-1 of A (P count x n), or +=. With the limit flag a
// row stops at its first column >= width. 1 when A has fewer than n rows (nothing done).
int32_t numDenseSparseProduct(double* out, const double* p, const SparseMatrix* a, int32_t count, int32_t n,
                              int32_t width, int32_t limitFlag, int32_t add);
// Y(i, j) = sum over the entries (c, v) of row i < count of v*x[c + j], j < k, or +=. With the
// limit flag a row stops at its first column >= limit.
void numSparseStridedProduct(double* y, const SparseMatrix* a, const double* x, int32_t count, int32_t limit, int32_t k,
                             int32_t limitFlag, int32_t add);
// P (packed A.rows x A.rows) = lower triangle of A W B', or +=. 1 when the row counts differ.
int32_t numSparseWeightedCross(double* p, const SparseMatrix* a, const double* w, const SparseMatrix* b, int32_t add);
// As numSparseWeightedCross with A and B exchanged: lower triangle of B W A'.
int32_t numSparseWeightedCross2(double* p, const SparseMatrix* a, const double* w, const SparseMatrix* b, int32_t add);
// Number of terms of the A W B' pattern; -1 when the row counts differ.
int32_t numSparseProductCount(const SparseMatrix* a, const SparseMatrix* b);
// Fills terms[0..count-1] of the A W B' pattern. 1 when the row counts differ or the capacity
// is reached (count = capacity then), else 0.
int32_t numSparseProductIndex(const SparseMatrix* a, const SparseMatrix* b, SparseProductTerm* terms, int32_t* count,
                              int32_t capacity);
// P (packed size x size) = sum of the terms, or +=.
void numSparseProductApply(double* p, const double* w, int32_t size, const SparseProductTerm* terms, int32_t count,
                           int32_t add);

}  // namespace qtx
