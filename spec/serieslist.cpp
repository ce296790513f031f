// The documents of one series: each candidate specification stored under a free entry name,
// an optional combination list of them, and the series' selection list, which also takes the
// members of a list that the selection input names for the series and those of the run's
// default list; then the series' row of the series-to-list data set.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

#include "host/dataset.h"
#include "host/util/outvar.h"
#include "host/util/dsread.h"
#include "host/util/lookup.h"
#include "host/module.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "host/util/textbuf.h"
#include "numeric/basics.h"
#include "spec/document_text.h"
#include "spec/writer.h"
#include "spec/xml.h"
#include "message_refs.h"

namespace qtx {
namespace {

constexpr int32_t kEntryKind = 1;
constexpr int32_t kLabelField = 256;
constexpr char kHeadStart[] = "<ModelSelection label=\"";

void reportAllocationFailure(int64_t bytes) {
  int32_t pending = hostConditionPending();
  hostConditionReport(pending != 0 ? pending : bytes);
}

HostPool* writerPool(const SelectionListWriter* w, HostPool* pool) {
  return pool ? pool : (w->pool ? w->pool : hostContext()->defaultPool);
}

void upper32(const char* text, int32_t length, char* out) {
  const uint8_t* table = hostContext()->upcaseTable;
  std::memset(out, ' ', 32);
  if (length > 32) length = 32;
  for (int32_t i = 0; i < length; ++i) out[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

void writeRow(SelectionListWriter* w, DataSetRecord* output, const Name32* select, double status) {
  const Name32& series = w->series.name;
  nameSet(&w->rowName, series.text, nameTrimmed(series));
  if (select) nameSet(&w->rowSelect, select->text, nameTrimmed(*select));
  else nameSet(&w->rowSelect, " ", 1);
  nameSet(&w->rowModel, " ", 1);
  nameSet(&w->rowScore, " ", 1);
  nameSet(&w->rowModelVar, "Y", 1);
  nameSet(&w->rowDsVar, series.text, nameTrimmed(series));
  nameSet(&w->rowVarType, "DEPENDENT", 9);
  w->rowStatus = status;
  if (output && output->object && output->list) {
    int32_t s = outRowWrite(output);
    if (s < 0) hostStatusReport(s);
  }
}

// Stores a document under a name: a catalog entry, or a file of the folder.
int32_t storeDocument(SelectionListWriter* w, const Name32& name, const char* text, int64_t length,
                      const char* description, int32_t descriptionLength, const char* tag18) {
  char described[kLabelField + 1];
  if (descriptionLength < 0) descriptionLength = 0;
  if (descriptionLength > kLabelField) descriptionLength = kLabelField;
  std::memcpy(described, description, static_cast<size_t>(descriptionLength));
  described[descriptionLength] = '\0';
  // A name with a byte of another encoding would make a document no parser reads.
  if (!specTextIsXmlUtf8(text, length)) {
    hostMessageIssue(MSG760_DOCUMENT_SERIES_HOLDS_NAME_NOT, nameTrimmed(name), name.text, nameTrimmed(w->series.name), w->series.name.text);
    if (w->repositoryMode != kWriterRepository) selReleaseDocumentFile(w, &name);
    return -1;
  }
  // Every document declares its encoding.
  const int64_t head = static_cast<int64_t>(sizeof kXmlDeclaration) - 1;
  HostPool* pool = writerPool(w, nullptr);
  auto* declared = static_cast<char*>(hostPoolAlloc(pool, head + length + 1, kPoolFlagsZero));
  if (!declared) {
    reportAllocationFailure(head + length + 1);
    return -1;
  }
  std::memcpy(declared, kXmlDeclaration, static_cast<size_t>(head));
  std::memcpy(declared + head, text, static_cast<size_t>(length));
  text = declared;
  length += head;
  int32_t r;
  if (w->repositoryMode != kWriterRepository) {
    r = selWriteDocumentFile(w, &name, text, length) == 0 ? 0 : -1;
    if (r != 0) selReleaseDocumentFile(w, &name);
  } else if (ModelRepository* repo = w->repository; !repo) {
    r = -1;
  } else {
    if (repo->text && repo->textCapacity > 0) hostPoolFree(repo->pool, repo->text, -1);
    repo->text = const_cast<char*>(text);
    repo->textLength = static_cast<int32_t>(length);
    repo->textCapacity = 0;
    const RepoResult written = repoWriteEntry(repo, 0, name.text, nameTrimmed(name), kEntryKind, described, tag18, 0);
    r = written == RepoResult::kOk ? 0 : -1;
    repo->text = nullptr;
    repo->textLength = 0;
    repo->textCapacity = 0;
  }
  hostPoolFree(pool, declared);
  return r == 0 ? 0 : -1;
}

// The text of a document by name: 0 found, 1 not found, -1 no memory.
int32_t fetchDocument(SelectionListWriter* w, HostPool* pool, const char* name, int32_t nameLength, char** text,
                      int64_t* length) {
  *text = nullptr;
  *length = 0;
  if (nameLength <= 0) return 1;
  if (w->repositoryMode == kWriterRepository) {
    DocumentTextResult r = docTextFromRepository(w->repository, 0, name, nameLength, kEntryKind, pool, text, length);
    return r == DocumentTextResult::kNoMemory ? -1 : (r == DocumentTextResult::kOk ? 0 : 1);
  }
  // A folder repository: the document of that name in the folder, else a file reference.
  Name32 entry;
  nameSet(&entry, name, nameLength);
  if (selDocumentFileExists(w, &entry) == repoResultCode(RepoResult::kEntryPresent)) {
    DocumentTextResult r = docTextFromFileRef(pool, selDocumentReference(), text, length);
    selDocumentReferenceClear();
    if (r == DocumentTextResult::kOk) return 0;
    if (r == DocumentTextResult::kNoMemory) return -1;
  }
  DocumentTextResult r = docTextFromFileName(pool, name, nameLength, text, length);
  return r == DocumentTextResult::kNoMemory ? -1 : (r == DocumentTextResult::kOk ? 0 : 1);
}

// A document text with its first "X" (quoted, not at the start) replaced by the entry name.
char* nameDocument(HostPool* pool, const char* text, const Name32& name, int64_t* length, int64_t textLength = -1) {
  size_t n = textLength < 0 ? std::strlen(text) : static_cast<size_t>(textLength);
  const char* at = nullptr;
  for (size_t i = 1; i + 2 < n; ++i)
    if (text[i] == '"' && text[i + 1] == 'X' && text[i + 2] == '"') {
      at = text + i + 1;
      break;
    }
  int32_t nameLength = nameTrimmed(name);
  size_t total = at ? n - 1 + static_cast<size_t>(nameLength) : n;
  auto* out = static_cast<char*>(hostPoolAlloc(pool, static_cast<int64_t>(total) + 1, kPoolFlagsWork4));
  if (!out) {
    reportAllocationFailure(static_cast<int64_t>(total) + 1);
    return nullptr;
  }
  if (at) {
    size_t before = static_cast<size_t>(at - text);
    std::memcpy(out, text, before);
    std::memcpy(out + before, name.text, static_cast<size_t>(nameLength));
    std::memcpy(out + before + nameLength, at + 1, n - before - 1);
  } else {
    std::memcpy(out, text, n);
  }
  out[total] = '\0';
  *length = static_cast<int64_t>(total);
  return out;
}

// A document offered for a generated name (see EntryMatch): the same when the entry of that
// name holds it as storeDocument stores it (declared, each line ended) with the name in its
// place, and, in a repository, with the same description and tag.
struct DocumentMatch : EntryMatch {
  SelectionListWriter* w;
  HostPool* pool;
  const char* text;
  int64_t length;
  bool selfNamed;  // the text holds "X" (quoted) for its own name, as a specification does
  const char* description;
  int32_t descriptionLength;
  const char* tag18;
};

int32_t sameStoredDocument(EntryMatch* base, const Name32& name) {
  auto* m = static_cast<DocumentMatch*>(base);
  SelectionListWriter* w = m->w;
  char* stored = nullptr;
  int64_t storedLength = 0;
  if (w->repositoryMode == kWriterRepository) {
    char tag[kCatalogTagLength];
    DocumentTextResult r = docTextFromRepository(w->repository, 0, name.text, nameTrimmed(name), kEntryKind, m->pool,
                                                 &stored, &storedLength, tag);
    if (r == DocumentTextResult::kNoMemory) return -1;
    if (r != DocumentTextResult::kOk) return 0;
    const CatalogDescription& d = w->repository->description;
    int32_t n = m->descriptionLength < 0 ? 0 : (m->descriptionLength > kLabelField ? kLabelField : m->descriptionLength);
    n = static_cast<int32_t>(strTrimLength(m->description, n));
    int32_t dn = static_cast<int32_t>(strTrimLength(d.text, d.length > kLabelField ? kLabelField : d.length));
    if (std::memcmp(tag, m->tag18, kCatalogTagLength) != 0 || n != dn ||
        (n > 0 && std::memcmp(d.text, m->description, static_cast<size_t>(n)) != 0)) {
      hostPoolFree(m->pool, stored, -1);
      return 0;
    }
  } else {
    int32_t r = fetchDocument(w, m->pool, name.text, nameTrimmed(name), &stored, &storedLength);
    if (r < 0) return -1;
    if (r != 0) return 0;
  }
  int64_t length = m->length;
  char* named = m->selfNamed ? nameDocument(m->pool, m->text, name, &length, m->length) : nullptr;
  if (m->selfNamed && !named) {
    hostPoolFree(m->pool, stored, -1);
    return -1;
  }
  const char* text = named ? named : m->text;
  const int64_t head = static_cast<int64_t>(sizeof kXmlDeclaration) - 1;
  int64_t body = storedLength - head;
  // A text not ended by a line feed is stored with one.
  if (length > 0 && text[length - 1] != '\n' && body == length + 1 && stored[storedLength - 1] == '\n') --body;
  const bool same = body == length && std::memcmp(stored, kXmlDeclaration, static_cast<size_t>(head)) == 0 &&
                    std::memcmp(stored + head, text, static_cast<size_t>(length)) == 0;
  if (named) hostPoolFree(m->pool, named, -1);
  hostPoolFree(m->pool, stored, -1);
  return same ? 1 : 0;
}

// The prefix a generated name takes (an empty prefix 1, 2 or 3 stands for prefix 0).
int32_t resolvedPrefix(const SelectionListWriter* w, int32_t prefix) {
  if (prefix < 0 || prefix > 3) prefix = 0;
  return prefix != 0 && nameTrimmed(w->prefixes[prefix]) == 0 ? 0 : prefix;
}

// FNV-1a of a document's text as a writer offers it: the declaration and the final line feeds
// left out, and a stored entry's own quoted name (where a specification holds "X") read as X.
uint64_t documentDigest(const char* text, int64_t length, const Name32* ownName) {
  const int64_t head = static_cast<int64_t>(sizeof kXmlDeclaration) - 1;
  if (length >= head && std::memcmp(text, kXmlDeclaration, static_cast<size_t>(head)) == 0) text += head, length -= head;
  while (length > 0 && text[length - 1] == '\n') --length;
  int64_t at = -1, skip = 0;
  if (ownName) {
    const int32_t n = nameTrimmed(*ownName);
    for (int64_t i = 1; n > 0 && i + n + 1 < length; ++i)
      if (text[i] == '"' && text[i + n + 1] == '"' && std::memcmp(text + i + 1, ownName->text, static_cast<size_t>(n)) == 0) {
        at = i + 1;
        skip = n;
        break;
      }
  }
  uint64_t h = 1469598103934665603ULL;
  auto mix = [&](unsigned char c) { h = (h ^ c) * 1099511628211ULL; };
  for (int64_t i = 0; i < length; ++i) {
    if (i == at) {
      mix('X');
      i += skip - 1;
      continue;
    }
    mix(static_cast<unsigned char>(text[i]));
  }
  return h;
}

// Grows a block of the writer's pool to hold one more element. False when memory fails.
template <typename T>
bool growBlock(SelectionListWriter* w, T** block, int32_t count, int32_t* capacity) {
  if (count < *capacity) return true;
  HostPool* pool = w->pool ? w->pool : hostContext()->defaultPool;
  const int32_t wanted = *capacity ? 2 * *capacity : 256;
  const int64_t bytes = static_cast<int64_t>(wanted) * static_cast<int64_t>(sizeof(T));
  auto* grown = static_cast<T*>(hostPoolAlloc(pool, bytes, kPoolFlagsZero));
  if (!grown) {
    reportAllocationFailure(bytes);
    return false;
  }
  if (*block) {
    std::memcpy(grown, *block, static_cast<size_t>(count) * sizeof(T));
    hostPoolFree(pool, *block, -1);
  }
  *block = grown;
  *capacity = wanted;
  return true;
}

// The entries a selection list the diagnosis wrote names (its ModelSpec files, in order):
// their count, or -1 when the text is no such list. False when memory fails.
bool readListFiles(SelectionListWriter* w, const char* text, int64_t length, int32_t* count) {
  *count = -1;
  const int32_t n = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
  static const char kList[] = "<ExtendedDescription source=\"QTXDIAGNOSE\" type=\"Model Selection List\"/>";
  if (strIndex(text, n, kHeadStart, static_cast<int32_t>(sizeof kHeadStart - 1)) < 0 ||
      strIndex(text, n, kList, static_cast<int32_t>(sizeof kList - 1)) < 0)
    return true;
  static const char kFile[] = "<ModelSpec file=\"";
  const int32_t fileLength = static_cast<int32_t>(sizeof kFile - 1);
  *count = 0;
  for (int32_t at = 0;;) {
    const int32_t found = strIndex(text + at, n - at, kFile, fileLength);
    if (found < 0) break;
    at += found + fileLength;
    int32_t end = at;
    while (end < n && text[end] != '"') ++end;
    if (!growBlock(w, &w->listFiles, w->listFileCount, &w->listFileCapacity)) return false;
    nameSet(&w->listFiles[w->listFileCount++], text + at, end - at > 32 ? 32 : end - at);
    ++*count;
    at = end;
  }
  return true;
}

// Reads the entries of a prefix's sequence once: from number 0 on, until 256 names in a row are
// free. False when memory or the repository fails.
bool readDigests(SelectionListWriter* w, HostPool* pool, int32_t prefix) {
  if (w->digestsRead[prefix]) return true;
  w->digestsRead[prefix] = 1;
  w->digestFirst[prefix] = w->digestEnd[prefix] = w->digestCount;
  const Name32& p = w->prefixes[prefix];
  const int32_t prefixLength = nameTrimmed(p);
  int32_t free = 0;
  for (int64_t i = 0; i < kInt32Max && free < 256; ++i) {
    char text[48];
    std::memcpy(text, p.text, static_cast<size_t>(prefixLength));
    const int n = std::snprintf(text + prefixLength, sizeof text - static_cast<size_t>(prefixLength), "%i",
                                static_cast<int32_t>(i));
    Name32 name;
    nameSet(&name, text, prefixLength + n > 32 ? 32 : prefixLength + n);
    // A catalog's entry, or a folder's document file: both forms of a repository keep their
    // names on a re-diagnosis.
    if (w->repositoryMode == kWriterRepository) {
      const RepoResult exists = repoEntryExists(w->repository, 0, name.text, nameTrimmed(name), kEntryKind);
      if (exists != RepoResult::kEntryPresent) {
        if (repoFailed(exists)) return false;
        ++free;
        continue;
      }
    } else {
      // A folder the host cannot name a document in holds none: the names are then as free as
      // the writer finds them.
      const int32_t exists = selDocumentFileExists(w, &name);
      if (exists != repoResultCode(RepoResult::kEntryPresent)) {
        ++free;
        continue;
      }
      selDocumentReferenceClear();
    }
    free = 0;
    char* stored = nullptr;
    int64_t storedLength = 0;
    const int32_t r = fetchDocument(w, pool, name.text, nameTrimmed(name), &stored, &storedLength);
    if (r < 0) return false;
    if (r != 0) continue;
    const int32_t firstFile = w->listFileCount;
    int32_t files = -1;
    bool added = readListFiles(w, stored, storedLength, &files) &&
                 growBlock(w, &w->digests, w->digestCount, &w->digestCapacity);
    if (added)
      w->digests[w->digestCount++] = {documentDigest(stored, storedLength, &name), prefix, static_cast<int32_t>(i),
                                      firstFile, files, name};
    hostPoolFree(pool, stored, -1);
    if (!added) return false;
  }
  w->digestEnd[prefix] = w->digestCount;
  return true;
}

// The stored entry of a prefix's sequence by name, or null.
const EntryDigest* storedEntry(const SelectionListWriter* w, int32_t prefix, const Name32& name) {
  const int32_t prefixLength = nameTrimmed(w->prefixes[prefix]);
  const int32_t length = nameTrimmed(name);
  if (length <= prefixLength || strCompare(name.text, prefixLength, w->prefixes[prefix].text, prefixLength) != 0)
    return nullptr;
  int64_t number = 0;
  for (int32_t i = prefixLength; i < length; ++i) {
    if (name.text[i] < '0' || name.text[i] > '9' || number > kInt32Max) return nullptr;
    number = number * 10 + (name.text[i] - '0');
  }
  int32_t low = w->digestFirst[prefix], high = w->digestEnd[prefix];
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (w->digests[mid].number < number) low = mid + 1;
    else high = mid;
  }
  if (low < w->digestEnd[prefix] && w->digests[low].number == number &&
      strCompare(w->digests[low].name.text, length, name.text, length) == 0)
    return &w->digests[low];
  return nullptr;
}

// Whether a stored list names, first, stored entries with the series' specifications' texts.
bool listFits(const SelectionListWriter* w, const EntryDigest& list, int32_t specPrefix, const uint64_t* digests,
              int32_t count) {
  if (list.fileCount < count) return false;
  for (int32_t i = 0; i < count; ++i) {
    const EntryDigest* d = storedEntry(w, specPrefix, w->listFiles[list.firstFile + i]);
    if (!d || d->digest != digests[i]) return false;
  }
  return true;
}

// The key of a list's first count specifications by their texts' digests.
uint64_t listKey(const uint64_t* digests, int32_t count) {
  uint64_t h = 1469598103934665603ULL ^ static_cast<uint64_t>(count);
  for (int32_t i = 0; i < count; ++i) h = (h ^ digests[i]) * 1099511628211ULL + (h >> 29);
  return h;
}

// Builds the lists' keys once, when the first series needs them (every sequence read by then).
// False when memory fails.
bool buildListKeys(SelectionListWriter* w, int32_t listPrefix, int32_t specPrefix) {
  if (w->listKeysBuilt) return true;
  w->listKeysBuilt = 1;
  uint64_t texts[64];
  for (int32_t i = w->digestFirst[listPrefix]; i < w->digestEnd[listPrefix]; ++i) {
    const EntryDigest& list = w->digests[i];
    for (int32_t k = 0; k < list.fileCount && k < 64; ++k) {
      const EntryDigest* d = storedEntry(w, specPrefix, w->listFiles[list.firstFile + k]);
      if (!d) break;
      texts[k] = d->digest;
      if (!growBlock(w, &w->listKeys, w->listKeyCount, &w->listKeyCapacity)) return false;
      w->listKeys[w->listKeyCount++] = {listKey(texts, k + 1), i};
    }
  }
  std::sort(w->listKeys, w->listKeys + w->listKeyCount, [](const SelectionListWriter::ListKey& a,
                                                           const SelectionListWriter::ListKey& b) {
    return a.key != b.key ? a.key < b.key : a.list < b.list;
  });
  return true;
}

// The stored list whose entries the current series takes first, so that an unchanged series
// gets its own list back even where its specification text is stored under several series:
// the list the selection input names for it, else the list at its place in the order the lists
// were stored; when that list no longer fits (the series changed), the first stored list that
// does. Null when none fits and the series has no list of its own. Moves the series' place on.
// False when memory fails.
bool previousList(SelectionListWriter* w, int32_t listPrefix, int32_t specPrefix, const Name32* named,
                  const uint64_t* digests, int32_t count, const EntryDigest** previous) {
  const EntryDigest* own = nullptr;
  if (named && nameTrimmed(*named) > 0) {
    own = storedEntry(w, listPrefix, *named);
    if (own && own->fileCount < 0) own = nullptr;
  }
  int32_t at = w->listPlace > w->digestFirst[listPrefix] ? w->listPlace : w->digestFirst[listPrefix];
  while (at < w->digestEnd[listPrefix] && w->digests[at].fileCount < 0) ++at;
  if (at < w->digestEnd[listPrefix]) {
    if (!own) own = &w->digests[at];
    ++at;
  }
  w->listPlace = at;
  *previous = own;
  if (count == 0 || (own && listFits(w, *own, specPrefix, digests, count))) return true;
  if (!buildListKeys(w, listPrefix, specPrefix)) return false;
  const uint64_t key = listKey(digests, count);
  int32_t low = 0, high = w->listKeyCount;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    if (w->listKeys[mid].key < key) low = mid + 1;
    else high = mid;
  }
  for (; low < w->listKeyCount && w->listKeys[low].key == key; ++low)
    if (listFits(w, w->digests[w->listKeys[low].list], specPrefix, digests, count)) {
      *previous = &w->digests[w->listKeys[low].list];
      return true;
    }
  return true;
}

// Stores a document under the next generated name of a prefix, or takes the entry of that
// sequence that holds it already. 0 stored or found (its name in name), -1 memory or
// repository, 1 the name counter ran out.
int32_t storeNamed(SelectionListWriter* w, HostPool* pool, int32_t prefix, int32_t* counter, const char* text,
                   int64_t length, bool selfNamed, const char* description, int32_t descriptionLength,
                   const char* tag18, const Name32* preferred, Name32* name) {
  DocumentMatch match;
  match.same = &sameStoredDocument;
  match.reused = false;
  match.w = w;
  match.pool = pool;
  match.text = text;
  match.length = length;
  match.selfNamed = selfNamed;
  match.description = description;
  match.descriptionLength = descriptionLength;
  match.tag18 = tag18;
  // The identical entry of the prefix's sequence, wherever it stands: a re-diagnosis adds only
  // what changed, however far a changed document moved the counter. The preferred entry (the
  // one the series' own list names) first, then the earliest, so the choice among copies of
  // one text does not depend on what other series did.
  if ((w->repositoryMode != kWriterRepository || w->repository) && text) {
    const int32_t resolved = resolvedPrefix(w, prefix);
    if (!readDigests(w, pool, resolved)) return -1;
    const uint64_t digest = documentDigest(text, length, nullptr);
    const EntryDigest* first = preferred ? storedEntry(w, resolved, *preferred) : nullptr;
    for (int32_t i = w->digestFirst[resolved] - 1; i < w->digestEnd[resolved]; ++i) {
      const EntryDigest* d = i < w->digestFirst[resolved] ? first : &w->digests[i];
      if (!d || d->digest != digest || (i >= w->digestFirst[resolved] && d == first)) continue;
      const int32_t same = match.same(&match, d->name);
      if (same < 0) return -1;
      if (same == 1) {
        *name = d->name;
        return 0;
      }
    }
  }
  int32_t r = selNextFreeEntryName(w, prefix, name, counter, text ? &match : nullptr);
  if (r != 0) return r < 0 ? -1 : 1;
  if (match.reused || !text) return 0;
  int64_t namedLength = length;
  char* named = selfNamed ? nameDocument(pool, text, *name, &namedLength, length) : nullptr;
  if (selfNamed && !named) return -1;
  int32_t stored = storeDocument(w, *name, named ? named : text, namedLength, description, descriptionLength, tag18);
  if (named) hostPoolFree(pool, named, -1);
  // Entries of this step are not indexed: within a step the sequence names documents as it
  // always did.
  return stored == 0 ? 0 : -1;
}

// Appends raw text to a 256-character label, "..." when it does not fit.
void labelAppend(NameList256* label, const char* text, int32_t length) {
  while (length > 0) {
    int32_t piece = length > 32 ? 32 : length;
    Name32 part;
    part.length = static_cast<uint16_t>(piece);
    std::memcpy(part.text, text, static_cast<size_t>(piece));
    strListAppend(label, &part, 0);
    text += piece;
    length -= piece;
  }
}

struct Appender {
  TextBuffer* buffer;
  int32_t rc = 0;
  Appender& raw(const char* text, int32_t length) {
    if (rc == 0) rc = bufAppend(buffer, text, length);
    return *this;
  }
  Appender& lit(const char* text) { return raw(text, static_cast<int32_t>(std::strlen(text))); }
  Appender& escaped(const char* text, int32_t length) {
    char local[6 * 32 + 1];
    if (length > 32) length = 32;
    return raw(local, specXmlEscapeInto(text, length, local));
  }
  Appender& number(const char* format, double value) {
    char local[64];
    int n = std::snprintf(local, sizeof local, format, value);
    return raw(local, n);
  }
  Appender& integer(int32_t value) {
    char local[16];
    int n = std::snprintf(local, sizeof local, "%i", value);
    return raw(local, n);
  }
};

bool sameEvents(const SelectionListMember& a, const SelectionListMember& b) {
  if (a.eventCount < 1 || b.eventCount < 1 || a.eventCount != b.eventCount) return false;
  for (int32_t k = 0; k < a.eventCount; ++k) {
    const MemberReference& x = a.events[k];
    const MemberReference& y = b.events[k];
    if (strCompare(x.model.text, x.model.length, y.model.text, y.model.length) == 0 &&
        strCompare(x.data.text, x.data.length, y.data.text, y.data.length) == 0 && x.nodiff == y.nodiff)
      return true;
  }
  return false;
}

// The combination list of the series' specifications, stored; its entry name in entry.
// 0, -1 (memory, repository) or 1 (the name counter ran out).
int32_t storeCombination(SelectionListWriter* w, int32_t* counter0, int32_t* counter3, const Name32* preferred,
                         Name32* entry) {
  const DiagSeriesEntry& series = w->series;
  CombinationOptions options = *w->combination;
  bool userWeights = options.weightMethod == kWeightUserDef || (options.weightMethod == kWeightRank && options.weights);
  if (userWeights && series.specCount != options.weightCount) {
    hostMessageIssue(MSG760_NUMBER_COMBINE_WEIGHTS_DOES_NOT, nameTrimmed(series.name), series.name.text);
    options.weightMethod = kWeightAverage;
    options.weights = nullptr;
    options.weightCount = 0;
  }
  HostPool* temp = hostPoolCreate(nullptr, 1024, 6);
  if (!temp) {
    reportAllocationFailure(1024);
    return -1;
  }
  int32_t result = 0;
  bool useOwn = nameTrimmed(w->prefixes[3]) > 0;
  auto* list = static_cast<SelectionList*>(hostPoolAlloc(temp, sizeof(SelectionList), kPoolFlagsZero));
  auto* members = static_cast<SelectionListMember*>(
      hostPoolAlloc(temp, static_cast<int64_t>(series.specCount) * static_cast<int64_t>(sizeof(SelectionListMember)),
                    kPoolFlagsZero));
  auto* label = static_cast<SpecLabel*>(hostPoolAlloc(temp, sizeof(SpecLabel), kPoolFlagsZero));
  if (!list || !members || !label) {
    reportAllocationFailure(sizeof(SelectionList));
    hostPoolDestroy(temp);
    return -1;
  }
  std::memset(list, 0, sizeof *list);
  list->pool = temp;
  // Written with "X" for its name, which the entry name then takes (as in a specification).
  nameSet(&list->name, "X", 1);
  list->kind = kDocModelCombination;
  list->memberCount = list->memberCapacity = series.specCount;
  list->members = members;
  list->holdoutAbsolute = w->holdoutAbsolute;
  list->holdoutPercent = w->holdoutPercent;
  list->criterion = options.criterion;
  list->differenceEvents = 0;
  list->sigLevel = w->sigLevel;
  list->combination = &options;
  for (int32_t i = 0; i < series.specCount; ++i) {
    const DiagSpecRecord& s = series.specs[i];
    SelectionListMember& m = members[i];
    m.file = s.entryName;
    m.label = s.label;
    if (s.eventCount > 0) {
      m.events = static_cast<MemberReference*>(hostPoolAlloc(
          temp, static_cast<int64_t>(s.eventCount) * static_cast<int64_t>(sizeof(MemberReference)), kPoolFlagsZero));
      if (!m.events) {
        reportAllocationFailure(sizeof(MemberReference));
        hostPoolDestroy(temp);
        return -1;
      }
      m.eventCount = s.eventCount;
      for (int32_t k = 0; k < s.eventCount; ++k) {
        m.events[k].model = s.events[k].model;
        m.events[k].data = s.events[k].variable;
        m.events[k].nodiff = s.events[k].nodiff;
      }
    }
  }

  NameList256 text;
  text.length = 0;
  std::memset(text.text, ' ', sizeof text.text);
  labelAppend(&text, "COMBINE: ", 9);
  const char* method = selWeightMethodName(options.weightMethod);
  labelAppend(&text, method, static_cast<int32_t>(std::strlen(method)));
  labelAppend(&text, "(", 1);
  for (int32_t i = 0; i < series.specCount; ++i) {
    if (i > 0) labelAppend(&text, ",", 1);
    strListAppend(&text, &series.specs[i].entryName, 0);
  }
  labelAppend(&text, ")", 1);
  std::memset(label->text, ' ', sizeof label->text);
  std::memcpy(label->text, text.text, static_cast<size_t>(text.length));
  label->length = static_cast<uint16_t>(strTrimLength(label->text, text.length));
  list->label = label;

  Name32 source;
  nameSet(&source, "QTXDIAGNOSE");
  char* document = nullptr;
  int32_t documentLength = 0;
  if (selWriteList(list, temp, 0, &source, &document, &documentLength, nullptr) != SpecTextStatus::kDone || !document) {
    hostPoolDestroy(temp);
    return -1;
  }
  char signature[kSignatureLength];
  specSignature(1, 0, kFamilyCombined, 2, 2, 2, 2, 1, 0, 0, signature);
  result = storeNamed(w, temp, useOwn ? 3 : 0, useOwn ? counter3 : counter0, document, documentLength, true, label->text,
                      label->length, signature, preferred, entry);
  hostPoolDestroy(temp);
  return result;
}

}  // namespace

int32_t selWriteSeriesLists(HostPool* poolArgument, SelectionListWriter* w, DataSetRecord* selectionInput,
                            DataSetRecord* output, int32_t repositoryMode, int32_t* counter0, int32_t* counter1,
                            int32_t* counter2, int32_t* counter3) {
  HostPool* pool = writerPool(w, poolArgument);
  w->repositoryMode = repositoryMode;
  DiagSeriesEntry& series = w->series;
  const bool haveInput = selectionInput && selectionInput->object;
  const bool haveDefault = w->loadedList && w->loadedList->memberCount > 0;

  // 1. Nothing to list.
  if (series.specCount == 0 && !haveDefault && !haveInput) {
    writeRow(w, output, nullptr, 1.0);
    return 0;
  }

  // Before the first look at the stored entries: another diagnosis storing into the repository
  // finishes first, and this one then finds what it stored.
  selWriterLock(w);
  TextBuffer buffer;
  bufInit(&buffer, pool);
  Appender out{&buffer};
  int32_t result = 0;
  int32_t* classes = nullptr;
  SelectionList inputList;
  std::memset(&inputList, 0, sizeof inputList);
  HostPool* inputPool = nullptr;  // the input list lives for this series only
  bool matched = false;
  if (repositoryMode == kWriterRepository && w->repository) {
    ModelRepository* repo = w->repository;
    if (repo->text && repo->textCapacity > 0) hostPoolFree(repo->pool, repo->text, -1);
    repo->text = nullptr;
    repo->textCapacity = 0;
  }

  // 3. The criterion.
  KeywordText criterion;
  if (fitStatKeyword(w->criterion, &criterion, nullptr) != 0) {
    std::memset(criterion.text, ' ', sizeof criterion.text);
    std::memcpy(criterion.text, "RMSE", 4);
    criterion.length = 4;
  }

  // 4. The row of the selection input for this series.
  if (haveInput) {
    hostDataSetPosition(selectionInput->object, kPositionGroupStart);
    char seriesKey[32];
    upper32(series.name.text, nameTrimmed(series.name), seriesKey);
    for (;;) {
      int32_t row = dsNextRow(selectionInput);
      if (row != 1) break;
      char rowKey[32];
      upper32(w->inputName.text, 32, rowKey);
      if (std::memcmp(rowKey, seriesKey, 32) != 0) continue;
      matched = true;
      int32_t selectLength = static_cast<int32_t>(strTrimLength(w->inputSelect.text, 32));
      bool readable = false;
      if (selectLength > 0) {
        char* text = nullptr;
        int64_t length = 0;
        int32_t f = fetchDocument(w, pool, w->inputSelect.text, selectLength, &text, &length);
        if (f < 0) {
          bufFree(&buffer);
          return -1;
        }
        if (f == 0) {
          inputPool = hostPoolCreate(nullptr, 1024, 6);
          inputList.pool = inputPool;
          if (inputPool && selParseList(text, length, &inputList) == 0 &&
              inputList.status == SelectionReadStatus::kOk && inputList.kind == kDocModelSelection) {
            readable = true;
            selTellUnknownNames(w, w->inputSelect.text, selectLength, text, length, "the selection input names");
          }
        }
        if (f == 0) hostPoolFree(pool, text, -1);
        if (!readable) {
          hostMessageIssue(MSG760_SELECTION_LIST_SELECTION_INPUT_NAMES, selectLength, w->inputSelect.text, nameTrimmed(series.name), series.name.text);
          inputList.memberCount = 0;
        }
      }
      // A list that names no criterion of its own, or that cannot be read, keeps the
      // criterion of the statements.
      if (readable && !w->criterionFromOptions && inputList.criterion != -1) {
        if (fitStatKeyword(inputList.criterion, &criterion, nullptr) != 0) {
          std::memset(criterion.text, ' ', sizeof criterion.text);
          std::memcpy(criterion.text, "RMSE", 4);
          criterion.length = 4;
        }
      }
      break;
    }
  }

  // 5. Classify the members of the input list.
  if (matched && inputList.memberCount > 0) {
    classes = static_cast<int32_t*>(
        hostPoolAlloc(pool, static_cast<int64_t>(inputList.memberCount) * 4, kPoolFlagsZero));
    if (!classes) {
      reportAllocationFailure(static_cast<int64_t>(inputList.memberCount) * 4);
      if (inputPool) hostPoolDestroy(inputPool);
      bufFree(&buffer);
      return -1;
    }
    for (int32_t i = 0; i < inputList.memberCount; ++i) {
      const Name32& file = inputList.members[i].file;
      int32_t n = file.length > 32 ? 32 : file.length;
      if (n >= 10 && std::memcmp(file.text, "_INACTIVE_", 10) == 0) {
        classes[i] = 1;
        continue;
      }
      char* text = nullptr;
      int64_t length = 0;
      int32_t f = fetchDocument(w, pool, file.text, n, &text, &length);
      if (f < 0) {
        hostPoolFree(pool, classes, -1);
        if (inputPool) hostPoolDestroy(inputPool);
        bufFree(&buffer);
        return -1;
      }
      if (f != 0) {
        classes[i] = 0;
        continue;
      }
      int32_t len = length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length);
      if (strIndex(text, len, "source=\"QTXDIAGNOSE\"", 20) >= 0) classes[i] = -1;
      else if (strIndex(text, len, "source=\"QTXDFLT\"", 16) >= 0) classes[i] = -2;
      else classes[i] = 1;
      hostPoolFree(pool, text, -1);
    }
  }

  // 7. The working label.
  std::memset(w->label.text, ' ', sizeof w->label.text);
  w->label.length = 0;
  labelAppend(&w->label, "DIAGNOSE:", 9);
  {
    char* escaped = nullptr;
    int32_t n = specXmlEscape(pool, series.name.text, nameTrimmed(series.name), &escaped);
    if (n >= 0 && escaped) {
      if (n > kLabelField - w->label.length) n = kLabelField - w->label.length;
      labelAppend(&w->label, escaped, n);
      hostPoolFree(pool, escaped, -1);
    } else {
      w->label.length = 0;
    }
  }
  labelAppend(&w->label, ": ", 2);

  // 8. The head, with a placeholder for the label.
  char placeholder[kLabelField];
  std::memset(placeholder, ' ', sizeof placeholder);
  placeholder[0] = 'X';
  const int32_t labelAt = static_cast<int32_t>(sizeof kHeadStart - 1);
  out.lit(kHeadStart).raw(placeholder, kLabelField).lit("\">\n");
  out.lit("<ExtendedDescription source=\"QTXDIAGNOSE\" type=\"Model Selection List\"/>\n");
  out.lit("<Holdout absolute=\"").integer(w->holdoutAbsolute).lit("\" percent=\"").number("%g", w->holdoutPercent);
  out.lit("\"/>\n<Criterion name=\"").raw(criterion.text, criterion.length).lit("\"/>\n<Diagnostics>\n");
  if (!numIsMissing(w->sigLevel)) out.lit("<SigLevel alpha=\"").number("%g", w->sigLevel).lit("\"/>\n");
  out.lit("<SeasonalityTest filterModels=\"NO\"/>\n<IntermittentTest filterModels=\"YES\" intervalThreshold=\"");
  out.number("%g", w->intervalThreshold).lit("\"/>\n</Diagnostics>\n");

  // The series' previous list in the repository, whose entries its documents take first. Every
  // sequence the series may store into is read first: reading one moves the blocks.
  const EntryDigest* previous = nullptr;
  if (repositoryMode != kWriterRepository || w->repository) {
    const int32_t specPrefix = resolvedPrefix(w, 1), listPrefix = resolvedPrefix(w, 2);
    auto* digests = static_cast<uint64_t*>(
        hostPoolAlloc(pool, static_cast<int64_t>(series.specCount + 1) * 8, kPoolFlagsZero));
    if (!digests || !readDigests(w, pool, specPrefix) || !readDigests(w, pool, listPrefix) ||
        !readDigests(w, pool, resolvedPrefix(w, 3))) {
      if (!digests) reportAllocationFailure(static_cast<int64_t>(series.specCount + 1) * 8);
      else hostPoolFree(pool, digests, -1);
      if (classes) hostPoolFree(pool, classes, -1);
      if (inputPool) hostPoolDestroy(inputPool);
      bufFree(&buffer);
      return -1;
    }
    for (int32_t i = 0; i < series.specCount; ++i)
      if (const char* t = series.specs[i].text) digests[i] = documentDigest(t, static_cast<int64_t>(std::strlen(t)), nullptr);
    const bool found =
        previousList(w, listPrefix, specPrefix, matched ? &w->inputSelect : nullptr, digests, series.specCount, &previous);
    hostPoolFree(pool, digests, -1);
    if (!found) {
      if (classes) hostPoolFree(pool, classes, -1);
      if (inputPool) hostPoolDestroy(inputPool);
      bufFree(&buffer);
      return -1;
    }
  }

  // 10. The specifications.
  bool combinable = series.specCount > 1, demand = false;
  for (int32_t i = 0; i < series.specCount; ++i) {
    if (series.specs[i].kind == 5 || series.specs[i].kind == 0) combinable = false;
    demand = demand || series.specs[i].kind == 5;
  }
  // COMBINE asked for a list this series cannot have: said, not passed over.
  if (w->combination && !combinable && series.specCount > 0)
    hostMessageIssue(MSG760_NO_COMBINATION_LIST_WRITTEN_FOR, nameTrimmed(series.name), series.name.text,
                     demand ? "it is intermittent, and its list holds its demand model alone"
                            : "its list holds one model, and a combination needs two or more");
  for (int32_t i = 0; i < series.specCount && out.rc == 0 && result == 0; ++i) {
    DiagSpecRecord& s = series.specs[i];
    bool useOwn = nameTrimmed(w->prefixes[1]) > 0;
    int32_t r = storeNamed(w, pool, useOwn ? 1 : 0, useOwn ? counter1 : counter0, s.text,
                           s.text ? static_cast<int64_t>(std::strlen(s.text)) : 0, true, s.label.text, s.label.length,
                           s.signature, previous && i < previous->fileCount ? &w->listFiles[previous->firstFile + i] : nullptr,
                           &s.entryName);
    if (r != 0) {
      result = r;
      break;
    }
    strListAppend(&w->label, &s.entryName, ' ');
    out.lit("<ModelSpec file=\"").raw(s.entryName.text, nameTrimmed(s.entryName)).lit("\">\n");
    for (int32_t k = 0; k < s.eventCount; ++k) {
      const DiagModelReference& e = s.events[k];
      out.lit("<Event model=\"").escaped(e.model.text, e.model.length).lit("\" event=\"");
      out.escaped(e.variable.text, e.variable.length).lit("\" nodiff=\"").integer(e.nodiff).lit("\"/>\n");
    }
    out.lit("</ModelSpec>\n");
  }

  // 11. The combination list.
  if (result == 0 && out.rc == 0 && w->combination && combinable) {
    Name32 entry;
    result = storeCombination(w, counter0, counter3,
                              previous && series.specCount < previous->fileCount
                                  ? &w->listFiles[previous->firstFile + series.specCount]
                                  : nullptr,
                              &entry);
    if (result == 0) {
      SelectionListMember member;
      std::memset(&member, 0, sizeof member);
      member.file = entry;
      std::memset(member.label.text, ' ', sizeof member.label.text);
      member.status = kDocModelCombination;
      if (out.rc == 0) out.rc = selWriteMember(&buffer, 0, &member, &w->label);
    }
  }

  // 12. The kept members of the input list.
  if (result == 0 && matched)
    for (int32_t i = 0; i < inputList.memberCount && out.rc == 0; ++i)
      if (classes && classes[i] == 1) out.rc = selWriteMember(&buffer, w->writeChoose, &inputList.members[i], &w->label);

  // 13. The members of the default list that the input list does not stop.
  if (result == 0 && haveDefault) {
    const SelectionList* d = w->loadedList;
    for (int32_t m = 0; m < d->memberCount && out.rc == 0; ++m) {
      const SelectionListMember& dm = d->members[m];
      if (dm.status == 0) continue;
      bool stopped = false;
      for (int32_t j = 0; j < inputList.memberCount && !stopped; ++j) {
        const SelectionListMember& jm = inputList.members[j];
        if (strCompare(dm.file.text, dm.file.length, jm.file.text, jm.file.length) != 0) continue;
        bool a = sameEvents(dm, jm);
        bool b = classes && classes[j] == -2;
        if (!a && !b) stopped = true;
      }
      if (!stopped) out.rc = selWriteMember(&buffer, 0, &dm, &w->label);
    }
  }

  // 14.-16. The list entry and the row.
  if (result == 0 && out.rc == 0) {
    out.lit("</ModelSelection>\n");
    Name32 listName;
    bool useOwn = nameTrimmed(w->prefixes[2]) > 0;
    if (out.rc == 0) {
      int32_t labelLength = w->label.length;
      if (labelLength >= kLabelField) labelLength = static_cast<int32_t>(strTrimLength(w->label.text, kLabelField));
      // The label takes the place of the placeholder.
      char* text = buffer.block;
      int32_t used = buffer.used;
      std::memmove(text + labelAt + labelLength, text + labelAt + kLabelField,
                   static_cast<size_t>(used - labelAt - kLabelField));
      std::memcpy(text + labelAt, w->label.text, static_cast<size_t>(labelLength));
      used -= kLabelField - labelLength;
      char signature[kSignatureLength];
      specSignature(1, 0, kFamilySelectList, 2, 2, 2, 2, 1, 0, 0, signature);
      result = storeNamed(w, pool, useOwn ? 2 : 0, useOwn ? counter2 : counter0, text, used, false, w->label.text,
                          labelLength, signature, previous ? &previous->name : nullptr, &listName);
      if (result == 0) writeRow(w, output, &listName, 0.0);
    }
  }
  if (result == 0 && out.rc != 0) result = 1;

  if (classes) hostPoolFree(pool, classes, -1);
  if (inputPool) hostPoolDestroy(inputPool);
  bufFree(&buffer);
  return result;
}

}  // namespace qtx
