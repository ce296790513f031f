// The results of the diagnosis of one series, kept in the step's run state.
#pragma once

#include <cstdint>

#include "diagnose/diag_arima.h"

namespace qtx {

// The results of the current series, cleared at the start of each.
struct DiagSeriesOutcome {
  int32_t allMissing, allZero, constant;
  int32_t start, end;         // usable range in the reader's periods
  int32_t length;             // values in buffer 1
  int32_t holdout;
  int32_t maxOutliers;
  int32_t workingSeason;
  int32_t longSeries;
  DiagStepStatus idmStatus;   // of the intermittent or the smoothing step
  double demandMeasure;       // median interval between demands; missing without demands
  int32_t demandCount;
  int32_t idmChosenMethod;    // IdmMethodCode of the fitted model, 0 none
  double idmStatistics[2];    // CROSTON and ADEM statistics of fit
  int32_t seasonalDecision;   // kEsmBestN non-seasonal, kEsmBestS seasonal, 0 not tested
  double seasonalStatistic[3];
  int32_t transformCode;      // of the series' transformation choice
  double transformParameter;
  int32_t transformOption;
  int32_t esmCandidates[12];
  double esmScores[12];
  int32_t esmCandidateCount;
  int32_t esmChosen;          // model code, 0 none
  int32_t esmTransform;
  double esmStatistic;
  DiagCellStatus arimaStatus; // kOk, or the status of the failed transformation choice
  DiagArimaModel arima;       // the identified model; arima.found 0 when none
  DiagArimaModel arimaFinal;  // IDENTIFY=REG or BOTH: the model of the regressors first
  DiagArimaModel ucmScreen;   // the candidates of the UCM step as their screening left them
  int32_t chosenTransform;    // the transformation decided for every family (never kTransformAuto)
  double chosenParameter;
};

}  // namespace qtx
