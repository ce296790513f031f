#include "ucm/ucm_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/services.h"
#include "numeric/basics.h"
#include "ucm/ucm_gradient.h"

namespace qtx {
namespace {

using pool::take;

// c (r x q) = a (r x p) * b (p x q)
void mul(double* c, const double* a, const double* b, int32_t r, int32_t p, int32_t q) {
  for (int32_t i = 0; i < r; ++i)
    for (int32_t j = 0; j < q; ++j) {
      double t = 0;
      for (int32_t l = 0; l < p; ++l) t += a[i * p + l] * b[l * q + j];
      c[i * q + j] = t;
    }
}

// P := T P T' + Q (m x m), w is m*m work.
void propagate(const UcmStateSpace* s, double* P, double* w) {
  const int32_t m = s->m;
  mul(w, s->T, P, m, m, m);
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double t = 0;
      for (int32_t l = 0; l < m; ++l) t += w[i * m + l] * s->T[j * m + l];
      P[i * m + j] = P[j * m + i] = t + s->Q[i * m + j];
    }
}

// x := T x for a matrix of q columns.
void transition(const UcmStateSpace* s, double* x, int32_t q, double* w) {
  mul(w, s->T, x, s->m, s->m, q);
  std::memcpy(x, w, sizeof(double) * s->m * q);
}

// Rotates the row w (n values, left zero) into the upper-triangular R (n x n), one Givens
// rotation per pivot; cs receives each pivot's (c, s), (1, 0) where w had nothing to rotate.
void givensAddRow(double* R, int32_t n, double* w, double* cs) {
  for (int32_t i = 0; i < n; ++i) {
    double* row = R + int64_t(i) * n;
    if (w[i] == 0.0) {
      cs[2 * i] = 1.0;
      cs[2 * i + 1] = 0.0;
      continue;
    }
    const double r = std::hypot(row[i], w[i]), c = row[i] / r, sn = w[i] / r;
    row[i] = r;
    w[i] = 0.0;
    for (int32_t j = i + 1; j < n; ++j) {
      const double x = row[j];
      row[j] = c * x + sn * w[j];
      w[j] = c * w[j] - sn * x;
    }
    cs[2 * i] = c;
    cs[2 * i + 1] = sn;
  }
}

// The state at the sample's end (finalA, finalP): with the diffuse part not collapsed, the
// augmented part's estimate b and its variance G folded in.
void sampleEndState(FilterResults* r, const double* a, const double* P, const double* A, int32_t m, int32_t d,
                    bool collapsed) {
  r->collapsed = collapsed;
  std::memcpy(r->finalA, a, sizeof(double) * m);
  std::memcpy(r->finalP, P, sizeof(double) * m * m);
  if (!collapsed && d > 0) {
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < d; ++j) r->finalA[i] += A[i * d + j] * r->b[j];
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) {
        double acc = 0;
        for (int32_t k = 0; k < d; ++k)
          for (int32_t l2 = 0; l2 < d; ++l2) acc += A[i * d + k] * r->G[k * d + l2] * A[j * d + l2];
        r->finalP[i * m + j] += acc;
      }
  }
}

// The likelihood summary and the augmented part's estimates cleared for a run of the filter
// (the summary keeps its factor's storage).
void summaryReset(FilterResults* r, int32_t m, int32_t d, int32_t n) {
  LikelihoodSummary& l = r->summary;
  double* factorR = l.R;
  std::memset(&l, 0, sizeof(l));
  l.R = factorR;
  l.m = m;
  l.d = d;
  if (d > 0) {
    std::memset(l.R, 0, sizeof(double) * (d + 1) * (d + 1));
    std::memset(r->b, 0, sizeof(double) * d);
    std::memset(r->G, 0, sizeof(double) * d * d);
    std::memset(r->C, 0, sizeof(double) * m * d);
  }
  l.diffuseEnd = d > 0 ? n - 1 : 0;
}

// Takes the row [e, v] (d + 1 values, overwritten) of a value the state predicts exactly given the
// augmented vector: e'delta + v = 0. Reduced by the constraints already held, it eliminates the
// element where it is largest; false when nothing is left of it (already implied).
bool exactConstraintAdd(FilterResults* r, double* row, double tolerance) {
  const int32_t d = r->d, n1 = d + 1;
  double scale = 0;
  for (int32_t j = 0; j < d; ++j) scale = std::max(scale, std::fabs(row[j]));
  for (int32_t k = 0; k < r->exactCount; ++k) {
    const double* c = r->exactRows + int64_t(k) * n1;
    const double f = row[r->exactPivots[k]];
    if (f == 0.0) continue;
    for (int32_t j = 0; j < n1; ++j) row[j] -= f * c[j];
    row[r->exactPivots[k]] = 0.0;
  }
  int32_t p = -1;
  double best = 0;
  for (int32_t j = 0; j < d; ++j)
    if (std::fabs(row[j]) > best) {
      best = std::fabs(row[j]);
      p = j;
    }
  if (p < 0 || !(best > tolerance * scale)) return false;
  r->logDetExact += std::log(best * best);
  const double pivot = row[p];
  for (int32_t j = 0; j < n1; ++j) row[j] /= pivot;
  row[p] = 1.0;
  for (int32_t k = 0; k < r->exactCount; ++k) {
    double* c = r->exactRows + int64_t(k) * n1;
    const double g = c[p];
    if (g == 0.0) continue;
    for (int32_t j = 0; j < n1; ++j) c[j] -= g * row[j];
    c[p] = 0.0;
  }
  std::memcpy(r->exactRows + int64_t(r->exactCount) * n1, row, sizeof(double) * n1);
  r->exactPivots[r->exactCount++] = p;
  return true;
}

// The constraints' substitution delta = T [delta~; 1] ((d + 1) x (d + 1)): a pivot's element in
// the others, the rest unchanged.
void exactSubstitution(const FilterResults* r, double* T) {
  const int32_t d = r->d, n1 = d + 1;
  std::memset(T, 0, sizeof(double) * n1 * n1);
  for (int32_t i = 0; i < n1; ++i) T[int64_t(i) * n1 + i] = 1.0;
  for (int32_t k = 0; k < r->exactCount; ++k) {
    const double* c = r->exactRows + int64_t(k) * n1;
    double* t = T + int64_t(r->exactPivots[k]) * n1;
    for (int32_t j = 0; j < n1; ++j) t[j] = -c[j];
    t[r->exactPivots[k]] = 0.0;
  }
}

}  // namespace

int32_t ucmAugmentedResolve(const double* R, int32_t d, double tolerance, UcmAugmentedFactor* f, double* b, double* G,
                            double* logDet, double* reduction, double* residual, char* flags) {
  const int32_t n = d + 1;
  double* W = f->W;
  std::memcpy(W, R, sizeof(double) * n * n);
  f->d = d;
  f->rotationCount = 0;
  int32_t p = 0, leading = 0;
  bool refused = false;
  double ld = 0;
  for (int32_t i = 0; i < d; ++i) {
    flags[i] = '0';
    // S(i, i) is the squared length of R's column i; the sweep's pivot, the part of column i
    // that the accepted columns leave, is gathered into row p by rotations below it.
    double sii = 0;
    for (int32_t k = 0; k <= i; ++k) sii += R[int64_t(k) * n + i] * R[int64_t(k) * n + i];
    double* rowP = W + int64_t(p) * n;
    for (int32_t k = p + 1; k < n; ++k) {
      double* rowK = W + int64_t(k) * n;
      if (rowK[i] == 0.0) continue;
      const double r = std::hypot(rowP[i], rowK[i]), c = rowP[i] / r, sn = rowK[i] / r;
      for (int32_t j = 0; j < n; ++j) {
        const double x = rowP[j];
        rowP[j] = c * x + sn * rowK[j];
        rowK[j] = c * rowK[j] - sn * x;
      }
      double* rot = f->rotations + 4 * int64_t(f->rotationCount++);
      rot[0] = p;
      rot[1] = k;
      rot[2] = c;
      rot[3] = sn;
    }
    // The sweep of S compares the pivot with tolerance x S(i, i), for S's rounding is that of
    // squares; the factor's pivot is a length, exact to rounding of its column, so the same test
    // is made on lengths: |pivot| against tolerance x |column|.
    const double pivot = rowP[i] * rowP[i];
    const double t = tolerance * tolerance * (tolerance < sii ? sii : tolerance);
    if (pivot > t) {
      flags[i] = '1';
      f->columns[p++] = i;
      ld += std::log(pivot);
      if (!refused) ++leading;
    } else {
      refused = true;
    }
  }
  f->rank = p;
  f->leadingRank = leading;
  // Rinv: the inverse of the accepted triangle U (U(k, l) = W(k, columns[l]), k <= l).
  double* Ri = f->Rinv;
  for (int32_t l = p - 1; l >= 0; --l) {
    const double ull = W[int64_t(l) * n + f->columns[l]];
    for (int32_t j = 0; j < p; ++j) {
      double t = l == j ? 1.0 : 0.0;
      for (int32_t k = l + 1; k <= j; ++k) t -= W[int64_t(l) * n + f->columns[k]] * Ri[int64_t(k) * p + j];
      Ri[int64_t(l) * p + j] = j < l ? 0.0 : t / ull;
    }
  }
  std::memset(b, 0, sizeof(double) * d);
  std::memset(G, 0, sizeof(double) * d * d);
  double q = 0, rest = 0;
  for (int32_t k = 0; k < p; ++k) q += W[int64_t(k) * n + d] * W[int64_t(k) * n + d];
  for (int32_t k = p; k < n; ++k) rest += W[int64_t(k) * n + d] * W[int64_t(k) * n + d];
  for (int32_t l = 0; l < p; ++l) {
    double t = 0;
    for (int32_t k = l; k < p; ++k) t += Ri[int64_t(l) * p + k] * W[int64_t(k) * n + d];
    b[f->columns[l]] = -t;
    for (int32_t j = 0; j < p; ++j) {
      double g = 0;
      for (int32_t k = std::max(l, j); k < p; ++k) g += Ri[int64_t(l) * p + k] * Ri[int64_t(j) * p + k];
      G[int64_t(f->columns[l]) * d + f->columns[j]] = g;
    }
  }
  *logDet = ld;
  *reduction = q;
  *residual = rest;
  return d - p;
}

UcmFilterStatus ucmFilterResultsCreate(HostPool* pool, const UcmStateSpace* s, int32_t n, int32_t lead,
                                       int32_t storage, FilterResults** out) {
  *out = nullptr;
  auto* r = take<FilterResults>(pool, 1);
  if (!r) return UcmFilterStatus::kNoMemory;
  const int32_t m = s->m, d = s->d, w = n + lead;
  r->n = n;
  r->lead = lead;
  r->m = m;
  r->d = d;
  r->storage = storage;
  r->predicted = take<double>(pool, w);
  r->v = take<double>(pool, w);
  r->F = take<double>(pool, w);
  r->M = take<double>(pool, int64_t(n) * m);
  r->e = take<double>(pool, int64_t(n) * d);
  int64_t records = storage == kUcmStoreRecords ? w + 1 : 1;
  r->recordDoubles = m + m * m + m * d;
  r->bufferFirst = -1;
  r->scratchRecord = take<double>(pool, r->recordDoubles);
  if (!r->scratchRecord) return UcmFilterStatus::kNoMemory;
  // Records past the memory they are given go to a utility file (the step's memory budget).
  const bool tooBig = storage == kUcmStoreRecords && double(records) * r->recordDoubles * 8 >= kUcmRecordsInMemory;
  if (tooBig) records = lead + 1;
  r->a = take<double>(pool, records * m);
  r->P = take<double>(pool, records * m * m);
  r->A = take<double>(pool, records * m * d);
  r->b = take<double>(pool, d);
  r->G = take<double>(pool, int64_t(d) * d);
  r->C = take<double>(pool, int64_t(m) * d);
  r->finalA = take<double>(pool, m);
  r->finalP = take<double>(pool, int64_t(m) * m);
  r->summary.R = take<double>(pool, int64_t(d + 1) * (d + 1));
  r->factor.columns = take<int32_t>(pool, d);
  r->factor.W = take<double>(pool, int64_t(d + 1) * (d + 1));
  r->factor.Rinv = take<double>(pool, int64_t(d) * d);
  r->factor.rotations = take<double>(pool, 4 * int64_t(d) * (d + 1));
  int64_t big = m > d ? m : d;
  r->work = take<double>(pool, 4 * big * big + 12 * big + 8);
  r->pivotFlags = take<char>(pool, d + 1);
  r->exactRows = take<double>(pool, int64_t(d) * (d + 1) + 1);
  r->exactPivots = take<int32_t>(pool, d + 1);
  r->reducedR = take<double>(pool, int64_t(d + 1) * (d + 1));
  r->exactWork = take<double>(pool, int64_t(d + 1) * (d + 1) + d + int64_t(d) * d);
  if (!r->predicted || !r->v || !r->F || !r->M || !r->e || !r->a || !r->P || !r->A || !r->b || !r->G || !r->C ||
      !r->summary.R || !r->factor.columns || !r->factor.W || !r->factor.Rinv || !r->factor.rotations || !r->work || !r->pivotFlags ||
      !r->exactRows || !r->exactPivots || !r->reducedR || !r->exactWork || !r->finalA || !r->finalP)
    return UcmFilterStatus::kNoMemory;
  if (tooBig) {
    if (UcmFilterStatus st = ucmFilterResultsSpill(pool, r, 100); st != UcmFilterStatus::kDone) return st;
  }
  *out = r;
  return UcmFilterStatus::kDone;
}

UcmFilterStatus ucmFilterResultsSpill(HostPool* pool, FilterResults* r, int32_t chunk) {
  if (r->storage != kUcmStoreRecords) return UcmFilterStatus::kDone;
  r->chunk = chunk > 0 ? chunk : 1;
  if (double(r->chunk) * r->recordDoubles * 8 >= kInt32MaxDouble) return UcmFilterStatus::kSpillNoRoom;
  r->buffer = take<double>(pool, int64_t(r->chunk) * r->recordDoubles);
  if (!r->buffer) return UcmFilterStatus::kSpillNoRoom;
  void* stream = nullptr;
  int32_t st = hostUtilityFileCreate(&stream, nullptr);
  if (st != 0 || !stream) {
    hostStatusReport(st);
    return UcmFilterStatus::kRecordNotWritten;
  }
  r->stream = stream;
  r->spill = 1;
  r->bufferFirst = -1;
  return UcmFilterStatus::kDone;
}

const double* ucmStateRecord(FilterResults* r, int32_t t) {
  const int32_t m = r->m, d = r->d, R = r->recordDoubles;
  if (!r->spill || t >= r->n) {
    // In memory (or after the sample): gathered from the three arrays into one record.
    const int64_t k = r->spill ? t - r->n : t;
    double* scratch = r->scratchRecord;
    std::memcpy(scratch, r->a + k * m, sizeof(double) * m);
    std::memcpy(scratch + m, r->P + k * m * m, sizeof(double) * m * m);
    if (d > 0) std::memcpy(scratch + m + m * m, r->A + k * m * d, sizeof(double) * m * d);
    return scratch;
  }
  if (r->bufferFirst < 0 || t < r->bufferFirst || t >= r->bufferFirst + r->bufferCount) {
    const int32_t first = t / r->chunk * r->chunk;
    const int32_t count = std::min(r->chunk, r->n - first);
    int32_t st = hostStreamSeekAt(r->stream, double(first) * R * 8);
    if (st == 0) st = hostStreamRead(r->stream, r->buffer, int64_t(count) * R * 8);
    if (st != 0) {
      hostStatusReport(st);
      r->bufferFirst = -1;
      return nullptr;
    }
    r->bufferFirst = first;
    r->bufferCount = count;
  }
  return r->buffer + int64_t(t - r->bufferFirst) * R;
}

int32_t ucmDiffuseGinv(const double* S, int32_t d, double* G, double* logDet, int32_t* rank, int32_t* leadingRank,
                       double tolerance, double* work, char* flags) {
  // Packed copy in work, sweep scratch behind it.
  double* g = work;
  double* scratch = work + numPackedIndex(d, 0);
  for (int32_t i = 0; i < d; ++i)
    for (int32_t j = 0; j <= i; ++j) g[numPackedIndex(i, j)] = S[i * d + j];
  for (int32_t i = 0; i < d; ++i) flags[i] = '0';
  int32_t nullity = d, leading = 0;
  bool refused = false;
  double ld = 0;
  for (int32_t i = 0; i < d; ++i) {
    double sii = S[i * d + i];
    double t = tolerance < sii ? sii * tolerance : tolerance * tolerance;
    hostSweep(g, i, d, flags, scratch, t);
    if (flags[i] == '1' && g[numPackedIndex(i, i)] > 0) {
      ld -= std::log(g[numPackedIndex(i, i)]);
      --nullity;
      if (!refused) ++leading;
    } else if (flags[i] != '1') {
      refused = true;
    }
  }
  for (int32_t i = 0; i < d; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      double v = (flags[i] == '1' && flags[j] == '1') ? g[numPackedIndex(i, j)] : 0.0;
      G[i * d + j] = G[j * d + i] = v;
    }
  if (logDet) *logDet = ld;
  if (rank) *rank = d - nullity;
  if (leadingRank) *leadingRank = leading;
  return nullity;
}

UcmFilterStatus ucmKalmanFilter(UcmStateSpace* s, const UcmFilterData* data, FilterResults* r) {
  const int32_t m = s->m, d = s->d, n = data->n, L = data->lead, nr = s->regressorCount;
  const double tauF = s->tolerance > 0 ? s->tolerance * kUcmTolerance : kHalfEpsilon;
  const double tauR = s->tolerance > 0 ? s->tolerance : 1e-12;
  const double h = s->irregularOn && !s->irregularInState ? s->irregularVariance : 0.0;
  summaryReset(r, m, d, n);
  LikelihoodSummary& l = r->summary;
  r->informativeCount = 0;
  r->exactCount = 0;
  r->logDetExact = 0;
  r->collapseTime = -1;
  r->stillDiffuse = d > 0;
  bool collapsed = d < 1;
  int32_t informative = 0, delay = 0;
  bool ready = false;
  const int32_t jmin = s->minInformative > d ? s->minInformative : d;

  // Working state.
  double* work = r->work;
  const int64_t big = m > d ? m : d;
  double* a = work;
  double* P = a + big;
  double* A = P + big * big;
  double* w = A + big * big;  // m*m scratch (also m*d)
  double* x = w + big * big;  // regression row, d
  double* e = x + big;
  double* u = e + big;
  double* M = u + big;
  double* row = M + big;  // [e, v] / sqrt(F), d + 1
  double* cs = row + big + 1;  // its rotations, 2 (d + 1)
  std::memset(a, 0, sizeof(double) * m);
  std::memcpy(P, s->P0, sizeof(double) * m * m);
  if (d > 0) std::memcpy(A, s->A0, sizeof(double) * m * d);
  const bool keep = r->storage == kUcmStoreRecords;
  const int32_t R = r->recordDoubles;
  double spillOffset = 0;
  int32_t buffered = 0;
  r->bufferFirst = -1;
  // Stores the record of time t; spilled sample records go out a chunk at a time (and at the
  // sample's last record). False when the host refuses a write.
  auto store = [&](int32_t t) -> bool {
    if (!keep) return true;
    if (!r->spill || t >= n) {
      const int64_t k = r->spill ? t - n : t;
      std::memcpy(r->a + k * m, a, sizeof(double) * m);
      std::memcpy(r->P + k * m * m, P, sizeof(double) * m * m);
      if (d > 0) std::memcpy(r->A + k * m * d, collapsed ? r->C : A, sizeof(double) * m * d);
      return true;
    }
    double* rec = r->buffer + int64_t(buffered) * R;
    std::memcpy(rec, a, sizeof(double) * m);
    std::memcpy(rec + m, P, sizeof(double) * m * m);
    if (d > 0) std::memcpy(rec + m + m * m, collapsed ? r->C : A, sizeof(double) * m * d);
    if (++buffered == r->chunk || t == n - 1) {
      int32_t st = hostStreamSeekAt(r->stream, spillOffset);
      if (st == 0) st = hostStreamWrite(r->stream, r->buffer, int64_t(buffered) * R * 8);
      if (st != 0) {
        hostStatusReport(st);
        return false;
      }
      spillOffset += double(buffered) * R * 8;
      buffered = 0;
    }
    return true;
  };
  UcmDerivativeFilter* D = s->derivActive ? s->deriv : nullptr;
  if (D) ucmDerivativeReset(D);
  if (!store(0)) return UcmFilterStatus::kRecordNotWritten;

  // The test of the diffuse part: resolved from its triangular factor (G = S^-1 is then
  // positive semi-definite by construction, so the inverse cannot fail).
  auto test = [&]() -> bool {
    int32_t nullity;
    if (r->exactCount == 0) {
      nullity = ucmAugmentedResolve(l.R, d, tauR, &r->factor, r->b, r->G, &l.logDetS, &l.quadraticReduction,
                                    &l.diffuseResidual, r->pivotFlags);
    } else {
      // The rows' factor with the constrained elements substituted, re-triangularised; its
      // eliminated columns are zero (refused), and the estimate maps back through T.
      const int32_t n1 = d + 1;
      double* Tc = r->exactWork;
      double* bt = Tc + n1 * n1;
      double* Gt = bt + d;
      const double* T = Tc;
      double* Rr = r->reducedR;
      double* wrow = cs + 2 * (big + 1);
      double* wcs = wrow + n1;
      exactSubstitution(r, Tc);
      std::memset(Rr, 0, sizeof(double) * n1 * n1);
      for (int32_t i = 0; i < n1; ++i) {
        for (int32_t j = 0; j < n1; ++j) {
          double acc = 0;
          for (int32_t k = i; k < n1; ++k) acc += l.R[int64_t(i) * n1 + k] * T[int64_t(k) * n1 + j];
          wrow[j] = acc;
        }
        givensAddRow(Rr, n1, wrow, wcs);
      }
      nullity = ucmAugmentedResolve(Rr, d, tauR, &r->factor, bt, Gt, &l.logDetS,
                                    &l.quadraticReduction, &l.diffuseResidual, r->pivotFlags) -
                r->exactCount;
      l.logDetS += r->logDetExact;
      for (int32_t i = 0; i < d; ++i) {
        double acc = Tc[int64_t(i) * n1 + d];
        for (int32_t k = 0; k < d; ++k) acc += Tc[int64_t(i) * n1 + k] * bt[k];
        r->b[i] = acc;
      }
      for (int32_t i = 0; i < d; ++i)
        for (int32_t j = 0; j < d; ++j) {
          double acc = 0;
          for (int32_t k = 0; k < d; ++k)
            for (int32_t q = 0; q < d; ++q) acc += Tc[int64_t(i) * n1 + k] * Gt[int64_t(k) * d + q] * Tc[int64_t(j) * n1 + q];
          r->G[int64_t(i) * d + j] = acc;
        }
    }
    l.unresolved = nullity;
    if (D) ucmDerivativeTest(D, &r->factor, r->b);
    return nullity == 0;
  };
  auto collapse = [&]() {
    // a += A b; P += A G A'; C = A G.
    if (D) ucmDerivativeCollapse(D, A, r->G, r->b);
    for (int32_t i = 0; i < m; ++i) {
      double t = 0;
      for (int32_t j = 0; j < d; ++j) t += A[i * d + j] * r->b[j];
      a[i] += t;
    }
    mul(r->C, A, r->G, m, d, d);
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j < m; ++j) {
        double t = 0;
        for (int32_t k = 0; k < d; ++k) t += r->C[i * d + k] * A[j * d + k];
        P[i * m + j] += t;
      }
    r->stillDiffuse = 0;
    collapsed = true;
    l.unresolved = 0;
  };

  UcmHostPoll poll(m, d);
  for (int32_t t = 0; t < n + L; ++t) {
    poll.step();
    ucmObservationRow(s, t);
    const bool inSample = t < n;
    const double y = inSample ? data->y[t] : kMissing;
    const bool present = inSample && !numIsMissing(y) && std::isfinite(y);
    bool hasX = nr > 0 && data->x;
    if (d > 0) {
      std::memset(x, 0, sizeof(double) * d);
      if (hasX)
        for (int32_t j = 0; j < nr; ++j) x[d - nr + j] = data->x[int64_t(t) * nr + j];
    }
    if (r->predictedHook && collapsed) r->predictedHook(r->hookContext, t, a, P, r->C, r->b, r->G);
    // Prediction of the element.
    double yhat = 0, F = h;
    for (int32_t i = 0; i < m; ++i) {
      yhat += s->z[i] * a[i];
      double t2 = 0;
      for (int32_t j = 0; j < m; ++j) t2 += P[i * m + j] * s->z[j];
      M[i] = t2;
      F += s->z[i] * t2;
    }
    bool augmentedRow = false;
    if (d > 0) {
      if (!collapsed && present) {
        augmentedRow = true;
        for (int32_t j = 0; j < d; ++j) {
          double t2 = x[j];
          for (int32_t i = 0; i < m; ++i) t2 += s->z[i] * A[i * d + j];
          e[j] = -t2;
        }
      } else {
        for (int32_t j = 0; j < d; ++j) {
          double t2 = 0;
          for (int32_t i = 0; i < m; ++i) t2 += s->z[i] * r->C[i * d + j];
          u[j] = t2;
        }
        if (hasX) {
          double xb = 0, xGx = 0, xu = 0;
          for (int32_t j = 0; j < d; ++j) {
            xb += x[j] * r->b[j];
            xu += x[j] * u[j];
            for (int32_t k = 0; k < d; ++k) xGx += x[j] * r->G[j * d + k] * x[k];
          }
          yhat += xb;
          F += xGx + 2 * xu;
          if (present) {
            for (int32_t j = 0; j < d; ++j)
              for (int32_t k = 0; k < d; ++k) u[j] += r->G[j * d + k] * x[k];
            for (int32_t i = 0; i < m; ++i)
              for (int32_t k = 0; k < d; ++k) M[i] += r->C[i * d + k] * x[k];
          }
        }
      }
    }
    if (F < 0) F = 0;
    r->predicted[t] = yhat;
    r->F[t] = F;
    r->v[t] = present ? y - yhat : kMissing;
    int32_t informativeNow = 0;
    if (present) {
      const double v = y - yhat;
      ++l.elementCount;
      if (inSample) {
        std::memcpy(r->M + int64_t(t) * m, M, sizeof(double) * m);
        if (d > 0 && augmentedRow) std::memcpy(r->e + int64_t(t) * d, e, sizeof(double) * d);
      }
      if (F > tauF) {
        ++l.weighedCount;
        if (augmentedRow) {
          const double root = std::sqrt(F);
          for (int32_t j = 0; j < d; ++j) row[j] = e[j] / root;
          row[d] = v / root;
          givensAddRow(l.R, d + 1, row, cs);
        }
        if (D && augmentedRow) ucmDerivativeDiffuseScore(D, s, v, F, M, e, cs);
        else if (D) ucmDerivativeScore(D, s, v, F, M, u, hasX ? x : nullptr);
        if (augmentedRow) {
          l.sumLogFDiffuse += std::log(F);
          ++l.diffuseTerms;
          l.ssrDiffuse += v * v / F;
        } else {
          l.sumLogF += std::log(F);
          l.ssr += v * v / F;
        }
        for (int32_t i = 0; i < m; ++i) a[i] += v / F * M[i];
        for (int32_t i = 0; i < m; ++i)
          for (int32_t j = 0; j < m; ++j) P[i * m + j] -= M[i] * M[j] / F;
        if (augmentedRow) {
          for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < d; ++j) A[i * d + j] += M[i] * e[j] / F;
        } else if (d > 0) {
          for (int32_t j = 0; j < d; ++j) r->b[j] += v / F * u[j];
          for (int32_t j = 0; j < d; ++j)
            for (int32_t k = 0; k < d; ++k) r->G[j * d + k] -= u[j] * u[k] / F;
          for (int32_t i = 0; i < m; ++i)
            for (int32_t j = 0; j < d; ++j) r->C[i * d + j] -= M[i] * u[j] / F;
        }
      }
      if (F > 0) informativeNow = 1;
      if (F <= tauF) {
        // Exact given the augmented vector: a constraint on it, which the state does not see.
        double miss = v;
        if (augmentedRow) {
          for (int32_t j = 0; j < d; ++j) row[j] = e[j];
          row[d] = v;
          if (exactConstraintAdd(r, row, tauR)) {
            informativeNow = 1;
            ++l.weighedCount;
            miss = 0;
          } else {
            miss = row[d];  // what the constraints already held leave of it
          }
        }
        if (std::fabs(miss) > std::sqrt(tauR) * std::max(1.0, std::fabs(y))) ++l.contradicted;
      }
    }
    if (inSample) {
      if (informativeNow) ++informative;
      r->informativeCount += informativeNow;
      if (d > 0 && !collapsed) {
        if (informativeNow == 0 || t >= n - 1 || !s->collapseTest) {
          if (t == n - 1 && test()) collapse();
          if (t == n - 1 && collapsed) r->collapseTime = t;
        } else if (!(informative < jmin && !ready)) {
          bool go = true;
          if (!ready) {
            if (test()) ready = true;
            else go = false;
          }
          if (go) {
            ++delay;
            if (delay > s->collapseDelay) {
              bool pass = s->collapseDelay > 0 ? test() : true;
              if (pass) {
                collapse();
                l.diffuseEnd = t;
                r->collapseTime = t;
              } else {
                ready = false;
              }
            }
          }
        }
      }
    }
    if (t == n - 1) sampleEndState(r, a, P, A, m, d, collapsed);
    if (t < n + L - 1 || keep) {
      // Prediction of the next state.
      if (s->blockSeasonCount > 0) ucmSystemTimeUpdate(s, t);
      if (D) ucmDerivativePredict(D, s, a, P, collapsed ? r->C : A, collapsed);
      if (r->transitionHook) r->transitionHook(r->hookContext, t, s);
      transition(s, a, 1, w);
      propagate(s, P, w);
      if (d > 0) {
        if (!collapsed) transition(s, A, d, w);
        else transition(s, r->C, d, w);
      }
      if (!store(t + 1)) return UcmFilterStatus::kRecordNotWritten;
    }
  }
  return UcmFilterStatus::kDone;
}

double ucmErrorVariance(const LikelihoodSummary* l, int32_t dfSwitch, int32_t unresolvedSwitch,
                        UcmLikelihoodStatus* status) {
  int32_t k = l->d - (unresolvedSwitch > 0 ? l->unresolved : 0);
  int32_t N = l->elementCount - (dfSwitch ? k : 0);
  *status = UcmLikelihoodStatus::kDone;
  if (N <= 0) {
    *status = N == 0 ? UcmLikelihoodStatus::kNoDegreesOfFreedom : UcmLikelihoodStatus::kDiffuseNotCovered;
    N = l->elementCount;
  }
  if (N <= 0) {
    *status = UcmLikelihoodStatus::kNoDegreesOfFreedom;
    return kMissing;
  }
  double ssr = l->ssr + l->diffuseResidual;
  if (ssr < 0) {
    *status = UcmLikelihoodStatus::kNegativeSumOfSquares;
    ssr = 0;
  }
  return ssr / N;
}

double ucmMinus2LogLik(const LikelihoodSummary* l, int32_t form, int32_t constant, int32_t unresolvedSwitch,
                       UcmLikelihoodStatus* status) {
  int32_t k = l->d - (unresolvedSwitch > 0 ? l->unresolved : 0);
  int32_t N = l->elementCount;
  double ssr = l->ssr, lambda = l->sumLogF;
  if (form == 0 || form == 1) {
    ssr += l->diffuseResidual;
    lambda += l->sumLogFDiffuse + l->logDetS;
  }
  int32_t Np = N - k;
  *status = UcmLikelihoodStatus::kDone;
  if (Np <= 0) {
    *status = k == N ? UcmLikelihoodStatus::kNoDegreesOfFreedom : UcmLikelihoodStatus::kDiffuseNotCovered;
    Np = N;
  }
  if (Np <= 0) {
    // No observation at all: nothing to form a likelihood from.
    *status = UcmLikelihoodStatus::kNoDegreesOfFreedom;
    return kMissing;
  }
  if (ssr < 0) {
    *status = UcmLikelihoodStatus::kNegativeSumOfSquares;
    ssr = 0;
  }
  double c = Np * std::log(kTwoPi);
  double value;
  if (form == 1) {
    value = ssr > 0 ? lambda + Np * std::log(ssr) : kUcmFailedReduction;
    c += Np - Np * std::log(double(Np));
  } else {
    value = lambda + ssr;
  }
  if (constant) value += c;
  return value;
}

LikelihoodSummary ucmSummaryCapped(const LikelihoodSummary& l, int32_t cap) {
  LikelihoodSummary c = l;
  c.unresolved = std::min(l.unresolved, std::max(cap, 0));
  return c;
}

double ucmDiffuseLogLik(const LikelihoodSummary* l) {
  // Its terms (logs and squared standardised residuals: no unit, of order 1 at least) often
  // cancel exactly, as with one diffuse element taken up by the first value: what is left within
  // the sum's rounding is 0, not a "-2.8E-17" in the printed table.
  double sum = l->diffuseResidual + l->sumLogFDiffuse + l->logDetS;
  double scale = std::fmax(1.0, std::fabs(l->diffuseResidual) + std::fabs(l->sumLogFDiffuse) + std::fabs(l->logDetS));
  if (std::fabs(sum) <= 64 * std::numeric_limits<double>::epsilon() * scale) return 0;
  return -0.5 * sum;
}

// I - GS (d x d) of the augmented part the filter left unresolved at the end of the sample: S
// from the factor R of its rows (R'R = S), G the filter's generalised inverse of it.
void ucmUnresolvedProjection(const FilterResults* r, double* igs) {
  const int32_t d = r->d, n1 = d + 1;
  const double* R = r->summary.R;
  std::vector<double> S(size_t(d) * d);
  for (int32_t i = 0; i < d; ++i)
    for (int32_t j = 0; j < d; ++j) {
      double acc = 0;
      for (int32_t k = 0; k <= std::min(i, j); ++k) acc += R[int64_t(k) * n1 + i] * R[int64_t(k) * n1 + j];
      S[size_t(i) * d + j] = acc;
    }
  for (int32_t i = 0; i < d; ++i)
    for (int32_t j = 0; j < d; ++j) {
      double acc = 0;
      for (int32_t k = 0; k < d; ++k) acc += r->G[int64_t(i) * d + k] * S[size_t(k) * d + j];
      igs[int64_t(i) * d + j] = (i == j ? 1.0 : 0.0) - acc;
    }
}

}  // namespace qtx
