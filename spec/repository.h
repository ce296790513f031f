// The model repository: a host catalog whose entries (member type "XML") hold the model
// specifications and the selection and combination lists. The diagnose procedure writes into
// one and the forecasting engine reads from it; this handle is all either of them uses.
#pragma once

#include <cstdint>

#include "host/catalog.h"
#include "host/context.h"

namespace qtx {

// One open catalog of a repository handle.
struct RepoCatalogNode {
  RepoCatalogNode* next;
  char library[8];        // first level, blank-padded
  Name32 catalogName;     // second level
  void* catalog;          // the open host catalog
  int32_t id;             // catalog id handed to the caller
};

struct ModelRepository {
  HostPool* pool;
  RepoCatalogNode* catalogs;     // in order of opening
  int32_t catalogCount;
  int32_t nextCatalogId;
  CatalogDescription description;  // of the entry read last
  int32_t entrySize;             // of the entry read last
  void* openEntry;
  char* text;                    // the text of the entry read last, or the text to write
  int32_t textLength;            // negative: text is NUL-terminated
  int32_t textCapacity;          // 0 when the block behind text is not the handle's
};

// Results of the repository operations.
enum class [[nodiscard]] RepoResult : int32_t {
  kOk = 0,
  kEntryPresent = 1,
  kEntryAbsent = 2,
  kNoMemory = -1,
  kBadCatalogName = -2,
  kNoSuchCatalog = -3,
  kEntryFailed = -4,
  kWriteFailed = -5,
  kCatalogFailure = -6,
  kCatalogNotFound = -7,
  kCatalogRefused = -8,
  kCatalogLocked = -666,
  kBadArgument = -99,
};

// The negative results are failures.
inline constexpr bool repoFailed(RepoResult r) { return static_cast<int32_t>(r) < 0; }
// The number of a result, for a caller whose own status carries it (a folder repository's
// documents answer with the same numbers).
inline constexpr int32_t repoResultCode(RepoResult r) { return static_cast<int32_t>(r); }

RepoResult repoCreate(HostPool* pool, ModelRepository** out);
// Opens the catalog of a two-level name "library.catalog" with the host's open mode; a
// one-level name "library" opens the library's own folder as a catalog.
RepoResult repoOpenCatalog(ModelRepository* handle, const char* name, int32_t length, int32_t mode, int32_t* id);
// Closes every catalog and frees the handle; *handle becomes null.
void repoClose(ModelRepository** handle);
// Reads an entry: its bytes in text (textLength = entrySize), its description and tag.
RepoResult repoReadEntry(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind,
                         char* tag18);
// Stores the handle's text as the entry: whole as one record, else one record per line.
RepoResult repoWriteEntry(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind,
                          const char* description, const char* tag18, int32_t whole);
// kEntryPresent, kEntryAbsent, or a failure.
RepoResult repoEntryExists(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind);
// Claims a name for a new entry, atomically against other runs writing the catalog:
// kEntryAbsent the name was free and is now this run's (write the entry next), kEntryPresent
// something has the name, or a failure.
RepoResult repoClaimEntry(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind);
RepoCatalogNode* repoFindCatalog(ModelRepository* handle, int32_t id);

}  // namespace qtx
