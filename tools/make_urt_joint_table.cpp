// Offline generator of the joint unit-root F table (arima/urt_joint_table.cpp): the quantiles of
// the statistic the joint test computes, under its null hypothesis, by season, test type and
// series length. Runs by hand; never part of the build or the tests.
//
//   g++ -O2 -std=c++20 -pthread tools/make_urt_joint_table.cpp -o /tmp/make_urt_joint_table
//   /tmp/make_urt_joint_table 40000 > arima/urt_joint_table.cpp
//
// The statistic is the test's own: y(t) regressed on the deterministic terms of the type (none;
// 1; 1 and t - p - s - N/2), the unit-root regressors and p lags of the double difference d; the
// F statistic of the restrictions "unit-root coefficients at their hypothesised values and the
// deterministic coefficients 0" (e = type + m restrictions, m = 3 for s >= 2 and 2 for s = 1),
// that is (SSE of d on its lags - SSE) / e over SSE / df. Under that null the series is a double
// unit-root process with no drift: (1 - B)(1 - B^s) y = e, or (1 - B)^2 y = e at s = 1, Gaussian
// e, zero pre-sample values. The lag count is the test's default at these lengths:
// min(5, N / 10) = 5.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kLags = 5;
constexpr int kSizes[8] = {50, 100, 200, 300, 400, 500, 800, 1000};

// Residual sum of squares of the variable `response` on the variables `cols` of the full
// cross-product matrix xx (dimension dim, row-major), by Cholesky; NaN when singular.
double residualSS(const std::vector<double>& xx, int dim, const std::vector<int>& cols, int response) {
  const int k = static_cast<int>(cols.size());
  std::vector<double> L(k * k, 0.0), z(k);
  for (int i = 0; i < k; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = xx[cols[i] * dim + cols[j]];
      for (int m = 0; m < j; ++m) s -= L[i * k + m] * L[j * k + m];
      if (i == j) {
        if (s <= 1e-12 * std::fabs(xx[cols[i] * dim + cols[i]])) return NAN;
        L[i * k + i] = std::sqrt(s);
      } else {
        L[i * k + j] = s / L[j * k + j];
      }
    }
  double sse = xx[response * dim + response];
  for (int i = 0; i < k; ++i) {
    double s = xx[response * dim + cols[i]];
    for (int m = 0; m < i; ++m) s -= L[i * k + m] * z[m];
    z[i] = s / L[i * k + i];
    sse -= z[i] * z[i];
  }
  return sse;
}

// The three statistics (types 0, 1, 2) of one null series of season s and length N.
void replication(std::mt19937_64& rng, int s, int N, double* out) {
  std::normal_distribution<double> normal;
  std::vector<double> y(N), d(N, 0.0);
  for (int t = 0; t < N; ++t) {
    auto at = [&](int u) { return u >= 0 ? y[u] : 0.0; };
    const double v = normal(rng);
    y[t] = s == 1 ? v + 2 * at(t - 1) - at(t - 2) : v + at(t - 1) + at(t - s) - at(t - s - 1);
    if (t >= (s == 1 ? 2 : s + 1)) d[t] = s == 1 ? y[t] - 2 * y[t - 1] + y[t - 2] : y[t] - y[t - 1] - y[t - s] + y[t - s - 1];
  }
  const int p = kLags, m = s >= 2 ? 3 : 2;
  // Variables: 1, trend, m unit-root regressors, p lags of d, y, d.
  const int dim = 2 + m + p + 2, iy = dim - 2, id = dim - 1;
  std::vector<double> xx(dim * dim, 0.0), row(dim);
  const int first = s + p + 1;
  for (int t = first; t < N; ++t) {
    int c = 0;
    row[c++] = 1;
    row[c++] = t - p - s - N / 2;
    row[c++] = y[t - 1];
    if (s >= 2) {
      row[c++] = y[t - 1] - y[t - s - 1];
      row[c++] = y[t - s] - y[t - s - 1];
    } else {
      row[c++] = y[t - 1] - y[t - 2];
    }
    for (int i = 1; i <= p; ++i) row[c++] = d[t - i];
    row[c++] = y[t];
    row[c++] = d[t];
    for (int a = 0; a < dim; ++a)
      for (int b = 0; b < dim; ++b) xx[a * dim + b] += row[a] * row[b];
  }
  std::vector<int> lags;
  for (int i = 0; i < p; ++i) lags.push_back(2 + m + i);
  const double restricted = lags.empty() ? xx[id * dim + id] : residualSS(xx, dim, lags, id);
  for (int j = 0; j < 3; ++j) {
    std::vector<int> cols;
    if (j >= 1) cols.push_back(0);
    if (j == 2) cols.push_back(1);
    for (int i = 0; i < m; ++i) cols.push_back(2 + i);
    cols.insert(cols.end(), lags.begin(), lags.end());
    const int k = static_cast<int>(cols.size());
    const double sse = residualSS(xx, dim, cols, iy);
    const int df = N - s - p - 1 - k;
    const int e = j + m;
    out[j] = std::isnan(sse) || df <= 0 ? NAN : df * (restricted - sse) / (e * sse);
  }
}

// reps replications of (s, N) on three threads, each statistic's sample sorted.
std::vector<std::vector<double>> samples(int s, int N, int reps, uint64_t seed) {
  std::vector<std::vector<double>> out(3, std::vector<double>(reps));
  std::vector<std::thread> pool;
  const int threads = 3;
  for (int w = 0; w < threads; ++w)
    pool.emplace_back([&, w] {
      std::mt19937_64 rng(seed * 7919 + w);
      double f[3];
      for (int r = w; r < reps; r += threads) {
        replication(rng, s, N, f);
        for (int j = 0; j < 3; ++j) out[j][r] = f[j];
      }
    });
  for (auto& t : pool) t.join();
  for (auto& v : out) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    std::sort(v.begin(), v.end());
  }
  return out;
}

double quantile(const std::vector<double>& v, double level) {
  const double h = (v.size() - 1) * level;
  const size_t lo = static_cast<size_t>(std::floor(h));
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (h - lo) * (v[hi] - v[lo]);
}

}  // namespace

int main(int argc, char** argv) {
  const int reps = argc > 1 ? std::atoi(argv[1]) : 40000;
  uint64_t seed = 1;
  {
    std::printf("// Generated by tools/make_urt_joint_table.cpp (%d replications); do not edit.\n", reps);
    std::printf("// Null quantiles of the joint unit-root F statistics.\n");
    std::printf("#include \"arima/urt_tables.h\"\n\nnamespace qtx::urt_tables {\n\n");
    std::printf("// Rows: season, type, size, quantiles at the levels 0.89, 0.90, ..., 0.99.\n");
    std::printf("const JointRow kJointRows[kJointRowCount] = {\n");
  }
  for (int s = 1; s <= 12; ++s) {
    std::vector<std::vector<std::vector<double>>> bySize(8);
    for (int z = 0; z < 8; ++z) bySize[z] = samples(s, kSizes[z], reps, seed++);
    for (int type = 0; type < 3; ++type)
      for (int z = 0; z < 8; ++z) {
        const auto& v = bySize[z][type];
        std::printf("    {%d, %d, %d, {", s, type, kSizes[z]);
        for (int l = 0; l < 11; ++l) std::printf("%s%.4g", l ? ", " : "", quantile(v, 0.89 + 0.01 * l));
        std::printf("}},\n");
      }
    std::fflush(stdout);
  }
  std::printf("};\n\n}  // namespace qtx::urt_tables\n");
  return 0;
}
