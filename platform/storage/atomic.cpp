/*
 * Stores file contents by writing a temporary sibling and then renaming or linking it over the
 * final name, so a reader sees either the old or the new content. A replacement runs in a fixed
 * order: pick a name, create, write, sync, close, rename, sync the folder. The process-wide hooks
 * are consulted on each write and placement, which lets tests stop the sequence at a chosen step.
 * Separate helpers check JSON nesting and clear temporaries whose writer is gone, found by parsing
 * the process id out of the name.
 */
#include "platform/storage/atomic.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/session/session.h"
#include "platform/storage/names.h"

namespace qtx::platform::storage {

namespace {

// Tells names made by one process apart; the process id tells processes apart.
std::atomic<unsigned> g_counter{0};

}  // namespace

pid_t temporaryOwner(std::string_view name) {
  // The shortest name accepted is ".1-2.tmp", 8 characters.
  if (name.size() < 8 || name.substr(name.size() - 4) != ".tmp") return 0;
  name.remove_suffix(4);
  size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash + 1 == name.size()) return 0;
  for (char c : name.substr(dash + 1))
    if (c < '0' || c > '9') return 0;
  size_t dot = name.rfind('.', dash);
  // At most 9 digits pass, so the sum below stays under 2^31. For "a.json.123-4.tmp" the dash is
  // at 10 and the dot at 6, giving 123.
  if (dot == std::string_view::npos || dot + 1 == dash || dash - dot > 10) return 0;
  pid_t pid = 0;
  for (char c : name.substr(dot + 1, dash - dot - 1)) {
    if (c < '0' || c > '9') return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

StorageHooks& storageHooks() {
  static StorageHooks hooks;
  return hooks;
}

// Without a current session no allocation is made to fail.
bool storageAllocationFails() {
  Session* s = Session::current();
  return s && s->allocationShouldFail();
}

std::filesystem::path temporaryBeside(const std::filesystem::path& file) {
  return std::filesystem::path(file.string() + "." + std::to_string(::getpid()) + "-" +
                               std::to_string(g_counter.fetch_add(1)) + ".tmp");
}

int createExclusive(const std::filesystem::path& file, const std::string& what) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0)
    throw StorageError("cannot create " + what + " (" + file.string() + "): " + std::strerror(errno) +
                       (errno == EEXIST ? " (something is already at this temporary name; it is left alone)" : "") + ".");
  return fd;
}

bool writeAllAndClose(int fd, const char* data, size_t size, bool sync) {
  bool ok = true;
  // Counted once per call, however many writes the loop needs; the descriptor is still closed when
  // the hook fails it.
  if (storageWriteFails()) ok = false;
  while (ok && size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so one is supplied for the caller's message.
      if (n == 0) errno = ENOSPC;
      ok = false;
      break;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  if (ok && sync && ::fsync(fd) != 0) ok = false;
  // The first failure's errno is kept across close, which may overwrite it; a close error counts
  // only if all went well before.
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  errno = saved;
  return ok;
}

bool storageWriteFails() {
  auto& h = storageHooks();
  ++h.writesCounted;
  // With 2 set, the first call leaves 1 and passes, the second reaches 0 and fails, and the hook
  // is then off.
  if (h.failWriteAfter <= 0 || --h.failWriteAfter != 0) return false;
  errno = ENOSPC;
  return true;
}

namespace {

// The hooks of a file put in place by a rename or a link: true when this one is to fail.
bool placementFails(std::string* why) {
  ++storageHooks().renamesCounted;
  // Dies before the system call, so the temporary file exists and the target is untouched.
  if (auto& k = storageHooks().killAtRename; k > 0 && --k == 0) ::raise(SIGKILL);
  auto& n = storageHooks().failRenameAfter;
  if (n > 0 && --n == 0) {
    errno = EIO;
    if (why) *why = "the rename failed (test hook)";
    return true;
  }
  return false;
}

void placementDone() {
  if (auto& k = storageHooks().killAfterRename; k > 0 && --k == 0) ::raise(SIGKILL);
}

}  // namespace

bool linkFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* why) {
  if (placementFails(why)) return false;
  // Unlike rename, link fails when the target exists, and the source name stays for the caller to
  // remove.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  placementDone();
  return true;
}

bool renameFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* why) {
  if (placementFails(why)) return false;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    if (why) *why = std::strerror(errno);
    return false;
  }
  placementDone();
  return true;
}

std::filesystem::path writeTemporaryBeside(const std::filesystem::path& file, const std::string& data,
                                           const std::string& what, bool syncTheData) {
  std::filesystem::path tmp = temporaryBeside(file);
  int fd = createExclusive(tmp, what);
  if (!writeAllAndClose(fd, data.data(), data.size(), syncTheData)) {
    // The reason is copied before unlink can change errno.
    std::string why = std::strerror(errno);
    ::unlink(tmp.c_str());
    throw StorageError("cannot write " + what + " (" + tmp.string() + "): " + why + ".");
  }
  return tmp;
}

void replaceFile(const std::filesystem::path& file, const std::string& data, const std::string& what,
                 bool syncTheFolder, bool syncTheData) {
  std::filesystem::path tmp = writeTemporaryBeside(file, data, what, syncTheData);
  std::string why;
  // A failed rename leaves the old target as it was; only the temporary file goes.
  if (!renameFile(tmp, file, &why)) {
    ::unlink(tmp.c_str());
    throw StorageError("cannot replace " + what + " (" + file.string() + "): " + why + ".");
  }
  if (syncTheFolder) syncFolder(file.parent_path());
}

std::string jsonShapeProblem(std::string_view text) {
  if (text.size() > kJsonSizeLimit)
    return "it is larger than " + std::to_string(kJsonSizeLimit >> 20) + " MB";
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so \" does not end the string. Brackets inside strings do not
      // count: {"a":"[["} has depth 1.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonDepthLimit) return "it is nested deeper than " + std::to_string(kJsonDepthLimit) + " levels";
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return {};
}

void syncFolder(const std::filesystem::path& dir) {
  // A bare file name has an empty parent path, which means the current folder.
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool syncFileSystem(const std::filesystem::path& dir, std::string* why) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::syncfs(fd) != 0) {
    if (why) *why = "cannot sync " + dir.string() + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  return true;
}

void removeStaleTemporaries(const std::filesystem::path& dir) {
  static std::mutex mutex;
  static std::set<std::string> done;
  {
    std::lock_guard lock(mutex);
    // Marked before the scan and outside it unlocked, so a second caller returns at once without
    // waiting for the first.
    if (!done.insert(dir.string()).second) return;
  }
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const pid_t self = ::getpid();
  while (dirent* e = ::readdir(d)) {
    pid_t pid = temporaryOwner(e->d_name);
    // Zero must not reach kill, where it addresses the whole process group; this process's own
    // temporaries may still be in use.
    if (pid <= 0 || pid == self) continue;
    // Signal 0 only tests existence. A process id since reused counts as alive, so its file stays.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to judge
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A symbolic link is removed itself, not its target; folders and other kinds stay.
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) ::unlinkat(::dirfd(d), e->d_name, 0);
  }
  ::closedir(d);
}

}  // namespace qtx::platform::storage
