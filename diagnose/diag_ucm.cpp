// The unobserved components step of a series: the components asked for (a season only for a
// seasonal series that passes the seasonality test when the statement leaves it to the test),
// the events and inputs screened and included forward, the components chosen and estimated,
// and the hold-out forecast that gives the statistic of fit. The result stays in pool F for the tables
// and for the UCMSpec the frame writes.
#include "diagnose/diag_ucm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "calendar/event.h"
#include "diagnose/diag_arima.h"
#include "diagnose/diag_internal.h"
#include "diagnose/diag_table_writer.h"
#include "host/services.h"
#include "host/util/outvar.h"
#include "message_refs.h"
#include "numeric/basics.h"
#include "numeric/series.h"
#include "numeric/transform.h"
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
SeasonalityStatus seasonalByTest(const double* x, int32_t n, int32_t s, double level) {
  double statistic[3];
  SeasonalityStatus t = numSeasonalityTest(x, n, nullptr, 0, 1, s, kHalfEpsilon, level, statistic);
  if (t == SeasonalityStatus::kNotSeasonal) {
    const int32_t lag[1] = {1};
    t = numSeasonalityTest(x, n, lag, 1, 1, s, kHalfEpsilon, level, statistic);
  }
  return t;
}

// Memory ran out: the pending condition is reported and the group ends.
DiagStatus outOfMemory(DiagRunState* run) {
  if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
  run->groupCounter = -1;
  return DiagStatus::kNoMemory;
}

OptimizerSession* session(DiagRunState* run) {
  UcmRecord* u = run->ucm;
  if (!u->optimizerSession) u->optimizerSession = take<OptimizerSession>(run->runPool, 1);
  return static_cast<OptimizerSession*>(u->optimizerSession);
}

// The candidates' settings as their screening left them: the delay,
// differencing and transformation found for each, and whether it is still a candidate.
const DiagArimaModel* screenedCandidates(const DiagSeriesOutcome* out) {
  if (out->ucmScreen.inputs || out->ucmScreen.events) return &out->ucmScreen;
  return nullptr;
}

// A candidate's settings; false when the screening dropped it.
bool candidateSettings(UcmRegressorCandidate* c, const DiagRegressor* g, int32_t delayOption) {
  c->mark = '1';
  c->status = 0;
  if (!g) {
    c->delay = delayOption >= 0 ? delayOption : 0;
    return true;
  }
  c->status = cellCodeOf(g->status);
  if (g->selected != '1' || g->delay < 0) {
    c->delay = -1;
    c->mark = '0';
    c->status = cellCodeOf(g->status != DiagCellStatus::kOk ? g->status : DiagCellStatus::kNotFound);
    return false;
  }
  c->delay = g->delay;
  c->differenceOrder = g->d;
  c->seasonalDifference = g->seasonalD > 0 ? 1 : 0;
  c->transform = TransformChoice{g->transformCode, g->transformParameter, g->transformOption};
  return true;
}

// The n values of a column from the series' first period on, its gaps filled; false when it
// has no value.
bool takeColumn(const double* values, int64_t count, int32_t first, int32_t n, double* column) {
  for (int32_t t = 0; t < n; ++t) column[t] = first + t < count ? values[first + t] : kMissing;
  return fillColumn(column, n);
}

// The candidate inputs: their columns and settings. kNoMemory when memory failed.
DiagStatus inputCandidates(DiagRunState* run, SeriesReader* reader, const DiagArimaModel* arima, DiagUcmOutcome* o) {
  const DiagSeriesOutcome* out = diagOutcome(run);
  HostPool* pool = diagPools(run).f;
  const int32_t I = run->inputCount, n = out->length;
  const int32_t periods = ztsPeriodCount(reader);
  o->inputCount = I;
  o->inputs = take<UcmRegressorCandidate>(pool, I);
  auto* buffer = take<double>(pool, periods);
  if (!o->inputs || !buffer) return DiagStatus::kNoMemory;
  for (int32_t k = 0; k < I; ++k) {
    const VariableRecord& input = run->seriesRecords[run->forecastCount + k];
    UcmRegressorCandidate& c = o->inputs[k];
    c.required = input.callerValue1;
    c.sign = input.callerValue2;
    const DiagRegressor* g = arima && k < arima->inputCount && arima->inputs ? &arima->inputs[k] : nullptr;
    if (!candidateSettings(&c, g, run->delayInput)) continue;
    double* column = take<double>(pool, n);
    if (!column) return DiagStatus::kNoMemory;
    if (input.usableCount <= 0 || ztsCall<kOpReadSeries>(reader, input.index, buffer) != ReaderStatus::kDone ||
        !takeColumn(buffer, periods, out->start, n, column)) {
      c.mark = '0';
      c.status = cellCodeOf(DiagCellStatus::kNotFound);
      continue;
    }
    // Read to the digits the selection reads the series to.
    ucmSelectionDigits(column, n);
    c.column = column;
  }
  return DiagStatus::kDone;
}

// The candidate events of the series' requests: their dummy columns on the reader's time axis
// and their settings. kNoMemory when memory failed.
DiagStatus eventCandidates(DiagRunState* run, SeriesReader* reader, const DiagArimaModel* arima, DiagUcmOutcome* o) {
  const DiagSeriesOutcome* out = diagOutcome(run);
  DiagPools pools = diagPools(run);
  const int32_t E = run->eventRequestCount, n = out->length;
  o->eventCount = E;
  o->events = take<UcmRegressorCandidate>(pools.f, E);
  if (!o->events) return DiagStatus::kNoMemory;
  if (E == 0) return DiagStatus::kDone;
  SeriesTimeIndex axis{};
  axis.start = ztsFirstDate(reader);
  axis.interval = ztsInterval(reader);
  axis.timeIds = ztsDates(reader);
  axis.count = ztsPeriodCount(reader);
  axis.seasonLength = run->seasonLength;
  int32_t e = 0;
  for (EventRequest* r = run->eventRequests; r && e < E; r = r->next, ++e) {
    UcmRegressorCandidate& c = o->events[e];
    c.required = r->required;
    c.sign = r->sign;
    const DiagRegressor* g = arima && e < arima->eventCount && arima->events ? &arima->events[e] : nullptr;
    if (!candidateSettings(&c, g, run->delayEvent)) continue;
    char name[33];
    const int32_t length = r->nameLength < 0 ? 0 : r->nameLength > 32 ? 32 : r->nameLength;
    std::memcpy(name, r->name, static_cast<size_t>(length));
    name[length] = '\0';
    for (int32_t j = length - 1; j >= 0 && name[j] == ' '; --j) name[j] = '\0';
    HostPool* valuesPool = pools.a;
    EventStatus status = EventStatus::kDone;
    EventRegressor* regressor = evtMakeRegressor(name, run->events, &axis, &valuesPool, &status);
    if (hostConditionPending() != 0) return DiagStatus::kNoMemory;
    double* column = take<double>(pools.f, n);
    if (!column) return DiagStatus::kNoMemory;
    if (!regressor || status != EventStatus::kDone || !regressor->values ||
        !takeColumn(regressor->values, regressor->count, out->start, n, column)) {
      c.mark = '0';
      c.status = cellCodeOf(DiagCellStatus::kNotFound);
      continue;
    }
    c.column = column;
  }
  for (; e < E; ++e) o->events[e].mark = '0', o->events[e].status = cellCodeOf(DiagCellStatus::kNotFound);
  return DiagStatus::kDone;
}

// The series less its least-squares fit on a constant and the candidate regressors' columns,
// over its first m values, into residual (missing where the series is): a promotion that lifts
// sales by half their level hides a season of a tenth from a test of the series itself. False
// when no candidate has a column, or the columns leave too few degrees of freedom for a season
// to be seen in what they leave. kNoMemory through *noMemory.
bool regressorResidual(const double* y, int32_t m, int32_t s, const DiagUcmOutcome* o, HostPool* pool, double* residual,
                       bool* noMemory) {
  *noMemory = false;
  const int32_t total = o->eventCount + o->inputCount;
  auto** basis = take<double*>(pool, total);
  if (!basis) return *noMemory = true, false;
  int32_t used = 0, rows = 0;
  double mean = 0;
  for (int32_t t = 0; t < m; ++t)
    if (!numIsMissing(y[t])) mean += y[t], ++rows;
  if (rows < 2) return false;
  mean /= rows;
  for (int32_t t = 0; t < m; ++t) residual[t] = numIsMissing(y[t]) ? kMissing : y[t] - mean;
  // Modified Gram-Schmidt over the rows with a value: each column centred, made orthogonal to
  // those before it (a column they span adds nothing), and taken out of the residual.
  for (int32_t k = 0; k < total; ++k) {
    const UcmRegressorCandidate& c = k < o->eventCount ? o->events[k] : o->inputs[k - o->eventCount];
    if (c.mark != '1' || !c.column) continue;
    double* q = take<double>(pool, m);
    if (!q) return *noMemory = true, false;
    double centre = 0;
    for (int32_t t = 0; t < m; ++t)
      if (!numIsMissing(y[t])) centre += c.column[t];
    centre /= rows;
    double before = 0;
    for (int32_t t = 0; t < m; ++t) {
      q[t] = numIsMissing(y[t]) ? 0 : c.column[t] - centre;
      before += q[t] * q[t];
    }
    for (int32_t j = 0; j < used; ++j) {
      double dot = 0;
      for (int32_t t = 0; t < m; ++t) dot += basis[j][t] * q[t];
      for (int32_t t = 0; t < m; ++t) q[t] -= dot * basis[j][t];
    }
    double norm = 0;
    for (int32_t t = 0; t < m; ++t) norm += q[t] * q[t];
    if (!(norm > 1e-10 * before) || norm <= 0) continue;
    norm = std::sqrt(norm);
    for (int32_t t = 0; t < m; ++t) q[t] /= norm;
    double dot = 0;
    for (int32_t t = 0; t < m; ++t)
      if (!numIsMissing(residual[t])) dot += q[t] * residual[t];
    for (int32_t t = 0; t < m; ++t)
      if (!numIsMissing(residual[t])) residual[t] -= dot * q[t];
    basis[used++] = q;
  }
  return used > 0 && rows - used - 1 >= 3 * s;
}

// The selection marks the frame writes the specification and its references from.
char* marksOf(HostPool* pool, const UcmRegressorCandidate* list, int32_t count, int32_t* selected) {
  auto* marks = take<char>(pool, count + 1);
  if (!marks) return nullptr;
  *selected = 0;
  for (int32_t k = 0; k < count; ++k) {
    marks[k] = list[k].mark == '1' ? '1' : '0';
    *selected += marks[k] == '1' ? 1 : 0;
  }
  return marks;
}

}  // namespace

DiagStatus diagUcmStep(DiagRunState* run, SeriesReader* reader, int32_t index, bool otherModel, int32_t* ucmFailed) {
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
  // A season asked for (not left to the test) on a series too short for one is named back.
  if (u->season == 1 && s == 1 && run->seasonLength > 1) {
    const Name32& name = run->seriesRecords[index].name;
    diagIssue(run, MSG761_UCM_SERIES_NO_SEASON_VALUES, 2, name.length > 32 ? 32 : name.length, name.text, n,
              run->minSeasons, run->seasonLength);
  }
  // The transformation decided once for every family: the log test's verdict, or none when the
  // one asked for cannot be applied (a model on that scale would drop the values it cannot take).
  o->transform = TransformChoice{out->chosenTransform, out->chosenParameter, out->transformOption};

  // The candidate events and inputs over the range of the series, their gaps filled.
  const DiagArimaModel* arima = screenedCandidates(out);
  if (eventCandidates(run, reader, arima, o) != DiagStatus::kDone ||
      inputCandidates(run, reader, arima, o) != DiagStatus::kDone)
    return outOfMemory(run);
  hostPoolReset(pools.a);

  if (r.seasonCount == 2) {
    const SeasonalityStatus t = seasonalByTest(y, n - h, s, level);
    if (t == SeasonalityStatus::kNoMemory) return DiagStatus::kNoMemory;
    r.seasonCount = t == SeasonalityStatus::kSeasonal ? 1 : 0;
    // A verdict one outlying value or a short history gives, or one that what the candidate
    // regressors leave overturns: the screening model has the season, and its own tests of the
    // season's variance and final state say whether it stays.
    if (r.seasonCount == 0) {
      const int32_t fragile = diagFragileSeasonVerdict(y, n - h, s, level);
      if (fragile < 0) return DiagStatus::kNoMemory;
      r.seasonCount = fragile;
    }
    if (r.seasonCount == 0 && o->eventCount + o->inputCount > 0) {
      double* residual = take<double>(pools.a, n);
      bool noMemory = residual == nullptr;
      if (residual && regressorResidual(y, n - h, s, o, pools.a, residual, &noMemory)) {
        const SeasonalityStatus left = seasonalByTest(residual, n - h, s, level);
        if (left == SeasonalityStatus::kNoMemory) return DiagStatus::kNoMemory;
        r.seasonCount = left == SeasonalityStatus::kSeasonal ? 1 : 0;
      }
      hostPoolReset(pools.a);
      if (noMemory) return outOfMemory(run);
    }
  }
  const int32_t E = o->eventCount, I = o->inputCount;
  auto* order = take<int32_t>(pools.f, E + I);
  if (!order) return outOfMemory(run);

  // Screening and forward inclusion of the events and the inputs, then the components.
  int32_t kept = 0;
  if (E + I > 0) {
    UcmRegressorControl control;
    const ArimaxIdentControl* id = run->ident;
    // A limit of 0 is no limit, as for the ARIMA model.
    if (id && id->eventSelectMode == 2 && id->eventSelectLimit > 0) control.eventLimit = id->eventSelectLimit;
    if (id && id->inputSelectMode == 2 && id->inputSelectLimit > 0) control.inputLimit = id->inputSelectLimit;
    const UcmSelectStatus st = ucmRegressorFirstPass(y, n, h, &o->transform, o->events, E, o->inputs, I, s, level,
                                                     out->longSeries != 0, &control, optimizer, pools.b, order, &kept);
    hostPoolReset(pools.b);
    if (st == UcmSelectStatus::kNoMemory) return DiagStatus::kNoMemory;
  }
  auto** regressors = take<UcmRegressorCandidate*>(pools.f, kept);
  if (!regressors) return outOfMemory(run);
  // The model's regressors: the events, then the inputs, each in their order, as the
  // specification names them.
  std::sort(order, order + kept);
  int32_t keptEvents = 0;
  for (int32_t q = 0; q < kept; ++q) {
    const bool event = order[q] < E;
    regressors[q] = event ? &o->events[order[q]] : &o->inputs[order[q] - E];
    keptEvents += event ? 1 : 0;
  }
  UcmSelectionResult result;
  UcmSelectionPasses passes;
  passes.mode = kept > 0 ? 1 : 0;
  passes.level = level;
  passes.eventCount = keptEvents;
  int32_t rc = ucmSelectComponents(y, n, h, &o->transform, &r, s, level, out->longSeries != 0, run->criterion,
                                   optimizer, pools.f, &result, regressors, kept, &passes);
  if (rc == selectionCode(UcmSelectStatus::kNoMemory)) return DiagStatus::kNoMemory;
  if (result.refusedStates > 0) {
    const Name32& name = run->seriesRecords[index].name;
    diagIssue(run, MSG761_UNOBSERVED_COMPONENTS_MODEL_ASKED_FOR, 2, name.length > 32 ? 32 : name.length, name.text,
              result.refusedStates, result.refusedPeriods);
  }
  if (rc == 0 && result.model && result.exactIrregular > 0) {
    const UcmComponentSettings& m = *result.model;
    char parts[64] = "";
    auto add = [&](const char* part) {
      if (parts[0]) std::strcat(parts, ", ");
      std::strcat(parts, part);
    };
    if (m.levelOn) add("LEVEL");
    if (m.slopeOn) add("SLOPE");
    if (m.seasonCount > 0) add("SEASON");
    if (!parts[0]) add("none");
    const Name32& name = run->seriesRecords[index].name;
    diagIssue(run, MSG761_SERIES_FIT_EXACTLY_DETERMINISTIC, 4, name.length > 32 ? 32 : name.length, name.text, parts, result.exactIrregular);
  }
  if (result.replacedStatus != 0) {
    char criterion[9];
    dtab::keyword(fitStatKeyword, run->criterion, criterion, 9);
    for (int32_t j = 7; j >= 0 && criterion[j] == ' '; --j) criterion[j] = '\0';
    const Name32& name = run->seriesRecords[index].name;
    diagIssue(run, MSG761_UCM_CHOSEN_FOR_SERIES_GIVES, 4, name.length > 32 ? 32 : name.length, name.text, criterion);
  }
  // A model that could not be estimated keeps none of its candidates.
  if (rc != 0 || !result.model) {
    for (int32_t k = 0; k < I; ++k) o->inputs[k].mark = '0';
    for (int32_t e = 0; e < E; ++e) o->events[e].mark = '0';
  }
  char* inputMarks = marksOf(pools.f, o->inputs, I, &o->selectedInputs);
  char* eventMarks = marksOf(pools.f, o->events, E, &o->selectedEvents);
  if (!inputMarks || !eventMarks) return outOfMemory(run);
  u->selectedInputs = inputMarks;
  u->selectedEvents = eventMarks;
  o->status = rc;
  o->model = result.model;
  if (rc == 0 && result.model) {
    o->statistic = result.statistic;
    u->status = 0;
  } else {
    o->statistic = kMissing;
    u->status = rc != 0 ? rc : kDiagUcmNoModel;
    o->status = u->status;
    *ucmFailed = 1;
    const Name32& name = run->seriesRecords[index].name;
    // Without another model the series is left with none: an error, not a note in passing.
    diagIssue(run, 761, otherModel ? 49 : 50, otherModel ? 2 : 1, name.length > 32 ? 32 : name.length, name.text);
  }
  hostPoolReset(pools.b);
  hostPoolReset(pools.a);
  return DiagStatus::kDone;
}

void diagUcmRelease(DiagRunState* run) {
  if (!run->ucm || !run->ucm->optimizerSession) return;
  ucmOptimizerRelease(static_cast<OptimizerSession*>(run->ucm->optimizerSession));
  run->ucm->optimizerSession = nullptr;
}

// The kept regressors of the chosen model in its order: events first, then inputs.
template <typename F>
void forKept(const DiagUcmOutcome& o, F f) {
  for (int32_t e = 0; e < o.eventCount; ++e)
    if (o.events[e].mark == '1') f(o.events[e], true, e);
  for (int32_t k = 0; k < o.inputCount; ++k)
    if (o.inputs[k].mark == '1') f(o.inputs[k], false, k);
}

DiagStatus diagUcmModelRecord(UcmDescription* out, UcmRecord* ucm, HostPool* pool, SeriesReader* reader) {
  const DiagStandIn* standIn = diagStandIn();
  if (standIn && standIn->ucmModelRecord) return standIn->ucmModelRecord(out, ucm, pool, reader);
  std::memset(out, 0, sizeof *out);
  const auto* o = static_cast<const DiagUcmOutcome*>(ucm->result);
  if (!o || !o->model) return DiagStatus::kDone;
  // The kept events go in as regressors too (the engine takes a name that is no input variable
  // for an event), so that the model forecast is the model chosen.
  const int32_t k = o->selectedEvents + o->selectedInputs;
  auto* c = take<UcmComponentSettings>(pool, 1);
  auto* transforms = take<TransformChoice>(pool, k + 1);
  auto* delays = take<UcmInputDelay>(pool, k);
  auto* lags = take<int32_t>(pool, 2 * int64_t(k));
  if (!c || !transforms || !delays || !lags) {
    if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
    return DiagStatus::kNoMemory;
  }
  // The chosen decisions: their arrays live in pool F until the series is written.
  *c = *o->model;
  c->regressorCount = k;
  if (c->seasonCount > 0 && c->seasons) c->seasons[0].length = o->seasonLength;
  transforms[0] = o->transform;
  int32_t q = 0;
  forKept(*o, [&](const UcmRegressorCandidate& r, bool, int32_t) {
    if (q >= k) return;
    transforms[q + 1] = r.transform;
    int32_t* at = lags + 2 * q;
    delays[q] = UcmInputDelay{r.delay, ucmDifferenceLags(r, o->seasonLength, at), at};
    ++q;
  });
  out->transforms = transforms;
  out->delays = delays;
  out->components = c;
  return DiagStatus::kDone;
}

DiagStatus diagUcmSpecNames(const DiagRunState* run, HostPool* pool, const Name32& series, Name32** names,
                            int32_t* count) {
  const auto* o = run->ucm ? static_cast<const DiagUcmOutcome*>(run->ucm->result) : nullptr;
  const int32_t k = o ? o->selectedEvents + o->selectedInputs : 0;
  *names = take<Name32>(pool, k + 1);
  if (!*names) {
    if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
    return DiagStatus::kNoMemory;
  }
  (*names)[0] = series;
  int32_t n = 1;
  if (!o) {
    if (count) *count = n;
    return DiagStatus::kDone;
  }
  const EventRequest* requests = run->eventRequests;
  forKept(*o, [&](const UcmRegressorCandidate&, bool event, int32_t j) {
    if (n > k) return;
    Name32& name = (*names)[n++];
    if (!event) {
      name = run->seriesRecords[run->forecastCount + j].name;
      return;
    }
    const EventRequest* r = requests;
    for (int32_t i = 0; r && i < j; ++i) r = r->next;
    if (r) nameSet(&name, r->name, r->nameLength);
  });
  if (count) *count = n;
  return DiagStatus::kDone;
}

}  // namespace qtx
