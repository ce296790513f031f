// The steps the order tables (MINIC, SCAN, ESACF) share: preparing the series, the life of their
// workspaces' blocks, and the overflow guard of their cross products.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "arima/internal.h"
#include "arima/status.h"
#include "host/context.h"

namespace qtx::arima_detail {

// Differences, trims and optionally centres a copy of the series into y; too short when fewer
// than minimum values are left present. *length gets the copy's length and *present the number
// of its present values (both only when it returns done).
OrderTableStatus identOrdersPrepareSeries(const double* series, int32_t n, const int32_t* lags, int32_t lagCount,
                                          int32_t pMax, int32_t qMax, int32_t pMin, int32_t qMin, int32_t centre,
                                          int32_t minimum, double* y, int32_t* length, int32_t* present);

// True when an element of the packed dim x dim matrix reached the overflow guard.
bool identPackedOverflowed(const double* matrix, int32_t dim);

// Adds the complete rows t = from .. to - 1 into the packed dim x dim cross products; rowAt(t)
// fills the row and is false when a value is missing (an incomplete row never enters the sums).
// The rows added, or -1 when a sum reached the overflow guard: sums this large make the cell
// and every cell built from it meaningless.
template <class RowAt>
int32_t identAddCompleteRows(int32_t from, int32_t to, int32_t dim, const double* x, double* matrix, RowAt rowAt) {
  int32_t rows = 0;
  for (int32_t t = from; t < to; ++t) {
    if (!rowAt(t)) continue;
    numPackedRank1Update(x, dim, 1.0, matrix);
    ++rows;
    if (identPackedOverflowed(matrix, dim)) return -1;
  }
  return rows;
}

// The pool a workspace's blocks come from: the host's default pool, or null without a context.
HostPool* identOrdersPool();
// Frees the blocks a workspace holds (null ones skipped).
void identOrdersRelease(HostPool* pool, std::span<void* const> blocks);
// True when every block came and no host condition is pending.
bool identOrdersAllocated(std::span<void* const> blocks);

// Ends a workspace's set-up: done when every block came; otherwise the blocks are released, the
// workspace cleared and no memory returned.
template <class Workspace, std::size_t N>
OrderTableStatus identOrdersSetUpDone(HostPool* pool, Workspace* w, const std::array<void*, N>& blocks) {
  if (identOrdersAllocated(blocks)) return OrderTableStatus::kDone;
  identOrdersRelease(pool, blocks);
  *w = Workspace{};
  return OrderTableStatus::kNoMemory;
}

// The order ranges and capacity a SCAN or ESACF workspace is set up with: false when one is
// negative or empty.
inline bool identOrdersGridValid(int32_t length, int32_t pMin, int32_t pMax, int32_t qMin, int32_t qMax,
                                 int32_t orderCapacity) {
  return !(length < 0 || pMin < 0 || pMax < pMin || qMin < 0 || qMax < qMin || orderCapacity < 0);
}

// Records the grid in a SCAN or ESACF workspace, with its cell count.
template <class Workspace>
void identOrdersSetGrid(Workspace* w, int32_t length, double sigLevel, int32_t pMin, int32_t pMax, int32_t qMin,
                        int32_t qMax, int32_t orderCapacity) {
  w->length = length;
  w->sigLevel = sigLevel;
  w->pMin = pMin;
  w->pMax = pMax;
  w->qMin = qMin;
  w->qMax = qMax;
  w->orderCapacity = orderCapacity;
  w->cellCount = static_cast<int32_t>((int64_t{pMax} - pMin + 1) * (int64_t{qMax} - qMin + 1));
}

// Begins a SCAN or ESACF workspace's set-up (setUp 1) or its release (0). *pool gets the pool to
// allocate the blocks from, the grid recorded; or null, and the status returned ends the call
// (done after a release).
template <class Workspace, std::size_t N>
OrderTableStatus identOrdersBegin(int32_t setUp, Workspace* w, const std::array<void*, N>& blocks, int32_t length,
                                  double sigLevel, int32_t pMin, int32_t pMax, int32_t qMin, int32_t qMax,
                                  int32_t orderCapacity, HostPool** pool) {
  *pool = nullptr;
  HostPool* from = identOrdersPool();
  if (!from) return OrderTableStatus::kBadArgument;
  if (!setUp) {
    identOrdersRelease(from, blocks);
    *w = Workspace{};
    return OrderTableStatus::kDone;
  }
  *w = Workspace{};
  if (!identOrdersGridValid(length, pMin, pMax, qMin, qMax, orderCapacity)) return OrderTableStatus::kBadArgument;
  identOrdersSetGrid(w, length, sigLevel, pMin, pMax, qMin, qMax, orderCapacity);
  *pool = from;
  return OrderTableStatus::kDone;
}

// The arrays a SCAN and an ESACF workspace both hold: the work block of workDoubles, the cells'
// p-values and pattern, and the candidate orders with their criteria.
template <class Workspace>
void identOrdersAllocateShared(HostPool* pool, int64_t workDoubles, Workspace* w) {
  w->workBytes = workDoubles * 8;
  w->work = poolArray<double>(pool, workDoubles);
  w->pValues = poolArray<double>(pool, w->cellCount);
  w->pattern = poolArray<double>(pool, w->cellCount);
  w->minicValues = poolArray<double>(pool, w->orderCapacity);
  w->arOrders = poolArray<int32_t>(pool, w->orderCapacity);
  w->maOrders = poolArray<int32_t>(pool, w->orderCapacity);
}

}  // namespace qtx::arima_detail
