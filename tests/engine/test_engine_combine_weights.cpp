// The weights of a combination on an eight-period fixture: the averaging methods against hand
// computation, the regression methods against R (data/combine_weights.R: lm and quadprog).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/eng_combine.h"
#include "numeric/basics.h"

namespace {

using qtx::CombineWeightInput;

const double y[] = {10, 12, 11, 15, 14, 17, 16, 19};
// Errors: p1 +-1 with one 0 (SSE 7), p2 +-1 (SSE 8), p3 mostly +-2 (SSE 29).
const double p1[] = {9, 12, 12, 14, 15, 16, 17, 18};
const double p2[] = {11, 11, 10, 16, 13, 18, 15, 20};
const double p3[] = {12, 11, 13, 13, 16, 15, 18, 17};

CombineWeightInput fixture(int32_t method, const qtx::CombinationOptions* options = nullptr) {
  CombineWeightInput in;
  in.method = method;
  in.options = options;
  in.actual = y;
  in.predicted = {p1, p2, p3};
  in.parameters = {1, 2, 0};
  in.n = 8;
  return in;
}

void expectWeights(const CombineWeightInput& in, const std::vector<double>& want, double tol) {
  std::vector<double> w;
  int32_t bad = -1;
  ASSERT_EQ(qtx::engCombineWeights(in, &w, &bad), qtx::CombineStatus::kDone);
  ASSERT_EQ(w.size(), want.size());
  for (size_t k = 0; k < w.size(); ++k) EXPECT_NEAR(w[k], want[k], tol) << "member " << k;
}

TEST(CombineWeights, AveragingMethodsByHand) {
  expectWeights(fixture(qtx::kWeightAverage), {1 / 3.0, 1 / 3.0, 1 / 3.0}, 1e-15);
  // Inverse RMSE: 1/sqrt(7/8), 1, 1/sqrt(29/8).
  const double r1 = std::sqrt(8 / 7.0), r2 = 1, r3 = std::sqrt(8 / 29.0), s = r1 + r2 + r3;
  expectWeights(fixture(qtx::kWeightRmse), {r1 / s, r2 / s, r3 / s}, 1e-14);
  // Ranks: best 3, then 2, worst 1.
  expectWeights(fixture(qtx::kWeightRank), {0.5, 1 / 3.0, 1 / 6.0}, 1e-15);
  CombineWeightInput user = fixture(qtx::kWeightUserDef);
  user.user = {1, 3, 0};
  expectWeights(user, {0.25, 0.75, 0}, 1e-15);
}

TEST(CombineWeights, AiccWeightsAndTheirSelection) {
  // AICc = n ln(SSE/n) + 2k + 2k(k+1)/(n-k-1) with n 8 and k 1, 2, 0.
  const double a1 = 8 * std::log(7 / 8.0) + 2 + 4 / 6.0, a2 = 4 + 12 / 5.0, a3 = 8 * std::log(29 / 8.0);
  const double e1 = 1, e2 = std::exp(-0.5 * (a2 - a1)), e3 = std::exp(-0.5 * (a3 - a1));
  qtx::AiccOptions aicc{0, qtx::kMissing, 1.0};
  qtx::CombinationOptions options{};
  options.methodOptions = &aicc;
  options.methodOptionsKind = qtx::kMethodOptionsAicc;
  expectWeights(fixture(qtx::kWeightAicc, &options), {e1 / (e1 + e2 + e3), e2 / (e1 + e2 + e3), e3 / (e1 + e2 + e3)},
                1e-14);
  aicc = {3, 2, 1.0};  // BESTN=2
  expectWeights(fixture(qtx::kWeightAicc, &options), {e1 / (e1 + e2), e2 / (e1 + e2), 0}, 1e-14);
  aicc = {2, 34, 1.0};  // BESTPCT=34: ceil(1.02) members
  expectWeights(fixture(qtx::kWeightAicc, &options), {e1 / (e1 + e2), e2 / (e1 + e2), 0}, 1e-14);
  aicc = {1, 0.05, 1.0};  // ABSWGT=0.05 drops the third (about 0.001), keeps the second (about 0.083)
  expectWeights(fixture(qtx::kWeightAicc, &options), {e1 / (e1 + e2), e2 / (e1 + e2), 0}, 1e-14);
  aicc = {0, qtx::kMissing, 2.0};  // lambda 2 squares the relative likelihoods
  const double s = 1 + e2 * e2 + e3 * e3;
  expectWeights(fixture(qtx::kWeightAicc, &options), {1 / s, e2 * e2 / s, e3 * e3 / s}, 1e-14);
}

TEST(CombineWeights, RegressionMethodsAgainstR) {
  expectWeights(fixture(qtx::kWeightOls), {0.573035455398853, 0.473462608801915, -0.0423765060073654}, 1e-12);
  expectWeights(fixture(qtx::kWeightErls), {0.562642369020501, 0.476082004555809, -0.0387243735763099}, 1e-12);
  expectWeights(fixture(qtx::kWeightNrls), {0.522842533653349, 0.480934989043093, 0}, 1e-12);
  expectWeights(fixture(qtx::kWeightNerls), {0.517241379310349, 0.482758620689651, 0}, 1e-12);
}

TEST(CombineWeights, UnusableInputIsRefused) {
  std::vector<double> w;
  int32_t bad = -1;
  CombineWeightInput user = fixture(qtx::kWeightUserDef);
  user.user = {1, -1, 1};
  EXPECT_EQ(qtx::engCombineWeights(user, &w, &bad), qtx::CombineStatus::kWeightUnusable);
  EXPECT_EQ(bad, 1);
  user.user = {1, qtx::kMissing, 1};
  EXPECT_EQ(qtx::engCombineWeights(user, &w, &bad), qtx::CombineStatus::kWeightUnusable);
  user.user = {0, 0, 0};
  EXPECT_EQ(qtx::engCombineWeights(user, &w, &bad), qtx::CombineStatus::kNotEstimated);
  // Two complete periods cannot fit three regression weights; a missing actual value or
  // prediction removes the period.
  const double gap[] = {qtx::kMissing, 12, qtx::kMissing, qtx::kMissing, 14, qtx::kMissing, qtx::kMissing, qtx::kMissing};
  CombineWeightInput few = fixture(qtx::kWeightOls);
  few.actual = gap;
  EXPECT_EQ(qtx::engCombineWeights(few, &w, &bad), qtx::CombineStatus::kNotEstimated);
  // Two identical members make the normal equations singular.
  CombineWeightInput twin = fixture(qtx::kWeightOls);
  twin.predicted = {p1, p1};
  EXPECT_EQ(qtx::engCombineWeights(twin, &w, &bad), qtx::CombineStatus::kNotEstimated);
  qtx::LadOptions unknown{-1, 0};
  qtx::CombinationOptions options{};
  options.methodOptions = &unknown;
  options.methodOptionsKind = qtx::kMethodOptionsLad;
  EXPECT_EQ(qtx::engCombineWeights(fixture(qtx::kWeightLad, &options), &w, &bad), qtx::CombineStatus::kNotProvided);
}

}  // namespace

namespace {

// R (data/combine_weights.R): with p1 the best member, p2 gives one-sided p-values 1.0578e-4
// (HLN) and 1.1231e-6 (OLS), p3 0.762 and 0.770. Levels on both sides of each p-value.
TEST(CombineEncompass, TestsAgainstR) {
  struct Case {
    int32_t test;
    double alpha;
    std::vector<uint8_t> keep;
  } cases[] = {
      {1, 0.05, {1, 1, 0}}, {1, 1.1e-4, {1, 1, 0}}, {1, 1.0e-4, {1, 0, 0}},
      {2, 0.05, {1, 1, 0}}, {2, 1.2e-6, {1, 1, 0}}, {2, 1.1e-6, {1, 0, 0}},
      {0, 0.05, {1, 1, 1}}, {1, 0.8, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> keep;
    ASSERT_EQ(qtx::engCombineEncompass(fixture(0), c.test, c.alpha, &keep), qtx::CombineStatus::kDone);
    EXPECT_EQ(keep, c.keep) << "test " << c.test << " alpha " << c.alpha;
  }
  std::vector<uint8_t> keep;
  EXPECT_EQ(qtx::engCombineEncompass(fixture(0), 3, 0.05, &keep), qtx::CombineStatus::kNotProvided);
}

}  // namespace

namespace {

// Least absolute and least largest errors against quantreg and lpSolve (data/combine_lad.R).
TEST(CombineWeights, LadAgainstR) {
  static const double ly[] = {10.3, 12.1, 11.7, 15.2, 14.4, 17.9, 16.1, 19.6, 18.2, 21.5};
  static const double q1[] = {9.8, 12.6, 12.3, 14.1, 15.3, 16.6, 17.2, 18.4, 19.7, 20.1};
  static const double q2[] = {11.1, 11.4, 10.2, 16.3, 13.1, 18.8, 15.4, 20.9, 17.1, 22.6};
  struct Case {
    int32_t objType, errType;
    std::vector<double> want;
  } cases[] = {
      {0, 0, {0.536514336917563, 0.468413978494623}},
      {0, 1, {0.536514336917563, 0.468413978494624}},
      {0, 2, {0.550401978973408, 0.456400742115027}},
      // LINF against lpSolve's minimax fits.
      {1, 0, {0.556872188074268, 0.442494138521004}},
      {1, 1, {0.589764962126166, 0.409427521863467}},
      {1, 2, {0.738222004777998, 0.242927446973192}},
  };
  for (const Case& c : cases) {
    qtx::LadOptions lad{c.objType, c.errType};
    qtx::CombinationOptions options{};
    options.methodOptions = &lad;
    options.methodOptionsKind = qtx::kMethodOptionsLad;
    CombineWeightInput in;
    in.method = qtx::kWeightLad;
    in.options = &options;
    in.actual = ly;
    in.predicted = {q1, q2};
    in.n = 10;
    SCOPED_TRACE(c.objType * 10 + c.errType);
    expectWeights(in, c.want, c.objType == 0 ? 1e-12 : 1e-10);  // lpSolve's own precision
  }
}

}  // namespace
