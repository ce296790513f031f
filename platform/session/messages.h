// Message catalogs and the host's printf-style text renderer.
#pragma once

#include <cstdarg>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/session/session.h"

namespace qtx::platform {

struct MessageEntry {
  LogLevel level = LogLevel::Plain;
  std::string text;
};

class MessageCatalog {
 public:
  explicit MessageCatalog(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // The entry, or null when the catalog has no such message.
  const MessageEntry* find(int set, int number);
  const std::filesystem::path& dir() const { return dir_; }

 private:
  void load(int set);
  std::filesystem::path dir_;
  std::map<int, std::map<int, MessageEntry>> sets_;
};

// Renders a host format with its arguments. Arguments are data: a '%' inside a text argument
// is printed as it stands. Directives: %s, %*s (length, text), %n (16-bit length and text),
// %Nb (N-character blank-padded field), %d %i %u %x %c with l/ll/h/z modifiers, %f %g %e,
// %% and the level directives %1z (error), %2z (warning), %3z (note), which set *level.
std::string renderHostFormat(const char* format, va_list ap, LogLevel* level = nullptr);
std::string renderHostFormat(const char* format, ...);

// The text a level prints before a line.
const char* levelPrefix(LogLevel level);

}  // namespace qtx::platform
