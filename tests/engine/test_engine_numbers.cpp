// The engine's arithmetic: forecast adjustments by the ADJUST statements' second operations and
// the forecast-error statistics accumulator. Adjusting series come from a scripted reader.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

#include "engine/eng_errorstats.h"
#include "engine/eng_state.h"
#include "numeric/basics.h"
#include "tests/support/test_session.h"

using namespace qtx;

namespace {

// ---- adjustments ----

std::map<int32_t, std::vector<double>> g_series;
// While this is not kDone, scriptedRead returns it and copies nothing, which is how a test makes
// the engine's reads fail.
ReaderStatus g_readStatus = ReaderStatus::kDone;

// Copies the series stored under index into the buffer and ignores the run state. The buffer must
// have room for the whole series, because its size is not known here. An index without an entry
// makes at() throw, so a test has to fill g_series for the variables it adjusts by.
ReaderStatus scriptedRead(EngineRunState*, int32_t index, double* buffer) {
  if (g_readStatus != ReaderStatus::kDone) return g_readStatus;
  const std::vector<double>& v = g_series.at(index);
  for (size_t i = 0; i < v.size(); ++i) buffer[i] = v[i];
  return ReaderStatus::kDone;
}

// Sends the engine's series reads to scriptedRead through the global engSeriesRead. TearDown has
// to put the old function back, or later tests in the same process would go on reading g_series.
// table[0] is the adjusted variable, and the entries after it are the adjusting ones.
class AdjustTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    saved = engSeriesRead;
    engSeriesRead = &scriptedRead;
    // run starts zeroed, so without these three lines both masks and the message limit would be 0.
    // AFailedReadLeavesTheArrayWhole needs its message to reach the log.
    run.messageClassMask = 7;
    run.messageStageMask = 31;
    run.maxMessages = 2147483647;
    g_series.clear();
    g_readStatus = ReaderStatus::kDone;
    run.nodePool = host.pool();
    // The scripted series hold three values to match this count, and the map test relies on index
    // 7 lying beyond it.
    run.reader.periods = 3;
    run.variableTable = table;
    table[0].varNumber = 7;  // the FORECAST variable Y
    run.adjustStmts = stmts;
  }
  void TearDown() override { engSeriesRead = saved; }
  // An ADJUST statement of Y by the table entries first .. first + count - 1.
  void adjust(int32_t second, int32_t first, int32_t count) {
    // The count is both the next free slot and the number of statements the engine sees, so a test
    // can add at most four, the size of stmts.
    AdjustStmt& a = stmts[run.adjustStmtCount++];
    a = AdjustStmt{};
    a.targetVariable = 7;
    // The statement points into table, so the adjusting variables of one statement must be
    // neighbours there. The tests use the same position as the key in g_series: adjust(1, 1, 1)
    // adds g_series[1].
    a.first = &table[first];
    a.variableCount = count;
    a.operation1 = -1;
    a.operation2 = second;
  }
  // The array comes by value, is adjusted in place and is handed back, so the caller's own values
  // stay as they were. Pass status to see the return code, which is otherwise dropped.
  std::vector<double> apply(std::vector<double> f, int32_t kind = kAdjustForecasts, AdjustStatus* status = nullptr) {
    AdjustStatus rc = AdjustStatus::kDone;
    host.runAsStep([&] { rc = engAdjustForecastArray(&run, &table[0], kind, 0, static_cast<int32_t>(f.size()), f.data(), 0, nullptr); });
    if (status) *status = rc;
    return f;
  }
  ReaderStatus (*saved)(EngineRunState*, int32_t, double*) = nullptr;
  EngineRunState run{};
  VariableRecord table[8]{};
  AdjustStmt stmts[4]{};
};

// Checks the single-value arithmetic without a run state or a reader.
TEST(AdjustValue, OperationsAndTheDivisionGuard) {
  struct Case {
    int32_t code, kind;
    double f, a, want;
  };
  // On forecasts, codes 1 to 6 add, subtract, multiply, divide, take the smaller and take the
  // larger: 10 with 2 gives 12 by code 1 and 8 by code 2. Standard errors ignore a shift and scale
  // by the absolute value, so 10 x -2 gives 20 and 10 / -4 gives 2.5. Half-widths ignore a shift
  // too but keep the sign, giving -20. Code 7 changes nothing, and a missing adjusting value
  // leaves a minimum or maximum at 10.
  const Case cases[] = {
      {1, kAdjustForecasts, 10, 2, 12},     {2, kAdjustForecasts, 10, 2, 8},
      {3, kAdjustForecasts, 10, -2, -20},   {4, kAdjustForecasts, 10, 4, 2.5},
      {5, kAdjustForecasts, 10, 2, 2},      {6, kAdjustForecasts, 10, 2, 10},
      {1, kAdjustStdErrors, 10, 2, 10},     {3, kAdjustStdErrors, 10, -2, 20},
      {4, kAdjustStdErrors, 10, -4, 2.5},   {5, kAdjustStdErrors, 10, 2, 10},
      {3, kAdjustHalfWidths, 10, -2, -20},  {1, kAdjustHalfWidths, 10, 2, 10},
      {4, kAdjustForecasts, 0, 1e-200, 0},  {7, kAdjustForecasts, 10, 2, 10},
      {5, kAdjustForecasts, 10, kMissing, 10}, {6, kAdjustStdErrors, 10, kMissing, 10},
  };
  for (const Case& c : cases)
    EXPECT_EQ(engAdjustValue(c.code, c.kind, c.f, c.a), c.want) << c.code << " " << c.kind << " " << c.f << " " << c.a;
  // The quotient would be 1e400, beyond the range of a double, and becomes missing instead of
  // infinity. A divisor of 0 gives missing even for 0 / 0, while 0 / 1e-200 in the table stays 0.
  EXPECT_TRUE(numIsMissing(engAdjustValue(4, kAdjustForecasts, 1e200, 1e-200)));
  EXPECT_TRUE(numIsMissing(engAdjustValue(4, kAdjustForecasts, 5, 0)));
  EXPECT_TRUE(numIsMissing(engAdjustValue(4, kAdjustForecasts, 0, 0)));
  // Without an adjusting value a sum or a product cannot be brought back to the series' scale.
  for (int32_t code = 1; code <= 4; ++code)
    for (int32_t kind : {kAdjustForecasts, kAdjustStdErrors, kAdjustHalfWidths})
      EXPECT_TRUE(numIsMissing(engAdjustValue(code, kind, 10, kMissing))) << code << " " << kind;
}

// The statement added last is applied first: 1 x 10 + 1 = 11. In the order of adding, the first
// point would be (1 + 1) x 10 = 20.
TEST_F(AdjustTest, NewestStatementFirst) {
  g_series[1] = {1, 2, 3};     // A
  g_series[2] = {10, 10, 10};  // B
  adjust(1, 1, 1);             // ADD A
  adjust(3, 2, 1);             // then MULTIPLY B
  EXPECT_EQ(apply({1, 2, 3}), (std::vector<double>{11, 22, 33}));  // (f x B) + A
  // Applying the statements also marks the variable's own record, not just the array.
  EXPECT_EQ(engVariable(&table[0])->postAdjusted, 1);
}

TEST_F(AdjustTest, SeveralAdjustingVariablesAndMissingValues) {
  g_series[1] = {2, 2, kMissing};
  g_series[2] = {4, 0, 4};
  adjust(4, 1, 2);  // DIVIDE by each in turn
  // Point 0 is 16 / 2 / 4 = 2. Point 1 reaches 8 and is then divided by 0. Point 2 is lost at the
  // first divisor and stays missing through the second.
  std::vector<double> out = apply({16, 16, 16});
  EXPECT_EQ(out[0], 2);
  EXPECT_TRUE(numIsMissing(out[1]));  // divided by 0
  EXPECT_TRUE(numIsMissing(out[2]));  // no divisor: missing, never left undivided
  // The variable noted is the one with the missing value. table[2], whose 0 also led to a missing
  // result, is not the one reported.
  EXPECT_EQ(run.adjustGapVariable, &table[1]);
}

TEST_F(AdjustTest, MinimumOverEveryVariableAndCollectedBlocks) {
  g_series[1] = {5, 1, 9};
  g_series[2] = {3, 8, 9};
  adjust(5, 1, 2);
  // The minimum takes in the forecast as well as both variables: min(4, 5, 3) = 3, min(4, 1, 8) =
  // 1 and min(4, 9, 9) = 4.
  EXPECT_EQ(apply({4, 4, 4}), (std::vector<double>{3, 1, 4}));
  // With a second statement the collected result has two blocks of three periods, 6 values in all.
  // The blocks follow the order of adding, unlike the newest-first order in which statements are
  // applied.
  adjust(1, 1, 2);
  double* values = nullptr;
  int32_t* codes = nullptr;
  // Starting at -1 keeps an untouched total from passing for a real count.
  int32_t total = -1;
  AdjustStatus rc{-1};
  host.runAsStep([&] { rc = engCollectAdjustments(&run, host.pool(), 0, 3, &table[0], &values, &codes, &total); });
  ASSERT_EQ(rc, AdjustStatus::kDone);
  ASSERT_EQ(total, 6);
  // MINIMUM: the first listed variable's values; ADD: the sum.
  EXPECT_EQ(std::vector<double>(values, values + 6), (std::vector<double>{5, 1, 9, 8, 9, 18}));
  // The codes run parallel to the values, so a reader of the result can tell which operation a
  // value belongs to.
  EXPECT_EQ(std::vector<int32_t>(codes, codes + 6), (std::vector<int32_t>{5, 5, 5, 1, 1, 1}));
}

TEST_F(AdjustTest, AFailedReadLeavesTheArrayWhole) {
  g_series[1] = {1, 1, 1};
  adjust(1, 1, 1);
  adjust(3, 1, 1);
  // The reader's kUtilityFile comes back from the engine as kFileFailed, and the forecasts must be
  // the ones passed in, not half adjusted.
  g_readStatus = ReaderStatus::kUtilityFile;
  AdjustStatus status = AdjustStatus::kDone;
  EXPECT_EQ(apply({1, 2, 3}, kAdjustForecasts, &status), (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(status, AdjustStatus::kFileFailed);
  // The first call may have logged something, so the log is emptied to leave just what the checked
  // call writes.
  host.clearLog();
  // The message names the variable, and the name is stored as a length and characters, so both
  // have to be set.
  table[0].name.length = 1;
  table[0].name.text[0] = 'Y';
  std::vector<double> f{1, 2, 3};
  host.runAsStep([&] { (void)engAdjustForecastsChecked(&run, &table[0], 0, 0, 3, f.data(), 0, nullptr); });
  EXPECT_NE(host.log().find("The forecasts of Y could not be adjusted"), std::string::npos) << host.log();
}

TEST_F(AdjustTest, MapIndexesOutsideTheSeriesAreLeftAlone) {
  g_series[1] = {1, 2, 3};
  adjust(1, 1, 1);
  std::vector<double> f{0, 0, 0};
  // Each entry is a shift added to the point's position, and index 1 is the first value of the
  // series. So 1 + 0 and 1 + 1 pick the values 1 and 2, while 5 + 2 = 7 finds none and the third
  // forecast keeps its 0.
  const double map[] = {1, 1, 5};  // time indexes 1, 2 and 7 (beyond the 3 periods)
  host.runAsStep([&] { (void)engAdjustForecastArray(&run, &table[0], 0, 0, 3, f.data(), 0, map); });
  EXPECT_EQ(f, (std::vector<double>{1, 2, 0}));
}

// ---- error statistics ----

class ErrorStatsTest : public qtx::test::SessionTest {
 protected:
  // The accumulator has room for ten points. A failed ASSERT in SetUp keeps the test body from
  // running with a null acc.
  void SetUp() override { ASSERT_EQ(fitErrorStatsCreate(host.pool(), 2, 10, nullptr, &acc), ErrorStatsStatus::kDone); }
  double query(const ErrorStatsRow* row, int32_t kind, int32_t statistic) {
    double out = 0;
    EXPECT_EQ(fitErrorStatsQuery(row, 1, kind, statistic, &out), ErrorStatsStatus::kDone);
    return out;
  }
  ErrorStatsAccumulator* acc = nullptr;
};

TEST_F(ErrorStatsTest, CreationArguments) {
  ErrorStatsAccumulator* a = nullptr;
  EXPECT_EQ(fitErrorStatsCreate(host.pool(), 0, 5, nullptr, &a), ErrorStatsStatus::kNoRows);
  EXPECT_EQ(fitErrorStatsCreate(host.pool(), 1, 0, nullptr, &a), ErrorStatsStatus::kNoPoints);
  // Both refusals above share one pointer, which shows that a refused creation leaves it null.
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(fitErrorStatsCreate(nullptr, 1, 5, nullptr, &a), ErrorStatsStatus::kBadArgument);
}

TEST_F(ErrorStatsTest, HandComputedSeries) {
  // errors 10 and -20 on actual 100 and 200: percent errors 0.1 and -0.1.
  const double actual[] = {100, 200}, forecast[] = {90, 220}, lower[] = {80, 190}, upper[] = {95, 230};
  EXPECT_EQ(fitErrorStatsAdd(acc, kMissing, actual, forecast, lower, upper, 2, 0), ErrorStatsStatus::kDone);
  EXPECT_EQ(fitErrorStatsFinishSeries(acc), ErrorStatsStatus::kDone);
  const ErrorStatsRow* s = &acc->series;
  // Statistic 1 is the smallest percent error, 2 the largest, 4 the mean and 5 the mean absolute
  // value. The signs cancel in the mean, (0.1 - 0.1) / 2 = 0, but not in the mean absolute value.
  EXPECT_DOUBLE_EQ(query(s, 5, 1), -0.1);
  EXPECT_DOUBLE_EQ(query(s, 5, 2), 0.1);
  EXPECT_DOUBLE_EQ(query(s, 5, 4), 0.0);
  EXPECT_DOUBLE_EQ(query(s, 5, 5), 0.1);
  EXPECT_DOUBLE_EQ(query(s, 5, 6), 0.1);
  EXPECT_DOUBLE_EQ(query(s, 5, 7), 0.1);
  // 100 is above its upper limit 95: one of two points outside.
  EXPECT_DOUBLE_EQ(query(s, 13, 9), 0.5);
  // No point lies below its lower limit: 100 is above 80 and 200 is above 190.
  EXPECT_DOUBLE_EQ(query(s, 13, 8), 0.0);
}

TEST_F(ErrorStatsTest, ZeroErrorsGiveTheLogarithmFloor) {
  const double actual[] = {5, 6, 7};
  // The actual values serve as their own forecasts, so the errors are exactly 0, whose logarithm
  // would be minus infinity without a floor. The limits may be null.
  EXPECT_EQ(fitErrorStatsAdd(acc, kMissing, actual, actual, nullptr, nullptr, 3, -1), ErrorStatsStatus::kDone);
  (void)fitErrorStatsFinishSeries(acc);
  // 2^-511 as exp of its own logarithm: equal up to the rounding of exp and log.
  EXPECT_NEAR(query(&acc->series, 5, 7) / 1.4916681462400413e-154, 1.0, 1e-12);
  // The floor belongs to the logarithms alone; the mean absolute error stays at exactly 0.
  EXPECT_DOUBLE_EQ(query(&acc->series, 5, 5), 0.0);
}

TEST_F(ErrorStatsTest, MissingErrorsAndTheLastPoints) {
  const double actual[] = {kMissing, kMissing}, forecast[] = {1, 2};
  // Adding points without a usable error is no failure. The empty block is reported when the
  // series is finished.
  EXPECT_EQ(fitErrorStatsAdd(acc, kMissing, actual, forecast, nullptr, nullptr, 2, -1), ErrorStatsStatus::kDone);
  EXPECT_EQ(fitErrorStatsFinishSeries(acc), ErrorStatsStatus::kEmptyBlock);
  EXPECT_EQ(acc->series.blocks[0].count, 0);
  EXPECT_TRUE(numIsMissing(query(&acc->series, 5, 4)));

  (void)fitErrorStatsReset(acc, 1, 1, 1);
  // Twelve points into ten: the first two (the only ones below their limits) are dropped.
  std::vector<double> a(12, 10), f(12, 10), lo(12, 9), hi(12, 11);
  lo[0] = lo[1] = 20;
  (void)fitErrorStatsAdd(acc, kMissing, a.data(), f.data(), lo.data(), hi.data(), 12, 1);
  (void)fitErrorStatsFinishSeries(acc);
  EXPECT_EQ(acc->series.coverage.valid, 10);
  // This tells which end was cut: had the last two points been dropped instead, below would be 2.
  EXPECT_EQ(acc->series.coverage.below, 0);
  EXPECT_EQ(acc->series.blocks[0].count, 10);

  // Actual 5 with lower 6 and upper 4: below and above at once.
  (void)fitErrorStatsReset(acc, 1, 1, 1);
  const double a5[] = {5}, l6[] = {6}, u4[] = {4};
  (void)fitErrorStatsAdd(acc, kMissing, a5, a5, l6, u4, 1, -1);
  (void)fitErrorStatsFinishSeries(acc);
  EXPECT_EQ(acc->series.coverage.below, 1);
  EXPECT_EQ(acc->series.coverage.above, 1);
  // One point can count twice here, because outside is the sum of below and above: 5 < 6 and 5 >
  // 4.
  EXPECT_EQ(acc->series.coverage.outside, 2);
}

TEST_F(ErrorStatsTest, HorizonRowsCombineIntoTheRun) {
  const double a1[] = {100, 100}, f1[] = {90, 110};
  const double a2[] = {200, 200}, f2[] = {200, 180};
  // Each group is added, finished and then combined before the next reset, which clears the series
  // but keeps what has been combined so far.
  for (int group = 0; group < 2; ++group) {
    (void)fitErrorStatsReset(acc, 0, 1, 0);
    (void)fitErrorStatsAdd(acc, kMissing, group == 0 ? a1 : a2, group == 0 ? f1 : f2, nullptr, nullptr, 2, -1);
    (void)fitErrorStatsFinishSeries(acc);
    (void)fitErrorStatsCombine(acc);
  }
  (void)fitErrorStatsFinish(acc);
  // Point 0: 0.1 and 0; point 1: -0.1 and 0.1. Run total: mean absolute of 0.1, 0, 0.1, 0.1.
  EXPECT_DOUBLE_EQ(query(&acc->cumulativeRows[0], 5, 5), 0.05);
  EXPECT_DOUBLE_EQ(query(&acc->cumulativeRows[1], 5, 4), 0.0);
  // The run's total sits behind the ten point rows, at index 10: (0.1 + 0 + 0.1 + 0.1) / 4 =
  // 0.075.
  EXPECT_DOUBLE_EQ(query(&acc->cumulativeRows[10], 5, 5), 0.075);
  EXPECT_EQ(acc->cumulativeRows[10].blocks[0].count, 4);
}

TEST_F(ErrorStatsTest, QueryArguments) {
  double out = 0;
  // A valid question about a series without points succeeds and answers with a missing value.
  EXPECT_EQ(fitErrorStatsQuery(&acc->series, 1, 13, 8, &out), ErrorStatsStatus::kDone);
  EXPECT_TRUE(numIsMissing(out));
  // The two kinds take different statistics: 8 goes with kind 13 and not with 5, 4 goes with 5 and
  // not with 13.
  EXPECT_EQ(fitErrorStatsQuery(&acc->series, 1, 5, 8, &out), ErrorStatsStatus::kBadArgument);
  EXPECT_EQ(fitErrorStatsQuery(&acc->series, 1, 13, 4, &out), ErrorStatsStatus::kBadArgument);
  EXPECT_EQ(fitErrorStatsQuery(&acc->series, 0, 5, 1, &out), ErrorStatsStatus::kBadArgument);
  EXPECT_EQ(fitErrorStatsQuery(&acc->series, 1, 6, 1, &out), ErrorStatsStatus::kBadArgument);
}

}  // namespace

namespace {

// ---- output row queues ----

std::vector<int> g_written;
// Reads the row as an int, which holds because SetUp makes sizeof(int) the row length. Returning 0
// lets the flush go on.
int32_t record(OutputQueue*, const void* row) {
  g_written.push_back(*static_cast<const int*>(row));
  return 0;
}

// Collects the written rows in g_written through the global engQueueRowWrite, which TearDown must
// restore for later tests.
class QueueTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    saved = engQueueRowWrite;
    engQueueRowWrite = &record;
    g_written.clear();
    q.rowLength = sizeof(int);
    q.queueing = 1;
  }
  void TearDown() override { engQueueRowWrite = saved; }
  void add(std::initializer_list<int> rows) {
    // A failed ASSERT leaves just this helper, so the calling test carries on with fewer rows.
    for (int r : rows) ASSERT_EQ(ztsOutAppendRow(host.pool(), &q, &r), QueueStatus::kDone);
  }
  int32_t (*saved)(OutputQueue*, const void*) = nullptr;
  OutputQueue q{};
};

TEST_F(QueueTest, MarkDiscardFlushAndFilters) {
  host.runAsStep([&] {
    EXPECT_EQ(ztsOutMarkQueue(&q), QueueStatus::kDone);
    add({1, 2, 3});
    EXPECT_EQ(ztsOutDiscardQueue(&q), QueueStatus::kDone);
    EXPECT_EQ(q.count, 0);
    add({1, 2});
    // The mark is set behind the rows 1 and 2, so the discard takes back 3 and 4 and leaves a
    // count of 2.
    EXPECT_EQ(ztsOutMarkQueue(&q), QueueStatus::kDone);
    add({3, 4});
    EXPECT_EQ(ztsOutDiscardQueue(&q), QueueStatus::kDone);
    EXPECT_EQ(q.count, 2);
    // Keep, stop at once, or drop without writing.
    auto keep = [](OutputQueue*, void*, void*) { return 1; };
    auto stop = [](OutputQueue*, void*, void*) { return -1; };
    auto drop = [](OutputQueue*, void*, void*) { return 2; };
    // The filter gets the queued row itself, so a change made here is what the writer later sees.
    auto edit = [](OutputQueue*, void*, void* row) {
      *static_cast<int*>(row) *= 10;
      return 3;
    };
    EXPECT_EQ(ztsOutFlushFiltered(&q, keep, nullptr), QueueStatus::kDone);
    EXPECT_EQ(ztsOutFlushFiltered(&q, stop, nullptr), QueueStatus::kDone);
    // Keeping and stopping both leave the two rows in the queue.
    EXPECT_EQ(q.count, 2);
    EXPECT_EQ(ztsOutFlushFiltered(&q, edit, nullptr), QueueStatus::kDone);
    EXPECT_EQ(ztsOutFlushAll(&q), QueueStatus::kDone);
    // After both flushes each row has been changed once and written once, in queue order: 1 and 2
    // arrive as 10 and 20.
    EXPECT_EQ(g_written, (std::vector<int>{10, 20}));
    add({5});
    EXPECT_EQ(ztsOutFlushFiltered(&q, drop, nullptr), QueueStatus::kDone);
    EXPECT_EQ(q.count, 0);
    // The size is still 2, so the dropped row 5 left the queue without reaching the writer.
    EXPECT_EQ(g_written.size(), 2u);
    // Queueing off: rows are written at once.
    q.queueing = 0;
    add({7});
    EXPECT_EQ(g_written.back(), 7);
    EXPECT_EQ(q.count, 0);
  });
}

}  // namespace
