// Records the module and the host exchange around data sets, libraries and utility files,
// beyond the ones in context.h. Both sides include this header; fields the module reads or
// writes sit at fixed byte positions, checked below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/context.h"

namespace qtx {

// The host's member-name record: it names a data set to hostDataSetOpen, a utility file to
// hostUtilityFileCreate, and a data set in messages. Texts are blank-padded, not terminated.
struct HostMemberName {
  char libref[8];             // 0: library name, blank-padded (all blanks: WORK)
  uint8_t pad8[24];           // 8
  uint16_t memberLength;      // 32
  char member[32];            // 34: member name, blank-padded
  char memberType[8];         // 66: "DATA   " and a NUL, or "UTILITY "
  uint8_t pad74[6];           // 74
  int32_t openMode;           // 80: kOpenRead, kOpenWrite, or the utility flags 0x84000008
  int32_t word84;             // 84: -1 from the module
  int32_t word88;             // 88: 1 from the module
  uint8_t pad92[4];           // 92
};
static_assert(offsetof(HostMemberName, libref) == 0);
static_assert(offsetof(HostMemberName, memberLength) == 32);
static_assert(offsetof(HostMemberName, member) == 34);
static_assert(offsetof(HostMemberName, memberType) == 66);
static_assert(offsetof(HostMemberName, openMode) == 80);
static_assert(offsetof(HostMemberName, word84) == 84);
static_assert(offsetof(HostMemberName, word88) == 88);
static_assert(sizeof(HostMemberName) == 96);

// Open modes of hostDataSetOpen.
inline constexpr int32_t kOpenRead = 0x4000001;
inline constexpr int32_t kOpenWrite = 0x4000002;  // a new data set replaces the member when closed
inline constexpr int32_t kUtilityFileFlags = static_cast<int32_t>(0x84000008u);

// Fills a member-name record for a data set; the caller zero-fills it first or not at all.
inline void hostMemberNameSet(HostMemberName* r, const char* libref, size_t librefLength, const char* member,
                              size_t memberLength, int32_t openMode) {
  std::memset(r, 0, sizeof *r);
  std::memset(r->libref, ' ', sizeof r->libref);
  std::memcpy(r->libref, libref, librefLength < 8 ? librefLength : 8);
  std::memset(r->member, ' ', sizeof r->member);
  size_t n = memberLength < 32 ? memberLength : 32;
  std::memcpy(r->member, member, n);
  r->memberLength = static_cast<uint16_t>(n);
  std::memcpy(r->memberType, "DATA   ", 8);
  r->openMode = openMode;
  r->word84 = -1;
  r->word88 = 1;
}

// Codes of hostDataSetAttrGet and what the buffer receives.
inline constexpr int32_t kAttrCountKnown = 2;     // int32: observation count (-1 when unknown)
inline constexpr int32_t kAttrCount = 3;          // int32: observation count (-1 when unknown)
inline constexpr int32_t kAttrLibrary = 11;       // char[8]: library name, blank-padded
inline constexpr int32_t kAttrMember = 12;        // Name32: member name
inline constexpr int32_t kAttrLabel = 14;         // HostLabelText: the data set label
inline constexpr int32_t kAttrObsNumbers = 17;    // int32: 1, hostDataSetQuery gives observation numbers
inline constexpr int32_t kAttrSetLabel = 22;      // reads a HostLabelText: sets an output data set's label
inline constexpr int32_t kAttrSequential = 23;    // int32: 1, rows are read in order
inline constexpr int32_t kAttrView = 35;          // int32: 0, a stored data set
inline constexpr int32_t kAttrDescription = 81;   // HostLabelText: "LIBRARY.MEMBER"

// A text of a 16-bit length and up to 256 characters (blank-padded).
struct HostLabelText {
  uint16_t length;
  char text[256];
};
static_assert(offsetof(HostLabelText, text) == 2);

// hostDataSetPosition codes.
inline constexpr int32_t kPositionGroupStart = 66;  // 'B': before the first row of the current BY group
inline constexpr int32_t kPositionRestart = 70;     // before the first row of the data set, BY state cleared

// Cursor modes of hostCursorStart (DataSetRecord.mode).
inline constexpr int32_t kCursorFromStart = 3;   // rows from the start (of the current BY group)
inline constexpr int32_t kCursorFromObs = 4;     // from the observation DataSetRecord.firstObservation (1-based)
inline constexpr int32_t kCursorLastRow = 5;     // the next row read is the last one (of the current BY group)

// hostCursorNext and hostCursorStatus: a positive 0x801 says there is no further row.
inline constexpr int32_t kStatusNoMoreRows = 0x801;

// hostDataSetQuery's request.
struct HostDataSetQuery {
  void* dataSet;              // 0
  uint8_t pad8[8];            // 8
  void* work;                 // 16
  uint8_t pad24[8];           // 24
  int32_t answer;             // 32: kind 7: observation number of the current row
  uint8_t pad36[12];          // 36
  int32_t kind;               // 48
  uint8_t pad52[12];          // 52
};
static_assert(offsetof(HostDataSetQuery, work) == 16);
static_assert(offsetof(HostDataSetQuery, answer) == 32);
static_assert(offsetof(HostDataSetQuery, kind) == 48);
inline constexpr int32_t kQueryObservation = 7;

// hostByVariablesGet's last argument.
inline constexpr int32_t kByVariablesCode = 85;

// hostLibrefCheck's record: the name on entry, the library's folder on success.
struct HostLibrefRequest {
  char name[8];               // 0: blank-padded library name
  uint16_t nameLength;        // 8: 0 means: the 8 characters less trailing blanks
  uint8_t pad10[6];           // 10
  const char* path;           // 16: out: the library's folder (owned by the host)
  int32_t pathLength;         // 24: out
  int32_t readOnly;           // 28: out: 1 when the library may not be written
};
static_assert(offsetof(HostLibrefRequest, nameLength) == 8);
static_assert(offsetof(HostLibrefRequest, path) == 16);
static_assert(offsetof(HostLibrefRequest, pathLength) == 24);

// File references are named by 8 blank-padded characters: the first argument of
// hostFileRefAssign, hostFileRefClear and hostFileRefProbe points to them. A path given to
// hostFileRefAssign is a folder the host handed out (hostLibrefCheck, the WORK folder),
// backslashes (or a slash), and a file name; or a file name alone, taken in WORK.
inline constexpr int32_t kStatusFileNotFound = static_cast<int32_t>(0x80001011u);  // no such file or reference
inline constexpr int32_t kStatusBadPath = static_cast<int32_t>(0x80001019u);       // malformed, or outside the host's folders
inline constexpr int32_t kFileRefNoFile = 4102;  // hostFileRefProbe: no file exists under the reference

// Display format fields of a VariableDescriptor beyond the width at 52, kept in bytes that
// context.h leaves unnamed. hostVariableInfoGet fills them; a module that defines an output
// variable with a format sets them (the name need not be terminated). The host puts the id of
// the variable's format (as hostFormatLookup gives it) into both format indicators, 12 and
// 136, and 0 when the variable has no format the host knows.
inline constexpr size_t kVarFormatName = 56;          // const char*
inline constexpr size_t kVarFormatNameLength = 64;    // uint16_t
inline constexpr size_t kVarFormatDecimals = 66;      // int16_t
inline constexpr size_t kVarInformatName = 88;        // const char*
inline constexpr size_t kVarInformatNameLength = 96;  // uint16_t
inline constexpr size_t kVarInformatWidth = 98;       // int16_t
inline constexpr size_t kVarInformatDecimals = 100;   // int16_t
static_assert(kVarFormatName >= offsetof(VariableDescriptor, formatWidth) + 4 &&
              kVarFormatDecimals + 2 <= offsetof(VariableDescriptor, name));
static_assert(kVarInformatName >= offsetof(VariableDescriptor, label) + 8 &&
              kVarInformatDecimals + 2 <= offsetof(VariableDescriptor, formatIndicator2));

template <class T>
inline T variableField(const VariableDescriptor* d, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(d) + offset, sizeof v);
  return v;
}
template <class T>
inline void setVariableField(VariableDescriptor* d, size_t offset, T v) {
  std::memcpy(reinterpret_cast<uint8_t*>(d) + offset, &v, sizeof v);
}

// Sets a descriptor's display format: name, width and decimals (a width of 0: the format's own).
inline void variableFormatSet(VariableDescriptor* d, const char* name, uint16_t length, int32_t width,
                              int16_t decimals) {
  setVariableField<const char*>(d, kVarFormatName, name);
  setVariableField<uint16_t>(d, kVarFormatNameLength, length);
  setVariableField<int16_t>(d, kVarFormatDecimals, decimals);
  d->formatWidth = width;
}
inline const char* variableFormatName(const VariableDescriptor* d, uint16_t* length) {
  *length = variableField<uint16_t>(d, kVarFormatNameLength);
  return variableField<const char*>(d, kVarFormatName);
}

// What ztsDataSetAttributes reads into a DataSetRecord, in the record's owner bytes.
struct ZtsDataSetNames {
  char library[8];            // attribute 11: library name, blank-padded
  Name32 member;              // attribute 12: member name
  HostLabelText label;        // attribute 14: data set label
  HostLabelText description;  // attribute 81: "LIBRARY.MEMBER"
};
inline constexpr size_t kDataSetNamesOffset = 88;
static_assert(kDataSetNamesOffset + sizeof(ZtsDataSetNames) <= sizeof(DataSetRecord));
inline ZtsDataSetNames* dataSetNames(DataSetRecord* r) {
  return reinterpret_cast<ZtsDataSetNames*>(reinterpret_cast<uint8_t*>(r) + kDataSetNamesOffset);
}
inline const ZtsDataSetNames* dataSetNames(const DataSetRecord* r) {
  return reinterpret_cast<const ZtsDataSetNames*>(reinterpret_cast<const uint8_t*>(r) + kDataSetNamesOffset);
}

}  // namespace qtx
