#include "platform/storage/journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/storage/atomic.h"
#include "platform/storage/names.h"

namespace qtx::platform::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "qtx data set journal 2";
constexpr std::string_view kPrefix = ".qtx-commit-";
constexpr std::string_view kSuffix = ".journal";
constexpr size_t kJournalLimit = size_t{64} << 20;
constexpr size_t kFolderLimit = 1000;

std::atomic<unsigned> g_journals{0};

bool isJournalName(std::string_view n) {
  return n.size() > kPrefix.size() + kSuffix.size() && n.substr(0, kPrefix.size()) == kPrefix &&
         n.substr(n.size() - kSuffix.size()) == kSuffix;
}

void field(std::string& out, std::string_view f) {
  out.append(f);
  out.push_back('\0');
}

bool sameFile(const struct stat& a, const fs::path& p) {
  struct stat b;
  return ::stat(p.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A temporary name of the file: "<file>.<anything without a slash>.tmp".
bool temporaryOf(const std::string& tmp, const std::string& file) {
  return tmp.size() > file.size() + 5 && tmp.compare(0, file.size() + 1, file + ".") == 0 &&
         tmp.compare(tmp.size() - 4, 4, ".tmp") == 0 && tmp.find('/', file.size()) == std::string::npos;
}

// A file name alone: no folder, nothing that leaves the folder.
bool plainName(const std::string& n) { return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos; }

// What a file is: "-" when there is none, else its inode, size and time of last write (a
// rename keeps all three).
std::string identity(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + ":" +
         std::to_string(st.st_mtim.tv_nsec);
}

fs::path canonicalFolder(const fs::path& dir) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(fs::absolute(dir.empty() ? fs::path(".") : dir, ec), ec);
  if (ec) c = fs::absolute(dir.empty() ? fs::path(".") : dir).lexically_normal();
  std::string s = c.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

struct Entry {
  size_t folder = 0;
  std::string display;
  std::string from[2], to[2], old[2], made[2];
};

struct Journal {
  std::vector<fs::path> folders;  // absolute, the journal's own among them
  size_t own = 0;
  // A copy missing from another folder: the journal was still being written (no data set
  // renamed yet) or already being removed (all renamed).
  bool partial = false;
  std::vector<Entry> entries;
};

bool readWhole(int fd, size_t size, std::string& text) {
  if (size > kJournalLimit) return false;
  text.resize(size);
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == text.size();
}

// 1 when the file is a regular file (no link followed) holding exactly the text, 0 when there
// is nothing at its name, -1 when it is something else.
int holds(const fs::path& p, const std::string& text) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0 && errno == ENOENT) return 0;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  std::string got;
  const bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == text.size() &&
                    readWhole(fd, text.size(), got) && got == text;
  ::close(fd);
  return same ? 1 : -1;
}

// Reads a journal found in `dir` under `name`; false when it is not one (cut, edited, naming
// anything but a data set's temporary pair onto that data set, or naming a folder that does
// not hold an identical copy of it).
bool parse(const std::string& text, const fs::path& dir, const std::string& name, Journal& j) {
  if (text.empty() || text.back() != '\0') return false;
  std::vector<std::string> f;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    f.emplace_back(text, at, end - at);
    at = end + 1;
  }
  size_t k = 0;
  auto next = [&]() -> const std::string* { return k < f.size() ? &f[k++] : nullptr; };
  auto count = [&](size_t& n) {
    const std::string* t = next();
    if (!t || t->empty() || t->size() > 6 || t->find_first_not_of("0123456789") != std::string::npos) return false;
    n = std::stoul(*t);
    return true;
  };
  const std::string* magic = next();
  size_t folders = 0, entries = 0;
  if (!magic || *magic != kMagic || !count(folders) || folders == 0 || folders > kFolderLimit) return false;
  // Folders relative to their common parent: downward only, "." alone for that parent itself.
  std::vector<fs::path> rel;
  for (size_t i = 0; i < folders; ++i) {
    const std::string* r = next();
    if (!r || r->empty() || r->front() == '/') return false;
    fs::path p(*r);
    if (*r != ".")
      for (const fs::path& c : p)
        if (c == "." || c == ".." || c.empty()) return false;
    rel.push_back(p);
  }
  if (!count(entries)) return false;
  for (size_t i = 0; i < entries; ++i) {
    Entry e;
    size_t folder = 0;
    const std::string* display = next();
    if (!display || !count(folder) || folder >= folders) return false;
    e.folder = folder;
    e.display = *display;
    for (int r = 0; r < 2; ++r) {
      const std::string *from = next(), *to = next(), *old = next(), *made = next();
      if (!from || !to || !old || !made || !plainName(*from) || !plainName(*to) || !temporaryOf(*from, *to) ||
          *made == "-")
        return false;
      e.from[r] = *from;
      e.to[r] = *to;
      e.old[r] = *old;
      e.made[r] = *made;
    }
    // A data set's pair: <member>.csv and <member>.json.
    fs::path csv = fs::path(e.to[0]).extension() == ".csv" ? fs::path(e.to[0]) : fs::path(e.to[1]);
    fs::path json = csv;
    json.replace_extension(".json");
    if (csv.extension() != ".csv" || (e.to[0] != json.string() && e.to[1] != json.string())) return false;
    j.entries.push_back(std::move(e));
  }
  const std::string* end = next();
  if (!end || *end != "end" || k != f.size()) return false;
  // Which of the folders this copy's is: the one whose relative name ends the folder's path,
  // such that every other folder holds the same journal.
  const fs::path own = canonicalFolder(dir);
  bool found = false;
  for (size_t i = 0; i < folders; ++i) {
    fs::path base = own;
    if (rel[i] != ".") {
      std::vector<fs::path> parts(rel[i].begin(), rel[i].end());
      bool fits = true;
      for (size_t p = parts.size(); p-- > 0 && fits;) {
        fits = base.filename() == parts[p] && base.has_parent_path() && base != base.root_path();
        base = base.parent_path();
      }
      if (!fits) continue;
    }
    std::vector<fs::path> all;
    int copies = 1;
    for (size_t m = 0; m < folders && copies >= 0; ++m) {
      all.push_back(rel[m] == "." ? base : base / rel[m]);
      if (m != i) copies = std::min(copies, holds(all.back() / name, text));
    }
    if (copies < 0 || (found && copies == 0)) continue;
    j.folders = std::move(all);
    j.own = i;
    j.partial = copies == 0;
    found = true;
    if (!j.partial) break;
  }
  return found;
}

int lockFolder(const fs::path& dir, bool wait) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno == EINTR && wait) continue;
    ::close(fd);
    return -2;
  }
  return fd;
}

}  // namespace

FolderCommitLock::FolderCommitLock(const std::vector<fs::path>& folders) {
  for (const fs::path& d : folders) folders_.push_back(canonicalFolder(d));
  std::sort(folders_.begin(), folders_.end());
  folders_.erase(std::unique(folders_.begin(), folders_.end()), folders_.end());
  for (const fs::path& d : folders_) {
    int fd = lockFolder(d, true);
    if (fd >= 0) fds_.push_back(fd);
  }
}

FolderCommitLock::~FolderCommitLock() {
  for (int fd : fds_) ::close(fd);
}

CommitJournal::CommitJournal(const std::vector<DataSetWriter*>& writers) {
  std::vector<fs::path> canonical;
  for (DataSetWriter* w : writers) {
    fs::path d = w->files().csv.parent_path();
    if (std::find(folders_.begin(), folders_.end(), d) == folders_.end()) {
      folders_.push_back(d);
      canonical.push_back(canonicalFolder(d));
    }
  }
  // The folders' common parent, and each folder below it.
  fs::path base = canonical.front();
  for (const fs::path& c : canonical) {
    while (base != base.root_path() && c.lexically_relative(base).string().substr(0, 2) == "..") base = base.parent_path();
  }
  const std::string name = std::string(kPrefix) + std::to_string(::getpid()) + "-" +
                           std::to_string(g_journals.fetch_add(1)) + std::string(kSuffix);
  std::string text;
  field(text, kMagic);
  field(text, std::to_string(folders_.size()));
  for (const fs::path& c : canonical) {
    std::string r = c.lexically_relative(base).string();
    field(text, r.empty() ? "." : r);
  }
  field(text, std::to_string(writers.size()));
  for (DataSetWriter* w : writers) {
    const DataSetWriter::Renames r = w->renames();
    field(text, w->files().display);
    const fs::path d = w->files().csv.parent_path();
    field(text, std::to_string(std::find(folders_.begin(), folders_.end(), d) - folders_.begin()));
    for (auto [from, to] : {std::pair{&r.from1, &r.to1}, std::pair{&r.from2, &r.to2}}) {
      field(text, from->filename().string());
      field(text, to->filename().string());
      field(text, identity(*to));
      field(text, identity(*from));
    }
  }
  field(text, "end");
  // The temporary pairs are in their folders for good before a journal names them.
  for (const fs::path& d : folders_) syncFolder(d);
  try {
    for (const fs::path& d : folders_) {
      const fs::path copy = d / name;
      const fs::path tmp = temporaryBeside(copy);
      int fd = createExclusive(tmp, "the journal of the step's data sets");
      // The lock tells a later open that this process still runs; it goes with the process.
      const bool written = ::flock(fd, LOCK_EX) == 0 && writeAllAndClose(::dup(fd), text.data(), text.size());
      const int saved = errno;
      std::string why = std::strerror(saved);
      if (!written || !renameFile(tmp, copy, &why)) {
        ::unlink(tmp.c_str());
        ::close(fd);
        throw StorageError("cannot write the journal of the step's data sets (" + copy.string() + "): " + why +
                           "; the data sets of the step are left as they were.");
      }
      copies_.push_back(copy);
      locks_.push_back(fd);
    }
    for (const fs::path& d : folders_) syncFolder(d);
  } catch (...) {
    remove();
    throw;
  }
}

void CommitJournal::remove() noexcept {
  for (const fs::path& c : copies_) ::unlink(c.c_str());
  for (const fs::path& d : folders_) syncFolder(d);
  for (int fd : locks_) ::close(fd);
  copies_.clear();
  locks_.clear();
}

std::vector<JournalMessage> completeInterruptedCommits(const fs::path& dir, const std::vector<fs::path>* held) {
  std::vector<JournalMessage> out;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (isJournalName(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  if (names.empty()) return out;
  std::vector<fs::path> locked;
  if (held) locked = *held;
  std::vector<int> lockFds;
  struct Unlock {
    std::vector<int>& fds;
    ~Unlock() {
      for (int fd : fds) ::close(fd);
    }
  } unlock{lockFds};
  // No writer of this folder replaces its data sets while its journals are settled.
  if (const fs::path own = canonicalFolder(dir); std::find(locked.begin(), locked.end(), own) == locked.end()) {
    if (int fd = lockFolder(own, true); fd >= 0) lockFds.push_back(fd);
    locked.push_back(own);
  }
  for (const std::string& name : names) {
    const fs::path path = dir / name;
    // Without waiting: a FIFO planted at a journal's name is passed over, not waited on.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat self;
    // Locked: its writer still runs. Gone from its name since: the set is whole.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &self) != 0 || !sameFile(self, path) ||
        !S_ISREG(self.st_mode)) {
      ::close(fd);
      continue;
    }
    std::string text;
    Journal j;
    if (!readWhole(fd, static_cast<size_t>(self.st_size), text) || !parse(text, dir, name, j)) {
      ::close(fd);
      out.push_back({true, "The journal " + path.string() +
                               " of an interrupted replacement of data sets cannot be read; it is left as it is."});
      continue;
    }
    if (j.partial) {
      // Only this folder is touched: its copy goes, with the temporary files it names here
      // whose targets were not replaced.
      for (const Entry& e : j.entries) {
        if (e.folder != j.own) continue;
        for (int r = 0; r < 2; ++r) {
          const fs::path from = j.folders[e.folder] / e.from[r];
          if (identity(from) == e.made[r]) ::unlink(from.c_str());
        }
      }
      ::unlink(path.c_str());
      syncFolder(dir);
      ::close(fd);
      out.push_back({false, "The journal " + path.string() +
                                " of a step stopped before its journal was whole (or while it was being removed) was "
                                "removed with its temporary files in this folder."});
      continue;
    }
    // The other folders it names are settled too: not while a writer replaces data sets there
    // (that writer settles this journal itself, holding its lock).
    bool busy = false;
    for (const fs::path& f : j.folders) {
      if (std::find(locked.begin(), locked.end(), f) != locked.end()) continue;
      int lf = lockFolder(f, false);
      if (lf == -2) {
        busy = true;
        break;
      }
      if (lf >= 0) lockFds.push_back(lf);
      locked.push_back(f);
    }
    if (busy) {
      ::close(fd);
      continue;
    }
    // Each rename is still to do (its target is what the journal saw and its temporary file
    // the journal's), done (the target is the journal's file), or superseded (anything else).
    bool superseded = false;
    std::vector<std::pair<fs::path, fs::path>> pending;
    for (size_t i = 0; i < j.entries.size() && !superseded; ++i) {
      const Entry& e = j.entries[i];
      for (int r = 0; r < 2 && !superseded; ++r) {
        const fs::path from = j.folders[e.folder] / e.from[r], to = j.folders[e.folder] / e.to[r];
        const std::string now = identity(to);
        if (now == e.made[r]) continue;
        if (now == e.old[r] && identity(from) == e.made[r]) {
          pending.emplace_back(from, to);
        } else {
          superseded = true;
        }
      }
    }
    std::string failed, shown;
    if (superseded) {
      // A later run replaced a data set of the set: its data sets stand; what is left of this
      // run's goes.
      for (const Entry& e : j.entries) {
        for (int r = 0; r < 2; ++r) {
          const fs::path from = j.folders[e.folder] / e.from[r];
          if (identity(from) == e.made[r]) ::unlink(from.c_str());
        }
        shown += (shown.empty() ? "" : ", ") + e.display;
      }
    } else {
      // Forward: every pair still under its temporary names goes into place, in swap's order.
      size_t at = 0;
      for (size_t i = 0; i < j.entries.size() && failed.empty(); ++i) {
        const Entry& e = j.entries[i];
        for (int r = 0; r < 2 && failed.empty(); ++r) {
          if (at >= pending.size() || pending[at].first != j.folders[e.folder] / e.from[r]) continue;
          std::string why;
          if (!renameFile(pending[at].first, pending[at].second, &why))
            failed = e.display + " (" + pending[at].second.string() + "): " + why;
          ++at;
        }
        if (!failed.empty()) break;
        syncFolder(j.folders[e.folder]);
        // Its old generations go only while the pair in place is this journal's own.
        const fs::path& d = j.folders[e.folder];
        if (identity(d / e.to[0]) == e.made[0] && identity(d / e.to[1]) == e.made[1])
          dropKeptGenerations(d / (fs::path(e.to[0]).extension() == ".csv" ? e.to[0] : e.to[1]));
        shown += (shown.empty() ? "" : ", ") + e.display;
      }
    }
    if (failed.empty()) {
      for (const fs::path& f : j.folders) ::unlink((f / name).c_str());
      for (const fs::path& f : j.folders) syncFolder(f);
      if (superseded)
        out.push_back({false, "The journal " + path.string() + " of a step stopped while its data sets " + shown +
                                  " were being replaced was removed with its temporary files: a later run has "
                                  "replaced them since."});
      else
        out.push_back({false, "The data sets " + shown +
                                  " of a step stopped while they were being replaced were put in place from its journal (" +
                                  path.string() + ")."});
    } else {
      out.push_back({true, "The journal " + path.string() + " of an interrupted replacement of data sets cannot be completed: " +
                               failed + "; it is left as it is."});
    }
    ::close(fd);
  }
  return out;
}

}  // namespace qtx::platform::storage
