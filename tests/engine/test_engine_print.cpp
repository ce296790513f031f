// The engine's printed tables and plots: the print and plot flags, confidence texts, the
// forecasts table's format option, result ranges, the unbiasedness test against an
// independent regression, the frequency axis, and recorded streams of every table kind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/eng_errorstats.h"
#include "engine/eng_userfunc.h"
#include "engine/output/eng_print.h"
#include "numeric/basics.h"
#include "numeric/dist.h"
#include "platform/output/objects.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using platform::output::Delivery;

// The path leads into the source tree, so an update run rewrites the files that are kept with the
// tests.
std::string golden(const char* name) { return std::string(test::sourceDir()) + "/tests/engine/data/" + name; }

// Compares with a golden file; QTX_UPDATE_GOLDEN=1 writes it instead.
void expectGolden(const std::string& text, const char* name) {
  // Setting the variable to whatever value, even an empty one, switches to writing. The function
  // then returns without comparing, so such a run proves nothing about the text.
  if (std::getenv("QTX_UPDATE_GOLDEN")) {
    std::ofstream(golden(name), std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, test::fileText(golden(name))) << "golden " << name;
}

// Digit i of the result is flag i, so a difference in a failed comparison gives the flag's number
// by its position.
std::string flags(const uint8_t* f, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += f[i] ? '1' : '0';
  return s;
}

// Checks how the requested flags are widened into the full set.
TEST(EnginePrintFlags, ExpansionTable) {
  struct Case {
    const char* what;
    std::vector<int> print, plot;
    const char* printAfter;  // flags 0..21
    const char* plotAfter;   // flags 0..20
  };
  // The last digit of each string stands for nothing to show. It is 1 in the plot string of the
  // cases that ask for no plot and in the print string of those that ask for no table. Asking for
  // states alone keeps its own flag but still counts as nothing to print.
  const Case cases[] = {
      // print-all: ten flags, not candidates, components, states, the two summaries, snapshot
      {"print all", {kPrAll}, {}, "1000011101100111100100", "000000000000000000001"},
      {"states only: nothing to print", {kPrStates}, {}, "0000000000001000000001", "000000000000000000001"},
      {"third range counts", {kPrRange3}, {}, "0001000000000000000000", "000000000000000000001"},
      // plot-all: every plot from models to forecasts-only but the correlation panel
      {"plot all", {}, {kPlAll}, "0000000000000000000001", "100111111011111111110"},
      {"basic", {}, {kPlBasic}, "0000000000000000000001", "010000001100000010000"},
      {"candidates alone", {}, {kPlCandidates}, "0000000000000000000001", "001000000000000000000"},
  };
  for (const Case& c : cases) {
    // A new session for each case keeps the flags of one from leaking into the next.
    OutputSession s{};
    for (int f : c.print) s.print[f] = 1;
    for (int f : c.plot) s.plot[f] = 1;
    etabOutputFlagsExpand(&s);
    EXPECT_EQ(flags(s.print, kPrintFlagCount), c.printAfter) << c.what;
    EXPECT_EQ(flags(s.plot, kPlotFlagCount), c.plotAfter) << c.what;
  }
  // A null session has to be accepted without a crash.
  etabOutputFlagsExpand(nullptr);
}

// Points the one Delivery object of the process at this fixture's two streams: listing gets the
// printed text and record the stream of calls. Both streams die with the fixture, so TearDown must
// unhook them first.
class EnginePrint : public test::SessionTest {
 protected:
  void SetUp() override {
    // The object outlives a single test, so it is reset before its settings are made.
    Delivery::instance().reset();
    Delivery::instance().setListing(&listing);
    Delivery::instance().setGraphics(true);
    Delivery::instance().setKeepDocuments(true);
    Delivery::instance().setRecorder(&record);
  }
  void TearDown() override {
    Delivery::instance().setListing(nullptr);
    Delivery::instance().setRecorder(nullptr);
    Delivery::instance().reset();
  }
  // Opens a session with the given flags inside a step.
  void open(OutputSession& s) {
    // The flags are widened first because the opening goes by them: with nothing to show it makes
    // no manager.
    etabOutputFlagsExpand(&s);
    etabSessionOpen(&s);
  }
  std::ostringstream listing;
  std::ostringstream record;
};

TEST_F(EnginePrint, SessionOpensOnlyWithSomethingToShowAndGraphicsOffClearsPlots) {
  EXPECT_EQ(host.runAsStep([&] {
    OutputSession none{};
    // States alone count as nothing to print, so the session must stay without a manager.
    none.print[kPrStates] = 1;
    open(none);
    EXPECT_EQ(none.manager, nullptr);

    Delivery::instance().setGraphics(false);
    OutputSession s{};
    s.print[kPrForecasts] = 1;
    s.plot[kPlBasic] = 1;
    s.plot[kPlAll] = 1;
    open(s);
    ASSERT_NE(s.manager, nullptr);
    // With graphics off the opening clears both plot requests and leaves just the digit for
    // nothing to plot, while the table keeps the session open.
    EXPECT_EQ(flags(s.plot, kPlotFlagCount), "000000000000000000001");
    etabSessionClose(&s);
    EXPECT_EQ(s.manager, nullptr);
    // Closing a session that is already closed must do no harm.
    etabSessionClose(&s);
  }), 0);
  // The comparison with false asserts that the text is there: a manager was recorded.
  EXPECT_EQ(record.str().find("manager#") == std::string::npos, false);
  EXPECT_NE(host.log().find("Graphics are off"), std::string::npos);
}

// The text is 100 x (1 - level), held between 1 and 99: 0.001 gives 99 and 0.999 gives 1. One
// digit is padded with a blank on the left. A missing or infinite level gives 95.
TEST(EnginePrintTexts, ConfidencePercent) {
  const struct {
    double level;
    const char* text;
  } cases[] = {{kMissing, "95"}, {0.001, "99"}, {0.5, "50"}, {0.999, " 1"}, {0.2, "80"},
               {0.05, "95"},     {0.95, " 5"},  {0.995, " 1"}, {INFINITY, "95"}};
  for (const auto& c : cases) {
    // The function fills two characters and no terminator, so the string below is built with an
    // explicit length.
    char out[2];
    etabConfidencePercent(c.level, out);
    EXPECT_EQ(std::string(out, 2), c.text) << c.level;
  }
}

TEST(EnginePrintTexts, FormatOption) {
  const double m = kMissing;
  const struct {
    std::vector<double> values;
    int option;
  } cases[] = {
      {{10, 523.25, 999999, m}, 4}, {{0.05, 0.02, -0.03}, 6},  {{12, 0.0005, 400}, 84}, {{12, -0.001}, 84},
      {{0}, 84},                    {{m, m}, 84},               {{1e10, 5}, 84},          {{5e9, 12}, 0},
      {{2e6, 12}, 3},               {{0.5, 0.2}, 5},            {{0.002}, 7},
  };
  for (const auto& c : cases) {
    // The function takes several columns at once, and the null ones are passed over.
    const double* v[4] = {c.values.data(), nullptr, nullptr, nullptr};
    EXPECT_EQ(etabFormatOption(v, 4, static_cast<int32_t>(c.values.size())), c.option) << c.values[0];
  }
}

// The weighted regression of actual on predicted solved from its normal equations, and the
// F test of intercept 0 and slope 1 from the restricted and unrestricted residual sums.
struct Reference {
  // n counts the pairs that could be used, not the points passed in, so the error degrees of
  // freedom are n - 2.
  double b0, b1, sse, f;
  int n;
};
// Works the regression out a second way, so that the engine's result is not checked against
// itself. The predictions must not all be equal, or det is 0, and more than two usable pairs are
// needed for f.
Reference reference(const std::vector<double>& a, const std::vector<double>& p, double discount) {
  // The normal equations subtract large sums that are nearly equal, so they are kept in long
  // double to leave enough digits for the tolerances of the test.
  long double sw = 0, sp = 0, sa = 0, spp = 0, spa = 0, w = 1;
  int n = 0;
  std::vector<long double> weights(a.size());
  // Runs from the newest point back, since the weights fall with age: with a discount of 0.5 three
  // points get 0.125, 0.25 and 0.5. The test and the decrement share one expression because k is
  // unsigned and cannot go below 0.
  for (size_t k = a.size(); k-- > 0;) {
    // The weight is taken down before the missing check, so a gap uses up its place and the older
    // points keep the weight their age calls for.
    w *= discount;
    weights[k] = w;
    if (numIsNonFinite(a[k]) || numIsNonFinite(p[k])) continue;
    ++n;
    sw += w;
    sp += w * p[k];
    sa += w * a[k];
    spp += w * p[k] * p[k];
    spa += w * p[k] * a[k];
  }
  const long double det = sw * spp - sp * sp;
  // b1 is declared before b0 because b0 is computed from it.
  const long double b1 = (sw * spa - sp * sa) / det, b0 = (sa - b1 * sp) / sw;
  long double sse = 0, restricted = 0;
  for (size_t k = 0; k < a.size(); ++k) {
    // The same pairs must be left out as in the sums above, or the residuals would not belong to
    // the fitted line.
    if (numIsNonFinite(a[k]) || numIsNonFinite(p[k])) continue;
    // e is the residual of the fitted line and d that of intercept 0 and slope 1, where the
    // prediction itself is the line.
    const long double e = a[k] - b0 - b1 * p[k], d = a[k] - p[k];
    sse += weights[k] * e * e;
    restricted += weights[k] * d * d;
  }
  // The two restrictions, on the intercept and on the slope, give the divisor 2 above. sse must
  // not be 0, so exact fits are tested elsewhere.
  const double f = static_cast<double>(((restricted - sse) / 2) / (sse / (n - 2)));
  return {static_cast<double>(b0), static_cast<double>(b1), static_cast<double>(sse), f, n};
}

TEST(EngineUnbiasedness, MatchesRestrictedAgainstUnrestrictedRegression) {
  // Without a fixture the session is a temporary, which lives until the whole expression has been
  // evaluated, long enough for the step.
  EXPECT_EQ(test::TestSession().runAsStep([] {
    // A fixed seed makes a failing round come back in the next run.
    std::mt19937 rng(25);
    std::uniform_real_distribution<double> u(0, 1);
    std::normal_distribution<double> z(0, 1);
    for (int round = 0; round < 40; ++round) {
      // Gives 5 to 64 points. Even with one pair made missing below, at least two error degrees of
      // freedom are left.
      const int n = 5 + static_cast<int>(u(rng) * 60);
      // One round in four has no discount, the others lie between 0.8 and 1.
      const double discount = round % 4 == 0 ? 1.0 : 0.8 + 0.2 * u(rng);
      // The remainders by 3 and by 5 vary intercept and slope independently. Rounds 0, 15 and 30
      // have neither a bias nor a wrong scale, so both sides of the hypothesis are drawn.
      const double bias = (round % 3) * 0.8, scale = 1 + 0.1 * (round % 5);
      std::vector<double> a(n), p(n);
      for (int i = 0; i < n; ++i) {
        p[i] = 50 + 10 * z(rng);
        a[i] = bias + scale * p[i] + 3 * z(rng);
      }
      if (round % 5 == 1) a[n / 2] = kMissing;  // a missing pair keeps the later weights
      UnbiasednessResult r{};
      const UnbiasednessStatus status = etabUnbiasednessTest(a.data(), p.data(), n, kMissing, discount, kMissing, &r);
      const Reference ref = reference(a, p, discount);
      // Goes by the order of the enumerators: the failures come before kNotRejected. On a failure
      // the lambda is left, since r would not be worth comparing.
      ASSERT_GE(status, UnbiasednessStatus::kNotRejected) << round;
      EXPECT_EQ(r.errorDf, ref.n - 2);
      EXPECT_NEAR(r.intercept[0], ref.b0, 1e-8 * (1 + std::fabs(ref.b0))) << round;
      EXPECT_NEAR(r.slope[0], ref.b1, 1e-9 * (1 + std::fabs(ref.b1))) << round;
      EXPECT_NEAR(r.sse, ref.sse, 1e-8 * ref.sse) << round;
      // F is a ratio of differences and loses more digits than the estimates, hence the wider
      // tolerance.
      EXPECT_NEAR(r.f, ref.f, 1e-7 * (1 + ref.f)) << round << " discount " << discount;
      EXPECT_NEAR(r.probF, distFProb(ref.f, 2, ref.n - 2), 1e-9) << round;
      // With the other settings left missing, the verdict falls at a probability of 0.01.
      EXPECT_EQ(status, r.probF < 0.01 ? UnbiasednessStatus::kRejected : UnbiasednessStatus::kNotRejected);
    }
  }), 0);
}

// Inputs for which the regression or its F test cannot be formed in full, with the status and
// fields that are left to the caller.
TEST(EngineUnbiasedness, DegenerateCases) {
  EXPECT_EQ(test::TestSession().runAsStep([] {
    UnbiasednessResult r{};
    // Predictions all zero: only the intercept is estimated and the hypothesis has no
    // degrees of freedom, so there is no probability and no verdict.
    const double a[5] = {1, 2, 4, 3, 5}, zero[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(etabUnbiasednessTest(a, zero, 5, kMissing, kMissing, kMissing, &r), UnbiasednessStatus::kNotRejected);
    EXPECT_EQ(r.hypothesisDf, 0);
    EXPECT_EQ(r.errorDf, 4);
    // With nothing but an intercept the estimate is the mean, (1 + 2 + 4 + 3 + 5) / 5 = 3, and
    // five points less one estimate leave 4 error degrees of freedom.
    EXPECT_NEAR(r.intercept[0], 3, 1e-12);
    EXPECT_TRUE(numIsMissing(r.probF));
    // Having no probability counts as not rejected and not as a failure.
    EXPECT_EQ(r.status, UnbiasednessStatus::kNotRejected);
    // Actual values all zero: slope 0, one hypothesis degree of freedom, no F.
    EXPECT_EQ(etabUnbiasednessTest(zero, a, 5, kMissing, kMissing, kMissing, &r), UnbiasednessStatus::kNotRejected);
    EXPECT_EQ(r.hypothesisDf, 1);
    EXPECT_EQ(r.slope[0], 0);
    EXPECT_TRUE(numIsMissing(r.f));
    EXPECT_EQ(etabUnbiasednessTest(zero, zero, 5, kMissing, kMissing, kMissing, &r), UnbiasednessStatus::kNotRejected);
    // Zeros predicted as zeros are a perfect match, so the slope is reported as 1, not as the 0 of
    // the case before.
    EXPECT_EQ(r.slope[0], 1.0);
    // Two usable pairs, a huge value, bad arguments.
    const double two[3] = {1, kMissing, 2};
    // The missing value leaves two pairs, and the two estimates use them both up.
    EXPECT_EQ(etabUnbiasednessTest(two, a, 3, kMissing, kMissing, kMissing, &r), UnbiasednessStatus::kNoDf);
    const double huge[3] = {1, 1e160, 2};
    // The square of 1e160 would be 1e320, beyond the range of a double.
    EXPECT_EQ(etabUnbiasednessTest(huge, a, 3, kMissing, kMissing, kMissing, &r), UnbiasednessStatus::kOverflow);
    // A discount must be above 0 and at most 1: both 0 and 1.5 are refused, while the test above
    // uses 1.0.
    EXPECT_EQ(etabUnbiasednessTest(a, a, 5, kMissing, 0.0, kMissing, &r), UnbiasednessStatus::kBadArgument);
    EXPECT_EQ(etabUnbiasednessTest(a, a, 5, kMissing, 1.5, kMissing, &r), UnbiasednessStatus::kBadArgument);
    EXPECT_EQ(etabUnbiasednessTest(nullptr, a, 5, kMissing, kMissing, kMissing, &r), UnbiasednessStatus::kBadArgument);
    // An exact fit: F cannot be formed and the forecasts count as biased.
    const double line[5] = {3, 5, 7, 9, 11}, x[5] = {1, 2, 3, 4, 5};
    // The line is 2x + 1 without a residual, so F would divide by 0. The probability is then set
    // to 0, which makes the verdict a rejection.
    EXPECT_EQ(etabUnbiasednessTest(line, x, 5, kMissing, kMissing, kMissing, &r), UnbiasednessStatus::kRejected);
    EXPECT_EQ(r.probF, 0);
  }), 0);
}

// Checks tick values and labels as the finished option texts, digit for digit.
TEST(EnginePrintTicks, FrequencyAndPiAxes) {
  EtabText256 values{}, labels{};
  double seasonal = 0;
  // For a series of 100 points with season 12 up to pi. The seasonal frequency becomes a tick of
  // its own.
  etabFrequencyTicks(100, 12, 3.141592653589793, &values, &labels, &seasonal);
  const std::string v(values.text, values.length), l(labels.text, labels.length);
  EXPECT_EQ(v.substr(0, 23), "0.000 0.286 0.524 0.857");
  EXPECT_EQ(v.substr(v.size() - 6), " 3.142");
  // A label is the period that belongs to the frequency, 2 pi / frequency: 0.286 gives 22, 0.524
  // gives 12 and 0.857 gives 7.3. Frequency 0 has no finite period and is labelled with the sign
  // for infinity.
  EXPECT_EQ(l.rfind("\"(*ESC*){unicode '221e'x}\" \"22\" \"12\" \"7.3\" \"", 0), 0u) << l;
  // 2 pi / 12, the frequency of one season.
  EXPECT_NEAR(seasonal, 0.5235987755982988, 1e-15);

  // n = 6: three ticks; a season above 52 below the first tick moves nothing.
  etabFrequencyTicks(6, 1, 3.141592653589793, &values, &labels, nullptr);
  EXPECT_EQ(std::string(values.text, values.length), "0.000 1.571 3.142");
  etabFrequencyTicks(200, 60, 3.141592653589793, &values, &labels, &seasonal);
  // The season's frequency, 2 pi / 60 = 0.105, is below the first tick at 0.286, and that tick
  // keeps its place.
  EXPECT_EQ(std::string(values.text, 11), "0.000 0.286");
  // No maximum, or a negative one, is pi.
  for (double bad : {0.0, -1.0, kMissing}) {
    etabFrequencyTicks(6, 1, bad, &values, &labels, nullptr);
    EXPECT_EQ(std::string(values.text, values.length), "0.000 1.571 3.142");
    etabPiTicks(bad, &values, &labels);
    // The ticks go in quarters of the maximum, here pi / 4 = 0.785. Unlike the frequency ticks,
    // this text begins with a blank.
    EXPECT_EQ(std::string(values.text, values.length), " 0.000 0.785 1.571 2.356 3.142");
  }
  etabPiTicks(3.141592653589793, &values, &labels);
  EXPECT_EQ(std::string(values.text, values.length), " 0.000 0.785 1.571 2.356 3.142");
  EXPECT_EQ(std::string(labels.text, labels.length),
            "\"0\" \"(*ESC*){unicode pi}/4\" \"(*ESC*){unicode pi}/2\" \"3(*ESC*){unicode pi}/4\" "
            "\"(*ESC*){unicode pi}\"");
  EXPECT_EQ(etabGcd(12, 18), 6);
  // With 0 as an argument the result is 0, not the other number as in the mathematical definition,
  // so callers must not divide by it unchecked.
  EXPECT_EQ(etabGcd(0, 5), 0);
  EXPECT_EQ(etabGcd(7, 7), 7);
}

TEST(EnginePrintTexts, SmoothingParameterNamesEndWithTheModel) {
  // The second argument counts the weights from 0, so this asks for the third weight of model code
  // 3. A result of 0 means that there is no name.
  EXPECT_EQ(etabSmoothingParameterName(3, 2), 1104);
  EXPECT_EQ(etabSmoothingParameterName(1, 1), 0);   // a second weight of SIMPLE has no name
  EXPECT_EQ(etabSmoothingParameterName(11, 1), 1105);
  EXPECT_EQ(etabSmoothingParameterName(8, 0), 0);   // not a smoothing code
  EXPECT_EQ(etabSmoothingParameterName(40, 0), 0);
}

// A series of 8 points: 6 fitted, 2 forecast.
struct Series {
  // The results attached to a session point into these arrays and are not copies, so a Series must
  // outlive the session that uses it.
  double time[8], actual[8], predicted[8], std[8], lower[8], upper[8], error[8];
  int32_t season[8];
  Series() {
    for (int i = 0; i < 8; ++i) {
      time[i] = -4017 + 31 * i;  // near the start of 1949, monthly
      // The last two points have no actual value, as in a real forecast, and the error below
      // follows the same rule.
      actual[i] = i < 6 ? 100 + 3 * i + (i % 2) : kMissing;
      predicted[i] = 101 + 3 * i;
      std[i] = 1.5 + 0.1 * i;
      // Limits of two standard errors on each side, so the band widens as std grows with i.
      lower[i] = predicted[i] - 2 * std[i];
      upper[i] = predicted[i] + 2 * std[i];
      error[i] = i < 6 ? actual[i] - predicted[i] : kMissing;
      season[i] = (i + 10) % 12;
    }
  }
};

// Fills in what the tables need about the series and is called after the session has been opened.
// Without timed there is no time ID, and the axes number the rows instead.
void settings(OutputSession& s, bool timed) {
  s.seasonLength = 12;
  s.back = 0;
  // Taking the field by auto& lets one lambda serve the name fields whatever their type. It stores
  // a length and no terminator, and the text must fit the field.
  auto text = [](auto& field, const char* t) {
    field.length = static_cast<int16_t>(std::strlen(t));
    std::memcpy(field.text, t, std::strlen(t));
  };
  if (timed) {
    text(s.idName, "date");
    text(s.idFormatName, "MONYY");
    s.idFormatWidth = 7;
    text(s.idFormatText, "MONYY7.");
  }
  text(s.varName, "sales");
  // Six fitted points and a lead of two make up the eight points of Series.
  s.fitCount = 6;
  s.seriesLead = 2;
}

// Writes each kind of table and compares its part of the recorded stream with a file of its own.
TEST_F(EnginePrint, RecordedTables) {
  Series x;
  std::string forecasts, estimates, fit, bias, plots;
  EXPECT_EQ(host.runAsStep([&] {
    OutputSession s{};
    for (int f : {kPrForecasts, kPrDetail, kPrEstimates, kPrFitStats, kPrBias}) s.print[f] = 1;
    for (int f : {kPlModels, kPlErrors, kPlPeriodogram, kPlForecasts}) s.plot[f] = 1;
    s.spectrumAlpha = 0.5;
    open(s);
    settings(s, true);
    etabSeriesResultsAttach(&s, 0.05, 8, x.time, x.season, x.actual, x.predicted, x.std, x.lower, x.upper, x.error, 0);
    // Emptied before each table so that the golden text holds just what the next call writes,
    // without the opening and the attaching.
    record.str("");
    etabForecastsWrite(&s, 6, 0);
    forecasts = record.str();

    record.str("");
    // The four numbers are the estimate, its standard error, their ratio and the probability: 0.4
    // / 0.05 = 8 and 0.001 / 0.01 = 0.1.
    const EtabEstimateRow rows[2] = {{"LEVEL", 5, "LEVEL WEIGHT", 12, {0.4, 0.05, 8, 0.0001}, 0, 0},
                                     {"TREND", 5, "TREND WEIGHT", 12, {0.001, 0.01, 0.1, 0.92}, 0, 0}};
    etabEstimatesWrite(&s, rows, 2, "ESMBEST", 7, 4);
    estimates = record.str();

    record.str("");
    FitStatisticsRecord st{};
    // Six observations less two parameters leave 4 degrees of freedom, and the mean square is 3 /
    // 6 = 0.5.
    st.dfe = 4;
    st.nobs = st.n = 6;
    st.nparms = 2;
    st.sse = 3;
    st.mse = 0.5;
    etabFitStatisticsWrite(&s, &st, 0);
    fit = record.str();

    record.str("");
    UnbiasednessResult r{};
    // Just the six fitted points go in, since the last two have no actual value.
    ASSERT_GE(etabUnbiasednessTest(x.actual, x.predicted, 6, kMissing, kMissing, kMissing, &r),
              UnbiasednessStatus::kNotRejected);
    etabBiasEstimatesWrite(&s, &r);
    etabTestUnbiasednessWrite(&s, &r);
    bias = record.str();

    record.str("");
    etabModelPlots(&s, 2, 3);
    etabForecastPlots(&s);
    plots = record.str();
    etabSessionClose(&s);
  }), 0);
  // The comparison waits until the step is over, which is why the texts were saved in strings
  // outside it.
  expectGolden(forecasts, "forecasts.record");
  expectGolden(estimates, "estimates.record");
  expectGolden(fit, "fitstatistics.record");
  expectGolden(bias, "unbiasedness.record");
  expectGolden(plots, "plots.record");
  // The listing is not emptied in between, so this file covers the tables together in the order of
  // writing.
  expectGolden(listing.str(), "tables.listing");
}

// The last value of a named dynamic or attribute in a recorded stream ("" when absent).
std::string dynamic(const std::string& record, const std::string& name) {
  // The value stands behind the next equals sign and ends at a blank: for NCompID, a record that
  // goes on with 287:3=3 gives "3". Searching from the end finds the latest value when the record
  // holds several.
  const std::string key = "311:66=\"" + name + "\" 287:";
  const size_t at = record.rfind(key);
  if (at == std::string::npos) return "";
  const size_t from = record.find('=', at + key.size()) + 1;
  // If no blank follows, the length becomes huge and substr stops at the end of the record.
  return record.substr(from, record.find(' ', from) - from);
}

TEST_F(EnginePrint, RangesAndForecastAxesStayInsideTheSeries) {
  Series x;
  EXPECT_EQ(host.runAsStep([&] {
    OutputSession s{};
    s.print[kPrForecasts] = s.print[kPrDetail] = 1;
    open(s);
    settings(s, false);
    // A lead beyond the points is cut to them; a fit count beyond them leaves nothing after.
    s.seriesLead = 12;
    s.fitCount = 10;
    // The final 2 leaves out the first two points of the series.
    etabSeriesResultsAttach(&s, 0.05, 8, x.time, nullptr, x.actual, x.predicted, x.std, x.lower, x.upper, x.error, 2);
    EXPECT_EQ(s.ranges[kRangeLead].count, 8);
    // The range points at the caller's own array and not at a copy.
    EXPECT_EQ(s.ranges[kRangeLead].actual, x.actual);
    EXPECT_EQ(s.ranges[kRangeFit].count, 8);
    // The fit already takes in all eight points, so none come after it.
    EXPECT_EQ(s.ranges[kRangeAfter].count, 0);
    // Without a time ID the axis numbers the rows written: from the first shown point.
    s.seriesLead = 2;
    s.fitCount = 6;
    // The ranges are worked out when the results are attached, so the new lead and fit count take
    // effect just with this second call.
    etabSeriesResultsAttach(&s, 0.05, 8, x.time, nullptr, x.actual, x.predicted, x.std, x.lower, x.upper, x.error, 2);
    record.str("");
    etabForecastsWrite(&s, 6, 0);
    // The numbers keep to the whole series: with two points left out the axis runs from 3 to 8,
    // not from 1 to 6.
    EXPECT_EQ(dynamic(record.str(), "First"), "3");
    EXPECT_EQ(dynamic(record.str(), "Last"), "8");
    EXPECT_EQ(dynamic(record.str(), "Horizon"), "6");
    EXPECT_NE(record.str().find("data#"), std::string::npos);
    // A candidate whose hold-out and back counts pass its points: no horizon.
    s.plot[kPlCandidates] = 1;
    s.ranges[kRangeCandidate] = s.ranges[kRangeWhole];
    s.candidateHoldout = 6;
    // 6 held out and 4 back make 10, more than the eight points, so the horizon is written as
    // missing.
    s.back = 4;
    record.str("");
    etabForecastsWrite(&s, 7, 1);
    EXPECT_EQ(dynamic(record.str(), "Horizon"), ".");
    // A range with no points builds nothing and hands back no graph data.
    s.ranges[kRangeFit].count = 0;
    // Plots were not asked for at the opening, so the flags are turned here by hand. The empty
    // record below then comes from the empty range and not from a plot that is switched off.
    s.plot[kPlModels] = 1;
    s.plot[kPlNothing] = 0;
    record.str("");
    etabModelPlots(&s, 1, 2);
    EXPECT_EQ(record.str(), "");
    etabSessionClose(&s);
  }), 0);
}

// The line of a recorded stream that holds a text ("" when none).
std::string lineWith(const std::string& record, const std::string& text) {
  // Takes the first line that holds the text, while dynamic() takes the last match. The first line
  // of the record has no line break before it and starts at 0.
  const size_t at = record.find(text);
  if (at == std::string::npos) return "";
  const size_t from = record.rfind('\n', at) == std::string::npos ? 0 : record.rfind('\n', at) + 1;
  return record.substr(from, record.find('\n', at) - from);
}

TEST_F(EnginePrint, VariableFactsGoWithTheGraphsOnlyWhenGraphicsAreOn) {
  Series x;
  // The same session is run with and without graphics, and the record is emptied so that each pass
  // is judged by itself.
  for (bool graphics : {true, false}) {
    Delivery::instance().setGraphics(graphics);
    record.str("");
    EXPECT_EQ(host.runAsStep([&] {
      OutputSession s{};
      s.print[kPrForecasts] = 1;
      s.plot[kPlModels] = 1;
      open(s);
      settings(s, true);
      s.observations = 6;
      s.seriesFirstTime = kMissing;  // a missing first time: only the last is a fact
      s.seriesLastTime = x.time[5];
      // Opens the group of the variable; the same call with 0 closes it again.
      etabVariableGroupOpen(&s, 1);
      EXPECT_EQ(s.variableFacts != nullptr, graphics);
      etabSeriesResultsAttach(&s, 0.05, 8, x.time, nullptr, x.actual, x.predicted, x.std, x.lower, x.upper, x.error, 0);
      etabModelPlots(&s, 1, 2);
      etabVariableGroupOpen(&s, 0);
      EXPECT_EQ(s.groupVariable, nullptr);
      // Closing the group a second time must be harmless.
      etabVariableGroupOpen(&s, 0);
      etabSessionClose(&s);
    }), 0);
    const std::string r = record.str();
    EXPECT_EQ(lineWith(r, "296:66=\"First\""), "");
    EXPECT_NE(lineWith(r, "296:66=\"Last\""), "");
    if (graphics) {
      EXPECT_NE(lineWith(r, "784:67=place -> 0 784:output#"), "") << r;
      // The line of the plot also refers to an output object, which is how the facts travel with
      // the graph.
      EXPECT_NE(lineWith(r, "\"ModelPlot\"").find(",output#"), std::string::npos) << lineWith(r, "\"ModelPlot\"");
    } else {
      EXPECT_EQ(r.find("784:67"), std::string::npos);
      EXPECT_EQ(lineWith(r, "\"ModelPlot\""), "");
    }
  }
}

// Follows an accumulator from single series through a group to the whole run, with a table printed
// at each level.
TEST_F(EnginePrint, PerformanceTables) {
  Series x;
  EXPECT_EQ(host.runAsStep([&] {
    OutputSession s{};
    s.print[kPrPerformance] = s.print[kPrPerfSummary] = 1;
    open(s);
    settings(s, true);
    s.back = 3;
    ErrorStatsAccumulator* a = nullptr;
    ASSERT_EQ(fitErrorStatsCreate(host.pool(), 1, 3, nullptr, &a), ErrorStatsStatus::kDone);
    (void)fitErrorStatsReset(a, 0, 1, 1);
    // Two series, each with three held-back points 3..5.
    for (int series = 0; series < 2; ++series) {
      (void)fitErrorStatsReset(a, 0, 0, 0);
      std::vector<double> forecast(x.predicted + 3, x.predicted + 6);
      // The second series is forecast 1 too high, so the two differ and the combined figures are
      // not just a repeat of one.
      for (double& f : forecast) f += series;
      // The second argument is the actual value just before the first held-back point.
      ASSERT_GE(fitErrorStatsAdd(a, x.actual[2], x.actual + 3, forecast.data(), x.lower + 3, x.upper + 3, 3, -1),
                ErrorStatsStatus::kDone);
      ASSERT_GE(fitErrorStatsFinishSeries(a), ErrorStatsStatus::kDone);
      etabSeriesResultsAttach(&s, 0.05, 6, x.time, nullptr, x.actual, x.predicted, x.std, x.lower, x.upper, x.error, 0);
      // Six points less three held back leave 3 in the fit. The ranges are made when the results
      // are attached, so the count is changed first and the same results are attached again.
      s.fitCount = 3;
      etabSeriesResultsAttach(&s, 0.05, 6, x.time, nullptr, x.actual, x.predicted, x.std, x.lower, x.upper, x.error, 0);
      etabPerformanceWrite(&s, a);
    }
    (void)fitErrorStatsCombine(a);
    std::memset(s.ranges, 0, sizeof s.ranges);  // no time axis at the group's end: numbered columns
    // Form 1 shows the group that has just been combined. Form 2 below shows the whole run and
    // therefore comes after fitErrorStatsFinish.
    etabPerformanceSummaryWrite(&s, a, 1);
    (void)fitErrorStatsFinish(a);
    etabPerformanceSummaryWrite(&s, a, 2);  // the Performance flag writes the overall form too
    s.back = 0;
    // The record cannot be emptied to prove that nothing is written, so it is compared with its
    // state before the call.
    const std::string before = record.str();
    etabPerformanceWrite(&s, a);  // no held-back points: no table
    EXPECT_EQ(record.str(), before);
    etabSessionClose(&s);
    // A percent cell of a value whose percent overflows is still shown.
    EXPECT_FALSE(platform::output::formatCell(1.7976931348623157e308, {"PERCENT8.3", 0, -1}).empty());
  }), 0);
  expectGolden(listing.str(), "performance.listing");
}

TEST_F(EnginePrint, ComponentTableAndPlot) {
  Series x;
  EXPECT_EQ(host.runAsStep([&] {
    OutputSession s{};
    s.print[kPrComponents] = 1;
    s.plot[kPlComponents] = 1;
    open(s);
    settings(s, true);
    s.observations = 6;
    // With a time ID: the horizon is the first point after the fit.
    etabComponentAttach(&s, "LEVEL", 5, nullptr, 0, "sales", 5, 0.05, 8, x.time, nullptr, x.predicted, nullptr,
                        nullptr, nullptr);
    // No label was given, so the component's name takes its place.
    EXPECT_EQ(std::string(s.component.label.text, s.component.label.length), "LEVEL");
    etabComponentEstimatesWrite(&s, 0);
    // The seventh point, -4017 + 31 x 6 = -3831, is the first without an observation.
    EXPECT_EQ(dynamic(record.str(), "Horizon"), std::to_string(static_cast<int>(x.time[6])));
    etabComponentPlot(&s);
    EXPECT_NE(lineWith(record.str(), "\"ComponentEstimatesPlot\""), "");
    // Without a time vector: numbered rows, the horizon one past the observations.
    etabComponentAttach(&s, "TREND", 5, "Trend", 5, "sales", 5, 0.05, 8, nullptr, x.actual, x.std, nullptr, nullptr,
                        nullptr);
    record.str("");
    etabComponentEstimatesWrite(&s, 0);
    EXPECT_EQ(dynamic(record.str(), "First"), "1");
    EXPECT_EQ(dynamic(record.str(), "Last"), "8");
    // Six observations put the horizon at row 7.
    EXPECT_EQ(dynamic(record.str(), "Horizon"), "7");
    // No points: no data object and no graph.
    etabComponentAttach(&s, "SEASON", 6, nullptr, 0, nullptr, 0, 0.05, 0, x.time, nullptr, x.predicted, nullptr,
                        nullptr, nullptr);
    record.str("");
    etabComponentPlot(&s);
    EXPECT_EQ(record.str(), "");
    etabSessionClose(&s);
  }), 0);
  expectGolden(listing.str(), "components.listing");
}

// Checks that the bands of a stacked plot lie on top of each other and end at the prediction.
TEST_F(EnginePrint, StackedComponentsAddUp) {
  EXPECT_EQ(host.runAsStep([&] {
    OutputSession s{};
    s.plot[kPlComponents] = 1;
    open(s);
    settings(s, false);
    s.observations = 2;
    s.fitCount = 2;
    const double predicted[2] = {2.5, 1.5};
    etabSeriesResultsAttach(&s, 0.05, 2, nullptr, nullptr, nullptr, predicted, nullptr, nullptr, nullptr, nullptr, 0);
    etabStackedComponentsCreate(&s, 1, host.pool(), 4);
    // The first component is longer than the stack: it is cut to the stack's two points.
    const double a[3] = {3, 3, 7}, b[2] = {-1, -2}, first[2] = {-2, kMissing};
    etabComponentAttach(&s, "MA", 2, nullptr, 0, nullptr, 0, 0.05, 3, nullptr, nullptr, a, nullptr, nullptr, nullptr);
    record.str("");
    // A component has to be attached before its row is written, since the row is made from the
    // component that is attached at the time.
    etabStackedComponentsRow(&s);
    etabComponentAttach(&s, "MB", 2, nullptr, 0, nullptr, 0, 0.05, 2, nullptr, nullptr, b, nullptr, nullptr, nullptr);
    etabStackedComponentsRow(&s);
    etabStackedComponentsClose(&s);
    const std::string rows = record.str();
    EXPECT_NE(rows.find("row 1 0 3 \"MA\""), std::string::npos) << rows;
    // A negative component comes down from the top of the stack: 3 - 1 = 2, so its band runs from
    // 2 to 3.
    EXPECT_NE(rows.find("row 1 2 3 \"MB\""), std::string::npos) << rows;
    // The last band closes the gap between the stack and the prediction: from 2 up to 2.5 at the
    // first point and from 3 - 2 = 1 up to 1.5 at the second.
    EXPECT_NE(rows.find("row 1 2 2.5 \"sales\""), std::string::npos) << rows;
    EXPECT_NE(rows.find("row 2 1 1.5 \"sales\""), std::string::npos) << rows;
    // The third value of the first component, 7, must not bring in a third point.
    EXPECT_EQ(rows.find("row 3"), std::string::npos) << rows;
    record.str("");
    etabStackedComponentPlot(&s);
    // Three bands are announced: the two components and the one that leads to the prediction.
    EXPECT_NE(record.str().find("287:66=\"sales(_ALL_)\" 311:66=\"NCompID\" 287:3=3"), std::string::npos) << record.str();
    // A first component below zero: its band runs from 0 down.
    etabStackedComponentsCreate(&s, 1, host.pool(), 4);
    etabComponentAttach(&s, "MA", 2, nullptr, 0, nullptr, 0, 0.05, 2, nullptr, nullptr, first, nullptr, nullptr,
                        nullptr);
    record.str("");
    etabStackedComponentsRow(&s);
    EXPECT_NE(record.str().find("row 1 0 -2 \"MA\""), std::string::npos) << record.str();
    // A missing value adds nothing, so the band has no height.
    EXPECT_NE(record.str().find("row 2 0 0 \"MA\""), std::string::npos) << record.str();
    etabSessionClose(&s);
  }), 0);
}

// The run's facts, estimates with lags and shifts, and a combination's components stacked up
// to its predictions, through the report into headless chromium.
TEST_F(EnginePrint, NewTablesRenderInHeadlessBrowser) {
  EXPECT_EQ(host.runAsStep([&] {
    OutputSession s{};
    s.print[kPrAll] = 1;
    s.print[kPrComponents] = 1;
    s.plot[kPlComponents] = 1;
    open(s);
    settings(s, true);
    s.lead = 2;
    // Days since the start of 1960, each the first of a month, from January to August 1990.
    // months[5] is 1 June, which the page has to show as JUN1990.
    const double jan1990 = 10958, months[8] = {10958, 10989, 11017, 11048, 11078, 11109, 11139, 11170};
    etabDataSetFacts(&s, "WORK.SALES", 10, "Monthly sales", 13, "MONTH", 5, jan1990, months[5]);
    const EtabEstimateRow rows[2] = {{"MA", 2, "MA1_1", 5, {0.4, 0.08, 5.0, 0.0001}, 1, 0},
                                     {"MA", 2, "MA2_1", 5, {0.55, 0.08, 6.6, 0.0001}, 12, 0}};
    etabEstimatesWrite(&s, rows, 2, "AIRLINE", 7, 2);
    s.observations = 6;
    // The two components add up to the prediction at each point: 4 + 6 = 10 at the first and 7 +
    // 10 = 17 at the last.
    const double predicted[8] = {10, 11, 12, 13, 14, 15, 16, 17}, a[8] = {4, 4, 5, 5, 6, 6, 7, 7},
                 b[8] = {6, 7, 7, 8, 8, 9, 9, 10};
    etabSeriesResultsAttach(&s, 0.05, 8, months, nullptr, nullptr, predicted, nullptr, nullptr, nullptr, nullptr, 0);
    etabStackedComponentsCreate(&s, 1, host.pool(), 6);
    // Both names have six letters, so the loop can pass one fixed length.
    for (const auto& [name, values] : {std::pair<const char*, const double*>{"SIMPLE", a}, {"LINEAR", b}}) {
      etabComponentAttach(&s, name, 6, nullptr, 0, "sales", 5, 0.05, 8, months, nullptr, values, nullptr, nullptr,
                          nullptr);
      etabComponentEstimatesWrite(&s, 0);
      etabComponentPlot(&s);
      etabStackedComponentsRow(&s);
    }
    // The stack is closed before it is plotted, so that its last band is there.
    etabStackedComponentsClose(&s);
    etabStackedComponentPlot(&s);
    etabSessionClose(&s);
  }), 0) << host.log();
  const test::BrowserView view = test::viewReportInBrowser("qtx-engine-browser");
  // A missing browser makes the test fail instead of being skipped.
  ASSERT_TRUE(view.available) << "chromium is not installed: scripts/setup installs it";
  ASSERT_TRUE(view.why.empty()) << view.why;
  for (const char* text : {"Input Data Set", "WORK.SALES", "JUN1990", "Shift", "MA2_1", "Component Estimates",
                           "Components of sales", "sales(_ALL_)"})
    EXPECT_NE(view.dom.find(text), std::string::npos) << text;
  size_t graphs = 0;
  // Each graph is an svg element of the page. The search goes on one character behind the last hit
  // so that it does not find the same one again.
  for (size_t at = view.dom.find("<svg"); at != std::string::npos; at = view.dom.find("<svg", at + 1)) ++graphs;
  // One plot for each of the two components and one for the stack.
  EXPECT_GE(graphs, 3u);
  EXPECT_TRUE(view.drawn) << view.sizes;
}

// Through qtx into headless chromium: the Demands and Stocking tables and graphs of a
// combination whose member is a demand model, and the line naming a chosen model under its
// estimates.
TEST(EnginePrintPage, DemandCombinationAndChosenModelRender) {
  namespace fs = std::filesystem;
  // The process number in the name keeps test runs that go on at the same time out of each other's
  // folder. What an earlier process of the same number left is removed first.
  const fs::path dir = fs::temp_directory_path() / ("qtx-demand-page-" + std::to_string(getpid()));
  fs::remove_all(dir);
  const fs::path programs = fs::path(test::sourceDir()) / "tests/programs";
  fs::create_directories(dir);
  fs::copy(programs / "data", dir / "data", fs::copy_options::recursive);
  fs::copy(programs / "models", dir / "models", fs::copy_options::recursive);
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the program is run.
  std::ofstream(dir / "p.qtx") << "LIBRARY d \"" << (dir / "data").string() << "\";\nLIBRARY m \""
                               << (dir / "models").string() << "\";\n"
                               "PROC RARUZERIR DATA=d.coal LEAD=4 MODELREPOSITORY=m GLOBALSELECTION=IDMCOMBLIST "
                               "PRINT=FORECASTS PLOT=(FORECASTS MODELS);\n"
                               "ID date INTERVAL=QTR; FORECAST disasters; RUN;\n"
                               "PROC RARUZERIR DATA=d.air LEAD=12 PRINT=ESTIMATES;\n"
                               "ID date INTERVAL=MONTH; FORECAST value; RUN;\n";
  const fs::path report = dir / "report.html";
  // Runs the program as a user would. When it fails, the text of out.txt is shown as the reason.
  ASSERT_EQ(test::runQtxInFolder(dir), 0) << test::fileText(dir / "out.txt");
  const test::BrowserView view = test::viewInBrowser(report, dir);
  ASSERT_TRUE(view.available) << "chromium is not installed: scripts/setup installs it";
  ASSERT_TRUE(view.why.empty()) << view.why;
  for (const char* text : {"Demands", "Stocking", "Stock Level", "0.7816492", "1.78164921", "Demand Intervals",
                           "Stocking Level", "Model ESMBEST: Winters Method (Multiplicative), fitted to LOG(value)"})
    EXPECT_NE(view.dom.find(text), std::string::npos) << text;
  // No interval or size forecasts in a combination's Demands table.
  EXPECT_EQ(view.dom.find("Predicted Interval"), std::string::npos);
  size_t graphs = 0;
  for (size_t at = view.dom.find("<svg"); at != std::string::npos; at = view.dom.find("<svg", at + 1)) ++graphs;
  EXPECT_GE(graphs, 7u);
  EXPECT_TRUE(view.drawn) << view.sizes;
  // A failed ASSERT above returns before this line, so the folder then stays behind for a look.
  // The environment variable keeps it after a good run too.
  if (!std::getenv("QTX_KEEP_BROWSER_FILES")) fs::remove_all(dir);
}

TEST_F(EnginePrint, FunctionsTable) {
  // The entries start zeroed, and the lambda below copies characters without a terminator, so
  // readers must go by the lengths.
  UserFunctionEntry f[2]{};
  auto fill = [](UserFunctionEntry& e, const char* name, const char* label, int32_t usage, double seconds,
                 int32_t calls) {
    e.nameLength = static_cast<uint16_t>(std::strlen(name));
    std::memcpy(e.name, name, e.nameLength);
    e.labelLength = static_cast<uint16_t>(std::strlen(label));
    std::memcpy(e.label, label, e.labelLength);
    e.usage = usage;
    e.seconds = seconds;
    e.calls = calls;
  };
  fill(f[0], "naive", "QUALIFIR.naive(actual[*], predict[*])", 1, 0.5, 4);
  fill(f[1], "drift", "QUALIFIR.drift(actual[*], predict[*])", -1, 0, 0);  // no kind, never called
  EXPECT_EQ(host.runAsStep([&] {
    OutputSession s{};
    s.print[kPrAll] = 1;
    open(s);
    etabFunctionsWrite(&s);  // nothing attached: no table
    // The session is given the array itself, which has to last until the table is written.
    etabTimingAttach(&s, f, 2);
    etabFunctionsWrite(&s);
    etabSessionClose(&s);
  }), 0);
  // Nothing is emptied in this test, so the golden record also covers the opening and closing of
  // the session.
  expectGolden(record.str(), "functions.record");
  expectGolden(listing.str(), "functions.listing");
}

// Guards against a summary that keeps the size of its first group.
TEST_F(EnginePrint, ForecastSummaryOfALaterGroupWithALongerLead) {
  Series x;
  EXPECT_EQ(host.runAsStep([&] {
    OutputSession s{};
    s.print[kPrSummary] = s.print[kPrDetail] = 1;
    // The summary takes its block of cells from this pool.
    s.pool = host.pool();
    open(s);
    settings(s, false);
    // The first group: lead 2.
    s.lead = 2;
    // lead sets how many horizon cells the group's rows have, so it must be set before the table
    // is created. seriesLead tells how many of them a series can fill.
    etabForecastSummaryCreate(&s, 5);
    etabSeriesResultsAttach(&s, 0.05, 8, x.time, nullptr, x.actual, x.predicted, x.std, x.lower, x.upper, x.error, 0);
    etabForecastSummaryRow(&s);
    etabForecastSummaryClose(&s);
    // The next group forecasts 5 ahead: its rows fill 5 horizon cells of its own block; the
    // range of a series with fewer points than the lead leaves the last cells missing.
    s.lead = 5;
    s.seriesLead = 5;
    etabForecastSummaryCreate(&s, 5);
    etabSeriesResultsAttach(&s, 0.05, 8, x.time, nullptr, x.actual, x.predicted, x.std, x.lower, x.upper, x.error, 0);
    etabForecastSummaryRow(&s);
    // Three forecasts in a table made for five leave the last two cells missing. The results are
    // attached again because the range is fixed at that moment.
    s.seriesLead = 3;
    etabSeriesResultsAttach(&s, 0.05, 8, x.time, nullptr, x.actual, x.predicted, x.std, x.lower, x.upper, x.error, 0);
    etabForecastSummaryRow(&s);
    etabForecastSummaryClose(&s);
    // Lead 0: no table.
    s.lead = 0;
    record.str("");
    etabForecastSummaryCreate(&s, 5);
    // With no horizon there are no cells to show, so creating the summary writes nothing.
    EXPECT_EQ(record.str(), "");
    etabSessionClose(&s);
  }), 0);
  expectGolden(listing.str(), "summary.listing");
}

}  // namespace
}  // namespace qtx
