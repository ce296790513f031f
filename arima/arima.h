// ARIMAX models: records, estimation (conditional least squares, unconditional least squares,
// exact maximum likelihood), forecasting with back-transformation, and the outlier search.
// The iterations are Gauss-Newton steps with the damping of D. W. Marquardt ("An algorithm for
// least-squares estimation of nonlinear parameters", SIAM Journal 11, 1963); the exact
// likelihood without missing values is Ansley's (numeric/arma.h), with them a Kalman filter
// (R. H. Jones, "Maximum likelihood fitting of ARMA models to time series with missing
// observations", Technometrics 22, 1980).
// Every record comes from a host pool that the caller names and lives until that pool is reset;
// nothing is freed record by record. A value is missing when its exponent bits are all ones.
#pragma once

#include <cstdint>

#include "arima/status.h"
#include "host/context.h"

namespace qtx {

// Return codes of the ARIMA model operations (copy, layout, transform, alignment, start values,
// filter, estimation, forecast, back-transformation, outlier search); every code other than 0
// ends the operation. The diagnosis and the model extension report these numbers, and tests
// compare them: they never change. arimaDetailOf gives the number where a caller keeps one.
enum class [[nodiscard]] ArimaStatus : int32_t {
  kDone = 0,
  kPassFailed = 1,  // estimation: the likelihood pass at the final parameters could not be computed
  kNoMemory = 1101,
  kTooFew = 2101,
  kNoVariation = 2102,
  kUnused = 2103,
  kNotStationary = 2104,
  kFilteredInputMissing = 2105,
  kTransformFailed = 2106,
  kStartFailed = 2501,
  kEstimationFailed = 2502,
  kDisjointInput = 2503,
  kForecastFailed = 2504,
  kOutlierFailed = 2505,
  kTooLarge = 2506,  // the AR and MA degrees need more work memory than a model may take (kExtArimaTooLarge)
};

// The number of a status, for a caller that keeps or reports it as one.
inline constexpr int32_t arimaDetailOf(ArimaStatus status) { return static_cast<int32_t>(status); }

// Work memory one model's likelihood passes may take (bytes): the state of the exact passes
// grows with the square of the largest AR or MA lag.
inline constexpr double kArimaWorkBudget = 256.0 * 1024 * 1024;  // kExtArimaWorkBudgetMb

// Failure bytes of an estimation (the layout of the diagnosis' failure flags).
inline constexpr int kFailUnstable = 5;
inline constexpr int kFailNotConverged = 11;
inline constexpr int kFailNotEstimable = 13;
inline constexpr int kFailNoImprovement = 14;
// Failure bytes of an unstable fit: a step failed the stability test, or none improved.
inline bool arimaFailureUnstable(const uint8_t* failure) {
  return failure && (failure[kFailUnstable] || failure[kFailNoImprovement]);
}

// 1 - sum c_k B^degrees[k], degrees ascending; the last degree is the degree of the factor.
struct LagFactor {
  int32_t numCoefficients;
  int32_t* degrees;
  double* coefficients;
};

// Pure delay (inputs only) and differencing lags, each applied as (1 - B^lag); lags <= 0 skipped.
struct DelayDifference {
  int32_t delay;
  int32_t numFactors;
  int32_t* lags;
};

struct ArimaNoiseModel {
  int32_t transform;  // 0 none, 1 log, 2 sqrt, 3 logit, 4 Box-Cox
  double parameter;
  int32_t option;  // back-transformation: 3 median, anything else the mean
  DelayDifference* difference;
  uint8_t parmSet;
  uint8_t unreadFlag;
  uint8_t arStartGiven;
  uint8_t maStartGiven;
  uint8_t noIntercept;
  double mu;
  double constValue;
  double errorVariance;
  int32_t arFactorCount;
  LagFactor* arFactors;
  int32_t maFactorCount;
  LagFactor* maFactors;
};

struct TransferFunction {
  int32_t transform;
  double parameter;
  int32_t option;
  DelayDifference* difference;  // required (it carries the delay)
  uint8_t unreadFlags[4];
  double numeratorPolyConstant;  // the input's scale
  int32_t numeratorFactorCount;
  LagFactor* numerator;
  int32_t denominatorFactorCount;
  LagFactor* denominator;
};

struct ArimaxModel {
  ArimaNoiseModel* noise;
  int32_t inputCount;
  TransferFunction* inputs;
};

struct ArimaxData {
  int32_t length;
  double* dependent;
  uint8_t* dependentMask;
  uint8_t* rowMask;
  int32_t inputCount;
  double** inputs;
  uint8_t** inputMasks;
  int32_t* inputStart;
};

struct ArimaSpan {
  int32_t first;
  int32_t end;  // one past the last index
  int32_t lead;
  int32_t spare[2];
};

// Estimation methods: conditional least squares, exact maximum likelihood, unconditional least
// squares (the sum of squares of the exact likelihood's residuals, without its determinant).
inline constexpr int32_t kArimaMethodCls = 0;
inline constexpr int32_t kArimaMethodMl = 1;
inline constexpr int32_t kArimaMethodUls = 2;

struct ArimaEstimationOptions {
  int32_t method;  // kArimaMethodCls, Ml or Uls; anything else CLS
  uint8_t noest;
  int32_t maxiter;
  double delta;
  uint8_t nostable;
  double converge;
  double unread;
  double gridval;
  double singular;
  uint8_t nols;
};

struct ArimaFactorEstimate {
  int32_t numCoefficients;
  int32_t* degrees;
  double* estimates;
  double* standardErrors;
  int32_t* parameterIndex;
};

struct ArimaNoiseEstimate {
  int32_t transform;
  double parameter;
  int32_t option;
  DelayDifference* difference;
  uint8_t noMean;
  double mu;
  double muStdErr;
  int32_t muIndex;
  double constValue;
  double errorVariance;
  int32_t arFactorCount;
  ArimaFactorEstimate* arFactors;
  int32_t maFactorCount;
  ArimaFactorEstimate* maFactors;
};

struct ArimaInputEstimate {
  int32_t transform;
  double parameter;
  int32_t option;
  DelayDifference* difference;
  double scale;
  double scaleStdErr;
  int32_t scaleIndex;
  int32_t numeratorFactorCount;
  ArimaFactorEstimate* numerator;
  int32_t denominatorFactorCount;
  ArimaFactorEstimate* denominator;
};

struct ArimaIterationRecord {
  uint8_t status;  // 1 unless the last iteration ended with an abandoned step
  int32_t iterations;
  int32_t one;
  int32_t method;
  double objective;
  double relativeChange;
  double maxGradient;
  double convergence;
  double marquardt;
  double delta;
};

// The polynomial whose estimates reached the stable region's bound in an unstable fit.
enum class ArimaUnstablePart : uint8_t { kUnknown = 0, kAr = 1, kMa = 2, kDenominator = 3 };

struct ArimaEstimateDetail {
  ArimaIterationRecord iteration;
  uint8_t failure[15];
  ArimaUnstablePart unstablePart;  // with failure[kFailUnstable]: which polynomial, when known
  ArimaNoiseEstimate* noiseEstimate;
  int32_t inputCount;
  ArimaInputEstimate* inputEstimates;
  int32_t parameterCount;
  double* estimates;
  double* tValues;
  double* pValues;
  char* parameterStatus;  // k + 1 bytes, '1' estimable
  double* covariance;     // packed lower triangle by rows
  double* standardErrors;
};

struct ArimaFitSummary {
  int32_t spanLength;
  int32_t observations;
  double* residuals;
  double logLikelihood;
  double sse;
  double aic;
  double sbc;
};

struct ArimaEstimates {
  ArimaEstimateDetail* detail;
  ArimaFitSummary* fit;
};

struct ArimaForecasts {
  int32_t first;
  int32_t end;
  int32_t lead;
  double* actual;
  double* predicted;
  double* stdErr;
  double* residual;
  double alpha;
  double* lower;
  double* upper;
  // The predictions and their errors on the model's scale (the transformed series'), and
  // whether the one-step predictions at the end of the fit follow the steady-state recursion of
  // the polynomials (no gap, and the exact filter's innovation variance reached sigma^2 there).
  double* scaledPredicted;
  double* scaledStdErr;
  int32_t steady;
  // The last q noise innovations (oldest first) from which the steady recursion gives the
  // forecasts: the residuals when steady, else the innovations solved from the forecasts.
  double* noiseStates;
  int32_t noiseStateCount;
};

// Outliers: 1 additive, 2 level shift to the end, 3 temporary level shift of `length` points.
enum OutlierType : uint8_t { kOutlierAdditive = 1, kOutlierLevelShift = 2, kOutlierTemporary = 3 };

struct OutlierList {
  int32_t count;
  int32_t capacity;
  int32_t* timeIndex;
  int32_t* length;
  uint8_t* type;
  double* estimate;
  double* pValue;
  double* chiSquare;
};

// The outlier a search found but the model could not keep because the fit with it was unstable
// (an estimate at its bound, or no improving step); type 0 when none was refused.
struct OutlierRefusal {
  uint8_t type;
  int32_t timeIndex;
  int32_t length;
  uint8_t cause;  // what failed in the fit with it: an UnstableCause
};


struct OutlierSearchOptions {
  uint8_t additive;
  uint8_t levelShift;
  uint8_t temporary;
  const int32_t* temporaryLengths;
  int32_t temporaryLengthCount;
  int32_t maxOutliers;
  double sigLevel;  // accepted only when the p-value is strictly below
  int32_t robustVariance;
};

// Records and parameter numbering.
ArimaStatus arimaModelCopy(HostPool* pool, const ArimaxModel* source, ArimaxModel** target);
ArimaStatus arimaEstimatesCreate(HostPool* pool, const ArimaxModel* model, int32_t residualCount, int32_t k,
                             ArimaEstimates** out);
ArimaStatus arimaParameterLayout(ArimaNoiseModel* noise, int32_t inputCount, TransferFunction* inputs, HostPool* pool,
                             int32_t* k, double*** slots, int32_t** inputStarts);
void arimaFactorDegrees(int32_t count, const LagFactor* factors, int32_t* degree, int32_t* termBound);
int32_t arimaDifference(double** series, int32_t* length, int32_t lagCount, const int32_t* lags, uint8_t** mask);

// Estimation and data preparation.
ArimaStatus arimaEstimate(ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span,
                      const ArimaEstimationOptions* options, HostPool* modelPool, HostPool* workPool,
                      ArimaxModel** startModel, ArimaxModel** fittedModel, ArimaEstimates** estimates);
ArimaStatus arimaTransformData(const ArimaxModel* model, ArimaxData* data, uint8_t inPlace, HostPool* pool,
                           ArimaxData** transformed);
ArimaStatus arimaAlignData(const ArimaxModel* model, const ArimaSpan* span, const ArimaxData* transformed, HostPool* pool,
                       ArimaSpan* usable, ArimaxData** aligned);
// The series transformed into out (mask 1 where a value is present), then differenced in place.
SeriesPrepareStatus arimaPrepareSeries(int32_t transform, double parameter, const DelayDifference* difference,
                                       const double* series, int32_t n, double* out, uint8_t* mask);

// Starting values and the stationarity shrink.
ArimaStatus arimaStartValues(ArimaxModel* model, const ArimaxData* transformed, const ArimaSpan* span, double singular,
                         HostPool* pool);
int32_t arimaAutocovariances(double* series, const uint8_t* mask, int32_t n, int32_t* maxLag, double* work,
                             int32_t* pairs, double* acov);
// Coefficients of order p, offset q into coefs (p values), shrunk to stationarity; work holds
// arimaYuleWalkerWork(p) doubles.
int64_t arimaYuleWalkerWork(int32_t p);
void arimaYuleWalker(double singular, int32_t p, int32_t q, const double* acov, double* work, double* coefs);
double arimaStationaryShrink(const int32_t* degrees, const double* a, int32_t count, double* work);
void arimaShrinkFactor(LagFactor* factor, double* work);

// Residual passes and likelihoods.
void arimaLagFactorMultiply(int32_t count, const int32_t* lags, const double* coefs, LagFactor* product);
// With a mask, work (n doubles, or null to take them from pool) holds the one-step predictions:
// a caller that filters many times hands the same block each time.
ArimaStatus arimaLagFilter(double level, double* s, const uint8_t* mask, int32_t n, int32_t firstCount,
                       const LagFactor* first, int32_t secondCount, const LagFactor* second, uint8_t scaleFlag,
                       double scale, double* out, HostPool* pool, double* work = nullptr);
// Work doubles of the likelihood passes for AR degree p and MA degree q. cache: see
// numArmaAutocovariances (numArmaSystemCacheWork(p) doubles kept by the caller between passes).
int64_t arimaLikelihoodWork(int32_t p, int32_t q);
// Bytes of the largest likelihood work of those degrees (in double: no overflow).
double arimaLikelihoodBytes(int32_t p, int32_t q);
// store (arimaGainStoreWork doubles of the longest series, zeroed when first handed over, or null;
// not used with a lead) keeps the gains of the transient steps: a pass under the same products
// (another series, no longer than the stored one unless the gains settled in it) reuses them and
// gives the bits fresh gains would.
int64_t arimaGainStoreWork(int32_t n, int32_t p, int32_t q);
void arimaExactLikelihood(const double* y, int32_t n, const LagFactor* ma, const LagFactor* ar, uint8_t deviations,
                          int32_t lead, double* work, double* residuals, double* deviationsOut, double* S, double* L,
                          double* D, double* cache = nullptr, double* store = nullptr);
void arimaKalmanLikelihood(const double* y, const uint8_t* mask, int32_t n, const LagFactor* ma, const LagFactor* ar,
                           uint8_t variances, int32_t lead, double* work, double* residuals, double* variancesOut,
                           double* S, double* L, double* D, double* cache = nullptr);
int32_t arimaFactorsStable(int32_t firstCount, const LagFactor* first, int32_t secondCount, const LagFactor* second,
                           double* work);

// Forecasts on the scale of the untransformed series.
ArimaStatus arimaForecast(const ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span, int32_t method,
                      double alpha, HostPool* outputPool, HostPool* workPool, ArimaForecasts** out);
ArimaStatus arimaBackTransform(const double* forecasts, const double* stdErrs, int32_t n, int32_t code, double parameter,
                           int32_t option, HostPool* pool, double* outForecasts, double* outStdErrs);
// Each input's term in the series' levels on the model's scale: the transfer function applied to
// the delayed, transformed input, differenced only by the lags it has beyond the series' own (so
// that the terms, the mean and the noise add up to the transformed series). levels[i] gets
// data->length values, missing where the input has no term; an input the series is differenced
// more than has none at all, and levelled[i] (when given) says whether input i got one.
ArimaStatus arimaInputLevels(const ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span, HostPool* workPool,
                             double** levels, uint8_t* levelled);

// Outlier search in the noise of an estimated model; the list may be empty.
ArimaStatus arimaOutlierSearch(const ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span,
                           HostPool* outputPool, HostPool* workPool, const OutlierSearchOptions* options,
                           OutlierList** out);
// Differences x in place by each of the count lags in lags[1 .. count] (lags[0] holds their total): the
// start moves forward and the length shrinks by each lag. Missing values are not special.
void identApplyDifferences(double** x, int32_t* length, int32_t count, const int32_t* lags);

}  // namespace qtx
