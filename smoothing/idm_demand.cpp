// Demand forecasts of the two methods from their components' outputs, their rounding, the
// method comparison of BEST, the candidate lists and the small-sample rules.
#include <cmath>

#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/normal.h"
#include "numeric/status.h"
#include "smoothing/idm_model.h"

namespace qtx {
namespace {

// Divisors smaller than this count as zero. As the root of the smallest normal double it also
// keeps p * p from underflowing.
constexpr double kTiny = kNumSqrtDblMin;
// A size forecast up to this limit, divided by an interval of at least kTiny, stays below the
// largest double, so the quotient cannot overflow.
constexpr double kHuge = kNumSqrtDblMax;
// The next double after 1, so a test with >= kAboveOne means strictly more than one period.
constexpr double kAboveOne = 1.0000000000000002;

bool present(double x) { return !numIsNonFinite(x); }

// Floors toward minus infinity: with unit 0.5 the value 7.3 gives 7.0 and -7.3 gives -7.5. A
// missing value passes through unchanged.
double roundDown(double x, double u) {
  if (!present(x)) return x;
  double q = x / u;
  if (numFabs(q) >= 4503599627370496.0) return x;  // already a whole number of units
  return u * std::floor(q);
}

// Mirror of roundDown: 7.3 with unit 0.5 is 14.6 units, which becomes 15 units or 7.5.
double roundUp(double x, double u) {
  if (!present(x)) return x;
  double q = x / u;
  if (numFabs(q) >= 4503599627370496.0) return x;
  return u * std::ceil(q);
}

// Fewer than two values count as constant, an empty block included, so callers that need a value
// must test the count themselves. Equal values give 0 <= 0, which holds. Values that really differ
// have a range larger than their standard deviation, so the relative test fails for them at any
// scale.
bool constantBlock(const IdmDemandSummary& s) {
  if (s.count < 2) return true;
  return present(s.range) && present(s.standardDeviation) && s.range <= 1e-12 * s.standardDeviation;
}

// A missing bound does not limit. The upper bound is applied last and wins if the two cross.
double bounded(double w, const EsmWeightSpec& level) {
  if (present(level.lower) && w < level.lower) w = level.lower;
  if (present(level.upper) && w > level.upper) w = level.upper;
  return w;
}

// Limits, rounding beyond the fit and the error columns of one demand entry.
void finishEntry(IdmState* st, int32_t t, int32_t spanDemands, double f, double s, double z) {
  // The limits need the forecast, its error and the quantile together; if one is missing, both
  // limits stay missing.
  double lo = kMissing, hi = kMissing;
  if (present(f) && present(s) && present(z)) {
    lo = f - z * s;
    hi = f + z * s;
  }
  // Entries before spanDemands keep their unrounded forecasts. Rounding happens before the error
  // columns are filled, so a mode that blanks the forecast also leaves both errors of that entry
  // missing.
  if (t >= spanDemands && st->options.roundingMode != 0 && present(st->options.roundingUnit))
    idmRound(st->options.roundingMode, st->options.roundingUnit, &f, &lo, &hi);
  st->demandForecast[t] = f;
  st->demandStandardError[t] = s;
  st->demandLower[t] = lo;
  st->demandUpper[t] = hi;
  const double* iv = st->interval.actual;
  const double* sz = st->size.actual;
  double a = st->averageActuals ? st->averageActuals[t] : kMissing;
  st->demandError[t] = present(a) && present(f) ? a - f : kMissing;
  // The forecast is a rate per period, so it is scaled by the demand's interval before it meets
  // the size: rate 2, interval 3 and size 5 give 6 - 5 = 1.
  bool sizeKnown = iv && sz && present(f) && present(iv[t]) && present(sz[t]);
  st->sizeError[t] = sizeKnown ? f * iv[t] - sz[t] : kMissing;
}

// A missing alpha becomes 0.05 in the caller's variable too. The state takes the value only after
// the range check, so a rejected alpha leaves st->alpha as it was.
bool checkAlpha(IdmState* st, double* alpha) {
  if (!present(*alpha)) *alpha = 0.05;
  if (*alpha < 0.0 || *alpha > 1.0) return false;
  st->alpha = *alpha;
  return true;
}

// These are the columns finishEntry writes without a check. averageActuals is left out because
// finishEntry accepts it as null.
bool arraysReady(const IdmState* st) {
  return st->demandForecast && st->demandStandardError && st->demandLower && st->demandUpper &&
         st->demandError && st->sizeError;
}

}  // namespace

void idmRound(int32_t mode, double u, double* f, double* lo, double* hi) {
  // A unit below kTiny, negative ones included, would make the division useless. This test comes
  // before the switch, so even mode 1 blanks nothing without a usable unit.
  if (mode == 0 || !present(u) || u < kTiny) return;
  switch (mode) {
    case 1:
      *f = *lo = *hi = kMissing;
      break;
    case 2:
      *f = roundDown(*f, u), *lo = roundDown(*lo, u), *hi = roundDown(*hi, u);
      break;
    case 3:
      *f = roundUp(*f, u), *lo = roundUp(*lo, u), *hi = roundUp(*hi, u);
      break;
    // Rounds the limits inward and drops the forecast: 1.2 and 4.7 with unit 1 become 2 and 4.
    case 4:
      *f = kMissing, *lo = roundUp(*lo, u), *hi = roundDown(*hi, u);
      break;
    // Rounds the limits outward and drops the forecast: 1.2 and 4.7 with unit 1 become 1 and 5.
    case 5:
      *f = kMissing, *lo = roundDown(*lo, u), *hi = roundUp(*hi, u);
      break;
    default:
      break;
  }
}

// Lists the models idmComponentSelect will try. Row 0 is the untransformed scale and row 1 the
// transformed one, and a 0 marks an empty slot. The table is cleared first, so an unknown model
// code leaves it empty.
IdmModelStatus idmComponentCandidates(IdmComponent* c, const EsmSpecRecord* spec) {
  if (!c || !spec) return IdmModelStatus::kBadArgument;
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i < 4; ++i) {
      c->candidates[g][i] = 0;
      c->criterionValues[g][i] = kMissing;
    }
  c->spec = spec;
  c->model = spec->modelCode;
  c->transform = spec->transform;
  // No transformation fills row 0, a named one fills row 1, and the automatic choice fills both so
  // that the scales compete.
  bool plain = spec->transform == 0 || spec->transform == kTransformAuto;
  bool transformed = spec->transform != 0;
  auto put = [&](int slot, int32_t code) {
    if (plain) c->candidates[0][slot] = code;
    if (transformed) c->candidates[1][slot] = code;
  };
  int32_t code = spec->modelCode;
  if (code >= kEsmSimple && code <= kEsmDouble) {
    put(code - 1, code);
  } else if (code == kEsmBestN) {
    // Slot 1 stays empty and DOUBLE is not tried here. Slot order matters to the selection, where
    // a tie keeps the earlier candidate.
    put(0, kEsmSimple);
    put(2, kEsmLinear);
    put(3, kEsmDampTrend);
    // No model is settled until idmComponentSelect has chosen one.
    c->model = -1;
  } else {
    return IdmModelStatus::kBadArgument;
  }
  return IdmModelStatus::kOk;
}

// Applies to the automatic choice alone; a model named by the user is tried at any length. With
// trendMinimum 5 and n = 4, the models with a trend drop out and SIMPLE remains.
bool idmCandidateSkipped(int32_t specModel, int32_t code, int32_t n, int32_t trendMinimum) {
  if (specModel != kEsmBestN) return false;
  if (n <= 2 && code != kEsmSimple) return true;
  if (n == 3 && code == kEsmDampTrend) return true;
  if (n <= trendMinimum && (code == kEsmLinear || code == kEsmDampTrend || code == kEsmDouble)) return true;
  return false;
}

IdmModelStatus idmComponentApplyBounds(IdmComponent* c, bool* moved) {
  *moved = false;
  if (!c || !c->spec || c->count < 1) return IdmModelStatus::kBadArgument;
  const EsmSpecRecord& spec = *c->spec;
  int32_t flag = spec.boundsOn;
  if (flag == 0) return IdmModelStatus::kOk;
  if (flag != 1 && flag != 2) return IdmModelStatus::kBadArgument;
  // The bounds touch the last filled entry, the farthest forecast. Earlier entries keep their
  // values, also when several steps were forecast.
  int32_t last = c->count - 1;
  // Null columns and missing values are left alone. *moved becomes true only when a value really
  // changes, which lets the caller flag the component.
  auto clamp = [&](double* x) {
    if (!x || !present(*x)) return;
    if (present(spec.boundsLower) && *x < spec.boundsLower) *x = spec.boundsLower, *moved = true;
    if (present(spec.boundsUpper) && *x > spec.boundsUpper) *x = spec.boundsUpper, *moved = true;
  };
  // Flag 1 bounds the prediction alone, flag 2 its limits as well.
  if (flag == 2) {
    if (c->lower) clamp(&c->lower[last]);
    if (c->upper) clamp(&c->upper[last]);
  }
  clamp(&c->predicted[last]);
  return IdmModelStatus::kOk;
}

// Returns the demands in the span and, through after, those behind it. With 8 fit, 2 lead and 1
// holdout demands, the fit span gives 8 and 3, the span without holdout 10 and 1. Another span
// type gives the full demand count and 0.
int32_t idmSpanDemands(const IdmState* st, int32_t spanType, int32_t* after) {
  int32_t n = st->demandCount, later = 0;
  if (spanType == kIdmSpanFit) {
    n = st->fitDemands;
    later = st->leadDemands + st->holdoutDemands;
  } else if (spanType == kIdmSpanNoHoldout) {
    n = st->fitDemands + st->leadDemands;
    later = st->holdoutDemands;
  }
  if (after) *after = later;
  return n;
}

// Forecast of the interval still open after N demands. If more periods have already passed without
// a demand than predicted, the elapsed time replaces the prediction: predicted 3.2 with 6 elapsed
// gives 6. The component must have been forecast first, since predicted[N] is read here.
double idmNextInterval(const IdmState* st, int32_t N) {
  const IdmComponent& c = st->interval;
  double predicted = c.predicted[N];
  double actual = c.actual ? c.actual[N] : kMissing;
  double elapsed = kMissing;
  const IdmDemandSeries* series = st->demandSeries;
  if (st->holdoutDemands < 1 && N >= 1 && series && series->holdout > 0 && N == series->demandCount) {
    // No demand in the held-back values: the closing interval counts to the end of the fit, not
    // to the end of the series, whose last values the forecast must not see.
    elapsed = (series->length - series->holdout) - series->demandPositions[N - 1];
  } else if (st->holdoutDemands < 1 || N < 1) {
    if (present(actual)) elapsed = std::trunc(actual);
  } else if (st->demandSeries) {
    const IdmDemandSeries* s = st->demandSeries;
    elapsed = (s->length - s->holdout) - s->demandPositions[N - 1] - 1;
  }
  // The entry of the open interval must be known as well; otherwise the prediction stands even if
  // an elapsed time was found.
  if (present(elapsed) && present(actual) && present(predicted) && elapsed > predicted) return elapsed;
  return predicted;
}

// Divides the size forecast by the interval forecast to get demand per period. Entries before N
// use the one-step predictions, entries from N on the held nextForecast values, so both components
// must be forecast before this runs.
IdmModelStatus idmCrostonDemands(IdmState* st, int32_t N, double alpha) {
  if (!st || !arraysReady(st) || N < 0 || N > st->demandCount) return IdmModelStatus::kBadArgument;
  if (!checkAlpha(st, &alpha)) return st->lastError = IdmModelStatus::kBadArgument;
  const IdmComponent& I = st->interval;
  const IdmComponent& S = st->size;
  const IdmDemandSummary& is = I.untransformedBlock->summary;
  const IdmDemandSummary& ss = S.untransformedBlock->summary;
  bool intervalsConstant = constantBlock(is), sizesConstant = constantBlock(ss);
  // 1 means both series are constant, 2 the intervals alone, 3 the sizes alone, 0 neither. A
  // constant series adds no uncertainty, so its error term is dropped below.
  int32_t mode = intervalsConstant && sizesConstant ? 1 : intervalsConstant ? 2 : sizesConstant ? 3 : 0;
  // Two-sided limits: alpha 0.05 asks for the 0.975 quantile, about 1.96.
  double z = distNormalQuantile(1.0 - alpha / 2.0);
  double tolerance = st->demandSeries ? st->demandSeries->demandTolerance : 1e-12;
  // Declared outside the loop on purpose: entries after N repeat the standard error found at N.
  double s = kMissing;
  for (int32_t t = 0; t <= st->demandCount; ++t) {
    double p = t < N ? I.predicted[t] : I.nextForecast;
    double q = t < N ? S.predicted[t] : S.nextForecast;
    double f = kMissing;
    bool pUsable = present(p) && numFabs(p) >= kTiny;
    if (pUsable && present(q) && numFabs(q) <= kHuge) f = q / p;
    if (t <= N) {
      double sp = I.standardError[t];
      double sq = S.standardError[t];
      double It = I.actual[t], St = S.actual[t];
      switch (mode) {
        case 1:
          s = 0.0;
          break;
        case 2:
          if (!present(sp) || !present(sq)) s = kMissing;
          else s = present(It) && It >= kAboveOne ? sq / It : sq;
          break;
        case 3:
          if (!present(St) || numFabs(St) <= tolerance) {
            // Without a usable size at t == N, s keeps the value of the entry before it.
            if (t < N) s = 0.0;
          } else {
            // Only the interval varies, so its error passes through the slope of q / p: 0.5 * 8 /
            // (2 * 2) = 1.
            s = present(sp) && pUsable ? sp * numFabs(St) / (p * p) : kMissing;
          }
          break;
        default:
          s = kMissing;
          if (present(p) && present(q) && present(sp) && present(sq)) {
            // An interval forecast that is negligible beside its own error, or not positive,
            // cannot serve as a divisor in the formula and goes to the last branch.
            if (p > 1e-12 * numFabs(sp)) {
              if (!pUsable) {
                s = kMissing;  // an interval this small gives no forecast to be uncertain about
              } else if (numFabs(q) >= 1e-12 * numFabs(sq)) {
                // First-order error of a quotient, without a covariance term. With p = 2, q = 8,
                // sp = 0.5 and sq = 2, a and b are both 1 and s is about 1.41.
                double a = sp * numFabs(q) / (p * p), b = sq / p;
                double v = a * a + b * b;
                s = v > 0.0 ? std::sqrt(v) : 0.0;
              } else if (numFabs(q) > tolerance) {
                // The size forecast is negligible beside its error but still counts as a demand,
                // so the interval term stands alone.
                s = sp * numFabs(q) / (p * p);
              } else {
                s = 0.0;
              }
            } else {
              s = p >= kAboveOne ? sq / p : sq;
            }
          }
          break;
      }
    }
    finishEntry(st, t, N, f, s, z);
  }
  return IdmModelStatus::kOk;
}

// The average component is already demand per period, so its forecasts are used directly, without
// a division. As in the CROSTON case, entries after N repeat the error found at N.
IdmModelStatus idmAdemDemands(IdmState* st, int32_t N, double alpha) {
  if (!st || !arraysReady(st) || N < 0 || N > st->demandCount) return IdmModelStatus::kBadArgument;
  if (!checkAlpha(st, &alpha)) return st->lastError = IdmModelStatus::kBadArgument;
  const IdmComponent& A = st->average;
  bool constant = constantBlock(A.untransformedBlock->summary);
  double z = distNormalQuantile(1.0 - alpha / 2.0);
  double s = kMissing;
  for (int32_t t = 0; t <= st->demandCount; ++t) {
    if (t <= N) s = constant ? 0.0 : A.standardError[t];
    double f = t < N ? A.predicted[t] : A.nextForecast;
    finishEntry(st, t, N, f, s, z);
  }
  return IdmModelStatus::kOk;
}

namespace {

// The statistic over the periods of demands from..to-1: each demand's forecast per period held
// over the periods since the demand before, against the demand of each of them (0 between
// demands, the size at the demand), the scale the forecast is used on.
FitStatus perPeriodStatistic(IdmState* st, double previous, int32_t from, int32_t to, int32_t parameterCount,
                             double* value) {
  const double* intervals = st->interval.actual;
  const double* sizes = st->size.actual;
  if (!intervals || !sizes) return FitStatus::kBadArgument;
  int64_t periods = 0;
  for (int32_t t = from; t < to; ++t) {
    // Checked before the casts and the allocation, because a missing or oversized interval would
    // corrupt the period count.
    if (!present(intervals[t]) || intervals[t] < 1.0 || intervals[t] > st->seriesLength) return FitStatus::kBadArgument;
    periods += static_cast<int64_t>(intervals[t]);
  }
  if (periods < 1 || periods > st->seriesLength + 1) return FitStatus::kBadArgument;
  const int64_t bytes = periods * 8;
  // One block holds three arrays of equal length: actuals, predictions and the workspace handed to
  // fitStatistic. A single free of the same size releases them.
  auto* actual = static_cast<double*>(hostPoolAlloc(st->arrayPool, 3 * bytes, 0));
  if (!actual) {
    st->conditionTally += 1;
    return FitStatus::kNoMemory;
  }
  double* predicted = actual + periods;
  int64_t k = 0;
  for (int32_t t = from; t < to; ++t) {
    const auto span = static_cast<int64_t>(intervals[t]);
    for (int64_t j = 0; j < span; ++j, ++k) {
      // A demand of 6 after an interval of 3 with forecast 2 gives actuals 0, 0, 6 against
      // predictions 2, 2, 2.
      actual[k] = j + 1 < span ? 0.0 : sizes[t];
      predicted[k] = st->demandForecast[t];
    }
  }
  const FitStatus status = fitStatistic(previous, actual, predicted, static_cast<int32_t>(periods), parameterCount,
                                        st->options.selectionCode, predicted + periods, value);
  hostPoolFree(st->arrayPool, actual, 3 * bytes);
  return status;
}

}  // namespace

// Reads demandForecast, so it must follow the forecast of the method being judged, before the
// other method overwrites the array. Held-back lead demands are scored with a parameter count of
// 0, since they took no part in the estimation. Without them the fit itself is scored from demand
// 1 on, which needs two demands.
FitStatus idmDemandStatistic(IdmState* st, int32_t N, int32_t parameterCount, double* value) {
  *value = kMissing;
  if (st->leadDemands > 0) {
    if (N < 1 || N + st->leadDemands > st->demandCount) return FitStatus::kBadArgument;
    // The period before the lead region holds the last demand of the fit.
    return perPeriodStatistic(st, st->size.actual ? st->size.actual[N - 1] : kMissing, N, N + st->leadDemands, 0,
                              value);
  }
  if (N < 2) return FitStatus::kBadArgument;
  return perPeriodStatistic(st, kMissing, 1, N, parameterCount, value);
}

IdmModelStatus idmChooseMethod(double m, double o, int32_t criterion, int32_t* method) {
  if (!present(m) && !present(o)) return IdmModelStatus::kNoCandidate;
  // m belongs to CROSTON and o to ADEM. A missing statistic loses to a present one, and CROSTON
  // keeps a tie.
  bool adem = !present(m) || (present(o) && fitIsBetter(m, o, criterion) == 1);
  *method = adem ? kIdmAdem : kIdmCroston;
  return IdmModelStatus::kOk;
}

// Returns kOk when no rule applies and the caller must estimate; the weight and levels are then
// not set. The other non-error results mean that the outputs are ready to use.
IdmModelStatus idmSmallSampleRule(const IdmComponent* c, int32_t l, const IdmDemandBlock* block, int32_t kind,
                                  double* weight, double* initialLevel, double* finalLevel, double* variance) {
  const EsmWeightSpec& level = c->spec->level;
  const double* v = block->values;
  *variance = 0.0;
  if (l == 1 || l == 2) {
    // A model other than SIMPLE is refused for one or two demands, not replaced.
    if (c->model != kEsmSimple) return IdmModelStatus::kEstimateFailed;
    if (l == 1) {
      *initialLevel = *finalLevel = v[0];
      *weight = bounded(0.15, level);
      return IdmModelStatus::kSmallSample;
    }
    *initialLevel = present(v[0]) ? v[0] : v[1];
    *finalLevel = v[1];
    // The two values themselves: the interval block's summary skips its first entry.
    bool differ = present(v[0]) && present(v[1]) && numFabs(v[1] - v[0]) > 1e-12;
    *weight = bounded(differ ? 0.2 : 0.1, level);
    if (kind == kIdmSize && present(v[0]) && present(v[1])) {
      // Squared deviations from the mean of two values: 4 and 8 have mean 6 and give 4 + 4 = 8,
      // their sample variance.
      double m = (v[0] + v[1]) / 2.0;
      *variance = (v[0] - m) * (v[0] - m) + (v[1] - m) * (v[1] - m);
    }
    return IdmModelStatus::kSmallSample;
  }
  // The count is tested because constantBlock also accepts an empty block. The weight falls with
  // the length: four demands give 1 / 5 = 0.2.
  if (l >= 3 && c->model == kEsmSimple && block->summary.count >= 1 && constantBlock(block->summary)) {
    *initialLevel = v[0];
    *finalLevel = v[l - 1];
    *weight = bounded(1.0 / (l + 1), level);
    // Distinct codes let idmCrostonEstimate tell which of its two components was constant.
    return kind == kIdmSize ? IdmModelStatus::kSizesConstant : IdmModelStatus::kFirstConstant;
  }
  return IdmModelStatus::kOk;
}

}  // namespace qtx
