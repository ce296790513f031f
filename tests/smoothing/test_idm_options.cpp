// Options of an intermittent demand model: defaults and the check, status by status.
#include <gtest/gtest.h>

#include <functional>

#include "numeric/basics.h"
#include "spec/idm_options.h"

namespace qtx {
namespace {

TEST(IdmOptions, DefaultsPassTheCheck) {
  IdmOptions o;
  ASSERT_EQ(idmOptionsDefault(&o), 0);
  EXPECT_EQ(idmOptionsCheck(&o), 0);
  EXPECT_EQ(o.intervalSpec.boundsLower, 1.0);
  EXPECT_EQ(o.intervalSpec.boundsOn, 1);
  EXPECT_EQ(o.sizeSpec.boundsOn, 0);
  EXPECT_EQ(idmOptionsDefault(nullptr), -99);
  EXPECT_EQ(idmOptionsCheck(nullptr), -99);
}

TEST(IdmOptions, CheckStatuses) {
  struct Case {
    const char* what;
    std::function<void(IdmOptions&)> change;
    int32_t status;
  } cases[] = {
      {"method NONE", [](IdmOptions& o) { o.method = 0; }, -15},
      {"ADEM", [](IdmOptions& o) { o.method = 2; }, 0},
      {"interval model 5", [](IdmOptions& o) { o.intervalSpec.modelCode = 5; }, -16},
      {"size model 8", [](IdmOptions& o) { o.sizeSpec.modelCode = 8; }, -17},
      {"adem model 0", [](IdmOptions& o) { o.averageDemandSpec.modelCode = 0; }, -18},
      {"model before transform", [](IdmOptions& o) { o.sizeSpec.modelCode = 7, o.intervalSpec.transform = 5; }, -17},
      {"interval transform 5", [](IdmOptions& o) { o.intervalSpec.transform = 5; }, -6},
      {"adem transform 11", [](IdmOptions& o) { o.averageDemandSpec.transform = 11; }, -8},
      {"interval parameter", [](IdmOptions& o) { o.intervalSpec.transformParameter = kMissing; }, -11},
      {"size parameter", [](IdmOptions& o) { o.sizeSpec.transformParameter = kMissing; }, -12},
      {"adem parameter", [](IdmOptions& o) { o.averageDemandSpec.transformParameter = kMissing; }, -12},
      {"size level bounds crossed", [](IdmOptions& o) { o.sizeSpec.level.lower = 0.5, o.sizeSpec.level.upper = 0.4; },
       -24},
      {"interval weight 150", [](IdmOptions& o) { o.intervalSpec.trend.parameter = 150; }, -23},
      {"adem damping 150", [](IdmOptions& o) { o.averageDemandSpec.damping.parameter = 150; }, -25},
      {"weight inside bounds", [](IdmOptions& o) { o.sizeSpec.level.parameter = 0.3; }, 0},
      {"interval lower 0.5", [](IdmOptions& o) { o.intervalSpec.boundsLower = 0.5; }, -31},
      {"interval bounds off", [](IdmOptions& o) { o.intervalSpec.boundsOn = 0; }, -31},
      {"interval lower missing", [](IdmOptions& o) { o.intervalSpec.boundsLower = kMissing; }, -31},
      {"interval upper below", [](IdmOptions& o) { o.intervalSpec.boundsUpper = 0.9; }, -31},
      {"size bounds crossed",
       [](IdmOptions& o) { o.sizeSpec.boundsOn = 2, o.sizeSpec.boundsLower = 3, o.sizeSpec.boundsUpper = 1; }, -32},
      {"size bounds one side", [](IdmOptions& o) { o.sizeSpec.boundsOn = 1, o.sizeSpec.boundsLower = 3; }, 0},
      {"adem flag 3", [](IdmOptions& o) { o.averageDemandSpec.boundsOn = 3; }, -33},
      {"rounding unit 0", [](IdmOptions& o) { o.roundingMode = 3, o.roundingUnit = 0; }, -40},
      {"rounding unit missing", [](IdmOptions& o) { o.roundingMode = 1; }, -40},
      {"rounding mode 6", [](IdmOptions& o) { o.roundingMode = 6, o.roundingUnit = 1; }, -40},
      {"rounding to 5", [](IdmOptions& o) { o.roundingMode = 5, o.roundingUnit = 5; }, 0},
  };
  for (const Case& c : cases) {
    IdmOptions o;
    idmOptionsDefault(&o);
    c.change(o);
    EXPECT_EQ(idmOptionsCheck(&o), c.status) << c.what;
  }
}

TEST(IdmOptions, WeightBounds) {
  struct Case {
    double value, lower, upper;
    int32_t status;
  } cases[] = {
      {kMissing, kMissing, kMissing, 0}, {0.5, 0.001, 0.999, 0}, {kMissing, -101, kMissing, -21},
      {kMissing, 0.6, 0.5, -21},         {0.2, 0.3, kMissing, -20}, {kMissing, kMissing, 101, -22},
      {0.7, kMissing, 0.6, -20},         {-150, kMissing, kMissing, -20},
  };
  for (const Case& c : cases) {
    EsmWeightSpec w{c.value, c.lower, c.upper, 0};
    EXPECT_EQ(idmWeightBoundsCheck(&w), c.status) << c.value << " " << c.lower << " " << c.upper;
  }
}

}  // namespace
}  // namespace qtx
