#include "numeric/vector.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/context.h"
#include "numeric/basics.h"
#include "tests/numeric/fpe_probe.h"
#include "tests/support/test_session.h"

extern "C" {
double ddot_(const int* n, const double* x, const int* incx, const double* y, const int* incy);
void daxpy_(const int* n, const double* a, const double* x, const int* incx, double* y, const int* incy);
}

namespace qtx {
namespace {

using test::FpeProbe;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

uint32_t controlWord() { return _mm_getcsr() & ~0x3Fu; }
uint32_t flags() { return _mm_getcsr() & 0x3Fu; }

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Values of mixed sign and magnitude, so that the order of the additions shows in the last bits.
std::vector<double> mixed(int count, int seed) {
  std::vector<double> v(count);
  for (int i = 0; i < count; ++i) {
    const int k = (i * 7 + seed * 13) % 23;
    v[i] = (k % 2 ? -1 : 1) * (1.0 / (k + 3) + k * 1e-3) * std::ldexp(1.0, (k % 9) * 7 - 20);
  }
  v[seed % count] = -0.0;
  return v;
}

TEST(VectorKernels, EmptyAndNegativeCountsDoNothing) {
  double x[4] = {1, 2, 3, 4}, y[4] = {5, 6, 7, 8};
  for (int32_t n : {0, -3}) {
    EXPECT_EQ(numDot(x, y, n), 0.0);
    EXPECT_EQ(numDotKernel(x, y, n), 0.0);
    EXPECT_EQ(numDotStrided(x, 2, y, n), 0.0);
    EXPECT_EQ(numDotStrided2(x, 2, y, 1, n), 0.0);
    EXPECT_EQ(numAbsSumStrided(x, 1, n), 0.0);
    EXPECT_EQ(numMaxAbs(x, n), 0.0);
    numAxpy(y, x, x, n, 2.0);
    numAxpy(y, y, x, n, 2.0);
    numAxpyInPlace(y, x, n, 2.0);
    numAxpyStrided(y, 1, x, 1, n, 2.0);
    numVecAdd(y, y, x, n);
    numVecAdd(x, y, y, n);
  }
  EXPECT_EQ(std::vector<double>(y, y + 4), (std::vector<double>{5, 6, 7, 8}));
  EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{1, 2, 3, 4}));
}

TEST(VectorKernels, ValuesOfEveryWrapper) {
  const double x[] = {1, -2, 3, -4, 5, -6};
  const double y[] = {2, 1, 0.5, 0.25, -1, 3};
  EXPECT_EQ(numDot(x, y, 1), 2.0);
  EXPECT_EQ(numDot(x, y, 2), 0.0);
  EXPECT_EQ(numDot(x, y, 6), 2 - 2 + 1.5 - 1 - 5 - 18);
  EXPECT_EQ(numDotKernel(x, y, 1), 2.0);
  EXPECT_EQ(numDotStrided(x, 2, y, 3), 1 * 2 + 3 * 1 + 5 * 0.5);
  EXPECT_EQ(numDotStrided2(x, 2, y, 2, 3), 1 * 2 + 3 * 0.5 - 5);
  EXPECT_EQ(numAbsSumStrided(x, 1, 6), 21.0);
  EXPECT_EQ(numAbsSumStrided(x, 3, 2), 5.0);
  const double m[] = {1, -3, 3};
  EXPECT_EQ(numMaxAbs(m, 3), 3.0);
  const double m2[] = {1, -3, 2};
  EXPECT_EQ(numMaxAbs(m2, 3), 3.0);

  double z[6];
  numAxpy(z, y, x, 6, 2.0);  // out of place: x*a + base
  EXPECT_EQ(z[5], -12 + 3);
  double w[6] = {1, 1, 1, 1, 1, 1};
  numAxpy(w, w, x, 6, -1.0);
  EXPECT_EQ(w[3], 5);
  numAxpyInPlace(w, x, 2, 1.0);
  EXPECT_EQ(w[0], 1);
  EXPECT_EQ(w[1], 1);
  double s[6] = {0, 0, 0, 0, 0, 0};
  numAxpyStrided(s, 3, x, 1, 2, 10.0);
  EXPECT_EQ(s[3], -20);
  numAxpyStrided(s, 2, x, 2, 3, 1.0);
  EXPECT_EQ(s[4], 5);
  double v[6];
  numVecAdd(v, x, y, 6);
  EXPECT_EQ(v[4], 4);
  numVecAdd(v, v, x, 6);
  EXPECT_EQ(v[4], 9);
}

TEST(VectorKernels, ZeroFactorCopiesOrSkipsWithoutReadingX) {
  std::vector<double> nan(20, kNaN), base(20), y(20, 7.0);
  for (int i = 0; i < 20; ++i) base[i] = i;
  numAxpy(y.data(), base.data(), nan.data(), 20, 0.0);  // block copy
  EXPECT_EQ(y, base);
  numAxpy(y.data(), y.data(), nan.data(), 20, 0.0);  // in place: nothing
  EXPECT_EQ(y, base);
  numAxpyInPlace(y.data(), nan.data(), 2, 0.0);
  EXPECT_EQ(y[1], 1);
  // Overlapping arrays are copied forward element by element.
  numAxpy(base.data() + 1, base.data(), nan.data(), 15, 0.0);
  for (int i = 1; i <= 15; ++i) EXPECT_EQ(base[i], 0.0) << i;
}

// In the standing state short calls run as plain loops: they must give the kernels' bits, for
// every length around the inline limit and for strides.
TEST(VectorKernels, ShortCallsGiveTheKernelsBits) {
  FpeProbe probe;
  FpeProbe::trapping();
  for (int n = 1; n <= kInlineKernelLimit + 3; ++n) {
    for (int stride : {1, 2, 3}) {
      const std::vector<double> x = mixed(n * stride, n), y0 = mixed(n * stride, n + 5);
      const double got = numDotStrided2(x.data(), stride, y0.data(), stride, n);
      const double want = ddot_(&n, x.data(), &stride, y0.data(), &stride);
      EXPECT_TRUE(sameBits({got}, {want})) << "dot n=" << n << " stride=" << stride << ": " << got << " " << want;
      for (double a : {0.3, -7.0, 0.0}) {
        std::vector<double> y = y0, ref = y0;
        numAxpyStrided(y.data(), stride, x.data(), stride, n, a);
        daxpy_(&n, &a, x.data(), &stride, ref.data(), &stride);
        EXPECT_TRUE(sameBits(y, ref)) << "axpy n=" << n << " stride=" << stride << " a=" << a;
      }
    }
  }
  // A lone negative zero: the sum starting from 0 makes it +0, as the kernel does.
  const double negZero[3] = {-0.0, 0.0, 0.0}, one[3] = {1, 1, 1};
  EXPECT_FALSE(std::signbit(numDot(negZero, one, 3)));
  FpeProbe::masked();
  EXPECT_TRUE(FpeProbe::codes().empty());
}

// The variants for loops that read the state once give the plain calls' bits on every path:
// short and modest, past the inline limit, with a value past the modesty bound (no overflow),
// and with the caller saying the state is not the standing one.
TEST(VectorKernels, StandingVariantsGiveThePlainCallsBits) {
  FpeProbe probe;
  FpeProbe::trapping();
  for (int n = 1; n <= kInlineKernelLimit + 3; ++n) {
    for (bool large : {false, true}) {
      for (bool standing : {true, false}) {
        std::vector<double> x = mixed(n, n), y0 = mixed(n, n + 5);
        if (large) x[n / 2] = 1e300, y0[n / 2] = 1e-300;
        EXPECT_TRUE(sameBits({numDotStanding(x.data(), y0.data(), n, standing)}, {numDot(x.data(), y0.data(), n)}))
            << "dot n=" << n << " large=" << large << " standing=" << standing;
        for (double a : {0.3, -7.0, 0.0, -0.0}) {
          std::vector<double> y = y0, ref = y0;
          numAxpyStanding(y.data(), large ? y0.data() : x.data(), n, a * (large ? 1e-10 : 1), standing);
          numAxpy(ref.data(), ref.data(), large ? y0.data() : x.data(), n, a * (large ? 1e-10 : 1));
          EXPECT_TRUE(sameBits(y, ref)) << "axpy n=" << n << " a=" << a << " large=" << large;
        }
      }
    }
  }
  // The short packed update: rows with zeros, a missing value, a sum past the bound.
  for (int n = 1; n <= 5; ++n) {
    for (int variant = 0; variant < 4; ++variant) {
      std::vector<double> x = mixed(n, n + variant), s0 = mixed(n * (n + 1) / 2, variant);
      if (variant == 1) x[0] = 0;
      if (variant == 2) x[n - 1] = kNaN;
      if (variant == 3) s0[0] = 1e300;
      for (bool standing : {true, false}) {
        std::vector<double> s = s0, ref = s0;
        EXPECT_EQ(numPackedRank1AddShort(x.data(), n, s.data(), standing),
                  numPackedRank1Update(x.data(), n, 1.0, ref.data()));
        EXPECT_TRUE(sameBits(s, ref)) << "rank-1 n=" << n << " variant=" << variant << " standing=" << standing;
      }
    }
  }
  FpeProbe::masked();
  EXPECT_TRUE(FpeProbe::codes().empty());
}

// Large but finite values in a short call still overflow through the kernel: one condition,
// the kernel's result, the standing state after; large values that do not overflow raise nothing.
// The modesty test at its bound, in every position (the paired and the single tail values)
// and with strides: one value at or past 2^501, infinite or NaN makes the whole run immodest.
TEST(VectorKernels, ModestyBoundInEveryPosition) {
  const double below = std::nextafter(std::ldexp(1.0, 501), 0.0);
  struct Case {
    double value;
    bool modest;
  } cases[] = {{below, true},  {-below, true},  {std::ldexp(1.0, 501), false}, {-std::ldexp(1.0, 501), false},
               {1e308, false}, {kInf, false},   {-kInf, false},                {kNaN, false},
               {0.0, true},    {-0.0, true},    {4.9e-324, true}};
  for (int n : {1, 2, 3, 7, 8}) {
    for (int stride : {1, 2, 3}) {
      for (int at = 0; at < n; ++at) {
        for (const auto& c : cases) {
          std::vector<double> x(static_cast<size_t>(n) * stride, 1.5);
          x[static_cast<size_t>(at) * stride] = c.value;
          EXPECT_EQ(numAllModest(x.data(), stride, n), c.modest)
              << "n " << n << " stride " << stride << " at " << at << " value " << c.value;
        }
      }
    }
  }
  // Values between the strided positions are not looked at.
  std::vector<double> gaps = {1.0, kNaN, 2.0, kInf, 3.0};
  EXPECT_TRUE(numAllModest(gaps.data(), 2, 3));
  EXPECT_TRUE(numAllModest(gaps.data(), 1, 0));
}

TEST(VectorKernels, ShortCallsWithLargeValuesStillRaise) {
  struct Case {
    const char* what;
    double x, y, a;
    int expected;
  } cases[] = {
      {"axpy overflows", 1e300, 1e300, 1e10, FPE_FLTOVF},
      {"dot overflows", 1e200, 1e200, 0, FPE_FLTOVF},
      {"large, no overflow", 1e300, 1e-300, 1e-10, 0},
  };
  for (const auto& c : cases) {
    std::vector<double> x(kInlineKernelLimit, c.x), y(kInlineKernelLimit, c.y);
    FpeProbe probe;
    FpeProbe::trapping();
    double r = 0;
    if (c.a != 0) numAxpyInPlace(y.data(), x.data(), kInlineKernelLimit, c.a);
    else r = numDot(x.data(), y.data(), kInlineKernelLimit);
    const uint32_t state = controlWord();
    FpeProbe::masked();
    const std::vector<int> expected = c.expected ? std::vector<int>{c.expected} : std::vector<int>{};
    EXPECT_EQ(FpeProbe::codes(), expected) << c.what;
    EXPECT_EQ(state, kStandingFloatState) << c.what;
    if (c.expected) {
      EXPECT_EQ(c.a != 0 ? y[kInlineKernelLimit - 1] : r, kInf) << c.what;
    }
  }
}

// One floating-point condition per kernel call, by priority, and the standing state after.
TEST(VectorKernels, KernelRaisesAtMostOneExceptionByPriority) {
  struct Case {
    const char* what;
    std::vector<double> x, y;
    int expected;  // si_code, 0 for none
  } cases[] = {
      {"products overflow and sum to inf - inf", {1e200, 1e200, 1}, {1e200, -1e200, 1}, FPE_FLTOVF},
      {"inf * 0", {kInf, 1, 1}, {0, 1, 1}, FPE_FLTINV},
      {"inf - inf", {kInf, kInf, 0}, {1, -1, 0}, FPE_FLTINV},
      {"plain", {1, 2, 3}, {4, 5, 6}, 0},
      {"underflow only", {1e-200, 1e-200, 0}, {1e-200, 1e-200, 0}, 0},
  };
  for (const auto& c : cases) {
    FpeProbe probe;
    FpeProbe::trapping();
    const double r = numDotKernel(c.x.data(), c.y.data(), 3);
    const uint32_t state = controlWord();
    FpeProbe::masked();
    const std::vector<int> expected = c.expected ? std::vector<int>{c.expected} : std::vector<int>{};
    EXPECT_EQ(FpeProbe::codes(), expected) << c.what;
    EXPECT_EQ(state, kStandingFloatState) << c.what;
    if (c.expected) {
      EXPECT_TRUE(std::isnan(r)) << c.what;  // the kernel's own result comes back
    }
  }
}

TEST(VectorKernels, EveryKernelPathRaisesAndRestores) {
  std::vector<double> y{kInf, 0, 0, 0}, x{kInf, 0, 0, 0}, neg{-kInf, 0, 0, 0};
  struct Case {
    const char* what;
    void (*call)(std::vector<double>&, std::vector<double>&, std::vector<double>&);
  } cases[] = {
      {"numAxpy in place", [](auto& y, auto& x, auto&) { numAxpy(y.data(), y.data(), x.data(), 4, -1.0); }},
      {"numAxpyInPlace", [](auto& y, auto& x, auto&) { numAxpyInPlace(y.data(), x.data(), 3, -1.0); }},
      {"numAxpyStrided", [](auto& y, auto& x, auto&) { numAxpyStrided(y.data(), 1, x.data(), 1, 3, -1.0); }},
      {"numVecAdd in place", [](auto& y, auto&, auto& n) { numVecAdd(y.data(), y.data(), n.data(), 4); }},
      {"numDotStrided", [](auto& y, auto&, auto&) {
         const double zero[3] = {0, 0, 0};
         (void)numDotStrided(y.data(), 1, zero, 3);
       }},
      {"numDotStrided2", [](auto& y, auto&, auto&) {
         const double zero[3] = {0, 0, 0};
         (void)numDotStrided2(y.data(), 1, zero, 1, 3);
       }},
      {"numDot", [](auto& y, auto&, auto&) {
         const double zero[4] = {0, 0, 0, 0};
         (void)numDot(y.data(), zero, 4);
       }},
  };
  for (const auto& c : cases) {
    std::vector<double> yy = y, xx = x, nn = neg;
    FpeProbe probe;
    FpeProbe::trapping();
    c.call(yy, xx, nn);
    const uint32_t state = controlWord();
    FpeProbe::masked();
    EXPECT_EQ(FpeProbe::codes(), std::vector<int>{FPE_FLTINV}) << c.what;
    EXPECT_EQ(state, kStandingFloatState) << c.what;
  }
  {
    FpeProbe probe;
    FpeProbe::trapping();
    const double big[] = {-DBL_MAX, -DBL_MAX, 1};
    EXPECT_EQ(numAbsSumStrided(big, 1, 3), kInf);
    FpeProbe::masked();
    EXPECT_EQ(FpeProbe::codes(), std::vector<int>{FPE_FLTOVF});
  }
}

TEST(VectorKernels, StandingStateAfterKernelWhateverTheCallerHad) {
  FpeProbe probe;
  const double third[] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
  // Round toward zero, everything masked, flush to zero: the kernel call ends in the standing state.
  _mm_setcsr(0x1F80 | 0x6000 | 0x8000);
  (void)numDotKernel(third, third, 1);
  EXPECT_EQ(controlWord(), kStandingFloatState);
  _mm_setcsr(0x1F80);
  (void)numDotKernel(third, third, 3);
  EXPECT_EQ(controlWord(), kStandingFloatState);
  EXPECT_TRUE(flags() & 0x20) << "the kernel's inexact flag is kept";
  // Inline paths and the index of the maximum leave the caller's state alone.
  _mm_setcsr(0x1F80 | 0x6000);
  (void)numDot(third, third, 2);
  (void)numMaxAbs(third, 3);
  double w[2] = {1, 2};
  numAxpyInPlace(w, third, 2, 3.0);
  EXPECT_EQ(_mm_getcsr() & ~0x3Fu, 0x1F80u | 0x6000u);
  FpeProbe::masked();
  EXPECT_TRUE(FpeProbe::codes().empty());
}

// Through the host: a raised condition stops the step with a floating-point error.
TEST(VectorKernels, RaisedConditionReachesTheHostHandler) {
  test::TestSession host;
  const double x[] = {kInf, 1, 1}, y[] = {0, 1, 1};
  bool returned = false;
  const int rc = host.runAsStep([&] {
    (void)numDotKernel(x, y, 3);
    returned = true;
  });
  EXPECT_FALSE(returned);
  EXPECT_EQ(rc, kRunErrorStop);
  EXPECT_NE(host.log().find("invalid operation"), std::string::npos) << host.log();
}

}  // namespace
}  // namespace qtx
