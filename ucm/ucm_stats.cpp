// Chi-square tests of the final state: single elements, blocks through the generalised
// inverse of their covariance, and each harmonic of a trigonometric season.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "numeric/basics.h"
#include "numeric/dist.h"
#include "ucm/ucm_design.h"
#include "ucm/ucm_fit.h"

namespace qtx {
namespace {

using pool::take;

// Four missing values and a 0: the starting point of the tests below, so a reader can tell a test
// not made from one with a statistic of 0.
UcmStateTest untested() { return UcmStateTest{kMissing, kMissing, kMissing, kMissing, 0}; }

// The value and variance are recorded even when no test follows; statistic, degrees of freedom and
// p-value need a variance strictly above floor, which also keeps out a zero or missing variance. A
// value of 3 with variance 4 gives 9 / 4 = 2.25 on 1 degree of freedom.
UcmStateTest single(double value, double variance, double floor) {
  UcmStateTest t = untested();
  t.value = value;
  t.variance = variance;
  if (variance > floor) {
    t.statistic = value * value / variance;
    t.df = 1;
    t.pValue = distChiSquareProb(t.statistic, 1);
  }
  return t;
}

// Block of k elements at p of (a, P) with leading dimension m (flags: k bytes).
UcmStateTest block(const double* a, const double* P, int32_t m, int32_t p, int32_t k, double* work, char* flags) {
  UcmStateTest t = untested();
  // work holds V and G (k x k each) and then the inversion's scratch, so no block may be larger
  // than the size the caller allotted it for.
  double* V = work;
  double* G = V + k * k;
  double* sweep = G + k * k;
  for (int32_t i = 0; i < k; ++i)
    for (int32_t j = 0; j < k; ++j) V[i * k + j] = P[(p + i) * m + p + j];
  double logDet = 0;
  int32_t rank = 0, leading = 0;
  int32_t nullity = ucmDiffuseGinv(V, k, G, &logDet, &rank, &leading, 1e-12, sweep, flags);
  if (nullity >= k) {
    // Nothing to test: the block's largest value and variance still say whether the sample
    // fixed it exactly, and away from 0.
    t.value = t.variance = 0;
    for (int32_t i = 0; i < k; ++i) {
      t.value = std::max(t.value, std::fabs(a[p + i]));
      t.variance = std::max(t.variance, V[i * k + i]);
    }
    return t;
  }
  // The statistic is a'Ga with G the generalised inverse, and each null direction costs a degree
  // of freedom: 11 elements with one null direction are tested on 10. Value and variance stay
  // missing here, since a block has no single one.
  double q = 0;
  for (int32_t i = 0; i < k; ++i)
    for (int32_t j = 0; j < k; ++j) q += a[p + i] * G[i * k + j] * a[p + j];
  t.df = k - nullity;
  t.statistic = q;
  t.pValue = distChiSquareProb(q, t.df);
  return t;
}

}  // namespace

UcmMemoryStatus ucmFinalStateTests(const UcmStateSpace* s, const FilterResults* r, HostPool* pool,
                                   UcmFinalStateTests* out) {
  // The appending counters further down (spline regressors, random coefficients) start from this
  // zero.
  std::memset(out, 0, sizeof(*out));
  const int32_t m = s->m, d = s->d;
  const double* a = r->finalA;
  const double* P = r->finalP;
  // This count must follow the same rule as the harmonic loop below, which writes one slot per
  // harmonic: a listed subset counts as listed, otherwise half the length, so 12 gives 6 and 7
  // gives 3.
  int32_t harmonics = 0;
  for (int32_t j = 0; j < s->seasonCount; ++j)
    harmonics += s->seasons[j].harmonicCount > 0 ? s->seasons[j].harmonicCount : s->seasons[j].length / 2;
  out->seasons = take<UcmStateTest>(pool, s->seasonCount);
  out->harmonics = take<UcmStateTest>(pool, harmonics);
  out->harmonicFirst = take<int32_t>(pool, s->seasonCount);
  out->blockSeasons = take<UcmStateTest>(pool, s->blockSeasonCount);
  out->cycles = take<UcmStateTest>(pool, s->cycleCount);
  out->amplitude = take<double>(pool, s->cycleCount);
  out->amplitudePercent = take<double>(pool, s->cycleCount);
  out->regressors = take<UcmStateTest>(pool, s->regressorCount);
  // Spline regressors and spline seasons: the fixed ones among the regression columns, the
  // random ones among the random groups.
  int32_t splines = 0, splineSeasons = 0, plainRandom = 0;
  // Spline seasons are stored by their element number, so the array reaches to the highest one;
  // spline regressors are appended, so they are simply counted.
  for (int32_t j = 0; j < s->fixedBlockCount; ++j) {
    const UcmFixedBlock& b = s->fixedBlocks[j];
    if (b.kind == kUcmParamSplineSeason) splineSeasons = std::max(splineSeasons, b.element + 1);
    else ++splines;
  }
  for (int32_t g = 0; g < s->randomGroupCount; ++g) {
    const UcmRandomGroupState& rg = s->randomGroups[g];
    if (rg.kind == kUcmParamSplineSeason) splineSeasons = std::max(splineSeasons, rg.element + 1);
    else if (rg.kind == kUcmParamRandomSpline) ++splines;
    else plainRandom += rg.size;
  }
  out->randomCoefficients = take<UcmStateTest>(pool, plainRandom);
  out->splineRegressors = take<UcmStateTest>(pool, splines);
  out->splineRegressorSlots = take<int32_t>(pool, splines);
  out->splineSeasons = take<UcmStateTest>(pool, splineSeasons);
  // The largest block any test can ask for: state blocks fit in m, regression blocks in d, and the
  // 2 covers the pairs of harmonics and cycles.
  const int64_t big = std::max<int64_t>({m, d, 2});
  double* work = take<double>(pool, 2 * big * big + big * (big + 1) / 2 + big + 2);
  char* flags = take<char>(pool, big);
  if (!out->seasons || !out->harmonics || !out->harmonicFirst || !out->blockSeasons || !out->cycles ||
      !out->amplitude || !out->amplitudePercent || !out->regressors || !out->randomCoefficients ||
      !out->splineRegressors || !out->splineRegressorSlots || !out->splineSeasons || !work || !flags)
    return UcmMemoryStatus::kNoMemory;
  out->irregular = untested();
  // An irregular outside the state keeps 1 degree of freedom though it has no statistic; one in
  // the state is element 0 and replaces the whole record.
  out->irregular.df = 1;
  if (s->irregularInState) out->irregular = single(a[0], P[0], 1e-37);
  out->level = s->levelOn ? single(a[s->levelStart], P[s->levelStart * m + s->levelStart], 1e-37) : untested();
  out->slope = s->slopeOn ? single(a[s->slopeStart], P[s->slopeStart * m + s->slopeStart], 1e-37) : untested();
  out->autoreg = s->arOn ? single(a[s->arStart], P[s->arStart * m + s->arStart], 1e-37) : untested();
  // h runs on across the seasons, and harmonicFirst keeps where each season's harmonics begin in
  // the shared array.
  int32_t h = 0;
  for (int32_t j = 0; j < s->seasonCount; ++j) {
    const UcmSeasonState& se = s->seasons[j];
    out->seasons[j] = block(a, P, m, se.start, se.dimension, work, flags);
    out->harmonicFirst[j] = h;
    const int32_t H = se.length / 2;
    const int32_t count = se.harmonicCount > 0 ? se.harmonicCount : H;
    int32_t p = se.start;
    // The inner j hides the season's j, so whatever is indexed by season has to be written before
    // this loop. A season that is not trigonometric still uses up its slots, untested.
    for (int32_t j = 0; j < count; ++j, ++h) {
      const int32_t k = se.harmonicCount > 0 ? se.harmonics[j] : j + 1;
      out->harmonics[h] = untested();
      if (!se.trigonometric) continue;
      // A harmonic takes a sine and cosine pair, except the one at half of an even length, which
      // has a single element: length 12 gives five pairs and one single, 11 elements. p does not
      // move past that single, so it has to be the season's last.
      if (se.length % 2 == 1 || k < H) {
        out->harmonics[h] = block(a, P, m, p, 2, work, flags);
        p += 2;
      } else {
        out->harmonics[h] = single(a[p], P[p * m + p], 1e-12);
      }
    }
  }
  for (int32_t j = 0; j < s->blockSeasonCount; ++j)
    out->blockSeasons[j] = block(a, P, m, s->blockSeasons[j].start, s->blockSeasons[j].dimension, work, flags);
  for (int32_t j = 0; j < s->cycleCount; ++j) {
    const int32_t p = s->cycles[j].start;
    out->cycles[j] = block(a, P, m, p, 2, work, flags);
    // The length of the cycle's pair, then its percentage of the absolute final level: a pair of 3
    // and 4 with a level of 50 gives 5 and 10 percent. Without a level, or with one near 0, the
    // percentage is missing.
    out->amplitude[j] = std::sqrt(a[p] * a[p] + a[p + 1] * a[p + 1]);
    double level = s->levelOn ? std::fabs(a[s->levelStart]) : 0.0;
    out->amplitudePercent[j] = s->levelOn && level > 1e-37 ? out->amplitude[j] / level * 100 : kMissing;
  }
  out->regressorCount = s->regressorCount;
  // A coefficient that leans on a direction the sample left unresolved (an input constant like
  // the level, or zero throughout) is not identified: no value, no variance, no test.
  std::vector<double> igs;
  if (r->stillDiffuse && d > 0) {
    igs.assign(size_t(d) * size_t(d), 0.0);
    ucmUnresolvedProjection(r, igs.data());
  }
  for (int32_t j = 0; j < s->regressorCount; ++j) {
    // The regressors are the last columns of the augmented part: with d = 5 and two regressors
    // they are 3 and 4.
    const int32_t p = d - s->regressorCount + j;
    bool identified = true;
    // The coefficient's row of the projection must vanish within the tolerance; igs is empty when
    // nothing is still diffuse, and then every coefficient counts as identified.
    for (int32_t k = 0; !igs.empty() && k < d; ++k)
      identified = identified && std::fabs(igs[size_t(p) * size_t(d) + size_t(k)]) <= kUcmTolerance;
    out->regressors[j] = identified ? single(r->b[p], r->G[p * d + p], 2.2250738585072014e-308) : untested();
  }
  // Random coefficients, spline regressors and spline seasons.
  out->splineSeasonCount = splineSeasons;
  for (int32_t j = 0; j < splineSeasons; ++j) out->splineSeasons[j] = untested();
  for (int32_t j = 0; j < s->fixedBlockCount; ++j) {
    const UcmFixedBlock& b = s->fixedBlocks[j];
    // Constraints replace the fixed columns: their blocks are gone then.
    if (b.first + b.size > s->regressorCount) continue;
    // b.first counts from the first regressor, hence the shift into the d columns.
    const UcmStateTest t = block(r->b, r->G, d, d - s->regressorCount + b.first, b.size, work, flags);
    if (b.kind == kUcmParamSplineSeason) {
      out->splineSeasons[b.element] = t;
    } else {
      out->splineRegressorSlots[out->splineRegressorCount] = b.element;
      out->splineRegressors[out->splineRegressorCount++] = t;
    }
  }
  for (int32_t g = 0; g < s->randomGroupCount; ++g) {
    const UcmRandomGroupState& rg = s->randomGroups[g];
    if (rg.kind == kUcmParamSplineSeason) {
      out->splineSeasons[rg.element] = block(a, P, m, rg.start, rg.size, work, flags);
    } else if (rg.kind == kUcmParamRandomSpline) {
      // Random splines are appended after the fixed ones, so the slot is what ties a test to its
      // element.
      out->splineRegressorSlots[out->splineRegressorCount] = rg.element;
      out->splineRegressors[out->splineRegressorCount++] = block(a, P, m, rg.start, rg.size, work, flags);
    } else {
      for (int32_t i = rg.start; i < rg.start + rg.size; ++i) {
        UcmStateTest t = single(a[i], P[i * m + i], 0.0);
        // The degree of freedom is set even when the variance is 0 and the statistic missing.
        t.df = 1;
        out->randomCoefficients[out->randomCoefficientCount++] = t;
      }
    }
  }
  return UcmMemoryStatus::kDone;
}

// Carries the estimates of the free coefficients back to all K constrained ones. Call it after
// ucmFinalStateTests, which clears out and would undo the replacement.
UcmMemoryStatus ucmConstrainedRegressorTests(const UcmStateSpace* s, const FilterResults* r,
                                             const UcmConstraintMap* map, HostPool* pool, UcmFinalStateTests* out) {
  const int32_t K = map->columns, f = map->free, d = s->d, p0 = d - s->regressorCount;
  // Without constraints, or when the map does not match the model's regressors, the tests already
  // in out stay.
  if (K <= 0 || f != s->regressorCount) return UcmMemoryStatus::kDone;
  auto* tests = take<UcmStateTest>(pool, K);
  if (!tests) return UcmMemoryStatus::kNoMemory;
  // b = b0 + N g, Var b = N G N'.
  for (int32_t a = 0; a < K; ++a) {
    double value = map->b0[a], variance = 0;
    for (int32_t i = 0; i < f; ++i) {
      const double na = map->N[int64_t(a) * f + i];
      value += na * r->b[p0 + i];
      for (int32_t j = 0; j < f; ++j) variance += na * r->G[int64_t(p0 + i) * d + p0 + j] * map->N[int64_t(a) * f + j];
    }
    // A coefficient the constraints fix has no variance worth testing.
    tests[a] = single(value, variance, 1e-12 * std::fmax(1.0, value * value));
  }
  out->regressors = tests;
  out->regressorCount = K;
  return UcmMemoryStatus::kDone;
}

}  // namespace qtx
