// The diffuse filter, its likelihood forms and the smoother, against statsmodels' exact
// diffuse filter on the Nile series (tests/ucm/data/make_reference.py).
#include <cmath>
#include <string>

#include "numeric/basics.h"
#include "tests/ucm/ucm_support.h"

namespace qtx::test {
namespace {

constexpr double kHalfLog2Pi = 0.91893853320467274;

class UcmFilterTest : public SessionTest {
 protected:
  std::vector<double> nile = seriesValues("Nile");

  FilterResults* run(UcmStateSpace* s, const std::vector<double>& y, int lead = 0, int storage = kUcmStoreRecords) {
    FilterResults* r = nullptr;
    EXPECT_EQ(ucmFilterResultsCreate(host.pool(), s, static_cast<int32_t>(y.size()), lead, storage, &r), UcmFilterStatus::kDone);
    UcmFilterData data{static_cast<int32_t>(y.size()), lead, y.data(), nullptr};
    EXPECT_EQ(ucmKalmanFilter(s, &data, r), UcmFilterStatus::kDone);
    return r;
  }
  // Nile's local level at the nile_fixed variances beside a step regressor from t = 28 (n
  // values of it), which rides in the augmented vector.
  UcmModelSpec nileStepSpec;
  void nileStep(int n, UcmStateSpace** out, std::vector<double>* step) {
    step->assign(size_t(n), 0.0);
    for (int t = 28; t < n; ++t) (*step)[size_t(t)] = 1.0;
    nileStepSpec.irregular(15099).level(1469.1);
    UcmStateSpace* s = nullptr;
    ASSERT_EQ(ucmStateLayout(&nileStepSpec.c, 1, host.pool(), &s), UcmSystemStatus::kDone);
    s->varianceTransform = 2;
    (void)ucmParameterVectorBuild(&nileStepSpec.c, s);
    (void)ucmSystemBuild(s);
    *out = s;
  }
  double logLik(UcmStateSpace* s, const std::vector<double>& y) {
    FilterResults* r = run(s, y);
    auto st = static_cast<UcmLikelihoodStatus>(-1);
    double v = ucmMinus2LogLik(&r->summary, 0, 1, 1, &st);
    EXPECT_EQ(st, UcmLikelihoodStatus::kDone);
    return -0.5 * v;
  }
};

TEST_F(UcmFilterTest, NileLocalLevelLikelihood) {
  ASSERT_EQ(nile.size(), 100u);
  UcmModelSpec m;
  m.irregular(15099).level(1469.1);
  UcmStateSpace* s = setUp(m, host.pool());
  FilterResults* r = run(s, nile);
  double llf = reference()["nile_fixed"]["llf"];
  auto st = static_cast<UcmLikelihoodStatus>(-1);
  double L = -0.5 * ucmMinus2LogLik(&r->summary, 0, 1, 1, &st);
  EXPECT_EQ(st, UcmLikelihoodStatus::kDone);
  EXPECT_NEAR(L, llf + kHalfLog2Pi, 1e-8 * std::fabs(llf));
  EXPECT_NEAR(L, -632.5456, 5e-5);
  EXPECT_EQ(r->summary.elementCount, 100);
  EXPECT_EQ(r->summary.unresolved, 0);
  EXPECT_EQ(r->collapseTime, 99);

  // Profiled: the irregular is the scale; the error variance at the relative level variance
  // gives back the same likelihood.
  UcmModelSpec p;
  p.irregular(1.0).level(1469.1 / 15099);
  UcmStateSpace* sp = setUp(p, host.pool(), true);
  FilterResults* rp = run(sp, nile);
  double scale = ucmErrorVariance(&rp->summary, 1, 0, &st);
  EXPECT_EQ(st, UcmLikelihoodStatus::kDone);
  UcmModelSpec q;
  q.irregular(scale).level(scale * 1469.1 / 15099);
  double atScale = logLik(setUp(q, host.pool()), nile);
  double profiled = -0.5 * ucmMinus2LogLik(&rp->summary, 1, 1, 1, &st);
  EXPECT_NEAR(profiled, atScale, 1e-8 * std::fabs(atScale));
}

// Missing values at the start, middle and end; the likelihood does not depend on when the
// augmented part collapses.
TEST_F(UcmFilterTest, CollapseTimingLeavesTheLikelihoodAlone) {
  std::vector<double> y = nile;
  y[0] = y[1] = y[40] = y[41] = y[99] = kMissing;
  UcmModelSpec m;
  m.irregular(15099).level(1469.1).slope(10.0);
  UcmStateSpace* s = setUp(m, host.pool());
  double atEnd = logLik(s, y);
  for (int delay : {0, 2, 5}) {
    s->collapseTest = 1;
    s->collapseDelay = delay;
    FilterResults* r = run(s, y);
    UcmLikelihoodStatus st;
    EXPECT_NEAR(-0.5 * ucmMinus2LogLik(&r->summary, 0, 1, 1, &st), atEnd, 1e-9 * std::fabs(atEnd)) << delay;
    EXPECT_LT(r->collapseTime, 10) << delay;
    EXPECT_EQ(r->summary.elementCount, 95);
  }
}

// Without an irregular the first values are predicted exactly once the diffuse part is given:
// each pins down an element of it. The likelihood is then the differences' (a random walk: the
// first differences, white noise of the level's variance; a smooth trend: the second
// differences, of the slope's), however early the augmented part collapses.
TEST_F(UcmFilterTest, ExactValuesConstrainTheDiffusePart) {
  struct Case {
    const char* name;
    int order;  // of the differences that are white noise
    void (*build)(UcmModelSpec&);
    double variance;
  };
  const Case cases[] = {
      {"random walk", 1, [](UcmModelSpec& m) { m.level(1469.1); }, 1469.1},
      {"smooth trend", 2, [](UcmModelSpec& m) { m.level(0.0, true).slope(900.0); }, 900.0},
  };
  for (const Case& c : cases) {
    std::vector<double> diff = nile;
    for (int k = 0; k < c.order; ++k)
      for (size_t t = diff.size() - 1; t > size_t(k); --t) diff[t] -= diff[t - 1];
    const int n = int(nile.size()) - c.order;
    double hand = 0;
    for (size_t t = size_t(c.order); t < nile.size(); ++t) hand += diff[t] * diff[t] / c.variance;
    hand = -0.5 * (hand + n * std::log(kTwoPi * c.variance));
    UcmModelSpec m;
    c.build(m);
    UcmStateSpace* s = setUp(m, host.pool());
    for (int early : {0, 1}) {
      s->collapseTest = early;
      EXPECT_NEAR(logLik(s, nile), hand, 1e-9 * std::fabs(hand)) << c.name << " early collapse " << early;
    }
  }
}

TEST_F(UcmFilterTest, NileSmoothedLevelMatchesPeer) {
  UcmModelSpec m;
  m.irregular(15099).level(1469.1);
  UcmStateSpace* s = setUp(m, host.pool());
  FilterResults* r = run(s, nile);
  std::vector<double> mean(100), var(100);
  UcmFilterData data{100, 0, nile.data(), nullptr};
  ASSERT_EQ(ucmKalmanSmoother(s, &data, r, host.pool(), mean.data(), var.data()), UcmFilterStatus::kDone);
  const auto& ref = reference()["nile_fixed"];
  for (int t = 0; t < 100; ++t) {
    double level = ref["smoothed_level"][t], lv = ref["smoothed_level_var"][t];
    EXPECT_NEAR(mean[t], level, 1e-8 * std::fabs(level)) << t;
    EXPECT_NEAR(var[t], lv, 1e-7 * lv) << t;
  }
}

TEST_F(UcmFilterTest, ForecastsOverTheLead) {
  UcmModelSpec m;
  m.irregular(15099).level(1469.1);
  UcmStateSpace* s = setUp(m, host.pool());
  FilterResults* r = run(s, nile, 5);
  const auto& ref = reference()["nile_fixed"];
  for (int k = 0; k < 5; ++k) {
    double mean = ref["forecast_mean"][k], var = ref["forecast_var"][k];
    EXPECT_NEAR(r->predicted[100 + k], mean, 1e-8 * mean);
    EXPECT_NEAR(r->F[100 + k], var, 1e-8 * var);
    EXPECT_TRUE(numIsMissing(r->v[100 + k]));
  }
}

// A step regressor: its coefficient rides in the augmented vector with the diffuse level.
TEST_F(UcmFilterTest, RegressionCoefficientInTheAugmentedVector) {
  std::vector<double> x;
  UcmStateSpace* s = nullptr;
  ASSERT_NO_FATAL_FAILURE(nileStep(103, &s, &x));
  EXPECT_EQ(s->d, 2);
  FilterResults* r = nullptr;
  ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 100, 3, kUcmStoreRecords, &r), UcmFilterStatus::kDone);
  UcmFilterData data{100, 3, nile.data(), x.data()};
  ASSERT_EQ(ucmKalmanFilter(s, &data, r), UcmFilterStatus::kDone);
  const auto& ref = reference()["nile_step"];
  UcmLikelihoodStatus st;
  double L = -0.5 * ucmMinus2LogLik(&r->summary, 0, 1, 1, &st);
  EXPECT_NEAR(L, double(ref["llf"]) + 2 * kHalfLog2Pi, 1e-8 * std::fabs(L));
  EXPECT_NEAR(r->b[1], double(ref["beta"]), 1e-7 * std::fabs(double(ref["beta"])));
  EXPECT_NEAR(r->G[3], double(ref["beta_var"]), 1e-6 * double(ref["beta_var"]));
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(r->predicted[100 + k], double(ref["forecast_mean"][k]), 1e-8 * 800);
    EXPECT_NEAR(r->F[100 + k], double(ref["forecast_var"][k]), 1e-7 * double(ref["forecast_var"][k]));
  }
  std::vector<double> mean(100), var(100);
  ASSERT_EQ(ucmKalmanSmoother(s, &data, r, host.pool(), mean.data(), var.data()), UcmFilterStatus::kDone);
  for (int t = 0; t < 100; ++t) EXPECT_NEAR(mean[t], double(ref["smoothed_level"][t]), 1e-7 * 1000) << t;
}

// The smoother's hooks: each time once, from the last to the first, before its elements, after
// them and after its smoothed state, in that order; Nile's level beside a step regressor in the
// augmented vector. (The component disturbances the hooks keep are checked against statsmodels
// through OUTCOMPONENT= by the program test eng_ucm_disturbances.)
TEST_F(UcmFilterTest, SmootherHooksSeeEachTimeInOrder) {
  std::vector<double> x;
  UcmStateSpace* s = nullptr;
  ASSERT_NO_FATAL_FAILURE(nileStep(100, &s, &x));
  FilterResults* r = nullptr;
  ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 100, 0, kUcmStoreRecords, &r), UcmFilterStatus::kDone);
  UcmFilterData data{100, 0, nile.data(), x.data()};
  ASSERT_EQ(ucmKalmanFilter(s, &data, r), UcmFilterStatus::kDone);
  std::vector<double> mean(100), var(100);
  ASSERT_EQ(ucmKalmanSmoother(s, &data, r, host.pool(), mean.data(), var.data()), UcmFilterStatus::kDone);
  struct Seen {
    std::vector<double> level = std::vector<double>(100), u = std::vector<double>(100);
    std::string order;
    int32_t next = 99;
  } seen;
  UcmSmootherHooks hooks{&seen, 1,
                         [](void* c, int32_t t, const double*, const double*, double, const UcmSmootherState* st) {
                           auto* k = static_cast<Seen*>(c);
                           EXPECT_EQ(t, k->next);
                           EXPECT_EQ(st->t, t);
                           k->order += 'b';
                         },
                         [](void* c, const UcmSmoothedElements* e) {
                           auto* k = static_cast<Seen*>(c);
                           EXPECT_EQ(e->p, 1);
                           k->u[e->t] = e->u[0];
                           k->order += 'e';
                         },
                         [](void* c, const double*, const UcmSmootherState*, const UcmSmoothedTime* time) {
                           auto* k = static_cast<Seen*>(c);
                           ASSERT_TRUE(time->elements);
                           k->level[time->t] = time->mean[0];
                           k->order += 't';
                           --k->next;
                         }};
  std::vector<double> mean2(100), var2(100);
  ASSERT_EQ(ucmKalmanSmoother(s, &data, r, host.pool(), mean2.data(), var2.data(), nullptr, &hooks), UcmFilterStatus::kDone);
  EXPECT_EQ(seen.next, -1);
  std::string want;
  for (int t = 0; t < 100; ++t) want += "bet";
  EXPECT_EQ(seen.order, want);
  for (int t = 0; t < 100; ++t) {
    EXPECT_EQ(seen.level[t], mean[t]) << t;
    // u = e / h, the measurement disturbance over its variance.
    EXPECT_NEAR(seen.u[t] * 15099.0, nile[t] - mean[t] - r->b[1] * x[t], 1e-6 * 100) << t;
  }
}

// BJsales on its leading indicator three months back: local linear trend, irregular and the
// indicator in the augmented vector, at fixed variances. Minus twice the diffuse log-likelihood
// against a 60-digit evaluation (tests/ucm/data/make_bjsales_likelihood_reference.py, which
// statsmodels' exact diffuse filter matches). With the irregular variance near 0 the innovation
// variances are tiny, the diffuse sums huge and the coefficient nearly collinear with the trend:
// the regression on the augmented vector must not square that condition.
TEST_F(UcmFilterTest, NearlyFlatIrregularKeepsTheDiffuseLikelihood) {
  std::vector<double> y, x;
  bjsalesLead3(&y, &x);
  ASSERT_EQ(y.size(), 147u);
  const struct {
    double irregular, level, slope, minus2L;
  } cases[] = {
      {1, 0.2, 0.01, 517.18585662257007},       {1e-3, 0.2, 0.01, 511.1144798803893},
      {1e-6, 0.2, 0.01, 512.19851824859632},    {1e-6, 0.2, 1e-5, 758.77698778909303},
      {1e-6, 1e-7, 0.01, 10004.093228886629},   {1e-9, 0.2, 1e-5, 758.77850776886775},
      {0.05, 0.5, 1e-4, 463.83796067265756},
  };
  for (const auto& c : cases) {
    UcmModelSpec m;
    m.irregular(c.irregular).level(c.level).slope(c.slope);
    UcmStateSpace* s = nullptr;
    ASSERT_EQ(ucmStateLayout(&m.c, 1, host.pool(), &s), UcmSystemStatus::kDone);
    s->varianceTransform = 2;
    (void)ucmParameterVectorBuild(&m.c, s);
    (void)ucmSystemBuild(s);
    FilterResults* r = nullptr;
    ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, 147, 0, kUcmStoreFilter, &r), UcmFilterStatus::kDone);
    UcmFilterData data{147, 0, y.data(), x.data()};
    ASSERT_EQ(ucmKalmanFilter(s, &data, r), UcmFilterStatus::kDone);
    auto st = static_cast<UcmLikelihoodStatus>(-1);
    const double v = ucmMinus2LogLik(&r->summary, 0, 1, 1, &st);
    EXPECT_EQ(st, UcmLikelihoodStatus::kDone);
    EXPECT_EQ(r->summary.unresolved, 0);
    EXPECT_NEAR(v, c.minus2L, 1e-8 * c.minus2L) << c.irregular << " " << c.level << " " << c.slope;
  }
}

// State records spilled to a host utility file in chunks give what the in-memory store gives.
TEST_F(UcmFilterTest, SpilledRecordsMatchTheMemoryStore) {
  std::vector<double> air = seriesValues("AirPassengers", true);
  std::vector<double> y(air);
  y.insert(y.end(), air.begin(), air.begin() + 106);
  struct Case {
    int n, chunk;
  } cases[] = {{250, 100}, {200, 7}, {144, 144}};
  for (const Case& c : cases) {
    std::vector<double> series(y.begin(), y.begin() + c.n);
    UcmModelSpec m;
    m.irregular(1e-3).level(7e-4).slope(1e-6).season(12, false, 6e-5);
    UcmStateSpace* s = setUp(m, host.pool());
    FilterResults* mem = run(s, series, 3);
    FilterResults* spilled = nullptr;
    ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, c.n, 3, kUcmStoreRecords, &spilled), UcmFilterStatus::kDone);
    ASSERT_EQ(ucmFilterResultsSpill(host.pool(), spilled, c.chunk), UcmFilterStatus::kDone);
    UcmFilterData data{c.n, 3, series.data(), nullptr};
    ASSERT_EQ(ucmKalmanFilter(s, &data, spilled), UcmFilterStatus::kDone);
    const int m2 = s->m * (s->m + 1);
    std::vector<double> a(c.n * s->m), va(c.n * s->m * s->m), b(a), vb(va);
    ASSERT_EQ(ucmKalmanSmoother(s, &data, mem, host.pool(), a.data(), va.data()), UcmFilterStatus::kDone);
    ASSERT_EQ(ucmKalmanSmoother(s, &data, spilled, host.pool(), b.data(), vb.data()), UcmFilterStatus::kDone);
    EXPECT_EQ(a, b) << c.n;
    EXPECT_EQ(va, vb) << c.n;
    for (int t = c.n; t <= c.n + 3; ++t) {
      std::vector<double> x(ucmStateRecord(mem, t), ucmStateRecord(mem, t) + m2);
      std::vector<double> z(ucmStateRecord(spilled, t), ucmStateRecord(spilled, t) + m2);
      EXPECT_EQ(x, z) << t;
    }
    // Records read back in any order.
    for (int t : {0, c.n - 1, c.n / 2, 1}) {
      std::vector<double> x(ucmStateRecord(mem, t), ucmStateRecord(mem, t) + m2);
      std::vector<double> z(ucmStateRecord(spilled, t), ucmStateRecord(spilled, t) + m2);
      EXPECT_EQ(x, z) << t;
    }
  }
}

TEST_F(UcmFilterTest, LikelihoodFormsGuardTheirCounts) {
  LikelihoodSummary l{};
  l.d = 1;
  l.elementCount = 1;
  l.ssr = 2.0;
  UcmLikelihoodStatus st = UcmLikelihoodStatus::kDone;
  double v = ucmErrorVariance(&l, 1, 0, &st);
  EXPECT_EQ(st, UcmLikelihoodStatus::kNoDegreesOfFreedom);
  EXPECT_EQ(v, 2.0);
  l.elementCount = 0;
  l.d = 0;
  v = ucmMinus2LogLik(&l, 0, 1, 0, &st);
  EXPECT_EQ(st, UcmLikelihoodStatus::kNoDegreesOfFreedom);
  EXPECT_TRUE(numIsMissing(v));
  v = ucmErrorVariance(&l, 0, 0, &st);
  EXPECT_EQ(st, UcmLikelihoodStatus::kNoDegreesOfFreedom);
  EXPECT_TRUE(numIsMissing(v));
  l.elementCount = 5;
  l.ssr = 0;
  v = ucmMinus2LogLik(&l, 1, 0, 0, &st);
  EXPECT_EQ(v, kUcmFailedReduction);
}

// A filter whose work or memory passes the budget is refused by the layout before the system's
// matrices are allocated (a 365-day season over 800 days: about 80 billion units a pass, where
// a fit takes hundreds); the layout still tells its size. A weekly season over 200,000 days
// stays inside.
TEST_F(UcmFilterTest, LayoutRefusesAFilterOverItsBudget) {
  struct Case {
    int season, periods, states;
    UcmSystemStatus status;
  } cases[] = {{365, 800, 365, UcmSystemStatus::kTooLarge},
               {7, 200000, 7, UcmSystemStatus::kDone},
               {10000, 2, 10000, UcmSystemStatus::kTooLarge}};
  for (const Case& c : cases) {
    UcmModelSpec m;
    m.irregular(1).level(1).season(c.season, true, 1);
    UcmStateSpace* s = nullptr;
    EXPECT_EQ(ucmStateLayout(&m.c, 0, host.pool(), &s, nullptr, c.periods), c.status) << c.season;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->m, c.states);
    EXPECT_EQ(s->T == nullptr, c.status != UcmSystemStatus::kDone) << c.season;
  }
}

// The filter and the smoother poll the host inside their passes: an interrupt asked for stops
// the step there, not after the pass (a season of 12 over 1,200 periods polls about once).
TEST_F(UcmFilterTest, AnInterruptStopsTheFilterAndTheSmootherInsideTheirPass) {
  std::vector<double> y;
  for (int k = 0; k < 12; ++k) y.insert(y.end(), nile.begin(), nile.end());
  UcmModelSpec m;
  m.irregular(15099).level(1469.1).season(12, false, 10);
  for (bool smoother : {false, true}) {
    bool finished = false;
    const int rc = host.runAsStep([&] {
      UcmStateSpace* s = setUp(m, host.pool());
      FilterResults* r = nullptr;
      ASSERT_EQ(ucmFilterResultsCreate(host.pool(), s, static_cast<int32_t>(y.size()), 0, kUcmStoreRecords, &r), UcmFilterStatus::kDone);
      UcmFilterData data{static_cast<int32_t>(y.size()), 0, y.data(), nullptr};
      if (!smoother) platform::Session::current()->interruptAfterPolls(1);
      (void)ucmKalmanFilter(s, &data, r);
      std::vector<double> mean(y.size() * s->m), var(y.size() * s->m * s->m);
      if (smoother) platform::Session::current()->interruptAfterPolls(1);
      if (smoother) (void)ucmKalmanSmoother(s, &data, r, host.pool(), mean.data(), var.data());
      finished = true;
    });
    EXPECT_FALSE(finished) << smoother;
    EXPECT_NE(rc, 0);
    EXPECT_NE(host.log().find("interrupted"), std::string::npos) << host.log();
  }
}

}  // namespace
}  // namespace qtx::test
