// The calls into the ARIMA and UCM families. This build has neither the ARIMA identification
// nor the UCM component selection, so each answers "not available": the series then gets the
// smoothing and intermittent demand candidates only. The series' events, outlier rows and the
// chosen-model records follow from those families and are empty here.
#include <cstring>
#include <initializer_list>

#include "diagnose/diag_internal.h"
#include "calendar/event.h"
#include "host/services.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"

namespace qtx {

int32_t diagArimaAvailable() { return 1; }
int32_t diagUcmAvailable() { return 1; }

int32_t diagReadSeriesEvents(EventRegistry*, EventRequest**, int32_t*, HostPool*, SelectionListWriter*,
                             DataSetRecord*) {
  return 0;
}

// One row per outlier of the series' ARIMA model; nothing when no model was identified.
void diagWriteOutliers(DiagRunState* run, int32_t index, SeriesReader* reader) {
  const DiagSeriesOutcome* out = diagOutcome();
  const DiagArimaModel& m = out->arima;
  if (!m.found || m.outlierCount <= 0) return;
  const bool dated = ztsHasIdVariable(reader) && run->interval.code > 1;
  DiagOutlierTimes times{out->start, dated ? ztsFirstDate(reader) : kMissing, dated ? &run->interval : nullptr};
  OutlierRow& row = run->outlierRow;
  for (Name32* n : {&row.name, &row.type, &row.direction, &row.event, &row.step}) nameSet(n, "");
  row.name = run->seriesRecords[index].name;
  nameSet(&row.step, "ARIMA");
  for (int32_t k = 0; k < m.outlierCount; ++k) {
    double observation = 0;
    if (diagArimaOutlierName(&m, k, &times, &row.event, &observation) != 0) continue;
    const uint8_t type = m.outlierType ? m.outlierType[k] : 1;
    const char* prefix = type == 1 ? "AO" : type == 2 ? "LS" : "TLS";
    nameSet(&row.type, prefix);
    row.observation = observation;
    row.estimate = m.outlierEstimate ? m.outlierEstimate[k] : kMissing;
    nameSet(&row.direction, numIsMissing(row.estimate) || row.estimate >= 0.0 ? "UP" : "DOWN");
    row.chiSquare = m.outlierChiSquare ? m.outlierChiSquare[k] : kMissing;
    row.pValue = m.outlierPValue ? m.outlierPValue[k] : kMissing;
    // The date read back from the event name, past its type prefix.
    row.date = kMissing;
    if (dated) {
      const int32_t skip = static_cast<int32_t>(std::strlen(prefix));
      int32_t kind = 0;
      evtParseTimeText(row.event.text + skip, nameTrimmed(row.event) - skip, &row.date, &kind);
    }
    outRowWrite(&run->outlierOutput);
  }
}

void diagWriteArimaSpec(DiagRunState* run, void* model, void* details, SeriesReader* reader, int32_t index,
                        const DiagSeriesInfo* info, int32_t final) {
  const DiagStandIn* standIn = diagStandIn();
  if (standIn && standIn->writeArimaSpec) {
    standIn->writeArimaSpec(run, model, details, reader, index, info, final);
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

}  // namespace qtx
