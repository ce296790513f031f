// The statuses the specification routines return, where the repository's RepoResult does not
// apply: one scoped enum per family of routines. Messages and tests show some of these values as
// numbers: they never change.
#pragma once

#include <cstdint>

namespace qtx {

// Defaults set on a record (esmSpecDefaults, idmOptionsDefault).
enum class [[nodiscard]] SpecRecordStatus : int32_t {
  kDone = 0,
  kNoRecord = -99,  // no record was given
};

// One weight's value and bounds (idmWeightBoundsCheck). Tests compare these values.
enum class [[nodiscard]] WeightBoundsStatus : int32_t {
  kDone = 0,
  kOutside = -20,   // the value outside [-100, 100] or outside its bounds
  kBadLower = -21,  // a lower bound outside [-100, 100] or above the upper one
  kBadUpper = -22,  // an upper bound outside [-100, 100] or below the lower one
  kNoRecord = -99,
};

// The check of the intermittent demand options (idmOptionsCheck): the first failing check. A
// check made of each of the three specifications (interval, size, average demand) has one value
// per specification, the interval's first (idmComponentStatus). The message refusing the options
// shows the value, and tests compare it.
enum class [[nodiscard]] IdmOptionsStatus : int32_t {
  kDone = 0,
  kBadIntervalTransform = -6,  // a transform the models do not know
  kBadSizeTransform = -7,
  kBadAdemTransform = -8,
  kBadIntervalParameter = -11,  // the interval specification's transform parameter is missing
  kBadParameter = -12,          // the size or average demand transform parameter is missing
  kBadMethod = -15,
  kBadIntervalModel = -16,  // a model code the method does not take
  kBadSizeModel = -17,
  kBadAdemModel = -18,
  kBadIntervalWeights = -23,  // a weight or its bounds
  kBadSizeWeights = -24,
  kBadAdemWeights = -25,
  kBadIntervalBounds = -31,  // the forecast bounds of INTERVAL
  kBadSizeBounds = -32,      // of SIZE
  kBadAdemBounds = -33,      // of ADEM
  kBadRounding = -40,
  kNoRecord = -99,
};

// The status of a per-specification check for specification component (0 interval, 1 size,
// 2 average demand): the interval's status, less one per specification after it.
inline constexpr IdmOptionsStatus idmComponentStatus(IdmOptionsStatus interval, int32_t component) {
  return static_cast<IdmOptionsStatus>(static_cast<int32_t>(interval) - component);
}
static_assert(idmComponentStatus(IdmOptionsStatus::kBadIntervalTransform, 2) == IdmOptionsStatus::kBadAdemTransform);
static_assert(idmComponentStatus(IdmOptionsStatus::kBadIntervalModel, 1) == IdmOptionsStatus::kBadSizeModel);
static_assert(idmComponentStatus(IdmOptionsStatus::kBadIntervalWeights, 2) == IdmOptionsStatus::kBadAdemWeights);

// The number of an options status, as the message refusing the options shows it.
inline constexpr int32_t idmOptionsStatusCode(IdmOptionsStatus status) { return static_cast<int32_t>(status); }

// A selection list's document written (selWriteList).
enum class [[nodiscard]] SpecTextStatus : int32_t {
  kDone = 0,
  kTextFull = 2,  // the text could not grow (nothing is returned)
};

}  // namespace qtx
