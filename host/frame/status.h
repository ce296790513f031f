// The statuses of the diagnose step's frame besides 0 (done) and the step's return codes
// (RunCode, host/context.h); a series' run codes are the diagnosis' (DiagSeriesStatus).
#pragma once

#include <cstdint>

namespace qtx {

enum FrameStatus : int32_t {
  kFrameDone = 0,
  kFrameBindAbsent = 1,       // binding an auxiliary input's character variable: it is absent
  kFrameBindNumeric = 2,      // it is numeric (its bytes would be read as text)
  kFrameGroupSkipped = -2,    // the run code of a group left undiagnosed: beyond the memory
                              // budget, or no series with a usable value
};

}  // namespace qtx
