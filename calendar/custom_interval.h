// Custom intervals: intervals whose periods are rows of a data set named in the INTERVALDS
// option. The session keeps the registered (name, data set) pairs and the loaded tables in
// the host extension "qkecintc"; this header fixes the objects both sides read.
#pragma once

#include <cstdint>

#include "calendar/interval.h"
#include "host/context.h"
#include "host/extension.h"

namespace qtx {

// A loaded table of a custom interval, reached through its handle. Its release drops the
// caller's use of it; the manager keeps it for the session.
struct CustomIntervalTable {
  int32_t (*release)(CustomIntervalTable* self);
  int32_t count;
  int32_t pad12;
  double* begin;   // count BEGIN values in row order
  double* end;     // count END values, or null without END
  double* season;  // count SEASON values, or null without SEASON
};

// Column bits of a table request and a row request.
inline constexpr int32_t kCustomColumnEnd = 1;
inline constexpr int32_t kCustomColumnSeason = 2;

struct CustomTableRequest {
  int32_t columns;
  int32_t rowCount;
  const char16_t* libref;
  int32_t librefLength;
  const char16_t* member;
  int32_t memberLength;
  const char16_t* format;       // display format of BEGIN, or null
  int32_t formatLength;
  int32_t formatWidth;          // -1 with a format without width, 0 without a format
  int32_t formatWidth2;
};

struct CustomRowRequest {
  int32_t columns;   // which of end and season to fill
  int32_t capacity;  // rows the table's arrays take
};

// The row reader the manager calls while loading: 0, or kCustomReadFailed.
using CustomRowReader = int32_t (*)(void* readContext, CustomRowRequest* request, CustomIntervalTable* table);
inline constexpr int32_t kCustomReadFailed = static_cast<int32_t>(0x803FC009u);
inline constexpr int32_t kCustomStatusFailed = static_cast<int32_t>(0x8001C80Bu);
inline constexpr int32_t kCustomStatusNoRows = static_cast<int32_t>(0x8000080Bu);

// The pair findPair fills: buffers of 32, 8 and 32 wide characters.
struct CustomPairBuffers {
  int32_t nameLength;     // preset -1; 0 when the interval is not a custom one
  char16_t name[32];
  int32_t librefLength;
  char16_t libref[8];
  int32_t memberLength;
  char16_t member[32];
};

// The manager the extension makes for a session; its leading words are its operations.
struct CustomIntervalManager {
  void* unused0;
  void* unused1;
  int32_t (*loadTable)(CustomIntervalManager* self, const CustomTableRequest* request, CustomRowReader reader,
                       void* readContext, HostExtensionServices* services);
  void (*release)(CustomIntervalManager* self);
  int32_t (*getTable)(CustomIntervalManager* self, const char16_t* name, int32_t length,
                      CustomIntervalTable** handle);
  int32_t (*registerPair)(CustomIntervalManager* self, const char16_t* name, int32_t nameLength,
                          const char16_t* libref, int32_t librefLength, const char16_t* member,
                          int32_t memberLength);
  int32_t (*findPair)(CustomIntervalManager* self, const char16_t* name, int32_t length, int32_t multiplier,
                      int32_t shiftOffset, CustomPairBuffers* pair, int32_t* outMultiplier, int32_t* outShift);
  int32_t (*lookupName)(CustomIntervalManager* self, const char16_t* name, int32_t length, void* out[6]);
};

// The extension object: word 1 makes a manager, word 2 releases the extension.
struct CustomIntervalExtension {
  void* word0;
  CustomIntervalManager* (*createManager)(CustomIntervalExtension* self, HostExtensionServices* services);
  void (*release)(CustomIntervalExtension* self);
};

// The per-session record held by the session item "_ZQKECINTC_".
struct CustomIntervalSession {
  HostExtensionServices* services;
  CustomIntervalExtension* extension;
  CustomIntervalManager* manager;
  // Intervals whose table could not be loaded (upper case, blank-padded): their message has
  // been issued, later uses fail without repeating it.
  char failed[16][32];
  int32_t failedCount;
  // The INTERVALDS= text whose pairs are registered (a hash and its length): a later OPTIONS
  // statement that changes it registers the names it adds.
  uint64_t optionHash;
  int64_t optionLength;
};

// Reads the next pair of an INTERVALDS text (upper case already); the cursor is null on the
// first call. 0 with a pair; 1 when none is left (the cursor is reset).
int32_t zintIntervaldsToken(const char* text, IntervaldsPair* pair, const char** cursor);
// The destructor of the session item.
void zintCustomSessionDestroy(void* instanceHandle, uint32_t itemId);
// The row reader handed to the extension.
int32_t zintCustomReadRows(void* readContext, CustomRowRequest* request, CustomIntervalTable* table);

// What zintCustomDefaultFormat returns when the interval has no table or its table no format;
// a host failure is returned as the host gave it.
inline constexpr int32_t kCustomFormatNone = -1;

// Bounds of periods of a custom interval. Outputs are missing until set.
CustomPeriodStatus zintCustomLocate(IntervalContext* context, double t, double* number, double* begin, double* end,
                                    double* season);
CustomPeriodStatus zintCustomPeriod(IntervalContext* context, double k, double* begin, double* end, double* season);
CustomPeriodStatus zintCustomPeriodDirect(IntervalContext* context, double k, double* begin, double* end,
                                          double* season);
void zintCustomAdvance(IntervalContext* context, double t, double n, double* begin, double* end, double* season);

}  // namespace qtx
