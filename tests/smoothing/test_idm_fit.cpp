// The intermittent demand model over the smoothing models: Croston forecasts from the
// smoothing forecaster against the R peer, the final-estimation rules with their statuses and
// the whole fit with its method choice. Every case runs as a step with the traps on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/basics.h"
#include "numeric/fit.h"
#include "smoothing/idm_model.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

const double M = kMissing;

std::vector<std::vector<double>> readCsv(const char* name) {
  std::string text = test::fileText(std::string(test::sourceDir()) + "/tests/smoothing/data/idm/" + name);
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) {
      size_t i = field.find_first_not_of(' ');
      std::string t = i == std::string::npos ? "" : field.substr(i);
      row.push_back(t == "NA" ? M : std::strtod(t.c_str(), nullptr));
    }
    rows.push_back(row);
  }
  return rows;
}

// A model with its demand series, built from values (positions as times) and attached.
struct Fitted {
  IdmDemandSeries* series = nullptr;
  IdmState* state = nullptr;
  ~Fitted() {
    idmFree(&state);
    idmDemandSeriesFree(&series);
  }
};

void prepare(test::TestSession& host, Fitted& f, const std::vector<double>& v, IdmOptions* options,
             double base = 0.0, int32_t lead = 0, int32_t holdout = 0) {
  ASSERT_EQ(idmDemandSeriesCreate(host.pool(), nullptr, 0, 0, nullptr, "B", 0, &f.series), IdmSeriesStatus::kOk);
  ASSERT_FALSE(idmSeriesFailed(
      idmDemandSeriesBuild(f.series, static_cast<int32_t>(v.size()), v.data(), nullptr, nullptr, base, lead, holdout)));
  ASSERT_EQ(idmCreate(host.pool(), nullptr, 0, 0, &f.state), IdmModelStatus::kOk);
  ASSERT_EQ(idmSetOptions(f.state, options, 1), IdmModelStatus::kOk);
  const IdmOptions& o = f.state->options;
  ASSERT_GE(static_cast<int32_t>(idmDemandTransform(
                f.series, o.intervalSpec.transform, o.intervalSpec.transformParameter, o.sizeSpec.transform,
                o.sizeSpec.transformParameter, o.averageDemandSpec.transform, o.averageDemandSpec.transformParameter)),
            static_cast<int32_t>(IdmSeriesStatus::kTransformFailed));
  ASSERT_EQ(idmSetDemandSeries(f.state, f.series), IdmModelStatus::kOk);
}

void asStep(const std::function<void(test::TestSession&)>& body) {
  test::TestSession host;
  EXPECT_EQ(host.runAsStep([&] { body(host); }), 0) << host.log();
}

IdmOptions simpleOptions(int32_t method) {
  IdmOptions o;
  (void)idmOptionsDefault(&o);
  o.specified = 1;
  o.method = method;
  for (EsmSpecRecord* s : {&o.intervalSpec, &o.sizeSpec, &o.averageDemandSpec}) {
    s->modelCode = kEsmSimple;
    s->transform = 0;
  }
  return o;
}

std::vector<double> coal() {
  std::vector<double> counts;
  for (const auto& row : readCsv("coal_quarterly.csv")) counts.push_back(row[1]);
  return counts;
}

TEST(IdmFit, CrostonFromTheSmoothingForecasterEqualsThePeer) {
  asStep([](test::TestSession& host) {
    auto ref = readCsv("croston_reference.csv");
    Fitted f;
    IdmOptions o = simpleOptions(kIdmCroston);
    prepare(host, f, coal(), &o);
    IdmState* st = f.state;
    int32_t k = st->demandCount;
    ASSERT_EQ(static_cast<size_t>(k) + 1, ref.size());
    // Equal weights 0.1 and the peer's initial levels: the first interval and the first size.
    for (IdmComponent* c : {&st->interval, &st->size}) {
      c->model = kEsmSimple;
      c->levelWeight = 0.1;
      c->initialLevel = c->actual[0];
      c->variance = 0.25;
    }
    ASSERT_EQ(idmCrostonDemandForecast(st, kIdmSpanAll, 0.05), IdmModelStatus::kOk);
    for (int32_t t = 0; t <= k; ++t) {
      EXPECT_NEAR(st->size.predicted[t], ref[t][2], 1e-10) << t;
      EXPECT_NEAR(st->interval.predicted[t], ref[t][3], 1e-10) << t;
    }
    for (int32_t t = 1; t <= k; ++t) EXPECT_NEAR(st->demandForecast[t], ref[t][1], 1e-10) << t;
    // Beyond the series: standard errors from both components by the delta method.
    double p = st->interval.nextForecast, q = st->size.nextForecast;
    double sp = st->interval.standardError[k], sq = st->size.standardError[k];
    double a = sp * q / (p * p), b = sq / p;
    EXPECT_NEAR(st->demandStandardError[k], std::sqrt(a * a + b * b), 1e-12);
    EXPECT_NEAR(sp, 0.5, 1e-12);  // one step ahead with a variance of 0.25
  });
}

TEST(IdmFit, FinalEstimationRulesAndStatuses) {
  asStep([](test::TestSession& host) {
    struct Case {
      const char* what;
      std::vector<double> values;
      IdmModelStatus status;
      double intervalWeight, sizeWeight, sizeVariance;
    } cases[] = {
        {"one demand", {0, 0, 4, 0, 0}, IdmModelStatus::kSmallSample, 0.15, 0.15, 0.0},
        {"two equal demands", {0, 4, 0, 0, 4, 0}, IdmModelStatus::kSmallSample, 0.2, 0.1, 0.0},
        {"two demands", {0, 4, 0, 0, 6, 0}, IdmModelStatus::kSmallSample, 0.2, 0.2, 2.0},
        {"constant sizes", {3, 0, 0, 3, 0, 3, 0, 0, 0, 3, 0, 3, 0}, IdmModelStatus::kSizesConstant, M, 1.0 / 6.0, 0.0},
        {"constant both", {3, 0, 3, 0, 3, 0, 3, 0, 3, 0}, IdmModelStatus::kBothConstant, 1.0 / 6.0, 1.0 / 6.0, 0.0},
    };
    for (const Case& c : cases) {
      Fitted f;
      IdmOptions o;
      (void)idmOptionsDefault(&o);
      o.specified = 1;
      o.method = kIdmCroston;
      prepare(host, f, c.values, &o);
      IdmState* st = f.state;
      // One demand leaves no interval between demands to choose a model on: SIMPLE is set.
      int32_t k = st->demandCount;
      ASSERT_EQ(idmComponentSelect(st, &st->interval, 0.05),
                k == 1 ? IdmModelStatus::kNoCandidate : IdmModelStatus::kOk)
          << c.what;
      if (k == 1) st->interval.model = kEsmSimple;
      ASSERT_EQ(idmComponentSelect(st, &st->size, 0.05), IdmModelStatus::kOk) << c.what;
      EXPECT_EQ(st->size.model, kEsmSimple) << c.what;
      EXPECT_EQ(idmCrostonEstimate(st, kIdmSpanFit), c.status) << c.what;
      if (!numIsMissing(c.intervalWeight)) {
        EXPECT_DOUBLE_EQ(st->interval.levelWeight, c.intervalWeight) << c.what;
      }
      EXPECT_DOUBLE_EQ(st->size.levelWeight, c.sizeWeight) << c.what;
      EXPECT_EQ(st->size.variance, c.sizeVariance) << c.what;
      EXPECT_EQ(st->parameterCount, 2) << c.what;
    }
    // One demand with a LINEAR size model: the small-sample rule needs SIMPLE.
    Fitted f;
    IdmOptions o = simpleOptions(kIdmCroston);
    o.sizeSpec.modelCode = kEsmLinear;
    prepare(host, f, {0, 0, 4, 0, 0}, &o);
    f.state->interval.model = kEsmSimple;
    f.state->size.model = kEsmLinear;
    EXPECT_EQ(idmCrostonEstimate(f.state, kIdmSpanFit), IdmModelStatus::kEstimateFailed);
    EXPECT_EQ(f.state->lastError, IdmModelStatus::kEstimateFailed);
  });
}

TEST(IdmFit, WholeFitChoosesAMethodAndKeepsItsDemandForecasts) {
  asStep([](test::TestSession& host) {
    Fitted f;
    prepare(host, f, coal(), nullptr, M);
    IdmState* st = f.state;
    ASSERT_EQ(idmFit(st, 0.05), IdmModelStatus::kOk);
    ASSERT_TRUE(st->chosenMethod == kIdmCroston || st->chosenMethod == kIdmAdem);
    EXPECT_FALSE(numIsMissing(st->crostonStatistic));
    EXPECT_FALSE(numIsMissing(st->ademStatistic));
    for (const IdmComponent* c : {&st->interval, &st->size, &st->average}) {
      EXPECT_GE(c->model, kEsmSimple);
      EXPECT_LE(c->model, kEsmDampTrend);
      EXPECT_GT(c->levelWeight, 0.0);
      EXPECT_LT(c->levelWeight, 1.0);
    }
    int32_t k = st->demandCount;
    const double* next = st->chosenMethod == kIdmCroston ? nullptr : &st->average.nextForecast;
    double want = next ? *next : st->size.nextForecast / st->interval.nextForecast;
    EXPECT_DOUBLE_EQ(st->demandForecast[k], want);
    EXPECT_GT(st->demandForecast[k], 0.0);
    EXPECT_LT(st->demandForecast[k], 1.0);

    // CROSTON kept under BEST: the demand arrays are CROSTON's, not those of ADEM run last.
    Fitted g;
    IdmOptions o = simpleOptions(kIdmBest);
    o.selectionCode = kFitRmse;
    prepare(host, g, {0, 2, 0, 0, 2, 0, 2, 0, 0, 2, 0, 0, 2, 0, 2, 0, 0, 2, 0, 0, 2}, &o);
    ASSERT_EQ(idmFit(g.state, 0.05), IdmModelStatus::kOk);
    IdmState* s = g.state;
    int32_t n = s->demandCount;
    if (s->chosenMethod == kIdmCroston) {
      EXPECT_DOUBLE_EQ(s->demandForecast[n], s->size.nextForecast / s->interval.nextForecast);
    } else {
      EXPECT_DOUBLE_EQ(s->demandForecast[n], s->average.nextForecast);
    }
    int32_t method = -1;
    EXPECT_EQ(idmChooseMethod(s->crostonStatistic, s->ademStatistic, kFitRmse, &method), IdmModelStatus::kOk);
    EXPECT_EQ(method, s->chosenMethod);
  });
}

TEST(IdmFit, BestScoresTheMethodsPerPeriod) {
  asStep([](test::TestSession& host) {
    // Demands at periods 1, 4, 6, 10, 11 and 13: the forecast made after each demand holds for
    // every period up to the next one, which has no demand but the last. The average demands
    // (size over interval) are what ADEM smooths; scored against them ADEM won, though their mean
    // is above the demand per period.
    const std::vector<double> v = {0, 3, 0, 0, 6, 0, 2, 0, 0, 0, 4, 5, 0, 3};
    const std::vector<int> interval = {0, 3, 2, 4, 1, 2};
    const std::vector<double> size = {3, 6, 2, 4, 5, 3};
    Fitted f;
    IdmOptions o = simpleOptions(kIdmBest);
    o.selectionCode = kFitSse;
    prepare(host, f, v, &o);
    IdmState* st = f.state;
    ASSERT_EQ(idmFit(st, 0.05), IdmModelStatus::kOk);
    const int32_t N = st->fitDemands;
    ASSERT_EQ(N, 6);
    auto sse = [&] {
      double e = 0.0;
      for (int t = 1; t < N; ++t) {
        const double p = st->demandForecast[t];
        e += (interval[t] - 1) * p * p + (size[t] - p) * (size[t] - p);
      }
      return e;
    };
    ASSERT_EQ(idmCrostonDemandForecast(st, kIdmSpanFit, 0.05), IdmModelStatus::kOk);
    EXPECT_NEAR(st->crostonStatistic, sse(), 1e-9 * sse());
    ASSERT_EQ(idmAdemDemandForecast(st, kIdmSpanFit, 0.05), IdmModelStatus::kOk);
    EXPECT_NEAR(st->ademStatistic, sse(), 1e-9 * sse());
    EXPECT_EQ(st->chosenMethod, st->ademStatistic < st->crostonStatistic ? kIdmAdem : kIdmCroston);
  });
}

TEST(IdmFit, CandidatesByLengthAndScale) {
  asStep([](test::TestSession& host) {
    // Seven sizes try SIMPLE, LINEAR and DAMPTREND on both scales (the automatic log applies).
    Fitted f;
    prepare(host, f, {0, 2, 0, 5, 0, 3, 0, 0, 4, 0, 6, 0, 2, 0, 7, 0}, nullptr);
    ASSERT_EQ(f.state->demandCount, 7);
    IdmComponent& c = f.state->size;
    ASSERT_EQ(idmComponentSelect(f.state, &c, 0.05), IdmModelStatus::kOk);
    for (int g = 0; g < 2; ++g) {
      EXPECT_FALSE(numIsMissing(c.criterionValues[g][0])) << g;
      EXPECT_TRUE(numIsMissing(c.criterionValues[g][1])) << g;
      EXPECT_FALSE(numIsMissing(c.criterionValues[g][2])) << g;
      EXPECT_FALSE(numIsMissing(c.criterionValues[g][3])) << g;
    }
    // The intervals (six values) try SIMPLE only.
    ASSERT_EQ(idmComponentSelect(f.state, &f.state->interval, 0.05), IdmModelStatus::kOk);
    EXPECT_EQ(f.state->interval.model, kEsmSimple);
    EXPECT_TRUE(numIsMissing(f.state->interval.criterionValues[0][2]));
    // A size below the base leaves only the untransformed scale.
    Fitted g;
    prepare(host, g, {0, 2, 0, -5, 0, 3, 0, 0, 4, 0, 6, 0, 2, 0, 7, 0}, nullptr);
    ASSERT_EQ(idmComponentSelect(g.state, &g.state->size, 0.05), IdmModelStatus::kOk);
    EXPECT_FALSE(numIsMissing(g.state->size.criterionValues[0][0]));
    for (int slot = 0; slot < 4; ++slot) EXPECT_TRUE(numIsMissing(g.state->size.criterionValues[1][slot]));
    EXPECT_EQ(g.state->size.transform, 0);
  });
}

TEST(IdmFit, LeadAndHoldoutRegions) {
  asStep([](test::TestSession& host) {
    // BEST scored on the lead demands; the estimation leaves lead and hold-out out.
    Fitted f;
    prepare(host, f, coal(), nullptr, M, 40, 20);
    IdmState* st = f.state;
    ASSERT_GT(st->leadDemands, 0);
    ASSERT_GT(st->holdoutDemands, 0);
    ASSERT_EQ(idmFit(st, 0.05), IdmModelStatus::kOk);
    EXPECT_FALSE(numIsMissing(st->crostonStatistic));
    EXPECT_FALSE(numIsMissing(st->ademStatistic));
    int32_t N = st->fitDemands;
    EXPECT_FALSE(numIsMissing(st->demandForecast[N]));
    // Forecasts beyond the estimation span stay at the next forecast.
    EXPECT_EQ(st->demandForecast[st->demandCount], st->demandForecast[N]);
  });
}

TEST(IdmFit, FitFailures) {
  asStep([](test::TestSession& host) {
    IdmState* st = nullptr;
    ASSERT_EQ(idmCreate(host.pool(), nullptr, 0, 0, &st), IdmModelStatus::kOk);
    EXPECT_EQ(idmFit(st, 0.05), IdmModelStatus::kNoSeries);
    EXPECT_EQ(st->lastError, IdmModelStatus::kNoSeries);
    IdmDemandSeries* s = nullptr;
    ASSERT_EQ(idmDemandSeriesCreate(host.pool(), nullptr, 0, 0, nullptr, "B", 0, &s), IdmSeriesStatus::kOk);
    double v[6] = {0, 3, 0, 0, 2, 0};
    ASSERT_EQ(idmDemandSeriesBuild(s, 6, v, nullptr, nullptr, 0.0, 0, 0), IdmSeriesStatus::kOk);
    ASSERT_EQ(idmSetDemandSeries(st, s), IdmModelStatus::kOk);
    EXPECT_EQ(idmFit(st, 0.05), IdmModelStatus::kNoOptions);  // no options set
    // A model that cannot be fitted on two demands fails the method: -35.
    IdmOptions o = simpleOptions(kIdmCroston);
    o.sizeSpec.modelCode = kEsmDampTrend;
    ASSERT_EQ(idmSetOptions(st, &o, 1), IdmModelStatus::kOk);
    EXPECT_EQ(idmFit(st, 0.05), IdmModelStatus::kNoCandidate);
    EXPECT_EQ(st->chosenMethod, -1);
    // ADEM alone still fits; a significance level of 1.5 is refused by the demand forecast.
    o.method = kIdmAdem;
    ASSERT_EQ(idmSetOptions(st, &o, 1), IdmModelStatus::kOk);
    EXPECT_EQ(idmFit(st, 0.05), IdmModelStatus::kOk);
    EXPECT_EQ(st->chosenMethod, kIdmAdem);
    EXPECT_EQ(idmAdemDemandForecast(st, kIdmSpanFit, 1.5), IdmModelStatus::kBadArgument);
    idmFree(&st);
    idmDemandSeriesFree(&s);
  });
}

}  // namespace
}  // namespace qtx
