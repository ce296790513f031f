/*
 * Provides coded missing values and the scalar, array and packed-matrix arithmetic that has to
 * live with them. Since a missing value is a NaN, the guarded functions test bit patterns before
 * they compare or compute, while the plain loops expect complete data. Scaling by powers of two
 * goes through two helpers that read and replace the exponent bits, and numExp builds on that.
 * Out-of-range results become a signal, a missing value or a status, depending on the function.
 * The packed routines walk a lower triangle row by row, and the updates pick a direct loop or the
 * vector kernel. Nothing is remembered between calls.
 */
#include "numeric/basics.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "numeric/vector.h"

namespace qtx {
namespace {

constexpr double kBig = kNumSqrtDblMax;

// The 28 coded missing values in table order: ._, ., .A ... .Z.
constexpr uint64_t missingTableBits(int index) {
  // Letters count downwards in bits 40..47: .A (index 2) has 0xBE there, .B 0xBD and .Z (index 27)
  // 0xBE - 25 = 0xA5.
  return index == 0 ? kMissingUnderscoreBits
         : index == 1 ? kMissingStandardBits
                      : kMissingLetterABits - (static_cast<uint64_t>(index - 2) << 40);
}

// The mask drops the sign bit, leaving the biased exponent: 1.0 gives 1023, zero and subnormals 0,
// infinities and NaNs 2047.
int exponentField(double x) { return static_cast<int>((std::bit_cast<uint64_t>(x) >> 52) & 0x7FF); }

// Sign and fraction are kept. e must lie in 0..2047, or its bits would run into the sign.
double withExponentField(double x, int e) {
  uint64_t bits = std::bit_cast<uint64_t>(x);
  bits = (bits & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(e) << 52);
  return std::bit_cast<double>(bits);
}

}  // namespace

// Bits are compared because a NaN is unequal even to itself. A value with the missing prefix but a
// pattern outside the table also gives -1.
int numMissingIndex(double x) {
  if (!numIsMissing(x)) return -1;
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  for (int i = 0; i < kMissingValueCount; ++i)
    if (bits == missingTableBits(i)) return i;
  return -1;
}

double numSpecialMissing(char16_t c) {
  int index = 1;
  if (c >= u'A' && c <= u'Z') index = c - u'A' + 2;
  else if (c >= u'a' && c <= u'z') index = c - u'a' + 2;
  else if (c == u'_' || c == u'-') index = 0;
  return std::bit_cast<double>(missingTableBits(index));
}

// Tries a queued signal first and falls back to a real trapping operation; each path can return to
// the caller if the handler lets it.
void numRaiseFloatingException(FloatingExceptionKind kind) {
  const int code = kind == kFloatOverflow ? FPE_FLTOVF : kind == kFloatDivideByZero ? FPE_FLTDIV : FPE_FLTINV;
  // Queue the signal to this thread with the trap's code: it is delivered before the call
  // returns, and a handler that lets execution continue resumes right here.
  sigset_t blocked;
  // With a null set the call only reads the mask. If SIGFPE is blocked, a queued signal would stay
  // pending instead of reaching the handler before the return.
  if (pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 && !sigismember(&blocked, SIGFPE)) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGFPE;
    info.si_code = code;
    // Reports the place that called this function, as a trap would report the faulting
    // instruction.
    info.si_addr = __builtin_return_address(0);
    if (syscall(SYS_rt_tgsigqueueinfo, getpid(), gettid(), SIGFPE, &info) == 0) return;
  }
  // Queueing is not possible: make the processor trap for real.
  const unsigned saved = _mm_getcsr();
  // volatile keeps the compiler from folding or removing the operations, which matter here for
  // their exception alone.
  volatile double big = DBL_MAX, zero = 0.0, one = 1.0;
  volatile double result;
  switch (kind) {
    case kFloatOverflow:
      // A cleared mask bit in MXCSR lets that exception trap. Each case unmasks just the one it is
      // about to cause.
      _mm_setcsr(saved & ~0x0400u);
      result = big * big;
      break;
    case kFloatDivideByZero:
      _mm_setcsr(saved & ~0x0200u);
      result = one / zero;
      break;
    default:
      _mm_setcsr(saved & ~0x0080u);
      result = zero / zero;
      break;
  }
  (void)result;
  _mm_setcsr(saved);
}

double numLdexp(double x, int k) {
  if (std::bit_cast<uint64_t>(x) == 0) return x;
  const int e = exponentField(x) + k;
  if (e >= 2047) {
    volatile double big = DBL_MAX;
    return big * big;  // signals overflow in the standing state
  }
  if (e < 0) return 0.0;
  return withExponentField(x, e);
}

double numFrexp(double x, int* exponent) {
  if (std::bit_cast<uint64_t>(x) == 0) {
    *exponent = 0;
    return x;
  }
  *exponent = exponentField(x) - 1022;
  // Exponent field 0x3FE puts the magnitude in [0.5, 1). For 8.0 the field is 1026, so the
  // exponent is 4 and the fraction 0.5.
  return withExponentField(x, 0x3FE);
}

// Writes x as n ln 2 + g with a small g, approximates e^g / 2 by a rational function and scales by
// 2^(n+1). For x = 1: n = 1, g = 0.30685, e^g / 2 = 0.67957, and times 4 that is 2.71828.
double numExp(double x) {
  if (x > 709.78271289339) numRaiseFloatingException(kFloatOverflow);  // numLdexp overflows too if it returns
  else if (x < -708.3964185) return 0.0;
  if (numFabs(x) < 2.710505e-20) return 1.0;
  // Rounds the magnitude to the nearest integer and restores the sign afterwards, because the
  // conversion truncates toward zero.
  int n = static_cast<int>(numFabs(x) * 1.4426950408889634 + 0.5);
  if (x < 0) n = -n;
  // ln 2 is subtracted in two parts. The first has few significant bits, so n times it is exact
  // and the cancellation loses nothing; the second corrects it.
  const double g = (x - n * 0.693359375) + n * 0.00021219444005469057;
  const double z = g * g;
  const double gp = g * ((1.6520330026827912e-05 * z + 0.006943600015117929) * z + 0.25);
  const double q = (0.0004958628849054413 * z + 0.05555386669690012) * z + 0.5;
  return numLdexp(0.5 + gp / (q - gp), n + 1);
}

double numSafeDivide(double a, double b) {
  if (numIsNonFinite(a) || numIsNonFinite(b)) return kMissing;
  // For |b| >= 1 the quotient cannot exceed |a|. For smaller b it is formed only when it stays
  // below kBig, so 1e160 / 0.5 gives .I although a double could hold it.
  if (numFabs(b) >= 1 || numFabs(a) < numFabs(b) * kBig) return a / b;
  if (b == 0) {
    if (a > 0) return kMissingI;
    if (a < 0) return kMissingM;
    return kMissing;
  }
  if (a == 0) return 0.0;
  // Only the signs matter; a*b itself could underflow to 0.
  return (a > 0) == (b > 0) ? kMissingI : kMissingM;
}

// Settles the special cases in order, estimates the logarithm of the result to catch overflow and
// underflow, and only then computes the power. Neither operand is tested for missing values.
double numPower(double a, double b, PowerStatus* status) {
  *status = PowerStatus::kOk;
  if (a == 0) {
    if (b > 0) return 0.0;
    *status = PowerStatus::kZeroBase;
    return kMissing;
  }
  if (b > 0) {
    if (b == 1) return a;
  } else if (b == 0) {
    return 1.0;
  }
  const double absB = numFabs(b);
  bool isInteger = false, odd = false;
  int32_t m = 0;
  // The bound keeps the conversion to int32_t in range. Larger exponents count as non-integers
  // here.
  if (absB < kInt32MaxDouble) {
    m = static_cast<int32_t>(absB);
    isInteger = m == absB;
    odd = isInteger && (m & 1);
  }
  if (a < 0 && !isInteger) {
    *status = PowerStatus::kNegativeBase;
    return kMissing;
  }
  const double absA = numFabs(a);
  if (absA == 1) return a < 0 && odd ? -1.0 : 1.0;
  // Decided by direction alone, before b * log|a| is formed: 0.5 to the power 1e200 is 0, 2 to the
  // same power overflows.
  if (absB >= 1.3407807929943e154) {
    if ((absA > 1) != (b > 0)) return 0.0;
    *status = PowerStatus::kOverflow;
    return kMissing;
  }
  // g serves the range tests and the choice of method, not the result. The factor just above 1
  // widens |g| slightly, so borderline cases are rejected.
  const double g = 1.0000000000000007 * b * std::log(absA);
  if (g >= 709.782712893384) {
    *status = PowerStatus::kOverflow;
    return kMissing;
  }
  if (g <= -708.3964185) return 0.0;
  double r;
  // Binary powering on the bits of m: for m = 5 the factors taken are |a| and |a|^4. A negative
  // exponent inverts the finished product.
  if (isInteger && numFabs(g) < 72.0873067782343) {
    double base = absA;
    r = 1.0;
    for (int32_t k = m; k != 0; k >>= 1) {
      if (k & 1) r *= base;
      if (k > 1) base *= base;
    }
    if (!(b > 0)) r = 1.0 / r;
  } else {
    r = std::pow(absA, b);
  }
  return a < 0 && odd ? -r : r;
}

int32_t numAnyMissing(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (numIsMissing(x[i])) return 1;
  return 0;
}

int32_t numMagnitudeCheck(double value, double bound, int32_t* counter) {
  // Comes first so that a NaN never reaches the comparison with bound.
  if (numIsNonFinite(value)) return 1;
  if (numFabs(value) > bound) {
    if (counter) ++*counter;
    return -1;
  }
  return 0;
}

void numFillConstant(double value, double* x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = value;
}

double numSum(const double* x, int32_t n) {
  double s = 0.0;
  for (int32_t i = 0; i < n; ++i) s += x[i];
  return s;
}

double numSumStrided(const double* x, int32_t stride, int32_t n) {
  double s = 0.0;
  // The index is widened before multiplying, since i * stride may not fit in 32 bits.
  for (int32_t i = 0; i < n; ++i) s += x[static_cast<int64_t>(i) * stride];
  return s;
}

// Ties take the later element, which shows only for zeros of different sign: {0.0, -0.0} gives
// -0.0.
double numMin(const double* x, int32_t n) {
  if (n <= 0) return kMissing;
  double r = x[0];
  for (int32_t i = 1; i < n; ++i)
    if (!(r < x[i])) r = x[i];
  return r;
}

double numMax(const double* x, int32_t n) {
  if (n <= 0) return kMissing;
  double r = x[0];
  for (int32_t i = 1; i < n; ++i)
    if (!(r > x[i])) r = x[i];
  return r;
}

int32_t numArgMax(const double* x, int32_t n) {
  int32_t best = 0;
  for (int32_t i = 1; i < n; ++i)
    if (x[i] > x[best]) best = i;
  return best;
}

void numAddConstant(double* y, const double* x, int32_t n, double c) {
  for (int32_t i = 0; i < n; ++i) y[i] = x[i] + c;
}

void numScaledAdd(double* y, const double* a, const double* b, int32_t n, double c) {
  // b is not read in this case, so missing or infinite elements there have no effect.
  if (c == 0) {
    if (y != a)
      for (int32_t i = 0; i < n; ++i) y[i] = a[i];
    return;
  }
  for (int32_t i = 0; i < n; ++i) y[i] = a[i] + c * b[i];
}

void numScale(double* y, const double* x, int32_t n, double a) {
  for (int32_t i = 0; i < n; ++i) y[i] = a * x[i];
}

void numGatherStrided(double* y, const double* x, int32_t stride, int32_t n) {
  for (int32_t i = 0; i < n; ++i) y[i] = x[static_cast<int64_t>(i) * stride];
}

void numScatterStrided(double* y, int32_t stride, const double* x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) y[static_cast<int64_t>(i) * stride] = x[i];
}

void numCopyStrided(double* y, int32_t ystride, const double* x, int32_t xstride, int32_t n) {
  for (int32_t i = 0; i < n; ++i) y[static_cast<int64_t>(i) * ystride] = x[static_cast<int64_t>(i) * xstride];
}

void numPlaneRotation(double* x, int32_t xstride, double* y, int32_t ystride, int32_t n, double c, double s) {
  for (int32_t i = 0; i < n; ++i) {
    double& xi = x[static_cast<int64_t>(i) * xstride];
    double& yi = y[static_cast<int64_t>(i) * ystride];
    // Both old values are needed for both results, so they are copied before xi is overwritten.
    const double xo = xi, yo = yi;
    xi = c * xo + s * yo;
    yi = c * yo - s * xo;
  }
}

double numPackedRowDot(const double* row, int32_t k, const double* x, int32_t n) {
  if (n <= 0) return 0.0;
  if (k > n - 1) k = n - 1;
  double s = 0.0;
  for (int32_t j = 0; j <= k; ++j) s += row[j] * x[j];
  // Down column k: S(k+1, k) sits k+1 places after the diagonal, and each step adds one more.
  int64_t pos = k;
  // With k = 0 and n = 3 this reads row[1] and row[3], the packed places of (1,0) and (2,0).
  for (int32_t j = k + 1; j < n; ++j) {
    pos += j;
    s += row[pos] * x[j];
  }
  return s;
}

void numPackedQuadForm(const double* s, int32_t n, const double* v, int32_t m, double* out, double* work,
                       int32_t add) {
  if (n <= 0 || m <= 0) return;
  // Uses symmetry and leaves work alone: each off-diagonal element counts twice. For S = (1; 2, 3)
  // and v = (1, 1) the rows add 1 and 3 + 2*2 = 7, giving 8.
  if (m == 1) {
    double total = 0.0;
    const double* row = s;
    for (int32_t i = 0; i < n; ++i) {
      double off = 0.0;
      for (int32_t j = 0; j < i; ++j) off += row[j] * v[j];
      total += v[i] * (row[i] * v[i] + 2 * off);
      row += i + 1;
    }
    out[0] = add ? out[0] + total : total;
    return;
  }
  int64_t next = 0;
  for (int32_t i = 0; i < m; ++i) {
    const double* vi = v + static_cast<int64_t>(i) * n;
    // work becomes S times row i of V once and then serves every j <= i. out must not overlap s or
    // v, which are still read after the first results are written.
    for (int32_t r = 0; r < n; ++r) work[r] = numPackedRowDot(s + static_cast<int64_t>(r) * (r + 1) / 2, r, vi, n);
    for (int32_t j = 0; j <= i; ++j, ++next) {
      const double d = numDot(work, v + static_cast<int64_t>(j) * n, n);
      out[next] = add ? out[next] + d : d;
    }
  }
}

int32_t numPackedRank1Update(const double* x, int32_t n, double a, double* s) {
  // Checked before any write, so a rejected update leaves no half-changed triangle.
  if (numIsMissing(a) || numAnyMissing(x, n < 0 ? 0 : n)) return 0;
  if (a == 0) return 0;
  // Each element of s is updated once, so modest x and s (and a modest factor per row) let the
  // rows be written directly with the same bits as the vector update, which nothing can trap.
  const bool direct = n <= kInlineKernelLimit && numInStandingState() && numAllModest(x, 1, n) &&
                      numAllModest(s, 1, n * (n + 1) / 2);
  double* row = s;
  for (int32_t i = 0; i < n; ++i) {
    if (x[i] != 0) {
      const double c = a * x[i];
      // c is tested again because the product of two modest numbers need not be modest.
      if (direct && numIsModest(c)) {
        if (c != 0)
          for (int32_t j = 0; j <= i; ++j) row[j] = row[j] + c * x[j];
      } else {
        numAxpy(row, row, x, i + 1, c);
      }
    }
    row += i + 1;
  }
  return 1;
}

int32_t numPackedRank1AddShort(const double* x, int32_t n, double* s, bool standing) {
  // standing must still describe the current state at the call; it is not read again here.
  if (!standing || n > 4) return numPackedRank1Update(x, n, 1.0, s);
  const int32_t size = n * (n + 1) / 2;
  bool modest = true;
  for (int32_t i = 0; i < n; ++i) modest = modest && numIsModest(x[i]);
  for (int32_t i = 0; i < size; ++i) modest = modest && numIsModest(s[i]);
  if (!modest) return numPackedRank1Update(x, n, 1.0, s);
  double* row = s;
  for (int32_t i = 0; i < n; ++i) {
    if (x[i] != 0)
      for (int32_t j = 0; j <= i; ++j) row[j] = row[j] + x[i] * x[j];
    row += i + 1;
  }
  return 1;
}

}  // namespace qtx
