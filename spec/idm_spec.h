// The IDMSpec document of an intermittent demand model: the method, its criterion and base,
// and one nested ESMSpec per demand component.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "spec/idm_options.h"
#include "spec/naming.h"

namespace qtx {

// The modelCode keyword of an intermittent demand method; "" for codes without one.
const char* idmMethodKeyword(int32_t method);

// Writes the IDMSpec document of the options into one block of the pool. Status: 0 done;
// 1 no document block or no options; 2 a working buffer or the growth failed; the status of a
// component document that could not be written. The text is returned only with status 0.
char* specWriteIdm(const IdmOptions* options, double base, HostPool* pool, const Name32* name,
                   const SpecLabel* label, const SpecLabel* systemLabel, int32_t family, const char* source,
                   int32_t* status);

}  // namespace qtx
