// The numeric layer's status families are types of their own: one family's status compares with
// its own values only, never with another family's or with a bare number.
#include <gtest/gtest.h>

#include <cstdint>

#include "numeric/status.h"

using namespace qtx;

namespace {

// Does all its checking at compile time: a broken rule stops the build and no test has to run. The
// concept asks whether a == b compiles for two types, so its negation proves that a comparison is
// impossible. The remaining assertions pin the numbers behind selected statuses.
template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };

static_assert(Comparable<FitStatus, FitStatus>);
// The line before shows that the concept can be true; without it these negations could pass for
// the wrong reason. An enum that converts implicitly to an integer would fail here.
static_assert(!Comparable<FitStatus, int32_t>);
static_assert(!Comparable<FitStatus, EigenVectorStatus>);
static_assert(!Comparable<AutocorrStatus, SeasonalMeansStatus>);
static_assert(!Comparable<SeasonalityStatus, SeasonalMeansStatus>);
static_assert(!Comparable<SeasonalityStatus, int32_t>);
static_assert(!Comparable<AutocorrStatus, FitStatus>);
static_assert(!Comparable<LuStatus, int32_t>);
static_assert(!Comparable<LuStatus, SweepPoolStatus>);
static_assert(!Comparable<OrderStatus, FitStatus>);
static_assert(!Comparable<LagFilterStatus, LuStatus>);
static_assert(!Comparable<EigenVectorStatus, SeasonalityStatus>);
static_assert(!Comparable<SvdStatus, int32_t>);
static_assert(!Comparable<SvdStatus, LuStatus>);
static_assert(!Comparable<NormalTailStatus, int32_t>);
static_assert(!Comparable<NormalTailStatus, BinomialStatus>);
static_assert(!Comparable<IncompleteBetaStatus, IncompleteGammaStatus>);
static_assert(!Comparable<IncompleteGammaStatus, int32_t>);
static_assert(!Comparable<BSplineSpan, int32_t>);
static_assert(!Comparable<BSplineSpan, IncompleteBetaStatus>);

// The values the tests and the UCM selection compare.
static_assert(fitStatusCode(FitStatus::kValueMissing) == 3);
static_assert(fitStatusCode(FitStatus::kCriterionMissing) == 4);
static_assert(fitStatusCode(FitStatus::kOverflow) == -4);
static_assert(fitStatusCode(FitStatus::kBadArgument) == -99);
// The cast is needed because the type does not convert by itself. Renumbering the enumerators
// breaks the build here.
static_assert(static_cast<int32_t>(SeasonalityStatus::kSeasonal) == 1);
static_assert(static_cast<int32_t>(SeasonalityStatus::kOverBudget) == -16);
static_assert(static_cast<int32_t>(AutocorrStatus::kFlat) == -15);
static_assert(luStatusCode(LuStatus::kDeterminantOverflow) == 100);
static_assert(static_cast<int32_t>(LagFilterStatus::kOverflow) == 9);
static_assert(static_cast<int32_t>(SvdStatus::kNotConverged) == 1);

}  // namespace
