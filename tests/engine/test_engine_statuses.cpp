// The engine's status families are types of their own: one family's status compares with its
// own values only, never with another family's or with a bare number.
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/eng_status.h"
#include "engine/output/eng_score.h"
#include "host/reader/reader.h"

using namespace qtx;

namespace {

// Compile-time checks of the status types: a broken rule stops the build, and there is no gtest
// case to run. The concept is true when a == b is a valid expression for values of the two types,
// so it is false for a pair that no comparison operator accepts. The first group of assertions
// feeds pairs of types to the concept. The second group casts chosen enumerators to int32_t and
// pins their numbers, so a renumbered status shows up here before it changes a message or a test.
template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };

// A positive control: were the concept false for every pair, the negated checks below would pass
// without proving anything.
static_assert(Comparable<PathStatus, PathStatus>);
static_assert(!Comparable<PathStatus, CombineStatus>);
static_assert(!Comparable<CombineStatus, UnbiasednessStatus>);
static_assert(!Comparable<ScoreDocStatus, EngEventStatus>);
static_assert(!Comparable<DocumentStatus, PathStatus>);
static_assert(!Comparable<UserFuncEnvStatus, GroupReadStatus>);
static_assert(!Comparable<OutputSetupStatus, UserFuncEnvStatus>);
static_assert(!Comparable<UserFuncStatus, UserFuncEnvStatus>);
// A plain unscoped enumeration converts to an integer by itself and would make this pair
// comparable, so the int32_t checks catch a family that loses its strong type.
static_assert(!Comparable<UserFuncStatus, int32_t>);
static_assert(!Comparable<AdjustStatus, OptionsStatus>);
static_assert(!Comparable<ErrorStatsStatus, CombineStatus>);
static_assert(!Comparable<StockLevelStatus, IndepNameStatus>);
static_assert(!Comparable<InputValuesStatus, RegressorStatus>);
static_assert(!Comparable<EngEventStatus, ComponentNameStatus>);
static_assert(!Comparable<SeriesStatus, VariableCopyStatus>);
static_assert(!Comparable<QueueStatus, InputIndexStatus>);
static_assert(!Comparable<ScoreWriteStatus, ScoreDocStatus>);
static_assert(!Comparable<DocumentStatus, int32_t>);
// Tried with a floating-point operand because an unscoped enumerator would take part in arithmetic
// conversion to double as well.
static_assert(!Comparable<SeriesStatus, double>);
static_assert(!Comparable<ScoreDocStatus, int32_t>);
static_assert(!Comparable<ListStatus, DocumentStatus>);
static_assert(!Comparable<ListStatus, int32_t>);
static_assert(!Comparable<SelectStatus, ListStatus>);
static_assert(!Comparable<SelectStatus, SeriesStatus>);
static_assert(!Comparable<SelectStatus, int32_t>);
static_assert(!Comparable<ModelFitStatus, SelectStatus>);
static_assert(!Comparable<ModelFitStatus, int32_t>);
static_assert(!Comparable<StepStatus, ModelFitStatus>);
static_assert(!Comparable<StepStatus, SelectStatus>);
static_assert(!Comparable<StepStatus, QueueStatus>);
static_assert(!Comparable<StepStatus, int32_t>);
static_assert(!Comparable<GroupReadStatus, int32_t>);
static_assert(!Comparable<GroupReadStatus, ReaderStatus>);
static_assert(!Comparable<DefaultRepoStatus, int32_t>);
static_assert(!Comparable<DefaultRepoStatus, DocumentStatus>);
static_assert(!Comparable<OptionsStatus, int32_t>);
static_assert(!Comparable<ComponentNameStatus, int32_t>);
static_assert(!Comparable<VariableCopyStatus, ModelFitStatus>);
static_assert(!Comparable<VariableCopyStatus, int32_t>);
static_assert(!Comparable<RunTableStatus, InputIndexStatus>);
static_assert(!Comparable<RunTableStatus, int32_t>);
// A second positive control, for the result type whose pinned values below are negative.
static_assert(Comparable<XmlisResult, XmlisResult>);
static_assert(!Comparable<XmlisResult, int32_t>);
static_assert(!Comparable<XmlisResult, ScoreDocStatus>);
static_assert(!Comparable<XmlisResult, ScoreWriteStatus>);

// The values the messages show and the tests compare.
static_assert(static_cast<int32_t>(EngEventStatus::kNotGroup) == 31);
// The cast has to be explicit, since these types do not mix with int32_t on their own.
static_assert(static_cast<int32_t>(DocumentStatus::kRefused) == 6);
static_assert(static_cast<int32_t>(UnbiasednessStatus::kBadArgument) == -99);
static_assert(static_cast<int32_t>(SeriesStatus::kCaughtBuiltin) == 3004);
static_assert(static_cast<int32_t>(SeriesStatus::kForcedBack) == 3010);
static_assert(static_cast<int32_t>(ListStatus::kNoInputModel) == 11);
static_assert(static_cast<int32_t>(ListStatus::kContainsItself) == 13);
static_assert(static_cast<int32_t>(SelectStatus::kEndsInZeros) == 3009);
static_assert(static_cast<int32_t>(GroupReadStatus::kUnreadable) == 3);
// Numbers repeat across families: 5 is kClosed here and also kUnknownKind, kUnreadable and
// kIndexFailed below. The same name can differ too, as kRefused is 6 in DocumentStatus and 4 in
// OptionsStatus. A number therefore means nothing without its family.
static_assert(static_cast<int32_t>(DefaultRepoStatus::kClosed) == 5);
static_assert(static_cast<int32_t>(OptionsStatus::kRefused) == 4);
static_assert(static_cast<int32_t>(ComponentNameStatus::kUnknownKind) == 5);
static_assert(static_cast<int32_t>(VariableCopyStatus::kUnreadable) == 5);
static_assert(static_cast<int32_t>(RunTableStatus::kNotIndexed) == 4);
static_assert(static_cast<int32_t>(RunTableStatus::kIndexFailed) == 5);
static_assert(static_cast<int32_t>(XmlisResult::kBadArgument) == -1);
static_assert(static_cast<int32_t>(XmlisResult::kNoMemory) == -5);
static_assert(static_cast<int32_t>(XmlisResult::kDuplicate) == -6);
static_assert(static_cast<int32_t>(XmlisResult::kHoldsValue) == -7);
static_assert(static_cast<int32_t>(XmlisResult::kFormat) == -9999);

}  // namespace
