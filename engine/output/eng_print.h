// The engine's printed tables and plots: the output session of a run with its print and plot
// flags, the attached results of a series, and the writers that hand tables, groups and graphs
// to the host's output delivery.
#pragma once

#include <cstdint>

#include "engine/eng_status.h"
#include "host/wyb.h"
#include "numeric/fit.h"

namespace qtx {

struct EngineRunState;
struct VariableRecord;
struct ModelNode;
struct UserFunctionEntry;
struct ErrorStatsAccumulator;
class ExtensionModel;

// Print flags, by position.
enum EtabPrintFlag : int32_t {
  kPrAll, kPrDetail, kPrRange2, kPrRange3, kPrOpenedEarly, kPrFunctions, kPrDataSet, kPrDescStats, kPrCandidates,
  kPrSelect, kPrEstimates, kPrComponents, kPrStates, kPrForecasts, kPrBias, kPrFitStats, kPrPerformance,
  kPrPerfSummary, kPrPerfOverall, kPrSummary, kPrSnapshot, kPrNothing, kPrintFlagCount
};
// Plot flags, by position.
enum EtabPlotFlag : int32_t {
  kPlAll, kPlBasic, kPlCandidates, kPlModels, kPlComponents, kPlLevels, kPlTrends, kPlSeasons, kPlErrors, kPlCorr,
  kPlAcf, kPlPacf, kPlIacf, kPlWn, kPlPeriodogram, kPlSpectrum, kPlModelForecasts, kPlForecasts, kPlCycles,
  kPlForecastsOnly, kPlNothing, kPlotFlagCount
};

// One stretch of a series' results as a table or plot shows it. The vectors belong to the
// caller; any may be null.
struct ResultRange {
  int32_t count;
  int32_t start;
  int32_t firstRow;
  const double* time;
  const int32_t* season;
  const double* actual;
  const double* predicted;
  const double* lower;
  const double* upper;
  const double* error;
  const double* stdError;
};

enum EtabRange : int32_t { kRangeCandidate, kRangeFit, kRangeWhole, kRangeAfter, kRangeLead, kRangeCount };

struct EtabText32 {
  int16_t length;
  char text[32];
};
struct EtabText256 {
  int16_t length;
  char text[256];
};

// The record of a run's printed output; lives zeroed for the whole run.
struct OutputSession {
  uint8_t print[kPrintFlagCount];
  uint8_t plot[kPlotFlagCount];
  // run settings
  int32_t seasonLength, lead, back;
  EtabText32 idName, idFormatName;
  EtabText256 idLabel;
  int16_t idFormatWidth;
  EtabText256 idFormatText;  // at most 40 used
  // current variable
  EtabText32 varName;
  EtabText256 varLabel;
  int32_t observations, obsOffset, fitCount, seriesLead, candidateHoldout;
  double seriesFirstTime, seriesLastTime;
  // open groups and the spectral plot's settings
  WybObject* variableFacts;
  WybObject* groupVariable;
  WybObject* groupCandidates;
  WybObject* groupCandidate;
  WybObject* groupErrors;
  double spectrumAlpha;
  char spectrumConfidence[2];
  int32_t spectrumCenter;
  // attached results
  double level;
  char confidence[2];
  ResultRange ranges[kRangeCount];
  // the current model component
  struct {
    EtabText32 name, axis;
    EtabText256 label;
    int32_t count, start;
    const double *time, *actual, *estimate, *lower, *upper, *stdError;
  } component;
  // the stacked components of a combination
  struct {
    WybObject* data;
    WybObject* output;
    WybObject* graphData;
    double* sums;
    int32_t sumCount;
    struct HostPool* pool;
    int32_t idLength;
    int32_t rowSets;
    struct {
      int32_t obs;
      double time, low, high;
      char id[32];
    } row;  // bound to the columns while the object is open
  } stacked;
  // the graph data object handed back by the last Forecasts data object
  WybObject* graphData;
  // TestUnbiasedness labels, built once a run
  EtabText32 unbiasedLabels[2];
  int32_t unbiasedWidth;
  // ForecastSummary of the BY group: its horizon block is sized for the table it belongs to
  struct {
    WybObject* data;
    void* path;
    double* values;
    int32_t lead;
    EtabText32 first, last;
    char variable[32];
    char value[256];
    EtabText256 labels[6];
  } summary;
  const UserFunctionEntry* functions;  // the run's function records, for the Functions table
  int32_t functionCount;
  const void* openVariable;  // the variable whose group is open
  int32_t snapshotTables;    // Model Snapshot tables written in the run
  int32_t idFormatId;        // the time ID's format for horizon labels; 0 none
  int32_t timeDecimals;
  struct HostPool* pool;     // blocks of the tables
  // host objects
  WybObject* loader;
  WybObject* manager;
  uint8_t graphicsOn;
  uint8_t templateBaseSet;
  uint8_t dataSetWritten;  // the DataSet fact list of the run is out
};

// ---- session ----
void etabOutputFlagsExpand(OutputSession* s);
void etabSessionOpen(OutputSession* s);
void etabSessionClose(OutputSession* s);
// Object name and template path of an output object: mode 1 table or data object (with the
// internal flag the name gets "Internal"), 2 graph. Null outputs for an empty name.
void etabObjectPathBuild(OutputSession* s, const char* name, int32_t mode, int32_t internal, void** objectName,
                         void** templatePath);
// Two characters of the confidence percent of a significance level ("95" for a missing one).
void etabConfidencePercent(double level, char out[2]);
// Decimals of the value columns of a forecasts table from the magnitudes of the given vectors
// (null ones skipped) over n points: 0 to 7, or 84 for the general form.
int32_t etabFormatOption(const double* const* vectors, int32_t vectorCount, int32_t n);

// ---- results ----
// Series results: n points (fit and forecasts), fit count taken from the session.
void etabSeriesResultsAttach(OutputSession* s, double level, int32_t n, const double* time, const int32_t* season,
                             const double* actual, const double* predicted, const double* stdError,
                             const double* lower, const double* upper, const double* error, int32_t firstRow);

// ---- fact lists and groups ----
// Releases the open Variable group; with open set opens one for the current variable and
// writes its Variable fact list (kept for the variable's graphs when graphics are on).
void etabVariableGroupOpen(OutputSession* s, int32_t open);
// The descriptive statistics of the current variable's values.
void etabDescStatsFacts(OutputSession* s, const struct SeriesSummary* summary);
// The DataSet fact list of the run: the input data set's two texts (its name and label), the
// time ID, its interval and the data's first and last time, season length, lead and back count.
void etabDataSetFacts(OutputSession* s, const char* name, int32_t nameLength, const char* label, int32_t labelLength,
                      const char* interval, int32_t intervalLength, double firstTime, double lastTime);

// One model component for the component table or plot (texts of at most 32, 256 and 32
// characters; a label of length 0 takes the name).
void etabComponentAttach(OutputSession* s, const char* name, int32_t nameLength, const char* label,
                         int32_t labelLength, const char* axis, int32_t axisLength, double level, int32_t count,
                         const double* time, const double* actual, const double* estimate, const double* stdError,
                         const double* lower, const double* upper);
// The ComponentEstimates table (internal 0) or its data object for the plot (internal 1).
void etabComponentEstimatesWrite(OutputSession* s, int32_t internal);
void etabComponentPlot(OutputSession* s);

// Candidate groups: the Candidates group of a selection, and one group per candidate model.
void etabCandidatesGroupOpen(OutputSession* s, int32_t open);
void etabCandidateModelGroupOpen(OutputSession* s, const char* name, int32_t length, int32_t open);
// The candidate model and error plots of the candidate range.
void etabCandidatePlots(OutputSession* s);

// Stacked components of a combination over the whole-series range: create, the rows of each
// attached component, the closing rows of the predictions, then the plot.
void etabStackedComponentsCreate(OutputSession* s, int32_t internal, struct HostPool* pool, int32_t nameLength);
void etabStackedComponentsRow(OutputSession* s);
void etabStackedComponentsClose(OutputSession* s);
void etabStackedComponentPlot(OutputSession* s);

// ---- tables ----
// The Forecasts table (mode 6) or one of its data objects (0 to 4 and 7; internal 1).
void etabForecastsWrite(OutputSession* s, int32_t mode, int32_t internal);
// Candidate and forecast plots of the current series.
void etabForecastPlots(OutputSession* s);
// ModelPlot and the prediction-error plots.
void etabModelPlots(OutputSession* s, int32_t parameters, int32_t lags);
// One row of a ParameterEstimates table: texts of at most 32 characters, then the estimate,
// standard error, t value and p-value, and the lag and shift of an ARIMA or UCM parameter.
struct EtabEstimateRow {
  const char* component;
  int32_t componentLength;
  const char* parameter;
  int32_t parameterLength;
  double values[4];
  int32_t lag, shift;
};
// The table of a model of the given ModelType (ARIMA and UCM models get Lag and Shift columns).
// The label names the fitted model (shown under the title and as the ModelLabel dynamic).
void etabEstimatesWrite(OutputSession* s, const EtabEstimateRow* rows, int32_t count, const char* model,
                        int32_t modelLength, int32_t modelType, const char* modelLabel = nullptr,
                        int32_t modelLabelLength = 0);
// Message number (set 743) of weight index of a smoothing model; 0 past the model's weights.
int32_t etabSmoothingParameterName(int32_t modelCode, int32_t index);
// Opens (nonzero) or releases the PredictionErrors group.
void etabPredictionErrorsGroupOpen(OutputSession* s, int32_t open);
// FitStatistics (form 0; form 2 a demand model's, over its demands) or PerformanceStatistics
// (form 1).
void etabFitStatisticsWrite(OutputSession* s, const FitStatisticsRecord* stats, int32_t form);
// Forecast errors of the current series at its held-back points (the accumulator's series).
void etabPerformanceWrite(OutputSession* s, const ErrorStatsAccumulator* a);
// Their summary over the BY group (mode 1) or the run (mode 2).
void etabPerformanceSummaryWrite(OutputSession* s, const ErrorStatsAccumulator* a, int32_t mode);
// Every count (as -1) and statistic (missing) of a record made unknown.
void etabFitStatisticsMissing(FitStatisticsRecord* stats);

// ForecastSummary of a BY group: opened with the longest variable name, a row block per
// series (the last-lead range), bound and delivered at the group's end.
void etabForecastSummaryCreate(OutputSession* s, int32_t variableLength);
void etabForecastSummaryRow(OutputSession* s);
// The row of a series left without a forecast: its name and missing forecasts, so that the
// table names every series of the group.
void etabForecastSummaryMissingRow(OutputSession* s, const char* name, int32_t length);
void etabForecastSummaryClose(OutputSession* s);

// The run's user-function records, kept for the Functions table written at the run's end.
void etabTimingAttach(OutputSession* s, const UserFunctionEntry* records, int32_t count);
void etabFunctionsWrite(OutputSession* s);

// One row of a model snapshot, filled by the model's snapshot operation: the operation, its
// modifier and two operands as 16-bit-character texts (pointer and length in characters), and
// the numeric result.
struct EtabSnapshotRow {
  const char16_t* texts[4];
  int32_t lengths[4];
  double result;
};
// The ModelSnapshot table of a combined model (and first of every combination among its
// members, depth first): the steps by which its forecast is formed, as its model states them.
void etabModelSnapshotWrite(OutputSession* s, const ModelNode* node);

// ---- the unbiasedness test ----
struct UnbiasednessResult {
  double tolerance, discount, level;
  int32_t pairs, missingPairs;
  double sumP, sumA2, sumP2;
  double cross[6];
  double swept[6];
  double pivotTolerance[3];
  char pivotFlags[3];
  double work[3];
  double intercept[4];  // estimate, standard error, t, p
  double slope[4];
  int32_t errorDf;
  double sse, mse, rootMse;
  int32_t hypothesisDf;
  double hypothesisMs;
  int32_t denominatorDf;
  double errorMs;
  double f, probF;
  UnbiasednessStatus status;
};
// Regresses actual on predicted (weights discount^k back from the last point) and tests
// intercept 0 and slope 1 jointly. Missing doubles take 1e-12, 1.0 and 0.01.
UnbiasednessStatus etabUnbiasednessTest(const double* actual, const double* predicted, int32_t n, double tolerance,
                             double discount, double level, UnbiasednessResult* r);
void etabBiasEstimatesWrite(OutputSession* s, const UnbiasednessResult* r);
void etabTestUnbiasednessWrite(OutputSession* s, const UnbiasednessResult* r);

// ---- frequency axis ----
int32_t etabGcd(int32_t a, int32_t b);
// Tick values and labels (periods) of a frequency axis up to the maximum frequency; lists of at
// most 256 characters.
int32_t etabFrequencyTicks(int32_t n, int32_t season, double maxFrequency, EtabText256* values, EtabText256* labels,
                           double* seasonalFrequency);
int32_t etabPiTicks(double maxFrequency, EtabText256* values, EtabText256* labels);

// ---- the engine's calls ----
// After the statements: the flags from PRINT= and PLOT=, the session opened.
void engPrintRunStart(EngineRunState* run);
// The tables and plots of a candidate model just fitted in the selection (holdout: the
// periods it held back).
void engPrintCandidate(EngineRunState* run, VariableRecord* v, ModelNode* member, ExtensionModel* model,
                       int32_t holdout);
// Before a refit that prints tables of its own (the matrices of a UCM's estimates): the series'
// group opened, any candidate group closed, so the tables stand with the series' others.
void engPrintFitTablesStart(EngineRunState* run, VariableRecord* v);
// The printed tables and plots of a series' fitted model.
void engPrintSeries(EngineRunState* run, VariableRecord* v, ModelNode* root, ModelNode* leaf, ExtensionModel* model,
                    const struct EngSeriesResults& results, int32_t fitEnd, int32_t region,
                    const struct EngHeldBack& held);
// A series left without a forecast: its line of the group's forecast summary.
void engPrintFailedSeries(EngineRunState* run, VariableRecord* v);
// A BY group that could not be read: its rows of missing forecasts in the Forecast Summary, as
// OUTSUM= has them, so that the listing and the report lose no group.
void engPrintUnreadGroup(EngineRunState* run);
// At the start and end of a BY group.
void engPrintGroupStart(EngineRunState* run);
void engPrintGroupEnd(EngineRunState* run);
// At the end of the run.
void engPrintRunEnd(EngineRunState* run);

}  // namespace qtx
