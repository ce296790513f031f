// Cross-correlations against R's ccf (data/make_ccf_reference.R) and the work object's rules.
#include "arima/ident.h"
#include "host/services.h"
#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

Vec differences(const Vec& v) {
  Vec d;
  for (size_t i = 1; i < v.size(); ++i) d.push_back(v[i] - v[i - 1]);
  return d;
}

TEST(IdentCcf, EqualsRAndFollowsItsRules) {
  underStep([](HostPool* pool) {
    Vec x = differences(readSeries("BJsales.lead.txt")), y = differences(readSeries("BJsales.txt"));
    const int32_t n = static_cast<int32_t>(x.size());
    CcfWork* w = nullptr;
    CcfOptions unused{};  // byte 0 clear: the defaults apply
    unused.bytes[7] = 1;
    ASSERT_EQ(identCcfWorkNew(pool, n, 6, &unused, &w), CorrelationStatus::kDone);
    EXPECT_EQ(w->direction[0].signs, nullptr);
    ASSERT_EQ(identCcf(w, x.data(), y.data(), n, 7, 6), CorrelationStatus::kDone);
    std::ifstream in(dataPath("ccf_reference.txt"));
    int lag;
    double r;
    int checked = 0;
    while (in >> lag >> r) {
      const double got = lag >= 0 ? w->direction[0].correlations[lag] : w->direction[1].correlations[-lag];
      EXPECT_NEAR(got, r, 1e-12) << lag;
      ++checked;
    }
    EXPECT_EQ(checked, 13);
    EXPECT_DOUBLE_EQ(w->direction[1].stdErrors[3], 1 / std::sqrt(static_cast<double>(n)));
    EXPECT_EQ(w->direction[1].lags[3], -3);
    EXPECT_EQ(w->tag, 7);
    EXPECT_EQ(w->lastLag, 6);
    // BJsales.lead leads BJsales: the largest correlation is the lead's value three periods
    // before the sales'.
    EXPECT_GT(w->direction[1].correlations[3], 0.7);
    EXPECT_EQ(w->direction[1].signs, nullptr);

    // More lags than values: results stop at lastLag and the call says so.
    Vec a = {1, 2, 4, 3}, b = {2, 1, 3, 5};
    EXPECT_EQ(identCcf(w, a.data(), b.data(), 4, 0, 10), CorrelationStatus::kFewerLags);
    EXPECT_EQ(w->warning, CorrelationStatus::kFewerLags);
    EXPECT_LE(w->lastLag, 4);
    Vec flat(10, 3.0), other(10);
    for (int i = 0; i < 10; ++i) other[i] = i % 3;
    EXPECT_EQ(identCcf(w, flat.data(), other.data(), 10, 0, 2), CorrelationStatus::kNoVariance);
    // Shared leading and trailing gaps are trimmed; a one-sided gap stays in.
    Vec gx = {kMissing, 1, 2, kMissing, 4, 3, kMissing}, gy = {kMissing, 2, 1, 3, 5, 4, kMissing};
    ASSERT_FALSE(identFailed(identCcf(w, gx.data(), gy.data(), 7, 0, 1)));
    EXPECT_EQ(w->usedLength, 5);
    EXPECT_EQ(w->direction[0].pairCounts[0], 4);

    CcfWork* none = nullptr;
    EXPECT_EQ(identCcfWorkNew(pool, 10, 715827883, nullptr, &none), CorrelationStatus::kLagOutOfRange);
    EXPECT_EQ(identCcfWorkNew(pool, 10, -1, nullptr, &none), CorrelationStatus::kLagOutOfRange);
    EXPECT_EQ(identCcfWorkNew(nullptr, 10, 1, nullptr, &none), CorrelationStatus::kBadArgument);
  });
}

}  // namespace
}  // namespace qtx::arimatest
