// The outlier pass of an ARIMAX model: one outlier at a time from the latest fitted model,
// appended as a dummy regressor and kept by the outlier mode's rule, optionally searched on a
// substitute model with a seasonal difference in place of the seasonal ARMA factors.
#include <algorithm>
#include <cmath>

#include "arima/build_detail.h"
#include "arima/ident.h"
#include "arima/internal.h"
#include "host/services.h"
#include "numeric/fit.h"

namespace qtx {
namespace {

using arima_detail::kDblMax;
using arima_detail::missing;
using arima_detail::poolArray;

using namespace build_detail;

}  // namespace

// Clears the whole column before setting any ones, so an index outside 0 to n - 1 yields an
// all-zero regressor rather than a partly written one.
void identDummyRegressor(int32_t type, int32_t timeIndex, int32_t length, int32_t n, double* column) {
  for (int32_t t = 0; t < n; ++t) column[t] = 0.0;
  if (timeIndex < 0 || timeIndex >= n) return;
  if (type == kOutlierAdditive) {
    column[timeIndex] = 1.0;
  } else if (type == kOutlierLevelShift) {
    for (int32_t t = timeIndex; t < n; ++t) column[t] = 1.0;
  } else {
    // The end is computed in 64 bits so that index plus length cannot overflow, then cut at the
    // series end. With timeIndex 5, length 3 and n 7 it is min(8, 7) = 7, so positions 5 and 6 are
    // set. A negative length counts as 0 and sets nothing.
    const int64_t end = std::min<int64_t>(int64_t{timeIndex} + std::max(length, 0), n);
    for (int64_t t = timeIndex; t < end; ++t) column[t] = 1.0;
  }
}

// Writes entry pos of destination from the same entry of source, or from entry 0 when samePosition
// is 0. The pass below uses the second form, because each search result holds its one outlier at
// index 0.
void identRegressorCopy(OutlierList* destination, const OutlierList* source, int32_t pos, int32_t samePosition) {
  const int32_t from = samePosition ? pos : 0;
  destination->type[pos] = source->type[from];
  destination->timeIndex[pos] = source->timeIndex[from];
  destination->estimate[pos] = source->estimate[from];
  destination->chiSquare[pos] = source->chiSquare[from];
  destination->pValue[pos] = source->pValue[from];
  // Only a temporary outlier has its length copied, and only when both lists hold a length array;
  // otherwise the destination's old length stays.
  if (source->length && destination->length && source->type[from] == kOutlierTemporary)
    destination->length[pos] = source->length[from];
}

// Appends outliers to s->finalModel and s->finalData in place, so the input arrays of both must
// already have room for maxOutliers slots past the current input count. The model is refitted
// after each outlier, and once more at the end if any was kept. A trial that is refused ends the
// search but not the pass.
IdentStatus identOutlierPass(ArimaxBuildState* s, HostPool* modelPool, HostPool* poolG, HostPool* poolF,
                             const RegressorRecord* eventTable, RegressorRecord* inputTable, int32_t maxOutliers,
                             const double* observed, ArimaxModel* fittedModel, double startCriterion) {
  RegressorRecord& first = inputTable[0];
  ArimaxModel* model = s->finalModel;
  ArimaNoiseModel* noise = model->noise;
  const int32_t eventSlots = keptEvents(eventTable, s->eventCount);
  // The criterion the next trial has to beat. It must always belong to the same model as M, the
  // fitted model that the search reads, so the two are replaced together when a substitute is
  // fitted.
  double e = startCriterion;
  ArimaxModel* M = fittedModel;
  FitStatus lastStatistic = FitStatus::kDone;

  // Each kept input's slot, in the model's order.
  auto forInputs = [&](auto&& body) -> IdentStatus {
    // Events take the first slots of the model, so the inputs start after them. A dropped input
    // uses up no slot, which is why slot and r advance separately.
    int32_t slot = eventSlots;
    for (int32_t r = 0; r < s->inputCount; ++r) {
      const int32_t i = s->inputOrder ? static_cast<int32_t>(s->inputOrder[r]) : r;
      // The flag of input i is at character 1 + i, and without a flag string every input counts as
      // kept.
      if (!first.regressorFlags || first.regressorFlags[1 + i] != '1') continue;
      if (slot >= model->inputCount) break;
      if (const IdentStatus rc = body(inputTable[i], model->inputs[slot]); rc != IdentStatus::kDone) return rc;
      ++slot;
    }
    return IdentStatus::kDone;
  };
  auto setLags = [&](DelayDifference* d, int32_t order, int32_t seasonal) {
    // The delay is saved and put back, so rebuilding the lags cannot change it.
    const int32_t delay = d->delay;
    const IdentStatus rc = identDifferenceLags(order, seasonal, modelPool, d, s->seasonLength);
    d->delay = delay;
    return rc;
  };

  // A substitute makes sense only when there is a seasonal factor to replace. Without one, the
  // search starts from the fitted model passed in.
  const bool substitute =
      (s->seasonalAsDifference == 1 || s->seasonalAsDifference == 2) && (first.seasonalArOrder > 0 || first.seasonalMaOrder > 0);
  // 2: the model with outliers keeps the seasonal difference of their search.
  const bool keepDifference = substitute && s->seasonalAsDifference == 2 && s->seasonalDifferenceOrder == 0;
  first.outlierSeasonalDifference = 0;
  // The statistic and flags of the model as selected, for when no outlier is kept: that model
  // stands then, not the substitute.
  const double selectedStatistic = first.statistic;
  const IdentFailureFlags selectedFlags = s->failureFlags;
  if (substitute) {
    // Passing seasonal order and count 0 rebuilds the list with the nonseasonal factor alone, or
    // empty when there are no such lags. A side without a seasonal order already has that form.
    if (first.seasonalArOrder > 0)
      if (const IdentStatus rc = identLagFactors(first.arOrder, first.arLagCount, first.arLags, 0, 0, modelPool,
                                                 &noise->arFactorCount, &noise->arFactors, s->seasonLength);
          rc != IdentStatus::kDone)
        return rc;
    if (first.seasonalMaOrder > 0)
      if (const IdentStatus rc = identLagFactors(first.maOrder, first.maLagCount, first.maLags, 0, 0, modelPool,
                                                 &noise->maFactorCount, &noise->maFactors, s->seasonLength);
          rc != IdentStatus::kDone)
        return rc;
    // A series that is already seasonally differenced gets no further seasonal difference;
    // removing the seasonal factors is then the whole substitution.
    if (s->seasonalDifferenceOrder == 0) {
      if (setLags(noise->difference, s->differenceOrder, 1) != IdentStatus::kDone) return IdentStatus::kNoMemory;
      for (int32_t k = 0; k < eventSlots && k < model->inputCount; ++k)
        if (setLags(model->inputs[k].difference, eventTable[0].differenceOrder, 1) != IdentStatus::kDone)
          return IdentStatus::kNoMemory;
      if (forInputs([&](const RegressorRecord& r, TransferFunction& tf) {
            // Kept (2), the difference is on the inputs too: a regression with ARIMA errors.
            return setLags(tf.difference, r.differenceOrder,
                           s->inputsUseTemplateDifferencing || keepDifference ? 1 : r.seasonalDifferenceOrder);
          }) != IdentStatus::kDone)
        return IdentStatus::kNoMemory;
    }
    // This fit is given modelPool, unlike the trial fits, because M is taken from its result and
    // both other pools are reset before the search reads M.
    hostPoolReset(poolG);
    const Fit f = fitFinal(s, modelPool, poolG);
    if (f.status != ArimaStatus::kDone) {
      first.status = arimaDetailOf(f.status);
      return identStatusToFlags(f.status, &s->failureFlags);
    }
    copyFlags(f, &s->failureFlags);
    if (s->variableBuffer && f.estimates->fit)
      for (int32_t t = 0; t < s->estimationLength && t < f.estimates->fit->spanLength; ++t)
        s->variableBuffer[t] = f.estimates->fit->residuals[t];
    // From here the trials are measured against the substitute, since they are built on it;
    // comparing them with the selected model would mix two structures.
    e = criterionOf(s, f);
    M = f.fitted;
    double* work = poolArray<double>(poolF, std::max(s->seriesLength, 1));
    if (!work) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    ArimaStatus fs = ArimaStatus::kDone;
    lastStatistic = statisticOf(s, f, observed, poolF, poolG, work, &first.statistic, &fs);
    if (fs != ArimaStatus::kDone) {
      first.status = arimaDetailOf(fs);
      return identStatusToFlags(fs, &s->failureFlags);
    }
  }

  hostPoolReset(poolF);
  hostPoolReset(poolG);
  OutlierSearchOptions* so = poolArray<OutlierSearchOptions>(modelPool, 1);
  // Taken from modelPool because the final statistic still uses it after poolF and poolG have been
  // reset.
  double* work = poolArray<double>(modelPool, std::max(s->seriesLength, 1));
  if (!so || !work) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  so->additive = static_cast<uint8_t>(s->outlierAdditive);
  so->levelShift = static_cast<uint8_t>(s->outlierLevelShift);
  so->temporary = static_cast<uint8_t>(s->outlierTemporary);
  so->temporaryLengthCount = s->temporaryLengthCount;
  so->temporaryLengths = s->temporaryLengths;
  // One outlier per search, so that the model is refitted with its dummy before the next one is
  // looked for.
  so->maxOutliers = 1;
  so->sigLevel = s->outlierSignificance;
  so->robustVariance = 1;
  // The input count before any outlier. Outlier i takes slot g + i in both the model and the data,
  // and g + kept is the count restored after the loop.
  const int32_t g = model->inputCount;
  double statistic = first.statistic;
  int32_t kept = 0;
  for (int32_t i = 0; i < maxOutliers; ++i) {
    // Only poolG is emptied in each round. From the second round on M comes from a fit made with
    // poolF, so resetting poolF here could destroy the model being searched.
    hostPoolReset(poolG);
    // The search is handed a copy, so s->span stays as it is for the fits that follow.
    ArimaSpan span = s->span;
    OutlierList* found = nullptr;
    if (arimaOutlierSearch(M, s->finalData, &span, poolF, poolG, so, &found) != ArimaStatus::kDone || !found || found->count == 0) break;
    double* column = s->finalData->inputs[g + i];
    identDummyRegressor(found->type[0], found->timeIndex[0], found->length ? found->length[0] : 0, s->seriesLength,
                        column);
    TransferFunction& tf = model->inputs[g + i];
    // Each dummy gets its own lag record filled from the noise model, so it is differenced like
    // the dependent series and can be rewritten separately once the search is over.
    DelayDifference* lags = poolArray<DelayDifference>(modelPool, 1);
    if (!lags || identLagListCopy(noise->difference, lags, modelPool) != IdentStatus::kDone)
      return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    tf = TransferFunction{};
    tf.transform = 0;
    tf.parameter = 0;
    tf.option = 2;
    tf.difference = lags;
    tf.numeratorPolyConstant = kMissing;
    // The model and its data must agree on the number of inputs before the fit. A refused trial
    // leaves both counts one too high until they are cut back after the loop.
    model->inputCount = s->finalData->inputCount = g + i + 1;
    const Fit f = fitFinal(s, poolF, poolG);
    // A trial that cannot be fitted ends the search as an unsound one does: the model stands
    // as it was before it, with the outliers kept so far. Only a lack of memory ends the pass.
    if (f.status == ArimaStatus::kNoMemory) return identStatusToFlags(f.status, &s->outlierFailureFlags);
    if (f.status != ArimaStatus::kDone) break;
    if (!sound(f)) {
      // The refused outlier is recorded only when the failure flags show instability; other
      // unsound fits end the search without a record.
      if (f.estimates && f.estimates->detail && arimaFailureUnstable(f.estimates->detail->failure))
        first.refusedOutlier = OutlierRefusal{found->type[0], found->timeIndex[0], found->length ? found->length[0] : 0,
                                              static_cast<uint8_t>(identUnstableCause(f.estimates->detail))};
      break;
    }
    // A sign asked for holds in the model written: an outlier that turns a regressor to the
    // other sign is not kept, and the search stops there as at an unsound fit.
    if (signBroken(s, f, g)) break;
    copyFlags(f, &s->outlierFailureFlags);
    const double m = criterionOf(s, f);
    // Mode 1 keeps every outlier whose fit is sound and breaks no sign. Mode 2 also wants the
    // criterion to fall by more than minImprovement, relative to its old value, and the fit
    // statistic to improve. With a criterion of 100 falling to 98 the gain is 0.02, enough for a
    // threshold of 0.01.
    if (s->outlierMode != 1) {
      if (!(e > m && (e - m) / std::fabs(e) > s->minImprovement)) break;
      if (s->outlierMode != 2) break;
      double s2 = kMissing;
      ArimaStatus fs = ArimaStatus::kDone;
      const FitStatus trialStatistic = statisticOf(s, f, observed, poolF, poolF, work, &s2, &fs);
      if (fs == ArimaStatus::kNoMemory) return identStatusToFlags(fs, &s->outlierFailureFlags);
      if (fs != ArimaStatus::kDone) break;
      lastStatistic = trialStatistic;
      if (!identStatisticImproves(statistic, s2, s->criterionCode, s->minImprovement)) break;
      // Both references move only after both tests pass, so the next outlier has to improve on the
      // last kept model.
      e = m;
      statistic = s2;
    }
    // Every refusal leaves the loop, so i equals the number kept so far and the stored list has no
    // holes.
    identRegressorCopy(&first.outliers, found, i, 0);
    kept = i + 1;
    M = f.fitted;
  }
  first.outliers.count = kept;
  // Drops the slot of a refused trial by count alone; its contents stay in the arrays but are no
  // longer part of the model.
  model->inputCount = s->finalData->inputCount = g + kept;
  if (kept == 0) {
    if (substitute) {
      first.statistic = selectedStatistic;
      s->failureFlags = selectedFlags;
    }
    return identStatisticCondition(lastStatistic);
  }

  // The final fit then works on the observed values together with the dummies. Values past the
  // estimation length are left alone.
  if (s->extremeOption == 1)
    for (int32_t t = 0; t < s->estimationLength; ++t) s->finalData->dependent[t] = observed[t];
  // The seasonal factors return now that the outliers are chosen. Under keepDifference they return
  // on top of the seasonal difference, which stays.
  if (substitute) {
    if (const IdentStatus rc =
            identLagFactors(first.arOrder, first.arLagCount, first.arLags, first.seasonalArOrder, first.seasonalArCount,
                            modelPool, &noise->arFactorCount, &noise->arFactors, s->seasonLength);
        rc != IdentStatus::kDone)
      return rc;
    if (const IdentStatus rc =
            identLagFactors(first.maOrder, first.maLagCount, first.maLags, first.seasonalMaOrder, first.seasonalMaCount,
                            modelPool, &noise->maFactorCount, &noise->maFactors, s->seasonLength);
        rc != IdentStatus::kDone)
      return rc;
    if (s->seasonalDifferenceOrder == 0 && !keepDifference) {
      // The noise model's differencing must be restored first, because the outlier dummies copy
      // theirs from it further down.
      if (identLagListCopy(&s->dependentDifferencing, noise->difference, modelPool) != IdentStatus::kDone)
        return IdentStatus::kNoMemory;
      for (int32_t k = 0; k < eventSlots && k < g; ++k)
        if (setLags(model->inputs[k].difference, eventTable[0].differenceOrder,
                    eventTable[0].seasonalDifferenceOrder) != IdentStatus::kDone)
          return IdentStatus::kNoMemory;
      if (forInputs([&](const RegressorRecord& r, TransferFunction& tf) {
            return setLags(tf.difference, r.differenceOrder, r.seasonalDifferenceOrder);
          }) != IdentStatus::kDone)
        return IdentStatus::kNoMemory;
      for (int32_t k = g; k < g + kept; ++k)
        if (identLagListCopy(noise->difference, model->inputs[k].difference, modelPool) != IdentStatus::kDone)
          return IdentStatus::kNoMemory;
    }
  }
  // Nothing needed later is lost here: the kept outliers are already copied into the record, and M
  // is not read again.
  hostPoolReset(poolF);
  hostPoolReset(poolG);
  // Needed even without a substitute, because the last fit may have been a refused trial with one
  // dummy more.
  const Fit f = fitFinal(s, poolF, poolG);
  if (f.status != ArimaStatus::kDone) {
    first.outliers.count = 0;
    return identStatusToFlags(f.status, &s->outlierFailureFlags);
  }
  copyFlags(f, &s->outlierFailureFlags);
  if (s->variableBuffer && f.estimates->fit)
    for (int32_t t = 0; t < s->estimationLength && t < f.estimates->fit->spanLength; ++t)
      s->variableBuffer[t] = f.estimates->fit->residuals[t];
  ArimaStatus fs = ArimaStatus::kDone;
  const FitStatus st = statisticOf(s, f, observed, poolF, poolG, work, &first.outlierStatistic, &fs);
  if (fs != ArimaStatus::kDone) return identStatusToFlags(fs, &s->outlierFailureFlags);
  // Set only after the final fit and its statistic have succeeded; every earlier return leaves the
  // 0 stored at the start.
  first.outlierSeasonalDifference = keepDifference ? 1 : 0;
  return identStatisticCondition(st);
}

}  // namespace qtx
