/*
 * Keeps doubles in host utility files and can turn a file of rows into a file of columns without
 * needing room for all of it in memory. Files are created in pairs, filled by scratchWrite and
 * read back by record number or in sequence. scratchTranspose builds on the same seek and block
 * helpers and rereads its input once per block. Host refusals are reported where they happen, so
 * callers only need to act on the returned status.
 */
#include "host/util/scratch.h"

#include <algorithm>
#include <cstring>

#include "host/dataset.h"
#include "host/module.h"
#include "host/services.h"

namespace qtx {

namespace {

// Upper size in bytes of a transposition block, unless a single record is larger.
constexpr int64_t kBlockBytes = 2097152;

ScratchStatus createOne(void** handle) {
  HostMemberName request;
  std::memset(&request, 0, sizeof request);
  std::memset(request.libref, ' ', sizeof request.libref);
  std::memset(request.member, ' ', sizeof request.member);
  std::memcpy(request.memberType, "UTILITY ", 8);
  request.openMode = kUtilityFileFlags;
  HostStatus status = hostUtilityFileCreate(handle, &request);
  // A call that succeeds but leaves no handle is reported as kStatusBadObject.
  if (status < 0 || !*handle) {
    hostStatusReport(status < 0 ? status : kStatusBadObject);
    return ScratchStatus::kFailed;
  }
  return ScratchStatus::kDone;
}

// Seek, reporting a refusal.
bool seekTo(void* file, int64_t offset) {
  HostStatus status = hostStreamSeek(file, offset);
  if (status != 0) {
    hostStatusReport(status);
    return false;
  }
  return true;
}

}  // namespace

ScratchStatus scratchCreate(void** first, void** second) {
  if (!first || !second) return ScratchStatus::kBadArgument;
  if (createOne(first) != ScratchStatus::kDone) return ScratchStatus::kFailed;
  if (createOne(second) != ScratchStatus::kDone) return ScratchStatus::kFailed;
  return ScratchStatus::kDone;
}

ScratchStatus scratchReset(void* file) {
  if (!file) return ScratchStatus::kBadArgument;
  // Both seeks have to be accepted, in this order; a refused first one skips the second.
  if (!seekTo(file, 0) || !seekTo(file, -2)) return ScratchStatus::kFailed;
  return ScratchStatus::kDone;
}

ScratchStatus scratchWrite(void* file, int64_t n, const double* values) {
  if (n < 1 || !file || !values) return ScratchStatus::kBadArgument;
  HostStatus status = hostStreamWrite(file, values, n * 8);
  if (status != 0) {
    hostStatusReport(status);
    return ScratchStatus::kFailed;
  }
  return ScratchStatus::kDone;
}

ScratchReadStatus scratchReadRow(void* file, int64_t index, int32_t width, double* buffer) {
  // Row 3 of width 5 starts at byte 3 * 5 * 8 = 120. With index -1 no seek is made, so consecutive
  // rows follow one another.
  if (index < -1 || width < 1 || !file || !buffer) return ScratchReadStatus::kFailed;
  // Byte positions are 64-bit: index * width * 8 may pass 2^31.
  if (index >= 0 && !seekTo(file, index * static_cast<int64_t>(width) * 8)) return ScratchReadStatus::kSeekRefused;
  HostStatus status = hostStreamRead(file, buffer, static_cast<int64_t>(width) * 8);
  if (status != 0) {
    hostStatusReport(status);
    return ScratchReadStatus::kFailed;
  }
  return ScratchReadStatus::kDone;
}

// Both arguments must be at least 1. The answer is then at least 1 too, even for a record above
// kBlockBytes, so the caller can divide by it. With 500 records of 8000 bytes, 2097152 / 8000
// gives 262.
int64_t scratchBlockRecords(int64_t recordBytes, int64_t records) {
  int64_t bound = std::min(records * recordBytes, std::max(kBlockBytes, recordBytes));
  return std::min(bound / recordBytes, records);
}

TransposeStatus scratchTranspose(void* in, void* out, int32_t rows, int32_t length) {
  if (rows < 1 || length < 1 || !in || !out) return TransposeStatus::kBadArgument;
  if (scratchReset(out) != ScratchStatus::kDone) return TransposeStatus::kStreamFailed;
  HostPool* pool = hostContext()->defaultPool;
  auto* row = static_cast<double*>(hostPoolAlloc(pool, static_cast<int64_t>(length) * 8, kPoolFlagsWork4));
  if (!row) {
    hostConditionReport(static_cast<int64_t>(length) * 8);
    return TransposeStatus::kNoMemory;
  }
  int64_t b = static_cast<int64_t>(rows) * 8;
  int64_t d = scratchBlockRecords(b, length);
  // Rounds up: 500 records in blocks of 262 take 2 blocks, the second holding 238.
  int64_t blocks = (length + d - 1) / d;
  auto* block = static_cast<double*>(hostPoolAlloc(pool, b * d, kPoolFlagsWork4));
  if (!block) {
    hostConditionReport(b * d);
    hostPoolFree(pool, row, -1);
    return TransposeStatus::kNoMemory;
  }
  TransposeStatus result = TransposeStatus::kDone;
  for (int64_t k = 0; k < blocks && result == TransposeStatus::kDone; ++k) {
    int64_t s = k * d;
    int64_t e = std::min<int64_t>(length, s + d) - 1;
    // Each block needs columns s to e of every input row, so the input is read from the start
    // again.
    if (!seekTo(in, 0)) {
      result = TransposeStatus::kStreamFailed;
      break;
    }
    for (int32_t j = 0; j < rows; ++j) {
      HostStatus status = hostStreamRead(in, row, static_cast<int64_t>(length) * 8);
      if (status != 0) {
        hostStatusReport(status);
        result = statusIsEndOfFile(status) ? TransposeStatus::kEndedEarly : TransposeStatus::kStreamFailed;
        break;
      }
      // Value i of input row j becomes value j of output record i: with rows 3 and s 0, row[2] of
      // j 1 lands in block[7].
      for (int64_t i = s; i <= e; ++i) block[(i - s) * rows + j] = row[i];
    }
    if (result != TransposeStatus::kDone) break;
    HostStatus status = hostStreamWrite(out, block, (e - s + 1) * b);
    if (status != 0) {
      hostStatusReport(status);
      result = TransposeStatus::kStreamFailed;
    }
  }
  // Failures inside the loop come through here as well, so both buffers are freed.
  hostPoolFree(pool, block, -1);
  hostPoolFree(pool, row, -1);
  if (result != TransposeStatus::kDone) return result;
  if (!seekTo(out, 0)) return TransposeStatus::kStreamFailed;
  if (scratchReset(in) != ScratchStatus::kDone) return TransposeStatus::kStreamFailed;
  return TransposeStatus::kDone;
}

ScratchStatus scratchSpillCreate(ScratchSpill* spill, int32_t rowCount) {
  if (!spill) return ScratchStatus::kBadArgument;
  if (createOne(&spill->second) != ScratchStatus::kDone) return ScratchStatus::kFailed;
  if (createOne(&spill->first) != ScratchStatus::kDone) return ScratchStatus::kFailed;
  // rowCount is stored only once both files exist.
  spill->rowCount = rowCount;
  return ScratchStatus::kDone;
}

}  // namespace qtx
