// Likelihoods at fixed parameters and maximum-likelihood fits against R's arima
// (data/make_reference.R).
#include <cstring>

#include "numeric/arma.h"
#include "tests/arima/support.h"

namespace qtx::arimatest {
namespace {

ArimaEstimationOptions fixedOptions() {
  ArimaEstimationOptions o = defaultOptions(1);
  o.noest = 1;
  return o;
}

void expectRelative(double actual, double expected, double tolerance, const std::string& what) {
  EXPECT_NEAR(actual, expected, std::fabs(expected) * tolerance) << what;
}

TEST(ArimaLikelihood, FixedParametersEqualR) {
  underStep([](HostPool* pool) {
    // Airline model on log AirPassengers: MA degree 13 takes the fast recursions.
    {
      ModelBuilder b;
      b.noMean().difference({1, 12}).ma({b.factor({1}, {0.4}), b.factor({12}, {0.6})});
      Data d(logOf(readSeries("AirPassengers.txt")));
      Fit f = estimate(pool, b.get(), d.record, whole(d.y), fixedOptions());
      ASSERT_EQ(f.status, 0);
      // The switch to the steady-state recursion at F <= 1.00001 costs 8e-8 relative here.
      expectRelative(f.estimates->fit->logLikelihood, ref("airline_diff_fixed_loglik"), 2e-7, "airline");
      EXPECT_EQ(f.estimates->fit->observations, 131);
    }
    // With an AR(1) term too (AR degree 1, MA degree 13): the state's AR terms, then its zero ones.
    {
      ModelBuilder b;
      b.noMean().difference({1, 12}).ar({b.factor({1}, {0.3})}).ma({b.factor({1}, {0.4}), b.factor({12}, {0.6})});
      Data d(logOf(readSeries("AirPassengers.txt")));
      Fit f = estimate(pool, b.get(), d.record, whole(d.y), fixedOptions());
      ASSERT_EQ(f.status, 0);
      expectRelative(f.estimates->fit->logLikelihood, ref("airline_ar1_fixed_loglik"), 2e-7, "airline with AR(1)");
    }
    // AR(1) with a mean on presidents, which has missing values: the Kalman pass.
    {
      ModelBuilder b;
      b.mean(56).ar({b.factor({1}, {0.8})});
      Data d(readSeries("presidents.txt"));
      Fit f = estimate(pool, b.get(), d.record, whole(d.y), fixedOptions());
      ASSERT_EQ(f.status, 0);
      expectRelative(f.estimates->fit->logLikelihood, ref("presidents_fixed_loglik"), 1e-8, "presidents");
    }
    // MA(1) and ARMA(1,1) with a mean on lh.
    {
      ModelBuilder b;
      b.mean(2.4).ma({b.factor({1}, {0.5})});
      Data d(readSeries("lh.txt"));
      Fit f = estimate(pool, b.get(), d.record, whole(d.y), fixedOptions());
      ASSERT_EQ(f.status, 0);
      expectRelative(f.estimates->fit->logLikelihood, ref("lh_ma1_fixed_loglik"), 1e-8, "lh MA(1)");
      ArimaEstimationOptions uls = fixedOptions();
      uls.method = 2;
      ModelBuilder c;
      c.mean(2.4).ma({c.factor({1}, {0.5})});
      Fit g = estimate(pool, c.get(), d.record, whole(d.y), uls);
      ASSERT_EQ(g.status, 0);
      expectRelative(g.estimates->fit->sse, ref("lh_ma1_fixed_uls_sse"), 1e-8, "lh MA(1) ULS");
    }
    {
      ModelBuilder b;
      b.mean(2.4).ar({b.factor({1}, {0.5})}).ma({b.factor({1}, {-0.3})});
      Data d(readSeries("lh.txt"));
      Fit f = estimate(pool, b.get(), d.record, whole(d.y), fixedOptions());
      ASSERT_EQ(f.status, 0);
      expectRelative(f.estimates->fit->logLikelihood, ref("lh_arma11_fixed_loglik"), 1e-8, "lh ARMA(1,1)");
    }
  });
}

TEST(ArimaLikelihood, ModelsInSeasonalLagsAloneEqualR) {
  // Every lag a multiple of 12: the pass runs on the twelve monthly subseries, through the fast
  // recursions (MA degree 12) and the innovations form (AR degree 24, no MA).
  underStep([](HostPool* pool) {
    Data d(logOf(readSeries("AirPassengers.txt")));
    {
      ModelBuilder b;
      b.noMean().difference({1, 12}).ar({b.factor({12}, {0.3})}).ma({b.factor({12}, {0.5})});
      Fit f = estimate(pool, b.get(), d.record, whole(d.y), fixedOptions());
      ASSERT_EQ(f.status, 0);
      expectRelative(f.estimates->fit->logLikelihood, ref("seasonal_arma_fixed_loglik"), 2e-7, "SARMA(1,1)");
    }
    {
      ModelBuilder b;
      b.noMean().difference({1, 12}).ar({b.factor({12, 24}, {-0.4, -0.2})});
      Fit f = estimate(pool, b.get(), d.record, whole(d.y), fixedOptions());
      ASSERT_EQ(f.status, 0);
      expectRelative(f.estimates->fit->logLikelihood, ref("seasonal_ar2_fixed_loglik"), 1e-9, "SAR(2)");
    }
  });
}

TEST(ArimaLikelihood, StoredGainsGiveTheFreshBits) {
  // One gain store through a run of passes over the differenced airline series and its reverse:
  // the kept model on other series (shorter, longer once the gains settled, longer before),
  // other models, a failure, the model again.
  const Vec ap = logOf(readSeries("AirPassengers.txt"));
  Vec w;
  for (size_t t = 13; t < ap.size(); ++t) w.push_back(ap[t] - ap[t - 1] - ap[t - 12] + ap[t - 13]);
  const Vec v(w.rbegin(), w.rend());
  struct Product {
    std::vector<int32_t> lags;
    Vec coefs;
    LagFactor get() { return LagFactor{static_cast<int32_t>(lags.size()), lags.data(), coefs.data()}; }
  };
  struct Pass {
    Product ma, ar;
    const Vec* y;
    int32_t n;
  };
  const Product airline{{1, 12, 13}, {0.4, 0.6, -0.24}}, slow{{1, 12, 13}, {0.4, 0.97, -0.388}},
      ar{{1, 12, 13}, {0.5, 0.3, -0.15}}, none{{}, {}};
  std::vector<Pass> passes = {
      {airline, none, &w, 131}, {airline, none, &v, 131}, {airline, none, &v, 60},  {airline, none, &w, 131},
      {slow, none, &w, 40},     {slow, none, &v, 30},     {slow, none, &v, 100},    {slow, none, &w, 100},
      {airline, ar, &w, 131},   {airline, ar, &v, 131},   {none, {{12}, {1.5}}, &w, 131},
      {none, {{12}, {1.5}}, &v, 131}, {airline, none, &v, 131},
  };
  std::vector<double> work(arimaLikelihoodWork(13, 13)), cache(numArmaSystemCacheWork(13), 0.0);
  std::vector<double> store(arimaGainStoreWork(131, 13, 13), 0.0);
  for (size_t i = 0; i < passes.size(); ++i) {
    Pass& p = passes[i];
    const LagFactor ma = p.ma.get(), arf = p.ar.get();
    double fresh[3], kept[3];
    Vec r0(p.n), r1(p.n);
    arimaExactLikelihood(p.y->data(), p.n, &ma, &arf, 0, 0, work.data(), r0.data(), nullptr, &fresh[0], &fresh[1],
                         &fresh[2]);
    arimaExactLikelihood(p.y->data(), p.n, &ma, &arf, 0, 0, work.data(), r1.data(), nullptr, &kept[0], &kept[1],
                         &kept[2], cache.data(), store.data());
    EXPECT_EQ(std::memcmp(fresh, kept, sizeof fresh), 0) << "pass " << i;
    if (fresh[1] != -1.7976931348623157e308) {
      EXPECT_EQ(std::memcmp(r0.data(), r1.data(), sizeof(double) * p.n), 0) << "pass " << i;
    }
  }
}

TEST(ArimaEstimation, AirlineModelMaximumLikelihood) {
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.noMean().difference({1, 12}).ma({b.factor({1}), b.factor({12})});
    Data d(logOf(readSeries("AirPassengers.txt")));
    Fit f = estimate(pool, b.get(), d.record, whole(d.y), defaultOptions(1));
    ASSERT_EQ(f.status, 0);
    const ArimaEstimateDetail* det = f.estimates->detail;
    ASSERT_EQ(det->parameterCount, 2);
    // R's MA signs are the negatives of ours.
    EXPECT_NEAR(det->estimates[0], -ref("airline_diff_ml_coef", 0), 1e-3);
    EXPECT_NEAR(det->estimates[1], -ref("airline_diff_ml_coef", 1), 1e-3);
    EXPECT_NEAR(f.estimates->fit->logLikelihood, ref("airline_diff_ml_loglik"), 1e-4);
    const int32_t np = f.estimates->fit->observations;
    EXPECT_NEAR(f.fitted->noise->errorVariance, ref("airline_ml_sigma2") * np / (np - 2), 1e-5);
    // Gauss-Newton standard errors against R's numerical Hessian: near, not equal.
    EXPECT_NEAR(det->standardErrors[0], ref("airline_diff_ml_se", 0), 0.2 * ref("airline_diff_ml_se", 0));
    EXPECT_NEAR(det->standardErrors[1], ref("airline_diff_ml_se", 1), 0.2 * ref("airline_diff_ml_se", 1));
    for (int i : {5, 11, 13, 14}) EXPECT_EQ(det->failure[i], 0) << i;
    EXPECT_NEAR(f.estimates->fit->aic, -2 * f.estimates->fit->logLikelihood + 4, 1e-9);
  });
}

TEST(ArimaEstimation, OptionsOutOfRangeTakeDefaults) {
  // A NaN or zero convergence criterion and derivative step behave as 0.001.
  underStep([](HostPool* pool) {
    Data d(readSeries("lh.txt"));
    double estimates[3][2];
    const double values[3] = {0.001, 0.0, std::nan("")};
    for (int i = 0; i < 3; ++i) {
      ModelBuilder b;
      b.mean(kMissing).ma({b.factor({1})});
      ArimaEstimationOptions o = defaultOptions(1);
      o.converge = o.delta = values[i];
      Fit f = estimate(pool, b.get(), d.record, whole(d.y), o);
      ASSERT_EQ(f.status, 0) << i;
      EXPECT_EQ(f.estimates->detail->iteration.delta, 0.001);
      estimates[i][0] = f.estimates->detail->estimates[0];
      estimates[i][1] = f.estimates->detail->estimates[1];
    }
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(estimates[i][0], estimates[0][0]);
      EXPECT_EQ(estimates[i][1], estimates[0][1]);
    }
  });
}

TEST(ArimaEstimation, PresidentsWithMissingValues) {
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.mean(kMissing).ar({b.factor({1})});
    Data d(readSeries("presidents.txt"));
    Fit f = estimate(pool, b.get(), d.record, whole(d.y), defaultOptions(1));
    ASSERT_EQ(f.status, 0);
    const double* e = f.estimates->detail->estimates;
    EXPECT_NEAR(e[0], ref("presidents_ml_coef", 1), 0.05);
    EXPECT_NEAR(e[1], ref("presidents_ml_coef", 0), 2e-3);
    EXPECT_NEAR(f.estimates->fit->logLikelihood, ref("presidents_ml_loglik"), 5e-3);
  });
}

TEST(ArimaEstimation, TransferFunctionWithDelay) {
  // BJsales on its leading indicator three periods earlier, both differenced, MA(1) noise.
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.noMean().difference({1}).ma({b.factor({1})}).input(3, {1});
    Data d(readSeries("BJsales.txt"), {readSeries("BJsales.lead.txt")});
    Fit f = estimate(pool, b.get(), d.record, whole(d.y), defaultOptions(1));
    ASSERT_EQ(f.status, 0);
    const double* e = f.estimates->detail->estimates;
    EXPECT_NEAR(e[0], -ref("bjsales_diff_ml_coef", 0), 2e-3);
    EXPECT_NEAR(e[1], ref("bjsales_diff_ml_coef", 1), 2e-3);
    EXPECT_NEAR(f.estimates->fit->logLikelihood, ref("bjsales_diff_ml_loglik"), 1e-3);
    EXPECT_EQ(f.estimates->fit->observations, 146);
  });
}

TEST(ArimaEstimation, NumeratorFactorEqualsTwoLaggedRegressors) {
  // The numerator (omega0 - omega1 B) on the lead delayed by 3 is R's fit on the lead at lags 3
  // and 4 with beta3 = omega0 and beta4 = -omega1.
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.noMean().difference({1}).ma({b.factor({1})}).input(3, {1}, kMissing, {b.factor({1})});
    Data d(readSeries("BJsales.txt"), {readSeries("BJsales.lead.txt")});
    Fit f = estimate(pool, b.get(), d.record, whole(d.y), defaultOptions(1));
    ASSERT_EQ(f.status, 0);
    EXPECT_EQ(f.estimates->fit->observations, 145);
    const double* e = f.estimates->detail->estimates;
    const double beta3 = ref("bjsales_tf_ml_coef", 1), beta4 = ref("bjsales_tf_ml_coef", 2);
    EXPECT_NEAR(e[0], -ref("bjsales_tf_ml_coef", 0), 2e-3);
    EXPECT_NEAR(e[1], beta3, 5e-3);
    EXPECT_NEAR(e[2], -beta4, 5e-3);
    EXPECT_NEAR(f.estimates->fit->logLikelihood, ref("bjsales_tf_ml_loglik"), 1e-3);
  });
}

TEST(ArimaEstimation, DenominatorTransferFunctionRecovered) {
  // y = 2 x / (1 - 0.6 B) + e with a small white noise e: the fit recovers the gain and the
  // denominator, which the start values leave at 0.1.
  underStep([](HostPool* pool) {
    const int n = 200;
    Vec x(n), y(n);
    uint32_t seed = 7;
    auto uniform = [&seed]() {
      seed = seed * 1664525u + 1013904223u;
      return (seed >> 8) / 16777216.0 - 0.5;
    };
    double f = 0;
    for (int t = 0; t < n; ++t) {
      x[t] = std::sin(0.3 * t) + uniform();
      f = t == 0 ? 2 * x[0] / 0.4 : 2 * x[t] + 0.6 * f;
      y[t] = 10 + f + 0.05 * uniform();
    }
    for (int32_t method : {0, 1}) {
      ModelBuilder b;
      b.mean(kMissing).input(0, {}, kMissing, {}, {b.factor({1})});
      Data d(y, {x});
      Fit fit = estimate(pool, b.get(), d.record, whole(d.y), defaultOptions(method));
      ASSERT_EQ(fit.status, 0) << method;
      const double* e = fit.estimates->detail->estimates;
      EXPECT_NEAR(e[0], 10, 0.05) << method;
      EXPECT_NEAR(e[1], 2, 0.01) << method;
      EXPECT_NEAR(e[2], 0.6, 0.01) << method;
    }
  });
}

// A fit that cannot meet the convergence criterion stops long before the iteration limit and
// fails as before: a seasonal ARMA on one of bench_road's series creeps along a flat likelihood
// toward its MA unit root. It ran all 50 iterations and failed as not converged, with the log
// likelihood -420.7686263 and the seasonal MA at -0.99694403; it now stops at 30 with the same
// likelihood, failing with no improvement.
TEST(ArimaEstimation, AFitCreepingToTheMaUnitRootStopsEarly) {
  underStep([](HostPool* pool) {
    ModelBuilder b;
    b.mean(0).ar({b.factor({12})}).ma({b.factor({12})});
    Data d(readSeries("flat_ridge.txt"));
    Fit f = estimate(pool, b.get(), d.record, whole(d.y), defaultOptions(1));
    ASSERT_EQ(f.status, 0);
    const ArimaEstimateDetail* det = f.estimates->detail;
    EXPECT_LT(det->iteration.iterations, 40);
    EXPECT_EQ(det->failure[kFailNoImprovement], 1);
    EXPECT_EQ(det->failure[kFailNotConverged], 0);
    EXPECT_NEAR(f.estimates->fit->logLikelihood, -420.7686263, 1e-6);
    EXPECT_NEAR(det->estimates[2], -0.99694403, 1e-6);
  });
}

}  // namespace
// The iterations poll the host: an interrupt asked for during a fit stops the step inside it.
TEST(ArimaLikelihood, AnInterruptStopsTheFitInsideItsIterations) {
  test::TestSession host;
  bool finished = false;
  const int rc = host.runAsStep([&] {
    ModelBuilder b;
    b.noMean().difference({1, 12}).ma({b.factor({1}), b.factor({12})});
    Data d(logOf(readSeries("AirPassengers.txt")));
    platform::Session::current()->interruptAfterPolls(1);
    estimate(host.pool(), b.get(), d.record, whole(d.y), defaultOptions(1));
    finished = true;
  });
  EXPECT_FALSE(finished);
  EXPECT_NE(rc, 0);
  EXPECT_NE(host.log().find("interrupted"), std::string::npos) << host.log();
}

}  // namespace qtx::arimatest

