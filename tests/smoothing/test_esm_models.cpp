// Worked values of the smoothing models, their guards and the drivers' failures.
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include "calendar/interval.h"
#include "numeric/basics.h"
#include "platform/session/session.h"
#include "smoothing/esm_internal.h"
#include "tests/smoothing/esm_support.h"

namespace qtx {
namespace {

using test::Vec;

bool isMissing(double v) { return numIsMissing(v); }

TEST(EsmModels, LeadVarianceMultipliers) {
  // Simple smoothing: sqrt(V), sqrt((w^2 + 1) V), sqrt((2 w^2 + 1) V).
  const Vec y = {3, 5, 4, 6};
  const uint8_t mask[4] = {0, 0, 0, 0};
  double level = 4, rows[7 * 7];
  ASSERT_EQ(esmForecastSimple(y.data(), mask, 6, 4, 0.5, &level, 0, 3, 3, 4.0, 0.05, 1, nullptr, rows), EsmStatus::kOk);
  EXPECT_DOUBLE_EQ(rows[4 * 7 + kRowStdError], 2.0);
  EXPECT_DOUBLE_EQ(rows[5 * 7 + kRowStdError], std::sqrt(1.25 * 4));
  EXPECT_DOUBLE_EQ(rows[6 * 7 + kRowStdError], std::sqrt(1.5 * 4));
  // Linear: c_2 = 1 + (a + a g)^2 = 1.36 at (0.5, 0.2).
  EXPECT_DOUBLE_EQ(esmLinearMultiplier(0.5, 0.2, 2), 1.36);
  // Brown: 1, 2, 3.5625 at w = 0.5.
  EXPECT_DOUBLE_EQ(esmDoubleMultiplier(0.5, 1), 1.0);
  EXPECT_DOUBLE_EQ(esmDoubleMultiplier(0.5, 2), 2.0);
  EXPECT_DOUBLE_EQ(esmDoubleMultiplier(0.5, 3), 3.5625);
  // Damping 1 gives the linear multipliers.
  EXPECT_DOUBLE_EQ(esmDampTrendMultiplier(0.5, 0.2, 1.0, 4), esmLinearMultiplier(0.5, 0.2, 4));
}

TEST(EsmModels, StabilityRegions) {
  struct Linear {
    double a, g;
    int32_t stable;
  };
  for (const Linear& c : {Linear{0.9, 0.9, 1}, Linear{1.5, 0.7, 0}, Linear{2, 0.1, 0}, Linear{0.5, 0, 1}})
    EXPECT_EQ(esmLinearStable(c.a, c.g), c.stable) << c.a << " " << c.g;
  struct Damped {
    double a, g, p;
    int32_t stable;
  };
  for (const Damped& c : {Damped{0.9, 0.9, 0.8, 1}, Damped{2.5, 0.1, 0.5, 0}, Damped{0.4, 1, 2, 0},
                          Damped{0.001, 0.999, 0.999, 1}})
    EXPECT_EQ(esmDampTrendStable(c.a, c.g, c.p), c.stable) << c.a << " " << c.g << " " << c.p;
}

TEST(EsmModels, ConstantSeriesAndScaledGrid) {
  const Vec y(30, 7.0);
  test::underStep([&](test::TestSession&) {
    for (int32_t code : {kEsmSimple, kEsmDouble}) {
      EsmState* st = nullptr;
      ASSERT_EQ(esmCreate(y.data(), 30, nullptr, 0, 0, 0, code, 0, &st), EsmStatus::kOk);
      EXPECT_EQ(esmEstimate(st), EsmStatus::kOk) << code;
      EXPECT_EQ(st->estimates[0], 0.01) << code;
      // Bounds 0.2 to 0.6: the grid runs from 0.2 + 0.4 x 0.01 to 0.2 + 0.4 x 0.99.
      st->bounds[kSlotLevel] = {0.2, 0.6, 0.4 * kEsmBoundTolerance};
      EXPECT_EQ(esmEstimate(st), EsmStatus::kOk);
      EXPECT_DOUBLE_EQ(st->estimates[0], 0.204);
      esmFree(st);
    }
  });
  EXPECT_DOUBLE_EQ(esm::gridValue(0.99, {0.2, 0.6, 0}, false), 0.596);
  // A series the grid fits exactly ends at the first row without iterations: scaled under
  // the default bounds, as it stands with damping bounds 0.9 to 0.999.
  test::underStep([&](test::TestSession&) {
    EsmState* st = nullptr;
    ASSERT_EQ(esmCreate(y.data(), 30, nullptr, 0, 0, 0, kEsmDampTrend, 0, &st), EsmStatus::kOk);
    EXPECT_EQ(esmEstimate(st), EsmStatus::kOk);
    EXPECT_DOUBLE_EQ(st->estimates[0], 0.1008);
    EXPECT_DOUBLE_EQ(st->estimates[1], 0.01098);
    EXPECT_DOUBLE_EQ(st->estimates[2], 0.98902);
    st->bounds[kSlotDamping] = {0.9, 0.999, 0.099 * kEsmBoundTolerance};
    EXPECT_EQ(esmEstimate(st), EsmStatus::kOk);
    EXPECT_EQ(st->estimates[0], 0.1);
    EXPECT_EQ(st->estimates[1], 0.01);
    EXPECT_EQ(st->estimates[2], 0.99);
    esmFree(st);
  });
  // The damped grid is used as it stands only for damping bounds 0.9 to 0.999.
  EXPECT_DOUBLE_EQ(esm::gridValue(0.1, {0.001, 0.999, 0}, false), 0.1008);
  EXPECT_DOUBLE_EQ(esm::gridValue(0.99, {0.001, 0.999, 0}, false), 0.98902);
}

// Estimations are kept by what they read: an equal state gets the kept results, and a state
// differing in one value, a bound, the stability setting or a start value gets its own. Each
// reference is computed in a thread of its own, where nothing is kept yet.
TEST(EsmModels, KeptEstimationsMatchFreshOnes) {
  const Vec y = test::loadSeries("AirPassengers");
  const int32_t n = static_cast<int32_t>(y.size());
  Vec moved = y;
  moved[n / 2] = std::nextafter(moved[n / 2], 1e9);
  struct Variant {
    const Vec* series;
    std::function<void(EsmState*)> change;
  };
  const Variant variants[] = {
      {&y, [](EsmState*) {}},
      {&moved, [](EsmState*) {}},
      {&y, [](EsmState* st) { st->bounds[kSlotLevel] = {0.3, 0.6, 0.3 * kEsmBoundTolerance}; }},
      {&y, [](EsmState* st) { st->stable = 0; }},
      {&y, [](EsmState* st) { st->startLevel *= 1.01; }},
  };
  // Status, estimates, standard errors, t values, probabilities, variance and states.
  auto estimate = [&](const Variant& v, int32_t code) {
    Vec r;
    EsmState* st = nullptr;
    EXPECT_EQ(esmCreate(v.series->data(), n, nullptr, 0, 12, 0, code, 0, &st), EsmStatus::kOk);
    if (!st) return r;
    v.change(st);
    r.push_back(static_cast<int32_t>(esmEstimate(st)));
    const int32_t k = st->weightCount;
    for (const double* a : {st->estimates, st->standardErrors, st->tValues, st->probabilities})
      r.insert(r.end(), a, a + k);
    r.insert(r.end(), {st->variance, st->level, st->trend, st->initialLevel, st->initialTrend});
    if (st->seasonLength > 1)
      for (const double* a : {st->seasonFactors, st->initialSeason}) r.insert(r.end(), a, a + st->seasonLength);
    esmFree(st);
    return r;
  };
  auto sameBits = [](const Vec& a, const Vec& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  };
  for (int32_t code : {kEsmSimple, kEsmLinear, kEsmDampTrend, kEsmSeasonal, kEsmAddWinters, kEsmWinters}) {
    std::vector<Vec> fresh;
    for (const Variant& v : variants) {
      Vec r;
      std::thread([&] { test::underStep([&](test::TestSession&) { r = estimate(v, code); }); }).join();
      fresh.push_back(r);
    }
    test::underStep([&](test::TestSession&) {
      // The plain state twice (the second from the kept results), then each variant.
      for (int round = 0; round < 2; ++round) EXPECT_TRUE(sameBits(estimate(variants[0], code), fresh[0])) << code;
      for (size_t i = 1; i < std::size(variants); ++i)
        EXPECT_TRUE(sameBits(estimate(variants[i], code), fresh[i])) << code << " variant " << i;
    });
  }
}

// Estimation statistics: the variance's degrees of freedom and missing standard errors where
// there are too few values.
TEST(EsmModels, FewValues) {
  test::underStep([&](test::TestSession&) {
    struct Case {
      int32_t code;
      Vec y;
      bool standardErrors;
    };
    const Case cases[] = {
        {kEsmSimple, {1, 3}, true},          // m = 2 > 1 weight
        {kEsmDouble, {1, 3}, false},         // Brown needs three
        {kEsmDouble, {1, 3, 2}, true},
        {kEsmLinear, {1, 3}, false},         // m = 2 weights
        {kEsmDampTrend, {1, 3, 2}, false},
        {kEsmDampTrend, {1, 3, 2, 5}, true},
    };
    for (const Case& c : cases) {
      EsmState* st = nullptr;
      const int32_t n = static_cast<int32_t>(c.y.size());
      ASSERT_EQ(esmCreate(c.y.data(), n, nullptr, 0, 0, 0, c.code, 0, &st), EsmStatus::kOk);
      const EsmStatus status = esmEstimate(st);
      EXPECT_FALSE(esmFailed(status)) << c.code << " n " << n;
      if (esmFailed(status)) {
        esmFree(st);
        continue;
      }
      const int32_t k = st->weightCount;
      double w[4] = {0, 0, 0, 0}, mse;
      const int32_t slots[3] = {kSlotLevel, kSlotTrend, kSlotDamping};
      for (int32_t j = 0; j < k; ++j) w[slots[j]] = st->estimates[j];
      ASSERT_EQ(esmCriterion(st, w, &mse), EsmStatus::kOk);
      test::expectRelative(st->variance, n > k ? mse * n / (n - k) : mse, 1e-12, "variance");
      EXPECT_EQ(!isMissing(st->standardErrors[0]), c.standardErrors) << c.code << " n " << n;
      esmFree(st);
    }
  });
}

// A missing value inside the series: no error, the level stays (or advances by the trend).
TEST(EsmModels, MissingObservationInside) {
  Vec y = test::loadSeries("Nile");
  y.resize(40);
  Vec gap = y;
  gap[20] = kMissing;
  test::underStep([&](test::TestSession&) {
    for (int32_t code : {kEsmSimple, kEsmDouble, kEsmLinear, kEsmDampTrend}) {
      SCOPED_TRACE(code);
      EsmState* st = nullptr;
      ASSERT_EQ(esmCreate(gap.data(), 40, nullptr, 0, 0, 0, code, 0, &st), EsmStatus::kOk);
      EXPECT_EQ(st->missingCount, 1);
      ASSERT_FALSE(esmFailed(esmEstimate(st)));
      Vec predicted(40), error(40), level(40), trend(40, 0.0);
      EsmForecastOutput out{};
      out.predicted = predicted.data();
      out.error = error.data();
      out.level = level.data();
      out.trend = trend.data();
      ASSERT_EQ(esmForecast(st, gap.data(), 40, 0, 0, 0.05, 0, &out), EsmStatus::kOk);
      EXPECT_TRUE(isMissing(error[20]));
      EXPECT_FALSE(isMissing(predicted[20]));
      EXPECT_FALSE(isMissing(error[21]));
      const double damping = code == kEsmDampTrend ? st->estimates[2] : 1.0;
      if (code == kEsmSimple) EXPECT_EQ(level[20], level[19]);
      else EXPECT_NEAR(level[20], level[19] + damping * trend[19], 1e-9);
      // The criterion counts 39 errors: adding the gap's value back changes it.
      double w[4] = {st->estimates[0], st->weightCount > 1 ? st->estimates[1] : 0, 0,
                     st->weightCount > 2 ? st->estimates[2] : 0};
      double withGap, whole;
      ASSERT_EQ(esmCriterion(st, w, &withGap), EsmStatus::kOk);
      st->series = y.data();
      st->missingMask[20] = 0;
      ASSERT_EQ(esmCriterion(st, w, &whole), EsmStatus::kOk);
      EXPECT_NE(withGap, whole);
      esmFree(st);
    }
  });
}

// Guards: a state beyond 1.34e152 or a prediction beyond 1e4 times the largest value stops
// the pass with -9 and leaves the states missing.
TEST(EsmModels, OverflowGuards) {
  const Vec y = {1, 2, 3, 2, 1};
  const uint8_t mask[5] = {0, 0, 0, 0, 0};
  double rows[8 * 5];
  double level = 3.0001e4, trend = 0;  // just beyond 1e4 times the largest value, 3
  EXPECT_EQ(esmForecastSimple(y.data(), mask, 3, 5, 0.5, &level, 0, 4, 0, 1, 0.05, 1, nullptr, rows),
            EsmStatus::kOverflow);
  EXPECT_TRUE(isMissing(level));
  level = 1, trend = 2e152;
  EXPECT_EQ(esmForecastLinear(y.data(), mask, 3, 5, 0.5, 0.5, &level, &trend, 0, 4, 0, 1, 0.05, 1, nullptr, rows),
            EsmStatus::kOverflow);
  EXPECT_TRUE(isMissing(level) && isMissing(trend));
  level = -2e152, trend = 0;
  EXPECT_EQ(
      esmForecastDampTrend(y.data(), mask, 3, 5, 0.5, 0.5, 0.9, &level, &trend, 0, 4, 0, 1, 0.05, 1, nullptr, rows),
      EsmStatus::kOverflow);
  level = 1, trend = 1e5;
  EXPECT_EQ(esmForecastDouble(y.data(), mask, 3, 5, 0.5, &level, &trend, 0, 4, 0, 1, 0.05, 1, nullptr, rows),
            EsmStatus::kOverflow);
  // Weights that cannot be used: beyond the state bound, or a Brown weight of 0.
  level = 1, trend = 0;
  EXPECT_EQ(esmForecastSimple(y.data(), mask, 3, 5, 1e153, &level, 0, 4, 0, 1, 0.05, 1, nullptr, rows),
            EsmStatus::kOverflow);
  EXPECT_EQ(esmForecastDouble(y.data(), mask, 3, 5, 0.0, &level, &trend, 0, 4, 0, 1, 0.05, 1, nullptr, rows),
            EsmStatus::kOverflow);
  // Under the step's traps a series near the magnitude bound fits without a trap or ends in a
  // status, and values beyond the bound count as missing and out of range.
  test::underStep([&](test::TestSession&) {
    const Vec huge = {1e153, -1.3e154, 1e154, 2e154, -1e154, 1e153, 5e153};
    for (int32_t code : {kEsmSimple, kEsmDouble, kEsmLinear, kEsmDampTrend}) {
      EsmState* st = nullptr;
      ASSERT_EQ(esmCreate(huge.data(), 7, nullptr, 0, 0, 0, code, 0, &st), EsmStatus::kOk);
      EXPECT_EQ(st->outOfRangeCount, 1);
      EXPECT_EQ(st->missingCount, 1);
      const EsmStatus status = esmEstimate(st);
      EXPECT_TRUE(status == EsmStatus::kOk || status == EsmStatus::kNotConverged || status == EsmStatus::kNoStart)
          << code << " " << static_cast<int32_t>(status);
      Vec se(10);
      EsmForecastOutput out{};
      out.standardError = se.data();
      // Any status will do: the forecast must only not trap.
      if (!esmFailed(status)) (void)esmForecast(st, huge.data(), 7, 0, 0, 0.05, 3, &out);
      esmFree(st);
    }
  });
}

// Failed drivers leave the out pointer null (or untouched for bad arguments) and the pool as
// it was.
TEST(EsmModels, DriverFailures) {
  test::underStep([&](test::TestSession& host) {
    auto* pool = static_cast<platform::Pool*>(host.pool());
    const size_t before = pool->blockCount();
    EsmState* const sentinel = reinterpret_cast<EsmState*>(0x10);
    struct Case {
      Vec y;
      int32_t code;
      int32_t season;
      EsmStatus status;
      bool touched;
    };
    const Case cases[] = {
        {{1, kMissing, kMissing}, kEsmSimple, 0, EsmStatus::kTooFew, true},  // one usable value
        {{1, 2, 3}, 12, 0, EsmStatus::kBadArgument, false},                  // no such model
        {{1, 2, 3}, kEsmSeasonal, 1, EsmStatus::kBadArgument, false},        // a season of one period
        {{1, 2, 3}, kEsmAddWinters, 0, EsmStatus::kBadArgument, false},      // ... or none
        {{1, 0, 3, 4}, kEsmWinters, 2, EsmStatus::kNotPositive, true},       // a zero under multiplicative seasons
        {{1, 2, 3, 4}, kEsmSimple, 0, EsmStatus::kTooFew, true},  // a start stretch of one value (startCycles 1)
    };
    for (const Case& c : cases) {
      EsmState* st = sentinel;
      EXPECT_EQ(esmCreate(c.y.data(), static_cast<int32_t>(c.y.size()), nullptr, 0, c.season, 0, c.code, 1, &st),
                c.status)
          << c.code;
      EXPECT_EQ(st, c.touched ? nullptr : sentinel) << c.code;
      EXPECT_EQ(pool->blockCount(), before) << c.code;
    }
    EXPECT_EQ(esmCreate(nullptr, 3, nullptr, 0, 0, 0, kEsmSimple, 0, nullptr), EsmStatus::kBadArgument);
    EXPECT_EQ(esmEstimate(nullptr), EsmStatus::kBadArgument);
    esmFree(nullptr);
    // A forecast that fails gives its memory back too.
    const Vec y = {1, 2, 3, 4, 5};
    EsmState* st = nullptr;
    ASSERT_EQ(esmCreate(y.data(), 5, nullptr, 0, 0, 0, kEsmLinear, 0, &st), EsmStatus::kOk);
    ASSERT_FALSE(esmFailed(esmEstimate(st)));
    const size_t withState = pool->blockCount();
    const Vec one = {kMissing, 3, kMissing};
    EXPECT_EQ(esmForecast(st, one.data(), 3, 0, 0, 0.05, 2, nullptr), EsmStatus::kTooFew);
    EXPECT_EQ(pool->blockCount(), withState);
    esmFree(st);
    EXPECT_EQ(pool->blockCount(), before);
  });
}

TEST(EsmModels, Probabilities) {
  test::underStep([&](test::TestSession&) {
    const Vec y = test::loadSeries("Nile");
    EsmState* st = nullptr;
    ASSERT_EQ(esmCreate(y.data(), 100, nullptr, 0, 0, 0, kEsmSimple, 0, &st), EsmStatus::kOk);
    ASSERT_FALSE(esmFailed(esmEstimate(st)));
    EXPECT_NEAR(st->tValues[0], st->estimates[0] / st->standardErrors[0], 1e-12);
    EXPECT_GT(st->probabilities[0], 0);
    EXPECT_LT(st->probabilities[0], 0.05);
    esmFree(st);
  });
  // Large and coded t values.
  EXPECT_TRUE(std::bit_cast<uint64_t>(esm::codedQuotient(1, 0)) == std::bit_cast<uint64_t>(kMissingI));
  EXPECT_TRUE(std::bit_cast<uint64_t>(esm::codedQuotient(-1e200, 1e-200)) == std::bit_cast<uint64_t>(kMissingM));
  EXPECT_TRUE(std::bit_cast<uint64_t>(esm::codedQuotient(0, 0)) == std::bit_cast<uint64_t>(kMissing));
}

TEST(EsmModels, StartTrendAndStartSpan) {
  const double y[3] = {5, 7, kMissing};
  const uint8_t mask[3] = {0, 0, 1};
  double level, trend;
  EXPECT_EQ(esmStartTrend(y, mask, 3, 1, &level, &trend), EsmStatus::kOk);
  EXPECT_EQ(level, 7);
  EXPECT_DOUBLE_EQ(trend, -2);
  const uint8_t late[3] = {0, 1, 1};
  EXPECT_EQ(esmStartTrend(y, late, 3, 1, &level, &trend), EsmStatus::kTooFew);
  // startCycles 2 for a trend model: the start values come from the last 4 values.
  test::underStep([&](test::TestSession&) {
    const Vec s = {9, 9, 9, 1, 2, 3, 5};
    EsmState* st = nullptr;
    ASSERT_EQ(esmCreate(s.data(), 7, nullptr, 0, 0, 0, kEsmLinear, 2, &st), EsmStatus::kOk);
    EXPECT_EQ(st->startLevel, 5);
    EXPECT_DOUBLE_EQ(st->startTrend, -1.3);
    esmFree(st);
  });
}

}  // namespace
}  // namespace qtx

namespace qtx {
namespace {

// Every model on every real series, and on variants of it (negated, near the magnitude bound,
// with gaps, constant), fits and forecasts under the step's traps, ending in a status.
TEST(EsmModels, EveryModelOnEverySeriesUnderTraps) {
  const char* names[] = {"AirPassengers", "JohnsonJohnson", "Nile", "UKgas", "USAccDeaths", "lynx", "nottem"};
  const int32_t codes[] = {kEsmSimple,   kEsmLinear,     kEsmDampTrend, kEsmDouble,
                           kEsmSeasonal, kEsmAddWinters, kEsmWinters,   kEsmMultSeasonal};
  TimeInterval month{};
  zintParse("MONTH", -1, &month);
  test::underStep([&](test::TestSession&) {
    for (const char* name : names) {
      const Vec base = test::loadSeries(name);
      for (int variant = 0; variant < 5; ++variant) {
        // As it is, negated, near the magnitude bound, with every fifth value missing, constant.
        const double factor = variant == 1 ? -1.0 : (variant == 2 ? 1e150 : 1.0);
        Vec y = base;
        for (size_t i = 0; i < y.size(); ++i) {
          y[i] *= factor;
          if (variant == 3 && i % 5 == 2) y[i] = kMissing;
          if (variant == 4) y[i] = 3.0;
        }
        const int32_t n = static_cast<int32_t>(y.size());
        for (int32_t code : codes) {
          SCOPED_TRACE(std::string(name) + " variant " + std::to_string(variant) + " code " + std::to_string(code));
          EsmState* st = nullptr;
          const EsmStatus created = esmCreate(y.data(), n, &month, 0, 12, 0, code, 0, &st);
          if (created != EsmStatus::kOk) {
            EXPECT_TRUE(created == EsmStatus::kNotPositive || created == EsmStatus::kTooFew)
                << static_cast<int32_t>(created);
            continue;
          }
          const EsmStatus status = esmEstimate(st);
          EXPECT_TRUE(status == EsmStatus::kOk || status == EsmStatus::kNotConverged || status == EsmStatus::kNoStart)
              << static_cast<int32_t>(status);
          if (!esmFailed(status)) {
            Vec predicted(n + 12), se(n + 12);
            EsmForecastOutput out{};
            out.predicted = predicted.data();
            out.standardError = se.data();
            const EsmStatus f = esmForecast(st, y.data(), n, 0, 0, 0.05, 12, &out);
            EXPECT_TRUE(f == EsmStatus::kOk || f == EsmStatus::kNotPositive || f == EsmStatus::kOverflow)
                << static_cast<int32_t>(f);
          }
          esmFree(st);
        }
      }
    }
  });
}

// A state given the estimates of another fit of the same series, without estimating, forecasts
// as that fit does: same predictions, variance and limits; unusable weights are refused.
TEST(EsmModels, ForecastAtGivenWeights) {
  struct Case {
    const char* series;
    int32_t code;
    int32_t season;
  } cases[] = {{"Nile", kEsmSimple, 0},          {"Nile", kEsmLinear, 0},
               {"Nile", kEsmDampTrend, 0},       {"AirPassengers", kEsmSeasonal, 12},
               {"AirPassengers", kEsmWinters, 12}, {"AirPassengers", kEsmAddWinters, 12}};
  test::underStep([&](test::TestSession& host) {
    auto* pool = static_cast<platform::Pool*>(host.pool());
    const size_t before = pool->blockCount();
    for (const Case& c : cases) {
      SCOPED_TRACE(esmModelKeyword(c.code));
      const Vec y = test::loadSeries(c.series);
      const int32_t n = static_cast<int32_t>(y.size()), lead = 12;
      EsmState* fitted = nullptr;
      EsmState* given = nullptr;
      ASSERT_EQ(esmCreate(y.data(), n, nullptr, 0, c.season, 0, c.code, 0, &fitted), EsmStatus::kOk);
      ASSERT_FALSE(esmFailed(esmEstimate(fitted)));
      ASSERT_EQ(esmCreate(y.data(), n, nullptr, 0, c.season, 0, c.code, 0, &given), EsmStatus::kOk);
      const Vec bad = {1.5, 0.5, 0.5};
      EXPECT_EQ(esmSetWeights(given, bad.data()), EsmStatus::kBadArgument);
      const Vec none = {kMissing, 0.5, 0.5};
      EXPECT_EQ(esmSetWeights(given, none.data()), EsmStatus::kBadArgument);
      ASSERT_EQ(esmSetWeights(given, fitted->estimates), EsmStatus::kOk);
      EXPECT_NEAR(given->variance, fitted->variance, 1e-9 * fitted->variance);
      Vec p1(n + lead), p2(n + lead), u1(n + lead), u2(n + lead);
      EsmForecastOutput a{}, b{};
      a.predicted = p1.data(), a.upper = u1.data();
      b.predicted = p2.data(), b.upper = u2.data();
      ASSERT_EQ(esmForecast(fitted, y.data(), n, 0, 0, 0.05, lead, &a), EsmStatus::kOk);
      ASSERT_EQ(esmForecast(given, y.data(), n, 0, 0, 0.05, lead, &b), EsmStatus::kOk);
      for (int32_t i = 0; i < n + lead; ++i) {
        ASSERT_NEAR(p2[i], p1[i], 1e-9 * std::fabs(p1[i])) << i;
        ASSERT_NEAR(u2[i], u1[i], 1e-6 * std::fabs(u1[i])) << i;
      }
      esmFree(fitted);
      esmFree(given);
    }
    EXPECT_EQ(pool->blockCount(), before);
  });
}

}  // namespace
}  // namespace qtx
