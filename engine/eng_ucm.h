// The unobserved components family: a candidate fitted through the "qkeucm" extension, its
// component row names, and the UCMScore document of a refitted model.
#pragma once

#include <cstdint>

#include "engine/eng_state.h"

namespace qtx {

// What a UCM fit hands back to the model tree.
struct EngUcmFit {
  ExtensionModel* model;  // owned by the caller from now on (null when the fit failed)
  int32_t values;         // series values handed over (from period 0)
  int32_t fitEnd;         // end of the estimated periods
  int32_t region;         // periods estimated and forecast
  int32_t holdout;
  double statistic;       // the selection statistic (missing: not selectable)
};

// Fits one UCM member: a selection fit (holdout > 0 scores the hold-out) or a refit over the
// fit region and the lead; a refit in mode 2 (update) or 3 (forecast only) takes the model from
// the series' INEST= rows, or is an ordinary refit with a note when they do not describe it.
// Failed: the candidate failed or is left out (its messages issued).
// journal is the run's models' journal.
ModelFitStatus engUcmFit(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list, bool refit,
                    int32_t mode, int32_t holdout, HostJournal* journal, EngUcmFit* out);

// The OUTCOMPONENT name of a UCM component record's kind word (blank for a component of
// kinds 1 to 7 and 9 to 13 without a smoothed or filtered flag); info is the record's
// information (the input's name for kinds 8 and 14).
ComponentNameStatus engUcmComponentName(int32_t kindWord, const void* info, char* name33);

// The UCMScore document of a refitted UCM model stored as the series' score entry (request 2, a
// combination's member: without the series' adjustments); stop: the repository is full or not
// writable; not written: the document could not be written.
// An adjusting series that cannot be read leaves the adjustments out, as from the forecasts.
StepStatus engUcmStoreScore(EngineRunState* run, VariableRecord* v, ModelNode* leaf, ExtensionModel* model,
                            int32_t request, char* entryName, int32_t* entryLength);

}  // namespace qtx
