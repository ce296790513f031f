/*
 * Checks the fit statistics for actual and predicted series in which some values are missing. One
 * data set with known reference values goes through the full record, the single statistic chosen
 * by code, and the single-pass basic record; small hand-worked series cover undefined, overflowing
 * and refused input. Names tie the tables together: a name finds its expected number, its record
 * field and its code, so a new statistic needs the same spelling in each table it enters. Most
 * bodies run inside a host step, so that a floating-point trap shows up as a failed step, and
 * missing results are compared bit by bit.
 */
#include "numeric/fit.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "numeric/basics.h"
#include "numeric/fitbasic.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using Vec = std::vector<double>;

// Runs a test body under the step's floating-point state: any trap stops the step.
void underStepState(const std::function<void()>& body) {
  // Each call builds its own host, so no session state passes from one test to the next. A result
  // other than 0 means that the step was stopped, and the host's log is printed with the failure.
  test::TestSession host;
  EXPECT_EQ(host.runAsStep(body), 0) << host.log();
}


// Compares bit patterns, not numbers: a missing code with another pattern does not pass, and the
// test would still work for a NaN, which is unequal to itself under ==.
bool isMissing(double v) { return std::bit_cast<uint64_t>(v) == std::bit_cast<uint64_t>(kMissing); }

// AirPassengers with predictions 1.1 times the value a year before (none in the first year), the
// prediction at 60 and the actual value at 100 removed: the set-up of data/fit_reference.py.
struct AirPassengers {
  // Both vectors keep the same length and index, so position t in one belongs to position t in the
  // other, and a gap is a missing value, not a removed element.
  Vec actual, predicted;
  AirPassengers() {
    std::ifstream in(std::string(test::sourceDir()) + "/tests/numeric/data/airpassengers.csv");
    std::string line;
    // The first line is read and dropped before the loop parses numbers. From each later line the
    // text after the last comma is taken; a line with no comma is parsed whole, since npos + 1
    // wraps to 0.
    std::getline(in, line);
    while (std::getline(in, line)) actual.push_back(std::stod(line.substr(line.rfind(',') + 1)));
    predicted.assign(actual.size(), kMissing);
    // Must run before actual[100] is removed. The prediction at 112 is 1.1 times the actual value
    // at 100; with the order reversed it would be built from a missing value, and the expected
    // count of 13 missing predictions (the first 12 and number 60) would no longer hold.
    for (size_t t = 12; t < actual.size(); ++t) predicted[t] = 1.1 * actual[t - 12];
    predicted[60] = kMissing;
    actual[100] = kMissing;
  }
};
// Enters the expected numbers through the degrees of freedom: 130 usable pairs less 2 parameters
// give 128, and UMSE is SSE / 128 where MSE is SSE / 130.
constexpr int32_t kAirParameters = 2;

// Values printed by data/fit_reference.py.
const std::map<std::string, double> kReference = {
    {"mean", 293.80152671755724}, {"TSS", 13051108.0}, {"SST", 1743274.839694657},
    {"SSE", 37908.86999999997}, {"MSE", 291.60669230769213}, {"RMSE", 17.076495316887833},
    {"UMSE", 296.1630468749998}, {"URMSE", 17.209388335295355}, {"AIC", 741.802773522344},
    {"SBC", 747.5378424232551}, {"AICC", 741.8972617113203}, {"APC", 300.71940144230746},
    {"RSQUARE", 0.9780869454302463}, {"ADJRSQ", 0.9780869454302463}, {"AADJRSQ", 0.9775773395100195},
    {"RWRSQ", 0.7629734020895942}, {"ME", 5.657692307692287}, {"MAE", 14.323846153846143},
    {"MAXERR", 35.89999999999998}, {"MINERR", -40.400000000000034}, {"MINPE", -14.6808510638298},
    {"MAXPE", 20.058139534883722}, {"MPE", 2.3037183463689215}, {"MAPE", 5.309385699617881},
    {"MDAPE", 4.746376811594195}, {"GMAPE", 3.83448212191856}, {"MINPPE", -12.801484230055667},
    {"MAXPPE", 25.09090909090909}, {"MPPE", 2.745635939659319}, {"MAPPE", 5.541011327917089},
    {"MDAPPE", 4.862579281183939}, {"GMAPPE", 3.932340208821365}, {"MINSPE", -13.676907829534201},
    {"MAXSPE", 22.294022617124394}, {"MSPE", 2.517720732188755}, {"SMAPE", 5.413547634276111},
    {"MDASPE", 4.861789569801639}, {"GMASPE", 3.880962153391402}, {"MAPES", 12.369393135472261},
    {"MDAPES", 10.405807607925075}, {"GMAPES", 9.01323511215473}, {"MAXAPES", 34.88752094275303},
    {"MINAPES", 0.17271049971658917}, {"MRE", 0.11176193431289526}, {"MINRE", -35.89999999999998},
    {"MAXRE", 12.599999999999966}, {"MRAE", 1.4420898961098327}, {"MDRAE", 0.5714285714285701},
    {"GMRAE", 0.5434039046942067}, {"MASE", 0.5573019612772675},
};
// fitStatistic sees the whole series: these differ from the record's values.
const std::map<std::string, double> kWholeSeries = {
    {"RSQUARE", 0.97968268742204}, {"ADJRSQ", 0.9814118204073984}, {"AADJRSQ", 0.9809795371610588},
    {"MAPES", 11.91434547501044}, {"MDAPES", 10.022996716934559}, {"GMAPES", 8.681654451239659},
    {"MAXAPES", 33.604071980427975}, {"MINAPES", 0.1663567919823071},
};

// The tolerance is relative for large values and absolute below 1. TSS, about 1.3e7, may be off by
// about 1.3e-3, while MINAPES, about 0.17, may be off by 1e-10; a purely relative bound would be
// too strict for values near 0.
void expectClose(double got, double want, const std::string& what) {
  EXPECT_NEAR(got, want, 1e-10 * std::max(1.0, std::fabs(want))) << what;
}

using R = FitStatisticsRecord;
// Pointers to members let one loop visit the record by name. Each key must also be in kReference,
// because the loops look it up with at(), which throws for an unknown name.
const std::map<std::string, double R::*> kRecordFields = {
    {"mean", &R::mean}, {"TSS", &R::tss}, {"SST", &R::sst}, {"SSE", &R::sse}, {"MSE", &R::mse},
    {"RMSE", &R::rmse}, {"UMSE", &R::umse}, {"URMSE", &R::urmse}, {"RSQUARE", &R::rsquare},
    {"ADJRSQ", &R::adjrsq}, {"AADJRSQ", &R::aadjrsq}, {"RWRSQ", &R::rwrsq}, {"AIC", &R::aic},
    {"AICC", &R::aicc}, {"SBC", &R::sbc}, {"APC", &R::apc}, {"MAE", &R::mae}, {"ME", &R::me},
    {"MAXERR", &R::maxerr}, {"MINERR", &R::minerr}, {"MASE", &R::mase}, {"GMAPE", &R::gmape},
    {"MDAPE", &R::mdape}, {"MAPE", &R::mape}, {"MPE", &R::mpe}, {"MAXPE", &R::maxpe}, {"MINPE", &R::minpe},
    {"GMAPES", &R::gmapes}, {"MDAPES", &R::mdapes}, {"MAPES", &R::mapes}, {"MAXAPES", &R::maxapes},
    {"MINAPES", &R::minapes}, {"GMASPE", &R::gmaspe}, {"MDASPE", &R::mdaspe}, {"SMAPE", &R::smape},
    {"MSPE", &R::mspe}, {"MAXSPE", &R::maxspe}, {"MINSPE", &R::minspe}, {"GMRAE", &R::gmrae},
    {"MDRAE", &R::mdrae}, {"MRAE", &R::mrae}, {"MRE", &R::mre}, {"MAXRE", &R::maxre}, {"MINRE", &R::minre},
    {"GMAPPE", &R::gmappe}, {"MDAPPE", &R::mdappe}, {"MAPPE", &R::mappe}, {"MPPE", &R::mppe},
    {"MAXPPE", &R::maxppe}, {"MINPPE", &R::minppe},
};
// The numbers are written out, so renumbering a statistic makes the tests fail instead of passing
// unnoticed. The mean, TSS and SST have reference values but no code here, so the record tests
// alone cover them.
const std::map<std::string, int32_t> kCodes = {
    {"SSE", 1}, {"MSE", 2}, {"RMSE", 3}, {"UMSE", 4}, {"URMSE", 5}, {"RSQUARE", 10}, {"ADJRSQ", 11},
    {"AADJRSQ", 12}, {"RWRSQ", 13}, {"AIC", 20}, {"SBC", 21}, {"APC", 22}, {"AICC", 23}, {"MINERR", 30},
    {"MAXERR", 31}, {"ME", 32}, {"MAE", 33}, {"MINPE", 40}, {"MAXPE", 41}, {"MPE", 42}, {"MAPE", 43},
    {"MDAPE", 44}, {"GMAPE", 45}, {"MINSPE", 50}, {"MAXSPE", 51}, {"MSPE", 52}, {"SMAPE", 53},
    {"MDASPE", 54}, {"GMASPE", 55}, {"MINRE", 60}, {"MAXRE", 61}, {"MRE", 62}, {"MRAE", 63},
    {"MDRAE", 64}, {"GMRAE", 65}, {"MINPPE", 70}, {"MAXPPE", 71}, {"MPPE", 72}, {"MAPPE", 73},
    {"MDAPPE", 74}, {"GMAPPE", 75}, {"MINAPES", 80}, {"MAXAPES", 81}, {"MAPES", 82}, {"MDAPES", 83},
    {"GMAPES", 84}, {"MASE", 85},
};

// Gives the test direct access to the host, which is needed to swap its memory pool;
// underStepState hides its host from the body.
class FitRecord : public test::SessionTest {};

// Fills one record from the reference data and compares the counts first, then each field listed
// in kRecordFields. The two trailing entries set beforehand show which part of the record a
// successful call must leave untouched.
TEST_F(FitRecord, AirPassengersAgreesWithIndependentComputation) {
  const int rc = host.runAsStep([&] {
    const AirPassengers air;
    FitStatisticsRecord r;
    r.trailingCount[1] = 7;
    r.trailingValue[2] = 2.5;
    const int32_t n = static_cast<int32_t>(air.actual.size());
    // A failed ASSERT returns from the lambda alone, so the check of rc after the step still runs.
    ASSERT_EQ(fitStatisticsCompute(kMissing, air.actual.data(), air.predicted.data(), n, kAirParameters, &r),
              FitStatus::kDone);
    EXPECT_EQ(r.nobs, 144);
    // The first 12 positions have no prediction, so 144 - 12 = 132. The gaps at 60 and 100 lie
    // inside that stretch and are still counted in n, although they leave 130 usable pairs; dfe is
    // therefore 130 - 2 = 128 and not 132 - 2.
    EXPECT_EQ(r.n, 132);
    EXPECT_EQ(r.nmissa, 1);
    EXPECT_EQ(r.nmissp, 13);
    EXPECT_EQ(r.nparms, 2);
    EXPECT_EQ(r.dfe, 128);
    for (const auto& [name, field] : kRecordFields) expectClose(r.*field, kReference.at(name), name);
    EXPECT_EQ(r.trailingCount[1], 7);  // other code's fields are left alone when there is data
    EXPECT_EQ(r.trailingValue[2], 2.5);
  });
  EXPECT_EQ(rc, 0) << host.log();
}

// Asks for one statistic at a time through its code, on the same data as the record test. A wrong
// status ends the body at once, and the streamed name tells which code was being computed.
TEST(FitStatistic, EveryCodeOnAirPassengersAgreesWithIndependentComputation) {
  underStepState([&] {
    const AirPassengers air;
    const int32_t n = static_cast<int32_t>(air.actual.size());
    // Scratch space as long as the series, used again for each code, so no result may depend on
    // what an earlier call left in it.
    Vec work(n);
    for (const auto& [name, code] : kCodes) {
      double v = 0;
      ASSERT_EQ(
          fitStatistic(kMissing, air.actual.data(), air.predicted.data(), n, kAirParameters, code, work.data(), &v),
          FitStatus::kDone)
          << name;
      // The whole-series value takes precedence where there is one. R-square shows the difference:
      // its variance of the actual values covers all 143 known ones here, but 131 in the record,
      // which leaves out the first 12. That gives 0.97968 against 0.97809 for the same MSE.
      const auto whole = kWholeSeries.find(name);
      expectClose(v, whole != kWholeSeries.end() ? whole->second : kReference.at(name), name);
    }
  });
}

// Works through errors small enough to check by hand, then reuses the record for a perfect fit, so
// the second call must overwrite what the first one stored.
TEST_F(FitRecord, SmallExampleAndPerfectFit) {
  const int rc = host.runAsStep([&] {
    const Vec actual = {1, 2, 3}, predicted = {1, 2, 4};
    FitStatisticsRecord r;
    // Equal first differences leave the random-walk R-square undefined: that part's status.
    EXPECT_EQ(fitStatisticsCompute(kMissing, actual.data(), predicted.data(), 3, 0, &r), FitStatus::kUndefined);
    // The actual values 1, 2, 3 have the differences 1 and 1, whose variance is 0, so there is
    // nothing to divide by. The remaining statistics are still filled in although the call returns
    // kUndefined, so a caller must not discard the record on that status.
    EXPECT_TRUE(isMissing(r.rwrsq));
    // The errors, actual less predicted, are 0, 0 and -1. The squares sum to 1 and the mean error
    // is -1/3; MAXERR and MINERR keep the sign, so the largest is 0 and the smallest -1. MAPE is
    // 100 * (1/3) / 3 = 100/9.
    EXPECT_EQ(r.sse, 1);
    EXPECT_DOUBLE_EQ(r.mse, 1.0 / 3);
    EXPECT_DOUBLE_EQ(r.me, -1.0 / 3);
    EXPECT_EQ(r.maxerr, 0);
    EXPECT_EQ(r.minerr, -1);
    EXPECT_DOUBLE_EQ(r.mape, 100.0 / 9);
    EXPECT_EQ(r.dfe, 3);

    // A perfect fit: MSE and RMSE 0, the log criteria undefined.
    const Vec same = {1, 2, 3};
    // With each error 0 the criteria would need the logarithm of a zero MSE, so they are missing,
    // while R-square, which subtracts a ratio of 0 from 1, is exactly 1.
    EXPECT_EQ(fitStatisticsCompute(kMissing, actual.data(), same.data(), 3, 0, &r), FitStatus::kUndefined);
    EXPECT_EQ(r.mse, 0);
    EXPECT_EQ(r.rmse, 0);
    EXPECT_TRUE(isMissing(r.aic));
    EXPECT_TRUE(isMissing(r.sbc));
    EXPECT_TRUE(isMissing(r.aicc));
    EXPECT_EQ(r.rsquare, 1);
  });
  EXPECT_EQ(rc, 0) << host.log();
}

// Covers the ways to have nothing to compute from. Counts are still reported, each listed
// statistic becomes missing, and the trailing fields are reset, unlike in a call that finds data.
TEST_F(FitRecord, NoUsablePredictionOrNoData) {
  const int rc = host.runAsStep([&] {
    const Vec actual = {1, kMissing, 3, 4}, predicted = {kMissing, kMissing, kMissing, kMissing};
    FitStatisticsRecord r;
    r.trailingCount[0] = 5;
    EXPECT_EQ(fitStatisticsCompute(kMissing, actual.data(), predicted.data(), 4, 1, &r), FitStatus::kNoData);
    EXPECT_EQ(r.n, 0);
    // The counts describe the input, not the usable pairs: four positions, four missing
    // predictions and one missing actual value, with n = 0.
    EXPECT_EQ(r.nobs, 4);
    EXPECT_EQ(r.nmissp, 4);
    EXPECT_EQ(r.nmissa, 1);
    for (const auto& [name, field] : kRecordFields) EXPECT_TRUE(isMissing(r.*field)) << name;
    EXPECT_EQ(r.trailingCount[0], 0);
    EXPECT_TRUE(isMissing(r.trailingValue[0]));

    // A zero length is an empty series for the record and gives kNoData; fitStatistic refuses the
    // same length with kBadArgument. The trailing count is set again because the call before has
    // already cleared it.
    r.trailingCount[2] = 5;
    EXPECT_EQ(fitStatisticsCompute(kMissing, actual.data(), predicted.data(), 0, 1, &r), FitStatus::kNoData);
    EXPECT_EQ(r.nobs, 0);
    EXPECT_EQ(r.trailingCount[2], 0);
    // A null series or a negative length is an error by the caller and has a status of its own,
    // apart from kNoData.
    EXPECT_EQ(fitStatisticsCompute(kMissing, nullptr, predicted.data(), 4, 1, &r), FitStatus::kBadArgument);
    EXPECT_EQ(fitStatisticsCompute(kMissing, actual.data(), predicted.data(), -1, 1, &r), FitStatus::kBadArgument);
  });
  EXPECT_EQ(rc, 0) << host.log();
}

// Replaces the host's default pool for one call and expects kNoMemory as an ordinary status, not a
// crash or a stopped step.
TEST_F(FitRecord, WithoutWorkMemory) {
  // A host whose pool refuses every block.
  HostPool refusing{[](HostPool*, int64_t, uint32_t) -> void* { return nullptr; },
                    [](HostPool*, void*, int64_t, int32_t) {}};
  // The old pool must go back before the test returns: refusing is a local variable, and the host,
  // which the fixture owns, would be left pointing at a dead object.
  HostPool* saved = host.context()->defaultPool;
  host.context()->defaultPool = &refusing;
  const Vec actual = {1, 2, 3}, predicted = {1, 2, 4};
  FitStatisticsRecord r;
  // EXPECT and not ASSERT, since an ASSERT would return on failure and skip the line that restores
  // the pool.
  EXPECT_EQ(fitStatisticsCompute(kMissing, actual.data(), predicted.data(), 3, 0, &r), FitStatus::kNoMemory);
  host.context()->defaultPool = saved;
}

// Uses the errors 0, 0, -1 with the code numbers as literals. The percent errors are 0, 0 and
// -100/3, so the largest is 0, the smallest is -100/3, and the median of the absolute ones is 0
// although their mean is 100/9.
TEST(FitStatistic, SmallExampleByCode) {
  underStepState([&] {
    const Vec actual = {1, 2, 3}, predicted = {1, 2, 4};
    Vec work(3);
    struct Case {
      int32_t code;
      FitStatus status;
      double value;
    } cases[] = {
        {1, FitStatus::kDone, 1},         {2, FitStatus::kDone, 1.0 / 3},     {3, FitStatus::kDone, std::sqrt(1.0 / 3)},
        {32, FitStatus::kDone, -1.0 / 3}, {31, FitStatus::kDone, 0},          {30, FitStatus::kDone, -1},
        {33, FitStatus::kDone, 1.0 / 3},  {43, FitStatus::kDone, 100.0 / 9},  {44, FitStatus::kDone, 0},
        {41, FitStatus::kDone, 0},        {40, FitStatus::kDone, -100.0 / 3},
    };
    for (const auto& c : cases) {
      double v;
      EXPECT_EQ(fitStatistic(kMissing, actual.data(), predicted.data(), 3, 0, c.code, work.data(), &v), c.status)
          << c.code;
      EXPECT_DOUBLE_EQ(v, c.value) << c.code;
    }
  });
}

// Separates the reasons for which a statistic can be undefined. The log criteria report
// kCriterionMissing, while a lack of degrees of freedom or of variance reports kUndefined; in both
// cases the output is set to missing.
TEST(FitStatistic, UndefinedCriteria) {
  underStepState([&] {
    const Vec actual = {1, 2, 3}, predicted = {1, 2, 4};
    Vec work(3);
    double v;
    // AICC needs c - k - 1 >= 1.
    EXPECT_EQ(fitStatistic(kMissing, actual.data(), predicted.data(), 3, 2, kFitAicc, work.data(), &v),
              FitStatus::kCriterionMissing);
    EXPECT_TRUE(isMissing(v));
    // Same data and parameter count as for AICC: 3 - 2 - 1 = 0 rules that one out, but AIC has no
    // such divisor and stays defined.
    EXPECT_EQ(fitStatistic(kMissing, actual.data(), predicted.data(), 3, 2, kFitAic, work.data(), &v),
              FitStatus::kDone);
    // Twice the 2 parameters plus 3 * log(MSE), with MSE = 1/3; about 0.704.
    EXPECT_DOUBLE_EQ(v, 4 + 3 * std::log(1.0 / 3));
    // Three parameters on three pairs leave 3 - 3 = 0 degrees of freedom, the divisor of UMSE.
    EXPECT_EQ(fitStatistic(kMissing, actual.data(), predicted.data(), 3, 3, kFitUmse, work.data(), &v),
              FitStatus::kUndefined);
    EXPECT_TRUE(isMissing(v));
    // A perfect fit.
    for (int32_t code : {kFitAic, kFitSbc, kFitAicc}) {
      // Passing the actual values as their own predictions makes each error 0, so the logarithm of
      // the MSE does not exist.
      EXPECT_EQ(fitStatistic(kMissing, actual.data(), actual.data(), 3, 0, code, work.data(), &v),
                FitStatus::kCriterionMissing)
          << code;
      EXPECT_TRUE(isMissing(v));
    }
    EXPECT_EQ(fitStatistic(kMissing, actual.data(), actual.data(), 3, 0, kFitRmse, work.data(), &v), FitStatus::kDone);
    EXPECT_EQ(v, 0);
    // A constant actual series has no R-square.
    const Vec flat = {5, 5, 5};
    EXPECT_EQ(fitStatistic(kMissing, flat.data(), predicted.data(), 3, 0, kFitRsquare, work.data(), &v),
              FitStatus::kUndefined);
    EXPECT_TRUE(isMissing(v));
    // An unknown code and a zero length are refused as arguments, whatever the data; v is not
    // examined after these calls.
    EXPECT_EQ(fitStatistic(kMissing, flat.data(), predicted.data(), 3, 0, 99, work.data(), &v),
              FitStatus::kBadArgument);
    EXPECT_EQ(fitStatistic(kMissing, flat.data(), predicted.data(), 0, 0, kFitSse, work.data(), &v),
              FitStatus::kBadArgument);
  });
}

// Predictions that diverge towards the largest double: an error, its square or their sum
// beyond the doubles makes the statistics built on them missing (status -4), never a trap.
TEST(FitStatistic, DivergingPredictionsGiveMissingStatisticsNotATrap) {
  // Runs under the step's trapping state, so arithmetic that overflowed unguarded would stop the
  // step before any status came back.
  underStepState([&] {
    const Vec actual = {1, 2, 3, 4};
    Vec work(4);
    // A square beyond the doubles; two squares within them whose sum is not; an error beyond them.
    for (const Vec& predicted : {Vec{1, 2, 1e200, 4}, Vec{1, 1.2e154, 1.2e154, 4}, Vec{1, 2, -DBL_MAX, 4}}) {
      // Names the series by its third value in a failure message, because the loop variable is a
      // whole vector.
      SCOPED_TRACE(predicted[2]);
      for (int32_t code : {kFitSse, kFitMse, kFitRmse, kFitAic, kFitRsquare, kFitRwRsq}) {
        // Starts at 0, an ordinary number, so the check for missing passes only if the call really
        // wrote its output.
        double v = 0;
        EXPECT_EQ(fitStatistic(kMissing, actual.data(), predicted.data(), 4, 0, code, work.data(), &v),
                  FitStatus::kOverflow)
            << code;
        EXPECT_TRUE(isMissing(v)) << code;
      }
      FitStatisticsRecord r;
      EXPECT_EQ(fitStatisticsCompute(kMissing, actual.data(), predicted.data(), 4, 0, &r), FitStatus::kOverflow);
      for (double x : {r.sse, r.mse, r.rmse, r.aic, r.rsquare}) EXPECT_TRUE(isMissing(x));
      // The mean is taken from the actual values, (1 + 2 + 3 + 4) / 4, so an overflow among the
      // errors must not wipe it out.
      EXPECT_EQ(r.mean, 2.5);
    }
    // The error itself past the doubles: its mean too.
    const Vec past = {1, 2, -DBL_MAX, 4};
    double v = 0;
    EXPECT_EQ(fitStatistic(kMissing, actual.data(), past.data(), 4, 0, kFitMe, work.data(), &v), FitStatus::kOverflow);
    EXPECT_TRUE(isMissing(v));
  });
}

TEST(FitErrorSeries, RatiosGuardZeroAndTinyDenominators) {
  underStepState([&] {
    // The expected value is held as bits because the cases tell several missing codes apart. An
    // error of 1 over 1e-160 has too large a positive quotient and gives kMissingI; an error of -1
    // over 1e-160 is negative and gives kMissingM; -1 over -1e-160 is positive again. Ordinary
    // ratios are fractions, not percentages: 1/4 = 0.25, -1/5 = -0.2 when divided by the
    // prediction, and -2 / ((3 + 5) / 2) = -0.5 for the symmetric form.
    struct Case {
      int32_t kind;
      double actual, predicted;
      uint64_t expected;
      FitStatus status;
    } cases[] = {
        {kErrPercent, 0, 1, std::bit_cast<uint64_t>(kMissing), FitStatus::kValueMissing},
        {kErrPercent, 1e-160, -1 + 1e-160, std::bit_cast<uint64_t>(kMissingI), FitStatus::kValueMissing},
        {kErrAbsPercent, -1e-160, 1 - 1e-160, std::bit_cast<uint64_t>(kMissingI),
         FitStatus::kValueMissing},  // abs of a usable quotient only
        {kErrPercent, -1e-160, 1 - 1e-160, std::bit_cast<uint64_t>(kMissingI), FitStatus::kValueMissing},
        {kErrPercent, 1e-160, 1 + 1e-160, std::bit_cast<uint64_t>(kMissingM), FitStatus::kValueMissing},
        {kErrPercent, 0, 1e-17, std::bit_cast<uint64_t>(0.0), FitStatus::kDone},  // negligible error
        {kErrPercent, 4, 3, std::bit_cast<uint64_t>(0.25), FitStatus::kDone},
        {kErrAbsPercent, 4, 5, std::bit_cast<uint64_t>(0.25), FitStatus::kDone},
        {kErrPredPercent, 4, 5, std::bit_cast<uint64_t>(-0.2), FitStatus::kDone},
        {kErrSymPercent, 3, 5, std::bit_cast<uint64_t>(-0.5), FitStatus::kDone},
        {kErrSquared, 3, 5, std::bit_cast<uint64_t>(4.0), FitStatus::kDone},
        {kErrError, kMissing, 5, std::bit_cast<uint64_t>(kMissing), FitStatus::kDone},
        {kErrError, 1, numSpecialMissing(u'X'), std::bit_cast<uint64_t>(kMissing), FitStatus::kDone},
    };
    // Runs each case as a series of length 1. The status separates two kinds of missing result: a
    // ratio that cannot be formed gives kValueMissing, but a missing input gives kDone, and its
    // result is plain kMissing even when the input held the special code X.
    for (const auto& c : cases) {
      double out;
      EXPECT_EQ(fitErrorSeries(kMissing, &c.actual, &c.predicted, 1, c.kind, &out), c.status) << c.kind;
      EXPECT_EQ(std::bit_cast<uint64_t>(out), c.expected) << c.kind << " " << c.actual << " " << c.predicted;
    }
    double out;
    const double one = 1;
    // Kind 4 is not accepted, nor is a zero length. The mean scaled error with one observation is
    // a valid request without an answer, as there are no neighbours whose difference could give
    // the scale, hence kUndefined.
    EXPECT_EQ(fitErrorSeries(kMissing, &one, &one, 1, 4, &out), FitStatus::kBadArgument);
    EXPECT_EQ(fitErrorSeries(kMissing, &one, &one, 0, 1, &out), FitStatus::kBadArgument);
    EXPECT_EQ(fitErrorSeries(kMissing, &one, &one, 1, kErrMeanScaledAbsolute, &out), FitStatus::kUndefined);
  });
}

// The first argument decides the denominator. A number there is subtracted from each actual value;
// a missing value makes the preceding actual value take its place.
TEST(FitErrorSeries, RelativeErrorsTakeTheReferenceOrFollowThePreviousActual) {
  underStepState([&] {
    const Vec actual = {10, 12, kMissing, 11}, predicted = {9, 13, 1, 11.5};
    Vec out(4);
    EXPECT_EQ(fitErrorSeries(8, actual.data(), predicted.data(), 4, kErrRelative, out.data()), FitStatus::kDone);
    EXPECT_EQ(out[0], 0.5);    // 1 / (10 - 8)
    EXPECT_EQ(out[1], -0.25);  // -1 / (12 - 8): the reference given stays
    EXPECT_TRUE(isMissing(out[2]));
    EXPECT_EQ(out[3], -0.5 / 3);  // -0.5 / (11 - 8)
    // Without a reference the previous actual follows the series.
    EXPECT_EQ(fitErrorSeries(kMissing, actual.data(), predicted.data(), 4, kErrAbsRelative, out.data()),
              FitStatus::kDone);
    // Nothing precedes the first observation, so it has no relative error. The second is |12 - 13|
    // / |12 - 10| = 0.5.
    EXPECT_TRUE(isMissing(out[0]));
    EXPECT_EQ(out[1], 0.5);
  });
}

// Equal neighbours make the mean absolute difference 0. A small positive constant then serves as
// the scale, so an error of 1 becomes a large finite number, about 9.5e7, and an error of 0 stays
// 0.
TEST(FitErrorSeries, MeanScaledErrorWithEqualNeighbours) {
  underStepState([&] {
    const Vec actual = {4, 4, 4}, predicted = {3, 5, 4};
    Vec out(3);
    EXPECT_EQ(fitErrorSeries(kMissing, actual.data(), predicted.data(), 3, kErrMeanScaledAbsolute, out.data()),
              FitStatus::kDone);
    EXPECT_EQ(out[0], 1 / 1.053671212772351e-8);
    EXPECT_EQ(out[2], 0);
  });
}

// Missing and infinite values are skipped and not counted. The median of 1, 2, 3, 4 averages the
// middle pair to 2.5. The geometric mean works on logarithms, so two values of 1e300 do not
// overflow as their product would; a 0 enters with the logarithm -709.78 instead of ending the
// calculation, and a negative value is refused, though the count is still 2.
TEST(FitSummarize, SummariesOfUsableValues) {
  underStepState([&] {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
      Vec values;
      int32_t kind;
      FitStatus status;
      double value;
      int32_t count;
    } cases[] = {
        {{3, kMissing, 1, 2}, kSumMinimum, FitStatus::kDone, 1, 3},
        {{3, inf, 1, 2}, kSumMaximum, FitStatus::kDone, 3, 3},
        {{3, kMissing, 1, 2}, kSumSum, FitStatus::kDone, 6, 3},
        {{3, kMissing, 1, 2}, kSumMean, FitStatus::kDone, 2, 3},
        {{3, kMissing, 1, 2}, kSumMedian, FitStatus::kDone, 2, 3},
        {{4, 1, kMissing, 3, 2}, kSumMedian, FitStatus::kDone, 2.5, 4},
        {{2, 8}, kSumGeometricMean, FitStatus::kDone, 4, 2},
        {{0, 1}, kSumGeometricMean, FitStatus::kDone, std::exp(-709.782712893384 / 2), 2},
        {{2, -8}, kSumGeometricMean, FitStatus::kGeometricNegative, 0, 2},
        {{1e300, 1e300}, kSumGeometricMean, FitStatus::kDone, 1e300, 2},
        {{kMissing, inf}, kSumMean, FitStatus::kNoData, 0, 0},
    };
    for (const auto& c : cases) {
      Vec values = c.values, work(values.size());
      double v;
      int32_t count;
      EXPECT_EQ(fitSummarize(values.data(), static_cast<int32_t>(values.size()), c.kind, work.data(), &v, &count),
                c.status);
      EXPECT_EQ(count, c.count);
      if (c.status == FitStatus::kDone) {
        // The bound is relative to the expected value, since the cases run from far below 1e-100
        // up to 1e300 and one absolute bound could not serve both ends.
        EXPECT_NEAR(v, c.value, 1e-13 * std::fabs(c.value));
      } else {
        EXPECT_TRUE(isMissing(v));
      }
    }
    Vec values = {1, 2};
    double v;
    int32_t count;
    // The median needs work memory, so a null pointer is refused for it. The next two calls are
    // refused for an unknown kind and for a zero length.
    EXPECT_EQ(fitSummarize(values.data(), 2, kSumMedian, nullptr, &v, &count), FitStatus::kBadArgument);
    EXPECT_EQ(fitSummarize(values.data(), 2, 7, nullptr, &v, &count), FitStatus::kBadArgument);
    EXPECT_EQ(fitSummarize(values.data(), 0, kSumSum, nullptr, &v, &count), FitStatus::kBadArgument);
    EXPECT_EQ(fitSummarize(values.data(), 2, kSumMedian, values.data(), &v, &count),
              FitStatus::kDone);  // work may be values
    EXPECT_EQ(v, 1.5);
  });
}

// Result 1 means that the candidate is better and 0 that the current value stays, also on a tie.
// Smaller wins for error measures, larger for the R-squares, and ME goes by distance from 0, so 2
// beats -3. MINERR does not: -6 beats -5. A known value beats a missing one. Two missing values
// give 1 for AIC but -1 for MSE, and -1 even for the unknown code 99, which otherwise gives -99.
TEST(FitIsBetter, ComparisonsByCode) {
  struct Case {
    double current, candidate;
    int32_t code, expected;
  } cases[] = {
      {kMissing, kMissing, kFitAic, 1}, {kMissing, kMissing, kFitMse, -1}, {5, 5, kFitMse, 0},
      {-3, 2, kFitMe, 1},               {2, -3, kFitMe, 0},                {5, 4, kFitMape, 1},
      {4, 5, kFitMape, 0},              {0.5, 0.6, kFitRsquare, 1},        {0.6, 0.5, kFitRwRsq, 0},
      {kMissing, 3, kFitSbc, 1},        {3, kMissing, kFitAicc, 0},        {kMissing, 3, kFitMase, 1},
      {3, kMissing, kFitMase, 0},       {1, 2, 99, -99},                   {kMissing, kMissing, 99, -1},
      {-5, -6, kFitMinErr, 1},          {10, 9, kFitApc, 1},               {2, 1, kFitGmrae, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fitIsBetter(c.current, c.candidate, c.code), c.expected)
        << c.current << " vs " << c.candidate << " code " << c.code;
}

// The missing runs have lengths 1, 2 and 1; the special code C continues the run begun by the
// plain missing value before it. The return value counts the usable values, here 3, while count
// holds the full length.
TEST(SeriesSummary, RunsOfMissingValuesAndMoments) {
  SeriesSummary s;
  const Vec x = {kMissing, 1, kMissing, numSpecialMissing(u'C'), 2, 3, kMissing};
  EXPECT_EQ(numSeriesSummary(x.data(), 7, &s), 3);
  EXPECT_EQ(s.count, 7);
  EXPECT_EQ(s.missing, 4);
  EXPECT_EQ(s.shortestMissingRun, 1);
  EXPECT_EQ(s.longestMissingRun, 2);
  EXPECT_EQ(s.minimum, 1);
  EXPECT_EQ(s.maximum, 3);
  EXPECT_EQ(s.mean, 2);
  // Divides by one less than the number of values: the squared deviations 1, 0 and 1 sum to 2, and
  // 2 / 2 = 1. A single value would leave a divisor of 0, so its deviation is missing.
  EXPECT_EQ(s.stdDev, 1);
  EXPECT_EQ(s.sum, 6);

  const Vec none = {kMissing, kMissing, kMissing};
  EXPECT_EQ(numSeriesSummary(none.data(), 3, &s), 0);
  EXPECT_EQ(s.shortestMissingRun, 3);
  EXPECT_EQ(s.longestMissingRun, 3);
  EXPECT_TRUE(isMissing(s.mean));
  EXPECT_TRUE(isMissing(s.sum));

  const Vec one = {-4};
  EXPECT_EQ(numSeriesSummary(one.data(), 1, &s), 1);
  // With no missing value both run lengths are 0, not missing.
  EXPECT_EQ(s.shortestMissingRun, 0);
  EXPECT_EQ(s.longestMissingRun, 0);
  EXPECT_EQ(s.minimum, -4);
  EXPECT_TRUE(isMissing(s.stdDev));
}

// The single-pass basic record against the same reference.
TEST(FitStatisticsBasic, AirPassengersAgreesWithIndependentComputation) {
  underStepState([&] {
    const AirPassengers air;
    BasicFitStatisticsRecord r;
    const int32_t n = static_cast<int32_t>(air.actual.size());
    // The return value is the number of known actual values, 144 - 1 = 143, not a status and not
    // the number of usable pairs.
    EXPECT_EQ(fitStatisticsBasic(kMissing, air.actual.data(), air.predicted.data(), n, kAirParameters, &r), 143);
    EXPECT_EQ(r.nobs, 144);
    EXPECT_EQ(r.n, 132);
    EXPECT_EQ(r.nmissa, 1);
    EXPECT_EQ(r.nmissp, 13);
    EXPECT_EQ(r.dfe, 128);
    EXPECT_EQ(r.nparms, 2);
    using B = BasicFitStatisticsRecord;
    // Only the fields that must agree with kReference are listed; the R-squares are left out
    // because this record computes them differently and they have their own expected values.
    const std::map<std::string, double B::*> shared = {
        {"TSS", &B::tss}, {"SST", &B::sst}, {"SSE", &B::sse}, {"MSE", &B::mse}, {"RMSE", &B::rmse},
        {"UMSE", &B::umse}, {"URMSE", &B::urmse}, {"MAPE", &B::mape}, {"MAE", &B::mae}, {"AIC", &B::aic},
        {"SBC", &B::sbc}, {"APC", &B::apc}, {"MAXERR", &B::maxerr}, {"MINERR", &B::minerr},
        {"MAXPE", &B::maxpe}, {"MINPE", &B::minpe}, {"ME", &B::me}, {"MPE", &B::mpe},
    };
    for (const auto& [name, field] : shared) expectClose(r.*field, kReference.at(name), name);
    // R-square from SSE / SST, and first differences between neighbouring observations only.
    expectClose(r.rsquare, 0.9782542206559696, "RSQUARE");
    // Both adjustments scale the shortfall of R-square from 1, about 0.0217458, using 130 pairs
    // and 2 parameters: ADJRSQ by 129/128 and AADJRSQ by 132/128.
    expectClose(r.adjrsq, 0.9780843317548443, "ADJRSQ");
    expectClose(r.aadjrsq, 0.9775746650514686, "AADJRSQ");
    expectClose(r.rwrsq, 0.75699274551205, "RWRSQ");
  });
}

TEST(FitStatisticsBasic, EdgeCases) {
  underStepState([&] {
    BasicFitStatisticsRecord r;
    const Vec actual = {1, 2, kMissing}, nothing = {kMissing, kMissing, kMissing};
    // Returns 2, the known actual values, although no pair is usable and the statistics are
    // missing.
    EXPECT_EQ(fitStatisticsBasic(kMissing, actual.data(), nothing.data(), 3, 0, &r), 2);
    EXPECT_EQ(r.n, 0);
    EXPECT_EQ(r.nmissp, 3);
    EXPECT_EQ(r.nmissa, 1);
    for (double v : {r.tss, r.sse, r.mse, r.rsquare, r.rwrsq, r.aic, r.mape, r.maxerr, r.me})
      EXPECT_TRUE(isMissing(v));

    // An actual 0 with an error is left out of the percent errors.
    const Vec a2 = {0, 2, 4}, p2 = {1, 1, 5};
    EXPECT_EQ(fitStatisticsBasic(kMissing, a2.data(), p2.data(), 3, 0, &r), 3);
    // The percent errors are 50 and -25, and the mean of their sizes divides by the 2 that remain,
    // not by 3: 37.5.
    EXPECT_DOUBLE_EQ(r.mape, 100 * (0.5 + 0.25) / 2);
    EXPECT_DOUBLE_EQ(r.maxpe, 50);
    EXPECT_DOUBLE_EQ(r.minpe, -25);

    // Constant actual values: no R-square.
    const Vec flat = {3, 3, 3};
    fitStatisticsBasic(kMissing, flat.data(), p2.data(), 3, 0, &r);
    EXPECT_TRUE(isMissing(r.rsquare));
    EXPECT_TRUE(isMissing(r.adjrsq));

    // A previous value of 0 makes the first difference the first actual value: d = (2, 2, 4).
    const Vec a3 = {2, 4, 8}, p3 = {2, 4, 7};
    fitStatisticsBasic(0, a3.data(), p3.data(), 3, 0, &r);
    // The three differences sum to 8 and their squares to 24, so the variance is (24 - 64/3) / 3 =
    // 8/9. The MSE is 1/3, and the random-walk R-square becomes 1 - 3/8 = 0.625.
    const double vard = (4 + 4 + 16 - 64.0 / 3) / 3;
    EXPECT_DOUBLE_EQ(r.rwrsq, 1 - (1.0 / 3) / vard);

    // A missing actual in the trimmed tail lowers the count of actual values.
    const Vec a4 = {1, 2, 3, kMissing}, p4 = {1, 2, kMissing, kMissing};
    // The usable pairs end at the second position, so n is 2, while the return value 3 still
    // includes the actual value 3 that has no prediction.
    EXPECT_EQ(fitStatisticsBasic(kMissing, a4.data(), p4.data(), 4, 0, &r), 3);
    EXPECT_EQ(r.n, 2);
    EXPECT_EQ(r.nmissa, 1);
    EXPECT_EQ(r.nmissp, 2);

    EXPECT_EQ(fitStatisticsBasic(kMissing, a4.data(), p4.data(), 0, 0, &r), 0);
    EXPECT_TRUE(isMissing(r.sse));
  });
}

}  // namespace
}  // namespace qtx
