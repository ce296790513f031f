/*
 * Maps model parameters between their natural scale and the scale the optimiser searches, and
 * converts lag polynomials to and from partial autocorrelations. Each transform is a set of
 * stateless functions, a forward map with two derivatives and an inverse with one, which
 * ucmParamTransformSet stores in the caller's record with bounds on the transformed scale. The two
 * polynomial routines undo each other and use the caller's work array as a pair of swapped
 * buffers.
 */
#include "ucm/ucm_params.h"

#include <cmath>
#include <cstring>

#include "numeric/basics.h"

namespace qtx {
namespace {

constexpr double kPi = 3.141592653589793;
// 1 - 2 x 1.0536712127723511e-7: the largest damping factor the bounds allow.
constexpr double kDampingLimit = 0.9999997892657575;
// Serves as a transformed bound without dampForward, which near 0 changes its argument by a
// negligible amount.
constexpr double kDampingLow = 1.0536712127723511e-7;

double identity(double x) { return x; }
double one(double) { return 1.0; }
double zero(double) { return 0.0; }

double logSdForward(double x) { return 0.5 * std::log(x); }
double logSdDeriv(double x) { return 0.5 / x; }
double logSdDeriv2(double x) { return -0.5 / (x * x); }
double logSdInverse(double t) { return numExp(2.0 * t); }
double logSdInverseDeriv(double t) { return 2.0 * numExp(2.0 * t); }

// The inverse squares, so 2 and -2 both give variance 4; its derivative is 0 at t = 0.
double sdForward(double x) { return std::sqrt(x); }
double sdDeriv(double x) { return 0.5 / std::sqrt(x); }
double sdDeriv2(double x) { return -0.25 / (std::sqrt(x) * x); }
double sdInverse(double t) { return t * t; }
double sdInverseDeriv(double t) { return 2.0 * t; }

double dampForward(double x) { return x / std::sqrt(1.0 - x * x); }
double dampDeriv(double x) {
  double w = 1.0 - x * x, r = std::sqrt(w);
  return 1.0 / r + x * x / (w * r);
}
double dampDeriv2(double x) {
  double w = 1.0 - x * x, r = std::sqrt(w);
  return 3.0 * x / (w * r) + 3.0 * x * x * x / (w * w * r);
}
double dampInverse(double t) { return t / std::sqrt(t * t + 1.0); }
double dampInverseDeriv(double t) {
  double w = 1.0 + t * t, r = std::sqrt(w);
  return 1.0 / r - t * t / (w * r);
}

// In terms of the period p = 2 pi / l this is log(p - 2): period 12 gives log(10), about 2.30.
double freqForward(double l) { return std::log(kTwoPi / l - 2.0); }
double freqDeriv(double l) { return -kPi / (l * (kPi - l)); }
double freqDeriv2(double l) { return kPi * (kPi - 2.0 * l) / (l * l * (kPi - l) * (kPi - l)); }
double freqInverse(double t) { return kTwoPi / (numExp(t) + 2.0); }
double freqInverseDeriv(double t) {
  double e = numExp(t);
  return -kTwoPi * e / ((e + 2.0) * (e + 2.0));
}

}  // namespace

void ucmParamTransformSet(UcmParamTransform* out, int32_t code) {
  switch (code & 0xff) {
    case kUcmTransformLogSd:
      *out = {logSdForward, logSdDeriv, logSdDeriv2, logSdInverse, logSdInverseDeriv,
              logSdForward(kUcmVarianceLow), logSdForward(kUcmVarianceHigh), 1};
      return;
    case kUcmTransformSd:
      *out = {sdForward, sdDeriv, sdDeriv2, sdInverse, sdInverseDeriv, -std::sqrt(kUcmVarianceHigh),
              std::sqrt(kUcmVarianceHigh), 2};
      return;
    case kUcmTransformDamping:
      *out = {dampForward, dampDeriv, dampDeriv2, dampInverse, dampInverseDeriv, kDampingLow,
              dampForward(kDampingLimit), 3};
      return;
    // The map decreases, so the lower bound (about -18.8) comes from the frequency near pi and the
    // upper (about 20.2) from the one near 0.
    case kUcmTransformFrequency:
      *out = {freqForward, freqDeriv, freqDeriv2, freqInverse, freqInverseDeriv,
              freqForward(kPi - kUcmTolerance), freqForward(kUcmTolerance), 4};
      return;
    case kUcmTransformCoefficient:
      *out = {dampForward, dampDeriv, dampDeriv2, dampInverse, dampInverseDeriv, -dampForward(kDampingLimit),
              dampForward(kDampingLimit), 3};
      return;
    default:
      *out = {identity, one, zero, identity, one, kUcmVarianceLow, kUcmVarianceHigh, 0};
      return;
  }
}

void ucmPolyToPartialAutocorr(const double* coefficients, int32_t n, double* out, double* work) {
  double* cur = work;
  double* next = work + n;
  std::memcpy(cur, coefficients, sizeof(double) * n);
  std::memset(next, 0, sizeof(double) * n);
  for (int32_t k = n; k >= 1; --k) {
    double r = cur[k - 1];
    out[k - 1] = r;
    double w = 1.0 - r * r;
    for (int32_t j = 1; j <= k - 1; ++j) next[j - 1] = (cur[j - 1] + r * cur[k - j - 1]) / w;
    double* t = cur;
    cur = next;
    next = t;
  }
}

void ucmPartialAutocorrToPoly(const double* pacf, int32_t n, double* out, double* work) {
  double* cur = work;
  double* next = work + n;
  for (int32_t k = 1; k <= n; ++k) {
    double r = pacf[k - 1];
    // Each new value needs the old one at the mirrored position k - j, so writing over cur would
    // corrupt later terms.
    for (int32_t j = 1; j <= k - 1; ++j) next[j - 1] = cur[j - 1] - r * cur[k - j - 1];
    next[k - 1] = r;
    double* t = cur;
    cur = next;
    next = t;
  }
  std::memcpy(out, cur, sizeof(double) * n);
}

}  // namespace qtx
