// Winters smoothing: level, trend and one seasonal state per season position, added to level
// plus trend (ADDWINTERS) or multiplying it (WINTERS), with the weights LEVEL, TREND and
// SEASON estimated by the three-weight machinery.
#include <algorithm>
#include <cmath>
#include <vector>

#include "host/module.h"
#include "host/services.h"
#include "smoothing/esm_internal.h"

namespace qtx {
namespace esm {
namespace {

// Runs the Winters recursion for fitting and for forecasting. esmStartWinters sets states at the
// end of the series; a backward pass carries them to its beginning, and a forward pass from there
// yields the one-step errors. fitWinters hands derivatives, stable and trialError to
// threeWeightFit, which tries the rows of this grid (level, trend and season weight) through the
// criterion and then iterates. update holds the recursion for all of these passes, so a change
// there reaches the criterion, the derivatives and the forecast alike. esmForecastWinters writes
// the in-sample rows and then the leads with their standard errors.
const double kWintersGrid[20][3] = {
    {0.1, 0.01, 0.2}, {0.1, 0.05, 0.4}, {0.2, 0.01, 0.4}, {0.1, 0.1, 0.2},  {0.2, 0.05, 0.2},
    {0.3, 0.01, 0.2}, {0.1, 0.15, 0.4}, {0.2, 0.1, 0.4},  {0.3, 0.05, 0.4}, {0.4, 0.01, 0.4},
    {0.1, 0.25, 0.6}, {0.2, 0.15, 0.2}, {0.3, 0.1, 0.2},  {0.4, 0.05, 0.2}, {0.5, 0.01, 0.2},
    {0.1, 0.9, 0.8},  {0.4, 0.6, 0.6},  {0.6, 0.4, 0.4},  {0.9, 0.1, 0.4},  {0.9, 0.9, 0.6}};

// How near the seasonal mean must be to its neutral value, 0 for additive and 1 for
// multiplicative, for normalise to leave the states alone.
constexpr double kCentreFloor = 1.1368683772161608e-13;

// A borrowed view of the series: it owns none of its arrays. position gives each row's slot among
// the p seasonal states, and scale is the size of the data against which the positivity floor and
// the explosion limit are set.
struct Pass {
  const double* y;
  const uint8_t* mask;
  const int32_t* position;
  int32_t n;
  int32_t p;
  double scale;
  bool additive;
};

// One update at value y; prediction and error come back, the failures leave L, T and the
// seasonal state missing. ratios, when given, receives y over the old season and y over the new
// level (the multiplicative model's quotients, which its derivatives use again).
EsmStatus update(const Pass& ps, double a, double g, double d, double* l, double* t, double* s, double y, double* f,
                 double* e, double* ratios = nullptr) {
  auto fail = [&](EsmStatus status) {
    *l = *t = *s = kMissing;
    return status;
  };
  // The states are bounded before any arithmetic, so that the sums and products below start from
  // values of limited size.
  if (std::fabs(*l) > kEsmStateBound || std::fabs(*t) > kEsmStateBound || std::fabs(*s) > kEsmStateBound)
    return fail(EsmStatus::kOverflow);
  const double h = *l + *t;
  *f = ps.additive ? h + *s : h * *s;
  // For data of size 1000 a multiplicative prediction under 1e-9 counts as not positive.
  const double floor = 1e-12 * ps.scale;
  if (!ps.additive && *f < floor) return fail(EsmStatus::kNotPositive);
  if (*f > kEsmExplosion * ps.scale) return fail(EsmStatus::kOverflow);
  *e = *f - y;
  const double deseason = ps.additive ? y - *s : codedQuotient(y, *s);
  if (missing(deseason)) return fail(EsmStatus::kOverflow);
  // Additive example with a 0.2, g 0.1, d 0.5, level 100, trend 2, season 5 and y 111: h is 102,
  // the prediction 107, the error -4. The new level is 0.2 * 106 + 0.8 * 102 = 102.8, the trend
  // 0.9 * 2 + 0.1 * 2.8 = 2.08, and the season 0.5 * 8.2 + 0.5 * 5 = 6.6. The trend needs the old
  // level and the season the new one, so the states are written only after all three parts are
  // known.
  const double nl = a * deseason + (1 - a) * h;
  const double nt = (1 - g) * *t + g * (nl - *l);
  const double target = ps.additive ? y - nl : codedQuotient(y, nl);
  if (missing(target)) {
    *s = kMissing;
    // On this exit only the seasonal state goes missing; level and trend still hold their values
    // from before the update.
    return EsmStatus::kOverflow;
  }
  if (ratios) ratios[0] = deseason, ratios[1] = target;
  *l = nl;
  *t = nt;
  *s = d * target + (1 - d) * *s;
  // A season factor is a ratio: its floor does not grow with the data's units.
  if (!ps.additive && (*l < floor || *s < std::min(floor, 1e-12))) return EsmStatus::kNotPositive;
  return EsmStatus::kOk;
}

// Runs the recursion from the last row to the first, with the trend in reversed time, then turns
// it round. The extra step before the sign change puts the level one period ahead of the data: a
// level of 100 and a reversed trend of -2 become 98 and 2, so the first forward prediction starts
// from 100 again.
EsmStatus backcast(const Pass& ps, double a, double g, double d, double* l, double* t, double* season) {
  for (int32_t i = ps.n - 1; i >= 0; --i) {
    if (ps.mask[i]) {
      *l += *t;
      // A gap moves the level along the trend and leaves the trend and the seasonal state
      // untouched.
      continue;
    }
    double f, e;
    if (EsmStatus st = update(ps, a, g, d, l, t, &season[ps.position[i]], ps.y[i], &f, &e); st != EsmStatus::kOk)
      return st;
  }
  *l += *t;
  *t = -*t;
  return EsmStatus::kOk;
}

// Points into the state's arrays at the start of the third span. Series, mask and season index are
// shifted alike so that row i means the same observation in all three.
Pass passOf(const EsmState* s) {
  const EsmSpan& sp = s->spans[2];
  return {s->series + sp.first, s->missingMask + sp.first, s->seasonIndex + sp.first, sp.count, s->seasonLength,
          s->maxAbs, s->additive != 0};
}

// Works directly in s->seasonFactors and leaves the final level and trend in s, so each call
// overwrites the states of the one before. mse is written only on success.
EsmStatus evaluate(EsmState* s, double a, double g, double d, double* mse) {
  const Pass ps = passOf(s);
  if (ps.n < 1) return EsmStatus::kTooFew;
  if (std::fabs(a) > kEsmStateBound || std::fabs(g) > kEsmStateBound || std::fabs(d) > kEsmStateBound)
    return EsmStatus::kOverflow;
  double l = s->startLevel, t = s->startTrend;
  if (missing(l) || missing(t)) return EsmStatus::kTooFew;
  double* season = s->seasonFactors;
  for (int32_t j = 0; j < ps.p; ++j) season[j] = s->startSeason[j];
  if (EsmStatus st = backcast(ps, a, g, d, &l, &t, season); st != EsmStatus::kOk) return st;
  double sum = 0;
  int32_t gaps = 0;
  for (int32_t i = 0; i < ps.n; ++i) {
    if (ps.mask[i]) {
      ++gaps;
      l += t;
      continue;
    }
    double f, e;
    if (EsmStatus st = update(ps, a, g, d, &l, &t, &season[ps.position[i]], ps.y[i], &f, &e); st != EsmStatus::kOk)
      return st;
    // sum is tested before the new square is added, and the error is capped first, so the square
    // stays bounded.
    if (std::fabs(e) > kBig || sum > kSumLimit) return EsmStatus::kOverflow;
    sum += e * e;
  }
  s->level = l;
  s->trend = t;
  // The mean is taken over observed rows only; a span made of gaps alone has no MSE.
  if (ps.n - gaps < 1) return EsmStatus::kTooFew;
  *mse = sum / (ps.n - gaps);
  return EsmStatus::kOk;
}

// First derivatives of the states by the three weights, in the order level, trend, season. The
// seasonal ones need a value per season position and live in the caller's work memory.
struct Derivs {
  double dl[3], dt[3];
  double* ds[3];  // p values each
};

// The derivative pass's update of the states: a gap takes the prediction as its value (y).
inline EsmStatus stateStep(const Pass& ps, const double* w, double* l, double* t, double* s, bool gap, double observed,
                           double* y, double* f, double* e, double* ratios = nullptr) {
  // Feeding the prediction back as y makes the error 0, so the level becomes h while trend and
  // season stay, apart from rounding. Unlike the gap branch in evaluate, a gap here still passes
  // through the checks in update.
  const double h = *l + *t;
  *y = gap ? (ps.additive ? h + *s : h * *s) : observed;
  return update(ps, w[0], w[1], w[2], l, t, s, *y, f, e, ratios);
}

EsmStatus derivStep(const Pass& ps, const double* w, double* l, double* t, double* season, Derivs* d, int32_t j,
                    bool gap, double observed, double* row) {
  const double a = w[0], g = w[1], dw = w[2];
  for (int k = 0; k < 3; ++k)
    if (std::fabs(d->dl[k]) > kBig || std::fabs(d->dt[k]) > kBig || std::fabs(d->ds[k][j]) > kBig)
      return EsmStatus::kOverflow;
  // The old states are saved because stateStep overwrites them, and the derivative formulas need
  // both the old values and the new level.
  const double l0 = *l, t0 = *t, s0 = season[j], h = l0 + t0;
  double y, f, e, ratios[2];
  if (EsmStatus st = stateStep(ps, w, l, t, &season[j], gap, observed, &y, &f, &e, ratios); st != EsmStatus::kOk)
    return st;
  const double l1 = *l;
  double nl[3], nt[3], ns[3];
  if (ps.additive) {
    // row receives the derivative of the prediction by each weight; it must use the derivatives
    // from before this observation, as the prediction did.
    for (int k = 0; k < 3; ++k) row[k] = d->dl[k] + d->dt[k] + d->ds[k][j];
    // The product rule on a * (y - s) + (1 - a) * h: the first bracket comes from a itself, the
    // rest from the states' own dependence on the weights. Only the derivative by a has that
    // bracket for the level, and only the one by the season weight has its counterpart in ns.
    nl[0] = (y - s0 - h) - a * d->ds[0][j] + (1 - a) * (d->dl[0] + d->dt[0]);
    nl[1] = -a * d->ds[1][j] + (1 - a) * (d->dl[1] + d->dt[1]);
    nl[2] = -a * d->ds[2][j] + (1 - a) * (d->dl[2] + d->dt[2]);
    ns[0] = (1 - dw) * d->ds[0][j] - dw * nl[0];
    ns[1] = (1 - dw) * d->ds[1][j] - dw * nl[1];
    ns[2] = (y - l1 - s0) - dw * nl[2] + (1 - dw) * d->ds[2][j];
  } else {
    // y / s0 and y / l1 as the update formed them (never missing once it went through).
    const double r = ratios[0], q = missing(r) ? kMissing : codedQuotient(r * a, s0);
    // q and v are the factors by which a change in the old season lowers the new level and a
    // change in the new level lowers the new season: a * y / s0^2 and dw * y / l1^2. They are
    // built from the quotients, without squaring a state.
    const double u = ratios[1], v = missing(u) ? kMissing : codedQuotient(u * dw, l1);
    if (missing(r) || missing(q) || missing(u) || missing(v)) return EsmStatus::kOverflow;
    for (int k = 0; k < 3; ++k) row[k] = (d->dl[k] + d->dt[k]) * s0 + d->ds[k][j] * h;
    nl[0] = r - h + (1 - a) * (d->dl[0] + d->dt[0]) - q * d->ds[0][j];
    nl[1] = (1 - a) * (d->dl[1] + d->dt[1]) - q * d->ds[1][j];
    nl[2] = (1 - a) * (d->dl[2] + d->dt[2]) - q * d->ds[2][j];
    ns[0] = (1 - dw) * d->ds[0][j] - v * nl[0];
    ns[1] = (1 - dw) * d->ds[1][j] - v * nl[1];
    ns[2] = u - s0 + (1 - dw) * d->ds[2][j] - v * nl[2];
  }
  for (int k = 0; k < 3; ++k) nt[k] = (1 - g) * d->dt[k] + g * (nl[k] - d->dl[k]);
  // The trend weight's direct effect: the change in level less the old trend.
  nt[1] += l1 - l0 - t0;
  row[3] = e;
  // Stored last, since the formulas above still read the old derivatives.
  for (int k = 0; k < 3; ++k) d->dl[k] = nl[k], d->dt[k] = nt[k], d->ds[k][j] = ns[k];
  return EsmStatus::kOk;
}

// Centres the seasonal states after the backcast, and their derivatives when d is given.
void normalise(const Pass& ps, double* l, double* t, double* season, Derivs* d) {
  // Shifts the seasonal mean into the level, which leaves the predictions unchanged apart from
  // rounding. Additive seasons 3 and 5 with level 100 become -1 and 1 with level 104.
  double mean = 0, md[3] = {0, 0, 0};
  for (int32_t j = 0; j < ps.p; ++j) {
    mean += season[j] / ps.p;
    if (d)
      for (int k = 0; k < 3; ++k) md[k] += d->ds[k][j] / ps.p;
  }
  if (ps.additive) {
    if (std::fabs(mean) < kCentreFloor) return;
    for (int32_t j = 0; j < ps.p; ++j) {
      season[j] -= mean;
      if (d)
        for (int k = 0; k < 3; ++k) d->ds[k][j] -= md[k];
    }
    *l += mean;
    if (d)
      for (int k = 0; k < 3; ++k) d->dl[k] += md[k];
    return;
  }
  // Seasons 1.8 and 2.2 have mean 2 and become 0.9 and 1.1, while level 100 and trend 1 become 200
  // and 2: 101 * 1.8 and 202 * 0.9 are both 181.8. A mean of almost 0 cannot be divided by, so the
  // states then stay.
  if (std::fabs(1 - mean) < kCentreFloor || std::fabs(mean) <= kEsmTiny) return;
  for (int32_t j = 0; j < ps.p; ++j) {
    season[j] /= mean;
    // Quotient rule written with the season already divided by the mean, so the division above
    // must come first.
    if (d)
      for (int k = 0; k < 3; ++k) d->ds[k][j] = codedQuotient(d->ds[k][j] - season[j] * md[k], mean);
  }
  if (d)
    for (int k = 0; k < 3; ++k) {
      // Uses the level and trend from before scaling; they are multiplied only after this loop.
      d->dl[k] = mean * d->dl[k] + *l * md[k];
      d->dt[k] = mean * d->dt[k] + *t * md[k];
    }
  *l *= mean;
  *t *= mean;
}

// Computes the MSE, gradient and search directions at pt's weights. context must hold 3 * p
// doubles. The order is fixed: backward pass, centring, reversal of time, forward pass,
// directions. The states it leaves in s belong to these weights, which is why the fit may call it
// once more at the end.
EsmStatus derivatives(EsmState* s, TrialPoint* pt, double lambda, void* context) {
  const Pass ps = passOf(s);
  for (double w : pt->w)
    if (std::fabs(w) > kEsmStateBound) return EsmStatus::kOverflow;
  if (ps.n < 1) return EsmStatus::kTooFew;
  auto* work = static_cast<double*>(context);
  Derivs d{{0, 0, 0}, {0, 0, 0}, {work, work + ps.p, work + 2 * ps.p}};
  double l = s->startLevel, t = s->startTrend;
  if (missing(l) || missing(t)) return EsmStatus::kTooFew;
  double* season = s->seasonFactors;
  for (int32_t j = 0; j < ps.p; ++j) {
    season[j] = s->startSeason[j];
    // The starting states do not depend on the weights, so their derivatives begin at 0; this also
    // clears what an earlier call or trialError left in the buffer.
    for (int k = 0; k < 3; ++k) d.ds[k][j] = 0;
  }
  double row[4];
  // The backward pass moves states and derivatives together; what it puts in row is not
  // accumulated.
  for (int32_t i = ps.n - 1; i >= 0; --i)
    if (EsmStatus st = derivStep(ps, pt->w, &l, &t, season, &d, ps.position[i], ps.mask[i] != 0, ps.y[i], row);
        st != EsmStatus::kOk)
      return st;
  normalise(ps, &l, &t, season, &d);
  // The division in normalise can yield a missing value, which must not enter the forward pass.
  for (int k = 0; k < 3; ++k)
    for (int32_t j = 0; j < ps.p; ++j)
      if (missing(d.ds[k][j])) return EsmStatus::kOverflow;
  l += t;
  t = -t;
  for (int k = 0; k < 3; ++k) {
    // The same reversal as for the states, so the level's derivative must take the trend's before
    // that one changes sign.
    d.dl[k] += d.dt[k];
    d.dt[k] = -d.dt[k];
  }
  // The states from which the forward pass starts are kept as well as those at its end.
  s->initialLevel = l;
  s->initialTrend = t;
  for (int32_t j = 0; j < ps.p; ++j) s->initialSeason[j] = season[j];
  // Packed 4 x 4 sums of products of row, with the error as fourth column, so element (3, 3) is
  // the sum of squared errors.
  double m[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const bool standing = numInStandingState();
  int32_t gaps = 0;
  for (int32_t i = 0; i < ps.n; ++i) {
    if (ps.mask[i]) ++gaps;
    if (EsmStatus st = derivStep(ps, pt->w, &l, &t, season, &d, ps.position[i], ps.mask[i] != 0, ps.y[i], row);
        st != EsmStatus::kOk)
      return st;
    for (double v : row)
      if (std::fabs(v) > kBig) return EsmStatus::kOverflow;
    numPackedRank1AddShort(row, 4, m, standing);
    for (double v : m)
      if (std::fabs(v) > kBig) return EsmStatus::kOverflow;
  }
  s->level = l;
  s->trend = t;
  const int32_t used = ps.n - gaps;
  if (used < 1) return EsmStatus::kTooFew;
  pt->usedCount = used;
  pt->missingResiduals = gaps;
  pt->mse = m[numPackedIndex(3, 3)] / used;
  // The gradient must be read now, because threeWeightDirections sweeps m in place.
  for (int j = 0; j < 3; ++j) {
    pt->gradient[j] = 2 * m[numPackedIndex(j, 3)] / ps.n;
    pt->inverseDiagonal[j] = m[numPackedIndex(j, j)];
  }
  threeWeightDirections(m, pt, lambda);
  return EsmStatus::kOk;
}

// The derivative pass's MSE alone; the seasonal states run in context (p values).
EsmStatus trialError(const EsmState* s, const double* w, void* context, double* mse) {
  // The seasons run in context, the same memory that derivatives uses for its seasonal
  // derivatives, so s stays unchanged and a rejected trial does not disturb its states.
  const Pass ps = passOf(s);
  for (int k = 0; k < 3; ++k)
    if (std::fabs(w[k]) > kEsmStateBound) return EsmStatus::kOverflow;
  if (ps.n < 1) return EsmStatus::kTooFew;
  double l = s->startLevel, t = s->startTrend;
  if (missing(l) || missing(t)) return EsmStatus::kTooFew;
  auto* season = static_cast<double*>(context);
  for (int32_t j = 0; j < ps.p; ++j) season[j] = s->startSeason[j];
  double y, f, e;
  for (int32_t i = ps.n - 1; i >= 0; --i)
    if (EsmStatus st = stateStep(ps, w, &l, &t, &season[ps.position[i]], ps.mask[i] != 0, ps.y[i], &y, &f, &e);
        st != EsmStatus::kOk)
      return st;
  // Centred here as in derivatives, so that the MSE compared with the accepted point's comes from
  // the same sequence of steps.
  normalise(ps, &l, &t, season, nullptr);
  l += t;
  t = -t;
  double sum = 0;
  int32_t gaps = 0;
  for (int32_t i = 0; i < ps.n; ++i) {
    if (ps.mask[i]) ++gaps;
    if (EsmStatus st = stateStep(ps, w, &l, &t, &season[ps.position[i]], ps.mask[i] != 0, ps.y[i], &y, &f, &e);
        st != EsmStatus::kOk)
      return st;
    if (std::fabs(e) > kBig) return EsmStatus::kOverflow;
    if (e != 0) sum = sum + e * e;
    if (sum > kBig) return EsmStatus::kOverflow;
  }
  if (ps.n - gaps < 1) return EsmStatus::kTooFew;
  *mse = sum / (ps.n - gaps);
  return EsmStatus::kOk;
}

int32_t stable(const EsmState* s, const double* w) { return esmWintersStable(s->seasonLength, w[0], w[1], w[2]); }

}  // namespace

EsmStatus wintersCriterion(EsmState* s, double a, double g, double d, double* mse) { return evaluate(s, a, g, d, mse); }

}  // namespace esm

using namespace esm;

// Returns 1 when the weights satisfy every inequality. With p 12 and weights 0.2, 0.1, 0.5, q is
// 0.4, the sums are 2.8 and 1.4, and g * a = 0.02 lies between 0 and 1.4. A trend weight of 0 or a
// level weight of 1 fails, since g * a or q is then 0. The size limit keeps the products finite.
int32_t esmWintersStable(int32_t p, double a, double g, double d) {
  if (std::fabs(a) > 1e100 || std::fabs(g) > 1e100 || std::fabs(d) > 1e100) return 0;
  const double q = (1 - a) * d;
  return q > kEpsilon && p * a + q > kEpsilon && 2 - a - q > kEpsilon && g * a > kEpsilon && g * a < 2 - a - q ? 1
                                                                                                             : 0;
}

// Gives the states from which the backward pass begins, so they describe the end of the series.
// Without a fit, or when the decomposition yields none, the last present value, trend 0 and
// neutral seasons stand.
EsmStatus esmStartWinters(const double* y, const uint8_t* mask, int32_t n, int32_t p, int32_t firstPosition,
                          int32_t additive, int32_t fit, double* level, double* trend, double* season) {
  int32_t b = n - 1;
  while (b >= 1 && mask[b]) --b;
  // A value at row 0 alone is not enough, and neither is an empty series.
  if (b < 1) return EsmStatus::kTooFew;
  *level = y[b];
  *trend = 0;
  for (int32_t j = 0; j < p; ++j) season[j] = additive ? 0 : 1;
  if (fit != 1) return EsmStatus::kOk;
  HostPool* pool = hostContext()->defaultPool;
  auto* work = static_cast<double*>(hostPoolAlloc(pool, p * static_cast<int64_t>(sizeof(double)), kPoolFlagsWork4));
  if (!work) return EsmStatus::kOutOfMemory;
  double fittedLevel, fittedTrend;
  const DecompStatus status = additive
                                  ? esmInitialStates(y, mask, n, p, &fittedLevel, &fittedTrend, nullptr, work, nullptr)
                                  : esmInitialStatesMult(y, mask, n, p, &fittedLevel, &fittedTrend, work);
  // The fitted trend runs forward in time and is negated, because the backcast walks towards the
  // first row.
  if (decompFitted(status)) {
    *trend = missing(fittedTrend) ? kMissing : -fittedTrend;
    double factor = 1, absent = additive ? 0 : 1;
    // A short fit replaces the additive level. In the multiplicative case the last value stays as
    // the level and the seasons absorb the difference: level 50, fitted level 60 and factor 1.1
    // give 1.1 * 1.2 = 1.32, and 50 * 1.32 = 60 * 1.1 = 66.
    if (status == DecompStatus::kFittedShort && additive) {
      *level = fittedLevel;
    } else if (status == DecompStatus::kFittedShort) {
      // Level times factor keeps the decomposition's; a last value of about 0 keeps the factors.
      factor = std::fabs(*level) > kEsmTiny && !missing(fittedLevel) ? fittedLevel / *level : 1;
      absent = factor;
    }
    for (int32_t k = 0; k < p; ++k) {
      // work counts seasons from the first row, so they are rotated to their positions. The second
      // modulo handles a negative start: -1 with p 12 gives 11.
      const int32_t j = ((firstPosition + k) % p + p) % p;
      season[j] = missing(work[k]) ? absent : work[k] * factor;
    }
  }
  hostPoolFree(pool, work, -1);
  return startStatusOf(status);
}

namespace {

EsmStatus fitWinters(EsmState* s) {
  HostPool* pool = hostContext()->defaultPool;
  auto* work = static_cast<double*>(
      hostPoolAlloc(pool, 3 * static_cast<int64_t>(s->seasonLength) * sizeof(double), kPoolFlagsZero));
  // A pending host condition is handled like a failed allocation, but the memory must then be
  // released first.
  if (!work || hostConditionPending() != 0) {
    if (work) hostPoolFree(pool, work, -1);
    return EsmStatus::kOutOfMemory;
  }
  // The slot order must match the columns of the grid and the order in which w is read by
  // derivStep and trialError.
  static const ThreeWeightModel model{{kSlotLevel, kSlotTrend, kSlotSeason}, derivatives, stable, trialError};
  const bool unscaled = defaultGridBounds(s->bounds[kSlotLevel]) && defaultGridBounds(s->bounds[kSlotTrend]) &&
                        defaultGridBounds(s->bounds[kSlotSeason]);
  // Standard errors need at least p + 2 used values, 14 for a season length of 12; below that they
  // are set missing.
  const EsmStatus status = threeWeightFit(s, model, kWintersGrid, unscaled, work, s->seasonLength + 2);
  hostPoolFree(pool, work, -1);
  return status;
}

}  // namespace

EsmStatus esmFitWinters(EsmState* s) { return fitWinters(s); }

// Variance multiplier of the lead k forecast: 1 plus the squares of the terms for lags 1 to k - 1,
// so lead 1 gives 1. With a 0.2, g 0.1, p 12 and k 3 the terms are 0.22 and 0.24, and the result
// is 1.106.
double esmWintersMultiplier(int32_t p, double a, double g, double d, int32_t k) {
  if (std::fabs(a) > 1e100 || std::fabs(g) > 1e100 || std::fabs(d) > 1e100) return kHuge;
  double m = 1;
  for (int32_t i = 1; i <= k - 1; ++i) m = saturatedAdd(m, saturatedSquare(a + i * a * g + (i % p == 0 ? (1 - a) * d : 0)));
  return m;
}

// Updates level, trend and season in place. rows may be null; otherwise it takes nine doubles per
// row counted from firstRow, with the leads following directly after lastIndex.
EsmStatus esmForecastWinters(const double* y, const uint8_t* mask, double scale, int32_t n, int32_t p, int32_t additive,
                             double a, double g, double d, double* level, double* trend, double* season,
                             const int32_t* position, int32_t firstRow, int32_t lastIndex, int32_t lead,
                             double variance, double significance, int32_t statesReady, double* residualVariance,
                             double* rows) {
  if (n < 1) return EsmStatus::kTooFew;
  if (std::fabs(a) > kEsmStateBound || std::fabs(g) > kEsmStateBound || std::fabs(d) > kEsmStateBound)
    return EsmStatus::kOverflow;
  const Pass ps{y, mask, position, n, p, scale, additive != 0};
  double z, half, sd0;
  inSampleBand(variance, significance, &z, &half, &sd0);
  double l = *level, t = *trend;
  if (missing(l) || missing(t)) return EsmStatus::kTooFew;
  // Unless statesReady is set, the states passed in belong to the end of the series and are first
  // carried back to its beginning.
  if (!statesReady)
    if (EsmStatus st = backcast(ps, a, g, d, &l, &t, season); st != EsmStatus::kOk) return *level = l, *trend = t, st;
  double sum = 0;
  int32_t gaps = 0;
  for (int32_t i = 0; i <= lastIndex; ++i) {
    const int32_t j = position[i];
    double f, e = kMissing;
    if (mask[i]) {
      ++gaps;
      // The level is advanced before the prediction is formed, so f equals the old level plus
      // trend combined with the season. The error stays missing and adds nothing to the sum.
      l += t;
      f = additive ? l + season[j] : l * season[j];
    } else {
      double err;
      if (EsmStatus st = update(ps, a, g, d, &l, &t, &season[j], y[i], &f, &err); st != EsmStatus::kOk)
        return *level = l, *trend = t, st;
      e = err;
      sum = saturatedAdd(sum, saturatedSquare(e));
    }
    // Rows before firstRow still update the states and the sum; they are just not written.
    if (rows && i >= firstRow) {
      double* row = rows + (i - firstRow) * 9;
      writeRow(row, y[i], f, half, e, sd0, l);
      row[kRowTrend] = t;
      row[kRowTrend + 1] = season[j];
    }
  }
  *level = l;
  *trend = t;
  const int32_t present = n - gaps;
  if (present < 1) return EsmStatus::kTooFew;
  // Three degrees of freedom go to the weights; with three or fewer values the plain sum is used.
  const double residual = present > 3 ? sum / (present - 3) : sum;
  if (residualVariance) *residualVariance = residual;
  // The caller's variance is used for the leads only when it is present and positive.
  const double v = !missing(variance) && variance > 0 ? variance : residual;
  int32_t j = position[lastIndex];
  double lk = l;
  // The lead variances grow by one term a step. The multiplicative model weighs the term of lag
  // i by the ratio of the season at the step to the season i back, so the terms are kept summed
  // by the lag's residue modulo p and each step costs at most p, not the whole lead.
  double additiveMultiplier = 1;
  const bool huge = std::fabs(a) > 1e100 || std::fabs(g) > 1e100 || std::fabs(d) > 1e100;
  std::vector<double> byResidue(additive ? 0 : static_cast<size_t>(p), 0.0);
  for (int32_t k = 1; k <= lead; ++k) {
    if ((k & 1023) == 0) hostConditionPending();  // a long lead is interruptible
    j = (j + 1) % p;
    lk += t;
    const double f = additive ? lk + season[j] : lk * season[j];
    double se, halfWidth = kMissing;
    // The term of lag k - 1, first used at step k.
    const int32_t i = k - 1;
    // Step k adds the term of lag k - 1, so the first lead has none and its multiplier stays 1.
    const double c = i >= 1 ? a + i * a * g + (i % p == 0 ? (1 - a) * d : 0) : 0;
    if (additive) {
      if (i >= 1) additiveMultiplier = saturatedAdd(additiveMultiplier, saturatedSquare(c));
      se = leadStdError(huge ? kHuge : additiveMultiplier, v);
    } else {
      if (i >= 1) byResidue[i % p] = saturatedAdd(byResidue[i % p], saturatedSquare(c));
      double m = 1;
      bool formed = true;
      // Lags 1..k-1 in the order they first occur: residues 1..p-1, then 0 (lag p).
      const int32_t last = i < p - 1 ? i : p - 1;
      // With p 4 at step 6, i is 5 and r runs from 1 to 4, giving residues 1, 2, 3, 0; residue 1
      // then holds the terms of lags 1 and 5.
      for (int32_t r = 1; r <= last + (i >= p ? 1 : 0); ++r) {
        const int32_t residue = r % p;
        const int32_t back = ((j - residue) % p + p) % p;
        const double ratio = codedQuotient(season[j], season[back]);
        if (missing(ratio)) {
          formed = false;
          // An unusable season ratio leaves the standard error and the band missing, but the
          // forecast itself is still written.
          se = ratio;
          break;
        }
        const double squared = saturatedSquare(ratio), sum = byResidue[static_cast<size_t>(residue)];
        // The quotient test finds an overflow before multiplying; with a sum of at most 1 the
        // product cannot exceed the squared ratio.
        m = saturatedAdd(m, sum > 1 && squared > kHuge / sum ? kHuge : squared * sum);
      }
      if (formed) se = leadStdError(m, v);
    }
    if (!missing(se)) halfWidth = z * se;
    if (rows) {
      double* row = rows + (lastIndex + k - firstRow) * 9;
      writeRow(row, kMissing, f, halfWidth, kMissing, se, lk);
      row[kRowTrend] = t;
      row[kRowTrend + 1] = season[j];
    }
  }
  return EsmStatus::kOk;
}

}  // namespace qtx
