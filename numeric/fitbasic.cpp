/*
 * Computes fit statistics of one series without work memory. Missing predictions are trimmed from
 * both ends, a first pass over the remaining window gathers error sums, extremes and counts, and a
 * second pass gathers squared deviations around the means found by the first. The record is then
 * derived from these sums; a statistic whose count, degrees of freedom or divisor is unusable
 * keeps the missing value set at the start.
 */
#include "numeric/fitbasic.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "numeric/basics.h"

namespace qtx {
namespace {

constexpr double kBig = 1.3407807929943e154;

// u / v, saturating at kBig with the sign of the quotient instead of overflowing.
double saturatingQuotient(double u, double v) {
  // The test on v keeps the product with kBig from overflowing. A zero v always gets in here: 0/0
  // gives 0, while 3/0 gives kBig, which the caller then drops from the percent errors.
  if (numFabs(v) < 1 && numFabs(u) >= numFabs(v) * kBig) {
    if (u == 0) return 0.0;
    const bool negative = v == 0 ? u < 0 : (u < 0) != (v < 0);
    return negative ? -kBig : kBig;
  }
  return u / v;
}

}  // namespace

int32_t fitStatisticsBasic(double previous, const double* actual, const double* predicted, int32_t n,
                           int32_t parameters, BasicFitStatisticsRecord* record) {
  BasicFitStatisticsRecord& r = *record;
  for (double* field : {&r.tss, &r.sst, &r.sse, &r.mse, &r.rmse, &r.umse, &r.urmse, &r.mape, &r.mae,
                        &r.rsquare, &r.adjrsq, &r.aadjrsq, &r.rwrsq, &r.aic, &r.sbc, &r.apc, &r.maxerr,
                        &r.minerr, &r.maxpe, &r.minpe, &r.me, &r.mpe})
    *field = kMissing;
  r.dfe = r.n = r.nobs = r.nmissa = r.nmissp = r.nparms = 0;
  if (n < 1 || !actual || !predicted) return 0;
  const int32_t k = parameters;

  int32_t a = n;  // non-missing actual values
  int32_t start = 0, end = n;
  // Actual values beside trimmed predictions leave the sums, but the missing ones among them must
  // still be taken off a.
  while (start < end && numIsMissing(predicted[start]))
    if (numIsMissing(actual[start++])) --a;
  while (end > start && numIsMissing(predicted[end - 1]))
    if (numIsMissing(actual[--end])) --a;
  const int32_t m = end - start;

  // These counts start at the window length and drop with each exclusion; ny counts upward.
  int32_t nd = m, nc = m, ne = m, npe = m, ny = 0;
  double sy = 0, syy = 0, sd = 0, se = 0, sse = 0, sae = 0, spe = 0, sape = 0;
  double maxErr = -DBL_MAX, minErr = DBL_MAX, maxPe = -DBL_MAX, minPe = DBL_MAX;
  // The running previous value walks through the trimmed head too, so that the first
  // difference is always between neighbouring observations.
  double prior = start > 0 ? actual[start - 1] : previous;
  for (int32_t t = start; t < end; ++t) {
    const double y = actual[t], f = predicted[t];
    const bool yMissing = numIsMissing(y), fMissing = numIsMissing(f);
    if (yMissing) {
      --a;
      --nd;
    } else {
      ++ny;
      sy += y;
      syy += y * y;
      // A gap costs two differences, one at the missing value and one just after it, because prior
      // takes over the missing value too.
      if (!numIsMissing(prior)) {
        const double d = y - prior;
        sd += d;
      } else {
        --nd;
      }
    }
    if (fMissing) --nc;
    if (yMissing || fMissing) {
      --ne;
      --npe;
    } else {
      const double e = y - f;
      se += e;
      sse += e * e;
      sae += numFabs(e);
      if (e > maxErr) maxErr = e;
      if (e < minErr) minErr = e;
      const double pe = saturatingQuotient(e, y);
      if (numIsMissing(pe) || numFabs(pe) >= kBig) {
        --npe;
      } else {
        spe += pe;
        sape += numFabs(pe);
        if (pe > maxPe) maxPe = pe;
        if (pe < minPe) minPe = pe;
      }
    }
    prior = y;
  }

  r.n = m;
  r.nobs = n;
  r.nparms = k;
  // May be zero or negative with many parameters; the statistics divided by it then stay missing.
  r.dfe = ne - k;
  r.nmissa = n - a;
  r.nmissp = n - nc;
  if (ny > 0) r.tss = syy;
  // Squared deviations from the means in a second pass: the one-pass difference of sums
  // cancels to nothing for large values with a small spread.
  double cy = 0, cd = 0;
  if (ny > 0) {
    const double meanY = sy / ny, meanD = nd > 0 ? sd / nd : 0.0;
    double before = start > 0 ? actual[start - 1] : previous;
    for (int32_t t = start; t < end; ++t) {
      const double y = actual[t];
      if (!numIsMissing(y)) {
        cy += (y - meanY) * (y - meanY);
        if (!numIsMissing(before)) cd += (y - before - meanD) * (y - before - meanD);
      }
      before = y;
    }
  }
  if (ne > 0) {
    // Deviations of the actual values over the values summed.
    const double sst = cy;
    r.sst = sst;
    // A constant actual series has no spread to explain, so the R-square values stay missing.
    if (sst > kNumSqrtDblMin) {
      const double q = sse / sst;
      r.rsquare = 1 - q;
      if (r.dfe > 0) {
        // With ne = 10, k = 2 and q = 0.2, dfe is 8: adjrsq is 1 - 9 * 0.2 / 8 = 0.775 and aadjrsq
        // is 1 - 12 * 0.2 / 8 = 0.7.
        r.adjrsq = 1 - (ne - 1.0) * q / r.dfe;
        r.aadjrsq = 1 - (static_cast<double>(ne) + k) * q / r.dfe;
      }
    }
    if (nd > 1) {
      const double vard = cd / nd;
      r.rwrsq = 1 - saturatingQuotient(sse / ne, vard);
    }
    r.sse = sse;
    r.mse = sse / ne;
    r.rmse = r.mse > 0 ? std::sqrt(r.mse) : 0.0;
    r.mae = sae / ne;
    r.me = se / ne;
    // A perfect fit has no finite logarithm, so aic and sbc stay missing.
    if (sse / ne >= 2.225073858507202e-308) {
      const double logMse = std::log(sse / ne);
      r.aic = 2.0 * k + ne * logMse;
      r.sbc = ne * logMse + k * std::log(static_cast<double>(ne));
    }
    r.maxerr = maxErr;
    r.minerr = minErr;
  }
  if (r.dfe > 0) {
    r.umse = sse / r.dfe;
    r.urmse = r.umse > 0 ? std::sqrt(r.umse) : 0.0;
    if (ne > 0) r.apc = sse * (static_cast<double>(k) + ne) / r.dfe / ne;
  }
  // npe can be zero while errors exist, as when the actual values are zero and the predictions are
  // not; the extremes would then still hold their start values.
  if (npe > 0) {
    r.mape = 100 * sape / npe;
    r.mpe = 100 * spe / npe;
    r.maxpe = 100 * maxPe;
    r.minpe = 100 * minPe;
  }
  return a;
}

}  // namespace qtx
