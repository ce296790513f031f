// Accumulation of observations into periods, and missing-value fill of a series.
#pragma once

#include <cstdint>

#include "calendar/status.h"

namespace qtx {

// What one period's value is made of.
enum AccumulateCode : int32_t {
  kAccNone = 0,     // first non-missing value
  kAccTotal = 1,
  kAccAverage = 2,
  kAccFirst = 3,
  kAccLast = 4,
  kAccMinimum = 5,
  kAccMaximum = 6,
  kAccMedian = 7,
  kAccStd = 8,      // sample standard deviation
  kAccUss = 9,      // uncorrected sum of squares
  kAccCss = 10,     // corrected sum of squares
  kAccNobs = 11,    // rows, missing ones included
  kAccN = 12,       // non-missing rows
  kAccNmiss = 13,   // missing rows
};

// How accFillMissing replaces missing values; any other code fills with the given value.
enum FillRule : int32_t {
  kFillMean = 2,
  kFillFirst = 3,
  kFillLast = 4,
  kFillMinimum = 5,
  kFillMaximum = 6,
  kFillMedian = 7,
  kFillPrevious = 9,  // carried forward
  kFillNext = 10,     // carried backward
};

// Accumulates nobs observations into np periods starting at period `first`; periods[t] is
// observation t's period, observations outside [first, first + np) are ignored. Cells are
// addressed by relative period p = periods[t] - first: layout 1 keeps each variable's values
// together (values[t + v * nobs], out[p + v * np]), layout 0 interleaves them
// (values[t * nvars + v], out[p * nvars + v]). The np * nvars outputs are overwritten.
AccStatus accAccumulate(const int32_t* periods, int32_t nobs, const double* values, int32_t nvars, int32_t first,
                        int32_t np, int32_t layout, int32_t code, double* out);

// Replaces the missing values of series[0..n) by a fill rule into out (which may be series).
// fillValue receives the value used (missing when none could be formed), count the number of
// missing values replaced (those that stay missing included). With no value present the fill
// still runs.
FillStatus accFillMissing(const double* series, int32_t n, int32_t rule, double value, double* out,
                          double* fillValue, int32_t* count);

}  // namespace qtx
