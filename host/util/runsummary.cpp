/*
 * Gathers summary rows in pool memory and later writes them to an output data set in one pass.
 * procSummaryCreate defines the variables against the record's own row member, procSummaryAddRow
 * appends copies to a growing array, and procSummaryWrite copies each stored row back into that
 * member before sending it out. The record therefore has to stay at the same address from create
 * to write. procSummaryFree comes last and returns the array to the pool.
 */
#include "host/util/runsummary.h"

#include <cstring>

#include "host/dataset.h"
#include "host/util/outvar.h"
#include "host/services.h"
#include "message_refs.h"

namespace qtx {
namespace {

constexpr int32_t kRowsPerBlock = 50;

// A null rows pointer makes later add and write calls answer kBadArgument.
void freeRows(RunSummaryRecord* record) {
  if (record->rows) hostPoolFree(record->pool, record->rows, -1);
  record->rows = nullptr;
  record->count = record->capacity = 0;
}

}  // namespace

RunSummaryStatus procSummaryCreate(HostPool* pool, void* byInput, DataSetRecord* output, int32_t byCount,
                                   const int32_t* byList, int32_t withVar, RunSummaryRecord* record) {
  if (!record || !output || !pool || (byCount > 0 && !byList)) return RunSummaryStatus::kBadArgument;
  // Whatever the record held is wiped, so it must not still own rows from an earlier create.
  std::memset(record, 0, sizeof *record);
  record->output = output;
  record->pool = pool;
  int64_t bytes = static_cast<int64_t>(kRowsPerBlock) * static_cast<int64_t>(sizeof(SummaryRow));
  record->rows = static_cast<SummaryRow*>(hostPoolAlloc(pool, bytes, kPoolFlagsWork4));
  if (!record->rows) {
    hostConditionReport(hostConditionPending());
    return RunSummaryStatus::kNoMemory;
  }
  record->capacity = kRowsPerBlock;
  int32_t by = byInput ? byCount : 0;
  if (by < 0) by = 0;
  void* list = nullptr;
  // Five variables are fixed; with two BY variables and withVar set the list is made for 1 + 2 + 5
  // = 8.
  int32_t status = hostWriteListCreate(output->object, (withVar ? 1 : 0) + by + 5, 0, &list);
  if (status >= 0 && list && by > 0) status = hostWriteListCopy(list, byInput, byList, by);
  if (status < 0 || !list) {
    freeRows(record);
    return RunSummaryStatus::kDefinitionFailed;
  }
  record->writeList = list;
  output->list = list;
  SummaryRow& row = record->row;
  // The blank fill also covers value, so that has to be set to 0 afterwards.
  std::memset(&row, ' ', sizeof row);
  row.value = 0;
  if (withVar) status = outVarDefine(list, "_VAR_", MSG719_VARIABLE, kVarCharacter, 32, row.variable.text);
  record->count = 0;
  // Each definition runs only if the one before succeeded, so the first failure survives to the
  // single check below.
  if (status >= 0) status = outVarDefine(list, "_SOURCE_", MSG719_SOURCE, kVarCharacter, 32, row.source.text);
  if (status >= 0) status = outVarDefine(list, "_NAME_", MSG719_NAME, kVarCharacter, 32, row.name.text);
  if (status >= 0) status = outVarDefine(list, "_LABEL_", MSG719_LABEL, kVarCharacter, 256, row.label.text);
  if (status >= 0) status = outVarDefine(list, "_STAGE_", MSG719_STAGE, kVarCharacter, 32, row.stage.text);
  if (status >= 0) status = outVarDefine(list, "_VALUE_", MSG719_VALUE, kVarNumeric, 8, &row.value);
  if (status < 0) {
    freeRows(record);
    return RunSummaryStatus::kDefinitionFailed;
  }
  HostLabelText label;
  std::memset(label.text, ' ', sizeof label.text);
  int32_t n = hostMessageTextGet(label.text, static_cast<int32_t>(sizeof label.text), MSG719_RUN_SUMMARY);
  label.length = static_cast<uint16_t>(n < 0 ? 0 : (n > 256 ? 256 : n));
  if (hostDataSetAttrGet(output->object, kAttrSetLabel, &label) < 0) {
    freeRows(record);
    return RunSummaryStatus::kDefinitionFailed;
  }
  status = hostWriteListCommit(list);
  if (status < 0) {
    freeRows(record);
    return RunSummaryStatus::kDefinitionFailed;
  }
  // A pending condition is tested before a positive commit status, so it wins and gives kNoMemory.
  if (int32_t pending = hostConditionPending(); pending != 0) {
    hostConditionReport(pending);
    return RunSummaryStatus::kNoMemory;
  }
  if (status > 0) {
    freeRows(record);
    return RunSummaryStatus::kDefinitionFailed;
  }
  return RunSummaryStatus::kDone;
}

RunSummaryStatus procSummaryAddRow(RunSummaryRecord* record, const SummaryRow* row) {
  if (!record || !row) return RunSummaryStatus::kBadArgument;
  if (!record->rows) return RunSummaryStatus::kBadArgument;
  if (record->count >= record->capacity) {
    int64_t size = static_cast<int64_t>(sizeof(SummaryRow));
    int32_t room = record->capacity + kRowsPerBlock;
    // Room grows by 50 rows, from 50 to 100 at the 51st row. The old pointer and capacity are
    // replaced only after success.
    void* grown = hostPoolRealloc(record->pool, record->rows, record->capacity * size, room * size, 4);
    if (!grown) {
      // The rows collected so far stay where they are and are still written.
      hostConditionReport(hostConditionPending());
      return RunSummaryStatus::kNoMemory;
    }
    record->rows = static_cast<SummaryRow*>(grown);
    record->capacity = room;
  }
  record->rows[record->count++] = *row;
  return RunSummaryStatus::kDone;
}

RunSummaryStatus procSummaryWrite(RunSummaryRecord* record) {
  if (!record || !record->rows) return RunSummaryStatus::kBadArgument;
  // count is left as it is, so a second call would write the same rows again.
  for (int32_t i = 0; i < record->count; ++i) {
    record->row = record->rows[i];
    if (outRowWrite(record->output) < 0) return RunSummaryStatus::kRowNotWritten;
  }
  return RunSummaryStatus::kDone;
}

RunSummaryStatus procSummaryFree(RunSummaryRecord* record) {
  if (!record || !record->pool) return RunSummaryStatus::kBadArgument;
  if (record->rows) hostPoolFree(record->pool, record->rows, -1);
  // The cleared pool makes a second free answer kBadArgument instead of releasing the rows twice.
  std::memset(record, 0, sizeof *record);
  return RunSummaryStatus::kDone;
}

}  // namespace qtx
