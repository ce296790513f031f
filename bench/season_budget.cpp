// Long seasons: one daily series (7,000 days by default) diagnosed and forecast under
// SEASONALITY=7, 365, 1000 and 3000, each step its own process. Prints per step the wall and CPU
// seconds and their ratios to the same step's under SEASONALITY=7 (the work past the seasonal
// limits is to stay within 20 times it; on a loaded machine the CPU ratio is the steadier). With
// --sigterm S every run is started once more and sent SIGTERM after S seconds: the seconds it
// took to end after the signal.
//
//   bench_season_budget [--qtx PATH] [--dir DIR] [--keep] [--days N] [--sigterm S] [SEASON...]
//                                                              (default seasons: 7 365 1000 3000)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/road_series.h"

namespace fs = std::filesystem;

namespace {

// A daily series: a random-walk level, a weekly and a yearly cycle and noise (the same on every
// run), dated from 1 January 1990.
void writeDaily(const fs::path& file, int days) {
  std::ofstream out(file);
  out << "date,value\n";
  uint64_t state = 20261217;
  auto uniform = [&state] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  auto gauss = [&uniform] { return std::sqrt(-2 * std::log(1 - uniform())) * std::cos(2 * M_PI * uniform()); };
  double level = 100;
  // Civil date of day t from 1990-01-01 (days from the epoch 1970-01-01: 7305).
  auto civil = [](long z, int* y, unsigned* m, unsigned* d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yoe + era * 400 + (*m <= 2 ? 1 : 0));
  };
  for (int t = 0; t < days; ++t) {
    level += 0.3 * gauss();
    const double v = level + 5 * std::sin(2 * M_PI * t / 7) + 10 * std::sin(2 * M_PI * t / 365.25) + 2 * gauss();
    int y;
    unsigned m, d;
    civil(7305 + t, &y, &m, &d);
    char line[64];
    std::snprintf(line, sizeof line, "%04d-%02u-%02u,%.4f\n", y, m, d, v);
    out << line;
  }
}

std::vector<std::string> command(const std::string& qtx, const fs::path& dir, const std::string& name,
                                 const std::string& program) {
  const fs::path file = dir / (name + ".qtx");
  std::ofstream(file) << program;
  return {qtx, "run", file.string(), "--lib", "bench=" + dir.string(), "--log", (dir / (name + ".log")).string(),
          "--listing", (dir / (name + ".lst")).string()};
}

// Starts the run, sends SIGTERM after `after` seconds and returns the seconds from the signal to
// its end (negative when it ended before the signal).
double answerToSigterm(std::vector<std::string> args, double after) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < after) {
    if (waitpid(pid, &status, WNOHANG) == pid) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto sent = std::chrono::steady_clock::now();
  ::kill(pid, SIGTERM);
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string qtx = (fs::path(argv[0]).parent_path() / "qtx").string();
  fs::path root = fs::temp_directory_path() / ("bench_season_budget." + std::to_string(getpid()));
  bool keep = false;
  int days = 7000;
  double sigterm = 0;
  std::vector<int> seasons;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--qtx" && i + 1 < argc) qtx = argv[++i];
    else if (a == "--dir" && i + 1 < argc) root = argv[++i];
    else if (a == "--keep") keep = true;
    else if (a == "--days" && i + 1 < argc) days = std::atoi(argv[++i]);
    else if (a == "--sigterm" && i + 1 < argc) sigterm = std::atof(argv[++i]);
    else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) seasons.push_back(std::stoi(a));
    else {
      std::fprintf(stderr, "usage: %s [--qtx PATH] [--dir DIR] [--keep] [--days N] [--sigterm S] [SEASON...]\n",
                   argv[0]);
      return 2;
    }
  }
  if (days < 30 || days > 100000) {
    std::fprintf(stderr, "%s: --days takes 30 to 100000\n", argv[0]);
    return 2;
  }
  if (seasons.empty()) seasons = {7, 365, 1000, 3000};
  if (access(qtx.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s: no qtx program at %s (build the qtx target, or give --qtx)\n", argv[0], qtx.c_str());
    return 2;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  fs::create_directories(root);
  writeDaily(root / "daily.csv", days);
  const char* steps[] = {"QTXDIAGNOSE", "RARUZERIR"};
  std::map<std::string, qtx::bench::ProcessFigures> base;
  std::printf("%-12s %8s %6s %10s %10s %14s %14s%s\n", "step", "season", "status", "wall (s)", "CPU (s)",
              "wall / season 7", "CPU / season 7", sigterm > 0 ? "  SIGTERM answered in (s)" : "");
  int failures = 0;
  for (int s : seasons) {
    for (const char* step : steps) {
      const std::string name = std::string(step) + "_" + std::to_string(s);
      const std::string program =
          std::string("PROC ") + step + " DATA=bench.daily SEASONALITY=" + std::to_string(s) +
          (std::string(step) == "QTXDIAGNOSE" ? " OUTEST=bench.est_" + std::to_string(s) + ";\n" : " LEAD=30;\n") +
          "   ID date INTERVAL=DAY;\n   FORECAST value;\nRUN;\n";
      const auto args = command(qtx, root, name, program);
      const qtx::bench::ProcessFigures r = qtx::bench::runMeasured(args);
      if (r.status != 0) ++failures;
      if (s == 7) base[step] = r;
      char wallRatio[32] = "-", cpuRatio[32] = "-";
      if (base.count(step) && base[step].wall > 0 && base[step].cpu > 0) {
        std::snprintf(wallRatio, sizeof wallRatio, "%.1f", r.wall / base[step].wall);
        std::snprintf(cpuRatio, sizeof cpuRatio, "%.1f", r.cpu / base[step].cpu);
      }
      std::printf("%-12s %8d %6d %10.2f %10.2f %14s %14s", step, s, r.status, r.wall, r.cpu, wallRatio, cpuRatio);
      if (sigterm > 0) {
        const double answer = answerToSigterm(command(qtx, root, name + "_term", program), sigterm);
        if (answer < 0) std::printf("  (ended before the signal)");
        else std::printf("  %.2f", answer);
      }
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  if (!keep) fs::remove_all(root, ec);
  else std::printf("outputs kept in %s\n", root.c_str());
  return failures == 0 ? 0 : 1;
}
