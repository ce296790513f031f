// A step's data sets are replaced as one set: before the first of their renames a journal
// naming every rename is written and synced, a copy in each folder the set touches, and it is
// removed after the last. A process killed between the renames leaves its journal; the next
// open of any of those folders completes it (every pair still under its temporary names is
// renamed into place), so the set reads all new, never some old and some new. A journal whose
// writer still runs is left alone: the writer holds a lock on it while it exists.
//
// The journal records what each target and each temporary file was when it was written
// (inode, size and time of last write): an entry is completed only while its target still is
// what the journal saw, or already the journal's own file. A target replaced since (by a
// later run) makes the whole journal superseded: it is removed with its temporary files and
// the later data sets stand. Folders are named relative to the folders' common parent, and a
// copy counts only while every folder it names holds an identical copy of the same name: a
// journal planted in one folder reaches no other.
//
// Writers of one library folder replace their data sets under a lock on the folder (held from
// before the dead journals of the folder are settled to after the last rename), so two runs
// writing the same data sets at once leave the whole set of one of them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/storage/dataset.h"

namespace qtx::platform::storage {

// Locks folders (each at most once, in one order, waiting for other processes) for as long as
// it lives. A folder that cannot be opened is passed over.
class FolderCommitLock {
 public:
  explicit FolderCommitLock(const std::vector<std::filesystem::path>& folders);
  ~FolderCommitLock();
  FolderCommitLock(const FolderCommitLock&) = delete;
  FolderCommitLock& operator=(const FolderCommitLock&) = delete;
  // The folders held, in their canonical form.
  const std::vector<std::filesystem::path>& folders() const { return folders_; }

 private:
  std::vector<std::filesystem::path> folders_;
  std::vector<int> fds_;
};

class CommitJournal {
 public:
  // Writes the journal of the staged writers; throws StorageError (or bad_alloc) when it
  // cannot be written, before anything is renamed.
  explicit CommitJournal(const std::vector<DataSetWriter*>& writers);
  ~CommitJournal() { remove(); }
  CommitJournal(const CommitJournal&) = delete;
  CommitJournal& operator=(const CommitJournal&) = delete;
  // Removes every copy (the set is whole: all renamed, or all put back). Allocates nothing.
  void remove() noexcept;

 private:
  std::vector<std::filesystem::path> folders_, copies_;
  std::vector<int> locks_;
};

// Completes the journals left in a folder by processes that no longer hold them. Returns what
// was done, one message a journal: a note, or a warning for a journal that cannot be read or
// completed (it is left as it is). The folder is locked while this runs, unless the caller
// holds it already (`held`: folders locked by the caller, canonical).
struct JournalMessage {
  bool warning = false;
  std::string text;
};
std::vector<JournalMessage> completeInterruptedCommits(const std::filesystem::path& dir,
                                                       const std::vector<std::filesystem::path>* held = nullptr);

}  // namespace qtx::platform::storage
