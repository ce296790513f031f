// The entry points that run a UCM description on a series: the data view (transformed
// dependent series and regressor rows over the usable span), estimation and forecasting.
#pragma once

#include <cstdint>

#include "spec/ucm_description.h"
#include "ucm/ucm_design.h"
#include "ucm/ucm_fit.h"

namespace qtx {

// The data view of a description (ucmDataSetup, ucmRegressorColumn). The design's statuses come
// through with their values (dataStatusOf), a decomposition's failure among them; the fit and
// the forecast hand these on as theirs.
enum class [[nodiscard]] UcmDataStatus : int32_t {
  kDone = 0,
  kNoMemory = 101,
  kTooFewObservations = 201,  // an empty series or span, a regressor whose differencing leaves nothing
  kSplineSeasonKnots = 361,
  kSplineEmptySpan = 370,
  kUnsupportedComponent = 390,
  kRegressorMissing = 2105,   // no such column, or a value missing or too large inside the span
  kTransformFailed = 2106,
};
constexpr UcmDataStatus dataStatusOf(UcmDesignStatus s) { return static_cast<UcmDataStatus>(s); }
constexpr UcmFitStatus fitStatusOf(UcmDataStatus s) { return static_cast<UcmFitStatus>(s); }
constexpr UcmForecastStatus forecastStatusOf(UcmDataStatus s) { return static_cast<UcmForecastStatus>(s); }

// The series handed to the entry points: n dependent values and one column of n values per
// candidate regressor (regressor i of a description takes column i).
struct UcmSeriesData {
  int32_t n;
  const double* y;
  int64_t reserved0;
  int64_t reserved1;
  const double* const* columns;
  int64_t reserved2;
};

// The data view of a description over its usable span.
struct UcmData {
  int32_t lead;
  int32_t k;       // regressors
  double* y;       // m transformed dependent values (missing where not usable)
  double* x;       // (m + lead) rows of k values
  int32_t m;       // span length
  int32_t usable;  // non-missing dependent values
  UcmRandomDesign random;  // random-coefficient columns over the same rows
  UcmConstraintMap constraints;  // the fixed coefficients' constraints (x is then X N)
};

// Builds the view (full = 1) or only adjusts the lead of the existing one (full = 0).
// kDone, kNoMemory, kTooFewObservations (empty series, a regressor whose differencing leaves
// nothing, an empty span), kRegressorMissing (a regressor value missing or too large inside the
// span), kTransformFailed or the design's status.
// The view built for forecasting prints what the description's design print option asks for.
UcmDataStatus ucmDataSetup(const UcmSeriesData* series, UcmDescription* d, int32_t lead, int32_t full,
                           bool forecasting = false);
// Regressor i of the description over the series' n periods, as the model takes it before its
// delay: transformed by its entry of the transform list and differenced by the lags of its delay
// entry (missing where a difference reaches before the series); lagSum (or null) gets the sum of
// the lags. kDone, kTooFewObservations (nothing left after the delay and the differences),
// kRegressorMissing (no such column) or kTransformFailed.
UcmDataStatus ucmRegressorColumn(const UcmSeriesData* series, UcmDescription* d, int32_t i, double* col,
                                 int32_t* lagSum);
// Destroys the description's data, model and second pools.
void ucmWorkRelease(UcmDescription* d);

// Estimates the description on the series and writes the estimates back into its switches.
// Too few observations for the diffuse part is reported as kTooFewObservations.
UcmFitStatus ucmEstimate(HostPool* pool, const UcmSeriesData* series, UcmDescription* d, const UcmFitOptions* options,
                         OptimizerSession* session, UcmFitResult* out);
// Forecasts the description with its values over its span and lead periods after it.
UcmForecastStatus ucmForecastDescription(HostPool* pool, const UcmSeriesData* series, int32_t lead, UcmDescription* d,
                                         double alpha, UcmForecastResult* out);

}  // namespace qtx
