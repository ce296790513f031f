// Least-squares decomposition of a stretch into level, linear and quadratic trend and seasonal
// components, additive (with the remainder) or multiplicative: the starting states of the
// smoothing models. Sums of powers of the time index come from closed forms corrected at the
// missing positions; the season dummies are eliminated through per-season sums.
#include <cmath>

#include "host/module.h"
#include "host/services.h"
#include "smoothing/esm_internal.h"

namespace qtx {
namespace {

using esm::kBig;
// Absolute threshold under which a divisor or a determinant counts as zero. It does not follow the
// magnitude of the values, so a level this small is treated as 0.
constexpr double kTiny = kEsmTiny;
// Multiplicative factors below this count as zero or negative and go through the repair at the end
// of esmInitialStatesMult.
constexpr double kFactorFloor = kHalfEpsilon;
constexpr double kScaleFloor = 1.1368683772161608e-13;

// Sums over the non-missing values of the stretch.
struct Sums {
  // The powers of t run over the non-missing positions, so n is the number of usable values and
  // ends at 0 when the stretch is all gaps.
  double n = 0, t = 0, t2 = 0, t3 = 0, t4 = 0;
  double y = 0, ty = 0, t2y = 0;
};

// Time runs from 1 to n. The power sums start at their values for a full stretch and each gap
// takes its own powers out again. With n = 4 and a gap at the second position, t goes from 10 to 8
// and t2 from 30 to 26.
Sums totals(const double* y, const uint8_t* miss, int32_t n) {
  Sums s;
  const double N = n;
  s.n = N;
  s.t = N * (N + 1) / 2;
  s.t2 = N * (N + 1) * (2 * N + 1) / 6;
  s.t3 = s.t * s.t;
  s.t4 = N * (6 * N * N * N * N + 15 * N * N * N + 10 * N * N - 1) / 30;
  for (int32_t i = 0; i < n; ++i) {
    const double t = i + 1.0;
    if (miss[i]) {
      s.n -= 1;
      s.t -= t;
      s.t2 -= t * t;
      s.t3 -= t * t * t;
      s.t4 -= t * t * t * t;
      continue;
    }
    s.y += y[i];
    s.ty += t * y[i];
    s.t2y += t * t * y[i];
  }
  return s;
}

// Per-season counts and sums; the blocks come from the default pool.
struct Seasons {
  // One block holds five arrays of m doubles, laid out by take(). The destructor gives it back to
  // the pool it came from, so callers can return early without any cleanup.
  HostPool* pool = nullptr;
  double* block = nullptr;
  double *r, *q, *u, *sy, *sty;
  int32_t m = 0;
  int32_t withValues = 0, withTwo = 0;

  ~Seasons() {
    if (block) hostPoolFree(pool, block, -1);
  }
  // -1 when the host has a condition pending after the allocation.
  int32_t take(int32_t seasons) {
    m = seasons;
    pool = hostContext()->defaultPool;
    // The zero fill matters: fill() adds to sy and sty without setting them first. If a condition
    // is pending, a block already obtained stays in the member for the destructor to free.
    block = static_cast<double*>(hostPoolAlloc(pool, static_cast<int64_t>(5) * m * sizeof(double), kPoolFlagsZero));
    if (!block || hostConditionPending() != 0) return -1;
    r = block, q = block + m, u = block + 2 * m, sy = block + 3 * m, sty = block + 4 * m;
    return 0;
  }
  // Run it once per holder, after take(), since the sums and both counters accumulate. m divides n
  // and must be at least 1.
  void fill(const double* y, const uint8_t* miss, int32_t n) {
    const int32_t c = n / m, d = n % m;
    for (int32_t j = 0; j < m; ++j) {
      // Season j sits at t0, t0 + m, t0 + 2m and so on, cj times, and the first n % m seasons have
      // one position more. sk and sk2 sum k and k squared for k below cj. For n = 10, m = 4, j =
      // 0: cj = 3, sk = 3, sk2 = 5, so q = 3 + 12 = 15 and u = 3 + 24 + 80 = 107, as t = 1, 5, 9
      // gives directly.
      const double cj = j < d ? c + 1 : c, t0 = j + 1.0, sk = cj * (cj - 1) / 2,
                   sk2 = (cj - 1) * cj * (2 * cj - 1) / 6;
      r[j] = cj;
      q[j] = cj * t0 + m * sk;
      u[j] = cj * t0 * t0 + 2 * t0 * m * sk + static_cast<double>(m) * m * sk2;
    }
    for (int32_t i = 0; i < n; ++i) {
      const int32_t j = i % m;
      const double t = i + 1.0;
      if (miss[i]) {
        // The counts are whole numbers held in doubles, so a season that loses its last value
        // comes out at exactly 0 and the r[j] > 0 tests can rely on it.
        r[j] -= 1, q[j] -= t, u[j] -= t * t;
        continue;
      }
      sy[j] += y[i];
      sty[j] += t * y[i];
    }
    for (int32_t j = 0; j < m; ++j) {
      // Two values in one season are the least that separate a trend from the season effects,
      // hence the second counter.
      if (r[j] > 0) ++withValues;
      if (r[j] >= 2) ++withTwo;
    }
  }
  double mean(int32_t j) const { return r[j] > 0 ? sy[j] / r[j] : 0; }
};

// Level and trend of the straight line (code 3), or the line through the origin (code 2).
DecompStatus line(const Sums& s, bool withLevel, double* level, double* trend) {
  if (s.n < 1) return DecompStatus::kTooFew;
  if (!withLevel) {
    // Through the origin the slope is the sum of t * y over the sum of t squared, so only that sum
    // needs guarding.
    if (s.t2 < kTiny) return DecompStatus::kTooFew;
    *trend = s.ty / s.t2;
    return DecompStatus::kFitted;
  }
  if (s.n == 1) {
    *trend = 0;
    *level = s.y;
    return DecompStatus::kFitted;
  }
  const double mt = s.t / s.n;
  // The variance of t is the slope's denominator up to the factor n. When it vanishes the slope is
  // undefined, and the mean alone is fitted.
  if (std::fabs(s.t2 / s.n - mt * mt) < kTiny) {
    *trend = 0;
    *level = s.y / s.n;
    return DecompStatus::kFitted;
  }
  *trend = (s.ty - s.t * s.y / s.n) / (s.t2 - s.t * s.t / s.n);
  *level = (s.y - *trend * s.t) / s.n;
  return DecompStatus::kFitted;
}

// Solves the normal equations in packed lower-triangle form, with the regressors ordered t
// squared, t, 1 and the response last. Once the regressors are swept, the last row holds their
// coefficients in that same order. Without the level the constant drops out and the system is one
// order smaller.
DecompStatus quadTrend(const Sums& s, int32_t n, bool withLevel, double* level, double* trend, double* quadratic) {
  if (s.n < 1) return DecompStatus::kTooFew;
  if (s.n == 1) {
    *quadratic = 0;
    if (withLevel) *level = s.y, *trend = 0;
    else *trend = s.y;
    return DecompStatus::kFitted;
  }
  const double tolerance = n * 1e-12;
  if (withLevel) {
    // The response's own square is not needed for the coefficients (and could overflow).
    double a[10] = {s.t4, s.t3, s.t2, s.t2, s.t, s.n, s.t2y, s.ty, s.y, 0};
    char flags[5] = {'0', '0', '0', '0', 0};
    for (int32_t k = 0; k < 3; ++k) esm::sweepPivot(a, k, 4, flags, tolerance);
    *quadratic = a[numPackedIndex(3, 0)];
    *trend = a[numPackedIndex(3, 1)];
    *level = a[numPackedIndex(3, 2)];
  } else {
    double a[6] = {s.t4, s.t3, s.t2, s.t2y, s.ty, 0};
    char flags[4] = {'0', '0', '0', 0};
    for (int32_t k = 0; k < 2; ++k) esm::sweepPivot(a, k, 3, flags, tolerance);
    *quadratic = a[numPackedIndex(2, 0)];
    *trend = a[numPackedIndex(2, 1)];
  }
  return DecompStatus::kFitted;
}

// Seasonal components s_j with the level taken out when it is wanted.
void centre(const Seasons& z, double* s, double* level, int32_t m) {
  // A null level means it was not asked for; the seasons then keep their full height.
  if (!level) return;
  double sum = 0;
  for (int32_t j = 0; j < m; ++j)
    if (z.r[j] > 0) sum += s[j];
  *level = sum / m;
  for (int32_t j = 0; j < m; ++j)
    if (z.r[j] > 0) s[j] -= *level;
}

// No season with two values: the season means, the level (when wanted) their mean.
void meansOnly(const Seasons& z, int32_t m, double* level, double* season) {
  // The mean divides by withValues, so the caller must have ruled out a stretch without values.
  double sum = 0;
  for (int32_t j = 0; j < m; ++j)
    if (z.r[j] > 0) season[j] = z.mean(j), sum += season[j];
  if (level) {
    *level = sum / z.withValues;
    for (int32_t j = 0; j < m; ++j)
      if (z.r[j] > 0) season[j] -= *level;
  }
}

// Removes the season dummies first: the trend terms are solved from within-season sums, then each
// season's component is read off its mean. The bits of code are 1 level, 2 trend, 4 quadratic, 8
// season. trend and quadratic are written unchecked when their bits call for them.
DecompStatus seasonal(const double* y, const uint8_t* miss, int32_t n, int32_t m, int32_t code, const Sums& s,
                      double* level, double* trend, double* quadratic, double* season) {
  Seasons z;
  if (z.take(m) != 0) return DecompStatus::kHostCondition;
  z.fill(y, miss, n);
  if (z.withValues == 0) return DecompStatus::kTooFew;
  DecompStatus status = z.withValues < m ? DecompStatus::kFittedShort : DecompStatus::kFitted;
  double* lv = (code & 1) ? level : nullptr;
  if ((code & 6) == 0) {  // seasonal means
    for (int32_t j = 0; j < m; ++j)
      if (z.r[j] > 0) season[j] = z.mean(j);
    // Without a trend the level is the mean of all values, so a season with more values weighs
    // more in it.
    if (lv) {
      *lv = s.y / s.n;
      for (int32_t j = 0; j < m; ++j)
        if (z.r[j] > 0) season[j] -= *lv;
    }
    return z.withTwo > 0 ? DecompStatus::kFitted : DecompStatus::kFittedShort;
  }
  const bool quad = (code & 4) != 0;
  // With at most one value per season, a trend and the season effects cannot be told apart. The
  // trend terms become 0 and the seasons take up everything.
  if (z.withTwo == 0) {
    meansOnly(z, m, lv, season);
    *trend = 0;
    if (quad) *quadratic = 0;
    return DecompStatus::kFittedShort;
  }
  // These start as raw sums and lose their between-season part in the loop. For n = 8, m = 4
  // without gaps, t2 is 204, the q are 6, 8, 10, 12 and q * q / r adds up to 172. That leaves b =
  // 32, or 8 from each season.
  double b = s.t2, c = s.t3, d = s.t4, p = s.ty, qq = s.t2y;
  for (int32_t j = 0; j < m; ++j) {
    if (z.r[j] <= 0) continue;
    const double ybar = z.mean(j);
    b -= z.q[j] * z.q[j] / z.r[j];
    c -= z.q[j] * z.u[j] / z.r[j];
    d -= z.u[j] * z.u[j] / z.r[j];
    p -= z.q[j] * ybar;
    qq -= z.u[j] * ybar;
  }
  if (!quad) {
    // No spread of t is left inside the seasons, so p / b would mean nothing; the seasons are set
    // to 0 and the plain line is fitted.
    if (std::fabs(b) < kTiny) {
      for (int32_t j = 0; j < m; ++j)
        if (z.r[j] > 0) season[j] = 0;
      (void)line(s, lv != nullptr, lv, trend);  // the sums hold values: it fits
      return DecompStatus::kFitted;
    }
    *trend = p / b;
    for (int32_t j = 0; j < m; ++j)
      if (z.r[j] > 0) season[j] = z.mean(j) - *trend * z.q[j] / z.r[j];
    centre(z, season, lv, m);
    return status;
  }
  // Determinant of the two equations for trend and quadratic. It vanishes when just one season has
  // two values: with t = 1 and 5 there, b = 8, c = 48, d = 288, and 8 * 288 equals 48 * 48.
  const double f = b * d - c * c;
  if (std::fabs(f) < n * kTiny) {
    for (int32_t j = 0; j < m; ++j)
      if (z.r[j] > 0) season[j] = 0;
    double unusedLevel;
    (void)quadTrend(s, n, lv != nullptr, lv ? lv : &unusedLevel, trend, quadratic);  // as the line
    return DecompStatus::kFitted;
  }
  *trend = (d * p - c * qq) / f;
  *quadratic = (b * qq - c * p) / f;
  // A season's component is what remains of its mean after taking off the trend terms at its mean
  // t and mean t squared.
  for (int32_t j = 0; j < m; ++j)
    if (z.r[j] > 0) season[j] = z.mean(j) - *trend * z.q[j] / z.r[j] - *quadratic * z.u[j] / z.r[j];
  centre(z, season, lv, m);
  return status;
}

void remainderOf(const double* y, const uint8_t* miss, int32_t n, int32_t m, int32_t code, const double* level,
                 const double* trend, const double* quadratic, const double* season, double* out) {
  const double l = (code & 1) && level ? *level : 0;
  const double b = (code & 2) && trend ? *trend : 0;
  const double c = (code & 4) && quadratic ? *quadratic : 0;
  for (int32_t i = 0; i < n; ++i) {
    // Gaps, and positions whose season has no component, keep the raw value.
    out[i] = y[i];
    if (miss[i]) continue;
    double s = 0;
    if ((code & 8) && season) {
      s = season[i % m];
      if (esm::missing(s)) continue;
    }
    const double t = i + 1.0;
    out[i] = y[i] - (l + s + b * t + c * t * t);
  }
}

}  // namespace

DecompStatus esmInitialStates(const double* y, const uint8_t* miss, int32_t n, int32_t m, double* level, double* trend,
                              double* quadratic, double* season, double* remainder) {
  // Requested outputs are set to missing before the first return, so a failed fit leaves no stale
  // numbers in them.
  if (level) *level = kMissing;
  if (trend) *trend = kMissing;
  if (quadratic) *quadratic = kMissing;
  if (season && m >= 1)
    for (int32_t j = 0; j < m; ++j) season[j] = kMissing;
  // The bits pick the model in the switch below. A season shorter than 3 does not set its bit:
  // level and trend with m = 2 give code 3, the straight line.
  const int32_t code = (level ? 1 : 0) | (trend ? 2 : 0) | (quadratic ? 4 : 0) | (season && m >= 3 ? 8 : 0);
  if (code == 0) return DecompStatus::kNothingRequested;
  if (n < 2 || !y || !miss) return DecompStatus::kTooFew;
  DecompStatus status;
  if (n <= m && season && m >= 2) {
    // Short stretch: the values themselves, less their mean when the level is wanted.
    double sum = 0;
    int32_t count = 0;
    // i stays below n <= m, so it is the season index itself. Seasons at gaps or past the end stay
    // missing.
    for (int32_t i = 0; i < n; ++i)
      if (!miss[i]) season[i] = y[i], sum += y[i], ++count;
    if (count == 0) return DecompStatus::kTooFew;
    if (trend) *trend = 0;
    if (quadratic) *quadratic = 0;
    if (level) {
      *level = sum / count;
      for (int32_t i = 0; i < n; ++i)
        if (!miss[i]) season[i] -= *level;
    }
    status = DecompStatus::kFittedShort;
  } else {
    const Sums s = totals(y, miss, n);
    switch (code) {
      case 1:
        if (s.n < 1) return DecompStatus::kTooFew;
        *level = s.y / s.n;
        status = DecompStatus::kFitted;
        break;
      case 2:
      case 3:
        status = line(s, code == 3, level, trend);
        break;
      case 6:
      case 7:
        status = quadTrend(s, n, code == 7, level, trend, quadratic);
        break;
      // Shorter stretches with a season went through the branch above, so n > m holds here and
      // each season has at least one position.
      case 8: case 9: case 10: case 11: case 14: case 15:
        status = seasonal(y, miss, n, m, code, s, level, trend, quadratic, season);
        break;
      default:  // a quadratic coefficient without the trend fits nothing
        return DecompStatus::kQuadraticAlone;
    }
  }
  // remainder is written after a successful fit; the returns above leave it as it was.
  if (remainder && decompFitted(status)) remainderOf(y, miss, n, m, code, level, trend, quadratic, season, remainder);
  return status;
}

// Fits a line to each season, averages the lines into level and trend, and takes each season's
// ratio to the average line at t = 1. The factors are then repaired and rescaled. level and season
// are required, while trend may be null.
DecompStatus esmInitialStatesMult(const double* y, const uint8_t* miss, int32_t n, int32_t m, double* level,
                                  double* trend, double* season) {
  if (!level || !season || m < 1) return DecompStatus::kNothingRequested;
  *level = kMissing;
  if (trend) *trend = kMissing;
  for (int32_t j = 0; j < m; ++j) season[j] = kMissing;
  if (n < 2 || !y || !miss) return DecompStatus::kTooFew;
  // A divisor this close to 0 leaves factors of 1 instead of dividing.
  auto ratio = [](double a, double l) { return std::fabs(l) <= kTiny ? 1.0 : a / l; };
  // At most one value per season: each factor is the value over the mean. Values 8 and 12 give
  // level 10 and factors 0.8 and 1.2.
  if (n <= m) {
    double sum = 0;
    int32_t count = 0;
    for (int32_t i = 0; i < n; ++i)
      if (!miss[i]) sum += y[i], ++count;
    if (count == 0) return DecompStatus::kTooFew;
    *level = sum / count;
    for (int32_t i = 0; i < n; ++i)
      if (!miss[i]) season[i] = ratio(y[i], *level);
    if (trend) *trend = 0;
    return DecompStatus::kFitted;
  }
  Seasons z;
  if (z.take(m) != 0) return DecompStatus::kHostCondition;
  z.fill(y, miss, n);
  if (z.withValues == 0) return DecompStatus::kTooFew;
  const DecompStatus status = z.withValues < m ? DecompStatus::kFittedShort : DecompStatus::kFitted;
  if (z.withTwo == 0) {
    double sum = 0;
    for (int32_t j = 0; j < m; ++j)
      if (z.r[j] > 0) season[j] = z.mean(j), sum += season[j];
    *level = sum / z.withValues;
    for (int32_t j = 0; j < m; ++j)
      if (z.r[j] > 0) season[j] = ratio(season[j], *level);
    if (trend) *trend = 0;
    return DecompStatus::kFittedShort;
  }
  // Each season's own line a_j + b_j t; the trend is the mean slope.
  double* a = z.u;  // the sums of t squared are not needed past here
  // Both arrays overwrite sums in the holder's block. r, q and sy must stay intact, because mean()
  // and the repair below still read them.
  double* b = z.sty;
  double sumA = 0, sumB = 0, sumMean = 0;
  int32_t single = 0;
  for (int32_t j = 0; j < m; ++j) {
    if (z.r[j] <= 0) continue;
    const double ybar = z.mean(j);
    sumMean += ybar;
    // A single value has no slope of its own. The 0 is a filler, and counting these seasons keeps
    // them out of the trend's divisor.
    if (z.r[j] < 2) {
      ++single;
      a[j] = ybar;
      b[j] = 0;
    } else {
      const double tbar = z.q[j] / z.r[j];
      double stt = 0;
      // The season's centred sums from its own positions.
      double sty = 0;
      for (int32_t i = j; i < n; i += m) {
        if (miss[i]) continue;
        const double dt = i + 1.0 - tbar;
        stt += dt * dt;
        sty += dt * (y[i] - ybar);
      }
      b[j] = stt > kTiny ? sty / stt : 0;
      a[j] = ybar - b[j] * tbar;
    }
    sumA += a[j];
    sumB += b[j];
  }
  const int32_t e = z.withValues;
  // At least one season has two values here, so the divisor is 1 or more.
  const double t = trend ? sumB / (e - single) : 0;
  const double l = trend ? sumA / e : sumMean / e;
  *level = l;
  if (trend) *trend = t;
  const bool divisible = std::fabs(l + t) > kTiny;
  // For y = 10, 20, 14, 28 and m = 2 the season lines are 8 + 2t and 12 + 4t, so l = 10 and t = 3.
  // The factors are 10 / 13 and 16 / 13, whose mean is 1. If l + t is about 0, all factors become
  // 1, even those of seasons without values.
  for (int32_t j = 0; j < m; ++j)
    if (z.r[j] > 0 || !divisible) season[j] = divisible ? esm::saturatedQuotient(a[j] + b[j], l + t) : 1;
  // Repair factors that came out (nearly) zero or negative.
  double smallestGood = 1;
  // Starting from 1 means the fallback factor never exceeds 1.
  for (int32_t j = 0; j < m; ++j)
    if (z.r[j] > 0 && season[j] >= kFactorFloor && season[j] < smallestGood) smallestGood = season[j];
  for (int32_t j = 0; j < m; ++j) {
    if (z.r[j] <= 0 || season[j] >= kFactorFloor) continue;
    double& v = season[j];
    // Takes a candidate if it lies nearer to 1 than the current factor, and stops changing it once
    // the factor reaches the floor. The order of the calls below is therefore their priority.
    auto consider = [&v](double candidate) {
      if (v < kFactorFloor && std::fabs(1 - candidate) < std::fabs(1 - v)) v = candidate;
    };
    if (std::fabs(l) > kTiny) consider(esm::saturatedQuotient(trend ? a[j] : z.mean(j), l));
    if (std::fabs(t) > kTiny) consider(esm::saturatedQuotient(b[j], t));
    if (std::fabs(l) > kTiny && std::fabs(t) > kTiny) {
      // Sum of the average line over the season's own positions; the candidate is the season's sum
      // divided by it. When that sum is about 0, kBig stands in, which is too far from 1 to win
      // over an ordinary factor.
      const double denominator = z.r[j] * l + t * z.q[j];
      consider(std::fabs(denominator) <= kTiny ? kBig : esm::saturatedQuotient(z.mean(j) * z.r[j], denominator));
    }
    if (v < kFactorFloor) v = smallestGood;
  }
  double sum = 0;
  for (int32_t j = 0; j < m; ++j)
    if (z.r[j] > 0) sum += season[j];
  // Seasons with values are scaled to average 1. A mean too close to 0 leaves the factors
  // unscaled.
  const double mean = sum / e;
  if (std::fabs(mean) > kScaleFloor)
    for (int32_t j = 0; j < m; ++j)
      if (z.r[j] > 0) season[j] /= mean;
  return status;
}

}  // namespace qtx
