// The statuses the host's utilities return besides 0 (done). Each family of routines has its own
// scoped enum, which its routines return: comparing one with another family's status, or with a
// bare number, does not compile. Tests compare these values: they never change.
#pragma once

#include <cstdint>

namespace qtx {

// Scratch files: creating, resetting and appending (scratchCreate, scratchReset, scratchWrite,
// scratchSpillCreate).
enum class [[nodiscard]] ScratchStatus : int32_t {
  kDone = 0,
  kBadArgument = 1,  // a null handle or nothing to write
  kFailed = 2,       // the host refused a create, seek or write (reported)
};

// Reading a row of a scratch file (scratchReadRow).
enum class [[nodiscard]] ScratchReadStatus : int32_t {
  kDone = 0,
  kSeekRefused = 1,  // the seek to the row was refused (reported)
  kFailed = 2,       // bad arguments, or the host refused the read (reported)
};

// Transposing a scratch file in blocks (scratchTranspose).
enum class [[nodiscard]] TransposeStatus : int32_t {
  kDone = 0,
  kEndedEarly = 2,    // the input ended early
  kNoMemory = 3,      // no memory for its buffers
  kStreamFailed = 4,  // a seek, read or write failed
  kBadArgument = 5,
};

// The run summary data set (procSummary*).
enum class [[nodiscard]] RunSummaryStatus : int32_t {
  kDone = 0,
  kDefinitionFailed = -1,  // a variable could not be defined
  kBadArgument = -2,       // a null argument
  kNoMemory = -3,          // out of memory or a pending host condition
  kRowNotWritten = -4,     // writing: the host refused a row (the rows before it are written)
};

// Reading a whole file (fileReadAll). Tests compare these values.
enum class [[nodiscard]] FileReadStatus : int32_t {
  kDone = 0,
  kCannotOpen = 1,  // there is no file at the path, or it is a folder
  kReadError = 5,   // it cannot be opened otherwise (no permission), or a read failed
  kNotRegular = 6,  // a FIFO, device or socket (never read: one may never end or never answer)
  kTooLarge = 7,    // larger than the reader's limit (never read)
};

}  // namespace qtx
