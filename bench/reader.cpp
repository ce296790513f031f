// Reads many monthly series in BY groups through the series reader and prints series per
// second and peak memory, for a small and a large data set side by side: memory should stay
// the same because only one group is held at a time.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/reader/reader.h"
#include "host/services.h"
#include "platform/storage/host_objects.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

long peakKilobytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void writeData(const std::filesystem::path& file, int series, int periods) {
  std::ofstream out(file);
  out << "id,date,value\n";
  for (int s = 0; s < series; ++s) {
    int year = 2000, month = 1;
    for (int t = 0; t < periods; ++t) {
      char line[64];
      std::snprintf(line, sizeof line, "%06d,%04d-%02d-01,%d.%d\n", s, year, month, 100 + (s + t) % 37, t % 10);
      out << line;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

struct Result {
  double seconds;
  int groups;
  long peakKb;
};

Result readAll(test::TestSession& host, const std::string& member) {
  std::string error;
  void* ds = platform::storage::openHostDataSet(host.session(), "WORK", member, platform::storage::OpenFor::Read, &error);
  if (!ds || !platform::storage::setHostDataSetBy(ds, {{"id", false}}, false, &error)) {
    std::fprintf(stderr, "cannot open %s: %s\n", member.c_str(), error.c_str());
    std::exit(1);
  }
  SeriesReader r{};
  ztsSetContext(&r, host.pool());
  DataSetRecord record{};
  record.object = ds;
  ztsSingleReaderCreate(&r, &record);
  int32_t byCount = 0;
  int32_t* byList = nullptr;
  hostByVariablesGet(ds, &byCount, &byList, 0, 0, 0, 0, 85);
  VariableRecord vars[1] = {};
  ztsCall<int32_t>(&r, kOpSetLists, byCount, byList, 1, vars);
  int32_t dateVar = 0, valueVar = 0;
  hostVariableFind(ds, "date", 4, &dateVar, 0);
  hostVariableFind(ds, "value", 5, &valueVar, 0);
  ztsCall<int32_t>(&r, kOpSetIdVariable, ds, dateVar);
  TimeInterval month{};
  zintParse("MONTH", -1, &month);
  ztsCall<int32_t>(&r, kOpSetInterval, month);
  ztsCall<int32_t>(&r, kOpSetAccumulate, 0);
  ztsCall<int32_t>(&r, kOpAddVariable, 0, static_cast<int32_t>(kRoleForecast), ds, valueVar, 0, 0);
  ztsCall<int32_t>(&r, kOpSetSeriesCount, 1);
  ztsCall<int32_t>(&r, kOpRewind);
  if (ztsCall<int32_t>(&r, kOpSetup) != 0) {
    std::fprintf(stderr, "reader set-up failed\n");
    std::exit(1);
  }
  std::vector<double> buffer(4096);
  auto start = std::chrono::steady_clock::now();
  int groups = 0;
  double checksum = 0;
  while (ztsCall<int32_t>(&r, kOpNextGroup) > 0) {
    if (ztsCall<int32_t>(&r, kOpReadGroup) != 0) break;
    ztsCall<int32_t>(&r, kOpSeriesVector, 0, 0, 0.0, 0, 0);
    ztsCall<int32_t>(&r, kOpReadSeries, 0, buffer.data());
    checksum += buffer[0];
    ztsCall<int32_t>(&r, kOpEndGroup);
    ++groups;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  hostDataSetClose(ds, 0);
  if (checksum < 0) std::puts("");
  return {seconds, groups, peakKilobytes()};
}

}  // namespace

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
