// Reads many monthly series in BY groups through the series reader and prints series per
// second and peak memory, for a small and a large data set side by side: memory should stay
// the same because only one group is held at a time.
#include <cstdio>
#include <string>

#include "bench/series_read.h"
#include "tests/support/test_session.h"

using namespace qtx;
using qtx::bench::readAll;
using qtx::bench::Result;
using qtx::bench::writeData;

int main() {
  test::TestSession host;
  const int periods = 120;
  std::printf("%-28s %10s %12s %14s %14s\n", "data set", "series", "seconds", "series/second", "peak RSS (MB)");
  for (int series : {1000, 10000}) {
    std::string member = "s" + std::to_string(series);
    writeData(host.session().workDir() / (member + ".csv"), series, periods);
    Result r = readAll(host, member);
    std::printf("%-28s %10d %12.3f %14.0f %14.1f\n", (std::to_string(series) + " x " + std::to_string(periods) + " months").c_str(),
                r.groups, r.seconds, r.groups / r.seconds, r.peakKb / 1024.0);
  }
  return 0;
}
