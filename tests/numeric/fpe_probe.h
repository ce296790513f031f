// Test helper: records the floating-point signals a piece of code raises, under the step's
// trapping state, and either lets the code go on or jumps back to the test.
#pragma once

#include <fenv.h>
#include <setjmp.h>
#include <signal.h>
#include <xmmintrin.h>

#include <vector>

namespace qtx::test {

class FpeProbe {
 public:
  enum Mode { kResume, kJump };

  explicit FpeProbe(Mode mode = kResume) {
    codes().clear();
    codes().reserve(16);
    jump() = mode == kJump;
    struct sigaction action {};
    action.sa_sigaction = &onSignal;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, &old_);
    fegetenv(&savedEnv_);
  }
  ~FpeProbe() {
    fesetenv(&savedEnv_);
    sigaction(SIGFPE, &old_, nullptr);
  }

  // Invalid operation, division by zero and overflow trap; everything else masked; flags clear.
  static void trapping() {
    feclearexcept(FE_ALL_EXCEPT);
    fedisableexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  }
  static void masked() {
    fedisableexcept(FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
  }

  // si_code of every signal seen (FPE_FLTOVF, FPE_FLTDIV, FPE_FLTINV, ...).
  static std::vector<int>& codes() {
    static std::vector<int> seen;
    return seen;
  }
  static sigjmp_buf& landing() {
    static sigjmp_buf buf;
    return buf;
  }

 private:
  static bool& jump() {
    static bool value = false;
    return value;
  }
  static void onSignal(int, siginfo_t* info, void*) {
    codes().push_back(info ? info->si_code : 0);
    if (jump()) siglongjmp(landing(), 1);
  }

  struct sigaction old_ {};
  fenv_t savedEnv_;
};

}  // namespace qtx::test
