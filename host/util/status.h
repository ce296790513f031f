// The statuses the host's utilities return besides 0 (done); each routine's comment says which.
// A value means one thing in one utility and another elsewhere, hence more names than values.
#pragma once

#include <cstdint>

namespace qtx {

enum HostUtilStatus : int32_t {
  kUtilDone = 0,
  kUtilDefinitionFailed = -1,    // run summary: a variable could not be defined
  kUtilBadArgument = -2,         // run summary: a null argument
  kUtilNoMemory = -3,            // run summary: out of memory or a pending host condition
  kScratchBadArgument = 1,       // scratch create, reset, write: a null handle or nothing to write
  kScratchSeekRefused = 1,       // scratch row read: the seek to the row was refused
  kScratchFailed = 2,            // the host refused a create, seek, read or write (reported);
                                 // a row read also says so of bad arguments
  kScratchEndedEarly = 2,        // scratch transpose: the input ended early
  kScratchNoMemory = 3,          // scratch transpose: no memory for its buffers
  kScratchStreamFailed = 4,      // scratch transpose: a seek, read or write failed
  kScratchTransposeBadArgument = 5,
};

// Reading a whole file (fileReadAll). Tests compare these values.
enum class [[nodiscard]] FileReadStatus : int32_t {
  kDone = 0,
  kCannotOpen = 1,  // there is no file at the path, or it is a folder
  kReadError = 5,   // it cannot be opened otherwise (no permission), or a read failed
  kNotRegular = 6,  // a FIFO, device or socket (never read: one may never end or never answer)
};

}  // namespace qtx
