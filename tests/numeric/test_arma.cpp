// ARMA autocovariances and the exact likelihood, against closed forms and a dense Cholesky
// factorisation of the series' covariance matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "numeric/arma.h"
#include "platform/session/session.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

constexpr double kFailure = -1.7976931348623157e308;

struct Model {
  std::vector<double> arCoefs;
  std::vector<int32_t> arLags;
  std::vector<double> maCoefs;
  std::vector<int32_t> maLags;
};

struct Likelihood {
  double ssr = -1, loglik = 0, logdet = -1;
  std::vector<double> resid, sd;
};

Likelihood exact(const Model& model, const std::vector<double>& x, double* cache = nullptr, double* store = nullptr) {
  const int32_t p = model.arLags.empty() ? 0 : model.arLags.back();
  const int32_t q = model.maLags.empty() ? 0 : model.maLags.back();
  std::vector<double> work(numArmaLikelihoodWork(p, q));
  Likelihood r;
  r.resid.assign(x.size(), 0);
  r.sd.assign(x.size(), 0);
  numArmaExactLikelihood(x.data(), static_cast<int32_t>(x.size()), model.maCoefs.data(), model.maLags.data(),
                         static_cast<int32_t>(model.maLags.size()), model.arCoefs.data(), model.arLags.data(),
                         static_cast<int32_t>(model.arLags.size()), 1, work.data(), r.resid.data(), r.sd.data(),
                         &r.ssr, &r.loglik, &r.logdet, cache, store);
  return r;
}

std::vector<double> series(int n) {
  std::vector<double> x(n);
  uint32_t seed = 2024;
  double prev = 0;
  for (int t = 0; t < n; ++t) {
    seed = seed * 1664525u + 1013904223u;
    prev = 0.6 * prev + ((seed >> 8) / 8388608.0 - 1);
    x[t] = prev;
  }
  return x;
}

// The likelihood from the dense covariance: psi weights give the autocovariances, a plain
// Cholesky factor gives the determinant and the quadratic form.
Likelihood dense(const Model& model, const std::vector<double>& x) {
  const int n = static_cast<int>(x.size());
  const int terms = 4000;
  std::vector<double> psi(terms, 0);
  psi[0] = 1;
  for (int j = 1; j < terms; ++j) {
    double v = 0;
    for (size_t i = 0; i < model.maLags.size(); ++i)
      if (model.maLags[i] == j) v -= model.maCoefs[i];
    for (size_t i = 0; i < model.arLags.size(); ++i)
      if (model.arLags[i] <= j) v += model.arCoefs[i] * psi[j - model.arLags[i]];
    psi[j] = v;
  }
  std::vector<double> gamma(n, 0);
  for (int h = 0; h < n; ++h)
    for (int j = 0; j + h < terms; ++j) gamma[h] += psi[j] * psi[j + h];
  std::vector<double> l(n * n, 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = gamma[i - j];
      for (int k = 0; k < j; ++k) s -= l[i * n + k] * l[j * n + k];
      l[i * n + j] = i == j ? std::sqrt(s) : s / l[j * n + j];
    }
  Likelihood r;
  std::vector<double> z(n);
  r.logdet = 0;
  r.ssr = 0;
  for (int i = 0; i < n; ++i) {
    double s = x[i];
    for (int k = 0; k < i; ++k) s -= l[i * n + k] * z[k];
    z[i] = s / l[i * n + i];
    r.ssr += z[i] * z[i];
    r.logdet += 2 * std::log(l[i * n + i]);
  }
  r.loglik = -0.5 * (r.logdet + n * std::log(r.ssr / n));
  return r;
}

}  // namespace

TEST(Arma, Autocovariances) {
  // AR(1), phi = 0.5: gamma = 4/3, 2/3.
  {
    const double a[] = {0, -0.5}, m[] = {0};
    double gamma[2], maAcov[1], cross[1], system[numArmaAutocovarianceWork(1)];
    EXPECT_EQ(numArmaAutocovariances(1, 0, m, a, gamma, maAcov, cross, system), 2);
    EXPECT_NEAR(gamma[0], 4.0 / 3, 1e-15);
    EXPECT_NEAR(gamma[1], 2.0 / 3, 1e-15);
  }
  // MA(1), theta = 0.5: no linear system, gamma[0] = 1.25.
  {
    const double a[] = {0}, m[] = {0, -0.5};
    double gamma[1], maAcov[2], cross[2], system[numArmaAutocovarianceWork(0)];
    EXPECT_EQ(numArmaAutocovariances(0, 1, m, a, gamma, maAcov, cross, system), 1);
    EXPECT_EQ(maAcov[0], 1.25);
    EXPECT_EQ(maAcov[1], -0.5);
    EXPECT_EQ(gamma[0], 1.25);
    EXPECT_EQ(cross[1], -0.5);
  }
  // ARMA(1, 1), x_t = phi x_(t-1) + e_t - theta e_(t-1).
  {
    const double phi = 0.7, theta = 0.4;
    const double a[] = {0, -phi}, m[] = {0, -theta};
    double gamma[2], maAcov[2], cross[2], system[numArmaAutocovarianceWork(1)];
    EXPECT_EQ(numArmaAutocovariances(1, 1, m, a, gamma, maAcov, cross, system), 2);
    EXPECT_NEAR(gamma[0], (1 + theta * theta - 2 * phi * theta) / (1 - phi * phi), 1e-14);
    EXPECT_NEAR(gamma[1], (1 - phi * theta) * (phi - theta) / (1 - phi * phi), 1e-14);
  }
  // A unit root, or an explosive side, has no stationary autocovariances.
  for (const double phi : {1.0, -1.0, 1.5}) {
    const double a[] = {0, -phi}, m[] = {0};
    double gamma[2], maAcov[1], cross[1], system[numArmaAutocovarianceWork(1)];
    EXPECT_EQ(numArmaAutocovariances(1, 0, m, a, gamma, maAcov, cross, system), 0) << phi;
    EXPECT_EQ(gamma[0], -1) << phi;
  }
}

// Seasonal and subset models of high AR degree, against the sums of products of psi weights
// (truncated where they are below 1e-17), with and without the kept AR side.
TEST(Arma, HighOrderAutocovariancesEqualPsiSums) {
  struct Case {
    std::vector<double> a, m;  // dense, slot 0 unused
  };
  auto product = [](std::vector<std::pair<int, double>> f1, std::vector<std::pair<int, double>> f2) {
    std::vector<double> d1(1, 1.0), d2(1, 1.0);
    for (auto [lag, c] : f1) d1.resize(std::max<size_t>(d1.size(), lag + 1)), d1[lag] = -c;
    for (auto [lag, c] : f2) d2.resize(std::max<size_t>(d2.size(), lag + 1)), d2[lag] = -c;
    std::vector<double> r(d1.size() + d2.size() - 1, 0.0);
    for (size_t i = 0; i < d1.size(); ++i)
      for (size_t j = 0; j < d2.size(); ++j) r[i + j] += d1[i] * d2[j];
    return r;
  };
  const Case cases[] = {
      {product({{1, 0.5}}, {{12, 0.6}}), product({{1, 0.3}}, {{12, 0.4}})},      // (1,0,1)(1,0,1)12
      {product({{1, 0.4}, {2, -0.3}, {3, 0.2}}, {{12, -0.5}, {24, 0.3}}), {1.0}},  // AR(3)(2)12, p = 27
      {product({{1, 0.9}}, {{12, 0.95}}), product({{12, 0.8}}, {})},             // near the unit root
  };
  for (const Case& c : cases) {
    const int32_t p = static_cast<int32_t>(c.a.size()) - 1, q = static_cast<int32_t>(c.m.size()) - 1;
    // psi weights of M(B)/A(B) in the dense convention (A(B) = 1 + a_1 B + ...).
    const int horizon = 20000;
    std::vector<double> psi(horizon, 0.0);
    for (int j = 0; j < horizon; ++j) {
      double v = j == 0 ? 1.0 : (j <= q ? c.m[j] : 0.0);
      for (int k = 1; k <= std::min(j, p); ++k) v -= c.a[k] * psi[j - k];
      psi[j] = v;
    }
    std::vector<double> gamma(p + 1), maAcov(q + 1), cross(q + 1), system(numArmaAutocovarianceWork(p));
    std::vector<double> cache(numArmaSystemCacheWork(p), 0.0);
    for (double* kept : {static_cast<double*>(nullptr), cache.data(), cache.data()}) {
      ASSERT_EQ(numArmaAutocovariances(p, q, c.m.data(), c.a.data(), gamma.data(), maAcov.data(), cross.data(),
                                       system.data(), kept),
                p + 1);
      for (int k = 0; k <= p; ++k) {
        double g = 0;
        for (int j = 0; j + k < horizon; ++j) g += psi[j] * psi[j + k];
        EXPECT_NEAR(gamma[k], g, 1e-10 * std::fabs(psi[0] * g) + 1e-10) << "p " << p << " lag " << k;
      }
    }
  }
}

TEST(Arma, Ar1LikelihoodHasItsClosedForm) {
  const std::vector<double> x = series(60);
  const double phi = 0.5;
  const Likelihood r = exact({{phi}, {1}, {}, {}}, x);
  double ssr = x[0] * x[0] * (1 - phi * phi);
  for (size_t t = 1; t < x.size(); ++t) ssr += (x[t] - phi * x[t - 1]) * (x[t] - phi * x[t - 1]);
  const double logdet = -std::log(1 - phi * phi);
  EXPECT_NEAR(r.resid[0], x[0] / std::sqrt(4.0 / 3), 1e-15);
  EXPECT_NEAR(r.resid[7], x[7] - phi * x[6], 1e-15);
  EXPECT_NEAR(r.ssr, ssr, 1e-12);
  EXPECT_NEAR(r.logdet, logdet, 1e-14);
  EXPECT_NEAR(r.loglik, -0.5 * (logdet + 60 * std::log(ssr / 60)), 1e-12);
  EXPECT_NEAR(r.sd[0], std::sqrt(4.0 / 3), 1e-15);
  EXPECT_EQ(r.sd[5], 1);
}

TEST(Arma, MixedModelsMatchTheDenseCovariance) {
  const std::vector<double> x = series(40);
  const Model models[] = {
      {{}, {}, {0.5}, {1}},                   // MA(1)
      {{0.7}, {1}, {0.4}, {1}},               // ARMA(1, 1)
      {{0.5, -0.3}, {1, 2}, {0.3, 0.5}, {1, 4}},  // subset MA lags
      {{0.4}, {4}, {-0.6}, {1}},              // seasonal AR
  };
  for (const Model& m : models) {
    const Likelihood r = exact(m, x);
    const Likelihood d = dense(m, x);
    EXPECT_NEAR(r.ssr, d.ssr, 1e-9 * d.ssr);
    EXPECT_NEAR(r.logdet, d.logdet, 1e-9);
    EXPECT_NEAR(r.loglik, d.loglik, 1e-9);
  }
}

TEST(Arma, EdgeCases) {
  const std::vector<double> x = series(30);
  // White noise.
  const Likelihood w = exact({}, x);
  double ssr = 0;
  for (double v : x) ssr += v * v;
  EXPECT_NEAR(w.ssr, ssr, 1e-13);
  EXPECT_EQ(w.logdet, 0);
  EXPECT_NEAR(w.loglik, -0.5 * 30 * std::log(ssr / 30), 1e-12);
  EXPECT_EQ(w.resid[3], x[3]);
  // A unit root fails.
  EXPECT_EQ(exact({{1}, {1}, {}, {}}, x).loglik, kFailure);
  // Fewer values than the AR degree: only the stationary start, the Toeplitz determinant.
  const std::vector<double> two = {0.3, -0.8};
  const Likelihood s = exact({{0.5}, {3}, {}, {}}, two);
  const double g0 = 1 / (1 - 0.25);
  EXPECT_NEAR(s.logdet, 2 * std::log(g0), 1e-14);  // gamma(1) = gamma(2) = 0 for lag 3 alone
  EXPECT_NEAR(s.ssr, (0.09 + 0.64) / g0, 1e-14);
  // A vanishing residual sum.
  const std::vector<double> zeros(10, 0);
  EXPECT_EQ(exact({{0.5}, {1}, {}, {}}, zeros).loglik, 1.7976931348623157e308);
}

// A cache handed from call to call (as a fit does over its passes) gives the bits of a fresh
// factorisation: when only the MA side moves, when the AR side moves, when its order changes,
// and after a system that could not be factorised.
TEST(Arma, CachedSystemGivesTheFreshBits) {
  const std::vector<double> x = series(120);
  const std::vector<Model> passes = {
      {{0.5, 0.3}, {1, 12}, {0.4}, {1}},
      {{0.5, 0.3}, {1, 12}, {0.45}, {1}},  // MA only: solved with the kept factors
      {{0.5, 0.3}, {1, 12}, {0.45, 0.2}, {1, 3}},
      {{0.51, 0.3}, {1, 12}, {0.45}, {1}},  // AR moved
      {{0.6}, {2}, {0.45}, {1}},            // smaller AR order
      {{1.0}, {1}, {0.3}, {1}},             // unit root: no usable system
      {{1.0}, {1}, {0.2}, {1}},
      {{0.5, 0.3}, {1, 12}, {0.4}, {1}},
  };
  std::vector<double> cache(numArmaSystemCacheWork(12), 0.0);
  for (size_t i = 0; i < passes.size(); ++i) {
    const Model& m = passes[i];
    const Likelihood fresh = exact(m, x), kept = exact(m, x, cache.data());
    EXPECT_EQ(std::memcmp(&kept.loglik, &fresh.loglik, sizeof(double)), 0) << "pass " << i;
    if (fresh.loglik == kFailure) continue;
    EXPECT_EQ(std::memcmp(&kept.ssr, &fresh.ssr, sizeof(double)), 0) << "pass " << i;
    EXPECT_EQ(std::memcmp(kept.resid.data(), fresh.resid.data(), sizeof(double) * x.size()), 0) << "pass " << i;
  }
}

TEST(Arma, StoredFactorGivesTheFreshBits) {
  // One store through a run of passes: other series under the kept model (shorter, longer once
  // the factor settled, longer before it did), other models, a failure, the model again.
  const std::vector<double> x = series(160);
  std::vector<double> y(x.rbegin(), x.rend());
  const Model settles{{0.5}, {1}, {0.4}, {1}}, slow{{}, {}, {0.97}, {2}}, seasonal{{0.4, 0.3}, {1, 12}, {0.3}, {1}};
  struct Pass {
    Model model;
    const std::vector<double>* data;
    int n;
  };
  const std::vector<Pass> passes = {
      {settles, &x, 100}, {settles, &y, 100}, {settles, &y, 60}, {settles, &x, 160},
      {slow, &x, 30},     {slow, &y, 25},     {slow, &y, 60},    {slow, &x, 60},
      {seasonal, &x, 8},  {seasonal, &y, 8},  {seasonal, &x, 120}, {seasonal, &y, 120},
      {{{1.0}, {1}, {0.3}, {1}}, &x, 50},     {{{1.0}, {1}, {0.3}, {1}}, &y, 50},
      {settles, &y, 160},
  };
  std::vector<double> store(numArmaFactorStoreWork(160, 12, 2), 0.0);
  for (size_t i = 0; i < passes.size(); ++i) {
    const std::vector<double> data(passes[i].data->begin(), passes[i].data->begin() + passes[i].n);
    const Likelihood fresh = exact(passes[i].model, data), kept = exact(passes[i].model, data, nullptr, store.data());
    EXPECT_EQ(std::memcmp(&kept.loglik, &fresh.loglik, sizeof(double)), 0) << "pass " << i;
    if (fresh.loglik == kFailure) continue;
    EXPECT_EQ(std::memcmp(&kept.ssr, &fresh.ssr, sizeof(double)), 0) << "pass " << i;
    EXPECT_EQ(std::memcmp(&kept.logdet, &fresh.logdet, sizeof(double)), 0) << "pass " << i;
    EXPECT_EQ(std::memcmp(kept.resid.data(), fresh.resid.data(), sizeof(double) * data.size()), 0) << "pass " << i;
    EXPECT_EQ(std::memcmp(kept.sd.data(), fresh.sd.data(), sizeof(double) * data.size()), 0) << "pass " << i;
  }
}

namespace {

// The band factor row by row over the whole series, with no early end (the recursion as
// written, in the same order of operations): the bits the likelihood must give however it gets
// to the end.
Likelihood everyRow(const Model& model, const std::vector<double>& x) {
  const int32_t n = static_cast<int32_t>(x.size());
  const int32_t p = model.arLags.empty() ? 0 : model.arLags.back();
  const int32_t q = model.maLags.empty() ? 0 : model.maLags.back();
  std::vector<double> m(q + 1, 0.0), a(p + 1, 0.0), gamma(p + 1), maAcov(q + 1), cross(q + 1);
  std::vector<double> system(numArmaAutocovarianceWork(p));
  for (size_t i = 0; i < model.maLags.size(); ++i) m[model.maLags[i]] = -model.maCoefs[i];
  for (size_t i = 0; i < model.arLags.size(); ++i) a[model.arLags[i]] = -model.arCoefs[i];
  numArmaAutocovariances(p, q, m.data(), a.data(), gamma.data(), maAcov.data(), cross.data(), system.data());
  std::vector<std::vector<double>> L(n, std::vector<double>(n, 0.0));
  auto bandStart = [p, q](int32_t t) { return t < p ? 0 : t - std::min(t, q); };
  Likelihood out;
  out.resid.assign(n, 0);
  out.sd.assign(n, 0);
  double h = 1, sum = 0;
  int32_t k16 = 0;
  for (int32_t t = 0; t < n; ++t) {
    const int32_t first = t < p ? 0 : bandStart(t);
    double r = t < p ? gamma[0] : maAcov[0];
    for (int32_t s = first; s < t; ++s) {
      double c = t < p ? gamma[t - s] : (s < p ? cross[t - s] : maAcov[t - s]);
      const int32_t from = t < p ? 0 : std::max(first, bandStart(s));
      for (int32_t k = from; k < s; ++k) c -= L[t][k] * L[s][k];
      L[t][s] = c / L[s][s];
      r -= L[t][s] * L[t][s];
    }
    h *= r;
    while (std::fabs(h) >= 1) h *= 0.0625, ++k16;
    while (std::fabs(h) < 0.0625) h *= 16, --k16;
    L[t][t] = std::sqrt(r);
    out.sd[t] = L[t][t];
    double v = x[t];
    if (t >= p)
      for (size_t i = 0; i < model.arLags.size(); ++i) v -= model.arCoefs[i] * x[t - model.arLags[i]];
    for (int32_t s = first; s < t; ++s) v -= L[t][s] * out.resid[s];
    out.resid[t] = v / L[t][t];
    sum += out.resid[t] * out.resid[t];
  }
  out.ssr = sum;
  out.logdet = std::log(h) + k16 * 2.772588722239781;
  out.loglik = -0.5 * (out.logdet + n * std::log(sum / n));
  return out;
}

}  // namespace

// Models whose factor reaches its fixed point early, late or not at all within the series, and
// a pure AR model: the likelihood equals the row-by-row recursion bit for bit.
TEST(Arma, FactorFixedPointGivesTheBitsOfEveryRow) {
  const std::vector<double> x = series(1500);
  const Model models[] = {
      {{}, {}, {0.5}, {1}},                          // MA(1), fixed after some 40 rows
      {{0.6, -0.2}, {1, 2}, {0.3, -0.25}, {1, 3}},   // ARMA(2, 3) with a gap
      {{0.5}, {1}, {0.6}, {12}},                     // seasonal MA
      {{}, {}, {0.995}, {1}},                        // near the unit root: not fixed by 1,500
      {{0.5, 0.2, -0.1}, {1, 2, 3}, {}, {}},         // AR(3)
  };
  for (size_t i = 0; i < std::size(models); ++i) {
    const Likelihood r = exact(models[i], x), d = everyRow(models[i], x);
    EXPECT_EQ(std::memcmp(&r.ssr, &d.ssr, sizeof(double)), 0) << "model " << i << ": " << r.ssr << " " << d.ssr;
    EXPECT_EQ(std::memcmp(&r.logdet, &d.logdet, sizeof(double)), 0) << "model " << i;
    EXPECT_EQ(std::memcmp(&r.loglik, &d.loglik, sizeof(double)), 0) << "model " << i;
    EXPECT_EQ(std::memcmp(r.resid.data(), d.resid.data(), sizeof(double) * x.size()), 0) << "model " << i;
    EXPECT_EQ(std::memcmp(r.sd.data(), d.sd.data(), sizeof(double) * x.size()), 0) << "model " << i;
  }
}

// A seasonal MA at a long season makes one likelihood seconds of work (a band of 2,000 lags):
// the host is polled inside it, and an interrupt asked for stops the step there.
TEST(Arma, AnInterruptStopsALongSeasonalLikelihoodInsideIt) {
  const std::vector<double> x = series(6000);
  const Model model{{}, {}, {0.4, 0.3}, {1000, 2000}};
  test::TestSession host;
  bool finished = false;
  const int rc = host.runAsStep([&] {
    platform::Session::current()->interruptAfterPolls(1);
    (void)exact(model, x);
    finished = true;
  });
  EXPECT_FALSE(finished);
  EXPECT_NE(rc, 0);
  EXPECT_NE(host.log().find("interrupted"), std::string::npos) << host.log();
}
