// Custom interval names and tables: the INTERVALDS option, the per-session connection to the
// extension that keeps registered pairs and loaded tables, and the row reader it calls.
#include "calendar/custom_interval.h"

#include <cstdio>
#include <cstring>

#include "calendar/event_util.h"
#include "host/dataset.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace evtutil;

namespace {

constexpr const char* kItemName = "_ZQKECINTC_";
// The length goes to the host calls beside the name, so the two constants must change together:
// _ZQKECINTC_ has 11 characters, not counting the terminator.
constexpr int32_t kItemNameLength = 11;
constexpr int32_t kMessageSet = 883;

// Brackets, commas and equals signs count the same as blanks, so "(A=LIB.B)" and "A LIB.B" give
// the same two tokens.
bool isDelimiter(char c) { return c == ' ' || c == '(' || c == ')' || c == ',' || c == '='; }

// Widens bytes one for one and returns the number written, cut to the capacity. No terminator is
// added, so callers must carry the length along. A negative length writes nothing and gives 0.
int32_t toWide(const char* text, int32_t length, char16_t* out, int32_t capacity) {
  int32_t n = length < capacity ? length : capacity;
  // The step through uint8_t keeps bytes above 127 from being sign-extended where char is signed:
  // 0xE9 becomes 0x00E9, not 0xFFE9.
  for (int32_t i = 0; i < n; ++i) out[i] = static_cast<char16_t>(static_cast<uint8_t>(text[i]));
  return n < 0 ? 0 : n;
}

// The reverse of toWide, with the same cut and the same lack of a terminator. A character above
// 255 has no single-byte form here and becomes '?'.
int32_t fromWide(const char16_t* text, int32_t length, char* out, int32_t capacity) {
  int32_t n = length < capacity ? length : capacity;
  for (int32_t i = 0; i < n; ++i) out[i] = text[i] < 256 ? static_cast<char>(text[i]) : '?';
  return n < 0 ? 0 : n;
}

// Called once something has already failed, to find out why. A nonzero result of lastFailure
// itself wins, then the status it filled in; if neither says anything, kCustomStatusFailed is
// returned so that the failure does not turn into a success.
int32_t servicesStatus(HostExtensionServices* services) {
  if (!services || services->validMark != kExtensionServicesValid) return kStatusBadObject;
  int32_t status = 0;
  int32_t result = services->lastFailure ? services->lastFailure(services, &status) : 0;
  if (result != 0) return result;
  return status != 0 ? status : kCustomStatusFailed;
}

// Deletes the session item so that its destructor releases what the set-up made.
void dropItem(void* instance) {
  uint32_t id = 0;
  void* word = nullptr;
  if (hostSessionItemFind(instance, 2, kItemName, kItemNameLength, &id, &word) >= 0) {
    int32_t status = hostSessionItemDelete(instance, id);
    if (status < 0) hostStatusReport(status);
  }
}

// The session record when it exists (never made here).
CustomIntervalSession* existingRecord() {
  void* instance = hostInstance();
  uint32_t id = 0;
  void* word = nullptr;
  if (hostSessionItemFind(instance, 2, kItemName, kItemNameLength, &id, &word) < 0) return nullptr;
  return static_cast<CustomIntervalSession*>(sessionItemValue(instance, id));
}

// Builds the fixed 32-byte form in which failed names are stored and compared. "fiscal" becomes
// "FISCAL" followed by 26 blanks, so case does not matter and memcmp over the full width is
// enough. Longer names are cut to 32.
void failedKey(const char* name, int32_t length, char* key) {
  std::memset(key, ' ', 32);
  if (length > 32) length = 32;
  if (length > 0) std::memcpy(key, name, static_cast<size_t>(length));
  upcase(key, 32);
}

// Looks the name up without creating the session record: with no context, no record or an empty
// name the answer is simply false.
bool alreadyFailed(const char* name, int32_t length) {
  CustomIntervalSession* record = hostContext() ? existingRecord() : nullptr;
  if (!record || length <= 0) return false;
  char key[32];
  failedKey(name, length, key);
  for (int32_t i = 0; i < record->failedCount; ++i)
    if (std::memcmp(record->failed[i], key, 32) == 0) return true;
  return false;
}

// Remembers a name so that later uses fail quietly. Nothing is stored for an empty name, a name
// already listed or once the 16 slots are taken; a name left out for lack of room is not
// recognized as a repeat later.
void markFailed(const char* name, int32_t length) {
  CustomIntervalSession* record = existingRecord();
  if (!record || length <= 0 || record->failedCount >= 16 || alreadyFailed(name, length)) return;
  failedKey(name, length, record->failed[record->failedCount++]);
}

// Mixes in one byte at a time, so the order of the characters matters. With length 0 the text is
// never read, which lets registerPairs and sessionRecord pass a null option.
uint64_t textHash(const char* text, size_t length) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<unsigned char>(text[i])) * 1099511628211ull;
  return h;
}

// Registers the pairs of the current INTERVALDS= text whose names are not registered yet (a
// name keeps the data set it was first given, whose table may be loaded already).
int32_t registerPairs(CustomIntervalSession* record) {
  CustomIntervalManager* manager = record->manager;
  const char* option = hostOptionStringGet("INTERVALDS", nullptr);
  const size_t length = option ? std::strlen(option) : 0;
  // The hash and length are stored before any pair is looked at. A text with bad pairs therefore
  // counts as handled, and its messages are not issued again on the next call of sessionRecord
  // unless the option changes.
  record->optionHash = textHash(option, length);
  record->optionLength = static_cast<int64_t>(length);
  if (!option || !*option) return 0;
  // The extra byte together with the zero flag supplies the terminator that the token reader stops
  // on; memcpy below copies the characters alone.
  char* text = static_cast<char*>(hostPoolAlloc(hostContext()->defaultPool, static_cast<int64_t>(length) + 1, kPoolFlagsZero));
  if (!text) return kStatusOutOfMemory;
  std::memcpy(text, option, length);
  upcase(text, static_cast<int32_t>(length));
  IntervaldsPair pair;
  const char* cursor = nullptr;
  int32_t status = 0;
  const char* before = nullptr;
  for (;;) {
    // Keeps the position where this read starts. A failing zintIntervaldsToken resets the cursor
    // to null, so this is the one remaining way to find text left over after the last complete
    // pair.
    before = cursor ? cursor : text;
    if (zintIntervaldsToken(text, &pair, &cursor) != 0) break;
    // The buffers are not terminated, and a libref longer than 8 characters is cut by toWide.
    char16_t name[32], libref[8], member[32];
    int32_t nameLength = toWide(pair.name, pair.nameLength, name, 32);
    int32_t librefLength = toWide(pair.libref, pair.librefLength, libref, 8);
    int32_t memberLength = toWide(pair.member, pair.memberLength, member, 32);
    // A zero result means the name is known already. The null last argument asks for no details,
    // unlike the call in zintCustomLookup.
    if (nameLength > 0 && manager->lookupName && manager->lookupName(manager, name, nameLength, nullptr) == 0)
      continue;
    // A pair that cannot be used is reported once, here; the others still are registered.
    if (nameLength == 0 || memberLength == 0 ||
        manager->registerPair(manager, name, nameLength, libref, librefLength, member, memberLength) != 0) {
      // The message shows the option as the user wrote it, while the name comes from the
      // upper-cased copy.
      hostMessageIssue(MSG883_CUSTOM_INTERVAL_INTERVALDS_OPTION_VALUE, pair.nameLength, pair.name, static_cast<int32_t>(length), option);
      status = kCustomStatusFailed;
    }
  }
  // A last name without its data set.
  while (*before && isDelimiter(*before)) ++before;
  // For "A=LIB.B C" the loop ends with before at " C"; the delimiters are skipped and "C" is
  // reported as a name without a data set. If nothing but delimiters is left, this is the
  // terminator and no message is issued.
  if (*before) {
    int32_t n = 0;
    while (before[n] && !isDelimiter(before[n])) ++n;
    hostMessageIssue(MSG883_CUSTOM_INTERVAL_INTERVALDS_OPTION_VALUE, n, before, static_cast<int32_t>(length), option);
    status = kCustomStatusFailed;
  }
  hostPoolFree(hostContext()->defaultPool, text);
  return status;
}

// The session record, made on first use. Null with the status on failure.
CustomIntervalSession* sessionRecord(int32_t* status) {
  *status = 0;
  void* instance = hostInstance();
  uint32_t id = 0;
  void* word = nullptr;
  // A negative result means there is no usable item. An item that exists but holds a null value
  // also falls through to the set-up below, which then fills that item instead of creating
  // another.
  int32_t found = hostSessionItemFind(instance, 2, kItemName, kItemNameLength, &id, &word);
  if (found >= 0) {
    if (auto* record = static_cast<CustomIntervalSession*>(sessionItemValue(instance, id))) {
      // A later OPTIONS INTERVALDS= may have named further intervals.
      const char* option = hostOptionStringGet("INTERVALDS", nullptr);
      const size_t length = option ? std::strlen(option) : 0;
      // The lengths are compared first, so the hash is computed just when they agree. The result
      // of registerPairs is ignored because bad pairs have had their message and the record
      // remains usable.
      if (static_cast<int64_t>(length) != record->optionLength || textHash(option, length) != record->optionHash)
        registerPairs(record);
      return record;
    }
  }
  // The record must outlast the current step, so it comes from the long-lived pool;
  // zintCustomSessionDestroy gives it back to the same pool.
  HostPool* longLived = hostContext()->longLivedPool;
  auto* record = static_cast<CustomIntervalSession*>(hostPoolAlloc(longLived, sizeof(CustomIntervalSession), kPoolFlagsZero));
  if (!record) {
    *status = kStatusOutOfMemory;
    return nullptr;
  }
  found = hostSessionItemFind(instance, 2, kItemName, kItemNameLength, &id, &word);
  int32_t made;
  // An existing item with a null value gets the new record; otherwise a new item is created with
  // its destructor and then named, since the name is what later lookups search for.
  if (found != kStatusItemNotFound && found >= 0) {
    made = hostSessionItemSet(instance, id, record);
  } else {
    HostCallable destructor = nullptr;
    made = hostCallbackCreate(reinterpret_cast<void*>(&zintCustomSessionDestroy), &destructor, instance, moduleData());
    if (made >= 0) made = hostSessionItemCreate(instance, &id, record, destructor);
    if (made >= 0) made = hostSessionItemName(instance, 1, kItemName, kItemNameLength, id);
  }
  if (made < 0) {
    hostPoolFree(longLived, record);
    *status = made;
    return nullptr;
  }
  // From here on the session item owns the record. The steps depend on each other in order: the
  // services are needed to load the extension, and both are needed to make the manager. The first
  // failure skips the rest.
  int32_t failure = 0;
  record->services = hostExtensionServicesGet();
  if (!record->services) failure = kStatusOutOfMemory;
  if (!failure) {
    HostExtensionLoader* loader = moduleExtensionLoader();
    HostExtensionObject* object = loader ? loader->load(loader, u"qkecintc", 8, record->services) : nullptr;
    record->extension = reinterpret_cast<CustomIntervalExtension*>(object);
    // A null pointer carries no cause, so the services object is asked for it.
    if (!record->extension) failure = servicesStatus(record->services);
  }
  if (!failure) {
    record->manager = record->extension->createManager(record->extension, record->services);
    if (!record->manager) failure = servicesStatus(record->services);
  }
  if (!failure) registerPairs(record);  // a bad pair has its message and is left out
  if (failure) {
    hostStatusReport(failure);
    // Deleting the item runs zintCustomSessionDestroy, which releases whatever was made so far and
    // frees the record. The record must not be touched or freed again after this.
    dropItem(instance);
    *status = failure;
    return nullptr;
  }
  return record;
}

// The state of one table load, handed to the extension with the row reader.
struct ReadContext {
  DataSetRecord record;
  void* list;
  // customOpen binds the read list to these three fields, so each row read changes them in place.
  // The structure must therefore stay at one address from opening until the rows have been read.
  double begin, end, season;
  int64_t observations;
  // Carries the precise cause of a reading failure past the extension, whose reader callback
  // returns nothing finer than kCustomReadFailed.
  int32_t status;
  int32_t columns;
  // Neither this nor member is terminated; the lengths beside them give their extent.
  char libref[8];
  int32_t librefLength;
  char member[32];
  int32_t memberLength;
  const char* name;  // the custom interval's name, for the messages
  int32_t nameLength;
  bool told;  // a message gave the cause of a failure
};

}  // namespace

// Takes the next two tokens as name and data set and leaves the cursor just behind the second.
// From "A=LIB.B C=D" the first call gives A with LIB.B, the second C with D, and the third returns
// 1. The pair is written after both tokens are found, so a failing call leaves it unchanged.
int32_t zintIntervaldsToken(const char* text, IntervaldsPair* pair, const char** cursor) {
  const char* p = *cursor ? *cursor : text;
  auto fail = [&]() {
    *cursor = nullptr;
    return 1;
  };
  if (!p) return fail();
  while (*p && isDelimiter(*p)) ++p;
  if (!*p) return fail();
  const char* name = p;
  while (*p && !isDelimiter(*p)) ++p;
  int32_t nameLength = static_cast<int32_t>(p - name);
  while (*p && isDelimiter(*p)) ++p;
  // A name with nothing after it is not a pair. It ends the walk like the end of the text does,
  // and registerPairs finds the leftover name by itself.
  if (!*p) return fail();
  const char* dataSet = p;
  while (*p && !isDelimiter(*p)) ++p;
  int32_t dataSetLength = static_cast<int32_t>(p - dataSet);
  std::memset(pair, 0, sizeof *pair);
  if (nameLength > 32) nameLength = 32;
  copyPad(name, nameLength, pair->name, 32);
  pair->nameLength = static_cast<int16_t>(nameLength);
  // The first dot splits the data set. For "LIB.DAYS" it is at offset 3, which gives a libref of 3
  // characters and a member of 8 - 3 - 1 = 4.
  const char* dot = static_cast<const char*>(std::memchr(dataSet, '.', static_cast<size_t>(dataSetLength)));
  if (dot) {
    int32_t librefLength = static_cast<int32_t>(dot - dataSet);
    copyPad(dataSet, librefLength, pair->libref, 32);
    copyPad(dot + 1, dataSetLength - librefLength - 1, pair->member, 32);
  } else {
    // A one-part name leaves the libref blank, so its length is 0, which openTable takes as a sign
    // to skip the library check.
    copyPad("", 0, pair->libref, 32);
    copyPad(dataSet, dataSetLength, pair->member, 32);
  }
  // The lengths are measured again on the padded fields, because copyPad was given a width of 32
  // and the token may have been longer.
  pair->librefLength = static_cast<int16_t>(trimmedLength(pair->libref, 32));
  pair->memberLength = static_cast<int16_t>(trimmedLength(pair->member, 32));
  *cursor = p;
  return 0;
}

// Matches an interval against the option text directly, without the session record or the
// extension. It returns out in every case; a multiplier still at -1 tells the caller that no pair
// matched.
IntervaldsPair* zintIntervaldsFind(IntervaldsPair* out, TimeInterval* interval, int32_t* multiplier, int32_t* shift) {
  *multiplier = -1;
  *shift = -1;
  std::memset(out, 0, sizeof *out);
  copyPad("", 0, out->name, 32);
  copyPad("", 0, out->libref, 32);
  copyPad("", 0, out->member, 32);
  const char* option = hostContext() ? hostOptionStringGet("INTERVALDS", nullptr) : nullptr;
  if (!option || !interval) return out;
  char text[2048];
  size_t length = std::strlen(option);
  // Text beyond 2047 characters is not looked at, and the pair array below takes at most 20 pairs.
  if (length >= sizeof text) length = sizeof text - 1;
  std::memcpy(text, option, length);
  text[length] = '\0';
  upcase(text, static_cast<int32_t>(length));
  IntervaldsPair pairs[20];
  int32_t count = 0;
  const char* cursor = nullptr;
  while (count < 20 && zintIntervaldsToken(text, &pairs[count], &cursor) == 0) ++count;

  char name[22];
  // The name is used by length, without a terminator, and is limited to 21 characters; a negative
  // length counts as empty.
  int32_t nameLength = interval->nameLength < 0 ? 0 : interval->nameLength > 21 ? 21 : interval->nameLength;
  std::memcpy(name, interval->name, static_cast<size_t>(nameLength));
  upcase(name, nameLength);
  for (int32_t i = 0; i < count; ++i) {
    // Whole names are tried before any prefix. A pair registered as WEEK2 is thus found under that
    // name, with multiplier 1, before WEEK with multiplier 2 is considered.
    if (compareBlank(pairs[i].name, 32, name, nameLength) == 0) {
      *out = pairs[i];
      *multiplier = 1;
      *shift = 0;
      return out;
    }
  }
  if (interval->multiplier > 0) {
    char m[16], ms[32];
    std::snprintf(m, sizeof m, "%d", interval->multiplier);
    // The offset counts from 0 but is written from 1: multiplier 2 with offset 2 gives "2.3".
    std::snprintf(ms, sizeof ms, "%d.%d", interval->multiplier, interval->shiftOffset + 1);
    for (int32_t i = 0; i < count; ++i) {
      int32_t prefix = pairs[i].nameLength;
      // What follows the pair's name must be exactly the multiplier, with or without the shift.
      // For FISCAL2.3 and the pair FISCAL the prefix is 6 characters and the rest "2.3", which
      // matches ms but not m, because is() also compares the lengths.
      if (prefix > nameLength || std::memcmp(pairs[i].name, name, static_cast<size_t>(prefix)) != 0) continue;
      const char* rest = name + prefix;
      int32_t restLength = nameLength - prefix;
      auto is = [&](const char* word) {
        return restLength == static_cast<int32_t>(std::strlen(word)) && std::memcmp(rest, word, static_cast<size_t>(restLength)) == 0;
      };
      if (is(m)) {
        *out = pairs[i], *multiplier = interval->multiplier, *shift = 0;
        return out;
      }
      if (is(ms)) {
        *out = pairs[i], *multiplier = interval->multiplier, *shift = interval->shiftOffset;
        return out;
      }
      // With multiplier 1 and no shift the texts above are "1" and "1.1"; this also accepts the
      // form that leaves the multiplier out, as in FISCAL.1.
      if (interval->multiplier == 1 && interval->shiftOffset == 0 && is(".1")) {
        *out = pairs[i], *multiplier = 1, *shift = 0;
        return out;
      }
    }
  }
  return out;
}

// Also runs on a record whose set-up stopped halfway, so each pointer is tested. The release order
// reverses the creation: the manager goes first, then the extension that made it, then the
// services handed to both.
void zintCustomSessionDestroy(void* instanceHandle, uint32_t itemId) {
  auto* record = static_cast<CustomIntervalSession*>(sessionItemValue(instanceHandle, itemId));
  if (!record) return;
  if (record->manager) record->manager->release(record->manager), record->manager = nullptr;
  if (record->extension) record->extension->release(record->extension), record->extension = nullptr;
  if (record->services && record->services->release) record->services->release(record->services);
  record->services = nullptr;
  hostPoolFree(hostContext()->longLivedPool, record);
}

// Returns kIntCustom for a registered name, 0 for an unknown one or without a host context, and a
// negative status when the session record could not be made. The first call may load the
// extension.
int32_t zintCustomLookup(const char* name, int32_t length) {
  if (!hostContext()) return 0;
  int32_t status = 0;
  CustomIntervalSession* record = sessionRecord(&status);
  if (!record) return status < 0 ? status : 0;
  char16_t wide[32];
  int32_t n = toWide(name, length, wide, 32);
  // The manager takes an array of six words here. Its contents are not used; the return value
  // alone decides.
  void* out[6] = {};
  return record->manager->lookupName(record->manager, wide, n, out) == 0 ? kIntCustom : 0;
}

// Accepts a null handle, which zintCustomLoad leaves behind when the interval is not a custom one
// or the load failed.
int32_t zintCustomRelease(void* handle) {
  auto* table = static_cast<CustomIntervalTable*>(handle);
  return table && table->release ? table->release(table) : 0;
}

// Called back from inside loadTable, with the ReadContext that zintCustomLoad passed. It copies
// rows into the table's arrays until the data ends, the capacity is reached or a row breaks a
// rule, and leaves the number of stored rows in count even on failure.
int32_t zintCustomReadRows(void* readContext, CustomRowRequest* request, CustomIntervalTable* table) {
  auto* rc = static_cast<ReadContext*>(readContext);
  int32_t stored = 0;
  if (!rc || !rc->record.object) {
    if (table) table->count = 0;
    return 0;
  }
  int32_t status = 0;
  double previousEnd = kMissing;
  int32_t observation = 0;
  for (;;) {
    // Cleared before each row, so a column that is not bound stays missing and no value is carried
    // over from the row before.
    rc->begin = rc->end = rc->season = kMissing;
    int32_t read = nextRow(&rc->record);
    // Zero is the normal end of the data and a negative value a failure; both go into status as
    // they are.
    if (read <= 0) {
      status = read;
      break;
    }
    // Counted before the checks, so the messages name the offending row counting from 1.
    ++observation;
    // A row beyond the capacity is dropped and the load ends normally with the rows stored so far.
    if (stored >= request->capacity) break;
    // Periods must be given in order and must not overlap: a table that is not would place
    // time values in the wrong period.
    if (numIsNonFinite(rc->begin)) {
      hostMessageIssue(MSG883_CUSTOM_INTERVAL_CANNOT_USED_DATA_485, rc->nameLength, rc->name, rc->librefLength, rc->libref, rc->memberLength,
                       rc->member, observation);
      rc->told = true;
      status = -1;
      break;
    }
    bool hasEnd = request->columns & kCustomColumnEnd;
    // A missing END is accepted, and so is an END equal to BEGIN, which is a period of a single
    // value.
    if (hasEnd && !numIsNonFinite(rc->end) && rc->end < rc->begin) {
      hostMessageIssue(MSG883_CUSTOM_INTERVAL_CANNOT_USED_DATA_483, rc->nameLength, rc->name, rc->librefLength, rc->libref, rc->memberLength,
                       rc->member, observation);
      rc->told = true;
      status = -1;
      break;
    }
    // The comparison is strict: after a period ending at 100 the next may begin at 101 but not at
    // 100. Without an END column the previous BEGIN takes that role, so the BEGIN values must rise
    // from row to row.
    if (stored > 0 && !numIsNonFinite(previousEnd) && !(rc->begin > previousEnd)) {
      hostMessageIssue(MSG883_CUSTOM_INTERVAL_CANNOT_USED_DATA_482, rc->nameLength, rc->name, rc->librefLength, rc->libref, rc->memberLength,
                       rc->member, observation);
      rc->told = true;
      status = -1;
      break;
    }
    table->begin[stored] = rc->begin;
    // The end and season arrays may be null when their column was not requested, so the column
    // bits must be tested before storing.
    if (hasEnd) table->end[stored] = rc->end;
    if (request->columns & kCustomColumnSeason) table->season[stored] = rc->season;
    previousEnd = hasEnd ? rc->end : rc->begin;
    ++stored;
  }
  table->count = stored;
  rc->status = status > 0 ? 0 : status;
  return rc->status < 0 ? kCustomReadFailed : 0;
}

// Opens the data set of a pair for reading and binds BEGIN, END and SEASON. 0, or a status
// (with a message for an unassigned library or a missing BEGIN).
namespace {

// Reports an interval whose table cannot be used, once: the cause was told by a message
// already, or is a failure of the host's data set services.
void reportFailure(const char* interval, int32_t intervalLength, const char* libref, int32_t librefLength,
                   const char* member, int32_t memberLength, bool told) {
  // Covers both the repeated failure of a later call and the second report within one load, where
  // customOpen has reported and zintCustomLoad gets here again with the same name.
  if (alreadyFailed(interval, intervalLength)) return;
  if (!told)
    hostMessageIssue(MSG883_CUSTOM_INTERVAL_CANNOT_USED_DATA_487, intervalLength, interval, librefLength, libref, memberLength, member);
  markFailed(interval, intervalLength);
}

int32_t openTable(const char* interval, int32_t intervalLength, const char* libref, int32_t librefLength,
                  const char* member, int32_t memberLength, DataSetRecord* record, double* begin, double* end,
                  double* season, int32_t* columns, int32_t* beginVariable, bool* told);

}  // namespace

// Wraps openTable with the rule of one report per interval. The record is cleared first, so
// customClose can be called on it after any outcome. A failure may leave the data set open in the
// record, and the caller has to close it.
int32_t customOpen(const char* interval, int32_t intervalLength, const char* libref, int32_t librefLength,
                   const char* member, int32_t memberLength, DataSetRecord* record, double* begin, double* end,
                   double* season, int32_t* columns, int32_t* beginVariable) {
  *columns = 0;
  std::memset(record, 0, sizeof *record);
  // An interval that failed before was reported then.
  if (alreadyFailed(interval, intervalLength)) return kCustomStatusFailed;
  bool told = false;
  const int32_t status = openTable(interval, intervalLength, libref, librefLength, member, memberLength, record, begin,
                                   end, season, columns, beginVariable, &told);
  if (status != 0) reportFailure(interval, intervalLength, libref, librefLength, member, memberLength, told);
  return status;
}

namespace {

int32_t openTable(const char* interval, int32_t intervalLength, const char* libref, int32_t librefLength,
                  const char* member, int32_t memberLength, DataSetRecord* record, double* begin, double* end,
                  double* season, int32_t* columns, int32_t* beginVariable, bool* told) {
  HostMemberName name;
  hostMemberNameSet(&name, libref, static_cast<size_t>(librefLength), member, static_cast<size_t>(memberLength), kOpenRead);
  // A member given without a libref skips this check and goes straight to the open.
  if (librefLength > 0) {
    HostLibrefRequest check{};
    std::memset(check.name, ' ', sizeof check.name);
    std::memcpy(check.name, libref, static_cast<size_t>(librefLength < 8 ? librefLength : 8));
    check.nameLength = static_cast<uint16_t>(librefLength < 8 ? librefLength : 8);
    if (hostLibrefCheck(hostInstance(), &check, hostContext()->procedureInstance) != 0) {
      hostMessageIssue(MSG883_CUSTOM_INTERVAL_CANNOT_USED_INTERVALDS, intervalLength, interval, librefLength, libref, memberLength, member);
      *told = true;
      return kCustomStatusFailed;
    }
  }
  void* object = nullptr;
  int32_t status = hostDataSetOpen(&object, &name);
  if (status < 0 || !object) {
    hostMessageIssue(MSG883_CUSTOM_INTERVAL_CANNOT_USED_DATA_486, intervalLength, interval, librefLength, libref, memberLength, member);
    *told = true;
    return status < 0 ? status : kCustomStatusFailed;
  }
  // Stored at once, so that every later failure return leaves the object where customClose finds
  // it.
  record->object = object;
  status = hostReadListCreate(object, 3, &record->list);
  if (status < 0) return status;
  int32_t number = 0;
  status = hostVariableFind(object, "BEGIN", 5, &number);
  if (status < 0) {
    hostMessageIssue(MSG883_CUSTOM_INTERVAL_CANNOT_USED_DATA, intervalLength, interval, librefLength, libref, memberLength, member);
    *told = true;
    return status;
  }
  // The read list copies a value as its variable holds it: a text column (dates written
  // 2020/01/27) would fill the numbers with its bytes.
  auto numeric = [&](const char* column, int32_t variable) {
    VariableDescriptor* d = nullptr;
    // A variable whose description cannot be read is let through as numeric; a known type other
    // than numeric is what stops the load.
    if (hostVariableInfoGet(object, variable, &d) < 0 || !d || d->type == kVarNumeric) return true;
    hostMessageIssue(MSG762_CUSTOM_INTERVAL_CANNOT_USED_DATA, intervalLength, interval, librefLength, libref,
                     memberLength, member, column);
    *told = true;
    return false;
  };
  if (!numeric("BEGIN", number)) return kCustomStatusFailed;
  *beginVariable = number;
  status = hostReadListBind(record->list, number, begin, 8, 8);
  if (status < 0) return status;
  // END and SEASON are optional. Their absence leaves the column bit off and is not an error, but
  // a column that exists with the wrong type is.
  if (hostVariableFind(object, "END", 3, &number) >= 0) {
    if (!numeric("END", number)) return kCustomStatusFailed;
    // The bit is set after a successful bind, so zintCustomReadRows stores just the columns that
    // the read list really fills.
    if (hostReadListBind(record->list, number, end, 8, 8) >= 0) *columns |= kCustomColumnEnd;
  }
  if (hostVariableFind(object, "SEASON", 6, &number) >= 0) {
    if (!numeric("SEASON", number)) return kCustomStatusFailed;
    if (hostReadListBind(record->list, number, season, 8, 8) >= 0) *columns |= kCustomColumnSeason;
  }
  status = hostDataSetReset(object);
  if (status < 0) return status;
  // The commit comes after the last bind. Its status is the result of the whole opening, and
  // customOpen treats anything but 0 as a failure.
  return hostReadListCommit(record->list);
}

}  // namespace

// The list is freed before the data set it was created on. Both pointers are cleared, so a second
// call does nothing.
void customClose(DataSetRecord* record) {
  if (record->list) hostReadListFree(record->list), record->list = nullptr;
  if (record->object) hostDataSetClose(record->object), record->object = nullptr;
}

// Finds the pair for the interval, returns the manager's table if it is loaded already, and
// otherwise opens the data set and has the manager load it through zintCustomReadRows. A result of
// 0 does not promise a table: for an interval that is not a custom one the handle stays null, so
// callers must test it too.
int32_t zintCustomLoad(IntervalContext* context, void** handle) {
  *handle = nullptr;
  if (!hostContext()) return kCustomStatusFailed;
  int32_t status = 0;
  CustomIntervalSession* record = sessionRecord(&status);
  if (!record) return status < 0 ? status : kCustomStatusFailed;
  CustomIntervalManager* manager = record->manager;
  const TimeInterval& interval = context->interval;
  if (alreadyFailed(interval.name, interval.nameLength)) return kCustomStatusFailed;
  char16_t name[22];
  int32_t nameLength = toWide(interval.name, interval.nameLength, name, 22);
  CustomPairBuffers pair;
  std::memset(&pair, 0, sizeof pair);
  // Tells a findPair that succeeded without filling the pair from one that answered 0 for an
  // ordinary interval.
  pair.nameLength = -1;
  int32_t multiplier = 0, shift = 0;
  if (manager->findPair(manager, name, nameLength, interval.multiplier, interval.shiftOffset, &pair, &multiplier,
                        &shift) != 0 ||
      pair.nameLength < 0)
    return kCustomStatusFailed;
  if (pair.nameLength == 0) return 0;
  CustomIntervalTable* table = nullptr;
  // Success with a null table means the pair is known but its rows have not been loaded yet.
  if (manager->getTable(manager, pair.name, pair.nameLength, &table) != 0) return kCustomStatusFailed;
  if (table) {
    *handle = table;
    return 0;
  }

  ReadContext rc;
  std::memset(&rc, 0, sizeof rc);
  rc.librefLength = fromWide(pair.libref, pair.librefLength, rc.libref, 8);
  rc.memberLength = fromWide(pair.member, pair.memberLength, rc.member, 32);
  int32_t beginVariable = 0;
  // Points into the caller's context without copying, so the context must stay unchanged during
  // the load.
  rc.name = interval.name;
  rc.nameLength = interval.nameLength;
  status = customOpen(rc.name, rc.nameLength, rc.libref, rc.librefLength, rc.member, rc.memberLength, &rc.record,
                      &rc.begin, &rc.end, &rc.season, &rc.columns, &beginVariable);
  // An opening that failed after the data set was opened comes in here too. The steps below are
  // then skipped through status, down to the report.
  if (status == 0 || rc.record.object) {
    if (status == 0) {
      int32_t count = 0;
      hostDataSetAttrGet(rc.record.object, kAttrCount, &count);
      // The second attribute is asked when the first gives no positive count. Without a positive
      // count from either, the interval is refused, since the manager is told the number of rows
      // in advance.
      if (count <= 0) hostDataSetAttrGet(rc.record.object, kAttrCountKnown, &count);
      if (count <= 0) {
        hostMessageIssue(MSG883_CUSTOM_INTERVAL_CANNOT_USED_DATA_484, rc.nameLength, rc.name, rc.librefLength, rc.libref, rc.memberLength,
                         rc.member);
        rc.told = true;
        status = kCustomStatusNoRows;
      }
      rc.observations = count;
    }
    // Declared outside the block that fills it because request.format points at it and loadTable
    // reads the request later.
    char16_t format[32];
    CustomTableRequest request;
    std::memset(&request, 0, sizeof request);
    if (status == 0) {
      VariableDescriptor* descriptor = nullptr;
      status = hostVariableInfoGet(rc.record.object, beginVariable, &descriptor);
      request.columns = rc.columns;
      request.rowCount = static_cast<int32_t>(rc.observations);
      // The request borrows the wide names from the pair buffers, while rc holds the narrow copies
      // used for opening and for messages.
      request.libref = pair.libref;
      request.librefLength = pair.librefLength;
      request.member = pair.member;
      request.memberLength = pair.memberLength;
      uint16_t formatLength = 0;
      const char* formatName = descriptor ? variableFormatName(descriptor, &formatLength) : nullptr;
      if (status >= 0 && formatName && formatLength > 0) {
        request.format = format;
        request.formatLength = toWide(formatName, formatLength, format, 32);
        // -1 marks a format without a width; the cleared request keeps 0 when there is no format
        // at all.
        request.formatWidth = request.formatWidth2 = descriptor->formatWidth > 0 ? descriptor->formatWidth : -1;
      }
      // A positive result of hostVariableInfoGet is no failure, but the steps below go on for
      // exactly 0.
      status = status < 0 ? status : 0;
    }
    if (status == 0 && startRows(&rc.record, kCursorFromStart, 0) != 0) status = kCustomStatusFailed;
    if (status == 0) {
      int32_t loaded = manager->loadTable(manager, &request, &zintCustomReadRows, &rc, record->services);
      if (loaded != 0) status = servicesStatus(record->services);
      // The reader's own status replaces the general one from the services, so the caller sees the
      // failure that really stopped the reading.
      if (rc.status < 0) status = rc.status;
    }
    // loadTable does not hand back the table, so it is fetched by the pair's name, the same way as
    // for a table loaded earlier.
    if (status == 0 && (manager->getTable(manager, pair.name, pair.nameLength, &table) != 0 || !table))
      status = kCustomStatusFailed;
    if (status != 0)
      reportFailure(rc.name, rc.nameLength, rc.libref, rc.librefLength, rc.member, rc.memberLength, rc.told);
  }
  customClose(&rc.record);
  // The handle is set on success alone. The caller gives it back through zintCustomRelease.
  if (status == 0) *handle = table;
  return status;
}

}  // namespace qtx
