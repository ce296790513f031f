// Level-1 vector primitives. Longer vectors go to the BLAS kernels, which run with every
// floating-point exception masked; afterwards at most one exception is raised (overflow before
// division by zero before invalid operation) and the standing floating-point state is put back:
// invalid, division by zero and overflow trapping, the rest masked, the kernel's sticky flags
// kept. Lengths 1 and 2 and the out-of-place updates are computed inline in the caller's state.
// A count of 0 or less does nothing (sums give 0).
//
// Up to kInlineKernelLimit elements, a call made in the standing state whose values are all
// modest (below) runs as a plain loop instead: the kernels' own order of operations, so the same
// bits, and nothing in it can raise, so there is nothing to mask or report. Switching the
// floating-point state around a kernel costs far more than a few multiply-adds.
#pragma once

#include <bit>
#include <cstdint>

namespace qtx {

// The standing floating-point control word (plus whatever sticky flags are set).
inline constexpr uint32_t kStandingFloatState = 0x1900;
// All exceptions masked, flags clear, round to nearest: the kernels' state.
inline constexpr uint32_t kKernelFloatState = 0x1F80;

// The plain loop is cheaper than the call and the state switch well past the short lengths the
// ARMA systems (seasonal orders up to about 30) and the fits use.
inline constexpr int32_t kInlineKernelLimit = 64;

// Finite with |v| < 2^501: products of two such values and sums of a few of them cannot
// overflow, and no NaN or infinity passes.
constexpr bool numIsModest(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) < (uint64_t{1023 + 501} << 52);
}
// Every x[i*stride] for i < n is modest.
bool numAllModest(const double* x, int32_t stride, int32_t n);
// The control bits of the floating-point state are the standing ones (flags aside).
bool numInStandingState();

// Sum of x[i]*y[i]; lengths 1 and 2 inline.
double numDot(const double* x, const double* y, int32_t n);
// As numDot, always through the kernel.
double numDotKernel(const double* x, const double* y, int32_t n);
// Sum of x[i*xstride]*y[i].
double numDotStrided(const double* x, int32_t xstride, const double* y, int32_t n);
// Sum of x[i*xstride]*y[i*ystride].
double numDotStrided2(const double* x, int32_t xstride, const double* y, int32_t ystride, int32_t n);
// Sum of |x[i*xstride]|.
double numAbsSumStrided(const double* x, int32_t xstride, int32_t n);
// |x[k]| for the first k of largest magnitude; leaves the floating-point state alone.
double numMaxAbs(const double* x, int32_t n);
// y[i] = x[i]*a + base[i]. y may be base (then a = 0 does nothing); with y distinct from
// base, a = 0 copies base even when x holds NaNs.
void numAxpy(double* y, const double* base, const double* x, int32_t n, double a);
// y[i] = x[i]*a + y[i].
void numAxpyInPlace(double* y, const double* x, int32_t n, double a);
// y[i*ystride] = x[i*xstride]*a + y[i*ystride].
void numAxpyStrided(double* y, int32_t ystride, const double* x, int32_t xstride, int32_t n, double a);
// z[i] = x[i] + y[i]; z may be x.
void numVecAdd(double* z, const double* x, const double* y, int32_t n);

// numDot and numAxpy(y, y, x, n, a) for loops that read numInStandingState() once beforehand
// (standing): the same bits and the same kernel path for whatever is not short and modest; only
// the state read and the call per vector are saved.
inline double numDotStanding(const double* x, const double* y, int32_t n, bool standing) {
  if (n <= 2 || !standing || n > kInlineKernelLimit || !numAllModest(x, 1, n) || !numAllModest(y, 1, n))
    return numDot(x, y, n);
  double sum = 0.0;
  for (int32_t i = 0; i < n; ++i) sum = sum + x[i] * y[i];
  return sum;
}
inline void numAxpyStanding(double* y, const double* x, int32_t n, double a, bool standing) {
  if (n <= 0 || a == 0) return;
  if (n <= 2 || !standing || n > kInlineKernelLimit || !numIsModest(a) || !numAllModest(x, 1, n) ||
      !numAllModest(y, 1, n))
    return numAxpy(y, y, x, n, a);
  for (int32_t i = 0; i < n; ++i) y[i] = y[i] + a * x[i];
}

}  // namespace qtx
