// The attribute list of a call of an output object's method, built in place, and the call
// itself. The values are the caller's: texts and buffers must outlive the call.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/services.h"
#include "host/wyb.h"

namespace qtx {

// Self is the list's own type, so that a user may add setters of its own and still chain.
template <class Self>
class WybAttrList {
 public:
  Self& cstr(uint16_t id, const char* s) {
    WybAttribute& a = add(id, kWybText);
    a.value.text.length = static_cast<uint16_t>(std::strlen(s));
    a.value.text.data = s;
    return self();
  }
  Self& host(uint16_t id, void* hostString) {
    add(id, kWybHostString).value.object = hostString;
    return self();
  }
  Self& str(uint16_t id, const char* s, int32_t length) {
    return host(id, hostStringFromText(s, length < 0 ? 0 : length));
  }
  Self& str(uint16_t id, const char* s) { return str(id, s, static_cast<int32_t>(std::strlen(s))); }
  Self& msg(uint16_t id, int32_t set, int32_t number) { return host(id, hostStringFromMessage(set, number)); }
  Self& msgArg(uint16_t id, int32_t set, int32_t number, const char* arg, int32_t length) {
    return host(id, hostStringFromMessageArg(set, number, length, arg));
  }
  Self& i32(uint16_t id, int32_t v) {
    add(id, kWybInt32).value.int32 = v;
    return self();
  }
  Self& i32At(uint16_t id, int32_t* v) {
    add(id, kWybInt32Ref).value.object = v;
    return self();
  }
  Self& count(uint16_t id, int64_t v) {
    add(id, kWybCount).value.count = v;
    return self();
  }
  Self& real(uint16_t id, double v) {
    add(id, kWybDouble).value.real = v;
    return self();
  }
  Self& character(uint16_t id, char c) {
    add(id, kWybChar).value.character = c;
    return self();
  }
  Self& boolean(uint16_t id, bool v) {
    add(id, kWybBoolean).value.boolean.value = v ? 1 : 0;
    return self();
  }
  Self& object(uint16_t id, void* o) {
    add(id, kWybObjectRef).value.object = o;
    return self();
  }
  // Where the method puts an object it hands back; null: no place (nothing is handed back).
  Self& place(uint16_t id, WybObject** p) {
    if (p) *p = nullptr;
    add(id, kWybReturnedObject).value.object = p;
    return self();
  }
  Self& buffer(uint16_t id, void* p) {
    add(id, kWybBuffer).value.buffer = p;
    return self();
  }
  Self& list(uint16_t id, WybObject** objects, uint16_t n) {
    WybAttribute& a = add(id, kWybObjectList);
    a.value.text.length = n;
    a.value.text.data = objects;
    return self();
  }
  Self& labels(uint16_t id, char* p) {
    add(id, kWybLabels).value.object = p;
    return self();
  }
  Self& matrix(uint16_t id, double* p) {
    add(id, kWybMatrix).value.object = p;
    return self();
  }
  // Template dynamics: a name and its value.
  Self& dyn(const char* name, const char* text, int32_t length) { return str(311, name).str(287, text, length); }
  Self& dyn(const char* name, const char* text) { return str(311, name).str(287, text); }
  Self& dynInt(const char* name, int32_t v) { return str(311, name).i32(287, v); }
  Self& dynCount(const char* name, int64_t v) { return str(311, name).count(287, v); }
  Self& dynReal(const char* name, double v) { return str(311, name).real(287, v); }

  WybAttribute* data() { return list_; }
  int32_t size() const { return count_; }
  WybObject* returned(uint16_t id) const {
    for (int32_t i = 0; i < count_; ++i)
      if (list_[i].id == id) return static_cast<WybObject*>(list_[i].value.object);
    return nullptr;
  }

 private:
  Self& self() { return static_cast<Self&>(*this); }
  WybAttribute& add(uint16_t id, uint16_t type) {
    // A full list is a writer's mistake; the last record is reused rather than overrun.
    WybAttribute& a = list_[count_ < kRoom ? count_++ : kRoom - 1];
    a = WybAttribute{};
    a.id = id;
    a.type = type;
    return a;
  }
  static constexpr int32_t kRoom = 48;
  WybAttribute list_[kRoom];
  int32_t count_ = 0;
};

class WybAttrs : public WybAttrList<WybAttrs> {};

// Calls a method; a negative status goes to the status check, which stops the step unless
// the status is benign.
template <class Self>
HostStatus wybCall(WybObject* object, int32_t method, WybAttrList<Self>& attrs) {
  const HostStatus s = wybMethodCall(object, nullptr, method, attrs.size(), attrs.data());
  if (s < 0) wybCheckStatus(s);
  return s;
}
inline HostStatus wybCall(WybObject* object, int32_t method) {
  WybAttrs none;
  return wybCall(object, method, none);
}

}  // namespace qtx
