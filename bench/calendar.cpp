// Calls per second of advancing (zintnx2) and counting (zintck2) for a few intervals.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "calendar/interval.h"

namespace {

using Clock = std::chrono::steady_clock;

// Writing the sum to a volatile makes it observable, so the optimizer cannot discard the timed
// calls.
volatile double g_sink;

// Passes neighbouring times and a step n running from -12 to 12; each call uses what it needs. The
// clock is read once per pass, 4095 calls for 4096 times, which keeps its cost out of the rate.
template <class F>
double callsPerSecond(const std::vector<double>& times, F call) {
  double sum = 0;
  size_t calls = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    for (size_t i = 0; i + 1 < times.size(); ++i) sum += call(times[i], times[i + 1], static_cast<double>(i % 25) - 12);
    calls += times.size() - 1;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < 0.5);
  g_sink = sum;
  return static_cast<double>(calls) / elapsed;
}

}  // namespace

int main() {
  struct Case {
    const char* interval;
    double lo, hi;  // range of time values: days, or seconds for datetimes
  } cases[] = {
      {"MONTH", -5000, 40000},
      {"WEEK", -5000, 40000},
      {"DTHOUR", -5000.0 * 86400, 40000.0 * 86400},
  };
  std::printf("%-10s %18s %18s\n", "interval", "zintnx2 calls/s", "zintck2 calls/s");
  for (const Case& c : cases) {
    qtx::TimeInterval iv;
    if (qtx::zintParse(c.interval, -1, &iv) != 0) return 1;
    // The same seed for each interval makes its times repeat from run to run.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> pick(c.lo, c.hi);
    std::vector<double> times(4096);
    // Drops the fraction, leaving whole days or seconds.
    for (double& t : times) t = static_cast<double>(static_cast<long long>(pick(rng)));
    // Advancing ignores the second time, and counting below ignores n.
    const double nx = callsPerSecond(times, [&](double a, double, double n) { return qtx::zintnx2(&iv, a, n); });
    const double ck = callsPerSecond(times, [&](double a, double b, double) { return qtx::zintck2(&iv, a, b); });
    std::printf("%-10s %18.0f %18.0f\n", c.interval, nx, ck);
  }
  return 0;
}
