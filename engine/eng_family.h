// The model families fitted beside the smoothing adapter: the fitted model kept on a node, the
// external-forecast family and combinations; the ARIMA and intermittent demand families fitted
// through their extensions ("qkearma", "qkeidm") with the data provider that hands inputs to an
// ARIMA model, the refit of an update that the model asks for, and the IDM selection state kept
// between the fits of a series.
#pragma once

#include <functional>
#include <string>

#include <cstdint>
#include <vector>

#include "engine/eng_output.h"
#include "engine/eng_state.h"
#include "host/extension.h"

namespace qtx {

// What the selection fit of a demand model chose (handed to its refit, which makes the same
// choices) and the statistics it compared them by, which the refit does not compute again and
// the printed selection tables show.
struct EngIdmSelectionState {
  ExtIdmSelection choice;  // first: the refit takes the record as an ExtIdmSelection
  int32_t kept;            // 1 when the statistics below are the selection fit's
  double statistics[2];
  struct {
    int32_t candidates[2][4];
    double criterionValues[2][4];
    int32_t model, scale;
  } components[3];
  int32_t leadDemands;  // the held-back demands the methods were compared on
};
// The demand model's results with the selection fit's statistics put back (the node's state
// must belong to the fit of the current series).
void engIdmSelectionRestore(const ModelNode* member, ExtIdmResults* results);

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
  uint8_t zeroFloor;   // the leads' forecasts and limits are bounded at zero (see keepResults)
};

// Fits one member of any family (a nested list selects or refits its choice). list holds the settings it is fitted under.
using EngMemberFit = ModelFitStatus (*)(EngineRunState* run, const VariableRecord* v, ModelNode* member,
                                   const ModelNode* list, bool refit, int32_t depth);

// An EXTERNAL member: forecasts from the variables of EXTERNAL statements, or from the user
// function its signature names, completed by "qkeexm".
ModelFitStatus engFitExternal(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list,
                         bool refit);

// A combination: every member fitted by fitMember, the members with a statistic combined by
// the list's weights. mode (refits only): 3 takes the weights from the series' input-estimates
// rows of the combination when they give one for every member.
ModelFitStatus engFitCombination(EngineRunState* run, const VariableRecord* v, ModelNode* node, const ModelNode* list,
                            bool refit, int32_t depth, EngMemberFit fitMember, int32_t mode = 1);

// A fitted combination with intermittent-demand members: its statistics rows are taken at its
// reference demand model's demand points.
bool engCombinationIntermittent(const ModelNode* node);
// A member whose document its extension refused: one error naming the model, its list (or the
// series' list) and the series, with the reason from the journal's error lines; a journal
// without one is printed as it stands, with a note that the model is left out.
void engMemberRefused(EngineRunState* run, const VariableRecord* v, const ModelNode* member, const ModelNode* list,
                      HostJournal* journal);
// That combination's reference demand model (its demand series stands for the members'), or null.
ModelNode* engCombinationReference(const ModelNode* node);

// The transformation code of a combination's model (engModelTransform): its members' when they
// all have the same one, else a code the transformation names call unknown.
int32_t engCombinationTransform(ExtensionModel* model);

// The members a fitted combination uses, in its weights' order (none without a fit).
void engCombinationUsedMembers(ModelNode* node, std::vector<ModelNode*>* out);

// Whether a model stores no score entry by design: a demand model, or a combination that uses
// one (nested or not).
bool engStoresNoScore(ModelNode* node);

// The score entries of a refitted combination: each used member's own (storeMember, request 2:
// without the series' adjustments; a list followed to its choice), then the CSLScore document
// naming them (request 1: with them). All or none: a member that stores no entry leaves the
// combination without any (told by name). Stop: the score repository is full or not writable.
StepStatus engCombinationStoreScore(EngineRunState* run, VariableRecord* v, ModelNode* node, int32_t request,
                                    StepStatus (*storeMember)(EngineRunState*, VariableRecord*, ModelNode*, int32_t));


// A forecast-only or update fit whose INEST= rows the model refused: the note naming the model,
// the series (with its BY group) and why (the row at fault, when the model says), before the
// model is fitted anew.
void engRowsRefused(EngineRunState* run, const ModelNode* member, ExtensionModel* m, const char* name,
                    int32_t nameLength);

// What a family fit hands back to the adapter frame.
// The leads (1 the first) of 0..count-1 for which missingAt holds, as ranges: "1-3, 7, 9-12".
template <class F>
std::string engLeadRanges(int32_t count, F missingAt) {
  std::string text;
  for (int32_t k = 0; k < count; ++k) {
    if (!missingAt(k)) continue;
    int32_t last = k;
    while (last + 1 < count && missingAt(last + 1)) ++last;
    if (!text.empty()) text += ", ";
    text += std::to_string(k + 1);
    if (last > k) text += "-" + std::to_string(last + 1);
    k = last;
  }
  return text;
}

// The periods a member is fitted over: a refit adds the back-test points and forecasts the lead;
// a selection fit stops at the fit end.
struct EngFitSpan {
  int32_t back, fitEnd, lead, n;
};
inline EngFitSpan engFitSpanOf(const EngineRunState* run, bool refit) {
  const int32_t back = refit ? run->rangeBack : 0;
  const int32_t fitEnd = run->rangeFitEnd;
  return {back, fitEnd, refit ? run->rangeLead : 0, refit ? fitEnd + back : fitEnd};
}

// A model being fitted, destroyed when its fit ends without handing it on: also when the step
// stops part way (an interrupt, memory), which would otherwise leave it behind.
struct EngHeldModel {
  ExtensionModel* model;
  explicit EngHeldModel(ExtensionModel* m) : model(m) {}
  EngHeldModel(const EngHeldModel&) = delete;
  EngHeldModel& operator=(const EngHeldModel&) = delete;
  ~EngHeldModel() {
    if (model) model->destroy();
  }
  ExtensionModel* handOn() {
    ExtensionModel* m = model;
    model = nullptr;
    return m;
  }
};

struct EngFamilyFit {
  ExtensionModel* model;  // owned by the caller once handed back
  int32_t values;         // series values handed over
  int32_t fitEnd;         // periods estimated (less the hold-out)
  int32_t region;         // periods estimated and forecast
  int32_t holdout;
  double statistic;       // the selection statistic (missing: not selectable)
  uint8_t intermittent;   // an IDM fit found the series intermittent
};

// Fits an ARIMA or IDM member: a selection fit (refit false) scores the hold-out (or the fit)
// of the fit region, a refit estimates the fit region and forecasts the lead. mode (refits
// only): 1 estimate, 2 update from the series' INEST= rows, 3 forecast from them unestimated.
// ids: the time ID of every period. screen (an IDM selection fit): a series that is not
// intermittent is left unfitted. plainOnly (a selection fit): the list's seasonality test
// firmly found no season, so a seasonal ARIMA candidate does not apply. Failed: the candidate
// failed (told) or was screened out.
ModelFitStatus engFitFamily(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list,
                       bool refit, int32_t mode, const double* ids, HostJournal* journal, EngFamilyFit* out,
                       bool screen = false, bool plainOnly = false);

// A model operation's status as the engine's fits return it: done (news included), out of
// memory, or failed (the candidate keeps no fit).
constexpr ModelFitStatus modelFitStatusOf(ExtStatus s) {
  if (extSucceeded(s)) return ModelFitStatus::kDone;
  return s == ExtStatus::kOutOfMemory ? ModelFitStatus::kNoMemory : ModelFitStatus::kFailed;
}
// The same for a writer: done, out of memory, or what a failure means to the caller.
constexpr StepStatus stepStatusOf(ExtStatus s, StepStatus failed) {
  if (extSucceeded(s)) return StepStatus::kDone;
  return s == ExtStatus::kOutOfMemory ? StepStatus::kNoMemory : failed;
}

// A model's call on the series' numbers (its estimation, check or forecast) under the fit guard:
// a floating-point trap raised inside ends this fit alone, with a warning naming the model and
// the series; the call is then trapped, its status a failure.
struct EngFitCall {
  ExtStatus status;
  bool trapped;
};
EngFitCall engGuardedFitCall(EngineRunState* run, const ModelNode* member, const char* series, int32_t seriesLength,
                             const std::function<ExtStatus()>& call);

// Hands the series' INEST= rows of the member to its model; false when there are none or the
// model refuses one.
bool engPassInputRows(EngineRunState* run, const VariableRecord* v, const ModelNode* member, const ModelNode* list,
                      ExtensionModel* model);

// The values of an input variable over n periods (the group's, plus the lead for a refit),
// extended past its data by its statement's rule.
InputValuesStatus engInputValues(EngineRunState* run, VariableRecord* input, int32_t n, double* values);

// At the end of a BY group: the CONTROL variables no model was handed, with their values past
// their data, written to OUTINDEP= (the user sets their future, so they are there to edit).
// Stop: the data set could not be written.
StepStatus engForecastControlVariables(EngineRunState* run);

// The ARIMAXScore document of a refitted ARIMA model stored as the series' score entry (its
// name into entry; request 2, a combination's member: without the series' adjustments); stop:
// the score repository is full or not writable.
StepStatus engStoreArimaScore(EngineRunState* run, VariableRecord* v, ExtensionModel* model, int32_t request,
                              Name32* entry);

// The data provider's context during one fit of a family that takes inputs and events.
struct EngProviderContext {
  EngineRunState* run;
  const VariableRecord* series;
  const ModelNode* node;
  int32_t periods;  // values handed for an input
  bool refit;       // a refit also writes the inputs' values to OUTINDEP
  const double* ids;  // the time ID of every period
  RegressorStatus status;
};

// The engine's data provider (ExtDataProvider) over an EngProviderContext: declares, fills
// and binds the input or event the model asks for by name.
int32_t engProvideInput(ExtensionModel* model, void* context, ExtProviderRequest* request);

// The input variable of the run (INPUT, STOCHASTIC or CONTROL) named so, or null.
VariableRecord* engInputNamed(EngineRunState* run, const char* name, int32_t length);

// Whether a name asked for by an extension may be used as a variable name: 1 to 32
// characters, no NUL.
bool engRequestedNameUsable(const ExtText* name);

}  // namespace qtx
