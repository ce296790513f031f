/*
 * Turns a table of p-values, stored row by row, into pairs of AR and MA orders. Marking comes
 * first, since counting relies on the marks 0 and -1 and then overwrites the zeros with region
 * sizes in the same array. Orders are then read from the first positive cell of a single row or
 * column, or from a vertex list supplied by the caller.
 */
#include "arima/ident_pattern.h"

#include "arima/internal.h"

namespace qtx::arima_detail {

bool identPatternMark(const double* pValues, int32_t cells, double alpha, double* pattern) {
  bool anyMissing = false;
  for (int32_t i = 0; i < cells; ++i) {
    if (missing(pValues[i])) {
      pattern[i] = kMissing;
      anyMissing = true;
    } else {
      pattern[i] = pValues[i] < alpha ? -1 : 0;
    }
  }
  return anyMissing;
}

void identPatternCountRegions(double* pattern, int32_t R, int32_t C, int32_t slope) {
  // Cells are counted in reading order and a region lies at and after its cell, so every cell
  // a region reads is still marked, not yet counted.
  for (int32_t r = 0; r < R; ++r)
    for (int32_t c = 0; c < C; ++c) {
      const double self = pattern[r * C + c];
      if (missing(self) || self != 0) continue;
      int32_t count = 0;
      bool clean = true;
      // In an unmarked 3 x 3 table, the region of the first cell has 3 + 2 + 1 = 6 cells with
      // slope 1 and 9 with slope 0. Missing cells neither count nor spoil a region.
      for (int32_t d = 0; r + d < R && clean; ++d)
        for (int32_t j = c + slope * d; j < C; ++j) {
          const double v = pattern[(r + d) * C + j];
          if (missing(v)) continue;
          if (v == -1) {
            clean = false;
            break;
          }
          ++count;
        }
      // A region without a significant cell counts at least its own cell, so 0 can only mean a
      // spoiled one.
      pattern[r * C + c] = clean ? count : 0;
    }
}

bool identPatternMarkAndCount(const double* pValues, int32_t R, int32_t C, double alpha, int32_t slope,
                              double* pattern) {
  if (!identPatternMark(pValues, R * C, alpha, pattern)) return false;
  identPatternCountRegions(pattern, R, C, slope);
  return true;
}

bool identPatternTrivialOrders(const double* pattern, int32_t R, int32_t C, int32_t pMin, int32_t qMin,
                               int32_t capacity, int32_t* arOrders, int32_t* maOrders, int32_t* count) {
  if (R <= 0 || C <= 0 || capacity <= 0) {
    *count = -1;
    return true;
  }
  if (R != 1 && C != 1) return false;
  *count = identPatternLineOrders(pattern, R, C, pMin, qMin, arOrders, maOrders);
  return true;
}

bool identPatternPositive(double cell) { return !missing(cell) && cell > 0; }

int32_t identPatternLineOrders(const double* pattern, int32_t R, int32_t C, int32_t pMin, int32_t qMin,
                               int32_t* arOrders, int32_t* maOrders) {
  for (int32_t i = 0; i < R * C; ++i)
    if (identPatternPositive(pattern[i])) {
      // With C = 4, index 6 is row 1, column 2, giving orders pMin + 1 and qMin + 2.
      arOrders[0] = pMin + i / C;
      maOrders[0] = qMin + i % C;
      return 1;
    }
  return 0;
}

int32_t identPatternTakeVertices(int32_t* values, const int32_t* rows, const int32_t* columns, int32_t count,
                                 int32_t pMin, int32_t qMin, int32_t capacity, int32_t* arOrders,
                                 int32_t* maOrders) {
  int32_t written = 0;
  // Needs at least one entry in values when capacity is positive, because entry 0 is read before
  // any comparison. A best value of kNoVertex means the list is used up.
  while (written < capacity) {
    int32_t best = 0;
    for (int32_t i = 1; i < count; ++i)
      if (values[i] > values[best]) best = i;
    if (values[best] == kNoVertex) break;
    arOrders[written] = pMin + (rows ? rows[best] : best);
    maOrders[written] = qMin + columns[best];
    ++written;
    values[best] = kNoVertex;
  }
  return written;
}

}  // namespace qtx::arima_detail
