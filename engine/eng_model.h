// What the series loop uses of the model tree (selection lists, the selection, the family
// adapters and the fallback forecasts) and the output row queues of the run's data sets. The
// model tree is reached through one table of operations: the model families install theirs,
// and tests install a scripted stand-in, so every path of the loop runs the same either way.
#pragma once

#include <cstdint>

#include "engine/eng_status.h"
#include "host/context.h"
#include "host/reader/reader.h"

namespace qtx {

struct EngineRunState;
struct SelectionListMember;
struct CombinationOptions;

enum ModelType : int32_t {
  kModelList = 1, kModelArima = 2, kModelUcm = 3, kModelEsm = 4, kModelIdm = 5, kModelExternal = 6,
  kModelInactive = 19, kModelCombination = 20,
};

// What the last selection of a list made of a member, for the printed Model Selection table.
enum EngSelectionState : int32_t {
  kSelectionNotScored = 0,  // not fitted, or its fit gave no statistic
  kSelectionScored = 1,     // fitted and compared under the list's criterion
  kSelectionExcluded = 2,   // left out of the comparison (its statistic, when fitted, still shown)
};

// A node of the model tree as the series loop reads it.
struct ModelNode {
  int32_t type;
  Name32 name;
  // a selection list
  ModelNode* selected;          // null when no member is selected
  Name32 selectedModel;         // the name of the selected member's model
  ModelNode** members;
  int32_t memberCount;
  // the candidate order when a member is (or holds) a demand model: those members first, the
  // others after, each in list order; null: list order
  ModelNode** order;
  uint8_t hasIntermittent;      // a member at any depth is a demand model
  uint8_t combinationDocument;  // the series' list is a combination's document (no candidates)
  int32_t externalCount, inactiveCount, chooseCount;
  uint8_t filters[3];           // the candidate filters on: log test, seasonality test, intermittency test
  // a combination: one use flag per member
  uint8_t* used;
  // a member
  double statistic;
  int32_t chosen;               // a Choose entry of its list names it
  uint32_t refusedSerial;       // the series (seriesSerial) whose fit of it failed with an error: not retried for it
  int32_t selectionState;       // in the last selection of its list: EngSelectionState
  double selectionStatistic;    // its statistic in that selection (a later refit leaves it)
  SeriesStatus status;          // put on it (kModelled: none)
  // the tree
  int32_t refCount;             // parents holding the node (a list shared by two: 2)
  int32_t docKind;              // DocumentKind of the member's text
  const char* specText;         // the member's specification (node pool)
  int64_t specLength;
  int32_t criterion;            // a list's FitStatisticCode (its members' selection value)
  int32_t holdout;              // a list's hold-out count and percent
  double holdoutPercent;
  double alpha;
  struct EngFittedModel* fit;   // the family model fitted for the current series, or null
  int32_t fitFailed;            // the last fit of the member failed
  Name32 scoreEntry;            // the score entry stored for the current series (length 0: none)
  // what a smoothing member's estimation settled on (BEST's choice, AUTO resolved), written
  // back before its later fits of the same series
  int32_t refitKnown, knownModelCode, knownTransform;
  // the member as its list names it (external sources, label); a combination's options
  const SelectionListMember* source;
  const CombinationOptions* combination;
  // the member's repository tag decoded: family class, transform, seasonal, trend, inputs,
  // events (the fit replaces them with what the model has)
  int32_t signature[6];
  double seasonLevel;           // a list's seasonality test level (filters[1])
  double intermittentThreshold; // and its intermittency threshold (filters[2])
  int32_t listLogTest;          // the list's own settings as read: -1 not set
  int32_t listSeasonTest;
  // a family's own state kept between the fits of a series (the IDM selection state)
  void* familyState;
  // a list shared by several paths: the selection pass that last chose in it and what it chose,
  // so that the other paths of that pass reuse the choice instead of fitting it again
  uint64_t memoPass;
  int32_t memoCriterion;
  SelectStatus memoResult;
  double memoStatistic;         // the chosen member's statistic then (another path may refit it)
  uint8_t memoIntermittent;
  uint8_t callFailed;           // an external member's user function failed for this series
  mutable uint8_t failureTold;  // why the member's fit failed was told for this series
  uint32_t warnedSerial;        // a combination: the series (EngineRunState::seriesSerial) its
                                // selection-and-refit warnings were given for
  const void* memoTests;
  uint32_t fitWarnedSerial;     // a UCM or ARIMA model: the series its fit's warnings (bits, engine/eng_ucm.cpp,
                                // engine/eng_family.cpp)
  uint8_t fitWarned;            // were given for
};

// The six values of an 18-character repository tag (see ModelNode::signature).
void engDecodeSignature(const char* tag18, int32_t out[6]);

// Results of the model tree operations (see each operation).
struct EngModelTree {
  // Per-series ranges (seriesFirst, seriesLast, the extension).
  void (*seriesRanges)(EngineRunState* run, VariableRecord* v);
  // Done with a list node; no input model: the task's model is not found; other: failure.
  ListStatus (*loadSelection)(EngineRunState* run, VariableRecord* v, int32_t task, ModelNode** list, Name32* name);
  // No memory and stop are fatal.
  SelectStatus (*selectModel)(EngineRunState* run, VariableRecord* v, ModelNode* list, int32_t task, int32_t mode);
  // Done with the built-in smoothing model's fitted node; no memory and stop are fatal.
  ModelFitStatus (*fitBuiltin)(EngineRunState* run, VariableRecord* v, int32_t flag, int32_t reason, ModelNode* list,
                          ModelNode** out);
  StepStatus (*releaseFit)(EngineRunState* run, ModelNode* list, int32_t flag);
  // Anything but done: the fit failed.
  ModelFitStatus (*fitSelected)(EngineRunState* run, VariableRecord* v, ModelNode* list, int32_t task);
  // No memory and stop are fatal.
  StepStatus (*writeSeriesOutputs)(EngineRunState* run, VariableRecord* v, ModelNode* node, int32_t task);
  // No memory and stop are fatal.
  StepStatus (*fallbackForecast)(EngineRunState* run, VariableRecord* v, int32_t kind, SeriesStatus status);
  void (*releaseNode)(EngineRunState* run, ModelNode* node);
};

// The model tree of the run; null: the model families' own (tests put a scripted one here).
extern const EngModelTree* engModelTree;
// The model families' tree operations.
const EngModelTree& engFamilyModelTree();
inline const EngModelTree& engActiveModelTree() { return engModelTree ? *engModelTree : engFamilyModelTree(); }

// ---- output row queues ----

// A queue of fixed-size rows of one output data set. With a mark, the rows after it belong
// to the current series and can be dropped.
struct OutputQueue {
  DataSetRecord* record;
  uint8_t queueing;             // 0: rows are written at once and the queue operations do nothing
  void* image;                  // the row image the data set's variables are bound to
  int32_t rowLength;
  int32_t count;
  int32_t capacity;
  int32_t mark;
  uint8_t* rows;
};

// Writes one queued row to its data set; 0, else a failure. Tests may put their own in place.
extern int32_t (*engQueueRowWrite)(OutputQueue* queue, const void* row);

QueueStatus ztsOutAppendRow(HostPool* pool, OutputQueue* queue, const void* row);
QueueStatus ztsOutMarkQueue(OutputQueue* queue);
QueueStatus ztsOutDiscardQueue(OutputQueue* queue);
QueueStatus ztsOutFlushAll(OutputQueue* queue);
void ztsOutResetQueue(OutputQueue* queue);
// Passes each queued row through the filter: 1 keep unchanged, 3 keep (edited), 0 write and
// remove, -1 stop (this and later rows stay), any other code remove without writing. A row that
// could not be written fails the flush; the walk goes on.
QueueStatus ztsOutFlushFiltered(OutputQueue* queue, int32_t (*filter)(OutputQueue*, void* context, void* row),
                                void* context);

// A row of the selection statistics (OUTSTATSELECT=) as the marking reads and writes it.
struct SelectStatRow {
  Name32 name;       // _NAME_: the series
  Name32 model;      // _MODEL_
  Name32 select;     // _SELECT_: the list or combination the row belongs to
  Name32 selected;   // _SELECTED_: YES, USED, USED_SELECT or NO
  double statistic;
};

// Defines the variables of the OUT= data set: the BY variables, the time ID (or "TIME") and one
// numeric variable per FORECAST variable, in name order with SORTNAMES. Done also without OUT=.
OutputSetupStatus engOutSetup(EngineRunState* run);

}  // namespace qtx
