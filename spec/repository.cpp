/*
 * Keeps a set of open host catalogs behind one handle and reads, writes, looks up and claims text
 * entries in them. A handle from repoCreate gets its catalogs through repoOpenCatalog, whose ids
 * the entry operations take; describe checks their arguments and fills the host request. The
 * handle has a single text buffer: repoReadEntry fills it and repoWriteEntry writes from it, so
 * each read replaces the text of the one before. repoClose closes the catalogs and returns the
 * memory to the pool.
 */
#include "spec/repository.h"

#include <cstring>

#include "host/services.h"

namespace qtx {
namespace {

constexpr char kMemberType[8] = {'X', 'M', 'L', ' ', ' ', ' ', ' ', ' '};

// A failed allocation: the pending condition, or the byte count when there is none.
void reportAllocationFailure(int64_t bytes) {
  int32_t pending = hostConditionPending();
  hostConditionReport(pending != 0 ? pending : bytes);
}

// The kind is checked here and goes no further: both kinds use the same member type in the
// request.
bool badKind(int32_t kind) { return kind != 1 && kind != 2; }

// Checks shared by the entry operations and the descriptor they fill; kOk or a failure.
RepoResult describe(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind, int32_t mode,
                    CatalogEntryRequest* r) {
  if (!handle || !name || length <= 0 || badKind(kind)) return RepoResult::kBadArgument;
  std::memset(r, 0, sizeof *r);
  // A longer name is cut to 32 characters, so names that agree in their first 32 mean the same
  // entry.
  int32_t n = length < 32 ? length : 32;
  std::memset(r->name, ' ', sizeof r->name);
  std::memcpy(r->name, name, static_cast<size_t>(n));
  r->nameLength = static_cast<uint16_t>(n);
  std::memcpy(r->memberType, kMemberType, sizeof r->memberType);
  r->openMode = mode;
  // Comes last, so on kNoSuchCatalog the request is partly filled and has no catalog; callers must
  // stop on any result but kOk.
  RepoCatalogNode* node = repoFindCatalog(handle, id);
  if (!node) return RepoResult::kNoSuchCatalog;
  r->catalog = node->catalog;
  return RepoResult::kOk;
}

}  // namespace

RepoResult repoCreate(HostPool* pool, ModelRepository** out) {
  if (!pool || !out) return RepoResult::kBadArgument;
  // The zero-filled block is the valid empty state: no catalogs, no text, and 0 as the first
  // catalog id. The pool is kept for all later allocations and must outlive the handle.
  auto* h = static_cast<ModelRepository*>(hostPoolAlloc(pool, sizeof(ModelRepository), kPoolFlagsZero));
  if (!h) {
    reportAllocationFailure(sizeof(ModelRepository));
    *out = nullptr;
    return RepoResult::kNoMemory;
  }
  h->pool = pool;
  *out = h;
  return RepoResult::kOk;
}

RepoResult repoOpenCatalog(ModelRepository* handle, const char* name, int32_t length, int32_t mode, int32_t* id) {
  if (!handle || !name || length < 1) return RepoResult::kBadArgument;
  Name32 parts[2]{};
  int32_t count = 0;
  int64_t word = 0;
  if (hostNameSplit(name, length, &count, 2, parts, &word) != 0 || count < 1) return RepoResult::kBadCatalogName;
  // A library name longer than a library name can be would be cut into another library's.
  if (parts[0].length > 8) return RepoResult::kBadCatalogName;

  CatalogOpenRequest r{};
  std::memset(r.library, ' ', sizeof r.library);
  std::memcpy(r.library, parts[0].text, parts[0].length);
  // One level: no catalog name, the library's folder itself.
  r.nameLength = count < 2 ? 0 : parts[1].length;
  std::memset(r.name, ' ', sizeof r.name);
  std::memcpy(r.name, parts[1].text, r.nameLength);
  r.mode = mode;
  void* catalog = nullptr;
  HostStatus s = hostCatalogOpen(&r, &catalog);
  if (s < 0) {
    // Reported before the translation, because the results are coarser: out of memory and catalog
    // not found both become kCatalogNotFound.
    hostStatusReport(s);
    if (s == kStatusCatalogFailure) return RepoResult::kCatalogFailure;
    if (s == kStatusOutOfMemory || s == kStatusCatalogNotFound) return RepoResult::kCatalogNotFound;
    if (s == kStatusCatalogLocked) return RepoResult::kCatalogLocked;
    return RepoResult::kCatalogRefused;
  }

  auto* node = static_cast<RepoCatalogNode*>(hostPoolAlloc(handle->pool, sizeof(RepoCatalogNode), kPoolFlagsZero));
  if (!node) {
    reportAllocationFailure(sizeof(RepoCatalogNode));
    hostCatalogClose(catalog);  // nobody could close it later
    return RepoResult::kNoMemory;
  }
  std::memcpy(node->library, r.library, sizeof node->library);
  node->catalogName = parts[1];
  node->catalog = catalog;
  // Ids count up in the order of opening and are not used again, since catalogs leave the list
  // together in repoClose.
  node->id = handle->nextCatalogId++;
  if (id) *id = node->id;
  // Walking the links themselves lets an empty list and a filled one be extended by the same
  // assignment.
  RepoCatalogNode** tail = &handle->catalogs;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  handle->catalogCount += 1;
  return RepoResult::kOk;
}

void repoClose(ModelRepository** handle) {
  if (!handle || !*handle) return;
  ModelRepository* h = *handle;
  RepoCatalogNode* node = h->catalogs;
  while (node) {
    // Taken before the node is freed, as the link lies inside it.
    RepoCatalogNode* next = node->next;
    hostCatalogClose(node->catalog);
    hostPoolFree(h->pool, node, -1);
    node = next;
  }
  // A capacity above 0 marks the buffer as allocated by repoReadEntry; a text with capacity 0 is
  // not the handle's to free.
  if (h->text && h->textCapacity > 0) hostPoolFree(h->pool, h->text, -1);
  hostPoolFree(h->pool, h, -1);
  *handle = nullptr;
}

RepoCatalogNode* repoFindCatalog(ModelRepository* handle, int32_t id) {
  if (!handle) return nullptr;
  for (RepoCatalogNode* n = handle->catalogs; n; n = n->next)
    if (n->id == id) return n;
  return nullptr;
}

RepoResult repoReadEntry(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind,
                         char* tag18) {
  if (tag18) std::memset(tag18, ' ', kCatalogTagLength);
  CatalogEntryRequest r;
  if (RepoResult c = describe(handle, id, name, length, kind, kEntryOpenRead, &r); c != RepoResult::kOk) return c;
  // Unlike a failed open, a failed find is not reported to the host; the caller just gets
  // kEntryFailed.
  if (hostCatalogEntryFind(&r) < 0) return RepoResult::kEntryFailed;
  void* entry = nullptr;
  HostStatus s = hostCatalogEntryOpen(&r, &entry);
  if (s < 0) {
    hostStatusReport(s);
    return s == kStatusOutOfMemory ? RepoResult::kNoMemory : RepoResult::kEntryFailed;
  }
  if (s > 0) hostStatusReport(s);
  // Set while the entry is open; each way out of this function below closes the entry and clears
  // it.
  handle->openEntry = entry;

  int32_t attribute11 = 0;
  // Starts negative, so that a size the host leaves unset is treated as a failure below.
  int32_t size = -1;
  s = hostCatalogEntryAttrGet(&r, entry, kEntryAttrDescription, &handle->description);
  if (s >= 0) s = hostCatalogEntryAttrGet(&r, entry, kEntryAttrSize, &attribute11);
  if (s >= 0) s = hostCatalogEntryAttrGet(&r, entry, kEntryAttrLength, &size);
  if (s < 0 || size < 0) {
    // Without its size the entry cannot be read into a block of the right length.
    if (s < 0) hostStatusReport(s);
    hostCatalogEntryClose(entry);
    handle->openEntry = nullptr;
    return RepoResult::kEntryFailed;
  }
  handle->entrySize = size;
  // Copied before the text is read, so the tag may be filled in although the call then fails.
  if (tag18) std::memcpy(tag18, r.tag, kCatalogTagLength);

  // The buffer grows but does not shrink: with a capacity of 800, an entry of 500 bytes reuses it
  // and one of 900 gets a new block. Pointer and capacity are cleared in between, so a failed
  // allocation leaves no pointer to freed memory for repoClose.
  if (size > handle->textCapacity || !handle->text) {
    if (handle->text && handle->textCapacity > 0) hostPoolFree(handle->pool, handle->text, -1);
    handle->text = nullptr;
    handle->textCapacity = 0;
    // An empty entry still gets one byte, so after a successful read the text is not null.
    int32_t bytes = size > 0 ? size : 1;
    auto* block = static_cast<char*>(hostPoolAlloc(handle->pool, bytes, kPoolFlagsZero));
    if (!block) {
      reportAllocationFailure(bytes);
      hostCatalogEntryClose(entry);
      handle->openEntry = nullptr;
      return RepoResult::kNoMemory;
    }
    handle->text = block;
    handle->textCapacity = bytes;
  }
  // The length is what bounds the text: no terminator is added, and a reused buffer may hold older
  // bytes behind it.
  handle->textLength = size;
  std::memset(handle->text, 0, static_cast<size_t>(size));

  CatalogReadRequest read{};
  read.entry = entry;
  read.buffer = handle->text;
  read.bufferSize = size;
  read.attribute11 = attribute11;
  read.five = 5;
  s = hostCatalogEntryRead(&read, handle->text, size);
  hostCatalogEntryClose(entry);
  handle->openEntry = nullptr;
  if (s < 0) {
    hostStatusReport(s);
    return RepoResult::kEntryFailed;
  }
  if (s > 0) hostStatusReport(s);
  return RepoResult::kOk;
}

// Writes the handle's current text, either as one record or, with whole 0, as one record per line.
RepoResult repoWriteEntry(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind,
                          const char* description, const char* tag18, int32_t whole) {
  CatalogEntryRequest r;
  if (RepoResult c = describe(handle, id, name, length, kind, kEntryOpenWrite, &r); c != RepoResult::kOk) return c;
  std::memset(r.description, ' ', sizeof r.description);
  if (description) {
    size_t n = std::strlen(description);
    if (n > sizeof r.description) n = sizeof r.description;
    std::memcpy(r.description, description, n);
    while (n > 0 && r.description[n - 1] == ' ') --n;
    r.descriptionLength = static_cast<uint16_t>(n);
  } else {
    // A null description leaves zero bytes and length 0, whereas an empty one leaves blanks.
    std::memset(r.description, 0, sizeof r.description);
  }
  if (tag18) std::memcpy(r.tag, tag18, kCatalogTagLength);
  else std::memset(r.tag, ' ', kCatalogTagLength);

  void* entry = nullptr;
  HostStatus s = hostCatalogEntryOpen(&r, &entry);
  if (s < 0) {
    hostStatusReport(s);
    return RepoResult::kEntryFailed;
  }
  if (s > 0) hostStatusReport(s);
  handle->openEntry = entry;

  const char* text = handle->text;
  int64_t n = handle->textLength;
  // A negative length means that the text is terminated and has to be measured.
  if (n < 0) n = text ? static_cast<int64_t>(std::strlen(text)) : 0;
  auto writeRecord = [&](const char* piece, int64_t pieceLength) -> bool {
    CatalogWriteRequest w{};
    w.text = piece;
    w.length = static_cast<int32_t>(pieceLength);
    w.code186 = 186;
    HostStatus ws = hostCatalogEntryWrite(entry, &w);
    if (ws < 0) {
      // The entry stays open: the host drops it unwritten.
      hostStatusReport(ws);
      return false;
    }
    if (ws > 0) hostStatusReport(ws);
    return true;
  };
  if (whole) {
    if (!writeRecord(text, n)) return RepoResult::kWriteFailed;
  } else {
    // The line feeds are not written. "ab\ncd" (5 bytes) gives "ab", then at is 3 and n is 2; "cd"
    // has no feed, and n becomes -1, which ends the loop. A feed at the very end adds no empty
    // record, but two in a row give a record of length 0.
    int64_t at = 0;
    while (n > 0) {
      const void* lf = std::memchr(text + at, '\n', static_cast<size_t>(n));
      int64_t piece = lf ? static_cast<const char*>(lf) - (text + at) : n;
      if (!writeRecord(text + at, piece)) return RepoResult::kWriteFailed;
      at += piece + 1;
      n -= piece + 1;
    }
  }
  hostCatalogEntryClose(entry);
  handle->openEntry = nullptr;
  // Storing happens at the close; a failure there is left pending by the host.
  if (int32_t pending = hostConditionPending(); pending != 0) {
    hostConditionReport(pending);
    return RepoResult::kWriteFailed;
  }
  return RepoResult::kOk;
}

RepoResult repoEntryExists(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind) {
  CatalogEntryRequest r;
  if (RepoResult c = describe(handle, id, name, length, kind, 0, &r); c != RepoResult::kOk) return c;
  HostStatus s = hostCatalogEntryFind(&r);
  // Nothing is reported to the host here, as an absent entry is an ordinary answer.
  if (s == 0) return RepoResult::kEntryPresent;
  if (s == kStatusEntryNotFound) return RepoResult::kEntryAbsent;
  if (s == kStatusCatalogLocked) return RepoResult::kCatalogLocked;
  return RepoResult::kEntryFailed;
}

// The open itself tells whether the entry was there, without a find before it. kEntryAbsent is
// thus the success: the claim was opened and closed again with no text written. kEntryPresent
// means that the name was already taken.
RepoResult repoClaimEntry(ModelRepository* handle, int32_t id, const char* name, int32_t length, int32_t kind) {
  CatalogEntryRequest r;
  if (RepoResult c = describe(handle, id, name, length, kind, kEntryOpenClaim, &r); c != RepoResult::kOk) return c;
  std::memset(r.tag, ' ', kCatalogTagLength);
  void* entry = nullptr;
  HostStatus s = hostCatalogEntryOpen(&r, &entry);
  if (s == kStatusEntryExists) return RepoResult::kEntryPresent;
  if (s == kStatusCatalogLocked) return RepoResult::kCatalogLocked;
  if (s < 0) {
    hostStatusReport(s);
    return RepoResult::kEntryFailed;
  }
  hostCatalogEntryClose(entry);
  return RepoResult::kEntryAbsent;
}

}  // namespace qtx
