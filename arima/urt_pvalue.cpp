// Dickey-Fuller p-values: lower-tail probabilities of rho and tau under the unit-root null.
// Seasons 1, 2, 4, 6 and 12 read their own simulated quantile tables, interpolated in 1/n
// between the tabulated sizes and in the normal-quantile scale between the tabulated levels;
// the other seasons up to 12 interpolate the five in ln(season).
#include <cmath>

#include "arima/ident.h"
#include "arima/internal.h"
#include "arima/urt_tables.h"
#include "numeric/normal.h"

namespace qtx {
namespace {

using arima_detail::missing;
using namespace urt_tables;

// The bounds also keep the normal quantiles finite when p-values of several seasons are
// interpolated, since a p of 0 or 1 would map to infinity.
constexpr double kPFloor = 0.0001;
constexpr double kPCeiling = 0.9999;

const double* levelQuantiles() {
  static double z[kDfLevelCount];
  static bool done = false;
  if (!done) {
    for (int i = 0; i < kDfLevelCount; ++i) z[i] = distNormalQuantile(kDfLevels[i]);
    done = true;
  }
  return z;
}

// Both callers look only at the sign: a negative result means the season has no table of its own.
int seasonIndexOf(int32_t season) {
  switch (season) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 6: return 3;
    case 12: return 4;
    default: return -1;
  }
}

// The table's p-value of x at n observations: 0, or 1 when the season, mean type or n is not
// served.
int32_t surface(int32_t meanType, int32_t statistic, double x, int32_t n, int32_t season, double* p) {
  if (seasonIndexOf(season) < 0 || (meanType == kUrtTrend && season != 1)) return 1;
  // The rows of a surface ascend by size; the smallest is its minimum n.
  const DfRow* first = nullptr;
  for (int i = 0; i < kDfRowCount && !first; ++i) {
    const DfRow& r = kDfRows[i];
    if (r.season == season && r.meanType == meanType && r.statistic == statistic) first = &r;
  }
  // Sizes below the smallest table are refused, while those above the largest use its quantiles.
  // This check also guarantees that below is set by the next loop.
  if (!first || n < first->nobs) return 1;
  const DfRow* below = nullptr;
  const DfRow* above = nullptr;
  for (int i = 0; i < kDfRowCount; ++i) {
    const DfRow& r = kDfRows[i];
    if (r.season != season || r.meanType != meanType || r.statistic != statistic) continue;
    if (r.nobs <= n) below = &r;
    if (r.nobs >= n && !above) above = &r;
  }
  double q[kDfLevelCount];
  if (!above) above = below;  // beyond the largest size: its quantiles
  // The weight of the smaller size is linear in 1/n. Between sizes 50 and 100, n = 75 gives (1/75
  // - 1/100) / (1/50 - 1/100) = 1/3, so the larger size counts for two thirds. At a tabulated size
  // both rows are the same one and the weight is 1.
  const double w = below->nobs == above->nobs
                       ? 1.0
                       : (1.0 / n - 1.0 / above->nobs) / (1.0 / below->nobs - 1.0 / above->nobs);
  for (int i = 0; i < kDfLevelCount; ++i) {
    q[i] = w * below->q[i] + (1 - w) * above->q[i];
    // Keeps the quantiles from falling, which the segment search and the spans below rely on.
    if (i > 0 && q[i] < q[i - 1]) q[i] = q[i - 1];
  }
  const double* z = levelQuantiles();
  double zx;
  const int last = kDfLevelCount - 1;
  // Beyond either end the slope of the outermost segment is carried on. If its two quantiles
  // coincide there is no slope, and the end level is used.
  if (x <= q[0]) {
    const double span = q[1] - q[0];
    zx = span > 0 ? z[0] + (x - q[0]) * (z[1] - z[0]) / span : z[0];
  } else if (x >= q[last]) {
    const double span = q[last] - q[last - 1];
    zx = span > 0 ? z[last] + (x - q[last]) * (z[last] - z[last - 1]) / span : z[last];
  } else {
    // Stops at the segment with q[i] <= x < q[i + 1], stepping over tied quantiles.
    int i = 0;
    while (i < last && x >= q[i + 1]) ++i;
    const double span = q[i + 1] - q[i];
    zx = span > 0 ? z[i] + (x - q[i]) * (z[i + 1] - z[i]) / span : z[i];
  }
  double pv = distNormalCdf(zx);
  if (pv < kPFloor) pv = kPFloor;
  if (pv > kPCeiling) pv = kPCeiling;
  *p = pv;
  return 0;
}

using SurfaceFn = int32_t (*)(double, int32_t, int32_t, double*);

// Lagrange weights through ln 1, ln 2, ln 4, ln 6, ln 12 as a polynomial in ln(season).
const double kSeasonWeights[5][5] = {
    {1, 0, 0, 0, 0},
    {-3.1245827922665, 6.5263469882852, -7.2100186809469, 4.3160641071731, -0.50780962224499},
    {3.3439346707594, -10.976583060836, 17.327371204547, -11.077058396502, 1.3823355820327},
    {-1.485663796548, 5.987816019758, -11.610775189819, 8.2504124071796, -1.1417894405698},
    {0.23373798492037, -1.0573649667451, 2.3362598331028, -1.8075773497302, 0.2949444984522},
};

// A statistic beyond 100 in size gets its bound before the tables are consulted, so even a season
// or length they do not serve yields a value. Otherwise an unserved case comes back as missing.
double pvalueOf(SurfaceFn fn, double x, int32_t nobs, int32_t season) {
  if (missing(x)) return kMissing;
  if (x > 100) return kPCeiling;
  if (x < -100) return kPFloor;
  double p = kMissing;
  if (seasonIndexOf(season) >= 0) {
    if (fn(x, nobs, season, &p) != 0) return kMissing;
  } else if (season >= 3 && season <= 11) {
    if (nobs < 24) return kMissing;
    static const int32_t nodes[5] = {1, 2, 4, 6, 12};
    double zs[5];
    // All five seasons must be served, or the result is missing. Interpolating normal quantiles
    // instead of probabilities keeps the result between 0 and 1.
    for (int i = 0; i < 5; ++i) {
      double pi = 0;
      if (fn(x, nobs, nodes[i], &pi) != 0) return kMissing;
      zs[i] = distNormalQuantile(pi);
    }
    const double L = std::log(static_cast<double>(season));
    double u = 0, power = 1;
    // Row j of the weights gives the coefficient of L to the power j, and column i belongs to node
    // i. For season 3 the weights of the nodes come to about -0.026, 0.321, 1.000, -0.321 and
    // 0.026; they sum to 1, so five equal p-values give the same value back.
    for (int j = 0; j < 5; ++j) {
      double term = 0;
      for (int i = 0; i < 5; ++i) term += kSeasonWeights[j][i] * zs[i];
      u += power * term;
      power *= L;
    }
    p = distNormalCdf(u);
    if (p < kPFloor) p = kPFloor;
    if (p > kPCeiling) p = kPCeiling;
  } else {
    return kMissing;
  }
  return p > kPCeiling ? kPCeiling : p;
}

}  // namespace

// Horner's scheme with the constant term first: {1, 2, 3} at x = 2 runs 3, 8, 17. A negative
// degree gives 0.
double urtPolynomial(const double* c, int32_t degree, double x) {
  double v = 0;
  for (int32_t i = degree; i >= 0; --i) v = v * x + c[i];
  return v;
}

// These six fix the mean type and the statistic (0 rho, 1 tau) so that they share one signature
// and can be picked from an array.
int32_t urtProbRhoZeroMean(double x, int32_t n, int32_t s, double* p) { return surface(0, 0, x, n, s, p); }
int32_t urtProbRhoSingleMean(double x, int32_t n, int32_t s, double* p) { return surface(1, 0, x, n, s, p); }
int32_t urtProbRhoTrend(double x, int32_t n, int32_t s, double* p) { return surface(2, 0, x, n, s, p); }
int32_t urtProbTauZeroMean(double x, int32_t n, int32_t s, double* p) { return surface(0, 1, x, n, s, p); }
int32_t urtProbTauSingleMean(double x, int32_t n, int32_t s, double* p) { return surface(1, 1, x, n, s, p); }
int32_t urtProbTauTrend(double x, int32_t n, int32_t s, double* p) { return surface(2, 1, x, n, s, p); }

// Replaces the rho and tau statistics in stats by their p-values. The result is a bit mask: 1 when
// the first is missing, 2 when the second is, 3 for both. Refused arguments give -1 and leave
// stats unchanged.
int32_t urtPvalue(int32_t nobs, int32_t meanType, int32_t season, double* stats) {
  if (!stats || season < 0 || season > 12 || meanType < 0 || meanType > 2 || nobs < 0 ||
      (meanType == kUrtTrend && season >= 2))
    return -1;
  static const SurfaceFn rho[3] = {urtProbRhoZeroMean, urtProbRhoSingleMean, urtProbRhoTrend};
  static const SurfaceFn tau[3] = {urtProbTauZeroMean, urtProbTauSingleMean, urtProbTauTrend};
  stats[0] = pvalueOf(rho[meanType], stats[0], nobs, season);
  stats[1] = pvalueOf(tau[meanType], stats[1], nobs, season);
  return (missing(stats[0]) ? 1 : 0) + (missing(stats[1]) ? 2 : 0);
}

}  // namespace qtx
