// The sweep operator on packed symmetric matrices (lower triangle by rows): a range of pivots
// is swept best ratio first, with tolerance and rank detection and optionally the
// log-determinant of the swept block. Each pivot step is the host's sweep service, or the
// module's own step whose row updates are split among the workers of a "qkepdl" thread pool.
// The operator: A. E. Beaton, "The use of special matrix operators in statistical calculus",
// Educational Testing Service, 1964.
#pragma once

#include <cstdint>

#include "host/qkepdl.h"
#include "numeric/status.h"

namespace qtx {

// One worker's share of a pivot step: rows [first, end) of the matrix.
struct SweepWorkItem {
  int32_t first;
  int32_t end;
  int32_t n;
  int32_t k;
  double* matrix;
  double* v;  // column factors
  double* u;  // row factors
};
static_assert(sizeof(SweepWorkItem) == 40);

struct SweepWork {
  HostExtensionObject* extension;
  QkepdlPool* pool;
  int32_t workers;
  int32_t n;
  SweepWorkItem* items;
  double* scratch;  // n doubles single-threaded; 2n in parallel (u, then v)
  uint8_t singleThreaded;
};

// Matrices up to this many rows are swept by the host's single-threaded step.
inline constexpr int32_t kSweepParallelRows = 250;

// Sweeps s (n x n packed) on the pivots first..last, best remaining ratio S(r,r)/|d[r]| (or
// S(r,r) without a saved diagonal) first, while it exceeds |tolerance|; a negative tolerance
// compares magnitudes. flags holds n characters '0' unswept / '1' swept. Options: 'z' zero
// the rows and columns of the range's unswept pivots afterwards, 'd' save the diagonal into d
// first ('f' as well: entries of magnitude at most 1.110223024625157e-16 saved as 0), '0'
// reset every flag first. work holds n doubles. With sweepWork null, more than 250 rows and
// at least 2 workers (a negative count asks the host option "host.cpucount") the steps run in
// parallel. Returns the number of pivots swept; logDet (may be null) gets the sum of their
// log magnitudes.
int32_t numSweepRange(double* s, int32_t first, int32_t last, int32_t n, char* flags, double* d, double* work,
                      double tolerance, double* logDet, const char* options, SweepWork* sweepWork, int32_t workers);

// Sets up the work record: single-threaded when (workers < 2 or rows < threshold, 0 meaning
// 250) and the force flag is 0; otherwise worker items, row bands and the thread pool. 0, or
// -1 when memory for the record's blocks could not be had.
int32_t numSweepWorkInit(int32_t workers, int32_t rows, int32_t threshold, uint8_t force, SweepWork* work);
void numSweepWorkFree(SweepWork* work);

// One pivot step on k with the given tolerance.
void sweep(double* s, int32_t k, char* flags, double tolerance, SweepWork* work);
// The routine the pool runs for each queued item.
void numSweepWorker(void* context, void* item);

// Thread pool protocol. zpudi: done, or not loaded or not created when the low bit of
// stopOnFailure is clear (otherwise the step is stopped).
SweepPoolStatus zpudi(SweepWork* work, int32_t workers, int32_t stopOnFailure, QkepdlRoutine routine);
void numSweepEnqueue(SweepWork* work, SweepWorkItem* item);
void zpudlwt(SweepWork* work);
void numSweepPoolClose(SweepWork* work);

}  // namespace qtx
