// The host's catalog services over folders (see catalog.h).
#include "platform/storage/catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "host/catalog.h"
#include "host/util/file_text.h"
#include "platform/session/session.h"
#include "platform/storage/atomic.h"
#include "platform/storage/catalog_index.h"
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
  bool created = false;  // the folder was made by this open
  bool libraryFolder = false;  // the one-level name: the library's own folder
  // The empty file whose links at the names claimed through this handle hold them: no new
  // file (nor, once the name is written, a removed one) for each claim. It carries the
  // process's id in its name, as temporary files do, so that it goes when the process died.
  struct Claim {
    dev_t device;
    ino_t inode;
  };
  fs::path marker;
  Claim markerFile{};
  // The marker held open and locked while this handle lives: a later run that can lock it
  // knows its claims were left by a run that died.
  int markerFd = -1;
  // Names claimed through this handle and not written yet (file names in dir), with the file
  // linked at each.
  std::map<std::string, Claim> claimed;
  // Entries found to be no file (a FIFO, a device) or unreadable: told once, not for every
  // series.
  std::set<std::string> toldNotFile;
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
std::string bytesMember(const std::string& key, const std::string& bytes, bool asText) {
  return asText ? json(key).dump() + ": " + json(bytes).dump() : json(key + "Hex").dump() + ": " + json(toHex(bytes)).dump();
}

std::string getBytes(const json& j, const std::string& key) {
  if (auto it = j.find(key + "Hex"); it != j.end() && it->is_string())
    if (auto b = fromHex(it->get<std::string>())) return *b;
  if (auto it = j.find(key); it != j.end() && it->is_string()) return it->get<std::string>();
  return {};
}

// ---- the index (see catalog_index.h), one per catalog folder ----

std::map<std::string, std::unique_ptr<storage::CatalogIndex>>& indexes() {
  static std::map<std::string, std::unique_ptr<storage::CatalogIndex>> map;
  return map;
}

storage::CatalogIndex& indexOf(const fs::path& dir, bool libraryFolder) {
  auto& map = indexes();
  const std::string key = dir.string();
  if (auto it = map.find(key); it != map.end()) return *it->second;
  // The index is made before its slot: a failed allocation must leave no empty slot behind.
  auto made = std::make_unique<storage::CatalogIndex>(dir, libraryFolder);
  return *map.emplace(key, std::move(made)).first->second;
}

// Serialises writers of one catalog, across processes, for as long as it lives.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& dir) {
    fs::path file = dir / ".catalog.lock";
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) throw storage::StorageError("cannot open the lock file " + file.string() + ": " + std::strerror(errno));
    // Another run holds the catalog: the wait may be long, so it is told before it begins.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EWOULDBLOCK) {
      if (Session* s = Session::current())
        s->logNote("The catalog " + dir.string() + " is locked by another run; waiting for it.");
    }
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

// Claims in a catalog folder, and the writes that fill them, hold this lock on the folder itself
// for a moment: a claimed name is filled by removing its empty file and linking the written one
// at the name, and no other run may claim the name in between. (Linking at a free name leaves
// the file's data to be written out later; a rename over the claim would start it at once.)
// Where the folder cannot be locked, claims are empty files of their own and are replaced by a
// rename, which never frees the name.
class ClaimLock {
 public:
  // Makes the folder again when a stopped run removed it while it was empty.
  explicit ClaimLock(const fs::path& dir, bool makeFolder = true) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (makeFolder && fd_ < 0 && errno == ENOENT && ::mkdir(dir.c_str(), 0755) == 0)
      fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~ClaimLock() {
    if (fd_ >= 0) ::close(fd_);  // which unlocks
  }
  bool held() const { return fd_ >= 0; }
  ClaimLock(const ClaimLock&) = delete;
  ClaimLock& operator=(const ClaimLock&) = delete;

 private:
  int fd_ = -1;
};

// A name missing may be a claim of another run being filled, for the moment between its
// removal and the link: once the lock was had and given back, it is filled. True when the lock
// was had (the caller looks again).
bool waitForFilling(const fs::path& dir) {
  ClaimLock lock(dir, false);
  return lock.held();
}

// Puts a claimed entry's written file (tmp) in place; false when the claim is no longer the
// empty file this handle linked there (something else was stored at the name since), which the
// caller replaces as any other entry, with tmp left to it. Throws StorageError, tmp removed; a
// failure leaves the claim as it was.
bool fillClaim(const Catalog& c, const Catalog::Claim& claim, const fs::path& path, const fs::path& tmp) {
  if (claim.inode == 0) return false;  // a claim of its own (no links, or no lock, here)
  std::string why;
  bool filled = false;
  {
    ClaimLock lock(path.parent_path());
    struct stat st;
    if (lock.held() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        st.st_dev == claim.device && st.st_ino == claim.inode) {
      if (::unlink(path.c_str()) != 0) {
        why = std::strerror(errno);
      } else if (storage::linkFile(tmp, path, &why)) {
        filled = true;
      } else {
        // The claim is made again, so that the name stays taken.
        if (::link(c.marker.c_str(), path.c_str()) != 0) {
          int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
          if (fd >= 0) ::close(fd);
        }
      }
      if (!filled) {
        ::unlink(tmp.c_str());
        throw storage::StorageError("cannot store the catalog entry (" + path.string() + "): " + why + ".");
      }
    }
  }
  if (filled) ::unlink(tmp.c_str());  // linked at the name
  return filled;
}

// The entries a step stores in a catalog folder are in its index only once the index is written
// back, when the step ends: a run killed before leaves them whole but unindexed, and nothing
// refers to them (its data sets are replaced after the index is written). So that a later run
// can remove them, each is listed, just before it is put in place, in a file of the step's own
// (".entries.<pid>-<n>.tmp": key, device and inode a line), locked while the run lives and
// removed once the index is written back. An entry that cannot be listed (a full disk) is not
// put in place. When the index cannot be written back, the run removes the entries it listed
// itself (kept in memory too, as the list may lack the last of them).
struct EntriesWritten {
  fs::path file;
  int fd = -1;
  struct Written {
    std::string key;
    dev_t device;
    ino_t inode;
  };
  std::vector<Written> written;
};

std::map<std::string, EntriesWritten>& entriesWritten() {
  static std::map<std::string, EntriesWritten> map;
  return map;
}

// Lists an entry's written file (path, not yet in place); throws StorageError when the list
// cannot be made or written, so that the entry is not put in place.
void noteEntryWritten(const fs::path& dir, const std::string& key, const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  auto& map = entriesWritten();
  auto it = map.find(dir.string());
  if (it == map.end()) {
    // The slot first, so that a failed allocation leaves no file behind.
    it = map.emplace(dir.string(), EntriesWritten{storage::temporaryBeside(dir / ".entries"), -1, {}}).first;
    EntriesWritten& list = it->second;
    list.fd = ::open(list.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (list.fd < 0) {
      const int cause = errno;
      const std::string file = list.file.string();
      map.erase(it);
      throw storage::StorageError("cannot create the list of the step's catalog entries (" + file +
                                  "): " + std::strerror(cause) + ".");
    }
    // A file system without locks keeps no list: a later run could not tell whether its
    // writer still runs.
    if (::flock(list.fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(list.fd);
      ::unlink(list.file.c_str());
      list.fd = -1;
    }
  }
  EntriesWritten& list = it->second;
  list.written.push_back({key, st.st_dev, st.st_ino});
  if (list.fd < 0) return;  // the entries stay unlisted on disk, as without a list
  const std::string line = key + " " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
  ssize_t n = storage::storageWriteFails() ? -1 : ::write(list.fd, line.data(), line.size());
  if (n != static_cast<ssize_t>(line.size())) {
    if (n >= 0) errno = ENOSPC;
    const int cause = errno;
    list.written.pop_back();
    // A line written in part would be read as another key: the list is cut back to whole lines.
    if (n > 0) {
      struct stat self;
      if (::fstat(list.fd, &self) == 0) (void)::ftruncate(list.fd, self.st_size - n);
    }
    throw storage::StorageError("cannot write the list of the step's catalog entries (" + list.file.string() +
                                "): " + std::strerror(cause) + ".");
  }
}

// The index that would name the entries a step stored in a folder could not be written: those
// it stored and the index does not name are removed (while the file at each name is still the
// one it wrote), since nothing else would ever refer to them. Returns how many went.
size_t removeUnindexedEntries(const fs::path& dir, storage::CatalogIndex& x) {
  auto it = entriesWritten().find(dir.string());
  if (it == entriesWritten().end() || x.unreadable()) return 0;
  size_t removed = 0;
  for (const EntriesWritten::Written& w : it->second.written) {
    const fs::path entry = dir / w.key;
    struct stat st;
    if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != w.device || st.st_ino != w.inode)
      continue;
    if (x.find(w.key)) continue;
    if (::unlink(entry.c_str()) == 0) ++removed;
  }
  return removed;
}

void tellUnindexedRemoved(const fs::path& dir, size_t removed) {
  if (removed == 0) return;
  session().logNote("The " + std::to_string(removed) + " catalog entries the step stored in " + dir.string() +
                    " were removed: the index that would name them could not be written.");
}

void dropEntriesWritten(const fs::path& dir) {
  auto& map = entriesWritten();
  auto it = map.find(dir.string());
  if (it == map.end()) return;
  if (it->second.fd >= 0) {
    ::unlink(it->second.file.c_str());
    ::close(it->second.fd);
  }
  map.erase(it);
}

// Removes the entries that runs which no longer run stored in a folder and never indexed (see
// EntriesWritten): only while the file at each name is still the one the list names and the
// index does not name it. Returns how many went.
size_t sweepDeadEntries(const fs::path& dir, bool libraryFolder) {
  std::vector<std::string> lists;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strncmp(e->d_name, ".entries.", 9) == 0 && storage::temporaryOwner(e->d_name) > 0)
        lists.emplace_back(e->d_name);
    ::closedir(d);
  }
  size_t swept = 0;
  for (const std::string& name : lists) {
    const pid_t pid = storage::temporaryOwner(name);
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    const fs::path file = dir / name;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat self;
    std::string text;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &self) != 0 || !S_ISREG(self.st_mode) ||
        self.st_size > (64 << 20)) {
      ::close(fd);
      continue;
    }
    text.resize(static_cast<size_t>(self.st_size));
    const bool read = ::pread(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
    std::istringstream lines(read ? text : std::string());
    std::string key;
    unsigned long long device = 0, inode = 0;
    while (lines >> key >> device >> inode) {
      // Only an entry's own name: nothing outside the folder, nothing of the catalog's own.
      if (key.find('/') != std::string::npos || key.empty() || key[0] == '.' || key == kCatalogIndexFile) continue;
      const fs::path entry = dir / key;
      struct stat st;
      if (::lstat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != device || st.st_ino != inode)
        continue;
      if (indexOf(dir, libraryFolder).find(key)) continue;
      if (::unlink(entry.c_str()) == 0) ++swept;
    }
    ::unlink(file.c_str());
    ::close(fd);
  }
  return swept;
}

// Writes the entries changed here back into the index file: under the catalog's lock, over
// the file as it is now (another run's entries stay), by a temporary file renamed into place.
bool writeBack(storage::CatalogIndex& x, std::string* why) {
  if (!x.changed()) return true;
  try {
    FolderLock lock(x.dir());
    fs::path file = x.file();
    if (x.unreadable()) {
      // A new index replaces it; the old one is kept beside it for whoever wants to mend it.
      fs::path kept = file;
      kept += ".bad";
      // Whatever stands at the kept name goes first: a copy over a link there would write
      // through it, out of the folder. A link, FIFO, device or folder at the index's name is
      // moved aside as it is: copying would read through the link or wait on the FIFO.
      std::error_code ec;
      const fs::file_type there = fs::symlink_status(kept, ec).type();
      ec.clear();
      if (there != fs::file_type::not_found) fs::remove(kept, ec);
      if (!ec) {
        if (fs::symlink_status(file, ec).type() == fs::file_type::regular)
          fs::copy_file(file, kept, ec);
        else
          fs::rename(file, kept, ec);
      }
      if (ec) {
        *why = "the unreadable index " + file.string() + " cannot be kept as " + kept.string() + ": " + ec.message();
        return false;
      }
      session().logWarning("The unreadable catalog index was kept as " + kept.string() + ".");
    }
    // The entries of a step are written without a sync each: one sync puts them all on disk
    // before the index that names them.
    if (x.unsynced() && !storage::syncFileSystem(x.dir(), why)) return false;
    x.writeBack();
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
      s.logError("The catalog index in " + x->dir().string() + " could not be written: " + why + (why.ends_with('.') ? "" : "."));
      s.failEndingStep(kRunErrorStop);
      x->dropChanges();
      tellUnindexedRemoved(x->dir(), removeUnindexedEntries(x->dir(), *x));
    }
    dropEntriesWritten(x->dir());
  }
}

// An index line exactly as commitEntry writes it with texts of printable ASCII (no quote or
// backslash): its tag and description read without the JSON parser, the same values. False
// for anything else, which the parser reads.
bool plainMetadata(std::string_view text, std::string* tag, std::string* description) {
  auto skip = [&text](std::string_view literal) {
    if (text.substr(0, literal.size()) != literal) return false;
    text.remove_prefix(literal.size());
    return true;
  };
  auto plain = [&text](std::string* out) {
    size_t n = 0;
    while (n < text.size() && text[n] != '"') {
      if (text[n] < 0x20 || text[n] > 0x7E || text[n] == '\\') return false;
      ++n;
    }
    out->assign(text.substr(0, n));
    text.remove_prefix(n);
    return true;
  };
  if (!skip("{\"tag\": \"") || !plain(tag) || !skip("\", \"description\": \"") || !plain(description) ||
      !skip("\", \"size\": "))
    return false;
  // A JSON integer: 0, or no leading zero; short enough to be exact either way.
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 15 || (digits > 1 && text[0] == '0')) return false;
  return text.substr(digits) == "}";
}

void entryMetadata(const Entry& e, char* tag18, std::string* description) {
  std::memset(tag18, ' ', kCatalogTagLength);
  description->clear();
  std::optional<std::string> text = indexOf(e.catalog->dir, e.catalog->libraryFolder).find(e.key);
  if (!text) return;
  if (std::string tag; plainMetadata(*text, &tag, description)) {
    std::memcpy(tag18, tag.data(), std::min<size_t>(tag.size(), kCatalogTagLength));
    return;
  }
  description->clear();
  fenv_t env;  // the index may be edited by hand: a number such as 1e999 must not trap
  feholdexcept(&env);
  json m = json::parse(*text, nullptr, false);
  fesetenv(&env);
  if (!m.is_object()) return;
  std::string tag = getBytes(m, "tag");
  std::memcpy(tag18, tag.data(), std::min<size_t>(tag.size(), kCatalogTagLength));
  *description = getBytes(m, "description");
}

bool commitEntry(Entry& e, std::string* why) {
  if (storage::storageAllocationFails()) {
    *why = "out of memory";
    return false;
  }
  // Inside a step the entry is synced with all the others before the index is written back,
  // once, when the step ends or the catalog is closed; outside one (tools, tests) at once.
  const bool inStep = session().inStep();
  storage::CatalogIndex& x = indexOf(e.catalog->dir, e.catalog->libraryFolder);
  try {
    const fs::path tmp = storage::writeTemporaryBeside(e.path, e.data, "the catalog entry", !inStep);
    // Listed before it is put in place (it keeps its inode at the name): a run killed between
    // the two would leave a whole entry that nothing lists and no later run removes.
    if (inStep) {
      try {
        noteEntryWritten(e.catalog->dir, e.key, tmp);
      } catch (const std::bad_alloc&) {
        ::unlink(tmp.c_str());
        *why = "out of memory";
        return false;
      } catch (...) {
        ::unlink(tmp.c_str());
        throw;
      }
    }
    auto claim = e.catalog->claimed.find(e.key);
    if (claim == e.catalog->claimed.end() || !fillClaim(*e.catalog, claim->second, e.path, tmp)) {
      std::string why;
      if (!storage::renameFile(tmp, e.path, &why)) {
        ::unlink(tmp.c_str());
        throw storage::StorageError("cannot replace the catalog entry (" + e.path.string() + "): " + why + ".");
      }
    }
    e.catalog->claimed.erase(e.key);
    if (inStep) x.markUnsynced();
    std::string tag(e.tag, kCatalogTagLength);
    x.put(e.key, "{" + bytesMember("tag", tag, printable(tag)) + ", " +
                     bytesMember("description", e.description, validUtf8(e.description)) +
                     ", \"size\": " + std::to_string(e.data.size()) + "}");
  } catch (const storage::StorageError& err) {
    *why = err.what();
    return false;
  }
  if (!inStep) {
    storage::syncFolder(x.dir());
    return writeBack(x, why);
  }
  return true;
}

// Makes the handle's claim marker (see Catalog); false with errno set.
bool makeMarker(Catalog& c) {
  fs::path marker = storage::temporaryBeside(c.dir / ".claim");
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    ::unlink(marker.c_str());
    errno = e;
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    fd = -1;
  }
  if (!c.marker.empty()) ::unlink(c.marker.c_str());
  if (c.markerFd >= 0) ::close(c.markerFd);
  c.marker = marker;
  c.markerFile = Catalog::Claim{st.st_dev, st.st_ino};
  c.markerFd = fd;
  return true;
}

// Claims the entry's name: a link of the handle's marker (or an empty file) made at it
// exclusively, so that of two runs choosing names in one catalog at once only one gets each
// name. 0, kStatusEntryExists, or a failure status.
int32_t claimEntry(Catalog& c, const std::string& key, const fs::path& path) {
  {
    ClaimLock lock(c.dir);
    if (lock.held() && !storage::storageHooks().refuseLinks) {
      // A file that holds too many links already is followed by a fresh one.
      bool claimed = !c.marker.empty() && ::link(c.marker.c_str(), path.c_str()) == 0;
      if (!claimed && (c.marker.empty() || errno == EMLINK || errno == ENOENT))
        claimed = makeMarker(c) && ::link(c.marker.c_str(), path.c_str()) == 0;
      if (claimed) {
        c.claimed[key] = c.markerFile;
        return 0;
      }
      if (errno == EEXIST) return kStatusEntryExists;
      // Only a file system without links gets a claim of its own below.
      if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) {
        session().logError("Cannot create the catalog entry " + path.string() + ": " + std::strerror(errno) + ".");
        session().setCondition(kStatusCatalogFailure, true);  // said: no generic catalog error after it
        return kStatusCatalogFailure;
      }
    }
  }
  // The claim is an empty file of its own, replaced by a rename when it is written.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  // A new folder that a stopped run removed while it was empty is made again.
  if (fd < 0 && errno == ENOENT && ::mkdir(c.dir.c_str(), 0755) == 0)
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return kStatusEntryExists;
    session().logError("Cannot create the catalog entry " + path.string() + ": " + std::strerror(errno) + ".");
    session().setCondition(kStatusCatalogFailure, true);
    return kStatusCatalogFailure;
  }
  ::close(fd);
  c.claimed[key] = Catalog::Claim{};
  return 0;
}

// Catalog folders made by the running step: one that the step leaves empty is removed when
// the step was stopped, so that a stopped step leaves no new catalog behind.
std::set<std::string>& foldersMade() {
  static std::set<std::string> made;
  return made;
}

// Names claimed and never written are given back: their empty files are removed.
void releaseClaims(Catalog& c) {
  for (const auto& [key, claim] : c.claimed) {
    fs::path path = c.dir / key;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path.c_str());
  }
  c.claimed.clear();
  if (!c.marker.empty()) {
    ::unlink(c.marker.c_str());
    c.marker.clear();
  }
  if (c.markerFd >= 0) {
    ::close(c.markerFd);
    c.markerFd = -1;
  }
  if (c.created && session().inStep()) {
    try {
      foldersMade().insert(c.dir.string());
    } catch (const std::bad_alloc&) {
    }
  }
}

// At the end of a step: the folders it made and left empty go when it was stopped (rmdir
// removes none that holds anything, another run's entries included).
void removeFoldersMade() {
  Session* s = Session::current();
  if (s && !s->stepKeepsOutputs())
    for (const std::string& dir : foldersMade()) ::rmdir(dir.c_str());
  foldersMade().clear();
}

// The claims a killed run left in a catalog folder: names linked to its claim marker and never
// written (empty files of the marker's inode). They are given back once the marker's process is
// gone and nothing holds the marker's lock; the marker goes with them. Claims that are files of
// their own (a file system without links) carry no owner and stay. Returns the names given
// back.
size_t sweepDeadClaims(const fs::path& dir) {
  size_t swept = 0;
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard lock(mutex);
    if (!done.insert(dir.string()).second) return swept;
  }
  std::vector<std::string> markers;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::strncmp(e->d_name, ".claim.", 7) == 0 && storage::temporaryOwner(e->d_name) > 0)
        markers.emplace_back(e->d_name);
    ::closedir(d);
  }
  for (const std::string& name : markers) {
    const pid_t pid = storage::temporaryOwner(name);
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    const fs::path marker = dir / name;
    const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat m;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &m) != 0 || !S_ISREG(m.st_mode) || m.st_size != 0) {
      ::close(fd);
      continue;
    }
    // While the marker stands its inode is its own: every other empty file of that inode is one
    // of its claims.
    if (m.st_nlink > 1) {
      if (DIR* d = ::opendir(dir.c_str())) {
        std::vector<std::string> claims;
        while (const dirent* e = ::readdir(d)) {
          struct stat st;
          if (e->d_name != name && ::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
              S_ISREG(st.st_mode) && st.st_dev == m.st_dev && st.st_ino == m.st_ino && st.st_size == 0)
            claims.emplace_back(e->d_name);
        }
        ::closedir(d);
        for (const std::string& c : claims)
          if (::unlink((dir / c).c_str()) == 0) ++swept;
      }
    }
    ::unlink(marker.c_str());
    ::close(fd);
  }
  return swept;
}

// ---- services ----

int32_t catalogOpen(void* names, void** out, int64_t, int64_t) {
  if (out) *out = nullptr;
  auto* r = static_cast<CatalogOpenRequest*>(names);
  if (!r || !out) return kStatusBadObject;
  std::string library = field(r->library, sizeof r->library);
  std::string name = field(r->name, r->nameLength, sizeof r->name);
  const bool creates = r->mode == kCatalogOpenCreate || r->mode == kCatalogOpenCreateWritable;
  bool write = r->mode == kCatalogOpenUpdate || creates;
  if (r->mode != kCatalogOpenRead && !write) return kStatusBadObject;
  if (!storage::validName(library, storage::NameSyntax::Library)) return kStatusBadObject;
  Session& s = session();
  // No catalog name: the library's own folder is the catalog.
  const bool libraryFolder = name.empty();
  const std::string shown = upper(library) + (libraryFolder ? "" : "." + upper(name));
  std::optional<fs::path> libDir = s.libraryPath(library);
  if (!libDir) {
    s.logError("The catalog " + shown + " cannot be used: the library " + upper(library) + " is not assigned.");
    s.setCondition(kStatusCatalogFailure, true);
    return kStatusCatalogFailure;
  }
  std::optional<fs::path> dir = libraryFolder ? std::optional<fs::path>(*libDir) : joinChecked(*libDir, name);
  if (!dir) return kStatusBadObject;
  if (write && s.libraryReadOnly(library)) {
    // Told here, naming the catalog: the caller's own message would only repeat the cause.
    s.logError("The catalog " + shown + " cannot be written: the library " + upper(library) + " is read-only.");
    s.setCondition(kStatusCatalogLocked, true);
    return kStatusCatalogLocked;
  }
  std::error_code ec;
  bool created = false;
  if (!fs::is_directory(*dir, ec)) {
    if (!creates) return kStatusCatalogNotFound;
    created = fs::create_directory(*dir, ec);
    if (ec) {
      s.logError("Cannot create the catalog folder " + dir->string() + ": " + ec.message() + ".");
      s.setCondition(kStatusCatalogFailure, true);
      return kStatusCatalogFailure;
    }
  }
  if (storage::storageAllocationFails()) {
    s.setCondition(kStatusOutOfMemory);
    return kStatusOutOfMemory;
  }
  if (r->mode == kCatalogOpenCreateWritable) {
    // A file made and removed at once: permissions, a read-only file system and the like.
    const fs::path probe = storage::temporaryBeside(*dir / "probe");
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int cause = errno;
      if (created) ::rmdir(dir->c_str());
      s.logError("Cannot write into the catalog folder " + dir->string() + ": " + std::strerror(cause) + ".");
      s.setCondition(kStatusCatalogFailure, true);
      return kStatusCatalogFailure;
    }
    ::close(fd);
    ::unlink(probe.c_str());
  }
  if (write) {
    // Before the stale temporaries go: the claim markers among them lead to their claims.
    if (const size_t swept = sweepDeadClaims(*dir); swept > 0)
      s.logNote("The catalog " + dir->string() + " held " + std::to_string(swept) +
                " names claimed and never written by runs that no longer run; they were given back.");
    if (const size_t swept = sweepDeadEntries(*dir, libraryFolder); swept > 0)
      s.logNote("The catalog " + dir->string() + " held " + std::to_string(swept) +
                " entries that runs which no longer run stored and never indexed; they were removed.");
    storage::removeStaleTemporaries(*dir);
  }
  auto c = std::make_unique<Catalog>();
  c->library = upper(library);
  c->name = upper(name);
  c->dir = *dir;
  c->writable = write;
  c->created = created;
  c->libraryFolder = libraryFolder;
  void* handle = c.get();
  catalogs()[handle] = std::move(c);
  *out = handle;
  return 0;
}

void catalogClose(void* handle, int32_t) {
  Catalog* c = findCatalog(handle);
  if (!c) return;
  releaseClaims(*c);
  if (c->writable) {
    auto it = indexes().find(c->dir.string());
    std::string why;
    if (it != indexes().end() && !writeBack(*it->second, &why)) {
      it->second->dropChanges();
      session().setCondition(kStatusCatalogFailure);
      session().logError("The catalog " + c->library + (c->name.empty() ? "" : "." + c->name) + " could not be written: " + why +
                         (why.ends_with('.') ? "" : "."));
      tellUnindexedRemoved(c->dir, removeUnindexedEntries(c->dir, *it->second));
      if (session().inStep()) session().failEndingStep(kRunErrorStop);
    }
    if (it != indexes().end()) dropEntriesWritten(c->dir);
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

// An entry's name taken by something that is no file (a FIFO, a device, a folder): told once,
// and a failure rather than an absent entry, which the reader would look for elsewhere.
int32_t notAFile(Catalog* c, const std::string& key, const fs::path& path) {
  const std::string kind = fileKindText(path.string());
  if (kind.empty()) return 0;
  if (c->toldNotFile.insert(key).second)
    session().logWarning("The catalog entry " + path.string() + " is " + kind + ", not a file: it is not read.");
  return kStatusCatalogFailure;
}

int32_t entryFind(void* request) {
  auto* r = static_cast<CatalogEntryRequest*>(request);
  Catalog* c;
  std::string key;
  fs::path path;
  if (int32_t s = resolve(r, &c, &key, &path); s != 0) return s;
  std::error_code ec;
  if (int32_t s = notAFile(c, key, path); s != 0) return s;
  if (!fs::is_regular_file(path, ec) && (!waitForFilling(c->dir) || !fs::is_regular_file(path, ec)))
    return kStatusEntryNotFound;
  Entry probe;
  probe.catalog = c;
  probe.key = key;
  entryMetadata(probe, probe.tag, &probe.description);
  fillRequest(r, probe.tag, probe.description);
  return 0;
}

// The largest entry read: well above any entry the procedures write or read (specifications
// are refused above 1 MB), far below what would take the memory of a step.
constexpr int64_t kMaxEntryReadBytes = int64_t{64} << 20;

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
    // An entry far larger than any that is read (a specification holds at most 1 MB) is
    // refused by its size, before it is read whole into memory.
    FileReadStatus read = fileReadAll(path.string(), &e->data, false, kMaxEntryReadBytes);
    if (read == FileReadStatus::kCannotOpen && waitForFilling(c->dir))
      read = fileReadAll(path.string(), &e->data, false, kMaxEntryReadBytes);
    if (read == FileReadStatus::kTooLarge) {
      std::error_code sizeError;
      const uintmax_t bytes = fs::file_size(path, sizeError);
      if (c->toldNotFile.insert(key).second)
        session().logWarning("The catalog entry " + path.string() + " holds " +
                             (sizeError ? std::string("more") : std::to_string(bytes / 1048576) + " MB, more") +
                             " than the " + std::to_string(kMaxEntryReadBytes / 1048576) +
                             " MB an entry may hold: it is not read.");
      session().setCondition(kStatusCatalogFailure, true);  // said: no generic catalog error after it
      return kStatusCatalogFailure;
    }
    if ((read == FileReadStatus::kNotRegular || read == FileReadStatus::kCannotOpen) && notAFile(c, key, path) != 0)
      return kStatusCatalogFailure;
    if (read == FileReadStatus::kCannotOpen) return kStatusEntryNotFound;
    if (read != FileReadStatus::kDone) {
      if (c->toldNotFile.insert(key).second)
        session().logWarning("The catalog entry " + path.string() + " cannot be read: " + std::strerror(errno) + ".");
      return kStatusCatalogFailure;
    }
    entryMetadata(*e, e->tag, &e->description);
    fillRequest(r, e->tag, e->description);
  } else if (r->openMode == kEntryOpenWrite || r->openMode == kEntryOpenClaim) {
    if (!c->writable) return kStatusCatalogLocked;
    if (r->openMode == kEntryOpenClaim)
      if (int32_t s = claimEntry(*c, key, path); s != 0) return s;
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
  bool stop = false;
  if (e->mode == kEntryOpenWrite) {
    std::string why;
    if (!commitEntry(*e, &why)) {
      session().setCondition(kStatusCatalogFailure, true);  // the error below says why
      session().logError("The catalog entry " + e->catalog->library + (e->catalog->name.empty() ? "" : "." + e->catalog->name) + "." + e->key +
                         " could not be written: " + why + (why.ends_with('.') ? "" : "."));
      // What refers to the entry would point at nothing: the step fails and its outputs stay.
      // It stops here, as a data set that cannot be written stops it: on a full disk every
      // later entry would fail the same way, each with its own errors.
      if (session().inStep()) {
        session().failEndingStep(kRunErrorStop);
        session().markStepStopped();
        stop = true;
      }
    }
  }
  entries().erase(handle);
  if (stop) throw StepStop{kRunErrorStop};
}

// Whatever a step left open is closed when it ends; an entry still open for writing was
// abandoned by a failure and is not stored. Entries stored in the step are in the index.
void closeLeftovers() {
  entries().clear();
  if (Session::current()) writeBackAll();
  while (!entriesWritten().empty()) dropEntriesWritten(entriesWritten().begin()->first);
  for (auto& [handle, c] : catalogs()) {
    releaseClaims(*c);
    if (c->writable) storage::syncFolder(c->dir);
  }
  catalogs().clear();
  removeFoldersMade();
}

}  // namespace

void writeBackCatalogIndexes() {
  if (Session::current()) writeBackAll();
}

std::optional<fs::path> catalogFolder(Session& s, const std::string& library, const std::string& catalog) {
  if (!storage::validName(library, storage::NameSyntax::Library)) return std::nullopt;
  std::optional<fs::path> libDir = s.libraryPath(library);
  if (!libDir) return std::nullopt;
  return joinChecked(*libDir, catalog);
}

QTX_INSTALLER(installCatalogServices) {
  entries().clear();  // handles of an earlier session in this process are void
  catalogs().clear();
  foldersMade().clear();
  while (!entriesWritten().empty()) dropEntriesWritten(entriesWritten().begin()->first);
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
