// The combination's score document (CSLScore): the score entries of the combined members,
// their weights, the standard-error setting and the adjustments of the series.
#pragma once

#include <cstdint>

#include "engine/eng_status.h"
#include "host/context.h"

namespace qtx {

struct CslScoreRecord {
  HostPool* pool;              // receives the serialized text
  const char* depVar;          // the series' name
  int32_t depVarLength;
  const char* modelName;       // the combination's name
  int32_t modelNameLength;
  const char* modelLabel;      // its label (may be empty)
  int32_t modelLabelLength;
  const uint8_t* sourceScores; // nSources names of 34 bytes: 16-bit length, 32 characters
  const double* weights;       // nSources weights
  int32_t nSources;
  int32_t seMode;              // 0 DIAG, 1 ESTCORR
  const double* estcorr;       // seMode 1: the estimated correlations, flat
  int32_t estcorrCount;
  const double* postValues;
  const int32_t* postCodes;
  int32_t postLength;
  int32_t lead;
};

// Done: the text (not NUL-terminated) and its length in the record's pool; no memory: the
// pending condition reported; incomplete: the record lacks its weights; failed: anything else.
ScoreDocStatus scoreWriteCsl(const CslScoreRecord* record, char** text, int32_t* length);

}  // namespace qtx
