// The generated series of the whole-road benchmarks: monthly, 60 to 240 points, the same data
// on every run.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qtx::bench {

// Monthly series of 60 to 240 points: a level, a trend, a seasonal pattern and noise, all
// drawn from the series' number so that every run sees the same data.
inline void writeRoadSeries(const std::filesystem::path& file, int series, int points) {
  std::ofstream out(file);
  out << "id,date,value\n";
  char line[80];
  for (int s = 0; s < series; ++s) {
    uint64_t state = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(s + 1);
    auto uniform = [&state] {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    const int length = points > 0 ? points : 60 + static_cast<int>((static_cast<uint64_t>(s) * 37) % 181);
    const double level = 50 + 950 * uniform();
    const double trend = (uniform() - 0.4) * 0.01;
    const double season = uniform() < 0.7 ? 0.25 * uniform() : 0.0;
    const double noise = 0.02 + 0.1 * uniform();
    // A long series keeps the growth of a 240-point one, so that its shape does not change with
    // its length.
    const double step = length > 240 ? 240.0 / length : 1.0;
    int year = 2000, month = 1;
    for (int t = 0; t < length; ++t) {
      double y = level * (1 + trend * t * step) * (1 + season * std::sin(2 * M_PI * month / 12.0)) *
                 (1 + noise * (uniform() + uniform() + uniform() - 1.5));
      std::snprintf(line, sizeof line, "%07d,%04d-%02d-01,%.2f\n", s, year, month, y < 0 ? 0.0 : y);
      out << line;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

// What a child process took: its exit status, wall and CPU seconds and peak RSS (from wait4).
struct ProcessFigures {
  int status = -1;
  double wall = 0, cpu = 0, peakMb = 0;
};

// Runs args (the program first) as a child process and measures it.
inline ProcessFigures runMeasured(std::vector<std::string> args) {
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    std::perror("exec");
    _exit(127);
  }
  ProcessFigures r;
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  r.peakMb = usage.ru_maxrss / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace qtx::bench
