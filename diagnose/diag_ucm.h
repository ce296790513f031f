// The unobserved components step of the diagnosis: the components, events and inputs the
// series' UCM keeps, what the UCM tables print and what the frame writes as its UCMSpec.
#pragma once

#include <cstdint>

#include "diagnose/diag_state.h"
#include "ucm/ucm_select.h"

namespace qtx {

// The status of a UCM step whose selection succeeded without a model.
constexpr int32_t kDiagUcmNoModel = 1;

// What the step leaves for the tables and the specification writer (pool F, one series).
struct DiagUcmOutcome {
  int32_t status;            // 0 a model was chosen, else the selection's result (its selectionCode
                             // of UcmSelectStatus::kNoMemory: out of memory) or kDiagUcmNoModel
  double statistic;          // of the hold-out forecast (missing unless status 0)
  TransformChoice transform; // of the dependent series
  int32_t seasonLength;      // the working season
  UcmComponentRequest request;
  UcmComponentSettings* model;  // the final decisions with their estimates; null when none
  int32_t inputCount;
  UcmRegressorCandidate* inputs;  // per input: mark, status and settings
  int32_t selectedInputs;
  int32_t eventCount;             // the series' event requests, in their order
  UcmRegressorCandidate* events;
  int32_t selectedEvents;
};

// Runs the step for the series of the current outcome (buffer 1, n, h, working season).
// kDone, or kNoMemory when the series must stop (memory, interruption). A series without a
// model gets *ucmFailed set and a warning, or an error when no other family gave it a model.
DiagStatus diagUcmStep(DiagRunState* run, SeriesReader* reader, int32_t index, bool otherModel, int32_t* ucmFailed);

// The UCM group of a series' tables: UCMEventSelect, UCMInputSelect and UCMSpec. The UCM
// statistic (missing unless a model was chosen) comes back for the best-model choice.
void dtabUcmTables(DiagRunState* run, const VariableRecord* series, double* statistic);
// The UCMSpec table of the series under title 815 (UCMSpec) or 814 (BestModelSpec).
void dtabUcmSpec(DiagRunState* run, const VariableRecord* series, int32_t title);

}  // namespace qtx
