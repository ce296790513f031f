// The calendar's and the events' status families are types of their own: one family's status
// compares with its own values only, never with another family's or with a bare number.
#include <cstdint>

#include "calendar/event.h"
#include "calendar/interval.h"
#include "calendar/status.h"

using namespace qtx;

namespace {

template <typename A, typename B>
concept Comparable = requires(A a, B b) {
  a == b;
};

static_assert(Comparable<SeasonStatus, SeasonStatus>);
static_assert(!Comparable<SeasonStatus, SeasonIndexStatus>);
static_assert(!Comparable<SeasonStatus, ShiftUnitStatus>);
static_assert(!Comparable<SeasonStatus, InferStatus>);
static_assert(!Comparable<InferStatus, TimeIdStatus>);
static_assert(!Comparable<TimeIdStatus, CustomIdStatus>);
static_assert(!Comparable<CustomIdStatus, CustomPeriodStatus>);
static_assert(!Comparable<RetailStatus, EventIndexStatus>);
static_assert(!Comparable<EventIndexStatus, TimeIdStatus>);
static_assert(!Comparable<AccStatus, FillStatus>);
static_assert(!Comparable<SeasonStatus, int32_t>);
static_assert(!Comparable<TimeIdStatus, int32_t>);
static_assert(!Comparable<EventIndexStatus, int32_t>);
static_assert(Comparable<EventStatus, EventStatus>);
static_assert(!Comparable<EventStatus, EventTextStatus>);
static_assert(!Comparable<EventStatus, EventIndexStatus>);
static_assert(!Comparable<EventStatus, SeasonStatus>);
static_assert(!Comparable<EventStatus, int32_t>);
static_assert(!Comparable<EventTextStatus, int32_t>);

// The values callers in other layers and tests compare.
static_assert(static_cast<int32_t>(SeasonStatus::kBadArgument) == 2);
static_assert(static_cast<int32_t>(SeasonIndexStatus::kBadSetup) == -1);
static_assert(static_cast<int32_t>(InferStatus::kTooClose) == 3);
static_assert(static_cast<int32_t>(TimeIdStatus::kCheckOrder) == 0);
static_assert(static_cast<int32_t>(TimeIdStatus::kRepeated) == 2);
static_assert(static_cast<int32_t>(TimeIdStatus::kCustomIndexFailed) == -5);
static_assert(static_cast<int32_t>(CustomIdStatus::kNoCount) == 0x8000);
static_assert(static_cast<int32_t>(RetailStatus::kOtherPattern) == -2);
static_assert(static_cast<int32_t>(EventIndexStatus::kNoOrigin) == -4);
static_assert(eventStatusValue(EventStatus::kUnknown) == 3);
static_assert(eventStatusValue(EventStatus::kWrongClass) == 31);
static_assert(eventStatusValue(EventStatus::kNoStart) == -4);
static_assert(static_cast<int32_t>(EventTextStatus::kNotATime) == 11);
static_assert(static_cast<int32_t>(EventTextStatus::kBadType) == 21);

// The failures of a time ID index are its negative values.
static_assert(timeIdsFailed(TimeIdStatus::kMissing) && timeIdsFailed(TimeIdStatus::kCustomIndexFailed));
static_assert(!timeIdsFailed(TimeIdStatus::kSorted) && !timeIdsFailed(TimeIdStatus::kOutOfOrder));

}  // namespace
