// Order statistics by selection, and a sort that carries a companion array along.
// Both rearrange their input in place and allocate nothing. The data must hold no NaN.
#pragma once

#include <cstdint>

#include "numeric/status.h"

namespace qtx {

// Values at the given positions of x (n values, rearranged).
// Without weights a position p is the 0-based rank p in ascending order (fractional positions
// go up to the next whole rank; -1 means the smallest value). With weights (rearranged along,
// rescaled to sum to n) positions are cumulative weight. out[i] gets the value at position i;
// nextOut[i] (optional) the value at the next rank, or the same value when the position lies
// strictly inside an element's weight or at the top. Companion records (optional, recordSize
// bytes each, parallel to x) follow every exchange through the scratch record.
// Done; kBadArgument (n < 1, m < 1, a position below -1, decreasing positions, without
// weights a position above n - 1); kWeightsVanish when the weights sum to at most 1e-12.
// out is used as scratch for the positions while the routine runs.
OrderStatus numOrderStatistics(int32_t n, double* x, double* weights, int32_t m, const double* positions, double* out,
                               double* nextOut, void* companion, int32_t recordSize, void* scratch);

// Median of n values (rearranged): the middle value, or the mean of the two middle values for
// an even count. Done, or kBadArgument for n < 1 (out untouched).
OrderStatus numMedian(int32_t n, double* x, double* out);

// Sorts x[first..last] (inclusive) ascending with the same exchanges applied to companion
// (may be null). Returns 0, or 1 when the partition stack is exhausted.
int32_t numSortWithCompanion(double* x, double* companion, int32_t first, int32_t last);

}  // namespace qtx
