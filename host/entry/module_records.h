// The records a module hands to its host when it is loaded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtx {

// Fixed binary layouts through which a module describes itself to its host, with compile-time
// checks on their sizes and offsets. The image record leads to the module descriptors through a
// pointer list, and a descriptor leads to the procedure through its entry pointer. Moving or
// resizing a field breaks the layout that the checks pin down.
struct ModuleDescriptor {
  uint32_t marker;            // 0: 0xffff0000
  uint32_t a1024;             // 4
  uint32_t b1024;             // 8
  char name[8];               // 12: exactly 8 characters, no terminator
  uint32_t zero;              // 20
  void* procedureEntry;       // 24
  uint32_t three;             // 32
  uint32_t number9683;        // 36
  uint32_t moduleNumber;      // 40
  uint32_t fifteen;           // 44
};
// The name ends at 12 + 8 = 20 and the word after it at 24, so the pointer is aligned without
// padding; the total of 48 requires 8-byte pointers.
static_assert(sizeof(ModuleDescriptor) == 48);
static_assert(offsetof(ModuleDescriptor, name) == 12 && offsetof(ModuleDescriptor, procedureEntry) == 24);
static_assert(offsetof(ModuleDescriptor, moduleNumber) == 40 && offsetof(ModuleDescriptor, fifteen) == 44);

struct ImageInformation {
  char marker[24];            // 0: "ZUN_Image_Information="
  uint32_t magic;             // 24: 0xb0bdebed
  uint32_t eight;             // 28
  char shortRelease[6];       // 32
  char fullRelease[20];       // 38
  char buildDate[30];         // 58
  const ModuleDescriptor* const* descriptorList;  // 88: the list at 112
  const char* notice;         // 96
  char level[8];              // 104: "001"
  const ModuleDescriptor* descriptors[2];         // 112
};
static_assert(sizeof(ImageInformation) == 128);
static_assert(offsetof(ImageInformation, magic) == 24 && offsetof(ImageInformation, shortRelease) == 32);
static_assert(offsetof(ImageInformation, fullRelease) == 38 && offsetof(ImageInformation, buildDate) == 58);
static_assert(offsetof(ImageInformation, descriptorList) == 88 && offsetof(ImageInformation, notice) == 96);
static_assert(offsetof(ImageInformation, level) == 104 && offsetof(ImageInformation, descriptors) == 112);

// Nothing in the slot tells which member was written, so writer and reader must agree on it
// beforehand.
union VersionSlot {
  const char* text;
  uint64_t number;
};
struct VersionRecord {
  VersionSlot slots[26];
};
static_assert(sizeof(VersionRecord) == 208);

// Exports of a procedure module.
using VuvMainFn = void* (*)(void* context, void* moduleData);
using Qkvercn1Fn = int (*)(void* record);
using ProcedureEntryFn = int32_t (*)(void*, void*, void*, void*);

}  // namespace qtx
