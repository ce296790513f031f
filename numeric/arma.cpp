#include "numeric/arma.h"

#include <cmath>
#include <algorithm>
#include <bit>
#include <cstring>


namespace qtx {
namespace {

constexpr double kDblMax = 1.7976931348623157e308;
constexpr double kTiny = 1.491668147e-154;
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

namespace {

// One likelihood pass, stepped a row of the factor at a time: two passes over the same series
// can then run their rows in turn, each one's divisions and roots waiting while the other's run.
// Every value is computed as by a pass alone, in the same order.
struct ArmaPass {
  ArmaPass(const double* x_, int32_t n_, const double* maCoefs_, const int32_t* maLags_, int32_t maCount_,
           const double* arCoefs_, const int32_t* arLags_, int32_t arCount_, int32_t mode_, double* work_,
           double* resid_, double* sd_, double* ssr_, double* loglik_, double* logdet_, double* cache_, double* store_)
      : x(x_), n(n_), maCoefs(maCoefs_), maLags(maLags_), maCount(maCount_), arCoefs(arCoefs_), arLags(arLags_),
        arCount(arCount_), mode(mode_), work(work_), resid(resid_), sd(sd_), ssr(ssr_), loglik(loglik_),
        logdet(logdet_), cache(cache_), store(store_) {}

  const double* x;
  int32_t n;
  const double* maCoefs;
  const int32_t* maLags;
  int32_t maCount;
  const double* arCoefs;
  const int32_t* arLags;
  int32_t arCount;
  int32_t mode;
  double* work;
  double* resid;
  double* sd;
  double* ssr;
  double* loglik;
  double* logdet;
  double* cache;
  double* store;

  int32_t p = 0, q = 0, e = 0;
  int32_t storedRow = 0, rowLength = 0, ring = 0, slot = 0, start = 0, t = 0, same = 0;
  int64_t stride = 0;
  double* rows = nullptr;
  double* mPoly = nullptr;
  double* gamma = nullptr;
  double* cross = nullptr;
  double* maAcov = nullptr;
  double* L = nullptr;
  double sum = 0, change = 1, lastR = 0;
  Determinant det;

  int32_t bandStart(int32_t u) const { return u < p ? 0 : u - (u < q ? u : q); }
  // The transformed series w_t = A(B) x_t, t >= p, has the covariances of the MA part.
  double transformed(int32_t u) const {
    double w = x[u];
    for (int32_t i = 0; i < arCount; ++i) w -= arCoefs[i] * x[u - arLags[i]];
    return w;
  }
  // L(t, s) is L[rowAt(t) + s]: one ring position a row (row base plus e - t), not one a term.
  int64_t rowAt(int32_t u) const {
    return (store ? static_cast<int64_t>(u) * storedRow : static_cast<int64_t>(u % (e + 1)) * rowLength) + e - u;
  }
  // With a store, each row keeps the determinant reached with it.
  void keep(int32_t u) {
    if (!store) return;
    double* row = rows + static_cast<int64_t>(u) * storedRow;
    row[e + 1] = det.h;
    row[e + 2] = det.k;
  }
  void settled(int32_t u, double total, const Determinant& d) {
    // Once the factor has settled, the plain residual recursion. The transformed series goes
    // into resid first, one AR term at a time over every step (each step's terms still taken
    // in order); the recursion then replaces it step by step.
    for (int32_t w = u; w < n; ++w) resid[w] = x[w];
    for (int32_t i = 0; i < arCount; ++i) {
      const double c = arCoefs[i];
      const int32_t l = arLags[i];
      for (int32_t w = u; w < n; ++w) resid[w] -= c * x[w - l];
    }
    for (; u < n; ++u) {
      double v = resid[u];
      for (int32_t i = 0; i < maCount; ++i) v += maCoefs[i] * resid[u - maLags[i]];
      resid[u] = v;
      if (mode == 1) sd[u] = 1;
      total += v * v;
    }
    *ssr = total;
    *logdet = d.log();
    *loglik = (n > 0 && total / n > kTiny) ? -0.5 * (*logdet + n * std::log(total / n)) : kDblMax;
  }

  // The degrees, the white-noise and stored-factor passes, the autocovariances: true when the
  // factor's rows are to be made (t = 0), false when the pass is over.
  bool begin();
  // Row t of the stationary start (t < start): false when the pass failed.
  bool startRow();
  // Row t of the band: 1 made, 0 the band is left (finish follows), -1 the pass failed.
  int32_t bandRow();
  void finish();
};

bool ArmaPass::begin() {
  p = arCount > 0 ? arLags[arCount - 1] : 0;
  q = maCount > 0 ? maLags[maCount - 1] : 0;
  e = p > q ? p : q;

  if (e == 0) {
    double s = 0;
    for (int32_t u = 0; u < n; ++u) {
      resid[u] = x[u];
      s += x[u] * x[u];
      if (mode == 1) sd[u] = 1;
    }
    *ssr = s;
    *logdet = 0;
    *loglik = s != 0 ? -0.5 * n * std::log(s / n) : kDblMax;
    return false;
  }

  *loglik = -kDblMax;
  storedRow = e + 3;
  rows = store ? store + kStoreHead + 2 * (maCount + arCount) : nullptr;
  // A series under the model of the stored factor, within its rows (or past its settling):
  // the factor's rows are used as they are, with the same arithmetic as when they were made.
  if (store && storeHolds(store, p, q, maCoefs, maLags, maCount, arCoefs, arLags, arCount) &&
      (store[2] != 0 || n <= store[1])) {
    const int32_t made = std::min(n, static_cast<int32_t>(store[1]));
    double total = 0;
    *ssr = 0;
    for (int32_t u = 0; u < made; ++u) {
      const double* row = rows + static_cast<int64_t>(u) * storedRow + e - u;
      const int32_t first = bandStart(u);
      const double root = row[u];
      if (mode == 1) sd[u] = root;
      double v = u < p ? x[u] : transformed(u);
      for (int32_t w = first; w < u; ++w) v -= row[w] * resid[w];
      resid[u] = v / root;
      total += resid[u] * resid[u];
    }
    Determinant d;
    if (made > 0) {
      const double* last = rows + static_cast<int64_t>(made - 1) * storedRow;
      d.h = last[e + 1];
      d.k = static_cast<int32_t>(last[e + 2]);
    }
    settled(made, total, d);
    return false;
  }
  if (store) store[0] = 0;

  mPoly = work;
  double* aPoly = mPoly + q + 1;
  gamma = aPoly + p + 1;
  cross = gamma + p + 1;
  maAcov = cross + q + 1;
  double* scratch = maAcov + q + 1;
  for (int32_t i = 0; i <= q; ++i) mPoly[i] = 0;
  for (int32_t i = 0; i <= p; ++i) aPoly[i] = 0;
  for (int32_t i = 0; i < maCount; ++i) mPoly[maLags[i]] = -maCoefs[i];
  for (int32_t i = 0; i < arCount; ++i) aPoly[arLags[i]] = -arCoefs[i];
  numArmaAutocovariances(p, q, mPoly, aPoly, gamma, maAcov, cross, scratch, cache);
  if (p > 0 && !(gamma[0] > 0)) return false;

  // Factor rows live in a ring of e+1 rows (or, with a store, one row a step there); row t keeps
  // L(t, t-e .. t), the diagonal at e. Rows in turn step their base by stride.
  rowLength = e + 2;
  L = store ? rows : scratch;
  stride = store ? storedRow : rowLength;
  sum = 0;
  *ssr = 0;
  // Stationary start: the Toeplitz covariance of x_0 .. x_(p-1).
  start = p < n ? p : n;
  t = 0;
  return true;
}

bool ArmaPass::startRow() {
  double r = gamma[0];
  const int64_t rt = rowAt(t);
  for (int32_t s = 0; s < t; ++s) {
    const int64_t rs = rowAt(s);
    double c = gamma[t - s];
    for (int32_t k = 0; k < s; ++k) c -= L[rt + k] * L[rs + k];
    L[rt + s] = c / L[rs + s];
    r -= L[rt + s] * L[rt + s];
  }
  if (r <= 0) return false;
  det.multiply(r);
  keep(t);
  const double root = std::sqrt(r);
  L[rt + t] = root;
  if (mode == 1) sd[t] = root;
  double v = x[t];
  for (int32_t s = 0; s < t; ++s) v -= L[rt + s] * resid[s];
  resid[t] = v / root;
  sum += resid[t] * resid[t];
  if (++t == start) {
    // The band from row p on (rows are counted from p even when the series is shorter).
    t = p;
    ring = e + 1;
    slot = p % ring;
  }
  return true;
}

int32_t ArmaPass::bandRow() {
  // Rows of the band repeat: once q + 1 rows in a row are equal bit for bit, every later row
  // is computed from the same values in the same order, so it equals them too (the factor
  // reached its fixed point in floating point). Counted over rows p + q on, whose entries all
  // come from maAcov.
  if (t >= n) return 0;
  // Without an MA side every row past the start is the plain recursion's (a variance of
  // exactly 1, a root of 1, nothing to the left of the diagonal): it is settled at once.
  if (q == 0 || (t >= p + q && change <= 1e-4)) return 0;
  if (same >= q) return 0;
  const int32_t first = bandStart(t);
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
    return -1;
  }
  det.multiply(r);
  keep(t);
  const double root = std::sqrt(r);
  L[rt + t] = root;
  if (mode == 1) sd[t] = root;
  double v = transformed(t);
  for (int32_t u = first; u < t; ++u) v -= L[rt + u] * resid[u];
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
  ++t;
  slot = slot + 1 == ring ? 0 : slot + 1;
  return 1;
}

void ArmaPass::finish() {
  if (q > 0 && same >= q && t < n && !(change <= 1e-4)) {
    // Every later row is row t - 1: its band and root, the same pivot for the determinant.
    const double* row = L + rowAt(t - 1) + (t - 1 - q);
    const double root = row[q];
    for (; t < n; ++t) {
      det.multiply(lastR);
      if (store) std::memcpy(rows + static_cast<int64_t>(t) * storedRow + e - q, row, sizeof(double) * (q + 1));
      keep(t);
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

}  // namespace

void numArmaExactLikelihood(const double* x, int32_t n, const double* maCoefs, const int32_t* maLags, int32_t maCount,
                            const double* arCoefs, const int32_t* arLags, int32_t arCount, int32_t mode, double* work,
                            double* resid, double* sd, double* ssr, double* loglik, double* logdet,
                            double* cache, double* store) {
  ArmaPass a(x, n, maCoefs, maLags, maCount, arCoefs, arLags, arCount, mode, work, resid, sd, ssr, loglik, logdet,
             cache, store);
  if (!a.begin()) return;
  while (a.t < a.start)
    if (!a.startRow()) return;
  if (a.start == 0) {
    a.t = a.p;
    a.ring = a.e + 1;
    a.slot = a.p % a.ring;
  }
  for (;;) {
    const int32_t k = a.bandRow();
    if (k < 0) return;
    if (k == 0) break;
  }
  a.finish();
}

void numArmaExactLikelihoodPair(const double* x, int32_t n, const double* const maCoefs[2], const int32_t* maLags,
                                int32_t maCount, const double* const arCoefs[2], const int32_t* arLags,
                                int32_t arCount, double* const work[2], double* const resid[2], double ssr[2],
                                double loglik[2], double logdet[2], double* cache) {
  ArmaPass a[2] = {
      ArmaPass(x, n, maCoefs[0], maLags, maCount, arCoefs[0], arLags, arCount, 0, work[0], resid[0], nullptr, &ssr[0],
               &loglik[0], &logdet[0], cache, nullptr),
      ArmaPass(x, n, maCoefs[1], maLags, maCount, arCoefs[1], arLags, arCount, 0, work[1], resid[1], nullptr, &ssr[1],
               &loglik[1], &logdet[1], cache, nullptr),
  };
  bool live[2], band[2];
  for (int32_t i = 0; i < 2; ++i) live[i] = a[i].begin();
  for (bool any = true; any;) {
    any = false;
    for (int32_t i = 0; i < 2; ++i)
      if (live[i] && a[i].t < a[i].start) {
        any = true;
        live[i] = a[i].startRow();
      }
  }
  for (int32_t i = 0; i < 2; ++i) {
    if (live[i] && a[i].start == 0) {
      a[i].t = a[i].p;
      a[i].ring = a[i].e + 1;
      a[i].slot = a[i].p % a[i].ring;
    }
    band[i] = live[i];
  }
  for (bool any = true; any;) {
    any = false;
    for (int32_t i = 0; i < 2; ++i)
      if (band[i]) {
        const int32_t k = a[i].bandRow();
        any = any || k > 0;
        if (k <= 0) band[i] = false;
        if (k < 0) live[i] = false;
      }
  }
  for (int32_t i = 0; i < 2; ++i)
    if (live[i]) a[i].finish();
}

}  // namespace qtx
