/*
 * Sets up a data set with the BY variables plus name, operation and seconds, then writes timing
 * rows to it. Creation binds the last three columns to the row inside the TimingRecord, and
 * writing copies each row there first, so the record must stay at one address from creation to the
 * last write. Both steps share the record's failed flag: once it is set, no more rows are written
 * and no second warning appears.
 */
#include "host/util/timing.h"

#include <cstring>

#include "host/util/outvar.h"
#include "host/dataset.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "message_refs.h"

namespace qtx {
namespace {

// Warns once that the timing data set gets no (more) rows.
void timingFailed(TimingRecord* record) {
  if (record->failed) return;
  record->failed = 1;
  const ZtsDataSetNames* names = dataSetNames(record->output);
  hostMessageIssue(MSG761_TIMING_DATA_SET_CANNOT_WRITTEN, static_cast<int32_t>(strTrimLength(names->library, 8)), names->library,
                   static_cast<int32_t>(names->member.length > 32 ? 32 : names->member.length), names->member.text);
}

}  // namespace

int32_t timingDataSetCreate(HostPool* pool, const DataSetRecord* input, DataSetRecord* output, int32_t byCount,
                            const int32_t* byList, TimingRecord* record) {
  // Without an output object the record is left exactly as the caller passed it.
  if (!output || !output->object || !record) return 0;
  void* list = nullptr;
  int32_t status = hostWriteListCreate(output->object, byCount + 3, 0, &list);
  if (hostConditionPending() != 0) return 1;
  output->list = list;
  record->pool = pool;
  // timingFailed reads output and failed, so both must be set before the first path that can call
  // it.
  record->output = output;
  record->failed = 0;
  std::memset(&record->row, 0, sizeof record->row);
  std::memset(record->row.name.text, ' ', 32);
  std::memset(record->row.operation.text, ' ', 32);
  if (status < 0 || !list) {
    timingFailed(record);
    return 0;
  }
  if (byCount > 0 && input && input->object) {
    if (hostWriteListCopy(list, input->object, byList, byCount) < 0) status = -1;
  }
  // A negative status skips the remaining definitions and the commit, and ends in the single
  // warning below.
  if (status >= 0) status = outVarDefine(list, "_NAME_", MSG762_NAME, kVarCharacter, 32, record->row.name.text);
  if (status >= 0)
    status = outVarDefine(list, "_OPERATION_", MSG762_OPERATION, kVarCharacter, 32, record->row.operation.text);
  if (status >= 0) status = outVarDefine(list, "_TIME_", MSG762_TIME_SECONDS, kVarNumeric, 8, &record->row.seconds);
  if (status >= 0) status = hostWriteListCommit(list);
  // Rows written against a list the host refused would be lost one by one: say so once.
  if (status < 0) timingFailed(record);
  return 0;
}

int32_t timingRowWrite(TimingRecord* record, const TimingRow* rows, int32_t count) {
  if (!record || !rows || !record->output || !record->output->object || count <= 0 || record->failed) return 0;
  for (int32_t i = 0; i < count; ++i) {
    // The host takes the values from the bound row, not from the caller's array.
    record->row = rows[i];
    if (outRowWrite(record->output) < 0) {
      timingFailed(record);
      return 0;
    }
  }
  return 0;
}

}  // namespace qtx
