// SIGTERM and SIGINT end a run cleanly: the step running stops, outputs stay whole (old or
// new, never torn), temporary files and the WORK folder go, and the caller sees the signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/storage/dataset.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

namespace fs = std::filesystem;

TEST(StopSignals, EndTheRunWithOutputsWholeAndNoLeftovers) {
  for (int sig : {SIGTERM, SIGINT}) {
    fs::path dir = fs::path(test::buildDir()) / ("signals-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    // The run's own temporary folder: its WORK folder goes there, apart from other runs'.
    fs::create_directories(dir / "tmp");
    fs::copy_file(fs::path(test::sourceDir()) / "tests" / "programs" / "data" / "monthly.csv", dir / "monthly.csv");
    {
      std::ofstream p(dir / "many.qtx");
      p << "LIBRARY d \"" << dir.string() << "\";\n";
      for (int i = 0; i < 400; ++i)
        p << "PROC QTXDIAGNOSE DATA=d.monthly OUTEST=d.est" << i % 3
          << " OUTTIME=work.t; BY series; ID date INTERVAL=MONTH; FORECAST value; RUN;\n";
    }
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::string qtx = std::string(test::buildDir()) + "/qtx", program = (dir / "many.qtx").string(),
                  log = (dir / "log").string();
      ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
      ::execl(qtx.c_str(), qtx.c_str(), "run", program.c_str(), "--log", log.c_str(), "--listing", "/dev/null",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Once some steps have run.
    for (int wait = 0; wait < 400 && !fs::exists(dir / "est0.csv"); ++wait) ::usleep(10000);
    ::usleep(200000);
    ::kill(child, sig);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string log = test::fileText(dir / "log");
    ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_NE(log.find("The run was stopped by"), std::string::npos) << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
    // No WORK folder of the run is left, no temporary file anywhere, every output reads.
    for (const auto& e : fs::directory_iterator(dir / "tmp"))
      EXPECT_NE(e.path().filename().string().rfind("qtxwork-", 0), 0u) << e.path();
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    test::TestSession host;
    host.session().assignLibrary("d", dir);
    for (const char* member : {"est0", "est1", "est2"}) {
      if (fs::exists(dir / (std::string(member) + ".csv"))) {
        EXPECT_NO_THROW(platform::storage::readAll(host.session(), "d", member)) << member;
      }
    }
    fs::remove_all(dir);
  }
}

// A step stopped part way leaves the score repository as it was, as it leaves its data sets:
// the entries of the series it had done are not written, nor any name it had claimed, and the
// score catalog it made is not left behind empty.
TEST(StopSignals, StoppedStepWritesNoScoreEntries) {
  fs::path dir = fs::path(test::buildDir()) / ("signals-score-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "tmp");
  {
    std::ifstream in(fs::path(test::sourceDir()) / "tests" / "programs" / "data" / "monthly.csv");
    std::string header, line;
    std::getline(in, header);
    std::vector<std::string> air;
    while (std::getline(in, line))
      if (line.rfind("AirPassengers,", 0) == 0) air.push_back(line.substr(line.find(',')));
    std::ofstream out(dir / "many.csv");
    out << header << "\n";
    for (int g = 0; g < 3000; ++g)
      for (const std::string& row : air) out << "s" << 10000 + g << row << "\n";
    std::ofstream p(dir / "score.qtx");
    p << "LIBRARY d \"" << dir.string() << "\";\nOPTIONS PROGRESS=0.000001;\n"
      << "PROC RARUZERIR DATA=d.many LEAD=3 SCOREREPOSITORY=d.scores OUTEST=d.est;\n"
      << "BY series; ID date INTERVAL=MONTH; FORECAST value; SCORE; RUN;\n";
  }
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string qtx = std::string(test::buildDir()) + "/qtx", program = (dir / "score.qtx").string(),
                log = (dir / "log").string();
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    ::execl(qtx.c_str(), qtx.c_str(), "run", program.c_str(), "--log", log.c_str(), "--listing", "/dev/null",
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Once the progress notes say some groups are done.
  for (int wait = 0; wait < 6000; ++wait) {
    if (fs::exists(dir / "log") && test::fileText(dir / "log").find(" 10 of 3000 BY groups done") != std::string::npos)
      break;
    ::usleep(10000);
  }
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string log = test::fileText(dir / "log");
  ASSERT_TRUE(WIFSIGNALED(status)) << status << "\n" << log.substr(log.size() > 2000 ? log.size() - 2000 : 0);
  EXPECT_NE(log.find(" 10 of 3000 BY groups done"), std::string::npos) << log;
  EXPECT_EQ(log.find(" 3000 of 3000 BY groups done"), std::string::npos) << log;
  // Nor the score catalog's new folder.
  EXPECT_FALSE(fs::exists(dir / "scores"));
  EXPECT_FALSE(fs::exists(dir / "est.csv"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qtx
