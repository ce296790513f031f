// The outlier pass of the ARIMAX model building: dummies, list copies and the keep rules.
#include <vector>

#include "arima/ident.h"
#include "host/services.h"
#include "numeric/fit.h"
#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

// One buffer serves all four calls and is not cleared between them, so each expected vector also
// proves that identDummyRegressor writes every position, zeros included. A call that only set the
// ones would leave the 1 at index 9 behind when the additive case at 3 is checked.
TEST(IdentOutlierPass, DummiesAndCopies) {
  Vec c(10);
  identDummyRegressor(kOutlierLevelShift, 9, 0, 10, c.data());
  EXPECT_EQ(c, (Vec{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The temporary shift starts at 8 with length 4 and would cover 8 to 11; it is cut at the series
  // end, so just 8 and 9 are set.
  identDummyRegressor(kOutlierTemporary, 8, 4, 10, c.data());
  EXPECT_EQ(c, (Vec{0, 0, 0, 0, 0, 0, 0, 0, 1, 1}));
  identDummyRegressor(kOutlierAdditive, 3, 0, 10, c.data());
  EXPECT_EQ(c, (Vec{0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  // Time 10 is one past the last index of a ten-point series: the shift never begins and the
  // regressor is all zeros, without a write past the buffer.
  identDummyRegressor(kOutlierLevelShift, 10, 0, 10, c.data());
  EXPECT_EQ(c, Vec(10, 0.0));

  uint8_t types[2] = {kOutlierTemporary, kOutlierAdditive}, dtypes[2] = {};
  // The target lengths start at 9, a value the source does not hold, so an untouched length can be
  // told from a copied 3 or 0.
  int32_t times[2] = {4, 7}, lengths[2] = {3, 0}, dtimes[2] = {}, dlengths[2] = {9, 9};
  double est[2] = {1, 2}, chi[2] = {3, 4}, pv[2] = {0.1, 0.2}, dest[2], dchi[2], dpv[2];
  // The lists are filled by position over the caller's arrays: p values come before chi-squares,
  // the reverse of the declaration order above. Both are double pointers, so a swap would compile.
  OutlierList source{2, 2, times, lengths, types, est, pv, chi};
  OutlierList target{0, 2, dtimes, dlengths, dtypes, dest, dpv, dchi};
  identRegressorCopy(&target, &source, 1, 1);
  EXPECT_EQ(target.timeIndex[1], 7);
  EXPECT_EQ(target.length[1], 9);  // an additive outlier leaves the length alone
  identRegressorCopy(&target, &source, 0, 0);
  EXPECT_EQ(target.length[0], 3);
  // Copying entries leaves the count at 0; whoever fills a list has to raise the count separately.
  EXPECT_EQ(target.count, 0);
}

TEST(IdentOutlierPass, KeepsTheInjectedOutlier) {
  underStep([](HostPool* pool) {
    Vec lh = readSeries("lh.txt");
    lh[20] += 3;
    const int32_t n = 48;
    // The last round, 0, is not an outlier mode of its own: it runs mode 1 with a limit of no
    // outliers and expects an untouched model.
    for (int32_t mode : {1, 2, 0}) {
      HostPool* f = hostPoolCreate(nullptr, 1024, 6);
      HostPool* g = hostPoolCreate(nullptr, 1024, 6);
      ArimaxBuildState s{};
      s.infoCriterion = 0;
      s.criterionCode = kFitMape;
      s.seriesLength = s.estimationLength = s.totalLength = n;
      s.seasonLength = 1;
      s.outlierMode = mode == 0 ? 1 : mode;
      s.outlierAdditive = s.outlierLevelShift = 1;
      s.outlierSignificance = 0.01;
      s.minImprovement = 0.001;
      identOptionsInit(&s.estimationOptions, &s.span, 50, 1, n, 0);
      // The model gets three input slots although it starts with no inputs, because each outlier
      // the pass keeps becomes one more input.
      ASSERT_EQ(identModelAlloc(&s.finalModel, &s.finalData, 3, pool, n), IdentStatus::kDone);
      identModelInit(s.finalModel, s.finalData, lh.data(), 0, 0, 0, 2, n, 0, 0);
      ArimaNoiseModel* noise = s.finalModel->noise;
      ASSERT_EQ(identLagFactors(1, 1, nullptr, 0, 0, pool, &noise->arFactorCount, &noise->arFactors, 1),
                IdentStatus::kDone);
      // The estimation takes a non-const span, so it is given a copy and s.span stays as
      // identOptionsInit set it for the pass.
      ArimaSpan span = s.span;
      ArimaxModel *start = nullptr, *fitted = nullptr;
      ArimaEstimates* est = nullptr;
      ASSERT_EQ(arimaEstimate(s.finalModel, s.finalData, &span, &s.estimationOptions, pool, g, &start, &fitted, &est), ArimaStatus::kDone);
      RegressorRecord table[1] = {};
      uint8_t types[3];
      int32_t times[3], lengths[3];
      double e[3], p[3], chi[3];
      table[0].outliers = OutlierList{0, 3, times, lengths, types, e, p, chi};
      // The record has to describe the same AR(1) structure that identLagFactors has just built in
      // the noise model.
      table[0].arOrder = table[0].arLagCount = 1;
      // The base statistic, for mode 2.
      ArimaForecasts* fc = nullptr;
      ASSERT_EQ(arimaForecast(fitted, s.finalData, &span, 1, 0.05, g, g, &fc), ArimaStatus::kDone);
      Vec work(n);
      (void)identFitStatistic(fc->first, fc->end, fc->actual, fc->predicted, 2, kFitMape, work.data(),
                              &table[0].statistic);
      const int32_t maxOutliers = mode == 0 ? 0 : 3;
      const IdentStatus rc =
          identOutlierPass(&s, pool, g, f, nullptr, table, maxOutliers, lh.data(), fitted, est->fit->sbc);
      EXPECT_FALSE(identFailed(rc)) << mode;
      if (mode == 0) {
        EXPECT_EQ(table[0].outliers.count, 0);
        EXPECT_EQ(s.finalModel->inputCount, 0);
      } else {
        // The count is a lower bound because further points may also pass the 0.01 level; the
        // assertion must precede the reads of entry 0, which hold nothing if no outlier was kept.
        ASSERT_GE(table[0].outliers.count, 1) << mode;
        EXPECT_EQ(table[0].outliers.timeIndex[0], 20) << mode;
        EXPECT_EQ(table[0].outliers.type[0], kOutlierAdditive) << mode;
        EXPECT_EQ(s.finalModel->inputCount, table[0].outliers.count) << mode;
        EXPECT_FALSE(numIsNonFinite(table[0].outlierStatistic)) << mode;
        if (mode == 2) {
          // In mode 2 keeping an outlier must lower the fit statistic strictly below the base
          // value computed before the pass.
          EXPECT_LT(table[0].outlierStatistic, table[0].statistic);
        }
      }
      hostPoolDestroy(f);
      hostPoolDestroy(g);
    }
  });
}

// Seasonal factors left out during the search and restored for the final fit.
TEST(IdentOutlierPass, SeasonalSubstitute) {
  underStep([](HostPool* pool) {
    Vec air = readSeries("AirPassengers.txt");
    air[60] *= 1.25;
    const int32_t n = 144;
    HostPool* f = hostPoolCreate(nullptr, 1024, 6);
    HostPool* g = hostPoolCreate(nullptr, 1024, 6);
    ArimaxBuildState s{};
    s.criterionCode = kFitMape;
    s.seriesLength = s.estimationLength = s.totalLength = n;
    s.seasonLength = 12;
    s.outlierMode = 1;
    s.outlierAdditive = s.outlierLevelShift = 1;
    s.outlierSignificance = 0.01;
    s.seasonalAsDifference = 1;
    s.differenceOrder = 1;
    s.seasonalDifferenceOrder = 1;
    // dependentDifferencing holds a pointer into this vector, so the vector must stay alive and
    // unresized until the pass returns. Lags 1 and 12 together use up the first 13 of the 144
    // values.
    std::vector<int32_t> lags = {1, 12};
    s.dependentDifferencing = DelayDifference{0, 2, lags.data()};
    identOptionsInit(&s.estimationOptions, &s.span, 50, 1, n, 0);
    ASSERT_EQ(identModelAlloc(&s.finalModel, &s.finalData, 2, pool, n), IdentStatus::kDone);
    identModelInit(s.finalModel, s.finalData, air.data(), 1, 1, 0, 2, n, 0, 0);
    ArimaNoiseModel* noise = s.finalModel->noise;
    ASSERT_EQ(identLagListCopy(&s.dependentDifferencing, noise->difference, pool), IdentStatus::kDone);
    // This call yields two MA factors, a regular one at lag 1 and a seasonal one at lag 12.
    ASSERT_EQ(identLagFactors(1, 1, nullptr, 1, 1, pool, &noise->maFactorCount, &noise->maFactors, 12),
              IdentStatus::kDone);
    ArimaSpan span = s.span;
    ArimaxModel *start = nullptr, *fitted = nullptr;
    ArimaEstimates* est = nullptr;
    ASSERT_EQ(arimaEstimate(s.finalModel, s.finalData, &span, &s.estimationOptions, pool, g, &start, &fitted, &est), ArimaStatus::kDone);
    RegressorRecord table[1] = {};
    uint8_t types[2];
    int32_t times[2], lengths[2];
    double e[2], p[2], chi[2];
    table[0].outliers = OutlierList{0, 2, times, lengths, types, e, p, chi};
    table[0].maOrder = table[0].maLagCount = 1;
    table[0].seasonalMaOrder = table[0].seasonalMaCount = 1;
    EXPECT_FALSE(identFailed(identOutlierPass(&s, pool, g, f, nullptr, table, 2, air.data(), fitted, est->fit->sbc)));
    ASSERT_GE(table[0].outliers.count, 1);
    // Index 60 is January 1954, five full years after the monthly series begins.
    EXPECT_EQ(table[0].outliers.timeIndex[0], 60);
    // The pointer was taken before the pass, so the factor has to be restored in this same noise
    // record, not merely in a fitted copy.
    EXPECT_EQ(noise->maFactorCount, 2);  // the seasonal factor is back
    EXPECT_FALSE(numIsNonFinite(table[0].outlierStatistic));
    hostPoolDestroy(f);
    hostPoolDestroy(g);
  });
}

// A trial outlier whose fit fails (too few observations for one more parameter: the first eight
// or seven values of lh with two inputs) ends the search with the model as it was before it: the
// inputs and the outliers kept so far stay, and the pass succeeds.
TEST(IdentOutlierPass, AFailedTrialKeepsWhatWasKept) {
  underStep([](HostPool* pool) {
    struct Case {
      int32_t n;
      // The times are in the order of acceptance, not of the calendar: the change of -4 at 5 is
      // taken before the +3 at 2.
      std::vector<int32_t> kept;  // the outliers' times before the failing trial
    };
    for (const Case& c : {Case{8, {5, 2}}, Case{7, {5}}}) {
      // Here g counts the ordinary inputs, and the pool called g in the other tests is gp. The
      // limit of 3 is above both expected counts, 2 and 1, so the search cannot have ended by
      // reaching it.
      const int32_t n = c.n, g = 2, maxOutliers = 3;
      Vec y = readSeries("lh.txt");
      y.resize(static_cast<size_t>(n));
      y[2] += 3;
      y[5] -= 4;
      HostPool* f = hostPoolCreate(nullptr, 1024, 6);
      HostPool* gp = hostPoolCreate(nullptr, 1024, 6);
      ArimaxBuildState s{};
      s.criterionCode = kFitMape;
      s.seriesLength = s.estimationLength = s.totalLength = n;
      s.seasonLength = 1;
      s.outlierMode = 1;
      s.outlierAdditive = s.outlierLevelShift = 1;
      s.outlierSignificance = 0.2;
      identOptionsInit(&s.estimationOptions, &s.span, 50, 1, n, 0);
      // Five slots are needed: two for the inputs present from the start and up to three for
      // outliers.
      ASSERT_EQ(identModelAlloc(&s.finalModel, &s.finalData, g + maxOutliers, pool, n), IdentStatus::kDone);
      identModelInit(s.finalModel, s.finalData, y.data(), 0, 0, 0, 2, n, 0, 0);
      ArimaNoiseModel* noise = s.finalModel->noise;
      ASSERT_EQ(identLagFactors(1, 1, nullptr, 0, 0, pool, &noise->arFactorCount, &noise->arFactors, 1),
                IdentStatus::kDone);
      for (int32_t i = 0; i < g; ++i) {
        // The two inputs are cos(0.9t) and cos(1.8t + 1). Their different frequencies keep them
        // from being multiples of each other, which would leave one coefficient not estimable.
        for (int32_t t = 0; t < n; ++t) s.finalData->inputs[i][t] = std::cos((i + 1) * 0.9 * t + i);
        TransferFunction& tf = s.finalModel->inputs[i];
        tf.option = 2;
        *tf.difference = DelayDifference{};
      }
      // The model and the data each carry an input count; both must be set, and agree, before the
      // estimation reads the inputs.
      s.finalModel->inputCount = s.finalData->inputCount = g;
      ArimaSpan span = s.span;
      ArimaxModel *start = nullptr, *fitted = nullptr;
      ArimaEstimates* est = nullptr;
      // The base fit with two inputs must succeed even on seven values, or the pass would have no
      // model to fall back on.
      ASSERT_EQ(arimaEstimate(s.finalModel, s.finalData, &span, &s.estimationOptions, pool, gp, &start, &fitted, &est),
                ArimaStatus::kDone);
      RegressorRecord table[1] = {};
      uint8_t types[maxOutliers];
      int32_t times[maxOutliers], lengths[maxOutliers];
      double e[maxOutliers], p[maxOutliers], chi[maxOutliers];
      table[0].outliers = OutlierList{0, maxOutliers, times, lengths, types, e, p, chi};
      table[0].arOrder = table[0].arLagCount = 1;
      const IdentStatus rc =
          identOutlierPass(&s, pool, gp, f, nullptr, table, maxOutliers, y.data(), fitted, est->fit->sbc);
      EXPECT_FALSE(identFailed(rc)) << n;
      // Comparing whole vectors checks count, times and order at once; a failed trial left in the
      // list would show as an extra element.
      EXPECT_EQ(std::vector<int32_t>(times, times + table[0].outliers.count), c.kept) << n;
      // The expected totals are 2 + 2 = 4 inputs for eight values and 2 + 1 = 3 for seven: one
      // observation less costs one outlier.
      EXPECT_EQ(s.finalModel->inputCount, g + static_cast<int32_t>(c.kept.size())) << n;
      // The statistic must be a finite number although the last trial gave no fit.
      EXPECT_FALSE(numIsNonFinite(table[0].outlierStatistic)) << n;
      hostPoolDestroy(f);
      hostPoolDestroy(gp);
    }
  });
}

}  // namespace
}  // namespace qtx::arimatest
