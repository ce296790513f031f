// Model selection and combination lists: the in-memory list, its XML reader and writer.
//
// A selection list names the candidate specifications of a series and how the engine chooses
// among them; a combination list names models whose forecasts are combined, with the
// weighting method and its options. Both are one document format with root ModelSelection or
// ModelCombination.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "host/util/textbuf.h"
#include "host/xmlparser.h"
#include "spec/naming.h"
#include "spec/status.h"

namespace qtx {

struct SelectionList;

// One Input or Event of a member.
struct MemberReference {
  Name32 model;
  Name32 data;     // data name of an Input, event name of an Event
  int32_t nodiff;  // events only
};

// One ModelSpec of a list.
struct SelectionListMember {
  Name32 file;                 // the member's specification (entry or file name)
  SpecLabel label;
  char* text;                  // the member's document text, filled by a loader
  int32_t chosen;              // 1 when named by Choose
  int32_t status;              // set by a loader: DocumentKind, 19 inactive, 0 not loaded
  int32_t inputCount;
  MemberReference* inputs;
  int32_t eventCount;
  MemberReference* events;
  Name32 predict;              // Dataset attributes of an external member
  Name32 stdErr;
  Name32 lower;
  Name32 upper;
  Name32 error;
  char* userFunction;          // Userfunc signature, NUL-terminated; null when absent
  SelectionList* nestedList;   // the member's own list when it is a list; set by a loader
  uint8_t noValidate;          // 1 makes the writer add validate="NO"
};

enum WeightMethod : int32_t {
  kWeightAverage = 0,
  kWeightUserDef = 1,
  kWeightAicc = 2,
  kWeightOls = 3,
  kWeightErls = 4,
  kWeightNrls = 5,
  kWeightNerls = 6,
  kWeightRank = 7,
  kWeightRmse = 8,
  kWeightLad = 9,
};

// Which record methodOptions points to.
enum MethodOptionsKind : int32_t {
  kMethodOptionsNone = 0,
  kMethodOptionsAicc = 1,
  kMethodOptionsLad = 2,
  kMethodOptionsNlp = 3,
};

struct AiccOptions {
  int32_t select;  // 0 ALL, 1 ABSWGT, 2 BESTPCT, 3 BESTN, -1 not recognised
  double value;    // missing by default
  double lambda;   // 1.0 by default
};

struct LadOptions {
  int32_t objType;  // 0 L1, 1 LINF, -1
  int32_t errType;  // 0 ABS, 1 APE, 2 RAE, -1
};

// Options of a combination list (kind 20).
struct CombinationOptions {
  void* methodOptions;         // AiccOptions, LadOptions or the NLP hessian type (int32_t)
  int32_t methodOptionsKind;   // MethodOptionsKind: what methodOptions points to
  int32_t weightMethod;        // WeightMethod, -1 not recognised
  int32_t encompassTest;       // 0 NONE, 1 HLN, 2 OLS, 3 DSEP, -1
  int32_t missingMode;         // 0 DEFAULT, 1 MISSING, 2 RESCALE, -1
  int32_t stderrMode;          // 0 DIAG, 1 ESTCORR, -1
  int32_t tau;
  int32_t criterion;           // statistic-of-fit code
  int32_t weightCount;
  double* weights;             // weightCount values, missing until given
  double missPct;
  double horizonMissPct;
  double encompassAlpha;
};

// How a list's text was read (the list's status). Tests compare these values.
enum class SelectionReadStatus : int32_t {
  kOk = 0,
  kNoMemory = 1,         // no memory for a member, input or event
  kWrongKind = -1,       // an element of the other list kind, or no memory for options
  kBadWeights = -2,      // a repeated UserWeights or options, a bad n or index
  kIndexRange = -3,      // WeightValue index outside 0..n-1
  kNotWellFormed = -4,   // the text is not well-formed XML
  kTooManyMembers = -5,  // more than kSelMaxModels members: the read stopped there
  kBadNumber = -6,       // a number outside the bounds of the table of numbers (refusal says which)
};

// A parsed selection or combination list.
struct SelectionList {
  HostPool* pool;              // set by the owner; everything read lives here
  Name32 name;                 // the list's entry name (written as the root's name)
  SpecLabel* label;            // the root's label; null when absent
  int32_t kind;                // 0 not a list, 1 selection, 20 combination
  int32_t memberCount;
  int32_t memberCapacity;
  int32_t holdoutAbsolute;     // -1 when not given
  double holdoutPercent;       // -1.0 when not given
  int32_t criterion;           // statistic-of-fit code of a selection list; -1
  int32_t differenceEvents;    // 1; 0 with DifferenceEvents action="NO"
  double sigLevel;
  Name32 choose;
  int32_t logTest;             // -1 not set, 0 NO, 1 YES
  int32_t seasonalityTest;     // -1 not set, 0 no filter, 1 filter
  double seasonalitySigLevel;
  int32_t intermittentTest;    // -1 not set, 1 filter
  double intervalThreshold;
  double idmBase;
  SelectionReadStatus status;  // how the read went
  const char* refusal;         // with kBadNumber: the attribute, its element and its value; with
                               // kNotWellFormed: the parser's fault and where (in the pool)
  SelectionListMember* members;
  CombinationOptions* combination;
};


// The most models a selection fits for a series, and so the most members a list may name: every
// candidate is fitted and kept until the choice is made.
inline constexpr int32_t kSelMaxModels = 1000;

// Largest UserWeights count accepted: there is one weight per combined model.
inline constexpr int32_t kMaxUserWeights = 100000;

// Parses text into list (its pool set by the owner); the list's status says how the read went.
// Returns a negative host status when no parse could be run (the list is then untouched), else 0.
HostStatus selParseList(const char* text, int64_t length, SelectionList* list);

// Element callback of selParseList.
int32_t selParseElement(XmlParseContext* context, void*, void*, void*, void*, const char* name,
                        int32_t nameLength, void*, void*, void*, int32_t attributeCount,
                        XmlAttribute** attributes);

// Writes the document of list into a new block of pool (not NUL-terminated). source is the
// ExtendedDescription source; the system label is written to systemLabel when given.
// Done, or kTextFull when the text could not grow (nothing is returned then).
SpecTextStatus selWriteList(const SelectionList* list, HostPool* pool, int32_t writeChoose, const Name32* source,
                            char** text, int32_t* textLength, SpecLabel* systemLabel);

// Appends the lines of one member; adds the member's file name and a blank to names when
// given. Returns the failing append's result, else 0.
int32_t selWriteMember(TextBuffer* buffer, int32_t writeChoose, const SelectionListMember* member,
                       NameList256* names);

// Names and codes of the weight methods; "******" and -1 outside the table.
const char* selWeightMethodName(int32_t code);
int32_t selWeightMethodCode(const char* name, int32_t length);

}  // namespace qtx
