// The index of a catalog folder (catalog.json): each entry's tag, description and size.
//
// The file is JSON with one entry a line, sorted by entry name:
//   {"entries": {
//   "a.xml": {"tag": "...", "description": "...", "size": 812},
//   "b.xml": {"tag": "...", "description": "...", "size": 97}
//   }}
// so that an entry is found by a binary search over the file and a write-back merges the
// changes into it in one pass: memory does not grow with the number of entries. Changes wait
// in memory up to a bound and then in sorted runs of a temporary file (removed as soon as it is
// created, so nothing is left behind). An index in another shape (written by hand, or by an
// older version) is read whole, as JSON, and rewritten in this shape at the next write-back.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qtx::platform::storage {

class IndexLines;

class CatalogIndex {
 public:
  // libraryFolder: the catalog is a library's own folder (the index is kLibraryCatalogIndexFile).
  explicit CatalogIndex(std::filesystem::path dir, bool libraryFolder = false);
  ~CatalogIndex();
  CatalogIndex(const CatalogIndex&) = delete;
  CatalogIndex& operator=(const CatalogIndex&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file() const;

  // The JSON object kept for an entry (changes made here first, then the file as it is now),
  // or nothing.
  std::optional<std::string> find(const std::string& key);
  // Records an entry's object (its JSON text); kept until written back.
  void put(const std::string& key, std::string object);
  bool changed() const { return changeCount_ > 0; }
  // Entries behind the changes were written without a sync: the file system is synced before
  // the index names them.
  void markUnsynced() { unsynced_ = true; }
  bool unsynced() const { return unsynced_; }
  // Forgets the changes not written back.
  void dropChanges();
  // True when the file on disk is there but cannot be read as an index (a warning was logged
  // the first time it was seen).
  bool unreadable();
  // Merges the changes into the file as it is now, by a temporary file renamed into place.
  // The caller holds the catalog's lock. Throws StorageError.
  void writeBack();

  // Entries kept in memory before they go to a sorted run (tests make it small).
  static size_t& spillThreshold();

 private:
  enum class Shape { Missing, Lines, Whole, Unreadable };
  void refresh();
  void spill();

  std::filesystem::path dir_;
  bool libraryFolder_;
  // The file as last seen.
  Shape shape_ = Shape::Missing;
  struct stat seen_{};
  bool seenValid_ = false;
  bool warned_ = false;
  std::unique_ptr<IndexLines> lines_;             // Shape::Lines
  std::map<std::string, std::string> whole_;      // Shape::Whole: entries
  std::string tail_ = "}}";                       // the closing line, with any other members
  // Changes: newest in memory, older in sorted runs of the spill file.
  std::map<std::string, std::string> pending_;
  int spillFd_ = -1;
  uint64_t spillEnd_ = 0;
  std::vector<std::unique_ptr<IndexLines>> runs_;  // oldest first
  size_t changeCount_ = 0;
  bool unsynced_ = false;
  // The last lookup (an entry is looked up twice when it is read).
  std::string lastKey_;
  std::optional<std::string> lastValue_;
  bool lastValid_ = false;
};

}  // namespace qtx::platform::storage
