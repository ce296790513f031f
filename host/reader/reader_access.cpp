// Accessors of the series reader, the trimming of a series and the status messages.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "calendar/interval.h"
#include "host/dataset.h"
#include "host/grammar/slots.h"
#include "host/module.h"
#include "host/reader/reader.h"
#include "host/services.h"
#include "host/util/lookup.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "message_refs.h"

namespace qtx {

// Answers questions about the group a reader holds, and turns its statuses and doubtful time IDs
// into host messages. Series values are fetched through the reader's operation table, so the same
// code serves a single source and several; the other answers come straight from the reader's
// fields. The checks on time IDs read the row times and period numbers of a group, so they need
// the group to be read first. Those meant to speak once set a flag in the reader before they ask
// the procedure's message filter, so a message that is filtered out is not tried again.
double ztsFirstDate(const SeriesReader* r) { return r->periods > 0 && r->dates ? r->dates[0] : kMissing; }
double ztsLastDate(const SeriesReader* r) {
  return r->periods > 0 && r->dates ? r->dates[r->periods - 1] : kMissing;
}
const double* ztsDates(const SeriesReader* r) { return r->dates; }
int32_t ztsPeriodCount(const SeriesReader* r) { return r->periods; }
int32_t ztsHasIdVariable(const SeriesReader* r) { return r->hasId; }
int32_t ztsIdVariable(const SeriesReader* r) { return r->idVarNumber; }
TimeInterval ztsInterval(const SeriesReader* r) { return r->interval; }
const char* ztsAlign(const SeriesReader* r) { return &r->align; }
int32_t ztsAccumulation(const SeriesReader* r) { return r->accCode; }

// The structure is cleared first, then filled from the reader and returned by value. No custom
// table is handed over here, even when the interval is a custom one.
IntervalContext ztsIntervalContext(const SeriesReader* r) {
  IntervalContext c{};
  c.interval = r->interval;
  c.seasonLength = r->seasonLength;
  c.customTable = nullptr;
  return c;
}

// Gives the values of all variables at one period, t counted from 1. Each series is read whole
// into one scratch array and a single value is picked from it, so out needs room for varCount
// values and the cost grows with the number of periods. At the first failed read the loop stops:
// the entries of out before it are already written, the later ones are untouched.
ReaderStatus ztsRowValues(SeriesReader* r, int32_t t, double* out) {
  if (!r) return ReaderStatus::kNullReader;
  if (t < 1) return ReaderStatus::kBadArgument;
  if (!r->pool) return ReaderStatus::kNoPool;
  auto* series = static_cast<double*>(hostPoolAlloc(r->pool, static_cast<int64_t>(r->periods) * 8, kPoolFlagsZero));
  if (!series) return ReaderStatus::kNoMemory;
  ReaderStatus status = ReaderStatus::kDone;
  for (int32_t i = 0; i < r->varCount && status == ReaderStatus::kDone; ++i) {
    status = ztsCall<kOpReadSeries>(r, i, series);
    // Period t sits at index t - 1. A period past the end is no error: with 12 periods, t = 13
    // gives a missing value for each variable.
    if (status == ReaderStatus::kDone) out[i] = t <= r->periods ? series[t - 1] : kMissing;
  }
  // A failed read ends the loop instead of returning from it, so the scratch array is released on
  // this path too.
  hostPoolFree(r->pool, series, -1);
  return status;
}

// Reads the series of the record and stores its summary, the indexes of its first and last period
// after trimming, and their dates. For the values missing, 3, 5, missing, mode 3 gives indexes 1
// and 2, mode 1 gives 1 and 3, and mode 0 gives 0 and 3. Missing values between the ends do not
// move either index.
ReaderStatus ztsTrimMissing(SeriesReader* r, VariableRecord* record, int32_t trimMode) {
  if (!r) return ReaderStatus::kNullReader;
  if (!record || !r->pool) return ReaderStatus::kBadArgument;
  int32_t n = r->periods;
  // Room for at least one value is asked for, so a group without periods does not turn into a
  // request for zero bytes.
  auto* series = static_cast<double*>(hostPoolAlloc(r->pool, static_cast<int64_t>(n > 0 ? n : 1) * 8, kPoolFlagsZero));
  if (!series) return ReaderStatus::kNoMemory;
  // A further source's series is filled as it is read: a failed fill leaves it unfilled, and
  // its failure is the caller's to report.
  ReaderStatus status = ztsCall<kOpReadSeries>(r, record->index, series);
  if (status != ReaderStatus::kDone) {
    hostPoolFree(r->pool, series, -1);
    return status;
  }
  // The summary covers all n periods, the missing ends included, whatever trimMode says. The
  // record is first written here, after the last step that can fail.
  numSeriesSummary(series, n, &record->summary);
  // Only the ends that TRIMMISSING= names lose their missing values.
  const bool left = trimMode == 1 || trimMode == 3, right = trimMode == 2 || trimMode == 3;
  int32_t first = 0;
  while (left && first < n && numIsNonFinite(series[first])) ++first;
  int32_t last = n - 1;
  while (right && last >= 0 && numIsNonFinite(series[last])) --last;
  // When every value is missing the scans run off the ends, and the clamps bring both indexes back
  // into the array so that the dates below can be looked up. Four missing values under mode 3
  // leave first at 4 and last at -1, which become 3 and 0: the first index then lies after the
  // last. Without periods both are 0 and the dates are missing.
  if (last < 0) last = 0;
  if (first >= n) first = n - 1;
  if (first < 0) first = 0;
  record->firstIndex = first;
  record->lastIndex = last;
  record->firstDate = n > 0 && r->dates ? r->dates[first] : kMissing;
  record->lastDate = n > 0 && r->dates ? r->dates[last] : kMissing;
  hostPoolFree(r->pool, series, -1);
  return ReaderStatus::kDone;
}

namespace {

// Library and member of a data set, for messages: "LIB.MEMBER" parts as (length, text).
struct DataSetName {
  // Padded with blanks and without a terminating zero, so it has to be printed with libraryLength.
  char library[8];
  int32_t libraryLength = 0;
  Name32 member{};
};

// Asks the host for both names of the data set. Without a record or an open object the lengths
// stay 0, and a message shows empty names instead of failing.
DataSetName dataSetName(const DataSetRecord* record) {
  DataSetName n;
  std::memset(n.library, ' ', sizeof n.library);
  if (!record || !record->object) return n;
  hostDataSetAttrGet(record->object, 11, n.library);
  n.libraryLength = static_cast<int32_t>(strTrimLength(n.library, 8));
  hostDataSetAttrGet(record->object, 12, &n.member);
  // The messages read as many characters as the length says, so it is held to the 32 that a name
  // can have.
  if (n.member.length > 32) n.member.length = 32;
  return n;
}

}  // namespace

// The name comes as an argument because it is the variable that was looked for, not one this
// source is known to have. The flag picks between the two messages; both take the same arguments
// in the same order.
void ztsTellIdRefused(SeriesReader* source, const Name32& id, bool character) {
  DataSetName ds = dataSetName(&source->dataSet);
  const int idLength = static_cast<int>(id.length > 32 ? 32 : id.length);
  if (character)
    hostMessageIssue(MSG743_TIME_ID_VARIABLE_DATA_SET, idLength, id.text, ds.libraryLength, ds.library,
                     static_cast<int>(ds.member.length), ds.member.text);
  else
    hostMessageIssue(MSG743_TIME_ID_VARIABLE_NOT_DATA, idLength, id.text, ds.libraryLength, ds.library,
                     static_cast<int>(ds.member.length), ds.member.text);
}

namespace {

// A time ID as a date, a datetime or a number, as the interval counts.
std::string timeIdText(const SeriesReader* r, double t) {
  char value[48];
  int32_t m = 0, d = 0, y = 0;
  // Tested first, so that a missing value never reaches the date arithmetic. A value that the
  // calendar cannot split into a date falls through to the plain number at the end.
  if (numIsNonFinite(t)) {
    std::snprintf(value, sizeof value, "a missing value");
  } else if (r->interval.kind == kKindDate && calDateSplit(&m, &d, &y, std::floor(t)) == 0) {
    std::snprintf(value, sizeof value, "%04d-%02d-%02d", y, m, d);
  } else if (r->interval.kind == kKindDatetime && calDateSplit(&m, &d, &y, std::floor(t / 86400.0)) == 0) {
    // The seconds within the day. Because the day is rounded down, the remainder is not negative
    // even before 1960: 90061.5 gives day 1 and 3661 seconds, shown as 1960-01-02T01:01:01, and -1
    // gives day -1 and 86399 seconds, shown as 1959-12-31T23:59:59.
    int64_t s = static_cast<int64_t>(t - std::floor(t / 86400.0) * 86400.0);
    std::snprintf(value, sizeof value, "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  } else {
    std::snprintf(value, sizeof value, "%.15g", t);
  }
  return value;
}

}  // namespace

namespace {

// The sentence that says what a status costs: the series it drops and the BY group they
// belong to, as the host writes the group ("region=East product=A").
std::string statusContext(SeriesReader* r, const char* series) {
  const char* group = nullptr;
  // The reader's own data set is asked for the group first; the one kept for naming in messages
  // serves only when the reader has no open object.
  void* object = r->dataSet.object ? r->dataSet.object : (r->nameDataSet ? r->nameDataSet->object : nullptr);
  int32_t n = object ? hostByGroupText(object, &group) : 0;
  std::string by = n > 0 && group ? std::string(group, static_cast<size_t>(n)) : std::string();
  bool named = series && *series;
  // With neither a series nor a group there is nothing to say, and the message ends without an
  // added sentence.
  if (!named && by.empty()) return std::string();
  // The names come as one text, and a comma in it is the sign of more than one, which decides
  // between "is" and "are".
  bool several = named && std::strchr(series, ',');
  std::string text = " The ";
  if (named) text += "series " + std::string(series);
  if (named && !by.empty()) text += " of the ";
  if (!by.empty()) text += "BY group " + by;
  // The series "Sales,Price" in the group "region=East" give " The series Sales,Price of the BY
  // group region=East are not diagnosed."; the group alone gives " The BY group region=East is not
  // used." The leading blank lets the sentence follow other text directly.
  text += !named ? " is not used." : several ? " are not diagnosed." : " is not diagnosed.";
  return text;
}

// The message of one status bit, an error or a warning.
ReaderMessageClass statusBitMessage(SeriesReader* r, ReaderStatus status, const char* context) {
  const Name32& by = r->nameVariable;
  // The data set kept for naming takes precedence, so a message can point at a further source
  // instead of the reader's own data set.
  DataSetName ds = dataSetName(r->nameDataSet ? r->nameDataSet : &r->dataSet);
  const Name32& id = r->idName;
  const Name32& iv = r->intervalName;
  bool custom = r->interval.code == kIntCustom;
  // These three helpers fix the argument lists that the numbered messages share: the context
  // alone, the data set and the context, or the time ID, the data set, the interval and the
  // context. A message number has to be used with the helper whose arguments its text expects,
  // because nothing checks this at compile time.
  auto plain = [&](int32_t number) { hostMessageIssue(882, number, context); };
  auto data = [&](int32_t number) {
    hostMessageIssue(882, number, ds.libraryLength, ds.library, static_cast<int>(ds.member.length), ds.member.text,
                     context);
  };
  auto idDataInterval = [&](int32_t number) {
    hostMessageIssue(882, number, static_cast<int>(id.length), id.text, ds.libraryLength, ds.library,
                     static_cast<int>(ds.member.length), ds.member.text, static_cast<int>(iv.length), iv.text,
                     context);
  };
  switch (status) {
    // The host's pending condition supplies this message, so the series and the BY group are not
    // named in it.
    case ReaderStatus::kNoMemory: hostConditionReport(hostConditionPending()); return ReaderMessageClass::kError;
    case ReaderStatus::kUtilityFile: plain(1000); return ReaderMessageClass::kError;
    case ReaderStatus::kMissingId:
      hostMessageIssue(MSG882_TIME_ID_VARIABLE_MISSING_VALUE, static_cast<int>(id.length), id.text, ds.libraryLength, ds.library,
                       static_cast<int>(ds.member.length), ds.member.text, context);
      return ReaderMessageClass::kError;
    // Only this status, too few periods and an ID not in the interval count as warnings; each
    // other case returns an error. The caller's overall answer rests on this split.
    case ReaderStatus::kNoRows: plain(1003); return ReaderMessageClass::kWarning;
    case ReaderStatus::kStartAfterData:
      // The bound is shown beside the last time of the rows, both written as the interval counts.
      // The END= case below is the mirror image and shows the first time.
      hostMessageIssue(MSG743_START_LATER_THAN_LAST_PERIOD, timeIdText(r, r->start.value).c_str(),
                       timeIdText(r, r->lastTime).c_str(), ds.libraryLength, ds.library,
                       static_cast<int>(ds.member.length), ds.member.text, context);
      return ReaderMessageClass::kError;
    case ReaderStatus::kEndBeforeData:
      hostMessageIssue(MSG743_END_EARLIER_THAN_FIRST_PERIOD, timeIdText(r, r->end.value).c_str(),
                       timeIdText(r, r->firstTime).c_str(), ds.libraryLength, ds.library,
                       static_cast<int>(ds.member.length), ds.member.text, context);
      return ReaderMessageClass::kError;
    case ReaderStatus::kFewPeriods: plain(1002); return ReaderMessageClass::kWarning;
    case ReaderStatus::kGapTooLarge: plain(1004); return ReaderMessageClass::kError;
    case ReaderStatus::kIdDecreases:
      hostMessageIssue(MSG882_TIME_ID_VALUES_DATA_SET, ds.libraryLength, ds.library, static_cast<int>(ds.member.length), ds.member.text,
                       static_cast<int>(id.length), id.text, context);
      return ReaderMessageClass::kError;
    case ReaderStatus::kDuplicateIds: idDataInterval(1006); return ReaderMessageClass::kError;
    case ReaderStatus::kNotAligned: plain(1007); return ReaderMessageClass::kError;
    case ReaderStatus::kByMissing:
      hostMessageIssue(MSG882_VARIABLE_NOT_DATA_SET, static_cast<int>(by.length), by.text, ds.libraryLength, ds.library,
                       static_cast<int>(ds.member.length), ds.member.text, context);
      return ReaderMessageClass::kError;
    // A custom interval has its own wording for IDs out of range, for the period range and for
    // future dates, hence the two numbers.
    case ReaderStatus::kIdOutOfRange: idDataInterval(custom ? 1019 : 1020); return ReaderMessageClass::kError;
    case ReaderStatus::kPeriodRange: idDataInterval(custom ? 1015 : 1016); return ReaderMessageClass::kError;
    case ReaderStatus::kIndexFailed: idDataInterval(1017); return ReaderMessageClass::kError;
    case ReaderStatus::kFutureDate: idDataInterval(custom ? 1018 : 1014); return ReaderMessageClass::kError;
    case ReaderStatus::kIdNotInInterval: idDataInterval(1021); return ReaderMessageClass::kWarning;
    case ReaderStatus::kPeriodCount: idDataInterval(1027); return ReaderMessageClass::kError;
    case ReaderStatus::kNotSorted: idDataInterval(1028); return ReaderMessageClass::kError;
    case ReaderStatus::kOverflow:
      hostMessageIssue(MSG882_ACCUMULATING_VALUES_INTO_PERIODS, static_cast<int>(iv.length), iv.text, context);
      return ReaderMessageClass::kError;
    case ReaderStatus::kTooManyPeriods: idDataInterval(1030); return ReaderMessageClass::kError;
    case ReaderStatus::kHostRefused: data(1031); return ReaderMessageClass::kError;
    case ReaderStatus::kNoCount: data(1032); return ReaderMessageClass::kError;
    case ReaderStatus::kByHostFailed: data(1033); return ReaderMessageClass::kError;
    case ReaderStatus::kNoDataSet: plain(1034); return ReaderMessageClass::kError;
    case ReaderStatus::kSparseIds: {
      // Set by ztsWarnSparseIds when it refuses the group. An empty text stands in when the status
      // arrives without it, so no null pointer goes to the message.
      const char* fit = r->sparseFit ? r->sparseFit : "";
      hostMessageIssue(MSG882_TIME_ID_VALUES_DATA_SET_1046, static_cast<int>(id.length), id.text, ds.libraryLength,
                       ds.library, static_cast<int>(ds.member.length), ds.member.text, static_cast<int>(iv.length),
                       iv.text, fit, fit, context);
      return ReaderMessageClass::kError;
    }
    default:
      // No pool, a bad argument or a status of no known meaning: a fault of the caller.
      hostMessageIssue(MSG882_INTERNAL_ERROR_SERIES_READER_FAILED, readerStatusCode(status), context);
      return ReaderMessageClass::kError;
  }
}

}  // namespace

// For a status found at a row: " Row N has the time ID V." with V written as a date, a
// datetime or a number as the interval counts; " Row N has a missing time ID." for none.
std::string rowContext(const SeriesReader* r, ReaderStatus status) {
  // Only these statuses are tied to the row the reader stands on. For others currentObs would name
  // a row that has nothing to do with the failure, so no row is told.
  constexpr ReaderStatus rowStatuses = ReaderStatus::kMissingId | ReaderStatus::kIdDecreases |
                                       ReaderStatus::kDuplicateIds | ReaderStatus::kIdOutOfRange |
                                       ReaderStatus::kGapTooLarge;
  if (!readerHas(status, rowStatuses) || !r->hasId || r->currentObs <= 0) return std::string();
  char text[96];
  if (numIsNonFinite(r->idValue)) {
    std::snprintf(text, sizeof text, " Row %d has a missing time ID.", r->currentObs);
    return text;
  }
  const std::string value = timeIdText(r, r->idValue);
  std::snprintf(text, sizeof text, " Row %d has the time ID %s.", r->currentObs, value.c_str());
  return text;
}

// Turns a status into messages, one for each bit. The context is built once from the whole status,
// so the messages of several bits end in the same row and group text.
ReaderMessageClass ztsStatusMessage(SeriesReader* r, ReaderStatus status, const char* series) {
  if (status == ReaderStatus::kDone) return ReaderMessageClass::kNone;
  std::string context = rowContext(r, status) + statusContext(r, series);
  // The fill's median had no memory: said as any other lack of memory.
  if (status == ReaderStatus::kFillNoMemory) return statusBitMessage(r, ReaderStatus::kNoMemory, context.c_str());
  // These values must not reach the loop below. A negative status would leave it at once with no
  // message, and kNullReader, being 65, would be split into 64 and 1 and told twice. Both are told
  // as one internal error carrying the number 65.
  if (readerFillFailed(status) || status == ReaderStatus::kNullReader)
    return statusBitMessage(r, ReaderStatus::kNullReader, context.c_str());
  // Several bits: each gets its message, and the worst decides.
  ReaderMessageClass result = ReaderMessageClass::kWarning;
  const int32_t bits = readerStatusCode(status);
  // The bits are taken from the lowest up. A status of 9216 is 1024 for no rows and 8192 for
  // decreasing IDs: the first gives a warning, the second an error, and the answer is an error.
  for (int32_t bit = 1; bit > 0 && bit <= bits; bit <<= 1) {
    if (!(bits & bit)) continue;
    if (statusBitMessage(r, readerStatusFrom(bit), context.c_str()) == ReaderMessageClass::kError)
      result = ReaderMessageClass::kError;
    // Stops at the highest bit a positive status can have, before the shift would overflow into
    // the sign.
    if (bit == 0x40000000) break;
  }
  return result;
}

// No flag is kept here, unlike the warnings given once a step: each call for a group with such
// values issues the message again.
void ztsWarnExtremeValues(SeriesReader* r) {
  if (r->extremes <= 0) return;
  // Without a filter every message is let through.
  if (r->messageAllowed && !r->messageAllowed(r->messageContext, 762, 925)) return;
  DataSetName ds = dataSetName(&r->dataSet);
  hostMessageIssue(MSG762_VALUES_DATA_SET_LARGER_THAN, static_cast<int32_t>(r->extremes), ds.libraryLength, ds.library,
                   static_cast<int>(ds.member.length), ds.member.text);
}

// Compares each pair of neighbouring rows under the reader's interval and then looks for a wider
// interval that suits them. True asks the caller to refuse the group; false means that nothing was
// found, or that the matter ended in at most a warning.
bool ztsWarnSparseIds(SeriesReader* r) {
  if (r->rows < 3 || !r->timeIds) return false;
  const double* t = r->timeIds;
  // True when each step from one row to the next spans at least the given number of periods. A
  // step that cannot be counted, or that goes back in time, makes it false.
  auto distinct = [&](const TimeInterval* iv, double least) {
    for (int32_t i = 1; i < r->rows; ++i) {
      double n = zintck2(iv, t[i - 1], t[i]);
      if (numIsNonFinite(n) || n < least) return false;
    }
    return true;
  };
  // A single step shorter than two periods shows that the interval is not finer than the data, and
  // ends the check.
  if (!distinct(&r->interval, 2)) return false;
  // Whether the rows mostly follow one another under iv: at least three steps in four are one
  // period. Rows ten days apart each have a week of their own, but a week in three is empty.
  auto adjacent = [&](const TimeInterval* iv) {
    int32_t ones = 0;
    for (int32_t i = 1; i < r->rows; ++i)
      if (zintck2(iv, t[i - 1], t[i]) == 1) ++ones;
    // With 12 rows there are 11 steps, and 9 of one period are enough (36 against 33) while 8 are
    // not (32 against 33). The products are taken in 64 bits so that large row counts do not
    // overflow.
    return 4 * static_cast<int64_t>(ones) >= 3 * static_cast<int64_t>(r->rows - 1);
  };
  // The widest standard interval under which each row has a period of its own and the rows
  // mostly follow one another.
  static const char* const dateCandidates[] = {"YEAR", "SEMIYEAR", "QTR", "MONTH", "WEEK", "DAY"};
  // Like the list above it, ordered from the widest to the narrowest. The search stops at the
  // first name that separates the rows, so the order is what makes the answer the widest one.
  static const char* const datetimeCandidates[] = {"DTYEAR", "DTSEMIYEAR", "DTQTR", "DTMONTH", "DTWEEK",
                                                   "DTDAY",  "HOUR",       "MINUTE"};
  // Without INTERVAL= each unit is a period: time IDs that are dates (day numbers) are told
  // which date interval they fit.
  const bool unitPeriods = r->interval.kind == kKindObs;
  const bool date = r->interval.kind == kKindDate || unitPeriods;
  if (!date && r->interval.kind != kKindDatetime) return false;
  const char* fit = nullptr;
  for (const char* name : date ? std::span<const char* const>(dateCandidates) : std::span<const char* const>(datetimeCandidates)) {
    TimeInterval candidate{};
    if (zintParse(name, -1, &candidate) != kParseOk) continue;
    if (distinct(&candidate, 1)) {
      // One no wider than the interval given is no better fit.
      const double begins = zintnx2(&candidate, t[0], 0);
      // One period of the candidate has to span at least two of the interval given. Rows every
      // second month under INTERVAL=MONTH are first separated by MONTH itself, which spans only
      // one, so no fit is named and the general warning is used.
      if (zintck2(&r->interval, begins, zintnx2(&candidate, begins, 1)) >= 2 && adjacent(&candidate)) fit = name;
      // The search ends here even when the candidate was turned down: narrower ones are not tried.
      break;
    }
  }
  // Monthly rows under INTERVAL=DAY: the series would be mostly missing and its forecast of no
  // meaning. Refused, unless SETMISSING= says what the periods without rows hold.
  if (fit && !unitPeriods && !r->sparseWarnOnly && r->fillCode == 0) {
    // Kept for the message of kSparseIds. It points at one of the constant names above, so it
    // stays valid after this call. The once-a-step flag is not set on this path, so later groups
    // can be refused as well.
    r->sparseFit = fit;
    return true;
  }
  if (r->sparseWarned) return false;
  r->sparseWarned = 1;
  // The number asked of the filter has to match the message issued below: the two choices here,
  // unit periods and a found fit, are the same ones that select the branch.
  const int32_t number = unitPeriods ? (fit ? 1038 : 1039) : (fit ? 1036 : 1037);
  if (r->messageAllowed && !r->messageAllowed(r->messageContext, 882, number)) return false;
  DataSetName ds = dataSetName(&r->dataSet);
  const Name32& id = r->idName;
  const Name32& iv = r->intervalName;
  if (unitPeriods && fit)
    hostMessageIssue(MSG882_NO_INTERVAL_GIVEN_SO_EACH, static_cast<int>(id.length), id.text, ds.libraryLength, ds.library,
                     static_cast<int>(ds.member.length), ds.member.text, fit, fit);
  else if (unitPeriods)
    hostMessageIssue(MSG882_NO_INTERVAL_GIVEN_SO_EACH_1039, static_cast<int>(id.length), id.text, ds.libraryLength,
                     ds.library, static_cast<int>(ds.member.length), ds.member.text);
  else if (fit)
    hostMessageIssue(MSG882_TIME_ID_VALUES_DATA_SET_1036, static_cast<int>(id.length), id.text, ds.libraryLength, ds.library,
                     static_cast<int>(ds.member.length), ds.member.text, static_cast<int>(iv.length), iv.text, fit, fit);
  else
    hostMessageIssue(MSG882_TIME_ID_VALUES_DATA_SET_1037, static_cast<int>(id.length), id.text, ds.libraryLength, ds.library,
                     static_cast<int>(ds.member.length), ds.member.text, static_cast<int>(iv.length), iv.text);
  return false;
}

namespace {

// " (BY group region=East)" for the group being read; empty without BY groups.
std::string groupText(SeriesReader* r) {
  const char* group = nullptr;
  // Only the reader's own data set is asked here, without the fallback that statusContext has.
  const int32_t n = r->dataSet.object ? hostByGroupText(r->dataSet.object, &group) : 0;
  return n > 0 && group ? " (BY group " + std::string(group, static_cast<size_t>(n)) + ")" : "";
}

// "2020-01-01" for a day number; empty when it is no date.
std::string dayText(double day) {
  int32_t m = 0, d = 0, y = 0;
  if (numIsNonFinite(day) || calDateSplit(&m, &d, &y, std::floor(day)) != 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
  return text;
}

// The weekday of a day number: 0 Sunday .. 6 Saturday (1960-01-01 was a Friday).
int weekdayOf(double day) {
  const auto n = static_cast<int64_t>(std::floor(day));
  // Day 0 gives 5, a Friday, and day 2 gives 0, a Sunday. The second remainder is for days before
  // 1960, where the first can be negative: day -6 gives -1, which becomes 6, a Saturday.
  return static_cast<int>(((n + 5) % 7 + 7) % 7);
}

// Indexed by the result of weekdayOf, so Sunday has to stay first.
constexpr const char* kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

}  // namespace

// Looks only at a plain WEEK interval, without multiplier or shift, whose weeks begin on Sunday.
// Nothing is noted when the rows already fall on Sunday, or when one row is missing or falls on
// another weekday; the flag then stays clear and a later group can still be noted.
void ztsNoteWeekStart(SeriesReader* r) {
  if (r->weekNoted || r->rows < 2 || !r->timeIds || r->interval.kind != kKindDate || r->interval.code != kIntWeek ||
      r->interval.multiplier != 1 || r->interval.shiftOffset != 0)
    return;
  const double* t = r->timeIds;
  if (numIsNonFinite(t[0])) return;
  const int day = weekdayOf(t[0]);
  if (day == 0) return;
  for (int32_t i = 1; i < r->rows; ++i)
    if (numIsNonFinite(t[i]) || weekdayOf(t[i]) != day) return;
  r->weekNoted = 1;
  if (r->messageAllowed && !r->messageAllowed(r->messageContext, 882, 1044)) return;
  DataSetName ds = dataSetName(&r->dataSet);
  const Name32& id = r->idName;
  const Name32& iv = r->intervalName;
  // The message sets the Sunday that the week is dated by against the date of the first row. For a
  // Monday, 1960-01-04, these are 1960-01-03 and 1960-01-04, and day + 1 is 2, the weekday counted
  // from Sunday as 1.
  hostMessageIssue(MSG882_TIME_ID_VALUES_DATA_SET_1044, static_cast<int>(id.length), id.text, ds.libraryLength, ds.library,
                   static_cast<int>(ds.member.length), ds.member.text, kWeekdays[day], static_cast<int>(iv.length),
                   iv.text, dayText(t[0] - day).c_str(), dayText(t[0]).c_str(), day + 1, kWeekdays[day]);
}

// The caller decides whether the accumulation is one that sums; accCode serves here only to name
// it. A fill code other than 0 says what the empty periods hold, so there is nothing to note.
void ztsNoteEmptyPeriods(SeriesReader* r, int32_t accCode, int32_t fillCode) {
  if (r->emptyNoted || fillCode != 0 || !r->hasId || r->rows < 2 || !r->periodNumbers) return;
  const int32_t first = r->periodNumbers[0], last = r->periodNumbers[r->rows - 1];
  if (first < 0 || last <= first) return;
  // Counts the runs of equal period numbers, which is the count of periods with rows only as long
  // as the rows are in time order. The numbers 0, 0, 1, 4 give 3 periods held out of a span of 5,
  // so 2 are told as empty.
  int32_t held = 1;
  for (int32_t i = 1; i < r->rows; ++i)
    if (r->periodNumbers[i] != r->periodNumbers[i - 1]) ++held;
  const int32_t span = last - first + 1;
  if (held >= span) return;
  r->emptyNoted = 1;
  if (r->messageAllowed && !r->messageAllowed(r->messageContext, 882, 1045)) return;
  DataSetName ds = dataSetName(&r->dataSet);
  const Name32& iv = r->intervalName;
  KeywordText keyword{};
  LabelText label{};
  (void)accMethodKeyword(accCode, &keyword, &label);
  hostMessageIssue(MSG882_ACCUMULATE_LEAVES_PERIODS_INTERVAL, static_cast<int>(keyword.length), keyword.text,
                   span - held, span, static_cast<int>(iv.length), iv.text, ds.libraryLength, ds.library,
                   static_cast<int>(ds.member.length), ds.member.text, groupText(r).c_str());
}

void ztsTellPartialPeriods(SeriesReader* r, int32_t accCode) {
  if (r->partialTold) return;
  // Set before anything else can return, so a second variable of the same group does not repeat
  // the note.
  r->partialTold = 1;
  if (r->messageAllowed && !r->messageAllowed(r->messageContext, 882, 1042)) return;
  DataSetName ds = dataSetName(&r->dataSet);
  const Name32& iv = r->intervalName;
  KeywordText keyword{};
  LabelText label{};
  (void)accMethodKeyword(accCode, &keyword, &label);
  const std::string by = groupText(r);
  // The rows the period holds, and about how many a whole one would at the rows' mean spacing.
  auto tell = [&](bool first, int32_t period) {
    // An index of -1 means that this end is fully covered, and is passed over quietly. At least
    // two rows are needed because the spacing is divided by their count less one.
    if (period < 0 || period >= r->periods || !r->timeIds || r->rows < 2 || !r->periodNumbers) return;
    const double begins = zintnx2(&r->interval, first ? r->timeIds[0] : r->timeIds[r->rows - 1], 0);
    const double ends = zintnx2(&r->interval, begins, 1);
    // The mean distance between rows turns the length of a period into an expected row count.
    // Daily rows that start on 20 January under INTERVAL=MONTH give 12 rows held and 31 days at a
    // spacing of 1, told as "12 rows, where a whole period holds about 31".
    const double spacing = (r->timeIds[r->rows - 1] - r->timeIds[0]) / (r->rows - 1);
    int32_t held = 0;
    for (int32_t i = 0; i < r->rows; ++i) held += r->periodNumbers[i] == period;
    char cover[96];
    // Without two finite ends and a positive spacing no expected count can be formed, and only the
    // rows held are told.
    if (finite(begins) && finite(ends) && spacing > 0)
      std::snprintf(cover, sizeof cover, "%d row%s, where a whole period holds about %.0f", held, held == 1 ? "" : "s",
                    std::round((ends - begins) / spacing));
    else
      std::snprintf(cover, sizeof cover, "%d row%s", held, held == 1 ? "" : "s");
    hostMessageIssue(MSG882_PERIOD_INTERVAL_BEGINNING_ROWS_DATA, first ? "first" : "last", static_cast<int>(iv.length), iv.text,
                     timeIdText(r, begins).c_str(), ds.libraryLength, ds.library, static_cast<int>(ds.member.length),
                     ds.member.text, first ? "from" : "to",
                     timeIdText(r, first ? r->timeIds[0] : r->timeIds[r->rows - 1]).c_str(), cover,
                     static_cast<int>(keyword.length), keyword.text, by.c_str());
  };
  tell(true, r->partialFirst);
  tell(false, r->partialLast);
}

namespace {

// The civil year of a day number (days from 1960-01-01).
int64_t yearOfDay(double day) {
  // Counts from a first of March, so that the leap day comes last in a year, and works in cycles
  // of 400 years, which are 146097 days. Day 0 becomes 715815: cycle 4, year 359 of it, day 306 of
  // that year.
  const int64_t z = static_cast<int64_t>(std::floor(day)) - 3653 + 719468;  // days from 0000-03-01
  // Integer division cuts towards zero, so days before the starting point are shifted first to
  // land in the cycle below.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  // Months 10 and 11 counted from March are January and February, which belong to the next civil
  // year. For day 0 the month is 10, so 359 + 1600 + 1 gives 1960.
  return yoe + era * 400 + (mp >= 10 ? 1 : 0);
}

// 202101 (a month yyyymm) or 20210131 (a day yyyymmdd): 1 or 2, and the date it means as text;
// 0 for any other number.
int packedDate(double t, char* iso, size_t size) {
  // The comparison is written so that a value that is not a number is refused along with
  // fractions.
  if (!(t == std::floor(t)) || t < 158201 || t > 29991231) return 0;
  const auto n = static_cast<int64_t>(t);
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Up to here the number can only be a month: 202101 gives "2021-01-01", the first day standing
  // for the month, and 202113 is refused. Larger numbers are tried as days, where those below
  // 15820101 are refused.
  if (n <= 299912) {
    const int64_t month = n % 100;
    if (month < 1 || month > 12) return 0;
    std::snprintf(iso, size, "%04lld-%02lld-01", static_cast<long long>(n / 100), static_cast<long long>(month));
    return 1;
  }
  const int64_t month = n / 100 % 100, day = n % 100;
  // The month is checked before the day because it is the index into the table of month lengths.
  // 20210131 splits into 2021, 1 and 31.
  if (n < 15820101 || month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return 0;
  std::snprintf(iso, size, "%04lld-%02lld-%02lld", static_cast<long long>(n / 10000), static_cast<long long>(month),
                static_cast<long long>(day));
  return 2;
}

}  // namespace

namespace {

// "2020-01-01T00:00:00" for seconds from 1960-01-01.
std::string secondText(double seconds) {
  const double day = std::floor(seconds / 86400);
  const std::string date = dayText(day);
  if (date.empty()) return {};
  // The day was rounded down, so the remainder lies within one day and is not negative for times
  // before 1960 either.
  const auto s = static_cast<int64_t>(seconds - day * 86400);
  char text[48];
  std::snprintf(text, sizeof text, "%sT%02lld:%02lld:%02lld", date.c_str(), static_cast<long long>(s / 3600),
                static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return text;
}

// Unix times (seconds from 1970-01-01, 1973 to 2099) written as plain numbers under a datetime
// interval: read as seconds from 1960, every row lies ten years early, and hourly or daily rows
// raise no error to tell it. True when told.
bool warnUnixSeconds(SeriesReader* r) {
  // A variable with a format of its own is taken at its word; only plain numbers under a datetime
  // interval are looked at.
  if (!r->idPlainNumber || r->interval.kind != kKindDatetime) return false;
  const double* t = r->timeIds;
  for (int32_t i = 0; i < r->rows; ++i)
    if (!(t[i] >= 1e8 && t[i] < 4.1e9)) return false;
  // One row outside the range has already ended the check, so the flag is set only when all rows
  // fit.
  r->farWarned = 1;
  // True even when the filter holds the message back: the cause is found, and the caller must not
  // go on to its other guesses.
  if (r->messageAllowed && !r->messageAllowed(r->messageContext, 882, 1047)) return true;
  constexpr double kUnixShift = 315619200;  // 1970-01-01 as seconds from 1960-01-01
  DataSetName ds = dataSetName(&r->dataSet);
  const Name32& id = r->idName;
  char first[32];
  std::snprintf(first, sizeof first, "%.15g", t[0]);
  // Shows the first time ID under both readings. 1577836800 is 2009-12-31T00:00:00 as seconds from
  // 1960 and 2020-01-01T00:00:00 as a Unix time.
  hostMessageIssue(MSG882_TIME_ID_VALUES_DATA_SET_1047, static_cast<int>(id.length), id.text, ds.libraryLength,
                   ds.library, static_cast<int>(ds.member.length), ds.member.text, first, secondText(t[0]).c_str(),
                   first, secondText(t[0] + kUnixShift).c_str());
  return true;
}

}  // namespace

// Tries the explanations in turn: Unix seconds, packed dates, spreadsheet serial dates and last a
// jump between two rows. The first that holds sets the flag and ends the search, so at most one is
// told in a step.
void ztsWarnFarIds(SeriesReader* r) {
  if (r->farWarned || r->rows < 1 || !r->timeIds) return;
  if (warnUnixSeconds(r)) return;
  // Day numbers: under a date interval, or without one (where a yyyymm number is no date either).
  const bool date = r->interval.kind == kKindDate;
  if (!date && r->interval.kind != kKindObs) return;
  const double* t = r->timeIds;
  DataSetName ds = dataSetName(&r->dataSet);
  const Name32& id = r->idName;
  int kind = 0;
  char iso[32] = {0};
  for (int32_t i = 0; i < r->rows; ++i) {
    char text[32];
    const int k = packedDate(t[i], text, sizeof text);
    // All rows have to be packed dates of the same kind. One row that is not, or a mixture of
    // months and days, drops the idea for the whole group.
    if (k == 0 || (kind != 0 && k != kind)) {
      kind = 0;
      break;
    }
    if (i == 0) std::memcpy(iso, text, sizeof iso);
    kind = k;
  }
  if (kind != 0) {
    r->farWarned = 1;
    if (r->messageAllowed && !r->messageAllowed(r->messageContext, 882, 1040)) return;
    char first[32];
    std::snprintf(first, sizeof first, "%.0f", t[0]);
    // The message puts the year that the number means as a day count beside the date it seems to
    // stand for: 202101 lies in the year 2513 as days from 1960, against 2021-01-01.
    hostMessageIssue(MSG882_TIME_ID_VALUES_DATA_SET_1040, static_cast<int>(id.length), id.text, ds.libraryLength,
                     ds.library, static_cast<int>(ds.member.length), ds.member.text, first,
                     static_cast<int>(yearOfDay(t[0])), kind == 1 ? "months yyyymm" : "days yyyymmdd", first, iso);
    return;
  }
  // Without an interval the time IDs may be any numbers, so the guesses below are made only for a
  // date interval.
  if (!date) return;
  // Spreadsheet serial dates (days from 1899-12-30) written as plain numbers: 1970 to 2099 are
  // 25569 to 73050, which as days from 1960 lie from 2030 on.
  constexpr double kSerialShift = 21916;  // 1960-01-01 as a serial date
  if (r->idPlainNumber && r->interval.kind == kKindDate) {
    bool serial = true;
    // Each row has to lie in the range. The serial date 43831 is day 21915 after the shift,
    // 2020-01-01, but falls in 2080 when read as days from 1960.
    for (int32_t i = 0; i < r->rows && serial; ++i) serial = t[i] >= 25569 && t[i] < 73051;
    if (serial) {
      r->farWarned = 1;
      if (r->messageAllowed && !r->messageAllowed(r->messageContext, 882, 1043)) return;
      char first[32];
      std::snprintf(first, sizeof first, "%.15g", t[0]);
      hostMessageIssue(MSG882_TIME_ID_VALUES_DATA_SET_1043, static_cast<int>(id.length), id.text, ds.libraryLength,
                       ds.library, static_cast<int>(ds.member.length), ds.member.text, first,
                       static_cast<int>(yearOfDay(t[0])), first, dayText(t[0] - kSerialShift).c_str());
      return;
    }
  }
  for (int32_t i = 1; i < r->rows; ++i) {
    // 36525 days are a hundred years. The distance is taken without its sign, so a jump back
    // counts too, and the negated test passes over pairs with a missing value.
    if (!(std::fabs(t[i] - t[i - 1]) > 36525)) continue;
    r->farWarned = 1;
    if (r->messageAllowed && !r->messageAllowed(r->messageContext, 882, 1041)) return;
    // The rows are named by their numbers in the data set: with firstObs 101 and i = 3 the jump
    // lies between rows 103 and 104. Only the first jump is told.
    hostMessageIssue(MSG882_TIME_ID_VALUES_DATA_SET_1041, static_cast<int>(id.length), id.text, ds.libraryLength,
                     ds.library, static_cast<int>(ds.member.length), ds.member.text, static_cast<int>(r->firstObs + i - 1),
                     static_cast<int>(r->firstObs + i), static_cast<int>(yearOfDay(t[i - 1])),
                     static_cast<int>(yearOfDay(t[i])));
    return;
  }
}

// The slots are tried in order and the first one given wins. The date slot yields kind 100, the
// other two kind 115. With none given the operation is still called, with a missing value and kind
// 0.
void ztsDateBound(SeriesReader* r, const StatementRecord* p, int dateSlot, ReaderOp op) {
  double value = kMissing;
  uint8_t kind = 0;
  if (stmtGiven(p, dateSlot)) {
    value = stmtNumber(p, dateSlot, kMissing);
    kind = 100;
  } else if (stmtGiven(p, dateSlot + 1)) {
    value = stmtNumber(p, dateSlot + 1, kMissing);
    kind = 115;
  } else if (stmtGiven(p, dateSlot + 2)) {
    value = stmtNumber(p, dateSlot + 2, kMissing);
    kind = 115;
  }
  // ztsCall takes the operation as a template argument, so a value known only at run time has to
  // be spread over cases.
  switch (op) {
    case kOpSetStart: ztsCall<kOpSetStart>(r, value, kind); break;
    case kOpSetEnd: ztsCall<kOpSetEnd>(r, value, kind); break;
    case kOpSetHorizonStart: ztsCall<kOpSetHorizonStart>(r, value, kind); break;
    default: break;  // no other operation sets a bound
  }
}

void ztsTimeIdFormatted(const SeriesReader* r, double t, char* out, int32_t size) {
  if (!out || size < 1) return;
  // From here on out holds a terminated text.
  out[0] = '\0';
  // The format the tables show the time ID in: FORMAT= or the interval's, else the variable's.
  int32_t id = 0;
  const int32_t nameLength = r->idFormatName.length > 32 ? 32 : r->idFormatName.length;
  if (nameLength > 0 && (hostFormatLookup(hostInstance(), r->idFormatName.text, nameLength, 70, nullptr, &id) < 0 || id < 1))
    id = 0;
  // A format name that is absent or that the host does not find leaves 0 here, and the format of
  // the variable takes over.
  if (id < 1) id = r->idFormatId;
  if (r->hasId && id > 0 && id != 99 && !numIsNonFinite(t)) {
    // Widths outside 1 to 64 are replaced by 16, which keeps the formatted text within the 72
    // bytes of the buffer.
    const int32_t width = r->idFormatWidth > 0 && r->idFormatWidth <= 64 ? r->idFormatWidth : 16;
    char buffer[72];
    std::memset(buffer, ' ', sizeof buffer);
    hostFormatApply(t, -width, id, buffer);
    int32_t from = 0, n = width;
    while (from < n && buffer[from] == ' ') ++from;
    while (n > from && buffer[n - 1] == ' ') --n;
    // The text without its surrounding blanks is used only when it fits with the terminating zero.
    // A blank or too long result falls through to the plain form below, which is cut to size if
    // need be.
    if (n > from && n - from < size) {
      std::memcpy(out, buffer + from, static_cast<size_t>(n - from));
      out[n - from] = '\0';
      return;
    }
  }
  std::snprintf(out, static_cast<size_t>(size), "%s", timeIdText(r, t).c_str());
}

int32_t ztsFurtherCount(const SeriesReader* r) {
  // Entry 0 of the table is set only for a reader of several sources, so its absence is what tells
  // a single source.
  if (!r->ops || !r->ops->entries[0]) return 0;
  return static_cast<const MultiReaderContext*>(r->ops->entries[0])->furtherCount;
}

// Reports the periods that a further source has after the end of the main one. Returning false
// leaves out unwritten, so the caller must look at the answer first.
bool ztsFurtherTail(const SeriesReader* r, int32_t i, ZtsDroppedTail* out) {
  if (i < 1 || i > ztsFurtherCount(r)) return false;
  const auto* context = static_cast<const MultiReaderContext*>(r->ops->entries[0]);
  if (i >= context->subCount) return false;
  const SeriesReader* s = &context->subs[i];
  const MergeInfo& m = s->merge;
  // A source of this group's own rows (not one made up for a group it lacks) that lines up.
  if (s->varCount <= 0 || s->currentMatch != 0 || !m.overlap || m.tailSkip <= 0 || !s->dates || m.tailSkip > s->periods)
    return false;
  const ZtsDataSetNames* names = dataSetNames(&s->dataSet);
  const auto n = static_cast<int32_t>(strTrimLength(names->library, 8));
  // At most 8 characters are copied, which leaves the ninth byte of library for the zero.
  std::memcpy(out->library, names->library, static_cast<size_t>(n));
  out->library[n] = '\0';
  out->memberLength = names->member.length > 32 ? 32 : names->member.length;
  // This points into the names of the source's data set and is not a copy, so it must not be used
  // after those names are gone.
  out->member = names->member.text;
  out->periods = m.tailSkip;
  // The skipped periods are the last ones of the source: with 30 periods and 6 skipped, the first
  // is at index 24 and the last at 29. They are formatted with the main reader's format, so that
  // they look like the time IDs in the tables.
  ztsTimeIdFormatted(r, s->dates[s->periods - m.tailSkip], out->first, sizeof out->first);
  ztsTimeIdFormatted(r, s->dates[s->periods - 1], out->last, sizeof out->last);
  return true;
}

}  // namespace qtx
