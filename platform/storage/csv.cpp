#include "platform/storage/csv.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "platform/session/session.h"
#include "platform/storage/atomic.h"
#include "platform/storage/names.h"

namespace qtx::platform::storage {

namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr size_t kBatchRecords = 2048;
constexpr int kBatchCount = 4;
constexpr size_t kBatchBytes = 8 << 20;
constexpr size_t kKeptRecordBytes = 1 << 20;  // a batch's record keeps buffers up to this size
constexpr uint64_t kParseAheadFrom = 4u << 20;  // files from this size are parsed by a worker
constexpr size_t kFeedSlice = 1 << 20;
constexpr size_t kMinFieldStep = 4096;
constexpr int kParserOptions = CSV_STRICT | CSV_STRICT_FINI;
// How waiting for the worker polls for an interrupt (SIGINT, SIGTERM).
constexpr auto kInterruptPoll = std::chrono::milliseconds(50);
// libcsv's state between records.
constexpr int kRowNotBegun = 0;

// Blanks belong to the field (RFC 4180): libcsv would drop blanks and tabs around an unquoted
// field. Numbers are read without them; texts keep them, and compare without trailing ones.
int noSpace(unsigned char) { return 0; }

void initParser(csv_parser* p) {
  if (csv_init(p, kParserOptions) != 0) throw StorageError("cannot start the CSV parser: out of memory.");
  csv_set_space_func(p, &noSpace);
}

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

CsvRecordSource::CsvRecordSource(std::filesystem::path path) : path_(std::move(path)) {
  // Opened without waiting: a FIFO put at the name is refused, not waited on for a writer.
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw StorageError("cannot open the file " + path_.string() + ": " + std::strerror(errno) + ".");
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw StorageError("cannot read the file " + path_.string() + ": it is not a regular file.");
  }
  async_ = static_cast<uint64_t>(st.st_size) >= kParseAheadFrom;
  if (storageHooks().csvLineLimit) recordLimit_ = storageHooks().csvLineLimit;
  if (storageHooks().csvFieldLimit) fieldLimit_ = storageHooks().csvFieldLimit;
  initParser(&parser_);
  buf_.resize(kBufferSize);
  for (int i = 0; i < (async_ ? kBatchCount : 1); ++i) {
    batches_.push_back(std::make_unique<Batch>());
    free_.push_back(batches_.back().get());
  }
}

CsvRecordSource::~CsvRecordSource() {
  stopWorker();
  csv_free(&parser_);
  if (fd_ >= 0) ::close(fd_);
}

void CsvRecordSource::fail(const char* what) {
  throw StorageError("the file " + path_.string() + " is not valid CSV at line " + std::to_string(line_) + ": " + what +
                     ".");
}

void CsvRecordSource::resetParser() {
  csv_free(&parser_);
  initParser(&parser_);
}

void CsvRecordSource::onField(void* s, size_t len, void* self) {
  auto* me = static_cast<CsvRecordSource*>(self);
  // A record that ends in the slice being parsed is bounded here, field by field: the check
  // after the slice sees only the record still being built. Past its bound it is held no
  // further and refused once the slice is parsed.
  if (me->overflow_ != Overflow::kNone) return;
  if (me->building_.data.size() + len > me->recordLimit_) {
    me->overflow_ = Overflow::kBytes;
    me->overflowStart_ = me->start_.line;
    return;
  }
  if (me->building_.spans.size() >= me->fieldLimit_) {
    me->overflow_ = Overflow::kFields;
    return;
  }
  me->fieldLine_ = me->line_;
  if (len) me->building_.data.append(static_cast<const char*>(s), len);
  me->building_.spans.push_back(static_cast<uint32_t>(me->building_.data.size()));
}

void CsvRecordSource::onRecord(int, void* self) {
  auto* me = static_cast<CsvRecordSource*>(self);
  const CsvPos at = me->start_;
  ++me->nextRecord_;
  ++me->sinceBoundary_;
  me->start_ = CsvPos{me->boundary_, me->sinceBoundary_, me->nextRecord_, me->line_};
  if (me->skipPending_ > 0) {
    --me->skipPending_;
  } else if (me->overflow_ == Overflow::kNone) {
    Batch& b = *me->filling_;
    if (b.count == b.records.size()) b.records.emplace_back();
    Record& r = b.records[b.count++];
    std::swap(r.data, me->building_.data);
    std::swap(r.spans, me->building_.spans);
    r.pos = at;
  }
  me->building_.data.clear();
  me->building_.spans.clear();
  me->fieldLine_ = 0;
}

bool CsvRecordSource::fill() {
  if (bufPos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + bufPos_, bufLen_ - bufPos_);
    bufOffset_ += bufPos_;
    bufLen_ -= bufPos_;
    bufPos_ = 0;
  }
  stallForTests();
  ssize_t n;
  do {
    n = ::read(fd_, buf_.data() + bufLen_, buf_.size() - bufLen_);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw StorageError("cannot read the file " + path_.string() + ": " + std::strerror(errno) + ".");
  if (n == 0) {
    fileEnd_ = true;
    return false;
  }
  bufLen_ += static_cast<size_t>(n);
  return true;
}

namespace {

// The offset of the first byte of p[0..n) that starts no valid UTF-8 character, or n. A
// character cut by the end of the piece counts as valid: the piece may end inside it.
size_t firstNonUtf8(const unsigned char* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t more = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    if (more == 0) return i;
    for (size_t k = 1; k <= more; ++k) {
      if (i + k >= n) return n;
      if ((p[i + k] & 0xC0) != 0x80) return i;
    }
    i += more + 1;
  }
  return n;
}

// Files already told to be no UTF-8 text: once a run, however often they are read.
std::set<std::string>& toldNotUtf8() {
  static std::set<std::string> files;
  return files;
}

}  // namespace

void CsvRecordSource::feed(const char* p, size_t n, bool lineEnd) {
  if (n == 0) return;
  // A file that starts with a UTF-16 byte-order mark holds a NUL in every other byte of its
  // ASCII text: said as what it is, with the cure.
  if (line_ == 1 && lineBytes_ == 0 && n >= 2 && bufOffset_ + static_cast<uint64_t>(p - buf_.data()) == 0 &&
      ((static_cast<unsigned char>(p[0]) == 0xFF && static_cast<unsigned char>(p[1]) == 0xFE) ||
       (static_cast<unsigned char>(p[0]) == 0xFE && static_cast<unsigned char>(p[1]) == 0xFF)))
    throw StorageError("the file " + path_.string() + " is UTF-16 text (it starts with a UTF-16 byte-order mark), "
                       "which is not read: save it as UTF-8 (in a spreadsheet, as \"CSV UTF-8\").");
  // Text that is no UTF-8 (a file saved as Latin-1) is read as the bytes it holds and written so
  // into outputs that say they are UTF-8: the first such line is told.
  if (notUtf8Line_ == 0) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    if (const size_t at = firstNonUtf8(u, n); at < n) {
      notUtf8Line_ = line_;
      notUtf8Byte_ = u[at];
    }
  }
  // No text holds a NUL byte; a file with them was damaged (blocks a crash left zeroed) or is
  // no CSV file. Read on, a field would end at the NUL wherever a value is handled as a C text.
  if (const void* nul = std::memchr(p, '\0', n))
    throw StorageError("the file " + path_.string() + " is not valid CSV at line " + std::to_string(line_) + ", byte " +
                       std::to_string(static_cast<const char*>(nul) - p + 1) +
                       " of the line: it holds a NUL byte (code 0), which no text file holds; the file may be damaged.");
  // libcsv grows a field's buffer by a fixed step: in slices, with the step raised to the
  // field's size before each, a long field costs linear time, not quadratic.
  for (size_t at = 0; at < n;) {
    const size_t piece = std::min(n - at, kFeedSlice);
    lineBytes_ += piece;
    checkBounds(true);  // before the slice: a line that ends in it is not handed out whole
    csv_set_blk_size(&parser_, std::max(kMinFieldStep, parser_.entry_size));
    size_t done = csv_parse(&parser_, p + at, piece, &onField, &onRecord, this);
    if (done != piece) {
      if (csv_error(&parser_) == CSV_ENOMEM) throw StorageError("out of memory while reading " + path_.string() + ".");
      fail("a quote is misplaced");
    }
    at += piece;
    checkBounds(false);
  }
  if (lineEnd) {
    lineBytes_ = 0;
    ++line_;
    if (parser_.pstate == kRowNotBegun) {
      boundary_ = bufOffset_ + static_cast<uint64_t>(p + n - buf_.data());
      sinceBoundary_ = 0;
      start_ = CsvPos{boundary_, 0, nextRecord_, line_};
    }
  }
}

// A line or record is held whole until it ends: one without an end (a line of gigabytes, a
// binary file, lines that end in CR alone) is refused before it takes the memory, not read
// on until the machine has none left.
void CsvRecordSource::checkBounds(bool line) {
  auto refuse = [this](const std::string& what) {
    throw StorageError("the file " + path_.string() + " cannot be read at line " + std::to_string(line_) + ": " + what +
                       ".");
  };
  const std::string mb = std::to_string(recordLimit_ >> 20) + " MB";
  if (line) {
    if (lineBytes_ > recordLimit_)
      refuse("the line is longer than " + mb +
             ", the most one line may hold (a binary file, or one whose lines end in CR alone, is no CSV file)");
    return;
  }
  auto tooLong = [&](int64_t startLine) {
    refuse("the record that starts at line " + std::to_string(startLine) + " is longer than " + mb +
           ", the most one record may hold (is a quote not closed?)");
  };
  auto tooWide = [&] {
    refuse("the record holds more than " + std::to_string(fieldLimit_) + " fields, the most one record may hold");
  };
  if (overflow_ == Overflow::kBytes) tooLong(overflowStart_);
  if (overflow_ == Overflow::kFields) tooWide();
  if (building_.data.size() + parser_.entry_pos > recordLimit_) tooLong(start_.line);
}

void CsvRecordSource::stallForTests() {
  // A slow disk or network file system, for the tests of waiting: until the reader is let go.
  if (!storageHooks().stallReads) return;
  for (int i = 0; i < 6000 && !abandon_.load(); ++i) ::usleep(10000);
}

void CsvRecordSource::produce(Batch& b) {
  b.count = 0;
  b.end = false;
  b.error.clear();
  b.outOfMemory = false;
  filling_ = &b;
  try {
    // A UTF-8 byte-order mark at the start of the file is no part of the first field.
    if (bufOffset_ + bufPos_ == 0 && nextRecord_ == 0 && skipPending_ == 0) {
      while (bufLen_ < 3 && !fileEnd_ && fill()) {
      }
      if (bufLen_ >= 3 && std::memcmp(buf_.data(), kByteOrderMark, 3) == 0) {
        bufPos_ = 3;
        boundary_ = 3;
        start_.offset = 3;
      }
    }
    // One line at a time, so that every record knows the offset it starts at.
    // A batch ends at a count of records or of bytes, whichever comes first: a few batches of
    // long records are held at most.
    size_t bytes = 0;
    while (b.count < kBatchRecords && bytes < kBatchBytes && !finished_ && !abandon_.load(std::memory_order_relaxed)) {
      const char* base = buf_.data();
      const void* nl = bufPos_ < bufLen_ ? std::memchr(base + bufPos_, '\n', bufLen_ - bufPos_) : nullptr;
      if (nl) {
        size_t end = static_cast<size_t>(static_cast<const char*>(nl) - base) + 1;
        feed(base + bufPos_, end - bufPos_, true);
        bytes += end - bufPos_;
        bufPos_ = end;
      } else if (bufLen_ - bufPos_ == buf_.size()) {
        // A line longer than the buffer: fed as it comes. Its records keep the offset of the
        // line's start, where the parser was last between records.
        feed(base + bufPos_, bufLen_ - bufPos_, false);
        bytes += bufLen_ - bufPos_;
        bufPos_ = bufLen_;
      } else if (!fileEnd_) {
        fill();
      } else {
        feed(base + bufPos_, bufLen_ - bufPos_, false);
        bufPos_ = bufLen_;
        // The quote that is not closed opened in the field after the record's last one, on the
        // line that field ended at (or where the record starts): said there, not at the end.
        const int64_t opened = fieldLine_ > 0 ? fieldLine_ : start_.line;
        if (csv_fini(&parser_, &onField, &onRecord, this) != 0)
          throw StorageError("the file " + path_.string() + " is not valid CSV: the quoted field that opens at line " +
                             std::to_string(opened) + " is not closed (the file ends at line " +
                             std::to_string(lineBytes_ > 0 ? line_ : line_ - 1) + ").");
        checkBounds(false);  // the last record, when no line end follows it
        finished_ = true;
      }
    }
  } catch (const StorageError& e) {
    b.error = e.what();
    b.end = true;
  } catch (const std::bad_alloc&) {
    // Told on the reading side as the allocation failure it is, not as a read error.
    b.outOfMemory = true;
    b.end = true;
  } catch (const std::exception& e) {
    b.error = "cannot read the file " + path_.string() + ": " + e.what() + ".";
    b.end = true;
  }
  if (finished_) b.end = true;
  b.notUtf8Line = notUtf8Line_;
  b.notUtf8Byte = notUtf8Byte_;
  filling_ = nullptr;
}

void CsvRecordSource::work() {
  // Signals are the main thread's business.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  while (true) {
    Batch* b;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || !free_.empty(); });
      if (stop_) return;
      b = free_.front();
      free_.pop_front();
    }
    produce(*b);
    {
      std::lock_guard lock(mutex_);
      ready_.push_back(b);
    }
    changed_.notify_all();
    if (b->end) return;
  }
}

void CsvRecordSource::startWorker() {
  stop_ = false;
  workerRunning_ = true;
  worker_ = std::thread(&CsvRecordSource::work, this);
}

void CsvRecordSource::stopWorker() {
  if (!workerRunning_) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  abandon_ = true;  // the batch being made is not wanted: left part way
  changed_.notify_all();
  worker_.join();
  workerRunning_ = false;
  stop_ = false;
  abandon_ = false;
}

CsvRecordSource::Batch* CsvRecordSource::takeBatch() {
  // A stop signal is answered between batches too: a step that reads a large file (guessing
  // its types, say) may never have to wait for the reader.
  if (Session* s = Session::current(); s && s->inStep()) s->pollStopSignal();  // throws to stop the step
  if (!async_) {
    current_ = batches_.front().get();
    produce(*current_);
    currentIndex_ = 0;
    return current_;
  }
  std::unique_lock lock(mutex_);
  if (current_) {
    free_.push_back(current_);
    current_ = nullptr;
    changed_.notify_all();
  }
  if (!workerRunning_) {
    lock.unlock();
    startWorker();
    lock.lock();
  }
  // Waiting answers an interrupt: a worker may be slow to read (a slow file system).
  while (!changed_.wait_for(lock, kInterruptPoll, [this] { return !ready_.empty(); })) {
    if (Session* s = Session::current(); s && s->inStep()) {
      lock.unlock();
      s->pollInterrupt();  // throws to stop the step
      lock.lock();
    }
  }
  current_ = ready_.front();
  ready_.pop_front();
  currentIndex_ = 0;
  return current_;
}

bool CsvRecordSource::next() {
  while (true) {
    if (current_ && current_->notUtf8Line > 0 && toldNotUtf8().insert(path_.string()).second)
      if (Session* s = Session::current()) {
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", current_->notUtf8Byte);
        s->logWarning("The file " + path_.string() + " is not UTF-8 text: line " +
                      std::to_string(current_->notUtf8Line) + " holds the byte " + byte +
                      ", which starts no UTF-8 character (a file saved as Latin-1 or Windows-1252?). Its text is "
                      "read as the bytes it holds and written so into outputs, which programs that read UTF-8 may "
                      "refuse: save the file as UTF-8.");
      }
    if (current_ && currentIndex_ < current_->count) {
      Record& r = current_->records[currentIndex_++];
      std::swap(data_, r.data);
      std::swap(spans_, r.spans);
      pos_ = r.pos;
      // The buffers of a long record handed out before (a file of a million columns) are let
      // go, not kept by every batch for the next long one.
      if (r.data.capacity() + r.spans.capacity() * sizeof(uint32_t) > kKeptRecordBytes) {
        std::string().swap(r.data);
        std::vector<uint32_t>().swap(r.spans);
      }
      return true;
    }
    if (current_ && current_->end) {
      if (current_->outOfMemory) throw std::bad_alloc();
      if (!current_->error.empty()) throw StorageError(current_->error);
      return false;
    }
    takeBatch();
  }
}

void CsvRecordSource::seek(const CsvPos& pos) {
  stopWorker();
  if (async_) {
    if (current_) free_.push_back(current_);
    for (Batch* b : ready_) free_.push_back(b);
    ready_.clear();
  }
  current_ = nullptr;
  currentIndex_ = 0;
  if (pos.offset >= bufOffset_ && pos.offset <= bufOffset_ + bufLen_) {
    // Still in the buffer (going back to the start of a BY group): no file access.
    bufPos_ = static_cast<size_t>(pos.offset - bufOffset_);
  } else {
    if (::lseek(fd_, static_cast<off_t>(pos.offset), SEEK_SET) < 0)
      throw StorageError("cannot position in the file " + path_.string() + ": " + std::strerror(errno) + ".");
    bufOffset_ = pos.offset;
    bufLen_ = bufPos_ = 0;
    fileEnd_ = false;
  }
  if (parser_.pstate != kRowNotBegun || parser_.entry_pos != 0 || parser_.status != 0) resetParser();
  finished_ = false;
  lineBytes_ = 0;
  overflow_ = Overflow::kNone;
  building_.data.clear();
  building_.spans.clear();
  fieldLine_ = 0;
  boundary_ = pos.offset;
  sinceBoundary_ = 0;
  nextRecord_ = pos.record - pos.skip;
  line_ = pos.line;
  start_ = CsvPos{pos.offset, 0, nextRecord_, line_};
  skipPending_ = pos.skip;
}

void csvAppendField(std::string& line, std::string_view field) {
  bool quote = !field.empty() && (field.front() == ' ' || field.back() == ' ' || field.front() == '\t' ||
                                  field.back() == '\t' || field.find_first_of(",\"\r\n") != std::string_view::npos);
  if (!quote) {
    line.append(field);
    return;
  }
  size_t room = field.size() * 2 + 2;
  size_t at = line.size();
  line.resize(at + room);
  size_t n = csv_write(line.data() + at, room, field.data(), field.size());
  line.resize(at + n);
}

}  // namespace qtx::platform::storage
