// The identification's status families are types of their own: one family's status compares with
// its own values only, never with another family's, the model operations' or a bare number.
#include <gtest/gtest.h>

#include <cstdint>

#include "arima/arima.h"
#include "arima/ident.h"
#include "arima/status.h"

using namespace qtx;

namespace {

// Checks at compile time which status types can be compared and which integers their values
// convert to, so a broken rule stops the build before any test runs. The concept holds when a == b
// is well formed for the two types; the comparison itself is not evaluated. The first group of
// assertions applies it to pairs of types, and the rest pin single values through the conversion
// functions, which must therefore stay usable in constant expressions.
template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };

// Positive checks like this one keep the negative ones meaningful: a concept that was false for
// each pair would satisfy all the negated assertions without testing anything.
static_assert(Comparable<CorrelationStatus, CorrelationStatus>);
// A scoped enumeration has no implicit conversion to an integer, so this comparison is ill-formed.
// Turning the type into a plain enum would let it promote, and the assertion would fail.
static_assert(!Comparable<CorrelationStatus, int32_t>);
static_assert(!Comparable<CorrelationStatus, ArimaStatus>);
static_assert(!Comparable<CorrelationStatus, IdentStatus>);
// One operand order is enough here, because C++20 also tries a declared operator== with its
// operands swapped.
static_assert(!Comparable<OrderTableStatus, CorrelationStatus>);
static_assert(!Comparable<OrderTableStatus, int32_t>);
static_assert(!Comparable<OrderTableStatus, ArimaStatus>);
static_assert(!Comparable<TransformChoiceStatus, OrderTableStatus>);
static_assert(!Comparable<TransformChoiceStatus, int32_t>);
static_assert(!Comparable<UnitRootStatus, CorrelationStatus>);
static_assert(!Comparable<UnitRootStatus, TransformChoiceStatus>);
static_assert(!Comparable<UnitRootStatus, int32_t>);
static_assert(!Comparable<SeriesPrepareStatus, ArimaStatus>);
static_assert(!Comparable<SeriesPrepareStatus, int32_t>);
static_assert(!Comparable<GapFillStatus, UnitRootStatus>);
static_assert(!Comparable<GapFillStatus, int32_t>);
static_assert(!Comparable<TentativeOrderStatus, OrderTableStatus>);
static_assert(!Comparable<TentativeOrderStatus, int32_t>);
static_assert(Comparable<IdentStatus, IdentStatus>);
static_assert(!Comparable<IdentStatus, int32_t>);
static_assert(!Comparable<IdentStatus, ArimaStatus>);
static_assert(!Comparable<IdentStatus, CorrelationStatus>);
static_assert(!Comparable<IdentStatus, FitStatus>);
static_assert(!Comparable<IdentStatus, RegressorSourceStatus>);
static_assert(!Comparable<RegressorSourceStatus, int32_t>);
static_assert(Comparable<CandidateStatus, CandidateStatus>);
static_assert(!Comparable<CandidateStatus, int32_t>);
static_assert(!Comparable<CandidateStatus, IdentStatus>);
static_assert(!Comparable<CandidateStatus, RegressorSourceStatus>);
static_assert(!Comparable<CandidateStatus, ArimaStatus>);

// The values the diagnosis' cells show and the tests compare.
static_assert(identDetailOf(CorrelationStatus::kNoVariance) == -12);
static_assert(identDetailOf(CorrelationStatus::kFewerLags) == 1);
static_assert(identDetailOf(CorrelationStatus::kBadArgument) == -99);
static_assert(identDetailOf(OrderTableStatus::kTooShort) == -11);
static_assert(identDetailOf(OrderTableStatus::kBadMaRange) == -14);
static_assert(identDetailOf(TransformChoiceStatus::kNotPositive) == -7);
static_assert(identDetailOf(TransformChoiceStatus::kCannotTransform) == -88);
static_assert(identDetailOf(UnitRootStatus::kFlatDifferences) == -4);
static_assert(identDetailOf(UnitRootStatus::kExactFit) == -70);
static_assert(static_cast<int32_t>(SeriesPrepareStatus::kAllMissing) == 2);
// The number alone does not name the status: CorrelationStatus::kFewerLags also gives 1, so a
// reader of the detail must know which family it came from.
static_assert(identDetailOf(TentativeOrderStatus::kFound) == 1);
static_assert(identDetailOf(TentativeOrderStatus::kNoLongAutoregression) == -10);
static_assert(identStatusCode(IdentStatus::kDone) == 0);
static_assert(identStatusCode(IdentStatus::kNoMemory) == -1);
static_assert(identStatusCode(IdentStatus::kSeriesUnusable) == -999);
static_assert(identStatusCode(IdentStatus::kStatisticMissing) == 4);
static_assert(identStatusCode(IdentStatus::kInputModelFailed) == -85);
static_assert(identStatusCode(IdentStatus::kNoFreeFormLag) == -86);
static_assert(identStatusCode(IdentStatus::kTransferFunctionFailed) == -76);
// What a driver hands on keeps its number: the estimation's, the cross-correlations', and the
// statistic's condition (a statistic that could not be computed is no condition).
static_assert(identStatusCode(identStatusOf(ArimaStatus::kEstimationFailed)) == 2502);
static_assert(identStatusCode(identStatusOf(CorrelationStatus::kNoVariance)) == -12);
// The braces build the status from a bare number, which C++ allows for an enumeration with a fixed
// underlying type even where no enumerator has that value.
static_assert(identStatisticCondition(FitStatus::kValueMissing) == IdentStatus{3});
static_assert(identStatisticCondition(FitStatus::kNoData) == IdentStatus::kDone);
// A converted estimation status is not a failure merely because it was handed on: kTooLarge comes
// through as not failed, while kSeriesUnusable counts as failed.
static_assert(identFailed(IdentStatus::kSeriesUnusable) && !identFailed(identStatusOf(ArimaStatus::kTooLarge)));
static_assert(static_cast<int32_t>(RegressorSourceStatus::kUnavailable) == 1);
// The candidates' records keep these numbers, and the diagnosis shows the text of each.
static_assert(candidateCode(CandidateStatus::kNone) == 0);
static_assert(candidateCode(CandidateStatus::kAllMissing) == -5);
static_assert(candidateCode(CandidateStatus::kSingularity) == -6);
static_assert(candidateCode(CandidateStatus::kScreenModelingError) == -8);
static_assert(candidateCode(CandidateStatus::kSmallVariance) == -70);
static_assert(candidateCode(CandidateStatus::kNotImproved) == -73);
static_assert(candidateCode(CandidateStatus::kModelingError) == -74);
static_assert(candidateCode(CandidateStatus::kNotFound) == -78);
static_assert(candidateCode(CandidateStatus::kAllSameValues) == -81);
static_assert(candidateCode(CandidateStatus::kIncorrectSign) == -84);
static_assert(candidateCode(CandidateStatus::kManyMissing) == -87);
// This goes the other way, from a stored number back to the status. No candidateCode assertion
// above covers -83, so this line alone ties kInsignificant to its number.
static_assert(candidateStatusFrom(-83) == CandidateStatus::kInsignificant);

}  // namespace
