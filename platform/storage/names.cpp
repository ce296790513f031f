/*
 * Checks names against the rules of their kind and turns them into file paths. The rules sit in
 * one function that returns the reason for a refusal, or null; the yes/no check, the throwing
 * check and the path builder all rest on it. Letter case and character classes are worked out on
 * ASCII ranges, so the locale has no effect.
 */
#include "platform/storage/names.h"

#include <cstring>

namespace qtx::platform::storage {

namespace {

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

const char* what(NameSyntax s) {
  switch (s) {
    case NameSyntax::Library: return "library name";
    case NameSyntax::FileRef: return "file reference name";
    case NameSyntax::Member: return "data set name";
    case NameSyntax::Variable: return "variable name";
    case NameSyntax::FileName: return "file name";
  }
  return "name";
}

// Why the name is not valid, or null.
const char* problem(std::string_view n, NameSyntax s) {
  if (n.empty()) return "it is empty";
  if (s == NameSyntax::FileName) {
    if (n.size() > 255) return "it is longer than 255 characters";
    if (n[0] == '.') return "it starts with a point";
    if (n.find("..") != std::string_view::npos) return "it contains \"..\"";
    for (char c : n) {
      if (c == '/' || c == '\\') return "it contains a path separator";
      if (!letter(c) && !digit(c) && c != '.' && c != '-') return "it may contain only letters, digits, '_', '-' and '.'";
    }
    return nullptr;
  }
  // Library and file references get 8 characters, members and variables 32.
  const size_t limit = (s == NameSyntax::Library || s == NameSyntax::FileRef) ? 8 : 32;
  if (n.size() > limit) return limit == 8 ? "it is longer than 8 characters" : "it is longer than 32 characters";
  // Tested ahead of the first-character rule so that "/abc" is reported as holding a separator.
  for (char c : n)
    if (c == '/' || c == '\\') return "it contains a path separator";
  if (n.find("..") != std::string_view::npos) return "it contains \"..\"";
  if (!letter(n[0])) return "it must start with a letter or '_'";
  for (char c : n)
    if (!letter(c) && !digit(c)) return "it may contain only letters, digits and '_'";
  return nullptr;
}

}  // namespace

bool validName(std::string_view name, NameSyntax syntax) { return problem(name, syntax) == nullptr; }

void checkName(std::string_view name, NameSyntax syntax) {
  if (const char* p = problem(name, syntax))
    throw StorageError("invalid " + std::string(what(syntax)) + " \"" + std::string(name) + "\": " + p + ".");
}

std::filesystem::path pathInside(const std::filesystem::path& folder, std::string_view name, NameSyntax syntax,
                                 std::string_view extension) {
  checkName(name, syntax);
  // Member names ignore case on disk: "SALES" and "sales" with ".csv" both give "sales.csv". Other
  // kinds keep their case. The extension is added after the check, so it is not checked itself.
  std::string file = syntax == NameSyntax::Member ? lowerName(name) : std::string(name);
  file += extension;
  // The comparison below uses the parent of folder / "x", since a folder given as "lib/" would not
  // equal the parent "lib".
  std::filesystem::path p = folder / file;
  // The checked syntax cannot leave the folder; make sure the join did not either.
  if (p.parent_path() != (folder / "x").parent_path())
    throw StorageError("invalid " + std::string(what(syntax)) + " \"" + std::string(name) + "\".");
  return p;
}

std::string upperName(std::string_view name) {
  std::string u(name);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

std::string lowerName(std::string_view name) {
  std::string u(name);
  for (char& c : u)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return u;
}

// Returns a view into the caller's buffer, which must outlive it. The text ends at the first NUL
// or at size, so a full field needs no terminator; "AB  " with size 4 gives "AB", and leading
// blanks stay.
std::string_view trimField(const char* text, size_t size) {
  if (!text) return {};
  size_t n = 0;
  while (n < size && text[n] != '\0') ++n;
  while (n > 0 && text[n - 1] == ' ') --n;
  return std::string_view(text, n);
}

}  // namespace qtx::platform::storage
