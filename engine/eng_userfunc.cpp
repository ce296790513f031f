// The user-function bridge: the run's environment of the host's user-function run time, the
// lookup with its argument checks, the table of functions used, and the call with its bound
// arrays. The table never grows past its room without being reallocated.
#include "engine/eng_userfunc.h"

#include <algorithm>
#include <cstring>

#include "engine/eng_state.h"
#include "host/grammar/parse.h"
#include "host/module.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {
namespace {

// Both bounds count entries, not bytes. Doubling from the first room gives 4, 8, 16 and so on, and
// reaches the upper bound of 1048576 exactly.
constexpr int32_t kTableFirstRoom = 4;
constexpr int32_t kTableMostRoom = 1 << 20;

// Moves the table to a larger block, so a reference to an entry taken before a growth is stale
// afterwards. On a refusal the old table, its count and its capacity are untouched.
bool grow(EngineRunState* run, int32_t room) {
  if (room <= run->userFuncCapacity) return true;
  if (room > kTableMostRoom || !run->runPool) return false;
  auto* table = static_cast<UserFunctionEntry*>(
      hostPoolAlloc(run->runPool, static_cast<int64_t>(room) * static_cast<int64_t>(sizeof(UserFunctionEntry)),
                    kPoolFlagsZero));
  if (!table) return false;
  std::memset(static_cast<void*>(table), 0, static_cast<size_t>(room) * sizeof(UserFunctionEntry));
  // The copy must come before the old block is freed. Entries past the count stay zero, which the
  // lookup relies on as its starting state.
  if (run->userFuncTable && run->userFuncCount > 0)
    std::memcpy(static_cast<void*>(table), run->userFuncTable,
                static_cast<size_t>(run->userFuncCount) * sizeof(UserFunctionEntry));
  if (run->userFuncTable) hostPoolFree(run->runPool, run->userFuncTable);
  run->userFuncTable = table;
  run->userFuncCapacity = room;
  return true;
}

// The record's own object wins over the descriptor's object array, and null means the argument has
// neither. The caller must have checked p against argumentCount.
FunctionArgObject* argumentObject(FunctionDescriptor* d, int32_t p) {
  FunctionArgRecord& r = d->arguments[p];
  return r.object ? r.object : (d->objects ? &d->objects[p] : nullptr);
}

// Lends the caller's array to the argument object without copying it, so the array must stay alive
// through the call. A null array or a count below 1 becomes null with zero counts, which keeps the
// pointer and the counts in agreement.
void bindArray(FunctionArgObject* o, double* data, int64_t count, bool readOnly) {
  if (!data || count <= 0) {
    data = nullptr;
    count = 0;
  }
  o->data = data;
  o->count[0] = o->count[1] = o->count[2] = count;
  o->readOnly = readOnly ? 1 : 0;
}

// The host run time's status of a call: 0 ended normally, 1 failed, -99 no live environment,
// -1 a descriptor it did not hand out.
UserFuncStatus callStatusOf(int32_t hostStatus) {
  switch (hostStatus) {
    case 0: return UserFuncStatus::kDone;
    case -99: return UserFuncStatus::kNoEnvironment;
    case -1: return UserFuncStatus::kNotNumeric;
    default: return UserFuncStatus::kFailed;
  }
}

// The code is the place in the list plus one, so the order here must match UserFuncArgCode and the
// arrays[code - 1] indexing in engUserFuncInvoke. "_lower_" gives 3, and a token that is not in
// the list gives 0.
int32_t keywordCode(const char* token, int32_t length) {
  static const char* const keywords[] = {"_PREDICT_", "_STDERR_", "_LOWER_", "_UPPER_", "_TIMEID_", "_SEASON_",
                                         "_ACTUAL_"};
  for (int32_t k = 0; k < 7; ++k)
    if (strEqualNoCase(token, length, keywords[k], static_cast<int32_t>(std::strlen(keywords[k]))))
      return k + 1;
  return 0;
}

}  // namespace

UserFuncEnvStatus engUserFuncOpen(EngineRunState* run) {
  if (hostServiceTableBind(kUserFuncTableRequest, kUserFuncModule) != 0) {
    run->stopRequested = kRunErrorStop;
    return UserFuncEnvStatus::kBindRefused;
  }
  // A failure is what the run time reports while it makes this environment.
  const int32_t before = run->stopRequested;
  // Cleared so that a stop already pending is not mistaken for a failure of this environment. The
  // saved value comes back only on success; on failure the new status stays.
  run->stopRequested = 0;
  run->userFuncWork = 0;
  FunctionEnvParameters parameters{};
  // The run time gets the addresses of the run's own fields, so the run must outlive the
  // environment.
  parameters.status = &run->stopRequested;
  parameters.conditions = &run->hostErrorStatus;
  parameters.work = &run->userFuncWork;
  parameters.one = 1;
  parameters.parseControl = procParseControl();
  std::memcpy(parameters.owner, "QTXENGIN", 8);
  run->userFuncEnv = hostFunctionEnvCreate(&parameters);
  if (run->stopRequested != 0 || !run->userFuncEnv) {
    // A missing environment with no reported status would otherwise leave the caller with a stop
    // code of 0.
    if (run->stopRequested == 0) run->stopRequested = kRunErrorStop;
    // An environment handed back together with a bad status is freed here and its pointer cleared,
    // because the rest of the bridge takes a non-null userFuncEnv to mean an open one.
    if (run->userFuncEnv) hostFunctionEnvFree(run->userFuncEnv);
    run->userFuncEnv = nullptr;
    return UserFuncEnvStatus::kEnvFailed;
  }
  run->stopRequested = before;
  return UserFuncEnvStatus::kOpen;
}

int32_t engUserFuncClose(EngineRunState* run) {
  if (run->userFuncEnv) {
    hostFunctionEnvFree(run->userFuncEnv);
    run->userFuncEnv = nullptr;
  }
  // The descriptors went with the environment; the entries keep their names and times. The
  // environment lasts a series: the next series calls again what failed for this one.
  for (int32_t i = 0; i < run->userFuncCount && run->userFuncTable; ++i) {
    // A null descriptor is also the mark by which engUserFuncLookup finds this entry again by name
    // and gives it the new environment's descriptor.
    run->userFuncTable[i].descriptor = nullptr;
    run->userFuncTable[i].failedCount = 0;
  }
  return 0;
}

int32_t engUserFuncTableReset(EngineRunState* run, int32_t expected) {
  // With the count at zero first, a growth below copies no old entries. An expected count of 0
  // still makes room for 4.
  run->userFuncCount = 0;
  if (run->userFuncTable && run->userFuncCapacity > 0)
    std::memset(static_cast<void*>(run->userFuncTable), 0,
                static_cast<size_t>(run->userFuncCapacity) * sizeof(UserFunctionEntry));
  if (expected < kTableFirstRoom) expected = kTableFirstRoom;
  return grow(run, expected) ? 0 : 2;
}

UserFuncStatus engUserFuncLookup(EngineRunState* run, const char* name, int32_t length, int32_t usage,
                                 int32_t report, int32_t* index) {
  if (!run->userFuncEnv) return UserFuncStatus::kNoEnvironment;
  if (!name || length < 0) length = 0;
  // The usage number travels inside the pointer argument itself; it is not the address of a
  // variable.
  auto* d = static_cast<FunctionDescriptor*>(
      hostFunctionFind(run->userFuncEnv, name ? name : "", length, reinterpret_cast<void*>(static_cast<intptr_t>(usage))));
  // The search gets the full length, while the table and the messages use at most 32 characters. A
  // name of 40 characters is searched as 40 and kept as 32.
  const int32_t shown = length > 32 ? 32 : length;
  if (!d) {
    // A zero report silences this message alone; the argument messages below are issued either
    // way.
    if (report) {
      char upper[32];
      strCopyPad(name ? name : "", shown, upper, 32);
      hostUpcase(upper, 32);
      engIssue(run, MSG762_USER_FUNCTION_NOT_DEFINED_EXTERNAL, shown, upper);
    }
    return UserFuncStatus::kNotFound;
  }
  if (d->argumentCount < 0 || (d->argumentCount > 0 && !d->arguments)) return UserFuncStatus::kNotNumeric;
  const HostServiceEntry handler = hostContext()->tables[139][83];
  // Checking stops at the first argument that does not fit. The messages count arguments from 1,
  // so index 0 is reported as argument 1.
  for (int32_t i = 0; i < d->argumentCount; ++i) {
    FunctionArgRecord& r = d->arguments[i];
    if (r.kind != kFunctionArgNumeric) {
      hostMessageIssue(MSG777_ARGUMENT_FUNCTION_NOT_NUMERIC, i + 1, shown, name);
      return UserFuncStatus::kNotNumeric;
    }
    if (!(r.flags & kFunctionArgArray)) {
      hostMessageIssue(MSG777_ARGUMENT_FUNCTION_MUST_ARRAY_DECLARE, i + 1, shown, name);
      hostLogPrintf("%1zArgument %d of function %*s must be an array.", i + 1, shown, name);
      return UserFuncStatus::kNotNumeric;
    }
    // The object is stored back in the record, so argumentObject later finds it there without
    // going through the descriptor's array.
    if (!r.object && d->objects) r.object = &d->objects[i];
    if (!r.object) return UserFuncStatus::kNotNumeric;
    r.object->handler = reinterpret_cast<FunctionArrayHandler>(handler);
    r.object->flag = 1;
  }
  // The descriptor is compared first, so a function already found in this environment gets its
  // existing entry rather than a second one.
  for (int32_t i = 0; i < run->userFuncCount; ++i) {
    if (run->userFuncTable[i].descriptor == d) {
      run->userFuncTable[i].nameLength = static_cast<uint16_t>(shown);
      *index = i;
      return UserFuncStatus::kDone;
    }
  }
  // A function the environment found before it was closed and opened again keeps its entry.
  for (int32_t i = 0; i < run->userFuncCount; ++i) {
    UserFunctionEntry& e = run->userFuncTable[i];
    // Only an entry without a descriptor can match by name, so one that is attached to a live
    // function is not taken over. Its calls and seconds carry on from the earlier environment.
    if (!e.descriptor && e.nameLength == shown && strEqualNoCase(e.name, shown, name, shown)) {
      e.descriptor = d;
      *index = i;
      return UserFuncStatus::kDone;
    }
  }
  if (run->userFuncCount >= run->userFuncCapacity) {
    // A full table doubles: 4 becomes 8, and an empty one starts at 4. The product is formed in 64
    // bits and checked against the upper bound before it is narrowed.
    int64_t room = run->userFuncCapacity < kTableFirstRoom ? kTableFirstRoom : 2 * static_cast<int64_t>(run->userFuncCapacity);
    if (room > kTableMostRoom || !grow(run, static_cast<int32_t>(room))) {
      // Running out of room also answers not found, but without the 762 message; a pending host
      // condition is reported instead.
      if (int32_t pending = hostConditionPending(); pending != 0) hostConditionReport(pending);
      return UserFuncStatus::kNotFound;
    }
  }
  // The reference is taken after the growth, which may have moved the table. The count goes up
  // only once the entry is filled.
  UserFunctionEntry& e = run->userFuncTable[run->userFuncCount];
  std::memset(static_cast<void*>(&e), 0, sizeof e);
  e.nameLength = static_cast<uint16_t>(shown);
  strCopyPad(name, shown, e.name, 32);
  std::memset(e.label, ' ', sizeof e.label);
  if (d->nameText && d->nameTextLength > 0) {
    char label[300];
    // An eight-character qualifier, the dot and 246 characters make 255, which fits the 256-byte
    // label. The label is blank-filled and its length is kept apart, so it needs no terminator.
    int32_t textLength = d->nameTextLength > 246 ? 246 : d->nameTextLength;
    int32_t n = hostTextPrintf(label, static_cast<int32_t>(sizeof label), "%8b.%*s", d->qualifier, textLength, d->nameText);
    if (n > 256) n = 256;
    if (n > 0) {
      std::memcpy(e.label, label, static_cast<size_t>(n));
      e.labelLength = static_cast<uint16_t>(n);
    }
  }
  e.descriptor = d;
  e.usage = usage;
  *index = run->userFuncCount++;
  return UserFuncStatus::kDone;
}

UserFuncSetupStatus engUserFuncStatus(EngineRunState* run, int32_t* stopCode) {
  if (!run->userFuncEnv) return UserFuncSetupStatus::kNoEnvironment;
  void* work = nullptr;
  // Completion comes before stopRequested is read, because the environment was given that field's
  // address for its status. The answer kComplete says only that an environment was open; the
  // caller must look at the stop code.
  hostFunctionEnvComplete(run->userFuncEnv, &work);
  if (stopCode) *stopCode = run->stopRequested;
  return UserFuncSetupStatus::kComplete;
}

UserFuncStatus engUserFuncInvoke(EngineRunState* run, FunctionDescriptor* descriptor) {
  if (!run->userFuncEnv) return UserFuncStatus::kNoEnvironment;
  if (!descriptor || descriptor->argumentCount < 0 || (descriptor->argumentCount > 0 && !descriptor->arguments))
    return UserFuncStatus::kNotNumeric;
  const UserFunctionArgs& a = run->userFuncArgs;
  const int64_t n = a.n > 0 ? a.n : 0;
  // Outputs cover the series and the lead: with n 100 and m 12 the output arrays have 112 values,
  // while the actual values have 100. Negative counts are taken as 0.
  const int64_t total = n + (a.m > 0 ? a.m : 0);
  for (int32_t p = 0; p < 7 && p < descriptor->argumentCount; ++p) {
    const int32_t code = a.codes[p];
    // An argument with no keyword code is left as it is, with no array bound by this call.
    if (code < 1 || code > 7) continue;
    FunctionArgObject* o = argumentObject(descriptor, p);
    if (!o) continue;
    if (code == kUserArgActual) bindArray(o, a.values, n, true);
    else bindArray(o, a.arrays[code - 1], total, false);
  }
  // The result value starts missing; the function's outputs are the bound arrays.
  double value = 0;
  uint64_t bits = kMissingStandardBits;
  // The missing value is copied in as a bit pattern, without a numeric conversion. The function's
  // return value is then dropped, and only the call's status goes back.
  std::memcpy(&value, &bits, sizeof value);
  return callStatusOf(hostFunctionCall(run->userFuncEnv, descriptor, &value));
}

Name32 engUserFuncName(const char* signature, int32_t length) {
  Name32 out;
  out.length = 0;
  std::memset(out.text, ' ', sizeof out.text);
  if (!signature || length <= 0) return out;
  int32_t open = strIndexChar(signature, length, '(');
  // This covers both a signature without a parenthesis and one that starts with it. "MYFUNC
  // (_PREDICT_)" has its parenthesis at 7, so 7 characters are copied and the trailing blank is
  // trimmed to leave 6.
  if (open < 1) return out;
  int32_t n = open > 32 ? 32 : open;
  std::memcpy(out.text, signature, static_cast<size_t>(n));
  out.length = static_cast<uint16_t>(strTrimLength(out.text, n));
  return out;
}

// Each turn finds an opening and a closing underscore and goes on after the latter. "F(_PREDICT_
// _LOWER_)" starts at 1, takes the token at 2 to 10 as code 1, goes on at 11, takes 12 to 18 as
// code 3, finds no further underscore and returns 2.
int32_t engUserFuncArgCodes(const char* signature, int32_t length, int32_t codes[7]) {
  for (int32_t k = 0; k < 7; ++k) codes[k] = 0;
  if (!signature || length <= 0) return 0;
  int32_t at = strIndexChar(signature, length, '(');
  if (at < 0) at = 0;
  int32_t found = 0;
  while (found < 7) {
    int32_t start = at + strIndexChar(signature + at, length - at, '_');
    // A search that finds nothing gives -1, which puts start one before at.
    if (start < at) break;
    int32_t close = start + 1 < length ? strIndexChar(signature + start + 1, length - start - 1, '_') : -1;
    if (close < 0) break;
    int32_t end = start + 1 + close;  // the closing underscore
    int32_t code = keywordCode(signature + start, end - start + 1);
    // An unknown token ends the scan instead of being skipped, since skipping it would shift later
    // keywords to an earlier argument position.
    if (code == 0) break;
    codes[found++] = code;
    at = end + 1;
  }
  return found;
}

UserFuncSetupStatus engUserFuncRegister(EngineRunState* run, const char* const* signatures, const int32_t* lengths,
                                        int32_t count, int32_t* stopCode) {
  // Closing first frees the old environment before its pointer is replaced, and clears the
  // descriptors so that the lookups below can reattach the kept entries.
  if (run->userFuncCount > 0 || run->userFuncEnv) engUserFuncClose(run);
  if (count < 0) count = 0;
  // The table lives as long as the run: a function registered again (the environment lasts a
  // series) keeps its entry, so the Functions table counts its calls and time over every
  // series and BY group.
  const bool room = run->userFuncTable ? grow(run, std::max(count, kTableFirstRoom)) : engUserFuncTableReset(run, count) == 0;
  if (!room) {
    hostConditionReport(hostConditionPending());
    engAtLeast(run, kRunOutOfMemory);
    engStop(run);
  }
  if (UserFuncEnvStatus r = engUserFuncOpen(run); r != UserFuncEnvStatus::kOpen) {
    if (r == UserFuncEnvStatus::kBindRefused) engIssue(run, MSG762_USER_FUNCTION_RUN_TIME_NOT);
    else engIssue(run, MSG762_USER_FUNCTIONS_COULD_NOT_MADE);
    engAtLeast(run, kRunErrorStop);
    engStop(run);
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!signatures || !signatures[i] || !lengths || lengths[i] <= 0) continue;
    Name32 name = engUserFuncName(signatures[i], lengths[i]);
    // Registered silently: a function the list never calls need not exist.
    int32_t index = 0;
    // The result is dropped on purpose: a function that is missing here is reported when
    // engUserFuncRunSignature looks it up with report set.
    if (name.length > 0) (void)engUserFuncLookup(run, name.text, name.length, 1, 0, &index);
  }
  return engUserFuncStatus(run, stopCode);
}

UserFuncStatus engUserFuncRunSignature(EngineRunState* run, const char* signature, int32_t length, int32_t n,
                                       int32_t m, double* actual, double* const arrays[6]) {
  UserFunctionArgs& a = run->userFuncArgs;
  // The block is shared by the calls of a run, so it is cleared to keep codes and arrays of an
  // earlier candidate out of this call.
  std::memset(static_cast<void*>(&a), 0, sizeof a);
  a.n = n > 0 ? n : 0;
  a.m = m > 0 ? m : 0;
  a.values = actual;
  engUserFuncArgCodes(signature, length, a.codes);
  for (int32_t k = 0; k < 6; ++k) a.arrays[k] = arrays ? arrays[k] : nullptr;
  Name32 name = engUserFuncName(signature, length);
  int32_t index = 0;
  if (UserFuncStatus found = engUserFuncLookup(run, name.text, name.length, 1, 1, &index); found != UserFuncStatus::kDone)
    return found;
  UserFunctionEntry& e = run->userFuncTable[index];
  // A call is given the series and the arrays its signature binds: one that failed for this
  // series fails again, so another candidate naming it is left out without calling it.
  uint64_t binding = 0;
  // Packs the seven codes as octal digits, first argument highest: codes 1, 3 and five zeros give
  // 1 * 262144 + 3 * 32768 = 360448. The next step mixes in n and m, where unsigned wrap-around is
  // harmless. Array addresses and contents take no part.
  for (int32_t code : a.codes) binding = binding * 8 + static_cast<uint64_t>(code & 7);
  binding = (binding * 1000003 ^ static_cast<uint64_t>(a.n)) * 1000003 ^ static_cast<uint64_t>(a.m);
  // This check comes before the call counter, so a call that is left out adds neither to the calls
  // nor to the seconds.
  for (int32_t k = 0; k < e.failedCount; ++k)
    if (e.failedBindings[k] == binding) return UserFuncStatus::kFailedBefore;
  ++e.calls;
  const double start = hostClock();
  UserFuncStatus status = engUserFuncInvoke(run, e.descriptor);
  double elapsed = hostClock() - start;
  // Fetched again by index, because a reference taken before the call would be stale if the table
  // had grown meanwhile.
  UserFunctionEntry& after = run->userFuncTable[index];
  // A clock that stepped back adds nothing, so the total cannot shrink.
  after.seconds += elapsed > 0 ? elapsed : 0;
  if (status != UserFuncStatus::kDone) {
    // A failed call is no success, whether or not the function told why in the log.
    engAtLeast(run, kRunVariableSetupRefused);
    // Up to eight failed bindings are remembered. A ninth is not stored, so that call is made
    // again if another candidate asks for it.
    if (after.failedCount < 8) after.failedBindings[after.failedCount++] = binding;
  }
  return status;
}

}  // namespace qtx
