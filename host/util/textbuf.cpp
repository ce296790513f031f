/*
 * Collects bytes in one pool block that grows on demand, and joins names into a fixed
 * 256-character text. A buffer passes through bufInit, then appends and clears, then bufFree,
 * which drops the pool, so reuse needs bufInit again. The name list allocates nothing and shares
 * no state with the buffer.
 */
#include "host/util/textbuf.h"

#include <algorithm>
#include <cstring>

#include "host/services.h"
#include "host/util/strings.h"

namespace qtx {

int32_t bufInit(TextBuffer* buffer, HostPool* pool) {
  buffer->pool = pool;
  buffer->block = nullptr;
  buffer->used = 0;
  buffer->capacity = 0;
  return 0;
}

// Block and capacity stay, so later appends reuse the memory.
void bufClear(TextBuffer* buffer) { buffer->used = 0; }

int32_t bufAppend(TextBuffer* buffer, const void* bytes, int32_t n) {
  if (n < 0) return -1;
  if (n == 0) return 0;
  int64_t needed = static_cast<int64_t>(buffer->used) + n;
  if (needed > buffer->capacity) {
    // Sizes are worked out in 64 bits so that doubling cannot overflow. With capacity 8192, used
    // 8000 and n 10000, the larger of 16384 and 18192 is rounded up to 18432.
    int64_t size = buffer->capacity == 0
                       ? std::max<int64_t>(n, 8192)
                       : std::max<int64_t>(2 * static_cast<int64_t>(buffer->capacity),
                                           buffer->capacity + std::max<int64_t>(n, 1024));
    size = (size + 1023) / 1024 * 1024;
    if (size > INT32_MAX) return 1;
    void* grown = hostPoolRealloc(buffer->pool, buffer->block, buffer->capacity, size, 4);
    if (!grown) return 1;
    buffer->block = static_cast<char*>(grown);
    buffer->capacity = static_cast<int32_t>(size);
  }
  std::memcpy(buffer->block + buffer->used, bytes, static_cast<size_t>(n));
  buffer->used += n;
  return 0;
}

void bufFree(TextBuffer* buffer) {
  if (!buffer->pool) return;
  if (buffer->block) hostPoolFree(buffer->pool, buffer->block, -1);
  buffer->pool = nullptr;
  buffer->block = nullptr;
  buffer->used = 0;
  buffer->capacity = 0;
}

void strListAppend(NameList256* list, const void* name, char separator) {
  if (list->length >= 256) return;
  uint16_t nameLength;
  std::memcpy(&nameLength, name, 2);
  const char* nameText = static_cast<const char*>(name) + 2;
  int32_t extra = separator ? 1 : 0;
  // The separator counts too: at length 250, six characters and a separator make 257, so dots
  // replace the whole name. Length 256 then turns later calls away.
  if (list->length + nameLength + extra > 256) {
    strCopyPad("...", 3, list->text + list->length, 256 - list->length);
    list->length = 256;
    return;
  }
  std::memcpy(list->text + list->length, nameText, nameLength);
  list->length = static_cast<int16_t>(list->length + nameLength);
  if (separator) list->text[list->length++] = separator;
}

}  // namespace qtx
