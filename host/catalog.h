// Records exchanged with the host's catalog services. A catalog is a named collection of
// entries; each entry has a name, a member type, an 18-byte tag, a description and its bytes.
// The module fills these records (zero-filled first) and the host reads them, so their byte
// layout is fixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qtx {

// Catalog open modes.
inline constexpr int32_t kCatalogOpenRead = 1;
inline constexpr int32_t kCatalogOpenUpdate = 2;
inline constexpr int32_t kCatalogOpenCreate = 8;  // update, creating the catalog when absent
// As kCatalogOpenCreate, and the folder must take new files: a step that stores into the
// catalog for every series learns before the first one that it cannot (told once, naming
// the folder and the cause).
inline constexpr int32_t kCatalogOpenCreateWritable = 24;

// Entry open modes.
inline constexpr int32_t kEntryOpenRead = 1;
inline constexpr int32_t kEntryOpenWrite = 2;
// Claims a name for a new entry: the host creates the entry empty, atomically across
// processes, and answers kStatusEntryExists when something already has the name. A claimed
// entry is filled by a later write; one never written is removed when the step ends.
inline constexpr int32_t kEntryOpenClaim = 3;
inline constexpr int32_t kStatusEntryExists = static_cast<int32_t>(0x8001c007u);

// Entry attribute codes of hostCatalogEntryAttrGet.
inline constexpr int32_t kEntryAttrDescription = 5;  // value: CatalogDescription
inline constexpr int32_t kEntryAttrSize = 11;        // value: int32 size in bytes
inline constexpr int32_t kEntryAttrLength = 12;      // value: int32 size in bytes

inline constexpr int kCatalogTagLength = 18;
inline constexpr int kCatalogDescriptionWidth = 256;

// The names of a catalog to open (hostCatalogOpen); the catalog comes back through the
// service's second argument.
struct CatalogOpenRequest {
  char library[8];            // 0: blank-padded
  uint16_t nameLength;        // 8
  char name[32];              // 10
  uint8_t pad42[270];
  int32_t mode;               // 312
  uint8_t pad316[52];
};
static_assert(sizeof(CatalogOpenRequest) == 368);
static_assert(offsetof(CatalogOpenRequest, nameLength) == 8 && offsetof(CatalogOpenRequest, name) == 10);
static_assert(offsetof(CatalogOpenRequest, mode) == 312);

// An entry of an open catalog (find, open, attributes).
struct CatalogEntryRequest {
  void* catalog;              // 0
  uint16_t nameLength;        // 8
  char name[32];              // 10: blank-padded
  char memberType[8];         // 42: blank-padded, e.g. "XML     "
  uint8_t pad50[52];
  char tag[18];               // 102
  int32_t openMode;           // 120: 1 read, 2 write, 3 claim
  uint16_t descriptionLength; // 124
  char description[256];      // 126: blank-padded
  uint8_t pad382[18];
};
static_assert(sizeof(CatalogEntryRequest) == 400);
static_assert(offsetof(CatalogEntryRequest, nameLength) == 8 && offsetof(CatalogEntryRequest, name) == 10);
static_assert(offsetof(CatalogEntryRequest, memberType) == 42 && offsetof(CatalogEntryRequest, tag) == 102);
static_assert(offsetof(CatalogEntryRequest, openMode) == 120);
static_assert(offsetof(CatalogEntryRequest, descriptionLength) == 124);
static_assert(offsetof(CatalogEntryRequest, description) == 126);

// A read of an open entry (hostCatalogEntryRead); the service also takes the buffer and its
// size as arguments of their own.
struct CatalogReadRequest {
  void* entry;                // 0
  uint8_t pad8[8];
  void* buffer;               // 16
  int32_t bufferSize;         // 24
  int32_t attribute11;        // 28: the entry's attribute 11
  uint8_t pad32[12];
  int32_t five;               // 44: always 5
  uint8_t pad48[16];
};
static_assert(sizeof(CatalogReadRequest) == 64);
static_assert(offsetof(CatalogReadRequest, buffer) == 16 && offsetof(CatalogReadRequest, bufferSize) == 24);
static_assert(offsetof(CatalogReadRequest, attribute11) == 28 && offsetof(CatalogReadRequest, five) == 44);

// One record written to an open entry (hostCatalogEntryWrite). Records are lines: a read
// gives the records back, each ended by a line feed.
struct CatalogWriteRequest {
  const char* text;           // 0
  int32_t length;             // 8
  int16_t code186;            // 12: always 186
  uint8_t pad14[18];
};
static_assert(sizeof(CatalogWriteRequest) == 32);
static_assert(offsetof(CatalogWriteRequest, length) == 8 && offsetof(CatalogWriteRequest, code186) == 12);

// The value of attribute 5: the entry's description.
struct CatalogDescription {
  uint16_t length;
  char text[256];
};

}  // namespace qtx
