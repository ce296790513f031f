// Unit-root test driver: the Dickey-Fuller test at lag 1, the seasonal test (or the
// seasonality check above a season of 12) and the joint F test decide how often a series is
// differenced, simply and seasonally.
#include <cmath>
#include <initializer_list>

#include "arima/ident.h"
#include "arima/internal.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "numeric/normal.h"
#include "numeric/series.h"
#include "numeric/transform.h"

namespace qtx {
namespace {

using arima_detail::missing;
using arima_detail::poolArray;

// Each lag row holds three groups of four doubles, one group per mean type, so type m of row r
// starts at r * 12 + 4 * m. The p-value that decides is the last of its group.
constexpr int32_t kRowDoubles = 12;

// True when the mean of the values is clearly not zero (a two-sided test at the level of the
// unit-root tests). The zero-mean regression cannot fit such a level and keeps a unit root the
// series does not have, so the single-mean test alone judges it.
bool meanClearlyNonzero(const double* x, int32_t n, double level) {
  // Missing values are left out of both passes, so k and not n is the sample size. With k = 100, a
  // mean of 1 and a standard deviation of 4, the statistic is 1 * 10 / 4 = 2.5, which passes the
  // two-sided 5% bound of about 1.96.
  double sum = 0.0, squares = 0.0;
  int32_t k = 0;
  for (int32_t t = 0; t < n; ++t)
    if (!missing(x[t])) sum += x[t], ++k;
  if (k < 2) return false;
  const double mean = sum / k;
  for (int32_t t = 0; t < n; ++t)
    if (!missing(x[t])) squares += (x[t] - mean) * (x[t] - mean);
  const double sd = std::sqrt(squares / (k - 1));
  const double alpha = level > 0.0 && level < 1.0 ? level : 0.05;
  // A constant series would divide by zero below. Its level is known exactly, so a constant other
  // than zero counts as clearly nonzero.
  if (!(sd > 0.0)) return mean != 0.0;
  return std::fabs(mean) * std::sqrt(static_cast<double>(k)) / sd > distNormalQuantile(1.0 - alpha / 2.0);
}

// The cheap mean test comes first, and the seasonality test runs only when the level is nonzero
// and there is a season. A seasonality test that fails, for instance for want of data, counts as
// not seasonal, so the single-mean test still decides.
bool singleMeanDecides(const UrtControl* control, const double* series) {
  const int32_t n = control->usableLength;
  if (!meanClearlyNonzero(series, n, control->significanceLevel)) return false;
  if (control->seasonLength <= 1) return true;
  double result[3];
  return numSeasonalityTest(series, n, nullptr, 0, 1, control->seasonLength, kHalfEpsilon, control->significanceLevel,
                            result) != SeasonalityStatus::kSeasonal;
}

}  // namespace

// The factors are stored as one lag each: d = 2 gives {1, 1}, and d = 1 with seasonalD = 1 at
// season 12 gives {1, 12}. No differencing is a success with null lags. The count is set only
// after the allocation, so a failure leaves an empty but consistent result.
IdentStatus identDifferenceLags(int32_t d, int32_t seasonalD, HostPool* pool, DelayDifference* out, int32_t season) {
  out->numFactors = 0;
  out->lags = nullptr;
  int32_t lags[2];
  int32_t count = 0;
  if (d == 2) lags[0] = 1, lags[1] = 1, count = 2;
  else if (d == 1 && seasonalD == 1) lags[0] = 1, lags[1] = season, count = 2;
  else if (d == 1) lags[0] = 1, count = 1;
  else if (seasonalD == 1) lags[0] = season, count = 1;
  if (count == 0) return IdentStatus::kDone;
  out->lags = poolArray<int32_t>(pool, count);
  if (!out->lags) return arima_detail::reportCondition(), IdentStatus::kNoMemory;
  for (int32_t i = 0; i < count; ++i) out->lags[i] = lags[i];
  out->numFactors = count;
  return IdentStatus::kDone;
}

// The record's status is 1 when the unit root is kept and a difference is called for, 0 when it is
// rejected, and a failure code otherwise. differencesOut is scratch shared between calls: a later
// call at another lag replaces its contents.
UnitRootStatus urtDickeyFuller(UrtControl* control, const double* series, UrtTestRecord* record, double* differencesOut,
                               int32_t seasonal) {
  const int32_t season = seasonal == 1 ? control->seasonInUse : 1;
  UrtDfWork work;
  if (urtDfWorkSetup(1, control->regressionKind, control->deterministicTerms, season, control->lagBound,
                     control->rowCount, control->lagOrders, control->usableLength, &work) != UnitRootStatus::kDone) {
    record->status = -1;
    return UnitRootStatus::kNoMemory;
  }
  UnitRootStatus rc = urtDfRegressions(series, control->usableLength, &work, differencesOut);
  // This exception holds at lag 1 only. Flat seasonal differences go on to the failure branch
  // below.
  if (rc == UnitRootStatus::kFlatDifferences && season == 1) {
    // Levels that vary by constant steps (a straight line): the difference leaves nothing to
    // test and the root is kept. Taken as a failure, the line would be modelled about its
    // mean and forecast flat.
    record->status = record->zeroMeanUnitRoot = record->singleMeanUnitRoot = 1;
    record->trendUnitRoot = 0;
    // The count grows by two, as it does on the normal path when both the zero-mean and the
    // single-mean test keep the root, so that later comparisons of counts treat a line alike.
    record->notRejectedCount += 2;
    (void)urtDfWorkSetup(0, 0, 0, 0, 0, 0, nullptr, 0, &work);
    return UnitRootStatus::kDone;
  }
  if (rc != UnitRootStatus::kDone) {
    // Flat levels and flat differences reach the caller as one code.
    if (rc == UnitRootStatus::kFlatLevels) rc = UnitRootStatus::kFlatDifferences;
    record->status = identDetailOf(rc);
    (void)urtDfWorkSetup(0, 0, 0, 0, 0, 0, nullptr, 0, &work);
    return rc;
  }
  // The trend regression exists at lag 1 only. For a seasonal test the third group of every row
  // keeps the missing values it was preset with.
  const int32_t types = season == 1 ? 3 : 2;
  for (int32_t r = 0; r < control->rowCount && record->rows; ++r)
    for (int32_t m = 0; m < types; ++m)
      for (int32_t i = 0; i < 4; ++i) record->rows[r * kRowDoubles + 4 * m + i] = work.results[m][4 * r + i];
  // The decision reads the p-value of the first row; the driver below gives every row the same lag
  // order. The root is kept when p is at or above the level: at 0.05, p = 0.05 keeps it and p =
  // 0.049 rejects it. A missing p counts as not kept.
  auto retained = [&](int32_t m) {
    const double p = work.results[m][3];
    return !missing(p) && p >= control->significanceLevel ? 1 : 0;
  };
  record->zeroMeanUnitRoot = retained(kUrtZeroMean);
  record->singleMeanUnitRoot = retained(kUrtSingleMean);
  record->trendUnitRoot = season == 1 ? retained(kUrtTrend) : 0;
  // Each call adds 0 to 2, leaving out the trend test. The driver uses the sum to choose between a
  // simple and a seasonal difference.
  record->notRejectedCount += record->zeroMeanUnitRoot + record->singleMeanUnitRoot;
  // The test whose deterministic terms fit the series decides: a level clearly away from zero
  // is judged by the single-mean test, unless the series is clearly seasonal, which neither
  // regression's terms fit. A single-mean statistic that could not be formed decides nothing,
  // and its rejection does not stand alone against a trend regression that keeps the root (a
  // trending series with a double root rejects spuriously about its mean).
  const bool singleFailed = missing(work.results[kUrtSingleMean][3]);
  // The first difference has no predecessor and is missing, hence the offset of one. A clearly
  // nonzero mean of the differences means drift, the case where the trend regression's verdict has
  // weight.
  const bool trendKeeps = season == 1 && record->trendUnitRoot == 1 && control->usableLength > 1 &&
                          meanClearlyNonzero(differencesOut + 1, control->usableLength - 1, control->significanceLevel);
  // In the other branch either test can keep the root. If the single-mean p-value is missing its
  // flag is 0, so the zero-mean test decides alone; the same happens when the trend regression
  // overrules a single-mean rejection.
  if (!singleFailed && !(trendKeeps && record->singleMeanUnitRoot == 0) && singleMeanDecides(control, series))
    record->status = record->singleMeanUnitRoot == 1 ? 1 : 0;
  else
    record->status = record->zeroMeanUnitRoot == 1 || record->singleMeanUnitRoot == 1 ? 1 : 0;
  (void)urtDfWorkSetup(0, 0, 0, 0, 0, 0, nullptr, 0, &work);
  return UnitRootStatus::kDone;
}

// Stands in for the seasonal unit-root test at long seasons. A seasonal series is recorded as
// keeping its root, but notRejectedCount is left alone, so the count comparison used for short
// seasons does not apply to these records.
UnitRootStatus urtSeasonalityCheck(UrtControl* control, const double* series, UrtTestRecord* record) {
  double result[3];
  const SeasonalityStatus r = numSeasonalityTest(series, control->usableLength, nullptr, 0, 1, control->seasonLength,
                                                 kHalfEpsilon, control->significanceLevel, result);
  if (r == SeasonalityStatus::kSeasonal) {
    record->status = 1;
    record->zeroMeanUnitRoot = record->singleMeanUnitRoot = 1;
    record->trendUnitRoot = 0;
    return UnitRootStatus::kDone;
  }
  if (r == SeasonalityStatus::kNotSeasonal) {
    record->status = 0;
    return UnitRootStatus::kDone;
  }
  record->status = -1;
  return r == SeasonalityStatus::kNoMemory ? UnitRootStatus::kNoMemory
         : r == SeasonalityStatus::kTooShort ? UnitRootStatus::kTooFew
                                             : UnitRootStatus::kBadArgument;
}

// Runs the tests and turns their verdicts into the two orders in dfTest. The value returned is the
// status of the last test run, so it can be a failure although orders have been settled.
UnitRootStatus urtSeriesTests(UrtControl* control, const double* series, const double* filledSeries,
                              UrtTestRecord* dfTest, UrtTestRecord* seasonalTest, UrtTestRecord* diffSeasonal,
                              HostPool* workPool, HostPool* jointPool) {
  const int32_t n = control->usableLength;
  const int32_t s = control->seasonLength;
  dfTest->simpleDifferenceOrder = dfTest->seasonalDifferenceOrder = 0;
  // The joint test and the seasonal regression read seasonInUse, not seasonLength. It starts as
  // the full season and drops to 1 when only the simple root remains.
  control->seasonInUse = s;
  dfTest->seasonLength = s;
  control->lagOrders = poolArray<int32_t>(workPool, control->rowCount);
  double* differences = poolArray<double>(workPool, n > 0 ? n : 1);
  double* copy = poolArray<double>(workPool, n > 0 ? n : 1);
  double* filledCopy = poolArray<double>(workPool, n > 0 ? n : 1);
  if (!control->lagOrders || !differences || !copy || !filledCopy || hostConditionPending()) {
    arima_detail::reportCondition();
    return UnitRootStatus::kNoMemory;
  }
  for (int32_t i = 0; i < control->rowCount; ++i) control->lagOrders[i] = control->lagBound;

  // The tests must judge the scale that will be modelled. Both series are transformed into pool
  // copies, and each starts again from the requested parameter, so that a logit scale taken from
  // one does not carry over to the other.
  if (control->transformCode != 0) {
    double scale = control->transformParameter;
    if (control->transformCode == 3) xformLogitScale(series, n, &scale);
    xformForward(series, n, control->transformCode, scale, copy);
    scale = control->transformParameter;
    if (control->transformCode == 3) xformLogitScale(filledSeries, n, &scale);
    xformForward(filledSeries, n, control->transformCode, scale, filledCopy);
    // The lambdas below capture these pointers by reference and so read the transformed copies.
    series = copy;
    filledSeries = filledCopy;
  }

  UnitRootStatus last = UnitRootStatus::kDone;
  auto runD = [&] {
    last = urtDickeyFuller(control, series, dfTest, differences, 0);
    if (last == UnitRootStatus::kNoMemory && dfTest->status != -1) return false;
    return dfTest->status == 1;
  };
  auto runS = [&] {
    if (s > 12) last = urtSeasonalityCheck(control, series, seasonalTest);
    else last = urtDickeyFuller(control, series, seasonalTest, differences, 1);
    return seasonalTest->status == 1;
  };
  // The joint test gets the filled series because one missing value in a regression row ends it. A
  // failure is written to jointStatus as a detail code.
  auto runJ = [&] {
    last = urtJointTest(control, filledSeries, dfTest, jointPool);
    if (last != UnitRootStatus::kDone) dfTest->jointStatus = identDetailOf(last);
    return dfTest->jointStatus == 1;
  };

  int32_t h = 0, l = 0;
  switch (control->testSwitch) {
    case kUrtAllTests:
      if (s <= 1) {
        const bool d = runD();
        h = d ? 1 : 0;
        // Without a season the joint test asks for a second simple difference. Its answer is held
        // in l for now and folded into the simple order at the end.
        if (control->jointTestMode == 2 && d) {
          h = 1;
          l = runJ() ? 1 : 0;
        }
      } else {
        const bool sr = runS();
        // The seasonal test leaves the seasonal differences; the lag-1 test overwrites them with
        // the first differences, which the seasonality check of the differences reads.
        const bool dr = runD();
        if (sr && !dr) {
          l = 1;
        } else if (sr && dr && s <= 12) {
          // Both roots are kept singly, so the joint test decides whether both differences are
          // needed. If not, just one is taken: counts of 2 against 1 choose the simple difference
          // and mark it ambiguous, while a tie goes to the seasonal one.
          if (runJ()) h = 1, l = 1;
          else if (dfTest->notRejectedCount > seasonalTest->notRejectedCount)
            h = 1, dfTest->ambiguousDifference = 1;
          else l = 1;
        } else if (sr && dr) {
          // The first differences start with a missing value; the check reads from the second.
          UrtControl shifted = *control;
          // Only the copy is shortened; the caller's control keeps its length.
          shifted.usableLength = n - 1;
          const UnitRootStatus rc = urtSeasonalityCheck(&shifted, differences + 1, diffSeasonal);
          if (rc != UnitRootStatus::kDone) diffSeasonal->status = -1;
          last = rc;
          // Seasonality that survives the first difference calls for both. Otherwise the simple
          // difference wins only if both of its tests kept the root, a fixed bound because the
          // seasonality check adds nothing to its own count.
          if (diffSeasonal->status == 1) {
            diffSeasonal->seasonalTestKind = 3;
            h = 1, l = 1;
          } else if (dfTest->notRejectedCount >= 2) {
            h = 1, dfTest->ambiguousDifference = 1;
          } else {
            l = 1;
          }
        } else if (!sr && dr) {
          // Must be set before the joint test, which then tests (1-B)^2 instead of the seasonal
          // product.
          control->seasonInUse = 1;
          h = 1;
          l = runJ() ? 1 : 0;
        }
      }
      break;
    case kUrtSimpleOnly:
      h = runD() ? 1 : 0;
      l = control->seasonalDifferenceOrder;
      break;
    case kUrtSeasonalOnly:
      h = control->simpleDifferenceOrder;
      l = runS() ? 1 : 0;
      break;
    default:
      break;
  }
  dfTest->simpleDifferenceOrder = h;
  dfTest->seasonalDifferenceOrder = l;
  dfTest->seasonLength = control->seasonInUse;
  // At lag 1 a seasonal difference is just another simple one: h = 1 and l = 1 become order 2 with
  // no seasonal order. Joint test mode 1 caps that at order 1.
  if (control->seasonInUse == 1 && l == 1) {
    int32_t d = h + 1;
    if (control->jointTestMode == 1 && d == 2) d = 1;
    dfTest->simpleDifferenceOrder = d;
    dfTest->seasonalDifferenceOrder = 0;
  }
  // The reset takes back the lag orders, the differences and the copies together, so the pointer
  // left in control must be cleared.
  hostPoolReset(workPool);
  control->lagOrders = nullptr;
  return last;
}

// The records and lags come from recordPool and outlive the call, while the other two pools are
// emptied. With no tests requested the given orders pass straight through to the lags, and
// seasonalOut and diffOut are not written.
UnitRootStatus urtStationarityTests(UrtControl* control, const double* series, const double* filledSeries,
                                    UrtTestRecord** dfOut, UrtTestRecord** seasonalOut, UrtTestRecord** diffOut,
                                    HostPool* recordPool, HostPool* workPool, HostPool* jointPool) {
  auto fail = [&] {
    arima_detail::reportCondition();
    hostPoolReset(workPool);
    hostPoolReset(jointPool);
    return UnitRootStatus::kNoMemory;
  };
  UrtTestRecord* df = poolArray<UrtTestRecord>(recordPool, 1);
  if (!df || hostConditionPending()) return fail();
  *dfOut = df;
  control->dfTest = df;
  df->simpleDifferenceOrder = control->simpleDifferenceOrder;
  df->seasonalDifferenceOrder = control->seasonalDifferenceOrder;
  df->seasonLength = control->seasonLength;
  df->rowCount = control->rowCount;
  UnitRootStatus rc = UnitRootStatus::kDone;
  if (control->testSwitch != kUrtNoTests) {
    // At least one row is allocated even for a row count of zero, and the size is computed in 64
    // bits.
    const int64_t rowDoubles = int64_t{kRowDoubles} * (control->rowCount > 0 ? control->rowCount : 1);
    df->rows = poolArray<double>(recordPool, rowDoubles);
    UrtTestRecord* seasonal = poolArray<UrtTestRecord>(recordPool, 1);
    UrtTestRecord* diff = poolArray<UrtTestRecord>(recordPool, 1);
    if (!df->rows || !seasonal || !diff) return fail();
    seasonal->rowCount = diff->rowCount = control->rowCount;
    if (control->testSwitch != kUrtSimpleOnly) {
      seasonal->rows = poolArray<double>(recordPool, rowDoubles);
      diff->rows = poolArray<double>(recordPool, rowDoubles);
      if (!seasonal->rows || !diff->rows) return fail();
    }
    if (control->testSwitch == kUrtAllTests) {
      // Three mean types of five values each: the F statistic, three critical values and the
      // p-value. Presetting them to missing marks a joint test that was not run.
      df->jointTests = poolArray<double>(recordPool, 15);
      if (!df->jointTests) return fail();
      for (int32_t i = 0; i < 15; ++i) df->jointTests[i] = kMissing;
    }
    for (UrtTestRecord* r : {df, seasonal, diff})
      if (r->rows)
        for (int64_t i = 0; i < rowDoubles; ++i) r->rows[i] = kMissing;
    *seasonalOut = control->seasonalTest = seasonal;
    *diffOut = control->differencedSeasonalityTest = diff;
    rc = urtSeriesTests(control, series, filledSeries, df, seasonal, diff, workPool, jointPool);
    hostPoolReset(workPool);
    hostPoolReset(jointPool);
    // Other failures do not stop here: the orders settled so far still get their lags, and the
    // status is returned with them.
    if (rc == UnitRootStatus::kNoMemory && hostConditionPending()) return fail();
  }
  if (identDifferenceLags(df->simpleDifferenceOrder, df->seasonalDifferenceOrder, recordPool, &df->differenceLags,
                          control->seasonLength) != IdentStatus::kDone)
    return UnitRootStatus::kNoMemory;
  return rc;
}

}  // namespace qtx
