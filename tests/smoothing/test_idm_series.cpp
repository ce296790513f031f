// Demand series of intermittent series: base detection, demands, intervals, sizes, averages,
// summaries, transforms and the demand class.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "calendar/interval.h"
#include "numeric/basics.h"
#include "smoothing/idm_model.h"
#include "smoothing/idm_series.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

// Each test builds a demand series from a short array worked out by hand and compares the fields
// the build leaves in it. The order is create, build, then transform or classify, and the last two
// steps read the demands, intervals and sizes that the latest build stored. Several tests build
// the same series repeatedly, so a failed or shorter build must leave it usable for the next one.
// The closing test swaps the session's pool for a counting one and refuses allocations one by one,
// to see that nothing stays allocated.
const double M = kMissing;

class IdmSeriesTest : public test::SessionTest {
 protected:
  // Passing 0, 0 for the starting room means the first build has to grow the arrays itself. The
  // check is an EXPECT because gtest's ASSERT macros need a function returning void. The series is
  // recorded for TearDown, so a test must not free it.
  IdmDemandSeries* make(const TimeInterval* interval = nullptr, int32_t seasonLength = 0) {
    IdmDemandSeries* s = nullptr;
    EXPECT_EQ(idmDemandSeriesCreate(host.pool(), nullptr, 0, 0, interval, "B", seasonLength, &s), IdmSeriesStatus::kOk);
    made.push_back(s);
    return s;
  }
  void TearDown() override {
    // The loop variable is a reference to the stored pointer because the free function takes the
    // address of the caller's pointer.
    for (IdmDemandSeries*& s : made) idmDemandSeriesFree(&s);
  }
  std::vector<IdmDemandSeries*> made;
};

// Copies the first n entries so that whole arrays compare in one EXPECT_EQ; n must not exceed the
// array's length. Entries expected to be missing are checked with numIsMissing instead.
std::vector<double> entries(const double* x, int32_t n) { return std::vector<double>(x, x + n); }

// A missing base argument asks the build to detect the base. In the second case 10 occurs six
// times in eight values, so the base is 10 and the demands are 12 - 10 = 2 at position 2 and 15 -
// 10 = 5 at position 6. Sizes are signed: in the last case 2 - 7 gives -5.
TEST_F(IdmSeriesTest, BaseDetectionAndDemandsOfTheWorkedSeries) {
  struct Case {
    std::vector<double> values;
    double base;
    std::vector<double> sizes;
    std::vector<int32_t> positions;
  } cases[] = {
      {{0, 0, 5, 0, 0, 3, 0, 0}, 0.0, {5, 3}, {2, 5}},
      {{10, 10, 12, 10, 10, 10, 15, 10}, 10.0, {2, 5}, {2, 6}},
      // Fewer than six values: the base is 0 whatever the levels.
      {{10, 10, 12, 10, 10}, 0.0, {10, 10, 12, 10, 10}, {0, 1, 2, 3, 4}},
      // The upper level dominates: a series that drops below its usual value.
      {{7, 7, 7, 2, 7, 7, 7, 7}, 7.0, {-5}, {3}},
  };
  for (const Case& c : cases) {
    IdmDemandSeries* s = make();
    ASSERT_EQ(
        idmDemandSeriesBuild(s, static_cast<int32_t>(c.values.size()), c.values.data(), nullptr, nullptr, M, 0, 0),
        IdmSeriesStatus::kOk);
    EXPECT_EQ(s->base, c.base);
    // The count must hold before the arrays are read, since the next checks copy demandCount
    // entries from them.
    ASSERT_EQ(s->demandCount, static_cast<int32_t>(c.sizes.size()));
    EXPECT_EQ(entries(s->sizes.values, s->demandCount), c.sizes);
    EXPECT_EQ(std::vector<int32_t>(s->demandPositions, s->demandPositions + s->demandCount), c.positions);
  }
}

TEST_F(IdmSeriesTest, IntervalsSizesAndAveragesWithPositionsAsTimes) {
  // Demands at positions 3 and 7 of 10.
  double v[10] = {0, 0, 0, 4, 0, 0, 0, 6, 0, 0};
  IdmDemandSeries* s = make();
  ASSERT_EQ(idmDemandSeriesBuild(s, 10, v, nullptr, nullptr, 0.0, 0, 0), IdmSeriesStatus::kOk);
  ASSERT_EQ(s->demandCount, 2);
  // Two demands give three intervals. The first counts from just before the series, 3 + 1 = 4, the
  // second is 7 - 3 = 4, and the last runs from the final demand to the end, 10 - 7 = 3.
  EXPECT_EQ(entries(s->intervals.values, 3), (std::vector<double>{4, 4, 3}));
  // An average is a size divided by the interval that leads up to it: 4 / 4 = 1 and 6 / 4 = 1.5.
  // The closing interval has no demand, so its average is missing.
  EXPECT_EQ(s->averages.values[0], 1.0);
  EXPECT_EQ(s->averages.values[1], 1.5);
  EXPECT_TRUE(numIsMissing(s->averages.values[2]));
  EXPECT_EQ(s->firstDemandPosition, 3);
  EXPECT_EQ(s->lastDemandPosition, 7);
  // Summaries: intervals and averages from entry 1, sizes from entry 0.
  EXPECT_EQ(s->intervals.summary.count, 1);
  // Both sizes count, with mean (4 + 6) / 2 = 5. Only the interval between the two demands counts,
  // because the opening and closing ones are cut off by the ends of the series.
  EXPECT_EQ(s->sizes.summary.count, 2);
  EXPECT_EQ(s->sizes.summary.mean, 5.0);
  // The adjusted series holds the sizes at the demands and the base elsewhere.
  EXPECT_EQ(entries(s->adjusted, 10), (std::vector<double>{0, 0, 0, 4, 0, 0, 0, 6, 0, 0}));
}

TEST_F(IdmSeriesTest, TwoObservationsInOnePeriodMakeOneDemand) {
  TimeInterval month;
  ASSERT_EQ(zintParse("MONTH", -1, &month), 0);
  double jan = calDateFromMdy(1, 1, 2020), feb10 = calDateFromMdy(2, 10, 2020), feb20 = calDateFromMdy(2, 20, 2020);
  double apr = calDateFromMdy(4, 1, 2020), may = calDateFromMdy(5, 1, 2020);
  double times[5] = {jan, feb10, feb20, apr, may};
  // The two February values, 2 and 3, fall in one month and add up to a single demand of 5. March
  // has no observation at all, yet it still counts in the interval from February to April.
  double v[5] = {0, 2, 3, 4, 0};
  IdmDemandSeries* s = make(&month);
  ASSERT_EQ(idmDemandSeriesBuild(s, 5, v, times, nullptr, 0.0, 0, 0), IdmSeriesStatus::kOk);
  ASSERT_EQ(s->demandCount, 2);
  EXPECT_EQ(s->sizes.values[0], 5.0);
  EXPECT_EQ(s->sizes.values[1], 4.0);
  // A demand is dated at the start of its period, not at either observation.
  EXPECT_EQ(s->demandTimes[0], calDateFromMdy(2, 1, 2020));
  // Months from January to February (+1), February to April, April to May (+1).
  EXPECT_EQ(entries(s->intervals.values, 3), (std::vector<double>{2, 2, 2}));
  // The times have one entry beyond the demands, the start of the period after the last
  // observation. June minus April gives the closing interval of 2.
  EXPECT_EQ(s->demandTimes[2], calDateFromMdy(6, 1, 2020));
}

TEST_F(IdmSeriesTest, BuildFailuresAndRegionStatuses) {
  double allMissing[8] = {M, M, M, M, M, M, M, M};
  double flat[6] = {3, 3, 3, 3, 3, 3};
  double v[10] = {0, 0, 0, 4, 0, 0, 0, 6, 0, 0};
  double huge[3] = {0, 1e300, 0};
  double back[3] = {2, 1, 3};
  IdmDemandSeries* s = make();
  EXPECT_EQ(idmDemandSeriesBuild(s, 8, allMissing, nullptr, nullptr, M, 0, 0), IdmSeriesStatus::kNoBaseValue);
  EXPECT_EQ(s->baseKind, -1);
  // The base is given as 3 here, so no value departs from it.
  EXPECT_EQ(idmDemandSeriesBuild(s, 6, flat, nullptr, nullptr, 3.0, 0, 0), IdmSeriesStatus::kNoDemands);
  // 1e300 is a finite number, but it lies too far from the base to be accepted as a demand.
  EXPECT_EQ(idmDemandSeriesBuild(s, 3, huge, nullptr, nullptr, 0.0, 0, 0), IdmSeriesStatus::kTooFar);
  // The times step back from 2 to 1, and they must not decrease.
  EXPECT_EQ(idmDemandSeriesBuild(s, 3, v, back, nullptr, 0.0, 0, 0), IdmSeriesStatus::kBadTimes);
  EXPECT_EQ(idmDemandSeriesBuild(s, 0, v, nullptr, nullptr, 0.0, 0, 0), IdmSeriesStatus::kBadArgument);
  EXPECT_EQ(idmDemandSeriesBuild(s, 10, v, nullptr, nullptr, 0.0, -1, 0), IdmSeriesStatus::kBadArgument);
  // Regions (demands at 3 and 7): hold-out 2 has no demand (3), neither has lead 2 (2); a
  // lead without demand is told before a hold-out without one; a hold-out that takes every
  // demand leaves nothing to fit (-23).
  EXPECT_EQ(idmDemandSeriesBuild(s, 10, v, nullptr, nullptr, 0.0, 0, 2), IdmSeriesStatus::kNoHoldoutDemand);
  // The last two arguments are the lead and the hold-out lengths. The hold-out takes the end of
  // the series and the lead lies just before it, so a lead of 2 with no hold-out covers positions
  // 8 and 9.
  EXPECT_EQ(idmDemandSeriesBuild(s, 10, v, nullptr, nullptr, 0.0, 2, 0), IdmSeriesStatus::kNoLeadDemand);
  EXPECT_EQ(idmDemandSeriesBuild(s, 10, v, nullptr, nullptr, 0.0, 1, 1), IdmSeriesStatus::kNoLeadDemand);
  // The hold-out covers positions 8 and 9 and moves the lead onto position 7, which has a demand.
  // The lead therefore passes and its count of 1 is kept although the build fails.
  EXPECT_EQ(idmDemandSeriesBuild(s, 10, v, nullptr, nullptr, 0.0, 1, 2), IdmSeriesStatus::kNoHoldoutDemand);
  EXPECT_EQ(s->leadDemands, 1);
  // A hold-out of 3 covers positions 7 to 9, leaving the demand at 3 for the fit.
  EXPECT_EQ(idmDemandSeriesBuild(s, 10, v, nullptr, nullptr, 0.0, 0, 3), IdmSeriesStatus::kOk);
  EXPECT_EQ(s->holdoutDemands, 1);
  EXPECT_EQ(s->fitDemands, 1);
  // A hold-out of 8 starts at position 2 and so takes both demands.
  EXPECT_EQ(idmDemandSeriesBuild(s, 10, v, nullptr, nullptr, 0.0, 0, 8), IdmSeriesStatus::kNoFitDemand);
  EXPECT_EQ(s->buildStatus, IdmSeriesStatus::kNoFitDemand);
  EXPECT_EQ(s->lastStatus, IdmSeriesStatus::kNoFitDemand);
  // Arrays grow for a longer series after a short one.
  std::vector<double> longer(500, 0.0);
  for (size_t i = 3; i < longer.size(); i += 7) longer[i] = 2.0;
  EXPECT_EQ(idmDemandSeriesBuild(s, 500, longer.data(), nullptr, nullptr, M, 0, 0), IdmSeriesStatus::kOk);
  // Demands sit at 3, 10 and so on up to 493, which is (493 - 3) / 7 + 1 = 71.
  EXPECT_EQ(s->demandCount, 71);
}

TEST_F(IdmSeriesTest, SummaryIsOverTheEntriesThatHaveValues) {
  // A missing entry is no demand of size 0: mean 3 (not 2) and spread about it.
  double x[3] = {2, M, 4};
  IdmDemandSummary sum;
  ASSERT_EQ(idmDemandSummarize(x, 3, &sum), IdmSeriesStatus::kOk);
  EXPECT_EQ(sum.count, 2);
  EXPECT_EQ(sum.mean, 3.0);
  // The squared deviations from 3 add up to 2 and are divided by count - 1 = 1. With a single
  // value that divisor would be 0, so the deviation is missing in the last check below.
  EXPECT_DOUBLE_EQ(sum.standardDeviation, std::sqrt(2.0));
  EXPECT_EQ(sum.range, 2.0);
  EXPECT_EQ(sum.largestMagnitude, 4.0);
  double none[2] = {M, M};
  EXPECT_EQ(idmDemandSummarize(none, 2, &sum), IdmSeriesStatus::kNoDemands);
  EXPECT_EQ(sum.count, 0);
  EXPECT_TRUE(numIsMissing(sum.mean));
  double one[1] = {5};
  ASSERT_EQ(idmDemandSummarize(one, 1, &sum), IdmSeriesStatus::kOk);
  EXPECT_TRUE(numIsMissing(sum.standardDeviation));
}

TEST_F(IdmSeriesTest, TransformsByComponent) {
  double v[8] = {0, 0, 5, 0, 0, 3, 0, 0};
  double neg[8] = {0, 0, -1, 0, 0, 3, 0, 0};
  IdmDemandSeries* s = make();
  ASSERT_EQ(idmDemandSeriesBuild(s, 8, v, nullptr, nullptr, 0.0, 0, 0), IdmSeriesStatus::kOk);
  // The arguments are pairs of transform and parameter, for the intervals, the sizes and the
  // averages in that order.
  ASSERT_EQ(idmDemandTransform(s, 1, 0.0, 10, 0.0, 0, 0.0), IdmSeriesStatus::kOk);
  EXPECT_EQ(s->intervalsTransformed.transform, 1);
  // The demands at 2 and 5 are 3 periods apart.
  EXPECT_DOUBLE_EQ(s->intervalsTransformed.values[1], std::log(3.0));
  EXPECT_EQ(s->sizesTransformed.transform, 1);  // automatic log applied as LOG
  EXPECT_DOUBLE_EQ(s->sizesTransformed.values[0], std::log(5.0));
  EXPECT_EQ(s->sizesTransformed.summary.count, 2);
  EXPECT_EQ(s->averagesTransformed.transform, 0);
  EXPECT_TRUE(numIsMissing(s->averagesTransformed.transformParameter));
  // A size of -1: LOG fails the transform, the automatic log only leaves sizes untransformed.
  ASSERT_EQ(idmDemandSeriesBuild(s, 8, neg, nullptr, nullptr, 0.0, 0, 0), IdmSeriesStatus::kOk);
  EXPECT_EQ(idmDemandTransform(s, 0, 0.0, 1, 0.0, 0, 0.0), IdmSeriesStatus::kTransformFailed);
  EXPECT_EQ(s->lastStatus, IdmSeriesStatus::kTransformFailed);
  EXPECT_EQ(idmDemandTransform(s, 0, 0.0, 10, 0.0, 0, 0.0), IdmSeriesStatus::kOk);
  EXPECT_EQ(s->sizesTransformed.transform, 0);
  // A successful transform does not clear lastStatus, which still tells of the earlier failure.
  // Success has to be read from the returned status.
  EXPECT_EQ(s->lastStatus, IdmSeriesStatus::kTransformFailed);
}

// The measure returned for these cases is the median interval. In the third case the sizes have
// mean 0.6 and standard deviation of about 39.3, against 5.4 and 0.55 in the second, which is what
// separates class 1 from class 3 at the same median.
TEST_F(IdmSeriesTest, DemandClass) {
  struct Case {
    std::vector<double> values;
    int32_t result;
    double measure;
  } cases[] = {
      // Intervals 3, 3, 3: median above 2.
      {{0, 0, 5, 0, 0, 4, 0, 0, 6, 0}, 2, 3.0},
      // Median interval exactly 2 is not above 2; steady sizes give class 3.
      {{0, 5, 0, 6, 0, 5, 0, 6, 0, 5}, 3, 2.0},
      // Median 2 with sizes spread widely around a small mean: class 1.
      {{0, 1, 0, -50, 0, 1, 0, 60, 0, -9}, 1, 2.0},
  };
  for (const Case& c : cases) {
    IdmDemandSeries* s = make();
    ASSERT_EQ(
        idmDemandSeriesBuild(s, static_cast<int32_t>(c.values.size()), c.values.data(), nullptr, nullptr, 0.0, 0, 0),
        IdmSeriesStatus::kOk);
    // The starting values match no expected result, so an output left unwritten fails the checks.
    double measure = M;
    int32_t demandClass = 0;
    EXPECT_EQ(idmDemandClass(s, 0, &measure, &demandClass), IdmSeriesStatus::kOk);
    EXPECT_EQ(demandClass, c.result);
    EXPECT_EQ(measure, c.measure);
  }
  // A series that was created but never built has no demands, which is a different status from a
  // null series.
  IdmDemandSeries* empty = make();
  EXPECT_EQ(idmDemandClass(empty, 0, nullptr, nullptr), IdmSeriesStatus::kNoDemands);
  EXPECT_EQ(idmDemandClass(nullptr, 0, nullptr, nullptr), IdmSeriesStatus::kBadArgument);
}

TEST_F(IdmSeriesTest, SeasonLengthFromTheInterval) {
  TimeInterval month;
  ASSERT_EQ(zintParse("MONTH", -1, &month), 0);
  // A season length of -1 asks for the length to be taken from the interval. Without an interval
  // there is nothing to take it from, and the create call below fails and leaves the output null.
  IdmDemandSeries* s = make(&month, -1);
  EXPECT_EQ(s->seasonLength, 12);
  IdmDemandSeries* none = nullptr;
  EXPECT_EQ(idmDemandSeriesCreate(host.pool(), nullptr, 0, 0, nullptr, "B", -1, &none),
            IdmSeriesStatus::kNoSeasonLength);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(idmDemandSeriesCreate(nullptr, nullptr, 0, 0, nullptr, "B", 0, &none), IdmSeriesStatus::kBadArgument);
}

}  // namespace
}  // namespace qtx

namespace qtx {
namespace {

// A pool that counts its blocks and refuses every request after a given number.
struct CountingPool {
  // This must stay the first member: the callbacks receive a HostPool pointer and cast it back to
  // the enclosing struct, which works only while both share one address.
  HostPool pool{alloc, release};
  int32_t allowed = 1 << 30;
  int32_t live = 0;
  static void* alloc(HostPool* p, int64_t bytes, uint32_t) {
    auto* self = reinterpret_cast<CountingPool*>(p);
    // The count drops on every request, so allowed = 1 grants one block and refuses all that
    // follow.
    if (self->allowed-- <= 0) return nullptr;
    ++self->live;
    // Blocks come back zero-filled whatever the flags argument says.
    return std::calloc(1, static_cast<size_t>(bytes));
  }
  static void release(HostPool* p, void* block, int64_t, int32_t) {
    --reinterpret_cast<CountingPool*>(p)->live;
    std::free(block);
  }
};

TEST(IdmSeriesMemory, RefusedBlocksLeaveNothingBehind) {
  double v[10] = {0, 0, 0, 4, 0, 0, 0, 6, 0, 0};
  // Each pass lets one more block through, moving the refusal one allocation further. The starting
  // room for 4 periods and 1 demand is smaller than the 10 and 2 needed, so the sweep also reaches
  // the growth inside the build.
  for (int32_t allowed = 0; allowed < 12; ++allowed) {
    CountingPool p;
    p.allowed = allowed;
    IdmDemandSeries* s = nullptr;
    IdmSeriesStatus status = idmDemandSeriesCreate(&p.pool, nullptr, 4, 1, nullptr, "B", 12, &s);
    if (status == IdmSeriesStatus::kOk) {
      // Growing for ten periods and two demands may be refused in turn.
      IdmSeriesStatus built = idmDemandSeriesBuild(s, 10, v, nullptr, nullptr, 0.0, 0, 0);
      EXPECT_TRUE(built == IdmSeriesStatus::kOk ||
                  (built == IdmSeriesStatus::kHostCondition && s->lastStatus == IdmSeriesStatus::kHostCondition &&
                   s->conditionTally > 0))
          << allowed;
      // The series is freed after a refused build too, when only some of its arrays may have
      // grown.
      idmDemandSeriesFree(&s);
    } else {
      EXPECT_EQ(status, IdmSeriesStatus::kHostCondition) << allowed;
      EXPECT_EQ(s, nullptr);
    }
    EXPECT_EQ(p.live, 0) << allowed;
  }
  for (int32_t allowed = 0; allowed < 40; ++allowed) {
    CountingPool p;
    p.allowed = allowed;
    IdmState* st = nullptr;
    IdmModelStatus status = idmCreate(&p.pool, nullptr, 10, 3, &st);
    EXPECT_TRUE(status == IdmModelStatus::kOk || (status == IdmModelStatus::kHostCondition && st == nullptr))
        << allowed;
    // After a refused create st is null, so the free call must accept a pointer to a null state.
    idmFree(&st);
    EXPECT_EQ(p.live, 0) << allowed;
  }
}

}  // namespace
}  // namespace qtx
