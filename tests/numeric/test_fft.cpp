// The mixed-radix FFT against a direct DFT, its factor lists and its packed real output.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "numeric/fft.h"

using namespace qtx;

namespace {

// Tests the FFT in three layers: the factor list chosen for a length, the complex transform, and
// the real transform with its packed output. Expected spectra come from a slow direct sum over
// reproducible input or from short cases worked by hand. The transforms work in place and return 0
// on success and 1 for a length or sign they reject, so the input has to be copied or transformed
// directly before the call. Results are unscaled sums for both signs.
std::vector<int32_t> factors(int32_t n, int32_t* kt = nullptr, int32_t* maxf = nullptr, int32_t* maxp = nullptr) {
  // f and p carry the limits in and the results out: for 30 they come back as 5, the largest
  // factor, and 30, the square-free product.
  int32_t list[kFftMaxFactors], m = -1, squares = -1, f = kFftMaxFactor, p = kFftMaxSquareFree;
  numFftFactorize(list, n, &m, &squares, &f, &p);
  if (kt) *kt = squares;
  if (maxf) *maxf = f;
  if (maxp) *maxp = p;
  // A rejected length has to report m = 0, which gives the empty list the tests expect.
  return std::vector<int32_t>(list, list + m);
}

std::vector<double> signal(int n) {
  std::vector<double> x(n);
  uint32_t seed = 77u + n;
  // The length is part of the seed, so signals of different lengths are unrelated rather than
  // prefixes of one another.
  for (double& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = (seed >> 8) / 8388608.0 - 1;
  }
  return x;
}

// Direct sum: X_k = sum_j x_j exp(isign 2 pi i j k / n), in long double.
void direct(const std::vector<double>& re, const std::vector<double>& im, int isign, std::vector<double>& outRe,
            std::vector<double>& outIm) {
  const size_t n = re.size();
  outRe.assign(n, 0);
  outIm.assign(n, 0);
  const long double twoPi = 6.283185307179586476925286766559L;
  for (size_t k = 0; k < n; ++k) {
    long double sr = 0, si = 0;
    for (size_t j = 0; j < n; ++j) {
      // Reducing j * k modulo n first keeps the angle within one turn, where sine and cosine lose
      // no digits: for n = 1000 and j = k = 999 the product 998001 becomes 1.
      const long double angle = isign * twoPi * static_cast<long double>((j * k) % n) / n;
      const long double c = std::cos(angle), s = std::sin(angle);
      sr += re[j] * c - im[j] * s;
      si += re[j] * s + im[j] * c;
    }
    outRe[k] = static_cast<double>(sr);
    outIm[k] = static_cast<double>(si);
  }
}

}  // namespace

TEST(Fft, FactorLists) {
  int32_t kt = 0, maxf = 0, maxp = 0;
  // Square factors are split into mirrored halves around the square-free part: 64 = (4 * 2)^2
  // gives 4, 2 | 2, 4. The count of 2 is the number of factors in one half.
  EXPECT_EQ(factors(64, &kt), (std::vector<int32_t>{4, 2, 2, 4}));
  EXPECT_EQ(kt, 2);
  EXPECT_EQ(factors(12), (std::vector<int32_t>{2, 3, 2}));
  EXPECT_EQ(factors(30, &kt, &maxf, &maxp), (std::vector<int32_t>{2, 3, 5}));
  EXPECT_EQ(kt, 0);
  EXPECT_EQ(maxf, 5);
  EXPECT_EQ(maxp, 30);
  EXPECT_EQ(factors(46), (std::vector<int32_t>{2, 23}));
  EXPECT_EQ(factors(29), std::vector<int32_t>{});
  EXPECT_EQ(factors(2310), std::vector<int32_t>{});
  EXPECT_EQ(factors(225, &kt, &maxf, &maxp), (std::vector<int32_t>{3, 5, 5, 3}));
  // 225 = (3 * 5)^2 has no square-free part, so its product is the empty one, 1.
  EXPECT_EQ(maxp, 1);
  // The factorisation of 0 (or less) has no end: rejected.
  EXPECT_EQ(factors(0), std::vector<int32_t>{});
  EXPECT_EQ(factors(-16), std::vector<int32_t>{});
  // More factors than the list holds (2^24 would need twelve).
  EXPECT_EQ(factors(1 << 24), std::vector<int32_t>{});
}

TEST(Fft, ComplexTransformEqualsDirectSum) {
  for (int n : {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 16, 18, 25, 27, 30, 36, 48, 49, 60, 64, 100, 105, 121, 144, 243,
                 360, 529, 1000, 1024}) {
    for (int isign : {1, -1}) {
      // Taking n + 1 values and dropping the last gives an imaginary part from another seed but of
      // the same length.
      std::vector<double> re = signal(n), im = signal(n + 1);
      im.pop_back();
      std::vector<double> wantRe, wantIm;
      direct(re, im, isign, wantRe, wantIm);
      ASSERT_EQ(numFftComplex(re.data(), im.data(), n, n, n, isign), 0) << n;
      // Rounding errors grow with the length, so the bound does too: at n = 1024 it is 1e-13 * 32
      // * 4 = 1.28e-11.
      const double tol = 1e-13 * std::sqrt(static_cast<double>(n)) * 4;
      for (int k = 0; k < n; ++k) {
        ASSERT_NEAR(re[k], wantRe[k], tol) << "n " << n << " k " << k << " isign " << isign;
        ASSERT_NEAR(im[k], wantIm[k], tol) << "n " << n << " k " << k << " isign " << isign;
      }
    }
  }
  double a[2] = {1, 2}, b[2] = {0, 0};
  EXPECT_EQ(numFftComplex(a, b, 1, 1, 1, 1), 1);
  // The sign of the exponent must not be 0.
  EXPECT_EQ(numFftComplex(a, b, 2, 2, 2, 0), 1);
  std::vector<double> re(58, 1), im(58, 0);
  EXPECT_EQ(numFftComplex(re.data(), im.data(), 29, 29, 29, 1), 1);
  // 2 3 5 7: the square-free product 210 is beyond the limit (the real path halves it).
  std::vector<double> r210(210, 1), i210(210, 0);
  EXPECT_EQ(numFftComplex(r210.data(), i210.data(), 210, 210, 210, 1), 1);
}

TEST(Fft, TwoDimensionalTransformBySpans) {
  // A 6 x 10 array: the first index by span 6 within 60 values, the second by span 60.
  const int n1 = 6, n2 = 10, total = n1 * n2;
  std::vector<double> re = signal(total), im(total, 0);
  const std::vector<double> x = re;
  // Value (j1, j2) sits at j2 * n1 + j1, so j1 runs fastest. This pass transforms the ten runs of
  // 6; the next one works across them, on elements 6 apart.
  ASSERT_EQ(numFftComplex(re.data(), im.data(), total, n1, n1, -1), 0);
  ASSERT_EQ(numFftComplex(re.data(), im.data(), total, n2, total, -1), 0);
  const double twoPi = 6.283185307179586;
  for (int k1 = 0; k1 < n1; ++k1)
    for (int k2 = 0; k2 < n2; ++k2) {
      double sr = 0, si = 0;
      for (int j1 = 0; j1 < n1; ++j1)
        for (int j2 = 0; j2 < n2; ++j2) {
          const double angle = -twoPi * (static_cast<double>(j1 * k1) / n1 + static_cast<double>(j2 * k2) / n2);
          sr += x[j2 * n1 + j1] * std::cos(angle);
          si += x[j2 * n1 + j1] * std::sin(angle);
        }
      EXPECT_NEAR(re[k2 * n1 + k1], sr, 1e-12);
      EXPECT_NEAR(im[k2 * n1 + k1], si, 1e-12);
    }
}

TEST(Fft, RealSeriesExamples) {
  double re[5] = {1, 0, 0, 0}, im[5];
  ASSERT_EQ(numFft(re, im, 4, 1), 0);
  EXPECT_NEAR(re[0], 1, 1e-15);
  EXPECT_NEAR(re[1], 1, 1e-15);
  EXPECT_NEAR(re[2], 1, 1e-15);
  EXPECT_NEAR(re[3], 0, 1e-15);
  // A pulse at index 1 has X_k = exp(isign i pi k / 2), so the real parts are 1, 0, -1. Slot 3
  // holds the imaginary part of X_1 and is the only one to change with the sign.
  const double expected[2][4] = {{1, 0, -1, 1}, {1, 0, -1, -1}};
  for (int s = 0; s < 2; ++s) {
    double x[4] = {0, 1, 0, 0}, y[4];
    ASSERT_EQ(numFft(x, y, 4, s == 0 ? 1 : -1), 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], expected[s][i], 1e-15) << s << " " << i;
  }
  double two[2] = {3, 5}, twoIm[2];
  ASSERT_EQ(numFft(two, twoIm, 2, 1), 0);
  // For length 2 both outputs are real, 3 + 5 and 3 - 5, and no slot is left for an imaginary
  // part.
  EXPECT_EQ(two[0], 8);
  EXPECT_EQ(two[1], -2);
  std::vector<double> bad(58, 1), badIm(58);
  // The real path halves an even length first, and 58 / 2 = 29 is a prime beyond the limit. In the
  // same way 4620 becomes 2310, whose square-free product is too large.
  EXPECT_EQ(numFft(bad.data(), badIm.data(), 58, 1), 1);
  std::vector<double> big(4620, 1), bigIm(4620);
  EXPECT_EQ(numFft(big.data(), bigIm.data(), 4620, 1), 1);
  EXPECT_EQ(numFft(re, im, 1, 1), 1);
}

TEST(Fft, PackedRealOutputEqualsDirectSum) {
  for (int n : {4, 5, 12, 30, 46, 64, 99, 210, 1000}) {
    for (int isign : {1, -1}) {
      std::vector<double> x = signal(n), zeros(n, 0), wantRe, wantIm;
      direct(x, zeros, isign, wantRe, wantIm);
      std::vector<double> re = x, im(n);
      ASSERT_EQ(numFft(re.data(), im.data(), n, isign), 0) << n;
      const int half = n / 2;
      const double tol = 1e-12;
      for (int k = 0; k <= half; ++k) {
        EXPECT_NEAR(re[k], wantRe[k], tol) << n << " Re " << k;
        EXPECT_NEAR(im[k], wantIm[k], tol) << n << " Im " << k;
      }
      // The real array keeps Re X_0 to Re X_half and then Im X_1 onwards: for n = 5, half is 2 and
      // slots 3 and 4 hold Im X_1 and Im X_2. For even n this leaves out Im X_half, which is 0 for
      // real input.
      for (int j = half + 1; j < n; ++j) EXPECT_NEAR(re[j], wantIm[j - half], tol) << n << " packed " << j;
    }
  }
}
