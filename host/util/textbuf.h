// A growing byte buffer in a host pool, and a bounded list of names in a 256-character text.
#pragma once

#include <cstdint>

#include "host/context.h"

namespace qtx {

struct TextBuffer {
  HostPool* pool;
  char* block;
  int32_t used;
  int32_t capacity;
};

int32_t bufInit(TextBuffer* buffer, HostPool* pool);
void bufClear(TextBuffer* buffer);
// 0 appended; -1 n < 0; 1 the block could not grow (the old text stays valid).
int32_t bufAppend(TextBuffer* buffer, const void* bytes, int32_t n);
void bufFree(TextBuffer* buffer);

struct NameList256 {
  int16_t length;
  char text[256];
};
// Appends a name (16-bit length and characters) and a separator (0: none); "..." marks a cut.
void strListAppend(NameList256* list, const void* name, char separator);

}  // namespace qtx
