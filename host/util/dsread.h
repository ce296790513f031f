// The module's side of reading a host data set row by row.
#pragma once

#include <cstdint>

#include "host/context.h"

namespace qtx {

// Starts reading: mode 3 all rows, 4 from the observation given. Nonzero: nothing can be read.
int32_t dsStartRows(DataSetRecord* record, int32_t mode, int32_t firstObservation = 0);
// Moves to the next row and its values into the bound buffers: 1 a row, 0 the end, a
// negative host status or another nonzero cursor answer on failure.
int32_t dsNextRow(DataSetRecord* record);

}  // namespace qtx
