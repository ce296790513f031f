/*
 * Sets the default options of an intermittent demand model and checks a record before it is
 * fitted. Defaults clear the whole record, give the three components the same settings and then
 * adjust the interval component. The check changes nothing and stops at the first failure, so its
 * order decides which status a record with several faults gets. A freshly defaulted record passes
 * it.
 */
#include "spec/idm_options.h"

#include <cstring>
#include <initializer_list>

#include "numeric/basics.h"

namespace qtx {
namespace {

// Sets only part of the record and relies on the caller having cleared it, as the name, label and
// season weight are not touched here.
void componentDefaults(EsmSpecRecord* spec) {
  spec->modelCode = kEsmBestN;
  spec->transform = 10;  // log where the values allow it
  spec->transformParameter = 0.0;
  spec->transformOption = kBackTransformMean;
  spec->stability = 1;
  for (EsmWeightSpec* w : {&spec->level, &spec->trend, &spec->damping}) {
    w->parameter = kMissing;
    w->lower = 0.001;
    w->upper = 0.999;
    w->noEstimate = 0;
  }
  // The components have no season: its weight stays all zero.
  spec->variance = kMissing;
  spec->seasonLength = 0;
  spec->boundsLower = kMissing;
  spec->boundsUpper = kMissing;
  spec->boundsOn = 0;
  spec->selectionCode = kCriterionRmse;
  spec->noEstimate = 0;
}

bool present(double x) { return !numIsNonFinite(x); }
bool inRange(double x) { return x >= -100.0 && x <= 100.0; }

bool oneOf(int32_t x, std::initializer_list<int32_t> codes) {
  for (int32_t c : codes)
    if (x == c) return true;
  return false;
}

// Forecast bounds of SIZE and ADEM: off, or on with bounds in order.
bool optionalBoundsValid(const EsmSpecRecord& spec) {
  // With bounds off, the stored values are not looked at.
  if (spec.boundsOn == 0) return true;
  if (spec.boundsOn != 1 && spec.boundsOn != 2) return false;
  // A missing side leaves the other unrestricted, and equal bounds pass; lower 5 with upper 3
  // fails.
  return !(present(spec.boundsLower) && present(spec.boundsUpper) && spec.boundsUpper < spec.boundsLower);
}

}  // namespace

// Each part is compared only with parts that are present, so a weight with nothing set passes.
// Bounds 0.001 and 0.999 with value 1.2 pass the lower tests and give kOutside at the upper one;
// lower 0.9 with upper 0.1 gives kBadLower, because the lower bound is tested first.
WeightBoundsStatus idmWeightBoundsCheck(const EsmWeightSpec* w) {
  if (!w) return WeightBoundsStatus::kNoRecord;
  bool hasLower = present(w->lower), hasUpper = present(w->upper), hasValue = present(w->parameter);
  if (hasLower) {
    if (!inRange(w->lower) || (hasUpper && w->lower > w->upper)) return WeightBoundsStatus::kBadLower;
    if (hasValue && w->lower > w->parameter) return WeightBoundsStatus::kOutside;
  }
  if (hasUpper) {
    if (!inRange(w->upper) || (hasLower && w->upper < w->lower)) return WeightBoundsStatus::kBadUpper;
    if (hasValue && w->parameter > w->upper) return WeightBoundsStatus::kOutside;
  }
  if (hasValue) {
    if (!inRange(w->parameter) || (hasLower && w->parameter < w->lower) || (hasUpper && w->parameter > w->upper))
      return WeightBoundsStatus::kOutside;
  }
  return WeightBoundsStatus::kDone;
}

IdmOptionsStatus idmOptionsCheck(const IdmOptions* o) {
  if (!o) return IdmOptionsStatus::kNoRecord;
  if (!oneOf(o->method, {kIdmCroston, kIdmAdem, kIdmBest})) return IdmOptionsStatus::kBadMethod;
  const EsmSpecRecord* specs[3] = {&o->intervalSpec, &o->sizeSpec, &o->averageDemandSpec};
  // Each property has its own loop over the components, so a bad model code in ADEM is reported
  // ahead of a bad transform in INTERVAL. The index picks the component's status from the INTERVAL
  // one.
  for (int i = 0; i < 3; ++i)
    if (!oneOf(specs[i]->modelCode, {kEsmSimple, kEsmLinear, kEsmDampTrend, kEsmDouble, kEsmBestN}))
      return idmComponentStatus(IdmOptionsStatus::kBadIntervalModel, i);
  for (int i = 0; i < 3; ++i)
    if (!oneOf(specs[i]->transform, {0, 1, 2, 3, 4, 10}))
      return idmComponentStatus(IdmOptionsStatus::kBadIntervalTransform, i);
  // SIZE and ADEM share one status here, so the caller cannot tell which of them failed.
  const IdmOptionsStatus parameterStatus[3] = {IdmOptionsStatus::kBadIntervalParameter, IdmOptionsStatus::kBadParameter,
                                               IdmOptionsStatus::kBadParameter};
  for (int i = 0; i < 3; ++i)
    if (!present(specs[i]->transformParameter)) return parameterStatus[i];
  for (int i = 0; i < 3; ++i)
    for (const EsmWeightSpec* w : {&specs[i]->level, &specs[i]->trend, &specs[i]->damping})
      if (idmWeightBoundsCheck(w) != WeightBoundsStatus::kDone)
        return idmComponentStatus(IdmOptionsStatus::kBadIntervalWeights, i);
  const EsmSpecRecord& iv = o->intervalSpec;
  // Unlike the other two components, INTERVAL must have its bounds on, with a lower bound of at
  // least 1. The upper bound may be missing.
  if ((iv.boundsOn != 1 && iv.boundsOn != 2) || !present(iv.boundsLower) || iv.boundsLower < 1.0 ||
      (present(iv.boundsUpper) && iv.boundsUpper < iv.boundsLower))
    return IdmOptionsStatus::kBadIntervalBounds;
  if (!optionalBoundsValid(o->sizeSpec)) return IdmOptionsStatus::kBadSizeBounds;
  if (!optionalBoundsValid(o->averageDemandSpec)) return IdmOptionsStatus::kBadAdemBounds;
  // Mode 0 ignores the unit, which lets the default missing unit pass. Modes 1 to 5 need a present
  // unit, and the floor refuses zero and negative ones.
  if (o->roundingMode != 0) {
    if (o->roundingMode < 1 || o->roundingMode > 5 || !present(o->roundingUnit) ||
        o->roundingUnit < 1.491668147e-154)
      return IdmOptionsStatus::kBadRounding;
  }
  return IdmOptionsStatus::kDone;
}

SpecRecordStatus idmOptionsDefault(IdmOptions* options) {
  if (!options) return SpecRecordStatus::kNoRecord;
  std::memset(options, 0, sizeof *options);
  options->method = kIdmBest;
  std::memset(options->name.text, ' ', sizeof options->name.text);
  std::memset(options->label.text, ' ', sizeof options->label.text);
  componentDefaults(&options->intervalSpec);
  componentDefaults(&options->sizeSpec);
  componentDefaults(&options->averageDemandSpec);
  // A demand interval is at least one period.
  options->intervalSpec.boundsLower = 1.0;
  // Must follow componentDefaults, which turns the bounds off; idmOptionsCheck would reject the
  // record without this.
  options->intervalSpec.boundsOn = 1;
  options->roundingUnit = kMissing;
  options->roundingMode = 0;
  options->selectionCode = kCriterionRmse;
  options->trendMinimum = 6;
  options->noEstimate = 0;
  return SpecRecordStatus::kDone;
}

}  // namespace qtx
