// The engine's log text sink: a journal's wide lines converted into the session encoding and
// printed into the host log with the level directive of their severity.
#include <cstring>

#include "host/extension.h"
#include "host/module.h"
#include "host/services.h"

namespace qtx {
namespace {

constexpr char16_t kEncodingOption[] = u"QKNLS.DRN_SESSION_CEI";
constexpr int32_t kEncodingOptionLength = 21;

const char* directiveOf(int32_t severity) {
  switch (severity) {
    case kJournalNote: return "%3z%s";
    case kJournalWarning: return "%2z%s";
    default: return "%1z%s";
  }
}

// Only the last eight bytes count, and a piece that matches is replaced whole by a page eject, so
// text ahead of them is not printed.
bool isPageEject(const char* bytes, int64_t length) {
  if (length < 8) return false;
  for (int64_t i = length - 8; i < length; ++i)
    if (bytes[i] != 5) return false;
  return true;
}

}  // namespace

int32_t LogTextSink::write(const char16_t* text, int64_t length, int32_t severity) {
  if (!text || length <= 0) return 0;
  const char* format = "%s";
  // A severity directive is chosen only when a prefix is stripped; text without a colon goes out
  // unchanged under the plain format.
  if (severity >= kJournalNote && (flags_ & kLogSinkStripSeverity)) {
    int64_t colon = -1;
    for (int64_t i = 0; i < length; ++i)
      if (text[i] == u':') {
        colon = i;
        break;
      }
    if (colon >= 0) {
      // For "NOTE: Done" the colon is at 4 and from becomes 6, leaving "Done" with length 4. A
      // line holding nothing after its prefix prints nothing.
      int64_t from = colon + 1;
      if (from < length && text[from] == u' ') ++from;
      text += from;
      length -= from;
      if (length <= 0) return 0;
      format = directiveOf(severity);
    }
  }
  // Room for the UTF-8 form of every unit of a piece and the NUL.
  char buffer[kPieceBytes];
  while (length > 0) {
    int64_t piece = length < kPieceCharacters ? length : kPieceCharacters;
    int64_t produced = 0;
    // The source size is in bytes, two per UTF-16 unit, and one byte of the buffer is held back
    // for the NUL.
    bool converted = transcoder_ &&
                     transcoder_->convert(text, piece * 2, buffer, kPieceBytes - 1, &produced) == 0 &&
                     produced >= 0 && produced < kPieceBytes;
    if (!converted) {
      // Without a usable conversion each unit keeps just its low byte: U+00E9 stays 0xE9, but
      // U+0141 turns into 0x41, "A".
      for (int64_t i = 0; i < piece; ++i) buffer[i] = static_cast<char>(text[i] & 0xff);
      produced = piece;
    }
    buffer[produced] = '\0';
    if (isPageEject(buffer, produced))
      hostPrintPageEject(log_, 0);
    else
      hostLogLine(log_, format, buffer);
    text += piece;
    length -= piece;
  }
  return 0;
}

int32_t LogTextSink::writeRaw(const char* bytes, int64_t length) {
  // The extra byte holds the terminator when a piece fills the buffer.
  char buffer[kRawPieceBytes + 1];
  while (bytes && length > 0) {
    int64_t piece = length < kRawPieceBytes ? length : kRawPieceBytes;
    std::memcpy(buffer, bytes, static_cast<size_t>(piece));
    buffer[piece] = '\0';
    hostLogLine(log_, "%s", buffer);
    bytes += piece;
    length -= piece;
  }
  return 0;
}

int32_t engPrintToLog(void* log, HostJournal* journal, int32_t flags) {
  if (!journal || !journal->hasText()) return 0;
  HostExtensionLoader* loader = moduleExtensionLoader();
  HostTranscoder* transcoder = nullptr;
  if (loader) {
    int64_t encoding = 0;
    int64_t size = 8;
    // The session option is asked first and the loader's default encoding second. If neither is
    // known the transcoder stays null, and the sink falls back to low bytes.
    bool known = loader->readOption &&
                 loader->readOption(loader, kEncodingOption, kEncodingOptionLength, 3, &encoding, &size) == 0;
    if (!known && loader->defaultEncoding) {
      encoding = loader->defaultEncoding(loader);
      known = true;
    }
    if (known && loader->createTranscoder) transcoder = loader->createTranscoder(loader, encoding);
  }
  LogTextSink sink(log, transcoder, flags);
  // A failed print returns before the reset, so the journal is not cleared. The transcoder is
  // released on both paths, after the sink's last use of it.
  if (journal->printText(kJournalPrintOption, &sink) != 0) {
    if (transcoder) transcoder->release();
    return kStatusBadObject;
  }
  journal->reset();
  journal->printText(kJournalPrintOption, nullptr);
  if (transcoder) transcoder->release();
  return 0;
}

}  // namespace qtx
