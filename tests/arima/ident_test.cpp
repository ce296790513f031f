// Identification kernels: MINIC, SCAN and ESACF cells against brute-force rebuilds, their
// pattern and order rules on hand-made tables, order recovery on simulated ARMA series, and
// the shared autocovariances.
#include <random>

#include "arima/ident.h"
#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

using Table = std::vector<double>;
const double M = kMissing;

// Least squares of y on the columns of X by the normal equations (Gaussian elimination).
bool leastSquares(const std::vector<Vec>& X, const Vec& y, Vec& b, double& sse) {
  const size_t k = X.size(), n = y.size();
  std::vector<Vec> A(k, Vec(k + 1, 0.0));
  for (size_t i = 0; i < k; ++i) {
    for (size_t j = 0; j < k; ++j)
      for (size_t t = 0; t < n; ++t) A[i][j] += X[i][t] * X[j][t];
    for (size_t t = 0; t < n; ++t) A[i][k] += X[i][t] * y[t];
  }
  for (size_t c = 0; c < k; ++c) {
    size_t piv = c;
    for (size_t r = c + 1; r < k; ++r)
      if (std::fabs(A[r][c]) > std::fabs(A[piv][c])) piv = r;
    std::swap(A[c], A[piv]);
    if (std::fabs(A[c][c]) < 1e-300) return false;
    for (size_t r = 0; r < k; ++r) {
      if (r == c) continue;
      const double f = A[r][c] / A[c][c];
      for (size_t j = c; j <= k; ++j) A[r][j] -= f * A[c][j];
    }
  }
  b.assign(k, 0);
  for (size_t i = 0; i < k; ++i) b[i] = A[i][k] / A[i][i];
  sse = 0;
  for (size_t t = 0; t < n; ++t) {
    double r = y[t];
    for (size_t i = 0; i < k; ++i) r -= b[i] * X[i][t];
    sse += r * r;
  }
  return true;
}

Vec simulateArma(int n, double phi, double theta, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> e;
  Vec y(n + 100);
  double prev = 0, prevE = 0;
  for (auto& v : y) {
    const double a = e(rng);
    v = phi * prev + a + theta * prevE;
    prev = v;
    prevE = a;
  }
  return Vec(y.begin() + 100, y.end());
}

TEST(IdentAutocovariances, DivisorsAndCorrelations) {
  // Complete data divide every lag by n; a gap divides each lag by its own pair count.
  Vec x = {1, 2, 3, 4, 5};
  Vec acov(3);
  std::vector<int32_t> pairs(3);
  double mean = 0;
  EXPECT_EQ(identAutocovariances(x.data(), 5, 2, &mean, acov.data(), pairs.data()), 5);
  EXPECT_DOUBLE_EQ(mean, 3);
  EXPECT_DOUBLE_EQ(acov[0], 10.0 / 5);
  EXPECT_DOUBLE_EQ(acov[1], (-2 * -1 + -1 * 0 + 0 * 1 + 1 * 2) / 5.0);
  EXPECT_DOUBLE_EQ(acov[2], (-2 * 0 + -1 * 1 + 0 * 2) / 5.0);
  Vec g = {1, M, 3, 4, 6};
  EXPECT_EQ(identAutocovariances(g.data(), 5, 1, &mean, acov.data(), pairs.data()), 4);
  EXPECT_DOUBLE_EQ(mean, 3.5);
  EXPECT_EQ(pairs[1], 2);
  EXPECT_DOUBLE_EQ(acov[1], (-0.5 * 0.5 + 0.5 * 2.5) / 2);
  // One present value: nothing is computed.
  Vec one = {M, 2, M};
  acov[0] = 7;
  EXPECT_EQ(identAutocovariances(one.data(), 3, 1, &mean, acov.data(), pairs.data()), 1);
  EXPECT_EQ(acov[0], 7);

  Vec y = readSeries("lh.txt");
  Vec acf(2), se(2);
  ASSERT_EQ(identAutocorrelations(y.data(), static_cast<int32_t>(y.size()), 1, &mean, acov.data(), pairs.data(),
                                  acf.data(), se.data()),
            CorrelationStatus::kDone);
  EXPECT_DOUBLE_EQ(se[1], 1 / std::sqrt(48.0));
  Vec flat(10, 2.0);
  EXPECT_EQ(identAutocorrelations(flat.data(), 10, 1, &mean, acov.data(), pairs.data(), acf.data(), se.data()),
            CorrelationStatus::kNoVariance);

  EXPECT_TRUE(numIsNonFinite(identGuardedRatio(M, 1)));
  EXPECT_TRUE(numIsNonFinite(identGuardedRatio(1, 0)));
  EXPECT_TRUE(numIsNonFinite(identGuardedRatio(0, 0.0)));
  EXPECT_EQ(identGuardedRatio(0, 1e-300), 0);
  EXPECT_EQ(identGuardedRatio(1e300, 1e-300), 1.3407807929942596e154);
  EXPECT_EQ(identGuardedRatio(-1e300, 1e-300), -1.3407807929942596e154);
}

// MINIC brute force: every cell regressed directly on the kernel's long-AR residuals.
TEST(IdentMinic, CellsEqualDirectRegressions) {
  underStep([](HostPool*) {
    for (bool withGap : {false, true}) {
      Vec y = simulateArma(120, 0.5, 0.4, 3);
      if (withGap) y[60] = kMissing;
      MinicWorkspace w;
      ASSERT_EQ(identMinicWorkspace(1, 120, 2, 5, 0, 3, 0, 3, &w), OrderTableStatus::kDone);
      int32_t missingCells = -1;
      ASSERT_EQ(identMinic(y.data(), 120, nullptr, 0, &w, &missingCells), OrderTableStatus::kDone);
      const int32_t u = w.longArOrder;
      ASSERT_GE(u, 2);
      const double* z = w.series;  // centred
      const double* e = w.residuals;
      int expectedMissing = 0;
      for (int p = 0; p <= 3; ++p)
        for (int q = 0; q <= 3; ++q) {
          const double cell = w.table[p * 4 + q];
          if (p > u && q > 0) {
            EXPECT_TRUE(numIsNonFinite(cell));
            ++expectedMissing;
            continue;
          }
          std::vector<Vec> X(p + q);
          Vec target;
          const int start = u + std::max(p, q);
          for (int t = start; t < 120; ++t) {
            bool complete = !numIsNonFinite(z[t]);
            for (int i = 1; i <= q; ++i) complete &= !numIsNonFinite(e[t - i]);
            for (int i = 1; i <= p; ++i) complete &= !numIsNonFinite(z[t - i]);
            if (!complete) continue;
            for (int i = 1; i <= q; ++i) X[i - 1].push_back(e[t - i]);
            for (int i = 1; i <= p; ++i) X[q + i - 1].push_back(z[t - i]);
            target.push_back(z[t]);
          }
          Vec b;
          double sse;
          ASSERT_TRUE(leastSquares(X, target, b, sse));
          const double D = std::max(p, q) + static_cast<double>(target.size()) + u;
          const double expected = std::log(sse / D) + (p + q) * std::log(D) / D;
          EXPECT_NEAR(cell, expected, 1e-10) << p << "," << q << (withGap ? " gap" : "");
        }
      EXPECT_EQ(missingCells, expectedMissing);
      (void)identMinicWorkspace(0, 0, 0, 0, 0, 0, 0, 0, &w);
    }
  });
}

TEST(IdentMinic, SingleCellAndBounds) {
  underStep([](HostPool*) {
    Vec y = simulateArma(40, 0.3, 0, 5);
    MinicWorkspace w;
    ASSERT_EQ(identMinicWorkspace(1, 40, 0, 0, 0, 0, 0, 0, &w), OrderTableStatus::kDone);
    int32_t missingCells = -1;
    ASSERT_EQ(identMinic(y.data(), 40, nullptr, 0, &w, &missingCells), OrderTableStatus::kDone);
    EXPECT_EQ(missingCells, 0);
    double mean = 0, s = 0;
    for (double v : y) mean += v / 40;
    for (double v : y) s += (v - mean) * (v - mean);
    EXPECT_NEAR(w.table[0], std::log(s / 40), 1e-12);
    (void)identMinicWorkspace(0, 0, 0, 0, 0, 0, 0, 0, &w);

    // n = pMax + qMax + pMin + 2 passes; one less is too short and leaves the table missing.
    ASSERT_EQ(identMinicWorkspace(1, 40, 1, 2, 1, 3, 0, 2, &w), OrderTableStatus::kDone);
    EXPECT_EQ(identMinic(y.data(), 3 + 2 + 1 + 2, nullptr, 0, &w, &missingCells), OrderTableStatus::kDone);
    EXPECT_EQ(identMinic(y.data(), 3 + 2 + 1 + 1, nullptr, 0, &w, &missingCells), OrderTableStatus::kTooShort);
    for (int i = 0; i < w.cellCount; ++i) EXPECT_TRUE(numIsNonFinite(w.table[i]));
    const int32_t badLag[1] = {0};
    EXPECT_EQ(identMinic(y.data(), 40, badLag, 1, &w, &missingCells), OrderTableStatus::kBadLags);
    (void)identMinicWorkspace(0, 0, 0, 0, 0, 0, 0, 0, &w);
  });
}

// The smallest squared canonical correlation of a 1- or 2-dimensional cell, computed directly.
double scanLambda(const Vec& y, int m, int j) {
  const int n = static_cast<int>(y.size());
  const int k = m + 1;
  double A11[2][2] = {}, A22[2][2] = {}, A12[2][2] = {};
  for (int t = m + j + 1; t < n; ++t)
    for (int a = 0; a < k; ++a)
      for (int b = 0; b < k; ++b) {
        A11[a][b] += y[t - a] * y[t - b];
        A22[a][b] += y[t - j - 1 - a] * y[t - j - 1 - b];
        A12[a][b] += y[t - a] * y[t - j - 1 - b];
      }
  if (k == 1) return A12[0][0] * A12[0][0] / (A11[0][0] * A22[0][0]);
  auto inv = [](double A[2][2], double out[2][2]) {
    const double d = A[0][0] * A[1][1] - A[0][1] * A[1][0];
    out[0][0] = A[1][1] / d, out[1][1] = A[0][0] / d, out[0][1] = -A[0][1] / d, out[1][0] = -A[1][0] / d;
  };
  double I11[2][2], I22[2][2], B[2][2] = {}, T[2][2] = {};
  inv(A11, I11);
  inv(A22, I22);
  // B = A11^-1 A12 A22^-1 A12'
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) T[a][b] += A12[a][c] * I22[c][b];
  double U[2][2] = {};
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) U[a][b] += T[a][c] * A12[b][c];
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) B[a][b] += I11[a][c] * U[c][b];
  const double tr = B[0][0] + B[1][1], det = B[0][0] * B[1][1] - B[0][1] * B[1][0];
  return (tr - std::sqrt(tr * tr - 4 * det)) / 2;
}

TEST(IdentScan, EigenvaluesAndOrderRecovery) {
  underStep([](HostPool*) {
    Vec y = simulateArma(500, 0.6, 0.5, 7);
    ScanWorkspace w;
    ASSERT_EQ(identScanWorkspace(1, 500, 0.05, 0, 4, 0, 4, 5, &w), OrderTableStatus::kDone);
    int32_t missingCells = -1;
    ASSERT_EQ(identScan(y.data(), 500, nullptr, 0, 1, &w, &missingCells), OrderTableStatus::kDone);
    EXPECT_EQ(missingCells, 0);
    Vec centred = y;
    double mean = 0;
    for (double v : y) mean += v / 500;
    for (double& v : centred) v -= mean;
    for (int m = 0; m <= 1; ++m)
      for (int j = 0; j <= 4; ++j)
        EXPECT_NEAR(w.eigenvalues[m * 5 + j], scanLambda(centred, m, j), 1e-10) << m << "," << j;
    // j = 0 cells: variance factor 1 over nObs - m.
    EXPECT_NEAR(w.variances[1 * 5 + 0], 1.0 / (500 - 1), 1e-15);
    identScanPattern(w.pValues, 5, 5, 0.05, w.pattern);
    std::vector<int32_t> work(3 * 9);
    const int32_t found = identScanOrders(w.pattern, 0, 4, 0, 4, work.data(), 5, w.arOrders, w.maOrders);
    ASSERT_GE(found, 1);
    EXPECT_EQ(w.arOrders[0], 1);
    EXPECT_EQ(w.maOrders[0], 1);
    (void)identScanWorkspace(0, 0, 0, 0, 0, 0, 0, 0, &w);
  });
}

// High AR orders: the work block must hold six k x k matrices and the sweep's saved diagonal
// past 64 orders; the low cells keep their values whatever the table's size.
TEST(IdentScan, HighOrdersStayInsideTheirWorkspace) {
  underStep([](HostPool*) {
    Vec y = simulateArma(400, 0.6, 0.5, 11);
    Vec centred = y;
    double mean = 0;
    for (double v : y) mean += v / 400;
    for (double& v : centred) v -= mean;
    for (auto [pMax, qMax] : {std::pair{13, 5}, std::pair{65, 1}}) {
      const int32_t columns = qMax + 1;
      ScanWorkspace w;
      ASSERT_EQ(identScanWorkspace(1, 400, 0.05, 0, pMax, 0, qMax, columns, &w), OrderTableStatus::kDone);
      int32_t missingCells = -1;
      ASSERT_EQ(identScan(y.data(), 400, nullptr, 0, 1, &w, &missingCells), OrderTableStatus::kDone) << pMax;
      for (int m = 0; m <= 1; ++m)
        for (int j = 0; j <= qMax; ++j)
          EXPECT_NEAR(w.eigenvalues[m * columns + j], scanLambda(centred, m, j), 1e-10) << pMax << ": " << m << "," << j;
      (void)identScanWorkspace(0, 0, 0, 0, 0, 0, 0, 0, &w);
    }
  });
}

TEST(IdentScan, PatternAndCorners) {
  std::vector<int32_t> work(64);
  int32_t ar[8], ma[8];
  Table pattern(9);
  // Nothing significant: the whole table is one rectangle at (0, 0).
  identScanPattern(Table(9, 0.5).data(), 3, 3, 0.05, pattern.data());
  EXPECT_EQ(pattern[0], 9);
  EXPECT_EQ(identScanOrders(pattern.data(), 1, 3, 2, 4, work.data(), 8, ar, ma), 1);
  EXPECT_EQ(ar[0], 1);
  EXPECT_EQ(ma[0], 2);
  // Only the first row significant: the corner is (1, 0).
  Table p = {0.01, 0.01, 0.01, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  identScanPattern(p.data(), 3, 3, 0.05, pattern.data());
  EXPECT_EQ(pattern, (Table{-1, -1, -1, 6, 4, 2, 3, 2, 1}));
  ASSERT_EQ(identScanOrders(pattern.data(), 0, 2, 0, 2, work.data(), 8, ar, ma), 1);
  EXPECT_EQ(ar[0], 1);
  EXPECT_EQ(ma[0], 0);
  // (0, 1) positive blocks the diagonal through (0, 0); its rectangle is found on the next one.
  Table q = {0.01, 0.5, 0.5, 0.01, 0.5, 0.5, 0.01, 0.5, 0.5};
  identScanPattern(q.data(), 3, 3, 0.05, pattern.data());
  ASSERT_GE(identScanOrders(pattern.data(), 0, 2, 0, 2, work.data(), 8, ar, ma), 1);
  EXPECT_EQ(ar[0], 0);
  EXPECT_EQ(ma[0], 1);
  // One column: the first positive cell from the top.
  Table col = {0.01, 0.5, 0.5};
  Table colPattern(3);
  identScanPattern(col.data(), 3, 1, 0.05, colPattern.data());
  ASSERT_EQ(identScanOrders(colPattern.data(), 2, 4, 1, 1, work.data(), 8, ar, ma), 1);
  EXPECT_EQ(ar[0], 3);
  EXPECT_EQ(ma[0], 1);
  // A missing cell: counts of present cells of clean rectangles.
  Table withMissing = {0.5, 0.5, M, 0.01};
  Table mp(4);
  identScanPattern(withMissing.data(), 2, 2, 0.05, mp.data());
  EXPECT_EQ(mp[0], 0);
  EXPECT_EQ(mp[1], 0);
  EXPECT_TRUE(numIsNonFinite(mp[2]));
  EXPECT_EQ(mp[3], -1);
  EXPECT_EQ(identScanOrders(mp.data(), 0, 0, 0, 0, work.data(), 0, ar, ma), -1);
}

// ESACF brute force: direct least-squares AR fits of every order, the same corrections, and the
// autocorrelations of the filtered series.
TEST(IdentEsacf, CellsEqualDirectComputation) {
  underStep([](HostPool*) {
    Vec y = simulateArma(300, 0.6, 0.5, 9);
    EsacfWorkspace w;
    const int pMax = 3, qMax = 3, K = pMax + qMax + 1;
    ASSERT_EQ(identEsacfWorkspace(1, 300, 0, pMax, 0, qMax, 0.05, 4, &w), OrderTableStatus::kDone);
    int32_t missingCells = -1;
    ASSERT_EQ(identEsacf(y.data(), 300, nullptr, 0, 1, &w, &missingCells), OrderTableStatus::kDone);
    EXPECT_EQ(missingCells, 0);
    Vec z = y;
    double mean = 0;
    for (double v : y) mean += v / 300;
    for (double& v : z) v -= mean;
    // phi[l][i], i = 1..l, fitted on rows t = K .. n-1 for order K and on all rows of order l
    // otherwise (the rows the cross-product update reaches).
    std::vector<Vec> phi(K + 1);
    for (int l = 1; l <= K; ++l) {
      std::vector<Vec> X(l);
      Vec target;
      for (int t = l; t < 300; ++t) {
        for (int i = 1; i <= l; ++i) X[i - 1].push_back(z[t - i]);
        target.push_back(z[t]);
      }
      double sse;
      ASSERT_TRUE(leastSquares(X, target, phi[l], sse));
    }
    auto acf = [&](const Vec& coef, int l, int lag, double* se) {
      Vec f;
      for (int t = l; t < 300; ++t) {
        double v = z[t];
        for (int i = 1; i <= l; ++i) v -= coef[i - 1] * z[t - i];
        f.push_back(v);
      }
      double m = 0;
      for (double v : f) m += v / f.size();
      Vec c(lag + 1, 0.0);
      for (int k = 0; k <= lag; ++k)
        for (size_t t = 0; t + k < f.size(); ++t) c[k] += (f[t] - m) * (f[t + k] - m);
      double d = 1;
      for (int k = 1; k < lag; ++k) d += 2 * (c[k] / c[0]) * (c[k] / c[0]);
      *se = std::sqrt(d / f.size());
      return c[lag] / c[0];
    };
    // Column q: the coefficients corrected q + 1 times, the autocorrelation at lag q + 1.
    for (int k = 0; k <= qMax; ++k) {
      std::vector<Vec> next = phi;
      for (int l = 1; l <= K - k - 1; ++l) {
        const double rho = phi[l + 1][l] / phi[l][l - 1];
        for (int i = 2; i <= l; ++i) next[l][i - 1] = phi[l + 1][i - 1] - phi[l][i - 2] * rho;
        next[l][0] = phi[l + 1][0] + rho;
      }
      phi = next;
      for (int l = 0; l <= pMax; ++l) {
        double se;
        const double expected = acf(l ? phi[l] : Vec{}, l, k + 1, &se);
        EXPECT_NEAR(w.esacf[l * (qMax + 1) + k], expected, 1e-9) << l << "," << k;
        EXPECT_NEAR(w.stdErrors[l * (qMax + 1) + k], se, 1e-12) << l << "," << k;
      }
    }
    identEsacfPattern(w.pValues, 4, 4, 0.05, w.pattern);
    std::vector<int32_t> work(8);
    (void)identEsacfWorkspace(0, 0, 0, 0, 0, 0, 0, 0, &w);
    // ARMA(1, 1) recovered as the first order once the series is long enough for the
    // recursion's small-sample bias to fade (at 500 values the (1, 1) cell is often still
    // significant).
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      Vec x = simulateArma(3000, 0.6, 0.5, seed);
      ASSERT_EQ(identEsacfWorkspace(1, 3000, 0, 4, 0, 4, 0.05, 5, &w), OrderTableStatus::kDone);
      ASSERT_EQ(identEsacf(x.data(), 3000, nullptr, 0, 1, &w, &missingCells), OrderTableStatus::kDone);
      EXPECT_EQ(missingCells, 0);
      identEsacfPattern(w.pValues, 5, 5, 0.05, w.pattern);
      std::vector<int32_t> wk(10);
      const int32_t found = identEsacfOrders(w.pattern, 0, 4, 0, 4, wk.data(), 5, w.arOrders, w.maOrders);
      ASSERT_GE(found, 1) << seed;
      EXPECT_EQ(w.arOrders[0], 1) << seed;
      EXPECT_EQ(w.maOrders[0], 1) << seed;
      (void)identEsacfWorkspace(0, 0, 0, 0, 0, 0, 0, 0, &w);
    }
  });
}

TEST(IdentEsacf, PatternAndVertices) {
  std::vector<int32_t> work(16);
  int32_t ar[4], ma[4];
  Table pattern(9);
  identEsacfPattern(Table(9, 0.5).data(), 3, 3, 0.05, pattern.data());
  EXPECT_EQ(pattern[0], 6);  // the triangle from (0, 0): 3 + 2 + 1 cells
  ASSERT_GE(identEsacfOrders(pattern.data(), 2, 4, 1, 3, work.data(), 3, ar, ma), 1);
  EXPECT_EQ(ar[0], 2);
  EXPECT_EQ(ma[0], 1);
  // Vertices at columns 2, 3, 4 of three consecutive rows: only the first row yields an order.
  Table v(4 * 5, -1);
  const int at[3][2] = {{0, 2}, {1, 3}, {2, 4}};
  for (auto& c : at) v[c[0] * 5 + c[1]] = 3;
  ASSERT_EQ(identEsacfOrders(v.data(), 0, 3, 0, 4, work.data(), 4, ar, ma), 1);
  EXPECT_EQ(ar[0], 0);
  EXPECT_EQ(ma[0], 2);
  // A single row: the first positive cell from the left.
  Table row = {-1, -1, 2, 1};
  ASSERT_EQ(identEsacfOrders(row.data(), 1, 1, 0, 3, work.data(), 1, ar, ma), 1);
  EXPECT_EQ(ar[0], 1);
  EXPECT_EQ(ma[0], 2);
  // A missing cell: triangles count their present cells, and one holding -1 is no vertex.
  Table p = {0.5, 0.5, 0.5, 0.01, M, 0.5};
  Table mp(6);
  identEsacfPattern(p.data(), 2, 3, 0.05, mp.data());
  EXPECT_EQ(mp[0], 4);  // (0,0), (0,1), (0,2) and (1,2); (1,1) is missing
  EXPECT_EQ(mp[3], -1);
  EXPECT_EQ(mp[5], 1);
}

TEST(IdentEsacf, OrderZeroRowAndBounds) {
  underStep([](HostPool*) {
    // pMin = 0 gives the autocorrelations of the centred series in row 0.
    Vec y = readSeries("lh.txt");
    EsacfWorkspace w;
    ASSERT_EQ(identEsacfWorkspace(1, 48, 0, 2, 0, 2, 0.05, 3, &w), OrderTableStatus::kDone);
    int32_t missingCells = -1;
    ASSERT_EQ(identEsacf(y.data(), 48, nullptr, 0, 1, &w, &missingCells), OrderTableStatus::kDone);
    Vec c = y, acov(4), acf(4);
    std::vector<int32_t> pairs(4);
    double mean;
    ASSERT_EQ(identAutocorrelations(c.data(), 48, 3, &mean, acov.data(), pairs.data(), acf.data(), nullptr),
              CorrelationStatus::kDone);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(w.esacf[k], acf[k + 1], 1e-12);
    // Too short for the ranges, and bad ranges.
    EXPECT_EQ(identEsacf(y.data(), 2 + 2 + 6, nullptr, 0, 1, &w, &missingCells), OrderTableStatus::kTooShort);
    w.pMax = -1;
    EXPECT_EQ(identEsacf(y.data(), 48, nullptr, 0, 1, &w, &missingCells), OrderTableStatus::kBadArRange);
    w.pMax = 2;
    (void)identEsacfWorkspace(0, 0, 0, 0, 0, 0, 0, 0, &w);
  });
}

// Values whose cross products pass the overflow guard (1.34e154) leave the MINIC and ESACF cells
// missing rather than filled from sums that lost their meaning (the cells built by dropping a
// lag from an overflowed build got values from part of the rows); values just inside it give
// the cells of the unscaled series (ESACF correlations unchanged, MINIC criteria shifted by
// 2 ln(scale), the log of the error variance).
TEST(IdentMinicEsacf, SumsPastTheOverflowGuardLeaveCellsMissing) {
  underStep([](HostPool*) {
    const Vec y = simulateArma(120, 0.5, 0.4, 3);
    auto minic = [&](double scale) {
      Vec v = y;
      for (double& x : v) x *= scale;
      MinicWorkspace w;
      EXPECT_EQ(identMinicWorkspace(1, 120, 2, 5, 0, 3, 0, 3, &w), OrderTableStatus::kDone);
      int32_t missingCells = -1;
      EXPECT_EQ(identMinic(v.data(), 120, nullptr, 0, &w, &missingCells), OrderTableStatus::kDone);
      Table t(w.table, w.table + w.cellCount);
      (void)identMinicWorkspace(0, 0, 0, 0, 0, 0, 0, 0, &w);
      return t;
    };
    auto esacf = [&](double scale) {
      Vec v = y;
      for (double& x : v) x *= scale;
      EsacfWorkspace w;
      EXPECT_EQ(identEsacfWorkspace(1, 120, 0, 3, 0, 3, 0.05, 4, &w), OrderTableStatus::kDone);
      int32_t missingCells = -1;
      EXPECT_EQ(identEsacf(v.data(), 120, nullptr, 0, 1, &w, &missingCells), OrderTableStatus::kDone);
      Table t(w.esacf, w.esacf + w.cellCount);
      (void)identEsacfWorkspace(0, 0, 0, 0, 0, 0, 0, 0, &w);
      return t;
    };
    const Table minic1 = minic(1), esacf1 = esacf(1);
    struct Case {
      double scale;
      bool overflows;
    } cases[] = {{1e60, false}, {1e76, true}, {1e120, true}};
    for (const Case& c : cases) {
      const Table m = minic(c.scale), e = esacf(c.scale);
      for (size_t i = 0; i < m.size(); ++i) {
        if (c.overflows || numIsNonFinite(minic1[i])) EXPECT_TRUE(numIsMissing(m[i])) << c.scale << " minic " << i;
        else EXPECT_NEAR(m[i], minic1[i] + 2 * std::log(c.scale), 1e-8) << c.scale << " minic " << i;
      }
      // Row 0 holds the series' own autocorrelations, which need no cross products.
      for (size_t i = 0; i < e.size(); ++i) {
        if ((c.overflows && i >= 4) || numIsNonFinite(esacf1[i])) EXPECT_TRUE(numIsMissing(e[i])) << c.scale << " esacf " << i;
        else EXPECT_NEAR(e[i], esacf1[i], 1e-10) << c.scale << " esacf " << i;
      }
    }
  });
}

}  // namespace
}  // namespace qtx::arimatest
