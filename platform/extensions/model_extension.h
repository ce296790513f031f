// What the model extensions share: the host object that hands out a factory, and a component
// collection over records made ready by the model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/extension.h"
#include "host/module.h"
#include "numeric/basics.h"
#include "platform/session/session.h"

namespace qtx::platform {

// Values the extensions treat as absent: every coded missing value, NaN and infinity.
inline bool isMissing(double v) { return numIsNonFinite(v); }

// Components handed out in the order they were added (host/extension.h).
using qtx::RecordComponents;

// A result array handed out in place, from period 0.
inline int32_t extShareArray(const std::vector<double>* a, ExtArray* out) {
  if (!a || !out) return kExtFailed;
  *out = {static_cast<int32_t>(a->size()), 0, const_cast<double*>(a->data())};
  return kExtOk;
}

// A result array copied into the caller's block within its count (missing past the array).
inline int32_t extCopyArray(const std::vector<double>* a, ExtArray* out) {
  if (!a || !out || out->count < 0 || out->start < 0 || (out->count > 0 && !out->values)) return kExtFailed;
  for (int32_t i = 0; i < out->count; ++i) {
    size_t p = static_cast<size_t>(out->start) + static_cast<size_t>(i);
    out->values[i] = p < a->size() ? (*a)[p] : kMissing;
  }
  return kExtOk;
}

// The host object of a model extension: one factory, released with the object. Extensions
// whose model code takes memory through the host context attach this program's context first.
template <class Factory>
HostExtensionObject* createModelExtension(bool attachContext) {
  struct Extension {
    ModelExtensionObject object;
    Factory factory;
  };
  if (attachContext && !hostContext()) hostModuleAttach(session().context(), nullptr);
  auto* e = new Extension();
  e->object.common.release = [](HostExtensionObject* self) { delete reinterpret_cast<Extension*>(self); };
  e->object.mark = kModelExtensionMark;
  e->object.factory = &e->factory;
  return &e->object.common;
}

}  // namespace qtx::platform
