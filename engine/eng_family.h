// What the family fits of the model tree share: the fitted model kept on a node, and the fits
// of the external-forecast family and of combinations.
#pragma once

#include <cstdint>

#include "engine/eng_output.h"
#include "engine/eng_state.h"

namespace qtx {

struct EngFittedModel {
  ExtensionModel* model;
  int32_t values;      // series values handed over (from period 0)
  int32_t fitEnd;      // periods estimated
  int32_t region;      // periods estimated and forecast
  int32_t holdout;
  double statistic;    // the selection statistic (missing: not selectable)
  double* predicted;   // the inactive model's predictions (the working values), or null
  int32_t count;
  EngSeriesResults results;  // a refitted smoothing model's arrays, adjusted
};

// Fits one member of any family (a nested list selects or refits its choice); 0 fitted,
// 2 out of memory, other: the member failed. list holds the settings it is fitted under.
using EngMemberFit = int32_t (*)(EngineRunState* run, const VariableRecord* v, ModelNode* member,
                                 const ModelNode* list, bool refit, int32_t depth);

// An EXTERNAL member: forecasts from the variables of EXTERNAL statements, or from the user
// function its signature names, completed by "qkeexm". 0; 2 out of memory; 1 the candidate failed.
int32_t engFitExternal(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list,
                       bool refit);

// A combination: every member fitted by fitMember, the members with a statistic combined by
// the list's weights. 0; 2 out of memory; 1 the combination failed.
int32_t engFitCombination(EngineRunState* run, const VariableRecord* v, ModelNode* node, const ModelNode* list,
                          bool refit, int32_t depth, EngMemberFit fitMember);

// The score entries of a refitted combination: each used member's own (storeMember, a list
// followed to its choice), then the CSLScore document naming them. 0; 2 out of memory; 3 the
// score repository is full or not writable.
int32_t engCombinationStoreScore(EngineRunState* run, VariableRecord* v, ModelNode* node,
                                 int32_t (*storeMember)(EngineRunState*, VariableRecord*, ModelNode*));

}  // namespace qtx
