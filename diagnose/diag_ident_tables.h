// The printed tables of the unit-root tests and of the identification of one series.
#pragma once

#include <cstdint>

#include "arima/ident.h"
#include "host/wyb.h"

namespace qtx {

// Diagnosis tables: mode 1 the unit-root group of a UrtControl, mode 2 the identification
// table of the IdentControl's method, mode 3 releases its workspaces; pass 1 titles the final
// ARIMAX pass.
void identReportTables(const UrtControl* unitRootControl, IdentControl* identControl, WybObject* manager,
                       int32_t mode, int32_t pass);
void identUnitRootTable(const UrtControl* control, const UrtTestRecord* record, WybObject* manager, void* title,
                        const char* name, int32_t dlag);
void identJointTable(const UrtControl* control, const UrtTestRecord* record, WybObject* manager, void* title);

}  // namespace qtx
