// The demand tables and plots of an intermittent-demand model: DemandSummary, Demands,
// Stocking and their graphs, with the helpers they share.
#pragma once
#include <cstdint>

#include "engine/output/eng_print.h"
#include "host/extension.h"

namespace qtx {

// Width of an integer column showing values up to v: 4 to 10.
int32_t etabColumnWidth(int32_t v);
// Format option of a numeric column from the finite magnitudes of positions first..end-1 of up
// to four vectors (null ones skipped): 0 to 7, or 84 for the general form.
int32_t etabAbsRange(int32_t first, int32_t end, const double* a, const double* b, const double* c, const double* d);
// The actual average demand per period: each period up to the last demand takes the base plus
// the average-demand value of the first demand at or after it; later periods are missing.
// out holds the demand data's series length; without demands every value is missing.
StockLevelStatus etabStockLevelSeries(const ExtIdmDemandData* data, double* out);

// The demand results the Stocking table reads: n points from the first period on; any vector
// may be null (without a stock level the table shows the stock on hand).
struct EtabDemandResults {
  double level;
  int32_t count;
  const double *time, *actual, *predicted, *lower, *upper, *error, *stock;
};

// The rows of a combination's Demands table: R entries each (the member's demands and the
// forecast); any vector may be null.
struct EtabCombinedDemandRows {
  double level, base;
  int32_t rows;
  const double *dates, *actual, *predicted, *stdError, *lower, *upper, *error, *stock, *actualInterval, *actualSize;
};

void etabDemandSummaryWrite(OutputSession* s, const ExtIdmDemandData* data);
// Demands table (internal 0) or its graph data object (internal 1, left in s->graphData).
void etabDemandsWrite(OutputSession* s, const ExtIdmResults* r, int32_t internal);
// The same table from a combination's rows, without the component forecast columns.
void etabDemandsWriteCombined(OutputSession* s, const EtabCombinedDemandRows* c, int32_t internal);
// Stocking table or its graph data object, over results of the whole series; the stock levels
// are filled into the demand data's own series.
void etabStockingWrite(OutputSession* s, const ExtIdmResults* r, const EtabDemandResults* d, int32_t internal);
// The ModelSelection tables of the demand components and of the compared methods.
void etabDemandSelectionWrite(OutputSession* s, const ExtIdmResults* r);
// The smoothing states of the components the chosen method uses.
void etabDemandStatesWrite(OutputSession* s, const ExtIdmResults* r);
// The same table for a combination: its base, tolerance and level, and the member's actual
// average demand over length periods (filled by the caller).
void etabStockingWriteCombined(OutputSession* s, const EtabDemandResults* d, int32_t length, const double* levels,
                               double level, double base, double tolerance, int32_t internal);
void etabDemandPlots(OutputSession* s, const ExtIdmResults* r);
void etabStockingPlots(OutputSession* s, const ExtIdmResults* r, const EtabDemandResults* d);
// A combination's graphs over the Demands (Stocking) object its table writer just handed back.
void etabDemandPlotsCombined(OutputSession* s);
void etabStockingPlotsCombined(OutputSession* s);

}  // namespace qtx
