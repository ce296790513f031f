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

// kBadArgument, kNoMemory (or a pending host condition) or kDefinitionFailed when it cannot be
// made.
RunSummaryStatus procSummaryCreate(HostPool* pool, void* byInput, DataSetRecord* output, int32_t byCount, const int32_t* byList,
                                   int32_t withVar, RunSummaryRecord* record);
// kNoMemory keeps the rows collected so far.
RunSummaryStatus procSummaryAddRow(RunSummaryRecord* record, const SummaryRow* row);
// kDone also without rows; kBadArgument when the record or its rows are null; kRowNotWritten
// when the host refused a row.
RunSummaryStatus procSummaryWrite(RunSummaryRecord* record);
// kBadArgument when the record or its pool is null.
RunSummaryStatus procSummaryFree(RunSummaryRecord* record);

}  // namespace qtx
