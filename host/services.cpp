/*
 * Defines the host service wrappers by expanding the service list with macros that turn each entry
 * into a function body. A call fetches its slot from the current host context, casts it to the
 * type given by the matching trait and forwards the arguments. Variadic wrappers pack theirs into
 * a va_list first, since the slots take that form. The context is looked up anew on each call, so
 * it must be in place before any wrapper runs.
 */
#include "host/services.h"

#include <cstdlib>

#include "host/module.h"

namespace {
inline qtx::HostServiceEntry serviceEntry(int table, int slot) {
  qtx::HostContext* c = qtx::hostContext();
  c->tablesInUse[table] = 1;
  return c->tables[table][slot];
}
}  // namespace

#define QTX_SVC(T, S, R, N, P, A) \
  R N P { return reinterpret_cast<qtx::svc::N::Fn>(serviceEntry(T, S)) A; }
#define QTX_SVC_VA(T, S, R, N, P, A, L)                                        \
  R N QTX_APPEND_DOTS P {                                                      \
    auto fn = reinterpret_cast<qtx::svc::N::Fn>(serviceEntry(T, S));           \
    va_list ap;                                                                \
    va_start(ap, L);                                                           \
    R r = fn QTX_APPEND_AP A;                                                  \
    va_end(ap);                                                                \
    return r;                                                                  \
  }
// Separate from the form above because a void result cannot be held in a variable until va_end has
// run.
#define QTX_SVC_VA_VOID(T, S, N, P, A, L)                                      \
  void N QTX_APPEND_DOTS P {                                                   \
    auto fn = reinterpret_cast<qtx::svc::N::Fn>(serviceEntry(T, S));           \
    va_list ap;                                                                \
    va_start(ap, L);                                                           \
    fn QTX_APPEND_AP A;                                                        \
    va_end(ap);                                                                \
  }
// SP, the slot's parameter list, already shaped Fn in the trait. A must therefore match SP, even
// where the wrapper's own list P differs.
#define QTX_SVC_FIXED(T, S, R, N, SP, P, A) QTX_SVC(T, S, R, N, P, A)
#define QTX_APPEND_AP(...) (__VA_ARGS__, ap)
#include "host/services.def"

void hostStepStop(int32_t runCode, int32_t code) {
  reinterpret_cast<qtx::svc::hostStepStop::Fn>(serviceEntry(30, 4))(runCode, code);
  // A host whose stop returns has broken the contract; nothing after the stop may run.
  throw qtx::StepStop{runCode};
}
