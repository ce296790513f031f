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

// Components handed out in the order they were added; info is what next() reports for each.
class RecordComponents final : public ExtComponentCollection {
 public:
  void add(const ExtComponentRecord& record, const void* info = nullptr) { items_.push_back({record, info}); }
  int32_t count() override { return static_cast<int32_t>(items_.size()); }
  int32_t next(const void** info, ExtComponentRecord* record) override {
    if (!record) return kExtFailed;
    if (info) *info = nullptr;
    if (at_ >= items_.size()) return 1;
    const Item& item = items_[at_++];
    *record = item.record;
    if (info) *info = item.info;
    return kExtOk;
  }
  int32_t rewind() override {
    at_ = 0;
    return kExtOk;
  }
  void release() override { delete this; }

 private:
  struct Item {
    ExtComponentRecord record;
    const void* info;
  };
  std::vector<Item> items_;
  size_t at_ = 0;
};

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
