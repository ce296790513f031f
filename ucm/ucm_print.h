// Matrices of the UCM code printed as tables of the host's output delivery (the Hessian and
// its generalised inverse at the optimum).
#pragma once

#include <cstdint>

namespace qtx {

// Prints the r x c matrix, given in full (row after row) or, with packed set, as the lower
// triangle of a symmetric matrix by rows (c at most r: row i shows the first c entries of the
// full symmetric row). The packed form is expanded into work (r x c doubles); a full matrix is
// handed over as it stands. Each call opens an output manager of its own and releases it; a
// manager that cannot be had stops the step. Rows and columns are numbered unless labels are
// given: r (c) slots of labelWidth characters each, blank-padded.
void ucmPrintMatrix(const double* matrix, int32_t r, int32_t c, bool packed, const char* title, const char* name,
                    double* work, const char* rowLabels = nullptr, const char* columnLabels = nullptr,
                    int32_t labelWidth = 0);

}  // namespace qtx
