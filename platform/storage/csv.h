// Streaming CSV records through libcsv, with the position of every record so that a reader
// can come back to it, and the writing side's field quoting.
#pragma once

#include <csv.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qtx::platform::storage {

// Where a record starts: a byte offset at which the parser is between records, how many
// records follow that offset before this one (0 unless a line holds several records), the
// record's number (0 the header) and the line at the offset.
struct CsvPos {
  uint64_t offset = 0;
  uint32_t skip = 0;
  int64_t record = 0;
  int64_t line = 1;
};

class CsvRecordSource {
 public:
  // Opens the file; throws StorageError naming it when it cannot be read.
  explicit CsvRecordSource(std::filesystem::path path);
  ~CsvRecordSource();
  CsvRecordSource(const CsvRecordSource&) = delete;
  CsvRecordSource& operator=(const CsvRecordSource&) = delete;

  // The next record's fields, valid until the next call; false at the end of the file.
  // A malformed record throws StorageError naming the file and line.
  bool next();
  size_t fieldCount() const { return spans_.size(); }
  std::string_view field(size_t i) const { return {data_.data() + spans_[i].first, spans_[i].second}; }
  const CsvPos& position() const { return pos_; }  // of the record last returned
  void seek(const CsvPos& pos);
  const std::filesystem::path& path() const { return path_; }

 private:
  struct Record {
    std::string data;
    std::vector<std::pair<size_t, size_t>> spans;
    CsvPos pos;
  };
  static void onField(void* s, size_t len, void* self);
  static void onRecord(int c, void* self);
  bool fill();           // reads more of the file; false at its end
  void feed(const char* p, size_t n, bool lineEnd);
  void fail(const char* what);

  std::filesystem::path path_;
  int fd_ = -1;
  csv_parser parser_{};
  std::vector<char> buf_;
  size_t bufLen_ = 0, bufPos_ = 0;
  uint64_t bufOffset_ = 0;     // file offset of buf_[0]
  bool fileEnd_ = false, finished_ = false;

  // The record being built and the records completed but not handed out yet.
  Record building_;
  std::vector<Record> ready_;
  size_t readyNext_ = 0, readyCount_ = 0;
  CsvPos start_;               // where the record being built starts
  uint64_t boundary_ = 0;      // last offset at which the parser was between records
  uint32_t sinceBoundary_ = 0;
  int64_t nextRecord_ = 0;
  int64_t line_ = 1;           // line number at the current parse position

  // The record handed out.
  std::string data_;
  std::vector<std::pair<size_t, size_t>> spans_;
  CsvPos pos_;
};

// Appends a field to a CSV line: quoted by libcsv when it holds a delimiter, quote, line break
// or leading or trailing blanks, as it stands otherwise.
void csvAppendField(std::string& line, std::string_view field);

}  // namespace qtx::platform::storage
