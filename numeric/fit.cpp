/*
 * Measures how well a predicted series fits an actual one. fitErrorSeries turns the pair into a
 * series of errors of one kind, fitSummarize condenses such a series to one number, and
 * criteriaFrom derives further criteria from a sum of squares. fitStatistic finds a single
 * statistic by its code through kCodeRows, whereas fitStatisticsCompute fills a whole record and
 * shares two pool buffers among its steps. Both send the R-square measures to fitRSquare, which
 * makes two passes of its own. Unusable values are passed over, and a statistic that cannot be
 * formed stays missing, with the reason in most cases given by the status.
 */
#include "numeric/fit.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "host/context.h"
#include "host/module.h"
#include "numeric/basics.h"
#include "numeric/order.h"

namespace qtx {
namespace {

// Bound on a magnitude before it is squared, and on the quotient accepted from a divisor below 1.
constexpr double kBig = kNumSqrtDblMax;
// A smaller error counts as exactly zero in errorRatio, whatever the denominator.
constexpr double kTinyError = kHalfEpsilon;
constexpr double kMinScaleStep = kSqrtHalfEpsilon;
// Ceiling for the mean logarithm before numExp and, negated, the logarithm put in for a zero
// value.
constexpr double kExpLimit = 709.782712893384;
constexpr int32_t kUnknownCode = -99;  // fitIsBetter's answer for a code it does not know

inline bool usable(double v) { return !numIsNonFinite(v); }

// Sums that would overflow say so instead: a diverging model's errors (predictions near the
// largest double) must not raise the step's overflow trap; its statistics are missing instead.
bool addTo(double& sum, double v) {
  // The remaining room is computed on the side where it cannot itself overflow: DBL_MAX - v for a
  // positive v. On false the sum keeps its old value.
  if ((v > 0 && sum > DBL_MAX - v) || (v < 0 && sum < -DBL_MAX - v)) return false;
  sum += v;
  return true;
}
bool addSquare(double& sum, double d) { return numFabs(d) < kBig && addTo(sum, d * d); }
// y - f, false when it overflows.
bool difference(double y, double f, double* e) {
  // Only operands on different sides of zero can push a difference out of range. With y = 1e308
  // and f = -1e308 the room is about 0.8e308, less than |y|, so the answer is false and *e is not
  // written.
  if ((y > 0) != (f > 0) && numFabs(y) > DBL_MAX - numFabs(f)) return false;
  *e = y - f;
  return true;
}

bool validKind(int32_t kind) {
  // The numbering has gaps: 4, 13 and 14 are refused.
  return (kind >= 1 && kind <= 3) || (kind >= 5 && kind <= 12) || kind == 15 || kind == 16;
}

// e / d for the ratio error series; the status says when the quotient is undefined or
// overflows.
double errorRatio(double e, double d, FitStatus* status) {
  // Tested before d is looked at, so an exact prediction of a zero value scores 0 and does not end
  // as zero over zero.
  if (numFabs(e) < kTinyError) return 0.0;
  if (!usable(e) || !usable(d)) {
    *status = FitStatus::kValueMissing;
    return kMissing;
  }
  // A divisor of at least 1 cannot enlarge e; a smaller one is accepted while the quotient stays
  // below kBig.
  if (numFabs(d) >= 1 || numFabs(e) < numFabs(d) * kBig) return e / d;
  *status = FitStatus::kValueMissing;
  if (d == 0) return kMissing;
  // A quotient that is too large keeps its direction: kMissingI for a positive one, kMissingM for
  // a negative one. A zero divisor gives no direction, hence the plain missing value above.
  return (e > 0) == (d > 0) ? kMissingI : kMissingM;
}

// How a code of the table is computed.
struct CodeRow {
  int32_t code;
  int32_t kind;     // error series
  int32_t summary;  // SummaryKind, or 0 for the sum-based criteria
  bool percent;     // reported x100
};

// The codes of kind 3 share one row content, the sum of squares, and part ways in criterionOf. The
// R-square codes do not get here from fitStatistic, which sends them to fitRSquare first.
constexpr CodeRow kCodeRows[] = {
    {1, 3, kSumSum, false},   {2, 3, kSumSum, false},   {3, 3, kSumSum, false},   {4, 3, kSumSum, false},
    {5, 3, kSumSum, false},   {20, 3, kSumSum, false},  {21, 3, kSumSum, false},  {22, 3, kSumSum, false},
    {23, 3, kSumSum, false},  {30, 1, kSumMinimum, false}, {31, 1, kSumMaximum, false}, {32, 1, kSumMean, false},
    {33, 2, kSumMean, false}, {40, 5, kSumMinimum, true}, {41, 5, kSumMaximum, true}, {42, 5, kSumMean, true},
    {43, 6, kSumMean, true},  {44, 6, kSumMedian, true}, {45, 6, kSumGeometricMean, true},
    {50, 9, kSumMinimum, true}, {51, 9, kSumMaximum, true}, {52, 9, kSumMean, true},
    {53, 10, kSumMean, true}, {54, 10, kSumMedian, true}, {55, 10, kSumGeometricMean, true},
    {60, 11, kSumMinimum, false}, {61, 11, kSumMaximum, false}, {62, 11, kSumMean, false},
    {63, 12, kSumMean, false}, {64, 12, kSumMedian, false}, {65, 12, kSumGeometricMean, false},
    {70, 7, kSumMinimum, true}, {71, 7, kSumMaximum, true}, {72, 7, kSumMean, true},
    {73, 8, kSumMean, true},  {74, 8, kSumMedian, true}, {75, 8, kSumGeometricMean, true},
    {80, 15, kSumMinimum, true}, {81, 15, kSumMaximum, true}, {82, 15, kSumMean, true},
    {83, 15, kSumMedian, true}, {84, 15, kSumGeometricMean, true}, {85, 16, kSumMean, false},
};

const CodeRow* findRow(int32_t code) {
  for (const CodeRow& row : kCodeRows)
    if (row.code == code) return &row;
  return nullptr;
}

// Criteria from the sum of squared errors over c usable pairs and k parameters.
struct Criteria {
  double mse, rmse, umse, urmse, aic, sbc, apc, aicc;
};

// Each criterion starts as missing and is set when its own condition holds. With sse = 8, c = 4
// and k = 1: mse 2, umse 2.67, aic 2 + 4 ln 2 = 4.77, sbc 4.16, apc 3.33, and aicc adds 2 to aic,
// giving 6.77.
Criteria criteriaFrom(double sse, int32_t c, int32_t k) {
  Criteria r{kMissing, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing, kMissing};
  if (!usable(sse)) return r;
  if (c >= 1) {
    r.mse = sse / c;
    if (r.mse >= 0) r.rmse = std::sqrt(r.mse);
  }
  if (c > k) {
    r.umse = sse / (c - k);
    if (r.umse >= 0) r.urmse = std::sqrt(r.umse);
  }
  // A perfect fit has no logarithm to take, so aic and sbc stay missing, and aicc with them.
  if (c >= 1 && sse / c >= DBL_MIN) {
    const double logMse = std::log(sse / c);
    r.aic = 2.0 * k + c * logMse;
    r.sbc = c * logMse + k * std::log(static_cast<double>(c));
  }
  // The division on the right tests in advance whether sse * (c + k) would overflow.
  if (c > k && sse < DBL_MAX / (static_cast<double>(c) + k))
    r.apc = sse * (static_cast<double>(c) + k) / (c - k) / c;
  if (usable(r.aic) && c - k - 1 > 0) {
    const double added = 2.0 * k * (k + 1.0) / (c - k - 1.0);
    if (!(r.aic > DBL_MAX - added)) r.aicc = r.aic + added;
  }
  return r;
}

double criterionOf(const Criteria& r, int32_t code) {
  switch (code) {
    case kFitMse: return r.mse;
    case kFitRmse: return r.rmse;
    case kFitUmse: return r.umse;
    case kFitUrmse: return r.urmse;
    case kFitAic: return r.aic;
    case kFitSbc: return r.sbc;
    case kFitApc: return r.apc;
    case kFitAicc: return r.aicc;
    // kFitSse would end here as well, which is why fitStatistic keeps it off this path.
    default: return kMissing;
  }
}

// Every summary of one series in one pass over its usable values; the median and the
// geometric mean only when asked for (they cost a selection and a logarithm per value).
struct Summaries {
  int32_t count = 0;
  // The extremes start the wrong way round so that the first value replaces them; with count 0
  // they mean nothing, and pick refuses to hand them out.
  double lo = DBL_MAX, hi = -DBL_MAX, sum = 0.0;
  // Once set, the sum stops growing, while the count and the extremes go on and remain valid.
  bool sumOverflows = false;
  // These stay at kNoData when summarize was not asked for the two values.
  FitStatus medianStatus = FitStatus::kNoData, geometricStatus = FitStatus::kNoData;
  double median = 0.0, geometric = 0.0;

  // *value is written only together with kDone; otherwise it keeps what the caller had in it.
  FitStatus pick(int32_t kind, double* value) const {
    if (count == 0) return FitStatus::kNoData;
    switch (kind) {
      case kSumMinimum: *value = lo; return FitStatus::kDone;
      case kSumMaximum: *value = hi; return FitStatus::kDone;
      case kSumSum:
        if (sumOverflows) return FitStatus::kOverflow;
        *value = sum;
        return FitStatus::kDone;
      case kSumMean:
        if (sumOverflows) return FitStatus::kOverflow;
        *value = sum / count;
        return FitStatus::kDone;
      case kSumMedian:
        if (medianStatus == FitStatus::kDone) *value = median;
        return medianStatus;
      default:
        if (geometricStatus == FitStatus::kDone) *value = geometric;
        return geometricStatus;
    }
  }
};

// work (count values, may be values itself) receives the usable values for the median.
Summaries summarize(const double* values, int32_t n, bool withMedian, bool withGeometric, double* work) {
  Summaries s;
  double logSum = 0.0;
  bool negative = false;
  for (int32_t i = 0; i < n; ++i) {
    const double v = values[i];
    if (!usable(v)) continue;
    // count never runs ahead of i, so when work is values itself this writes to places already
    // read. The original series is lost in that case.
    if (withMedian) work[s.count] = v;  // forward compaction
    ++s.count;
    if (v < s.lo) s.lo = v;
    if (v > s.hi) s.hi = v;
    if (!s.sumOverflows && !addTo(s.sum, v)) s.sumOverflows = true;
    if (withGeometric && !negative) {
      // Zero has no finite logarithm, so -kExpLimit takes its place: for the values 0 and 1 the
      // mean logarithm is about -354.9 and the geometric mean about 7e-155.
      if (v < 0) negative = true;
      else logSum += v == 0 ? -kExpLimit : std::log(v);
    }
  }
  if (s.count == 0) return s;
  if (withGeometric) {
    const double meanLog = logSum / s.count;
    // Asked first, because logSum is incomplete from the first negative value on.
    if (negative) {
      s.geometricStatus = FitStatus::kGeometricNegative;
    } else if (meanLog > kExpLimit) {
      s.geometricStatus = FitStatus::kOverflow;
    } else {
      s.geometricStatus = FitStatus::kDone;
      s.geometric = numExp(meanLog);
    }
  }
  if (withMedian) {
    s.medianStatus =
        numMedian(s.count, work, &s.median) == OrderStatus::kDone ? FitStatus::kDone : FitStatus::kUndefined;
  }
  return s;
}

using R = FitStatisticsRecord;
// The doubles of the record, from the mean of the actual values to MINPPE.
constexpr double R::*kRecordStatistics[] = {
    &R::mean, &R::tss, &R::sst, &R::sse, &R::mse, &R::rmse, &R::umse, &R::urmse,
    &R::rsquare, &R::adjrsq, &R::aadjrsq, &R::rwrsq, &R::aic, &R::aicc, &R::sbc, &R::apc,
    &R::mae, &R::me, &R::maxerr, &R::minerr, &R::mase, &R::gmape, &R::mdape, &R::mape,
    &R::mpe, &R::maxpe, &R::minpe, &R::gmapes, &R::mdapes, &R::mapes, &R::maxapes, &R::minapes,
    &R::gmaspe, &R::mdaspe, &R::smape, &R::mspe, &R::maxspe, &R::minspe, &R::gmrae, &R::mdrae,
    &R::mrae, &R::mre, &R::maxre, &R::minre, &R::gmappe, &R::mdappe, &R::mappe, &R::mppe,
    &R::maxppe, &R::minppe};

}  // namespace

// Works on missing values and their runs as well as on the data. For 1, missing, missing, 3,
// missing it finds runs of 2 and 1, mean 2 and standard deviation 1.41, and returns 2, the number
// of values present. summary may be null when that number is all the caller wants.
int32_t numSeriesSummary(const double* values, int32_t n, SeriesSummary* summary) {
  SeriesSummary s{};
  s.count = n < 0 ? 0 : n;
  int32_t nonMissing = s.count;
  int32_t run = 0;
  bool anyRun = false, seen = false;
  double sum = 0.0, lo = 0.0, hi = 0.0;
  // Called with run above zero only, so a gap of no length cannot become the shortest one.
  auto closeRun = [&] {
    if (!anyRun || run < s.shortestMissingRun) s.shortestMissingRun = run;
    if (!anyRun || run > s.longestMissingRun) s.longestMissingRun = run;
    anyRun = true;
    run = 0;
  };
  for (int32_t i = 0; i < s.count; ++i) {
    const double v = values[i];
    if (numIsMissing(v)) {
      --nonMissing;
      ++run;
      continue;
    }
    if (run > 0) closeRun();
    if (!seen) lo = hi = v;
    seen = true;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
    sum += v;
  }
  // A run that reaches the end of the series has no later value to close it.
  if (run > 0) closeRun();
  s.nonMissing = nonMissing;
  s.missing = s.count - nonMissing;
  if (nonMissing == 0) {
    s.minimum = s.maximum = s.mean = s.stdDev = s.sum = kMissing;
  } else {
    s.minimum = lo;
    s.maximum = hi;
    s.sum = sum;
    s.mean = sum / nonMissing;
    // A single value has no spread, and the divisor below would be zero.
    if (nonMissing == 1) {
      s.stdDev = kMissing;
    } else {
      // Deviations from the mean in a second pass: the sum of squares less the squared sum
      // cancels to nothing for large values with a small spread.
      double squares = 0.0;
      for (int32_t i = 0; i < s.count; ++i)
        if (!numIsMissing(values[i])) {
          const double d = values[i] - s.mean;
          squares += d * d;
        }
      const double var = squares / (nonMissing - 1);
      s.stdDev = var > 0 ? std::sqrt(var) : 0.0;
    }
  }
  if (summary) *summary = s;
  return nonMissing;
}

// Each t is judged separately: an unusable input leaves a missing value in its place and the
// series goes on. The result kValueMissing says that at least one difference, square or quotient
// could not be formed; the other places are filled in all the same.
FitStatus fitErrorSeries(double previous, const double* actual, const double* predicted, int32_t n, int32_t kind,
                         double* out) {
  if (!actual || !predicted || !out || n < 1 || !validKind(kind)) return FitStatus::kBadArgument;
  FitStatus status = FitStatus::kDone;
  double scale = kMissing;
  if (kind == kErrScaledAbsolute) {
    SeriesSummary s;
    numSeriesSummary(actual, n, &s);
    // With a single actual value the deviation is missing, and with it every error of this kind.
    scale = s.stdDev;
  } else if (kind == kErrMeanScaledAbsolute) {
    // The least step counted is lowered with data whose mean size is below 1: in small units a
    // step is small, not nothing.
    double size = 0.0;
    int32_t sized = 0;
    for (int32_t t = 0; t < n; ++t)
      if (usable(actual[t])) size += numFabs(actual[t]), ++sized;
    const double least = numUnitFloor(kMinScaleStep, sized > 0 ? size / sized : 0.0);
    double sum = 0.0;
    int32_t pairs = 0;
    // Only direct neighbours form a step. For 1, 3, missing, 4, 9 the steps are 2 and 5 and the
    // scale is 3.5; the move from 3 to 4 across the gap is not counted.
    for (int32_t t = 1; t < n; ++t) {
      if (!usable(actual[t]) || !usable(actual[t - 1])) continue;
      const double step = numFabs(actual[t] - actual[t - 1]);
      sum += step > least ? step : least;
      ++pairs;
    }
    // out is filled on this early return too, so it does not keep values from an earlier use of
    // the buffer.
    if (pairs == 0 || sum == 0) {
      numFillConstant(kMissing, out, n);
      return FitStatus::kUndefined;
    }
    scale = sum / pairs;
  }
  const bool relative = kind == kErrRelative || kind == kErrAbsRelative;
  const bool referenceGiven = usable(previous);
  double prior = previous;
  for (int32_t t = 0; t < n; ++t) {
    const double y = actual[t], f = predicted[t];
    bool ok = usable(y) && usable(f);
    // Without a reference value the first usable actual has nothing to be compared with, and its
    // error stays missing.
    if (relative) ok = ok && usable(prior);
    if (kind == kErrScaledAbsolute) ok = ok && usable(scale);
    double v = kMissing;
    double e = 0.0;
    if (ok && !difference(y, f, &e)) {
      // An error beyond the doubles (a diverging prediction) is an overflow, never a trap.
      ok = false;
      status = FitStatus::kValueMissing;
      v = y > f ? kMissingI : kMissingM;
    }
    if (ok) {
      switch (kind) {
        case kErrError: v = e; break;
        case kErrAbsolute: v = numFabs(e); break;
        case kErrSquared:
          if (numFabs(e) < kBig) {
            v = e * e;
          } else {
            v = kMissingI;
            status = FitStatus::kValueMissing;
          }
          break;
        case kErrMeanScaledAbsolute: v = numFabs(e) / scale; break;
        default: {
          double d;
          // The chain depends on the order of the kind numbers. Plain, absolute and squared errors
          // and the mean-scaled kind have cases of their own, so each comparison here sees only
          // kinds above those already settled.
          if (kind <= kErrAbsPercent) d = y;
          else if (kind <= kErrAbsPredPercent) d = f;
          else if (kind <= kErrAbsSymPercent) d = (y + f) * 0.5;
          else if (relative) d = y - prior;
          else d = scale;
          // A series without spread has a scale of zero. Its errors are set to 0 here, where
          // errorRatio would turn them into missing values.
          if (kind == kErrScaledAbsolute && numFabs(d) < DBL_MIN) v = 0.0;
          else v = errorRatio(e, d, &status);
          // The absolute kinds that get here have even numbers, except kErrScaledAbsolute, which
          // is therefore named.
          const bool absolute = kind == kErrScaledAbsolute || kind % 2 == 0;
          if (absolute && usable(v)) v = numFabs(v);
        }
      }
    }
    out[t] = v;
    // A reference value given stays the denominator's base for every t (the hold-out errors
    // are relative to the last value before the hold-out); without one the previous actual
    // follows the series: the last usable actual value before t.
    if (relative && !referenceGiven && usable(y)) prior = y;
  }
  return status;
}

FitStatus fitSummarize(double* values, int32_t n, int32_t kind, double* work, double* value, int32_t* count) {
  // The outputs are preset before the arguments are checked, so a refused call also leaves them
  // defined.
  if (value) *value = kMissing;
  if (count) *count = 0;
  if (!values || !value || !count || n < 1 || kind < kSumMinimum || kind > kSumGeometricMean)
    return FitStatus::kBadArgument;
  // Only the median uses the workspace. It may be the same array as values, whose contents are
  // then overwritten.
  if (kind == kSumMedian && !work) return FitStatus::kBadArgument;
  const Summaries s = summarize(values, n, kind == kSumMedian, kind == kSumGeometricMean, work);
  *count = s.count;
  return s.pick(kind, value);
}

// One minus the mean squared error over a variance, with a correction for the parameters in two of
// the codes. Actuals 1, 2, 3, 4 against predictions 1, 2, 3, 3 give an error of 0.25 and a
// variance of 1.25, so kFitRsquare is 1 - 0.2 = 0.8; with two parameters kFitAdjRsq is 0.7 and
// kFitAAdjRsq 0.4.
FitStatus fitRSquare(double previous, const double* actual, const double* predicted, int32_t n, int32_t parameters,
                     int32_t code, double* value) {
  if (value) *value = kMissing;
  if (!actual || !predicted || !value || n < 1 || code < kFitRsquare || code > kFitRwRsq)
    return FitStatus::kBadArgument;
  // Steps between actual values are counted from the first usable prediction on, so that a lead-in
  // without predictions does not enter the step variance.
  int32_t first = 0;
  while (first < n && !usable(predicted[first])) ++first;
  int32_t ny = 0, ne = 0, nd = 0;
  double sy = 0, syy = 0, sse = 0, sd = 0, sdd = 0;
  double prior = previous;
  for (int32_t t = 0; t < n; ++t) {
    const double y = actual[t];
    if (!usable(y)) continue;
    // ny counts all usable actuals and ne those that also have a prediction, so the variance and
    // the error below can rest on different numbers of values.
    ++ny;
    if (!addTo(sy, y)) return FitStatus::kOverflow;
    if (usable(predicted[t])) {
      ++ne;
      double e;
      if (!difference(y, predicted[t], &e) || !addSquare(sse, e)) return FitStatus::kOverflow;
    }
    if (usable(prior) && t >= first) {
      double d;
      if (!difference(y, prior, &d) || !addTo(sd, d)) return FitStatus::kOverflow;
      ++nd;
    }
    // Moves on with each usable actual value, even when previous was given, unlike the prior value
    // in fitErrorSeries. A step therefore bridges a gap of missing values.
    prior = y;
  }
  if (ny < 1) return FitStatus::kNoData;
  if (ne < 1) return FitStatus::kUndefined;
  // Sums of squared deviations in a second pass, about the means of the first.
  const double meanY = sy / ny, meanD = nd > 0 ? sd / nd : 0.0;
  syy = sdd = 0;
  prior = previous;
  for (int32_t t = 0; t < n; ++t) {
    const double y = actual[t];
    if (!usable(y)) continue;
    double d;
    if (!difference(y, meanY, &d) || !addSquare(syy, d)) return FitStatus::kOverflow;
    // The bare y - prior cannot overflow here: the first pass ran the same pair through difference
    // under the same condition and would have returned.
    if (usable(prior) && t >= first && (!difference(y - prior, meanD, &d) || !addSquare(sdd, d)))
      return FitStatus::kOverflow;
    prior = y;
  }
  const double var = ny == 1 ? 0.0 : syy / ny;
  const double mse = sse / ne;
  if (!usable(mse) || !usable(var)) return FitStatus::kUndefined;
  // mse / v, or nothing when the quotient would overflow.
  auto ratio = [&](double v, double* q) {
    // A variance of zero fails this test whatever the error, so a constant series has no R-square
    // even when it is predicted exactly.
    if (numFabs(v) < 1 && numFabs(mse) >= numFabs(v) * kBig) return false;
    *q = mse / v;
    return true;
  };
  double q;
  switch (code) {
    case kFitRsquare:
      if (!ratio(var, &q)) return FitStatus::kUndefined;
      *value = 1 - q;
      return FitStatus::kDone;
    case kFitAdjRsq:
    case kFitAAdjRsq:
      if (ny <= parameters || !ratio(var, &q)) return FitStatus::kUndefined;
      *value = code == kFitAdjRsq ? 1 - (ne - 1.0) * q / (ny - parameters)
                                  : 1 - (static_cast<double>(ne) + parameters) * q / (ny - parameters);
      return FitStatus::kDone;
    default: {
      // The spread of the steps about their mean takes at least two of them.
      if (nd < 2) return FitStatus::kUndefined;
      const double vard = sdd / nd;
      if (!usable(vard) || !ratio(vard, &q)) return FitStatus::kUndefined;
      *value = 1 - q;
      return FitStatus::kDone;
    }
  }
}

// work receives the error series and then serves as workspace for the median as well, so it must
// hold n doubles, and its contents are of no use afterwards.
FitStatus fitStatistic(double previous, const double* actual, const double* predicted, int32_t n, int32_t parameters,
                       int32_t code, double* work, double* value) {
  if (value) *value = kMissing;
  if (!value) return FitStatus::kBadArgument;
  if (code >= kFitRsquare && code <= kFitRwRsq)
    return fitRSquare(previous, actual, predicted, n, parameters, code, value);
  const CodeRow* row = findRow(code);
  if (!row || !actual || !predicted || !work || n < 1) return FitStatus::kBadArgument;
  const FitStatus st = fitErrorSeries(previous, actual, predicted, n, row->kind, work);
  if (st < FitStatus::kDone) return st;
  // An error (or its square) that overflowed: a statistic of the errors cannot be had. (The
  // ratio kinds leave out a quotient that overflowed, as before.)
  if (st == FitStatus::kValueMissing && row->kind <= kErrSquared) return FitStatus::kOverflow;
  double v;
  int32_t c;
  const FitStatus sumStatus = fitSummarize(work, n, row->summary, work, &v, &c);
  if (sumStatus < FitStatus::kDone) return sumStatus;
  // For this kind v is the sum of squares and c the number of usable pairs. Every code but kFitSse
  // turns them into a criterion.
  if (row->kind == kErrSquared && code != kFitSse) {
    const Criteria r = criteriaFrom(v, c, parameters);
    *value = criterionOf(r, code);
    // In both cases the value is missing already; the status tells too few observations apart from
    // a criterion that could not be formed.
    if ((code == kFitUmse || code == kFitUrmse) && c <= parameters) return FitStatus::kUndefined;
    if ((code == kFitAic || code == kFitSbc || code == kFitAicc) && !usable(*value))
      return FitStatus::kCriterionMissing;
    return sumStatus;
  }
  *value = row->percent ? v * 100 : v;
  return sumStatus;
}

// Answers 1 when the candidate should replace the current value, 0 when not, and -1 for most codes
// when both are missing. Comparisons are strict, so a tie keeps the current value.
int32_t fitIsBetter(double current, double candidate, int32_t code) {
  const bool a = usable(current), b = usable(candidate);
  if (code == kFitAic || code == kFitSbc || code == kFitAicc) {
    // With these three codes a missing current value gives way even to a missing candidate.
    if (!a) return 1;
    if (!b) return 0;
  } else {
    if (!a && !b) return -1;
    if (!a) return 1;
    if (!b) return 0;
  }
  // A mean error is best near zero, so size decides: 0.3 beats -0.5.
  if (code == kFitMe) return numFabs(candidate) < numFabs(current) ? 1 : 0;
  if (code >= kFitRsquare && code <= kFitRwRsq) return candidate > current ? 1 : 0;
  // The lookup follows the tests for missing values, so kUnknownCode is returned only when both
  // values are usable.
  if (findRow(code)) return candidate < current ? 1 : 0;
  return kUnknownCode;
}

FitStatus fitStatisticsCompute(double previous, const double* actual, const double* predicted, int32_t n,
                               int32_t parameters, FitStatisticsRecord* record) {
  if (!actual || !predicted || !record || n < 0) return FitStatus::kBadArgument;
  FitStatisticsRecord& r = *record;
  // Setting every statistic to missing first lets the later steps write their successes and skip
  // the rest.
  auto clearStatistics = [&r](bool trailing) {
    for (auto field : kRecordStatistics) r.*field = kMissing;
    for (int i = 0; trailing && i < 3; ++i) {
      r.trailingCount[i] = 0;
      r.trailingValue[i] = kMissing;
    }
  };
  // The counters must be cleared before the trimming, which already adds to two of them.
  r.dfe = r.n = r.nmissa = r.nmissp = 0;
  r.nobs = n;
  r.nparms = n < 1 ? 0 : parameters;
  if (n < 1) {
    clearStatistics(true);
    return FitStatus::kNoData;
  }

  // Trim observations without a prediction from both ends.
  int32_t start = 0, end = n;
  // Trimmed observations still count as missing, so nmissa and nmissp cover all n of them, whereas
  // r.n is the length that remains.
  auto dropped = [&](int32_t t) {
    ++r.nmissp;
    if (!usable(actual[t])) ++r.nmissa;
  };
  while (start < end && !usable(predicted[start])) dropped(start++);
  while (end > start && !usable(predicted[end - 1])) dropped(--end);
  const int32_t m = end - start;
  r.n = m;

  int32_t count = 0, pairs = 0;
  double sum = 0.0, sumSq = 0.0;
  bool overflows = false;
  for (int32_t t = start; t < end; ++t) {
    const bool ya = usable(actual[t]), pa = usable(predicted[t]);
    if (!ya) ++r.nmissa;
    else {
      ++count;
      // The short circuit stops both sums at the first overflow.
      overflows = overflows || !addTo(sum, actual[t]) || !addSquare(sumSq, actual[t]);
    }
    if (!pa) ++r.nmissp;
    if (ya && pa) ++pairs;
  }
  // Becomes negative when there are fewer complete pairs than parameters.
  r.dfe = pairs - parameters;
  if (count == 0) {
    clearStatistics(true);
    return FitStatus::kNoData;
  }
  // The trailing fields belong to other code once there is data.
  clearStatistics(false);
  double sst = 0.0;
  // The deviations need the final mean, hence a second pass. count is above zero here, and the
  // loop ends as soon as a square no longer fits.
  for (int32_t t = start; t < end && !overflows; ++t) {
    double d;
    if (usable(actual[t])) overflows = !difference(actual[t], sum / count, &d) || !addSquare(sst, d);
  }
  // Nothing has been stored yet, so every statistic in the record stays missing.
  if (overflows) return FitStatus::kOverflow;
  r.mean = sum / count;
  r.tss = sumSq;
  r.sst = sst;

  HostContext* context = hostContext();
  HostPool* pool = context ? context->defaultPool : nullptr;
  // By now mean, tss and sst are in the record, and they stay there when no buffers can be had.
  if (!pool) return FitStatus::kNoMemory;
  const int64_t bytes = static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(double));
  auto* series = static_cast<double*>(hostPoolAlloc(pool, bytes, kPoolFlagsZero));
  auto* work = series ? static_cast<double*>(hostPoolAlloc(pool, bytes, kPoolFlagsZero)) : nullptr;
  // work is null when either allocation failed, so this one test covers both, and series alone may
  // need to be returned.
  if (!work) {
    if (series) hostPoolFree(pool, series);
    return FitStatus::kNoMemory;
  }

  FitStatus result = FitStatus::kDone;
  // Keeps the latest failure, and a later success does not clear it. The computation goes on, so
  // one undefined statistic does not cost the others.
  auto note = [&result](FitStatus status) {
    if (status < FitStatus::kDone) result = status;
  };
  const double* ya = actual + start;
  const double* pa = predicted + start;
  const double priorKept = start > 0 ? actual[start - 1] : previous;

  // One error series and the summaries taken from it.
  struct Take {
    int32_t summary;
    double* into;
  };
  // Builds one error series and takes all its summaries in a single pass. Every call reuses series
  // and work, so the results have to be in the record before the next call.
  auto family = [&](const double* y, const double* f, int32_t len, double prior, int32_t kind, double factor,
                    std::initializer_list<Take> takes) {
    const FitStatus st = fitErrorSeries(prior, y, f, len, kind, series);
    // For plain, absolute and squared errors one overflow spoils the whole family. For the ratio
    // kinds the places without a quotient are merely left out of the summaries.
    if (st < FitStatus::kDone || (st == FitStatus::kValueMissing && kind <= kErrSquared)) {
      note(st < FitStatus::kDone ? st : FitStatus::kOverflow);
      return;
    }
    // The median and the geometric mean are costly, so they are requested only when a take needs
    // them.
    bool withMedian = false, withGeometric = false;
    for (const Take& take : takes) {
      withMedian = withMedian || take.summary == kSumMedian;
      withGeometric = withGeometric || take.summary == kSumGeometricMean;
    }
    const Summaries summaries = summarize(series, len, withMedian, withGeometric, work);
    for (const Take& take : takes) {
      double v;
      const FitStatus s = summaries.pick(take.summary, &v);
      note(s);
      // On failure the field keeps the missing value given to it by clearStatistics.
      if (s == FitStatus::kDone) *take.into = v * factor;
    }
  };

  family(ya, pa, m, priorKept, kErrError, 1.0,
         {{kSumMean, &r.me}, {kSumMinimum, &r.minerr}, {kSumMaximum, &r.maxerr}});
  family(ya, pa, m, priorKept, kErrAbsolute, 1.0, {{kSumMean, &r.mae}});
  {
    // Squared errors do not go through family, because the criteria need the number of usable
    // pairs along with the sum. A failed series is still summarized, but s then carries the
    // failure and nothing is stored.
    const FitStatus st = fitErrorSeries(priorKept, ya, pa, m, kErrSquared, series);
    double sse = 0.0;
    const Summaries summaries = summarize(series, m, false, false, nullptr);
    const int32_t c = summaries.count;
    const FitStatus s = st < FitStatus::kDone            ? st
                        : st == FitStatus::kValueMissing ? FitStatus::kOverflow
                                                         : summaries.pick(kSumSum, &sse);
    note(s);
    if (s == FitStatus::kDone) {
      const Criteria cr = criteriaFrom(sse, c, parameters);
      r.sse = sse;
      r.mse = cr.mse;
      r.rmse = cr.rmse;
      r.umse = cr.umse;
      r.urmse = cr.urmse;
      r.aic = cr.aic;
      r.aicc = cr.aicc;
      r.sbc = cr.sbc;
      r.apc = cr.apc;
      // sse and mse are stored even so; this status accounts for umse and urmse, which are missing
      // without spare observations.
      if (c <= parameters) note(FitStatus::kUndefined);
    }
  }
  note(fitRSquare(priorKept, ya, pa, m, parameters, kFitRsquare, &r.rsquare));
  note(fitRSquare(priorKept, ya, pa, m, parameters, kFitAdjRsq, &r.adjrsq));
  note(fitRSquare(priorKept, ya, pa, m, parameters, kFitAAdjRsq, &r.aadjrsq));
  // Runs over the untrimmed series with the caller's previous value; fitRSquare finds the first
  // prediction itself and can take its first step from the actual value before it.
  note(fitRSquare(previous, actual, predicted, n, parameters, kFitRwRsq, &r.rwrsq));

  family(ya, pa, m, priorKept, kErrPercent, 100.0,
         {{kSumMean, &r.mpe}, {kSumMaximum, &r.maxpe}, {kSumMinimum, &r.minpe}});
  family(ya, pa, m, priorKept, kErrAbsPercent, 100.0,
         {{kSumMean, &r.mape}, {kSumMedian, &r.mdape}, {kSumGeometricMean, &r.gmape}});
  family(ya, pa, m, priorKept, kErrScaledAbsolute, 100.0,
         {{kSumMean, &r.mapes}, {kSumMedian, &r.mdapes}, {kSumGeometricMean, &r.gmapes},
          {kSumMaximum, &r.maxapes}, {kSumMinimum, &r.minapes}});
  family(ya, pa, m, priorKept, kErrPredPercent, 100.0,
         {{kSumMean, &r.mppe}, {kSumMaximum, &r.maxppe}, {kSumMinimum, &r.minppe}});
  family(ya, pa, m, priorKept, kErrAbsPredPercent, 100.0,
         {{kSumMean, &r.mappe}, {kSumMedian, &r.mdappe}, {kSumGeometricMean, &r.gmappe}});
  family(ya, pa, m, priorKept, kErrSymPercent, 100.0,
         {{kSumMean, &r.mspe}, {kSumMaximum, &r.maxspe}, {kSumMinimum, &r.minspe}});
  family(ya, pa, m, priorKept, kErrAbsSymPercent, 100.0,
         {{kSumMean, &r.smape}, {kSumMedian, &r.mdaspe}, {kSumGeometricMean, &r.gmaspe}});

  // The relative kinds also need the whole range. Handing over actual[start - 1] as the prior
  // value would make fitErrorSeries hold it as a given reference for every t; started at the
  // beginning without a reference, the prior value follows the series.
  family(actual, predicted, n, previous, kErrRelative, 1.0,
         {{kSumMean, &r.mre}, {kSumMinimum, &r.minre}, {kSumMaximum, &r.maxre}});
  family(actual, predicted, n, previous, kErrAbsRelative, 1.0,
         {{kSumMean, &r.mrae}, {kSumGeometricMean, &r.gmrae}, {kSumMedian, &r.mdrae}});
  family(actual, predicted, n, previous, kErrMeanScaledAbsolute, 1.0, {{kSumMean, &r.mase}});

  // Every path after the allocations ends here, since the steps above note their failures and do
  // not leave the function.
  hostPoolFree(pool, work);
  hostPoolFree(pool, series);
  return result;
}

}  // namespace qtx
