// The transformation of a series before identification: the log requests ask the smoothing
// log test, the others try the transform on the estimation span.
#include "arima/transform.h"

#include <cstring>

#include "arima/status.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/series.h"
#include "numeric/transform.h"
#include "smoothing/esm_logtest.h"
#include "spec/arimax.h"

namespace qtx {

namespace {

void reportCondition() {
  if (const int32_t c = hostConditionPending()) hostConditionReport(c);
}

template <class T>
T* zeroed(HostPool* pool, int64_t count) {
  if (!pool) return nullptr;
  const int64_t bytes = count * static_cast<int64_t>(sizeof(T));
  void* p = hostPoolAlloc(pool, bytes, kPoolFlagsWork);
  if (p) std::memset(p, 0, static_cast<size_t>(bytes));
  return static_cast<T*>(p);
}

// The log test fails with these three only; any other failure is told as a transform that
// cannot be applied.
TransformChoiceStatus logTestFailure(int32_t test) {
  switch (test) {
    case kEsmLogTooFew: return TransformChoiceStatus::kTooFew;
    case kEsmLogCondition: return TransformChoiceStatus::kNoMemory;
    case kEsmLogNotPositive: return TransformChoiceStatus::kNotPositive;
    default: return TransformChoiceStatus::kCannotTransform;
  }
}

}  // namespace

TransformChoiceStatus identChooseTransform(const TransformRequest* request, const double* series,
                                           TransformChoice** choice, HostPool* choicePool, HostPool* workPool) {
  TransformChoice* c = choice ? *choice : nullptr;
  if (choicePool) {
    c = zeroed<TransformChoice>(choicePool, 1);
    if (!c) {
      reportCondition();
      return TransformChoiceStatus::kNoMemory;
    }
    if (choice) *choice = c;
  }
  if (!c) return TransformChoiceStatus::kNoMemory;
  *c = TransformChoice{0, 0, 2};
  if (!request || request->code == 0) return TransformChoiceStatus::kDone;
  c->parameter = request->parameter;
  c->option = request->option;
  const int32_t m = request->length - request->holdout;
  // Without a series or a span there is nothing to test; the transform cannot be settled.
  if (!series || m < 1) return TransformChoiceStatus::kTooFew;
  double* work = zeroed<double>(workPool, m);
  if (!work) {
    reportCondition();
    if (workPool) hostPoolReset(workPool);
    return TransformChoiceStatus::kNoMemory;
  }
  TransformChoiceStatus result = TransformChoiceStatus::kDone;
  if (request->code == 1 || request->code == 10) {
    double seasonality[3];
    const SeasonalityStatus seasonal =
        numSeasonalityTest(series, m, nullptr, 0, 1, request->season, kHalfEpsilon, request->sigLevel, seasonality);
    const int32_t season = seasonal == SeasonalityStatus::kSeasonal ? request->season : 0;
    const int32_t test = esmLogTest(series, m, season, 0.0, request->logTestLags, 0.0, work);
    if (request->code == 10) {
      if (test == 1) c->code = 1;
      else if (test != 0 && test != -1) result = logTestFailure(test);
    } else if (test == kEsmLogNotPositive) {
      result = TransformChoiceStatus::kNotPositive;
    } else {
      c->code = 1;
    }
  } else {
    double parameter = request->parameter;
    // A logit needs the scale that brings the series below 1; no positive value, no scale.
    if (request->code == 3 && xformLogitScale(series, m, &parameter) != 0) {
      result = TransformChoiceStatus::kCannotTransform;
    } else if (xformForward(series, m, request->code, parameter, work) != 0) {
      result = TransformChoiceStatus::kCannotTransform;
    } else {
      c->code = request->code;
      c->parameter = request->parameter;
      c->option = request->option;
    }
  }
  hostPoolReset(workPool);
  return result;
}

TransformChoiceStatus identChooseTransformValues(const TransformRequest* request, const double* series, int32_t* code,
                                                 double* parameter, int32_t* option, HostPool* workPool) {
  TransformChoice choice{};
  TransformChoice* c = &choice;
  const TransformChoiceStatus rc = identChooseTransform(request, series, &c, nullptr, workPool);
  *code = choice.code;
  *parameter = choice.parameter;
  *option = choice.option;
  return rc;
}

}  // namespace qtx
