// The smoothing layer's status families, the intermittent demand model's among them, are types
// of their own: one family's status compares with its own values only, never with another
// family's or with a bare number.
#include <gtest/gtest.h>

#include <cstdint>

#include "smoothing/esm.h"
#include "smoothing/idm_model.h"
#include "smoothing/idm_series.h"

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
static_assert(Comparable<IdmSeriesStatus, IdmSeriesStatus>);
static_assert(Comparable<IdmModelStatus, IdmModelStatus>);
static_assert(!Comparable<IdmSeriesStatus, IdmModelStatus>);
static_assert(!Comparable<IdmModelStatus, EsmStatus>);
static_assert(!Comparable<IdmSeriesStatus, int32_t>);
static_assert(!Comparable<IdmModelStatus, int32_t>);

// The values the extension reports as failure details and the tests compare.
static_assert(static_cast<int32_t>(EsmStatus::kNotConverged) == 90);
static_assert(static_cast<int32_t>(EsmStatus::kNotPositive) == -7);
static_assert(static_cast<int32_t>(EsmStatus::kBadArgument) == -999);
static_assert(static_cast<int32_t>(EsmSelectStatus::kNoneCreated) == -5);
static_assert(static_cast<int32_t>(EsmSelectStatus::kNoneScored) == -7);
// The intermittent demand model's shared values and the failure details the tests compare.
static_assert(static_cast<int32_t>(IdmModelStatus::kHostCondition) ==
              static_cast<int32_t>(IdmSeriesStatus::kHostCondition));
static_assert(static_cast<int32_t>(IdmModelStatus::kBadArgument) ==
              static_cast<int32_t>(IdmSeriesStatus::kBadArgument));
static_assert(static_cast<int32_t>(IdmSeriesStatus::kNoDemands) == -22);
static_assert(static_cast<int32_t>(IdmModelStatus::kNoCandidate) == -35);
static_assert(static_cast<int32_t>(IdmModelStatus::kNotConverged) == 90);

}  // namespace
