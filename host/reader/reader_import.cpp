// Building the series reader from the data sets the statements named: one source gives the
// single-source reader, further sources that contribute variables the multi-source one.
#include "host/module.h"
#include "host/reader/reader.h"
#include "host/grammar/semantics.h"
#include "host/services.h"

namespace qtx {

// Sorts the listed sources into one main data set and an array of further ones, then has the
// matching reader built in the caller's SeriesReader. Further sources from which no variable is
// taken are passed over, so a list holding only such sources beside the main one still gives the
// single-source reader. An empty list gives that reader without a data set.
ReaderStatus ZTSIOImport(SeriesReader* reader, void* semanticsHandle) {
  auto** handle = static_cast<ZtsSemanticsList**>(semanticsHandle);
  if (!handle || !*handle) {
    hostInternalError("ZTSIOImport: No ZTS_PROC context established");
    hostStepStop(kRunInternalError, 0);
  }
  ZtsSemanticsList* list = *handle;
  constexpr int32_t kLocal = 32;
  const DataSetRecord* local[kLocal];
  const DataSetRecord** further = local;
  HostPool* pool = hostContext()->longLivedPool;
  // Up to 32 further sources fit in the array on the stack; with 33, a block of 33 pointers comes
  // from the pool. The array is needed only while the reader is created.
  if (list->furtherCount > kLocal) {
    int64_t bytes = static_cast<int64_t>(list->furtherCount) * static_cast<int64_t>(sizeof(DataSetRecord*));
    further = static_cast<const DataSetRecord**>(hostPoolAlloc(pool, bytes, kPoolFlagsWork4));
    if (!further) {
      int32_t pending = hostConditionPending();
      hostConditionReport(pending != 0 ? pending : bytes);
      return ReaderStatus::kNoMemory;
    }
  }
  const DataSetRecord* main = nullptr;
  int32_t count = 0;
  for (ZtsSourceEntry* e = ztsFirst(list); e; e = ztsNext(list, e)) {
    if (e->kind == kSourceMain) main = &e->dataSet;
    else if (e->kind == kSourceFurther && e->variablesTaken >= 1 && count < list->furtherCount) further[count++] = &e->dataSet;
  }
  ReaderStatus result;
  if (!ztsFirst(list)) result = ztsSingleReaderCreate(reader, nullptr);
  else if (count > 0) result = ztsMultiReaderCreate(reader, main, count, further);
  else result = ztsSingleReaderCreate(reader, main);
  if (further != local) hostPoolFree(pool, further, -1);
  return result;
}

}  // namespace qtx
