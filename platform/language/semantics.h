// The host's standard semantic routine and the variable-list resolver behind the parser
// services of table 31.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/grammar/parse.h"
#include "platform/session/session.h"

namespace qtx::platform {

// The standard semantic actions: 9 a variable-list item of the main input data set, 17 open the
// data set an option names, 18 the main input clause at the end of a statement.
int32_t standardSemantics(void* state, int32_t column, void* action, void* unused);

// A variable of a data set as the resolver sees it.
struct DataSetVariable {
  int32_t number;
  std::string name;
  bool numeric;
};
// The variables of an open data set in their order (through the data set services).
std::vector<DataSetVariable> dataSetVariables(Session& session, void* dataSet);
// "LIBRARY.MEMBER" of an open data set.
std::string dataSetDisplayName(Session& session, void* dataSet);

// Resolves one item of a variable list in one data set. kind: 0 any type, 1 numeric,
// 2 character. When done the numbers are in the result (from the host context's default pool).
VariableResolveCode resolveVariableItem(Session& session, void* dataSet, VariableListResult* result, int32_t kind,
                                        const VariableListItem* item);

// Reports a resolver error of an item with the parser's location.
void reportVariableListError(Session& session, ParseState* state, void* dataSet, const VariableListItem* item,
                             VariableResolveCode code);

}  // namespace qtx::platform
