// Choice of the components of a series' UCM: estimate the requested model (falling back to
// simpler ones when it cannot be estimated), screen each component by a chi-square test of its
// variance and of its final state, re-estimate, decide which components stay stochastic, fixed
// or go, estimate the final model and forecast it over the hold-out sample.
// Candidate regressors (events and inputs, as ready columns) are screened one by one against
// a model of irregular and level, then included forward in the order of their criteria.
#pragma once

#include <cstdint>

#include "ucm/ucm_entry.h"

namespace qtx {

// The selection's own steps (ucmSwitchesFromRequest, ucmRegressorFirstPass and the stages of
// ucmSelectComponents).
enum class [[nodiscard]] UcmSelectStatus : int32_t {
  kDone = 0,
  kNoMemory = -1,
  kNoneEstimated = 1,  // no model could be estimated
};

// A chi-square test of a component (ucmComponentTest).
enum class [[nodiscard]] UcmTestStatus : int32_t {
  kDone = 0,
  kNoPValue = 1,  // no p-value: decision 0
};

// UcmSelectionResult's result and ucmStatus hold statuses of several families as numbers: the
// selection's, the final estimation's, the hold-out forecast's (and, in result, the statistic
// of fit's). Their values never meet: each keeps its own.
constexpr int32_t selectionCode(UcmSelectStatus s) { return static_cast<int32_t>(s); }
constexpr int32_t selectionCode(UcmFitStatus s) { return static_cast<int32_t>(s); }
constexpr int32_t selectionCode(UcmForecastStatus s) { return static_cast<int32_t>(s); }

// The components asked for.
struct UcmComponentRequest {
  uint8_t irregular, level, slope, autoreg, depLags;
  int32_t seasonCount;  // 0 or 1 (a trigonometric season of the series' season length)
  int32_t cycleCount;
};

// p-value of a chi-square test of one degree of freedom on e / s: decision 2 (drop) when the
// level is below p, else 1 (keep); returns kDone, or kNoPValue with decision 0 when there is no
// p-value.
UcmTestStatus ucmComponentTest(double e, double s, double level, int32_t* decision, double* pValue = nullptr);

// Upper tail of the likelihood ratio r of q variances tested together at their boundary 0: the
// mixture of chi-squares with 0 to q degrees of freedom in binomial weights (a chi-square of 0
// degrees is 0). Missing for a ratio that is not finite; 1 for one not above 0.
double ucmBoundaryPValue(double r, int32_t q);

// The significant digits the selection reads the series and its inputs to. Its fits climb
// likelihoods with many local maxima, and which one a search ends on, and so the components
// written, could turn on a change in the last binary digits of one value: beyond these digits
// no data set carries information, and the selection does not see them.
inline constexpr int32_t kUcmSelectionDigits = 12;
// Rounds the n values (missing ones stay) to kUcmSelectionDigits significant digits.
void ucmSelectionDigits(double* v, int32_t n);

// Switches from a request, every value to be estimated. The slope only for long series.
// kDone, or kNoMemory when memory could not be had.
UcmSelectStatus ucmSwitchesFromRequest(const UcmComponentRequest* request, UcmComponentSettings* c, HostPool* pool,
                                       int32_t seasonLength, int32_t regressors, bool longSeries);
// Copies the component decisions of source into target and resets their values.
void ucmComponentSwitchesCopy(UcmComponentSettings* target, const UcmComponentSettings* source);

// What the screening of a candidate regressor found. The candidate keeps it as a number
// (candidateCode), in the codes of the diagnosis' table cells, which it sets there too.
enum class [[nodiscard]] UcmCandidateStatus : int32_t {
  kKept = 0,
  kNotImproving = -73,
  kOverLimit = -75,
  kNotEstimable = -77,
  kNotSignificant = -83,
  kWrongSign = -84,
};
constexpr int32_t candidateCode(UcmCandidateStatus s) { return static_cast<int32_t>(s); }

// One candidate regressor: its column over the series and its settings; the screening leaves
// its mark ('1' kept, '0' not), status and criterion.
struct UcmRegressorCandidate {
  const double* column;
  TransformChoice transform;
  int32_t delay;
  int32_t differenceOrder;  // simple differences (0, 1 or 2)
  uint8_t seasonalDifference;
  int32_t required;         // 0 NO, 1 YES, 2 MAYBE
  int32_t sign;             // 0 any, 1 positive, -1 negative
  char mark;
  int32_t status;           // candidateCode of a UcmCandidateStatus
  double criterion;
};

// The difference lags (at most two) of a candidate from its simple order (a second order
// wins over a seasonal flag) and its seasonal flag; their count.
int32_t ucmDifferenceLags(const UcmRegressorCandidate& c, int32_t seasonLength, int32_t* lags);

struct UcmRegressorControl {
  double minImprovement = 0.001;  // relative improvement of the criterion a regressor must bring
  int32_t eventLimit = -1;        // at most this many events (negative: no limit)
  int32_t inputLimit = -1;
};

// The first regressor pass over the first n - h values: screening, forward inclusion and
// limits. order receives the kept events and then the kept inputs (indexes into the events,
// then inputs + eventCount), kept their number. kDone, or kNoMemory when memory failed.
UcmSelectStatus ucmRegressorFirstPass(const double* y, int32_t n, int32_t h, const TransformChoice* transform,
                                      UcmRegressorCandidate* events, int32_t eventCount, UcmRegressorCandidate* inputs,
                                      int32_t inputCount, int32_t seasonLength, double level, bool longSeries,
                                      const UcmRegressorControl* control, OptimizerSession* session, HostPool* pool,
                                      int32_t* order, int32_t* kept);

struct UcmSelectionResult {
  // 0, 1 (no UCM could be estimated), -1 (out of memory), or the status of the final estimation,
  // of the hold-out forecast or of the statistic of fit (selectionCode).
  int32_t result;
  int32_t ucmStatus;  // status of the final estimation, then of the forecast (selectionCode)
  double statistic;   // statistic of fit over the hold-out (one-step predictions when h = 0)
  UcmComponentSettings* model;  // the decisions, with the final estimates
  UcmFitResult fit;
  UcmForecastResult forecast;
  // The first model refused by its budget (ucmFilterBudget): its states and the periods; 0
  // when none was.
  int32_t refusedStates, refusedPeriods;
  // The series fit exactly by deterministic components (no disturbance): the irregular's
  // variance the model keeps fixed, the others fixed at 0; 0 when the fit was not exact.
  double exactIrregular;
  // The status of the chosen model's assessment when it gave no statistic and the level alone
  // was tried in its place; 0 when it was not.
  int32_t replacedStatus;
};

// y: n values of the series (the last h are the hold-out); transform: of the dependent series.
// The selection passes after the final model: each kept regressor is tested again on the final
// estimates at the selection level, events and inputs each in their half (modes 1 and 7 both,
// 3 events only, 4 inputs only; 0 none), the events' half first when eventsFirst is set.
struct UcmSelectionPasses {
  int32_t mode = 0;
  double level = 0.05;
  bool eventsFirst = true;
  int32_t eventCount = 0;  // the first eventCount kept regressors are events, the rest inputs
};

// regressors: the kept candidates (in their order, ready columns of n values), or null. A kept
// candidate whose final estimate has the wrong sign for its sign code is dropped (mark '0',
// status kWrongSign) and the model estimated, forecast and assessed again without it.
int32_t ucmSelectComponents(const double* y, int32_t n, int32_t h, const TransformChoice* transform,
                            const UcmComponentRequest* request, int32_t seasonLength, double level, bool longSeries,
                            int32_t statisticCode, OptimizerSession* session, HostPool* pool,
                            UcmSelectionResult* out, UcmRegressorCandidate* const* regressors = nullptr,
                            int32_t regressorCount = 0, const UcmSelectionPasses* passes = nullptr);

}  // namespace qtx
