// Many candidate models on real series, as the diagnosis estimates them: every fit, forecast and
// outlier search must end with a status of the list, under the step's floating-point traps.
#include <set>

#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

// One data file and how to model it. log asks for the transformation, and a season of 1 means no
// seasonal difference and no seasonal factors.
struct Series {
  const char* name;
  bool log;
  int32_t season;
};

// Runs a grid of 486 models: 162 for each of the two seasonal series (2 d, 3 p, 3 q, 3 seasonal
// forms, 3 methods) and 54 for each of the three others.
TEST(ArimaCandidates, EveryFitEndsWithAStatus) {
  underStep([](HostPool* pool) {
    // A fit may fail, but only with one of these details; 0 is success.
    const std::set<int32_t> allowed = {0, arimaDetailOf(ArimaStatus::kTooFew), arimaDetailOf(ArimaStatus::kNoVariation),
                                       arimaDetailOf(ArimaStatus::kStartFailed),
                                       arimaDetailOf(ArimaStatus::kEstimationFailed)};
    int fits = 0, succeeded = 0;
    for (const Series& s : {Series{"AirPassengers.txt", true, 12}, Series{"Nile.txt", false, 1},
                            Series{"presidents.txt", false, 4}, Series{"lh.txt", false, 1},
                            Series{"BJsales.txt", false, 1}}) {
      const Vec y = readSeries(s.name);
      for (int32_t d = 0; d <= 1; ++d)
        for (int32_t p = 0; p <= 2; ++p)
          for (int32_t q = 0; q <= 2; ++q)
            for (int32_t seasonal = 0; seasonal <= (s.season > 1 ? 2 : 0); ++seasonal)
              for (int32_t method : {0, 1, 2}) {
                ModelBuilder b;
                // With d = 1 a seasonal series is differenced at lag 1 and at its season, so
                // AirPassengers gets lags 1 and 12, and the model has no mean.
                if (d) b.noMean().difference(s.season > 1 ? std::vector<int32_t>{1, s.season} : std::vector<int32_t>{1});
                else b.mean(kMissing);
                if (s.log) b.transform(1);
                std::vector<LagFactor> ar, ma;
                // One factor with all lags up to the order: order 2 gives lags 1 and 2.
                auto simple = [&b](int32_t order) {
                  std::vector<int32_t> lags(order);
                  for (int32_t i = 0; i < order; ++i) lags[i] = i + 1;
                  return b.factor(lags);
                };
                if (p) ar.push_back(simple(p));
                if (q) ma.push_back(simple(q));
                // The seasonal term is a factor of its own holding just the seasonal lag, placed
                // on the AR side for 1 and on the MA side for 2.
                if (seasonal == 1) ar.push_back(b.factor({s.season}));
                if (seasonal == 2) ma.push_back(b.factor({s.season}));
                if (!ar.empty()) b.ar(ar);
                if (!ma.empty()) b.ma(ma);
                Data data(y);
                ArimaEstimationOptions o = defaultOptions(method);
                o.nostable = (p + q) % 2 == 1 && method == 2;  // some trial steps leave the stable region
                Fit f = estimate(pool, b.get(), data.record, whole(y, 12), o);
                ++fits;
                EXPECT_TRUE(allowed.count(f.status)) << s.name << " " << p << d << q << " " << f.status;
                // Forecasts and the outlier search work on the fitted model, so a failed fit ends
                // here.
                if (f.status != 0) continue;
                ++succeeded;
                ArimaForecasts* fc = nullptr;
                ArimaSpan span = whole(y, 12);
                EXPECT_EQ(arimaForecast(f.fitted, &data.record, &span, method, 0.05, pool, pool, &fc), ArimaStatus::kDone);
                // The outlier search runs for one method of the three, on the fits that succeeded.
                if (method != 1) continue;
                OutlierSearchOptions oo{};
                oo.additive = oo.levelShift = 1;
                oo.maxOutliers = 1;
                oo.sigLevel = 0.01;
                oo.robustVariance = 1;
                OutlierList* list = nullptr;
                const ArimaStatus rc = arimaOutlierSearch(f.fitted, &data.record, &span, pool, pool, &oo, &list);
                // Finding no result through kOutlierFailed is accepted here, while the forecast
                // above must be done for every successful fit.
                EXPECT_TRUE(rc == ArimaStatus::kDone || rc == ArimaStatus::kOutlierFailed) << arimaDetailOf(rc);
              }
    }
    // Without this the test would pass even if every fit failed with an allowed status. Of 486
    // fits at least 244 must succeed.
    EXPECT_GT(succeeded, fits / 2);
  });
}

// Covers 64 models: 4 delays, 2 numerators, 2 denominators, 2 methods and 2 settings of nostable.
TEST(ArimaCandidates, TransferFunctionsEndWithAStatus) {
  // BJsales on its leading indicator: delays, numerator and denominator factors, both methods,
  // with and without the stability check.
  underStep([](HostPool* pool) {
    const Vec y = readSeries("BJsales.txt"), x = readSeries("BJsales.lead.txt");
    // Narrower than in the test above: too few values, no variation or failed starting values
    // count as errors for this series.
    const std::set<int32_t> allowed = {0, arimaDetailOf(ArimaStatus::kEstimationFailed)};
    for (int32_t delay = 0; delay <= 3; ++delay)
      for (int32_t num = 0; num <= 1; ++num)
        for (int32_t den = 0; den <= 1; ++den)
          for (int32_t method : {0, 1})
            for (uint8_t nostable : {0, 1}) {
              ModelBuilder b;
              b.noMean().difference({1}).ma({b.factor({1})});
              // Left empty when num or den is 0, so the grid includes the input with its delay
              // alone.
              std::vector<LagFactor> numerator, denominator;
              if (num) numerator.push_back(b.factor({1}));
              if (den) denominator.push_back(b.factor({1}));
              b.input(delay, {1}, kMissing, numerator, denominator);
              Data data(y, {x});
              ArimaEstimationOptions o = defaultOptions(method);
              o.nostable = nostable;
              Fit f = estimate(pool, b.get(), data.record, whole(y), o);
              EXPECT_TRUE(allowed.count(f.status)) << delay << num << den << method << f.status;
              if (f.status != 0) continue;
              ArimaForecasts* fc = nullptr;
              ArimaSpan span = whole(y, 3);
              const ArimaStatus rc = arimaForecast(f.fitted, &data.record, &span, method, 0.05, pool, pool, &fc);
              // Unlike the models without inputs, a fit that succeeded may still end in
              // kForecastFailed here.
              EXPECT_TRUE(rc == ArimaStatus::kDone || rc == ArimaStatus::kForecastFailed) << arimaDetailOf(rc);
            }
  });
}

}  // namespace
}  // namespace qtx::arimatest
