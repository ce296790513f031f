// The steps ESACF and SCAN share to read candidate orders off their tables of p-values: marking
// the significant cells, counting the insignificant region below and right of each cell when
// some cells are missing, and taking the regions' corners as orders, largest region first.
#pragma once

#include <cstdint>

namespace qtx::arima_detail {

// A cell that holds no candidate order (its value in the vertex list).
inline constexpr int32_t kNoVertex = -999;

// Marks each cell: missing where its p-value is, -1 where the p-value is below alpha (a
// significant cell), otherwise 0. True when any cell is missing.
bool identPatternMark(const double* pValues, int32_t cells, double alpha, double* pattern);

// With missing cells: each present, unmarked cell (r, c) becomes the number of present cells of
// its region, or 0 when the region holds a significant cell. The region is the rows from r down,
// row r + d from column c + slope * d on: ESACF's triangle (slope 1), SCAN's rectangle (slope 0).
void identPatternCountRegions(double* pattern, int32_t rowCount, int32_t columnCount, int32_t slope);

// Marks the cells and, when some are missing, counts the regions (slope as above). True when
// the pattern is then complete; false leaves the marked cells for the table's own count.
bool identPatternMarkAndCount(const double* pValues, int32_t rowCount, int32_t columnCount, double alpha, int32_t slope,
                              double* pattern);

// A counted cell that starts a region.
bool identPatternPositive(double cell);

// The orders of a table of one row or one column: its first positive cell's. Returns 1 or 0.
int32_t identPatternLineOrders(const double* pattern, int32_t rowCount, int32_t columnCount, int32_t pMin,
                               int32_t qMin, int32_t* arOrders, int32_t* maOrders);

// The orders of a grid read without vertices: true, with *count -1 when the grid or capacity is
// empty, or the orders of a grid of one row or one column; false for a grid to search.
bool identPatternTrivialOrders(const double* pattern, int32_t rowCount, int32_t columnCount, int32_t pMin, int32_t qMin,
                               int32_t capacity, int32_t* arOrders, int32_t* maOrders, int32_t* count);

// Takes up to capacity vertices, largest value first (the first of equals), as orders: the
// vertex's row (rows[i], or i itself when rows is null) above pMin, its column above qMin.
// Consumes values (each taken one becomes kNoVertex). Returns the number written.
int32_t identPatternTakeVertices(int32_t* values, const int32_t* rows, const int32_t* columns, int32_t count,
                                 int32_t pMin, int32_t qMin, int32_t capacity, int32_t* arOrders,
                                 int32_t* maOrders);

}  // namespace qtx::arima_detail
