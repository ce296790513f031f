// Score documents of the engine: the forecast-only documents (ESMScore and its kin), the
// XMLIS item store with its serializer, and the score entry of a series in the score
// repository.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "engine/eng_status.h"

namespace qtx {

// ---- forecast-only documents ----

// How a forecast-only document was written. Tests compare these values.
enum class [[nodiscard]] ScoreWriteStatus : int32_t {
  kDone = 0,        // done, or a list that is not wanted
  kFirstBlock = 1,  // the document's first block failed
  kNoMemory = 2,    // a later allocation or growth failed
};

// The document of kind 0 ESMScore, 1 IDMScore, 2 EXTScore: lead values of each given array and
// one PostAdjust line per adjustment entry, NUL-terminated in a block of the pool; null with
// a failed status.
char* scoreWriteForecasts(int32_t kind, int32_t lead, const double* predicted, const double* std,
                          const double* lower, const double* upper, const double* postValues,
                          const int32_t* postCodes, int32_t postLength, HostPool* pool, ScoreWriteStatus* status);
// One list: kind 0 Predicted, 1 Std, 2 LowerCL, 3 UpperCL, 4 PostAdjust. Null and done when
// its arrays are not given, null and out of memory when memory failed.
char* scoreWriteValueList(int32_t listKind, int32_t count, const double* values, const double* postValues,
                          const int32_t* postCodes, HostPool* pool, ScoreWriteStatus* status);

// ---- the XMLIS item store ----

enum XmlisValueType : int32_t {
  kXmlisInt = 1, kXmlisReal = 2, kXmlisString = 3, kXmlisIntArray = 4, kXmlisRealArray = 5, kXmlisStringArray = 6,
  kXmlisSparseInt = 7, kXmlisSparseReal = 8, kXmlisMatrixRow = 9, kXmlisPackedMatrix = 10, kXmlisCellMatrix = 11,
};

// What the store's operations return. Tests compare these values.
enum class [[nodiscard]] XmlisResult : int32_t {
  kOk = 0,
  kBadArgument = -1,
  kNoMemory = -5,
  kDuplicate = -6,    // the node already has a child of that name
  kHoldsValue = -7,   // the current node holds a value and so takes no children
  kFormat = -9999,    // the host could not format a piece of the text
};

struct XmlisName {
  uint16_t length;
  char text[32];
};

// A sparse entry (types 7 and 8): index, then the value at byte 8.
struct XmlisSparseEntry {
  int32_t index;
  int32_t pad;
  union {
    int32_t i;
    double d;
  } value;
};
static_assert(sizeof(XmlisSparseEntry) == 16);

// A cell of a matrix with defaults (type 11).
struct XmlisCell {
  int32_t row, column;
  double value;
};
static_assert(sizeof(XmlisCell) == 16);

struct XmlisValue {
  int32_t type;
  int32_t count;
  int32_t capacity;
  union {
    int32_t i;
    double d;
    const void* data;   // types 3 to 10: the elements
    struct {
      int32_t rows, columns;
      double diagonal, offDiagonal;
      const XmlisCell* cells;
    } matrix;           // type 11
  };
};

struct XmlisDescriptor {
  HostPool* pool;            // the serialized text comes from it
  XmlisName content;         // 1 to 32 characters
  XmlisName source;          // 0 to 32 characters; 0: "ZUN"
};

struct XmlisOps {
  HostPool* pool;            // the store's own pool
  XmlisResult (*navigate)(XmlisOps* ops, int32_t flags, int32_t count, const XmlisName* path);
  XmlisResult (*addItem)(XmlisOps* ops, int32_t flags, const char* name, XmlisValue* value);
  XmlisResult (*newValue)(XmlisOps* ops, const XmlisValue* value, XmlisValue** out);
  XmlisResult (*serialize)(XmlisOps* ops, char** text, int32_t* length);
  XmlisResult (*destroy)(XmlisOps* ops);
};

// Flags of navigate and addItem.
inline constexpr int32_t kXmlisRelative = 1;
inline constexpr int32_t kXmlisCopy = 1;
inline constexpr int32_t kXmlisKeepRecord = 2;

XmlisResult xmlisCreate(const XmlisDescriptor* descriptor, XmlisOps** out);

// ---- the score entry of a series ----

struct EngineRunState;
struct EngRepositories;
struct EngPendingScore;
struct VariableRecord;

// The first free entry name "<prefix><counter>" of the score repository, the counter moved
// past it; stop: the counter is used up or the repository cannot tell whether a name is taken
// (told with 762/809).
StepStatus engScoreEntryName(EngRepositories* run, char* name, int32_t* length);
// Stores a score document of a series as a new entry with its description and tag, written
// at the step's end; stop: the repository is full or not writable (762/808
// tells the failure).
StepStatus engStoreScoreEntry(EngineRunState* run, const VariableRecord* v, const char* text, int64_t length,
                              const char* tag18, char* entryName, int32_t* entryLength);
// Gives back the score entries stored after mark (the last one stored before; null: every one):
// they are not written, and their names return to the repository when it closes.
void engDropScoreEntries(EngineRunState* run, EngPendingScore* mark);
// Writes the score entries the step has stored, once it has run to its end; stop when an
// entry could not be written (762/808 names its variable).
StepStatus engWritePendingScores(EngineRunState* run);

}  // namespace qtx
