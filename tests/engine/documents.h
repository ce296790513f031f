// Selection-list documents for engine tests, written by the same list writer the diagnose step
// uses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/context.h"
#include "numeric/fit.h"

namespace qtx::test {

// A selection list NAME of the members, in order, selecting by the criterion.
std::string selectionListText(HostPool* pool, const char* name, const std::vector<std::string>& members,
                              int32_t criterion = kFitRmse);

}  // namespace qtx::test
