// Whole files read into memory without the streams' habit of turning a failed allocation into a
// short read: a document read that way would come back truncated and be refused as malformed.
#pragma once

#include <cstdint>
#include <string>

#include "host/util/status.h"

namespace qtx {

// Reads the file at path into out. kCannotOpen when there is no file at path or it is a folder;
// kNotRegular when it is a FIFO, a device or a socket (a link to /dev/zero would be read until
// memory ran out, a FIFO without a writer would wait for ever), unless pipes are allowed, when a
// FIFO is read to its end; kReadError when it cannot be opened otherwise (no permission) or a
// read fails; kTooLarge, before anything is read, when maxBytes is not negative and the file
// is larger.
// A failed allocation throws std::bad_alloc.
FileReadStatus fileReadAll(const std::string& path, std::string* out, bool allowPipe = false, int64_t maxBytes = -1);

// What the file at path is when it is neither a regular file nor missing: "a folder", "a FIFO",
// "a device", "a socket"; empty otherwise. For messages.
std::string fileKindText(const std::string& path);

}  // namespace qtx
