// The unit-root tables through the platform's output delivery: group, tables, rows and titles.
#include <sstream>

#include "arima/ident.h"
#include "host/services.h"
#include "host/wyb.h"
#include "platform/output/objects.h"
#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

using platform::output::Delivery;

std::string reportOf(const Vec& y, int32_t season, int32_t testSwitch, int32_t holdout, int32_t pass) {
  std::ostringstream listing, record;
  Delivery::instance().reset();
  Delivery::instance().setListing(&listing);
  Delivery::instance().setRecorder(&record);
  test::TestSession host;
  const int rc = host.runAsStep([&] {
    HostPool* record = hostPoolCreate(nullptr, 1024, 6);
    HostPool* work = hostPoolCreate(nullptr, 1024, 6);
    HostPool* joint = hostPoolCreate(nullptr, 1024, 6);
    UrtControl c{};
    c.lagBound = 2;
    c.significanceLevel = 0.05;
    c.regressionKind = 1;
    c.deterministicTerms = -1;
    c.seasonLength = c.seasonInUse = season;
    c.rowCount = 1;
    c.usableLength = static_cast<int32_t>(y.size());
    c.testSwitch = testSwitch;
    c.jointTestMode = 1;
    c.holdoutLength = holdout;
    UrtTestRecord *df = nullptr, *seasonal = nullptr, *diff = nullptr;
    ASSERT_GE(urtStationarityTests(&c, y.data(), y.data(), &df, &seasonal, &diff, record, work, joint), 0);
    WybObject* loader = nullptr;
    ASSERT_GE(hostOutputLoaderCreate(reinterpret_cast<void**>(&loader), nullptr, nullptr), 0);
    WybAttribute a[4] = {};
    a[0].id = 143, a[0].type = kWybText, a[0].value.text.length = 3, a[0].value.text.data = "wyb";
    a[1].id = 146, a[1].type = kWybText, a[1].value.text.length = 7, a[1].value.text.data = "manager";
    a[2].id = 144, a[2].type = kWybObjectRef;
    a[3].id = 383, a[3].type = kWybInt32, a[3].value.int32 = 773;
    ASSERT_EQ(wybMethodCall(loader, nullptr, 147, 4, a), 0);
    WybObject* manager = static_cast<WybObject*>(a[2].value.object);
    ASSERT_NE(manager, nullptr);
    identReportTables(&c, nullptr, manager, 1, pass);
    hostPoolDestroy(record);
    hostPoolDestroy(work);
    hostPoolDestroy(joint);
  });
  Delivery::instance().setListing(nullptr);
  Delivery::instance().setRecorder(nullptr);
  Delivery::instance().reset();
  EXPECT_EQ(rc, 0) << host.log();
  return listing.str() + "\n--- record\n" + record.str();
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(IdentReport, MonthlyUnitRootTables) {
  const std::string out = reportOf(logOf(readSeries("AirPassengers.txt")), 12, kUrtAllTests, 0, 0);
  EXPECT_NE(out.find("Stationarity Tests"), std::string::npos) << out;
  EXPECT_NE(out.find("Dickey-Fuller Unit Root Tests"), std::string::npos) << out;
  EXPECT_NE(out.find("Seasonal Dickey-Fuller Unit Root Tests (Season 12)"), std::string::npos) << out;
  EXPECT_NE(out.find("qtx.qtxdiag.DFTest"), std::string::npos) << out;
  // Three mean types at lag 1, two at the season, three in the joint table.
  const std::string listing = out.substr(0, out.find("--- record"));
  EXPECT_NE(listing.find("Joint Tests of Simple and Seasonal Unit Roots (Season 12)"), std::string::npos) << out;
  EXPECT_EQ(countOf(listing, "Single Mean"), 3u) << out;
  EXPECT_EQ(countOf(listing, "Trend"), 2u) << out;
  EXPECT_NE(out.find("311:66=\"dlag\" 287:3=12"), std::string::npos) << out;
}

TEST(IdentReport, LongSeasonPrintsOnlyTheLagOneTable) {
  Vec y = readSeries("Nile.txt");
  const std::string out = reportOf(y, 52, kUrtSimpleOnly, 0, 1);
  EXPECT_NE(out.find("Stationarity Tests of the Final Model"), std::string::npos) << out;
  EXPECT_NE(out.find("Dickey-Fuller Unit Root Tests of the Final Model"), std::string::npos) << out;
  EXPECT_EQ(out.find("Seasonal Dickey-Fuller"), std::string::npos) << out;
}

}  // namespace
}  // namespace qtx::arimatest
