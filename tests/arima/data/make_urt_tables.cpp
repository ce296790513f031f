// Offline generator of the Dickey-Fuller null tables in arima/urt_tables.cpp: the quantiles of
// the rho and tau statistics (seasons 1, 2, 4, 6, 12; zero mean, single mean, trend) by number
// of observations. Runs once; never part of the build or the tests. The joint F table has a
// generator of its own (tools/make_urt_joint_table.cpp).
//
//   g++ -O2 -std=c++20 -pthread tests/arima/data/make_urt_tables.cpp -o /tmp/make_urt_tables
//   /tmp/make_urt_tables > arima/urt_tables.cpp
//
// The regressions are those of the tests without augmentation lags: the lag-1 test regresses
// dy(t) on [1, t, y(t-1)], the seasonal test y(t) on [1, y(t-s)].
// Series start from zero pre-sample values; every table is the empirical quantile of R
// replications with a fixed seed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

// Solves the normal equations of a packed cross-product matrix (k regressors, response last)
// by Cholesky; gives the coefficients, the residual sum of squares and the inverse diagonal.
bool regress(const std::vector<double>& xx, int k, std::vector<double>& b, double& sse, std::vector<double>& invDiag) {
  auto at = [&](int i, int j) { return xx[i > j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i]; };
  std::vector<double> L(k * k, 0.0);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = at(i, j);
      for (int m = 0; m < j; ++m) s -= L[i * k + m] * L[j * k + m];
      if (i == j) {
        if (s <= 1e-12 * std::fabs(at(i, i))) return false;
        L[i * k + i] = std::sqrt(s);
      } else {
        L[i * k + j] = s / L[j * k + j];
      }
    }
  std::vector<double> z(k);
  for (int i = 0; i < k; ++i) {
    double s = at(k, i);
    for (int m = 0; m < i; ++m) s -= L[i * k + m] * z[m];
    z[i] = s / L[i * k + i];
  }
  b.assign(k, 0.0);
  for (int i = k - 1; i >= 0; --i) {
    double s = z[i];
    for (int m = i + 1; m < k; ++m) s -= L[m * k + i] * b[m];
    b[i] = s / L[i * k + i];
  }
  sse = at(k, k);
  for (int i = 0; i < k; ++i) sse -= z[i] * z[i];
  // Inverse diagonal: column by column.
  invDiag.assign(k, 0.0);
  for (int c = 0; c < k; ++c) {
    std::vector<double> w(k, 0.0);
    for (int i = c; i < k; ++i) {
      double s = i == c ? 1.0 : 0.0;
      for (int m = c; m < i; ++m) s -= L[i * k + m] * w[m];
      w[i] = s / L[i * k + i];
    }
    for (int i = c; i < k; ++i) invDiag[c] += w[i] * w[i];
  }
  return true;
}

void addRow(std::vector<double>& xx, const double* x, int dim) {
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j <= i; ++j) xx[i * (i + 1) / 2 + j] += x[i] * x[j];
}

// Drops regressor r of a packed matrix of dimension dim.
std::vector<double> dropVar(const std::vector<double>& xx, int dim, int r) {
  std::vector<double> out;
  for (int i = 0; i < dim; ++i) {
    if (i == r) continue;
    for (int j = 0; j <= i; ++j)
      if (j != r) out.push_back(xx[i * (i + 1) / 2 + j]);
  }
  return out;
}

const std::vector<double> kLevels = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.075, 0.10, 0.15, 0.20,
                                     0.25,  0.30,   0.35,  0.40, 0.45,  0.50, 0.55,  0.60, 0.65, 0.70,
                                     0.75,  0.80,   0.85,  0.90, 0.925, 0.95, 0.975, 0.99, 0.995, 0.999};

double quantile(std::vector<double>& v, double p) {
  const double h = (v.size() - 1) * p;
  const size_t lo = static_cast<size_t>(std::floor(h));
  const double f = h - lo;
  return v[lo] + (lo + 1 < v.size() ? f * (v[lo + 1] - v[lo]) : 0.0);
}

// Dickey-Fuller statistics of one replication: out[type*2 + 0] rho, [type*2 + 1] tau.
void dfReplication(std::mt19937_64& rng, int s, int nobs, double* out) {
  std::normal_distribution<double> normal;
  const int n = nobs + s;
  std::vector<double> y(n);
  for (int t = 0; t < n; ++t) y[t] = (t >= s ? y[t - s] : 0.0) + normal(rng);
  if (s == 1) {
    // Rows t = 1 .. n-1 of [1, t, y(t-1), dy(t)].
    std::vector<double> xx(10, 0.0);
    for (int t = 1; t < n; ++t) {
      const double x[4] = {1.0, static_cast<double>(t), y[t - 1], y[t] - y[t - 1]};
      addRow(xx, x, 4);
    }
    std::vector<double> b, inv;
    double sse;
    const std::vector<double> mats[3] = {dropVar(dropVar(xx, 4, 1), 3, 0), dropVar(xx, 4, 1), xx};
    for (int m = 0; m < 3; ++m) {
      const int k = m + 1;
      if (!regress(mats[m], k, b, sse, inv)) { out[2 * m] = out[2 * m + 1] = NAN; continue; }
      const double se = std::sqrt(sse / (nobs - k) * inv[k - 1]);
      out[2 * m] = nobs * b[k - 1];
      out[2 * m + 1] = b[k - 1] / se;
    }
  } else {
    // Rows t = s .. n-1 of [1, y(t-s), y(t)].
    std::vector<double> xx(6, 0.0);
    for (int t = s; t < n; ++t) {
      const double x[3] = {1.0, y[t - s], y[t]};
      addRow(xx, x, 3);
    }
    std::vector<double> b, inv;
    double sse;
    const std::vector<double> mats[2] = {dropVar(xx, 3, 0), xx};
    for (int m = 0; m < 2; ++m) {
      const int k = m + 1;
      if (!regress(mats[m], k, b, sse, inv)) { out[2 * m] = out[2 * m + 1] = NAN; continue; }
      const double se = std::sqrt(sse / (nobs - k) * inv[k - 1]);
      out[2 * m] = nobs * (b[k - 1] - 1);
      out[2 * m + 1] = (b[k - 1] - 1) / se;
    }
  }
}

template <class F>
void parallel(int reps, int stats, F body, std::vector<std::vector<double>>& samples, uint64_t seed) {
  samples.assign(stats, std::vector<double>(reps));
  const int threads = 4;
  std::vector<std::thread> pool;
  for (int w = 0; w < threads; ++w)
    pool.emplace_back([&, w] {
      std::mt19937_64 rng(seed * 7919 + w);
      std::vector<double> out(stats);
      for (int r = w; r < reps; r += threads) {
        body(rng, out.data());
        for (int i = 0; i < stats; ++i) samples[i][r] = out[i];
      }
    });
  for (auto& t : pool) t.join();
  for (auto& v : samples) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    std::sort(v.begin(), v.end());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int dfReps = argc > 1 ? std::atoi(argv[1]) : 200000;
  const std::vector<int> nGrid = {5,  6,  7,  8,  9,  10, 12,  14,  17,  20,  24,  30,  36,  48,
                                  60, 80, 100, 130, 170, 250, 350, 500, 750, 1000};
  const int seasons[5] = {1, 2, 4, 6, 12};
  const int minN[5] = {5, 5, 8, 12, 24};

  std::printf("// Generated by tests/arima/data/make_urt_tables.cpp (%d replications); do not edit.\n", dfReps);
  std::printf("// Null quantiles of the Dickey-Fuller statistics (the joint F table: arima/urt_joint_table.cpp).\n");
  std::printf("#include \"arima/urt_tables.h\"\n\nnamespace qtx::urt_tables {\n\n");
  std::printf("const double kDfLevels[kDfLevelCount] = {");
  for (size_t i = 0; i < kLevels.size(); ++i) std::printf("%s%g", i ? ", " : "", kLevels[i]);
  std::printf("};\n\n");

  uint64_t seed = 1;
  std::printf("// Rows: season, mean type, statistic (0 rho, 1 tau), number of observations, quantiles.\n");
  std::printf("const DfRow kDfRows[] = {\n");
  int rowCount = 0;
  for (int si = 0; si < 5; ++si) {
    const int s = seasons[si];
    const int types = s == 1 ? 3 : 2;
    for (int n : nGrid) {
      if (n < minN[si]) continue;
      std::vector<std::vector<double>> samples;
      parallel(dfReps, 2 * types, [&](std::mt19937_64& rng, double* out) { dfReplication(rng, s, n, out); }, samples,
               seed++);
      for (int m = 0; m < types; ++m)
        for (int st = 0; st < 2; ++st) {
          auto& v = samples[2 * m + st];
          std::printf("    {%d, %d, %d, %d, {", s, m, st, n);
          for (size_t i = 0; i < kLevels.size(); ++i) std::printf("%s%.5g", i ? ", " : "", quantile(v, kLevels[i]));
          std::printf("}},\n");
          ++rowCount;
        }
      std::fflush(stdout);
    }
  }
  std::printf("};\nconst int kDfRowCount = %d;\n\n", rowCount);

  std::printf("};\n\n}  // namespace qtx::urt_tables\n");
  return 0;
}
