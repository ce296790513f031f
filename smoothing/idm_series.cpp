/*
 * Turns a series of period values into its demands, the observations that differ from a base
 * value, with their sizes, the intervals between them and the size per interval. The base is given
 * by the caller or detected from the values ahead of the hold-out. Building comes first;
 * transforming and classifying then read the demand arrays and counts it leaves. Raw and
 * transformed blocks share one index per demand plus a closing entry. Arrays outlive a build and
 * are replaced only when a later one needs more room, and the work array is scratch space that
 * detection and classification both overwrite.
 */
#include "smoothing/idm_series.h"

#include <cmath>
#include <cstring>

#include "numeric/basics.h"
#include "numeric/order.h"
#include "numeric/transform.h"

namespace qtx {
namespace {

constexpr double kTiny = kNumSqrtDblMin;
constexpr double kBaseMagnitude = kNumSqrtDblMax;
constexpr double kDeviationScale = 5.643803094122288e102;

bool present(double x) { return !numIsNonFinite(x); }

using pool::take;

template <typename T>
void give(HostPool* pool, T** block, int32_t count) {
  if (*block) hostPoolFree(pool, *block, static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T)));
  *block = nullptr;
}

// The order matters: even places hold the raw blocks and odd places the transformed ones, and the
// kinds table in idmDemandSeriesCreate follows it. i must lie in 0 to 5.
IdmDemandBlock* blocks(IdmDemandSeries* s, int i) {
  IdmDemandBlock* all[6] = {&s->intervals, &s->intervalsTransformed, &s->sizes,
                            &s->sizesTransformed, &s->averages, &s->averagesTransformed};
  return all[i];
}

void clearSummary(IdmDemandSummary* s) {
  s->count = 0;
  s->minimum = s->maximum = s->sum = s->mean = s->range = s->largestMagnitude = s->standardDeviation = kMissing;
}

void releasePeriodArrays(IdmDemandSeries* s) {
  // The arrays were taken with one entry more than the capacity. The capacity drops to zero only
  // after the last of them is returned, because their size is computed from it.
  int32_t c = s->seriesCapacity + 1;
  give(s->arrayPool, &s->periodTimes, c);
  give(s->arrayPool, &s->adjusted, c);
  give(s->arrayPool, &s->work, c);
  s->seriesCapacity = 0;
}

IdmSeriesStatus reservePeriodArrays(IdmDemandSeries* s, int32_t capacity) {
  s->periodTimes = take<double>(s->arrayPool, capacity + 1);
  s->adjusted = take<double>(s->arrayPool, capacity + 1);
  s->work = take<double>(s->arrayPool, capacity + 1);
  // Set before the check, so that a release after a partial failure computes the right block
  // sizes.
  s->seriesCapacity = capacity;
  if (s->periodTimes && s->adjusted && s->work) return IdmSeriesStatus::kOk;
  releasePeriodArrays(s);
  s->conditionTally += 1;
  return IdmSeriesStatus::kHostCondition;
}

void releaseDemandArrays(IdmDemandSeries* s) {
  int32_t c = s->demandCapacity + 1;
  give(s->arrayPool, &s->demandTimes, c);
  give(s->arrayPool, &s->demandPositions, c);
  give(s->arrayPool, &s->demandSeasons, c);
  for (int i = 0; i < 6; ++i) give(s->arrayPool, &blocks(s, i)->values, c);
  s->demandCapacity = 0;
}

// The extra entry beyond the capacity holds the closing interval, from the last demand to the end
// of the series, which idmDemandSeriesBuild writes at index k.
IdmSeriesStatus reserveDemandArrays(IdmDemandSeries* s, int32_t capacity) {
  bool ok = true;
  s->demandTimes = take<double>(s->arrayPool, capacity + 1);
  s->demandPositions = take<int32_t>(s->arrayPool, capacity + 1);
  s->demandSeasons = take<int32_t>(s->arrayPool, capacity + 1);
  ok = s->demandTimes && s->demandPositions && s->demandSeasons;
  for (int i = 0; i < 6; ++i) {
    blocks(s, i)->values = take<double>(s->arrayPool, capacity + 1);
    ok = ok && blocks(s, i)->values;
  }
  s->demandCapacity = capacity;
  if (ok) return IdmSeriesStatus::kOk;
  releaseDemandArrays(s);
  s->conditionTally += 1;
  return IdmSeriesStatus::kHostCondition;
}

// Season summaries come from the record pool, the other arrays from the array pool. The record
// itself goes last, since the earlier steps read the pools, capacities and season length from it.
void releaseRecord(IdmDemandSeries* s) {
  releasePeriodArrays(s);
  releaseDemandArrays(s);
  for (int i = 0; i < 6; ++i) give(s->recordPool, &blocks(s, i)->seasonSummaries, s->seasonLength);
  hostPoolFree(s->recordPool, s, sizeof *s);
}

// The median of the first m entries of x (rearranged); lo and hi are the middle order
// statistics. False when the selection fails.
bool median(double* x, int32_t m, double* lo, double* hi, double* med) {
  double positions[2];
  double out[2];
  int32_t count = 1;
  // With m = 5 the single middle position is 2; with m = 6 positions 2 and 3 are asked for and
  // averaged. Positions count from 0, and m must be at least 1, which the callers check first.
  if (m % 2 == 1) {
    positions[0] = m / 2;
  } else {
    positions[0] = m / 2 - 1;
    positions[1] = m / 2;
    count = 2;
  }
  if (numOrderStatistics(m, x, nullptr, count, positions, out, nullptr, nullptr, 0, nullptr) != OrderStatus::kDone)
    return false;
  *lo = out[0];
  *hi = count == 2 ? out[1] : out[0];
  *med = (*lo + *hi) / 2.0;
  return true;
}

// Base detection over the values before the hold-out.
IdmSeriesStatus detectBase(IdmDemandSeries* s, int32_t n, const double* values, double* base) {
  int32_t np = n - s->holdout;
  if (np < 1) return IdmSeriesStatus::kBadArgument;
  // Borrows the adjusted array to pack the present values together; the reset later in the build
  // wipes it again.
  double* y = s->adjusted;
  int32_t m = 0;
  // The permitted magnitude shrinks as the number of values grows, which leaves room for the sums
  // taken over them.
  double bound = kBaseMagnitude / np;
  for (int32_t i = 0; i < np; ++i) {
    if (!present(values[i])) continue;
    if (numFabs(values[i]) > bound) return IdmSeriesStatus::kTooFar;
    y[m++] = values[i];
  }
  if (m == 0) {
    s->baseKind = -1;
    return IdmSeriesStatus::kNoBaseValue;
  }
  int32_t missingCount = np - m;
  IdmDemandSummary sum;
  (void)idmDemandSummarize(y, m, &sum);
  *base = 0.0;
  // A single present value has no standard deviation, so there is nothing to compare it with and
  // the base stays 0.
  if (!present(sum.largestMagnitude) || !present(sum.standardDeviation)) {
    s->baseKind = missingCount > 0 ? 2 : 1;
    return IdmSeriesStatus::kOk;
  }
  double tol = 1e-12 * sum.standardDeviation;
  // This catches a series of zeros: both sides are 0, the strict comparison fails and the base is
  // 0.
  if (!(sum.largestMagnitude > tol)) {
    s->baseKind = missingCount > 0 ? 2 : 1;
    return IdmSeriesStatus::kOk;
  }
  double lo = kMissing, hi = kMissing, med = kMissing;
  std::memcpy(s->work, y, sizeof(double) * static_cast<size_t>(m));
  bool haveMedian = median(s->work, m, &lo, &hi, &med);
  int32_t nMin = 0, nMax = 0, nMed = 0;
  // The median forms a group of its own only when it lies clear of both extremes; otherwise the
  // same values would be counted twice. For 0 0 0 0 5 0 2 0 the median equals the minimum, so nMin
  // is 6, nMax is 1 and nMed stays 0.
  bool countMedian = haveMedian && lo - sum.minimum >= tol && sum.maximum - hi >= tol;
  for (int32_t i = 0; i < m; ++i) {
    if (y[i] - sum.minimum < tol) ++nMin;
    if (sum.maximum - y[i] < tol) ++nMax;
    if (countMedian && numFabs(y[i] - med) < tol) ++nMed;
  }
  s->baseKind = 0;
  // When the groups cover the whole span, the kind is the number of groups present: 0 0 0 0 5 5
  // gives 4 + 2 = 6 and kind 2. In the series of eight above, the 2 belongs to no group (6 + 1 =
  // 7), so its kind is 0.
  if (nMin + nMed + nMax + missingCount == np)
    s->baseKind = (missingCount > 0) + (nMin > 0) + (nMed > 0) + (nMax > 0);
  if (np < 6) {
    s->baseKind = 0;
    return IdmSeriesStatus::kOk;
  }
  // Where missing periods outnumber each of the groups, the base remains 0.
  if (missingCount > nMin && missingCount > nMed && missingCount > nMax) return IdmSeriesStatus::kOk;
  bool taken = true;
  // A group supplies the base only if it is strictly the largest and leaves at least one present
  // value outside it; a tie keeps 0. The series of eight takes its minimum, as 6 > 1 and 6 < 8.
  // Six values of 7 also end at 0: deviation and tolerance are 0, so the strict comparisons count
  // nothing.
  if (nMin > nMed && nMin > nMax && nMin + missingCount < np)
    *base = sum.minimum;
  else if (nMax > nMin && nMax > nMed && nMax + missingCount < np)
    *base = sum.maximum;
  else if (nMed > nMin && nMed > nMax && nMed + missingCount < np)
    *base = med;
  else
    taken = false;
  if (taken && s->baseKind == 0 && missingCount > 0) s->baseKind = -1;
  return IdmSeriesStatus::kOk;
}

IdmSeriesStatus fail(IdmDemandSeries* s, IdmSeriesStatus status) {
  s->lastStatus = status;
  return status;
}

// Saturates at the integer limits, because casting a double that is out of range is undefined; a
// missing value becomes 0.
int32_t toInt(double x) {
  if (!present(x)) return 0;
  if (x > kInt32MaxDouble) return kInt32Max;
  if (x < kInt32MinDouble) return kInt32Min;
  return static_cast<int32_t>(x);
}

}  // namespace

// One pass finds the extremes and the sum, a second the squared deviations from the mean. The
// output is cleared first, so without present values it holds count 0 and missing statistics. The
// entries 2, missing, 4 give count 2, mean 3 and standard deviation sqrt(2 / 1), about 1.414; a
// single value has a mean but no deviation.
IdmSeriesStatus idmDemandSummarize(const double* values, int32_t count, IdmDemandSummary* out) {
  if (!out) return IdmSeriesStatus::kBadArgument;
  clearSummary(out);
  if (!values || count < 0) return IdmSeriesStatus::kBadArgument;
  int32_t m = 0;
  double lo = 0.0, hi = 0.0, sum = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    double x = values[i];
    if (!present(x)) continue;
    if (m == 0 || x < lo) lo = x;
    if (m == 0 || x > hi) hi = x;
    sum += x;
    ++m;
  }
  if (m == 0) return IdmSeriesStatus::kNoDemands;
  out->count = m;
  out->minimum = lo;
  out->maximum = hi;
  out->sum = sum;
  out->range = hi - lo;
  out->largestMagnitude = numFabs(lo) > numFabs(hi) ? numFabs(lo) : numFabs(hi);
  // Mean and spread over the entries that have values: a missing entry is no demand of size 0.
  out->mean = sum / m;
  if (m >= 2) {
    double ss = 0.0;
    for (int32_t i = 0; i < count; ++i) {
      if (!present(values[i])) continue;
      double d = values[i] - out->mean;
      ss += d * d;
    }
    double q = ss / (m - 1);
    out->standardDeviation = q > 0.0 ? std::sqrt(q) : 0.0;
  }
  return IdmSeriesStatus::kOk;
}

IdmSeriesStatus idmDemandSeriesCreate(HostPool* recordPool, HostPool* arrayPool, int32_t seriesCapacity,
                                      int32_t demandCapacity, const TimeInterval* interval, const char* alignment,
                                      int32_t seasonLength, IdmDemandSeries** out) {
  if (!out) return IdmSeriesStatus::kBadArgument;
  *out = nullptr;
  if (!recordPool) return IdmSeriesStatus::kBadArgument;
  // A negative length asks for the cycle to be derived from the time interval, which must then be
  // given. A length of 0 or 1 is accepted and means that no season summaries are kept.
  if (seasonLength < 0) {
    if (!interval) return IdmSeriesStatus::kNoSeasonLength;
    TimeInterval season;
    int32_t length = 0;
    if (zintSeasonCycle(interval, 0.0, &season, &length) != SeasonStatus::kDone || length <= 1)
      return IdmSeriesStatus::kNoSeasonLength;
    seasonLength = length;
  }
  auto* s = take<IdmDemandSeries>(recordPool, 1);
  if (!s) return IdmSeriesStatus::kHostCondition;
  s->recordPool = recordPool;
  s->arrayPool = arrayPool ? arrayPool : recordPool;
  s->seasonLength = seasonLength;
  const int32_t kinds[6] = {kIdmInterval, kIdmInterval, kIdmSize, kIdmSize, kIdmAverage, kIdmAverage};
  bool ok = true;
  for (int i = 0; i < 6; ++i) {
    IdmDemandBlock* b = blocks(s, i);
    b->component = kinds[i];
    if (seasonLength > 1) {
      b->seasonSummaries = take<IdmDemandSummary>(recordPool, seasonLength);
      if (!b->seasonSummaries) {
        ok = false;
        continue;
      }
      for (int32_t j = 0; j < seasonLength; ++j) clearSummary(&b->seasonSummaries[j]);
    }
  }
  // Zero capacities leave the arrays unreserved, and the first build then reserves them. After a
  // failure whatever was taken is released, so out stays null.
  if (ok && seriesCapacity > 0) ok = reservePeriodArrays(s, seriesCapacity) == IdmSeriesStatus::kOk;
  if (ok && demandCapacity > 0) ok = reserveDemandArrays(s, demandCapacity) == IdmSeriesStatus::kOk;
  if (!ok) {
    releaseRecord(s);
    return IdmSeriesStatus::kHostCondition;
  }
  if (interval) s->interval = *interval;
  s->alignment = alignment ? alignment[0] : '\0';
  idmDemandSeriesReset(s);
  *out = s;
  return IdmSeriesStatus::kOk;
}

void idmDemandSeriesFree(IdmDemandSeries** series) {
  if (!series || !*series) return;
  releaseRecord(*series);
  *series = nullptr;
}

// Empties the results but keeps the reserved arrays, and leaves length, lead, holdout, base,
// interval and season length as they are. The build counts on this, having set the first three by
// the time it calls here.
void idmDemandSeriesReset(IdmDemandSeries* s) {
  if (!s) return;
  int32_t c = s->demandCapacity + 1;
  for (int32_t i = 0; i < c && s->demandTimes; ++i) {
    s->demandTimes[i] = kMissing;
    s->demandPositions[i] = 0;
    s->demandSeasons[i] = 0;
  }
  for (int i = 0; i < 6; ++i) {
    IdmDemandBlock* b = blocks(s, i);
    if (b->values) numFillConstant(kMissing, b->values, c);
    clearSummary(&b->summary);
    for (int32_t j = 0; b->seasonSummaries && j < s->seasonLength; ++j) clearSummary(&b->seasonSummaries[j]);
    b->transform = 0;
    b->transformParameter = kMissing;
  }
  if (s->periodTimes) {
    numFillConstant(kMissing, s->periodTimes, s->seriesCapacity + 1);
    numFillConstant(kMissing, s->adjusted, s->seriesCapacity + 1);
    numFillConstant(kMissing, s->work, s->seriesCapacity + 1);
  }
  s->demandCount = s->fitDemands = s->leadDemands = s->holdoutDemands = 0;
  s->firstPosition = s->lastPosition = s->firstDemandPosition = s->lastDemandPosition = 0;
  s->firstTime = s->lastTime = s->firstDemandTime = s->lastDemandTime = kMissing;
  s->baseKind = 0;
  s->demandTolerance = 1e-12;
  s->deviationLimit = kMissing;
  s->lastStatus = IdmSeriesStatus::kOk;
  s->buildStatus = IdmSeriesStatus::kOk;
}

IdmSeriesStatus idmDemandSeriesBuild(IdmDemandSeries* s, int32_t n, const double* values, const double* times,
                                     const int32_t* seasonIndexes, double base, int32_t lead, int32_t holdout) {
  if (!s || !values || n < 1 || lead < 0 || holdout < 0)
    return s ? fail(s, IdmSeriesStatus::kBadArgument) : IdmSeriesStatus::kBadArgument;
  if (n > s->seriesCapacity) {
    releasePeriodArrays(s);
    if (reservePeriodArrays(s, n) != IdmSeriesStatus::kOk) return fail(s, IdmSeriesStatus::kHostCondition);
  }
  s->length = n;
  s->lead = lead;
  s->holdout = holdout;

  int32_t baseKind = 0;
  // A missing base requests detection. The kind is held in a local variable because the reset
  // further down sets the field back to 0.
  if (!present(base)) {
    IdmSeriesStatus st = detectBase(s, n, values, &base);
    baseKind = s->baseKind;
    if (st != IdmSeriesStatus::kOk) return fail(s, st);
  }

  // Candidate demands: their count sizes the demand arrays, the largest deviation scales the
  // tolerance under which a value counts as the base.
  double limit = kDeviationScale / n;
  double largest = 0.0;
  int32_t candidates = 0;
  double previous = kMissing;
  // This pass only checks and counts. Times must be present and must not decrease, equal
  // neighbours being allowed, even where the value itself is missing.
  for (int32_t i = 0; i < n; ++i) {
    if (times) {
      if (!present(times[i]) || (present(previous) && times[i] < previous)) return fail(s, IdmSeriesStatus::kBadTimes);
      previous = times[i];
    }
    if (!present(values[i])) continue;
    double d = numFabs(values[i] - base);
    if (d > limit) return fail(s, IdmSeriesStatus::kTooFar);
    if (d >= kTiny) {
      ++candidates;
      if (d > largest) largest = d;
    }
  }
  if (candidates == 0) return fail(s, IdmSeriesStatus::kNoDemands);
  if (candidates > s->demandCapacity) {
    releaseDemandArrays(s);
    if (reserveDemandArrays(s, candidates) != IdmSeriesStatus::kOk) return fail(s, IdmSeriesStatus::kHostCondition);
  }
  // Comes after detection and any regrowth: it wipes the arrays that detection used as scratch and
  // puts new demand arrays into their starting state. Fields it resets, such as baseKind and
  // demandTolerance, can only be set afterwards.
  idmDemandSeriesReset(s);
  s->base = base;
  s->baseKind = baseKind;
  // With a largest deviation of 500, values within 5e-10 of the base are not demands.
  s->demandTolerance = 1e-12 * largest;
  s->deviationLimit = limit;

  // Times are aligned to periods only when an interval is set. Otherwise the demand intervals are
  // plain differences of the given times, or of positions when there are no times.
  bool aligned = times && s->interval.code != 0;
  bool badTime = false;
  int32_t k = 0;
  double* iv = s->intervals.values;
  double* sz = s->sizes.values;
  s->firstPosition = 0;
  s->lastPosition = n - 1;
  for (int32_t i = 0; i < n; ++i) {
    double t = kMissing;
    if (times) {
      t = times[i];
      if (aligned) {
        t = zintnxAlign(&s->interval, t, 0.0, &s->alignment, nullptr);
        if (!present(t)) badTime = true;
      }
      if (i == 0) s->firstTime = t;
      if (i == n - 1) s->lastTime = t;
    }
    double v = values[i];
    if (!present(v) || numFabs(v - base) <= s->demandTolerance) {
      s->adjusted[i] = base;
      continue;
    }
    double size = v - base;
    // Comparing with the latest demand alone is enough, as the input times do not decrease.
    // Deviations of 3 and 4 in the same period make one demand of 7, and k does not advance.
    if (times && k > 0 && present(t) && present(s->demandTimes[k - 1]) && s->demandTimes[k - 1] == t) {
      // Two observations in one period make one demand.
      sz[k - 1] += size;
      s->adjusted[s->demandPositions[k - 1]] = sz[k - 1];
      continue;
    }
    s->demandPositions[k] = i;
    sz[k] = size;
    s->adjusted[i] = size;
    if (k == 0) s->firstDemandPosition = i;
    s->lastDemandPosition = i;
    if (times) {
      s->demandTimes[k] = t;
      s->periodTimes[i] = t;
      if (k == 0) s->firstDemandTime = t;
      s->lastDemandTime = t;
    }
    if (s->seasonLength > 1) {
      if (seasonIndexes) {
        s->demandSeasons[k] = seasonIndexes[i];
      } else if (times && present(t)) {
        int32_t index = 0, length = 0;
        (void)zintSeasonIndexes(&s->interval, t, 0, 1, &index, &length);  // a failure leaves index 0
        s->demandSeasons[k] = index;
      }
    }
    ++k;
  }
  // A time that could not be aligned is reported before demandCount is set, so the count keeps the
  // 0 it got from the reset.
  if (badTime) return fail(s, IdmSeriesStatus::kBadTimes);
  s->demandCount = k;

  // Intervals between demands; the first counts from the first position, the closing one to
  // the last position, both inclusive.
  if (aligned) {
    const double* t = s->demandTimes;
    s->demandTimes[k] = zintnxAlign(&s->interval, s->lastTime, 1.0, &s->alignment, nullptr);
    iv[k] = zintck2(&s->interval, t[k - 1], s->lastTime) + 1.0;
    for (int32_t j = k - 1; j >= 1; --j) iv[j] = zintck2(&s->interval, t[j - 1], t[j]);
    iv[0] = zintck2(&s->interval, s->firstTime, t[0]) + 1.0;
  } else {
    double first = times ? s->firstTime : 0.0;
    double last = times ? s->lastTime : n - 1;
    auto at = [&](int32_t j) { return times ? s->demandTimes[j] : static_cast<double>(s->demandPositions[j]); };
    s->demandTimes[k] = last;
    // Without times, n = 10 and demands at positions 2, 5 and 9 give a closing interval of 9 - 9 +
    // 1 = 1, then 9 - 5 = 4, 5 - 2 = 3 and, for the first, 2 - 0 + 1 = 3.
    iv[k] = last - at(k - 1) + 1.0;
    for (int32_t j = k - 1; j >= 1; --j) iv[j] = at(j) - at(j - 1);
    iv[0] = at(0) - first + 1.0;
    if (!times) {
      for (int32_t j = 0; j < k; ++j) s->demandTimes[j] = kMissing;
    }
  }
  for (int32_t j = 0; j < k; ++j) {
    double* av = s->averages.values;
    // A size of 6 after an interval of 3 averages 2. A missing or vanishing interval gives a
    // missing average, which avoids dividing by zero.
    av[j] = present(iv[j]) && present(sz[j]) && numFabs(iv[j]) >= kTiny ? sz[j] / iv[j] : kMissing;
  }
  // No demand ends the closing interval, so there is no size to divide by it.
  s->averages.values[k] = kMissing;

  // Regions, counted back from the last demand.
  int32_t j = k - 1;
  // With n = 20, holdout 4 and lead 3, demands at positions 16 and later belong to the hold-out,
  // 13 to 15 to the lead and the rest to the fit. j carries on from the first loop into the
  // second, so the hold-out has to be counted first.
  if (holdout > 0)
    while (j >= 0 && s->demandPositions[j] >= n - holdout) --j, ++s->holdoutDemands;
  if (lead > 0)
    while (j >= 0 && s->demandPositions[j] >= n - lead - holdout) --j, ++s->leadDemands;
  s->fitDemands = k - s->holdoutDemands - s->leadDemands;
  if (s->fitDemands + s->leadDemands < 1) {
    s->buildStatus = IdmSeriesStatus::kNoFitDemand;
    clearSummary(&s->intervals.summary);
    clearSummary(&s->sizes.summary);
    clearSummary(&s->averages.summary);
    return fail(s, IdmSeriesStatus::kNoFitDemand);
  }
  // Summaries leave out the hold-out demands, and those of intervals and averages also skip entry
  // 0, whose interval starts with the series and not at a demand. The check above makes p at least
  // 1; with p = 1 the count passed is 0 and both of these summaries are left empty.
  int32_t p = k - s->holdoutDemands;
  (void)idmDemandSummarize(iv + 1, p - 1, &s->intervals.summary);
  (void)idmDemandSummarize(sz, p, &s->sizes.summary);
  (void)idmDemandSummarize(s->averages.values + 1, p - 1, &s->averages.summary);
  // These two statuses are returned after the arrays and summaries are filled, and go into
  // buildStatus only, so lastStatus remains kOk.
  if (lead > 0 && s->leadDemands == 0) return s->buildStatus = IdmSeriesStatus::kNoLeadDemand;
  if (holdout > 0 && s->holdoutDemands == 0) return s->buildStatus = IdmSeriesStatus::kNoHoldoutDemand;
  return IdmSeriesStatus::kOk;
}

// Writes the transformed values beside the raw ones at the same indexes and leaves the closing
// entry missing. It needs a built series. Code 0 or a failure leaves that component's output
// missing, and the components after it are still handled.
IdmSeriesStatus idmDemandTransform(IdmDemandSeries* s, int32_t intervalCode, double intervalParameter, int32_t sizeCode,
                                   double sizeParameter, int32_t averageCode, double averageParameter) {
  if (!s) return IdmSeriesStatus::kBadArgument;
  int32_t k = s->demandCount;
  if (k < 1) return IdmSeriesStatus::kNoDemands;
  struct Pair {
    IdmDemandBlock* raw;
    IdmDemandBlock* out;
    int32_t code;
    double parameter;
    int32_t from;  // first entry the models use
  } pairs[3] = {{&s->intervals, &s->intervalsTransformed, intervalCode, intervalParameter, 1},
                {&s->sizes, &s->sizesTransformed, sizeCode, sizeParameter, 0},
                {&s->averages, &s->averagesTransformed, averageCode, averageParameter, 1}};
  IdmSeriesStatus result = IdmSeriesStatus::kOk;
  int32_t span = s->fitDemands + s->leadDemands;
  for (Pair& p : pairs) {
    p.out->transform = 0;
    p.out->transformParameter = kMissing;
    clearSummary(&p.out->summary);
    numFillConstant(kMissing, p.out->values, k + 1);
    if (p.code == 0) continue;
    bool ok = false;
    double smallest = p.raw->summary.count > 0 ? p.raw->summary.minimum : kMissing;
    bool skipped = p.raw->summary.count == 0 && p.raw->component == kIdmSize;
    // With a single demand ahead of the hold-out the interval and average summaries are empty, so
    // entry 0 stands in for the minimum. Sizes have no such fallback.
    if (!skipped && p.raw->summary.count == 0) smallest = p.raw->values[0];
    // A smallest value of 0 or below rules out every code, not only the logarithm.
    if (!skipped && present(smallest) && smallest > 0.0) {
      int32_t code = p.code == kTransformAuto ? kTransformLog : p.code;
      double parameter = p.parameter;
      bool haveParameter = true;
      // The logit takes its parameter from the data, in place of the one passed in.
      if (code == kTransformLogit) haveParameter = xformLogitScale(p.raw->values, k, &parameter) == 0;
      if (haveParameter && xformForward(p.raw->values, k, code, parameter, p.out->values) >= 0) {
        p.out->transform = code;
        p.out->transformParameter = parameter;
        (void)idmDemandSummarize(p.out->values + p.from, span - p.from, &p.out->summary);
        ok = true;
      }
    }
    if (!ok) {
      numFillConstant(kMissing, p.out->values, k + 1);
      s->lastStatus = IdmSeriesStatus::kTransformFailed;
      // Under the automatic code a failure is an ordinary outcome: the call can still return kOk,
      // and only lastStatus records it. An explicitly requested code makes the call itself fail.
      if (p.code != kTransformAuto) result = IdmSeriesStatus::kTransformFailed;
    }
  }
  return result;
}

// Reports the median demand interval as the measure, along with a class from 1 to 3. Span type 2
// is the fit, 1 adds the lead, and other values take the whole series. The outputs are preset to
// missing and 0, so they are defined even when there is no demand, and either pointer may be null.
IdmSeriesStatus idmDemandClass(IdmDemandSeries* s, int32_t spanType, double* measure, int32_t* demandClass) {
  if (measure) *measure = kMissing;
  if (demandClass) *demandClass = 0;
  if (!s) return IdmSeriesStatus::kBadArgument;
  int32_t k = s->demandCount;
  if (k < 1) return IdmSeriesStatus::kNoDemands;
  int32_t np = s->length, demands = k;
  if (spanType == 2) {
    np = s->length - s->lead - s->holdout;
    demands = s->fitDemands;
  } else if (spanType == 1) {
    np = s->length - s->holdout;
    demands = s->fitDemands + s->leadDemands;
  }
  const double* iv = s->intervals.values;
  const double* sz = s->sizes.values;
  double meanInterval = kMissing, meanSize = kMissing, sdSize = kMissing;
  double* w = s->work;
  int32_t counted = 0;
  // A span without periods falls back on the summaries made by the build.
  if (np < 1) {
    meanInterval = s->intervals.summary.mean;
    meanSize = s->sizes.summary.mean;
    sdSize = s->sizes.summary.standardDeviation;
    for (int32_t j = 0; j < demands; ++j)
      if (present(iv[j])) w[counted++] = iv[j];
  } else {
    // Only the demands of the last 100 periods of the span.
    int32_t from = np - 100;
    auto counts = [&](int32_t j) {
      // Position and demand count both limit the span. With np = 250, from is 150, and a demand
      // whose interval ends earlier is left out.
      if (s->demandPositions[j] >= np) return false;
      double end = j == 0 ? iv[0] : s->demandPositions[j - 1] + iv[j];
      return present(end) && from <= toInt(end);
    };
    double sumI = 0.0, sumS = 0.0;
    int32_t nI = 0, nS = 0;
    int32_t last = demands < k ? demands : k;
    for (int32_t j = 0; j < last; ++j) {
      if (!counts(j)) continue;
      if (present(iv[j])) {
        w[counted++] = iv[j];
        sumI += iv[j];
        ++nI;
      }
      if (present(sz[j])) {
        sumS += sz[j];
        ++nS;
      }
    }
    if (nI > 0) meanInterval = sumI / nI;
    if (nS > 0) meanSize = sumS / nS;
    // The spread divides by nS - 1 and so needs two sizes; with fewer it stays missing.
    if (nS >= 2) {
      double ss = 0.0;
      for (int32_t j = 0; j < last; ++j)
        if (counts(j) && present(sz[j])) ss += (sz[j] - meanSize) * (sz[j] - meanSize);
      double q = ss / (nS - 1);
      sdSize = q > 0.0 ? std::sqrt(q) : 0.0;
    }
  }
  double lo, hi, med;
  // Without a counted interval, or when the selection fails, the mean interval stands in for the
  // median and may itself be missing.
  if (counted == 0 || !median(w, counted, &lo, &hi, &med)) med = meanInterval;
  if (measure) *measure = med;
  int32_t c = 1;
  if (present(med) && med > 2.0)
    c = 2;
  else if (present(sdSize) && sdSize > kTiny && present(meanSize) && meanSize / sdSize > 0.49)
    c = 3;
  if (demandClass) *demandClass = c;
  return IdmSeriesStatus::kOk;
}

}  // namespace qtx
