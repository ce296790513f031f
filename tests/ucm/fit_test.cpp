// The optimiser module through the host and the maximum-likelihood fit.
#include <cmath>
#include <functional>

#include "host/util/fit_guard.h"
#include "numeric/basics.h"
#include "platform/extensions/zunslobr.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_fit.h"

namespace qtx::test {
namespace {

// A bounded quadratic with its minimum outside the box in the first coordinate.
struct Quadratic {
  int calls = 0;
  int failBelow = -1000;  // callbacks fail when x0 < this
  double lastX0 = 0;
};

int32_t quadratic(OptimizerCallContext* ctx) {
  auto* q = static_cast<Quadratic*>(ctx->problem->userData);
  const double* x = ctx->problem->x;
  ++q->calls;
  q->lastX0 = x[0];
  if (x[0] < q->failBelow) {
    ctx->results->evaluation->value = NAN;
    return 1;
  }
  ctx->results->evaluation->value = (x[0] - 3) * (x[0] - 3) + 10 * (x[1] + 1) * (x[1] + 1) + x[0] * x[1];
  return 0;
}

// Rosenbrock's valley, recording the lowest value evaluated and where.
struct Valley {
  double best = HUGE_VAL, bestX[2] = {0, 0}, lastX[2] = {0, 0};
};

int32_t valley(OptimizerCallContext* ctx) {
  auto* v = static_cast<Valley*>(ctx->problem->userData);
  const double* x = ctx->problem->x;
  const double f = 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]);
  ctx->results->evaluation->value = f;
  v->lastX[0] = x[0], v->lastX[1] = x[1];
  if (f < v->best) v->best = f, v->bestX[0] = x[0], v->bestX[1] = x[1];
  return 0;
}

class UcmBridgeTest : public SessionTest {
 protected:
  void TearDown() override { platform::withholdHostModule("zunslobr", false); }

  // A two-parameter problem in the box lower..upper, run to its end.
  int32_t run(OptimizerSession* session, OptimizerCallback objective, void* data, double* x, const double* lower,
              const double* upper, double iterations, double calls) {
    EXPECT_EQ(ucmOptimizerLoad(session), UcmBridgeStatus::kLoaded);
    OptimizerInterface* i = &session->iface;
    i->callbacks->objective = objective;
    OptimizerProblem* p = i->problem;
    p->n = 2;
    p->x = x;
    p->lower = const_cast<double*>(lower);
    p->upper = const_cast<double*>(upper);
    p->boundsFlag = 1;
    p->userData = data;
    p->iterationLimit = iterations;
    p->callLimit = calls > 0 ? calls : kMissing;
    p->derivativeCode1 = p->derivativeCode2 = 4;
    EXPECT_EQ(i->ops->setup(i), 0);
    return i->ops->run(i);
  }
  int32_t solve(OptimizerSession* session, Quadratic* q, double* x, double upper0, double calls = -1) {
    static double lower[2] = {-10, -10};
    static double upper[2];
    upper[0] = upper0;
    upper[1] = 10;
    return run(session, &quadratic, q, x, lower, upper, kMissing, calls);
  }
};

TEST_F(UcmBridgeTest, BoundsLimitsAndTheLastEvaluation) {
  OptimizerSession a{}, b{};
  Quadratic q;
  double x[2] = {0, 0};
  EXPECT_GE(solve(&a, &q, x, 2.0), 0);
  // The bound holds the first coordinate; the second solves 20 (x1 + 1) + x0 = 0.
  EXPECT_NEAR(x[0], 2.0, 1e-9);
  EXPECT_NEAR(x[1], -1.1, 1e-5);
  EXPECT_EQ(q.lastX0, x[0]);
  a.iface.results->finalSwitch = 1;
  EXPECT_EQ(a.iface.ops->finalResults(&a.iface), 0);
  const double* h = a.iface.results->hessian;
  EXPECT_NEAR(h[2], 20.0, 1e-3);
  EXPECT_NEAR(h[1], 1.0, 1e-3);
  EXPECT_EQ(q.lastX0, x[0]);

  // A second live session of its own: a start that cannot be evaluated, and a call limit.
  Quadratic bad;
  bad.failBelow = 1;
  double y[2] = {0, 0};
  EXPECT_EQ(solve(&b, &bad, y, 10.0), kOptimizerStartFailed);
  b.iface.ops->cleanup(&b.iface);
  Quadratic few;
  double z[2] = {9, 9};
  EXPECT_EQ(solve(&b, &few, z, 10.0, 12), kOptimizerCallLimit);
  // The first session is untouched by the second.
  EXPECT_EQ(a.iface.problem->x, x);
  ucmOptimizerRelease(&b);
  ucmOptimizerRelease(&a);
}

// Whatever stops the search (here the call limit, also inside a line search), the solution
// is the best point evaluated and the last evaluation is there (a limit of 150 used to hand
// back a rejected trial point at 0.514 where 0.245 had been reached).
TEST_F(UcmBridgeTest, LinearConstraintsHoldAtTheSolution) {
  // The quadratic (x0 - 3)^2 + 10 (x1 + 1)^2 + x0 x1 (free optimum 3.58974, -1.17949) in the box
  // +-10 under one linear constraint each; solutions by hand on the constraint's line.
  struct Case {
    double w[2];
    int32_t type;  // 0 =, 1 <=, 2 >=
    double value, start[2];
    int32_t status;  // 0 converged (>= 0), -7 no feasible start
    double x[2];
  } const cases[] = {
      {{1, 1}, 0, 0.0, {5, 5}, 0, {1.3, -1.3}},               // on x1 = -x0: 20 x0 = 26
      {{1, -1}, 1, 2.0, {0, 0}, 0, {7.0 / 6, -5.0 / 6}},      // active: x0 = 2 + x1, 24 x1 = -20
      {{1, 0}, 2, -5.0, {-5, 0}, 0, {3 + 23.0 / 39, -23.0 / 19.5}},  // active at the start, released
      {{1, 0}, 2, 11.0, {0, 0}, -7, {0, 0}},                  // outside the box: no feasible point
  };
  static const double lower[2] = {-10, -10}, upper[2] = {10, 10};
  for (const Case& c : cases) {
    OptimizerSession session{};
    Quadratic q;
    double x[2] = {c.start[0], c.start[1]};
    ASSERT_EQ(ucmOptimizerLoad(&session), UcmBridgeStatus::kLoaded);
    OptimizerInterface* i = &session.iface;
    i->callbacks->objective = &quadratic;
    OptimizerProblem* p = i->problem;
    p->n = 2, p->x = x, p->boundsFlag = 1, p->userData = &q;
    p->lower = const_cast<double*>(lower), p->upper = const_cast<double*>(upper);
    p->iterationLimit = p->callLimit = kMissing;
    p->derivativeCode1 = p->derivativeCode2 = 4;
    OptimizerLinearConstraints lc{1, 2, c.w, &c.type, &c.value};
    ASSERT_EQ(i->ops->setLinearConstraints(i, p, &lc), 0);
    ASSERT_EQ(i->ops->setup(i), 0);
    const int32_t st = i->ops->run(i);
    if (c.status == 0) {
      EXPECT_GE(st, 0) << c.type;
      EXPECT_NEAR(x[0], c.x[0], 1e-5) << c.type << " " << c.value;
      EXPECT_NEAR(x[1], c.x[1], 1e-5) << c.type << " " << c.value;
      EXPECT_EQ(q.lastX0, x[0]);
    } else {
      EXPECT_EQ(st, c.status);
    }
    i->ops->cleanup(i);
    ucmOptimizerRelease(&session);
  }
}

TEST_F(UcmBridgeTest, CallLimitReturnsTheBestPointEvaluated) {
  for (double limit : {37.0, 60.0, 101.0, 150.0}) {
    OptimizerSession a{};
    Valley v;
    double x[2] = {-1.2, 1.0};
    const double lower[2] = {-5, -5}, upper[2] = {5, 5};
    EXPECT_EQ(run(&a, &valley, &v, x, lower, upper, 500, limit), kOptimizerCallLimit) << limit;
    const double at = 100 * (x[1] - x[0] * x[0]) * (x[1] - x[0] * x[0]) + (1 - x[0]) * (1 - x[0]);
    // The differences of the last gradient may step a hair lower than the solution.
    EXPECT_LE(at, v.best + 1e-4) << limit;
    EXPECT_EQ(v.lastX[0], x[0]);
    EXPECT_EQ(v.lastX[1], x[1]);
    ucmOptimizerRelease(&a);
  }
}

TEST_F(UcmBridgeTest, InfeasiblePointsAreBacktrackedFrom) {
  OptimizerSession a{};
  Quadratic q;
  q.failBelow = -1;  // the unconstrained minimum is feasible; trial points below fail
  double x[2] = {8, 5};
  EXPECT_GE(solve(&a, &q, x, 10.0), 0);
  EXPECT_GE(x[0], -1.0);
  ucmOptimizerRelease(&a);
}

// An objective this steep overflows the constrained search's own arithmetic (the slope along
// its direction): under a fit guard the trap ends that search alone, where it aborted the
// program; the session's next problem, without constraints, is solved as before.
TEST_F(UcmBridgeTest, ATrapInTheConstrainedSearchEndsThatFitAlone) {
  OptimizerSession session{};
  const char* trap = nullptr;
  bool finished = true;
  double solved[2] = {0, 0};
  const int rc = host.runAsStep([&] {
    finished = runFitGuarded(
        [&] {
          ASSERT_EQ(ucmOptimizerLoad(&session), UcmBridgeStatus::kLoaded);
          OptimizerInterface* i = &session.iface;
          i->callbacks->objective = [](OptimizerCallContext* ctx) -> int32_t {
            const double* x = ctx->problem->x;
            ctx->results->evaluation->value = 1e300 * (x[0] * x[0] + x[1] * x[1]);
            return 0;
          };
          static double x[2] = {5, 5};
          static const double lower[2] = {-10, -10}, upper[2] = {10, 10}, w[2] = {1, 1}, value = 1;
          static const int32_t type = 2;
          OptimizerProblem* p = i->problem;
          p->n = 2, p->x = x, p->boundsFlag = 1, p->userData = nullptr;
          p->lower = const_cast<double*>(lower), p->upper = const_cast<double*>(upper);
          p->iterationLimit = p->callLimit = kMissing;
          p->derivativeCode1 = p->derivativeCode2 = 4;
          OptimizerLinearConstraints lc{1, 2, w, &type, &value};
          ASSERT_EQ(i->ops->setLinearConstraints(i, p, &lc), 0);
          ASSERT_EQ(i->ops->setup(i), 0);
          i->ops->run(i);
        },
        &trap);
    session.iface.ops->cleanup(&session.iface);
    Quadratic q;
    EXPECT_GE(solve(&session, &q, solved, 2.0), 0);
  });
  EXPECT_EQ(rc, 0) << host.log();
  EXPECT_FALSE(finished);
  EXPECT_STREQ(trap, "overflow");
  EXPECT_NEAR(solved[0], 2.0, 1e-9);
  EXPECT_NEAR(solved[1], -1.1, 1e-5);
  ucmOptimizerRelease(&session);
}

TEST_F(UcmBridgeTest, LoadFailureIsReportedOnceAndStays) {
  ASSERT_TRUE(platform::withholdHostModule("zunslobr", true));
  OptimizerSession s{};
  EXPECT_EQ(ucmOptimizerLoad(&s), UcmBridgeStatus::kFailed);
  EXPECT_NE(host.log().find("could not load zunslobr bridge"), std::string::npos);
  platform::withholdHostModule("zunslobr", false);
  EXPECT_EQ(ucmOptimizerLoad(&s), UcmBridgeStatus::kFailed);  // every later fit of the run fails as well

  // A fit with free parameters fails with status 1.
  std::vector<double> nile = seriesValues("Nile");
  UcmModelSpec m;
  m.irregular(kMissing).level(kMissing);
  UcmSeries series{100, nile.data(), 0, nullptr};
  UcmFitOptions o;
  UcmFitResult r;
  EXPECT_EQ(ucmFit(&m.c, &series, &o, &s, host.pool(), &r), UcmFitStatus::kBridgeFailed);
}

class UcmFitTest : public SessionTest {
 protected:
  OptimizerSession session{};
  void TearDown() override { ucmOptimizerRelease(&session); }
};

TEST_F(UcmFitTest, NileLocalLevelEstimatesAndCriteria) {
  std::vector<double> nile = seriesValues("Nile");
  UcmModelSpec m;
  m.irregular(kMissing).level(kMissing);
  UcmSeries series{100, nile.data(), 0, nullptr};
  UcmFitOptions o;
  UcmFitResult r;
  ASSERT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
  EXPECT_EQ(r.optimizerStatus, UcmOptimizerStatus::kConverged);
  EXPECT_NEAR(m.c.irregularVariance, 15098.5, 0.01 * 15098.5);
  EXPECT_NEAR(m.c.levelVariance, 1469.18, 0.01 * 1469.18);
  EXPECT_EQ(r.parameterCount, 2);
  EXPECT_NEAR(r.logLik, -632.5456, 1e-3);
  // Criteria with k = 2 and E = 99 (the likelihood is flat near its maximum).
  EXPECT_NEAR(r.aic, 1269.0913, 2e-3);
  EXPECT_NEAR(r.sbc, 1274.2815, 2e-3);
  EXPECT_NEAR(r.aicc, 1269.2163, 2e-3);
  EXPECT_NEAR(r.hqic, 1271.1912, 2e-3);
  EXPECT_NEAR(r.caic, 1276.2815, 2e-3);
  EXPECT_EQ(r.unresolved, 0);
  // Standard errors from the observed information, as statsmodels' numerical Hessian gives
  // them (3146 and 1280; its default outer-product estimate is 2590 and 846).
  EXPECT_EQ(r.hessianStatus, UcmHessianStatus::kDone);
  const auto& bse = reference()["nile_mle"]["bse_hessian"];
  for (int i = 0; i < 2; ++i) {
    int slot = r.kinds[0] == kUcmParamLevel ? 1 - i : i;  // the scale (irregular) is last
    EXPECT_NEAR(r.standardErrors[slot], double(bse[i]), 0.01 * double(bse[i])) << i;
  }

  // With the irregular fixed at its estimate the level's maximum stays where it was: a fixed
  // variance above 0 keeps the scale from being profiled (it would make the fixed value
  // relative to the level's).
  {
    UcmModelSpec fixed;
    fixed.irregular(15098.5, true).level(kMissing);
    ASSERT_EQ(ucmFit(&fixed.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
    EXPECT_NEAR(fixed.c.levelVariance, 1469.18, 0.01 * 1469.18);
    EXPECT_NEAR(r.logLik, -632.5456, 1e-3);
  }

  // The iteration limit ends the profiled pass early: a second pass without the scale follows,
  // unless profiling was asked for explicitly.
  for (bool explicitChoice : {false, true}) {
    UcmModelSpec again;
    again.irregular(kMissing).level(kMissing);
    o.iterationLimit = 1;
    o.profilingExplicit = explicitChoice;
    ASSERT_EQ(ucmFit(&again.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
    EXPECT_EQ(r.optimizerStatus, UcmOptimizerStatus::kIterationLimit);
    EXPECT_EQ(r.passes, explicitChoice ? 1 : 2);
  }
}

// Degenerate fits: nothing free, no state at all, and more diffuse elements than values.
// USAccDeaths, local linear trend and irregular with a dummy or a trigonometric season of 12:
// our estimates are at least as likely, under our (exact diffuse) likelihood, as the peer's
// maximum-likelihood points (tests/ucm/data/make_usaccdeaths_reference.py), evaluated here
// with every variance fixed at the peer's value.
TEST_F(UcmFitTest, UsAccDeathsReachesThePeersLikelihood) {
  std::vector<double> y = seriesValues("USAccDeaths");
  ASSERT_EQ(y.size(), 72u);
  const struct {
    bool trig;
    double peer[4];  // irregular, level, slope, season
  } cases[] = {{false, {24502.47641557, 24910.04889749, 42.44960633, 2462.20977066}},
               {true, {28296.63366581, 20589.33066285, 31.58274544, 63.34082465}}};
  UcmSeries series{72, y.data(), 0, nullptr};
  UcmFitOptions o;
  for (const auto& c : cases) {
    UcmModelSpec fitted, peer;
    fitted.irregular(kMissing).level(kMissing).slope(kMissing).season(12, c.trig, kMissing);
    peer.irregular(c.peer[0], true).level(c.peer[1], true).slope(c.peer[2], true).season(12, c.trig, c.peer[3], true);
    UcmFitResult ours, theirs;
    ASSERT_EQ(ucmFit(&fitted.c, &series, &o, &session, host.pool(), &ours), UcmFitStatus::kDone);
    ASSERT_EQ(ucmFit(&peer.c, &series, &o, &session, host.pool(), &theirs), UcmFitStatus::kDone);
    EXPECT_GE(ours.logLik, theirs.logLik - 1e-6) << c.trig;
  }
}

// BJsales with a local linear trend, an irregular and its leading indicator three months back,
// as it stands and differenced: the peer's optima have the irregular variance near 0, where
// the diffuse part is nearly singular. Our estimates reach at least the peer's likelihood, and
// our likelihood at the peer's point is the peer's (its llf plus our 3 ln(2 pi) / 2:
// tests/programs/data/make_ucm_bjsales_reference.py and make_ucm_regressors_reference.py).
TEST_F(UcmFitTest, BjsalesReachesThePeersLikelihood) {
  std::vector<double> y, x;
  bjsalesLead3(&y, &x);
  std::vector<double> dy(y.begin() + 1, y.end()), dx(x.size() - 1);
  for (size_t t = 0; t < dx.size(); ++t) dx[t] = x[t + 1] - x[t];
  const struct {
    const char* name;
    const std::vector<double>* y;
    const std::vector<double>* x;
    double peer[3];  // irregular, level, slope
    double llf;
  } cases[] = {
      {"indicator", &y, &x, {1.78793172e-14, 2.79059264e-01, 2.32646171e-01}, -180.55207238393336},
      {"differenced indicator", &dy, &dx, {8.06157671e-11, 9.27134092e-01, 2.24999604e-01}, -237.4450779410749},
  };
  for (const auto& c : cases) {
    UcmSeries series{int32_t(c.y->size()), c.y->data(), 1, c.x->data()};
    UcmFitOptions o;
    UcmModelSpec fitted, peer;
    fitted.irregular(kMissing).level(kMissing).slope(kMissing);
    peer.irregular(c.peer[0], true).level(c.peer[1], true).slope(c.peer[2], true);
    UcmFitResult ours, theirs;
    ASSERT_EQ(ucmFit(&fitted.c, &series, &o, &session, host.pool(), &ours), UcmFitStatus::kDone) << c.name;
    ASSERT_EQ(ucmFit(&peer.c, &series, &o, &session, host.pool(), &theirs), UcmFitStatus::kDone) << c.name;
    EXPECT_NEAR(theirs.logLik, c.llf + 3 * 0.91893853320467274, 1e-6) << c.name;
    EXPECT_GE(ours.logLik, theirs.logLik - 1e-6) << c.name;
  }
}

// The analytic gradient reaches at least the likelihood that the optimiser reaches by
// differencing the objective, on trends, seasons of both forms, a cycle and an ARMA irregular.
// lynx with a level and two free cycles (the diagnosis' reduced model): profiled on the level,
// the search drove the level variance, and with it the scale, to 1e-20 and stopped at
// log-likelihood -926.7535 (periods 9.49, 39.03). The fit without profiling reaches the peer's
// optimum: statsmodels from the same start (Nelder-Mead; its gradient searches stall higher)
// -926.1119 on our scale, periods 9.375 and 38.69 (tests/programs/data/make_ucm_lynx_reference.py).
TEST_F(UcmFitTest, LynxTwoCyclesReachThePeersOptimum) {
  std::vector<double> y = seriesValues("lynx");
  ASSERT_EQ(y.size(), 114u);
  UcmSeries series{114, y.data(), 0, nullptr};
  UcmModelSpec m;
  m.level(kMissing).cycle(1, kMissing, kMissing, kMissing).cycle(1, kMissing, kMissing, kMissing);
  UcmFitOptions o;
  UcmFitResult r;
  ASSERT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
  EXPECT_GT(r.logLik, -926.12);
  EXPECT_NEAR(6.283185307179586 / m.cycles[0].frequency, 9.375, 0.02);
  EXPECT_NEAR(6.283185307179586 / m.cycles[1].frequency, 38.7, 0.1);
}

TEST_F(UcmFitTest, AnalyticGradientReachesTheDifferencedOptimum) {
  std::vector<double> nile = seriesValues("Nile"), deaths = seriesValues("USAccDeaths");
  std::vector<double> air = seriesValues("AirPassengers", true);
  struct Case {
    const char* name;
    const std::vector<double>* y;
    std::function<void(UcmModelSpec&)> build;
  };
  const double M = kMissing;
  double ar[1] = {M}, ma[1] = {M};
  const Case cases[] = {
      {"local level", &nile, [&](UcmModelSpec& m) { m.irregular(M).level(M); }},
      {"dummy season", &deaths, [&](UcmModelSpec& m) { m.irregular(M).level(M).slope(M).season(12, false, M); }},
      {"trigonometric season", &deaths, [&](UcmModelSpec& m) { m.irregular(M).level(M).slope(M).season(12, true, M); }},
      {"log air", &air, [&](UcmModelSpec& m) { m.irregular(M).level(M).slope(M).season(12, false, M); }},
      {"cycle", &nile, [&](UcmModelSpec& m) { m.irregular(M).level(M).cycle(1, M, M, M); }},
      {"ARMA irregular", &nile,
       [&](UcmModelSpec& m) {
         m.irregular(M).level(M);
         m.c.irregularP = m.c.irregularQ = 1;
         m.c.irregularArCoefficients = ar;
         m.c.irregularMaCoefficients = ma;
       }},
  };
  for (const Case& c : cases) {
    double logLik[2];
    for (int32_t method : {0, 2}) {
      UcmModelSpec m;
      c.build(m);
      ar[0] = ma[0] = M;
      UcmSeries series{int32_t(c.y->size()), c.y->data(), 0, nullptr};
      UcmFitOptions o;
      o.gradientMethod = method;
      o.iterationLimit = 200;
      UcmFitResult r;
      ASSERT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone) << c.name;
      logLik[method / 2] = r.logLik;
    }
    EXPECT_GE(logLik[1], logLik[0] - 1e-4) << c.name;
  }
}

TEST_F(UcmFitTest, DegenerateModels) {
  std::vector<double> nile = seriesValues("Nile");
  UcmSeries series{100, nile.data(), 0, nullptr};
  UcmFitOptions o;
  UcmFitResult r;
  UcmModelSpec fixed;
  fixed.irregular(15099, true).level(1469.1, true);
  ASSERT_EQ(ucmFit(&fixed.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
  EXPECT_NEAR(r.logLik, -632.5456, 5e-5);
  EXPECT_EQ(r.parameterCount, 0);
  EXPECT_EQ(r.fixedCount, 2);

  // The irregular alone has no state: its variance is the mean square of the series.
  UcmModelSpec white;
  white.irregular(kMissing);
  ASSERT_EQ(ucmFit(&white.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
  double ms = 0;
  for (double v : nile) ms += v * v / 100;
  EXPECT_NEAR(white.c.irregularVariance, ms, 1e-6 * ms);
  EXPECT_EQ(r.model->m, 0);

  // Thirteen diffuse elements and ten values.
  UcmModelSpec big;
  big.irregular(kMissing).level(kMissing).slope(kMissing).season(12, false, kMissing);
  UcmSeries shortSeries{10, nile.data(), 0, nullptr};
  EXPECT_EQ(ucmFit(&big.c, &shortSeries, &o, &session, host.pool(), &r), UcmFitStatus::kDiffuseNotCovered);
}

TEST_F(UcmFitTest, LogAirPassengersBasicStructuralModel) {
  std::vector<double> air = seriesValues("AirPassengers", true);
  UcmModelSpec m;
  m.irregular(kMissing).level(kMissing).slope(kMissing).season(12, false, kMissing);
  UcmSeries series{144, air.data(), 0, nullptr};
  UcmFitOptions o;
  o.iterationLimit = 200;
  UcmFitResult r;
  ASSERT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
  const auto& ref = reference()["air_bsm"];
  EXPECT_NEAR(m.c.irregularVariance, double(ref["params"][0]), 0.02 * double(ref["params"][0]));
  EXPECT_NEAR(m.c.levelVariance, double(ref["params"][1]), 0.02 * double(ref["params"][1]));
  EXPECT_LT(m.c.slopeVariance, 1e-7);
  EXPECT_NEAR(m.c.seasons[0].variance, double(ref["params"][3]), 0.02 * double(ref["params"][3]));
  // Our likelihood keeps the constant of the d = 13 diffuse elements.
  EXPECT_NEAR(r.logLik, double(ref["llf"]) + 13 * 0.91893853320467274, 1e-3);
}

// The fit record of log AirPassengers' basic structural model at statsmodels' estimates, all
// fixed: the log-likelihood of the diffuse phase (13 observations) and the generalised sum of
// squares equal statsmodels' (tests/ucm/data/make_fit_record_reference.py).
TEST_F(UcmFitTest, FitRecordDiffuseLikelihoodAndSumOfSquares) {
  std::vector<double> air = seriesValues("AirPassengers", true);
  const auto& p = reference()["air_bsm"]["params"];
  UcmModelSpec m;
  m.irregular(p[0], true).level(p[1], true).slope(p[2], true).season(12, false, p[3], true);
  UcmSeries series{144, air.data(), 0, nullptr};
  UcmFitOptions o;
  UcmFitResult r;
  ASSERT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
  EXPECT_NEAR(r.diffuseLogLik, -4.96981329958, 1e-8);
  EXPECT_NEAR(r.sumSquares, 131.005208037, 1e-7);
  EXPECT_EQ(r.cycleCount, 0);
}

// Standard errors judged relative to each parameter's own information. A smooth trend on the M1
// series YAB8 in its own unit has a slope variance of 7.9e8, whose second derivative (1.28e-17)
// is small only by its unit: it was refused as redundant, leaving the error missing. The peer's
// second derivative there gives 279326287 (tests/ucm/data/make_yab8_information_reference.py). A cycle
// whose variance is fixed at 0 leaves its damping and frequency without any information: those
// stay redundant.
TEST_F(UcmFitTest, StandardErrorsRelativeToEachParametersInformation) {
  std::vector<double> yab8 = {137598, 151945, 153433, 187552, 187981, 182672, 165506, 173459, 164732,
                              195228, 185486, 147233, 138699, 161490, 146948, 123541, 143073, 156122};
  {
    UcmModelSpec m;
    m.level(0, true).slope(kMissing);
    UcmSeries series{18, yab8.data(), 0, nullptr};
    UcmFitOptions o;
    UcmFitResult r;
    ASSERT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
    EXPECT_EQ(r.hessianStatus, UcmHessianStatus::kDone);
    ASSERT_EQ(r.parameterCount, 1);
    EXPECT_NEAR(r.estimates[0], 790054500.15, 1e-6 * 790054500.15);
    EXPECT_NEAR(r.standardErrors[0], 279326287, 1e-5 * 279326287);
  }
  {
    std::vector<double> nile = seriesValues("Nile");
    UcmModelSpec m;
    m.irregular(kMissing).level(kMissing).cycle(1, 0.8, 0.5, 0);
    m.cycles[0].fixedVariance = 1;
    UcmSeries series{100, nile.data(), 0, nullptr};
    UcmFitOptions o;
    UcmFitResult r;
    ASSERT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
    EXPECT_EQ(r.hessianStatus, UcmHessianStatus::kNullity);
    for (int32_t i = 0; i < r.parameterCount; ++i)
      EXPECT_EQ(numIsNonFinite(r.standardErrors[i]), r.kinds[i] == kUcmParamCycleDamping || r.kinds[i] == kUcmParamCycleFrequency) << r.kinds[i];
  }
}

// A local linear trend whose two-cycle model ends with both cycles' variances at 0 (series 8 of
// the bench's trends at seed 94, its 21st value x(1 + 3e-16)). Without their disturbances the
// stationary cycles are zero throughout: their damping and frequency take no part in the
// likelihood and are held with their variances, and the irregular keeps its standard error.
// Their rows of rounding once made the irregular's error missing, and the selection dropped it.
TEST_F(UcmFitTest, ACycleWithoutItsDisturbanceHoldsItsDampingAndFrequency) {
  std::vector<double> y = {
      99.517492
, 101.928481
, 100.546063
, 100.184673
, 99.423847
, 101.345544
, 100.313476
, 101.390334
,
      100.77126
, 99.365846
, 98.554609
, 100.454821
, 102.890254
, 102.273865
, 101.273618
, 102.774606
,
      102.377497
, 103.423233
, 100.58079
, 100.718484
, 104.44781500000003
, 101.293817
, 102.817687
,
      101.532851
, 102.255549
, 101.525096
, 104.181751
, 104.433086
, 102.787938
, 102.958784
, 102.259965
,
      106.138984
, 103.792833
, 102.9872
, 103.46267
, 104.242155
, 103.801144
, 101.354442
, 102.902877
,
      103.980947
, 102.289703
, 100.55123
, 101.498321
, 101.732735
, 99.71565
, 102.699656
, 100.401603
,
      99.324617
, 101.714929
, 101.114744
, 99.169446
, 100.004059
, 98.989505
, 101.37649
, 100.649193
,
      98.782412
, 97.659536
, 95.934859
, 96.196204
, 95.692133
, 95.545706
, 94.685808
, 94.426432
,
      91.928587
, 95.436742
, 94.557229
, 90.822537
, 91.719536
, 90.487119
, 89.542868
, 89.308983
,
      87.361723
, 87.415894
, 84.917564
, 84.346461
, 83.579884
, 84.561187
, 81.931771
, 83.43226
,
      80.409607
, 80.006001
, 81.034083
, 79.219804
, 77.634921};
  ASSERT_EQ(y.size(), 84u);
  UcmModelSpec m;
  m.irregular(kMissing).level(kMissing).slope(kMissing);
  m.cycle(1, kMissing, kMissing, kMissing).cycle(1, kMissing, kMissing, kMissing);
  UcmSeries series{84, y.data(), 0, nullptr};
  UcmFitOptions o;
  UcmFitResult r;
  ASSERT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
  double largest = 0;
  for (int32_t i = 0; i < r.parameterCount; ++i)
    if (r.kinds[i] == kUcmParamIrregular || r.kinds[i] == kUcmParamLevel || r.kinds[i] == kUcmParamSlope ||
        r.kinds[i] == kUcmParamCycleVariance)
      largest = std::fmax(largest, r.estimates[i]);
  int32_t cyclesAtZero = 0;
  for (int32_t i = 0; i < r.parameterCount; ++i) {
    if (r.kinds[i] == kUcmParamIrregular) {
      EXPECT_NEAR(r.estimates[i], 1.3635, 1e-3);
      EXPECT_NEAR(r.standardErrors[i], 0.224, 0.01);
    }
    if (r.kinds[i] == kUcmParamCycleVariance && r.estimates[i] < 1e-6 * largest) ++cyclesAtZero;
    if (r.kinds[i] == kUcmParamCycleDamping || r.kinds[i] == kUcmParamCycleFrequency) {
      EXPECT_TRUE(numIsNonFinite(r.standardErrors[i])) << r.kinds[i];
    }
  }
  EXPECT_EQ(cyclesAtZero, 2);
  EXPECT_EQ(r.hessianStatus, UcmHessianStatus::kDone);
}

// A cycle's period and its standard error: log lynx, level + damped cycle + irregular. The
// period's error by the delta method equals the one statsmodels' numerical Hessian of the
// log-likelihood gives at our estimates (the script above).
TEST_F(UcmFitTest, FitRecordCyclePeriodStandardError) {
  std::vector<double> lynx = seriesValues("lynx", true);
  UcmModelSpec m;
  m.level(kMissing).cycle(1, kMissing, kMissing, kMissing);
  UcmSeries series{114, lynx.data(), 0, nullptr};
  UcmFitOptions o;
  UcmFitResult r;
  ASSERT_EQ(ucmFit(&m.c, &series, &o, &session, host.pool(), &r), UcmFitStatus::kDone);
  ASSERT_EQ(r.cycleCount, 1);
  // Our estimates, given to the script: level 0.101196340134, cycle 0.0740564209894, frequency
  // 0.638282821982, damping 0.968651615727.
  EXPECT_NEAR(m.cycles[0].frequency, 0.638282821982, 1e-6);
  EXPECT_NEAR(r.cyclePeriods[0], 9.84388908927, 1e-5);
  EXPECT_NEAR(r.cyclePeriodStdErrs[0], 0.293107396935, 1e-4 * 0.2931);
}

}  // namespace
}  // namespace qtx::test
