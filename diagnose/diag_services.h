// What the diagnose step asks of the diagnosis of one series: the message filter, the output
// session and its variable groups, the diagnosis itself, the events of a series, the outlier
// rows, the ARIMA and UCM specifications of the chosen models, and the work pools.
#pragma once

#include <cstdint>

#include "calendar/event.h"
#include "calendar/interval.h"
#include "diagnose/diag_state.h"
#include "host/reader/reader.h"
#include "spec/writer.h"
#include "spec/ucm_description.h"

namespace qtx {

// What the ARIMA specification writer needs of the series' time axis.
struct DiagSeriesInfo {
  double firstDate;
  IntervalContext interval;
  double readerSetting;
  int32_t count;
};

// 1 when the message may be issued (the issued count grows), 0 when it is suppressed.
int32_t diagMessageAllowed(int32_t set, int32_t number, uint32_t classMask, uint32_t levelMask, int32_t* issued);

void dtabSessionOpen(DiagRunState* run);
void dtabVariableGroup(DiagRunState* run, VariableRecord* series, int32_t index);
void dtabVariableInfo(DiagRunState* run, VariableRecord* series, SeriesReader* reader);
// Each series of a BY group left undiagnosed: its variable group and a Best Model
// Specification row with the status (16 characters at most).
void dtabUndiagnosedGroup(DiagRunState* run, const char* status);

// Diagnoses FORECAST series `index`: sets runCode to runCodeOf the series' DiagSeriesStatus
// (kFailed rejected, kStopGroup out of memory), idmChosen, the method records' results, the
// UCM record's status and the four result flags (intermittent demand, smoothing, ARIMA, UCM
// failed).
void diagSeries(DiagRunState* run, SeriesReader* reader, int32_t index, int32_t* idmFailed, int32_t* esmFailed,
                int32_t* arimaFailed, int32_t* ucmFailed);

// Adds the events that the event input data set (EVENTBY=) names for series `index` in the
// current BY group to the run's event list and count, warning of each row it cannot use. 0, or
// the status of the data set or of the event registry that ended the reading.
int32_t diagReadSeriesEvents(DiagRunState* run, int32_t index);
void diagWriteOutliers(DiagRunState* run, int32_t index, SeriesReader* reader);
void diagWriteArimaSpec(DiagRunState* run, void* model, void* details, SeriesReader* reader, int32_t index,
                        const DiagSeriesInfo* info, int32_t final);
DiagStatus diagUcmModelRecord(UcmDescription* out, UcmRecord* ucm, HostPool* pool, SeriesReader* reader);
// The names of the series' UCMSpec from pool: the series, then the kept events and the kept
// inputs in the order of the model's regressors, their count in *count (may be null).
DiagStatus diagUcmSpecNames(const DiagRunState* run, HostPool* pool, const Name32& series, Name32** names,
                            int32_t* count = nullptr);
// Releases the optimiser the UCM step loaded for the run (once, at the end of the step).
void diagUcmRelease(DiagRunState* run);
void diagPoolsReset(DiagRunState* run);
void diagSeriesBuffersAlloc(DiagRunState* run, HostPool* pool);

// A stand-in for the diagnosis of a series, for tests of the step around it: each function
// given replaces the service of the same name until diagStandInSet(nullptr).
struct DiagStandIn {
  void (*series)(DiagRunState* run, SeriesReader* reader, int32_t index, int32_t* idmFailed, int32_t* esmFailed,
                 int32_t* arimaFailed, int32_t* ucmFailed) = nullptr;
  void (*writeArimaSpec)(DiagRunState* run, void* model, void* details, SeriesReader* reader, int32_t index,
                         const DiagSeriesInfo* info, int32_t final) = nullptr;
  DiagStatus (*ucmModelRecord)(UcmDescription* out, UcmRecord* ucm, HostPool* pool, SeriesReader* reader) = nullptr;
};
void diagStandInSet(const DiagStandIn* standIn);

}  // namespace qtx
