// Starting values of a UCM from the data: remove what the deterministic parts explain, take the
// variance of what is left and give each component a fixed share of it; seasons get half the
// variance of the seasonal differences and cycles their frequencies from the periodogram.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "numeric/basics.h"
#include "ucm/ucm_fit.h"

namespace qtx {
namespace {


// Fills the missing entries of a component description in place and keeps given values, except
// that a lag factor with a gap is estimated again as a whole. One working copy of the series
// passes through ucmInitialValues: gaps are filled, then trend or mean, the series' own lags,
// fixed regressors and random design are taken out in that order, each step reading what the
// previous one left. The variance of the remainder scales most starting variances, and
// cycleFrequencies reads the same remainder. The order matters because the lag step shortens the
// copy, so later designs must skip as many rows. A failure can return with some entries already
// filled.
bool missing(double x) { return numIsNonFinite(x); }

// Variance with divisor N over the non-missing values; missing for fewer than two.
double variance(const double* v, int32_t n) {
  // One pass over the sum and the sum of squares: for 1 and 3, s = 4, q = 10 and k = 2 give (10 -
  // 8) / 2 = 1.
  double s = 0, q = 0;
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i)
    if (!missing(v[i])) {
      s += v[i];
      q += v[i] * v[i];
      ++k;
    }
  if (k < 2) return kMissing;
  return (q - s * s / k) / k;
}

// Least squares residuals of x on the columns of X (n x b, row-major); tiny pivots are
// treated as zero (a rank-deficient fit is accepted).
void regressOut(std::vector<double>& x, const double* X, int32_t n, int32_t b) {
  // Normal equations: A gathers X'X and c gathers X'x. Missing values are not skipped here, so x
  // has to be filled beforehand.
  std::vector<double> A(size_t(b) * b, 0.0), c(b, 0.0);
  for (int32_t t = 0; t < n; ++t)
    for (int32_t i = 0; i < b; ++i) {
      c[i] += X[size_t(t) * b + i] * x[t];
      for (int32_t j = 0; j < b; ++j) A[size_t(i) * b + j] += X[size_t(t) * b + i] * X[size_t(t) * b + j];
    }
  // Gauss-Jordan with symmetric pivots in order.
  std::vector<double> beta(b, 0.0);
  std::vector<bool> used(b, false);
  for (int32_t k = 0; k < b; ++k) {
    // The pivot is judged against the largest diagonal element at this stage of the elimination,
    // so the test follows the scale of the columns. A column that the earlier ones already explain
    // has almost nothing left on its diagonal and is passed over; the negated comparison passes
    // over a NaN pivot too.
    double piv = A[size_t(k) * b + k];
    double scale = 0;
    for (int32_t i = 0; i < b; ++i) scale = std::fmax(scale, std::fabs(A[size_t(i) * b + i]));
    if (!(piv > kUcmTolerance * std::fmax(scale, 1e-300))) continue;
    used[k] = true;
    // Clearing column k from the rows above as well as below leaves each used row with its own
    // pivot plus entries in skipped columns. Those columns keep a coefficient of 0, so the plain
    // division c[k] / A[k][k] afterwards is enough.
    for (int32_t i = 0; i < b; ++i) {
      if (i == k) continue;
      double f = A[size_t(i) * b + k] / piv;
      for (int32_t j = 0; j < b; ++j) A[size_t(i) * b + j] -= f * A[size_t(k) * b + j];
      c[i] -= f * c[k];
    }
  }
  for (int32_t k = 0; k < b; ++k)
    if (used[k]) beta[k] = c[k] / A[size_t(k) * b + k];
  for (int32_t t = 0; t < n; ++t) {
    double fit = 0;
    for (int32_t i = 0; i < b; ++i) fit += X[size_t(t) * b + i] * beta[i];
    x[t] -= fit;
  }
}

// Cycle frequencies from the periodogram of the last v values of r; false when none usable.
bool cycleFrequencies(UcmComponentSettings* c, const std::vector<double>& r) {
  const int32_t n = static_cast<int32_t>(r.size());
  int e = 0;
  numFrexp(double(n), &e);
  // With e the binary exponent, 2^(e-1) <= n < 2^e, a series of 256 to 2047 values uses the
  // largest power of two that fits, a longer one a quarter of that, and a shorter one the largest
  // even length. So 300 gives 256, 3000 gives 512 and 101 gives 100.
  int32_t v = e >= 9 ? (e < 12 ? 1 << (e - 1) : 1 << (e - 3)) : (n / 2) * 2;
  int32_t J = v / 2;
  if (J < 2) return false;
  const double* seg = r.data() + (n - v);
  std::vector<double> I(J + 1, 0.0);
  for (int32_t j = 0; j <= J; ++j) {
    double a = 0, b = 0, w = kTwoPi * j / v;
    for (int32_t t = 0; t < v; ++t) {
      a += seg[t] * std::cos(w * t);
      b += seg[t] * std::sin(w * t);
    }
    I[j] = (a * a + b * b) / J;
  }
  std::vector<int32_t> order;
  // Ordinates 0 and J are left out: they belong to the mean and to the frequency pi, neither of
  // which is offered as a cycle. The stable ascending sort puts the strongest ordinate last, and
  // among equal ones the highest index.
  for (int32_t j = 1; j <= J - 1; ++j) order.push_back(j);
  std::stable_sort(order.begin(), order.end(), [&](int32_t p, int32_t q) { return I[p] < I[q]; });
  int32_t peak = order.back();
  double lambdaStar = kTwoPi * peak / v;
  int32_t missingCount = 0;
  for (int32_t i = 0; i < c->cycleCount; ++i)
    if (missing(c->cycles[i].frequency)) ++missingCount;
  // As 2 pi / lambdaStar is v / peak, this holds for a peak at ordinate 1 or 2, a period of at
  // least half the segment. The peak is then not used, and the missing cycles get evenly spaced
  // periods instead: with v = 100 and two missing, 25 and 50. The floor of 2.001 keeps each
  // frequency below pi.
  if (v / 2.1 < kTwoPi / lambdaStar) {
    int32_t j = 0;
    for (int32_t i = 0; i < c->cycleCount; ++i)
      if (missing(c->cycles[i].frequency)) {
        c->cycles[i].frequency = kTwoPi / std::fmax(double(v) * (j + 1) / (missingCount + 2), 2.001);
        ++j;
      }
  } else {
    // The first missing cycle takes the peak; each further one takes the next strongest ordinate
    // more than 3 away from the one chosen just before. With strengths falling in the order 10,
    // 12, 11, 20, the second cycle gets 20. The position only moves down, so no ordinate is taken
    // twice.
    int32_t pos = static_cast<int32_t>(order.size()) - 1, last = peak;
    bool first = true;
    for (int32_t i = 0; i < c->cycleCount; ++i) {
      if (!missing(c->cycles[i].frequency)) continue;
      if (first) {
        c->cycles[i].frequency = lambdaStar;
        first = false;
        continue;
      }
      for (--pos; pos >= 0; --pos)
        if (std::fabs(float(order[pos]) - float(last)) > 3.0f) break;
      // When the ordinates run out, the remaining cycles stay missing and the checks below turn
      // that into a failure.
      if (pos < 0) break;
      last = order[pos];
      c->cycles[i].frequency = kTwoPi * last / v;
    }
  }
  // Given frequencies take part in the comparison too, so a chosen ordinate that coincides with a
  // given frequency is refused: two cycles must not share one.
  if (c->cycleCount > 0 && missing(c->cycles[0].frequency)) return false;
  if (c->cycleCount >= 2)
    for (int32_t i = 0; i < c->cycleCount; ++i) {
      if (missing(c->cycles[i].frequency)) return false;
      for (int32_t j = 0; j < i; ++j)
        if (std::fabs(c->cycles[i].frequency - c->cycles[j].frequency) <= kHalfEpsilon) return false;
    }
  return true;
}

}  // namespace

UcmInitialStatus ucmInitialValues(UcmComponentSettings* c, const UcmSeries* series, HostPool*) {
  const int32_t n = series->n;
  if ((c->seasonCount > 0 || c->harmonicSeasonCount > 0 || c->cycleCount > 0 || c->blockSeasonCount > 0) && n < 4)
    return UcmInitialStatus::kTooFewObservations;
  // Needs at least two observed values and some spread; a constant series ends here. The gap
  // filling below relies on those two values.
  double all = variance(series->y, n);
  if (missing(all) || !(all > 1e-12)) return UcmInitialStatus::kFailed;
  // Fill missing values with an exponentially corrected running level.
  std::vector<double> x(series->y, series->y + n);
  int32_t m = 0;
  for (double v : x) m += missing(v) ? 1 : 0;
  if (m > 0) {
    double u = 0;
    int32_t k = 0;
    // The starting level is the mean of the observed values among the first m + 2. At most m of
    // them are missing, so at least two count.
    for (int32_t t = 0; t < std::min(n, m + 2); ++t)
      if (!missing(x[t])) {
        u += x[t];
        ++k;
      }
    u = k > 0 ? u / k : 0;
    double e = 0;
    bool eMissing = false;
    for (int32_t t = 0; t < n; ++t) {
      // The level moves by 0.9 of the last error, and only after an observed value. With level 10
      // and then 12 observed, the error is 2 and the next gap gets 11.8; further gaps in the same
      // run repeat 11.8, since no new error arises.
      if (!eMissing) u += 0.9 * e;
      if (missing(x[t])) {
        x[t] = u;
        eMissing = true;
      } else {
        e = x[t] - u;
        eMissing = false;
      }
    }
  }
  if (c->levelOn && c->slopeOn) {
    std::vector<double> X(size_t(n) * 2);
    for (int32_t t = 0; t < n; ++t) {
      X[2 * t] = 1.0;
      X[2 * t + 1] = t;
    }
    regressOut(x, X.data(), n, 2);
  } else if (c->levelOn) {
    double mean = 0;
    for (double v : x) mean += v;
    mean /= n;
    for (double& v : x) v -= mean;
  }
  if (c->depLagsOn && c->depLagsNumFactors > 0 && c->depLagsFilters) {
    // A factor with a missing coefficient is started by least squares of the series on its own
    // lags (factor by factor, each on what the previous ones left); the residuals go on.
    int32_t degree = 0;
    for (int32_t f = 0; f < c->depLagsNumFactors; ++f)
      for (int32_t j = 0; j < c->depLagsFilters[f].df; ++j) degree = std::max(degree, c->depLagsFilters[f].degrees[j]);
    // Each factor spoils as many leading values as its highest degree, and the losses add up: top
    // degrees 1 and 12 cost 13 values. At least two must be left for the variance below.
    int32_t total = 0;
    for (int32_t f = 0; f < c->depLagsNumFactors; ++f) {
      int32_t top = 0;
      for (int32_t j = 0; j < c->depLagsFilters[f].df; ++j) top = std::max(top, c->depLagsFilters[f].degrees[j]);
      total += top;
    }
    if (n < total + 2) return UcmInitialStatus::kTooFewObservations;
    for (int32_t f = 0; f < c->depLagsNumFactors; ++f) {
      UcmLagFilter& lf = c->depLagsFilters[f];
      int32_t top = 0;
      for (int32_t j = 0; j < lf.df; ++j) top = std::max(top, lf.degrees[j]);
      bool anyMissing = false;
      for (int32_t j = 0; j < lf.df; ++j) anyMissing |= missing(lf.coefficients[j]);
      if (anyMissing) {
        // The regression starts at x[top], the first value whose lags all lie inside the series.
        const int32_t rows = n - top;
        std::vector<double> X(size_t(rows) * lf.df), target(x.begin() + top, x.end());
        for (int32_t t = 0; t < rows; ++t)
          for (int32_t j = 0; j < lf.df; ++j) X[size_t(t) * lf.df + j] = x[top + t - lf.degrees[j]];
        std::vector<double> A(size_t(lf.df) * lf.df, 0.0), b(lf.df, 0.0);
        for (int32_t t = 0; t < rows; ++t)
          for (int32_t i = 0; i < lf.df; ++i) {
            b[i] += X[size_t(t) * lf.df + i] * target[t];
            for (int32_t j = 0; j < lf.df; ++j) A[size_t(i) * lf.df + j] += X[size_t(t) * lf.df + i] * X[size_t(t) * lf.df + j];
          }
        // The normal equations by elimination in order; a vanishing pivot leaves its term at 0.
        for (int32_t k = 0; k < lf.df; ++k) {
          double piv = A[size_t(k) * lf.df + k];
          if (!(std::fabs(piv) > 1e-300)) continue;
          for (int32_t i = k + 1; i < lf.df; ++i) {
            double g = A[size_t(i) * lf.df + k] / piv;
            for (int32_t j = k; j < lf.df; ++j) A[size_t(i) * lf.df + j] -= g * A[size_t(k) * lf.df + j];
            b[i] -= g * b[k];
          }
        }
        // Back substitution runs from the last term up, because each row reads the coefficients of
        // the later terms. It writes all of the factor's coefficients, the given ones included.
        for (int32_t k = lf.df - 1; k >= 0; --k) {
          double v = b[k];
          for (int32_t j = k + 1; j < lf.df; ++j) v -= A[size_t(k) * lf.df + j] * lf.coefficients[j];
          double piv = A[size_t(k) * lf.df + k];
          double coef = std::fabs(piv) > 1e-300 ? v / piv : 0.0;
          lf.coefficients[k] = coef;
        }
      }
      // Filter x by the factor.
      std::vector<double> y(x);
      for (int32_t t = 0; t < n; ++t) {
        double v = x[t];
        for (int32_t j = 0; j < lf.df; ++j) v -= t - lf.degrees[j] >= 0 ? lf.coefficients[j] * x[t - lf.degrees[j]] : 0.0;
        y[t] = v;
      }
      x = y;
    }
    // Drops the leading values that were filtered with incomplete lags.
    x.erase(x.begin(), x.begin() + std::min<int32_t>(total, n));
  }
  // Rows of the design that the dependent lags left (their first values are gone).
  const int32_t left = static_cast<int32_t>(x.size()), skip = n - left;
  if (series->regressorCount > 0 && series->x)
    regressOut(x, series->x + int64_t(skip) * series->regressorCount, left, series->regressorCount);
  // Random coefficients are taken at their average for the start.
  if (const UcmRandomDesign* r = series->random; r && r->columns > 0 && r->rows && r->rowCount >= n)
    regressOut(x, r->rows + int64_t(skip) * r->columns, left, r->columns);
  double l = variance(x.data(), static_cast<int32_t>(x.size()));
  if (missing(l)) return UcmInitialStatus::kFailed;
  // Shares are taken independently and need not add up to l: for l = 10 the irregular starts at 8
  // and the level at 3. The floor keeps a starting variance above 0 even when the remainder is
  // almost nil.
  auto share = [](double f, double l) { return std::fmax(f * l, 1e-6); };
  if (c->irregularOn && missing(c->irregularVariance)) c->irregularVariance = share(0.8, l);
  if (c->levelOn && missing(c->levelVariance)) c->levelVariance = share(0.3, l);
  if (c->levelOn && c->slopeOn && missing(c->slopeVariance)) c->slopeVariance = share(0.3, l);
  const int32_t allSeasons = c->seasonCount + c->harmonicSeasonCount;
  for (int32_t i = 0; i < allSeasons; ++i) {
    // One index runs over both lists, the plain seasons first and then those with listed
    // harmonics.
    const bool listed = i >= c->seasonCount;
    int32_t s = listed ? c->harmonicSeasons[i - c->seasonCount].length : c->seasons[i].length;
    double& variance0 = listed ? c->harmonicSeasons[i - c->seasonCount].variance : c->seasons[i].variance;
    double v = 1.0;
    const int32_t nx = static_cast<int32_t>(x.size());
    // At least three seasonal differences are required; with fewer, v stays 1 and the variance
    // starts at 0.5. Length 12 thus needs 15 values.
    if (s + 2 < nx) {
      std::vector<double> d(nx - s);
      for (int32_t t = 0; t + s < nx; ++t) d[t] = x[t + s] - x[t];
      v = variance(d.data(), nx - s);
      if (missing(v)) return UcmInitialStatus::kFailed;
    }
    if (missing(variance0)) variance0 = std::fmax(std::fmax(v, kUcmTolerance) * 0.5, 1e-6);
  }
  bool anyFrequencyMissing = false;
  for (int32_t i = 0; i < c->cycleCount; ++i) anyFrequencyMissing |= missing(c->cycles[i].frequency);
  // The search runs only when a frequency is missing, so frequencies that are all given are not
  // compared here.
  if (anyFrequencyMissing && !cycleFrequencies(c, x)) return UcmInitialStatus::kNoCycleFrequency;
  for (int32_t i = 0; i < c->cycleCount; ++i) {
    UcmCycleSpec& cy = c->cycles[i];
    if (missing(cy.dampingFactor)) cy.dampingFactor = 0.9;
    if (missing(cy.variance)) cy.variance = share(0.5, l);
  }
  if (c->arOn) {
    if (missing(c->arDampingFactor)) c->arDampingFactor = 0.5;
    if (missing(c->arVariance)) c->arVariance = share(0.5, l);
  }
  for (int32_t i = 0; i < c->blockSeasonCount; ++i)
    if (missing(c->blockSeasons[i].variance)) c->blockSeasons[i].variance = share(0.1, l);
  return UcmInitialStatus::kDone;
}

}  // namespace qtx
