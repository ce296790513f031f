// The user-function run time (service table 139): environments in which a module finds the
// functions that the program's FUNCTION statements defined, binds arrays to their arguments
// and calls them. The functions are evaluated here, by the host; nothing is loaded or run
// from a name that came from input.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/userfunc.h"
#include "numeric/basics.h"
#include "platform/language/userfunc.h"
#include "platform/session/session.h"

namespace qtx::platform {
namespace {

struct FoundFunction {
  FunctionDescriptor descriptor{};
  std::vector<FunctionArgRecord> records;
  std::vector<FunctionArgObject> objects;
  std::shared_ptr<const UserFunction> function;
  std::string declaration;
};

struct Environment {
  FunctionEnvParameters parameters{};
  std::map<std::string, std::unique_ptr<FoundFunction>> found;
  bool completed = false;
};

std::set<Environment*>& environments() {
  static std::set<Environment*> live;
  return live;
}

Environment* liveEnvironment(void* env) {
  auto* e = static_cast<Environment*>(env);
  return e && environments().count(e) ? e : nullptr;
}

int64_t elementCount(const FunctionArgObject& o) {
  int64_t n = -1;
  for (int64_t c : o.count)
    if (c >= 0 && (n < 0 || c < n)) n = c;
  return n < 0 ? 0 : n;
}

// The handler of every array argument: one element, read or written, inside the bound array.
int64_t arrayArgument(void* object, void* index, void* value, void* mode) {
  auto* o = static_cast<FunctionArgObject*>(object);
  if (!o || !index || !value || o->flag != 1 || !o->data) return 1;
  const int64_t i = *static_cast<const int64_t*>(index);
  if (i < 1 || i > elementCount(*o)) return 2;
  const int32_t m = mode ? *static_cast<const int32_t*>(mode) : 0;
  if (m == 1) {
    if (o->readOnly) return 3;
    o->data[i - 1] = *static_cast<const double*>(value);
  } else {
    *static_cast<double*>(value) = o->data[i - 1];
  }
  return 0;
}

void* envCreate(void* parameters) {
  auto* p = static_cast<FunctionEnvParameters*>(parameters);
  if (!p || !p->status) return nullptr;
  auto* env = new Environment();
  env->parameters = *p;
  environments().insert(env);
  return env;
}

void envFree(void* env) {
  if (Environment* e = liveEnvironment(env)) {
    environments().erase(e);
    delete e;
  }
}

void freeAllEnvironments() {
  for (Environment* e : environments()) delete e;
  environments().clear();
}

// A name of 1 to 32 characters (trailing blanks ignored), without regard to case.
void* functionFind(void* env, const char* name, int32_t length, void*) {
  Environment* e = liveEnvironment(env);
  if (!e || !name || length <= 0) return nullptr;
  while (length > 0 && name[length - 1] == ' ') --length;
  if (length <= 0 || length > 32) return nullptr;
  std::string key = upper(std::string(name, static_cast<size_t>(length)));
  std::shared_ptr<const UserFunction> f = userFunctionFind(key);
  if (!f) return nullptr;
  std::unique_ptr<FoundFunction>& slot = e->found[key];
  if (!slot) {
    slot = std::make_unique<FoundFunction>();
    FoundFunction& ff = *slot;
    ff.function = f;
    ff.declaration = userFunctionDeclaration(*f);
    const auto& params = userFunctionParameters(*f);
    ff.records.resize(params.size());
    ff.objects.resize(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      FunctionArgRecord& r = ff.records[i];
      r = FunctionArgRecord{};
      r.kind = kFunctionArgNumeric;
      r.flags = params[i].array ? kFunctionArgArray : 0;
      r.nameLength = static_cast<uint16_t>(std::min<size_t>(params[i].name.size(), 32));
      std::memset(r.name, ' ', sizeof r.name);
      std::memcpy(r.name, params[i].name.data(), r.nameLength);
      ff.objects[i] = FunctionArgObject{};
    }
    FunctionDescriptor& d = ff.descriptor;
    d.argumentCount = static_cast<int32_t>(params.size());
    d.arguments = ff.records.data();
    d.objects = ff.objects.data();
    std::memcpy(d.qualifier, "FUNCTION", 8);
    d.nameTextLength = static_cast<int32_t>(ff.declaration.size());
    d.nameText = ff.declaration.c_str();
    d.function = &ff;
    d.environment = e;
  }
  return &slot->descriptor;
}

void completeSetUp(void* env, int32_t, void* out) {
  if (Environment* e = liveEnvironment(env)) e->completed = true;
  if (out) *static_cast<void**>(out) = nullptr;
}

FoundFunction* foundIn(Environment* e, void* descriptor) {
  for (auto& [name, ff] : e->found)
    if (&ff->descriptor == descriptor) return ff.get();
  return nullptr;
}

// 0 when the function ended normally; 1 when it failed (the log says why); -99 without a
// live environment; -1 for a descriptor the environment did not hand out.
int32_t functionCall(void* env, int32_t, void* descriptor, double* value) {
  Environment* e = liveEnvironment(env);
  if (!e) return -99;
  FoundFunction* ff = foundIn(e, descriptor);
  if (!ff) return -1;
  const auto& params = userFunctionParameters(*ff->function);
  std::vector<UserFunctionArgument> arguments(params.size());
  FunctionArgObject* first = ff->objects.data();
  FunctionArgObject* end = first + ff->objects.size();
  for (size_t p = 0; p < params.size(); ++p) {
    FunctionArgObject* o = ff->records[p].object ? ff->records[p].object : &ff->objects[p];
    // Only the argument's own object, bound through the run time's handler, is read.
    if (o < first || o >= end || o->flag != 1 || o->handler != &arrayArgument || !o->data) continue;
    arguments[p].data = o->data;
    arguments[p].count = elementCount(*o);
    arguments[p].readOnly = o->readOnly != 0;
  }
  std::string error;
  bool ok = userFunctionRun(*ff->function, arguments, &error);
  // Bindings last one call: a later call never reads arrays its caller may have freed.
  for (FunctionArgObject& o : ff->objects) {
    o.data = nullptr;
    o.count[0] = o.count[1] = o.count[2] = 0;
    o.readOnly = 0;
  }
  if (value) {
    uint64_t bits = kMissingStandardBits;
    std::memcpy(value, &bits, sizeof bits);
  }
  if (!ok) {
    session().logError(error);
    return 1;
  }
  return 0;
}

QTX_INSTALLER(installFunctionServices) {
  userFunctionsClear();
  freeAllEnvironments();
  s.install<svc::hostFunctionEnvCreate>(&envCreate);
  s.install<svc::hostFunctionEnvFree>(&envFree);
  s.install<svc::hostFunctionFind>(&functionFind);
  s.install<svc::hostFunctionArrayArg>(&arrayArgument);
  s.install<svc::hostFunctionEnvComplete>(&completeSetUp);
  s.install<svc::hostFunctionCall>(&functionCall);
  // A step that stops without closing its environments leaves none behind.
  s.addStepEndHook(&freeAllEnvironments);
}

}  // namespace
}  // namespace qtx::platform
