// Host services of the base, runtime, language and core tables: pools, conditions,
// session items, callables, options, messages, text and the log.
#include <algorithm>
#include <cfenv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/session/messages.h"
#include "platform/session/session.h"

namespace qtx::platform {
namespace {

// Implements the services that hosted modules call for memory pools, session items, number and
// text conversion, conditions, messages and printing. State they share sits in the session reached
// through S(): the pending condition, options, message catalog, log and listing. A failure travels
// either as a returned status or as a condition left pending in the session, which conditionReport
// or statusReport later turns into log output. Formatted text is rendered by renderHostFormat and
// then goes to a caller's buffer through copyOut, or to the log or listing. The installer at the
// end ties the functions to their service slots.
Session& S() { return session(); }

// A negative length means the text is zero-terminated, and null gives an empty string. Blanks and
// zero bytes are dropped from the end only, so " AB  " becomes " AB"; callers that also want the
// front trimmed do it themselves, as nameSplit does.
std::string trimmed(const char* text, int64_t length) {
  if (!text) return {};
  std::string s = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// ---- table 0 ----

int32_t callbackCreate(void* fn, HostCallable* out, void*, void* moduleData) {
  if (!fn || !out) return kStatusBadObject;
  *out = S().makeCallable(fn, moduleData);
  return 0;
}

// The text is lent, not copied: the pointer leads into the catalog entry, so the caller must not
// free or change it. A miss clears both outputs before the status is returned, so no stale pointer
// is left behind, and either output may be null.
int32_t messageEntryGet(int32_t set, int32_t number, const char** text, int32_t* length) {
  const MessageEntry* e = S().messages().find(set, number);
  if (!e) {
    if (text) *text = nullptr;
    if (length) *length = 0;
    return kStatusItemNotFound;
  }
  if (text) *text = e->text.c_str();
  if (length) *length = static_cast<int32_t>(e->text.size());
  return 0;
}

// Opens a pool without a parent; poolCreate is the way to nest one. The result is stored even when
// it is null, so the caller's pointer is set on failure too.
int32_t poolOpen(HostPool** pool, void*, int32_t, int32_t, int32_t) {
  Pool* p = S().createPool(nullptr);
  *pool = p;
  return p ? 0 : kStatusOutOfMemory;
}

int32_t sessionPoolOpen(HostPool** pool, void*, int32_t, int32_t, void*) {
  return poolOpen(pool, nullptr, 0, 0, 0);
}

void poolReset(HostPool* pool) {
  if (pool) static_cast<Pool*>(pool)->reset();
}

HostPool* poolCreate(HostPool* parent, int32_t, int32_t) { return S().createPool(static_cast<Pool*>(parent)); }

// The old size passed by the caller is ignored; the pool gets just the block and the new size.
// Without a pool the answer is null and the block is left alone.
void* poolRealloc(HostPool* pool, void* block, int64_t, int64_t newSize, int32_t) {
  if (!pool) return nullptr;
  return static_cast<Pool*>(pool)->reallocate(block, newSize);
}

void poolDestroy(HostPool* pool) { S().destroyPool(static_cast<Pool*>(pool)); }

// Fillers for slots whose calls need no work here; returning 0 lets the caller carry on as after a
// success.
int32_t nothing124(void*, int32_t) { return 0; }
void nothing211() {}

int32_t sessionItemCreate(void*, uint32_t* id, void* value, HostCallable destructor) {
  return S().itemCreate(id, value, destructor);
}
int32_t sessionItemDelete(void*, uint32_t id) { return S().itemDelete(id); }
int32_t sessionItemSet(void*, uint32_t id, void* value) { return S().itemSet(id, value); }
// The host sees at most the first eight characters of an item's name.
std::string itemKey(const char* name, int32_t length) {
  // Length 12 is cut to 8, so names that agree in their first eight characters share one key, and
  // a negative length gives an empty key. Naming and finding both build their keys here, which
  // keeps the cut the same on both sides.
  return std::string(name, static_cast<size_t>(std::clamp(length, 0, 8)));
}
int32_t sessionItemName(void*, int32_t, const char* name, int32_t length, uint32_t id) {
  return S().itemName(itemKey(name, length), id);
}
// Only the id is looked up. The word output is cleared on entry and stays null even when the item
// is found.
int32_t sessionItemFind(void*, int32_t, const char* name, int32_t length, uint32_t* id, void** word) {
  if (word) *word = nullptr;
  S().pollInterrupt();
  return S().itemFind(itemKey(name, length), id);
}

// Seconds on a monotonic clock with an arbitrary start: good for differences between two calls,
// not for a time of day. Changes to the system clock do not disturb it.
double clockSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The caller passes this record as an untyped pointer, so the field order and offsets are a
// contract with it and must not change.
struct ValueRequest {
  int32_t width;
  int32_t zero;
  const char* text;
  int32_t length;
  int32_t pad;
  double* value;
};
// Two 4-byte integers put the text pointer at 8; an 8-byte pointer puts the length at 16, and
// length and pad together put the result pointer at 24. A build with 4-byte pointers stops here
// instead of misreading requests.
static_assert(offsetof(ValueRequest, text) == 8 && offsetof(ValueRequest, length) == 16 &&
              offsetof(ValueRequest, value) == 24);

// Reads a number; a text that overflows is not a number. The conversion runs with the
// step's traps held, since an overflowing literal would otherwise trap inside strtod.
bool parseDouble(const std::string& raw, double* out) {
  std::string s = raw;
  // For text that is all blanks the search returns npos, which erases the whole string; the empty
  // check below then refuses it.
  s.erase(0, s.find_first_not_of(' '));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  if (s.empty()) return false;
  fenv_t saved;
  feholdexcept(&saved);
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The whole text must be consumed, so "12abc" is refused. The finite check refuses "1e999",
  // which becomes infinity, and also the words "inf" and "nan" that strtod accepts.
  bool ok = end == s.c_str() + s.size() && std::isfinite(v);
  feclearexcept(FE_ALL_EXCEPT);
  // Puts back the saved traps and flags without raising what the conversion left behind;
  // feupdateenv would raise such flags again and could set off the trap being avoided.
  fesetenv(&saved);
  if (!ok) return false;
  *out = v;
  return true;
}

int32_t valueFromText(void* request) {
  auto* r = static_cast<ValueRequest*>(request);
  if (!r || !r->value) return kStatusBadObject;
  double v;
  // Null text and a negative length both count as empty text, which fails. A failed conversion
  // still writes NaN, so the caller never goes on with an old value.
  if (!parseDouble(r->text ? std::string(r->text, std::max(r->length, 0)) : std::string(), &v)) {
    *r->value = std::numeric_limits<double>::quiet_NaN();
    return kStatusBadObject;
  }
  *r->value = v;
  return 0;
}

int32_t numberFromText(const char* text, int32_t length, int32_t, int64_t*, int32_t* value) {
  double v;
  // Accepts any spelling of a whole number: "3e2" gives 300 and "7.0" gives 7, while "2.5" is
  // refused. The range is checked before the cast because converting a double outside the int32
  // range is undefined. Unlike valueFromText, a refusal leaves the output unchanged.
  if (!text || !parseDouble(std::string(text, std::max(length, 0)), &v) || v != std::floor(v) ||
      v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return kStatusBadObject;
  *value = static_cast<int32_t>(v);
  return 0;
}

void upcaseText(char* text, int32_t length) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // characters above 127 have where char is signed.
  for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}

// The length argument works both ways: on entry the room in the buffer, on return the length of
// the name without its padding. With room 8, "abc " is stored as "ABC" and five blanks, and 3 is
// returned. No terminator is written.
void nameConvert(const char* name, int32_t length, char* buffer32, int32_t* inOutLength) {
  std::string s = upper(trimmed(name, length));
  // Null, zero or negative room means the full 32 characters, and a larger value is brought down
  // to 32, so no more than 32 bytes are ever written.
  int32_t room = inOutLength && *inOutLength > 0 ? std::min(*inOutLength, 32) : 32;
  if (static_cast<int32_t>(s.size()) > room) s.resize(room);
  std::memset(buffer32, ' ', room);
  std::memcpy(buffer32, s.data(), s.size());
  if (inOutLength) *inOutLength = static_cast<int32_t>(s.size());
}

// ---- tables 1 and 4 ----

// The error hook of the double-precision math functions: the error becomes the pending
// condition of the step.
int32_t mathError(void*) {
  S().setCondition(kStatusBadObject);
  return 1;
}
void callbackRelease(void* fn) { S().releaseCallable(fn); }
int32_t memCompare(const void* a, const void* b, int64_t count) {
  // A count of zero or less compares equal; a negative one would otherwise turn into a huge
  // unsigned size.
  return count <= 0 ? 0 : std::memcmp(a, b, static_cast<size_t>(count));
}
// Both sides are trimmed and upcased first, so "Abc  " equals "ABC", but a leading blank still
// makes two texts differ.
int32_t nlsEqual(const char* a, int32_t la, const char* b, int32_t lb) {
  return upper(trimmed(a, la)) == upper(trimmed(b, lb)) ? 1 : 0;
}

// ---- table 30 ----

int32_t nothingIdVariableNote(void*, int32_t, int32_t*, int32_t) { return 0; }

// Leaves by exception, so control does not return to the calling module; the run code travels in
// the thrown object.
void stepStop(int32_t runCode, int32_t) { throw StepStop{runCode}; }

// Interrupts are polled before the condition is read. Reading does not take the condition, so it
// is still there for conditionReport.
int32_t conditionPending() {
  S().pollInterrupt();
  return S().condition();
}

std::string describeStatus(int32_t status) {
  switch (status) {
    case kStatusOutOfMemory: return "Out of memory.";
    case kStatusBadObject: return "An invalid object was passed to a host service.";
    case kStatusMethodNotFound: return "An output object has no such method.";
    case kStatusItemNotFound: return "The session item was not found.";
    case kStatusVariableNotFound: return "The variable was not found.";
    case kStatusEntryNotFound: return "The catalog entry was not found.";
    case kStatusInterrupt: case kStatusInterrupt2: return "The step was interrupted.";
    case kStatusUnfilledSlot: return "A host service is not available.";
    case kStatusCatalogNotFound: return "The catalog does not exist.";
    case kStatusCatalogLocked: return "The library is read-only; the catalog cannot be written.";
    case kStatusCatalogFailure: return "The catalog cannot be used: its library is not assigned, or it cannot be read or written.";
    case static_cast<int32_t>(0x803fc065u): return "The XML document is not well-formed.";
    default: {
      char buf[64];
      // Unknown codes are shown in hexadecimal so that they can be identified from the log; -1,
      // for example, prints as 0xFFFFFFFF.
      std::snprintf(buf, sizeof buf, "A host service failed with status 0x%08X.", static_cast<unsigned>(status));
      return buf;
    }
  }
}

// The sign of the code selects its meaning: positive is the number of bytes that could not be
// allocated, zero asks for the pending condition to be reported, and negative is itself a status.
// The pending condition is taken in each case.
void conditionReport(int64_t code) {
  // Read while the condition is still pending, because the mark belongs to that condition and the
  // next line takes it.
  const bool told = S().conditionTold();
  int32_t pending = S().takeCondition();
  if (code > 0) {
    // The step ran out of memory: it ends so, and its outputs stay as they were.
    S().noteAllocationFailure();
    S().logOutOfMemory("Out of memory: " + std::to_string(code) + " bytes could not be allocated.");
    return;
  }
  int32_t status = code != 0 ? static_cast<int32_t>(code) : pending;
  // A condition already explained in the log is not repeated. With code 0 the status is the
  // pending one, so a told condition stays silent; a negative code that differs from it is still
  // logged.
  if (told && status == pending) return;
  if (status == kStatusOutOfMemory) S().logOutOfMemory(describeStatus(status));
  else if (status != 0 && status != kStatusRowUnreadable) S().logError(describeStatus(status));
}

int32_t optionValueGet(const char* name, int32_t* status) {
  // The running step's message counts are read-only options, so a module's count notes and
  // run summary equal the lines of the log.
  if (name && S().inStep()) {
    const std::string key = upper(name);
    const Session::Counts& c = S().stepCounts();
    const int* count = key == "_STEP_NOTES_" ? &c.notes : key == "_STEP_WARNINGS_" ? &c.warnings
                     : key == "_STEP_ERRORS_" ? &c.errors : nullptr;
    if (count) {
      if (status) *status = 0;
      return *count;
    }
    // 1 once an allocation of the step failed: the step ends out of memory and keeps its
    // outputs back, whatever the module does next; its counts say so.
    if (key == "_STEP_OUT_OF_MEMORY_") {
      if (status) *status = 0;
      return S().stepAllocationFailed() ? 1 : 0;
    }
  }
  const std::string* v = name ? S().optionText(name) : nullptr;
  double d;
  // An unset option, text that is no number and a fraction such as "2.5" all give 0 with status 1.
  // A real 0 comes with status 0, so only the status tells them apart.
  if (!v || !parseDouble(*v, &d) || d != std::floor(d)) {
    if (status) *status = 1;
    return 0;
  }
  if (status) *status = 0;
  return static_cast<int32_t>(d);
}

void stepErrorsHeld(int32_t count) {
  if (count > 0) S().addHeldErrors(count);
}

const char* optionStringGet(const char* name, void*) {
  // The running step's program file, for the places in a module's statement errors.
  if (name && S().inStep() && upper(name) == "_STEP_FILE_" && S().currentStepSource())
    return S().currentStepSource()->start.file.c_str();
  const std::string* v = name ? S().optionText(name) : nullptr;
  // The session keeps ownership of the string, so the caller must not free it. Null means that the
  // option is not set, which differs from an empty value.
  return v ? v->c_str() : nullptr;
}

void integerToText(int64_t value, int32_t width, char* buffer) {
  char tmp[32];
  int n = std::snprintf(tmp, sizeof tmp, "%*lld", std::max(width, 0), static_cast<long long>(value));
  std::memcpy(buffer, tmp, static_cast<size_t>(n) + 1);
}

void messageIssue(int32_t set, int32_t number, va_list ap) {
  S().pollInterrupt();
  S().issueV(set, number, ap);
}

// Returns the number of characters copied, without the terminator and not the length the full text
// would need. "HELLO" into size 4 gives "HEL" and 3 with a terminator, "HELL" and 4 without. A
// null buffer or a size below 1 writes nothing.
int32_t copyOut(const std::string& text, char* buffer, int32_t size, bool terminate) {
  if (!buffer || size <= 0) return 0;
  int32_t n = std::min<int32_t>(static_cast<int32_t>(text.size()), terminate ? size - 1 : size);
  std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  if (terminate) buffer[n] = '\0';
  return n;
}

// A message missing from the catalog is logged as an internal error and yields empty text, so
// callers go on with length 0. Rendering consumes the argument list, which must not be read again
// afterwards.
std::string messageText(int32_t set, int32_t number, va_list ap) {
  const MessageEntry* e = S().messages().find(set, number);
  if (!e) {
    S().logError("Internal error: message " + std::to_string(set) + "/" + std::to_string(number) +
                 " is not in the message catalog.");
    return {};
  }
  return renderHostFormat(e->text.c_str(), ap);
}

// Labels are fetched into blank-filled buffers: no terminator is written.
int16_t messageTextGet(char* buffer, int32_t size, int32_t set, int32_t number, va_list ap) {
  // Bytes behind the copied text stay as they were, which is how the caller's blanks become the
  // padding.
  return static_cast<int16_t>(copyOut(messageText(set, number, ap), buffer, size, false));
}

int32_t textPrintf(char* buffer, int32_t size, const char* format, va_list ap) {
  return copyOut(renderHostFormat(format, ap), buffer, size, true);
}

// One line of text to the log (the model extensions' log sink writes through it).
void logTextLine(void*, const char* format, const char* text) {
  S().log(LogLevel::Plain, renderHostFormat(format, text));
}

// Writes at the address given, not after any text the buffer already holds, and ends with a
// terminator.
void textAppendf(void*, char* buffer, int32_t size, const char* format, va_list ap) {
  copyOut(renderHostFormat(format, ap), buffer, size, true);
}

int32_t instancePrintf(void*, char* buffer, int32_t size, const char* format, int32_t formatLength, va_list ap) {
  // The format comes with a length and need not be terminated; the copy supplies the terminator
  // that the renderer's C string needs.
  std::string f(format, static_cast<size_t>(std::max(formatLength, 0)));
  return copyOut(renderHostFormat(f.c_str(), ap), buffer, size, true);
}

void cleanupHandlerSet(HostCallable) {}

void instanceMessage(void*, int32_t set, int32_t number, int32_t length, const char* text) {
  S().issue(set, number, length, text);
}

// The order of the cases matters. The first one must come before the others because it also takes
// the pending condition, so that a later conditionReport does not find the same failure again.
void statusReport(void*, int32_t status) {
  // The host said it already, with its cause (a folder that cannot be made, an entry that
  // cannot be created): no generic text after it.
  if (status != 0 && S().conditionTold() && S().condition() == status) {
    (void)S().takeCondition();
    return;
  }
  // A row that could not be read was named with its file, row and value when it was read.
  if (status == kStatusRowUnreadable) return;
  // The benign status of the output objects is reported as a note.
  if ((static_cast<uint32_t>(status) & 0x3ff800u) == 0x1f800u && (status & 0x7ff) == 53) {
    S().logNote(describeStatus(status));
    return;
  }
  if (status == kStatusOutOfMemory) S().logOutOfMemory(describeStatus(status));  // once a step
  else S().logError(describeStatus(status));
}

int32_t instanceMessageText(void*, char* buffer, int32_t size, int32_t set, int32_t number, va_list ap) {
  return copyOut(messageText(set, number, ap), buffer, size, true);
}

void interruptHandlerSet(HostCallable handler) { S().setInterruptHandler(handler); }

void fitGuard(int32_t enter) { S().fitGuard(enter != 0); }

// Splits a dotted name into its levels: "A.B.C" gives three. A blank name gives one empty level
// and "A..B" an empty middle one, and both are refused.
int32_t nameSplit(void*, const char* text, int32_t length, int32_t* count, int32_t maxParts, void* parts, void*) {
  std::string name = trimmed(text, length);
  name.erase(0, name.find_first_not_of(' '));
  std::vector<std::string> levels;
  size_t start = 0;
  while (true) {
    size_t dot = name.find('.', start);
    levels.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Set before the limit is checked, so a caller that allowed too few parts still learns how many
  // the name has.
  if (count) *count = static_cast<int32_t>(levels.size());
  if (static_cast<int32_t>(levels.size()) > std::max(maxParts, 1)) return kStatusBadObject;
  auto* out = static_cast<Name32*>(parts);
  for (size_t i = 0; i < levels.size(); ++i) {
    // Levels are checked and written one at a time, so when a later level fails the earlier ones
    // are already in the output; the parts count only when the status is 0.
    if (levels[i].empty() || levels[i].size() > 32) return kStatusBadObject;
    if (out) {
      out[i].length = static_cast<uint16_t>(levels[i].size());
      std::memset(out[i].text, ' ', sizeof out[i].text);
      std::memcpy(out[i].text, levels[i].data(), levels[i].size());
    }
  }
  return 0;
}

// A page eject separates pages that have something printed: no blank line for each BY group
// of a step that prints nothing.
bool g_printedSinceEject = false;
// Both print functions arm the next page eject, even for empty text; this one leaves the line
// open, while printLine ends it. The flag is kept outside the session and so carries over from one
// step to the next.
void printText(const char* format, va_list ap) {
  S().listing() << renderHostFormat(format, ap);
  g_printedSinceEject = true;
}
void printLine(const char* format, va_list ap) {
  S().listing() << renderHostFormat(format, ap) << '\n';
  g_printedSinceEject = true;
}

void logFormatted(LogLevel fallback, const char* format, va_list ap) {
  LogLevel level = fallback;
  // The renderer can replace the fallback level through the pointer, so the text must be rendered
  // before the level is passed to the log.
  std::string text = renderHostFormat(format, ap, &level);
  S().log(level, text);
}
void errorPrintf(const char* format, va_list ap) { logFormatted(LogLevel::Error, format, ap); }
void logPrintf(const char* format, va_list ap) {
  S().pollInterrupt();
  logFormatted(LogLevel::Plain, format, ap);
}
void logLine(void*, const char* format, va_list ap) { logFormatted(LogLevel::Plain, format, ap); }
void internalError(const char* format, va_list ap) {
  // Receives whatever level the renderer sets and is then dropped: the line is logged as an error
  // regardless.
  LogLevel level = LogLevel::Error;
  S().log(LogLevel::Error, "Internal error: " + renderHostFormat(format, ap, &level));
}

void printPageEject(void*, int32_t) {
  // Two ejects in a row write one blank line, since the first clears the flag and only new
  // printing sets it again.
  if (!g_printedSinceEject) return;
  S().listing() << '\n';
  g_printedSinceEject = false;
}
int32_t nothing108(void*, int32_t) { return 0; }
// A history continued on a page: the printed lines carry no page layout here.
int32_t nothing114(void*, int32_t, int32_t) { return 0; }
void* nothing116(void*) { return nullptr; }
int32_t nothing118(void*, void*, void*) { return 0; }

// The padding places linesLeft at byte 36, where it must stay for code that reads the record by
// offset.
struct PrintFile {
  uint8_t pad[36];
  int32_t linesLeft;
};
void* printFileGet(void*) {
  // One static record serves every call, so the pointer stays valid for the whole run and anything
  // a caller writes into it is seen by the next. Printing here does not count the lines down.
  static PrintFile file{{}, 60};
  return &file;
}
void procedureAttach(void*, void*, void*, void*) {}

// A new service needs both its function and a line here. One function may fill several slots, as
// nothing116 does for two parse words that both answer null.
QTX_INSTALLER(installCoreServices) {
  s.install<svc::hostCallbackCreate>(&callbackCreate);
  s.install<svc::hostMessageEntryGet>(&messageEntryGet);
  s.install<svc::hostPoolOpen>(&poolOpen);
  s.install<svc::hostPoolReset>(&poolReset);
  s.install<svc::hostSessionPoolOpen>(&sessionPoolOpen);
  s.install<svc::hostInstanceTouch>(&nothing124);
  s.install<svc::hostSessionItemCreate>(&sessionItemCreate);
  s.install<svc::hostSessionItemDelete>(&sessionItemDelete);
  s.install<svc::hostSessionItemSet>(&sessionItemSet);
  s.install<svc::hostSweepEnd>(&nothing211);
  s.install<svc::hostClock>(&clockSeconds);
  s.install<svc::hostValueFromText>(&valueFromText);
  s.install<svc::hostNumberFromText>(&numberFromText);
  s.install<svc::hostUpcase>(&upcaseText);
  s.install<svc::hostNameConvert>(&nameConvert);
  s.install<svc::hostMathErrorHook>(&mathError);
  s.install<svc::hostCallbackRelease>(&callbackRelease);
  s.install<svc::hostMemCompare>(&memCompare);
  s.install<svc::hostNlsEqual>(&nlsEqual);
  s.install<svc::hostIdVariableNote>(&nothingIdVariableNote);
  s.install<svc::hostStepStop>(&stepStop);
  s.install<svc::hostConditionPending>(&conditionPending);
  s.install<svc::hostPoolCreate>(&poolCreate);
  s.install<svc::hostPoolRealloc>(&poolRealloc);
  s.install<svc::hostPoolDestroy>(&poolDestroy);
  s.install<svc::hostConditionReport>(&conditionReport);
  s.install<svc::hostOptionValueGet>(&optionValueGet);
  s.install<svc::hostOptionStringGet>(&optionStringGet);
  s.install<svc::hostStepErrorsHeld>(&stepErrorsHeld);
  s.install<svc::hostIntegerToText>(&integerToText);
  s.install<svc::hostMessageIssue>(&messageIssue);
  s.install<svc::hostMessageTextGet>(&messageTextGet);
  s.install<svc::hostTextPrintf>(&textPrintf);
  s.install<svc::hostLogTextLine>(&logTextLine);
  s.install<svc::hostTextAppendf>(&textAppendf);
  s.install<svc::hostInstancePrintf>(&instancePrintf);
  s.install<svc::hostCleanupHandlerSet>(&cleanupHandlerSet);
  s.install<svc::hostInstanceMessage>(&instanceMessage);
  s.install<svc::hostStatusReport>(&statusReport);
  s.install<svc::hostInstanceMessageText>(&instanceMessageText);
  s.install<svc::hostInterruptHandlerSet>(&interruptHandlerSet);
  s.install<svc::hostFitGuard>(&fitGuard);
  s.install<svc::hostSessionItemName>(&sessionItemName);
  s.install<svc::hostSessionItemFind>(&sessionItemFind);
  s.install<svc::hostNameSplit>(&nameSplit);
  s.install<svc::hostPrintText>(&printText);
  s.install<svc::hostPrintLine>(&printLine);
  s.install<svc::hostErrorPrintf>(&errorPrintf);
  s.install<svc::hostLogPrintf>(&logPrintf);
  s.install<svc::hostLogLine>(&logLine);
  s.install<svc::hostPrintPageEject>(&printPageEject);
  s.install<svc::hostParseModeSet>(&nothing108);
  s.install<svc::hostPrintLayoutContinue>(&nothing114);
  s.install<svc::hostParseWord240Get>(&nothing116);
  s.install<svc::hostParseWord264Get>(&nothing116);
  s.install<svc::hostParseWordFill>(&nothing118);
  s.install<svc::hostPrintFileGet>(&printFileGet);
  s.install<svc::hostProcedureAttach>(&procedureAttach);
  s.install<svc::hostInternalError>(&internalError);
}

}  // namespace
}  // namespace qtx::platform
