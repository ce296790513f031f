// User functions: small numeric functions written in a program's FUNCTION statements and
// evaluated by the host itself. The language has numbers, missing values and arrays, IF, FOR
// and WHILE, and a few built-in functions; it cannot reach files, commands or libraries, every
// element access is bounds-checked and every call has a step limit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/session/session.h"

namespace qtx::platform {

struct UserFunction;

struct UserFunctionParameter {
  std::string name;  // as written
  bool array;        // declared as name[*]
};

// Compiles the text of a FUNCTION statement: everything after the keyword FUNCTION up to the
// ENDFUNCTION statement. `start` is where that text begins in the program. Throws ProgramError
// naming the place of the first error.
std::shared_ptr<const UserFunction> compileUserFunction(const std::string& text, const SourceLocation& start);

const std::string& userFunctionName(const UserFunction& f);            // upper case
const std::string& userFunctionDeclaration(const UserFunction& f);     // "name(a[*], b[*])"
const std::vector<UserFunctionParameter>& userFunctionParameters(const UserFunction& f);
const SourceLocation& userFunctionPlace(const UserFunction& f);

// The session's functions, by name without regard to case.
void userFunctionsClear();
// False when a function of that name is already defined.
bool userFunctionDefine(std::shared_ptr<const UserFunction> f);
std::shared_ptr<const UserFunction> userFunctionFind(const std::string& name);

// The argument of one parameter for a call: an array (data may be null with count 0: an empty
// array) or, for a scalar parameter, nothing (the parameter starts missing).
struct UserFunctionArgument {
  double* data = nullptr;
  int64_t count = 0;
  bool readOnly = false;
};

// The largest number of steps of one call: a step per statement, loop turn, and value or
// operation its expressions evaluate.
inline constexpr int64_t kUserFunctionStepLimit = 200000000;
// The largest number of elements of the local arrays of one call.
inline constexpr int64_t kUserFunctionLocalLimit = 10000000;

// Runs the function with one argument per parameter. True when it ended normally; otherwise
// `error` says what went wrong and where. The arrays keep what the function wrote before it.
bool userFunctionRun(const UserFunction& f, const std::vector<UserFunctionArgument>& arguments, std::string* error,
                     int64_t stepLimit = kUserFunctionStepLimit);

}  // namespace qtx::platform
