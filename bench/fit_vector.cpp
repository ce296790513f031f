// Times the statistics of fit and the vector wrappers against plain loops on series of 100,
// 1,000 and 100,000 values. Prints nanoseconds per call side by side.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "numeric/basics.h"
#include "numeric/fit.h"
#include "numeric/fitbasic.h"
#include "numeric/matrix.h"
#include "numeric/vector.h"
#include "tests/support/test_session.h"

namespace {

using Clock = std::chrono::steady_clock;
// Writes to a volatile must be carried out, so the compiler cannot drop the work whose result ends
// up here.
volatile double g_sink;

// Nanoseconds per call, repeating until about 0.2 s have passed.
double timePerCall(const std::function<void()>& body) {
  // One call outside the timing warms the caches and does any first-use set-up.
  body();
  long calls = 0;
  const auto start = Clock::now();
  auto now = start;
  // Doubling the batch means the clock is read once per batch, which keeps its cost out of short
  // bodies. The run may pass 200 ms: a body of 1 microsecond stops after 262,143 calls, about 262
  // ms, because the batch before ended at about 131 ms.
  for (long batch = 1; now - start < std::chrono::milliseconds(200); batch *= 2) {
    for (long i = 0; i < batch; ++i) body();
    calls += batch;
    now = Clock::now();
  }
  return std::chrono::duration<double, std::nano>(now - start).count() / calls;
}

// The ratio is the library's time over the plain loop's, so a value above 1 means the library call
// is slower.
void row(const char* what, int n, double wrapped, double plain) {
  std::printf("%-34s %8d %14.1f %14.1f %8.2f\n", what, n, wrapped, plain, wrapped / plain);
}

}  // namespace

int main() {
  using namespace qtx;
  test::TestSession host;  // work memory for fitStatisticsCompute comes from the host's pool
  std::printf("%-34s %8s %14s %14s %8s\n", "operation", "n", "qtx ns/call", "plain ns/call", "ratio");
  for (int n : {100, 1000, 100000}) {
    std::vector<double> actual(n), predicted(n), x(n), y(n), z(n);
    // The seed restarts for each length and every index takes four draws in the same order, so the
    // series of 100 values equals the start of the longer ones.
    int32_t seed = 17;
    double level = 100;
    for (int i = 0; i < n; ++i) {
      level += numUniformRandom(&seed) - 0.5;
      actual[i] = level + 10 * std::sin(i * 0.5236);
      predicted[i] = actual[i] + numUniformRandom(&seed) - 0.5;
      x[i] = numUniformRandom(&seed) - 0.5;
      y[i] = numUniformRandom(&seed) - 0.5;
    }
    // One missing prediction makes the skipping of unusable pairs part of the test: for n = 100
    // the plain loop counts 99 pairs.
    predicted[0] = kMissing;

    FitStatisticsRecord record;
    const double full = timePerCall([&] {
      (void)fitStatisticsCompute(kMissing, actual.data(), predicted.data(), n, 2, &record);
      g_sink = record.mape;
    });
    BasicFitStatisticsRecord basic;
    const double single = timePerCall([&] {
      fitStatisticsBasic(kMissing, actual.data(), predicted.data(), n, 2, &basic);
      g_sink = basic.mape;
    });
    // A plain loop over the usable pairs: SSE, ME, MAE and MAPE only.
    const double loop = timePerCall([&] {
      double sse = 0, se = 0, sae = 0, sape = 0;
      int count = 0;
      for (int i = 0; i < n; ++i) {
        if (numIsNonFinite(actual[i]) || numIsNonFinite(predicted[i])) continue;
        const double e = actual[i] - predicted[i];
        sse += e * e;
        se += e;
        sae += std::fabs(e);
        sape += std::fabs(e / actual[i]);
        ++count;
      }
      // All four sums reach the sink, so none of them can be optimised away. The count cannot be
      // zero here, since only the first pair is missing.
      g_sink = sse / count + se + sae + sape;
    });
    // Both library rows are divided by the same four-sum loop, so their ratios show the price of
    // the extra statistics, not two ways of doing equal work.
    row("fitStatisticsCompute (56 stats)", n, full, loop);
    row("fitStatisticsBasic (22 stats)", n, single, loop);

    row("numDot", n, timePerCall([&] { g_sink = numDot(x.data(), y.data(), n); }), timePerCall([&] {
          double s = 0;
          for (int i = 0; i < n; ++i) s += x[i] * y[i];
          g_sink = s;
        }));
    // Both bodies update the same z and neither resets it. The order in which the two timing
    // arguments are evaluated is unspecified, so neither may rely on the contents the other
    // leaves. The factor 1e-9 keeps the drift tiny, at most 5e-10 per call for x within 0.5 of
    // zero.
    row("numAxpyInPlace", n, timePerCall([&] {
          numAxpyInPlace(z.data(), x.data(), n, 1e-9);
          g_sink = z[n - 1];
        }),
        timePerCall([&] {
          for (int i = 0; i < n; ++i) z[i] = x[i] * 1e-9 + z[i];
          g_sink = z[n - 1];
        }));
    // The output is also the first input, so z gains x on every call and keeps growing over the
    // run; only the time matters, not the values.
    row("numVecAdd (in place)", n, timePerCall([&] {
          numVecAdd(z.data(), z.data(), x.data(), n);
          g_sink = z[n - 1];
        }),
        timePerCall([&] {
          for (int i = 0; i < n; ++i) z[i] = x[i] + z[i];
          g_sink = z[n - 1];
        }));
    row("numAbsSumStrided", n, timePerCall([&] { g_sink = numAbsSumStrided(x.data(), 1, n); }), timePerCall([&] {
          double s = 0;
          for (int i = 0; i < n; ++i) s += std::fabs(x[i]);
          g_sink = s;
        }));
    row("numMaxAbs", n, timePerCall([&] { g_sink = numMaxAbs(x.data(), n); }), timePerCall([&] {
          double best = 0;
          for (int i = 0; i < n; ++i)
            if (std::fabs(x[i]) > best) best = std::fabs(x[i]);
          g_sink = best;
        }));
  }
  return 0;
}
