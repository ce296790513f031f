// The analytic gradient of a UCM's likelihood: the derivatives of the system matrices with
// respect to every free parameter, and the derivative filter that carries the derivatives of
// the state, its covariance and the augmented part beside the Kalman filter and differentiates
// each time's contribution to the likelihood (the collapse of the diffuse part included).
#pragma once

#include <cstdint>

#include "ucm/ucm_filter.h"
#include "ucm/ucm_model.h"

namespace qtx {

// The fit's objective at a point and its gradient (ucmLikelihoodGradient and the optimiser's
// callbacks); the optimiser takes any value but kDone as a point it cannot use.
enum class [[nodiscard]] UcmObjectiveStatus : int32_t {
  kDone = 0,
  kNotEvaluated = 1,           // a point the system cannot take, or a value missing for no reason given
  kRecordNotWritten = 14,      // the filter's
  kNegativeSumOfSquares = 33,  // the likelihood's
  kNoMemory = 101,
  kNoDegreesOfFreedom = 202,   // the likelihood's
  kDiffuseNotCovered = 352,    // the likelihood's
  kScaleNotPositive = 353,     // the profiled scale is not a positive number
};
// The filter's, the likelihood's and an allocation's statuses as the objective's (the same values).
constexpr UcmObjectiveStatus objectiveStatusOf(UcmFilterStatus s) { return static_cast<UcmObjectiveStatus>(s); }
constexpr UcmObjectiveStatus objectiveStatusOf(UcmLikelihoodStatus s) { return static_cast<UcmObjectiveStatus>(s); }
constexpr UcmObjectiveStatus objectiveStatusOf(UcmMemoryStatus s) { return static_cast<UcmObjectiveStatus>(s); }

struct UcmDerivativeFilter {
  int32_t q;  // parameters with room (the free count may grow by the scale)
  int32_t m, d;
  int32_t active;  // parameters differentiated by the current run
  // Per parameter, with respect to its natural value: dT, dQ, dP0 (m x m each) and the
  // derivative of the measurement variance h; movesT marks a parameter that T depends on.
  double* dT;
  double* dQ;
  double* dP0;
  double* dh;
  uint8_t* movesT;
  // Running derivatives per parameter.
  double* da;  // m: the state mean
  double* dP;  // m x m: its covariance
  double* dA;  // m x d: the augmented part before the collapse
  double* dC;  // m x d: the state's covariance with the coefficients after it
  double* db;  // d: the coefficients' estimate (set by a test, carried after the collapse)
  double* dG;  // d x d: and its covariance
  // (d + 1) x (d + 1): the diffuse rows' derivatives [de, dv] / sqrt(F) - [e, v] dF / 2F^1.5,
  // rotated by the filter's Givens rotations as they fold each row into the factor R. With W
  // the diffuse rows, R'N = W'dW: the derivative of R'R is N'R + R'N, and the test reads the
  // derivatives of log|S| and of the residual from N without forming that sum.
  double* dN;
  // Per parameter: sum of dF/F, sum of d(v^2/F) after the collapse, and the derivatives of
  // log|S| and of the diffuse residual ssrDiffuse - s'Gs from the last test.
  double* dLogF;
  double* dSsr;
  double* dLogDet;
  double* dResidual;
  double* work;
  int32_t* rowStart;  // sparse rows of T and of one dT: m + 1 starts, then columns
  int32_t* rowColumn;
  double* rowValue;
};

// Allocates the derivative filter of the model from its pool; kDone or kNoMemory.
UcmMemoryStatus ucmDerivativeSetup(UcmStateSpace* s);

// Fills dT, dQ, dP0 and dh of every free parameter at the model's current values.
void ucmSystemDerivatives(UcmStateSpace* s);

// Objective of the fit (half of minus twice the log-likelihood without its constant, profiled
// when the model profiles the scale, storing the scale then) and its gradient with respect to
// the optimiser's parameters at theta; ssrGradient (may be null) receives the derivatives of the
// sum of squared standardised innovations. kDone, the filter's or the likelihood's status,
// kNotEvaluated (a point the system cannot take) or kScaleNotPositive; the value is missing on
// failure.
UcmObjectiveStatus ucmLikelihoodGradient(UcmStateSpace* s, const UcmFilterData* data, FilterResults* r,
                                         const double* theta, double* value, double* gradient, double* ssrGradient);

// Hooks of the Kalman filter while a derivative run is active.
void ucmDerivativeReset(UcmDerivativeFilter* D);
// One element before the collapse: innovation v, variance F, gain row M, augmented row e and
// the (c, s) of the d + 1 rotations that folded [e, v] / sqrt(F) into the factor R.
void ucmDerivativeDiffuseScore(UcmDerivativeFilter* D, const UcmStateSpace* s, double v, double F, const double* M,
                               const double* e, const double* rotations);
// One element after it (or without an augmented part): u the coefficients' gain row and x the
// regression row (null without regressors).
void ucmDerivativeScore(UcmDerivativeFilter* D, const UcmStateSpace* s, double v, double F, const double* M,
                        const double* u, const double* x);
// A test of the diffuse part that set log|S| and the residual from the factor f, b = -G s:
// their derivatives, and those of b and G for a collapse.
void ucmDerivativeTest(UcmDerivativeFilter* D, const UcmAugmentedFactor* f, const double* b);
// The collapse a += A b, P += A G A', C = A G, before it is applied to the state.
void ucmDerivativeCollapse(UcmDerivativeFilter* D, const double* A, const double* G, const double* b);
// The prediction from the filtered a, P and augmented part X (A, or C after the collapse).
void ucmDerivativePredict(UcmDerivativeFilter* D, const UcmStateSpace* s, const double* a, const double* P,
                          const double* X, bool collapsed);

}  // namespace qtx
