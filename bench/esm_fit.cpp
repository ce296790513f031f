// Fits per second of the smoothing models (create, estimate, free) on 10,000 monthly series of
// 120 values, made from windows of AirPassengers and nottem with a little noise. When R or
// statsmodels is installed, their fits per second on (a part of) the same series are printed
// beside ours, with our rate divided by theirs.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/basics.h"
#include "calendar/interval.h"
#include "numeric/matrix.h"
#include "smoothing/esm.h"
#include "tests/support/test_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vec = std::vector<double>;

constexpr int kSeries = 10000;
constexpr int kLength = 120;
constexpr int kPeerSeries = 200;  // the peers fit fewer series: they are slower

// Reads one named series from a CSV whose rows hold series, date and value, keeping the file's
// order. The first getline drops the header. A name that never occurs, or a file that cannot be
// opened, gives an empty vector, and text that is not a number makes std::stod throw.
Vec load(const std::string& name) {
  std::ifstream in(std::string(qtx::test::sourceDir()) + "/tests/smoothing/data/series.csv");
  std::string line;
  Vec out;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::stringstream row(line);
    std::string series, date, value;
    std::getline(row, series, ',');
    std::getline(row, date, ',');
    std::getline(row, value, ',');
    if (series == name) out.push_back(std::stod(value));
  }
  return out;
}

// "MODEL rate" lines printed by a peer's command; empty when it cannot run.
std::map<std::string, double> peerRates(const std::string& command) {
  std::map<std::string, double> rates;
  // Standard error is discarded, so a peer that fails before printing leaves nothing to parse and
  // the map stays empty. The width 63 in the scan below leaves one byte of model for the
  // terminator.
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return rates;
  char model[64];
  double rate;
  while (std::fscanf(pipe, "%63s %lf", model, &rate) == 2) rates[model] = rate;
  pclose(pipe);
  return rates;
}

bool installed(const char* path) { return std::ifstream(path).good(); }

}  // namespace

int main() {
  using namespace qtx;
  test::TestSession host;  // pools and the sweep service come from the host
  const Vec air = load("AirPassengers"), nottem = load("nottem");
  std::vector<Vec> series(kSeries, Vec(kLength));
  int32_t seed = 20261214;
  for (int s = 0; s < kSeries; ++s) {
    const Vec& source = s % 2 ? nottem : air;
    // The window must fit inside the source, so each source needs at least kLength values; the
    // subtraction is unsigned. For a source of 144 values the factor is 24, and a draw of 0.5
    // starts the window at index 12.
    const int offset = static_cast<int>(numUniformRandom(&seed) * (source.size() - kLength));
    // The factor stays within 1 percent of 1, from 0.99 to 1.01 for draws between 0 and 1. One
    // seed runs through all offsets and noise, so changing the order of the draws changes every
    // later series.
    for (int i = 0; i < kLength; ++i)
      series[s][i] = source[offset + i] * (1 + 0.02 * (numUniformRandom(&seed) - 0.5));
  }
  const std::string file = std::string(test::buildDir()) + "/esm_bench_series.csv";
  {
    // The inner block closes and flushes the stream before the peers open the file.
    std::ofstream out(file);
    // Seventeen significant digits bring a double back exactly, so the peers fit the same values.
    out.precision(17);
    for (int s = 0; s < kPeerSeries; ++s) {
      for (int i = 0; i < kLength; ++i) out << (i ? "," : "") << series[s][i];
      out << "\n";
    }
  }
  const std::string bench = std::string(test::sourceDir()) + "/bench/";
  const auto r = installed("/usr/bin/Rscript")
                     ? peerRates("/usr/bin/Rscript " + bench + "esm_peer.R " + file + " " + std::to_string(kPeerSeries))
                     : std::map<std::string, double>{};
  const auto py = installed("/usr/bin/python3")
                      ? peerRates("/usr/bin/python3 " + bench + "esm_peer.py " + file + " " + std::to_string(kPeerSeries))
                      : std::map<std::string, double>{};

  std::printf("%d series of %d values; peers on the first %d\n", kSeries, kLength, kPeerSeries);
  std::printf("%-12s %12s %10s %14s %8s %18s %8s\n", "model", "qtx fits/s", "not conv.", "R HoltWinters", "ratio",
              "statsmodels ES", "ratio");
  const std::pair<const char*, int32_t> models[] = {
      {"SIMPLE", kEsmSimple},     {"DOUBLE", kEsmDouble},         {"LINEAR", kEsmLinear},
      {"DAMPTREND", kEsmDampTrend}, {"SEASONAL", kEsmSeasonal},   {"MULTSEASONAL", kEsmMultSeasonal},
      {"ADDWINTERS", kEsmAddWinters}, {"WINTERS", kEsmWinters}};
  TimeInterval month{};
  zintParse("MONTH", -1, &month);
  for (const auto& [name, code] : models) {
    int notConverged = 0, failed = 0;
    const auto start = Clock::now();
    // Create, estimate and free all fall inside the timed span. Freeing in each pass also keeps
    // the states of 10,000 series from piling up.
    for (const Vec& y : series) {
      EsmState* st = nullptr;
      if (esmCreate(y.data(), kLength, &month, 0, 12, 0, code, 0, &st) != EsmStatus::kOk) {
        ++failed;
        continue;
      }
      const EsmStatus status = esmEstimate(st);
      if (status == EsmStatus::kNotConverged) ++notConverged;
      if (esmFailed(status)) ++failed;
      esmFree(st);
    }
    // The rate divides all kSeries by the time, including series that failed or did not converge.
    const double rate = kSeries / std::chrono::duration<double>(Clock::now() - start).count();
    // Prints a peer's rate and ours divided by it, or dashes when the peer gave no line for this
    // model. The lookup needs the peer's label to equal the name in the table above. With 5,000
    // fits per second against 50, the ratio is 100.0.
    auto peer = [&](const std::map<std::string, double>& rates, int width) {
      const auto it = rates.find(name);
      if (it == rates.end()) std::printf(" %*s %8s", width, "-", "-");
      else std::printf(" %*.0f %8.1f", width, it->second, rate / it->second);
    };
    std::printf("%-12s %12.0f %10d", name, rate, notConverged);
    peer(r, 14);
    peer(py, 18);
    std::printf("%s\n", failed ? " (some fits failed)" : "");
  }
  // Setting QTX_BENCH_KEEP to any value leaves the CSV in the build directory, for running a peer
  // by hand.
  if (!std::getenv("QTX_BENCH_KEEP")) std::remove(file.c_str());
  return 0;
}
