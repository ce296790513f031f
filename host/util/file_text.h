// Whole files read into memory without the streams' habit of turning a failed allocation into a
// short read: a document read that way would come back truncated and be refused as malformed.
#pragma once

#include <cstdint>
#include <string>

#include "host/util/status.h"

namespace qtx {

// Reads the file at path into out. 0 done; kFileCannotOpen when the file cannot be opened;
// kFileReadError on a read error.
// A failed allocation throws std::bad_alloc.
int32_t fileReadAll(const std::string& path, std::string* out);

}  // namespace qtx
