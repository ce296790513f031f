// Unit-root tests and order identification of one series for the diagnosis (see diag_arima.h
// for why this unit sees none of the run state).
#include <algorithm>
#include <cmath>
#include <limits>

#include "arima/ident.h"
#include "diagnose/diag_ident_tables.h"
#include "diagnose/diag_arima.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/transform.h"

namespace qtx {
namespace {

// METHOD= values and what each runs. NONE keeps the MINIC table for its report but bounds the
// nonseasonal orders at 0.
constexpr DiagIdentMethodRow kMethods[] = {
    {0, "NONE", kIdentMinic, 1},
    {1, "ESACF", kIdentEsacf, 0},
    {2, "SCAN", kIdentScan, 0},
    {3, "MINIC", kIdentMinic, 0},
};
constexpr int32_t kDefaultMethod = 3;

template <class T>
T* poolArray(HostPool* pool, int64_t count) {
  return static_cast<T*>(hostPoolAlloc(pool, static_cast<int64_t>(sizeof(T)) * (count > 0 ? count : 1),
                                       kPoolFlagsWork));
}

// d lags of 1 then D lags of the season; -1 out of memory.
int32_t differenceLags(int32_t d, int32_t seasonalD, int32_t season, HostPool* pool, DelayDifference* out) {
  out->numFactors = 0;
  out->lags = nullptr;
  if (season <= 1) seasonalD = 0;
  if (d + seasonalD == 0) return 0;
  out->lags = poolArray<int32_t>(pool, d + seasonalD);
  if (!out->lags) return -1;
  for (int32_t i = 0; i < d; ++i) out->lags[i] = 1;
  for (int32_t i = 0; i < seasonalD; ++i) out->lags[d + i] = season;
  out->numFactors = d + seasonalD;
  return 0;
}

// The series transformed and differenced by a fixed order, so that the test of the other
// difference sees the series as the model will. The result keeps the first positions missing.
int32_t preDifference(const double* x, int32_t n, int32_t code, double parameter, int32_t d, int32_t seasonalD,
                      int32_t season, HostPool* pool, double** out) {
  double* a = poolArray<double>(pool, n);
  double* b = poolArray<double>(pool, n);
  if (!a || !b) return -1;
  if (code != 0) {
    double scale = parameter;
    if (code == 3) xformLogitScale(x, n, &scale);
    xformForward(x, n, code, scale, a);
  } else {
    std::copy(x, x + n, a);
  }
  auto step = [&](int32_t lag) {
    for (int32_t t = 0; t < n; ++t)
      b[t] = t >= lag && !numIsMissing(a[t]) && !numIsMissing(a[t - lag]) ? a[t] - a[t - lag] : kMissing;
    std::swap(a, b);
  };
  for (int32_t i = 0; i < d; ++i) step(1);
  for (int32_t i = 0; i < seasonalD; ++i) step(season);
  *out = a;
  return 0;
}

}  // namespace

const DiagIdentMethodRow* diagIdentMethod(int32_t code) {
  for (const DiagIdentMethodRow& row : kMethods)
    if (row.code == code) return &row;
  return diagIdentMethod(kDefaultMethod);
}

int32_t diagArimaIdentify(const DiagArimaRequest* q, DiagArimaModel* out) {
  *out = DiagArimaModel{};
  out->transformCode = q->transformCode;
  out->transformParameter = q->transformParameter;
  out->transformOption = q->transformOption;
  out->season = q->season;
  out->estimationMethod = q->estimationMethod;
  out->statistic = out->criterion = kMissing;
  const DiagIdentMethodRow* method = diagIdentMethod(q->method);
  out->identKernel = method->kernel;
  const int32_t fitted = q->n - q->holdout;
  if (fitted < 3) {
    out->status = kDiagArimaTooFew;
    return 0;
  }
  const double* filled = q->filled;
  if (!filled) {
    double* fill = poolArray<double>(q->seriesPool, q->n);
    if (!fill) return -1;
    identFillMissing(q->series, q->n, 0.9, fill);
    filled = fill;
  }

  // Differencing: tested, none or fixed, at lag 1 and at the season. The tests read the fitted
  // span only: the hold-out never decides the model.
  const bool seasonal = q->season > 1;
  const bool testD = q->difMode == 1;
  const bool testSD = seasonal && q->seasonalDifMode == 1;
  const int32_t fixedD = q->difMode == 2 ? std::clamp(q->difOrder, 0, 2) : 0;
  const int32_t fixedSD = seasonal && q->seasonalDifMode == 2 ? std::clamp(q->seasonalDifOrder, 0, 2) : 0;
  int32_t d = fixedD, seasonalD = fixedSD;
  if (testD || testSD) {
    UrtControl urt{};
    urt.lagBound = std::min(q->urtLagBound > 0 ? q->urtLagBound : 5, fitted / 10);
    urt.significanceLevel = q->sigLevel;
    urt.regressionKind = 1;
    urt.deterministicTerms = -1;
    urt.seasonLength = urt.seasonInUse = q->season;
    urt.rowCount = 1;
    urt.usableLength = fitted;
    urt.holdoutLength = q->holdout;
    urt.testSwitch = testD && testSD ? kUrtAllTests : testD ? kUrtSimpleOnly : kUrtSeasonalOnly;
    urt.jointTestMode = 3;
    urt.jointTestVariant = -1;
    urt.transformCode = q->transformCode;
    urt.transformParameter = q->transformParameter;
    urt.transformOption = q->transformOption;
    const double* series = q->series;
    const double* filledSeries = filled;
    if (!(testD && testSD) && fixedD + fixedSD > 0) {
      // One difference is fixed: the other is tested on the series so differenced.
      double *x = nullptr, *f = nullptr;
      if (preDifference(q->series, fitted, q->transformCode, q->transformParameter, fixedD, fixedSD, q->season,
                        q->poolB, &x) != 0 ||
          preDifference(filled, fitted, q->transformCode, q->transformParameter, fixedD, fixedSD, q->season,
                        q->poolB, &f) != 0)
        return -1;
      const int32_t lost = fixedD + fixedSD * q->season;
      urt.transformCode = 0;
      urt.usableLength = std::max(fitted - lost, 0);
      urt.lagBound = std::min(urt.lagBound, urt.usableLength / 10);
      series = x + lost;
      filledSeries = f + lost;
    }
    UrtTestRecord *df = nullptr, *seasonalTest = nullptr, *differenced = nullptr;
    const int32_t rc = urtStationarityTests(&urt, series, filledSeries, &df, &seasonalTest, &differenced,
                                            q->seriesPool, q->poolB, q->poolC);
    if (rc == -1) return -1;
    if (q->printLevel == 2 && q->output) identReportTables(&urt, nullptr, static_cast<WybObject*>(q->output), 1, 0);
    if (df) {
      // The seasonal test may leave a second simple difference in place of a seasonal one
      // when the working season is not in use.
      if (testD) d = std::max(0, df->simpleDifferenceOrder);
      else if (df->seasonLength == 1 && df->simpleDifferenceOrder > fixedD) d = df->simpleDifferenceOrder;
      if (testSD) seasonalD = df->seasonLength > 1 ? std::max(0, df->seasonalDifferenceOrder) : 0;
      out->ambiguousDifference = testD && testSD ? df->ambiguousDifference : 0;
    }
    hostPoolReset(q->poolB);
    hostPoolReset(q->poolC);
  }
  d = std::min(d, 2);

  IdentControl c{};
  c.method = method->kernel;
  c.pMin = method->ordersOff ? 0 : std::max(q->arMin, 0);
  c.qMin = method->ordersOff ? 0 : std::max(q->maMin, 0);
  c.pMax = method->ordersOff ? 0 : std::max(q->arMax, c.pMin);
  c.qMax = method->ordersOff ? 0 : std::max(q->maMax, c.qMin);
  c.perrorMin = q->perrorMin;
  c.perrorMax = q->perrorMax;
  c.seasonalPMin = seasonal ? std::max(q->seasonalArMin, 0) : 0;
  c.seasonalQMin = seasonal ? std::max(q->seasonalMaMin, 0) : 0;
  c.seasonalPMax = seasonal ? std::max(q->seasonalArMax, c.seasonalPMin) : 0;
  c.seasonalQMax = seasonal ? std::max(q->seasonalMaMax, c.seasonalQMin) : 0;
  c.tableSigLevel = q->sigLevel;
  c.season = q->season;
  if (differenceLags(d, seasonalD, q->season, q->seriesPool, &c.differenceLags) != 0) return -1;
  c.ambiguousDifference = out->ambiguousDifference;
  c.length = q->n;
  c.usableLength = fitted;
  c.holdout = q->holdout;
  c.transformCode = q->transformCode;
  c.transformParameter = q->transformParameter;
  c.transformOption = q->transformOption;
  c.d = d;
  c.seasonalD = seasonalD;
  c.noIntercept = q->noIntercept ? 1 : 0;
  c.statisticCode = q->statisticCode;
  c.estimationMethod = q->estimationMethod;
  c.minImprovement = 0.001;
  // One outlier test per fitted time point.
  const double alpha = q->outlierSigLevel > 0.0 && q->outlierSigLevel < 1.0 ? q->outlierSigLevel : 0.01;
  c.outlierSigLevel = 1.0 - std::pow(1.0 - alpha, 1.0 / fitted);
  const bool search = q->maxOutliers > 0 && (q->outlierAdditive || q->outlierLevelShift || q->outlierTemporary);
  c.maxOutliers = search ? q->maxOutliers : 0;
  c.outlierDetect = search ? (q->outlierDetect == 1 ? 1 : 2) : 0;
  c.outlierAdditive = search && q->outlierAdditive ? 1 : 0;
  c.outlierLevelShift = search && q->outlierLevelShift ? 1 : 0;
  c.outlierTemporary = search && q->outlierTemporary ? 1 : 0;
  if (c.outlierTemporary) {
    // Temporary shifts of a few lengths up to a season.
    const int32_t lengths[] = {2, 3, 4, 6, 12};
    c.temporaryLengths = poolArray<int32_t>(q->seriesPool, 5);
    if (!c.temporaryLengths) return -1;
    for (int32_t l : lengths)
      if (l <= std::max(q->season, 4) && l < fitted / 2) c.temporaryLengths[c.temporaryLengthCount++] = l;
    if (c.temporaryLengthCount == 0) c.outlierTemporary = 0;
  }
  c.selectSigLevel = 0.4;
  c.printMode = q->printLevel == 2 && q->output ? 2 : 0;  // keeps the tables for the report
  c.workPool = q->seriesPool;
  IdentOrders* orders = nullptr;
  int32_t rc = identArimaOrders(&c, q->series, &orders, q->seriesPool, nullptr, q->poolB, q->series, filled, nullptr,
                                0, q->poolC);
  if (rc != -1 && c.printMode == 2 && orders && orders->status == 1)
    identReportTables(nullptr, &c, static_cast<WybObject*>(q->output), 2, 0);
  if (c.scanWork || c.esacfWork || c.minicWork) identReportTables(nullptr, &c, nullptr, 3, 0);
  hostPoolReset(q->poolB);
  hostPoolReset(q->poolC);
  if (rc == -1) return -1;
  out->d = d;
  out->seasonalD = seasonalD;
  if (orders) {
    out->tentativeStatus = orders->status;
    out->tentativeP = orders->tentativeP;
    out->tentativeQ = orders->tentativeQ;
  }
  // A kernel that gave no table leaves the fallback orders, which the refinement has worked
  // on like any others: the model stands when it could be estimated.
  if (rc == -999) {
    out->status = c.statusFlags.bytes[4] ? kDiagArimaNoVariation : kDiagArimaTooFew;
    return 0;
  }
  if (!orders || (orders->criterion == std::numeric_limits<double>::max() && numIsMissing(orders->statistic))) {
    out->status = kDiagArimaNotEstimated;
    return 0;
  }
  if (orders->status != 1) out->status = kDiagArimaFallbackOrders;

  const bool withOutliers = orders->outliers.count > 0;
  out->found = 1;
  out->noIntercept = orders->noIntercept;
  out->p = withOutliers ? orders->outlierP : orders->p;
  out->q = withOutliers ? orders->outlierQ : orders->q;
  out->arLagCount = orders->arLagCount;
  out->maLagCount = orders->maLagCount;
  out->arLags = orders->arLags;
  out->maLags = orders->maLags;
  out->seasonalP = orders->seasonalP;
  out->seasonalQ = orders->seasonalQ;
  out->seasonalArCount = orders->seasonalArCount;
  out->seasonalMaCount = orders->seasonalMaCount;
  out->statistic = withOutliers ? orders->outlierStatistic : orders->statistic;
  out->criterion = withOutliers ? orders->outlierCriterion : orders->criterion;
  out->outlierCount = orders->outliers.count;
  out->outlierType = orders->outliers.type;
  out->outlierTime = orders->outliers.timeIndex;
  out->outlierLength = orders->outliers.length;
  out->outlierEstimate = orders->outliers.estimate;
  out->outlierChiSquare = orders->outliers.chiSquare;
  out->outlierPValue = orders->outliers.pValue;
  return 0;
}

}  // namespace qtx
