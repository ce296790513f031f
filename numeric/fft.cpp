/*
 * Computes unscaled discrete Fourier transforms in place on separate arrays of real and imaginary
 * parts. numFft takes a real series: an even length whose half factors is folded into a complex
 * series of half the length, transformed by numFftComplex and unfolded by numFftRealPost, while
 * other lengths go through the complex transform whole. numFftComplex checks its arguments, has
 * the length split into factors and hands the list to mixedRadix, which makes one pass per factor
 * and then puts the scrambled results in order. The factor limits are also the sizes of the stack
 * buffers there.
 */
#include "numeric/fft.h"

#include <cmath>
#include <cstring>

namespace qtx {
namespace {

// Factorisation into a list with room for `capacity` factors; false on failure.
bool factorize(int32_t n, int32_t* nfac, int32_t capacity, int32_t* m, int32_t* kt, int32_t* maxf, int32_t* maxp) {
  // The limits are copied because the same variables take the results at the end. As an example,
  // 720 gives 4 for its factor 16, 3 for its 9, then the single 5; mirrored, the list is 4, 3, 5,
  // 3, 4 with two square factors and a square-free product of 5.
  const int32_t limitF = *maxf, limitP = *maxp;
  *m = 0;
  // 0 is divisible by everything: without this the factor loop never ends.
  if (n < 1) return false;
  int32_t count = 0, squares = 0, product = 1;
  auto add = [&](int32_t f) {
    if (count >= capacity) return false;
    nfac[count++] = f;
    return true;
  };
  while (n % 16 == 0) {
    if (!add(4)) return false;
    n /= 16;
  }
  for (int32_t j = 3; j * j <= n; j += 2) {
    while (n % (j * j) == 0) {
      if (j > limitF || !add(j)) return false;
      n /= j * j;
    }
  }
  // The product limit refuses 210 = 2 * 3 * 5 * 7 although each factor is small, because the
  // reordering keeps a table with one entry for each number below the product.
  auto addSquareFree = [&](int32_t f) {
    if (f > limitF) return false;
    product *= f;
    if (product > limitP) return false;
    return add(f);
  };
  if (n <= 3) {
    squares = count;
    if (n != 1 && !addSquareFree(n)) return false;
  } else {
    if (n % 4 == 0) {
      if (!add(2)) return false;
      n /= 4;
    }
    squares = count;
    // The squares are gone by now, so a prime divides at most once and one division per j is
    // enough.
    for (int32_t j = 2; j * j <= n; j = j == 2 ? 3 : j + 2) {
      if (n % j == 0) {
        if (!addSquareFree(j)) return false;
        n /= j;
      }
    }
    if (n > 1 && !addSquareFree(n)) return false;
  }
  for (int32_t j = squares - 1; j >= 0; --j)
    if (!add(nfac[j])) return false;
  int32_t largest = 0;
  for (int32_t j = 0; j < count; ++j)
    if (nfac[j] > largest) largest = nfac[j];
  *m = count;
  *kt = squares;
  *maxf = largest;
  *maxp = product;
  return true;
}

// Singleton's mixed-radix transform, in the index arithmetic of its published form (1-based).
void mixedRadix(double* aa, double* bb, int32_t ntot, int32_t n, int32_t nspan, int32_t isn, int32_t* nfacIn, int32_t m,
                int32_t kt, int32_t maxf) {
#define A(x) aa[(x)-1]
#define B(x) bb[(x)-1]
#define NFAC(x) nfac[(x)-1]
#define NP(x) np[(x)-1]
#define AT(x) at[(x)-1]
#define BT(x) bt[(x)-1]
#define CK(x) ck[(x)-1]
#define SK(x) sk[(x)-1]
  // A private copy, because the reordering overwrites the list with running products; the extra
  // place takes the 1 stored behind the last factor.
  int32_t nfac[kFftMaxFactors + 1];
  for (int32_t j = 0; j < m; ++j) nfac[j] = nfacIn[j];
  int32_t np[kFftMaxSquareFree];
  double at[kFftMaxFactor], bt[kFftMaxFactor], ck[kFftMaxFactor], sk[kFftMaxFactor];

  double c72 = 0.3090169943749475, s72 = 0.9510565162951536, s120 = 0.8660254037844387, rad = 6.283185307179586;
  int32_t inc = isn;
  // The sign of the exponent lives in the sines and in one branch of the factor 4 pass; from here
  // on inc is a positive stride.
  if (isn < 0) {
    s72 = -s72;
    s120 = -s120;
    rad = -rad;
    inc = -inc;
  }
  int32_t nt = inc * ntot;
  const int32_t ks = inc * nspan;
  int32_t kspan = ks;
  int32_t nn = nt - inc;
  // Distance between neighbouring values of one series: 1 for a single series at stride 1, but 3
  // when nspan is 12 and n is 4.
  int32_t jc = ks / n;
  const double radf = rad * jc * 0.5;
  int32_t i = 0, jf = 0;
  int32_t j = 0, jj = 0, k = 0, k1 = 0, k2 = 0, k3 = 0, k4 = 0, kk = 0, kspnn = 0;
  double sd = 0, cd = 0, c1 = 0, s1 = 0, c2 = 0, s2 = 0, c3 = 0, s3 = 0;
  double ak = 0, bk = 0, aj = 0, bj = 0, akp = 0, akm = 0, ajp = 0, ajm = 0, bkp = 0, bkm = 0, bjp = 0, bjm = 0;
  double a0 = 0, b0 = 0;

L100:
  // Each pass starts here. The rotation step is 2 pi jc / kspan, and cd = 1 - cos comes from the
  // squared sine of the half angle, which keeps its digits when the step is small.
  sd = radf / kspan;
  cd = 2.0 * std::sin(sd) * std::sin(sd);
  sd = std::sin(sd + sd);
  kk = 1;
  ++i;
  if (NFAC(i) != 2) goto L400;
  // Factor 2, rotation included.
  kspan /= 2;
  k1 = kspan + 2;
L210:
  k2 = kk + kspan;
  ak = A(k2);
  bk = B(k2);
  A(k2) = A(kk) - ak;
  B(k2) = B(kk) - bk;
  A(kk) = A(kk) + ak;
  B(kk) = B(kk) + bk;
  kk = k2 + kspan;
  if (kk <= nn) goto L210;
  kk -= nn;
  if (kk <= jc) goto L210;
  // kk stands at jc + 1 here, so it exceeds kspan when the span has shrunk to jc, which means that
  // the last pass is done.
  if (kk > kspan) goto L800;
L220:
  c1 = 1.0 - cd;
  s1 = sd;
L230:
  k2 = kk + kspan;
  ak = A(kk) - A(k2);
  bk = B(kk) - B(k2);
  A(kk) = A(kk) + A(k2);
  B(kk) = B(kk) + B(k2);
  A(k2) = c1 * ak - s1 * bk;
  B(k2) = s1 * ak + c1 * bk;
  kk = k2 + kspan;
  if (kk < nt) goto L230;
  k2 = kk - nt;
  // The angle pi minus the current one has the same sine and the opposite cosine, so the mirrored
  // elements are done with c1 negated before the angle moves on.
  c1 = -c1;
  kk = k1 - k2;
  if (kk > k2) goto L230;
  ak = c1 - (cd * c1 + sd * s1);
  s1 = (sd * c1 - cd * s1) + s1;
  // Rounding makes the recurrence drift off the unit circle. 0.5 / r^2 + 0.5 approximates 1 / r
  // near 1: a squared length of 1.0002 gives 0.99990002, which brings the length back to 1 within
  // 1e-8.
  c1 = 0.5 / (ak * ak + s1 * s1) + 0.5;
  s1 = c1 * s1;
  c1 = c1 * ak;
  kk += jc;
  if (kk < k2) goto L230;
  k1 = k1 + inc + inc;
  kk = (k1 - kspan) / 2 + jc;
  if (kk <= jc + jc) goto L220;
  goto L100;

L320:  // factor 3
  k1 = kk + kspan;
  k2 = k1 + kspan;
  ak = A(kk);
  bk = B(kk);
  aj = A(k1) + A(k2);
  bj = B(k1) + B(k2);
  A(kk) = ak + aj;
  B(kk) = bk + bj;
  ak = -0.5 * aj + ak;
  bk = -0.5 * bj + bk;
  aj = (A(k1) - A(k2)) * s120;
  bj = (B(k1) - B(k2)) * s120;
  A(k1) = ak - bj;
  B(k1) = bk + aj;
  A(k2) = ak + bj;
  B(k2) = bk - aj;
  kk = k2 + kspan;
  if (kk < nn) goto L320;
  kk -= nn;
  if (kk <= kspan) goto L320;
  goto L700;

L400:  // factor 4
  if (NFAC(i) != 4) goto L600;
  kspnn = kspan;
  kspan /= 4;
L410:
  c1 = 1.0;
  s1 = 0;
L420:
  k1 = kk + kspan;
  k2 = k1 + kspan;
  k3 = k2 + kspan;
  akp = A(kk) + A(k2);
  akm = A(kk) - A(k2);
  ajp = A(k1) + A(k3);
  ajm = A(k1) - A(k3);
  A(kk) = akp + ajp;
  ajp = akp - ajp;
  bkp = B(kk) + B(k2);
  bkm = B(kk) - B(k2);
  bjp = B(k1) + B(k3);
  bjm = B(k1) - B(k3);
  B(kk) = bkp + bjp;
  bjp = bkp - bjp;
  if (isn < 0) goto L450;
  akp = akm - bjm;
  akm = akm + bjm;
  bkp = bkm + ajm;
  bkm = bkm - ajm;
  // At angle zero no rotation is needed, and c2 to s3 do not belong to this pass until L440 has
  // set them.
  if (s1 == 0.0) goto L460;
L430:
  A(k1) = akp * c1 - bkp * s1;
  B(k1) = akp * s1 + bkp * c1;
  A(k2) = ajp * c2 - bjp * s2;
  B(k2) = ajp * s2 + bjp * c2;
  A(k3) = akm * c3 - bkm * s3;
  B(k3) = akm * s3 + bkm * c3;
  kk = k3 + kspan;
  if (kk <= nt) goto L420;
L440:
  c2 = c1 - (cd * c1 + sd * s1);
  s1 = (sd * c1 - cd * s1) + s1;
  c1 = 0.5 / (c2 * c2 + s1 * s1) + 0.5;
  s1 = c1 * s1;
  c1 = c1 * c2;
  // Twice and three times the angle, for the outputs at k2 and k3.
  c2 = c1 * c1 - s1 * s1;
  s2 = 2.0 * c1 * s1;
  c3 = c2 * c1 - s2 * s1;
  s3 = c2 * s1 + s2 * c1;
  kk = kk - nt + jc;
  if (kk <= kspan) goto L420;
  kk = kk - kspan + inc;
  if (kk <= jc) goto L410;
  if (kspan == jc) goto L800;
  goto L100;
L450:
  akp = akm + bjm;
  akm = akm - bjm;
  bkp = bkm - ajm;
  bkm = bkm + ajm;
  if (s1 != 0.0) goto L430;
L460:
  A(k1) = akp;
  B(k1) = bkp;
  A(k2) = ajp;
  B(k2) = bjp;
  A(k3) = akm;
  B(k3) = bkm;
  kk = k3 + kspan;
  if (kk <= nt) goto L420;
  goto L440;

L510:  // factor 5
  // Cosine and sine of 144 degrees by the double-angle formulas; s2 inherits the sign of s72.
  c2 = c72 * c72 - s72 * s72;
  s2 = 2.0 * c72 * s72;
L520:
  k1 = kk + kspan;
  k2 = k1 + kspan;
  k3 = k2 + kspan;
  k4 = k3 + kspan;
  akp = A(k1) + A(k4);
  akm = A(k1) - A(k4);
  bkp = B(k1) + B(k4);
  bkm = B(k1) - B(k4);
  ajp = A(k2) + A(k3);
  ajm = A(k2) - A(k3);
  bjp = B(k2) + B(k3);
  bjm = B(k2) - B(k3);
  a0 = A(kk);
  b0 = B(kk);
  A(kk) = a0 + akp + ajp;
  B(kk) = b0 + bkp + bjp;
  ak = akp * c72 + ajp * c2 + a0;
  bk = bkp * c72 + bjp * c2 + b0;
  aj = akm * s72 + ajm * s2;
  bj = bkm * s72 + bjm * s2;
  A(k1) = ak - bj;
  A(k4) = ak + bj;
  B(k1) = bk + aj;
  B(k4) = bk - aj;
  ak = akp * c2 + ajp * c72 + a0;
  bk = bkp * c2 + bjp * c72 + b0;
  aj = akm * s2 - ajm * s72;
  bj = bkm * s2 - bjm * s72;
  A(k2) = ak - bj;
  A(k3) = ak + bj;
  B(k2) = bk + aj;
  B(k3) = bk - aj;
  kk = k4 + kspan;
  if (kk < nn) goto L520;
  kk -= nn;
  if (kk <= kspan) goto L520;
  goto L700;

L600:  // other odd factors
  k = NFAC(i);
  kspnn = kspan;
  kspan /= k;
  if (k == 3) goto L320;
  if (k == 5) goto L510;
  // The tables of an earlier pass serve again when the factor is the same.
  if (k == jf) goto L640;
  jf = k;
  s1 = rad / k;
  c1 = std::cos(s1);
  s1 = std::sin(s1);
  CK(jf) = 1.0;
  SK(jf) = 0.0;
  j = 1;
L630:
  // Fills the tables from both ends, since entry k - j is the conjugate of entry j: for factor 7,
  // entries 1, 2 and 3 also give 6, 5 and 4.
  CK(j) = CK(k) * c1 + SK(k) * s1;
  SK(j) = CK(k) * s1 - SK(k) * c1;
  --k;
  CK(k) = CK(j);
  SK(k) = -SK(j);
  ++j;
  if (j < k) goto L630;
L640:
  k1 = kk;
  k2 = kk + kspnn;
  a0 = A(kk);
  b0 = B(kk);
  ak = a0;
  bk = b0;
  j = 1;
  k1 += kspan;
L650:
  k2 -= kspan;
  ++j;
  // Sums go to the even places and differences to the odd ones; below, the former meet the cosines
  // and the latter the sines.
  AT(j) = A(k1) + A(k2);
  ak = AT(j) + ak;
  BT(j) = B(k1) + B(k2);
  bk = BT(j) + bk;
  ++j;
  AT(j) = A(k1) - A(k2);
  BT(j) = B(k1) - B(k2);
  k1 += kspan;
  if (k1 < k2) goto L650;
  A(kk) = ak;
  B(kk) = bk;
  k1 = kk;
  k2 = kk + kspnn;
  j = 1;
L660:
  k1 += kspan;
  k2 -= kspan;
  jj = j;
  ak = a0;
  bk = b0;
  aj = 0.0;
  bj = 0.0;
  k = 1;
L670:
  ++k;
  ak = AT(k) * CK(jj) + ak;
  bk = BT(k) * CK(jj) + bk;
  ++k;
  aj = AT(k) * SK(jj) + aj;
  bj = BT(k) * SK(jj) + bj;
  jj += j;
  // jj runs through the multiples of j modulo the factor: 3, 6, 2 for factor 7 and j = 3.
  if (jj > jf) jj -= jf;
  if (k < jf) goto L670;
  k = jf - j;
  A(k1) = ak - bj;
  B(k1) = bk + aj;
  A(k2) = ak + bj;
  B(k2) = bk - aj;
  ++j;
  if (j < k) goto L660;
  kk += kspnn;
  if (kk <= nn) goto L640;
  kk -= nn;
  if (kk <= kspan) goto L640;

L700:  // rotation factors (except for factors 2 and 4)
  if (i == m) goto L800;
  // Offset 0 needs no rotation, so the start is one column in; adding kspan below passes over the
  // first block for the same reason.
  kk = jc + 1;
L710:
  c2 = 1.0 - cd;
  s1 = sd;
L720:
  c1 = c2;
  s2 = s1;
  kk += kspan;
L730:
  ak = A(kk);
  A(kk) = c2 * ak - s2 * B(kk);
  B(kk) = s2 * ak + c2 * B(kk);
  kk += kspnn;
  if (kk <= nt) goto L730;
  ak = s1 * s2;
  s2 = s1 * c2 + c1 * s2;
  c2 = c1 * c2 - ak;
  kk = kk - nt + kspan;
  if (kk <= kspnn) goto L730;
  c2 = c1 - (cd * c1 + sd * s1);
  s1 = s1 + (sd * c1 - cd * s1);
  c1 = 0.5 / (c2 * c2 + s1 * s1) + 0.5;
  s1 = c1 * s1;
  c2 = c1 * c2;
  kk = kk - kspnn + jc;
  if (kk <= kspan) goto L720;
  kk = kk - kspan + jc + inc;
  if (kk <= jc + jc) goto L710;
  goto L100;

L800:  // reorder: square factors by digit reversal
  // NP holds the spans of a digit-reversed counter, filled from both ends because the factor list
  // is mirrored. For 16 = 4 * 4 at stride 1 they are 16, 4, 1, and the first exchange is between
  // positions 2 and 5.
  NP(1) = ks;
  if (kt == 0) goto L890;
  k = kt + kt + 1;
  if (m < k) --k;
  j = 1;
  NP(k + 1) = jc;
L810:
  NP(j + 1) = NP(j) / NFAC(j);
  NP(k) = NP(k + 1) * NFAC(j);
  ++j;
  --k;
  if (j < k) goto L810;
  k3 = NP(k + 1);
  kspan = NP(2);
  kk = jc + 1;
  k2 = kspan + 1;
  j = 1;
  if (n != ntot) goto L850;
L820:  // one series
  ak = A(kk);
  A(kk) = A(k2);
  A(k2) = ak;
  bk = B(kk);
  B(kk) = B(k2);
  B(k2) = bk;
  kk += inc;
  k2 = kspan + k2;
  if (k2 < ks) goto L820;
L830:
  k2 -= NP(j);
  ++j;
  k2 = NP(j + 1) + k2;
  if (k2 > NP(j)) goto L830;
  j = 1;
L840:
  // Exchanging under kk < k2 alone handles each pair once and leaves fixed positions where they
  // are.
  if (kk < k2) goto L820;
  kk += inc;
  k2 = kspan + k2;
  if (k2 < ks) goto L840;
  if (kk < ks) goto L830;
  jc = k3;
  goto L890;
L850:  // several series
  k = kk + jc;
L860:
  ak = A(kk);
  A(kk) = A(k2);
  A(k2) = ak;
  bk = B(kk);
  B(kk) = B(k2);
  B(k2) = bk;
  kk += inc;
  k2 += inc;
  if (kk < k) goto L860;
  kk = kk + ks - jc;
  k2 = k2 + ks - jc;
  if (kk < nt) goto L850;
  k2 = k2 - nt + kspan;
  kk = kk - nt + jc;
  if (k2 < ks) goto L850;
L870:
  k2 -= NP(j);
  ++j;
  k2 = NP(j + 1) + k2;
  if (k2 > NP(j)) goto L870;
  j = 1;
L880:
  if (kk < k2) goto L850;
  kk += jc;
  k2 = kspan + k2;
  if (k2 < ks) goto L880;
  if (kk < ks) goto L870;
  jc = k3;
L890:  // square-free factors by permutation cycles
  // With at most one square-free factor the digit reversal has finished the reordering.
  if (2 * kt + 1 >= m) return;
  kspnn = NP(kt + 1);
  j = m - kt;
  // The square-free entries become products of themselves and those behind them: 2, 3 turns into
  // 6, 3, 1. The loop around L904 then counts in mixed radix and for this case fills NP with 3, 1,
  // 4, 2, 5.
  NFAC(j + 1) = 1;
L900:
  NFAC(j) = NFAC(j) * NFAC(j + 1);
  --j;
  if (j != kt) goto L900;
  ++kt;
  nn = NFAC(kt) - 1;
  jj = 0;
  j = 0;
  goto L906;
L902:
  jj -= k2;
  k2 = kk;
  ++k;
  kk = NFAC(k);
L904:
  jj = kk + jj;
  if (jj >= k2) goto L902;
  NP(j) = jj;
L906:
  k2 = NFAC(kt);
  k = kt + 1;
  kk = NFAC(k);
  ++j;
  if (j <= nn) goto L904;
  j = 0;
  goto L914;
L910:
  // Follows a cycle and negates the entries it passes, leaving the first one positive as the mark
  // for the moves below. Of 3, 1, 4, 2, 5 the leading 3 stays positive; the fixed 5 is negated
  // too.
  k = kk;
  kk = NP(k);
  NP(k) = -kk;
  if (kk != j) goto L910;
  k3 = kk;
L914:
  ++j;
  kk = NP(j);
  if (kk < 0) goto L914;
  if (kk != j) goto L910;
  NP(j) = -j;
  if (j != nn) goto L914;
  maxf = inc * maxf;
  goto L950;
L924:
  --j;
  if (NP(j) < 0) goto L924;
  jj = jc;
L926:
  kspan = jj;
  // A saved block has to fit AT and BT, so a longer one moves in pieces of at most maxf values.
  if (jj > maxf) kspan = maxf;
  jj -= kspan;
  k = NP(j);
  kk = jc * k + i + jj;
  k1 = kk + kspan;
  k2 = 0;
L928:
  // The first block of a cycle is set aside, the others shift along it, and the saved block fills
  // the last gap at L940.
  ++k2;
  AT(k2) = A(k1);
  BT(k2) = B(k1);
  k1 -= inc;
  if (k1 != kk) goto L928;
L932:
  k1 = kk + kspan;
  k2 = k1 - jc * (k + NP(k));
  k = -NP(k);
L936:
  A(k1) = A(k2);
  B(k1) = B(k2);
  k1 -= inc;
  k2 -= inc;
  if (k1 != kk) goto L936;
  kk = k2;
  if (k != j) goto L932;
  k1 = kk + kspan;
  k2 = 0;
L940:
  ++k2;
  A(k1) = AT(k2);
  B(k1) = BT(k2);
  k1 -= inc;
  if (k1 != kk) goto L940;
  if (jj != 0) goto L926;
  if (j != 1) goto L924;
L950:
  // Repeats the moves for each span of kspnn, from the end of the data towards its start.
  j = k3 + 1;
  nt -= kspnn;
  i = nt - inc + 1;
  if (nt >= 0) goto L924;
#undef A
#undef B
#undef NFAC
#undef NP
#undef AT
#undef BT
#undef CK
#undef SK
}

}  // namespace

// Works on a local list and copies of the limits, so a failure changes nothing but *m.
void numFftFactorize(int32_t* nfac, int32_t n, int32_t* m, int32_t* kt, int32_t* maxf, int32_t* maxp) {
  int32_t list[kFftMaxFactors];
  int32_t count = 0, squares = 0, f = *maxf, p = *maxp;
  if (!factorize(n, list, kFftMaxFactors, &count, &squares, &f, &p)) {
    *m = 0;
    return;
  }
  for (int32_t j = 0; j < count; ++j) nfac[j] = list[j];
  *m = count;
  *kt = squares;
  *maxf = f;
  *maxp = p;
}

int32_t numFftComplex(double* a, double* b, int32_t ntot, int32_t n, int32_t nspan, int32_t isn) {
  if (n < 2 || isn == 0 || nspan < n || nspan % n != 0 || ntot < nspan || ntot % nspan != 0) return 1;
  int32_t nfac[kFftMaxFactors];
  int32_t m = 0, kt = 0, maxf = kFftMaxFactor, maxp = kFftMaxSquareFree;
  numFftFactorize(nfac, n, &m, &kt, &maxf, &maxp);
  if (m == 0) return 1;
  mixedRadix(a, b, ntot, n, nspan, isn, nfac, m, kt, maxf);
  return 0;
}

// Needs n + 1 places in both arrays. The series 1, 2, 3, 4 is packed as 1+2i, 3+4i, whose
// transform begins with 4+6i; a[0] becomes 20, twice the sum, and a[n] becomes -4, twice the
// alternating sum.
void numFftRealPost(double* a, double* b, int32_t n) {
  a[n] = a[0];
  b[n] = b[0];
  const double theta = 3.141592653589793 / (2.0 * n);
  const double sd = std::sin(2 * theta);
  const double cd = 2 * std::sin(theta) * std::sin(theta);
  double cn = 1, sn = 0;
  for (int32_t k = 0; k <= n / 2; ++k) {
    // All four inputs are read before a result is stored, because k and n - k are updated together
    // and coincide in the middle of an even n.
    const double g = a[k], h = a[n - k], l = b[n - k], u = b[k];
    const double o = (u + l) * sn - (g - h) * cn;
    b[n - k] = o - (u - l);
    b[k] = (u - l) + o;
    const double t = sn * (g - h) + cn * (u + l);
    a[n - k] = (g + h) - t;
    a[k] = (g + h) + t;
    const double c = cn - (cd * cn + sd * sn);
    const double s = sd * cn - cd * sn + sn;
    const double r = 0.5 / (c * c + s * s) + 0.5;
    cn = c * r;
    sn = s * r;
  }
}

int32_t numFft(double* re, double* im, int32_t n, int32_t isign) {
  if (n < 2) return 1;
  isign = isign < 0 ? -1 : 1;
  std::memset(im, 0, sizeof(double) * static_cast<size_t>(n));
  const int32_t half = n / 2;
  int32_t nfac[kFftMaxFactors];
  int32_t m = 0, kt = 0, maxf = kFftMaxFactor, maxp = kFftMaxSquareFree;
  numFftFactorize(nfac, half, &m, &kt, &maxf, &maxp);
  // The whole may factor where its half does not: 210 exceeds the product limit, while 420 splits
  // into 2, 3, 5, 7, 2. Length 2 has a half of 1 without factors and also takes the other branch.
  if (n % 2 == 0 && m >= 1 && m <= kFftMaxFactors) {
    // Even length: the pairs (x_2j, x_2j+1) as one complex series of half the length.
    for (int32_t j = 0; j < half; ++j) {
      // Both values are read before re[j] is stored, and j never passes 2j, so the packing can run
      // in place.
      const double even = re[2 * j], odd = re[2 * j + 1];
      re[j] = even;
      im[j] = odd;
    }
    if (numFftComplex(re, im, half, half, half, 1) != 0) return 1;
    numFftRealPost(re, im, half);
    for (int32_t k = 0; k <= half; ++k) {
      re[k] = re[k] * 0.5;
      // The half-length transform ran with the positive sign; for a real series the other sign is
      // its conjugate.
      im[k] = im[k] * (isign * 0.5);
    }
  } else {
    if (numFftComplex(re, im, n, n, n, isign) != 0) return 1;
  }
  // For n = 8 this puts im[1..3] into re[5..7].
  for (int32_t j = 0; j + half + 1 < n; ++j) re[half + 1 + j] = im[1 + j];
  return 0;
}

}  // namespace qtx
