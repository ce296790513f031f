// The whole road as a user runs it: generates sets of monthly series (60 to 240 points each)
// and runs qtx on them, each step its own process: the diagnosis into a model repository, the
// engine reading what the diagnosis chose, and the engine alone with its defaults. Prints per
// step the series a second (wall and CPU), the CPU seconds and the peak RSS.
//
//   bench_road [--qtx PATH] [--dir DIR] [--keep] [--points P] [--outliers] [SERIES...]
//                                                                           (default: 1000 10000)
//
// 100000 series take several minutes a step; name them on the command line to run them.
// --points P gives every series P points instead (long series: `--points 10000 1`); --outliers
// has the diagnosis search its ARIMA models for additive outliers and level shifts.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/road_series.h"

namespace fs = std::filesystem;

namespace {

using StepResult = qtx::bench::ProcessFigures;

// Runs one qtx program as a child process; its own CPU time and peak RSS come from wait4.
StepResult runStep(const std::string& qtx, const fs::path& dir, const std::string& name, const std::string& program) {
  const fs::path file = dir / (name + ".qtx");
  std::ofstream(file) << program;
  const fs::path log = dir / (name + ".log");
  const fs::path listing = dir / (name + ".lst");
  return qtx::bench::runMeasured(
      {qtx, "run", file.string(), "--lib", "bench=" + dir.string(), "--log", log.string(), "--listing", listing.string()});
}

}  // namespace

int main(int argc, char** argv) {
  std::string qtx = (fs::path(argv[0]).parent_path() / "qtx").string();
  fs::path root = fs::temp_directory_path() / ("bench_road." + std::to_string(getpid()));
  bool keep = false;
  int points = 0;
  bool outliers = false;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--qtx" && i + 1 < argc) qtx = argv[++i];
    else if (a == "--dir" && i + 1 < argc) root = argv[++i];
    else if (a == "--keep") keep = true;
    else if (a == "--points" && i + 1 < argc) points = std::atoi(argv[++i]);
    else if (a == "--outliers") outliers = true;
    else if (a.find_first_not_of("0123456789") == std::string::npos && !a.empty()) sizes.push_back(std::stoi(a));
    else {
      std::fprintf(stderr, "usage: %s [--qtx PATH] [--dir DIR] [--keep] [--points P] [--outliers] [SERIES...]\n",
                   argv[0]);
      return 2;
    }
  }
  // Monthly dates from 2000 stay within four-digit years.
  if (points < 0 || points > 90000) {
    std::fprintf(stderr, "%s: --points takes 1 to 90000\n", argv[0]);
    return 2;
  }
  if (sizes.empty()) sizes = {1000, 10000};
  if (access(qtx.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s: no qtx program at %s (build the qtx target, or give --qtx)\n", argv[0], qtx.c_str());
    return 2;
  }
  const std::string by = "   BY id;\n   ID date INTERVAL=MONTH;\n   FORECAST value;\nRUN;\n";
  struct Step {
    const char* name;
    std::string program;
  };
  const std::vector<Step> steps = {
      {"diagnose", std::string("PROC QTXDIAGNOSE DATA=bench.series OUTEST=bench.est MODELREPOSITORY=bench.models;\n") +
                       (outliers ? "   ARIMAX OUTLIER=(TYPE=(AO LS TLS) MAXNUM=3);\n" : "") + by},
      {"engine after diagnose",
       "PROC RARUZERIR DATA=bench.series INEST=bench.est MODELREPOSITORY=bench.models OUT=bench.fc_diag "
       "OUTFOR=bench.outfor_diag LEAD=12;\n" + by},
      {"engine alone", "PROC RARUZERIR DATA=bench.series OUT=bench.fc OUTFOR=bench.outfor LEAD=12;\n" + by},
  };
  std::printf("%-8s %-22s %6s %10s %10s %10s %10s %12s\n", "series", "step", "status", "wall (s)", "CPU (s)",
              "series/s", "series/CPU-s", "peak RSS (MB)");
  int failures = 0;
  for (int n : sizes) {
    fs::path dir = root / ("s" + std::to_string(n));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    qtx::bench::writeRoadSeries(dir / "series.csv", n, points);
    int k = 0;
    for (const Step& step : steps) {
      StepResult r = runStep(qtx, dir, "step" + std::to_string(++k), step.program);
      if (r.status != 0) ++failures;
      std::printf("%-8d %-22s %6d %10.2f %10.2f %10.0f %10.0f %12.1f\n", n, step.name, r.status, r.wall, r.cpu,
                  n / r.wall, n / r.cpu, r.peakMb);
      std::fflush(stdout);
    }
    if (!keep) fs::remove_all(dir, ec);
  }
  std::error_code ec;
  if (!keep) fs::remove(root, ec);
  else std::printf("outputs kept in %s\n", root.c_str());
  return failures == 0 ? 0 : 1;
}
