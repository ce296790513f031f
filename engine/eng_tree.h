// The model tree's building blocks shared by the tree, the family adapters and the fallbacks.
#pragma once

#include <cstdint>

#include "engine/eng_state.h"

namespace qtx {

// The return code of a step whose models' journal the host refused.
inline constexpr int32_t kEngRunJournalRefused = 1016;

// The built-in smoothing specification ESMBEST (best of all smoothing models by RMSE).
const char* engEsmBuiltinSpec(int64_t* length);
// Whether a name may name a document inside a folder repository: no separator, "..", NUL.
bool engPlainDocumentName(const char* name, int32_t length);
// A document of a repository (catalog entry, or name.xml inside the folder) into the node
// pool; refused: a name the folder refuses (told).
DocumentStatus engReadDocument(EngineRunState* run, const RepositorySetting& repo, const char* name, int32_t length,
                               char** text, int64_t* textLength, char* tag18 = nullptr);
ModelNode* engNewNode(EngineRunState* run, int32_t type);
// Builds the members of a list node from its text: unreadable, contains itself (760/7000),
// refused for a name the folder refuses.
ListStatus engBuildTree(EngineRunState* run, const RepositorySetting& repo, ModelNode* node, const char* text,
                        int64_t length);
// The series' selection list as a tree (the loadSelection operation).
ListStatus engLoadSelection(EngineRunState* run, VariableRecord* v, int32_t task, ModelNode** out, Name32* listName);
// Releases a node: a node held by several parents only loses one; else its members and
// fitted models go.
void engReleaseNode(EngineRunState* run, ModelNode* node);
// Frees the family model fitted on a node.
void engReleaseFit(ModelNode* node);
// A list followed through its selections to the model it chose (null when none is chosen).
ModelNode* engLeafOf(ModelNode* node);
// The hold-out sample of a selection under a list: its HOLDOUT=, no more than its percentage
// of the observations, none when that leaves no observation to fit.
int32_t engHoldoutOf(const ModelNode* list, int32_t observations);

}  // namespace qtx
