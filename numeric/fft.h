// Discrete Fourier transform by the mixed-radix algorithm of Singleton: special passes for the
// factors 2, 3, 4 and 5, a general pass for other odd factors up to 23, square factors first so
// that the reordering splits into digit reversal and permutation cycles. A real series of even
// length is transformed as a complex series of half the length and unscrambled. No scaling:
// X_k = sum_j x_j exp(isign 2 pi i j k / n). Source: R. C. Singleton, "An algorithm for computing
// the mixed radix fast Fourier transform", IEEE Transactions on Audio and Electroacoustics 17,
// 1969.
#pragma once

#include <cstdint>

namespace qtx {

inline constexpr int32_t kFftMaxFactors = 11;
inline constexpr int32_t kFftMaxFactor = 23;         // largest factor allowed
inline constexpr int32_t kFftMaxSquareFree = 209;    // largest product of the square-free factors

// Transform of the real series re[0..n-1] (n >= 2); im is cleared and used. Packed output with
// N = n/2: re[0..N] = Re X_0..X_N, re[N+1..n-1] = Im X_1..; im[0..N] = Im X_0..X_N.
// 0, or 1 when the length has a factor beyond the limits.
int32_t numFft(double* re, double* im, int32_t n, int32_t isign);

// In-place complex transform of the series a + ib of length n inside ntot values at span
// nspan (one series: ntot = n = nspan). The sign of isn is the sign of the exponent, its
// magnitude the stride between values. 0, or 1 when n < 2,
// the arguments do not fit together, or n does not factor within the limits.
int32_t numFftComplex(double* a, double* b, int32_t ntot, int32_t n, int32_t nspan, int32_t isn);

// Factors of n (square factors first and mirrored at the end): m = count (0 on failure, also
// for n < 1 or more than kFftMaxFactors factors), kt = square factors in the first half. maxf
// and maxp come in as limits and go out as the largest factor and the square-free product.
void numFftFactorize(int32_t* nfac, int32_t n, int32_t* m, int32_t* kt, int32_t* maxf, int32_t* maxp);

// Unscrambles the length-N complex transform of a packed real series (a[0..N], b[0..N]) into
// twice the first N+1 coefficients of the length-2N real transform (the forward
// sign; the caller conjugates for the other).
void numFftRealPost(double* a, double* b, int32_t n);

}  // namespace qtx
