#include "ucm/ucm_select.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numeric/basics.h"
#include "numeric/dist.h"
#include "numeric/fit.h"
#include "numeric/series.h"

namespace qtx {
namespace {


using pool::take;

bool missing(double x) { return numIsNonFinite(x); }

// The values the selection's fits see: the first m of the series, read to the selection's
// digits, and an outlying last value left out, as the engine's fit leaves it out: nothing after
// it tells a one-off from a shift, and decided on it the components chase it (a doubled last
// value dropped the irregular, and the written model carried the jump whole into every lead).
void fitValues(const double* y, int32_t m, int32_t n, int32_t s, double* values) {
  for (int32_t t = 0; t < n; ++t) values[t] = t < m ? y[t] : kMissing;
  ucmSelectionDigits(values, m);
  if (const int32_t last = numOutlyingLast(values, m, s); last >= 0) values[last] = kMissing;
}

// A final state that cannot be tested, but not one the sample fixes exactly (its variance 0, as
// a level without an irregular has): that one is certainly there.
bool untestable(const UcmStateTest& t) {
  const bool exact = !missing(t.value) && t.value != 0 && !missing(t.variance) && t.variance <= 1e-37;
  return missing(t.pValue) && !exact;
}

// Estimate and standard error of a parameter of the fit (missing when it was not estimated).
void estimateOf(const UcmFitResult& f, int32_t kind, int32_t element, double* e, double* s) {
  *e = *s = kMissing;
  if (!f.model) return;
  for (int32_t i = 0; i < f.parameterCount; ++i)
    if (f.kinds[i] == kind && f.elements[i] == element) {
      *e = f.estimates[i];
      *s = f.standardErrors ? f.standardErrors[i] : kMissing;
    }
}

// A fresh description over the series with k = 0 regressors.
struct Work {
  UcmDescription d{};
  UcmComponentSettings c{};
  TransformChoice transform{};
};

bool succeeded(UcmFitStatus status, const UcmFitResult& f) {
  return status == UcmFitStatus::kDone && f.model && f.unresolved == 0;
}

// A description with k candidate regressors over the given values.
struct RegressorModel {
  Work* w;
  UcmSeriesData data;
};

bool buildModel(HostPool* pool, const double* values, int32_t n, const TransformChoice* transform,
                const UcmRegressorCandidate* const* regs, int32_t k, const UcmComponentRequest* request, int32_t s,
                bool longSeries, RegressorModel* out) {
  auto* w = take<Work>(pool, 1);
  auto* transforms = take<TransformChoice>(pool, k + 1);
  auto* delays = take<UcmInputDelay>(pool, k);
  auto* lags = take<int32_t>(pool, 2 * int64_t(k));
  auto* columns = take<const double*>(pool, k);
  if (!w || !transforms || !delays || !lags || !columns) return false;
  transforms[0] = transform ? *transform : TransformChoice{};
  for (int32_t j = 0; j < k; ++j) {
    transforms[j + 1] = regs[j]->transform;
    int32_t count = ucmDifferenceLags(*regs[j], s, lags + 2 * j);
    delays[j] = UcmInputDelay{regs[j]->delay, count, lags + 2 * j};
    columns[j] = regs[j]->column;
  }
  w->d.transforms = transforms;
  w->d.delays = delays;
  w->d.components = &w->c;
  if (ucmSwitchesFromRequest(request, &w->c, pool, s, k, longSeries) != UcmSelectStatus::kDone) return false;
  out->w = w;
  out->data = UcmSeriesData{n, values, 0, 0, columns, 0};
  return true;
}

// Not improved: the candidate's criterion j is not below c by the relative margin.
bool notImproved(double c, double j, double margin) {
  if (!(std::isfinite(c) && std::isfinite(j))) return true;
  if (c < j) return true;
  return c == 0 ? false : (c - j) / std::fabs(c) < margin;
}

bool wrongSign(const UcmRegressorCandidate& c, double estimate) {
  return (c.sign == 1 && estimate < 0) || (c.sign == -1 && estimate > 0);
}

// A variance whose standard error is missing (estimated at its boundary) cannot be told from
// zero: it tests as not stochastic, and the component's final state decides whether it stays.
UcmTestStatus varianceTest(double e, double se, double level, int32_t* decision) {
  if (ucmComponentTest(e, se, level, decision) == UcmTestStatus::kDone) return UcmTestStatus::kDone;
  if (missing(e) || e < 0) return UcmTestStatus::kNoPValue;
  *decision = 2;
  return UcmTestStatus::kDone;
}

}  // namespace

UcmSelectStatus ucmRegressorFirstPass(const double* y, int32_t n, int32_t h, const TransformChoice* transform,
                                      UcmRegressorCandidate* events, int32_t eventCount, UcmRegressorCandidate* inputs,
                                      int32_t inputCount, int32_t s, double level, bool longSeries,
                                      const UcmRegressorControl* control, OptimizerSession* session, HostPool* pool,
                                      int32_t* order, int32_t* kept) {
  *kept = 0;
  const int32_t m = n - (h > 0 ? h : 0);
  UcmRegressorControl defaults;
  if (!control) control = &defaults;
  UcmComponentRequest base{1, 1, 0, 0, 0, 0, 0};
  UcmFitOptions options;
  UcmFitResult fit;
  auto* values = take<double>(pool, m > 0 ? m : 1);
  if (!values) return UcmSelectStatus::kNoMemory;
  fitValues(y, m, m, s, values);
  auto estimate = [&](const UcmRegressorCandidate* const* regs, int32_t k, double* criterion, double* lastEstimate,
                      double* lastError) -> UcmSelectStatus {
    RegressorModel model;
    if (!buildModel(pool, values, m, transform, regs, k, &base, s, longSeries, &model)) return UcmSelectStatus::kNoMemory;
    const UcmFitStatus st = ucmEstimate(pool, &model.data, &model.w->d, &options, session, &fit);
    if (!succeeded(st, fit)) return UcmSelectStatus::kNoneEstimated;
    *criterion = fit.sbc;
    if (k > 0 && lastEstimate) {
      const UcmStateTest& t = fit.tests.regressors[k - 1];
      *lastEstimate = t.value;
      *lastError = t.variance > 0 ? std::sqrt(t.variance) : kMissing;
    }
    return UcmSelectStatus::kDone;
  };
  double C;
  const UcmSelectStatus st = estimate(nullptr, 0, &C, nullptr, nullptr);
  if (st == UcmSelectStatus::kNoMemory) return UcmSelectStatus::kNoMemory;
  if (st != UcmSelectStatus::kDone) return UcmSelectStatus::kDone;

  auto screen = [&](UcmRegressorCandidate* list, int32_t count) -> UcmSelectStatus {
    for (int32_t j = 0; j < count; ++j) {
      UcmRegressorCandidate& c = list[j];
      c.criterion = 1.7976931348623157e308;
      if (c.mark == '0') continue;
      const UcmRegressorCandidate* one[] = {&c};
      double J, e, se;
      const UcmSelectStatus r = estimate(one, 1, &J, &e, &se);
      if (r == UcmSelectStatus::kNoMemory) return UcmSelectStatus::kNoMemory;
      int32_t decision;
      double p;
      if (r != UcmSelectStatus::kDone || ucmComponentTest(e, se, level, &decision, &p) != UcmTestStatus::kDone) {
        c.mark = '0';
        c.status = candidateCode(UcmCandidateStatus::kNotEstimable);
        continue;
      }
      if (p > level) {
        c.status = candidateCode(UcmCandidateStatus::kNotSignificant);
        if (c.required != 1) c.mark = '0';
      }
      if (notImproved(C, J, control->minImprovement)) {
        c.status = candidateCode(UcmCandidateStatus::kNotImproving);
        if (c.required == 0) c.mark = '0';
      }
      if (c.mark == '1' && c.sign != 0 && wrongSign(c, e)) {
        c.mark = '0';
        c.status = candidateCode(UcmCandidateStatus::kWrongSign);
      }
      if (c.mark == '1') c.criterion = J;
    }
    return UcmSelectStatus::kDone;
  };
  if (screen(events, eventCount) != UcmSelectStatus::kDone || screen(inputs, inputCount) != UcmSelectStatus::kDone)
    return UcmSelectStatus::kNoMemory;

  // Forward inclusion in the order of the criteria, events first, then inputs.
  const int32_t total = eventCount + inputCount;
  auto** chosen = take<const UcmRegressorCandidate*>(pool, total);
  auto* sorted = take<int32_t>(pool, total);
  if (!chosen || !sorted) return UcmSelectStatus::kNoMemory;
  int32_t u = 0, keptEvents = 0;
  auto include = [&](UcmRegressorCandidate* list, int32_t count, int32_t base, int32_t limit) -> UcmSelectStatus {
    for (int32_t j = 0; j < count; ++j) sorted[j] = j;
    std::stable_sort(sorted, sorted + count, [&](int32_t a, int32_t b) { return list[a].criterion < list[b].criterion; });
    const int32_t first = u;
    for (int32_t q = 0; q < count; ++q) {
      UcmRegressorCandidate& c = list[sorted[q]];
      if (c.mark == '0') continue;
      chosen[u] = &c;
      double J;
      const UcmSelectStatus r = estimate(chosen, u + 1, &J, nullptr, nullptr);
      if (r == UcmSelectStatus::kNoMemory) return UcmSelectStatus::kNoMemory;
      if (r != UcmSelectStatus::kDone) {
        c.mark = '0';
        c.status = candidateCode(UcmCandidateStatus::kNotEstimable);
        continue;
      }
      if (notImproved(C, J, control->minImprovement)) {
        c.status = candidateCode(UcmCandidateStatus::kNotImproving);
        if (c.required == 0) c.mark = '0';
      }
      if (c.mark == '1') {
        C = J;
        order[u] = base + sorted[q];
        ++u;
      }
    }
    if (limit >= 0 && u - first > limit) {
      for (int32_t q = first + limit; q < u; ++q) {
        UcmRegressorCandidate& c = base == 0 ? events[order[q]] : inputs[order[q] - base];
        c.mark = '0';
        c.status = candidateCode(UcmCandidateStatus::kOverLimit);
      }
      u = first + limit;
    }
    return UcmSelectStatus::kDone;
  };
  if (include(events, eventCount, 0, control->eventLimit) != UcmSelectStatus::kDone) return UcmSelectStatus::kNoMemory;
  keptEvents = u;
  (void)keptEvents;
  if (include(inputs, inputCount, eventCount, control->inputLimit) != UcmSelectStatus::kDone)
    return UcmSelectStatus::kNoMemory;
  *kept = u;
  return UcmSelectStatus::kDone;
}

void ucmSelectionDigits(double* v, int32_t n) {
  for (int32_t t = 0; t < n; ++t) {
    if (missing(v[t]) || v[t] == 0) continue;
    // Decimal, correctly rounded both ways: a value and its copy changed in the digits beyond
    // read alike, whatever the scale.
    char text[40];
    std::snprintf(text, sizeof text, "%.*e", kUcmSelectionDigits - 1, v[t]);
    v[t] = std::strtod(text, nullptr);
  }
}

int32_t ucmDifferenceLags(const UcmRegressorCandidate& c, int32_t s, int32_t* lags) {
  const int32_t d = c.differenceOrder;
  const bool seasonal = c.seasonalDifference == 1;
  if (d == 1 && !seasonal) return lags[0] = 1, 1;
  if (d == 1 && seasonal) return lags[0] = 1, lags[1] = s, 2;
  if (d == 2) return lags[0] = 1, lags[1] = 1, 2;
  if (seasonal) return lags[0] = s, 1;
  return 0;
}

UcmTestStatus ucmComponentTest(double e, double s, double level, int32_t* decision, double* pValue) {
  double t = missing(e) || missing(s) || s == 0 ? kMissing : e / s;
  double p = kMissing;
  if (!missing(t)) p = t * t <= 2.2250738585072014e-308 ? 1.0 : distChiSquareProb(t * t, 1);
  if (pValue) *pValue = p;
  if (missing(p)) {
    *decision = 0;
    return UcmTestStatus::kNoPValue;
  }
  *decision = level < p ? 2 : 1;
  return UcmTestStatus::kDone;
}

UcmSelectStatus ucmSwitchesFromRequest(const UcmComponentRequest* r, UcmComponentSettings* c, HostPool* pool,
                                       int32_t seasonLength, int32_t regressors, bool longSeries) {
  c->regressorCount = regressors;
  c->irregularOn = r->irregular;
  c->levelOn = r->level;
  c->arOn = r->autoreg;
  c->depLagsOn = r->depLags;
  c->slopeOn = longSeries ? r->slope : 0;
  c->seasonCount = r->seasonCount;
  c->blockSeasonCount = 0;
  c->cycleCount = r->cycleCount;
  c->irregularVariance = c->levelVariance = c->slopeVariance = kMissing;
  c->irregularFixedVariance = c->levelFixedVariance = c->slopeFixedVariance = 0;
  if (c->seasonCount > 0) {
    c->seasons = take<UcmSeasonSpec>(pool, c->seasonCount);
    if (!c->seasons) return UcmSelectStatus::kNoMemory;
    c->seasons[0] = UcmSeasonSpec{seasonLength, {kMissing}, {1}, 0, 0};
  }
  if (c->cycleCount > 0) {
    c->cycles = take<UcmCycleSpec>(pool, c->cycleCount);
    if (!c->cycles) return UcmSelectStatus::kNoMemory;
    for (int32_t j = 0; j < c->cycleCount; ++j) {
      c->cycles[j] = UcmCycleSpec{};
      c->cycles[j].frequency = c->cycles[j].dampingFactor = c->cycles[j].variance = kMissing;
      c->cycles[j].stationary = 1;
    }
  }
  if (c->arOn) {
    c->arDampingFactor = c->arVariance = kMissing;
    c->arFixedDampFactor = c->arFixedVariance = 0;
    c->arReserved[0] = c->arReserved[1] = 0;
    c->arStationary = 1;
  }
  if (c->depLagsOn) {
    c->depLagsFixedCoefficients = 0;
    c->depLagsRegressionStart = 1;
    c->depLagsNumFactors = 1;
    c->depLagsTotalDegree = 1;
    c->depLagsFilters = take<UcmLagFilter>(pool, 1);
    auto* degree = take<int32_t>(pool, 1);
    auto* coef = take<double>(pool, 1);
    if (!c->depLagsFilters || !degree || !coef) return UcmSelectStatus::kNoMemory;
    *degree = 1;
    *coef = kMissing;
    c->depLagsFilters[0] = UcmLagFilter{1, degree, coef};
  }
  return UcmSelectStatus::kDone;
}

void ucmComponentSwitchesCopy(UcmComponentSettings* t, const UcmComponentSettings* s) {
  auto component = [](uint8_t on, uint8_t fixed, uint8_t* tOn, uint8_t* tFixed, double* tVar) {
    *tOn = on;
    if (on) {
      *tFixed = fixed;
      *tVar = fixed == 1 ? 0.0 : kMissing;
    }
  };
  component(s->irregularOn, s->irregularFixedVariance, &t->irregularOn, &t->irregularFixedVariance, &t->irregularVariance);
  // The irregular is fixed only above 0, at the value chosen for a series fit exactly.
  if (s->irregularOn && s->irregularFixedVariance == 1) t->irregularVariance = s->irregularVariance;
  component(s->levelOn, s->levelFixedVariance, &t->levelOn, &t->levelFixedVariance, &t->levelVariance);
  component(s->slopeOn, s->slopeFixedVariance, &t->slopeOn, &t->slopeFixedVariance, &t->slopeVariance);
  t->seasonCount = s->seasonCount;
  if (s->seasonCount > 0 && t->seasons) {
    t->seasons[0].fixedVariance = s->seasons[0].fixedVariance;
    t->seasons[0].variance = s->seasons[0].fixedVariance == 1 ? 0.0 : kMissing;
  }
  // The kept cycles only, each with its fixed values (a fixed period is a decision too); the
  // target has room for every cycle asked for, the kept ones are among them.
  if (t->cycles) t->cycleCount = std::min(s->cycleCount, t->cycleCount);
  for (int32_t j = 0; j < t->cycleCount && t->cycles; ++j) {
    const UcmCycleSpec& from = s->cycles[j];
    UcmCycleSpec& to = t->cycles[j];
    to.fixedDampFactor = from.fixedDampFactor;
    to.fixedFrequency = from.fixedFrequency;
    to.fixedVariance = from.fixedVariance;
    to.frequency = from.fixedFrequency == 1 ? from.frequency : kMissing;
    to.dampingFactor = from.fixedDampFactor == 1 ? from.dampingFactor : kMissing;
    to.variance = from.fixedVariance == 1 ? from.variance : kMissing;
  }
  t->arOn = s->arOn;
  if (s->arOn) {
    t->arFixedVariance = s->arFixedVariance;
    t->arFixedDampFactor = s->arFixedDampFactor;
    t->arDampingFactor = t->arVariance = kMissing;
  }
  t->depLagsOn = s->depLagsOn;
  if (s->depLagsOn) t->depLagsFixedCoefficients = s->depLagsFixedCoefficients;
}

namespace {

// One selection: its series, settings and the result being built. Each step below is one stage
// of ucmSelectComponents.
struct Selection {
  const double* y;
  int32_t n, h, s;
  const TransformChoice* transform;
  const UcmComponentRequest* request;
  double level;
  bool longSeries;
  int32_t statisticCode;
  OptimizerSession* session;
  HostPool* pool;
  UcmSelectionResult* out;
  UcmRegressorCandidate* const* regressors;
  int32_t k;
  const UcmSelectionPasses* passes;
  double* values = nullptr;  // the series with its hold-out missing
  Work* w = nullptr;         // the model of the components being chosen
  UcmSeriesData data{};
  UcmFitOptions options;
  // The irregular's variance, fixed, when the series is fit exactly by its components without
  // any disturbance (0 otherwise): their variance tests then read rounding noise.
  double exact = 0;
  // The series' variance. An irregular variance a part in 10^6 of the fit's largest is at its
  // boundary 0: whether the information matrix there gives it a standard error is rounding.
  double variance = 0;
  // The reduced model's fit and switches: the final decisions are made from them.
  UcmFitResult reduced{};
  UcmComponentSettings kept{};

  int32_t fitLength() const { return n - h; }

  bool estimate() {
    const UcmFitStatus st = ucmEstimate(pool, &data, &w->d, &options, session, &out->fit);
    if (st == UcmFitStatus::kTooLarge && out->refusedStates == 0) {
      out->refusedStates = out->fit.states;
      out->refusedPeriods = fitLength();
    }
    return succeeded(st, out->fit);
  }
  bool build(const UcmRegressorCandidate* const* regs, int32_t count, RegressorModel* model) const {
    return buildModel(pool, values, n, transform, regs, count, request, s, longSeries, model);
  }
  // A model of the given regressors with the decisions of source, their values reset.
  bool rebuild(const UcmRegressorCandidate* const* regs, int32_t count, const UcmComponentSettings& source,
               RegressorModel* model) const {
    if (!build(regs, count, model)) return false;
    ucmComponentSwitchesCopy(&model->w->c, &source);
    model->w->c.regressorCount = count;
    return true;
  }

  UcmSelectStatus firstEstimation();
  double exactFit() const;
  double seriesVariance() const;
  // The irregular's test on the fit's estimates, kNoPValue for a variance at its boundary: at
  // most a part in 10^6 of the largest variance of the fit, or of the series' variance.
  UcmTestStatus irregularTest(const UcmFitResult& f, int32_t* decision) const {
    double e, se, largest = 0;
    estimateOf(f, kUcmParamIrregular, 0, &e, &se);
    for (int32_t i = 0; i < f.parameterCount && f.model; ++i) {
      const int32_t kind = f.kinds[i];
      if (kind == kUcmParamIrregular || kind == kUcmParamLevel || kind == kUcmParamSlope || kind == kUcmParamSeason ||
          kind == kUcmParamCycleVariance || kind == kUcmParamArVariance)
        if (std::isfinite(f.estimates[i])) largest = std::fmax(largest, f.estimates[i]);
    }
    const double boundary = 1e-6 * (largest > 0 ? largest : variance);
    if (!missing(e) && e <= boundary) return *decision = 0, UcmTestStatus::kNoPValue;
    return ucmComponentTest(e, se, level, decision);
  }
  // A final state the series fit exactly fixes away from 0: no test, but certainly there.
  bool exactlyThere(const UcmStateTest& t) const {
    return exact > 0 && missing(t.pValue) && !missing(t.value) && std::fabs(t.value) > std::sqrt(exact) &&
           !missing(t.variance) && t.variance <= exact;
  }
  double finalP(const UcmStateTest& t) const { return exactlyThere(t) ? 0.0 : t.pValue; }
  bool restoreFreeValues();
  UcmTestStatus cycleTest(const UcmFitResult& f, int32_t j, int32_t* decision, double* period) const;
  void screenComponents();
  UcmComponentSettings* finalDecisions();
  int32_t finalEstimation(UcmComponentSettings* m);
  int32_t jointTest(Work** model, UcmSeriesData* modelData, bool sameRegressors);
  int32_t assess(Work* model, UcmSeriesData* modelData);
  int32_t levelAlone();
  int32_t signCheck();
  int32_t selectionPasses(Work* model);
  UcmSelectStatus passHalf(bool events, const Work* current, UcmFitResult* estimates);
};

// The requested model, then the fall-backs in order until one can be estimated: kDone,
// kNoneEstimated when none can, kNoMemory when the switches could not be made again.
UcmSelectStatus Selection::firstEstimation() {
  UcmComponentSettings& c = w->c;
  if (estimate()) return UcmSelectStatus::kDone;
  if (c.seasonCount > 0 || c.cycleCount > 0) {
    c.seasonCount = c.cycleCount = 0;
    if (estimate()) return UcmSelectStatus::kDone;
  }
  if (c.arOn || c.depLagsOn) {
    if (ucmSwitchesFromRequest(request, &c, pool, s, k, longSeries) != UcmSelectStatus::kDone)
      return UcmSelectStatus::kNoMemory;
    c.arOn = c.depLagsOn = 0;
    if (estimate()) return UcmSelectStatus::kDone;
  }
  if (c.slopeOn) {
    if (ucmSwitchesFromRequest(request, &c, pool, s, k, longSeries) != UcmSelectStatus::kDone)
      return UcmSelectStatus::kNoMemory;
    c.slopeOn = 0;
    if (estimate()) return UcmSelectStatus::kDone;
  }
  if (c.levelOn) {
    if (ucmSwitchesFromRequest(request, &c, pool, s, k, longSeries) != UcmSelectStatus::kDone)
      return UcmSelectStatus::kNoMemory;
    c.levelOn = c.slopeOn = 0;
    if (estimate()) return UcmSelectStatus::kDone;
  }
  return UcmSelectStatus::kNoneEstimated;
}

// The series fit exactly: every variance the model estimated is 0 to rounding beside the
// variance of the (transformed) series. The irregular's variance to fix then, a small part of
// the series' variance that the state's start-up can still be resolved with; 0 when the fit is
// not exact.
double Selection::exactFit() const {
  const UcmFitResult& f = out->fit;
  if (!f.model) return 0;
  const double floor = 1e-10 * seriesVariance();
  if (!(floor > 0)) return 0;
  int32_t variances = 0;
  for (int32_t i = 0; i < f.parameterCount; ++i) {
    const int32_t kind = f.kinds[i];
    if (kind != kUcmParamIrregular && kind != kUcmParamLevel && kind != kUcmParamSlope && kind != kUcmParamSeason &&
        kind != kUcmParamCycleVariance && kind != kUcmParamArVariance)
      continue;
    if (!(f.estimates[i] <= floor)) return 0;
    ++variances;
  }
  return variances > 0 ? floor : 0;
}

// The variance of the (transformed) series the model is fit to; 0 when it has no two values.
double Selection::seriesVariance() const {
  const auto* view = static_cast<const UcmData*>(w->d.dataView);
  if (!view) return 0;
  double sum = 0, squares = 0;
  int32_t count = 0;
  for (int32_t t = 0; t < view->m; ++t)
    if (!missing(view->y[t])) sum += view->y[t], ++count;
  if (count < 2) return 0;
  const double mean = sum / count;
  for (int32_t t = 0; t < view->m; ++t)
    if (!missing(view->y[t])) squares += (view->y[t] - mean) * (view->y[t] - mean);
  return squares / (count - 1);
}

// The estimation wrote its values into the switches: the screening re-estimates from free
// values, with the components of the model that was estimated.
bool Selection::restoreFreeValues() {
  UcmComponentSettings& c = w->c;
  UcmComponentSettings on = c;
  if (ucmSwitchesFromRequest(request, &c, pool, s, k, longSeries) != UcmSelectStatus::kDone) return false;
  c.irregularOn = on.irregularOn;
  c.levelOn = on.levelOn;
  c.slopeOn = on.slopeOn;
  c.arOn = on.arOn;
  c.depLagsOn = on.depLagsOn;
  c.seasonCount = on.seasonCount;
  c.cycleCount = on.cycleCount;
  return true;
}

// The test of cycle j: its variance and standard error scaled to the disturbance's (times
// 1 - damping squared); its period comes back.
UcmTestStatus Selection::cycleTest(const UcmFitResult& f, int32_t j, int32_t* decision, double* period) const {
  double rho, rs, v, vs, freq, fs;
  estimateOf(f, kUcmParamCycleDamping, j, &rho, &rs);
  estimateOf(f, kUcmParamCycleVariance, j, &v, &vs);
  estimateOf(f, kUcmParamCycleFrequency, j, &freq, &fs);
  if (missing(rho) && f.model && j < f.model->cycleCount) rho = f.model->cycles[j].damping;
  if (missing(freq) && f.model && j < f.model->cycleCount) freq = f.model->cycles[j].frequency;
  double factor = missing(rho) ? kMissing : 1 - rho * rho;
  *period = missing(freq) || freq == 0 ? kMissing : kTwoPi / freq;
  return varianceTest(missing(v) || missing(factor) ? kMissing : v * factor,
                      missing(vs) || missing(factor) ? kMissing : vs * factor, level, decision);
}

// First screening of the components on the estimates of the model that could be estimated:
// the ones that fail go before the reduced estimation.
void Selection::screenComponents() {
  UcmComponentSettings& c = w->c;
  const UcmFitResult& fit = out->fit;
  const UcmFinalStateTests& ft = fit.tests;
  int32_t K = 0, decision = 0;
  double e, se;
  // A component stays when its variance tests as stochastic, or else when its final state is
  // significant.
  auto stays = [&](int32_t kind, double finalP) {
    estimateOf(fit, kind, 0, &e, &se);
    const UcmTestStatus st = exact > 0 ? (decision = 2, UcmTestStatus::kDone) : varianceTest(e, se, level, &decision);
    return !(st != UcmTestStatus::kDone || missing(finalP) || (decision == 2 && finalP > level));
  };
  if (c.irregularOn) {
    if (irregularTest(fit, &decision) != UcmTestStatus::kDone) c.irregularOn = 0;
    else K = 1;
  }
  if (c.levelOn) {
    if (untestable(ft.level)) c.levelOn = c.slopeOn = 0, c.cycleCount = 0;
    else ++K;
  }
  if (c.slopeOn && c.levelOn) {
    if (stays(kUcmParamSlope, finalP(ft.slope))) ++K;
    else c.slopeOn = 0;
  }
  if (c.seasonCount > 0) {
    c.seasons[0].length = s;
    c.seasons[0].trigonometric = 1;
    if (stays(kUcmParamSeason, finalP(ft.seasons[0]))) ++K;
    else c.seasonCount = 0;
  }
  if (c.levelOn && c.cycleCount > 0) {
    int32_t live = 0;
    for (int32_t j = 0; j < c.cycleCount; ++j) {
      double period;
      const UcmTestStatus st = cycleTest(fit, j, &decision, &period);
      double p = ft.cycles[j].pValue;
      bool keep = st == UcmTestStatus::kDone && !missing(p) &&
                  (decision == 1 || (p <= level && !missing(period) && period <= fitLength() / 2));
      if (keep) ++live;
    }
    if (live > 0) ++K;
    else c.cycleCount = 0;
  }
  if (c.arOn) {
    if (stays(kUcmParamArVariance, ft.autoreg.pValue)) ++K;
    else c.arOn = 0;
  }
  if (c.depLagsOn) {
    estimateOf(fit, kUcmParamDepLag, 0, &e, &se);
    if (ucmComponentTest(e, se, level, &decision) != UcmTestStatus::kDone || decision == 2) c.depLagsOn = 0;
  }
  if (K == 0) {
    c.irregularOn = c.levelOn = 1;
    c.irregularFixedVariance = c.levelFixedVariance = 0;
    c.irregularVariance = c.levelVariance = kMissing;
  }
}

// The final decisions from the reduced model's estimates, into a fresh set of switches: each
// component stochastic, fixed or gone. Null when memory failed.
UcmComponentSettings* Selection::finalDecisions() {
  const UcmComponentSettings& c = w->c;
  const UcmFitResult& fit = out->fit;
  auto* m = take<UcmComponentSettings>(pool, 1);
  if (!m) return nullptr;
  *m = UcmComponentSettings{};
  UcmComponentRequest all = *request;
  all.slope = 1;
  if (ucmSwitchesFromRequest(&all, m, pool, s, k, true) != UcmSelectStatus::kDone) return nullptr;
  m->irregularOn = m->levelOn = m->slopeOn = m->arOn = m->depLagsOn = 0;
  m->seasonCount = 0;
  int32_t cycles = 0, K = 0, decision = 0;
  double e, se;
  const UcmFinalStateTests& rt = fit.tests;
  // The variance test of a component: 0 stochastic, 1 fixed, -1 no test.
  auto test = [&](int32_t kind) {
    if (exact > 0) return 1;
    estimateOf(fit, kind, 0, &e, &se);
    const UcmTestStatus st = varianceTest(e, se, level, &decision);
    return st != UcmTestStatus::kDone ? -1 : decision == 1 ? 0 : 1;
  };
  auto significant = [&](double p) { return !missing(p) && p <= level; };
  if (c.irregularOn) {
    if (irregularTest(fit, &decision) == UcmTestStatus::kDone) {
      m->irregularOn = 1;
      m->irregularVariance = kMissing;
      K = 1;
    }
  }
  if (c.levelOn) {
    estimateOf(fit, kUcmParamLevel, 0, &e, &se);
    const UcmTestStatus st = ucmComponentTest(e, se, level, &decision);
    m->levelOn = 1;
    if (st == UcmTestStatus::kDone && decision == 1 && exact == 0) {
      m->levelVariance = kMissing;
      ++K;
    } else {
      m->levelVariance = 0;
      m->levelFixedVariance = 1;
      if (untestable(rt.level)) m->levelOn = 0;
    }
  }
  if (c.slopeOn && m->levelOn) {
    int32_t t = test(kUcmParamSlope);
    if (t == 0) {
      m->slopeOn = 1;
      m->slopeVariance = kMissing;
      ++K;
    } else if (t == 1) {
      m->slopeVariance = 0;
      m->slopeFixedVariance = 1;
      m->slopeOn = significant(finalP(rt.slope));
    }
  }
  if (c.seasonCount > 0) {
    int32_t t = test(kUcmParamSeason);
    m->seasons[0] = UcmSeasonSpec{s, {kMissing}, {1}, 0, 0};
    if (t == 0) {
      m->seasonCount = 1;
      ++K;
    } else if (t == 1) {
      m->seasons[0].variance = 0;
      m->seasons[0].fixedVariance = 1;
      m->seasonCount = significant(finalP(rt.seasons[0])) ? 1 : 0;
    }
  }
  // Cycles go with the level, as in the screening: a series without a slope keeps its cycles.
  // Only a stochastic cycle stays: the cycles here are stationary, their initial variance
  // follows their variance, so one fixed at variance 0 is zero throughout. Its final state
  // was tested with its variance free; fixed, it would add nothing but a damping the data
  // cannot tell (a singular information matrix).
  if (c.cycleCount > 0 && m->levelOn) {
    for (int32_t j = 0; j < c.cycleCount; ++j) {
      double period;
      const UcmTestStatus st = cycleTest(fit, j, &decision, &period);
      if (st != UcmTestStatus::kDone || missing(period) || decision != 1 || !(period < fitLength() / 2) || exact > 0)
        continue;
      UcmCycleSpec cy{};
      cy.stationary = 1;
      cy.dampingFactor = kMissing;
      cy.frequency = kTwoPi / period;
      cy.fixedFrequency = 1;
      cy.variance = kMissing;
      m->cycles[cycles++] = cy;
      ++K;
    }
  }
  m->cycleCount = cycles;
  // The same holds for the stationary autoregression: without its disturbance it is zero.
  if (c.arOn && test(kUcmParamArVariance) == 0) m->arOn = 1;
  if (c.depLagsOn) {
    estimateOf(fit, kUcmParamDepLag, 0, &e, &se);
    const UcmTestStatus st = ucmComponentTest(e, se, level, &decision);
    m->depLagsOn = st == UcmTestStatus::kDone && decision == 1;
    // The kept coefficient stays at its estimate.
    m->depLagsFixedCoefficients = 1;
    if (m->depLagsOn) m->depLagsFilters[0].coefficients[0] = e;
  }
  if (K == 0) {
    m->irregularOn = 1;
    m->irregularFixedVariance = 0;
    m->irregularVariance = kMissing;
  }
  // Fit exactly, the model is its deterministic components: a free irregular would go to 0,
  // where the likelihood has no maximum and the start-up of the state cannot be resolved.
  if (exact > 0) {
    m->irregularOn = 1;
    m->irregularFixedVariance = 1;
    m->irregularVariance = exact;
  }
  return m;
}

// Whether any component of the switches has a disturbance: a variance to estimate, or one
// fixed above 0.
bool anyStochastic(const UcmComponentSettings& c) {
  auto disturbed = [](uint8_t on, uint8_t fixed, double variance) { return on && (!fixed || variance > 0); };
  bool any = disturbed(c.irregularOn, c.irregularFixedVariance, c.irregularVariance) ||
             disturbed(c.levelOn, c.levelFixedVariance, c.levelVariance) ||
             disturbed(c.slopeOn, c.slopeFixedVariance, c.slopeVariance) ||
             disturbed(c.arOn, c.arFixedVariance, c.arVariance) ||
             (c.seasonCount > 0 && disturbed(1, c.seasons[0].fixedVariance, c.seasons[0].variance));
  for (int32_t j = 0; j < c.cycleCount && !any; ++j)
    any = disturbed(1, c.cycles[j].fixedVariance, c.cycles[j].variance);
  return any;
}

// Final estimation of the decisions; without success once more without the season (or the
// cycles). A failure stays the UCM status: no forecast is made from unestimated values.
int32_t Selection::finalEstimation(UcmComponentSettings* m) {
  w->c = *m;
  UcmFitStatus st = ucmEstimate(pool, &data, &w->d, &options, session, &out->fit);
  int32_t code = selectionCode(st);
  if (!succeeded(st, out->fit)) {
    if (s > 1 && w->c.seasonCount > 0) w->c.seasonCount = m->seasonCount = 0;
    else if (w->c.cycleCount > 0) w->c.cycleCount = m->cycleCount = 0;
    // What the season or cycles carried goes to the irregular: a model with no disturbance
    // left cannot be estimated at all.
    if (!anyStochastic(w->c)) {
      w->c.irregularOn = m->irregularOn = 1;
      w->c.irregularFixedVariance = m->irregularFixedVariance = 0;
      w->c.irregularVariance = m->irregularVariance = kMissing;
    }
    st = ucmEstimate(pool, &data, &w->d, &options, session, &out->fit);
    code = selectionCode(st);
    if (st == UcmFitStatus::kDone && out->fit.unresolved != 0) code = selectionCode(UcmSelectStatus::kNoneEstimated);
  }
  out->model = &w->c;
  out->ucmStatus = code;
  return code;
}

}  // namespace

double ucmBoundaryPValue(double r, int32_t q) {
  if (!std::isfinite(r) || q < 1) return kMissing;
  if (r <= 0) return 1.0;
  double p = 0, weight = std::ldexp(1.0, -q);  // C(q, 0) / 2^q
  for (int32_t k = 1; k <= q; ++k) {
    weight = weight * (q - k + 1) / k;
    p += weight * distChiSquareProb(r, k);
  }
  return p;
}

namespace {

// The variances a model's decisions fixed at 0 (the irregular: dropped) where the reduced model
// had them free.
struct FixedByDecisions {
  bool irregular, level, slope, season;
  int32_t count() const { return irregular + level + slope + season; }
};

FixedByDecisions fixedByDecisions(const UcmComponentSettings& kept, const UcmComponentSettings& m) {
  FixedByDecisions f;
  f.irregular = kept.irregularOn && !kept.irregularFixedVariance && !m.irregularOn;
  f.level = kept.levelOn && !kept.levelFixedVariance && m.levelOn && m.levelFixedVariance;
  f.slope = kept.slopeOn && !kept.slopeFixedVariance && m.slopeOn && m.slopeFixedVariance;
  f.season = kept.seasonCount > 0 && !kept.seasons[0].fixedVariance && m.seasonCount > 0 &&
             m.seasons[0].fixedVariance;
  return f;
}

// Whether the reduced model holds every component of m, with the same diffuse part (the
// diffuse likelihoods of models with different diffuse parts do not compare): its likelihood
// is then at least that of m with the fixed variances free.
bool reducedHolds(const UcmComponentSettings& kept, const UcmComponentSettings& m) {
  return kept.levelOn == m.levelOn && kept.slopeOn == m.slopeOn && (kept.seasonCount > 0) == (m.seasonCount > 0) &&
         kept.depLagsOn == m.depLagsOn && (kept.irregularOn || !m.irregularOn) && (kept.arOn || !m.arOn) &&
         kept.cycleCount >= m.cycleCount;
}

// A copy of the switches with arrays of their own, which an estimation of the copy writes its
// values into without touching the original's. False when memory failed.
bool ownCopy(HostPool* pool, const UcmComponentSettings& from, UcmComponentSettings* to) {
  *to = from;
  if (from.seasonCount > 0) {
    to->seasons = take<UcmSeasonSpec>(pool, from.seasonCount);
    if (!to->seasons) return false;
    std::copy(from.seasons, from.seasons + from.seasonCount, to->seasons);
  }
  if (from.cycleCount > 0) {
    to->cycles = take<UcmCycleSpec>(pool, from.cycleCount);
    if (!to->cycles) return false;
    std::copy(from.cycles, from.cycles + from.cycleCount, to->cycles);
  }
  return true;
}

// The component tests judge each variance on its own: two that each look insignificant can
// together carry the series (a local linear trend whose level and slope variances are both
// small beside its irregular). The variances the decisions fixed at 0 in the model at hand (or
// the irregular they dropped) are tested together by the likelihood ratio of that model against
// the same model with them free, at their boundary; when they are significant together they
// are free in the model written, provided it fits better. The reduced model bounds the ratio
// from above where it holds the model's components over the same diffuse part: when even that
// bound is not significant, the model with them free is not estimated. 0, or kNoMemory's code.
int32_t Selection::jointTest(Work** model, UcmSeriesData* modelData, bool sameRegressors) {
  const UcmComponentSettings& c = (*model)->c;
  const FixedByDecisions fixed = fixedByDecisions(kept, c);
  const int32_t q = fixed.count();
  // Fixed lag coefficients are not estimated again: taken from the reduced model, they suit its
  // variances, and the ratio would overstate what the fixed ones carry.
  if (q == 0 || exact > 0 || c.depLagsOn || !std::isfinite(out->fit.logLik)) return 0;
  if (sameRegressors && reducedHolds(kept, c) && succeeded(UcmFitStatus::kDone, reduced) &&
      std::isfinite(reduced.logLik)) {
    const double bound = ucmBoundaryPValue(2 * (reduced.logLik - out->fit.logLik), q);
    if (missing(bound) || bound > level) return 0;
  }
  auto* alt = take<Work>(pool, 1);
  if (!alt || !ownCopy(pool, c, &alt->c)) return selectionCode(UcmSelectStatus::kNoMemory);
  UcmComponentSettings& f = alt->c;
  if (fixed.irregular) f.irregularOn = 1, f.irregularFixedVariance = 0, f.irregularVariance = kMissing;
  if (fixed.level) f.levelFixedVariance = 0, f.levelVariance = kMissing;
  if (fixed.slope) f.slopeFixedVariance = 0, f.slopeVariance = kMissing;
  if (fixed.season) f.seasons[0].fixedVariance = 0, f.seasons[0].variance = kMissing;
  // The rest starts afresh, as the model at hand did.
  if (!f.irregularFixedVariance) f.irregularVariance = kMissing;
  if (!f.levelFixedVariance) f.levelVariance = kMissing;
  if (!f.slopeFixedVariance) f.slopeVariance = kMissing;
  if (f.seasonCount > 0 && !f.seasons[0].fixedVariance) f.seasons[0].variance = kMissing;
  for (int32_t j = 0; j < f.cycleCount; ++j) {
    if (!f.cycles[j].fixedVariance) f.cycles[j].variance = kMissing;
    if (!f.cycles[j].fixedDampFactor) f.cycles[j].dampingFactor = kMissing;
  }
  if (f.arOn) {
    if (!f.arFixedVariance) f.arVariance = kMissing;
    if (!f.arFixedDampFactor) f.arDampingFactor = kMissing;
  }
  alt->transform = (*model)->transform;
  alt->d = UcmDescription{};
  alt->d.transforms = (*model)->d.transforms;
  alt->d.delays = (*model)->d.delays;
  alt->d.components = &alt->c;
  UcmFitResult freed;
  if (!succeeded(ucmEstimate(pool, modelData, &alt->d, &options, session, &freed), freed) ||
      !(freed.logLik > out->fit.logLik))
    return 0;
  const double p = ucmBoundaryPValue(2 * (freed.logLik - out->fit.logLik), q);
  if (missing(p) || p > level) return 0;
  out->fit = freed;
  out->model = &alt->c;
  *model = alt;
  return 0;
}

// Hold-out forecast of the model and its statistic of fit (over the one-step predictions after
// the diffuse start when there is no hold-out).
int32_t Selection::assess(Work* model, UcmSeriesData* modelData) {
  const UcmForecastStatus fst = ucmForecastDescription(pool, modelData, h, &model->d, level, &out->forecast);
  out->ucmStatus = selectionCode(fst);
  if (fst != UcmForecastStatus::kDone) return selectionCode(fst);
  const UcmForecastResult& f = out->forecast;
  double* work = take<double>(pool, n + 1);
  if (!work) return selectionCode(UcmSelectStatus::kNoMemory);
  FitStatus fs;
  if (h == 0) {
    int32_t first = f.diffuseEnd + 1, count = f.n - first;
    fs = count > 0 ? fitStatistic(kMissing, f.actual + first, f.predicted + first, count, out->fit.parameterCount,
                                  statisticCode, work, &out->statistic)
                   : FitStatus::kCriterionMissing;
  } else {
    // Forecasts of the hold-out estimate nothing there: no parameters, as the engine scores them.
    fs = fitStatistic(n - h - 1 >= 0 ? y[n - h - 1] : kMissing, y + n - h, f.predicted + f.n, h, 0, statisticCode,
                      work, &out->statistic);
  }
  return fs > FitStatus::kDone ? fitStatusCode(fs) : 0;
}

// The level alone with its variance free, and the regressors: the model every series has
// when the one chosen leaves nothing to judge it by (its diffuse start never ends, so no
// prediction gives a statistic). 0, or the status of its estimation or assessment.
int32_t Selection::levelAlone() {
  UcmComponentSettings& c = w->c;
  if (ucmSwitchesFromRequest(request, &c, pool, s, k, longSeries) != UcmSelectStatus::kDone)
    return selectionCode(UcmSelectStatus::kNoMemory);
  c.irregularOn = c.slopeOn = c.arOn = c.depLagsOn = 0;
  c.seasonCount = c.cycleCount = 0;
  c.levelOn = 1;
  c.levelFixedVariance = 0;
  c.levelVariance = kMissing;
  out->model = &c;
  out->exactIrregular = 0;
  if (!estimate()) return out->ucmStatus = selectionCode(UcmSelectStatus::kNoneEstimated);
  out->ucmStatus = selectionCode(UcmFitStatus::kDone);
  return assess(w, &data);
}

// One half of the selection passes: the kept events (or inputs) that fail their test on the
// estimates in hand go, when the model without them can be estimated; its estimates replace
// those in hand. kDone, or kNoMemory when memory failed.
UcmSelectStatus Selection::passHalf(bool events, const Work* current, UcmFitResult* estimates) {
  auto kept = [&](int32_t j) { return regressors[j]->mark != '0'; };
  auto* marks = take<char>(pool, k);
  auto** list = take<const UcmRegressorCandidate*>(pool, k);
  if (!marks || !list) return UcmSelectStatus::kNoMemory;
  // Positions of the kept regressors in the model the estimates belong to.
  int32_t position = 0, count = 0;
  bool any = false;
  for (int32_t j = 0; j < k; ++j) {
    marks[j] = regressors[j]->mark;
    if (!kept(j)) continue;
    const bool isEvent = j < passes->eventCount;
    const int32_t at = position++;
    if (isEvent == events && at < estimates->tests.regressorCount) {
      const UcmStateTest& t = estimates->tests.regressors[at];
      int32_t decision;
      double p;
      double se = t.variance > 0 ? std::sqrt(t.variance) : kMissing;
      // A required regressor stays however its test comes out, as in its screening.
      if (ucmComponentTest(t.value, se, passes->level, &decision, &p) != UcmTestStatus::kDone || p > passes->level) {
        if (regressors[j]->required != 1)
          marks[j] = '0';
        else
          regressors[j]->status = candidateCode(UcmCandidateStatus::kNotSignificant);
      } else if (wrongSign(*regressors[j], t.value)) {
        marks[j] = 'w';  // wrong sign
      }
      any = any || marks[j] != regressors[j]->mark;
    }
    if (marks[j] == regressors[j]->mark) list[count++] = regressors[j];
  }
  if (!any) return UcmSelectStatus::kDone;
  RegressorModel m2;
  if (!rebuild(list, count, current->c, &m2)) return UcmSelectStatus::kNoMemory;
  UcmFitResult f2;
  if (!succeeded(ucmEstimate(pool, &m2.data, &m2.w->d, &options, session, &f2), f2)) return UcmSelectStatus::kDone;
  for (int32_t j = 0; j < k; ++j)
    if (marks[j] != regressors[j]->mark) {
      regressors[j]->status = candidateCode(marks[j] == 'w' ? UcmCandidateStatus::kWrongSign
                                                          : UcmCandidateStatus::kNotSignificant);
      regressors[j]->mark = '0';
    }
  *estimates = f2;
  return UcmSelectStatus::kDone;
}

// The selection passes: kept regressors that fail their test on the estimates of the model in
// hand go; the rest are estimated, forecast and assessed again.
int32_t Selection::selectionPasses(Work* model) {
  if (!passes || passes->mode == 0) return out->result;
  int32_t selected = 0;
  for (int32_t j = 0; j < k; ++j) selected += regressors[j]->mark != '0' ? 1 : 0;
  if (passes->mode > 0 && selected == 0) return out->result;
  const bool doEvents = passes->mode == 1 || passes->mode == 3 || passes->mode == 7;
  const bool doInputs = passes->mode == 1 || passes->mode == 4 || passes->mode == 7;
  UcmFitResult estimates = out->fit;  // the final model's
  for (int32_t step = 0; step < 2; ++step) {
    bool events = (step == 0) == passes->eventsFirst;
    if ((events && doEvents) || (!events && doInputs))
      if (passHalf(events, model, &estimates) != UcmSelectStatus::kDone)
        return out->result = selectionCode(UcmSelectStatus::kNoMemory);
  }
  // The model with the regressors left, its values reset.
  auto** list = take<const UcmRegressorCandidate*>(pool, k);
  if (!list) return out->result = selectionCode(UcmSelectStatus::kNoMemory);
  int32_t count = 0;
  for (int32_t j = 0; j < k; ++j)
    if (regressors[j]->mark != '0') list[count++] = regressors[j];
  RegressorModel last;
  if (!rebuild(list, count, model->c, &last)) return out->result = selectionCode(UcmSelectStatus::kNoMemory);
  const UcmFitStatus st = ucmEstimate(pool, &last.data, &last.w->d, &options, session, &out->fit);
  out->model = &last.w->c;
  // A forecast from values no estimation gave is no result: the failure stands.
  if (!succeeded(st, out->fit)) {
    out->ucmStatus =
        st != UcmFitStatus::kDone ? selectionCode(st) : selectionCode(UcmSelectStatus::kNoneEstimated);
    return out->result = out->ucmStatus;
  }
  // Without the regressors that went, the variances fixed at 0 may carry what they did.
  if (count != selected)
    if (int32_t jt = jointTest(&last.w, &last.data, false); jt != 0) return out->result = jt;
  return out->result = assess(last.w, &last.data);
}

// Sign check of the kept regressors on the final estimates: those with the wrong sign for their
// sign code go when the model without them can be estimated, which then stands; the selection
// passes follow.
int32_t Selection::signCheck() {
  const UcmFitResult& fit = out->fit;
  auto* dropped = take<uint8_t>(pool, k);
  auto** survivors = take<const UcmRegressorCandidate*>(pool, k);
  if (!dropped || !survivors) return out->result = selectionCode(UcmSelectStatus::kNoMemory);
  int32_t left = 0;
  for (int32_t j = 0; j < k; ++j) {
    const UcmRegressorCandidate& r = *regressors[j];
    dropped[j] = r.sign != 0 && j < fit.tests.regressorCount && wrongSign(r, fit.tests.regressors[j].value);
    if (!dropped[j]) survivors[left++] = regressors[j];
  }
  if (left == k) return selectionPasses(w);
  RegressorModel fewer;
  if (!rebuild(survivors, left, w->c, &fewer)) return out->result = selectionCode(UcmSelectStatus::kNoMemory);
  UcmFitResult refit;
  const UcmFitStatus rst = ucmEstimate(pool, &fewer.data, &fewer.w->d, &options, session, &refit);
  if (!succeeded(rst, refit)) return out->result;  // the earlier model and its result stand
  for (int32_t j = 0; j < k; ++j)
    if (dropped[j]) {
      regressors[j]->mark = '0';
      regressors[j]->status = candidateCode(UcmCandidateStatus::kWrongSign);
    }
  // The model without them is the result: its forecast and statistic, not the earlier ones.
  out->fit = refit;
  out->model = &fewer.w->c;
  if (int32_t jt = jointTest(&fewer.w, &fewer.data, false); jt != 0) return out->result = jt;
  out->result = assess(fewer.w, &fewer.data);
  if (out->result != 0) return out->result;
  return selectionPasses(fewer.w);
}

}  // namespace

int32_t ucmSelectComponents(const double* y, int32_t n, int32_t h, const TransformChoice* transform,
                            const UcmComponentRequest* request, int32_t s, double level, bool longSeries,
                            int32_t statisticCode, OptimizerSession* session, HostPool* pool,
                            UcmSelectionResult* out, UcmRegressorCandidate* const* regressors,
                            int32_t regressorCount, const UcmSelectionPasses* passes) {
  std::memset(out, 0, sizeof(*out));
  out->statistic = kMissing;
  Selection x{y, n, h < 0 ? 0 : h, s, transform, request, level, longSeries, statisticCode, session, pool, out,
              regressors, regressors ? regressorCount : 0, passes, nullptr, nullptr, UcmSeriesData{}, UcmFitOptions{}};
  x.values = take<double>(pool, n);
  if (!x.values) return out->result = selectionCode(UcmSelectStatus::kNoMemory);
  fitValues(y, x.fitLength(), n, s, x.values);
  RegressorModel model;
  if (!x.build(regressors, x.k, &model)) return out->result = selectionCode(UcmSelectStatus::kNoMemory);
  x.w = model.w;
  x.data = model.data;

  if (UcmSelectStatus st = x.firstEstimation(); st != UcmSelectStatus::kDone) {
    if (st == UcmSelectStatus::kNoMemory) return out->result = selectionCode(st);
    out->ucmStatus = selectionCode(UcmSelectStatus::kNoneEstimated);
    return out->result = selectionCode(UcmSelectStatus::kNoneEstimated);
  }
  x.exact = x.exactFit();
  x.variance = x.seriesVariance();
  if (!x.restoreFreeValues()) return out->result = selectionCode(UcmSelectStatus::kNoMemory);
  x.screenComponents();
  if (!x.estimate()) {  // the reduced model
    out->ucmStatus = selectionCode(UcmSelectStatus::kNoneEstimated);
    return out->result = selectionCode(UcmSelectStatus::kNoneEstimated);
  }
  x.reduced = out->fit;
  x.kept = x.w->c;
  UcmComponentSettings* m = x.finalDecisions();
  if (!m) return out->result = selectionCode(UcmSelectStatus::kNoMemory);
  if (int32_t st = x.finalEstimation(m); st != 0) return out->result = st;
  if (x.exact > 0 && x.w->c.irregularFixedVariance && x.w->c.irregularVariance == x.exact)
    out->exactIrregular = x.exact;
  if (int32_t st = x.jointTest(&x.w, &x.data, true); st != 0) return out->result = st;
  out->result = x.assess(x.w, &x.data);
  const UcmComponentSettings& c = x.w->c;
  const bool levelOnly = c.levelOn && !c.irregularOn && !c.slopeOn && !c.arOn && !c.depLagsOn && c.seasonCount == 0 &&
                         c.cycleCount == 0;
  if (out->result > 0 && !levelOnly) {
    out->replacedStatus = out->result;
    out->result = x.levelAlone();
  }
  if (out->result != 0 || x.k == 0) return out->result;
  return x.signCheck();
}

}  // namespace qtx
