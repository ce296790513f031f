// One line of a message catalog, "<number> <level> <text>" (platform/messages/README.md): read by
// the session's catalogs and by the build's generator of message_refs.h alike.
#pragma once

#include <sstream>
#include <string>

namespace qtx::platform {

// False for a comment, a blank line or a line without a number and a level. The level is its
// letter ('P' when empty); the text starts at its first non-blank character.
inline bool parseCatalogLine(const std::string& line, int* number, char* level, std::string* text) {
  if (line.empty() || line[0] == '#') return false;
  std::istringstream fields(line);
  fields.exceptions(std::ios::badbit);  // an allocation failing in >> or getline is rethrown
  std::string levelWord;
  if (!(fields >> *number >> levelWord)) return false;
  *level = levelWord.empty() ? 'P' : levelWord[0];
  std::string rest;
  std::getline(fields, rest);
  size_t start = rest.find_first_not_of(' ');
  *text = start == std::string::npos ? std::string() : rest.substr(start);
  return true;
}

}  // namespace qtx::platform
