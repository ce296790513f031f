#include "ucm/ucm_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/services.h"
#include "host/util/fit_guard.h"
#include "numeric/basics.h"
#include "ucm/ucm_gradient.h"

namespace qtx {
namespace {

using pool::take;

struct FitContext {
  UcmStateSpace* s;
  UcmFilterData data;
  FilterResults* r;
  // Linear constraints on the free parameters handed to the optimiser, or none.
  const OptimizerLinearConstraints* constraints = nullptr;
};

// The optimiser's callbacks return a bare number: any but 0 is a point it cannot use.
int32_t callbackCode(UcmObjectiveStatus status) { return static_cast<int32_t>(status); }

int32_t ucmObjective(OptimizerCallContext* ctx) {
  auto* f = static_cast<FitContext*>(ctx->problem->userData);
  OptimizerResults* res = ctx->results;
  res->evaluation->value = kMissing;
  UcmStateSpace* s = f->s;
  if (ucmSystemApplyParams(s, ctx->problem->x) != UcmSystemStatus::kDone)
    return callbackCode(UcmObjectiveStatus::kNotEvaluated);
  if (UcmFilterStatus fs = ucmKalmanFilter(s, &f->data, f->r); fs != UcmFilterStatus::kDone)
    return callbackCode(objectiveStatusOf(fs));
  if (f->r->summary.contradicted > 0) return callbackCode(UcmObjectiveStatus::kNotEvaluated);
  UcmLikelihoodStatus st = UcmLikelihoodStatus::kDone;
  double v;
  if (s->profiling) {
    const LikelihoodSummary l = ucmSummaryCapped(f->r->summary, s->unresolvedCap);
    v = ucmMinus2LogLik(&l, 1, 0, 1, &st);
    UcmLikelihoodStatus vs = UcmLikelihoodStatus::kDone;
    double scale = ucmErrorVariance(&l, 1, 1, &vs);
    *s->scaleCell = scale;
    // A scale that is not a positive number is no usable point.
    if (!(scale > 0) || !std::isfinite(scale)) return callbackCode(UcmObjectiveStatus::kScaleNotPositive);
  } else {
    v = ucmMinus2LogLik(&f->r->summary, 0, 0, 0, &st);
  }
  if (!std::isfinite(v))
    return callbackCode(st != UcmLikelihoodStatus::kDone ? objectiveStatusOf(st) : UcmObjectiveStatus::kNotEvaluated);
  res->evaluation->value = 0.5 * v;
  if (res->counters->currentValue) *res->counters->currentValue = 0.5 * v;
  ++res->counters->functionCalls;
  return callbackCode(UcmObjectiveStatus::kDone);
}

int32_t ucmObjectiveGradient(OptimizerCallContext* ctx) {
  auto* f = static_cast<FitContext*>(ctx->problem->userData);
  OptimizerResults* res = ctx->results;
  double value = kMissing;
  const UcmObjectiveStatus st =
      ucmLikelihoodGradient(f->s, &f->data, f->r, ctx->problem->x, &value, res->evaluation->gradient, nullptr);
  res->evaluation->value = kMissing;
  if (st != UcmObjectiveStatus::kDone || !std::isfinite(value)) return callbackCode(UcmObjectiveStatus::kNotEvaluated);
  res->evaluation->value = value;
  if (res->counters->currentValue) *res->counters->currentValue = value;
  ++res->counters->gradientCalls;
  ++res->counters->functionCalls;
  return callbackCode(UcmObjectiveStatus::kDone);
}

// Minimises the objective over the free parameters. Returns kDone, kNoMemory, kBridgeFailed
// (module could not be had or refused the problem) or a failing module status; optimizerStatus
// as in UcmFitResult.
UcmFitStatus ucmOptimize(FitContext* f, OptimizerSession* session, const UcmFitOptions* o, HostPool* pool,
                         UcmOptimizerStatus* optimizerStatus, OptimizerRunStatus* bridgeStatus, double* hessian) {
  UcmStateSpace* s = f->s;
  const int32_t n = s->freeCount;
  double* lower = take<double>(pool, n);
  double* upper = take<double>(pool, n);
  if (!lower || !upper) return UcmFitStatus::kNoMemory;
  for (int32_t i = 0; i < n; ++i) {
    lower[i] = s->transforms[i].lower;
    upper[i] = s->transforms[i].upper;
  }
  if (ucmOptimizerLoad(session) != UcmBridgeStatus::kLoaded) return UcmFitStatus::kBridgeFailed;
  OptimizerInterface* iface = &session->iface;
  iface->callbacks->objective = &ucmObjective;
  const bool gradient = o->gradientMethod != 0;
  iface->callbacks->gradient = gradient ? &ucmObjectiveGradient : nullptr;
  OptimizerProblem* p = iface->problem;
  p->boundsFlag = 1;
  p->lower = lower;
  p->upper = upper;
  p->userData = f;
  p->setting1 = p->setting2 = 1;
  p->n = n;
  p->x = s->theta;
  p->method = gradient && f->data.n < 1000 ? kOptimizerQuasiNewton : kOptimizerLimitedMemory;
  p->printLevel = o->printLevel;
  p->iterationLimit = o->iterationLimit > 0 ? o->iterationLimit : kMissing;
  p->callLimit = o->callLimit > 0 ? o->callLimit : kMissing;
  p->flags &= ~1;
  p->derivativeCode1 = p->derivativeCode1Copy = kOptimizerByDifferences;
  p->derivativeCode2 = p->derivativeCode2Copy = gradient ? kOptimizerGivenGradient : kOptimizerByDifferences;
  if (f->constraints && f->constraints->count > 0 &&
      iface->ops->setLinearConstraints(iface, p, const_cast<OptimizerLinearConstraints*>(f->constraints)) != 0) {
    iface->ops->cleanup(iface);
    return UcmFitStatus::kBridgeFailed;
  }
  if (iface->ops->setup(iface) != 0) {
    iface->ops->cleanup(iface);
    return UcmFitStatus::kBridgeFailed;
  }
  const OptimizerRunStatus run = optimizerRunStatusOf(iface->ops->run(iface));
  *bridgeStatus = run;
  *optimizerStatus = optimizerStatusOf(run);
  if (*optimizerStatus == UcmOptimizerStatus::kFailed) {
    iface->ops->cleanup(iface);
    return fitStatusOfOptimizer(run);
  }
  iface->results->finalSwitch = 1;
  iface->ops->finalResults(iface);
  if (hessian) std::memcpy(hessian, iface->results->hessian, sizeof(double) * n * (n + 1) / 2);
  iface->ops->cleanup(iface);
  return UcmFitStatus::kDone;
}

// The objective at the model's theta (missing when it cannot be formed); leaves the system there.
double objectiveAt(FitContext* f) {
  UcmStateSpace* s = f->s;
  if (ucmSystemApplyParams(s, s->theta) != UcmSystemStatus::kDone ||
      ucmKalmanFilter(s, &f->data, f->r) != UcmFilterStatus::kDone || f->r->summary.contradicted > 0)
    return kMissing;
  UcmLikelihoodStatus st = UcmLikelihoodStatus::kDone;
  const LikelihoodSummary l = ucmSummaryCapped(f->r->summary, s->unresolvedCap);
  double v = ucmMinus2LogLik(&l, s->profiling ? 1 : 0, 0, 1, &st);
  if (s->profiling) {
    UcmLikelihoodStatus vs = UcmLikelihoodStatus::kDone;
    *s->scaleCell = ucmErrorVariance(&l, 1, 1, &vs);
  }
  return std::isfinite(v) ? 0.5 * v : kMissing;
}

// -2 log-likelihood at the model's theta with its constant, profiled or not (comparable between
// the two); missing when it cannot be formed.
double fullMinus2(FitContext* f) {
  UcmStateSpace* s = f->s;
  if (ucmSystemApplyParams(s, s->theta) != UcmSystemStatus::kDone ||
      ucmKalmanFilter(s, &f->data, f->r) != UcmFilterStatus::kDone)
    return kMissing;
  UcmLikelihoodStatus st = UcmLikelihoodStatus::kDone;
  const LikelihoodSummary l = ucmSummaryCapped(f->r->summary, s->unresolvedCap);
  const double v = ucmMinus2LogLik(&l, s->profiling ? 1 : 0, 1, 1, &st);
  return std::isfinite(v) ? v : kMissing;
}

// A search by differences from the start, after a gradient search that stalled; the first
// end (its theta, statuses and Hessian) stays when the second search fails. kDone, or kNoMemory.
UcmFitStatus secondSearch(FitContext* f, OptimizerSession* session, const UcmFitOptions* o, HostPool* pool,
                          const double* start, UcmFitResult* out, double* hessian) {
  UcmStateSpace* s = f->s;
  const int32_t n = s->freeCount;
  double* theta = take<double>(pool, n);
  double* H = take<double>(pool, int64_t(n) * (n + 1) / 2);
  if (!theta || !H) return UcmFitStatus::kNoMemory;
  const double first = objectiveAt(f);
  std::memcpy(theta, s->theta, sizeof(double) * n);
  std::memcpy(H, hessian, sizeof(double) * n * (n + 1) / 2);
  const UcmOptimizerStatus status = out->optimizerStatus;
  const OptimizerRunStatus bridge = out->bridgeStatus;
  UcmFitOptions differences = *o;
  differences.gradientMethod = 0;
  std::memcpy(s->theta, start, sizeof(double) * n);
  const UcmFitStatus st =
      ucmOptimize(f, session, &differences, pool, &out->optimizerStatus, &out->bridgeStatus, hessian);
  const double second = st == UcmFitStatus::kDone ? objectiveAt(f) : kMissing;
  if (!numIsMissing(second) || numIsMissing(first)) return UcmFitStatus::kDone;
  std::memcpy(s->theta, theta, sizeof(double) * n);
  std::memcpy(hessian, H, sizeof(double) * n * (n + 1) / 2);
  out->optimizerStatus = status;
  out->bridgeStatus = bridge;
  objectiveAt(f);
  return UcmFitStatus::kDone;
}

// A variance the search left near 0 on the log scale: there the gradient in theta is the
// derivative in the variance times twice the variance, and vanishes before the variance can
// move to where the likelihood is higher. Relative to the scale (or the series' own variance
// when nothing is profiled).
constexpr double kNearZeroVariance = 1e-6;
// A gain in the log-likelihood below this is rounding.
constexpr double kMaterialGain = 1e-6;

// Where a search ended: the parameters, the Hessian and the optimizer's statuses, so that a
// second search that is no better leaves the first end as it was.
struct FitEnd {
  double* theta = nullptr;
  double* hessian = nullptr;
  int32_t n = 0;
  int64_t packed = 0;
  UcmOptimizerStatus status{};
  OptimizerRunStatus bridge{};

  bool reserve(HostPool* pool, int32_t count) {
    n = count;
    packed = int64_t(n) * (n + 1) / 2;
    theta = take<double>(pool, n);
    hessian = take<double>(pool, packed);
    return theta && hessian;
  }
  void save(const UcmStateSpace* s, const double* h, const UcmFitResult* out) {
    std::memcpy(theta, s->theta, sizeof(double) * n);
    std::memcpy(hessian, h, sizeof(double) * packed);
    status = out->optimizerStatus;
    bridge = out->bridgeStatus;
  }
  void restore(FitContext* f, double* h, UcmFitResult* out) const {
    std::memcpy(f->s->theta, theta, sizeof(double) * n);
    std::memcpy(h, hessian, sizeof(double) * packed);
    out->optimizerStatus = status;
    out->bridgeStatus = bridge;
    objectiveAt(f);
  }
};

// The search once more where the first one left a variance near 0: from where it ended, those
// variances on the standard deviation (whose gradient falls off with the square root of the
// variance only, and which reaches 0 itself), then back on the log scale for a last search that
// leaves the Hessian. The first end stands unless the second is materially better, or on any
// failure. kDone, or kNoMemory.
UcmFitStatus refineNearZero(FitContext* f, OptimizerSession* session, const UcmFitOptions* o, HostPool* pool,
                            double reference, UcmFitResult* out, double* hessian) {
  UcmStateSpace* s = f->s;
  const int32_t n = s->freeCount;
  auto* moved = take<uint8_t>(pool, n);
  FitEnd saved;
  if (!moved || !saved.reserve(pool, n)) return UcmFitStatus::kNoMemory;
  const double first = objectiveAt(f);
  if (numIsMissing(first)) return UcmFitStatus::kDone;
  saved.save(s, hessian, out);
  const double* end = saved.theta;
  bool any = false;
  for (int32_t i = 0; i < n; ++i) {
    const UcmParamTransform& t = s->transforms[i];
    moved[i] = t.family == kUcmTransformLogSd && t.inverse(end[i]) < kNearZeroVariance * reference;
    any = any || moved[i];
  }
  if (!any) return UcmFitStatus::kDone;
  UcmParamTransform logSd, sd;
  ucmParamTransformSet(&logSd, kUcmTransformLogSd);
  ucmParamTransformSet(&sd, kUcmTransformSd);
  for (int32_t i = 0; i < n; ++i)
    if (moved[i]) {
      s->theta[i] = sd.forward(logSd.inverse(end[i]));
      s->transforms[i] = sd;
    }
  UcmFitStatus st = ucmOptimize(f, session, o, pool, &out->optimizerStatus, &out->bridgeStatus, hessian);
  for (int32_t i = 0; i < n; ++i)
    if (moved[i]) {
      const double x = sd.inverse(s->theta[i]);
      s->transforms[i] = logSd;
      s->theta[i] = x > 0 ? std::fmin(std::fmax(logSd.forward(x), logSd.lower), logSd.upper) : logSd.lower;
    }
  if (st == UcmFitStatus::kDone)
    st = ucmOptimize(f, session, o, pool, &out->optimizerStatus, &out->bridgeStatus, hessian);
  if (st == UcmFitStatus::kNoMemory) return st;
  const double second = st == UcmFitStatus::kDone ? objectiveAt(f) : kMissing;
  if (!numIsMissing(second) && second < first - kMaterialGain) return UcmFitStatus::kDone;
  saved.restore(f, hessian, out);
  return UcmFitStatus::kDone;
}

// A search from a start away from the first end, as the restarts take it: the search from afar
// may take more steps than the one that ended next door, so once more from where it stopped,
// then the variances near 0 refined. kDone, or the first failure.
UcmFitStatus searchFromAfar(FitContext* f, OptimizerSession* session, const UcmFitOptions* o, HostPool* pool,
                            double reference, UcmFitResult* out, double* hessian) {
  UcmFitStatus st = ucmOptimize(f, session, o, pool, &out->optimizerStatus, &out->bridgeStatus, hessian);
  if (st == UcmFitStatus::kDone && out->optimizerStatus == UcmOptimizerStatus::kIterationLimit)
    st = ucmOptimize(f, session, o, pool, &out->optimizerStatus, &out->bridgeStatus, hessian);
  if (st == UcmFitStatus::kDone && out->optimizerStatus == UcmOptimizerStatus::kConverged)
    st = refineNearZero(f, session, o, pool, reference, out, hessian);
  return st;
}

// The end a restart must beat: its objective and how much of the diffuse part it resolved.
struct Bar {
  double objective;
  int32_t unresolved, weighed;

  static Bar of(FitContext* f) {
    const double v = objectiveAt(f);
    return Bar{v, f->r->summary.unresolved, f->r->summary.weighedCount};
  }
  // Whether the search's present end (converged, the filter run there) stands in its place. An
  // end that leaves more diffuse elements unresolved, or more values predicted with a variance
  // below the filter's floor (a corner where every variance but one is near 0), has a
  // likelihood over fewer observations, not comparable with the first: it does not stand;
  // nor does a collapsed profiled scale.
  bool beaten(FitContext* f, double scaleFloor) const {
    const UcmStateSpace* s = f->s;
    const double second = objectiveAt(f);
    const bool scaleHolds = !s->profiling || (*s->scaleCell > scaleFloor && std::isfinite(*s->scaleCell));
    const bool asResolved = !numIsMissing(second) && f->r->summary.unresolved <= unresolved &&
                            f->r->summary.weighedCount >= weighed;
    return asResolved && scaleHolds && second < objective - kMaterialGain;
  }
};

// A damping factor that makes a cycle all but white noise.
constexpr double kWhiteDamping = 0.05;

// An autoregression or a cycle can end where another component does its work (a cycle of
// frequency near 0 in the level's place), or with its variance near 0: then its coefficient,
// damping and frequency take no part in the likelihood, and nothing moves them from where the
// search left them, at a lesser maximum. Where some variance ended near 0, the search runs once
// more with each autoregression and cycle started as white noise beside the irregular, sharing
// its variance equally: the autoregression's coefficient at 0, the cycle's damping near 0 at its
// start frequency. That is nearly the same model as white noise alone, but the gradient of the
// coefficients is the autocorrelation the irregular leaves. The first end stands unless the
// second is materially better over as many observations, or on any failure (a collapsed
// profiled scale too). kDone, or kNoMemory.
UcmFitStatus restartAsWhiteNoise(FitContext* f, OptimizerSession* session, const UcmFitOptions* o, HostPool* pool,
                                 const double* start, double reference, double scaleFloor, UcmFitResult* out,
                                 double* hessian) {
  UcmStateSpace* s = f->s;
  const int32_t n = s->freeCount;
  if (!s->irregularOn || !s->irregularFree) return UcmFitStatus::kDone;
  const bool scaleIsIrregular = s->profiling && s->scaleKind == kUcmParamIrregular;
  auto inside = [n](int32_t i) { return i >= 0 && i < n; };
  if (s->profiling ? !scaleIsIrregular : !inside(s->irregularIndex)) return UcmFitStatus::kDone;
  // The components restarted: a free autoregression, the cycles with a free damping and variance.
  const bool ar = s->arOn && s->arCoefficientFree && s->arVarianceFree && inside(s->arCoefficientIndex) &&
                  inside(s->arVarianceIndex);
  auto freeCycle = [&](const UcmCycleState& cy) {
    return cy.dampingFree && cy.varianceFree && inside(cy.dampingIndex) && inside(cy.varianceIndex);
  };
  int32_t shares = 1 + (ar ? 1 : 0);
  for (int32_t j = 0; j < s->cycleCount; ++j) shares += freeCycle(s->cycles[j]) ? 1 : 0;
  if (shares == 1) return UcmFitStatus::kDone;
  // Near 0 beside the scale, or beside the largest variance when that is the larger (the scale
  // an irregular itself small).
  double largest = scaleIsIrregular ? 1.0 : 0.0;
  for (int32_t i = 0; i < n; ++i)
    if (s->varianceMarks[i]) largest = std::fmax(largest, s->transforms[i].inverse(s->theta[i]));
  const double nearZeroBelow = kNearZeroVariance * std::fmax(reference, s->profiling ? largest : 0.0);
  bool nearZero = false;
  for (int32_t i = 0; i < n; ++i)
    nearZero = nearZero || (s->varianceMarks[i] && s->transforms[i].inverse(s->theta[i]) < nearZeroBelow);
  if (!nearZero) return UcmFitStatus::kDone;
  FitEnd saved;
  auto* restarted = take<uint8_t>(pool, n);
  if (!restarted || !saved.reserve(pool, n)) return UcmFitStatus::kNoMemory;
  const double first = objectiveAt(f);
  if (numIsMissing(first)) return UcmFitStatus::kDone;
  const int32_t firstUnresolved = f->r->summary.unresolved, firstWeighed = f->r->summary.weighedCount;
  saved.save(s, hessian, out);
  const double* end = saved.theta;
  auto set = [&](int32_t i, double v) {
    const UcmParamTransform& t = s->transforms[i];
    s->theta[i] = std::fmin(std::fmax(t.forward(v), t.lower), t.upper);
  };
  // The irregular's share: relative to the scale when it is the scale (the other variances
  // grow by as much as the scale shrinks), its own variance's share otherwise.
  // An irregular itself near 0 has nothing to share: its start value is shared then, so that
  // the restarted components do not start where the first search left them.
  double irregular = scaleIsIrregular ? 1.0 : s->transforms[s->irregularIndex].inverse(end[s->irregularIndex]);
  if (!scaleIsIrregular && !(irregular >= kNearZeroVariance * reference))
    irregular = s->transforms[s->irregularIndex].inverse(start[s->irregularIndex]);
  const double share = scaleIsIrregular ? 1.0 : irregular / shares;
  if (ar) {
    set(s->arCoefficientIndex, 0.0);
    restarted[s->arVarianceIndex] = 1;
  }
  for (int32_t j = 0; j < s->cycleCount; ++j) {
    const UcmCycleState& cy = s->cycles[j];
    if (!freeCycle(cy)) continue;
    set(cy.dampingIndex, kWhiteDamping);
    if (cy.frequencyFree && inside(cy.frequencyIndex)) s->theta[cy.frequencyIndex] = start[cy.frequencyIndex];
    restarted[cy.varianceIndex] = 1;
  }
  // With the irregular the profiled scale, the others are relative to it: they grow by as much
  // as its share shrinks. An irregular near 0 beside them (the largest above it a million
  // times) has nothing to share: the restarted components take a share of the largest, and
  // the irregular stays where it ended.
  double grow = shares, restartAt = share;
  if (scaleIsIrregular) {
    double largest = 0;
    for (int32_t i = 0; i < n; ++i)
      if (!restarted[i] && s->varianceMarks[i]) largest = std::fmax(largest, s->transforms[i].inverse(end[i]));
    if (largest * kNearZeroVariance > 1) grow = 1, restartAt = largest / shares;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (restarted[i])
      set(i, restartAt);
    else if (scaleIsIrregular && s->varianceMarks[i])
      set(i, grow * s->transforms[i].inverse(end[i]));
  }
  if (!scaleIsIrregular) set(s->irregularIndex, share);
  UcmFitStatus st = searchFromAfar(f, session, o, pool, reference, out, hessian);
  if (st == UcmFitStatus::kNoMemory) return st;
  if (st == UcmFitStatus::kDone && out->optimizerStatus == UcmOptimizerStatus::kConverged &&
      Bar{first, firstUnresolved, firstWeighed}.beaten(f, scaleFloor))
    return UcmFitStatus::kDone;
  saved.restore(f, hessian, out);
  return UcmFitStatus::kDone;
}

// The periods a model's cycle is searched from once more: a few from the shortest cycles to
// middling ones. Long cycles stand out in the periodogram the first search starts from; short
// ones, whose peak the irregular flattens, do not.
constexpr double kCycleStartPeriods[] = {2.5, 4.0, 6.0, 10.0};
// A start period this close (as a ratio) to where the first search began or ended leads there.
constexpr double kSameFrequency = 1.2;

// A cycle's likelihood has a local maximum at each period the series moves with a little, and
// the search climbs the one its start (the periodogram's peak) is on, which need not be the
// highest: a cycle of a short period in a noisy series hardly shows in the periodogram. With
// one cycle whose frequency is estimated, the search runs again from the same start at each of
// a few other periods, and the most likely end stands if it beats the first materially over as
// many observations (as restartAsWhiteNoise's does). Models with more cycles are left as they
// are: their frequencies would have to be searched together. kDone, or kNoMemory.
UcmFitStatus searchOtherCycleFrequencies(FitContext* f, OptimizerSession* session, const UcmFitOptions* o,
                                         HostPool* pool, const double* start, double reference, double scaleFloor,
                                         UcmFitResult* out, double* hessian) {
  UcmStateSpace* s = f->s;
  const int32_t n = s->freeCount;
  if (s->cycleCount != 1) return UcmFitStatus::kDone;
  const UcmCycleState& cy = s->cycles[0];
  const int32_t k = cy.frequencyIndex;
  if (!cy.frequencyFree || k < 0 || k >= n) return UcmFitStatus::kDone;
  Bar bar = Bar::of(f);
  if (numIsMissing(bar.objective)) return UcmFitStatus::kDone;
  FitEnd best;
  if (!best.reserve(pool, n)) return UcmFitStatus::kNoMemory;
  best.save(s, hessian, out);
  const UcmParamTransform& t = s->transforms[k];
  const double began = t.inverse(start[k]), ended = t.inverse(s->theta[k]);
  auto near = [](double a, double b) { return a > 0 && b > 0 && std::fmax(a, b) < kSameFrequency * std::fmin(a, b); };
  for (double period : kCycleStartPeriods) {
    const double w = kTwoPi / period;
    if (near(w, began) || near(w, ended)) continue;
    std::memcpy(s->theta, start, sizeof(double) * n);
    s->theta[k] = std::fmin(std::fmax(t.forward(w), t.lower), t.upper);
    UcmFitStatus st = searchFromAfar(f, session, o, pool, reference, out, hessian);
    if (st == UcmFitStatus::kNoMemory) return st;
    if (st == UcmFitStatus::kDone && out->optimizerStatus == UcmOptimizerStatus::kConverged &&
        bar.beaten(f, scaleFloor)) {
      bar = Bar::of(f);
      best.save(s, hessian, out);
    }
  }
  best.restore(f, hessian, out);
  return UcmFitStatus::kDone;
}

bool varianceKind(int32_t kind) {
  switch (kind) {
    case kUcmParamIrregular: case kUcmParamLevel: case kUcmParamSlope: case kUcmParamSeason:
    case kUcmParamBlockSeason: case kUcmParamHarmonicSeason: case kUcmParamCycleVariance: case kUcmParamArVariance:
    case kUcmParamRandomGroup: case kUcmParamRandomSpline: case kUcmParamSplineSeason: return true;
    default: return false;
  }
}

// The element a parameter is known by outside: a random group's slot or spline season.
int32_t outerElement(const UcmStateSpace* s, const UcmParamDescriptor& d) {
  const bool group = d.kind == kUcmParamRandomGroup || d.kind == kUcmParamRandomSpline || d.kind == kUcmParamSplineSeason;
  return group ? s->randomGroups[d.element].element : d.element;
}

// Lag and ARMA terms are known by their factor (element) and their place in it (lag).
bool namedTerm(int32_t kind) { return kind == kUcmParamDepLag || kind == kUcmParamArma; }

// The value of a parameter the model holds fixed, by kind, outer element and term; false when
// the model has no such parameter. An ARMA term's value is the factor's partial
// autocorrelation of its order, as the fit would search over it.
bool fixedValue(const UcmStateSpace* s, int32_t kind, int32_t element, int32_t lag, double* v) {
  switch (kind) {
    case kUcmParamIrregular: *v = s->irregularVariance; return s->irregularOn;
    case kUcmParamLevel: *v = s->levelVariance; return s->levelOn;
    case kUcmParamSlope: *v = s->slopeVariance; return s->slopeOn;
    case kUcmParamArVariance: *v = s->arVariance; return s->arOn;
    case kUcmParamArCoefficient: *v = s->arCoefficient; return s->arOn;
    case kUcmParamSeason:
      if (element < 0 || element >= s->plainSeasonCount) return false;
      *v = s->seasons[element].variance;
      return true;
    case kUcmParamBlockSeason:
      if (element < 0 || element >= s->blockSeasonCount) return false;
      *v = s->blockSeasons[element].variance;
      return true;
    case kUcmParamCycleVariance: case kUcmParamCycleDamping: case kUcmParamCycleFrequency: {
      if (element < 0 || element >= s->cycleCount) return false;
      const UcmCycleState& c = s->cycles[element];
      *v = kind == kUcmParamCycleVariance ? c.variance : kind == kUcmParamCycleDamping ? c.damping : c.frequency;
      return true;
    }
    case kUcmParamDepLag: {
      if (!s->depLagsOn || element < 0 || element >= s->depLagFactorCount) return false;
      const LagPolynomial& f = s->depLagFactors[element];
      if (lag < 0 || lag >= f.count) return false;
      *v = f.coefs[lag];
      return true;
    }
    case kUcmParamArma: {
      if (s->armaDim <= 0 || element < 0 || element >= 4) return false;
      const LagPolynomial& f = s->armaFactors[element];
      if (lag < 0 || lag >= f.count) return false;
      std::vector<double> pacf(size_t(f.count)), work(2 * size_t(f.count));
      ucmPolyToPartialAutocorr(f.coefs, f.count, pacf.data(), work.data());
      *v = pacf[size_t(lag)];
      return true;
    }
    case kUcmParamRandomGroup: case kUcmParamRandomSpline: case kUcmParamSplineSeason:
      for (int32_t g = 0; g < s->randomGroupCount; ++g)
        if (s->randomGroups[g].kind == kind && s->randomGroups[g].element == element) {
          *v = s->randomGroups[g].variance;
          return true;
        }
      return false;
    default: return false;
  }
}

// The parameter constraints as rows over the free parameters: a constrained free parameter is
// optimised on its natural scale (the identity within its transform's natural bounds), so that
// the rows are linear in the optimiser's vector; a fixed parameter's part moves to the value.
// The scale must not be profiled (the variances are then absolute). kDone, kNoMemory, or
// kUnsupportedComponent for a term naming a parameter the model does not have, or weights and
// values that are not finite.
UcmFitStatus parameterConstraintRows(const UcmParameterConstraints* pc, UcmStateSpace* s, HostPool* pool,
                                     OptimizerLinearConstraints** out) {
  *out = nullptr;
  if (!pc || pc->count <= 0) return UcmFitStatus::kDone;
  const int32_t h = s->freeCount, rows = pc->count;
  auto* record = take<OptimizerLinearConstraints>(pool, 1);
  double* weights = take<double>(pool, int64_t(rows) * std::max(h, 1));
  double* values = take<double>(pool, rows);
  auto* types = take<int32_t>(pool, rows);
  if (!record || !weights || !values || !types) return UcmFitStatus::kNoMemory;
  std::vector<uint8_t> natural(size_t(std::max(h, 1)), 0);
  for (int32_t r = 0; r < rows; ++r) {
    const UcmParameterConstraint& row = pc->rows[r];
    if (!row.terms || row.termCount < 1 || row.type < 0 || row.type > 2 || !std::isfinite(row.value))
      return UcmFitStatus::kUnsupportedComponent;
    values[r] = row.value;
    types[r] = row.type;
    for (int32_t t = 0; t < row.termCount; ++t) {
      const UcmParameterConstraintTerm& term = row.terms[t];
      if (!std::isfinite(term.weight)) return UcmFitStatus::kUnsupportedComponent;
      int32_t at = -1;
      for (int32_t i = 0; i < h && at < 0; ++i)
        if (s->descriptors[i].kind == term.kind && outerElement(s, s->descriptors[i]) == term.element &&
            (!namedTerm(term.kind) || s->descriptors[i].lag == term.lag))
          at = i;
      if (at >= 0) {
        weights[int64_t(r) * h + at] += term.weight;
        natural[size_t(at)] = 1;
        continue;
      }
      double v = 0;
      if (!fixedValue(s, term.kind, term.element, term.lag, &v)) return UcmFitStatus::kUnsupportedComponent;
      values[r] -= term.weight * v;
    }
  }
  for (int32_t i = 0; i < h; ++i) {
    if (!natural[size_t(i)]) continue;
    UcmParamTransform& t = s->transforms[i];
    double lo = t.inverse(t.lower), hi = t.inverse(t.upper);
    if (varianceKind(s->descriptors[i].kind)) lo = kUcmVarianceLow, hi = kUcmVarianceHigh;
    const double x = t.inverse(s->theta[i]);
    ucmParamTransformSet(&t, kUcmTransformIdentity);
    t.lower = std::fmin(lo, hi);
    t.upper = std::fmax(lo, hi);
    s->theta[i] = std::fmin(std::fmax(x, t.lower), t.upper);
  }
  *record = OptimizerLinearConstraints{rows, h, weights, types, values};
  *out = record;
  return UcmFitStatus::kDone;
}

// The description's values that a second pass starts from again.
struct SettingsCopy {
  UcmComponentSettings c;
  UcmSeasonSpec seasons[kUcmMaxSeasons];
  UcmCycleSpec cycles[kUcmMaxCycles];
};

void save(const UcmComponentSettings* c, SettingsCopy* copy) {
  copy->c = *c;
  for (int32_t i = 0; i < c->seasonCount && i < kUcmMaxSeasons; ++i) copy->seasons[i] = c->seasons[i];
  for (int32_t i = 0; i < c->cycleCount && i < kUcmMaxCycles; ++i) copy->cycles[i] = c->cycles[i];
}
void restore(UcmComponentSettings* c, const SettingsCopy* copy) {
  UcmSeasonSpec* seasons = c->seasons;
  UcmCycleSpec* cycles = c->cycles;
  *c = copy->c;
  c->seasons = seasons;
  c->cycles = cycles;
  for (int32_t i = 0; i < c->seasonCount && i < kUcmMaxSeasons; ++i) c->seasons[i] = copy->seasons[i];
  for (int32_t i = 0; i < c->cycleCount && i < kUcmMaxCycles; ++i) c->cycles[i] = copy->cycles[i];
}

// Multiplies every free variance of the model by the scale (the likelihood was relative to it),
// or with undo divides it out again.
void rescale(UcmStateSpace* s, double scale, bool undo = false) {
  auto by = [&](double& v) { v = undo ? v / scale : v * scale; };
  if (s->irregularOn && s->irregularFree) by(s->irregularVariance);
  if (s->levelOn && s->levelFree) by(s->levelVariance);
  if (s->slopeOn && s->slopeFree) by(s->slopeVariance);
  for (int32_t j = 0; j < s->seasonCount; ++j)
    if (s->seasons[j].free) by(s->seasons[j].variance);
  for (int32_t j = 0; j < s->blockSeasonCount; ++j)
    if (s->blockSeasons[j].free) by(s->blockSeasons[j].variance);
  for (int32_t j = 0; j < s->cycleCount; ++j)
    if (s->cycles[j].varianceFree) by(s->cycles[j].variance);
  if (s->arOn && s->arVarianceFree) by(s->arVariance);
  for (int32_t g = 0; g < s->randomGroupCount; ++g)
    if (s->randomGroups[g].free) by(s->randomGroups[g].variance);
}

// -2 log-likelihood with its constant at the end's absolute variances, as the fit reports it;
// missing when it cannot be formed. With the scale profiled the filter runs again at the
// variances times the scale: where the scale has collapsed the relative variances are huge and
// the profiled value is mostly rounding, so two ends compare only this way. Leaves the model
// at theta.
double absoluteMinus2(FitContext* f) {
  UcmStateSpace* s = f->s;
  if (!s->profiling) return fullMinus2(f);
  if (numIsMissing(objectiveAt(f))) return kMissing;
  const double scale = *s->scaleCell;
  if (!(scale > 0) || !std::isfinite(scale)) return kMissing;
  rescale(s, scale);
  s->profiling = 0;
  double v = kMissing;
  UcmLikelihoodStatus st = UcmLikelihoodStatus::kDone;
  if (ucmSystemBuild(s) == UcmSystemStatus::kDone && ucmKalmanFilter(s, &f->data, f->r) == UcmFilterStatus::kDone) {
    const LikelihoodSummary l = ucmSummaryCapped(f->r->summary, s->unresolvedCap);
    v = ucmMinus2LogLik(&l, 0, 1, 1, &st);
    if (!std::isfinite(v)) v = kMissing;
  }
  s->profiling = 1;
  rescale(s, scale, true);
  (void)ucmSystemBuild(s);
  (void)ucmSystemApplyParams(s, s->theta);
  return v;
}

// The natural value of each parameter slot from the model's (absolute) component values.
void collectEstimates(const UcmStateSpace* s, UcmFitResult* out) {
  for (int32_t i = 0; i < s->slotCount; ++i) {
    const UcmParamDescriptor& d = s->descriptors[i];
    double v = kMissing;
    switch (d.kind) {
      case kUcmParamIrregular: v = s->irregularVariance; break;
      case kUcmParamLevel: v = s->levelVariance; break;
      case kUcmParamSlope: v = s->slopeVariance; break;
      case kUcmParamSeason: v = s->seasons[d.element].variance; break;
      case kUcmParamBlockSeason: v = s->blockSeasons[d.element].variance; break;
      case kUcmParamHarmonicSeason: v = s->seasons[s->plainSeasonCount + d.element].variance; break;
      case kUcmParamCycleVariance: v = s->cycles[d.element].variance; break;
      case kUcmParamCycleDamping: v = s->cycles[d.element].damping; break;
      case kUcmParamCycleFrequency: v = s->cycles[d.element].frequency; break;
      case kUcmParamArVariance: v = s->arVariance; break;
      case kUcmParamArCoefficient: v = s->arCoefficient; break;
      case kUcmParamArma: v = s->armaFactors[d.element].coefs[d.lag]; break;
      case kUcmParamDepLag: v = s->depLagFactors[d.element].coefs[d.lag]; break;
      case kUcmParamRandomGroup:
      case kUcmParamRandomSpline:
      case kUcmParamSplineSeason: v = s->randomGroups[d.element].variance; break;
      default: break;
    }
    out->kinds[i] = d.kind;
    out->elements[i] = outerElement(s, d);
    out->terms[i] = namedTerm(d.kind) ? d.lag : 0;
    out->estimates[i] = v;
  }
}

// The fit record's diffuse-phase likelihood and generalised sum of squares, from a run at the
// estimates that collapses as soon as the diffuse part is identified, and each cycle's period
// with its standard error. kDone, kNoMemory or the filter's status.
UcmFitStatus fitRecord(UcmStateSpace* s, const UcmFilterData* data, HostPool* pool, UcmFitResult* out) {
  FilterResults* r = nullptr;
  if (UcmFilterStatus st = ucmFilterResultsCreate(pool, s, data->n, 0, kUcmStoreFilter, &r);
      st != UcmFilterStatus::kDone)
    return fitStatusOf(st);
  const int32_t test = s->collapseTest, delay = s->collapseDelay;
  s->collapseTest = 1;
  s->collapseDelay = 0;
  // Cannot fail: a run that keeps no state records writes no utility file and allocates nothing.
  (void)ucmKalmanFilter(s, data, r);
  s->collapseTest = test;
  s->collapseDelay = delay;
  const LikelihoodSummary& l = r->summary;
  out->diffuseLogLik = ucmDiffuseLogLik(&l);
  out->diffuseDegrees = s->d > 0 ? l.diffuseTerms - r->factor.rank : 0;
  out->sumSquares = l.ssr + l.diffuseResidual;
  out->cycleCount = s->cycleCount;
  out->cyclePeriods = take<double>(pool, s->cycleCount);
  out->cyclePeriodStdErrs = take<double>(pool, s->cycleCount);
  if (!out->cyclePeriods || !out->cyclePeriodStdErrs) return UcmFitStatus::kNoMemory;
  for (int32_t j = 0; j < s->cycleCount; ++j) {
    const double omega = s->cycles[j].frequency;
    out->cyclePeriods[j] = omega > 0 ? kTwoPi / omega : kMissing;
    out->cyclePeriodStdErrs[j] = kMissing;
    for (int32_t i = 0; i < out->parameterCount; ++i)
      if (out->kinds[i] == kUcmParamCycleFrequency && out->elements[i] == j && omega > 0 &&
          !numIsNonFinite(out->standardErrors[i]))
        out->cyclePeriodStdErrs[j] = kTwoPi / (omega * omega) * out->standardErrors[i];
  }
  return UcmFitStatus::kDone;
}

// Writes the estimates back into the description, so that it can be forecast as it stands.
// Stationary order-1 cycle and autoregression variances go back as disturbance variances,
// which the layout turns into the process variance again.
void toDescription(const UcmStateSpace* s, UcmComponentSettings* c) {
  if (c->irregularOn) c->irregularVariance = s->irregularVariance;
  if (s->irregularInState) {
    double* out[4] = {c->irregularArCoefficients,
                      c->irregularArCoefficients ? c->irregularArCoefficients + s->armaFactors[0].count : nullptr,
                      c->irregularMaCoefficients,
                      c->irregularMaCoefficients ? c->irregularMaCoefficients + s->armaFactors[2].count : nullptr};
    for (int32_t f = 0; f < 4; ++f)
      for (int32_t j = 0; out[f] && j < s->armaFactors[f].count; ++j) out[f][j] = s->armaFactors[f].coefs[j];
  }
  if (c->levelOn) c->levelVariance = s->levelVariance;
  if (c->levelOn && c->slopeOn) c->slopeVariance = s->slopeVariance;
  for (int32_t j = 0; j < c->seasonCount; ++j) c->seasons[j].variance = s->seasons[j].variance;
  for (int32_t j = 0; j < c->blockSeasonCount; ++j) c->blockSeasons[j].variance = s->blockSeasons[j].variance;
  for (int32_t j = 0; j < c->harmonicSeasonCount; ++j)
    c->harmonicSeasons[j].variance = s->seasons[s->plainSeasonCount + j].variance;
  for (int32_t j = 0; j < c->cycleCount; ++j) {
    const UcmCycleState& cy = s->cycles[j];
    c->cycles[j].dampingFactor = cy.damping;
    c->cycles[j].frequency = cy.frequency;
    c->cycles[j].variance = cy.stationary && cy.order == 1 ? cy.variance * (1 - cy.damping * cy.damping) : cy.variance;
  }
  if (s->depLagsOn)
    for (int32_t f = 0; f < s->depLagFactorCount && f < c->depLagsNumFactors; ++f)
      for (int32_t t = 0; t < c->depLagsFilters[f].df; ++t) c->depLagsFilters[f].coefficients[t] = s->depLagFactors[f].coefs[t];
  // Random coefficient variances go to the group's first slot or its spline season.
  auto* slots = static_cast<UcmRegressorSlot*>(c->regressorSlots);
  auto* splineSeasons = static_cast<UcmSplineSeasonTerm*>(c->splineSeasons);
  for (int32_t g = 0; g < s->randomGroupCount; ++g) {
    const UcmRandomGroupState& rg = s->randomGroups[g];
    if (rg.kind == kUcmParamSplineSeason && splineSeasons && rg.element < c->splineSeasonCount)
      splineSeasons[rg.element].variance = rg.variance;
    else if (rg.kind != kUcmParamSplineSeason && slots && rg.element < c->regressorCount)
      slots[rg.element].variance = rg.variance;
  }
  if (c->arOn) {
    c->arDampingFactor = s->arCoefficient;
    c->arVariance = s->arStationary ? s->arVariance * (1 - s->arCoefficient * s->arCoefficient) : s->arVariance;
  }
}

// Minus the log-likelihood (form 0, no constant) at natural values x of every slot.
double negLogLik(FitContext* f, const double* x, double* theta) {
  UcmStateSpace* s = f->s;
  for (int32_t i = 0; i < s->slotCount; ++i)
    theta[i] = s->descriptors[i].kind == kUcmParamArma ? x[i] : s->transforms[i].forward(x[i]);
  if (ucmSystemApplyParams(s, theta) != UcmSystemStatus::kDone) return kMissing;
  // Cannot fail: the fit's results keep no state records (nothing to write, nothing to allocate).
  (void)ucmKalmanFilter(s, &f->data, f->r);
  UcmLikelihoodStatus st = UcmLikelihoodStatus::kDone;
  double v = ucmMinus2LogLik(&f->r->summary, 0, 0, 0, &st);
  return std::isfinite(v) ? 0.5 * v : kMissing;
}

// An orthonormal basis (k x f, column-major in the vector: column c at c * k) of the directions
// that the constraint rows active at x leave free (equalities, and inequalities met with
// equality); f = k when none is active.
std::vector<double> freeDirections(const OptimizerLinearConstraints* lc, const double* x, int32_t k, int32_t* f) {
  std::vector<std::vector<double>> basis;
  auto orthogonalise = [&](std::vector<double> v) {
    double size = 0;
    for (double e : v) size += e * e;
    for (const auto& u : basis) {
      double d = 0;
      for (int32_t j = 0; j < k; ++j) d += u[size_t(j)] * v[size_t(j)];
      for (int32_t j = 0; j < k; ++j) v[size_t(j)] -= d * u[size_t(j)];
    }
    double left = 0;
    for (double e : v) left += e * e;
    if (!(left > 1e-20 * size) || !(size > 0)) return false;
    for (double& e : v) e /= std::sqrt(left);
    basis.push_back(std::move(v));
    return true;
  };
  for (int32_t r = 0; lc && r < lc->count && lc->n == k; ++r) {
    const double* a = lc->weights + int64_t(r) * k;
    double v = -lc->values[r], size = std::fabs(lc->values[r]);
    for (int32_t j = 0; j < k; ++j) v += a[j] * x[j], size = std::fmax(size, std::fabs(a[j] * x[j]));
    if (lc->types[r] == 0 || std::fabs(v) <= 1e-7 * std::fmax(size, 1.0)) orthogonalise(std::vector<double>(a, a + k));
  }
  const size_t rows = basis.size();
  for (int32_t i = 0; i < k; ++i) {
    std::vector<double> e(size_t(k), 0.0);
    e[size_t(i)] = 1.0;
    orthogonalise(e);
  }
  *f = int32_t(basis.size() - rows);
  std::vector<double> Z;
  for (size_t c = rows; c < basis.size(); ++c) Z.insert(Z.end(), basis[c].begin(), basis[c].end());
  return Z;
}

// The generalised inverse G of the information matrix A (n x n) with its pivots judged on A scaled
// to a unit diagonal, so relative to each parameter's own information: a variance of 1e9, whose
// second derivative is near 1e-18, is not taken for a redundant parameter. A row whose diagonal
// is not positive keeps its own. Returns the nullity.
int32_t informationInverse(const double* A, int32_t n, double* G, double* work, char* flags) {
  std::vector<double> root(size_t(n), 1.0), scaled(size_t(n) * n);
  for (int32_t i = 0; i < n; ++i) {
    const double a = A[int64_t(i) * n + i];
    if (a > 0 && std::isfinite(a)) root[size_t(i)] = std::sqrt(a);
  }
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j)
      scaled[size_t(i) * n + j] = A[int64_t(i) * n + j] / root[size_t(i)] / root[size_t(j)];
  double logDet = 0;
  int32_t rank = 0, leading = 0;
  const int32_t nullity = ucmDiffuseGinv(scaled.data(), n, G, &logDet, &rank, &leading, kUcmTolerance, work, flags);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) G[int64_t(i) * n + j] = G[int64_t(i) * n + j] / root[size_t(i)] / root[size_t(j)];
  return nullity;
}

// Standard errors from the information matrix N (k x k) through its generalised inverse G;
// a redundant direction leaves its error missing and the status kNullity. With print, N and G are
// kept there for the matrix print.
UcmHessianStatus standardErrors(const double* N, int32_t k, double* G, double* work, char* flags, double* se,
                                UcmFitPrint* print, const OptimizerLinearConstraints* lc = nullptr,
                                const double* x = nullptr, int32_t held = 0) {
  int32_t nullity = informationInverse(N, k, G, work, flags);
  // Without a free parameter there is no Hessian to show (an empty matrix stopped the step).
  if (print && k > 0) *print = UcmFitPrint{0, k, nullity, N, G};
  int32_t f = k;
  const std::vector<double> Z = lc && x ? freeDirections(lc, x, k, &f) : std::vector<double>();
  if (f == k) {
    for (int32_t i = 0; i < k; ++i) se[i] = G[i * k + i] > 0 ? std::sqrt(G[i * k + i]) : kMissing;
    // The rows of variances held at their boundary are empty by design, not a redundancy.
    return nullity > held ? UcmHessianStatus::kNullity : UcmHessianStatus::kDone;
  }
  // Under constraints the estimates move only along the directions the active ones leave free:
  // the covariance is Z (Z' N Z)^- Z' (a direction the constraints fix needs no information).
  const size_t side = size_t(std::max(f, 1));
  std::vector<double> M(side * side, 0.0), Mg(side * side, 0.0);
  for (int32_t a = 0; a < f; ++a)
    for (int32_t b = 0; b < f; ++b) {
      double t = 0;
      for (int32_t i = 0; i < k; ++i)
        for (int32_t j = 0; j < k; ++j) t += Z[size_t(a) * k + i] * N[i * k + j] * Z[size_t(b) * k + j];
      M[size_t(a) * f + b] = t;
    }
  nullity = f > 0 ? informationInverse(M.data(), f, Mg.data(), work, flags) : 0;
  for (int32_t i = 0; i < k; ++i) {
    double v = 0;
    for (int32_t a = 0; a < f; ++a)
      for (int32_t b = 0; b < f; ++b) v += Z[size_t(a) * k + i] * Mg[size_t(a) * f + b] * Z[size_t(b) * k + i];
    se[i] = v > 0 ? std::sqrt(v) : kMissing;
  }
  return nullity > held ? UcmHessianStatus::kNullity : UcmHessianStatus::kDone;
}

// The observed information on the natural scale by central differences, its generalised
// inverse, and the standard errors. Leaves the model at the estimates.
UcmHessianStatus ucmHessian(FitContext* f, HostPool* pool, double* se, UcmFitPrint* print) {
  UcmStateSpace* s = f->s;
  const int32_t k = s->slotCount;
  s->freeCount = k;  // the scale is an ordinary parameter from here on
  double* x0 = take<double>(pool, k);
  double* x = take<double>(pool, k);
  double* h = take<double>(pool, k);
  double* theta = take<double>(pool, k);
  double* H = take<double>(pool, int64_t(k) * k);
  double* G = take<double>(pool, int64_t(k) * k);
  double* work = take<double>(pool, int64_t(k) * (k + 1) / 2 + k + 1);
  char* flags = take<char>(pool, k + 1);
  if (!x0 || !x || !h || !theta || !H || !G || !work || !flags) return UcmHessianStatus::kNoMemory;
  for (int32_t i = 0; i < k; ++i) {
    // ARMA coefficients are differenced as partial autocorrelations (the same for one term).
    bool arma = s->descriptors[i].kind == kUcmParamArma;
    x0[i] = arma ? s->theta[i] : s->transforms[i].inverse(s->theta[i]);
    h[i] = arma ? 1e-5 : 1e-4 * std::fabs(x0[i]);
    // The steps stay inside the domain of the parameter's transform.
    const uint8_t family = s->transforms[i].family;
    if (!arma && family == kUcmTransformDamping) h[i] = std::fmin(h[i], 0.5 * (1.0 - std::fabs(x0[i])));
    if (!arma && family == kUcmTransformFrequency) h[i] = std::fmin(h[i], 0.5 * std::fmin(x0[i], kTwoPi / 2 - x0[i]));
  }
  bool ok = true;
  double f0 = negLogLik(f, x0, theta);
  for (int32_t i = 0; i < k && ok; ++i)
    for (int32_t j = 0; j <= i && ok; ++j) {
      if (!(h[i] > 0) || !(h[j] > 0)) {
        H[i * k + j] = H[j * k + i] = 0;
        continue;
      }
      std::memcpy(x, x0, sizeof(double) * k);
      double v;
      if (i == j) {
        x[i] = x0[i] + h[i];
        double fp = negLogLik(f, x, theta);
        x[i] = x0[i] - h[i];
        double fm = negLogLik(f, x, theta);
        v = (fp - 2 * f0 + fm) / (h[i] * h[i]);
      } else {
        double fs[4];
        const int sign[4][2] = {{1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
        for (int c = 0; c < 4; ++c) {
          x[i] = x0[i] + sign[c][0] * h[i];
          x[j] = x0[j] + sign[c][1] * h[j];
          fs[c] = negLogLik(f, x, theta);
        }
        v = (fs[0] - fs[1] - fs[2] + fs[3]) / (4 * h[i] * h[j]);
      }
      ok = std::isfinite(v);
      H[i * k + j] = H[j * k + i] = v;
    }
  negLogLik(f, x0, theta);
  for (int32_t i = 0; i < k; ++i) se[i] = kMissing;
  if (!ok) return UcmHessianStatus::kNullity;
  return standardErrors(H, k, G, work, flags, se, print, f->constraints, x0);
}

// theta is handed on as the natural value for these kinds.
bool untransformed(const UcmStateSpace* s, int32_t i) {
  const int32_t kind = s->descriptors[i].kind;
  return kind == kUcmParamArma || kind == kUcmParamDepLag;
}

// The profiled scale at theta (relative variances) and its derivatives with respect to the
// optimiser's parameters, from the derivative filter or by central differences: what the full
// likelihood's Hessian needs beyond the profiled one. Leaves the model at theta. False when a
// point cannot be filtered.
bool profiledScaleDerivatives(FitContext* f, bool analytic, HostPool* pool, double* ds2, double* s2, int32_t* dof) {
  UcmStateSpace* s = f->s;
  const int32_t h = s->freeCount;
  if (analytic) {
    double value = 0;
    double* g = take<double>(pool, h);
    double* ssr = take<double>(pool, h);
    if (g && ssr &&
        ucmLikelihoodGradient(s, &f->data, f->r, s->theta, &value, g, ssr) == UcmObjectiveStatus::kDone) {
      *s2 = *s->scaleCell;
      *dof = f->r->summary.elementCount - (f->r->summary.d - ucmSummaryCapped(f->r->summary, s->unresolvedCap).unresolved);
      const double P = *dof > 0 ? *dof : 1;
      for (int32_t i = 0; i < h; ++i) ds2[i] = ssr[i] / P;
      return std::isfinite(*s2);
    }
  }
  auto scaleAt = [&](double* out) {
    if (ucmSystemApplyParams(s, s->theta) != UcmSystemStatus::kDone ||
        ucmKalmanFilter(s, &f->data, f->r) != UcmFilterStatus::kDone)
      return false;
    UcmLikelihoodStatus vs = UcmLikelihoodStatus::kDone;
    const LikelihoodSummary l = ucmSummaryCapped(f->r->summary, s->unresolvedCap);
    *out = ucmErrorVariance(&l, 1, 1, &vs);
    return std::isfinite(*out);
  };
  bool ok = scaleAt(s2);
  *dof = f->r->summary.elementCount - (f->r->summary.d - ucmSummaryCapped(f->r->summary, s->unresolvedCap).unresolved);
  for (int32_t i = 0; i < h && ok; ++i) {
    const double t0 = s->theta[i], step = 1e-5 * std::fmax(1.0, std::fabs(t0));
    double up = 0, down = 0;
    s->theta[i] = t0 + step;
    ok = scaleAt(&up);
    s->theta[i] = t0 - step;
    ok = ok && scaleAt(&down);
    s->theta[i] = t0;
    ds2[i] = (up - down) / (2 * step);
  }
  double again = 0;
  return scaleAt(&again) && ok;
}

// The covariance of the natural estimates from the optimiser's Hessian H (packed, over its h
// parameters theta): H turned to the natural values y (relative variances when the scale was
// profiled), with the scale profiled the Hessian of the full likelihood in y and the scale
// rebuilt from the scale's derivatives (Patefield, in ucm_fit.h), then carried to the absolute
// variances; its generalised inverse gives the standard errors of every slot.
UcmHessianStatus hessianFromOptimizer(const UcmStateSpace* s, const double* H, int32_t h, const double* y,
                                      bool profiled, const double* ds2, double s2, int32_t dof, HostPool* pool,
                                      double* se, UcmFitPrint* print, const OptimizerLinearConstraints* lc) {
  const int32_t k = profiled ? h + 1 : h;
  for (int32_t i = 0; i < s->slotCount; ++i) se[i] = kMissing;
  if (k == 0) return UcmHessianStatus::kDone;
  double* a = take<double>(pool, k);
  double* F = take<double>(pool, int64_t(k) * k);
  double* D = take<double>(pool, int64_t(k) * k);
  double* N = take<double>(pool, int64_t(k) * k);
  double* G = take<double>(pool, int64_t(k) * k);
  double* work = take<double>(pool, int64_t(k) * (k + 1) / 2 + k + 1);
  char* flags = take<char>(pool, k + 1);
  if (!a || !F || !D || !N || !G || !work || !flags) return UcmHessianStatus::kNoMemory;
  for (int32_t i = 0; i < h; ++i) a[i] = untransformed(s, i) ? 1.0 : s->transforms[i].forwardDeriv(y[i]);
  for (int32_t i = 0; i < h; ++i)
    for (int32_t j = 0; j <= i; ++j) F[i * k + j] = F[j * k + i] = H[i * (i + 1) / 2 + j] * a[i] * a[j];
  if (profiled) {
    if (!(s2 > 0)) s2 = kHalfEpsilon;
    const double P = dof > 0 ? dof : 1;
    // v: the derivatives of the sum of squares P s2 in y.
    for (int32_t i = 0; i < h; ++i) work[i] = P * ds2[i] * a[i];
    for (int32_t i = 0; i < h; ++i) {
      for (int32_t j = 0; j <= i; ++j) {
        F[i * k + j] += 0.5 * work[i] * work[j] / (P * s2 * s2);
        F[j * k + i] = F[i * k + j];
      }
      F[h * k + i] = F[i * k + h] = -0.5 * work[i] / (s2 * s2);
    }
    F[h * k + h] = 0.5 * P / (s2 * s2);
  }
  // D: the relative values and the scale as functions of the absolute values and the scale.
  for (int32_t i = 0; i < k; ++i) D[i * k + i] = 1.0;
  if (profiled)
    for (int32_t i = 0; i < h; ++i)
      if (s->varianceMarks[i]) {
        D[i * k + i] = 1.0 / s2;
        D[i * k + h] = -y[i] / s2;
      }
  bool ok = true;
  // Filled from one triangle: summed in another order the two would differ by rounding.
  for (int32_t i = 0; i < k; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double v = 0;
      for (int32_t p = 0; p < k; ++p)
        for (int32_t q = 0; q < k; ++q) v += D[p * k + i] * F[p * k + q] * D[q * k + j];
      N[i * k + j] = N[j * k + i] = v;
      ok = ok && std::isfinite(v);
    }
  if (!ok) return UcmHessianStatus::kNullity;
  // A variance at its boundary 0 (a part in 10^6 of the largest) is held there: its
  // derivatives, taken through a transform whose slope grows without bound at 0, are rounding,
  // and would make the others' errors hang on it. It gets no standard error, and the others
  // theirs with it fixed.
  double largest = profiled ? 1.0 : 0.0;  // the scale's relative value
  for (int32_t i = 0; i < h; ++i)
    if (s->varianceMarks[i] && std::isfinite(y[i])) largest = std::fmax(largest, y[i]);
  int32_t held = 0;
  std::vector<uint8_t> hold(size_t(k), 0);
  for (int32_t i = 0; i < h; ++i)
    if (s->varianceMarks[i] && y[i] < kNearZeroVariance * largest) hold[size_t(i)] = 1;
  // A stationary component without its disturbance is zero throughout: its coefficient, damping
  // and frequency take no part in the likelihood, and are held with its variance. Their rows
  // are rounding too, and whether the others' errors survive them would hang on it.
  auto heldVariance = [&](bool on, int32_t v) { return on && v >= 0 && v < h && hold[size_t(v)]; };
  auto holdToo = [&](bool on, int32_t i) {
    if (on && i >= 0 && i < h) hold[size_t(i)] = 1;
  };
  for (int32_t j = 0; j < s->cycleCount; ++j) {
    const UcmCycleState& cy = s->cycles[j];
    if (!cy.stationary || !heldVariance(cy.varianceFree, cy.varianceIndex)) continue;
    holdToo(cy.dampingFree, cy.dampingIndex);
    holdToo(cy.frequencyFree, cy.frequencyIndex);
  }
  if (s->arOn && s->arStationary && heldVariance(s->arVarianceFree, s->arVarianceIndex))
    holdToo(s->arCoefficientFree, s->arCoefficientIndex);
  for (int32_t i = 0; i < h; ++i)
    if (hold[size_t(i)]) {
      for (int32_t j = 0; j < k; ++j) N[i * k + j] = N[j * k + i] = 0;
      ++held;
    }
  // Constraints come without a profiled scale: the natural values y are the optimiser's.
  return standardErrors(N, k, G, work, flags, se, print, profiled ? nullptr : lc, y, held);
}

}  // namespace

UcmBridgeStatus ucmOptimizerLoad(OptimizerSession* session) {
  if (session->loaded) return UcmBridgeStatus::kLoaded;
  if (session->failed) return UcmBridgeStatus::kFailed;
  if (session->iface.moduleHandle) {
    hostLogPrintf("Server is already loaded: you only load once.\n");
    session->failed = 1;
    return UcmBridgeStatus::kFailed;
  }
  void* handle = nullptr;
  void* entry = nullptr;
  if (hostModuleLoad(&handle, "zunslobr", nullptr) != 0 || !handle ||
      hostModuleEntryGet(handle, &entry) != 0 || !entry ||
      reinterpret_cast<OptimizerEntry>(entry)(&session->iface, &session->scratch) != 0) {
    hostLogPrintf("could not load %s bridge: Your installation of ZUN is likely not correct.\n", "zunslobr");
    session->failed = 1;
    session->iface.moduleHandle = nullptr;
    return UcmBridgeStatus::kFailed;
  }
  session->iface.moduleHandle = handle;
  session->loaded = 1;
  return UcmBridgeStatus::kLoaded;
}

void ucmOptimizerRelease(OptimizerSession* session) {
  if (session->loaded && session->iface.ops && session->iface.ops->release) session->iface.ops->release(&session->iface);
  session->iface = OptimizerInterface{};
  session->loaded = 0;
}

namespace {

// A free variance started at 0 has no value on the log scale the search works on (its
// logarithm is minus infinity): it starts from the data as one not given at all.
void repairZeroStarts(UcmComponentSettings* c) {
  auto repair = [](double* v, uint8_t fixed) {
    if (!fixed && *v == 0) *v = kMissing;
  };
  if (c->irregularOn) repair(&c->irregularVariance, c->irregularFixedVariance);
  if (c->levelOn) repair(&c->levelVariance, c->levelFixedVariance);
  if (c->slopeOn) repair(&c->slopeVariance, c->slopeFixedVariance);
  if (c->arOn) repair(&c->arVariance, c->arFixedVariance);
  for (int32_t i = 0; i < c->seasonCount; ++i) repair(&c->seasons[i].variance, c->seasons[i].fixedVariance);
  for (int32_t i = 0; i < c->harmonicSeasonCount; ++i)
    repair(&c->harmonicSeasons[i].variance, c->harmonicSeasons[i].fixedVariance);
  for (int32_t i = 0; i < c->blockSeasonCount; ++i)
    repair(&c->blockSeasons[i].variance, c->blockSeasons[i].fixedVariance);
  for (int32_t i = 0; i < c->cycleCount; ++i) repair(&c->cycles[i].variance, c->cycles[i].fixedVariance);
}

UcmFitStatus fitUnguarded(UcmComponentSettings* c, const UcmSeries* series, const UcmFitOptions* o,
                          OptimizerSession* session, HostPool* pool, UcmFitResult* out) {
  std::memset(out, 0, sizeof(*out));
  out->optimizerStatus = UcmOptimizerStatus::kConverged;
  auto* copy = take<SettingsCopy>(pool, 1);
  if (!copy) return out->status = UcmFitStatus::kNoMemory;
  repairZeroStarts(c);
  save(c, copy);
  int32_t usable = 0;
  for (int32_t t = 0; t < series->n; ++t) usable += numIsNonFinite(series->y[t]) ? 0 : 1;
  UcmStateSpace* s = nullptr;
  FitContext f{};
  double* hessian = nullptr;
  UcmFitStatus st = UcmFitStatus::kDone;
  UcmFitOptions search = *o;
  if (search.gradientMethod == 1 && c->cycleCount > 0) search.gradientMethod = 0;
  const double* offset =
      series->constraints && series->constraints->columns > 0 ? series->constraints->offset : nullptr;
  // Free lag coefficients move the filtered regressor rows and constraint offset, which the
  // analytic gradient does not follow: differences then.
  if (c->depLagsOn && !c->depLagsFixedCoefficients && (series->regressorCount > 0 || offset)) search.gradientMethod = 0;
  // With random coefficients the series' rows of T and Q move with time in the dependent-lag
  // form, which the derivative filter does not follow either.
  if (c->depLagsOn && series->random && series->random->columns > 0) search.gradientMethod = 0;
  // A profiled scale below the rounding of the series' own variance is 0: the variance the
  // others are relative to has collapsed, and the search on the relative values has stalled in
  // a corner (a level without an irregular, beside cycles that take the series' movement).
  double yVariance = 0.0;
  {
    double sum = 0.0, squares = 0.0;
    for (int32_t t = 0; t < series->n; ++t)
      if (!numIsNonFinite(series->y[t])) sum += series->y[t], squares += series->y[t] * series->y[t];
    if (usable > 1) yVariance = std::max(0.0, (squares - sum * sum / usable) / usable);
  }
  const double scaleFloor = std::numeric_limits<double>::epsilon() * yVariance;
  struct PassEnd {
    UcmStateSpace* s;
    FitContext f;
    double* hessian;
    UcmOptimizerStatus optimizerStatus;
    OptimizerRunStatus bridgeStatus;
    double m2;
    bool kept;
  } first{};
  for (int32_t pass = 0; pass < 2; ++pass) {
    if (pass == 1) restore(c, copy);
    out->passes = pass + 1;
    if (UcmInitialStatus is = ucmInitialValues(c, series, pool); is != UcmInitialStatus::kDone)
      return out->status = fitStatusOf(is);
    const UcmSystemStatus ls = ucmStateLayout(c, series->regressorCount, pool, &s, series->random, series->n);
    if (ls == UcmSystemStatus::kTooLarge) out->states = s->m, out->diffuseWidth = s->d;
    if (ls != UcmSystemStatus::kDone) return out->status = fitStatusOf(ls);
    out->states = s->m;
    // A fixed variance above 0 is absolute: the others cannot then be relative to a scale,
    // unless profiling was chosen explicitly.
    // Constraints on the parameters hold for their absolute values: no profiled scale then.
    const bool constrained = c->parameterConstraints && c->parameterConstraints->count > 0;
    s->profiling = pass == 0 && o->profiling && !constrained &&
                   (o->profilingExplicit || ucmScaleProfilable(c, series->random));
    s->varianceTransform = o->varianceTransform;
    if (UcmSystemStatus ps = ucmParameterVectorBuild(c, s); ps != UcmSystemStatus::kDone)
      return out->status = fitStatusOf(ps);
    OptimizerLinearConstraints* constraints = nullptr;
    st = parameterConstraintRows(c->parameterConstraints, s, pool, &constraints);
    if (st != UcmFitStatus::kDone) return out->status = st;
    // An ARMA irregular whose autocovariances cannot be solved leaves the other blocks unbuilt:
    // no search may run on that.
    if (UcmSystemStatus bs = ucmSystemBuild(s); bs != UcmSystemStatus::kDone) return out->status = fitStatusOf(bs);
    const double* rows = ucmRegressionRows(s, series->x, series->n);
    const double* y = ucmOffsetSeries(s, series->y, series->n, offset, series->n);
    if ((series->x && !rows) || !y) return out->status = UcmFitStatus::kNoMemory;
    f = FitContext{s, UcmFilterData{series->n, 0, y, rows}, nullptr, constraints};
    if (UcmFilterStatus fs = ucmFilterResultsCreate(pool, s, series->n, 0, kUcmStoreFilter, &f.r);
        fs != UcmFilterStatus::kDone)
      return out->status = fitStatusOf(fs);
    if (s->d > usable) return out->status = UcmFitStatus::kDiffuseNotCovered;
    // What the design leaves unresolved shows at the start values, away from the extremes
    // where rounding leaves more (see ucmSummaryCapped).
    s->unresolvedCap = 0;
    if (ucmSystemApplyParams(s, s->theta) == UcmSystemStatus::kDone &&
        ucmKalmanFilter(s, &f.data, f.r) == UcmFilterStatus::kDone)
      s->unresolvedCap = f.r->summary.unresolved;
    if (s->freeCount == 0) break;
    hessian = take<double>(pool, int64_t(s->freeCount) * (s->freeCount + 1) / 2);
    double* start = take<double>(pool, s->freeCount);
    if (!hessian || !start) return out->status = UcmFitStatus::kNoMemory;
    std::memcpy(start, s->theta, sizeof(double) * s->freeCount);
    st = ucmOptimize(&f, session, &search, pool, &out->optimizerStatus, &out->bridgeStatus, hessian);
    if (st == UcmFitStatus::kDone && search.gradientMethod != 0 &&
        out->bridgeStatus == OptimizerRunStatus::kNoDescent) {
      // Where the likelihood is computed with little precision (a trend with a regressor of large
      // values: the diffuse part nearly singular) the exact gradient disagrees with the
      // objective's rounding, and the search can stall in a region where the rounding alone
      // makes the objective small. A search by differences from the same start is taken then.
      st = secondSearch(&f, session, &search, pool, start, out, hessian);
    }
    if (st == UcmFitStatus::kDone && !constraints)
      st = refineNearZero(&f, session, &search, pool, s->profiling ? 1.0 : yVariance, out, hessian);
    if (st == UcmFitStatus::kDone && !constraints && out->optimizerStatus == UcmOptimizerStatus::kConverged)
      st = restartAsWhiteNoise(&f, session, &search, pool, start, s->profiling ? 1.0 : yVariance, scaleFloor, out,
                               hessian);
    if (st == UcmFitStatus::kDone && !constraints && out->optimizerStatus == UcmOptimizerStatus::kConverged)
      st = searchOtherCycleFrequencies(&f, session, &search, pool, start, s->profiling ? 1.0 : yVariance, scaleFloor,
                                       out, hessian);
    if (st == UcmFitStatus::kBridgeFailed && !session->loaded) return out->status = UcmFitStatus::kBridgeFailed;
    if (st == UcmFitStatus::kDone || st == fitStatusOfOptimizer(OptimizerRunStatus::kStartFailed) ||
        out->optimizerStatus != UcmOptimizerStatus::kConverged)
      (void)ucmSystemApplyParams(s, s->theta);
    bool badScale = s->profiling && (!(*s->scaleCell > scaleFloor) || !std::isfinite(*s->scaleCell));
    bool again = pass == 0 && s->profiling && !o->profilingExplicit &&
                 (badScale || out->optimizerStatus == UcmOptimizerStatus::kFailed ||
                  out->optimizerStatus == UcmOptimizerStatus::kIterationLimit);
    if (again) {
      // A collapsed but positive scale is still a solution: the pass without profiling starts
      // afresh, and the more likely of the two ends stands.
      if (st == UcmFitStatus::kDone && out->optimizerStatus == UcmOptimizerStatus::kConverged && *s->scaleCell > 0 &&
          std::isfinite(*s->scaleCell))
        first = PassEnd{s, f, hessian, out->optimizerStatus, out->bridgeStatus, absoluteMinus2(&f), true};
      continue;
    }
    if (first.kept) {
      const double second = st == UcmFitStatus::kDone ? absoluteMinus2(&f) : kMissing;
      if (numIsMissing(second) || (!numIsMissing(first.m2) && first.m2 < second)) {
        s = first.s;
        f = first.f;
        hessian = first.hessian;
        out->optimizerStatus = first.optimizerStatus;
        out->bridgeStatus = first.bridgeStatus;
        st = UcmFitStatus::kDone;
        (void)ucmSystemApplyParams(s, s->theta);
      }
    }
    if (st != UcmFitStatus::kDone) return out->status = st;
    break;
  }
  // What the standard errors need of the optimiser's solution: the natural values it worked
  // on and, with the scale profiled, the scale's derivatives.
  const bool profiled = s->profiling;
  const int32_t h = s->freeCount;
  double* relative = take<double>(pool, h);
  double* ds2 = take<double>(pool, h);
  if (!relative || !ds2) return out->status = UcmFitStatus::kNoMemory;
  double s2 = 1.0;
  int32_t dof = 0;
  bool scaleDerivatives = !profiled || profiledScaleDerivatives(&f, search.gradientMethod != 0, pool, ds2, &s2, &dof);
  (void)ucmSystemApplyParams(s, s->theta);
  std::memcpy(relative, s->natural, sizeof(double) * h);
  // The final filter run at the solution gives the scale and the likelihood. It cannot fail:
  // the fit's results keep no state records (nothing to write, nothing to allocate).
  (void)ucmKalmanFilter(s, &f.data, f.r);
  double scale = 1.0;
  if (s->profiling) {
    UcmLikelihoodStatus vs = UcmLikelihoodStatus::kDone;
    const LikelihoodSummary capped = ucmSummaryCapped(f.r->summary, s->unresolvedCap);
    scale = ucmErrorVariance(&capped, 1, 1, &vs);
    if (!std::isfinite(scale)) return out->status = UcmFitStatus::kScaleNotPositive;
    if (!(scale > 0)) scale = 1e-12;
    *s->scaleCell = scale;
    rescale(s, scale);
    s->profiling = 0;
    // Neither can fail: a free AR side comes from partial autocorrelations inside the search's
    // bounds (stationary), a fixed one was solved at the set-up, and the rescaled variances do
    // not decide whether the autocovariances solve; the run keeps no state records.
    (void)ucmSystemBuild(s);
    (void)ucmKalmanFilter(s, &f.data, f.r);
  }
  out->errorVariance = scale;
  UcmLikelihoodStatus ls = UcmLikelihoodStatus::kDone;
  const LikelihoodSummary l = ucmSummaryCapped(f.r->summary, s->unresolvedCap);
  double m2 = ucmMinus2LogLik(&l, 0, 1, 1, &ls);
  out->logLik = -0.5 * m2;
  out->parameterCount = s->slotCount;
  out->fixedCount = s->fixedCount;
  out->observations = l.elementCount;
  out->diffuseWidth = s->d;
  out->unresolved = f.r->summary.unresolved;
  const int32_t resolved = s->d - l.unresolved;
  double k = out->parameterCount, E = l.elementCount > resolved ? l.elementCount - resolved : l.elementCount;
  double lnE = E > 1 ? std::log(E) : 0.0;
  out->aic = m2 + 2 * k;
  out->sbc = m2 + k * lnE;
  out->aicc = E > k + 1 ? m2 + 2 * k * E / (E - k - 1) : m2 + 2 * E * k;
  out->hqic = lnE > 0 ? m2 + 2 * k * std::log(lnE) : m2;
  out->caic = m2 + k * (lnE + 1);
  if (UcmMemoryStatus ts = ucmFinalStateTests(s, f.r, pool, &out->tests); ts != UcmMemoryStatus::kDone)
    return out->status = fitStatusOf(ts);
  if (series->constraints && series->constraints->columns > 0)
    if (UcmMemoryStatus ts = ucmConstrainedRegressorTests(s, f.r, series->constraints, pool, &out->tests);
        ts != UcmMemoryStatus::kDone)
      return out->status = fitStatusOf(ts);
  out->kinds = take<int32_t>(pool, s->slotCount);
  out->elements = take<int32_t>(pool, s->slotCount);
  out->terms = take<int32_t>(pool, s->slotCount);
  out->estimates = take<double>(pool, s->slotCount);
  if (!out->kinds || !out->elements || !out->terms || !out->estimates) return out->status = UcmFitStatus::kNoMemory;
  collectEstimates(s, out);
  out->hessian = hessian;
  out->model = s;
  out->standardErrors = take<double>(pool, s->slotCount);
  if (!out->standardErrors) return out->status = UcmFitStatus::kNoMemory;
  // The optimiser's Hessian, carried to the natural values; the model's own differences only
  // when the optimiser left none.
  bool matrices = o->matrixPrint > 0;
  for (int32_t i = 0; i < s->slotCount; ++i) matrices = matrices && s->descriptors[i].kind != kUcmParamArma;
  UcmFitPrint* print = matrices ? &out->print : nullptr;
  if (hessian && scaleDerivatives) {
    out->hessianStatus =
        hessianFromOptimizer(s, hessian, h, relative, profiled, ds2, s2, dof, pool, out->standardErrors, print,
                             f.constraints);
  } else {
    for (int32_t i = 0; i < s->slotCount; ++i)
      if (s->descriptors[i].kind != kUcmParamArma) s->theta[i] = s->transforms[i].forward(out->estimates[i]);
    out->hessianStatus = ucmHessian(&f, pool, out->standardErrors, print);
  }
  if (out->hessianStatus == UcmHessianStatus::kNoMemory) return out->status = UcmFitStatus::kNoMemory;
  if (UcmFitStatus fs = fitRecord(s, &f.data, pool, out); fs != UcmFitStatus::kDone) return out->status = fs;
  out->print.ready = o->matrixPrint > 0;
  toDescription(s, c);
  // A likelihood or criterion that is not a number makes the estimation a failure.
  if (!std::isfinite(out->logLik) || !std::isfinite(out->sbc))
    return out->status = ls != UcmLikelihoodStatus::kDone ? fitStatusOf(ls) : UcmFitStatus::kNoDegreesOfFreedom;
  return out->status = UcmFitStatus::kDone;
}

}  // namespace

// The data decide the sizes the filter and the search meet: a trap they raise ends this fit
// alone, and the optimiser's problem, left part way, goes with it.
UcmFitStatus ucmFit(UcmComponentSettings* c, const UcmSeries* series, const UcmFitOptions* o, OptimizerSession* session,
                    HostPool* pool, UcmFitResult* out) {
  UcmFitStatus st = UcmFitStatus::kDone;
  const char* trap = nullptr;
  if (runFitGuarded([&] { st = fitUnguarded(c, series, o, session, pool, out); }, &trap)) return st;
  if (session && session->loaded && session->iface.ops && session->iface.ops->cleanup)
    session->iface.ops->cleanup(&session->iface);
  out->trap = trap;
  return out->status = UcmFitStatus::kFitTrapped;
}

}  // namespace qtx
