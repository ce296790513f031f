#include "platform/storage/catalog_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>
#include <unordered_map>

#include "host/util/file_text.h"
#include "platform/session/session.h"
#include "platform/storage/atomic.h"
#include "platform/storage/catalog.h"
#include "platform/storage/dataset.h"

namespace qtx::platform::storage {
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kHeader = "{\"entries\": {";
// Entry lines this host writes are well under 1 KB; a longer one (written by hand) makes the
// index be read whole, which keeps every step of the binary search short.
constexpr size_t kLongestLine = 16 * 1024;

// Splits an entry line `"name": value` (a trailing comma dropped). Names that would need
// escapes in JSON are not in this shape: such an index is read whole.
bool splitLine(std::string_view line, std::string_view* key, std::string_view* value) {
  if (!line.empty() && line.back() == ',') line.remove_suffix(1);
  if (line.size() < 5 || line[0] != '"') return false;
  size_t q = line.find('"', 1);
  if (q == std::string_view::npos || q + 2 >= line.size() || line[q + 1] != ':' || line[q + 2] != ' ') return false;
  for (size_t i = 1; i < q; ++i)
    if (line[i] < 0x20 || line[i] == '\\' || line[i] == 0x7f) return false;
  *key = line.substr(1, q - 1);
  *value = line.substr(q + 3);
  return !value->empty();
}

// Index text may be edited by hand: reading a number such as 1e999 must not trap.
bool acceptJson(std::string_view text) {
  if (!jsonShapeProblem(text).empty()) return false;
  fenv_t env;
  feholdexcept(&env);
  bool ok = json::accept(text);
  fesetenv(&env);
  return ok;
}

std::string formatMember(const std::string& key, const std::string& value) {
  return json(key).dump() + ": " + value;
}

// An object as one line: "name": value members separated by ", ".
std::string formatValue(const json& v) {
  if (!v.is_object()) return v.dump();
  std::string out = "{";
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (out.size() > 1) out += ", ";
    out += formatMember(it.key(), it.value().dump());
  }
  return out + "}";
}

bool preadAll(int fd, char* data, size_t size, uint64_t at) {
  while (size > 0) {
    ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    at += static_cast<uint64_t>(n);
  }
  return true;
}

void writeFully(int fd, const std::string& data, const fs::path& file) {
  const char* p = data.data();
  size_t size = data.size();
  if (storageWriteFails())
    throw StorageError("cannot write the catalog index (" + file.string() + "): " + std::strerror(errno) + ".");
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      throw StorageError("cannot write the catalog index (" + file.string() + "): " + std::strerror(errno) + ".");
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// Reads a file front to back in blocks, a line at a time.
class LineReader {
 public:
  LineReader(int fd, uint64_t from, uint64_t to) : fd_(fd), at_(from), to_(to) {}
  // The next line without its line feed; false at the end or on a read error (error() then).
  bool next(std::string* line) {
    line->clear();
    for (;;) {
      if (pos_ == buf_.size()) {
        if (at_ >= to_) return !line->empty();
        buf_.resize(static_cast<size_t>(std::min<uint64_t>(kBlock, to_ - at_)));
        if (!preadAll(fd_, buf_.data(), buf_.size(), at_)) {
          error_ = true;
          return false;
        }
        at_ += buf_.size();
        pos_ = 0;
      }
      size_t lf = buf_.find('\n', pos_);
      if (lf == std::string::npos) {
        line->append(buf_, pos_, std::string::npos);
        pos_ = buf_.size();
        continue;
      }
      line->append(buf_, pos_, lf - pos_);
      pos_ = lf + 1;
      return true;
    }
  }
  // Offset of the next unread byte.
  uint64_t offset() const { return at_ - (buf_.size() - pos_); }
  bool error() const { return error_; }

 private:
  static constexpr uint64_t kBlock = 64 * 1024;
  int fd_;
  uint64_t at_, to_;
  std::string buf_;
  size_t pos_ = 0;
  bool error_ = false;
};

}  // namespace

// Sorted entry lines in [begin, end) of a file: found by a binary search over the bytes.
class IndexLines {
 public:
  IndexLines(int fd, bool owned, uint64_t begin, uint64_t end) : fd_(fd), owned_(owned), begin_(begin), end_(end) {}
  ~IndexLines() {
    if (owned_) ::close(fd_);
  }
  IndexLines(const IndexLines&) = delete;
  IndexLines& operator=(const IndexLines&) = delete;

  std::optional<std::string> find(std::string_view key) {
    uint64_t lo = begin_, hi = end_;
    std::string line;
    while (lo < hi) {
      uint64_t p = lineStartAtOrAfter(lo + (hi - lo) / 2);
      if (p >= hi) p = lo;
      uint64_t next = lineAt(p, &line);
      std::string_view k, v;
      if (next == 0 || !splitLine(line, &k, &v)) return std::nullopt;
      int c = k.compare(key);
      if (c == 0) return std::string(v);
      if (c < 0) lo = next;
      else hi = p;
    }
    return std::nullopt;
  }
  LineReader reader() const { return LineReader(fd_, begin_, end_); }

 private:
  static constexpr uint64_t kBlock = 4096;

  // The bytes from an offset to the end of its block (at least one); null on a read error.
  // Every search starts down the same few blocks (the middle, the quarters, ...), so the first
  // kKeptBlocks blocks read are kept for later searches; the others pass through one block.
  // The range never changes while this object lives (a changed file gets a new one).
  const char* bytesAt(uint64_t at, size_t* count) {
    const uint64_t block = at - at % kBlock;
    const std::string* bytes = nullptr;
    if (auto it = kept_.find(block); it != kept_.end()) {
      bytes = &it->second;
    } else {
      if (block != blockAt_) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, end_ - block));
        block_.resize(n);
        if (!preadAll(fd_, block_.data(), n, block)) {
          blockAt_ = UINT64_MAX;
          return nullptr;
        }
        blockAt_ = block;
      }
      bytes = &block_;
      if (kept_.size() < kKeptBlocks) {
        bytes = &kept_.emplace(block, block_).first->second;
        blockAt_ = UINT64_MAX;
      }
    }
    *count = bytes->size() - static_cast<size_t>(at - block);
    return bytes->data() + (at - block);
  }
  // The offset of the first line feed at or after at (end_ when none) into *lf, false on a read
  // error; the bytes before it are appended to line when given.
  bool lineFeedFrom(uint64_t at, uint64_t* lf, std::string* line) {
    for (uint64_t i = at; i < end_;) {
      size_t count;
      const char* p = bytesAt(i, &count);
      if (!p) return false;
      const auto* found = static_cast<const char*>(std::memchr(p, '\n', count));
      const size_t upto = found ? static_cast<size_t>(found - p) : count;
      if (line) line->append(p, upto);
      if (found) {
        *lf = i + upto;
        return true;
      }
      i += count;
    }
    *lf = end_;
    return true;
  }
  uint64_t lineStartAtOrAfter(uint64_t at) {
    if (at <= begin_) return begin_;
    uint64_t lf;
    return lineFeedFrom(at - 1, &lf, nullptr) && lf < end_ ? lf + 1 : end_;
  }
  // The line at an offset; the offset after it, 0 on a read error.
  uint64_t lineAt(uint64_t at, std::string* line) {
    line->clear();
    uint64_t lf;
    if (!lineFeedFrom(at, &lf, line)) return 0;
    return lf < end_ ? lf + 1 : end_;
  }

  int fd_;
  bool owned_;
  uint64_t begin_, end_;
  std::string block_;
  uint64_t blockAt_ = UINT64_MAX;
  static constexpr size_t kKeptBlocks = 64;  // 256 KB
  std::unordered_map<uint64_t, std::string> kept_;
};

size_t& CatalogIndex::spillThreshold() {
  static size_t n = 8192;
  return n;
}

CatalogIndex::CatalogIndex(fs::path dir, bool libraryFolder) : dir_(std::move(dir)), libraryFolder_(libraryFolder) {}

CatalogIndex::~CatalogIndex() { dropChanges(); }

fs::path CatalogIndex::file() const { return dir_ / (libraryFolder_ ? kLibraryCatalogIndexFile : kCatalogIndexFile); }

namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Checks that an open index file has the one-entry-a-line shape: the header, entry lines
// sorted by name with a comma after each but the last, and the closing line. On success the
// range of the entry lines and the closing line.
bool checkLines(int fd, uint64_t size, uint64_t* begin, uint64_t* end, std::string* tail) {
  LineReader in(fd, 0, size);
  std::string line, previous;
  if (!in.next(&line) || line != kHeader) return false;
  *begin = in.offset();
  bool comma = false, any = false;
  for (;;) {
    uint64_t at = in.offset();
    if (!in.next(&line)) return false;
    if (!line.empty() && line[0] == '}') {
      if (comma || in.next(&previous) || in.error()) return false;
      if (!acceptJson(std::string(kHeader) + line)) return false;
      *end = at;
      *tail = line;
      return true;
    }
    std::string_view k, v;
    if ((any && !comma) || line.size() > kLongestLine || !splitLine(line, &k, &v)) return false;
    if (any && k.compare(previous) <= 0) return false;
    if (!acceptJson(v)) return false;
    comma = line.back() == ',';
    previous.assign(k);
    any = true;
  }
}

}  // namespace

void CatalogIndex::refresh() {
  const fs::path path = file();
  struct stat st;
  if (seenValid_ && ::stat(path.c_str(), &st) == 0 && sameFile(st, seen_)) return;
  // Opened without waiting: an index replaced by a FIFO is refused, not waited on for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  const bool opened = fd >= 0 && ::fstat(fd, &st) == 0;
  if (!opened || !S_ISREG(st.st_mode)) {
    const bool missing = !opened && errno == ENOENT;
    const std::string why = opened ? "it is " + fileKindText(path.string()) + ", not a file" : std::strerror(errno);
    if (fd >= 0) ::close(fd);
    if (!missing && shape_ != Shape::Unreadable && !warned_) {
      session().logWarning("The catalog index " + path.string() + " cannot be read: " + why +
                           "; entry tags and descriptions there are ignored.");
      warned_ = true;
    }
    shape_ = missing ? Shape::Missing : Shape::Unreadable;
    lines_.reset();
    whole_.clear();
    tail_ = "}}";
    seenValid_ = false;
    lastValid_ = false;
    return;
  }
  lines_.reset();
  whole_.clear();
  tail_ = "}}";
  lastValid_ = false;
  seen_ = st;
  seenValid_ = true;
  uint64_t begin = 0, end = 0;
  std::string tail;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size <= kJsonSizeLimit && checkLines(fd, size, &begin, &end, &tail)) {
    lines_ = std::make_unique<IndexLines>(fd, true, begin, end);
    tail_ = tail;
    shape_ = Shape::Lines;
    warned_ = false;
    return;
  }
  // Any other JSON object is read whole.
  std::string text;
  bool ok = size <= kJsonSizeLimit;
  if (ok) {
    text.resize(static_cast<size_t>(size));
    ok = preadAll(fd, text.data(), text.size(), 0);
  }
  ::close(fd);
  json j;
  if (ok) {
    // The depth is checked before parsing: an index nested deeper than any this host writes
    // would make reading and writing it recurse that deep.
    ok = jsonShapeProblem(text).empty();
    if (ok) {
      fenv_t env;
      feholdexcept(&env);
      j = json::parse(text, nullptr, false);
      fesetenv(&env);
      ok = !j.is_discarded() && j.is_object();
    }
  }
  if (!ok) {
    shape_ = Shape::Unreadable;
    if (!warned_)
      session().logWarning("The catalog index " + path.string() +
                           " cannot be read; entry tags and descriptions there are ignored.");
    warned_ = true;
    return;
  }
  warned_ = false;
  shape_ = Shape::Whole;
  if (auto it = j.find("entries"); it != j.end() && it->is_object())
    for (auto& [key, value] : it->items()) whole_.emplace(key, formatValue(value));
  j.erase("entries");
  tail_ = "}";
  for (auto it = j.begin(); it != j.end(); ++it) tail_ += ", " + formatMember(it.key(), it.value().dump());
  tail_ += "}";
}

bool CatalogIndex::unreadable() {
  refresh();
  return shape_ == Shape::Unreadable;
}

std::optional<std::string> CatalogIndex::find(const std::string& key) {
  if (auto it = pending_.find(key); it != pending_.end()) return it->second;
  for (auto run = runs_.rbegin(); run != runs_.rend(); ++run)
    if (auto v = (*run)->find(key)) return v;
  refresh();
  if (lastValid_ && lastKey_ == key) return lastValue_;
  std::optional<std::string> v;
  if (shape_ == Shape::Lines) {
    v = lines_->find(key);
  } else if (shape_ == Shape::Whole) {
    if (auto it = whole_.find(key); it != whole_.end()) v = it->second;
  }
  lastKey_ = key;
  lastValue_ = v;
  lastValid_ = true;
  return v;
}

void CatalogIndex::put(const std::string& key, std::string object) {
  pending_[key] = std::move(object);
  ++changeCount_;
  if (pending_.size() >= spillThreshold()) spill();
}

void CatalogIndex::spill() {
  if (pending_.empty()) return;
  if (spillFd_ < 0) {
    const fs::path tmp = temporaryBeside(file());
    spillFd_ = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (spillFd_ < 0)
      throw StorageError("cannot create a temporary file for the catalog index (" + tmp.string() +
                         "): " + std::strerror(errno) + ".");
    ::unlink(tmp.c_str());  // read through the descriptor only; nothing is left behind
    if (::lseek(spillFd_, 0, SEEK_END) < 0) spillEnd_ = 0;
  }
  std::string text;
  for (const auto& [key, value] : pending_) {
    text += formatMember(key, value);
    text += '\n';
  }
  const uint64_t begin = spillEnd_;
  writeFully(spillFd_, text, file());
  spillEnd_ += text.size();
  runs_.push_back(std::make_unique<IndexLines>(spillFd_, false, begin, spillEnd_));
  pending_.clear();
}

void CatalogIndex::dropChanges() {
  pending_.clear();
  runs_.clear();
  if (spillFd_ >= 0) ::close(spillFd_);
  spillFd_ = -1;
  spillEnd_ = 0;
  changeCount_ = 0;
  unsynced_ = false;
}

namespace {

// One sorted source of entries for the merge.
struct Source {
  virtual ~Source() = default;
  bool valid = false;
  std::string key, value;
  virtual void advance() = 0;
};

struct MapSource : Source {
  std::map<std::string, std::string>::const_iterator it, end;
  MapSource(const std::map<std::string, std::string>& m) : it(m.begin()), end(m.end()) { load(); }
  void load() {
    valid = it != end;
    if (valid) {
      key = it->first;
      value = it->second;
    }
  }
  void advance() override {
    ++it;
    load();
  }
};

struct LinesSource : Source {
  LineReader in;
  explicit LinesSource(LineReader r) : in(std::move(r)) { advance(); }
  void advance() override {
    std::string line;
    std::string_view k, v;
    valid = in.next(&line) && splitLine(line, &k, &v);
    if (in.error()) throw StorageError("cannot read the catalog index back: " + std::string(std::strerror(errno)) + ".");
    if (valid) {
      key.assign(k);
      value.assign(v);
    }
  }
};

// The entry lines of an index that cannot be read as a whole (cut short, or edited) which can
// each be read alone and name an entry still in the folder: they go on into the index that
// replaces it, so that a damaged line costs only its own entry's tag and description.
std::map<std::string, std::string> readableEntries(const fs::path& file, const fs::path& dir) {
  std::map<std::string, std::string> kept;
  std::string text;
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec || size > kJsonSizeLimit || fileReadAll(file.string(), &text) != FileReadStatus::kDone) return kept;
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t n = rest.find('\n');
    std::string_view line = rest.substr(0, n);
    rest = n == std::string_view::npos ? std::string_view() : rest.substr(n + 1);
    std::string_view k, v;
    if (line.size() > kLongestLine || !splitLine(line, &k, &v) || !acceptJson(v)) continue;
    const std::string key(k);
    if (key.find('/') != std::string::npos || key == "." || key == ".." || !fs::is_regular_file(dir / key, ec)) continue;
    kept[key] = std::string(v);
  }
  return kept;
}

}  // namespace

void CatalogIndex::writeBack() {
  seenValid_ = false;  // read it again now that nobody else writes
  refresh();
  // The sources, newest first: the last one holding a name is the file as it is now.
  std::vector<std::unique_ptr<Source>> sources;
  sources.push_back(std::make_unique<MapSource>(pending_));
  for (auto run = runs_.rbegin(); run != runs_.rend(); ++run)
    sources.push_back(std::make_unique<LinesSource>((*run)->reader()));
  if (shape_ == Shape::Lines) sources.push_back(std::make_unique<LinesSource>(lines_->reader()));
  else if (shape_ == Shape::Whole) sources.push_back(std::make_unique<MapSource>(whole_));
  std::map<std::string, std::string> salvaged;
  if (shape_ == Shape::Unreadable) {
    salvaged = readableEntries(file(), dir_);
    sources.push_back(std::make_unique<MapSource>(salvaged));
    if (!salvaged.empty())
      session().logNote("The new catalog index " + file().string() + " keeps the " + std::to_string(salvaged.size()) +
                        " entries of the unreadable one whose lines could be read.");
  }
  const std::string tail = shape_ == Shape::Unreadable ? std::string("}}") : tail_;

  const fs::path target = file();
  const fs::path tmp = temporaryBeside(target);
  int fd = ::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    throw StorageError("cannot create the catalog index (" + tmp.string() + "): " + std::strerror(errno) + ".");
  uint64_t begin = 0, end = 0;
  try {
    std::string out(kHeader);
    out += '\n';
    begin = out.size();
    uint64_t written = 0;
    bool first = true;
    for (;;) {
      Source* least = nullptr;
      for (auto& s : sources)
        if (s->valid && (!least || s->key < least->key)) least = s.get();
      if (!least) break;
      if (!first) out += ",\n";
      first = false;
      out += formatMember(least->key, least->value);
      const std::string key = least->key;
      for (auto& s : sources)
        while (s->valid && s->key == key) s->advance();
      if (out.size() >= 64 * 1024) {
        writeFully(fd, out, target);
        written += out.size();
        out.clear();
      }
    }
    if (!first) out += '\n';
    end = written + out.size();
    out += tail;
    out += '\n';
    writeFully(fd, out, target);
    if (::fsync(fd) != 0)
      throw StorageError("cannot write the catalog index (" + tmp.string() + "): " + std::strerror(errno) + ".");
    std::string why;
    if (!renameFile(tmp, target, &why))
      throw StorageError("cannot replace the catalog index (" + target.string() + "): " + why + ".");
  } catch (...) {
    ::close(fd);
    ::unlink(tmp.c_str());
    throw;
  }
  syncFolder(dir_);
  dropChanges();
  // What was just written is the index as it now is: kept open for lookups, not read again.
  struct stat st;
  lines_.reset();
  whole_.clear();
  lastValid_ = false;
  if (::fstat(fd, &st) == 0) {
    lines_ = std::make_unique<IndexLines>(fd, true, begin, end);
    tail_ = tail;
    shape_ = Shape::Lines;
    seen_ = st;
    seenValid_ = true;
    warned_ = false;
  } else {
    ::close(fd);
    seenValid_ = false;
  }
}

}  // namespace qtx::platform::storage
