// ARIMAX model building with events and inputs: the joint selection of the candidates that the
// screening left, the refinement passes that remove insignificant terms, and the model they
// vary. Everything works on the series' ArimaxBuildState and its input and event tables.
#pragma once

#include "arima/ident.h"

namespace qtx {

// calendar/event.h and host/reader/reader.h
struct EventRequest;
struct EventRegistry;
struct SeriesTimeIndex;
struct SeriesReader;
struct TransformRequest;

// The model building of a series with events and inputs (the state filled by the caller with
// the options and the base model): the tables of candidates (one input record at least; the
// event table null without events) from p0, every candidate screened alone, each input's
// transformation (by request, none when null), differencing (its unit-root tests, or the
// template's with inputsUseTemplateDifferencing), delay and transfer function, then the joint
// selection of identSelectRegressors, whose result is returned; or no memory. The final model
// stays in p0; p1, p2 and p3 are work pools emptied along the way. With the state's
// screeningOnly the building stops after each input's delay (no transfer function, no
// template differencing) and is done without the joint selection.
IdentStatus identBuildArimax(const double* series, RegressorRecord** inputTable, RegressorRecord** eventTable,
                             HostPool* p0, SeriesReader* reader, ArimaxBuildState* state,
                             const IdentControl* identTemplate, const TransformRequest* request,
                             const UrtControl* urtControl, const UrtTestRecord* differencingTemplate,
                             EventRegistry* registry, EventRequest* eventList, const SeriesTimeIndex* timeInfo,
                             HostPool* p1, HostPool* p2, HostPool* p3, const double* filledDependent,
                             int32_t extremeCount);

// The model building with the regressors first: identBuildArimax on a noise model without ARMA
// factors or differencing (the state given so), then the unit-root tests (fixed orders >= 0 are
// taken as they are) and the ARMA orders of what the regressors leave, the final fit with an
// insignificant intercept dropped, its statistic of fit into the input table, and the outlier
// pass when asked for or when values were set aside as extreme (extremeCount of them, which it
// searches at least). *finalTests gets the tests' record (null when not tested), *orders the
// noise orders. Done or the statistic's condition, no memory, identStatusToFlags of a failed fit
// or forecast, or the outlier pass's result.
IdentStatus identFinalArimax(const double* series, RegressorRecord** inputTable, RegressorRecord** eventTable,
                             HostPool* p0, SeriesReader* reader, ArimaxBuildState* state,
                             const IdentControl* identTemplate, UrtControl* urtControl, int32_t fixedD,
                             int32_t fixedSeasonalD, EventRegistry* registry, EventRequest* eventList,
                             const SeriesTimeIndex* timeInfo, HostPool* p1, HostPool* p2, HostPool* p3,
                             const double* filledDependent, int32_t extremeCount, UrtTestRecord** finalTests,
                             IdentOrders** orders);

// Allocates and starts the final model and data with room for regressorCount slots: the
// dependent series, the noise differencing and the ARMA factors of the state and the input
// table (the state's inputTable; without one every lag up to the state's orders). Done or no
// memory.
IdentStatus identRegressorModelSetup(ArimaxBuildState* state, const double* dependent, int32_t regressorCount,
                                     HostPool* pool);

// Forward selection of the events, then the inputs, in their trial order; the model of the
// survivors (capped when asked), its fit and statistic, the refinement passes and the outlier
// pass. observed is the series as read (hold-out included), dependent the filled series. Done;
// no memory; identStatusToFlags of a failed final fit or forecast; the statistic's condition (or
// kStatisticMissing); a pass's result; or the outlier pass's result when outliers are searched.
IdentStatus identSelectRegressors(const double* observed, RegressorRecord* inputTable, SeriesReader* reader,
                                  ArimaxBuildState* state, int32_t inputCount, EventRequest* eventList,
                                  EventRegistry* registry, const SeriesTimeIndex* timeInfo, RegressorRecord* eventTable,
                                  int32_t eventCount, HostPool* workPoolF, HostPool* workPoolG, HostPool* modelPool,
                                  const double* dependent, int32_t maxOutliers);

// The refinement passes in the state's order, then the refit of the model they leave: its
// criterion, statistic, status and failure flags go to the input table, its residuals to the
// state's variableBuffer. Fits put their results into poolA with poolB as work.
IdentStatus identSelectRegressorsOrdered(ArimaxBuildState* state, SeriesReader* reader, HostPool* poolA,
                                         HostPool* poolB, HostPool* poolC, EventRequest* eventList,
                                         EventRegistry* registry, const SeriesTimeIndex* timeInfo,
                                         RegressorRecord* eventTable, RegressorRecord* inputTable,
                                         const double* observed, ArimaxModel** fittedOut = nullptr,
                                         double* criterionOut = nullptr);

// The regressors left out by the screening or the selection, each weighed again as a plain
// regression at lag 0 on the state's final model as it stands (its noise model, the regressors
// kept): kept when the model with it is sound, lowers the criterion and the regressor's
// probability there is below 0.01 with the sign asked for. An input kept at a delay or with
// numerator or denominator terms is replaced by its plain form when that is better so (over the
// same observations); with NUM= or DEN= asking for terms, inputs are left as they are. Then a
// regressor whose coefficient breaks the sign asked for goes. The t value of each one left out
// goes to writtenT. The slots are rebuilt from the tables; *changed tells whether the model
// changed (the caller refits it). Done or no memory; pools F and G are emptied.
IdentStatus identRecoverRegressors(ArimaxBuildState* state, SeriesReader* reader, EventRequest* eventList,
                                   EventRegistry* registry, const SeriesTimeIndex* timeInfo,
                                   RegressorRecord* eventTable, RegressorRecord* inputTable, HostPool* modelPool,
                                   HostPool* poolF, HostPool* poolG, int32_t differenceOrder,
                                   int32_t seasonalDifferenceOrder, bool* changed);

// One refinement pass each: it runs when the state's selection mode asks for it, drops the
// insignificant terms of the current model's fit, refits, and undoes itself when the refit is
// not sound. Done (also when it did not run or undid itself) or no memory (poolA, which holds the
// model, is left as it stands).
IdentStatus identPruneInputLags(ArimaxBuildState* state, SeriesReader* reader, HostPool* poolA, HostPool* poolB,
                                HostPool* poolC, EventRequest* eventList, EventRegistry* registry,
                                const SeriesTimeIndex* timeInfo, RegressorRecord* eventTable,
                                RegressorRecord* inputTable);
IdentStatus identPruneEvents(ArimaxBuildState* state, SeriesReader* reader, HostPool* poolA, HostPool* poolB,
                             HostPool* poolC, EventRequest* eventList, EventRegistry* registry,
                             const SeriesTimeIndex* timeInfo, RegressorRecord* eventTable, RegressorRecord* inputTable);
IdentStatus identPruneArmaLags(ArimaxBuildState* state, SeriesReader* reader, HostPool* poolA, HostPool* poolB,
                               HostPool* poolC, EventRequest* eventList, EventRegistry* registry,
                               const SeriesTimeIndex* timeInfo, RegressorRecord* eventTable,
                               RegressorRecord* inputTable);

}  // namespace qtx
