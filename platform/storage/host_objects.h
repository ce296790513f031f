// The data set objects that the host hands to the modules, for the parts of the platform that
// open them on a module's behalf (the statement parser) and for tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/storage/dataset.h"

namespace qtx::platform::storage {

enum class OpenFor { Read, Write };

// Opens lib.member as a host data set object (what hostDataSetOpen gives the module). A data
// set opened for writing replaces the member when it is closed after its rows were written.
// Null with the reason in *error (also logged when log is set) when it cannot be opened.
void* openHostDataSet(Session& session, std::string_view library, std::string_view member, OpenFor mode,
                      std::string* error, bool log = true);
// Gives a data set object opened for reading its BY variables (the BY statement).
bool setHostDataSetBy(void* dataSet, const std::vector<ByVariable>& by, bool notSorted, std::string* error);
// The reader behind a data set object opened for reading, or null.
DataSetReader* hostDataSetReader(void* dataSet);
// The two-level name of a data set object ("WORK.SALES"), or empty.
std::string hostDataSetName(void* dataSet);
// Closes a data set object as hostDataSetClose does.
void closeHostDataSet(void* dataSet);
// Closes everything the current step left open: data sets being written are put in place
// when the step succeeded and abandoned (their members unchanged) when it failed; utility
// files and file streams are closed. Runs by itself at the end of every step.
void closeStepObjects(Session& session, bool stepSucceeded);

}  // namespace qtx::platform::storage
