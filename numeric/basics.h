// Missing values and the small numeric primitives the numerical library rests on.
//
// A missing number is a negative quiet NaN whose 16 high bits are all ones; bits 40..47 say
// which one it is, the 40 low bits are zero. Missing values are recognised by their bit
// patterns only: the standing floating-point state traps invalid operations, so comparing or
// computing with a NaN would stop the step.
#pragma once

#include <bit>
#include <cstdint>

namespace qtx {

// The numerics' smallest relative step and tolerance floor: 2^-53 and two units in the last
// place, the value of the literal 1.110223024625157e-16 that the algorithms were tuned with.
inline constexpr double kHalfEpsilon = 1.110223024625157e-16;
// sqrt(2^-53) = 1.0536712127723509e-8 written to sixteen digits: the square root of the step
// above, the usual bound for a quantity that is zero but for rounding.
inline constexpr double kSqrtHalfEpsilon = 1.053671212772351e-8;
inline constexpr double kTwoPi = 6.283185307179586;
// sqrt(DBL_MAX), the largest double below 2^512: a magnitude whose square would overflow.
inline constexpr double kNumSqrtDblMax = 1.3407807929942596e154;
// sqrt(DBL_MIN) = 2^-511 = 1.49166814624e-154, rounded up at the tenth digit: a magnitude whose
// square would underflow.
inline constexpr double kNumSqrtDblMin = 1.491668147e-154;
// An absolute floor for a variance or a sum of squares, lowered in proportion on data whose mean
// square is below 1, so that a series in small units keeps the variation it has; at or above
// unit scale (or on a mean square of 0) the floor stays as it is.
inline double numUnitFloor(double floor, double meanSquare) {
  return meanSquare > 0 && meanSquare < 1 ? floor * meanSquare : floor;
}
// The 32-bit integer range, and its ends as doubles (for range checks before a conversion).
inline constexpr int32_t kInt32Max = 2147483647;
inline constexpr int32_t kInt32Min = -kInt32Max - 1;
inline constexpr double kInt32MaxDouble = 2147483647.0;
inline constexpr double kInt32MinDouble = -2147483648.0;

// Bit patterns of the coded missing values.
inline constexpr uint64_t kMissingUnderscoreBits = 0xFFFFD20000000000ull;  // ._
inline constexpr uint64_t kMissingStandardBits = 0xFFFFD10000000000ull;    // .
inline constexpr uint64_t kMissingLetterABits = 0xFFFFBE0000000000ull;     // .A; one less per letter
inline constexpr int kMissingValueCount = 28;                              // ._ . .A ... .Z

// The standard missing value.
inline const double kMissing = std::bit_cast<double>(kMissingStandardBits);

// Letter missing value for 'A'..'Z' (uppercase only; no check).
constexpr double numLetterMissing(char upper) {
  return std::bit_cast<double>(kMissingLetterABits - (static_cast<uint64_t>(upper - 'A') << 40));
}
// .I marks a positive, .M a negative overflow of a quotient.
inline const double kMissingI = numLetterMissing('I');
inline const double kMissingM = numLetterMissing('M');
inline const double kMissingUnderscore = std::bit_cast<double>(kMissingUnderscoreBits);

// The missing test: the 16 high bits are all ones (false for the default NaN and infinities).
constexpr bool numIsMissing(double x) {
  return (std::bit_cast<uint64_t>(x) >> 48) == 0xFFFFu;
}
// The non-finite test: the exponent is all ones (every NaN, missing value and infinity).
constexpr bool numIsNonFinite(double x) {
  return (std::bit_cast<uint64_t>(x) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}
// Which coded missing value x is, by the table order: 0 ._, 1 ., 2..27 .A-.Z; -1 otherwise.
int numMissingIndex(double x);

// The missing value a character names: '.' standard, letters (either case) .A-.Z, '_' and '-'
// the underscore value, anything else the standard one.
double numSpecialMissing(char16_t c);

// The floating-point exceptions that numeric code raises on purpose.
enum FloatingExceptionKind : int32_t {
  kFloatOverflow = 1,
  kFloatDivideByZero = 2,
  kFloatInvalid = 3,
};
// Raises one floating-point exception of the given kind as the floating-point signal, so the
// host's trap handler sees it as if the hardware had trapped. When the handler returns, the
// caller goes on (the raise is continuable); the floating-point state is left as it was.
void numRaiseFloatingException(FloatingExceptionKind kind);

// e^x; raises the floating-point overflow exception for x > 709.78271289339, 0 below
// -708.3964185.
double numExp(double x);
// x * 2^k by exponent arithmetic (finite normal x); overflow signals, underflow gives +0.
double numLdexp(double x, int k);
// Fraction f, 0.5 <= |f| < 1, with x = f * 2^e (finite normal x; 0 gives 0 and e = 0).
double numFrexp(double x, int* exponent);
// a / b, or a missing value: non-finite operand -> ., positive overflow -> .I, negative -> .M.
double numSafeDivide(double a, double b);

// Status of numPower.
enum class PowerStatus : int32_t {
  kOk = 0,
  kOverflow = 1,
  kNegativeBase = 2,  // negative base with a non-integer exponent
  kZeroBase = 3,      // zero base with a non-positive exponent
};
// a^b; the standard missing value whenever the status is not PowerStatus::kOk.
double numPower(double a, double b, PowerStatus* status);

// 1 when some x[i] passes the missing test.
int32_t numAnyMissing(const double* x, int64_t n);
// 1 non-finite; -1 when |value| > bound (counter raised when given); 0 otherwise.
int32_t numMagnitudeCheck(double value, double bound, int32_t* counter);

inline double numFabs(double x) {
  return std::bit_cast<double>(std::bit_cast<uint64_t>(x) & 0x7FFFFFFFFFFFFFFFull);
}
inline int32_t numMaxInt(int32_t a, int32_t b) { return a > b ? a : b; }
inline int32_t numMinInt(int32_t a, int32_t b) { return a < b ? a : b; }

// Plain array helpers; counts <= 0 do nothing (sums give 0). Strides are in elements.
void numFillConstant(double value, double* x, int32_t n);
double numSum(const double* x, int32_t n);
double numSumStrided(const double* x, int32_t stride, int32_t n);
// Smallest / largest element (complete data only); the standard missing value for n <= 0.
double numMin(const double* x, int32_t n);
double numMax(const double* x, int32_t n);
// Index of the first largest element; 0 for n <= 0.
int32_t numArgMax(const double* x, int32_t n);
void numAddConstant(double* y, const double* x, int32_t n, double c);
// y = a + c*b; a plain copy when c is exactly 0.
void numScaledAdd(double* y, const double* a, const double* b, int32_t n, double c);
// y = a*x; y may be x.
void numScale(double* y, const double* x, int32_t n, double a);
void numGatherStrided(double* y, const double* x, int32_t stride, int32_t n);
void numScatterStrided(double* y, int32_t stride, const double* x, int32_t n);
void numCopyStrided(double* y, int32_t ystride, const double* x, int32_t xstride, int32_t n);
// x' = c*x + s*y, y' = c*y - s*x.
void numPlaneRotation(double* x, int32_t xstride, double* y, int32_t ystride, int32_t n, double c,
                      double s);

// Packed symmetric matrices: lower triangle by rows, (i, j) with j <= i at i(i+1)/2 + j.
constexpr int64_t numPackedIndex(int32_t i, int32_t j) {
  const int64_t lo = i < j ? i : j, hi = i < j ? j : i;
  return lo + hi * (hi + 1) / 2;
}
// Full symmetric row k of S times x; row points at the start of row k of S; k clamped to n-1.
double numPackedRowDot(const double* row, int32_t k, const double* x, int32_t n);
// m = 1: out[0] = v'Sv. m > 1: out = packed lower triangle of V S V' (V: m rows of n).
// work holds n values. With add set the result is added to out.
void numPackedQuadForm(const double* s, int32_t n, const double* v, int32_t m, double* out,
                       double* work, int32_t add);
// S += a*x*x'; 1 when updated, 0 (S unchanged) when x or a is missing or a is 0.
int32_t numPackedRank1Update(const double* x, int32_t n, double a, double* s);
// S += x*x' for the short rows of a loop (n <= 4) whose caller read numInStandingState() once
// before it, as standing: rows and sums all modest are written directly, the same bits as
// numPackedRank1Update(x, n, 1, s), which takes every other case. Saves the state read and the
// checks per row.
int32_t numPackedRank1AddShort(const double* x, int32_t n, double* s, bool standing);

}  // namespace qtx
