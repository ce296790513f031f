// The ARIMA step of the diagnosis, kept apart from the run state: the run state and the ARIMA
// identification each define their own control records under the same names, so the step is
// split into two units that talk through these plain records only. diag_arima_ident.cpp runs
// the unit-root tests and the order identification; diag_arima_spec.cpp chooses the
// transformation and writes the chosen model as an ARIMAXSpec into the selection list.
#pragma once

#include <cstdint>

#include "diagnose/status.h"

namespace qtx {

struct HostPool;
struct SelectionListWriter;
struct Name32;

// The settings and series of one identification.
struct DiagArimaRequest {
  const double* series;   // n values, missing values allowed
  const double* filled;   // the same values with the gaps filled
  // The series cleaned of extreme values for the tests and the identification (null: none);
  // screenedFilled receives it with the gaps filled. The positions cleaned (count first) are
  // given with seriesPrepMode 3 (EXTREME=3), which puts them back for the chosen model's fit.
  const double* screened;
  double* screenedFilled;
  const int32_t* screenedIndices;
  int32_t screenedCount;
  int32_t seriesPrepMode;
  int32_t n, holdout, season;
  int32_t transformCode;  // of the series' transformation choice (never kTransformAuto)
  double transformParameter;
  int32_t transformOption;
  int32_t method;         // METHOD= as written: 0 NONE, 1 ESACF, 2 SCAN, 3 MINIC (the default)
  int32_t arMin, arMax, maMin, maMax;
  int32_t seasonalArMin, seasonalArMax, seasonalMaMin, seasonalMaMax;
  // Differencing: mode 1 tested, 0 none, 2 the fixed order given (0 to 2).
  int32_t difMode, difOrder;
  int32_t seasonalDifMode, seasonalDifOrder;
  int32_t noIntercept;    // 1: no intercept in any candidate
  int32_t urtLagBound;    // most augmenting lags of the unit-root tests (5 when 0)
  int32_t perrorMin, perrorMax;
  double sigLevel;        // of the unit-root tests and the tables
  int32_t statisticCode;  // FitStatisticCode of the chosen model's fit
  int32_t estimationMethod;  // 0 CLS, 1 ML, 2 ULS
  int32_t maxOutliers;       // 0: no outlier search
  int32_t outlierAdditive, outlierLevelShift, outlierTemporary;  // the types searched
  int32_t outlierDetect;     // 2 keeps an outlier only when it improves the criterion and the statistic, 1 when sound
  double outlierSigLevel;    // for the whole series; each time point is tested at a share of it
  double regressorOutlierSigLevel = -1;  // the same for the regressor passes (-1: outlierSigLevel)
  double minImprovement = 0.001;  // least relative improvement that keeps an outlier or a regressor
  int32_t orderCriterion;    // 1 scores the candidate orders by AIC, any other value by SBC
  // Not 0: the outlier search of a model with seasonal ARMA factors runs with a seasonal
  // difference in their place; 1 puts them back afterwards.
  int32_t seasonalAsDifference;
  // The refinement passes (input lags, events, ARMA lags): which run (0 none, 1 all, 2 to 7 a
  // subset), in which order (1 to 6), and their significance level.
  int32_t selectionMode, orderCode;
  double selectSigLevel = 0.4;
  int32_t inputsUntransformed;      // the inputs' transformation is not tried
  int32_t inputsDependentDifferencing;  // the inputs are differenced as the series, untested
  int32_t extremeOption;     // EXTREME= as given: 1 fits the regressor model's outliers on the observed series
  void* output;              // the output manager of the tables, or null
  int32_t printLevel;        // 2 prints the unit-root and identification tables
  HostPool* seriesPool;      // the orders live here until the series is written
  HostPool* poolB;
  HostPool* poolC;
  HostPool* poolD;
  // Events and inputs, the candidates of the ARIMAX model (none: the series' model alone).
  void* reader;              // SeriesReader that serves the inputs
  int32_t inputCount, firstInputIndex;
  int32_t eventCount;
  void* eventList;           // EventRequest list of the series
  void* eventRegistry;       // EventRegistry of the run
  const void* timeInfo;      // SeriesTimeIndex of the reader's axis
  int32_t startIndex;        // the series' first value on the reader's axis
  int32_t axisLength;        // periods of the reader's axis
  int32_t inputDelay, eventDelay;  // negative: identified per input, 0 for events
  int32_t numeratorMin, numeratorMax, denominatorMin, denominatorMax;
  int32_t inputCap, eventCap;      // most inputs and events kept; 0 no limit
  double maxMissingFraction;       // of an input's estimation span
  double intermittencyThreshold;   // an input whose median demand interval reaches it is intermittent
  int32_t inputTransformCode;      // the request the inputs' transformation is tried by
  double inputTransformParameter;
  // IDENTIFY=: 0 the series' model first, then the regressors; 1 the regressors first, then the
  // noise model of what they leave (into *finalOut); 2 both.
  int32_t identifyMode;
  struct DiagArimaModel* finalOut;
  // 1: a regressor left out at an MA bound may bring the regressors-first model under
  // IDENTIFY=ARIMA (not when COMBINE's weights are given by position, one a family)
  int32_t boundAddsRegressorsFirst;
};

// One candidate event or input of the ARIMAX model and what the model building decided.
struct DiagRegressor {
  char selected;          // '1' in the model
  DiagCellStatus status;  // of the last check that failed, kOk none
  uint8_t unstableCause;  // with kUnstableModel: what failed in the fit (arima's UnstableCause code)
  double writtenT;        // left out: its t as a plain regression in the model written (missing none)
  int32_t required;       // 1 YES, 2 MAYBE, 0 otherwise
  int32_t delay;          // -1 dropped before its transfer function was known
  int32_t d, seasonalD;
  int32_t transformCode;
  double transformParameter;
  int32_t transformOption;
  int32_t numeratorOrder, numeratorCount;  // count below the order: the lags listed
  const int32_t* numeratorLags;
  int32_t denominatorOrder, denominatorCount;
  const int32_t* denominatorLags;
};

// What METHOD= runs: the kernel whose table gives the tentative orders, and whether the
// nonseasonal ARMA orders are held at 0 (NONE: no identification table). One row per value.
struct DiagIdentMethodRow {
  int32_t code;           // METHOD= value
  const char* name;
  uint8_t kernel;         // IdentMethod of the identification
  uint8_t ordersOff;
};
// The row of a METHOD= value; an unknown value gets the default's (MINIC).
const DiagIdentMethodRow* diagIdentMethod(int32_t code);

// One unit-root test of a model as its summary table shows it: whether it ran with statistics,
// its status and its decisions (1 root kept, 0 rejected) for the zero-mean, single-mean and
// trend regressions.
struct DiagUnitRootTest {
  int32_t shown;
  int32_t status;
  int32_t zeroMean, singleMean, trend;
};

// The unit-root tests that decided a model's differencing.
struct DiagUnitRoots {
  int32_t testSet;  // 0 none, 1 all, 2 lag 1 only, 3 seasonal only
  int32_t season;   // the season length tested
  DiagUnitRootTest simple, seasonal;
  // The test of both roots at once: kind 2 the joint F tests at jointLag (1: two simple
  // roots), 3 the seasonality check of the differences (a season above 12); 0 none ran.
  int32_t jointKind, jointLag;
  DiagUnitRootTest joint;
};

// Status of a model: the reason when none was found, or a note on the one found.
enum class [[nodiscard]] DiagArimaStatus : int32_t {
  kOk = 0,
  kTooFew = 1,        // too few values to identify
  kNoVariation = 2,   // no variation left after differencing
  kNotEstimated = 3,  // no candidate could be estimated
};

// The chosen model of a series. Lists point into the request's series pool.
struct DiagArimaModel {
  int32_t found;          // 1 when a model was identified
  DiagArimaStatus status;  // kOk, or what went wrong
  uint8_t identKernel;    // IdentMethod that gave the tentative orders
  int32_t tentativeStatus;  // 1 orders from the table, else the fallback's code
  int32_t tentativeP, tentativeQ;
  int32_t cappedP = -1, cappedQ = -1;  // SCAN's or ESACF's candidate passed over for the work cap
  int32_t seasonalTermsPassedOver;  // 1: the season was too long for seasonal AR and MA fits
  // 1: a regressor left out at an MA bound made IDENTIFY=ARIMA identify the regressors-first
  // model too (into the request's finalOut), as IDENTIFY=BOTH does
  int32_t regressorsFirstAdded;
  int32_t ambiguousDifference;
  int32_t noIntercept;
  int32_t p, q;           // highest AR and MA lag
  int32_t identifiedP, identifiedQ;  // the orders as identified, before the outliers were fitted
  int32_t identifiedSeasonalD;       // likewise (SEASON=(DIF=2) adds one with the outliers)
  double identifiedStatistic;
  int32_t arLagCount, maLagCount;
  const int32_t* arLags;  // null: every lag up to p
  const int32_t* maLags;
  int32_t seasonalP, seasonalQ;
  int32_t seasonalArCount, seasonalMaCount;  // below the order: one lag at order x season
  int32_t d, seasonalD, season;
  int32_t transformCode;
  double transformParameter;
  int32_t transformOption;
  double statistic;
  double criterion;
  int32_t estimationMethod;
  int32_t outlierCount;   // outliers kept by the identification
  const uint8_t* outlierType;    // 1 additive, 2 level shift, else temporary
  const int32_t* outlierTime;    // index in the prepared series
  const int32_t* outlierLength;
  const double* outlierEstimate;
  const double* outlierChiSquare;
  const double* outlierPValue;
  // An outlier the search found but the model could not keep, its fit being unstable (type 0:
  // none), with its index in the prepared series and the length of a temporary shift.
  int32_t refusedOutlierType, refusedOutlierTime, refusedOutlierLength;
  uint8_t refusedOutlierCause;  // an UnstableCause code (0: not known)
  int32_t refusedOutlierStep;   // the search that refused it, as outlierStep counts them
  // The candidates of the ARIMAX model building (none without events and inputs).
  int32_t inputCount, eventCount;
  const DiagRegressor* inputs;
  const DiagRegressor* events;
  int32_t inputsKept, eventsKept;
  int32_t regressorStatus;  // 0, or the status of the ARIMAX model's failed fit (the series' model stands)
  int32_t outlierStep;      // where the outliers were found: 0 the series' model, 1 after its regressors,
                            // 2 the regressors first
  const DiagArimaModel* plain;  // with regressors: the series' own model, as identified
  int32_t emptyTests;           // unit-root tests without usable statistics (not printed)
  DiagUnitRoots unitRoots;      // the tests of this model's differencing (the series', or the final model's)
  // The failure bytes of the chosen fit, as identified and refitted with its outliers (byte 0
  // or 1 out of memory, 2 too few values, 3 or 4 no variation, 5 unstable, 6 or 13 or 14
  // singular, 11 not converged, 12 no start values).
  uint8_t failureFlags[15];
  uint8_t outlierFailureFlags[15];
};

// The status of a failure block (kOk when no byte that counts is set).
DiagCellStatus diagArimaFlagStatus(const uint8_t flags[15]);

// Whether the seasonal AR and MA terms of a series of `fitted` values are passed over: the
// fitted length times the square of the season above kDiagSeasonalTermsBudget (a season of 365
// days on three years and more, of 168 hours on five months and more; a weekly season on any
// realistic length and a monthly one always stay).
inline constexpr int64_t kDiagSeasonalTermsBudget = 100'000'000;
bool diagSeasonalTermsOverBudget(int32_t season, int32_t fitted);

// Unit-root tests and identification. kDone with the model in *out (out->found 0 when no model
// could be identified: too few values, no variation), kNoMemory out of memory or interrupted.
DiagStatus diagArimaIdentify(const DiagArimaRequest* request, DiagArimaModel* out);

// The events and inputs of the request screened for the unobserved components step, with no
// model of the series behind them: each event and each required or intermittent input fitted
// alone on the series' mean (insignificant ones dropped), each other input with the
// transformation and differencing of its own tests and the delay of its prewhitened
// cross-correlations (DELAYINPUT= when given). The lists go into *out (no model). kDone, or
// kNoMemory out of memory or interrupted.
DiagStatus diagArimaxScreen(const DiagArimaRequest* request, DiagArimaModel* out);

// The transformation of the series: kTransformAuto asks the log test. *code, *parameter come
// back; kOk, kNoMemory out of memory or interrupted, or the status of the failed choice (then
// code 0).
DiagCellStatus diagArimaTransform(int32_t code, double parameter, int32_t option, const double* series, int32_t n,
                                  int32_t holdout, int32_t season, double sigLevel, HostPool* pool,
                                  int32_t* chosenCode, double* chosenParameter);

// Where the prepared series lies, for the names of its outliers.
struct DiagOutlierTimes {
  int32_t first;        // 0-based start of the prepared series in the whole series
  double start;         // the whole series' first time (missing: observation numbers)
  const void* interval; // the reader's TimeInterval, or null
};

// The event name of outlier k of the model and its observation number in the whole series.
// False when no name can be made.
bool diagArimaOutlierName(const DiagArimaModel* model, int32_t k, const DiagOutlierTimes* times, Name32* name,
                          double* observation);

// Writes the model as an ARIMAXSpec named "X" into the series' list, and its outliers as event
// references of it.
// With regressors: inputNames holds the name of every candidate input, eventNames of every
// candidate event; the kept inputs become transfer functions and input references, the kept
// events event references.
DiagWriteStatus diagArimaWrite(const DiagArimaModel* model, SelectionListWriter* writer, HostPool* pool,
                               const Name32* seriesName, const DiagOutlierTimes* times,
                               const Name32* inputNames = nullptr, const Name32* eventNames = nullptr);

}  // namespace qtx
