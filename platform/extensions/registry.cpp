/*
 * Maps extension names to factory functions and gives the host its entry points for using them: a
 * loader, wait objects and a services object for each load. Installing the services puts the
 * loader's address in the session context, and from then on a load runs from the loader through
 * the name lookup to the factory, which receives the caller's services object. Wait objects pair a
 * flag with a condition variable, so one thread can block until another signals.
 */
#include "platform/extensions/registry.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/extensions/journal.h"
#include "platform/session/session.h"

namespace qtx::platform {
namespace {

// Built on first use, so a registration that runs while another source file's statics are being
// initialized still finds a constructed map.
std::map<std::u16string, ExtensionFactory>& registry() {
  static std::map<std::u16string, ExtensionFactory> map;
  return map;
}

// ---- wait objects ----

struct WaitObject : HostWaitObject {
  std::mutex mutex;
  std::condition_variable done;
  bool signalled = false;
};

void waitRelease(HostWaitObject* self) { delete static_cast<WaitObject*>(self); }
void waitSignal(HostWaitObject* self) {
  auto* w = static_cast<WaitObject*>(self);
  // Setting the flag under the mutex keeps a waiter from missing the wake-up between its test and
  // its sleep. The flag stays set, so a wait begun after the signal returns at once.
  std::lock_guard<std::mutex> lock(w->mutex);
  w->signalled = true;
  w->done.notify_all();
}

HostWaitObject* loaderMakeWait(HostExtensionLoader*, HostWaitRecord* record, int64_t, int64_t) {
  auto* w = new WaitObject();
  w->word0 = w->word1 = nullptr;
  w->release = &waitRelease;
  w->signal = &waitSignal;
  // The record only points at the object; it is freed through release, so the record must not be
  // waited on after that.
  if (record) record->object = w;
  return w;
}

void waitListInit(void* head, void* record) {
  auto* list = static_cast<HostWaitList*>(head);
  auto* r = static_cast<HostWaitRecord*>(record);
  r->next = nullptr;
  list->first = r;
}

int32_t waitFor(void*, int32_t, int32_t, void* waitList) {
  auto* list = static_cast<HostWaitList*>(waitList);
  // Waits for the records one after another, so it returns 0 only once each has been signalled; an
  // empty or null list returns 0 at once. A record without an object ends the wait with an error,
  // even if later records are still pending.
  for (HostWaitRecord* r = list ? list->first : nullptr; r; r = r->next) {
    auto* w = static_cast<WaitObject*>(r->object);
    if (!w) return kStatusBadObject;
    std::unique_lock<std::mutex> lock(w->mutex);
    w->done.wait(lock, [w] { return w->signalled; });
  }
  return 0;
}

// ---- the loader ----

HostExtensionObject* loaderLoad(HostExtensionLoader*, const char16_t* name, int64_t length,
                                HostExtensionServices* services) {
  if (!name || length <= 0) return nullptr;
  ExtensionFactory f = findExtension(std::u16string(name, static_cast<size_t>(length)));
  return f ? f(services) : nullptr;
}

int32_t loaderReadOption(HostExtensionLoader*, const char16_t* name, int64_t length, int32_t, void* value,
                         int64_t* size) {
  std::string key;
  for (int64_t i = 0; i < length; ++i) key.push_back(static_cast<char>(name[i]));
  int64_t number = 0;
  if (key == "host.cpucount") {
    // A session option overrides the detected count. hardware_concurrency may return 0 when the
    // count is unknown, hence the floor of 1.
    if (auto v = session().option("host.cpucount")) number = std::atoll(v->c_str());
    else number = std::max(1u, std::thread::hardware_concurrency());
  } else if (auto v = session().option(key)) {
    number = std::atoll(v->c_str());
  } else {
    return kStatusItemNotFound;
  }
  if (value && size && *size >= 8) std::memcpy(value, &number, 8);
  else if (value && size && *size >= 4) std::memcpy(value, &number, 4);
  return 0;
}

HostExtensionLoader g_loader = [] {
  HostExtensionLoader l{};
  l.makeWait = &loaderMakeWait;
  l.createJournal = &createJournal;
  l.defaultEncoding = &defaultEncoding;
  l.createTranscoder = &createTranscoder;
  l.load = &loaderLoad;
  l.readOption = &loaderReadOption;
  return l;
}();

// ---- the services object handed to every load ----

struct Services : HostExtensionServices {
  int32_t lastStatus = 0;
};

void servicesRelease(HostExtensionServices* self) {
  self->validMark = 0;
  delete static_cast<Services*>(self);
}
int32_t servicesVaCall(HostExtensionServices*, int64_t, int32_t, va_list) { return 0; }
int32_t servicesLastFailure(HostExtensionServices* self, int32_t* status) {
  if (status) *status = static_cast<Services*>(self)->lastStatus;
  return 0;
}

HostExtensionServices* extensionServicesGet(void*, int32_t) {
  auto* s = new Services();
  // Clears only the host's base part; lastStatus lies outside it and is set separately below.
  std::memset(static_cast<HostExtensionServices*>(s), 0, sizeof(HostExtensionServices));
  s->release = &servicesRelease;
  s->vaCall = &servicesVaCall;
  s->lastFailure = &servicesLastFailure;
  s->validMark = kExtensionServicesValid;
  // Loads that find no extension report "bad object".
  s->lastStatus = kStatusBadObject;
  return s;
}

QTX_INSTALLER(installExtensionServices) {
  s.context()->extensionLoader = &g_loader;
  s.install<svc::hostExtensionServicesGet>(&extensionServicesGet);
  s.install<svc::hostWaitListInit>(&waitListInit);
  s.install<svc::hostWait>(&waitFor);
}

}  // namespace

bool registerExtension(const char16_t* name, ExtensionFactory factory) {
  // A second registration under the same name replaces the first. The result lets QTX_EXTENSION
  // run this as the initializer of a static.
  registry()[name] = factory;
  return true;
}

ExtensionFactory findExtension(const std::u16string& name) {
  // Looks up with find, as operator[] would add a null entry for each unknown name.
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : it->second;
}

}  // namespace qtx::platform
