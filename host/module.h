// The three pointers a module keeps from vuv_main for its whole life.
#pragma once

#include "host/context.h"

namespace qtx {

HostContext* hostContext();
void* moduleData();
HostExtensionLoader* moduleExtensionLoader();

// Keeps the context, the module data pointer and the context's extension loader.
void hostModuleAttach(HostContext* context, void* moduleData);

// The instance handle that messages, formats, session items and the parser take first.
inline void* hostInstance() { return hostContext()->procedureInstance->instanceHandle; }

}  // namespace qtx
