// The seasonal models: recursions, start values and lead standard errors against R's
// HoltWinters (data/seasonal_reference.R), estimates against a dense scan, worked values.
#include <cmath>

#include "calendar/interval.h"
#include "numeric/basics.h"
#include "platform/session/session.h"
#include "tests/smoothing/esm_support.h"

namespace qtx {
namespace {

using test::Vec;

struct Calendar {
  TimeInterval interval{};
  double start;
  Calendar(const char* name, int year) : start(calDateFromMdy(1, 1, year)) { zintParse(name, -1, &interval); }
};

struct SeasonalCase {
  const char* model;
  int32_t code;
  const char* series;
  const char* interval;
  int year;
  bool log;
  double w[3];
  bool standardErrors;  // R's lead variance is the model's for the additive forms only
};

const SeasonalCase kCases[] = {
    {"ADDWINTERS", kEsmAddWinters, "nottem", "MONTH", 1920, false, {0.4, 0.05, 0.3}, true},
    {"ADDWINTERS", kEsmAddWinters, "UKgas", "QTR", 1960, true, {0.5, 0.1, 0.4}, true},
    {"WINTERS", kEsmWinters, "AirPassengers", "MONTH", 1949, false, {0.3, 0.05, 0.4}, false},
    {"SEASONAL", kEsmSeasonal, "nottem", "MONTH", 1920, false, {0.2, 0.3}, true},
    {"MULTSEASONAL", kEsmMultSeasonal, "AirPassengers", "MONTH", 1949, false, {0.6, 0.5}, false},
};

Vec series(const SeasonalCase& c) {
  Vec y = test::loadSeries(c.series);
  if (c.log)
    for (double& v : y) v = std::log(v);
  return y;
}

TEST(EsmSeasonal, RecursionsAtFixedWeights) {
  const auto ref = test::loadReference("seasonal_reference.csv");
  for (const SeasonalCase& c : kCases) {
    SCOPED_TRACE(std::string(c.model) + " " + c.series);
    const std::string key = std::string(c.model) + "," + c.series + ",";
    const Vec y = series(c);
    const int32_t n = static_cast<int32_t>(y.size());
    const Calendar cal(c.interval, c.year);
    constexpr int32_t lead = 30;
    test::underStep([&](test::TestSession&) {
      EsmState* st = nullptr;
      ASSERT_EQ(esmCreate(y.data(), n, &cal.interval, cal.start, -1, 0, c.code, 0, &st), EsmStatus::kOk);
      ASSERT_EQ(st->seasonIndex[0], 0);
      const int32_t s = st->seasonLength;
      const Vec& start = ref.at(key + "start");
      test::expectRelative(st->startLevel, start[0], 1e-12, "start level");
      if (esmHasTrend(c.code)) test::expectRelative(st->startTrend, start[1], 1e-9, "start trend");
      const Vec& startSeason = ref.at(key + "startSeason");
      ASSERT_EQ(static_cast<int32_t>(startSeason.size()), s);
      for (int32_t j = 0; j < s; ++j) test::expectRelative(st->startSeason[j], startSeason[j], 1e-9, "start season");
      for (int32_t j = 0; j < st->weightCount; ++j) st->weights[j] = c.w[j];
      st->variance = ref.at(key + "variance")[0];
      Vec predicted(n + lead), se(n + lead), season(n + lead);
      EsmForecastOutput out{};
      out.predicted = predicted.data();
      out.standardError = se.data();
      out.season = season.data();
      // A start time inside the first period but not the fit's own: the forecast runs the
      // backcast from the start values.
      ASSERT_EQ(esmForecast(st, y.data(), n, cal.start + 3, 0, 0.05, lead, &out), EsmStatus::kOk);
      const Vec& fitted = ref.at(key + "predicted");
      ASSERT_EQ(static_cast<int32_t>(fitted.size()), n);
      for (int32_t i = 0; i < n; ++i) test::expectRelative(predicted[i], fitted[i], 1e-10, "prediction " + std::to_string(i));
      const Vec& forecast = ref.at(key + "forecast");
      const Vec& rse = c.standardErrors ? ref.at(key + "se") : forecast;
      for (int32_t h = 0; h < lead; ++h) {
        test::expectRelative(predicted[n + h], forecast[h], 1e-10, "forecast " + std::to_string(h + 1));
        if (c.standardErrors) test::expectRelative(se[n + h], rse[h], 1e-10, "standard error " + std::to_string(h + 1));
      }
      esmFree(st);
    });
  }
}

// The smallest criterion of a dense grid of stable weights.
double denseScan(EsmState* st, int32_t steps) {
  double best = 1.7976931348623157e308;
  const bool winters = st->weightCount == 3;
  auto at = [steps](int32_t i) { return 0.001 + 0.998 * i / steps; };
  for (int32_t i = 0; i <= steps; ++i)
    for (int32_t j = 0; j <= steps; ++j)
      for (int32_t l = 0; l <= (winters ? steps : 0); ++l) {
        double w[4] = {at(i), 0, 0, 0};
        if (winters) {
          w[kSlotTrend] = at(j), w[kSlotSeason] = at(l);
          if (!esmWintersStable(st->seasonLength, w[0], w[1], w[2])) continue;
        } else {
          w[kSlotSeason] = at(j);
          if (!esmSeasonalStable(st->seasonLength, w[0], w[2])) continue;
        }
        double mse;
        if (esmCriterion(st, w, &mse) == EsmStatus::kOk && mse < best) best = mse;
      }
  return best;
}

TEST(EsmSeasonal, EstimatesNoWorseThanDenseScan) {
  struct Case {
    int32_t code;
    const char* series;
    int year;
    int32_t steps;
  };
  const Case cases[] = {{kEsmWinters, "AirPassengers", 1949, 40},
                        {kEsmAddWinters, "nottem", 1920, 40},
                        {kEsmSeasonal, "nottem", 1920, 400},
                        {kEsmMultSeasonal, "AirPassengers", 1949, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + " " + c.series);
    const Vec y = test::loadSeries(c.series);
    const Calendar cal("MONTH", c.year);
    test::underStep([&](test::TestSession&) {
      EsmState* st = nullptr;
      ASSERT_EQ(esmCreate(y.data(), static_cast<int32_t>(y.size()), &cal.interval, cal.start, -1, 0, c.code, 0, &st),
                EsmStatus::kOk);
      const EsmStatus status = esmEstimate(st);
      EXPECT_TRUE(status == EsmStatus::kOk || status == EsmStatus::kNotConverged) << static_cast<int32_t>(status);
      double w[4] = {st->estimates[0], 0, 0, 0};
      if (st->weightCount == 3) w[kSlotTrend] = st->estimates[1], w[kSlotSeason] = st->estimates[2];
      else w[kSlotSeason] = st->estimates[1];
      double atEstimate;
      ASSERT_EQ(esmCriterion(st, w, &atEstimate), EsmStatus::kOk);
      const double scanned = denseScan(st, c.steps);
      EXPECT_LE(atEstimate, scanned * (1 + 1e-8))
          << "relative gap " << (atEstimate - scanned) / scanned << " estimates " << w[0] << " " << w[1] << " " << w[2];
      // The states left for the forecast: additive seasons sum to 0, factors average 1.
      double sum = 0;
      for (int32_t j = 0; j < st->seasonLength; ++j) sum += st->initialSeason[j];
      if (st->additive) EXPECT_NEAR(sum, 0, 1.1368683772161608e-13 * 12 * std::fabs(st->initialLevel));
      else EXPECT_NEAR(sum / 12, 1, 1e-12);
      // ... and they belong to the estimates: starting from them reproduces the backcast.
      const int32_t n = static_cast<int32_t>(y.size());
      Vec fromFit(n + 12), fromStart(n + 12);
      EsmForecastOutput a{}, b{};
      a.predicted = fromFit.data();
      b.predicted = fromStart.data();
      ASSERT_EQ(esmForecast(st, y.data(), n, cal.start, 0, 0.05, 12, &a), EsmStatus::kOk);
      ASSERT_EQ(esmForecast(st, y.data(), n, cal.start + 3, 0, 0.05, 12, &b), EsmStatus::kOk);
      for (int32_t i = 0; i < n + 12; ++i) test::expectRelative(fromFit[i], fromStart[i], 1e-9, std::to_string(i));
      esmFree(st);
    });
  }
}

TEST(EsmSeasonal, WorkedValues) {
  // Stability with p = 4.
  EXPECT_EQ(esmWintersStable(4, 0.9, 0.9, 0.6), 1);
  EXPECT_EQ(esmWintersStable(4, 0.9, 1.5, 0.6), 0);
  EXPECT_EQ(esmWintersStable(4, 1.5, 0.9, 0.2), 0);
  EXPECT_EQ(esmSeasonalStable(4, 0.5, 0.5), 1);
  EXPECT_EQ(esmSeasonalStable(4, 1, 0.5), 0);  // delta (1 - alpha) = 0
  // Additive seasonal lead variance: whole completed seasons only (s = 4).
  const double a = 0.3, d = 0.4, g = (1 - a) * d;
  EXPECT_DOUBLE_EQ(esmSeasonalMultiplier(a, d, 4, 4), 1 + 3 * a * a);
  EXPECT_DOUBLE_EQ(esmSeasonalMultiplier(a, d, 4, 5), 1 + 4 * a * a + g * (2 * a + g));
  EXPECT_DOUBLE_EQ(esmSeasonalMultiplier(a, d, 4, 6), 1 + 5 * a * a + g * (2 * a + g));
  // Winters lead p + 1 includes (a + p a g + (1 - a) d)^2.
  const double wg = 0.1;
  double want = 1;
  for (int i = 1; i <= 4; ++i) want += std::pow(a + i * a * wg + (i == 4 ? (1 - a) * d : 0), 2);
  EXPECT_NEAR(esmWintersMultiplier(4, a, wg, d, 5), want, 1e-14);

  Vec y = test::loadSeries("AirPassengers");
  const Calendar cal("MONTH", 1949);
  test::underStep([&](test::TestSession&) {
    // p = 12: standard errors from 14 usable values on.
    for (int32_t count : {13, 14}) {
      EsmState* st = nullptr;
      ASSERT_EQ(esmCreate(y.data(), count, &cal.interval, cal.start, 12, 0, kEsmAddWinters, 0, &st), EsmStatus::kOk);
      ASSERT_FALSE(esmFailed(esmEstimate(st)));
      EXPECT_EQ(numIsMissing(st->standardErrors[0]), count == 13) << count;
      EXPECT_FALSE(numIsMissing(st->variance));
      esmFree(st);
    }
    // startCycles 2 with p = 12: the start values come from the last 28 values.
    EsmState* st = nullptr;
    ASSERT_EQ(esmCreate(y.data(), 144, &cal.interval, cal.start, 12, 0, kEsmAddWinters, 2, &st), EsmStatus::kOk);
    double level, trend, season[12];
    ASSERT_EQ(esmStartWinters(y.data() + 116, st->missingMask + 116, 28, 12, st->seasonIndex[116], 1, 1, &level, &trend,
                              season),
              EsmStatus::kOk);
    EXPECT_EQ(st->startLevel, level);
    EXPECT_EQ(st->startTrend, trend);
    for (int j = 0; j < 12; ++j) EXPECT_EQ(st->startSeason[j], season[j]);
    esmFree(st);
    // A multiplicative series through 0: WINTERS is refused, MULTSEASONAL fails in its passes.
    Vec z = y;
    z[30] = 0;
    EXPECT_EQ(esmCreate(z.data(), 144, &cal.interval, cal.start, 12, 0, kEsmWinters, 0, &st), EsmStatus::kNotPositive);
    for (double& v : z) v -= 400;  // mostly negative: every pass falls below the floor
    ASSERT_EQ(esmCreate(z.data(), 144, &cal.interval, cal.start, 12, 0, kEsmMultSeasonal, 0, &st), EsmStatus::kOk);
    EXPECT_EQ(esmEstimate(st), EsmStatus::kNoStart);
    esmFree(st);
  });
}

// A missing value inside: the row has the prediction and no error, the level advances by the
// trend and the season's state stays.
TEST(EsmSeasonal, MissingObservationInside) {
  Vec y = test::loadSeries("AirPassengers");
  y[50] = kMissing;
  const Calendar cal("MONTH", 1949);
  test::underStep([&](test::TestSession&) {
    for (int32_t code : {kEsmSeasonal, kEsmMultSeasonal, kEsmAddWinters, kEsmWinters}) {
      SCOPED_TRACE(code);
      EsmState* st = nullptr;
      ASSERT_EQ(esmCreate(y.data(), 144, &cal.interval, cal.start, 12, 0, code, 0, &st), EsmStatus::kOk);
      ASSERT_FALSE(esmFailed(esmEstimate(st)));
      Vec predicted(144), error(144), level(144), trend(144, 0.0), season(144);
      EsmForecastOutput out{};
      out.predicted = predicted.data();
      out.error = error.data();
      out.level = level.data();
      out.trend = trend.data();
      out.season = season.data();
      ASSERT_EQ(esmForecast(st, y.data(), 144, cal.start, 0, 0.05, 0, &out), EsmStatus::kOk);
      EXPECT_TRUE(numIsMissing(error[50]));
      EXPECT_FALSE(numIsMissing(predicted[50]));
      EXPECT_NEAR(level[50], level[49] + trend[49], 1e-9);
      EXPECT_EQ(season[50], season[38]);  // the state of its season, untouched since a year before
      esmFree(st);
    }
  });
}

// Guards of the seasonal passes: an exploding prediction (-9) and a multiplicative prediction
// below 1e-12 times the largest value (-7).
TEST(EsmSeasonal, Guards) {
  const Vec y = {10, 12, 14, 11, 10, 13, 15, 12};
  const uint8_t mask[8] = {};
  const int32_t position[8] = {0, 1, 2, 3, 0, 1, 2, 3};
  double rows[9 * 8];
  double season[4] = {0, 0, 0, 0}, level = 2e5, trend = 0;
  EXPECT_EQ(esmForecastSeasonalModel(y.data(), mask, 15, 8, 4, 1, 0.3, 0.3, &level, season, position, 0, 7, 0, 1, 0.05,
                                     1, nullptr, rows),
            EsmStatus::kOverflow);
  double factors[4] = {1, 1, 1e-14, 1};
  level = 12;
  EXPECT_EQ(esmForecastSeasonalModel(y.data(), mask, 15, 8, 4, 0, 0.3, 0.3, &level, factors, position, 0, 7, 0, 1, 0.05,
                                     1, nullptr, rows),
            EsmStatus::kNotPositive);
  double wf[4] = {1, 1, 1, 1};
  level = 12, trend = 1e153;
  EXPECT_EQ(esmForecastWinters(y.data(), mask, 15, 8, 4, 0, 0.3, 0.1, 0.3, &level, &trend, wf, position, 0, 7, 0, 1,
                               0.05, 1, nullptr, rows),
            EsmStatus::kOverflow);
}

// The multiplicative lead variance, 1 + sum over lags i < k of (s[j] / s[j - i] * c_i)^2, kept
// by residue so that a lead costs steps times the season, against the sum written out; and a
// long lead is interruptible.
TEST(EsmSeasonal, MultiplicativeLeadVariancesAndLongLeads) {
  const Vec y = {10, 12, 14, 11, 10, 13, 15, 12};
  const uint8_t mask[8] = {};
  const int32_t position[8] = {0, 1, 2, 3, 0, 1, 2, 3};
  const double a = 0.3, g = 0.1, d = 0.4, factors[4] = {0.8, 1.1, 1.3, 0.9};
  constexpr int32_t lead = 30;
  test::underStep([&](test::TestSession&) {
    Vec rows(9 * (8 + lead));
    double season[4] = {factors[0], factors[1], factors[2], factors[3]}, level = 12, trend = 0.5;
    ASSERT_EQ(esmForecastWinters(y.data(), mask, 15, 8, 4, 0, a, g, d, &level, &trend, season, position, 0, 7, lead,
                                 2.0, 0.05, 1, nullptr, rows.data()),
              EsmStatus::kOk);
    for (int32_t k = 1; k <= lead; ++k) {
      const int32_t j = (3 + k) % 4;
      double m = 1;
      for (int32_t i = 1; i < k; ++i) {
        const double c = a + i * a * g + (i % 4 == 0 ? (1 - a) * d : 0);
        const double ratio = season[j] / season[((j - i) % 4 + 4) % 4];
        m += ratio * c * ratio * c;
      }
      test::expectRelative(rows[(7 + k) * 9 + kRowStdError], std::sqrt(2.0 * m), 1e-13, "lead " + std::to_string(k));
    }
    // A zero factor leaves every variance that divides by it without a value: from one value at
    // position 0 the lead runs 1, 2, 3, ..., and lead 2 is the first to reach back to position 1.
    double zero[4] = {0.8, 0, 1.3, 0.9};
    const int32_t first[1] = {0};
    level = 12, trend = 0.5;
    ASSERT_EQ(esmForecastWinters(y.data(), mask, 15, 1, 4, 0, a, g, d, &level, &trend, zero, first, 0, 0, lead, 2.0,
                                 0.05, 1, nullptr, rows.data()),
              EsmStatus::kOk);
    EXPECT_NEAR(rows[1 * 9 + kRowStdError], std::sqrt(2.0), 1e-15);
    for (int32_t k = 2; k <= lead; ++k) EXPECT_TRUE(numIsNonFinite(rows[k * 9 + kRowStdError])) << k;
  });
  test::TestSession host;
  bool finished = false;
  const int rc = host.runAsStep([&] {
    double season[4] = {factors[0], factors[1], factors[2], factors[3]}, level = 12, trend = 0.5;
    platform::Session::current()->interruptAfterPolls(1);
    (void)esmForecastWinters(y.data(), mask, 15, 8, 4, 0, a, g, d, &level, &trend, season, position, 0, 7, 5000, 2.0,
                             0.05, 1, nullptr, nullptr);
    finished = true;
  });
  EXPECT_FALSE(finished);
  EXPECT_NE(rc, 0);
  EXPECT_NE(host.log().find("interrupted"), std::string::npos) << host.log();
}

TEST(EsmSeasonal, StartValuesFromShortAndDegenerateStretches) {
  test::underStep([&](test::TestSession&) {
    double level, season[4];
    // m <= s: the short form; the level is the mean, the components the deviations, placed
    // from the stretch's first position on.
    const double y[3] = {2, 4, 9};
    const uint8_t mask[3] = {0, 0, 0};
    EXPECT_EQ(esmStartSeasonal(y, mask, 3, 4, 2, 1, &level, season), EsmStatus::kOk);
    EXPECT_EQ(level, 5);
    EXPECT_EQ(season[2], -3);
    EXPECT_EQ(season[3], -1);
    EXPECT_EQ(season[0], 4);
    EXPECT_EQ(season[1], 0);
    // s = 2: the level only; components 0, level the last value.
    const double z[6] = {1, 5, 2, 6, 3, 7};
    const uint8_t zm[6] = {0, 0, 0, 0, 0, 0};
    EXPECT_EQ(esmStartSeasonal(z, zm, 6, 2, 0, 1, &level, season), EsmStatus::kOk);
    EXPECT_EQ(level, 7);
    EXPECT_EQ(season[0], 0);
    EXPECT_EQ(season[1], 0);
    // Only the first value usable: -2.
    const uint8_t first[3] = {0, 1, 1};
    EXPECT_EQ(esmStartSeasonal(y, first, 3, 4, 0, 1, &level, season), EsmStatus::kTooFew);
    // Multiplicative, empty season (status 1): factors scaled by level / last value; a last
    // value of 0 keeps factors 1 instead of dividing by it.
    const double w[9] = {2, kMissing, 4, 2, kMissing, 4, 2, kMissing, 6};
    const uint8_t wm[9] = {0, 1, 0, 0, 1, 0, 0, 1, 0};
    EXPECT_EQ(esmStartSeasonal(w, wm, 9, 3, 0, 0, &level, season), EsmStatus::kOk);
    EXPECT_EQ(level, 6);
    double decompLevel, factors[3];
    ASSERT_EQ(esmInitialStatesMult(w, wm, 9, 3, &decompLevel, nullptr, factors), DecompStatus::kFittedShort);
    EXPECT_DOUBLE_EQ(season[0], factors[0] * decompLevel / 6);
    EXPECT_DOUBLE_EQ(season[1], decompLevel / 6);
    const double v[9] = {2, kMissing, 4, 2, kMissing, 4, 2, kMissing, 0};
    EXPECT_EQ(esmStartSeasonal(v, wm, 9, 3, 0, 0, &level, season), EsmStatus::kOk);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(season[j], 1);
  });
}

}  // namespace
}  // namespace qtx

namespace qtx {
namespace {

// Without a calendar season of the given length, positions count from the first period: a
// quarterly pattern given as plain numbers, or monthly data with a season of 4, fits as such
// and never indexes past the seasonal states.
TEST(EsmSeasonal, PositionsWithoutACalendarSeason) {
  Vec y(40);
  for (int i = 0; i < 40; ++i) y[i] = 20 + 0.1 * i + (i % 4 == 1 ? 5 : 0) - (i % 4 == 3 ? 3 : 0);
  TimeInterval month{};
  zintParse("MONTH", -1, &month);
  test::underStep([&](test::TestSession&) {
    const TimeInterval* intervals[] = {nullptr, &month};
    for (const TimeInterval* interval : intervals) {
      EsmState* st = nullptr;
      ASSERT_EQ(esmCreate(y.data(), 40, interval, 0, 4, 0, kEsmAddWinters, 0, &st), EsmStatus::kOk);
      for (int i = 0; i < 40; ++i) ASSERT_EQ(st->seasonIndex[i], i % 4);
      ASSERT_FALSE(esmFailed(esmEstimate(st)));
      EXPECT_LT(st->variance, 0.01);
      esmFree(st);
    }
  });
}

// A last value that stands out (AirPassengers' last month doubled) is left out of the
// estimation: the weights are those of the series without it. The forecast pass takes it in no
// further than 3 standard errors from its one-step prediction, and shows it as it is.
TEST(EsmSeasonal, OutlyingLastValueLeftOutOfTheEstimation) {
  Vec y = test::loadSeries("AirPassengers");
  const Calendar cal("MONTH", 1949);
  test::underStep([&](test::TestSession&) {
    const int32_t n = 144;
    Vec doubled(y.begin(), y.begin() + n);
    doubled[n - 1] *= 2;
    EsmState* cut = nullptr;
    EsmState* st = nullptr;
    ASSERT_EQ(esmCreate(y.data(), n - 1, &cal.interval, cal.start, 12, 0, kEsmAddWinters, 0, &cut), EsmStatus::kOk);
    ASSERT_EQ(esmCreate(doubled.data(), n, &cal.interval, cal.start, 12, 0, kEsmAddWinters, 0, &st), EsmStatus::kOk);
    EXPECT_EQ(cut->lastLeftOut, 0);
    EXPECT_EQ(st->lastLeftOut, 1);
    ASSERT_FALSE(esmFailed(esmEstimate(cut)));
    ASSERT_FALSE(esmFailed(esmEstimate(st)));
    for (int32_t j = 0; j < 3; ++j) EXPECT_NEAR(st->estimates[j], cut->estimates[j], 1e-5) << j;
    Vec actual(n + 12), predicted(n + 12), error(n + 12), level(n + 12);
    EsmForecastOutput out{};
    out.actual = actual.data(), out.predicted = predicted.data(), out.error = error.data(), out.level = level.data();
    ASSERT_EQ(esmForecast(st, doubled.data(), n, cal.start, 0, 0.05, 12, &out), EsmStatus::kOk);
    EXPECT_EQ(actual[n - 1], doubled[n - 1]);
    EXPECT_NEAR(error[n - 1], doubled[n - 1] - predicted[n - 1], 1e-9);
    // A year on, the doubled month is forecast near its season, not twice it (432 in the data).
    EXPECT_LT(predicted[n + 11], 600);
    esmFree(cut);
    esmFree(st);
  });
}

}  // namespace
}  // namespace qtx
