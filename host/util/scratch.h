// Scratch utility files of doubles: create, reset, append, read a record, transpose in blocks.
#pragma once

#include <cstdint>

#include "host/util/status.h"

namespace qtx {

ScratchStatus scratchCreate(void** first, void** second);
ScratchStatus scratchReset(void* file);
ScratchStatus scratchWrite(void* file, int64_t n, const double* values);
// index -1 reads at the current position.
ScratchReadStatus scratchReadRow(void* file, int64_t index, int32_t width, double* buffer);
TransposeStatus scratchTranspose(void* in, void* out, int32_t rows, int32_t length);

struct ScratchSpill {
  int32_t rowCount;
  int32_t pad;
  void* first;
  void* second;
};
ScratchStatus scratchSpillCreate(ScratchSpill* spill, int32_t rowCount);

// Output records per transposition block for a given record size in bytes (exposed for tests).
int64_t scratchBlockRecords(int64_t recordBytes, int64_t records);

}  // namespace qtx
