// Dense decompositions: LU with scaled partial pivoting (solves and determinants), the singular
// value decomposition (Householder bidiagonalisation and implicit-shift QR) and one new row of
// a packed Cholesky factor. Dense matrices are row-major without a leading dimension. The SVD
// is that of G. H. Golub and C. Reinsch, "Singular value decomposition and least squares
// solutions", Numerische Mathematik 14, 1970.
#pragma once

#include <cstdint>

#include "numeric/status.h"

namespace qtx {

// Work area of numLuSolve for order n, in doubles: y, b, row scales, then n int32 pivots.
constexpr int32_t numLuWorkSize(int32_t n) { return 3 * n + (n + 1) / 2; }

// mode 0: factorise A in place and solve A X = B (B n x m, row-major, X replaces B).
// mode 2: factorise and write the determinant to B[0] (kDeterminantOverflow and the largest
// double when it overflows). Other modes: solve only, with A and work left by an earlier mode 0 or 2 call.
// Factorisation: kNoPivot before the last step, kLastPivotSmall at it.
LuStatus numLuSolve(double* a, double* b, int32_t n, int32_t m, double* work, int32_t mode);

// A (m x n) = U diag(w) V'. On return A holds U (unless V is the same array as A, in which
// case V is written there and U is not formed), w the singular values in descending order and
// V (n x n) the right singular vectors as columns. work holds n doubles.
// kNotConverged: not sufficiently converged; kNoConvergence: a singular value did not converge,
// its index goes to *unconverged (when not null; -1 otherwise).
SvdStatus numSvd(int32_t m, int32_t n, double* a, double* v, double* w, double* work, int32_t* unconverged = nullptr);
// The three steps of numSvd.
double numSvdBidiagonalize(int32_t wantU, int32_t m, int32_t n, double* a, double* v, double* w, double* work);
SvdStatus numSvdQrIterate(int32_t wantU, int32_t m, int32_t n, double* a, double* v, double* w, double* work,
                          double anorm, int32_t* unconverged);
void numSvdFinish(int32_t wantU, int32_t m, int32_t n, double* a, double* v, double* w);

// Rows 0..k-1 of the packed l hold a Cholesky factor, row k a row of the matrix; row k is
// turned into the factor's row (diagonal 0 when the remainder is not above tol). Returns the
// remainder a(k,k) - sum of L(k,j)^2.
double numPackedCholeskyRow(int32_t k, double* l, double tol);

}  // namespace qtx
