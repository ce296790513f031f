// Reading a series for the diagnosis: the ADJUST operations, the trim of missing values at both
// ends, the omitted tail, the hold-out, and the marks of series that cannot be diagnosed.
#include <cmath>
#include <cstring>

#include "diagnose/diag_internal.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {
namespace {

constexpr double kQuotientBound = 1.3407807929942596e154;

// Callers pass only non-missing operands; an operation code outside 1 to 6 hands y back unchanged.
double adjusted(int32_t operation, double y, double x) {
  switch (operation) {
    case 1: return y + x;
    case 2: return y - x;
    case 3: return y * x;
    case 4:
      // A quotient that would overflow is missing (0 for 0 / x).
      if (numFabs(x) >= 1.0) return y / x;
      // Here |x| is below 1, so the product cannot overflow, whereas the quotient might. With x =
      // 0 the bound is 0 and the test holds for every y: 5 / 0 becomes missing, 0 / 0 becomes 0.
      if (numFabs(y) >= numFabs(x) * kQuotientBound) return y == 0.0 ? 0.0 : kMissing;
      return y / x;
    case 5: return y < x ? y : x;
    case 6: return y > x ? y : x;
    default: return y;
  }
}

// Reads the series into buffer 2; a refused read marks the series as not readable.
bool readSeries(DiagRunState* run, SeriesReader* reader, const VariableRecord* series) {
  int32_t periods = ztsPeriodCount(reader);
  // Checked before the read, which fills a buffer of that capacity; diagApplyAdjustments does no
  // such check and relies on this one.
  if (periods > diagBufferCapacity()) return false;
  return ztsCall<kOpReadSeries>(reader, series->index, run->seriesBuffers[1]) == ReaderStatus::kDone;
}

// Without a non-missing value the range comes back inverted: 10 periods give start 10 and end -1,
// a length of -10, which the callers' length tests turn away.
void nonMissingRange(const double* x, int32_t periods, int32_t* start, int32_t* end) {
  *start = periods;
  *end = -1;
  for (int32_t k = 0; k < periods; ++k)
    if (!numIsMissing(x[k])) {
      if (*start == periods) *start = k;
      *end = k;
    }
}

// The marks from the smallest and largest non-missing value of the first m values.
void setMarks(DiagSeriesOutcome* out, const double* x, int32_t m) {
  bool any = false;
  double lo = 0.0, hi = 0.0;
  for (int32_t k = 0; k < m; ++k) {
    if (numIsMissing(x[k])) continue;
    if (!any || x[k] < lo) lo = x[k];
    if (!any || x[k] > hi) hi = x[k];
    any = true;
  }
  // Returns with the other two marks untouched, so callers must clear all three beforehand.
  if (!any) {
    out->allMissing = 1;
    return;
  }
  // An all-zero series is marked constant as well, and so is one with a single non-missing value.
  out->allZero = lo == 0.0 && hi == 0.0 ? 1 : 0;
  out->constant = lo == hi ? 1 : 0;
}

}  // namespace

// Works in place on seriesBuffers[1], which must already hold the series, with seriesBuffers[2] as
// scratch. Records apply in order, each to the result of the one before. A missing operand leaves
// y as it is, so a quotient that became missing stays missing through later operations.
ReaderStatus diagApplyAdjustments(DiagRunState* run, SeriesReader* reader, const VariableRecord* series) {
  int32_t periods = ztsPeriodCount(reader);
  double* y = run->seriesBuffers[1];
  double* x = run->seriesBuffers[2];
  for (int32_t a = 0; a < run->adjustCount; ++a) {
    const AdjustRecord& adjust = run->adjustRecords[a];
    if (adjust.targetVariable != series->varNumber || adjust.operation == 0 || adjust.count <= 0 || !adjust.first)
      continue;
    for (int32_t v = 0; v < adjust.count; ++v) {
      // A failed read leaves the adjustments made so far in y; both callers then give the series
      // up.
      if (ReaderStatus r = ztsCall<kOpReadSeries>(reader, adjust.first[v].index, x); r != ReaderStatus::kDone) return r;
      for (int32_t k = 0; k < periods; ++k)
        if (!numIsMissing(y[k]) && !numIsMissing(x[k])) y[k] = adjusted(adjust.operation, y[k], x[k]);
    }
  }
  return ReaderStatus::kDone;
}

// *length and *usable are written only on full success, so the caller has to look at the run code
// and the marks first. Unlike diagPrepareSeries, this takes no hold-out and leaves missing values
// at a shortened end.
void diagReadSeries(DiagRunState* run, SeriesReader* reader, int32_t index, int32_t* length, int32_t* usable) {
  DiagSeriesOutcome* out = diagOutcome(run);
  const VariableRecord* series = &run->seriesRecords[index];
  run->runCode = runCodeOf(DiagSeriesStatus::kNormal);
  out->allMissing = out->allZero = out->constant = 0;
  if (series->usableCount <= 0) {
    out->allMissing = 1;
    return;
  }
  if (!readSeries(run, reader, series)) {
    run->runCode = runCodeOf(DiagSeriesStatus::kNotReadable);
    return;
  }
  int32_t start = series->firstIndex, end = series->lastIndex;
  if (run->adjustCount > 0) {
    if (diagApplyAdjustments(run, reader, series) != ReaderStatus::kDone) {
      run->runCode = runCodeOf(DiagSeriesStatus::kNotReadable);
      return;
    }
    // A division can turn end values missing, so the recorded first and last index no longer hold.
    nonMissingRange(run->seriesBuffers[1], ztsPeriodCount(reader), &start, &end);
  }
  int32_t m = end - start + 1;
  if (run->back > 0) {
    // At least one value must remain: with back = 12, a span of 12 is refused and one of 13 leaves
    // 1.
    if (m <= run->back) {
      run->runCode = runCodeOf(DiagSeriesStatus::kOmittedTail);
      return;
    }
    m -= run->back;
  }
  if (m <= 0 || start < 0) {
    run->runCode = runCodeOf(DiagSeriesStatus::kNotEnoughData);
    return;
  }
  // From here index k of seriesBuffers[0] is period start + k.
  std::memcpy(run->seriesBuffers[0], run->seriesBuffers[1] + start, static_cast<size_t>(m) * 8);
  out->start = start;
  out->end = start + m - 1;
  setMarks(out, run->seriesBuffers[0], m);
  if (out->allMissing) return;
  *usable = m;
  *length = series->usableCount;
}

// holdoutPercent is a fraction of n, rounded down: 0.25 of 50 gives 12. When both settings are
// given the smaller wins, so a hold-out of 8 would stand here; a negative result becomes 0.
int32_t diagHoldoutOf(const DiagRunState* run, int32_t n) {
  int32_t h;
  const bool fraction = run->holdoutPercentGiven && run->holdoutPercent >= 0.0;
  const bool absolute = run->holdoutGiven && run->holdout >= 0;
  const int32_t share = static_cast<int32_t>(std::floor(run->holdoutPercent * n));
  if (!fraction) h = run->holdout;
  else if (!absolute) h = share;
  else h = numMinInt(run->holdout, share);
  return h < 0 ? 0 : h;
}

// The caller sets out->start and out->end to the wanted range before the call; on success they are
// replaced by the trimmed one.
void diagPrepareSeries(DiagRunState* run, SeriesReader* reader, int32_t index) {
  DiagSeriesOutcome* out = diagOutcome(run);
  const VariableRecord* series = &run->seriesRecords[index];
  run->runCode = runCodeOf(DiagSeriesStatus::kNormal);
  out->allMissing = out->allZero = out->constant = 0;
  if (!readSeries(run, reader, series)) {
    run->runCode = runCodeOf(DiagSeriesStatus::kNotReadable);
    return;
  }
  int32_t start = out->start, end = out->end;
  if (run->adjustCount > 0) {
    if (diagApplyAdjustments(run, reader, series) != ReaderStatus::kDone) {
      run->runCode = runCodeOf(DiagSeriesStatus::kNotReadable);
      return;
    }
    nonMissingRange(run->seriesBuffers[1], ztsPeriodCount(reader), &start, &end);
  }
  const double* y = run->seriesBuffers[1];
  int32_t m = end - start + 1;
  int32_t n = m;
  if (run->back >= 1) {
    if (m <= run->back) {
      out->length = m;
      run->runCode = runCodeOf(DiagSeriesStatus::kOmittedTail);
      return;
    }
    // Missing values that end up at the new end go with the tail.
    int32_t p = end - run->back;
    while (p >= 0 && numIsMissing(y[p])) --p;
    // With end 19, back 3 and period 16 missing, the new end is 15. The scan may run below start,
    // which the n <= 0 test catches.
    end = p;
    n = end - start + 1;
  }
  if (n <= 0 || start < 0) {
    run->runCode = runCodeOf(DiagSeriesStatus::kNotEnoughData);
    return;
  }
  std::memcpy(run->seriesBuffers[0], y + start, static_cast<size_t>(n) * 8);
  out->start = start;
  out->end = end;
  out->length = n;

  const int32_t h = diagHoldoutOf(run, n);
  out->holdout = h;
  // A hold-out equal to n passes, leaving no fitted values.
  if (n < h) {
    run->runCode = runCodeOf(DiagSeriesStatus::kHoldoutTooLong);
    return;
  }
  // MAXPCT= bounds the count by a share of the fitted values; alone it sets the count.
  out->maxOutliers = run->outliers.maxCount;
  if (run->outliers.maxPercent > 0.0) {
    // With 50 fitted values and 0.03 the share is 1.5, cut to 1.
    const int32_t share = static_cast<int32_t>(std::floor((n - h) * run->outliers.maxPercent));
    out->maxOutliers = run->outliers.maxCountGiven ? numMinInt(run->outliers.maxCount, share) : share;
  }
  // The hold-out is ignored, so a series that varies only there still counts as constant. With
  // nothing left to fit, the first value alone is examined, which always yields the constant or
  // the all-missing mark.
  setMarks(out, run->seriesBuffers[0], n - h > 0 ? n - h : 1);
}

// Must run while runCode still holds the reason, before failSeries overwrites it with kFailed. The
// run code and the marks are reported independently.
void diagSeriesFailure(DiagRunState* run, int32_t index) {
  const DiagSeriesOutcome* out = diagOutcome(run);
  const Name32& name = run->seriesRecords[index].name;
  int32_t length = name.length > 32 ? 32 : name.length;
  using S = DiagSeriesStatus;
  switch (seriesStatusOf(run->runCode)) {
    case S::kOmittedTail: diagIssue(run, MSG761_SERIES_NOT_LONGER_THAN_OBSERVATIONS, 1, length, name.text); break;
    case S::kHoldoutTooLong: diagIssue(run, MSG761_HOLD_OUT_SAMPLE_SERIES_LONGER, 1, length, name.text); break;
    case S::kNotEnoughData: diagIssue(run, MSG761_SERIES_NO_USABLE_OBSERVATION_NOT, 1, length, name.text); break;
    case S::kNotReadable: diagIssue(run, MSG761_SERIES_ONE_ADJUSTING_VARIABLES_COULD, 1, length, name.text); break;
    default: break;
  }
  int32_t code = 0;
  if (out->allZero || out->constant) code = out->allMissing ? 41 : 44;
  else if (out->allMissing) code = 41;
  if (code) diagIssue(run, 761, code, 2, length, name.text);
}

}  // namespace qtx
