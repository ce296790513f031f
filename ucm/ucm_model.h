// The state-space form of an unobserved components model: the state layout of its components,
// the free-parameter vector, the system matrices, the diffuse Kalman filter over them and the
// likelihood it leaves.
//
// State and system: y(t) = z'a(t) + x(t)'b + e(t), Var e = h; a(t+1) = T a(t) + n(t), Var n = Q;
// a(0) = A0 delta + proper part with covariance P0; delta (the diffuse initial elements) and the
// fixed regression coefficients b form the augmented vector of width d. Matrices are dense and
// row-major; they are small (the state of a monthly basic structural model has 13 elements).
#pragma once

#include <cstdint>

#include "host/context.h"
#include "spec/ucm_description.h"
#include "numeric/autoreg.h"
#include "ucm/ucm_params.h"

namespace qtx {

struct UcmDerivativeFilter;
struct UcmFixedBlock;

// Setting up the state space of a model: its layout, system and parameters (ucmStateLayout,
// ucmSystemBuild, ucmFilterBudget, ucmSystemApplyParams). The fit and the forecast hand these
// on as theirs (fitStatusOf, forecastStatusOf); the engine and the tests compare the values.
enum class [[nodiscard]] UcmSystemStatus : int32_t {
  kDone = 0,
  kParamsNotFinite = 1,  // a parameter's natural value is not finite
  kNoMemory = 101,
  // A component or combination that is not set up: a design or
  // constraint that cannot be built, a constraint naming a parameter the model lacks; a season
  // shorter than two periods or a harmonic season without harmonics; irregular ARMA orders
  // outside 0..1000; a malformed spline or random group; constraints no coefficients satisfy.
  kUnsupportedComponent = 390,
  // The autocovariances of the ARMA irregular could not be solved for.
  kArmaSingular = 391,
  // The filter of the model over the series would pass its budget of work or memory
  // (ucmFilterBudget): refused before the system is allocated.
  kTooLarge = 392,
};

// Routines that fail only for want of memory (the final-state tests, the derivative filter,
// the disturbance hooks).
enum class [[nodiscard]] UcmMemoryStatus : int32_t {
  kDone = 0,
  kNoMemory = 101,
};

struct UcmSeasonState {
  int32_t length;
  int32_t start;       // first state element
  int32_t dimension;
  uint8_t trigonometric;
  uint8_t free;
  int32_t index;       // parameter index
  double variance;     // relative to the scale when free
  int32_t harmonicCount;  // listed harmonics (0: all of them)
  const int32_t* harmonics;
};

// A season whose value moves on only every blockSize periods: its rows of T are the identity
// inside a block and the season's own rotation at a block boundary.
struct UcmBlockSeasonState {
  int32_t length;
  int32_t blockSize;
  int32_t offset;
  int32_t start;
  int32_t dimension;
  uint8_t trigonometric;
  uint8_t free;
  int32_t index;
  double variance;
  double* advance;  // dimension x dimension rows of the boundary transition
};

struct UcmCycleState {
  int32_t order;
  int32_t start;
  uint8_t stationary;
  uint8_t someFree, dampingFree, frequencyFree, varianceFree;
  int32_t dampingIndex, frequencyIndex, varianceIndex;
  double damping;
  double frequency;
  double variance;  // disturbance variance of order-1 nonstationary / last block; see ucmSystemBuild
};

// A group of random-walk regression coefficients: size state elements from start, each with
// the group's disturbance variance.
struct UcmRandomGroupState {
  int32_t kind;     // parameter kind (plain group, random spline, stochastic spline season)
  int32_t element;  // the design's slot or spline season
  int32_t start;
  int32_t size;
  uint8_t free;
  int32_t index;
  double variance;  // relative to the scale when free
};

struct UcmStateSpace {
  HostPool* pool;
  int32_t m;            // state dimension
  int32_t d;            // augmented width: diffuse elements, then fixed regression coefficients
  int32_t diffuseCount;
  int32_t regressorCount;

  // Components.
  uint8_t irregularOn, irregularFree;
  int32_t irregularIndex;
  double irregularVariance;  // the measurement variance h (relative to the scale)
  // ARMA irregular: a state block of armaDim elements at 0 whose disturbance variance is the
  // irregular variance. Factors in the order nonseasonal AR, seasonal AR, nonseasonal MA,
  // seasonal MA; a factor with no terms is absent.
  uint8_t irregularInState;
  int32_t armaDim;
  LagPolynomial armaFactors[4];
  uint8_t armaFree[4];
  int32_t armaIndex[4];
  double* armaRow;  // the AR row of the block's transition
  uint8_t levelOn, levelFree, slopeOn, slopeFree;
  int32_t levelIndex, slopeIndex, levelStart, slopeStart;
  double levelVariance, slopeVariance;
  uint8_t arOn, arStationary, arCoefficientFree, arVarianceFree;
  int32_t arCoefficientIndex, arVarianceIndex, arStart;
  double arCoefficient, arVariance;
  int32_t seasonCount;       // the seasons, then the harmonic-list seasons
  int32_t plainSeasonCount;  // seasons before the harmonic-list ones
  UcmSeasonState* seasons;
  int32_t blockSeasonCount;
  UcmBlockSeasonState* blockSeasons;
  int32_t cycleCount;
  UcmCycleState* cycles;

  // Dependent lags: the observation is state element reducedDim (the series itself), followed
  // by its lagCount - 1 predecessors; the components form the first reducedDim elements.
  uint8_t depLagsOn, depLagsFree;
  int32_t reducedDim;
  int32_t lagCount;
  int32_t depLagsIndex;
  int32_t depLagFactorCount;
  LagPolynomial* depLagFactors;  // the description's factors (1 - sum c B^degree)
  double* lagCoefficients;       // the expanded product: coefficient of lag i + 1 at i
  double* reducedZ;              // observation row of the components
  // With fixed regressors the series' own lags act on their effect too: the filter gets the
  // regressor rows filtered by the lag polynomial (x~(t) = x(t) + sum c(i) x~(t - i), from 0
  // before the span), refreshed whenever the coefficients change (ucmRegressionRows).
  const double* lagDesignSource;
  int32_t lagDesignRows;
  double* lagDesign;
  // Constraints on the fixed coefficients take their fixed part o = X b0 from the series; the
  // lags act on that part as on the regressor rows, so the filter gets y - (o~ - o), o~ the
  // filtered offset over lagOffsetRows rows (ucmOffsetSeries), refreshed with the design.
  const double* lagOffsetSource;
  int32_t lagOffsetRows;
  double* lagOffset;
  const double* lagSeriesSource;
  int32_t lagSeriesCount;
  double* lagSeries;

  // Random-coefficient regression: randomCount state elements from randomStart whose
  // observation entries are the design row of the time (ucmObservationRow).
  int32_t randomCount;
  int32_t randomStart;
  int32_t randomGroupCount;
  UcmRandomGroupState* randomGroups;
  const double* randomRows;  // randomRowCount rows of randomCount values
  int32_t randomRowCount;
  // Fixed spline regressors and deterministic spline seasons among the fixed regression
  // columns (their first column counts from the first regressor's augmented element).
  int32_t fixedBlockCount;
  const UcmFixedBlock* fixedBlocks;

  // Free parameters (ucmParameterVectorBuild).
  int32_t varianceTransform;  // description option: 0 identity, 1 sqrt, else log sd
  int32_t freeCount;          // elements of theta handed to the optimiser
  int32_t fixedCount;
  int32_t slotCount;          // parameter slots (free count plus the profiled scale)
  double* theta;
  double* start;
  double* natural;
  UcmParamTransform* transforms;
  UcmParamDescriptor* descriptors;
  int32_t* varianceMarks;
  uint8_t profiling;
  double* scaleCell;
  // Diffuse elements the design leaves unresolved, found at the search's start: the fit's
  // likelihood takes no more than these out of the unresolved when it counts its degrees of
  // freedom (see ucmSummaryCapped).
  int32_t unresolvedCap;
  int32_t scaleKind;
  uint8_t allVariances;

  // System (time-invariant).
  double* T;     // m x m
  double* Q;     // m x m symmetric
  double* P0;    // m x m symmetric, proper part
  double* Pinf;  // m diffuse marks (1.0 diffuse)
  double* z;     // observation row, m
  double* A0;    // m x d

  double tolerance;  // filter tolerance scale
  int32_t collapseTest;
  int32_t collapseDelay;
  int32_t minInformative;

  // The derivative filter of the analytic gradient (ucm_gradient.h); the Kalman filter runs it
  // beside the state while derivActive is set.
  UcmDerivativeFilter* deriv;
  uint8_t derivActive;
};

struct UcmRandomDesign;

// Counts the state, lays out the components and allocates the system from the pool.
// regressors: the number of fixed regression coefficients carried in the augmented vector;
// random: the random-coefficient columns (null: none), which become state elements.
// periods (when above 0): the filter's length, checked against ucmFilterBudget before the
// system's matrices are allocated.
// kDone, kNoMemory, kUnsupportedComponent or kTooLarge (out then holds the layout, m and d,
// without the system).
UcmSystemStatus ucmStateLayout(const UcmComponentSettings* c, int32_t regressors, HostPool* pool, UcmStateSpace** out,
                               const UcmRandomDesign* random = nullptr, int32_t periods = 0);

// The budgets of one filter pass over `periods` periods of a model of m states, d of them
// diffuse (regressors included): work, in units of m * m * (m + d) a period (about one
// multiply-add each; kUcmWorkBudget is about a second here), and memory, the system's
// matrices, the per-period arrays and the state records a smoother keeps in memory
// (kUcmRecordsInMemory; beyond it they go to a utility file). kDone or kTooLarge.
inline constexpr double kUcmWorkBudget = 2e9;
inline constexpr double kUcmRecordsInMemory = 256.0 * 1024 * 1024;
struct UcmFilterSize {
  double work;   // units a pass
  double bytes;  // memory
};
UcmFilterSize ucmFilterSize(int32_t m, int32_t d, int32_t periods);
UcmSystemStatus ucmFilterBudget(int32_t m, int32_t d, int32_t periods);

// 1 when the scale can be profiled out of the likelihood: no component (random coefficient
// groups included) carries a fixed variance above 0; else 0.
int32_t ucmScaleProfilable(const UcmComponentSettings* c, const UcmRandomDesign* random);

// Lays out the free parameters (the profiled scale last when the profiling switch is on);
// kDone or kNoMemory.
UcmSystemStatus ucmParameterVectorBuild(const UcmComponentSettings* c, UcmStateSpace* s);

// The irregular's ARMA block (the first armaDim elements) of Q and P0 (m x m) and its AR row for
// the model's factors and the variance sigma2; kDone or kArmaSingular.
UcmSystemStatus ucmArmaBlock(const UcmStateSpace* s, double sigma2, double* Q, double* P0, double* row);

// Fills T, Q, P0, Pinf, z and A0 from the component values of the record; kDone or
// kArmaSingular.
UcmSystemStatus ucmSystemBuild(UcmStateSpace* s);
// Sets the time-varying rows of T for the transition from time t to t + 1 (block seasons, and
// with dependent lags the series' row over them).
void ucmSystemTimeUpdate(UcmStateSpace* s, int32_t t);
// The regressor rows (rows x regressorCount) the filter is to use: x itself, or in the
// dependent-lag form its filtered copy, which the record keeps up to date from then on.
// Null when the copy cannot be had.
const double* ucmRegressionRows(UcmStateSpace* s, const double* x, int32_t rows);
// The series the filter is to use when constraints took the offset o (rows values, the first
// n of them over the series) from y: y itself, or in the dependent-lag form y - (o~ - o), which
// the record keeps up to date from then on; s->lagOffset then holds o~ for putting back. Null
// when the copy cannot be had.
const double* ucmOffsetSeries(UcmStateSpace* s, const double* y, int32_t n, const double* offset, int32_t rows);
// Sets the observation row z to that of time t: the random-coefficient entries take the
// design row of t (0 outside the design's rows). In the dependent-lag form the design row of
// t + 1 goes into the series' rows of T and Q instead (the transition from t to t + 1).
// Nothing without random coefficients.
void ucmObservationRow(UcmStateSpace* s, int32_t t);
// Writes the natural values of theta into the record and the system: kDone, kParamsNotFinite
// or kArmaSingular (a scale that is not positive is not its business).
UcmSystemStatus ucmSystemApplyParams(UcmStateSpace* s, const double* theta);

// The stationary covariance P = T P T' + Q of an m x m block (doubling); false when the block
// is not stable (the series of T^k Q T'^k does not settle).
bool ucmLyapunovSolve(const double* T, const double* Q, int32_t m, double* P);

// The order-n stochastic cycle: transition rows and the stationary covariance of its 2n
// elements (solved from the transition actually built).
void ucmCycleRows(double* T, int32_t mTotal, int32_t k, double lambda, double rho, int32_t n);
bool ucmCycleCovariance(int32_t n, double rho, double lambda, double variance, double* P, int32_t mTotal, int32_t k);

}  // namespace qtx
