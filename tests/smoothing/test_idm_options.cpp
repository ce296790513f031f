// Options of an intermittent demand model: defaults and the check, status by status.
#include <gtest/gtest.h>

#include <functional>

#include "numeric/basics.h"
#include "spec/idm_options.h"

namespace qtx {
namespace {

// Pins down which model options are accepted and which status a bad one gets. The table tests
// start from the defaults, apply a change and compare the result of idmOptionsCheck, so they
// depend on the defaults passing, which is tested first. The limits of a single smoothing weight
// are tested apart, by handing bare weight specs to idmWeightBoundsCheck.
TEST(IdmOptions, DefaultsPassTheCheck) {
  IdmOptions o;
  ASSERT_EQ(idmOptionsDefault(&o), SpecRecordStatus::kDone);
  EXPECT_EQ(idmOptionsCheck(&o), IdmOptionsStatus::kDone);
  // An interval is at least one period long, so its lower bound is 1 and switched on from the
  // start, while sizes begin without bounds.
  EXPECT_EQ(o.intervalSpec.boundsLower, 1.0);
  EXPECT_EQ(o.intervalSpec.boundsOn, 1);
  EXPECT_EQ(o.sizeSpec.boundsOn, 0);
  // Both functions report a null record by a status, each from its own enum.
  EXPECT_EQ(idmOptionsDefault(nullptr), SpecRecordStatus::kNoRecord);
  EXPECT_EQ(idmOptionsCheck(nullptr), IdmOptionsStatus::kNoRecord);
}

// Where two fields are wrong, the order of the checks decides the status: a bad size model is
// reported before a bad interval transform. The interval bounds are stricter than the others:
// switching them off, a missing lower bound or one of 0.5 is refused, while sizes may be bounded
// on one side. Size and average demand share one status for a bad transform parameter; the
// interval has its own.
TEST(IdmOptions, CheckStatuses) {
  struct Case {
    const char* what;
    // Applied to a fresh set of defaults, so a case lists just the fields it changes and cannot
    // affect the next one. Rounding mode 1 alone fails for this reason: the default unit is
    // missing.
    std::function<void(IdmOptions&)> change;
    IdmOptionsStatus status;
  } cases[] = {
      {"method NONE", [](IdmOptions& o) { o.method = 0; }, IdmOptionsStatus::kBadMethod},
      {"ADEM", [](IdmOptions& o) { o.method = 2; }, IdmOptionsStatus::kDone},
      {"interval model 5", [](IdmOptions& o) { o.intervalSpec.modelCode = 5; }, IdmOptionsStatus::kBadIntervalModel},
      {"size model 8", [](IdmOptions& o) { o.sizeSpec.modelCode = 8; }, IdmOptionsStatus::kBadSizeModel},
      {"adem model 0", [](IdmOptions& o) { o.averageDemandSpec.modelCode = 0; }, IdmOptionsStatus::kBadAdemModel},
      {"model before transform", [](IdmOptions& o) { o.sizeSpec.modelCode = 7, o.intervalSpec.transform = 5; },
       IdmOptionsStatus::kBadSizeModel},
      {"interval transform 5", [](IdmOptions& o) { o.intervalSpec.transform = 5; },
       IdmOptionsStatus::kBadIntervalTransform},
      {"adem transform 11", [](IdmOptions& o) { o.averageDemandSpec.transform = 11; },
       IdmOptionsStatus::kBadAdemTransform},
      {"interval parameter", [](IdmOptions& o) { o.intervalSpec.transformParameter = kMissing; },
       IdmOptionsStatus::kBadIntervalParameter},
      {"size parameter", [](IdmOptions& o) { o.sizeSpec.transformParameter = kMissing; },
       IdmOptionsStatus::kBadParameter},
      {"adem parameter", [](IdmOptions& o) { o.averageDemandSpec.transformParameter = kMissing; },
       IdmOptionsStatus::kBadParameter},
      {"size level bounds crossed", [](IdmOptions& o) { o.sizeSpec.level.lower = 0.5, o.sizeSpec.level.upper = 0.4; },
       IdmOptionsStatus::kBadSizeWeights},
      {"interval weight 150", [](IdmOptions& o) { o.intervalSpec.trend.parameter = 150; },
       IdmOptionsStatus::kBadIntervalWeights},
      {"adem damping 150", [](IdmOptions& o) { o.averageDemandSpec.damping.parameter = 150; },
       IdmOptionsStatus::kBadAdemWeights},
      {"weight inside bounds", [](IdmOptions& o) { o.sizeSpec.level.parameter = 0.3; }, IdmOptionsStatus::kDone},
      {"interval lower 0.5", [](IdmOptions& o) { o.intervalSpec.boundsLower = 0.5; },
       IdmOptionsStatus::kBadIntervalBounds},
      {"interval bounds off", [](IdmOptions& o) { o.intervalSpec.boundsOn = 0; }, IdmOptionsStatus::kBadIntervalBounds},
      {"interval lower missing", [](IdmOptions& o) { o.intervalSpec.boundsLower = kMissing; },
       IdmOptionsStatus::kBadIntervalBounds},
      {"interval upper below", [](IdmOptions& o) { o.intervalSpec.boundsUpper = 0.9; },
       IdmOptionsStatus::kBadIntervalBounds},
      {"size bounds crossed",
       [](IdmOptions& o) { o.sizeSpec.boundsOn = 2, o.sizeSpec.boundsLower = 3, o.sizeSpec.boundsUpper = 1; },
       IdmOptionsStatus::kBadSizeBounds},
      {"size bounds one side", [](IdmOptions& o) { o.sizeSpec.boundsOn = 1, o.sizeSpec.boundsLower = 3; },
       IdmOptionsStatus::kDone},
      {"adem flag 3", [](IdmOptions& o) { o.averageDemandSpec.boundsOn = 3; }, IdmOptionsStatus::kBadAdemBounds},
      {"rounding unit 0", [](IdmOptions& o) { o.roundingMode = 3, o.roundingUnit = 0; },
       IdmOptionsStatus::kBadRounding},
      {"rounding unit missing", [](IdmOptions& o) { o.roundingMode = 1; }, IdmOptionsStatus::kBadRounding},
      {"rounding mode 6", [](IdmOptions& o) { o.roundingMode = 6, o.roundingUnit = 1; },
       IdmOptionsStatus::kBadRounding},
      {"rounding to 5", [](IdmOptions& o) { o.roundingMode = 5, o.roundingUnit = 5; }, IdmOptionsStatus::kDone},
  };
  for (const Case& c : cases) {
    IdmOptions o;
    (void)idmOptionsDefault(&o);
    c.change(o);
    // The label is printed on failure, since several cases expect the same status.
    EXPECT_EQ(idmOptionsCheck(&o), c.status) << c.what;
  }
}

TEST(IdmOptions, WeightBounds) {
  struct Case {
    double value, lower, upper;
    WeightBoundsStatus status;
  } cases[] = {
      {kMissing, kMissing, kMissing, WeightBoundsStatus::kDone},
      {0.5, 0.001, 0.999, WeightBoundsStatus::kDone},
      {kMissing, -101, kMissing, WeightBoundsStatus::kBadLower},
      {kMissing, 0.6, 0.5, WeightBoundsStatus::kBadLower},
      {0.2, 0.3, kMissing, WeightBoundsStatus::kOutside},
      {kMissing, kMissing, 101, WeightBoundsStatus::kBadUpper},
      {0.7, kMissing, 0.6, WeightBoundsStatus::kOutside},
      {-150, kMissing, kMissing, WeightBoundsStatus::kOutside},
  };
  for (const Case& c : cases) {
    // The fields are filled by position, so the order value, lower, upper must match the
    // declaration of EsmWeightSpec.
    EsmWeightSpec w{c.value, c.lower, c.upper, 0};
    EXPECT_EQ(idmWeightBoundsCheck(&w), c.status) << c.value << " " << c.lower << " " << c.upper;
  }
}

}  // namespace
}  // namespace qtx
