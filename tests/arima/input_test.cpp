// Transfer functions of an input: BJsales with its leading indicator (Box and Jenkins' Series M,
// published as dY = c + w0 B^3 / (1 - d B) dX + (1 - t B) a with w0 4.8, d 0.72, t 0.54).
#include "arima/ident.h"
#include "host/services.h"
#include "numeric/fit.h"
#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

TEST(IdentInput, SeriesMDelayAndOrders) {
  underStep([](HostPool* pool) {
    const Vec sales = readSeries("BJsales.txt"), lead = readSeries("BJsales.lead.txt");
    const int32_t n = static_cast<int32_t>(sales.size());
    HostPool* p1 = hostPoolCreate(nullptr, 1024, 6);
    HostPool* p2 = hostPoolCreate(nullptr, 1024, 6);
    std::vector<int32_t> one = {1};

    ArimaxBuildState s{};
    s.infoCriterion = 0;
    s.significance = 0.05;
    s.maxLag = 10;
    s.seasonLength = 1;
    s.inputCount = 1;
    s.totalLength = s.seriesLength = s.estimationLength = n;
    s.inputDelay = -1;
    s.maOrder = 1;
    s.minNumeratorOrder = s.minDenominatorOrder = 0;
    s.maxNumeratorOrder = s.maxDenominatorOrder = 2;
    ArimaSpan unused;
    identOptionsInit(&s.estimationOptions, &unused, 50, 0, n, 0);
    identOptionsInit(&s.filterOptions, &s.span, 0, 0, n, 0);
    s.filterOptions.noest = 1;
    ASSERT_EQ(identBuildWorkspaces(&s, pool), IdentStatus::kDone);
    ASSERT_EQ(identModelAlloc(&s.candidateModel, &s.candidateData, 1, pool, n), IdentStatus::kDone);
    identModelInit(s.candidateModel, s.candidateData, sales.data(), 0, 0, 0, 2, n, 0, 0);
    *s.candidateModel->noise->difference = DelayDifference{0, 1, one.data()};
    s.candidateModel->inputCount = s.candidateData->inputCount = 1;
    *s.candidateModel->inputs[0].difference = DelayDifference{0, 1, one.data()};

    IdentControl c{};
    c.pMax = c.qMax = 3;
    c.perrorMin = 3;
    c.perrorMax = 6;
    c.tableSigLevel = 0.05;
    c.season = 1;
    c.transformOption = 2;
    c.statisticCode = kFitMape;
    s.identControl = &c;

    UrtTestRecord tests{};
    tests.differenceLags = DelayDifference{0, 1, one.data()};
    RegressorRecord input{};
    input.transformOption = 2;
    CcfWork* ccf = nullptr;
    ASSERT_EQ(identCcfWorkCreate(&s, &ccf, pool), CorrelationStatus::kDone);
    ASSERT_FALSE(identFailed(identInputDelay(&s, &tests, &input, sales.data(), lead.data(), ccf, nullptr, p1, p2)));
    EXPECT_EQ(input.delay, 3);

    // The grid's score (squared mean over variance of the weight differences) prefers a
    // rational transfer function; on this series it picks (2, 2), whose weights follow the
    // free-form ones as closely as Series M's (0, 1) does (4.68, 3.39, 2.45, ...: w0 4.7,
    // ratio 0.72).
    double probability = 1;
    ASSERT_EQ(identInputOrders(&s, lead.data(), &input, p1, &probability), IdentStatus::kDone);
    EXPECT_EQ(input.numeratorOrder, 2);
    EXPECT_EQ(input.denominatorOrder, 2);
    EXPECT_FALSE(numIsNonFinite(input.criterion));
    EXPECT_LT(probability, 1e-6);

    // A given delay skips the identification.
    s.inputDelay = 2;
    RegressorRecord fixed{};
    EXPECT_EQ(identInputDelay(&s, &tests, &fixed, sales.data(), lead.data(), ccf, nullptr, p1, p2), IdentStatus::kDone);
    EXPECT_EQ(fixed.delay, 2);
    hostPoolDestroy(p1);
    hostPoolDestroy(p2);
  });
}

// The cross-correlation work of the input identification numbers its lags whatever the maximum
// lag (a count of 256 or 512, whose low byte is 0, must not leave the lag numbers out while
// the correlations are written).
TEST(IdentInput, CcfWorkNumbersEveryLagCount) {
  underStep([](HostPool* pool) {
    const int n = 1200;
    Vec x(n), y(n);
    for (int t = 0; t < n; ++t) x[t] = std::sin(0.37 * t) + 0.01 * (t % 7), y[t] = std::cos(0.21 * t) + 0.02 * (t % 5);
    for (int32_t maxLag : {0, 1, 255, 256, 512}) {
      ArimaxBuildState s{};
      s.maxLag = maxLag;
      s.estimationLength = n;
      CcfWork* w = nullptr;
      ASSERT_EQ(identCcfWorkCreate(&s, &w, pool), CorrelationStatus::kDone) << maxLag;
      Vec a = x, b = y;
      ASSERT_FALSE(identFailed(identCcf(w, a.data(), b.data(), n, 0, maxLag))) << maxLag;
      ASSERT_EQ(w->lastLag, maxLag);
      if (maxLag > 0) {
        EXPECT_EQ(w->direction[0].lags[maxLag], maxLag);
        EXPECT_EQ(w->direction[1].lags[maxLag], -maxLag);
      }
      EXPECT_FALSE(numIsNonFinite(w->direction[1].correlations[maxLag])) << maxLag;
      identCcfWorkRelease(w);
    }
  });
}

}  // namespace
}  // namespace qtx::arimatest
