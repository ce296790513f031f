// Unit-root tests and order identification of one series for the diagnosis (see diag_arima.h
// for why this unit sees none of the run state).
#include <algorithm>
#include <cmath>

#include "arima/ident.h"
#include "diagnose/diag_arima.h"
#include "host/services.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

uint8_t identMethodOf(int32_t method) {
  switch (method) {
    case 1: return kIdentEsacf;
    case 2: return kIdentScan;
    default: return kIdentMinic;
  }
}

}  // namespace

int32_t diagArimaIdentify(const DiagArimaRequest* q, DiagArimaModel* out) {
  *out = DiagArimaModel{};
  out->transformCode = q->transformCode;
  out->transformParameter = q->transformParameter;
  out->transformOption = q->transformOption;
  out->season = q->season;
  out->estimationMethod = q->estimationMethod;
  out->statistic = out->criterion = kMissing;
  const int32_t fitted = q->n - q->holdout;
  if (fitted < 3) return 0;
  const double* filled = q->filled;
  if (!filled) {
    double* fill = static_cast<double*>(hostPoolAlloc(q->seriesPool, sizeof(double) * q->n, kPoolFlagsWork));
    if (!fill) return -1;
    identFillMissing(q->series, q->n, 0.9, fill);
    filled = fill;
  }

  // Differencing from the unit-root tests: at lag 1, and at the season when there is one.
  UrtControl urt{};
  urt.lagBound = std::min(5, fitted / 10);
  urt.significanceLevel = q->sigLevel;
  urt.regressionKind = 1;
  urt.deterministicTerms = -1;
  urt.seasonLength = urt.seasonInUse = q->season;
  urt.rowCount = 1;
  urt.usableLength = q->n;
  urt.holdoutLength = q->holdout;
  urt.testSwitch = q->season > 1 ? kUrtAllTests : kUrtSimpleOnly;
  urt.jointTestMode = 3;
  urt.jointTestVariant = -1;
  urt.transformCode = q->transformCode;
  urt.transformParameter = q->transformParameter;
  urt.transformOption = q->transformOption;
  UrtTestRecord *df = nullptr, *seasonal = nullptr, *differenced = nullptr;
  int32_t rc = urtStationarityTests(&urt, q->series, filled, &df, &seasonal, &differenced, q->seriesPool,
                                    q->poolB, q->poolC);
  if (rc == -1) return -1;
  const int32_t d = df ? std::max(0, df->simpleDifferenceOrder) : 0;
  const int32_t seasonalD = df && q->season > 1 ? std::max(0, df->seasonalDifferenceOrder) : 0;
  hostPoolReset(q->poolB);
  hostPoolReset(q->poolC);

  IdentControl c{};
  c.method = identMethodOf(q->method);
  c.pMin = c.qMin = 0;
  c.pMax = q->arMax;
  c.qMax = q->maMax;
  c.perrorMin = q->perrorMin;
  c.perrorMax = q->perrorMax;
  c.seasonalPMax = q->season > 1 ? q->seasonalArMax : 0;
  c.seasonalQMax = q->season > 1 ? q->seasonalMaMax : 0;
  c.tableSigLevel = q->sigLevel;
  c.season = q->season;
  if (identDifferenceLags(d, seasonalD, q->seriesPool, &c.differenceLags, q->season) != 0) return -1;
  c.length = q->n;
  c.usableLength = fitted;
  c.holdout = q->holdout;
  c.transformCode = q->transformCode;
  c.transformParameter = q->transformParameter;
  c.transformOption = q->transformOption;
  c.d = d;
  c.seasonalD = seasonalD;
  c.statisticCode = q->statisticCode;
  c.estimationMethod = q->estimationMethod;
  c.minImprovement = 0.001;
  // One outlier test per fitted time point.
  const double alpha = q->outlierSigLevel > 0.0 && q->outlierSigLevel < 1.0 ? q->outlierSigLevel : 0.01;
  c.outlierSigLevel = 1.0 - std::pow(1.0 - alpha, 1.0 / fitted);
  const bool search = q->maxOutliers > 0 && (q->outlierAdditive || q->outlierLevelShift);
  c.maxOutliers = search ? q->maxOutliers : 0;
  c.outlierDetect = search ? 1 : 0;
  c.outlierAdditive = search && q->outlierAdditive ? 1 : 0;
  c.outlierLevelShift = search && q->outlierLevelShift ? 1 : 0;
  c.selectSigLevel = 0.4;
  c.workPool = q->seriesPool;
  IdentOrders* orders = nullptr;
  rc = identArimaOrders(&c, q->series, &orders, q->seriesPool, nullptr, q->poolB, q->series, filled, nullptr, 0,
                        q->poolC);
  if (c.scanWork || c.esacfWork || c.minicWork) identReportTables(nullptr, &c, nullptr, 3, 0);
  hostPoolReset(q->poolB);
  hostPoolReset(q->poolC);
  if (rc == -1) return -1;
  if (rc != 0 || !orders || orders->status != 1) return 0;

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
  out->d = d;
  out->seasonalD = seasonalD;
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
