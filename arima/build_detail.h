// Shared pieces of the ARIMAX model building: a fit of the state's final model and how it is
// judged and scored.
#pragma once

#include "arima/build.h"
#include "arima/ident.h"

namespace qtx::build_detail {

struct Fit {
  ArimaStatus status = ArimaStatus::kEstimationFailed;  // a fit not made counts as failed
  ArimaxModel* fitted = nullptr;
  ArimaEstimates* estimates = nullptr;
};

// Estimates the state's final model on its data; a fit without estimates counts as failed.
Fit fitFinal(ArimaxBuildState* s, HostPool* resultPool, HostPool* workPool);
// A fit that succeeded without an inestimable, unstable, non-improving or unconverged step.
bool sound(const Fit& f);
// AIC or SBC of the fit by the state's choice; the largest double when missing.
double criterionOf(const ArimaxBuildState* s, const Fit& f);
// Forecast and statistic of fit of a fitted model: done (value set) or the condition the value
// came with (a statistic that cannot be computed stays missing); a failed forecast leaves its
// status in *forecastStatus.
FitStatus statisticOf(ArimaxBuildState* s, const Fit& f, const double* observed, HostPool* resultPool,
                      HostPool* workPool, double* work, double* value, ArimaStatus* forecastStatus);
void copyFlags(const Fit& f, IdentFailureFlags* to);
// Whether the fit gives one of the first slots of the final model the sign its request forbids.
bool signBroken(const ArimaxBuildState* s, const Fit& f, int32_t slots);
// Events flagged '1' in the event table.
int32_t keptEvents(const RegressorRecord* eventTable, int32_t eventCount);

// The regressors' sources, kept apart from the model records (the event and reader headers
// cannot share a unit with them).
// Values of candidate event e of the list (counted from 0) on the series' time axis, from
// *pool: done, unavailable when the event is unknown or has no values, or no memory.
RegressorSourceStatus eventValues(EventRequest* list, int32_t e, EventRegistry* registry, const SeriesTimeIndex* timeInfo,
                    HostPool** pool, const double** values, int64_t* count);
// Name, required value and sign of candidate event e; false when the list is shorter.
bool eventRequirement(const EventRequest* list, int32_t e, int32_t* required, int32_t* sign);
// Reads variable index of the reader into buffer: done, or unavailable.
RegressorSourceStatus inputValues(SeriesReader* reader, int32_t index, double* buffer, int64_t* count);
// Required value and sign of the reader's variable index (0 and 0 without one).
void inputRequirement(const SeriesReader* reader, int32_t index, int32_t* required, int32_t* sign);
// Number of series the reader holds, and the usable values of its variable index.
int32_t readerSeriesCount(const SeriesReader* reader);
int32_t inputObservations(const SeriesReader* reader, int32_t index);

}  // namespace qtx::build_detail
