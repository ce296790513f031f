#include "numeric/transform.h"

#include <algorithm>
#include <cmath>

#include "numeric/basics.h"
#include "numeric/normal.h"

namespace qtx {
namespace {

constexpr double kBig = kNumSqrtDblMax;
constexpr double kExpLimit = 709.782712893384;
constexpr double kExpFloor = -708.3964185;
constexpr double kHalfMax = 8.988465674311578e307;
constexpr double kSquareLimit = 1.3407807929942597e152;
constexpr double kNegligible = kSqrtHalfEpsilon;
constexpr double kLambdaZero = 1e-8;

inline bool usable(double v) { return !numIsNonFinite(v); }

// u / v, saturating at kBig instead of overflowing; missing for non-finite operands.
double quotient(double u, double v) {
  if (!usable(u) || !usable(v)) return kMissing;
  if (numFabs(v) >= 1 || numFabs(u) < numFabs(v) * kBig) return u / v;
  if (u == 0) return 0.0;
  const bool negative = v == 0 ? u < 0 : (u < 0) != (v < 0);
  return negative ? -kBig : kBig;
}

double logistic(double y) {
  if (-y < kExpFloor) return 1.0;
  if (-y > kExpLimit) return 0.0;
  return 1.0 / (numExp(-y) + 1.0);
}

// 0.5 s^2 > kExpLimit, without squaring a huge s.
bool halfSquareTooLarge(double s) { return numFabs(s) > 1e10 || 0.5 * s * s > kExpLimit; }

// A root forecast that reaches below 0 (m < 8.5 s): the series' values are the squares of the
// root's non-negative part, so the negative roots stand for 0 rather than for their squares.
// E[max(Z, 0)^2] and its variance for Z ~ N(m, s^2) from the partial moments of the normal
// above -m/s; false when the plain moments m^2 + s^2 and (4 m^2 + 2 s^2) s^2 apply.
bool censoredRootMoments(double m, double s, double* mean, double* var) {
  if (!(s > 0) || m >= 8.5 * s || s * s > kSquareLimit) return false;  // the plain path tells overflow
  const double a = m / s, p = distNormalCdf(a), d = std::exp(-0.5 * a * a) * 0.3989422804014327;
  const double a2 = a * a, s2 = s * s;
  const double e2 = std::max(0.0, s2 * ((a2 + 1) * p + a * d));
  const double e4 = std::max(0.0, s2 * s2 * ((a2 * a2 + 6 * a2 + 3) * p + (a2 * a + 5 * a) * d));
  *mean = e2;
  *var = std::max(0.0, e4 - e2 * e2);
  return true;
}

// The inverse transform of one value for the integrating routines.
struct Inverse {
  int32_t code;   // 3 logit, 4 Box-Cox, 5 shifted Box-Cox
  double c;       // logit scale, or lambda (may be missing)
  double lambda3; // lambda^3 for the shifted form

  // Base of the power for the Box-Cox forms.
  double base(double y) const {
    return code == kTransformBoxCoxShifted ? c * y + 1 - lambda3 : c * y + 1;
  }
  bool powerPath() const { return code != kTransformLogit && usable(c) && numFabs(c) >= kLambdaZero; }

  bool operator()(double y, double* out) const {
    if (code == kTransformLogit) {
      *out = quotient(logistic(y), usable(c) ? c : 1.0);
      return true;
    }
    if (!usable(c)) {
      *out = y;
      return true;
    }
    if (numFabs(c) < kLambdaZero) {
      if (y > kExpLimit) return false;
      *out = numExp(y);
      return true;
    }
    // Outside the domain (lambda y + 1 < 0) no x maps to y; an integer power of the negative
    // base would answer with a value of the wrong sign or from the wrong branch.
    const double b = base(y);
    if (b < 0) return false;
    PowerStatus status;
    *out = numPower(b, 1.0 / c, &status);
    return status == PowerStatus::kOk;
  }

  // Whether a lower node enters the integral: everywhere g is defined. With lambda > 0 the
  // nodes below the domain stand for the bound 0 and add nothing; with lambda < 0 the lower
  // side never leaves the domain, while an upper node beyond it (g unbounded there) fails.
  bool lowerEnters(double y) const { return !powerPath() || base(y) > 0; }
};

// Integrates g and g^2 over a normal density around m with standard error s. 0 done, 1 failed.
int32_t integrate(const Inverse& g, double m, double s, double gm, int32_t nodeCount, double divisor,
                  const double* w, double* s1Out, double* s2Out) {
  constexpr double kRootHalfMax = 9.480751908109176e153;  // sqrt(kHalfMax): squares stay finite
  const double h = s / divisor;
  double s1 = w[0] * gm;
  if (numFabs(gm) > kRootHalfMax) return 1;
  double s2 = gm * s1;
  double u = 0.0;
  const double stopFactor = kNegligible / nodeCount;
  for (int32_t j = 1; j <= nodeCount; ++j) {
    u += h;
    const double upper = m + u, lower = m - u;
    if (!usable(upper)) return 1;
    double a;
    if (!g(upper, &a) || numFabs(a) > kRootHalfMax) return 1;
    double b = 0.0;
    bool lowerIn;
    if (g.code == kTransformLogit) {
      if (!usable(lower)) return 1;
      lowerIn = true;
    } else {
      lowerIn = g.lowerEnters(lower);
    }
    if (lowerIn && (!g(lower, &b) || numFabs(b) > kRootHalfMax)) return 1;
    const double wa = w[j] * a, wb = lowerIn ? w[j] * b : 0.0;
    s1 += wa + wb;
    s2 += wa * a + wb * b;
    if (s2 > kHalfMax || wb > kHalfMax) return 1;
    if (stopFactor * s1 > numFabs(wa) && stopFactor * s1 > numFabs(wb)) break;
  }
  *s1Out = s1;
  *s2Out = s2;
  return 0;
}

// Nothing to integrate: an error negligible on the original scale, where the inverse is steep
// enough (a Box-Cox power far below 0 near its pole) to make a negligible transformed error a
// wide one. Judged by the inverse a few errors either side of the mean.
bool negligibleSpread(const Inverse& g, double m, double s, double gm) {
  if (s > numFabs(m) * kNegligible) return false;
  double lo, hi;
  if (!g(m - 4 * s, &lo) || !g(m + 4 * s, &hi)) return false;
  return numFabs(hi - lo) <= numFabs(gm) * kNegligible;
}

int32_t meanByIntegration(int32_t code, double m, double s, double c, int32_t nodeCount, double divisor,
                          const double* w, double* median, double* mean, double* stdErr) {
  Inverse g{code, c, 0.0};
  if (code == kTransformBoxCoxShifted && usable(c)) {
    PowerStatus status;
    g.lambda3 = numPower(c, 3, &status);
    if (status != PowerStatus::kOk) g.lambda3 = kMissing;
  }
  const bool logit = code == kTransformLogit;
  if (!usable(m)) {
    *median = *mean = logit ? m : kMissing;
    *stdErr = kMissing;
    return logit ? 1 : -1;
  }
  double gm;
  if ((code == kTransformBoxCoxShifted && g.powerPath() && !usable(g.lambda3)) || !g(m, &gm)) {
    // A forecast outside the domain of the inverse has no value to give: a failure, not an
    // empty request.
    *median = *mean = *stdErr = kMissing;
    return 1;
  }
  *median = gm;
  if (logit) *mean = gm;
  if (!usable(s)) {
    *mean = *stdErr = kMissing;
    return -1;
  }
  if (negligibleSpread(g, m, s, gm)) {
    // Nothing to integrate: the mean is the median and the error 0, as in the closed forms.
    *mean = gm;
    *stdErr = 0.0;
    return -1;
  }
  if (!w || !usable(w[0]) || nodeCount < 1 || !(divisor > 0)) {
    *mean = *stdErr = kMissing;  // no weights to integrate with
    return -1;
  }
  double s1, s2;
  if (integrate(g, m, s, gm, nodeCount, divisor, w, &s1, &s2) != 0) {
    if (!logit) *mean = kMissing;
    *stdErr = kMissing;
    return 1;
  }
  *mean = s1;
  const double var = s2 - s1 * s1;
  *stdErr = var > 0 ? std::sqrt(var) : 0.0;
  return 0;
}

// Fills the weights when their first value is missing. false when that is not possible.
bool readyWeights(double* weights, int32_t nodeCount, double divisor) {
  if (!weights) return false;
  if (!numIsNonFinite(weights[0])) return true;
  return xformNormalWeights(nodeCount, divisor, weights) == 0;
}

}  // namespace

int32_t xformForward(const double* x, int32_t n, int32_t code, double c, double* out) {
  if (n < 1) return -1;
  int32_t result = 0;
  const double shift = usable(c) ? c : 0.0;
  for (int32_t i = 0; i < n; ++i) {
    const double v = x[i];
    double r = kMissing;
    bool failed = false;
    switch (code) {
      case kTransformLog:
      case kTransformSqrt: {
        if (!usable(v)) break;
        const double t = v + shift;
        if (code == kTransformLog ? t <= 0 : t < 0) failed = true;
        else r = code == kTransformLog ? std::log(t) : std::sqrt(t);
        break;
      }
      case kTransformLogit: {
        if (!usable(v)) {
          r = v;  // a special missing value keeps its code
          break;
        }
        const double f = (usable(c) ? c : 1.0) * v;
        const double h = quotient(f, 1 - f);
        if (!usable(h) || h <= 0) failed = true;
        else r = std::log(h);
        break;
      }
      case kTransformBoxCox:
      case kTransformBoxCoxShifted: {
        if (!usable(c)) {
          r = v;
          break;
        }
        if (!usable(v)) break;
        if (numFabs(c) < kLambdaZero) {
          if (v <= 0) failed = true;
          else r = std::log(v);
          break;
        }
        PowerStatus status;
        const double p = numPower(v, c, &status);
        if (status != PowerStatus::kOk) {
          failed = true;
          break;
        }
        r = quotient(p - 1, c);
        if (!usable(r) || numFabs(r) >= kBig) {
          failed = true;
          r = kMissing;
          break;
        }
        if (code == kTransformBoxCoxShifted) {
          const double square = numPower(c, 2, &status);
          if (status != PowerStatus::kOk) {
            failed = true;
            r = kMissing;
          } else {
            r += square;
          }
        }
        break;
      }
      default:
        r = v;
    }
    out[i] = r;
    if (failed) result = 1;
  }
  return result;
}

int32_t xformInverse(const double* y, int32_t n, int32_t code, double c, double* out) {
  if (n < 1) return -1;
  int32_t result = 0;
  const double shift = usable(c) ? c : 0.0;
  Inverse g{code, c, 0.0};
  bool cubeFailed = false;
  if (code == kTransformBoxCoxShifted && g.powerPath()) {
    PowerStatus status;
    g.lambda3 = numPower(c, 3, &status);
    cubeFailed = status != PowerStatus::kOk;
  }
  for (int32_t i = 0; i < n; ++i) {
    const double v = y[i];
    double r = kMissing;
    bool failed = false;
    switch (code) {
      case kTransformLog:
        if (!usable(v)) break;
        if (v > kExpLimit) failed = true;
        else r = numExp(v) - shift;
        break;
      case kTransformSqrt:
        if (!usable(v)) break;
        if (numFabs(v) > kBig) failed = true;
        else r = v * v - shift;
        break;
      case kTransformLogit:
        r = usable(v) ? quotient(logistic(v), usable(c) ? c : 1.0) : v;
        break;
      case kTransformBoxCox:
      case kTransformBoxCoxShifted:
        if (!usable(v)) break;
        if (cubeFailed || !g(v, &r)) {
          failed = true;
          r = kMissing;
        }
        break;
      default:
        r = v;
    }
    out[i] = r;
    if (failed) result = 1;
  }
  return result;
}

int32_t xformInverseLimits(const double* y, int32_t n, int32_t code, double c, double* out) {
  if (n < 1) return -1;
  const bool power = (code == kTransformBoxCox || code == kTransformBoxCoxShifted) && usable(c) && c >= kLambdaZero;
  const double lambda3 = code == kTransformBoxCoxShifted && power ? c * c * c : 0.0;
  int32_t result = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double v = y[i];
    const bool below = usable(v) && ((code == kTransformSqrt && v < 0) || (power && c * v + 1 - lambda3 <= 0));
    if (below) out[i] = code == kTransformSqrt && usable(c) ? 0.0 - c : 0.0;  // +0, not -0
    else if (xformInverse(&v, 1, code, c, out + i) > 0) result = 1;
  }
  return result;
}

int32_t xformMeanLogit(double m, double s, double c, int32_t nodeCount, double divisor, const double* weights,
                       double* median, double* mean, double* stdErr) {
  return meanByIntegration(kTransformLogit, m, s, c, nodeCount, divisor, weights, median, mean, stdErr);
}

int32_t xformMeanBoxCox(double m, double s, double c, int32_t nodeCount, double divisor, const double* weights,
                        double* median, double* mean, double* stdErr) {
  return meanByIntegration(kTransformBoxCox, m, s, c, nodeCount, divisor, weights, median, mean, stdErr);
}

int32_t xformMeanBoxCoxShifted(double m, double s, double c, int32_t nodeCount, double divisor,
                               const double* weights, double* median, double* mean, double* stdErr) {
  return meanByIntegration(kTransformBoxCoxShifted, m, s, c, nodeCount, divisor, weights, median, mean, stdErr);
}

int32_t xformInverseMean(const double* m, const double* s, int32_t n, int32_t code, double c, int32_t nodeCount,
                         double divisor, double* weights, double* mean, double* stdErr) {
  if (n < 1) return -1;
  const double shift = usable(c) ? c : 0.0;
  const bool integrated = code == kTransformLogit || code == kTransformBoxCox || code == kTransformBoxCoxShifted;
  if (integrated && !readyWeights(weights, nodeCount, divisor)) return -1;
  int32_t result = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double mi = m[i], si = s[i];
    double mu = kMissing, se = kMissing;
    switch (code) {
      case kTransformLog: {
        if (!usable(mi)) break;
        if (mi > kExpLimit) {
          result = 1;
          break;
        }
        if (!usable(si)) break;
        if (halfSquareTooLarge(si)) {
          result = 1;
          break;
        }
        const double e = numExp(mi), g = numExp(0.5 * si * si);
        if (e > kBig || g > kBig) {
          result = 1;
          break;
        }
        const double o = e * g;
        mu = o - shift;
        if (o > kBig) {
          result = 1;
        } else {
          const double spread = g * g - 1;
          se = spread > 0 ? o * std::sqrt(spread) : 0.0;
        }
        break;
      }
      case kTransformSqrt: {
        if (!usable(mi)) break;
        if (numFabs(mi) > kBig) {
          result = 1;
          break;
        }
        if (!usable(si)) break;
        if (numFabs(si) > kBig || mi * mi > kHalfMax || si * si > kHalfMax) {
          result = 1;
          break;
        }
        const double m2 = mi * mi, s2 = si * si;
        double e2, var2;
        if (censoredRootMoments(mi, si, &e2, &var2)) {
          mu = e2 - shift;
          se = std::sqrt(var2);
          break;
        }
        mu = m2 - shift + s2;
        if (s2 > kSquareLimit || m2 > kSquareLimit) {
          result = 1;
        } else {
          const double var = (4 * m2 + 2 * s2) * s2;
          se = var > 0 ? std::sqrt(var) : 0.0;
        }
        break;
      }
      case kTransformLogit:
      case kTransformBoxCox:
      case kTransformBoxCoxShifted: {
        double med;
        if (meanByIntegration(code, mi, si, c, nodeCount, divisor, weights, &med, &mu, &se) >= 1) result = 1;
        break;
      }
      default:
        mu = mi;
        se = si;
    }
    mean[i] = mu;
    stdErr[i] = se;
  }
  return result;
}

int32_t xformInverseMedian(const double* m, const double* s, int32_t n, int32_t code, double c,
                           int32_t nodeCount, double divisor, double* weights, double* median, double* error) {
  if (n < 1) return -1;
  const double shift = usable(c) ? c : 0.0;
  const bool integrated = code == kTransformLogit || code == kTransformBoxCox || code == kTransformBoxCoxShifted;
  if (integrated && !readyWeights(weights, nodeCount, divisor)) return -1;
  Inverse g{code, c, 0.0};
  bool cubeFailed = false;
  if (code == kTransformBoxCoxShifted && g.powerPath()) {
    PowerStatus status;
    g.lambda3 = numPower(c, 3, &status);
    cubeFailed = status != PowerStatus::kOk;
  }
  int32_t result = 0;
  for (int32_t i = 0; i < n; ++i) {
    const double mi = m[i], si = s[i];
    // An error that cannot be had is missing, never the transformed-scale error left in place.
    double md = kMissing, err = kMissing;
    bool failed = false;
    switch (code) {
      case kTransformLog: {
        if (!usable(mi) || mi > kExpLimit) {
          failed = true;
          break;
        }
        const double e = numExp(mi);
        md = e - shift;
        if (!usable(si) || halfSquareTooLarge(si)) {
          failed = true;
          break;
        }
        const double gg = numExp(0.5 * si * si);
        if (e > kBig || gg > kBig || e * gg > kBig) {
          failed = true;
          break;
        }
        const double o = e * gg;
        const double spread = gg * gg - 1;
        const double sd = spread > 0 ? o * std::sqrt(spread) : 0.0;
        const double bias = (o - shift) - md;
        if (sd > kBig || numFabs(bias) > kBig) {
          failed = true;
          break;
        }
        const double v = bias * bias + sd * sd;
        err = v > 0 ? std::sqrt(v) : 0.0;
        break;
      }
      case kTransformSqrt: {
        if (!usable(mi) || numFabs(mi) > kBig) {
          failed = true;
          break;
        }
        const double m2 = mi * mi;
        md = m2 - shift;
        if (!usable(si) || numFabs(si) > kBig || m2 > kHalfMax || si * si > kHalfMax || si * si > kSquareLimit ||
            m2 > kSquareLimit) {
          failed = true;
          break;
        }
        const double s2 = si * si;
        double e2, var2;
        if (censoredRootMoments(mi, si, &e2, &var2)) {
          md = (mi > 0 ? m2 : 0.0) - shift;
          const double bias = (e2 - shift) - md;
          err = std::sqrt(bias * bias + var2);
          break;
        }
        const double var = (4 * m2 + 2 * s2) * s2;
        const double sd = var > 0 ? std::sqrt(var) : 0.0;
        const double bias = (m2 - shift + s2) - md;
        const double v = bias * bias + sd * sd;
        err = v > 0 ? std::sqrt(v) : 0.0;
        break;
      }
      case kTransformLogit:
      case kTransformBoxCox:
      case kTransformBoxCoxShifted: {
        if (!usable(mi)) {
          md = code == kTransformLogit ? mi : kMissing;
          failed = true;
          break;
        }
        if (cubeFailed || !g(mi, &md)) {
          md = kMissing;
          failed = true;
          break;
        }
        if (!usable(si)) {
          failed = true;
          break;
        }
        if (negligibleSpread(g, mi, si, md)) {
          err = 0.0;  // nothing to integrate: the median is exact
          break;
        }
        if (nodeCount < 1 || !(divisor > 0)) {
          failed = true;  // no nodes to integrate over
          break;
        }
        double s1, s2;
        if (integrate(g, mi, si, md, nodeCount, divisor, weights, &s1, &s2) != 0) {
          failed = true;
          break;
        }
        const double var = s2 - s1 * s1;
        const double sd = var > 0 ? std::sqrt(var) : 0.0;
        const double v = (s1 - md) * (s1 - md) + sd * sd;
        err = v > 0 ? std::sqrt(v) : 0.0;
        break;
      }
      default:
        md = mi;
        err = si;
    }
    median[i] = md;
    error[i] = err;
    if (failed) result = 1;
  }
  return result;
}

int32_t xformLogitScale(const double* x, int32_t n, double* scale) {
  *scale = kMissing;
  if (n < 1 || !x) return -1;
  double b = 0.0;
  for (int32_t i = 0; i < n; ++i)
    if (usable(x[i]) && x[i] > b) b = x[i];
  if (b <= kNumSqrtDblMin) return -1;
  const double k = std::ceil(std::log(b) / 2.302585092994046);
  PowerStatus status;
  const double p = numPower(10, k, &status);
  if (status != PowerStatus::kOk) return -1;
  *scale = 0.999999 / p;
  return 0;
}

int32_t xformNormalWeights(int32_t nodeCount, double divisor, double* weights) {
  if (nodeCount < 1 || !(divisor >= 1)) return -1;
  const double r = 1.0 / divisor;
  weights[0] = 0.3989422804014327 * r;
  double v = 0.0;
  for (int32_t i = 1; i <= nodeCount; ++i) {
    v += r;
    weights[i] = numExp(-0.5 * v * v) * weights[0];
  }
  return 0;
}

}  // namespace qtx
