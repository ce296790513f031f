// The reader side of the import tests: the series reader's header cannot share a translation
// unit with the parse's, so the import tests reach the reader through these functions.
#include <memory>

#include "host/reader/reader.h"
#include "tests/host/test_diag_import.h"

namespace qtx::test {

SeriesReader* importReaderNew(HostPool* pool) {
  auto* r = new SeriesReader{};
  ztsSetContext(r, pool);
  return r;
}
void importReaderDelete(SeriesReader* r) { delete r; }
int32_t importReaderBuild(SeriesReader* r, void* semanticsHandle) {
  return readerStatusCode(ZTSIOImport(r, semanticsHandle));
}
bool importReaderIsMulti(const SeriesReader* r) { return r->ops && r->ops->entries[0] != nullptr; }
void* importReaderDataSet(const SeriesReader* r) { return r->dataSet.object; }
int32_t importReaderSourceCount(const SeriesReader* r) {
  return importReaderIsMulti(r) ? static_cast<const MultiReaderContext*>(r->ops->entries[0])->subCount : 1;
}
void* importReaderSourceDataSet(const SeriesReader* r, int32_t i) {
  return static_cast<const MultiReaderContext*>(r->ops->entries[0])->subs[i].dataSet.object;
}

}  // namespace qtx::test
