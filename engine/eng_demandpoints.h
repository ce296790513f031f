// What the outputs take from a demand model (an intermittent demand model, or a combination of
// them) at its demand points: the statistics of fit with the ADJUST statements applied there,
// and the held-back values as demand rates for the performance tables.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/eng_state.h"
#include "host/extension.h"
#include "host/fit_statistics.h"

namespace qtx {

// The statistics of a demand model's demand points (region kExtRegionFit or kExtRegionHoldout).
// When the series' ADJUST statements change its forecasts and the run takes its statistics from
// adjusted forecasts, each point's forecast is adjusted at the point's period first; otherwise
// the model's own statistics row. Failed: a model call or memory.
ExtStatus engDemandStatistics(EngineRunState* run, VariableRecord* v, ModelNode* leaf, ExtensionModel* model,
                              int32_t region, FitStatisticsRecord* row);

// The back actual values from the forecast origin from, as an intermittent demand model's demand
// rates: each demand spread over the periods since the demand before it, 0 after the last one.
// reference receives the last fitted demand per period. False: not a fitted demand model.
bool engDemandRates(ExtensionModel* model, const double* actual, int32_t actualCount, int32_t from, int32_t back,
                    std::vector<double>* rates, double* reference);

}  // namespace qtx
