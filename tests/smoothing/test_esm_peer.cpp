// The smoothing recursions against independent computations: R's HoltWinters and
// statsmodels at fixed weights (data/holt_reference.R, data/damped_reference.py), and the
// estimated weights against a dense scan of the same criterion.
#include <cmath>

#include "numeric/basics.h"
#include "tests/smoothing/esm_support.h"

namespace qtx {
namespace {

using test::Vec;

struct PeerCase {
  const char* model;
  int32_t code;
  const char* series;
  double w[3];
  const char* file;
};

const PeerCase kPeerCases[] = {
    {"SIMPLE", kEsmSimple, "Nile", {0.25}, "holt_reference.csv"},
    {"SIMPLE", kEsmSimple, "AirPassengers", {0.6}, "holt_reference.csv"},
    {"LINEAR", kEsmLinear, "AirPassengers", {0.6, 0.1}, "holt_reference.csv"},
    {"LINEAR", kEsmLinear, "Nile", {0.3, 0.05}, "holt_reference.csv"},
    {"DOUBLE", kEsmDouble, "Nile", {0.2}, "holt_reference.csv"},
    {"DOUBLE", kEsmDouble, "AirPassengers", {0.4}, "holt_reference.csv"},
    {"DAMPTREND", kEsmDampTrend, "AirPassengers", {0.7, 0.2, 0.9}, "damped_reference.csv"},
    {"DAMPTREND", kEsmDampTrend, "Nile", {0.3, 0.1, 0.95}, "damped_reference.csv"},
};

// Start values, backcast, one-step predictions, forecasts and lead standard errors at fixed
// weights equal the peer's.
TEST(EsmPeer, RecursionsAtFixedWeights) {
  for (const PeerCase& c : kPeerCases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.series);
    const auto ref = test::loadReference(c.file);
    const std::string key = std::string(c.model) + "," + c.series + ",";
    const Vec y = test::loadSeries(c.series);
    const int32_t n = static_cast<int32_t>(y.size());
    constexpr int32_t lead = 12;
    ASSERT_EQ(ref.at(key + "predicted").size(), y.size());
    test::underStep([&](test::TestSession&) {
      EsmState* st = nullptr;
      ASSERT_EQ(esmCreate(y.data(), n, nullptr, 0, 0, 0, c.code, 0, &st), EsmStatus::kOk);
      const Vec& start = ref.at(key + "start");
      test::expectRelative(st->startLevel, start[0], 1e-12, "start level");
      if (start.size() > 1) test::expectRelative(st->startTrend, start[1], 1e-10, "start trend");
      for (int32_t j = 0; j < st->weightCount; ++j) st->weights[j] = c.w[j];
      // The damped reference keeps the ratio of the lead variances to the one-step variance.
      const bool ratios = c.code == kEsmDampTrend;
      st->variance = ratios ? 1.0 : ref.at(key + "variance")[0];
      Vec predicted(n + lead), se(n + lead);
      EsmForecastOutput out{};
      out.predicted = predicted.data();
      out.standardError = se.data();
      // A start time other than the fit's: the forecast runs the backcast from the start values.
      ASSERT_EQ(esmForecast(st, y.data(), n, 1, 0, 0.05, lead, &out), EsmStatus::kOk);
      const Vec& fitted = ref.at(key + "predicted");
      for (int32_t i = 0; i < n; ++i) test::expectRelative(predicted[i], fitted[i], 1e-10, "prediction " + std::to_string(i));
      const Vec& forecast = ref.at(key + "forecast");
      for (int32_t h = 0; h < lead; ++h) {
        test::expectRelative(predicted[n + h], forecast[h], 1e-10, "forecast " + std::to_string(h + 1));
        if (ratios) test::expectRelative(se[n + h] * se[n + h], ref.at(key + "multiplier")[h], 1e-10, "multiplier");
        else test::expectRelative(se[n + h], ref.at(key + "se")[h], 1e-10, "standard error " + std::to_string(h + 1));
      }
      esmFree(st);
    });
  }
}

// The smallest criterion of a dense grid over the weights (stable triples only).
double denseScan(EsmState* st, int32_t steps) {
  double best = 1.7976931348623157e308;
  const int32_t k = st->weightCount;
  const int32_t slots[3] = {kSlotLevel, kSlotTrend, kSlotDamping};
  auto at = [steps](int32_t i) { return 0.001 + 0.998 * i / steps; };
  for (int32_t i = 0; i <= steps; ++i)
    for (int32_t j = 0; j <= (k > 1 ? steps : 0); ++j)
      for (int32_t l = 0; l <= (k > 2 ? steps : 0); ++l) {
        double w[4] = {0, 0, 0, 0};
        const double v[3] = {at(i), at(j), at(l)};
        for (int32_t q = 0; q < k; ++q) w[slots[q]] = v[q];
        if (k == 3 && !esmDampTrendStable(v[0], v[1], v[2])) continue;
        double mse;
        if (esmCriterion(st, w, &mse) == EsmStatus::kOk && mse < best) best = mse;
      }
  return best;
}

// The estimates reach a criterion no worse than a dense scan of the same criterion.
TEST(EsmPeer, EstimatesNoWorseThanDenseScan) {
  struct Case {
    int32_t code;
    const char* series;
    int32_t steps;
    double tolerance;
  };
  // The iterations stop once the Gauss-Newton step would remove at most (1e-4)^2 of the
  // criterion. On Nile the simple model's Gauss-Newton curvature is 2.7 times the true one,
  // so the stop leaves 2.3e-8 of the criterion on the table there.
  const Case cases[] = {{kEsmSimple, "Nile", 4000, 5e-8},          {kEsmSimple, "lynx", 4000, 1e-8},
                        {kEsmDouble, "Nile", 4000, 1e-8},          {kEsmDouble, "AirPassengers", 4000, 1e-8},
                        {kEsmLinear, "AirPassengers", 300, 1e-8},  {kEsmLinear, "JohnsonJohnson", 300, 1e-8},
                        {kEsmDampTrend, "AirPassengers", 50, 1e-8}, {kEsmDampTrend, "Nile", 50, 1e-8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.series);
    const Vec y = test::loadSeries(c.series);
    test::underStep([&](test::TestSession&) {
      EsmState* st = nullptr;
      ASSERT_EQ(esmCreate(y.data(), static_cast<int32_t>(y.size()), nullptr, 0, 0, 0, c.code, 0, &st), EsmStatus::kOk);
      const EsmStatus status = esmEstimate(st);
      EXPECT_TRUE(status == EsmStatus::kOk || status == EsmStatus::kNotConverged) << static_cast<int32_t>(status);
      double w[4] = {0, 0, 0, 0};
      const int32_t slots[3] = {kSlotLevel, kSlotTrend, kSlotDamping};
      for (int32_t j = 0; j < st->weightCount; ++j) {
        w[slots[j]] = st->estimates[j];
        EXPECT_GE(st->estimates[j], 0.001);
        EXPECT_LE(st->estimates[j], 0.999);
      }
      double atEstimate;
      ASSERT_EQ(esmCriterion(st, w, &atEstimate), EsmStatus::kOk);
      const double scanned = denseScan(st, c.steps);
      EXPECT_LE(atEstimate, scanned * (1 + c.tolerance))
          << "estimate " << st->estimates[0] << " relative gap " << (atEstimate - scanned) / scanned << " status "
          << static_cast<int32_t>(status);
      // The variance of the fit belongs to the criterion at the estimates.
      const int32_t m = st->nonMissingCount, k = st->weightCount;
      test::expectRelative(st->variance, atEstimate * m / (m - k), 1e-12, "variance");
      esmFree(st);
    });
  }
}

// The states left for the forecast belong to the estimates: starting from them gives the
// same predictions as a backcast from the start values at the estimated weights.
TEST(EsmPeer, InitialStatesBelongToTheEstimates) {
  const Vec y = test::loadSeries("AirPassengers");
  const int32_t n = static_cast<int32_t>(y.size());
  for (int32_t code : {kEsmSimple, kEsmDouble, kEsmLinear, kEsmDampTrend}) {
    SCOPED_TRACE(code);
    test::underStep([&](test::TestSession&) {
      EsmState* st = nullptr;
      ASSERT_EQ(esmCreate(y.data(), n, nullptr, 0, 0, 0, code, 0, &st), EsmStatus::kOk);
      ASSERT_FALSE(esmFailed(esmEstimate(st)));
      Vec fromFit(n + 6), fromStart(n + 6);
      EsmForecastOutput a{}, b{};
      a.predicted = fromFit.data();
      b.predicted = fromStart.data();
      ASSERT_EQ(esmForecast(st, y.data(), n, 0, 0, 0.05, 6, &a), EsmStatus::kOk);
      ASSERT_EQ(esmForecast(st, y.data(), n, 5, 0, 0.05, 6, &b), EsmStatus::kOk);
      for (int32_t i = 0; i < n + 6; ++i) test::expectRelative(fromFit[i], fromStart[i], 1e-9, std::to_string(i));
      esmFree(st);
    });
  }
}

}  // namespace
}  // namespace qtx
