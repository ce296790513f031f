/*
 * Dot products, sums of magnitudes and scaled additions, each computed either by a plain loop here
 * or by a BLAS kernel. The public functions settle empty and very short inputs first and hand most
 * of the rest to kernelDot or kernelAxpy. These two take the loop when inlineable proves that it
 * cannot trap, and otherwise call BLAS inside underKernelState. What they share is the thread's
 * SSE control register, which that wrapper overwrites before the kernel and rebuilds after it.
 */
#include "numeric/vector.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <cstring>

#include "numeric/basics.h"

extern "C" {
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
double dasum_(const int* n, const double* x, const int* incx);
int idamax_(const int* n, const double* x, const int* incx);
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy);
}

namespace qtx {
namespace {

constexpr uint32_t kFlagInvalid = 0x1, kFlagDivideByZero = 0x4, kFlagOverflow = 0x8;

// Runs a kernel fully masked, raises at most one exception from its flags by priority, and
// leaves the standing state with the kernel's flags.
template <class Kernel>
auto underKernelState(Kernel kernel) {
  // This also clears the sticky flags, so those read after the kernel belong to it alone and not
  // to earlier arithmetic of the caller.
  _mm_setcsr(kKernelFloatState);
  auto result = kernel();
  const uint32_t flags = _mm_getcsr() & (kFlagInvalid | kFlagDivideByZero | kFlagOverflow);
  if (flags & kFlagOverflow) numRaiseFloatingException(kFloatOverflow);
  else if (flags & kFlagDivideByZero) numRaiseFloatingException(kFloatDivideByZero);
  else if (flags & kFlagInvalid) numRaiseFloatingException(kFloatInvalid);
  // The mask 0xFFFFE07F drops the six exception-mask bits, 7 to 12, before the standing ones go
  // in. Loading a flag together with its unmasked exception does not trap by itself.
  _mm_setcsr((_mm_getcsr() & 0xFFFFE07Fu) | kStandingFloatState);
  return result;
}

// Short, positively strided, modest, in the standing state: the plain loop gives the kernel's bits.
bool inlineable(const double* x, int incx, const double* y, int incy, int32_t n) {
  // The length test comes first, so long vectors are never scanned. A negative stride must go to
  // BLAS, which starts such a vector from its far end, where the loop would index before the
  // pointer.
  return n <= kInlineKernelLimit && incx > 0 && incy > 0 && numAllModest(x, incx, n) && numAllModest(y, incy, n) &&
         numInStandingState();
}

double kernelDot(const double* x, int incx, const double* y, int incy, int32_t n) {
  if (inlineable(x, incx, y, incy, n)) {
    // The kernel's sum starts from 0 and adds the products in order (0 + -0 gives +0 there too).
    double sum = 0.0;
    // Each product is below 2^1002, so 64 of them stay below 2^1008, well inside the double range.
    for (int32_t i = 0; i < n; ++i) sum = sum + x[i * incx] * y[i * incy];
    return sum;
  }
  return underKernelState([&] { return ddot_(&n, x, &incx, y, &incy); });
}

void kernelAxpy(double* y, int incy, const double* x, int incx, int32_t n, double a) {
  if (numIsModest(a) && inlineable(x, incx, y, incy, n)) {
    if (a == 0) return;  // as the kernel: y untouched, -0 kept
    for (int32_t i = 0; i < n; ++i) y[i * incy] = y[i * incy] + a * x[i * incx];
    return;
  }
  underKernelState([&] {
    daxpy_(&n, &a, x, &incx, y, &incy);
    // The wrapper stores the kernel's result, so a void call needs a dummy value.
    return 0;
  });
}

}  // namespace

bool numAllModest(const double* x, int32_t stride, int32_t n) {
  // An exponent field of 1023 + 501 or more carries into the sign bit once 2048 - 1524 is added
  // to it: integer and/add/or only, two values a step, no comparison of doubles (NaN is fine).
  constexpr uint64_t kExponent = 0x7FF0000000000000ull, kCarry = uint64_t{2048 - (1023 + 501)} << 52;
  uint64_t over = 0;
  int32_t i = 0;
  if (stride == 1) {
    const __m128i exponent = _mm_set1_epi64x(static_cast<int64_t>(kExponent));
    const __m128i carry = _mm_set1_epi64x(static_cast<int64_t>(kCarry));
    __m128i acc = _mm_setzero_si128();
    for (; i + 2 <= n; i += 2) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
      acc = _mm_or_si128(acc, _mm_add_epi64(_mm_and_si128(v, exponent), carry));
    }
    // Only bit 63 matters, so OR can gather all elements and both lanes. For 2^501 the exponent
    // field is 1524, and 1524 + 524 = 2048 sets that bit; 1523 gives 2047 and does not.
    over = static_cast<uint64_t>(_mm_cvtsi128_si64(acc)) | static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
  }
  // Takes the odd last element, or the whole vector when the stride is not 1. The index is widened
  // before multiplying so that it cannot overflow 32 bits.
  for (; i < n; ++i) over |= (std::bit_cast<uint64_t>(x[static_cast<int64_t>(i) * stride]) & kExponent) + kCarry;
  return (over >> 63) == 0;
}

// Rounding and denormal modes are compared too, so a caller that changed either goes to the
// kernel.
bool numInStandingState() { return (_mm_getcsr() & ~0x3Fu) == kStandingFloatState; }

double numDot(const double* x, const double* y, int32_t n) {
  if (n <= 0) return 0.0;
  // A product of -0 is returned as -0 here, while numDotKernel gives +0.
  if (n == 1) return x[0] * y[0];
  if (n == 2) return x[0] * y[0] + x[1] * y[1];
  return kernelDot(x, 1, y, 1, n);
}

double numDotKernel(const double* x, const double* y, int32_t n) {
  return n <= 0 ? 0.0 : kernelDot(x, 1, y, 1, n);
}

double numDotStrided(const double* x, int32_t xstride, const double* y, int32_t n) {
  return n <= 0 ? 0.0 : kernelDot(x, xstride, y, 1, n);
}

double numDotStrided2(const double* x, int32_t xstride, const double* y, int32_t ystride, int32_t n) {
  return n <= 0 ? 0.0 : kernelDot(x, xstride, y, ystride, n);
}

double numAbsSumStrided(const double* x, int32_t xstride, int32_t n) {
  if (n <= 0) return 0.0;
  int inc = xstride;
  return underKernelState([&] { return dasum_(&n, x, &inc); });
}

double numMaxAbs(const double* x, int32_t n) {
  if (n <= 0) return 0.0;
  const int one = 1;
  // BLAS counts from 1 and returns 0 for an empty vector, which the test above rules out.
  const int k = idamax_(&n, x, &one) - 1;
  return numFabs(x[k]);
}

void numAxpy(double* y, const double* base, const double* x, int32_t n, double a) {
  if (n <= 0) return;
  if (y == base) {
    if (a == 0) return;
    if (n <= 2) {
      for (int32_t i = 0; i < n; ++i) y[i] = x[i] * a + y[i];
      return;
    }
    kernelAxpy(y, 1, x, 1, n, a);
    return;
  }
  if (a == 0) {
    // memcpy may not be given overlapping ranges, so those take the element loop.
    const bool apart = y + n <= base || base + n <= y;
    if (n > 12 && apart) std::memcpy(y, base, sizeof(double) * static_cast<size_t>(n));
    else
      for (int32_t i = 0; i < n; ++i) y[i] = base[i];
    return;
  }
  for (int32_t i = 0; i < n; ++i) y[i] = x[i] * a + base[i];
}

void numAxpyInPlace(double* y, const double* x, int32_t n, double a) {
  if (n <= 0) return;
  if (n <= 2) {
    // Without this test 0 times a NaN or infinity in x would write NaN into y.
    if (a == 0) return;
    for (int32_t i = 0; i < n; ++i) y[i] = x[i] * a + y[i];
    return;
  }
  kernelAxpy(y, 1, x, 1, n, a);
}

void numAxpyStrided(double* y, int32_t ystride, const double* x, int32_t xstride, int32_t n, double a) {
  if (n <= 0) return;
  if (n <= 2) {
    if (a == 0) return;
    y[0] = x[0] * a + y[0];
    if (n == 2) y[ystride] = x[xstride] * a + y[ystride];
    return;
  }
  kernelAxpy(y, ystride, x, xstride, n, a);
}

void numVecAdd(double* z, const double* x, const double* y, int32_t n) {
  if (n <= 0) return;
  if (z == x) {
    if (n <= 2) {
      for (int32_t i = 0; i < n; ++i) z[i] = y[i] + x[i];
      return;
    }
    kernelAxpy(z, 1, y, 1, n, 1.0);
    return;
  }
  // z may also be y here, since each element is read before it is overwritten.
  for (int32_t i = 0; i < n; ++i) z[i] = x[i] + y[i];
}

}  // namespace qtx
