// The records shared with the optimiser module "zunslobr": the UCM fit loads it through the
// host (hostModuleLoad, hostModuleEntryGet) and drives it through the operations table the
// module's entry fills in. Both sides are this project's code; the module lives with the
// platform (platform/extensions/zunslobr.cpp).
#pragma once

#include <cstdint>

namespace qtx {

struct OptimizerResults;
struct OptimizerInterface;

// What a callback sees: the results record (evaluation, counters) and the problem.
struct OptimizerCallContext {
  OptimizerResults* results;
  struct OptimizerProblem* problem;
};
using OptimizerCallback = int32_t (*)(OptimizerCallContext* ctx);

// Slot 1 objective, slot 2 gradient (null: finite differences).
struct OptimizerCallbacks {
  OptimizerCallback slot0;
  OptimizerCallback objective;
  OptimizerCallback gradient;
};

struct OptimizerPrintOptions {
  int32_t detail;  // 1, 2, 4, 8 or 16
  int32_t flags;   // bit 0
  int32_t noTables;
  void* output;
  const char* tables[12];
  char product[4];
  char procedure[4];
};
struct OptimizerPrintHolder {
  void* word0;
  void* word1;
  OptimizerPrintOptions* options;
};

struct OptimizerProblem {
  int32_t flags;
  int32_t printLevel;
  int32_t boundsFlag;
  int32_t derivativeCode1;
  uint8_t derivativeCode1Copy;
  int32_t derivativeCode2;
  uint8_t derivativeCode2Copy;
  int32_t method;  // OptimizerMethod
  int32_t n;
  int32_t setting1, setting2;
  double iterationLimit;  // missing: 50
  double callLimit;       // missing: 1500
  double* x;              // start point in, solution out; every trial point is written here
  double* lower;
  double* upper;
  void* userData;
};

struct OptimizerEvaluation {
  double value;
  double* gradient;  // n
};

struct OptimizerCounters {
  int64_t functionCalls;
  int64_t gradientCalls;
  double progress;  // iterations
  double* currentValue;
};

struct OptimizerResults {
  OptimizerEvaluation* evaluation;
  double* report;  // one double: function calls of the run
  OptimizerCounters* counters;
  double* hessian;  // packed lower triangle, n(n+1)/2, of the objective
  int32_t finalSwitch;
};

// Linear constraints on the optimiser's parameter vector x: count rows of n weights a, each
// with a type (0: a'x = value, 1: a'x <= value, 2: a'x >= value). The module copies them.
struct OptimizerLinearConstraints {
  int32_t count;
  int32_t n;
  const double* weights;  // count x n, row-major
  const int32_t* types;
  const double* values;
};

struct OptimizerOps {
  void (*release)(OptimizerInterface* iface);
  int32_t (*run)(OptimizerInterface* iface);
  void (*cleanup)(OptimizerInterface* iface);
  int32_t (*setLinearConstraints)(OptimizerInterface* iface, OptimizerProblem* problem, void* record);
  int32_t (*setup)(OptimizerInterface* iface);
  void* unused[5];
  int32_t (*finalResults)(OptimizerInterface* iface);
};

struct OptimizerInterface {
  OptimizerCallbacks* callbacks;
  void* bridge0[2];
  OptimizerPrintHolder* printHolder;
  OptimizerProblem* problem;
  void* bridge1;
  void* moduleHandle;
  void* bridge2[2];
  OptimizerResults* results;
  void* bridge3[2];
  OptimizerOps* ops;
};

using OptimizerEntry = int32_t (*)(OptimizerInterface* iface, void* scratch);

// OptimizerProblem.method: the search the module is asked for.
enum OptimizerMethod : int32_t {
  kOptimizerChoose = 1,
  kOptimizerQuasiNewton = 2,     // bounded quasi-Newton (the module's projected BFGS)
  kOptimizerDerivativeFree = 9,
  kOptimizerLimitedMemory = 10,  // limited-memory quasi-Newton, for many evaluations of a long series
};

// OptimizerProblem.derivativeCode1 and derivativeCode2: how the module has the derivatives.
// It reads the second: the caller's gradient with kOptimizerGivenGradient, else differences.
enum OptimizerDerivatives : int32_t {
  kOptimizerByDifferences = 4,   // finite differences of the objective (central; one-sided at a bound)
  kOptimizerGivenGradient = 6,   // the caller's gradient callback
};

// Statuses of run: >= 0 converged; -5 iteration limit; -8 call limit; -9 no further descent
// found; -7 the start point could not be evaluated; -1 bad problem.
enum : int32_t {
  kOptimizerIterationLimit = -5,
  kOptimizerStartFailed = -7,
  kOptimizerCallLimit = -8,
  kOptimizerNoDescent = -9,
};

// A run's status on this side of the operations table (UcmFitResult::bridgeStatus): the
// module's number as it is, taken in by optimizerRunStatusOf. Any value of 0 or above converged.
enum class [[nodiscard]] OptimizerRunStatus : int32_t {
  kConverged = 0,    // the projected gradient vanished
  kSettled = 1,      // the objective no longer changes
  kBadProblem = -1,  // no problem set up to run
  kIterationLimit = kOptimizerIterationLimit,
  kStartFailed = kOptimizerStartFailed,
  kCallLimit = kOptimizerCallLimit,
  kNoDescent = kOptimizerNoDescent,
};
constexpr OptimizerRunStatus optimizerRunStatusOf(int32_t run) { return static_cast<OptimizerRunStatus>(run); }
constexpr bool optimizerRunConverged(OptimizerRunStatus run) { return static_cast<int32_t>(run) >= 0; }

}  // namespace qtx
