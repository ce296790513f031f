// How long headless Chromium takes to open the HTML report of many products: runs qtx as a user
// does on the generated monthly series of bench_road (one BY group a series) with printed
// tables and plots and the report, then loads the report in Chromium and takes a screenshot of
// its first screen, as a person opening it would see it. Prints each report's size, the render's
// wall seconds (the median of the renders) and its ratio to the first row's render.
//
//   bench_report_render [--qtx PATH] [--chromium PATH] [--dir DIR] [--keep] [--renders N]
//                       [SERIES:PRINT:PLOT ...]
//
// Default rows: 50 and 1,000 series with PRINT=(SELECT FORECASTS) PLOT=FORECASTS, and 1,000
// with PRINT=ALL PLOT=ALL. Chromium is given 300 seconds a render.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

struct Case {
  int series = 0;
  std::string print, plot;
};

// Runs args with output to log; the wall seconds, or a negative number when it failed or took
// longer than timeout seconds.
double runTimed(const std::vector<std::string>& args, const fs::path& log, int timeout) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    FILE* f = std::fopen(log.c_str(), "w");
    if (f) {
      dup2(fileno(f), 1);
      dup2(fileno(f), 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setpgid(0, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(timeout)) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -2;
    }
    usleep(20000);
  }
}

bool parseCase(const std::string& a, Case* c) {
  const size_t p1 = a.find(':'), p2 = p1 == std::string::npos ? p1 : a.find(':', p1 + 1);
  if (p2 == std::string::npos) return false;
  const std::string n = a.substr(0, p1);
  if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return false;
  c->series = std::stoi(n);
  c->print = a.substr(p1 + 1, p2 - p1 - 1);
  c->plot = a.substr(p2 + 1);
  return !c->print.empty() && !c->plot.empty();
}

}  // namespace

int main(int argc, char** argv) {
  std::string qtx = (fs::path(argv[0]).parent_path() / "qtx").string(), chromium;
  fs::path root = fs::temp_directory_path() / ("bench_render." + std::to_string(getpid()));
  bool keep = false;
  int renders = 3;
  std::vector<Case> cases;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    Case c;
    if (a == "--qtx" && i + 1 < argc) qtx = argv[++i];
    else if (a == "--chromium" && i + 1 < argc) chromium = argv[++i];
    else if (a == "--dir" && i + 1 < argc) root = argv[++i];
    else if (a == "--keep") keep = true;
    else if (a == "--renders" && i + 1 < argc) renders = std::max(1, std::atoi(argv[++i]));
    else if (parseCase(a, &c)) cases.push_back(c);
    else {
      std::fprintf(stderr,
                   "usage: %s [--qtx PATH] [--chromium PATH] [--dir DIR] [--keep] [--renders N] [SERIES:PRINT:PLOT ...]\n",
                   argv[0]);
      return 2;
    }
  }
  if (cases.empty())
    cases = {{50, "(SELECT FORECASTS)", "FORECASTS"}, {1000, "(SELECT FORECASTS)", "FORECASTS"}, {1000, "ALL", "ALL"}};
  if (chromium.empty())
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
      if (access(p, X_OK) == 0) chromium = p;
  if (access(qtx.c_str(), X_OK) != 0 || chromium.empty()) {
    std::fprintf(stderr, "%s: needs qtx (%s) and chromium (give --qtx, --chromium)\n", argv[0], qtx.c_str());
    return 2;
  }
  std::printf("%-8s %-20s %-10s %12s %11s %12s %9s\n", "series", "PRINT", "PLOT", "report (MB)", "qtx (s)", "render (s)", "ratio");
  double first = 0;
  int failures = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path dir = root / ("case" + std::to_string(i + 1) + "-" + std::to_string(c.series));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    qtx::bench::writeRoadSeries(dir / "series.csv", c.series, 0);
    const fs::path program = dir / "forecast.qtx", html = dir / "report.html";
    std::ofstream(program) << "PROC RARUZERIR DATA=bench.series OUTFOR=bench.outfor LEAD=12 PRINT=" << c.print
                           << " PLOT=" << c.plot << ";\n   BY id;\n   ID date INTERVAL=MONTH;\n   FORECAST value;\nRUN;\n";
    const double run = runTimed({qtx, "run", program.string(), "--lib", "bench=" + dir.string(), "--log", (dir / "qtx.log").string(),
                                 "--listing", (dir / "listing.lst").string(), "--html", html.string()},
                                dir / "qtx.out", 3600);
    const double mb = static_cast<double>(fs::file_size(html, ec)) / 1048576.0;
    std::vector<double> times;
    for (int r = 0; r < renders && run >= 0; ++r) {
      const fs::path profile = dir / ("profile" + std::to_string(r));
      const double t = runTimed({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-sync",
                                 "--disable-background-networking", "--disable-component-update",
                                 "--user-data-dir=" + profile.string(), "--window-size=1280,1600",
                                 "--screenshot=" + (dir / "first-screen.png").string(), "file://" + html.string()},
                                dir / "chromium.log", 300);
      fs::remove_all(profile, ec);
      if (t < 0) {
        times.clear();
        break;
      }
      times.push_back(t);
    }
    if (times.empty()) {
      ++failures;
      std::printf("%-8d %-20s %-10s %12.1f %11.2f %12s %9s\n", c.series, c.print.c_str(), c.plot.c_str(), mb, run,
                  run < 0 ? "qtx failed" : "failed", "-");
    } else {
      std::sort(times.begin(), times.end());
      const double median = times[times.size() / 2];
      if (first == 0) first = median;
      std::printf("%-8d %-20s %-10s %12.1f %11.2f %12.2f %9.2f\n", c.series, c.print.c_str(), c.plot.c_str(), mb, run, median,
                  median / first);
    }
    std::fflush(stdout);
    if (!keep) fs::remove_all(dir, ec);
  }
  std::error_code ec;
  if (!keep) fs::remove_all(root, ec);
  else std::printf("outputs kept in %s\n", root.c_str());
  return failures == 0 ? 0 : 1;
}
