// INEST= data sets: the input is the data set (CSV) the engine reads the series' models and
// estimates from, under TASK=FORECAST and TASK=UPDATE, over the repository's every family.
#include "fuzz/engine_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtx::fuzz;
  std::string statements;
  for (const char* task : {"FORECAST", "UPDATE"})
    statements += std::string("PROC RARUZERIR DATA=in.monthly LEAD=3 MODELREPOSITORY=m INEST=in.est TASK=") + task +
                  " OUTFOR=work.f OUTEST=work.e;\nID date INTERVAL=MONTH; FORECAST v; EXTERNAL fc;\nRUN;\n";
  runWithFile("in/est.csv", data, size, statements);
  return 0;
}
