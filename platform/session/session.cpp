/*
 * Holds the state of one run and the service tables that modules call back through. Construction
 * makes or takes the WORK folder, publishes the session as the current one, fills the service
 * slots with stubs that report an error, and then lets the registered installers replace them.
 * Modules reach pools, items and tables through the context, whose pointers lead into the
 * session's own members, so a session must stay where it was built. Log messages are counted,
 * folded when repeated and escaped on their way to the stream. Destruction runs item destructors
 * first, then drops the pools, then deals with the folder.
 */
#include "platform/session/session.h"

#include "platform/output/objects.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <stdexcept>
#include <type_traits>

#include "platform/session/messages.h"

namespace qtx::platform {

namespace {

// Set by the constructor and cleared by the destructor of the same session. A second session takes
// over when it is built, and the first is not put back when it goes.
Session* g_current = nullptr;

// A fresh WORK folder holds this file, locked for as long as its session runs: a folder whose
// file can be locked while the process its name gives is gone was left by a killed run.
constexpr char kWorkOwnerFile[] = ".qtxwork-owner";

// The process a WORK folder name "qtxwork-<pid>-<n>" gives; 0 for any other name.
pid_t workFolderOwner(const char* name) {
  constexpr char prefix[] = "qtxwork-";
  if (std::strncmp(name, prefix, sizeof prefix - 1) != 0) return 0;
  const char* p = name + sizeof prefix - 1;
  char* end = nullptr;
  errno = 0;
  const long pid = std::strtol(p, &end, 10);
  // "qtxwork-12-5" gives 12 and "qtxwork-12" gives 0. Zero and negative numbers are refused
  // because kill() would take them as process groups.
  if (errno != 0 || end == p || *end != '-' || pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return 0;
  const char* n = end + 1;
  if (*n == '\0') return 0;
  for (; *n; ++n)
    if (*n < '0' || *n > '9') return 0;
  return static_cast<pid_t>(pid);
}

// Removes the WORK folders under base that killed runs left: named as this host names them,
// owned by this user, their process gone and their owner file free. Returns their paths.
std::vector<std::filesystem::path> sweepDeadWorkFolders(const std::filesystem::path& base) {
  std::vector<std::filesystem::path> removed;
  DIR* d = ::opendir(base.c_str());
  if (!d) return removed;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d))
    if (workFolderOwner(e->d_name) > 0) names.emplace_back(e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    const pid_t pid = workFolderOwner(name.c_str());
    // Signal 0 tests whether the process exists without disturbing it. EPERM means it runs under
    // another user; only ESRCH tells that it is gone.
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    const std::filesystem::path dir = base / name;
    struct stat st;
    // lstat does not follow links, so a link with such a name is passed over and its target is not
    // touched.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const int fd = ::open((dir / kWorkOwnerFile).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;  // a folder kept on purpose, or made by an older host: left alone
    // A lock still held points to a session that cannot be seen by its number, for example one in
    // another pid namespace that shares the temporary folder.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      if (!ec) removed.push_back(dir);
    }
    ::close(fd);
  }
  return removed;
}

// Built at the first call, so that registerInstaller can be used while static objects of other
// files are still being initialized, in whatever order that happens.
std::vector<Installer>& installers() {
  static std::vector<Installer> list;
  return list;
}

// A service that the host has not filled answers with an internal error and a failure value.
void reportUnfilled(int table, int slot, const char* name) {
  if (Session* s = Session::current()) {
    s->log(LogLevel::Error, "Internal error: host service " + std::string(name ? name : "?") + " (table " +
                                std::to_string(table) + ", slot " + std::to_string(slot) + ") is not available.");
    s->setCondition(kStatusUnfilledSlot);
  }
}

template <class R>
R failureValue() {
  if constexpr (std::is_pointer_v<R>) return nullptr;
  else if constexpr (std::is_floating_point_v<R>) return std::numeric_limits<R>::quiet_NaN();
  else return static_cast<R>(kStatusUnfilledSlot);
}

// One stub per service, with parameter and result types taken from the service's own function
// type, so that a caller gets a failure value of the type it expects: null, NaN or
// kStatusUnfilledSlot.
template <class Svc, class Fn = typename Svc::Fn>
struct Unfilled;
template <class Svc, class R, class... A>
struct Unfilled<Svc, R (*)(A...)> {
  static R call(A...) {
    reportUnfilled(Svc::table, Svc::slot, Svc::name);
    if constexpr (!std::is_void_v<R>) return failureValue<R>();
  }
};

// Stays in the slots that no service definition names, where neither a name nor a signature is
// known; buildContext puts it everywhere first.
int64_t unfilledGeneric() {
  reportUnfilled(-1, -1, "unknown");
  return static_cast<int64_t>(kStatusUnfilledSlot);
}

// Pool operations seen by the module.
void* poolAlloc(HostPool* pool, int64_t bytes, uint32_t) { return static_cast<Pool*>(pool)->allocate(bytes); }
void poolFree(HostPool* pool, void* block, int64_t, int32_t) { static_cast<Pool*>(pool)->release(block); }

// A bounded loop, never a regular expression: a name from the command line may be very long.
bool validLibraryName(const std::string& name) {
  if (name.empty() || name.size() > 8) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string cut(const std::string& text) { return text.size() <= 60 ? text : text.substr(0, 60) + "..."; }

}  // namespace

// A log line as text: control bytes and bytes that are no UTF-8 (a BY value or a path read
// from a file in another encoding, a NUL in a field) are shown as \xNN, so the log stays a
// text file that a reader can search and that names the bytes it could not show.
std::string logShownText(const std::string& line) {
  auto plain = [](unsigned char c) { return (c >= 0x20 && c != 0x7F) || c == '\t'; };
  size_t i = 0;
  while (i < line.size() && static_cast<unsigned char>(line[i]) < 0x80 && plain(static_cast<unsigned char>(line[i]))) ++i;
  if (i == line.size()) return line;
  std::string out(line, 0, i);
  while (i < line.size()) {
    const auto c = static_cast<unsigned char>(line[i]);
    // The length of a well-formed UTF-8 sequence starting here, 0 when it is none.
    size_t n = c < 0x80 ? (plain(c) ? 1 : 0) : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                                            : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n > 1) {
      if (i + n > line.size()) n = 0;
      for (size_t k = 1; n && k < n; ++k)
        if ((static_cast<unsigned char>(line[i + k]) & 0xC0) != 0x80) n = 0;
      // Overlong forms, surrogates and values past U+10FFFF.
      const auto c1 = n ? static_cast<unsigned char>(line[i + 1]) : 0;
      if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90))
        n = 0;
    }
    // One byte is escaped and the scan goes on with the next, so a damaged sequence does not
    // swallow the text after it. The byte E9 before "te" asks for two continuation bytes, 't' is
    // none, and the line shows \xE9te.
    if (n == 0) {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      ++i;
    } else {
      out.append(line, i, n);
      i += n;
    }
  }
  return out;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string SourceLocation::describe() const {
  std::string s = file.empty() ? std::string("<program>") : file;
  if (line > 0) s += ":" + std::to_string(line);
  if (line > 0 && column > 0) s += ":" + std::to_string(column);
  return s;
}

bool registerInstaller(Installer installer) {
  installers().push_back(installer);
  return true;
}

Session* Session::current() { return g_current; }

Session& session() {
  if (!g_current) throw std::logic_error("no qtx session");
  return *g_current;
}

// ---- pools ----

namespace {

// The spare class of a block size (16 bytes and up, doubling), -1 when too large to keep.
int spareClass(int64_t bytes) {
  // For 100 bytes, 99 has 57 leading zero bits, so c is 3 and the block holds 128. The branch for
  // 16 and less also keeps 0 away from __builtin_clzll, which is undefined for it.
  if (bytes <= 16) return 0;
  // The least c with 16 << c >= bytes: one more than the highest bit of bytes - 1, less 4.
  const int c = 60 - __builtin_clzll(static_cast<unsigned long long>(bytes - 1));
  return c < Pool::kSpareClasses ? c : -1;
}

// A kept block is out of bounds for the address sanitizer until it is handed out again, so
// that a use after release or reset is still caught; handed out, only its requested bytes are
// in bounds.
void spareClosed(void* block, int64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_POISON_MEMORY_REGION(block, static_cast<size_t>(bytes));
#else
  (void)block, (void)bytes;
#endif
}
void spareOpened(void* block, int64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  ASAN_UNPOISON_MEMORY_REGION(block, static_cast<size_t>(bytes));
#else
  (void)block, (void)bytes;
#endif
}

}  // namespace

Pool::Pool(Session* session, Pool* parent, bool stepOwned)
    : HostPool{&poolAlloc, &poolFree}, session_(session), parent_(parent), stepOwned_(stepOwned) {}

Pool::~Pool() {
  // Nothing is kept for a pool that goes.
  for (auto& [block, size] : blocks_) {
    const int c = spareClass(size);
    // A live block can be poisoned past its requested bytes, so its whole class size is opened
    // before free. Blocks too large for a class were not poisoned and need no more than a token
    // byte.
    spareOpened(block, c >= 0 ? int64_t{16} << c : 1);
    std::free(block);
  }
  blocks_.clear();
  freeSpares();
}

// Gives zeroed memory, or null with the out-of-memory condition set. The block is as large as its
// class but is recorded under the size asked for, which is what blockSize reports and reallocate
// copies. A request for 0 bytes gets a real 16-byte block with its own address.
void* Pool::allocate(int64_t bytes) {
  if (bytes < 0 || session_->allocationShouldFail()) {
    session_->setCondition(kStatusOutOfMemory);
    session_->noteAllocationFailure();
    return nullptr;
  }
  const int c = spareClass(bytes);
  void* block = nullptr;
  if (c >= 0 && !spares_[c].empty()) {
    block = spares_[c].back();
    spares_[c].pop_back();
    spareBytes_ -= int64_t{16} << c;
    spareOpened(block, bytes > 0 ? bytes : 1);
    std::memset(block, 0, static_cast<size_t>(bytes));
  } else {
    block = std::calloc(1, c >= 0 ? size_t{16} << c : static_cast<size_t>(bytes));
    if (block && c >= 0) {
      spareClosed(block, int64_t{16} << c);
      spareOpened(block, bytes > 0 ? bytes : 1);
    }
  }
  if (!block) {
    session_->setCondition(kStatusOutOfMemory);
    session_->noteAllocationFailure();
    return nullptr;
  }
  // Map nodes of released blocks are used again, so a cycle of reset and allocate need not go to
  // the heap for bookkeeping.
  if (!spareNodes_.empty()) {
    BlockMap::node_type node = std::move(spareNodes_.back());
    spareNodes_.pop_back();
    node.key() = block;
    node.mapped() = bytes;
    blocks_.insert(std::move(node));
  } else {
    blocks_[block] = bytes;
  }
  return block;
}

// Keeps the block as a spare, or frees it when it is too large or the spares would exceed
// kSpareLimit. blocks_ is not touched here: the caller must take the entry out, or a later reset
// would drop the same block a second time.
void Pool::drop(void* block, int64_t bytes) {
  const int c = spareClass(bytes);
  const int64_t size = int64_t{16} << (c >= 0 ? c : 0);
  if (c < 0 || spareBytes_ + size > kSpareLimit) {
    spareOpened(block, size);
    std::free(block);
    return;
  }
  spares_[c].push_back(block);
  spareBytes_ += size;
  spareClosed(block, size);
}

void Pool::release(void* block) {
  if (!block) return;
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return;  // not ours: never free what another pool owns
  drop(block, it->second);
  spareNodes_.push_back(blocks_.extract(it));
}

int64_t Pool::blockSize(void* block) const {
  auto it = blocks_.find(block);
  return it == blocks_.end() ? -1 : it->second;
}

// The old block is released only after the copy, so when the new allocation fails the caller still
// has the old one unchanged. Growth leaves the added bytes zero, and size 0 gives a new small
// block rather than null.
void* Pool::reallocate(void* block, int64_t newSize) {
  if (!block) return allocate(newSize);
  int64_t old = blockSize(block);
  if (old < 0) {
    session_->setCondition(kStatusBadObject);
    return nullptr;
  }
  void* fresh = allocate(newSize);
  if (!fresh) return nullptr;
  std::memcpy(fresh, block, static_cast<size_t>(std::min(old, newSize)));
  release(block);
  return fresh;
}

// Pointers to the pool's blocks are dead after this, but the memory is kept as spares up to the
// limit, and the pool can be used again at once.
void Pool::reset() {
  while (!blocks_.empty()) {
    BlockMap::node_type node = blocks_.extract(blocks_.begin());
    drop(node.key(), node.mapped());
    spareNodes_.push_back(std::move(node));
  }
}

void Pool::freeSpares() {
  for (int c = 0; c < kSpareClasses; ++c) {
    for (void* block : spares_[c]) {
      spareOpened(block, int64_t{16} << c);
      std::free(block);
    }
    spares_[c].clear();
  }
  spareBytes_ = 0;
  spareNodes_.clear();
}

// The session owns the pool, and its address stays the same as pools_ grows, since that holds
// pointers and not the pools. A pool made during a step is marked as the step's own.
Pool* Session::createPool(Pool* parent) {
  pools_.push_back(std::make_unique<Pool>(this, parent, inStep()));
  return pools_.back().get();
}

void Session::destroyPool(Pool* pool) {
  // These two are emptied but kept, because the context goes on pointing at them. An address that
  // is not in pools_ is ignored.
  if (!pool || pool == defaultPool_ || pool == longLivedPool_) {
    if (pool) pool->reset();
    return;
  }
  for (auto it = pools_.begin(); it != pools_.end(); ++it) {
    if (it->get() == pool) {
      pools_.erase(it);
      return;
    }
  }
}

HostPool* Session::defaultPool() { return defaultPool_; }
HostPool* Session::longLivedPool() { return longLivedPool_; }

// With a countdown of 3, two calls pass and the third fails. The countdown then goes to 0 and no
// more fail, unless allocationFailsOn_ leaves it at 1, where each later call fails too. Calls are
// counted in either case.
bool Session::allocationShouldFail() {
  ++allocationsCounted_;
  if (allocationCountdown_ <= 0) return false;
  if (allocationCountdown_ > 1) {
    --allocationCountdown_;
    return false;
  }
  if (!allocationFailsOn_) allocationCountdown_ = 0;
  allocationFailed_ = true;
  return true;
}

// ---- session ----

Session::Session(SessionConfig config) : config_(std::move(config)) {
  log_ = config_.log ? config_.log : &std::cerr;
  listing_ = config_.listing ? config_.listing : &std::cout;
  messages_ = std::make_unique<MessageCatalog>(config_.messageDir);
  if (config_.workDir.empty()) {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto dir = base / ("qtxwork-" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 1000000));
      std::error_code ec;
      if (std::filesystem::create_directory(dir, ec)) {
        workDir_ = dir;
        break;
      }
    }
    if (workDir_.empty()) throw std::runtime_error("cannot create a WORK folder under " + base.string());
    removeWorkDir_ = !config_.keepWorkDir;
    workOwnerFd_ = ::open((workDir_ / kWorkOwnerFile).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (workOwnerFd_ >= 0 && ::flock(workOwnerFd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(workOwnerFd_);
      workOwnerFd_ = -1;
    }
    sweptWorkDirs_ = sweepDeadWorkFolders(base);
  } else {
    workDir_ = config_.workDir;
    std::filesystem::create_directories(workDir_);
  }
  libraries_["WORK"] = Library{workDir_, false};
  if (!config_.helpLibraryDir.empty() || !config_.moduleDir.empty()) {
    // The shipped help library is there in every session, read-only, even before anything is
    // shipped in it (reading from it then finds nothing).
    libraries_["ZUNHELP"] =
        Library{config_.helpLibraryDir.empty() ? config_.moduleDir / "zunhelp" : config_.helpLibraryDir, true};
  }
  for (int c = 0; c < 256; ++c) {
    upcase_[c] = static_cast<uint8_t>(std::toupper(c));
    // 'A' gives 1, 'a' gives 2, and characters that are neither letters nor digits, such as the
    // underscore, give 0. Both tables follow the C locale in force when the session is built.
    charClass_[c] = std::isdigit(c) ? kCharDigit : std::isalpha(c) ? (std::isupper(c) ? 1 : 2) : 0;
  }
  // The order matters: session() throws while g_current is null, so it is set before installers
  // run, and buildContext must come before them because its stubs would overwrite what they
  // installed.
  g_current = this;
  buildContext();
  for (Installer i : installers()) i(*this);
  for (const std::filesystem::path& dir : sweptWorkDirs_)
    logNote("The WORK folder " + dir.string() + " of a run that no longer runs was removed.");
  sweptWorkDirs_.clear();
}

Session::~Session() {
  flushRepeatedMessages();
  // Item destructors are called while the pools and the current session still stand, since they
  // may use both. The lock on the WORK folder is given up last, after the folder has been dealt
  // with.
  runSessionItemDestructors();
  pools_.clear();
  if (g_current == this) g_current = nullptr;
  if (removeWorkDir_) {
    std::error_code ec;
    std::filesystem::remove_all(workDir_, ec);
  } else if (workOwnerFd_ >= 0) {
    ::unlink((workDir_ / kWorkOwnerFile).c_str());  // kept on purpose: no later run sweeps it
  }
  if (workOwnerFd_ >= 0) ::close(workOwnerFd_);
}

void Session::buildContext() {
  // First every slot of every table gets the generic stub, then each service in services.def its
  // typed one. tables_ holds the address of each inner vector's data, so these vectors must not
  // change size afterwards.
  tableStorage_.assign(kServiceTableCount,
                       std::vector<HostServiceEntry>(kServiceSlotCount, reinterpret_cast<HostServiceEntry>(&unfilledGeneric)));
  tables_.resize(kServiceTableCount);
  for (int t = 0; t < kServiceTableCount; ++t) tables_[t] = tableStorage_[t].data();
  tablesInUse_.assign(kServiceTableCount, 0);
#define QTX_SVC(T, S, R, N, P, A) install<svc::N>(&Unfilled<svc::N>::call);
#define QTX_SVC_VA(T, S, R, N, P, A, L) install<svc::N>(&Unfilled<svc::N>::call);
#define QTX_SVC_VA_VOID(T, S, N, P, A, L) install<svc::N>(&Unfilled<svc::N>::call);
#define QTX_SVC_FIXED(T, S, R, N, SP, P, A) install<svc::N>(&Unfilled<svc::N>::call);
#include "host/services.def"
#undef QTX_SVC
#undef QTX_SVC_VA
#undef QTX_SVC_VA_VOID
#undef QTX_SVC_FIXED

  pools_.push_back(std::make_unique<Pool>(this, nullptr, false));
  defaultPool_ = pools_.back().get();
  pools_.push_back(std::make_unique<Pool>(this, nullptr, false));
  longLivedPool_ = pools_.back().get();

  // After the handle words come the addresses of the item pages, so an item can be reached from
  // the instance handle by its id: 0x00010005 is entry 5 of page 1.
  instanceWords_.assign(kInstanceHandleWords + kSessionItemPages, nullptr);
  itemPages_.assign(kSessionItemPages, std::vector<void*>(kSessionItemsPerPage, nullptr));
  for (int p = 0; p < kSessionItemPages; ++p) instanceWords_[kInstanceHandleWords + p] = itemPages_[p].data();

  procedure_.instanceHandle = instanceWords_.data();
  procedure_.record72 = &record72_;
  record72_.record80 = &record80_;

  context_.tables = tables_.data();
  context_.tablesInUse = tablesInUse_.data();
  context_.procedureInstance = &procedure_;
  context_.defaultPool = defaultPool_;
  context_.upcaseTable = upcase_;
  context_.charClassTable = charClass_;
  context_.localeRecord = nullptr;
  context_.longLivedPool = longLivedPool_;
}

// ---- log ----

void Session::issueV(int set, int number, va_list ap) {
  const MessageEntry* e = messages_->find(set, number);
  if (!e) {
    log(LogLevel::Error, "Internal error: message " + std::to_string(set) + "/" + std::to_string(number) +
                             " is not in the message catalog.");
    return;
  }
  if (!followUp_) {
    log(e->level, renderHostFormat(e->text.c_str(), ap));
    return;
  }
  // The hook runs after the message is logged and reads the arguments from the start through a
  // list of its own.
  va_list again;
  va_copy(again, ap);
  log(e->level, renderHostFormat(e->text.c_str(), ap));
  followUp_(*this, set, number, again);
  va_end(again);
}

void Session::issue(int set, int number, ...) {
  va_list ap;
  va_start(ap, number);
  issueV(set, number, ap);
  va_end(ap);
}

void Session::log(LogLevel level, const std::string& textIn) {
  // A warning or error in a BY group's work names the group, unless it does already.
  std::string text = textIn;
  if (inStep() && (level == LogLevel::Warning || level == LogLevel::Error)) {
    // The addition becomes part of the key used for folding below, so the same message in two BY
    // groups counts as two texts.
    const std::string& by = output::Delivery::instance().byLine();
    if (!by.empty() && text.find(by) == std::string::npos) text += " (BY group " + by + ")";
  }
  // Notes, warnings and errors issued over and over (one per list member or row) are folded;
  // the texts remembered are bounded.
  constexpr size_t kRememberedTexts = 100000;
  countMessage(level);  // every time it is issued, shown or folded: the counts tell what the fold lines say
  if (level != LogLevel::Plain) {
    // The first kShownRepeats issues are written at once and later ones are just counted. When the
    // table is full a new text is not entered, and so it is shown each time rather than lost.
    auto it = repeats_.find(text);
    if (it == repeats_.end() && repeats_.size() < kRememberedTexts) {
      it = repeats_.emplace(text, Repeat{level, 0}).first;
      repeatOrder_.push_back(text);
    }
    if (it != repeats_.end() && ++it->second.count > kShownRepeats) return;
  }
  writeLog(level, text);
}

void Session::flushRepeatedMessages() {
  // Goes in the order of first issue and straight to writeLog, so the closing lines are neither
  // counted again nor folded. Both containers are then emptied, and the same texts are shown
  // afresh if they come again.
  for (const std::string& text : repeatOrder_) {
    const Repeat& r = repeats_[text];
    if (r.count > kShownRepeats)
      writeLog(r.level, text + "\n(This message was issued " + std::to_string(r.count) + " times; " +
                            std::to_string(kShownRepeats) + " are shown above.)");
  }
  repeats_.clear();
  repeatOrder_.clear();
}

void Session::countMessage(LogLevel level) {
  switch (level) {
    case LogLevel::Note: ++counts_.notes; break;
    case LogLevel::Warning: ++counts_.warnings; break;
    case LogLevel::Error:
      ++counts_.errors;
      ++sessionErrors_;
      break;
    default: break;
  }
}

void Session::writeLog(LogLevel level, const std::string& text) {
  const char* prefix = levelPrefix(level);
  // Continuation lines are indented under the prefix.
  std::string indent(std::strlen(prefix), ' ');
  // Lines are split before logShownText sees them, as it would show a newline as \x0A. After
  // "ERROR: " the following lines start with seven blanks.
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    *log_ << (first ? prefix : indent.c_str()) << logShownText(line) << '\n';
    first = false;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  log_->flush();
}

// ---- options, symbols ----

void Session::setOption(const std::string& name, const std::string& value) { options_[upper(name)] = value; }

std::optional<std::string> Session::option(const std::string& name) const {
  auto it = options_.find(upper(name));
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

const std::string* Session::optionText(const std::string& name) const {
  auto it = options_.find(upper(name));
  return it == options_.end() ? nullptr : &it->second;
}

void Session::setSymbol(const std::string& name, const std::string& value) { symbols_[upper(name)] = value; }

std::optional<std::string> Session::symbol(const std::string& name) const {
  auto it = symbols_.find(upper(name));
  if (it == symbols_.end()) return std::nullopt;
  return it->second;
}

// ---- libraries and file references ----

void Session::assignLibrary(const std::string& name, const std::filesystem::path& dir, bool readOnly) {
  if (!validLibraryName(name))
    throw std::runtime_error("invalid library name \"" + cut(name) + "\": use 1 to 8 letters, digits or underscores, not starting with a digit");
  std::string key = upper(name);
  if (key == "WORK" || key == "ZUNHELP")
    throw std::runtime_error("the library name " + key + " is reserved");
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    throw std::runtime_error("library " + key + ": the folder \"" + dir.string() + "\" does not exist");
  // The folder as written, less "." parts and a trailing separator ("o/", "o/./"): every file
  // name is joined to it and checked to stay in it.
  std::filesystem::path folder;
  // "/data/./in/" becomes "/data/in", while a ".." is kept as written. The path is made absolute
  // so that a later change of the current folder does not move the library.
  for (const auto& part : std::filesystem::absolute(dir))
    if (!part.empty() && part != ".") folder /= part;
  libraries_[key] = Library{folder, readOnly};
}

std::optional<std::filesystem::path> Session::libraryPath(const std::string& name) {
  std::string key = upper(name);
  auto it = libraries_.find(key);
  if (it != libraries_.end()) return it->second.dir;
  // ZUNUSER is made at its first use, unless a library of that name was assigned, which the search
  // above finds. The first of the configured folder, QTX_HOME, XDG_DATA_HOME and HOME that is set
  // and not empty decides. When its folder cannot be created the others are not tried, and the
  // next call starts over.
  if (key == "ZUNUSER") {
    std::filesystem::path dir;
    if (!config_.userLibraryDir.empty()) dir = config_.userLibraryDir;
    else if (const char* home = std::getenv("QTX_HOME"); home && *home) dir = std::filesystem::path(home) / "zunuser";
    else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) dir = std::filesystem::path(xdg) / "qtx" / "zunuser";
    else if (const char* h = std::getenv("HOME"); h && *h) dir = std::filesystem::path(h) / ".local" / "share" / "qtx" / "zunuser";
    else return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::nullopt;
    libraries_[key] = Library{dir, false};
    return dir;
  }
  return std::nullopt;
}

bool Session::libraryReadOnly(const std::string& name) const {
  auto it = libraries_.find(upper(name));
  return it != libraries_.end() && it->second.readOnly;
}

void Session::assignFileRef(const std::string& name, const std::filesystem::path& path) {
  if (!validLibraryName(name))
    throw std::runtime_error("invalid file reference name \"" + cut(name) + "\": use 1 to 8 letters, digits or underscores");
  fileRefs_[upper(name)] = std::filesystem::absolute(path);
}

std::optional<std::filesystem::path> Session::fileRefPath(const std::string& name) const {
  // Trailing blanks are dropped so that a name from a blank-padded field matches.
  std::string key = upper(name);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  auto it = fileRefs_.find(key);
  if (it == fileRefs_.end()) return std::nullopt;
  return it->second;
}

void Session::clearFileRef(const std::string& name) {
  std::string key = upper(name);
  while (!key.empty() && key.back() == ' ') key.pop_back();
  fileRefs_.erase(key);
}

// ---- session items ----

int32_t Session::itemCreate(uint32_t* id, void* value, HostCallable destructor) {
  // The id holds the page in its upper 16 bits and the index in the lower 16. Numbers only go up,
  // so the id of a deleted item is not given out again; once the pages are used up the call fails
  // even when earlier items were deleted.
  uint32_t next = nextItem_;
  uint32_t page = next / kSessionItemsPerPage, index = next % kSessionItemsPerPage;
  if (page >= static_cast<uint32_t>(kSessionItemPages)) return kStatusOutOfMemory;
  ++nextItem_;
  uint32_t itemId = (page << 16) | index;
  itemPages_[page][index] = value;
  items_[itemId] = Item{std::string(), destructor, true};
  *id = itemId;
  return 0;
}

int32_t Session::itemDelete(uint32_t id) {
  auto it = items_.find(id);
  if (it == items_.end() || !it->second.live) return kStatusItemNotFound;
  HostCallable destructor = it->second.destructor;
  if (destructor) {
    // The destructor runs while the value is still in its page and can be read there by id. It may
    // change items_, so the erase below goes by id and not by the iterator.
    auto* c = static_cast<Callable*>(destructor);
    reinterpret_cast<void (*)(void*, uint32_t)>(c->fn)(instanceHandle(), id);
  }
  itemPages_[id >> 16][id & 0xffff] = nullptr;
  items_.erase(id);
  return 0;
}

int32_t Session::itemSet(uint32_t id, void* value) {
  auto it = items_.find(id);
  if (it == items_.end()) return kStatusItemNotFound;
  itemPages_[id >> 16][id & 0xffff] = value;
  return 0;
}

int32_t Session::itemName(const std::string& name, uint32_t id) {
  auto it = items_.find(id);
  if (it == items_.end()) return kStatusItemNotFound;
  it->second.name = name;
  return 0;
}

int32_t Session::itemFind(const std::string& name, uint32_t* id) {
  // Names need not be unique: the first match in the order of items_ counts. An item not yet named
  // has the empty name.
  for (auto& [itemId, item] : items_) {
    if (item.live && item.name == name) {
      *id = itemId;
      return 0;
    }
  }
  return kStatusItemNotFound;
}

void Session::runSessionItemDestructors() {
  // The ids are copied first because itemDelete erases from items_. When one destructor has
  // deleted another item, that item's turn here gives kStatusItemNotFound and is passed over.
  std::vector<uint32_t> ids;
  for (auto& [id, item] : items_) ids.push_back(id);
  for (uint32_t id : ids) itemDelete(id);
}

// ---- callables ----

HostCallable Session::makeCallable(void* fn, void* moduleData) {
  callables_.push_back(std::make_unique<Callable>(Callable{fn, moduleData}));
  return callables_.back().get();
}

// Takes the address of the function, not of the callable, and drops the first match. The interrupt
// handler is cleared with it, or it would point at freed memory.
void Session::releaseCallable(void* fn) {
  for (auto it = callables_.begin(); it != callables_.end(); ++it) {
    if ((*it)->fn == fn) {
      if (interruptHandler_ == it->get()) interruptHandler_ = nullptr;
      callables_.erase(it);
      return;
    }
  }
}

std::string Session::moduleForProcedure(const std::string& procedure) {
  std::string p = upper(procedure);
  if (p == "QTXDIAGNOSE") return "zunqtxdi";
  if (p == "RARUZERIR") return "zunqtxen";
  return {};
}

}  // namespace qtx::platform
