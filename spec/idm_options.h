// The options of an intermittent demand model: the method, one smoothing specification per
// demand component, the criterion that compares the methods and a few fit and forecast
// settings. Plain data owned by its holder.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "spec/esm_spec.h"
#include "spec/naming.h"
#include "spec/status.h"

namespace qtx {

struct IdmOptions {
  int32_t specified;  // nonzero: the record holds options given by the caller
  int32_t method;     // IdmMethodCode
  Name32 name;
  SpecLabel label;
  EsmSpecRecord intervalSpec;       // demand intervals (component INTERVAL)
  EsmSpecRecord sizeSpec;           // demand sizes (component SIZE)
  EsmSpecRecord averageDemandSpec;  // average demand per period (component ADEM)
  double roundingUnit;              // forecasts beyond the fit are rounded to it; missing: none
  int32_t roundingMode;             // 0 no rounding
  int32_t selectionCode;            // FitStatisticCode comparing CROSTON and ADEM under BEST
  int32_t trendMinimum;             // a component this short tries only SIMPLE under BESTN
  int32_t noEstimate;               // nonzero: weights that have values are held at them
  // Nonzero: the SIZE and ADEM forecast bounds hold only when every demand of the fit lies above
  // the base (a series of returns is not forecast at the bound).
  int32_t boundsIfAbove;
};

// Clears the record and sets its defaults; kNoRecord when no record is given.
SpecRecordStatus idmOptionsDefault(IdmOptions* options);

// Done when the record can be fitted, else the first failing check in this order: method;
// model code, transform, transform parameter and weights of each specification; forecast bounds
// of INTERVAL, SIZE, ADEM; rounding.
IdmOptionsStatus idmOptionsCheck(const IdmOptions* options);

// One weight's value and bounds, each possibly missing.
WeightBoundsStatus idmWeightBoundsCheck(const EsmWeightSpec* weight);

}  // namespace qtx
