// Order identification of a series without inputs: the small builders, the tentative orders
// and the whole road from tables to the chosen model on classic series.
#include <random>
#include <utility>

#include "arima/ident.h"
#include "host/services.h"
#include "numeric/fit.h"
#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

TEST(IdentRecords, BuildersAndFill) {
  underStep([](HostPool* pool) {
    struct LagCase {
      int32_t d, D;
      std::vector<int32_t> lags;
    };
    for (const LagCase& c : {LagCase{2, 1, {1, 1}}, LagCase{0, 1, {12}}, LagCase{0, 0, {}}, LagCase{1, 1, {1, 12}}}) {
      DelayDifference dd{};
      ASSERT_EQ(identDifferenceLags(c.d, c.D, pool, &dd, 12), IdentStatus::kDone);
      EXPECT_EQ(std::vector<int32_t>(dd.lags, dd.lags + dd.numFactors), c.lags) << c.d << c.D;
    }
    IdentFailureFlags flags{};
    EXPECT_EQ(identStatusToFlags(ArimaStatus::kEstimationFailed, &flags),
              identStatusOf(ArimaStatus::kEstimationFailed));
    EXPECT_EQ(flags.bytes[5], 1);
    EXPECT_EQ(identStatusToFlags(ArimaStatus::kTooFew, &flags), IdentStatus::kSeriesUnusable);
    EXPECT_EQ(flags.bytes[2], 1);
    IdentFailureFlags copy{};
    copy.bytes[8] = 7;
    uint8_t source[15] = {1, 0, 1, 0, 0, 1, 0, 9, 9, 9, 9, 1, 0, 1, 0};
    identFailureFlagsCopy(source, &copy);
    EXPECT_EQ(copy.bytes[8], 7);
    EXPECT_EQ(copy.bytes[11], 1);

    // Fill by a smoothed level with factor 0.9.
    Vec y = {1, kMissing, 3, 5, kMissing}, out(5);
    ASSERT_EQ(identFillMissing(y.data(), 5, 0.9, out.data()), GapFillStatus::kDone);
    const Vec expected = {1, 1.2, 3, 5, 4.782};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], expected[i], 1e-12) << i;
    Vec two = {1, kMissing, 3}, same = {2, 2, kMissing, 2};
    EXPECT_EQ(identFillMissing(two.data(), 3, 0.9, out.data()), GapFillStatus::kNoVariance);
    EXPECT_EQ(identFillMissing(same.data(), 4, 0.9, out.data()), GapFillStatus::kNoVariance);
    EXPECT_TRUE(numIsNonFinite(out[2]));  // the gap is kept, not zero-filled

    // Lag factors: all lags, a subset, and a seasonal subset.
    int32_t count = 0;
    LagFactor* f = nullptr;
    const int32_t subset[2] = {1, 3};
    ASSERT_EQ(identLagFactors(3, 2, subset, 2, 1, pool, &count, &f, 12), IdentStatus::kDone);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::vector<int32_t>(f[0].degrees, f[0].degrees + 2), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(f[1].degrees[0], 24);
    const int32_t seasonal[2] = {1, 3};
    ASSERT_EQ(identLagFactors(0, 0, nullptr, 3, 2, pool, &count, &f, 4, seasonal), IdentStatus::kDone);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::vector<int32_t>(f[0].degrees, f[0].degrees + 2), (std::vector<int32_t>{4, 12}));

    // The statistic of fit: codes that need the previous actual value run from index 0.
    Vec actual = {1, 2, 3, 4, 5, 6, 7, 8}, predicted = {0, 0, 0, 0, 0, 6.5, 7.5, 8.5}, work(8);
    double value = 0;
    ASSERT_EQ(identFitStatistic(5, 8, actual.data(), predicted.data(), 0, kFitMae, work.data(), &value),
              FitStatus::kDone);
    EXPECT_NEAR(value, 0.5, 1e-12);
    (void)identFitStatistic(5, 8, actual.data(), predicted.data(), 0, kFitMase, work.data(), &value);
    EXPECT_TRUE(numIsNonFinite(predicted[4]));
  });
}

IdentControl controlFor(int32_t n, int32_t season, std::vector<int32_t>& lags, HostPool* pool) {
  IdentControl c{};
  c.orderCriterion = 0;
  c.method = kIdentMinic;
  c.pMin = c.qMin = 0;
  c.pMax = c.qMax = 3;
  c.perrorMin = 3;
  c.perrorMax = 6;
  c.seasonalPMin = c.seasonalQMin = 0;
  c.seasonalPMax = c.seasonalQMax = season > 1 ? 1 : 0;
  c.tableSigLevel = 0.05;
  c.season = season;
  c.differenceLags = DelayDifference{0, static_cast<int32_t>(lags.size()), lags.data()};
  c.length = c.usableLength = n;
  c.transformOption = 2;
  c.statisticCode = kFitMape;
  c.estimationMethod = 1;
  c.minImprovement = 0.001;
  c.outlierSigLevel = 1 - std::pow(0.99, 1.0 / n);
  c.selectSigLevel = 0.4;
  c.workPool = pool;
  return c;
}

struct Pools {
  HostPool* series = hostPoolCreate(nullptr, 1024, 6);
  HostPool* b = hostPoolCreate(nullptr, 1024, 6);
  HostPool* c = hostPoolCreate(nullptr, 1024, 6);
  ~Pools() {
    hostPoolDestroy(series);
    hostPoolDestroy(b);
    hostPoolDestroy(c);
  }
};

TEST(IdentOrders, AirlineSeriesGetsTheAirlineModel) {
  underStep([](HostPool*) {
    Pools pools;
    const Vec air = readSeries("AirPassengers.txt");
    std::vector<int32_t> lags = {1, 12};
    IdentControl c = controlFor(144, 12, lags, pools.series);
    c.transformCode = 1;
    IdentOrders* o = nullptr;
    const IdentStatus rc = identArimaOrders(&c, air.data(), &o, pools.series, nullptr, pools.b, air.data(), air.data(),
                                            nullptr, 0, pools.c);
    ASSERT_EQ(rc, IdentStatus::kDone);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->status, TentativeOrderStatus::kFound);
    // The airline model (0,1,1)(0,1,1)12, or a neighbour of it with the same seasonal part.
    EXPECT_EQ(o->seasonalP, 0);
    EXPECT_EQ(o->seasonalQ, 1);
    EXPECT_LE(o->p + o->q, 2);
    EXPECT_EQ(o->noIntercept, 1);
    EXPECT_FALSE(numIsNonFinite(o->statistic));
    EXPECT_LT(o->statistic, 5.0);  // MAPE of the fit, percent
    EXPECT_LT(o->criterion, 0.0);
  });
}

TEST(IdentOrders, InjectedOutlierIsKept) {
  underStep([](HostPool*) {
    Pools pools;
    // lh with an additive outlier of +3 at index 20. (On the Nile the level shift of 1899 is
    // found under (0,1,1), but with it the MA factor goes non-invertible and the candidate
    // fails, so no outlier is kept there.)
    Vec lh = readSeries("lh.txt");
    lh[20] += 3;
    std::vector<int32_t> lags;
    for (int32_t mode : {1, 2}) {
      IdentControl c = controlFor(48, 1, lags, pools.series);
      c.maxOutliers = 2;
      c.outlierDetect = mode;
      c.outlierAdditive = c.outlierLevelShift = 1;
      IdentOrders* o = nullptr;
      const IdentStatus rc = identArimaOrders(&c, lh.data(), &o, pools.series, nullptr, pools.b, lh.data(), lh.data(),
                                              nullptr, 0, pools.c);
      ASSERT_EQ(rc, IdentStatus::kDone) << mode;
      ASSERT_GE(o->outliers.count, 1) << mode;
      EXPECT_EQ(o->outliers.timeIndex[0], 20) << mode;
      EXPECT_EQ(o->outliers.type[0], kOutlierAdditive) << mode;
      EXPECT_NEAR(o->outliers.estimate[0], 3, 0.8) << mode;
      EXPECT_LT(o->outlierCriterion, o->criterion) << mode;
      if (mode == 2) {
        EXPECT_LT(o->outlierStatistic, o->statistic);
      }
    }
  });
}

TEST(IdentOrders, TentativeFallbackAndTableMethods) {
  underStep([](HostPool*) {
    Pools pools;
    // A kernel that cannot run on 9 differenced values falls back to min(5, m/2 - 1).
    struct Case {
      int32_t n;
      int32_t expected;
    };
    for (const Case& k : {Case{10, 3}, Case{31, 5}, Case{4, 0}}) {
      Vec y(k.n);
      for (int i = 0; i < k.n; ++i) y[i] = std::sin(i) + 0.1 * i * i;
      std::vector<int32_t> lags = {1};
      IdentControl c = controlFor(k.n, 1, lags, pools.series);
      c.pMax = c.qMax = 15;
      c.perrorMin = 15;
      c.perrorMax = 30;
      IdentOrders o{};
      ASSERT_EQ(identWorkspacesAlloc(&c), IdentStatus::kDone);
      ASSERT_EQ(identTentativeOrders(&c, y.data(), &o, nullptr, pools.b), IdentStatus::kDone);
      EXPECT_LT(o.status, TentativeOrderStatus::kNotIdentified) << k.n;
      EXPECT_EQ(o.p, k.expected) << k.n;
      EXPECT_EQ(o.q, k.expected) << k.n;
    }
    // SCAN and ESACF on Nile's differences both give orders with their MINIC values.
    const Vec nile = readSeries("Nile.txt");
    for (uint8_t method : {kIdentScan, kIdentEsacf}) {
      std::vector<int32_t> lags = {1};
      IdentControl c = controlFor(100, 1, lags, pools.series);
      c.method = method;
      c.printMode = 2;
      IdentOrders o{};
      ASSERT_EQ(identWorkspacesAlloc(&c), IdentStatus::kDone);
      ASSERT_EQ(identTentativeOrders(&c, nile.data(), &o, nullptr, pools.b), IdentStatus::kDone);
      EXPECT_EQ(o.status, TentativeOrderStatus::kFound) << int(method);
      EXPECT_LE(o.p + o.q, 2) << int(method);
      EXPECT_FALSE(numIsNonFinite(o.tentativeValue));
      if (method == kIdentScan) (void)identScanWorkspace(0, 0, 0, 0, 0, 0, 0, 0, c.scanWork);
      else (void)identEsacfWorkspace(0, 0, 0, 0, 0, 0, 0, 0, c.esacfWork);
      (void)identMinicWorkspace(0, 0, 0, 0, 0, 0, 0, 0, c.minicWork);
    }
  });
}

// When the tests leave open whether the seasonal or the simple difference is wanted, the
// tentative orders are read from what a seasonal AR or MA model leaves: a series whose
// differences are a seasonal AR(1) with an MA(1) beside it shows that MA(1) alone.
TEST(IdentOrders, AmbiguousDifferencingReadsTheSeasonalModelsResiduals) {
  underStep([](HostPool*) {
    Pools pools;
    const int32_t n = 240;
    std::mt19937 gen(20261216);
    std::normal_distribution<double> normal;
    Vec e(n), w(n), y(n);
    for (int32_t t = 0; t < n; ++t) {
      e[t] = normal(gen);
      w[t] = e[t] + (t >= 1 ? 0.7 * e[t - 1] : 0) + (t >= 12 ? 0.8 * w[t - 12] : 0);
      y[t] = (t ? y[t - 1] : 100) + w[t];
    }
    for (int32_t ambiguous : {0, 1}) {
      std::vector<int32_t> lags = {1};
      IdentControl c = controlFor(n, 12, lags, pools.series);
      c.ambiguousDifference = ambiguous;
      IdentOrders o{};
      ASSERT_EQ(identWorkspacesAlloc(&c), IdentStatus::kDone);
      ASSERT_EQ(identTentativeOrders(&c, y.data(), &o, nullptr, pools.b), IdentStatus::kDone);
      EXPECT_EQ(o.status, TentativeOrderStatus::kFound) << ambiguous;
      // Read off the differences themselves, the seasonal lag spreads over every order.
      if (ambiguous) EXPECT_EQ(std::make_pair(o.p, o.q), std::make_pair(0, 1));
      else EXPECT_GE(o.p + o.q, 3);
      (void)identMinicWorkspace(0, 0, 0, 0, 0, 0, 0, 0, c.minicWork);
    }
  });
}

}  // namespace
}  // namespace qtx::arimatest
