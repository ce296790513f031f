// Reads every BY group of a data set of monthly series (id, date, value) through the series
// reader, as a procedure step reads its input; shared by the benchmarks that time reading.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/reader/reader.h"
#include "host/services.h"
#include "platform/storage/host_objects.h"
#include "tests/support/test_session.h"

namespace qtx::bench {

// Generates monthly series as CSV and reads them back one BY group at a time, timing only the
// group loop. writeData has to put its file in the session's work directory under the member name
// first, because readAll opens that member from WORK. The peak is the high-water mark of the whole
// process and cannot fall, so a later call in one process reports at least the figure of an
// earlier one.
inline long peakKilobytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Monthly series id, date, value: `series` groups of `periods` months each.
inline void writeData(const std::filesystem::path& file, int series, int periods) {
  std::ofstream out(file);
  out << "id,date,value\n";
  for (int s = 0; s < series; ++s) {
    int year = 2000, month = 1;
    for (int t = 0; t < periods; ++t) {
      char line[64];
      // Six-digit padding keeps text order equal to numeric order up to id 999999. For s=1, t=38
      // the value is 100 + 39 % 37 = 102 with decimal 8, so 102.8; values stay between 100.0 and
      // 136.9.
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

inline Result readAll(test::TestSession& host, const std::string& member) {
  std::string error;
  void* ds = platform::storage::openHostDataSet(host.session(), "WORK", member, platform::storage::OpenFor::Read, &error);
  // A failure here or in the set-up ends the process with code 1, so a caller only gets a Result
  // once reading has begun.
  if (!ds || !platform::storage::setHostDataSetBy(ds, {{"id", false}}, false, &error)) {
    std::fprintf(stderr, "cannot open %s: %s\n", member.c_str(), error.c_str());
    std::exit(1);
  }
  SeriesReader r{};
  ztsSetContext(&r, host.pool());
  DataSetRecord record{};
  record.object = ds;
  (void)ztsSingleReaderCreate(&r, &record);
  int32_t byCount = 0;
  int32_t* byList = nullptr;
  // The BY list comes back from the data set, so the BY variables must be set on it before this
  // call.
  hostByVariablesGet(ds, &byCount, &byList, 85);
  VariableRecord vars[1] = {};
  (void)ztsCall<kOpSetLists>(&r, byCount, byList, 1, vars);
  int32_t dateVar = 0, valueVar = 0;
  hostVariableFind(ds, "date", 4, &dateVar);
  hostVariableFind(ds, "value", 5, &valueVar);
  (void)ztsCall<kOpSetIdVariable>(&r, ds, dateVar);
  TimeInterval month{};
  zintParse("MONTH", -1, &month);
  ztsCall<kOpSetInterval>(&r, month);
  ztsCall<kOpSetAccumulate>(&r, 0);
  (void)ztsCall<kOpAddVariable>(&r, 0, static_cast<int32_t>(kRoleForecast), ds, valueVar, 0, 0);
  (void)ztsCall<kOpSetSeriesCount>(&r, 1);
  (void)ztsCall<kOpRewind>(&r);
  // The results of the configuration calls above are discarded; this is the one status checked
  // before reading.
  if (ztsCall<kOpSetup>(&r) != ReaderStatus::kDone) {
    std::fprintf(stderr, "reader set-up failed\n");
    std::exit(1);
  }
  std::vector<double> buffer(4096);
  // Opening and set-up stay outside the measured time.
  auto start = std::chrono::steady_clock::now();
  int groups = 0;
  double checksum = 0;
  while (ztsCall<kOpNextGroup>(&r) > 0) {
    // A group that fails to read ends the loop uncounted, leaving the figures for the groups
    // before it.
    if (ztsCall<kOpReadGroup>(&r) != ReaderStatus::kDone) break;
    (void)ztsCall<kOpSeriesVector>(&r, 0, 0, 0.0, 0, 0, 3);
    (void)ztsCall<kOpReadSeries>(&r, 0, buffer.data());
    checksum += buffer[0];
    (void)ztsCall<kOpEndGroup>(&r);
    ++groups;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  hostDataSetClose(ds);
  // Generated values are positive, so this prints nothing; it gives the sum of first values a
  // visible use, which keeps it from being optimised away.
  if (checksum < 0) std::puts("");
  return {seconds, groups, peakKilobytes()};
}

}  // namespace qtx::bench
