// The run state of one forecasting engine step and the records its statements become. One
// EngineRunState per step, from the host's long-lived pool; every engine routine gets it first.
#pragma once

#include <cstdint>
#include <string>

#include "calendar/event.h"
#include "host/context.h"
#include "host/services.h"
#include "host/grammar/statement.h"
#include "host/reader/reader.h"
#include "host/util/lookup.h"
#include "engine/eng_errorstats.h"
#include "engine/eng_model.h"
#include "engine/eng_status.h"
#include "engine/eng_userfunc.h"
#include "host/extension.h"
#include "host/util/timing.h"
#include "host/util/tree.h"
#include "spec/repository.h"

namespace qtx {

// One shared option of a role statement (accumulation, missing values, zeros, trimming).
struct OptionBlock {
  KeywordText keyword;
  LabelText label;
  int32_t code;
  double value;          // the missing-value block's replacement value
  uint8_t set;
};

struct ForecastStmt {
  OptionBlock accumulate, missing, zeroMiss, trim;
  KeywordText useKeyword;
  LabelText useLabel;
  int32_t useCode;
  uint8_t useSet;
  int32_t task;
  int32_t taskGiven;
  VariableRecord* first;
  int32_t variableCount;
  int32_t replaceMissing, replaceBack, noReplace;
};

struct InputStmt {
  OptionBlock accumulate, missing, zeroMiss, trim;
  VariableRecord* first;
  int32_t variableCount;
  int32_t required;
};

struct StochasticStmt {
  OptionBlock accumulate, missing, zeroMiss, trim;
  VariableRecord* first;
  int32_t variableCount;
  int32_t required;
  Name32 selection;
  int32_t replaceMissing;
};

struct ControlStmt {
  OptionBlock accumulate, missing, zeroMiss, trim;
  VariableRecord* first;
  int32_t variableCount;
  int32_t extendCode;
  char extendName[200];
  int32_t required;
  int32_t replaceMissing;
};

struct ExternalStmt {
  OptionBlock accumulate, missing;
  int32_t zeroMiss;
  VariableRecord* first;
  int32_t variableCount;
};

struct AdjustStmt {
  OptionBlock accumulate, missing;
  int32_t zeroMiss;
  VariableRecord* first;
  int32_t variableCount;
  int32_t targetVariable;
  int32_t operation1;
  int32_t operation2;
};

// The engine's own settings of a registered variable, kept in its record's caller bytes.
struct EngVariableSettings {
  int32_t trim;
  uint8_t trimSet;
  int32_t zeroMiss;
  uint8_t zeroSet;
  int32_t scoreRequested;
  int32_t replaceMissing, replaceBack, noReplace;
  uint8_t postAdjusted;       // an ADJUST statement's second operation was applied
};
static_assert(sizeof(EngVariableSettings) <= sizeof(VariableRecord::callerBytes));
inline EngVariableSettings* engVariable(VariableRecord* v) {
  return reinterpret_cast<EngVariableSettings*>(v->callerBytes);
}

// Repository kinds.
inline constexpr int32_t kRepoKindDirectory = 0;
inline constexpr int32_t kRepoKindCatalog = 1;
inline constexpr int32_t kRepoNameRoom = 268;
// What the step keeps a period of a series' range and lead (series copies, forecasts and
// limits, the candidates' fits and work, the output rows): measured 860 bytes with the default
// list and OUTFOR=, 1450 with every output data set (200,000 and 400,000 hourly values), 1700 for
// 2,000,000 values. A group is refused before allocating when its periods times this pass the
// step's budget, kPeriodMemoryBudget (about 630,000 periods).
inline constexpr double kEngineBytesPerPeriod = 1700;
// OUTSUM= has a _LEADn_ variable per lead period: at most this many.
inline constexpr int32_t kOutSumLeadColumns = 10000;

struct RepositorySetting {
  int32_t kind;                 // kRepoKindCatalog or kRepoKindDirectory
  char name[kRepoNameRoom];     // "LIBRARY.CATALOG" or the folder followed by two backslashes
  ModelRepository* handle;      // null for a folder
  int32_t catalogId;
};

// Print and plot requests of the procedure statement (switch numbers of the grammar).
struct OutputRequests {
  uint8_t print[16];            // PRINT= items 31..46 at [n - 31]
  uint8_t plot[26];             // PLOT= items 50..75 at [n - 50]
  uint8_t printDetails;
  uint8_t noOutAll;
  double spectrumAlpha;
  int32_t spectrumCenter;
};

// The run state comes in parts, each a record of its own that a routine or a test can take
// alone; EngineRunState inherits them all, so run->field reaches every field as before.

// What the parse left: the semantics list and the series reader over the input.
struct EngParseResult {
  void* semantics;                     // the semantics list of the parse
  SeriesReader reader;
};

// The step's settings: the selection default, the TASK statement's and the procedure statement's.
struct EngSettings {
  // selection defaults
  Name32 globalSelectionName;

  // TASK settings
  double alphaLevel, holdoutPercent, intermittentThreshold, seasonTestLevel;
  int32_t holdoutCount, selectCriterion, overrideFlag, noAltListFlag;
  int32_t minObs, minObsTrend, minObsSeason, endZerosMaxNum, endZerosMinObs;
  double endZerosMaxPct;
  int32_t taskKind, taskGiven, integrateComponents, ignoreChoose, statAdjusted;

  // PROC settings
  int32_t exceptionsOn, exceptionSetting, seasonality, seasonLength, leadCount, backCount, startSum;
  int32_t seasonTestSkipTold;  // the seasonality test was passed over for its budget (said once a step)
  int32_t criterionYieldTold;  // TASK='s criterion gave way to a list's own (said once a step)
  int32_t settingYieldTold;    // TASK='s hold-out, alpha or test settings gave way (a bit each, said once a step)
  int32_t forceBack, noOutAll, sortNames;
  uint8_t debug[4];
  OutputRequests requests;
};

// The model repositories and the score entries of the step.
struct EngRepositories {
  RepositorySetting modelRepo, defaultRepo, scoreRepo;
  int32_t scoreRepoGiven;
  ModelRepository* scoreEntryRepo;
  // Score entries of this step, named (claimed) but written only when the step has run to its
  // end, as its data sets are: a stopped step leaves the repository as it was.
  struct EngPendingScore* pendingScores;
  struct EngPendingScore* pendingScoresLast;
  int32_t scoreEntryCatalogId;
  int32_t scoreEntryCounter;
  uint16_t scorePrefixLength;
  char scorePrefix[33];
  // Documents read from the catalogs this step (they are open to read only and do not change
  // within it), kept in repoPool: every series reads the same few.
  struct EngKeptDocument* keptDocuments;
  int32_t keptDocumentCount;
  // The same documents by a hash of their catalog and name: a look-up does not walk them all.
  struct EngKeptDocument* keptBuckets[64];
  // Documents whose names were checked this step (repository and name), in repoPool.
  struct EngCheckedDocument* checkedDocuments;
};

struct EngCheckedDocument {
  EngCheckedDocument* next;
  const char* key;
  int64_t keyLength;
};

// The role statements' records and the variable table they fill.
struct EngStatements {
  int32_t forecastStmtCount, forecastVarCount;
  ForecastStmt* forecastStmts;
  int32_t inputStmtCount, inputVarCount;
  InputStmt* inputStmts;
  int32_t stochasticStmtCount, stochasticVarCount;
  StochasticStmt* stochasticStmts;
  int32_t controlStmtCount, controlVarCount;
  ControlStmt* controlStmts;
  int32_t externalStmtCount, externalVarCount;
  ExternalStmt* externalStmts;
  int32_t adjustStmtCount, adjustVarCount;
  AdjustStmt* adjustStmts;
  int32_t scoreStmtCount;
  int32_t variableCount;               // room of the variable table
  int32_t registeredCount;             // entries registered
  VariableRecord* variableTable;
  int32_t* forecastOrder;
};

// The data sets the step reads and writes.
struct EngDataSets {
  EventRegistry* eventRegistry;        // the event definitions of INEVENT=, read before the first group
  DataSetRecord mainInput, estimatesInput, eventInput, outDataSet, timeDataSet, eventOutDataSet, procInfoDataSet;
  DataSetRecord outputs[9];            // OUTEST=, OUTFOR=, OUTSUM=, OUTSTAT=, OUTSTATSELECT=, OUTCOMPONENT=,
                                       // OUTINDEP=, OUTMODELINFO=, OUTACCDATA=
  uint8_t outputQueued[9];             // the data set keeps a row queue (EXCEPTIONS= given)
  char eventRowName[32], eventRowEvent[32];  // the OUTEVENT= row the variables are bound to
};

// The message filter: its masks, its limit and the counts by class. The counts the step
// reports are the log's (every message, whoever issued it) and those the filter held back:
// `engCountsFromLog` sets them.
struct EngMessageFilter {
  uint32_t messageClassMask, messageStageMask;
  uint32_t noteCount, warningCount, errorCount;
  int32_t maxMessages, printedMessageCount;
  uint32_t heldNotes, heldWarnings, heldErrors;  // counted, but kept out of the log by the filter
};

// The group series range: the periods of the BY group, its season indexes.
struct EngGroupRange {
  int32_t rangeBack, rangeLead, rangePeriods, rangeFirst, rangeLastObs, rangeLast, rangeFitEnd, rangeForecastEnd;
  int32_t seriesFirst, seriesLast;
  int32_t inputIndexPending;
  int32_t* seasonIndexes;
  int32_t outRowCount;
  double* normalWeightTable;
  double* timeIds;                     // the time ID of every period of the group and its lead
  int32_t timeIdCount;
};

// The series being forecast.
struct EngCurrentSeries {
  int32_t seriesExtraPeriods;          // periods of the series' range beyond the group's
  double* seriesValues;
  double* seriesUnadjusted;
  SeriesStatus seriesStatus;
  Name32 selectionName;
  ModelNode* currentList;
  ModelNode* chosenModel;
  int32_t endZeroCount, priorZeroRun, endsInZeros;
  uint8_t seriesIntermittent;          // a demand model of the selection found the series intermittent
  uint32_t seriesSerial;               // counts the series of the run (1 the first): once-a-series marks
  uint32_t leadGapSerial;              // the series whose chosen model was handed leadGapInput
  const VariableRecord* leadGapInput;  // an input without values over part of the lead
  char leadGapLeads[128];              // its leads without values, as ranges
  uint32_t adjustGapSerial;            // the series whose forecasts ADJUST left missing at leads
  const VariableRecord* adjustGapVariable;  // an adjusting variable without a value there
  char adjustGapLeads[128];            // those leads, as ranges
  uint32_t builtinToldSerial;          // the series whose warning already said the built-in model forecasts it
  double endZeroPercent;
  int32_t savedBack, savedRangeBack;
  double seriesSeconds, selectSeconds, fitSeconds;
  int32_t exceptionCount;
  int32_t recoveryArmed;
  int32_t groupStopped;                // an output failure ended the group's loop
  int32_t leadCut;                     // the group's custom interval ended inside the lead: its series
                                       // lack lead rows, so each counts as failed
};

// Input estimates and independent variables.
struct EngInputEstimates {
  struct InputRowIndex* inputRowIndex;
  struct IndepVarTable* indepTable;
  struct IndepNameList* indepNameList;
  int32_t estimatesGroupMissing;
  uint8_t estimatesRow[400];           // the INEST= row image: _NAME_, _SELECT_, _MODEL_ first
};

// What the step writes: the row queues, OUT= and the printed output.
struct EngOutputs {
  // output row queues (positions as in outputs)
  OutputQueue queues[9];
  double* outValues;                   // the OUT= value of each FORECAST variable
  ErrorStatsAccumulator* errorStats;

  // OUT=: one column per FORECAST variable, written transposed at the group's end
  int32_t* outSlot;                    // OUT= column of each variable table entry, -1 none
  double* outColumns;                  // forecastVarCount columns of outColumnRows values
  int32_t outColumnRows;
  int32_t outForecastStart;            // 1 + the group's first row past a column's actual values, 0 none yet
  struct EngOutputRows* rows;          // the row images of the output data sets
  struct OutputSession* output;        // printed tables and plots (engine/output/eng_print.h)
};

// The user functions (eng_userfunc.h).
struct EngUserFunctions {
  void* userFuncEnv;
  int32_t userFuncCount, userFuncCapacity, userFuncWork;
  UserFunctionEntry* userFuncTable;
  UserFunctionArgs userFuncArgs;
};

// The run's counts, timing and status.
struct EngRunStatus {
  // run timing
  TimingRecord timing;

  // run counts
  int32_t seriesCount, inactiveCount, failedCount;
  // series forecast whose score (SCORE) could not be stored
  int32_t scoreFailedCount;
  int32_t groupCount;

  // host error status and the return code
  int32_t hostErrorStatus;
  int32_t stopRequested;
  int32_t runCode;
  // Said once a step, not once a series: the run's list that is nowhere (BEST stands in), and
  // the last specification named where a list belongs.
  int32_t missingListWarned;
  Name32 specAsListNoted;

  // model families
  ModelFactory* esmFactory;            // loaded once per run
  HostJournal* modelJournal;           // the models' journal, printed into the log after each fit
};

// The sub-pools of the step.
struct EngPools {
  HostPool* runPool;
  HostPool* runWorkPool;
  HostPool* readerPool;
  HostPool* modelPool;
  HostPool* nodePool;
  HostPool* groupPool;
  HostPool* groupWorkPool;
  HostPool* seriesPool;
  HostPool* estimatesPool;
  HostPool* supplyPool;
  HostPool* repoPool;
  HostPool* nameIndexPool;
  HostPool* outRowPool;
};

struct EngineRunState : EngParseResult, EngSettings, EngRepositories, EngStatements, EngDataSets, EngMessageFilter,
                        EngGroupRange, EngCurrentSeries, EngInputEstimates, EngOutputs, EngUserFunctions,
                        EngRunStatus, EngPools {};

// Output data set positions in EngineRunState::outputs.
enum EngOutput : int32_t {
  kOutEst = 0, kOutFor = 1, kOutSum = 2, kOutStat = 3, kOutStatSelect = 4, kOutComponent = 5, kOutIndep = 6,
  kOutModelInfo = 7, kOutAccData = 8,
};

// ---- the step ----

// Raises the return code to at least code.
inline void engAtLeast(EngineRunState* run, int32_t code) {
  if (run->runCode < code) run->runCode = code;
}
// Stops the step with the run's return code (never returns).
[[noreturn]] void engStop(EngineRunState* run);
// Gives back what a stopping step still holds outside its pools: the series' models and the
// models' journal.
void engReleaseOnStop(EngineRunState* run);

// ---- message filter ----

// 1 when the caller may issue the listed message (set, number); counts it by class.
int32_t engMessageAllowed(EngMessageFilter* run, int32_t set, int32_t number);
// The same decision for a listed message that the log shows in another class than its row's
// (the UCM fit's warnings 762/708 and 709, listed as notes): counted as countedAs.
int32_t engMessageAllowedAs(EngMessageFilter* run, int32_t set, int32_t number, int32_t countedAs);
// The same decision for n messages of a given class and stage (class -1: no class).
int32_t engMessagesCount(EngMessageFilter* run, int32_t messageClass, int32_t stage, int32_t n);
// The filter table's row of a message: its class and stage; false when the message is unlisted.
bool engMessageRow(int32_t set, int32_t number, uint32_t* messageClass, uint32_t* stage);
// The step's notes, warnings and errors as the log holds them so far.
struct EngLogCounts {
  int32_t notes, warnings, errors;
};
EngLogCounts engLogCounts();
// The step's counts: what the log holds (the engine's messages, the model layers' and the
// host's, repeats folded in the log included, each of the class the log shows) and what the
// filter held back.
void engCountsFromLog(EngMessageFilter* run);
// Issues the message whatever the filter says; the log counts it.
template <class... A>
void engIssueLogged(EngMessageFilter*, int32_t set, int32_t number, A... args) {
  hostMessageIssue(set, number, args...);
}
// Asks the filter and issues the message with its arguments when allowed. A message the table
// does not list is always issued, and counted as the log shows it.
template <class... A>
void engIssue(EngMessageFilter* run, int32_t set, int32_t number, A... args) {
  uint32_t messageClass = 0, stage = 0;
  if (engMessageRow(set, number, &messageClass, &stage)) {
    if (engMessageAllowed(run, set, number)) hostMessageIssue(set, number, args...);
    return;
  }
  (void)engMessageAllowed(run, set, number);
  engIssueLogged(run, set, number, args...);
}
inline constexpr int kEngFilterRows = 113;

// ---- statements ----

void engCollectStatements(EngineRunState* run);
// Refused for an ALPHA= outside its range (told, and the run's code raised).
OptionsStatus engProcOptions(EngineRunState* run);
DefaultRepoStatus engOpenDefaultRepository(EngineRunState* run);
int32_t engLimitCount(const StatementRecord* p, int slot, int32_t otherwise, int32_t strict, int32_t* count);
void engBuildForecastStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter);
void engBuildInputStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter);
void engBuildStochasticStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter);
void engBuildControlStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter);
void engBuildExternalStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter);
void engBuildAdjustStmt(EngineRunState* run, const StatementRecord* s, int32_t* index, int32_t* counter);

// ---- forecast adjustments ----

// Array kinds of engAdjustForecastArray.
inline constexpr int32_t kAdjustForecasts = 0;
inline constexpr int32_t kAdjustStdErrors = 2;
inline constexpr int32_t kAdjustHalfWidths = 3;

// One element under an operation (1 ADD ... 6 MAXIMUM) and an array kind: the adjusted value;
// f itself when f or a is not usable or the code is outside 1 to 6; missing when a division
// would overflow or divides by 0.
double engAdjustValue(int32_t code, int32_t kind, double f, double a);
// Applies the second operation of every ADJUST statement of the variable to elements s to
// s + c - 1 of the array (newest statement first). All or nothing: on failure the array is
// unchanged.
AdjustStatus engAdjustForecastArray(EngineRunState* run, VariableRecord* variable, int32_t kind, int32_t s,
                                    int32_t c, double* array, int32_t m, const double* map);
// The same, with a warning naming the series when the adjustment could not be made.
AdjustStatus engAdjustForecastsChecked(EngineRunState* run, VariableRecord* variable, int32_t kind, int32_t s,
                                       int32_t c, double* array, int32_t m, const double* map);
// The second operations and combined adjusting values over the horizon s .. s + c - 1 of every
// ADJUST statement of the variable, as blocks of c entries in statement order.
AdjustStatus engCollectAdjustments(EngineRunState* run, HostPool* pool, int32_t s, int32_t c,
                                   VariableRecord* variable, double** values, int32_t** codes, int32_t* total);
// Reads a series (by its variable table index) into a buffer; the reader's
// operation unless a test put its own in place.
extern ReaderStatus (*engSeriesRead)(EngineRunState* run, int32_t index, double* buffer);

// ---- the BY-group loop and one series ----

// A group of fewer than two periods is read too (told): its series fail with their rows.
GroupReadStatus engReadGroup(EngineRunState* run);
void engGroupSeriesRange(EngineRunState* run);
// The group's season length (SEASONALITY=, else the interval's at the group's first date).
int32_t engGroupSeasonality(EngineRunState* run);
// The season index of every period of the group and its lead.
StepStatus engGroupDates(EngineRunState* run);
// The time ID of every period from the group's first, at least count of them, kept for the
// group: every family's tables and plots read it, whichever fitter ran. Null out of memory.
const double* engTimeAxis(EngineRunState* run, int32_t count);
void engProcessGroup(EngineRunState* run);
// " of the BY group a=1 b=x" for a note about the current group's series; empty without BY
// groups.
std::string engByGroupClause(EngineRunState* run);
StepStatus engProcessSeries(EngineRunState* run, VariableRecord* v, int32_t task);
void engFailSeries(EngineRunState* run, VariableRecord* v, SeriesStatus status, int32_t kind, int32_t message);
// Releases the fits and the nodes of the series' current list (none: nothing).
void engReleaseCurrentList(EngineRunState* run);
[[noreturn]] void engStopWithStatus(EngineRunState* run, StepStatus status);
// A selection or fit that ran out of memory or stops the step ends it here; any other status
// comes back.
void engStopIfFatal(EngineRunState* run, SelectStatus status);
void engStopIfFatal(EngineRunState* run, ModelFitStatus status);
// _SELECTED_ marking of the queued OUTSTATSELECT= rows of a series; stop: a row could not be
// written.
StepStatus engMarkSelectedRows(EngOutputs* run, VariableRecord* v, ModelNode* node, int32_t final);
int32_t engIsUsedMember(const ModelNode* node, const Name32& select, const Name32& model);
// Message 762/214 naming an output data set that could not be written.
void engOutputFailed(EngineRunState* run, const DataSetRecord* record);
// The host condition handler: jumps back to the series' recovery point while it is armed.
int32_t engInterruptHandler(HostInterruptEvent* event);

// ---- input estimates rows, independent variables, names written to OUTINDEP= ----

// The INEST= row image: ten name fields (16-bit length, 32 characters) from kInRowName on,
// then seven numbers.
enum InputRowOffset : int32_t {
  kInRowName = 0, kInRowSelect = 34, kInRowModel = 68, kInRowModelVar = 102, kInRowDsVar = 136, kInRowVarType = 170,
  kInRowComponent = 204, kInRowCompModel = 238, kInRowParm = 272, kInRowTransform = 306,
  kInRowFactor = 344, kInRowLag = 352, kInRowShift = 360, kInRowEst = 368, kInRowStdErr = 376, kInRowPValue = 384,
  kInRowTValue = 392,
};

struct InputRowEntry {
  InputRowEntry* next;
  InputRowEntry* previous;
  InputRowEntry* chainLast;     // kept in the chain's first entry
  InputRowEntry* chainNext;
  uint8_t duplicateTold;        // in the chain's first entry: a repeated row was told
  uint8_t row[400];
};

InputIndexStatus engInputRowIndexCreate(EngineRunState* run);
InputIndexStatus engInputRowIndexReset(EngineRunState* run);
InputIndexStatus engInputRowIndexLoad(EngineRunState* run);
// Adds one row image to the index (the load reads them from INEST=).
InputIndexStatus engInputRowAdd(EngineRunState* run, const uint8_t* row);
// Failed: no row on the path.
InputIndexStatus engInputRowsFind(EngineRunState* run, const VariableRecord* v, const Name32* model,
                                  const Name32* select);
InputIndexStatus engInputRowsNext(EngineRunState* run, InputRowEntry** cursor, const uint8_t** row);
InputIndexStatus engInputRowLookup(EngineRunState* run, const VariableRecord* v, const Name32* select, const Name32* model,
                          const Name32** firstChild, const Name32** lastChild, const uint8_t** row);

struct IndepVarEntry {
  TreeNode links;
  IndepVarEntry* next;
  VariableRecord* variable;
  int32_t extendCode;
  char name[32];
};
struct IndepVarTable {
  TreeHolder index;
  IndepVarEntry* first;
  IndepVarEntry* last;
  HostPool* pool;
  int32_t count, capacity;
  IndepVarEntry* entries;
};
// Done without a table when the run has no independent variables.
RunTableStatus engBuildIndepTable(EngineRunState* run);
void engResetIndepTable(EngineRunState* run);

struct IndepNameEntry {
  TreeNode links;
  uint16_t length;
  char name[32];
};
struct IndepNameList {
  TreeHolder index;
  HostPool* entryPool;
  int32_t initialBlock, nextBlock, count, left;
  IndepNameEntry* free;
};
RunTableStatus engIndepNamesCreate(EngineRunState* run);
void engIndepNamesReset(EngineRunState* run);
int32_t engIndepNameWritten(EngineRunState* run, const char* name, int32_t length);
IndepNameStatus engIndepNameAdd(EngineRunState* run, const char* name, int32_t length);

// The statement records of the parse (the procedure statement's first).
const StatementRecord* engStatements();

// Called, when set, once the statements are collected (tests look at the settings here).
extern void (*engCollectedHook)(EngineRunState* run);

}  // namespace qtx
