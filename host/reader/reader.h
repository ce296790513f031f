// The series reader: turns the input data of a step into equally spaced series, one BY group
// at a time, through a table of 31 operations. The single-source form reads one data set;
// the multi-source form lines further data sets up with the main one.
#pragma once

#include <cstdint>
#include <utility>

#include "calendar/interval.h"
#include "host/context.h"
#include "host/util/lookup.h"
#include "host/util/tree.h"
#include "numeric/fit.h"

namespace qtx {

struct SeriesReader;

enum SeriesRole : int32_t {
  kRoleForecast = 1, kRoleInput = 2, kRoleAdjust = 3, kRoleStochastic = 4, kRoleControl = 5, kRoleExternal = 6,
};

// What the reader's operations return: 0 done, else bits, one per reason, or-ed where a reader of
// several sources or a check meets more than one. kNullReader is kBadArgument with the lowest
// bit. A fill's failure passes on as the fill's own negative value (calendar/status.h). The
// engine and tests read the bits and compare these values: they never change.
enum class [[nodiscard]] ReaderStatus : int32_t {
  kDone = 0,
  kFillBadArgument = -1,  // the missing-value fill: a null array or no values
  kFillNoMemory = -2,     // the missing-value fill: no memory for the median
  kNoPool = 2, kNoDataSet = 4, kNoMemory = 8, kUtilityFile = 16, kHostRefused = 32,
  kBadArgument = 64, kNullReader = 65, kMissingId = 128, kOverflow = 256, kTooManyPeriods = 512,
  kNoRows = 1024, kFewPeriods = 2048, kGapTooLarge = 4096, kIdDecreases = 8192,
  kDuplicateIds = 0x4000, kNoCount = 0x8000, kNotAligned = 0x10000, kByMissing = 0x20000,
  kIdOutOfRange = 0x40000, kPeriodRange = 0x80000, kIndexFailed = 0x100000, kFutureDate = 0x200000,
  kIdNotInInterval = 0x400000, kPeriodCount = 0x800000, kNotSorted = 0x1000000, kByHostFailed = 0x2000000,
  kStartAfterData = 0x4000000, kEndBeforeData = 0x8000000, kSparseIds = 0x10000000,
};

constexpr ReaderStatus operator|(ReaderStatus a, ReaderStatus b) {
  return static_cast<ReaderStatus>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr ReaderStatus operator&(ReaderStatus a, ReaderStatus b) {
  return static_cast<ReaderStatus>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
constexpr ReaderStatus& operator|=(ReaderStatus& a, ReaderStatus b) { return a = a | b; }
// Whether the status has any of the bits.
constexpr bool readerHas(ReaderStatus status, ReaderStatus bits) { return (status & bits) != ReaderStatus::kDone; }
// Whether it is a failure the missing-value fill passed on (a negative value).
constexpr bool readerFillFailed(ReaderStatus status) { return static_cast<int32_t>(status) < 0; }

// A reader status carried as a number (a step's run code, a message's argument, a data
// provider's answer) and back: the only two conversions.
constexpr int32_t readerStatusCode(ReaderStatus status) { return static_cast<int32_t>(status); }
constexpr ReaderStatus readerStatusFrom(int32_t code) { return static_cast<ReaderStatus>(code); }

// What the messages of a status were (ztsStatusMessage).
enum class [[nodiscard]] ReaderMessageClass : int32_t {
  kNone = 0,     // status 0: no message
  kError = 1,    // one of them is an error
  kWarning = 2,  // all are warnings
};

// Rewinding the reader (kOpRewind): a single source says why it failed; a reader of several
// sources or-s theirs, or says kMultiNoVariables.
enum class [[nodiscard]] RewindStatus : int32_t {
  kDone = 0,
  kNoReader = 1,
  kNoVariables = 2,
  kScratchBadArgument = 3,  // kNoVariables plus the scratch file's status
  kScratchFailed = 4,
  kMultiNoVariables = 64,
};

inline constexpr int32_t kMaxPeriods = 268435455;
// Bytes the period arrays of one group may take (dates and one series per variable).
inline constexpr double kPeriodMemoryBudget = 1024.0 * 1024 * 1024;

// One registered variable; the array belongs to the caller, and the bytes at the end are
// the caller's own.
struct VariableRecord {
  int32_t varNumber;
  Name32 name;
  LabelText label;
  int32_t firstIndex;
  int32_t lastIndex;
  double firstDate;
  double lastDate;
  int32_t usableCount;
  int32_t missingCount;
  SeriesSummary summary;
  int32_t replaceCode;
  double replaceValue;
  int32_t zeroMode;
  int32_t fillTrimMode;  // the ends left unfilled by the last operation 15 (TRIMMISSING= code)
  int32_t role;
  int32_t callerValue1;   // the diagnose procedure's INPUT settings; the engine's required flag
  int32_t callerValue2;   // the engine's score-requested flag
  int32_t index;
  SeriesReader* owner;
  int32_t ownerPosition;
  int32_t indicators[3];  // per-series indicators of a FORECAST entry (engine)
  uint8_t callerBytes[256];
};

// Merge information of a further source, computed at each group read.
struct MergeInfo {
  uint8_t aligned;
  int32_t k1, k2;
  int32_t leadPad, leadSkip, tailSkip, tailPad, outside;
  uint8_t overlap;
};

struct ReaderCache {
  int32_t current;        // index of the cached record, -1 none
  int32_t perBlock;       // always 1
  int32_t count;          // records
  int32_t length;         // values per record
  double* buffer;
  int32_t capacity;       // values the buffer holds
};

struct DateBound {
  double value;
  uint8_t kind;           // 100 date, 115 datetime
};

struct MultiReaderContext {
  SeriesReader* reader;
  int32_t subCount;       // n + 1
  int32_t furtherCount;   // n
  SeriesReader* subs;
  uint8_t counted;        // the series are counted: a further source without any is idle
};

struct SeriesReaderOps {
  void* entries[32];
};

struct SeriesReader {
  SeriesReaderOps* ops;
  ReaderCache raw;
  void* rawFile;
  void* rowFile;
  ReaderCache series;
  void* seriesFile;
  void* spareFile;
  HostPool* pool;
  DataSetRecord dataSet;
  double* values;             // bound values, one per variable

  // ID variable
  double idValue;
  Name32 idName;
  LabelText idLabel;
  Name32 idFormatName;
  int32_t idVarNumber;
  int32_t idFormatId;
  int16_t idFormatWidth;
  int16_t idFormatShortWidth;
  int32_t hasId;
  int32_t formatGiven;
  int32_t datetime;
  FormatText idFormatText;

  // interval
  TimeInterval interval;
  Name32 intervalName;
  char align;
  double previousTime;
  double* timeIds;
  int32_t timeIdCapacity;
  int32_t seasonLength;

  // date axis
  double* dates;
  int32_t periods;
  int32_t datesCapacity;
  int32_t futureReached;  // future dates the last ztsExtendDates computed (fewer when they failed)

  // settings
  int32_t fillCode;
  double fillValue;
  int32_t zeroMissCode;
  uint8_t zeroMissGiven;
  int32_t trimMissingCode;
  uint8_t trimMissingGiven;
  KeywordText accKeyword;
  LabelText accLabel;
  int32_t accCode;
  DateBound start, end, horizonStart;

  // lists
  int32_t byCount;
  int32_t* byList;
  int32_t varCount;
  VariableRecord* vars;

  // BY state
  int32_t lastAdvance;
  int32_t currentMatch;
  int32_t previousMatch;

  // group state
  int32_t rowsWithValue;
  double* work;
  int32_t workSize;
  int32_t* periodNumbers;
  int32_t periodCapacity;
  int32_t rows;
  int32_t rowCapacity;
  int32_t obsKnown;
  int32_t currentObs;
  int32_t extremes;
  int32_t duplicates;
  int32_t gaps;
  int32_t firstObs;
  int32_t lastObs;
  double firstTime, lastTime;
  double firstPeriod, lastPeriod;
  int32_t startOffset, endOffset;
  // The first and last periods that the rows cover only in part (-1 none): a sum over part of
  // a period is no value of the period. Told once a group.
  int32_t partialFirst, partialLast;
  uint8_t partialTold;

  // message
  DataSetRecord* nameDataSet;
  Name32 nameVariable;

  MergeInfo merge;

  // The warning on time IDs sparser than the interval is about the data set: given once a step,
  // and only when the procedure's message filter (when it has one) lets it through.
  uint8_t sparseWarned;
  // A group whose rows are all more than one period apart and fit a wider standard interval
  // (monthly rows under INTERVAL=DAY) is refused (kSparseIds, with that interval kept here)
  // unless SETMISSING= fills the periods between them; a further data set's is only warned of.
  uint8_t sparseWarnOnly;
  const char* sparseFit;
  // And the warning on time IDs far from any data's dates (yyyymm numbers, a jump of centuries).
  uint8_t farWarned;
  // And the note on weeks that the rows date by another day than the week's first, and the
  // note on periods a summing accumulation leaves without rows: each once a step.
  uint8_t weekNoted;
  uint8_t emptyNoted;
  // The time ID variable has no format of its own: its values are plain numbers.
  uint8_t idPlainNumber;
  int32_t (*messageAllowed)(void* context, int32_t set, int32_t number);
  void* messageContext;
};

// Operation numbers of the table.
enum ReaderOp {
  kOpSetup = 1, kOpRewind, kOpSetLists, kOpSetIdVariable, kOpSetMissingFill, kOpSetStart, kOpSetEnd,
  kOpSetHorizonStart, kOpSetInterval, kOpSetAlign, kOpSetAccumulate, kOpExtendDates, kOpRawSeries,
  kOpRawSeriesRef, kOpSeriesVector, kOpReadSeries, kOpGetAccVarPtr, kOpNextGroup, kOpReadGroup, kOpEndGroup,
  kOpIsIdVariable, kOpFindVariable, kOpAddVariable, kOpIsByVariable, kOpSetSeriesCount, kOpSetIdFormat,
  kOpSetZeroMiss, kOpSetTrimMissing, kOpCopyByVariables, kOpMatchGroup, kOpSetSeasonLength,
};

// Creation.
void ztsSetContext(SeriesReader* reader, HostPool* pool);
ReaderStatus ZTSIOImport(SeriesReader* reader, void* semanticsHandle);
ReaderStatus ztsSingleReaderCreate(SeriesReader* reader, const DataSetRecord* record);
ReaderStatus ztsMultiReaderCreate(SeriesReader* reader, const DataSetRecord* main, int32_t n,
                                  const DataSetRecord* const* further);
void ztsSetDataSet(SeriesReader* reader, const DataSetRecord* record);

// The operations, called through the reader's table (ztsCall<kOpReadGroup>(reader), ...): the
// operation decides the arguments and the result.
ReaderStatus ZTSInSetup(SeriesReader* r);
RewindStatus ztsRewind(SeriesReader* r);
ReaderStatus ztsSetLists(SeriesReader* r, int32_t byCount, int32_t* byList, int32_t varCount, VariableRecord* vars);
// A reader of several sources refuses (kMissingId) when a further source lacks the variable or
// holds it as character, after a message naming the variable and each such data set.
ReaderStatus ztsSetIdVariable(SeriesReader* r, void* dataSet, int32_t varNumber);
void ztsSetMissingFill(SeriesReader* r, int32_t code, double value);
void ztsSetStart(SeriesReader* r, double value, uint8_t kind);
void ztsSetEnd(SeriesReader* r, double value, uint8_t kind);
void ztsSetHorizonStart(SeriesReader* r, double value, uint8_t kind);
// The interval's kind.
int32_t ztsSetInterval(SeriesReader* r, TimeInterval interval);
void ztsSetAlign(SeriesReader* r, char align);
// What accMethodKeyword says of the code.
int32_t ztsSetAccumulate(SeriesReader* r, int32_t code);
ReaderStatus ztsExtendDates(SeriesReader* r, int32_t n);
ReaderStatus ztsRawSeries(SeriesReader* r, int32_t index, double* buffer);
ReaderStatus ztsRawSeriesRef(SeriesReader* r, int32_t index, double** out);
// trimMode: the TRIMMISSING= code of the series; SETMISSING= fills only the missing values
// that trim leaves (0 fills the whole series).
ReaderStatus ztsSeriesVector(SeriesReader* r, int32_t accCode, int32_t fillCode, double fillValue, int32_t zeroMode,
                             int32_t index, int32_t trimMode);
ReaderStatus ztsReadSeries(SeriesReader* r, int32_t index, double* buffer);
ReaderStatus ztsGetAccVarPtr(SeriesReader* r, int32_t index, double** out);
// The host's answer: above 0 a group was found.
int32_t ztsNextGroup(SeriesReader* r);
ReaderStatus ztsReadGroup(SeriesReader* r);
ReaderStatus ztsEndGroup(SeriesReader* r);
// 1 when it is, else 0.
int32_t ztsIsIdVariable(SeriesReader* r, void* dataSet, int32_t varNumber);
// The variable's table index plus 1, 0 when it is not there.
int32_t ztsFindVariable(SeriesReader* r, int32_t count, void* dataSet, int32_t varNumber, int32_t role);
ReaderStatus ztsAddVariable(SeriesReader* r, int32_t index, int32_t role, void* dataSet, int32_t varNumber,
                            int32_t callerValue1, int32_t callerValue2);
// 1 when it is, else 0.
int32_t ztsIsByVariable(SeriesReader* r, void* dataSet, int32_t varNumber);
ReaderStatus ztsSetSeriesCount(SeriesReader* r, int32_t count);
ReaderStatus ztsSetIdFormat(SeriesReader* r, const FormatDescriptor* format);
void ztsSetZeroMiss(SeriesReader* r, int32_t value, uint8_t flag);
void ztsSetTrimMissing(SeriesReader* r, int32_t value, uint8_t flag);
ReaderStatus ztsCopyByVariables(SeriesReader* r, SeriesReader* other, int32_t partial);
// The host's answer: 0 the source has the main source's group.
int32_t ztsMatchGroup(SeriesReader* r, SeriesReader* main);
void ztsSetSeasonLength(SeriesReader* r, int32_t seasonLength);

// The function type of each operation: the single-source reader's function, which every
// table's entry for that operation shares.
// clang-format off
template <ReaderOp op> struct ReaderOpFn;
template <> struct ReaderOpFn<kOpSetup> { using type = decltype(ZTSInSetup); };
template <> struct ReaderOpFn<kOpRewind> { using type = decltype(ztsRewind); };
template <> struct ReaderOpFn<kOpSetLists> { using type = decltype(ztsSetLists); };
template <> struct ReaderOpFn<kOpSetIdVariable> { using type = decltype(ztsSetIdVariable); };
template <> struct ReaderOpFn<kOpSetMissingFill> { using type = decltype(ztsSetMissingFill); };
template <> struct ReaderOpFn<kOpSetStart> { using type = decltype(ztsSetStart); };
template <> struct ReaderOpFn<kOpSetEnd> { using type = decltype(ztsSetEnd); };
template <> struct ReaderOpFn<kOpSetHorizonStart> { using type = decltype(ztsSetHorizonStart); };
template <> struct ReaderOpFn<kOpSetInterval> { using type = decltype(ztsSetInterval); };
template <> struct ReaderOpFn<kOpSetAlign> { using type = decltype(ztsSetAlign); };
template <> struct ReaderOpFn<kOpSetAccumulate> { using type = decltype(ztsSetAccumulate); };
template <> struct ReaderOpFn<kOpExtendDates> { using type = decltype(ztsExtendDates); };
template <> struct ReaderOpFn<kOpRawSeries> { using type = decltype(ztsRawSeries); };
template <> struct ReaderOpFn<kOpRawSeriesRef> { using type = decltype(ztsRawSeriesRef); };
template <> struct ReaderOpFn<kOpSeriesVector> { using type = decltype(ztsSeriesVector); };
template <> struct ReaderOpFn<kOpReadSeries> { using type = decltype(ztsReadSeries); };
template <> struct ReaderOpFn<kOpGetAccVarPtr> { using type = decltype(ztsGetAccVarPtr); };
template <> struct ReaderOpFn<kOpNextGroup> { using type = decltype(ztsNextGroup); };
template <> struct ReaderOpFn<kOpReadGroup> { using type = decltype(ztsReadGroup); };
template <> struct ReaderOpFn<kOpEndGroup> { using type = decltype(ztsEndGroup); };
template <> struct ReaderOpFn<kOpIsIdVariable> { using type = decltype(ztsIsIdVariable); };
template <> struct ReaderOpFn<kOpFindVariable> { using type = decltype(ztsFindVariable); };
template <> struct ReaderOpFn<kOpAddVariable> { using type = decltype(ztsAddVariable); };
template <> struct ReaderOpFn<kOpIsByVariable> { using type = decltype(ztsIsByVariable); };
template <> struct ReaderOpFn<kOpSetSeriesCount> { using type = decltype(ztsSetSeriesCount); };
template <> struct ReaderOpFn<kOpSetIdFormat> { using type = decltype(ztsSetIdFormat); };
template <> struct ReaderOpFn<kOpSetZeroMiss> { using type = decltype(ztsSetZeroMiss); };
template <> struct ReaderOpFn<kOpSetTrimMissing> { using type = decltype(ztsSetTrimMissing); };
template <> struct ReaderOpFn<kOpCopyByVariables> { using type = decltype(ztsCopyByVariables); };
template <> struct ReaderOpFn<kOpMatchGroup> { using type = decltype(ztsMatchGroup); };
template <> struct ReaderOpFn<kOpSetSeasonLength> { using type = decltype(ztsSetSeasonLength); };
// clang-format on
template <ReaderOp op>
using ReaderOpType = typename ReaderOpFn<op>::type;

// Entry 0 of a table is the multi-source reader's context; the operations follow it.
static_assert(sizeof(SeriesReaderOps) == 32 * sizeof(void*) && kOpSetSeasonLength == 31);

// Puts fn into the table as operation `op`: it must have the operation's type.
template <ReaderOp op>
inline void ztsSetOp(SeriesReaderOps* ops, ReaderOpType<op>* fn) {
  ops->entries[op] = reinterpret_cast<void*>(fn);
}

// Calls operation `op` of the reader's table: the operation's type gives the arguments (each
// converted to it) and the result.
template <ReaderOp op, class... A>
inline auto ztsCall(SeriesReader* r, A&&... args) {
  return reinterpret_cast<ReaderOpType<op>*>(r->ops->entries[op])(r, std::forward<A>(args)...);
}

// Accessors (a multi-source reader answers with the main source's values).
double ztsFirstDate(const SeriesReader* r);
double ztsLastDate(const SeriesReader* r);
const double* ztsDates(const SeriesReader* r);
int32_t ztsPeriodCount(const SeriesReader* r);
int32_t ztsHasIdVariable(const SeriesReader* r);
int32_t ztsIdVariable(const SeriesReader* r);
TimeInterval ztsInterval(const SeriesReader* r);
IntervalContext ztsIntervalContext(const SeriesReader* r);
const char* ztsAlign(const SeriesReader* r);
int32_t ztsAccumulation(const SeriesReader* r);
ReaderStatus ztsRowValues(SeriesReader* r, int32_t t, double* out);
// trimMode (TRIMMISSING=): 0 NONE, 1 LEFT, 2 RIGHT, 3 BOTH ends of missing values are trimmed. A
// failed read of the series (a further source's fill among them) is returned, the record unchanged.
ReaderStatus ztsTrimMissing(SeriesReader* r, VariableRecord* record, int32_t trimMode = 3);
// Issues the message of a reader status (each bit its own message) and says whether one is an
// error or all are warnings (kNone for kDone). `series` names the series the status drops; the
// message then names them with their BY group.
ReaderMessageClass ztsStatusMessage(SeriesReader* r, ReaderStatus status, const char* series = "");
// A time ID as the printed tables show it (FORMAT= or the interval's format), into out (size
// bytes with the terminating zero); without a format a date as YYYY-MM-DD, or a number.
void ztsTimeIdFormatted(const SeriesReader* r, double t, char* out, int32_t size);
// The further sources of a multi-source reader (0 for a single source), and the periods source
// i (1 to that count) holds past the last period of the main source in the group just read:
// they are not read. As a message tells them: the data set's library and member, their count,
// and the first and last of them as the tables show the time ID. False when there are none.
struct ZtsDroppedTail {
  char library[9];
  int32_t memberLength;
  const char* member;
  int32_t periods;
  char first[72];
  char last[72];
};
int32_t ztsFurtherCount(const SeriesReader* r);
bool ztsFurtherTail(const SeriesReader* r, int32_t i, ZtsDroppedTail* out);
// Warns when the time IDs of the group just read are all more than one period apart (an
// INTERVAL= finer than the data's), naming the widest standard interval they fit.
// True when the group is refused (kSparseIds); else the warning, once a step.
bool ztsWarnSparseIds(SeriesReader* r);
// The note on the partly covered end periods a summing accumulation leaves missing.
void ztsTellPartialPeriods(SeriesReader* r, int32_t accCode);
// The note on rows that all fall on one weekday other than the first of the WEEK interval.
void ztsNoteWeekStart(SeriesReader* r);
// The note on periods within the rows' span that a summing accumulation leaves without rows.
void ztsNoteEmptyPeriods(SeriesReader* r, int32_t accCode, int32_t fillCode);
// Warns once a step about date time IDs that are yyyymm or yyyymmdd numbers read as day numbers,
// or that jump by centuries between two rows.
void ztsWarnFarIds(SeriesReader* r);
// Warns when values of the group just read were set missing for their magnitude, naming how
// many: they were dropped without a word, and a series of them seemed constant or empty.
void ztsWarnExtremeValues(SeriesReader* r);
// Sets a date bound of the reader (op: kOpSetStart, kOpSetEnd or kOpSetHorizonStart) from the
// first of three statement slots given: a date (dateSlot), a time or a datetime (the next two).
void ztsDateBound(SeriesReader* r, const struct StatementRecord* statement, int dateSlot, ReaderOp op);

// Internal pieces shared by the two forms.
void ztsZeroToMissing(double* values, int32_t n, int32_t mode);
// Tells that a source's data set lacks the time ID variable, or holds it as character.
void ztsTellIdRefused(SeriesReader* source, const Name32& id, bool character);
ReaderStatus ztsFillMissingFor(double* values, int32_t n, int32_t code, double value, int32_t trimMode);
void ztsSeriesRecordInit(SeriesReader* owner, VariableRecord* record, int32_t index, int32_t role,
                         int32_t varNumber, int32_t callerValue1, int32_t callerValue2, ReaderStatus* status);

}  // namespace qtx
