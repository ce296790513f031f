// The output data sets of the engine: their variables defined once per step, the rows of a
// fitted series (OUTFOR=, OUTSTAT=, OUTEST=, OUTSUM=, OUTMODELINFO=, OUTCOMPONENT=) queued,
// and OUT= written per group with one column per FORECAST variable.
#pragma once

#include <cstdint>

#include "engine/eng_state.h"
#include "engine/eng_status.h"
#include "numeric/fit.h"

namespace qtx {

// Checks the variables of INEST= and defines the variables of every requested output data
// set.
OutputSetupStatus engOutputsSetup(EngineRunState* run);
// The result arrays of a refitted model, from period 0, count values each (missing where the
// model gave none), the ADJUST operations applied.
struct EngSeriesResults {
  int32_t count;
  const double* actual;
  const double* predicted;
  const double* error;
  const double* upper;
  const double* lower;
  const double* stdError;
};

// A series' held-back periods (BACK=), measured once: the OUTSTAT= FORECAST row and the printed
// PerformanceStatistics table read stats, the Performance table the series' row of the run's
// error accumulator that the same call filled.
struct EngHeldBack {
  int32_t back = 0;         // periods held back; 0: none, the rest is not set
  bool computed = false;    // stats holds the statistics of the held-back periods
  bool row = false;         // OUTSTAT= has a FORECAST row (all missing when not computed)
  FitStatisticsRecord stats{};
  bool performance = false;  // the series' errors are in the run's error accumulator
};

// Measures the held-back periods of a fitted model: a demand model (or an intermittent
// combination) by its demand points and, for the performance tables, by the held-back values
// made demand rates (the reference member's for a combination); any other model by the
// periods themselves. A lead shorter than BACK leaves the later periods without forecasts.
// Failed: memory.
StepStatus engHeldBackMeasure(EngineRunState* run, VariableRecord* v, ModelNode* leaf, ExtensionModel* model,
                              const EngSeriesResults& results, int32_t fitEnd, int32_t region, EngHeldBack* out);

// The rows of a fitted model (leaf, whose model estimated fitEnd periods of region); held: its
// held-back periods measured.
StepStatus engWriteModelOutputs(EngineRunState* run, VariableRecord* v, ModelNode* root, ModelNode* leaf,
                                ExtensionModel* model, const EngSeriesResults& results, int32_t fitEnd, int32_t region,
                                const EngHeldBack& held);
// The rows of the inactive model: predictions are the working values of the N fitted periods.
StepStatus engWriteInactiveOutputs(EngineRunState* run, VariableRecord* v, ModelNode* root, ModelNode* leaf,
                                   const double* predicted, int32_t fitEnd, int32_t count);
// The rows of a series without a fitted model: kind 1 and 8 missing forecasts, 7 the last
// value, 9 zeros. Not written: the series' values are not there.
StepStatus engWriteFallback(EngineRunState* run, VariableRecord* v, int32_t kind, SeriesStatus seriesStatus);
// One OUTSTATSELECT= row of a candidate (stats null: every count and statistic missing; model
// null: blank), queued until the selection marks it.
StepStatus engWriteSelectStatRow(EngineRunState* run, const VariableRecord* v, const char* region, const Name32* select,
                                 const Name32* model, const FitStatisticsRecord* stats);
// A row with every statistic missing for each candidate of the list that left none for the
// series (its fit failed, or it was left out): the data set lists what the Model Selection
// table lists.
StepStatus engWriteUnscoredCandidateRows(EngineRunState* run, const VariableRecord* v, const ModelNode* list);
// Whether OUTSTATSELECT= rows are written: a candidate's statistics are computed only then.
bool engSelectStatWanted(const EngineRunState* run);
// The OUTSTATSELECT= row of a fitted candidate from its statistics of the hold-out (holdout > 0)
// or of the fit, when that data set is written.
StepStatus engWriteCandidateStats(EngineRunState* run, const VariableRecord* v, ExtensionModel* model, int32_t holdout,
                                  const Name32* select, const Name32* member);
// The OUTACCDATA= rows (every variable of every FORECAST statement and its accumulation),
// once after the groups; stop when a row could not be written.
StepStatus engWriteAccumulationRows(EngineRunState* run);
// The OUTINDEP= rows of an input handed to a model (once per name).
StepStatus engWriteIndepRows(EngineRunState* run, const char* name, int32_t length, const double* values, int32_t count);
// The name of a fitted model's component as OUTCOMPONENT= and the printed tables give it (at
// most 32 characters, NUL-terminated in name33): 0, or 5 for a kind the family does not have.
int32_t engComponentName(int32_t family, int32_t kind, const void* info, char* name33);
// Says why an ARIMA model's input has no component values (and the stationary part none).
void engNoteInputWithoutTerm(const char* input, int32_t seriesLength, const char* series);
// The transformation a fitted model works on (TransformCode: 0 none, 1 log, ...).
int32_t engModelTransform(int32_t family, ExtensionModel* model);
const char* engTransformName(int32_t code);
// The OUTSUM= rows of a BY group that could not be read (duplicate or decreasing time IDs, ...):
// each FORECAST variable failed (3000, every count and lead missing), so that every group of the
// input has its rows.
StepStatus engWriteUnreadGroupRows(EngineRunState* run);
// Writes the group's OUT= rows (actuals, then forecasts) and clears the columns.
StepStatus engWriteOutColumns(EngineRunState* run);

}  // namespace qtx
