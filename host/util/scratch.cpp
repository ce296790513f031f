#include "host/util/scratch.h"

#include <algorithm>
#include <cstring>

#include "host/dataset.h"
#include "host/module.h"
#include "host/services.h"

namespace qtx {

namespace {

constexpr int64_t kBlockBytes = 2097152;

int32_t createOne(void** handle) {
  HostMemberName request;
  std::memset(&request, 0, sizeof request);
  std::memset(request.libref, ' ', sizeof request.libref);
  std::memset(request.member, ' ', sizeof request.member);
  std::memcpy(request.memberType, "UTILITY ", 8);
  request.openMode = kUtilityFileFlags;
  HostStatus status = hostUtilityFileCreate(handle, &request);
  if (status < 0 || !*handle) {
    hostStatusReport(status < 0 ? status : kStatusBadObject);
    return kScratchFailed;
  }
  return 0;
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

int32_t scratchCreate(void** first, void** second) {
  if (!first || !second) return kScratchBadArgument;
  if (createOne(first) != 0) return kScratchFailed;
  if (createOne(second) != 0) return kScratchFailed;
  return 0;
}

int32_t scratchReset(void* file) {
  if (!file) return kScratchBadArgument;
  if (!seekTo(file, 0) || !seekTo(file, -2)) return kScratchFailed;
  return 0;
}

int32_t scratchWrite(void* file, int64_t n, const double* values) {
  if (n < 1 || !file || !values) return kScratchBadArgument;
  HostStatus status = hostStreamWrite(file, values, n * 8);
  if (status != 0) {
    hostStatusReport(status);
    return kScratchFailed;
  }
  return 0;
}

int32_t scratchReadRow(void* file, int64_t index, int32_t width, double* buffer) {
  if (index < -1 || width < 1 || !file || !buffer) return kScratchFailed;
  // Byte positions are 64-bit: index * width * 8 may pass 2^31.
  if (index >= 0 && !seekTo(file, index * static_cast<int64_t>(width) * 8)) return kScratchSeekRefused;
  HostStatus status = hostStreamRead(file, buffer, static_cast<int64_t>(width) * 8);
  if (status != 0) {
    hostStatusReport(status);
    return kScratchFailed;
  }
  return 0;
}

int64_t scratchBlockRecords(int64_t recordBytes, int64_t records) {
  int64_t bound = std::min(records * recordBytes, std::max(kBlockBytes, recordBytes));
  return std::min(bound / recordBytes, records);
}

int32_t scratchTranspose(void* in, void* out, int32_t rows, int32_t length) {
  if (rows < 1 || length < 1 || !in || !out) return kScratchTransposeBadArgument;
  if (scratchReset(out) != 0) return kScratchStreamFailed;
  HostPool* pool = hostContext()->defaultPool;
  auto* row = static_cast<double*>(hostPoolAlloc(pool, static_cast<int64_t>(length) * 8, kPoolFlagsWork4));
  if (!row) {
    hostConditionReport(static_cast<int64_t>(length) * 8);
    return kScratchNoMemory;
  }
  int64_t b = static_cast<int64_t>(rows) * 8;
  int64_t d = scratchBlockRecords(b, length);
  int64_t blocks = (length + d - 1) / d;
  auto* block = static_cast<double*>(hostPoolAlloc(pool, b * d, kPoolFlagsWork4));
  if (!block) {
    hostConditionReport(b * d);
    hostPoolFree(pool, row, -1);
    return kScratchNoMemory;
  }
  int32_t result = 0;
  for (int64_t k = 0; k < blocks && result == 0; ++k) {
    int64_t s = k * d;
    int64_t e = std::min<int64_t>(length, s + d) - 1;
    if (!seekTo(in, 0)) {
      result = kScratchStreamFailed;
      break;
    }
    for (int32_t j = 0; j < rows; ++j) {
      HostStatus status = hostStreamRead(in, row, static_cast<int64_t>(length) * 8);
      if (status != 0) {
        hostStatusReport(status);
        result = statusIsEndOfFile(status) ? kScratchEndedEarly : kScratchStreamFailed;
        break;
      }
      for (int64_t i = s; i <= e; ++i) block[(i - s) * rows + j] = row[i];
    }
    if (result != 0) break;
    HostStatus status = hostStreamWrite(out, block, (e - s + 1) * b);
    if (status != 0) {
      hostStatusReport(status);
      result = kScratchStreamFailed;
    }
  }
  hostPoolFree(pool, block, -1);
  hostPoolFree(pool, row, -1);
  if (result != 0) return result;
  if (!seekTo(out, 0)) return kScratchStreamFailed;
  if (scratchReset(in) != 0) return kScratchStreamFailed;
  return 0;
}

int32_t scratchSpillCreate(ScratchSpill* spill, int32_t rowCount) {
  if (!spill) return kScratchBadArgument;
  if (createOne(&spill->second) != 0) return kScratchFailed;
  if (createOne(&spill->first) != 0) return kScratchFailed;
  spill->rowCount = rowCount;
  return 0;
}

}  // namespace qtx
