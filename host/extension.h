// Host extensions, their loader and the services object given to every load. Host objects
// carry their operations in their leading words and take themselves as first argument.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "host/context.h"

namespace qtx {

struct HostWaitObject;

// A wait list holds wait records; each record's wait object is signalled when its work is done.
struct HostWaitRecord {
  HostWaitObject* object;
  HostWaitRecord* next;
  uint8_t reserved[16];
};
struct HostWaitList {
  HostWaitRecord* first;
  uint8_t reserved[8];
};

struct HostWaitObject {
  void* word0;
  void* word1;
  void (*release)(HostWaitObject* self);   // word 2
  void (*signal)(HostWaitObject* self);    // word 3: called by whoever finishes the work
};

struct HostExtensionServices {
  void* word0;
  void* word1;
  void (*release)(HostExtensionServices* self);  // word 2
  void* word3to6[4];
  int32_t (*vaCall)(HostExtensionServices* self, int64_t a, int32_t b, va_list args);  // word 7
  void* word8to13[6];
  int32_t validMark;                              // byte 112: 0x66666666 while valid
  int32_t pad116;
  int32_t (*lastFailure)(HostExtensionServices* self, int32_t* status);  // word 15
};
static_assert(offsetof(HostExtensionServices, release) == 16);
static_assert(offsetof(HostExtensionServices, vaCall) == 56);
static_assert(offsetof(HostExtensionServices, validMark) == 112);
static_assert(offsetof(HostExtensionServices, lastFailure) == 120);
inline constexpr int32_t kExtensionServicesValid = 0x66666666;

// Every extension object starts with these words; word 2 releases it.
struct HostExtensionObject {
  void* word0;
  void* word1;
  void (*release)(HostExtensionObject* self);  // word 2
};

struct HostExtensionLoader {
  void* word0;
  void* word1;
  HostWaitObject* (*makeWait)(HostExtensionLoader* self, HostWaitRecord* record, int64_t, int64_t);  // word 2
  void* word3to8[6];
  HostExtensionObject* (*load)(HostExtensionLoader* self, const char16_t* name, int64_t length,
                               HostExtensionServices* services);  // word 9
  void* word10to13[4];
  int32_t (*readOption)(HostExtensionLoader* self, const char16_t* name, int64_t length, int32_t kind,
                        void* value, int64_t* size);  // word 14
};
static_assert(offsetof(HostExtensionLoader, makeWait) == 16);
static_assert(offsetof(HostExtensionLoader, load) == 72);
static_assert(offsetof(HostExtensionLoader, readOption) == 112);

// The module's extension cache: one load per name for the whole session.
HostStatus hostExtensionGet(const char16_t* name, int64_t length, HostExtensionObject** extension);
void hostExtensionCacheFree(void* instanceHandle, uint32_t itemId);
int hostObjectVaCall(HostExtensionServices* services, int a, int b, ...);

}  // namespace qtx
