// Joint selection of the events and inputs of an ARIMAX model, and the refinement passes that
// remove insignificant input lags, events, ARMA lags and the constant from the chosen model.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "arima/build.h"
#include "arima/build_detail.h"
#include "arima/internal.h"
#include "host/services.h"

namespace qtx {
namespace {

using arima_detail::kDblMax;
using arima_detail::missing;
using arima_detail::poolArray;
using namespace build_detail;

// What the slot builders need besides the state.
struct Sources {
  SeriesReader* reader;
  EventRequest* events;
  EventRegistry* registry;
  const SeriesTimeIndex* timeInfo;
  RegressorRecord* eventTable;
  RegressorRecord* inputTable;
};

int32_t orderAt(const double* order, int32_t r) { return order ? static_cast<int32_t>(order[r]) : r; }
// Moves candidate i to the end of the trial order.
void moveLast(double* order, int32_t count, int32_t i) {
  if (!order) return;
  int32_t at = 0;
  while (at < count && static_cast<int32_t>(order[at]) != i) ++at;
  for (; at + 1 < count; ++at) order[at] = order[at + 1];
  if (count > 0) order[count - 1] = i;
}

char* flagOf(RegressorRecord* table, int32_t i) {
  return table && table[0].regressorFlags ? &table[0].regressorFlags[i + 1] : nullptr;
}
bool inModel(RegressorRecord* table, int32_t i) {
  const char* f = flagOf(table, i);
  return f && *f != '0';
}
void setStatus(RegressorRecord* table, int32_t i, CandidateStatus status) {
  if (table && table[0].regressorStatus) table[0].regressorStatus[i] = candidateCode(status);
}
CandidateStatus statusOf(const RegressorRecord* table, int32_t i) {
  return candidateStatusFrom(table[0].regressorStatus ? table[0].regressorStatus[i] : 0);
}
void drop(RegressorRecord* table, int32_t i, CandidateStatus status) {
  if (char* f = flagOf(table, i)) *f = '0';
  setStatus(table, i, status);
}
void setCause(RegressorRecord* table, int32_t i, uint8_t cause) {
  if (table && table[0].unstableCause) table[0].unstableCause[i] = cause;
}
// A term found insignificant by a refinement pass goes, unless it is required (REQUIRED=YES):
// that one stays in the model, marked insignificant, as in its own screening.
void dropInsignificant(RegressorRecord* table, int32_t i, int32_t required) {
  if (required == 1) setStatus(table, i, CandidateStatus::kInsignificant);
  else drop(table, i, CandidateStatus::kInsignificant);
}

// The n values of a column from the series' start, gaps filled by a smoothed level.
void takeColumn(ArimaxBuildState* s, const double* values, int64_t count, double* column) {
  const int32_t n = s->seriesLength;
  bool gap = false;
  for (int32_t t = 0; t < n; ++t) {
    const int64_t at = int64_t{s->startIndex} + t;
    s->workSeries[t] = at >= 0 && at < count ? values[at] : kMissing;
    gap = gap || missing(s->workSeries[t]);
  }
  if (gap) (void)identFillMissing(s->workSeries, n, 0.9, column);
  else std::memcpy(column, s->workSeries, sizeof(double) * static_cast<size_t>(n));
}

// A slot builder: done (built), unavailable (the regressor's values are not to be had), or no
// memory.
RegressorSourceStatus buildEventSlot(ArimaxBuildState* s, const Sources& src, int32_t e, int32_t slot,
                                     HostPool* pool) {
  const double* values = nullptr;
  int64_t count = 0;
  HostPool* regressorPool = pool;
  if (const RegressorSourceStatus rc =
          eventValues(src.events, e, src.registry, src.timeInfo, &regressorPool, &values, &count);
      rc != RegressorSourceStatus::kDone)
    return rc;
  takeColumn(s, values, count, s->finalData->inputs[slot]);
  const RegressorRecord& first = src.eventTable[0];
  TransferFunction& tf = s->finalModel->inputs[slot];
  DelayDifference* d = tf.difference;
  tf = TransferFunction{};
  tf.transform = first.transform;
  tf.parameter = first.transformParameter;
  tf.option = first.transformOption;
  tf.numeratorPolyConstant = kMissing;
  tf.difference = d;
  if (identDifferenceLags(first.differenceOrder, first.seasonalDifferenceOrder, pool, d, s->seasonLength) !=
      IdentStatus::kDone)
    return RegressorSourceStatus::kNoMemory;
  d->delay = std::max(s->eventDelay, 0);
  return RegressorSourceStatus::kDone;
}

RegressorSourceStatus buildInputSlot(ArimaxBuildState* s, const Sources& src, int32_t i, int32_t slot,
                                     HostPool* pool) {
  int64_t count = 0;
  if (inputValues(src.reader, s->firstInputIndex + i, s->variableBuffer, &count) != RegressorSourceStatus::kDone)
    return RegressorSourceStatus::kUnavailable;
  takeColumn(s, s->variableBuffer, count, s->finalData->inputs[slot]);
  const RegressorRecord& r = src.inputTable[i];
  TransferFunction& tf = s->finalModel->inputs[slot];
  DelayDifference* d = tf.difference;
  tf = TransferFunction{};
  tf.transform = r.transform;
  tf.parameter = r.transformParameter;
  tf.option = r.transformOption;
  tf.numeratorPolyConstant = kMissing;
  tf.difference = d;
  if (identDifferenceLags(r.differenceOrder, r.seasonalDifferenceOrder, pool, d, s->seasonLength) != IdentStatus::kDone)
    return RegressorSourceStatus::kNoMemory;
  d->delay = std::max(r.delay, 0);
  if (identLagFactors(r.numeratorOrder, r.numeratorKept, r.numeratorLags, 0, 0, pool, &tf.numeratorFactorCount,
                      &tf.numerator, s->seasonLength) != IdentStatus::kDone ||
      identLagFactors(r.denominatorOrder, r.denominatorKept, r.denominatorLags, 0, 0, pool, &tf.denominatorFactorCount,
                      &tf.denominator, s->seasonLength) != IdentStatus::kDone)
    return RegressorSourceStatus::kNoMemory;
  return RegressorSourceStatus::kDone;
}

void setSlots(ArimaxBuildState* s, int32_t count) { s->finalModel->inputCount = s->finalData->inputCount = count; }

// Every event and input still in the model into the slots, events first, each in trial order
// (the model's input count says how many were built). Done or no memory; a regressor whose
// values cannot be had is dropped as a modeling error (event) or a singularity (input).
IdentStatus rebuildSlots(ArimaxBuildState* s, const Sources& src, HostPool* pool) {
  int32_t slot = 0;
  for (int32_t r = 0; r < s->eventCount; ++r) {
    const int32_t e = orderAt(s->eventOrder, r);
    if (!inModel(src.eventTable, e)) continue;
    const RegressorSourceStatus rc = buildEventSlot(s, src, e, slot, pool);
    if (rc == RegressorSourceStatus::kNoMemory) return IdentStatus::kNoMemory;
    if (rc == RegressorSourceStatus::kUnavailable) drop(src.eventTable, e, CandidateStatus::kModelingError);
    else ++slot;
  }
  for (int32_t r = 0; r < s->inputCount; ++r) {
    const int32_t i = orderAt(s->inputOrder, r);
    if (!inModel(src.inputTable, i)) continue;
    const RegressorSourceStatus rc = buildInputSlot(s, src, i, slot, pool);
    if (rc == RegressorSourceStatus::kNoMemory) return IdentStatus::kNoMemory;
    if (rc == RegressorSourceStatus::kUnavailable) drop(src.inputTable, i, CandidateStatus::kSingularity);
    else ++slot;
  }
  setSlots(s, slot);
  return IdentStatus::kDone;
}

// The noise's AR and MA factors from the input table's orders, lag counts and lag lists.
IdentStatus noiseFactors(ArimaxBuildState* s, const RegressorRecord& t, HostPool* pool) {
  ArimaNoiseModel* noise = s->finalModel->noise;
  if (const IdentStatus rc = identLagFactors(t.arOrder, t.arLagCount, t.arLags, t.seasonalArOrder, t.seasonalArCount,
                                             pool, &noise->arFactorCount, &noise->arFactors, s->seasonLength);
      rc != IdentStatus::kDone)
    return rc;
  return identLagFactors(t.maOrder, t.maLagCount, t.maLags, t.seasonalMaOrder, t.seasonalMaCount, pool,
                         &noise->maFactorCount, &noise->maFactors, s->seasonLength);
}

// Number of noise parameters of the model: the constant and every AR and MA coefficient.
int32_t noiseParameters(const ArimaxModel* m) {
  const ArimaNoiseModel* noise = m->noise;
  int32_t k = noise->noIntercept ? 0 : 1;
  for (int32_t f = 0; f < noise->arFactorCount; ++f) k += noise->arFactors[f].numCoefficients;
  for (int32_t f = 0; f < noise->maFactorCount; ++f) k += noise->maFactors[f].numCoefficients;
  return k;
}

// Position of slot k's scale among the estimates.
int32_t scalePosition(const ArimaxModel* m, int32_t slot) {
  int32_t at = noiseParameters(m);
  for (int32_t j = 0; j < slot && j < m->inputCount; ++j) {
    const TransferFunction& tf = m->inputs[j];
    at += 1;
    for (int32_t f = 0; f < tf.numeratorFactorCount; ++f) at += tf.numerator[f].numCoefficients;
    for (int32_t f = 0; f < tf.denominatorFactorCount; ++f) at += tf.denominator[f].numCoefficients;
  }
  return at;
}

double valueAt(const double* values, const Fit& f, int32_t position) {
  const ArimaEstimateDetail* d = f.estimates && f.estimates->detail ? f.estimates->detail : nullptr;
  if (!d || !values || position < 0 || position >= d->parameterCount) return kMissing;
  return values[position];
}
double coefficientAt(const Fit& f, int32_t position) {
  return valueAt(f.estimates && f.estimates->detail ? f.estimates->detail->estimates : nullptr, f, position);
}
double probabilityAt(const Fit& f, int32_t position) {
  return valueAt(f.estimates && f.estimates->detail ? f.estimates->detail->pValues : nullptr, f, position);
}
bool significant(double p, double level) { return !missing(p) && p <= level; }

// The criterion as the fit summary gives it (missing stays missing).
double rawCriterion(const ArimaxBuildState* s, const Fit& f) {
  if (!f.estimates || !f.estimates->fit) return kMissing;
  return s->infoCriterion == 1 ? f.estimates->fit->aic : f.estimates->fit->sbc;
}

// The candidate status of a fit's failure bytes, later bytes overwriting earlier ones; kNone none.
CandidateStatus failureStatus(const Fit& f) {
  if (!f.estimates || !f.estimates->detail) return CandidateStatus::kNone;
  const uint8_t* b = f.estimates->detail->failure;
  CandidateStatus status = CandidateStatus::kNone;
  if (b[kFailNotEstimable]) status = CandidateStatus::kSingularity;
  if (b[kFailUnstable]) status = CandidateStatus::kUnstableModel;
  if (b[kFailNoImprovement]) status = CandidateStatus::kUnstableModel;
  if (b[kFailNotConverged]) status = CandidateStatus::kMayNotConverge;
  return status;
}

// What failed in an unstable fit, read as failureStatus reads it (no improving step over an
// estimate at its bound).
UnstableCause unstableCauseOf(const Fit& f) {
  return f.estimates ? identUnstableCause(f.estimates->detail) : UnstableCause::kNone;
}

void keepResiduals(ArimaxBuildState* s, const Fit& f) {
  if (!s->variableBuffer || !f.estimates || !f.estimates->fit || !f.estimates->fit->residuals) return;
  const int32_t n = std::min(s->estimationLength, f.estimates->fit->spanLength);
  for (int32_t t = 0; t < n; ++t) s->variableBuffer[t] = f.estimates->fit->residuals[t];
}

// Fit, residuals, criterion and statistic of the model as it stands (the refit after the passes
// and the final fit of the selection): done, the statistic's condition (kStatisticMissing when
// the value came out missing without one), no memory, or identStatusToFlags of a failed fit or
// forecast.
IdentStatus fitAndScore(ArimaxBuildState* s, RegressorRecord* inputTable, const double* observed, HostPool* resultPool,
                        HostPool* workPool, Fit* out) {
  RegressorRecord& first = inputTable[0];
  const Fit f = fitFinal(s, resultPool, workPool);
  if (out) *out = f;
  if (f.status != ArimaStatus::kDone) {
    first.status = arimaDetailOf(f.status);
    return identStatusToFlags(f.status, &s->failureFlags);
  }
  copyFlags(f, &s->failureFlags);
  keepResiduals(s, f);
  first.criterion = criterionOf(s, f);
  double* work = poolArray<double>(workPool, std::max(s->seriesLength, 1));
  if (!work) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  ArimaStatus forecastStatus = ArimaStatus::kDone;
  const FitStatus st = statisticOf(s, f, observed, resultPool, workPool, work, &first.statistic, &forecastStatus);
  if (forecastStatus != ArimaStatus::kDone) {
    first.status = arimaDetailOf(forecastStatus);
    return identStatusToFlags(forecastStatus, &s->failureFlags);
  }
  const IdentStatus condition = identStatisticCondition(st);
  if (missing(first.statistic) && condition == IdentStatus::kDone) return IdentStatus::kStatisticMissing;
  return condition;
}

int32_t countInModel(RegressorRecord* table, int32_t count) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i) n += inModel(table, i) ? 1 : 0;
  return n;
}

bool passRuns(int32_t mask, int32_t mode) { return mode >= 0 && mode < 32 && ((mask >> mode) & 1) != 0; }

// The starting model of a pass: factors from the table, every regressor in the model, fitted.
// Done with the fit (which may have failed), or no memory (pool A emptied when a factor could
// not be built).
IdentStatus passStart(ArimaxBuildState* s, const Sources& src, HostPool* a, HostPool* b, Fit* fit) {
  RegressorRecord& t = src.inputTable[0];
  // Pool A holds the model itself (its slots and factors): a failure leaves it as it stands.
  if (const IdentStatus rc = noiseFactors(s, t, a); rc != IdentStatus::kDone) return rc;
  if (rebuildSlots(s, src, a) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  s->finalModel->noise->noIntercept = static_cast<uint8_t>(t.noIntercept != 0);
  *fit = fitFinal(s, a, b);
  return IdentStatus::kDone;
}

}  // namespace

IdentStatus identRegressorModelSetup(ArimaxBuildState* s, const double* dependent, int32_t k, HostPool* pool) {
  if (const IdentStatus rc = identModelAlloc(&s->finalModel, &s->finalData, k, pool, s->seriesLength);
      rc != IdentStatus::kDone)
    return rc;
  identModelInit(s->finalModel, s->finalData, dependent, s->noIntercept, s->transform, s->transformParameter,
                 s->transformOption, s->seriesLength, 0, s->holdout);
  identOptionsInit(&s->estimationOptions, &s->span, 50, s->estimationOptions.method, s->seriesLength, s->holdout);
  DelayDifference* d = s->finalModel->noise->difference;
  d->numFactors = s->dependentDifferencing.numFactors;
  d->lags = nullptr;
  if (d->numFactors > 0) {
    d->lags = poolArray<int32_t>(pool, d->numFactors);
    if (!d->lags) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    std::memcpy(d->lags, s->dependentDifferencing.lags, sizeof(int32_t) * static_cast<size_t>(d->numFactors));
  }
  RegressorRecord all{};
  all.arOrder = all.arLagCount = s->arOrder;
  all.maOrder = all.maLagCount = s->maOrder;
  all.seasonalArOrder = all.seasonalArCount = s->seasonalArOrder;
  all.seasonalMaOrder = all.seasonalMaCount = s->seasonalMaOrder;
  if (const RegressorRecord* t = s->inputTable) {
    all.arLagCount = t->arLagCount;
    all.arLags = t->arLags;
    all.maLagCount = t->maLagCount;
    all.maLags = t->maLags;
    all.seasonalArCount = t->seasonalArCount;
    all.seasonalMaCount = t->seasonalMaCount;
  }
  setSlots(s, 0);
  return noiseFactors(s, all, pool);
}

IdentStatus identPruneInputLags(ArimaxBuildState* s, SeriesReader* reader, HostPool* a, HostPool* b, HostPool*,
                                EventRequest* events, EventRegistry* registry, const SeriesTimeIndex* timeInfo,
                                RegressorRecord* eventTable, RegressorRecord* inputTable) {
  if (!passRuns(0xD2, s->selectionMode) || s->inputCount <= 0) return IdentStatus::kDone;
  const int32_t n = s->inputCount;
  // Save area: flags, statuses, orders, counts and lag lists of every input.
  struct Saved {
    char flag;
    CandidateStatus status;
    int32_t numeratorOrder, denominatorOrder, numeratorKept, denominatorKept;
    int32_t* numeratorLags;
    int32_t* denominatorLags;
  };
  Saved* saved = poolArray<Saved>(a, n);
  if (!saved) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  for (int32_t i = 0; i < n; ++i) {
    const RegressorRecord& r = inputTable[i];
    const char* f = flagOf(inputTable, i);
    saved[i] = Saved{f ? *f : '0', statusOf(inputTable, i),
                     r.numeratorOrder, r.denominatorOrder, r.numeratorKept, r.denominatorKept, r.numeratorLags,
                     r.denominatorLags};
  }
  const Sources src{reader, events, registry, timeInfo, eventTable, inputTable};
  Fit start;
  if (const IdentStatus rc = passStart(s, src, a, b, &start); rc != IdentStatus::kDone) return rc;
  if (start.status != ArimaStatus::kDone) return IdentStatus::kDone;  // nothing to read: the pass changes nothing
  const double level = s->lagSignificance;
  // Walk the slots of the inputs as the starting model holds them; an input's lags are those
  // of its lag list when it holds fewer than its order.
  int32_t slot = countInModel(eventTable, s->eventCount);
  for (int32_t r = 0; r < n; ++r) {
    const int32_t i = orderAt(s->inputOrder, r);
    if (!inModel(inputTable, i) || slot >= s->finalModel->inputCount) continue;
    RegressorRecord& in = inputTable[i];
    const int32_t b0 = scalePosition(s->finalModel, slot);
    const TransferFunction& tf = s->finalModel->inputs[slot];
    const LagFactor* num = tf.numeratorFactorCount > 0 ? &tf.numerator[0] : nullptr;
    const LagFactor* den = tf.denominatorFactorCount > 0 ? &tf.denominator[0] : nullptr;
    const int32_t nCount = num ? num->numCoefficients : 0, dCount = den ? den->numCoefficients : 0;
    int32_t* nLags = poolArray<int32_t>(a, std::max(nCount, 1));
    int32_t* dLags = poolArray<int32_t>(a, std::max(dCount, 1));
    if (!nLags || !dLags) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    int32_t nk = 0, dk = 0;
    for (int32_t j = 0; j < nCount; ++j)
      if (significant(probabilityAt(start, b0 + 1 + j), level)) nLags[nk++] = num->degrees[j];
    for (int32_t j = 0; j < dCount; ++j)
      if (significant(probabilityAt(start, b0 + 1 + nCount + j), level)) dLags[dk++] = den->degrees[j];
    if (nk == 0 && dk == 0 && !significant(probabilityAt(start, b0), level)) {
      int32_t required = 0, sign = 0;
      inputRequirement(reader, s->firstInputIndex + i, &required, &sign);
      dropInsignificant(inputTable, i, required);
    }
    in.numeratorLags = nLags;
    in.numeratorKept = nk;
    in.numeratorOrder = nk > 0 ? nLags[nk - 1] : 0;
    in.denominatorLags = dLags;
    in.denominatorKept = dk;
    in.denominatorOrder = dk > 0 ? dLags[dk - 1] : 0;
    ++slot;
  }
  if (rebuildSlots(s, src, a) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  const Fit refit = fitFinal(s, a, b);
  if (sound(refit)) {
    inputTable[0].inputsKept = countInModel(inputTable, n);
    return IdentStatus::kDone;
  }
  for (int32_t i = 0; i < n; ++i) {
    RegressorRecord& r = inputTable[i];
    if (char* f = flagOf(inputTable, i)) *f = saved[i].flag;
    setStatus(inputTable, i, saved[i].status);
    r.numeratorOrder = saved[i].numeratorOrder;
    r.denominatorOrder = saved[i].denominatorOrder;
    r.numeratorKept = saved[i].numeratorKept;
    r.denominatorKept = saved[i].denominatorKept;
    r.numeratorLags = saved[i].numeratorLags;
    r.denominatorLags = saved[i].denominatorLags;
  }
  return IdentStatus::kDone;
}

IdentStatus identPruneEvents(ArimaxBuildState* s, SeriesReader* reader, HostPool* a, HostPool* b, HostPool*,
                             EventRequest* events, EventRegistry* registry, const SeriesTimeIndex* timeInfo,
                             RegressorRecord* eventTable, RegressorRecord* inputTable) {
  if (!passRuns(0xAA, s->selectionMode) || s->eventCount <= 0) return IdentStatus::kDone;
  const int32_t n = s->eventCount;
  char* flags = poolArray<char>(a, n);
  CandidateStatus* statuses = poolArray<CandidateStatus>(a, n);
  if (!flags || !statuses) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  for (int32_t e = 0; e < n; ++e) {
    const char* f = flagOf(eventTable, e);
    flags[e] = f ? *f : '0';
    statuses[e] = statusOf(eventTable, e);
  }
  const Sources src{reader, events, registry, timeInfo, eventTable, inputTable};
  Fit start;
  if (const IdentStatus rc = passStart(s, src, a, b, &start); rc != IdentStatus::kDone) return rc;
  if (start.status != ArimaStatus::kDone) return IdentStatus::kDone;
  const int32_t b0 = noiseParameters(s->finalModel);
  int32_t l = 0;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t e = orderAt(s->eventOrder, r);
    if (!inModel(eventTable, e)) continue;
    if (!significant(probabilityAt(start, b0 + l), s->lagSignificance)) {
      int32_t required = 0, sign = 0;
      eventRequirement(events, e, &required, &sign);
      dropInsignificant(eventTable, e, required);
    }
    ++l;
  }
  if (rebuildSlots(s, src, a) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  if (sound(fitFinal(s, a, b))) {
    inputTable[0].eventsKept = countInModel(eventTable, n);
    return IdentStatus::kDone;
  }
  for (int32_t e = 0; e < n; ++e) {
    if (char* f = flagOf(eventTable, e)) *f = flags[e];
    setStatus(eventTable, e, statuses[e]);
  }
  return IdentStatus::kDone;
}

IdentStatus identPruneArmaLags(ArimaxBuildState* s, SeriesReader* reader, HostPool* a, HostPool* b, HostPool* c,
                               EventRequest* events, EventRegistry* registry, const SeriesTimeIndex* timeInfo,
                               RegressorRecord* eventTable, RegressorRecord* inputTable) {
  if (!passRuns(0x66, s->selectionMode)) return IdentStatus::kDone;
  RegressorRecord& t = inputTable[0];
  const Sources src{reader, events, registry, timeInfo, eventTable, inputTable};
  Fit start;
  if (const IdentStatus rc = passStart(s, src, a, b, &start); rc != IdentStatus::kDone) return rc;
  if (start.status != ArimaStatus::kDone) return IdentStatus::kDone;
  const double level = s->lagSignificance;
  const int32_t p = t.arOrder, q = t.maOrder, P = t.seasonalArOrder, Q = t.seasonalMaOrder;
  const int32_t K = t.noIntercept == 0 ? 1 : 0;
  int32_t newNoIntercept = t.noIntercept;
  if (!newNoIntercept) {
    const double p0 = probabilityAt(start, 0);
    newNoIntercept = !missing(p0) && p0 > level ? 1 : 0;
  }
  int32_t* arLags = poolArray<int32_t>(a, std::max(p, 1));
  int32_t* maLags = poolArray<int32_t>(a, std::max(q, 1));
  if (!arLags || !maLags) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  int32_t arCount = 0, maCount = 0, sarCount = 0, smaCount = 0, sarLast = 0, smaLast = 0;
  for (int32_t j = 1; j <= p; ++j)
    if (significant(probabilityAt(start, K + q + Q + j - 1), level)) arLags[arCount++] = j;
  for (int32_t j = 1; j <= P; ++j)
    if (significant(probabilityAt(start, K + q + Q + p + j - 1), level)) ++sarCount, sarLast = j;
  for (int32_t j = 1; j <= q; ++j)
    if (significant(probabilityAt(start, K + j - 1), level)) maLags[maCount++] = j;
  for (int32_t j = 1; j <= Q; ++j)
    if (significant(probabilityAt(start, K + q + j - 1), level)) ++smaCount, smaLast = j;
  const int32_t p2 = arCount > 0 ? arLags[arCount - 1] : 0, q2 = maCount > 0 ? maLags[maCount - 1] : 0;
  const int32_t P2 = sarCount == 0 ? 0 : sarCount == P ? P : sarLast;
  const int32_t Q2 = smaCount == 0 ? 0 : smaCount == Q ? Q : smaLast;
  ArimaNoiseModel* noise = s->finalModel->noise;
  if (const IdentStatus rc = identLagFactors(p2, arCount, arLags, P2, sarCount, a, &noise->arFactorCount,
                                             &noise->arFactors, s->seasonLength);
      rc != IdentStatus::kDone)
    return rc;
  if (const IdentStatus rc = identLagFactors(q2, maCount, maLags, Q2, smaCount, a, &noise->maFactorCount,
                                             &noise->maFactors, s->seasonLength);
      rc != IdentStatus::kDone)
    return rc;
  noise->noIntercept = static_cast<uint8_t>(newNoIntercept);
  if (sound(fitFinal(s, c, b))) {
    t.noIntercept = newNoIntercept;
    t.arOrder = p2, t.maOrder = q2, t.seasonalArOrder = P2, t.seasonalMaOrder = Q2;
    t.arLagCount = arCount, t.maLagCount = maCount, t.seasonalArCount = sarCount, t.seasonalMaCount = smaCount;
    t.arLags = arLags;
    t.maLags = maLags;
    return IdentStatus::kDone;
  }
  t.arLagCount = p, t.seasonalArCount = P, t.maLagCount = q, t.seasonalMaCount = Q;
  noise->noIntercept = static_cast<uint8_t>(t.noIntercept != 0);
  return IdentStatus::kDone;
}

IdentStatus identSelectRegressorsOrdered(ArimaxBuildState* s, SeriesReader* reader, HostPool* a, HostPool* b,
                                         HostPool* c, EventRequest* events, EventRegistry* registry,
                                         const SeriesTimeIndex* timeInfo, RegressorRecord* eventTable,
                                         RegressorRecord* inputTable, const double* observed,
                                         ArimaxModel** fittedOut, double* criterionOut) {
  RegressorRecord& t = inputTable[0];
  t.arLagCount = t.arOrder;
  t.seasonalArCount = t.seasonalArOrder;
  t.maLagCount = t.maOrder;
  t.seasonalMaCount = t.seasonalMaOrder;
  using Pass = IdentStatus (*)(ArimaxBuildState*, SeriesReader*, HostPool*, HostPool*, HostPool*, EventRequest*,
                               EventRegistry*, const SeriesTimeIndex*, RegressorRecord*, RegressorRecord*);
  const Pass arma = &identPruneArmaLags, ev = &identPruneEvents, lags = &identPruneInputLags;
  static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
  const Pass byIndex[3] = {arma, ev, lags};
  if (s->orderCode >= 1 && s->orderCode <= 6) {
    for (int step = 0; step < 3; ++step) {
      // The date context is only read, so the passes can share it.
      const IdentStatus rc = byIndex[kOrders[s->orderCode - 1][step]](s, reader, a, b, c, events, registry, timeInfo,
                                                                      eventTable, inputTable);
      if (rc != IdentStatus::kDone) return rc;
    }
  }
  // Refit of what the passes left.
  const Sources src{reader, events, registry, timeInfo, eventTable, inputTable};
  if (const IdentStatus rc = noiseFactors(s, t, a); rc != IdentStatus::kDone) return rc;
  if (rebuildSlots(s, src, a) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  s->finalModel->noise->noIntercept = static_cast<uint8_t>(t.noIntercept != 0);
  t.eventsKept = countInModel(eventTable, s->eventCount);
  t.inputsKept = countInModel(inputTable, s->inputCount);
  Fit refit;
  const IdentStatus rc = fitAndScore(s, inputTable, observed, a, b, &refit);
  if (refit.status == ArimaStatus::kDone) {
    if (fittedOut) *fittedOut = refit.fitted;
    if (criterionOut) *criterionOut = criterionOf(s, refit);
  }
  return rc;
}

namespace {

// The level below which a regressor left out by the screening or the selection comes back on the
// model as it is written: strict, so that an irrelevant input seldom does.
constexpr double kRecoverLevel = 0.01;

// Slot of regressor i in the model as rebuildSlots builds it (events first, each in trial
// order); -1 when it is not in the model.
int32_t slotOf(const ArimaxBuildState* s, const Sources& src, bool isEvent, int32_t i) {
  int32_t slot = 0;
  for (int32_t r = 0; r < s->eventCount; ++r) {
    const int32_t e = orderAt(s->eventOrder, r);
    if (!inModel(src.eventTable, e)) continue;
    if (isEvent && e == i) return slot;
    ++slot;
  }
  for (int32_t r = 0; r < s->inputCount; ++r) {
    const int32_t k = orderAt(s->inputOrder, r);
    if (!inModel(src.inputTable, k)) continue;
    if (!isEvent && k == i) return slot;
    ++slot;
  }
  return -1;
}

// Statuses of a regressor left out whose effect the screening may not have seen: its cross-
// correlations, its own model or its criterion against a simpler model. Those left out by the
// user's request (a sign, a cap) or by their values (collinear, constant, missing) stay out.
bool recoverable(CandidateStatus st, bool isEvent) {
  switch (st) {
    case CandidateStatus::kNotImproved:
    case CandidateStatus::kInsignificant:
    case CandidateStatus::kUnstableModel:
    case CandidateStatus::kMayNotConverge:
      return true;
    case CandidateStatus::kNotCausal:
    case CandidateStatus::kXModelFailed:
    case CandidateStatus::kYModelFailed:
    case CandidateStatus::kSingularity:
      return !isEvent;
    case CandidateStatus::kModelingError:
    case CandidateStatus::kScreenModelingError:
      return isEvent;
    default:
      return false;
  }
}

// What a trial of the model as it stands says of one regressor in it.
struct Weighed {
  bool sound = false;
  double criterion = kMissing, coefficient = kMissing, t = kMissing, p = kMissing;
  double effectP = kMissing;  // the smallest probability of its scale and numerator terms
  int32_t observations = 0;  // of the fit: a delay or a numerator lag costs the first ones
};

}  // namespace

IdentStatus identRecoverRegressors(ArimaxBuildState* s, SeriesReader* reader, EventRequest* events,
                                   EventRegistry* registry, const SeriesTimeIndex* timeInfo,
                                   RegressorRecord* eventTable, RegressorRecord* inputTable, HostPool* modelPool,
                                   HostPool* poolF, HostPool* poolG, int32_t differenceOrder,
                                   int32_t seasonalDifferenceOrder, bool* changed) {
  *changed = false;
  s->slotSigns = nullptr;
  s->slotSignCount = 0;
  if (s->screeningOnly || s->inputCount + s->eventCount <= 0) return IdentStatus::kDone;
  const Sources src{reader, events, registry, timeInfo, eventTable, inputTable};
  const ArimaxModel* model = s->finalModel;
  // The slots are rebuilt from the input reads, which pass through variableBuffer: it keeps the
  // residuals of the caller's fit unless the model changes.
  std::vector<double> buffer;
  if (s->variableBuffer) buffer.assign(s->variableBuffer, s->variableBuffer + std::max(s->estimationLength, 0));
  // Fits the model as it stands (the rebuilt slots) and reads regressor i's scale; the fit's
  // pools are emptied before it returns, only numbers outlive it.
  auto weigh = [&](bool isEvent, int32_t i, Weighed* w) -> IdentStatus {
    *w = Weighed{};
    if (rebuildSlots(s, src, modelPool) != IdentStatus::kDone) return IdentStatus::kNoMemory;
    hostPoolReset(poolF);
    hostPoolReset(poolG);
    const Fit f = fitFinal(s, poolF, poolG);
    if (f.status == ArimaStatus::kNoMemory) return IdentStatus::kNoMemory;
    w->sound = sound(f);
    w->criterion = rawCriterion(s, f);
    w->observations = f.estimates && f.estimates->fit ? f.estimates->fit->observations : 0;
    const int32_t slot = i >= 0 ? slotOf(s, src, isEvent, i) : -1;
    if (slot >= 0 && slot < model->inputCount && f.status == ArimaStatus::kDone) {
      const int32_t at = scalePosition(model, slot);
      w->coefficient = coefficientAt(f, at);
      w->p = probabilityAt(f, at);
      const TransferFunction& tf = model->inputs[slot];
      int32_t numerator = 0;
      for (int32_t k = 0; k < tf.numeratorFactorCount; ++k) numerator += tf.numerator[k].numCoefficients;
      for (int32_t j = 0; j <= numerator; ++j) {
        const double pj = probabilityAt(f, at + j);
        if (!missing(pj)) w->effectP = missing(w->effectP) ? pj : std::min(w->effectP, pj);
      }
      w->t = valueAt(f.estimates && f.estimates->detail ? f.estimates->detail->tValues : nullptr, f, at);
    }
    hostPoolReset(poolF);
    hostPoolReset(poolG);
    return IdentStatus::kDone;
  };
  auto signOf = [&](bool isEvent, int32_t i) {
    int32_t required = 0, sign = 0;
    if (isEvent) eventRequirement(events, i, &required, &sign);
    else inputRequirement(reader, s->firstInputIndex + i, &required, &sign);
    return sign;
  };
  auto signAllowed = [](int32_t sign, double coefficient) {
    return missing(coefficient) || !((sign == 1 && coefficient < 0) || (sign == -1 && coefficient > 0));
  };
  auto writtenT = [](RegressorRecord* table, int32_t i) -> double* {
    return table && table[0].writtenT ? &table[0].writtenT[i] : nullptr;
  };

  Weighed base;
  if (weigh(false, -1, &base) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  if (!base.sound || missing(base.criterion)) {
    if (rebuildSlots(s, src, modelPool) != IdentStatus::kDone) return IdentStatus::kNoMemory;
    if (!buffer.empty()) std::copy(buffer.begin(), buffer.end(), s->variableBuffer);
    return IdentStatus::kDone;
  }
  double c = base.criterion;
  int32_t cObservations = base.observations;
  const bool capped = s->inputCapMode == 2 && s->inputCap >= 0;
  // Orders asked for at least one numerator or denominator term leave no plain form to try.
  const bool plainInputs = s->minNumeratorOrder <= 0 && s->minDenominatorOrder <= 0;

  // One regressor as a plain regression at lag 0, differenced like the series: kept when the
  // model with it is sound, better by the criterion, and the regressor is significant there
  // with the sign asked for. An input already in is judged against its own form.
  struct Saved {
    char flag;
    int32_t status, delay, numeratorOrder, denominatorOrder, numeratorKept, denominatorKept;
    int32_t differenceOrder, seasonalDifferenceOrder;
  };
  auto tryPlain = [&](RegressorRecord* table, bool isEvent, int32_t i) -> IdentStatus {
    RegressorRecord& r = table[i];
    char* flag = flagOf(table, i);
    if (!flag) return IdentStatus::kDone;
    const bool wasIn = *flag != '0';
    const Saved saved{*flag, table[0].regressorStatus ? table[0].regressorStatus[i] : 0, r.delay, r.numeratorOrder,
                      r.denominatorOrder, r.numeratorKept, r.denominatorKept, r.differenceOrder,
                      r.seasonalDifferenceOrder};
    *flag = '1';
    if (!isEvent) {
      r.delay = std::max(s->inputDelay, 0);
      r.numeratorOrder = r.denominatorOrder = r.numeratorKept = r.denominatorKept = 0;
      r.differenceOrder = differenceOrder;
      r.seasonalDifferenceOrder = seasonalDifferenceOrder;
    }
    Weighed w;
    if (weigh(isEvent, i, &w) != IdentStatus::kDone) return IdentStatus::kNoMemory;
    // Criteria compare over the same observations: the model as it stands may have lost its
    // first ones to a delay, and a fit over fewer observations has the lower criterion by that
    // alone. The plain form is then weighed again over the later span.
    double against = w.criterion;
    if (w.sound && cObservations > 0 && w.observations > cObservations) {
      const ArimaSpan span = s->span;
      Weighed same;
      for (int32_t attempt = 0, shift = w.observations - cObservations; attempt < 2 && shift > 0; ++attempt) {
        s->span.first = span.first + shift;
        if (weigh(isEvent, i, &same) != IdentStatus::kDone) {
          s->span = span;
          return IdentStatus::kNoMemory;
        }
        if (same.observations == cObservations) break;
        shift += same.observations - cObservations;
      }
      s->span = span;
      against = same.sound && same.observations == cObservations ? same.criterion : kMissing;
    }
    const bool keep = w.sound && !missing(w.criterion) && !missing(against) && against < c &&
                      significant(w.p, kRecoverLevel) && signAllowed(signOf(isEvent, i), w.coefficient);
    if (keep) {
      setStatus(table, i, CandidateStatus::kNone);
      setCause(table, i, 0);
      c = w.criterion;
      cObservations = w.observations;
      *changed = true;
      return IdentStatus::kDone;
    }
    *flag = saved.flag;
    if (table[0].regressorStatus) table[0].regressorStatus[i] = saved.status;
    r.delay = saved.delay;
    r.numeratorOrder = saved.numeratorOrder, r.denominatorOrder = saved.denominatorOrder;
    r.numeratorKept = saved.numeratorKept, r.denominatorKept = saved.denominatorKept;
    r.differenceOrder = saved.differenceOrder, r.seasonalDifferenceOrder = saved.seasonalDifferenceOrder;
    if (!wasIn)
      if (double* t = writtenT(table, i)) *t = w.sound ? w.t : kMissing;
    return IdentStatus::kDone;
  };

  // An input kept at a delay or with numerator or denominator terms: its plain form at lag 0
  // replaces it when better (a delay read from the cross-correlations of a short series can be
  // a chance one, its sign the opposite of the effect).
  for (int32_t r = 0; r < s->inputCount && plainInputs; ++r) {
    const int32_t i = orderAt(s->inputOrder, r);
    const RegressorRecord& in = inputTable[i];
    if (!inModel(inputTable, i) || (in.delay <= std::max(s->inputDelay, 0) && in.numeratorOrder == 0 &&
                                    in.denominatorOrder == 0))
      continue;
    if (tryPlain(inputTable, false, i) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  }
  for (int32_t r = 0; r < s->eventCount; ++r) {
    const int32_t e = orderAt(s->eventOrder, r);
    if (inModel(eventTable, e) || !recoverable(statusOf(eventTable, e), true)) continue;
    if (tryPlain(eventTable, true, e) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  }
  for (int32_t r = 0; r < s->inputCount && plainInputs; ++r) {
    const int32_t i = orderAt(s->inputOrder, r);
    if (inModel(inputTable, i) || !recoverable(statusOf(inputTable, i), false)) continue;
    if (capped && countInModel(inputTable, s->inputCount) >= s->inputCap) break;
    if (tryPlain(inputTable, false, i) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  }

  // An input kept while the model grew (before a price that came back here, say) stays only
  // when its effect is still significant in the model as it stands, as in its own trial: the
  // least significant goes first, and the rest are weighed again without it.
  std::vector<int32_t> dropped;
  for (bool again = true; again;) {
    again = false;
    int32_t worst = -1;
    double worstP = 0;
    for (int32_t i = 0; i < s->inputCount; ++i) {
      if (!inModel(inputTable, i)) continue;
      int32_t required = 0, sign = 0;
      inputRequirement(reader, s->firstInputIndex + i, &required, &sign);
      if (required == 1) continue;
      Weighed w;
      if (weigh(false, i, &w) != IdentStatus::kDone) return IdentStatus::kNoMemory;
      if (!w.sound) break;
      if (!missing(w.effectP) && w.effectP > s->significance && (worst < 0 || w.effectP > worstP))
        worst = i, worstP = w.effectP;
    }
    if (worst < 0) break;
    drop(inputTable, worst, CandidateStatus::kInsignificant);
    dropped.push_back(worst);
    *changed = again = true;
  }
  // Each one dropped is weighed as a plain regression at lag 0 on the model without it, as any
  // input left out is (its note's t value is that one).
  if (!dropped.empty()) {
    Weighed now;
    if (weigh(false, -1, &now) != IdentStatus::kDone) return IdentStatus::kNoMemory;
    if (now.sound && !missing(now.criterion)) {
      c = now.criterion;
      cObservations = now.observations;
      for (const int32_t i : dropped)
        if (plainInputs && tryPlain(inputTable, false, i) != IdentStatus::kDone) return IdentStatus::kNoMemory;
    }
  }

  // A sign asked for holds in the model written: a regressor whose coefficient there has the
  // other sign goes, as in its own trial.
  bool anySign = false;
  for (int32_t e = 0; e < s->eventCount; ++e) anySign = anySign || (inModel(eventTable, e) && signOf(true, e) != 0);
  for (int32_t i = 0; i < s->inputCount; ++i) anySign = anySign || (inModel(inputTable, i) && signOf(false, i) != 0);
  for (bool again = anySign; again;) {
    again = false;
    for (int32_t pass = 0; pass < 2 && !again; ++pass) {
      const bool isEvent = pass == 0;
      RegressorRecord* table = isEvent ? eventTable : inputTable;
      const int32_t count = isEvent ? s->eventCount : s->inputCount;
      for (int32_t i = 0; i < count && !again; ++i) {
        const int32_t sign = inModel(table, i) ? signOf(isEvent, i) : 0;
        if (sign == 0) continue;
        Weighed w;
        if (weigh(isEvent, i, &w) != IdentStatus::kDone) return IdentStatus::kNoMemory;
        if (signAllowed(sign, w.coefficient)) continue;
        drop(table, i, CandidateStatus::kIncorrectSign);
        if (double* t = writtenT(table, i)) *t = w.t;
        *changed = again = true;
      }
    }
  }

  if (rebuildSlots(s, src, modelPool) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  if (!*changed && !buffer.empty()) std::copy(buffer.begin(), buffer.end(), s->variableBuffer);
  // The signs asked of the slots, for the outlier pass that refits this model.
  if (anySign && model->inputCount > 0) {
    s->slotSigns = poolArray<int8_t>(modelPool, model->inputCount);
    if (!s->slotSigns) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    s->slotSignCount = model->inputCount;
    for (int32_t k = 0; k < model->inputCount; ++k) s->slotSigns[k] = 0;
    for (int32_t pass = 0; pass < 2; ++pass) {
      const bool isEvent = pass == 0;
      RegressorRecord* table = isEvent ? eventTable : inputTable;
      const int32_t count = isEvent ? s->eventCount : s->inputCount;
      for (int32_t i = 0; i < count; ++i) {
        const int32_t slot = inModel(table, i) ? slotOf(s, src, isEvent, i) : -1;
        if (slot >= 0 && slot < model->inputCount) s->slotSigns[slot] = static_cast<int8_t>(signOf(isEvent, i));
      }
    }
  }
  inputTable[0].eventsKept = countInModel(eventTable, s->eventCount);
  inputTable[0].inputsKept = countInModel(inputTable, s->inputCount);
  return IdentStatus::kDone;
}

bool build_detail::signBroken(const ArimaxBuildState* s, const Fit& f, int32_t slots) {
  for (int32_t k = 0; s->slotSigns && k < slots && k < s->slotSignCount; ++k) {
    const int32_t sign = s->slotSigns[k];
    if (sign == 0) continue;
    const double c = coefficientAt(f, scalePosition(s->finalModel, k));
    if (!missing(c) && ((sign == 1 && c < 0) || (sign == -1 && c > 0))) return true;
  }
  return false;
}

IdentStatus identSelectRegressors(const double* observed, RegressorRecord* inputTable, SeriesReader* reader,
                                  ArimaxBuildState* s, int32_t inputCount, EventRequest* events,
                                  EventRegistry* registry, const SeriesTimeIndex* timeInfo, RegressorRecord* eventTable,
                                  int32_t eventCount, HostPool* poolF, HostPool* poolG, HostPool* modelPool,
                                  const double* dependent, int32_t maxOutliers) {
  RegressorRecord& first = inputTable[0];
  s->estimationOptions.method = s->estimationMethod;
  first.statistic = s->baseStatistic;
  first.noIntercept = s->noIntercept;
  first.arOrder = s->arOrder;
  first.maOrder = s->maOrder;
  first.seasonalArOrder = s->seasonalArOrder;
  first.seasonalMaOrder = s->seasonalMaOrder;
  RegressorRecord* savedTable = s->inputTable;
  s->inputTable = inputTable;
  const int32_t slots = inputCount + eventCount + (s->outlierMode != 0 ? maxOutliers : 0);
  const IdentStatus setup = identRegressorModelSetup(s, dependent, slots, modelPool);
  s->inputTable = savedTable;
  if (setup != IdentStatus::kDone) return setup;
  if (s->outlierMode == 0 && inputCount == 0 && eventCount == 0) return IdentStatus::kDone;
  const Sources src{reader, events, registry, timeInfo, eventTable, inputTable};
  const ArimaxModel* model = s->finalModel;

  // Forward selection: each candidate once, in trial order; c the criterion to beat.
  double c = s->baseCriterion;
  int32_t eventsKept = 0, inputsKept = 0, inputParameters = 0;
  // The criterion to beat over the observations of a candidate's fit: an input at a delay or
  // with numerator terms loses its first observations, and a fit over fewer observations has the
  // lower criterion by that alone. The model without the candidate (the slots before it) is
  // fitted again over the candidate's span when it covers more; c stands otherwise.
  auto sameSpanCriterion = [&](const Fit& candidate, double c0) -> double {
    const int32_t n = candidate.estimates && candidate.estimates->fit ? candidate.estimates->fit->observations : 0;
    const int32_t slot = eventsKept + inputsKept;
    if (n <= 0) return c0;
    const ArimaSpan span = s->span;
    const int32_t inputs = s->finalModel->inputCount;
    setSlots(s, slot);
    double result = c0;
    int32_t shift = 0;
    for (int32_t attempt = 0; attempt < 3; ++attempt) {
      s->span.first = span.first + shift;
      hostPoolReset(poolG);
      const Fit without = fitFinal(s, poolG, poolG);
      const int32_t w = without.estimates && without.estimates->fit ? without.estimates->fit->observations : 0;
      if (without.status != ArimaStatus::kDone || w <= 0 || w < n) break;
      if (w == n) {
        if (shift > 0 && sound(without) && !missing(rawCriterion(s, without))) result = rawCriterion(s, without);
        break;
      }
      shift += w - n;
    }
    hostPoolReset(poolG);
    s->span = span;
    setSlots(s, inputs);
    return result;
  };
  auto trial = [&](RegressorRecord* table, int32_t i, bool isEvent, int32_t required, int32_t sign) -> IdentStatus {
    const int32_t slot = eventsKept + inputsKept;
    const RegressorSourceStatus built =
        isEvent ? buildEventSlot(s, src, i, slot, modelPool) : buildInputSlot(s, src, i, slot, modelPool);
    if (built == RegressorSourceStatus::kNoMemory) return IdentStatus::kNoMemory;
    setSlots(s, slot + 1);
    Fit f = built == RegressorSourceStatus::kDone ? fitFinal(s, poolF, poolG) : Fit{};
    setCause(table, i, 0);
    bool plainFailedToo = false;
    // An input whose transfer function cannot be estimated beside the regressors kept before it
    // (its lags trade off against theirs on a flat likelihood) is tried as a plain regression
    // on the input before it is given up.
    if (!isEvent && built == RegressorSourceStatus::kDone && (f.status != ArimaStatus::kDone || failureStatus(f) != CandidateStatus::kNone) &&
        table[i].numeratorOrder + table[i].denominatorOrder > 0) {
      RegressorRecord& r = table[i];
      const int32_t saved[4] = {r.numeratorOrder, r.denominatorOrder, r.numeratorKept, r.denominatorKept};
      r.numeratorOrder = r.denominatorOrder = r.numeratorKept = r.denominatorKept = 0;
      hostPoolReset(poolF);
      hostPoolReset(poolG);
      const RegressorSourceStatus again = buildInputSlot(s, src, i, slot, modelPool);
      if (again == RegressorSourceStatus::kNoMemory) return IdentStatus::kNoMemory;
      const Fit plain = again == RegressorSourceStatus::kDone ? fitFinal(s, poolF, poolG) : Fit{};
      if (plain.status == ArimaStatus::kDone && failureStatus(plain) == CandidateStatus::kNone) {
        f = plain;
      } else {
        // The first fit lived in the pools just reset: fit the transfer function again, so that
        // its failure (or a required input's estimates) is read from a fit that still exists.
        r.numeratorOrder = saved[0], r.denominatorOrder = saved[1], r.numeratorKept = saved[2], r.denominatorKept = saved[3];
        plainFailedToo = true;
        hostPoolReset(poolF);
        hostPoolReset(poolG);
        const RegressorSourceStatus rebuilt = buildInputSlot(s, src, i, slot, modelPool);
        if (rebuilt == RegressorSourceStatus::kNoMemory) return IdentStatus::kNoMemory;
        f = rebuilt == RegressorSourceStatus::kDone ? fitFinal(s, poolF, poolG) : Fit{};
      }
    }
    const CandidateStatus failedStatus = isEvent ? CandidateStatus::kModelingError : CandidateStatus::kSingularity;
    bool keep = true;
    double m = kMissing;
    if (f.status != ArimaStatus::kDone) {
      drop(table, i, failedStatus);
      keep = false;
    } else {
      if (const CandidateStatus st = failureStatus(f); st != CandidateStatus::kNone) {
        setStatus(table, i, st);
        if (st == CandidateStatus::kUnstableModel)
          setCause(table, i,
                   static_cast<uint8_t>(static_cast<uint8_t>(unstableCauseOf(f)) |
                                        (plainFailedToo ? kUnstableCausePlainFailedToo : 0)));
        if (required != 1) drop(table, i, st), keep = false;
      }
      if (keep) {
        m = rawCriterion(s, f);
        const double against = missing(m) ? c : sameSpanCriterion(f, c);
        if (missing(m)) {
          drop(table, i, CandidateStatus::kUnstableModel);
          setCause(table, i, static_cast<uint8_t>(UnstableCause::kNoCriterion));
          keep = false;
        } else if (!(m < against && against - m >= s->improvementTolerance * std::fabs(against))) {
          // Written without the division: a criterion of 0 to beat, or an equal one, is no gain.
          setStatus(table, i, CandidateStatus::kNotImproved);
          if (required == 0) drop(table, i, CandidateStatus::kNotImproved), keep = false;
        }
      }
      // A numerator or denominator term stays only when it is significant, as the input-lag
      // pass tests it: a pure scale given a rich form on a criterion gain alone carries terms
      // whose flat likelihood the forecasts then follow. The form cut to its largest significant
      // lags replaces it when its criterion is not worse beyond the tolerance and still beats
      // the model without the input.
      if (keep && !isEvent && table[i].numeratorOrder + table[i].denominatorOrder > 0) {
        RegressorRecord& r = table[i];
        const int32_t at = noiseParameters(model) + eventsKept + inputParameters;
        int32_t numerator = 0, denominator = 0;
        for (int32_t j = 1; j <= r.numeratorOrder; ++j)
          if (significant(probabilityAt(f, at + j), s->lagSignificance)) numerator = j;
        for (int32_t j = 1; j <= r.denominatorOrder; ++j)
          if (significant(probabilityAt(f, at + r.numeratorOrder + j), s->lagSignificance)) denominator = j;
        if (numerator != r.numeratorOrder || denominator != r.denominatorOrder) {
          const int32_t saved[4] = {r.numeratorOrder, r.denominatorOrder, r.numeratorKept, r.denominatorKept};
          r.numeratorOrder = r.numeratorKept = numerator;
          r.denominatorOrder = r.denominatorKept = denominator;
          hostPoolReset(poolG);
          const RegressorSourceStatus again = buildInputSlot(s, src, i, slot, modelPool);
          if (again == RegressorSourceStatus::kNoMemory) return IdentStatus::kNoMemory;
          const Fit cut = again == RegressorSourceStatus::kDone ? fitFinal(s, poolG, poolG) : Fit{};
          const double mc = cut.status == ArimaStatus::kDone && failureStatus(cut) == CandidateStatus::kNone
                                ? rawCriterion(s, cut)
                                : kMissing;
          if (!missing(mc) && mc <= m + s->improvementTolerance * std::fabs(m) && mc < c) {
            f = cut;
            m = mc;
          } else {
            r.numeratorOrder = saved[0], r.denominatorOrder = saved[1], r.numeratorKept = saved[2], r.denominatorKept = saved[3];
            if (buildInputSlot(s, src, i, slot, modelPool) == RegressorSourceStatus::kNoMemory)
              return IdentStatus::kNoMemory;
          }
        }
      }
      // An input stays only when its effect is significant in the fit that keeps it, as in its
      // screening: beside the regressors before it, an input that moves nothing can still lower
      // the criterion at the delay its cross-correlations picked by chance.
      if (keep && !isEvent && required != 1) {
        const int32_t at = noiseParameters(model) + eventsKept + inputParameters;
        double p = kMissing;
        for (int32_t j = 0; j <= table[i].numeratorOrder; ++j) {
          const double pj = probabilityAt(f, at + j);
          if (!missing(pj)) p = missing(p) ? pj : std::min(p, pj);
        }
        if (!missing(p) && p > s->significance) {
          drop(table, i, CandidateStatus::kInsignificant);
          keep = false;
        }
      }
      if (keep && (sign == 1 || sign == -1)) {
        const int32_t at = noiseParameters(model) + (isEvent ? slot : eventsKept + inputParameters);
        const double coefficient = coefficientAt(f, at);
        if (!missing(coefficient) && ((sign == 1 && coefficient < 0) || (sign == -1 && coefficient > 0))) {
          drop(table, i, CandidateStatus::kIncorrectSign);
          keep = false;
        }
      }
    }
    if (keep) {
      c = m;
      if (isEvent) ++eventsKept;
      else ++inputsKept, inputParameters += table[i].numeratorOrder + table[i].denominatorOrder + 1;
    }
    hostPoolReset(poolF);
    hostPoolReset(poolG);
    return IdentStatus::kDone;
  };
  for (int32_t r = 0; r < eventCount; ++r) {
    const int32_t e = orderAt(s->eventOrder, r);
    if (!inModel(eventTable, e)) continue;
    int32_t required = 0, sign = 0;
    eventRequirement(events, e, &required, &sign);
    if (trial(eventTable, e, true, required, sign) == IdentStatus::kNoMemory) return IdentStatus::kNoMemory;
  }
  for (int32_t r = 0; r < inputCount; ++r) {
    const int32_t i = orderAt(s->inputOrder, r);
    if (!inModel(inputTable, i)) continue;
    inputTable[i].numeratorKept = inputTable[i].numeratorOrder;
    inputTable[i].denominatorKept = inputTable[i].denominatorOrder;
    int32_t required = 0, sign = 0;
    inputRequirement(reader, s->firstInputIndex + i, &required, &sign);
    if (trial(inputTable, i, false, required, sign) == IdentStatus::kNoMemory) return IdentStatus::kNoMemory;
  }
  // An input whose fit was unstable beside the regressors in at its turn is tried once more
  // beside those kept after it: alone with a differenced noise model, a promotion can drive the
  // MA to its bound (the difference, decided on the series where the promotion's swings
  // dominate, cancels once the promotion is in), where beside the price it fits soundly.
  for (int32_t r = 0; r < inputCount && inputsKept > 0; ++r) {
    const int32_t i = orderAt(s->inputOrder, r);
    if (inModel(inputTable, i) || statusOf(inputTable, i) != CandidateStatus::kUnstableModel) continue;
    *flagOf(inputTable, i) = '1';
    setStatus(inputTable, i, CandidateStatus::kNone);
    const int32_t before = inputsKept;
    int32_t required = 0, sign = 0;
    inputRequirement(reader, s->firstInputIndex + i, &required, &sign);
    if (trial(inputTable, i, false, required, sign) == IdentStatus::kNoMemory) return IdentStatus::kNoMemory;
    // Kept now: it goes after the inputs it needed, in the rebuild's order as well.
    if (inputsKept > before) moveLast(s->inputOrder, inputCount, i);
  }

  // Rebuild from the survivors, capped when asked; later survivors beyond a cap drop out.
  auto cap = [&](RegressorRecord* table, const double* order, int32_t count, int32_t mode, int32_t limit) {
    if (mode != 2 || limit < 0) return;
    int32_t seen = 0;
    for (int32_t r = 0; r < count; ++r) {
      const int32_t i = orderAt(order, r);
      if (!inModel(table, i)) continue;
      if (++seen > limit) drop(table, i, CandidateStatus::kNotOneOfBest);
    }
  };
  cap(eventTable, s->eventOrder, eventCount, s->eventCapMode, s->eventCap);
  cap(inputTable, s->inputOrder, inputCount, s->inputCapMode, s->inputCap);
  setSlots(s, 0);
  if (eventsKept + inputsKept > 0 && rebuildSlots(s, src, modelPool) != IdentStatus::kDone)
    return IdentStatus::kNoMemory;
  first.eventsKept = countInModel(eventTable, eventCount);
  first.inputsKept = countInModel(inputTable, inputCount);
  const bool none = first.eventsKept == 0 && first.inputsKept == 0;
  // Without residuals of the final fit the buffer holds the series itself, never what a
  // screening fit or an input read left there.
  auto handOnObserved = [&] {
    if (s->variableBuffer)
      for (int32_t t = 0; t < s->estimationLength; ++t) s->variableBuffer[t] = observed[t];
  };
  if (none && s->selectionSwitch != 0) {
    handOnObserved();
    return IdentStatus::kDone;
  }
  if (none && s->outlierMode == 0) {
    handOnObserved();
    return IdentStatus::kDone;
  }

  // Final fit of the selection.
  hostPoolReset(poolG);
  Fit fitted;
  IdentStatus result = fitAndScore(s, inputTable, observed, modelPool, poolG, &fitted);
  if (fitted.status != ArimaStatus::kDone) handOnObserved();
  if (fitted.status != ArimaStatus::kDone || identFailed(result)) return result;
  // The constant, weighed on the model with its regressors: the series' own identification
  // dropped it where a promotion's swings hid the drift of a differenced series, and without
  // it the forecasts of a trending series stay flat. Kept when significant in this model.
  if (first.noIntercept && !(s->noInterceptOption & 0xFF) && (first.eventsKept + first.inputsKept) > 0) {
    s->finalModel->noise->noIntercept = 0;
    s->finalModel->noise->mu = kMissing;
    hostPoolReset(poolG);
    Fit withConstant;
    const IdentStatus again = fitAndScore(s, inputTable, observed, modelPool, poolG, &withConstant);
    const double p = withConstant.status == ArimaStatus::kDone ? probabilityAt(withConstant, 0) : kMissing;
    if (!identFailed(again) && sound(withConstant) && significant(p, s->significance)) {
      first.noIntercept = 0;
      s->noIntercept = 0;
      fitted = withConstant;
      result = again;
    } else {
      s->finalModel->noise->noIntercept = 1;
      hostPoolReset(poolG);
      result = fitAndScore(s, inputTable, observed, modelPool, poolG, &fitted);
      if (fitted.status != ArimaStatus::kDone) handOnObserved();
      if (fitted.status != ArimaStatus::kDone || identFailed(result)) return result;
    }
  }
  // And the other way: a differenced model's constant is a drift (with both differences a
  // growing one), kept from the series' own identification; with the regressors in it goes
  // when no longer significant, as the final pass weighs it.
  const bool differenced = s->dependentDifferencing.numFactors > 0;
  if (!first.noIntercept && differenced && !(s->noInterceptOption & 0xFF) &&
      (first.eventsKept + first.inputsKept) > 0) {
    const double p = probabilityAt(fitted, 0);
    if (!missing(p) && !significant(p, s->significance)) {
      s->finalModel->noise->noIntercept = 1;
      hostPoolReset(poolG);
      Fit without;
      const IdentStatus again = fitAndScore(s, inputTable, observed, modelPool, poolG, &without);
      if (!identFailed(again) && sound(without)) {
        first.noIntercept = 1;
        s->noIntercept = 1;
        fitted = without;
        result = again;
      } else {
        s->finalModel->noise->noIntercept = 0;
        s->finalModel->noise->mu = kMissing;
        hostPoolReset(poolG);
        result = fitAndScore(s, inputTable, observed, modelPool, poolG, &fitted);
        if (fitted.status != ArimaStatus::kDone) handOnObserved();
        if (fitted.status != ArimaStatus::kDone || identFailed(result)) return result;
      }
    }
  }
  if (s->selectionSwitch == 1) return result;
  // The outlier search starts from the model as the steps below leave it, never from a fit of
  // a model they changed.
  ArimaxModel* outlierStart = fitted.fitted;
  double startCriterion = criterionOf(s, fitted);
  if (s->selectionMode != 0) {
    result = identSelectRegressorsOrdered(s, reader, modelPool, poolG, modelPool, events, registry, timeInfo,
                                          eventTable, inputTable, observed, &outlierStart, &startCriterion);
    // The outlier pass's result would hide it.
    if (result == IdentStatus::kNoMemory) return result;
  }
  bool recovered = false;
  if (identRecoverRegressors(s, reader, events, registry, timeInfo, eventTable, inputTable, modelPool, poolF, poolG,
                             s->differenceOrder, s->seasonalDifferenceOrder, &recovered) == IdentStatus::kNoMemory)
    return IdentStatus::kNoMemory;
  if (recovered) {
    hostPoolReset(poolF);
    hostPoolReset(poolG);
    Fit refit;
    result = fitAndScore(s, inputTable, observed, modelPool, poolG, &refit);
    if (refit.status != ArimaStatus::kDone) handOnObserved();
    if (refit.status != ArimaStatus::kDone || identFailed(result)) return result;
    outlierStart = refit.fitted;
    startCriterion = criterionOf(s, refit);
  }
  if (s->outlierMode != 0)
    return identOutlierPass(s, modelPool, poolG, poolF, eventTable, inputTable, maxOutliers, observed, outlierStart,
                            startCriterion);
  return result;
}

}  // namespace qtx
