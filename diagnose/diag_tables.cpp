// The printed result tables of the diagnosis.
#include "diagnose/diag_internal.h"

namespace qtx {

void dtabSessionOpen(DiagRunState*) {}
void dtabVariableGroup(DiagRunState*, VariableRecord*, int32_t) {}
void dtabVariableInfo(DiagRunState*, VariableRecord*, SeriesReader*) {}
void dtabSeriesTables(DiagRunState*, VariableRecord*, int32_t, SeriesReader*) {}

}  // namespace qtx
