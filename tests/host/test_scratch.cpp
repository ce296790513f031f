// Scratch utility files: append, read records, reset, and the blockwise transpose.
#include <gtest/gtest.h>

#include <vector>

#include "host/util/scratch.h"
#include "host/services.h"
#include "tests/support/test_session.h"

using namespace qtx;
using qtx::test::SessionTest;

TEST_F(SessionTest, ScratchTransposeAndRecords) {
  void* in = nullptr;
  void* out = nullptr;
  ASSERT_EQ(scratchCreate(&in, &out), ScratchStatus::kDone);
  const double rows[] = {1, 2, 3, 4, 5, 6};
  // Records go in one after another as (1,2), (3,4), (5,6), a 3 by 2 matrix stored by rows.
  for (int r = 0; r < 3; ++r) ASSERT_EQ(scratchWrite(in, 2, rows + 2 * r), ScratchStatus::kDone);
  // A count of zero is refused, and the transposition below still finds three records of two.
  EXPECT_EQ(scratchWrite(in, 0, rows), ScratchStatus::kBadArgument);
  ASSERT_EQ(scratchTranspose(in, out, 3, 2), TransposeStatus::kDone);
  double record[3];
  ASSERT_EQ(scratchReadRow(out, 0, 3, record), ScratchReadStatus::kDone);
  // Output record 0 is the first column of the input, so the record length changes from 2 to 3.
  EXPECT_EQ(std::vector<double>(record, record + 3), (std::vector<double>{1, 3, 5}));
  ASSERT_EQ(scratchReadRow(out, -1, 3, record), ScratchReadStatus::kDone);  // sequential, no seek
  EXPECT_EQ(std::vector<double>(record, record + 3), (std::vector<double>{2, 4, 6}));
  // The input was emptied by the transposition.
  EXPECT_EQ(scratchReadRow(in, 0, 2, record), ScratchReadStatus::kFailed);
  // A reset file is empty.
  ASSERT_EQ(scratchReset(out), ScratchStatus::kDone);
  // The same read of record 0 succeeded before the reset, so only the reset can explain the
  // failure.
  EXPECT_EQ(scratchReadRow(out, 0, 3, record), ScratchReadStatus::kFailed);
  EXPECT_EQ(scratchTranspose(in, out, 0, 2), TransposeStatus::kBadArgument);
  EXPECT_EQ(scratchReset(nullptr), ScratchStatus::kBadArgument);
}

TEST_F(SessionTest, ScratchTransposeInSeveralBlocks) {
  // Output records of just over 1 MB: two per block would pass the 2 MB bound, so one per block.
  const int32_t rows = 131073, length = 2;
  // One output record is 131073 * 8 = 1,048,584 bytes; two take 2,097,168, which is 16 bytes over
  // 2 MB.
  EXPECT_EQ(scratchBlockRecords(static_cast<int64_t>(rows) * 8, length), 1);
  void* in = nullptr;
  void* out = nullptr;
  ASSERT_EQ(scratchCreate(&in, &out), ScratchStatus::kDone);
  for (int32_t j = 0; j < rows; ++j) {
    // Column 0 is j and column 1 is -j, so a value in the output shows both which record and which
    // row it came from.
    double row[2] = {static_cast<double>(j), static_cast<double>(-j)};
    ASSERT_EQ(scratchWrite(in, 2, row), ScratchStatus::kDone);
  }
  ASSERT_EQ(scratchTranspose(in, out, rows, length), TransposeStatus::kDone);
  std::vector<double> record(rows);
  // Record 1 belongs to the second block, so it is right only if the input is read again from its
  // start and the output continues after record 0.
  ASSERT_EQ(scratchReadRow(out, 1, rows, record.data()), ScratchReadStatus::kDone);
  EXPECT_EQ(record[0], 0);
  EXPECT_EQ(record[rows - 1], -(rows - 1));
}

TEST_F(SessionTest, ScratchRecordsBeyondTwoGigabytes) {
  void* file = nullptr;
  void* spare = nullptr;
  ASSERT_EQ(scratchCreate(&file, &spare), ScratchStatus::kDone);
  // Record 93,750,000 of 4 doubles starts at byte 3,000,000,000: past 2^31.
  const int64_t index = 93750000;
  // The seek takes a byte offset: 4 doubles are 32 bytes, and the 64-bit index keeps the product
  // from overflowing.
  ASSERT_EQ(hostStreamSeek(file, index * 32), 0);
  const double values[4] = {7, 8, 9, 10};
  ASSERT_EQ(scratchWrite(file, 4, values), ScratchStatus::kDone);
  double back[4] = {};
  // The read takes a record index, so it has to reach the same byte offset by its own 64-bit
  // multiplication.
  ASSERT_EQ(scratchReadRow(file, index, 4, back), ScratchReadStatus::kDone);
  EXPECT_EQ(std::vector<double>(back, back + 4), std::vector<double>(values, values + 4));
}
