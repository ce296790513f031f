/*
 * Arithmetic shared by the estimators. Quotients are tested before dividing, squares and sums stop
 * at kHuge, and missing inputs come out as coded missing values. The rest steers the weight
 * search: gridValue maps a grid fraction into a weight's bounds, and lambdaAfterAccept and
 * lambdaRaised move lambda between trials.
 */
#include <cmath>

#include "host/services.h"
#include "smoothing/esm_internal.h"

namespace qtx::esm {

const double kOneWeightGrid[20] = {0.01, 0.1,   0.15, 0.175, 0.2, 0.225, 0.25, 0.275, 0.3, 0.325,
                                   0.35, 0.375, 0.4,  0.45,  0.5, 0.6,   0.7,  0.8,   0.9, 0.99};

double codedQuotientEdge(double a, double b) {
  if (missing(a) || missing(b)) return kMissing;
  if (b == 0) return a > 0 ? kMissingI : (a < 0 ? kMissingM : kMissing);
  if (a == 0) return 0;
  return (a > 0) == (b > 0) ? kMissingI : kMissingM;
}

double saturatedQuotient(double a, double b) {
  // With |b| below 1 the quotient can outgrow a double, so |a| is compared with |b| * kBig first.
  if (std::fabs(b) >= 1 || std::fabs(a) < std::fabs(b) * kBig) return a / b;
  if (a == 0) return 0;
  return (a > 0) == (b > 0) ? kBig : -kBig;
}

double convergenceMeasure(double e, double r) {
  if (!(e > 0)) return 0;
  // r counts as a share of e: e = 4 and r = 3 give sqrt(1 - 0.75) = 0.5.
  const double r1 = 1 - saturatedQuotient(r, e);
  if (r1 > 1) return 1;
  if (r1 > 0) return std::sqrt(r1);
  return 0;
}

bool sweepPivot(double* packed, int32_t k, int32_t n, char* flags, double tolerance, double* work) {
  double own[4];
  hostSweep(packed, k, n, flags, work ? work : own, tolerance);
  return flags[k] == '1';
}

double saturatedSquare(double x) {
  const double a = std::fabs(x);
  return a > kNumSqrtDblMax ? kHuge : a * a;
}

// Compares a with kHuge - b because forming a + b could itself overflow.
double saturatedAdd(double a, double b) { return a > kHuge - b ? kHuge : a + b; }

double gridValue(double g, const EsmWeightBounds& b, bool unscaled) {
  if (unscaled) return g;
  const double lo = b.lower > -100 ? b.lower : -100;
  const double hi = b.upper < 100 ? b.upper : 100;
  return lo + g * (hi - lo);
}

bool defaultGridBounds(const EsmWeightBounds& b) {
  const double lo = b.lower > -100 ? b.lower : -100;
  const double hi = b.upper < 100 ? b.upper : 100;
  return lo == 0.001 && hi - lo == 0.998;
}

double lambdaAfterAccept(double lambda, bool fullStep) {
  if (!fullStep) return lambdaRaised(lambda);
  const double l = lambda / 10;
  // A falling lambda snaps to 0 below 1e-4: 0.0005 goes to 0, and the next raise restarts it at
  // 0.01.
  return l < 1e-4 ? 0 : l;
}

double lambdaRaised(double lambda) {
  if (lambda == 0) return 0.01;
  const double l = lambda * 10;
  return l > 1000 ? 1000 : l;
}

void stdErrorAndT(double w, double v, double h, double* se, double* t) {
  const double ah = std::fabs(h);
  if (missing(v) || missing(h) || v < 0 || (ah > 1 && v > kHuge / ah)) {
    *se = kMissing;
    *t = kMissing;
    return;
  }
  *se = std::sqrt(ah * v);
  *t = codedQuotient(w, *se);
}

}  // namespace qtx::esm
