// Files replaced as a whole: a temporary file beside the target, created exclusively (never
// through a link planted at its name), synced, renamed into place, and the folder synced.
// Temporary names carry the writing process's id, so that a later writer can remove what a
// dead process left.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qtx::platform::storage {

// A fresh temporary name beside the file: "<file>.<pid>-<n>.tmp".
std::filesystem::path temporaryBeside(const std::filesystem::path& file);
// Creates the file exclusively for writing (no link followed, not there before). Returns the
// descriptor; throws StorageError naming the file and the reason.
int createExclusive(const std::filesystem::path& file, const std::string& what);
// Writes all bytes, syncs (unless told not to) and closes; false with errno kept when anything
// fails.
bool writeAllAndClose(int fd, const char* data, size_t size, bool sync = true);
// Writes a whole file by an exclusive temporary file renamed into place; throws StorageError.
// Without syncing the folder, the caller syncs it later (once for many files); without
// syncing the data, the caller syncs the file system before anything names the file.
void replaceFile(const std::filesystem::path& file, const std::string& data, const std::string& what,
                 bool syncTheFolder = true, bool syncTheData = true);
// Writes the bytes into a fresh exclusive temporary file beside the file (synced unless told
// not to) and returns its name; throws StorageError, leaving nothing behind.
std::filesystem::path writeTemporaryBeside(const std::filesystem::path& file, const std::string& data,
                                           const std::string& what, bool syncTheData);
// link(2) through the same test hooks as renames (a file put in place either way); false with
// errno set and the reason in why, when given.
bool linkFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* why);
// rename(2) through the test hooks below; false with errno set (and the reason in why, when given:
// without it nothing is allocated).
bool renameFile(const std::filesystem::path& from, const std::filesystem::path& to, std::string* why);
// Syncs a folder so that renames in it survive a crash.
void syncFolder(const std::filesystem::path& dir);
// Syncs the whole file system that holds a folder: one call for many files written unsynced.
// False with the reason when it fails.
bool syncFileSystem(const std::filesystem::path& dir, std::string* why);
// Removes temporary files of processes that no longer run (once per folder and process).
void removeStaleTemporaries(const std::filesystem::path& dir);

// JSON read from files that anyone may edit (sidecars, catalog indexes) is refused before it
// is parsed when it is larger or nested deeper than these; the depth is found by one pass.
inline constexpr int kJsonDepthLimit = 64;
inline constexpr uint64_t kJsonSizeLimit = uint64_t{1} << 30;
// Empty when the text is within the limits, else what is wrong.
std::string jsonShapeProblem(std::string_view text);

// Test hooks: the n-th rename from now fails, or kills the process (0: off); the n-th write
// from now fails as a full disk does. The counts are what a test walks the hooks over.
struct StorageHooks {
  // Renames and links that put a file in place count alike.
  int64_t failRenameAfter = 0;
  int64_t killAtRename = 0;  // the n-th rename from now kills the process instead (SIGKILL)
  int64_t killAfterRename = 0;  // the n-th rename from now kills the process once it is done
  int64_t failWriteAfter = 0;
  bool refuseLinks = false;  // catalog claims as on a file system without links
  // A CSV line's bounds in bytes and fields (0: the real ones), so that a test need not write
  // tens of megabytes.
  size_t csvLineLimit = 0, csvFieldLimit = 0;
  std::atomic<bool> stallReads{false};  // a CSV reader's reads wait (a minute at most) until it is let go
  int64_t renamesCounted = 0;
  int64_t writesCounted = 0;
};
StorageHooks& storageHooks();
// Counts one write of file data (a buffer handed to the system); true, with errno ENOSPC,
// when the hook makes this one fail.
bool storageWriteFails();
// Counts one storage allocation (buffers of readers and writers, entries) with the session's
// pools, so that the session's allocation-failure hook reaches the storage layer; true when
// this one is to fail.
bool storageAllocationFails();
// The process id in a temporary name "<anything>.<pid>-<n>.tmp", or 0 when it is none.
pid_t temporaryOwner(std::string_view name);

}  // namespace qtx::platform::storage
