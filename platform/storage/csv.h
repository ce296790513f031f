// Streaming CSV records through libcsv, with the position of every record so that a reader
// can come back to it, and the writing side's field quoting.
//
// Large files are parsed ahead by a worker thread in batches of records (a few batches at
// most, so memory stays small); the thread only tokenizes bytes, it computes nothing.
#pragma once

#include <csv.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qtx::platform::storage {

// The most one line or one record may hold (bytes, and fields): a longer one is refused,
// naming the file and the line, before it takes the memory.
inline constexpr size_t kCsvLineLimit = size_t{64} << 20;
inline constexpr size_t kCsvFieldLimit = size_t{1} << 22;
static_assert(kCsvLineLimit < (size_t{1} << 31), "a record's field ends are kept in 32 bits");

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
  std::string_view field(size_t i) const {
    const uint32_t from = i ? spans_[i - 1] : 0;
    return {data_.data() + from, spans_[i] - from};
  }
  const CsvPos& position() const { return pos_; }  // of the record last returned
  void seek(const CsvPos& pos);
  const std::filesystem::path& path() const { return path_; }

 private:
  struct Record {
    std::string data;
    std::vector<uint32_t> spans;  // where each field ends in data: 4 bytes a field
    CsvPos pos;
  };
  struct Batch {
    std::vector<Record> records;
    size_t count = 0;
    bool end = false;      // nothing follows this batch
    std::string error;     // what went wrong after its records
    bool outOfMemory = false;  // the parser's allocation failed after its records
    int64_t notUtf8Line = 0;   // the first line that is no UTF-8 text, once found (0: none yet)
    int notUtf8Byte = 0;       // and the byte there that starts no UTF-8 character
  };

  static void onField(void* s, size_t len, void* self);
  static void onRecord(int c, void* self);
  // Parser side: fills a batch (the worker thread's work, or the caller's for small files).
  void produce(Batch& b);
  bool fill();
  void feed(const char* p, size_t n, bool lineEnd);
  [[noreturn]] void fail(const char* what);
  // The line's bound before a slice is parsed (line), the record's after.
  void checkBounds(bool line);
  void stallForTests();
  void resetParser();
  // Batches.
  Batch* takeBatch();
  void startWorker();
  void stopWorker();
  void work();

  std::filesystem::path path_;
  int fd_ = -1;
  bool async_ = false;

  // Parser state: owned by the worker while it runs.
  csv_parser parser_{};
  std::vector<char> buf_;
  size_t bufLen_ = 0, bufPos_ = 0;
  uint64_t bufOffset_ = 0;     // file offset of buf_[0]
  bool fileEnd_ = false, finished_ = false;
  Record building_;
  Batch* filling_ = nullptr;
  uint32_t skipPending_ = 0;   // records to drop after a seek
  CsvPos start_;               // where the record being built starts
  uint64_t boundary_ = 0;      // last offset at which the parser was between records
  uint32_t sinceBoundary_ = 0;
  int64_t nextRecord_ = 0;
  int64_t line_ = 1;           // line number at the current parse position
  size_t lineBytes_ = 0;       // bytes of the line fed so far
  int64_t notUtf8Line_ = 0;    // the first line that is no UTF-8 text (0: none found)
  int notUtf8Byte_ = 0;
  size_t recordLimit_ = kCsvLineLimit, fieldLimit_ = kCsvFieldLimit;  // a line's and a record's bounds
  enum class Overflow { kNone, kBytes, kFields };
  Overflow overflow_ = Overflow::kNone;  // the record being parsed passed a bound
  int64_t overflowStart_ = 0;  // the line that record starts at
  int64_t fieldLine_ = 0;      // the line the record's last field ended at (0: none yet)

  // Batches between the two sides.
  std::vector<std::unique_ptr<Batch>> batches_;
  std::deque<Batch*> ready_, free_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::thread worker_;
  bool workerRunning_ = false;
  std::atomic<bool> abandon_{false};  // the worker leaves its batch part way

  // The reading side: the batch being handed out and the record handed out last.
  Batch* current_ = nullptr;
  size_t currentIndex_ = 0;
  std::string data_;
  std::vector<uint32_t> spans_;
  CsvPos pos_;
};

// Appends a field to a CSV line: quoted by libcsv when it holds a delimiter, quote, line break
// or leading or trailing blanks, as it stands otherwise.
void csvAppendField(std::string& line, std::string_view field);

}  // namespace qtx::platform::storage
