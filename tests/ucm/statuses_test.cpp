// The UCM layer's status families are types of their own: one family's status compares with its
// own values only, never with another family's or with a bare number. A family handed on as
// another's keeps its values, which the engine and the tests compare.
#include <gtest/gtest.h>

#include <cstdint>

#include "diagnose/status.h"
#include "ucm/ucm_entry.h"
#include "ucm/ucm_gradient.h"
#include "ucm/ucm_select.h"

using namespace qtx;

namespace {

// Fixes at compile time how the UCM status families keep apart and how one family's outcome
// becomes another's. The checks are static_asserts, so a broken rule stops the build and no test
// body has to run. The concept is true when a == b compiles for the two types, and the first group
// uses it to show which pairs are refused. The later groups call the conversion functions inside
// constant expressions, so those functions must stay usable there, and compare named statuses or,
// through casts, the numbers behind them.
template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };

// The one pair that must compare. Without it the refusals below would also pass if the concept
// were false for all types.
static_assert(Comparable<UcmFitStatus, UcmFitStatus>);
// A plain enum would convert to an integer and let this comparison compile, so the refusal holds
// as long as the family has no implicit conversion to a number.
static_assert(!Comparable<UcmFitStatus, int32_t>);
static_assert(!Comparable<UcmFitStatus, UcmForecastStatus>);
static_assert(!Comparable<UcmFitStatus, UcmSystemStatus>);
static_assert(!Comparable<UcmFitStatus, UcmHessianStatus>);
static_assert(!Comparable<UcmForecastStatus, UcmFilterStatus>);
static_assert(!Comparable<UcmForecastStatus, int32_t>);
static_assert(!Comparable<UcmSystemStatus, UcmFilterStatus>);
static_assert(!Comparable<UcmSystemStatus, int32_t>);
static_assert(!Comparable<UcmDesignStatus, UcmDataStatus>);
static_assert(!Comparable<UcmDataStatus, UcmFitStatus>);
static_assert(!Comparable<UcmFilterStatus, UcmLikelihoodStatus>);
static_assert(!Comparable<UcmLikelihoodStatus, int32_t>);
static_assert(!Comparable<UcmObjectiveStatus, UcmFitStatus>);
static_assert(!Comparable<UcmMemoryStatus, UcmSystemStatus>);
static_assert(!Comparable<UcmInitialStatus, UcmFitStatus>);
static_assert(!Comparable<UcmBridgeStatus, int32_t>);
static_assert(!Comparable<UcmSelectStatus, UcmTestStatus>);
static_assert(!Comparable<UcmSelectStatus, int32_t>);
static_assert(!Comparable<UcmTestStatus, int32_t>);
static_assert(!Comparable<UcmOptimizerStatus, int32_t>);
// Mixing these two would misread a run: a run status made from 2 counts as converged further down,
// while 2 in UcmOptimizerStatus is kCallLimitOrNoDescent.
static_assert(!Comparable<UcmOptimizerStatus, OptimizerRunStatus>);
static_assert(!Comparable<OptimizerRunStatus, int32_t>);
static_assert(!Comparable<OptimizerRunStatus, UcmFitStatus>);

// Handed on with its value: each name of the source family is the same-named status of the
// family it becomes.
static_assert(fitStatusOf(UcmSystemStatus::kNoMemory) == UcmFitStatus::kNoMemory);
static_assert(fitStatusOf(UcmSystemStatus::kParamsNotFinite) == UcmFitStatus::kParamsNotFinite);
static_assert(fitStatusOf(UcmSystemStatus::kUnsupportedComponent) == UcmFitStatus::kUnsupportedComponent);
static_assert(fitStatusOf(UcmSystemStatus::kArmaSingular) == UcmFitStatus::kArmaSingular);
static_assert(fitStatusOf(UcmSystemStatus::kTooLarge) == UcmFitStatus::kTooLarge);
// The conversion is overloaded on the source family, and kNoMemory arrives from four of them:
// system, memory, filter and data. All four end as the same fit status, 101, so the fit's value
// does not tell which stage ran out.
static_assert(fitStatusOf(UcmMemoryStatus::kNoMemory) == UcmFitStatus::kNoMemory);
static_assert(fitStatusOf(UcmFilterStatus::kSpillNoRoom) == UcmFitStatus::kSpillNoRoom);
static_assert(fitStatusOf(UcmFilterStatus::kRecordNotWritten) == UcmFitStatus::kRecordNotWritten);
static_assert(fitStatusOf(UcmFilterStatus::kNoMemory) == UcmFitStatus::kNoMemory);
static_assert(fitStatusOf(UcmLikelihoodStatus::kNegativeSumOfSquares) == UcmFitStatus::kNegativeSumOfSquares);
static_assert(fitStatusOf(UcmLikelihoodStatus::kNoDegreesOfFreedom) == UcmFitStatus::kNoDegreesOfFreedom);
static_assert(fitStatusOf(UcmLikelihoodStatus::kDiffuseNotCovered) == UcmFitStatus::kDiffuseNotCovered);
static_assert(fitStatusOf(UcmInitialStatus::kTooFewObservations) == UcmFitStatus::kTooFewObservations);
// The name changes here: this family and the bridge's both have a kFailed, and the fit keeps them
// apart as kInitialValuesFailed and kBridgeFailed.
static_assert(fitStatusOf(UcmInitialStatus::kFailed) == UcmFitStatus::kInitialValuesFailed);
static_assert(fitStatusOf(UcmInitialStatus::kNoCycleFrequency) == UcmFitStatus::kNoCycleFrequency);
static_assert(fitStatusOf(UcmBridgeStatus::kFailed) == UcmFitStatus::kBridgeFailed);
static_assert(fitStatusOf(UcmDataStatus::kNoMemory) == UcmFitStatus::kNoMemory);
static_assert(fitStatusOf(UcmDataStatus::kTooFewObservations) == UcmFitStatus::kTooFewObservations);
static_assert(fitStatusOf(UcmDataStatus::kSplineSeasonKnots) == UcmFitStatus::kSplineSeasonKnots);
static_assert(fitStatusOf(UcmDataStatus::kSplineEmptySpan) == UcmFitStatus::kSplineEmptySpan);
static_assert(fitStatusOf(UcmDataStatus::kUnsupportedComponent) == UcmFitStatus::kUnsupportedComponent);
static_assert(fitStatusOf(UcmDataStatus::kRegressorMissing) == UcmFitStatus::kRegressorMissing);
static_assert(fitStatusOf(UcmDataStatus::kTransformFailed) == UcmFitStatus::kTransformFailed);
static_assert(forecastStatusOf(UcmSystemStatus::kNoMemory) == UcmForecastStatus::kNoMemory);
static_assert(forecastStatusOf(UcmSystemStatus::kUnsupportedComponent) == UcmForecastStatus::kUnsupportedComponent);
static_assert(forecastStatusOf(UcmSystemStatus::kArmaSingular) == UcmForecastStatus::kArmaSingular);
static_assert(forecastStatusOf(UcmSystemStatus::kTooLarge) == UcmForecastStatus::kTooLarge);
static_assert(forecastStatusOf(UcmMemoryStatus::kNoMemory) == UcmForecastStatus::kNoMemory);
static_assert(forecastStatusOf(UcmFilterStatus::kNoRecords) == UcmForecastStatus::kNoRecords);
static_assert(forecastStatusOf(UcmFilterStatus::kSpillNoRoom) == UcmForecastStatus::kSpillNoRoom);
static_assert(forecastStatusOf(UcmFilterStatus::kRecordNotWritten) == UcmForecastStatus::kRecordNotWritten);
static_assert(forecastStatusOf(UcmDataStatus::kTooFewObservations) == UcmForecastStatus::kTooFewObservations);
static_assert(forecastStatusOf(UcmDataStatus::kSplineSeasonKnots) == UcmForecastStatus::kSplineSeasonKnots);
static_assert(forecastStatusOf(UcmDataStatus::kSplineEmptySpan) == UcmForecastStatus::kSplineEmptySpan);
static_assert(forecastStatusOf(UcmDataStatus::kRegressorMissing) == UcmForecastStatus::kRegressorMissing);
static_assert(forecastStatusOf(UcmDataStatus::kTransformFailed) == UcmForecastStatus::kTransformFailed);
// A design failure can reach the fit or the forecast in two steps, first as a data status and then
// through fitStatusOf or forecastStatusOf. kSplineSeasonKnots, for example, keeps its name from
// design to data to fit.
static_assert(dataStatusOf(UcmDesignStatus::kNoMemory) == UcmDataStatus::kNoMemory);
static_assert(dataStatusOf(UcmDesignStatus::kSplineSeasonKnots) == UcmDataStatus::kSplineSeasonKnots);
static_assert(dataStatusOf(UcmDesignStatus::kSplineEmptySpan) == UcmDataStatus::kSplineEmptySpan);
static_assert(dataStatusOf(UcmDesignStatus::kUnsupportedComponent) == UcmDataStatus::kUnsupportedComponent);
// The objective's family takes in failures of the filter, the likelihood and the memory family, so
// one type carries whichever of them stopped an evaluation.
static_assert(objectiveStatusOf(UcmFilterStatus::kRecordNotWritten) == UcmObjectiveStatus::kRecordNotWritten);
static_assert(objectiveStatusOf(UcmFilterStatus::kNoMemory) == UcmObjectiveStatus::kNoMemory);
static_assert(objectiveStatusOf(UcmLikelihoodStatus::kNegativeSumOfSquares) ==
              UcmObjectiveStatus::kNegativeSumOfSquares);
static_assert(objectiveStatusOf(UcmLikelihoodStatus::kNoDegreesOfFreedom) == UcmObjectiveStatus::kNoDegreesOfFreedom);
static_assert(objectiveStatusOf(UcmLikelihoodStatus::kDiffuseNotCovered) == UcmObjectiveStatus::kDiffuseNotCovered);
static_assert(objectiveStatusOf(UcmMemoryStatus::kNoMemory) == UcmObjectiveStatus::kNoMemory);

// The values the engine is handed as failure details, and the selection's result shows.
static_assert(static_cast<int32_t>(UcmFitStatus::kNoMemory) == 101);
static_assert(static_cast<int32_t>(UcmFitStatus::kTooFewObservations) == 201);
static_assert(static_cast<int32_t>(UcmFitStatus::kNotConverged) == 304);
static_assert(static_cast<int32_t>(UcmFitStatus::kFitTrapped) == 354);
static_assert(static_cast<int32_t>(UcmFitStatus::kTooLarge) == 392);
static_assert(static_cast<int32_t>(UcmFitStatus::kTransformFailed) == 2106);
static_assert(static_cast<int32_t>(UcmForecastStatus::kBackTransformFailed) == -2101);
static_assert(static_cast<int32_t>(UcmHessianStatus::kNullity) == 351);
static_assert(selectionCode(UcmSelectStatus::kNoMemory) == -1);
static_assert(selectionCode(UcmSelectStatus::kNoneEstimated) == 1);
// selectionCode also takes a fit status, and a failed bridge gives the same 1 as kNoneEstimated,
// so the code alone does not tell the two apart.
static_assert(selectionCode(UcmFitStatus::kBridgeFailed) == 1);
// The number beside the SVD status decides the result too: kNoConvergence with 2 becomes -3,
// kNotConverged with -1 becomes 1. The expected values are cast to the family because it does not
// compare with a bare number.
static_assert(designStatusOfSvd(SvdStatus::kNoConvergence, 2) == static_cast<UcmDesignStatus>(-3));
static_assert(designStatusOfSvd(SvdStatus::kNotConverged, -1) == static_cast<UcmDesignStatus>(1));

// A run of the optimiser as the fit keeps it: every status of 0 or above converged; a failure
// other than the limits ends the fit with the module's own number.
static_assert(optimizerStatusOf(optimizerRunStatusOf(0)) == UcmOptimizerStatus::kConverged);
static_assert(optimizerStatusOf(optimizerRunStatusOf(2)) == UcmOptimizerStatus::kConverged);
static_assert(optimizerStatusOf(OptimizerRunStatus::kIterationLimit) == UcmOptimizerStatus::kIterationLimit);
// Two different run outcomes, the call limit and a missing descent, share one value in the fit's
// family.
static_assert(optimizerStatusOf(OptimizerRunStatus::kCallLimit) == UcmOptimizerStatus::kCallLimitOrNoDescent);
static_assert(optimizerStatusOf(OptimizerRunStatus::kNoDescent) == UcmOptimizerStatus::kCallLimitOrNoDescent);
static_assert(optimizerStatusOf(OptimizerRunStatus::kStartFailed) == UcmOptimizerStatus::kFailed);
static_assert(optimizerStatusOf(OptimizerRunStatus::kBadProblem) == UcmOptimizerStatus::kFailed);
// The optimiser's outcome says just kFailed for a failed start, while the fit status carries the
// number, here -7, cast because it is compared by value and not by name.
static_assert(fitStatusOfOptimizer(OptimizerRunStatus::kStartFailed) == static_cast<UcmFitStatus>(-7));
// The estimation record keeps the optimiser's outcome by these values.
static_assert(static_cast<int32_t>(UcmOptimizerStatus::kIterationLimit) == 1);
static_assert(static_cast<int32_t>(UcmOptimizerStatus::kCallLimitOrNoDescent) == 2);
static_assert(static_cast<int32_t>(UcmOptimizerStatus::kFailed) == 3);

// A screened candidate's status is read by the diagnosis as its table cell's code.
static_assert(candidateCode(UcmCandidateStatus::kKept) == static_cast<int32_t>(DiagCellStatus::kOk));
static_assert(candidateCode(UcmCandidateStatus::kNotImproving) == static_cast<int32_t>(DiagCellStatus::kNotImproved));
static_assert(candidateCode(UcmCandidateStatus::kOverLimit) == static_cast<int32_t>(DiagCellStatus::kNotOneOfBest));
static_assert(candidateCode(UcmCandidateStatus::kNotEstimable) ==
              static_cast<int32_t>(DiagCellStatus::kMayNotConverge));
static_assert(candidateCode(UcmCandidateStatus::kNotSignificant) ==
              static_cast<int32_t>(DiagCellStatus::kInsignificant));
static_assert(candidateCode(UcmCandidateStatus::kWrongSign) == static_cast<int32_t>(DiagCellStatus::kIncorrectSign));

}  // namespace
