// The host's journals (model messages kept as UTF-16 lines with their severities) and the
// transcoder of the session encoding, handed out by the extension loader.
#pragma once

#include <string>

#include "host/extension.h"

namespace qtx::platform {

// The one session encoding this host knows: UTF-8.
inline constexpr int32_t kEncodingUtf8 = 20;

HostJournal* createJournal(HostExtensionLoader* loader, HostJournalDescriptor* descriptor, int64_t zero,
                           const char* name);
int32_t defaultEncoding(HostExtensionLoader* loader);
HostTranscoder* createTranscoder(HostExtensionLoader* loader, int64_t encoding);

// A journal not handed out by the loader (a model's own journal).
HostJournal* newJournal();
// Appends a UTF-8 line to a journal.
int32_t journalAdd(HostJournal* journal, int32_t severity, const std::string& utf8);

// Tests: make the loader refuse the next journals (a host out of resources).
void refuseJournals(bool refuse);

// UTF-16 to UTF-8 and back (a lone surrogate becomes U+FFFD).
std::string utf16ToUtf8(const char16_t* text, size_t length);
std::u16string utf8ToUtf16(const std::string& text);

}  // namespace qtx::platform
