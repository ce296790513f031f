/*
 * Fills an option record with the defaults of the intermittent demand model: the three components
 * get the same specification, after which the interval component alone receives a lower bound.
 */
#include "smoothing/idm_options.h"

#include <cstring>
#include <initializer_list>

#include "numeric/basics.h"

namespace qtx {
namespace {

// Has to run before a bound is set for a single component, since it blanks both bounds and turns
// boundsOn off.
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

}  // namespace

int32_t idmOptionsDefault(IdmOptions* options) {
  if (!options) return -99;
  // Clearing comes first because componentDefaults leaves some fields alone, the season weight
  // among them, and relies on their being zero.
  std::memset(options, 0, sizeof *options);
  options->method = kIdmBest;
  std::memset(options->name.text, ' ', sizeof options->name.text);
  std::memset(options->label.text, ' ', sizeof options->label.text);
  componentDefaults(&options->intervalSpec);
  componentDefaults(&options->sizeSpec);
  componentDefaults(&options->averageDemandSpec);
  // A demand interval is at least one period.
  options->intervalSpec.boundsLower = 1.0;
  options->intervalSpec.boundsOn = 1;
  options->roundingUnit = kMissing;
  options->roundingMode = 0;
  options->selectionCode = kCriterionRmse;
  options->trendMinimum = 6;
  options->noEstimate = 0;
  return 0;
}

}  // namespace qtx
