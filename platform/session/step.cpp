// The step runner: loads a procedure module from the program's own folder, calls its entry
// once per step under the step's floating-point state, and turns the step stop, traps and
// interrupts into return codes.
#include <dlfcn.h>
#include <fenv.h>
#include <signal.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "host/entry/module_records.h"
#include "host/util/fit_guard.h"
#include "platform/session/session.h"

namespace qtx::platform {
namespace {

constexpr int kStepTraps = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
volatile sig_atomic_t g_sigint = 0;
volatile sig_atomic_t g_endingSignal = 0;
// The fit guards armed on this thread (a trap is delivered on the thread that raised it).
thread_local int32_t t_fitGuards = 0;

void setStepFloatingPointState() {
  feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
  feenableexcept(kStepTraps);
}

void onSigfpe(int, siginfo_t* info, void*) {
  Session* s = Session::current();
  if (!s || !s->inStep()) {
    signal(SIGFPE, SIG_DFL);
    raise(SIGFPE);
    return;
  }
  int32_t code = static_cast<int32_t>(0x80000810u);
  if (info) {
    if (info->si_code == FPE_FLTOVF) code = static_cast<int32_t>(0x80000811u);
    else if (info->si_code == FPE_FLTDIV || info->si_code == FPE_INTDIV) code = static_cast<int32_t>(0x80000812u);
    else if (info->si_code == FPE_FLTINV) code = static_cast<int32_t>(0x80000813u);
  }
  s->setCondition(code);
  s->deliverFloatingPointTrap();
}

// SIGINT and SIGTERM: the running step is interrupted at its next poll (its outputs stay as
// they were, its temporary files go), and the run ends after it.
void onStopSignal(int sig) {
  g_sigint = 1;
  g_endingSignal = sig;
}

}  // namespace

void Session::catchStopSignals() {
  struct sigaction a{};
  a.sa_handler = &onStopSignal;
  sigemptyset(&a.sa_mask);
  sigaction(SIGINT, &a, nullptr);
  sigaction(SIGTERM, &a, nullptr);
}

int Session::stopSignal() { return g_endingSignal; }

void Session::fitGuard(bool enter) { t_fitGuards += enter ? 1 : (t_fitGuards > 0 ? -1 : 0); }

void Session::deliverFloatingPointTrap() {
  // The handler was entered with the processor's default state; the step's state goes back on.
  setStepFloatingPointState();
  int32_t code = condition_;
  // A fit armed against traps ends alone, and the condition with it; its caller says why.
  if (t_fitGuards > 0) {
    condition_ = 0;
    throw FloatingPointTrapped{code};
  }
  if (interruptHandler_) {
    auto* c = static_cast<Callable*>(interruptHandler_);
    HostInterruptEvent event{0, kInterruptFloatingPoint};
    reinterpret_cast<HostInterruptHandler>(c->fn)(&event);  // may jump to the series' recovery point
  }
  logError(std::string("A floating-point ") + fitTrapName(code) + " stopped the step.");
  markStepStopped();
  throw StepStop{kRunErrorStop};
}

void Session::pollStopSignal() {
  if (g_sigint) pollInterrupt();
}

void Session::pollInterrupt() {
  if (interruptCountdown_ > 0 && --interruptCountdown_ == 0) interruptRequested_ = 1;
  if (g_sigint) {
    g_sigint = 0;
    interruptRequested_ = 1;
  }
  if (!interruptRequested_ || !inStep()) return;
  interruptRequested_ = 0;
  if (interruptHandler_) {
    auto* c = static_cast<Callable*>(interruptHandler_);
    HostInterruptEvent event{0, kInterruptUser};
    reinterpret_cast<HostInterruptHandler>(c->fn)(&event);  // may jump to the series' recovery point
  }
  setCondition(kStatusInterrupt);
  logError("The step was interrupted by the user.");
  markStepStopped();
  throw StepStop{kRunErrorStop};
}

bool Session::stepKeepsOutputs() const {
  if (stepRunCode_ == 0) return true;
  if (stepStopped_ || !inputWalked_) return false;
  // Codes that stop a step whatever it had read: its outputs are not to be trusted.
  switch (stepRunCode_) {
    case kRunOutOfMemory:
    case kRunInternalError:
    case kRunOutputFailed:
    case kRunEngineStop:
    case kRunStatementErrors:
    case kRunStatementsRejected:
      return false;
    default:
      return true;
  }
}

int Session::runStep(const StepSource& source) {
  std::string module = moduleForProcedure(source.procedure);
  if (module.empty()) {
    logError(source.start.describe() + ": unknown procedure " + source.procedure + ".");
    return kRunErrorStop;
  }
  // A module is loaded once per session, from the program's own folder only.
  auto loaded = modules_.find(module);
  if (loaded == modules_.end()) {
    auto path = config_.moduleDir / (module + ".so");
    errno = 0;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      // The loader words a refused allocation as a file it cannot open.
      const int why = errno;
      const std::string text = dlerror();
      if (why == ENOMEM) throw std::bad_alloc();
      logError("Unable to load the module " + module + " from " + path.string() + ": " + text);
      return kRunErrorStop;
    }
    auto vuvMain = reinterpret_cast<VuvMainFn>(dlsym(handle, "vuv_main"));
    if (!vuvMain) {
      logError("The module " + module + " has no entry vuv_main.");
      return kRunErrorStop;
    }
    auto* image = static_cast<ImageInformation*>(vuvMain(&context_, this));
    if (!image || image->magic != 0xb0bdebedu || !image->descriptorList || !image->descriptorList[0]) {
      logError("The module " + module + " did not describe itself.");
      return kRunErrorStop;
    }
    loaded = modules_.emplace(module, LoadedModule{handle, image->descriptorList[0]->procedureEntry}).first;
  }
  auto entry = reinterpret_cast<ProcedureEntryFn>(loaded->second.entry);
  return runInStep(source, [entry] { return entry(nullptr, nullptr, nullptr, nullptr); });
}

int Session::runInStep(const StepSource& source, const std::function<int32_t()>& body) {
  flushRepeatedMessages();  // what was folded before the step is shown before it
  currentStep_ = &source;
  progress_.start(source.procedure, optionText("PROGRESS"));
  stepRunCode_ = 0;
  stepStopped_ = inputWalked_ = statementErrors_ = mainInputFailed_ = false;
  allocationFailed_ = false;
  outOfMemoryTold_ = false;
  counts_ = {};
  condition_ = 0;
  interruptHandler_ = nullptr;
  t_fitGuards = 0;
  interruptRequested_ = 0;
  g_sigint = g_endingSignal != 0;  // a signal that came between steps stops this one at once
  std::fill(tablesInUse_.begin(), tablesInUse_.end(), 0);

  fenv_t saved;
  fegetenv(&saved);
  struct sigaction fpe{}, oldFpe{}, intr{}, oldIntr{};
  fpe.sa_sigaction = &onSigfpe;
  fpe.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigemptyset(&fpe.sa_mask);
  sigaction(SIGFPE, &fpe, &oldFpe);
  intr.sa_handler = &onStopSignal;
  sigemptyset(&intr.sa_mask);
  sigaction(SIGINT, &intr, &oldIntr);
  struct sigaction oldTerm{};
  sigaction(SIGTERM, &intr, &oldTerm);
  setStepFloatingPointState();

  int rc;
  try {
    rc = body();
  } catch (const StepStop& stop) {
    rc = stop.runCode;
  } catch (const RecoveryJump&) {
    logError("Internal error: a recovery jump reached the host.");
    rc = kRunErrorStop;
  } catch (const std::bad_alloc&) {
    logOutOfMemory("Out of memory.");
    rc = kRunOutOfMemory;
  } catch (const std::exception& e) {
    logError(std::string("Internal error: ") + e.what());
    rc = kRunInternalError;
  }

  fesetenv(&saved);
  sigaction(SIGFPE, &oldFpe, nullptr);
  sigaction(SIGINT, &oldIntr, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);

  // A step that stopped after an allocation failed, without saying why, ran out of memory; so
  // did one that went on to the end as if nothing had happened: what it wrote may be degraded,
  // and its outputs must stay as they were.
  if (allocationFailed_ || rc == kRunOutOfMemory) {
    logOutOfMemory("Out of memory.");  // a module that stopped with the code alone still says why
    rc = kRunOutOfMemory;
  }
  if (rc != 0) stepRunCode_ = rc;  // else a failure recorded during the step stays
  if (rc == kRunOutOfMemory || rc == kRunInternalError) stepStopped_ = true;
  for (auto& hook : stepEndHooks_) {
    try {
      hook();
    } catch (const std::bad_alloc&) {
      logOutOfMemory("Out of memory while closing the step.");
      failEndingStep(kRunOutOfMemory);
    } catch (const std::exception& e) {
      logError(std::string("While closing the step: ") + e.what());
      failEndingStep(kRunErrorStop);
    }
  }
  rc = stepRunCode_;
  for (auto it = pools_.begin(); it != pools_.end();) {
    if ((*it)->stepOwned()) it = pools_.erase(it);
    else ++it;
  }
  currentStep_ = nullptr;
  interruptHandler_ = nullptr;
  condition_ = 0;
  flushRepeatedMessages();
  log(LogLevel::Note, "The " + upper(source.procedure) + " step ended with return code " + std::to_string(rc) + ".");
  return rc;
}

}  // namespace qtx::platform
