// Choice of the components.
#include <cmath>

#include "numeric/basics.h"
#include "numeric/fit.h"
#include "tests/ucm/ucm_support.h"
#include "ucm/ucm_fit.h"
#include "ucm/ucm_optimizer.h"
#include "ucm/ucm_select.h"

namespace qtx::test {
namespace {

TEST(UcmSelect, ComponentTest) {
  struct Case {
    double e, s, level;
    UcmTestStatus result;
    int32_t decision;
  } cases[] = {
      {4, 1, 0.05, UcmTestStatus::kDone, 1},            // t^2 = 16: p far below the level, keep
      {1, 1, 0.05, UcmTestStatus::kDone, 2},            // p = 0.317, drop
      {0, 1, 0.05, UcmTestStatus::kDone, 2},            // p = 1
      {1, 0, 0.05, UcmTestStatus::kNoPValue, 0},            // no standard error: no p-value
      {kMissing, 1, 0.05, UcmTestStatus::kNoPValue, 0},
      {1, 1, 0.5, UcmTestStatus::kDone, 1},             // the level decides
  };
  for (const Case& c : cases) {
    int32_t decision = -1;
    EXPECT_EQ(ucmComponentTest(c.e, c.s, c.level, &decision), c.result) << c.e << " " << c.s;
    EXPECT_EQ(decision, c.decision) << c.e << " " << c.s;
  }
}

// Hand values of the mixture sum_k C(q, k) 2^-q P(chi2_k > r) from the closed tails
// P(chi2_1 > r) = erfc(sqrt(r/2)), P(chi2_2 > r) = exp(-r/2),
// P(chi2_3 > r) = erfc(sqrt(r/2)) + sqrt(2r/pi) exp(-r/2), P(chi2_4 > r) = exp(-r/2)(1 + r/2).
TEST(UcmSelect, BoundaryPValueIsTheChiSquareMixture) {
  struct Case {
    double r;
    int32_t q;
    double p;
  } cases[] = {
      {2.705543454095404, 1, 0.05},  // half the one-degree tail: its 10% point gives 5%
      {4.0, 1, 0.022750131948179198},
      {4.0, 2, 0.05658395275733237},
      {4.0, 3, 0.100496346418503},
      {4.0, 4, 0.1528671952819619},
      {10.8, 1, 0.0005075004735565338},
      {10.8, 2, 0.0016366457092097002},
      {10.8, 3, 0.003681593353184352},
      {10.8, 4, 0.006968600756377487},
      {0.0, 2, 1.0},   // no gain: the point mass at 0 counts
      {-1e-9, 3, 1.0},  // a rounding loss too
  };
  for (const Case& c : cases)
    EXPECT_NEAR(ucmBoundaryPValue(c.r, c.q), c.p, 1e-12 * c.p) << c.r << " " << c.q;
  EXPECT_TRUE(numIsMissing(ucmBoundaryPValue(std::nan(""), 2)));
  EXPECT_TRUE(numIsMissing(ucmBoundaryPValue(INFINITY, 1)));
  EXPECT_TRUE(numIsMissing(ucmBoundaryPValue(4.0, 0)));  // nothing tested
}

// Values read to 12 significant digits, decimal and correctly rounded: a value and its copy
// changed in the last bits read alike at every scale; missing values and 0 stay.
TEST(UcmSelect, SelectionDigits) {
  struct Case {
    double value, read;
  } cases[] = {
      {1.23456789012345, 1.23456789012},  {-98765.4321098765, -98765.4321099},
      {101.483145, 101.483145},           {4.5e-300, 4.5e-300},
      {0.0, 0.0},                         {123456789012345.0, 123456789012000.0},
  };
  for (const Case& c : cases) {
    double v[2] = {c.value, c.value * (1 + 3e-16)};
    ucmSelectionDigits(v, 2);
    EXPECT_EQ(v[0], c.read) << c.value;
    EXPECT_EQ(v[1], c.read) << c.value;
  }
  double gap = kMissing;
  ucmSelectionDigits(&gap, 1);
  EXPECT_TRUE(numIsMissing(gap));
}

class UcmSelectTest : public SessionTest {
 protected:
  OptimizerSession session{};
  void TearDown() override { ucmOptimizerRelease(&session); }
};

TEST_F(UcmSelectTest, SwitchesFromARequest) {
  UcmComponentRequest r{1, 1, 1, 1, 0, 1, 2};
  UcmComponentSettings c{};
  ASSERT_EQ(ucmSwitchesFromRequest(&r, &c, host.pool(), 12, 0, false), UcmSelectStatus::kDone);
  EXPECT_EQ(c.slopeOn, 0);  // only for long series
  EXPECT_EQ(c.seasons[0].length, 12);
  EXPECT_EQ(c.seasons[0].trigonometric, 1);
  EXPECT_TRUE(numIsMissing(c.seasons[0].variance));
  EXPECT_EQ(c.cycleCount, 2);
  EXPECT_EQ(c.cycles[1].stationary, 1);
  EXPECT_TRUE(numIsMissing(c.cycles[1].frequency));
  EXPECT_EQ(c.arStationary, 1);
  // Decisions carried to other switches with their values reset.
  UcmComponentSettings t{};
  ASSERT_EQ(ucmSwitchesFromRequest(&r, &t, host.pool(), 12, 0, true), UcmSelectStatus::kDone);
  c.levelFixedVariance = 1;
  c.levelVariance = 3;
  c.seasons[0].variance = 2;
  // One of the two cycles kept, deterministic at a fixed period.
  c.cycleCount = 1;
  c.cycles[0].fixedFrequency = c.cycles[0].fixedVariance = 1;
  c.cycles[0].frequency = 0.5;
  c.cycles[0].variance = 0;
  c.cycles[0].dampingFactor = 0.9;
  ucmComponentSwitchesCopy(&t, &c);
  EXPECT_EQ(t.slopeOn, 0);
  EXPECT_EQ(t.levelVariance, 0.0);
  EXPECT_TRUE(numIsMissing(t.seasons[0].variance));
  // The cycle asked for but dropped stays out; the kept one keeps its fixed period.
  EXPECT_EQ(t.cycleCount, 1);
  EXPECT_EQ(t.cycles[0].frequency, 0.5);
  EXPECT_EQ(t.cycles[0].variance, 0.0);
  EXPECT_TRUE(numIsMissing(t.cycles[0].dampingFactor));
  // An irregular fixed above 0 keeps its value: it is the decision, not an estimate.
  c.irregularFixedVariance = 1;
  c.irregularVariance = 2.5e-9;
  ucmComponentSwitchesCopy(&t, &c);
  EXPECT_EQ(t.irregularFixedVariance, 1);
  EXPECT_EQ(t.irregularVariance, 2.5e-9);
}

TEST_F(UcmSelectTest, LogAirPassengersWithHoldOut) {
  std::vector<double> air = seriesValues("AirPassengers");
  UcmComponentRequest r{1, 1, 1, 0, 0, 1, 0};
  TransformChoice log{1, 0.0, 2};
  UcmSelectionResult out;
  // The mean absolute percent error over the hold-out.
  ASSERT_EQ(ucmSelectComponents(air.data(), 144, 12, &log, &r, 12, 0.05, true, kFitMape, &session, host.pool(), &out), 0);
  EXPECT_EQ(out.ucmStatus, 0);
  ASSERT_TRUE(out.model);
  EXPECT_TRUE(out.model->levelOn);
  EXPECT_EQ(out.model->seasonCount, 1);
  EXPECT_EQ(out.forecast.lead, 12);
  EXPECT_FALSE(numIsNonFinite(out.statistic));
  EXPECT_GT(out.statistic, 0.0);
  EXPECT_LT(out.statistic, 20.0);
  for (int t = 0; t < 12; ++t) EXPECT_GT(out.forecast.predicted[132 + t], 300.0);
  // The model chosen: a random walk level, a slope kept but without variance (fixed at 0) and a
  // stochastic season, whose hold-out MAPE is about 3.5 percent.
  EXPECT_TRUE(out.model->irregularOn);
  EXPECT_FALSE(out.model->levelFixedVariance);
  EXPECT_GT(out.model->levelVariance, 0.0);
  EXPECT_TRUE(out.model->slopeOn);
  EXPECT_TRUE(out.model->slopeFixedVariance);
  EXPECT_EQ(out.model->slopeVariance, 0.0);
  EXPECT_FALSE(out.model->seasons[0].fixedVariance);
  EXPECT_NEAR(out.statistic, 3.49, 0.01);
}

// The selection does not see a value's last bits, and an outlying last value takes no part in
// the choice: a copy with one value nudged, and one with its last value four times its level, get the same
// fits as the series as it is (the last value missing) to the last bit.
TEST_F(UcmSelectTest, ReadsNeitherLastBitsNorAnOutlyingLastValue) {
  std::vector<double> nile = seriesValues("Nile");
  std::vector<double> nudged = nile, high = nile, gap = nile;
  nudged[20] *= 1 + 3e-16;
  ASSERT_NE(nudged[20], nile[20]);
  high[99] *= 4;  // 8 robust deviations above the other changes, on the logarithms too
  gap[99] = kMissing;
  UcmComponentRequest r{1, 1, 1, 0, 0, 0, 2};
  auto select = [&](const std::vector<double>& y, UcmSelectionResult* out) {
    ASSERT_EQ(ucmSelectComponents(y.data(), 100, 0, nullptr, &r, 1, 0.05, true, kFitRmse, &session, host.pool(), out),
              0);
    ASSERT_TRUE(out->model);
  };
  UcmSelectionResult base, a, b, c;
  select(nile, &base);
  select(nudged, &a);
  EXPECT_EQ(a.fit.logLik, base.fit.logLik);
  EXPECT_EQ(a.model->irregularOn, base.model->irregularOn);
  EXPECT_EQ(a.model->cycleCount, base.model->cycleCount);
  select(high, &b);
  select(gap, &c);
  EXPECT_EQ(b.fit.logLik, c.fit.logLik);
  EXPECT_EQ(b.model->irregularOn, c.model->irregularOn);
  EXPECT_EQ(b.model->slopeOn, c.model->slopeOn);
  EXPECT_EQ(b.model->levelFixedVariance, c.model->levelFixedVariance);
}

TEST_F(UcmSelectTest, DependentLagIsTestedLikeAComponent) {
  std::vector<double> nile = seriesValues("Nile");
  UcmComponentRequest r{1, 1, 0, 0, 1, 0, 0};
  UcmSelectionResult out;
  ASSERT_EQ(ucmSelectComponents(nile.data(), 100, 0, nullptr, &r, 1, 0.05, false, kFitMape, &session, host.pool(), &out),
            0);
  ASSERT_TRUE(out.model);
  EXPECT_TRUE(out.model->irregularOn);
  // The lag is kept, and carries a fixed coefficient; beside it the level's variance is dropped
  // (fixed at 0): a mean the lag reverts to.
  EXPECT_EQ(out.model->depLagsOn, 1);
  EXPECT_EQ(out.model->depLagsFixedCoefficients, 1);
  EXPECT_TRUE(out.model->levelOn);
  EXPECT_TRUE(out.model->levelFixedVariance);
  EXPECT_EQ(out.model->levelVariance, 0.0);
  EXPECT_FALSE(numIsNonFinite(out.statistic));
}

// The Nile's drop after 1898 as an event, a column of noise as an input: the event is kept,
// the input goes; the final model carries the event into its hold-out forecast.
TEST_F(UcmSelectTest, RegressorScreeningAndInclusion) {
  std::vector<double> nile = seriesValues("Nile");
  std::vector<double> step(100), noise(100), flat(100, 1.0);
  for (int t = 0; t < 100; ++t) {
    step[t] = t >= 28 ? 1.0 : 0.0;
    noise[t] = std::sin(t * 12.9898) * 43758.5453 - std::floor(std::sin(t * 12.9898) * 43758.5453) - 0.5;
  }
  auto candidate = [](const double* column, int required, int sign) {
    UcmRegressorCandidate c{};
    c.column = column;
    c.required = required;
    c.sign = sign;
    c.mark = '1';
    return c;
  };
  using enum UcmCandidateStatus;
  struct Case {
    int eventSign, inputRequired;
    char eventMark, inputMark;
    UcmCandidateStatus eventStatus, inputStatus;
  } cases[] = {
      {0, 0, '1', '0', kKept, kNotSignificant},       // the step kept, the noise not significant
      {1, 0, '0', '0', kWrongSign, kNotSignificant},  // the step's drop has the wrong sign for a positive event
      {0, 1, '1', '1', kKept, kNotSignificant},       // a required input stays despite its test
  };
  for (const Case& c : cases) {
    UcmRegressorCandidate events[] = {candidate(step.data(), 2, c.eventSign)};
    UcmRegressorCandidate inputs[] = {candidate(noise.data(), c.inputRequired, 0)};
    int32_t order[2] = {-1, -1};
    int32_t kept = -1;
    ASSERT_EQ(ucmRegressorFirstPass(nile.data(), 100, 10, nullptr, events, 1, inputs, 1, 1, 0.05, false, nullptr,
                                    &session, host.pool(), order, &kept),
              UcmSelectStatus::kDone);
    EXPECT_EQ(events[0].mark, c.eventMark) << c.eventSign;
    EXPECT_EQ(events[0].status, candidateCode(c.eventStatus)) << c.eventSign;
    EXPECT_EQ(inputs[0].mark, c.inputMark) << c.inputRequired;
    if (c.inputRequired == 0) {
      EXPECT_EQ(inputs[0].status, candidateCode(c.inputStatus));
    }
    EXPECT_EQ(kept, (c.eventMark == '1') + (c.inputMark == '1'));
    if (c.eventMark == '1') {
      EXPECT_EQ(order[0], 0);
    }
  }
  // The kept event in the final model.
  UcmRegressorCandidate event = candidate(step.data(), 2, 0);
  UcmRegressorCandidate* regs[] = {&event};
  UcmComponentRequest r{1, 1, 0, 0, 0, 0, 0};
  UcmSelectionResult out;
  ASSERT_EQ(ucmSelectComponents(nile.data(), 100, 10, nullptr, &r, 1, 0.05, false, kFitMape, &session, host.pool(), &out,
                                regs, 1),
            0);
  EXPECT_EQ(out.model->regressorCount, 1);
  EXPECT_EQ(out.fit.tests.regressorCount, 1);
  EXPECT_LT(out.fit.tests.regressors[0].value, -200);
  EXPECT_EQ(out.forecast.lead, 10);
  EXPECT_LT(out.statistic, 30.0);
  EXPECT_EQ(event.mark, '1');

  // Asked to be positive, the drop is removed after the final estimation, and the result is
  // that of the model without it.
  event.sign = 1;
  ASSERT_EQ(ucmSelectComponents(nile.data(), 100, 10, nullptr, &r, 1, 0.05, false, kFitMape, &session, host.pool(), &out,
                                regs, 1),
            0);
  EXPECT_EQ(event.mark, '0');
  EXPECT_EQ(event.status, candidateCode(UcmCandidateStatus::kWrongSign));
  EXPECT_EQ(out.model->regressorCount, 0);
  EXPECT_EQ(out.fit.tests.regressorCount, 0);
  EXPECT_FALSE(numIsNonFinite(out.statistic));

  // The selection passes test the inputs again on the final estimates: a required one found
  // insignificant there stays (marked so), as it does in the screening.
  UcmRegressorCandidate e2 = candidate(step.data(), 2, 0), in2 = candidate(noise.data(), 1, 0);
  UcmRegressorCandidate* both[] = {&e2, &in2};
  UcmSelectionPasses passes;
  passes.mode = 7;
  passes.eventCount = 1;
  ASSERT_EQ(ucmSelectComponents(nile.data(), 100, 10, nullptr, &r, 1, 0.05, false, kFitMape, &session, host.pool(),
                                &out, both, 2, &passes),
            0);
  EXPECT_EQ(e2.mark, '1');
  EXPECT_EQ(in2.mark, '1');
  EXPECT_EQ(in2.status, candidateCode(UcmCandidateStatus::kNotSignificant));
  EXPECT_EQ(out.model->regressorCount, 2);
  EXPECT_EQ(out.forecast.lead, 10);
}

TEST_F(UcmSelectTest, ShortSeriesFallsBackToSimplerModels) {
  // Six values cannot carry a season of 12: the season is dropped and the rest estimated.
  std::vector<double> y = {3, 5, 4, 6, 5, 7};
  UcmComponentRequest r{1, 1, 0, 0, 0, 1, 0};
  UcmSelectionResult out;
  int32_t result = ucmSelectComponents(y.data(), 6, 0, nullptr, &r, 12, 0.05, false, kFitMape, &session, host.pool(), &out);
  EXPECT_EQ(out.ucmStatus == 0, result == 0);
  // Left: a fixed level (its variance dropped to 0) and the irregular, whose variance is the
  // sample variance 10 / 5 = 2 (one value goes to the diffuse level). The one-step predictions
  // are the running means 3, 4, 4, 4.5, 4.6: MAPE (40 + 0 + 33.33 + 10 + 34.29) / 5 = 23.5238.
  ASSERT_EQ(result, 0);
  ASSERT_TRUE(out.model);
  EXPECT_EQ(out.model->seasonCount, 0);
  EXPECT_TRUE(out.model->irregularOn);
  EXPECT_TRUE(out.model->levelOn);
  EXPECT_TRUE(out.model->levelFixedVariance);
  EXPECT_EQ(out.model->levelVariance, 0.0);
  EXPECT_NEAR(out.model->irregularVariance, 2.0, 1e-4);
  EXPECT_NEAR(out.statistic, 23.52381, 1e-4);
  // Nothing can be estimated from a constant series.
  std::vector<double> flat(8, 2.0);
  EXPECT_EQ(ucmSelectComponents(flat.data(), 8, 0, nullptr, &r, 12, 0.05, false, kFitMape, &session, host.pool(), &out), 1);
  EXPECT_EQ(out.ucmStatus, 1);
}

// A 12-month pattern without noise, alone and on an exact trend: every variance estimates at 0,
// a free irregular too. The season (and the slope) stay with variance 0, the irregular's is
// fixed at a part in 10^10 of the series' variance, and the hold-out forecast is the pattern's
// exact continuation.
TEST_F(UcmSelectTest, SeriesFitExactlyKeepsItsDeterministicComponents) {
  const double pattern[12] = {3, -1, 4, 1, -5, 9, -2, 6, -5, 3, -5, -8};
  UcmComponentRequest r{1, 1, 1, 0, 0, 1, 0};
  for (double slope : {0.0, 0.5}) {
    SCOPED_TRACE(slope);
    std::vector<double> y(84);
    for (int t = 0; t < 84; ++t) y[t] = 100 + slope * t + pattern[t % 12];
    double mean = 0, variance = 0;
    for (int t = 0; t < 72; ++t) mean += y[t] / 72;
    for (int t = 0; t < 72; ++t) variance += (y[t] - mean) * (y[t] - mean) / 71;
    UcmSelectionResult out;
    ASSERT_EQ(ucmSelectComponents(y.data(), 84, 12, nullptr, &r, 12, 0.05, true, kFitRmse, &session, host.pool(), &out),
              0);
    ASSERT_TRUE(out.model);
    const UcmComponentSettings& m = *out.model;
    EXPECT_TRUE(m.levelOn && m.levelFixedVariance);
    EXPECT_EQ(m.levelVariance, 0.0);
    EXPECT_EQ(m.slopeOn, slope > 0);
    ASSERT_EQ(m.seasonCount, 1);
    EXPECT_EQ(m.seasons[0].fixedVariance, 1);
    EXPECT_EQ(m.seasons[0].variance, 0.0);
    EXPECT_TRUE(m.irregularOn && m.irregularFixedVariance);
    EXPECT_NEAR(m.irregularVariance, 1e-10 * variance, 1e-20);
    EXPECT_EQ(out.exactIrregular, m.irregularVariance);
    for (int t = 72; t < 84; ++t) EXPECT_NEAR(out.forecast.predicted[t], y[t], 1e-9) << t;
    EXPECT_LT(out.statistic, 1e-9);
  }
}

// Counts the optimiser's set-ups and makes those from number failFrom on refuse, so that the
// last estimations of a selection fail.
struct SetupFault {
  static inline int32_t (*real)(OptimizerInterface*) = nullptr;
  static inline int calls = 0, failFrom = 0;
  static int32_t setup(OptimizerInterface* iface) {
    return ++calls >= failFrom && failFrom > 0 ? 1 : real(iface);
  }
};

// A selection whose last estimation fails is a failure, never a forecast from values no fit
// gave: the final estimation (and its retry without the season), or the estimation afresh of
// the model the selection passes leave. Log AirPassengers keeps a stochastic level and season, so
// these estimations have variances to search.
TEST_F(UcmSelectTest, FailedLastEstimationIsTheSelectionsFailure) {
  std::vector<double> air = seriesValues("AirPassengers");
  std::vector<double> noise(144);
  for (int t = 0; t < 144; ++t)
    noise[t] = std::sin(t * 12.9898) * 43758.5453 - std::floor(std::sin(t * 12.9898) * 43758.5453) - 0.5;
  ASSERT_EQ(ucmOptimizerLoad(&session), UcmBridgeStatus::kLoaded);
  OptimizerOps* const original = session.iface.ops;
  OptimizerOps ops = *original;
  SetupFault::real = ops.setup;
  ops.setup = &SetupFault::setup;
  session.iface.ops = &ops;
  struct Restore {
    OptimizerSession& s;
    OptimizerOps* ops;
    ~Restore() { s.iface.ops = ops; }
  } restore{session, original};
  UcmComponentRequest r{1, 1, 1, 0, 0, 1, 0};
  TransformChoice log{1, 0.0, 2};
  UcmSelectionPasses passes;
  passes.mode = 7;
  for (bool withInput : {false, true}) {
    SCOPED_TRACE(withInput ? "selection passes" : "final estimation");
    auto select = [&](int failFrom, UcmSelectionResult* out) {
      UcmRegressorCandidate in{};
      in.column = noise.data();
      in.required = 1;  // kept, so that the passes run and leave it
      in.mark = '1';
      UcmRegressorCandidate* regs[] = {&in};
      SetupFault::calls = 0;
      SetupFault::failFrom = failFrom;
      return ucmSelectComponents(air.data(), 144, 12, &log, &r, 12, 0.05, true, kFitMape, &session, host.pool(), out,
                                 withInput ? regs : nullptr, withInput ? 1 : 0, withInput ? &passes : nullptr);
    };
    UcmSelectionResult good, bad;
    ASSERT_EQ(select(0, &good), 0);
    const int total = SetupFault::calls;
    ASSERT_GT(total, 1);
    EXPECT_FALSE(numIsMissing(good.statistic));
    EXPECT_EQ(select(total, &bad), selectionCode(UcmFitStatus::kBridgeFailed));
    EXPECT_EQ(bad.ucmStatus, selectionCode(UcmFitStatus::kBridgeFailed));
  }
}

}  // namespace
}  // namespace qtx::test
