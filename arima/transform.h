// The transformation choice of a series. Apart from arima.h, so that callers that work with
// the specification's model records (spec/arimax.h) can include it too.
#pragma once

#include <cstdint>

#include "arima/status.h"

namespace qtx {

struct HostPool;
struct TransformChoice;  // spec/arimax.h

// The series' transformation request, as the diagnose step fills it.
struct TransformRequest {
  int32_t code;         // 0 none, 1 log, 2 square root, 3 logit, 4 Box-Cox, 10 log when the log test prefers it
  double parameter;     // Box-Cox lambda or shift
  int32_t option;       // back-transformation: 2 mean, 3 median
  int32_t season;
  int32_t logTestLags;  // trend order of the log test: min(2, length / 10)
  int32_t length;       // with the hold-out
  double sigLevel;      // of the seasonality test that picks the log test's season
  int32_t holdout;
};

// Settles the transformation over the first length - holdout values. Log requests (1, 10) run
// the log test and transform nothing; others try the transform. With choicePool the choice is
// allocated from it and handed back in *choice, otherwise *choice is filled. The log test's
// failures are told as no memory, too few values or a value not positive. The choice is code 0
// after every failure.
TransformChoiceStatus identChooseTransform(const TransformRequest* request, const double* series,
                                           TransformChoice** choice, HostPool* choicePool, HostPool* workPool);
// The same with the choice handed back as its three values.
TransformChoiceStatus identChooseTransformValues(const TransformRequest* request, const double* series, int32_t* code,
                                                 double* parameter, int32_t* option, HostPool* workPool);

}  // namespace qtx
