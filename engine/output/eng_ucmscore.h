// The UCMScore document of an unobserved components model: an XMLIS document holding the
// series and model names, the predictors and their future values, the adjustments, and the
// model's state and components as the extension reports them.
#pragma once

#include <cstdint>

#include "engine/eng_status.h"
#include "engine/output/eng_score.h"
#include "host/extension.h"

namespace qtx {

struct UcmScoreRecord {
  HostPool* pool;              // receives the serialized text
  XmlisName depVar, modelName;
  uint16_t labelLength;
  const char* label;           // labelLength characters
  ExtensionModel* model;
  const XmlisName* symbols;    // nPredict + 1 names (the dependent first)
  int32_t nPredict;
  const int32_t* useInput;     // nPredict flags, or null
  const double* postValues;
  const int32_t* postCodes;
  int32_t postLength;
  int32_t forecastStart;       // periods before the first forecast period
  int32_t lead;                // the model's result length minus forecastStart
};

// Failed: the store failed; incomplete: an attribute query failed. When done the text (not
// NUL-terminated) and its length, in the record's pool.
ScoreDocStatus scoreWriteUcm(const UcmScoreRecord* record, char** text, int32_t* length);
// The ucmScoreStorage group from the root: done or the first failing store operation's result.
XmlisResult scoreUcmStorage(const ExtUcmScoreStorage* storage, XmlisOps* ops);
// The ucmScoreInfo and uv_ucm groups from the current node (ucmScoreStorage), back to it.
XmlisResult scoreUcmInfo(const ExtUcmScoreInfo* info, XmlisOps* ops);

}  // namespace qtx
