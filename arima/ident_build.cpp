// The model building of a series with events and inputs: every candidate is screened alone
// against the series' ARIMA model, each surviving input gets its transformation, differencing,
// delay and transfer function, and the survivors, ranked by their own criterion, go to the
// joint selection.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "arima/build.h"
#include "arima/build_detail.h"
#include "arima/internal.h"
#include "arima/transform.h"
#include "smoothing/idm_series.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/order.h"

namespace qtx {
namespace {

using arima_detail::kDblMax;
using arima_detail::missing;
using arima_detail::poolArray;
using namespace build_detail;

constexpr double kSweepTolerance = kSqrtHalfEpsilon;
constexpr double kExtreme = 1e38;

char* flagAt(RegressorRecord* table, int32_t i) { return &table[0].regressorFlags[i + 1]; }
void setStatus(RegressorRecord* table, int32_t i, CandidateStatus status) {
  table[0].regressorStatus[i] = candidateCode(status);
}
void drop(RegressorRecord* table, int32_t i, CandidateStatus status) {
  *flagAt(table, i) = '0';
  setStatus(table, i, status);
}

// The n values of an axis from the series' start, missing where the axis ends.
void fromStart(const ArimaxBuildState* s, const double* values, int64_t count, double* out) {
  for (int32_t t = 0; t < s->seriesLength; ++t) {
    const int64_t at = int64_t{s->startIndex} + t;
    out[t] = at >= 0 && at < count ? values[at] : kMissing;
  }
}

// Constant over the estimation span (every present value equal, or none present).
bool constantOver(const double* x, int32_t n) {
  double first = kMissing;
  for (int32_t t = 0; t < n; ++t) {
    if (missing(x[t])) continue;
    if (missing(first)) first = x[t];
    else if (x[t] != first) return false;
  }
  return true;
}

}  // namespace

IdentStatus identMarkCollinear(double* const* columns, int32_t m, int32_t rows, bool withConstant, char* flags,
                               HostPool* pool) {
  if (m <= 0) return IdentStatus::kDone;
  const int32_t lead = withConstant ? 1 : 0, dim = m + lead;
  double* cross = poolArray<double>(pool, int64_t{dim} * (dim + 1) / 2);
  double* x = poolArray<double>(pool, dim);
  double* work = poolArray<double>(pool, 2 * int64_t{dim} + 2);
  char* swept = poolArray<char>(pool, dim + 1);
  if (!cross || !x || !work || !swept) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  for (int32_t t = 0; t < rows; ++t) {
    if (withConstant) x[0] = 1;
    bool complete = true;
    for (int32_t j = 0; j < m && complete; ++j) {
      x[j + lead] = columns[j][t];
      complete = !missing(x[j + lead]);
    }
    if (complete) numPackedRank1Update(x, dim, 1.0, cross);
  }
  urtSweepLeading(cross, dim, dim, swept, kSweepTolerance, work);
  for (int32_t j = 0; j < m; ++j) flags[j] = swept[j + lead] == '1' ? '1' : '0';
  return IdentStatus::kDone;
}

namespace {

// The candidate model's noise part: the base model's intercept and ARMA orders.
IdentStatus baseNoise(ArimaxBuildState* s, HostPool* pool) {
  ArimaNoiseModel* noise = s->candidateModel->noise;
  noise->noIntercept = static_cast<uint8_t>(s->noIntercept);
  noise->mu = kMissing;
  if (identLagFactors(s->arOrder, s->arOrder, nullptr, s->seasonalArOrder, s->seasonalArOrder, pool,
                      &noise->arFactorCount, &noise->arFactors, s->seasonLength) != IdentStatus::kDone ||
      identLagFactors(s->maOrder, s->maOrder, nullptr, s->seasonalMaOrder, s->seasonalMaOrder, pool,
                      &noise->maFactorCount, &noise->maFactors, s->seasonLength) != IdentStatus::kDone)
    return IdentStatus::kNoMemory;
  return IdentStatus::kDone;
}

struct SingleTest {
  CandidateStatus allocationFailure, varianceFailure, estimationFailure;  // statuses of the three failures
};

// An input of rare demands (its median interval between nonzero values reaches the threshold)
// has no transfer function to identify: it enters as a plain regression. Reads workSeries over
// the estimation span; the demand series lives in p1, which is emptied.
bool intermittentInput(const ArimaxBuildState* s, HostPool* p1) {
  if (!(s->intermittencyThreshold > 0) || s->estimationLength <= 0) return false;
  IdmDemandSeries* demand = nullptr;
  bool intermittent = false;
  if (!idmSeriesFailed(idmDemandSeriesCreate(p1, p1, 0, 0, nullptr, "B", 0, &demand)) && demand &&
      !idmSeriesFailed(idmDemandSeriesBuild(demand, s->estimationLength, s->workSeries, nullptr, nullptr,
                                            s->intermittencyBase, 0, 0))) {
    double measure = kMissing;
    // A series without demands leaves the measure missing.
    (void)idmDemandClass(demand, 0, &measure, nullptr);
    intermittent = !missing(measure) && measure >= s->intermittencyThreshold && demand->demandCount > 1;
  }
  hostPoolReset(p1);
  return intermittent;
}

// One regressor alone in the candidate model with the base noise model: kept (true) or
// dropped with its status. The criterion of a fit that counts goes to *criterion.
bool singleTest(ArimaxBuildState* s, const double* column, const DelayDifference& lags, int32_t required,
                const SingleTest& codes, HostPool* pool, double* criterion, CandidateStatus* status,
                bool* outOfMemory) {
  *criterion = kDblMax;
  ArimaxModel* model = s->candidateModel;
  ArimaxData* data = s->candidateData;
  std::memcpy(data->inputs[0], column, sizeof(double) * static_cast<size_t>(s->seriesLength));
  model->inputCount = data->inputCount = 1;
  TransferFunction& slot = model->inputs[0];
  *slot.difference = lags;
  slot.difference->delay = 0;
  slot.transform = 0;
  slot.parameter = 0;
  slot.option = 2;
  slot.numeratorPolyConstant = kMissing;
  slot.numeratorFactorCount = slot.denominatorFactorCount = 0;
  slot.numerator = slot.denominator = nullptr;
  auto done = [&](bool keep) {
    hostPoolReset(pool);
    return keep;
  };
  if (constantOver(column, s->estimationLength)) {
    *status = codes.varianceFailure;
    return done(false);
  }
  // A regressor the series' differences take out whole (a monthly CHRISTMAS is December every
  // year, which the seasonal difference removes) leaves nothing to fit: it goes as one that
  // does not vary, not as a failed fit.
  if (lags.numFactors > 0) {
    double* differenced = poolArray<double>(pool, s->estimationLength > 0 ? s->estimationLength : 1);
    if (!differenced) {
      *outOfMemory = true;
      *status = codes.allocationFailure;
      return done(false);
    }
    int32_t length = 0;
    identDifferenceCopy(column, s->estimationLength, differenced, &length, &lags);
    bool zero = length > 0;
    for (int32_t t = s->estimationLength - length; zero && t < s->estimationLength; ++t)
      zero = missing(differenced[t]) || differenced[t] == 0;
    if (zero) {
      *status = codes.varianceFailure;
      return done(false);
    }
  }
  if (baseNoise(s, pool) != IdentStatus::kDone) {
    *outOfMemory = true;
    *status = codes.allocationFailure;
    return done(false);
  }
  ArimaSpan span = s->span;
  ArimaEstimationOptions options = s->estimationOptions;
  ArimaxModel *start = nullptr, *fitted = nullptr;
  ArimaEstimates* e = nullptr;
  const ArimaStatus rc = arimaEstimate(model, data, &span, &options, pool, pool, &start, &fitted, &e);
  if (e && e->detail) identFailureFlagsCopy(e->detail->failure, &s->failureFlags);
  if (rc != ArimaStatus::kDone || !e || !e->fit || !e->detail) {
    // Only the failure byte is wanted here: the candidate is dropped with its own status.
    if (rc != ArimaStatus::kDone) (void)identStatusToFlags(rc, &s->failureFlags);
    *status = codes.estimationFailure;
    return done(false);
  }
  // Screening for the unobserved components model fits the regressor on the series' mean
  // alone, a model the UCM does not fit: a trend or a season would swamp a real event there
  // and drop it before the UCM tests it against its own level. Only a regressor that cannot
  // be fitted goes here.
  if (s->screeningOnly) return done(true);
  const double c = s->infoCriterion == 1 ? e->fit->aic : e->fit->sbc;
  const int32_t last = e->detail->parameterCount - 1;
  const double p = last >= 0 && e->detail->pValues ? e->detail->pValues[last] : kMissing;
  if (!missing(p) && p > s->significance) {
    *status = CandidateStatus::kInsignificant;
    if (required != 1) return done(false);
  }
  *criterion = missing(c) ? kDblMax : c;
  const double base = s->baseCriterion;
  const bool improves = *criterion <= base && (base == 0 || (base - *criterion) / std::fabs(base) >= s->improvementTolerance);
  if (!improves) {
    *status = CandidateStatus::kNotImproved;
    if (required == 0) return done(false);
  }
  return done(true);
}

// The identification control of a series of its own (an input, or the residuals of the
// regressors): the template's options with the series' differencing and transformation, no
// hold-out, no outlier search and no tables.
void ownSeriesControl(IdentControl* c, const IdentControl* identTemplate, int32_t d, int32_t seasonalD, int32_t code,
                      double parameter, int32_t option, int32_t length) {
  *c = identTemplate ? *identTemplate : IdentControl{};
  c->d = d;
  c->seasonalD = seasonalD;
  c->transformCode = code;
  c->transformParameter = parameter;
  c->transformOption = option;
  c->length = c->usableLength = length;
  c->holdout = 0;
  c->maxOutliers = 0;
  c->outlierDetect = 0;
  c->printMode = 0;
  c->scanWork = nullptr;
  c->esacfWork = nullptr;
  c->minicWork = nullptr;
}

IdentStatus setUpTables(ArimaxBuildState* s, HostPool* p0, int32_t capacity) {
  const int32_t K = s->inputCount, E = s->eventCount;
  RegressorRecord* inputs = poolArray<RegressorRecord>(p0, std::max(K, 1));
  if (!inputs) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  // Lag lists hold as many lags as the largest order the search may give.
  const int32_t lagRoom = std::max({2, s->maxNumeratorOrder, s->maxDenominatorOrder});
  if (K > 0) {
    inputs[0].regressorFlags = poolArray<char>(p0, K + 2);
    inputs[0].regressorStatus = poolArray<int32_t>(p0, K);
    inputs[0].unstableCause = poolArray<uint8_t>(p0, K);
    inputs[0].writtenT = poolArray<double>(p0, K);
    for (int32_t i = 0; i < K; ++i) {
      inputs[i].numeratorLags = poolArray<int32_t>(p0, lagRoom);
      inputs[i].denominatorLags = poolArray<int32_t>(p0, lagRoom);
    }
  }
  RegressorRecord& first = inputs[0];
  first.arLags = poolArray<int32_t>(p0, std::max(s->arOrder, 1));
  first.maLags = poolArray<int32_t>(p0, std::max(s->maOrder, 1));
  if (first.arLags)
    for (int32_t j = 0; j < s->arOrder; ++j) first.arLags[j] = j + 1;
  if (first.maLags)
    for (int32_t j = 0; j < s->maOrder; ++j) first.maLags[j] = j + 1;
  first.arLagCount = s->arOrder;
  first.maLagCount = s->maOrder;
  first.seasonalArCount = s->seasonalArOrder;
  first.seasonalMaCount = s->seasonalMaOrder;
  if (capacity > 0) {
    OutlierList& o = first.outliers;
    o.capacity = capacity;
    o.timeIndex = poolArray<int32_t>(p0, capacity);
    o.length = poolArray<int32_t>(p0, capacity);
    o.type = poolArray<uint8_t>(p0, capacity);
    o.estimate = poolArray<double>(p0, capacity);
    o.pValue = poolArray<double>(p0, capacity);
    o.chiSquare = poolArray<double>(p0, capacity);
  }
  RegressorRecord* events = nullptr;
  if (E > 0) {
    events = poolArray<RegressorRecord>(p0, E);
    if (events) {
      events[0].regressorFlags = poolArray<char>(p0, E + 2);
      events[0].regressorStatus = poolArray<int32_t>(p0, E);
      events[0].unstableCause = poolArray<uint8_t>(p0, E);
      events[0].writtenT = poolArray<double>(p0, E);
    }
  }
  if (hostConditionPending() ||
      (K > 0 && (!first.regressorFlags || !first.regressorStatus || !first.unstableCause || !first.writtenT)) ||
      (E > 0 && (!events || !events[0].regressorFlags || !events[0].regressorStatus || !events[0].unstableCause ||
                 !events[0].writtenT)))
    return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  for (int32_t i = 0; i < K; ++i) first.writtenT[i] = kMissing;
  for (int32_t e = 0; e < E; ++e) events[0].writtenT[e] = kMissing;
  if (K > 0) {
    first.regressorFlags[0] = ' ';
    std::memset(first.regressorFlags + 1, '1', static_cast<size_t>(K));
  }
  if (E > 0) {
    events[0].regressorFlags[0] = ' ';
    std::memset(events[0].regressorFlags + 1, '1', static_cast<size_t>(E));
  }
  for (int32_t i = 0; i < K; ++i) inputs[i].transformOption = 2;
  for (int32_t e = 0; e < E; ++e) events[e].transformOption = 2;
  s->inputTable = inputs;
  s->eventTable = events;
  return IdentStatus::kDone;
}

// What the stages of one model building share: its inputs, pools, and what an earlier stage
// leaves for a later one.
struct BuildStages {
  ArimaxBuildState* s;
  SeriesReader* reader;
  const IdentControl* identTemplate;
  const TransformRequest* request;
  const UrtControl* urtControl;
  const UrtTestRecord* differencingTemplate;
  EventRegistry* registry;
  EventRequest* eventList;
  const SeriesTimeIndex* timeInfo;
  HostPool *p0, *p1, *p2, *p3;
  const double* filledDependent;
  // A regressor tested alone is differenced like the dependent.
  DelayDifference stateLags{};
  double** eventColumns = nullptr;
  double** inputColumns = nullptr;
  CcfWork* ccf = nullptr;
};

// The candidate model: the dependent with one regressor slot, differenced like the dependent.
IdentStatus candidateSetUp(BuildStages& b) {
  ArimaxBuildState* s = b.s;
  const int32_t n = s->seriesLength;
  if (const IdentStatus rc = identModelAlloc(&s->candidateModel, &s->candidateData, 1, b.p0, n);
      rc != IdentStatus::kDone)
    return rc;
  identModelInit(s->candidateModel, s->candidateData, b.filledDependent, s->noIntercept, s->transform,
                 s->transformParameter, s->transformOption, n, 0, s->holdout);
  identOptionsInit(&s->estimationOptions, &s->span, 50, 0, n, s->holdout);
  ArimaSpan unused;
  identOptionsInit(&s->filterOptions, &unused, 0, 0, n, s->holdout);
  s->filterOptions.noest = 1;
  // Screening alone tests the regressors on the undifferenced series; the dependent's
  // differencing then only makes it stationary for the delays' cross-correlations.
  if (identLagListCopy(s->screeningOnly ? nullptr : &s->dependentDifferencing, s->candidateModel->noise->difference,
                       b.p0) != IdentStatus::kDone)
    return IdentStatus::kNoMemory;
  if (identDifferenceLags(s->differenceOrder, s->seasonalDifferenceOrder, b.p0, &b.stateLags, s->seasonLength) !=
      IdentStatus::kDone)
    return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  return IdentStatus::kDone;
}

// Events: each must exist on the axis, vary over the estimation span and stay finite.
IdentStatus eventColumnsRead(BuildStages& b) {
  ArimaxBuildState* s = b.s;
  const int32_t n = s->seriesLength, ne = s->estimationLength, E = s->eventCount;
  RegressorRecord* events = s->eventTable;
  b.eventColumns = E > 0 ? poolArray<double*>(b.p0, E) : nullptr;
  for (int32_t e = 0; e < E; ++e) {
    s->eventCriteria[e] = kDblMax;
    s->eventOrder[e] = e;
    RegressorRecord& r = events[e];
    r.differenceOrder = s->differenceOrder;
    r.seasonalDifferenceOrder = s->seasonalDifferenceOrder;
    r.delay = std::max(s->eventDelay, 0);
    r.transformOption = 2;
    const double* values = nullptr;
    int64_t count = 0;
    HostPool* regressorPool = b.p1;
    const RegressorSourceStatus rc =
        eventValues(b.eventList, e, b.registry, b.timeInfo, &regressorPool, &values, &count);
    if (rc == RegressorSourceStatus::kNoMemory) return IdentStatus::kNoMemory;
    if (rc == RegressorSourceStatus::kUnavailable) {
      drop(events, e, CandidateStatus::kNotFound);
      continue;
    }
    double* column = poolArray<double>(b.p0, n);
    if (!column) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    fromStart(s, values, count, column);
    hostPoolReset(b.p1);
    double largest = 0;
    for (int32_t t = 0; t < ne; ++t)
      if (!missing(column[t])) largest = std::max(largest, std::fabs(column[t]));
    if (constantOver(column, ne)) {
      drop(events, e, CandidateStatus::kAllSameValues);
      continue;
    }
    if (largest >= kExtreme) {
      drop(events, e, CandidateStatus::kExtremeValue);
      continue;
    }
    if (numAnyMissing(column, n)) {
      double* filled = poolArray<double>(b.p0, n);
      if (!filled) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
      (void)identFillMissing(column, n, 0.9, filled);
      column = filled;
    }
    b.eventColumns[e] = column;
  }
  return IdentStatus::kDone;
}

// The collinear events go; the others are fitted alone.
IdentStatus eventsScreen(BuildStages& b) {
  ArimaxBuildState* s = b.s;
  const int32_t ne = s->estimationLength, E = s->eventCount;
  RegressorRecord* events = s->eventTable;
  if (E == 0) return IdentStatus::kDone;
  double** accepted = poolArray<double*>(b.p1, E);
  int32_t* which = poolArray<int32_t>(b.p1, E);
  char* marks = poolArray<char>(b.p1, E + 1);
  if (!accepted || !which || !marks) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  int32_t m = 0;
  for (int32_t e = 0; e < E; ++e)
    if (*flagAt(events, e) == '1') accepted[m] = b.eventColumns[e], which[m++] = e;
  if (identMarkCollinear(accepted, m, ne, true, marks, b.p1) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  for (int32_t j = 0; j < m; ++j)
    if (marks[j] == '0') drop(events, which[j], CandidateStatus::kCollinearity);
  hostPoolReset(b.p1);
  const SingleTest codes{CandidateStatus::kScreenModelingError, CandidateStatus::kSmallVariance,
                        CandidateStatus::kScreenModelingError};
  bool outOfMemory = false;
  for (int32_t e = 0; e < E; ++e) {
    if (*flagAt(events, e) == '0') {
      events[e].delay = -1;
      continue;
    }
    int32_t required = 0, sign = 0;
    CandidateStatus status = candidateStatusFrom(events[0].regressorStatus[e]);
    eventRequirement(b.eventList, e, &required, &sign);
    double criterion = kDblMax;
    const bool keep =
        singleTest(s, b.eventColumns[e], b.stateLags, required, codes, b.p2, &criterion, &status, &outOfMemory);
    if (outOfMemory) return IdentStatus::kNoMemory;
    setStatus(events, e, status);
    if (!keep) {
      drop(events, e, status);
      continue;
    }
    events[e].criterion = s->eventCriteria[e] = criterion;
  }
  events[0].status = events[0].regressorStatus[E - 1];
  return IdentStatus::kDone;
}

// The inputs' columns; the collinear ones (with the remaining events) go first.
IdentStatus inputColumnsRead(BuildStages& b) {
  ArimaxBuildState* s = b.s;
  const int32_t n = s->seriesLength, ne = s->estimationLength, K = s->inputCount, E = s->eventCount;
  RegressorRecord* inputs = s->inputTable;
  RegressorRecord* events = s->eventTable;
  b.inputColumns = K > 0 ? poolArray<double*>(b.p0, K) : nullptr;
  bool everyInputObserved = true;
  for (int32_t i = 0; i < K; ++i) {
    s->inputCriteria[i] = kDblMax;
    s->inputOrder[i] = i;
    if (inputObservations(b.reader, s->firstInputIndex + i) <= 0) everyInputObserved = false;
  }
  for (int32_t i = 0; i < K; ++i) {
    b.inputColumns[i] = poolArray<double>(b.p0, n);
    if (!b.inputColumns[i]) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    int64_t count = 0;
    if (inputValues(b.reader, s->firstInputIndex + i, s->variableBuffer, &count) != RegressorSourceStatus::kDone)
      count = 0;
    fromStart(s, s->variableBuffer, count, b.inputColumns[i]);
  }
  if (K > 0 && everyInputObserved) {
    double** columns = poolArray<double*>(b.p1, E + K);
    int32_t* which = poolArray<int32_t>(b.p1, E);
    char* marks = poolArray<char>(b.p1, E + K + 1);
    if (!columns || (E > 0 && !which) || !marks) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    int32_t m = 0;
    for (int32_t e = 0; e < E; ++e)
      if (*flagAt(events, e) == '1') which[m] = e, columns[m++] = b.eventColumns[e];
    const int32_t eventsLeft = m;
    for (int32_t i = 0; i < K; ++i) columns[m++] = b.inputColumns[i];
    if (identMarkCollinear(columns, m, ne, true, marks, b.p1) != IdentStatus::kDone) return IdentStatus::kNoMemory;
    for (int32_t i = 0; i < K; ++i)
      if (marks[eventsLeft + i] == '0') *flagAt(inputs, i) = '0';
    for (int32_t j = 0; j < eventsLeft; ++j)
      if (marks[j] == '0') {
        drop(events, which[j], CandidateStatus::kCollinearity);
        events[which[j]].delay = -1;
      }
    hostPoolReset(b.p1);
  }
  return IdentStatus::kDone;
}

// An input's transformation, tried as the series' request asks; s->filledSeries then holds the
// input with its missing values filled.
void inputTransform(BuildStages& b, RegressorRecord& r) {
  ArimaxBuildState* s = b.s;
  const int32_t n = s->seriesLength;
  int32_t code = 0, option = 2;
  double parameter = 0;
  if (!s->inputsUntransformed && b.request && b.request->code != 0) {
    TransformRequest q = *b.request;
    q.length = n;
    q.holdout = s->holdout;
    // A transform that cannot be chosen leaves the input untransformed (code 0).
    (void)identChooseTransformValues(&q, s->workSeries, &code, &parameter, &option, b.p1);
    hostPoolReset(b.p1);
  }
  r.transform = code;
  r.transformParameter = code == 0 ? 0 : parameter;
  r.transformOption = code == 0 ? 2 : option;
  if (numAnyMissing(s->workSeries, n)) (void)identFillMissing(s->workSeries, n, 0.9, s->filledSeries);
  else std::memcpy(s->filledSeries, s->workSeries, sizeof(double) * static_cast<size_t>(n));
}

// An input's differencing: the template's, or the input's own unit-root tests.
IdentStatus inputDifferencing(BuildStages& b, RegressorRecord& r, UrtTestRecord* tests) {
  ArimaxBuildState* s = b.s;
  const int32_t ne = s->estimationLength;
  if (s->inputsUseTemplateDifferencing) {
    if (b.differencingTemplate && !s->screeningOnly) {
      tests->simpleDifferenceOrder = b.differencingTemplate->simpleDifferenceOrder;
      tests->seasonalDifferenceOrder = b.differencingTemplate->seasonalDifferenceOrder;
      if (identLagListCopy(&b.differencingTemplate->differenceLags, &tests->differenceLags, b.p3) != IdentStatus::kDone)
        return IdentStatus::kNoMemory;
    }
  } else if (b.urtControl) {
    UrtControl c = *b.urtControl;
    c.simpleDifferenceOrder = c.seasonalDifferenceOrder = 0;
    c.testSwitch = s->seasonLength > 1 ? kUrtAllTests : kUrtSimpleOnly;
    c.transformCode = r.transform;
    c.transformParameter = r.transformParameter;
    c.transformOption = r.transformOption;
    c.usableLength = ne;
    c.lagBound = std::min(c.lagBound, ne / 10);
    UrtTestRecord *df = nullptr, *seasonal = nullptr, *differenced = nullptr;
    const UnitRootStatus rc =
        urtStationarityTests(&c, s->workSeries, s->filledSeries, &df, &seasonal, &differenced, b.p3, b.p1, b.p2);
    hostPoolReset(b.p1);
    hostPoolReset(b.p2);
    if (rc == UnitRootStatus::kNoMemory) {
      hostPoolReset(b.p3);
      return IdentStatus::kNoMemory;
    }
    if (df) {
      tests->simpleDifferenceOrder = std::clamp(df->simpleDifferenceOrder, 0, 2);
      tests->seasonalDifferenceOrder = s->seasonLength > 1 ? std::clamp(df->seasonalDifferenceOrder, 0, 1) : 0;
    }
    if (identDifferenceLags(tests->simpleDifferenceOrder, tests->seasonalDifferenceOrder, b.p3, &tests->differenceLags,
                            s->seasonLength) != IdentStatus::kDone)
      return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  }
  r.differenceOrder = tests->simpleDifferenceOrder;
  r.seasonalDifferenceOrder = tests->seasonalDifferenceOrder;
  return IdentStatus::kDone;
}

// Input i screened alone: dropped with its status, or kept with its criterion (a required or
// intermittent input as a plain regression, any other with its transformation, differencing,
// delay and transfer function). Done or no memory.
IdentStatus inputScreen(BuildStages& b, int32_t i) {
  ArimaxBuildState* s = b.s;
  const int32_t n = s->seriesLength, ne = s->estimationLength;
  RegressorRecord* inputs = s->inputTable;
  RegressorRecord& r = inputs[i];
  HostPool *p1 = b.p1, *p2 = b.p2, *p3 = b.p3;
  r.transformOption = 2;
  if (*flagAt(inputs, i) == '0') {
    r.delay = -1;
    drop(inputs, i, CandidateStatus::kCollinearity);
    return IdentStatus::kDone;
  }
  double* x = b.inputColumns[i];
  int32_t present = 0;
  for (int32_t t = 0; t < ne; ++t) present += missing(x[t]) ? 0 : 1;
  if (inputObservations(b.reader, s->firstInputIndex + i) <= 0 || present == 0) {
    r.delay = -1;
    drop(inputs, i, CandidateStatus::kAllMissing);
    return IdentStatus::kDone;
  }
  if (ne > 0 && static_cast<double>(ne - present) / ne > s->maxMissingFraction) {
    r.delay = -1;
    drop(inputs, i, CandidateStatus::kManyMissing);
    return IdentStatus::kDone;
  }
  std::memcpy(s->workSeries, x, sizeof(double) * static_cast<size_t>(n));
  int32_t required = 0, sign = 0;
  inputRequirement(b.reader, s->firstInputIndex + i, &required, &sign);
  if (required == 1 || intermittentInput(s, p1)) {
    // A required or intermittent input enters as it is: a plain regression on the input.
    r.differenceOrder = s->differenceOrder;
    r.seasonalDifferenceOrder = s->seasonalDifferenceOrder;
    r.delay = std::max(s->inputDelay, 0);
    (void)identFillMissing(s->workSeries, n, 0.9, s->filledSeries);
    CandidateStatus status = candidateStatusFrom(inputs[0].regressorStatus[i]);
    double criterion = kDblMax;
    const SingleTest codes{CandidateStatus::kYModelFailed, CandidateStatus::kSmallVariance,
                           CandidateStatus::kYModelFailed};
    bool outOfMemory = false;
    const bool keep = singleTest(s, s->filledSeries, b.stateLags, required, codes, p2, &criterion, &status, &outOfMemory);
    if (outOfMemory) return IdentStatus::kNoMemory;
    setStatus(inputs, i, status);
    if (!keep) {
      drop(inputs, i, status);
      return IdentStatus::kDone;
    }
    r.criterion = s->inputCriteria[i] = criterion;
    return IdentStatus::kDone;
  }

  inputTransform(b, r);
  UrtTestRecord tests{};
  if (const IdentStatus rc = inputDifferencing(b, r, &tests); rc != IdentStatus::kDone) return rc;

  // The input's delay by prewhitening, then its transfer function.
  ownSeriesControl(s->identControl, b.identTemplate, r.differenceOrder, r.seasonalDifferenceOrder, r.transform,
                   r.transformParameter, r.transformOption, ne);
  const IdentStatus delayed =
      identInputDelay(s, &tests, &r, b.filledDependent, s->filledSeries, b.ccf, nullptr, p1, p2);
  if (delayed == IdentStatus::kNoMemory && hostConditionPending())
    return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  if (identFailed(delayed) || r.delay < 0) {
    drop(inputs, i,
         r.delay < 0 && !identFailed(delayed) ? CandidateStatus::kNotCausal : CandidateStatus::kXModelFailed);
    r.delay = -1;
    hostPoolReset(p3);
    return IdentStatus::kDone;
  }
  if (s->screeningOnly) {
    // The UCM models the series in levels, its trend taking the unit root: the input enters
    // in levels too. Its own differencing served only to read the delay; differenced, an
    // input that moves with the series' level (income for consumption) tests insignificant.
    r.differenceOrder = r.seasonalDifferenceOrder = 0;
    hostPoolReset(p1);
    hostPoolReset(p2);
    hostPoolReset(p3);
    return IdentStatus::kDone;
  }
  // The input enters differenced as the series is (a regression with ARIMA errors, as the final
  // pass builds it): an input in levels beside a differenced series would act on its changes,
  // its effect adding up without end, and a differenced input beside a series in levels would
  // leave only a passing effect of a lasting change. Its own differencing served its delay.
  if (r.differenceOrder != s->differenceOrder || r.seasonalDifferenceOrder != s->seasonalDifferenceOrder) {
    r.differenceOrder = s->differenceOrder;
    r.seasonalDifferenceOrder = s->seasonalDifferenceOrder;
    if (identDifferenceLags(r.differenceOrder, r.seasonalDifferenceOrder, p3, &tests.differenceLags, s->seasonLength) !=
        IdentStatus::kDone) {
      hostPoolReset(p3);
      return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    }
  }
  if (identLagListCopy(&tests.differenceLags, s->candidateModel->inputs[0].difference, p3) != IdentStatus::kDone) {
    hostPoolReset(p3);
    return IdentStatus::kNoMemory;
  }
  double probability = kMissing;
  const IdentStatus ordered = identInputOrders(s, s->filledSeries, &r, p1, &probability);
  hostPoolReset(p2);
  if (ordered == IdentStatus::kNoMemory && hostConditionPending())
    return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  if (ordered != IdentStatus::kDone || missing(r.criterion) || r.criterion >= kDblMax) {
    drop(inputs, i, CandidateStatus::kUnstableModel);
    inputs[0].unstableCause[i] = static_cast<uint8_t>(UnstableCause::kTransferFunction);
    hostPoolReset(p3);
    return IdentStatus::kDone;
  }
  r.numeratorKept = r.numeratorOrder;
  r.denominatorKept = r.denominatorOrder;
  // Its effect must be significant, as an event's or an intermittent input's must: the delay
  // was read as the strongest of many cross-correlations, and an input that moves nothing
  // lowers the criterion at such a delay often enough by chance.
  if (!missing(probability) && probability > s->significance) {
    drop(inputs, i, CandidateStatus::kInsignificant);
    hostPoolReset(p3);
    return IdentStatus::kDone;
  }
  const double base = s->baseCriterion;
  const bool improves =
      r.criterion <= base && (base == 0 || (base - r.criterion) / std::fabs(base) >= s->improvementTolerance);
  if (!improves) {
    setStatus(inputs, i, CandidateStatus::kNotImproved);
    if (required == 0) {
      drop(inputs, i, CandidateStatus::kNotImproved);
      hostPoolReset(p3);
      return IdentStatus::kDone;
    }
  }
  s->inputCriteria[i] = r.criterion;
  hostPoolReset(p3);
  return IdentStatus::kDone;
}


// (1 - B^lag) for every lag of the list, in place over n values; the first values go missing.
void differenced(double* x, int32_t n, const DelayDifference& lags) {
  for (int32_t f = 0; f < lags.numFactors; ++f) {
    const int32_t lag = lags.lags[f];
    if (lag <= 0) continue;
    for (int32_t t = n - 1; t >= 0; --t)
      x[t] = t >= lag && !missing(x[t]) && !missing(x[t - lag]) ? x[t] - x[t - lag] : kMissing;
  }
}

// Inputs screened away while another input was kept are screened again on the dependent less
// the effect of the inputs kept: one strong input (a promotion) otherwise hides a weaker one
// (a price) in the cross-correlations and the criterion. The effects are a least-squares
// regression of the differenced dependent on the kept inputs (differenced alike, at their
// delays). An input kept this way goes to the joint selection after the inputs kept first,
// where it must improve the model that holds them.
IdentStatus inputsRescreen(BuildStages& b) {
  ArimaxBuildState* s = b.s;
  const int32_t K = s->inputCount, n = s->seriesLength, ne = s->estimationLength;
  RegressorRecord* inputs = s->inputTable;
  std::vector<int32_t> kept, again;
  for (int32_t i = 0; i < K; ++i) {
    const CandidateStatus st = candidateStatusFrom(inputs[0].regressorStatus[i]);
    if (*flagAt(inputs, i) == '1') kept.push_back(i);
    else if (st == CandidateStatus::kNotCausal || st == CandidateStatus::kNotImproved ||
             st == CandidateStatus::kInsignificant || st == CandidateStatus::kUnstableModel)
      again.push_back(i);
  }
  if (kept.empty() || again.empty() || ne <= 0) return IdentStatus::kDone;
  const int32_t k = static_cast<int32_t>(kept.size()) + 1;
  // Columns: the constant, then each kept input at its delay, all differenced like the series.
  std::vector<double> y(b.filledDependent, b.filledDependent + n);
  std::vector<std::vector<double>> x(static_cast<size_t>(k), std::vector<double>(static_cast<size_t>(n), 1.0));
  for (size_t j = 0; j < kept.size(); ++j) {
    const int32_t i = kept[j];
    const int32_t delay = std::max(inputs[i].delay, 0);
    std::vector<double> filled(static_cast<size_t>(n));
    (void)identFillMissing(b.inputColumns[i], n, 0.9, filled.data());
    for (int32_t t = 0; t < n; ++t) x[j + 1][static_cast<size_t>(t)] = t >= delay ? filled[static_cast<size_t>(t - delay)] : kMissing;
  }
  std::vector<std::vector<double>> levels(x.begin() + 1, x.end());
  differenced(y.data(), n, b.stateLags);
  for (int32_t j = 1; j < k; ++j) differenced(x[static_cast<size_t>(j)].data(), n, b.stateLags);
  // Normal equations, solved by Gaussian elimination with partial pivoting.
  std::vector<double> a(static_cast<size_t>(k * (k + 1)), 0.0);
  int32_t rows = 0;
  for (int32_t t = 0; t < ne; ++t) {
    bool ok = !missing(y[static_cast<size_t>(t)]);
    for (int32_t j = 0; ok && j < k; ++j) ok = !missing(x[static_cast<size_t>(j)][static_cast<size_t>(t)]);
    if (!ok) continue;
    ++rows;
    for (int32_t r = 0; r < k; ++r) {
      const double xr = x[static_cast<size_t>(r)][static_cast<size_t>(t)];
      for (int32_t c = 0; c < k; ++c) a[static_cast<size_t>(r * (k + 1) + c)] += xr * x[static_cast<size_t>(c)][static_cast<size_t>(t)];
      a[static_cast<size_t>(r * (k + 1) + k)] += xr * y[static_cast<size_t>(t)];
    }
  }
  if (rows <= k + 1) return IdentStatus::kDone;
  for (int32_t c = 0; c < k; ++c) {
    int32_t pivot = c;
    for (int32_t r = c + 1; r < k; ++r)
      if (std::fabs(a[static_cast<size_t>(r * (k + 1) + c)]) > std::fabs(a[static_cast<size_t>(pivot * (k + 1) + c)])) pivot = r;
    if (!(std::fabs(a[static_cast<size_t>(pivot * (k + 1) + c)]) > 1e-12)) return IdentStatus::kDone;
    for (int32_t j = 0; j <= k; ++j) std::swap(a[static_cast<size_t>(c * (k + 1) + j)], a[static_cast<size_t>(pivot * (k + 1) + j)]);
    for (int32_t r = 0; r < k; ++r) {
      if (r == c) continue;
      const double m = a[static_cast<size_t>(r * (k + 1) + c)] / a[static_cast<size_t>(c * (k + 1) + c)];
      for (int32_t j = c; j <= k; ++j) a[static_cast<size_t>(r * (k + 1) + j)] -= m * a[static_cast<size_t>(c * (k + 1) + j)];
    }
  }
  // The dependent less the kept inputs' effects, in levels (a gap stays as the input leaves it).
  double* adjusted = poolArray<double>(b.p0, n);
  if (!adjusted) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  for (int32_t t = 0; t < n; ++t) {
    double v = b.filledDependent[t];
    for (int32_t j = 1; j < k; ++j) {
      const double beta = a[static_cast<size_t>(j * (k + 1) + k)] / a[static_cast<size_t>(j * (k + 1) + j)];
      const double xv = levels[static_cast<size_t>(j - 1)][static_cast<size_t>(t)];
      if (!missing(v)) v = missing(xv) ? v : v - beta * xv;
    }
    adjusted[t] = v;
  }
  const double* savedDependent = b.filledDependent;
  double* savedData = s->candidateData->dependent;
  const double savedBase = s->baseCriterion;
  b.filledDependent = adjusted;
  s->candidateData->dependent = adjusted;
  // The base model's criterion was of the series itself: the joint selection judges the gain.
  s->baseCriterion = kDblMax;
  double after = 0;
  for (const int32_t i : kept) after = std::max(after, missing(s->inputCriteria[i]) ? 0.0 : s->inputCriteria[i]);
  IdentStatus result = IdentStatus::kDone;
  for (const int32_t i : again) {
    const CandidateStatus before = candidateStatusFrom(inputs[0].regressorStatus[i]);
    const int32_t delay = inputs[i].delay;
    *flagAt(inputs, i) = '1';
    setStatus(inputs, i, CandidateStatus::kNone);
    inputs[i].criterion = kDblMax;
    result = inputScreen(b, i);
    if (result != IdentStatus::kDone) break;
    if (*flagAt(inputs, i) == '1') {
      // After the inputs kept first, in its own order among the others.
      s->inputCriteria[i] = std::fabs(after) * 2 + 1 + i;
    } else {
      drop(inputs, i, before);
      inputs[i].delay = delay;
      s->inputCriteria[i] = kDblMax;
    }
  }
  b.filledDependent = savedDependent;
  s->candidateData->dependent = savedData;
  s->baseCriterion = savedBase;
  return result;
}

}  // namespace

IdentStatus identBuildArimax(const double* series, RegressorRecord** inputTableOut, RegressorRecord** eventTableOut,
                             HostPool* p0, SeriesReader* reader, ArimaxBuildState* s, const IdentControl* identTemplate,
                             const TransformRequest* request, const UrtControl* urtControl,
                             const UrtTestRecord* differencingTemplate, EventRegistry* registry,
                             EventRequest* eventList, const SeriesTimeIndex* timeInfo, HostPool* p1, HostPool* p2,
                             HostPool* p3, const double* filledDependent, int32_t extremeCount) {
  const int32_t K = s->inputCount, E = s->eventCount;
  s->readerSeriesCount = readerSeriesCount(reader);
  if (s->maxOutliers == 0 && extremeCount > 0) s->outlierAdditive = s->outlierLevelShift = 1;
  const int32_t capacity = std::max(s->maxOutliers, extremeCount);
  if (capacity > 0 && s->outlierMode == 0) s->outlierMode = 2;
  if (setUpTables(s, p0, capacity) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  *inputTableOut = s->inputTable;
  *eventTableOut = s->eventTable;
  if (const IdentStatus rc = identBuildWorkspaces(s, p0); rc != IdentStatus::kDone) return rc;

  BuildStages b{s,         reader,   identTemplate, request, urtControl, differencingTemplate, registry, eventList,
                timeInfo, p0,        p1,            p2,      p3,         filledDependent};
  if (const IdentStatus rc = candidateSetUp(b); rc != IdentStatus::kDone) return rc;
  if (const IdentStatus rc = eventColumnsRead(b); rc != IdentStatus::kDone) return rc;
  if (const IdentStatus rc = eventsScreen(b); rc != IdentStatus::kDone) return rc;

  // The identification control of the inputs' own models.
  s->identControl = poolArray<IdentControl>(p0, 1);
  if (!s->identControl) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  if (const IdentStatus rc = inputColumnsRead(b); rc != IdentStatus::kDone) return rc;
  // Without the work (its failure reported) each input's delay is refused as a bad argument.
  if (K > 0) (void)identCcfWorkCreate(s, &b.ccf, p0);
  for (int32_t i = 0; i < K; ++i)
    if (const IdentStatus rc = inputScreen(b, i); rc != IdentStatus::kDone) return rc;
  if (!s->screeningOnly)
    if (const IdentStatus rc = inputsRescreen(b); rc != IdentStatus::kDone) return rc;
  // The slot's lag list lived in the pool just emptied.
  *s->candidateModel->inputs[0].difference = b.stateLags;

  if (s->screeningOnly) {
    hostPoolReset(p1);
    hostPoolReset(p2);
    return IdentStatus::kDone;
  }

  // The survivors in the order of their own criterion, then the joint selection.
  if (E > 1) numSortWithCompanion(s->eventCriteria, s->eventOrder, 0, E - 1);
  if (K > 1) numSortWithCompanion(s->inputCriteria, s->inputOrder, 0, K - 1);
  const IdentStatus rc = identSelectRegressors(series, s->inputTable, reader, s, K, eventList, registry, timeInfo,
                                               s->eventTable, E, p1, p2, p0, filledDependent, capacity);
  hostPoolReset(p1);
  hostPoolReset(p2);
  return rc;
}

IdentStatus identFinalArimax(const double* series, RegressorRecord** inputTableOut, RegressorRecord** eventTableOut,
                             HostPool* p0, SeriesReader* reader, ArimaxBuildState* s, const IdentControl* identTemplate,
                             UrtControl* urtControl, int32_t fixedD, int32_t fixedSeasonalD, EventRegistry* registry,
                             EventRequest* eventList, const SeriesTimeIndex* timeInfo, HostPool* p1, HostPool* p2,
                             HostPool* p3, const double* filledDependent, int32_t extremeCount,
                             UrtTestRecord** finalTests, IdentOrders** ordersOut) {
  using build_detail::Fit;
  const int32_t ne = s->estimationLength;
  *finalTests = nullptr;
  *ordersOut = nullptr;
  s->finalUrt = nullptr;
  // The regressors against a noise model without ARMA factors or differencing; the selection
  // stops after its fit, whose residuals (or the series, when nothing is kept) stay in
  // variableBuffer. Its outliers come after the noise model is known.
  s->selectionSwitch = 1;
  s->inputsUseTemplateDifferencing = 1;
  const IdentStatus built =
      identBuildArimax(series, inputTableOut, eventTableOut, p0, reader, s, identTemplate, nullptr, urtControl, nullptr,
                       registry, eventList, timeInfo, p1, p2, p3, filledDependent, extremeCount);
  if (built == IdentStatus::kNoMemory || !*inputTableOut || !s->finalModel) return IdentStatus::kNoMemory;
  RegressorRecord* inputs = *inputTableOut;
  RegressorRecord* events = *eventTableOut;
  RegressorRecord& first = inputs[0];
  double* residuals = s->variableBuffer;
  if (numAnyMissing(residuals, ne)) (void)identFillMissing(residuals, ne, 0.9, s->workSeries);
  else std::memcpy(s->workSeries, residuals, sizeof(double) * static_cast<size_t>(ne));

  // The differencing of what the regressors leave: tested, or as fixed by the caller.
  int32_t d = std::max(fixedD, 0), seasonalD = std::max(fixedSeasonalD, 0);
  if (urtControl && (fixedD < 0 || fixedSeasonalD < 0)) {
    UrtControl c = *urtControl;
    c.testSwitch = fixedD < 0 && fixedSeasonalD < 0 ? kUrtAllTests : fixedD < 0 ? kUrtSimpleOnly : kUrtSeasonalOnly;
    if (s->seasonLength <= 1) c.testSwitch = fixedD < 0 ? kUrtSimpleOnly : kUrtNoTests;
    c.transformCode = 0;
    c.transformParameter = 0;
    c.transformOption = 2;
    c.usableLength = ne;
    c.lagBound = std::min(c.lagBound, ne / 10);
    UrtTestRecord *df = nullptr, *seasonal = nullptr, *differenced = nullptr;
    const UnitRootStatus rc =
        urtStationarityTests(&c, residuals, s->workSeries, &df, &seasonal, &differenced, p0, p1, p2);
    hostPoolReset(p1);
    hostPoolReset(p2);
    if (rc == UnitRootStatus::kNoMemory) return IdentStatus::kNoMemory;
    s->finalUrt = poolArray<UrtControl>(p0, 1);
    if (s->finalUrt) *s->finalUrt = c;
    if (df) {
      if (fixedD < 0) d = std::clamp(df->simpleDifferenceOrder, 0, 2);
      if (fixedSeasonalD < 0) seasonalD = s->seasonLength > 1 ? std::clamp(df->seasonalDifferenceOrder, 0, 1) : 0;
    }
    *finalTests = df;
  }
  if (s->seasonLength <= 1) seasonalD = 0;
  DelayDifference lags{};
  if (identDifferenceLags(d, seasonalD, p0, &lags, s->seasonLength) != IdentStatus::kDone)
    return arima_detail::reportCondition(), IdentStatus::kNoMemory;

  // The noise orders, identified on the residuals as on a series of their own.
  IdentOrders* orders = poolArray<IdentOrders>(p0, 1);
  IdentControl* c = s->identControl;
  if (!orders || !c) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  ownSeriesControl(c, identTemplate, d, seasonalD, 0, 0, 2, ne);
  c->orders = orders;
  c->workPool = p2;
  c->differenceLags = lags;
  orders->noIntercept = c->noIntercept;
  orders->criterion = orders->outlierCriterion = kDblMax;
  c->fitWork = poolArray<double>(p2, std::max(ne, 1));
  auto release = [&] {
    identWorkspacesRelease(c);
    hostPoolReset(p1);
    hostPoolReset(p2);
  };
  if (!c->fitWork || identWorkspacesAlloc(c) != IdentStatus::kDone)
    return release(), arima_detail::reportCondition(), IdentStatus::kNoMemory;
  // A failed search leaves the fallback orders, or the best found so far, for the final model.
  (void)identTentativeOrders(c, residuals, orders, nullptr, p1);
  if (const IdentStatus rc = identCandidateSetup(c, residuals, p2); rc != IdentStatus::kDone) return release(), rc;
  (void)identRefineOrders(c, residuals, orders, p1);
  if (s->seasonLength > 1) (void)identRefineSeasonal(c, p1);
  release();
  *ordersOut = orders;

  // The final model: the selection's regressors, every one differenced like the series.
  ArimaxModel* model = s->finalModel;
  ArimaNoiseModel* noise = model->noise;
  if (identLagListCopy(&lags, noise->difference, p0) != IdentStatus::kDone) return IdentStatus::kNoMemory;
  if (identLagFactors(orders->p, orders->p, nullptr, orders->seasonalP, orders->seasonalP, p0, &noise->arFactorCount,
                      &noise->arFactors, s->seasonLength) != IdentStatus::kDone ||
      identLagFactors(orders->q, orders->q, nullptr, orders->seasonalQ, orders->seasonalQ, p0, &noise->maFactorCount,
                      &noise->maFactors, s->seasonLength) != IdentStatus::kDone)
    return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  for (int32_t k = 0; lags.numFactors > 0 && k < model->inputCount; ++k) {
    DelayDifference* slot = model->inputs[k].difference;
    const int32_t delay = slot->delay;
    if (identDifferenceLags(d, seasonalD, p0, slot, s->seasonLength) != IdentStatus::kDone)
      return arima_detail::reportCondition(), IdentStatus::kNoMemory;
    slot->delay = delay;
  }
  for (int32_t i = 0; i < s->inputCount; ++i) {
    inputs[i].differenceOrder = d;
    inputs[i].seasonalDifferenceOrder = seasonalD;
  }
  for (int32_t e = 0; events && e < s->eventCount; ++e) {
    events[e].differenceOrder = d;
    events[e].seasonalDifferenceOrder = seasonalD;
  }
  // The constant is weighed on this model, with its regressors (below), not on the residuals
  // the identification saw: only the user's NOINT leaves it out from the start.
  noise->noIntercept = static_cast<uint8_t>(s->noIntercept ? 1 : 0);
  s->estimationOptions.method = s->estimationMethod;
  Fit fit = build_detail::fitFinal(s, p3, p1);
  if (fit.status != ArimaStatus::kDone) {
    first.status = arimaDetailOf(fit.status);
    return identStatusToFlags(fit.status, &s->failureFlags);
  }
  // An insignificant intercept goes.
  if (!noise->noIntercept && fit.estimates->detail && fit.estimates->detail->pValues) {
    const double p = fit.estimates->detail->pValues[0];
    if (!missing(p) && p > s->significance) {
      noise->noIntercept = 1;
      fit = build_detail::fitFinal(s, p3, p1);
      if (fit.status != ArimaStatus::kDone) return identStatusToFlags(fit.status, &s->failureFlags);
    }
  }
  // What the selection against the plain noise model left out is weighed again on this model.
  bool recovered = false;
  if (identRecoverRegressors(s, reader, eventList, registry, timeInfo, events, inputs, p0, p1, p2, d, seasonalD,
                             &recovered) == IdentStatus::kNoMemory)
    return IdentStatus::kNoMemory;
  if (recovered) {
    fit = build_detail::fitFinal(s, p3, p1);
    if (fit.status != ArimaStatus::kDone) {
      first.status = arimaDetailOf(fit.status);
      return identStatusToFlags(fit.status, &s->failureFlags);
    }
  }
  build_detail::copyFlags(fit, &s->failureFlags);
  double statistic = kMissing;
  ArimaStatus forecastStatus = ArimaStatus::kDone;
  double* work = poolArray<double>(p0, std::max(s->seriesLength, 1));
  if (!work) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  IdentStatus result =
      identStatisticCondition(build_detail::statisticOf(s, fit, series, p3, p1, work, &statistic, &forecastStatus));
  if (forecastStatus != ArimaStatus::kDone) return identStatusToFlags(forecastStatus, &s->failureFlags);

  first.statistic = statistic;
  first.criterion = build_detail::criterionOf(s, fit);
  first.arOrder = first.arLagCount = orders->p;
  first.maOrder = first.maLagCount = orders->q;
  first.seasonalArOrder = first.seasonalArCount = orders->seasonalP;
  first.seasonalMaOrder = first.seasonalMaCount = orders->seasonalQ;
  first.arLags = first.maLags = nullptr;
  first.noIntercept = noise->noIntercept;
  first.differenceOrder = d;
  first.seasonalDifferenceOrder = seasonalD;

  // Outliers of the final model.
  // Room for outliers: the most asked for, or the values set aside as extreme.
  if (s->outlierMode != 0 && first.outliers.capacity > 0) {
    s->arOrder = orders->p;
    s->maOrder = orders->q;
    s->seasonalArOrder = orders->seasonalP;
    s->seasonalMaOrder = orders->seasonalQ;
    s->differenceOrder = d;
    s->seasonalDifferenceOrder = seasonalD;
    s->dependentDifferencing = lags;
    result = identOutlierPass(s, p0, p1, p2, events, inputs, first.outliers.capacity, series, fit.fitted,
                              build_detail::criterionOf(s, fit));
  }
  hostPoolReset(p1);
  hostPoolReset(p2);
  return result;
}

}  // namespace qtx
