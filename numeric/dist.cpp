#include "numeric/dist.h"

#include <cmath>

#include "numeric/basics.h"
#include "numeric/normal.h"

namespace qtx {
namespace {

constexpr double kDblMin = 2.225073858507202e-308;
constexpr double kEps53 = kHalfEpsilon;
constexpr double kDblMax = 1.7976931348623157e308;
constexpr double kLogSqrtTwoPi = 0.9189385332046728;
constexpr double kExpLow = -708.3964185;

// Polynomial with coefficients from the highest power down to the constant.
template <int N>
double horner(const double (&c)[N], double x) {
  double r = c[0];
  for (int i = 1; i < N; ++i) r = r * x + c[i];
  return r;
}

constexpr double kP1[] = {0.002126546376940967, 0.05692342633165193, 0.36252537533106266, 0.7494577256954738,
                          0.2079812846119617,   -0.8017986934675778, -0.5772156649015329};
constexpr double kQ1[] = {0.0005124543681927987, 0.026724016735058816, 0.31469269123782706, 1.4276752135116328,
                          2.9550965510668346,    2.8139668163177345,   1};
constexpr double kP2[] = {9.627912858833401e-05, 0.004410493669232917, 0.05678875296955259, 0.3098673634213962,
                          0.8058203645027399,    0.9712118746069075,   0.42278433509846713};
constexpr double kQ2[] = {2.1326962979603636e-05, 0.0016767266689027731, 0.03194668377437606, 0.24611091348667924,
                          0.8949255863507323,     1.5344580849517535,    1};

// Rescales a recurrence whose values drift towards overflow or underflow by a power of two.
void rescale(double& lead, double& a, double& b, double& c) {
  int e = 0;
  lead = numFrexp(lead, &e);
  a = numLdexp(a, -e);
  b = numLdexp(b, -e);
  c = numLdexp(c, -e);
}

bool outsideScale(double v) {
  const double a = std::fabs(v);
  return a != 0 && (a < kNumSqrtDblMin || a > 1.3407807929943e154);
}


// scale / (1 + c(1)/(1 + c(2)/(1 + ...))) by the forward three-term recurrence of its
// convergents, rescaled by powers of two when the numerator leaves the safe range; stops when
// tol times the value exceeds the change. false when maxSteps convergents do not settle.
template <class Coefficient>
bool continuedFraction(Coefficient coefficient, double scale, double tol, int maxSteps, double* out) {
  double aPrev = 1, a = 1, bPrev = 0, b = 1;
  double value = scale;
  for (int k = 1; k <= maxSteps; ++k) {
    const double c = coefficient(k);
    const double an = a + c * aPrev, bn = b + c * bPrev;
    aPrev = a;
    bPrev = b;
    a = an;
    b = bn;
    if (outsideScale(a)) rescale(a, aPrev, b, bPrev);
    const double next = scale * b / a;
    const double change = std::fabs(next - value);
    value = next;
    if (tol * std::fabs(value) > change) {
      *out = value;
      return true;
    }
  }
  return false;
}

}  // namespace

double distStirlingCorrection(double x) {
  const double u = 1.0 / (x * x);
  return (1.0 / x) *
         (0.08333333333333333 +
          u * (-0.002777777777777778 +
               u * (0.0007936507936507937 +
                    u * (-0.0005952380952380953 + u * (0.0008417508417508417 + u * (-0.0019175269175269176))))));
}

namespace {

// Shapes from which the uniform expansion replaces the series and the continued fraction near
// the mean; two terms of it are then good to about 1e-15.
constexpr double kTemmeShape = 1e5;

// log(1 + mu) - mu without the cancellation of the two terms for small mu.
double log1pMinus(double mu) {
  if (std::fabs(mu) > 0.1) return std::log1p(mu) - mu;
  double term = mu, sum = 0;
  for (int k = 2; k < 60; ++k) {
    term *= -mu;
    const double add = term / k;
    sum += add;
    if (std::fabs(add) <= 1e-17 * std::fabs(sum)) break;
  }
  return sum;
}

// Coefficients of the first two correction functions of the uniform expansion in eta.
constexpr double kTemme0[] = {-3.3333333333333333e-1, 8.3333333333333333e-2, -1.4814814814814815e-2,
                              1.1574074074074074e-3,  3.527336860670194e-4,  -1.7875514403292181e-4,
                              3.9192631785224378e-5,  -2.1854485106799922e-6, -1.85406221071516e-6,
                              8.296711340953086e-7,   -1.7665952736826079e-7, 6.7078535434014986e-9,
                              1.0261809784240308e-8,  -4.3820360184533532e-9, 9.1476995822367902e-10};
constexpr double kTemme1[] = {-1.8518518518518519e-3, -3.4722222222222222e-3, 2.6455026455026455e-3,
                              -9.9022633744855967e-4, 2.0576131687242798e-4,  -4.0187757201646091e-7,
                              -1.8098550334489978e-5, 7.6491609160811101e-6,  -1.6120900894563446e-6,
                              4.6471278028074343e-9,  1.378633446915721e-7,   -5.752545603517705e-8,
                              1.1951628599778147e-8};

template <int N>
double ascending(const double (&c)[N], double x) {
  double r = c[N - 1];
  for (int i = N - 2; i >= 0; --i) r = r * x + c[i];
  return r;
}

// P(a, x) and Q(a, x) for a large shape a with x/a in [0.7, 1.3] by Temme's uniform
// expansion: Q = erfc(eta sqrt(a/2))/2 + exp(-a eta^2/2)/sqrt(2 pi a) (C0(eta) + C1(eta)/a),
// eta^2/2 = mu - log(1 + mu), mu = x/a - 1. Also the density x^(a-1) e^-x / Gamma(a).
void temme(double a, double x, double* lower, double* upper, double* density) {
  const double mu = (x - a) / a;
  const double half = -log1pMinus(mu);  // eta^2 / 2
  const double eta = (mu < 0 ? -1 : 1) * std::sqrt(2 * half);
  const double c = ascending(kTemme0, eta) + ascending(kTemme1, eta) / a;
  const double r = std::exp(-a * half) / std::sqrt(2 * M_PI * a) * c;
  const double z = eta * std::sqrt(a / 2);
  double q = 0.5 * std::erfc(z) + r;
  double p = 0.5 * std::erfc(-z) - r;
  q = q < 0 ? 0 : q > 1 ? 1 : q;
  p = p < 0 ? 0 : p > 1 ? 1 : p;
  *upper = q;
  *lower = p;
  // ln f = (a - 1) ln x - x - ln Gamma(a) = -a eta^2/2 - ln(1 + mu) - ln sqrt(2 pi a) - stirling(a).
  *density = numExp(-a * half - std::log1p(mu) - 0.5 * std::log(2 * M_PI * a) - distStirlingCorrection(a));
}
}  // namespace

double distLogGamma(double x) {
  if (x <= kDblMin) return -99;
  if (std::fabs(x - 1) < kEps53 || std::fabs(x - 2) < kEps53) return 0;
  if (x >= 15) return kLogSqrtTwoPi - x + (x - 0.5) * std::log(x) + distStirlingCorrection(x);
  double a = 1, y = x;
  while (y < 1) {
    a = a / y;
    y = y + 1;
  }
  while (y > 2) {
    y = y - 1;
    a = a * y;
  }
  // Half-integers all reduce to 1.5.
  if (std::fabs(x - 0.5 - std::trunc(x)) < kEps53) return std::log(a) - 0.12078223763524522;
  if (y < 1.5) {
    const double c = y - 1;
    return std::log(a) + c * horner(kP1, c) / horner(kQ1, c);
  }
  const double c = y - 2;
  return std::log(a) + c * horner(kP2, c) / horner(kQ2, c);
}

double numLog1p(double x) {
  if (std::fabs(x) > 0.03125) return std::log(1 + x);
  const double u = x / (0.5 * x + 1);
  const double u2 = u * u;
  return u + u * u2 * (-0.0023812878804825234 * u2 + 0.08333333333333427) / (-0.178575454351365 * u2 + 1);
}

double distLogBeta(double a, double b) {
  if (a <= 0 || b <= 0) return 99;
  const double p = a < b ? a : b;
  const double q = a < b ? b : a;
  if (q < 15) return distLogGamma(q) + distLogGamma(p) - distLogGamma(p + q);
  return (q - 0.5 + p) * numLog1p(-p / (p + q)) + p - p * std::log(q) + distLogGamma(p) +
         distStirlingCorrection(q) - distStirlingCorrection(p + q);
}

BinomialStatus distLogBinomial(int32_t n, int32_t k, double* out) {
  if (k > n / 2) k = n - k;
  if (n < 0 || k < 0) return BinomialStatus::kBadArgument;
  if (n > 1 && k != 0)
    *out = -(std::log(static_cast<double>(k)) + distLogBeta(k, static_cast<double>(n) - k + 1));
  else
    *out = 0;
  return BinomialStatus::kDone;
}

namespace {

// The incomplete beta with y = 1 - x given by the caller: near x = 1 the difference 1 - x
// keeps only the digits of x, so callers that know the complement exactly pass it.
IncompleteBetaStatus incompleteBeta(double x, double y, double a, double b, double* value, double* density) {
  if (a > kInt32MaxDouble || b > kInt32MaxDouble) return IncompleteBetaStatus::kTooLarge;
  if (x < 0 || x > 1 || a <= 0 || b <= 0) {
    *value = -1;
    *density = 0;
    return IncompleteBetaStatus::kFailed;
  }
  if (x == 0 || x == 1) {
    *value = x;
    *density = 0;
    return IncompleteBetaStatus::kDone;
  }
  const double e = (a - 1) * std::log(x) + (b - 1) * (x < 0.5 ? numLog1p(-x) : std::log(y)) - distLogBeta(a, b);
  if (e < kExpLow) {
    *density = 0;
    *value = x > a / (a + b) ? 1 : 0;
    return IncompleteBetaStatus::kDone;
  }
  const double d = numExp(e);
  *density = d;

  const bool complement = x * (a + b) > 2 * std::sqrt(a * b / (a + b + 1)) + a || 6 * x + x * (a + b) > 3 + a;
  const double xs = complement ? y : x;
  const double ys = complement ? x : y;  // 1 - xs
  const double p = complement ? b : a;
  const double q = complement ? a : b;
  const double pp = p < 1 ? p + 1 : p;

  const double r = ys / xs;
  double u = pp * (pp + 1) * r, w = 2 * pp * r;
  double aa = -(q - 1) * pp, cc = pp + q, s1 = pp - q, s2 = pp + q;
  double num = 1, den = 1, numPrev = 0, denPrev = 1, v = 1, previous = 0;
  bool converged = false;
  for (int step = 0; step < 399; ++step) {
    if (8.881784197001256e-16 * v > std::fabs(v - previous)) {
      converged = true;
      break;
    }
    const double k1 = aa / u;
    denPrev = denPrev * k1;
    s1 = s1 + 2;
    aa = aa + s1;
    w = w + 2 * r;
    u = u + w;
    const double k2 = cc / u;
    denPrev = denPrev + den;
    den = den * k2;
    numPrev = num + k1 * numPrev;
    s2 = s2 + 2;
    cc = cc + s2;
    w = w + 2 * r;
    u = u + w;
    den = den + denPrev;
    num = numPrev + k2 * num;
    previous = v;
    if (den != 0) {
      int ex = 0;
      numFrexp(den, &ex);
      if (ex > 354 || ex < -354) rescale(den, num, denPrev, numPrev);
      v = num / den;
    } else {
      v = kDblMax;
    }
  }
  if (!converged && 8.881784197001256e-16 * v > std::fabs(v - previous)) converged = true;

  double result;
  if (converged) {
    const double g = p >= 1 ? v / p : (ys + (pp + q - 1) * xs * v / pp) / p;
    result = complement ? 1 - xs * d * g : xs * d * g;
  } else if ((a > 5000 && b > 100) || (b > 5000 && a > 100)) {
    // Paulson's normal approximation for large parameters.
    const double c = std::cbrt(b * x / (y * a));
    result = distNormalCdf(((1 - 1 / (9 * b)) * c - 1 + 1 / (9 * a)) / std::sqrt(1 / (9 * a) + c * c / (9 * b)));
  } else {
    *value = -1;
    *density = 0;
    return IncompleteBetaStatus::kFailed;
  }
  *value = result < 0 ? 0 : result > 1 ? 1 : result;
  return IncompleteBetaStatus::kDone;
}

}  // namespace

IncompleteBetaStatus distIncompleteBeta(double x, double a, double b, double* value, double* density) {
  return incompleteBeta(x, 1 - x, a, b, value, density);
}

IncompleteGammaStatus distIncompleteGamma(double x, double s, double* lower, double* upper, double* density) {
  auto fail = [&]() {
    *lower = *upper = -2;
    *density = 0;
    return IncompleteGammaStatus::kFailed;
  };
  if (x < 0 || s < 0) return fail();
  if (s == 0) {
    *lower = 1;
    *upper = 0;
    *density = 0;
    return IncompleteGammaStatus::kDone;
  }
  if (x == 0) {
    *lower = 0;
    *upper = 1;
    *density = s == 1 ? 1 : 0;
    return IncompleteGammaStatus::kDone;
  }
  const double h = s < 1 ? s + 1 : s;
  const double l = x / h;
  double e;
  if (h < 10 || std::fabs(l - 1) > 0.3)
    e = (h - 1) * std::log(x) - x - distLogGamma(h);
  else
    e = (h - 1) * std::log(l) - kLogSqrtTwoPi - x + h - 0.5 * std::log(h) - distStirlingCorrection(h);
  const bool lowerSide = x <= h || x <= 1;

  double value;  // P on the lower side, Q on the upper side
  if (h >= kTemmeShape && std::fabs(l - 1) <= 0.3) {
    // Near the mean of a large shape the series and the fraction need O(sqrt(h)) steps and the
    // power prefactor cancels to a few digits; the uniform expansion does neither.
    temme(h, x, lower, upper, density);
    return IncompleteGammaStatus::kDone;
  }
  constexpr double kTol = 5.551115123125785e-16;
  double d;
  if (lowerSide && h >= 1e9) {
    // Continued fraction of the lower function: (x/h) / (1 + c1/(1 + c2/(1 + ...))),
    // c1 = -x/(h+1), c(2k) = k x/((h+2k-1)(h+2k)), c(2k+1) = -(h+k) x/((h+2k)(h+2k+1)).
    if (!continuedFraction(
            [x, h](int k) {
              const int kk = k / 2;
              return (k % 2 == 0) ? kk * x / ((h + 2 * kk - 1) * (h + 2 * kk))
                                  : -(h + kk) * x / ((h + 2 * kk) * (h + 2 * kk + 1));
            },
            x / h, kTol, 1000, &d))
      return fail();
  } else if (lowerSide) {
    double term = 1, sum = 1;
    bool converged = false;
    for (int k = 1; k <= 5000; ++k) {
      term = term * x / (h + k);
      sum = sum + term;
      if (term <= kTol * sum) {
        converged = true;
        break;
      }
    }
    if (!converged) return fail();
    d = x * (1 / h) * sum;
  } else {
    // Upper function: 1 / (1 + a1/(1 + a2/(1 + ...))), a(2k-1) = (k - h)/x, a(2k) = k/x.
    if (!continuedFraction(
            [x, h](int k) {
              const int kk = (k + 1) / 2;
              return (k % 2 == 1) ? (kk - h) / x : kk / x;
            },
            1.0, kTol, 5000, &d))
      return fail();
  }

  value = numExp(std::log(d) + e);
  double f;
  if (e < -709.782712893384)
    f = 0;
  else if (e > 709.782712893384)
    f = kDblMax;
  else
    f = numExp(e);
  if (s < 1) {
    // Undo the shift of the shape by one.
    value = lowerSide ? value + f : value - f;
    f = f * (h - 1) / x;
  }
  value = value < 0 ? 0 : value > 1 ? 1 : value;
  *density = f;
  if (lowerSide) {
    *lower = value;
    *upper = 1 - value;
  } else {
    *upper = value;
    *lower = 1 - value;
  }
  return IncompleteGammaStatus::kDone;
}

namespace {

// Degrees of freedom from which the t tail comes from Hill's expansion below.
constexpr int32_t kStudentLargeDf = 100000;

}  // namespace

double distStudentTProb(double tSquared, int32_t df) {
  if (df >= kStudentLargeDf && tSquared >= 0) {
    // There df/(df + t^2) lies within t^2/df of 1 and the incomplete beta loses digits in
    // proportion to df. Hill's normal expansion in z^2 = (df - 1/2) ln(1 + t^2/df) instead
    // has an error of order df^-4.
    const double a = df - 0.5, b = 48 * a * a;
    const double y = a * std::log1p(tSquared / df);
    const double z =
        (((((-0.4 * y - 3.3) * y - 24) * y - 85.5) / (0.8 * y * y + 100 + b) + y + 3) / b + 1) * std::sqrt(y);
    return std::erfc(z / std::sqrt(2.0));
  }
  const double y = df / (tSquared + df);
  double value = 0, density = 0;
  // 1 - y from t^2 itself: for many degrees of freedom y is within a few ulps of 1.
  if (incompleteBeta(y, tSquared / (tSquared + df), df / 2.0, 0.5, &value, &density) != IncompleteBetaStatus::kDone)
    return -2;
  return value;
}

double distChiSquareProb(double x, int32_t df) {
  double p = 0, q = 0, f = 0;
  if (distIncompleteGamma(x / 2, df / 2.0, &p, &q, &f) != IncompleteGammaStatus::kDone) return kMissing;
  return q;
}

double distFProb(double f, double df1, double df2) {
  if (f < 0 || df2 <= 0 || df1 <= 0) return -1;
  if (f == 0) return 1;
  const double y = df2 / (f * df1 + df2);
  if (y == 0) return 0;
  double value = 0, density = 0;
  if (distIncompleteBeta(y, df2 / 2, df1 / 2, &value, &density) != IncompleteBetaStatus::kDone) return -2;
  return value;
}

BSplineSpan numBSplineBasis(double x, int32_t k, int32_t m, int32_t* position, const double* knots, double* out,
                            double* right, double* left) {
  const int32_t limit = m - (k > 1 ? k : 1);
  int32_t i = *position;
  if (i < 0) i = 0;
  if (i > limit) i = limit;
  while (i < limit && x >= knots[i]) ++i;
  *position = i;
  const double b = knots[i];
  if (x > b) {
    for (int32_t j = 0; j <= k; ++j) out[j] = j == k ? 1 : 0;
    return BSplineSpan::kBeyondLast;
  }
  // Before the first usable knot, or too few knots to the left for the recurrence.
  if (k > 0 && (x < knots[k - 1] || i < k)) {
    for (int32_t j = 0; j <= k; ++j) out[j] = j == 0 ? 1 : 0;
    return BSplineSpan::kBeforeFirst;
  }
  out[0] = 1;
  for (int32_t j = 0; j < k; ++j) {
    right[j] = knots[i + j] - x;
    left[j] = x - knots[i - 1 - j];
    double saved = 0;
    for (int32_t r = 0; r <= j; ++r) {
      const double den = right[r] + left[j - r];
      const double term = den != 0 ? out[r] / den : 0;
      out[r] = saved + right[r] * term;
      saved = left[j - r] * term;
    }
    out[j + 1] = saved;
  }
  return BSplineSpan::kInside;
}

}  // namespace qtx
