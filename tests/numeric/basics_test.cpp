/*
 * Checks the basic numeric routines: coded missing values, exponentials and scaling, guarded
 * division and powers, and the array and packed-matrix helpers. Missing values are NaNs told apart
 * by their bits, so results that may be missing are compared as 64-bit patterns. Tests concerned
 * with floating-point exceptions create a probe first, switch to the masked or trapping state, run
 * the routine, and go back to the masked state before they read the recorded codes. In the jumping
 * mode a trap leaves the guarded block through the landing point, so the checks after the block
 * still run.
 */
#include "numeric/basics.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/numeric/fpe_probe.h"

namespace qtx {
namespace {

using test::FpeProbe;

// A NaN is unequal even to itself, and -0.0 equals 0.0, so only the bit pattern can tell such
// values apart.
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
double fromBits(uint64_t b) { return std::bit_cast<double>(b); }

TEST(MissingValues, CharactersNameTheirCodedValues) {
  struct Case {
    char16_t c;
    uint64_t expected;
    int index;
  } cases[] = {
      {u'.', 0xFFFFD10000000000ull, 1}, {u'_', 0xFFFFD20000000000ull, 0}, {u'-', 0xFFFFD20000000000ull, 0},
      {u'A', 0xFFFFBE0000000000ull, 2}, {u'a', 0xFFFFBE0000000000ull, 2}, {u'I', 0xFFFFB60000000000ull, 10},
      {u'i', 0xFFFFB60000000000ull, 10}, {u'M', 0xFFFFB20000000000ull, 14}, {u'Z', 0xFFFFA50000000000ull, 27},
      {u'z', 0xFFFFA50000000000ull, 27}, {u'?', 0xFFFFD10000000000ull, 1}, {u'@', 0xFFFFD10000000000ull, 1},
  };
  for (const auto& c : cases) {
    const double v = numSpecialMissing(c.c);
    EXPECT_EQ(bits(v), c.expected) << static_cast<char>(c.c);
    EXPECT_EQ(numMissingIndex(v), c.index) << static_cast<char>(c.c);
  }
  EXPECT_EQ(bits(kMissing), 0xFFFFD10000000000ull);
  EXPECT_EQ(bits(kMissingI), 0xFFFFB60000000000ull);
  EXPECT_EQ(bits(kMissingM), 0xFFFFB20000000000ull);
}

TEST(MissingValues, MissingAndNonFiniteTestsDiffer) {
  // Every missing value here is also non-finite, but infinities and ordinary NaNs are non-finite
  // without being missing. A subnormal such as DBL_MIN / 4 counts as finite.
  struct Case {
    double v;
    bool missing, nonFinite;
  } cases[] = {
      {kMissing, true, true},
      {numSpecialMissing(u'Z'), true, true},
      {kMissingUnderscore, true, true},
      {fromBits(0xFFF8000000000000ull), false, true},  // the processor's default NaN
      {fromBits(0x7FF8000000000000ull), false, true},
      {std::numeric_limits<double>::infinity(), false, true},
      {-std::numeric_limits<double>::infinity(), false, true},
      {0.0, false, false},
      {-DBL_MAX, false, false},
      {DBL_MIN / 4, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numIsMissing(c.v), c.missing) << std::hex << bits(c.v);
    EXPECT_EQ(numIsNonFinite(c.v), c.nonFinite) << std::hex << bits(c.v);
  }
  for (int i = 0; i < 26; ++i) EXPECT_TRUE(numIsMissing(numSpecialMissing(static_cast<char16_t>(u'A' + i))));
  EXPECT_EQ(numMissingIndex(fromBits(0xFFFF000000000001ull)), -1);  // missing by the test, but not coded
}

TEST(NumExp, MatchesTheLibraryExponentialAndItsLimits) {
  EXPECT_EQ(numExp(0), 1.0);
  EXPECT_EQ(numExp(1e-25), 1.0);
  EXPECT_EQ(numExp(-1e-25), 1.0);
  // The true value lies just below DBL_MIN, where results turn subnormal; the routine answers with
  // an exact 0 instead. At -708 the result is still normal and is computed.
  EXPECT_EQ(numExp(-708.4), 0.0);
  EXPECT_EQ(numExp(-1000), 0.0);
  for (double x : {1.0, -1.0, 0.5, 2.302585092994046, 10.0, -10.0, 100.0, -300.0, 700.0, -708.0, 709.78}) {
    const double expected = std::exp(x);
    // The tolerance is relative because the results run from about 1e-308 to 1e308.
    EXPECT_NEAR(numExp(x), expected, 4 * DBL_EPSILON * expected) << x;
  }
  // The logarithm of DBL_MAX is about 709.783, so 709.78 is still finite and 709.8 below is not.
  EXPECT_TRUE(std::isfinite(numExp(709.78)));
  EXPECT_NEAR(numExp(709.78), 1.7928e308, 0.0001e308);
}

TEST(NumExp, RaisesOverflowAboveTheLimit) {
  {
    // Overflow masked: the raise comes first, then the scaling gives infinity.
    FpeProbe probe;
    FpeProbe::masked();
    const double r = numExp(709.8);
    EXPECT_EQ(FpeProbe::codes(), std::vector<int>{FPE_FLTOVF});
    EXPECT_TRUE(std::isinf(r));
  }
  {
    // Trapping: the computation is interrupted by an overflow.
    FpeProbe probe(FpeProbe::kJump);
    volatile double r = 0;
    // The first return is 0 and runs the block; a trap comes back here with a nonzero value and
    // skips it. The second argument saves the signal mask, so the jump out of the handler restores
    // it.
    if (sigsetjmp(FpeProbe::landing(), 1) == 0) {
      FpeProbe::trapping();
      r = numExp(709.8);
      ADD_FAILURE() << "numExp(709.8) returned " << r;
    }
    FpeProbe::masked();
    ASSERT_FALSE(FpeProbe::codes().empty());
    EXPECT_EQ(FpeProbe::codes()[0], FPE_FLTOVF);
  }
}

TEST(NumLdexpFrexp, ScaleAndSplitByExponent) {
  EXPECT_EQ(numLdexp(0.75, 3), 6.0);
  EXPECT_EQ(numLdexp(-0.75, -1), -0.375);
  // 2^-1100 is below the smallest subnormal, 2^-1074, and gives a positive zero.
  EXPECT_EQ(bits(numLdexp(1.0, -1100)), 0u);
  EXPECT_EQ(bits(numLdexp(0.0, 5)), 0u);
  {
    FpeProbe probe;
    FpeProbe::masked();
    // This scaling overflows, so it runs with exceptions masked and yields infinity.
    EXPECT_EQ(numLdexp(1.0, 1100), std::numeric_limits<double>::infinity());
  }
  int e = -7;
  // The fraction has a magnitude from 0.5 up to but not including 1: 6 = 0.75 * 2^3 and -0.1 =
  // -0.8 * 2^-3.
  EXPECT_EQ(numFrexp(6.0, &e), 0.75);
  EXPECT_EQ(e, 3);
  EXPECT_EQ(numFrexp(-0.1, &e), -0.8);
  EXPECT_EQ(e, -3);
  EXPECT_EQ(numFrexp(0.0, &e), 0.0);
  // Zero has no such fraction, so the exponent is set to 0 rather than left at the previous -3.
  EXPECT_EQ(e, 0);
}

// Guarded routines never trap, whatever the operands: run them under the trapping state.
TEST(NumSafeDivide, AnswersOverflowAndZeroDivisorWithMissingValues) {
  const double inf = std::numeric_limits<double>::infinity();
  // A quotient that overflows, or a nonzero value over zero, gives kMissingI when positive and
  // kMissingM when negative: 1e200 / -1e-200 would be -1e400. 0 / 0 and any missing or infinite
  // operand give the plain missing value, so a letter such as A is not carried over.
  struct Case {
    double a, b;
    uint64_t expected;
  } cases[] = {
      {1, 0, bits(kMissingI)},          {-1, 0, bits(kMissingM)},         {0, 0, bits(kMissing)},
      {1e200, 1e-200, bits(kMissingI)}, {-1e200, 1e-200, bits(kMissingM)}, {1e200, -1e-200, bits(kMissingM)},
      {-1e200, -1e-200, bits(kMissingI)}, {0, 1e-300, bits(0.0)},        {3, 2, bits(1.5)},
      {kMissing, 1, bits(kMissing)},    {1, numSpecialMissing(u'A'), bits(kMissing)}, {inf, 2, bits(kMissing)},
      {1, -inf, bits(kMissing)},        {1e-300, 1e-10, bits(1e-300 / 1e-10)}, {5, -1e300, bits(5 / -1e300)},
  };
  FpeProbe probe(FpeProbe::kJump);
  // Should any division trap, control lands here again, the remaining cases are skipped, and the
  // recorded code fails the last check.
  if (sigsetjmp(FpeProbe::landing(), 1) == 0) {
    FpeProbe::trapping();
    for (const auto& c : cases) EXPECT_EQ(bits(numSafeDivide(c.a, c.b)), c.expected) << c.a << " / " << c.b;
  }
  FpeProbe::masked();
  EXPECT_TRUE(FpeProbe::codes().empty());
}

TEST(NumPower, ResultsAndStatuses) {
  using enum PowerStatus;
  // Zero is refused as a base for exponents of 0 or below, and a negative base for fractional
  // exponents; even the whole exponent 4e9 is refused with base -2. Overflow has its own status,
  // but underflow is a valid result of 0, as for 1e-5 ^ 100 = 1e-500.
  struct Case {
    double a, b;
    PowerStatus status;
    double expected;  // ignored unless status is kOk
  } cases[] = {
      {0, 0, kZeroBase, 0},  {0, -1, kZeroBase, 0},     {0, 2, kOk, 0},
      {-8, 1.0 / 3, kNegativeBase, 0}, {-1, 2.5, kNegativeBase, 0}, {-2, 3, kOk, -8},
      {2, -2, kOk, 0.25},    {-1, 3, kOk, -1},           {-1, 4, kOk, 1},
      {10, 400, kOverflow, 0}, {2, 1e300, kOverflow, 0}, {0.5, 1e300, kOk, 0},
      {2, -1e300, kOk, 0},   {-0.5, 2001, kOk, 0},       {5, 1, kOk, 5},
      {5, 0, kOk, 1},        {2, 10, kOk, 1024},         {3, -3, kOk, 1.0 / 27},
      {-3, 5, kOk, -243},    {-2, 4e9, kNegativeBase, 0}, {1e-5, 100, kOk, 0},
  };
  FpeProbe probe(FpeProbe::kJump);
  if (sigsetjmp(FpeProbe::landing(), 1) == 0) {
    FpeProbe::trapping();
    for (const auto& c : cases) {
      PowerStatus status{-1};
      const double r = numPower(c.a, c.b, &status);
      EXPECT_EQ(status, c.status) << c.a << " ^ " << c.b;
      if (c.status == kOk) {
        EXPECT_DOUBLE_EQ(r, c.expected) << c.a << " ^ " << c.b;
      } else {
        // Every failure returns the plain missing value; only the status tells the reasons apart.
        EXPECT_EQ(bits(r), bits(kMissing)) << c.a << " ^ " << c.b;
      }
    }
  }
  FpeProbe::masked();
  EXPECT_TRUE(FpeProbe::codes().empty());
  PowerStatus status;
  EXPECT_NEAR(numPower(2, 0.5, &status), std::sqrt(2.0), 1e-15);
  // The tolerance grows with the result, since these powers are far above 1.
  EXPECT_NEAR(numPower(1.5, 150.5, &status), std::pow(1.5, 150.5), 1e-12 * std::pow(1.5, 150.5));
  EXPECT_NEAR(numPower(1.01, 7000, &status), std::pow(1.01, 7000), 1e-12 * std::pow(1.01, 7000));
}

TEST(ArrayHelpers, ReduceCopyAndRotate) {
  const double x[] = {3, 5, 5, -2};
  // Without elements the minimum and maximum are missing, whereas the sum is 0 and the position is
  // 0.
  EXPECT_EQ(bits(numMin(x, 0)), bits(kMissing));
  EXPECT_EQ(bits(numMax(x, -1)), bits(kMissing));
  EXPECT_EQ(numMin(x, 4), -2);
  EXPECT_EQ(numMax(x, 4), 5);
  // Of equal maxima the first wins: 5 stands at positions 1 and 2.
  EXPECT_EQ(numArgMax(x, 3), 1);
  EXPECT_EQ(numArgMax(x, 0), 0);
  EXPECT_EQ(numSum(x, 4), 11);
  EXPECT_EQ(numSum(x, 0), 0);
  // Two elements with a step of 2 are x[0] + x[2] = 3 + 5.
  EXPECT_EQ(numSumStrided(x, 2, 2), 8);
  EXPECT_EQ(numAnyMissing(x, 4), 0);
  const double withMissing[] = {1, numSpecialMissing(u'Q')};
  EXPECT_EQ(numAnyMissing(withMissing, 2), 1);

  int32_t counter = 0;
  // Only the missing value is counted. A magnitude beyond the limit returns -1 and leaves the
  // counter alone, the limit itself is accepted, and the counter may be null.
  EXPECT_EQ(numMagnitudeCheck(kMissing, 10, &counter), 1);
  EXPECT_EQ(numMagnitudeCheck(-11, 10, &counter), -1);
  EXPECT_EQ(numMagnitudeCheck(10, 10, &counter), 0);
  EXPECT_EQ(numMagnitudeCheck(11, 10, nullptr), -1);
  EXPECT_EQ(counter, 1);

  // c = 0 copies a and never reads b.
  const double a[] = {1, 2, 3};
  // If b were read, 0 times a NaN would still be a NaN and spoil y.
  const double b[] = {kMissing, kMissing, kMissing};
  double y[3];
  numScaledAdd(y, a, b, 3, 0.0);
  EXPECT_EQ(y[2], 3);
  numScaledAdd(y, a, a, 3, 2.0);
  EXPECT_EQ(y[1], 6);

  double p[] = {1, 0, 2, 0};
  double q[] = {0, 1, 0, 1};
  // With p[0] = 1 and q[0] = 0 the results are 0.6 and -0.8. A step of 2 over 2 elements touches
  // positions 0 and 2 only, so p[1] stays 0.
  numPlaneRotation(p, 2, q, 2, 2, 0.6, 0.8);  // x' = cx + sy, y' = cy - sx, from the old values
  EXPECT_DOUBLE_EQ(p[0], 0.6);
  EXPECT_DOUBLE_EQ(q[0], -0.8);
  EXPECT_DOUBLE_EQ(p[2], 1.2);
  EXPECT_DOUBLE_EQ(q[2], -1.6);
  EXPECT_EQ(p[1], 0);

  double g[2];
  // Gathers x[0] and x[3]; the scatter below puts them back at the same distance, in s[0] and
  // s[3].
  numGatherStrided(g, x, 3, 2);
  EXPECT_EQ(g[1], -2);
  double s[4] = {};
  numScatterStrided(s, 3, g, 2);
  EXPECT_EQ(s[3], -2);
  // Comparing values would accept -0.0, so the bits show that the sign is cleared.
  EXPECT_EQ(bits(numFabs(-0.0)), 0u);
}

TEST(PackedHelpers, IndexRowDotAndQuadraticForms) {
  // S = [[2, 1, 0], [1, 3, -1], [0, -1, 4]], packed by rows.
  const double s[] = {2, 1, 3, 0, -1, 4};
  EXPECT_EQ(numPackedIndex(0, 0), 0);
  // Row i starts at i(i + 1) / 2, so (2, 1) is 3 + 1 = 4; the swapped pair finds the same element
  // by symmetry.
  EXPECT_EQ(numPackedIndex(2, 1), 4);
  EXPECT_EQ(numPackedIndex(1, 2), 4);
  const double v[] = {1, 2, 3};
  // The pointer is to the start of packed row k. The row supplies 1 and 3 up to the diagonal, and
  // the rest comes from column k in the rows below, here -1.
  EXPECT_EQ(numPackedRowDot(s + 1, 1, v, 3), 1 + 6 - 3);
  EXPECT_EQ(numPackedRowDot(s, 0, v, 3), 4);
  EXPECT_EQ(numPackedRowDot(s + 3, 5, v, 3), -2 + 12);  // k clamped to n - 1

  // The 10 must disappear: a last argument of 0 overwrites the output, while 1 adds to it, so 42
  // becomes 84.
  double out[3] = {10, 0, 0};
  double work[3];
  // v'Sv = 2 + 12 + 36 + 2*(2 - 6) = 42
  numPackedQuadForm(s, 3, v, 1, out, work, 0);
  EXPECT_EQ(out[0], 42);
  numPackedQuadForm(s, 3, v, 1, out, work, 1);
  EXPECT_EQ(out[0], 84);

  // V S V' for V = [v; w], packed: (v'Sv, w'Sv, w'Sw).
  const double vw[] = {1, 2, 3, 1, 0, -1};
  numPackedQuadForm(s, 3, vw, 2, out, work, 0);
  EXPECT_EQ(out[0], 42);
  EXPECT_EQ(out[1], 4 - (-2 + 12));  // Sv = (4, 4, 10): w'Sv = 4 - 10
  EXPECT_EQ(out[2], 2 + 4);          // Sw = (2, 2, -4): w'Sw = 2 + 4
}

TEST(PackedHelpers, RankOneUpdateRefusesMissingAndZero) {
  double s[] = {1, 1, 1};
  const double x[] = {1, 2};
  EXPECT_EQ(numPackedRank1Update(x, 2, 0.0, s), 0);
  EXPECT_EQ(numPackedRank1Update(x, 2, kMissing, s), 0);
  const double xm[] = {1, numSpecialMissing(u'B')};
  // The missing value comes second, so x has to be checked in full before the first element of s
  // is changed.
  EXPECT_EQ(numPackedRank1Update(xm, 2, 1.0, s), 0);
  EXPECT_EQ(s[0], 1);
  EXPECT_EQ(s[2], 1);
  // Adds a * x[i] * x[j] to each packed element: 1, 2 and 4 for x = (1, 2).
  EXPECT_EQ(numPackedRank1Update(x, 2, 1.0, s), 1);
  EXPECT_EQ(s[0], 2);
  EXPECT_EQ(s[1], 3);
  EXPECT_EQ(s[2], 5);
  // Long rows go through the kernel.
  double big[15] = {};
  const double x5[] = {1, 0, 2, 0, 3};
  EXPECT_EQ(numPackedRank1Update(x5, 5, 2.0, big), 1);
  // 2 * 3 * 2 = 12, and on the diagonal 2 * 3 * 3 = 18.
  EXPECT_EQ(big[numPackedIndex(4, 2)], 12);
  EXPECT_EQ(big[numPackedIndex(4, 4)], 18);
  EXPECT_EQ(big[numPackedIndex(3, 0)], 0);
}

// The directly written update in the standing state gives the row-by-row vector update's bits;
// a large matrix still overflows through the kernel with one condition.
TEST(PackedMatrix, RankOneUpdateInTheStandingState) {
  const double x[] = {0.7, -1.0 / 3, 0, 2.5e-3};
  double s[10], want[10];
  for (int i = 0; i < 10; ++i) s[i] = want[i] = 1.0 / (i + 7) - 0.05 * i;
  const double a = -1.1;
  EXPECT_EQ(numPackedRank1Update(x, 4, a, want), 1);  // everything masked: rows through the kernel
  {
    test::FpeProbe probe;
    test::FpeProbe::trapping();
    EXPECT_EQ(numPackedRank1Update(x, 4, a, s), 1);
    test::FpeProbe::masked();
    EXPECT_TRUE(test::FpeProbe::codes().empty());
  }
  // Comparing the bytes catches even a difference in the last bit, which a tolerance would hide.
  EXPECT_EQ(std::memcmp(s, want, sizeof s), 0);

  double hugeS[6] = {1e300, 1e300, 1e300, 1e300, 1e300, 1e300};
  // Only the last diagonal element overflows: 1e-90 * 1e200 * 1e200 = 1e310. The zeros in x leave
  // the other elements alone, so just one condition is recorded.
  const double hugeX[] = {0, 0, 1e200};
  test::FpeProbe probe;
  test::FpeProbe::trapping();
  EXPECT_EQ(numPackedRank1Update(hugeX, 3, 1e-90, hugeS), 1);
  test::FpeProbe::masked();
  EXPECT_EQ(test::FpeProbe::codes(), std::vector<int>{FPE_FLTOVF});
  EXPECT_EQ(hugeS[5], std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace qtx
