// Output data sets of the procedures: defining a variable of a write list with its
// label from the message catalog, and writing the bound row of a write list.
#pragma once

#include <cstdint>

#include "host/context.h"

namespace qtx {

// Defines one variable of a write list bound to buffer: type kVarNumeric (length 8) or
// kVarCharacter (length characters); its label is message (labelSet, labelNumber), or the
// given text when labelSet is 0. A format name may be given (blank-padded to 8 is fine).
// Returns the host's status.
int32_t outVarDefine(void* list, const char* name, int32_t labelSet, int32_t labelNumber, uint8_t type,
                     int32_t length, void* buffer, const char* labelText = nullptr, const char* formatName = nullptr,
                     int32_t formatWidth = 0);

// Moves the bound values into the output row (the list's own transfer routine when it offers
// one) and writes the observation. The host's status.
int32_t outRowWrite(DataSetRecord* record);

// Copies a text into a blank-padded 32-character name with its length (cut at 32).
void nameSet(Name32* name, const char* text, int32_t length);
void nameSet(Name32* name, const char* text);
// Length of a name field without trailing blanks, at most 32.
int32_t nameTrimmed(const Name32& name);

}  // namespace qtx
