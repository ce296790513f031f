// The memory of recent estimations: a repeated estimation gets the fresh one's results bit for
// bit, in records of its own; any other input is estimated anew.
#include <cmath>
#include <cstring>

#include "arima/fit_memo.h"
#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

using arima_detail::fitMemoClear;
using arima_detail::fitMemoHits;

template <class T>
bool sameBits(const T* a, const T* b, int64_t count) {
  return count <= 0 || std::memcmp(a, b, sizeof(T) * count) == 0;
}

bool sameCoefficients(const ArimaxModel* a, const ArimaxModel* b) {
  const ArimaNoiseModel &x = *a->noise, &y = *b->noise;
  if (x.arFactorCount != y.arFactorCount || x.maFactorCount != y.maFactorCount) return false;
  for (int32_t i = 0; i < x.maFactorCount; ++i)
    if (!sameBits(x.maFactors[i].coefficients, y.maFactors[i].coefficients, x.maFactors[i].numCoefficients))
      return false;
  for (int32_t i = 0; i < x.arFactorCount; ++i)
    if (!sameBits(x.arFactors[i].coefficients, y.arFactors[i].coefficients, x.arFactors[i].numCoefficients))
      return false;
  return sameBits(&x.mu, &y.mu, 1) && sameBits(&x.constValue, &y.constValue, 1) &&
         sameBits(&x.errorVariance, &y.errorVariance, 1) && sameBits(&x.parameter, &y.parameter, 1);
}

// Every value of two results records, bit for bit.
void expectSameFit(const Fit& a, const Fit& b) {
  ASSERT_EQ(a.status, b.status);
  EXPECT_TRUE(sameCoefficients(a.start, b.start));
  EXPECT_TRUE(sameCoefficients(a.fitted, b.fitted));
  const ArimaEstimateDetail &x = *a.estimates->detail, &y = *b.estimates->detail;
  const int64_t k = x.parameterCount;
  ASSERT_EQ(k, y.parameterCount);
  EXPECT_EQ(std::memcmp(&x.iteration, &y.iteration, sizeof x.iteration), 0);
  EXPECT_EQ(std::memcmp(x.failure, y.failure, sizeof x.failure), 0);
  EXPECT_TRUE(sameBits(x.estimates, y.estimates, k * (k + 1) / 2 + 4 * k));  // with the covariance
  EXPECT_TRUE(sameBits(x.parameterStatus, y.parameterStatus, k + 1));
  const ArimaNoiseEstimate &nx = *x.noiseEstimate, &ny = *y.noiseEstimate;
  EXPECT_TRUE(sameBits(&nx.errorVariance, &ny.errorVariance, 1));
  EXPECT_TRUE(sameBits(&nx.parameter, &ny.parameter, 1));
  for (int32_t i = 0; i < nx.maFactorCount; ++i) {
    EXPECT_TRUE(sameBits(nx.maFactors[i].estimates, ny.maFactors[i].estimates, nx.maFactors[i].numCoefficients));
    EXPECT_TRUE(
        sameBits(nx.maFactors[i].standardErrors, ny.maFactors[i].standardErrors, nx.maFactors[i].numCoefficients));
  }
  const ArimaFitSummary &fx = *a.estimates->fit, &fy = *b.estimates->fit;
  EXPECT_EQ(fx.spanLength, fy.spanLength);
  EXPECT_EQ(fx.observations, fy.observations);
  EXPECT_TRUE(sameBits(fx.residuals, fy.residuals, fx.spanLength));
  EXPECT_TRUE(sameBits(&fx.logLikelihood, &fy.logLikelihood, 1));
  EXPECT_TRUE(sameBits(&fx.aic, &fy.aic, 1));
  EXPECT_TRUE(sameBits(&fx.sbc, &fy.sbc, 1));
}

TEST(ArimaFitMemo, ARepeatedEstimationGivesTheFreshBitsInRecordsOfItsOwn) {
  underStep([](HostPool* pool) {
    struct Case {
      const char* name;
      int32_t method;
      bool airline;  // the seasonal MA model (the long-MA pass) or an ARMA(1,1) with a mean
    };
    for (const Case c : {Case{"ml airline", 1, true}, Case{"uls arma", 2, false}, Case{"cls arma", 0, false}}) {
      SCOPED_TRACE(c.name);
      Data d(c.airline ? logOf(readSeries("AirPassengers.txt")) : readSeries("lh.txt"));
      auto fit = [&] {
        ModelBuilder b;
        if (c.airline)
          b.noMean().difference({1, 12}).ma({b.factor({1}), b.factor({12})});
        else
          b.mean(kMissing).ma({b.factor({1})}).ar({b.factor({1})});
        return estimate(pool, b.get(), d.record, whole(d.y), defaultOptions(c.method));
      };
      fitMemoClear();
      const Fit fresh = fit();
      ASSERT_EQ(fresh.status, 0);
      fitMemoClear();
      const Fit again = fit();  // the same computation once more: the reference bits
      const int64_t hits = fitMemoHits();
      const Fit kept = fit();
      EXPECT_EQ(fitMemoHits(), hits + 1);
      expectSameFit(again, kept);
      expectSameFit(fresh, kept);
      // The records are the caller's: writing them leaves what the memory gives next alone.
      EXPECT_NE(kept.estimates->fit->residuals, again.estimates->fit->residuals);
      kept.estimates->fit->residuals[3] = 1e300;
      kept.estimates->detail->estimates[0] = 1e300;
      kept.fitted->noise->maFactors[0].coefficients[0] = 0.5;
      expectSameFit(again, fit());
      // One value moved by its last bit is another series: estimated anew.
      const int64_t before = fitMemoHits();
      d.y[d.y.size() / 2] = std::nextafter(d.y[d.y.size() / 2], 1e300);
      const Fit other = fit();
      EXPECT_EQ(fitMemoHits(), before);
      ASSERT_EQ(other.status, 0);
      EXPECT_FALSE(sameBits(other.estimates->fit->residuals, again.estimates->fit->residuals,
                            again.estimates->fit->spanLength));
    }
  });
}

// A logit model's scale is computed from the data and written back into the caller's model: a
// repeated estimation writes it too.
TEST(ArimaFitMemo, TheComputedLogitScaleReachesTheCallersModel) {
  underStep([](HostPool* pool) {
    Vec y = readSeries("lh.txt");
    for (double& v : y) v /= 10;  // inside (0, 1)
    Data d(y);
    fitMemoClear();
    ModelBuilder first, second;
    for (ModelBuilder* b : {&first, &second}) b->transform(3).mean(kMissing).ar({b->factor({1})});
    const double unset = first.noise().parameter;
    const Fit a = estimate(pool, first.get(), d.record, whole(d.y), defaultOptions(1));
    ASSERT_EQ(a.status, 0);
    ASSERT_NE(first.noise().parameter, unset);
    const int64_t hits = fitMemoHits();
    const Fit b = estimate(pool, second.get(), d.record, whole(d.y), defaultOptions(1));
    EXPECT_EQ(fitMemoHits(), hits + 1);
    EXPECT_EQ(second.noise().parameter, first.noise().parameter);
    expectSameFit(a, b);
  });
}

// The estimation reads as many inputs as the model has, whatever the data record's own count
// says: a gap in an input is another fit, never the rows of the fit without it.
TEST(ArimaFitMemo, AnInputsGapIsAnotherFit) {
  underStep([](HostPool* pool) {
    Vec y = readSeries("BJsales.txt"), x = readSeries("BJsales.lead.txt");
    auto fit = [&](const Vec& input, int32_t recordCount) {
      Data d(y, {input});
      d.record.inputCount = recordCount;
      ModelBuilder b;
      b.noMean().difference({1}).ma({b.factor({1})}).input(3, {1});
      return estimate(pool, b.get(), d.record, whole(d.y), defaultOptions(1));
    };
    for (int32_t recordCount : {0, 1}) {
      SCOPED_TRACE(recordCount);
      fitMemoClear();
      const Fit whole = fit(x, recordCount);
      ASSERT_EQ(whole.status, 0);
      EXPECT_EQ(whole.estimates->fit->observations, 146);
      Vec gap = x;
      gap[60] = kMissing;
      const int64_t hits = fitMemoHits();
      const Fit gapped = fit(gap, recordCount);
      EXPECT_EQ(fitMemoHits(), hits);
      ASSERT_EQ(gapped.status, 0);
      EXPECT_EQ(gapped.estimates->fit->observations, 144);
    }
  });
}

}  // namespace
}  // namespace qtx::arimatest
