// The diagnose step's smaller pieces: the timing and run summary data sets, building the
// series reader from the statements' data sets, and the combination weight check.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/dataset.h"
#include "host/qkecfc.h"
#include "host/module.h"
#include "host/reader/reader.h"
#include "host/util/runsummary.h"
#include "host/services.h"
#include "host/util/timing.h"
#include "numeric/basics.h"
#include "platform/storage/host_objects.h"
#include "tests/support/test_session.h"

namespace qtx {
// Runs the timing rows, the summary rows and the combination weight check against the services of
// a test session. The timing and summary tests open data sets in WORK through the fixture, pass
// rows through a record that the create call sets up, and compare the CSV text left in the work
// directory. That order matters: create comes before any row, and the output is closed before its
// file is read back. Other tests look at returned statuses, the log or the context's table of
// services in use.
struct ZtsSemanticsList;
}

using namespace qtx;
namespace fs = std::filesystem;
namespace storage = qtx::platform::storage;

namespace {

// A file that cannot be opened gives an empty vector, not an error, so a missing output shows up
// as a failed comparison in the caller.
std::vector<std::string> lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class DiagUnitsTest : public qtx::test::SessionTest {
 protected:
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  // A failed open is recorded without stopping the test, so the caller may get a null pointer
  // back.
  void* output(const std::string& member) {
    std::string error;
    void* ds = storage::openHostDataSet(host.session(), "WORK", member, storage::OpenFor::Write, &error);
    EXPECT_NE(ds, nullptr) << error;
    return ds;
  }
  // The CSV file must already be in the work directory. The BY variable is set here, before a test
  // steps through groups with hostByGroupNext.
  void* input(const std::string& member, const std::string& by) {
    std::string error;
    void* ds = storage::openHostDataSet(host.session(), "WORK", member, storage::OpenFor::Read, &error);
    EXPECT_NE(ds, nullptr) << error;
    EXPECT_TRUE(storage::setHostDataSetBy(ds, {{by, false}}, false, &error)) << error;
    return ds;
  }
  // Text fields are padded with blanks to 32 bytes and carry their length separately. The copy of
  // the name has no bound, so keep names within 32 characters.
  TimingRow row(const char* name, double seconds) {
    TimingRow r;
    std::memset(&r, 0, sizeof r);
    std::memset(r.name.text, ' ', 32);
    std::memcpy(r.name.text, name, std::strlen(name));
    r.name.length = static_cast<uint16_t>(std::strlen(name));
    std::memset(r.operation.text, ' ', 32);
    std::memcpy(r.operation.text, "TOTAL", 5);
    r.operation.length = 5;
    r.seconds = seconds;
    return r;
  }
};

TEST_F(DiagUnitsTest, TimingWithoutDataSetTouchesNoHostService) {
  DataSetRecord in{}, out{};
  TimingRecord record{};
  // Cleared first so that any nonzero entry after the two calls must come from them.
  std::fill(host.context()->tablesInUse, host.context()->tablesInUse + kServiceTableCount, 0);
  EXPECT_EQ(timingDataSetCreate(host.pool(), &in, &out, 0, nullptr, &record), 0);
  TimingRow r = row("a", 1);
  EXPECT_EQ(timingRowWrite(&record, &r, 1), 0);
  for (int t = 0; t < kServiceTableCount; ++t) EXPECT_EQ(host.context()->tablesInUse[t], 0) << "table " << t;
}

// The group current in the input when rows are written supplies the region value. The first step
// reaches north, where a count of 0 adds nothing and a count of 2 adds two rows; the second
// reaches south and adds one, giving a header and three lines.
TEST_F(DiagUnitsTest, TimingRowsCarryTheGroupValues) {
  std::ofstream(work("groups.csv")) << "region,x\nnorth,1\nsouth,2\n";
  DataSetRecord in{}, out{};
  in.object = input("groups", "region");
  out.object = output("timing");
  int32_t by = 1;
  TimingRecord record{};
  ASSERT_EQ(timingDataSetCreate(host.pool(), &in, &out, 1, &by, &record), 0);
  ASSERT_GT(hostByGroupNext(in.object), 0);
  TimingRow rows[2] = {row("first", 0.5), row("second", 2)};
  EXPECT_EQ(timingRowWrite(&record, rows, 0), 0);
  EXPECT_EQ(timingRowWrite(&record, rows, 2), 0);
  ASSERT_GT(hostByGroupNext(in.object), 0);
  EXPECT_EQ(timingRowWrite(&record, rows, 1), 0);
  storage::closeHostDataSet(out.object);
  EXPECT_EQ(lines(work("timing.csv")), (std::vector<std::string>{"region,_NAME_,_OPERATION_,_TIME_", "north,first,TOTAL,0.5",
                                                                 "north,second,TOTAL,2", "south,first,TOTAL,0.5"}));
  // The label of the time variable has no place in the CSV text, so it is looked for in the JSON
  // file beside it.
  std::ifstream json(work("timing.json"));
  std::stringstream s;
  s << json.rdbuf();
  EXPECT_NE(s.str().find("Time in Seconds"), std::string::npos);
}

TEST_F(DiagUnitsTest, TimingThatCannotBeSetUpWarnsOnceAndWritesNothing) {
  // A BY variable named _NAME_ takes the name the timing data set needs.
  std::ofstream(work("named.csv")) << "_NAME_,x\na,1\n";
  DataSetRecord in{}, out{};
  in.object = input("named", "_NAME_");
  out.object = output("timing");
  std::memset(out.owner, 0, sizeof out.owner);
  int32_t by = 1;
  TimingRecord record{};
  EXPECT_EQ(timingDataSetCreate(host.pool(), &in, &out, 1, &by, &record), 0);
  TimingRow r = row("a", 1);
  // Two writes are needed to show that the second one does not repeat the warning.
  timingRowWrite(&record, &r, 1);
  timingRowWrite(&record, &r, 1);
  std::string log = host.log();
  size_t first = log.find("cannot be written; it gets no further rows");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("cannot be written; it gets no further rows", first + 1), std::string::npos);
}

class RunSummaryTest : public DiagUnitsTest {
 protected:
  void SetUp() override {
    out.object = output("summary");
    ASSERT_EQ(procSummaryCreate(host.pool(), nullptr, &out, 0, nullptr, 0, &record), RunSummaryStatus::kDone);
  }
  // Blanks fill the whole struct, so the label, never set here, comes out as an empty CSV field.
  // The name's length and the value must be set after the fill, which would otherwise overwrite
  // them.
  SummaryRow row(int i) {
    SummaryRow r;
    std::memset(&r, ' ', sizeof r);
    std::string name = "ROW" + std::to_string(i);
    std::memcpy(r.name.text, name.data(), name.size());
    r.name.length = static_cast<uint16_t>(name.size());
    std::memcpy(r.source.text, "TEST", 4);
    std::memcpy(r.stage.text, "ALL", 3);
    r.value = i;
    return r;
  }
  // Call this after procSummaryWrite, as the last step: it closes the data set, and no rows can
  // follow.
  std::vector<std::string> written() {
    storage::closeHostDataSet(out.object);
    return lines(work("summary.csv"));
  }
  DataSetRecord out{};
  RunSummaryRecord record{};
};

TEST_F(RunSummaryTest, FiveVariablesAndNoRows) {
  EXPECT_EQ(procSummaryWrite(&record), RunSummaryStatus::kDone);
  EXPECT_EQ(procSummaryFree(&record), RunSummaryStatus::kDone);
  EXPECT_EQ(written(), (std::vector<std::string>{"_SOURCE_,_NAME_,_LABEL_,_STAGE_,_VALUE_"}));
}

// Rows 0 to 49 fill the first block and row 50 forces the growth to 100. The file then has 52
// lines, the header and 51 rows, so index 51 is ROW50.
TEST_F(RunSummaryTest, RowsGrowInBlocksOfFifty) {
  for (int i = 0; i < 51; ++i) {
    SummaryRow r = row(i);
    ASSERT_EQ(procSummaryAddRow(&record, &r), RunSummaryStatus::kDone);
  }
  EXPECT_EQ(record.capacity, 100);
  EXPECT_EQ(procSummaryWrite(&record), RunSummaryStatus::kDone);
  auto rows = written();
  ASSERT_EQ(rows.size(), 52u);
  EXPECT_EQ(rows[51], "TEST,ROW50,,ALL,50");
}

TEST_F(RunSummaryTest, FailedGrowthKeepsTheRowsCollected) {
  for (int i = 0; i < 50; ++i) {
    SummaryRow r = row(i);
    ASSERT_EQ(procSummaryAddRow(&record, &r), RunSummaryStatus::kDone);
  }
  // Armed only once fifty rows fill the block, so the failure hits the growth that the next row
  // needs. It is switched off again before the write, which has to succeed.
  host.session().failAllocationAfter(1);
  SummaryRow extra = row(50);
  EXPECT_EQ(procSummaryAddRow(&record, &extra), RunSummaryStatus::kNoMemory);
  host.session().failAllocationAfter(0);
  EXPECT_EQ(record.count, 50);
  EXPECT_EQ(procSummaryWrite(&record), RunSummaryStatus::kDone);
  // The header and the fifty rows kept; the refused row is absent.
  EXPECT_EQ(written().size(), 51u);
}

TEST_F(DiagUnitsTest, CombinationWeightCheck) {
  HostExtensionObject* object = nullptr;
  ASSERT_EQ(hostExtensionGet(kCombineExtensionName, kCombineExtensionNameLength, &object), 0);
  auto* e = reinterpret_cast<CombineExtension*>(object);
  ASSERT_NE(e->checkWeights, nullptr);
  struct Case {
    std::vector<double> weights;
    int32_t result;
    std::vector<double> after;
  };
  // Two of these add up to 2e308, above the largest double of about 1.8e308, so a plain sum would
  // overflow although the scaled weights are just 0.5 each.
  const double big = 1e308;
  // Result 0 leaves weights that already sum to 1 alone, and 1 means they were rescaled: 1, 1, 2
  // are divided by 4. A negative, missing or infinite weight gives -1, and a zero total or an
  // empty list -2. The pair 1, -1 also totals zero yet gives -1, so the bad weight takes
  // precedence.
  const std::vector<Case> cases = {
      {{0.25, 0.75}, 0, {0.25, 0.75}},
      {{1, 1, 2}, 1, {0.25, 0.25, 0.5}},
      {{big, big}, 1, {0.5, 0.5}},
      {{1, -1}, -1, {}},
      {{1, kMissing}, -1, {}},
      {{1, INFINITY}, -1, {}},
      {{0, 0}, -2, {}},
      {{}, -2, {}},
  };
  // Under the step's floating-point traps: huge weights must not overflow.
  int rc = host.runAsStep([&] {
    for (const Case& c : cases) {
      // The check rescales in place, so it works on a copy of the constant case.
      std::vector<double> w = c.weights;
      EXPECT_EQ(e->checkWeights(e, static_cast<int32_t>(w.size()), w.data()), c.result);
      // Failing cases list no expected weights, so indexing them would run past the end.
      if (c.result >= 0) {
        for (size_t i = 0; i < w.size(); ++i) EXPECT_NEAR(w[i], c.after[i], 1e-15);
      }
    }
  });
  EXPECT_EQ(rc, 0) << host.log();
}

}  // namespace
