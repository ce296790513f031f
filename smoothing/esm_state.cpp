// The smoothing state of one model on one series and its four drivers: create (summary and
// start values), estimate, forecast and free.
#include <atomic>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "host/module.h"
#include "host/services.h"
#include "numeric/dist.h"
#include "numeric/series.h"
#include "smoothing/esm_internal.h"

namespace qtx {
namespace {

using esm::missing;
using esm::startStatusOf;

HostPool* defaultPool() { return hostContext()->defaultPool; }

using pool::take;
void giveBack(HostPool* pool, void* block) {
  if (block) hostPoolFree(pool, block, -1);
}

// A pending host condition is reported once; true when there was one.
bool conditionPending() {
  const int32_t code = hostConditionPending();
  if (code == 0) return false;
  hostConditionReport(code);
  return true;
}

// Marks unusable values and takes minimum, maximum and sum of the others.
struct Scan {
  int32_t missingCount = 0, outOfRange = 0;
  double minimum = 0, maximum = 0, sum = 0;
};
Scan scan(const double* y, int32_t n, uint8_t* mask) {
  Scan s;
  bool first = true;
  for (int32_t i = 0; i < n; ++i) {
    if (numMagnitudeCheck(y[i], kEsmMagnitudeBound, &s.outOfRange) != 0) {
      mask[i] = 1;
      ++s.missingCount;
      continue;
    }
    mask[i] = 0;
    if (first || y[i] < s.minimum) s.minimum = y[i];
    if (first || y[i] > s.maximum) s.maximum = y[i];
    first = false;
    s.sum += y[i] / n;  // scaled so that values near the bound cannot overflow the sum
  }
  return s;
}

// Length of the start-value stretch for startCycles c.
int32_t startSpan(int32_t code, int32_t c, int32_t s) {
  switch (code) {
    case kEsmSimple: return c;
    case kEsmLinear: case kEsmDampTrend: case kEsmDouble: return 2 * c;
    case kEsmSeasonal: case kEsmMultSeasonal: return c * (s + 1);
    default: return c * (s + 2);
  }
}

EsmStatus startValues(EsmState* st) {
  const int32_t n = st->length;
  int32_t m = n;
  if (st->startCycles >= 1) {
    const int64_t want = startSpan(st->modelCode, st->startCycles, st->seasonLength);
    if (want < n) m = static_cast<int32_t>(want);
  }
  const double* y = st->series + (n - m);
  const uint8_t* mask = st->missingMask + (n - m);
  const int32_t first = st->seasonLength > 1 ? st->seasonIndex[n - m] : 0;
  switch (st->modelCode) {
    case kEsmSimple: return esmStartLevel(y, mask, m, &st->startLevel);
    case kEsmLinear: case kEsmDampTrend: case kEsmDouble:
      return esmStartTrend(y, mask, m, 1, &st->startLevel, &st->startTrend);
    case kEsmSeasonal: case kEsmMultSeasonal:
      st->additive = st->modelCode == kEsmSeasonal ? 1 : 0;
      return esmStartSeasonal(y, mask, m, st->seasonLength, first, st->additive, &st->startLevel, st->startSeason);
    default:
      st->additive = st->modelCode == kEsmAddWinters ? 1 : 0;
      return esmStartWinters(y, mask, m, st->seasonLength, first, st->additive, 1, &st->startLevel, &st->startTrend,
                             st->startSeason);
  }
}

void release(EsmState* st) {
  HostPool* pool = defaultPool();
  for (void* block : {static_cast<void*>(st->missingMask), static_cast<void*>(st->seasonIndex),
                      static_cast<void*>(st->initialSeason), static_cast<void*>(st->startSeason),
                      static_cast<void*>(st->seasonFactors), static_cast<void*>(st->weights),
                      static_cast<void*>(st->estimates), static_cast<void*>(st->standardErrors),
                      static_cast<void*>(st->probabilities), static_cast<void*>(st->tValues),
                      static_cast<void*>(st->ownedSeries)})
    giveBack(pool, block);
  giveBack(pool, st);
}

// Season positions of n periods from the calendar. Without a calendar season of the given
// length (plain numbers as times, or a cycle of another length) the positions count from the
// first period, so that the given season length still has its seasons.
void seasonPositions(const TimeInterval* interval, double startTime, int32_t alignment, int32_t n, int32_t s,
                     int32_t* positions) {
  int32_t length = s;
  bool usable = zintSeasonIndexes(interval, startTime, alignment, n, positions, &length) == SeasonIndexStatus::kDone;
  // Positions beyond the given season length (a calendar cycle of another length) would
  // index past the seasonal states.
  for (int32_t i = 0; i < n && usable; ++i) usable = positions[i] >= 0 && positions[i] < s;
  if (!usable)
    for (int32_t i = 0; i < n; ++i) positions[i] = i % s;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

int32_t esmWeightCount(int32_t code) {
  switch (code) {
    case kEsmSimple: case kEsmDouble: return 1;
    case kEsmLinear: case kEsmSeasonal: case kEsmMultSeasonal: return 2;
    case kEsmDampTrend: case kEsmAddWinters: case kEsmWinters: return 3;
    default: return 0;
  }
}
bool esmIsSeasonal(int32_t code) {
  return code == kEsmSeasonal || code == kEsmAddWinters || code == kEsmWinters || code == kEsmMultSeasonal;
}
bool esmHasTrend(int32_t code) {
  return code == kEsmLinear || code == kEsmDampTrend || code == kEsmDouble || code == kEsmAddWinters ||
         code == kEsmWinters;
}
int32_t esmRowColumns(int32_t code) {
  if (code == kEsmSimple) return 7;
  if (code == kEsmAddWinters || code == kEsmWinters) return 9;
  return 8;
}

EsmStatus esmStartTrend(const double* values, const uint8_t* mask, int32_t n, int32_t fit, double* level,
                        double* trend) {
  int32_t b = n - 1;
  while (b >= 1 && mask[b]) --b;
  if (b < 1) return EsmStatus::kTooFew;
  *level = values[b];
  *trend = 0;
  if (fit != 1) return EsmStatus::kOk;
  double fittedLevel, fittedTrend;
  const DecompStatus status =
      esmInitialStates(values, mask, n, 0, &fittedLevel, &fittedTrend, nullptr, nullptr, nullptr);
  *level = values[b];
  *trend = decompFitted(status) && !missing(fittedTrend) ? -fittedTrend : kMissing;
  return startStatusOf(status);
}

EsmStatus esmCreate(const double* series, int32_t n, const TimeInterval* interval, double startTime,
                    int32_t seasonLength, int32_t seasonAlignment, int32_t modelCode, int32_t startCycles,
                    EsmState** out, const double* original) {
  if (!out || n < 1 || !series) return EsmStatus::kBadArgument;
  const int32_t k = esmWeightCount(modelCode);
  if (k == 0) return EsmStatus::kBadArgument;
  TimeInterval none{};
  const TimeInterval* iv = interval ? interval : &none;
  int32_t s = 0;
  if (esmIsSeasonal(modelCode)) {
    s = seasonLength;
    if (seasonLength < 0) {
      TimeInterval season{};
      if (zintSeasonCycle(iv, startTime, &season, &s) != SeasonStatus::kDone) return EsmStatus::kBadArgument;
    }
    // The season arrays exist only from two seasons on.
    if (s < 2) return EsmStatus::kBadArgument;
  }
  *out = nullptr;
  HostPool* pool = defaultPool();
  auto* st = take<EsmState>(pool, 1);
  if (conditionPending() || !st) {
    giveBack(pool, st);
    return EsmStatus::kOutOfMemory;
  }
  for (EsmSpan& span : st->spans) span = {startTime, n, 0, n - 1};
  st->series = series;
  st->modelCode = modelCode;
  st->length = n;
  st->seasonLength = s;
  st->bounded = 1;
  st->stable = 1;
  for (EsmWeightBounds& b : st->bounds) b = {0.001, 0.999, (0.999 - 0.001) * kEsmBoundTolerance};
  st->missingMask = take<uint8_t>(pool, n);
  if (s > 1) {
    st->seasonIndex = take<int32_t>(pool, n);
    st->initialSeason = take<double>(pool, s);
    st->startSeason = take<double>(pool, s);
    st->seasonFactors = take<double>(pool, s);
  }
  st->weights = take<double>(pool, k);
  st->estimates = take<double>(pool, k);
  st->standardErrors = take<double>(pool, k);
  st->tValues = take<double>(pool, k);
  st->probabilities = take<double>(pool, k);
  if (conditionPending() || !st->missingMask || !st->weights || !st->estimates || !st->standardErrors ||
      !st->tValues || !st->probabilities || (s > 1 && (!st->seasonIndex || !st->initialSeason || !st->startSeason ||
                                                       !st->seasonFactors))) {
    release(st);
    return EsmStatus::kOutOfMemory;
  }
  for (int32_t j = 0; j < k; ++j)
    st->weights[j] = st->estimates[j] = st->standardErrors[j] = st->tValues[j] = st->probabilities[j] = kMissing;
  st->weightCount = k;
  const Scan sc = scan(series, n, st->missingMask);
  st->missingCount = sc.missingCount;
  st->outOfRangeCount = sc.outOfRange;
  st->nonMissingCount = n - sc.missingCount;
  st->magnitudeBound = kEsmMagnitudeBound;
  st->minimum = sc.minimum;
  st->maximum = sc.maximum;
  st->maxAbs = std::fmax(std::fabs(sc.minimum), std::fabs(sc.maximum));
  st->variance = kMissing;
  if (st->nonMissingCount < 2) {
    release(st);
    return EsmStatus::kTooFew;
  }
  st->mean = sc.sum * n / st->nonMissingCount;
  // An outlying last value of a time series is left out of the start values and of the
  // estimation (the mask is theirs alone): the weights come from the values before it, and the
  // forecast pass, which masks the series afresh, still takes it in at those weights.
  if (interval) {
    int32_t lag = 1;
    if (seasonLength >= 2) {
      lag = seasonLength;
    } else if (seasonLength < 0) {
      TimeInterval cycle{};
      int32_t length = 0;
      if (zintSeasonCycle(iv, startTime, &cycle, &length) == SeasonStatus::kDone && length >= 2) lag = length;
    }
    st->lastLeftOut = numLastOutlying(original ? original : series, st->missingMask, n, lag) ? 1 : 0;
    if (st->lastLeftOut) st->missingMask[n - 1] = 1;
  }
  if (modelCode == kEsmWinters && st->minimum < kEsmTiny) {
    release(st);
    return EsmStatus::kNotPositive;
  }
  st->interval = *iv;
  if (s > 1) {
    seasonPositions(iv, startTime, seasonAlignment, n, s, st->seasonIndex);
    st->firstSeasonIndex = st->seasonIndex[0];
  }
  st->startCycles = startCycles;
  const EsmStatus status = startValues(st);
  if (esmFailed(status)) {
    release(st);
    // A condition the decomposition left pending is reported here, once.
    return conditionPending() ? EsmStatus::kOutOfMemory : status;
  }
  *out = st;
  return EsmStatus::kOk;
}

namespace {

// Estimations kept by what they read. A model is often estimated twice on the same values
// (a selection's winner under the same bounds, the chosen model refitted over the span its
// selection fit covered); the estimate is a function of the created state alone, so a state
// equal in every field and array gets the kept results, bit for bit.
class EstimateMemo {
 public:
  // Packs what the estimation reads; false when the state is too long to be worth keeping.
  bool key(const EsmState* st) {
    key_.clear();
    if (st->length > kLongest) return false;
    const int32_t n = st->length, s = st->seasonLength > 1 ? st->seasonLength : 0, k = st->weightCount;
    auto put = [this](const void* p, size_t bytes) {
      const auto* b = static_cast<const unsigned char*>(p);
      key_.insert(key_.end(), b, b + bytes);
    };
    auto fields = [&put](const auto&... f) { (put(&f, sizeof f), ...); };
    fields(st->length, st->nonMissingCount, st->missingCount, st->outOfRangeCount, st->seasonLength,
           st->magnitudeBound, st->firstSeasonIndex, st->minimum, st->maximum, st->mean, st->maxAbs, st->interval,
           st->modelCode, st->startCycles, st->weightCount, st->variance, st->level, st->trend, st->prediction,
           st->startLevel, st->startTrend, st->initialLevel, st->initialTrend, st->bounds, st->bounded, st->stable,
           st->additive);
    for (const EsmSpan& span : st->spans) fields(span.startTime, span.count, span.first, span.last);
    put(st->series, n * sizeof(double));
    put(st->missingMask, static_cast<size_t>(n));
    if (s > 0) {
      put(st->seasonIndex, n * sizeof(int32_t));
      put(st->startSeason, s * sizeof(double));
      put(st->initialSeason, s * sizeof(double));
      put(st->seasonFactors, s * sizeof(double));
    }
    for (const double* a : {st->weights, st->estimates, st->standardErrors, st->tValues, st->probabilities})
      put(a, k * sizeof(double));
    // Eight bytes a step (the tail zero-padded): only a quick filter before the full compare.
    hash_ = 1469598103934665603ull;
    for (size_t i = 0; i < key_.size(); i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, key_.data() + i, key_.size() - i < 8 ? key_.size() - i : 8);
      hash_ = (hash_ ^ word) * 1099511628211ull;
      hash_ ^= hash_ >> 29;
    }
    return true;
  }

  // The kept estimation of the state just keyed, restored into it; false when none is kept.
  bool restore(EsmState* st, EsmStatus* status) const {
    for (const Entry& e : entries_) {
      if (e.hash != hash_ || e.key != key_) continue;
      EsmState pointers = *st;
      std::memcpy(static_cast<void*>(st), &e.state, sizeof *st);
      copyArrays(&pointers, st);
      const int32_t s = e.state.seasonLength > 1 ? e.state.seasonLength : 0, k = e.state.weightCount;
      const double* from = e.arrays.data();
      for (double* a : {st->weights, st->estimates, st->standardErrors, st->tValues, st->probabilities}) {
        std::memcpy(a, from, k * sizeof(double));
        from += k;
      }
      if (s > 0)
        for (double* a : {st->initialSeason, st->seasonFactors, st->startSeason}) {
          std::memcpy(a, from, s * sizeof(double));
          from += s;
        }
      *status = e.status;
      return true;
    }
    return false;
  }

  // Keeps the estimation of the state just keyed, replacing the oldest.
  void keep(const EsmState* st, EsmStatus status) {
    Entry& e = entries_[next_];
    next_ = (next_ + 1) % kEntries;
    e.hash = hash_;
    e.key = key_;
    e.state = *st;
    e.status = status;
    const int32_t s = st->seasonLength > 1 ? st->seasonLength : 0, k = st->weightCount;
    e.arrays.clear();
    for (const double* a : {st->weights, st->estimates, st->standardErrors, st->tValues, st->probabilities})
      e.arrays.insert(e.arrays.end(), a, a + k);
    if (s > 0)
      for (const double* a : {st->initialSeason, st->seasonFactors, st->startSeason})
        e.arrays.insert(e.arrays.end(), a, a + s);
  }

 private:
  static constexpr int32_t kLongest = 10000;
  static constexpr int32_t kEntries = 16;
  struct Entry {
    uint64_t hash = 0;
    std::vector<unsigned char> key;
    EsmState state{};
    EsmStatus status = EsmStatus::kOk;
    std::vector<double> arrays;
  };
  // The restored state keeps its own series and blocks.
  static void copyArrays(const EsmState* own, EsmState* st) {
    st->series = own->series;
    st->seasonIndex = own->seasonIndex;
    st->missingMask = own->missingMask;
    st->weights = own->weights;
    st->estimates = own->estimates;
    st->standardErrors = own->standardErrors;
    st->tValues = own->tValues;
    st->probabilities = own->probabilities;
    st->seasonFactors = own->seasonFactors;
    st->startSeason = own->startSeason;
    st->initialSeason = own->initialSeason;
    st->rowBuffer = own->rowBuffer;
    st->pool = own->pool;
    st->ownedSeries = own->ownedSeries;
  }
  std::vector<unsigned char> key_;
  uint64_t hash_ = 0;
  Entry entries_[kEntries];
  int32_t next_ = 0;
};

// Reached through a pointer: a thread_local object with a destructor registers it on first use
// with a malloc that, failing, makes glibc abort the process. Without memory there is no memo.
// Every thread's memo stays reachable from this list (a thread's memo outlives the thread).
struct MemoLink {
  EstimateMemo memo;
  MemoLink* next = nullptr;
};
std::atomic<MemoLink*> g_memos{nullptr};

EstimateMemo* estimateMemo() {
  // Initial-exec, as the ARIMA memo's: no TLS block allocated on first use.
  [[gnu::tls_model("initial-exec")]] thread_local MemoLink* link = nullptr;
  if (!link) {
    link = new (std::nothrow) MemoLink();
    if (!link) return nullptr;
    link->next = g_memos.load();
    while (!g_memos.compare_exchange_weak(link->next, link)) {
    }
  }
  return &link->memo;
}

EsmStatus estimateModel(EsmState* st) {
  switch (st->modelCode) {
    case kEsmSimple: return esmFitSimple(st);
    case kEsmLinear: return esmFitLinear(st);
    case kEsmDampTrend: return esmFitDampTrend(st);
    case kEsmDouble: return esmFitDouble(st);
    case kEsmSeasonal: return esmFitSeasonal(st);
    case kEsmAddWinters: st->additive = 1; return esmFitWinters(st);
    case kEsmWinters: st->additive = 0; return esmFitWinters(st);
    case kEsmMultSeasonal: return esmFitMultSeasonal(st);
    default: return EsmStatus::kBadArgument;
  }
}

}  // namespace

EsmStatus esmEstimate(EsmState* st) {
  if (!st) return EsmStatus::kBadArgument;
  if (esmWeightCount(st->modelCode) == 0) return EsmStatus::kBadArgument;
  EsmStatus status;
  EstimateMemo* memo = estimateMemo();
  const bool keyed = memo && memo->key(st);
  if (!keyed || !memo->restore(st, &status)) {
    status = estimateModel(st);
    // Out of memory or an interruption is no result of the values: never kept.
    if (keyed && status != EsmStatus::kOutOfMemory && hostConditionPending() == 0) memo->keep(st, status);
  }
  if (status == EsmStatus::kOutOfMemory) conditionPending();  // reported once, here
  if (esmFailed(status)) return status;
  // Without the last value the estimation's initial states would differ from those the
  // forecast pass backcasts over every value: it backcasts them, as it does for weights taken
  // as given, so that stored weights give the same forecasts again.
  if (st->lastLeftOut) st->spans[2].startTime = kMissing;
  const int32_t df = st->length - st->missingCount - st->weightCount;
  for (int32_t j = 0; j < st->weightCount; ++j) {
    const double t = st->tValues[j];
    if (missing(t)) {
      st->probabilities[j] = sameBits(t, kMissingI) || sameBits(t, kMissingM) ? 0 : kMissing;
    } else if (std::fabs(t) > 1000) {
      st->probabilities[j] = 0;
    } else {
      const double p = df >= 1 ? distStudentTProb(t * t, df) : -2;
      st->probabilities[j] = p < 0 ? kMissing : p;
    }
  }
  return status;
}

EsmStatus esmCriterion(EsmState* st, const double* w, double* mse) {
  if (!st || !w || !mse) return EsmStatus::kBadArgument;
  switch (st->modelCode) {
    case kEsmSimple: case kEsmDouble: return esm::oneWeightCriterion(st, w[kSlotLevel], mse);
    case kEsmLinear: return esm::linearCriterion(st, w[kSlotLevel], w[kSlotTrend], mse);
    case kEsmDampTrend: return esm::dampTrendCriterion(st, w[kSlotLevel], w[kSlotTrend], w[kSlotDamping], mse);
    case kEsmSeasonal: case kEsmMultSeasonal: return esm::seasonalCriterion(st, w[kSlotLevel], w[kSlotSeason], mse);
    case kEsmAddWinters: case kEsmWinters:
      return esm::wintersCriterion(st, w[kSlotLevel], w[kSlotTrend], w[kSlotSeason], mse);
    default: return EsmStatus::kBadArgument;
  }
}

EsmStatus esmForecast(EsmState* st, const double* series, int32_t n, double startTime, int32_t seasonAlignment,
                      double alpha, int32_t lead, EsmForecastOutput* out) {
  if (!st || !series || n < 1 || lead < 0) return EsmStatus::kBadArgument;
  const int32_t code = st->modelCode;
  if (esmWeightCount(code) == 0) return EsmStatus::kBadArgument;
  const int32_t columns = esmRowColumns(code);
  const int32_t s = st->seasonLength;
  HostPool* pool = defaultPool();
  auto* rows = take<double>(pool, static_cast<int64_t>(n + lead) * columns);
  auto* mask = take<uint8_t>(pool, n);
  int32_t* positions = s >= 2 ? take<int32_t>(pool, n) : nullptr;
  double* season = s >= 2 ? take<double>(pool, s) : nullptr;
  auto done = [&](EsmStatus status) {
    giveBack(pool, rows);
    giveBack(pool, mask);
    giveBack(pool, positions);
    giveBack(pool, season);
    return status;
  };
  if (conditionPending() || !rows || !mask || (s >= 2 && (!positions || !season))) return done(EsmStatus::kOutOfMemory);
  const Scan sc = scan(series, n, mask);
  const double scale = std::fmax(std::fabs(sc.minimum), std::fabs(sc.maximum));
  if (code == kEsmWinters && sc.minimum < kEsmTiny) return done(EsmStatus::kNotPositive);
  if (n - sc.missingCount < 2) return done(EsmStatus::kTooFew);
  const double fitStart = st->spans[2].startTime;
  const bool ready = !missing(startTime) && !missing(fitStart) && startTime == fitStart;
  constexpr double kLastTakenIn = 3.0;
  for (int32_t j = 0; j < st->weightCount; ++j)
    if (missing(st->weights[j])) st->weights[j] = st->estimates[j];
  const double* w = st->weights;
  for (int32_t j = 0; j < st->weightCount; ++j)
    if (missing(w[j])) return done(EsmStatus::kBadArgument);
  if (s >= 2) {
    seasonPositions(&st->interval, startTime, seasonAlignment, n, s, positions);
    for (int32_t j = 0; j < s; ++j) season[j] = ready ? st->initialSeason[j] : st->startSeason[j];
  }
  // One pass of the model over values y from the initial states (the season's from start).
  const double* startSeasonOf = s >= 2 ? (ready ? st->initialSeason : st->startSeason) : nullptr;
  double level = 0, trend = 0, residual = 0;
  auto pass = [&](const double* y, const uint8_t* m, int32_t ahead) {
    if (s >= 2)
      for (int32_t j = 0; j < s; ++j) season[j] = startSeasonOf[j];
    level = ready ? st->initialLevel : st->startLevel;
    trend = ready ? st->initialTrend : st->startTrend;
    switch (code) {
      case kEsmSimple:
        return esmForecastSimple(y, m, scale, n, w[0], &level, 0, n - 1, ahead, st->variance, alpha, ready, &residual,
                                 rows);
      case kEsmDouble:
        return esmForecastDouble(y, m, scale, n, w[0], &level, &trend, 0, n - 1, ahead, st->variance, alpha, ready,
                                 &residual, rows);
      case kEsmLinear:
        return esmForecastLinear(y, m, scale, n, w[0], w[1], &level, &trend, 0, n - 1, ahead, st->variance, alpha,
                                 ready, &residual, rows);
      case kEsmDampTrend:
        return esmForecastDampTrend(y, m, scale, n, w[0], w[1], w[2], &level, &trend, 0, n - 1, ahead, st->variance,
                                    alpha, ready, &residual, rows);
      case kEsmSeasonal: case kEsmMultSeasonal:
        return esmForecastSeasonalModel(y, m, scale, n, s, code == kEsmSeasonal, w[0], w[1], &level, season, positions,
                                        0, n - 1, ahead, st->variance, alpha, ready, &residual, rows);
      default:
        return esmForecastWinters(y, m, scale, n, s, code == kEsmAddWinters, w[0], w[1], w[2], &level, &trend, season,
                                  positions, 0, n - 1, ahead, st->variance, alpha, ready, &residual, rows);
    }
  };
  EsmStatus status;
  const int32_t last = n - 1;
  if (st->lastLeftOut && n == st->length && !mask[last] && !missing(st->variance) && st->variance > 0) {
    // The last value the estimation left out is taken in no further than kLastTakenIn standard
    // errors from its one-step prediction: one value that nothing follows moves the states as a
    // large error would, not as far as a tenfold one; a lasting shift is taken in whole once
    // the next value confirms it.
    std::vector<double> held(series, series + n);
    std::vector<uint8_t> without(mask, mask + n);
    without[last] = 1;
    status = pass(held.data(), without.data(), 0);
    const double p = rows[static_cast<int64_t>(last) * columns + kRowPredicted];
    if (status == EsmStatus::kOk && !missing(p)) {
      const double reach = kLastTakenIn * std::sqrt(st->variance);
      held[static_cast<size_t>(last)] = std::fmin(std::fmax(series[last], p - reach), p + reach);
      status = pass(held.data(), mask, lead);
      double* row = rows + static_cast<int64_t>(last) * columns;
      row[kRowActual] = series[last];
      if (!missing(row[kRowPredicted])) row[kRowError] = row[kRowPredicted] - series[last];
    } else {
      status = pass(series, mask, lead);
    }
  } else {
    status = pass(series, mask, lead);
  }
  if (s >= 2)
    for (int32_t j = 0; j < s; ++j) st->seasonFactors[j] = season[j];
  st->level = level;
  st->trend = trend;
  if (status != EsmStatus::kOk) return done(status);
  if (out) {
    out->length = n + lead;
    const bool withTrend = esmHasTrend(code);
    const int32_t seasonColumn = withTrend ? kRowTrend + 1 : kRowTrend;
    for (int32_t i = 0; i < n + lead; ++i) {
      const double* row = rows + static_cast<int64_t>(i) * columns;
      if (out->times) out->times[i] = zintnx2(&st->interval, startTime, i);
      if (out->actual) out->actual[i] = row[kRowActual];
      if (out->predicted) out->predicted[i] = row[kRowPredicted];
      if (out->upper) out->upper[i] = row[kRowUpper];
      if (out->lower) out->lower[i] = row[kRowLower];
      if (out->error) out->error[i] = missing(row[kRowError]) ? kMissing : -row[kRowError];
      if (out->standardError) out->standardError[i] = row[kRowStdError];
      if (out->level) out->level[i] = row[kRowLevel];
      if (out->trend && withTrend) out->trend[i] = row[kRowTrend];
      if (out->season && esmIsSeasonal(code)) out->season[i] = row[seasonColumn];
    }
  }
  return done(EsmStatus::kOk);
}

void esmFree(EsmState* st) {
  if (st) release(st);
}

EsmStatus esmSetWeights(EsmState* st, const double* weights) {
  if (!st || !weights) return EsmStatus::kBadArgument;
  const int32_t k = st->weightCount;
  for (int32_t j = 0; j < k; ++j)
    if (missing(weights[j]) || weights[j] < 0 || weights[j] > 1) return EsmStatus::kBadArgument;
  // The criterion takes the weights by slot.
  double slots[4] = {kMissing, kMissing, kMissing, kMissing};
  auto slot = [&](int32_t j) -> int32_t {
    switch (st->modelCode) {
      case kEsmSimple: case kEsmDouble: return kSlotLevel;
      case kEsmLinear: return j == 0 ? kSlotLevel : kSlotTrend;
      case kEsmDampTrend: return j == 0 ? kSlotLevel : j == 1 ? kSlotTrend : kSlotDamping;
      case kEsmSeasonal: case kEsmMultSeasonal: return j == 0 ? kSlotLevel : kSlotSeason;
      default: return j == 0 ? kSlotLevel : j == 1 ? kSlotTrend : kSlotSeason;
    }
  };
  for (int32_t j = 0; j < k; ++j) slots[slot(j)] = weights[j];
  double mse = kMissing;
  const EsmStatus status = esmCriterion(st, slots, &mse);
  if (esmFailed(status)) return status;
  for (int32_t j = 0; j < k; ++j) {
    st->weights[j] = st->estimates[j] = weights[j];
    st->standardErrors[j] = st->tValues[j] = st->probabilities[j] = kMissing;
  }
  const int32_t used = st->nonMissingCount - st->lastLeftOut;  // the values the criterion summed
  st->variance = used > k ? mse * used / (used - k) : mse;
  // No estimation made the initial states.
  st->spans[2].startTime = kMissing;
  return EsmStatus::kOk;
}

}  // namespace qtx
