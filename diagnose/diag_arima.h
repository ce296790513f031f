// The ARIMA step of the diagnosis, kept apart from the run state: the run state and the ARIMA
// identification each define their own control records under the same names, so the step is
// split into two units that talk through these plain records only. diag_arima_ident.cpp runs
// the unit-root tests and the order identification; diag_arima_spec.cpp chooses the
// transformation and writes the chosen model as an ARIMAXSpec into the selection list.
#pragma once

#include <cstdint>

namespace qtx {

struct HostPool;
struct SelectionListWriter;
struct Name32;

// The settings and series of one identification.
struct DiagArimaRequest {
  const double* series;   // n values, missing values allowed
  const double* filled;   // the same values with the gaps filled
  int32_t n, holdout, season;
  int32_t transformCode;  // of the series' transformation choice (never 10)
  double transformParameter;
  int32_t transformOption;
  int32_t method;         // 1 ESACF, 2 SCAN, 3 MINIC
  int32_t arMax, maMax, seasonalArMax, seasonalMaMax;
  int32_t perrorMin, perrorMax;
  double sigLevel;        // of the unit-root tests and the tables
  int32_t statisticCode;  // FitStatisticCode of the chosen model's fit
  int32_t estimationMethod;  // 0 CLS, 1 ML, 2 ULS
  int32_t maxOutliers;       // 0: no outlier search
  int32_t outlierAdditive, outlierLevelShift;  // the types searched
  double outlierSigLevel;    // for the whole series; each time point is tested at a share of it
  HostPool* seriesPool;      // the orders live here until the series is written
  HostPool* poolB;
  HostPool* poolC;
};

// The chosen model of a series. Lists point into the request's series pool.
struct DiagArimaModel {
  int32_t found;          // 1 when a model was identified
  int32_t noIntercept;
  int32_t p, q;           // highest AR and MA lag
  int32_t arLagCount, maLagCount;
  const int32_t* arLags;  // null: every lag up to p
  const int32_t* maLags;
  int32_t seasonalP, seasonalQ;
  int32_t seasonalArCount, seasonalMaCount;  // below the order: one lag at order x season
  int32_t d, seasonalD, season;
  int32_t transformCode;
  double transformParameter;
  int32_t transformOption;
  double statistic;
  double criterion;
  int32_t estimationMethod;
  int32_t outlierCount;   // outliers kept by the identification
  const uint8_t* outlierType;    // 1 additive, 2 level shift, else temporary
  const int32_t* outlierTime;    // index in the prepared series
  const int32_t* outlierLength;
  const double* outlierEstimate;
  const double* outlierChiSquare;
  const double* outlierPValue;
};

// Unit-root tests and identification. 0 with the model in *out (out->found 0 when no model
// could be identified: too few values, no variation), -1 out of memory or interrupted.
int32_t diagArimaIdentify(const DiagArimaRequest* request, DiagArimaModel* out);

// The transformation of the series: code 10 asks the log test. *code, *parameter come back;
// 0, -1 out of memory or interrupted, or another negative status (then code 0).
int32_t diagArimaTransform(int32_t code, double parameter, int32_t option, const double* series, int32_t n,
                           int32_t holdout, int32_t season, double sigLevel, HostPool* pool, int32_t* chosenCode,
                           double* chosenParameter);

// Where the prepared series lies, for the names of its outliers.
struct DiagOutlierTimes {
  int32_t first;        // 0-based start of the prepared series in the whole series
  double start;         // the whole series' first time (missing: observation numbers)
  const void* interval; // the reader's TimeInterval, or null
};

// The event name of outlier k of the model and its observation number in the whole series.
// 0, or nonzero when no name can be made.
int32_t diagArimaOutlierName(const DiagArimaModel* model, int32_t k, const DiagOutlierTimes* times, Name32* name,
                             double* observation);

// Writes the model as an ARIMAXSpec named "X" into the series' list, and its outliers as event
// references of it. 0 added, 1 not added (no model, or the writer refused it), -1 out of memory.
int32_t diagArimaWrite(const DiagArimaModel* model, SelectionListWriter* writer, HostPool* pool,
                       const Name32* seriesName, const DiagOutlierTimes* times);

}  // namespace qtx
