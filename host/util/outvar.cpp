/*
 * Defines variables on a host write list and sends finished rows to the data set. outVarDefine
 * ties each variable to a caller's buffer, so the buffer has to stay in place until the last
 * outRowWrite, which moves the bound values and then writes the observation. The name helpers keep
 * fixed 32-character fields blank-padded with a separate length.
 */
#include "host/util/outvar.h"

#include <cstring>

#include "host/dataset.h"
#include "host/services.h"
#include "host/util/strings.h"

namespace qtx {

int32_t outVarDefine(void* list, const char* name, int32_t labelSet, int32_t labelNumber, uint8_t type,
                     int32_t length, void* buffer, const char* labelText, const char* formatName,
                     int32_t formatWidth) {
  VariableDescriptor d;
  hostVariableDescInit(&d);
  char label[256];
  std::memset(label, ' ', sizeof label);
  int32_t labelLength = 0;
  if (labelSet != 0) {
    labelLength = hostMessageTextGet(label, static_cast<int32_t>(sizeof label), labelSet, labelNumber);
  } else if (labelText) {
    labelLength = static_cast<int32_t>(std::strlen(labelText));
    if (labelLength > 256) labelLength = 256;
    std::memcpy(label, labelText, static_cast<size_t>(labelLength));
  }
  // The catalog call's answer is used as a length, so it is held to 0 to 256, the size of label.
  if (labelLength < 0) labelLength = 0;
  if (labelLength > 256) labelLength = 256;
  d.name = name;
  d.nameLength = static_cast<uint16_t>(std::strlen(name));
  d.label = label;
  d.labelLength = static_cast<uint16_t>(labelLength);
  d.type = type;
  // A numeric variable is 8 bytes whatever length was passed.
  d.length = type == kVarNumeric ? 8 : length;
  if (formatName) {
    uint16_t n = static_cast<uint16_t>(strTrimLength(formatName, static_cast<int64_t>(std::strlen(formatName))));
    variableFormatSet(&d, formatName, n, formatWidth, 0);
  }
  return hostWriteListDefine(list, &d, buffer, type == kVarNumeric ? 8 : length);
}

int32_t outRowWrite(DataSetRecord* record) {
  if (!record || !record->object) return kStatusBadObject;
  auto* list = static_cast<HostListHeader*>(record->list);
  // Flag 2 plus a routine selects the list's own transfer; otherwise the host stores the values. A
  // negative status from either returns before the observation is written.
  if (list && (list->flags & 2) && list->transferDescriptor && list->transferDescriptor[0]) {
    auto transfer = reinterpret_cast<int32_t (*)(void*)>(list->transferDescriptor[0]);
    int32_t status = transfer(list->transferDescriptor);
    if (status < 0) return status;
  } else if (list) {
    int32_t status = hostWriteListStore(list);
    if (status < 0) return status;
  }
  return hostObservationWrite(record);
}

void nameSet(Name32* name, const char* text, int32_t length) {
  if (length < 0) length = 0;
  if (length > 32) length = 32;
  std::memset(name->text, ' ', sizeof name->text);
  if (length > 0) std::memmove(name->text, text, static_cast<size_t>(length));
  name->length = static_cast<uint16_t>(length);
}

void nameSet(Name32* name, const char* text) { nameSet(name, text, static_cast<int32_t>(std::strlen(text))); }

int32_t nameTrimmed(const Name32& name) {
  // The cap keeps the scan inside the 32-character field. "AB  " stored with length 4 gives 2.
  int32_t n = name.length > 32 ? 32 : name.length;
  return static_cast<int32_t>(strTrimLength(name.text, n));
}

}  // namespace qtx
