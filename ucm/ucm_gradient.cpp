#include "ucm/ucm_gradient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "numeric/basics.h"
#include "ucm/ucm_arma.h"

namespace qtx {
namespace {

template <typename T>
T* take(HostPool* pool, int64_t count) {
  if (count <= 0) count = 1;
  return static_cast<T*>(hostPoolAlloc(pool, count * static_cast<int64_t>(sizeof(T)), kPoolFlagsZero));
}

// The nonzero entries of a dense m x m matrix by rows: the transition and its derivatives are
// sparse, and the derivative filter multiplies by them at every time for every parameter.
struct Rows {
  int32_t* start;
  int32_t* column;
  double* value;
};

void rowsBuild(const double* X, int32_t m, Rows* R) {
  int32_t k = 0;
  for (int32_t i = 0; i < m; ++i) {
    R->start[i] = k;
    for (int32_t j = 0; j < m; ++j)
      if (X[int64_t(i) * m + j] != 0.0) {
        R->column[k] = j;
        R->value[k++] = X[int64_t(i) * m + j];
      }
  }
  R->start[m] = k;
}

// Y (m x c) := R X, or += with add.
void rowsMul(const Rows& R, int32_t m, const double* X, int32_t c, double* Y, bool add) {
  for (int32_t i = 0; i < m; ++i) {
    double* y = Y + int64_t(i) * c;
    if (!add) std::memset(y, 0, sizeof(double) * c);
    for (int32_t k = R.start[i]; k < R.start[i + 1]; ++k) {
      const double t = R.value[k];
      const double* x = X + int64_t(R.column[k]) * c;
      for (int32_t j = 0; j < c; ++j) y[j] += t * x[j];
    }
  }
}

// Y (r x m) := X R' for X of r rows and m columns.
void mulRowsT(const double* X, int32_t r, const Rows& R, int32_t m, double* Y) {
  for (int32_t i = 0; i < r; ++i) {
    const double* x = X + int64_t(i) * m;
    double* y = Y + int64_t(i) * m;
    for (int32_t j = 0; j < m; ++j) {
      double t = 0;
      for (int32_t k = R.start[j]; k < R.start[j + 1]; ++k) t += x[R.column[k]] * R.value[k];
      y[j] = t;
    }
  }
}

void setSym(double* X, int32_t m, int32_t i, int32_t j, double v) {
  X[int64_t(i) * m + j] = v;
  X[int64_t(j) * m + i] = v;
}

// dP0 of a stationary block of b elements at k: the derivative of P = T P T' + Q solves
// dP = T dP T' + (dT P T' + T P dT' + dQ).
void stationaryBlockDerivative(const UcmStateSpace* s, const double* dT, const double* dQ, double* dP0, int32_t k,
                               int32_t b) {
  const int32_t m = s->m;
  std::vector<double> T(b * b), P(b * b), D(b * b), R(b * b), W(b * b), S(b * b);
  for (int32_t i = 0; i < b; ++i)
    for (int32_t j = 0; j < b; ++j) {
      const int64_t at = int64_t(k + i) * m + k + j;
      T[i * b + j] = s->T[at];
      P[i * b + j] = s->P0[at];
      D[i * b + j] = dT[at];
      R[i * b + j] = dQ[at];
    }
  // W = dT P, then R += W T' + (W T')'.
  for (int32_t i = 0; i < b; ++i)
    for (int32_t j = 0; j < b; ++j) {
      double t = 0;
      for (int32_t l = 0; l < b; ++l) t += D[i * b + l] * P[l * b + j];
      W[i * b + j] = t;
    }
  for (int32_t i = 0; i < b; ++i)
    for (int32_t j = 0; j < b; ++j) {
      double t = 0;
      for (int32_t l = 0; l < b; ++l) t += W[i * b + l] * T[j * b + l];
      S[i * b + j] = t;
    }
  for (int32_t i = 0; i < b; ++i)
    for (int32_t j = 0; j < b; ++j) R[i * b + j] += S[i * b + j] + S[j * b + i];
  ucmLyapunovSolve(T.data(), R.data(), b, W.data());
  for (int32_t i = 0; i < b; ++i)
    for (int32_t j = 0; j < b; ++j) dP0[int64_t(k + i) * m + k + j] = W[i * b + j];
}

// A damped component of order 1 (autoregression, cycle; `count` state elements from k): its
// disturbance variance is (1 - rho^2) sigma^2 when it is stationary (its initial variance then
// sigma^2), else sigma^2. The derivatives with respect to sigma^2 ...
void dampedVarianceDerivative(double* dQ, double* dP0, int32_t m, int32_t k, int32_t count, double rho,
                              bool stationary) {
  for (int32_t i = k; i < k + count; ++i) {
    dQ[int64_t(i) * m + i] = stationary ? 1.0 - rho * rho : 1.0;
    if (stationary) dP0[int64_t(i) * m + i] = 1.0;
  }
}

// ... and the derivative of the stationary one's disturbance variance with respect to rho.
void dampingDerivative(double* dQ, int32_t m, int32_t k, int32_t count, double rho, double variance) {
  for (int32_t i = k; i < k + count; ++i) dQ[int64_t(i) * m + i] = -2.0 * rho * variance;
}

// The cycle's transition entries differentiated: (c, d) in place of (rho cos, rho sin).
void cycleRowDerivative(double* dT, int32_t m, int32_t k, int32_t order, double c, double d) {
  for (int32_t b = 0; b < order; ++b) {
    const int32_t r = k + 2 * b;
    dT[int64_t(r) * m + r] = c;
    dT[int64_t(r) * m + r + 1] = d;
    dT[int64_t(r + 1) * m + r] = -d;
    dT[int64_t(r + 1) * m + r + 1] = c;
  }
}

void seasonDerivative(double* dQ, int32_t m, int32_t k, int32_t dimension, bool trig) {
  if (!trig) {
    dQ[int64_t(k) * m + k] = 1.0;
    return;
  }
  for (int32_t i = 0; i < dimension; ++i) dQ[int64_t(k + i) * m + k + i] = 1.0;
}

// Dense product of the lag factors other than `skip` (plain form: coefficient of B^i at i).
std::vector<double> otherFactors(const LagPolynomial* factors, int32_t count, int32_t skip) {
  std::vector<double> out{1.0};
  for (int32_t f = 0; f < count; ++f) {
    if (f == skip || factors[f].count == 0) continue;
    int32_t top = 0;
    for (int32_t t = 0; t < factors[f].count; ++t) top = std::max(top, factors[f].lags[t]);
    std::vector<double> next(out.size() + top, 0.0);
    for (size_t i = 0; i < out.size(); ++i) {
      next[i] += out[i];
      for (int32_t t = 0; t < factors[f].count; ++t) next[i + factors[f].lags[t]] -= out[i] * factors[f].coefs[t];
    }
    out.swap(next);
  }
  return out;
}

// dT and dQ of the ARMA block with respect to coefficient `term` of factor f (factors in the
// order nonseasonal AR, seasonal AR, nonseasonal MA, seasonal MA).
void armaCoefficientDerivative(const UcmStateSpace* s, int32_t f, int32_t term, double* dT, double* dQ) {
  const int32_t m = s->m, r = s->armaDim;
  const LagPolynomial* F = s->armaFactors;
  const bool ar = f < 2;
  // The AR and MA products a(B) and M(B) (a[0] = M[0] = 1), their derivatives.
  std::vector<double> a = otherFactors(F, 2, -1), M = otherFactors(F + 2, 2, -1);
  std::vector<double> other = ar ? otherFactors(F, 2, f) : otherFactors(F + 2, 2, f - 2);
  std::vector<double> da(a.size(), 0.0), dM(M.size(), 0.0);
  std::vector<double>& target = ar ? da : dM;
  const int32_t lag = F[f].lags[term];
  for (size_t i = 0; i < other.size() && i + lag < target.size(); ++i) target[i + lag] = -other[i];
  const int32_t p = int32_t(a.size()) - 1, q = int32_t(M.size()) - 1;
  std::vector<double> psi(r + 1), dpsi(r + 1, 0.0);
  numPolyRatioExpand(p, q, r, a.data(), M.data(), psi.data());
  // a psi = M: dpsi(k) = dM(k) - sum_i (da(i) psi(k - i) + a(i) dpsi(k - i)).
  for (int32_t k = 1; k <= r; ++k) {
    double v = k <= q ? dM[k] : 0.0;
    for (int32_t i = 1; i <= std::min(k, p); ++i) v -= da[i] * psi[k - i] + a[i] * dpsi[k - i];
    dpsi[k] = v;
  }
  const double sigma2 = s->irregularVariance;
  for (int32_t i = 0; i < r; ++i)
    for (int32_t j = 0; j <= i; ++j) setSym(dQ, m, i, j, sigma2 * (dpsi[i] * psi[j] + psi[i] * dpsi[j]));
  // The AR row (row r - 1): entry r - 1 - j is -a(j + 1).
  if (ar)
    for (int32_t j = 0; j < p && r - 1 - j >= 0; ++j) dT[int64_t(r - 1) * m + r - 1 - j] = -da[j + 1];
}

// Row n of the derivatives of a model with dependent lags: the series' row is Z' times the
// components' rows.
void depLagDerivativeRows(const UcmStateSpace* s, double* dT, double* dQ) {
  const int32_t m = s->m, n = s->reducedDim;
  const double* Z = s->reducedZ;
  for (int32_t j = 0; j < n; ++j) {
    double t = 0;
    for (int32_t i = 0; i < n; ++i) t += Z[i] * dT[int64_t(i) * m + j];
    dT[int64_t(n) * m + j] = t;
  }
  double zqz = 0;
  for (int32_t j = 0; j < n; ++j) {
    double g = 0;
    for (int32_t i = 0; i < n; ++i) g += Z[i] * dQ[int64_t(i) * m + j];
    setSym(dQ, m, n, j, g);
    zqz += g * Z[j];
  }
  dQ[int64_t(n) * m + n] = zqz;
}

// The sparse rows of T (slot 0) and of parameter j's dT (slot j + 1).
Rows rowsOf(UcmDerivativeFilter* D, int32_t slot) {
  const int64_t m = D->m;
  return Rows{D->rowStart + slot * (m + 1), D->rowColumn + slot * m * m, D->rowValue + slot * m * m};
}

void parameterDerivative(UcmStateSpace* s, int32_t j) {
  UcmDerivativeFilter* D = s->deriv;
  const int32_t m = s->m;
  const int64_t mm = int64_t(m) * m;
  double* dT = D->dT + j * mm;
  double* dQ = D->dQ + j * mm;
  double* dP0 = D->dP0 + j * mm;
  std::memset(dT, 0, sizeof(double) * mm);
  std::memset(dQ, 0, sizeof(double) * mm);
  std::memset(dP0, 0, sizeof(double) * mm);
  D->dh[j] = 0.0;
  const UcmParamDescriptor& p = s->descriptors[j];
  switch (p.kind) {
    case kUcmParamIrregular:
      if (!s->irregularInState) {
        D->dh[j] = 1.0;
      } else if (s->armaDim == 0) {
        dQ[0] = dP0[0] = 1.0;
      } else {
        // Q and P0 of the block are linear in the variance. The factors are those the system
        // was just built with, so the solve cannot fail here.
        std::vector<double> row(s->armaDim);
        (void)ucmArmaBlock(s, 1.0, dQ, dP0, row.data());
      }
      break;
    case kUcmParamArma:
      armaCoefficientDerivative(s, p.element, p.lag, dT, dQ);
      stationaryBlockDerivative(s, dT, dQ, dP0, 0, s->armaDim);
      break;
    case kUcmParamLevel: dQ[int64_t(s->levelStart) * m + s->levelStart] = 1.0; break;
    case kUcmParamSlope: dQ[int64_t(s->slopeStart) * m + s->slopeStart] = 1.0; break;
    case kUcmParamSeason:
    case kUcmParamHarmonicSeason: {
      const UcmSeasonState& se = s->seasons[p.kind == kUcmParamSeason ? p.element : s->plainSeasonCount + p.element];
      seasonDerivative(dQ, m, se.start, se.dimension, se.trigonometric);
      break;
    }
    case kUcmParamBlockSeason: {
      const UcmBlockSeasonState& b = s->blockSeasons[p.element];
      seasonDerivative(dQ, m, b.start, b.dimension, b.trigonometric);
      break;
    }
    case kUcmParamArVariance:
      dampedVarianceDerivative(dQ, dP0, m, s->arStart, 1, s->arCoefficient, s->arStationary);
      break;
    case kUcmParamArCoefficient:
      dT[int64_t(s->arStart) * m + s->arStart] = 1.0;
      if (s->arStationary) dampingDerivative(dQ, m, s->arStart, 1, s->arCoefficient, s->arVariance);
      break;
    case kUcmParamCycleVariance:
    case kUcmParamCycleDamping:
    case kUcmParamCycleFrequency: {
      const UcmCycleState& cy = s->cycles[p.element];
      const int32_t k = cy.start, n = cy.order;
      const double rho = cy.damping, lambda = cy.frequency;
      if (p.kind == kUcmParamCycleVariance) {
        if (n == 1) {
          dampedVarianceDerivative(dQ, dP0, m, k, 2, rho, cy.stationary);
        } else {
          const int32_t e = k + 2 * n - 2;
          dQ[int64_t(e) * m + e] = dQ[int64_t(e + 1) * m + e + 1] = 1.0;
          // P0 is linear in the variance.
          if (cy.stationary) ucmCycleCovariance(n, rho, lambda, 1.0, dP0, m, k);
        }
        break;
      }
      if (p.kind == kUcmParamCycleDamping) {
        cycleRowDerivative(dT, m, k, n, std::cos(lambda), std::sin(lambda));
        if (n == 1 && cy.stationary) {
          dampingDerivative(dQ, m, k, 2, rho, cy.variance);
          break;
        }
      } else {
        cycleRowDerivative(dT, m, k, n, -rho * std::sin(lambda), rho * std::cos(lambda));
        if (n == 1) break;  // the stationary covariance of order 1 does not depend on lambda
      }
      if (cy.stationary) stationaryBlockDerivative(s, dT, dQ, dP0, k, 2 * n);
      break;
    }
    case kUcmParamRandomGroup:
    case kUcmParamRandomSpline:
    case kUcmParamSplineSeason: {
      const UcmRandomGroupState& g = s->randomGroups[p.element];
      for (int32_t i = g.start; i < g.start + g.size; ++i) dQ[int64_t(i) * m + i] = 1.0;
      break;
    }
    case kUcmParamDepLag: {
      // Coefficient `lag` of factor `element`: the expanded product's coefficient of lag l
      // (column n + l - 1 of row n) moves by the other factors' coefficient of lag l - degree.
      const int32_t n = s->reducedDim;
      std::vector<double> other = otherFactors(s->depLagFactors, s->depLagFactorCount, p.element);
      const int32_t degree = s->depLagFactors[p.element].lags[p.lag];
      for (size_t i = 0; i < other.size(); ++i) {
        const int32_t l = degree + int32_t(i);
        if (l >= 1 && l <= s->lagCount) dT[int64_t(n) * m + n + l - 1] += other[i];
      }
      break;
    }
    default: break;
  }
  if (s->depLagsOn && p.kind != kUcmParamDepLag) depLagDerivativeRows(s, dT, dQ);
  D->movesT[j] = 0;
  for (int64_t e = 0; e < mm && !D->movesT[j]; ++e) D->movesT[j] = dT[e] != 0.0;
  Rows R = rowsOf(D, j + 1);
  if (D->movesT[j]) rowsBuild(dT, m, &R);
}

}  // namespace

UcmMemoryStatus ucmDerivativeSetup(UcmStateSpace* s) {
  if (s->deriv) return UcmMemoryStatus::kDone;
  HostPool* pool = s->pool;
  auto* D = take<UcmDerivativeFilter>(pool, 1);
  if (!D) return UcmMemoryStatus::kNoMemory;
  const int32_t q = s->slotCount > 0 ? s->slotCount : 1, m = s->m, d = s->d;
  const int64_t mm = int64_t(m) * m, md = int64_t(m) * std::max(d, 1), dd = int64_t(std::max(d, 1)) * std::max(d, 1);
  D->q = q;
  D->m = m;
  D->d = d;
  D->dT = take<double>(pool, q * mm);
  D->dQ = take<double>(pool, q * mm);
  D->dP0 = take<double>(pool, q * mm);
  D->dh = take<double>(pool, q);
  D->movesT = take<uint8_t>(pool, q);
  D->da = take<double>(pool, q * m);
  D->dP = take<double>(pool, q * mm);
  D->dA = take<double>(pool, q * md);
  D->dC = take<double>(pool, q * md);
  const int64_t nn = int64_t(d + 1) * (d + 1);
  D->db = take<double>(pool, q * std::max(d, 1));
  D->dG = take<double>(pool, q * dd);
  D->dN = take<double>(pool, q * nn);
  D->dLogF = take<double>(pool, q);
  D->dSsr = take<double>(pool, q);
  D->dLogDet = take<double>(pool, q);
  D->dResidual = take<double>(pool, q);
  D->work = take<double>(pool, 4 * mm + 4 * md + 2 * dd + 5 * nn + 4 * m + 4 * (d + 1));
  D->rowStart = take<int32_t>(pool, (q + 1) * int64_t(m + 1));
  D->rowColumn = take<int32_t>(pool, (q + 1) * mm);
  D->rowValue = take<double>(pool, (q + 1) * mm);
  if (!D->dT || !D->dQ || !D->dP0 || !D->dh || !D->movesT || !D->da || !D->dP || !D->dA || !D->dC || !D->db ||
      !D->dG || !D->dN || !D->dLogF || !D->dSsr || !D->dLogDet || !D->dResidual || !D->work ||
      !D->rowStart || !D->rowColumn || !D->rowValue)
    return UcmMemoryStatus::kNoMemory;
  s->deriv = D;
  return UcmMemoryStatus::kDone;
}

void ucmSystemDerivatives(UcmStateSpace* s) {
  const int32_t count = std::min(s->freeCount, s->deriv->q);
  for (int32_t j = 0; j < count; ++j) parameterDerivative(s, j);
  s->deriv->active = count;
}

void ucmDerivativeReset(UcmDerivativeFilter* D) {
  const int32_t m = D->m, d = D->d;
  const int64_t mm = int64_t(m) * m;
  for (int32_t j = 0; j < D->active; ++j) {
    std::memset(D->da + j * m, 0, sizeof(double) * m);
    std::memcpy(D->dP + j * mm, D->dP0 + j * mm, sizeof(double) * mm);
    if (d > 0) {
      std::memset(D->dA + j * int64_t(m) * d, 0, sizeof(double) * m * d);
      std::memset(D->dC + j * int64_t(m) * d, 0, sizeof(double) * m * d);
      std::memset(D->db + j * d, 0, sizeof(double) * d);
      std::memset(D->dG + j * int64_t(d) * d, 0, sizeof(double) * d * d);
      std::memset(D->dN + j * int64_t(d + 1) * (d + 1), 0, sizeof(double) * (d + 1) * (d + 1));
    }
    D->dLogF[j] = D->dSsr[j] = D->dLogDet[j] = D->dResidual[j] = 0.0;
  }
}

namespace {

// The derivative of sign * a b' / F, added to out (rows x cols): with w = 1 / F and dF the
// derivative of F, sign * (dF w^2 a b' - w (da b' + a db')).
void addOuterDerivative(double* out, const double* a, const double* da, int32_t rows, const double* b,
                        const double* db, int32_t cols, double w, double dF, double sign) {
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t k = 0; k < cols; ++k)
      out[int64_t(i) * cols + k] += sign * (dF * w * w * a[i] * b[k] - w * (da[i] * b[k] + a[i] * db[k]));
}

// The derivative of a vector updated by g v / F: out += v w dg + c g, c the derivative of v / F.
void addGainDerivative(double* out, const double* g, const double* dg, int32_t count, double vw, double c) {
  for (int32_t i = 0; i < count; ++i) out[i] += vw * dg[i] + c * g[i];
}

// The state's part of the derivatives of the innovation v = y - z'a and its variance
// F = z'Pz + h: dv -= z'da, dM = dP z, dF += z'dP z.
void stateInnovationDerivative(const double* z, const double* da, const double* dP, int32_t m, double* dM, double* dv,
                               double* dF) {
  for (int32_t i = 0; i < m; ++i) {
    *dv -= z[i] * da[i];
    double t = 0;
    for (int32_t k = 0; k < m; ++k) t += dP[i * m + k] * z[k];
    dM[i] = t;
    *dF += z[i] * t;
  }
}

// What every observation adds, diffuse or not, given the innovation v, its variance F, the
// gain M and their derivatives: the derivatives of log F, of v^2 / F (after the collapse; the
// diffuse rows' part is the residual's), of the state and of its covariance.
void addInnovationTerms(UcmDerivativeFilter* D, int32_t j, double v, double dv, double dF, double w, const double* M,
                        const double* dM, double* da, double* dP, bool diffuse) {
  const int32_t m = D->m;
  D->dLogF[j] += dF * w;
  if (!diffuse) D->dSsr[j] += 2 * v * dv * w - v * v * dF * w * w;
  addGainDerivative(da, M, dM, m, v * w, (dv - v * dF * w) * w);
  addOuterDerivative(dP, M, dM, m, M, dM, m, w, dF, 1.0);
}

}  // namespace

void ucmDerivativeDiffuseScore(UcmDerivativeFilter* D, const UcmStateSpace* s, double v, double F, const double* M,
                               const double* e, const double* rotations) {
  const int32_t m = D->m, d = D->d, n = d + 1;
  const int64_t mm = int64_t(m) * m;
  const double* z = s->z;
  double* dM = D->work;
  double* de = dM + m;
  double* dw = de + d;
  const double w = 1.0 / F, root = std::sqrt(F);
  for (int32_t j = 0; j < D->active; ++j) {
    double* da = D->da + j * m;
    double* dP = D->dP + j * mm;
    double* dA = D->dA + j * int64_t(m) * d;
    double dv = 0, dF = D->dh[j];
    stateInnovationDerivative(z, da, dP, m, dM, &dv, &dF);
    for (int32_t k = 0; k < d; ++k) {
      double t = 0;
      for (int32_t i = 0; i < m; ++i) t += z[i] * dA[i * d + k];
      de[k] = -t;
    }
    // The diffuse part: the row [e, v] / sqrt(F) differentiated, then turned by the rotations
    // that folded the row into R; A moves against M e' / F.
    const double half = 0.5 * dF * w / root;
    for (int32_t k = 0; k < d; ++k) dw[k] = de[k] / root - e[k] * half;
    dw[d] = dv / root - v * half;
    double* N = D->dN + j * int64_t(n) * n;
    for (int32_t i = 0; i < n; ++i) {
      const double c = rotations[2 * i], sn = rotations[2 * i + 1];
      if (sn == 0.0 && c == 1.0) continue;
      double* row = N + int64_t(i) * n;
      for (int32_t k = 0; k < n; ++k) {
        const double x = row[k];
        row[k] = c * x + sn * dw[k];
        dw[k] = c * dw[k] - sn * x;
      }
    }
    addOuterDerivative(dA, M, dM, m, e, de, d, w, dF, -1.0);
    addInnovationTerms(D, j, v, dv, dF, w, M, dM, da, dP, true);
  }
}

void ucmDerivativeScore(UcmDerivativeFilter* D, const UcmStateSpace* s, double v, double F, const double* M,
                        const double* u, const double* x) {
  const int32_t m = D->m, d = D->d;
  const int64_t mm = int64_t(m) * m;
  const double* z = s->z;
  double* dM = D->work;
  double* du = dM + m;
  const double w = 1.0 / F;
  for (int32_t j = 0; j < D->active; ++j) {
    double* da = D->da + j * m;
    double* dP = D->dP + j * mm;
    double* dC = D->dC + j * int64_t(m) * d;
    double* db = D->db + j * d;
    double* dG = D->dG + j * int64_t(d) * d;
    double dv = 0, dF = D->dh[j];
    stateInnovationDerivative(z, da, dP, m, dM, &dv, &dF);
    for (int32_t i = 0; i < m && x; ++i)
      for (int32_t k = 0; k < d; ++k) dM[i] += dC[i * d + k] * x[k];
    for (int32_t k = 0; k < d; ++k) {
      double t = 0;
      for (int32_t i = 0; i < m; ++i) t += z[i] * dC[i * d + k];
      if (x) {
        dF += 2 * x[k] * t;
        dv -= x[k] * db[k];
        for (int32_t l = 0; l < d; ++l) {
          t += dG[k * d + l] * x[l];
          dF += x[k] * dG[k * d + l] * x[l];
        }
      }
      du[k] = t;
    }
    // The regression part: b and G move like the state and its covariance, C like their cross.
    addOuterDerivative(dC, M, dM, m, u, du, d, w, dF, 1.0);
    addGainDerivative(db, u, du, d, v * w, (dv - v * dF * w) * w);
    addOuterDerivative(dG, u, du, d, u, du, d, w, dF, 1.0);
    addInnovationTerms(D, j, v, dv, dF, w, M, dM, da, dP, false);
  }
}

// With W the factor f's rotated R (rows 0..p-1 the triangle U over the accepted columns A,
// their residual rho in rows p..d of the last column), R_W = U^-1 and N the parameter's rows
// turned by the same rotations, the derivatives of the diffuse parts follow from W'dW = W'N:
//   d log|S| = 2 tr(U^-1 N_AA),  d residual = 2 rho' N_rest [b; 1],
//   db = -U^-1 (N_A [b; 1] + U^-T N_rest,A' rho),  dG = -(X + X'), X = U^-1 N_AA G,
// in which the large, nearly cancelling sums of S and s never appear.
void ucmDerivativeTest(UcmDerivativeFilter* D, const UcmAugmentedFactor* f, const double* b) {
  const int32_t d = D->d, n = d + 1, p = f->rank;
  const int32_t* A = f->columns;
  const double* W = f->W;
  const double* Ri = f->Rinv;
  double* N = D->work;
  double* Nc = N + int64_t(n) * n;  // N [b; 1], n
  double* y = Nc + n;               // p
  double* X = y + n;                // p x p
  double* GA = X + int64_t(n) * n;  // G's accepted block
  double* NG = GA + int64_t(n) * n; // N_AA G_A
  for (int32_t l = 0; l < p; ++l)
    for (int32_t k = 0; k < p; ++k) {
      double g = 0;
      for (int32_t r = std::max(l, k); r < p; ++r) g += Ri[int64_t(l) * p + r] * Ri[int64_t(k) * p + r];
      GA[int64_t(l) * p + k] = g;
    }
  for (int32_t j = 0; j < D->active; ++j) {
    std::memcpy(N, D->dN + j * int64_t(n) * n, sizeof(double) * n * n);
    for (int32_t r = 0; r < f->rotationCount; ++r) {
      const double* rot = f->rotations + 4 * int64_t(r);
      double* rowP = N + int64_t(rot[0]) * n;
      double* rowK = N + int64_t(rot[1]) * n;
      for (int32_t k = 0; k < n; ++k) {
        const double x = rowP[k];
        rowP[k] = rot[2] * x + rot[3] * rowK[k];
        rowK[k] = rot[2] * rowK[k] - rot[3] * x;
      }
    }
    double trace = 0, residual = 0;
    for (int32_t r = 0; r < n; ++r) {
      double t = N[int64_t(r) * n + d];
      for (int32_t l = 0; l < p; ++l) t += N[int64_t(r) * n + A[l]] * b[A[l]];
      Nc[r] = t;
      if (r >= p) residual += W[int64_t(r) * n + d] * t;
    }
    for (int32_t l = 0; l < p; ++l) {
      for (int32_t k = l; k < p; ++k) trace += Ri[int64_t(l) * p + k] * N[int64_t(k) * n + A[l]];
      double t = 0;
      for (int32_t r = p; r < n; ++r) t += N[int64_t(r) * n + A[l]] * W[int64_t(r) * n + d];
      y[l] = t;
    }
    D->dLogDet[j] = 2 * trace;
    D->dResidual[j] = 2 * residual;
    // db over A: -U^-1 (Nc + U^-T y).
    double* db = D->db + j * d;
    double* dG = D->dG + j * int64_t(d) * d;
    std::memset(db, 0, sizeof(double) * d);
    std::memset(dG, 0, sizeof(double) * d * d);
    for (int32_t k = 0; k < p; ++k) {
      double t = Nc[k];
      for (int32_t l = 0; l <= k; ++l) t += Ri[int64_t(l) * p + k] * y[l];
      X[k] = t;  // first as scratch for the vector
    }
    for (int32_t l = 0; l < p; ++l) {
      double t = 0;
      for (int32_t k = l; k < p; ++k) t += Ri[int64_t(l) * p + k] * X[k];
      db[A[l]] = -t;
    }
    // X = U^-1 N_AA G_A.
    for (int32_t r = 0; r < p; ++r)
      for (int32_t k = 0; k < p; ++k) {
        double t = 0;
        for (int32_t c = 0; c < p; ++c) t += N[int64_t(r) * n + A[c]] * GA[int64_t(c) * p + k];
        NG[int64_t(r) * p + k] = t;
      }
    for (int32_t l = 0; l < p; ++l)
      for (int32_t k = 0; k < p; ++k) {
        double t = 0;
        for (int32_t r = l; r < p; ++r) t += Ri[int64_t(l) * p + r] * NG[int64_t(r) * p + k];
        X[int64_t(l) * p + k] = t;
      }
    for (int32_t l = 0; l < p; ++l)
      for (int32_t k = 0; k < p; ++k) dG[int64_t(A[l]) * d + A[k]] = -(X[int64_t(l) * p + k] + X[int64_t(k) * p + l]);
  }
}

void ucmDerivativeCollapse(UcmDerivativeFilter* D, const double* A, const double* G, const double* b) {
  const int32_t m = D->m, d = D->d;
  const int64_t mm = int64_t(m) * m;
  double* C = D->work;  // m x d: A G
  for (int32_t i = 0; i < m; ++i)
    for (int32_t k = 0; k < d; ++k) {
      double t = 0;
      for (int32_t l = 0; l < d; ++l) t += A[i * d + l] * G[l * d + k];
      C[i * d + k] = t;
    }
  for (int32_t j = 0; j < D->active; ++j) {
    double* da = D->da + j * m;
    double* dP = D->dP + j * mm;
    const double* dA = D->dA + j * int64_t(m) * d;
    double* dC = D->dC + j * int64_t(m) * d;
    // db and dG are the test's.
    const double* db = D->db + j * d;
    const double* dG = D->dG + j * int64_t(d) * d;
    // da += dA b + A db; dC = dA G + A dG; dP += dC A' + C dA'.
    for (int32_t i = 0; i < m; ++i) {
      double t = 0;
      for (int32_t k = 0; k < d; ++k) t += dA[i * d + k] * b[k] + A[i * d + k] * db[k];
      da[i] += t;
      for (int32_t k = 0; k < d; ++k) {
        double u = 0;
        for (int32_t l = 0; l < d; ++l) u += dA[i * d + l] * G[l * d + k] + A[i * d + l] * dG[l * d + k];
        dC[i * d + k] = u;
      }
    }
    for (int32_t i = 0; i < m; ++i)
      for (int32_t k = 0; k < m; ++k) {
        double t = 0;
        for (int32_t l = 0; l < d; ++l) t += dC[i * d + l] * A[k * d + l] + C[i * d + l] * dA[k * d + l];
        dP[i * m + k] += t;
      }
  }
}

void ucmDerivativePredict(UcmDerivativeFilter* D, const UcmStateSpace* s, const double* a, const double* P,
                          const double* X, bool collapsed) {
  const int32_t m = D->m, d = D->d;
  const int64_t mm = int64_t(m) * m;
  Rows T = rowsOf(D, 0);
  // T moves with time only through the block seasons; otherwise its rows are built per run.
  if (s->blockSeasonCount > 0) rowsBuild(s->T, m, &T);
  double* V = D->work;  // P T'
  double* W = V + mm;
  double* U = W + mm;
  double* Y = U + mm;   // m x d
  mulRowsT(P, m, T, m, V);
  for (int32_t j = 0; j < D->active; ++j) {
    double* da = D->da + j * m;
    double* dP = D->dP + j * mm;
    double* dX = (collapsed ? D->dC : D->dA) + j * int64_t(m) * d;
    const bool moves = D->movesT[j];
    const Rows dT = rowsOf(D, j + 1);
    // da := T da + dT a.
    rowsMul(T, m, da, 1, Y, false);
    if (moves) rowsMul(dT, m, a, 1, Y, true);
    std::memcpy(da, Y, sizeof(double) * m);
    // dP := T dP T' + dT P T' + T P dT' + dQ.
    rowsMul(T, m, dP, m, W, false);
    mulRowsT(W, m, T, m, dP);
    if (moves) {
      rowsMul(dT, m, V, m, U, false);
      for (int32_t i = 0; i < m; ++i)
        for (int32_t k = 0; k < m; ++k) dP[i * m + k] += U[i * m + k] + U[k * m + i];
    }
    const double* dQ = D->dQ + j * mm;
    for (int64_t e = 0; e < mm; ++e) dP[e] += dQ[e];
    // dX := T dX + dT X.
    if (d > 0) {
      rowsMul(T, m, dX, d, Y, false);
      if (moves) rowsMul(dT, m, X, d, Y, true);
      std::memcpy(dX, Y, sizeof(double) * m * d);
    }
  }
}

namespace {

// The objective (half -2 log likelihood, profiled or not) from the filter's summary; the
// profiled scale goes into its cell.
UcmObjectiveStatus objectiveOf(UcmStateSpace* s, const LikelihoodSummary& l, double* value) {
  UcmLikelihoodStatus ls = UcmLikelihoodStatus::kDone;
  double v;
  if (s->profiling) {
    v = ucmMinus2LogLik(&l, 1, 0, 1, &ls);
    UcmLikelihoodStatus vs = UcmLikelihoodStatus::kDone;
    const double scale = ucmErrorVariance(&l, 1, 1, &vs);
    *s->scaleCell = scale;
    if (!(scale > 0) || !std::isfinite(scale)) return UcmObjectiveStatus::kScaleNotPositive;
  } else {
    v = ucmMinus2LogLik(&l, 0, 0, 0, &ls);
  }
  if (!std::isfinite(v))
    return ls != UcmLikelihoodStatus::kDone ? objectiveStatusOf(ls) : UcmObjectiveStatus::kNotEvaluated;
  *value = 0.5 * v;
  return UcmObjectiveStatus::kDone;
}

// The objective (half -2 log likelihood, profiled or not) and the sum of squares it rests on at
// theta, the derivative filter off.
UcmObjectiveStatus objectiveAt(UcmStateSpace* s, const UcmFilterData* data, FilterResults* r, const double* theta,
                               double* value, double* ssr) {
  if (ucmSystemApplyParams(s, theta) != UcmSystemStatus::kDone) return UcmObjectiveStatus::kNotEvaluated;
  if (const UcmFilterStatus st = ucmKalmanFilter(s, data, r); st != UcmFilterStatus::kDone)
    return objectiveStatusOf(st);
  if (r->summary.contradicted > 0) return UcmObjectiveStatus::kNotEvaluated;
  const LikelihoodSummary l = ucmSummaryCapped(r->summary, s->unresolvedCap);
  if (const UcmObjectiveStatus os = objectiveOf(s, l, value); os != UcmObjectiveStatus::kDone) return os;
  *ssr = l.ssr + l.diffuseResidual;
  return UcmObjectiveStatus::kDone;
}

// Central differences of the objective (one-sided where a side cannot be evaluated), for a
// point where values predicted exactly constrain the augmented vector: the derivative filter
// does not follow that elimination. Leaves the model and r at theta.
UcmObjectiveStatus numericGradient(UcmStateSpace* s, const UcmFilterData* data, FilterResults* r,
                                   const double* theta, double* value, double* gradient, double* ssrGradient) {
  const int32_t q = s->freeCount;
  std::vector<double> at(theta, theta + q), x = at;
  double v0 = 0, ssr0 = 0;
  if (UcmObjectiveStatus st = objectiveAt(s, data, r, at.data(), &v0, &ssr0); st != UcmObjectiveStatus::kDone)
    return st;
  for (int32_t j = 0; j < q; ++j) {
    const double h = 1e-5 * std::max(1.0, std::fabs(at[j]));
    double vp = 0, sp = 0, vm = 0, sm = 0;
    x[j] = at[j] + h;
    const bool up = objectiveAt(s, data, r, x.data(), &vp, &sp) == UcmObjectiveStatus::kDone;
    x[j] = at[j] - h;
    const bool down = objectiveAt(s, data, r, x.data(), &vm, &sm) == UcmObjectiveStatus::kDone;
    x[j] = at[j];
    if (up && down) {
      gradient[j] = (vp - vm) / (2 * h);
      if (ssrGradient) ssrGradient[j] = (sp - sm) / (2 * h);
    } else if (up || down) {
      const double sign = up ? 1.0 : -1.0;
      gradient[j] = sign * ((up ? vp : vm) - v0) / h;
      if (ssrGradient) ssrGradient[j] = sign * ((up ? sp : sm) - ssr0) / h;
    } else {
      return UcmObjectiveStatus::kNotEvaluated;
    }
  }
  if (UcmObjectiveStatus st = objectiveAt(s, data, r, at.data(), &v0, &ssr0); st != UcmObjectiveStatus::kDone)
    return st;
  *value = v0;
  return UcmObjectiveStatus::kDone;
}

}  // namespace

UcmObjectiveStatus ucmLikelihoodGradient(UcmStateSpace* s, const UcmFilterData* data, FilterResults* r,
                                         const double* theta, double* value, double* gradient, double* ssrGradient) {
  *value = kMissing;
  if (UcmMemoryStatus st = ucmDerivativeSetup(s); st != UcmMemoryStatus::kDone) return objectiveStatusOf(st);
  if (ucmSystemApplyParams(s, theta) != UcmSystemStatus::kDone) return UcmObjectiveStatus::kNotEvaluated;
  ucmSystemDerivatives(s);
  UcmDerivativeFilter* D = s->deriv;
  Rows T = rowsOf(D, 0);
  rowsBuild(s->T, s->m, &T);
  s->derivActive = 1;
  const UcmFilterStatus st = ucmKalmanFilter(s, data, r);
  s->derivActive = 0;
  if (st != UcmFilterStatus::kDone) return objectiveStatusOf(st);
  if (r->summary.contradicted > 0) return UcmObjectiveStatus::kNotEvaluated;
  if (r->exactCount > 0) return numericGradient(s, data, r, theta, value, gradient, ssrGradient);
  const LikelihoodSummary l = ucmSummaryCapped(r->summary, s->unresolvedCap);
  if (const UcmObjectiveStatus os = objectiveOf(s, l, value); os != UcmObjectiveStatus::kDone) return os;
  const double ssr = l.ssr + l.diffuseResidual;
  int32_t dof = l.elementCount - (l.d - l.unresolved);
  if (dof <= 0) dof = l.elementCount;
  const int32_t q = D->active;
  // Natural-scale derivatives first.
  for (int32_t j = 0; j < q; ++j) {
    const double dLambda = D->dLogF[j] + D->dLogDet[j], dSsr = D->dSsr[j] + D->dResidual[j];
    gradient[j] = s->profiling ? 0.5 * (dLambda + dof * dSsr / ssr) : 0.5 * (dLambda + dSsr);
    if (ssrGradient) ssrGradient[j] = dSsr;
  }
  // Then the chain rule to the optimiser's values: the transform's derivative, and for the
  // ARMA coefficients the Jacobian of the coefficients in the partial autocorrelations.
  std::vector<double> column;
  for (int32_t j = 0; j < q;) {
    const UcmParamDescriptor& p = s->descriptors[j];
    if (p.kind == kUcmParamArma) {
      const int32_t c = s->armaFactors[p.element].count;
      std::vector<double> g(gradient + j, gradient + j + c), h(c, 0.0);
      if (ssrGradient) h.assign(ssrGradient + j, ssrGradient + j + c);
      column.assign(c, 0.0);
      for (int32_t k = 0; k < c; ++k) {
        ucmPartialAutocorrJacobian(theta + j, c, k, column.data());
        double t = 0, u = 0;
        for (int32_t i = 0; i < c; ++i) {
          t += g[i] * column[i];
          u += h[i] * column[i];
        }
        gradient[j + k] = t;
        if (ssrGradient) ssrGradient[j + k] = u;
      }
      j += c;
      continue;
    }
    const double factor = p.kind == kUcmParamDepLag ? 1.0 : s->transforms[j].inverseDeriv(theta[j]);
    gradient[j] *= factor;
    if (ssrGradient) ssrGradient[j] *= factor;
    ++j;
  }
  return UcmObjectiveStatus::kDone;
}

}  // namespace qtx
