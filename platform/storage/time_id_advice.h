// What a column that was meant as a time ID looks like, and what to write instead.
#pragma once

#include <string>
#include <string_view>

#include "platform/storage/dataset.h"

namespace qtx::platform::storage {

// The note for a column of `files` with these values under the interval named (empty when
// unknown); empty when the values look like nothing known: years, decimal years, datetimes
// under a date interval, dates under a datetime interval, or month/day/year text.
std::string timeColumnAdvice(const Variable& variable, const DataSetReader::ColumnSample& sample,
                             const MemberFiles& files, std::string_view interval);

}  // namespace qtx::platform::storage
