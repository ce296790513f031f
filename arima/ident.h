// ARIMA diagnosis: unit-root tests that decide the differencing of a series (Dickey-Fuller at
// lag 1 and at the season, the joint F tests of two unit roots, p-values and critical values),
// and the order identification kernels MINIC, SCAN and ESACF with their shared autocovariance
// routines. Records come from the pools the caller names; results that cannot be computed are
// the standard missing value. Each family of routines returns its own status (arima/status.h);
// the drivers return an IdentStatus: done, no memory (the host condition reported) or what each
// lists.
//
// Sources: D. A. Dickey and W. A. Fuller, "Distribution of the estimators for autoregressive
// time series with a unit root", JASA 74, 1979; D. A. Dickey, D. P. Hasza and W. A. Fuller,
// "Testing for unit roots in seasonal time series", JASA 79, 1984; D. P. Hasza and W. A.
// Fuller, "Estimation for autoregressive processes with unit roots", Annals of Statistics 7,
// 1979 (two unit roots); MINIC: E. J. Hannan and J. Rissanen, "Recursive estimation of mixed
// autoregressive-moving average order", Biometrika 69, 1982; ESACF: R. S. Tsay and G. C. Tiao,
// JASA 79, 1984; SCAN: R. S. Tsay and G. C. Tiao, "Use of canonical analysis in time series
// model identification", Biometrika 72, 1985. The tests' null tables are simulated here
// (arima/urt_tables.h).
#pragma once

#include <cstdint>

#include "arima/arima.h"
#include "arima/transform.h"
#include "numeric/status.h"

namespace qtx {

struct WybObject;

// ---------------------------------------------------------------------------------------------
// Unit-root tests

enum UrtMeanType : int32_t { kUrtZeroMean = 0, kUrtSingleMean = 1, kUrtTrend = 2 };
enum UrtTestSwitch : int32_t { kUrtNoTests = 0, kUrtAllTests = 1, kUrtSimpleOnly = 2, kUrtSeasonalOnly = 3 };

// Result of one test. rows: per lag row 12 doubles, for zero mean, single mean and trend:
// rho, ProbRho, tau, ProbTau. jointTests: for joint types 0, 1, 2: FValue, CV90, CV95, CV99, ProbF.
struct UrtTestRecord {
  double* rows;
  double* jointTests;
  int32_t notRejectedCount;
  int32_t status;  // 1 root retained (seasonal), 0 rejected, negative: the test failed (-1, or the
                   // number of its UnitRootStatus)
  int32_t zeroMeanUnitRoot;
  int32_t singleMeanUnitRoot;
  int32_t trendUnitRoot;
  int32_t seasonalTestKind;  // 2 joint tests ran, 3 seasonality of the differences confirmed
  int32_t simpleDifferenceOrder;
  int32_t seasonalDifferenceOrder;
  int32_t seasonLength;
  int32_t ambiguousDifference;
  int32_t jointStatus;  // as status, for the joint tests
  int32_t jointZeroMean;
  int32_t jointSingleMean;
  int32_t jointTrend;
  DelayDifference differenceLags;
  int32_t transformCode;
  double transformParameter;
  int32_t transformOption;
  int32_t rowCount;
};

struct UrtControl {
  int32_t lagBound;
  double significanceLevel;
  int32_t* lagOrders;
  int32_t regressionKind;
  int32_t deterministicTerms;  // -1: 2 at lag 1, 1 at the season
  int32_t seasonLength;
  int32_t seasonInUse;
  int32_t rowCount;
  int32_t jointTestVariant;
  int32_t usableLength;
  int32_t transformCode;
  double transformParameter;
  int32_t transformOption;
  int32_t simpleDifferenceOrder;
  int32_t seasonalDifferenceOrder;
  int32_t testSwitch;
  int32_t holdoutLength;
  int32_t jointTestMode;
  UrtTestRecord* dfTest;
  UrtTestRecord* seasonalTest;
  UrtTestRecord* differencedSeasonalityTest;
};

// Runs the tests of one series and decides its differencing into *dfTest (records from
// recordPool; workPool and jointPool are emptied before it returns). The status of the last test
// run; a failed test is also told by its record's status.
UnitRootStatus urtStationarityTests(UrtControl* control, const double* series, const double* filledSeries,
                                    UrtTestRecord** dfTest, UrtTestRecord** seasonalTest,
                                    UrtTestRecord** differencedSeasonalityTest, HostPool* recordPool,
                                    HostPool* workPool, HostPool* jointPool);
UnitRootStatus urtSeriesTests(UrtControl* control, const double* series, const double* filledSeries,
                              UrtTestRecord* dfTest, UrtTestRecord* seasonalTest,
                              UrtTestRecord* differencedSeasonalityTest, HostPool* workPool, HostPool* jointPool);
// One Dickey-Fuller test: seasonal 0 at lag 1 (three mean types), 1 at seasonInUse.
UnitRootStatus urtDickeyFuller(UrtControl* control, const double* series, UrtTestRecord* record, double* differencesOut,
                               int32_t seasonal);
// Seasonality check standing in for the seasonal test above a season of 12.
UnitRootStatus urtSeasonalityCheck(UrtControl* control, const double* series, UrtTestRecord* record);

// Regression work of one Dickey-Fuller test.
struct UrtDfWork {
  int32_t kind;
  int32_t deterministic;
  int32_t season;
  int32_t lagBound;
  int32_t rowCount;
  int32_t* lagOrders;
  int32_t length;
  int32_t meanType;
  int32_t lagOrder;
  int32_t k;          // regressors of the largest regression
  int32_t dimension;  // k + 1
  int32_t packed;
  double* cross;
  double* swept;
  char* flags;
  double* diagonal;
  uint8_t* dropped;
  double* row;
  // the fit of the current regression
  int32_t nobs;
  int32_t kept;
  int32_t errorDf;
  double sse;
  double mse;
  double rootMse;
  double mlVariance;
  double responseSS;
  double* estimates;
  double* stdErrors;
  double* tValues;
  uint8_t* keptFlags;
  int32_t regressors;  // regressors of the current regression
  int32_t rowIndex;    // current lag row
  int32_t* index;      // kept regressors of the reduced matrix
  double* filtered;    // seasonal prefilter: z, then w (n each), then the coefficients
  double* results[3];  // per mean type, 4 doubles per lag row
  HostPool* pool;
};

UnitRootStatus urtDfWorkSetup(int32_t flag, int32_t kind, int32_t deterministicTerms, int32_t season, int32_t lagBound,
                              int32_t rowCount, const int32_t* lagOrders, int32_t usableLength, UrtDfWork* work);
UnitRootStatus urtDfRegressions(const double* series, int32_t n, UrtDfWork* work, double* differencesOut);
UnitRootStatus urtSeasonalDfRegression(const double* series, int32_t n, UrtDfWork* work, double* differencesOut);
int32_t urtRegressionSweep(UrtDfWork* work);
int32_t urtDfStatistics(UrtDfWork* work);

// ProbRho and ProbTau from rho and tau (stats[0], stats[1] in, stats[0], stats[1] out): -1
// for bad arguments (nothing written), else 0 + 1 (ProbRho missing) + 2 (ProbTau missing).
int32_t urtPvalue(int32_t nobs, int32_t meanType, int32_t season, double* stats);
// The null distributions by statistic: 0 with *p, or 1 when unavailable for that season or n.
int32_t urtProbRhoZeroMean(double x, int32_t n, int32_t season, double* p);
int32_t urtProbRhoSingleMean(double x, int32_t n, int32_t season, double* p);
int32_t urtProbRhoTrend(double x, int32_t n, int32_t season, double* p);
int32_t urtProbTauZeroMean(double x, int32_t n, int32_t season, double* p);
int32_t urtProbTauSingleMean(double x, int32_t n, int32_t season, double* p);
int32_t urtProbTauTrend(double x, int32_t n, int32_t season, double* p);
double urtPolynomial(const double* coefficients, int32_t degree, double x);

// Joint F tests of two unit roots ((1-B)(1-B^s) or (1-B)^2) with 0, 1, 2 deterministic terms.
UnitRootStatus urtJointTest(UrtControl* control, const double* filledSeries, UrtTestRecord* record,
                            HostPool* jointPool);
int32_t urtSeasonalCriticalValues(const UrtControl* control, double* jointTests);
// Sweeps pivots 0 .. count-1 in order, each with tolerance times its diagonal before the
// sweeps; flags reset to '0' first. Returns the number swept.
int32_t urtSweepLeading(double* matrix, int32_t count, int32_t dimension, char* flags, double tolerance,
                        double* work);

// The differencing lag list of the decided orders: [1], [s], [1, s], [1, 1] or empty.
IdentStatus identDifferenceLags(int32_t d, int32_t seasonalD, HostPool* pool, DelayDifference* out, int32_t season);

// ---------------------------------------------------------------------------------------------
// Autocovariances shared by the identification kernels (and the smoothing log test)

// With mean given the series is centred in place first (nothing computed with fewer than two
// present values: the count is returned). Lags whose pairs are complete divide by n, others
// by their pair count. Returns the present count, 0 when lag 0 is missing.
int32_t identAutocovariances(double* series, int32_t n, int32_t maxLag, double* mean, double* autocovariances,
                             int32_t* pairCounts);
// Autocorrelations 0..maxLag with optional large-lag standard errors: done, no usable data or no
// variance.
CorrelationStatus identAutocorrelations(double* series, int32_t n, int32_t maxLag, double* mean,
                                        double* autocovarianceWork, int32_t* pairCounts, double* autocorrelations,
                                        double* stdErrors);
// a / b guarded against overflow and missing operands.
double identGuardedRatio(double a, double b);

// ---------------------------------------------------------------------------------------------
// Cross-correlations of two series

// Byte 0 record in use; 1 centre on private copies; 2 lag numbers (and covariances); 3, 4
// covariances; 5 correlations; 6 standard errors; 7 significance marks; 8 t values; 9
// p-values; 10 -log10 p-values. Unused records give bytes 1 to 6.
struct CcfOptions {
  uint8_t bytes[11];
};

// Results of one direction, indexed by lag 0..lagCapacity; absent arrays were not asked for.
struct CcfDirection {
  int32_t* lags;
  int32_t* pairCounts;
  double* covariances;
  double* correlations;
  double* stdErrors;
  double* signs;
  double* tValues;
  double* pValues;
  double* logPValues;
};

struct CcfWork {
  HostPool* pool;
  int32_t conditionSum;
  int32_t lengthCapacity;
  int32_t lagCapacity;
  CcfOptions options;
  uint8_t needCovariances;
  uint8_t needCorrelations;
  CcfDirection direction[2];  // 0: x leads (x(t + k) with y(t)); 1: y leads
  double* xCopy;
  double* yCopy;
  int32_t tag;
  int32_t usedLength;
  double* xData;
  double* yData;
  double xMean, yMean;
  int32_t maxLag;
  int32_t lastLag;
  CorrelationStatus status;
  CorrelationStatus warning;  // fewer lags, clamped, or the covariances' warning
};

// Done, no memory, a lag out of range or a bad argument.
CorrelationStatus identCcfWorkNew(HostPool* pool, int32_t length, int32_t maxLag, const CcfOptions* options,
                                  CcfWork** work);
void identCcfWorkRelease(CcfWork* work);
CorrelationStatus identCcfWorkSize(CcfWork* work, int32_t length, int32_t maxLag);
// Done, fewer lags than asked, or no usable data, no variance, a bad argument, no memory.
CorrelationStatus identCcf(CcfWork* work, double* x, double* y, int32_t n, int32_t tag, int32_t maxLag);
// Cross-covariances for lags 0..L both ways; with a mean pointer the series is centred in place.
// Done, no lag-0 pair, a negligible lag-0 covariance (warnings), no usable data, too short or a
// bad argument.
CorrelationStatus identCrossCovariances(double* x, double* y, int32_t n, int32_t L, double* xMean, double* yMean,
                                        double* covariancesPlus, int32_t* countsPlus, double* covariancesMinus,
                                        int32_t* countsMinus);

// ---------------------------------------------------------------------------------------------
// Identification workspaces and kernels. Cells of a table: (p - pMin) * (qMax - qMin + 1) + q - qMin.

struct MinicWorkspace {
  int32_t length;
  double* series;
  double* residuals;
  int32_t perrorMin, perrorMax;
  int32_t pMin, pMax, qMin, qMax;
  int32_t longArOrder;
  int32_t packedCount;
  double* crossProducts;
  double* swept;
  double* fullCrossProducts;
  double* coefficients;
  uint8_t* dropped;
  int32_t workLength;
  double* work;
  double* criteria;
  int32_t cellCount;
  double* table;
};

struct ScanWorkspace {
  double* work;
  int64_t workBytes;
  int32_t length;
  int32_t pMin, pMax, qMin, qMax;
  int32_t missingCells;
  int32_t cellCount;
  double* eigenvalues;
  double* variances;
  double* chiSquares;
  double* pValues;
  double sigLevel;
  double* pattern;
  double* laggedSums;
  int32_t* laggedCounts;
  int32_t laggedMax;
  int32_t orderCapacity;
  double* minicValues;
  int32_t* arOrders;
  int32_t* maOrders;
};

struct EsacfWorkspace {
  double* work;
  int64_t workBytes;
  int32_t length;
  int32_t pMin, pMax, qMin, qMax;
  int32_t missingCells;
  int32_t cellCount;
  double sigLevel;
  double* esacf;
  double* stdErrors;
  double* tValues;
  double* pValues;
  double* pattern;
  int32_t orderCapacity;
  double* minicValues;
  int32_t* arOrders;
  int32_t* maOrders;
};

// Set-up (1) from the host's default pool, or release (0) of every array. After a failed
// allocation the arrays obtained are released again and the status is no memory.
OrderTableStatus identMinicWorkspace(int32_t setUp, int32_t length, int32_t perrorMin, int32_t perrorMax, int32_t pMin,
                                     int32_t pMax, int32_t qMin, int32_t qMax, MinicWorkspace* workspace);
OrderTableStatus identScanWorkspace(int32_t setUp, int32_t length, double sigLevel, int32_t pMin, int32_t pMax,
                                    int32_t qMin, int32_t qMax, int32_t orderCapacity, ScanWorkspace* workspace);
OrderTableStatus identEsacfWorkspace(int32_t setUp, int32_t length, int32_t pMin, int32_t pMax, int32_t qMin,
                                     int32_t qMax, double sigLevel, int32_t orderCapacity, EsacfWorkspace* workspace);

// Least squares of the last variable of a packed matrix on the first regressorCount, pivots in
// order, dropping collinear regressors. Returns the regressors kept, or -1 (first degenerate).
int32_t identRegressionSweep(const double* source, int32_t regressorCount, char* flagWork, uint8_t* dropped,
                             double* coefficients, double* swept);

// The order tables: each fills its workspace's table and hands back the number of its cells
// left missing in *missingCells.
OrderTableStatus identMinic(const double* series, int32_t n, const int32_t* differenceLags, int32_t differenceCount,
                            MinicWorkspace* workspace, int32_t* missingCells);
// The cross-product builds return the rows summed, or -1 when a sum reached the overflow guard
// (1.34e154): the matrix then holds part of the rows, and no build may start from it.
int32_t identMinicCrossProducts(const double* y, const double* e, int32_t R, int32_t p, int32_t q,
                                int32_t skipMissing, double* rowWork, double* matrix);
int32_t identMinicLagDrop(const double* y, const double* e, int32_t R, int32_t p, int32_t q, int32_t dropAr,
                          int32_t skipMissing, double* rowWork, double* matrix);

OrderTableStatus identScan(const double* series, int32_t n, const int32_t* differenceLags, int32_t differenceCount,
                           int32_t centre, ScanWorkspace* workspace, int32_t* missingCells);
void identScanPattern(const double* pValues, int32_t rowCount, int32_t columnCount, double sigLevel,
                      double* pattern);
int32_t identScanOrders(const double* pattern, int32_t pMin, int32_t pMax, int32_t qMin, int32_t qMax,
                        int32_t* work, int32_t capacity, int32_t* arOrders, int32_t* maOrders);

OrderTableStatus identEsacf(const double* series, int32_t n, const int32_t* differenceLags, int32_t differenceCount,
                            int32_t centre, EsacfWorkspace* workspace, int32_t* missingCells);
int32_t identArCrossProducts(const double* series, int32_t n, int32_t K, int32_t skipMissing, double* matrix);
int32_t identArLagDrop(const double* series, int32_t n, int32_t l, int32_t skipMissing, double* matrix);
void identEsacfPattern(const double* pValues, int32_t rowCount, int32_t columnCount, double sigLevel,
                       double* pattern);
int32_t identEsacfOrders(const double* pattern, int32_t pMin, int32_t pMax, int32_t qMin, int32_t qMax,
                         int32_t* work, int32_t capacity, int32_t* arOrders, int32_t* maOrders);

// ---------------------------------------------------------------------------------------------
// Order identification of a series without inputs

enum IdentMethod : uint8_t { kIdentMinic = 0, kIdentScan = 1, kIdentEsacf = 2 };

// Byte 0 out of memory, 2 too few observations, 4 no variation, 5 estimation failed, 6 AR
// starting values not stationary, 12 no starting values; 11, 13, 14 as the estimates' block.
struct IdentFailureFlags {
  uint8_t bytes[15];
};

// The refinement fits every order pair up to the tentative ones; its work, counted as the sum
// over those fits of r^2 (r the larger of the AR order and the MA order + 1) times the
// parameters, may be at most this much. SCAN and ESACF candidates beyond it are passed over
// (P=(0:13) Q=(0:13) counts 324,065; an AR order of 93 with 5 MA lags 120 million).
inline constexpr double kIdentRefineWorkCap = 2000000;
double identRefineWork(int32_t p, int32_t q, int32_t pLow, int32_t qLow);

struct IdentOrders {
  TentativeOrderStatus status;
  int32_t noIntercept;
  int32_t* arLags;
  int32_t* maLags;
  int32_t p, q;
  int32_t arLagCount, maLagCount;
  int32_t seasonalP, seasonalQ;
  int32_t seasonalArCount, seasonalMaCount;
  double criterion;
  int32_t outlierP, outlierQ;
  double outlierCriterion;
  int32_t tentativeP, tentativeQ;
  double tentativeValue;
  // SCAN's or ESACF's first candidate when its refinement passed kIdentRefineWorkCap and a
  // later candidate (or the fallback) was taken instead; -1 otherwise.
  int32_t cappedP, cappedQ;
  int32_t transformCode;
  double transformParameter;
  int32_t transformOption;
  int32_t d, seasonalD;
  OutlierList outliers;
  OutlierRefusal refusedOutlier;
  double statistic;
  double outlierStatistic;
  // 1 when the model with outliers keeps the seasonal difference its outlier search put in place
  // of the seasonal AR and MA terms (seasonalAsDifference 2, a series not seasonally differenced).
  int32_t outlierSeasonalDifference;
};

struct IdentControl {
  uint8_t skipCentering;
  int32_t statisticCode;
  int32_t orderCriterion;  // 1 AIC, otherwise SBC
  uint8_t method;          // IdentMethod
  int32_t perrorMin, perrorMax;
  int32_t pMin, pMax;
  int32_t seasonalPMin, seasonalPMax;
  int32_t qMin, qMax;
  int32_t seasonalQMin, seasonalQMax;
  double tableSigLevel;
  int32_t season;
  DelayDifference differenceLags;
  int32_t length;
  int32_t usableLength;
  int32_t transformCode;
  double transformParameter;
  int32_t transformOption;
  int32_t d, seasonalD;
  int32_t inputCount, eventCount;
  int32_t printMode;
  int32_t ambiguousDifference;
  int32_t holdout;
  int32_t outlierDetect;  // 0 none, 1 keep sound outliers, 2 keep improving outliers
  int32_t maxOutliers;
  double outlierShare;
  double outlierSigLevel;
  double minImprovement;
  int32_t seriesPrepMode;
  int32_t estimationMethod;
  int32_t seasonalAsDifference;
  double* fitWork;
  int32_t selectionMode;
  double selectSigLevel;
  int32_t noIntercept;
  int32_t outlierAdditive, outlierLevelShift, outlierTemporary;
  int32_t temporaryLengthCount;
  int32_t* temporaryLengths;
  IdentOrders* orders;
  HostPool* workPool;  // the series pool
  ScanWorkspace* scanWork;
  EsacfWorkspace* esacfWork;
  MinicWorkspace* minicWork;
  int32_t failed;
  IdentFailureFlags statusFlags;
  IdentFailureFlags estimateFlags;
  ArimaEstimationOptions options;
  ArimaxModel* model;
  ArimaxData* data;
  ArimaSpan span;
  // What the nonseasonal order search chose, when a candidate qualified (refinedScore its
  // criterion): the seasonal search's candidate without seasonal lags is that same fit.
  int32_t refinedValid, refinedP, refinedQ;
  double refinedScore;
};

IdentStatus identWorkspacesAlloc(IdentControl* control);
// Releases the identification workspaces of the control (their records may live in a pool
// about to be emptied) and clears its pointers.
void identWorkspacesRelease(IdentControl* control);

IdentStatus identModelAlloc(ArimaxModel** model, ArimaxData** data, int32_t inputCount, HostPool* pool, int32_t n);
void identModelInit(ArimaxModel* model, ArimaxData* data, const double* series, int32_t noIntercept,
                    int32_t transformCode, double transformParameter, int32_t transformOption, int32_t n, int32_t fill,
                    int32_t holdout);
void identOptionsInit(ArimaEstimationOptions* options, ArimaSpan* span, int32_t iterationLimit, int32_t method,
                      int32_t n, int32_t holdout);
IdentStatus identCandidateSetup(IdentControl* control, const double* series, HostPool* pool);
// Factors 1 - sum c B^lag with missing coefficients: nonseasonal lags 1..maxLag (or the first
// lagCount of lagList), seasonal lags s..order*s (or, for a subset, the seasonal multiples in
// seasonalLags; without that list a single lag at order*s).
IdentStatus identLagFactors(int32_t maxLag, int32_t lagCount, const int32_t* lagList, int32_t seasonalOrder,
                            int32_t seasonalCount, HostPool* pool, int32_t* factorCount, LagFactor** factors,
                            int32_t season, const int32_t* seasonalLags = nullptr);
// Differences n values by each lag of the list into destination; the differenced series starts
// at destination + the sum of the lags and its length comes back in *length.
// What failed in an unstable fit (no improving step is told over an estimate at its bound).
UnstableCause identUnstableCause(const ArimaEstimateDetail* detail);
void identDifferenceCopy(const double* source, int32_t n, double* destination, int32_t* length,
                         const DelayDifference* lags);
FitStatus identFitStatistic(int32_t first, int32_t end, const double* actual, double* predicted, int32_t parameterCount,
                            int32_t code, double* work, double* value);
// Whether the statistic of fit moves from reference to candidate in the better direction of its
// code (larger for the R-squares) by more than the least relative improvement; a missing value
// never improves.
bool identStatisticImproves(double reference, double candidate, int32_t code, double minImprovement);
// What a driver hands on as its own status: a failed estimation's or forecast's status, a failed
// cross-correlation, and the condition a statistic of fit came with (a statistic that could not
// be computed stays missing beside a model that stands: done).
inline constexpr IdentStatus identStatusOf(ArimaStatus status) {
  return static_cast<IdentStatus>(arimaDetailOf(status));
}
inline constexpr IdentStatus identStatusOf(CorrelationStatus status) {
  return static_cast<IdentStatus>(identDetailOf(status));
}
inline constexpr IdentStatus identStatisticCondition(FitStatus status) {
  return status > FitStatus::kDone ? static_cast<IdentStatus>(fitStatusCode(status)) : IdentStatus::kDone;
}
// Sets the failure byte of a failed estimation or forecast and hands its status on: too few
// values and no variation make the series unusable.
IdentStatus identStatusToFlags(ArimaStatus status, IdentFailureFlags* flags);
void identFailureFlagsCopy(const uint8_t* source, IdentFailureFlags* destination);
// Gap-free copy by a smoothed level; without enough values to fill from they are copied with
// their gaps, which every caller's consumers tolerate.
GapFillStatus identFillMissing(const double* values, int32_t n, double factor, double* filled);
// Regressor columns that add nothing to the constant (when withConstant) and the columns before
// them, over the rows where every column is present: their flag becomes '0', the others' '1'.
// The model building and the engine's fit of a written model use it alike. Done or no memory.
IdentStatus identMarkCollinear(double* const* columns, int32_t m, int32_t rows, bool withConstant, char* flags,
                               HostPool* pool);

IdentStatus identTentativeOrders(IdentControl* control, const double* series, IdentOrders* orders, void* seriesRecord,
                                 HostPool* workPool);
IdentStatus identRefineOrders(IdentControl* control, const double* series, IdentOrders* orders, HostPool* workPool);
IdentStatus identRefineSeasonal(IdentControl* control, HostPool* workPool);
IdentStatus identEstimateChosen(IdentControl* control, HostPool* workPool, const double* rawSeries,
                                const int32_t* screenedIndices, int32_t useDataAsIs);
IdentStatus identOutlierRefine(IdentControl* control, HostPool* poolB, HostPool* poolC, const double* rawSeries,
                               int32_t capacity);

IdentStatus identArimaOrders(IdentControl* control, const double* rawSeries, IdentOrders** orders, HostPool* seriesPool,
                             void* seriesRecord, HostPool* poolB, const double* screened, const double* screenedFilled,
                             const int32_t* screenedIndices, int32_t screenedCount, HostPool* poolC);

// ---------------------------------------------------------------------------------------------
// ARIMAX model building: records, input delays and transfer-function orders

struct RegressorRecord {
  int32_t status;
  double criterion;
  int32_t delay;  // -1 when dropped
  int32_t denominatorOrder, numeratorOrder;
  int32_t denominatorKept, numeratorKept;
  int32_t* denominatorLags;
  int32_t* numeratorLags;
  char* regressorFlags;
  int32_t* regressorStatus;
  uint8_t* unstableCause;  // of each candidate: an UnstableCause (with kUnstableCausePlainFailedToo)
  // Of each candidate left out: its t value as a plain regression in the model written (missing
  // when that fit failed or was not made), for the note that tells of it.
  double* writtenT;
  int32_t* arLags;
  int32_t* maLags;
  int32_t noIntercept;
  int32_t arOrder, maOrder, arLagCount, maLagCount;
  int32_t seasonalArOrder, seasonalMaOrder, seasonalArCount, seasonalMaCount;
  int32_t differenceOrder, seasonalDifferenceOrder;
  int32_t transform;
  double transformParameter;
  int32_t transformOption;
  int32_t inputsKept, eventsKept;
  double statistic;
  double outlierStatistic;
  OutlierList outliers;
  OutlierRefusal refusedOutlier;  // read from the first record of the input table
  // First record: 1 when the model with outliers keeps the seasonal difference its outlier
  // search put in place of the seasonal AR and MA terms (seasonalAsDifference 2): on the series,
  // on each kept event and input, on the outliers.
  int32_t outlierSeasonalDifference;
};

struct ArimaxBuildState {
  // The sign NEGATIVE (-1) or POSITIVE (1) asks of each regressor slot of the final model, as
  // the selection leaves it (null: none asked); the outlier pass keeps them.
  int8_t* slotSigns;
  int32_t slotSignCount;
  int32_t criterionCode;
  int32_t infoCriterion;  // 1 AIC, otherwise SBC
  double significance;
  double improvementTolerance;
  int32_t maxLag;
  int32_t firstInputIndex;
  int32_t eventCount;
  int32_t inputCount;
  int32_t readerSeriesCount;
  int32_t seasonLength;
  DelayDifference dependentDifferencing;
  int32_t totalLength;
  int32_t seriesLength;
  int32_t estimationLength;
  int32_t startIndex;
  int32_t inputsUntransformed;
  int32_t inputsUseTemplateDifferencing;
  int32_t inputCapMode, inputCap, eventCapMode, eventCap;
  int32_t noIntercept;
  int32_t arOrder, maOrder, seasonalArOrder, seasonalMaOrder;
  int32_t differenceOrder, seasonalDifferenceOrder;
  int32_t minNumeratorOrder, maxNumeratorOrder, minDenominatorOrder, maxDenominatorOrder;
  double baseCriterion;
  int32_t transform;
  double transformParameter;
  int32_t transformOption;
  int32_t outlierMode;
  int32_t maxOutliers;
  double outlierSignificance;
  double minImprovement;
  int32_t holdout;
  double intermittencyThreshold;
  double intermittencyBase;
  double baseStatistic;
  int32_t extremeOption;
  int32_t estimationMethod;
  int32_t seasonalAsDifference;
  int32_t selectionSwitch;
  int32_t inputDelay;  // negative: identified per input
  int32_t eventDelay;
  int32_t selectionMode;
  double lagSignificance;
  int32_t orderCode;
  int32_t noInterceptOption;
  double maxMissingFraction;
  int32_t outlierAdditive, outlierLevelShift, outlierTemporary;
  int32_t temporaryLengthCount;
  int32_t* temporaryLengths;
  double* workspace;
  double* inputCriteria;
  double* inputOrder;
  double* eventCriteria;
  double* eventOrder;
  RegressorRecord* inputTable;
  RegressorRecord* eventTable;
  IdentFailureFlags failureFlags;
  IdentFailureFlags outlierFailureFlags;
  ArimaEstimationOptions estimationOptions;
  ArimaEstimationOptions filterOptions;
  ArimaxModel* candidateModel;  // one regressor slot
  ArimaxModel* plainModel;      // no inputs
  ArimaxModel* finalModel;
  ArimaxData* candidateData;
  ArimaxData* plainData;
  ArimaxData* finalData;
  ArimaSpan span;
  IdentControl* identControl;
  double* workSeries;
  double* filledSeries;
  double* variableBuffer;
  UrtControl* finalUrt;  // the final pass's unit-root tests with their records, for the tables
  // 1: screening only, for the unobserved components step: the regressors are tested on the
  // undifferenced series, each input keeps the differencing of its own tests and its delay,
  // with no transfer function, and no joint selection runs. dependentDifferencing then serves
  // only the delays' cross-correlations (both series stationary).
  int32_t screeningOnly;
};

// The delay of an input by prewhitening: the input's own ARIMA model filters the input and the
// dependent, and the first significant cross-correlation lag is the delay (-1: none). Done (or
// the cross-correlations' warning); no memory; no prewhitened values; the input's own model
// failed (its estimation's status, or kInputModelFailed); or the cross-correlations' failure.
IdentStatus identInputDelay(ArimaxBuildState* state, const UrtTestRecord* inputTests, RegressorRecord* input,
                            const double* filledDependent, const double* filledInput, CcfWork* ccf, void* readerRecords,
                            HostPool* p1, HostPool* p2);
// Numerator and denominator orders: the rational transfer function whose impulse weights come
// closest to a long free-form lag; then its criterion with the base noise model. Done, no
// memory, kNoFreeFormLag, or the best form's failure (its estimation's status, or
// kTransferFunctionFailed). *probability: the smallest probability of the chosen form's scale and
// numerator terms (missing when not had).
IdentStatus identInputOrders(ArimaxBuildState* state, const double* filledInput, RegressorRecord* input, HostPool* p1,
                             double* probability);
IdentStatus identBuildWorkspaces(ArimaxBuildState* state, HostPool* p0);

// Outliers of the final model one at a time, kept by the state's outlier mode (1 every sound
// one, 2 those that improve criterion and statistic of fit), into the input table's list.
// seasonalAsDifference 1 or 2 searches them on the model with a seasonal difference in place of
// its seasonal AR and MA terms; 1 puts the model's differencing back for the final fit, 2 keeps
// the difference (outlierSeasonalDifference).
IdentStatus identOutlierPass(ArimaxBuildState* state, HostPool* modelPool, HostPool* workPoolG, HostPool* workPoolF,
                             const RegressorRecord* eventTable, RegressorRecord* inputTable, int32_t maxOutliers,
                             const double* observed, ArimaxModel* fittedModel, double startCriterion);
// The dummy series of an outlier: 1 at an additive outlier, from a level shift on, over a
// temporary shift's length (cut at n); all 0 for an index outside 0..n-1.
void identDummyRegressor(int32_t type, int32_t timeIndex, int32_t length, int32_t n, double* column);
// Copies entry pos (or the first entry) of source into entry pos of destination; counts stay.
void identRegressorCopy(OutlierList* destination, const OutlierList* source, int32_t pos, int32_t samePosition);
// The build's cross-correlation work: as identCcfWorkNew, a lag out of range told as a bad
// argument.
CorrelationStatus identCcfWorkCreate(ArimaxBuildState* state, CcfWork** work, HostPool* p0);
IdentStatus identLagListCopy(const DelayDifference* source, DelayDifference* target, HostPool* pool);

}  // namespace qtx
