// The outlier search: planted outliers found at their dates, statistics equal to a regression on
// the whitened series, and the cases of the search.
#include "tests/arima/support.h"

#include "numeric/arma.h"
#include "numeric/dist.h"

namespace qtx::arimatest {
namespace {

OutlierSearchOptions options(int32_t maxOutliers, bool robust = false) {
  OutlierSearchOptions o{};
  o.additive = 1;
  o.levelShift = 1;
  o.maxOutliers = maxOutliers;
  o.sigLevel = 0.01;
  o.robustVariance = robust ? 1 : 0;
  return o;
}

OutlierList* search(HostPool* pool, ArimaxModel* m, const Data& d, const OutlierSearchOptions& o,
                    ArimaStatus expectStatus = ArimaStatus::kDone) {
  OutlierList* list = nullptr;
  ArimaSpan span = whole(d.y);
  EXPECT_EQ(arimaOutlierSearch(m, &d.record, &span, pool, pool, &o, &list), expectStatus);
  return list;
}

// Chi-square of regressor x for noise u under an MA(1)(1)_12 model, by whitening both with the
// exact likelihood's innovations and regressing.
double whitenedChiSquare(const Vec& u, const Vec& x, std::vector<int32_t> lags, Vec coefs, double* estimate) {
  const int32_t n = static_cast<int32_t>(u.size());
  Vec work(numArmaLikelihoodWork(0, lags.back()) + 16), ru(n), rx(n);
  double S = 0, L = 0, D = 0, Sx = 0;
  numArmaExactLikelihood(u.data(), n, coefs.data(), lags.data(), static_cast<int32_t>(lags.size()), nullptr, nullptr,
                         0, 0, work.data(), ru.data(), nullptr, &S, &L, &D);
  numArmaExactLikelihood(x.data(), n, coefs.data(), lags.data(), static_cast<int32_t>(lags.size()), nullptr, nullptr,
                         0, 0, work.data(), rx.data(), nullptr, &Sx, &L, &D);
  double xy = 0, xx = 0;
  for (int32_t t = 0; t < n; ++t) {
    xy += rx[t] * ru[t];
    xx += rx[t] * rx[t];
  }
  *estimate = xy / xx;
  return xy * xy / (xx * S / n);
}

TEST(ArimaOutliers, PlantedOutliersInAirPassengers) {
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.noMean().difference({1, 12}).ma({b.factor({1}, {0.4}), b.factor({12}, {0.6})});
    b.noise().errorVariance = 0.00134;
    Vec y = logOf(readSeries("AirPassengers.txt"));
    y[70] += 0.2;                                   // additive outlier
    for (size_t t = 110; t < y.size(); ++t) y[t] -= 0.15;  // level shift
    Data d(y);
    OutlierList* list = search(pool, b.get(), d, options(2));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(list->timeIndex[0], 70);
    EXPECT_EQ(list->type[0], kOutlierAdditive);
    EXPECT_EQ(list->timeIndex[1], 110);
    EXPECT_EQ(list->type[1], kOutlierLevelShift);
    EXPECT_NEAR(list->estimate[0], 0.2, 0.05);
    EXPECT_NEAR(list->estimate[1], -0.15, 0.05);
    // The first statistic by a direct regression of the whitened differenced series on the
    // whitened differenced regressor.
    Vec w, x;
    for (size_t t = 13; t < y.size(); ++t) {
      w.push_back(y[t] - y[t - 1] - y[t - 12] + y[t - 13]);
      auto reg = [](size_t s) { return s == 70 ? 1.0 : 0.0; };
      x.push_back(reg(t) - reg(t - 1) - reg(t - 12) + reg(t - 13));
    }
    double estimate = 0;
    const double chi = whitenedChiSquare(w, x, {1, 12, 13}, {0.4, 0.6, -0.24}, &estimate);
    EXPECT_NEAR(list->chiSquare[0], chi, 1e-8 * chi);
    EXPECT_NEAR(list->estimate[0], estimate, 1e-9);
    EXPECT_NEAR(list->pValue[0], distChiSquareProb(chi, 1), 1e-12);
  });
}

// The search polls the host between its candidates: an interrupt asked for stops the step inside
// it (on 300,000 values its level shifts ran for minutes past SIGTERM).
TEST(ArimaOutliers, AnInterruptStopsTheSearchInsideIt) {
  test::TestSession host;
  bool finished = false;
  const int rc = host.runAsStep([&] {
    ModelBuilder b;
    b.noMean().difference({1, 12}).ma({b.factor({1}, {0.4}), b.factor({12}, {0.6})});
    b.noise().errorVariance = 0.00134;
    Data d(logOf(readSeries("AirPassengers.txt")));
    platform::Session::current()->interruptAfterPolls(1);
    OutlierList* list = nullptr;
    ArimaSpan span = whole(d.y);
    const OutlierSearchOptions o = options(2);
    (void)arimaOutlierSearch(b.get(), &d.record, &span, host.pool(), host.pool(), &o, &list);
    finished = true;
  });
  EXPECT_FALSE(finished);
  EXPECT_NE(rc, 0);
  EXPECT_NE(host.log().find("interrupted"), std::string::npos) << host.log();
}

TEST(ArimaOutliers, NileLevelShift) {
  // The Nile's drop after the dam: ARIMA(0,1,1) finds the level shift at 1899 (index 28) first.
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.noMean().difference({1}).ma({b.factor({1}, {0.7329})});
    b.noise().errorVariance = 20600;
    Data d(readSeries("Nile.txt"));
    OutlierSearchOptions o = options(1, true);
    OutlierList* list = search(pool, b.get(), d, o);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(list->timeIndex[0], 28);
    EXPECT_EQ(list->type[0], kOutlierLevelShift);
    EXPECT_LT(list->estimate[0], 0);
  });
}

TEST(ArimaOutliers, LevelShiftWithoutDifferencing) {
  // AR(1) noise about a mean, a shift planted at k: the search takes the start whose step
  // regressor, whitened by the exact likelihood with the noise, explains the most of the whitened
  // noise (every start from the second point on is a candidate), with that regression's
  // statistic and estimate. lh, and a longer series.
  underStep([](HostPool* pool) {
    Vec longer(400);
    uint32_t seed = 99;
    double state = 0;
    for (double& v : longer) {
      seed = seed * 1664525u + 1013904223u;
      state = 0.5 * state + ((seed >> 8) / 8388608.0 - 1);
      v = 2.4 + state;
    }
    struct Case {
      Vec y;
      int32_t at;
      double shift;
    } cases[] = {{readSeries("lh.txt"), 30, 1.5}, {longer, 250, 1.2}};
    for (Case& c : cases) {
      for (size_t t = c.at; t < c.y.size(); ++t) c.y[t] += c.shift;
      ModelBuilder b;
      b.mean(2.4).ar({b.factor({1}, {0.5})});
      b.noise().errorVariance = 0.2;
      Data d(c.y);
      OutlierSearchOptions o = options(1);
      o.additive = 0;
      OutlierList* list = search(pool, b.get(), d, o);
      ASSERT_EQ(list->count, 1) << c.at;
      EXPECT_EQ(list->type[0], kOutlierLevelShift);
      const int32_t n = static_cast<int32_t>(c.y.size());
      Vec u(n), x(n), ru(n), rx(n), work(numArmaLikelihoodWork(1, 0) + 16);
      for (int32_t t = 0; t < n; ++t) u[t] = c.y[t] - 2.4;
      const double phi[] = {0.5};
      const int32_t lag[] = {1};
      double S = 0, Sx = 0, L = 0, D = 0;
      numArmaExactLikelihood(u.data(), n, nullptr, nullptr, 0, phi, lag, 1, 0, work.data(), ru.data(), nullptr, &S, &L,
                             &D);
      double bestChi = -1, bestEstimate = 0;
      int32_t bestAt = -1;
      for (int32_t k = 1; k < n; ++k) {
        for (int32_t t = 0; t < n; ++t) x[t] = t >= k ? 1 : 0;
        numArmaExactLikelihood(x.data(), n, nullptr, nullptr, 0, phi, lag, 1, 0, work.data(), rx.data(), nullptr, &Sx,
                               &L, &D);
        double xy = 0, xx = 0;
        for (int32_t t = 0; t < n; ++t) xy += rx[t] * ru[t], xx += rx[t] * rx[t];
        const double chi = xy * xy / (xx * S / n);
        if (chi > bestChi) bestChi = chi, bestAt = k, bestEstimate = xy / xx;
      }
      EXPECT_NEAR(bestAt, c.at, 1) << c.at;
      EXPECT_EQ(list->timeIndex[0], bestAt) << c.at;
      EXPECT_NEAR(list->chiSquare[0], bestChi, 1e-8 * bestChi) << c.at;
      EXPECT_NEAR(list->estimate[0], bestEstimate, 1e-9) << c.at;
    }
  });
}

TEST(ArimaOutliers, TemporaryLevelShift) {
  // A shift of +2 over four points of lh is found with its length among the candidates 2, 4, 6.
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.mean(2.4).ar({b.factor({1}, {0.5})});
    b.noise().errorVariance = 0.2;
    Vec y = readSeries("lh.txt");
    for (int t = 20; t < 24; ++t) y[t] += 2;
    Data d(y);
    // Lengths from options are range-checked: 0 is skipped, a huge one is cut at the series end.
    const int32_t lengths[] = {2, 0, 4, 2147483647, 6};
    OutlierSearchOptions o{};
    o.temporary = 1;
    o.temporaryLengths = lengths;
    o.temporaryLengthCount = 5;
    o.maxOutliers = 1;
    o.sigLevel = 0.01;
    OutlierList* list = search(pool, b.get(), d, o);
    ASSERT_EQ(list->count, 1);
    EXPECT_EQ(list->type[0], kOutlierTemporary);
    EXPECT_EQ(list->timeIndex[0], 20);
    EXPECT_EQ(list->length[0], 4);
    EXPECT_NEAR(list->estimate[0], 2, 0.5);
  });
}

TEST(ArimaOutliers, Cases) {
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.mean(2.4).ar({b.factor({1}, {0.5})});
    b.noise().errorVariance = 0.2;
    Vec y = readSeries("lh.txt");
    y[20] += 3;
    // No type enabled: an empty list and success.
    {
      Data d(y);
      OutlierSearchOptions o = options(3);
      o.additive = o.levelShift = 0;
      OutlierList* list = search(pool, b.get(), d, o);
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->count, 0);
    }
    // The planted point is found once; later passes never repeat a time index.
    {
      Data d(y);
      OutlierSearchOptions o = options(5);
      o.levelShift = 0;
      o.sigLevel = 0.5;
      OutlierList* list = search(pool, b.get(), d, o);
      ASSERT_GE(list->count, 1);
      EXPECT_EQ(list->timeIndex[0], 20);
      for (int32_t i = 0; i < list->count; ++i)
        for (int32_t j = 0; j < i; ++j) EXPECT_NE(list->timeIndex[i], list->timeIndex[j]);
    }
    // A level accepting nothing: p must be strictly below it.
    {
      Data d(y);
      OutlierSearchOptions o = options(1);
      o.sigLevel = 0;
      EXPECT_EQ(search(pool, b.get(), d, o)->count, 0);
    }
    // A missing value at the outlier's place: no candidate there.
    {
      Vec z = y;
      z[20] = kMissing;
      Data d(z);
      OutlierSearchOptions o = options(1);
      o.levelShift = 0;
      OutlierList* list = search(pool, b.get(), d, o);
      for (int32_t i = 0; i < list->count; ++i) EXPECT_NE(list->timeIndex[i], 20);
    }
    // An input whose first prepared value is missing fails the search with 2505.
    {
      ModelBuilder c;
      c.mean(2.4).input(0, {}, 1.0);
      c.noise().errorVariance = 0.2;
      Vec x(y.size(), 1.0);
      x[0] = 1e300;
      Data d(y, {x});
      search(pool, c.get(), d, options(1), ArimaStatus::kOutlierFailed);
    }
  });
}

}  // namespace
}  // namespace qtx::arimatest
