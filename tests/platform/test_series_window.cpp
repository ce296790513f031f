// START= and END= far from the data: refused with a message before the periods are
// allocated, never gigabytes for a two-row series, never a conversion that traps.
#include <gtest/gtest.h>

#include <fstream>

#include "host/context.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

TEST(SeriesWindow, FarStartAndEndAreRefusedBeforeAllocating) {
  struct Case {
    const char* interval;
    const char* window;
  } cases[] = {
      // 200 years of minutes: about 105 million periods.
      {"MINUTE", "START='01JAN1850:00:00:00'DT END='01JAN2050:00:00:00'DT"},
      // An offset of seconds beyond 32 bits.
      {"SECOND", "START='01JAN1700:00:00:00'DT"},
  };
  for (const Case& c : cases) {
    test::TestSession host;
    std::ofstream(host.session().workDir() / "two.csv") << "t,v\n2020-01-01T00:00:00,1\n2020-01-01T00:01:00,2\n";
    const std::string text = std::string(" DATA=work.two OUTEST=work.est;\nID t INTERVAL=") + c.interval + " " + c.window +
                             ";\nFORECAST v;\n";
    platform::StepSource step{"QTXDIAGNOSE", text, {"<window>", 1, 1}};
    host.session().runStep(step);
    const std::string log = host.log();
    EXPECT_NE(log.find("spans more periods of the interval"), std::string::npos) << c.interval << "\n" << log;
    EXPECT_EQ(log.find("floating-point"), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace qtx
