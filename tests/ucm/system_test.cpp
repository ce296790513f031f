// System matrices of the components and the stationary covariance of stationary blocks.
#include <cmath>

#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_fit.h"

namespace qtx::test {
namespace {

// Builds small state-space systems through setUp and compares entries of their matrices with
// values worked out by hand. Where two model descriptions should mean the same system, the tests
// run the Kalman filter on both and compare the likelihoods instead. Systems and filter results
// come from the session's host pool, and the tests release none of them one by one. A filter run
// needs the system built first and the results created for that system.
class UcmSystemTest : public SessionTest {};

// Reads row i, column j of a row-major array with s->m columns. A0 has another width, so the tests
// index it directly.
double at(const UcmStateSpace* s, const double* x, int i, int j) { return x[i * s->m + j]; }

TEST_F(UcmSystemTest, SeasonBlocks) {
  // A trigonometric season has two states per rotation and, at an even length, one more: 12 gives
  // 5 * 2 + 1 = 11 and 7 gives 3 * 2 = 6, which is the length less one in both cases. Length 2
  // leaves just the single state.
  struct Case {
    int length;
    bool trig;
    int rotations;
    bool nyquist;
  } cases[] = {{12, true, 5, true}, {7, true, 3, false}, {2, true, 0, true}, {4, false, 0, false}};
  for (const Case& c : cases) {
    UcmModelSpec m;
    m.irregular(1).season(c.length, c.trig, 0.5);
    UcmStateSpace* s = setUp(m, host.pool());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->m, c.length - 1);
    EXPECT_EQ(s->d, c.length - 1);
    if (c.trig) {
      for (int b = 0; b < c.rotations; ++b) {
        double lambda = (b + 1) * 2 * M_PI / c.length;
        EXPECT_NEAR(at(s, s->T, 2 * b, 2 * b), std::cos(lambda), 1e-15);
        EXPECT_NEAR(at(s, s->T, 2 * b, 2 * b + 1), std::sin(lambda), 1e-15);
        EXPECT_NEAR(at(s, s->T, 2 * b + 1, 2 * b), -std::sin(lambda), 1e-15);
      }
      if (c.nyquist) {
        // At the frequency pi the sine is 0 and the cosine -1, so one state is enough and it
        // changes sign at each step.
        EXPECT_EQ(at(s, s->T, s->m - 1, s->m - 1), -1.0);
      }
      for (int i = 0; i < s->m; ++i) EXPECT_EQ(at(s, s->Q, i, i), 0.5);
    } else {
      // The dummy form makes the new effect minus the sum of the last three, and the rows below
      // shift the older effects down. That is why the variance sits on the first state alone.
      for (int j = 0; j < 3; ++j) EXPECT_EQ(at(s, s->T, 0, j), -1.0);
      EXPECT_EQ(at(s, s->T, 1, 0), 1.0);
      EXPECT_EQ(at(s, s->T, 2, 1), 1.0);
      EXPECT_EQ(at(s, s->Q, 0, 0), 0.5);
      EXPECT_EQ(at(s, s->Q, 1, 1), 0.0);
    }
  }
}

TEST_F(UcmSystemTest, LevelSlopeAndAutoregression) {
  UcmModelSpec m;
  // The calls only fill in settings, so their order does not set the state order: the checks find
  // the autoregression at 0, the level at 1 and the slope at 2.
  m.irregular(1).autoreg(0.3, 2.0).level(0.5).slope(0.25);
  UcmStateSpace* s = setUp(m, host.pool());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->m, 3);
  EXPECT_EQ(s->d, 2);
  EXPECT_EQ(at(s, s->T, 0, 0), 0.3);
  EXPECT_EQ(at(s, s->T, 1, 2), 1.0);
  // The autoregression's variance is its process variance: Q = (1 - phi^2) v, P0 = v.
  EXPECT_DOUBLE_EQ(at(s, s->P0, 0, 0), 2.0 / 0.91);
  // The 2.0 given to autoreg is found unchanged in Q, and P0 is that value over 1 - 0.3^2 = 0.91,
  // about 2.198.
  EXPECT_DOUBLE_EQ(at(s, s->Q, 0, 0), 2.0);
  EXPECT_EQ(s->Pinf[0], 0.0);
  EXPECT_EQ(s->Pinf[1], 1.0);
  // A0 is read with 2 columns, one for each non-stationary state: the level has row 1, column 0
  // and the slope row 2, column 1.
  EXPECT_EQ(s->A0[1 * 2 + 0], 1.0);
  EXPECT_EQ(s->A0[2 * 2 + 1], 1.0);
}

// The initial covariance of every stationary block solves P = T P T' + Q for the transition
// that is built, cycles of higher order included.
TEST_F(UcmSystemTest, StationaryCovarianceSolvesTheLyapunovEquation) {
  for (int order = 1; order <= 4; ++order) {
    UcmModelSpec m;
    // The autoregression adds a second stationary block, so the check also covers the elements
    // between two blocks.
    m.irregular(1).cycle(order, 0.85, 0.4, order == 1 ? 0.19 : 1.0).autoreg(0.5, 0.75);
    UcmStateSpace* s = setUp(m, host.pool());
    ASSERT_TRUE(s);
    const int n = s->m;
    double worst = 0, size = 0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        double tpt = 0;
        for (int k = 0; k < n; ++k)
          for (int l = 0; l < n; ++l) tpt += s->T[i * n + k] * s->P0[k * n + l] * s->T[j * n + l];
        worst = std::fmax(worst, std::fabs(tpt + s->Q[i * n + j] - s->P0[i * n + j]));
        size = std::fmax(size, std::fabs(s->P0[i * n + j]));
      }
    // The bound is relative to the largest element of P0, so it keeps its meaning when the
    // covariance has another scale.
    EXPECT_LT(worst, 1e-10 * size) << "order " << order;
    EXPECT_EQ(s->d, 0);
  }
  // Order 1, rho 0.9, unit cycle variance: Q 0.19 and P0 1 on both elements.
  UcmModelSpec m;
  m.irregular(1).cycle(1, 0.9, 0.5, 0.19);
  UcmStateSpace* s = setUp(m, host.pool());
  EXPECT_NEAR(at(s, s->Q, 0, 0), 0.19, 1e-15);
  EXPECT_NEAR(at(s, s->P0, 1, 1), 1.0, 1e-15);
}

TEST_F(UcmSystemTest, ApplyParamsRewritesTheSystem) {
  UcmModelSpec m;
  m.irregular(1).level(0.5).cycle(1, 0.9, 0.5, 0.19);
  UcmStateSpace* s = setUp(m, host.pool());
  ASSERT_TRUE(s);
  std::vector<double> theta(s->theta, s->theta + s->freeCount);
  // theta holds transformed values, so new natural values go through forward. The parameters are
  // found by kind, and the others keep the values copied from the system.
  for (int i = 0; i < s->freeCount; ++i)
    if (s->descriptors[i].kind == kUcmParamCycleDamping) theta[i] = s->transforms[i].forward(0.5);
    else if (s->descriptors[i].kind == kUcmParamLevel) theta[i] = s->transforms[i].forward(2.0);
  ASSERT_EQ(ucmSystemApplyParams(s, theta.data()), UcmSystemStatus::kDone);
  EXPECT_NEAR(at(s, s->Q, 0, 0), 2.0, 1e-14);
  EXPECT_NEAR(at(s, s->T, 1, 1), 0.5 * std::cos(0.5), 1e-14);
  // The start values give a process variance of 0.19 / (1 - 0.9^2) = 1.0, and that is what stays
  // fixed. With damping 0.5, Q becomes (1 - 0.5^2) * 1.0 = 0.75 although just the damping changed.
  EXPECT_NEAR(at(s, s->Q, 1, 1), 0.75 * 1.0, 1e-14);
  // An irregular variance whose natural value is not positive is floored.
  theta[s->irregularIndex] = -1e300;
  ASSERT_EQ(ucmSystemApplyParams(s, theta.data()), UcmSystemStatus::kDone);
  EXPECT_EQ(s->irregularVariance, 1e-12);
}

}  // namespace
}  // namespace qtx::test

namespace qtx::test {
namespace {

// The returned model points into blocks, so the vector must outlive its use and must not grow
// meanwhile. It must also be empty on entry, since the count is 1 and the first element is the one
// read.
UcmModelSpec withBlockSeason(std::vector<UcmBlockSeasonSpec>& blocks, int length, int size, int offset, bool trig) {
  UcmModelSpec m;
  m.irregular(1e-3).level(1e-3);
  blocks.push_back(UcmBlockSeasonSpec{length, size, offset, {1e-4}, {static_cast<uint8_t>(trig)}, 0});
  m.c.blockSeasonCount = 1;
  m.c.blockSeasons = blocks.data();
  return m;
}

TEST_F(UcmSystemTest, BlockSeasonSwitchesAtBlockBoundaries) {
  std::vector<UcmBlockSeasonSpec> blocks;
  UcmModelSpec m = withBlockSeason(blocks, 4, 4, 1, false);
  UcmStateSpace* s = setUp(m, host.pool());
  ASSERT_TRUE(s);
  EXPECT_EQ(s->m, 4);
  EXPECT_EQ(s->d, 4);
  const int k = s->blockSeasons[0].start;
  for (int t = 0; t < 12; ++t) {
    ucmSystemTimeUpdate(s, t);
    // The season advances when t + offset is a multiple of the block size: 3 + 1, 7 + 1 and 11 + 1
    // are multiples of 4. At other steps its block of T is the identity.
    bool advance = t == 3 || t == 7 || t == 11;
    EXPECT_EQ(s->T[k * 4 + k], advance ? -1.0 : 1.0) << t;
    EXPECT_EQ(s->T[k * 4 + k + 2], advance ? -1.0 : 0.0) << t;
  }
  // A negative offset is taken modulo the block size.
  blocks.clear();
  UcmModelSpec n = withBlockSeason(blocks, 4, 4, -1, false);
  UcmStateSpace* sn = setUp(n, host.pool());
  ucmSystemTimeUpdate(sn, 1);
  // An offset of -1 becomes 3, and 1 + 3 = 4 is a block boundary.
  EXPECT_EQ(sn->T[k * 4 + k], -1.0);
}

// Blocks of one period are the ordinary season: the same likelihood, dummy and trigonometric.
TEST_F(UcmSystemTest, BlockSeasonOfBlockSizeOneIsTheSeason) {
  std::vector<double> air = seriesValues("AirPassengers", true);
  for (bool trig : {false, true}) {
    std::vector<UcmBlockSeasonSpec> blocks;
    UcmModelSpec b = withBlockSeason(blocks, 12, 1, 0, trig);
    UcmModelSpec plain;
    plain.irregular(1e-3).level(1e-3).season(12, trig, 1e-4);
    double L[2];
    int i = 0;
    for (UcmModelSpec* m : {&b, &plain}) {
      UcmStateSpace* s = setUp(*m, host.pool());
      FilterResults* r = nullptr;
      ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 144, 0, kUcmStoreFilter, &r), UcmFilterStatus::kDone);
      UcmFilterData data{144, 0, air.data(), nullptr};
      ASSERT_EQ(ucmKalmanFilter(s, &data, r), UcmFilterStatus::kDone);
      UcmLikelihoodStatus st;
      L[i++] = ucmMinus2LogLik(&r->summary, 0, 1, 1, &st);
    }
    EXPECT_NEAR(L[0], L[1], 1e-9 * std::fabs(L[1])) << trig;
  }
}

}  // namespace
}  // namespace qtx::test

namespace qtx::test {
namespace {

// Harmonic-list seasons: their dimension, the equality of the full list with the season, and
// the final-state tests over the listed harmonics.
TEST_F(UcmSystemTest, HarmonicListSeasons) {
  std::vector<double> air = seriesValues("AirPassengers", true);
  struct Case {
    std::vector<int32_t> list;
    int dimension;
  } cases[] = {{{1, 6}, 3}, {{1, 2}, 4}, {{1, 2, 3, 4, 5, 6}, 11}};
  for (Case& c : cases) {
    UcmModelSpec m;
    m.irregular(1e-3).level(1e-3);
    // The term points to the list and the model to the term, so both are kept alive while the
    // system is set up.
    UcmHarmonicSeasonTerm term{12, 1e-4, 0, static_cast<int32_t>(c.list.size()), c.list.data(), 0, 0};
    m.c.harmonicSeasonCount = 1;
    m.c.harmonicSeasons = &term;
    UcmStateSpace* s = setUp(m, host.pool());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->m, 1 + c.dimension);
    EXPECT_EQ(s->descriptors[2].kind, kUcmParamHarmonicSeason);
    FilterResults* r = nullptr;
    ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 144, 0, kUcmStoreFilter, &r), UcmFilterStatus::kDone);
    UcmFilterData data{144, 0, air.data(), nullptr};
    ASSERT_EQ(ucmKalmanFilter(s, &data, r), UcmFilterStatus::kDone);
    UcmFinalStateTests t;
    ASSERT_EQ(ucmFinalStateTests(s, r, host.pool(), &t), UcmMemoryStatus::kDone);
    EXPECT_EQ(t.seasons[0].df, c.dimension);
    EXPECT_EQ(t.harmonics[0].df, 2);
    // Harmonic 6 of a season of 12 is the one at frequency pi, with a single state and so one
    // degree of freedom instead of two.
    if (c.list.back() == 6) {
      EXPECT_EQ(t.harmonics[c.list.size() - 1].df, 1);
    }
    if (c.list.size() == 6) {
      UcmModelSpec plain;
      plain.irregular(1e-3).level(1e-3).season(12, true, 1e-4);
      UcmStateSpace* p = setUp(plain, host.pool());
      FilterResults* rp = nullptr;
      ASSERT_EQ(ucmFilterResultsCreate(host.pool(), p, 144, 0, kUcmStoreFilter, &rp), UcmFilterStatus::kDone);
      ASSERT_EQ(ucmKalmanFilter(p, &data, rp), UcmFilterStatus::kDone);
      UcmLikelihoodStatus st;
      double a = ucmMinus2LogLik(&r->summary, 0, 1, 1, &st), b = ucmMinus2LogLik(&rp->summary, 0, 1, 1, &st);
      EXPECT_NEAR(a, b, 1e-9 * std::fabs(b));
    }
  }
  // A list out of order is refused.
  std::vector<int32_t> bad = {3, 2};
  UcmModelSpec m;
  m.irregular(1);
  UcmHarmonicSeasonTerm term{12, 1.0, 0, 2, bad.data(), 0, 0};
  m.c.harmonicSeasonCount = 1;
  m.c.harmonicSeasons = &term;
  UcmStateSpace* s = nullptr;
  // The layout is called directly because setUp would report this expected refusal as a test
  // failure.
  EXPECT_EQ(ucmStateLayout(&m.c, 0, host.pool(), &s), UcmSystemStatus::kUnsupportedComponent);
}

}  // namespace
}  // namespace qtx::test
