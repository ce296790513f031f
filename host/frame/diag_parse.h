// The parse of a diagnose step as the rest of the step sees it: the step reaches the parser's
// records through these functions.
#pragma once

#include <cstdint>

#include "host/context.h"
#include "host/grammar/statement.h"
#include "host/grammar/status.h"

namespace qtx {

// Makes the step's ParseControl (host option DEBUG sets its traces).
void diagParseControlCreate();
// Parses the step's statements; the semantics list handle goes to *semantics. The parser's
// result: 0 when the statements were read (their status says whether they are usable).
int32_t diagParse(void* semantics);
// The run state kept in the ParseControl, and the parse's results.
void diagRunStateSet(void* run);
void* diagRunStateGet();
int16_t diagParseStatus();
const StatementRecord* diagStatements();
// Where the last statement of a kind (its first four letters, "ARIM", "UCM ") whose options go
// into the procedure statement's record was written; that record when the step has none.
const StatementRecord* diagStatementOf(const char* four);
// Pair k of a list of series variables: kFound with the data set and variable number, kNoSuchItem
// when none.
GrammarStatus diagSeriesVariableAt(const OptionSlot* slot, int32_t k, void** dataSet, int32_t* variable);
// Reads a data set's library, member, label and description into its record.
void diagDataSetAttributes(DataSetRecord* record, void* dataSetObject);
// The library and member name texts of a record filled by diagDataSetAttributes.
void diagDataSetName(const DataSetRecord* record, const char** library, int32_t* libraryLength, const char** member,
                     int32_t* memberLength);

// Name k of a name list (the parser's).
GrammarStatus procKeywordText(const void* nameList, int32_t k, const char** text, int32_t* length);

}  // namespace qtx
