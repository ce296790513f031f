// The series reader as the import tests see it (see test_diag_import_reader.cpp).
#pragma once

#include "host/context.h"

namespace qtx {
struct SeriesReader;
}  // namespace qtx

namespace qtx::test {
// ZTSIOImport, its status as a number.
int32_t importReaderBuild(SeriesReader* reader, void* semanticsHandle);
SeriesReader* importReaderNew(HostPool* pool);
void importReaderDelete(SeriesReader* reader);
bool importReaderIsMulti(const SeriesReader* reader);
void* importReaderDataSet(const SeriesReader* reader);
// The sources of a reader (1 for a single one) and the data set of source i of a multi-source
// reader (0 the main one).
int32_t importReaderSourceCount(const SeriesReader* reader);
void* importReaderSourceDataSet(const SeriesReader* reader, int32_t i);
}  // namespace qtx::test
