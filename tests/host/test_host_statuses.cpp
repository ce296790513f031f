// The host utilities' and the series reader's status families are types of their own: one
// family's status compares with its own values only, never with another family's or with a
// bare number.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/util/status.h"

using namespace qtx;

namespace {

template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };

static_assert(Comparable<ScratchStatus, ScratchStatus>);
static_assert(!Comparable<ScratchStatus, ScratchReadStatus>);
static_assert(!Comparable<ScratchStatus, TransposeStatus>);
static_assert(!Comparable<ScratchReadStatus, TransposeStatus>);
static_assert(!Comparable<RunSummaryStatus, ScratchStatus>);
static_assert(!Comparable<RunSummaryStatus, FileReadStatus>);
static_assert(!Comparable<ScratchStatus, int32_t>);
static_assert(!Comparable<RunSummaryStatus, int32_t>);

// The values tests and callers compared as numbers.
static_assert(static_cast<int32_t>(ScratchStatus::kBadArgument) == 1);
static_assert(static_cast<int32_t>(ScratchReadStatus::kFailed) == 2);
static_assert(static_cast<int32_t>(TransposeStatus::kBadArgument) == 5);
static_assert(static_cast<int32_t>(RunSummaryStatus::kNoMemory) == -3);

}  // namespace
