// Selected eigenvalues and eigenvectors of a packed symmetric matrix: Householder reduction to
// tridiagonal form, Sturm-sequence bisection for eigenvalues by index, inverse iteration for
// the tridiagonal eigenvectors and back transformation: the procedures of J. H. Wilkinson and
// C. Reinsch (eds.), Handbook for Automatic Computation II, Linear Algebra, Springer, 1971.
//
// The tridiagonal triple t holds 3n doubles: d (diagonal), e (subdiagonal in 1..n-1, e[0] = 0)
// and e2 (squares of e, 0 where negligible; e2[0] is 0 for ascending and 2 for descending
// eigenvalues).
#pragma once

#include <cstdint>

#include "numeric/status.h"

namespace qtx {

// t = tridiagonal form of the packed a; a keeps the Householder vectors for the back
// transformation.
void numSymTridiagonalize(int32_t n, double* a, double* t);

// count > 0: the count largest eigenvalues, descending (e2[0] = 2); count <= 0: the |count|
// smallest, ascending. eps1 > 0 is an absolute accuracy, otherwise the routine chooses one.
// w and ind (the 1-based block of each eigenvalue) need room for n values: coincident
// eigenvalues may widen the range. work holds 2n doubles. Returns the number found.
int32_t numTridiagBisection(int32_t n, int32_t count, double eps1, double* t, double* w, int32_t* ind, double* work);

// Eigenvectors of the tridiagonal matrix for w[0..m-1] by inverse iteration into z (m vectors
// of n). work holds 5n doubles. Done, or the worst convergence of the vectors.
EigenVectorStatus numSymEigenVectors(int32_t n, int32_t m, double* t, const double* w, int32_t* ind, double* z, double* work);

// z (m vectors of n) from tridiagonal to original coordinates, with a as left by
// numSymTridiagonalize.
void numSymEigenBackTransform(int32_t n, int32_t m, const double* a, double* z);

}  // namespace qtx
