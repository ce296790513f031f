// Unit-root tests and order identification of one series for the diagnosis (see diag_arima.h
// for why this unit sees none of the run state).
#include <algorithm>
#include <cmath>
#include <limits>

#include "arima/build.h"
#include "arima/build_detail.h"
#include "arima/ident.h"
#include "arima/transform.h"
#include "diagnose/diag_ident_tables.h"
#include "diagnose/diag_arima.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/decomp.h"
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

// d lags of 1 then D lags of the season; kNoMemory out of memory.
DiagStatus differenceLags(int32_t d, int32_t seasonalD, int32_t season, HostPool* pool, DelayDifference* out) {
  out->numFactors = 0;
  out->lags = nullptr;
  if (season <= 1) seasonalD = 0;
  if (d + seasonalD == 0) return DiagStatus::kDone;
  out->lags = poolArray<int32_t>(pool, d + seasonalD);
  if (!out->lags) return DiagStatus::kNoMemory;
  for (int32_t i = 0; i < d; ++i) out->lags[i] = 1;
  for (int32_t i = 0; i < seasonalD; ++i) out->lags[d + i] = season;
  out->numFactors = d + seasonalD;
  return DiagStatus::kDone;
}

// The series transformed and differenced by a fixed order, so that the test of the other
// difference sees the series as the model will. The result keeps the first positions missing.
DiagStatus preDifference(const double* x, int32_t n, int32_t code, double parameter, int32_t d, int32_t seasonalD,
                         int32_t season, HostPool* pool, double** out) {
  double* a = poolArray<double>(pool, n);
  double* b = poolArray<double>(pool, n);
  if (!a || !b) return DiagStatus::kNoMemory;
  if (code != 0) {
    double scale = parameter;
    if (code == kTransformLogit) xformLogitScale(x, n, &scale);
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
  return DiagStatus::kDone;
}

// A test whose statistics are all missing (an exactly fitting regression) has nothing to show:
// it counts as not run and its table is left out; the decisions already made stand. The tests
// looked at are those the tables show: the lag-1 test, and the seasonal test at a season of 2
// to 12 (the seasonal test alone when only it ran). Returns the number of tests so marked;
// *printable tells whether a table is left to show.
int32_t markEmptyTests(const UrtControl& urt, UrtTestRecord* df, UrtTestRecord* seasonal, bool* printable) {
  auto empty = [](const double* v, int32_t count) {
    if (!v) return false;
    for (int32_t i = 0; i < count; ++i)
      if (!numIsMissing(v[i])) return false;
    return true;
  };
  const int32_t s = urt.seasonLength;
  const bool lookDf = urt.testSwitch == kUrtAllTests || urt.testSwitch == kUrtSimpleOnly;
  const bool lookSeasonal =
      (urt.testSwitch == kUrtAllTests && s >= 2 && s <= 12) || urt.testSwitch == kUrtSeasonalOnly;
  int32_t marked = 0;
  *printable = false;
  for (UrtTestRecord* r : {lookDf ? df : nullptr, lookSeasonal ? seasonal : nullptr}) {
    if (!r || r->status == -1) continue;
    if (r->rows && empty(r->rows, 12)) {
      r->status = -1;
      ++marked;
    } else {
      *printable = true;
    }
  }
  if (df && df->seasonalTestKind == 2 && df->jointStatus != -1 && empty(df->jointTests, 12)) {
    df->jointStatus = -1;
    ++marked;
  }
  return marked;
}

// The tests as their summary tables show them; a test left out of the tables (not run, or
// without statistics) is not shown there either.
void takeUnitRoots(const UrtControl& urt, const UrtTestRecord* df, const UrtTestRecord* seasonal,
                   const UrtTestRecord* differenced, DiagUnitRoots* out) {
  *out = DiagUnitRoots{};
  out->testSet = urt.testSwitch;
  out->season = urt.seasonLength;
  auto take = [](const UrtTestRecord* r, bool ran, DiagUnitRootTest* t) {
    if (!r || !ran || r->status == -1) return;
    *t = DiagUnitRootTest{1, r->status, r->zeroMeanUnitRoot, r->singleMeanUnitRoot, r->trendUnitRoot};
  };
  const int32_t s = urt.seasonLength;
  take(df, urt.testSwitch == kUrtAllTests || urt.testSwitch == kUrtSimpleOnly, &out->simple);
  take(seasonal, (urt.testSwitch == kUrtAllTests || urt.testSwitch == kUrtSeasonalOnly) && s > 1, &out->seasonal);
  if (df && df->seasonalTestKind == 2 && df->jointStatus != -1) {
    out->jointKind = 2;
    out->jointLag = df->seasonLength;
    out->joint = DiagUnitRootTest{1, df->jointStatus, df->jointZeroMean, df->jointSingleMean, df->jointTrend};
  } else if (differenced && differenced->seasonalTestKind == 3) {
    out->jointKind = 3;
    out->jointLag = s;
    take(differenced, true, &out->joint);
    if (!out->joint.shown) out->jointKind = 0;
  }
}

// The unit-root settings of the series (and of its inputs) over its fitted span.
UrtControl urtTemplate(const DiagArimaRequest* q, int32_t fitted) {
  UrtControl urt{};
  urt.lagBound = std::min(q->urtLagBound > 0 ? q->urtLagBound : 5, fitted / 10);
  urt.significanceLevel = q->sigLevel;
  urt.regressionKind = 1;
  urt.deterministicTerms = -1;
  urt.seasonLength = urt.seasonInUse = q->season;
  urt.rowCount = 1;
  urt.usableLength = fitted;
  urt.holdoutLength = q->holdout;
  // A series without a season never gets the double-root test (only the lag-1 test runs), so a
  // seasonal series whose seasonal root is rejected gets at most one simple difference from it
  // too: the same data get the same differences under any season length.
  urt.jointTestMode = 1;
  urt.jointTestVariant = 0;
  urt.transformCode = q->transformCode;
  urt.transformParameter = q->transformParameter;
  urt.transformOption = q->transformOption;
  return urt;
}

// The level of one outlier test at each of the fitted time points, from the level for the
// whole series (0.01 when that is not a probability).
double perPointLevel(double alpha, int32_t fitted) {
  if (!(alpha > 0.0 && alpha < 1.0)) alpha = 0.01;
  return 1.0 - std::pow(1.0 - alpha, 1.0 / fitted);
}

// The series' differencing: tested, none or fixed, at lag 1 and at the season. The tests read
// the fitted span only: the hold-out never decides the model. Empty tests are counted in *out;
// the tables are printed at the request's print level 2. kNoMemory out of memory or interrupted.
DiagStatus seriesDifferencing(const DiagArimaRequest* q, const double* screened, const double* screenedFilled,
                              int32_t* dOut, int32_t* seasonalDOut, DiagArimaModel* out) {
  const int32_t fitted = q->n - q->holdout;
  const bool seasonal = q->season > 1;
  const bool testD = q->difMode == 1;
  const bool testSD = seasonal && q->seasonalDifMode == 1;
  const int32_t fixedD = q->difMode == 2 ? std::clamp(q->difOrder, 0, 2) : 0;
  const int32_t fixedSD = seasonal && q->seasonalDifMode == 2 ? std::clamp(q->seasonalDifOrder, 0, 2) : 0;
  int32_t d = fixedD, seasonalD = fixedSD;
  if (testD || testSD) {
    UrtControl urt = urtTemplate(q, fitted);
    urt.testSwitch = testD && testSD ? kUrtAllTests : testD ? kUrtSimpleOnly : kUrtSeasonalOnly;
    const double* series = screened;
    const double* filledSeries = screenedFilled;
    if (!(testD && testSD) && fixedD + fixedSD > 0) {
      // One difference is fixed: the other is tested on the series so differenced.
      double *x = nullptr, *f = nullptr;
      if (preDifference(screened, fitted, q->transformCode, q->transformParameter, fixedD, fixedSD, q->season,
                        q->poolB, &x) != DiagStatus::kDone ||
          preDifference(screenedFilled, fitted, q->transformCode, q->transformParameter, fixedD, fixedSD, q->season,
                        q->poolB, &f) != DiagStatus::kDone)
        return DiagStatus::kNoMemory;
      const int32_t lost = fixedD + fixedSD * q->season;
      urt.transformCode = 0;
      urt.usableLength = std::max(fitted - lost, 0);
      urt.lagBound = std::min(urt.lagBound, urt.usableLength / 10);
      series = x + lost;
      filledSeries = f + lost;
    }
    UrtTestRecord *df = nullptr, *seasonalTest = nullptr, *differenced = nullptr;
    const UnitRootStatus rc = urtStationarityTests(&urt, series, filledSeries, &df, &seasonalTest, &differenced,
                                                   q->seriesPool, q->poolB, q->poolC);
    if (rc == UnitRootStatus::kNoMemory) return DiagStatus::kNoMemory;
    bool printable = false;
    out->emptyTests += markEmptyTests(urt, df, seasonalTest, &printable);
    if (printable && q->printLevel == 2 && q->output) identReportTables(&urt, nullptr, static_cast<WybObject*>(q->output), 1, 0);
    takeUnitRoots(urt, df, seasonalTest, differenced, &out->unitRoots);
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
  *dOut = std::min(d, 2);
  *seasonalDOut = seasonalD;
  return DiagStatus::kDone;
}

// The request's series with its gaps filled (its own copy when it has none); null out of memory.
const double* filledSeries(const DiagArimaRequest* q) {
  if (q->filled) return q->filled;
  double* fill = poolArray<double>(q->seriesPool, q->n);
  if (fill) (void)identFillMissing(q->series, q->n, 0.9, fill);
  return fill;
}

}  // namespace

bool diagSeasonalTermsOverBudget(int32_t season, int32_t fitted) {
  return season > 1 && int64_t{fitted} * season * season > kDiagSeasonalTermsBudget;
}

namespace {

// The identification settings of the request that do not depend on the series' tests.
void baseControl(const DiagArimaRequest* q, const DiagIdentMethodRow* method, IdentControl* c) {
  // Seasonal AR and MA terms at a long season are not fitted: each likelihood of such a model
  // costs the length times the square of the seasonal lag (minutes a series at a season of a
  // thousand days).
  const bool seasonal = q->season > 1 && !diagSeasonalTermsOverBudget(q->season, q->n - q->holdout);
  c->method = method->kernel;
  c->pMin = method->ordersOff ? 0 : std::max(q->arMin, 0);
  c->qMin = method->ordersOff ? 0 : std::max(q->maMin, 0);
  c->pMax = method->ordersOff ? 0 : std::max(q->arMax, c->pMin);
  c->qMax = method->ordersOff ? 0 : std::max(q->maMax, c->qMin);
  c->perrorMin = q->perrorMin;
  c->perrorMax = q->perrorMax;
  c->seasonalPMin = seasonal ? std::max(q->seasonalArMin, 0) : 0;
  c->seasonalQMin = seasonal ? std::max(q->seasonalMaMin, 0) : 0;
  c->seasonalPMax = seasonal ? std::max(q->seasonalArMax, c->seasonalPMin) : 0;
  c->seasonalQMax = seasonal ? std::max(q->seasonalMaMax, c->seasonalQMin) : 0;
  c->tableSigLevel = q->sigLevel;
  c->season = q->season;
  c->length = q->n;
  c->usableLength = q->n - q->holdout;
  c->holdout = q->holdout;
  c->transformCode = q->transformCode;
  c->transformParameter = q->transformParameter;
  c->transformOption = q->transformOption;
  c->noIntercept = q->noIntercept ? 1 : 0;
  c->statisticCode = q->statisticCode;
  c->estimationMethod = q->estimationMethod;
  c->minImprovement = q->minImprovement;
  c->orderCriterion = q->orderCriterion;
  c->seasonalAsDifference = q->season > 1 ? q->seasonalAsDifference : 0;
}

// The model-building settings of the series: the options of the request and, for the first
// pass, the noise model identified for the series.
void fillState(const DiagArimaRequest* q, const IdentControl* c, const IdentOrders* orders, ArimaxBuildState* s) {
  const int32_t fitted = q->n - q->holdout;
  s->criterionCode = q->statisticCode;
  s->infoCriterion = c->orderCriterion;
  s->significance = q->sigLevel;
  s->improvementTolerance = q->minImprovement;
  s->maxLag = std::min(12, q->n - 1);
  s->firstInputIndex = q->firstInputIndex;
  s->eventCount = q->eventCount;
  s->inputCount = q->inputCount;
  s->seasonLength = q->season;
  s->seriesLength = q->n;
  s->estimationLength = fitted;
  s->totalLength = std::max(q->n, q->axisLength);
  s->startIndex = q->startIndex;
  s->inputCapMode = q->inputCap > 0 ? 2 : 0;
  s->inputCap = q->inputCap;
  s->eventCapMode = q->eventCap > 0 ? 2 : 0;
  s->eventCap = q->eventCap;
  s->noIntercept = c->noIntercept;
  // The user's NOINT: the constant the inputs' model may weigh again is only the one the series'
  // own identification dropped.
  s->noInterceptOption = c->noIntercept;
  s->baseCriterion = std::numeric_limits<double>::max();
  s->baseStatistic = kMissing;
  if (orders) {
    s->dependentDifferencing = c->differenceLags;
    s->noIntercept = orders->noIntercept;
    s->arOrder = orders->p;
    s->maOrder = orders->q;
    s->seasonalArOrder = orders->seasonalP;
    s->seasonalMaOrder = orders->seasonalQ;
    s->differenceOrder = c->d;
    s->seasonalDifferenceOrder = c->seasonalD;
    s->baseCriterion = orders->criterion;
    s->baseStatistic = orders->statistic;
  }
  s->minNumeratorOrder = std::max(q->numeratorMin, 0);
  s->maxNumeratorOrder = std::max(q->numeratorMax, s->minNumeratorOrder);
  s->minDenominatorOrder = std::max(q->denominatorMin, 0);
  s->maxDenominatorOrder = std::max(q->denominatorMax, s->minDenominatorOrder);
  s->transform = q->transformCode;
  s->transformParameter = q->transformParameter;
  s->transformOption = q->transformOption;
  s->outlierMode = c->outlierDetect;
  s->maxOutliers = c->maxOutliers;
  s->outlierSignificance = q->regressorOutlierSigLevel >= 0
                               ? perPointLevel(q->regressorOutlierSigLevel, fitted)
                               : c->outlierSigLevel;
  s->seasonalAsDifference = c->seasonalAsDifference;
  s->extremeOption = q->extremeOption;
  s->minImprovement = c->minImprovement;
  s->outlierAdditive = c->outlierAdditive;
  s->outlierLevelShift = c->outlierLevelShift;
  s->outlierTemporary = c->outlierTemporary;
  s->temporaryLengthCount = c->temporaryLengthCount;
  s->temporaryLengths = c->temporaryLengths;
  s->holdout = q->holdout;
  s->intermittencyBase = kMissing;
  s->intermittencyThreshold = q->intermittencyThreshold;
  s->estimationMethod = q->estimationMethod;
  s->inputDelay = q->inputDelay < 0 ? -1 : q->inputDelay;
  s->eventDelay = std::max(q->eventDelay, 0);
  s->selectionMode = q->selectionMode;
  s->orderCode = q->orderCode;
  s->lagSignificance = q->selectionMode != 0 ? q->selectSigLevel : q->sigLevel;
  s->maxMissingFraction = q->maxMissingFraction;
  s->inputsUntransformed = q->inputsUntransformed;
  s->inputsUseTemplateDifferencing = q->inputsDependentDifferencing;
}

// The model the building leaves, from the first record of its input table: noise orders and
// lags, statistic of fit (with its outliers when it has some) and outliers found in step.
void takeRefusal(const OutlierRefusal& r, int32_t step, DiagArimaModel* out) {
  out->refusedOutlierType = r.type;
  out->refusedOutlierTime = r.timeIndex;
  out->refusedOutlierLength = r.length;
  out->refusedOutlierCause = r.cause;
  out->refusedOutlierStep = step;
}

void takeModel(const RegressorRecord& m, int32_t step, DiagArimaModel* out) {
  const bool withOutliers = m.outliers.count > 0;
  out->noIntercept = m.noIntercept;
  out->p = m.arOrder;
  out->q = m.maOrder;
  out->arLagCount = m.arLagCount;
  out->maLagCount = m.maLagCount;
  out->arLags = m.arLags;
  out->maLags = m.maLags;
  out->seasonalP = m.seasonalArOrder;
  out->seasonalQ = m.seasonalMaOrder;
  out->seasonalArCount = m.seasonalArCount;
  out->seasonalMaCount = m.seasonalMaCount;
  out->statistic = withOutliers ? m.outlierStatistic : m.statistic;
  out->outlierCount = m.outliers.count;
  out->outlierType = m.outliers.type;
  out->outlierTime = m.outliers.timeIndex;
  out->outlierLength = m.outliers.length;
  out->outlierEstimate = m.outliers.estimate;
  out->outlierChiSquare = m.outliers.chiSquare;
  out->outlierPValue = m.outliers.pValue;
  out->outlierStep = withOutliers ? step : 0;
}

// The candidates of the model building as the tables and the specification read them, and the
// model it leaves when something was kept (or outliers found): its noise orders, statistic and
// outliers replace those in *out. rc is the building's result. kNoMemory out of memory.
DiagStatus takeTables(const DiagArimaRequest* q, const RegressorRecord* inputs, const RegressorRecord* events,
                      IdentStatus rc, DiagArimaModel* out) {
  auto* inputRows = poolArray<DiagRegressor>(q->seriesPool, q->inputCount);
  auto* eventRows = poolArray<DiagRegressor>(q->seriesPool, q->eventCount);
  if (!inputRows || !eventRows) return DiagStatus::kNoMemory;
  auto row = [](const RegressorRecord& first, const RegressorRecord& r, int32_t i) {
    DiagRegressor g{};
    g.selected = first.regressorFlags && first.regressorFlags[i + 1] == '1' ? '1' : '0';
    g.status = cellStatusOf(first.regressorStatus ? first.regressorStatus[i] : 0);
    g.unstableCause = first.unstableCause ? first.unstableCause[i] : 0;
    g.writtenT = first.writtenT ? first.writtenT[i] : kMissing;
    g.delay = r.delay;
    g.d = r.differenceOrder;
    g.seasonalD = r.seasonalDifferenceOrder;
    g.transformCode = r.transform;
    g.transformParameter = r.transformParameter;
    g.transformOption = r.transformOption;
    g.numeratorOrder = r.numeratorOrder;
    g.numeratorCount = r.numeratorKept;
    g.numeratorLags = r.numeratorLags;
    g.denominatorOrder = r.denominatorOrder;
    g.denominatorCount = r.denominatorKept;
    g.denominatorLags = r.denominatorLags;
    return g;
  };
  int32_t inputsKept = 0, eventsKept = 0, sign = 0;
  for (int32_t i = 0; i < q->inputCount; ++i) {
    inputRows[i] = row(inputs[0], inputs[i], i);
    build_detail::inputRequirement(static_cast<SeriesReader*>(q->reader), q->firstInputIndex + i,
                                   &inputRows[i].required, &sign);
    inputsKept += inputRows[i].selected == '1' ? 1 : 0;
  }
  for (int32_t e = 0; e < q->eventCount; ++e) {
    eventRows[e] = row(events[0], events[e], e);
    build_detail::eventRequirement(static_cast<EventRequest*>(q->eventList), e, &eventRows[e].required, &sign);
    // Events carry no transfer function of their own: the first record's differencing.
    eventRows[e].d = events[0].differenceOrder;
    eventRows[e].seasonalD = events[0].seasonalDifferenceOrder;
    eventsKept += eventRows[e].selected == '1' ? 1 : 0;
  }
  out->inputCount = q->inputCount;
  out->eventCount = q->eventCount;
  out->inputs = inputRows;
  out->events = eventRows;
  out->inputsKept = inputsKept;
  out->eventsKept = eventsKept;
  const RegressorRecord& m = inputs[0];
  if (m.refusedOutlier.type != 0) takeRefusal(m.refusedOutlier, out == q->finalOut ? 2 : 1, out);
  const bool withOutliers = m.outliers.count > 0;
  if (identFailed(rc) || (inputsKept + eventsKept == 0 && !withOutliers)) {
    // Nothing kept, or the model with them could not be fitted: the series' own model stands.
    out->regressorStatus = identFailed(rc) ? identStatusCode(rc) : 0;
    if (identFailed(rc)) {
      for (int32_t i = 0; i < q->inputCount; ++i) inputRows[i].selected = '0';
      for (int32_t e = 0; e < q->eventCount; ++e) eventRows[e].selected = '0';
      out->inputsKept = out->eventsKept = 0;
    }
    return DiagStatus::kDone;
  }
  takeModel(m, 1, out);
  out->criterion = kMissing;
  // SEASON=(DIF=2): the kept events and inputs keep the seasonal difference of the outlier
  // search with the series.
  if (withOutliers && m.outlierSeasonalDifference) {
    for (int32_t e = 0; e < q->eventCount; ++e)
      if (eventRows[e].selected == '1') eventRows[e].seasonalD = 1;
    for (int32_t i = 0; i < q->inputCount; ++i)
      if (inputRows[i].selected == '1') inputRows[i].seasonalD = 1;
  }
  return DiagStatus::kDone;
}

TransformRequest inputTransformRequest(const DiagArimaRequest* q) {
  TransformRequest request{};
  request.code = q->inputTransformCode;
  request.parameter = q->inputTransformParameter;
  request.option = q->transformOption;
  request.season = q->season;
  request.logTestLags = std::min(2, q->n / 10);
  request.length = q->n;
  request.sigLevel = q->sigLevel;
  request.holdout = q->holdout;
  return request;
}

// The seasonal differencing of the model the building leaves, when it stands in place of the
// series' own: its own (the series' model may have one from SEASON=(DIF=2) that this model was
// not fitted with), or, with DIF=2, the one its outlier search put in place of the seasonal AR
// and MA terms (takeTables put it on the regressors).
void takeBuiltDifferencing(const RegressorRecord& m, IdentStatus rc, int32_t seasonalD, DiagArimaModel* out) {
  const bool withOutliers = m.outliers.count > 0;
  if (identFailed(rc) || (out->inputsKept + out->eventsKept == 0 && !withOutliers)) return;
  out->seasonalD = withOutliers && m.outlierSeasonalDifference ? 1 : seasonalD;
}

// What the regressors of the built model leave of the series over its fitted span, on the
// series' transformed scale, into *out: the residuals of its least-squares regression on them
// (each at its delay) and a constant. *out stays null when they cannot be had (too few rows, a
// singular regression). kNoMemory out of memory.
DiagStatus regressionResidual(const DiagArimaRequest* q, const ArimaxBuildState& s, const double* filled,
                              double** out) {
  *out = nullptr;
  const int32_t n = q->n - q->holdout;
  const ArimaxModel* model = s.finalModel;
  const ArimaxData* data = s.finalData;
  if (!model || !data || model->inputCount <= 0 || data->inputCount < model->inputCount) return DiagStatus::kDone;
  const int32_t k = model->inputCount + 1;
  double* y = nullptr;
  if (preDifference(filled, n, q->transformCode, q->transformParameter, 0, 0, q->season, q->seriesPool, &y) !=
      DiagStatus::kDone)
    return DiagStatus::kNoMemory;
  // The columns at their delays, the constant first; a row any of them misses is left out.
  double* x = poolArray<double>(q->seriesPool, static_cast<int64_t>(n) * k);
  double* a = poolArray<double>(q->seriesPool, static_cast<int64_t>(k) * k);
  double* b = poolArray<double>(q->seriesPool, k);
  double* work = poolArray<double>(q->seriesPool, numLuWorkSize(k));
  if (!x || !a || !b || !work) return DiagStatus::kNoMemory;
  for (int32_t t = 0; t < n; ++t) x[static_cast<int64_t>(t) * k] = 1;
  for (int32_t j = 1; j < k; ++j) {
    const TransferFunction& tf = model->inputs[j - 1];
    const int32_t delay = tf.difference ? std::max(tf.difference->delay, 0) : 0;
    const double* column = data->inputs[j - 1];
    for (int32_t t = 0; t < n; ++t) {
      double v = t >= delay && column ? column[t - delay] : kMissing;
      if (tf.transform != 0 && !numIsMissing(v)) {
        double w = kMissing;
        if (xformForward(&v, 1, tf.transform, tf.parameter, &w) == 0) v = w;
        else v = kMissing;
      }
      x[static_cast<int64_t>(t) * k + j] = v;
    }
  }
  std::fill(a, a + static_cast<int64_t>(k) * k, 0.0);
  std::fill(b, b + k, 0.0);
  int32_t rows = 0;
  for (int32_t t = 0; t < n; ++t) {
    const double* r = x + static_cast<int64_t>(t) * k;
    if (numIsMissing(y[t]) || std::any_of(r, r + k, [](double v) { return numIsMissing(v); })) continue;
    ++rows;
    for (int32_t i = 0; i < k; ++i) {
      b[i] += r[i] * y[t];
      for (int32_t j = 0; j < k; ++j) a[i * k + j] += r[i] * r[j];
    }
  }
  if (rows < 2 * k || numLuSolve(a, b, k, 1, work, 0) != LuStatus::kDone) return DiagStatus::kDone;
  // Rows before a delay keep the series less the constant and the columns they have.
  double* residual = y;
  for (int32_t t = 0; t < n; ++t) {
    if (numIsMissing(y[t])) continue;
    double fit = b[0];
    for (int32_t j = 1; j < k; ++j) {
      const double v = x[static_cast<int64_t>(t) * k + j];
      if (!numIsMissing(v)) fit += b[j] * v;
    }
    residual[t] = y[t] - fit;
  }
  *out = residual;
  return DiagStatus::kDone;
}

// The hold-out of the noise models that compete once the regressors are chosen: the last
// season, where the fit leaves at least three seasons before it.
int32_t noiseHoldout(const DiagArimaRequest* q) {
  const int32_t n = q->n - q->holdout;
  return q->season > 1 && n >= 4 * q->season ? q->season : 0;
}

// The mean squared error of the built model's forecasts of the last h values of its span (leads
// 1 to h), its parameters estimated on the values before them, as the engine's hold-out scores
// a model: a measure that models differenced otherwise can be compared by, on the series' own
// scale. Missing when the model cannot be fitted there. kNoMemory out of memory.
DiagStatus heldOutError(const DiagArimaRequest* q, const ArimaxBuildState& s, int32_t h, double* out) {
  *out = kMissing;
  if (!s.finalModel || !s.finalData || h <= 0 || s.span.end - s.span.first < 4 * h) return DiagStatus::kDone;
  ArimaxModel* model = nullptr;
  if (arimaModelCopy(q->poolB, s.finalModel, &model) != ArimaStatus::kDone) return DiagStatus::kNoMemory;
  ArimaSpan fit = s.span;
  fit.end -= h;
  fit.lead = 0;
  ArimaEstimationOptions o = s.estimationOptions;
  build_detail::Fit f;
  ArimaxModel* start = nullptr;
  f.status = arimaEstimate(model, s.finalData, &fit, &o, q->poolB, q->poolC, &start, &f.fitted, &f.estimates);
  if (f.status == ArimaStatus::kNoMemory) return DiagStatus::kNoMemory;
  // A seasonal MA at its bound (a fixed season) forecasts as well as any: only a fit without
  // estimates or with inestimable parameters is passed over.
  if (f.status != ArimaStatus::kDone || !f.estimates || !f.estimates->detail ||
      f.estimates->detail->failure[kFailNotEstimable])
    return DiagStatus::kDone;
  ArimaSpan ahead = fit;
  ahead.lead = h;
  ArimaForecasts* fc = nullptr;
  const ArimaStatus rc = arimaForecast(f.fitted, s.finalData, &ahead, o.method, 0.05, q->poolB, q->poolC, &fc);
  if (rc == ArimaStatus::kNoMemory) return DiagStatus::kNoMemory;
  if (rc != ArimaStatus::kDone || !fc) return DiagStatus::kDone;
  double sse = 0;
  int32_t count = 0;
  for (int32_t t = fc->end; t < fc->end + h; ++t) {
    const double y = t < s.finalData->length ? s.finalData->dependent[t] : kMissing;
    if (numIsMissing(y) || numIsMissing(fc->predicted[t])) continue;
    sse += (y - fc->predicted[t]) * (y - fc->predicted[t]);
    ++count;
  }
  if (count >= h / 2 && std::isfinite(sse)) *out = sse / count;
  return DiagStatus::kDone;
}

// The events and inputs of the series screened and selected on the model identified for it;
// the kept ones, the noise orders the selection leaves and its outliers go into *out. kNoMemory
// out of memory or interrupted. With residualOut, what the kept regressors leave of the series
// (regressionResidual), or null; with heldOut, the built model's heldOutError over the last
// noiseHoldout values (missing when none is kept or it cannot be had).
DiagStatus arimaxBuild(const DiagArimaRequest* q, IdentControl* c, const IdentOrders* orders, const double* filled,
                       DiagArimaModel* out, double** residualOut = nullptr, double* heldOut = nullptr) {
  if (residualOut) *residualOut = nullptr;
  if (heldOut) *heldOut = kMissing;
  ArimaxBuildState s{};
  fillState(q, c, orders, &s);
  UrtControl urt = urtTemplate(q, q->n - q->holdout);
  TransformRequest request = inputTransformRequest(q);
  IdentControl identTemplate = *c;
  identTemplate.orders = nullptr;
  RegressorRecord *inputs = nullptr, *events = nullptr;
  // Inputs not tested for unit roots are differenced as the series is.
  UrtTestRecord dependent{};
  dependent.simpleDifferenceOrder = c->d;
  dependent.seasonalDifferenceOrder = c->seasonalD;
  dependent.differenceLags = c->differenceLags;
  const IdentStatus rc = identBuildArimax(
      q->series, &inputs, &events, q->seriesPool, static_cast<SeriesReader*>(q->reader), &s, &identTemplate,
      q->inputTransformCode != 0 ? &request : nullptr, &urt, &dependent, static_cast<EventRegistry*>(q->eventRegistry),
      static_cast<EventRequest*>(q->eventList), static_cast<const SeriesTimeIndex*>(q->timeInfo), q->poolB, q->poolC,
      q->poolD, filled, q->screened ? q->screenedCount : 0);
  hostPoolReset(q->poolB);
  hostPoolReset(q->poolC);
  hostPoolReset(q->poolD);
  if (rc == IdentStatus::kNoMemory || !inputs) return DiagStatus::kNoMemory;
  if (takeTables(q, inputs, events, rc, out) != DiagStatus::kDone) return DiagStatus::kNoMemory;
  takeBuiltDifferencing(inputs[0], rc, c->seasonalD, out);
  if (residualOut && !identFailed(rc) && out->inputsKept + out->eventsKept > 0 &&
      regressionResidual(q, s, filled, residualOut) != DiagStatus::kDone)
    return DiagStatus::kNoMemory;
  if (heldOut && !identFailed(rc) && out->inputsKept + out->eventsKept > 0) {
    const DiagStatus hs = heldOutError(q, s, noiseHoldout(q), heldOut);
    hostPoolReset(q->poolB);
    hostPoolReset(q->poolC);
    if (hs != DiagStatus::kDone) return hs;
  }
  // The flags of the model with its regressors, when it stands in place of the series' own.
  if (out->plain && (out->inputsKept + out->eventsKept > 0 || out->outlierStep == 1)) {
    std::copy(s.failureFlags.bytes, s.failureFlags.bytes + 15, out->failureFlags);
    std::copy(s.outlierFailureFlags.bytes, s.outlierFailureFlags.bytes + 15, out->outlierFailureFlags);
  }
  return DiagStatus::kDone;
}

// The regressors first, then the noise model of what they leave: the final model into *out
// (found 0 when it could not be fitted). fixedD, fixedSeasonalD: -1 tested, else the order.
DiagStatus arimaxFinal(const DiagArimaRequest* q, const IdentControl* c, const double* filled, int32_t fixedD,
                       int32_t fixedSeasonalD, const DiagArimaModel* first, DiagArimaModel* out,
                       double** residualOut = nullptr, double* heldOut = nullptr) {
  if (residualOut) *residualOut = nullptr;
  if (heldOut) *heldOut = kMissing;
  *out = DiagArimaModel{};
  out->transformCode = first->transformCode;
  out->transformParameter = first->transformParameter;
  out->transformOption = first->transformOption;
  out->season = q->season;
  out->estimationMethod = q->estimationMethod;
  out->identKernel = first->identKernel;
  out->statistic = out->criterion = kMissing;
  ArimaxBuildState s{};
  fillState(q, c, nullptr, &s);
  UrtControl urt = urtTemplate(q, q->n - q->holdout);
  IdentControl identTemplate = *c;
  identTemplate.orders = nullptr;
  RegressorRecord *inputs = nullptr, *events = nullptr;
  UrtTestRecord* tests = nullptr;
  IdentOrders* orders = nullptr;
  const IdentStatus rc =
      identFinalArimax(q->series, &inputs, &events, q->seriesPool, static_cast<SeriesReader*>(q->reader), &s,
                       &identTemplate, &urt, fixedD, fixedSeasonalD, static_cast<EventRegistry*>(q->eventRegistry),
                       static_cast<EventRequest*>(q->eventList), static_cast<const SeriesTimeIndex*>(q->timeInfo),
                       q->poolB, q->poolC, q->poolD, filled, q->screened ? q->screenedCount : 0, &tests, &orders);
  hostPoolReset(q->poolB);
  hostPoolReset(q->poolC);
  hostPoolReset(q->poolD);
  if (rc == IdentStatus::kNoMemory || !inputs) return DiagStatus::kNoMemory;
  // The unit-root tests of what the regressors leave: the final set of tables.
  if (UrtControl* finalUrt = s.finalUrt) {
    bool printable = false;
    out->emptyTests += markEmptyTests(*finalUrt, finalUrt->dfTest, finalUrt->seasonalTest, &printable);
    if (printable && q->printLevel == 2 && q->output)
      identReportTables(finalUrt, nullptr, static_cast<WybObject*>(q->output), 1, 1);
    takeUnitRoots(*finalUrt, finalUrt->dfTest, finalUrt->seasonalTest, finalUrt->differencedSeasonalityTest,
                  &out->unitRoots);
  }
  std::copy(s.failureFlags.bytes, s.failureFlags.bytes + 15, out->failureFlags);
  std::copy(s.outlierFailureFlags.bytes, s.outlierFailureFlags.bytes + 15, out->outlierFailureFlags);
  // A failed final pass leaves no model: none of its regressors is listed as selected.
  if (takeTables(q, inputs, events, identFailed(rc) ? rc : IdentStatus::kDone, out) != DiagStatus::kDone)
    return DiagStatus::kNoMemory;
  const RegressorRecord& m = inputs[0];
  out->d = m.differenceOrder;
  out->seasonalD = m.seasonalDifferenceOrder;
  if (identFailed(rc) || !orders) {
    out->status = DiagArimaStatus::kNotEstimated;
    out->regressorStatus = identStatusCode(rc);
    return DiagStatus::kDone;
  }
  // The final model stands also when nothing was kept: the noise model of the series alone.
  out->found = 1;
  takeModel(m, 2, out);
  takeBuiltDifferencing(m, rc, m.seasonalDifferenceOrder, out);
  out->arLags = out->maLags = nullptr;  // every lag up to the orders
  out->criterion = m.criterion;
  if (residualOut && heldOut && out->inputsKept + out->eventsKept > 0) {
    if (regressionResidual(q, s, filled, residualOut) != DiagStatus::kDone) return DiagStatus::kNoMemory;
    const DiagStatus hs = heldOutError(q, s, noiseHoldout(q), heldOut);
    hostPoolReset(q->poolB);
    hostPoolReset(q->poolC);
    if (hs != DiagStatus::kDone) return hs;
  }
  return DiagStatus::kDone;
}

}  // namespace

DiagStatus diagArimaxScreen(const DiagArimaRequest* q, DiagArimaModel* out) {
  *out = DiagArimaModel{};
  out->statistic = out->criterion = kMissing;
  if (q->inputCount + q->eventCount == 0 || q->n - q->holdout < 3) return DiagStatus::kDone;
  const double* filled = filledSeries(q);
  if (!filled) return DiagStatus::kNoMemory;
  // No model of the series stands behind the screening: each regressor is tried against the
  // series' mean, undifferenced, and every fit that succeeds improves on none.
  IdentControl c{};
  baseControl(q, diagIdentMethod(q->method), &c);
  c.workPool = q->seriesPool;
  ArimaxBuildState s{};
  fillState(q, &c, nullptr, &s);
  s.screeningOnly = 1;
  // An input's delay is read from the cross-correlations of the two series made stationary:
  // the input by its own tests, the series by its own (their tables are not printed again).
  // Against the undifferenced level of a trending series no lag of a leading indicator stands
  // out, and the input would be dropped as not causal.
  DiagArimaRequest quiet = *q;
  quiet.printLevel = 0;
  DiagArimaModel tests{};
  int32_t d = 0, seasonalD = 0;
  if (seriesDifferencing(&quiet, q->series, filled, &d, &seasonalD, &tests) != DiagStatus::kDone ||
      differenceLags(d, seasonalD, q->season, q->seriesPool, &s.dependentDifferencing) != DiagStatus::kDone)
    return DiagStatus::kNoMemory;
  UrtControl urt = urtTemplate(q, q->n - q->holdout);
  TransformRequest request = inputTransformRequest(q);
  RegressorRecord *inputs = nullptr, *events = nullptr;
  const IdentStatus rc =
      identBuildArimax(q->series, &inputs, &events, q->seriesPool, static_cast<SeriesReader*>(q->reader), &s, &c,
                       q->inputTransformCode != 0 ? &request : nullptr, &urt, nullptr,
                       static_cast<EventRegistry*>(q->eventRegistry), static_cast<EventRequest*>(q->eventList),
                       static_cast<const SeriesTimeIndex*>(q->timeInfo), q->poolB, q->poolC, q->poolD, filled, 0);
  hostPoolReset(q->poolB);
  hostPoolReset(q->poolC);
  hostPoolReset(q->poolD);
  if (rc == IdentStatus::kNoMemory || !inputs) return DiagStatus::kNoMemory;
  return takeTables(q, inputs, events, IdentStatus::kDone, out);
}

DiagCellStatus diagArimaFlagStatus(const uint8_t flags[15]) {
  // The first byte set in this order decides; bytes 7 to 10 do not count.
  using S = DiagCellStatus;
  struct Rule {
    int32_t byte;
    DiagCellStatus status;
  };
  constexpr Rule kRules[] = {{0, S::kNoMemory},       {1, S::kNoMemory},        {2, S::kNotEnoughData},
                             {3, S::kNoVariance},     {4, S::kNoVariance},      {5, S::kUnstableModel},
                             {6, S::kSingularity},    {11, S::kMayNotConverge}, {12, S::kNoStartValues},
                             {13, S::kSingularity},   {14, S::kSingularity}};
  for (const Rule& r : kRules)
    if (flags[r.byte]) return r.status;
  return S::kOk;
}

const DiagIdentMethodRow* diagIdentMethod(int32_t code) {
  for (const DiagIdentMethodRow& row : kMethods)
    if (row.code == code) return &row;
  return diagIdentMethod(kDefaultMethod);
}

namespace {

// The noise model identified on what the kept regressors leave, as for a series of its own;
// seasonalD -1 tests the seasonal difference, else takes that order. *noise found 0 when none.
DiagStatus residualNoise(const DiagArimaRequest* q, const double* residual, int32_t d, int32_t seasonalD,
                         DiagArimaModel* noise) {
  DiagArimaRequest own = *q;
  own.series = own.filled = residual;
  own.screened = nullptr;
  own.screenedFilled = nullptr;
  own.screenedIndices = nullptr;
  own.screenedCount = 0;
  own.n = q->n - q->holdout;
  own.holdout = 0;
  own.transformCode = 0;
  own.transformParameter = 0;
  own.inputCount = own.eventCount = 0;
  own.maxOutliers = 0;
  own.printLevel = 0;
  own.output = nullptr;
  own.finalOut = nullptr;
  if (d >= 0) {
    own.difMode = 2;
    own.difOrder = d;
  }
  if (seasonalD >= 0) {
    own.seasonalDifMode = 2;
    own.seasonalDifOrder = seasonalD;
  }
  *noise = DiagArimaModel{};
  return diagArimaIdentify(&own, noise);
}

// The regressors screened and selected anew on the noise model `noise` into *second; *same
// when that keeps exactly the events and inputs of *out in the same form (the first pass chose
// them: the second only gives them their noise model). heldOut as arimaxBuild's. kNoMemory out of memory.
DiagStatus buildOnNoise(const DiagArimaRequest* q, const IdentControl& c, const IdentOrders& orders,
                        const double* filled, const DiagArimaModel& noise, const DiagArimaModel& out,
                        DiagArimaModel* second, bool* same, double* heldOut) {
  *same = false;
  IdentControl again = c;
  if (differenceLags(noise.d, noise.seasonalD, q->season, q->seriesPool, &again.differenceLags) != DiagStatus::kDone)
    return DiagStatus::kNoMemory;
  again.d = noise.d;
  again.seasonalD = noise.seasonalD;
  IdentOrders* o = poolArray<IdentOrders>(q->seriesPool, 1);
  if (!o) return DiagStatus::kNoMemory;
  *o = orders;
  o->noIntercept = noise.noIntercept;
  o->p = noise.p;
  o->q = noise.q;
  o->arLagCount = noise.arLagCount;
  o->maLagCount = noise.maLagCount;
  o->arLags = poolArray<int32_t>(q->seriesPool, std::max(noise.arLagCount, 1));
  o->maLags = poolArray<int32_t>(q->seriesPool, std::max(noise.maLagCount, 1));
  if (!o->arLags || !o->maLags) return DiagStatus::kNoMemory;
  if (noise.arLags) std::copy(noise.arLags, noise.arLags + noise.arLagCount, o->arLags);
  else o->arLags = nullptr;
  if (noise.maLags) std::copy(noise.maLags, noise.maLags + noise.maLagCount, o->maLags);
  else o->maLags = nullptr;
  o->seasonalP = noise.seasonalP;
  o->seasonalQ = noise.seasonalQ;
  o->seasonalArCount = noise.seasonalArCount;
  o->seasonalMaCount = noise.seasonalMaCount;
  o->d = noise.d;
  o->seasonalD = noise.seasonalD;
  o->outliers = OutlierList{};
  // The series' own criterion and statistic were had on another noise model.
  o->criterion = std::numeric_limits<double>::max();
  o->statistic = kMissing;
  *second = *out.plain;
  second->plain = out.plain;
  if (arimaxBuild(q, &again, o, filled, second, nullptr, heldOut) == DiagStatus::kNoMemory)
    return DiagStatus::kNoMemory;
  if (second->regressorStatus != 0 || second->inputsKept + second->eventsKept == 0) return DiagStatus::kDone;
  // The same regressors, each kept one at its delay and with no numerator or denominator term
  // it did not have.
  auto differs = [](const DiagRegressor& a, const DiagRegressor& b) {
    return a.selected != b.selected ||
           (a.selected == '1' && (a.delay != b.delay || a.numeratorOrder > b.numeratorOrder ||
                                  a.denominatorOrder > b.denominatorOrder));
  };
  for (int32_t i = 0; i < q->inputCount; ++i)
    if (differs(second->inputs[i], out.inputs[i])) return DiagStatus::kDone;
  for (int32_t e = 0; e < q->eventCount; ++e)
    if (differs(second->events[e], out.events[e])) return DiagStatus::kDone;
  second->d = noise.d;
  *same = true;
  return DiagStatus::kDone;
}

bool sameNoiseOrders(const DiagArimaModel& a, const DiagArimaModel& b) {
  return a.d == b.d && a.seasonalD == b.seasonalD && a.p == b.p && a.q == b.q && a.seasonalP == b.seasonalP &&
         a.seasonalQ == b.seasonalQ && a.noIntercept == b.noIntercept;
}

// The series' differencing and noise orders were identified before its regressors were known:
// a season that strong regressors hide (a promotion lifting sales by half their level against a
// season of a tenth) is not seen in them, and the tests on what the regressors leave are
// themselves fragile there (a fixed season passes a seasonal unit-root test or fails it by a
// hair). So the noise models compete once the regressors are chosen: the one built, the one
// identified on what the kept regressors leave (residual), and those with a seasonal
// difference; of those that keep exactly the same regressors, the one whose forecasts of the
// last season, from a fit before it, err least replaces *out (heldOut: the built one's).
// A series too short for that hold-out takes the residual's noise model only when it finds a
// season the series' own model lacks. kNoMemory out of memory.
DiagStatus reconsiderNoise(const DiagArimaRequest* q, const IdentControl& c, const IdentOrders& orders,
                           const double* filled, const double* residual, double heldOut, DiagArimaModel* out) {
  DiagArimaModel noise{};
  if (residualNoise(q, residual, -1, -1, &noise) != DiagStatus::kDone) return DiagStatus::kNoMemory;
  if (numIsMissing(heldOut)) {
    if (!noise.found) return DiagStatus::kDone;
    // Only a season the series' own tests missed: elsewhere the noise model stands as identified.
    const bool seasonalNoise = noise.seasonalD + noise.seasonalP + noise.seasonalQ > 0;
    const bool seasonalOwn = c.seasonalD + orders.seasonalP + orders.seasonalQ > 0;
    if (q->season <= 1 || !seasonalNoise || seasonalOwn) return DiagStatus::kDone;
    DiagArimaModel second{};
    bool same = false;
    if (buildOnNoise(q, c, orders, filled, noise, *out, &second, &same, nullptr) != DiagStatus::kDone)
      return DiagStatus::kNoMemory;
    if (same) *out = second;
    return DiagStatus::kDone;
  }
  // The seasonal difference only where it is tested, not where the user set the differencing:
  // with the simple difference tested, and, where that came with one, without it, the level's
  // drift in a constant.
  DiagArimaModel seasonal{}, seasonalLevel{};
  if (q->seasonalDifMode == 1 && (!noise.found || noise.seasonalD == 0) &&
      residualNoise(q, residual, -1, 1, &seasonal) != DiagStatus::kDone)
    return DiagStatus::kNoMemory;
  const DiagArimaModel& withSeason = noise.found && noise.seasonalD > 0 ? noise : seasonal;
  if (q->seasonalDifMode == 1 && q->difMode == 1 && q->noIntercept == 0 && (!withSeason.found || withSeason.d > 0)) {
    if (residualNoise(q, residual, 0, 1, &seasonalLevel) != DiagStatus::kDone) return DiagStatus::kNoMemory;
    seasonalLevel.noIntercept = 0;
  }
  const DiagArimaModel incumbent = *out;
  double best = heldOut;
  for (const DiagArimaModel* candidate : {&noise, &seasonal, &seasonalLevel}) {
    if (!candidate->found || sameNoiseOrders(*candidate, incumbent)) continue;
    DiagArimaModel second{};
    bool same = false;
    double error = kMissing;
    if (buildOnNoise(q, c, orders, filled, *candidate, incumbent, &second, &same, &error) != DiagStatus::kDone)
      return DiagStatus::kNoMemory;
    // A seasonal MA under a seasonal difference goes to its bound on a fixed season, and the
    // regressors' fits beside it fail as unstable: the seasonal AR carries that season too.
    if (!same && candidate->seasonalD > 0 && candidate->seasonalQ > 0 && candidate->seasonalP == 0) {
      DiagArimaModel ar = *candidate;
      ar.seasonalP = ar.seasonalArCount = 1;
      ar.seasonalQ = ar.seasonalMaCount = 0;
      if (buildOnNoise(q, c, orders, filled, ar, incumbent, &second, &same, &error) != DiagStatus::kDone)
        return DiagStatus::kNoMemory;
    }
    if (same && !numIsMissing(error) && error < best) {
      best = error;
      *out = second;
    }
  }
  return DiagStatus::kDone;
}

// Whether a regressor of the differenced model (differenced > 0) was left out because its fit
// drove an MA estimate to its bound.
bool maBoundRefusal(const DiagArimaModel& m, int32_t differenced) {
  if (differenced <= 0) return false;
  for (const bool inputs : {false, true}) {
    const DiagRegressor* rows = inputs ? m.inputs : m.events;
    const int32_t count = inputs ? m.inputCount : m.eventCount;
    for (int32_t k = 0; rows && k < count; ++k)
      if (rows[k].selected != '1' && rows[k].status == DiagCellStatus::kUnstableModel &&
          static_cast<UnstableCause>(rows[k].unstableCause & ~kUnstableCausePlainFailedToo) == UnstableCause::kMaBound)
        return true;
  }
  return false;
}

}  // namespace

DiagStatus diagArimaIdentify(const DiagArimaRequest* q, DiagArimaModel* out) {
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
    out->status = DiagArimaStatus::kTooFew;
    return DiagStatus::kDone;
  }
  const double* filled = filledSeries(q);
  if (!filled) return DiagStatus::kNoMemory;
  // What the tests and the identification read: the series, or its cleaned copy (filled over
  // the fitted span; the hold-out as read).
  const double* screened = q->series;
  const double* screenedFilled = filled;
  if (q->screened && q->screenedFilled) {
    (void)identFillMissing(q->screened, fitted, 0.9, q->screenedFilled);
    std::copy(q->series + fitted, q->series + q->n, q->screenedFilled + fitted);
    screened = q->screened;
    screenedFilled = q->screenedFilled;
  }

  // Differencing: tested, none or fixed, at lag 1 and at the season.
  const bool seasonal = q->season > 1;
  const bool testD = q->difMode == 1;
  const bool testSD = seasonal && q->seasonalDifMode == 1;
  const int32_t fixedD = q->difMode == 2 ? std::clamp(q->difOrder, 0, 2) : 0;
  const int32_t fixedSD = seasonal && q->seasonalDifMode == 2 ? std::clamp(q->seasonalDifOrder, 0, 2) : 0;
  int32_t d = 0, seasonalD = 0;
  if (seriesDifferencing(q, screened, screenedFilled, &d, &seasonalD, out) != DiagStatus::kDone)
    return DiagStatus::kNoMemory;

  IdentControl c{};
  baseControl(q, method, &c);
  if (differenceLags(d, seasonalD, q->season, q->seriesPool, &c.differenceLags) != DiagStatus::kDone)
    return DiagStatus::kNoMemory;
  // The seasonal AR or MA model that would take the seasonal structure off first is one of the
  // seasonal fits passed over past the budget.
  out->seasonalTermsPassedOver = diagSeasonalTermsOverBudget(q->season, fitted) ? 1 : 0;
  c.ambiguousDifference = out->seasonalTermsPassedOver ? 0 : out->ambiguousDifference;
  c.d = d;
  c.seasonalD = seasonalD;
  // One outlier test per fitted time point.
  c.outlierSigLevel = perPointLevel(q->outlierSigLevel, fitted);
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
    if (!c.temporaryLengths) return DiagStatus::kNoMemory;
    for (int32_t l : lengths)
      if (l <= std::max(q->season, 4) && l < fitted / 2) c.temporaryLengths[c.temporaryLengthCount++] = l;
    if (c.temporaryLengthCount == 0) c.outlierTemporary = 0;
  }
  c.selectionMode = q->selectionMode;
  c.selectSigLevel = q->selectSigLevel;
  c.printMode = q->printLevel == 2 && q->output ? 2 : 0;  // keeps the tables for the report
  c.workPool = q->seriesPool;
  IdentOrders* orders = nullptr;
  c.seriesPrepMode = q->screened ? q->seriesPrepMode : 0;
  const IdentStatus rc =
      identArimaOrders(&c, q->series, &orders, q->seriesPool, nullptr, q->poolB, screened, screenedFilled,
                       q->screened ? q->screenedIndices : nullptr, q->screened ? q->screenedCount : 0, q->poolC);
  if (rc != IdentStatus::kNoMemory && c.printMode == 2 && orders && orders->status == TentativeOrderStatus::kFound)
    identReportTables(nullptr, &c, static_cast<WybObject*>(q->output), 2, 0);
  if (c.scanWork || c.esacfWork || c.minicWork) identReportTables(nullptr, &c, nullptr, 3, 0);
  hostPoolReset(q->poolB);
  hostPoolReset(q->poolC);
  if (rc == IdentStatus::kNoMemory) return DiagStatus::kNoMemory;
  out->d = d;
  out->seasonalD = seasonalD;
  if (orders) {
    out->tentativeStatus = identDetailOf(orders->status);
    out->tentativeP = orders->tentativeP;
    out->tentativeQ = orders->tentativeQ;
    out->cappedP = orders->cappedP;
    out->cappedQ = orders->cappedQ;
  }
  // A kernel that gave no table leaves the fallback orders, which the refinement has worked
  // on like any others: the model stands when it could be estimated.
  if (rc == IdentStatus::kSeriesUnusable) {
    out->status = c.statusFlags.bytes[4] ? DiagArimaStatus::kNoVariation : DiagArimaStatus::kTooFew;
    return DiagStatus::kDone;
  }
  if (!orders || (orders->criterion == std::numeric_limits<double>::max() && numIsMissing(orders->statistic))) {
    out->status = DiagArimaStatus::kNotEstimated;
    return DiagStatus::kDone;
  }
  std::copy(c.statusFlags.bytes, c.statusFlags.bytes + 15, out->failureFlags);
  std::copy(c.estimateFlags.bytes, c.estimateFlags.bytes + 15, out->outlierFailureFlags);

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
  out->identifiedP = orders->p;
  out->identifiedQ = orders->q;
  out->identifiedSeasonalD = out->seasonalD;
  out->identifiedStatistic = orders->statistic;
  out->outlierCount = orders->outliers.count;
  out->outlierType = orders->outliers.type;
  out->outlierTime = orders->outliers.timeIndex;
  out->outlierLength = orders->outliers.length;
  out->outlierEstimate = orders->outliers.estimate;
  out->outlierChiSquare = orders->outliers.chiSquare;
  out->outlierPValue = orders->outliers.pValue;
  // SEASON=(DIF=2): the model with outliers keeps the seasonal difference of their search.
  if (withOutliers && orders->outlierSeasonalDifference) out->seasonalD = 1;
  takeRefusal(orders->refusedOutlier, 0, out);
  if (q->inputCount + q->eventCount == 0) return DiagStatus::kDone;
  // The series' model first, then its regressors; and, asked for, the regressors first.
  const DiagArimaModel plain = *out;
  auto* kept = poolArray<DiagArimaModel>(q->seriesPool, 1);
  if (!kept) return DiagStatus::kNoMemory;
  *kept = plain;
  out->plain = kept;
  if (q->identifyMode != 1) {
    double* residual = nullptr;
    double heldOut = kMissing;
    if (arimaxBuild(q, &c, orders, filled, out, &residual, &heldOut) == DiagStatus::kNoMemory)
      return DiagStatus::kNoMemory;
    if (residual && reconsiderNoise(q, c, *orders, filled, residual, heldOut, out) == DiagStatus::kNoMemory)
      return DiagStatus::kNoMemory;
  }
  // A regressor whose fit drives an MA estimate of the differenced model to its bound is the
  // difference cancelling against it: once the regressor is in, the series needs no difference
  // (Nile's 1899 shift on ARIMA(0,1,1)). The model that takes the regressors first, and tests
  // the differencing of what they leave, is identified beside it as IDENTIFY=BOTH does.
  out->regressorsFirstAdded =
      q->identifyMode == 0 && q->boundAddsRegressorsFirst && maBoundRefusal(*out, c.d + c.seasonalD);
  if ((q->identifyMode != 0 || out->regressorsFirstAdded) && q->finalOut) {
    const int32_t finalD = testD ? -1 : fixedD;
    const int32_t finalSeasonalD = testSD ? -1 : fixedSD;
    double* residual = nullptr;
    double heldOut = kMissing;
    if (arimaxFinal(q, &c, filled, finalD, finalSeasonalD, &plain, q->finalOut, &residual, &heldOut) ==
        DiagStatus::kNoMemory)
      return DiagStatus::kNoMemory;
    // The regressors-first model's noise was identified on what its regressors leave, by the same
    // fragile tests: it competes with the other noise models on the last season too, the tables
    // of its own differencing tests and its outlier step kept for the listing and the notes.
    if (residual && !numIsMissing(heldOut)) {
      DiagArimaModel* fin = q->finalOut;
      const DiagArimaModel before = *fin;
      fin->plain = kept;  // the base of the candidates' building
      if (reconsiderNoise(q, c, *orders, filled, residual, heldOut, fin) == DiagStatus::kNoMemory)
        return DiagStatus::kNoMemory;
      fin->plain = before.plain;
      fin->outlierStep = before.outlierStep;
      fin->unitRoots = before.unitRoots;
      fin->emptyTests = before.emptyTests;
    }
  }
  return DiagStatus::kDone;
}

}  // namespace qtx
