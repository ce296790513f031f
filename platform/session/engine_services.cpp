// Host services only the forecasting engine calls: the session's symbols and the binding of a
// service table from a named host module. The one module that can be bound is the built-in
// user-function run time (table 139, function_services.cpp); any other name is refused.
#include <cstring>
#include <string>

#include "host/userfunc.h"
#include "platform/session/session.h"

namespace qtx::platform {
namespace {

void* symbolTableGet(void*) { return &session(); }

// The value is a copy the caller gives back with symbolValueFree; 0 when the symbol is not set.
int32_t symbolValueGet(void* table, const char* name, int32_t length, char** value, int32_t* valueLength, int32_t,
                       int32_t) {
  if (value) *value = nullptr;
  if (valueLength) *valueLength = 0;
  if (!table || !name || length <= 0 || !value || !valueLength) return 0;
  std::optional<std::string> v = static_cast<Session*>(table)->symbol(std::string(name, static_cast<size_t>(length)));
  if (!v || v->empty()) return 0;
  auto* copy = new char[v->size() + 1];
  std::memcpy(copy, v->c_str(), v->size() + 1);
  *value = copy;
  *valueLength = static_cast<int32_t>(v->size());
  return 1;
}

void symbolValueFree(void*, void* value) { delete[] static_cast<char*>(value); }

// The module name is compared byte by byte up to its first difference, so a shorter name is
// never read past its end.
int32_t serviceTableBind(int32_t tableCode, const char* moduleName, int32_t) {
  if (tableCode != kUserFuncTableRequest || !moduleName) return kStatusItemNotFound;
  for (int i = 0; i < 8; ++i)
    if (moduleName[i] != kUserFuncModule[i]) return kStatusItemNotFound;
  return 0;
}

QTX_INSTALLER(installEngineServices) {
  s.install<svc::hostSymbolTableGet>(&symbolTableGet);
  s.install<svc::hostSymbolValueGet>(&symbolValueGet);
  s.install<svc::hostSymbolValueFree>(&symbolValueFree);
  s.install<svc::hostServiceTableBind>(&serviceTableBind);
}

}  // namespace
}  // namespace qtx::platform
