// The message filter of the diagnosis, the work pools and series buffers of a BY group, and
// the stand-in through which tests of the step replace the diagnosis of a series.
#include <cstring>

#include "numeric/basics.h"

#include "diagnose/diag_services.h"
#include "diagnose/diag_internal.h"
#include "host/services.h"

namespace qtx {
namespace {

struct FilterRow {
  int32_t set, number;
  uint32_t classMask, levelMask;
};

constexpr FilterRow kMessageFilter[24] = {
    {761, 2, 1, 1},   {761, 3, 1, 1},   {761, 4, 2, 1},   {761, 5, 2, 1},   {761, 6, 2, 1},   {761, 7, 4, 1},
    {761, 8, 4, 1},   {761, 9, 2, 1},   {761, 10, 1, 1},  {761, 11, 1, 1},  {761, 12, 1, 1},  {761, 13, 2, 1},
    {761, 14, 2, 1},  {761, 15, 2, 1},  {761, 16, 2, 1},  {761, 17, 2, 1},  {761, 25, 1, 2},  {761, 41, 2, 2},
    {761, 42, 1, 4},  {761, 43, 1, 4},  {761, 44, 2, 2},  {761, 45, 1, 2},  {761, 104, 2, 1}, {743, 3009, 2, 1},
};

const DiagStandIn* g_standIn = nullptr;
int32_t g_bufferCapacity = 0;

}  // namespace

void diagStandInSet(const DiagStandIn* standIn) { g_standIn = standIn; }
const DiagStandIn* diagStandIn() { return g_standIn; }
int32_t diagBufferCapacity() { return g_bufferCapacity; }

DiagPools diagPools(const DiagRunState* run) {
  return DiagPools{run->seriesPool, run->workPool2, run->workPool3, run->workPool4, run->workPool5, run->seriesPool2};
}

// A pair found in the table must share a bit with both masks: 761/25 has class 1 and level 2, so
// class mask 3 with level mask 1 gives 0 on the level test and is refused. A pair absent from the
// table is allowed. Only an allowed message raises the counter, which may be null.
int32_t diagMessageAllowed(int32_t set, int32_t number, uint32_t classMask, uint32_t levelMask, int32_t* issued) {
  if (classMask == 8) return 0;
  for (const FilterRow& row : kMessageFilter) {
    if (row.set != set || row.number != number) continue;
    if ((row.classMask & classMask) == 0 || (row.levelMask & levelMask) == 0) return 0;
    break;
  }
  if (issued) ++*issued;
  return 1;
}

bool diagFilterPass(DiagMessageFilter* run, int32_t set, int32_t number, int32_t messageClass) {
  if (messageClass == 1) ++run->errorCount;
  else if (messageClass == 2) ++run->warningCount;
  else if (messageClass == 4) ++run->noteCount;
  // The count is raised before it is compared, so with a limit of 5 the fifth message passes and
  // the sixth is held. A message refused by the masks uses up none of the limit.
  bool pass = diagMessageAllowed(set, number, run->messageClassMask, run->messageLevelMask, &run->issuedCount) &&
              run->issuedCount >= 1 && run->issuedCount <= run->messageLimit;
  if (!pass) {
    if (messageClass == 1) ++run->heldErrors;
    else if (messageClass == 2) ++run->heldWarnings;
    else if (messageClass == 4) ++run->heldNotes;
  }
  return pass;
}

void diagPoolsReset(DiagRunState* run) {
  HostPool* pools[] = {run->workPool2, run->workPool3, run->workPool4, run->seriesPool2, run->seriesPool,
                       run->workPool5};
  for (HostPool* p : pools)
    if (p) hostPoolReset(p);
  run->seriesBuffers[0] = run->seriesBuffers[1] = run->seriesBuffers[2] = nullptr;
  g_bufferCapacity = 0;
}

// The reader writes a value for every period of the group, so the buffers hold the period
// count even when every series is shorter.
void diagSeriesBuffersAlloc(DiagRunState* run, HostPool* pool) {
  int32_t capacity = numMaxInt(run->maxUsableLength, ztsPeriodCount(&run->reader));
  if (capacity < 1) capacity = 1;
  // A longest series of 90 values in a group of 120 periods gives 120 doubles, 960 bytes, per
  // buffer.
  int64_t bytes = static_cast<int64_t>(capacity) * 8;
  // The capacity stays 0 until all three buffers exist, so a failed allocation cannot leave an
  // older size in force.
  g_bufferCapacity = 0;
  for (double*& buffer : run->seriesBuffers) {
    buffer = static_cast<double*>(hostPoolAlloc(pool, bytes, kPoolFlagsWork4));
    if (buffer) std::memset(buffer, 0, static_cast<size_t>(bytes));
  }
  if (int32_t pending = hostConditionPending(); pending != 0 || !run->seriesBuffers[0] || !run->seriesBuffers[1] ||
                                                !run->seriesBuffers[2]) {
    hostConditionReport(pending);
    run->runCode = runCodeOf(DiagSeriesStatus::kStopGroup);
    run->groupCounter = -1;
    return;
  }
  g_bufferCapacity = capacity;
}

}  // namespace qtx
