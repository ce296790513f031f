// The unobserved components step of a series: the components asked for (a season only for a
// seasonal series that passes the seasonality test when the statement leaves it to the test),
// the inputs screened and included forward, the components chosen and estimated, and the
// hold-out forecast that gives the statistic of fit. The result stays in pool F for the tables
// and for the UCMSpec the frame writes.
#include "diagnose/diag_ucm.h"

#include <algorithm>
#include <cstring>

#include "diagnose/diag_arima.h"
#include "diagnose/diag_internal.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/series.h"
#include "ucm/ucm_fit.h"

namespace qtx {
namespace {

template <typename T>
T* take(HostPool* pool, int64_t count) {
  return static_cast<T*>(hostPoolAlloc(pool, (count > 0 ? count : 1) * static_cast<int64_t>(sizeof(T)), kPoolFlagsZero));
}

// Missing values of an input column filled by straight lines between their neighbours (the end
// values carried outward); false when the column has no value at all.
bool fillColumn(double* x, int32_t n) {
  int32_t last = -1;
  for (int32_t t = 0; t < n; ++t) {
    if (numIsMissing(x[t])) continue;
    if (last < 0) {
      for (int32_t u = 0; u < t; ++u) x[u] = x[t];
    } else if (t - last > 1) {
      for (int32_t u = last + 1; u < t; ++u) x[u] = x[last] + (x[t] - x[last]) * (u - last) / (t - last);
    }
    last = t;
  }
  if (last < 0) return false;
  for (int32_t u = last + 1; u < n; ++u) x[u] = x[last];
  return true;
}

// The seasonality test of the step: the series, then its first differences.
int32_t seasonalByTest(const double* x, int32_t n, int32_t s, double level) {
  double statistic[3];
  int32_t t = numSeasonalityTest(x, n, nullptr, 0, 1, s, 1.110223024625157e-16, level, statistic);
  if (t == 0) {
    const int32_t lag[1] = {1};
    t = numSeasonalityTest(x, n, lag, 1, 1, s, 1.110223024625157e-16, level, statistic);
  }
  return t;
}

// Memory ran out: the pending condition is reported and the group ends.
int32_t outOfMemory(DiagRunState* run) {
  if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
  run->groupCounter = -1;
  return -1;
}

OptimizerSession* session(DiagRunState* run) {
  UcmRecord* u = run->ucm;
  if (!u->optimizerSession) u->optimizerSession = take<OptimizerSession>(run->runPool, 1);
  return static_cast<OptimizerSession*>(u->optimizerSession);
}

}  // namespace

int32_t diagUcmStep(DiagRunState* run, SeriesReader* reader, int32_t index, bool otherModel, int32_t* ucmFailed) {
  DiagSeriesOutcome* out = diagOutcome(run);
  DiagPools pools = diagPools(run);
  UcmRecord* u = run->ucm;
  auto* o = take<DiagUcmOutcome>(pools.f, 1);
  OptimizerSession* optimizer = session(run);
  if (!o || !optimizer) return outOfMemory(run);
  u->result = o;
  u->selectedInputs = nullptr;
  u->selectedEvents = nullptr;
  o->statistic = kMissing;
  o->status = 1;
  const int32_t n = out->length, h = out->holdout;
  const int32_t s = out->workingSeason > 1 ? out->workingSeason : 1;
  const double level = u->sigLevel > 0.0 && u->sigLevel < 1.0 ? u->sigLevel : run->sigLevel;
  const double* y = run->seriesBuffers[0];
  o->seasonLength = s;

  // The components asked for.
  UcmComponentRequest& r = o->request;
  r.irregular = u->irregular ? 1 : 0;
  r.level = u->level ? 1 : 0;
  r.slope = u->slope ? 1 : 0;
  r.autoreg = u->autoreg ? 1 : 0;
  r.depLags = u->depLag ? 1 : 0;
  r.cycleCount = u->cycle;
  r.seasonCount = s > 1 ? u->season : 0;
  if (r.seasonCount == 2) {
    int32_t t = seasonalByTest(y, n - h, s, level);
    if (t == -1) return -1;
    r.seasonCount = t >= 1 ? 1 : 0;
  }

  // The transformation of the dependent series; the log test when the statements leave it open.
  o->transform = TransformChoice{out->transformCode, out->transformParameter, out->transformOption};
  if (out->transformCode == 10) {
    int32_t code = 0;
    double parameter = 0.0;
    int32_t rc = diagArimaTransform(10, out->transformParameter, out->transformOption, y, n, h, s, run->sigLevel,
                                    pools.a, &code, &parameter);
    hostPoolReset(pools.a);
    if (rc == -1) return -1;
    o->transform.code = rc == 0 ? code : 0;
    o->transform.parameter = rc == 0 ? parameter : 0.0;
  }

  // The inputs over the range of the series, their gaps filled.
  const int32_t I = run->inputCount;
  o->inputCount = I;
  o->inputs = take<UcmRegressorCandidate>(pools.f, I);
  auto* order = take<int32_t>(pools.f, I);
  auto* marks = take<char>(pools.f, I + 1);
  const int32_t periods = ztsPeriodCount(reader);
  auto* buffer = take<double>(pools.f, periods);
  if (!o->inputs || !order || !marks || !buffer) return outOfMemory(run);
  for (int32_t k = 0; k < I; ++k) {
    const VariableRecord& input = run->seriesRecords[run->forecastCount + k];
    UcmRegressorCandidate& c = o->inputs[k];
    c.required = input.callerValue1;
    c.sign = input.callerValue2;
    c.mark = '0';
    c.status = -78;
    double* column = take<double>(pools.f, n);
    if (!column) return outOfMemory(run);
    if (input.usableCount <= 0 || ztsCall<int32_t>(reader, kOpReadSeries, input.index, buffer) != 0) continue;
    for (int32_t t = 0; t < n; ++t) column[t] = out->start + t < periods ? buffer[out->start + t] : kMissing;
    if (!fillColumn(column, n)) continue;
    c.column = column;
    c.mark = '1';
    c.status = 0;
  }

  // Screening and forward inclusion of the inputs, then the components.
  int32_t kept = 0;
  if (I > 0) {
    UcmRegressorControl control;
    kept = ucmRegressorFirstPass(y, n, h, &o->transform, nullptr, 0, o->inputs, I, s, level, out->longSeries != 0,
                                 &control, optimizer, pools.b, order);
    hostPoolReset(pools.b);
    if (kept < 0) return -1;
  }
  auto** regressors = take<UcmRegressorCandidate*>(pools.f, kept);
  if (!regressors) return outOfMemory(run);
  // The model's regressors in input order, as the specification names them.
  std::sort(order, order + kept);
  for (int32_t q = 0; q < kept; ++q) regressors[q] = &o->inputs[order[q]];
  UcmSelectionResult result;
  UcmSelectionPasses passes;
  passes.mode = kept > 0 ? 4 : 0;
  passes.level = level;
  passes.eventCount = 0;
  int32_t rc = ucmSelectComponents(y, n, h, &o->transform, &r, s, level, out->longSeries != 0, run->criterion,
                                   optimizer, pools.f, &result, regressors, kept, &passes);
  if (rc == -1) return -1;
  for (int32_t k = 0; k < I; ++k) {
    marks[k] = o->inputs[k].mark == '1' ? '1' : '0';
    o->selectedInputs += marks[k] == '1' ? 1 : 0;
  }
  u->selectedInputs = marks;
  o->status = rc;
  o->model = result.model;
  if (rc == 0 && result.model) {
    o->statistic = result.statistic;
    u->status = 0;
  } else {
    o->statistic = kMissing;
    u->status = rc != 0 ? rc : 1;
    o->status = u->status;
    *ucmFailed = 1;
    const Name32& name = run->seriesRecords[index].name;
    // Without another model the series is left with none: an error, not a note in passing.
    diagIssue(run, 761, otherModel ? 49 : 50, otherModel ? 2 : 1, name.length > 32 ? 32 : name.length, name.text);
  }
  hostPoolReset(pools.b);
  hostPoolReset(pools.a);
  return 0;
}

void diagUcmRelease(DiagRunState* run) {
  if (!run->ucm || !run->ucm->optimizerSession) return;
  ucmOptimizerRelease(static_cast<OptimizerSession*>(run->ucm->optimizerSession));
  run->ucm->optimizerSession = nullptr;
}

int32_t diagUcmModelRecord(UcmDescription* out, UcmRecord* ucm, HostPool* pool, SeriesReader* reader) {
  (void)reader;
  const DiagStandIn* standIn = diagStandIn();
  if (standIn && standIn->ucmModelRecord) return standIn->ucmModelRecord(out, ucm, pool, reader);
  std::memset(out, 0, sizeof *out);
  const auto* o = static_cast<const DiagUcmOutcome*>(ucm->result);
  if (!o || !o->model) return 0;
  const int32_t k = o->selectedInputs;
  auto* c = take<UcmComponentSettings>(pool, 1);
  auto* transforms = take<TransformChoice>(pool, k + 1);
  auto* delays = take<UcmInputDelay>(pool, k);
  if (!c || !transforms || !delays) {
    if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
    return -1;
  }
  // The chosen decisions: their arrays live in pool F until the series is written.
  *c = *o->model;
  c->regressorCount = k;
  if (c->seasonCount > 0 && c->seasons) c->seasons[0].length = o->seasonLength;
  transforms[0] = o->transform;
  for (int32_t j = 0, q = 0; j < o->inputCount && q < k; ++j) {
    if (o->inputs[j].mark != '1') continue;
    transforms[q + 1] = o->inputs[j].transform;
    delays[q] = UcmInputDelay{o->inputs[j].delay, 0, nullptr};
    ++q;
  }
  out->transforms = transforms;
  out->delays = delays;
  out->components = c;
  return 0;
}

}  // namespace qtx
