#include "numeric/series.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/module.h"
#include "host/services.h"
#include "numeric/autoreg.h"
#include "numeric/basics.h"
#include "numeric/dist.h"
#include "numeric/matrix.h"

namespace qtx {
namespace {

constexpr double kDblMax = 1.7976931348623157e308;
constexpr double kBig = kNumSqrtDblMax;
constexpr double kTiny = kNumSqrtDblMin;

bool present(double v) { return !numIsNonFinite(v); }

// The window of x between its first and last present values; length 0 when none.
const double* trimmed(const double* x, int32_t n, int32_t* length) {
  int32_t first = 0, last = n - 1;
  while (first < n && !present(x[first])) ++first;
  while (last >= first && !present(x[last])) --last;
  *length = last >= first ? last - first + 1 : 0;
  return x + first;
}

// Residual sum of squares of an autoregression with intercept c and phi[1..p] over the
// positions whose value and p predecessors are present; the count used comes back in used.
double residualSum(const double* o, int32_t n, int32_t p, double c, const double* phi, int32_t* used) {
  double sum = 0;
  int32_t m = 0;
  for (int32_t t = p; t < n; ++t) {
    bool ok = present(o[t]);
    for (int32_t k = 1; ok && k <= p; ++k) ok = present(o[t - k]);
    if (!ok) continue;
    double e = o[t] - c;
    for (int32_t k = 1; k <= p; ++k) e -= phi[k] * o[t - k];
    sum += e * e;
    ++m;
  }
  *used = m;
  return sum;
}

// a / g, giving +-kBig instead of an overflowing quotient.
double guardedQuotient(double a, double g) {
  if (std::fabs(g) >= 1 || std::fabs(a) < std::fabs(g) * kBig) return a / g;
  if (a == 0) return 0;
  return ((a > 0) == (g > 0)) ? kBig : -kBig;
}

// Blocks from the default pool, all freed together.
class PoolBlocks {
 public:
  PoolBlocks() : pool_(hostContext()->defaultPool) {}
  ~PoolBlocks() {
    for (int i = 0; i < count_; ++i)
      if (blocks_[i]) hostPoolFree(pool_, blocks_[i], -1);
  }
  double* doubles(int64_t n, uint32_t flags) {
    void* b = hostPoolAlloc(pool_, (n > 0 ? n : 1) * static_cast<int64_t>(sizeof(double)), flags);
    blocks_[count_++] = b;
    if (!b) failed_ = true;
    return static_cast<double*>(b);
  }
  bool failed() const { return failed_; }

 private:
  HostPool* pool_;
  void* blocks_[8] = {};
  int count_ = 0;
  bool failed_ = false;
};

// The seasonal means' factor and inverse take seconds at a long season: an interrupt asked for
// meanwhile stops the step there.
void pollHost() { hostConditionPending(); }

}  // namespace

int32_t numSortedIndex(const double* x, int32_t n, int32_t* index, int32_t nonMissingOnly) {
  int32_t len = 0;
  for (int32_t i = 0; i < n; ++i)
    if (!nonMissingOnly || present(x[i])) index[len++] = i;
  for (int32_t gap = len / 2; gap > 0; gap /= 2) {
    for (int32_t i = gap; i < len; ++i) {
      // Quiet comparison: missing values in the list must not trap.
      for (int32_t j = i - gap; j >= 0 && std::isgreater(x[index[j]], x[index[j + gap]]); j -= gap) {
        const int32_t t = index[j];
        index[j] = index[j + gap];
        index[j + gap] = t;
      }
    }
  }
  return len;
}

AutocorrStatus numAutocorrelations(const double* x, int32_t n, double mean, double* r, int32_t maxlag,
                                   double tolerance) {
  // An empty series or a negative lag count has nothing to correlate and must not divide 0 by 0.
  if (n < 1 || maxlag < 0) return AutocorrStatus::kTooShort;
  double c0 = (x[0] - mean) * (x[0] - mean);
  int32_t missing = 0;
  for (int32_t t = 1; t < n; ++t) {
    if (present(x[t])) c0 += (x[t] - mean) * (x[t] - mean);
    else ++missing;
  }
  const double v = c0 / (n - missing);
  if (tolerance > v) return tolerance > std::fabs(mean) ? AutocorrStatus::kFlatZeroMean : AutocorrStatus::kFlat;
  r[0] = 1;
  for (int32_t k = 1; k <= maxlag; ++k) {
    double s = 0;
    int32_t skipped = 0;
    for (int32_t t = 0; t + k < n; ++t) {
      if ((t == 0 || present(x[t])) && present(x[t + k])) s += (x[t] - mean) * (x[t + k] - mean);
      else ++skipped;
    }
    r[k] = s * (n - skipped) / (c0 * (n - missing));
  }
  return AutocorrStatus::kDone;
}

SeasonalMeansStatus numSubtractPeriodic(double* x, int32_t n, int32_t m, const double* pattern, int32_t* usable) {
  if (n < 0) return SeasonalMeansStatus::kTooShort;
  if (m < 1) return SeasonalMeansStatus::kBadSeason;
  const double letterA = numLetterMissing('A');
  int32_t count = n;
  for (int32_t t = 0; t < n; ++t) {
    const double p = pattern[t % m];
    if (present(x[t])) x[t] = present(p) ? x[t] - p : letterA;
    if (!present(x[t])) --count;
  }
  if (usable) *usable = count;
  return SeasonalMeansStatus::kDone;
}

namespace {

// The seasonal means regression for s > 2, where X'RX (packed in a) is cyclic tridiagonal: its
// LDL' factor has the band and a last row only, so the effects take O(s) work. The statistic
// (D b)' (D V D')^-1 (D b), D the differences of neighbouring effects and V = (X'RX)^-1, equals
// min over c of (b - c 1)' X'RX (b - c 1), reached at c = 1'X'RX b / 1'X'RX 1: taken on the
// effects less their first, it loses no digits to the level of the series. (The dense factor
// and inverses took s^3 work: seconds a series at a season of a thousand.)
SeasonalMeansStatus cyclicSeasonalMeans(const double* x, int32_t n, int32_t s, const double* coefs,
                                        const double* means, const double* a, double tolerance, double* effects,
                                        double* statistic) {
  const double phi = coefs[1];
  std::vector<double> diag(s), off(s), band(s), last(s), rhs(s);
  for (int32_t j = 0; j < s; ++j) {
    diag[j] = a[numPackedIndex(j, j)];
    off[j] = a[numPackedIndex(j, (j + 1) % s)];  // A(j, j + 1), and A(s - 1, 0) at s - 1
  }
  double largest = 0;
  for (int32_t j = 0; j < s; ++j) largest = std::max(largest, std::max(numFabs(diag[j]), numFabs(off[j])));
  const double eps = tolerance * largest;
  if (eps == 0) return SeasonalMeansStatus::kSingular;
  // LDL': d in diag, the band L(i, i - 1) in band[i], the last row L(s - 1, j) in last[j].
  std::vector<double> d(s);
  d[0] = diag[0];
  if (eps > numFabs(d[0])) return SeasonalMeansStatus::kSingular;
  for (int32_t i = 1; i < s - 1; ++i) {
    band[i] = off[i - 1] / d[i - 1];
    d[i] = diag[i] - band[i] * band[i] * d[i - 1];
    if (eps > numFabs(d[i])) return SeasonalMeansStatus::kSingular;
  }
  double dl = diag[s - 1];
  for (int32_t j = 0; j < s - 1; ++j) {
    double v = j == 0 ? off[s - 1] : 0.0;
    if (j == s - 2) v += off[s - 2];
    if (j > 0) v -= last[j - 1] * band[j] * d[j - 1];
    last[j] = v / d[j];
    dl -= last[j] * last[j] * d[j];
  }
  d[s - 1] = dl;
  if (eps > numFabs(dl)) return SeasonalMeansStatus::kSingular;

  // X'Ry from the seasonal sums (count times mean) and the two end observations.
  const int32_t lastSeason = (n - 1) % s;
  const double phi2 = phi * phi;
  const double first = present(x[0]) ? x[0] : means[0];
  const double lastValue = present(x[n - 1]) ? x[n - 1] : means[lastSeason];
  auto seasonSum = [&](int32_t j) { return (n / s + (j < n % s ? 1 : 0)) * means[j]; };
  for (int32_t j = 0; j < s; ++j) {
    const int32_t before = (j + s - 1) % s, after = (j + 1) % s;
    double r = (1 + phi2) * seasonSum(j);
    if (j == 0) r -= phi2 * first;
    if (j == lastSeason) r -= phi2 * lastValue;
    double neighbours = seasonSum(before) + seasonSum(after);
    if (before == lastSeason) neighbours -= lastValue;
    if (after == 0) neighbours -= first;
    rhs[j] = r - phi * neighbours;
  }
  // Forward, diagonal and backward solves.
  std::vector<double> z(s);
  for (int32_t i = 0; i < s - 1; ++i) z[i] = rhs[i] - (i > 0 ? band[i] * z[i - 1] : 0.0);
  double zl = rhs[s - 1];
  for (int32_t j = 0; j < s - 1; ++j) zl -= last[j] * z[j];
  z[s - 1] = zl;
  for (int32_t i = 0; i < s; ++i) z[i] /= d[i];
  effects[s - 1] = z[s - 1];
  for (int32_t i = s - 2; i >= 0; --i)
    effects[i] = z[i] - (i + 1 < s - 1 ? band[i + 1] * effects[i + 1] : 0.0) - last[i] * effects[s - 1];

  // u = effects less the first: u'Au - (1'Au)^2 / 1'A1.
  double quad = 0, ones = 0, total = 0;
  for (int32_t j = 0; j < s; ++j) {
    const int32_t k = (j + 1) % s;
    const double u = effects[j] - effects[0], w = effects[k] - effects[0];
    quad += diag[j] * u * u + 2 * off[j] * u * w;
    // Row j of A times u, and of A times 1: the diagonal and both neighbours.
    const double uPrev = effects[(j + s - 1) % s] - effects[0];
    ones += diag[j] * u + off[j] * w + off[(j + s - 1) % s] * uPrev;
    total += diag[j] + 2 * off[j];
  }
  const double stat = total != 0 ? quad - ones * ones / total : quad;
  *statistic = guardedQuotient(stat, 1 - coefs[0] * coefs[0]);
  return SeasonalMeansStatus::kDone;
}

}  // namespace

SeasonalMeansStatus numSeasonalMeansRegression(const double* x, int32_t n, int32_t s, const double* coefs,
                                               const double* means, double tolerance, double* effects, double* work,
                                               double* statistic) {
  if (n < 0) return SeasonalMeansStatus::kTooShort;
  if (s < 2 || s >= n) return SeasonalMeansStatus::kBadSeason;
  const double phi = coefs[1], phi2 = phi * phi;
  const int32_t tri = s * (s + 1) / 2;
  double* a = work;        // X'RX, then its factor; later scratch
  double* v = work + tri;  // (X'RX)^-1; later the inverse of D V D'
  double* w = v + tri;     // D V D', (s-1)s/2
  const int32_t lastSeason = (n - 1) % s;

  // X'RX in closed form: seasons hold n/s or n/s + 1 positions, the ends lose phi^2 from their
  // diagonal, and seasons that follow each other share -phi per adjacent pair.
  for (int32_t i = 0; i < tri; ++i) a[i] = 0;
  for (int32_t j = 0; j < s; ++j) {
    const int32_t count = n / s + (j < n % s ? 1 : 0);
    double d = (1 + phi2) * count;
    if (j == 0) d -= phi2;
    if (j == lastSeason) d -= phi2;
    a[numPackedIndex(j, j)] += d;
    const int32_t pairs = (n - 1) / s + (j < (n - 1) % s ? 1 : 0);
    a[numPackedIndex(j, (j + 1) % s)] += -phi * pairs;
  }
  if (s > 2) return cyclicSeasonalMeans(x, n, s, coefs, means, a, tolerance, effects, statistic);
  if (numPackedLdlFactor(a, s, tolerance, &pollHost) != 0) return SeasonalMeansStatus::kSingular;
  numPackedLdlInverse(a, v, s, &pollHost);

  // X'Ry from the seasonal sums (count times mean) and the two end observations.
  double* rhs = a;
  const double first = present(x[0]) ? x[0] : means[0];
  const double last = present(x[n - 1]) ? x[n - 1] : means[lastSeason];
  auto seasonSum = [&](int32_t j) { return (n / s + (j < n % s ? 1 : 0)) * means[j]; };
  for (int32_t j = 0; j < s; ++j) {
    const int32_t before = (j + s - 1) % s, after = (j + 1) % s;
    double r = (1 + phi2) * seasonSum(j);
    if (j == 0) r -= phi2 * first;
    if (j == lastSeason) r -= phi2 * last;
    double neighbours = seasonSum(before) + seasonSum(after);
    if (before == lastSeason) neighbours -= last;
    if (after == 0) neighbours -= first;
    rhs[j] = r - phi * neighbours;
  }
  for (int32_t i = 0; i < s; ++i) {
    double e = 0;
    for (int32_t j = 0; j < s; ++j) e += v[numPackedIndex(i, j)] * rhs[j];
    effects[i] = e;
  }

  double stat;
  if (s == 2) {
    const double den = v[0] - 2 * v[1] + v[2];
    if (!(den > 0)) return SeasonalMeansStatus::kSingular;
    stat = (effects[0] - effects[1]) * (effects[0] - effects[1]) / den;
  } else {
    double* db = a;
    const int32_t k = s - 1;
    for (int32_t j = 0; j < k; ++j) db[j] = effects[j] - effects[j + 1];
    for (int32_t i = 0; i < k; ++i)
      for (int32_t j = 0; j <= i; ++j)
        w[numPackedIndex(i, j)] = v[numPackedIndex(i, j)] - v[numPackedIndex(i, j + 1)] - v[numPackedIndex(i + 1, j)] +
                                  v[numPackedIndex(i + 1, j + 1)];
    if (numPackedLdlFactor(w, k, tolerance, &pollHost) != 0) return SeasonalMeansStatus::kSingular;
    numPackedLdlInverse(w, v, k, &pollHost);
    stat = 0;
    for (int32_t i = 0; i < k; ++i) {
      double row = 0;
      for (int32_t j = 0; j < k; ++j) row += v[numPackedIndex(i, j)] * db[j];
      stat += db[i] * row;
    }
  }
  *statistic = guardedQuotient(stat, 1 - coefs[0] * coefs[0]);
  return SeasonalMeansStatus::kDone;
}

SeasonalityStatus numSeasonalityTest(const double* x, int32_t n, const int32_t* lags, int32_t lagCount, int32_t p,
                                     int32_t s, double tolerance, double significance, double* result) {
  if (n < 6) return SeasonalityStatus::kTooShort;
  int32_t lagSum = 0;
  for (int32_t i = 0; lags && i < lagCount; ++i) {
    if (lags[i] < 1) return SeasonalityStatus::kBadLags;
    lagSum += lags[i];
  }
  if (lagSum > n - 6) return SeasonalityStatus::kBadLags;
  if (s < 0 || lagSum + s > n - 6) return SeasonalityStatus::kBadSeason;
  // The test needs the lag-one coefficient: an order below 1 has none.
  if (lagSum + s + p > n - 7 || p < 1) return SeasonalityStatus::kBadArOrder;
  // Seasons past the limit are not tested (the seasonal means regression itself is linear in
  // the season).
  if (s > kSeasonalityTestLongest) return SeasonalityStatus::kOverBudget;

  PoolBlocks blocks;
  double* w = blocks.doubles(n, kPoolFlagsWork);
  double* buffer = blocks.doubles(n, kPoolFlagsWork);
  double* r = blocks.doubles(p + 1, kPoolFlagsWork);
  double* coef = blocks.doubles(3 * p + 1, kPoolFlagsWork);
  double* effects = blocks.doubles(s, kPoolFlagsZero);
  double* means = blocks.doubles(s, kPoolFlagsZero);
  double* regression = blocks.doubles(static_cast<int64_t>(s) * (3 * s + 1) / 2, kPoolFlagsZero);
  if (blocks.failed() || hostConditionPending() != 0) return SeasonalityStatus::kNoMemory;

  // Differencing.
  const double letterA = numLetterMissing('A');
  std::memcpy(w, x, sizeof(double) * static_cast<size_t>(n));
  int32_t misses = 0;
  for (int32_t i = 0; lags && i < lagCount; ++i) {
    const int32_t l = lags[i];
    n -= l;
    for (int32_t t = 0; t < n; ++t) {
      if (present(w[t + l]) && present(w[t])) {
        w[t] = w[t + l] - w[t];
      } else {
        w[t] = letterA;
        ++misses;
      }
    }
  }
  int32_t len = 0;
  const double* o = trimmed(w, n, &len);
  if (len < misses + 6) return SeasonalityStatus::kTooShort;

  double mean = 0;
  int32_t count = 0;
  for (int32_t t = 0; t < len; ++t)
    if (present(o[t])) {
      mean += o[t];
      ++count;
    }
  mean /= count;
  // A flat series is flat against its own size: data in small units are not flat for that.
  double squares = 0;
  for (int32_t t = 0; t < len; ++t)
    if (present(o[t])) squares += o[t] * o[t];
  const double flat = numUnitFloor(tolerance, squares / count);

  // Autoregression of order p without seasonal means.
  if (numAutocorrelations(o, len, mean, r, p, flat) != AutocorrStatus::kDone)
    return SeasonalityStatus::kNotSeasonal;
  double* phi = coef;  // phi[1..p]; phi[0] is the intercept of the regression below
  double c;
  if (p == 1) {
    phi[1] = r[1];
    c = (1 - r[1]) * mean;
  } else {
    numArForceStationary(r, p, coef + 1);
    double sum = 0;
    for (int32_t k = 1; k <= p; ++k) {
      phi[k] = -coef[k];
      sum += phi[k];
    }
    c = tolerance > 1 - sum ? 0 : (1 - sum) * mean;
  }
  int32_t used = 0;
  double u = residualSum(o, len, p, c, phi, &used);
  if (used <= 0) return SeasonalityStatus::kTooShort;
  if (used > 1) u = u / (used - 1);
  const double a0 = u > 0 ? 2.0 * (p + 1) + len * std::log(u) : -kDblMax;
  result[0] = a0;
  if (s < 2) return SeasonalityStatus::kNotSeasonal;  // one season or none: nothing to compare

  // Seasonal means of the window, counted from its start.
  int32_t absent = 0;
  for (int32_t j = 0; j < s; ++j) {
    double sum = 0;
    int32_t m = 0;
    for (int32_t t = j; t < len; t += s)
      if (present(o[t])) {
        sum += o[t];
        ++m;
      }
    if (m > 0) {
      means[j] = sum / m;
    } else {
      means[j] = mean;
      ++absent;
    }
  }
  if (absent == s - 1) return SeasonalityStatus::kNotSeasonal;

  // Lag-one autocorrelation once the seasonal means are removed.
  std::memcpy(buffer, o, sizeof(double) * static_cast<size_t>(len));
  (void)numSubtractPeriodic(buffer, len, s, means, nullptr);
  int32_t len2 = 0;
  const double* o2 = trimmed(buffer, len, &len2);
  const AutocorrStatus ac = numAutocorrelations(o2, len2, 0, r, p, flat);
  if (ac == AutocorrStatus::kFlatZeroMean) return SeasonalityStatus::kSeasonal;
  if (ac != AutocorrStatus::kDone) return SeasonalityStatus::kNotSeasonal;

  phi[0] = 0;
  phi[1] = r[1];
  double statistic = kMissing;
  (void)numSeasonalMeansRegression(o, len, s, coef, means, tolerance, effects, regression, &statistic);

  std::memcpy(buffer, o, sizeof(double) * static_cast<size_t>(len));
  int32_t usable = 0;
  (void)numSubtractPeriodic(buffer, len, s, effects, &usable);
  int32_t len3 = 0;
  const double* o3 = trimmed(buffer, len, &len3);
  int32_t used2 = 0;
  double z = residualSum(o3, len3, p, 0, phi, &used2);
  if (used2 <= 0) return SeasonalityStatus::kNotSeasonal;
  if (used2 > 1) z = z / (used2 - 1);

  const int32_t dfError = usable - p - (s - absent);
  if (dfError < 1) return SeasonalityStatus::kNotSeasonal;
  const double v2 = z * (usable - p - 1) / dfError;
  const double a1 = v2 > 0 ? 2.0 * (p + s - absent) + len * std::log(v2) : -kDblMax;
  result[1] = a1;

  double pValue;
  // A negative statistic (an indefinite normal matrix) or one too large to scale says nothing
  // about the seasons: the means are taken as equal.
  if (numIsNonFinite(statistic) || numIsNonFinite(v2) || v2 <= kTiny || statistic < 0 || statistic > kBig) {
    pValue = 0.9999999;
  } else {
    const double f = statistic / ((s - absent - 1) * v2);
    pValue = distFProb(f, s - 1 - absent, dfError);
    if (pValue < 0) pValue = 0.9999999;  // the tail could not be computed
  }
  result[2] = pValue;
  return (a1 < a0 && pValue <= significance) ? SeasonalityStatus::kSeasonal : SeasonalityStatus::kNotSeasonal;
}

namespace {
double medianOf(std::vector<double> x) {
  const size_t h = x.size() / 2;
  std::nth_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(h), x.end());
  const double upper = x[h];
  if (x.size() % 2) return upper;
  return 0.5 * (upper + *std::max_element(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(h)));
}
}  // namespace

namespace {
bool lastOutlyingOn(const std::vector<double>& y, const std::vector<uint8_t>& use, int32_t lag) {
  const int32_t n = static_cast<int32_t>(y.size());
  std::vector<double> d;
  for (int32_t i = lag; i < n - 1; ++i)
    if (use[static_cast<size_t>(i)] && use[static_cast<size_t>(i - lag)]) d.push_back(y[static_cast<size_t>(i)] - y[static_cast<size_t>(i - lag)]);
  if (d.size() < 8) return false;
  const double center = medianOf(d);
  std::vector<double> spread(d.size());
  for (size_t i = 0; i < d.size(); ++i) spread[i] = std::fabs(d[i] - center);
  // A flat stretch (no spread at all) still leaves room for rounding.
  const double scale = std::fmax(1.4826 * medianOf(spread), 1e-9 * std::fabs(y[static_cast<size_t>(n - 1 - lag)]));
  const double last = std::fabs(y[static_cast<size_t>(n - 1)] - y[static_cast<size_t>(n - 1 - lag)] - center);
  return scale > 0 ? last > kLastOutlyingLimit * scale : last > 0;
}
}  // namespace

bool numLastOutlying(const double* y, const uint8_t* mask, int32_t n, int32_t lag) {
  if (!y || n < 2 || lag < 1 || n - 1 - lag < 0) return false;
  std::vector<uint8_t> use(static_cast<size_t>(n));
  bool positive = true;
  for (int32_t i = 0; i < n; ++i) {
    use[static_cast<size_t>(i)] = !(mask && mask[i]) && std::isfinite(y[i]) ? 1 : 0;
    if (use[static_cast<size_t>(i)]) positive = positive && y[i] > 0;
  }
  if (!use[static_cast<size_t>(n - 1)] || !use[static_cast<size_t>(n - 1 - lag)]) return false;
  std::vector<double> x(y, y + n);
  if (!lastOutlyingOn(x, use, lag)) return false;
  if (!positive) return true;
  // A positive series that grows at a steady rate has differences that grow with it: its last
  // value must stand out on the logarithms too.
  for (int32_t i = 0; i < n; ++i)
    if (use[static_cast<size_t>(i)]) x[static_cast<size_t>(i)] = std::log(y[i]);
  return lastOutlyingOn(x, use, lag);
}

int32_t numOutlyingLast(const double* y, int32_t n, int32_t lag) {
  int32_t last = n;
  while (last > 0 && !std::isfinite(y[last - 1])) --last;
  return last > 0 && numLastOutlying(y, nullptr, last, lag >= 2 ? lag : 1) ? last - 1 : -1;
}

namespace {

// Whether a short series repeats itself a season later: the correlation of its deviations from a
// straight line with the same deviations a season before is at least one half.
bool seasonRepeats(const double* x, int32_t n, int32_t s) {
  double st = 0, sx = 0, stt = 0, stx = 0;
  int32_t m = 0;
  for (int32_t t = 0; t < n; ++t)
    if (!numIsMissing(x[t])) st += t, sx += x[t], stt += 1.0 * t * t, stx += t * x[t], ++m;
  if (m < s + 3) return false;
  const double den = m * stt - st * st;
  if (!(den > 0)) return false;
  const double slope = (m * stx - st * sx) / den, intercept = (sx - slope * st) / m;
  auto dev = [&](int32_t t) { return x[t] - intercept - slope * t; };
  double all = 0, lagged = 0;
  int32_t pairs = 0;
  for (int32_t t = 0; t < n; ++t)
    if (!numIsMissing(x[t])) all += dev(t) * dev(t);
  for (int32_t t = s; t < n; ++t)
    if (!numIsMissing(x[t]) && !numIsMissing(x[t - s])) lagged += dev(t) * dev(t - s), ++pairs;
  if (pairs < 3 || !(all > 0)) return false;
  return lagged / pairs >= 0.5 * all / m;
}

}  // namespace

// A "not seasonal" verdict that the seasonal candidates should still be compared against: the
// series holds fewer than three seasons (the test sees little of the season) and repeats itself a
// season later, or it holds four seasons or more and the test finds the season once its single
// most outlying value (a promotion, a stock-out, a keying slip) is set to the median of the values
// of its season around it.
FragileVerdict numFragileSeasonVerdict(const double* x, int32_t n, int32_t s, double sig) {
  int32_t present = 0;
  for (int32_t t = 0; t < n; ++t) present += numIsMissing(x[t]) ? 0 : 1;
  if (present < 3 * s) return seasonRepeats(x, n, s) ? FragileVerdict::kFragile : FragileVerdict::kFirm;
  // A value's season neighbours say what it should be only when there are a few of them.
  if (present < 4 * s) return FragileVerdict::kFirm;
  std::vector<double> y(x, x + n);
  int32_t worst = -1;
  double worstGap = 0, worstMedian = 0;
  for (int32_t t = 0; t < n; ++t) {
    if (numIsMissing(x[t])) continue;
    double near[4];
    int32_t m = 0;
    for (int32_t d : {-2 * s, -s, s, 2 * s})
      if (t + d >= 0 && t + d < n && !numIsMissing(x[t + d])) near[m++] = x[t + d];
    if (m < 2) continue;
    std::sort(near, near + m);
    const double median = m % 2 ? near[m / 2] : 0.5 * (near[m / 2 - 1] + near[m / 2]);
    const double gap = std::fabs(x[t] - median);
    if (gap > worstGap) worstGap = gap, worst = t, worstMedian = median;
  }
  if (worst < 0) return FragileVerdict::kFirm;
  y[worst] = worstMedian;
  double statistic[3] = {0, 0, 0};
  SeasonalityStatus t = numSeasonalityTest(y.data(), n, nullptr, 0, 1, s, kHalfEpsilon, sig, statistic);
  if (t == SeasonalityStatus::kNotSeasonal) {
    const int32_t lag[1] = {1};
    t = numSeasonalityTest(y.data(), n, lag, 1, 1, s, kHalfEpsilon, sig, statistic);
  }
  if (t == SeasonalityStatus::kNoMemory) return FragileVerdict::kNoMemory;
  return t == SeasonalityStatus::kSeasonal ? FragileVerdict::kFragile : FragileVerdict::kFirm;
}

}  // namespace qtx
