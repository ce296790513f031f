/*
 * Sweeps a packed symmetric matrix in place on a range of pivots, one per pass, choosing afresh
 * each time because every step changes the remaining diagonal. A step goes to the host's sweep
 * service, or, for a parallel work record, has its pivot row and column rewritten here and the
 * other rows updated by pool workers. The work record carries the pool, row bands and factor
 * vectors from setup to release, and a step has to finish before the next pivot is chosen.
 */
#include "numeric/sweep.h"

#include <cmath>
#include <cstring>

#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

constexpr double kDblMin = 2.2250738585072014e-308;
constexpr double kZeroDiagonal = kHalfEpsilon;
constexpr double kBeatBy = kSqrtHalfEpsilon;

HostPool* defaultPool() { return hostContext()->defaultPool; }

// A count of zero or less asks for one byte, so a matrix without rows still requests a real block
// and null can be read as failure.
void* allocate(int64_t bytes) { return hostPoolAlloc(defaultPool(), bytes > 0 ? bytes : 1, kPoolFlagsZero); }

void release(void* block) {
  if (block) hostPoolFree(defaultPool(), block, 0);
}

// Worker count from the host option "host.cpucount"; 0 when the host does not answer.
int32_t hostCpuCount() {
  HostExtensionLoader* loader = moduleExtensionLoader();
  if (!loader || !loader->readOption) return 0;
  static constexpr char16_t kName[] = u"host.cpucount";
  unsigned char value[8] = {};
  int64_t size = 8;
  // 13 is the length of the name without its terminator. A nonzero result gives 0, which the
  // caller treats as too few workers for a pool.
  if (loader->readOption(loader, kName, 13, 3, value, &size) != 0) return 0;
  int32_t count = 0;
  std::memcpy(&count, value, sizeof count);
  return count;
}

}  // namespace

// The record receives the extension and pool only after both exist, so a failure leaves it
// unchanged. From then on numSweepPoolClose releases them.
SweepPoolStatus zpudi(SweepWork* work, int32_t workers, int32_t stopOnFailure, QkepdlRoutine routine) {
  HostExtensionLoader* loader = moduleExtensionLoader();
  HostExtensionObject* extension = loader ? loader->load(loader, kQkepdlName, kQkepdlNameLength, nullptr) : nullptr;
  if (!extension) {
    hostInternalError("qkExtensionLoad failed in zpudi");
    if (stopOnFailure & 1) hostStepStop(kRunErrorStop, 0);
    return SweepPoolStatus::kNotLoaded;
  }
  auto* pdl = reinterpret_cast<QkepdlExtension*>(extension);
  QkepdlPoolParameters parameters{};
  parameters.workers = workers;
  parameters.maxWorkers = workers;
  parameters.one = 1;
  parameters.routine = routine;
  parameters.flags = kQkepdlPoolFlags;
  QkepdlPool* pool = pdl->createPool(pdl, &parameters, 0, 0);
  if (!pool) {
    // The extension is not in the record yet, so numSweepPoolClose could not release it later.
    extension->release(extension);
    hostInternalError("tpdlCreate failed in zpudi");
    if (stopOnFailure & 1) hostStepStop(kRunErrorStop, 0);
    return SweepPoolStatus::kNotCreated;
  }
  work->extension = extension;
  work->pool = pool;
  return SweepPoolStatus::kDone;
}

void numSweepEnqueue(SweepWork* work, SweepWorkItem* item) {
  if (work->pool->enqueue(work->pool, item, 0, 0, 0) != 0) {
    hostInternalError("puddleEnque failed");
    hostStepStop(kRunErrorStop, 0);
  }
}

void zpudlwt(SweepWork* work) {
  HostWaitList list{};
  HostWaitRecord record{};
  hostWaitListInit(&list, &record);
  HostExtensionLoader* loader = moduleExtensionLoader();
  HostWaitObject* wait = loader ? loader->makeWait(loader, &record, 0, 0) : nullptr;
  if (!wait || work->pool->notifyWhenDone(work->pool, wait) != 0) {
    if (wait) wait->release(wait);
    hostInternalError("zpudlwt failed");
    hostStepStop(kRunErrorStop, 0);
  }
  hostWait(&list);
  wait->release(wait);
  work->pool->reset(work->pool);
}

// The pool goes before the extension that created it. Clearing both pointers makes a second call
// do nothing.
void numSweepPoolClose(SweepWork* work) {
  if (work->pool) {
    work->pool->shutdown(work->pool, 0, 0, 0);
    work->pool->release(work->pool);
    work->pool = nullptr;
  }
  if (work->extension) {
    work->extension->release(work->extension);
    work->extension = nullptr;
  }
}

int32_t numSweepWorkInit(int32_t workers, int32_t rows, int32_t threshold, uint8_t force, SweepWork* work) {
  if (threshold == 0) threshold = kSweepParallelRows;
  work->n = rows;
  work->workers = workers;
  if ((workers < 2 || rows < threshold) && force == 0) {
    work->singleThreaded = 1;
    work->scratch = static_cast<double*>(allocate(static_cast<int64_t>(rows) * sizeof(double)));
    return work->scratch ? 0 : -1;
  }
  if (workers < 1) workers = 1;
  work->workers = workers;
  work->singleThreaded = 0;
  work->items = static_cast<SweepWorkItem*>(allocate(static_cast<int64_t>(workers) * sizeof(SweepWorkItem)));
  work->scratch = static_cast<double*>(allocate(2 * static_cast<int64_t>(rows) * sizeof(double)));
  if (!work->items || !work->scratch) {
    release(work->items);
    release(work->scratch);
    work->items = nullptr;
    work->scratch = nullptr;
    return -1;
  }
  // Bands spaced by square roots hold about the same number of packed elements each.
  const auto m = static_cast<int32_t>(std::sqrt(1.0 / workers) * rows);
  // With 4 workers and 1000 rows m is 500 and the bands start at 0, 500, 707 and 866, about 125000
  // elements each. Neighbours compute their common bound by the same expression, so no row is lost
  // or shared, and the last band ends at rows whatever truncation did.
  for (int32_t i = 0; i < workers; ++i) {
    SweepWorkItem& item = work->items[i];
    item.first = i == 0 ? 0 : static_cast<int32_t>(std::sqrt(static_cast<double>(i)) * m);
    item.end = i == workers - 1 ? rows : static_cast<int32_t>(std::sqrt(static_cast<double>(i + 1)) * m);
    item.n = rows;
  }
  // Stopped on failure: nothing comes back to look at.
  (void)zpudi(work, workers, 1, &numSweepWorker);
  return 0;
}

// No item may still be queued here, because the scratch and items go before the pool is shut down;
// sweep waits for its items before it returns.
void numSweepWorkFree(SweepWork* work) {
  release(work->scratch);
  work->scratch = nullptr;
  if (!work->singleThreaded) {
    release(work->items);
    work->items = nullptr;
    numSweepPoolClose(work);
  }
}

// Bands are disjoint and u and v are only read, so workers need no lock.
void numSweepWorker(void*, void* argument) {
  const auto* item = static_cast<const SweepWorkItem*>(argument);
  double* s = item->matrix;
  const double* u = item->u;
  const double* v = item->v;
  for (int32_t i = item->first; i < item->end; ++i) {
    // The pivot row already holds its final values. In later rows the pivot column survives
    // because u[k] is 0.
    if (i == item->k) continue;
    double* row = s + numPackedIndex(i, 0);
    const double vi = v[i];
    for (int32_t j = 0; j <= i; ++j) row[j] = row[j] - u[j] * vi;
  }
}

// Subtracts u[j] * v[i] from each element outside the pivot's row and column. For the packed
// matrix 4; 2, 3 and k = 0, the pivot becomes 0.25, the element below it 0.5, and the last one 3 -
// 2 * 0.5 = 2.
void sweep(double* s, int32_t k, char* flags, double tolerance, SweepWork* work) {
  const int32_t n = work->n;
  if (work->singleThreaded) {
    hostSweep(s, k, n, flags, work->scratch, tolerance);
    hostSweepEnd();
    return;
  }
  if (k < 0 || k >= n) {
    hostInternalError("sweep: invalid k: %i", k);
    return;
  }
  double* diagonal = s + numPackedIndex(k, k);
  // A rejected pivot returns before the matrix or its flag is touched.
  if (tolerance >= 0 ? tolerance >= *diagonal : -tolerance >= std::fabs(*diagonal)) return;
  const double a = 1 / *diagonal;
  *diagonal = a;
  // The sign tests below need the state from before the flip. Only the lower triangle is stored,
  // and an element's mirror image has the opposite sign when exactly one of its two indices is
  // swept.
  const bool wasSwept = flags[k] == '1';
  flags[k] = wasSwept ? '0' : '1';
  double* u = work->scratch;
  double* v = work->scratch + n;
  double* rowK = s + numPackedIndex(k, 0);
  for (int32_t i = 0; i < k; ++i) {
    const double b = rowK[i];
    u[i] = b;
    v[i] = (flags[i] == '1') == wasSwept ? b * a : -(b * a);
    rowK[i] = -(b * a);
  }
  u[k] = 0;
  v[k] = 0;
  for (int32_t i = k + 1; i < n; ++i) {
    double& sik = s[numPackedIndex(i, k)];
    const double b = sik;
    u[i] = (flags[i] == '1') == wasSwept ? b : -b;
    sik = b * a;
    v[i] = b * a;
  }
  for (int32_t w = 0; w < work->workers; ++w) {
    SweepWorkItem& item = work->items[w];
    item.k = k;
    item.matrix = s;
    item.u = u;
    item.v = v;
    numSweepEnqueue(work, &item);
  }
  // The next step reuses u and v, and the next choice reads the updated diagonal.
  zpudlwt(work);
  hostSweepEnd();
}

int32_t numSweepRange(double* s, int32_t first, int32_t last, int32_t n, char* flags, double* d, double* work,
                      double tolerance, double* logDet, const char* options, SweepWork* sweepWork, int32_t workers) {
  const char* opt = options ? options : "";
  auto has = [opt](char c) { return std::strchr(opt, c) != nullptr; };

  SweepWork* own = nullptr;
  if (!sweepWork && n > kSweepParallelRows) {
    if (workers < 0) workers = hostCpuCount();
    if (workers >= 2) {
      own = static_cast<SweepWork*>(allocate(sizeof(SweepWork)));
      // If setup fails, the sweep still runs through the host's step with the caller's work array.
      if (own && numSweepWorkInit(workers, n, 0, 0, own) != 0) {
        release(own);
        own = nullptr;
      }
      sweepWork = own;
    }
  }

  const double bar = std::fabs(tolerance);
  // The choice below already applies the caller's tolerance to a ratio, so the step gets only a
  // tiny bound of the same sign. With tolerance 1e-8, a pivot of 1e-12 over a saved 1e-6 has ratio
  // 1e-6 and qualifies, yet the raw pivot would fail against 1e-8.
  const double stepTolerance = tolerance >= 0 ? (tolerance < kDblMin ? tolerance : kDblMin) : -kDblMin;
  const bool byMagnitude = tolerance < 0;

  if (logDet) *logDet = 0;
  if (has('0'))
    for (int32_t i = 0; i < n; ++i) flags[i] = '0';
  if (has('d') && d && n > 0) {
    const bool flush = has('f');
    for (int32_t i = 0; i < n; ++i) {
      const double v = s[numPackedIndex(i, i)];
      d[i] = flush && std::fabs(v) <= kZeroDiagonal ? 0 : v;
    }
  }
  // Pivots outside the matrix are never candidates.
  if (first < 0) first = 0;
  if (last > n - 1) last = n - 1;

  int32_t count = 0;
  for (int32_t step = 0; step <= last - first; ++step) {
    int32_t chosen = -1;
    double best = bar;
    for (int32_t r = first; r <= last; ++r) {
      if (flags[r] != '0') continue;
      double t = s[numPackedIndex(r, r)];
      if (d) {
        // A zero saved diagonal, flushed or exact, bars the pivot and avoids a division by zero.
        if (d[r] == 0) continue;
        t = t / std::fabs(d[r]);
      }
      if (byMagnitude) t = std::fabs(t);
      // A NaN ratio compares false and is never chosen.
      if (std::isgreater(t, best)) {
        chosen = r;
        // A later candidate must win by this margin, so rounding noise does not change the order:
        // after 0.5, a ratio of 0.500000001 loses and 0.6 wins.
        best = t + kBeatBy;
      }
    }
    if (chosen < 0) break;
    ++count;
    // A pivot chosen by its magnitude may be negative: its log magnitude is what adds up.
    if (logDet) *logDet += std::log(std::fabs(s[numPackedIndex(chosen, chosen)]));
    // The log is added first because the step replaces the pivot by its reciprocal. A supplied
    // record works with its own n, which must equal this n.
    if (sweepWork) sweep(s, chosen, flags, stepTolerance, sweepWork);
    else hostSweep(s, chosen, n, flags, work, stepTolerance);
  }

  if (has('z')) {
    for (int32_t r = first; r <= last; ++r) {
      if (flags[r] != '0') continue;
      for (int32_t j = 0; j <= r; ++j) s[numPackedIndex(r, j)] = 0;
      // The rest of the column lies in the rows below, including those past the range.
      for (int32_t i = r + 1; i < n; ++i) s[numPackedIndex(i, r)] = 0;
    }
  }

  // Only a record made here is freed; a caller's stays open for further sweeps.
  if (own) {
    numSweepWorkFree(own);
    hostPoolFree(defaultPool(), own, 0);
  }
  return count;
}

}  // namespace qtx
