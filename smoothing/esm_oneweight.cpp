// The one-weight models, simple and double (Brown) smoothing, and the estimation scheme they
// share: backcast criterion, a 20-point start grid and bounded Gauss-Newton iterations with
// step halving.
#include <cmath>

#include "numeric/dist.h"
#include "numeric/normal.h"
#include "smoothing/esm_internal.h"

namespace qtx {
namespace esm {
namespace {

bool levelExploded(double l, double scale) {
  return std::fabs(l) > kEsmStateBound || l > kEsmExplosion * scale;
}

// ---- Simple smoothing ----

EsmStatus simpleEvaluate(EsmState* s, const double* w3, double* mse) {
  // The level is smoothed from the last value back to the first, and the level reached there
  // starts the forward pass, whose errors make the criterion. With w = 0.5, start level 6 and
  // values 2, 4, 6 the backward levels are 6, 5, 3.5, the forward errors 1.5, -1.25, -2.625 and
  // the mean square 3.57.
  const FitSpan sp = fitSpan(s);
  const double w = w3[0];
  if (std::fabs(w) > kEsmStateBound) return EsmStatus::kOverflow;
  double l = s->startLevel;
  for (int32_t i = sp.n - 1; i >= 0; --i) {
    if (sp.mask[i]) continue;
    if (levelExploded(l, s->maxAbs)) return s->level = kMissing, EsmStatus::kOverflow;
    l = w * sp.y[i] + (1 - w) * l;
  }
  double sum = 0;
  int32_t missingCount = 0;
  for (int32_t i = 0; i < sp.n; ++i) {
    if (sp.mask[i]) {
      ++missingCount;
      continue;
    }
    if (levelExploded(l, s->maxAbs)) return s->level = kMissing, EsmStatus::kOverflow;
    const double e = l - sp.y[i];
    l = w * sp.y[i] + (1 - w) * l;
    if (std::fabs(e) > kBig || sum > kSumLimit) return EsmStatus::kOverflow;
    sum += e * e;
  }
  s->level = l;
  if (sp.n - missingCount < 1) return EsmStatus::kTooFew;
  *mse = sum / (sp.n - missingCount);
  return EsmStatus::kOk;
}

// Finishes the point from its 2 x 2 cross products (prediction derivative, error).
void finishOneWeightPoint(double* a, int32_t count, TrialPoint* p) {
  p->gradient[0] = 2 * a[1] / count;
  p->gradientNorm = std::fabs(p->gradient[0]);
  // The sweep overwrites a[2] with what remains of the squared errors after a regression on the
  // derivative, so the old sum is saved for the convergence measure. From a = {4, 2, 3} the sweep
  // makes {0.25, 0.5, 2}: the sums 3 and 2 are compared and the step is -0.5.
  const double sse = a[2];
  char flags[3] = {'0', '0', 0};
  const bool swept = sweepPivot(a, 0, 2, flags, (a[0] + kSweepFloor) * 1e-18);
  p->rank = swept ? 1 : 0;
  p->convergence = convergenceMeasure(sse, a[2]);
  double d = swept ? -a[1] : 0;
  if (d > 1) d = 1;
  if (d < -1) d = -1;
  p->step[0] = d;
  p->inverseDiagonal[0] = a[0];
}

// Adds (dp, e) to the packed 2 x 2 cross products; false when an entry grows beyond kBig.
bool accumulate2(double* a, double dp, double e) {
  if (std::fabs(dp) > kBig || std::fabs(e) > kBig) return false;
  a[0] += dp * dp;
  a[1] += dp * e;
  a[2] += e * e;
  return std::fabs(a[0]) <= kBig && std::fabs(a[1]) <= kBig && std::fabs(a[2]) <= kBig;
}

// Repeats the two passes of simpleEvaluate while carrying d, the derivative of the level with
// respect to w: w * y + (1 - w) * l gives (y - l) + (1 - w) * d. With w = 0.5, start level 6 and
// values 2, 4, 6 the backward pass takes d through 0, -2 and -4.
EsmStatus simpleDerivatives(EsmState* s, TrialPoint* p) {
  const FitSpan sp = fitSpan(s);
  const double w = p->w[0];
  if (std::fabs(w) > kEsmStateBound) return EsmStatus::kOverflow;
  double l = s->startLevel, d = 0;
  double a[3] = {0, 0, 0};
  for (int32_t i = sp.n - 1; i >= 0; --i) {
    const double y = sp.mask[i] ? l : sp.y[i];
    if (levelExploded(l, s->maxAbs)) return s->level = kMissing, EsmStatus::kOverflow;
    const double prediction = l;
    l = w * y + (1 - w) * prediction;
    s->prediction = prediction;
    if (std::fabs(d) > kBig) return EsmStatus::kOverflow;
    d = (y - prediction) + (1 - w) * d;
  }
  s->initialLevel = l;
  int32_t missingCount = 0;
  for (int32_t i = 0; i < sp.n; ++i) {
    const bool gap = sp.mask[i] != 0;
    if (gap) ++missingCount;
    const double y = gap ? l : sp.y[i];
    if (levelExploded(l, s->maxAbs)) return s->level = kMissing, EsmStatus::kOverflow;
    const double prediction = l;
    const double e = prediction - y;
    l = w * y + (1 - w) * prediction;
    s->prediction = prediction;
    if (std::fabs(d) > kBig) return EsmStatus::kOverflow;
    // The derivative is taken before d is updated, because the error belongs to the prediction
    // made from the old level.
    const double dp = d;
    d = (y - prediction) + (1 - w) * d;
    if (!accumulate2(a, dp, e)) return EsmStatus::kOverflow;
  }
  s->level = l;
  const int32_t used = sp.n - missingCount;
  if (used < 1) return EsmStatus::kTooFew;
  p->usedCount = used;
  p->missingResiduals = missingCount;
  p->mse = a[2] / used;
  finishOneWeightPoint(a, sp.n, p);
  return EsmStatus::kOk;
}

// ---- Double (Brown) smoothing ----

bool doubleExploded(double sl, double b, double w, double scale, double* f) {
  // The one-step forecast is sl + b / w (10, 1 and 0.5 give 12) and is written only when both
  // states are within the bound. Callers must refuse a weight near zero first, since it is the
  // divisor.
  if (std::fabs(sl) > kEsmStateBound || std::fabs(b) > kEsmStateBound) return true;
  *f = b / w + sl;
  return *f > kEsmExplosion * scale;
}

// Backcast of the double model from the start values; the turned states come back.
EsmStatus doubleBackcast(const FitSpan& sp, double scale, double w, double* sl, double* b) {
  // The loop runs backward in time, so the state is turned afterwards: it goes one more step
  // beyond the first value and the trend changes sign. A level of 10 with trend -1 becomes 9 with
  // trend 1, ready to move forward.
  for (int32_t i = sp.n - 1; i >= 0; --i) {
    // Adding the trend is the same as smoothing in the forecast: w * (b / w + sl) + (1 - w) * sl =
    // sl + b, with the trend unchanged.
    if (sp.mask[i]) {
      *sl += *b;
      continue;
    }
    double f;
    if (doubleExploded(*sl, *b, w, scale, &f)) return *sl = kMissing, EsmStatus::kOverflow;
    const double next = w * sp.y[i] + (1 - w) * *sl;
    *b = (1 - w) * *b + w * (next - *sl);
    *sl = next;
  }
  *sl += *b;
  *b = -*b;
  return EsmStatus::kOk;
}

// The criterion of simpleEvaluate with two states. With w = 0.5, sl = 10, b = 1 and a value of 14
// the forecast is 12 and the error -2; sl becomes 12, b 1.5 and the next forecast 15.
EsmStatus doubleEvaluate(EsmState* s, const double* w3, double* mse) {
  const FitSpan sp = fitSpan(s);
  const double w = w3[0];
  if (sp.n < 1) return EsmStatus::kTooFew;
  if (std::fabs(w) > kEsmStateBound || std::fabs(w) < kEsmTiny) return EsmStatus::kOverflow;
  double sl = s->startLevel, b = s->startTrend;
  if (EsmStatus st = doubleBackcast(sp, s->maxAbs, w, &sl, &b); st != EsmStatus::kOk) return st;
  double sum = 0;
  int32_t missingCount = 0;
  for (int32_t i = 0; i < sp.n; ++i) {
    if (sp.mask[i]) {
      ++missingCount;
      sl += b;
      continue;
    }
    double f;
    if (doubleExploded(sl, b, w, s->maxAbs, &f)) return s->level = kMissing, EsmStatus::kOverflow;
    const double e = f - sp.y[i];
    const double next = w * sp.y[i] + (1 - w) * sl;
    b = (1 - w) * b + w * (next - sl);
    sl = next;
    if (std::fabs(e) > kBig || sum > kSumLimit) return EsmStatus::kOverflow;
    sum += e * e;
  }
  s->level = sl;
  s->trend = b;
  if (sp.n - missingCount < 1) return EsmStatus::kTooFew;
  *mse = sum / (sp.n - missingCount);
  return EsmStatus::kOk;
}

// One update of the double model with its derivatives; value y (the prediction for a gap).
struct DoubleStep {
  // ds and db are the derivatives of sl and b with respect to the weight.
  double sl, b, ds, db;
};
// The quotient rule on sl + b / w gives dp, and the product rule on the two update formulas gives
// the new ds and db. e and dp describe the forecast made before the value is taken in.
EsmStatus doubleDerivativeStep(DoubleStep* st, double w, double scale, bool gap, double observed, double* e,
                               double* dp) {
  double f;
  if (doubleExploded(st->sl, st->b, w, scale, &f)) return st->sl = kMissing, EsmStatus::kOverflow;
  if (std::fabs(st->ds) > kBig || std::fabs(st->db) > kBig) return EsmStatus::kOverflow;
  const double y = gap ? f : observed;
  *e = f - y;
  *dp = st->ds + saturatedQuotient(st->db - saturatedQuotient(st->b, w), w);
  const double next = w * y + (1 - w) * st->sl;
  const double dsNext = y - st->sl + (1 - w) * st->ds;
  const double dbNext = w * (dsNext - st->ds) + (next - st->sl) - st->b + (1 - w) * st->db;
  // The new derivatives were computed from the old states above; from here st is overwritten, b
  // before sl because b still reads the old sl.
  st->b = (1 - w) * st->b + w * (next - st->sl);
  st->sl = next;
  st->ds = dsNext;
  st->db = dbNext;
  return EsmStatus::kOk;
}

EsmStatus doubleDerivatives(EsmState* s, TrialPoint* p) {
  const FitSpan sp = fitSpan(s);
  const double w = p->w[0];
  if (std::fabs(w) > kEsmStateBound || std::fabs(w) < kEsmTiny) return EsmStatus::kOverflow;
  DoubleStep st{s->startLevel, s->startTrend, 0, 0};
  double e, dp;
  for (int32_t i = sp.n - 1; i >= 0; --i)
    if (EsmStatus r = doubleDerivativeStep(&st, w, s->maxAbs, sp.mask[i] != 0, sp.y[i], &e, &dp); r != EsmStatus::kOk)
      return r;
  // The derivatives are turned like the states, level first, because it needs the trend before its
  // sign changes.
  st.ds += st.db;
  st.db = -st.db;
  st.sl += st.b;
  st.b = -st.b;
  s->initialLevel = st.sl;
  s->initialTrend = st.b;
  double a[3] = {0, 0, 0};
  int32_t missingCount = 0;
  for (int32_t i = 0; i < sp.n; ++i) {
    if (sp.mask[i]) ++missingCount;
    if (EsmStatus r = doubleDerivativeStep(&st, w, s->maxAbs, sp.mask[i] != 0, sp.y[i], &e, &dp); r != EsmStatus::kOk)
      return r;
    if (!accumulate2(a, dp, e)) return EsmStatus::kOverflow;
  }
  s->level = st.sl;
  s->trend = st.b;
  const int32_t used = sp.n - missingCount;
  if (used < 1) return EsmStatus::kTooFew;
  p->usedCount = used;
  p->missingResiduals = missingCount;
  p->mse = a[2] / used;
  finishOneWeightPoint(a, sp.n, p);
  return EsmStatus::kOk;
}

// ---- The one-weight scheme ----

using Evaluate = EsmStatus (*)(EsmState*, const double*, double*);
using Derive = EsmStatus (*)(EsmState*, TrialPoint*);

// All three conditions must hold: an error negligible against the squared size of the series,
// hardly any movement and a flat gradient. A huge maxAbs is not squared, kHuge takes its place.
bool stepStops(const EsmState* s, const TrialPoint& p, double moved) {
  const double scale = s->maxAbs >= kBig ? kHuge : s->maxAbs * s->maxAbs;
  return saturatedQuotient(p.mse, scale) <= 1.232595164407832e-32 && moved <= kEpsilon &&
         p.gradientNorm <= kEpsilon;
}

// Start grid and iterations; the final point comes back in cur. kOk, kNotConverged or kNoStart.
EsmStatus fitOneWeight(EsmState* s, Evaluate evaluate, Derive derive, bool zeroGuard, TrialPoint* cur) {
  const EsmWeightBounds& b = s->bounds[kSlotLevel];
  const bool unscaled = defaultGridBounds(b);
  double best = kHuge, bestW = 0;
  for (double g : kOneWeightGrid) {
    const double w[1] = {gridValue(g, b, unscaled)};
    double mse;
    if (evaluate(s, w, &mse) == EsmStatus::kOk && mse < best) best = mse, bestW = w[0];
  }
  *cur = TrialPoint{};
  cur->w[0] = bestW;
  const EsmStatus startStatus = best < kHuge ? derive(s, cur) : EsmStatus::kOverflow;
  // A nearly perfect grid point is accepted even if its derivatives fail; the error and count are
  // then filled in here, and convergence 0 keeps the iterations from starting.
  if (!(best < kEsmTiny) && (startStatus != EsmStatus::kOk || best >= kBig)) return EsmStatus::kNoStart;
  if (startStatus != EsmStatus::kOk) {
    cur->mse = best;
    cur->usedCount = s->nonMissingCount;
  }
  if (best < kEsmTiny) cur->convergence = 0;

  // stored is the step fraction kept across iterations: halved by each rejected trial, back to 1
  // after an accepted one. Within an iteration f starts from it and is halved further while the
  // derivatives fail at the trial weight.
  double stored = 1, lambda = 0.01;
  for (int32_t iteration = 1; iteration <= kMaxIterations && cur->convergence > kConverged; ++iteration) {
    double f = stored;
    const double before = cur->w[0];
    TrialPoint trial;
    bool exhausted = false;
    for (;;) {
      trial = TrialPoint{};
      const double free = cur->w[0] + f * cur->step[0];
      const int32_t side = free <= b.lower ? -1 : (free >= b.upper ? 1 : 0);
      const bool repeated = side != 0 && side == cur->side[0];
      // The point already sits on this bound, was marked there, and its step still leads outward,
      // so a copy of it with convergence 0 ends the search.
      if (repeated && cur->boundMark) {
        trial = *cur;
        trial.convergence = 0;
        break;
      }
      double w = side < 0 ? b.lower : (side > 0 ? b.upper : free);
      if (zeroGuard && std::fabs(free) < kEsmTiny) {
        // A zero weight would divide the prediction by zero: move twice as far instead.
        w = cur->w[0] + 2 * (w - cur->w[0]);
      } else {
        // A weight within the tolerance is set exactly on the bound, because the side test below
        // compares with the bound itself.
        if (w - b.lower < b.tolerance) w = b.lower;
        if (b.upper - w < b.tolerance) w = b.upper;
      }
      trial.w[0] = w;
      if (derive(s, &trial) != EsmStatus::kOk) {
        // Halving from 1, the fifteenth attempt, at 2^-14, is the last; the point reached so far
        // then stands.
        if (f <= 1e-4) {
          exhausted = true;
          break;
        }
        f /= 2;
        continue;
      }
      trial.side[0] = w <= b.lower ? -1 : (w >= b.upper ? 1 : 0);
      if (trial.side[0] != 0) {
        // A bound is marked when the search returns to it or when the next step does not lead back
        // inside; a second marked point in a row ends the search.
        const bool mark = repeated || (trial.side[0] < 0 && trial.step[0] <= kEpsilon) ||
                          (trial.side[0] > 0 && trial.step[0] >= -kEpsilon);
        trial.boundMark = mark ? 1 : 0;
        if (mark && cur->boundMark) trial.convergence = 0;
      }
      break;
    }
    if (exhausted) break;
    // Equality has to be accepted: the copy made at a marked bound has the same error, and its
    // zero convergence takes effect only once it is in cur.
    if (trial.mse <= cur->mse) {
      *cur = trial;
      stored = 1;
      lambda = lambdaAfterAccept(lambda, f == 1);
    } else {
      // cur is unchanged after a rejection, so the next iteration tries half the step from the
      // same point; the fourteenth rejection in a row gives up.
      stored /= 2;
      if (stored <= 1e-4) break;
      lambda = lambdaRaised(lambda);
    }
    if (stepStops(s, *cur, std::fabs(cur->w[0] - before))) break;
  }
  // The states handed to the forecast must belong to the final weight, not to the last trial.
  TrialPoint again = *cur;
  (void)derive(s, &again);
  return cur->convergence > kConverged ? EsmStatus::kNotConverged : EsmStatus::kOk;
}

}  // namespace
}  // namespace esm

using namespace esm;

// The last present value starts the level because the first pass runs backward from the end.
// Position 0 is not looked at, so a series whose only value stands there returns kTooFew.
EsmStatus esmStartLevel(const double* values, const uint8_t* mask, int32_t m, double* level) {
  for (int32_t j = m - 1; j >= 1; --j)
    if (!mask[j]) {
      *level = values[j];
      return EsmStatus::kOk;
    }
  return EsmStatus::kTooFew;
}

EsmStatus esmFitSimple(EsmState* s) {
  TrialPoint p;
  const EsmStatus status = fitOneWeight(s, simpleEvaluate, simpleDerivatives, false, &p);
  if (esmFailed(status)) return status;
  const int32_t m = p.usedCount;
  s->estimates[0] = p.w[0];
  // mse * m restores the sum of squares, which is divided by m - 1 for the one estimated weight:
  // 10 values with mse 2 give 20 / 9 = 2.22.
  s->variance = m > 1 ? p.mse * m / (m - 1) : p.mse;
  if (m > 1) stdErrorAndT(p.w[0], s->variance, p.inverseDiagonal[0], &s->standardErrors[0], &s->tValues[0]);
  else s->standardErrors[0] = s->tValues[0] = kMissing;
  return status;
}

EsmStatus esmFitDouble(EsmState* s) {
  TrialPoint p;
  // The zero guard is on because the double forecast divides by the weight, which simple smoothing
  // does not.
  const EsmStatus status = fitOneWeight(s, doubleEvaluate, doubleDerivatives, true, &p);
  if (esmFailed(status)) return status;
  const int32_t m = p.usedCount;
  s->estimates[0] = p.w[0];
  s->variance = m > 1 ? p.mse * m / (m - 1) : p.mse;
  if (m > 2) stdErrorAndT(p.w[0], s->variance, p.inverseDiagonal[0], &s->standardErrors[0], &s->tValues[0]);
  else s->standardErrors[0] = s->tValues[0] = kMissing;
  return status;
}

namespace esm {

EsmStatus oneWeightCriterion(EsmState* s, double w, double* mse) {
  const double w3[1] = {w};
  return s->modelCode == kEsmDouble ? doubleEvaluate(s, w3, mse) : simpleEvaluate(s, w3, mse);
}

// Half-width and standard error of the in-sample rows.
void inSampleBand(double variance, double alpha, double* z, double* halfWidth, double* se) {
  *z = distNormalQuantile(1 - alpha / 2);
  // With variance 4 and alpha 0.05 the quantile is 1.96, the standard error 2 and the half-width
  // 3.92. A missing or negative variance gives a missing half-width but a standard error of 0.
  const bool usable = !missing(variance) && variance > kEsmTiny;
  *se = usable ? std::sqrt(variance) : 0;
  *halfWidth = missing(variance) || variance < 0 ? kMissing : std::sqrt(variance) * *z;
}

// The product is tested by a division before it is formed; a multiplier of at most 1 cannot
// overflow it and skips the test.
double leadStdError(double multiplier, double v) {
  if (missing(multiplier) || missing(v) || v < 0 || multiplier < 0) return kMissing;
  if (multiplier > 1 && v > kHuge / multiplier) return kMissing;
  return std::sqrt(multiplier * v);
}

// Fills the seven entries both models share; the double forecast adds the trend to its wider rows
// itself. Without a half-width or a prediction both limits are missing.
void writeRow(double* row, double actual, double prediction, double halfWidth, double error, double se, double level) {
  row[kRowActual] = actual;
  row[kRowPredicted] = prediction;
  const bool band = !missing(halfWidth) && !missing(prediction);
  row[kRowUpper] = band ? prediction + halfWidth : kMissing;
  row[kRowLower] = band ? prediction - halfWidth : kMissing;
  row[kRowError] = error;
  row[kRowStdError] = se;
  row[kRowLevel] = level;
}

}  // namespace esm

// Variance of an h-step forecast relative to one step, 1 + (h - 1) * w^2: w = 0.5 and h = 3 give
// 1.5. The division detects an overflow before the product is formed.
double esmSimpleMultiplier(double w, int32_t h) {
  const double sq = saturatedSquare(w);
  if (h > 1 && sq > kHuge / (h - 1)) return kHuge;
  return saturatedAdd(1, (h - 1) * sq);
}

// Each step before the lead adds the square of 2w + (j - 1)w^2: w = 0.5 and h = 3 give 1 + 1 +
// 1.5625 = 3.5625. The sum is rebuilt for each lead, so the work of a forecast grows with the
// square of its length.
double esmDoubleMultiplier(double w, int32_t h) {
  if (std::fabs(w) > 1e100) return kHuge;
  double m = 1;
  for (int32_t j = 1; j <= h - 1; ++j) m = saturatedAdd(m, saturatedSquare(2 * w + (j - 1) * w * w));
  return m;
}

// With statesReady set, *level is the level before the first value; otherwise it is the start
// value at the end of the series and is carried back first. On success it returns the level after
// lastFitted. rows may be null when only the level and the variance are wanted.
EsmStatus esmForecastSimple(const double* y, const uint8_t* mask, double scale, int32_t n, double w, double* level,
                            int32_t firstRow, int32_t lastFitted, int32_t lead, double variance, double alpha,
                            int32_t statesReady, double* residualVariance, double* rows) {
  if (n <= 0) return EsmStatus::kTooFew;
  if (std::fabs(w) > kEsmStateBound) return EsmStatus::kOverflow;
  double z, half, se;
  inSampleBand(variance, alpha, &z, &half, &se);
  double l = *level;
  if (!statesReady)
    for (int32_t i = n - 1; i >= 0; --i) {
      if (mask[i]) continue;
      if (levelExploded(l, scale)) return *level = kMissing, EsmStatus::kOverflow;
      l = w * y[i] + (1 - w) * l;
    }
  double sum = 0;
  int32_t missingCount = 0;
  for (int32_t i = 0; i <= lastFitted; ++i) {
    const double p = l;
    double e = kMissing;
    if (mask[i]) {
      ++missingCount;
    } else {
      if (levelExploded(l, scale)) return *level = kMissing, EsmStatus::kOverflow;
      e = p - y[i];
      l = w * y[i] + (1 - w) * p;
      sum = saturatedAdd(sum, saturatedSquare(e));
    }
    if (rows && i >= firstRow) writeRow(rows + (i - firstRow) * 7, y[i], p, half, e, se, l);
  }
  *level = l;
  const int32_t m = n - missingCount;
  if (m <= 0) return EsmStatus::kTooFew;
  const double residual = m >= 2 ? sum / (m - 1) : sum;
  if (residualVariance) *residualVariance = residual;
  // A given positive variance has priority; otherwise the residual variance of this pass drives
  // the errors of the leads.
  const double v = !missing(variance) && variance > 0 ? variance : residual;
  for (int32_t h = 1; h <= lead; ++h) {
    const double g = leadStdError(esmSimpleMultiplier(w, h), v);
    if (rows)
      writeRow(rows + (lastFitted + h - firstRow) * 7, kMissing, l, missing(g) ? kMissing : z * g, kMissing, g, l);
  }
  return EsmStatus::kOk;
}

// Works like esmForecastSimple with a trend beside the level and rows of 8 entries instead of 7.
// *level and *trend are read and returned as a pair and must belong to the same position.
EsmStatus esmForecastDouble(const double* y, const uint8_t* mask, double scale, int32_t n, double w, double* level,
                            double* trend, int32_t firstRow, int32_t lastFitted, int32_t lead, double variance,
                            double alpha, int32_t statesReady, double* residualVariance, double* rows) {
  if (n < 1) return EsmStatus::kTooFew;
  if (std::fabs(w) > kEsmStateBound || std::fabs(w) < kEsmTiny) return EsmStatus::kOverflow;
  double z, half, se;
  inSampleBand(variance, alpha, &z, &half, &se);
  double sl = *level, b = *trend;
  if (!statesReady) {
    const FitSpan sp{y, mask, n};
    if (doubleBackcast(sp, scale, w, &sl, &b) != EsmStatus::kOk) return *level = kMissing, EsmStatus::kOverflow;
  }
  double sum = 0;
  int32_t missingCount = 0;
  for (int32_t i = 0; i <= lastFitted; ++i) {
    double f, e = kMissing;
    if (mask[i]) {
      ++missingCount;
      if (std::fabs(sl) > kEsmStateBound || std::fabs(b) > kEsmStateBound)
        return *level = kMissing, EsmStatus::kOverflow;
      f = b / w + sl;
      sl += b;
    } else {
      if (doubleExploded(sl, b, w, scale, &f)) return *level = kMissing, EsmStatus::kOverflow;
      e = f - y[i];
      const double next = w * y[i] + (1 - w) * sl;
      b = (1 - w) * b + w * (next - sl);
      sl = next;
      sum = saturatedAdd(sum, saturatedSquare(e));
    }
    if (rows && i >= firstRow) {
      double* row = rows + (i - firstRow) * 8;
      writeRow(row, y[i], f, half, e, se, sl);
      row[kRowTrend] = b;
    }
  }
  *level = sl;
  *trend = b;
  const int32_t m = n - missingCount;
  if (m < 1) return EsmStatus::kTooFew;
  const double residual = m > 1 ? sum / (m - 1) : sum;
  if (residualVariance) *residualVariance = residual;
  const double v = !missing(variance) && variance > 0 ? variance : residual;
  for (int32_t k = 1; k <= lead; ++k) {
    // With sl = 12, b = 1.5 and w = 0.5 the leads 1 to 3 give 15, 16.5 and 18, while the level
    // entry holds sl + k * b, 13.5 at lead 1.
    const double fk = sl + b / w + (k - 1) * b;
    const double g = leadStdError(esmDoubleMultiplier(w, k), v);
    if (rows) {
      double* row = rows + (lastFitted + k - firstRow) * 8;
      writeRow(row, kMissing, fk, missing(g) ? kMissing : z * g, kMissing, g, sl + k * b);
      row[kRowTrend] = b;
    }
  }
  return EsmStatus::kOk;
}

}  // namespace qtx
