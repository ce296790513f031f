// Output row queues: the rows a series writes wait here until the series ends, so that a
// series ended by a host condition can take its rows back.
#include <cstring>

#include <algorithm>
#include <vector>

#include "engine/eng_model.h"
#include "engine/eng_state.h"
#include "host/dataset.h"
#include "host/util/strings.h"
#include "host/services.h"
#include "host/util/outvar.h"
#include "numeric/basics.h"

namespace qtx {
namespace {

// A queue without an open data set reports success, so callers can append rows without asking
// whether the output was requested.
int32_t writeToDataSet(OutputQueue* queue, const void* row) {
  if (!queue->record || !queue->record->object) return 0;
  if (queue->image) std::memcpy(queue->image, row, static_cast<size_t>(queue->rowLength));
  return outRowWrite(queue->record) < 0 ? 3 : 0;
}

// A row write's result (the hook's: 0, else a failure) as the queue's status.
QueueStatus writtenStatus(int32_t written) { return written == 0 ? QueueStatus::kDone : QueueStatus::kWriteFailed; }

}  // namespace

// Both direct and flushed rows go through this pointer, so replacing it redirects every write of
// the queues. A replacement must return 0 for success.
int32_t (*engQueueRowWrite)(OutputQueue* queue, const void* row) = &writeToDataSet;

// A queue that is not queueing writes the row at once, and such a row can no longer be taken back.
// Otherwise the row is copied, so the caller may reuse its buffer.
QueueStatus ztsOutAppendRow(HostPool* pool, OutputQueue* queue, const void* row) {
  if (!queue || !row || queue->rowLength <= 0) return QueueStatus::kBadArgument;
  if (!queue->queueing) return writtenStatus(engQueueRowWrite(queue, row));
  if (queue->count == queue->capacity) {
    int64_t capacity = queue->capacity > 0 ? static_cast<int64_t>(queue->capacity) * 2 : 16;
    // Capacity grows 16, 32, 64 and so on while the total stays within 32 bits. With rows of 200
    // bytes, 8388608 rows still fit and the next doubling is refused as lack of memory.
    if (capacity > kInt32Max / queue->rowLength) return QueueStatus::kNoMemory;
    int64_t bytes = capacity * queue->rowLength;
    auto* rows = static_cast<uint8_t*>(queue->rows ? hostPoolRealloc(pool, queue->rows, -1, bytes, kPoolFlagsWork4)
                                                   : hostPoolAlloc(pool, bytes, kPoolFlagsWork4));
    // The queue is changed only after the allocation succeeded, so its count and capacity still
    // describe the old rows on failure.
    if (!rows) return QueueStatus::kNoMemory;
    queue->rows = rows;
    queue->capacity = static_cast<int32_t>(capacity);
  }
  std::memcpy(queue->rows + static_cast<int64_t>(queue->count) * queue->rowLength, row,
              static_cast<size_t>(queue->rowLength));
  ++queue->count;
  return QueueStatus::kDone;
}

// Rows queued so far become permanent as far as ztsOutDiscardQueue is concerned: with a mark at 5
// and 8 rows queued, a discard leaves 5.
QueueStatus ztsOutMarkQueue(OutputQueue* queue) {
  if (!queue) return QueueStatus::kBadArgument;
  if (!queue->queueing) return QueueStatus::kDone;
  queue->mark = queue->count;
  return QueueStatus::kDone;
}

QueueStatus ztsOutDiscardQueue(OutputQueue* queue) {
  if (!queue) return QueueStatus::kBadArgument;
  if (!queue->queueing) return QueueStatus::kDone;
  if (queue->mark >= 0 && queue->mark < queue->count) queue->count = queue->mark;
  return QueueStatus::kDone;
}

QueueStatus ztsOutFlushAll(OutputQueue* queue) {
  if (!queue) return QueueStatus::kBadArgument;
  if (!queue->queueing) return QueueStatus::kDone;
  // Every row is written in order; a failure is told and the flush goes on.
  QueueStatus status = QueueStatus::kDone;
  for (int32_t i = 0; i < queue->count; ++i)
    if (int32_t w = engQueueRowWrite(queue, queue->rows + static_cast<int64_t>(i) * queue->rowLength); w != 0)
      status = writtenStatus(w);
  // The row buffer and its capacity are kept, so the next series fills the same memory.
  queue->count = 0;
  queue->mark = 0;
  return status;
}

// Must accompany the reset of the pool that holds the rows; a queue that kept its pointer and
// capacity would append into memory it no longer owns. Rows still queued are dropped unwritten.
void ztsOutResetQueue(OutputQueue* queue) {
  if (!queue) return;
  queue->count = 0;
  queue->capacity = 0;
  queue->mark = 0;
  queue->rows = nullptr;  // the rows belong to the pool that the group end resets
}

// The filter decides for each row: 0 writes it and removes it, 1 or 3 keeps it, -1 keeps it and
// all later rows without asking again, and any other code drops it unwritten. Codes 0, 1, 2, 3 for
// four rows write the first, drop the third and leave two queued.
QueueStatus ztsOutFlushFiltered(OutputQueue* queue, int32_t (*filter)(OutputQueue*, void* context, void* row),
                                void* context) {
  if (!queue || !filter) return QueueStatus::kBadArgument;
  if (!queue->queueing) return QueueStatus::kDone;
  int32_t kept = 0;
  QueueStatus status = QueueStatus::kDone;
  bool stopped = false;
  for (int32_t i = 0; i < queue->count; ++i) {
    uint8_t* row = queue->rows + static_cast<int64_t>(i) * queue->rowLength;
    int32_t code = stopped ? 1 : filter(queue, context, row);
    if (code == -1) {
      stopped = true;
      code = 1;
    }
    if (code == 0) {
      // A row that cannot be written is told and still leaves the queue.
      if (int32_t w = engQueueRowWrite(queue, row); w != 0) status = writtenStatus(w);
      continue;
    }
    if (code != 1 && code != 3) continue;
    // Kept rows only ever move down into places already examined, so no row is overwritten before
    // the filter has seen it.
    if (kept != i) std::memmove(queue->rows + static_cast<int64_t>(kept) * queue->rowLength, row,
                                static_cast<size_t>(queue->rowLength));
    ++kept;
  }
  queue->count = kept;
  // The mark may not lie beyond the rows that are left.
  if (queue->mark > kept) queue->mark = kept;
  return status;
}

OutputSetupStatus engOutSetup(EngineRunState* run) {
  SeriesReader* reader = &run->reader;
  DataSetRecord* out = &run->outDataSet;
  if (run->registeredCount <= 0) return OutputSetupStatus::kDone;
  // Allocated even when there is no OUT= data set, one value for each registered variable.
  run->outValues = static_cast<double*>(hostPoolAlloc(run->runPool, run->registeredCount * 8LL, kPoolFlagsZero));
  if (!run->outValues) return OutputSetupStatus::kNoMemory;
  if (!out->object) return OutputSetupStatus::kDone;
  void* list = nullptr;
  // Room for the most columns possible: the BY variables, the time ID and every registered
  // variable, although only FORECAST variables get a column. With 5 registered and 2 BY variables
  // that is 8.
  hostWriteListCreate(out->object, run->registeredCount + reader->byCount + 1, 32, &list);
  if (hostConditionPending() != 0 || !list) return OutputSetupStatus::kDefineFailed;
  out->list = list;
  auto failed = [&] {
    hostWriteListFree(list);
    out->list = nullptr;
    return OutputSetupStatus::kDefineFailed;
  };
  if (reader->byCount > 0 && hostWriteListCopy(list, run->mainInput.object, reader->byList, reader->byCount) < 0)
    return failed();
  VariableDescriptor* d = nullptr;
  VariableDescriptor fresh;
  // The time column takes over the input's ID variable with its attributes; without one, a plain
  // numeric TIME column is defined.
  if (ztsHasIdVariable(reader) && hostVariableInfoGet(run->mainInput.object, ztsIdVariable(reader), &d) >= 0 && d) {
    fresh = *d;
  } else {
    hostVariableDescInit(&fresh);
    fresh.name = "TIME";
    fresh.nameLength = 4;
    fresh.type = kVarNumeric;
    fresh.length = 8;
  }
  if (hostWriteListDefine(list, &fresh, &reader->idValue, 8) < 0) return failed();
  // The FORECAST variables, in table order or, with SORTNAMES, in name order.
  std::vector<int32_t> order;
  for (int32_t i = 0; i < run->registeredCount; ++i)
    if (run->variableTable[i].role == kRoleForecast) order.push_back(i);
  if (run->sortNames) {
    const VariableRecord* table = run->variableTable;
    // A stable sort on an index list leaves the variable table itself untouched, and names that
    // compare equal keep their table order.
    std::stable_sort(order.begin(), order.end(), [table](int32_t a, int32_t b) {
      return strCompare(table[a].name.text, table[a].name.length, table[b].name.text, table[b].name.length) < 0;
    });
  }
  run->outSlot = static_cast<int32_t*>(hostPoolAlloc(run->runPool, run->registeredCount * 4LL, kPoolFlagsZero));
  if (!run->outSlot) return OutputSetupStatus::kNoMemory;
  // outSlot leads from a table index to its place in outValues, with -1 for variables that have no
  // column. For a table of B, X, A with X not a FORECAST variable, it holds 0, -1, 1, or 1, -1, 0
  // with SORTNAMES.
  for (int32_t i = 0; i < run->registeredCount; ++i) run->outSlot[i] = -1;
  for (size_t k = 0; k < order.size(); ++k) run->outSlot[order[k]] = static_cast<int32_t>(k);
  // Counts through the same order that filled outSlot; the two must agree, or a variable's values
  // would land in another's column.
  int32_t slot = 0;
  for (int32_t i : order) {
    const VariableRecord& v = run->variableTable[i];
    if (hostVariableInfoGet(run->mainInput.object, v.varNumber, &d) < 0 || !d) return failed();
    VariableDescriptor copy = *d;
    if (hostWriteListDefine(list, &copy, &run->outValues[slot++], 8) < 0) return failed();
  }
  hostWriteListCommit(list);
  // The commit gives no result of its own here, so a pending host condition is what tells that it
  // failed.
  return hostConditionPending() != 0 ? failed() : OutputSetupStatus::kDone;
}

}  // namespace qtx
