// Hostile and large CSV input read as a user's data set: runs qtx on files generated here (never
// kept), each run its own process, and prints per file the exit status, wall and CPU seconds,
// peak RSS and the log's first error; then how long a run reading a large file takes to end
// after SIGTERM.
//
//   bench_csv_hostile [--qtx PATH] [--dir DIR] [--gb G] [--only CASE]     (default: a 2 GB line)
//
// CASE (to run one alone): longline, cronly, wide or sigterm.
//
// Files: one line of G gigabytes; the same bytes with lines ending in CR alone; 10^6 columns
// and 3 rows read for 2 of its columns. A line is bounded (64 MB), so the first two should be
// refused in well under a second with a peak RSS far below the file's size.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/road_series.h"

namespace fs = std::filesystem;

namespace {

// Writes `bytes` bytes of the repeated unit after the header.
void writeRepeated(const fs::path& file, const std::string& header, const std::string& unit, uint64_t bytes) {
  std::ofstream out(file, std::ios::binary);
  out << header;
  std::string block;
  while (block.size() < (8u << 20)) block += unit;
  for (uint64_t n = 0; n < bytes; n += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

void writeWide(const fs::path& file) {
  constexpr int n = 1000000;
  std::ofstream out(file, std::ios::binary);
  out << "date,v";
  for (int i = 1; i < n - 1; ++i) out << ",x" << i;
  out << '\n';
  const char* dates[] = {"2020-01-01", "2020-02-01", "2020-03-01"};
  for (int r = 0; r < 3; ++r) {
    out << dates[r] << ',' << r + 1;
    for (int i = 1; i < n - 1; ++i) out << ",7";
    out << '\n';
  }
}

fs::path program(const fs::path& dir, const std::string& member) {
  const fs::path p = dir / (member + ".qtx");
  std::ofstream(p) << "LIBRARY d \"" << dir.string() << "\";\nPROC RARUZERIR DATA=d." << member
                   << " OUT=work.f LEAD=2;\n   ID date INTERVAL=MONTH;\n   FORECAST v;\nRUN;\n";
  return p;
}

std::string firstError(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("ERROR:", 0) == 0) return line.size() > 220 ? line.substr(0, 220) + "..." : line;
  return "(none)";
}

void report(const char* what, const qtx::bench::ProcessFigures& f, const fs::path& log) {
  std::printf("%-28s exit %3d  wall %7.2f s  cpu %7.2f s  peak RSS %8.1f MB\n    %s\n", what, f.status, f.wall, f.cpu,
              f.peakMb, firstError(log).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  std::string qtx = (fs::path(argv[0]).parent_path() / "qtx").string();
  fs::path dir = fs::temp_directory_path() / ("bench_csv_hostile." + std::to_string(getpid()));
  double gb = 2;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--qtx" && i + 1 < argc) qtx = argv[++i];
    else if (a == "--dir" && i + 1 < argc) dir = argv[++i];
    else if (a == "--gb" && i + 1 < argc) gb = std::stod(argv[++i]);
    else if (a == "--only" && i + 1 < argc) only = argv[++i];
  }
  auto wanted = [&](const char* name) { return only.empty() || only == name; };
  fs::create_directories(dir);
  const auto bytes = static_cast<uint64_t>(gb * (1u << 30));
  auto run = [&](const char* what, const std::string& member) {
    const fs::path log = dir / (member + ".log");
    auto f = qtx::bench::runMeasured({qtx, "run", program(dir, member).string(), "--log", log.string(), "--listing",
                                      (dir / (member + ".lst")).string()});
    report(what, f, log);
  };
  if (wanted("longline")) {
    writeRepeated(dir / "longline.csv", "date,v\n2020-01-01,1\n", "7", bytes);
    run("one line of the size", "longline");
    fs::remove(dir / "longline.csv");
  }
  if (wanted("cronly")) {
    writeRepeated(dir / "cronly.csv", "date,v\r", "2020-01-01,1\r", bytes);
    run("lines ending in CR alone", "cronly");
    fs::remove(dir / "cronly.csv");
  }
  if (wanted("wide")) {
    writeWide(dir / "wide.csv");
    run("10^6 columns, 3 rows", "wide");
    fs::remove(dir / "wide.csv");
  }
  if (!wanted("sigterm")) {
    fs::remove_all(dir);
    return 0;
  }

  // SIGTERM while a large file is read: lines of one BY group each, so the run reads on.
  {
    std::ofstream out(dir / "many.csv", std::ios::binary);
    out << "g,date,v\n";
    for (uint64_t n = 0, i = 0; n < bytes; ++i) {
      const std::string line = std::to_string(i) + ",2020-01-01,1\n";
      out << line;
      n += line.size();
    }
  }
  const fs::path p = dir / "many.qtx";
  std::ofstream(p) << "LIBRARY d \"" << dir.string()
                   << "\";\nPROC RARUZERIR DATA=d.many OUT=work.f LEAD=2;\n   BY g;\n   ID date INTERVAL=MONTH;\n"
                      "   FORECAST v;\nRUN;\n";
  pid_t pid = fork();
  if (pid == 0) {
    const std::string log = (dir / "many.log").string(), lst = (dir / "many.lst").string();
    execl(qtx.c_str(), qtx.c_str(), "run", p.c_str(), "--log", log.c_str(), "--listing", lst.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto sent = std::chrono::steady_clock::now();
  kill(pid, SIGTERM);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
  std::printf("%-28s ended %.3f s after SIGTERM (%s %d), peak RSS %.1f MB\n", "SIGTERM while reading", after,
              WIFSIGNALED(status) ? "signal" : "exit", WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status),
              usage.ru_maxrss / 1024.0);
  fs::remove_all(dir);
  return 0;
}
