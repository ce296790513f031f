// The forecasting engine's step entry.
#include "host/services.h"

int32_t engEntry(void*, void*, void*, void*) {
  hostLogPrintf("%3z%s", "The forecasting engine is not built yet.");
  hostStepStop(qtx::kRunOk, 0);
}
