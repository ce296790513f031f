// The combination host extension "qkecfc" as the diagnose step uses it: operation n of the
// extension object stands in word n + 2 (word 2 releases it). Operation 1 creates the
// engine's combination models; the diagnose step calls operation 2 on the user weights of a
// COMBINE statement.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/extension.h"

namespace qtx {

struct CombineExtension {
  void* word0;
  void* word1;
  // Word 2 has the type every extension object's release has: the host's cache calls it so.
  void (*release)(HostExtensionObject* self);  // word 2
  void* createModel;                        // word 3: operation 1 (the engine's)
  // word 4: operation 2. Checks the weights and scales them in place to sum to one:
  // 0 they were usable as given; 1 they were scaled; -1 a weight is negative, missing or not
  // finite; -2 there is no weight or all are zero.
  int32_t (*checkWeights)(CombineExtension* self, int32_t count, double* weights);
};
static_assert(offsetof(CombineExtension, release) == 16);
static_assert(offsetof(CombineExtension, checkWeights) == 32);

inline constexpr char16_t kCombineExtensionName[] = u"qkecfc";
inline constexpr int64_t kCombineExtensionNameLength = 6;

}  // namespace qtx
