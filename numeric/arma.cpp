#include "numeric/arma.h"

#include <cmath>
#include <cstring>

#include "numeric/decomp.h"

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
  for (int32_t i = 0; i <= q; ++i) {
    double s = 0;
    for (int32_t j = 0; j <= q - i; ++j) s += mm(i + j) * mm(j);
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
    double s = j <= p ? aa(j) : 0;
    const int32_t top = j - 1 < p ? j - 1 : p;
    for (int32_t k = 1; k <= top; ++k) s += aa(k) * cross[q - (j - k)];
    cross[q - j] = mm(j) - s;
  }
  for (int32_t j = 0; j <= q; ++j) {
    double s = 0;
    for (int32_t k = 0; k <= q - j; ++k) s += mm(j + k) * cross[q - k];
    cross[j] = s;
  }

  const int32_t size = p + 1;
  double* rhs = system + size * size;
  for (int32_t r = 0; r < size; ++r) rhs[r] = r <= q ? cross[r] : 0;
  gamma[0] = -1;
  // The cache: 1 + the factorisation's code (0: empty), p, a[1..p], the factors, their work.
  double* key = cache ? cache + 2 : nullptr;
  double* matrix = cache ? key + size : system;
  double* lu = cache ? matrix + size * size : rhs + size;
  int32_t code;
  if (cache && cache[0] != 0 && cache[1] == p && std::memcmp(key + 1, a + 1, sizeof(double) * p) == 0) {
    code = static_cast<int32_t>(cache[0]) - 1;
    if (code != 0) return code;
    numLuSolve(matrix, rhs, size, 1, lu, 1);
  } else {
    for (int32_t r = 0; r < size; ++r) {
      matrix[r * size] = aa(r);
      for (int32_t c = 1; c < size; ++c)
        matrix[r * size + c] = (r + c <= p ? aa(r + c) : 0) + (r >= c ? aa(r - c) : 0);
    }
    code = numLuSolve(matrix, rhs, size, 1, lu, 0);
    if (cache) {
      cache[0] = 1 + code;
      cache[1] = p;
      std::memcpy(key + 1, a + 1, sizeof(double) * p);
    }
    if (code != 0) return code;
  }
  for (int32_t r = 0; r < size; ++r) gamma[r] = rhs[r];
  return size;
}

void numArmaExactLikelihood(const double* x, int32_t n, const double* maCoefs, const int32_t* maLags, int32_t maCount,
                            const double* arCoefs, const int32_t* arLags, int32_t arCount, int32_t mode, double* work,
                            double* resid, double* sd, double* ssr, double* loglik, double* logdet,
                            double* cache) {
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
  *loglik = -kDblMax;
  numArmaAutocovariances(p, q, mPoly, aPoly, gamma, maAcov, cross, scratch, cache);
  if (p > 0 && !(gamma[0] > 0)) return;

  // Factor rows live in a ring of e+1 rows; row t keeps L(t, t-e .. t), the diagonal at e.
  const int32_t rowLength = e + 2;
  // L(t, s) is scratch[rowAt(t) + s]: one ring position a row, not one a term.
  auto rowAt = [e, rowLength](int32_t t) { return static_cast<int64_t>(t % (e + 1)) * rowLength + e - t; };
  auto bandStart = [p, q](int32_t t) { return t < p ? 0 : t - (t < q ? t : q); };

  double sum = 0;
  *ssr = 0;
  Determinant det;

  // Stationary start: the Toeplitz covariance of x_0 .. x_(p-1).
  const int32_t start = p < n ? p : n;
  for (int32_t t = 0; t < start; ++t) {
    double r = gamma[0];
    const int64_t rt = rowAt(t);
    for (int32_t s = 0; s < t; ++s) {
      const int64_t rs = rowAt(s);
      double c = gamma[t - s];
      for (int32_t k = 0; k < s; ++k) c -= scratch[rt + k] * scratch[rs + k];
      scratch[rt + s] = c / scratch[rs + s];
      r -= scratch[rt + s] * scratch[rt + s];
    }
    if (r <= 0) return;
    det.multiply(r);
    const double root = std::sqrt(r);
    scratch[rt + t] = root;
    if (mode == 1) sd[t] = root;
    double v = x[t];
    for (int32_t s = 0; s < t; ++s) v -= scratch[rt + s] * resid[s];
    resid[t] = v / root;
    sum += resid[t] * resid[t];
  }

  // The transformed series w_t = A(B) x_t, t >= p, has the covariances of the MA part.
  auto transformed = [&](int32_t t) {
    double w = x[t];
    for (int32_t i = 0; i < arCount; ++i) w -= arCoefs[i] * x[t - arLags[i]];
    return w;
  };
  double change = 1;
  int32_t t = p;
  for (; t < n; ++t) {
    if (q > 0 && t >= p + q && change <= 1e-4) break;
    const int32_t first = bandStart(t);
    double r = maAcov[0];
    const int64_t rt = rowAt(t);
    for (int32_t s = first; s < t; ++s) {
      const int64_t rs = rowAt(s);
      const int32_t l = t - s;
      double c = s < p ? cross[l] : maAcov[l];
      const int32_t from = first > bandStart(s) ? first : bandStart(s);
      for (int32_t k = from; k < s; ++k) c -= scratch[rt + k] * scratch[rs + k];
      scratch[rt + s] = c / scratch[rs + s];
      r -= scratch[rt + s] * scratch[rt + s];
    }
    if (r <= 0) {
      *ssr = sum;
      return;
    }
    det.multiply(r);
    const double root = std::sqrt(r);
    scratch[rt + t] = root;
    if (mode == 1) sd[t] = root;
    double v = transformed(t);
    for (int32_t s = first; s < t; ++s) v -= scratch[rt + s] * resid[s];
    resid[t] = v / root;
    sum += resid[t] * resid[t];
    if (q > 0 && t >= p + q) {
      change = std::fabs(1 - root);
      for (int32_t k = 0; k < q; ++k) {
        const double d = std::fabs(mPoly[k] - scratch[rt + t - 1 - k]);
        if (d > change) change = d;
      }
    }
  }
  // Once the factor has settled, the plain residual recursion.
  for (; t < n; ++t) {
    double v = transformed(t);
    for (int32_t i = 0; i < maCount; ++i) v += maCoefs[i] * resid[t - maLags[i]];
    resid[t] = v;
    if (mode == 1) sd[t] = 1;
    sum += v * v;
  }

  *ssr = sum;
  *logdet = det.log();
  *loglik = (n > 0 && sum / n > kTiny) ? -0.5 * (*logdet + n * std::log(sum / n)) : kDblMax;
}

}  // namespace qtx
