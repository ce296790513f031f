// The ARIMAXScore document of a fitted ARIMA model: the state its forecasts continue from, the
// inputs' states and future values, and the series' adjustments.
#pragma once

#include <cstdint>

#include "engine/output/eng_score.h"
#include "host/context.h"
#include "host/extension.h"

namespace qtx {

struct ArimaxScoreHorizon {
  int32_t firstForecast;  // the period of the input values that is the first forecast
  int32_t lead;
};

// The document, NUL-terminated in a block of the pool; null with a failed status (its first
// block, or a growth). names: the dependent series, then each input. inputValues:
// per input inputPeriods values by period (read from firstForecast for lead periods; missing
// past them). future: per
// input, nonzero when its future values are written. horizon, inputValues, future, names and
// the adjustments may be null.
char* scoreWriteArimax(const ExtArimaScoreState* state, HostPool* pool, const double* const* inputValues,
                       int32_t inputPeriods, const ArimaxScoreHorizon* horizon, const int32_t* future, const Name32* names,
                       const double* postValues, const int32_t* postCodes, int32_t postCount, ScoreWriteStatus* status);

}  // namespace qtx
