/*
 * Matrix kernels on plain arrays: products of dense and symmetric matrices, an LDL factorization
 * with its inverse, low-rank updates, and a uniform random generator. Dense matrices are stored by
 * rows; symmetric ones, and results kept as a lower triangle, are packed by rows, so S(i, j) with
 * i >= j lies at tri(i) + j. The products write results while still reading operands, so the
 * output must not overlap an input. To invert, factor in place first, check for a zero return,
 * then pass the factor on.
 */
#include "numeric/matrix.h"

#include "numeric/basics.h"
#include "numeric/vector.h"

namespace qtx {
namespace {

// Start of packed row i, and also the size of a triangle of order i: tri(3) = 6, so S(3, 1) is
// element 7. The 64-bit type keeps the product from overflowing for large orders.
inline int64_t tri(int64_t i) { return i * (i + 1) / 2; }

// S(i, j) of a packed symmetric matrix, either order of the indices.
inline double sym(const double* s, int64_t i, int64_t j) { return i >= j ? s[tri(i) + j] : s[tri(j) + i]; }

inline int64_t at(int64_t i, int64_t j, int64_t cols) { return i * cols + j; }

// The element count is narrowed to 32 bits, which limits n to 65535.
void clearPacked(double* pk, int32_t n) {
  if (n > 0) numFillConstant(0.0, pk, static_cast<int32_t>(tri(n)));
}

}  // namespace

// c = a' b, with a n by p, b n by q and c p by q.
void numMatTransMat(double* c, const double* a, const double* b, int32_t p, int32_t n, int32_t q) {
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j < q; ++j) {
      double acc = 0.0;
      for (int32_t k = 0; k < n; ++k) acc += a[at(k, i, p)] * b[at(k, j, q)];
      c[at(i, j, q)] = acc;
    }
}

// c = diag(v) a', with a n by p; row i of c is column i of a times v[i].
void numScaleTransposed(double* c, const double* v, const double* a, int32_t p, int32_t n) {
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j < n; ++j) c[at(i, j, n)] = v[i] * a[at(j, i, p)];
}

// c = a b', with a p by n and b q by n.
void numMatMatTrans(double* c, const double* a, const double* b, int32_t p, int32_t n, int32_t q) {
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j < q; ++j) {
      double acc = 0.0;
      for (int32_t k = 0; k < n; ++k) acc += a[at(i, k, n)] * b[at(j, k, n)];
      c[at(i, j, q)] = acc;
    }
}

// c = a b, with a p by n and b n by q.
void numMatMat(double* c, const double* a, const double* b, int32_t p, int32_t n, int32_t q) {
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j < q; ++j) {
      double acc = 0.0;
      for (int32_t k = 0; k < n; ++k) acc += a[at(i, k, n)] * b[at(k, j, q)];
      c[at(i, j, q)] = acc;
    }
}

// c = a s, with a p by n and s of order n.
void numMatPackedSym(double* c, const double* a, const double* s, int32_t p, int32_t n) {
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j < n; ++j) {
      double acc = 0.0;
      for (int32_t k = 0; k < n; ++k) acc += a[at(i, k, n)] * sym(s, k, j);
      c[at(i, j, n)] = acc;
    }
}

// c = s b', with s of order p and b n by p.
void numPackedSymMatTrans(double* c, const double* s, const double* b, int32_t p, int32_t n) {
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j < n; ++j) {
      double acc = 0.0;
      for (int32_t k = 0; k < p; ++k) acc += sym(s, i, k) * b[at(j, k, p)];
      c[at(i, j, n)] = acc;
    }
}

// c = s b, with s of order p and b p by n.
void numPackedSymMat(double* c, const double* s, const double* b, int32_t p, int32_t n) {
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j < n; ++j) {
      double acc = 0.0;
      for (int32_t k = 0; k < p; ++k) acc += sym(s, i, k) * b[at(k, j, n)];
      c[at(i, j, n)] = acc;
    }
}

// The result is stored in full because a product of two symmetric matrices need not be symmetric.
void numPackedSymProduct(double* c, const double* s1, const double* s2, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      double acc = 0.0;
      for (int32_t k = 0; k < n; ++k) acc += sym(s1, i, k) * sym(s2, k, j);
      c[at(i, j, n)] = acc;
    }
}

// Lower triangle of q' r, both n by p, built up as one outer product per observation row, so both
// inputs are read along their rows.
void numPackedCrossProduct(double* pk, const double* q, const double* r, int32_t p, int32_t n) {
  clearPacked(pk, p);
  for (int32_t i = 0; i < n; ++i) {
    const double* qi = q + at(i, 0, p);
    const double* ri = r + at(i, 0, p);
    for (int32_t j = 0; j < p; ++j) {
      double* row = pk + tri(j);
      numAxpy(row, row, ri, j + 1, qi[j]);
    }
  }
}

// Lower triangle of a' s b, with a and b n by p. The scalar t is element (i, j) of a' s and is
// spread over row i at once, which avoids a work matrix. The upper triangle is dropped, so the
// result stands for the whole product only if that is symmetric.
void numPackedTripleProduct(double* pk, const double* a, const double* s, const double* b, int32_t p, int32_t n) {
  clearPacked(pk, p);
  for (int32_t i = 0; i < p; ++i) {
    double* row = pk + tri(i);
    for (int32_t j = 0; j < n; ++j) {
      double t = 0.0;
      for (int32_t k = 0; k < n; ++k) t += a[at(k, i, p)] * sym(s, k, j);
      for (int32_t k = 0; k <= i; ++k) row[k] += t * b[at(j, k, p)];
    }
  }
}

void numPackedMatMatTrans(double* pk, const double* a, const double* b, int32_t p, int32_t n) {
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double acc = 0.0;
      for (int32_t k = 0; k < n; ++k) acc += a[at(i, k, n)] * b[at(j, k, n)];
      pk[tri(i) + j] = acc;
    }
}

// Lower triangle of a s b', the same scheme with a and b p by n.
void numPackedSandwich(double* pk, const double* a, const double* s, const double* b, int32_t p, int32_t n) {
  clearPacked(pk, p);
  for (int32_t i = 0; i < p; ++i) {
    double* row = pk + tri(i);
    for (int32_t j = 0; j < n; ++j) {
      double t = 0.0;
      for (int32_t k = 0; k < n; ++k) t += a[at(i, k, n)] * sym(s, k, j);
      for (int32_t k = 0; k <= i; ++k) row[k] += t * b[at(k, j, n)];
    }
  }
}

void numPackedSymProductLower(double* pk, const double* s1, const double* s2, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double acc = 0.0;
      for (int32_t k = 0; k < n; ++k) acc += sym(s1, i, k) * sym(s2, k, j);
      pk[tri(i) + j] = acc;
    }
}

// Lower triangle of s1 s2 s3; t is element (r, i) of s1 s2.
void numPackedSymTriple(double* pk, const double* s1, const double* s2, const double* s3, int32_t n) {
  clearPacked(pk, n);
  for (int32_t r = 0; r < n; ++r) {
    double* row = pk + tri(r);
    for (int32_t i = 0; i < n; ++i) {
      double t = 0.0;
      for (int32_t k = 0; k < n; ++k) t += sym(s1, r, k) * sym(s2, k, i);
      for (int32_t l = 0; l <= r; ++l) row[l] += t * sym(s3, i, l);
    }
  }
}

namespace {

// Calls poll once every kPollWork operations counted by the caller's rows.
class PollEvery {
 public:
  explicit PollEvery(NumPollFn poll) : poll_(poll) {}
  void add(double work) {
    // Without a callback nothing is accumulated. One large step triggers a single call, since the
    // surplus is discarded with the reset.
    if (!poll_ || (due_ += work) < kPollWork) return;
    due_ = 0;
    poll_();
  }

 private:
  static constexpr double kPollWork = 4e6;
  NumPollFn poll_;
  double due_ = 0;
};

}  // namespace

// Replaces s by its factors: D on the diagonal, L below it with its unit diagonal implied. Packed
// {4, 2, 3} becomes {4, 0.5, 2}, as 2 / 4 = 0.5 and 3 - 0.5 * 0.5 * 4 = 2. Returns 0, or the
// one-based row of the first pivot smaller in size than tol times the largest element; the rows up
// to it are overwritten by then. Negative pivots are accepted.
int32_t numPackedLdlFactor(double* s, int32_t n, double tol, NumPollFn poll) {
  const double eps = tol * numMaxAbs(s, n > 0 ? static_cast<int32_t>(tri(n)) : 0);
  // An all-zero matrix would otherwise pass the strict pivot test and cause a division by zero.
  if (eps == 0) return 1;
  PollEvery every(poll);
  for (int32_t i = 0; i < n; ++i) {
    every.add(0.5 * i * i);
    double* li = s + tri(i);
    for (int32_t j = 0; j < i; ++j) {
      const double* lj = s + tri(j);
      double a = li[j];
      for (int32_t k = 0; k < j; ++k) a -= li[k] * lj[k] * s[tri(k) + k];
      li[j] = a / lj[j];
    }
    double d = li[i];
    for (int32_t k = 0; k < i; ++k) d -= li[k] * li[k] * s[tri(k) + k];
    li[i] = d;
    if (eps > numFabs(d)) return i + 1;
  }
  return 0;
}

// Solves X L = L'^-1 D^-1 for the lower triangle of X, from the last row up and from the diagonal
// leftward, since each element needs those below and to its right. The factor {4, 0.5, 2} gives 1
// / 2 = 0.5, then -0.5 * 0.5 = -0.25, then 1 / 4 + 0.25 * 0.5 = 0.375, so x is {0.375, -0.25,
// 0.5}. f is read throughout and must not share memory with x.
void numPackedLdlInverse(const double* f, double* x, int32_t n, NumPollFn poll) {
  clearPacked(x, n);
  PollEvery every(poll);
  for (int32_t i = n - 1; i >= 0; --i) {
    every.add(static_cast<double>(i + 1) * n);
    double* xi = x + tri(i);
    xi[i] = 1.0 / f[tri(i) + i];
    for (int32_t j = i; j >= 0; --j) {
      // Rows below i are finished: X(i, k) = X(k, i) there.
      for (int32_t k = n - 1; k > i; --k) xi[j] -= x[tri(k) + i] * f[tri(k) + j];
      for (int32_t k = i; k > j; --k) xi[j] -= xi[k] * f[tri(k) + j];
    }
  }
}

// Lower triangle of a (x y' + y x'), added to s or, with add zero, replacing it. keep, if given,
// receives the sum before scaling by a.
void numPackedRank2Update(double* s, const double* y, const double* x, int32_t n, double a, int32_t add,
                          double* keep) {
  int64_t idx = 0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j, ++idx) {
      const double b = x[i] * y[j] + y[i] * x[j];
      if (keep) keep[idx] = b;
      const double term = keep ? b * a : a * b;
      s[idx] = add ? s[idx] + term : term;
    }
}

// s becomes b + a x x', plus its old content when add is set. Elements are read before they are
// written, so b may be s itself.
void numPackedRank1Scaled(double* s, const double* b, const double* x, int32_t n, double a, int32_t add,
                          double* keep) {
  int64_t idx = 0;
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j <= i; ++j, ++idx) {
      double term;
      // The two branches multiply in a different order, so asking for keep can change the last
      // bits of s.
      if (keep) {
        keep[idx] = x[i] * x[j];
        term = keep[idx] * a;
      } else {
        term = (x[i] * a) * x[j];
      }
      s[idx] = add ? (b[idx] + s[idx]) + term : b[idx] + term;
    }
}

// Multiplicative generator modulo 2^31 - 1. The seed must lie from 1 to 2^31 - 2: zero or the
// modulus itself leads to a seed of zero, which repeats forever. Seed 1 becomes 397204094 and
// returns about 0.18496.
double numUniformRandom(int32_t* seed) {
  const uint64_t t = static_cast<uint64_t>(static_cast<uint32_t>(*seed)) * 397204094u;
  // 2^31 leaves remainder 1 under this modulus, so adding the high part to the low 31 bits
  // replaces a division. The sum stays below twice the modulus, hence one subtraction is enough.
  uint32_t r = static_cast<uint32_t>((t >> 31) + (t & 0x7FFFFFFFu));
  if (r >= 2147483647u) r -= 2147483647u;
  *seed = static_cast<int32_t>(r);
  return r / 2147483647.0;
}

}  // namespace qtx
