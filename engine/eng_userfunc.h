// The engine's side of the host's user-function run time: the run's environment, the table of
// functions used (the source of the Functions table), the argument block of a call, and the
// helpers through which the model tree registers the functions its external models name and
// calls one for a candidate.
#pragma once

#include <cstdint>

#include "engine/eng_status.h"
#include "host/context.h"
#include "host/userfunc.h"

namespace qtx {

struct EngineRunState;

struct UserFunctionEntry {
  uint16_t nameLength;
  char name[32];                  // blank-padded, as looked up
  uint16_t labelLength;
  char label[256];                // "QUALIFIR.declaration", blank-filled
  FunctionDescriptor* descriptor; // null once the environment is closed
  int32_t usage;
  double seconds;                 // total time spent in calls
  int32_t calls;
  // The argument bindings whose call failed for the current series (cleared at its end).
  int32_t failedCount;
  uint64_t failedBindings[8];
};

// Argument codes of a signature's keywords.
enum UserFuncArgCode : int32_t {
  kUserArgPredict = 1, kUserArgStdErr = 2, kUserArgLower = 3, kUserArgUpper = 4, kUserArgTimeId = 5,
  kUserArgSeason = 6, kUserArgActual = 7,
};

// The argument block of the next call: argument position p (0 to 6) gets the array of
// codes[p]: code 7 the n actual values (read-only to the function), codes 1 to 6 arrays[code - 1]
// of n + m values; code 0, a code outside 1 to 7, a null array or a position beyond the
// function's arguments bind nothing.
struct UserFunctionArgs {
  int32_t n;
  int32_t m;
  double* values;
  int32_t zero;
  int32_t codes[7];
  double* arrays[6];
};
using UserFunctionCall = UserFunctionArgs;

// A refused binding sets stopRequested to kRunErrorStop; a failed environment leaves the run
// time's status there (kRunErrorStop when it gave none).
UserFuncEnvStatus engUserFuncOpen(EngineRunState* run);
// Frees the environment when one is open; the table keeps its names, labels and times. 0.
int32_t engUserFuncClose(EngineRunState* run);
// Puts the function's index in the table in *index (left alone on failure). Not found: message
// 762/500 when report is set.
UserFuncStatus engUserFuncLookup(EngineRunState* run, const char* name, int32_t length, int32_t usage,
                                 int32_t report, int32_t* index);
// Completes the set-up of the open environment and puts the run's stopRequested in *stopCode
// (when not null); with no environment, says so and leaves *stopCode alone.
UserFuncSetupStatus engUserFuncStatus(EngineRunState* run, int32_t* stopCode);
// Binds userFuncArgs to the descriptor's arguments and calls the function: done, failed, no
// environment, or not numeric for a descriptor that is not the environment's.
UserFuncStatus engUserFuncInvoke(EngineRunState* run, FunctionDescriptor* descriptor);

// The model tree's names of the same operations.
inline UserFuncStatus engUserFuncCopyArgs(EngineRunState* run, FunctionDescriptor* descriptor) {
  return engUserFuncInvoke(run, descriptor);
}

// Empties the table and makes room for `expected` entries (the table grows later when more
// functions are looked up). 0, or 2 when memory runs out.
int32_t engUserFuncTableReset(EngineRunState* run, int32_t expected);

// The function name of a signature "NAME(_ARG_ _ARG_ ...)": the text before the first "(" when
// it starts at position 1 or later, cut to 32 characters, trailing blanks dropped; else empty.
Name32 engUserFuncName(const char* signature, int32_t length);
// The argument codes of a signature (case ignored): from the "(" on, at most seven tokens, each
// from an underscore to the next; the scan ends at a token that is no keyword. Returns how many
// codes were found; the rest of codes[] is 0.
int32_t engUserFuncArgCodes(const char* signature, int32_t length, int32_t codes[7]);

// For the specification loader: closes an earlier environment, makes room for `count`
// functions, opens the environment (a refusal issues 762/661, a failure 762/662, and the step
// stops with at least 1012) and registers the function each signature names (silently), then
// completes the set-up. Null or empty signatures are skipped. Answers as engUserFuncStatus.
UserFuncSetupStatus engUserFuncRegister(EngineRunState* run, const char* const* signatures, const int32_t* lengths,
                                        int32_t count, int32_t* stopCode);

// For an external model's fit: fills the argument block from the signature (n actual values,
// lead m, arrays[k - 1] for code k = 1 to 6, any of them null), looks the function up (762/500
// when it is missing), counts the call, calls it and adds the elapsed seconds to its entry.
// Done: the function ran; a lookup's refusal; failed before: the same call failed before for
// this series (not made again); failed: the arrays hold only what the function wrote before it
// failed (the candidate should fail).
UserFuncStatus engUserFuncRunSignature(EngineRunState* run, const char* signature, int32_t length, int32_t n,
                                       int32_t m, double* actual, double* const arrays[6]);

}  // namespace qtx
