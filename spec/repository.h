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
enum RepoResult : int32_t {
  kRepoOk = 0,
  kRepoEntryPresent = 1,
  kRepoEntryAbsent = 2,
  kRepoNoMemory = -1,
  kRepoBadCatalogName = -2,
  kRepoNoSuchCatalog = -3,
  kRepoEntryFailed = -4,
  kRepoWriteFailed = -5,
  kRepoCatalogFailure = -6,
  kRepoCatalogNotFound = -7,
  kRepoCatalogRefused = -8,
  kRepoCatalogLocked = -666,
  kRepoBadArgument = -99,
};

int32_t repoCreate(HostPool* pool, ModelRepository** out);
// Opens the catalog of a two-level name "library.catalog" with the host's open mode.
int32_t repoOpenCatalog(ModelRepository* handle, const char* name, int32_t length, int32_t mode, int32_t* id);
// Closes every catalog and frees the handle; *handle becomes null.
void repoClose(ModelRepository** handle);
// Reads an entry: its bytes in text (textLength = entrySize), its description and tag.
int32_t repoReadEntry(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind,
                      char* tag18);
// Stores the handle's text as the entry: whole as one record, else one record per line.
int32_t repoWriteEntry(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind,
                       const char* description, const char* tag18, int32_t whole);
// 1 the entry exists, 2 it does not, or a negative code.
int32_t repoEntryExists(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind);
// Claims a name for a new entry, atomically against other runs writing the catalog: 2 the
// name was free and is now this run's (write the entry next), 1 something has the name, or a
// negative code.
int32_t repoClaimEntry(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind);
RepoCatalogNode* repoFindCatalog(ModelRepository* handle, int32_t id);

}  // namespace qtx
