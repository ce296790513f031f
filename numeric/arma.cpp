#include "numeric/arma.h"

#include <cmath>
#include <algorithm>
#include <bit>
#include <cstring>

#include "host/services.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

constexpr double kDblMax = 1.7976931348623157e308;
constexpr double kTiny = kNumSqrtDblMin;
constexpr double kLog16 = 2.772588722239781;

// The determinant as mantissa h in [1/16, 1) and a power of 16.
struct Determinant {
  double h = 1;
  int32_t k = 0;
  void multiply(double r) {
    h *= r;
    while (std::fabs(h) >= 1) {
      h *= 0.0625;
      ++k;
    }
    while (std::fabs(h) < 0.0625) {
      h *= 16;
      --k;
    }
  }
  double log() const { return std::log(h) + k * kLog16; }
};

}  // namespace

int32_t numArmaAutocovariances(int32_t p, int32_t q, const double* m, const double* a, double* gamma, double* maAcov,
                               double* cross, double* system, double* cache) {
  auto mm = [m](int32_t k) { return k == 0 ? 1.0 : m[k]; };
  auto aa = [a](int32_t k) { return k == 0 ? 1.0 : a[k]; };
  // The sums below take their lag-0 term (the leading 1) first, then read the slots directly.
  for (int32_t i = 0; i <= q; ++i) {
    double s = 0;
    s += mm(i) * 1.0;
    for (int32_t j = 1; j <= q - i; ++j) s += m[i + j] * m[j];
    maAcov[i] = s;
  }
  if (p == 0) {
    for (int32_t i = 0; i <= q; ++i) cross[i] = maAcov[i];
    gamma[0] = maAcov[0];
    return 1;
  }
  // psi weights of M(B)/A(B), held in cross in reverse order (psi_j at cross[q-j]).
  cross[q] = 1;
  for (int32_t j = 1; j <= q; ++j) {
    double s = j <= p ? a[j] : 0;
    const int32_t top = j - 1 < p ? j - 1 : p;
    for (int32_t k = 1; k <= top; ++k) s += a[k] * cross[q - (j - k)];
    cross[q - j] = m[j] - s;
  }
  for (int32_t j = 0; j <= q; ++j) {
    double s = 0;
    s += mm(j) * cross[q];
    for (int32_t k = 1; k <= q - j; ++k) s += m[j + k] * cross[q - k];
    cross[j] = s;
  }

  // The system sum_j a_j gamma_|r-j| = cross_r (r = 0..p) is solved by stepping the AR side
  // down one degree at a time (Levinson's recursion run backwards): row r less k times row p-r
  // removes a_p with k = a_p, leaving the same system one degree lower. The k are the partial
  // autocorrelations' negatives: |k| < 1 at every degree exactly when the AR side is stationary.
  // Degree m's coefficients a_1..a_m sit at level(m), its right side 0..m at side(m).
  const int32_t size = p + 1;
  auto level = [](int32_t m) { return m * (m - 1) / 2; };
  auto side = [](int32_t m) { return m * (m + 1) / 2; };
  gamma[0] = -1;
  // The cache: 1 + the status (1 stationary, 2 not), p, a[1..p], then the levels.
  double* key = cache ? cache + 2 : nullptr;
  double* levels = cache ? key + size : system;
  double* c = cache ? system : system + side(p);
  if (cache && cache[0] != 0 && cache[1] == p && std::memcmp(key + 1, a + 1, sizeof(double) * p) == 0) {
    if (cache[0] != 1) return 0;
  } else {
    bool stationary = true;
    double* top = levels + level(p);
    for (int32_t j = 1; j <= p; ++j) top[j - 1] = aa(j);
    for (int32_t m = p; m >= 1 && stationary; --m) {
      const double* am = levels + level(m);
      const double k = am[m - 1];
      const double d = 1 - k * k;
      if (!(d > 0) || !std::isfinite(k)) {
        stationary = false;
        break;
      }
      double* below = levels + level(m - 1);
      for (int32_t j = 1; j < m; ++j) below[j - 1] = (am[j - 1] - k * am[m - j - 1]) / d;
    }
    if (cache) {
      cache[0] = stationary ? 1 : 2;
      cache[1] = p;
      std::memcpy(key + 1, a + 1, sizeof(double) * p);
    }
    if (!stationary) return 0;
  }
  double* cp = c + side(p);
  for (int32_t r = 0; r < size; ++r) cp[r] = r <= q ? cross[r] : 0;
  for (int32_t m = p; m >= 1; --m) {
    const double k = levels[level(m) + m - 1];
    const double d = 1 - k * k;
    const double* cm = c + side(m);
    double* below = c + side(m - 1);
    for (int32_t r = 0; r < m; ++r) below[r] = (cm[r] - k * cm[m - r]) / d;
  }
  double* rhs = gamma;
  rhs[0] = c[0];
  for (int32_t m = 1; m <= p; ++m) {
    const double* am = levels + level(m);
    double v = c[side(m) + m];
    for (int32_t j = 1; j <= m; ++j) v -= am[j - 1] * rhs[m - j];
    rhs[m] = v;
  }
  return size;
}

namespace {

// The factor store: a header (whether it holds a factor, its rows, whether the recursion settled
// after them, the model's degrees, counts, coefficients and lags), then one row a step: the
// factor's row (e + 1 values) and the determinant so far (mantissa, power).
constexpr int32_t kStoreHead = 7;

bool storeHolds(const double* store, int32_t p, int32_t q, const double* maCoefs, const int32_t* maLags,
                int32_t maCount, const double* arCoefs, const int32_t* arLags, int32_t arCount) {
  if (store[0] == 0 || store[3] != p || store[4] != q || store[5] != maCount || store[6] != arCount) return false;
  const double* k = store + kStoreHead;
  if (maCount > 0 && std::memcmp(k, maCoefs, sizeof(double) * maCount) != 0) return false;
  if (arCount > 0 && std::memcmp(k + maCount, arCoefs, sizeof(double) * arCount) != 0) return false;
  k += maCount + arCount;
  for (int32_t i = 0; i < maCount; ++i)
    if (k[i] != maLags[i]) return false;
  for (int32_t i = 0; i < arCount; ++i)
    if (k[maCount + i] != arLags[i]) return false;
  return true;
}

void storeKey(double* store, int32_t p, int32_t q, const double* maCoefs, const int32_t* maLags, int32_t maCount,
              const double* arCoefs, const int32_t* arLags, int32_t arCount) {
  store[3] = p, store[4] = q, store[5] = maCount, store[6] = arCount;
  double* k = store + kStoreHead;
  if (maCount > 0) std::memcpy(k, maCoefs, sizeof(double) * maCount);
  if (arCount > 0) std::memcpy(k + maCount, arCoefs, sizeof(double) * arCount);
  k += maCount + arCount;
  for (int32_t i = 0; i < maCount; ++i) k[i] = maLags[i];
  for (int32_t i = 0; i < arCount; ++i) k[maCount + i] = arLags[i];
}

}  // namespace

void numArmaExactLikelihood(const double* x, int32_t n, const double* maCoefs, const int32_t* maLags, int32_t maCount,
                            const double* arCoefs, const int32_t* arLags, int32_t arCount, int32_t mode, double* work,
                            double* resid, double* sd, double* ssr, double* loglik, double* logdet,
                            double* cache, double* store) {
  const int32_t p = arCount > 0 ? arLags[arCount - 1] : 0;
  const int32_t q = maCount > 0 ? maLags[maCount - 1] : 0;
  const int32_t e = p > q ? p : q;

  if (e == 0) {
    double s = 0;
    for (int32_t t = 0; t < n; ++t) {
      resid[t] = x[t];
      s += x[t] * x[t];
      if (mode == 1) sd[t] = 1;
    }
    *ssr = s;
    *logdet = 0;
    *loglik = s != 0 ? -0.5 * n * std::log(s / n) : kDblMax;
    return;
  }

  *loglik = -kDblMax;
  auto bandStart = [p, q](int32_t t) { return t < p ? 0 : t - (t < q ? t : q); };
  // The transformed series w_t = A(B) x_t, t >= p, has the covariances of the MA part.
  auto transformed = [&](int32_t t) {
    double w = x[t];
    for (int32_t i = 0; i < arCount; ++i) w -= arCoefs[i] * x[t - arLags[i]];
    return w;
  };
  auto settled = [&](int32_t t, double sum, const Determinant& det) {
    // Once the factor has settled, the plain residual recursion. The transformed series goes
    // into resid first, one AR term at a time over every step (each step's terms still taken
    // in order); the recursion then replaces it step by step.
    for (int32_t u = t; u < n; ++u) resid[u] = x[u];
    for (int32_t i = 0; i < arCount; ++i) {
      const double c = arCoefs[i];
      const int32_t l = arLags[i];
      for (int32_t u = t; u < n; ++u) resid[u] -= c * x[u - l];
    }
    for (; t < n; ++t) {
      double v = resid[t];
      for (int32_t i = 0; i < maCount; ++i) v += maCoefs[i] * resid[t - maLags[i]];
      resid[t] = v;
      if (mode == 1) sd[t] = 1;
      sum += v * v;
    }
    *ssr = sum;
    *logdet = det.log();
    *loglik = (n > 0 && sum / n > kTiny) ? -0.5 * (*logdet + n * std::log(sum / n)) : kDblMax;
  };
  const int32_t storedRow = e + 3;
  double* rows = store ? store + kStoreHead + 2 * (maCount + arCount) : nullptr;
  // A series under the model of the stored factor, within its rows (or past its settling):
  // the factor's rows are used as they are, with the same arithmetic as when they were made.
  if (store && storeHolds(store, p, q, maCoefs, maLags, maCount, arCoefs, arLags, arCount) &&
      (store[2] != 0 || n <= store[1])) {
    const int32_t made = std::min(n, static_cast<int32_t>(store[1]));
    double sum = 0;
    *ssr = 0;
    for (int32_t t = 0; t < made; ++t) {
      const double* row = rows + static_cast<int64_t>(t) * storedRow + e - t;
      const int32_t first = bandStart(t);
      const double root = row[t];
      if (mode == 1) sd[t] = root;
      double v = t < p ? x[t] : transformed(t);
      for (int32_t u = first; u < t; ++u) v -= row[u] * resid[u];
      resid[t] = v / root;
      sum += resid[t] * resid[t];
    }
    Determinant det;
    if (made > 0) {
      const double* last = rows + static_cast<int64_t>(made - 1) * storedRow;
      det.h = last[e + 1];
      det.k = static_cast<int32_t>(last[e + 2]);
    }
    settled(made, sum, det);
    return;
  }
  if (store) store[0] = 0;

  double* mPoly = work;
  double* aPoly = mPoly + q + 1;
  double* gamma = aPoly + p + 1;
  double* cross = gamma + p + 1;
  double* maAcov = cross + q + 1;
  double* scratch = maAcov + q + 1;
  for (int32_t i = 0; i <= q; ++i) mPoly[i] = 0;
  for (int32_t i = 0; i <= p; ++i) aPoly[i] = 0;
  for (int32_t i = 0; i < maCount; ++i) mPoly[maLags[i]] = -maCoefs[i];
  for (int32_t i = 0; i < arCount; ++i) aPoly[arLags[i]] = -arCoefs[i];
  numArmaAutocovariances(p, q, mPoly, aPoly, gamma, maAcov, cross, scratch, cache);
  if (p > 0 && !(gamma[0] > 0)) return;

  // Factor rows live in a ring of e+1 rows (or, with a store, one row a step there); row t keeps
  // L(t, t-e .. t), the diagonal at e.
  const int32_t rowLength = e + 2;
  double* L = store ? rows : scratch;
  // L(t, s) is L[rowAt(t) + s]: one ring position a row (row base plus e - t), not one a term.
  // Rows in turn step their base by stride.
  const int64_t stride = store ? storedRow : rowLength;
  auto rowAt = [e, rowLength, storedRow, store](int32_t t) {
    return (store ? static_cast<int64_t>(t) * storedRow : static_cast<int64_t>(t % (e + 1)) * rowLength) + e - t;
  };
  // With a store, each row keeps the determinant reached with it.
  auto keep = [&](int32_t t, const Determinant& det) {
    if (!store) return;
    double* row = rows + static_cast<int64_t>(t) * storedRow;
    row[e + 1] = det.h;
    row[e + 2] = det.k;
  };

  double sum = 0;
  *ssr = 0;
  Determinant det;
  // A long seasonal lag makes a pass seconds of work: the host is polled every few million
  // products, so that an interrupt stops the step inside it.
  int64_t sincePoll = 0;
  auto poll = [&sincePoll](int64_t products) {
    sincePoll += products;
    if (sincePoll < (int64_t{1} << 24)) return;
    sincePoll = 0;
    hostConditionPending();
  };

  // Stationary start: the Toeplitz covariance of x_0 .. x_(p-1).
  const int32_t start = p < n ? p : n;
  for (int32_t t = 0; t < start; ++t) {
    poll(int64_t{t} * t / 2 + t);
    double r = gamma[0];
    const int64_t rt = rowAt(t);
    for (int32_t s = 0; s < t; ++s) {
      const int64_t rs = rowAt(s);
      double c = gamma[t - s];
      for (int32_t k = 0; k < s; ++k) c -= L[rt + k] * L[rs + k];
      L[rt + s] = c / L[rs + s];
      r -= L[rt + s] * L[rt + s];
    }
    if (r <= 0) return;
    det.multiply(r);
    keep(t, det);
    const double root = std::sqrt(r);
    L[rt + t] = root;
    if (mode == 1) sd[t] = root;
    double v = x[t];
    for (int32_t s = 0; s < t; ++s) v -= L[rt + s] * resid[s];
    resid[t] = v / root;
    sum += resid[t] * resid[t];
  }

  double change = 1;
  int32_t t = p;
  // Rows of the band repeat: once q + 1 rows in a row are equal bit for bit, every later row
  // is computed from the same values in the same order, so it equals them too (the factor
  // reached its fixed point in floating point). Counted over rows p + q on, whose entries all
  // come from maAcov.
  int32_t same = 0;
  double lastR = 0;
  // Row t's ring position, stepped with t (one modulo for the pass).
  const int32_t ring = e + 1;
  int32_t slot = p % ring;
  for (; t < n; ++t, slot = slot + 1 == ring ? 0 : slot + 1) {
    // Without an MA side every row past the start is the plain recursion's (a variance of
    // exactly 1, a root of 1, nothing to the left of the diagonal): it is settled at once.
    if (q == 0 || (t >= p + q && change <= 1e-4)) break;
    if (same >= q) break;
    const int32_t first = bandStart(t);
    poll(int64_t{t - first} * (t - first) / 2 + (t - first));
    double r = maAcov[0];
    const int64_t rt = (store ? static_cast<int64_t>(t) * storedRow : static_cast<int64_t>(slot) * rowLength) + e - t;
    auto cell = [&](int32_t s, int64_t rs) {
      const int32_t l = t - s;
      double c = s < p ? cross[l] : maAcov[l];
      // Row s's band starts at or before first (the band's start never falls as t grows).
      for (int32_t k = first; k < s; ++k) c -= L[rt + k] * L[rs + k];
      L[rt + s] = c / L[rs + s];
      r -= L[rt + s] * L[rt + s];
    };
    // Rows first..t-1 in turn: their bases step by stride, and a ring wraps once at most (the
    // band is shorter than the ring): two runs, the second from the ring's start.
    const int32_t firstSlot = slot - (t - first) < 0 ? slot - (t - first) + ring : slot - (t - first);
    int64_t base = store ? static_cast<int64_t>(first) * storedRow : static_cast<int64_t>(firstSlot) * rowLength;
    const int32_t runEnd = store ? t : std::min(t, first + ring - firstSlot);
    int32_t s = first;
    for (; s < runEnd; ++s, base += stride) cell(s, base + e - s);
    for (base = 0; s < t; ++s, base += stride) cell(s, base + e - s);
    if (r <= 0) {
      *ssr = sum;
      return;
    }
    det.multiply(r);
    keep(t, det);
    const double root = std::sqrt(r);
    L[rt + t] = root;
    if (mode == 1) sd[t] = root;
    double v = transformed(t);
    for (int32_t s = first; s < t; ++s) v -= L[rt + s] * resid[s];
    resid[t] = v / root;
    sum += resid[t] * resid[t];
    if (t >= p + q) {
      change = std::fabs(1 - root);
      for (int32_t k = 0; k < q; ++k) {
        const double d = std::fabs(mPoly[k] - L[rt + t - 1 - k]);
        if (d > change) change = d;
      }
    }
    if (t > p + q) {
      // Bit for bit, as memcmp would (a few values: no call).
      const double* now = L + rt + first;
      const double* before = L + rowAt(t - 1) + first - 1;
      bool repeats = true;
      for (int32_t k = 0; k <= q && repeats; ++k)
        repeats = std::bit_cast<uint64_t>(now[k]) == std::bit_cast<uint64_t>(before[k]);
      same = repeats ? same + 1 : 0;
      lastR = r;
    }
  }
  if (q > 0 && same >= q && t < n && !(change <= 1e-4)) {
    // Every later row is row t - 1: its band and root, the same pivot for the determinant.
    const double* row = L + rowAt(t - 1) + (t - 1 - q);
    const double root = row[q];
    for (; t < n; ++t) {
      det.multiply(lastR);
      if (store) std::memcpy(rows + static_cast<int64_t>(t) * storedRow + e - q, row, sizeof(double) * (q + 1));
      keep(t, det);
      if (mode == 1) sd[t] = root;
      double v = transformed(t);
      for (int32_t j = 0; j < q; ++j) v -= row[j] * resid[t - q + j];
      resid[t] = v / root;
      sum += resid[t] * resid[t];
    }
  }
  if (store) {
    storeKey(store, p, q, maCoefs, maLags, maCount, arCoefs, arLags, arCount);
    store[1] = t < n ? t : n;
    store[2] = t < n ? 1 : 0;
    store[0] = 1;
  }
  settled(t, sum, det);
}

}  // namespace qtx
