// The module's seam with its host: the records that cross between a procedure module and
// the host that loads it. Layouts here are read by both sides, so their byte positions are
// fixed and checked.
#pragma once

#include <cstddef>
#include <cstdint>

#define QTX_SHARED_TYPE __attribute__((visibility("default")))

namespace qtx {

using HostStatus = int32_t;

// Statuses the modules test or return.
inline constexpr HostStatus kStatusOk = 0;
inline constexpr HostStatus kStatusOutOfMemory = static_cast<HostStatus>(0x80000803u);
inline constexpr HostStatus kStatusBadObject = static_cast<HostStatus>(0x80000805u);
inline constexpr HostStatus kStatusMethodNotFound = static_cast<HostStatus>(0x80008001u);
inline constexpr HostStatus kStatusItemNotFound = static_cast<HostStatus>(0x80008026u);
inline constexpr HostStatus kStatusVariableNotFound = static_cast<HostStatus>(0x8001f82du);
inline constexpr HostStatus kStatusEntryNotFound = static_cast<HostStatus>(0x8001c006u);
inline constexpr HostStatus kStatusCatalogLocked = static_cast<HostStatus>(0x8041c017u);
inline constexpr HostStatus kStatusCatalogNotFound = static_cast<HostStatus>(0x8041c002u);
inline constexpr HostStatus kStatusCatalogFailure = static_cast<HostStatus>(0x80403808u);
inline constexpr HostStatus kStatusXmlStop = static_cast<HostStatus>(0x803fc064u);
inline constexpr HostStatus kStatusInterrupt = static_cast<HostStatus>(0x80003036u);
inline constexpr HostStatus kStatusInterrupt2 = static_cast<HostStatus>(0x8000301fu);
inline constexpr HostStatus kStatusUnfilledSlot = static_cast<HostStatus>(0x80000806u);
// A stream read whose status masked with 0x803fffff equals 0x801 has reached the end of file.
inline constexpr uint32_t kStatusEndOfFileMask = 0x803fffffu;
inline constexpr uint32_t kStatusEndOfFile = 0x801u;
inline bool statusIsEndOfFile(HostStatus s) { return (static_cast<uint32_t>(s) & kStatusEndOfFileMask) == kStatusEndOfFile; }

// Procedure return codes.
enum RunCode : int32_t {
  kRunOk = 0,
  kRunStatementsRejected = 1,
  kRunVariableSetupRefused = 4,
  kRunOutputFailed = 120,
  kRunErrorStop = 1012,
  kRunOutOfMemory = 1016,
  kRunEngineStop = 1020,
  kRunStatementErrors = 2000,
  kRunInternalError = 9999,
};

// Pool flags the modules pass; every block comes back zero-filled whatever the flags.
inline constexpr uint32_t kPoolFlagsWork = 0x2002;
inline constexpr uint32_t kPoolFlagsWork4 = 0x2004;
inline constexpr uint32_t kPoolFlagsZero = 0x2006;
inline constexpr uint32_t kPoolFlagsRunState = 0x3006;

// A host memory pool: its first two words are its operations, and it takes itself first.
struct HostPool {
  void* (*alloc)(HostPool* pool, int64_t bytes, uint32_t flags);
  void (*free)(HostPool* pool, void* block, int64_t size, int32_t four);
};
static_assert(offsetof(HostPool, alloc) == 0 && offsetof(HostPool, free) == 8);

inline void* hostPoolAlloc(HostPool* pool, int64_t bytes, uint32_t flags) { return pool->alloc(pool, bytes, flags); }
inline void hostPoolFree(HostPool* pool, void* block, int64_t size = -1) { pool->free(pool, block, size, 4); }
namespace pool {
// count zero-filled Ts (room for one when count is not positive), or nullptr.
template <typename T>
T* take(HostPool* pool, int64_t count) {
  return static_cast<T*>(hostPoolAlloc(pool, (count > 0 ? count : 1) * static_cast<int64_t>(sizeof(T)), kPoolFlagsZero));
}
}  // namespace pool
// Out-of-line form with 32-bit size and flags, widened with sign.
void* hostPoolAllocCall(HostPool* pool, int32_t bytes, int32_t flags);

// A handle under which the host calls a module function.
using HostCallable = void*;

// A service table is an array of entry points indexed by slot.
using HostServiceEntry = void*;
using HostServiceTable = HostServiceEntry*;

inline constexpr int kServiceTableCount = 340;  // table numbers 0..339
inline constexpr int kServiceSlotCount = 512;   // slots 0..511 in every table

// The ProcedureInstance: the module reads its instance handle at 272 and follows the
// chain 72 -> 80 -> 160 to the parse-control slot; its first word is the default task record.
struct ProcedureInstance {
  void* defaultTask;          // 0
  uint8_t pad8[64];           // 8
  void* record72;             // 72: record whose word at 80 leads on
  uint8_t pad80[192];         // 80
  void* instanceHandle;       // 272
  uint8_t pad280[24];         // 280
};
static_assert(offsetof(ProcedureInstance, record72) == 72);
static_assert(offsetof(ProcedureInstance, instanceHandle) == 272);

// The record at byte 72 of the ProcedureInstance and the one it points to at 80.
struct ProcedureRecord72 {
  uint8_t pad[80];
  void* record80;             // 80
  uint8_t pad88[8];
};
struct ProcedureRecord80 {
  uint8_t pad[160];
  void* parseControl;         // 160
  uint8_t pad168[8];
};
static_assert(offsetof(ProcedureRecord72, record80) == 80);
static_assert(offsetof(ProcedureRecord80, parseControl) == 160);

// Instance handle: an array of words; word 6 + page points to a page of session item values.
inline constexpr int kInstanceHandleWords = 6;
inline constexpr int kSessionItemPages = 16;
inline constexpr int kSessionItemsPerPage = 256;
inline void* sessionItemValue(void* instanceHandle, uint32_t itemId) {
  void** words = static_cast<void**>(instanceHandle);
  void** page = static_cast<void**>(words[kInstanceHandleWords + (itemId >> 16)]);
  return page ? page[itemId & 0xffff] : nullptr;
}

struct HostExtensionLoader;
struct HostExtensionServices;

// The host's context handed to vuv_main.
struct HostContext {
  HostServiceTable* tables;           // 0: indexed by table number
  uint8_t* tablesInUse;               // 8: byte T set to 1 before every call through table T
  uint8_t pad16[16];                  // 16
  ProcedureInstance* procedureInstance;  // 32
  HostPool* defaultPool;              // 40
  const uint8_t* upcaseTable;         // 48
  uint8_t pad56[8];                   // 56
  const uint8_t* charClassTable;      // 64: 4 digit, bits of 3 letter
  uint8_t pad72[32];                  // 72
  void* localeRecord;                 // 104
  uint8_t pad112[40];                 // 112
  HostPool* longLivedPool;            // 152
  uint8_t pad160[104];                // 160
  void* hostObject;                   // 264
  uint8_t pad272[176];                // 272
  void* currentTask;                  // 448: record whose first word is the current task, or null
  uint8_t pad456[200];                // 456
  HostExtensionLoader* extensionLoader;  // 656
  uint8_t pad664[8];                  // 664
};
static_assert(offsetof(HostContext, tables) == 0);
static_assert(offsetof(HostContext, tablesInUse) == 8);
static_assert(offsetof(HostContext, procedureInstance) == 32);
static_assert(offsetof(HostContext, defaultPool) == 40);
static_assert(offsetof(HostContext, upcaseTable) == 48);
static_assert(offsetof(HostContext, charClassTable) == 64);
static_assert(offsetof(HostContext, localeRecord) == 104);
static_assert(offsetof(HostContext, longLivedPool) == 152);
static_assert(offsetof(HostContext, hostObject) == 264);
static_assert(offsetof(HostContext, currentTask) == 448);
static_assert(offsetof(HostContext, extensionLoader) == 656);

// Character classes in charClassTable.
inline constexpr uint8_t kCharDigit = 4;
inline constexpr uint8_t kCharLetterBits = 3;

// The module's record of an open host data set (656 bytes in the run states; the owner
// uses the bytes not named here).
struct DataSetRecord {
  void* object;               // 0: host data set object
  uint8_t pad8[16];           // 8
  void* currentRow;           // 24: filled by the host's next-row routine
  int32_t firstObservation;   // 32: first observation when reading in mode 4
  uint8_t pad36[8];           // 36
  int32_t flags;              // 44: module sets 0x40 before each read
  int32_t mode;               // 48: 3 all rows, 4 from firstObservation, 11 before next-row
  uint8_t pad52[28];          // 52
  void* list;                 // 80: ReadList or WriteList
  uint8_t owner[568];         // 88: the owner's own bytes
};
static_assert(sizeof(DataSetRecord) == 656);
static_assert(offsetof(DataSetRecord, currentRow) == 24);
static_assert(offsetof(DataSetRecord, firstObservation) == 32);
static_assert(offsetof(DataSetRecord, flags) == 44);
static_assert(offsetof(DataSetRecord, mode) == 48);
static_assert(offsetof(DataSetRecord, list) == 80);

inline constexpr int32_t kReadFlagCount = 0x40;
inline constexpr int32_t kReadModeAll = 3;
inline constexpr int32_t kReadModeFrom = 4;
inline constexpr int32_t kReadModeNext = 11;

// Fields of the host data set object that the module reads or writes.
struct HostDataSetHeader {
  uint8_t pad0[24];
  void** nextRowDescriptor;   // 24: first word is the next-row routine (DataSetRecord*) -> status
  void* currentRow;           // 32
  int32_t lastStatus;         // 40
  uint8_t pad44[4];
  void* cursorRow;            // 48: row left by hostCursorNext
  uint8_t pad56[12];
  uint8_t flags;              // 68: 1 no next-row routine, 2 examine every status
  uint8_t pad69[3];
  int64_t readCount;          // 72
};
static_assert(offsetof(HostDataSetHeader, nextRowDescriptor) == 24);
static_assert(offsetof(HostDataSetHeader, currentRow) == 32);
static_assert(offsetof(HostDataSetHeader, lastStatus) == 40);
static_assert(offsetof(HostDataSetHeader, cursorRow) == 48);
static_assert(offsetof(HostDataSetHeader, flags) == 68);
static_assert(offsetof(HostDataSetHeader, readCount) == 72);
inline constexpr uint8_t kDataSetNoNextRow = 1;
inline constexpr uint8_t kDataSetExamineStatus = 2;

// Leading fields of ReadList and WriteList objects (a list may offer its own transfer).
struct HostListHeader {
  uint8_t pad0[16];
  void* source16;             // 16: record whose pointer at 32 is the transfer source
  void* record24;             // 24: (write list) record whose pointer at 32 goes to byte 56
  void** transferDescriptor;  // 32: first word is the transfer routine
  void* field40;              // 40
  void* field48;              // 48
  void* field56;              // 56
  uint8_t flags;              // 64: read list bit 1, write list bit 2: offers its own transfer
};
static_assert(offsetof(HostListHeader, transferDescriptor) == 32);
static_assert(offsetof(HostListHeader, flags) == 64);

// A host record describing one variable.
struct VariableDescriptor {
  uint8_t pad0[12];
  int32_t formatIndicator;    // 12: positive when the variable has a format
  uint8_t pad16[20];
  int32_t length;             // 36: 8 numeric, else character length
  int32_t zero40;             // 40
  uint16_t nameLength;        // 44
  uint16_t labelLength;       // 46
  uint8_t type;               // 48: 1 numeric, 2 character
  uint8_t pad49[3];
  int32_t formatWidth;        // 52
  uint8_t pad56[16];
  const char* name;           // 72
  const char* label;          // 80
  uint8_t pad88[48];
  int32_t formatIndicator2;   // 136
  uint8_t pad140[20];
};
static_assert(offsetof(VariableDescriptor, formatIndicator) == 12);
static_assert(offsetof(VariableDescriptor, length) == 36);
static_assert(offsetof(VariableDescriptor, nameLength) == 44);
static_assert(offsetof(VariableDescriptor, labelLength) == 46);
static_assert(offsetof(VariableDescriptor, type) == 48);
static_assert(offsetof(VariableDescriptor, formatWidth) == 52);
static_assert(offsetof(VariableDescriptor, name) == 72);
static_assert(offsetof(VariableDescriptor, label) == 80);
static_assert(offsetof(VariableDescriptor, formatIndicator2) == 136);
inline constexpr uint8_t kVarNumeric = 1;
inline constexpr uint8_t kVarCharacter = 2;

// Options of hostFileOpen: 40 bytes, 22545 at 0, 2 at 4, size at 8, 49 at 24.
struct FileOpenOptions {
  int32_t magic = 22545;
  int32_t two = 2;
  int64_t size = 0;
  int64_t zero16 = 0;
  int32_t fortyNine = 49;
  int32_t zero28 = 0;
  int64_t zero32 = 0;
};
static_assert(sizeof(FileOpenOptions) == 40);
static_assert(offsetof(FileOpenOptions, size) == 8);
static_assert(offsetof(FileOpenOptions, fortyNine) == 24);

// hostFileInfoGet's 64-byte record: the size is the double at 32.
struct FileInfoRecord {
  uint8_t pad0[32];
  double size;
  uint8_t pad40[24];
};
static_assert(sizeof(FileInfoRecord) == 64 && offsetof(FileInfoRecord, size) == 32);

// The stream that hostFileOpen hands back is read whole by its own read operation.
using StreamReadOp = int32_t (*)(void* stream, const void** data, int64_t* count, uint8_t* flag);
struct HostFileStream {
  uint8_t pad0[32];
  void* inner;                // 32: passed in place of the stream to the operation at 40
  void** innerOps;            // 40: its entry at byte 8 is the read operation
  uint8_t pad48[48];
  void** ops;                 // 96: when set, its entry at byte 40 is the read operation
};
static_assert(offsetof(HostFileStream, inner) == 32);
static_assert(offsetof(HostFileStream, innerOps) == 40);
static_assert(offsetof(HostFileStream, ops) == 96);

// A name stored as a 16-bit length followed by its characters.
struct Name32 {
  uint16_t length;
  char text[32];
};

// The record the host hands to the step's interrupt handler; the handler may set the status.
struct HostInterruptEvent {
  int32_t status;             // 0
  int32_t kind;               // 4: 1 user interrupt, 2 floating-point exception
};
inline constexpr int32_t kInterruptUser = 1;
inline constexpr int32_t kInterruptFloatingPoint = 2;
using HostInterruptHandler = int32_t (*)(HostInterruptEvent* event);

// A step stop and a per-series recovery jump are C++ exceptions. They cross from the host
// into the module (and back) through a dlopen'ed library, so they carry default visibility.
struct QTX_SHARED_TYPE StepStop {
  int32_t runCode;
};
struct QTX_SHARED_TYPE RecoveryJump {
  int32_t condition;
};
// A floating-point trap raised while a fit guard is armed (hostFitGuard): it ends that fit
// alone. condition is the trap's: 0x80000811 overflow, 0x80000812 division by zero,
// 0x80000813 invalid operation, else 0x80000810.
struct QTX_SHARED_TYPE FloatingPointTrapped {
  int32_t condition;
};

}  // namespace qtx
