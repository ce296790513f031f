// Attribute lists and the common calls of the engine's table and graph writers.
#pragma once

#include <cstring>

#include "host/services.h"
#include "host/wyb.h"
#include "engine/output/eng_print.h"

namespace qtx::etab {

inline constexpr int32_t kSet = 773;
inline constexpr int32_t kModelSet = 743;

class Attrs {
 public:
  Attrs& cstr(uint16_t id, const char* s) {
    WybAttribute& a = add(id, kWybText);
    a.value.text.length = static_cast<uint16_t>(std::strlen(s));
    a.value.text.data = s;
    return *this;
  }
  Attrs& host(uint16_t id, void* hostString) {
    add(id, kWybHostString).value.object = hostString;
    return *this;
  }
  Attrs& str(uint16_t id, const char* s, int32_t length) {
    return host(id, hostStringFromText(s, length < 0 ? 0 : length));
  }
  Attrs& str(uint16_t id, const char* s) { return str(id, s, static_cast<int32_t>(std::strlen(s))); }
  Attrs& msg(uint16_t id, int32_t set, int32_t number) { return host(id, hostStringFromMessage(set, number)); }
  Attrs& msgArg(uint16_t id, int32_t set, int32_t number, const char* arg, int32_t length) {
    return host(id, hostStringFromMessageArg(set, number, length, arg));
  }
  Attrs& i32(uint16_t id, int32_t v) {
    add(id, kWybInt32).value.int32 = v;
    return *this;
  }
  Attrs& count(uint16_t id, int64_t v) {
    add(id, kWybCount).value.count = v;
    return *this;
  }
  Attrs& real(uint16_t id, double v) {
    add(id, kWybDouble).value.real = v;
    return *this;
  }
  Attrs& boolean(uint16_t id, bool v) {
    add(id, kWybBoolean).value.boolean.value = v ? 1 : 0;
    return *this;
  }
  Attrs& object(uint16_t id, void* o) {
    add(id, kWybObjectRef).value.object = o;
    return *this;
  }
  Attrs& place(uint16_t id, WybObject** p) {
    *p = nullptr;
    add(id, kWybReturnedObject).value.object = p;
    return *this;
  }
  Attrs& buffer(uint16_t id, void* p) {
    add(id, kWybBuffer).value.buffer = p;
    return *this;
  }
  Attrs& list(uint16_t id, WybObject** objects, uint16_t n) {
    WybAttribute& a = add(id, kWybObjectList);
    a.value.text.length = n;
    a.value.text.data = objects;
    return *this;
  }
  // Template dynamics.
  Attrs& dyn(const char* name, const char* text, int32_t length) { return str(311, name).str(287, text, length); }
  Attrs& dyn(const char* name, const char* text) { return str(311, name).str(287, text); }
  Attrs& dynInt(const char* name, int32_t v) { return str(311, name).i32(287, v); }
  Attrs& dynCount(const char* name, int64_t v) { return str(311, name).count(287, v); }
  Attrs& dynReal(const char* name, double v) { return str(311, name).real(287, v); }
  WybAttribute* data() { return list_; }
  int32_t size() const { return count_; }
  WybObject* returned(uint16_t id) const {
    for (int32_t i = 0; i < count_; ++i)
      if (list_[i].id == id) return static_cast<WybObject*>(list_[i].value.object);
    return nullptr;
  }

 private:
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

// Calls a method; a negative status goes to the status check, which returns only for the
// benign status.
inline void call(WybObject* object, int32_t method, Attrs& a) {
  const HostStatus s = wybMethodCall(object, nullptr, method, a.size(), a.data());
  if (s < 0) wybCheckStatus(s);
}
inline void call(WybObject* object, int32_t method) {
  Attrs none;
  call(object, method, none);
}

inline bool active(const OutputSession* s) { return s && s->manager; }

// A text field from a C string (blank padded, length stored).
template <size_t N>
void setText(int16_t& length, char (&field)[N], const char* text, int32_t n) {
  std::memset(field, ' ', N);
  if (n < 0) n = 0;
  if (n > static_cast<int32_t>(N)) n = static_cast<int32_t>(N);
  if (n > 0) std::memcpy(field, text, static_cast<size_t>(n));
  length = static_cast<int16_t>(n);
}

// The text of a catalog message into a field; its length.
template <size_t N>
int32_t messageText(char (&field)[N], int32_t set, int32_t number) {
  char buffer[N + 1];
  std::memset(field, ' ', N);
  int32_t n = hostMessageTextGet(buffer, static_cast<int32_t>(sizeof buffer), set, number);
  if (n < 0) n = 0;
  if (n > static_cast<int32_t>(N)) n = static_cast<int32_t>(N);
  std::memcpy(field, buffer, static_cast<size_t>(n));
  return n;
}

// A time value as a column label: in the time ID's format when it has one.
void* timeLabel(const OutputSession* s, double value);

// Data object on the manager, its label a message of the given set.
WybObject* dataCreate(OutputSession* s, void* objectName, int32_t labelSet, int32_t labelNumber);
// Ends the columns, binds the template with the given dynamics (appended by the caller to the
// attribute list that starts with the output object, data object and template) and returns the
// output object.
void closeAndDeliver(OutputSession* s, WybObject*& data, WybObject*& output);
// Renders a graph on the manager from the graph data object (and the Variable fact list):
// name, label, template, data list, then the dynamics that add() appends. Nothing without a
// graph data object.
template <class AddDynamics>
void graphRender(OutputSession* s, const char* name, int32_t labelNumber, AddDynamics add) {
  if (!active(s) || !s->graphData) return;
  void* objectName = nullptr;
  void* path = nullptr;
  etabObjectPathBuild(s, name, 2, 0, &objectName, &path);
  WybObject* list[2] = {s->graphData, s->variableFacts};
  Attrs a;
  a.host(138, objectName).msg(296, kSet, labelNumber).host(339, path).list(2829, list, s->variableFacts ? 2 : 1);
  add(a);
  call(s->manager, 2826, a);
}

}  // namespace qtx::etab
