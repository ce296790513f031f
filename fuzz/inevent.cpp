// Event definitions: the input is the INEVENT= data set (CSV) whose events an ARIMA model of
// the repository and the diagnosis's event search name.
#include "fuzz/engine_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtx::fuzz;
  runWithFile("in/events.csv", data, size,
              "PROC RARUZERIR DATA=in.monthly LEAD=3 MODELREPOSITORY=m GLOBALSELECTION=EVLIST INEVENT=in.events "
              "OUTFOR=work.f;\nID date INTERVAL=MONTH; FORECAST v;\nRUN;\n"
              "PROC QTXDIAGNOSE DATA=in.monthly INEVENT=in.events MODELREPOSITORY=work.dm OUTEST=work.de;\n"
              "ID date INTERVAL=MONTH; FORECAST v; EVENT _ALL_; ARIMAX;\nRUN;\n");
  return 0;
}
