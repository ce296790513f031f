// Allocation failures at every point of a small diagnose step: the session's hook fails the
// n-th allocation of its pools and of the storage layer, for every n the step reaches. Each
// run ends well, with return code 1016 or with a clean error, and a run that failed leaves
// the outputs that existed before it as they were.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "host/context.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

namespace fs = std::filesystem;

class AllocationWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::path(test::buildDir()) / ("allocation-walk-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "in");
    fs::create_directories(root / "out");
    std::ofstream csv(root / "in" / "small.csv");
    csv << "s,date,v\n";
    for (const char* s : {"a", "b"})
      for (int m = 1; m <= 12; ++m) csv << s << ",2020-" << (m < 10 ? "0" : "") << m << "-01," << (m * 3 % 7 + 10) << "\n";
  }
  // The ARIMA route of the engine: the airline model alone on three years of a monthly series.
  void engineFixture() {
    fs::create_directories(root / "models");
    std::ofstream csv(root / "in" / "monthly.csv");
    csv << "date,v\n";
    for (int i = 0; i < 36; ++i)
      csv << 2018 + i / 12 << "-" << (i % 12 < 9 ? "0" : "") << i % 12 + 1 << "-01," << 100 + 2 * i + (i * 7 % 12) << "\n";
    fs::copy_file(fs::path(test::sourceDir()) / "tests/programs/models/airline.xml", root / "models" / "airline.xml");
    fs::copy_file(fs::path(test::sourceDir()) / "tests/programs/models/airlineonly.xml",
                  root / "models" / "airlineonly.xml");
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs the step in a fresh session; the return code, the log and the allocations counted.
  int run(int64_t failAt, std::string* log, int64_t* counted, bool engine = false) {
    test::TestSession host;
    host.session().assignLibrary("in", root / "in");
    host.session().assignLibrary("out", root / "out");
    if (engine) host.session().assignLibrary("m", root / "models");
    platform::StepSource step{"QTXDIAGNOSE",
                              " DATA=in.small OUTEST=out.est OUTPROCINFO=out.summary OUTTIME=out.timing;\n"
                              "BY s; ID date INTERVAL=MONTH; FORECAST v; ESM;\n",
                              {"<walk>", 1, 1}};
    if (engine)
      step = {"RARUZERIR",
              " DATA=in.monthly OUTFOR=out.f OUTPROCINFO=out.summary MODELREPOSITORY=m GLOBALSELECTION=AIRLINEONLY;\n"
              "ID date INTERVAL=MONTH; FORECAST v;\n",
              {"<walk>", 1, 1}};
    const int64_t before = host.session().allocationsCounted();
    host.session().failAllocationAfter(failAt);
    int rc = host.session().runStep(step);
    host.session().failAllocationAfter(0);
    *counted = host.session().allocationsCounted() - before;
    *log = host.log();
    return rc;
  }

  std::map<std::string, std::string> outputs() {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(root / "out")) files[e.path().filename()] = test::fileText(e.path());
    return files;
  }

  fs::path root;
};

TEST_F(AllocationWalk, EveryAllocationOfADiagnoseStep) {
  std::string log;
  int64_t total = 0;
  ASSERT_EQ(run(0, &log, &total), 0) << log;
  ASSERT_GT(total, 0);
  auto before = outputs();
  ASSERT_FALSE(before.empty());
  int outOfMemory = 0;
  for (int64_t n = 1; n <= total; ++n) {
    int64_t counted = 0;
    int rc = run(n, &log, &counted);
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + ", return code " +
                 std::to_string(rc) + "\n" + log);
    EXPECT_EQ(log.find("Internal error"), std::string::npos);
    EXPECT_NE(rc, kRunInternalError);
    if (rc == kRunOutOfMemory) ++outOfMemory;
    if (rc != 0) {
      EXPECT_NE(log.find("ERROR"), std::string::npos);
      EXPECT_EQ(outputs(), before);
    } else {
      before = outputs();  // a run that coped with the failure wrote its outputs
    }
    for (const auto& e : fs::directory_iterator(root / "out"))
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    if (HasFailure()) break;
  }
  EXPECT_GT(outOfMemory, 0);
  std::printf("walked %lld allocations; %d ended with return code %d\n", static_cast<long long>(total), outOfMemory,
              kRunOutOfMemory);
}

// Every allocation of an engine step on the ARIMA route fails once in turn: a failure is never
// absorbed as success (the step ends with 1016 and an error) and the outputs stay as the
// clean run left them.
TEST_F(AllocationWalk, EveryAllocationOfAnArimaForecastStep) {
  engineFixture();
  std::string log;
  int64_t total = 0;
  ASSERT_EQ(run(0, &log, &total, true), 0) << log;
  ASSERT_EQ(log.find("WARNING"), std::string::npos) << log;
  const auto clean = outputs();
  ASSERT_EQ(clean.count("f.csv"), 1u);
  for (int64_t n = 1; n <= total; ++n) {
    int64_t counted = 0;
    int rc = run(n, &log, &counted, true);
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(total) + ", return code " +
                 std::to_string(rc) + "\n" + log);
    EXPECT_EQ(rc, kRunOutOfMemory);
    EXPECT_NE(log.find("ERROR"), std::string::npos);
    EXPECT_EQ(outputs(), clean);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace qtx
