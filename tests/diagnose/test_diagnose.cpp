// The steps of the diagnosis of a series that need no reader: the seasonality decision and the
// choice of the smoothing model (checked on the example's series against a peer), and the
// message filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "diagnose/diag_internal.h"
#include "numeric/basics.h"
#include "numeric/fit.h"
#include "platform/formats/dates.h"
#include "spec/esm_spec.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

// Runs the body as one step of a live host, floating-point traps on.
void underStep(const std::function<void()>& body) {
  test::TestSession host;
  EXPECT_EQ(host.runAsStep(body), 0) << host.log();
}

std::map<std::string, std::vector<double>> monthlySeries() {
  std::map<std::string, std::vector<double>> series;
  std::istringstream in(test::fileText(std::string(test::sourceDir()) + "/tests/programs/data/monthly.csv"));
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    size_t a = line.find(','), b = line.rfind(',');
    series[line.substr(0, a)].push_back(std::stod(line.substr(b + 1)));
  }
  return series;
}

// A run state holding what the smoothing step reads, over one series in buffer 1.
struct SmoothingRun {
  std::unique_ptr<DiagRunState> run = std::make_unique<DiagRunState>();
  SmoothingOptions smoothing{kEsmBest, 0.05, kFitRmse, 0};
  TransformControl transform{};
  std::vector<double> y;

  SmoothingRun(std::vector<double> values, int32_t season, int32_t code = kEsmBest) : y(std::move(values)) {
    std::memset(static_cast<void*>(run.get()), 0, sizeof(DiagRunState));
    zintParse("MONTH", 5, &run->interval);
    smoothing.selectionCode = code;
    run->smoothing = &smoothing;
    run->transform = &transform;
    run->criterion = kFitRmse;
    run->sigLevel = 0.05;
    run->seasonLength = season;
    run->seriesBuffers[0] = y.data();
    DiagSeriesOutcome* out = diagOutcome(run.get());
    *out = DiagSeriesOutcome{};
    out->length = static_cast<int32_t>(y.size());
    out->workingSeason = season;
    out->longSeries = 1;
    out->transformOption = 2;
  }
  DiagStepStatus choose(int32_t transformCode) {
    const double jan1949 = static_cast<double>(platform::dates::daysFromCivil(1949, 1, 1));
    return diagSeasonalityTest(run.get(), transformCode, jan1949);
  }
};

// The example's series are seasonal; on AirPassengers the multiplicative Winters model has the
// smallest RMSE, as statsmodels finds (tests/diagnose/data/peer_smoothing.py: WINTERS 10.53,
// ADDWINTERS 12.24, SEASONAL 14.16).
// EXTREME=: only a value shown to lie past three standard errors is set aside; a missing
// prediction or standard error (a start-up period, a failed back-transform) keeps it.
TEST(DiagSmoothing, ExtremeValuesNeedAPredictionAndAStandardError) {
  struct Case {
    double value, predicted, stdErr;
    bool extreme;
  } cases[] = {
      {10.0, 0.0, 3.0, true},  {-10.0, 0.0, 3.0, true},  {9.0, 0.0, 3.0, false},      {10.0, 0.0, kMissing, false},
      {10.0, kMissing, 3.0, false}, {kMissing, 0.0, 3.0, false}, {1e300, 0.0, kMissing, false}, {0.5, 0.0, 0.0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(diagValueIsExtreme(c.value, c.predicted, c.stdErr), c.extreme) << c.value << " " << c.predicted << " " << c.stdErr;
}

TEST(DiagSmoothing, ExampleSeriesAreSeasonalAndAirPassengersGetsWinters) {
  underStep([&] {
    for (auto& [name, y] : monthlySeries()) {
      SmoothingRun s(y, 12);
      ASSERT_EQ(s.choose(0), DiagStepStatus::kDone) << name;
      const DiagSeriesOutcome* out = diagOutcome(s.run.get());
      EXPECT_EQ(out->seasonalDecision, kEsmBestS) << name;
      EXPECT_EQ(out->esmCandidateCount, 3) << name;
      EXPECT_EQ(out->esmCandidates[0], kEsmSeasonal);
      // The chosen model has the best of the three scores.
      for (int32_t j = 0; j < 3; ++j) EXPECT_LE(out->esmStatistic, out->esmScores[j]) << name;
      if (name == "AirPassengers") {
        EXPECT_EQ(out->esmChosen, kEsmWinters);
        EXPECT_NEAR(out->esmStatistic, 10.53, 1.5);
        EXPECT_LT(out->esmScores[2], out->esmScores[1]);
        EXPECT_LT(out->esmScores[1], out->esmScores[0]);
      }
    }
  });
}

// Which candidates are fitted: the selection code, the working season and the series length.
TEST(DiagSmoothing, CandidateListsFollowCodeSeasonAndLength) {
  underStep([&] {
    const std::vector<double> air = monthlySeries()["AirPassengers"];
    struct Case {
      int32_t code, season, longSeries;
      int32_t decision, count, first;
    } cases[] = {
        {kEsmBestN, 12, 1, kEsmBestN, 3, kEsmSimple},    // non-seasonal models only, no test
        {kEsmBestS, 12, 0, kEsmBestS, 1, kEsmSeasonal},  // short series: the seasonal model alone
        {kEsmBestS, 1, 1, kEsmBestN, 3, kEsmSimple},     // a working season of 1 is never seasonal
        {kEsmBest, 12, 0, kEsmBestS, 1, kEsmSeasonal},
    };
    for (const Case& c : cases) {
      SmoothingRun s(air, c.season, c.code);
      diagOutcome(s.run.get())->longSeries = c.longSeries;
      ASSERT_EQ(s.choose(0), DiagStepStatus::kDone);
      const DiagSeriesOutcome* out = diagOutcome(s.run.get());
      EXPECT_EQ(out->seasonalDecision, c.decision) << c.code << " " << c.season;
      EXPECT_EQ(out->esmCandidateCount, c.count) << c.code << " " << c.season;
      EXPECT_EQ(out->esmCandidates[0], c.first);
      bool listed = false;
      for (int32_t j = 0; j < out->esmCandidateCount; ++j) listed = listed || out->esmChosen == out->esmCandidates[j];
      EXPECT_TRUE(listed);
    }
  });
}

// A series without a season: white noise around a level gets the non-seasonal list.
TEST(DiagSmoothing, NoiseIsNotSeasonal) {
  underStep([&] {
    std::vector<double> y;
    uint32_t state = 12345;
    for (int i = 0; i < 96; ++i) {
      state = state * 1103515245u + 12345u;
      y.push_back(50.0 + static_cast<double>((state >> 16) % 1000) / 100.0);
    }
    SmoothingRun s(y, 12);
    ASSERT_EQ(s.choose(0), DiagStepStatus::kDone);
    EXPECT_EQ(diagOutcome(s.run.get())->seasonalDecision, kEsmBestN);
    EXPECT_EQ(diagOutcome(s.run.get())->esmCandidates[0], kEsmSimple);
    EXPECT_EQ(diagOutcome(s.run.get())->esmCandidateCount, 3);
  });
}

// A "not seasonal" verdict that one value makes (USAccDeaths with its last month doubled), or that a series of fewer than three seasons gets while it repeats itself a season
// later (two years and a half of a monthly wave), sets the seasonal candidates beside the others;
// the noise series' verdict stands with its three.
TEST(DiagSmoothing, FragileVerdictsCompareBothKinds) {
  underStep([&] {
    const std::vector<double> deaths = monthlySeries()["USAccDeaths"];
    std::vector<double> wave;
    uint32_t state = 2024;
    for (int i = 0; i < 30; ++i) {
      state = state * 1103515245u + 12345u;
      const double noise = static_cast<double>((state >> 16) % 1000) / 50.0 - 10.0;
      wave.push_back(100.0 + 0.5 * i + 12.0 * std::sin(i * 3.14159265358979 / 6.0) + noise);
    }
    struct Case {
      const char* name;
      std::vector<double> y;
    };
    std::vector<Case> cases = {{"doubled", deaths}, {"short wave", wave}};
    cases[0].y.back() *= 2;
    for (const Case& c : cases) {
      SmoothingRun s(c.y, 12);
      ASSERT_EQ(s.choose(0), DiagStepStatus::kDone) << c.name;
      const DiagSeriesOutcome* out = diagOutcome(s.run.get());
      EXPECT_EQ(out->seasonalDecision, kEsmBestN) << c.name;
      ASSERT_EQ(out->esmCandidateCount, 6) << c.name;
      EXPECT_EQ(out->esmCandidates[0], kEsmSimple) << c.name;
      EXPECT_EQ(out->esmCandidates[3], kEsmSeasonal) << c.name;
      bool seasonal = false;
      for (int32_t j = 3; j < 6; ++j) seasonal = seasonal || out->esmChosen == out->esmCandidates[j];
      EXPECT_TRUE(seasonal) << c.name << " chose " << out->esmChosen;
    }
  });
}

// Automatic transformation: the untransformed and the log candidates are compared, and the
// chosen model carries the transform of its list.
TEST(DiagSmoothing, AutomaticTransformComparesWithLog) {
  underStep([&] {
    SmoothingRun s(monthlySeries()["AirPassengers"], 12);
    ASSERT_EQ(s.choose(kTransformAuto), DiagStepStatus::kDone);
    const DiagSeriesOutcome* out = diagOutcome(s.run.get());
    ASSERT_EQ(out->esmCandidateCount, 6);
    int32_t best = 0;
    for (int32_t j = 1; j < 6; ++j)
      if (fitIsBetter(out->esmScores[best], out->esmScores[j], kFitRmse) > 0) best = j;
    EXPECT_EQ(out->esmChosen, out->esmCandidates[best]);
    EXPECT_EQ(out->esmTransform, best >= 3 ? kTransformLog : kTransformNone);
    EXPECT_DOUBLE_EQ(out->esmStatistic, out->esmScores[best]);
  });
}

// Too few values for any candidate: the selection's failure becomes the step status.
TEST(DiagSmoothing, TooFewValuesFailTheStep) {
  underStep([&] {
    SmoothingRun s({5.0}, 1);
    EXPECT_LT(s.choose(0), DiagStepStatus::kDone);
    EXPECT_EQ(diagOutcome(s.run.get())->esmChosen, 0);
  });
}

TEST(DiagMessages, FilterByClassLevelAndNoMessages) {
  struct Case {
    int32_t number;
    uint32_t classMask, levelMask;
    int32_t allowed;
  } cases[] = {
      {41, 2, 7, 1}, {44, 2, 7, 1}, {42, 2, 7, 0}, {43, 2, 7, 0}, {45, 2, 7, 0},  // warnings only
      {42, 7, 4, 1}, {43, 1, 4, 1}, {41, 7, 4, 0}, {44, 7, 4, 0}, {45, 7, 4, 0},  // level 4 only
      {51, 1, 1, 1}, {51, 8, 7, 0}, {41, 8, 7, 0},                                 // unlisted; none at all
  };
  for (const Case& c : cases) {
    int32_t issued = 0;
    EXPECT_EQ(diagMessageAllowed(761, c.number, c.classMask, c.levelMask, &issued), c.allowed) << c.number;
    EXPECT_EQ(issued, c.allowed);
  }
}

}  // namespace
}  // namespace qtx
