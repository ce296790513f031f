// The exponential smoothing specification: the in-memory record, its defaults, the ESMSpec
// document writer and the model signature.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "numeric/transform.h"
#include "spec/naming.h"
#include "spec/status.h"

namespace qtx {

enum EsmModelCode : int32_t {
  kEsmNone = 0,
  kEsmSimple = 1,
  kEsmLinear = 2,
  kEsmDampTrend = 3,
  kEsmDouble = 4,
  kEsmSeasonal = 5,
  kEsmAddWinters = 6,
  kEsmWinters = 7,
  kEsmBest = 8,
  kEsmBestN = 9,
  kEsmBestS = 10,
  kEsmMultSeasonal = 11,
  kEsmIdm = 20,
  kEsmBestAll = 50,
};

enum IdmMethodCode : int32_t {
  kIdmNone = 0,
  kIdmCroston = 1,
  kIdmAdem = 2,
  kIdmBest = 20,
};

// The settings of one smoothing weight; a non-finite parameter means "estimate it".
struct EsmWeightSpec {
  double parameter;
  double lower;
  double upper;
  int32_t noEstimate;
};

struct EsmSpecRecord {
  int32_t modelCode;
  Name32 name;
  SpecLabel label;
  int32_t transform;
  double transformParameter;
  int32_t transformOption;
  int32_t stability;
  EsmWeightSpec level;
  EsmWeightSpec trend;
  EsmWeightSpec season;
  EsmWeightSpec damping;
  double variance;
  int32_t seasonLength;
  double boundsLower;
  double boundsUpper;
  int32_t boundsOn;
  int32_t selectionCode;
  int32_t noEstimate;
};

// Clears the record and sets its defaults (model BEST, RMSE, weights bounded by 0.001 and
// 0.999); kNoRecord when no record is given.
SpecRecordStatus esmSpecDefaults(EsmSpecRecord* record);

// Writes the ESMSpec document of a record into one block of the pool. component: "NONE" for a
// plain smoothing model, "INTERVAL", "SIZE" or "ADEM" inside an intermittent demand model.
// Status: 0 done; 1 no document block or no record; 2 a working buffer or the growth failed.
char* specWriteEsm(const EsmSpecRecord* record, const char* component, HostPool* pool, int32_t family,
                   const char* source, int32_t* status);

// The model signature of a smoothing specification (family 4).
int32_t specEsmSignature(const EsmSpecRecord* record, int32_t index1, int32_t index2, int32_t kind, char* out18);

// The modelCode keyword of a smoothing model code; "" for codes without one.
const char* esmModelKeyword(int32_t code);

}  // namespace qtx
