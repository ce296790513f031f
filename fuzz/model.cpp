// Model documents: the input is a repository member, run by the engine as a selection list
// (or combination) of its own and as the one member of a list, whatever its family.
#include "fuzz/engine_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtx::fuzz;
  runWithFile("m/FZ.xml", data, size,
              "PROC RARUZERIR DATA=in.monthly LEAD=3 MODELREPOSITORY=m GLOBALSELECTION=FZ OUTFOR=work.f;\n"
              "ID date INTERVAL=MONTH; FORECAST v; EXTERNAL fc;\nRUN;\n"
              "PROC RARUZERIR DATA=in.monthly LEAD=3 MODELREPOSITORY=m GLOBALSELECTION=FZLIST OUTFOR=work.f;\n"
              "ID date INTERVAL=MONTH; FORECAST v; EXTERNAL fc;\nRUN;\n");
  return 0;
}
