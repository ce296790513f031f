// The combination extension "qkecfc": its weight check, which the diagnose step applies to
// the user weights of a COMBINE statement before it writes them into combination lists.
#include <cmath>

#include "host/qkecfc.h"
#include "platform/extensions/registry.h"

namespace qtx::platform {
namespace {

int32_t checkWeights(CombineExtension*, int32_t count, double* weights) {
  if (count < 1 || !weights) return -2;
  // The mean rather than the sum: huge weights must not overflow (the step traps overflow).
  double mean = 0;
  for (int32_t i = 0; i < count; ++i) {
    double w = weights[i];
    // Missing values are NaNs: they fail the finiteness test like any other NaN.
    if (!std::isfinite(w) || w < 0) return -1;
    mean += w / count;
  }
  if (!(mean > 0)) return -2;
  if (std::fabs(mean - 1.0 / count) <= 1e-12 / count) return 0;
  for (int32_t i = 0; i < count; ++i) weights[i] = weights[i] / count / mean;
  return 1;
}

void release(HostExtensionObject* self) { delete reinterpret_cast<CombineExtension*>(self); }

HostExtensionObject* create(HostExtensionServices*) {
  auto* e = new CombineExtension{};
  e->release = &release;
  e->checkWeights = &checkWeights;
  return reinterpret_cast<HostExtensionObject*>(e);
}

}  // namespace

QTX_EXTENSION(u"qkecfc", create);

}  // namespace qtx::platform
