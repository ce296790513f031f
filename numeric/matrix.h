// Dense and packed matrix kernels, the root-free Cholesky (LDL') of a packed symmetric matrix
// and its inverse, packed rank-1 and rank-2 updates, and the uniform random generator (a
// multiplicative congruential generator modulo 2^31 - 1, D. H. Lehmer, 1951).
//
// Dense matrices are row-major with no separate leading dimension: element (i, j) of a p x q
// matrix is at i*q + j. Packed symmetric matrices hold the lower triangle by rows: (i, j) with
// j <= i at i(i+1)/2 + j. A packed LDL' factor keeps L below the diagonal (unit diagonal not
// stored) and D on it. Nothing here allocates or checks sizes; a dimension of 0 does nothing.
// Routines marked "cleared" zero their packed output first and accumulate into it.
#pragma once

#include <cstdint>

namespace qtx {

// C (p x q) = A'B, A n x p, B n x q.
void numMatTransMat(double* c, const double* a, const double* b, int32_t p, int32_t n, int32_t q);
// C (p x n), C(i, j) = v[i]*A(j, i), A n x p.
void numScaleTransposed(double* c, const double* v, const double* a, int32_t p, int32_t n);
// C (p x q) = A B', A p x n, B q x n.
void numMatMatTrans(double* c, const double* a, const double* b, int32_t p, int32_t n, int32_t q);
// C (p x q) = A B, A p x n, B n x q.
void numMatMat(double* c, const double* a, const double* b, int32_t p, int32_t n, int32_t q);
// C (p x n) = A S, A p x n, S packed n x n.
void numMatPackedSym(double* c, const double* a, const double* s, int32_t p, int32_t n);
// C (p x n) = S B', S packed p x p, B n x p.
void numPackedSymMatTrans(double* c, const double* s, const double* b, int32_t p, int32_t n);
// C (p x n) = S B, S packed p x p, B p x n.
void numPackedSymMat(double* c, const double* s, const double* b, int32_t p, int32_t n);
// C (n x n, full) = S1 S2.
void numPackedSymProduct(double* c, const double* s1, const double* s2, int32_t n);
// P (packed p x p) = lower triangle of Q'R, Q and R n x p; cleared.
void numPackedCrossProduct(double* pk, const double* q, const double* r, int32_t p, int32_t n);
// P = lower triangle of A' S B, A and B n x p, S packed n x n; cleared.
void numPackedTripleProduct(double* pk, const double* a, const double* s, const double* b, int32_t p, int32_t n);
// P = lower triangle of A B', A and B p x n.
void numPackedMatMatTrans(double* pk, const double* a, const double* b, int32_t p, int32_t n);
// P = lower triangle of A S B', A and B p x n, S packed n x n; cleared.
void numPackedSandwich(double* pk, const double* a, const double* s, const double* b, int32_t p, int32_t n);
// P = lower triangle of S1 S2.
void numPackedSymProductLower(double* pk, const double* s1, const double* s2, int32_t n);
// P = lower triangle of S1 S2 S3; cleared.
void numPackedSymTriple(double* pk, const double* s1, const double* s2, const double* s3, int32_t n);

// Root-free Cholesky in place. 0 done; 1 when tol times the largest magnitude is exactly 0
// (nothing changed); otherwise i+1 for the first pivot D(i) smaller in magnitude than that
// product (rows after i untouched). poll, when given, is called every few million operations
// (a caller's long factorisation answers an interrupt inside it).
using NumPollFn = void (*)();
int32_t numPackedLdlFactor(double* s, int32_t n, double tol, NumPollFn poll = nullptr);
// X (packed) = (L D L')^-1 from a packed factor F. No pivot test: a zero D traps.
void numPackedLdlInverse(const double* f, double* x, int32_t n, NumPollFn poll = nullptr);
// S(i,j) (+)= a*(x[i]*y[j] + y[i]*x[j]) for j <= i; keep, when given, gets the unscaled term.
void numPackedRank2Update(double* s, const double* y, const double* x, int32_t n, double a, int32_t add,
                          double* keep);
// add clear: S = B + a*x*x' (in place when S is B); add set: S = B + S + a*x*x'.
// keep, when given, gets x[i]*x[j].
void numPackedRank1Scaled(double* s, const double* b, const double* x, int32_t n, double a, int32_t add,
                          double* keep);
// Multiplicative congruential generator (multiplier 397204094, modulus 2^31 - 1): advances the
// seed and returns a value in [0, 1).
double numUniformRandom(int32_t* seed);

}  // namespace qtx
