// The statuses of the diagnose step's frame besides 0 (done) and the step's return codes
// (RunCode, host/context.h); a series' run codes are the diagnosis' (DiagSeriesStatus).
#pragma once

#include <cstdint>

namespace qtx {

// Binding an auxiliary input's character variable (bindName).
enum class [[nodiscard]] BindStatus : int32_t {
  kBound = 0,
  kAbsent = 1,   // the data set has no such variable
  kNumeric = 2,  // it is numeric (its bytes would be read as text)
};

// The run code of a group left undiagnosed: beyond the memory budget, or no series with a usable
// value. It goes where a series' run codes go (DiagRunState::runCode).
inline constexpr int32_t kFrameGroupSkipped = -2;

}  // namespace qtx
