// The transformation choice of a series: the log requests through the log test, the other
// transforms tried on the estimation span.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "arima/transform.h"
#include "host/services.h"
#include "spec/arimax.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using Vec = std::vector<double>;

// Growth by a steady percentage with proportional noise: the log scale fits it better.
Vec growth(int n) {
  Vec y(n);
  uint32_t state = 12345;
  for (int t = 0; t < n; ++t) {
    // Unsigned arithmetic wraps modulo 2^32, so the fixed seed gives the same series on each run.
    state = state * 1103515245u + 12345u;
    // Sixteen bits of the state become a number from -0.5 up to just under 0.5. The noise factor
    // then lies between 0.875 and 1.125, which keeps each value positive; the first is between
    // 17.5 and 22.5.
    const double u = ((state >> 8) & 0xffff) / 65536.0 - 0.5;
    y[t] = 20 * std::exp(0.06 * t) * (1 + 0.25 * u);
  }
  return y;
}

TransformRequest request(int32_t code, const Vec& y, int32_t holdout = 0) {
  TransformRequest r{};
  r.code = code;
  // Only code 4 carries a parameter, and its row in the table expects the same 0.5 back.
  r.parameter = code == 4 ? 0.5 : 0;
  r.option = 3;
  r.season = 12;
  r.logTestLags = 2;
  r.length = static_cast<int32_t>(y.size());
  r.sigLevel = 0.05;
  r.holdout = holdout;
  return r;
}

TEST(IdentTransform, Choices) {
  test::TestSession host;
  const int rc = host.runAsStep([&] {
    HostPool* pool = host.pool();
    HostPool* work = hostPoolCreate(nullptr, 1024, 6);
    const Vec up = growth(60);
    Vec flat(60);
    // The values stay between 48 (t = 0) and 53 (t = 2) and repeat without a trend, so a log has
    // no growth to straighten.
    for (int t = 0; t < 60; ++t) flat[t] = 50 + ((t * 7) % 5) - 2 + 0.5 * (t % 3);
    Vec withZero = up;
    withZero[10] = 0;
    Vec negative = up;
    negative[3] = -1;
    Vec negativeInHoldout = up;
    // With a hold-out of 2 the estimation span ends at index 57, so this value lies just outside
    // it.
    negativeInHoldout[58] = -1;
    const Vec shortSeries = {3, 4, 5, 6};
    struct Case {
      const char* what;
      const Vec* y;
      int32_t code, holdout;
      TransformChoiceStatus result;
      int32_t chosen;
      double parameter;
      int32_t option;
    };
    // Rows that do not end in kDone expect code 0 and parameter 0, yet still the requested option
    // 3.
    const Case cases[] = {
        {"automatic log, growth", &up, 10, 0, TransformChoiceStatus::kDone, 1, 0, 3},
        {"automatic log, level series", &flat, 10, 0, TransformChoiceStatus::kDone, 0, 0, 3},
        {"automatic log, a zero", &withZero, 10, 0, TransformChoiceStatus::kNotPositive, 0, 0, 3},
        {"automatic log, too short", &shortSeries, 10, 0, TransformChoiceStatus::kTooFew, 0, 0, 3},
        {"log asked, too short for the test", &shortSeries, 1, 0, TransformChoiceStatus::kDone, 1, 0, 3},
        {"log asked, a zero", &withZero, 1, 0, TransformChoiceStatus::kNotPositive, 0, 0, 3},
        {"square root, a negative value", &negative, 2, 0, TransformChoiceStatus::kCannotTransform, 0, 0, 3},
        {"square root, negative only in the hold-out", &negativeInHoldout, 2, 2, TransformChoiceStatus::kDone, 2, 0, 3},
        {"Box-Cox", &up, 4, 0, TransformChoiceStatus::kDone, 4, 0.5, 3},
        {"logit of a positive series", &up, 3, 0, TransformChoiceStatus::kDone, 3, 0, 3},
    };
    for (const Case& c : cases) {
      const TransformRequest r = request(c.code, *c.y, c.holdout);
      // Starting from null in each round keeps a case from passing on the record of the one
      // before.
      TransformChoice* choice = nullptr;
      EXPECT_EQ(identChooseTransform(&r, c.y->data(), &choice, pool, work), c.result) << c.what;
      // ASSERT rather than EXPECT, because the lines below dereference the pointer.
      ASSERT_NE(choice, nullptr) << c.what;
      EXPECT_EQ(choice->code, c.chosen) << c.what;
      EXPECT_EQ(choice->parameter, c.parameter) << c.what;
      EXPECT_EQ(choice->option, c.option) << c.what;
    }
    // No request: nothing to choose; the caller's record is filled when no pool is given.
    TransformChoice own{7, 1, 0};
    // The starting values 7, 1 and 0 all differ from the expected 0, 0 and 2, so a field left
    // unwritten would show.
    TransformChoice* place = &own;
    EXPECT_EQ(identChooseTransform(nullptr, up.data(), &place, nullptr, work), TransformChoiceStatus::kDone);
    EXPECT_EQ(own.code, 0);
    EXPECT_EQ(own.parameter, 0);
    EXPECT_EQ(own.option, 2);
    hostPoolDestroy(work);
  });
  EXPECT_EQ(rc, 0) << host.log();
}

}  // namespace
}  // namespace qtx
