// A step's data sets are replaced as one set: before the first of their renames a journal
// naming every rename is written and synced, a copy in each folder the set touches, and it is
// removed after the last. A process killed between the renames leaves its journal; the next
// open of any of those folders completes it (every pair still under its temporary names is
// renamed into place), so the set reads all new, never some old and some new. A journal whose
// writer still runs is left alone: the writer holds a lock on it while it exists.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/storage/dataset.h"

namespace qtx::platform::storage {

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
// completed (it is left as it is).
struct JournalMessage {
  bool warning = false;
  std::string text;
};
std::vector<JournalMessage> completeInterruptedCommits(const std::filesystem::path& dir);

}  // namespace qtx::platform::storage
