// The description of one unobserved components model: the transformations and delays of the
// dependent series and the regressors, and the component settings (which components the model
// has, their variances and whether they are fixed). Plain records taken zero-filled from a
// pool; a non-finite double means the value is not given (to be estimated).
//
// Some records and fields answer to two names (the model code's and the specification
// writer's); they are the same storage.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "spec/arimax.h"

namespace qtx {

// Room the description's arrays are made with.
inline constexpr int kUcmMaxSeasons = 3;
inline constexpr int kUcmMaxBlockSeasons = 5;
inline constexpr int kUcmMaxCycles = 50;

// Transformation of one series: entry 0 of the list is the dependent series.
using UcmRegressorTransform = TransformChoice;

// Delay and differencing of one regressor.
struct UcmInputDelay {
  int32_t delay;
  int32_t numFactors;
  int32_t* orders;
};
using UcmRegressorDelay = UcmInputDelay;

// One factor of the dependent lags: df terms with their degrees and coefficients.
struct UcmLagFilter {
  int32_t df;
  int32_t* degrees;
  double* coefficients;
};

struct UcmSeasonSpec {
  int32_t length;
  union { double initialVariance; double variance; };
  union { uint8_t trigonometric; uint8_t type; };  // nonzero trigonometric, 0 dummy
  uint8_t fixedVariance;
  uint8_t reserved;
};
using UcmSeasonTerm = UcmSeasonSpec;

// A trigonometric season with only the listed harmonics (increasing harmonic numbers).
struct UcmHarmonicSeasonTerm {
  int32_t length;
  double variance;
  uint8_t fixedVariance;
  int32_t harmonicCount;
  int32_t* harmonics;
  int32_t identifier;
  int32_t output;
};

struct UcmBlockSeasonSpec {
  int32_t length;
  int32_t blocksize;
  int32_t offset;
  union { double initialVariance; double variance; };
  union { uint8_t trigonometric; uint8_t type; };
  uint8_t fixedVariance;
};
using UcmBlockSeasonTerm = UcmBlockSeasonSpec;

struct UcmCycleSpec {
  int32_t order;  // 0 is taken as 1
  // The cycle's frequency in radians per observation, written as the "period" attribute.
  union { double period; double frequency; };
  double dampingFactor;
  union { double initialVariance; double variance; };
  uint8_t fixedDampFactor;
  union { uint8_t fixedPeriod; uint8_t fixedFrequency; };
  uint8_t fixedVariance;
  uint8_t stationary;
  uint8_t moreFlags[3];
  int32_t output;
};
using UcmCycleTerm = UcmCycleSpec;

// One regressor's expansion and random effect. A spline regressor enters the model as the
// columns of its degree-p B-spline basis over q interior knots (the last column left out).
struct UcmRegressorSlot {
  uint8_t random;          // the coefficient follows a random walk (grouped by the group sizes)
  double variance;
  uint8_t fixedVariance;
  uint8_t spline;
  uint8_t quantileKnots;   // interior knots at quantiles of the span's values, else given
  int32_t degree;
  int32_t interiorKnots;
  double* knots;           // 2p + q; given interior knots at p .. p + q - 1
  double lower, upper;     // limits of the knot range; missing: the span's values
};

struct UcmKnotList {
  int32_t count;
  int32_t* knots;          // season positions 1 .. length
};

// A smooth seasonal pattern from a B-spline basis over the season positions, summing to zero
// over a season and equal within each knot group. Deterministic when its variance is fixed at 0.
struct UcmSplineSeasonTerm {
  int32_t length;
  int32_t offset;          // season position of the span's first observation (1 .. length)
  int32_t degree;
  UcmKnotList* knotList;
  UcmKnotList* knotGroups;
  int32_t groupCount;
  double variance;
  uint8_t fixedVariance;
};

// Linear equality constraints on the fixed regression coefficients b: count rows of weights w
// (one per fixed design column, row-major) with w'b = value.
struct UcmRegressionConstraints {
  int32_t count;
  const double* weights;
  const double* values;
};

// A linear constraint on the model's parameters in their natural values (variances, damping
// factors, frequencies, lag coefficients): sum weight * parameter (type) value, the parameters
// named by their kind and element as the parameter descriptors name them. A dependent-lag or
// irregular ARMA term also names its term within the factor (lag: 0 for the first); an ARMA
// term stands for the factor's partial autocorrelation of that order, the value the fit
// searches over, which for a factor of one term is its coefficient.
struct UcmParameterConstraintTerm {
  int32_t kind;
  int32_t element;
  double weight;
  int32_t lag;
};
enum : int32_t { kUcmConstraintEqual = 0, kUcmConstraintAtMost = 1, kUcmConstraintAtLeast = 2 };
struct UcmParameterConstraint {
  int32_t termCount;
  const UcmParameterConstraintTerm* terms;
  int32_t type;
  double value;
};
struct UcmParameterConstraints {
  int32_t count;
  const UcmParameterConstraint* rows;
};

// Which components the model has and their settings.
struct UcmComponentSettings {
  union { int32_t numIndependent; int32_t regressorCount; };
  int32_t fixedEffectCount;
  // Random regressor groups.
  int32_t* groupSizes;
  int32_t groupCount;
  void* regressorSlots;

  // Model options handed on to the state-space set-up.
  uint8_t firstOption;
  int32_t option32;
  uint8_t optionBytes[4];
  int32_t setupFields[2];
  double dtolEstimate;
  double dtolForecast;
  uint8_t scaleProfiling;
  int64_t option64;

  uint8_t irregularOn;
  double irregularVariance;
  uint8_t irregularFixedVariance;
  int32_t irregularOutput;
  // ARMA part of the irregular (left 0 by the diagnosis).
  int32_t irregularArFactors, irregularP, irregularPFixed, irregularSeasonalP, irregularSeasonalPFixed;
  int32_t irregularMaFactors, irregularQ, irregularQFixed, irregularSeasonalQ, irregularSeasonalQFixed;
  int32_t irregularArmaSeason;

  uint8_t levelOn;
  double levelVariance;
  uint8_t levelFixedVariance;
  int32_t levelOutput;

  uint8_t slopeOn;
  double slopeVariance;
  uint8_t slopeFixedVariance;
  int32_t slopeOutput;

  uint8_t arOn;
  double arDampingFactor;
  double arVariance;
  uint8_t arFixedDampFactor;
  uint8_t arFixedVariance;
  uint8_t arReserved[2];
  uint8_t arStationary;
  int32_t arOutput;

  uint8_t depLagsOn;
  uint8_t depLagsFixedCoefficients;
  int32_t depLagsNumFactors;
  UcmLagFilter* depLagsFilters;
  int32_t depLagsTotalDegree;
  uint8_t depLagsRegressionStart;

  int32_t seasonCount;
  UcmSeasonSpec* seasons;
  int32_t harmonicSeasonCount;
  UcmHarmonicSeasonTerm* harmonicSeasons;
  int32_t blockSeasonCount;
  UcmBlockSeasonSpec* blockSeasons;
  int32_t splineSeasonCount;
  void* splineSeasons;
  int32_t cycleCount;
  UcmCycleSpec* cycles;

  int32_t componentOutputCount;

  // Coefficients of the irregular's ARMA part, in the order p nonseasonal then P seasonal AR
  // terms, and q nonseasonal then Q seasonal MA terms (each factor 1 - sum c B^lag); null or
  // missing values start at 0.
  double* irregularArCoefficients;
  double* irregularMaCoefficients;

  // Constraints on the fixed regression coefficients, or null.
  const UcmRegressionConstraints* regressionConstraints;

  // What the forecasting pass prints of the design: 1 the spline seasons' regressor matrices,
  // 2 or more the spline regressors' full bases; 0 nothing.
  int32_t designPrint;

  // Linear constraints on the model's parameters, or null.
  const struct UcmParameterConstraints* parameterConstraints;
};
using UcmComponentSwitches = UcmComponentSettings;

struct UcmDescription {
  // numIndependent + 1 entries, dependent first; may be null.
  TransformChoice* transforms;
  // numIndependent entries; may be null.
  UcmInputDelay* delays;
  // Work fields of estimation and forecasting.
  void* stateSpace;
  HostPool* modelPool;
  HostPool* secondPool;
  void* dataView;
  HostPool* dataPool;
  int32_t spanStart;
  int32_t spanEnd;
  int32_t lead;
  int32_t workFields[2];
  UcmComponentSettings* components;
};

}  // namespace qtx
