// Linear (Holt) smoothing: level and trend with the weights a and g, estimated by the
// backcast scheme with a Marquardt step and a step restricted to one weight while the other
// sits on a bound.
#include <cmath>

#include "smoothing/esm_internal.h"

namespace qtx {
namespace esm {

namespace {

// Pairs of level and trend weight tried as starting points. twoWeightFit reads exactly 20 rows,
// and on equal error the earlier row wins, so both the length and the order count.
const double kLinearGrid[20][2] = {
    {0.1, 0.01}, {0.1, 0.05},  {0.2, 0.01}, {0.1, 0.1}, {0.2, 0.05}, {0.3, 0.01}, {0.1, 0.15},
    {0.2, 0.1},  {0.3, 0.05},  {0.4, 0.01}, {0.1, 0.25}, {0.2, 0.15}, {0.3, 0.1}, {0.4, 0.05},
    {0.5, 0.01}, {0.1, 0.9},   {0.4, 0.6},  {0.6, 0.4}, {0.9, 0.1}, {0.9, 0.9}};

// Tested before a smoothing step, so that a diverging recursion stops before its numbers overflow.
// The state bound is absolute, the bound on the prediction grows with scale.
bool exploded(double l, double t, double scale) {
  return std::fabs(l) > kEsmStateBound || std::fabs(t) > kEsmStateBound || l + t > kEsmExplosion * scale;
}

// The linear step on (l, t) with value y; the prediction and error come back.
inline void linearStep(double* l, double* t, double a, double g, double y, double* p) {
  *p = *l + *t;
  // The trend needs the old level, so *l is replaced last. With l = 10, t = 2, a = 0.5, g = 0.1, y
  // = 14: p = 12, the new level is 13 and the new trend 0.9 * 2 + 0.1 * 3 = 2.1.
  const double next = a * y + (1 - a) * *p;
  *t = (1 - g) * *t + g * (next - *l);
  *l = next;
}

// Runs the recursion from the last value to the first to obtain starting states for the forward
// pass. On entry the trend points back in time; the closing lines step to just before the first
// value and flip its sign. For y = 1, 2, 3 entered with l = 4, t = -1 it ends at l = 0, t = 1,
// which predicts 1 for the first value.
EsmStatus backcast(const double* y, const uint8_t* mask, int32_t n, double scale, double a, double g, double* l,
                   double* t) {
  for (int32_t i = n - 1; i >= 0; --i) {
    if (mask[i]) {
      *l += *t;
      continue;
    }
    if (exploded(*l, *t, scale)) return *l = *t = kMissing, EsmStatus::kOverflow;
    double p;
    linearStep(l, t, a, g, y[i], &p);
  }
  *l += *t;
  *t = -*t;
  return EsmStatus::kOk;
}

// Mean squared one-step error at fixed weights: backcast, then a forward pass over the same span.
// The start values are copied, so repeated calls begin alike. *mse is set on success only.
EsmStatus evaluate(EsmState* s, double a, double g, double* mse) {
  if (std::fabs(a) > kEsmStateBound || std::fabs(g) > kEsmStateBound) return EsmStatus::kOverflow;
  const FitSpan f = fitSpan(s);
  double l = s->startLevel, t = s->startTrend;
  if (missing(l) || missing(t)) return EsmStatus::kTooFew;
  if (EsmStatus st = backcast(f.y, f.mask, f.n, s->maxAbs, a, g, &l, &t); st != EsmStatus::kOk) return st;
  double sum = 0;
  int32_t gaps = 0;
  for (int32_t i = 0; i < f.n; ++i) {
    // A gap moves the level along the trend and leaves the trend alone; it adds no error and does
    // not count in the divisor.
    if (f.mask[i]) {
      ++gaps;
      l += t;
      continue;
    }
    if (exploded(l, t, s->maxAbs)) return s->level = s->trend = kMissing, EsmStatus::kOverflow;
    double p;
    linearStep(&l, &t, a, g, f.y[i], &p);
    const double e = p - f.y[i];
    // Tested before the square is added, to stop the sum from running off.
    if (std::fabs(e) > kBig || sum > kSumLimit) return EsmStatus::kOverflow;
    sum += e * e;
  }
  s->level = l;
  s->trend = t;
  if (f.n - gaps < 1) return EsmStatus::kTooFew;
  *mse = sum / (f.n - gaps);
  return EsmStatus::kOk;
}

// The states with their partial derivatives: dla is the derivative of l with respect to a, dtg
// that of t with respect to g, and so on.
struct Derivs {
  double l, t, dla, dlg, dta, dtg;
};

// One step with derivatives; dpa, dpg and e of the prediction before the step.
EsmStatus derivStep(Derivs* d, double a, double g, double scale, bool gap, double observed, double* dpa, double* dpg,
                    double* e) {
  if (std::fabs(d->dla) > kBig || std::fabs(d->dlg) > kBig || std::fabs(d->dta) > kBig || std::fabs(d->dtg) > kBig)
    return EsmStatus::kOverflow;
  // The states are marked missing on failure, as in backcast.
  if (exploded(d->l, d->t, scale)) return d->l = d->t = kMissing, EsmStatus::kOverflow;
  const double p = d->l + d->t;
  // At a gap the prediction stands in for the observation, so e is 0, the level moves to p and the
  // trend keeps its value, apart from rounding.
  const double y = gap ? p : observed;
  *e = p - y;
  *dpa = d->dla + d->dta;
  *dpg = d->dlg + d->dtg;
  const double next = a * y + (1 - a) * p;
  const double nextT = (1 - g) * d->t + g * (next - d->l);
  // Product rule on the two update formulas. From l = 10, t = 2 with zero derivatives, a = 0.5, g
  // = 0.1, y = 14: dla = 2, dlg = 0, dta = 0.1 * 2 = 0.2 and dtg = 13 - 12 = 1.
  const double dla = (y - p) + (1 - a) * *dpa;
  const double dlg = (1 - a) * *dpg;
  const double dta = (1 - g) * d->dta + g * (dla - d->dla);
  const double dtg = (next - d->l - d->t) + g * (dlg - d->dlg) + (1 - g) * d->dtg;
  // Stored only now, because the formulas above read the old states and derivatives.
  d->l = next;
  d->t = nextT;
  d->dla = dla;
  d->dlg = dlg;
  d->dta = dta;
  d->dtg = dtg;
  return EsmStatus::kOk;
}

constexpr int32_t kLinearSlots[2] = {kSlotLevel, kSlotTrend};
// Strict on both sides: a weight sitting on a bound is not inside.
bool inside(double w, const EsmWeightBounds& b) { return b.lower < w && w < b.upper; }

// The same two passes as evaluate, carrying derivatives along, to give the MSE, its gradient and
// the cross products in a single run. The context argument is not used.
EsmStatus derivatives(EsmState* s, TrialPoint* p, double lambda, void*) {
  const double a = p->w[0], g = p->w[1];
  if (std::fabs(a) > kEsmStateBound || std::fabs(g) > kEsmStateBound) return EsmStatus::kOverflow;
  const FitSpan f = fitSpan(s);
  // The start values do not depend on the weights, so the derivatives begin at 0.
  Derivs d{s->startLevel, s->startTrend, 0, 0, 0, 0};
  if (missing(d.l) || missing(d.t)) return EsmStatus::kTooFew;
  double dpa, dpg, e;
  for (int32_t i = f.n - 1; i >= 0; --i) {
    if (EsmStatus st = derivStep(&d, a, g, s->maxAbs, f.mask[i] != 0, f.y[i], &dpa, &dpg, &e); st != EsmStatus::kOk)
      return st;
    s->prediction = d.l;
  }
  // Turns the backward states round for the forward pass as backcast does. The derivatives go
  // through the same step and sign change, and the additions must come before the negations.
  d.l += d.t;
  d.t = -d.t;
  d.dla += d.dta;
  d.dlg += d.dtg;
  d.dta = -d.dta;
  d.dtg = -d.dtg;
  s->initialLevel = d.l;
  s->initialTrend = d.t;
  // Packed products of (dpa, dpg, e), summed over the forward pass; the last entry becomes the
  // error sum of squares.
  double m[6] = {0, 0, 0, 0, 0, 0};
  const bool standing = numInStandingState();
  int32_t gaps = 0;
  for (int32_t i = 0; i < f.n; ++i) {
    if (f.mask[i]) ++gaps;
    if (EsmStatus st = derivStep(&d, a, g, s->maxAbs, f.mask[i] != 0, f.y[i], &dpa, &dpg, &e); st != EsmStatus::kOk)
      return st;
    if (std::fabs(dpa) > kBig || std::fabs(dpg) > kBig || std::fabs(e) > kBig) return EsmStatus::kOverflow;
    const double x[3] = {dpa, dpg, e};
    numPackedRank1AddShort(x, 3, m, standing);
    for (double v : m)
      if (std::fabs(v) > kBig) return EsmStatus::kOverflow;
  }
  s->level = d.l;
  s->trend = d.t;
  const int32_t used = f.n - gaps;
  if (used < 1) return EsmStatus::kTooFew;
  p->usedCount = used;
  p->missingResiduals = gaps;
  const int32_t ee = numPackedIndex(2, 2);
  p->mse = m[ee] / used;
  // The derivative of the mean of e * e is 2 * e * dp averaged, since the observation does not
  // depend on the weights.
  p->gradient[0] = 2 * m[numPackedIndex(0, 2)] / used;
  p->gradient[1] = 2 * m[numPackedIndex(1, 2)] / used;
  p->gradient[2] = 0;
  p->gradientNorm = std::sqrt(p->gradient[0] * p->gradient[0] + p->gradient[1] * p->gradient[1]);

  // Must follow the gradient assignments, because twoWeightDirections reads the gradient for its
  // norm.
  twoWeightDirections(s, kLinearSlots, m, p, lambda);
  return EsmStatus::kOk;
}

// Forms the trial from cur with factor f and runs its pass; false when the trial failed.
bool twoWeightTrial(EsmState* s, const TwoWeightModel& model, void* context, const TrialPoint& cur, double f,
                    double lambda, TrialPoint* q) {
  const EsmWeightBounds* b[2] = {&s->bounds[model.slots[0]], &s->bounds[model.slots[1]]};
  double d[2], ratio[2];
  int32_t side[2];
  bool held[2];
  // Finds which bound, if any, the proposed move reaches. A weight is held when it would push
  // against the bound it already sits on.
  auto classify = [&](const double* step) {
    for (int j = 0; j < 2; ++j) {
      d[j] = f * step[j];
      const double w = cur.w[j] + d[j];
      side[j] = w <= b[j]->lower ? -1 : (w >= b[j]->upper ? 1 : 0);
      held[j] = side[j] != 0 && side[j] == cur.side[j];
    }
  };
  auto ratios = [&]() {
    for (int j = 0; j < 2; ++j) {
      if (held[j]) {
        ratio[j] = kBig;
        d[j] = 0;
      } else if (side[j] == 0) {
        ratio[j] = 1;
      } else {
        // Fraction of the move that fits before the bound. At weight 0.9 with upper bound 0.999, a
        // move of 0.3 gives 0.099 / 0.3 = 0.33.
        const double distance = side[j] < 0 ? cur.w[j] - b[j]->lower : b[j]->upper - cur.w[j];
        ratio[j] = std::fabs(saturatedQuotient(distance, d[j]));
      }
    }
  };
  classify(cur.step);
  const int32_t heldCount = static_cast<int32_t>(held[0]) + static_cast<int32_t>(held[1]);
  // The full step assumes both weights can move. Once one is held, the step computed for the other
  // alone replaces it and the sides are worked out again.
  if (heldCount > 0) {
    classify(cur.restrictedStep);
    held[0] = held[0] || (side[0] != 0 && side[0] == cur.side[0]);
    held[1] = held[1] || (side[1] != 0 && side[1] == cur.side[1]);
  }
  ratios();
  // Both weights are held, so there is nowhere to go.
  if (heldCount > 0 && ratio[0] >= kBig && ratio[1] >= kBig) return false;
  const double factor = ratio[0] == 0 ? ratio[1] : (ratio[0] < ratio[1] ? ratio[0] : ratio[1]);
  if (factor >= kBig) return false;
  *q = TrialPoint{};
  q->freeCount = 2 - static_cast<int32_t>(held[0]) - static_cast<int32_t>(held[1]);
  q->insideCount = 0;
  for (int j = 0; j < 2; ++j) {
    double w = cur.w[j] + d[j] * factor;
    // Snapping to a bound within its tolerance makes the weight equal to it, so inside() and side
    // agree and the next trial can recognize a held weight.
    if (w - b[j]->lower < b[j]->tolerance) w = b[j]->lower;
    if (b[j]->upper - w < b[j]->tolerance) w = b[j]->upper;
    q->w[j] = w;
    q->held[j] = held[j] ? 1 : 0;
    if (inside(w, *b[j])) {
      q->side[j] = 0;
      ++q->insideCount;
    } else {
      q->side[j] = side[j] != 0 ? side[j] : (w <= b[j]->lower ? -1 : 1);
    }
  }
  // The stability test applies only when the state asks for it. A failure here or in the
  // derivative pass makes the caller try a shorter move.
  if (s->stable && !model.stable(s, q->w)) return false;
  if (model.derive(s, q, lambda, context) != EsmStatus::kOk) return false;
  q->convergence = q->freeCount == 2 ? q->fullConvergence : q->restrictedConvergence;
  // With both weights on bounds the gradient need not vanish. The point counts as converged unless
  // the restricted step leads back inside.
  if (q->insideCount == 0) {
    bool inward = false;
    for (int j = 0; j < 2; ++j)
      inward = inward || (q->side[j] < 0 && q->restrictedStep[j] > 0) || (q->side[j] > 0 && q->restrictedStep[j] < 0);
    if (!inward) q->convergence = 0;
  }
  return true;
}

int32_t stableLinear(const EsmState*, const double* w) { return esmLinearStable(w[0], w[1]); }

}  // namespace

EsmStatus linearCriterion(EsmState* s, double a, double g, double* mse) { return evaluate(s, a, g, mse); }

// Derives the next steps and the convergence measures from the cross products at p. The weights
// and the gradient of p must already be set; m itself is left unchanged, since the sweeps work on
// copies.
void twoWeightDirections(const EsmState* s, const int32_t* slots, const double* m, TrialPoint* p, double lambda) {
  const double a = p->w[0], g = p->w[1];
  const int32_t ee = numPackedIndex(2, 2);
  // The step of one weight while the other sits on a bound.
  const EsmWeightBounds& ba = s->bounds[slots[0]];
  const EsmWeightBounds& bg = s->bounds[slots[1]];
  p->restrictedStep[0] = p->restrictedStep[1] = p->restrictedStep[2] = 0;
  p->restrictedConvergence = 0;
  if (static_cast<int>(inside(a, ba)) + static_cast<int>(inside(g, bg)) < 2) {
    // The weight that may move: the first if it is inside its bounds, otherwise the second, also
    // when both sit on bounds.
    const int32_t u = inside(a, ba) ? 0 : 1;
    double r[3] = {m[numPackedIndex(u, u)], m[numPackedIndex(u, 2)], m[ee]};
    char flags[3] = {'0', '0', 0};
    // Sweeping regresses the error on one derivative. As e is prediction minus observation, the
    // step is the negated coefficient: products 4, -2, 9 give coefficient -0.5, step 0.5 and
    // remaining error 9 - 1 = 8. kSweepFloor keeps the tolerance positive when the diagonal is 0.
    const bool swept = sweepPivot(r, 0, 2, flags, (r[0] + kSweepFloor) * 1e-18);
    p->restrictedConvergence = convergenceMeasure(m[ee], r[2]);
    double step = swept ? -r[1] : 0;
    if (step > 1) step = 1;
    if (step < -1) step = -1;
    p->restrictedStep[u] = step;
  }

  // The full step, with the Marquardt factor on its diagonal.
  double full[6];
  for (int k = 0; k < 6; ++k) full[k] = m[k];
  const double d0 = m[0], d1 = m[numPackedIndex(1, 1)];
  const double tol0 = (d0 + kSweepFloor) * 1e-12, tol1 = (d1 + kSweepFloor) * 1e-12;
  char flags[4] = {'0', '0', '0', 0};
  // The undamped system supplies the rank and the convergence measure, so lambda does not
  // influence when the iteration stops at this point.
  const bool s0 = sweepPivot(full, 0, 3, flags, tol0);
  const bool s1 = sweepPivot(full, 1, 3, flags, tol1);
  p->rank = static_cast<int32_t>(s0) + static_cast<int32_t>(s1);
  p->convergence = p->fullConvergence = convergenceMeasure(m[ee], full[ee]);
  const double* x = full;
  double damped[6];
  if (lambda > 0) {
    for (int k = 0; k < 6; ++k) damped[k] = m[k];
    // Raises each diagonal entry in proportion: lambda = 0.01 turns 4 into 4.04, which shortens
    // the step.
    damped[0] *= 1 + lambda;
    damped[numPackedIndex(1, 1)] *= 1 + lambda;
    char f2[4] = {'0', '0', '0', 0};
    // A pivot refused in the undamped system stays out here as well, and its weight gets step 0.
    if (s0) sweepPivot(damped, 0, 3, f2, tol0);
    if (s1) sweepPivot(damped, 1, 3, f2, tol1);
    x = damped;
  }
  p->step[0] = s0 ? -x[numPackedIndex(0, 2)] : 0;
  p->step[1] = s1 ? -x[numPackedIndex(1, 2)] : 0;
  p->step[2] = 0;
  const double length = std::sqrt(p->step[0] * p->step[0] + p->step[1] * p->step[1]);
  // Caps the length at 1 while keeping the direction.
  if (length > 1) p->step[0] /= length, p->step[1] /= length;
  // With full rank the inverse diagonal comes from the undamped system, so damping does not enter
  // the standard errors.
  const double* h = s0 && s1 ? full : x;
  p->inverseDiagonal[0] = h[0];
  p->inverseDiagonal[1] = h[numPackedIndex(1, 1)];
  p->gradientNorm = std::sqrt(p->gradient[0] * p->gradient[0] + p->gradient[1] * p->gradient[1]);
}

// Picks the best grid row, improves it with damped steps, then writes estimates, variance,
// standard errors and t values to the state. The model's derivative pass goes through a
// DerivationRecord, which knows at the end whether the states already belong to the final weights.
EsmStatus twoWeightFit(EsmState* s, const TwoWeightModel& plain, const double (*grid)[2], void* plainContext,
                       int32_t seMinimum) {
  DerivationRecord record{plain.derive, plainContext};
  const TwoWeightModel model{{plain.slots[0], plain.slots[1]}, &DerivationRecord::run, plain.stable};
  void* const context = &record;
  const EsmWeightBounds& ba = s->bounds[model.slots[0]];
  const EsmWeightBounds& bg = s->bounds[model.slots[1]];
  const bool unscaled = defaultGridBounds(ba) && defaultGridBounds(bg);
  double best = kHuge, bestW[2] = {0, 0};
  for (int32_t row = 0; row < 20; ++row) {
    const double w[2] = {gridValue(grid[row][0], ba, unscaled), gridValue(grid[row][1], bg, unscaled)};
    if (s->stable && !model.stable(s, w)) continue;
    // The criterion takes weights by slot, not by their position in the model.
    double slotWeights[4] = {0, 0, 0, 0};
    slotWeights[model.slots[0]] = w[0];
    slotWeights[model.slots[1]] = w[1];
    double mse;
    if (esmCriterion(s, slotWeights, &mse) == EsmStatus::kOk && mse < best)
      best = mse, bestW[0] = w[0], bestW[1] = w[1];
  }
  double lambda = 0.01;
  TrialPoint cur{};
  cur.w[0] = bestW[0];
  cur.w[1] = bestW[1];
  cur.freeCount = 2;
  cur.insideCount = static_cast<int32_t>(inside(bestW[0], ba)) + static_cast<int32_t>(inside(bestW[1], bg));
  const EsmStatus startStatus = best < kHuge ? model.derive(s, &cur, lambda, context) : EsmStatus::kOverflow;
  // A failed derivative pass is tolerated when the grid already fits almost exactly; the grid's
  // error then stands and the iterations are skipped.
  if (!(best < kEsmTiny) && (startStatus != EsmStatus::kOk || best >= kBig)) return EsmStatus::kNoStart;
  if (startStatus != EsmStatus::kOk) cur.mse = best, cur.usedCount = s->nonMissingCount;
  if (best < kEsmTiny) cur.convergence = 0;

  double stored = 1;
  for (int32_t iteration = 1; iteration <= kMaxIterations && cur.convergence > kConverged; ++iteration) {
    // Failed trials halve f within this iteration, starting from the factor left by earlier
    // rejections. From 1 that makes at most 15 tries, the last at 2 to the power -14, before
    // giving up and keeping cur.
    double f = stored;
    const double a0 = cur.w[0], g0 = cur.w[1];
    TrialPoint trial;
    bool ok;
    while (!(ok = twoWeightTrial(s, model, context, cur, f, lambda, &trial)) && f > 1e-4) f /= 2;
    if (!ok) break;
    if (trial.mse <= cur.mse) {
      // Equal error is accepted too. Whether the full step succeeded decides how lambda changes.
      cur = trial;
      stored = 1;
      lambda = lambdaAfterAccept(lambda, f == 1);
    } else {
      // cur and its step stay as they are, so the next iteration retries half the move; the raised
      // lambda enters the directions computed at later trials.
      stored /= 2;
      if (stored <= 1e-4) break;
      lambda = lambdaRaised(lambda);
    }
    const double moved = std::fmax(std::fabs(cur.w[0] - a0), std::fabs(cur.w[1] - g0));
    // Squaring maxAbs could overflow, hence the cap. The loop also ends when the error is
    // negligible against this scale and neither the weights nor the gradient show movement.
    const double scale = s->maxAbs >= kBig ? kHuge : s->maxAbs * s->maxAbs;
    if (saturatedQuotient(cur.mse, scale) <= 1.232595164407832e-32 && moved <= kEpsilon &&
        cur.gradientNorm <= kEpsilon)
      break;
  }
  // The states handed to the forecast must belong to the final weights.
  if (!record.at(cur.w, 2)) {
    // Works on a copy, so this pass refreshes the states without altering the results in cur.
    TrialPoint again = cur;
    (void)model.derive(s, &again, lambda, context);
  }

  const int32_t m = cur.usedCount;
  s->estimates[0] = cur.w[0];
  s->estimates[1] = cur.w[1];
  // Turns the mean over m into one over m - 2, for the two estimated weights: an MSE of 2 with m =
  // 10 becomes 2.5. With m <= 2 the MSE stays as it is.
  s->variance = m > 2 ? cur.mse * m / (m - 2) : cur.mse;
  for (int j = 0; j < 2; ++j) {
    if (m >= seMinimum)
      stdErrorAndT(cur.w[j], s->variance, cur.inverseDiagonal[j], &s->standardErrors[j], &s->tValues[j]);
    else s->standardErrors[j] = s->tValues[j] = kMissing;
  }
  return cur.convergence > kConverged ? EsmStatus::kNotConverged : EsmStatus::kOk;
}

}  // namespace esm

using namespace esm;

// The order of the tests matters: a > 0 is known before 4 / a is formed. For a = 1.6 the trend
// weight must lie below 0.5.
int32_t esmLinearStable(double a, double g) { return (0 < a && a < 2 && 0 <= g && g < 4 / a - 2) ? 1 : 0; }

EsmStatus esmFitLinear(EsmState* s) {
  static const TwoWeightModel model{{kSlotLevel, kSlotTrend}, derivatives, stableLinear};
  // Standard errors need 3 used values, the smallest count that leaves m - 2 positive.
  return twoWeightFit(s, model, kLinearGrid, nullptr, 3);
}

// Variance multiplier at lead h: 1 plus the squares of a + j * a * g for j from 1 to h - 1. For a
// = 0.5, g = 0.2, h = 3 it is 1 + 0.36 + 0.49 = 1.85, and h = 1 gives 1.
double esmLinearMultiplier(double a, double g, int32_t h) {
  if (std::fabs(a) > 1e100 || std::fabs(g) > 1e100) return kHuge;
  double m = 1;
  for (int32_t j = 1; j <= h - 1; ++j) m = saturatedAdd(m, saturatedSquare(a + j * a * g));
  return m;
}

// Runs the forward pass, writing in-sample rows from firstRow on, then extends the line for lead
// steps. level and trend carry the start states in and the final states out. rows and
// residualVariance may be null.
EsmStatus esmForecastLinear(const double* y, const uint8_t* mask, double scale, int32_t n, double a, double g,
                            double* level, double* trend, int32_t firstRow, int32_t lastFitted, int32_t lead,
                            double variance, double alpha, int32_t statesReady, double* residualVariance,
                            double* rows) {
  if (n <= 0) return EsmStatus::kTooFew;
  if (std::fabs(a) > kEsmStateBound || std::fabs(g) > kEsmStateBound) return EsmStatus::kOverflow;
  double z, half, se;
  inSampleBand(variance, alpha, &z, &half, &se);
  double l = *level, t = *trend;
  if (missing(l) || missing(t)) return EsmStatus::kTooFew;
  // A nonzero statesReady says the states already stand just before the first value; otherwise
  // they are start values for the backcast.
  if (!statesReady && backcast(y, mask, n, scale, a, g, &l, &t) != EsmStatus::kOk)
    return *level = *trend = kMissing, EsmStatus::kOverflow;
  double sum = 0;
  int32_t gaps = 0;
  for (int32_t i = 0; i <= lastFitted; ++i) {
    double p, e = kMissing;
    if (mask[i]) {
      ++gaps;
      p = l + t;
      l = p;
    } else {
      if (exploded(l, t, scale)) return *level = *trend = kMissing, EsmStatus::kOverflow;
      linearStep(&l, &t, a, g, y[i], &p);
      e = p - y[i];
      // Saturating sums let the pass finish where evaluate would report an overflow.
      sum = saturatedAdd(sum, saturatedSquare(e));
    }
    if (rows && i >= firstRow) {
      // Rows are 8 doubles wide and counted from firstRow. The level and trend written are those
      // after the value was taken in.
      double* row = rows + (i - firstRow) * 8;
      writeRow(row, y[i], p, half, e, se, l);
      row[kRowTrend] = t;
    }
  }
  *level = l;
  *trend = t;
  const int32_t m = n - gaps;
  if (m <= 0) return EsmStatus::kTooFew;
  // With fewer than 3 values m - 2 is no usable divisor, and the plain sum is kept.
  const double residual = m >= 3 ? sum / (m - 2) : sum;
  if (residualVariance) *residualVariance = residual;
  // The caller's variance takes precedence when it is present and positive.
  const double v = !missing(variance) && variance > 0 ? variance : residual;
  for (int32_t h = 1; h <= lead; ++h) {
    const double fh = l + h * t;
    const double gse = leadStdError(esmLinearMultiplier(a, g, h), v);
    if (rows) {
      // Forecast rows continue directly after the fitted ones: lastFitted = 9 and firstRow = 0 put
      // h = 1 in row 10. firstRow must not exceed lastFitted + 1, or the index turns negative.
      double* row = rows + (lastFitted + h - firstRow) * 8;
      writeRow(row, kMissing, fh, missing(gse) ? kMissing : z * gse, kMissing, gse, fh);
      row[kRowTrend] = t;
    }
  }
  return EsmStatus::kOk;
}

}  // namespace qtx
