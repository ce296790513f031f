// A qtx program: host statements (LIBRARY, FILEREF, OPTIONS, SYMBOL, FUNCTION) and PROC steps.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/session/session.h"

namespace qtx::platform {

struct ProgramError : std::runtime_error {
  ProgramError(const SourceLocation& where, const std::string& what)
      : std::runtime_error(where.describe() + ": " + what), location(where) {}
  SourceLocation location;
};

struct UserFunction;

struct HostStatement {
  enum Kind { Library, FileRef, Options, Symbol, Proc, Function } kind;
  SourceLocation where;
  std::vector<std::pair<std::string, std::string>> settings;  // name and value, in order
  std::vector<SourceLocation> places;                         // OPTIONS: where each name is written
  StepSource step;                                            // for Proc
  std::shared_ptr<const UserFunction> function;               // for Function
  std::string note;                                           // said when the statement runs
};

// A LIBRARY or FILEREF path (also of --lib and --fileref): one that starts with {PROGRAM_DIR}
// (in any case), followed by '/' or nothing, is taken from the folder of the program file;
// any other is returned as it is. Throws std::runtime_error with the reason.
std::string programRelativePath(const std::string& path, const std::string& programFile);

// Splits and checks a whole program before anything runs; throws ProgramError.
std::vector<HostStatement> parseProgram(const std::string& text, const std::string& fileName);

// Whether the host or a procedure reads the option (names are case-insensitive).
bool knownOption(const std::string& name);
// The warning's text for an option no procedure reads.
std::string unknownOptionText(const std::string& name);
inline constexpr size_t kOptionNameLength = 64;
inline constexpr size_t kSymbolNameLength = 32;

// A name or value as an error shows it: cut after 60 characters.
std::string shownText(std::string_view text);
// Whether a SYMBOL name (also from the command line) is well formed.
bool validSymbolName(const std::string& name);

// Checks an option's name and value; throws std::runtime_error with the reason.
void checkOption(const std::string& name, const std::string& value);

// Runs the statements in order. Returns the exit status: 2 when a step stopped on errors in its
// statements, else 0 when every step ended with 0 and no error was logged, 1 otherwise.
int runProgram(Session& session, const std::vector<HostStatement>& program);

}  // namespace qtx::platform
