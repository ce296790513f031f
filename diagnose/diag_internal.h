// What the steps of the diagnosis of one series share inside the diagnose module: the
// outcome of the current series, which the result tables read, and the steps themselves.
#pragma once

#include <cstdint>

#include "diagnose/diag_arima.h"
#include "diagnose/diag_services.h"
#include "diagnose/diag_state.h"
#include "host/reader/reader.h"

namespace qtx {

// The work pools of the run state by their role in the diagnosis.
struct DiagPools {
  HostPool* a;  // scratch of every step
  HostPool* b;
  HostPool* c;
  HostPool* d;
  HostPool* e;  // the series buffers of a BY group
  HostPool* f;  // the records of the current series
};
DiagPools diagPools(const DiagRunState* run);
const DiagStandIn* diagStandIn();

DiagSeriesOutcome* diagOutcome(DiagRunState* run);
const DiagSeriesOutcome* diagOutcome(const DiagRunState* run);

// Reading and preparation.
void diagReadSeries(DiagRunState* run, SeriesReader* reader, int32_t index, int32_t* length, int32_t* usable);
void diagPrepareSeries(DiagRunState* run, SeriesReader* reader, int32_t index);
// The hold-out of a series of n values: HOLDOUT=, or HOLDOUTPCT= of n, or the smaller of both.
int32_t diagHoldoutOf(const DiagRunState* run, int32_t n);
ReaderStatus diagApplyAdjustments(DiagRunState* run, SeriesReader* reader, const VariableRecord* series);
// Period capacity of the three series buffers.
int32_t diagBufferCapacity();
// EXTREME=: a value farther than three standard errors from its one-step prediction; a value,
// prediction or standard error that is missing says nothing, and the value stays.
bool diagValueIsExtreme(double value, double predicted, double stdErr);

// Failure messages of a series from its status and marks.
void diagSeriesFailure(DiagRunState* run, int32_t index);

// The smoothing step: seasonality decision and the best smoothing candidate of buffer 1.
// kDone, or the status of a failed selection.
DiagStepStatus diagSeasonalityTest(DiagRunState* run, int32_t transformCode, double firstTime);

// Whether a "not seasonal" verdict on x (n values, season s, level sig) should not stand alone:
// 1 fragile (a season hidden by one outlying value, or a short history that repeats itself a
// season later), 0 firm, -1 no memory.
int32_t diagFragileSeasonVerdict(const double* x, int32_t n, int32_t s, double sig);

// Status cell texts of the result tables: a diagnosis step's, and a smoothing or intermittent
// demand step's (idm nonzero for the IDMSpec table); "" when the code has none.
const char* diagStatusCellText(int32_t code);
const char* diagSmoothingStatusText(int32_t code, int32_t idm);
// An outlier's type as the OutlierInfo table writes it (AO, LS, TLS(length)); its length.
int32_t diagOutlierTypeText(int32_t kind, int32_t length, char text[64]);
// The name of candidate k of the series' inputs or events (blank-padded in text); its length.
int32_t diagRegressorName(const DiagRunState* run, bool inputs, int32_t k, char text[33]);
// The notes on the outliers, events and inputs a series' ARIMA models left out because their
// fit with it was unstable (run->outcome's first and regressors-first models).
void diagUnstableRefusalNotes(DiagRunState* run, const VariableRecord* series, SeriesReader* reader);

// The best of the families that ran for a series, in the order ARIMA first model, ARIMA final
// model, smoothing, UCM: -1 unless two or more ran and one succeeded with a statistic.
enum DiagFamily : int32_t { kDiagFamilyArimaFirst = 0, kDiagFamilyArimaFinal, kDiagFamilyEsm, kDiagFamilyUcm,
                            kDiagFamilyCount };
int32_t diagBestModel(const double statistics[kDiagFamilyCount], const int32_t ran[kDiagFamilyCount],
                      const int32_t succeeded[kDiagFamilyCount], int32_t criterion);

// The result tables of a diagnosed series.
void dtabSeriesTables(DiagRunState* run, VariableRecord* series, int32_t index, SeriesReader* reader);

}  // namespace qtx
