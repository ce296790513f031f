#include <cmath>
#include <cstring>

#include "numeric/basics.h"
#include "ucm/ucm_filter.h"

namespace qtx {
namespace {

using pool::take;


// The time's element given the whole sample, from r(t), N(t) and R(t) before they step back
// over time t: u = v/F - K'r (+ x'b with x = e/F - K'R for the augmented part), D = 1/F +
// K'NK (- x'Gx); the measurement disturbance is h u with variance h - h^2 D.
void smoothedElement(const UcmStateSpace* s, const FilterResults* r, int32_t t, bool used, const double* K,
                     const double* rv, const double* N, const double* R, double* x, double* e4) {
  const int32_t m = s->m, d = s->d;
  const double h = s->irregularOn && !s->irregularInState ? s->irregularVariance : 0.0;
  if (!used) {
    e4[0] = e4[1] = e4[2] = 0.0;
    e4[3] = h;
    return;
  }
  const double F = r->F[t];
  double u = r->v[t] / F, D = 1.0 / F;
  for (int32_t i = 0; i < m; ++i) {
    u -= K[i] * rv[i];
    for (int32_t j = 0; j < m; ++j) D += K[i] * N[i * m + j] * K[j];
  }
  if (d > 0) {
    const double* e = r->e + int64_t(t) * d;
    for (int32_t j = 0; j < d; ++j) {
      x[j] = e[j] / F;
      for (int32_t i = 0; i < m; ++i) x[j] -= K[i] * R[i * d + j];
      u += x[j] * r->b[j];
    }
    for (int32_t j = 0; j < d; ++j)
      for (int32_t l = 0; l < d; ++l) D -= x[j] * r->G[j * d + l] * x[l];
  }
  e4[0] = u;
  e4[1] = D;
  e4[2] = h * u;
  e4[3] = h - h * h * D;
}

}  // namespace

UcmFilterStatus ucmKalmanSmoother(UcmStateSpace* s, const UcmFilterData* data, FilterResults* r,
                                  HostPool* pool, double* means, double* variances,
                                  const UcmSmoothedIrregular* irregular, const UcmSmootherHooks* hooks, double* augmentedCov, double* augmentedMap) {
  const int32_t m = s->m, d = s->d, n = data->n;
  if (r->storage != kUcmStoreRecords) return UcmFilterStatus::kNoRecords;
  if (r->collapseTime >= 0 && r->collapseTime < n - 1) return UcmFilterStatus::kNoRecords;
  const double tauF = s->tolerance > 0 ? s->tolerance * kUcmTolerance : kHalfEpsilon;
  const int64_t dd = d > 0 ? d : 1;
  auto* buf = static_cast<double*>(hostPoolAlloc(pool, sizeof(double) * (2 * m + 3 * int64_t(m) * m + 3 * m * dd + m + dd), kPoolFlagsZero));
  if (!buf) return UcmFilterStatus::kNoMemory;
  double* rv = buf;            // r(t-1)
  double* rn = rv + m;         // scratch
  double* N = rn + m;          // m x m
  double* W = N + m * m;       // m x m scratch
  double* Lm = W + m * m;      // m x m
  double* R = Lm + m * m;      // m x d
  double* RW = R + m * dd;     // m x d scratch
  double* X = RW + m * dd;     // m x d
  double* K = X + m * dd;      // m
  double* xd = K + m;          // d: the augmented part of the disturbance (m may be 0)
  // The elements' record.
  const bool elements = irregular || (hooks && hooks->elementOutputs);
  double* e4 = take<double>(pool, 4);
  if (!e4) return UcmFilterStatus::kNoMemory;
  const UcmSmoothedElements elementRecord{m, d, 1, 0, e4, e4 + 1, e4 + 2, e4 + 3};
  const double tauR = s->tolerance > 0 ? s->tolerance : 1e-12;
  const double* T = s->T;
  UcmHostPoll poll(m, d);
  for (int32_t t = n - 1; t >= 0; --t) {
    poll.step();
    if (s->blockSeasonCount > 0) ucmSystemTimeUpdate(s, t);
    ucmObservationRow(s, t);
    const double* rec = ucmStateRecord(r, t);
    if (!rec) return UcmFilterStatus::kRecordNotWritten;
    const double* at = rec;
    const double* Pt = rec + m;
    const double* At = rec + m + int64_t(m) * m;
    const double v = r->v[t], F = r->F[t];
    const bool used = !numIsMissing(v) && F > tauF;
    // L = T - K z', K = T M / F; else L = T.
    std::memcpy(Lm, T, sizeof(double) * m * m);
    if (used) {
      const double* M = r->M + int64_t(t) * m;
      for (int32_t i = 0; i < m; ++i) {
        double k = 0;
        for (int32_t j = 0; j < m; ++j) k += T[i * m + j] * M[j];
        K[i] = k / F;
      }
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j) Lm[i * m + j] -= K[i] * s->z[j];
    }
    // r, N and R still belong to the state of t + 1 here.
    const UcmSmootherState before{m, d, t, rv, N, R};
    if (hooks && hooks->beforeTime) hooks->beforeTime(hooks->context, t, r->b, r->G, tauR, &before);
    UcmSmoothedElements timeElements = elementRecord;
    timeElements.t = t;
    if (elements) {
      smoothedElement(s, r, t, used, K, rv, N, R, xd, e4);
      if (irregular) {
        irregular->value[t] = e4[2];
        irregular->variance[t] = e4[3];
      }
      if (hooks && hooks->afterElements) hooks->afterElements(hooks->context, &timeElements);
    }
    // r(t-1) = z v/F + L' r(t); R(t-1) = z e'/F + L' R(t); N(t-1) = z z'/F + L' N L.
    for (int32_t i = 0; i < m; ++i) {
      double acc = 0;
      for (int32_t j = 0; j < m; ++j) acc += Lm[j * m + i] * rv[j];
      rn[i] = acc + (used ? s->z[i] * v / F : 0.0);
    }
    std::memcpy(rv, rn, sizeof(double) * m);
    if (d > 0) {
      const double* e = r->e + int64_t(t) * d;
      bool diffuseRow = used;  // every sample row belongs to the augmented phase
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < d; ++j) {
          double acc = 0;
          for (int32_t l = 0; l < m; ++l) acc += Lm[l * m + i] * R[l * d + j];
          RW[i * d + j] = acc + (diffuseRow ? s->z[i] * e[j] / F : 0.0);
        }
      std::memcpy(R, RW, sizeof(double) * m * d);
    }
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) {
        double acc = 0;
        for (int32_t l = 0; l < m; ++l) acc += N[i * m + l] * Lm[l * m + j];
        W[i * m + j] = acc;
      }
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) {
        double acc = 0;
        for (int32_t l = 0; l < m; ++l) acc += Lm[l * m + i] * W[l * m + j];
        N[i * m + j] = acc + (used ? s->z[i] * s->z[j] / F : 0.0);
      }
    // Smoothed mean and covariance.
    double* mean = means + int64_t(t) * m;
    double* V = variances + int64_t(t) * m * m;
    for (int32_t i = 0; i < m; ++i) {
      double acc = at[i];
      for (int32_t j = 0; j < m; ++j) acc += Pt[i * m + j] * rv[j];
      mean[i] = acc;
    }
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) {
        double acc = 0;
        for (int32_t l = 0; l < m; ++l) acc += Pt[i * m + l] * N[l * m + j];
        W[i * m + j] = acc;
      }
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) {
        double acc = 0;
        for (int32_t l = 0; l < m; ++l) acc += W[i * m + l] * Pt[l * m + j];
        V[i * m + j] = Pt[i * m + j] - acc;
      }
    if (d > 0) {
      // X = A(t) + P(t) R(t-1); mean += X b; V += X G X'.
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < d; ++j) {
          double acc = At[i * d + j];
          for (int32_t l = 0; l < m; ++l) acc += Pt[i * m + l] * R[l * d + j];
          X[i * d + j] = acc;
        }
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < d; ++j) mean[i] += X[i * d + j] * r->b[j];
      for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < m; ++j) {
          double acc = 0;
          for (int32_t k = 0; k < d; ++k)
            for (int32_t l = 0; l < d; ++l) acc += X[i * d + k] * r->G[k * d + l] * X[j * d + l];
          V[i * m + j] += acc;
        }
      if (augmentedMap) std::memcpy(augmentedMap + int64_t(t) * m * d, X, sizeof(double) * m * d);
      // The state's error moves with the augmented estimate's through X: their covariance X G.
      if (augmentedCov) {
        double* XG = augmentedCov + int64_t(t) * m * d;
        for (int32_t i = 0; i < m; ++i)
          for (int32_t j = 0; j < d; ++j) {
            double acc = 0;
            for (int32_t k = 0; k < d; ++k) acc += X[i * d + k] * r->G[k * d + j];
            XG[i * d + j] = acc;
          }
      }
    }
    if (hooks && hooks->perTime) {
      const UcmSmootherState after{m, d, t, rv, N, R};
      const UcmSmoothedTime record{m, d, t, mean, V, elements ? &timeElements : nullptr};
      hooks->perTime(hooks->context, rec, &after, &record);
    }
  }
  return UcmFilterStatus::kDone;
}

}  // namespace qtx
