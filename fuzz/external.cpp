// External forecasts: the input is the data set (CSV) of a series with its external
// forecasts, read by the external member of a list beside the other families.
#include "fuzz/engine_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtx::fuzz;
  runWithFile("in/ext.csv", data, size,
              "PROC RARUZERIR DATA=in.ext LEAD=3 MODELREPOSITORY=m GLOBALSELECTION=ALLFAM OUTFOR=work.f;\n"
              "ID date INTERVAL=MONTH; FORECAST v; EXTERNAL fc;\nRUN;\n");
  return 0;
}
