// Seasonal smoothing without a trend: a level plus one component per season (SEASONAL), or a
// level times one factor per season (MULTSEASONAL), with the weights LEVEL (alpha) and SEASON
// (delta). The states are indexed by the calendar season position of each observation.
#include <algorithm>
#include <cmath>

#include "host/module.h"
#include "host/services.h"
#include "smoothing/esm_internal.h"

namespace qtx {
namespace esm {
namespace {

// Pairs (alpha, delta) that fitSeasonal hands to twoWeightFit; the column order must match the
// model's slots, level then season. Each pair keeps delta * (1 - alpha) above zero, the smallest
// being 0.01 for {0.9, 0.1}.
const double kSeasonalGrid[20][2] = {
    {0.1, 0.5}, {0.1, 0.4}, {0.2, 0.5}, {0.1, 0.3}, {0.2, 0.4}, {0.3, 0.5}, {0.1, 0.2},
    {0.2, 0.3}, {0.3, 0.4}, {0.4, 0.5}, {0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}, {0.4, 0.4},
    {0.5, 0.5}, {0.1, 0.9}, {0.4, 0.9}, {0.6, 0.9}, {0.9, 0.9}, {0.9, 0.1}};

// Within this distance of 0 (additive) or 1 (multiplicative) the seasonal mean counts as already
// normal and normalise changes nothing.
constexpr double kCentreFloor = 1.1368683772161608e-13;

// The stretch a pass runs over.
struct Pass {
  const double* y;
  // Nonzero marks a gap, whose y is not read as an observation.
  const uint8_t* mask;
  // Index of each observation's season in the season arrays, so it must lie in 0..s-1.
  const int32_t* position;
  int32_t n;
  int32_t s;
  // Size of the data, against which step judges an exploding or vanishing prediction.
  double scale;
  bool additive;
};

// One step at a value y (its prediction for a gap); prediction and error come back. The
// failing guards leave the level and the component missing.
EsmStatus step(const Pass& ps, double alpha, double delta, double* l, double* sj, double y, double* p, double* e) {
  if (std::fabs(*l) > kEsmStateBound || std::fabs(*sj) > kEsmStateBound)
    return *l = *sj = kMissing, EsmStatus::kOverflow;
  // Relative to the data's size: with a scale of 1000 a product below 1e-9 counts as not positive.
  const double floor = 1e-12 * ps.scale;
  if (ps.additive) {
    *p = *l + *sj;
    if (*p > kEsmExplosion * ps.scale) return *l = *sj = kMissing, EsmStatus::kOverflow;
    *e = *p - y;
    // The component is updated against the new level, so next comes first and *l is stored last.
    // With l = 100, component 10, y = 120 and both weights 0.5: p = 110, e = -10, next = 105 and
    // the component becomes 12.5. The error is prediction minus observation, the sign the gradient
    // relies on.
    const double next = (1 - alpha) * *l + alpha * (y - *sj);
    *sj = (1 - delta) * *sj + delta * (y - next);
    *l = next;
    return EsmStatus::kOk;
  }
  *p = *l * *sj;
  if (*p < floor) return *l = *sj = kMissing, EsmStatus::kNotPositive;
  if (*p > kEsmExplosion * ps.scale) return *l = *sj = kMissing, EsmStatus::kOverflow;
  *e = *p - y;
  // codedQuotient gives a missing code when the ratio cannot be formed, hence the test after each
  // call.
  const double deseason = codedQuotient(y, *sj);
  if (missing(deseason)) return *l = *sj = kMissing, EsmStatus::kOverflow;
  // With l = 100, factor 1.2, y = 132 and both weights 0.5: the deseasonalised value is 110, next
  // is 105, the target 132 / 105 is about 1.257 and the factor becomes about 1.229.
  const double next = (1 - alpha) * *l + alpha * deseason;
  const double target = codedQuotient(y, next);
  if (missing(target)) return *sj = kMissing, EsmStatus::kOverflow;
  *sj = (1 - delta) * *sj + delta * target;
  *l = next;
  // A season factor is a ratio: its floor does not grow with the data's units.
  return *l < floor || *sj < std::min(floor, 1e-12) ? EsmStatus::kNotPositive : EsmStatus::kOk;
}

// Runs the same recursion from the last value to the first, so that l and season end as the states
// before the first observation. The predictions and errors on the way are dropped.
EsmStatus backward(const Pass& ps, double alpha, double delta, double* l, double* season) {
  for (int32_t t = ps.n - 1; t >= 0; --t) {
    // Skipping is enough: a step fed with its own prediction would leave the level and the
    // component where they are.
    if (ps.mask[t]) continue;
    double p, e;
    if (EsmStatus st = step(ps, alpha, delta, l, &season[ps.position[t]], ps.y[t], &p, &e); st != EsmStatus::kOk)
      return st;
  }
  return EsmStatus::kOk;
}

// Shifts the three parallel arrays by the same offset, so t = 0 is the first value of the stretch.
// The pointers stay the state's own, and s->additive must be set before this is called.
Pass passOf(const EsmState* s) {
  const EsmSpan& sp = s->spans[2];
  return {s->series + sp.first, s->missingMask + sp.first, s->seasonIndex + sp.first, sp.count, s->seasonLength,
          s->maxAbs, s->additive != 0};
}

// Mean squared error at one pair of weights, without derivatives: a backward pass from the start
// states, then a forward pass that sums the errors. It needs no normalise, since that step would
// not change a prediction. On success s->level and s->seasonFactors hold the states after the last
// value.
EsmStatus criterion(EsmState* s, double alpha, double delta, double* mse) {
  const Pass ps = passOf(s);
  if (ps.n < 1) return EsmStatus::kTooFew;
  if (std::fabs(alpha) > kEsmStateBound || std::fabs(delta) > kEsmStateBound) return EsmStatus::kOverflow;
  double l = s->startLevel;
  double* season = s->seasonFactors;
  // Both passes overwrite seasonFactors, so each evaluation has to begin again from the untouched
  // start states.
  for (int32_t j = 0; j < ps.s; ++j) season[j] = s->startSeason[j];
  if (EsmStatus st = backward(ps, alpha, delta, &l, season); st != EsmStatus::kOk) return st;
  double sum = 0;
  int32_t present = 0;
  for (int32_t t = 0; t < ps.n; ++t) {
    if (ps.mask[t]) continue;
    double p, e;
    if (EsmStatus st = step(ps, alpha, delta, &l, &season[ps.position[t]], ps.y[t], &p, &e); st != EsmStatus::kOk)
      return st;
    // Tested before squaring, so that neither the square nor the sum can run out of range.
    if (std::fabs(e) > kBig || sum > kSumLimit) return EsmStatus::kOverflow;
    sum += e * e;
    ++present;
  }
  s->level = l;
  // A stretch of gaps alone ends here, before the division by zero.
  if (present < 1) return EsmStatus::kTooFew;
  *mse = sum / present;
  return EsmStatus::kOk;
}

// Derivatives of the level and of each seasonal state with respect to alpha and delta.
struct Derivs {
  // Index 0 is the derivative by alpha, index 1 by delta; ds follows the same order.
  double dl[2];
  double* ds[2];  // s values each: the estimator's work arrays
};

// One step with its derivative recursion; the row (dp/dalpha, dp/ddelta, e) comes back.
EsmStatus derivStep(const Pass& ps, double alpha, double delta, double* l, double* season, Derivs* d, int32_t j,
                    bool gap, double observed, double* row) {
  double& sj = season[j];
  for (int k = 0; k < 2; ++k)
    if (std::fabs(d->dl[k]) > kBig || std::fabs(d->ds[k][j]) > kBig) return EsmStatus::kOverflow;
  // step overwrites both states, while the formulas below need the values before it as well as the
  // new level.
  const double l0 = *l, s0 = sj;
  // A gap takes its own prediction as the value, which gives an error of about 0 and leaves the
  // level and component in place.
  const double y = gap ? (ps.additive ? l0 + s0 : l0 * s0) : observed;
  double p, e;
  if (EsmStatus st = step(ps, alpha, delta, l, &sj, y, &p, &e); st != EsmStatus::kOk) return st;
  const double l1 = *l;
  double nl[2], ns[2];
  if (ps.additive) {
    row[0] = d->dl[0] + d->ds[0][j];
    row[1] = d->dl[1] + d->ds[1][j];
    // Differentiates next = (1 - alpha) * l + alpha * (y - s). With l0 = 100, s0 = 10, y = 120,
    // alpha = 0.5 and zero derivatives so far, nl[0] = 10: raising alpha by 0.1 lifts the level
    // from 105 to 106.
    nl[0] = (y - l0 - s0) + (1 - alpha) * d->dl[0] - alpha * d->ds[0][j];
    nl[1] = (1 - alpha) * d->dl[1] - alpha * d->ds[1][j];
    // The component depends on the weights through the new level too, so nl must be ready before
    // ns; ns[1] uses l1, not l0.
    ns[0] = (1 - delta) * d->ds[0][j] - delta * nl[0];
    ns[1] = (y - l1 - s0) + (1 - delta) * d->ds[1][j] - delta * nl[1];
  } else {
    row[0] = s0 * d->dl[0] + l0 * d->ds[0][j];
    row[1] = s0 * d->dl[1] + l0 * d->ds[1][j];
    // r is alpha * y / s0^2, the slope of alpha * y / s by the old factor; u below is delta * y /
    // l1^2, the same for the new level. Dividing in two steps lets each quotient be checked.
    const double ys = codedQuotient(y, s0), r = codedQuotient(alpha * ys, s0);
    const double yl = codedQuotient(y, l1);
    if (missing(ys) || missing(r) || missing(yl)) return EsmStatus::kOverflow;
    const double u = codedQuotient(delta * yl, l1);
    if (missing(u)) return EsmStatus::kOverflow;
    nl[0] = ys - l0 + (1 - alpha) * d->dl[0] - r * d->ds[0][j];
    nl[1] = (1 - alpha) * d->dl[1] - r * d->ds[1][j];
    ns[0] = (1 - delta) * d->ds[0][j] - u * nl[0];
    ns[1] = yl - s0 + (1 - delta) * d->ds[1][j] - u * nl[1];
  }
  row[2] = e;
  // Stored only now, because the four formulas above read the old derivatives.
  for (int k = 0; k < 2; ++k) d->dl[k] = nl[k], d->ds[k][j] = ns[k];
  return EsmStatus::kOk;
}

// Re-centres the components (additive) or rescales the factors to mean 1 (multiplicative),
// keeping every prediction.
void normalise(const Pass& ps, double* l, double* season, Derivs* d) {
  // Each term is divided by s before adding, which keeps the sum from overflowing; md is the
  // derivative of the mean.
  double mean = 0, md[2] = {0, 0};
  for (int32_t j = 0; j < ps.s; ++j) {
    mean += season[j] / ps.s;
    md[0] += d->ds[0][j] / ps.s;
    md[1] += d->ds[1][j] / ps.s;
  }
  if (ps.additive) {
    if (std::fabs(mean) < kCentreFloor) return;
    for (int32_t j = 0; j < ps.s; ++j) {
      // Components 3, 1, -1 on a level of 100 become 2, 0, -2 on 101, so the sums stay 103, 101
      // and 99.
      season[j] -= mean;
      d->ds[0][j] -= md[0];
      d->ds[1][j] -= md[1];
    }
    *l += mean;
    d->dl[0] += md[0];
    d->dl[1] += md[1];
    return;
  }
  // A mean of about zero cannot serve as a divisor, so those factors stay as they are.
  if (std::fabs(1 - mean) < kCentreFloor || std::fabs(mean) <= kEsmTiny) return;
  for (int32_t j = 0; j < ps.s; ++j) {
    season[j] /= mean;
    // Quotient rule, with season[j] already divided by the mean: swapping these two lines would
    // give a wrong derivative.
    for (int k = 0; k < 2; ++k) d->ds[k][j] = codedQuotient(d->ds[k][j] - season[j] * md[k], mean);
  }
  // Product rule on mean * level, so it needs the level before it is rescaled below.
  for (int k = 0; k < 2; ++k) d->dl[k] = mean * d->dl[k] + *l * md[k];
  *l *= mean;
}

// The callback twoWeightFit receives through the model. It makes the same two passes as criterion
// but carries derivatives along, normalises between them, and fills the trial point with the
// error, the gradient and the directions.
EsmStatus derivatives(EsmState* s, TrialPoint* pt, double lambda, void* context) {
  const Pass ps = passOf(s);
  const double alpha = pt->w[0], delta = pt->w[1];
  if (ps.n < 1) return EsmStatus::kTooFew;
  if (std::fabs(alpha) > kEsmStateBound || std::fabs(delta) > kEsmStateBound) return EsmStatus::kOverflow;
  // Must hold 2 * s doubles: the first half for the derivatives by alpha, the second for those by
  // delta.
  auto* work = static_cast<double*>(context);
  Derivs d{{0, 0}, {work, work + ps.s}};
  double l = s->startLevel;
  double* season = s->seasonFactors;
  // The start states do not depend on the weights, so their derivatives begin at zero.
  for (int32_t j = 0; j < ps.s; ++j) season[j] = s->startSeason[j], d.ds[0][j] = d.ds[1][j] = 0;
  double row[3];
  for (int32_t t = ps.n - 1; t >= 0; --t)
    if (EsmStatus st = derivStep(ps, alpha, delta, &l, season, &d, ps.position[t], ps.mask[t] != 0, ps.y[t], row);
        st != EsmStatus::kOk)
      return st;
  normalise(ps, &l, season, &d);
  for (int k = 0; k < 2; ++k)
    for (int32_t j = 0; j < ps.s; ++j)
      if (missing(d.ds[k][j])) return EsmStatus::kOverflow;
  // The states before the first value, saved after normalising and before the forward pass moves
  // them.
  s->initialLevel = l;
  for (int32_t j = 0; j < ps.s; ++j) s->initialSeason[j] = season[j];
  // Packed symmetric 3 by 3 sums of products of (dp/dalpha, dp/ddelta, e): entry (2, 2) is the sum
  // of squared errors, and entries (0, 2) and (1, 2) give the gradient.
  double m[6] = {0, 0, 0, 0, 0, 0};
  const bool standing = numInStandingState();
  int32_t gaps = 0;
  for (int32_t t = 0; t < ps.n; ++t) {
    if (ps.mask[t]) ++gaps;
    if (EsmStatus st = derivStep(ps, alpha, delta, &l, season, &d, ps.position[t], ps.mask[t] != 0, ps.y[t], row);
        st != EsmStatus::kOk)
      return st;
    for (double v : row)
      if (std::fabs(v) > kBig) return EsmStatus::kOverflow;
    numPackedRank1AddShort(row, 3, m, standing);
    for (double v : m)
      if (std::fabs(v) > kBig) return EsmStatus::kOverflow;
  }
  s->level = l;
  const int32_t used = ps.n - gaps;
  if (used < 1) return EsmStatus::kTooFew;
  pt->usedCount = used;
  pt->missingResiduals = gaps;
  pt->mse = m[numPackedIndex(2, 2)] / used;
  pt->gradient[0] = 2 * m[numPackedIndex(0, 2)] / ps.n;
  pt->gradient[1] = 2 * m[numPackedIndex(1, 2)] / ps.n;
  pt->gradient[2] = 0;
  static const int32_t slots[2] = {kSlotLevel, kSlotSeason};
  twoWeightDirections(s, slots, m, pt, lambda);
  return EsmStatus::kOk;
}

int32_t stable(const EsmState* s, const double* w) { return esmSeasonalStable(s->seasonLength, w[0], w[1]); }

// Places the decomposition's components, counted from the stretch's first season, at their
// calendar positions; a missing one takes the given value.
void rotate(const double* components, int32_t s, int32_t firstPosition, double factor, double absent,
            double* season) {
  for (int32_t k = 0; k < s; ++k) {
    // The second remainder brings a negative position into range. With s = 4 and a first position
    // of 3, components 0, 1, 2, 3 go to seasons 3, 0, 1, 2.
    const int32_t j = ((firstPosition + k) % s + s) % s;
    season[j] = missing(components[k]) ? absent : components[k] * factor;
  }
}

// Index 0 is not considered, so a series whose only value is its first one yields -1.
int32_t lastUsable(const uint8_t* mask, int32_t m) {
  for (int32_t j = m - 1; j >= 1; --j)
    if (!mask[j]) return j;
  return -1;
}

}  // namespace

EsmStatus seasonalCriterion(EsmState* s, double alpha, double delta, double* mse) {
  return criterion(s, alpha, delta, mse);
}

}  // namespace esm

using namespace esm;

int32_t esmSeasonalStable(int32_t s, double alpha, double delta) {
  if (std::fabs(alpha) > 1e100 || std::fabs(delta) > 1e100) return 0;
  // With s = 12, alpha = 0.2 and delta = 0.3, g is 0.24 and the three tests see 0.24, 2.64 and
  // 1.56: stable. A delta of 0 or an alpha of 1 makes g zero and fails.
  const double g = delta * (1 - alpha);
  return g > kEpsilon && s * alpha + g > kEpsilon && 2 - alpha - g > kEpsilon ? 1 : 0;
}

EsmStatus esmStartSeasonal(const double* values, const uint8_t* mask, int32_t m, int32_t s, int32_t firstPosition,
                           int32_t additive, double* level, double* season) {
  const int32_t b = lastUsable(mask, m);
  if (b < 0) return EsmStatus::kTooFew;
  *level = values[b];
  // Neutral components first, so the outputs are filled even when the decomposition gives nothing
  // to use.
  for (int32_t j = 0; j < s; ++j) season[j] = additive ? 0 : 1;
  HostPool* pool = hostContext()->defaultPool;
  auto* work = static_cast<double*>(hostPoolAlloc(pool, s * static_cast<int64_t>(sizeof(double)), kPoolFlagsWork4));
  if (!work) return EsmStatus::kOutOfMemory;
  double fitted;
  const DecompStatus status = additive ? esmInitialStates(values, mask, m, s, &fitted, nullptr, nullptr, work, nullptr)
                                       : esmInitialStatesMult(values, mask, m, s, &fitted, nullptr, work);
  if (status == DecompStatus::kFitted) {
    rotate(work, s, firstPosition, 1, additive ? 0 : 1, season);
  } else if (status == DecompStatus::kFittedShort && additive) {
    *level = fitted;
    rotate(work, s, firstPosition, 1, 0, season);
  } else if (status == DecompStatus::kFittedShort) {
    // Level times factor keeps the decomposition's; a last value of about 0 keeps factors 1.
    if (std::fabs(*level) > kEsmTiny && !missing(fitted)) {
      // With a last value of 50 and a fitted level of 60, r is 1.2; a factor of 0.9 is stored as
      // 1.08, and 50 * 1.08 equals 60 * 0.9. A missing factor becomes r itself, as if it were 1.
      const double r = fitted / *level;
      rotate(work, s, firstPosition, r, r, season);
    }
  }
  hostPoolFree(pool, work, -1);
  return startStatusOf(status);
}

namespace {

EsmStatus fitSeasonal(EsmState* s) {
  HostPool* pool = hostContext()->defaultPool;
  auto* work = static_cast<double*>(
      hostPoolAlloc(pool, 2 * static_cast<int64_t>(s->seasonLength) * sizeof(double), kPoolFlagsZero));
  // A pending host condition counts as a failure even when the block was handed out, so the block
  // is released first.
  if (!work || hostConditionPending() != 0) {
    if (work) hostPoolFree(pool, work, -1);
    return EsmStatus::kOutOfMemory;
  }
  // One model serves both forms, as derivatives reads the form from s->additive.
  static const TwoWeightModel model{{kSlotLevel, kSlotSeason}, derivatives, stable};
  const EsmStatus status = twoWeightFit(s, model, kSeasonalGrid, work, s->seasonLength + 2);
  hostPoolFree(pool, work, -1);
  return status;
}

}  // namespace

EsmStatus esmFitSeasonal(EsmState* s) {
  // Set before fitting, because passOf copies it into each pass.
  s->additive = 1;
  return fitSeasonal(s);
}

EsmStatus esmFitMultSeasonal(EsmState* s) {
  s->additive = 0;
  return fitSeasonal(s);
}

// Closed form of 1 plus the sum over i = 1..h-1 of c^2, where c is alpha, plus g when i is a
// multiple of s. With s = 4, h = 6, alpha = 0.5 and delta = 0.2: g = 0.1, one season is complete,
// and 1 + 1.25 + 0.11 = 2.36.
double esmSeasonalMultiplier(double alpha, double delta, int32_t s, int32_t h) {
  if (std::fabs(alpha) > 1e100 || std::fabs(delta) > 1e100) return kHuge;
  const double g = (1 - alpha) * delta;
  // Whole completed seasons: the model's own weights add g (2 alpha + g) once a season.
  const int32_t seasons = (h - 1) / s;
  return saturatedAdd(saturatedAdd(1, saturatedSquare(alpha) * (h - 1)), seasons * g * (2 * alpha + g));
}

EsmStatus esmForecastSeasonalModel(const double* y, const uint8_t* mask, double scale, int32_t n, int32_t s,
                                   int32_t additive, double alpha, double delta, double* level, double* season,
                                   const int32_t* position, int32_t firstRow, int32_t lastIndex, int32_t lead,
                                   double variance, double significance, int32_t fromFitStart, double* mse,
                                   double* rows) {
  if (n < 1) return EsmStatus::kTooFew;
  if (std::fabs(alpha) > kEsmStateBound || std::fabs(delta) > kEsmStateBound) return EsmStatus::kOverflow;
  const Pass ps{y, mask, position, n, s, scale, additive != 0};
  double z, half, sd0;
  inSampleBand(variance, significance, &z, &half, &sd0);
  double l = *level;
  // With fromFitStart set, level and season already are the states before the first value;
  // otherwise the backward pass has to produce them. Both arguments are updated in place.
  if (!fromFitStart)
    if (EsmStatus st = backward(ps, alpha, delta, &l, season); st != EsmStatus::kOk) return *level = l, st;
  double sum = 0;
  int32_t gaps = 0;
  for (int32_t t = 0; t <= lastIndex; ++t) {
    const int32_t j = position[t];
    double p, e = kMissing;
    if (mask[t]) {
      ++gaps;
      // A gap is predicted from the current states, which do not move, and its error stays
      // missing.
      p = additive ? l + season[j] : l * season[j];
    } else {
      double err;
      if (EsmStatus st = step(ps, alpha, delta, &l, &season[j], y[t], &p, &err); st != EsmStatus::kOk)
        return *level = l, st;
      e = err;
      sum = saturatedAdd(sum, saturatedSquare(e));
    }
    // Rows before firstRow are not written, yet their steps still move the states and add to the
    // sum.
    if (rows && t >= firstRow) {
      double* row = rows + (t - firstRow) * 8;
      writeRow(row, y[t], p, half, e, sd0, l);
      // The trend column carries the seasonal component here, taken after the step like the level.
      row[kRowTrend] = season[j];
    }
  }
  *level = l;
  const int32_t present = n - gaps;
  if (present < 1) return EsmStatus::kTooFew;
  // Two degrees of freedom go to the weights: 12 present values with a sum of 50 give 5. With one
  // or two values the plain sum stands in.
  const double residual = present > 2 ? sum / (present - 2) : sum;
  if (mse) *mse = residual;
  const double v = !missing(variance) && variance > 0 ? variance : residual;
  const int32_t last = position[lastIndex];
  const double g = (1 - alpha) * delta;
  // Not used at h = 1: the inner loop is then empty and the width is formed directly.
  double previousHalf = kMissing;
  for (int32_t h = 1; h <= lead; ++h) {
    const int32_t j = (last + h) % s;
    const double p = additive ? l + season[j] : l * season[j];
    double se, halfWidth;
    if (additive) {
      se = leadStdError(esmSeasonalMultiplier(alpha, delta, s, h), v);
      halfWidth = missing(se) ? kMissing : z * se;
    } else {
      // The factors' ratios weight the model's coefficients; a ratio that cannot be formed
      // ends the sum and its code stands for the standard error.
      double m = 1;
      bool formed = true;
      for (int32_t i = 1; i <= h - 1 && formed; ++i) {
        // j - i can reach back several seasons: with s = 4, j = 1 and i = 6, the remainder of -5
        // is -1 and k becomes 3.
        const int32_t k = ((j - i) % s + s) % s;
        const double ratio = codedQuotient(season[j], season[k]);
        if (missing(ratio)) {
          formed = false;
          se = ratio;
          break;
        }
        // A past error reaches the forecast through the level at each lag, and through the same
        // season's factor at whole multiples of s. With equal factors the ratios are 1 and m
        // matches esmSeasonalMultiplier.
        const double c = alpha + (i % s == 0 ? g : 0);
        // Tests the product before forming it; the check that |c| exceeds 1 keeps kHuge / |c| from
        // overflowing itself.
        const bool overflows = std::fabs(c) > 1 && std::fabs(ratio) > kHuge / std::fabs(c);
        m = saturatedAdd(m, overflows ? kHuge : saturatedSquare(ratio * c));
      }
      if (formed) se = leadStdError(m, v);
      // When a ratio fails, the band keeps the half width of the previous lead.
      halfWidth = formed ? (missing(se) ? kMissing : z * se) : previousHalf;
    }
    if (rows) {
      // Forecast rows follow directly after the row of lastIndex, so the buffer must reach
      // lastIndex + lead - firstRow.
      double* row = rows + (lastIndex + h - firstRow) * 8;
      writeRow(row, kMissing, p, halfWidth, kMissing, se, l);
      row[kRowTrend] = season[j];
    }
    previousHalf = halfWidth;
  }
  return EsmStatus::kOk;
}

}  // namespace qtx
