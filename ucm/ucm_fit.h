// Estimation of a UCM by maximum likelihood through the optimiser module, its initial values,
// and the forecasting pass (predictions, limits and components on the series scale).
// Sources: A. C. Harvey, Forecasting, Structural Time Series Models and the Kalman Filter,
// Cambridge University Press, 1989 (the scale concentrated out of the likelihood: the profile
// likelihood the fit maximises by default); W. M. Patefield, "On the maximized likelihood
// function", Sankhya B 39, 1977 (the profile likelihood's Hessian is the Schur complement of
// the full one: the standard errors rebuild the full Hessian from it and the scale's
// derivatives, then carry it to the absolute variances by the chain rule).
#pragma once

#include <cstdint>

#include "ucm/ucm_design.h"
#include "ucm/ucm_filter.h"
#include "ucm/ucm_model.h"
#include "ucm/ucm_optimizer.h"

namespace qtx {

// Initial values from the data (ucmInitialValues).
enum class [[nodiscard]] UcmInitialStatus : int32_t {
  kDone = 0,
  kTooFewObservations = 201,
  kFailed = 303,            // a variance or the level could not be had from the data
  kNoCycleFrequency = 306,  // no frequency for a cycle whose frequency is not given
};

// The standard errors from the information matrix (UcmFitResult::hessianStatus).
enum class [[nodiscard]] UcmHessianStatus : int32_t {
  kDone = 0,
  kNoMemory = 101,
  kNullity = 351,  // singular: some standard errors are missing
};

// Loading the optimiser (ucmOptimizerLoad).
enum class [[nodiscard]] UcmBridgeStatus : int32_t {
  kLoaded = 0,
  kFailed = 1,  // it could not be loaded, now or earlier in the run
};

// How the optimiser's search of a fit ended (UcmFitResult::optimizerStatus), from the run's
// status (optimizerStatusOf). The extension's estimation record keeps the value.
enum class [[nodiscard]] UcmOptimizerStatus : int32_t {
  kConverged = 0,
  kIterationLimit = 1,
  kCallLimitOrNoDescent = 2,  // the call limit, or no further descent found
  kFailed = 3,                // the search failed: the fit ends with the run's status
};
constexpr UcmOptimizerStatus optimizerStatusOf(OptimizerRunStatus run) {
  if (optimizerRunConverged(run)) return UcmOptimizerStatus::kConverged;
  if (run == OptimizerRunStatus::kIterationLimit) return UcmOptimizerStatus::kIterationLimit;
  if (run == OptimizerRunStatus::kCallLimit || run == OptimizerRunStatus::kNoDescent)
    return UcmOptimizerStatus::kCallLimitOrNoDescent;
  return UcmOptimizerStatus::kFailed;
}

// What a fit ended with (ucmFit, ucmEstimate, UcmFitResult::status). The set-up's, the
// filter's, the likelihood's, the data view's and the initial values' statuses come through
// with their values (fitStatusOf); a negative value without a name is the optimiser's failure
// (fitStatusOfOptimizer). The extension hands the value to the engine as the failure detail,
// and tests compare it.
enum class [[nodiscard]] UcmFitStatus : int32_t {
  kDone = 0,
  kBridgeFailed = 1,  // the optimiser could not be loaded, set up or given the constraints
  kParamsNotFinite = 1,  // a parameter's natural value is not finite
  kSpillNoRoom = 11,
  kRecordNotWritten = 14,
  kNegativeSumOfSquares = 33,
  kNoMemory = 101,
  kTooFewObservations = 201,
  kNoDegreesOfFreedom = 202,
  kInitialValuesFailed = 303,
  kNotConverged = 304,  // the optimiser failed: the estimates are not an optimum
  kNoCycleFrequency = 306,
  kDiffuseNotCovered = 352,
  kScaleNotPositive = 353,
  kFitTrapped = 354,  // a floating-point trap ended the fit (UcmFitResult::trap names it)
  kSplineSeasonKnots = 361,
  kSplineEmptySpan = 370,
  kUnsupportedComponent = 390,
  kArmaSingular = 391,
  kTooLarge = 392,
  kRegressorMissing = 2105,
  kTransformFailed = 2106,
};
constexpr UcmFitStatus fitStatusOf(UcmSystemStatus s) { return static_cast<UcmFitStatus>(s); }
constexpr UcmFitStatus fitStatusOf(UcmMemoryStatus s) { return static_cast<UcmFitStatus>(s); }
constexpr UcmFitStatus fitStatusOf(UcmFilterStatus s) { return static_cast<UcmFitStatus>(s); }
constexpr UcmFitStatus fitStatusOf(UcmLikelihoodStatus s) { return static_cast<UcmFitStatus>(s); }
constexpr UcmFitStatus fitStatusOf(UcmInitialStatus s) { return static_cast<UcmFitStatus>(s); }
constexpr UcmFitStatus fitStatusOf(UcmBridgeStatus s) { return static_cast<UcmFitStatus>(s); }
constexpr UcmFitStatus fitStatusOfOptimizer(OptimizerRunStatus run) { return static_cast<UcmFitStatus>(run); }

// What a forecast ended with (ucmForecast, ucmForecastDescription). The set-up's, the filter's
// and the data view's statuses come through with their values (forecastStatusOf). The
// extension hands the value to the engine as the failure detail.
enum class [[nodiscard]] UcmForecastStatus : int32_t {
  kDone = 0,
  kNoRecords = 1,  // the smoother found no records of the whole sample
  kSpillNoRoom = 11,
  kRecordNotWritten = 14,
  kNoMemory = 101,
  kTooFewObservations = 201,
  kSplineSeasonKnots = 361,
  kSplineEmptySpan = 370,
  kUnsupportedComponent = 390,
  kArmaSingular = 391,
  kTooLarge = 392,
  kRegressorMissing = 2105,
  kTransformFailed = 2106,       // the series could not be transformed
  kBackTransformFailed = -2101,  // the forecasts could not be taken back to the series' scale
};
constexpr UcmForecastStatus forecastStatusOf(UcmSystemStatus s) { return static_cast<UcmForecastStatus>(s); }
constexpr UcmForecastStatus forecastStatusOf(UcmMemoryStatus s) { return static_cast<UcmForecastStatus>(s); }
constexpr UcmForecastStatus forecastStatusOf(UcmFilterStatus s) { return static_cast<UcmForecastStatus>(s); }

// One loaded optimiser: a run keeps one and releases it at its end; a nested use (the
// regression start) loads its own.
struct OptimizerSession {
  OptimizerInterface iface;
  uint8_t loaded;
  uint8_t failed;  // a failed load stays failed for the run
  uint64_t scratch;
};

UcmBridgeStatus ucmOptimizerLoad(OptimizerSession* session);
void ucmOptimizerRelease(OptimizerSession* session);

// The series a fit or forecast runs on (already transformed): n values, regressors as
// (n + lead) rows of regressorCount values.
struct UcmSeries {
  int32_t n;
  const double* y;
  int32_t regressorCount;
  const double* x;
  const UcmRandomDesign* random = nullptr;  // random-coefficient columns, or none
  // Constraints on the fixed coefficients (the rows are then X N and y has lost X b0), or none.
  const UcmConstraintMap* constraints = nullptr;
};

// Options of a fit that the description's option block carries.
struct UcmFitOptions {
  int32_t varianceTransform = 2;  // 0 identity, 1 sqrt, else log sd
  uint8_t profiling = 1;
  uint8_t profilingExplicit = 0;
  double iterationLimit = -1;     // not positive: the module's default
  double callLimit = -1;
  int32_t printLevel = 0;
  // 0: the optimiser differences the objective; 1: it gets the analytic gradient, except for a
  // model with cycles (whose likelihood has many local maxima: the searches by differences reach
  // the better ones on the series tried); 2: the analytic gradient always.
  int32_t gradientMethod = 1;
  // Positive: the Hessian at the optimum and its generalised inverse are kept for the matrix
  // tables (not for an irregular with ARMA terms, whose Hessian is over their partial
  // autocorrelations rather than the coefficients), printed by ucmEstimate in the series' unit.
  int32_t matrixPrint = 0;
};

// What the matrix print shows of a fit, kept by it for the caller to print once the figures are
// in the series' unit.
struct UcmFitPrint {
  int32_t ready;            // the fit reached its likelihood at the optimum
  int32_t size;             // of the matrices, one row per free parameter (0: none to show)
  int32_t nullity;
  const double* hessian;    // the information matrix the standard errors came from
  const double* inverse;    // its generalised inverse
};

// A chi-square test of a part of the final state: statistic x' V^- x with the rank of V as
// degrees of freedom (0, with statistic and p-value missing, when nothing is left to test).
struct UcmStateTest {
  double value;     // single elements: the final value
  double variance;  // and its variance
  double statistic;
  double pValue;
  int32_t df;
};

struct UcmFinalStateTests {
  UcmStateTest irregular, level, slope, autoreg;
  UcmStateTest* seasons;     // one per season (the whole block)
  UcmStateTest* harmonics;   // per season its harmonics 1 .. length/2, seasons one after another
  int32_t* harmonicFirst;    // index of each season's first harmonic test
  UcmStateTest* blockSeasons;  // one per block season (the whole block)
  UcmStateTest* cycles;      // one per cycle (its two observed elements)
  double* amplitude;         // per cycle
  double* amplitudePercent;  // per cycle: of the final level's magnitude, missing without a level
  int32_t regressorCount;
  UcmStateTest* regressors;  // coefficient (value), its variance and test, per regressor
  // The coefficients of the plain random regressor groups at the end of the sample, one per
  // column in group order: value, variance and a test of 1 degree of freedom (df stays 1
  // when the variance leaves nothing to test; statistic and p-value are then missing).
  int32_t randomCoefficientCount;
  UcmStateTest* randomCoefficients;
  // Per spline regressor, the fixed ones (from the augmented estimate) and then the random
  // ones (from the state), each in slot order: the joint test of its kept basis columns.
  int32_t splineRegressorCount;
  UcmStateTest* splineRegressors;
  int32_t* splineRegressorSlots;
  // Per spline season in order: the joint test of its columns (a deterministic season's from
  // the augmented estimate, a stochastic one's from the state); df 0 when it has none.
  int32_t splineSeasonCount;
  UcmStateTest* splineSeasons;
};

// The tests on the filtered state at the end of the sample of a filter run. kDone or kNoMemory.
UcmMemoryStatus ucmFinalStateTests(const UcmStateSpace* s, const FilterResults* r, HostPool* pool,
                                   UcmFinalStateTests* out);

// The regressor tests in terms of the constrained coefficients b = b0 + N g (one per column of
// the design before the constraints), from the estimate of g. kDone or kNoMemory.
UcmMemoryStatus ucmConstrainedRegressorTests(const UcmStateSpace* s, const FilterResults* r,
                                             const UcmConstraintMap* map, HostPool* pool, UcmFinalStateTests* out);

struct UcmFitResult {
  UcmFitStatus status;
  UcmOptimizerStatus optimizerStatus;
  OptimizerRunStatus bridgeStatus;  // the module's own status of the run
  int32_t passes;
  int32_t parameterCount;    // free parameters, the scale included
  int32_t fixedCount;
  double logLik;             // diffuse log-likelihood with its constant, at the estimates
  // From a run at the estimates that collapses as soon as the diffuse part is identified: the
  // log-likelihood of the diffuse phase (without the constant), and the generalised sum of
  // squared standardised innovations (both phases, less the diffuse part's reduction).
  double diffuseLogLik;
  double sumSquares;
  // The diffuse phase's log F terms less the diffuse part's resolved columns: diffuseLogLik
  // moves by -diffuseDegrees ln(k) when the series is multiplied by k.
  int32_t diffuseDegrees;
  double errorVariance;      // the profiled scale (1 when not profiled)
  int32_t observations;      // non-missing values
  int32_t diffuseWidth;
  int32_t unresolved;
  int32_t states;            // the state's size (with status kTooLarge: of the model refused)
  double aic, sbc, aicc, hqic, caic;
  // Per free parameter (the scale last): kind, element and natural estimate.
  int32_t* kinds;
  int32_t* elements;
  int32_t* terms;            // a lag or ARMA factor's term (its position in the factor), else 0
  double* estimates;
  double* hessian;           // packed, of the objective at the solution (module's scale)
  // Standard errors of the estimates from the observed information on the natural scale
  // (missing where the inverse gives none); hessianStatus kNullity when it is singular.
  double* standardErrors;
  UcmHessianStatus hessianStatus;
  // Per cycle: its period 2 pi / omega and the period's standard error by the delta method,
  // 2 pi / omega^2 times the frequency's (missing when the frequency is fixed or has none).
  int32_t cycleCount;
  double* cyclePeriods;
  double* cyclePeriodStdErrs;
  UcmStateSpace* model;      // the fitted model, absolute variances
  UcmFinalStateTests tests;
  UcmFitPrint print;         // with the matrix print
  const char* trap;          // with status kFitTrapped: "overflow", "division by zero", ...
};

// Fills missing variances, damping factors and cycle frequencies from the data (never
// overwrites given values).
UcmInitialStatus ucmInitialValues(UcmComponentSettings* c, const UcmSeries* series, HostPool* pool);

// Estimates the model; writes the estimates back into the settings. Status as in result.
UcmFitStatus ucmFit(UcmComponentSettings* c, const UcmSeries* series, const UcmFitOptions* options,
                    OptimizerSession* session, HostPool* pool, UcmFitResult* out);

// One component over the sample and the lead (n + lead values each): smoothed inside the
// sample, predicted after it; back on the series' scale with its standard errors (a slope keeps
// the model's scale, only its standard errors taken from the variances). Null when absent.
struct UcmComponentSeries {
  double* value;
  double* stdErr;
  // The one-step pair beside it: the component given the values before each time, from the
  // time the diffuse part is resolved on (missing before), the forecasts after the sample; on
  // the same scale. Null where a component has none.
  double* filtered;
  double* filteredStdErr;
};

enum : int32_t {
  kUcmAggregateTrend = 0,
  kUcmAggregateRegression = 1,
  kUcmAggregateCycles = 2,
  kUcmAggregateSignal = 3,
  kUcmAggregateCount = 4,
};

// Forecasts of a model with given values over the sample and a lead.
// The state the forecasts come from, on the model's scale: the state predicted for the first
// period after the sample, given it, with the fixed regression coefficients' estimate; the system
// that carries it over the lead. The forecast of period t is z(t)'a(t) + x(t)'b + offset(t), its
// variance z'Pz + h + x'Gx + 2 x'C'z; then a := T a, P := T P T' + Q, C := T C. periods is 0
// when the sample left part of the augmented vector unresolved (no such state).
struct UcmForecastState {
  int32_t m, k;        // state elements, fixed regression coefficients
  int32_t periods;     // lead periods from the first after the sample
  int32_t varying;     // 1: T and Q per period (periods of each), else one of each
  double h;            // the measurement variance (an irregular outside the state)
  double *a, *P;       // m, m x m
  double *b, *G, *C;   // k, k x k, m x k
  double *z, *x;       // per period: m and k values
  double* offset;      // per period (0 without constraints)
  double *T, *Q;       // m x m each, per period when varying (from that period to the next)
};

struct UcmForecastResult {
  int32_t n, lead;
  int32_t diffuseEnd;
  // Elements the sample left unresolved: no one-step predictions then, and a forecast or a
  // component only where it does not lean on them (missing where it does).
  int32_t unresolved;
  double* actual;       // n, series scale
  double* predicted;    // n + lead: one-step predictions, then forecasts
  double* stdErr;       // n + lead
  double* lower;        // n + lead
  double* upper;        // n + lead
  UcmComponentSeries irregular, level, slope, autoreg;
  int32_t seasonCount;  // the seasons, then the harmonic-list seasons
  UcmComponentSeries* seasons;
  int32_t blockSeasonCount;
  UcmComponentSeries* blockSeasons;
  int32_t cycleCount;
  UcmComponentSeries* cycles;
  // The aggregates, each present (value not null) when it adds to the one before: the trend
  // (the level); the trend and the regression; those with the autoregression and the cycles;
  // every component but the irregular. Back on the series' scale.
  UcmComponentSeries aggregates[kUcmAggregateCount];
  // Per spline season of the settings, back on the series' scale.
  int32_t splineSeasonCount;
  UcmComponentSeries* splineSeasons;
  // Per regressor slot of the settings: the effect of a spline or random-coefficient regressor
  // (its basis or values times its coefficients; absent for the others), and its coefficients,
  // coefficientCounts[i] of them: one for a plain regressor (a fixed one constant, a random one
  // moving in time), a spline's first columns - 1 (its kept basis columns); on the model's
  // scale. No slots under constraints on the coefficients.
  int32_t slotCount;
  UcmComponentSeries* effects;
  int32_t* coefficientCounts;
  UcmComponentSeries** coefficients;
  // Given the whole sample, on the model's scale: the smoothed standardised innovation u with
  // the root of its variance D (n values; missing where the series is), and the smoothed
  // disturbance of each component that has one (n + lead values), the disturbance that carries
  // it from t to t + 1 (0 with its unconditional standard error after the sample): the level,
  // slope and autoregression; each season and block season (the sum its value takes) and
  // cycle (its first element), in the order of their series above.
  UcmComponentSeries innovation;
  UcmComponentSeries levelDisturbance, slopeDisturbance, autoregDisturbance;
  UcmComponentSeries* seasonDisturbances;
  UcmComponentSeries* blockSeasonDisturbances;
  UcmComponentSeries* cycleDisturbances;
  UcmForecastState state;
};

// Sets hooks for the smoother of a forecast that keep the result's smoothed innovations and
// component disturbances (allocated here, over n + lead times). kDone or kNoMemory.
UcmMemoryStatus ucmDisturbanceHooks(UcmStateSpace* s, const double* y, int32_t n, int32_t lead, HostPool* pool,
                                    UcmForecastResult* out, UcmSmootherHooks* hooks);

// Runs the model with the values of the settings over the series (given on its own scale,
// regressor rows for sample and lead) and a lead: one-step predictions after the start-up,
// forecasts, limits and the smoothed components, back on the series' scale. transform is entry
// 0 of the description's transform list (null: none). kDone, kNoMemory, kTransformFailed,
// kBackTransformFailed, or a set-up or filter status.
UcmForecastStatus ucmForecast(UcmComponentSettings* c, const UcmSeries* series, const TransformChoice* transform,
                              int32_t lead, double alpha, HostPool* pool, UcmForecastResult* out);

}  // namespace qtx
