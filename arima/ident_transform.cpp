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

int32_t logTestFailure(int32_t test) {
  switch (test) {
    case -13: return kIdentCannotTransform;
    case kEsmLogTooFew: return kIdentTransformTooFew;
    case kEsmLogCondition: return kIdentNoMemory;
    case kEsmLogNotPositive: return kIdentLogNotPositive;
    default: return test;
  }
}

}  // namespace

int32_t identChooseTransform(const TransformRequest* request, const double* series, TransformChoice** choice,
                             HostPool* choicePool, HostPool* workPool) {
  TransformChoice* c = choice ? *choice : nullptr;
  if (choicePool) {
    c = zeroed<TransformChoice>(choicePool, 1);
    if (!c) {
      reportCondition();
      return kIdentNoMemory;
    }
    if (choice) *choice = c;
  }
  if (!c) return kIdentNoMemory;
  *c = TransformChoice{0, 0, 2};
  if (!request || request->code == 0) return 0;
  c->parameter = request->parameter;
  c->option = request->option;
  const int32_t m = request->length - request->holdout;
  // Without a series or a span there is nothing to test; the transform cannot be settled.
  if (!series || m < 1) return kIdentTransformTooFew;
  double* work = zeroed<double>(workPool, m);
  if (!work) {
    reportCondition();
    if (workPool) hostPoolReset(workPool);
    return kIdentNoMemory;
  }
  int32_t result = 0;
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
      result = -7;
    } else {
      c->code = 1;
    }
  } else {
    double parameter = request->parameter;
    // A logit needs the scale that brings the series below 1; no positive value, no scale.
    if (request->code == 3 && xformLogitScale(series, m, &parameter) != 0) {
      result = -88;
    } else if (xformForward(series, m, request->code, parameter, work) != 0) {
      result = -88;
    } else {
      c->code = request->code;
      c->parameter = request->parameter;
      c->option = request->option;
    }
  }
  hostPoolReset(workPool);
  return result;
}

int32_t identChooseTransformValues(const TransformRequest* request, const double* series, int32_t* code,
                                   double* parameter, int32_t* option, HostPool* workPool) {
  TransformChoice choice{};
  TransformChoice* c = &choice;
  const int32_t rc = identChooseTransform(request, series, &c, nullptr, workPool);
  *code = choice.code;
  *parameter = choice.parameter;
  *option = choice.option;
  return rc;
}

}  // namespace qtx
