/*
 * Turns a table of regressor values into the design matrices of the model. Spline regressors
 * become B-spline columns over knots taken from the sample, spline seasons become columns that
 * satisfy their sum and equality constraints, and each result goes to either the fixed or the
 * random design together with records of which column belongs to what. Linear constraints on the
 * fixed coefficients can then be removed by a change of variables, a step that needs the finished
 * fixed design because its weights are per column. Matrices are row-major, and those handed to the
 * caller come from the pool, apart from an input passed through unchanged.
 */
#include "ucm/ucm_design.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "numeric/basics.h"
#include "numeric/decomp.h"
#include "numeric/dist.h"
#include "ucm/ucm_model.h"
#include "ucm/ucm_params.h"
#include "ucm/ucm_print.h"

namespace qtx {
namespace {

constexpr double kEps = 1.053671212772351e-8;

// The margin shrinks in proportion for ranges below 1, so that it stays small beside the data: a
// range of 0.5 gives half of kEps.
double margin(double range) { return range >= 1 ? kEps : kEps * range; }

}  // namespace

// Expects knots to hold 2p + q values. Unless quantile knots are asked for, the interior ones must
// already stand at knots[p] to knots[p + q - 1], since this function only sorts and adjusts them.
UcmDesignStatus ucmSplineKnots(const UcmRegressorSlot* slot, const double* span, int32_t n, double* knots) {
  const int32_t p = slot->degree, q = slot->interiorKnots;
  std::vector<double> v;
  for (int32_t t = 0; t < n; ++t)
    if (!numIsNonFinite(span[t])) v.push_back(span[t]);
  // Applies to both kinds of knots, as the boundary knots also need the smallest and largest
  // value. Nothing has been written to knots at this point.
  if (v.empty()) return UcmDesignStatus::kSplineEmptySpan;
  std::sort(v.begin(), v.end());
  const double lo = v.front(), hi = v.back();
  const double lower = numIsNonFinite(slot->lower) ? lo : slot->lower;
  const double upper = numIsNonFinite(slot->upper) ? hi : slot->upper;
  // The slot's bounds can only widen the interval: data from 2 to 9 with bounds 3 and 12 give D =
  // 2 and U = 12. The p equal knots at each end lie e outside it.
  const double U = std::max(hi, upper), D = std::min(lo, lower), e = margin(U - D);
  for (int32_t i = 0; i < p; ++i) {
    knots[i] = D - e;
    knots[p + q + i] = U + e;
  }
  if (slot->quantileKnots) {
    const int32_t count = int32_t(v.size());
    for (int32_t l = 0; l < q; ++l) {
      // Index of the value that starts the next equal share of the sorted data. With 10 values and
      // q = 3 the indices are 2, 5 and 7; since l + 1 <= q the index stays below count.
      double k = v[size_t(int64_t(l + 1) * count / (q + 1))];
      // Ties can put a quantile on the smallest or largest value; it is moved inside so that it
      // does not sit on the edge of the data.
      knots[p + l] = k == lo ? lo + e : k == hi ? hi - e : k;
    }
  } else {
    std::sort(knots + p, knots + p + q);
    // Here the margin follows the range of the data alone, since given knots on or beyond the
    // smallest or largest value are pulled to just inside the data and not to the wider bounds.
    const double e2 = margin(hi - lo);
    for (int32_t l = 0; l < q; ++l) {
      double& k = knots[p + l];
      if (k <= lo) k = lo + e2;
      else if (k >= hi) k = hi - e2;
    }
  }
  return UcmDesignStatus::kDone;
}

void ucmSplineBasisRow(double x, int32_t p, int32_t q, const double* knots, double* row) {
  const int32_t V = p + q + 1;
  if (numIsNonFinite(x)) {
    for (int32_t j = 0; j < V; ++j) row[j] = kMissing;
    return;
  }
  std::fill(row, row + V, 0.0);
  const int32_t K = 2 * p + q;
  // From the last knot on, the last basis function takes the whole weight, so values beyond the
  // upper boundary, as lead rows may have, still get a row that sums to 1.
  if (K > 0 && x >= knots[K - 1]) {
    row[V - 1] = 1.0;
    return;
  }
  std::vector<double> values(p + 1), right(std::max(p, 1)), left(std::max(p, 1));
  // Only p + 1 basis functions can be nonzero at one x, so the other columns keep the 0 from the
  // fill. The range test below keeps a position near either end from writing outside the row.
  int32_t position = p;
  // Each span leaves its basis values in values; position says where they belong.
  (void)numBSplineBasis(x, p, K, &position, knots, values.data(), right.data(), left.data());
  for (int32_t j = 0; j <= p; ++j) {
    const int32_t col = position - p + j;
    if (col >= 0 && col < V) row[col] = values[j];
  }
}

UcmDesignStatus ucmSplineSeasonMatrix(const UcmSplineSeasonTerm* term, int32_t w, HostPool* pool, double** out,
                                      int32_t* columns) {
  *out = nullptr;
  *columns = 0;
  // The output pointer and column count were cleared first and are set again only at the end, so a
  // failure leaves the caller with null and 0.
  const int32_t P = term->length, Q = term->degree;
  const int32_t R = term->knotList && term->knotList->knots ? std::max(term->knotList->count, 0) : 0;
  // Without interior knots the basis is one polynomial piece of degree Q over the season
  // (which needs a degree of 1 or more to leave anything once the season sums to zero).
  if (P < 2 || Q < 0 || (R == 0 && Q < 1)) return UcmDesignStatus::kSplineSeasonKnots;
  std::vector<int32_t> list(R > 0 ? term->knotList->knots : nullptr, R > 0 ? term->knotList->knots + R : nullptr);
  std::sort(list.begin(), list.end());
  // The list is sorted, so testing its two ends covers every knot. For length 12 the interior
  // knots must lie in 2 .. 11.
  if (R > 0 && !(list.front() > 1 && list.back() < P)) return UcmDesignStatus::kSplineSeasonKnots;
  std::vector<double> knots;
  // The boundary knots sit just outside 1 and P, so that with Q >= 1 the last position falls
  // inside the final span and not under the end rule of ucmSplineBasisRow.
  for (int32_t i = 0; i < Q; ++i) knots.push_back(1.0 - kEps);
  for (int32_t k : list) knots.push_back(k);
  for (int32_t i = 0; i < Q; ++i) knots.push_back(P + kEps);
  const int32_t V = Q + R + 1;
  // Basis B over the positions 1 .. P, by the same rule as a spline regressor's.
  std::vector<double> B(size_t(P) * V);
  for (int32_t x = 1; x <= P; ++x) ucmSplineBasisRow(x, Q, R, knots.data(), B.data() + size_t(x - 1) * V);
  // Constraints: the sum over a season, and equal values within each knot group.
  std::vector<double> C(B.begin(), B.begin() + V);
  // Row 0 of C holds the column sums of B: coefficients orthogonal to it give a pattern that adds
  // up to 0 over one season.
  std::fill(C.begin(), C.end(), 0.0);
  for (int32_t x = 0; x < P; ++x)
    for (int32_t j = 0; j < V; ++j) C[j] += B[size_t(x) * V + j];
  int32_t rows = 1;
  for (int32_t g = 0; g < term->groupCount && term->knotGroups; ++g) {
    const UcmKnotList& group = term->knotGroups[g];
    std::vector<int32_t> at(group.knots, group.knots + std::max(group.count, 0));
    std::sort(at.begin(), at.end());
    // Each further position is compared with the first, so a group of m positions adds m - 1 rows:
    // the group 1, 7, 12 adds B(1) - B(7) and B(1) - B(12). A group of one adds nothing and its
    // position is not checked.
    for (size_t k = 1; k < at.size(); ++k) {
      if (at[0] < 1 || at[k] > P) return UcmDesignStatus::kSplineSeasonKnots;
      C.resize(size_t(rows + 1) * V);
      for (int32_t j = 0; j < V; ++j)
        C[size_t(rows) * V + j] = B[size_t(at[0] - 1) * V + j] - B[size_t(at[k] - 1) * V + j];
      ++rows;
    }
  }
  // The null space of C'C: its singular vectors with singular values below 1e-12.
  std::vector<double> A(size_t(V) * V, 0.0), sv(V), work(V);
  for (int32_t i = 0; i < V; ++i)
    for (int32_t j = 0; j < V; ++j)
      for (int32_t r = 0; r < rows; ++r) A[size_t(i) * V + j] += C[size_t(r) * V + i] * C[size_t(r) * V + j];
  int32_t unconverged = -1;
  // A is overwritten by the singular vectors, which are read below as columns. C'C is symmetric,
  // so those with singular value 0 are exactly the coefficient vectors that meet all constraints.
  if (SvdStatus st = numSvd(V, V, A.data(), A.data(), sv.data(), work.data(), &unconverged); st != SvdStatus::kDone)
    return designStatusOfSvd(st, unconverged);
  std::vector<int32_t> null;
  for (int32_t j = 0; j < V; ++j)
    if (sv[j] < 1e-12) null.push_back(j);
  // z is V less the number of independent constraints: degree 3 with 2 knots and no groups gives V
  // = 6 and z = 5. Enough groups can bring z to 0, hence the minimum sizes of 1 in the
  // allocations.
  const int32_t z = int32_t(null.size());
  // D = B N holds the constrained columns for one season; the w rows are then copied from it
  // cyclically.
  std::vector<double> D(size_t(P) * std::max(z, 1), 0.0);
  for (int32_t x = 0; x < P; ++x)
    for (int32_t c = 0; c < z; ++c) {
      double t = 0;
      for (int32_t j = 0; j < V; ++j) t += B[size_t(x) * V + j] * A[size_t(j) * V + null[c]];
      D[size_t(x) * z + c] = t;
    }
  auto* M = static_cast<double*>(hostPoolAlloc(pool, int64_t(std::max(w, 1)) * std::max(z, 1) * 8, kPoolFlagsZero));
  if (!M) return UcmDesignStatus::kNoMemory;
  // An offset outside 1 .. P is taken modulo the season.
  const int64_t first = ((int64_t(term->offset) - 1) % P + P) % P;
  for (int32_t t = 0; t < w; ++t) {
    const int32_t row = int32_t((first + t) % P);
    std::memcpy(M + int64_t(t) * z, D.data() + size_t(row) * z, sizeof(double) * z);
  }
  *out = M;
  *columns = z;
  return UcmDesignStatus::kDone;
}

UcmDesignStatus ucmRegressionDesign(const UcmComponentSettings* c, const double* x, int32_t k, int32_t n, int32_t lead,
                                    HostPool* pool, double** out, int32_t* columns, UcmRandomDesign* random,
                                    int32_t print) {
  *out = const_cast<double*>(x);
  *columns = k;
  *random = UcmRandomDesign{};
  const auto* slots = static_cast<const UcmRegressorSlot*>(c->regressorSlots);
  const auto* seasons = static_cast<const UcmSplineSeasonTerm*>(c->splineSeasons);
  const int32_t S = seasons ? c->splineSeasonCount : 0;
  // With nothing to expand or move, the caller gets its own x back and fixedOwners stays null,
  // which means that column i is slot i.
  bool expand = S > 0;
  for (int32_t i = 0; slots && i < k; ++i) expand = expand || slots[i].spline || slots[i].random;
  if (!expand) return UcmDesignStatus::kDone;
  const int32_t w = n + lead;
  // A block of columns over the w rows (row-major) and where it goes.
  struct Part {
    std::vector<double> values;
    int32_t width;
    UcmDesignColumn owner;
  };
  std::vector<Part> fixed, randomParts;
  std::vector<UcmRandomGroup> groups;
  std::vector<UcmFixedBlock> blocks;
  int32_t fixedWidth = 0;  // columns of the fixed design so far
  // Knots are placed from the first n rows only, while the basis is evaluated over all w rows;
  // lead values thus do not shift the knots.
  std::vector<double> span(n);
  auto column = [&](int32_t i) {
    std::vector<double> col(w);
    for (int32_t t = 0; t < w; ++t) col[t] = x[int64_t(t) * k + i];
    return col;
  };
  // Plain random slots, in slot order, and the groups over them.
  std::vector<int32_t> plainRandom;
  int32_t fixedSplines = 0, randomSplines = 0;
  for (int32_t i = 0; i < k; ++i) {
    const bool isRandom = slots && slots[i].random, isSpline = slots && slots[i].spline;
    // Plain random slots are set aside because one group may cover several of them, and their
    // number is known only after the loop.
    if (isRandom && !isSpline) {
      plainRandom.push_back(i);
      continue;
    }
    if (!isSpline) {
      fixed.push_back({column(i), 1, {kUcmColumnPlain, i}});
      ++fixedWidth;
      continue;
    }
    const UcmRegressorSlot& slot = slots[i];
    const int32_t p = slot.degree, q = slot.interiorKnots;
    if (p < 0 || q < 0 || p > 100 || q > 10000) return UcmDesignStatus::kUnsupportedComponent;
    std::vector<double> knots(2 * p + q);
    // slot.knots is laid out like the full knot vector, so its interior knots also start at index
    // p. Quantile knots are left for ucmSplineKnots to fill.
    for (int32_t l = 0; l < q && !slot.quantileKnots; ++l) knots[p + l] = slot.knots ? slot.knots[p + l] : kMissing;
    for (int32_t t = 0; t < n; ++t) span[t] = x[int64_t(t) * k + i];
    if (UcmDesignStatus st = ucmSplineKnots(&slot, span.data(), n, knots.data()); st != UcmDesignStatus::kDone)
      return st;
    // The full basis sums to 1 in each row, so keeping all V columns would reproduce a constant.
    // Degree 0 without knots keeps no column and therefore gets neither a group nor a block.
    const int32_t V = p + q + 1, kept = V - 1;
    std::vector<double> basis(size_t(w) * kept), row(V), full(print >= 2 ? size_t(w) * V : 0);
    for (int32_t t = 0; t < w; ++t) {
      ucmSplineBasisRow(x[int64_t(t) * k + i], p, q, knots.data(), row.data());
      std::copy(row.begin(), row.begin() + kept, basis.begin() + size_t(t) * kept);
      if (print >= 2) std::copy(row.begin(), row.end(), full.begin() + size_t(t) * V);
    }
    if (print >= 2) {
      const int32_t number = slot.random ? ++randomSplines : ++fixedSplines;
      char title[64], name[32];
      std::snprintf(title, sizeof(title), slot.random ? "Full Basis for Random SplineReg_%i" : "Full Basis for Fixed SplineReg_%i",
                    number);
      std::snprintf(name, sizeof(name), slot.random ? "RSpline_%i" : "FSpline_%i", number);
      ucmPrintMatrix(full.data(), w, V, false, title, name, nullptr);
    }
    if (slot.random) {
      if (kept > 0) groups.push_back({kUcmParamRandomSpline, i, kept, slot.variance, slot.fixedVariance});
      randomParts.push_back({std::move(basis), kept, {kUcmColumnSpline, i}});
    } else {
      // The block must be recorded before fixedWidth grows, as it stores its first column. After
      // two plain regressors, a spline with p = 3 and q = 2 gets first = 2 and size = 5, and
      // fixedWidth becomes 7.
      if (kept > 0) blocks.push_back({kUcmParamRandomSpline, i, fixedWidth, kept});
      fixedWidth += kept;
      fixed.push_back({std::move(basis), kept, {kUcmColumnSpline, i}});
    }
  }
  // The groups of plain random regressors come before the random splines.
  std::vector<UcmRandomGroup> plainGroups;
  std::vector<Part> plainParts;
  for (size_t at = 0, g = 0; at < plainRandom.size(); ++g) {
    // Slots left over after the listed sizes form groups of one: five random slots with sizes 2
    // and 2 give groups of 2, 2 and 1. A size below 1 or one that runs past the last slot is
    // refused.
    int32_t size = g < size_t(std::max(c->groupCount, 0)) && c->groupSizes ? c->groupSizes[g] : 1;
    if (size < 1 || at + size_t(size) > plainRandom.size()) return UcmDesignStatus::kUnsupportedComponent;
    const UcmRegressorSlot& first = slots[plainRandom[at]];
    plainGroups.push_back({kUcmParamRandomGroup, plainRandom[at], size, first.variance, first.fixedVariance});
    for (int32_t l = 0; l < size; ++l)
      plainParts.push_back({column(plainRandom[at + size_t(l)]), 1, {kUcmColumnPlain, plainRandom[at + size_t(l)]}});
    at += size_t(size);
  }
  // Groups carry a size but no first column, so groups and randomParts must be rearranged in the
  // same way or the variances would apply to the wrong columns.
  groups.insert(groups.begin(), plainGroups.begin(), plainGroups.end());
  randomParts.insert(randomParts.begin(), plainParts.begin(), plainParts.end());
  for (int32_t j = 0; j < S; ++j) {
    double* M = nullptr;
    int32_t z = 0;
    if (UcmDesignStatus st = ucmSplineSeasonMatrix(&seasons[j], w, pool, &M, &z); st != UcmDesignStatus::kDone)
      return st;
    if (print == 1 && z > 0) {
      char title[80];
      std::snprintf(title, sizeof(title), "Spline Season Regressors. SplIndex = %i, Offset = %i", j + 1,
                    seasons[j].offset);
      ucmPrintMatrix(M, w, z, false, title, "SplineSeasonDesign", nullptr);
    }
    Part part{std::vector<double>(M, M + int64_t(w) * z), z, {kUcmColumnSplineSeason, j}};
    // A random walk whose variance is held at 0 never moves, so such a season is an ordinary fixed
    // effect. A variance of 0 that is not fixed is only a starting value and stays random.
    const bool deterministic = seasons[j].fixedVariance && seasons[j].variance == 0.0;
    if (deterministic) {
      if (z > 0) blocks.push_back({kUcmParamSplineSeason, j, fixedWidth, z});
      fixedWidth += z;
      fixed.push_back(std::move(part));
    } else {
      if (z > 0) groups.push_back({kUcmParamSplineSeason, j, z, seasons[j].variance, seasons[j].fixedVariance});
      randomParts.push_back(std::move(part));
    }
  }
  // Lays the parts side by side in a w x total matrix of the pool, with each column's owner.
  auto place = [&](const std::vector<Part>& parts, double** to, int32_t* total,
                   const UcmDesignColumn** owners) -> UcmDesignStatus {
    int32_t width = 0;
    for (const Part& part : parts) width += part.width;
    auto* X = static_cast<double*>(hostPoolAlloc(pool, int64_t(std::max(w, 1)) * std::max(width, 1) * 8, kPoolFlagsZero));
    auto* who = static_cast<UcmDesignColumn*>(
        hostPoolAlloc(pool, int64_t(std::max(width, 1)) * sizeof(UcmDesignColumn), kPoolFlagsZero));
    if (!X || !who) return UcmDesignStatus::kNoMemory;
    int32_t c = 0;
    // Owners are written in the same part order as the values below, so who[c] describes column c
    // of X.
    for (const Part& part : parts)
      for (int32_t l = 0; l < part.width; ++l) who[c++] = part.owner;
    *owners = who;
    for (int32_t t = 0; t < w; ++t) {
      int32_t at = 0;
      for (const Part& part : parts) {
        // A spline season whose knot groups leave no column has no values to copy.
        if (part.width > 0)
          std::memcpy(X + int64_t(t) * width + at, part.values.data() + int64_t(t) * part.width,
                      sizeof(double) * part.width);
        at += part.width;
      }
    }
    *to = X;
    *total = width;
    return UcmDesignStatus::kDone;
  };
  // The fixed design is replaced even when every regressor is random; *out is then a valid pointer
  // with *columns equal to 0.
  if (UcmDesignStatus st = place(fixed, out, columns, &random->fixedOwners); st != UcmDesignStatus::kDone) return st;
  random->fixedColumns = *columns;
  if (!blocks.empty()) {
    auto* kept = static_cast<UcmFixedBlock*>(hostPoolAlloc(pool, int64_t(blocks.size()) * sizeof(UcmFixedBlock), kPoolFlagsZero));
    if (!kept) return UcmDesignStatus::kNoMemory;
    std::copy(blocks.begin(), blocks.end(), kept);
    random->fixedBlockCount = int32_t(blocks.size());
    random->fixedBlocks = kept;
  }
  if (randomParts.empty()) return UcmDesignStatus::kDone;
  double* rows = nullptr;
  if (UcmDesignStatus st = place(randomParts, &rows, &random->columns, &random->randomOwners);
      st != UcmDesignStatus::kDone)
    return st;
  auto* kept = static_cast<UcmRandomGroup*>(
      hostPoolAlloc(pool, int64_t(std::max<size_t>(groups.size(), 1)) * sizeof(UcmRandomGroup), kPoolFlagsZero));
  if (!kept) return UcmDesignStatus::kNoMemory;
  std::copy(groups.begin(), groups.end(), kept);
  // These fields are set only once the groups are stored; columns and randomOwners were already
  // filled by place, so a failure just above leaves random partly set.
  random->rowCount = w;
  random->rows = rows;
  random->groupCount = int32_t(groups.size());
  random->groups = kept;
  return UcmDesignStatus::kDone;
}

UcmDesignStatus ucmConstrainedDesign(const UcmRegressionConstraints* rc, int32_t w, HostPool* pool, double** x,
                                     int32_t* k, UcmConstraintMap* map) {
  *map = UcmConstraintMap{};
  // Without constraints x and k stay as they are and the map is empty.
  const int32_t K = *k, c = rc ? rc->count : 0;
  if (c <= 0) return UcmDesignStatus::kDone;
  if (K <= 0 || !rc->weights || !rc->values) return UcmDesignStatus::kUnsupportedComponent;
  // R'R: its eigenvectors of zero eigenvalue span the null space of R; the others give the
  // least-norm b0 = (R'R)^+ R'r.
  std::vector<double> A(size_t(K) * K, 0.0), sv(K), work(K), Rr(K, 0.0);
  for (int32_t i = 0; i < c; ++i)
    for (int32_t a = 0; a < K; ++a) {
      const double wa = rc->weights[int64_t(i) * K + a];
      if (!std::isfinite(wa) || !std::isfinite(rc->values[i])) return UcmDesignStatus::kUnsupportedComponent;
      Rr[a] += wa * rc->values[i];
      for (int32_t b = 0; b < K; ++b) A[size_t(a) * K + b] += wa * rc->weights[int64_t(i) * K + b];
    }
  int32_t unconverged = -1;
  if (SvdStatus st = numSvd(K, K, A.data(), A.data(), sv.data(), work.data(), &unconverged); st != SvdStatus::kDone)
    return designStatusOfSvd(st, unconverged);
  // The cutoff is relative to the first singular value; if R is all zeros the scale is 1 and every
  // direction counts as free. As these are the squares of R's singular values, 1e-10 here
  // corresponds to 1e-5 on R itself.
  const double top = sv[0] > 0 ? sv[0] : 1.0;
  std::vector<int32_t> null;
  std::vector<double> b0(K, 0.0);
  for (int32_t j = 0; j < K; ++j) {
    if (sv[j] <= 1e-10 * top) {
      null.push_back(j);
      continue;
    }
    // Adds this direction's share of the least-norm solution. For b1 + b2 = 1 the one nonzero
    // value is 2 with vector (1, 1)/sqrt(2), which gives b0 = (0.5, 0.5) and leaves (1,
    // -1)/sqrt(2) as the free direction.
    double proj = 0;
    for (int32_t a = 0; a < K; ++a) proj += A[size_t(a) * K + j] * Rr[a];
    for (int32_t a = 0; a < K; ++a) b0[a] += A[size_t(a) * K + j] * proj / sv[j];
  }
  // Contradicting constraints leave R b0 away from r.
  for (int32_t i = 0; i < c; ++i) {
    // The tolerance grows with the largest term of the row, so rounding in big numbers is not
    // taken for a contradiction. Asking for both b1 + b2 = 1 and b1 + b2 = 2 gives 1.5, which
    // misses each by 0.5 and is refused.
    double v = 0, size = std::fabs(rc->values[i]);
    for (int32_t a = 0; a < K; ++a) {
      v += rc->weights[int64_t(i) * K + a] * b0[a];
      size = std::fmax(size, std::fabs(rc->weights[int64_t(i) * K + a] * b0[a]));
    }
    if (std::fabs(v - rc->values[i]) > 1e-8 * std::fmax(size, 1.0)) return UcmDesignStatus::kUnsupportedComponent;
  }
  // f = 0 means that the constraints determine all coefficients; the new design then has no
  // columns and the regression lives in the offset alone.
  const int32_t f = int32_t(null.size());
  auto* N = static_cast<double*>(hostPoolAlloc(pool, int64_t(K) * std::max(f, 1) * 8, kPoolFlagsZero));
  auto* B0 = static_cast<double*>(hostPoolAlloc(pool, int64_t(K) * 8, kPoolFlagsZero));
  auto* offset = static_cast<double*>(hostPoolAlloc(pool, int64_t(std::max(w, 1)) * 8, kPoolFlagsZero));
  auto* X = static_cast<double*>(hostPoolAlloc(pool, int64_t(std::max(w, 1)) * std::max(f, 1) * 8, kPoolFlagsZero));
  if (!N || !B0 || !offset || !X) return UcmDesignStatus::kNoMemory;
  for (int32_t a = 0; a < K; ++a) {
    B0[a] = b0[a];
    for (int32_t j = 0; j < f; ++j) N[int64_t(a) * f + j] = A[size_t(a) * K + null[j]];
  }
  const double* in = *x;
  // Each row is split as X b = X b0 + (X N) g. A NaN in any column of a row makes its offset and
  // all f new values NaN, even where the weight is 0.
  for (int32_t t = 0; t < w; ++t) {
    const double* row = in + int64_t(t) * K;
    double o = 0;
    for (int32_t a = 0; a < K; ++a) o += row[a] * b0[a];
    offset[t] = o;
    for (int32_t j = 0; j < f; ++j) {
      double v = 0;
      for (int32_t a = 0; a < K; ++a) v += row[a] * N[int64_t(a) * f + j];
      X[int64_t(t) * f + j] = v;
    }
  }
  *map = UcmConstraintMap{K, f, N, B0, offset};
  *x = X;
  *k = f;
  // x and k are replaced only on this path, so after any failure they still describe the
  // unconstrained design.
  return UcmDesignStatus::kDone;
}

}  // namespace qtx
