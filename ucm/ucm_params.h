// Free parameters of an unobserved components model: the transforms between natural values
// (variances, damping factors, frequencies, coefficients) and the unconstrained vector the
// optimiser works on, with the bounds handed to it.
#pragma once

#include <cstdint>

namespace qtx {

enum UcmTransformCode : int32_t {
  kUcmTransformIdentity = 0,
  kUcmTransformLogSd = 1,     // variance as log standard deviation
  kUcmTransformSd = 2,        // variance as standard deviation
  kUcmTransformDamping = 3,   // damping factor in (0, 1)
  kUcmTransformFrequency = 4, // cycle frequency in (0, pi)
  kUcmTransformCoefficient = 5,  // coefficient in (-1, 1)
};

struct UcmParamTransform {
  double (*forward)(double x);
  double (*forwardDeriv)(double x);
  double (*forwardDeriv2)(double x);
  double (*inverse)(double theta);
  double (*inverseDeriv)(double theta);
  double lower;
  double upper;
  uint8_t family;  // UcmTransformCode
};

enum UcmParamKind : int32_t {
  kUcmParamIrregular = 0,
  kUcmParamLevel = 1,
  kUcmParamSlope = 2,
  kUcmParamSeason = 3,
  kUcmParamBlockSeason = 4,
  kUcmParamRandomGroup = 5,
  kUcmParamCycleVariance = 6,
  kUcmParamCycleDamping = 7,
  kUcmParamCycleFrequency = 8,
  kUcmParamArVariance = 9,
  kUcmParamArCoefficient = 10,
  kUcmParamArma = 11,
  kUcmParamDepLag = 15,
  kUcmParamHarmonicSeason = 16,
  kUcmParamRandomSpline = 17,
  kUcmParamSplineSeason = 18,
};

struct UcmParamDescriptor {
  int32_t kind;
  int32_t derivClass;  // 0 disturbance covariance only, 1 transition only, 2 both
  int32_t element;
  int32_t lag;
};

// Bounds of the natural domains the transforms keep to.
inline constexpr double kUcmTolerance = 1.053671212772351e-8;
inline constexpr double kUcmVarianceLow = 2.812644285236322e-102;
inline constexpr double kUcmVarianceHigh = 5.643803094122288e102;  // cube root of the largest double
inline constexpr double kUcmLagBound = 5.643803094122287e99;
inline constexpr double kUcmUnbounded = 1.7976931348623157e308;

// Fills all fields for the code in the low 8 bits; any other code is the identity.
void ucmParamTransformSet(UcmParamTransform* out, int32_t code);

// The partial autocorrelations r(1..n) of one lag-polynomial factor whose coefficients follow
// c(k,j) = c(k-1,j) - r(k) c(k-1,k-j); work holds 2n doubles. Non-finite when some |r(k)| = 1.
void ucmPolyToPartialAutocorr(const double* coefficients, int32_t n, double* out, double* work);
// The inverse: coefficients from partial autocorrelations; work holds 2n doubles.
void ucmPartialAutocorrToPoly(const double* pacf, int32_t n, double* out, double* work);

}  // namespace qtx
