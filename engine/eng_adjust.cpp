// Forecast adjustments: the second operation of the ADJUST statements applied to a model's
// forecasts, standard errors or limit half-widths, and the adjusting values collected for the
// score documents.
#include <cmath>
#include <cstring>

#include "engine/eng_state.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {
namespace {

// The largest double below 2^512: a quotient by a divisor below 1 in size overflows beyond it.
constexpr double kDivideGuard = 1.3407807929942596e154;

ReaderStatus readerSeries(EngineRunState* run, int32_t index, double* buffer) {
  return ztsCall<kOpReadSeries>(&run->reader, index, buffer);
}

AdjustStatus readFailure(ReaderStatus status) {
  if (readerHas(status, ReaderStatus::kNullReader | ReaderStatus::kNoPool | ReaderStatus::kBadArgument))
    return AdjustStatus::kReaderRefused;
  if (status == ReaderStatus::kUtilityFile) return AdjustStatus::kFileFailed;
  if (status == ReaderStatus::kNoMemory) return AdjustStatus::kNoMemory;
  return AdjustStatus::kUnreadable;
}

double* missingBuffer(HostPool* pool, int64_t n) {
  if (n < 1) n = 1;
  auto* p = static_cast<double*>(hostPoolAlloc(pool, n * 8, kPoolFlagsWork4));
  if (p)
    for (int64_t i = 0; i < n; ++i) p[i] = kMissing;
  return p;
}

int32_t tableIndex(const EngineRunState* run, const VariableRecord* v) {
  return static_cast<int32_t>(v - run->variableTable);
}

}  // namespace

ReaderStatus (*engSeriesRead)(EngineRunState* run, int32_t index, double* buffer) = &readerSeries;

double engAdjustValue(int32_t code, int32_t kind, double f, double a) {
  if (!std::isfinite(f) || code < 1 || code > 6) return f;
  // A value the adding or scaling operation has no adjusting value for cannot be brought back
  // to the series' scale: it is missing, never left on the model's. The minimum and maximum
  // have nothing to bound it by and leave it.
  if (!std::isfinite(a)) return code <= 4 ? kMissing : f;
  switch (code) {
    case 1: return kind == kAdjustForecasts ? f + a : f;
    case 2: return kind == kAdjustForecasts ? f - a : f;
    case 3: return f * (kind == kAdjustStdErrors ? std::fabs(a) : a);
    case 4: {
      double d = kind == kAdjustStdErrors ? std::fabs(a) : a;
      if (std::fabs(d) < 1 && std::fabs(f) >= std::fabs(d) * kDivideGuard) return kMissing;
      return f / d;
    }
    case 5: return kind == kAdjustForecasts ? (a < f ? a : f) : f;
    default: return kind == kAdjustForecasts ? (a > f ? a : f) : f;
  }
}

AdjustStatus engAdjustForecastArray(EngineRunState* run, VariableRecord* variable, int32_t kind, int32_t s,
                                    int32_t c, double* array, int32_t m, const double* map) {
  if (!run || !variable || !array || c < 1 || s < 0) return AdjustStatus::kDone;
  const int64_t periods = static_cast<int64_t>(ztsPeriodCount(&run->reader)) + run->seriesExtraPeriods;
  double* work = nullptr;
  for (int32_t a = run->adjustStmtCount - 1; a >= 0; --a) {
    const AdjustStmt& st = run->adjustStmts[a];
    if (st.targetVariable != variable->varNumber || st.operation2 == 0) continue;
    engVariable(variable)->postAdjusted = 1;
    // The statements work on a copy that replaces the array only when every one succeeded.
    if (!work) {
      work = static_cast<double*>(hostPoolAlloc(run->nodePool, static_cast<int64_t>(c) * 8, kPoolFlagsWork4));
      if (!work) return AdjustStatus::kNoMemory;
      std::memcpy(work, array + s, static_cast<size_t>(c) * 8);
    }
    double* buffer = missingBuffer(run->nodePool, periods);
    if (!buffer) return AdjustStatus::kNoMemory;
    for (int32_t v = st.variableCount - 1; v >= 0; --v) {
      if (ReaderStatus status = engSeriesRead(run, tableIndex(run, &st.first[v]), buffer);
          status != ReaderStatus::kDone)
        return readFailure(status);
      // With a map, the 1-based time index of element t is the running sum of map[0] to
      // map[m + t], truncated after each addition.
      double running = 0;
      if (map)
        for (int64_t j = 0; j < static_cast<int64_t>(m) + s; ++j) running = std::trunc(running + map[j]);
      for (int32_t t = 0; t < c; ++t) {
        int64_t k = s + t;
        if (map) {
          running = std::trunc(running + map[m + s + t]);
          if (!(running >= 1 && running <= static_cast<double>(periods))) continue;
          k = static_cast<int64_t>(running) - 1;
        }
        // A time index outside the series leaves the element as it is.
        if (k < 0 || k >= periods) continue;
        const double before = work[t];
        work[t] = engAdjustValue(st.operation2, kind, before, buffer[k]);
        if (kind == kAdjustForecasts && std::isfinite(before) && !std::isfinite(buffer[k]) && !std::isfinite(work[t]))
          run->adjustGapVariable = &st.first[v];
      }
    }
    hostPoolFree(run->nodePool, buffer, -1);
  }
  if (work) {
    std::memcpy(array + s, work, static_cast<size_t>(c) * 8);
    hostPoolFree(run->nodePool, work, -1);
  }
  return AdjustStatus::kDone;
}

AdjustStatus engAdjustForecastsChecked(EngineRunState* run, VariableRecord* variable, int32_t kind, int32_t s,
                                       int32_t c, double* array, int32_t m, const double* map) {
  const AdjustStatus status = engAdjustForecastArray(run, variable, kind, s, c, array, m, map);
  if (status != AdjustStatus::kDone) engIssue(run, MSG762_FORECASTS_COULD_NOT_ADJUSTED_STATUS, static_cast<int32_t>(variable->name.length), variable->name.text, static_cast<int32_t>(status));
  return status;
}

AdjustStatus engCollectAdjustments(EngineRunState* run, HostPool* pool, int32_t s, int32_t c,
                                   VariableRecord* variable, double** values, int32_t** codes, int32_t* total) {
  *values = nullptr;
  *codes = nullptr;
  *total = 0;
  if (!run || !variable || c < 1 || s < 0) return AdjustStatus::kDone;
  const int64_t periods = ztsPeriodCount(&run->reader);
  for (int32_t a = 0; a < run->adjustStmtCount; ++a) {
    const AdjustStmt& st = run->adjustStmts[a];
    if (st.targetVariable != variable->varNumber) continue;
    int64_t grown = static_cast<int64_t>(*total) + c;
    if (grown > kInt32Max) return AdjustStatus::kNoMemory;
    double* v = static_cast<double*>(*values ? hostPoolRealloc(pool, *values, -1, grown * 8, kPoolFlagsWork)
                                             : hostPoolAlloc(pool, grown * 8, kPoolFlagsWork));
    int32_t* k = v ? static_cast<int32_t*>(*codes ? hostPoolRealloc(pool, *codes, -1, grown * 8, kPoolFlagsWork)
                                                  : hostPoolAlloc(pool, grown * 8, kPoolFlagsWork))
                   : nullptr;
    if (!v || !k) {
      *values = nullptr;
      *codes = nullptr;
      return AdjustStatus::kNoMemory;
    }
    *values = v;
    *codes = k;
    const int32_t base = *total;
    *total = static_cast<int32_t>(grown);
    for (int32_t i = 0; i < c; ++i) {
      v[base + i] = kMissing;
      k[base + i] = 0;
    }
    const int32_t op = st.operation2;
    if (op >= 0 && op <= 6)
      for (int32_t i = 0; i < c; ++i) k[base + i] = op;
    if (op == 0) continue;
    for (int32_t i = 0; i < c; ++i) v[base + i] = op == 3 || op == 4 ? 1.0 : (op == 1 || op == 2 ? 0.0 : kMissing);
    double* buffer = missingBuffer(pool, periods + c);
    if (!buffer) return AdjustStatus::kNoMemory;
    for (int32_t j = st.variableCount - 1; j >= 0; --j) {
      if (ReaderStatus status = engSeriesRead(run, tableIndex(run, &st.first[j]), buffer);
          status != ReaderStatus::kDone)
        return readFailure(status);
      for (int32_t i = 0; i < c; ++i) {
        // A horizon beyond the buffer gives missing values, never a read past it.
        int64_t at = static_cast<int64_t>(s) + i;
        double x = at < periods + c ? buffer[at] : kMissing;
        double& y = v[base + i];
        if (op == 1 || op == 2) y = std::isfinite(x) && std::isfinite(y) ? x + y : kMissing;
        else if (op == 3 || op == 4) y = std::isfinite(x) && std::isfinite(y) ? x * y : kMissing;
        else if (op == 5 || op == 6) y = x;
      }
    }
    hostPoolFree(pool, buffer, -1);
  }
  return AdjustStatus::kDone;
}

}  // namespace qtx
