// User functions: the input is the body of the function an external model of the list calls
// (deep nesting, huge arrays and endless loops end at the language's step and array limits).
#include "fuzz/engine_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtx::fuzz;
  runEngineProgram(engineLibraries() + "FUNCTION naive(actual[*], predict[*]);\n" + std::string(bytes(data, size)) +
                   "\nENDFUNCTION;\n"
                   "PROC RARUZERIR DATA=in.monthly LEAD=3 MODELREPOSITORY=m GLOBALSELECTION=FNLIST OUTFOR=work.f;\n"
                   "ID date INTERVAL=MONTH; FORECAST v;\nRUN;\n");
  return 0;
}
