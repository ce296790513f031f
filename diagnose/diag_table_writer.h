// The table writer of the diagnose tables: the attribute records handed to the host's output
// objects, and one table by the writer protocol (columns, template binding, rows, close and
// delivery). Every failing call goes to wybCheckStatus, which stops the step unless the
// failure is benign.
#pragma once

#include <cstdint>
#include <cstring>

#include "diagnose/diag_state.h"
#include "host/services.h"
#include "host/util/lookup.h"
#include "host/wyb.h"
#include "host/wyb_attrs.h"

namespace qtx {
namespace dtab {

// Method numbers and attribute ids of the output objects.
enum WybMethod : int32_t {
  kMethodCreate = 147, kMethodTitle = 439, kMethodGroupOpen = 300, kMethodFactAdd = 164, kMethodColumn = 338,
  kMethodColumnsEnd = 298, kMethodBind = 422, kMethodRowAdd = 329, kMethodClose = 299, kMethodDeliver = 428,
};
enum WybAttributeId : uint16_t {
  kIdOutput = 0, kIdKind = 103, kIdName = 138, kIdLibrary = 143, kIdReturned = 144, kIdClass = 146,
  kIdMinusOne = 148, kIdSecondLabel = 267, kIdFormatOption = 270, kIdWidth = 272, kIdBuffer = 285,
  kIdGroup286 = 286, kIdValue = 287, kIdPath = 288, kIdDynamicName = 311, kIdCharLength = 289, kIdLabel = 296, kIdTemplate = 339,
  kIdFormat = 340, kIdDomain = 383, kIdGroup435 = 435, kIdGroup436 = 436, kIdTitleFlag = 440, kIdData = 504,
  kIdTitle = 577, kIdTitleOn = 2558,
};
enum ColumnKind : int32_t { kKindInt = 3, kKindLong = 4, kKindDouble = 5, kKindChar = 6 };

inline constexpr int32_t kSet = 761;
inline constexpr int32_t kStatusCell = 17;  // 16 characters and a zero byte

inline WybObject* manager(const DiagRunState* run) { return static_cast<WybObject*>(run->outputSession); }

inline void release(WybObject** object) {
  if (*object) wybClassOperation(*object, kWybReleaseObject);
  *object = nullptr;
}

// A blank-padded cell with a zero byte behind the text.
inline void cell(char* out, int32_t size, const char* text) {
  std::memset(out, ' ', static_cast<size_t>(size));
  out[size - 1] = '\0';
  size_t n = text ? std::strlen(text) : 0;
  if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
  if (n) std::memcpy(out, text, n);
}

// One table by the writer protocol: columns, template binding, rows, close and delivery.
class Table {
 public:
  Table(const DiagRunState* run, const char* name, int32_t label) : manager_(manager(run)) {
    std::strncpy(name_, name, sizeof name_ - 1);
    WybAttrs a;
    a.cstr(kIdLibrary, "wyb").cstr(kIdClass, "data").object(kIdReturned, nullptr).i32(kIdMinusOne, -1)
        .msg(kIdLabel, kSet, label).str(kIdName, name);
    wybCall(manager_, kMethodCreate, a);
    data_ = a.returned(kIdReturned);
  }
  bool ok() const { return data_ != nullptr; }
  void nameColumn(const char* name, char* buffer, int32_t width) {
    WybAttrs a;
    a.str(kIdName, name).i32(kIdCharLength, -32).buffer(kIdBuffer, buffer).i32(kIdWidth, width).i32(kIdKind, kKindChar);
    wybCall(data_, kMethodColumn, a);
  }
  void textColumn(const char* name, char* buffer, int32_t length) {
    WybAttrs a;
    a.str(kIdName, name).buffer(kIdBuffer, buffer).i32(kIdCharLength, -length).i32(kIdKind, kKindChar);
    wybCall(data_, kMethodColumn, a);
  }
  void numberColumn(const char* name, double* buffer, int32_t width, int32_t option) {
    WybAttrs a;
    a.str(kIdName, name).buffer(kIdBuffer, buffer).i32(kIdWidth, width).i32(kIdFormatOption, option)
        .i32(kIdKind, kKindDouble);
    wybCall(data_, kMethodColumn, a);
  }
  void intColumn(const char* name, int32_t* buffer, const char* format) {
    WybAttrs a;
    a.str(kIdName, name).buffer(kIdBuffer, buffer).cstr(kIdFormat, format).i32(kIdKind, kKindInt);
    wybCall(data_, kMethodColumn, a);
  }
  void countColumn(const char* name, int32_t* buffer, int32_t width) {
    WybAttrs a;
    a.str(kIdName, name).buffer(kIdBuffer, buffer).i32(kIdWidth, width).i32(kIdFormatOption, 0)
        .i32(kIdKind, kKindLong);
    wybCall(data_, kMethodColumn, a);
  }
  void column(WybAttrs& a) { wybCall(data_, kMethodColumn, a); }
  // dynamic names a template dynamic set to value (none when null).
  void bind(const char* templateName, const char* dynamic = nullptr, int32_t value = 0) {
    wybCall(data_, kMethodColumnsEnd);
    char path[64] = "qtx.qtxdiag.";
    std::strncat(path, templateName, sizeof path - std::strlen(path) - 1);
    WybAttrs a;
    a.object(kIdOutput, nullptr).object(kIdData, data_).str(kIdTemplate, path);
    if (dynamic) a.str(kIdDynamicName, dynamic).i32(kIdValue, value);
    wybCall(manager_, kMethodBind, a);
    output_ = a.returned(kIdOutput);
  }
  void row() { wybCall(data_, kMethodRowAdd); }
  void finish() {
    wybCall(data_, kMethodClose);
    WybAttrs a;
    a.object(kIdOutput, output_);
    wybCall(manager_, kMethodDeliver, a);
  }

 private:
  WybObject* manager_;
  WybObject* data_ = nullptr;
  WybObject* output_ = nullptr;
  char name_[32] = {};
};

inline void keyword(int32_t (*lookup)(int32_t, KeywordText*, LabelText*), int32_t code, char* out, int32_t size) {
  KeywordText k{};
  LabelText l{};
  lookup(code, &k, &l);
  char text[33];
  int32_t n = k.length > 32 ? 32 : k.length;
  std::memcpy(text, k.text, static_cast<size_t>(n));
  text[n] = '\0';
  cell(out, size, text);
}

// Digits of the hold-out length, at least four.
inline int32_t holdoutWidth(int32_t h) {
  int32_t digits = 1;
  for (int32_t v = h; v >= 10; v /= 10) ++digits;
  return digits < 4 ? 4 : digits;
}

struct SeriesName {
  char text[33];
  int32_t length;
  explicit SeriesName(const VariableRecord* series) {
    length = series->name.length > 32 ? 32 : series->name.length;
    cell(text, 33, "");
    std::memcpy(text, series->name.text, static_cast<size_t>(length));
  }
};

}  // namespace dtab
}  // namespace qtx
