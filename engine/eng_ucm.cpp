// The unobserved components family: candidates fitted through the "qkeucm" extension, the
// names of their component rows, and the UCMScore document of a refitted model.
#include "engine/eng_ucm.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/eng_family.h"
#include "engine/eng_output.h"
#include "engine/output/eng_score.h"
#include "engine/output/eng_ucmscore.h"
#include "engine/output/eng_print.h"
#include "host/module.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"
#include "spec/naming.h"
#include "message_refs.h"

namespace qtx {
namespace {

// The journal's lines count as the log shows them: the step's counts are the log's.
void printJournal(HostJournal* journal) {
  if (!journal) return;
  engPrintToLog(nullptr, journal, kLogSinkFlags);
}

// The fit's warnings (kFitWarned*) are given once for the series: by the selection's fit or,
// when that did not find them, by the refit.
constexpr uint8_t kFitWarnedSingular = 1, kFitWarnedStartUp = 2, kFitWarnedUnidentified = 4;
bool fitWarned(const EngineRunState* run, const ModelNode* member, uint8_t warning) {
  return member->fitWarnedSerial == run->seriesSerial && (member->fitWarned & warning) != 0;
}
void markFitWarned(const EngineRunState* run, ModelNode* member, uint8_t warning) {
  if (member->fitWarnedSerial != run->seriesSerial) member->fitWarned = 0;
  member->fitWarnedSerial = run->seriesSerial;
  member->fitWarned |= warning;
}

int32_t detailOf(ExtensionModel* m) {
  int32_t detail = 0;
  (void)m->getAttribute(kExtAttrDetail, &detail);
  return detail;
}

// A UCM that cannot be estimated is named with the series and why before the list goes on
// without it.
void notEstimated(EngineRunState* run, int32_t detail, const ModelNode* member, int32_t memberLength, const char* name,
                  int32_t nameLength) {
  if (detail == kExtUcmTooFew)
    engIssue(run, MSG762_UCM_TOO_FEW_VALUES_SERIES, memberLength, member->name.text, nameLength, name);
  else
    engIssue(run, MSG762_UCM_COULD_NOT_ESTIMATED_FOR, memberLength, member->name.text, nameLength, name, detail);
}

}  // namespace

ModelFitStatus engUcmFit(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list, bool refit,
                    int32_t mode, int32_t holdout, HostJournal* journal, EngUcmFit* out) {
  *out = EngUcmFit{};
  out->statistic = kMissing;
  ModelFactory* factory = nullptr;
  if (hostModelFactoryGet(u"qkeucm", 6, &factory) != 0 || !factory) {
    hostMessageIssue(MSG762_MODEL_EXTENSION_CANNOT_LOADED, "qkeucm");
    return ModelFitStatus::kFailed;
  }
  const auto [back, fitEnd, lead, n] = engFitSpanOf(run, refit);
  if (fitEnd < 1) return ModelFitStatus::kFailed;
  const char* name = v ? v->name.text : "Y";
  const int32_t nameLength = v ? (v->name.length > 32 ? 32 : v->name.length) : 1;
  const int32_t memberLength = nameTrimmed(member->name);

  ExtCreateRecord record{};
  record.seasonality = run->seasonality;
  record.journal = journal;
  ExtensionModel* m = factory->createModel(0, member->specText, member->specLength, &record);
  if (!m) {
    printJournal(journal);
    engIssue(run, MSG762_MODEL_LEFT_OUT_FOR_SERIES, memberLength, member->name.text, nameLength, name);
    return ModelFitStatus::kFailed;
  }
  // Every failure below destroys the model, so that nothing later reaches it.
  EngHeldModel held{m};
  auto fail = [&](ModelFitStatus status) {
    printJournal(journal);
    return status;
  };

  // Candidates that do not apply to the series are left out in every mode.
  int32_t applies = 1;
  if (!extSucceeded(m->getAttribute(kExtAttrUcmApplies, &applies))) applies = 1;
  if (applies == 0) return fail(ModelFitStatus::kFailed);
  const ExtUcmDescription* description = nullptr;
  if (!extSucceeded(m->getAttribute(kExtAttrDescription, &description))) description = nullptr;
  const int32_t nonMissing = v ? v->summary.nonMissing : fitEnd;
  if (description && description->minObsTrend && nonMissing < run->minObsTrend) return fail(ModelFitStatus::kFailed);

  double alpha = numIsNonFinite(list->alpha) ? 0.05 : list->alpha;
  int32_t criterion = list->criterion > 0 ? list->criterion : kFitRmse;
  const int32_t region = fitEnd + lead;
  int32_t bad = 0;
  auto option = [&](int32_t id, const void* value) {
    if (!extSucceeded(m->setOption(id, value))) bad = 1;
  };
  option(kExtOptAlpha, &alpha);
  option(kExtOptSelectionValue, &criterion);
  option(kExtOptRegionLength, &region);
  if (refit) {
    option(kExtOptBack, &back);
    option(kExtOptLead, &lead);
    // The estimates' details: the Hessian at the optimum and its inverse as matrix tables.
    const OutputSession* out = run->output;
    if (out && out->print[kPrEstimates] && out->print[kPrDetail]) {
      const int32_t one = 1;
      option(kExtOptUcmMatrixPrint, &one);
      // The fit prints them as it goes: inside the series' group, like its other tables.
      engPrintFitTablesStart(run, const_cast<VariableRecord*>(v));
    }
  } else {
    option(kExtOptHoldout, &holdout);
  }
  // Inputs and events are asked for through the engine's provider, over the fit region plus
  // the lead of a refit; a refit writes their values to OUTINDEP.
  const ExtUcmInputNeed* need = nullptr;
  if (!extSucceeded(m->getAttribute(kExtAttrUcmInputNeed, &need))) need = nullptr;
  EngProviderContext context{run, v, member, n + lead, refit, run->timeIds, RegressorStatus::kDone};
  if (need && need->inputs > 0) {
    int32_t inputPeriods = context.periods;
    option(kExtOptInputPeriods, &inputPeriods);
    if (!extSucceeded(m->setDataProvider(&engProvideInput, &context))) bad = 1;
  }
  char modelName[33] = {0};
  std::memcpy(modelName, member->name.text, static_cast<size_t>(memberLength));
  option(kExtOptModelName, modelName);
  int32_t handle = 0;
  ExtArray values{n, 0, run->seriesValues};
  if (bad || !extSucceeded(m->declareSeries(kExtSeriesDependent, name, nameLength, &handle)) ||
      !extSucceeded(m->setSeriesValues(handle, &values)))
    return fail(ModelFitStatus::kFailed);

  // Update and forecast-only refits take the model from the series' INEST= rows.
  if (!refit || (mode != 2 && mode != 3)) mode = 1;
  if (mode != 1 && !(v && engPassInputRows(run, v, member, list, m))) {
    engIssue(run, MSG762_INPUT_ESTIMATES_SERIES_CANNOT_HANDED, nameLength, name);
    mode = 1;
  }
  // An input's coefficient is a state the filter takes from the data, not a parameter: a
  // forecast-only refit does not take it from INEST= (and OUTEST= gives back the variances only).
  if (mode == 3 && need && need->inputs > 0)
    engIssue(run, MSG762_TASK_FORECAST_MODEL_TAKES_COEFFICIENTS, memberLength, member->name.text, nameLength, name);
  ExtStatus s = m->estimate(mode == 3 ? kExtForecastOnly : mode == 2 ? kExtUpdate : kExtFit);
  if (mode != 1 && s == ExtStatus::kInputRowsUnusable) {
    engIssue(run, MSG762_INPUT_ESTIMATES_DO_NOT_DESCRIBE, memberLength, member->name.text, nameLength, name,
             engByGroupClause(run).c_str());
    mode = 1;
    s = m->estimate(kExtFit);
  }
  if (s == ExtStatus::kOutOfMemory || context.status == RegressorStatus::kNoMemory)
    return fail(ModelFitStatus::kNoMemory);
  if (context.status != RegressorStatus::kDone) return fail(ModelFitStatus::kFailed);  // told by the provider
  if (s == ExtStatus::kModelFailed) {
    const int32_t detail = detailOf(m);
    if (detail == kExtUcmNoMemory) return fail(ModelFitStatus::kNoMemory);
    // Input estimates no model can take: the journal names the value; the model is left out as
    // one whose specification cannot be used.
    if (detail == kExtUcmInputRowsRefused) {
      printJournal(journal);
      engIssue(run, MSG762_MODEL_LEFT_OUT_FOR_SERIES_952, memberLength, member->name.text, nameLength, name);
      return ModelFitStatus::kFailed;
    }
    if (detail == kExtUcmTransformFailed) engIssue(run, MSG762_SERIES_CANNOT_TRANSFORMED_FOR_SMOOTHING, nameLength, name);
    // A floating-point trap ended the fit; this candidate alone is lost.
    else if (detail == kExtUcmFitTrapped) engIssue(run, MSG762_FLOATING_POINT_TRAP_ENDED_FIT, memberLength, member->name.text, nameLength, name);
    else if (detail == kExtUcmTooLarge) engIssue(run, MSG762_UCM_TOO_LARGE_FIT_PERIODS, memberLength, member->name.text, n);
    else notEstimated(run, detail, member, memberLength, name, nameLength);
    return fail(ModelFitStatus::kFailed);
  }
  if (!extSucceeded(s)) {
    (void)m->reportError(s);
    return fail(ModelFitStatus::kFailed);
  }
  int32_t holdoutNow = holdout;
  if (s == ExtStatus::kHoldoutChanged) (void)m->getAttribute(kExtAttrHoldout, &holdoutNow);

  // Estimates taken from the rows are not checked again.
  const int32_t unidentifiedTold = fitWarned(run, member, kFitWarnedUnidentified) ? 1 : 0;
  (void)m->setOption(kExtOptUcmUnidentifiedTold, &unidentifiedTold);
  s = mode == 3 ? ExtStatus::kOk : m->checkEstimates();
  if (s == ExtStatus::kCheckDetail || s == ExtStatus::kCheckFailed) {
    const int32_t detail = detailOf(m);
    if (detail == kExtUcmNoMemory) return fail(ModelFitStatus::kNoMemory);
    if (detail == kExtUcmNotConverged) {
      engIssue(run, MSG762_OPTIMISATION_UCM_DID_NOT_CONVERGE, memberLength, member->name.text);
    } else if (detail == kExtUcmComponentNotEstimable) {
      engIssue(run, MSG762_UCM_COMPONENT_CANNOT_ESTIMATED_SERIES, memberLength, member->name.text);
      return fail(ModelFitStatus::kFailed);
    } else if (detail == kExtUcmTooFew || s == ExtStatus::kCheckFailed) {
      notEstimated(run, detail, member, memberLength, name, nameLength);
      return fail(ModelFitStatus::kFailed);
    }
  } else if (s == ExtStatus::kWarnings) {
    const ExtUcmEstimationFlags* estimation = nullptr;
    const ExtUcmCheckFlags* check = nullptr;
    if (extSucceeded(m->getAttribute(kExtAttrUcmEstimationFlags, &estimation)) && estimation &&
        estimation->hessianStatus == kExtUcmHessianSingular && !fitWarned(run, member, kFitWarnedSingular)) {
      // Listed as notes, shown and counted as the warnings they are.
      if (engMessageAllowedAs(run, MSG762_INFORMATION_MATRIX_UCM_SINGULAR_SOME, 2))
        hostMessageIssue(MSG762_INFORMATION_MATRIX_UCM_SINGULAR_SOME, memberLength, member->name.text);
      markFitWarned(run, member, kFitWarnedSingular);
    }
    if (extSucceeded(m->getAttribute(kExtAttrUcmCheckFlags, &check)) && check) {
      if (check->diffuseStatus == kExtUcmDiffuseUnresolved && !fitWarned(run, member, kFitWarnedStartUp)) {
        if (engMessageAllowedAs(run, MSG762_SAMPLE_UCM_LEAVES_START_UP, 2))
          hostMessageIssue(MSG762_SAMPLE_UCM_LEAVES_START_UP, memberLength, member->name.text);
        markFitWarned(run, member, kFitWarnedStartUp);
      }
      if (check->unidentified > 0) markFitWarned(run, member, kFitWarnedUnidentified);
    }
  } else if (s == ExtStatus::kOutOfMemory) {
    return fail(ModelFitStatus::kNoMemory);
  } else if (!extSucceeded(s)) {
    (void)m->reportError(s);
    return fail(ModelFitStatus::kFailed);
  }

  s = m->forecast();
  if (s != ExtStatus::kOk && s != ExtStatus::kWarnings) {
    if (s == ExtStatus::kOutOfMemory) return fail(ModelFitStatus::kNoMemory);
    if (s == ExtStatus::kInternal) {
      (void)m->reportError(s);
      return fail(ModelFitStatus::kFailed);
    }
    const int32_t detail = detailOf(m);
    if (detail == kExtUcmNoMemory) return fail(ModelFitStatus::kNoMemory);
    if (detail == kExtUcmTooLarge) {
      engIssue(run, MSG762_UCM_TOO_LARGE_FIT_PERIODS, memberLength, member->name.text, n + lead);
      return fail(ModelFitStatus::kFailed);
    }
    if (detail == kExtUcmTransformFailed)
      engIssue(run, MSG762_UCM_CANNOT_TRANSFORM_FORECASTS_BACK, memberLength, member->name.text);
    else if (detail == kExtUcmInputMissing)
      engIssue(run, MSG762_UCM_INPUT_WHOSE_VALUES_MISSING, memberLength, member->name.text);
    else if (detail == kExtUcmTooFew)
      engIssue(run, MSG762_UCM_TOO_FEW_VALUES_FORECAST, memberLength, member->name.text);
    else
      (void)m->reportError(s);
    return fail(ModelFitStatus::kFailed);
  }
  printJournal(journal);
  (void)m->setDataProvider(nullptr, nullptr);  // the context ends with this call
  double statistic = kMissing;
  (void)m->getAttribute(holdoutNow > 0 ? kExtAttrHoldoutStatistic : kExtAttrFitStatistic, &statistic);
  out->model = held.handOn();
  out->values = n;
  out->fitEnd = fitEnd - holdoutNow;
  out->region = region;
  out->holdout = holdoutNow;
  out->statistic = statistic;
  if (!refit && v) {
    if (engWriteCandidateStats(run, v, m, holdoutNow, &list->name, &member->name) == StepStatus::kNoMemory)
      return ModelFitStatus::kNoMemory;  // the model stays with the caller
    engPrintCandidate(run, const_cast<VariableRecord*>(v), member, m, holdoutNow);
  }
  return ModelFitStatus::kDone;
}

ComponentNameStatus engUcmComponentName(int32_t kindWord, const void* info, char* name33) {
  std::memset(name33, 0, 33);
  const int32_t kind = kindWord & 0xFFFFFF;
  const bool trig = (kindWord & kExtUcmComponentTrigonometric) != 0;
  const bool smoothed = (kindWord & kExtUcmComponentSmoothed) != 0;
  const bool filtered = (kindWord & kExtUcmComponentFiltered) != 0;
  if (kind >= kExtUcmComponentInnovation && kind <= kExtUcmComponentDisturbance + kExtUcmComponentCycle &&
      kind != kExtUcmComponentDisturbance + kExtUcmComponentIrregular) {
    // The smoothed innovation and the disturbances (set 762): innovation, level, slope, -,
    // autoregression, season, block season, cycle.
    static const int32_t kSmoothed[8] = {1720, 1721, 1722, 0, 1723, 1724, 1725, 1726};
    if (hostMessageTextGet(name33, 33, 762, kSmoothed[kind - kExtUcmComponentInnovation]) < 0) name33[0] = 0;
    return ComponentNameStatus::kDone;
  }
  if (kind < 1 || kind > kExtUcmComponentKinds) return ComponentNameStatus::kUnknownKind;
  if (kind == kExtUcmComponentInput || kind == kExtUcmComponentCoefficient) {
    // The input's name: a counted text behind the information record's second field.
    const ExtText* const* fields = static_cast<const ExtText* const*>(info);
    const ExtText* t = fields ? fields[1] : nullptr;
    if (!t || !t->text || t->length <= 0) return ComponentNameStatus::kDone;
    char input[33] = {0};
    std::memcpy(input, t->text, static_cast<size_t>(t->length > 32 ? 32 : t->length));
    if (kind == kExtUcmComponentInput) std::memcpy(name33, input, 33);
    else if (hostMessageTextGet(name33, 33, MSG762_COEFFICIENT, input) < 0) name33[0] = 0;
    return ComponentNameStatus::kDone;
  }
  if (!smoothed && !filtered) return ComponentNameStatus::kDone;
  // The spline seasons and the aggregates, smoothed only.
  if (kind >= kExtUcmComponentSplineSeason) {
    static const int32_t kSmoothed[5] = {1700, 1701, 1702, 1703, 1704};
    if (!smoothed || hostMessageTextGet(name33, 33, 762, kSmoothed[kind - kExtUcmComponentSplineSeason]) < 0)
      name33[0] = 0;
    return ComponentNameStatus::kDone;
  }
  // The row names of the catalog (message set 762): smoothed, then filtered.
  static const int32_t kNames[8][2] = {{5323, 5324}, {5325, 5326}, {5327, 5328}, {5329, 5330},
                                       {5333, 5334}, {5337, 5338}, {5354, 5355}, {0, 0}};
  static const int32_t kTrigNames[3][2] = {{5331, 5332}, {5335, 5336}, {5339, 5353}};
  int32_t number = trig && kind >= 5 ? kTrigNames[kind - 5][smoothed ? 0 : 1] : kNames[kind - 1][smoothed ? 0 : 1];
  int32_t n = hostMessageTextGet(name33, 33, 762, number);
  if (n < 0) name33[0] = 0;
  return ComponentNameStatus::kDone;
}

StepStatus engUcmStoreScore(EngineRunState* run, VariableRecord* v, ModelNode* leaf, ExtensionModel* model,
                            int32_t request, char* entryName, int32_t* entryLength) {
  *entryLength = 0;
  if (!model || !run->scoreEntryRepo) return StepStatus::kDone;
  HostPool* pool = run->seriesPool ? run->seriesPool : run->nodePool;
  const ExtUcmInputValues* inputs = nullptr;
  if (!extSucceeded(model->getAttribute(kExtAttrUcmInputValues, &inputs)) || !inputs) return StepStatus::kNotWritten;
  ExtArray predicted{};
  if (!extSucceeded(model->resultArray(kExtResultPredicted, &predicted))) return StepStatus::kNotWritten;
  const int32_t k = run->rangeFitEnd > 0 ? run->rangeFitEnd : 0;
  UcmScoreRecord r{};
  r.pool = pool;
  r.depVar.length = static_cast<uint16_t>(v->name.length > 32 ? 32 : v->name.length);
  std::memcpy(r.depVar.text, v->name.text, r.depVar.length);
  r.modelName.length = static_cast<uint16_t>(nameTrimmed(leaf->name));
  std::memcpy(r.modelName.text, leaf->name.text, r.modelName.length);
  ExtText label{};
  if (extSucceeded(model->getAttribute(kExtAttrLabel, &label)) && label.length > 0 && label.text) {
    r.label = label.text;
    r.labelLength = static_cast<uint16_t>(label.length > 256 ? 256 : label.length);
  }
  r.model = model;
  r.nPredict = inputs->inputs;
  r.forecastStart = k;
  r.lead = predicted.count - k > 0 ? predicted.count - k : 0;
  XmlisName y{};
  y.length = 1;
  y.text[0] = 'Y';
  std::vector<XmlisName> symbols;
  std::vector<int32_t> useInput;
  if (r.nPredict < 1) {
    r.symbols = &y;
  } else {
    symbols.resize(static_cast<size_t>(r.nPredict) + 1);
    useInput.assign(static_cast<size_t>(r.nPredict), 1);
    for (int32_t j = 0; j <= r.nPredict; ++j) {
      ExtText t{};
      const ExtStatus s = model->variableInfo(j, 2, &t);
      if (!extSucceeded(s)) return stepStatusOf(s, StepStatus::kNotWritten);
      symbols[static_cast<size_t>(j)].length = static_cast<uint16_t>(t.length > 32 ? 32 : t.length);
      std::memcpy(symbols[static_cast<size_t>(j)].text, t.text, symbols[static_cast<size_t>(j)].length);
      // A CONTROL input's future is the user's: no values of its own are written.
      if (j > 0 && t.text && t.length > 0) {
        const VariableRecord* x = engInputNamed(run, t.text, t.length > 32 ? 32 : t.length);
        if (x && x->role == kRoleControl) useInput[static_cast<size_t>(j - 1)] = 0;
      }
    }
    r.symbols = symbols.data();
    r.useInput = useInput.data();
  }
  double* postValues = nullptr;
  int32_t* postCodes = nullptr;
  int32_t postLength = 0;
  if (request == 1 && engVariable(v)->scoreRequested == 1 && run->adjustStmtCount > 0 && r.lead > 0) {
    const AdjustStatus s = engCollectAdjustments(run, pool, k, r.lead, v, &postValues, &postCodes, &postLength);
    if (s == AdjustStatus::kNoMemory) return StepStatus::kNoMemory;
    // An adjusting series that cannot be read: the forecasts went out unadjusted, with a
    // warning, and the score replays them so.
    if (s != AdjustStatus::kDone) postValues = nullptr, postCodes = nullptr, postLength = 0;
  }
  r.postValues = postValues;
  r.postCodes = postCodes;
  r.postLength = postLength;
  char* text = nullptr;
  int32_t length = 0;
  ScoreDocStatus s = scoreWriteUcm(&r, &text, &length);
  if (s != ScoreDocStatus::kDone || !text) return s == ScoreDocStatus::kNoMemory ? StepStatus::kNoMemory : StepStatus::kNotWritten;
  char tag[19] = {0};
  specSignature(1, 0, 8, 3, 2, 2, 2, 0, 0, 0, tag);
  return engStoreScoreEntry(run, v, text, length, tag, entryName, entryLength);
}

}  // namespace qtx
