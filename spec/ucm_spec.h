// The UCMSpec document of an unobserved components model and its model signature.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "spec/naming.h"
#include "spec/ucm_description.h"

namespace qtx {

// Writes the UCMSpec document of a description into one block of the pool. names: dependent
// first, then the inputs; inputKinds entry i + 1 equal to 1 marks input i as an event; both may
// be null. Status: 0 done, also with no description or no component settings (then no
// document); 1 a buffer could not be had; 2 the document could not grow; the status of a
// piece writer that failed. The text is returned only with status 0.
char* specWriteUcm(const UcmDescription* model, HostPool* pool, int32_t predefined, const Name32* names,
                   const int32_t* inputKinds, const Name32* name, const SpecLabel* label,
                   const SpecLabel* systemLabel, int32_t family, const char* source, int32_t* status);

// The pieces of the document; each returns null with status 0 when it has nothing to write
// (see the conditions), 1 when it cannot have its buffers and 2 when its text cannot grow.
char* specWriteUcmDependent(const UcmDescription* model, HostPool* pool, const Name32* names, int32_t* status);
// Null unless the level or the slope is on.
char* specWriteUcmTrend(const UcmComponentSettings* settings, HostPool* pool, int32_t* status);
// Null unless the dependent lags are on.
char* specWriteUcmDependentLags(const UcmComponentSettings* settings, HostPool* pool, int32_t* status);
// Null unless there are cycles.
char* specWriteUcmCycles(const UcmComponentSettings* settings, HostPool* pool, int32_t* status);
// All Input elements (an empty text without inputs); null without description or settings.
char* specWriteUcmInputs(const UcmDescription* model, HostPool* pool, const Name32* names, const int32_t* inputKinds,
                         int32_t* status);

// The model signature of a UCM specification (family 3); the description must have its
// component settings.
int32_t specUcmSignature(const UcmDescription* model, int32_t index1, int32_t index2, int32_t kind, char* out18);

}  // namespace qtx
