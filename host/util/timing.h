// The timing data set: one row per timed operation with the series (or other object) name,
// the operation and the elapsed seconds.
#pragma once

#include <cstdint>

#include "host/context.h"

namespace qtx {

struct TimingRow {
  Name32 name;
  Name32 operation;
  double seconds;
};

struct TimingRecord {
  HostPool* pool;
  DataSetRecord* output;
  TimingRow row;            // the variables are bound to its texts and seconds
  int32_t failed;           // the data set could not be set up or written: no more rows
};

// 0 done or nothing to do, 1 a host condition is pending after the write list was created.
// A data set whose variables cannot be defined gets one warning and no rows.
int32_t timingDataSetCreate(HostPool* pool, const DataSetRecord* input, DataSetRecord* output, int32_t byCount,
                            const int32_t* byList, TimingRecord* record);
// Writes the rows in order; 0 always. After a failed write: one warning and no further rows.
int32_t timingRowWrite(TimingRecord* record, const TimingRow* rows, int32_t count);

}  // namespace qtx
