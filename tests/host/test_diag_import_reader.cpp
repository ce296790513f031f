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
bool importReaderIsMulti(const SeriesReader* r) { return r->ops && r->ops->entries[0] != nullptr; }
void* importReaderDataSet(const SeriesReader* r) { return r->dataSet.object; }

}  // namespace qtx::test
