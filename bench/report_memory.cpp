// Memory and time of the HTML report: runs qtx as a user does on generated monthly series, one
// BY group a series, with printed tables and plots, once without the report and once with it,
// each run its own process, and prints the two side by side: wall and CPU seconds, peak RSS,
// and the sizes of the listing and the report.
//
//   bench_report_memory [--qtx PATH] [--dir DIR] [--keep] [--print WHAT] [--plot WHAT] [SERIES...]
//                                                      (default: 1000, 10000 and 100000 series)
//
// The listing and the report are written a BY group at a time, and each group's output objects
// are freed when the next group begins: peak RSS should stay flat however many groups there
// are. The last column is each run's peak RSS over the first size's, with the report or without.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/road_series.h"

namespace fs = std::filesystem;

namespace {

struct Run : qtx::bench::ProcessFigures {
  double listingMb = 0, reportMb = 0;
};

Run runQtx(const std::string& qtx, const fs::path& dir, const fs::path& program, bool report) {
  const std::string tag = report ? "on" : "off";
  const fs::path log = dir / ("report-" + tag + ".log"), listing = dir / ("report-" + tag + ".lst"),
                 html = dir / "report.html";
  std::error_code ec;
  fs::remove(html, ec);
  std::vector<std::string> args = {qtx, "run", program.string(), "--lib", "bench=" + dir.string(), "--log", log.string(),
                                   "--listing", listing.string()};
  if (report) args.insert(args.end(), {"--html", html.string()});
  Run r{qtx::bench::runMeasured(std::move(args))};
  r.listingMb = static_cast<double>(fs::file_size(listing, ec)) / 1048576.0;
  if (report) r.reportMb = static_cast<double>(fs::file_size(html, ec)) / 1048576.0;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::string qtx = (fs::path(argv[0]).parent_path() / "qtx").string();
  fs::path root = fs::temp_directory_path() / ("bench_report." + std::to_string(getpid()));
  bool keep = false;
  std::string print = "FORECASTS", plot = "FORECASTS";
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--qtx" && i + 1 < argc) qtx = argv[++i];
    else if (a == "--dir" && i + 1 < argc) root = argv[++i];
    else if (a == "--keep") keep = true;
    else if (a == "--print" && i + 1 < argc) print = argv[++i];
    else if (a == "--plot" && i + 1 < argc) plot = argv[++i];
    else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) sizes.push_back(std::stoi(a));
    else {
      std::fprintf(stderr, "usage: %s [--qtx PATH] [--dir DIR] [--keep] [--print WHAT] [--plot WHAT] [SERIES...]\n", argv[0]);
      return 2;
    }
  }
  if (sizes.empty()) sizes = {1000, 10000, 100000};
  if (access(qtx.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s: no qtx program at %s (build the qtx target, or give --qtx)\n", argv[0], qtx.c_str());
    return 2;
  }
  std::printf("PRINT=%s PLOT=%s, one BY group a series\n", print.c_str(), plot.c_str());
  std::printf("%-8s %-7s %6s %9s %9s %14s %12s %12s %10s\n", "series", "report", "status", "wall (s)", "CPU (s)", "peak RSS (MB)",
              "listing (MB)", "report (MB)", "RSS ratio");
  int failures = 0;
  double firstPeak[2] = {0, 0};
  for (int n : sizes) {
    const fs::path dir = root / ("s" + std::to_string(n));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    qtx::bench::writeRoadSeries(dir / "series.csv", n, 0);
    const fs::path program = dir / "forecast.qtx";
    std::ofstream(program) << "PROC RARUZERIR DATA=bench.series OUTFOR=bench.outfor LEAD=12 PRINT=" << print << " PLOT=" << plot
                           << ";\n   BY id;\n   ID date INTERVAL=MONTH;\n   FORECAST value;\nRUN;\n";
    for (bool report : {false, true}) {
      const Run r = runQtx(qtx, dir, program, report);
      if (r.status != 0) ++failures;
      char size[32] = "-";
      if (report) std::snprintf(size, sizeof size, "%.1f", r.reportMb);
      double& first = firstPeak[report ? 1 : 0];
      if (first == 0) first = r.peakMb;
      std::printf("%-8d %-7s %6d %9.2f %9.2f %14.1f %12.1f %12s %10.3f\n", n, report ? "on" : "off", r.status, r.wall, r.cpu, r.peakMb,
                  r.listingMb, size, first > 0 ? r.peakMb / first : 0.0);
      std::fflush(stdout);
    }
    if (!keep) fs::remove_all(dir, ec);
  }
  std::error_code ec;
  if (!keep) fs::remove(root, ec);
  else std::printf("outputs kept in %s\n", root.c_str());
  return failures == 0 ? 0 : 1;
}
