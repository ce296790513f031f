// The records of the host's user-function run time (service table 139), as the engine's bridge
// and the platform both read them. The run time owns environments, descriptors and argument
// objects; a caller only links, binds and calls.
#pragma once

#include <cstdint>

namespace qtx {

// hostServiceTableBind's request for the run time: table 139 from the module "ZUNCMPA ".
inline constexpr int32_t kUserFuncTableRequest = 0x7008B;
inline constexpr char kUserFuncModule[] = "ZUNCMPA ";  // 8 characters, the last a blank

// What hostFunctionEnvCreate receives.
struct FunctionEnvParameters {
  int32_t* status;      // the run time writes a nonzero code here when something fails
  int32_t* conditions;  // pending host condition codes are added here
  int32_t* work;        // a work value, 0 at the start
  int32_t one;
  void* reserved;
  void* parseControl;   // the step's parse control
  char owner[8];        // who opened the environment, blank-padded
};

// Argument kinds and flags of a function's argument records.
inline constexpr uint8_t kFunctionArgNumeric = 1;
inline constexpr uint8_t kFunctionArgCharacter = 2;
inline constexpr uint8_t kFunctionArgArray = 0x2;

// The array handler the run time reads array arguments through: (object, 1-based element
// index as int64_t*, value as double*, mode as int32_t*: 0 read, 1 write) -> 0, or nonzero when
// the element does not exist or may not be written.
using FunctionArrayHandler = int64_t (*)(void* object, void* index, void* value, void* mode);

struct FunctionArgObject {
  int16_t flag;                   // 1 when the caller bound an array through the handler
  uint8_t readOnly;               // the function may read the elements but not change them
  FunctionArrayHandler handler;
  double* data;
  int64_t count[3];               // element counts; the smallest non-negative one is used
};

struct FunctionArgRecord {
  uint8_t kind;                   // kFunctionArgNumeric or kFunctionArgCharacter
  uint8_t flags;                  // kFunctionArgArray
  uint16_t nameLength;
  char name[32];
  FunctionArgObject* object;      // linked by the caller before the first call
};

struct FunctionDescriptor {
  int32_t argumentCount;
  FunctionArgRecord* arguments;
  FunctionArgObject* objects;     // one per argument
  char qualifier[8];              // blank-padded
  int32_t nameTextLength;
  const char* nameText;           // how the function was declared
  void* function;                 // the run time's own
  void* environment;              // the environment that found it
};

}  // namespace qtx
