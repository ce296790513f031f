// Reading a data set through the module's cursor and read-list protocol: 1,000,000 rows in
// 10,000 BY groups of 100 (a BY variable, a date and two numbers). Prints rows per second,
// and, where python3 with pandas is installed, the time pandas.read_csv takes on the same file.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>

#include "host/dataset.h"
#include "host/util/dsread.h"
#include "host/module.h"
#include "host/services.h"
#include "platform/session/session.h"
#include "platform/storage/dataset.h"
#include "platform/storage/host_objects.h"

using namespace qtx;
using namespace qtx::platform;

namespace {

// Writes a generated data set into the session's work directory, then reads it back through the
// host cursor calls, timing the two phases separately. The module has to be attached to the
// session before the read and is detached at the end. The row count ties the phases together:
// unless it equals groups times rows per group, the run prints the session log and fails. The
// pandas timing parses the same CSV in a separate process and is left out when it cannot be had.
constexpr int kGroups = 10000;
constexpr int kRowsPerGroup = 100;

double seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

void generate(Session& s) {
  storage::Schema schema{"Benchmark",
                         {{"series", storage::VarType::Character, 8, {}, {}, {}},
                          {"date", storage::VarType::Numeric, 8, {}, "DATE9.", {}},
                          {"sales", storage::VarType::Numeric, 8, {}, {}, {}},
                          {"price", storage::VarType::Numeric, 8, {}, {}, {}}}};
  auto w = storage::DataSetWriter::create(s, "work", "bench", schema);
  // The fixed seed repeats the same numbers on each run with the same standard library.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(0, 1000);
  storage::Row row;
  row.shape(schema);
  char name[16];
  for (int g = 0; g < kGroups; ++g) {
    // Names run from S00000 to S09999: six characters fit the 8-wide column, and the padding makes
    // the groups come out in ascending order.
    std::snprintf(name, sizeof name, "S%05d", g);
    row.texts[0] = name;
    for (int i = 0; i < kRowsPerGroup; ++i) {
      // Indexes follow the schema's columns, so the numbers start at 1 after the text column. Each
      // group restarts at 14610 and steps by 7, ending at 14610 + 99 * 7 = 15303.
      row.numbers[1] = 14610 + i * 7;
      row.numbers[2] = std::round(u(rng));
      row.numbers[3] = u(rng);
      w->write(row);
    }
  }
  // The commit falls inside the measured write time, and main takes the size of the CSV only after
  // it.
  w->commit();
}

// Reads every group through hostByGroupNext, the cursor and the read list; returns the rows.
int64_t readThroughProtocol(double* checksum) {
  HostMemberName name;
  hostMemberNameSet(&name, "WORK", 4, "BENCH", 5, kOpenRead);
  DataSetRecord record{};
  // Each early return of -1 also fails main's row count check, so a failed open or BY setting ends
  // the benchmark with code 1.
  if (hostDataSetOpen(&record.object, &name) < 0) return -1;
  std::string error;
  if (!storage::setHostDataSetBy(record.object, {{"series"}}, false, &error)) {
    std::cerr << error << "\n";
    return -1;
  }
  // These buffers are bound to the read list once and refilled by each dsNextRow, so they must
  // outlive the list. The series buffer has no room for a terminator beyond its 8 characters.
  char series[8];
  double values[3];
  hostReadListCreate(record.object, 4, &record.list);
  const char* names[] = {"series", "date", "sales", "price"};
  for (int v = 0; v < 4; ++v) {
    int32_t number = 0;
    hostVariableFind(record.object, names[v], static_cast<int32_t>(std::strlen(names[v])), &number);
    // Column 0 goes to the text buffer; columns 1 to 3 go to values[0] to values[2].
    if (v == 0) hostReadListBind(record.list, number, series, 8, 8);
    else hostReadListBind(record.list, number, &values[v - 1], 8, 8);
  }
  hostDataSetReset(record.object);
  hostReadListCommit(record.list);
  int64_t rows = 0;
  double sum = 0;
  while (hostByGroupNext(record.object) != 0) {
    // The rows have to be started anew in each group. A failure stops the whole read, and the
    // short count is then caught in main.
    if (dsStartRows(&record, kCursorFromStart) != 0) break;
    while (dsNextRow(&record) == 1) {
      sum += values[0] + values[1] + values[2];
      ++rows;
    }
  }
  hostReadListFree(record.list);
  hostDataSetClose(record.object);
  *checksum = sum;
  return rows;
}

// The seconds pandas.read_csv takes on the file, or a negative value without pandas.
double pandasSeconds(const std::filesystem::path& csv) {
  if (std::system("python3 -c 'import pandas' >/dev/null 2>&1") != 0) return -1;
  // The clock starts after the import, so neither Python's start-up nor loading pandas counts,
  // only the parse. The path reaches the script as sys.argv[1].
  std::string cmd = "python3 -c 'import sys, time, pandas\nt = time.perf_counter()\npandas.read_csv(sys.argv[1])\n"
                    "print(time.perf_counter() - t)' '" + csv.string() + "'";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return -1;
  double t = -1;
  // Output that is not a number, as when the script fails, gives -1 and main drops the pandas
  // line.
  if (std::fscanf(p, "%lf", &t) != 1) t = -1;
  ::pclose(p);
  return t;
}

}  // namespace

int main() {
  SessionConfig config;
  // Declared before the session, which gets a pointer to it through the config, so the stream is
  // destroyed after the session.
  std::ostringstream log;
  config.log = &log;
  Session session(config);
  hostModuleAttach(session.context(), nullptr);

  auto t0 = std::chrono::steady_clock::now();
  generate(session);
  const double writeTime = seconds(t0);
  const auto csv = session.workDir() / "bench.csv";
  const double mb = static_cast<double>(std::filesystem::file_size(csv)) / 1e6;

  double checksum = 0;
  // Unlike the group loop alone, this time includes opening the data set, setting BY and binding
  // the read list.
  t0 = std::chrono::steady_clock::now();
  int64_t rows = readThroughProtocol(&checksum);
  const double readTime = seconds(t0);
  if (rows != static_cast<int64_t>(kGroups) * kRowsPerGroup) {
    std::cerr << "read " << rows << " rows\n" << log.str();
    return 1;
  }
  std::printf("storage_read: %lld rows, %d BY groups, %.1f MB of CSV\n", static_cast<long long>(rows), kGroups, mb);
  std::printf("  write (DataSetWriter)          %8.3f s  %12.0f rows/s\n", writeTime, static_cast<double>(rows) / writeTime);
  std::printf("  read (cursor and read list)    %8.3f s  %12.0f rows/s  (checksum %.6g)\n", readTime,
              static_cast<double>(rows) / readTime, checksum);
  double pandas = pandasSeconds(csv);
  if (pandas > 0)
    std::printf("  pandas.read_csv                %8.3f s  %12.0f rows/s\n", pandas, static_cast<double>(rows) / pandas);
  // Detaches while the session still exists; it is destroyed when main returns.
  hostModuleAttach(nullptr, nullptr);
  return 0;
}
