// Score documents: the input is a score entry of the repository that a series' INEST= rows
// name as their model and score, read back under TASK=FORECAST and TASK=UPDATE (with a SCORE
// statement, so that the series' entry is written again), whatever the family it claims.
#include "fuzz/engine_run.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qtx::fuzz;
  static const bool rows = [] {
    writeFile(engineFolder() / "in/sest.csv",
              "_NAME_,_SELECT_,_MODEL_,_MODELVAR_,_DSVAR_,_VARTYPE_,_TRANSFORM_,_COMPONENT_,_COMPMODEL_,_FACTOR_,"
              "_LAG_,_SHIFT_,_PARM_,_LABEL_,_SCORE_,_EST_,_STDERR_,_TVALUE_,_PVALUE_,_STATUS_\n"
              "v,SCORLIST,SCOR0,V,v,DEPENDENT,NONE,LEVEL,SIMPLE,0,0,0,LEVEL WEIGHT,,SCOR0,0.3,0.01,30,0,0\n"
              "v,SCORLIST,SCOR0,V,v,DEPENDENT,LOG,MA,,1,1,0,MA1_1,,SCOR0,0.2,0.1,2,0.05,0\n");
    writeFile(engineFolder() / "m/SCORLIST.xml",
              "<ModelSelection name=\"SCORLIST\">\n<ModelSpec file=\"SCOR0\"/>\n<ModelSpec file=\"SIMPLE\"/>\n"
              "</ModelSelection>\n");
    return true;
  }();
  (void)rows;
  std::string statements;
  for (const char* task : {"FORECAST", "UPDATE"})
    statements += std::string("PROC RARUZERIR DATA=in.monthly LEAD=3 MODELREPOSITORY=m INEST=in.sest TASK=") + task +
                  " OUTFOR=work.f OUTEST=work.e SCOREREPOSITORY=work.scores;\n"
                  "ID date INTERVAL=MONTH; FORECAST v; EXTERNAL fc; SCORE;\nRUN;\n";
  runWithFile("m/SCOR0.xml", data, size, statements);
  return 0;
}
