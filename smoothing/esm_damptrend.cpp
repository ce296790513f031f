// Damped-trend smoothing: level, trend and a damping factor that multiplies the trend's
// contribution every period.
#include <cmath>

#include "smoothing/esm_internal.h"

namespace qtx {
namespace esm {
namespace {

const double kDampGrid[20][3] = {
    {0.1, 0.01, 0.99}, {0.1, 0.05, 0.99}, {0.2, 0.01, 0.99}, {0.1, 0.1, 0.98},  {0.2, 0.05, 0.98},
    {0.3, 0.01, 0.98}, {0.1, 0.15, 0.98}, {0.2, 0.1, 0.98},  {0.3, 0.05, 0.98}, {0.4, 0.01, 0.98},
    {0.1, 0.25, 0.97}, {0.2, 0.15, 0.97}, {0.3, 0.1, 0.97},  {0.4, 0.05, 0.97}, {0.5, 0.01, 0.97},
    {0.1, 0.9, 0.9},   {0.4, 0.6, 0.9},   {0.6, 0.4, 0.9},   {0.9, 0.1, 0.9},   {0.9, 0.9, 0.8}};

// p * t, false when it would overflow.
inline bool product(double p, double t, double* out) {
  const double ap = std::fabs(p), at = std::fabs(t);
  if (ap > 1 && at > kHuge / ap) return false;
  *out = p * t;
  return true;
}

// The update's guards: the damped trend and the level within the state bound, the
// prediction below the explosion limit. The prediction comes back.
inline bool fine(double l, double t, double p, double scale, double* f) {
  double pt;
  // Both terms are held to kEsmStateBound before they are added, so l + pt cannot overflow.
  if (std::fabs(l) > kEsmStateBound || !product(p, t, &pt) || std::fabs(pt) > kEsmStateBound) return false;
  *f = l + pt;
  return *f <= kEsmExplosion * scale;
}

inline void update(double* l, double* t, double a, double g, double p, double f, double y) {
  // The trend is written before the level because it needs the old *l. With l = 10, t = 2, p =
  // 0.5, f = 11, y = 13 and a = g = 0.5, next is 12 and the trend 0.5 + 1 = 1.5.
  const double next = a * y + (1 - a) * f;
  *t = (1 - g) * p * *t + g * (next - *l);
  *l = next;
}

// Walks from the last value to the first, so inside the loop t is the change per period going back
// in time. On success the states describe the point just before index 0, ready for a forward pass;
// on overflow both are kMissing.
EsmStatus backcast(const double* y, const uint8_t* mask, int32_t n, double scale, double a, double g, double p,
                   double* l, double* t) {
  for (int32_t i = n - 1; i >= 0; --i) {
    // A gap's y[i] is not read. The step equals update with y = f: the level becomes the
    // prediction and the trend p * t.
    if (mask[i]) {
      *t = p * *t;
      *l += *t;
      continue;
    }
    double f;
    if (!fine(*l, *t, p, scale, &f)) return *l = *t = kMissing, EsmStatus::kOverflow;
    update(l, t, a, g, p, f, y[i]);
  }
  // One more damped step reaches the time before index 0, and the trend changes sign because time
  // now runs forward: l = 10, t = 2, p = 0.5 give l = 11, t = -1.
  double pt;
  if (!product(p, *t, &pt)) return *l = *t = kMissing, EsmStatus::kOverflow;
  *l += pt;
  *t = -pt;
  return EsmStatus::kOk;
}

bool weightsBeyondBound(double a, double g, double p) {
  return std::fabs(a) > kEsmStateBound || std::fabs(g) > kEsmStateBound || std::fabs(p) > kEsmStateBound;
}

// Backcasts from the start values, then sums squared one-step errors going forward. Gaps move the
// states but do not count in the mean; *mse is written only on kOk.
EsmStatus evaluate(EsmState* s, double a, double g, double p, double* mse) {
  const auto [y, mask, n] = fitSpan(s);
  if (n < 1) return EsmStatus::kTooFew;
  if (weightsBeyondBound(a, g, p)) return EsmStatus::kOverflow;
  double l = s->startLevel, t = s->startTrend;
  if (missing(l) || missing(t)) return EsmStatus::kTooFew;
  if (EsmStatus st = backcast(y, mask, n, s->maxAbs, a, g, p, &l, &t); st != EsmStatus::kOk) return st;
  double sum = 0;
  int32_t gaps = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (mask[i]) {
      ++gaps;
      t = p * t;
      l += t;
      continue;
    }
    double f;
    if (!fine(l, t, p, s->maxAbs, &f)) return s->level = s->trend = kMissing, EsmStatus::kOverflow;
    const double e = f - y[i];
    update(&l, &t, a, g, p, f, y[i]);
    if (std::fabs(e) > kBig || sum > kSumLimit) return EsmStatus::kOverflow;
    sum += e * e;
  }
  s->level = l;
  s->trend = t;
  if (n - gaps < 1) return EsmStatus::kTooFew;
  *mse = sum / (n - gaps);
  return EsmStatus::kOk;
}

// The states with their derivatives by a, g and p, in that order. The derivatives start at 0
// because the start values do not depend on the trial weights.
struct Derivs {
  double l, t;
  double dl[3], dt[3];
};

// One update with the derivative recursion; the row (P_a, P_g, P_p, e) comes back.
EsmStatus derivStep(Derivs* d, double a, double g, double p, double scale, bool gap, double observed, double* row) {
  for (int j = 0; j < 3; ++j) {
    double pdt;
    if (std::fabs(d->dl[j]) > kBig || !product(p, d->dt[j], &pdt) || std::fabs(pdt) > kBig) return EsmStatus::kOverflow;
  }
  double f;
  if (!fine(d->l, d->t, p, scale, &f)) return d->l = d->t = kMissing, EsmStatus::kOverflow;
  // A gap takes its own prediction as the value, so its error is 0 and it adds nothing to the
  // squared error or the gradient.
  const double y = gap ? f : observed;
  const double pa = d->dl[0] + p * d->dt[0];
  const double pg = d->dl[1] + p * d->dt[1];
  // p acts on the trend directly as well as through dt, hence the extra d->t from the product
  // rule.
  const double pp = d->dl[2] + d->t + p * d->dt[2];
  const double nl = a * y + (1 - a) * f;
  const double nla = (y - f) + (1 - a) * pa;
  const double nlg = (1 - a) * pg;
  const double nlp = (1 - a) * pp;
  const double nta = (1 - g) * p * d->dt[0] + g * (nla - d->dl[0]);
  const double ntg = (nl - d->l - p * d->t) + g * (nlg - d->dl[1]) + (1 - g) * p * d->dt[1];
  const double ntp = (1 - g) * (d->t + p * d->dt[2]) + g * (nlp - d->dl[2]);
  row[0] = pa;
  row[1] = pg;
  row[2] = pp;
  row[3] = f - y;
  // The derivatives above read the old states, so these are overwritten only now, the trend first
  // because it uses the old level.
  d->t = (1 - g) * p * d->t + g * (nl - d->l);
  d->l = nl;
  d->dl[0] = nla, d->dl[1] = nlg, d->dl[2] = nlp;
  d->dt[0] = nta, d->dt[1] = ntg, d->dt[2] = ntp;
  return EsmStatus::kOk;
}

// Makes the same two passes as evaluate while carrying derivatives. The forward rows (P_a, P_g,
// P_p, e) accumulate in m, a packed symmetric 4 by 4 cross-product matrix of 10 entries, with the
// squared errors at (3, 3) and the gradient sums at (j, 3).
EsmStatus derivatives(EsmState* s, TrialPoint* pt, double lambda, void*) {
  const double a = pt->w[0], g = pt->w[1], p = pt->w[2];
  if (weightsBeyondBound(a, g, p)) return EsmStatus::kOverflow;
  const auto [y, mask, n] = fitSpan(s);
  Derivs d{s->startLevel, s->startTrend, {0, 0, 0}, {0, 0, 0}};
  if (missing(d.l) || missing(d.t)) return EsmStatus::kTooFew;
  double row[4];
  for (int32_t i = n - 1; i >= 0; --i) {
    if (EsmStatus st = derivStep(&d, a, g, p, s->maxAbs, mask[i] != 0, y[i], row); st != EsmStatus::kOk) return st;
    s->prediction = d.l;
  }
  // Turn the states and their derivatives to forward time.
  for (int j = 0; j < 3; ++j) {
    const double pdt = p * d.dt[j];
    d.dl[j] += pdt;
    d.dt[j] = -pdt;
  }
  // The turned states are l + p * t and -p * t, so their derivatives by p also gain t and -t. This
  // needs d.t before it is negated below.
  d.dl[2] += d.t;
  d.dt[2] -= d.t;
  double turned;
  if (!product(p, d.t, &turned)) return EsmStatus::kOverflow;
  d.l += turned;
  d.t = -turned;
  s->initialLevel = d.l;
  s->initialTrend = d.t;
  double m[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const bool standing = numInStandingState();
  int32_t gaps = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (mask[i]) ++gaps;
    if (EsmStatus st = derivStep(&d, a, g, p, s->maxAbs, mask[i] != 0, y[i], row); st != EsmStatus::kOk) return st;
    for (double v : row)
      if (std::fabs(v) > kBig) return EsmStatus::kOverflow;
    numPackedRank1AddShort(row, 4, m, standing);
    for (double v : m)
      if (std::fabs(v) > kBig) return EsmStatus::kOverflow;
  }
  s->level = d.l;
  s->trend = d.t;
  const int32_t used = n - gaps;
  if (used < 1) return EsmStatus::kTooFew;
  pt->usedCount = used;
  pt->missingResiduals = gaps;
  pt->mse = m[numPackedIndex(3, 3)] / used;
  for (int j = 0; j < 3; ++j) {
    pt->gradient[j] = 2 * m[numPackedIndex(j, 3)] / n;
    pt->inverseDiagonal[j] = m[numPackedIndex(j, j)];
  }
  threeWeightDirections(m, pt, lambda);
  return EsmStatus::kOk;
}

int32_t stable(const EsmState*, const double* w) { return esmDampTrendStable(w[0], w[1], w[2]); }

}  // namespace

EsmStatus dampTrendCriterion(EsmState* s, double a, double g, double p, double* mse) {
  return evaluate(s, a, g, p, mse);
}

}  // namespace esm

using namespace esm;

// Follows how one update carries the old level and trend forward, leaving the observation out: x *
// x + b * x + c is the characteristic polynomial of that 2 by 2 step, and both roots must lie
// inside the unit circle. With a = g = 0.5 and p = 0.8, b = -1.1 and c = 0.4.
int32_t esmDampTrendStable(double a, double g, double p) {
  if (std::fabs(a) > 1e100 || std::fabs(g) > 1e100 || std::fabs(p) > 1e100) return 0;
  const double b = -(1 - a + p - a * g * p);
  const double c = p * (1 - a);
  const double q = b * b - 4 * c;
  if (q >= 0) {
    const double r = std::sqrt(q);
    return std::fabs((r - b) / 2) < 1 && std::fabs(-(b + r) / 2) < 1 ? 1 : 0;
  }
  // Here the roots are a complex pair whose squared modulus is c; the weights above give q = -0.39
  // and c = 0.4, so the result is 1.
  return c < 1 ? 1 : 0;
}

EsmStatus esmFitDampTrend(EsmState* s) {
  static const ThreeWeightModel model{{kSlotLevel, kSlotTrend, kSlotDamping}, derivatives, stable};
  auto clipped = [](const EsmWeightBounds& b, double lo, double range) {
    const double l = b.lower > -100 ? b.lower : -100;
    const double u = b.upper < 100 ? b.upper : 100;
    return l == lo && u - l == range;
  };
  // The comparison is exact, so the damping range is written as doubles give it: 0.999 - 0.9 is
  // 0.09899999999999998, not 0.099.
  const bool unscaled = clipped(s->bounds[kSlotLevel], 0.001, 0.998) && clipped(s->bounds[kSlotTrend], 0.001, 0.998) &&
                        clipped(s->bounds[kSlotDamping], 0.9, 0.09899999999999998);
  return threeWeightFit(s, model, kDampGrid, unscaled, nullptr, 4);
}

// Starts at 1 for the first lead and adds c squared for each further one, where c is a + a * g *
// (p + ... + p^j). With a = 0.5, g = 0.4, p = 0.5 and h = 3, c is 0.6 then 0.65, giving 1.7825.
double esmDampTrendMultiplier(double a, double g, double p, int32_t h) {
  if (std::fabs(a) > 1e100 || std::fabs(g) > 1e100 || std::fabs(p) > 1e100) return kHuge;
  const bool undamped = std::fabs(p - 1) < kEsmTiny;
  double m = 1, power = 1;
  for (int32_t j = 1; j <= h - 1; ++j) {
    double c;
    if (undamped) {
      // With p at 1 the geometric sum is just j; the other form would divide by 0.
      c = a + j * a * g;
    } else {
      if (std::fabs(power) > 1e200) return kHuge;
      power *= p;
      c = a + a * g * p * (1 - power) / (1 - p);
    }
    m = saturatedAdd(m, saturatedSquare(c));
  }
  return m;
}

// With statesReady, *level and *trend already describe the time before index 0; otherwise they are
// start values and are backcast first. On kOk they hold the states after lastFitted, not those of
// the leads.
EsmStatus esmForecastDampTrend(const double* y, const uint8_t* mask, double scale, int32_t n, double a, double g,
                               double p, double* level, double* trend, int32_t firstRow, int32_t lastFitted,
                               int32_t lead, double variance, double alpha, int32_t statesReady,
                               double* residualVariance, double* rows) {
  if (n < 1) return EsmStatus::kTooFew;
  if (std::fabs(a) > kEsmStateBound || std::fabs(g) > kEsmStateBound || std::fabs(p) > kEsmStateBound)
    return EsmStatus::kOverflow;
  double z, half, se;
  inSampleBand(variance, alpha, &z, &half, &se);
  double l = *level, t = *trend;
  if (missing(l) || missing(t)) return EsmStatus::kTooFew;
  if (!statesReady && backcast(y, mask, n, scale, a, g, p, &l, &t) != EsmStatus::kOk)
    return *level = *trend = kMissing, EsmStatus::kOverflow;
  double sum = 0;
  int32_t gaps = 0;
  for (int32_t i = 0; i <= lastFitted; ++i) {
    double f, e = kMissing;
    if (mask[i]) {
      ++gaps;
      double pt;
      if (!product(p, t, &pt)) return *level = *trend = kMissing, EsmStatus::kOverflow;
      f = l + pt;
      l = f;
      t = pt;
    } else {
      if (!fine(l, t, p, scale, &f)) return *level = *trend = kMissing, EsmStatus::kOverflow;
      e = f - y[i];
      update(&l, &t, a, g, p, f, y[i]);
      sum = saturatedAdd(sum, saturatedSquare(e));
    }
    if (rows && i >= firstRow) {
      double* row = rows + (i - firstRow) * 8;
      writeRow(row, y[i], f, half, e, se, l);
      row[kRowTrend] = t;
    }
  }
  *level = l;
  *trend = t;
  const int32_t m = n - gaps;
  if (m < 1) return EsmStatus::kTooFew;
  // One degree of freedom goes to each of the three weights: 10 values with a sum of 14 give 14 /
  // 7 = 2. With three values or fewer the sum stays undivided.
  const double residual = m > 3 ? sum / (m - 3) : sum;
  if (residualVariance) *residualVariance = residual;
  const double v = !missing(variance) && variance > 0 ? variance : residual;
  double lk = l, tk = t;
  for (int32_t k = 1; k <= lead; ++k) {
    // The trend shrinks by p before each addition, so level 10, trend 4 and p = 0.5 forecast 12,
    // 13, 13.5.
    if (!product(p, tk, &tk) || std::fabs(tk) > kEsmStateBound || std::fabs(lk) > kEsmStateBound)
      return EsmStatus::kOverflow;
    lk += tk;
    const double gse = leadStdError(esmDampTrendMultiplier(a, g, p, k), v);
    if (rows) {
      // Leads follow directly after the fitted rows: firstRow 0 and lastFitted 9 put k = 1 in row
      // 10.
      double* row = rows + (lastFitted + k - firstRow) * 8;
      writeRow(row, kMissing, lk, missing(gse) ? kMissing : z * gse, kMissing, gse, lk);
      row[kRowTrend] = tk;
    }
  }
  return EsmStatus::kOk;
}

}  // namespace qtx
