// The external-forecast family: forecasts the engine does not compute. A member names the
// variables of an EXTERNAL statement that hold them (predict, stderr, lower, upper, error) or a
// user function that fills them; the "qkeexm" extension completes what is missing and scores
// them like any other candidate.
#include <algorithm>
#include <cstring>

#include "calendar/interval.h"
#include "engine/eng_family.h"
#include "engine/eng_output.h"
#include "engine/eng_tree.h"
#include "host/util/outvar.h"
#include "engine/eng_userfunc.h"
#include "engine/output/eng_print.h"
#include "host/module.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "spec/selection.h"
#include "message_refs.h"

namespace qtx {

namespace {

int32_t trimmedLength(const Name32& n) {
  int32_t length = n.length > 32 ? 32 : n.length;
  return static_cast<int32_t>(strTrimLength(n.text, length));
}

// The EXTERNAL variable of that name (case and trailing blanks ignored), or null.
const VariableRecord* externalVariable(const EngineRunState* run, const Name32& name) {
  const int32_t length = trimmedLength(name);
  if (length == 0) return nullptr;
  for (int32_t s = 0; s < run->externalStmtCount; ++s) {
    const ExternalStmt& st = run->externalStmts[s];
    for (int32_t k = 0; k < st.variableCount; ++k) {
      const VariableRecord& x = st.first[k];
      int32_t xl = static_cast<int32_t>(strTrimLength(x.name.text, x.name.length > 32 ? 32 : x.name.length));
      if (xl == length && strEqualNoCase(x.name.text, xl, name.text, length)) return &x;
    }
  }
  return nullptr;
}

// Copies the group's values of an EXTERNAL variable into destination (count values from period
// 0); last gets the last period with a value among the group's. Unreadable: the candidate
// must not go on with missing forecasts.
VariableCopyStatus copyVariable(EngineRunState* run, const VariableRecord* x, int32_t periods, double* destination,
                                int32_t count, int32_t* last) {
  if (last) *last = -1;
  const int32_t size = std::max(periods, count) + run->rangeLead + 1;
  auto* values = static_cast<double*>(hostPoolAlloc(run->nodePool, size * 8LL, kPoolFlagsZero));
  if (!values) return VariableCopyStatus::kNoMemory;
  for (int32_t i = 0; i < size; ++i) values[i] = kMissing;
  if (engSeriesRead(run, static_cast<int32_t>(x - run->variableTable), values) != ReaderStatus::kDone) {
    hostPoolFree(run->nodePool, values, -1);
    return VariableCopyStatus::kUnreadable;
  }
  for (int32_t i = 0; i < count; ++i) destination[i] = i < periods ? values[i] : kMissing;
  if (last)
    for (int32_t i = periods - 1; i >= 0; --i)
      if (!numIsNonFinite(values[i])) {
        *last = i;
        break;
      }
  hostPoolFree(run->nodePool, values, -1);
  return VariableCopyStatus::kDone;
}

const char* seriesName(const VariableRecord* v, int32_t* length) {
  *length = v ? (v->name.length > 32 ? 32 : v->name.length) : 1;
  return v ? v->name.text : "Y";
}

}  // namespace

namespace {

ModelFitStatus fitBody(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list,
                         bool refit) {
  engReleaseFit(member);
  member->fitFailed = 1;
  const SelectionListMember* source = member->source;
  if (!source) return ModelFitStatus::kFailed;
  ModelFactory* factory = nullptr;
  if (hostModelFactoryGet(u"qkeexm", 6, &factory) != 0 || !factory) {
    hostMessageIssue(MSG762_MODEL_EXTENSION_CANNOT_LOADED, "qkeexm");
    return ModelFitStatus::kFailed;
  }
  const int32_t back = refit ? run->rangeBack : 0;
  const int32_t fitEnd = run->rangeFitEnd;
  const int32_t lead = refit ? run->rangeLead : 0;
  const int32_t n = refit ? fitEnd + back : fitEnd;
  if (fitEnd < 1) return ModelFitStatus::kFailed;
  const int32_t region = n - back + lead;
  const int32_t holdout = refit ? 0 : engHoldoutOf(list, fitEnd);
  auto* fit = static_cast<EngFittedModel*>(hostPoolAlloc(run->nodePool, sizeof(EngFittedModel), kPoolFlagsZero));
  if (!fit) return ModelFitStatus::kNoMemory;
  ExtCreateRecord record{};
  record.seasonality = run->seasonality;
  record.journal = run->modelJournal;
  ExtensionModel* m = factory->createModel(0, member->specText, member->specLength, &record);
  if (!m) return ModelFitStatus::kFailed;
  fit->model = m;
  member->fit = fit;
  double alpha = numIsNonFinite(list->alpha) ? 0.05 : list->alpha;
  int32_t criterion = list->criterion > 0 ? list->criterion : kFitRmse;
  // The external model takes every option as handed (it checks the region where it estimates).
  (void)m->setOption(kExtOptAlpha, &alpha);
  (void)m->setOption(kExtOptSelectionValue, &criterion);
  (void)m->setOption(kExtOptHoldout, &holdout);
  (void)m->setOption(kExtOptLead, &lead);
  (void)m->setOption(kExtOptRegionLength, &region);
  (void)m->setOption(kExtOptBack, &back);
  int32_t nameLength = 0;
  const char* name = seriesName(v, &nameLength);
  int32_t handle = 0;
  // The unadjusted actual values, never more than the region holds.
  ExtArray values{std::min(n, region), 0, run->seriesUnadjusted ? run->seriesUnadjusted : run->seriesValues};
  if (!extSucceeded(m->declareSeries(kExtSeriesDependent, name, nameLength, &handle)) ||
      !extSucceeded(m->setSeriesValues(handle, &values)))
    return ModelFitStatus::kFailed;
  ExtStatus s = m->estimate(kExtFit);
  if (!extSucceeded(s)) return modelFitStatusOf(s);
  ExtExternalForecasts* forecasts = nullptr;
  if (!extSucceeded(m->getAttribute(kExtAttrResults, &forecasts)) || !forecasts) return ModelFitStatus::kFailed;
  const int32_t count = std::max(forecasts->length1, forecasts->length2);
  const int32_t periods = std::max(run->rangePeriods, run->rangeLast);
  const bool byFunction = source->userFunction && source->userFunction[0] != '\0';
  if (!byFunction) {
    const Name32* names[5] = {&source->predict, &source->stdErr, &source->lower, &source->upper, &source->error};
    double* arrays[5] = {forecasts->predicted, forecasts->standardError, forecasts->lower, forecasts->upper,
                         forecasts->error};
    const VariableRecord* predict = externalVariable(run, source->predict);
    if (!predict) {
      engIssue(run, MSG762_EXTERNAL_MODEL_NAMES_NO_FORECAST, nameTrimmed(member->name), member->name.text, nameLength, name);
      return ModelFitStatus::kFailed;
    }
    int32_t lastPredict = -1;
    for (int32_t k = 0; k < 5; ++k) {
      const VariableRecord* x = k == 0 ? predict : externalVariable(run, *names[k]);
      if (!x) continue;
      VariableCopyStatus r = copyVariable(run, x, periods, arrays[k], count, k == 0 ? &lastPredict : nullptr);
      if (r == VariableCopyStatus::kNoMemory) return ModelFitStatus::kNoMemory;
      if (r != VariableCopyStatus::kDone) return ModelFitStatus::kFailed;
    }
    if (back == 0 && lead > 0) {
      // The forecasts must reach past the last actual value.
      int32_t a = -1;
      for (int32_t i = std::min(region, n) - 1; i >= 0; --i)
        if (!numIsNonFinite(values.values[i])) {
          a = i;
          break;
        }
      if (a >= lastPredict) {
        engIssue(run, MSG762_EXTERNAL_FORECASTS_END_BEFORE_LAST, trimmedLength(source->predict), source->predict.text, nameTrimmed(member->name),
                 member->name.text);
        return ModelFitStatus::kFailed;
      }
    }
  } else {
    const char* signature = source->userFunction;
    const int32_t length = static_cast<int32_t>(std::strlen(signature));
    // A call that failed for the series (told once) is not made again: a retried selection or
    // a refit would only spend its time again.
    if (member->callFailed) return ModelFitStatus::kFailed;
    if (!run->userFuncEnv) {
      // The functions a list names are registered when the first of them is needed.
      if (engUserFuncRegister(run, &signature, &length, 1, nullptr) != UserFuncSetupStatus::kComplete)
        return ModelFitStatus::kFailed;
    }
    // The season and time ID copies cover the whole region.
    auto* copies = static_cast<double*>(hostPoolAlloc(run->nodePool, std::max(count, 1) * 16LL, kPoolFlagsZero));
    if (!copies) return ModelFitStatus::kNoMemory;
    double* timeIds = copies;
    double* seasons = copies + std::max(count, 1);
    TimeInterval interval = ztsInterval(&run->reader);
    const double first = ztsFirstDate(&run->reader);
    const int32_t season = run->seasonality > 0 ? run->seasonality : 1;
    // The calendar's season of each period, from 1 (a monthly series that starts in April
    // starts in season 4), continued by the cycle past the periods the group's indexes cover.
    const int64_t known = run->seasonIndexes ? static_cast<int64_t>(ztsPeriodCount(&run->reader)) + run->leadCount : 0;
    const int32_t offset = known > 0 && run->seasonIndexes[0] > 0 ? run->seasonIndexes[0] : 0;
    for (int32_t i = 0; i < count; ++i) {
      timeIds[i] = zintnx2(&interval, first, static_cast<double>(i));
      seasons[i] = static_cast<double>(i < known ? run->seasonIndexes[i] + 1 : (offset + i) % season + 1);
    }
    double* arrays[6] = {forecasts->predicted, forecasts->standardError, forecasts->lower, forecasts->upper,
                         timeIds, seasons};
    const int32_t fitted = n - back;
    UserFuncStatus r = engUserFuncRunSignature(run, signature, length, fitted, count - fitted, values.values, arrays);
    hostPoolFree(run->nodePool, copies, -1);
    if (r != UserFuncStatus::kDone) {
      // A function that failed leaves half-written forecasts: the candidate is not used.
      member->callFailed = 1;
      if (r == UserFuncStatus::kFailed) {
        Name32 fn = engUserFuncName(signature, length);
        engIssue(run, MSG762_USER_FUNCTION_FAILED_FOR_SERIES, nameTrimmed(fn), fn.text, nameLength, name);
      }
      return ModelFitStatus::kFailed;
    }
  }
  if (!extSucceeded(s = m->prepareExternal()) || !extSucceeded(s = m->checkEstimates()) ||
      !extSucceeded(s = m->forecast()))
    return modelFitStatusOf(s);
  fit->values = n;
  fit->fitEnd = n - back - holdout;
  fit->region = region;
  fit->holdout = holdout;
  double statistic = kMissing;
  (void)m->getAttribute(holdout > 0 ? kExtAttrHoldoutStatistic : kExtAttrFitStatistic, &statistic);
  fit->statistic = member->statistic = statistic;
  // Forecasts that cannot be scored (none where there are actual values) are no candidate.
  if (numIsNonFinite(statistic)) return ModelFitStatus::kFailed;
  member->fitFailed = 0;
  if (!refit && v) {
    if (engWriteCandidateStats(run, v, m, holdout, &list->name, &member->name) == StepStatus::kNoMemory)
      return ModelFitStatus::kNoMemory;
    engPrintCandidate(run, const_cast<VariableRecord*>(v), member, m, holdout);
  }
  return ModelFitStatus::kDone;
}

}  // namespace

ModelFitStatus engFitExternal(EngineRunState* run, const VariableRecord* v, ModelNode* member, const ModelNode* list,
                         bool refit) {
  // A candidate that failed keeps no model.
  const ModelFitStatus r = fitBody(run, v, member, list, refit);
  if (r != ModelFitStatus::kDone) engReleaseFit(member);
  return r;
}

}  // namespace qtx
