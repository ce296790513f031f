// Records, parameter numbering, lag products, filters, the shrink, starting values and the
// failure codes of the estimation.
#include <cstring>
#include <limits>

#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

TEST(ArimaRecords, ParameterLayout) {
  underStep([](HostPool* pool) {
    struct Case {
      bool mean;
      int32_t k;
    };
    for (Case c : {Case{false, 1}, Case{true, 2}}) {
      ModelBuilder b;
      if (c.mean) {
        b.mean(1.0);
      } else {
        b.noMean();
      }
      b.input(0, {}, 1.0);
      int32_t k = -1;
      double** slots = nullptr;
      int32_t* starts = nullptr;
      ArimaxModel* m = b.get();
      ASSERT_EQ(arimaParameterLayout(m->noise, m->inputCount, m->inputs, pool, &k, &slots, &starts), ArimaStatus::kDone);
      EXPECT_EQ(k, c.k);
      EXPECT_EQ(slots[k - 1], &m->inputs[0].numeratorPolyConstant);
      EXPECT_EQ(starts[1], k - 1);
      if (c.mean) {
        EXPECT_EQ(slots[0], &m->noise->mu);
      }
    }
    // mu 0, MA lags 1 and 2 at 1 and 2, AR lag 12 at 3.
    ModelBuilder b;
    b.mean(0).ma({b.factor({1, 2}, {0.1, 0.2})}).ar({b.factor({12}, {0.3})});
    int32_t k = 0;
    double** slots = nullptr;
    int32_t* starts = nullptr;
    ArimaNoiseModel* n = b.get()->noise;
    ASSERT_EQ(arimaParameterLayout(n, 0, nullptr, pool, &k, &slots, &starts), ArimaStatus::kDone);
    ASSERT_EQ(k, 4);
    EXPECT_EQ(slots[0], &n->mu);
    EXPECT_EQ(slots[1], &n->maFactors[0].coefficients[0]);
    EXPECT_EQ(slots[2], &n->maFactors[0].coefficients[1]);
    EXPECT_EQ(slots[3], &n->arFactors[0].coefficients[0]);
    int32_t degree = 0, bound = 0;
    LagFactor f[2] = {b.factor({1, 2}), b.factor({12})};
    arimaFactorDegrees(2, f, &degree, &bound);
    EXPECT_EQ(degree, 14);
    EXPECT_EQ(bound, 6);
  });
}

TEST(ArimaRecords, DeepCopy) {
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.mean(1.5).ma({b.factor({1, 12}, {0.3, 0.4})}).input(2, {}, 0.7, {b.factor({1}, {0.2})});
    ArimaxModel* copy = nullptr;
    ASSERT_EQ(arimaModelCopy(pool, b.get(), &copy), ArimaStatus::kDone);
    EXPECT_EQ(copy->noise->difference, nullptr);
    ASSERT_NE(copy->inputs[0].difference, nullptr);
    EXPECT_EQ(copy->inputs[0].difference->delay, 2);
    EXPECT_EQ(copy->inputs[0].difference->lags, nullptr);
    EXPECT_NE(copy->noise->maFactors, b.get()->noise->maFactors);
    EXPECT_EQ(copy->noise->maFactors[0].degrees[1], 12);
    EXPECT_DOUBLE_EQ(copy->noise->maFactors[0].coefficients[1], 0.4);
    EXPECT_DOUBLE_EQ(copy->inputs[0].numerator[0].coefficients[0], 0.2);
    b.get()->noise->maFactors[0].coefficients[1] = 9;
    EXPECT_DOUBLE_EQ(copy->noise->maFactors[0].coefficients[1], 0.4);
  });
}

TEST(ArimaFilters, ProductsAndTransferFilter) {
  underStep([](HostPool* pool) {
    struct Case {
      std::vector<std::vector<int32_t>> lags;
      std::vector<Vec> coefs;
      std::vector<int32_t> wantLags;
      Vec wantCoefs;
    };
    for (const Case& c : {Case{{{1}, {12}}, {{0.5}, {0.8}}, {1, 12, 13}, {0.5, 0.8, -0.4}},
                          Case{{{1}, {1}}, {{0.5}, {0.3}}, {1, 2}, {0.8, -0.15}}}) {
      std::vector<int32_t> lags(8);
      Vec coefs(8);
      LagFactor p{0, lags.data(), coefs.data()};
      for (size_t i = 0; i < c.lags.size(); ++i)
        arimaLagFactorMultiply(static_cast<int32_t>(c.lags[i].size()), c.lags[i].data(), c.coefs[i].data(), &p);
      ASSERT_EQ(p.numCoefficients, static_cast<int32_t>(c.wantLags.size()));
      for (size_t i = 0; i < c.wantLags.size(); ++i) {
        EXPECT_EQ(lags[i], c.wantLags[i]);
        EXPECT_NEAR(coefs[i], c.wantCoefs[i], 1e-15);
      }
    }
    ModelBuilder b;
    // Numerator (2 - 0.5B) at level 10 on a constant 10 gives 15 at every point.
    LagFactor num = b.factor({1}, {0.5});
    Vec x(6, 10.0), out(6);
    ASSERT_EQ(arimaLagFilter(10, x.data(), nullptr, 6, 1, &num, 0, nullptr, 1, 2.0, out.data(), pool), ArimaStatus::kDone);
    for (double v : out) EXPECT_DOUBLE_EQ(v, 15);
    // Denominator (1 - B): a unit root at a non-zero level fails; at level 0 it integrates.
    LagFactor den = b.factor({1}, {1.0});
    Vec y{1, 2, 3};
    EXPECT_EQ(arimaLagFilter(5, y.data(), nullptr, 3, 0, nullptr, 1, &den, 0, 1, out.data(), pool),
              ArimaStatus::kEstimationFailed);
    ASSERT_EQ(arimaLagFilter(0, y.data(), nullptr, 3, 0, nullptr, 1, &den, 0, 1, out.data(), pool), ArimaStatus::kDone);
    EXPECT_DOUBLE_EQ(out[0], 1);
    EXPECT_DOUBLE_EQ(out[1], 3);
    EXPECT_DOUBLE_EQ(out[2], 6);
    // Conditional residuals of AR(1) 0.5: the first equals its value; a missing point has no
    // residual and its prediction feeds the next one.
    LagFactor ar = b.factor({1}, {0.5});
    Vec s{2, 4, kMissing, 3};
    std::vector<uint8_t> mask{1, 1, 0, 1};
    ASSERT_EQ(arimaLagFilter(0, s.data(), mask.data(), 4, 1, &ar, 0, nullptr, 0, 1, out.data(), pool), ArimaStatus::kDone);
    EXPECT_DOUBLE_EQ(out[0], 2);
    EXPECT_DOUBLE_EQ(out[1], 3);
    EXPECT_TRUE(numIsMissing(out[2]));
    EXPECT_DOUBLE_EQ(out[3], 3 - 0.5 * 2);
    EXPECT_TRUE(numIsMissing(s[2]));
  });
}

TEST(ArimaStart, ShrinkAndYuleWalker) {
  underStep([](HostPool* pool) {
    (void)pool;
    ModelBuilder b;
    Vec work(64);
    LagFactor one = b.factor({1}, {1.2});
    arimaShrinkFactor(&one, work.data());
    EXPECT_NEAR(one.coefficients[0], 0.9999999999, 1e-15);
    LagFactor two = b.factor({1, 2}, {0.5, 0.6});
    arimaShrinkFactor(&two, work.data());
    EXPECT_LT(two.coefficients[0], 0.5);
    EXPECT_EQ(arimaFactorsStable(1, &two, 0, nullptr, work.data()), 0);
    LagFactor fine = b.factor({1, 2}, {0.5, -0.3});
    arimaShrinkFactor(&fine, work.data());
    EXPECT_DOUBLE_EQ(fine.coefficients[0], 0.5);
    EXPECT_DOUBLE_EQ(fine.coefficients[1], -0.3);
    // A non-finite coefficient ends the shrink and counts as unstable.
    LagFactor bad = b.factor({1, 2}, {std::numeric_limits<double>::infinity(), 0.1});
    EXPECT_EQ(arimaFactorsStable(1, &bad, 0, nullptr, work.data()), 1);
    // Yule-Walker of lh, order 3, equals R's ar.yw.
    Vec lh = readSeries("lh.txt");
    Vec acov(4), copy(lh.size()), coefs(3);
    int32_t maxLag = 3;
    arimaAutocovariances(lh.data(), nullptr, static_cast<int32_t>(lh.size()), &maxLag, copy.data(), nullptr,
                         acov.data());
    arimaYuleWalker(1e-7, 3, 0, acov.data(), work.data(), coefs.data());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(coefs[i], ref("lh_yw3", i), 1e-12) << i;
  });
}

// A factor in one seasonal lag is checked in that lag's power: its answer must be the full
// degree's step-down and, for two terms, the stationarity triangle of 1 - a z - b z^2
// (a + b < 1, b - a < 1, |b| < 1), here with margins of 1e-6 on either side of its edges.
TEST(ArimaStart, SeasonalFactorsAreCheckedInTheirLagsPower) {
  struct Case {
    std::vector<int32_t> lags;
    Vec coefs;
  };
  const double m = 1e-6;
  const std::vector<Case> cases = {
      {{12, 24}, {0.5, 0.5 - m}},   {{12, 24}, {0.5, 0.5 + m}},   {{12, 24}, {-0.3, 0.7 - m}},
      {{12, 24}, {-0.3, 0.7 + m}},  {{12, 24}, {1.9, -0.9 - m}},  {{12, 24}, {0.2, -1 - m}},
      {{12, 24}, {0.2, -1 + m}},    {{4, 8}, {1.2, -0.5}},        {{4, 8}, {0.1, 0.95}},
      {{1, 2}, {0.5, 0.5 - m}},     {{1, 2}, {0.5, 0.5 + m}},     {{12}, {1 - m}},
      {{12}, {-1 - m}},             {{4, 8, 12}, {0.3, 0.2, 0.4}}, {{4, 8, 12}, {0.3, 0.2, 0.5 + m}},
      {{12, 24, 36}, {0.9, -0.2, -0.1}},
  };
  underStep([&](HostPool*) {
    ModelBuilder b;
    Vec work(512), neg(8);
    for (const Case& c : cases) {
      const LagFactor f = b.factor(c.lags, c.coefs);
      for (size_t k = 0; k < c.coefs.size(); ++k) neg[k] = -c.coefs[k];
      const bool full = arimaStationaryShrink(c.lags.data(), neg.data(), static_cast<int32_t>(c.lags.size()),
                                              work.data()) >= 1;
      const bool stable = arimaFactorsStable(1, &f, 0, nullptr, work.data()) == 0;
      SCOPED_TRACE(::testing::Message() << "lags " << c.lags[0] << ".. coefficient 1 " << c.coefs[0]);
      EXPECT_EQ(stable, full);
      if (c.coefs.size() == 2) {
        const double a = c.coefs[0], bb = c.coefs[1];
        EXPECT_EQ(stable, a + bb < 1 && bb - a < 1 && std::fabs(bb) < 1);
      }
    }
  });
}

TEST(ArimaStart, UnsupportedStructuresKeepDefaults) {
  underStep([](HostPool* pool) {
    Data d(readSeries("Nile.txt"));
    // MA lags 1 and 3 (a subset): no moment estimates, the default 0.1 stays.
    ModelBuilder b;
    b.mean(kMissing).ma({b.factor({1, 3})});
    ArimaSpan span = whole(d.y);
    ASSERT_EQ(arimaStartValues(b.get(), &d.record, &span, 1e-7, pool), ArimaStatus::kDone);
    EXPECT_DOUBLE_EQ(b.get()->noise->maFactors[0].coefficients[0], 0.1);
    EXPECT_DOUBLE_EQ(b.get()->noise->maFactors[0].coefficients[1], 0.1);
    EXPECT_TRUE(numIsMissing(b.get()->noise->errorVariance));
    // Seasons 12 and 4 differ: nothing computed.
    ModelBuilder c;
    c.mean(kMissing).ma({c.factor({1, 2}), c.factor({12, 24})}).ar({c.factor({4, 8})});
    ASSERT_EQ(arimaStartValues(c.get(), &d.record, &span, 1e-7, pool), ArimaStatus::kDone);
    EXPECT_DOUBLE_EQ(c.get()->noise->arFactors[0].coefficients[0], 0.1);
    EXPECT_NEAR(c.get()->noise->mu, 919.35, 1e-9);
  });
}

Fit fitWith(HostPool* pool, ModelBuilder& b, Data& d, int32_t method = 1, uint8_t noest = 0) {
  ArimaEstimationOptions o = defaultOptions(method);
  o.noest = noest;
  return estimate(pool, b.get(), d.record, whole(d.y), o);
}

TEST(ArimaEstimation, FailureCodes) {
  underStep([](HostPool* pool) {
    // Constant series: no variation.
    {
      ModelBuilder b;
      b.mean(kMissing).ar({b.factor({1})});
      Data d(Vec(30, 5.0));
      EXPECT_EQ(fitWith(pool, b, d).status, arimaDetailOf(ArimaStatus::kNoVariation));
    }
    // With k = 3, 6 complete rows are too few and 7 pass the count.
    for (int rows : {6, 7}) {
      ModelBuilder b;
      b.mean(kMissing).ar({b.factor({1, 2})});
      Vec y{1, 3, 2, 5, 4, 7, 5};
      y.resize(rows);
      Data d(y);
      const int32_t status = fitWith(pool, b, d, 0).status;
      if (rows == 6) EXPECT_EQ(status, arimaDetailOf(ArimaStatus::kTooFew));
      else EXPECT_NE(status, arimaDetailOf(ArimaStatus::kTooFew));
    }
    // All missing inside the span: too few, not "no variation".
    {
      ModelBuilder b;
      b.mean(kMissing);
      Data d(Vec(20, kMissing));
      EXPECT_EQ(fitWith(pool, b, d).status, arimaDetailOf(ArimaStatus::kTooFew));
    }
    // An input observed only before the dependent starts: no common time point.
    {
      ModelBuilder b;
      b.mean(kMissing).input(0, {});
      Vec y(40, kMissing), x(40, kMissing);
      for (int t = 20; t < 40; ++t) y[t] = std::sin(t);
      for (int t = 0; t < 20; ++t) x[t] = std::cos(t);
      Data d(y, {x});
      ArimaSpan span = whole(d.y);
      EXPECT_EQ(arimaStartValues(b.get(), &d.record, &span, 1e-7, pool), ArimaStatus::kDisjointInput);
    }
    // A missing input value inside the span: a plain regressor loses the row, a filtered input fails.
    {
      Vec y = readSeries("BJsales.txt"), x = readSeries("BJsales.lead.txt");
      x[60] = kMissing;
      ModelBuilder plain;
      plain.noMean().difference({1}).ma({plain.factor({1})}).input(3, {1});
      Data d(y, {x});
      Fit f = fitWith(pool, plain, d);
      EXPECT_EQ(f.status, 0);
      EXPECT_EQ(f.estimates->fit->observations, 144);
      ModelBuilder filtered;
      filtered.noMean().difference({1}).input(3, {1}, kMissing, {filtered.factor({1})});
      EXPECT_EQ(fitWith(pool, filtered, d).status, arimaDetailOf(ArimaStatus::kFilteredInputMissing));
    }
    // A transformation that cannot run (an empty series).
    {
      ModelBuilder b;
      b.transform(1).mean(kMissing);
      Data d(Vec{});
      EXPECT_EQ(fitWith(pool, b, d).status, arimaDetailOf(ArimaStatus::kTransformFailed));
    }
  });
}

TEST(ArimaEstimation, UnestimableParametersHaveNoStatistics) {
  underStep([](HostPool* pool) {
    // noest: no cross products, no pivot swept; standard errors, t and p values are missing.
    {
      ModelBuilder b;
      b.mean(2.4).ma({b.factor({1}, {0.5})});
      Data d(readSeries("lh.txt"));
      Fit f = fitWith(pool, b, d, 1, 1);
      ASSERT_EQ(f.status, 0);
      const ArimaEstimateDetail* det = f.estimates->detail;
      EXPECT_EQ(det->failure[kFailNotEstimable], 1);
      EXPECT_EQ(det->iteration.iterations, 0);
      for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(det->parameterStatus[j], '0');
        EXPECT_TRUE(numIsMissing(det->standardErrors[j]));
        EXPECT_TRUE(numIsMissing(det->tValues[j]));
        EXPECT_TRUE(numIsMissing(det->pValues[j]));
      }
      EXPECT_DOUBLE_EQ(f.fitted->noise->mu, 2.4);
    }
    // Two copies of one input: one pivot is not swept and its statistics are missing.
    {
      Vec y = readSeries("lh.txt"), x(y.size());
      for (size_t t = 0; t < x.size(); ++t) x[t] = std::sin(0.7 * t);
      ModelBuilder b;
      b.mean(kMissing).input(0, {}).input(0, {});
      Data d(y, {x, x});
      Fit f = fitWith(pool, b, d, 0);
      ASSERT_EQ(f.status, 0);
      const ArimaEstimateDetail* det = f.estimates->detail;
      EXPECT_EQ(det->failure[kFailNotEstimable], 1);
      int unswept = 0;
      for (int j = 0; j < 3; ++j)
        if (det->parameterStatus[j] == '0') {
          ++unswept;
          EXPECT_TRUE(numIsMissing(det->standardErrors[j]));
          EXPECT_TRUE(numIsMissing(det->pValues[j]));
        } else {
          EXPECT_FALSE(numIsMissing(det->pValues[j]));
        }
      EXPECT_EQ(unswept, 1);
    }
  });
}

TEST(ArimaEstimation, ConditionalAndUnconditionalLeastSquares) {
  // CLS minimises the conditional sum of squares; its log likelihood is the largest double while
  // AIC comes from S. ULS on lh MA(1) reaches a sum of squares no larger than at the ML estimate.
  underStep([](HostPool* pool) {
    Data d(readSeries("lh.txt"));
    ModelBuilder cls;
    cls.mean(kMissing).ar({cls.factor({1})});
    Fit c = fitWith(pool, cls, d, 0);
    ASSERT_EQ(c.status, 0);
    EXPECT_EQ(c.estimates->fit->logLikelihood, 1.7976931348623157e308);
    const int32_t np = c.estimates->fit->observations;
    const double S = c.estimates->fit->sse;
    EXPECT_NEAR(c.estimates->fit->aic, np * std::log(S / np) + np * 2 * 1.4189385332046727 + 4, 1e-9);
    // The conditional least-squares AR(1) from the first point: regress y_t - mu on y_(t-1) - mu.
    const double mu = c.fitted->noise->mu, phi = c.fitted->noise->arFactors[0].coefficients[0];
    double sxy = 0, sxx = 0;
    for (size_t t = 1; t < d.y.size(); ++t) {
      sxy += (d.y[t] - mu) * (d.y[t - 1] - mu);
      sxx += (d.y[t - 1] - mu) * (d.y[t - 1] - mu);
    }
    EXPECT_NEAR(phi, sxy / sxx, 2e-3);
    ModelBuilder uls;
    uls.mean(kMissing).ma({uls.factor({1})});
    Fit u = fitWith(pool, uls, d, 2);
    ModelBuilder ml;
    ml.mean(kMissing).ma({ml.factor({1})});
    Fit m = fitWith(pool, ml, d, 1);
    ASSERT_EQ(u.status, 0);
    ASSERT_EQ(m.status, 0);
    EXPECT_LE(u.estimates->fit->sse, m.estimates->fit->sse * (1 + 1e-6));
    EXPECT_GE(m.estimates->fit->logLikelihood, u.estimates->fit->logLikelihood - 1e-6);
  });
}

}  // namespace
}  // namespace qtx::arimatest

namespace qtx::arimatest {
namespace {

TEST(ArimaPrepare, AlignmentSpans) {
  underStep([](HostPool* pool) {
    // Leading and trailing missing values are trimmed; the differences that became missing at the
    // end (at 9 and 10) join the lead; 1e300 counts as missing.
    Vec y{kMissing, kMissing, 1, 2, 4, 7, 1e300, 3, 5, kMissing, 6, kMissing};
    ModelBuilder b;
    b.noMean().difference({1});
    Data d(y);
    ArimaSpan span = whole(y, 2), usable{};
    ArimaxData* aligned = nullptr;
    ASSERT_EQ(arimaAlignData(b.get(), &span, &d.record, pool, &usable, &aligned), ArimaStatus::kDone);
    EXPECT_EQ(usable.first, 3);
    EXPECT_EQ(usable.end, 9);
    EXPECT_EQ(usable.lead, 4);
    ASSERT_NE(aligned->rowMask, nullptr);
    EXPECT_TRUE(numIsMissing(aligned->dependent[6]));
    EXPECT_TRUE(numIsMissing(aligned->dependent[7]));
    EXPECT_DOUBLE_EQ(aligned->dependent[8], 2);
    EXPECT_EQ(aligned->rowMask[6], 0);
    EXPECT_EQ(aligned->rowMask[8], 1);
    // An input delayed by 2 starts two positions after its first value and moves the span.
    ModelBuilder c;
    c.noMean().input(2, {}, 1.0);
    Vec x(12);
    for (int t = 0; t < 12; ++t) x[t] = t == 0 ? kMissing : t;
    Data e(Vec{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {x});
    ArimaSpan span2 = whole(e.y);
    ASSERT_EQ(arimaAlignData(c.get(), &span2, &e.record, pool, &usable, &aligned), ArimaStatus::kDone);
    EXPECT_EQ(aligned->inputStart[0], 3);
    EXPECT_EQ(usable.first, 3);
    EXPECT_DOUBLE_EQ(aligned->inputs[0][3], 1);
    EXPECT_EQ(aligned->rowMask, nullptr);
  });
}

}  // namespace
}  // namespace qtx::arimatest

namespace qtx::arimatest {
namespace {

TEST(ArimaPrepare, PrepareSeriesResults) {
  underStep([](HostPool*) {
    int32_t lag = 1;
    DelayDifference first{0, 1, &lag};
    struct Case {
      Vec x;
      int32_t transform;
      const DelayDifference* difference;
      SeriesPrepareStatus want;
    };
    using enum SeriesPrepareStatus;
    const std::vector<Case> cases = {
        {{1, 3, 2, 5, 4}, 0, nullptr, kDone},
        {{1, kMissing, 2, 5, 4}, 0, nullptr, kSomeMissing},
        {{kMissing, kMissing}, 0, nullptr, kAllMissing},
        {{2, 4, 6, 8}, 0, &first, kUnusable},     // constant after differencing
        {{-1, -2, -3}, 1, nullptr, kAllMissing},  // no value has a logarithm
        {{5}, 0, &first, kUnusable},              // nothing left after differencing
    };
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      Vec out(c.x.size());
      std::vector<uint8_t> mask(c.x.size());
      EXPECT_EQ(arimaPrepareSeries(c.transform, kMissing, c.difference, c.x.data(), static_cast<int32_t>(c.x.size()),
                                   out.data(), mask.data()),
                c.want)
          << i;
    }
  });
}

TEST(ArimaEstimation, LogitScaleGoesToTheCallersModel) {
  // The estimation computes the logit scale from the data and stores it in the caller's model;
  // the start and fitted copies keep the parameter the caller's model had.
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.transform(3).mean(kMissing).ar({b.factor({1})});
    b.noise().parameter = kMissing;
    Data d(readSeries("lh.txt"));
    Fit f = estimate(pool, b.get(), d.record, whole(d.y), defaultOptions(1));
    ASSERT_EQ(f.status, 0);
    EXPECT_NEAR(b.get()->noise->parameter, 0.0999999, 1e-15);
    EXPECT_TRUE(numIsMissing(f.fitted->noise->parameter));
    EXPECT_TRUE(numIsMissing(f.start->noise->parameter));
  });
}

TEST(ArimaEstimation, ModelWithoutParameters) {
  // No mean, no factors, no inputs: nothing to estimate, the fit still reports its statistics.
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.noMean().difference({1});
    Data d(readSeries("Nile.txt"));
    Fit f = estimate(pool, b.get(), d.record, whole(d.y), defaultOptions(1));
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.estimates->detail->parameterCount, 0);
    EXPECT_EQ(f.estimates->fit->observations, 99);
    double ss = 0;
    for (size_t t = 1; t < d.y.size(); ++t) ss += (d.y[t] - d.y[t - 1]) * (d.y[t] - d.y[t - 1]);
    EXPECT_NEAR(f.estimates->fit->sse, ss, 1e-6 * ss);
    EXPECT_NEAR(f.fitted->noise->errorVariance, ss / 99, 1e-6 * ss);
  });
}

}  // namespace
}  // namespace qtx::arimatest
