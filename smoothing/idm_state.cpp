// The intermittent demand model's state: its arrays, options and attached demand series.
#include <cstring>

#include "numeric/basics.h"
#include "numeric/transform.h"
#include "smoothing/esm.h"
#include "smoothing/idm_model.h"

namespace qtx {
namespace {

// Length in doubles of the weight array. idmCreate allocates with it and idmFree returns the block
// with it, so both sizes must come from this one constant.
constexpr int32_t kWeightNodes = kNormalNodeCount + 1;

// Index order is interval, size, average. idmSetOptions and idmSetDemandSeries line up their spec
// and block tables with it, so a reorder here must be made there too. i must be 0 to 2.
IdmComponent* components(IdmState* st, int i) {
  IdmComponent* all[3] = {&st->interval, &st->size, &st->average};
  return all[i];
}

// Lists the component's double arrays that share one length, demandCapacity + 1, so that reserve,
// releaseArrays and resetComponent can loop over them. A new array of that length needs an entry
// here and a higher bound in those loops; mask and rows differ in size and are handled apart.
double** componentArrays(IdmComponent* c, int i) {
  double** all[7] = {&c->predicted, &c->lower, &c->upper, &c->error, &c->standardError, &c->levels, &c->trends};
  return all[i];
}

double** stateArrays(IdmState* st, int i) {
  double** all[7] = {&st->work,        &st->demandForecast, &st->demandStandardError, &st->demandLower,
                     &st->demandUpper, &st->demandError,    &st->sizeError};
  return all[i];
}

void releaseArrays(IdmState* st) {
  // The pool wants the size back with each block, and it is recomputed from demandCapacity, which
  // must therefore still hold the value used at allocation. For a capacity of 10 an array is 88
  // bytes, a mask 11 and the rows 12 * 64 = 768.
  int64_t bytes = static_cast<int64_t>(st->demandCapacity + 1) * 8;
  auto give = [&](double** a) {
    if (*a) hostPoolFree(st->arrayPool, *a, bytes);
    *a = nullptr;
  };
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 7; ++i) give(componentArrays(components(st, c), i));
  for (int i = 0; i < 7; ++i) give(stateArrays(st, i));
  for (int c = 0; c < 3; ++c) {
    IdmComponent* comp = components(st, c);
    if (comp->mask) hostPoolFree(st->arrayPool, comp->mask, st->demandCapacity + 1);
    if (comp->rows) hostPoolFree(st->arrayPool, comp->rows, static_cast<int64_t>(st->demandCapacity + 2) * 64);
    comp->mask = nullptr;
    comp->rows = nullptr;
    comp->rowCapacity = 0;
  }
  // Cleared last, because the sizes above depend on it. With the pointers null as well, a second
  // call frees nothing.
  st->demandCapacity = 0;
}

// Does not free what the state already holds, so a caller with arrays must run releaseArrays
// first. seriesCapacity allocates nothing here; it is only the threshold that idmSetDemandSeries
// compares with. A demandCapacity of 0 or less leaves the arrays for a later attach.
IdmModelStatus reserve(IdmState* st, int32_t seriesCapacity, int32_t demandCapacity) {
  if (seriesCapacity > 0) st->seriesCapacity = seriesCapacity;
  if (demandCapacity <= 0) return IdmModelStatus::kOk;
  int64_t bytes = static_cast<int64_t>(demandCapacity + 1) * 8;
  // Set before the first allocation so that releaseArrays returns the right sizes if a later one
  // fails.
  st->demandCapacity = demandCapacity;
  bool ok = true;
  auto take = [&](double** a) {
    *a = static_cast<double*>(hostPoolAlloc(st->arrayPool, bytes, kPoolFlagsZero));
    // A failed allocation does not stop the loops; the failures gather in ok, and releaseArrays
    // then skips the null pointers.
    ok = ok && *a;
  };
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 7; ++i) take(componentArrays(components(st, c), i));
  for (int i = 0; i < 7; ++i) take(stateArrays(st, i));
  for (int c = 0; c < 3; ++c) {
    IdmComponent* comp = components(st, c);
    comp->mask = static_cast<uint8_t*>(hostPoolAlloc(st->arrayPool, demandCapacity + 1, kPoolFlagsZero));
    comp->rows = static_cast<double*>(
        hostPoolAlloc(st->arrayPool, static_cast<int64_t>(demandCapacity + 2) * 64, kPoolFlagsZero));
    ok = ok && comp->mask && comp->rows;
    comp->rowCapacity = demandCapacity + 2;
  }
  if (ok) return IdmModelStatus::kOk;
  releaseArrays(st);
  st->conditionTally += 1;
  return IdmModelStatus::kHostCondition;
}

// Sets results to missing, not zero, so an uncomputed value cannot pass for a real 0. Null arrays
// are skipped, which lets this run before any are allocated. Weights, candidates and attached
// blocks stay as they are.
void resetComponent(IdmComponent* c, int32_t entries) {
  for (int i = 0; i < 7; ++i)
    if (*componentArrays(c, i)) numFillConstant(kMissing, *componentArrays(c, i), entries);
  c->startLevel = c->initialLevel = c->finalLevel = kMissing;
  c->startTrend = c->initialTrend = c->finalTrend = kMissing;
  c->nextForecast = kMissing;
  c->variance = kMissing;
  for (auto& row : c->weightTable)
    for (double& x : row) x = kMissing;
  c->missingCount = c->parameterCount = c->count = 0;
  c->bounded = 0;
}

}  // namespace

IdmModelStatus idmCreate(HostPool* recordPool, HostPool* arrayPool, int32_t seriesCapacity, int32_t demandCapacity,
                         IdmState** out) {
  if (!out) return IdmModelStatus::kBadArgument;
  *out = nullptr;
  if (!recordPool) return IdmModelStatus::kBadArgument;
  auto* st = static_cast<IdmState*>(hostPoolAlloc(recordPool, sizeof(IdmState), kPoolFlagsZero));
  if (!st) return IdmModelStatus::kHostCondition;
  st->recordPool = recordPool;
  st->arrayPool = arrayPool ? arrayPool : recordPool;
  st->normalWeights = static_cast<double*>(hostPoolAlloc(recordPool, kWeightNodes * 8, kPoolFlagsZero));
  // idmFree can take the half-built record because the zero fill left each unallocated array
  // pointer null.
  if (!st->normalWeights || reserve(st, seriesCapacity, demandCapacity) != IdmModelStatus::kOk) {
    idmFree(&st);
    return IdmModelStatus::kHostCondition;
  }
  xformNormalWeights(kNormalNodeCount, kNormalDivisor, st->normalWeights);
  (void)idmOptionsDefault(&st->options);
  st->options.specified = 0;
  st->crostonStatistic = st->ademStatistic = kMissing;
  st->alpha = kMissing;
  st->chosenMethod = -1;
  *out = st;
  return IdmModelStatus::kOk;
}

void idmFree(IdmState** state) {
  if (!state || !*state) return;
  IdmState* st = *state;
  releaseArrays(st);
  for (int c = 0; c < 3; ++c) {
    IdmComponent* comp = components(st, c);
    esmFree(comp->esm);
    comp->esm = nullptr;
  }
  if (st->normalWeights) hostPoolFree(st->recordPool, st->normalWeights, kWeightNodes * 8);
  // The record goes last, since the pools and the capacity used for the other blocks are read from
  // it.
  hostPoolFree(st->recordPool, st, sizeof(IdmState));
  *state = nullptr;
}

IdmModelStatus idmSetOptions(IdmState* st, const IdmOptions* options, int32_t check) {
  if (!st) return IdmModelStatus::kBadArgument;
  // Null options, or a record whose specified is 0, select the defaults. With check 0 the caller's
  // record is copied without idmOptionsCheck.
  if (options && options->specified) {
    if (check) {
      if (idmOptionsCheck(options) != IdmOptionsStatus::kDone) return st->lastError = IdmModelStatus::kBadOptions;
    }
    st->options = *options;
  } else {
    (void)idmOptionsDefault(&st->options);
  }
  // These point into the state's own copy, so the choice between given and default options must be
  // settled before the loop reads them.
  const EsmSpecRecord* specs[3] = {&st->options.intervalSpec, &st->options.sizeSpec,
                                   &st->options.averageDemandSpec};
  for (int i = 0; i < 3; ++i) {
    IdmComponent* c = components(st, i);
    resetComponent(c, st->demandCapacity + 1);
    IdmModelStatus status = idmComponentCandidates(c, specs[i]);
    if (status != IdmModelStatus::kOk) return st->lastError = status;
    c->levelWeight = specs[i]->level.parameter;
    c->trendWeight = specs[i]->trend.parameter;
    c->dampingWeight = specs[i]->damping.parameter;
  }
  st->options.specified = 1;
  return IdmModelStatus::kOk;
}

IdmModelStatus idmSetDemandSeries(IdmState* st, IdmDemandSeries* s) {
  if (!st || !s) return IdmModelStatus::kBadArgument;
  if (s->demandCount < 1) return st->lastError = IdmModelStatus::kNoDemandsSet;
  int32_t fit = s->fitDemands, lead = s->leadDemands;
  // Without demands in the fit span, the lead demands take over estimation: fit 0 and lead 4
  // become 4 and 0. If both are 0, only hold-out demands exist and the attach fails.
  if (fit < 1) {
    fit = lead;
    lead = 0;
  }
  if (fit < 1) return st->lastError = IdmModelStatus::kNoEstimationDemand;
  if (s->length > st->seriesCapacity || s->demandCount > st->demandCapacity) {
    releaseArrays(st);
    int32_t grow = s->demandCount > st->demandCapacity ? s->demandCount : st->demandCapacity;
    if (reserve(st, s->length > st->seriesCapacity ? s->length : st->seriesCapacity, grow) != IdmModelStatus::kOk)
      return st->lastError = IdmModelStatus::kHostCondition;
  }
  // The series is borrowed, not copied: averageActuals and each component's actual point into its
  // arrays. It must outlive its use here, and it has to be attached again if a rebuild moves those
  // arrays.
  st->demandSeries = s;
  st->seriesLength = s->length;
  st->demandCount = s->demandCount;
  st->fitDemands = fit;
  st->leadDemands = lead;
  st->holdoutDemands = s->holdoutDemands;
  st->averageActuals = s->averages.values;
  IdmDemandBlock* raw[3] = {&s->intervals, &s->sizes, &s->averages};
  IdmDemandBlock* transformed[3] = {&s->intervalsTransformed, &s->sizesTransformed, &s->averagesTransformed};
  for (int i = 0; i < 3; ++i) {
    IdmComponent* c = components(st, i);
    c->untransformedBlock = raw[i];
    c->transformedBlock = transformed[i];
    // Each attach starts on the untransformed scale, whatever block was chosen before.
    c->chosenBlock = raw[i];
    c->actual = raw[i]->values;
  }
  // Runs after the capacity is settled, so the fill covers the arrays now in place and results of
  // the previous series do not remain.
  idmStateResetResults(st);
  return IdmModelStatus::kOk;
}

void idmStateResetResults(IdmState* st) {
  if (!st) return;
  int32_t entries = st->demandCapacity + 1;
  for (int i = 0; i < 3; ++i) resetComponent(components(st, i), entries);
  for (int i = 0; i < 7; ++i)
    if (*stateArrays(st, i)) numFillConstant(kMissing, *stateArrays(st, i), entries);
  st->chosenMethod = -1;
  st->parameterCount = 0;
  st->lastError = IdmModelStatus::kOk;
}

}  // namespace qtx
