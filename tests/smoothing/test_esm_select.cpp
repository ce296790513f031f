// Choosing among smoothing models by a statistic of fit, with and without a hold-out.
#include <cmath>

#include "numeric/basics.h"
#include "numeric/fit.h"
#include "host/context.h"
#include "numeric/transform.h"
#include "platform/session/session.h"
#include "tests/smoothing/esm_support.h"

namespace qtx {
namespace {

using test::Vec;

// The selection's status; pick receives the chosen position.
EsmSelectStatus select(const Vec& y, int32_t holdout, const std::vector<int32_t>& codes, Vec* scores, EsmState** chosen,
                       int32_t* pick, int32_t criterion = kFitMape, int32_t transform = 0, int32_t back = 0) {
  scores->assign(codes.size(), 0.0);
  return esmSelectModel(y.data(), static_cast<int32_t>(y.size()), 0, nullptr, 0, 0, 0, criterion, holdout, 0,
                        codes.data(), static_cast<int32_t>(codes.size()), transform, 0, back, scores->data(), chosen,
                        pick);
}

TEST(EsmSelect, ArgumentsAndTies) {
  test::underStep([&](test::TestSession& host) {
    auto* pool = static_cast<platform::Pool*>(host.pool());
    const size_t before = pool->blockCount();
    const Vec y = {3, 4, 6, 5, 7, 8, 7, 9, 10, 12};
    Vec scores;
    int32_t pick = -1;
    EXPECT_EQ(select(y, 8, {kEsmSimple}, &scores, nullptr, &pick), EsmSelectStatus::kOk);
    EXPECT_EQ(pick, 0);
    EXPECT_EQ(select(y, 9, {kEsmSimple}, &scores, nullptr, &pick), EsmSelectStatus::kBadArgument);
    EXPECT_EQ(pick, -1);
    // Equal scores: the earlier candidate.
    EXPECT_EQ(select(y, 0, {kEsmLinear, kEsmLinear}, &scores, nullptr, &pick), EsmSelectStatus::kOk);
    EXPECT_EQ(pick, 0);
    EXPECT_EQ(scores[0], scores[1]);
    // Two usable values before the hold-out: the trend models drop out, SIMPLE is scored.
    const Vec sparse = {3, kMissing, 5, kMissing, kMissing, 6, 7, 8};
    EXPECT_EQ(select(sparse, 3, {kEsmLinear, kEsmDampTrend, kEsmSimple}, &scores, nullptr, &pick),
              EsmSelectStatus::kOk);
    EXPECT_EQ(pick, 2);
    EXPECT_TRUE(numIsMissing(scores[0]) && numIsMissing(scores[1]));
    EXPECT_FALSE(numIsMissing(scores[2]));
    // Nothing can be created.
    EXPECT_EQ(select(y, 0, {kEsmBest, 77}, &scores, nullptr, &pick), EsmSelectStatus::kNoneCreated);
    EXPECT_EQ(pool->blockCount(), before);
  });
}

// The hold-out score is the criterion of the forecasts made without the hold-out, and the
// chosen state is handed over.
TEST(EsmSelect, HoldoutScores) {
  const Vec y = test::loadSeries("AirPassengers");
  const int32_t n = static_cast<int32_t>(y.size()), holdout = 12, m = n - holdout;
  test::underStep([&](test::TestSession& host) {
    auto* pool = static_cast<platform::Pool*>(host.pool());
    const size_t before = pool->blockCount();
    for (int32_t transform : {0, static_cast<int32_t>(kTransformLog)}) {
      SCOPED_TRACE(transform);
      const std::vector<int32_t> codes = {kEsmSimple, kEsmDouble, kEsmLinear, kEsmDampTrend};
      Vec scores;
      EsmState* chosen = nullptr;
      int32_t pick = -1;
      ASSERT_EQ(select(y, holdout, codes, &scores, &chosen, &pick, kFitMape, transform, kBackTransformMedian),
                EsmSelectStatus::kOk);
      ASSERT_GE(pick, 0);
      ASSERT_NE(chosen, nullptr);
      EXPECT_EQ(chosen->modelCode, codes[pick]);
      EXPECT_EQ(chosen->length, m);
      for (size_t j = 0; j < codes.size(); ++j) {
        ASSERT_FALSE(numIsMissing(scores[j]));
        EXPECT_LE(scores[pick], scores[j]);
      }
      // The chosen score by hand: forecast the hold-out and take the mean absolute percent error.
      Vec work(y.begin(), y.begin() + m), predicted(n), se(n);
      if (transform) for (double& v : work) v = std::log(v);
      EsmForecastOutput out{};
      out.predicted = predicted.data();
      out.standardError = se.data();
      ASSERT_EQ(esmForecast(chosen, work.data(), m, 0, 0, 0.05, holdout, &out), EsmStatus::kOk);
      double mape = 0;
      for (int32_t i = m; i < n; ++i) {
        const double f = transform ? std::exp(predicted[i]) : predicted[i];
        mape += std::fabs((y[i] - f) / y[i]) * 100 / holdout;
      }
      test::expectRelative(scores[pick], mape, 1e-9, "MAPE");
      esmFree(chosen);
    }
    EXPECT_EQ(pool->blockCount(), before);
  });
}

// The chosen state of a transformed selection outlives the call: its criterion and a
// re-estimate read its own copy of the log values (freed memory before; ASan shows it).
TEST(EsmSelect, TransformedChoiceOwnsItsValues) {
  const Vec y = test::loadSeries("AirPassengers");
  const int32_t holdout = 12, m = static_cast<int32_t>(y.size()) - holdout;
  test::underStep([&](test::TestSession& host) {
    auto* pool = static_cast<platform::Pool*>(host.pool());
    const size_t before = pool->blockCount();
    Vec scores;
    EsmState* chosen = nullptr;
    int32_t pick = -1;
    ASSERT_EQ(select(y, holdout, {kEsmSimple, kEsmLinear}, &scores, &chosen, &pick, kFitMape, kTransformLog,
                     kBackTransformMedian),
              EsmSelectStatus::kOk);
    ASSERT_GE(pick, 0);
    ASSERT_NE(chosen, nullptr);
    Vec work(128, 1e300);  // reuses freed blocks of the size of the selection's buffers
    for (int32_t i = 0; i < m; ++i) ASSERT_DOUBLE_EQ(chosen->series[i], std::log(y[i])) << i;
    const double w[4] = {chosen->estimates[0], chosen->weightCount > 1 ? chosen->estimates[1] : kMissing, kMissing,
                         kMissing};
    double mse = kMissing;
    ASSERT_EQ(esmCriterion(chosen, w, &mse), EsmStatus::kOk);
    EXPECT_GT(mse, 0);
    EXPECT_LT(mse, 0.1);  // log scale
    const double first = chosen->estimates[0];
    ASSERT_FALSE(esmFailed(esmEstimate(chosen)));
    EXPECT_DOUBLE_EQ(chosen->estimates[0], first);
    esmFree(chosen);
    EXPECT_EQ(pool->blockCount(), before);
  });
}

}  // namespace
}  // namespace qtx

namespace qtx {
namespace {

// Memory refused at each allocation in turn: the selection ends with -1 (or succeeds when the
// refusal came after its last allocation), the condition is not left pending and the pool is
// balanced.
TEST(EsmSelect, RefusedMemory) {
  const Vec y = test::loadSeries("AirPassengers");
  TimeInterval month{};
  zintParse("MONTH", -1, &month);
  const std::vector<int32_t> codes = {kEsmSimple, kEsmAddWinters, kEsmMultSeasonal, kEsmWinters};
  test::TestSession host;
  const int rc = host.runAsStep([&] {
    auto* pool = static_cast<platform::Pool*>(host.pool());
    const size_t before = pool->blockCount();
    bool succeeded = false;
    for (int64_t k = 1; k <= 400 && !succeeded; ++k) {
      SCOPED_TRACE(k);
      Vec scores(codes.size());
      EsmState* chosen = nullptr;
      host.session().failAllocationAfter(k);
      int32_t pick = -1;
      const EsmSelectStatus status = esmSelectModel(y.data(), 144, 0, &month, 0, 12, 0, kFitMape, 12, 0, codes.data(),
                                                    4, 0, 0, 0, scores.data(), &chosen, &pick);
      host.session().failAllocationAfter(0);
      EXPECT_TRUE(status == EsmSelectStatus::kHostCondition || (status == EsmSelectStatus::kOk && pick >= 0))
          << static_cast<int32_t>(status);
      EXPECT_EQ(host.session().condition(), 0) << "status " << static_cast<int32_t>(status);
      succeeded = status == EsmSelectStatus::kOk;
      if (succeeded) {
        EXPECT_NE(chosen, nullptr);
      }
      esmFree(chosen);
      EXPECT_EQ(pool->blockCount(), before);
    }
    EXPECT_TRUE(succeeded);
  });
  // The failures were injected inside the step: it ends as out of memory, whatever the
  // selection made of them.
  EXPECT_EQ(rc, kRunOutOfMemory) << host.log();
}

// With leads to look at, a candidate whose forecasts leave where the series can go is passed
// over while another's stay there; kept when every candidate's leave. A series never below
// zero: not below zero (not looked at when a zero among the last values puts the series at its
// bound). On logarithms: within the data's range widened by three spans.
TEST(EsmSelect, LeadsOutsideTheSeriesDomainPassedOver) {
  Vec falling;
  for (int32_t t = 0; t < 14; ++t) falling.push_back(230 - 15 * t + (t % 3 == 0 ? 2.0 : t % 3 == 1 ? -1.5 : 0.5));
  Vec atZero = falling;
  atZero.push_back(0);
  Vec negative = falling;
  negative[3] = -1;
  Vec growing;  // 30% a period, 20 to about 600
  for (int32_t t = 0; t < 14; ++t) growing.push_back(20 * std::pow(1.3, t) * (t % 2 == 0 ? 1.02 : 0.98));
  struct Case {
    const char* what;
    const Vec* y;
    int32_t extraLead, holdout;
    std::vector<int32_t> codes;
    int32_t expected;
    int32_t transform = 0;
  };
  const std::vector<Case> cases = {
      {"no leads looked at", &falling, 0, 0, {kEsmSimple, kEsmLinear}, 1},
      {"the trend's leads fall below zero", &falling, 12, 0, {kEsmSimple, kEsmLinear}, 0},
      {"the same through the hold-out's refit", &falling, 12, 3, {kEsmSimple, kEsmLinear}, 0},
      {"leads short of zero", &falling, 2, 0, {kEsmSimple, kEsmLinear}, 1},
      {"every candidate's fall", &falling, 12, 0, {kEsmLinear, kEsmDouble}, 0},
      {"a zero at the end", &atZero, 12, 0, {kEsmSimple, kEsmLinear}, 1},
      {"a value below zero", &negative, 12, 0, {kEsmSimple, kEsmLinear}, 1},
      {"a trend on logarithms, no leads looked at", &growing, 0, 0, {kEsmSimple, kEsmLinear}, 1, kTransformLog},
      {"a trend on logarithms compounds past the range", &growing, 12, 0, {kEsmSimple, kEsmLinear}, 0, kTransformLog},
      {"the same through the hold-out's refit", &growing, 12, 3, {kEsmSimple, kEsmLinear}, 0, kTransformLog},
      {"a trend on the series' own scale", &growing, 12, 0, {kEsmSimple, kEsmLinear}, 1},
  };
  test::underStep([&](test::TestSession& host) {
    auto* pool = static_cast<platform::Pool*>(host.pool());
    const size_t before = pool->blockCount();
    for (const Case& c : cases) {
      Vec scores(c.codes.size(), 0.0);
      int32_t pick = -1;
      EXPECT_EQ(esmSelectModel(c.y->data(), static_cast<int32_t>(c.y->size()), c.extraLead, nullptr, 0, 0, 0, kFitMse,
                               c.holdout, 0, c.codes.data(), static_cast<int32_t>(c.codes.size()), c.transform, 0,
                               c.transform ? kBackTransformMean : 0, scores.data(), nullptr, &pick),
                EsmSelectStatus::kOk)
          << c.what;
      EXPECT_EQ(pick, c.expected) << c.what;
    }
    EXPECT_EQ(pool->blockCount(), before);
  });
}

}  // namespace
}  // namespace qtx
