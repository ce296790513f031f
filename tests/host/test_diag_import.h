// The series reader as the import tests see it (see test_diag_import_reader.cpp).
#pragma once

#include "host/context.h"

namespace qtx {
struct SeriesReader;
int32_t ZTSIOImport(SeriesReader* reader, void* semanticsHandle);
}  // namespace qtx

namespace qtx::test {
SeriesReader* importReaderNew(HostPool* pool);
void importReaderDelete(SeriesReader* reader);
bool importReaderIsMulti(const SeriesReader* reader);
void* importReaderDataSet(const SeriesReader* reader);
}  // namespace qtx::test
