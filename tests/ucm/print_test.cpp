// Matrices printed as tables: the packed symmetric form expanded row by row, a full matrix as
// it stands, both read back from the listing.
#include <sstream>
#include <string>
#include <vector>

#include "platform/output/objects.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_print.h"

namespace qtx::test {
namespace {

using platform::output::Delivery;

class UcmPrintTest : public SessionTest {
 protected:
  std::ostringstream listing;
  void SetUp() override {
    Delivery::instance().reset();
    Delivery::instance().setListing(&listing);
  }
  void TearDown() override {
    Delivery::instance().setListing(nullptr);
    Delivery::instance().reset();
  }
  // The numbers of the listing line that starts with the row label.
  std::vector<double> row(const std::string& label) {
    std::istringstream in(listing.str());
    std::string line;
    std::vector<double> out;
    while (std::getline(in, line)) {
      if (line.rfind(label + " ", 0) != 0) continue;
      std::istringstream cells(line.substr(label.size()));
      double v;
      while (cells >> v) out.push_back(v);
      break;
    }
    return out;
  }
};

TEST_F(UcmPrintTest, PackedAndFullMatrices) {
  const double packed[6] = {1, 2, 3, 4, 5, 6};
  std::vector<double> work(9, -7.0);
  host.runAsStep([&] { ucmPrintMatrix(packed, 3, 3, true, "Packed Three", "P3", work.data()); });
  EXPECT_NE(listing.str().find("Packed Three"), std::string::npos) << listing.str();
  EXPECT_EQ(row("Row1"), (std::vector<double>{1, 2, 4})) << listing.str();
  EXPECT_EQ(row("Row2"), (std::vector<double>{2, 3, 5})) << listing.str();
  EXPECT_EQ(row("Row3"), (std::vector<double>{4, 5, 6})) << listing.str();

  // Fewer columns than rows: each row's first two entries of the symmetric row.
  listing.str("");
  host.runAsStep([&] { ucmPrintMatrix(packed, 3, 2, true, "Packed Two Columns", "P2", work.data()); });
  EXPECT_EQ(row("Row1"), (std::vector<double>{1, 2})) << listing.str();
  EXPECT_EQ(row("Row3"), (std::vector<double>{4, 5})) << listing.str();

  // A full matrix goes as it is; the work area is not touched.
  listing.str("");
  const double full[6] = {1.5, -2, 3e-9, 4, 5, 6};
  std::vector<double> untouched(6, -7.0);
  host.runAsStep([&] { ucmPrintMatrix(full, 2, 3, false, "Full", "F", untouched.data()); });
  EXPECT_EQ(row("Row1"), (std::vector<double>{1.5, -2, 3e-9})) << listing.str();
  EXPECT_EQ(row("Row2"), (std::vector<double>{4, 5, 6})) << listing.str();
  EXPECT_EQ(untouched, std::vector<double>(6, -7.0));
}

}  // namespace
}  // namespace qtx::test
