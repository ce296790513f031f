// Accessors of the series reader, the trimming of a series and the status messages.
#include <cstring>

#include "host/module.h"
#include "host/reader.h"
#include "host/services.h"
#include "host/strings.h"
#include "numeric/basics.h"

namespace qtx {

// A reader with no periods or no date array yields kMissing, so callers can ask for a boundary
// date before testing for an empty series.
double ztsFirstDate(const SeriesReader* r) { return r->periods > 0 && r->dates ? r->dates[0] : kMissing; }
double ztsLastDate(const SeriesReader* r) {
  return r->periods > 0 && r->dates ? r->dates[r->periods - 1] : kMissing;
}
const double* ztsDates(const SeriesReader* r) { return r->dates; }
int32_t ztsPeriodCount(const SeriesReader* r) { return r->periods; }
int32_t ztsHasIdVariable(const SeriesReader* r) { return r->hasId; }
int32_t ztsIdVariable(const SeriesReader* r) { return r->idVarNumber; }
TimeInterval ztsInterval(const SeriesReader* r) { return r->interval; }
// Points at one character inside the reader, so it must not be read as a terminated string and is
// valid only while the reader exists.
const char* ztsAlign(const SeriesReader* r) { return &r->align; }
int32_t ztsAccumulation(const SeriesReader* r) { return r->accCode; }

IntervalContext ztsIntervalContext(const SeriesReader* r) {
  IntervalContext c{};
  c.interval = r->interval;
  c.seasonLength = r->seasonLength;
  c.customTable = nullptr;
  return c;
}

// Fills out with one value per variable for period t, which counts from 1; out must hold varCount
// values. With 5 periods, t = 3 reads series[2], while t = 6 gives kMissing for the variables. On
// failure, the values stored before the failing variable stay in out.
int32_t ztsRowValues(SeriesReader* r, int32_t t, double* out) {
  if (!r) return kZtsNullReader;
  if (t < 1) return kZtsBadArgument;
  if (!r->pool) return kZtsNoPool;
  // One buffer serves all variables in turn, because a read delivers the whole series. The count
  // is widened before the multiplication so that the byte size cannot overflow 32 bits.
  auto* series = static_cast<double*>(hostPoolAlloc(r->pool, static_cast<int64_t>(r->periods) * 8, kPoolFlagsZero));
  if (!series) return kZtsNoMemory;
  int32_t status = 0;
  for (int32_t i = 0; i < r->varCount && status == 0; ++i) {
    status = ztsCall<int32_t>(r, kOpReadSeries, i, series);
    if (status == 0) out[i] = t <= r->periods ? series[t - 1] : kMissing;
  }
  hostPoolFree(r->pool, series, -1);
  return status;
}

// Stores in the record the zero-based bounds and dates of the span left after cutting missing
// values at both ends. Gaps inside the span stay: for (., 4, ., 7, .) the bounds are 1 and 3.
int32_t ztsTrimMissing(SeriesReader* r, VariableRecord* record) {
  if (!r) return kZtsNullReader;
  if (!record || !r->pool) return kZtsBadArgument;
  int32_t n = r->periods;
  // An empty series still asks for room for one value, so a null result means failure and not a
  // request for zero bytes.
  auto* series = static_cast<double*>(hostPoolAlloc(r->pool, static_cast<int64_t>(n > 0 ? n : 1) * 8, kPoolFlagsZero));
  if (!series) return kZtsNoMemory;
  int32_t status = ztsCall<int32_t>(r, kOpReadSeries, record->index, series);
  if (status > 0) {
    hostPoolFree(r->pool, series, -1);
    return status;
  }
  // The summary is taken from the full series, before the bounds are known.
  numSeriesSummary(series, n, &record->summary);
  int32_t first = 0;
  while (first < n && numIsNonFinite(series[first])) ++first;
  int32_t last = n - 1;
  while (last >= 0 && numIsNonFinite(series[last])) --last;
  // When no value is finite the scans end at n and -1, outside the array. Clamping keeps both
  // usable as subscripts of dates: four missing values give first = 3 and last = 0, and an empty
  // series gives 0 for both.
  if (last < 0) last = 0;
  if (first >= n) first = n - 1;
  if (first < 0) first = 0;
  record->firstIndex = first;
  record->lastIndex = last;
  record->firstDate = n > 0 && r->dates ? r->dates[first] : kMissing;
  record->lastDate = n > 0 && r->dates ? r->dates[last] : kMissing;
  hostPoolFree(r->pool, series, -1);
  return 0;
}

namespace {

// Library and member of a data set, for messages: "LIB.MEMBER" parts as (length, text).
struct DataSetName {
  // Blank-padded without a terminator, so it must be printed together with libraryLength.
  char library[8];
  int32_t libraryLength = 0;
  Name32 member{};
};

// Without a record or an open object both parts keep length 0, so a message can still be built.
DataSetName dataSetName(const DataSetRecord* record) {
  DataSetName n;
  std::memset(n.library, ' ', sizeof n.library);
  if (!record || !record->object) return n;
  hostDataSetAttrGet(record->object, 11, n.library);
  n.libraryLength = static_cast<int32_t>(strTrimLength(n.library, 8));
  hostDataSetAttrGet(record->object, 12, &n.member);
  // Keeps the length given to the message within the 32 characters of a name.
  if (n.member.length > 32) n.member.length = 32;
  return n;
}

}  // namespace

// Returns 0 if the status has no message here, otherwise 1 or 2 depending on the status.
int32_t ztsStatusMessage(SeriesReader* r, int32_t status) {
  const Name32& by = r->nameVariable;
  const char* byText = by.length ? reinterpret_cast<const char*>(&by) : nullptr;
  // A data set set explicitly for naming takes precedence over the reader's own.
  DataSetName ds = dataSetName(r->nameDataSet ? r->nameDataSet : &r->dataSet);
  const Name32& id = r->idName;
  const Name32& iv = r->intervalName;
  bool custom = r->interval.code == kIntCustom;
  // Shared by the statuses whose messages take the ID variable, data set and interval, in this
  // order. The arguments are variadic, so each length is passed as int directly before its text.
  auto idDataInterval = [&](int32_t number) {
    hostMessageIssue(882, number, static_cast<int>(id.length), id.text, ds.libraryLength, ds.library,
                     static_cast<int>(ds.member.length), ds.member.text, static_cast<int>(iv.length), iv.text);
  };
  switch (status) {
    case kZtsNoMemory:
      // Reports the condition already pending in the host instead of issuing a numbered message.
      hostConditionReport(hostConditionPending());
      return 1;
    case kZtsUtilityFile:
      hostMessageIssue(882, 1000, static_cast<int>(by.length), byText);
      return 1;
    case kZtsMissingId:
      hostMessageIssue(882, 1001, static_cast<int>(id.length), id.text, ds.libraryLength, ds.library,
                       static_cast<int>(ds.member.length), ds.member.text);
      return 2;
    case kZtsNoRows:
      hostMessageIssue(882, 1003, static_cast<int>(by.length), byText);
      return 2;
    case kZtsFewPeriods:
      hostMessageIssue(882, 1002, static_cast<int>(by.length), byText);
      return 2;
    case kZtsGapTooLarge:
      hostMessageIssue(882, 1004, static_cast<int>(by.length), byText);
      return 1;
    case kZtsIdDecreases:
      hostMessageIssue(882, 1005, ds.libraryLength, ds.library, static_cast<int>(ds.member.length), ds.member.text,
                       static_cast<int>(id.length), id.text);
      return 1;
    case kZtsDuplicateIds: idDataInterval(1006); return 1;
    case kZtsNotAligned:
      hostMessageIssue(882, 1007, static_cast<int>(by.length), byText);
      return 1;
    case kZtsByMissing:
      hostMessageIssue(882, 1010, static_cast<int>(by.length), by.text, ds.libraryLength, ds.library,
                       static_cast<int>(ds.member.length), ds.member.text);
      return 1;
    // Custom intervals have their own message number here: 1019 instead of 1020.
    case kZtsIdOutOfRange: idDataInterval(custom ? 1019 : 1020); return 1;
    case kZtsPeriodRange: idDataInterval(custom ? 1015 : 1016); return 1;
    case kZtsIndexFailed: idDataInterval(1017); return 1;
    case kZtsFutureDate: idDataInterval(custom ? 1018 : 1014); return 1;
    case 0x400000: idDataInterval(1021); return 2;
    case kZtsPeriodCount: idDataInterval(1027); return 1;
    case kZtsNotSorted: idDataInterval(1028); return 1;
    case kZtsTooManyPeriods: idDataInterval(1029); return 1;
    default: return 0;
  }
}

}  // namespace qtx
