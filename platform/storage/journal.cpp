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

constexpr std::string_view kMagic = "qtx data set journal 1";
constexpr std::string_view kPrefix = ".qtx-commit-";
constexpr std::string_view kSuffix = ".journal";
constexpr size_t kJournalLimit = size_t{64} << 20;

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

struct Entry {
  std::string display;
  fs::path from[2], to[2];
};

struct Journal {
  std::vector<fs::path> copies;
  std::vector<Entry> entries;
};

// Reads a journal's fields; false when it is not one (cut, edited, or naming renames other
// than a data set's temporary pair onto that data set in a folder the journal has a copy in).
bool parse(const std::string& text, const struct stat& self, Journal& j) {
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
  size_t copies = 0, entries = 0;
  if (!magic || *magic != kMagic || !count(copies) || copies == 0) return false;
  bool found = false;
  for (size_t i = 0; i < copies; ++i) {
    const std::string* c = next();
    if (!c || !isJournalName(fs::path(*c).filename().string())) return false;
    j.copies.emplace_back(*c);
    found = found || sameFile(self, j.copies.back());
  }
  if (!found || !count(entries)) return false;
  for (size_t i = 0; i < entries; ++i) {
    Entry e;
    const std::string* display = next();
    if (!display) return false;
    e.display = *display;
    for (int r = 0; r < 2; ++r) {
      const std::string *from = next(), *to = next();
      if (!from || !to || !temporaryOf(*from, *to)) return false;
      e.from[r] = *from;
      e.to[r] = *to;
    }
    // A data set's pair: <member>.csv and <member>.json in one folder that has a copy.
    fs::path csv = e.to[0].extension() == ".csv" ? e.to[0] : e.to[1];
    fs::path json = csv;
    json.replace_extension(".json");
    if (csv.extension() != ".csv" || (e.to[0] != json && e.to[1] != json)) return false;
    if (std::none_of(j.copies.begin(), j.copies.end(), [&](const fs::path& c) { return c.parent_path() == csv.parent_path(); }))
      return false;
    j.entries.push_back(std::move(e));
  }
  const std::string* end = next();
  return end && *end == "end" && k == f.size();
}

bool present(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

CommitJournal::CommitJournal(const std::vector<DataSetWriter*>& writers) {
  for (DataSetWriter* w : writers) {
    fs::path d = w->files().csv.parent_path();
    if (std::find(folders_.begin(), folders_.end(), d) == folders_.end()) folders_.push_back(d);
  }
  const std::string name = std::string(kPrefix) + std::to_string(::getpid()) + "-" +
                           std::to_string(g_journals.fetch_add(1)) + std::string(kSuffix);
  std::string text;
  field(text, kMagic);
  field(text, std::to_string(folders_.size()));
  for (const fs::path& d : folders_) field(text, (d / name).string());
  field(text, std::to_string(writers.size()));
  for (DataSetWriter* w : writers) {
    const DataSetWriter::Renames r = w->renames();
    field(text, w->files().display);
    for (const fs::path* p : {&r.from1, &r.to1, &r.from2, &r.to2}) field(text, p->string());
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

std::vector<JournalMessage> completeInterruptedCommits(const fs::path& dir) {
  std::vector<JournalMessage> out;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.empty() ? "." : dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (isJournalName(e->d_name)) names.emplace_back(e->d_name);
    ::closedir(d);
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
    bool readable = static_cast<size_t>(self.st_size) <= kJournalLimit;
    if (readable) {
      text.resize(static_cast<size_t>(self.st_size));
      size_t got = 0;
      while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      readable = got == text.size();
    }
    Journal j;
    if (!readable || !parse(text, self, j)) {
      ::close(fd);
      out.push_back({true, "The journal " + path.string() +
                               " of an interrupted replacement of data sets cannot be read; it is left as it is."});
      continue;
    }
    // Forward: every pair still under its temporary names goes into place, in swap's order.
    std::string failed, shown;
    for (const Entry& e : j.entries) {
      for (int r = 0; r < 2 && failed.empty(); ++r) {
        std::string why;
        if (present(e.from[r]) && !renameFile(e.from[r], e.to[r], &why))
          failed = e.display + " (" + e.to[r].string() + "): " + why;
      }
      if (!failed.empty()) break;
      syncFolder(e.to[0].parent_path());
      dropKeptGenerations(e.to[0].extension() == ".csv" ? e.to[0] : e.to[1]);
      shown += (shown.empty() ? "" : ", ") + e.display;
    }
    if (failed.empty()) {
      for (const fs::path& c : j.copies) ::unlink(c.c_str());
      for (const fs::path& c : j.copies) syncFolder(c.parent_path());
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
