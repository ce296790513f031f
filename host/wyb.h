// Output objects of the host's output delivery, called by method number.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/context.h"

namespace qtx {

struct WybObject;
struct WybMethodEntry;

struct WybMethodDescriptor {
  void* function;             // 0: WybMethodFn
  uint8_t pad8[8];
  int32_t context;            // 16
  int32_t pad20;
};
static_assert(offsetof(WybMethodDescriptor, context) == 16);

struct WybMethodEntry {
  WybMethodEntry* next;       // 0: next entry with the same table index
  void* context;              // 8
  WybMethodDescriptor* descriptor;  // 16
  int32_t number;             // 24
  int32_t pad28;
};
static_assert(offsetof(WybMethodEntry, descriptor) == 16 && offsetof(WybMethodEntry, number) == 24);

struct WybClassRecord {
  uint8_t pad0[8];
  WybClassRecord* parent;     // 8
  WybMethodEntry** methods;   // 16: indexed by (method number AND mask)
  uint8_t pad24[56];
  void** classOperation;      // 80: first word is the class-operation function
  void* classContext;         // 88
  uint8_t pad96[32];
  int32_t mask;               // 128
  int32_t pad132;
};
static_assert(offsetof(WybClassRecord, parent) == 8 && offsetof(WybClassRecord, methods) == 16);
static_assert(offsetof(WybClassRecord, classOperation) == 80 && offsetof(WybClassRecord, classContext) == 88);
static_assert(offsetof(WybClassRecord, mask) == 128);

struct WybObject {
  WybClassRecord* classRecord;
};

// One method argument: id, value type and a 16-byte value laid out by type.
struct WybAttribute {
  uint16_t id;                // 0
  uint16_t type;              // 2
  uint8_t unused[4];          // 4
  union {
    char character;           // type 1
    int32_t int32;            // type 3
    int64_t count;            // type 4
    double real;              // type 5
    void* object;             // types 6, 9, 11, 12, 66, 67
    void* buffer;             // type 17
    struct {
      uint16_t pad0;
      uint16_t length;        // 10: text length or list count
      uint32_t pad4;
      const void* data;       // 16: characters or object list
    } text;                   // types 20, 27
    struct {
      int32_t pad;
      int32_t value;          // 12
    } boolean;                // type 13
    uint8_t raw[16];
  } value;                    // 8
};
static_assert(sizeof(WybAttribute) == 24);
static_assert(offsetof(WybAttribute, value) == 8);

enum WybValueType : uint16_t {
  kWybChar = 1, kWybInt32 = 3, kWybCount = 4, kWybDouble = 5, kWybLabels = 6, kWybInt32Ref = 9, kWybMatrix = 11,
  kWybObjectRef = 12, kWybBoolean = 13, kWybBuffer = 17, kWybText = 20, kWybObjectList = 27, kWybHostString = 66,
  kWybReturnedObject = 67,
};

using WybMethodFn = int32_t (*)(WybObject* object, void* entryContext, int64_t methodContext, int64_t count,
                                WybAttribute* attributes);
using WybClassOperationFn = int32_t (*)(WybObject* object, void* context, int32_t operation, int64_t, int64_t);

inline constexpr int32_t kWybReleaseObject = 4;
inline constexpr int32_t kWybReadAttributes = 2;

HostStatus wybMethodCall(WybObject* object, WybClassRecord* classRecord, int32_t method, int32_t count,
                         WybAttribute* attributes);
int wybCheckStatus(HostStatus status);
// Calls the object's class operation (4 release, 2 read attributes); a failure goes to wybCheckStatus.
HostStatus wybClassOperation(WybObject* object, int32_t operation);
// Reads class-level attributes of an object into the records (class operation 2); a failure
// goes to wybCheckStatus.
HostStatus wybAttributesGet(WybObject* object, int32_t count, WybAttribute* attributes);

}  // namespace qtx
