// The identification's status families are types of their own: one family's status compares with
// its own values only, never with another family's, the model operations' or a bare number.
#include <gtest/gtest.h>

#include <cstdint>

#include "arima/arima.h"
#include "arima/status.h"

using namespace qtx;

namespace {

template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };

static_assert(Comparable<CorrelationStatus, CorrelationStatus>);
static_assert(!Comparable<CorrelationStatus, int32_t>);
static_assert(!Comparable<CorrelationStatus, ArimaStatus>);
static_assert(!Comparable<CorrelationStatus, ArimaIdentStatus>);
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
static_assert(identDetailOf(TentativeOrderStatus::kFound) == 1);
static_assert(identDetailOf(TentativeOrderStatus::kNoLongAutoregression) == -10);

}  // namespace
