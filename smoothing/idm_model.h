// The intermittent demand model of one series: three components (demand intervals, demand
// sizes, average demand), each a non-seasonal smoothing model chosen among candidates on the
// untransformed and the transformed component series, and the two methods built on them:
// CROSTON (size over interval: J. D. Croston, "Forecasting and stock control for intermittent
// demands", Operational Research Quarterly 23, 1972) and ADEM (smoothed average demand).
// Demand forecasts per demand carry standard errors, limits and optional rounding.
#pragma once

#include <cstdint>

#include "numeric/status.h"
#include "spec/idm_options.h"
#include "smoothing/idm_series.h"

namespace qtx {

struct EsmState;

// Statuses of the model's routines. Positive ones are warnings (the fit stands), negative ones
// failures. kHostCondition and kBadArgument keep the values they have among the demand
// series' statuses; the extension reports the value as its failure detail.
enum class [[nodiscard]] IdmModelStatus : int32_t {
  kOk = 0,
  kSmallSample = 1,
  kFirstConstant = 2,
  kSizesConstant = 3,
  kBothConstant = 4,
  kNotConverged = 90,  // a component's estimation stopped at its iteration limit (it stands)
  kHostCondition = -1,
  kNoSeries = -10,
  kNoDemandsSet = -11,
  kNoEstimationDemand = -12,
  kNoSpanDemand = -13,
  kBadOptions = -15,  // options the check refuses (idmOptionsCheck names which)
  kNoOptions = -20,
  kNoCandidate = -35,
  kStartFailed = -40,
  kEstimateFailed = -45,
  kForecastFailed = -50,
  kBackTransformFailed = -55,
  kBadArgument = -99,
};

constexpr bool idmFailed(IdmModelStatus s) { return static_cast<int32_t>(s) < 0; }

// Span of a final estimation or demand forecast.
enum IdmSpanType : int32_t { kIdmSpanAll = 0, kIdmSpanNoHoldout = 1, kIdmSpanFit = 2 };

struct IdmComponent {
  const EsmSpecRecord* spec;
  int32_t candidates[2][4];      // untransformed, transformed; 0 empty
  double criterionValues[2][4];  // missing when not evaluated or failed
  int32_t model;                 // -1 still to be chosen
  int32_t transform;             // of the chosen scale; -1 none could be chosen
  IdmDemandBlock* untransformedBlock;
  IdmDemandBlock* transformedBlock;
  IdmDemandBlock* chosenBlock;
  EsmState* esm;
  double levelWeight, trendWeight, dampingWeight;
  double weightTable[3][4];  // estimate, standard error, t value, probability
  double variance;
  int32_t missingCount;
  int32_t parameterCount;
  int32_t count;
  const double* actual;  // untransformed block values
  double* predicted;     // k + 1 entries each, aligned with the block entries
  double* lower;
  double* upper;
  double* error;
  double* standardError;
  double* levels;
  double startLevel, initialLevel, finalLevel;
  double* trends;
  double startTrend, initialTrend, finalTrend;
  double nextForecast;
  uint8_t bounded;
  int32_t fitCount;  // values of the span the component was last fitted or forecast on
  uint8_t* mask;     // k + 1 zero bytes: the component series have no missing values
  double* rows;      // k + 2 forecast rows of 8 columns
  int32_t rowCapacity;
};

struct IdmState {
  HostPool* recordPool;
  HostPool* arrayPool;
  int32_t conditionTally;
  int32_t seriesCapacity;
  int32_t demandCapacity;
  double* normalWeights;  // 101 values
  IdmOptions options;
  double crostonStatistic;
  double ademStatistic;
  IdmDemandSeries* demandSeries;  // not owned
  int32_t seriesLength;
  int32_t demandCount;
  int32_t fitDemands;
  int32_t leadDemands;
  int32_t holdoutDemands;
  IdmComponent interval, size, average;
  double* work;
  int32_t chosenMethod;  // -1 until a fit succeeds
  int32_t parameterCount;
  double alpha;
  const double* averageActuals;
  double* demandForecast;
  double* demandStandardError;
  double* demandLower;
  double* demandUpper;
  double* demandError;
  double* sizeError;
  IdmModelStatus lastError;
};

// ---- State lifecycle -------------------------------------------------------------------------

// arrayPool null: the record pool. 0; kBadArgument; kHostCondition (out null).
IdmModelStatus idmCreate(HostPool* recordPool, HostPool* arrayPool, int32_t seriesCapacity, int32_t demandCapacity,
                         IdmState** out);
void idmFree(IdmState** state);
// Copies the options (defaults when null or not specified), checked when check is set, and
// configures the components. 0; kBadArgument; kBadOptions when the check refuses them (also in
// lastError).
IdmModelStatus idmSetOptions(IdmState* state, const IdmOptions* options, int32_t check);
// Attaches a built (and transformed) demand series; results are reset. 0; kNoDemandsSet,
// kNoEstimationDemand, kBadArgument, kHostCondition.
IdmModelStatus idmSetDemandSeries(IdmState* state, IdmDemandSeries* series);
void idmStateResetResults(IdmState* state);

// ---- Components and methods over the smoothing models ---------------------------------------

// Fits the component's model (its model field) on the first n values of a block's component
// series by the smoothing estimator. 0, or kNotConverged when the estimation stopped at its
// iteration limit; kStartFailed, kEstimateFailed; kBadArgument for a model code not
// 1 to 4.
IdmModelStatus idmComponentFit(IdmComponent* component, const IdmDemandBlock* block, int32_t n, int32_t noEstimate);
// One-step predictions of those n values and lead forecasts into the output arrays, from the
// component's initial states and weights. 0; kForecastFailed; kBadArgument.
IdmModelStatus idmComponentForecast(IdmComponent* component, const IdmDemandBlock* block, int32_t n, double alpha,
                                    int32_t lead);
// Chooses the component's model and scale among its candidates. 0; kNoCandidate when none
// could be chosen.
IdmModelStatus idmComponentSelect(IdmState* state, IdmComponent* component, double alpha);

// Final estimation of a method over a span; its status (0 to 4) or a failure.
IdmModelStatus idmCrostonEstimate(IdmState* state, int32_t spanType);
IdmModelStatus idmAdemEstimate(IdmState* state, int32_t spanType);
// Component forecasts and the method's demand forecasts over a span. 0 or a failure.
IdmModelStatus idmCrostonDemandForecast(IdmState* state, int32_t spanType, double alpha);
IdmModelStatus idmAdemDemandForecast(IdmState* state, int32_t spanType, double alpha);

// Fits the model by its method (CROSTON, ADEM or BEST). 0 with chosenMethod set; kNoSeries,
// kNoDemandsSet, kNoEstimationDemand, kNoOptions, kNoCandidate. The demand arrays
// then hold the chosen method's demand forecasts over the fit.
IdmModelStatus idmFit(IdmState* state, double alpha);

// ---- Parts that need no smoothing fit ------------------------------------------------------

// Rounds a forecast and its limits beyond the fit to the unit by the mode (1 blank all; 2 down;
// 3 up; 4 blank the forecast, limits inward; 5 blank the forecast, limits outward). Missing
// values stay missing; mode 0 or a missing unit changes nothing.
void idmRound(int32_t mode, double unit, double* forecast, double* lower, double* upper);

// The candidate slots of a component for its specification; kBadArgument for an unknown
// model code.
IdmModelStatus idmComponentCandidates(IdmComponent* component, const EsmSpecRecord* spec);
// 1 when a candidate code is not tried on n values under the specification's model code.
bool idmCandidateSkipped(int32_t specModel, int32_t code, int32_t n, int32_t trendMinimum);

// Moves the component's last output entry onto its specification's forecast bounds; moved
// tells whether it did. kBadArgument for an unknown flag.
IdmModelStatus idmComponentApplyBounds(IdmComponent* component, bool* moved);

// Demands in a span and the demands after it.
int32_t idmSpanDemands(const IdmState* state, int32_t spanType, int32_t* after);

// The next-interval forecast: the time already elapsed since the last demand of the span
// when it exceeds the predicted interval.
double idmNextInterval(const IdmState* state, int32_t spanDemands);

// Demand forecasts of CROSTON and ADEM from the components' predictions, standard errors and
// next forecasts (nextForecast of each component must be set): forecasts, standard errors,
// limits, rounding and the demand and size errors. 0; kBadArgument for a bad alpha or arrays.
IdmModelStatus idmCrostonDemands(IdmState* state, int32_t spanDemands, double alpha);
IdmModelStatus idmAdemDemands(IdmState* state, int32_t spanDemands, double alpha);

// Statistic of fit of the state's demand forecasts (BEST), per period: each demand's forecast
// held over the periods since the demand before, against 0 between demands and the size at the
// demand. The fit statistic's status, kBadArgument for a span without enough demands, kNoMemory.
FitStatus idmDemandStatistic(IdmState* state, int32_t spanDemands, int32_t parameterCount, double* value);
// BEST: method receives kIdmCroston or kIdmAdem (only when strictly better). 0;
// kNoCandidate when both are missing (method untouched).
IdmModelStatus idmChooseMethod(double crostonStatistic, double ademStatistic, int32_t criterion, int32_t* method);

// The small-sample and constant-block rules of a final estimation for one component whose
// span holds l values: the weight and levels they fix. kSmallSample applied (one or two
// values), kFirstConstant or kSizesConstant for a constant block (by component), 0 not
// applicable, kEstimateFailed for a model other than SIMPLE on one or two values. sizeVariance
// receives the variance the rule gives (0, or the two-value sum).
IdmModelStatus idmSmallSampleRule(const IdmComponent* component, int32_t l, const IdmDemandBlock* block, int32_t kind,
                                  double* weight, double* initialLevel, double* finalLevel, double* variance);

}  // namespace qtx
