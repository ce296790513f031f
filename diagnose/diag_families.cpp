// What the step keeps of the ARIMA family after a series is diagnosed: the outlier rows of its
// models (OUTOUTLIER=) and the chosen models written into the series' selection list.
#include <cstring>
#include <initializer_list>

#include "diagnose/diag_internal.h"
#include "calendar/event.h"
#include "host/services.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"

namespace qtx {

// One row per outlier of the series' ARIMA models, by the step that found it: the series' own
// model, then the model with its regressors, then the model of the regressors first. Nothing
// when no model was identified.
void diagWriteOutliers(DiagRunState* run, int32_t index, SeriesReader* reader) {
  const DiagSeriesOutcome* out = diagOutcome(run);
  if (!out->arima.found) return;
  const bool dated = ztsHasIdVariable(reader) && run->interval.code > 1;
  DiagOutlierTimes times{out->start, dated ? ztsFirstDate(reader) : kMissing, dated ? &run->interval : nullptr};
  OutlierRow& row = run->outlierRow;
  const DiagArimaModel* plain = out->arima.plain ? out->arima.plain : &out->arima;
  const DiagArimaModel* sources[3] = {plain, out->arima.plain && out->arima.outlierStep == 1 ? &out->arima : nullptr,
                                      out->arimaFinal.found && out->arimaFinal.outlierStep == 2 ? &out->arimaFinal
                                                                                                 : nullptr};
  const char* steps[3] = {"ARIMA", "ARIMA_REG", "REG_ARIMA"};
  for (int32_t s = 0; s < 3; ++s) {
    const DiagArimaModel* m = sources[s];
    if (!m || m->outlierCount <= 0) continue;
    for (Name32* n : {&row.name, &row.type, &row.direction, &row.event, &row.step}) nameSet(n, "");
    row.name = run->seriesRecords[index].name;
    nameSet(&row.step, steps[s]);
    for (int32_t k = 0; k < m->outlierCount; ++k) {
      double observation = 0;
      if (!diagArimaOutlierName(m, k, &times, &row.event, &observation)) continue;
      const uint8_t type = m->outlierType ? m->outlierType[k] : 1;
      const char* prefix = type == 1 ? "AO" : type == 2 ? "LS" : "TLS";
      nameSet(&row.type, prefix);
      row.observation = observation;
      row.estimate = m->outlierEstimate ? m->outlierEstimate[k] : kMissing;
      nameSet(&row.direction, numIsMissing(row.estimate) || row.estimate >= 0.0 ? "UP" : "DOWN");
      row.chiSquare = m->outlierChiSquare ? m->outlierChiSquare[k] : kMissing;
      row.pValue = m->outlierPValue ? m->outlierPValue[k] : kMissing;
      // The date read back from the event name, past its type prefix.
      row.date = kMissing;
      if (dated) {
        const int32_t skip = static_cast<int32_t>(std::strlen(prefix));
        int32_t kind = 0;
        // A name that does not read back leaves the date missing.
        (void)evtParseTimeText(row.event.text + skip, nameTrimmed(row.event) - skip, &row.date, &kind);
      }
      outRowWrite(&run->outlierOutput);
    }
  }
}

void diagWriteArimaSpec(DiagRunState* run, void* model, void* details, SeriesReader* reader, int32_t index,
                        const DiagSeriesInfo* info, int32_t final) {
  const DiagStandIn* standIn = diagStandIn();
  if (standIn && standIn->writeArimaSpec) {
    standIn->writeArimaSpec(run, model, details, reader, index, info, final);
    return;
  }
  // The first call writes the series' model (with its regressors); the second the model of the
  // regressors first, or, when there is none and no first call came, the series' model.
  const DiagSeriesOutcome* out = diagOutcome(run);
  const int32_t selector = run->ident ? run->ident->modelSelector : 0;
  const DiagArimaModel* chosen = &out->arima;
  if (final) {
    if (out->arimaFinal.found) chosen = &out->arimaFinal;
    else if (selector != 1) return;
  }
  DiagOutlierTimes times{out->start, info ? info->firstDate : kMissing, &run->interval};
  // The names of the candidate inputs and events, in the order the model's records follow.
  const DiagArimaModel& m = *chosen;
  Name32* inputNames = nullptr;
  Name32* eventNames = nullptr;
  if (m.inputCount > 0 || m.eventCount > 0) {
    inputNames = static_cast<Name32*>(
        hostPoolAlloc(run->seriesPool, static_cast<int64_t>(sizeof(Name32)) * (m.inputCount + 1), kPoolFlagsWork));
    eventNames = static_cast<Name32*>(
        hostPoolAlloc(run->seriesPool, static_cast<int64_t>(sizeof(Name32)) * (m.eventCount + 1), kPoolFlagsWork));
    if (!inputNames || !eventNames) {
      if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
      run->groupCounter = -1;
      run->runCode = runCodeOf(DiagSeriesStatus::kStopGroup);
      return;
    }
    for (int32_t k = 0; k < m.inputCount; ++k) inputNames[k] = run->seriesRecords[run->forecastCount + k].name;
    int32_t e = 0;
    for (const EventRequest* r = run->eventRequests; r && e < m.eventCount; r = r->next, ++e)
      nameSet(&eventNames[e], r->name, r->nameLength);
  }
  const DiagWriteStatus rc = diagArimaWrite(&m, &run->listWriter, run->seriesPool, &run->seriesRecords[index].name,
                                            &times, inputNames, eventNames);
  if (rc == DiagWriteStatus::kNoMemory) {
    if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
    run->groupCounter = -1;
    run->runCode = runCodeOf(DiagSeriesStatus::kStopGroup);
  }
}

}  // namespace qtx
