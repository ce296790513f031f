/*
 * Loads a whole document, from a file or a repository entry, into a new zero-ended block of the
 * caller's pool. Each loader clears its outputs before anything can fail and fills them only on
 * success, so after an error the text is null and the length 0. A file name is turned into a file
 * reference and passed to the reference loader, and both sources end in the same copy helper.
 */
#include "spec/document_text.h"

#include <cstring>

#include "host/dataset.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

void reportAllocationFailure(int64_t bytes) {
  int32_t pending = hostConditionPending();
  hostConditionReport(pending != 0 ? pending : bytes);
}

// The extra byte of the zero-filled block ends the copy with a NUL. A count of 0 gives a valid
// empty text, so null means failure alone.
char* copyToPool(HostPool* pool, const void* data, int64_t count) {
  auto* copy = static_cast<char*>(hostPoolAlloc(pool, count + 1, kPoolFlagsZero));
  if (!copy) {
    reportAllocationFailure(count + 1);
    return nullptr;
  }
  if (count > 0) std::memcpy(copy, data, static_cast<size_t>(count));
  return copy;
}

}  // namespace

DocumentTextResult docTextFromFileRef(HostPool* pool, const char* ref8, char** text, int64_t* length) {
  *text = nullptr;
  *length = 0;
  void* instance = hostInstance();
  if (hostFileRefCheck(ref8, instance) != 0) return DocumentTextResult::kNotFound;
  FileInfoRecord info{};
  if (hostFileInfoGet(ref8, instance, &info) < 0) return DocumentTextResult::kNotFound;
  // A size of 0 fails here just as a missing size does, so an empty file counts as not found.
  if (numIsNonFinite(info.size) || !(info.size >= 1.0)) return DocumentTextResult::kNotFound;
  FileOpenOptions options;
  options.size = static_cast<int64_t>(info.size);
  void* stream = nullptr;
  if (hostFileOpen(&stream, ref8, instance, &options) < 0 || !stream) return DocumentTextResult::kNotFound;
  auto* s = static_cast<HostFileStream*>(stream);
  const void* data = nullptr;
  int64_t count = 0;
  uint8_t flag = 0;
  int32_t r = s->ops ? reinterpret_cast<StreamReadOp>(s->ops[5])(stream, &data, &count, &flag)
                     : reinterpret_cast<StreamReadOp>(s->innerOps[1])(s->inner, &data, &count, &flag);
  if (r < 0 || count < 0 || (count > 0 && !data)) {
    hostFileClose(stream);
    return DocumentTextResult::kReadFailed;
  }
  char* copy = copyToPool(pool, data, count);
  // The bytes are copied while the stream is open, and the close precedes the null test so that a
  // failed allocation closes it too.
  hostFileClose(stream);
  if (!copy) return DocumentTextResult::kNoMemory;
  *text = copy;
  *length = count;
  return DocumentTextResult::kOk;
}

DocumentTextResult docTextFromFileName(HostPool* pool, const char* name, int32_t nameLength, char** text,
                                       int64_t* length) {
  *text = nullptr;
  *length = 0;
  if (nameLength <= 0 || nameLength > 8) return DocumentTextResult::kNotFound;
  char ref[9];
  // The name ABC becomes ABC, five blanks and the NUL.
  std::memset(ref, ' ', 8);
  std::memcpy(ref, name, static_cast<size_t>(nameLength));
  ref[8] = '\0';
  return docTextFromFileRef(pool, ref, text, length);
}

DocumentTextResult docTextFromRepository(ModelRepository* repo, int32_t catalogId, const char* name, int32_t nameLength,
                                         int32_t kind, HostPool* pool, char** text, int64_t* length, char* tag18) {
  *text = nullptr;
  *length = 0;
  if (tag18) std::memset(tag18, ' ', kCatalogTagLength);
  if (!repo || nameLength <= 0) return DocumentTextResult::kNotFound;
  if (repo->text && repo->textCapacity > 0) hostPoolFree(repo->pool, repo->text, -1);
  // Clearing the fields keeps a failed read from leaving a pointer to the freed block, which the
  // next call would free again.
  repo->text = nullptr;
  repo->textCapacity = 0;
  repo->textLength = 0;
  char tag[kCatalogTagLength];
  // Only a failed allocation is told apart: an entry the catalog cannot give is not there.
  const RepoResult read = repoReadEntry(repo, catalogId, name, nameLength, kind, tag);
  if (read == RepoResult::kNoMemory) return DocumentTextResult::kNoMemory;
  if (read != RepoResult::kOk) return DocumentTextResult::kNotFound;
  char* copy = copyToPool(pool, repo->text, repo->textLength);
  if (!copy) return DocumentTextResult::kNoMemory;
  if (tag18) std::memcpy(tag18, tag, kCatalogTagLength);
  *text = copy;
  *length = repo->textLength;
  return DocumentTextResult::kOk;
}

}  // namespace qtx
