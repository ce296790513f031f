// Scratch utility files of doubles: create, reset, append, read a record, transpose in blocks.
#pragma once

#include <cstdint>

#include "host/util/status.h"

namespace qtx {

int32_t scratchCreate(void** first, void** second);
int32_t scratchReset(void* file);
int32_t scratchWrite(void* file, int64_t n, const double* values);
// index -1 reads at the current position.
int32_t scratchReadRow(void* file, int64_t index, int32_t width, double* buffer);
// 0 done, 2 the input ended early, 3 out of memory, 4 a stream call failed, 5 bad arguments.
int32_t scratchTranspose(void* in, void* out, int32_t rows, int32_t length);

struct ScratchSpill {
  int32_t rowCount;
  int32_t pad;
  void* first;
  void* second;
};
int32_t scratchSpillCreate(ScratchSpill* spill, int32_t rowCount);

// Output records per transposition block for a given record size in bytes (exposed for tests).
int64_t scratchBlockRecords(int64_t recordBytes, int64_t records);

}  // namespace qtx
