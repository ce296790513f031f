// What the steps of the diagnosis of one series share inside the diagnose module: the
// outcome of the current series, which the result tables read, and the steps themselves.
#pragma once

#include <cstdint>

#include "diagnose/diag_arima.h"
#include "diagnose/diag_services.h"
#include "diagnose/diag_state.h"
#include "host/reader/reader.h"

namespace qtx {

// Series statuses besides 0 (normal), 1 (failed and reported) and -1 (stop the group).
enum DiagSeriesStatus : int32_t {
  kDiagNotEnoughData = -2,
  kDiagNotReadable = -3,      // the reader refused the series or an adjusting variable
  kDiagHoldoutTooLong = -79,
  kDiagOmittedTail = -80,
};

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

// The results of the current series, cleared at the start of each.
struct DiagSeriesOutcome {
  int32_t allMissing, allZero, constant;
  int32_t start, end;         // usable range in the reader's periods
  int32_t length;             // values in buffer 1
  int32_t holdout;
  int32_t maxOutliers;
  int32_t workingSeason;
  int32_t longSeries;
  int32_t idmStatus;          // IdmStepStatus of the intermittent or the smoothing step
  double demandMeasure;       // median interval between demands; missing without demands
  int32_t demandCount;
  int32_t idmChosenMethod;    // IdmMethodCode of the fitted model, 0 none
  double idmStatistics[2];    // CROSTON and ADEM statistics of fit
  int32_t seasonalDecision;   // 9 non-seasonal, 10 seasonal, 0 not tested
  double seasonalStatistic[3];
  int32_t transformCode;      // of the series' transformation choice
  double transformParameter;
  int32_t transformOption;
  int32_t esmCandidates[6];
  double esmScores[6];
  int32_t esmCandidateCount;
  int32_t esmChosen;          // model code, 0 none
  int32_t esmTransform;
  double esmStatistic;
  int32_t arimaAvailable;     // 0: this build has no ARIMA diagnosis for the series
  int32_t ucmAvailable;
  int32_t arimaStatus;        // 0, or the negative status of the transformation choice
  DiagArimaModel arima;       // the identified model; arima.found 0 when none
  DiagArimaModel arimaFinal;  // IDENTIFY=REG or BOTH: the model of the regressors first
  int32_t chosenTransform;    // the transformation decided for every family (never 10)
  double chosenParameter;
};
DiagSeriesOutcome* diagOutcome();

// Reading and preparation.
void diagReadSeries(DiagRunState* run, SeriesReader* reader, int32_t index, int32_t* length, int32_t* usable);
void diagPrepareSeries(DiagRunState* run, SeriesReader* reader, int32_t index);
int32_t diagApplyAdjustments(DiagRunState* run, SeriesReader* reader, const VariableRecord* series);
// Period capacity of the three series buffers.
int32_t diagBufferCapacity();

// Failure messages of a series from its status and marks.
void diagSeriesFailure(DiagRunState* run, int32_t index);

// The smoothing step: seasonality decision and the best smoothing candidate of buffer 1.
// 0, or the IdmStepStatus of a failed selection.
int32_t diagSeasonalityTest(DiagRunState* run, int32_t transformCode, double firstTime);

// The ARIMA and UCM families: 1 when this build can diagnose them for the series.
int32_t diagArimaAvailable();
int32_t diagUcmAvailable();

// Status cell texts of the result tables: a diagnosis step's, and a smoothing or intermittent
// demand step's (idm nonzero for the IDMSpec table); "" when the code has none.
const char* diagStatusCellText(int32_t code);
const char* diagSmoothingStatusText(int32_t code, int32_t idm);

// The best of the families that ran for a series, in the order ARIMA first model, ARIMA final
// model, smoothing, UCM: -1 unless two or more ran and one succeeded with a statistic.
enum DiagFamily : int32_t { kDiagFamilyArimaFirst = 0, kDiagFamilyArimaFinal, kDiagFamilyEsm, kDiagFamilyUcm,
                            kDiagFamilyCount };
int32_t diagBestModel(const double statistics[kDiagFamilyCount], const int32_t ran[kDiagFamilyCount],
                      const int32_t succeeded[kDiagFamilyCount], int32_t criterion);

// The result tables of a diagnosed series.
void dtabSeriesTables(DiagRunState* run, VariableRecord* series, int32_t index, SeriesReader* reader);

}  // namespace qtx
