// The statuses the engine's routines return besides 0 (done); each routine's comment says which.
// 2 is out of memory throughout. The reader's status bits (ReaderStatus) and the score writer's
// (ScoreWriteStatus) have their own names.
// Callers and tests compare some of these values as numbers: they never change. A family of
// routines whose statuses mean things of their own has a scoped enum below, which its routines
// return: comparing it with another family's status, or with a bare number, does not compile.
#pragma once

#include <cstdint>

namespace qtx {

// Reading a group (engReadGroup).
enum class [[nodiscard]] GroupReadStatus : int32_t {
  kDone = 0,        // read (a group of fewer than two periods too, told)
  kNoMemory = 2,
  kUnreadable = 3,  // the group cannot be read (told)
};

// The default model repository (engOpenDefaultRepository).
enum class [[nodiscard]] DefaultRepoStatus : int32_t {
  kOpen = 0,
  kClosed = 5,  // it cannot be made or opened
};

// The step's options (engProcOptions).
enum class [[nodiscard]] OptionsStatus : int32_t {
  kDone = 0,
  kRefused = 4,  // an ALPHA= outside its range (told)
};

// A UCM component's name (engUcmComponentName).
enum class [[nodiscard]] ComponentNameStatus : int32_t {
  kDone = 0,
  kUnknownKind = 5,  // a kind the model family does not have
};

// Copying an EXTERNAL variable's values for its candidate.
enum class [[nodiscard]] VariableCopyStatus : int32_t {
  kDone = 0,
  kNoMemory = 2,
  kUnreadable = 5,  // the variable cannot be read
};

// The run-level tables (engBuildIndepTable, engIndepNamesCreate; the INEST= row index's status
// as tableStatusOf gives it). None tells the two 5s apart.
enum class [[nodiscard]] RunTableStatus : int32_t {
  kDone = 0,
  kNoMemory = 2,
  kNotIndexed = 4,   // a CONTROL variable without its statement, or a name indexed twice
  kTooMany = 5,      // more independent variables than the role counts
  kIndexFailed = 5,  // the INEST= row index failed
};

// What a series' forecasts came from, written as its _STATUS_: stored data and tests compare
// these values.
enum class [[nodiscard]] SeriesStatus : int32_t {
  kModelled = 0,            // its own model's forecasts
  kFailed = 3000,
  kNoAltList = 3001,        // no model chosen and NOALTLIST
  kBuiltinReplaced = 3003,  // the built-in smoothing model stands in for the list
  kCaughtBuiltin = 3004,    // a condition caught; the built-in model forecasts it
  kCaughtLastValue = 3005,  // a condition caught; the last value forecasts it
  kCaughtMissing = 3006,    // a condition caught; missing forecasts
  kTooFew = 3007,           // fewer values than MINOBS=
  kNoData = 3008,           // no observation to fit
  kEndZeros = 3009,         // it ends in zeros
  kForcedBack = 3010,       // BACK= left nothing to fit and FORCEBACK kept it
};
// The _STATUS_ value written for a status.
inline double seriesStatusValue(SeriesStatus status) { return static_cast<double>(static_cast<int32_t>(status)); }

// Output row queues (ztsOut*). The values are the ones callers saw before; none tells the two
// 3s apart.
enum class [[nodiscard]] QueueStatus : int32_t {
  kDone = 0,
  kNoMemory = 2,
  kBadArgument = 3,  // no queue, no row, no filter or a row length below 1
  kWriteFailed = 3,  // a row could not be written (told by the caller; a flush goes on)
};

// The index of the input estimates rows (engInputRow*). Tests compare these values.
enum class [[nodiscard]] InputIndexStatus : int32_t {
  kDone = 0,
  kNoMemory = 2,
  kFailed = 5,  // the index or the data set failed, or no row is on the path
};

// Name path trees (ntree*). Tests compare these values.
enum class [[nodiscard]] PathStatus : int32_t {
  kDone = 0,
  kNoMemory = -1,
  kBadArgument = -2,  // a null tree or a name longer than 32 characters
  kKeyExists = -4,    // the child exists
  kNoValue = -5,      // the node has no value to return
  kHasValue = -6,     // the node has a value already
  kNotFound = -7,     // no node on the path
};

// The weights of a combination and its encompassing screen (engCombine*). Tests compare these
// values.
enum class [[nodiscard]] CombineStatus : int32_t {
  kDone = 0,
  kNotEstimated = -1,    // too few complete periods or members, or no usable sum
  kWeightUnusable = -2,  // a member's given weight is negative or missing
  kNotProvided = -3,     // a weight method, LAD objective or encompassing test that is not provided
  kWeightsOverflow = -4, // the user weights sum beyond the largest double
  kSelectUnusable = -5,  // a BESTN count or BESTPCT percentage beyond what it can be
};

// The unbiasedness test of the fit's predictions (etabUnbiasednessTest). Tests compare these
// values.
enum class [[nodiscard]] UnbiasednessStatus : int32_t {
  kNotRejected = 0,
  kRejected = 1,       // the forecasts are biased at the level asked for
  kNoDf = -1,          // fewer than 3 usable pairs: no error degree of freedom
  kSingular = -2,      // a regressor could not be swept
  kOverflow = -3,      // a value too large for the cross products
  kBadArgument = -99,  // a null array, no points, a discount or level out of range
};

// Score documents: the combination's and the UCM model's (scoreWriteCsl, scoreWriteUcm). Tests
// compare these values.
enum class [[nodiscard]] ScoreDocStatus : int32_t {
  kDone = 0,
  kNoMemory = -1,    // out of memory (the condition reported)
  kFailed = -2,      // the writer failed or the record is bad
  kIncomplete = -3,  // the record lacks its weights, or an attribute query of the model failed
};

// Event groups asked for as regressors (engEventResolve, engSeasonalGroupName). The message
// refusing an event shows the value, and tests compare it.
enum class [[nodiscard]] EngEventStatus : int32_t {
  kDone = 0,
  kNoRegistry = 2,       // no registry
  kUnknownMember = 3,    // a member unknown
  kNothing = 10,         // nothing to produce (no periods)
  kNoSeason = 12,        // the season cannot be computed (no interval)
  kNoCycle = 23,         // the interval has no seasonal cycle
  kNotGroup = 31,        // an event that is not a group, or a member that is itself a group
  kUnknownName = 32,     // an unknown name
  kTooMany = 35,         // a member that cannot be requested: its name longer than 32
                         // characters, more than 100000 members, or more values than the group
                         // can hold
  kRewritesItself = 36,  // a group rewriting to itself
};

// A series' selection list loaded as a model tree (engLoadSelection, engBuildTree). Tests
// compare these values.
enum class [[nodiscard]] ListStatus : int32_t {
  kDone = 0,
  kNoMemory = 2,
  kDocumentUnreadable = 5,  // the list's document cannot be read, or is not there
  kRefused = 6,             // a document name the folder repository refuses, or a list of one
                            // model that cannot be made (told)
  kUnreadable = 8,          // the list cannot be read (told)
  kNoInputModel = 11,       // the series has no model in the input estimates (told)
  kContainsItself = 13,     // a list that contains itself, nests too deep or names too many
                            // models (told)
};

// A step's work on a series past its fit: its output rows, its score entry, the fallback
// forecasts (the writeSeriesOutputs, fallbackForecast and releaseFit operations, the writers).
// Out of memory and stop end the step (engStopWithStatus).
enum class [[nodiscard]] StepStatus : int32_t {
  kDone = 0,
  kNoMemory = 2,
  kStop = 3,           // a data set or repository that cannot be read or written
  kRefused = 4,        // a score document without text or too long (told)
  kNotWritten = 5,     // a score entry or a series' rows not written (the series' values are
                       // not there, or its score document could not be made)
  kSeriesFailed = 10,  // the series ends and counts as failed
};

// A model fitted: a candidate scored, the chosen one refitted, the built-in model standing in
// (the fitBuiltin and fitSelected operations, the families' fits).
enum class [[nodiscard]] ModelFitStatus : int32_t {
  kDone = 0,
  kFailed = 1,    // the model failed or is left out (told); it keeps no fit
  kNoMemory = 2,
  kStop = 3,      // the step stops (a scripted tree may say so)
};

// The selection of a model from a series' list (the selectModel operation). Tests compare these
// values.
enum class [[nodiscard]] SelectStatus : int32_t {
  kDone = 0,              // the list's selected member is set
  kNoMemory = 2,
  kStop = 3,              // the step stops (a scripted tree may say so)
  kNoneChosen = 10,       // nested too deep, or no member could be chosen
  kNoMembers = 12,        // the list has no members
  kEndsInZeros = 3009,    // the series ends in zeros (not modelled)
};

// Documents of a repository (engReadDocument); a list made of them says listStatusOf. Tests
// compare these values.
enum class [[nodiscard]] DocumentStatus : int32_t {
  kDone = 0,
  kAbsent = 1,      // not in the repository
  kNoMemory = 2,
  kUnreadable = 5,  // it cannot be read
  kRefused = 6,     // a name the folder repository refuses (told)
};

// The user functions' environment (engUserFuncOpen).
enum class [[nodiscard]] UserFuncEnvStatus : int32_t {
  kOpen = 0,
  kBindRefused = -1,  // the host refuses to bind the run time
  kEnvFailed = -2,    // the environment reported a failure
};

// The user functions' set-up completed (engUserFuncStatus, engUserFuncRegister); the run's stop
// code comes apart, so that it cannot be taken for this.
enum class [[nodiscard]] UserFuncSetupStatus : int32_t {
  kComplete = 0,
  kNoEnvironment = -99,  // none is open: nothing was completed
};

// A user function looked up and called (engUserFuncLookup, engUserFuncInvoke,
// engUserFuncRunSignature). Tests compare these values.
enum class [[nodiscard]] UserFuncStatus : int32_t {
  kDone = 0,               // found, or the function ended normally
  kFailed = 1,             // the function failed (the log says why)
  kNotNumeric = -1,        // an argument that is not a numeric array, or a descriptor the
                           // environment did not hand out
  kNotFound = -2,          // not defined, or no room in the table
  kFailedBefore = -3,      // the same call failed before for this series (not made again)
  kNoEnvironment = -99,
};

// The output data sets' set-up (engOutSetup, engOutputsSetup); the step's return code says
// runCodeOf.
enum class [[nodiscard]] OutputSetupStatus : int32_t {
  kDone = 0,
  kNoMemory = 8,
  kEstimatesVariableBad = 12,  // an INEST= variable missing or of the wrong type (told)
  kDefineFailed = 32,          // a host service failed
};

// Forecast adjustments (engAdjustForecastArray, engCollectAdjustments). The warning about
// forecasts that could not be adjusted shows the value, and tests compare it.
enum class [[nodiscard]] AdjustStatus : int32_t {
  kDone = 0,
  kNoMemory = 2,
  kFileFailed = 3,     // an adjusting series: the reader's utility file failed
  kReaderRefused = 4,  // an adjusting series: no reader or pool, or a bad argument
  kUnreadable = 5,     // an adjusting series: any other read failure
};

// Error statistics (fitErrorStats*, fitCountOutsideLimits). Tests compare these values.
enum class [[nodiscard]] ErrorStatsStatus : int32_t {
  kDone = 0,
  kEmptyBlock = 2,     // a block without errors (its statistics missing)
  kValueMissing = 3,   // a ratio or a geometric mean could not be formed (that value is missing)
  kNoMemory = -1,      // out of memory (the condition reported)
  kNoRows = -2,        // no rows asked for
  kNoPoints = -3,      // no points asked for
  kNotComputed = -4,   // the errors or their median could not be computed
  kBadArgument = -99,  // a null accumulator or array, an unknown kind or statistic
};

// The stock levels of an intermittent demand series (etabStockLevelSeries). Tests compare these
// values.
enum class [[nodiscard]] StockLevelStatus : int32_t {
  kDone = 0,
  kNoDemands = -22,    // the series has no demands (every level missing)
  kBadArgument = -99,  // no demand record or no output array
};

// The independent variable names written to OUTINDEP= (engIndepNameAdd). Tests compare these
// values.
enum class [[nodiscard]] IndepNameStatus : int32_t {
  kDone = 0,
  kNoMemory = 2,
  kNotRecorded = 4,  // no list, or the name is there already
};

// The values of an input variable extended past its data (engInputValues).
enum class [[nodiscard]] InputValuesStatus : int32_t {
  kDone = 0,
  kNoMemory = 2,
  kUnreadable = 3,  // the variable cannot be read
  kNoRule = 4,      // no extension rule the engine can apply here
};

// Events and inputs handed to a model as regressors (the data provider's status).
enum class [[nodiscard]] RegressorStatus : int32_t {
  kDone = 0,
  kNoMemory = 2,
  kInputUnreadable = 3,  // an input's values cannot be read
  kNoRule = 4,           // an input has no extension rule the engine can apply here
  kRefused = 5,          // refused (told)
  kUnknown = 9,          // no event or input knows the name
};

}  // namespace qtx
