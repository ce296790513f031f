// Joint unit-root F tests: (1-B)(1-B^s) y = e for seasons 2..12, (1-B)^2 y = e at lag 1, each
// with no deterministic terms, an intercept, and an intercept and trend; critical values and
// p-values from the simulated null quantiles fitted to the series length.
#include <cmath>

#include "arima/ident.h"
#include "arima/internal.h"
#include "arima/urt_tables.h"
#include "host/services.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

using arima_detail::missing;
using arima_detail::poolArray;

constexpr double kExactFit = kSqrtHalfEpsilon;
// Beyond the largest tabulated length the quantiles are those at that length: the fit in N is
// only meant for the tabulated range, and extrapolating it drives the critical values to 0.
constexpr int32_t kLongestTabulated = 1000;

// Least squares of ln q on [1, x] over count points: intercept and slope.
void lineFit(const double* x, const double* lnq, int32_t count, double* a, double* b) {
  double packed[6] = {0, 0, 0, 0, 0, 0};
  for (int32_t i = 0; i < count; ++i) {
    const double row[3] = {1.0, x[i], lnq[i]};
    numPackedRank1Update(row, 3, 1.0, packed);
  }
  char flags[4];
  double work[3];
  urtSweepLeading(packed, 2, 3, flags, 1e-12, work);
  *a = packed[numPackedIndex(2, 0)];
  *b = packed[numPackedIndex(2, 1)];
}

}  // namespace

int32_t urtSweepLeading(double* m, int32_t count, int32_t dim, char* flags, double tolerance, double* work) {
  double saved[64];
  double* diag = dim <= 64 ? saved : work + dim;  // callers with larger matrices pass 2*dim of work
  for (int32_t i = 0; i < dim; ++i) flags[i] = '0';
  for (int32_t i = 0; i < count; ++i) diag[i] = m[numPackedIndex(i, i)];
  int32_t swept = 0;
  for (int32_t i = 0; i < count; ++i) {
    hostSweep(m, i, dim, flags, work, tolerance * diag[i]);
    if (flags[i] == '1') ++swept;
  }
  return swept;
}

int32_t urtSeasonalCriticalValues(const UrtControl* control, double* jointTests) {
  using namespace urt_tables;
  const int32_t s = control->seasonInUse;
  int32_t N = control->usableLength;
  if (N > kLongestTabulated) N = kLongestTabulated;
  for (int32_t j = 0; j < 3; ++j) {
    const JointRow* rows[8];
    int32_t found = 0;
    for (int32_t r = 0; r < kJointRowCount && found < 8; ++r)
      if (kJointRows[r].season == s && kJointRows[r].type == j) rows[found++] = &kJointRows[r];
    double* block = jointTests + 5 * j;
    if (found < 8) {
      for (int32_t i = 1; i < 5; ++i) block[i] = kMissing;
      continue;
    }
    double sizes[8], lnq[8], qN[11], levels[11];
    for (int32_t k = 0; k < 11; ++k) {
      for (int32_t z = 0; z < 8; ++z) {
        sizes[z] = rows[z]->size;
        lnq[z] = std::log(rows[z]->q[k]);
      }
      double a, b;
      lineFit(sizes, lnq, 8, &a, &b);
      qN[k] = numExp(a + b * N);
      levels[k] = 0.89 + 0.01 * k;
    }
    block[1] = qN[1];
    block[2] = qN[6];
    block[3] = qN[10];
    const double F = block[0];
    if (missing(F)) {
      block[4] = kMissing;
    } else if (F <= 0) {
      block[4] = 0.9999;
    } else {
      double lnqN[11];
      for (int32_t k = 0; k < 11; ++k) lnqN[k] = std::log(qN[k]);
      double a, b;
      lineFit(levels, lnqN, 11, &a, &b);
      const double x = std::log(F);
      if (x <= a) block[4] = 0.9999;
      else if (x >= a + b) block[4] = 0.00009;
      else block[4] = 1 - (x - a) / b;
    }
  }
  return 0;
}

UnitRootStatus urtJointTest(UrtControl* control, const double* y, UrtTestRecord* record, HostPool* jointPool) {
  const int32_t p = control->lagBound;
  const int32_t s = control->seasonInUse;
  const int32_t N = control->usableLength;
  record->seasonalTestKind = 2;
  double* block = record->jointTests;
  if (!block || !y || p < 0 || s < 1 || s > 12) {
    record->jointStatus = -1;
    return UnitRootStatus::kBadArgument;
  }
  const int32_t m = s >= 2 ? 3 : 2;
  const int32_t kMax = 2 + m + p;
  const int32_t dim = kMax + 1;
  double* matrix = poolArray<double>(jointPool, int64_t{dim} * (dim + 1) / 2);
  double* row = poolArray<double>(jointPool, dim);
  double* work = poolArray<double>(jointPool, 2 * int64_t{dim});
  char* flags = poolArray<char>(jointPool, dim + 1);
  double* d = poolArray<double>(jointPool, N > 0 ? N : 1);
  if (!matrix || !row || !work || !flags || !d || hostConditionPending()) {
    arima_detail::reportCondition();
    hostPoolReset(jointPool);
    record->jointStatus = -1;
    return UnitRootStatus::kNoMemory;
  }
  // The doubly differenced series.
  for (int32_t t = 0; t < N; ++t) {
    d[t] = kMissing;
    if (s >= 2 && t >= s + 1) {
      if (!missing(y[t]) && !missing(y[t - 1]) && !missing(y[t - s]) && !missing(y[t - s - 1]))
        d[t] = y[t] - y[t - 1] - y[t - s] + y[t - s - 1];
    } else if (s == 1 && t >= 2) {
      if (!missing(y[t]) && !missing(y[t - 1]) && !missing(y[t - 2])) d[t] = y[t] - 2 * y[t - 1] + y[t - 2];
    }
  }
  auto fail = [&](UnitRootStatus code) {
    record->jointStatus = -1;
    return code;
  };
  // With an intercept the test does not change when a constant is added to the series: the
  // level regressor is taken about its mean there, so that a series far from zero (a large
  // constant beside a small variation) keeps the digits of its variation in the cross products.
  double mean = 0;
  int32_t present = 0;
  for (int32_t t = 0; t < N; ++t)
    if (!missing(y[t])) mean += y[t], ++present;
  if (present > 0) mean /= present;
  const int32_t first = s + p + 1;
  for (int32_t j = 0; j < 3; ++j) {
    const double level = j >= 1 ? mean : 0;
    // The autoregression of the double differences only checks the data.
    if (p > 0) {
      if (N < p + 1) return fail(UnitRootStatus::kTooFew);
      for (int32_t i = 0; i < (p + 1) * (p + 2) / 2; ++i) matrix[i] = 0;
      for (int32_t t = first; t < N; ++t) {
        for (int32_t i = 1; i <= p; ++i) row[i - 1] = d[t - i];
        row[p] = d[t];
        if (!numPackedRank1Update(row, p + 1, 1.0, matrix)) return fail(UnitRootStatus::kMissingInRow);
      }
      if (urtSweepLeading(matrix, p, p + 1, flags, 1e-12, work) < p) return fail(UnitRootStatus::kSingular);
    }
    const int32_t k = j + m + p;
    const int32_t df = N - s - p - 1 - k;
    if (df <= 0) return fail(UnitRootStatus::kTooFew);
    const int32_t rd = k + 1;
    for (int32_t i = 0; i < rd * (rd + 1) / 2; ++i) matrix[i] = 0;
    for (int32_t t = first; t < N; ++t) {
      int32_t c = 0;
      if (j >= 1) row[c++] = 1;
      if (j == 2) row[c++] = static_cast<double>(t - p - s - N / 2);
      if (s >= 2) {
        row[c++] = missing(y[t - 1]) ? kMissing : y[t - 1] - level;
        row[c++] = missing(y[t - 1]) || missing(y[t - s - 1]) ? kMissing : y[t - 1] - y[t - s - 1];
        row[c++] = missing(y[t - s]) || missing(y[t - s - 1]) ? kMissing : y[t - s] - y[t - s - 1];
      } else {
        row[c++] = missing(y[t - 1]) ? kMissing : y[t - 1] - level;
        row[c++] = missing(y[t - 1]) || missing(y[t - 2]) ? kMissing : y[t - 1] - y[t - 2];
      }
      for (int32_t i = 1; i <= p; ++i) row[c++] = d[t - i];
      // The double difference: the restricted model's residual, so that the coefficients come
      // out as their distances from the unit roots, with no cancellation against the level.
      row[c++] = d[t];
      if (!numPackedRank1Update(row, rd, 1.0, matrix)) return fail(UnitRootStatus::kMissingInRow);
    }
    const double exactFit = numUnitFloor(kExactFit, matrix[numPackedIndex(k, k)]);
    if (urtSweepLeading(matrix, k, rd, flags, 1e-12, work) < k) return fail(UnitRootStatus::kSingular);
    const double sse = matrix[numPackedIndex(k, k)];
    const int32_t e = j + m;
    double b[8];
    for (int32_t i = 0; i < e; ++i) b[i] = matrix[numPackedIndex(k, i)];
    // Restoring the restricted pivots leaves the inverse of their covariance block.
    int32_t restored = 0;
    for (int32_t i = 0; i < e; ++i) {
      hostSweep(matrix, i, rd, flags, work, 0.0);
      if (flags[i] == '0') ++restored;
    }
    if (restored < e) return fail(UnitRootStatus::kNotRestored);
    double Q = 0;
    for (int32_t a = 0; a < e; ++a)
      for (int32_t c = 0; c < e; ++c) Q += b[a] * matrix[numPackedIndex(a, c)] * b[c];
    if (sse < exactFit || !(sse > 0)) {
      block[5 * j] = kMissing;
      return fail(UnitRootStatus::kExactFit);
    }
    block[5 * j] = df * Q / (e * sse);
  }
  urtSeasonalCriticalValues(control, block);
  const double level = control->significanceLevel;
  const int32_t cvAt = level == 0.1 ? 1 : level == 0.05 ? 2 : 3;
  int32_t* decisions[3] = {&record->jointZeroMean, &record->jointSingleMean, &record->jointTrend};
  for (int32_t j = 0; j < 3; ++j) {
    const double F = block[5 * j], cv = block[5 * j + cvAt];
    if (missing(F) || missing(cv)) *decisions[j] = 2;
    else *decisions[j] = F <= cv ? 1 : 0;
  }
  record->jointStatus = record->jointZeroMean == 1 || record->jointSingleMean == 1 ? 1 : 0;
  hostPoolReset(jointPool);
  return UnitRootStatus::kDone;
}

}  // namespace qtx
