// Fitting the candidates of a selection list and choosing among them, the refit of the chosen
// model over the fit region and the lead, the built-in smoothing fallback, and the tree
// operations the series loop calls. The smoothing family is driven through its extension.
#include <cmath>
#include <cstring>

#include "calendar/interval.h"
#include "engine/eng_family.h"
#include "engine/eng_output.h"
#include "engine/output/eng_score.h"
#include "spec/naming.h"
#include "engine/eng_state.h"
#include "engine/eng_tree.h"
#include "host/module.h"
#include "host/util/outvar.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "spec/xml.h"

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
};

void engReleaseFit(ModelNode* node) {
  if (!node || !node->fit) return;
  if (node->fit->model) node->fit->model->destroy();
  node->fit->model = nullptr;
  node->fit = nullptr;
}

namespace {

// The models' journal of the run; a host that refuses one ends the step.
HostJournal* journal(EngineRunState* run) {
  if (run->modelJournal) return run->modelJournal;
  HostExtensionLoader* loader = moduleExtensionLoader();
  HostJournalDescriptor descriptor{};
  descriptor.flags = kJournalDescriptorFlags;
  HostJournal* j = loader && loader->createJournal ? loader->createJournal(loader, &descriptor, 0, kRunJournalName)
                                                   : nullptr;
  if (!j) {
    hostMessageIssue(762, 319);
    ++run->errorCount;
    engAtLeast(run, kEngRunJournalRefused);
    engStop(run);
  }
  run->modelJournal = j;
  return j;
}

void printJournal(EngineRunState* run) {
  if (run->modelJournal) engPrintToLog(nullptr, run->modelJournal, kLogSinkFlags);
}

// The time ID of every period from the group's first over the data and the lead.
const double* timeIds(EngineRunState* run, int32_t count) {
  if (run->timeIds && run->timeIdCount >= count) return run->timeIds;
  auto* ids = static_cast<double*>(hostPoolAlloc(run->groupPool, static_cast<int64_t>(count) * 8, kPoolFlagsZero));
  if (!ids) return nullptr;
  TimeInterval interval = ztsInterval(&run->reader);
  const double first = ztsFirstDate(&run->reader);
  for (int32_t i = 0; i < count; ++i) ids[i] = zintnx2(&interval, first, static_cast<double>(i));
  run->timeIds = ids;
  run->timeIdCount = count;
  return ids;
}

int32_t holdoutOf(const ModelNode* list, int32_t observations) {
  if (list->holdout <= 0) return 0;
  int32_t h = list->holdout;
  if (list->holdoutPercent > 0) {
    double p = list->holdoutPercent / 100.0 * observations;
    if (p < h) h = static_cast<int32_t>(p);
  }
  return h >= observations ? 0 : h;
}

// Fits one smoothing member: a selection fit scores the hold-out (or the fit) of the fit
// region; a refit estimates the fit region and forecasts the lead. 0 fitted; 2 out of memory;
// 1 the model failed.
int32_t fitEsm(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list, bool refit) {
  engReleaseFit(member);
  member->fitFailed = 1;
  if (!run->esmFactory) {
    ModelFactory* factory = nullptr;
    if (hostModelFactoryGet(u"qkeesm", 6, &factory) != 0 || !factory) {
      hostMessageIssue(762, 320, "qkeesm");
      return 1;
    }
    run->esmFactory = factory;
  }
  const int32_t back = refit ? run->rangeBack : 0;
  const int32_t fitEnd = run->rangeFitEnd;
  const int32_t lead = refit ? run->rangeLead : 0;
  // The values handed over: the observations up to the last one; a selection fit stops at the
  // fit end.
  const int32_t n = refit ? fitEnd + back : fitEnd;
  if (fitEnd < 1) return 1;
  const double* ids = timeIds(run, n + run->rangeLead + 1);
  auto* fit = static_cast<EngFittedModel*>(hostPoolAlloc(run->nodePool, sizeof(EngFittedModel), kPoolFlagsZero));
  if (!ids || !fit) return 2;
  ExtCreateRecord record{};
  record.seasonality = run->seasonality;
  record.journal = journal(run);
  ExtensionModel* m = run->esmFactory->createModel(0, member->specText, member->specLength, &record);
  if (!m) {
    printJournal(run);
    return 1;
  }
  fit->model = m;
  member->fit = fit;
  ExtEsmDescription* description = nullptr;
  if (m->getAttribute(kExtAttrDescription, &description) < 0) description = nullptr;
  int32_t code = description ? description->modelCode : 0;
  if (description && member->refitKnown) {
    // The model the selection settled on, not a new choice.
    description->modelCode = code = member->knownModelCode;
    description->transform = member->knownTransform;
  }
  int32_t parameters = 0;
  m->getAttribute(kExtAttrParameterCount, &parameters);
  if (!refit) {
    int32_t esmCount = 0;
    for (int32_t i = 0; i < list->memberCount; ++i) esmCount += list->members[i]->type == kModelEsm ? 1 : 0;
    const int32_t nonMissing = v ? v->summary.nonMissing : fitEnd;
    // Candidates the series cannot carry are left out of the selection.
    if (esmCount > 1 && nonMissing <= parameters) return 1;
    if (nonMissing < run->minObsTrend && ((code >= 2 && code <= 7) || code == 10)) return 1;
    if (((code >= 5 && code <= 7) || code == 10 || code == 11) && run->seasonality < 2) {
      engIssue(run, 762, 309, nameTrimmed(member->name), member->name.text);
      return 1;
    }
  }
  const int32_t holdout = refit ? 0 : holdoutOf(list, fitEnd);
  const int32_t region = fitEnd + lead;
  TimeInterval interval = ztsInterval(&run->reader);
  double alpha = numIsNonFinite(list->alpha) ? 0.05 : list->alpha;
  int32_t criterion = list->criterion > 0 ? list->criterion : kFitRmse;
  char kind = static_cast<char>(interval.kind);
  int32_t icode = interval.code, multiplier = interval.multiplier, shift = interval.shiftOffset;
  int32_t bad = 0;
  auto option = [&](int32_t id, const void* value) {
    if (m->setOption(id, value) < 0 && id != kExtOptIntervalName) bad = 1;
  };
  option(kExtOptAlpha, &alpha);
  option(kExtOptSelectionValue, &criterion);
  option(kExtOptCriterion, &criterion);
  option(kExtOptIntervalKind, &kind);
  option(kExtOptIntervalCode, &icode);
  option(kExtOptIntervalMultiplier, &multiplier);
  option(kExtOptIntervalShift, &shift);
  option(kExtOptIntervalName, interval.name);
  option(kExtOptRegionLength, &region);
  option(kExtOptHoldout, &holdout);
  option(kExtOptBack, &back);
  option(kExtOptLead, &lead);
  option(kExtOptMinObsTrend, &run->minObsTrend);
  option(kExtOptTimeIds, ids);
  int32_t handle = 0;
  ExtArray values{n, 0, run->seriesValues};
  const char* name = v ? v->name.text : "Y";
  const int32_t nameLength = v ? (v->name.length > 32 ? 32 : v->name.length) : 1;
  if (bad || m->declareSeries(kExtSeriesDependent, name, nameLength, &handle) < 0 ||
      m->setSeriesValues(handle, &values) < 0) {
    printJournal(run);
    return 1;
  }
  const int32_t seriesNameLength = v ? nameLength : 1;
  int32_t s = m->estimate(kExtFit);
  if (s == kExtOutOfMemory) return 2;
  if (s == kExtModelFailed) {
    int32_t detail = 0;
    m->getAttribute(kExtAttrDetail, &detail);
    printJournal(run);
    if (detail == kExtDetailOutOfMemory) return 2;
    if (detail == kExtDetailTransformFailed && !(description && description->transform == 10))
      engIssue(run, 762, 600, seriesNameLength, name);
    return 1;
  }
  int32_t holdoutNow = holdout;
  if (s == kExtHoldoutChanged) m->getAttribute(kExtAttrHoldout, &holdoutNow);
  if (s >= 0 && description) {
    member->refitKnown = 1;
    member->knownModelCode = description->modelCode;
    member->knownTransform = description->transform;
  }
  if (s >= 0) s = m->checkEstimates();
  if (s >= 0 || s == kExtCheckDetail) {
    s = m->forecast();
    if (s < 0 && s != kExtOutOfMemory && s != kExtInternal) {
      int32_t detail = 0;
      m->getAttribute(kExtAttrDetail, &detail);
      if (detail == kExtDetailOutOfMemory) s = kExtOutOfMemory;
      else if (detail == kExtDetailTooFew) engIssue(run, 762, 601, seriesNameLength, name);
      else engIssue(run, 762, detail == kExtModelFailed ? 602 : 603, nameTrimmed(member->name), member->name.text,
                    seriesNameLength, name);
    }
  }
  printJournal(run);
  if (s == kExtOutOfMemory) return 2;
  if (s < 0) return 1;
  fit->values = n;
  fit->fitEnd = fitEnd - holdoutNow;
  fit->region = region;
  fit->holdout = holdoutNow;
  double statistic = kMissing;
  m->getAttribute(holdoutNow > 0 ? kExtAttrHoldoutStatistic : kExtAttrFitStatistic, &statistic);
  fit->statistic = statistic;
  member->statistic = statistic;
  member->fitFailed = 0;
  if (!refit && v) {
    FitStatisticsRecord stats{};
    if (m->statisticsRow(holdoutNow > 0 ? kExtRegionHoldout : kExtRegionFit, 0, &stats) >= 0 &&
        engWriteSelectStatRow(run, v, holdoutNow > 0 ? "FORECAST" : "FIT", &list->name, &member->name, &stats) == 2)
      return 2;
  }
  return 0;
}

// The predefined inactive model: the series' own values as predictions, no forecasts. 0; 2 out
// of memory.
int32_t fitInactive(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list, bool refit) {
  engReleaseFit(member);
  member->fitFailed = 1;
  const int32_t N = run->rangeFitEnd > 0 ? run->rangeFitEnd : 0;
  const int32_t t = (run->rangePeriods > run->rangeLast ? run->rangePeriods : run->rangeLast) + run->rangeLead;
  auto* fit = static_cast<EngFittedModel*>(hostPoolAlloc(run->nodePool, sizeof(EngFittedModel), kPoolFlagsZero));
  auto* predicted = static_cast<double*>(hostPoolAlloc(run->nodePool, (t > 0 ? t : 1) * 8LL, kPoolFlagsZero));
  auto* work = static_cast<double*>(hostPoolAlloc(run->nodePool, (N > 0 ? N : 1) * 8LL, kPoolFlagsZero));
  if (!fit || !predicted || !work) return 2;
  for (int32_t i = 0; i < t; ++i) predicted[i] = i < N ? run->seriesValues[i] : kMissing;
  fit->predicted = predicted;
  fit->count = t;
  fit->fitEnd = N;
  fit->region = N;
  double value = kMissing;
  if (N > 0 && fitStatistic(kMissing, run->seriesUnadjusted, run->seriesValues, N, 0,
                            list->criterion > 0 ? list->criterion : kFitRmse, work, &value) < 0)
    value = kMissing;
  hostPoolFree(run->nodePool, work, -1);
  fit->statistic = value;
  member->statistic = value;
  member->fit = fit;
  member->fitFailed = 0;
  if (refit) ++run->inactiveCount;
  if (!refit && v && N > 0) {
    FitStatisticsRecord stats{};
    if (fitStatisticsCompute(kMissing, run->seriesUnadjusted, run->seriesValues, N, 0, &stats) >= 0) {
      if (stats.dfe < 0) stats.dfe = 0;
      if (engWriteSelectStatRow(run, v, "FIT", &list->name, &member->name, &stats) == 2) return 2;
    }
  }
  return 0;
}

// Fits an ARIMA or IDM member through its extension (eng_family.cpp). 0 fitted; 2 out of
// memory; 1 the model failed. intermittent: an IDM fit found the series intermittent.
int32_t fitFamily(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list, bool refit,
                  uint8_t* intermittent = nullptr) {
  engReleaseFit(member);
  member->fitFailed = 1;
  const int32_t n = refit ? run->rangeFitEnd + run->rangeBack : run->rangeFitEnd;
  const double* ids = timeIds(run, (n > 0 ? n : 0) + run->rangeLead + 1);
  auto* fit = static_cast<EngFittedModel*>(hostPoolAlloc(run->nodePool, sizeof(EngFittedModel), kPoolFlagsZero));
  if (!ids || !fit) return 2;
  HostJournal* j = journal(run);
  if (!j) return 1;
  EngFamilyFit result{};
  int32_t r = engFitFamily(run, v, member, list, refit, ids, j, &result);
  if (r != 0) return r;
  fit->model = result.model;
  fit->values = result.values;
  fit->fitEnd = result.fitEnd;
  fit->region = result.region;
  fit->holdout = result.holdout;
  fit->statistic = result.statistic;
  member->fit = fit;
  member->statistic = result.statistic;
  member->fitFailed = 0;
  if (intermittent) *intermittent = result.intermittent;
  return 0;
}

bool namedInactive(const ModelNode* m) {
  return m->name.length >= 10 && std::memcmp(m->name.text, "_INACTIVE_", 10) == 0;
}

// Fits and scores every candidate of a list (nested lists choose their own first). 0 with
// list->selected; 10 none could be used; 12 the list has no candidates; 2 out of memory.
int32_t selectIn(EngineRunState* run, const VariableRecord* v, ModelNode* list, int32_t depth) {
  list->selected = nullptr;
  std::memset(&list->selectedModel, 0, sizeof list->selectedModel);
  if (list->memberCount == 0) return 12;
  if (depth > 64) return 10;
  ModelNode* best = nullptr;
  double bestValue = kMissing;
  bool intermittent = false;  // an IDM candidate found the series intermittent
  for (int32_t i = 0; i < list->memberCount; ++i) {
    ModelNode* m = list->members[i];
    double value = kMissing;
    // After an IDM candidate found the series intermittent, the later smoothing and ARIMA
    // candidates do not apply.
    if (intermittent && (m->type == kModelEsm || m->type == kModelArima)) continue;
    if (m->type == kModelList) {
      // A nested list competes with the statistic of its own choice, under this list's criterion.
      int32_t saved = m->criterion;
      m->criterion = list->criterion;
      int32_t r = selectIn(run, v, m, depth + 1);
      m->criterion = saved;
      if (r == 2) return 2;
      if (r != 0) continue;
      value = m->selected->statistic;
      m->statistic = value;
    } else if (m->type == kModelEsm) {
      int32_t r = fitEsm(run, v, m, list, false);
      if (r == 2) return 2;
      if (r != 0) continue;
      value = m->statistic;
    } else if (m->type == kModelArima || m->type == kModelIdm) {
      uint8_t found = 0;
      int32_t r = fitFamily(run, v, m, list, false, &found);
      if (r == 2) return 2;
      if (r != 0) continue;
      if (found) intermittent = true;
      // A demand model on a series that is not intermittent competes only when nothing else can.
      if (m->type == kModelIdm && !found) {
        bool others = false;
        for (int32_t k = 0; k < list->memberCount && !others; ++k)
          others = list->members[k]->type != kModelIdm && list->members[k]->type != kModelInactive;
        if (others) continue;
      }
      value = m->statistic;
    } else if (m->type == kModelInactive) {
      int32_t r = fitInactive(run, v, m, list, false);
      if (r == 2) return 2;
      value = m->statistic;
    } else {
      continue;  // families not in this build are left out
    }
    if (numIsNonFinite(value) && m->type != kModelInactive) continue;
    // Equal statistics: the later member (the best must be strictly better to stay); the
    // inactive model named so wins whatever its statistic.
    const int32_t better = best ? fitIsBetter(value, bestValue, list->criterion) : 0;
    if (!best || better == 0 || (m->type == kModelInactive && better == 1 && namedInactive(m))) {
      best = m;
      bestValue = value;
    }
  }
  if (!best || (numIsNonFinite(bestValue) && best->type != kModelInactive)) return 10;
  list->selected = best;
  list->statistic = bestValue;
  list->selectedModel = best->name;
  return 0;
}

ModelNode* leafOf(ModelNode* node) {
  while (node && node->type == kModelList) node = node->selected;
  return node;
}

// ---- the operations ----

void seriesRanges(EngineRunState* run, VariableRecord* v) {
  run->seriesFirst = v->firstIndex + 1;
  run->seriesLast = v->lastIndex + 1;
  run->seriesExtraPeriods = run->rangeLead + run->rangeBack;
}

int32_t selectModel(EngineRunState* run, VariableRecord* v, ModelNode* list, int32_t, int32_t) {
  // A series that ends in too many zeros is not modelled.
  if (run->endsInZeros && list->memberCount > 0) return kStatusEndZeros;
  return selectIn(run, v, list, 0);
}

int32_t releaseFit(EngineRunState*, ModelNode* list, int32_t) {
  if (!list) return 0;
  for (int32_t i = 0; i < list->memberCount; ++i) {
    ModelNode* m = list->members[i];
    if (m->type == kModelList) releaseFit(nullptr, m, 0);
    else engReleaseFit(m);
  }
  return 0;
}

// The forecast-only score document of the refitted leaf stored as the series' score entry: 0,
// 2 out of memory, 3 the score repository is full or not writable.
int32_t storeScore(EngineRunState* run, VariableRecord* v, ModelNode* leaf) {
  std::memset(&leaf->scoreEntry, 0, sizeof leaf->scoreEntry);
  EngFittedModel* fit = leaf->fit;
  if (!fit || !run->scoreEntryRepo) return 0;
  const int32_t k = run->rangeFitEnd > 0 ? run->rangeFitEnd : 0;
  int32_t f = 0;
  const double *predicted = nullptr, *stdError = nullptr, *lower = nullptr, *upper = nullptr;
  ExtArray arrays[4] = {};
  char tag[19] = {0};
  if (fit->predicted) {
    // The inactive model: LEAD missing forecasts.
    f = run->rangeLead;
    auto* missing = static_cast<double*>(hostPoolAlloc(run->seriesPool ? run->seriesPool : run->nodePool,
                                                       (f > 0 ? f : 1) * 8LL, kPoolFlagsZero));
    if (!missing) return 2;
    for (int32_t i = 0; i < f; ++i) missing[i] = kMissing;
    predicted = stdError = lower = upper = missing;
    specSignature(1, 0, 11, 3, 2, 2, 2, 0, 0, 0, tag);
  } else if (fit->model) {
    const int32_t kinds[4] = {kExtResultPredicted, kExtResultStdError, kExtResultLower, kExtResultUpper};
    for (int32_t i = 0; i < 4; ++i) fit->model->resultArray(kinds[i], &arrays[i]);
    // Only what every array holds from the forecast start on.
    f = arrays[0].count - k;
    for (const ExtArray& a : arrays)
      if (a.values && a.start == 0 && a.count - k < f) f = a.count - k;
    if (f < 0 || arrays[0].start != 0 || !arrays[0].values) f = 0;
    auto from = [&](const ExtArray& a) { return a.values && a.start == 0 && a.count >= k + f ? a.values + k : nullptr; };
    predicted = f > 0 ? from(arrays[0]) : nullptr;
    stdError = f > 0 ? from(arrays[1]) : nullptr;
    lower = f > 0 ? from(arrays[2]) : nullptr;
    upper = f > 0 ? from(arrays[3]) : nullptr;
    specSignature(1, 0, 9, 3, 2, 2, 2, 0, 0, 0, tag);
  } else {
    return 0;
  }
  HostPool* pool = run->modelPool ? run->modelPool : run->nodePool;
  double* postValues = nullptr;
  int32_t* postCodes = nullptr;
  int32_t postLength = 0;
  if (engVariable(v)->scoreRequested == 1 && run->adjustStmtCount > 0 && f > 0) {
    int32_t r = engCollectAdjustments(run, pool, k, f, v, &postValues, &postCodes, &postLength);
    if (r == 2) return 2;
    if (r != 0) postLength = 0;
  }
  int32_t status = 0;
  char* document = scoreWriteForecasts(0, f, predicted, stdError, lower, upper, postLength > 0 ? postValues : nullptr,
                                       postLength > 0 ? postCodes : nullptr, postLength, pool, &status);
  if (!document) {
    hostMessageIssue(762, 808, static_cast<int32_t>(v->name.length > 32 ? 32 : v->name.length), v->name.text);
    return status == kScoreWriteNoMemory ? 2 : 0;
  }
  char name[33] = {0};
  int32_t length = 0;
  int32_t r = engStoreScoreEntry(run, v, document, static_cast<int64_t>(std::strlen(document)), tag, name, &length);
  if (r == 0 && length > 0) nameSet(&leaf->scoreEntry, name, length);
  return r;
}

int32_t fitSelected(EngineRunState* run, VariableRecord* v, ModelNode* list, int32_t) {
  ModelNode* leaf = leafOf(list);
  if (!leaf || (leaf->type != kModelEsm && leaf->type != kModelInactive && leaf->type != kModelArima &&
                leaf->type != kModelIdm))
    return 1;
  // The chosen member's list holds the settings it is fitted under.
  ModelNode* owner = list;
  while (owner->selected && owner->selected->type == kModelList) owner = owner->selected;
  int32_t r = leaf->type == kModelInactive                               ? fitInactive(run, v, leaf, owner, true)
              : leaf->type == kModelArima || leaf->type == kModelIdm ? fitFamily(run, v, leaf, owner, true)
                                                                     : fitEsm(run, v, leaf, owner, true);
  // The IDM family stores no score entry; the ARIMA family its own document.
  if (r == 0 && engVariable(v)->scoreRequested && leaf->type != kModelIdm) {
    int32_t s = leaf->type == kModelArima ? engStoreArimaScore(run, v, leaf->fit->model, &leaf->scoreEntry)
                                          : storeScore(run, v, leaf);
    if (s == 2 || s == 3) engStopWithStatus(run, s);
  }
  return r == 2 ? 2 : (r == 0 ? 0 : 1);
}

int32_t fitBuiltin(EngineRunState* run, VariableRecord* v, int32_t, int32_t, ModelNode* replaced, ModelNode** out) {
  *out = nullptr;
  ModelNode* list = engNewNode(run, kModelList);
  ModelNode* member = engNewNode(run, kModelEsm);
  if (!list || !member) return 2;
  list->members = static_cast<ModelNode**>(hostPoolAlloc(run->nodePool, 8, kPoolFlagsZero));
  if (!list->members) return 2;
  nameSet(&list->name, "ESMBEST");
  list->criterion = kFitRmse;
  if (replaced) {
    list->name = replaced->name;
    if (replaced->criterion > 0) list->criterion = replaced->criterion;
  }
  list->holdout = 0;
  list->holdoutPercent = 0;
  list->alpha = !numIsNonFinite(run->alphaLevel) ? run->alphaLevel : 0.05;
  nameSet(&member->name, "ESMBEST");
  member->docKind = kDocEsmSpec;
  member->specText = engEsmBuiltinSpec(&member->specLength);
  list->members[0] = member;
  list->memberCount = 1;
  int32_t r = fitEsm(run, v, member, list, true);
  if (r == 2) return 2;
  if (r != 0) return 1;
  list->selected = member;
  list->selectedModel = member->name;
  list->statistic = member->statistic;
  *out = list;
  return 0;
}

int32_t writeSeriesOutputs(EngineRunState* run, VariableRecord* v, ModelNode* node, int32_t) {
  ModelNode* leaf = leafOf(node);
  if (leaf && leaf->fit && leaf->fit->predicted)
    return engWriteInactiveOutputs(run, v, node, leaf, leaf->fit->predicted, leaf->fit->fitEnd, leaf->fit->count);
  if (!leaf || !leaf->fit || !leaf->fit->model) return 0;
  return engWriteModelOutputs(run, v, node, leaf, leaf->fit->model, leaf->fit->fitEnd, leaf->fit->region);
}

int32_t fallbackForecast(EngineRunState* run, VariableRecord* v, int32_t kind, double status) {
  return engWriteFallback(run, v, kind, status);
}

void releaseNode(EngineRunState* run, ModelNode* node) { engReleaseNode(run, node); }

const EngModelTree kFamilies = {&seriesRanges, &engLoadSelection, &selectModel, &fitBuiltin, &releaseFit,
                                &fitSelected,  &writeSeriesOutputs, &fallbackForecast, &releaseNode};

}  // namespace

const EngModelTree& engFamilyModelTree() { return kFamilies; }

}  // namespace qtx
