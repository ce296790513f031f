/*
 * Steps a host cursor through a data set and brings each row's values into the buffers bound to
 * the record's list. The caller sets the record's object and list, calls dsStartRows once, then
 * repeats dsNextRow while it returns 1. Both work on the same record, and the current row is found
 * through the object's header.
 */
#include "host/util/dsread.h"

#include <cstring>

#include "host/services.h"

namespace qtx {

int32_t dsStartRows(DataSetRecord* record, int32_t mode, int32_t firstObservation) {
  void* object = record->object;
  void* list = record->list;
  // The clear would wipe the object and list the caller bound, so both are saved first and put
  // back.
  std::memset(record, 0, 80);
  record->object = object;
  record->list = list;
  record->mode = mode;
  record->firstObservation = firstObservation;
  return hostCursorStart(record);
}

int32_t dsNextRow(DataSetRecord* record) {
  auto* object = static_cast<HostDataSetHeader*>(record->object);
  if (!object) return 0;
  record->mode = kReadModeNext;
  record->flags |= kReadFlagCount;
  void* current;
  bool ownRoutine = !(object->flags & kDataSetNoNextRow) && object->nextRowDescriptor && object->nextRowDescriptor[0];
  if (ownRoutine) {
    auto routine = reinterpret_cast<int32_t (*)(DataSetRecord*)>(object->nextRowDescriptor[0]);
    int32_t status = routine(record);
    object->lastStatus = status;
    // With kDataSetExamineStatus set, even status 0 goes through hostCursorStatus, and only an
    // answer of 0 goes on to the row.
    if (status != 0 || (object->flags & kDataSetExamineStatus)) {
      int32_t answer = hostCursorStatus(record, status);
      if (answer != 0) return statusIsEndOfFile(answer) ? 0 : answer;
    } else {
      ++object->readCount;
      object->currentRow = record->currentRow;
    }
    current = object->currentRow;
  } else {
    int32_t status = hostCursorNext(record);
    if (status != 0) return statusIsEndOfFile(status) ? 0 : status;
    current = object->cursorRow;
  }
  // A successful move that leaves no row also counts as the end.
  if (!current) return 0;
  auto* list = static_cast<HostListHeader*>(record->list);
  if (list && (list->flags & 1) && list->source16 && static_cast<void**>(list->source16)[4] && list->transferDescriptor) {
    list->field48 = nullptr;
    list->field40 = static_cast<void**>(list->source16)[4];
    auto transfer = reinterpret_cast<int32_t (*)(void*)>(list->transferDescriptor[0]);
    int32_t status = transfer(list->transferDescriptor);
    if (status < 0) return status;
  } else if (list) {
    int32_t status = hostReadListFetch(list);
    if (status < 0) return status;
  }
  return 1;
}

}  // namespace qtx
