// Maximum-likelihood fits of the airline model, (0,1,1)(0,1,1)12 on the logarithm, per second on
// 120-point monthly series, beside R's arima on the same series when Rscript is installed.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "arima/arima.h"
#include "numeric/basics.h"
#include "platform/session/session.h"
#include "tests/support/test_session.h"

namespace {

using Clock = std::chrono::steady_clock;

// Series: the first 120 months of AirPassengers and airline-model simulations around them.
std::vector<std::vector<double>> makeSeries() {
  std::vector<double> air;
  std::ifstream in(std::string(qtx::test::sourceDir()) + "/tests/arima/data/AirPassengers.txt");
  for (double v; in >> v;) air.push_back(std::log(v));
  // The simulations copy their first 13 points from this series, and all series share the length
  // of 120.
  air.resize(120);
  std::vector<std::vector<double>> all{air};
  // A fixed seed gives the same series on each run. The generator captures it by reference, so the
  // seven simulations continue one stream and differ from each other.
  uint32_t seed = 12345;
  auto normal = [&seed]() {
    double s = 0;
    for (int i = 0; i < 12; ++i) {
      seed = seed * 1664525u + 1013904223u;
      // The top 24 bits over 2^24 give a uniform value in [0, 1). Twelve of them sum to mean 6 and
      // variance 12 / 12 = 1, so subtracting 6 leaves a nearly standard normal draw.
      s += (seed >> 8) / 16777216.0;
    }
    return s - 6;
  };
  for (int k = 0; k < 7; ++k) {
    std::vector<double> e(120), y(120);
    for (double& v : e) v = 0.04 * normal();
    for (int t = 0; t < 120; ++t) {
      // The product (1 - 0.4B)(1 - 0.6B^12) written out; its cross term is 0.4 * 0.6 = 0.24 at lag
      // 13.
      double w = e[t] - (t >= 1 ? 0.4 * e[t - 1] : 0) - (t >= 12 ? 0.6 * e[t - 12] : 0) +
                 (t >= 13 ? 0.24 * e[t - 13] : 0);
      // Undoes the differences at lags 1 and 12: y[t] = w + y[t-1] + y[t-12] - y[t-13].
      y[t] = w + (t >= 1 ? y[t - 1] : 5) + (t >= 12 ? y[t - 12] : 0) - (t >= 13 ? y[t - 13] : 0);
      // Overwritten inside the loop, so that the recursion from t = 13 on builds on the real
      // values.
      if (t < 13) y[t] = air[t];
    }
    all.push_back(y);
  }
  return all;
}

// Fits per second of R's arima over the same series, or a negative value without R.
double rFitsPerSecond(const std::vector<std::vector<double>>& series) {
  if (std::system("command -v Rscript > /dev/null 2>&1") != 0) return -1;
  const std::string data = "/tmp/qtx_bench_arima.txt", script = "/tmp/qtx_bench_arima.R";
  {
    // The inner scope closes the file, which flushes it before Rscript reads it; the script below
    // is written the same way.
    std::ofstream out(data);
    for (const auto& s : series) {
      for (size_t i = 0; i < s.size(); ++i) out << (i ? " " : "") << s[i];
      out << "\n";
    }
  }
  {
    std::ofstream out(script);
    out << "x <- lapply(strsplit(readLines('" << data << "'), ' '), as.numeric)\n"
        << "fit <- function(s) arima(ts(s, frequency = 12), order = c(0, 1, 1),\n"
        << "  seasonal = list(order = c(0, 1, 1), period = 12), method = 'ML')\n"
        << "n <- 0; t0 <- proc.time()[[3]]\n"
        << "while (proc.time()[[3]] - t0 < 2) { for (s in x) fit(s); n <- n + length(x) }\n"
        << "cat(n / (proc.time()[[3]] - t0), '\\n')\n";
  }
  // The script times itself, so the start of R is outside the rate. It runs whole passes until 2
  // seconds have gone.
  FILE* p = popen(("Rscript " + script + " 2>/dev/null").c_str(), "r");
  if (!p) return -1;
  double rate = -1;
  // R that fails to run the script prints no number, which gives the same negative result as a
  // missing Rscript.
  if (std::fscanf(p, "%lf", &rate) != 1) rate = -1;
  pclose(p);
  return rate;
}

}  // namespace

int main() {
  using namespace qtx;
  const auto series = makeSeries();
  test::TestSession host;
  double ours = 0;
  int32_t failures = 0;
  const int rc = host.runAsStep([&] {
    platform::Pool* pool = host.session().createPool(nullptr);
    int64_t fits = 0;
    const auto t0 = Clock::now();
    double spent = 0;
    // The clock is read only after a pass over all the series, so each one weighs the same in the
    // rate.
    while (spent < 2) {
      for (const auto& s : series) {
        int32_t one = 1, twelve = 12;
        // Declared afresh for each fit, so no fit starts from values left by the one before.
        double theta = kMissing, seasonal = kMissing;
        LagFactor ma[2] = {{1, &one, &theta}, {1, &twelve, &seasonal}};
        // One difference at lag 1 and one at lag 12, matching the two differences of the airline
        // model.
        int32_t lags[2] = {1, 12};
        DelayDifference diff{0, 2, lags};
        ArimaNoiseModel noise{};
        noise.difference = &diff;
        noise.noIntercept = 1;
        noise.mu = noise.constValue = noise.errorVariance = kMissing;
        noise.maFactorCount = 2;
        noise.maFactors = ma;
        ArimaxModel model{&noise, 0, nullptr};
        // The data struct takes a pointer to mutable values, so each fit gets its own copy;
        // copying counts in the time.
        std::vector<double> y = s;
        ArimaxData data{};
        data.length = static_cast<int32_t>(y.size());
        data.dependent = y.data();
        ArimaSpan span{0, data.length, 0, {0, 0}};
        ArimaEstimationOptions options{};
        options.method = 1;
        options.maxiter = 50;
        options.delta = 0.001;
        options.converge = 0.001;
        options.singular = 1e-7;
        ArimaxModel* start = nullptr;
        ArimaxModel* fitted = nullptr;
        ArimaEstimates* estimates = nullptr;
        if (arimaEstimate(&model, &data, &span, &options, pool, pool, &start, &fitted, &estimates) != ArimaStatus::kDone)
          ++failures;
        // Releases what the fit allocated, so memory does not grow with the number of fits. start,
        // fitted and estimates must not be used after it.
        pool->reset();
        ++fits;
      }
      spent = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    ours = fits / spent;
    host.session().destroyPool(pool);
  });
  if (rc != 0) {
    std::fprintf(stderr, "the fits stopped the step: %s\n", host.log().c_str());
    return 1;
  }
  const double r = rFitsPerSecond(series);
  std::printf("airline model, ML, 120 monthly points (%zu series, %d failed)\n", series.size(), failures);
  std::printf("%-12s %14s\n", "", "fits/second");
  std::printf("%-12s %14.1f\n", "qtx", ours);
  if (r > 0)
    std::printf("%-12s %14.1f\nratio qtx/R  %14.2f\n", "R arima", r, ours / r);
  else
    std::printf("R arima      (Rscript not installed)\n");
  return 0;
}
