// The diagnose procedure's step entry.
#include "host/services.h"

int32_t procEntry(void*, void*, void*, void*) {
  hostLogPrintf("%3z%s", "The diagnose procedure is not built yet.");
  hostStepStop(qtx::kRunOk, 0);
}
