// Exponential smoothing models: the state of one model fitted to one series, its four
// drivers, and the estimators, start values and forecasters of each model.
//
// Errors are prediction minus actual inside the models; the forecast output turns them into
// actual minus prediction. Every pass runs a backcast from start values that describe the end
// of the stretch, then forward from the states it reaches at the beginning. The code runs
// under the step's floating-point traps: NaN-coded missing values are never compared or
// computed with, and every sum or product that could overflow is tested first.
//
// The models: simple and double smoothing (R. G. Brown, Smoothing, Forecasting and Prediction
// of Discrete Time Series, 1963), linear smoothing (C. C. Holt, 1957; reprinted in the
// International Journal of Forecasting 20, 2004), damped trend (E. S. Gardner and E. McKenzie,
// "Forecasting trends in time series", Management Science 31, 1985), and the seasonal and
// Winters models (P. R. Winters, "Forecasting sales by exponentially weighted moving averages",
// Management Science 6, 1960).
#pragma once

#include <cstdint>

#include "calendar/interval.h"
#include "host/context.h"
#include "numeric/basics.h"
#include "spec/esm_spec.h"

namespace qtx {

// Statuses of a smoothing model's routines: creation, start values, estimation, criterion
// and forecasts. Positive ones are warnings (the fit stands), negative ones failures. The
// extension reports the value as its failure detail, and tests compare it.
enum class [[nodiscard]] EsmStatus : int32_t {
  kOk = 0,
  kNotConverged = 90,   // the estimation stopped at its iteration limit (the estimates stand)
  kHostCondition = -1,  // a host condition (reported)
  kTooFew = -2,         // too few usable values
  kNotPositive = -7,    // WINTERS on values near 0, or a multiplicative state or prediction near 0
  kNoStart = -8,        // no start values the model can use
  kOverflow = -9,       // a state or prediction beyond the bounds
  kOutOfMemory = -100,
  kBadArgument = -999,  // a null state or array, an unknown model code, a weight outside 0 to 1
};

// A failure, as opposed to done or a warning.
constexpr bool esmFailed(EsmStatus s) { return static_cast<int32_t>(s) < 0; }

// Statuses of the selection among models (esmSelectModel). The values are those its status
// had when it shared the models' names.
enum class [[nodiscard]] EsmSelectStatus : int32_t {
  kOk = 0,
  kHostCondition = -1,    // out of memory or another host condition (reported)
  kTransformFailed = -4,  // the series could not be transformed
  kNoneCreated = -5,      // no candidate could be set up
  kNoneEstimated = -6,    // no candidate could be estimated
  kNoneScored = -7,       // no candidate could be scored, or none refitted to the whole series
  kBadArgument = -999,    // a null array, no candidates, a hold-out leaving fewer than two values
};

// Statuses of the least-squares decomposition of a stretch (esmInitialStates*).
enum class [[nodiscard]] DecompStatus : int32_t {
  kFitted = 0,
  kFittedShort = 1,        // fitted with an empty season, no season of two values or the short form
  kHostCondition = -1,     // reported by the caller
  kTooFew = -2,            // too few values
  kNothingRequested = -3,  // no output asked for, or no season for the multiplicative form
  kQuadraticAlone = -4,    // a quadratic coefficient asked for without the trend
};

constexpr bool decompFitted(DecompStatus s) { return static_cast<int32_t>(s) >= 0; }

inline constexpr double kEsmMagnitudeBound = kNumSqrtDblMax;  // values beyond count as missing
inline constexpr double kEsmStateBound = 1.3407807929942597e152;      // a state beyond it stops a pass
inline constexpr double kEsmExplosion = 10000.0;                      // prediction limit, times maxAbs
inline constexpr double kEsmTiny = kNumSqrtDblMin;
inline constexpr double kEsmBoundTolerance = 1.110223024625157e-13;  // times (upper - lower)

// Slots of EsmState::bounds and of the trial points' weights.
enum EsmWeightSlot : int32_t { kSlotLevel = 0, kSlotTrend = 1, kSlotSeason = 2, kSlotDamping = 3 };

struct EsmWeightBounds {
  double lower;
  double upper;
  double tolerance;
};

struct EsmSpan {
  double startTime;
  int32_t count;
  int32_t first;
  int32_t last;
};

struct EsmState {
  const double* series;
  int32_t length;
  int32_t nonMissingCount;
  int32_t missingCount;
  int32_t outOfRangeCount;
  int32_t seasonLength;
  double magnitudeBound;
  int32_t* seasonIndex;
  int32_t firstSeasonIndex;
  uint8_t* missingMask;
  double minimum, maximum, mean, maxAbs;
  TimeInterval interval;
  int32_t modelCode;
  int32_t startCycles;
  double* weights;
  int32_t weightCount;
  double* estimates;
  double* standardErrors;
  double* tValues;
  double* probabilities;
  double variance;
  EsmSpan spans[3];
  double level, trend;
  double* seasonFactors;
  double prediction;
  double startLevel, startTrend;
  double* startSeason;
  double initialLevel, initialTrend;
  double* initialSeason;
  EsmWeightBounds bounds[4];
  uint8_t bounded;
  uint8_t stable;
  int32_t additive;
  void* rowBuffer;
  HostPool* pool;
  double* ownedSeries;  // the state's own copy of its series, when it has one (freed with it)
  uint8_t lastLeftOut;  // the last value stood out and is left out of the estimation (esmCreate)
};

// The caller's record receiving a forecast; every array may be null.
struct EsmForecastOutput {
  int32_t length;
  double* times;
  double* actual;
  double* predicted;
  double* error;
  double* upper;
  double* lower;
  double* standardError;
  double* level;
  double* trend;
  double* season;
};

// Columns of a forecast row.
enum EsmRowColumn : int32_t {
  kRowActual = 0, kRowPredicted, kRowUpper, kRowLower, kRowError, kRowStdError, kRowLevel, kRowTrend,
};

// Number of weights of a model code; 0 for a code that names no model.
int32_t esmWeightCount(int32_t code);
bool esmIsSeasonal(int32_t code);
bool esmHasTrend(int32_t code);
// Columns of the model's forecast rows: 7, 8 or 9.
int32_t esmRowColumns(int32_t code);

// ---- Drivers ----------------------------------------------------------------------------

// With an interval (a time series, not demand sizes or intervals), a last value that stands out
// (numLastOutlying, on original: the values before a transformation, or series itself) is left
// out of the start values and the estimation; esmForecast still takes it in.
EsmStatus esmCreate(const double* series, int32_t n, const TimeInterval* interval, double startTime,
                    int32_t seasonLength, int32_t seasonAlignment, int32_t modelCode, int32_t startCycles,
                    EsmState** out, const double* original = nullptr);
EsmStatus esmEstimate(EsmState* state);
EsmStatus esmForecast(EsmState* state, const double* series, int32_t n, double startTime, int32_t seasonAlignment,
                      double alpha, int32_t lead, EsmForecastOutput* out);
void esmFree(EsmState* state);

// Makes the state forecast at given weights (the model's order) without estimating them: the
// estimates become those weights, the one-step variance is the criterion's mean squared error
// at them (scaled as the estimators scale it), and the initial states are left to the
// forecast, which backcasts them from the start values at these weights. kBadArgument for a
// missing weight or one outside 0 to 1; else the criterion's status.
EsmStatus esmSetWeights(EsmState* state, const double* weights);

// Fits a list of model codes and chooses the best by the criterion (hold-out scored when
// holdout > 0). With extraLead > 0 and a series never below zero, a candidate whose forecasts of
// the extraLead periods after the series fall below zero is chosen only when every candidate's
// do. pick receives the chosen position (-1 when none); chosen (may be null)
// receives the chosen state fitted without the hold-out, which the caller frees. The chosen
// state of a transformed selection holds its own copy of the transformed values.
// The periods a selection looks ahead for forecasts below zero of a series never below zero:
// the fit's own lead, or, when none is given (the engine fits before it forecasts, and the
// diagnosis forecasts nothing), a season and at least 12 periods, so both choose alike.
inline int32_t esmDomainLead(int32_t lead, int32_t seasonLength) {
  return lead > 0 ? lead : seasonLength > 12 ? seasonLength : 12;
}
EsmSelectStatus esmSelectModel(const double* series, int32_t n, int32_t extraLead, const TimeInterval* interval,
                               double startTime, int32_t seasonLength, int32_t seasonAlignment, int32_t criterion,
                               int32_t holdout, int32_t startCycles, const int32_t* codes, int32_t count,
                               int32_t transform, double transformParameter, int32_t backTransform, double* scores,
                               EsmState** chosen, int32_t* pick);

// ---- Start values -----------------------------------------------------------------------

// Last usable value at index 1..m-1; kTooFew when none.
EsmStatus esmStartLevel(const double* values, const uint8_t* mask, int32_t m, double* level);
// Level = last usable value (index >= 1), trend = minus the least-squares slope when fit is 1.
EsmStatus esmStartTrend(const double* values, const uint8_t* mask, int32_t n, int32_t fit, double* level,
                        double* trend);

// Seasonal start values from the stretch, components placed at the calendar positions
// (firstPosition: the position of the stretch's first value).
EsmStatus esmStartSeasonal(const double* values, const uint8_t* mask, int32_t m, int32_t s, int32_t firstPosition,
                           int32_t additive, double* level, double* season);
EsmStatus esmStartWinters(const double* y, const uint8_t* mask, int32_t n, int32_t p, int32_t firstPosition,
                          int32_t additive, int32_t fit, double* level, double* trend, double* season);

// Least-squares decomposition of a stretch (time t = i + 1, season i mod m). Each output may
// be null. See DecompStatus.
DecompStatus esmInitialStates(const double* y, const uint8_t* miss, int32_t n, int32_t m, double* level, double* trend,
                              double* quadratic, double* season, double* remainder);
DecompStatus esmInitialStatesMult(const double* y, const uint8_t* miss, int32_t n, int32_t m, double* level,
                                  double* trend, double* season);

// ---- Estimators, stability tests and forecasters ------------------------------------------

EsmStatus esmFitSimple(EsmState* state);
EsmStatus esmFitDouble(EsmState* state);
EsmStatus esmFitLinear(EsmState* state);
EsmStatus esmFitDampTrend(EsmState* state);

EsmStatus esmFitSeasonal(EsmState* state);
EsmStatus esmFitMultSeasonal(EsmState* state);
EsmStatus esmFitWinters(EsmState* state);

int32_t esmLinearStable(double a, double g);
int32_t esmDampTrendStable(double a, double g, double p);
int32_t esmSeasonalStable(int32_t s, double alpha, double delta);
int32_t esmWintersStable(int32_t p, double a, double g, double d);

// rows: (first output row .. last fitted index + lead) rows of the model's columns, or null.
EsmStatus esmForecastSimple(const double* y, const uint8_t* mask, double scale, int32_t n, double w, double* level,
                            int32_t firstRow, int32_t lastFitted, int32_t lead, double variance, double alpha,
                            int32_t statesReady, double* residualVariance, double* rows);
EsmStatus esmForecastDouble(const double* y, const uint8_t* mask, double scale, int32_t n, double w, double* level,
                            double* trend, int32_t firstRow, int32_t lastFitted, int32_t lead, double variance,
                            double alpha, int32_t statesReady, double* residualVariance, double* rows);
EsmStatus esmForecastLinear(const double* y, const uint8_t* mask, double scale, int32_t n, double a, double g,
                            double* level, double* trend, int32_t firstRow, int32_t lastFitted, int32_t lead,
                            double variance, double alpha, int32_t statesReady, double* residualVariance, double* rows);
EsmStatus esmForecastDampTrend(const double* y, const uint8_t* mask, double scale, int32_t n, double a, double g,
                               double p, double* level, double* trend, int32_t firstRow, int32_t lastFitted,
                               int32_t lead, double variance, double alpha, int32_t statesReady,
                               double* residualVariance, double* rows);

// The seasonal models without trend (additive or multiplicative): rows of 8 columns, the
// eighth the seasonal state. season is updated in place.
EsmStatus esmForecastSeasonalModel(const double* y, const uint8_t* mask, double scale, int32_t n, int32_t s,
                                   int32_t additive, double alpha, double delta, double* level, double* season,
                                   const int32_t* position, int32_t firstRow, int32_t lastIndex, int32_t lead,
                                   double variance, double significance, int32_t fromFitStart, double* mse,
                                   double* rows);
// Winters: rows of 9 columns, trend then seasonal state.
EsmStatus esmForecastWinters(const double* y, const uint8_t* mask, double scale, int32_t n, int32_t p, int32_t additive,
                             double a, double g, double d, double* level, double* trend, double* season,
                             const int32_t* position, int32_t firstRow, int32_t lastIndex, int32_t lead,
                             double variance, double significance, int32_t statesReady, double* residualVariance,
                             double* rows);

// Lead variance multipliers (times the one-step variance) of lead h >= 1.
double esmSimpleMultiplier(double w, int32_t h);
double esmDoubleMultiplier(double w, int32_t h);
double esmLinearMultiplier(double a, double g, int32_t h);
double esmDampTrendMultiplier(double a, double g, double p, int32_t h);
double esmSeasonalMultiplier(double alpha, double delta, int32_t s, int32_t h);
double esmWintersMultiplier(int32_t p, double a, double g, double d, int32_t k);

// The criterion that the estimators minimise, at fixed weights (LEVEL, TREND, SEASON, DAMPING
// slots), from the state's start values over its fit span: the backcast mean squared
// one-step error. kOk, kTooFew or kOverflow.
EsmStatus esmCriterion(EsmState* state, const double* slotWeights, double* mse);

}  // namespace qtx
