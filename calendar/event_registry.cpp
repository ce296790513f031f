// The event registry: definitions of a run, predefined names, request lists.
#include <bit>
#include <cmath>
#include <cstring>

#include "calendar/event.h"
#include "calendar/event_util.h"
#include "calendar/holiday.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

using namespace evtutil;

namespace {

// Used both as the block size of pools made here and as the byte count reported when making one
// fails.
constexpr int32_t kRegistryBlockSize = 1024;

// The token of a name, blank-padded to 32 characters and upper-cased.
int32_t foldedToken(const char* name, char folded[32]) {
  // The returned length counts only the token, while the buffer is always filled to 32, so "ao 5"
  // gives length 2 and "AO" followed by 30 blanks.
  int32_t n = strTokenLength(name);
  copyPad(name, n, folded, 32);
  upcase(folded, 32);
  return n;
}

// The caller folds its name once with foldedToken, and each stored name is folded here into a
// scratch copy. Stored names therefore keep the case they were entered in, and lookups still
// ignore case.
bool sameName(const char* folded, int32_t foldedLength, const char* stored, int32_t storedLength) {
  char other[32];
  copyPad(stored, storedLength, other, 32);
  upcase(other, 32);
  return compareBlank(folded, foldedLength, other, storedLength) == 0;
}

// The pool starts as null because evtRegistryPool fills a slot only when it is empty. Callers that
// allocate from the result need a registry.
HostPool* registryPool(EventRegistry* registry) {
  HostPool* pool = nullptr;
  (void)evtRegistryPool(&pool, registry);  // no registry leaves no pool
  return pool;
}

// Appends a definition at the tail of the registry's list; evtPredefined relies on that position
// to pick up what it has just made. It does not look for an existing definition of the same name,
// and evtFind returns the earliest one. The pool argument matters only when there is no registry
// yet. The registry actually used goes back through used, since a new one may have been made here.
EventDefinition* createDefinition(EventRegistry* registry, HostPool* pool, const char* name, uint32_t eventClass,
                                  EventRegistry** used) {
  if (!registry) registry = evtRegistryCreate(pool);
  *used = registry;
  HostPool* from = registryPool(registry);
  // Counting before the allocation is harmless, because allocOrStop does not come back when memory
  // runs out.
  ++registry->count;
  if (eventClass != kEventComplex) ++registry->nonCompositeCount;
  // The next link, the has flags and the array pointers are not written below, so this block must
  // arrive zeroed. A stray next link would send evtFind past the end of the list.
  auto* d = static_cast<EventDefinition*>(allocOrStop(from, sizeof(EventDefinition)));
  d->prev = registry->last;
  if (registry->last) registry->last->next = d;
  else registry->first = d;
  registry->last = d;
  d->pool = from;
  // Timing, key and definition storage start in the same pool but are tracked separately, and
  // evtDefinitionFree returns each block to the pool recorded for it.
  d->timingPool = from;
  d->keyPool = from;
  d->nameLength = static_cast<int16_t>(strTokenLength(name));
  copyPad(name, d->nameLength, d->name, 32);
  // The descriptor points into the definition itself, so a definition must not be relocated by a
  // plain byte copy.
  d->nameDesc.capacity = 32;
  d->nameDesc.length = d->nameLength;
  d->nameDesc.text = d->name;
  d->eventClass = eventClass;
  return d;
}

// A null key, an empty key, or one beginning with a blank or a period counts as no key at all.
bool keyPresent(const EventKeyName* key) {
  return key && key->length > 0 && key->text[0] != ' ' && key->text[0] != '.';
}

// A key's text as a NUL-terminated token.
void keyToken(const EventKeyName* key, char out[33]) {
  // The length is clamped to 0 through 32, so the terminator always fits in the 33-character
  // buffer.
  int32_t n = key->length < 0 ? 0 : key->length > 32 ? 32 : key->length;
  std::memcpy(out, key->text, static_cast<size_t>(n));
  out[n] = '\0';
}

// Moves an array to a larger block and frees the old one, so pointers taken into the old array are
// invalid afterwards. With no old array it is a plain first allocation. Elements are copied
// bytewise, so T must be trivially copyable, and the caller fills the entries from oldCount on.
template <class T>
T* growArray(HostPool* pool, T* old, int32_t oldCount, int32_t newCount, int32_t runCode, int32_t code) {
  auto* grown = static_cast<T*>(allocOrStop(pool, static_cast<int64_t>(sizeof(T)) * newCount, runCode, code));
  if (old) {
    if (oldCount > 0) std::memcpy(grown, old, sizeof(T) * static_cast<size_t>(oldCount));
    hostPoolFree(pool, old);
  }
  return grown;
}

// Rejects both missing and non-finite values; evtDefinitionSetAttributes uses this to tell "not
// specified" from a real setting.
bool given(double x) { return !numIsMissing(x) && !numIsNonFinite(x); }
// A given value that fits a whole-number attribute (its conversion and plus one stay defined).
bool whole(double x) { return given(x) && std::fabs(x) <= kEvtMaxWhole; }

void setPulseCode(TimeInterval* interval, double code) {
  // Clearing first keeps no parts of an earlier interval when an attribute is set a second time.
  std::memset(interval, 0, sizeof *interval);
  zintFromCode(static_cast<int32_t>(code), interval);
}

// Checks that a name is known: a definition, or a predefined name made now.
EventStatus checkKnown(EventRegistry* registry, const char* name, int32_t mode) {
  // Has a side effect: a predefined name that is not yet in the registry is normally added to it.
  // Mode 11 passes no own name, which matters for WEASTER: it is then accepted without a
  // definition being made, while other modes create one called WEASTER. SEASONAL is accepted
  // without a definition in either case.
  EventStatus status = EventStatus::kDone;
  if (evtFind(registry, name, &status)) return EventStatus::kDone;
  (void)evtPredefined(registry, mode == 11 ? nullptr : name, name, &status);
  return status;
}

// Names are compared as in evtFind, so requests differing only in case count as the same request.
EventRequest* findRequest(EventRequest* list, const char* name) {
  char folded[32];
  int32_t n = foldedToken(name, folded);
  for (EventRequest* r = list; r; r = r->next)
    if (sameName(folded, n, r->name, r->nameLength)) return r;
  return nullptr;
}

// Adds at the tail so that the list keeps the order of the requests. Walking a pointer to the
// link, rather than to the node, lets an empty list and a filled one share the same final store.
// The caller must already have ruled out duplicates and a null registry.
EventRequest* appendRequest(EventRegistry* registry, EventRequest** list, const char* name) {
  HostPool* pool = registryPool(registry);
  auto* node = static_cast<EventRequest*>(allocOrStop(pool, sizeof(EventRequest)));
  // Each node remembers its own pool, because the registry's current pool may be a different one
  // by the time evtRequestListFree runs.
  node->pool = pool;
  node->nameLength = static_cast<int16_t>(strTokenLength(name));
  copyPad(name, node->nameLength, node->name, 32);
  EventRequest** tail = list;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  return node;
}

}  // namespace

// Stops at the first blank, at a NUL, or at 32 characters, so it accepts both C strings and
// unterminated 32-character name fields. "LS 12" gives 2, and a null pointer gives 0.
int32_t strTokenLength(const char* text) {
  if (!text) return 0;
  int32_t n = 0;
  while (n < 32 && text[n] != ' ' && text[n] != '\0') ++n;
  return n;
}

// The registry is allocated inside the pool it will hand out, so it cannot outlive that pool.
// Without a pool from the caller it makes its own. Either way the pool becomes the owner, the
// current pool and the first entry of the pool table.
EventRegistry* evtRegistryCreate(HostPool* pool) {
  if (!pool) {
    pool = hostPoolCreate(nullptr, kRegistryBlockSize, 0);
    if (!pool) stopForMemory(kRegistryBlockSize, kRunOutOfMemory, 0);
  }
  auto* registry = static_cast<EventRegistry*>(hostPoolAlloc(pool, sizeof(EventRegistry), kPoolFlagsZero));
  if (!registry) {
    hostMessageIssue(MSG883_THERE_NOT_ENOUGH_MEMORY_CREATE);
    stopForMemory(sizeof(EventRegistry), kRunOutOfMemory, 0);
  }
  registry->ownerPool = pool;
  registry->currentPool = pool;
  registry->pools[0] = pool;
  registry->poolCount = 1;
  registry->duplicateWarningLimit = 25;
  return registry;
}

// Makes a current pool on demand when the registry has none. The slot is filled only if it is
// empty, so a caller that already holds a pool keeps it.
EventStatus evtRegistryPool(HostPool** slot, EventRegistry* registry) {
  if (!registry) return EventStatus::kNoRegistry;
  if (!registry->currentPool) {
    registry->currentPool = hostPoolCreate(nullptr, kRegistryBlockSize, 0);
    if (!registry->currentPool) stopForMemory(kRegistryBlockSize, kRunOutOfMemory, 0);
    // The table takes at most 20 pools; a later one still becomes current but is not recorded
    // here.
    if (registry->poolCount < 20) registry->pools[registry->poolCount++] = registry->currentPool;
  }
  if (slot && !*slot) *slot = registry->currentPool;
  return EventStatus::kDone;
}

// Timing values are optional: with a count of zero or no array, the definition is made with no
// timing arrays, as evtPredefined does for holidays and seasonal names. All values given here form
// one timing group. Two values of kind k are stored as two kinds of k * 256 and one group size of
// 2.
EventStatus evtCreateSimple(EventRegistry* registry, HostPool* pool, const char* name, const double* values,
                            int32_t count, int32_t kind, const EventKeyName* key) {
  EventRegistry* used;
  EventDefinition* d = createDefinition(registry, pool, name, kEventSimple, &used);
  if (count > 0 && values) {
    d->timingValues = static_cast<double*>(allocOrStop(d->timingPool, 8LL * count, kRunOutOfMemory, 9));
    d->timingKinds = static_cast<double*>(allocOrStop(d->timingPool, 8LL * count, kRunOutOfMemory, 9));
    d->timingGroupSizes = static_cast<int32_t*>(allocOrStop(d->timingPool, 4, kRunOutOfMemory, 9));
    for (int32_t i = 0; i < count; ++i) {
      d->timingValues[i] = values[i];
      d->timingKinds[i] = kind * 256.0;
    }
    d->timingCount = count;
    d->timingGroupCount = 1;
    d->timingGroupSizes[0] = count;
  }
  if (keyPresent(key)) {
    d->keyNames = static_cast<EventKeyName*>(allocOrStop(d->keyPool, sizeof(EventKeyName), kRunOutOfMemory, 9));
    d->keyCodes = static_cast<int32_t*>(allocOrStop(d->keyPool, 4, kRunOutOfMemory, 9));
    d->keyNames[0] = *key;
    upcase(d->keyNames[0].text, 32);
    // A key that is not recognised is stored with code 0 here, whereas evtDefinitionAddKey refuses
    // it.
    d->keyCodes[0] = evtKeyCode(&d->keyNames[0]);
    d->keyCount = 1;
  }
  return EventStatus::kDone;
}

// Shared by the three creators below, which differ only in event class and member mode. The member
// is added through used rather than registry, because registry may have been null on entry.
// Resolving that member can append a predefined definition after this one.
static EventStatus createComposite(EventRegistry* registry, HostPool* pool, const char* name, const EventKeyName* key,
                                   uint32_t eventClass, int32_t mode) {
  EventRegistry* used;
  EventDefinition* d = createDefinition(registry, pool, name, eventClass, &used);
  if (keyPresent(key)) {
    char token[33];
    keyToken(key, token);
    // An unknown member is dropped with its warning; the definition stands.
    (void)evtDefinitionAddMember(used, d, token, mode);
  }
  return EventStatus::kDone;
}

EventStatus evtCreatePredef(EventRegistry* registry, HostPool* pool, const char* name, const EventKeyName* key) {
  return createComposite(registry, pool, name, key, kEventPredef, 11);
}
EventStatus evtCreateComplex(EventRegistry* registry, HostPool* pool, const char* name, const EventKeyName* key) {
  return createComposite(registry, pool, name, key, kEventComplex, 6);
}
EventStatus evtCreateComb(EventRegistry* registry, HostPool* pool, const char* name, const EventKeyName* key) {
  return createComposite(registry, pool, name, key, kEventComb, 11);
}

// Only an unknown name is reported. A repeated member returns kAlreadyListed without a message and
// leaves the list as it was.
EventStatus evtDefinitionAddMember(EventRegistry* registry, EventDefinition* d, const char* name, int32_t mode) {
  EventStatus status = evtRequestAddName(registry, &d->members, name, mode);
  if (status == EventStatus::kUnknown) {
    int32_t n = strTokenLength(name);
    hostMessageIssue(MSG883_EVENT_NOT_DEFINED_IGNORED, n, name);
  }
  return status;
}

// Appends the values as one new timing group, leaving earlier groups intact. A definition with one
// group of 3 that receives 2 more ends with 5 values, 5 kinds and group sizes 3 and 2, so the
// group sizes always add up to timingCount.
EventStatus evtDefinitionAddTiming(EventDefinition* d, const double* values, int32_t count, int32_t kind) {
  if (count <= 0 || !values) return EventStatus::kDone;
  int32_t total = d->timingCount + count;
  // The stored counts stay at their old values until all three arrays have grown and been filled,
  // since growArray and the loop both use them as the copy size and the write offset.
  d->timingValues = growArray(d->timingPool, d->timingValues, d->timingCount, total, kRunOutOfMemory, 9);
  d->timingKinds = growArray(d->timingPool, d->timingKinds, d->timingCount, total, kRunOutOfMemory, 9);
  d->timingGroupSizes =
      growArray(d->timingPool, d->timingGroupSizes, d->timingGroupCount, d->timingGroupCount + 1, kRunOutOfMemory, 9);
  for (int32_t i = 0; i < count; ++i) {
    d->timingValues[d->timingCount + i] = values[i];
    d->timingKinds[d->timingCount + i] = kind * 256.0;
  }
  d->timingCount = total;
  d->timingGroupSizes[d->timingGroupCount++] = count;
  return EventStatus::kDone;
}

// Works on an upper-cased copy, so the caller's key is untouched. The code is checked before
// anything grows, which leaves the definition unchanged when the key is refused. keyNames and
// keyCodes run in parallel and share keyCount.
EventStatus evtDefinitionAddKey(EventDefinition* d, const EventKeyName* key) {
  EventKeyName copy = *key;
  upcase(copy.text, 32);
  int32_t code = evtKeyCode(&copy);
  if (code == 0) return EventStatus::kUnknownKey;
  d->keyNames = growArray(d->keyPool, d->keyNames, d->keyCount, d->keyCount + 1, kRunOutOfMemory, 9);
  d->keyCodes = growArray(d->keyPool, d->keyCodes, d->keyCount, d->keyCount + 1, kRunOutOfMemory, 9);
  d->keyNames[d->keyCount] = copy;
  d->keyCodes[d->keyCount] = code;
  ++d->keyCount;
  return EventStatus::kDone;
}

EventStatus evtAddTiming(EventRegistry* registry, const char* name, const double* values, int32_t count, int32_t kind) {
  // With nothing to add, the name is not looked up, so an unknown name still returns kDone here.
  if (count <= 0) return EventStatus::kDone;
  EventStatus status = EventStatus::kDone;
  EventDefinition* d = evtFind(registry, name, &status);
  if (!d) return status;
  return evtDefinitionAddTiming(d, values, count, kind);
}

EventStatus evtAddKey(EventRegistry* registry, const char* name, const EventKeyName* key) {
  // The key is tested before the name, so a bad key on an unknown event reports kUnknownKey. The
  // original key is passed on below, because evtDefinitionAddKey folds its own copy.
  EventKeyName copy = *key;
  upcase(copy.text, 32);
  if (evtKeyCode(&copy) == 0) return EventStatus::kUnknownKey;
  EventStatus status = EventStatus::kDone;
  EventDefinition* d = evtFind(registry, name, &status);
  if (!d) return status;
  return evtDefinitionAddKey(d, key);
}

// Sets one attribute and its has flag, which is what makes evtDefinitionApplyDefaults take the
// value instead of a default. The effective shape is not updated here, so defaults must be applied
// again afterwards. An attribute outside the switch changes nothing and still returns kDone.
EventStatus evtSetAttribute(EventRegistry* registry, const char* name, int32_t attribute, double value) {
  EventStatus status = EventStatus::kDone;
  EventDefinition* d = evtFind(registry, name, &status);
  if (!d) return status;
  // These three are not converted to whole numbers, so the range limit does not apply to them.
  const bool real = attribute == kEvtAttrValue || attribute == kEvtAttrTcParm || attribute == kEvtAttrLabel;
  if (!real && !numIsNonFinite(value) && std::fabs(value) > kEvtMaxWhole) return EventStatus::kOutOfRange;
  // A non-finite value becomes 0 and still sets the flag, unlike evtDefinitionSetAttributes, which
  // skips such fields. The range check above keeps the conversion defined.
  int32_t integer = numIsNonFinite(value) ? 0 : static_cast<int32_t>(value);
  switch (attribute) {
    case kEvtAttrValue: d->hasValue = 1; d->value = value; break;
    case kEvtAttrTcParm: d->hasTcParm = 1; d->tcParm = value; break;
    case kEvtAttrPulse: d->hasPulse = 1; setPulseCode(&d->pulse, integer); break;
    // Two flags are needed: hasDuration selects the duration branch in evtDefinitionApplyDefaults,
    // and the side flag tells which side was given, the other side then becoming 1.
    case kEvtAttrDurBefore: d->hasDuration = 1; d->hasDurBefore = 1; d->durBefore = integer; break;
    case kEvtAttrDurAfter: d->hasDuration = 1; d->hasDurAfter = 1; d->durAfter = integer; break;
    case kEvtAttrType: d->hasType = 1; d->type = integer; break;
    case kEvtAttrSlopeBefore: d->hasSlope = 1; d->hasSlopeBefore = 1; d->slopeBefore = integer; break;
    case kEvtAttrSlopeAfter: d->hasSlope = 1; d->hasSlopeAfter = 1; d->slopeAfter = integer; break;
    // Only the flag is set; the text is taken from labelPtr and labelLength when defaults are
    // applied.
    case kEvtAttrLabel: d->hasLabel = 1; break;
    case kEvtAttrPeriod: d->hasPeriod = 1; setPulseCode(&d->period, integer); break;
    case kEvtAttrRule: d->hasRule = 1; d->rule = integer; break;
    case kEvtAttrShift: d->hasShift = 1; d->shift = integer; break;
    default: break;
  }
  return EventStatus::kDone;
}

// Fields that are missing or non-finite leave the definition's current setting alone, so a record
// can change some attributes and keep the rest.
void evtDefinitionSetAttributes(EventDefinition* d, const EventAttributeRecord* r) {
  // Whole-number fields beyond kEvtMaxWhole are left unset (callers refuse them with a message).
  if (whole(r->type)) d->hasType = 1, d->type = static_cast<int32_t>(r->type);
  if (given(r->value)) d->hasValue = 1, d->value = r->value;
  if (whole(r->pulseCode)) d->hasPulse = 1, setPulseCode(&d->pulse, r->pulseCode);
  if (whole(r->durBefore)) d->hasDuration = 1, d->hasDurBefore = 1, d->durBefore = static_cast<int32_t>(r->durBefore);
  if (whole(r->durAfter)) d->hasDuration = 1, d->hasDurAfter = 1, d->durAfter = static_cast<int32_t>(r->durAfter);
  if (given(r->tcParm)) d->hasTcParm = 1, d->tcParm = r->tcParm;
  if (whole(r->rule)) d->hasRule = 1, d->rule = static_cast<int32_t>(r->rule);
  if (whole(r->slopeBefore))
    d->hasSlope = 1, d->hasSlopeBefore = 1, d->slopeBefore = static_cast<int32_t>(r->slopeBefore);
  if (whole(r->slopeAfter)) d->hasSlope = 1, d->hasSlopeAfter = 1, d->slopeAfter = static_cast<int32_t>(r->slopeAfter);
  if (whole(r->shift)) d->hasShift = 1, d->shift = static_cast<int32_t>(r->shift);
  if (whole(r->periodCode)) d->hasPeriod = 1, setPulseCode(&d->period, r->periodCode);
}

EventStatus evtSetAttributes(EventRegistry* registry, const char* name, const EventAttributeRecord* record) {
  EventStatus status = EventStatus::kDone;
  EventDefinition* d = evtFind(registry, name, &status);
  if (!d) return status;
  evtDefinitionSetAttributes(d, record);
  return EventStatus::kDone;
}

// Derives the effective shape from the attributes and their has flags. The attributes themselves
// are not changed, so this can be run again after any of them is altered.
void evtDefinitionApplyDefaults(EventDefinition* d) {
  EventShape& e = d->eff;
  e.effType = d->hasType ? d->type : kEventPoint;
  e.effValue = d->hasValue ? d->value : 1.0;
  e.effTcParm = d->hasTcParm ? d->tcParm : 0.5;
  if (d->hasDuration) {
    // Effective durations are one more than the stored ones: 21 before gives 22, 0 gives 1, and -1
    // gives 0. The limit kEvtMaxWhole keeps the addition from overflowing.
    e.effBefore = d->hasDurBefore ? d->durBefore + 1 : 1;
    e.effAfter = d->hasDurAfter ? d->durAfter + 1 : 1;
  } else if (e.effType == kEventPoint || d->hasPulse) {
    // A point event, or any event with a pulse, gets 1 on both sides when no duration was given.
    e.effBefore = e.effAfter = 1;
  } else {
    // The remaining types get 0 after. Before is 0 for linear, quadratic and cubic trends and 1
    // for the others, such as a level shift.
    e.effAfter = 0;
    bool trend = e.effType == kEventLinear || e.effType == kEventQuad || e.effType == kEventCubic;
    e.effBefore = trend ? 0 : 1;
  }
  e.effSlopeBefore = d->hasSlope && d->hasSlopeBefore ? d->slopeBefore : kSlopeGrowth;
  // The after side defaults to decay for a kEventTc event and to growth otherwise, so the
  // effective type must be settled first.
  e.effSlopeAfter = d->hasSlope && d->hasSlopeAfter ? d->slopeAfter : (e.effType == kEventTc ? kSlopeDecay : kSlopeGrowth);
  e.effShift = d->hasShift ? d->shift : 0;
  e.effRule = d->hasRule ? d->rule : kRuleAdd;
  // Pulse and period have no default; when not given, the effective fields keep what they held.
  if (d->hasPulse) e.effPulse = d->pulse;
  if (d->hasPeriod) e.effPeriod = d->period;
  if (d->hasLabel) {
    d->labelDesc.set = 1;
    d->labelDesc.length = d->labelLength;
    d->labelDesc.text = d->labelPtr;
  } else {
    std::memset(d->labelText, ' ', sizeof d->labelText);
    int32_t length;
    // The default label comes from a message template when a host context exists; otherwise the
    // bare name serves as the label.
    if (hostContext()) {
      length = hostMessageTextGet(d->labelText, sizeof d->labelText, MSG883_N441,
                                  static_cast<int32_t>(d->nameLength), d->name);
    } else {
      std::memcpy(d->labelText, d->name, static_cast<size_t>(d->nameLength));
      length = d->nameLength;
    }
    // The returned length is forced into 0 through 256 before it is published in the descriptor.
    if (length < 0) length = 0;
    if (length > 256) length = 256;
    d->labelDesc.set = 1;
    d->labelDesc.length = length;
    d->labelDesc.text = d->labelText;
  }
}

EventStatus evtApplyDefaults(EventRegistry* registry, const char* name) {
  EventStatus status = EventStatus::kDone;
  EventDefinition* d = evtFind(registry, name, &status);
  if (d) evtDefinitionApplyDefaults(d);
  return status;
}

// Scans from the oldest definition, so the first of several with the same name wins. The status
// argument may be null. This looks only at existing definitions; checkKnown is what adds
// predefined names.
EventDefinition* evtFind(EventRegistry* registry, const char* name, EventStatus* status) {
  EventStatus ignored;
  if (!status) status = &ignored;
  if (!registry) {
    *status = EventStatus::kNoRegistry;
    return nullptr;
  }
  char folded[32];
  int32_t n = foldedToken(name, folded);
  for (EventDefinition* d = registry->first; d; d = d->next) {
    if (sameName(folded, n, d->name, d->nameLength)) {
      *status = EventStatus::kDone;
      return d;
    }
  }
  *status = EventStatus::kUnknown;
  return nullptr;
}

// Mode 7 also frees the definition; with other modes it is only detached and the caller must keep
// or free it. The definition must belong to this registry, since the counts are lowered without
// checking membership.
EventStatus evtUnlink(EventRegistry* registry, EventDefinition* d, int32_t mode) {
  if (!registry) return EventStatus::kNoRegistry;
  if (!d) return EventStatus::kNoDefinition;
  // A definition without a neighbour on one side is the end of the list there, so the registry's
  // own first or last pointer is moved instead.
  if (d->prev) d->prev->next = d->next;
  else if (registry->first == d) registry->first = d->next;
  if (d->next) d->next->prev = d->prev;
  else if (registry->last == d) registry->last = d->prev;
  d->prev = d->next = nullptr;
  --registry->count;
  if (d->eventClass != kEventComplex && d->eventClass != kEventPredefComp) --registry->nonCompositeCount;
  if (mode == 7) {
    // The definition is already detached when kNoPool is returned.
    if (!d->pool) return EventStatus::kNoPool;
    evtDefinitionFree(d);
  }
  return EventStatus::kDone;
}

// The definition's own block goes last, because it holds the pool pointers and arrays used above.
// It does not unlink, so a definition still in a registry must go through evtUnlink with mode 7.
void evtDefinitionFree(EventDefinition* d) {
  if (!d) return;
  if (d->timingPool) {
    if (d->timingValues) hostPoolFree(d->timingPool, d->timingValues);
    if (d->timingKinds) hostPoolFree(d->timingPool, d->timingKinds);
    if (d->timingGroupSizes) hostPoolFree(d->timingPool, d->timingGroupSizes);
  }
  if (d->keyPool) {
    if (d->keyNames) hostPoolFree(d->keyPool, d->keyNames);
    if (d->keyCodes) hostPoolFree(d->keyPool, d->keyCodes);
  }
  evtRequestListFree(&d->members);
  if (d->pool) hostPoolFree(d->pool, d);
}

// Recognises a predefined name and appends a definition for it, filed under ownName when one is
// given and otherwise under the predefined name. Tests run from holidays and seasonal names to
// numbered seasons, whole words and then prefixes followed by a time; the first match wins. A null
// result with status kDone means the name is valid but has no definition, so callers must look at
// the status and not just the pointer.
EventDefinition* evtPredefined(EventRegistry* registry, const char* ownName, const char* predefinedName,
                               EventStatus* status) {
  EventStatus ignored;
  if (!status) status = &ignored;
  if (!registry) {
    *status = EventStatus::kNoRegistry;
    return nullptr;
  }
  bool hasOwn = ownName && ownName[0] != ' ' && ownName[0] != '.' && ownName[0] != '\0';
  char upper[33];
  int32_t n = strTokenLength(predefinedName);
  std::memcpy(upper, predefinedName, static_cast<size_t>(n));
  upper[n] = '\0';
  // Matching uses this upper-cased copy, while the definition's name keeps the case of target.
  upcase(upper, n);
  const char* target = hasOwn ? ownName : predefinedName;

  EventKeyName key;
  key.length = static_cast<int16_t>(n);
  copyPad(upper, n, key.text, 32);

  // Defaults are applied to the new definition, but the result comes from a lookup by name, which
  // also sets the status.
  auto finish = [&](EventDefinition* made) {
    evtDefinitionApplyDefaults(made);
    return evtFind(registry, target, status);
  };
  // The creators below cannot fail (running out of memory stops the step).
  auto lastMade = [&]() { return registry->last; };

  // Holidays.
  if (evtHolidayCode(upper, n) != 0) {
    (void)evtCreateSimple(registry, nullptr, target, nullptr, 0, 0, &key);
    EventDefinition* d = lastMade();
    d->hasPulse = 1;
    setPulseCode(&d->pulse, kIntDay);
    return finish(d);
  }
  // Seasonal dummy names.
  int32_t intervalCode = 0;
  if (seasonNameCode(upper, n, &intervalCode) != 0) {
    (void)evtCreateSimple(registry, nullptr, target, nullptr, 0, 0, &key);
    EventDefinition* d = lastMade();
    d->hasPulse = 1;
    setPulseCode(&d->pulse, intervalCode);
    return finish(d);
  }
  // Numbered seasons: OBS_k, custom_k and the periods of a multiplied interval's season (MONTH2_k).
  const char* underscore = static_cast<const char*>(std::memchr(upper, '_', static_cast<size_t>(n)));
  if (underscore) {
    int32_t prefix = static_cast<int32_t>(underscore - upper);
    int64_t k = 0;
    bool number = readInteger(underscore + 1, n - prefix - 1, &k);
    TimeInterval interval;
    std::memset(&interval, 0, sizeof interval);
    // An empty prefix, as in "_3", gets a nonzero result so that neither branch below accepts it.
    int32_t parsed = prefix > 0 ? zintParse(predefinedName, prefix, &interval) : -99;
    if (parsed == 0 && number && interval.code == kIntObs && k + 100 != 0) {
      (void)evtCreateSimple(registry, nullptr, target, nullptr, 0, 0, &key);
      EventDefinition* d = lastMade();
      d->hasPulse = 1;
      setPulseCode(&d->pulse, kIntObs);
      return finish(d);
    }
    if (parsed == 0 && number &&
        ((interval.code == kIntCustom && k + 10000 != 0) || (k >= 1 && multipliedSeasonInterval(&interval)))) {
      (void)evtCreateSimple(registry, nullptr, target, nullptr, 0, 0, &key);
      EventDefinition* d = lastMade();
      d->hasPulse = 1;
      // The whole parsed interval is copied, because setPulseCode rebuilds one from its code alone
      // and would lose the multiplier in a name such as MONTH2_3.
      d->pulse = interval;
      return finish(d);
    }
  }
  // Outlier-style names with a time, trend curves, SEASONAL and WEASTER.
  auto exact = [&](const char* word) { return n == static_cast<int32_t>(std::strlen(word)) && std::memcmp(upper, word, n) == 0; };
  // Needs at least one character after the prefix, and a time that parses to a finite value; "AO"
  // alone therefore does not match.
  auto timed = [&](int32_t prefixLength, double* value, int32_t* kind) {
    if (n <= prefixLength) return false;
    if (evtParseTimeText(upper + prefixLength, n - prefixLength, value, kind) != EventTextStatus::kDone) return false;
    return !numIsNonFinite(*value);
  };
  auto starts = [&](const char* word) {
    size_t w = std::strlen(word);
    return static_cast<size_t>(n) > w && std::memcmp(upper, word, w) == 0;
  };
  double value = kMissing;
  int32_t kind = 0;
  auto simpleAt = [&](double v, int32_t k) {
    (void)evtCreateSimple(registry, nullptr, target, &v, 1, k, nullptr);
    return lastMade();
  };
  // The curve's origin is observation 0 for the polynomial trends and observation 1 for INVERSE
  // and LOG.
  auto trend = [&](double at, int32_t type) {
    EventDefinition* d = simpleAt(at, kTimeObs);
    d->hasType = 1;
    d->type = type;
    return finish(d);
  };
  if (exact("LINEAR")) return trend(0, kEventLinear);
  if (exact("QUAD")) return trend(0, kEventQuad);
  if (exact("CUBIC")) return trend(0, kEventCubic);
  if (exact("INVERSE")) return trend(1, kEventInverse);
  if (exact("LOG")) return trend(1, kEventLog);
  if (exact("SEASONAL")) {
    *status = EventStatus::kDone;
    return nullptr;
  }
  if (exact("WEASTER")) {
    *status = EventStatus::kDone;
    // Without an own name there is nothing to define. With one, a kEventPredef definition is built
    // that has WEASTER as its member; its stored duration of 21 before becomes 22 when defaults
    // are applied.
    if (!hasOwn) return nullptr;
    (void)evtCreatePredef(registry, nullptr, ownName, nullptr);
    EventDefinition* d = lastMade();
    (void)evtDefinitionAddMember(registry, d, "WEASTER", 11);  // WEASTER is always known
    d->hasDuration = 1;
    d->hasDurBefore = 1;
    d->durBefore = 21;
    d->hasPulse = 1;
    setPulseCode(&d->pulse, kIntDay);
    return finish(d);
  }
  if (starts("AO") && timed(2, &value, &kind)) return finish(simpleAt(value, kind));
  if (starts("LS") && timed(2, &value, &kind)) {
    EventDefinition* d = simpleAt(value, kind);
    d->hasType = 1, d->type = kEventLs;
    return finish(d);
  }
  if (starts("TC") && timed(2, &value, &kind)) {
    EventDefinition* d = simpleAt(value, kind);
    d->hasType = 1, d->type = kEventTc;
    return finish(d);
  }
  if (starts("NLS") && timed(3, &value, &kind)) {
    EventDefinition* d = simpleAt(value, kind);
    d->hasType = 1, d->type = kEventLs;
    // The same shape as LS with its value changed from the default 1 to -1.
    d->hasValue = 1, d->value = -1;
    return finish(d);
  }
  if (starts("TLS") && timed(3, &value, &kind)) {
    // The length is read from the same text as the time, and both must parse. If it does not,
    // control falls through to the remaining tests and ends in kUnknown. A length of 4 becomes an
    // effective duration of 5 after.
    double length = kMissing;
    if (evtParseTlsLength(upper + 3, n - 3, kind, &length) == EventTextStatus::kDone && !numIsNonFinite(length)) {
      EventDefinition* d = simpleAt(value, kind);
      d->hasType = 1, d->type = kEventLs;
      d->hasDuration = 1, d->hasDurAfter = 1, d->durAfter = static_cast<int32_t>(length);
      return finish(d);
    }
  }
  if (starts("CBLS") && timed(4, &value, &kind)) {
    EventDefinition* d = simpleAt(value, kind);
    d->hasType = 1, d->type = kEventLs;
    d->hasValue = 1, d->value = -1;
    d->hasShift = 1, d->shift = -1;
    // Adding one in evtDefinitionApplyDefaults turns these into an effective 0 before and 1 after.
    d->hasDuration = 1, d->hasDurBefore = 1, d->durBefore = -1, d->hasDurAfter = 1, d->durAfter = 0;
    return finish(d);
  }
  *status = EventStatus::kUnknown;
  return nullptr;
}

// The name must be known first, which may add a predefined definition to the registry. A repeated
// name creates no second node; its settings are overwritten, and kAlreadyListed tells the caller
// so it can warn.
EventStatus evtRequestAdd(EventRegistry* registry, EventRequest** list, const char* name, int32_t required,
                          int32_t sign, uint64_t extraInt64, uint64_t extraValue, int32_t extraInt, int32_t mode) {
  if (!registry) return EventStatus::kNoRegistry;
  EventStatus status = checkKnown(registry, name, mode);
  if (status != EventStatus::kDone) return status;
  if (EventRequest* r = findRequest(*list, name)) {
    r->required = required;
    r->sign = sign;
    r->extraValue = extraValue;
    r->extraInt64 = extraInt64;
    return EventStatus::kAlreadyListed;
  }
  EventRequest* node = appendRequest(registry, list, name);
  node->required = required;
  node->sign = sign;
  node->extraInt64 = extraInt64;
  node->extraValue = extraValue;
  node->extraInt = extraInt;
  return EventStatus::kDone;
}

EventStatus evtRequestAddName(EventRegistry* registry, EventRequest** list, const char* name, int32_t mode) {
  if (!registry) return EventStatus::kNoRegistry;
  EventStatus status = checkKnown(registry, name, mode);
  if (status != EventStatus::kDone) return status;
  // Unlike evtRequestAdd, a repeat leaves the existing node untouched.
  if (findRequest(*list, name)) return EventStatus::kAlreadyListed;
  appendRequest(registry, list, name);
  return EventStatus::kDone;
}

void evtRequestListFree(EventRequest** list) {
  EventRequest* r = list ? *list : nullptr;
  while (r) {
    // The next link is saved first, since the node's memory is gone once it is freed.
    EventRequest* next = r->next;
    if (r->pool) hostPoolFree(r->pool, r);
    r = next;
  }
  if (list) *list = nullptr;
}

// Rebuilds resolved from scratch, so it must be a different list from requested, and its pointer
// must not be null. It returns at the first name that is not known or is repeated, leaving the
// entries resolved so far in the list.
EventStatus evtResolveRequests(EventRegistry* registry, EventRequest** requested, EventRequest** resolved) {
  if (!registry) return EventStatus::kNoRegistry;
  evtRequestListFree(resolved);
  for (EventRequest* r = requested ? *requested : nullptr; r; r = r->next) {
    // Stored names have no terminator, so the text is copied into a 33-character token before it
    // is used as a string.
    char token[33];
    std::memcpy(token, r->name, 32);
    token[r->nameLength < 32 ? r->nameLength : 32] = '\0';
    EventStatus status = checkKnown(registry, token, 6);
    if (status != EventStatus::kDone) return status;
    if (EventRequest* existing = findRequest(*resolved, token)) {
      existing->required = r->required;
      existing->sign = r->sign;
      existing->extraInt64 = r->extraInt64;
      existing->extraValue = r->extraValue;
      return EventStatus::kAlreadyListed;
    }
    EventRequest* node = appendRequest(registry, resolved, token);
    node->required = r->required;
    node->sign = r->sign;
    node->extraInt64 = r->extraInt64;
    node->extraValue = r->extraValue;
    node->extraInt = r->extraInt;
  }
  return EventStatus::kDone;
}

// Turns a statement into requests, taken either from the registry or from the statement's own
// names. Unknown and repeated names are only reported, so one bad name does not stop the rest;
// other failures end the call.
EventStatus evtAddToRequestList(const EventStatement* statement, EventRegistry* registry, EventRequest** list,
                                HostPool* /*pool*/) {
  if (!statement) return EventStatus::kNoDefinition;
  // The extra value travels as 64 raw bits, so the missing value is passed by its bit pattern and
  // not converted to an integer.
  const uint64_t missingBits = std::bit_cast<uint64_t>(kMissing);
  auto add = [&](const char* text, int32_t length) {
    char name[33];
    char field[32];
    copyPad(text, length, field, 32);
    // Leading blanks must go, because strTokenLength would stop at the first one and see an empty
    // name.
    int32_t n = justifyLeft(field, 32);
    std::memcpy(name, field, static_cast<size_t>(n));
    name[n] = '\0';
    EventStatus status =
        evtRequestAdd(registry, list, name, statement->required, statement->sign, 0, missingBits, 0, 6);
    if (status == EventStatus::kUnknown) hostMessageIssue(MSG883_EVENT_NOT_DEFINED_IGNORED, n, name);
    else if (status == EventStatus::kAlreadyListed) hostMessageIssue(MSG883_EVENT_LISTED_MORE_THAN_ONCE, n, name);
    return status == EventStatus::kUnknown || status == EventStatus::kAlreadyListed ? EventStatus::kDone : status;
  };
  if (statement->allEvents) {
    if (!registry) return EventStatus::kNoRegistry;
    // Each name is already defined, so the lookup inside add finds it and the list being walked
    // does not grow.
    for (EventDefinition* d = registry->first; d; d = d->next) {
      if (d->eventClass == kEventComb || d->eventClass == kEventComplex || d->eventClass == kEventPredefComp) continue;
      EventStatus status = add(d->name, d->nameLength);
      if (status != EventStatus::kDone) return status;
    }
    return EventStatus::kDone;
  }
  if (!statement->nameAt) return EventStatus::kDone;
  for (int32_t k = 0;; ++k) {
    const char* text = nullptr;
    int32_t length = 0;
    // A nonzero return from the callback is the end of the names, not an error.
    if (statement->nameAt(statement->nameList, k, &text, &length) != 0) break;
    EventStatus status = add(text, length);
    if (status != EventStatus::kDone) return status;
  }
  return EventStatus::kDone;
}

// Keywords are tried before holidays, so a name known to both gets the keyword's code, and 0 means
// neither knows it. No case folding happens here; the callers in this code upper-case the text
// first.
int32_t evtKeyCode(const EventKeyName* key) {
  if (!key) return 0;
  int32_t n = trimmedLength(key->text, key->length < 0 ? 0 : key->length > 32 ? 32 : key->length);
  int32_t intervalCode = 0;
  int32_t code = evtKeywordCode(key->text, n, &intervalCode);
  if (code != 0) return code;
  return evtHolidayCode(key->text, n);
}

}  // namespace qtx
