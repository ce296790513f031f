// The components of the intermittent demand model over the smoothing models (fit, forecast,
// choice of model and scale), the final estimation of CROSTON and ADEM and the fit itself.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/transform.h"
#include "smoothing/esm.h"
#include "smoothing/idm_model.h"

namespace qtx {
namespace {

// Smallest level weight that firstPrediction divides by.
constexpr double kTiny = kNumSqrtDblMin;

bool present(double x) { return !numIsNonFinite(x); }

// First block entry of the component series: intervals and averages skip entry 0.
int32_t firstEntry(const IdmComponent* c) {
  // The result is the offset shared by block values and output arrays: value f + i of the block
  // belongs to output entry f + i. A component without an untransformed block counts as starting
  // at 1.
  return c->untransformedBlock && c->untransformedBlock->component == kIdmSize ? 0 : 1;
}

// Compares addresses, so c must point into st itself; a copy of a component would be taken for the
// average.
int32_t kindOf(const IdmState* st, const IdmComponent* c) {
  return c == &st->interval ? kIdmInterval : c == &st->size ? kIdmSize : kIdmAverage;
}

// Values of a block the component is fitted on when the lead demands are held back.
int32_t spanValues(const IdmState* st, const IdmDemandBlock* block) {
  // A summary of 10 values with 2 lead demands leaves 8 to fit on.
  return block->summary.count - st->leadDemands;
}

// Weight bounds of the component's smoothing state: held weights are fixed at their value.
void setBounds(EsmState* esm, const EsmSpecRecord& spec, int32_t noEstimate) {
  const EsmWeightSpec* weights[3] = {&spec.level, &spec.trend, &spec.damping};
  const int32_t slots[3] = {kSlotLevel, kSlotTrend, kSlotDamping};
  for (int i = 0; i < 3; ++i) {
    const EsmWeightSpec& w = *weights[i];
    EsmWeightBounds& b = esm->bounds[slots[i]];
    // One of three switches is enough to hold a weight: the whole model, the component or the
    // single weight. A weight without a given value is estimated all the same, because there is
    // nothing to hold it at.
    if ((noEstimate || spec.noEstimate || w.noEstimate) && present(w.parameter)) {
      b.lower = b.upper = w.parameter;
    } else {
      // Without a bound from the specification the search range is wide, not unlimited.
      b.lower = present(w.lower) ? w.lower : -100.0;
      b.upper = present(w.upper) ? w.upper : 100.0;
    }
    // Proportional to the width of the range, so a held weight gets tolerance 0.
    b.tolerance = (b.upper - b.lower) * kEsmBoundTolerance;
  }
  esm->bounded = 1;
  esm->stable = static_cast<uint8_t>(spec.stability);
}

// Rows are level, trend and damping; columns are estimate, standard error, t value and
// probability. Rows that stay missing belong to weights the model does not have.
void clearWeightTable(IdmComponent* c) {
  for (auto& row : c->weightTable)
    for (double& x : row) x = kMissing;
}

// Back-transforms the component's outputs from entry `from` on; false on failure.
bool backTransform(IdmState* st, IdmComponent* c, const IdmDemandBlock* block, int32_t from) {
  // With nothing from this entry on there is nothing to convert, which counts as success.
  int32_t n = c->count - from;
  if (n < 1) return true;
  int32_t code = block->transform;
  double parameter = block->transformParameter;
  double* p = c->predicted + from;
  double* s = c->standardError + from;
  // Predictions and standard errors are converted together and in place, as the median or the mean
  // on the original scale. The limits go through a separate inverse below. A failure part way
  // leaves the columns on mixed scales, so the outputs must not be used then.
  int32_t status = c->spec->transformOption == kBackTransformMedian
                       ? xformInverseMedian(p, s, n, code, parameter, kNormalNodeCount, kNormalDivisor,
                                            st->normalWeights, p, s)
                       : xformInverseMean(p, s, n, code, parameter, kNormalNodeCount, kNormalDivisor,
                                          st->normalWeights, p, s);
  if (status < 0) return false;
  if (xformInverseLimits(c->lower + from, n, code, parameter, c->lower + from) < 0) return false;
  if (xformInverseLimits(c->upper + from, n, code, parameter, c->upper + from) < 0) return false;
  return true;
}

// The forecast step leaves errors on the scale of the fitted block. They are rebuilt here as
// actual minus predicted, after the predictions are back on the original scale.
void recomputeErrors(IdmComponent* c) {
  for (int32_t i = 0; i < c->count; ++i) {
    double a = c->actual[i], p = c->predicted[i];
    c->error[i] = present(a) && present(p) ? a - p : kMissing;
  }
}

// Forecast with back-transformation, errors and bounds: steps shared by the candidate choice
// and the demand forecasts.
IdmModelStatus forecastOnScale(IdmState* st, IdmComponent* c, const IdmDemandBlock* block, int32_t n, double alpha,
                               int32_t lead) {
  IdmModelStatus status = idmComponentForecast(c, block, n, alpha, lead);
  if (status != IdmModelStatus::kOk) return status;
  // Entry 0 of intervals and averages is not written by idmComponentForecast, so the conversion
  // starts at the first real entry; componentDemandPart converts entry 0 itself.
  if (block->transform != 0 && !backTransform(st, c, block, firstEntry(c))) return IdmModelStatus::kBackTransformFailed;
  recomputeErrors(c);
  bool moved = false;
  // The bounds are in original units and therefore come after the back-transformation. The errors
  // are already computed, so a moved forecast does not change them. A failure of the bounds is not
  // passed on.
  if (idmComponentApplyBounds(c, &moved) == IdmModelStatus::kOk && moved) c->bounded = 1;
  return IdmModelStatus::kOk;
}

// Clears the full length, not just c->count entries, so that no value of an earlier and longer run
// survives. Columns that are null are skipped.
void resetOutputs(IdmComponent* c, int32_t entries) {
  for (double* a : {c->predicted, c->lower, c->upper, c->error, c->standardError, c->levels, c->trends})
    if (a) numFillConstant(kMissing, a, entries);
  c->count = 0;
  c->bounded = 0;
}

// The small-sample and constant rules, or the estimator, for one component of a final
// estimation over l demands.
IdmModelStatus estimateComponent(IdmState* st, IdmComponent* c, int32_t l) {
  const IdmDemandBlock* block = c->chosenBlock;
  double w, first, last, variance;
  int32_t kind = kindOf(st, c);
  // kOk here means that no rule applied; w, first, last and variance are unset in that case and
  // must not be read.
  IdmModelStatus rule = idmSmallSampleRule(c, l, block, kind, &w, &first, &last, &variance);
  if (idmFailed(rule)) return rule;
  if (rule != IdmModelStatus::kOk) {
    // A rule replaces the estimator, so a smoothing state of an earlier fit would no longer match
    // the component. It is freed and the pointer cleared to avoid a second free.
    esmFree(c->esm);
    c->esm = nullptr;
    c->initialLevel = c->startLevel = first;
    c->finalLevel = last;
    c->initialTrend = c->startTrend = c->finalTrend = kMissing;
    c->levelWeight = w;
    clearWeightTable(c);
    c->weightTable[0][0] = w;
    c->variance = variance;
    // The level weight counts as one parameter although it was set by rule.
    c->parameterCount = 1;
    c->missingCount = 0;
    return rule;
  }
  // l demands give l sizes but one fewer interval or average: 8 demands leave 7 values when the
  // series starts at entry 1.
  int32_t n = l - firstEntry(c);
  return idmComponentFit(c, block, n, st->options.noEstimate);
}

// The first prediction of a component whose series starts at entry 1, from its initial
// states; the initial level is raised when the first value is larger. False when a DOUBLE
// model has no usable weight.
bool firstPrediction(IdmComponent* c) {
  // A missing trend counts as 0, which reduces the trend models to their level.
  double l0 = c->initialLevel, t0 = present(c->initialTrend) ? c->initialTrend : 0.0;
  double extra = 0.0;
  switch (c->model) {
    case kEsmLinear: extra = t0; break;
    case kEsmDampTrend: extra = present(c->dampingWeight) ? c->dampingWeight * t0 : 0.0; break;
    case kEsmDouble:
      if (!present(c->levelWeight) || numFabs(c->levelWeight) <= kTiny) return false;
      // DOUBLE has one weight for level and trend, and its one-step forecast adds the trend
      // divided by that weight, hence the test for a weight near 0 above.
      extra = t0 / c->levelWeight;
      break;
    default: break;
  }
  // Not reported here: idmComponentForecast fails on a missing initial level.
  if (!present(l0)) return true;
  double first = l0 + extra;
  double v0 = c->chosenBlock->values[0];
  // Take level 4, trend 0.5 and DOUBLE weight 0.25: extra is 2 and the prediction 6. A first value
  // of 7 raises the level to 5 and the prediction to 7. The new level stays in the component and
  // starts the later recursion. A second call then finds nothing left to raise, so repeated
  // forecasts agree.
  if (present(v0) && v0 > first) {
    c->initialLevel = v0 - extra;
    first = v0;
  }
  c->predicted[0] = first;
  c->standardError[0] = kMissing;
  return true;
}

// Component part of a demand forecast: first prediction (series from entry 1), forecast,
// back-transformation, errors and bounds.
IdmModelStatus componentDemandPart(IdmState* st, IdmComponent* c, int32_t N, int32_t lead, double alpha) {
  int32_t f = firstEntry(c);
  const IdmDemandBlock* block = c->chosenBlock;
  // Must come before firstPrediction, which writes entry 0; a later reset would erase it.
  resetOutputs(c, st->demandCount + 1);
  if (f == 1 && !firstPrediction(c)) return IdmModelStatus::kHostCondition;
  // With N = 1 and a series from entry 1 no value is left, and the forecasts are the initial
  // level.
  IdmModelStatus status = forecastOnScale(st, c, block, N - f, alpha, lead);
  // The shared conversion skipped entry 0, so its prediction is still on the fitted scale and is
  // inverted alone.
  if (status == IdmModelStatus::kOk && f == 1 && block->transform != 0 && present(c->predicted[0])) {
    if (xformInverse(c->predicted, 1, block->transform, block->transformParameter, c->predicted) < 0)
      status = IdmModelStatus::kBackTransformFailed;
  }
  // recomputeErrors also covered entry 0, before its prediction was converted. That prediction was
  // fitted to the first value, so its error is withheld.
  if (f == 1) c->error[0] = kMissing;
  return status;
}

// Preconditions common to both methods, tested in this order so that the first one not met decides
// the status.
IdmModelStatus methodChecks(IdmState* st) {
  if (!st->options.specified) return IdmModelStatus::kNoOptions;
  if (!st->demandSeries) return IdmModelStatus::kNoSeries;
  if (st->demandCount < 1) return IdmModelStatus::kNoDemandsSet;
  return IdmModelStatus::kOk;
}

// Records failures alone; results such as kSmallSample pass through and leave lastError as it was.
IdmModelStatus keep(IdmState* st, IdmModelStatus status) {
  if (idmFailed(status)) st->lastError = status;
  return status;
}

}  // namespace

// Fits c->model to n values of the block from its first entry and stores weights, starting states
// and variance in the component. A multi-value fit also leaves a new smoothing state, which the
// component owns. The final states stay missing until idmComponentForecast runs.
IdmModelStatus idmComponentFit(IdmComponent* c, const IdmDemandBlock* block, int32_t n, int32_t noEstimate) {
  if (!c || !block || !c->spec || n < 1) return IdmModelStatus::kBadArgument;
  if (c->model < kEsmSimple || c->model > kEsmDouble) return IdmModelStatus::kBadArgument;
  const double* y = block->values + firstEntry(c);
  // Released first, so a refit does not leak the state of the previous candidate, and an early
  // return leaves a null pointer.
  esmFree(c->esm);
  c->esm = nullptr;
  clearWeightTable(c);
  c->fitCount = n;
  if (n == 1) {
    // One value: the level is the value; nothing to estimate.
    if (c->model != kEsmSimple) return IdmModelStatus::kEstimateFailed;
    // Uses the given weight or 0.15, moved into the bounds: with a lower bound of 0.2 the default
    // becomes 0.2.
    double w = present(c->spec->level.parameter) ? c->spec->level.parameter : 0.15;
    if (present(c->spec->level.lower) && w < c->spec->level.lower) w = c->spec->level.lower;
    if (present(c->spec->level.upper) && w > c->spec->level.upper) w = c->spec->level.upper;
    c->levelWeight = w;
    c->weightTable[0][0] = w;
    c->startLevel = c->initialLevel = c->finalLevel = y[0];
    c->startTrend = c->initialTrend = c->finalTrend = kMissing;
    c->variance = 0.0;
    c->parameterCount = 1;
    c->missingCount = 0;
    return IdmModelStatus::kOk;
  }
  EsmState* esm = nullptr;
  EsmStatus status = esmCreate(y, n, nullptr, 0.0, 0, 0, c->model, 0, &esm);
  if (status == EsmStatus::kOutOfMemory) return IdmModelStatus::kHostCondition;
  if (esmFailed(status) || !esm) return IdmModelStatus::kStartFailed;
  // Ownership passes to the component before the estimation, so a state whose estimation fails is
  // still freed by the next fit, selection or rule.
  c->esm = esm;
  // The estimator searches inside these bounds, so they must be in place before it starts.
  setBounds(esm, *c->spec, noEstimate);
  status = esmEstimate(esm);
  if (esmFailed(status)) return IdmModelStatus::kEstimateFailed;
  int32_t count = esm->weightCount;
  // The table has one row for each of at most three weights.
  for (int32_t j = 0; j < count && j < 3; ++j) {
    c->weightTable[j][0] = esm->estimates[j];
    c->weightTable[j][1] = esm->standardErrors[j];
    c->weightTable[j][2] = esm->tValues[j];
    c->weightTable[j][3] = esm->probabilities[j];
    // The state's working weights follow the estimates, so both describe the same fit.
    esm->weights[j] = esm->estimates[j];
  }
  c->levelWeight = esm->estimates[0];
  // Estimates are ordered level, trend, damping. A weight the model lacks is set to missing, which
  // also removes the value of an earlier candidate.
  c->trendWeight = count >= 2 && c->model != kEsmDouble ? esm->estimates[1] : kMissing;
  c->dampingWeight = c->model == kEsmDampTrend ? esm->estimates[2] : kMissing;
  c->variance = esm->variance;
  c->parameterCount = count;
  c->missingCount = esm->missingCount;
  c->startLevel = esm->startLevel;
  c->initialLevel = esm->initialLevel;
  c->startTrend = esmHasTrend(c->model) ? esm->startTrend : kMissing;
  c->initialTrend = esmHasTrend(c->model) ? esm->initialTrend : kMissing;
  c->finalLevel = c->finalTrend = kMissing;
  // Weights found without convergence are kept, and the status tells the caller about them.
  return status == EsmStatus::kNotConverged ? IdmModelStatus::kNotConverged : IdmModelStatus::kOk;
}

// Runs the smoothing recursion over n values and lead steps beyond, writing results on the block's
// own scale. Weights and initial states must come from idmComponentFit or the small-sample rule.
IdmModelStatus idmComponentForecast(IdmComponent* c, const IdmDemandBlock* block, int32_t n, double alpha,
                                    int32_t lead) {
  if (!c || !block || n < 0 || lead < 0 || !c->rows || !c->mask) return IdmModelStatus::kBadArgument;
  int32_t f = firstEntry(c);
  // The recursion writes one row per value and per lead step, so the row buffer must hold n + lead
  // of them.
  if (n + lead > c->rowCapacity) return IdmModelStatus::kBadArgument;
  if (n < 1) {
    // No value of the series: the forecasts are the initial level.
    for (int32_t h = 0; h < lead; ++h) {
      c->predicted[f + h] = c->initialLevel;
      // No error can be derived without data. The limits are not written and stay missing after a
      // reset.
      c->standardError[f + h] = kMissing;
      c->levels[f + h] = c->initialLevel;
    }
    c->count = lead + f;
    c->finalLevel = c->initialLevel;
    return present(c->initialLevel) ? IdmModelStatus::kOk : IdmModelStatus::kForecastFailed;
  }
  const double* y = block->values + f;
  std::memset(c->mask, 0, static_cast<size_t>(n));
  // The summary may not cover the values used here, so the loop below raises the scale to the
  // largest magnitude among them.
  double scale = present(block->summary.largestMagnitude) ? block->summary.largestMagnitude : 0.0;
  for (int32_t i = 0; i < n; ++i)
    if (numFabs(y[i]) > scale) scale = numFabs(y[i]);
  // Local copies, because the recursion updates level and trend in place. The initial states in
  // the component survive, and a repeated forecast starts from the same point.
  double level = c->initialLevel, trend = present(c->initialTrend) ? c->initialTrend : 0.0;
  if (!present(level)) return IdmModelStatus::kForecastFailed;
  double variance = present(c->variance) ? c->variance : kMissing;
  double residual = kMissing;
  double a = alpha;
  if (!present(a)) a = 0.05;
  EsmStatus status;
  // SIMPLE rows have no trend column. A wrong width here would shift the reading of every row
  // after the first.
  int32_t columns = c->model == kEsmSimple ? 7 : 8;
  switch (c->model) {
    case kEsmSimple:
      status = esmForecastSimple(y, c->mask, scale, n, c->levelWeight, &level, 0, n - 1, lead, variance, a, 1,
                                 &residual, c->rows);
      break;
    case kEsmDouble:
      status = esmForecastDouble(y, c->mask, scale, n, c->levelWeight, &level, &trend, 0, n - 1, lead, variance, a,
                                 1, &residual, c->rows);
      break;
    case kEsmLinear:
      status = esmForecastLinear(y, c->mask, scale, n, c->levelWeight, c->trendWeight, &level, &trend, 0, n - 1,
                                 lead, variance, a, 1, &residual, c->rows);
      break;
    case kEsmDampTrend:
      status = esmForecastDampTrend(y, c->mask, scale, n, c->levelWeight, c->trendWeight, c->dampingWeight, &level,
                                    &trend, 0, n - 1, lead, variance, a, 1, &residual, c->rows);
      break;
    default: return IdmModelStatus::kBadArgument;
  }
  if (esmFailed(status)) return IdmModelStatus::kForecastFailed;
  c->finalLevel = level;
  c->finalTrend = esmHasTrend(c->model) ? trend : kMissing;
  // One past the last filled entry. With f = 1, n = 7 and lead = 2, rows 0 to 8 go to entries 1 to
  // 9 and count is 10.
  c->count = n + lead + f;
  for (int32_t i = 0; i < n + lead; ++i) {
    const double* row = c->rows + static_cast<int64_t>(i) * columns;
    int32_t e = f + i;
    c->predicted[e] = row[kRowPredicted];
    c->upper[e] = row[kRowUpper];
    c->lower[e] = row[kRowLower];
    // The rows carry the error with the opposite sign; it is turned to actual minus predicted, as
    // in recomputeErrors.
    c->error[e] = present(row[kRowError]) ? -row[kRowError] : kMissing;
    c->standardError[e] = row[kRowStdError];
    c->levels[e] = row[kRowLevel];
    if (columns == 8) c->trends[e] = row[kRowTrend];
  }
  return IdmModelStatus::kOk;
}

// Fits and forecasts each candidate on its scale and keeps the one with the best criterion. The
// trials share the component's arrays, so in the end just the choice remains: model, block and
// transform. The caller must estimate again before forecasting.
IdmModelStatus idmComponentSelect(IdmState* st, IdmComponent* c, double alpha) {
  const EsmSpecRecord& spec = *c->spec;
  int32_t a = st->leadDemands;
  int32_t b = st->options.trendMinimum;
  int32_t entries = st->demandCount + 1;
  const IdmDemandBlock* scales[2] = {nullptr, nullptr};
  if (spec.transform == 0 || spec.transform == kTransformAuto) scales[0] = c->untransformedBlock;
  if (spec.transform != 0) {
    // The automatic choice compares the untransformed scale with the logarithm alone.
    int32_t wanted = spec.transform == kTransformAuto ? kTransformLog : spec.transform;
    // A transformed block built for a different transformation is not used; its scale stays null
    // and its candidates are passed over.
    if (c->transformedBlock && c->transformedBlock->transform == wanted) scales[1] = c->transformedBlock;
  }
  int32_t chosenScale = -1, chosenSlot = -1;
  double best = kMissing;
  for (int g = 0; g < 2; ++g) {
    for (int slot = 0; slot < 4; ++slot) {
      c->criterionValues[g][slot] = kMissing;
      int32_t code = c->candidates[g][slot];
      if (!scales[g] || code == 0) continue;
      const IdmDemandBlock* block = scales[g];
      int32_t n = spanValues(st, block);
      if (n < 1 || idmCandidateSkipped(spec.modelCode, code, n, b)) continue;
      resetOutputs(c, entries);
      c->model = code;
      c->chosenBlock = const_cast<IdmDemandBlock*>(block);
      // A candidate that cannot be fitted, forecast or scored is dropped without ending the
      // search.
      if (idmFailed(idmComponentFit(c, block, n, st->options.noEstimate))) continue;
      // At least one step ahead is forecast; with held-back demands the steps cover them.
      if (forecastOnScale(st, c, block, n, alpha, a > 1 ? a : 1) != IdmModelStatus::kOk) continue;
      double value = kMissing;
      FitStatus status;
      if (a <= 0) {
        // The last entry is the forecast beyond the data, so count - 1 entries are scored.
        status = fitStatistic(kMissing, c->actual, c->predicted, c->count - 1, c->parameterCount,
                              spec.selectionCode, st->work, &value);
      } else {
        // The held-back demands are the last a entries. For sizes with n = 8 and a = 2, count is
        // 10 and entries 8 and 9 are scored, with actual 7 as the value before them.
        int32_t from = c->count - a;
        status = fitStatistic(c->actual[from - 1], c->actual + from, c->predicted + from, a, c->parameterCount,
                              spec.selectionCode, st->work, &value);
      }
      if (status < FitStatus::kDone || !present(value)) continue;
      c->criterionValues[g][slot] = value;
      // The first scored candidate is taken outright because best is still missing. Later ones
      // must be strictly better, so a tie keeps the untransformed scale and the lower slot.
      if (chosenScale < 0 || fitIsBetter(best, value, spec.selectionCode) == 1) {
        chosenScale = g;
        chosenSlot = slot;
        best = value;
      }
    }
  }
  // The arrays and the smoothing state belong to the candidate tried last, not to the chosen one.
  resetOutputs(c, entries);
  esmFree(c->esm);
  c->esm = nullptr;
  if (chosenScale < 0) {
    c->model = -1;
    c->transform = -1;
    // chosenBlock falls back to the untransformed values, not to the block of the last trial.
    c->chosenBlock = c->untransformedBlock;
    return IdmModelStatus::kNoCandidate;
  }
  c->model = c->candidates[chosenScale][chosenSlot];
  c->chosenBlock = const_cast<IdmDemandBlock*>(scales[chosenScale]);
  c->transform = chosenScale == 0 ? 0 : scales[1]->transform;
  return IdmModelStatus::kOk;
}

// Estimates intervals and sizes independently and merges their two results into one status. The
// models and blocks must already be chosen by idmComponentSelect.
IdmModelStatus idmCrostonEstimate(IdmState* st, int32_t spanType) {
  IdmModelStatus status = methodChecks(st);
  if (status == IdmModelStatus::kOk && st->fitDemands < 1) status = IdmModelStatus::kNoEstimationDemand;
  // The span is evaluated only after the checks have passed; the status carries the first failure
  // down to the common exit.
  int32_t l = status == IdmModelStatus::kOk ? idmSpanDemands(st, spanType, nullptr) : 0;
  if (status == IdmModelStatus::kOk && l < 1) status = IdmModelStatus::kNoSpanDemand;
  if (status != IdmModelStatus::kOk) return keep(st, status);
  IdmModelStatus si = estimateComponent(st, &st->interval, l);
  IdmModelStatus ss = estimateComponent(st, &st->size, l);
  // Both components are estimated before a failure is reported, so the parameter count and the
  // size results are updated even if the intervals failed.
  st->parameterCount = st->interval.parameterCount + st->size.parameterCount;
  if (idmFailed(si)) return keep(st, si);
  if (idmFailed(ss)) return keep(st, ss);
  // A small sample in one component outranks a constant series in the other.
  if (si == IdmModelStatus::kSmallSample || ss == IdmModelStatus::kSmallSample) return IdmModelStatus::kSmallSample;
  bool intervalsConstant = si == IdmModelStatus::kFirstConstant, sizesConstant = ss == IdmModelStatus::kSizesConstant;
  if (intervalsConstant && sizesConstant) return IdmModelStatus::kBothConstant;
  if (intervalsConstant) return IdmModelStatus::kFirstConstant;
  if (sizesConstant) return IdmModelStatus::kSizesConstant;
  return IdmModelStatus::kOk;
}

IdmModelStatus idmAdemEstimate(IdmState* st, int32_t spanType) {
  IdmModelStatus status = methodChecks(st);
  // ADEM asks the series itself for demands before the lead region.
  if (status == IdmModelStatus::kOk && st->demandSeries->fitDemands < 1) status = IdmModelStatus::kNoEstimationDemand;
  int32_t l = status == IdmModelStatus::kOk ? idmSpanDemands(st, spanType, nullptr) : 0;
  if (status == IdmModelStatus::kOk && l < 1) status = IdmModelStatus::kNoSpanDemand;
  if (status != IdmModelStatus::kOk) return keep(st, status);
  IdmModelStatus sa = estimateComponent(st, &st->average, l);
  // Overwrites the count left by CROSTON, which is why idmFit copies it after each method.
  st->parameterCount = st->average.parameterCount;
  if (idmFailed(sa)) return keep(st, sa);
  return sa;
}

// Forecasts both components, settles the values held after the span and combines them per demand.
// It needs estimated components; the demand arrays are overwritten on each call.
IdmModelStatus idmCrostonDemandForecast(IdmState* st, int32_t spanType, double alpha) {
  if (!st) return IdmModelStatus::kBadArgument;
  if (!present(alpha)) alpha = 0.05;
  if (alpha < 0.0 || alpha > 1.0) return keep(st, IdmModelStatus::kBadArgument);
  st->alpha = alpha;
  int32_t later = 0;
  int32_t N = idmSpanDemands(st, spanType, &later);
  // At least one step ahead, so that entry N, the source of the held forecasts, gets filled.
  int32_t lead = later > 1 ? later : 1;
  IdmModelStatus si = componentDemandPart(st, &st->interval, N, lead, alpha);
  // The interval forecast may be lengthened by the time already elapsed, which lowers the demand
  // rate beyond the span. The size has no such correction.
  if (si == IdmModelStatus::kOk) st->interval.nextForecast = idmNextInterval(st, N);
  IdmModelStatus ss = componentDemandPart(st, &st->size, N, lead, alpha);
  if (ss == IdmModelStatus::kOk) st->size.nextForecast = st->size.predicted[N];
  if (si != IdmModelStatus::kOk) return keep(st, si);
  if (ss != IdmModelStatus::kOk) return keep(st, ss);
  return keep(st, idmCrostonDemands(st, N, alpha));
}

IdmModelStatus idmAdemDemandForecast(IdmState* st, int32_t spanType, double alpha) {
  if (!st) return IdmModelStatus::kBadArgument;
  if (!present(alpha)) alpha = 0.05;
  if (alpha < 0.0 || alpha > 1.0) return keep(st, IdmModelStatus::kBadArgument);
  st->alpha = alpha;
  int32_t later = 0;
  int32_t N = idmSpanDemands(st, spanType, &later);
  IdmModelStatus sa = componentDemandPart(st, &st->average, N, later > 1 ? later : 1, alpha);
  // componentDemandPart resets the outputs before it can fail, so no forecast of an earlier run is
  // picked up here.
  st->average.nextForecast = st->average.predicted[N];
  if (sa != IdmModelStatus::kOk) return keep(st, sa);
  return keep(st, idmAdemDemands(st, N, alpha));
}

// Chooses the component models, estimates the requested methods on the fit span and leaves the
// demand arrays filled by the chosen one. For BEST both methods are run, and their statistics
// decide.
IdmModelStatus idmFit(IdmState* st, double alpha) {
  if (!st) return IdmModelStatus::kBadArgument;
  if (!st->demandSeries) return keep(st, IdmModelStatus::kNoSeries);
  if (st->demandCount < 1) return keep(st, IdmModelStatus::kNoDemandsSet);
  if (st->fitDemands < 1) return keep(st, IdmModelStatus::kNoEstimationDemand);
  if (!st->options.specified) return keep(st, IdmModelStatus::kNoOptions);
  // Cleared first, so that a fit that ends early shows no result of the previous one.
  st->crostonStatistic = st->ademStatistic = kMissing;
  st->chosenMethod = -1;
  int32_t method = st->options.method;
  bool croston = method == kIdmCroston || method == kIdmBest;
  bool adem = method == kIdmAdem || method == kIdmBest;
  IdmModelStatus crostonStatus = IdmModelStatus::kOk, ademStatus = IdmModelStatus::kOk;
  int32_t crostonParameters = 0, ademParameters = 0;
  if (croston) {
    IdmModelStatus a = idmComponentSelect(st, &st->interval, alpha);
    IdmModelStatus b = idmComponentSelect(st, &st->size, alpha);
    // One component without a candidate rules out the method, since the forecast needs both.
    crostonStatus = idmFailed(a) || idmFailed(b) ? IdmModelStatus::kNoCandidate : idmCrostonEstimate(st, kIdmSpanFit);
    // Saved now because the ADEM estimation writes to the same field.
    crostonParameters = st->parameterCount;
  }
  if (adem) {
    IdmComponent* c = &st->average;
    const EsmSpecRecord& spec = *c->spec;
    // The search is needed only when model or scale is open. Otherwise both are taken from the
    // specification, and the transformed block must match the transformation asked for.
    if (spec.modelCode == kEsmBestN || spec.transform == kTransformAuto) {
      ademStatus = idmComponentSelect(st, c, alpha);
    } else {
      c->model = spec.modelCode;
      c->transform = spec.transform;
      c->chosenBlock = spec.transform != 0 ? c->transformedBlock : c->untransformedBlock;
      if (spec.transform != 0 && c->transformedBlock->transform != spec.transform)
        ademStatus = IdmModelStatus::kNoCandidate;
    }
    if (!idmFailed(ademStatus)) ademStatus = idmAdemEstimate(st, kIdmSpanFit);
    ademParameters = st->parameterCount;
  }
  if (method != kIdmBest) {
    IdmModelStatus status = method == kIdmCroston ? crostonStatus : ademStatus;
    if (idmFailed(status)) return keep(st, IdmModelStatus::kNoCandidate);
    st->chosenMethod = method;
    st->parameterCount = method == kIdmCroston ? crostonParameters : ademParameters;
    IdmModelStatus forecast = method == kIdmCroston ? idmCrostonDemandForecast(st, kIdmSpanFit, alpha)
                                                    : idmAdemDemandForecast(st, kIdmSpanFit, alpha);
    // A fit whose forecast fails still returns kOk; the failure shows in lastError alone, so
    // callers have to look there too.
    st->lastError = idmFailed(forecast) ? forecast : IdmModelStatus::kOk;
    return IdmModelStatus::kOk;
  }
  if (idmFailed(crostonStatus) && idmFailed(ademStatus)) return keep(st, IdmModelStatus::kNoCandidate);
  int32_t N = idmSpanDemands(st, kIdmSpanFit, nullptr);
  // If one method failed, the other wins without a comparison, and both statistics stay missing.
  if (idmFailed(crostonStatus)) {
    st->chosenMethod = kIdmAdem;
  } else if (idmFailed(ademStatus)) {
    st->chosenMethod = kIdmCroston;
  } else {
    double m = kMissing, o = kMissing;
    // The statistic reads the demand arrays just written by the forecast, so each pair must finish
    // before the other method runs. A method that fails at either step keeps a missing statistic
    // and loses the comparison.
    if (idmCrostonDemandForecast(st, kIdmSpanFit, alpha) == IdmModelStatus::kOk &&
        idmDemandStatistic(st, N, crostonParameters, &m) >= FitStatus::kDone)
      st->crostonStatistic = m;
    if (idmAdemDemandForecast(st, kIdmSpanFit, alpha) == IdmModelStatus::kOk &&
        idmDemandStatistic(st, N, ademParameters, &o) >= FitStatus::kDone)
      st->ademStatistic = o;
    int32_t choice = -1;
    if (idmChooseMethod(st->crostonStatistic, st->ademStatistic, st->options.selectionCode, &choice) !=
        IdmModelStatus::kOk)
      return keep(st, IdmModelStatus::kNoCandidate);
    st->chosenMethod = choice;
  }
  // The demand arrays hold the chosen method's forecasts, not those of the method run last.
  st->parameterCount = st->chosenMethod == kIdmCroston ? crostonParameters : ademParameters;
  // For a method that won by default this is its first forecast; after a comparison it restores
  // the winner's arrays.
  IdmModelStatus forecast = st->chosenMethod == kIdmCroston ? idmCrostonDemandForecast(st, kIdmSpanFit, alpha)
                                                            : idmAdemDemandForecast(st, kIdmSpanFit, alpha);
  st->lastError = idmFailed(forecast) ? forecast : IdmModelStatus::kOk;
  return IdmModelStatus::kOk;
}

}  // namespace qtx
