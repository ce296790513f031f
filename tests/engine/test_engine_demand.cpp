// The helpers of the demand tables: integer column widths, the format option from value
// magnitudes, and the actual average demand per period built from the demand data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/output/eng_demand.h"
#include "numeric/basics.h"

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
  ASSERT_EQ(etabStockLevelSeries(&d, out.data()), 0);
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
  ASSERT_EQ(etabStockLevelSeries(&d, out.data()), 0);
  EXPECT_TRUE(numIsNonFinite(out[0]));
  EXPECT_DOUBLE_EQ(out[3], 12.5);
  // No demand: all missing.
  d.demandCount = 0;
  std::fill(out.begin(), out.end(), 0.0);
  EXPECT_EQ(etabStockLevelSeries(&d, out.data()), -22);
  for (double v : out) EXPECT_TRUE(numIsNonFinite(v));
  EXPECT_EQ(etabStockLevelSeries(nullptr, out.data()), -99);
}

}  // namespace
}  // namespace qtx
