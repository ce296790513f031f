// The estimation of the three-weight models: three tiers of search directions (all weights,
// a pair, one weight) and a bounded trial step that stops at the first bound it meets and
// holds a weight that is pushed against the same bound again.
#include <cmath>

#include "smoothing/esm_internal.h"

namespace qtx::esm {
namespace {

// Fits three smoothing weights by damped Gauss-Newton steps that stay inside the weights' bounds.
// threeWeightFit starts from the best of 20 grid rows, then repeatedly asks threeWeightStep for a
// trial point and accepts or rejects it by its MSE. The model's derive callback forms the cross
// products at the trial, and threeWeightDirections turns them into the directions for the next
// step. Everything that passes between steps sits in TrialPoint; its side, held, freeCount and
// insideCount must be set before the directions are formed, since they decide which tiers are
// computed.
constexpr int32_t kE = 3;  // the error's row in the 4 x 4 cross products

inline int32_t at(int32_t i, int32_t j) { return numPackedIndex(i, j); }

// Shortens v to unit length but never lengthens it: (3, 4, 0) becomes (0.6, 0.8, 0), while (0.1,
// 0, 0) stays as it is, so small steps near the optimum keep their size.
void normalise(double* v, int32_t n) {
  double length = 0;
  for (int32_t j = 0; j < n; ++j) length += v[j] * v[j];
  length = std::sqrt(length);
  if (length > 1)
    for (int32_t j = 0; j < n; ++j) v[j] /= length;
}

// One direction measured against the bounds. distance is the room up to the bound that the step
// would reach or cross, or the step itself when the weight stays inside, so that distance over
// step is 1 for an unhindered weight.
struct Classified {
  double step[3];
  double distance[3];
  int32_t side[3];
  bool held[3];
  int32_t freeCount;
};

Classified classify(const EsmState* s, const ThreeWeightModel& model, const TrialPoint& p, const double* direction,
                    double f) {
  Classified c{};
  c.freeCount = 3;
  for (int j = 0; j < 3; ++j) {
    const EsmWeightBounds& b = s->bounds[model.slots[j]];
    c.step[j] = f * direction[j];
    const double w = p.w[j] + c.step[j];
    if (w <= b.lower) {
      c.side[j] = -1;
      c.distance[j] = p.w[j] - b.lower;
    } else if (w >= b.upper) {
      c.side[j] = 1;
      c.distance[j] = b.upper - p.w[j];
    } else {
      c.side[j] = 0;
      c.distance[j] = c.step[j];
    }
    // A weight is held only when it already stood on this side at p and the new step does not
    // bring it back inside. Meeting a bound for the first time shortens the step instead.
    c.held[j] = c.side[j] != 0 && c.side[j] == p.side[j];
    if (c.held[j]) --c.freeCount;
  }
  return c;
}

// The common scale of the step: TREND's ratio, then LEVEL's and the third's unless 0.
double stepScale(const Classified& c) {
  double r[3];
  for (int j = 0; j < 3; ++j) {
    if (c.held[j]) r[j] = kBig;
    else if (c.distance[j] == 0) r[j] = 0;
    else r[j] = std::fabs(saturatedQuotient(c.distance[j], c.step[j]));
  }
  // With a weight of 0.9, an upper bound of 1 and a step of 0.4, the ratio is 0.1 / 0.4 = 0.25,
  // and all free weights then move a quarter of their step, which keeps the direction. Held
  // weights have kBig and so never limit the scale.
  double scale = r[1];
  if (r[0] != 0 && r[0] < scale) scale = r[0];
  if (r[2] != 0 && r[2] < scale) scale = r[2];
  return scale;
}

// The bounded trial step from p with factor f into q, and the derivative pass at q unless q's
// MSE is above p's (then q carries its weights and MSE alone).
EsmStatus threeWeightStep(EsmState* s, const ThreeWeightModel& model, void* context, void* errorContext,
                          const TrialPoint& p, double f, double lambda, TrialPoint* q) {
  *q = TrialPoint{};
  // The tiers fall back in order: any held weight drops the full direction for the pair, and fewer
  // than two free weights drop the pair for the single one. Each classify call replaces the
  // previous verdict completely.
  Classified c = classify(s, model, p, p.step, f);
  if (c.freeCount < 3) {
    c = classify(s, model, p, p.pairStep, f);
    if (c.freeCount < 2) {
      c = classify(s, model, p, p.restrictedStep, f);
      // Nothing can move and p was already marked as resting on its bounds, so p is returned with
      // convergence 0. Its MSE equals the current one, which the fit accepts, and its loop then
      // ends.
      if (c.freeCount == 0 && p.boundMark) {
        *q = p;
        q->convergence = 0;
        return EsmStatus::kOk;
      }
    }
  }
  const double scale = stepScale(c);
  // Reached when all three weights are held without a bound mark: there is no step to take, and
  // the caller sees a failed trial.
  if (scale >= kBig) {
    for (int j = 0; j < 3; ++j) q->side[j] = c.side[j], q->held[j] = c.held[j];
    return EsmStatus::kOverflow;
  }
  q->freeCount = c.freeCount;
  q->insideCount = 0;
  for (int j = 0; j < 3; ++j) {
    const EsmWeightBounds& b = s->bounds[model.slots[j]];
    double w = p.w[j] + (c.held[j] ? 0 : c.step[j] * scale);
    // Snapping to a bound within its tolerance keeps rounding from leaving a weight a hair inside,
    // where it would count as inside and not be held at the next step.
    if (w - b.lower < b.tolerance) w = b.lower;
    if (b.upper - w < b.tolerance) w = b.upper;
    q->w[j] = w;
    q->held[j] = c.held[j] ? 1 : 0;
    if (b.lower < w && w < b.upper) {
      q->side[j] = 0;
      ++q->insideCount;
    } else {
      q->side[j] = c.side[j] != 0 ? c.side[j] : (w <= b.lower ? -1 : 1);
    }
  }
  // The cheap MSE comes first: a trial worse than p is rejected by the fit anyway, so its
  // derivatives are not computed. A model without an error callback goes straight to derive.
  if (model.error) {
    double mse;
    if (EsmStatus st = model.error(s, q->w, errorContext, &mse); st != EsmStatus::kOk) return st;
    if (mse > p.mse) {
      q->mse = mse;
      return EsmStatus::kOk;
    }
  }
  if (EsmStatus st = model.derive(s, q, lambda, context); st != EsmStatus::kOk) return st;
  const double conv = q->freeCount >= 3 ? q->fullConvergence
                      : q->freeCount == 2 ? q->pairConvergence
                                          : q->restrictedConvergence;
  if (q->insideCount > 0) {
    q->convergence = conv;
    return EsmStatus::kOk;
  }
  // All weights are on bounds here. The point still counts as moving if a weight that is not held
  // has a single-weight step pointing back inside; otherwise it is marked, and a second marked
  // point in a row gets convergence 0.
  bool inward = false;
  for (int j = 0; j < 3; ++j)
    inward = inward || (!q->held[j] && ((q->side[j] < 0 && q->restrictedStep[j] > kEpsilon) ||
                                        (q->side[j] > 0 && q->restrictedStep[j] < -kEpsilon)));
  if (inward) {
    q->convergence = conv;
  } else {
    q->boundMark = 1;
    q->convergence = p.boundMark ? 0 : q->restrictedConvergence;
  }
  return EsmStatus::kOk;
}

}  // namespace

// Overwrites a, the packed cross products of the three derivative columns and the error. The
// smaller tiers copy what they need from a and so must run before the sweep over all three
// weights.
void threeWeightDirections(double* a, TrialPoint* p, double lambda) {
  double d[3];
  for (int j = 0; j < 3; ++j) d[j] = a[at(j, j)];
  const double e = a[at(kE, kE)];

  // Two weights.
  p->pairStep[0] = p->pairStep[1] = p->pairStep[2] = 0;
  p->pairConvergence = 0;
  if (p->insideCount == 2 || p->freeCount == 2) {
    int32_t u, w;
    if (p->freeCount == 2) {
      if (p->held[0]) u = 1, w = 2;
      else if (p->held[1]) u = 0, w = 2;
      else u = 0, w = 1;
    } else {
      if (p->side[0] != 0) u = 1, w = 2;
      else if (p->side[1] != 0) u = 0, w = 2;
      else u = 0, w = 1;
    }
    const double tu = (d[u] + kSweepFloor) * 1e-12, tw = (d[w] + kSweepFloor) * 1e-12;
    double m[6] = {a[at(u, u)], a[at(u, w)], a[at(w, w)], a[at(u, kE)], a[at(w, kE)], e};
    char flags[4] = {'0', '0', '0', 0};
    bool su = sweepPivot(m, 0, 3, flags, tu);
    bool sw = sweepPivot(m, 1, 3, flags, tw);
    // The first sweeps have already changed m, so the damped retry is rebuilt from a. The pivot
    // tolerances stay those of the undamped diagonal.
    if (lambda > 0 && (!su || !sw)) {
      const double rebuilt[6] = {a[at(u, u)] * (1 + lambda), a[at(u, w)], a[at(w, w)] * (1 + lambda),
                                 a[at(u, kE)], a[at(w, kE)], e};
      for (int k = 0; k < 6; ++k) m[k] = rebuilt[k];
      char again[4] = {'0', '0', '0', 0};
      su = sweepPivot(m, 0, 3, again, tu);
      sw = sweepPivot(m, 1, 3, again, tw);
    }
    p->pairConvergence = convergenceMeasure(e, m[5]);
    // The error is prediction minus observation, so the least-squares solution is negated to give
    // a step that lowers it. A refused pivot leaves its weight unmoved.
    p->pairStep[u] = su ? -m[3] : 0;
    p->pairStep[w] = sw ? -m[4] : 0;
    normalise(p->pairStep, 3);
  }

  // One weight.
  p->restrictedStep[0] = p->restrictedStep[1] = p->restrictedStep[2] = 0;
  p->restrictedConvergence = 0;
  if (p->insideCount <= 1) {
    // Takes the first weight strictly inside its bounds, or the third when none is.
    const int32_t u = p->side[0] == 0 ? 0 : (p->side[1] == 0 ? 1 : 2);
    double m[3] = {a[at(u, u)], a[at(u, kE)], e};
    char flags[3] = {'0', '0', 0};
    const bool su = sweepPivot(m, 0, 2, flags, (d[u] + kSweepFloor) * 1e-18);
    p->restrictedConvergence = convergenceMeasure(e, m[2]);
    double step = su ? -m[1] : 0;
    if (step > 1) step = 1;
    if (step < -1) step = -1;
    p->restrictedStep[u] = step;
  }

  // All three.
  double b[10];
  if (lambda > 0)
    for (int k = 0; k < 10; ++k) b[k] = a[k];
  char flags[5] = {'0', '0', '0', '0', 0};
  bool swept[3];
  p->rank = 0;
  for (int j = 0; j < 3; ++j) {
    swept[j] = sweepPivot(a, j, 4, flags, (d[j] + kSweepFloor) * 1e-6);
    if (swept[j]) ++p->rank;
  }
  // Convergence is measured on the undamped system, so a large lambda cannot make the fit look
  // finished.
  p->fullConvergence = convergenceMeasure(e, a[at(kE, kE)]);
  const double* x = a;
  if (lambda > 0) {
    // Damping enlarges the diagonal: with lambda 0.01, a diagonal of 4 and an error product of 2,
    // a lone weight steps -2 / 4.04, about -0.495, instead of -0.5.
    for (int j = 0; j < 3; ++j) b[at(j, j)] *= 1 + lambda;
    char f2[5] = {'0', '0', '0', '0', 0};
    for (int j = 0; j < 3; ++j)
      if (swept[j]) sweepPivot(b, j, 4, f2, (d[j] + kSweepFloor) * 1e-6);
    x = b;
  }
  for (int j = 0; j < 3; ++j) {
    p->step[j] = swept[j] ? -x[at(j, kE)] : 0;
    // At full rank the undamped inverse is kept for the standard errors, because damping would
    // make its diagonal smaller.
    p->inverseDiagonal[j] = p->rank == 3 ? a[at(j, j)] : x[at(j, j)];
  }
  normalise(p->step, 3);
  p->gradientNorm = std::sqrt(p->gradient[0] * p->gradient[0] + p->gradient[1] * p->gradient[1] +
                              p->gradient[2] * p->gradient[2]);
}

EsmStatus threeWeightFit(EsmState* s, const ThreeWeightModel& plain, const double (*grid)[3], bool unscaled,
                         void* plainContext, int32_t seMinimum) {
  // derive runs through the record so that the end of the fit can tell which weights the states
  // belong to; model.error is not wrapped and keeps taking plainContext.
  DerivationRecord record{plain.derive, plainContext};
  const ThreeWeightModel model{
      {plain.slots[0], plain.slots[1], plain.slots[2]}, &DerivationRecord::run, plain.stable, plain.error};
  void* const context = &record;
  double best = kHuge, bestW[3] = {0, 0, 0};
  for (int32_t row = 0; row < 20; ++row) {
    double w[3];
    for (int j = 0; j < 3; ++j) w[j] = gridValue(grid[row][j], s->bounds[model.slots[j]], unscaled);
    if (s->stable && !model.stable(s, w)) continue;
    double slotWeights[4] = {0, 0, 0, 0};
    for (int j = 0; j < 3; ++j) slotWeights[model.slots[j]] = w[j];
    double mse;
    // The strict comparison keeps the earlier grid row on a tie, and a row whose criterion fails
    // is passed over.
    if (esmCriterion(s, slotWeights, &mse) == EsmStatus::kOk && mse < best) {
      best = mse;
      for (int j = 0; j < 3; ++j) bestW[j] = w[j];
    }
  }
  double lambda = 0.01;
  TrialPoint cur{};
  for (int j = 0; j < 3; ++j) cur.w[j] = bestW[j];
  cur.freeCount = cur.insideCount = 3;
  const EsmStatus startStatus = best < kHuge ? model.derive(s, &cur, lambda, context) : EsmStatus::kOverflow;
  // A start that already fits almost exactly needs no iterations, even if its derivative pass
  // failed.
  if (best < kEsmTiny) {
    if (startStatus != EsmStatus::kOk) cur.mse = best, cur.usedCount = s->nonMissingCount;
    cur.convergence = 0;
  } else if (startStatus != EsmStatus::kOk || best >= kBig) {
    return EsmStatus::kNoStart;
  } else {
    cur.convergence = cur.fullConvergence;
  }

  double stored = 1;
  for (int32_t iteration = 1; iteration <= kMaxIterations && cur.convergence > kConverged; ++iteration) {
    double f = stored;
    double before[3] = {cur.w[0], cur.w[1], cur.w[2]};
    TrialPoint trial;
    bool ok;
    for (;;) {
      ok = threeWeightStep(s, model, context, plainContext, cur, f, lambda, &trial) == EsmStatus::kOk;
      if (ok && s->stable && !model.stable(s, trial.w)) ok = false;
      if (ok || f <= 1e-4) break;
      // A failed or unstable trial is retried at half the factor. From 1, the last try is the
      // fifteenth, at 2^-14, about 0.00006.
      f /= 2;
    }
    if (!ok) break;
    if (trial.mse <= cur.mse) {
      cur = trial;
      stored = 1;
      lambda = lambdaAfterAccept(lambda, f == 1);
    } else {
      // A worse MSE leaves cur in place and halves the factor kept for the next iteration; an
      // accepted step resets it to 1. Fourteen rejections in a row bring it under 1e-4 and end the
      // fit.
      stored /= 2;
      if (stored <= 1e-4) break;
      lambda = lambdaRaised(lambda);
    }
    double moved = 0;
    for (int j = 0; j < 3; ++j) moved = std::fmax(moved, std::fabs(cur.w[j] - before[j]));
    const double scale = s->maxAbs >= kBig ? kHuge : s->maxAbs * s->maxAbs;
    if (saturatedQuotient(cur.mse, scale) <= 1.232595164407832e-32 && moved <= kEpsilon &&
        cur.gradientNorm <= kEpsilon)
      break;
  }
  // The states handed to the forecast must belong to the final weights.
  if (!record.at(cur.w, 3)) {
    // Derives into a copy, so the accepted MSE and inverse diagonal remain and only the states in
    // s are renewed.
    TrialPoint again = cur;
    (void)model.derive(s, &again, lambda, context);
  }

  const int32_t m = cur.usedCount;
  for (int j = 0; j < 3; ++j) s->estimates[j] = cur.w[j];
  // Turns the mean over m values into a variance with three degrees of freedom spent: MSE 2 over
  // 24 values gives 48 / 21, about 2.29.
  s->variance = m > 3 ? cur.mse * m / (m - 3) : cur.mse;
  for (int j = 0; j < 3; ++j) {
    if (m >= seMinimum) stdErrorAndT(cur.w[j], s->variance, cur.inverseDiagonal[j], &s->standardErrors[j], &s->tValues[j]);
    else s->standardErrors[j] = s->tValues[j] = kMissing;
  }
  return cur.convergence > kConverged ? EsmStatus::kNotConverged : EsmStatus::kOk;
}

}  // namespace qtx::esm
