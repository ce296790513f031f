/*
 * Stores messages as UTF-16 lines in memory and converts text between UTF-16 and UTF-8. UTF-8 text
 * enters through journalAdd, is widened, kept by addLine and replayed in order by printText into a
 * sink. Journals and transcoders are heap objects that delete themselves in release(), so a
 * pointer is dead after that call. One process-wide flag makes createJournal answer null, while
 * newJournal ignores it.
 */
#include "platform/extensions/journal.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace qtx::platform {
namespace {

std::atomic<bool> g_refuse{false};

class Journal final : public HostJournal {
 public:
  int32_t addLine(int32_t severity, const char16_t* text, int64_t length) override {
    // Null text with length 0 is accepted and stored as an empty line, after which hasText()
    // answers 1.
    if (length < 0 || (!text && length > 0)) return extStatusValue(ExtStatus::kFailed);
    lines_.push_back({severity, std::u16string(text ? text : u"", static_cast<size_t>(length))});
    return 0;
  }
  int32_t hasText() override { return lines_.empty() ? 0 : 1; }
  int32_t messageCount() override {
    int32_t n = 0;
    for (const auto& l : lines_)
      if (l.severity >= kJournalNote) ++n;
    return n;
  }
  int32_t printText(int32_t, HostTextSink* sink) override {
    if (!sink) return 0;
    for (const auto& l : lines_) {
      // A nonzero answer from the sink stops the printing and is passed on; the lines stay, so
      // another call starts again from the first.
      int32_t s = sink->write(l.text.data(), static_cast<int64_t>(l.text.size()), l.severity);
      if (s != 0) return s;
    }
    return 0;
  }
  void reset() override { lines_.clear(); }
  void release() override { delete this; }

 private:
  struct Line {
    int32_t severity;
    std::u16string text;
  };
  std::vector<Line> lines_;
};

class Utf8Transcoder final : public HostTranscoder {
 public:
  int32_t convert(const char16_t* text, int64_t bytes, char* out, int64_t capacity, int64_t* produced) override {
    if (!text || bytes < 0 || !out || !produced) return -1;
    // The input size is in bytes, two per UTF-16 unit, and an odd last byte is dropped: 7 bytes
    // give 3 units.
    std::string s = utf16ToUtf8(text, static_cast<size_t>(bytes / 2));
    // Checked before the copy, so a result that does not fit leaves out and *produced untouched.
    if (static_cast<int64_t>(s.size()) > capacity) return -1;
    std::memcpy(out, s.data(), s.size());
    *produced = static_cast<int64_t>(s.size());
    return 0;
  }
  void release() override { delete this; }
};

// Lead byte first, then six bits per following byte: 0x20AC becomes E2 82 AC.
void appendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step of i skips the low
      // half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

std::u16string utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // Kept for a byte that cannot start a sequence, which then uses up one byte.
    uint32_t c = 0xFFFD;
    size_t n = 1;
    if (b < 0x80) c = b;
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; n = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; n = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; n = 4; }
    // A sequence cut off by the end loses only its first byte here: a final E2 82 yields two
    // U+FFFD.
    if (i + n > text.size()) { c = 0xFFFD; n = 1; }
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

HostJournal* createJournal(HostExtensionLoader*, HostJournalDescriptor*, int64_t, const char*) {
  if (g_refuse.load()) return nullptr;
  return new Journal();
}

int32_t defaultEncoding(HostExtensionLoader*) { return kEncodingUtf8; }

HostTranscoder* createTranscoder(HostExtensionLoader*, int64_t encoding) {
  return encoding == kEncodingUtf8 ? new Utf8Transcoder() : nullptr;
}

HostJournal* newJournal() { return new Journal(); }

int32_t journalAdd(HostJournal* journal, int32_t severity, const std::string& utf8) {
  // A null journal drops the message and answers 0, so extSpecRefused can pass null when it has no
  // record.
  if (!journal) return 0;
  std::u16string w = utf8ToUtf16(utf8);
  return journal->addLine(severity, w.data(), static_cast<int64_t>(w.size()));
}

void refuseJournals(bool refuse) { g_refuse.store(refuse); }

}  // namespace qtx::platform
