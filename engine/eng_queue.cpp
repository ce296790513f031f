// Output row queues: the rows a series writes wait here until the series ends, so that a
// series ended by a host condition can take its rows back.
#include <cstring>

#include "engine/eng_model.h"
#include "host/services.h"
#include "host/util/outvar.h"

namespace qtx {
namespace {

int32_t writeToDataSet(OutputQueue* queue, const void* row) {
  if (!queue->record || !queue->record->object) return 0;
  if (queue->image) std::memcpy(queue->image, row, static_cast<size_t>(queue->rowLength));
  return outRowWrite(queue->record) < 0 ? 3 : 0;
}

}  // namespace

int32_t (*engQueueRowWrite)(OutputQueue* queue, const void* row) = &writeToDataSet;

int32_t ztsOutAppendRow(HostPool* pool, OutputQueue* queue, const void* row) {
  if (!queue || !row || queue->rowLength <= 0) return 3;
  if (queue->count == queue->capacity) {
    int64_t capacity = queue->capacity > 0 ? static_cast<int64_t>(queue->capacity) * 2 : 16;
    if (capacity > 2147483647 / queue->rowLength) return 2;
    int64_t bytes = capacity * queue->rowLength;
    auto* rows = static_cast<uint8_t*>(queue->rows ? hostPoolRealloc(pool, queue->rows, -1, bytes, kPoolFlagsWork4)
                                                   : hostPoolAlloc(pool, bytes, kPoolFlagsWork4));
    if (!rows) return 2;
    queue->rows = rows;
    queue->capacity = static_cast<int32_t>(capacity);
  }
  std::memcpy(queue->rows + static_cast<int64_t>(queue->count) * queue->rowLength, row,
              static_cast<size_t>(queue->rowLength));
  ++queue->count;
  return 0;
}

int32_t ztsOutMarkQueue(OutputQueue* queue) {
  if (!queue) return 3;
  queue->mark = queue->count;
  return 0;
}

int32_t ztsOutDiscardQueue(OutputQueue* queue) {
  if (!queue) return 3;
  if (queue->mark >= 0 && queue->mark < queue->count) queue->count = queue->mark;
  return 0;
}

int32_t ztsOutFlushAll(OutputQueue* queue) {
  if (!queue) return 3;
  int32_t written = 0;
  int32_t status = 0;
  for (; written < queue->count; ++written) {
    status = engQueueRowWrite(queue, queue->rows + static_cast<int64_t>(written) * queue->rowLength);
    if (status != 0) break;
  }
  // Rows written leave the queue; a failed row and those after it stay.
  if (written > 0 && written < queue->count)
    std::memmove(queue->rows, queue->rows + static_cast<int64_t>(written) * queue->rowLength,
                 static_cast<size_t>(queue->count - written) * static_cast<size_t>(queue->rowLength));
  queue->count -= written;
  queue->mark = queue->count;
  return status;
}

void ztsOutResetQueue(OutputQueue* queue) {
  if (!queue) return;
  queue->count = 0;
  queue->capacity = 0;
  queue->mark = 0;
  queue->rows = nullptr;  // the rows belong to the pool that the group end resets
}

int32_t ztsOutFlushFiltered(OutputQueue* queue, int32_t (*filter)(OutputQueue*, void* context, void* row),
                            void* context) {
  if (!queue || !filter) return 3;
  int32_t kept = 0;
  int32_t status = 0;
  for (int32_t i = 0; i < queue->count; ++i) {
    uint8_t* row = queue->rows + static_cast<int64_t>(i) * queue->rowLength;
    int32_t code = status == 0 ? filter(queue, context, row) : 1;
    if (code == 0 && (status = engQueueRowWrite(queue, row)) == 0) continue;
    if (kept != i) std::memmove(queue->rows + static_cast<int64_t>(kept) * queue->rowLength, row,
                                static_cast<size_t>(queue->rowLength));
    ++kept;
  }
  queue->count = kept;
  if (queue->mark > kept) queue->mark = kept;
  return status;
}

}  // namespace qtx
