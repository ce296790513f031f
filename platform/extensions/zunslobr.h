// Built-in modules that module code loads by name through the host (hostModuleLoad): a
// compiled-in registry, nothing is loaded from a name or path that came from input.
#pragma once

namespace qtx::platform {

// Takes a registered module out of reach (or puts it back), so that tests can exercise the
// callers' load failures. Returns false for a name that is not registered.
bool withholdHostModule(const char* name, bool withhold);

}  // namespace qtx::platform
