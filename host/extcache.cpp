// The module's cache of host extensions, kept in the session item "_ZQKEMGR_" so that each
// extension is loaded once per session and shared by every later request.
#include <cstring>

#include "host/extension.h"
#include "host/module.h"
#include "host/services.h"

namespace qtx {
namespace {

// Finds or creates a per-session list of loaded extensions and hands out pointers from it. A
// request looks the cache up through its session item, builds and registers it on first use, then
// searches the list before asking the host's loader. The model factory lookup runs on top of this
// and checks the object's mark before using it. Objects handed out remain owned by the cache,
// whose destructor callback releases them, so callers must not release them.
constexpr char kItemName[] = "_ZQKEMGR_";
constexpr int32_t kItemNameLength = 8;  // the host sees the first eight characters

struct ExtensionEntry {
  ExtensionEntry* next;
  int64_t length;
  char16_t* name;
  HostExtensionObject* extension;
  int32_t users;
};

struct ExtensionCache {
  HostExtensionServices* services;
  ExtensionEntry* first;
  ExtensionEntry* last;
};

// Null means either that the lookup failed, with a negative status, or that the item exists but
// holds no value.
ExtensionCache* cacheFromItem(void* instance, int32_t* status) {
  uint32_t id = 0;
  void* word = nullptr;
  *status = hostSessionItemFind(instance, 2, kItemName, kItemNameLength, &id, &word);
  if (*status < 0) return nullptr;
  return static_cast<ExtensionCache*>(sessionItemValue(instance, id));
}

}  // namespace

void hostExtensionCacheFree(void* instance, uint32_t itemId) {
  auto* cache = static_cast<ExtensionCache*>(sessionItemValue(instance, itemId));
  if (!cache) return;
  HostPool* pool = hostContext()->longLivedPool;
  while (ExtensionEntry* e = cache->first) {
    // The next pointer is read before the entry is freed; the name needs no free of its own
    // because it lies in the entry's block.
    cache->first = e->next;
    if (e->extension) e->extension->release(e->extension);
    hostPoolFree(pool, e, -1);
  }
  if (cache->services) cache->services->release(cache->services);
  hostPoolFree(pool, cache, -1);
}

HostStatus hostExtensionGet(const char16_t* name, int64_t length, HostExtensionObject** extension) {
  *extension = nullptr;
  void* instance = hostInstance();
  HostPool* pool = hostContext()->longLivedPool;
  int32_t status = 0;
  ExtensionCache* cache = cacheFromItem(instance, &status);
  if (!cache) {
    cache = static_cast<ExtensionCache*>(hostPoolAlloc(pool, sizeof(ExtensionCache), kPoolFlagsZero));
    if (!cache) return kStatusOutOfMemory;
    uint32_t id = 0;
    void* word = nullptr;
    status = hostSessionItemFind(instance, 2, kItemName, kItemNameLength, &id, &word);
    if (status == kStatusItemNotFound) {
      HostCallable destructor = nullptr;
      status = hostCallbackCreate(reinterpret_cast<void*>(&hostExtensionCacheFree), &destructor, instance, moduleData());
      if (status >= 0) status = hostSessionItemCreate(instance, &id, cache, destructor);
      if (status >= 0) status = hostSessionItemName(instance, 1, kItemName, kItemNameLength, id);
    } else if (status >= 0) {
      // The item exists but its value is null, so it is kept and given the new cache instead of
      // being created again.
      status = hostSessionItemSet(instance, id, cache);
    }
    if (status < 0) {
      hostPoolFree(pool, cache, -1);
      return status;
    }
    cache->services = hostExtensionServicesGet();
    if (!cache->services) {
      status = hostSessionItemFind(instance, 2, kItemName, kItemNameLength, &id, &word);
      if (status >= 0) status = hostSessionItemDelete(instance, id);
      if (status < 0) hostStatusReport(status);
      return kStatusOutOfMemory;
    }
  }

  for (ExtensionEntry* e = cache->first; e; e = e->next) {
    if (e->length == length && std::memcmp(e->name, name, static_cast<size_t>(length) * 2) == 0) {
      ++e->users;
      *extension = e->extension;
      return 0;
    }
  }

  // One block holds the entry and its name: for 6 characters, sizeof(ExtensionEntry) + 12 bytes.
  // Because it is allocated before the load, running out of memory here leaves no loaded extension
  // without an owner.
  auto* entry = static_cast<ExtensionEntry*>(
      hostPoolAlloc(pool, static_cast<int64_t>(sizeof(ExtensionEntry)) + length * 2, kPoolFlagsZero));
  if (!entry) return kStatusOutOfMemory;
  entry->name = reinterpret_cast<char16_t*>(entry + 1);
  HostExtensionLoader* loader = hostContext()->extensionLoader;
  HostExtensionObject* loaded = loader ? loader->load(loader, name, length, cache->services) : nullptr;
  if (!loaded) {
    // A load that yields nothing is a failure even when the host names none.
    int32_t failure = kStatusBadObject;
    HostExtensionServices* services = cache->services;
    if (services->validMark == kExtensionServicesValid) {
      int32_t reported = 0;
      int32_t answer = services->lastFailure(services, &reported);
      // A non-zero answer wins over the reported status. Callers test for a negative status, so
      // answer 0 with reported 0 becomes kStatusBadObject, while answer 0 with reported -5 returns
      // -5.
      failure = answer != 0 ? answer : reported;
      if (failure >= 0) failure = kStatusBadObject;
    }
    // The entry was not linked yet, so a later request for this name tries the load again.
    hostPoolFree(pool, entry, -1);
    return failure;
  }
  entry->extension = loaded;
  entry->length = length;
  std::memcpy(entry->name, name, static_cast<size_t>(length) * 2);
  if (cache->last) cache->last->next = entry;
  else cache->first = entry;
  cache->last = entry;
  entry->users = 1;
  *extension = loaded;
  return 0;
}

// An object of the wrong kind stays cached, so asking for that name again finds it and fails the
// same way.
HostStatus hostModelFactoryGet(const char16_t* name, int64_t length, ModelFactory** factory) {
  *factory = nullptr;
  HostExtensionObject* object = nullptr;
  HostStatus status = hostExtensionGet(name, length, &object);
  if (status < 0) return status;
  auto* model = reinterpret_cast<ModelExtensionObject*>(object);
  // Only an object that says it is a model extension is read past its common words.
  if (!model || model->mark != kModelExtensionMark || !model->factory) return kStatusBadObject;
  *factory = model->factory;
  return 0;
}

int hostObjectVaCall(HostExtensionServices* services, int a, int b, ...) {
  va_list ap;
  va_start(ap, b);
  // The call must finish before va_end, as it reads its arguments through ap.
  int r = services->vaCall(services, static_cast<int64_t>(a), b, ap);
  va_end(ap);
  return r;
}

}  // namespace qtx
