#include "platform/storage/csv.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/storage/names.h"

namespace qtx::platform::storage {

namespace {

constexpr size_t kBufferSize = 1 << 20;
constexpr int kParserOptions = CSV_STRICT | CSV_STRICT_FINI;
// libcsv's state between records.
constexpr int kRowNotBegun = 0;

// Blanks are data: an unquoted field keeps its leading and trailing blanks.
int noSpace(unsigned char) { return 0; }

void initParser(csv_parser* p) {
  if (csv_init(p, kParserOptions) != 0) throw StorageError("cannot start the CSV parser: out of memory.");
  csv_set_space_func(p, &noSpace);
}

}  // namespace

CsvRecordSource::CsvRecordSource(std::filesystem::path path) : path_(std::move(path)) {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw StorageError("cannot open the file " + path_.string() + ": " + std::strerror(errno) + ".");
  initParser(&parser_);
  buf_.resize(kBufferSize);
}

CsvRecordSource::~CsvRecordSource() {
  csv_free(&parser_);
  if (fd_ >= 0) ::close(fd_);
}

void CsvRecordSource::fail(const char* what) {
  throw StorageError("the file " + path_.string() + " is not valid CSV at line " + std::to_string(line_) + ": " + what +
                     ".");
}

void CsvRecordSource::onField(void* s, size_t len, void* self) {
  auto* me = static_cast<CsvRecordSource*>(self);
  me->building_.spans.emplace_back(me->building_.data.size(), len);
  if (len) me->building_.data.append(static_cast<const char*>(s), len);
}

void CsvRecordSource::onRecord(int, void* self) {
  auto* me = static_cast<CsvRecordSource*>(self);
  // Completed records are appended after those not yet handed out.
  size_t slot = me->readyCount_++;
  if (slot == me->ready_.size()) me->ready_.emplace_back();
  Record& r = me->ready_[slot];
  std::swap(r.data, me->building_.data);
  std::swap(r.spans, me->building_.spans);
  me->building_.data.clear();
  me->building_.spans.clear();
  r.pos = me->start_;
  ++me->nextRecord_;
  ++me->sinceBoundary_;
  me->start_ = CsvPos{me->boundary_, me->sinceBoundary_, me->nextRecord_, me->line_};
}

bool CsvRecordSource::fill() {
  if (bufPos_ > 0) {
    std::memmove(buf_.data(), buf_.data() + bufPos_, bufLen_ - bufPos_);
    bufOffset_ += bufPos_;
    bufLen_ -= bufPos_;
    bufPos_ = 0;
  }
  if (bufLen_ == buf_.size()) buf_.resize(buf_.size() * 2);  // one line longer than the buffer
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

void CsvRecordSource::feed(const char* p, size_t n, bool lineEnd) {
  if (n == 0) return;
  size_t done = csv_parse(&parser_, p, n, &onField, &onRecord, this);
  if (done != n) {
    if (csv_error(&parser_) == CSV_ENOMEM) throw StorageError("out of memory while reading " + path_.string() + ".");
    fail("a quote is misplaced");
  }
  if (lineEnd) {
    ++line_;
    if (parser_.pstate == kRowNotBegun) {
      boundary_ = bufOffset_ + static_cast<uint64_t>(p + n - buf_.data());
      sinceBoundary_ = 0;
      start_ = CsvPos{boundary_, 0, nextRecord_, line_};
    }
  }
}

bool CsvRecordSource::next() {
  while (readyNext_ >= readyCount_) {
    readyNext_ = readyCount_ = 0;
    if (finished_) return false;
    const char* base = buf_.data();
    const void* nl = bufPos_ < bufLen_ ? std::memchr(base + bufPos_, '\n', bufLen_ - bufPos_) : nullptr;
    if (nl) {
      size_t end = static_cast<size_t>(static_cast<const char*>(nl) - base) + 1;
      feed(base + bufPos_, end - bufPos_, true);
      bufPos_ = end;
    } else if (!fileEnd_) {
      fill();
    } else {
      feed(base + bufPos_, bufLen_ - bufPos_, false);
      bufPos_ = bufLen_;
      if (csv_fini(&parser_, &onField, &onRecord, this) != 0) fail("a quoted field is not closed");
      finished_ = true;
    }
  }
  Record& r = ready_[readyNext_++];
  std::swap(data_, r.data);
  std::swap(spans_, r.spans);
  pos_ = r.pos;
  return true;
}

void CsvRecordSource::seek(const CsvPos& pos) {
  if (::lseek(fd_, static_cast<off_t>(pos.offset), SEEK_SET) < 0)
    throw StorageError("cannot position in the file " + path_.string() + ": " + std::strerror(errno) + ".");
  csv_free(&parser_);
  initParser(&parser_);
  bufOffset_ = pos.offset;
  bufLen_ = bufPos_ = 0;
  fileEnd_ = finished_ = false;
  building_.data.clear();
  building_.spans.clear();
  readyNext_ = readyCount_ = 0;
  boundary_ = pos.offset;
  sinceBoundary_ = 0;
  nextRecord_ = pos.record - pos.skip;
  line_ = pos.line;
  start_ = CsvPos{pos.offset, 0, nextRecord_, line_};
  for (uint32_t i = 0; i < pos.skip; ++i)
    if (!next()) break;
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
