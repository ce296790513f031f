// Whole document texts read into a pool: from a repository entry or from a file reference. The
// list loader, the series lists and the engine read documents through these.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "spec/repository.h"

namespace qtx {

enum class [[nodiscard]] DocumentTextResult : int32_t {
  kOk = 0,
  kNotFound = 1,
  kNoMemory = -1,
  kReadFailed = -5,
};

// The file of a file reference (at most 8 characters, blank-padded, NUL-ended), whole, in a
// zero-ended block of the pool.
DocumentTextResult docTextFromFileRef(HostPool* pool, const char* ref8, char** text, int64_t* length);
// A name of up to 8 characters as a file reference; a longer name cannot be one (never cut).
DocumentTextResult docTextFromFileName(HostPool* pool, const char* name, int32_t nameLength, char** text,
                                       int64_t* length);
// The entry of a repository catalog, whole, copied into a zero-ended block of the pool, and its
// 18-character tag when tag18 is given. The repository's own text buffer is released first and
// left holding the entry.
DocumentTextResult docTextFromRepository(ModelRepository* repo, int32_t catalogId, const char* name, int32_t nameLength,
                                         int32_t kind, HostPool* pool, char** text, int64_t* length,
                                         char* tag18 = nullptr);

}  // namespace qtx
