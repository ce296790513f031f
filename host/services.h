// Wrappers of the host services: each marks its table as used and calls its slot.
// The slot types live in namespace qtx::svc, one trait per wrapper, so that the host
// fills each slot with a function of exactly the type the module calls.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "host/context.h"

#define QTX_APPEND_VA_LIST(...) (__VA_ARGS__, va_list)
#define QTX_APPEND_DOTS(...) (__VA_ARGS__, ...)

namespace qtx::svc {

#define QTX_SVC(T, S, R, N, P, A)                  \
  struct N {                                       \
    static constexpr int table = T, slot = S;      \
    static constexpr const char* name = #N;        \
    using Fn = R(*) P;                             \
  };
#define QTX_SVC_VA(T, S, R, N, P, A, L)            \
  struct N {                                       \
    static constexpr int table = T, slot = S;      \
    static constexpr const char* name = #N;        \
    using Fn = R(*) QTX_APPEND_VA_LIST P;          \
  };
#define QTX_SVC_VA_VOID(T, S, N, P, A, L) QTX_SVC_VA(T, S, void, N, P, A, L)
#define QTX_SVC_FIXED(T, S, R, N, SP, P, A) QTX_SVC(T, S, R, N, SP, A)
#include "host/services.def"
#undef QTX_SVC
#undef QTX_SVC_VA
#undef QTX_SVC_VA_VOID
#undef QTX_SVC_FIXED

// The step stop never returns: the host throws StepStop.
struct hostStepStop {
  static constexpr int table = 30, slot = 4;
  static constexpr const char* name = "hostStepStop";
  using Fn = void (*)(int32_t runCode, int32_t code);
};

}  // namespace qtx::svc

#define QTX_SVC(T, S, R, N, P, A) R N P;
#define QTX_SVC_VA(T, S, R, N, P, A, L) R N QTX_APPEND_DOTS P;
#define QTX_SVC_VA_VOID(T, S, N, P, A, L) void N QTX_APPEND_DOTS P;
#define QTX_SVC_FIXED(T, S, R, N, SP, P, A) R N P;
#include "host/services.def"
#undef QTX_SVC
#undef QTX_SVC_VA
#undef QTX_SVC_VA_VOID
#undef QTX_SVC_FIXED

[[noreturn]] void hostStepStop(int32_t runCode, int32_t code);
