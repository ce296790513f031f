// The model operations' statuses are a type of their own: they compare with their own values
// only, keep the 32-bit values the host and the engine module pass, and become the engine's
// statuses in one place.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>
#include <utility>

#include "engine/eng_family.h"
#include "engine/eng_status.h"
#include "host/extension.h"

using namespace qtx;

namespace {

template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };
template <typename A, typename B>
concept Ordered = requires(A a, B b) { a < b; };

static_assert(Comparable<ExtStatus, ExtStatus>);
static_assert(!Comparable<ExtStatus, int32_t>);
static_assert(!Ordered<ExtStatus, int32_t>);  // no "s < 0": extSucceeded says it
static_assert(!Comparable<ExtStatus, VariableCopyStatus>);
static_assert(!Comparable<ExtStatus, SeriesStatus>);
static_assert(!Comparable<ExtStatus, ExtWalkStatus>);
static_assert(!Comparable<ExtWalkStatus, int32_t>);
static_assert(!std::is_convertible_v<ExtStatus, int32_t>);
static_assert(!std::is_convertible_v<int32_t, ExtStatus>);

// The operations hand the status across the module boundary as the 32-bit value it was.
static_assert(sizeof(ExtStatus) == 4 && std::is_same_v<std::underlying_type_t<ExtStatus>, int32_t>);
static_assert(sizeof(ExtWalkStatus) == 4 && std::is_same_v<std::underlying_type_t<ExtWalkStatus>, int32_t>);
static_assert(std::is_same_v<decltype(std::declval<ExtensionModel&>().estimate(0)), ExtStatus>);
static_assert(std::is_same_v<decltype(std::declval<ExtensionModel&>().getAttribute(0, nullptr)), ExtStatus>);
static_assert(std::is_same_v<decltype(std::declval<ExtComponentCollection&>().next(nullptr, nullptr)), ExtWalkStatus>);

// The values the journal lines show.
static_assert(extStatusValue(ExtStatus::kOk) == 0 && extStatusValue(ExtStatus::kCheckDetail) == 2 &&
              extStatusValue(ExtStatus::kHoldoutChanged) == 3 && extStatusValue(ExtStatus::kWarnings) == 4 &&
              extStatusValue(ExtStatus::kDeclaredBefore) == 5);
static_assert(extStatusValue(ExtStatus::kOutOfMemory) == -1 && extStatusValue(ExtStatus::kFailed) == -2 &&
              extStatusValue(ExtStatus::kUnknownId) == -3 && extStatusValue(ExtStatus::kRefused) == -6 &&
              extStatusValue(ExtStatus::kModelFailed) == -7 && extStatusValue(ExtStatus::kDetailFailed) == -8 &&
              extStatusValue(ExtStatus::kCheckFailed) == -9 && extStatusValue(ExtStatus::kInputRowsUnusable) == -15 &&
              extStatusValue(ExtStatus::kInternal) == -16);
static_assert(static_cast<int32_t>(ExtWalkStatus::kRecord) == 0 && static_cast<int32_t>(ExtWalkStatus::kEnd) == 1 &&
              static_cast<int32_t>(ExtWalkStatus::kFailed) == -2);

// News is success (a check with a detail to read included); out of memory and every other
// failure are not.
static_assert(extSucceeded(ExtStatus::kOk) && extSucceeded(ExtStatus::kCheckDetail) &&
              extSucceeded(ExtStatus::kHoldoutChanged) && extSucceeded(ExtStatus::kWarnings) &&
              extSucceeded(ExtStatus::kDeclaredBefore));
static_assert(!extSucceeded(ExtStatus::kOutOfMemory) && !extSucceeded(ExtStatus::kFailed) &&
              !extSucceeded(ExtStatus::kModelFailed) && !extSucceeded(ExtStatus::kCheckFailed) &&
              !extSucceeded(ExtStatus::kInternal));

// The engine's edges: done, out of memory, or failed (a fit) or the writer's own failure.
static_assert(modelFitStatusOf(ExtStatus::kOk) == ModelFitStatus::kDone &&
              modelFitStatusOf(ExtStatus::kHoldoutChanged) == ModelFitStatus::kDone);
static_assert(modelFitStatusOf(ExtStatus::kOutOfMemory) == ModelFitStatus::kNoMemory);
static_assert(modelFitStatusOf(ExtStatus::kModelFailed) == ModelFitStatus::kFailed &&
              modelFitStatusOf(ExtStatus::kFailed) == ModelFitStatus::kFailed);
static_assert(stepStatusOf(ExtStatus::kOk, StepStatus::kNotWritten) == StepStatus::kDone);
static_assert(stepStatusOf(ExtStatus::kOutOfMemory, StepStatus::kNotWritten) == StepStatus::kNoMemory);
static_assert(stepStatusOf(ExtStatus::kInternal, StepStatus::kNotWritten) == StepStatus::kNotWritten);

}  // namespace
