// The calls into the ARIMA and UCM families. This build has neither the ARIMA identification
// nor the UCM component selection, so each answers "not available": the series then gets the
// smoothing and intermittent demand candidates only. The series' events, outlier rows and the
// chosen-model records follow from those families and are empty here.
#include <cstring>

#include "diagnose/diag_internal.h"
#include "host/services.h"
#include "numeric/basics.h"

namespace qtx {

int32_t diagArimaAvailable() { return 1; }
int32_t diagUcmAvailable() { return 0; }

int32_t diagReadSeriesEvents(EventRegistry*, EventRequest**, int32_t*, HostPool*, SelectionListWriter*,
                             DataSetRecord*) {
  return 0;
}

void diagWriteOutliers(DiagRunState*, int32_t, SeriesReader*) {}

void diagWriteArimaSpec(DiagRunState* run, void* model, void* details, SeriesReader* reader, void* none,
                        int32_t index, const DiagSeriesInfo* info, int32_t final) {
  const DiagStandIn* standIn = diagStandIn();
  if (standIn && standIn->writeArimaSpec) {
    standIn->writeArimaSpec(run, model, details, reader, none, index, info, final);
    return;
  }
  // Without inputs and events there is one model: written once, on the frame's first call.
  if (final && run->ident && run->ident->modelSelector != 1) return;
  DiagOutlierTimes times{diagOutcome()->start, info ? info->firstDate : kMissing, &run->interval};
  const int32_t rc = diagArimaWrite(&diagOutcome()->arima, &run->listWriter, run->seriesPool,
                                    &run->seriesRecords[index].name, &times);
  if (rc == -1) {
    if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
    run->groupCounter = -1;
    run->runCode = -1;
  }
}

int32_t diagUcmModelRecord(UcmDescription* out, UcmRecord* ucm, HostPool* pool, SeriesReader* reader) {
  const DiagStandIn* standIn = diagStandIn();
  if (standIn && standIn->ucmModelRecord) return standIn->ucmModelRecord(out, ucm, pool, reader);
  std::memset(out, 0, sizeof *out);
  return 0;
}

}  // namespace qtx
