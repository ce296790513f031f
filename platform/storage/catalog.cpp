// The host's catalog services over folders (see catalog.h).
#include "platform/storage/catalog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "host/catalog.h"
#include "platform/session/session.h"
#include "platform/storage/atomic.h"
#include "platform/storage/names.h"

namespace qtx::platform {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A blank-padded field of at most width bytes, without its trailing blanks.
std::string field(const char* text, size_t width) {
  size_t n = 0;
  while (n < width && text[n] != '\0') ++n;
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text, n);
}

std::string field(const char* text, int length, size_t width) {
  size_t n = length < 0 ? 0 : std::min(static_cast<size_t>(length), width);
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string(text, n);
}

// Paths are built from names only by the storage helper's checked join: the name's syntax is
// checked and the file lies inside the folder, lower-case on disk. The member type becomes the
// extension and has the syntax of a library name.
std::optional<fs::path> joinChecked(const fs::path& dir, const std::string& name, const std::string& type = {}) {
  if (!storage::validName(name, storage::NameSyntax::Member)) return std::nullopt;
  if (!type.empty() && !storage::validName(type, storage::NameSyntax::Library)) return std::nullopt;
  return storage::pathInside(dir, name, storage::NameSyntax::Member, type.empty() ? "" : "." + storage::lowerName(type));
}

struct Catalog {
  std::string library;
  std::string name;
  fs::path dir;
  bool writable = false;
};

struct Entry {
  Catalog* catalog = nullptr;
  std::string key;  // file name: name.type, lower-case
  fs::path path;
  int32_t mode = 0;
  std::string data;
  char tag[kCatalogTagLength];
  std::string description;
};

// Handles given to the module; anything else passed back is refused, never dereferenced.
std::map<void*, std::unique_ptr<Catalog>>& catalogs() {
  static std::map<void*, std::unique_ptr<Catalog>> map;
  return map;
}
std::map<void*, std::unique_ptr<Entry>>& entries() {
  static std::map<void*, std::unique_ptr<Entry>> map;
  return map;
}

Catalog* findCatalog(void* handle) {
  auto it = catalogs().find(handle);
  return it == catalogs().end() ? nullptr : it->second.get();
}
Entry* findEntry(void* handle) {
  auto it = entries().find(handle);
  return it == entries().end() ? nullptr : it->second.get();
}

// ---- catalog.json ----

bool printable(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

std::string toHex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::optional<std::string> fromHex(const std::string& s) {
  if (s.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < s.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(s[i]), lo = nibble(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Text that JSON can hold as a string is kept readable; other bytes go in hexadecimal.
void putBytes(json& j, const std::string& key, const std::string& bytes, bool asText) {
  j.erase(key);
  j.erase(key + "Hex");
  if (asText) j[key] = bytes;
  else j[key + "Hex"] = toHex(bytes);
}

std::string getBytes(const json& j, const std::string& key) {
  if (auto it = j.find(key + "Hex"); it != j.end() && it->is_string())
    if (auto b = fromHex(it->get<std::string>())) return *b;
  if (auto it = j.find(key); it != j.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// ---- the index: kept in memory per catalog folder ----

// What this process knows of one folder's index: the entries' metadata by file name (one
// hash lookup per entry), the entries changed here and not yet written back, and the file's
// identity when it was last read or written, so that a change by someone else is seen.
struct Index {
  fs::path dir;
  std::unordered_map<std::string, json> entries;
  json rest = json::object();  // other top-level members, kept as they were
  std::unordered_set<std::string> changed;
  bool unreadableOnDisk = false;
  struct stat seen{};
  bool seenValid = false;
};

std::map<std::string, std::unique_ptr<Index>>& indexes() {
  static std::map<std::string, std::unique_ptr<Index>> map;
  return map;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Reads the index file into `into` (entries and the rest); false when it cannot be read.
bool parseIndexFile(const fs::path& file, Index& into) {
  into.entries.clear();
  into.rest = json::object();
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();
  // The depth is checked by one pass before parsing: an index nested deeper than any this host
  // writes would make writing it back recurse that deep.
  if (!storage::jsonShapeProblem(text).empty()) return false;
  // The index may be edited by hand: reading a number such as 1e999 must not trap.
  fenv_t env;
  feholdexcept(&env);
  json j = json::parse(text, nullptr, false);
  fesetenv(&env);
  if (j.is_discarded() || !j.is_object()) return false;
  auto it = j.find("entries");
  if (it != j.end() && it->is_object())
    for (auto& [key, value] : it->items()) into.entries.emplace(key, std::move(value));
  j.erase("entries");
  into.rest = std::move(j);
  return true;
}

// Brings the in-memory index up to date with the file when the file changed since it was
// last seen; entries changed here stay as changed here.
void refresh(Index& x) {
  fs::path file = x.dir / kCatalogIndexFile;
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) {
    if (x.seenValid) {  // removed by someone: only what is not written back yet is kept
      std::erase_if(x.entries, [&](const auto& e) { return !x.changed.count(e.first); });
      x.rest = json::object();
      x.seenValid = false;
    }
    x.unreadableOnDisk = false;
    return;
  }
  if (x.seenValid && sameFile(st, x.seen)) return;
  Index fresh;
  bool ok = parseIndexFile(file, fresh);
  for (const std::string& key : x.changed) {
    auto mine = x.entries.find(key);
    if (mine != x.entries.end()) fresh.entries[key] = std::move(mine->second);
  }
  x.entries = std::move(fresh.entries);
  x.rest = std::move(fresh.rest);
  x.seen = st;
  x.seenValid = true;
  if (!ok && !x.unreadableOnDisk)
    session().logWarning("The catalog index " + file.string() +
                         " cannot be read; entry tags and descriptions there are ignored.");
  x.unreadableOnDisk = !ok;
}

Index& indexOf(const fs::path& dir) {
  auto& slot = indexes()[dir.string()];
  if (!slot) {
    slot = std::make_unique<Index>();
    slot->dir = dir;
  }
  refresh(*slot);
  return *slot;
}

// Serialises writers of one catalog, across processes, for as long as it lives.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& dir) {
    fs::path file = dir / ".catalog.lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw storage::StorageError("cannot open the lock file " + file.string() + ": " + std::strerror(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        int e = errno;
        ::close(fd_);
        throw storage::StorageError("cannot lock " + file.string() + ": " + std::strerror(e));
      }
    }
  }
  ~FolderLock() {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// Writes the entries changed here back into the index file: under the catalog's lock, over
// the file as it is now (another run's entries stay), by a temporary file renamed into place.
bool writeBack(Index& x, std::string* why) {
  if (x.changed.empty()) return true;
  try {
    FolderLock lock(x.dir);
    x.seenValid = false;  // read it again now that nobody else writes
    refresh(x);
    fs::path file = x.dir / kCatalogIndexFile;
    if (x.unreadableOnDisk) {
      // A new index replaces it; the old one is kept beside it for whoever wants to mend it.
      fs::path kept = file;
      kept += ".bad";
      std::error_code ec;
      fs::copy_file(file, kept, fs::copy_options::overwrite_existing, ec);
      if (ec) {
        *why = "the unreadable index " + file.string() + " cannot be kept as " + kept.string() + ": " + ec.message();
        return false;
      }
      session().logWarning("The unreadable catalog index was kept as " + kept.string() + ".");
    }
    json out = x.rest;
    json& entries = out["entries"] = json::object();
    for (const auto& [key, value] : x.entries) entries[key] = value;
    storage::replaceFile(file, out.dump(2) + "\n", "the catalog index");
    struct stat st;
    if (::stat(file.c_str(), &st) == 0) {
      x.seen = st;
      x.seenValid = true;
    }
    x.unreadableOnDisk = false;
    x.changed.clear();
    return true;
  } catch (const storage::StorageError& e) {
    *why = e.what();
    return false;
  }
}

// Writes back every index with changes; failures are logged and fail the step.
void writeBackAll() {
  for (auto& [dir, x] : indexes()) {
    std::string why;
    if (!writeBack(*x, &why)) {
      Session& s = session();
      s.setCondition(kStatusCatalogFailure);
      s.logError("The catalog index in " + x->dir.string() + " could not be written: " + why + ".");
      s.failEndingStep(kRunErrorStop);
      x->changed.clear();
    }
  }
}

void entryMetadata(const Entry& e, char* tag18, std::string* description) {
  std::memset(tag18, ' ', kCatalogTagLength);
  description->clear();
  Index& x = indexOf(e.catalog->dir);
  auto m = x.entries.find(e.key);
  if (m == x.entries.end() || !m->second.is_object()) return;
  std::string tag = getBytes(m->second, "tag");
  std::memcpy(tag18, tag.data(), std::min<size_t>(tag.size(), kCatalogTagLength));
  *description = getBytes(m->second, "description");
}

bool commitEntry(Entry& e, std::string* why) {
  if (storage::storageAllocationFails()) {
    *why = "out of memory";
    return false;
  }
  try {
    storage::replaceFile(e.path, e.data, "the catalog entry", false);
  } catch (const storage::StorageError& err) {
    *why = err.what();
    return false;
  }
  Index& x = indexOf(e.catalog->dir);
  json& m = x.entries[e.key];
  if (!m.is_object()) m = json::object();
  std::string tag(e.tag, kCatalogTagLength);
  putBytes(m, "tag", tag, printable(tag));
  putBytes(m, "description", e.description, validUtf8(e.description));
  m["size"] = e.data.size();
  x.changed.insert(e.key);
  // Inside a step the index is written back once, when the step ends or the catalog is
  // closed; outside one (tools, tests) at once.
  if (!session().inStep()) {
    storage::syncFolder(x.dir);
    return writeBack(x, why);
  }
  return true;
}

// ---- services ----

int32_t catalogOpen(void* names, void** out, int64_t, int64_t) {
  if (out) *out = nullptr;
  auto* r = static_cast<CatalogOpenRequest*>(names);
  if (!r || !out) return kStatusBadObject;
  std::string library = field(r->library, sizeof r->library);
  std::string name = field(r->name, r->nameLength, sizeof r->name);
  bool write = r->mode == kCatalogOpenUpdate || r->mode == kCatalogOpenCreate;
  if (r->mode != kCatalogOpenRead && !write) return kStatusBadObject;
  if (!storage::validName(library, storage::NameSyntax::Library)) return kStatusBadObject;
  Session& s = session();
  std::optional<fs::path> libDir = s.libraryPath(library);
  if (!libDir) return kStatusCatalogFailure;
  std::optional<fs::path> dir = joinChecked(*libDir, name);
  if (!dir) return kStatusBadObject;
  if (write && s.libraryReadOnly(library)) return kStatusCatalogLocked;
  std::error_code ec;
  if (!fs::is_directory(*dir, ec)) {
    if (r->mode != kCatalogOpenCreate) return kStatusCatalogNotFound;
    fs::create_directory(*dir, ec);
    if (ec) {
      s.logError("Cannot create the catalog folder " + dir->string() + ": " + ec.message() + ".");
      return kStatusCatalogFailure;
    }
  }
  if (storage::storageAllocationFails()) {
    s.setCondition(kStatusOutOfMemory);
    return kStatusOutOfMemory;
  }
  if (write) storage::removeStaleTemporaries(*dir);
  auto c = std::make_unique<Catalog>();
  c->library = upper(library);
  c->name = upper(name);
  c->dir = *dir;
  c->writable = write;
  void* handle = c.get();
  catalogs()[handle] = std::move(c);
  *out = handle;
  return 0;
}

void catalogClose(void* handle, int32_t) {
  Catalog* c = findCatalog(handle);
  if (!c) return;
  if (c->writable) {
    auto it = indexes().find(c->dir.string());
    std::string why;
    if (it != indexes().end() && !writeBack(*it->second, &why)) {
      it->second->changed.clear();
      session().setCondition(kStatusCatalogFailure);
      session().logError("The catalog " + c->library + "." + c->name + " could not be written: " + why + ".");
      if (session().inStep()) session().failEndingStep(kRunErrorStop);
    }
    storage::syncFolder(c->dir);
  }
  for (auto it = entries().begin(); it != entries().end();) {
    if (it->second->catalog == handle) it = entries().erase(it);
    else ++it;
  }
  catalogs().erase(handle);
}

// Resolves the entry a request names; 0 or a failure status.
int32_t resolve(const CatalogEntryRequest* r, Catalog** c, std::string* key, fs::path* path) {
  if (!r) return kStatusBadObject;
  *c = findCatalog(r->catalog);
  if (!*c) return kStatusBadObject;
  std::string name = field(r->name, r->nameLength, sizeof r->name);
  std::string type = field(r->memberType, sizeof r->memberType);
  std::optional<fs::path> p = joinChecked((*c)->dir, name, type);
  if (!p || type.empty()) return kStatusBadObject;
  *path = *p;
  *key = p->filename().string();
  return 0;
}

void fillRequest(CatalogEntryRequest* r, const char* tag, const std::string& description) {
  std::memcpy(r->tag, tag, kCatalogTagLength);
  size_t n = std::min<size_t>(description.size(), kCatalogDescriptionWidth);
  std::memset(r->description, ' ', sizeof r->description);
  std::memcpy(r->description, description.data(), n);
  while (n > 0 && r->description[n - 1] == ' ') --n;
  r->descriptionLength = static_cast<uint16_t>(n);
}

int32_t entryFind(void* request) {
  auto* r = static_cast<CatalogEntryRequest*>(request);
  Catalog* c;
  std::string key;
  fs::path path;
  if (int32_t s = resolve(r, &c, &key, &path); s != 0) return s;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return kStatusEntryNotFound;
  Entry probe;
  probe.catalog = c;
  probe.key = key;
  entryMetadata(probe, probe.tag, &probe.description);
  fillRequest(r, probe.tag, probe.description);
  return 0;
}

int32_t entryOpen(void* request, void** out, int64_t, int64_t) {
  if (out) *out = nullptr;
  auto* r = static_cast<CatalogEntryRequest*>(request);
  if (!out) return kStatusBadObject;
  Catalog* c;
  std::string key;
  fs::path path;
  if (int32_t s = resolve(r, &c, &key, &path); s != 0) return s;
  if (storage::storageAllocationFails()) {
    session().setCondition(kStatusOutOfMemory);
    return kStatusOutOfMemory;
  }
  auto e = std::make_unique<Entry>();
  e->catalog = c;
  e->key = key;
  e->path = path;
  e->mode = r->openMode;
  if (r->openMode == kEntryOpenRead) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return kStatusEntryNotFound;
    std::ostringstream text;
    text << in.rdbuf();
    e->data = text.str();
    entryMetadata(*e, e->tag, &e->description);
    fillRequest(r, e->tag, e->description);
  } else if (r->openMode == kEntryOpenWrite) {
    if (!c->writable) return kStatusCatalogLocked;
    std::memcpy(e->tag, r->tag, kCatalogTagLength);
    e->description = field(r->description, r->descriptionLength, sizeof r->description);
  } else {
    return kStatusBadObject;
  }
  void* handle = e.get();
  entries()[handle] = std::move(e);
  *out = handle;
  return 0;
}

int32_t entryAttrGet(void*, void* handle, int32_t code, void* value) {
  Entry* e = findEntry(handle);
  if (!e || !value) return kStatusBadObject;
  switch (code) {
    case kEntryAttrDescription: {
      auto* d = static_cast<CatalogDescription*>(value);
      size_t n = std::min<size_t>(e->description.size(), kCatalogDescriptionWidth);
      std::memset(d->text, ' ', sizeof d->text);
      std::memcpy(d->text, e->description.data(), n);
      while (n > 0 && d->text[n - 1] == ' ') --n;
      d->length = static_cast<uint16_t>(n);
      return 0;
    }
    case kEntryAttrSize:
    case kEntryAttrLength: {
      if (e->data.size() > static_cast<size_t>(INT32_MAX)) return kStatusOutOfMemory;
      int32_t size = static_cast<int32_t>(e->data.size());
      std::memcpy(value, &size, sizeof size);
      return 0;
    }
    default:
      return kStatusBadObject;
  }
}

int32_t entryRead(void* request, void* buffer, int64_t count) {
  auto* r = static_cast<CatalogReadRequest*>(request);
  if (!r) return kStatusBadObject;
  Entry* e = findEntry(r->entry);
  if (!e || e->mode != kEntryOpenRead) return kStatusBadObject;
  if (!buffer) {
    buffer = r->buffer;
    count = r->bufferSize;
  }
  if (!buffer || count < 0) return kStatusBadObject;
  if (static_cast<size_t>(count) < e->data.size()) return kStatusBadObject;
  std::memcpy(buffer, e->data.data(), e->data.size());
  return 0;
}

int32_t entryWrite(void* handle, void* request) {
  Entry* e = findEntry(handle);
  auto* w = static_cast<CatalogWriteRequest*>(request);
  if (!e || !w || e->mode != kEntryOpenWrite || w->length < 0 || (!w->text && w->length > 0))
    return kStatusBadObject;
  e->data.append(w->text ? w->text : "", static_cast<size_t>(w->length));
  // Records are lines of the stored text: each ends with a line feed (a record written whole
  // that already ends with one gets no second).
  if (w->length == 0 || w->text[w->length - 1] != '\n') e->data.push_back('\n');
  return 0;
}

void entryClose(void* handle, int32_t) {
  Entry* e = findEntry(handle);
  if (!e) return;
  if (e->mode == kEntryOpenWrite) {
    std::string why;
    if (!commitEntry(*e, &why)) {
      session().setCondition(kStatusCatalogFailure);
      session().logError("The catalog entry " + e->catalog->library + "." + e->catalog->name + "." + e->key +
                         " could not be written: " + why + ".");
    }
  }
  entries().erase(handle);
}

// Whatever a step left open is closed when it ends; an entry still open for writing was
// abandoned by a failure and is not stored. Entries stored in the step are in the index.
void closeLeftovers() {
  entries().clear();
  if (Session::current()) writeBackAll();
  for (auto& [handle, c] : catalogs())
    if (c->writable) storage::syncFolder(c->dir);
  catalogs().clear();
}

}  // namespace

std::optional<fs::path> catalogFolder(Session& s, const std::string& library, const std::string& catalog) {
  if (!storage::validName(library, storage::NameSyntax::Library)) return std::nullopt;
  std::optional<fs::path> libDir = s.libraryPath(library);
  if (!libDir) return std::nullopt;
  return joinChecked(*libDir, catalog);
}

QTX_INSTALLER(installCatalogServices) {
  entries().clear();  // handles of an earlier session in this process are void
  catalogs().clear();
  indexes().clear();
  s.install<svc::hostCatalogOpen>(&catalogOpen);
  s.install<svc::hostCatalogClose>(&catalogClose);
  s.install<svc::hostCatalogEntryFind>(&entryFind);
  s.install<svc::hostCatalogEntryOpen>(&entryOpen);
  s.install<svc::hostCatalogEntryAttrGet>(&entryAttrGet);
  s.install<svc::hostCatalogEntryRead>(&entryRead);
  s.install<svc::hostCatalogEntryWrite>(&entryWrite);
  s.install<svc::hostCatalogEntryClose>(&entryClose);
  s.addStepEndHook(&closeLeftovers);
}

}  // namespace qtx::platform
