// The smoothing layer's status families are types of their own: one family's status compares
// with its own values only, never with another family's or with a bare number.
#include <gtest/gtest.h>

#include <cstdint>

#include "smoothing/esm.h"

using namespace qtx;

namespace {

template <typename A, typename B>
concept Comparable = requires(A a, B b) { a == b; };

static_assert(Comparable<EsmStatus, EsmStatus>);
static_assert(!Comparable<EsmStatus, EsmSelectStatus>);
static_assert(!Comparable<EsmStatus, DecompStatus>);
static_assert(!Comparable<EsmSelectStatus, DecompStatus>);
static_assert(!Comparable<EsmStatus, int32_t>);
static_assert(!Comparable<EsmSelectStatus, int32_t>);
static_assert(!Comparable<DecompStatus, int32_t>);

// The values the extension reports as failure details and the tests compare.
static_assert(static_cast<int32_t>(EsmStatus::kNotConverged) == 90);
static_assert(static_cast<int32_t>(EsmStatus::kNotPositive) == -7);
static_assert(static_cast<int32_t>(EsmStatus::kBadArgument) == -999);
static_assert(static_cast<int32_t>(EsmSelectStatus::kNoneCreated) == -5);
static_assert(static_cast<int32_t>(EsmSelectStatus::kNoneScored) == -7);

}  // namespace
