// The diagnosis of a series is not part of this build: every series comes back as not
// diagnosed (no family gives a usable model), so the step writes for it what it writes under
// NODIAGNOSE: a row without a selection list. The message filter and the work pools are the
// real ones.
#include <cstring>

#include "diagnose/diag_services.h"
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

}  // namespace

// Only the pointer is kept, so the object must outlive its use. Passing null brings back the
// built-in results.
void diagStandInSet(const DiagStandIn* standIn) { g_standIn = standIn; }

// A class mask of exactly 8 refuses everything before the table is read. Otherwise a listed
// message needs a common bit in both masks: 761/42 has level 4, so level mask 3 refuses it
// whatever the class. An unlisted message passes, and a refused one leaves the counter as it was.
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

void dtabSessionOpen(DiagRunState*) {}
void dtabVariableGroup(DiagRunState*, VariableRecord*, int32_t) {}
void dtabVariableInfo(DiagRunState*, VariableRecord*, SeriesReader*) {}

void diagSeries(DiagRunState* run, SeriesReader* reader, int32_t index, int32_t* idmFailed, int32_t* esmFailed,
                int32_t* arimaFailed, int32_t* fourthFailed) {
  if (g_standIn && g_standIn->series) {
    g_standIn->series(run, reader, index, idmFailed, esmFailed, arimaFailed, fourthFailed);
    return;
  }
  // The run code is cleared so that the series does not count as an error; the four flags alone
  // say that no family gave a model.
  run->runCode = 0;
  run->idmChosen = 0;
  *idmFailed = *esmFailed = *arimaFailed = *fourthFailed = 1;
  if (run->ucm) run->ucm->status = -1;
  // Once per step: the first series of the first group.
  if (index == 0 && run->requestedCount == run->forecastCount) diagIssue(run, 761, 60, 4);
}

// Returns 0 and leaves the request list and the count as the caller set them.
int32_t diagReadSeriesEvents(EventRegistry*, EventRequest**, int32_t*, HostPool*, SelectionListWriter*,
                             DataSetRecord*) {
  return 0;
}

void diagWriteOutliers(DiagRunState*, int32_t, SeriesReader*) {}

void diagWriteArimaSpec(DiagRunState* run, void* model, void* details, SeriesReader* reader, void* none,
                        int32_t index, const DiagSeriesInfo* info, int32_t final) {
  if (g_standIn && g_standIn->writeArimaSpec) g_standIn->writeArimaSpec(run, model, details, reader, none, index, info, final);
}

int32_t diagUcmModelRecord(UcmDescription* out, UcmRecord* ucm, HostPool* pool, SeriesReader* reader) {
  if (g_standIn && g_standIn->ucmModelRecord) return g_standIn->ucmModelRecord(out, ucm, pool, reader);
  // The record is zeroed so that the caller cannot read leftovers of an earlier series.
  std::memset(out, 0, sizeof *out);
  return 0;
}

void diagPoolsReset(DiagRunState* run) {
  HostPool* pools[] = {run->workPool2, run->workPool3, run->workPool4, run->seriesPool2, run->seriesPool,
                       run->workPool5};
  for (HostPool* p : pools)
    if (p) hostPoolReset(p);
  // The pointers are dropped with the pools, since memory taken from a reset pool must not be used
  // again.
  run->seriesBuffers[0] = run->seriesBuffers[1] = run->seriesBuffers[2] = nullptr;
}

void diagSeriesBuffersAlloc(DiagRunState* run, HostPool* pool) {
  // At least one value is requested: a longest length of 0 gives 8 bytes, 100 gives 800. Unlike
  // the pointers, the contents are not initialised here.
  int64_t bytes = static_cast<int64_t>(run->maxUsableLength > 0 ? run->maxUsableLength : 1) * 8;
  for (double*& buffer : run->seriesBuffers) buffer = static_cast<double*>(hostPoolAlloc(pool, bytes, kPoolFlagsWork4));
  if (int32_t pending = hostConditionPending(); pending != 0) {
    hostConditionReport(pending);
    run->runCode = -1;
    run->groupCounter = -1;
  }
}

}  // namespace qtx
