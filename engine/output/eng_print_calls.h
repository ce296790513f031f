// Attribute lists and the common calls of the engine's table and graph writers.
#pragma once

#include <cstring>

#include "host/services.h"
#include "host/wyb.h"
#include "host/wyb_attrs.h"
#include "engine/output/eng_print.h"
#include "message_refs.h"

namespace qtx::etab {

inline constexpr int32_t kSet = 773;
inline constexpr int32_t kModelSet = 743;

// A catalog message as a name of message_refs.h gives it ({MSG773_ESTIMATE}): the labels of a
// table's rows or columns, one message each.
struct MessageRef {
  int32_t set;
  int32_t number;
};
// The marks of the selection tables: a candidate chosen, not chosen, left out.
inline constexpr MessageRef kMarkLabels[3] = {{MSG773_YES}, {MSG773_NO}, {MSG773_EXCLUDED}};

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
template <size_t N>
int32_t messageText(char (&field)[N], MessageRef message) {
  return messageText(field, message.set, message.number);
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
  WybAttrs a;
  a.host(138, objectName).msg(296, kSet, labelNumber).host(339, path).list(2829, list, s->variableFacts ? 2 : 1);
  add(a);
  wybCall(s->manager, 2826, a);
}

}  // namespace qtx::etab
