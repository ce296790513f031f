// The state of one diagnose step: everything the driver, the statement interpretation, the
// BY-group loop and the diagnosis share. One record per step, zero-filled, from the host's
// long-lived pool; the ParseControl keeps its address.
#pragma once

#include <cstdint>

#include "calendar/event.h"
#include "calendar/interval.h"
#include "diagnose/diag_outcome.h"
#include "diagnose/status.h"
#include "host/context.h"
#include "host/grammar/statement.h"
#include "host/reader/reader.h"
#include "host/util/scratch.h"
#include "host/services.h"
#include "host/util/timing.h"
#include "spec/idm_options.h"
#include "spec/esm_spec.h"
#include "spec/selection.h"
#include "spec/writer.h"

namespace qtx {

struct HostExtensionObject;
struct ZtsSemanticsList;

// Transformation of the series (TRANSFORM statement).
struct TransformControl {
  int32_t code;            // TransformCode; kTransformAuto lets the diagnosis choose
  double parameter;        // Box-Cox parameter
  int32_t testMode;        // 3 test asked for, 2 otherwise
  double sigLevel;
  int32_t backTransform;   // TRANSOPT: 2 mean, 3 median, 0 not given
  // Results of the current series.
  void* result;
  int32_t resultCount;
};

// The ARIMA family's settings (ARIMAX statement).
struct ArimaControl {
  int32_t mode;            // 0 to 3
  int32_t differencing;    // U: 0 none, 1 test, 2 a fixed order
  int32_t difOrder;        // V
  int32_t seasonalDiff;    // X
  int32_t seasonalOrder;   // Y
  int32_t identMethod;     // 0 NONE, 1 ESACF, 2 SCAN, 3 MINIC
  int32_t code;            // estimation method, 5 when not given
  double sigLevel;
  int32_t noIntercept;
  void* result;
  int32_t resultCount;
};

// Unit-root tests and the order bounds of the identification. The first byte stops the
// outlier rows of a series when set.
struct StationarityControl {
  uint8_t noOutlierRows;
  uint8_t keepDetails;     // ARIMAX DIAG (read by no step)
  int32_t arLow, arHigh, maLow, maHigh;
  int32_t pairLow, pairHigh;
  int32_t seasonalArLow, seasonalArHigh, seasonalMaLow, seasonalMaHigh;
  double sigLevel;
  double runSigLevel;
  int32_t identifyOrder;   // IDENTIFYORDER=
  int32_t prefilter;       // PREFILTER=
  int32_t criterion;
  int32_t outlierRule, outlierCountBound;         // AR=, SECOND=
  double outlierShareBound, identOutlierSigLevel; // ENTRYPCT= (a fraction), ARIMAX ALPHA=
  double minImprovement;   // ARIMAX HORMISSPERCENT= (a fraction)
  int32_t selection[4];
  void* result;
  int32_t resultCount;
};

// Identification of the ARIMA models with inputs and events.
struct ArimaxIdentControl {
  int32_t criterion;
  int32_t identifyOrder;        // IDENTIFYORDER=
  double sigLevel;
  double identOutlierSigLevel;  // ARIMAX ALPHA=
  int32_t outlierRule;          // AR=
  int32_t prefilter;            // PREFILTER=
  int32_t numLow, numHigh, denLow, denHigh;
  int32_t testInputTransform, testInputDifferencing;  // TESTINPUT=: which tests the inputs get
  int32_t inputSelectMode, inputSelectLimit;
  int32_t eventSelectMode, eventSelectLimit;
  int32_t modelSelector;        // 0 first model, 1 final model, other both (per series)
  // Results of the current series: the first and the final model.
  void* firstModel[2];
  void* finalModel[2];
  int32_t modelCount;
};

// The outlier detection of the final identification, and the second detection block.
struct OutlierControl {
  int32_t mode;
  double sigLevel;
  int32_t maxCount;
  double maxPercent;
  int32_t detectMode;
  double detectSigLevel;
  int32_t detectKind;
  int32_t types;           // searched types as written: 1 additive, 2 level shift, 4 temporary
  int32_t maxCountGiven;   // MAXNUM= was written
};

// The settings of the intermittent demand model that follow its IdmOptions.
struct IntermittencySettings {
  double sigLevel;
  int32_t criterion;
  double threshold;
  double base;             // missing unless a number was given
  int32_t modelCode;       // 20: the best of the methods
  int32_t transform;
  double transformParameter;
};

struct SmoothingOptions {
  int32_t selectionCode;   // 8 BEST, 9 BESTN, 10 BESTS
  double sigLevel;
  int32_t criterion;
  int32_t extreme;
};

// The unobserved components family's settings and the result of the current series.
struct UcmRecord {
  double sigLevel;
  int32_t criterion;
  int32_t irregular, level, slope, season, cycle, autoreg, depLag;  // 0 off, 1 always, 2 tested
  int32_t inputCount;
  int32_t eventCount;
  int32_t status;                  // 0 when a model was chosen for the series
  void* result;
  const char* selectedInputs;      // '1' per selected input
  const char* selectedEvents;      // '1' per selected event request
  void* optimizerSession;
};

// One variable's settings: its statement's accumulation, replacement, zero and trim rules.
struct VariableSettings {
  int32_t accumulate;
  KeywordText accKeyword;
  LabelText accLabel;
  int32_t replaceCode;
  double replaceValue;
  int32_t replaceGiven;
  int32_t zeroMode;
  int32_t zeroGiven;
  int32_t trimMode;
  int32_t trimGiven;
};

// One ADJUST statement whose target is a FORECAST series.
struct AdjustRecord {
  VariableRecord* first;    // the series record of its first adjusting variable
  int32_t count;
  int32_t operation;
  int32_t targetVariable;
  char text[200];
};

// The event input's bound values of its current row.
struct EventInputRow {
  Name32 name;
  Name32 event;
  Name32 required;
  Name32 sign;
};

// The bound row of the outlier data set (the diagnosis fills it).
struct OutlierRow {
  Name32 name;
  Name32 type;
  Name32 direction;
  double observation;
  double date;
  Name32 event;
  double estimate;
  double chiSquare;
  double pValue;
  Name32 step;
};

// The run state comes in parts, each a record of its own that a routine or a test can take
// alone; DiagRunState inherits them all, so run->field reaches every field as before.

// The data sets the step reads and writes, and the selection list writer.
struct DiagDataSets {
  DataSetRecord input;
  DataSetRecord outlierOutput;
  DataSetRecord unusedOutput;
  DataSetRecord seriesListOutput;
  DataSetRecord timingOutput;
  DataSetRecord selectionInput;
  DataSetRecord eventDefinitionInput;
  DataSetRecord eventInput;
  DataSetRecord summaryOutput;
  SelectionListWriter listWriter;
  Name32 listNames[5];
  ScratchSpill spillRecord;
  int32_t pendingCount;
};

// The sub-pools of the step.
struct DiagRunPools {
  HostPool* seriesPool;
  HostPool* workPool2;
  HostPool* workPool3;
  HostPool* workPool4;
  HostPool* workPool5;
  HostPool* seriesPool2;
  HostPool* runPool;
};

// The step's settings.
struct DiagSettings {
  double sigLevel;
  int32_t sigLevelGiven;
  double listSigLevel;
  int32_t seasonLength;
  int32_t intervalSeason;  // the interval's own season length, whatever SEASONALITY= says
  int32_t weekSeason;
  int32_t criterion;
  int32_t holdout;
  int32_t holdoutGiven;
  double holdoutPercent;
  int32_t holdoutPercentGiven;
  int32_t zeroMode, zeroModeGiven;
  int32_t trimMode, trimModeGiven;
  int32_t replaceGiven;         // ID SETMISSING= was written
  int32_t notSorted;
  int32_t back;                 // observations left off the end
  int32_t extremeCount;
  int32_t minSeasons, minTrend;
  int32_t delayInput, delayEvent;
  double minImprovementDefault; // HORMISSPERCENT= (a fraction)
  double inputMissFraction;     // INPUTMISSINGPCT= (a fraction)
  int32_t arimaFlag;            // the ARIMA family was asked for
  int32_t pairing;              // ARIMA with smoothing
  int32_t arimaSelector;        // 0 first, 1 final, 2 both
  int32_t seasonalArLow, seasonalArHigh, seasonalMaLow, seasonalMaHigh;
  int32_t seasonalDiff;
  int32_t outlierRule;          // AR=: 0 no outlier search, 1 every sound one, 2 improving ones
  int32_t outlierCountBound;    // SECOND=
  double outlierShareBound;     // ENTRYPCT= (a fraction)
  double identOutlierSigLevel;  // ARIMAX ALPHA=
  int32_t identOutlierSigLevelGiven;
  double minImprovement;        // ARIMAX HORMISSPERCENT= (a fraction)
  int32_t selection[4];
  int32_t* eventOrder;
  int32_t eventOrderCount;
  int32_t inputsPresent;
  int32_t seriesHasEvents;
};

// The message filter: its masks and limit, the counts by class and those held back.
struct DiagMessageFilter {
  int32_t issuedCount, messageLimit;
  int32_t noteCount, warningCount, errorCount;
  int32_t heldNotes, heldWarnings, heldErrors;  // raised but held back by the filter or MAXMESSAGE=
  uint32_t messageClassMask, messageLevelMask;
};

// The families' control records.
struct DiagMethodControls {
  TransformControl* transform;
  ArimaControl* arima;
  StationarityControl* stationarity;
  ArimaxIdentControl* ident;
  IdmOptions* idm;
  IntermittencySettings* intermittency;  // stored right after idm
  SmoothingOptions* smoothing;
  UcmRecord* ucm;
  OutlierControl outliers;
};

struct DiagRunState : DiagDataSets, DiagRunPools, DiagSettings, DiagMessageFilter, DiagMethodControls {
  ZtsSemanticsList** semantics;
  SeriesReader reader;
  TimeInterval interval;
  AdjustRecord* adjustRecords;
  int32_t adjustCount;

  int32_t printLevel;
  int32_t maxUsableLength;
  int32_t variableCount, forecastCount, inputCount;
  int32_t byCount;
  int32_t* byList;
  void* outputSession;
  int32_t runCode;

  int32_t arimaWanted, idmChosen, ucmWanted, esmWanted;
  int32_t seriesCount, requestedCount, failureCount;
  int32_t groupCounter;         // diagnosis counter of the group

  VariableRecord* seriesRecords;
  VariableSettings* variableSettings;
  IdmOptions specRecord;        // the specifications chosen for the current series
  DiagSeriesOutcome outcome;    // the results of the current series

  EventRegistry* events;
  EventRequest* eventRequests;
  EventRequest* savedEventRequests;
  int32_t eventRequestCount, savedEventRequestCount;
  EventInputRow eventRow;
  OutlierRow outlierRow;
  int32_t repositoryKind;
  char repositoryName[1100];
  // The repository's lock file (empty: none): diagnoses storing into one repository take turns.
  char repositoryLock[1200];
  ModelRepository* repository;
  int32_t eventMismatch;
  volatile int32_t jumpArmed;
  int32_t recoveryWanted;
  int32_t randomSeed;
  int32_t noDiagnose;
  TimingRecord timing;
  double seriesClock;
  HostExtensionObject* combineExtension;
  int32_t counters[4];          // the entry-name counters of the list writer
  double* seriesBuffers[3];
  int32_t groupFailed;
};

// The run state of the current step, found through the ParseControl; null outside a step.
DiagRunState* diagRunState();

// Raises the step's return code to at least code.
inline void diagAtLeast(DiagRunState* run, int32_t code) {
  if (run->runCode < code) run->runCode = code;
}

// The message filter of the step: counts the message in its class counter (1 error,
// 2 warning, 4 note; 0 none) and tells whether it passes the filter within the message limit.
bool diagFilterPass(DiagMessageFilter* run, int32_t set, int32_t number, int32_t messageClass);
// Takes the step's note, warning and error counts from the host, which counts every line it
// logged whoever issued it (reader, list loader, event registry, XML parser); the module's own
// counts stand when the host does not answer.
void diagCountsFromHost(DiagRunState* run);
// Where a statement was written, "file:line:column" as the parser writes places; the text
// lives until the next call.
const char* diagPlace(const StatementRecord* statement);
// A significance level as given: value when it lies in 0.000001..0.999999, else used, with a
// warning naming the option (an out-of-range level was replaced without a word).
double diagSigChecked(DiagRunState* run, const StatementRecord* statement, const char* option, double value,
                      double used);

// Filtered issue of a catalog message; the arguments follow the message's directives.
template <class... A>
void diagIssue(DiagMessageFilter* run, int32_t set, int32_t number, int32_t messageClass, A... args) {
  if (diagFilterPass(run, set, number, messageClass)) hostMessageIssue(set, number, args...);
}

// The steps of the driver, in their files.
void procStatementsInterpret(DiagRunState* run);
int32_t procCombineOptions(const StatementRecord* statement, HostPool* pool, HostExtensionObject* extension,
                           int32_t familyCount, CombinationOptions* options);
void procOptionsApply(DiagRunState* run);
void procVariablesSetup(DiagRunState* run);
void procDiagDefaults(DiagRunState* run);
void procAuxDataSetsOpen(DiagRunState* run, SeriesReader* reader);
void procRunSummaryWrite(DiagRunState* run);
void procGroupRead(DiagRunState* run, SeriesReader* reader);
void procGroupDiagnose(DiagRunState* run, SeriesReader* reader);
int32_t procInterruptHandler(HostInterruptEvent* event);

// Clears the result fields of the method control records after a series.
void diagClearResults(DiagRunState* run);

}  // namespace qtx
