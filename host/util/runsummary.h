// The run summary data set: one row per counted quantity of a step, each with its source,
// name, label, stage and value. Rows are collected in memory and written in one pass.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "host/util/lookup.h"
#include "host/util/status.h"

namespace qtx {

struct SummaryRow {
  Name32 name;
  LabelText label;
  Name32 variable;
  Name32 source;
  Name32 stage;
  double value;
};

struct RunSummaryRecord {
  HostPool* pool;
  SummaryRow row;           // the variables are bound to its texts and value
  void* writeList;
  DataSetRecord* output;
  int32_t count;
  int32_t capacity;
  SummaryRow* rows;
};

// 0 done; -2 bad arguments; -3 out of memory or a pending host condition; -1 a failed definition.
int32_t procSummaryCreate(HostPool* pool, void* byInput, DataSetRecord* output, int32_t byCount, const int32_t* byList,
                          int32_t withVar, RunSummaryRecord* record);
// 0 added; -2 null arguments; -3 out of memory (the rows collected so far are kept).
int32_t procSummaryAddRow(RunSummaryRecord* record, const SummaryRow* row);
// 0 written (also without rows); -2 when the record or its rows are null; a negative host
// status when a row could not be written.
int32_t procSummaryWrite(RunSummaryRecord* record);
// 0 freed; -2 when the record or its pool is null.
int32_t procSummaryFree(RunSummaryRecord* record);

}  // namespace qtx
