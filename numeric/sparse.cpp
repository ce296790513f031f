/*
 * Transposes matrices held as per-row lists of index/value entries and multiplies them with dense
 * arrays or packed symmetric weights. Dense results go into arrays the caller supplies: a nonzero
 * add accumulates onto them, while zero starts afresh. Loops that stop early at an index bound
 * rely on each row's entries being in ascending index order, which the transpose produces by
 * itself. The weighted cross product can run directly, or as a term list that is counted, built
 * once and then applied to changing weights.
 */
#include "numeric/sparse.h"

#include <cstring>

#include "numeric/basics.h"

namespace qtx {
namespace {

void clear(double* y, int64_t count) {
  if (count > 0) std::memset(y, 0, sizeof(double) * static_cast<size_t>(count));
}

}  // namespace

// A counting sort by column: count the entries per column, turn the counts into offsets, then
// place the entries. A null *result allocates a new matrix from the pool; otherwise the given one
// is refilled, so its row lists and entry block must already be large enough for a. Returns 1 when
// an allocation fails, leaving *result null.
int32_t numSparseTranspose(HostPool* pool, SparseMatrix** result, const SparseMatrix* a) {
  SparseMatrix* t = *result;
  if (!t) {
    auto* header = static_cast<SparseMatrix*>(hostPoolAlloc(pool, sizeof(SparseMatrix), kPoolFlagsZero));
    SparseRowList* lists = nullptr;
    SparseEntry* entries = nullptr;
    bool failed = !header;
    if (!failed && a->columns > 0) {
      lists = static_cast<SparseRowList*>(
          hostPoolAlloc(pool, static_cast<int64_t>(a->columns) * sizeof(SparseRowList), kPoolFlagsZero));
      failed = !lists;
    }
    if (!failed && a->nonzeros > 0) {
      entries = static_cast<SparseEntry*>(
          hostPoolAlloc(pool, static_cast<int64_t>(a->nonzeros) * sizeof(SparseEntry), kPoolFlagsWork));
      failed = !entries;
    }
    // The entry block is allocated last, so on failure only the lists and the header can need
    // freeing.
    if (failed) {
      if (lists) hostPoolFree(pool, lists, -1);
      if (header) hostPoolFree(pool, header, -1);
      return 1;
    }
    header->rowLists = lists;
    header->entryBlock = entries;
    t = header;
    *result = t;
  }
  t->rows = a->columns;
  t->columns = a->rows;
  t->nonzeros = a->nonzeros;
  for (int32_t c = 0; c < a->columns; ++c) t->rowLists[c].count = 0;
  for (int32_t i = 0; i < a->rows; ++i) {
    const SparseRowList& row = a->rowLists[i];
    for (int32_t e = 0; e < row.count; ++e) ++t->rowLists[row.entries[e].index].count;
  }
  // Rows of the transpose lie one after another in the entry block, in column order.
  int64_t offset = 0;
  for (int32_t c = 0; c < a->columns; ++c) {
    t->rowLists[c].entries = t->entryBlock + offset;
    offset += t->rowLists[c].count;
    // The count restarts at zero to serve as the write cursor below and is back at its full value
    // once all entries are placed. Column counts 1, 0, 2 give offsets 0, 1, 1.
    t->rowLists[c].count = 0;
  }
  // Visiting the rows of a in ascending order leaves every transposed row sorted by index, even if
  // the rows of a are not.
  for (int32_t i = 0; i < a->rows; ++i) {
    const SparseRowList& row = a->rowLists[i];
    for (int32_t e = 0; e < row.count; ++e) {
      SparseRowList& target = t->rowLists[row.entries[e].index];
      target.entries[target.count++] = SparseEntry{i, row.entries[e].value};
    }
  }
  return 0;
}

// y = A x for k right-hand sides stored row by row: x has k values per column of A, y has k per
// row. y must not overlap x, since x is still read after the first results are written.
void numSparseMulVec(double* y, const SparseMatrix* a, const double* x, int32_t k, int32_t add) {
  if (k == 1) {
    for (int32_t i = 0; i < a->rows; ++i) {
      const SparseEntry* e = a->rowLists[i].entries;
      const int32_t count = a->rowLists[i].count;
      // Four partial sums take the entries in turn; seven entries go as a block of four, a pair
      // and a single. Regrouping them can change the rounding of the result.
      double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
      int32_t j = 0;
      for (; j + 4 <= count; j += 4) {
        s0 += e[j].value * x[e[j].index];
        s1 += e[j + 1].value * x[e[j + 1].index];
        s2 += e[j + 2].value * x[e[j + 2].index];
        s3 += e[j + 3].value * x[e[j + 3].index];
      }
      if (j + 2 <= count) {
        s0 += e[j].value * x[e[j].index];
        s1 += e[j + 1].value * x[e[j + 1].index];
        j += 2;
      }
      if (j < count) s0 += e[j].value * x[e[j].index];
      const double sum = (s0 + s1) + (s2 + s3);
      y[i] = add ? y[i] + sum : sum;
    }
    return;
  }
  if (!add) clear(y, static_cast<int64_t>(a->rows) * k);
  for (int32_t i = 0; i < a->rows; ++i) {
    double* yi = y + static_cast<int64_t>(i) * k;
    const SparseRowList& row = a->rowLists[i];
    for (int32_t e = 0; e < row.count; ++e) {
      const double v = row.entries[e].value;
      const double* xr = x + static_cast<int64_t>(row.entries[e].index) * k;
      for (int32_t j = 0; j < k; ++j) yi[j] += v * xr[j];
    }
  }
}

// Computes A'x without forming the transpose: each row of A scatters its multiples of row i of x
// into the rows of y named by its column indices. y therefore holds k values per column of A.
void numSparseTransMulVec(double* y, const SparseMatrix* a, const double* x, int32_t k, int32_t add) {
  if (!add) clear(y, static_cast<int64_t>(a->columns) * k);
  for (int32_t i = 0; i < a->rows; ++i) {
    const double* xi = x + static_cast<int64_t>(i) * k;
    const SparseRowList& row = a->rowLists[i];
    for (int32_t e = 0; e < row.count; ++e) {
      const double v = row.entries[e].value;
      double* yc = y + static_cast<int64_t>(row.entries[e].index) * k;
      for (int32_t j = 0; j < k; ++j) yc[j] += v * xi[j];
    }
  }
}

// out (count by width) receives the dense p (count by n) times the first n rows of a. Returns 1
// before touching out if a has fewer rows.
int32_t numDenseSparseProduct(double* out, const double* p, const SparseMatrix* a, int32_t count, int32_t n,
                              int32_t width, int32_t limitFlag, int32_t add) {
  if (a->rows < n) return 1;
  if (!add) clear(out, static_cast<int64_t>(count) * width);
  for (int32_t i = 0; i < count; ++i) {
    double* oi = out + static_cast<int64_t>(i) * width;
    const double* pi = p + static_cast<int64_t>(i) * n;
    for (int32_t j = 0; j < n; ++j) {
      const SparseRowList& row = a->rowLists[j];
      for (int32_t e = 0; e < row.count; ++e) {
        const int32_t c = row.entries[e].index;
        // Leaving the row here needs ascending indices. With limitFlag zero, every index must
        // already be below width, or the write would land in a later row of out.
        if (limitFlag && c >= width) break;
        oi[c] += pi[j] * row.entries[e].value;
      }
    }
  }
  return 0;
}

// The k columns of x are overlapping windows shifted by one element: an entry in column 2 with k =
// 3 reads x[2], x[3] and x[4]. limit bounds the column index alone, so x must extend k - 1 values
// beyond the last column used.
void numSparseStridedProduct(double* y, const SparseMatrix* a, const double* x, int32_t count, int32_t limit, int32_t k,
                             int32_t limitFlag, int32_t add) {
  if (!add) clear(y, static_cast<int64_t>(count) * k);
  for (int32_t i = 0; i < count; ++i) {
    double* yi = y + static_cast<int64_t>(i) * k;
    const SparseRowList& row = a->rowLists[i];
    for (int32_t j = 0; j < k; ++j) {
      double s = 0;
      for (int32_t e = 0; e < row.count; ++e) {
        const int32_t c = row.entries[e].index;
        if (limitFlag && c >= limit) break;
        s += row.entries[e].value * x[c + j];
      }
      yi[j] += s;
    }
  }
}

// Lower triangle of A W B' in packed form, with W symmetric and packed likewise. Returns 1 when
// the row counts differ.
int32_t numSparseWeightedCross(double* p, const SparseMatrix* a, const double* w, const SparseMatrix* b, int32_t add) {
  if (a->rows != b->rows) return 1;
  const int32_t r = a->rows;
  if (!add) clear(p, static_cast<int64_t>(r) * (r + 1) / 2);
  for (int32_t i = 0; i < r; ++i) {
    const SparseRowList& ra = a->rowLists[i];
    if (ra.count == 0) continue;
    for (int32_t j = 0; j <= i; ++j) {
      const SparseRowList& rb = b->rowLists[j];
      if (rb.count == 0) continue;
      // Splitting the pairs at c <= d keeps the larger index first in the packed lookup and takes
      // each pair once. With columns 0, 2 in ra and 1, 2 in rb, the first loop covers three pairs
      // and the second the remaining (2, 1).
      double& out = p[numPackedIndex(i, j)];
      // W(d, c) with c <= d, read from row d of the packed W.
      for (int32_t eb = 0; eb < rb.count; ++eb) {
        const int32_t d = rb.entries[eb].index;
        double t = 0;
        for (int32_t ea = 0; ea < ra.count && ra.entries[ea].index <= d; ++ea)
          t += ra.entries[ea].value * w[numPackedIndex(d, ra.entries[ea].index)];
        out += t * rb.entries[eb].value;
      }
      // W(c, d) with d < c, read from row c.
      for (int32_t ea = 0; ea < ra.count; ++ea) {
        const int32_t c = ra.entries[ea].index;
        double t = 0;
        for (int32_t eb = 0; eb < rb.count && rb.entries[eb].index < c; ++eb)
          t += rb.entries[eb].value * w[numPackedIndex(c, rb.entries[eb].index)];
        out += t * ra.entries[ea].value;
      }
    }
  }
  return 0;
}

// Swapping the operands gives the lower triangle of B W A', which is the upper triangle of A W B'
// transposed. Adding both calls into one p forms the symmetric sum.
int32_t numSparseWeightedCross2(double* p, const SparseMatrix* a, const double* w, const SparseMatrix* b, int32_t add) {
  return numSparseWeightedCross(p, b, w, a, add);
}

// Walks the same pairs as numSparseProductIndex, so the result is the capacity that call needs; -1
// means the row counts differ.
int32_t numSparseProductCount(const SparseMatrix* a, const SparseMatrix* b) {
  if (a->rows != b->rows) return -1;
  int64_t total = 0;
  for (int32_t i = 0; i < a->rows; ++i) {
    const SparseRowList& ra = a->rowLists[i];
    if (ra.count == 0) continue;
    for (int32_t j = 0; j <= i; ++j) {
      const SparseRowList& rb = b->rowLists[j];
      if (rb.count == 0) continue;
      for (int32_t eb = 0; eb < rb.count; ++eb)
        for (int32_t ea = 0; ea < ra.count && ra.entries[ea].index <= rb.entries[eb].index; ++ea) ++total;
      for (int32_t ea = 0; ea < ra.count; ++ea)
        for (int32_t eb = 0; eb < rb.count && rb.entries[eb].index < ra.entries[ea].index; ++eb) ++total;
    }
  }
  return static_cast<int32_t>(total);
}

// Records each product of the weighted cross as a target, a weight position and pointers to the
// two entries. Entry values may change afterwards, but the entry arrays must stay in place and
// keep their indices while the terms are in use.
int32_t numSparseProductIndex(const SparseMatrix* a, const SparseMatrix* b, SparseProductTerm* terms, int32_t* count,
                              int32_t capacity) {
  if (a->rows != b->rows) return 1;
  int32_t n = 0;
  *count = 0;
  for (int32_t i = 0; i < a->rows; ++i) {
    const SparseRowList& ra = a->rowLists[i];
    for (int32_t j = 0; j <= i; ++j) {
      const SparseRowList& rb = b->rowLists[j];
      const auto target = static_cast<int32_t>(numPackedIndex(i, j));
      for (int32_t eb = 0; eb < rb.count; ++eb) {
        const int32_t d = rb.entries[eb].index;
        for (int32_t ea = 0; ea < ra.count && ra.entries[ea].index <= d; ++ea) {
          // Checked before each write, so a capacity equal to the number of terms succeeds. On
          // overflow, *count still tells how many terms were stored.
          if (n == capacity) return 1;
          terms[n] = {target, static_cast<int32_t>(numPackedIndex(d, ra.entries[ea].index)), &ra.entries[ea], &rb.entries[eb]};
          *count = ++n;
        }
      }
      for (int32_t ea = 0; ea < ra.count; ++ea) {
        const int32_t c = ra.entries[ea].index;
        for (int32_t eb = 0; eb < rb.count && rb.entries[eb].index < c; ++eb) {
          if (n == capacity) return 1;
          terms[n] = {target, static_cast<int32_t>(numPackedIndex(c, rb.entries[eb].index)), &ra.entries[ea], &rb.entries[eb]};
          *count = ++n;
        }
      }
    }
  }
  return 0;
}

// Replays the recorded terms with the current w and entry values, without searching or comparing
// indices. size is the row count of the indexed matrices, giving size(size + 1)/2 packed results.
void numSparseProductApply(double* p, const double* w, int32_t size, const SparseProductTerm* terms, int32_t count,
                           int32_t add) {
  if (!add) clear(p, static_cast<int64_t>(size) * (size + 1) / 2);
  for (int32_t t = 0; t < count; ++t) p[terms[t].target] += w[terms[t].weightIndex] * terms[t].a->value * terms[t].b->value;
}

}  // namespace qtx
