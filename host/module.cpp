/*
 * Holds the module's shared pointers, which are null until hostModuleAttach stores them;
 * hostInstance dereferences the context, so attaching must come first.
 */
#include "host/module.h"

namespace qtx {

namespace {
HostContext* g_context = nullptr;
void* g_moduleData = nullptr;
HostExtensionLoader* g_loader = nullptr;
}  // namespace

HostContext* hostContext() { return g_context; }
void* moduleData() { return g_moduleData; }
HostExtensionLoader* moduleExtensionLoader() { return g_loader; }

void hostModuleAttach(HostContext* context, void* data) {
  g_context = context;
  g_moduleData = data;
  // A null context also clears the loader, so engPrintToLog then runs without a transcoder.
  g_loader = context ? context->extensionLoader : nullptr;
}

void* hostPoolAllocCall(HostPool* pool, int32_t bytes, int32_t flags) {
  return pool->alloc(pool, static_cast<int64_t>(bytes), static_cast<uint32_t>(static_cast<int64_t>(flags)));
}

}  // namespace qtx
