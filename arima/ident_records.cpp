// Identification records and candidate builders: the workspaces of a series, candidate models
// and their data, lag factors, differencing copies, the statistic of fit of a candidate, the
// failure flags, and the gap fill by a smoothed level.
#include <algorithm>
#include <cmath>

#include "arima/ident.h"
#include "arima/internal.h"
#include "host/services.h"
#include "numeric/fit.h"

namespace qtx {

using arima_detail::missing;
using arima_detail::poolArray;

// Sets up the MINIC workspace for every method, and the SCAN or ESACF one only when that method is
// chosen. Any set-up failure, even one for bad arguments, is returned as no memory, and workspaces
// made before it stay in c.
IdentStatus identWorkspacesAlloc(IdentControl* c) {
  auto fail = [] {
    arima_detail::reportCondition();
    return IdentStatus::kNoMemory;
  };
  c->minicWork = poolArray<MinicWorkspace>(c->workPool, 1);
  if (!c->minicWork || hostConditionPending()) return fail();
  // With an ambiguous difference the error model's order range must reach one full season:
  // perrorMax 5 and season 12 give 12. The lower bound is clipped to the same ceiling so that the
  // range cannot be inverted.
  int32_t ceiling = c->perrorMax;
  if (c->ambiguousDifference && c->season > ceiling) ceiling = c->season;
  if (identMinicWorkspace(1, c->length, std::min(c->perrorMin, ceiling), ceiling, c->pMin, c->pMax, c->qMin, c->qMax,
                          c->minicWork) != OrderTableStatus::kDone ||
      hostConditionPending())
    return fail();
  if (c->method == kIdentScan) {
    c->scanWork = poolArray<ScanWorkspace>(c->workPool, 1);
    if (!c->scanWork || hostConditionPending()) return fail();
    // The smaller side of the grid: p from 0 to 5 and q from 0 to 3 give min(6, 4) = 4 candidates.
    // ESACF below takes one per AR row instead, 6 for the same grid.
    const int32_t capacity = std::min(c->pMax - c->pMin + 1, c->qMax - c->qMin + 1);
    if (identScanWorkspace(1, c->length, c->tableSigLevel, c->pMin, c->pMax, c->qMin, c->qMax, capacity, c->scanWork) !=
            OrderTableStatus::kDone ||
        hostConditionPending())
      return fail();
  } else if (c->method == kIdentEsacf) {
    c->esacfWork = poolArray<EsacfWorkspace>(c->workPool, 1);
    if (!c->esacfWork || hostConditionPending()) return fail();
    if (identEsacfWorkspace(1, c->length, c->pMin, c->pMax, c->qMin, c->qMax, c->tableSigLevel, c->pMax - c->pMin + 1,
                            c->esacfWork) != OrderTableStatus::kDone ||
        hostConditionPending())
      return fail();
  }
  return IdentStatus::kDone;
}

// Builds the linked records of a model and its data. The two outputs are written only at the end,
// so after a failure the caller's pointers are unchanged and the blocks obtained so far remain
// with the pool.
IdentStatus identModelAlloc(ArimaxModel** model, ArimaxData** data, int32_t inputCount, HostPool* pool, int32_t n) {
  ArimaxModel* m = poolArray<ArimaxModel>(pool, 1);
  ArimaNoiseModel* noise = poolArray<ArimaNoiseModel>(pool, 1);
  DelayDifference* diff = poolArray<DelayDifference>(pool, 1);
  ArimaxData* d = poolArray<ArimaxData>(pool, 1);
  // At least one element is requested even for an empty series, so a null pointer can be read as a
  // failed allocation.
  double* dependent = poolArray<double>(pool, n > 0 ? n : 1);
  TransferFunction* inputs = inputCount > 0 ? poolArray<TransferFunction>(pool, inputCount) : nullptr;
  double** series = inputCount > 0 ? poolArray<double*>(pool, inputCount) : nullptr;
  if (!m || !noise || !diff || !d || !dependent || (inputCount > 0 && (!inputs || !series)) || hostConditionPending())
    return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  for (int32_t i = 0; i < inputCount; ++i) {
    series[i] = poolArray<double>(pool, n > 0 ? n : 1);
    inputs[i].difference = poolArray<DelayDifference>(pool, 1);
    if (!series[i] || !inputs[i].difference) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    inputs[i].numeratorPolyConstant = kMissing;
  }
  noise->difference = diff;
  m->noise = noise;
  m->inputCount = inputCount;
  m->inputs = inputs;
  d->length = n;
  d->dependent = dependent;
  d->inputCount = inputCount;
  d->inputs = series;
  *model = m;
  *data = d;
  return IdentStatus::kDone;
}

// Resets a model from identModelAlloc to one without inputs. The counts go to 0 but the input
// arrays keep their slots, so a caller can fill slots and raise both counts afterwards.
void identModelInit(ArimaxModel* model, ArimaxData* data, const double* series, int32_t noIntercept, int32_t code,
                    double parameter, int32_t option, int32_t n, int32_t fill, int32_t holdout) {
  ArimaNoiseModel* noise = model->noise;
  noise->transform = code;
  noise->parameter = parameter;
  noise->option = option;
  noise->noIntercept = static_cast<uint8_t>(noIntercept);
  noise->parmSet = 0;
  noise->mu = noise->errorVariance = kMissing;
  // The status can be ignored because identFillMissing writes all n values either way; when it
  // cannot smooth, it copies the series with its gaps.
  if (fill) (void)identFillMissing(series, n, 0.9, data->dependent);
  else
    for (int32_t t = 0; t < n; ++t) data->dependent[t] = series[t];
  // Must follow the copy or fill, which would overwrite it. With n 100 and holdout 12, positions
  // 88 to 99 become missing; the test on t covers a holdout longer than the series.
  for (int32_t t = n - holdout; t < n; ++t)
    if (t >= 0) data->dependent[t] = kMissing;
  data->dependentMask = data->rowMask = nullptr;
  data->inputMasks = nullptr;
  data->inputStart = nullptr;
  data->inputCount = 0;
  model->inputCount = 0;
}

void identOptionsInit(ArimaEstimationOptions* o, ArimaSpan* span, int32_t iterationLimit, int32_t method, int32_t n,
                      int32_t holdout) {
  *o = ArimaEstimationOptions{};
  o->method = method;
  o->maxiter = iterationLimit;
  o->delta = 0.001;
  o->converge = 0.001;
  o->gridval = 0.005;
  o->singular = 1e-7;
  *span = ArimaSpan{0, n, holdout, {0, 0}};
}

// Prepares a candidate without inputs and with gaps left missing. The differencing lags are copied
// into the pool, so changing the candidate's list does not touch c->differenceLags.
IdentStatus identCandidateSetup(IdentControl* c, const double* series, HostPool* pool) {
  if (identModelAlloc(&c->model, &c->data, 0, pool, c->length) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  identModelInit(c->model, c->data, series, c->noIntercept, c->transformCode, c->transformParameter,
                 c->transformOption, c->length, 0, c->holdout);
  identOptionsInit(&c->options, &c->span, 50, 0, c->length, c->holdout);
  DelayDifference* d = c->model->noise->difference;
  d->delay = 0;
  d->numFactors = c->differenceLags.numFactors;
  d->lags = nullptr;
  if (d->numFactors > 0) {
    d->lags = poolArray<int32_t>(pool, d->numFactors);
    if (!d->lags) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    for (int32_t i = 0; i < d->numFactors; ++i) d->lags[i] = c->differenceLags.lags[i];
  }
  return IdentStatus::kDone;
}

// Builds up to two factors, the nonseasonal one first, then the seasonal one. The outputs are
// cleared at the start and set only on success, so no lags and a failed allocation both leave a
// count of 0 and a null list.
IdentStatus identLagFactors(int32_t maxLag, int32_t lagCount, const int32_t* lagList, int32_t seasonalOrder,
                            int32_t seasonalCount, HostPool* pool, int32_t* factorCount, LagFactor** factors,
                            int32_t season, const int32_t* seasonalLags) {
  *factorCount = 0;
  *factors = nullptr;
  const int32_t count = (lagCount > 0 ? 1 : 0) + (seasonalCount > 0 ? 1 : 0);
  if (count == 0) return IdentStatus::kDone;
  LagFactor* f = poolArray<LagFactor>(pool, count);
  if (!f) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  int32_t at = 0;
  auto make = [&](int32_t terms) -> LagFactor* {
    LagFactor* x = &f[at++];
    x->numCoefficients = terms;
    x->degrees = poolArray<int32_t>(pool, terms);
    x->coefficients = poolArray<double>(pool, terms);
    if (!x->degrees || !x->coefficients) return nullptr;
    // Coefficients start as missing, not 0, because no value has been estimated for them yet.
    for (int32_t i = 0; i < terms; ++i) x->coefficients[i] = kMissing;
    return x;
  };
  if (lagCount > 0) {
    LagFactor* x = make(lagCount);
    if (!x) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    // When the highest lag equals the count there are no gaps and the degrees are simply 1 to
    // count. Highest lag 3 with two lags {1, 3} uses the list; without a list it falls back to 1,
    // 2.
    for (int32_t i = 0; i < lagCount; ++i) x->degrees[i] = maxLag == lagCount || !lagList ? i + 1 : lagList[i];
  }
  if (seasonalCount > 0) {
    LagFactor* x = make(seasonalCount);
    if (!x) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    for (int32_t i = 0; i < seasonalCount; ++i) {
      // Degrees are in observations, so seasonal lags are multiplied by the season. For season 12,
      // order 2 with two lags gives 12 and 24, the list {1, 3} gives 12 and 36, and order 2 with
      // one lag and no list gives 24.
      if (seasonalCount == seasonalOrder) x->degrees[i] = (i + 1) * season;
      else if (seasonalLags) x->degrees[i] = seasonalLags[i] * season;
      // Without the list only a single lag can be meant: the last significant one, the order.
      else x->degrees[i] = (seasonalCount == 1 ? seasonalOrder : i + 1) * season;
    }
  }
  if (hostConditionPending()) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  *factorCount = count;
  *factors = f;
  return IdentStatus::kDone;
}

// Lack of improvement is tested first and hides an unstable flag set at the same time. An unstable
// fit whose part is unknown still gets a cause, the general kAtBound.
UnstableCause identUnstableCause(const ArimaEstimateDetail* d) {
  if (!d) return UnstableCause::kNone;
  if (d->failure[kFailNoImprovement]) return UnstableCause::kNoImprovement;
  if (!d->failure[kFailUnstable]) return UnstableCause::kNone;
  switch (d->unstablePart) {
    case ArimaUnstablePart::kAr: return UnstableCause::kArBound;
    case ArimaUnstablePart::kMa: return UnstableCause::kMaBound;
    case ArimaUnstablePart::kDenominator: return UnstableCause::kDenominatorBound;
    case ArimaUnstablePart::kUnknown: break;
  }
  return UnstableCause::kAtBound;
}

// Differences in place, one lag after another, without moving values to the front: the result
// occupies the last *length places of destination. With n 10 and lags 1 and 4 the length is 5 and
// the values are at 5 to 9. Lags that together exceed n give length 0.
void identDifferenceCopy(const double* source, int32_t n, double* destination, int32_t* length,
                         const DelayDifference* lags) {
  for (int32_t t = 0; t < n; ++t) destination[t] = source[t];
  int32_t start = 0, len = n;
  for (int32_t i = 0; lags && i < lags->numFactors; ++i) {
    const int32_t L = lags->lags[i];
    if (L <= 0) continue;
    double* x = destination + start;
    // Runs from the end backwards so that x[t - L] still holds its value from before this lag's
    // differencing.
    for (int32_t t = len - 1; t >= L; --t) x[t] = missing(x[t]) || missing(x[t - L]) ? kMissing : x[t] - x[t - L];
    start += L;
    len -= L;
  }
  *length = len > 0 ? len : 0;
}

// Evaluates the predictions from first to end - 1. For the listed codes it also overwrites the
// caller's predictions before first with missing.
FitStatus identFitStatistic(int32_t first, int32_t end, const double* actual, double* predicted, int32_t k,
                            int32_t code, double* work, double* value) {
  switch (code) {
    case kFitRwRsq: case kFitMaxRe: case kFitMre: case kFitMrae: case kFitMdrae: case kFitGmrae: case kFitMase:
      // These codes are given the actual values from index 0, so observations before first remain
      // available to them; blanking the earlier predictions keeps those out of the evaluated span.
      for (int32_t t = 0; t < first; ++t) predicted[t] = kMissing;
      return fitStatistic(kMissing, actual, predicted, end, k, code, work, value);
    default:
      return fitStatistic(kMissing, actual + first, predicted + first, end - first, k, code, work, value);
  }
}

bool identStatisticImproves(double reference, double candidate, int32_t code, double minImprovement) {
  if (missing(reference) || missing(candidate)) return false;
  // A code without a known direction keeps the usual reading: smaller is better.
  const int32_t better = fitIsBetter(reference, candidate, code);
  if (better == 0 || (better != 1 && !(candidate < reference))) return false;
  // The change is relative to the reference and must exceed the threshold strictly: 200 to 190 is
  // 0.05. The absolute values let it serve codes where larger is better as well.
  return std::fabs(candidate - reference) / std::fabs(reference) > minImprovement;
}

// Raises one byte of the flags and clears none, so flags from earlier steps add up. Too few values
// and no variation return directly as an unusable series; the other statuses are mapped by
// identStatusOf.
IdentStatus identStatusToFlags(ArimaStatus status, IdentFailureFlags* flags) {
  switch (status) {
    case ArimaStatus::kNoMemory: flags->bytes[0] = 1; break;
    case ArimaStatus::kTooFew: flags->bytes[2] = 1; return IdentStatus::kSeriesUnusable;
    case ArimaStatus::kNoVariation: flags->bytes[4] = 1; return IdentStatus::kSeriesUnusable;
    case ArimaStatus::kUnused:
    case ArimaStatus::kEstimationFailed:
    case ArimaStatus::kTooLarge: flags->bytes[5] = 1; break;
    case ArimaStatus::kNotStationary: flags->bytes[6] = 1; break;
    case ArimaStatus::kStartFailed: flags->bytes[12] = 1; break;
    default: break;
  }
  return identStatusOf(status);
}

// Bytes 7 to 10 are left out, so the destination keeps its own values there.
void identFailureFlagsCopy(const uint8_t* source, IdentFailureFlags* destination) {
  for (int i = 0; i < 15; ++i)
    if (i <= 6 || i >= 11) destination->bytes[i] = source[i];
}

// Fills gaps by simple exponential smoothing with weight a; present values pass through unchanged.
GapFillStatus identFillMissing(const double* y, int32_t n, double a, double* out) {
  int32_t k = 0;
  double sum = 0, squares = 0;
  for (int32_t t = 0; t < n; ++t)
    if (!missing(y[t])) ++k, sum += y[t], squares += y[t] * y[t];
  const double variance = k > 0 ? (squares - sum * sum / k) / k : 0;
  // The variance is a difference of two possibly large numbers, so a tiny positive result may be
  // mere rounding; the floor takes the mean square into account to judge that.
  if (k < 3 || !(variance > 0) || variance < numUnitFloor(1.110223024625157e-14, squares / k)) {
    // Consumers handle gaps; a zero-filled or stale buffer would be silently wrong.
    for (int32_t t = 0; t < n; ++t) out[t] = y[t];
    return GapFillStatus::kNoVariance;
  }
  if (k == n) {
    for (int32_t t = 0; t < n; ++t) out[t] = y[t];
    return GapFillStatus::kDone;
  }
  double level = 0;
  int32_t m = 0;
  // The starting level is a mean over the first n - k + 2 positions. Only n - k values are
  // missing, so this stretch holds at least two present ones: n 10 and k 7 give 5 positions with
  // at most 3 gaps.
  for (int32_t t = 0; t < n - k + 2 && t < n; ++t)
    if (!missing(y[t])) level += y[t], ++m;
  level = m > 0 ? level / m : sum / k;
  double e = 0;
  bool ePresent = true;
  for (int32_t t = 0; t < n; ++t) {
    // The level moves only after a present value, so a long gap is filled with a constant. With a
    // 0.9, level 10 and value 20 the error is 10, and every missing value that follows directly
    // becomes 19.
    if (ePresent) level += a * e;
    if (!missing(y[t])) {
      out[t] = y[t];
      e = y[t] - level;
      ePresent = true;
    } else {
      out[t] = level;
      ePresent = false;
    }
  }
  return GapFillStatus::kDone;
}

}  // namespace qtx
