// Outlier search: the ARMA noise in state-space form, a Kalman filter and a backward smoother over
// the noise series, and score statistics of additive outliers, level shifts and temporary level
// shifts from the smoothing errors. The best candidate below the level is accepted, its effect
// removed, and the passes repeated.
// Sources: P. de Jong and J. Penzer, "Diagnosing shocks in time series", Journal of the American
// Statistical Association 93, 1998 (the shock statistics from the smoothing errors); C. Chen and
// L.-M. Liu, "Joint estimation of model parameters and outlier effects in time series", Journal of
// the American Statistical Association 88, 1993 (one outlier at a time, its effect removed).
#include <algorithm>
#include <cmath>

#include "arima/internal.h"
#include "host/services.h"
#include "numeric/arma.h"
#include "numeric/dist.h"

namespace qtx {

using namespace arima_detail;

void identApplyDifferences(double** x, int32_t* length, int32_t count, const int32_t* lags) {
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t d = lags[i];
    if (d <= 0) continue;
    double* s = *x;
    const int32_t n = *length;
    if (d >= n) {
      *x += n;
      *length = 0;
      return;
    }
    for (int32_t t = n - 1; t >= d; --t) s[t] -= s[t - d];
    *x += d;
    *length = n - d;
  }
}

namespace {

// Filter and smoother storage over the n points of the span, state dimension r.
struct Workspace {
  int32_t r = 0, n = 0, s = 0, e = 0;
  double* T = nullptr;  // r x r
  double* Z = nullptr;  // r
  double* C = nullptr;  // r x r initial covariance
  double* v = nullptr;  // n innovations (missing at missing points)
  double* F = nullptr;  // n
  double* K = nullptr;  // n x r
  double* NK = nullptr; // n x r: the smoother's N times K at each point, all the score reads of N
  double* u = nullptr;  // n
  double* D = nullptr;  // n
  double* h = nullptr;  // r
  double* P = nullptr;  // r x r
  double* tmp = nullptr;  // r x r
  double* tmp2 = nullptr;  // r x r
  double* vec = nullptr;  // 3r
  double* q = nullptr;    // n
  double* sums = nullptr;  // 2n: the level shifts' score sums
  bool companion = false;  // T is phi in row 0, ones below the diagonal, zeros elsewhere
  bool finite = false;     // smootherFinite, after each smoothing
  double variance = 0;
  double* work = nullptr;  // the working noise series over 0 .. e - 1
  double* regressor = nullptr;  // e
  const int32_t* lags = nullptr;  // total first, then the lags
  int32_t lagCount = 0;
};

bool allFinite(const double* v, int64_t count) {
  for (int64_t i = 0; i < count; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Whether T's products with M may skip T's zeros: a sum that starts at +0 is never -0, and the
// zero terms (zero times a finite value) leave it as it is.
bool companionOver(const Workspace& w, const double* M) { return w.companion && allFinite(M, int64_t{w.r} * w.r); }

// T M (M r x r) into out.
void leftT(const Workspace& w, const double* M, double* out) {
  const int32_t r = w.r;
  if (companionOver(w, M)) {
    for (int32_t j = 0; j < r; ++j) {
      double s = 0;
      for (int32_t k = 0; k < r; ++k)
        if (w.T[k] != 0) s += w.T[k] * M[k * r + j];
      out[j] = s;
    }
    for (int32_t i = 1; i < r; ++i)
      for (int32_t j = 0; j < r; ++j) {
        double s = 0;
        s += w.T[i * r + i - 1] * M[(i - 1) * r + j];
        out[i * r + j] = s;
      }
    return;
  }
  for (int32_t i = 0; i < r; ++i)
    for (int32_t j = 0; j < r; ++j) {
      double s = 0;
      for (int32_t k = 0; k < r; ++k) s += w.T[i * r + k] * M[k * r + j];
      out[i * r + j] = s;
    }
}

int32_t runFilter(Workspace& w) {
  const int32_t r = w.r, n = w.n;
  std::fill(w.h, w.h + r, 0.0);
  std::copy(w.C, w.C + r * r, w.P);
  double varianceSum = 0;
  int32_t missingCount = 0;
  double* ph = w.vec;      // T h
  double* pz = w.vec + r;  // P Z'
  for (int32_t t = 0; t < n; ++t) {
    double yhat = 0;
    for (int32_t i = 0; i < r; ++i) yhat += w.Z[i] * w.h[i];
    for (int32_t i = 0; i < r; ++i) {
      double s = 0;
      for (int32_t j = 0; j < r; ++j) s += w.P[i * r + j] * w.Z[j];
      pz[i] = s;
    }
    double F = 0;
    for (int32_t i = 0; i < r; ++i) F += w.Z[i] * pz[i];
    w.F[t] = F;
    const bool positive = std::isfinite(F) && F > 0;
    if (!positive && t > 0) return 1;
    const double y = w.work[w.s + t];
    double* K = w.K + int64_t{t} * r;
    const bool present = !missing(y) && positive;
    w.v[t] = present ? y - yhat : kMissing;
    if (present) {
      varianceSum += w.v[t] * w.v[t] / F;
      for (int32_t i = 0; i < r; ++i) {
        double s = 0;
        for (int32_t j = 0; j < r; ++j) s += w.T[i * r + j] * pz[j];
        K[i] = s / F;
      }
    } else {
      ++missingCount;
      std::fill(K, K + r, 0.0);
    }
    for (int32_t i = 0; i < r; ++i) {
      double s = 0;
      for (int32_t j = 0; j < r; ++j) s += w.T[i * r + j] * w.h[j];
      ph[i] = s + (present ? K[i] * w.v[t] : 0.0);
    }
    std::copy(ph, ph + r, w.h);
    leftT(w, w.P, w.tmp);
    const bool companion = companionOver(w, w.tmp);
    for (int32_t i = 0; i < r; ++i)
      for (int32_t j = 0; j < r; ++j) {
        double s = 0;
        if (!companion) {
          for (int32_t k = 0; k < r; ++k) s += w.tmp[i * r + k] * w.T[j * r + k];
        } else if (j == 0) {
          for (int32_t k = 0; k < r; ++k)
            if (w.T[k] != 0) s += w.tmp[i * r + k] * w.T[k];
        } else {
          s += w.tmp[i * r + j - 1] * w.T[j * r + j - 1];
        }
        if (present) s -= K[i] * K[j] * F;
        if (i == 0 && j == 0) s += 1;
        w.P[i * r + j] = s;
      }
  }
  if (missingCount == n) return 1;
  w.variance = varianceSum / (n - missingCount);
  return 0;
}

void runSmoother(Workspace& w) {
  const int32_t r = w.r, n = w.n;
  double* rv = w.vec;
  double* tmpv = w.vec + r;
  double* L = w.tmp;
  std::fill(rv, rv + r, 0.0);
  double* N = w.P;  // reuse as the running N
  std::fill(N, N + r * r, 0.0);
  double* LN = w.tmp2;
  for (int32_t t = n - 1; t >= 0; --t) {
    const double* K = w.K + int64_t{t} * r;
    const bool present = !missing(w.v[t]);
    // The smoothing errors at t and N K, from r and N as they stand before t's update.
    if (present) {
      double kr = 0, knk = 0;
      for (int32_t i = 0; i < r; ++i) {
        kr += K[i] * rv[i];
        for (int32_t j = 0; j < r; ++j) knk += K[i] * N[i * r + j] * K[j];
      }
      w.u[t] = w.v[t] / w.F[t] - kr;
      w.D[t] = 1 / w.F[t] + knk;
    } else {
      w.u[t] = w.D[t] = 0;
    }
    double* nk = w.NK + int64_t{t} * r;
    for (int32_t i = 0; i < r; ++i) {
      double s = 0;
      for (int32_t j = 0; j < r; ++j) s += N[i * r + j] * K[j];
      nk[i] = s;
    }
    for (int32_t i = 0; i < r; ++i)
      for (int32_t j = 0; j < r; ++j) L[i * r + j] = w.T[i * r + j] - (present ? K[i] * w.Z[j] : 0.0);
    // Column c of L is column c of T where Z has no term (K finite): phi at row 0, 1 at row
    // c + 1. A sum over such a column takes its two terms: once past its first term and not -0,
    // the zero terms leave it as it is (see companionOver).
    const bool columns = w.companion && allFinite(K, r);
    // The sum s + sum over k of L(k, c) v[k * stride].
    auto columnSum = [&](double s, int32_t c, const double* v, int32_t stride, bool finite) -> double {
      const double start = s;
      s += L[c] * v[0];
      if (!finite || !columns || w.Z[c] != 0 || (s == 0 && std::signbit(s))) {
        s = start;
        for (int32_t k = 0; k < r; ++k) s += L[k * r + c] * v[k * stride];
        return s;
      }
      if (c + 1 < r) s += L[(c + 1) * r + c] * v[(c + 1) * stride];
      return s;
    };
    const bool rvFinite = allFinite(rv, r);
    for (int32_t i = 0; i < r; ++i)
      tmpv[i] = columnSum(present ? w.Z[i] * w.v[t] / w.F[t] : 0.0, i, rv, 1, rvFinite);
    std::copy(tmpv, tmpv + r, rv);
    const bool nFinite = allFinite(N, int64_t{r} * r);
    for (int32_t i = 0; i < r; ++i)
      for (int32_t j = 0; j < r; ++j) LN[i * r + j] = columnSum(0.0, i, N + j, r, nFinite);
    const bool lnFinite = allFinite(LN, int64_t{r} * r);
    for (int32_t i = 0; i < r; ++i)
      for (int32_t j = 0; j < r; ++j)
        N[i * r + j] = columnSum(present ? w.Z[i] * w.Z[j] / w.F[t] : 0.0, j, LN + i * r, 1, lnFinite);
  }
}

double errorVariance(Workspace& w, bool robust) {
  if (!robust) return w.variance;
  int32_t c = 0;
  for (int32_t t = 0; t < w.n; ++t)
    if (!missing(w.v[t])) w.q[c++] = w.v[t] * w.v[t] / w.F[t];
  if (c == 0) return 0;
  std::sort(w.q, w.q + c);
  return 2.2201 * w.q[c / 2];
}

struct Score {
  double statistic = 0, pValue = 1, estimate = 0;
};

// The score's sums of the regressor x (at filter points; null: 1 everywhere) from last down to
// first under the current smoother; after each t, visit(t, A, B) sees the sums of the score
// with that t as first.
template <class Visit>
void scoreSweep(const Workspace& w, int32_t first, int32_t last, const double* x, Visit visit) {
  const int32_t r = w.r;
  double* g = w.vec;
  double* nk = w.vec + r;
  double* ng = w.vec + 2 * r;
  std::fill(g, g + r, 0.0);
  double A = 0, B = 0;
  for (int32_t t = last; t >= first; --t) {
    const double xt = x ? x[t] : 1.0;
    const double* K = w.K + int64_t{t} * r;
    const double* NK = w.NK + int64_t{t} * r;
    double m = 0;
    for (int32_t i = 0; i < r; ++i) m += K[i] * g[i];
    A += xt * w.u[t];
    B += xt * xt * w.D[t] - 2 * xt * m;
    bool finite = true;
    for (int32_t i = 0; i < r; ++i) {
      nk[i] = g[i] - xt * NK[i];
      finite = finite && std::isfinite(nk[i]);
    }
    const double f = xt * w.D[t] - m;
    if (w.companion && finite) {
      // T's column i holds phi at row 0 and 1 at row i + 1: its other terms are zeros, which
      // leave a sum that starts at +0 as it is (it is never -0), so two terms give its bits.
      for (int32_t i = 0; i < r; ++i) {
        double s = 0;
        s += w.T[i] * nk[0];
        if (i + 1 < r) s += w.T[(i + 1) * r + i] * nk[i + 1];
        ng[i] = s + f * w.Z[i];
      }
    } else {
      for (int32_t i = 0; i < r; ++i) {
        double s = 0;
        for (int32_t k = 0; k < r; ++k) s += w.T[k * r + i] * nk[k];
        ng[i] = s + f * w.Z[i];
      }
    }
    std::copy(ng, ng + r, g);
    visit(t, A, B);
  }
}

bool scored(double A, double B, double sigma2) {
  return std::isfinite(A) && std::isfinite(B) && B > 1e-37 && std::fabs(A) > 1e-37 && std::fabs(A) < 1e38 &&
         sigma2 > 1e-37;
}

Score scoreOf(double A, double B, double sigma2) {
  Score out;
  if (scored(A, B, sigma2)) {
    out.statistic = A * A / (sigma2 * B);
    out.estimate = A / B;
    out.pValue = distChiSquareProb(out.statistic, 1);
    if (missing(out.pValue)) out.pValue = 1;
  }
  return out;
}

// Score of the regressor x (at filter points, from first to last) under the current smoother.
Score score(const Workspace& w, double sigma2, int32_t first, int32_t last, const double* x) {
  double A = 0, B = 0;
  scoreSweep(w, first, last, x, [&](int32_t, double a, double b) { A = a, B = b; });
  return scoreOf(A, B, sigma2);
}

// Whether the smoother's quantities the score reads are all finite: then a stretch where the
// regressor is 0 leaves the score's sums and state at exactly +0, and a sweep may start before
// it.
bool smootherFinite(const Workspace& w) {
  const int64_t n = w.n, r = w.r;
  return allFinite(w.u, n) && allFinite(w.D, n) && allFinite(w.K, n * r) && allFinite(w.NK, n * r);
}

// The regressor of an outlier over the time axis 0 .. e - 1, differenced when the noise is.
void buildRegressor(Workspace& w, int32_t type, int32_t at, int32_t length) {
  for (int32_t t = 0; t < w.e; ++t) {
    double x = 0;
    if (type == kOutlierAdditive) x = t == at ? 1 : 0;
    else if (type == kOutlierLevelShift) x = t >= at ? 1 : 0;
    else x = t >= at && int64_t{t} < int64_t{at} + length ? 1 : 0;
    w.regressor[t] = x;
  }
  if (w.lagCount > 0) {
    double* x = w.regressor;
    int32_t n = w.e;
    identApplyDifferences(&x, &n, w.lagCount, w.lags);
  }
}

// The best candidate of one type (one length for temporary shifts): time index and score.
Score bestOfType(Workspace& w, double sigma2, int32_t type, int32_t length, int32_t* bestAt) {
  Score best;
  best.statistic = -1;
  *bestAt = -1;
  const int32_t n = w.n, s = w.s, e = w.e;
  int32_t from, to;
  if (w.lagCount == 0) {
    from = type == kOutlierAdditive ? s : (type == kOutlierLevelShift ? s + 1 : s);
    to = type == kOutlierAdditive ? e - 1 : e - 2;
  } else {
    from = type == kOutlierLevelShift ? 1 : 0;
    to = type == kOutlierAdditive ? e - 1 : e - 2;
  }
  double* x = w.regressor;  // indexed by time; the score reads filter points through an offset
  if (w.lagCount == 0 && type == kOutlierLevelShift && from <= to) {
    // Every shift's regressor is 1 from its start to the end: one sweep from the end gives each
    // start's sums as it passes it, in the order the shift's own sweep adds them.
    double* A = w.sums;
    double* B = w.sums + n;
    scoreSweep(w, from - s, n - 1, nullptr, [&](int32_t t, double a, double b) { A[t] = a, B[t] = b; });
    double statistic = -1;
    for (int32_t i = from; i <= to; ++i) {
      const double a = A[i - s], b = B[i - s];
      const double st = scored(a, b, sigma2) ? a * a / (sigma2 * b) : 0.0;
      if (st > statistic) statistic = st, *bestAt = i;
    }
    if (*bestAt >= 0) best = scoreOf(A[*bestAt - s], B[*bestAt - s], sigma2);
    if (best.statistic <= 0) best = Score{};
    return best;
  }
  for (int32_t i = from; i <= to; ++i) {
    // The host's poll: level shifts over a long series cost O(n²), minutes at 300,000 values,
    // and an interrupt stops the search here.
    if (((i - from) & 63) == 0) hostConditionPending();
    Score sc;
    if (w.lagCount == 0) {
      const int32_t first = i - s;
      int32_t last = n - 1;
      if (type == kOutlierAdditive) last = first;
      else if (type == kOutlierTemporary) last = static_cast<int32_t>(std::min<int64_t>(int64_t{first} + length - 1, n - 1));
      for (int32_t t = first; t <= last; ++t) x[t] = 1;
      sc = score(w, sigma2, first, last, x);
    } else {
      buildRegressor(w, type, i, length);
      // The differenced regressor is 0 past its start, its length and the differences' lags.
      int32_t last = n - 1;
      if (w.finite) {
        const int64_t end = int64_t{i} + (type == kOutlierTemporary ? length : 1) - 1 + w.lags[0] - s;
        last = static_cast<int32_t>(std::min<int64_t>(last, std::max<int64_t>(end, -1)));
      }
      sc = score(w, sigma2, std::max(i, s) - s, last, x + s);
    }
    if (sc.statistic > best.statistic) {
      best = sc;
      *bestAt = i;
    }
  }
  if (best.statistic <= 0) {
    best = Score{};
  }
  return best;
}

}  // namespace

ArimaStatus arimaOutlierSearch(const ArimaxModel* model, const ArimaxData* data, const ArimaSpan* span,
                           HostPool* outputPool, HostPool* workPool, const OutlierSearchOptions* options,
                           OutlierList** out) {
  auto finish = [](ArimaStatus rc) {
    touchInstance();
    return rc;
  };
  const int32_t capacity = std::max(options->maxOutliers, 0);
  OutlierList* list = poolArray<OutlierList>(outputPool, 1);
  double* dblock = poolArray<double>(outputPool, 3 * int64_t{capacity});
  int32_t* iblock = poolArray<int32_t>(outputPool, 2 * int64_t{capacity});
  uint8_t* tblock = poolArray<uint8_t>(outputPool, capacity);
  if (!list || !dblock || !iblock || !tblock) return finish(ArimaStatus::kNoMemory);
  list->capacity = capacity;
  list->estimate = dblock;
  list->pValue = dblock + capacity;
  list->chiSquare = dblock + 2 * int64_t{capacity};
  list->timeIndex = iblock;
  list->length = iblock + capacity;
  list->type = tblock;
  const bool anyType = options->additive || options->levelShift ||
                       (options->temporary && options->temporaryLengthCount > 0 && options->temporaryLengths);
  if (!anyType) {
    // Nothing to look for: an empty list, not a failure.
    *out = list;
    return finish(ArimaStatus::kDone);
  }
  ArimaxModel* m = nullptr;
  if (const ArimaStatus rc = arimaModelCopy(workPool, model, &m); rc != ArimaStatus::kDone) return finish(rc);
  ArimaxData* tr = nullptr;
  if (const ArimaStatus rc = arimaTransformData(m, const_cast<ArimaxData*>(data), 0, workPool, &tr); rc != ArimaStatus::kDone)
    return finish(rc == ArimaStatus::kNoMemory ? rc : ArimaStatus::kTransformFailed);
  ArimaSpan spanCopy = *span;
  ArimaSpan us{};
  ArimaxData* al = nullptr;
  if (const ArimaStatus rc = arimaAlignData(m, &spanCopy, tr, workPool, &us, &al); rc != ArimaStatus::kDone) return finish(rc);
  const int32_t s = us.first, e = us.end, n = e - s;
  const ArimaNoiseModel* noise = m->noise;
  double* R = poolArray<double>(workPool, al->length);
  if (!R) return finish(ArimaStatus::kNoMemory);
  for (int32_t i = 0; i < m->inputCount; ++i) {
    // A missing first input value is a failed search, not a status of its own.
    const ArimaStatus rc = addInputEffect(m->inputs[i], al, i, e, R, workPool, ArimaStatus::kOutlierFailed);
    if (rc != ArimaStatus::kDone) return finish(rc);
  }
  // Noise series.
  Workspace w;
  w.s = s;
  w.e = e;
  w.n = n;
  w.work = poolArray<double>(workPool, e);
  w.regressor = poolArray<double>(workPool, e);
  if (!w.work || !w.regressor) return finish(ArimaStatus::kNoMemory);
  const double mu = noise->noIntercept ? 0.0 : noise->mu;
  int32_t present = 0;
  for (int32_t t = 0; t < e; ++t) {
    if (t < s) {
      w.work[t] = kMissing;
      continue;
    }
    const double y = al->dependent[t];
    w.work[t] = missing(y) || missing(R[t]) ? kMissing : y - mu - R[t];
    if (al->rowMask) al->rowMask[t] = missing(w.work[t]) ? 0 : 1;
    present += missing(w.work[t]) ? 0 : 1;
  }
  // Differencing lags: the total first.
  const DelayDifference* dd = noise->difference;
  int32_t* lags = nullptr;
  if (dd && dd->numFactors > 0 && dd->lags) {
    lags = poolArray<int32_t>(workPool, dd->numFactors + 1);
    if (!lags) return finish(ArimaStatus::kNoMemory);
    lags[0] = lagSum(dd);
    std::copy(dd->lags, dd->lags + dd->numFactors, lags + 1);
    w.lags = lags;
    w.lagCount = dd->numFactors;
  }
  LagFactor* ar = productFor(noise->arFactorCount, noise->arFactors, workPool);
  LagFactor* ma = productFor(noise->maFactorCount, noise->maFactors, workPool);
  if (!ar || !ma) return finish(ArimaStatus::kNoMemory);
  multiplyList(noise->arFactorCount, noise->arFactors, ar);
  multiplyList(noise->maFactorCount, noise->maFactors, ma);
  const int32_t P = factorDegree(*ar), Q = factorDegree(*ma);
  const int32_t r = std::max(P, Q + 1);
  w.r = r;
  const int64_t rr = int64_t{r} * r;
  w.T = poolArray<double>(workPool, rr);
  w.Z = poolArray<double>(workPool, r);
  w.C = poolArray<double>(workPool, rr);
  w.v = poolArray<double>(workPool, n);
  w.F = poolArray<double>(workPool, n);
  w.K = poolArray<double>(workPool, n * int64_t{r});
  w.NK = poolArray<double>(workPool, n * int64_t{r});
  w.u = poolArray<double>(workPool, n);
  w.D = poolArray<double>(workPool, n);
  w.h = poolArray<double>(workPool, r);
  w.P = poolArray<double>(workPool, rr);
  w.tmp = poolArray<double>(workPool, rr);
  w.tmp2 = poolArray<double>(workPool, rr);
  w.vec = poolArray<double>(workPool, 3 * int64_t{r});
  w.q = poolArray<double>(workPool, n);
  w.sums = poolArray<double>(workPool, 2 * int64_t{n});
  if (!w.T || !w.Z || !w.C || !w.v || !w.F || !w.K || !w.NK || !w.u || !w.D || !w.h || !w.P || !w.tmp || !w.tmp2 ||
      !w.vec || !w.q || !w.sums)
    return finish(ArimaStatus::kNoMemory);
  // State space: T first row phi, sub-diagonal ones; Z = (1, -theta_1, ..., -theta_Q).
  for (int32_t k = 0; k < ar->numCoefficients; ++k) w.T[ar->degrees[k] - 1] += ar->coefficients[k];
  for (int32_t i = 1; i < r; ++i) w.T[i * r + i - 1] = 1;
  w.companion = true;
  for (int32_t i = 1; i < r; ++i)
    for (int32_t j = 0; j < r; ++j) {
      const double v = w.T[i * r + j];
      if (j == i - 1 ? v != 1 : (v != 0 || std::signbit(v))) w.companion = false;
    }
  w.Z[0] = 1;
  for (int32_t k = 0; k < ma->numCoefficients; ++k) w.Z[ma->degrees[k]] -= ma->coefficients[k];
  // Initial covariance: autocovariances of the pure AR part.
  const int32_t mm = std::max(P + 1, r);
  double* aDense = poolArray<double>(workPool, mm + 1);
  double* gamma = poolArray<double>(workPool, mm + 1);
  double* m0 = poolArray<double>(workPool, 4);
  double* cross = poolArray<double>(workPool, 4);
  double* sys = poolArray<double>(workPool, numArmaAutocovarianceWork(mm - 1));
  if (!aDense || !gamma || !m0 || !cross || !sys) return finish(ArimaStatus::kNoMemory);
  aDense[0] = m0[0] = 1;
  for (int32_t k = 0; k < ar->numCoefficients; ++k) aDense[ar->degrees[k]] -= ar->coefficients[k];
  const int32_t code = numArmaAutocovariances(mm - 1, 0, m0, aDense, gamma, m0 + 1, cross, sys);
  if (code != mm || !(gamma[0] > 0) || !std::isfinite(gamma[0])) return finish(ArimaStatus::kOutlierFailed);
  for (int32_t i = 0; i < r; ++i)
    for (int32_t j = 0; j < r; ++j) w.C[i * r + j] = gamma[std::abs(i - j)];
  if (runFilter(w) != 0) return finish(ArimaStatus::kOutlierFailed);
  runSmoother(w);
  w.finite = smootherFinite(w);
  double sigma2 = errorVariance(w, options->robustVariance != 0);
  int32_t maxOutliers = capacity;
  if (maxOutliers >= present) maxOutliers = present - 1;
  int32_t count = 0;
  while (count < maxOutliers && sigma2 >= 1e-12) {
    struct Candidate {
      Score score;
      int32_t at = -1, type = 0, length = 0;
    } best;
    best.score.statistic = -1;
    auto consider = [&best](const Score& sc, int32_t at, int32_t type, int32_t length) {
      if (sc.statistic > best.score.statistic) best = Candidate{sc, at, type, length};
    };
    if (options->additive) {
      int32_t at = -1;
      const Score sc = bestOfType(w, sigma2, kOutlierAdditive, 0, &at);
      consider(sc, at, kOutlierAdditive, 0);
    }
    if (options->levelShift) {
      int32_t at = -1;
      const Score sc = bestOfType(w, sigma2, kOutlierLevelShift, 0, &at);
      consider(sc, at, kOutlierLevelShift, 0);
    }
    if (options->temporary && options->temporaryLengths) {
      Candidate tls;
      tls.score.statistic = 0;
      for (int32_t j = 0; j < options->temporaryLengthCount; ++j) {
        const int32_t len = options->temporaryLengths[j];
        if (len < 1) continue;
        int32_t at = -1;
        const Score sc = bestOfType(w, sigma2, kOutlierTemporary, len, &at);
        if (sc.statistic > tls.score.statistic) tls = Candidate{sc, at, kOutlierTemporary, len};
      }
      if (tls.at < 0) tls = Candidate{Score{}, -1, kOutlierTemporary, 0};
      consider(tls.score, tls.at, kOutlierTemporary, tls.length);
    }
    if (best.at < 0) break;
    double pValue = best.score.pValue;
    for (int32_t j = 0; j < count; ++j)
      if (list->timeIndex[j] == best.at) pValue = 1;
    if (!(pValue < options->sigLevel)) break;
    list->timeIndex[count] = best.at;
    list->type[count] = static_cast<uint8_t>(best.type);
    list->length[count] = best.type == kOutlierTemporary ? best.length : 0;
    list->chiSquare[count] = best.score.statistic;
    list->pValue[count] = pValue;
    list->estimate[count] = best.score.estimate;
    ++count;
    const double beta = best.score.estimate;
    buildRegressor(w, best.type, best.at, best.length);
    for (int32_t t = s; t < e; ++t)
      if (!missing(w.work[t])) w.work[t] -= beta * w.regressor[t];
    runFilter(w);
    runSmoother(w);
    w.finite = smootherFinite(w);
    sigma2 = errorVariance(w, options->robustVariance != 0);
  }
  list->count = count;
  *out = list;
  return finish(ArimaStatus::kDone);
}

}  // namespace qtx
