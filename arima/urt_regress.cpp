// Dickey-Fuller regressions: the augmented regression at lag 1 with zero mean, single mean and
// trend from one cross-product matrix (shrunk by deleting the trend and then the intercept),
// and the seasonal regression at lag s with an autoregressive prefilter. Every regression is
// a sweep of a packed cross-product matrix; a regressor whose pivot is numerically zero is
// dropped and the regression repeated without it.
#include <cmath>

#include <initializer_list>

#include "arima/ident.h"
#include "arima/internal.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

using arima_detail::kHuge;
using arima_detail::kTiny;
using arima_detail::missing;

// Computed in 64 bits so that a large dim cannot overflow the product. The lower triangle is
// stored row by row, so dimension 3 takes 3 * 4 / 2 = 6 cells.
inline int64_t packedSize(int32_t dim) { return int64_t{dim} * (dim + 1) / 2; }

// Removes row and column r of a packed matrix of dimension dim, in place.
void packedDelete(double* m, int32_t dim, int32_t r) {
  // Compacting in place works because kept cells are visited in storage order and the write
  // position never passes the read position. With dim 3 and r 1, cells 0, 3 and 5 move to 0, 1 and
  // 2.
  int64_t to = 0;
  for (int32_t i = 0; i < dim; ++i) {
    if (i == r) continue;
    for (int32_t j = 0; j <= i; ++j) {
      if (j == r) continue;
      m[to++] = m[numPackedIndex(i, j)];
    }
  }
}

bool anyHuge(const double* m, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (numFabs(m[i]) >= kHuge) return true;
  return false;
}

// Largest minus smallest present value of the listed positions.
struct Range {
  // lo and hi are real extremes only once any is true. Before that width() gives 0, so a range
  // with no present value counts as flat.
  double lo = 0, hi = 0;
  bool any = false;
  void add(double v) {
    if (missing(v)) return;
    if (!any) lo = hi = v, any = true;
    else if (v < lo) lo = v;
    else if (v > hi) hi = v;
  }
  double width() const { return any ? hi - lo : 0; }
};

// Mean of the present values y[from .. to - 1]; 0 when none is present.
double levelCentre(const double* y, int32_t from, int32_t to) {
  double sum = 0;
  int32_t count = 0;
  for (int32_t t = from < 0 ? 0 : from; t < to; ++t)
    if (!missing(y[t])) sum += y[t], ++count;
  return count > 0 ? sum / count : 0;
}

// Turns the cross-products of a regressor r entered as v - centre back into those of v itself,
// given the intercept's row 0 of the packed matrix of dimension dim.
void uncentre(double* m, int32_t dim, int32_t r, double centre) {
  if (centre == 0) return;
  // Both sums are read before the loop, whose pass at j = 0 changes the cell behind sumR. The
  // diagonal expands the sum of (x + centre)^2: for centred values -1 and 1 about 10 it is 2 + 10
  // * (0 + 10 * 2) = 202, which is 9^2 + 11^2.
  const double ones = m[numPackedIndex(0, 0)];
  const double sumR = m[numPackedIndex(r, 0)];
  m[numPackedIndex(r, r)] += centre * (2 * sumR + centre * ones);
  // The larger index must come first because just the lower triangle is stored. At j = 0 the cell
  // gains centre * ones, which turns the centred sum into the plain one.
  for (int32_t j = 0; j < dim; ++j)
    if (j != r) m[j > r ? numPackedIndex(j, r) : numPackedIndex(r, j)] += centre * m[numPackedIndex(j, 0)];
}

void fillMissing(double* x, int32_t n) {
  for (int32_t i = 0; i < n; ++i) x[i] = kMissing;
}

// Accumulates one row into the current matrix; 1 used, 0 skipped, -1 overflow.
int32_t addRow(UrtDfWork* w, const double* x, int32_t dim) {
  // A row the update turns down returns 0, so the callers, which add the result to nobs, do not
  // count it.
  if (!numPackedRank1Update(x, dim, 1.0, w->cross)) return 0;
  return anyHuge(w->cross, packedSize(dim)) ? -1 : 1;
}

// A smaller packed matrix is a prefix of a larger one, so clearing for dim also serves a
// regression of lower dimension. nobs restarts with the matrix because both must describe the same
// rows.
void clearCross(UrtDfWork* w, int32_t dim) {
  for (int64_t i = 0; i < packedSize(dim); ++i) w->cross[i] = 0;
  w->nobs = 0;
}

// A row takes four doubles: rho, its probability, tau and its probability, so row 2 begins at
// offset 8. The table is picked by w->meanType, which must be set before the call.
void storeResult(UrtDfWork* w, int32_t row, const double* values) {
  double* r = w->results[w->meanType] + 4 * row;
  for (int i = 0; i < 4; ++i) r[i] = values[i];
}

void missingResult(UrtDfWork* w, int32_t meanType, int32_t row) {
  fillMissing(w->results[meanType] + 4 * row, 4);
}

}  // namespace

// Flag 0 releases the arrays and resets the struct; other flags build it. Building overwrites the
// struct without freeing, so a work area that still holds arrays must first be released with flag
// 0.
UnitRootStatus urtDfWorkSetup(int32_t flag, int32_t kind, int32_t deterministicTerms, int32_t season, int32_t lagBound,
                              int32_t rowCount, const int32_t* lagOrders, int32_t usableLength, UrtDfWork* w) {
  if (!w) return UnitRootStatus::kBadArgument;
  if (flag == 0) {
    HostPool* pool = w->pool;
    // A reset struct has no pool, so releasing it a second time does nothing.
    if (!pool) return UnitRootStatus::kDone;
    void* blocks[] = {w->cross,    w->swept,     w->flags,     w->diagonal,   w->dropped,
                      w->row,      w->estimates, w->stdErrors, w->tValues,    w->keptFlags,
                      w->filtered, w->results[0], w->results[1], w->results[2], w->lagOrders, w->index};
    for (void* b : blocks)
      if (b) hostPoolFree(pool, b, -1);
    *w = UrtDfWork{};
    return UnitRootStatus::kDone;
  }
  *w = UrtDfWork{};
  HostContext* context = hostContext();
  w->pool = context ? context->defaultPool : nullptr;
  if (!w->pool || lagBound < 0 || rowCount < 0 || usableLength < 0) return UnitRootStatus::kBadArgument;
  w->kind = kind;
  w->season = season;
  // -1 picks the most deterministic regressors a regression here can have: intercept and trend at
  // lag 1, the intercept alone at a seasonal lag.
  w->deterministic = deterministicTerms == -1 ? (season <= 1 ? 2 : 1) : deterministicTerms;
  w->lagBound = lagBound;
  w->rowCount = rowCount;
  w->length = usableLength;
  // The extra 1 is the lagged level, and dimension adds one more for the response. Season 1 with
  // lagBound 3 gives k = 2 + 3 + 1 = 6, dimension 7 and 28 packed cells.
  w->k = w->deterministic + lagBound + 1;
  w->dimension = w->k + 1;
  w->packed = static_cast<int32_t>(packedSize(w->dimension));
  using arima_detail::poolArray;
  const int32_t dim = w->dimension;
  w->lagOrders = poolArray<int32_t>(w->pool, rowCount);
  w->cross = poolArray<double>(w->pool, w->packed);
  w->swept = poolArray<double>(w->pool, w->packed);
  w->flags = poolArray<char>(w->pool, dim + 1);
  w->diagonal = poolArray<double>(w->pool, dim);
  w->dropped = poolArray<uint8_t>(w->pool, dim);
  // Twice the dimension, because the regression row fills the front and urtRegressionSweep uses
  // the cells after it as scratch.
  w->row = poolArray<double>(w->pool, 2 * dim);
  w->estimates = poolArray<double>(w->pool, dim);
  w->stdErrors = poolArray<double>(w->pool, dim);
  w->tValues = poolArray<double>(w->pool, dim);
  w->keptFlags = poolArray<uint8_t>(w->pool, dim);
  w->index = poolArray<int32_t>(w->pool, dim + 1);
  for (auto& r : w->results) r = poolArray<double>(w->pool, 4 * int64_t{rowCount});
  // Holds the filtered differences, the filtered levels and then the prefilter coefficients, one
  // after another; the lag 1 regressions need none of them.
  if (season > 1) w->filtered = poolArray<double>(w->pool, 2 * int64_t{usableLength} + lagBound + 1);
  const bool failed = !w->lagOrders || !w->cross || !w->swept || !w->flags || !w->diagonal || !w->dropped ||
                      !w->row || !w->estimates || !w->stdErrors || !w->tValues || !w->keptFlags || !w->index || !w->results[0] ||
                      !w->results[1] || !w->results[2] || (season > 1 && !w->filtered);
  // The release frees whichever blocks were obtained, through the pool already stored in w, and
  // leaves the struct reset.
  if (failed || hostConditionPending()) {
    (void)urtDfWorkSetup(0, 0, 0, 0, 0, 0, nullptr, 0, w);
    return UnitRootStatus::kNoMemory;
  }
  for (int32_t i = 0; i < rowCount; ++i) w->lagOrders[i] = lagOrders ? lagOrders[i] : lagBound;
  // A combination that is never computed, such as trend at a seasonal lag, therefore reads as
  // missing.
  for (auto& r : w->results) fillMissing(r, 4 * rowCount);
  return UnitRootStatus::kDone;
}

// Fits the last variable of w->cross on the w->regressors before it. It sweeps a copy, so w->cross
// stays intact for a retry or for the caller to shrink and fit again. When a pivot fails, that
// regressor is marked dropped and the copy is rebuilt without it; each retry drops one more, so
// the loop ends. Returns 0 with the fit in w, or -1 when the first regressor fails.
int32_t urtRegressionSweep(UrtDfWork* w) {
  const int32_t k = w->regressors;
  const int32_t dim = k + 1;
  for (int32_t i = 0; i < k; ++i) w->dropped[i] = 0;
  double* sweepWork = w->row + dim;
  for (;;) {
    // The reduced matrix: the source without the dropped regressors.
    int32_t* index = w->index;
    int32_t kept = 0;
    // Maps reduced positions to original ones. With k = 4 and regressor 2 dropped, index becomes
    // 0, 1, 3, 4, the last being the response.
    for (int32_t i = 0; i < k; ++i)
      if (!w->dropped[i]) index[kept++] = i;
    index[kept] = k;
    const int32_t rd = kept + 1;
    for (int32_t i = 0; i < rd; ++i)
      for (int32_t j = 0; j <= i; ++j) w->swept[numPackedIndex(i, j)] = w->cross[numPackedIndex(index[i], index[j])];
    for (int32_t i = 0; i < rd; ++i) {
      w->flags[i] = '0';
      // Kept from before the sweeps, which change the diagonal, so that the pivot tolerance is
      // relative to each regressor's own sum of squares and not to its units.
      w->diagonal[i] = w->swept[numPackedIndex(i, i)];
    }
    int32_t failedAt = -1;
    for (int32_t p = 0; p < kept; ++p) {
      hostSweep(w->swept, p, rd, w->flags, sweepWork, 1e-12 * w->diagonal[p]);
      if (w->flags[p] != '1') {
        failedAt = p;
        break;
      }
    }
    // Regressor 0 is never dropped, so reduced position 0 is also original position 0.
    if (failedAt == 0) return -1;
    if (failedAt > 0) {
      w->dropped[index[failedAt]] = 1;
      continue;
    }
    // The fit.
    const double sseRaw = w->swept[numPackedIndex(kept, kept)];
    // Rounding can leave a nearly exact fit with a slightly negative residual sum, which is taken
    // as 0.
    w->sse = sseRaw > 0 ? sseRaw : 0;
    w->kept = kept;
    // Dropped regressors cost no degrees of freedom. With none left mse is missing, and the t
    // values below become missing too.
    w->errorDf = w->nobs - kept;
    w->mlVariance = w->nobs > 0 ? w->sse / w->nobs : kMissing;
    w->mse = w->errorDf > 0 ? w->sse / w->errorDf : kMissing;
    w->rootMse = !missing(w->mse) && w->mse > 0 ? std::sqrt(w->mse) : 0;
    // at walks the reduced matrix while i walks the original regressors, so results stay at their
    // original positions even after a drop.
    int32_t at = 0;
    for (int32_t i = 0; i < k; ++i) {
      if (w->dropped[i]) {
        w->estimates[i] = 0;
        w->stdErrors[i] = w->tValues[i] = kMissing;
        w->keptFlags[i] = 0;
        continue;
      }
      w->keptFlags[i] = 1;
      // After the sweeps the response row holds the coefficients, and the diagonal holds the
      // factors that mse scales to variances.
      w->estimates[i] = w->swept[numPackedIndex(kept, at)];
      const double var = missing(w->mse) ? kMissing : w->swept[numPackedIndex(at, at)] * w->mse;
      w->stdErrors[i] = !missing(var) && var > 0 ? std::sqrt(var) : 0;
      w->tValues[i] = w->stdErrors[i] >= kTiny ? w->estimates[i] / w->stdErrors[i] : kMissing;
      ++at;
    }
    return 0;
  }
}

// Turns the last fit into rho and tau, looks up their probabilities and stores the row for
// w->meanType and w->rowIndex. It reads estimates, tValues and nobs, so it must follow a
// successful urtRegressionSweep directly.
int32_t urtDfStatistics(UrtDfWork* w) {
  const int32_t level = w->meanType;  // the lagged level follows the deterministic regressors
  double g = w->estimates[level];
  double tau = w->tValues[level];
  double rho = kMissing;
  if (missing(g)) {
    tau = kMissing;
  } else {
    // At lag 1 the level coefficient is divided by 1 minus the sum of the lagged-difference
    // coefficients. With nobs 100, a coefficient of -0.1 and lags summing to 0.5, g becomes -0.2
    // and rho -20. The seasonal regression has its prefilter instead.
    if (w->season <= 1 && w->lagOrder > 0) {
      double sum = 0;
      for (int32_t i = 1; i <= w->lagOrder; ++i) {
        const double b = w->estimates[level + i];
        if (!missing(b)) sum += b;
      }
      g = numSafeDivide(g, 1 - sum);
    }
    rho = missing(g) ? kMissing : w->nobs * g;
  }
  double stats[4] = {rho, tau, 0, 0};
  const int32_t status = urtPvalue(w->nobs, w->meanType, w->season <= 1 ? 1 : w->season, stats);
  // Without probabilities the row is still stored, with rho and tau kept.
  if (status < 0) stats[0] = stats[1] = kMissing;
  // stats now holds ProbRho, ProbTau
  const double values[4] = {rho, stats[0], tau, stats[1]};
  storeResult(w, w->rowIndex, values);
  return status;
}

// Fits one lag order and mean type, taken from w, and stores a result only when it reaches the
// end. On an early return the caller has to write the missing row itself.
UnitRootStatus urtSeasonalDfRegression(const double* y, int32_t n, UrtDfWork* w, double* diff) {
  const int32_t s = w->season;
  const int32_t c = w->lagOrder;
  const int32_t m = w->meanType;
  if (c < 0 || s < 0 || s > 12 || m < 0 || m > 2 || (m == kUrtTrend && s > 1)) return UnitRootStatus::kBadArgument;
  const int32_t k = c + 1 + (m == kUrtSingleMean ? 1 : 0);
  for (int32_t t = 0; t < n; ++t)
    diff[t] = t >= s && !missing(y[t]) && !missing(y[t - s]) ? y[t] - y[t - s] : kMissing;
  Range levels, diffs;
  int32_t present = 0;
  // Levels count only where a regression could use them: the first s values, and later ones with a
  // present difference.
  for (int32_t t = 0; t < n; ++t) {
    if (t < s) levels.add(y[t]);
    if (!missing(diff[t])) {
      levels.add(y[t]);
      diffs.add(diff[t]);
      ++present;
    }
  }
  if (present < k) return UnitRootStatus::kTooFew;
  if (levels.width() < kTiny) return UnitRootStatus::kFlatLevels;
  if (diffs.width() < kTiny) return UnitRootStatus::kFlatDifferences;

  double* x = w->row;
  const int32_t dim = k + 1;
  w->regressors = k;
  clearCross(w, dim);
  // With an intercept the lagged level enters about its mean, so that the statistics do not
  // depend on the level (uncentred cross-products of a series far from zero lose their digits).
  const bool centred = m == kUrtSingleMean;
  if (c == 0) {
    // y_t on y_(t-s) in levels, solved as the same regression of the seasonal difference: its
    // coefficient is rho - 1, without the cancellation of two sums of squares of the levels.
    if (n - s < k) return UnitRootStatus::kTooFew;
    // The mean runs over y[0] to y[n - s - 1], exactly the values that enter as y[t - s] below.
    const double centre = centred ? levelCentre(y, 0, n - s) : 0;
    for (int32_t t = s; t < n; ++t) {
      int32_t j = 0;
      if (m == kUrtSingleMean) x[j++] = 1;
      x[j++] = missing(y[t - s]) ? kMissing : y[t - s] - centre;
      x[j++] = diff[t];
      const int32_t used = addRow(w, x, dim);
      if (used < 0) return UnitRootStatus::kOverflow;
      w->nobs += used;
    }
  } else {
    // The autoregressive prefilter of the seasonal differences.
    if (n - c < c) return UnitRootStatus::kTooFew;
    const int32_t pd = c + 1;
    // Regresses each difference on the c before it. This borrows the matrix cleared above, whose
    // dimension is larger than pd.
    for (int32_t t = c; t < n; ++t) {
      for (int32_t i = 1; i <= c; ++i) x[i - 1] = diff[t - i];
      x[c] = diff[t];
      const int32_t used = addRow(w, x, pd);
      if (used < 0) return UnitRootStatus::kOverflow;
      w->nobs += used;
    }
    if (w->cross[numPackedIndex(c, c)] < kTiny) return UnitRootStatus::kFlatLevels;
    if (w->nobs <= c) return UnitRootStatus::kTooFew;
    w->regressors = c;
    if (urtRegressionSweep(w) != 0) return UnitRootStatus::kSweepFailed;
    // The coefficients sit behind the two filtered series, at 2n, while z starts at 0 and wv at n.
    double* phi = w->filtered + 2 * int64_t{n};
    for (int32_t i = 0; i < c; ++i) phi[i] = w->estimates[i];
    double* z = w->filtered;
    double* wv = w->filtered + n;
    int32_t zCount = 0, wCount = 0;
    for (int32_t t = 0; t < n; ++t) {
      z[t] = wv[t] = kMissing;
      if (t < c) continue;
      // Difference and level are filtered separately with the same coefficients, since a gap can
      // spoil one and not the other. With c = 1 and phi 0.5, differences 4 then 6 give z = 6 - 0.5
      // * 4 = 4.
      bool zOk = !missing(diff[t]), wOk = !missing(y[t]);
      double zs = zOk ? diff[t] : 0, ws = wOk ? y[t] : 0;
      for (int32_t i = 1; i <= c && (zOk || wOk); ++i) {
        if (zOk) {
          if (missing(diff[t - i])) zOk = false;
          else zs -= phi[i - 1] * diff[t - i];
        }
        if (wOk) {
          if (missing(y[t - i])) wOk = false;
          else ws -= phi[i - 1] * y[t - i];
        }
      }
      if (zOk) z[t] = zs, ++zCount;
      if (wOk) wv[t] = ws, ++wCount;
    }
    if (zCount <= k || wCount <= k) return UnitRootStatus::kTooFew;
    // Both the seasonal lag and the c lagged differences must exist: s = 4 and c = 6 start at t =
    // 6.
    const int32_t start = s > c ? s : c;
    if (n - start < k) return UnitRootStatus::kTooFew;
    w->regressors = k;
    // The prefilter's cross-products and its nobs must go before the second regression
    // accumulates.
    clearCross(w, dim);
    const double centre = centred ? levelCentre(wv, start - s, n - s) : 0;
    for (int32_t t = start; t < n; ++t) {
      int32_t j = 0;
      if (m == kUrtSingleMean) x[j++] = 1;
      x[j++] = missing(wv[t - s]) ? kMissing : wv[t - s] - centre;
      for (int32_t i = 1; i <= c; ++i) x[j++] = diff[t - i];
      x[j++] = z[t];
      const int32_t used = addRow(w, x, dim);
      if (used < 0) return UnitRootStatus::kOverflow;
      w->nobs += used;
    }
  }
  if (w->cross[numPackedIndex(k, k)] < kTiny) return UnitRootStatus::kFlatLevels;
  if (w->nobs <= k) return UnitRootStatus::kTooFew;
  if (urtRegressionSweep(w) != 0) return UnitRootStatus::kSweepFailed;
  urtDfStatistics(w);
  return UnitRootStatus::kDone;
}

UnitRootStatus urtDfRegressions(const double* y, int32_t n, UrtDfWork* w, double* diff) {
  if (w->rowCount < 0) return UnitRootStatus::kBadArgument;
  if (w->season >= 2) {
    for (int32_t r = 0; r < w->rowCount; ++r) {
      w->rowIndex = r;
      w->lagOrder = w->lagOrders[r];
      // Each mean type builds its own matrix, and a failure leaves only its own row missing. Trend
      // is not run, as the seasonal regression refuses it.
      for (int32_t m : {kUrtSingleMean, kUrtZeroMean}) {
        w->meanType = m;
        if (urtSeasonalDfRegression(y, n, w, diff) != UnitRootStatus::kDone) missingResult(w, m, r);
      }
    }
    return UnitRootStatus::kDone;
  }

  // Lag 1.
  int32_t present = 0;
  if (n >= 1) diff[0] = kMissing;
  for (int32_t t = 1; t < n; ++t) {
    diff[t] = !missing(y[t]) && !missing(y[t - 1]) ? y[t] - y[t - 1] : kMissing;
    if (!missing(diff[t])) ++present;
  }
  if (n < 2 || present < 3) return UnitRootStatus::kTooFew;
  Range levels, diffs;
  levels.add(y[0]);
  for (int32_t t = 1; t < n; ++t)
    if (!missing(diff[t])) levels.add(y[t]), diffs.add(diff[t]);
  if (levels.width() < kTiny) return UnitRootStatus::kFlatLevels;
  if (diffs.width() < kTiny) return UnitRootStatus::kFlatDifferences;

  double* x = w->row;
  for (int32_t r = 0; r < w->rowCount; ++r) {
    const int32_t c = w->lagOrders[r];
    const int32_t k = c + 3;
    const int32_t dim = k + 1;
    w->rowIndex = r;
    w->lagOrder = c;
    // Written first, so that each later continue or failed sweep leaves missing values in place.
    for (int32_t m = 0; m < 3; ++m) missingResult(w, m, r);
    const int32_t t0 = c < 2 ? 1 : c;
    // The second test keeps a lag order that is too large for the work arrays out of them; the row
    // stays missing.
    if (n - t0 < k || dim > w->dimension) continue;
    // The lagged level enters about its mean: with an intercept the statistics do not depend on
    // the level, and uncentred cross-products of a series far from zero lose their digits.
    const double centre = levelCentre(y, t0 - 1, n - 1);
    clearCross(w, dim);
    bool overflow = false;
    for (int32_t t = t0; t < n && !overflow; ++t) {
      x[0] = 1;
      // The columns are intercept, trend, lagged level, lagged differences, response. The
      // deletions below depend on this order, and urtDfStatistics finds the level at position 2, 1
      // or 0 by mean type.
      x[1] = t - t0 + 1;
      x[2] = missing(y[t - 1]) ? kMissing : y[t - 1] - centre;
      // diff[0] has no predecessor, so a lag reaching it is missing; with c = 3 the first complete
      // row is t = 4.
      for (int32_t i = 1; i <= c; ++i) x[2 + i] = t - i >= 1 ? diff[t - i] : kMissing;
      x[k] = diff[t];
      const int32_t used = addRow(w, x, dim);
      if (used < 0) overflow = true;
      else w->nobs += used;
    }
    if (overflow || w->cross[numPackedIndex(k, k)] < kTiny || w->nobs <= k) continue;
    w->meanType = kUrtTrend;
    w->regressors = k;
    if (urtRegressionSweep(w) == 0) urtDfStatistics(w);
    // Removing the trend moves the level to position 1. With c = 2 the three fits have 5, 4 and 3
    // regressors over the same rows, so nobs is unchanged.
    packedDelete(w->cross, dim, 1);
    w->meanType = kUrtSingleMean;
    w->regressors = k - 1;
    if (urtRegressionSweep(w) == 0) urtDfStatistics(w);
    // Without an intercept the level itself is the regressor: uncentre its row and column
    // (x = x_c + centre * 1) before the intercept goes.
    uncentre(w->cross, dim - 1, 1, centre);
    packedDelete(w->cross, dim - 1, 0);
    w->meanType = kUrtZeroMean;
    w->regressors = k - 2;
    if (urtRegressionSweep(w) == 0) urtDfStatistics(w);
  }
  return UnitRootStatus::kDone;
}

}  // namespace qtx
