// The helpers of the demand tables: integer column widths, the format option from value
// magnitudes, and the actual average demand per period built from the demand data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/output/eng_demand.h"
#include "numeric/basics.h"
#include "platform/output/objects.h"
#include "tests/support/test_session.h"
#include <sstream>
#include <string>

namespace qtx {
namespace {

TEST(DemandTables, ColumnWidth) {
  const struct { int32_t v, w; } cases[] = {{-5, 4}, {0, 4}, {9999, 4}, {10000, 5}, {99999, 5}, {100000, 6},
                                            {999999999, 9}, {1000000000, 10}, {2147483647, 10}};
  for (const auto& c : cases) EXPECT_EQ(etabColumnWidth(c.v), c.w) << c.v;
}

TEST(DemandTables, AbsRange) {
  const double big[] = {5e9, 1.0}, mid[] = {12.5, 0.5}, small[] = {0.05, 0.02};
  const double tiny[] = {3.0, 0.001}, zero[] = {0.0, 2.0}, missing[] = {kMissing, kMissing};
  EXPECT_EQ(etabAbsRange(0, 2, big, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(etabAbsRange(0, 2, mid, nullptr, nullptr, nullptr), 4);
  EXPECT_EQ(etabAbsRange(0, 2, small, nullptr, nullptr, nullptr), 6);
  // A magnitude of 0.001 or below (a zero included) asks for the general form.
  EXPECT_EQ(etabAbsRange(0, 2, tiny, nullptr, nullptr, nullptr), 84);
  EXPECT_EQ(etabAbsRange(0, 2, zero, mid, nullptr, nullptr), 84);
  // Missing values are skipped; nothing finite gives the general form.
  EXPECT_EQ(etabAbsRange(0, 2, missing, nullptr, mid, nullptr), 4);
  EXPECT_EQ(etabAbsRange(0, 2, missing, nullptr, nullptr, nullptr), 84);
  // Only the positions first..end-1 count.
  EXPECT_EQ(etabAbsRange(1, 2, big, nullptr, nullptr, nullptr), 5);
}

TEST(DemandTables, StockLevelSeries) {
  // Demands at the 3rd and the 7th of 10 periods with levels 1.5 and 2.5 over a base of 10.
  const int32_t positions[] = {2, 6};
  const double levels[] = {1.5, 2.5};
  ExtIdmDemandData d{};
  d.length = 10;
  d.base = 10;
  d.demandCount = 2;
  d.demandPositions = positions;
  d.blocks[2].values = levels;
  std::vector<double> out(10, 0.0);
  ASSERT_EQ(etabStockLevelSeries(&d, out.data()), StockLevelStatus::kDone);
  for (int32_t p = 0; p < 10; ++p) {
    if (p < 3)
      EXPECT_DOUBLE_EQ(out[p], 11.5) << p;
    else if (p < 7)
      EXPECT_DOUBLE_EQ(out[p], 12.5) << p;
    else
      EXPECT_TRUE(numIsNonFinite(out[p])) << p;
  }
  // A missing level leaves its periods missing.
  const double withMissing[] = {kMissing, 2.5};
  d.blocks[2].values = withMissing;
  ASSERT_EQ(etabStockLevelSeries(&d, out.data()), StockLevelStatus::kDone);
  EXPECT_TRUE(numIsNonFinite(out[0]));
  EXPECT_DOUBLE_EQ(out[3], 12.5);
  // No demand: all missing.
  d.demandCount = 0;
  std::fill(out.begin(), out.end(), 0.0);
  EXPECT_EQ(etabStockLevelSeries(&d, out.data()), StockLevelStatus::kNoDemands);
  for (double v : out) EXPECT_TRUE(numIsNonFinite(v));
  EXPECT_EQ(etabStockLevelSeries(nullptr, out.data()), StockLevelStatus::kBadArgument);
}

class DemandPrint : public test::SessionTest {
 protected:
  void SetUp() override {
    platform::output::Delivery::instance().reset();
    platform::output::Delivery::instance().setListing(&listing);
  }
  void TearDown() override {
    platform::output::Delivery::instance().setListing(nullptr);
    platform::output::Delivery::instance().reset();
  }
  std::ostringstream listing;
};

// The listing's words on the line that starts with the given row number.
std::vector<std::string> rowWords(const std::string& listing, const std::string& table, const std::string& first) {
  std::istringstream in(listing.substr(listing.find(table)));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> out;
    std::string w;
    while (words >> w) out.push_back(w);
    if (!out.empty() && out[0] == first) return out;
  }
  return {};
}

// Six periods, demands of 3 and 2 in the 2nd and 5th, a forecast of 1 a period: the predicted
// stock runs up from the last demand, the stock error accumulates over the whole table, and the
// Demands table shows a missing interval as missing.
TEST_F(DemandPrint, StockingSumsAndMissingInterval) {
  const int32_t positions[] = {1, 4};
  const double levels[] = {1.5, 0.667}, intervals[] = {kMissing, 3}, sizes[] = {3, 2};
  const double dates[] = {kMissing, kMissing, kMissing};
  std::vector<double> stock(6);
  ExtIdmDemandData d{};
  d.length = 5;
  d.demandCount = 2;
  d.demandDates = dates;
  d.demandPositions = positions;
  d.stockLevels = stock.data();
  d.blocks[0].values = intervals;
  d.blocks[1].values = sizes;
  d.blocks[2].values = levels;
  const double actual[] = {0, 3, 0, 0, 2, kMissing}, predicted[] = {1, 1, 1, 1, 1, 1};
  const double dActual[] = {1.5, 0.667, kMissing}, dPred[] = {1, 1, 1};
  ExtIdmResults r{};
  r.alpha = 0.05;
  r.chosenMethod = kExtIdmAdem;
  r.demandData = &d;
  r.vectorCount = 2;
  r.demands[0] = dActual;
  r.demands[1] = dPred;
  EXPECT_EQ(host.runAsStep([&] {
    OutputSession s{};
    s.print[kPrForecasts] = 1;
    etabOutputFlagsExpand(&s);
    etabSessionOpen(&s);
    s.varName.length = 1;
    s.varName.text[0] = 'y';
    s.observations = 5;
    etabSeriesResultsAttach(&s, 0.05, 6, nullptr, nullptr, actual, predicted, nullptr, nullptr, nullptr, nullptr, 0);
    etabDemandsWrite(&s, &r, 0);
    EtabDemandResults dr{0.05, 6, nullptr, actual, predicted, nullptr, nullptr, nullptr, nullptr};
    etabStockingWrite(&s, &r, &dr, 0);
    // The object handed back for an earlier series is never kept for another one.
    static WybObject* earlier = reinterpret_cast<WybObject*>(&stock);
    s.graphData = earlier;
    etabDemandsWrite(&s, nullptr, 1);
    EXPECT_EQ(s.graphData, nullptr);
    etabSessionClose(&s);
  }), 0);
  const std::string text = listing.str();
  ASSERT_NE(text.find("Stocking"), std::string::npos) << text;
  // Obs, Actual, StockingPredict, Lower, Upper, StockingError, ...
  const char* predict[6] = {"1", "2", "1", "2", "3", "1"};
  const char* error[6] = {".", "-1", ".", ".", "0", "."};
  for (int i = 0; i < 6; ++i) {
    const auto w = rowWords(text, "Stocking", std::to_string(i + 1));
    ASSERT_GE(w.size(), 6u) << i << text;
    EXPECT_EQ(w[2], predict[i]) << i;
    EXPECT_EQ(w[5], error[i]) << i;
  }
  const auto first = rowWords(text, "Demands", "1");
  ASSERT_GE(first.size(), 3u) << text;
  EXPECT_EQ(first[1], ".");  // no interval before the first demand
  EXPECT_EQ(rowWords(text, "Demands", "2")[1], "3");
  EXPECT_EQ(rowWords(text, "Demands", "3").size() > 1 ? rowWords(text, "Demands", "3")[1] : "", ".");
}

// A combination's Demands table: its own rows, never the component forecast columns, and a
// format option over its own values.
TEST_F(DemandPrint, CombinedDemandsAndStocking) {
  const double interval[] = {2, kMissing}, size[] = {4, kMissing}, actual[] = {2, kMissing};
  const double predicted[] = {1.25, 1.5}, error[] = {0.75, kMissing};
  EtabCombinedDemandRows c{0.1, 0, 2, nullptr, actual, predicted, nullptr, nullptr, nullptr, error, nullptr,
                           interval, size};
  const double series[] = {0, 4, 0}, perPeriod[] = {1, 1, 1}, levels[] = {2, 2};
  EXPECT_EQ(host.runAsStep([&] {
    OutputSession s{};
    s.print[kPrForecasts] = 1;
    etabOutputFlagsExpand(&s);
    etabSessionOpen(&s);
    etabDemandsWriteCombined(&s, &c, 0);
    EtabDemandResults d{0.1, 3, nullptr, series, perPeriod, nullptr, nullptr, nullptr, nullptr};
    etabStockingWriteCombined(&s, &d, 2, levels, 0.1, 0, 0, 0);
    etabSessionClose(&s);
  }), 0);
  const std::string text = listing.str();
  ASSERT_NE(text.find("Actual Interval"), std::string::npos) << text;
  EXPECT_EQ(text.find("Predicted Interval"), std::string::npos);
  EXPECT_EQ(rowWords(text, "Demands", "1")[1], "2");
  EXPECT_EQ(rowWords(text, "Demands", "2")[1], ".");
  // The given levels end at the given length: the third period has no actual average.
  const auto third = rowWords(text, "Stocking", "3");
  ASSERT_GE(third.size(), 8u) << text;
  EXPECT_EQ(third[7], ".");
  EXPECT_EQ(rowWords(text, "Stocking", "2")[7], "2");
  EXPECT_NE(text.find("Lower 90% Stock"), std::string::npos);
}

}  // namespace
}  // namespace qtx
