// The unit-root tables through the platform's output delivery: group, tables, rows and titles.
#include <algorithm>
#include <sstream>

#include "arima/ident.h"
#include "diagnose/diag_ident_tables.h"
#include "host/services.h"
#include "host/wyb.h"
#include "platform/output/objects.h"
#include "platform/output/report.h"
#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

using platform::output::Delivery;

// An output manager of the platform's delivery, as the diagnose step opens one.
WybObject* newManager() {
  // Null is the failure result here, both when the loader cannot be created (a negative return)
  // and when the method call returns nonzero. Callers assert on it before they report.
  WybObject* loader = nullptr;
  if (hostOutputLoaderCreate(reinterpret_cast<void**>(&loader), nullptr, nullptr) < 0) return nullptr;
  WybAttribute a[4] = {};
  // The text lengths count characters without the terminating null: 3 for wyb, 7 for manager.
  a[0].id = 143, a[0].type = kWybText, a[0].value.text.length = 3, a[0].value.text.data = "wyb";
  a[1].id = 146, a[1].type = kWybText, a[1].value.text.length = 7, a[1].value.text.data = "manager";
  // This is the output slot: it goes in as a null object reference, and the call leaves the new
  // manager in it.
  a[2].id = 144, a[2].type = kWybObjectRef;
  a[3].id = 383, a[3].type = kWybInt32, a[3].value.int32 = 773;
  if (wybMethodCall(loader, nullptr, 147, 4, a) != 0) return nullptr;
  return static_cast<WybObject*>(a[2].value.object);
}

// Runs the unit-root tests on y inside a host step, reports them, and returns the listing, a
// separator line and the recorder's text as one string. Tests that count occurrences cut the
// string at the separator, so recorder text cannot add to a count.
std::string reportOf(const Vec& y, int32_t season, int32_t testSwitch, int32_t holdout, int32_t pass) {
  std::ostringstream listing, record;
  // The delivery is one shared instance, so whatever an earlier test left in it is cleared before
  // the streams are attached.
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
    // Any status from kDone upwards is accepted. A failed assertion returns from the lambda only,
    // not from reportOf.
    ASSERT_GE(urtStationarityTests(&c, y.data(), y.data(), &df, &seasonal, &diff, record, work, joint),
              UnitRootStatus::kDone);
    WybObject* manager = newManager();
    ASSERT_NE(manager, nullptr);
    // Mode 1 takes the unit-root control and no identification control. It runs before the pools
    // given to the tests are destroyed, since their results may live there.
    identReportTables(&c, nullptr, manager, 1, pass);
    hostPoolDestroy(record);
    hostPoolDestroy(work);
    hostPoolDestroy(joint);
  });
  // Both streams are locals of this function while the delivery outlives it, so the pointers must
  // be cleared before returning.
  Delivery::instance().setListing(nullptr);
  Delivery::instance().setRecorder(nullptr);
  Delivery::instance().reset();
  EXPECT_EQ(rc, 0) << host.log();
  return listing.str() + "\n--- record\n" + record.str();
}

// Counts overlapping matches, because the search resumes one character after each hit: "aa" occurs
// twice in "aaa". An empty pattern would count the text's length plus one.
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
  // One row in each of the three tables: lag 1, seasonal and joint.
  EXPECT_EQ(countOf(listing, "Single Mean"), 3u) << out;
  // The seasonal table has no trend row, so only the lag 1 and joint tables contribute.
  EXPECT_EQ(countOf(listing, "Trend"), 2u) << out;
  EXPECT_NE(out.find("311:66=\"dlag\" 287:3=12"), std::string::npos) << out;
}

TEST(IdentReport, LongSeasonPrintsOnlyTheLagOneTable) {
  Vec y = readSeries("Nile.txt");
  const std::string out = reportOf(y, 52, kUrtSimpleOnly, 0, 1);
  // Pass 1 puts "of the Final Model" into the titles; the other unit-root tests here run pass 0.
  EXPECT_NE(out.find("Stationarity Tests of the Final Model"), std::string::npos) << out;
  EXPECT_NE(out.find("Dickey-Fuller Unit Root Tests of the Final Model"), std::string::npos) << out;
  EXPECT_EQ(out.find("Seasonal Dickey-Fuller"), std::string::npos) << out;
}

TEST(IdentReport, HoldoutLineFollowsEveryUnitRootTable) {
  const std::string out = reportOf(logOf(readSeries("AirPassengers.txt")), 12, kUrtAllTests, 6, 0);
  const std::string listing = out.substr(0, out.find("--- record"));
  // DF, seasonal DF and joint tables, each with its line.
  EXPECT_EQ(countOf(listing, "The last 6 observations were held out."), 3u) << out;
  EXPECT_NE(out.find("358 "), std::string::npos) << out;
}

// Mode 2: the identification matrices of each method as the listing and the HTML report show
// them, with the hold-out line after them; mode 3 releases the workspaces.
struct IdentReportOut {
  std::string listing, html;
  std::vector<double> first;  // the first matrix as the workspace holds it
  int32_t rows = 0, columns = 0;
};

// Fits one identification method to the Nile series, copies its first matrix, then prints it and
// releases the workspaces. The test compares the printed text with that copy.
IdentReportOut identReportOf(uint8_t method, int32_t top, int32_t holdout, int32_t pass) {
  IdentReportOut r;
  std::ostringstream listing, html;
  Delivery::instance().reset();
  Delivery::instance().setListing(&listing);
  test::TestSession host;
  const int rc = host.runAsStep([&] {
    HostPool* series = hostPoolCreate(nullptr, 1024, 6);
    HostPool* work = hostPoolCreate(nullptr, 1024, 6);
    const Vec nile = readSeries("Nile.txt");
    int32_t lag = 1;
    IdentControl c{};
    c.method = method;
    c.pMax = c.qMax = top;
    // The error-order window starts at the top order and spans four orders: 3 to 6 for a top of 3,
    // 10 to 13 for 10.
    c.perrorMin = top;
    c.perrorMax = top + 3;
    c.tableSigLevel = 0.05;
    c.season = 1;
    c.differenceLags = DelayDifference{0, 1, &lag};
    c.length = c.usableLength = static_cast<int32_t>(nile.size());
    c.transformOption = 2;
    c.printMode = 2;
    c.holdout = holdout;
    // The workspace allocation below receives only the control, so the pool has to be set in it
    // first.
    c.workPool = series;
    IdentOrders o{};
    ASSERT_EQ(identWorkspacesAlloc(&c), IdentStatus::kDone);
    ASSERT_EQ(identTentativeOrders(&c, nile.data(), &o, nullptr, work), IdentStatus::kDone);
    WybObject* manager = newManager();
    ASSERT_NE(manager, nullptr);
    const double* first = method == kIdentMinic ? c.minicWork->table
                          : method == kIdentScan ? c.scanWork->eigenvalues
                                                 : c.esacfWork->esacf;
    r.rows = r.columns = top + 1;
    // Orders run from 0 to top, giving 16 values for a top of 3 and 121 for 10. They are copied
    // now because mode 3 releases the workspace they sit in.
    r.first.assign(first, first + r.rows * r.columns);
    identReportTables(nullptr, &c, manager, 2, pass);
    identReportTables(nullptr, &c, manager, 3, pass);
    hostPoolDestroy(series);
    hostPoolDestroy(work);
  });
  // The HTML is written from the documents the delivery holds, so this must come before the reset.
  platform::output::writeHtml(html, "Diagnosis", Delivery::instance().documents(), false);
  Delivery::instance().setListing(nullptr);
  Delivery::instance().reset();
  EXPECT_EQ(rc, 0) << host.log();
  r.listing = listing.str();
  r.html = html.str();
  return r;
}

TEST(IdentReport, IdentificationMatrices) {
  struct Case {
    uint8_t method;
    int32_t top, holdout, pass;
    const char* title;
    const char* second;  // the title of the second matrix, or null
    int decimals;
  };
  const Case cases[] = {
      {kIdentMinic, 3, 6, 0, "Minimum Information Criterion", nullptr, 6},
      {kIdentScan, 3, 0, 1, "Squared Canonical Correlation Estimates of the Final Model", "SCAN Probability Values", 4},
      {kIdentEsacf, 10, 4, 0, "Extended Sample Autocorrelation Function", "ESACF Probability Values", 4},
  };
  for (const Case& k : cases) {
    const IdentReportOut r = identReportOf(k.method, k.top, k.holdout, k.pass);
    const std::string& L = r.listing;
    SCOPED_TRACE(k.title);
    ASSERT_NE(L.find(k.title), std::string::npos) << L;
    if (k.second) {
      EXPECT_NE(L.find(k.second), std::string::npos) << L;
    }
    // Labels by order, padded to the width of the largest order.
    EXPECT_NE(L.find("Lags"), std::string::npos) << L;
    // With a top order of 10 the labels are two digits wide, so order 0 gets an extra space; with
    // 3 it does not.
    EXPECT_NE(L.find(k.top >= 10 ? "AR  0" : "AR 0"), std::string::npos) << L;
    EXPECT_NE(L.find("MA " + std::to_string(k.top)), std::string::npos) << L;
    // The first row of the first matrix: its label and the workspace's values in its decimals.
    const size_t row = L.find(k.top >= 10 ? "AR  0 " : "AR 0 ");
    ASSERT_NE(row, std::string::npos) << L;
    // Skips the label, 5 characters when padded and 4 otherwise. Extraction then splits on
    // whitespace, so column widths do not matter.
    std::istringstream line(L.substr(row + (k.top >= 10 ? 5 : 4), L.find('\n', row) - row));
    for (int32_t c = 0; c < r.columns; ++c) {
      std::string cell;
      line >> cell;
      const double v = r.first[static_cast<size_t>(c)];
      // A missing value prints as a single period and has no number to compare.
      if (numIsNonFinite(v)) {
        EXPECT_EQ(cell, ".") << c;
        continue;
      }
      char expected[64];
      // Only the ESACF matrix is limited to the range -1 to 1 when shown: a stored 1.2 would print
      // as 1.0000.
      const double shown = k.method == kIdentEsacf ? std::clamp(v, -1.0, 1.0) : v;
      std::snprintf(expected, sizeof expected, "%.*f", k.decimals, shown);
      EXPECT_EQ(cell, expected) << c;
    }
    const std::string held = "The last " + std::to_string(k.holdout) + " observations were held out.";
    EXPECT_EQ(countOf(L, held), k.holdout > 0 ? 1u : 0u) << L;
    // Counting the phrase without its number also catches a line with a wrong count, or one
    // printed when nothing was held out.
    EXPECT_EQ(countOf(L, "observations were held out"), k.holdout > 0 ? 1u : 0u) << L;
    // The report shows the same matrix and line.
    EXPECT_NE(r.html.find(k.title), std::string::npos);
    EXPECT_EQ(countOf(r.html, "<p class=\"line centred\">" + held + "</p>"), k.holdout > 0 ? 1u : 0u) << r.html;
  }
}

}  // namespace
}  // namespace qtx::arimatest
