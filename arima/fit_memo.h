// A memory of recent estimations: an estimation whose every input (model, data, span, options)
// equals, bit for bit, one made a little earlier gets that one's results again instead of
// iterating anew (the identification fits the chosen model again after its selection did).
#pragma once

#include <cstdint>
#include <vector>

#include "arima/arima.h"

namespace qtx::arima_detail {

// Every input an estimation reads, laid out as bytes: two keys are equal exactly when the inputs
// are (a value's bits, every count, every lag, each array over the data's length).
void fitMemoKey(const ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span,
                const ArimaEstimationOptions* options, std::vector<unsigned char>* key);

// The results of an earlier estimation with this key, copied into modelPool, with the
// parameters the estimation wrote back into the caller's model (a computed logit scale):
// true and *status set when one is kept; false (nothing changed) otherwise, or when a copy
// found no memory.
bool fitMemoRecall(const std::vector<unsigned char>& key, ArimaxModel* model, HostPool* modelPool,
                   ArimaxModel** startModel, ArimaxModel** fittedModel, ArimaEstimates** estimates, ArimaStatus* status);

// Keeps a copy of a finished estimation's results under its key; residualCount is the length of
// its residual array. The oldest go first beyond a few megabytes.
void fitMemoKeep(std::vector<unsigned char>&& key, const ArimaxModel* model, const ArimaxModel* startModel,
                 const ArimaxModel* fittedModel, const ArimaEstimates* estimates, int32_t residualCount,
                 ArimaStatus status);

// Forgets every kept estimation; the estimations answered from the memory so far (tests).
void fitMemoClear();
int64_t fitMemoHits();

}  // namespace qtx::arima_detail
