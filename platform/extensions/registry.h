// The compiled-in registry of host extensions: nothing is loaded from a name that came
// from input; a name either has a factory here or the load fails.
#pragma once

#include <string>

#include "host/extension.h"

namespace qtx::platform {

using ExtensionFactory = HostExtensionObject* (*)(HostExtensionServices* services);
bool registerExtension(const char16_t* name, ExtensionFactory factory);
// The factory for a name (exact, case-sensitive), or null.
ExtensionFactory findExtension(const std::u16string& name);

#define QTX_EXTENSION_CAT2(a, b) a##b
#define QTX_EXTENSION_CAT(a, b) QTX_EXTENSION_CAT2(a, b)
#define QTX_EXTENSION(name, factory)                                                               \
  [[maybe_unused]] static const bool QTX_EXTENSION_CAT(qtxExtensionRegistered, __LINE__) = \
      ::qtx::platform::registerExtension(name, factory)

}  // namespace qtx::platform
