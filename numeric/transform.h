// Transformations of a series, their inverses, and the back-transformation of forecasts with
// standard errors to median or mean forecasts. For the logistic and Box-Cox forms the mean is
// integrated numerically over a normal density with precomputed normal weights. Box-Cox: G. E. P.
// Box and D. R. Cox, "An analysis of transformations", JRSS B 26, 1964.
// Values are tested with the non-finite test. Every routine writes one output per input and
// may be called with the outputs being the inputs.
#pragma once

#include <cstdint>

namespace qtx {

enum TransformCode : int32_t {
  kTransformNone = 0,
  kTransformLog = 1,            // ln(x + c)
  kTransformSqrt = 2,           // sqrt(x + c)
  kTransformLogit = 3,          // ln(f / (1 - f)), f = c*x
  kTransformBoxCox = 4,         // (x^l - 1)/l, l = c
  kTransformBoxCoxShifted = 5,  // (x^l - 1)/l + l^2
  kTransformAuto = 10,          // left to the diagnosis; passed through here
};

enum BackTransformOption : int32_t {
  kBackTransformNone = 0,
  kBackTransformInverse = 1,
  kBackTransformMean = 2,
  kBackTransformMedian = 3,
};

// Node count and divisor the callers use: nodes at multiples of s/10 out to 10 standard errors.
inline constexpr int32_t kNormalNodeCount = 100;
inline constexpr double kNormalDivisor = 10.0;

// Returns 0, 1 when some value could not be transformed (it is then missing), -1 for n < 1.
int32_t xformForward(const double* x, int32_t n, int32_t code, double c, double* out);
int32_t xformInverse(const double* y, int32_t n, int32_t code, double c, double* out);
// The same for confidence limits, quantiles of the transformed scale: one below the range of the
// transform (a negative square root, a Box-Cox value with lambda y + 1 <= 0 for lambda > 0) is the
// bound of the series' values, not the image of a value no series value maps to.
int32_t xformInverseLimits(const double* y, int32_t n, int32_t code, double c, double* out);

// Mean forecasts and their standard errors from forecasts m with standard errors s on the
// transformed scale. weights holds nodeCount + 1 values; when its first value is missing it
// is filled first. Returns 0, 1 when some value failed, -1 for n < 1 or no weights.
int32_t xformInverseMean(const double* m, const double* s, int32_t n, int32_t code, double c, int32_t nodeCount,
                         double divisor, double* weights, double* mean, double* stdErr);
// Median forecasts and the root mean squared error of the median as a predictor.
int32_t xformInverseMedian(const double* m, const double* s, int32_t n, int32_t code, double c,
                           int32_t nodeCount, double divisor, double* weights, double* median, double* error);

// One forecast: median, mean and standard error by integration. 0 done, 1 failed, -1 nothing
// to integrate (non-finite m, missing s, or s negligible: then mean = median and error 0).
// A Box-Cox forecast outside the domain of the inverse (lambda m + 1 < 0) fails with 1.
int32_t xformMeanLogit(double m, double s, double c, int32_t nodeCount, double divisor, const double* weights,
                       double* median, double* mean, double* stdErr);
int32_t xformMeanBoxCox(double m, double s, double c, int32_t nodeCount, double divisor, const double* weights,
                        double* median, double* mean, double* stdErr);
int32_t xformMeanBoxCoxShifted(double m, double s, double c, int32_t nodeCount, double divisor,
                               const double* weights, double* median, double* mean, double* stdErr);

// Power of ten that maps the largest finite value of x into [0, 0.999999]. 0, or -1 with a
// missing scale when the series has no positive value.
int32_t xformLogitScale(const double* x, int32_t n, double* scale);
// w(0) = 0.3989422804014327/a, w(i) = exp(-v(i)^2/2) w(0), v(i) = i/a by repeated addition.
// -1 when either argument is below 1.
int32_t xformNormalWeights(int32_t nodeCount, double divisor, double* weights);

}  // namespace qtx
