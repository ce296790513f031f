// Forecasts against R's predict.Arima (data/make_reference.R) and the cases of the forecast.
#include "tests/arima/support.h"

#include "numeric/normal.h"

namespace qtx::arimatest {
namespace {

ArimaForecasts* forecast(HostPool* pool, ArimaxModel* model, const Data& d, int32_t lead, int32_t method = 1,
                         double alpha = 0.05, int32_t* status = nullptr) {
  ArimaForecasts* f = nullptr;
  ArimaSpan span = whole(d.y, lead);
  const int32_t rc = arimaDetailOf(arimaForecast(model, &d.record, &span, method, alpha, pool, pool, &f));
  if (status) {
    *status = rc;
  } else {
    EXPECT_EQ(rc, 0);
  }
  return f;
}

void expectSeries(const double* actual, const Vec& expected, double relative, const std::string& what) {
  for (size_t j = 0; j < expected.size(); ++j)
    EXPECT_NEAR(actual[j], expected[j], std::fabs(expected[j]) * relative) << what << " lead " << j + 1;
}

TEST(ArimaForecast, AirlineModelEqualsR) {
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.noMean().difference({1, 12}).ma({b.factor({1}, {0.4}), b.factor({12}, {0.6})});
    b.noise().errorVariance = ref("airline_fixed_sigma2");
    Data d(logOf(readSeries("AirPassengers.txt")));
    ArimaForecasts* f = forecast(pool, b.get(), d, 24);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->first, 13);
    EXPECT_EQ(f->end, 144);
    EXPECT_EQ(f->lead, 24);
    expectSeries(f->predicted + 144, reference().at("airline_fixed_pred"), 1e-6, "forecast");
    // The psi-weight variances are those of the steady state; R's Kalman filter still carries
    // 8e-6 of start-up variance after 131 points of a seasonal MA of 0.6.
    expectSeries(f->stdErr + 144, reference().at("airline_fixed_se"), 1e-5, "standard error");
    const double z = distNormalQuantile(0.975);
    EXPECT_NEAR(f->upper[150], f->predicted[150] + z * f->stdErr[150], 1e-12);
    // One-step predictions inside the span: residual = actual - predicted.
    EXPECT_NEAR(f->residual[100], d.y[100] - f->predicted[100], 1e-12);
  });
}

TEST(ArimaForecast, StationaryArmaEqualsR) {
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.mean(2.4).ar({b.factor({1}, {0.5})}).ma({b.factor({1}, {-0.3})});
    b.noise().errorVariance = ref("lh_arma11_fixed_sigma2");
    Data d(readSeries("lh.txt"));
    ArimaForecasts* f = forecast(pool, b.get(), d, 24);
    ASSERT_NE(f, nullptr);
    expectSeries(f->predicted + 48, reference().at("lh_arma11_fixed_pred"), 1e-6, "forecast");
    expectSeries(f->stdErr + 48, reference().at("lh_arma11_fixed_se"), 1e-6, "standard error");
  });
}

TEST(ArimaForecast, KalmanPathWithMissingValuesEqualsR) {
  // presidents has missing values: the exact forecast runs through the Kalman filter.
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.mean(56).ar({b.factor({1}, {0.8})});
    b.noise().errorVariance = ref("presidents_fixed_sigma2");
    Data d(readSeries("presidents.txt"));
    ArimaForecasts* f = forecast(pool, b.get(), d, 8);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->end, 120);
    expectSeries(f->predicted + 120, reference().at("presidents_fixed_pred"), 1e-9, "forecast");
    expectSeries(f->stdErr + 120, reference().at("presidents_fixed_se"), 1e-9, "standard error");
    // A missing point inside the span gets a prediction and no residual.
    ASSERT_TRUE(numIsMissing(d.y[30]));
    EXPECT_FALSE(numIsMissing(f->predicted[30]));
    EXPECT_TRUE(numIsMissing(f->residual[30]));
  });
}

TEST(ArimaForecast, LogTransformMeanAndMedian) {
  // The same airline model stated on the raw series with a log transformation: the median is
  // exp(f), the mean exp(f + s^2/2) with standard error mean * sqrt(exp(s^2) - 1), the limits
  // the exponentials of the log-scale limits.
  underStep([](HostPool* pool) {
    const Vec& pred = reference().at("airline_fixed_pred");
    const Vec& se = reference().at("airline_fixed_se");
    const double z = distNormalQuantile(0.975);
    for (int32_t option : {2, 3}) {
      ModelBuilder b;
      b.transform(1, option).noMean().difference({1, 12}).ma({b.factor({1}, {0.4}), b.factor({12}, {0.6})});
      b.noise().errorVariance = ref("airline_fixed_sigma2");
      Data d(readSeries("AirPassengers.txt"));
      ArimaForecasts* f = forecast(pool, b.get(), d, 24);
      ASSERT_NE(f, nullptr);
      for (size_t j = 0; j < pred.size(); ++j) {
        const double s2 = se[j] * se[j];
        const double expected = option == 3 ? std::exp(pred[j]) : std::exp(pred[j] + s2 / 2);
        EXPECT_NEAR(f->predicted[144 + j], expected, expected * 1e-6) << option << " lead " << j + 1;
        if (option == 2) {
          EXPECT_NEAR(f->stdErr[144 + j], expected * std::sqrt(std::exp(s2) - 1), expected * 1e-5);
        }
        EXPECT_NEAR(f->lower[144 + j], std::exp(pred[j] - z * se[j]), 1e-5 * expected);
        EXPECT_NEAR(f->upper[144 + j], std::exp(pred[j] + z * se[j]), 1e-5 * expected);
      }
      EXPECT_DOUBLE_EQ(f->actual[10], d.y[10]);
    }
  });
}

TEST(ArimaForecast, SimpleCases) {
  underStep([](HostPool* pool) {
    // White noise around a mean: forecasts mu, variance sigma^2 at every lead.
    {
      ModelBuilder b;
      b.mean(2.4);
      b.noise().errorVariance = 0.25;
      Data d(readSeries("lh.txt"));
      ArimaForecasts* f = forecast(pool, b.get(), d, 5, 0);
      for (int j = 0; j < 5; ++j) {
        EXPECT_DOUBLE_EQ(f->predicted[48 + j], 2.4);
        EXPECT_DOUBLE_EQ(f->stdErr[48 + j], 0.5);
      }
      EXPECT_DOUBLE_EQ(f->predicted[3], 2.4);
    }
    // A random walk: the variance at lead j is sigma^2 j; forecasts stay at the last value.
    for (int32_t method : {0, 1}) {
      ModelBuilder b;
      b.noMean().difference({1});
      b.noise().errorVariance = 4;
      Data d(readSeries("Nile.txt"));
      ArimaForecasts* f = forecast(pool, b.get(), d, 6, method);
      for (int j = 0; j < 6; ++j) {
        EXPECT_DOUBLE_EQ(f->predicted[100 + j], d.y[99]) << method;
        EXPECT_NEAR(f->stdErr[100 + j], 2 * std::sqrt(j + 1.0), 1e-12) << method;
      }
    }
    // alpha outside [1e-7, 0.9999999] gives 95% limits; 0.5 gives the 0.75 quantile.
    for (double alpha : {0.0, 1.0, 0.5}) {
      ModelBuilder b;
      b.mean(2.4);
      b.noise().errorVariance = 1;
      Data d(readSeries("lh.txt"));
      ArimaForecasts* f = forecast(pool, b.get(), d, 1, 0, alpha);
      const double z = distNormalQuantile(alpha == 0.5 ? 0.75 : 0.975);
      EXPECT_NEAR(f->upper[48], 2.4 + z, 1e-12) << alpha;
      EXPECT_EQ(f->alpha, alpha);
    }
  });
}

TEST(ArimaForecast, MissingValueInsideDifferencedSeries) {
  // A gap of one transformed value in a random walk: the conditional recursion predicts it, and the
  // point after the gap gets the variance of two steps.
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.noMean().difference({1});
    b.noise().errorVariance = 1;
    Data d(readSeries("Nile.txt"));
    d.y[50] = kMissing;
    ArimaForecasts* f = forecast(pool, b.get(), d, 3, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(numIsMissing(f->residual[50]));
    EXPECT_NEAR(f->stdErr[50], 1, 1e-12);
    EXPECT_NEAR(f->stdErr[51], std::sqrt(2.0), 1e-12);
    EXPECT_NEAR(f->stdErr[52], 1, 1e-12);
    EXPECT_DOUBLE_EQ(f->predicted[50], d.y[49]);
    EXPECT_DOUBLE_EQ(f->predicted[51], d.y[49]);
    EXPECT_DOUBLE_EQ(f->predicted[52], d.y[51]);
  });
}

TEST(ArimaForecast, LeadLimitedByInput) {
  // The leading indicator delayed by 3 reaches 3 points past the data: a lead of 5 becomes 3,
  // and the forecasts follow the regression on the known future input.
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.noMean().difference({1}).input(3, {1}, 2.7);
    b.noise().errorVariance = 1;
    Data d(readSeries("BJsales.txt"), {readSeries("BJsales.lead.txt")});
    ArimaForecasts* f = nullptr;
    ArimaSpan span = whole(d.y, 5);
    ASSERT_EQ(arimaForecast(b.get(), &d.record, &span, 1, 0.05, pool, pool, &f), ArimaStatus::kDone);
    EXPECT_EQ(f->lead, 3);
    const Vec& x = d.x[0];
    EXPECT_NEAR(f->predicted[150], d.y[149] + 2.7 * (x[147] - x[146]), 1e-9);
    EXPECT_NEAR(f->predicted[152], f->predicted[151] + 2.7 * (x[149] - x[148]), 1e-9);
    // An input whose first prepared value is out of range (so missing) cannot be forecast.
    ModelBuilder c;
    c.noMean().difference({1}).input(0, {}, 2.7);
    c.noise().errorVariance = 1;
    d.x[0][0] = 1e300;
    ArimaSpan span3 = whole(d.y, 0);
    EXPECT_EQ(arimaForecast(c.get(), &d.record, &span3, 1, 0.05, pool, pool, &f), ArimaStatus::kForecastFailed);
  });
}

}  // namespace
}  // namespace qtx::arimatest

namespace qtx::arimatest {
namespace {

TEST(ArimaForecast, BackTransformFailureIsReported) {
  underStep([](HostPool* pool) {
    // Some points beyond the logarithm's range: success, those points missing.
    Vec f{1.0, 800.0}, s{0.1, 0.1}, outF(2), outS(2);
    EXPECT_EQ(arimaBackTransform(f.data(), s.data(), 2, 1, kMissing, 2, pool, outF.data(), outS.data()), ArimaStatus::kDone);
    EXPECT_NEAR(outF[0], std::exp(1.005), 1e-12);
    EXPECT_TRUE(numIsMissing(outF[1]));
    // Nothing to transform: a failure, never success.
    EXPECT_EQ(arimaBackTransform(f.data(), s.data(), 0, 1, kMissing, 3, pool, outF.data(), outS.data()),
              ArimaStatus::kTransformFailed);
  });
}

}  // namespace
}  // namespace qtx::arimatest
