// Names of libraries, members, file references and files, and the one place where a path is
// built from a name: the name's syntax is checked and the result joined inside its folder, so
// that no input can reach outside a library or reference folder.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qtx::platform::storage {

// A storage failure whose text names the data set, file, row or name concerned.
class StorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class NameSyntax {
  Library,   // 1 to 8 characters [A-Za-z_][A-Za-z0-9_]*
  FileRef,   // the same
  Member,    // 1 to 32 characters of the same syntax; lower case on disk
  Variable,  // 1 to 32 characters of the same syntax
  FileName,  // 1 to 255 characters [A-Za-z0-9_.-], not starting with a point, no ".."
};

// Whether the name has the syntax (no exception).
bool validName(std::string_view name, NameSyntax syntax);
// Throws StorageError naming the name and what is wrong with it.
void checkName(std::string_view name, NameSyntax syntax);

// The path of a name inside a folder: folder / name (members lower-cased) + extension. The
// name is checked first. This is the only function that builds a path from a name.
std::filesystem::path pathInside(const std::filesystem::path& folder, std::string_view name, NameSyntax syntax,
                                 std::string_view extension = {});

// Upper- and lower-case copies of an ASCII name.
std::string upperName(std::string_view name);
std::string lowerName(std::string_view name);
// A blank-padded field without its trailing blanks (and anything after a NUL).
std::string_view trimField(const char* text, size_t size);

}  // namespace qtx::platform::storage
