// The single-source series reader: one input data set, its BY groups read into scratch
// files, the period grid built from the interval and the date bounds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "calendar/accumulate.h"
#include "host/dataset.h"
#include "host/util/dsread.h"
#include "host/module.h"
#include "host/reader/reader.h"
#include "host/util/scratch.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "numeric/basics.h"

namespace qtx {

namespace {

// A finite value larger in magnitude than this is stored as missing by ztsReadGroup and counted in
// extremes. The square of the bound is about 1.8e304, which is still a finite double.
constexpr double kMagnitudeBound = 1.3407807929942597e152;
inline double missingValue() { return kMissing; }
inline bool finite(double v) { return !numIsNonFinite(v); }

// The block belongs to the reader's pool and can be null, so test the result before use.
void* poolAlloc(SeriesReader* r, int64_t bytes) { return hostPoolAlloc(r->pool, bytes, kPoolFlagsZero); }

// No record has index -1, so the next cacheRead has to go to the file. Buffer and capacity stay as
// they are and can serve the next group.
void cacheForget(ReaderCache* c) {
  c->current = -1;
  c->perBlock = 1;
}

// The stored length is clipped to 0..32: a 40-character name keeps its first 32 characters and
// length 32, and a negative length gives an empty name.
void copyName(Name32* to, const char* text, int32_t length) {
  if (length < 0) length = 0;
  if (length > 32) length = 32;
  to->length = static_cast<uint16_t>(length);
  strCopyPad(text, length, to->text, 32);
}

// Same clipping as copyName with a limit of 256, so a longer label is cut and its stored length
// says 256.
void copyLabel(LabelText* to, const char* text, int32_t length) {
  if (length < 0) length = 0;
  if (length > 256) length = 256;
  to->length = static_cast<uint16_t>(length);
  strCopyPad(text, length, to->text, 256);
}

// Grows a vector of doubles in the reader's pool to at least n elements (never shrinks).
bool ensureDoubles(SeriesReader* r, double** vector, int32_t* capacity, int32_t n) {
  // Growing frees the old block and takes a new one, so the former contents are lost and the
  // caller has to fill the vector again. After a failed allocation the pointer is null and the
  // capacity 0, which lets a later call start over. A request for 0 elements still takes a block
  // of one, so that success never comes with a null pointer.
  if (*vector && *capacity >= n) return true;
  if (*vector) hostPoolFree(r->pool, *vector, -1);
  *vector = static_cast<double*>(poolAlloc(r, static_cast<int64_t>(n > 0 ? n : 1) * 8));
  *capacity = *vector ? n : 0;
  return *vector != nullptr;
}

// The int32 counterpart of ensureDoubles, with the same loss of contents on growth and the same
// state after a failure.
bool ensureInts(SeriesReader* r, int32_t** vector, int32_t* capacity, int32_t n) {
  if (*vector && *capacity >= n) return true;
  if (*vector) hostPoolFree(r->pool, *vector, -1);
  *vector = static_cast<int32_t*>(poolAlloc(r, static_cast<int64_t>(n > 0 ? n : 1) * 4));
  *capacity = *vector ? n : 0;
  return *vector != nullptr;
}

// Code 0 means that no interval was set. The grid is then one period per row, dated 0, 1, 2 and so
// on.
bool hasInterval(const SeriesReader* r) { return r->interval.code != 0; }
bool customInterval(const SeriesReader* r) { return r->interval.code == kIntCustom; }
// A bound counts as absent while its value is missing, which is what readerDefaults puts there.
// Setting a bound to a missing value therefore withdraws it.
bool given(const DateBound& b) { return finite(b.value); }

// Reads the cached record `index` of a scratch file into the cache buffer.
ReaderStatus cacheRead(SeriesReader* r, ReaderCache* c, void* file, int32_t index) {
  // The caller sets c->length before the call: rows for the raw cache, periods for the series
  // cache. A buffer that is long enough is kept from one record to the next.
  if (!c->buffer || c->capacity < c->length) {
    // Groups differ in length: the cache grows with the longest record seen.
    if (c->buffer) hostPoolFree(r->pool, c->buffer, -1);
    c->capacity = c->length > 0 ? c->length : 1;
    c->buffer = static_cast<double*>(poolAlloc(r, static_cast<int64_t>(c->capacity) * 8));
    if (!c->buffer) {
      c->capacity = 0;
      return ReaderStatus::kNoMemory;
    }
    for (int32_t i = 0; i < c->length; ++i) c->buffer[i] = missingValue();
    // The new buffer holds no record yet, so the index of the old one must not satisfy the test
    // below.
    c->current = -1;
  }
  // A repeated request for the same record costs no read. This holds only as long as the file is
  // unchanged, which is why ztsReadGroup forgets both caches before it resets the scratch files.
  if (c->current == index) return ReaderStatus::kDone;
  // Clears out the previously cached record, so that its values cannot pass for those of the
  // record about to be read.
  for (int32_t i = 0; i < c->length; ++i) c->buffer[i] = missingValue();
  // A record of length 0 is refused like a failed read, so asking for a series of a group without
  // rows gives kUtilityFile.
  if (c->length < 1 || scratchReadRow(file, index, c->length, c->buffer) != ScratchReadStatus::kDone) {
    c->current = -1;
    return ReaderStatus::kUtilityFile;
  }
  c->current = index;
  return ReaderStatus::kDone;
}

// A scratch file that could not be made, as rewind's status: past the reader's own two.
RewindStatus rewindStatusOf(ScratchStatus s) {
  // The scratch code is added to the last of rewind's own codes: a ScratchStatus with numeric
  // value 2 comes out as kNoVariables + 2, and the caller can subtract to get it back.
  return static_cast<RewindStatus>(static_cast<int32_t>(RewindStatus::kNoVariables) + static_cast<int32_t>(s));
}

// An accumulation's failure as the reader's status bit.
ReaderStatus readerStatusOf(AccStatus s) {
  // A value outside the listed ones also leaves the switch and is reported as kBadArgument.
  switch (s) {
    case AccStatus::kDone: return ReaderStatus::kDone;
    case AccStatus::kNoMemory: return ReaderStatus::kNoMemory;
    case AccStatus::kOverflow: return ReaderStatus::kOverflow;
    case AccStatus::kBadArgument: break;
  }
  return ReaderStatus::kBadArgument;
}

// A fill's failure passes on as the fill's own negative value; a fill without values is done.
ReaderStatus readerStatusOf(FillStatus s) {
  // ztsSeriesVector passes the result to readerFillFailed, so the fill's number has to survive the
  // conversion and is not mapped to one of the status bits.
  switch (s) {
    case FillStatus::kDone:
    case FillStatus::kNoValue: return ReaderStatus::kDone;
    case FillStatus::kBadArgument: case FillStatus::kNoMemory: break;
  }
  return readerStatusFrom(static_cast<int32_t>(s));
}

// A time ID index's failure, or the order it found, as the reader's status bit; repeats are
// refused only when no accumulation takes them.
ReaderStatus readerStatusOf(TimeIdStatus s, bool repeatsRefused) {
  // ztsReadGroup passes accCode == 0 as repeatsRefused: two rows in one period are kDuplicateIds
  // without an accumulation and acceptable with one. An answer not listed here becomes
  // kIndexFailed.
  switch (s) {
    case TimeIdStatus::kCheckOrder:
    case TimeIdStatus::kSorted: return ReaderStatus::kDone;
    case TimeIdStatus::kRepeated: return repeatsRefused ? ReaderStatus::kDuplicateIds : ReaderStatus::kDone;
    case TimeIdStatus::kOutOfOrder: return ReaderStatus::kNotSorted;
    case TimeIdStatus::kMissing: return ReaderStatus::kMissingId;
    case TimeIdStatus::kOutOfRange: return ReaderStatus::kPeriodRange;
    case TimeIdStatus::kBeyond64Bits:
    case TimeIdStatus::kBeyond32Bits: return ReaderStatus::kGapTooLarge;
    case TimeIdStatus::kCustomIndexFailed: return ReaderStatus::kIdOutOfRange;
  }
  return ReaderStatus::kIndexFailed;
}

}  // namespace

// Must come before ztsSingleReaderCreate, which takes the operation table from this pool. The
// reader keeps just the pointer, so the pool has to outlive it.
void ztsSetContext(SeriesReader* reader, HostPool* pool) { reader->pool = pool; }

// The record is copied, so the caller may drop its own afterwards. A null record clears the
// reader's copy, and ZTSInSetup then answers kNoDataSet because the object is null.
void ztsSetDataSet(SeriesReader* reader, const DataSetRecord* record) {
  if (record) std::memcpy(&reader->dataSet, record, sizeof(DataSetRecord));
  else std::memset(&reader->dataSet, 0, sizeof(DataSetRecord));
}

// The reader's own settings start from these.
static void readerDefaults(SeriesReader* r) {
  // Missing bounds mean "not given" to given(). Format id 99 marks an ID format not yet chosen,
  // the value ztsSetInterval tests before it looks one up from the interval.
  cacheForget(&r->raw);
  cacheForget(&r->series);
  r->idValue = missingValue();
  r->previousTime = missingValue();
  r->idFormatId = 99;
  r->align = 'B';
  r->start.value = r->end.value = r->horizonStart.value = missingValue();
  r->fillValue = missingValue();
  r->firstTime = r->lastTime = 0;
  r->currentMatch = r->previousMatch = 0;
  r->merge = MergeInfo{};
}

// The table is allocated before the reader is touched, so kNoMemory leaves the reader as it was.
// Defaults overwrite earlier settings, which means the setters have to be called after this
// function.
ReaderStatus ztsSingleReaderCreate(SeriesReader* reader, const DataSetRecord* record) {
  auto* ops = static_cast<SeriesReaderOps*>(hostPoolAlloc(reader->pool, sizeof(SeriesReaderOps), kPoolFlagsZero));
  if (!ops) return ReaderStatus::kNoMemory;
  ztsSetOp<kOpSetup>(ops, &ZTSInSetup);
  ztsSetOp<kOpRewind>(ops, &ztsRewind);
  ztsSetOp<kOpSetLists>(ops, &ztsSetLists);
  ztsSetOp<kOpSetIdVariable>(ops, &ztsSetIdVariable);
  ztsSetOp<kOpSetMissingFill>(ops, &ztsSetMissingFill);
  ztsSetOp<kOpSetStart>(ops, &ztsSetStart);
  ztsSetOp<kOpSetEnd>(ops, &ztsSetEnd);
  ztsSetOp<kOpSetHorizonStart>(ops, &ztsSetHorizonStart);
  ztsSetOp<kOpSetInterval>(ops, &ztsSetInterval);
  ztsSetOp<kOpSetAlign>(ops, &ztsSetAlign);
  ztsSetOp<kOpSetAccumulate>(ops, &ztsSetAccumulate);
  ztsSetOp<kOpExtendDates>(ops, &ztsExtendDates);
  ztsSetOp<kOpRawSeries>(ops, &ztsRawSeries);
  ztsSetOp<kOpRawSeriesRef>(ops, &ztsRawSeriesRef);
  ztsSetOp<kOpSeriesVector>(ops, &ztsSeriesVector);
  ztsSetOp<kOpReadSeries>(ops, &ztsReadSeries);
  ztsSetOp<kOpGetAccVarPtr>(ops, &ztsGetAccVarPtr);
  ztsSetOp<kOpNextGroup>(ops, &ztsNextGroup);
  ztsSetOp<kOpReadGroup>(ops, &ztsReadGroup);
  ztsSetOp<kOpEndGroup>(ops, &ztsEndGroup);
  ztsSetOp<kOpIsIdVariable>(ops, &ztsIsIdVariable);
  ztsSetOp<kOpFindVariable>(ops, &ztsFindVariable);
  ztsSetOp<kOpAddVariable>(ops, &ztsAddVariable);
  ztsSetOp<kOpIsByVariable>(ops, &ztsIsByVariable);
  ztsSetOp<kOpSetSeriesCount>(ops, &ztsSetSeriesCount);
  ztsSetOp<kOpSetIdFormat>(ops, &ztsSetIdFormat);
  ztsSetOp<kOpSetZeroMiss>(ops, &ztsSetZeroMiss);
  ztsSetOp<kOpSetTrimMissing>(ops, &ztsSetTrimMissing);
  ztsSetOp<kOpCopyByVariables>(ops, &ztsCopyByVariables);
  ztsSetOp<kOpMatchGroup>(ops, &ztsMatchGroup);
  ztsSetOp<kOpSetSeasonLength>(ops, &ztsSetSeasonLength);
  reader->ops = ops;
  readerDefaults(reader);
  ztsSetDataSet(reader, record);
  return ReaderStatus::kDone;
}

// Binds the data set's variables to memory in the reader and sizes the time ID buffer. The
// variable list and the ID variable must have been set before, since the read list is built from
// them. Once the list is committed, ztsReadGroup finds each row's numbers in idValue and values
// without copying.
ReaderStatus ZTSInSetup(SeriesReader* r) {
  if (!r) return ReaderStatus::kNullReader;
  ReaderStatus status = ReaderStatus::kDone;
  // Status bits are or-ed: two added ReaderStatus::kBadArgument would carry into ReaderStatus::kMissingId.
  if (!r->pool) status |= ReaderStatus::kNoPool;
  if (!r->dataSet.object) status |= ReaderStatus::kNoDataSet;
  // Adds the general bit to the specific one, so a caller can test for kBadArgument alone and
  // still see whether the pool or the data set was absent.
  if (status != ReaderStatus::kDone) status |= ReaderStatus::kBadArgument;
  if (r->varCount <= 0) status |= ReaderStatus::kBadArgument;
  if (status != ReaderStatus::kDone) return status;
  // The read list is given the addresses of these elements and of idValue. Neither the array nor
  // the reader may move while the list is in use.
  r->values = static_cast<double*>(poolAlloc(r, static_cast<int64_t>(r->varCount) * 8));
  if (!r->values) return ReaderStatus::kNoMemory;
  void* object = r->dataSet.object;
  void* list = nullptr;
  // Shared exit for a host refusal. It reports the status, frees the list if it was already
  // created and clears dataSet.list, so that no pointer to a freed list remains in the reader.
  auto refuse = [&](HostStatus s) {
    hostStatusReport(s);
    if (list) hostReadListFree(list);
    r->dataSet.list = nullptr;
    return ReaderStatus::kHostRefused;
  };
  HostStatus s = hostDataSetReset(object);
  if (s < 0) return refuse(s);
  bool id = r->hasId && r->idVarNumber != 0;
  s = hostReadListCreate(object, r->varCount + (r->idVarNumber >= 1 ? 1 : 0), &list);
  if (s < 0) return refuse(s);
  r->dataSet.list = list;
  if (id) {
    s = hostReadListBind(list, r->idVarNumber, &r->idValue, 8, 8);
    if (s < 0) return refuse(s);
  }
  for (int32_t i = 0; i < r->varCount; ++i) {
    s = hostReadListBind(list, r->vars[i].varNumber, &r->values[i], 8, 8);
    if (s < 0) return refuse(s);
  }
  s = hostReadListCommit(list);
  if (s < 0) return refuse(s);

  int32_t attribute = 0;
  hostDataSetAttrGet(object, 23, &attribute);
  if (attribute != 1) return ReaderStatus::kNoCount;
  attribute = 0;
  hostDataSetAttrGet(object, 17, &attribute);
  r->obsKnown = attribute;
  int32_t n = 0;
  hostDataSetAttrGet(object, 3, &n);
  // The count serves only to size the time ID buffer, so an inexact one does no harm: rowTime
  // enlarges the buffer when more rows arrive.
  if (n <= 0) {
    n = 0;
    hostDataSetAttrGet(object, 2, &n);
  }
  // A count above the period limit is treated as unknown and ends up at the default capacity
  // below.
  if (n > kMaxPeriods) n = 0;
  int32_t view = 0;
  hostDataSetAttrGet(object, 35, &view);
  int32_t capacity = n;
  // With BY groups or a view the count says little about one group, so the first buffer is held to
  // 16384 entries: 1,000,000 rows give 16384, 500 rows give 500, and a negative count gives 16384.
  if (r->byCount > 0 || view != 0) capacity = n < 0 ? 16384 : (n < 16384 ? n : 16384);
  // An unknown count (0), or a count of 1, starts with 4096 entries.
  if (capacity < 2) capacity = 4096;
  r->rowCapacity = capacity;
  r->timeIds = static_cast<double*>(poolAlloc(r, static_cast<int64_t>(capacity) * 8));
  if (!r->timeIds) return ReaderStatus::kNoMemory;
  r->timeIdCapacity = capacity;
  return ReaderStatus::kDone;
}

// Makes the two pairs of scratch files that the group functions share. ztsReadGroup writes rows to
// rowFile and turns them into one record per variable in rawFile; ztsSeriesVector writes
// accumulated series to seriesFile. It has to run before the first ztsReadGroup, which resets
// these files, and after the variable count is known. Both caches start empty.
RewindStatus ztsRewind(SeriesReader* r) {
  if (!r) return RewindStatus::kNoReader;
  if (r->varCount <= 0) return RewindStatus::kNoVariables;
  r->raw = ReaderCache{-1, 1, r->varCount, 0, nullptr, 0};
  r->series = ReaderCache{-1, 1, r->varCount, 0, nullptr, 0};
  r->workSize = 0;
  r->work = nullptr;
  ScratchStatus c = scratchCreate(&r->rawFile, &r->rowFile);
  if (c != ScratchStatus::kDone) return rewindStatusOf(c);
  c = scratchCreate(&r->seriesFile, &r->spareFile);
  if (c != ScratchStatus::kDone) return rewindStatusOf(c);
  return RewindStatus::kDone;
}

// A null list leaves that half of the settings untouched, so BY variables and analysis variables
// can be set in separate calls. The pointers are kept, not the contents: both arrays must live as
// long as the reader uses them.
ReaderStatus ztsSetLists(SeriesReader* r, int32_t byCount, int32_t* byList, int32_t varCount, VariableRecord* vars) {
  if (byList) {
    r->byCount = byCount;
    r->byList = byList;
  }
  if (vars) {
    r->varCount = varCount;
    r->vars = vars;
  }
  return ReaderStatus::kDone;
}

// A negative number means that the data have no ID variable, and rowTime then derives a time from
// the row's position. Call this before ztsSetInterval: it puts the format id back to 99, which
// would undo a format already chosen from the interval.
ReaderStatus ztsSetIdVariable(SeriesReader* r, void* dataSet, int32_t varNumber) {
  if (varNumber < 0) {
    r->hasId = 0;
    return ReaderStatus::kDone;
  }
  r->hasId = 1;
  r->idVarNumber = varNumber;
  void* object = dataSet ? dataSet : r->dataSet.object;
  hostIdVariableNote(object, 66, &varNumber);
  VariableDescriptor* d = nullptr;
  r->idFormatId = 99;
  r->idPlainNumber = 0;
  if (hostVariableInfoGet(object, varNumber, &d) >= 0 && d) {
    copyName(&r->idName, d->name, d->nameLength);
    copyLabel(&r->idLabel, d->label, d->labelLength);
    // The ID counts as a plain number when neither format indicator of its descriptor is positive.
    r->idPlainNumber = d->formatIndicator <= 0 && d->formatIndicator2 <= 0 ? 1 : 0;
    if (d->formatIndicator > 0 || d->formatIndicator2 > 0) {
      int32_t number = varNumber;
      // The variable's own format is taken only if the host can supply it. Otherwise the id stays
      // 99 and ztsSetInterval chooses one.
      if (hostVariableFormatGet(hostInstance(), object, 70, &number) == 0) r->idFormatId = d->formatIndicator;
    }
  }
  return ReaderStatus::kDone;
}

// Stores the setting and nothing more: ztsSeriesVector takes its fill code and value as arguments,
// so a caller has to hand them over there.
void ztsSetMissingFill(SeriesReader* r, int32_t code, double value) {
  r->fillCode = code;
  r->fillValue = value;
}
void ztsSetStart(SeriesReader* r, double value, uint8_t kind) { r->start = DateBound{value, kind}; }
void ztsSetEnd(SeriesReader* r, double value, uint8_t kind) { r->end = DateBound{value, kind}; }
void ztsSetHorizonStart(SeriesReader* r, double value, uint8_t kind) { r->horizonStart = DateBound{value, kind}; }

// Stores the interval with its default ID format and returns the interval's kind. The kind also
// sets the datetime flag, which is 1 for 's' and 0 otherwise.
int32_t ztsSetInterval(SeriesReader* r, TimeInterval interval) {
  r->interval = interval;
  copyName(&r->intervalName, interval.name, interval.nameLength);
  char name[32];
  int16_t nameLength = 0, width = 0, shortWidth = 0;
  std::memset(name, ' ', sizeof name);
  zintDefaultFormat(&interval, name, &nameLength, &width, &shortWidth);
  copyName(&r->idFormatName, name, nameLength);
  r->idFormatWidth = width;
  r->idFormatShortWidth = shortWidth;
  // A format found on the ID variable has another id than 99 and is kept. The interval's default
  // format is looked up only when none has been chosen.
  if (r->idFormatId == 99 && nameLength > 0) {
    int32_t id = 99;
    hostFormatLookup(hostInstance(), name, nameLength, 70, nullptr, &id);
    r->idFormatId = id;
  }
  r->datetime = interval.kind == 's' ? 1 : 0;
  return interval.kind;
}

void ztsSetAlign(SeriesReader* r, char align) { r->align = align; }

// Code 0 stands for no accumulation, and with it rowTime refuses a second row in the same period.
// The code must therefore be set before the group is read.
int32_t ztsSetAccumulate(SeriesReader* r, int32_t code) {
  r->accCode = code;
  return accMethodKeyword(code, &r->accKeyword, &r->accLabel);
}

void ztsSetZeroMiss(SeriesReader* r, int32_t value, uint8_t flag) {
  r->zeroMissCode = value;
  r->zeroMissGiven = flag;
}
void ztsSetTrimMissing(SeriesReader* r, int32_t value, uint8_t flag) {
  r->trimMissingCode = value;
  r->trimMissingGiven = flag;
}
void ztsSetSeasonLength(SeriesReader* r, int32_t seasonLength) { r->seasonLength = seasonLength; }

// hasId is tested first because ztsSetIdVariable leaves the old variable number in place when the
// ID variable is withdrawn.
int32_t ztsIsIdVariable(SeriesReader* r, void*, int32_t varNumber) {
  return r->hasId && varNumber == r->idVarNumber ? 1 : 0;
}

// Returns a position counted from 1, so that 0 can mean "not found": a match in vars[2] returns 3,
// while ztsAddVariable takes its index from 0. A role of 0 or less matches any role, and a count
// outside 0..varCount searches the whole list.
int32_t ztsFindVariable(SeriesReader* r, int32_t count, void* dataSet, int32_t varNumber, int32_t role) {
  int32_t n = count < 0 || count > r->varCount ? r->varCount : count;
  for (int32_t i = 0; i < n; ++i) {
    const VariableRecord& v = r->vars[i];
    // A record without an owner belongs to this reader. The owner's data set is compared as well,
    // since the same variable number can occur in two data sets.
    SeriesReader* owner = v.owner ? v.owner : r;
    if (owner->dataSet.object != dataSet || v.varNumber != varNumber) continue;
    if (role > 0 && v.role != role) continue;
    return i + 1;
  }
  return 0;
}

// Number, role, owner and position are stored before the host is asked. If the host refuses, the
// record holds these but its name and label are unchanged, and *status says kHostRefused.
void ztsSeriesRecordInit(SeriesReader* owner, VariableRecord* v, int32_t index, int32_t role, int32_t varNumber,
                         int32_t callerValue1, int32_t callerValue2, ReaderStatus* status) {
  v->varNumber = varNumber;
  v->role = role;
  v->callerValue1 = callerValue1;
  v->callerValue2 = callerValue2;
  v->index = index;
  v->owner = owner;
  VariableDescriptor* d = nullptr;
  HostStatus s = hostVariableInfoGet(owner->dataSet.object, varNumber, &d);
  if (s < 0 || !d) {
    // The host may answer without an error yet give no descriptor. That case is reported as a bad
    // object, since there is no negative status to pass on.
    hostStatusReport(s < 0 ? s : kStatusBadObject);
    *status = ReaderStatus::kHostRefused;
    return;
  }
  copyName(&v->name, d->name, d->nameLength);
  copyLabel(&v->label, d->label, d->labelLength);
  *status = ReaderStatus::kDone;
}

// The index counts from 0 and must lie inside the array given to ztsSetLists. Variables of another
// data set are refused, because the record would name this reader as its owner.
ReaderStatus ztsAddVariable(SeriesReader* r, int32_t index, int32_t role, void* dataSet, int32_t varNumber,
                            int32_t callerValue1, int32_t callerValue2) {
  if (dataSet != r->dataSet.object || index < 0 || !r->vars) return ReaderStatus::kBadArgument;
  ReaderStatus status = ReaderStatus::kDone;
  ztsSeriesRecordInit(r, &r->vars[index], index, role, varNumber, callerValue1, callerValue2, &status);
  return status;
}

int32_t ztsIsByVariable(SeriesReader* r, void* dataSet, int32_t varNumber) {
  if (dataSet != r->dataSet.object) return 0;
  for (int32_t i = 0; i < r->byCount; ++i)
    if (r->byList[i] == varNumber) return 1;
  return 0;
}

// A count of 0 or less keeps the present one, but the owner positions are numbered again in either
// case.
ReaderStatus ztsSetSeriesCount(SeriesReader* r, int32_t count) {
  if (count > 0) r->varCount = count;
  for (int32_t i = 0; i < r->varCount && r->vars; ++i) r->vars[i].ownerPosition = i;
  return ReaderStatus::kDone;
}

// A name containing '$' marks a character format, which cannot show a numeric time ID. It is
// refused before anything is stored, so the earlier format stays in force.
ReaderStatus ztsSetIdFormat(SeriesReader* r, const FormatDescriptor* format) {
  const char* name = hostFormatNameGet(hostInstance(), format->formatId, "        ");
  int32_t n = name ? static_cast<int32_t>(strTrimLength(name, 32)) : 0;
  if (name && strIndexChar(name, n, '$') >= 0) return ReaderStatus::kBadArgument;
  r->formatGiven = 1;
  r->idFormatId = format->formatId;
  r->idFormatWidth = format->width;
  r->idFormatShortWidth = format->width;
  copyName(&r->idFormatName, name, n);
  strFormatText(format, &r->idFormatText);
  return ReaderStatus::kDone;
}

ReaderStatus ztsGetAccVarPtr(SeriesReader*, int32_t, double**) {
  hostInternalError("ztsGetAccVarPtr: NOT IMPLEMENTED");
  hostStepStop(kRunInternalError, 0);
}

// The answer is kept as well as returned, because ztsMatchGroup of another reader consults
// lastAdvance of the main one.
int32_t ztsNextGroup(SeriesReader* r) {
  r->lastAdvance = hostByGroupNext(r->dataSet.object);
  return r->lastAdvance;
}

// Releases the two cache buffers and keeps the scratch files, dates and period numbers. Pointers
// returned by ztsRawSeriesRef are invalid from here on. Pointer, capacity and index are cleared
// together, so a second call does nothing and the next cacheRead allocates afresh.
ReaderStatus ztsEndGroup(SeriesReader* r) {
  if (!r) return ReaderStatus::kNullReader;
  if (!r->pool) return ReaderStatus::kNoPool;
  if (r->raw.buffer) hostPoolFree(r->pool, r->raw.buffer, -1);
  if (r->series.buffer) hostPoolFree(r->pool, r->series.buffer, -1);
  r->raw.buffer = r->series.buffer = nullptr;
  r->raw.capacity = r->series.capacity = 0;
  r->raw.current = r->series.current = -1;
  return ReaderStatus::kDone;
}

// ---- reading a group ----

namespace {

void groupStateReset(SeriesReader* r) {
  r->obsKnown = 1;
  r->rows = r->rowsWithValue = 0;
  r->firstObs = r->lastObs = 0;
  r->extremes = r->duplicates = r->gaps = 0;
  r->firstTime = r->lastTime = 0;
  // Period numbers start at 0, so -1 is what says that no partial period was found.
  r->partialFirst = r->partialLast = -1;
  r->partialTold = 0;
  r->idValue = missingValue();
  r->previousTime = missingValue();
  for (int32_t i = 0; i < r->varCount; ++i) {
    VariableRecord& v = r->vars[i];
    v.usableCount = v.missingCount = 0;
    v.firstIndex = v.lastIndex = 0;
    v.firstDate = v.lastDate = 0;
  }
}

// The time ID of the current row; 0 or a status.
ReaderStatus rowTime(SeriesReader* r, double* time) {
  if (r->obsKnown) {
    HostDataSetQuery q{};
    uint8_t work[64] = {};
    q.dataSet = r->dataSet.object;
    q.work = work;
    q.kind = kQueryObservation;
    hostDataSetQuery(&q);
    r->currentObs = q.answer;
  } else {
    r->currentObs += 1;
  }
  // rows grows only when a row is kept. Rows dropped ahead of the START= window therefore
  // overwrite firstObs until the first kept one, and ztsReadGroup can name kept row j as firstObs
  // + j.
  if (r->rows == 0) r->firstObs = r->currentObs;
  r->lastObs = r->currentObs;
  // The ID is stored at position rows, so the capacity must exceed rows before the store below.
  // The size doubles, 4096 to 8192 for example, and the block is reallocated because the IDs
  // already collected are still needed.
  if (r->rows >= r->timeIdCapacity) {
    int64_t grown = static_cast<int64_t>(r->timeIdCapacity) * 2;
    if (grown < 4096) grown = 4096;
    void* block = hostPoolRealloc(r->pool, r->timeIds, -1, grown * 8, 4);
    if (!block) return ReaderStatus::kNoMemory;
    r->timeIds = static_cast<double*>(block);
    r->timeIdCapacity = static_cast<int32_t>(grown);
  }
  double t;
  // Without an ID variable row k is given the date k intervals from 0, so such rows are in order
  // and need none of the checks below.
  if (!r->hasId) {
    t = zintnx2(&r->interval, 0, r->rows);
  } else {
    t = r->idValue;
    if (!finite(t)) return ReaderStatus::kMissingId;
    // The checks compare with the preceding row and so begin once a first row has been kept.
    if (r->rows > 0) {
      if (t < r->lastTime) return ReaderStatus::kIdDecreases;
      // A custom interval is not counted here; zintIndexTimeIds checks its order later in
      // ztsReadGroup.
      if (!customInterval(r)) {
        // The number of intervals from the previous ID to this one. With months, 5 January to 20
        // January gives 0, a duplicate; January to February gives 1, a neighbour; January to April
        // gives 3, which adds one to gaps. So gaps counts the places where periods are skipped,
        // not the periods.
        double n = zintck2(&r->interval, r->previousTime, t);
        if (!finite(n)) return ReaderStatus::kIdOutOfRange;
        if (n >= kInt32MaxDouble) return ReaderStatus::kGapTooLarge;
        if (n > 1) ++r->gaps;
        else if (n == 0) {
          ++r->duplicates;
          // Two rows in one period need an accumulation to become a single value.
          if (r->accCode == 0) return ReaderStatus::kDuplicateIds;
        } else if (n < 0) {
          return ReaderStatus::kIdDecreases;
        }
      }
    }
  }
  // The caller raises rows only after it keeps the row, so the ID of a dropped row is overwritten
  // by the next one.
  r->timeIds[r->rows] = t;
  r->previousTime = t;
  r->lastTime = t;
  if (r->rows == 0) r->firstTime = t;
  *time = t;
  return ReaderStatus::kDone;
}

// Number of periods of the group, or a negative value when it cannot be computed.
double periodsCount(SeriesReader* r) {
  // Works out the first and last period, how far the bounds reach past the data, and the length of
  // the grid. Monthly data from March to October with START= January and END= December give
  // startOffset 2, endOffset 2 and 12 periods.
  if (r->rows == 0) return 0;
  if (!hasInterval(r)) {
    r->firstPeriod = 1.0;
    return r->rows;
  }
  const TimeInterval* I = &r->interval;
  double A = zintnx2(I, r->firstTime, 0);
  double C = zintnx2(I, r->lastTime, 0);
  r->firstPeriod = A;
  r->lastPeriod = C;
  r->startOffset = r->endOffset = 0;
  // START= and END= may lie far from the data: an offset beyond 32 bits is too many periods,
  // never a conversion that does not fit.
  auto offset = [](double v, int32_t* out) {
    if (!finite(v) || std::fabs(v) > kMaxPeriods) return false;
    *out = static_cast<int32_t>(v);
    return true;
  };
  if (given(r->start)) {
    A = zintnx2(I, r->start.value, 0);
    // An offset that does not fit returns more than the limit, which ztsReadGroup turns into
    // kTooManyPeriods, not into a failed count.
    if (!offset(zintck2(I, A, r->firstPeriod), &r->startOffset)) return kMaxPeriods + 1.0;
  }
  if (given(r->end)) {
    C = zintnx2(I, r->end.value, 0);
    if (!offset(zintck2(I, r->lastPeriod, C), &r->endOffset)) return kMaxPeriods + 1.0;
  }
  double periods;
  if (!given(r->horizonStart)) {
    periods = zintck2(I, A, C) + 1;
  } else {
    // The horizon's own period G is not part of the fitted range. Monthly data January to October
    // with a horizon in December: the grid runs to November, 11 periods, and endOffset is 2 - 1 =
    // 1. With a horizon in August the grid stays at 10 periods and endOffset is -2 - 1 = -3, the
    // three periods from August on.
    double G = zintnx2(I, r->horizonStart.value, 0);
    double H = given(r->end) ? C : r->lastPeriod;
    if (!offset(zintck2(I, H, G) - 1, &r->endOffset)) r->endOffset = 0;
    if (!finite(G) || !finite(C)) return -1;
    periods = G > C ? zintck2(I, A, G) : zintck2(I, A, C) + 1;
  }
  if (!finite(periods)) return -1;
  return periods;
}

}  // namespace

namespace {

// The first and last periods the rows cover only in part. The rows' own spacing is the step
// most of them keep (nine in ten steps are no longer): an end period whose start lies a step
// or more before the first row, or whose end a step or more after the last row, misses rows.
// Gaps of the data themselves (weekends of working-day rows) are within the step and do not
// count; rows sparser than the interval have no partial periods.
bool findPartialPeriods(SeriesReader* r) {
  r->partialFirst = r->partialLast = -1;
  // True means that the search was finished, even if nothing could be judged; false is kept for a
  // failed allocation.
  if (!r->hasId || !hasInterval(r) || customInterval(r) || r->rows < 4 || !r->timeIds || !r->periodNumbers) return true;
  const double* t = r->timeIds;
  const int32_t last = r->rows - 1;
  const int32_t p0 = r->periodNumbers[0], pl = r->periodNumbers[last];
  // The first and last row must fall in different periods of the grid. Within a single period
  // there is no separate beginning and end to judge.
  if (p0 < 0 || pl <= p0 || pl >= r->periods) return true;
  auto* steps = static_cast<double*>(hostPoolAlloc(r->pool, static_cast<int64_t>(last) * 8, 0));
  if (!steps) return false;
  int32_t n = 0;
  for (int32_t i = 1; i <= last; ++i)
    if (const double d = t[i] - t[i - 1]; finite(d) && d > 0) steps[n++] = d;
  // Repeated IDs give no positive step and were left out. With fewer than three steps the usual
  // spacing cannot be told.
  if (n < 3) {
    hostPoolFree(r->pool, steps, -1);
    return true;
  }
  // A full sort is not needed to find one order statistic. With 30 steps the element at index 27
  // is taken, and at least 27 others are no longer than it.
  std::nth_element(steps, steps + n * 9 / 10, steps + n);
  const double step = steps[n * 9 / 10];
  hostPoolFree(r->pool, steps, -1);
  const double begin0 = zintnx2(&r->interval, t[0], 0), end0 = zintnx2(&r->interval, t[0], 1);
  // Daily rows in monthly periods have a step of 1: a first row on the 10th lies 9 days after the
  // 1st, so the month is partial, and a first row on the 2nd is enough too.
  if (finite(begin0) && finite(end0) && end0 > begin0 && t[0] - begin0 >= step) {
    r->partialFirst = p0;
  }
  const double beginL = zintnx2(&r->interval, t[last], 0), endL = zintnx2(&r->interval, t[last], 1);
  // Here the comparison is strict, because endL is the start of the next period. A last daily row
  // on 31 January is 1 day before 1 February, exactly one step, and January is complete.
  if (finite(beginL) && finite(endL) && endL > beginL && endL - t[last] > step) {
    r->partialLast = pl;
  }
  return true;
}

// Accumulations that add values up (totals, sums of squares, counts): over part of a period
// they are not the period's.
bool summingAccumulation(int32_t code) {
  return code == kAccTotal || code == kAccUss || code == kAccCss || code == kAccNobs || code == kAccN ||
         code == kAccNmiss;
}

// An index of -1 means no partial period at that end and is passed over. ztsSeriesVector calls
// this once before the fill and once after it.
void blankPartialPeriods(SeriesReader* r, double* series) {
  if (r->partialFirst >= 0 && r->partialFirst < r->periods) series[r->partialFirst] = missingValue();
  if (r->partialLast >= 0 && r->partialLast < r->periods) series[r->partialLast] = missingValue();
}

}  // namespace

// Reads one group and prepares what the series functions need: rawFile with one record per
// variable, timeIds, the period number of each kept row and the dates of the grid. ZTSInSetup and
// ztsRewind must have run. Several failures are found only after the rows have been consumed, so a
// status other than kDone does not mean that the group is unread.
ReaderStatus ztsReadGroup(SeriesReader* r) {
  if (!r) return ReaderStatus::kNullReader;
  // Must come before any record of this group is requested: a cached index from the previous group
  // would otherwise be answered with that group's values.
  cacheForget(&r->raw);
  cacheForget(&r->series);
  if (scratchReset(r->rowFile) != ScratchStatus::kDone || scratchReset(r->spareFile) != ScratchStatus::kDone ||
      scratchReset(r->seriesFile) != ScratchStatus::kDone)
    return ReaderStatus::kUtilityFile;
  groupStateReset(r);

  ReaderStatus status = ReaderStatus::kDone;
  double firstSeen = missingValue();  // the group's first time ID, kept or not
  while (true) {
    // 1 is a row, 0 the end of the group, and a negative value a host status. Any other answer
    // ends the loop as well.
    int32_t next = dsNextRow(&r->dataSet);
    if (next == 0) break;
    if (next < 0) {
      hostStatusReport(next);
      return ReaderStatus::kHostRefused;
    }
    if (next != 1) break;
    double t = 0;
    status = rowTime(r, &t);
    if (status != ReaderStatus::kDone) return status;
    if (!finite(firstSeen)) firstSeen = t;
    bool anyUsable = false;
    for (int32_t i = 0; i < r->varCount; ++i) {
      double& v = r->values[i];
      VariableRecord& rec = r->vars[i];
      // Extreme values are counted twice: in the reader's own total, and as missing for the
      // variable, since they are replaced by a missing value before the row is written.
      bool extreme = finite(v) && std::fabs(v) > kMagnitudeBound;
      if (!finite(v) || extreme) {
        if (extreme) ++r->extremes;
        v = missingValue();
        ++rec.missingCount;
        continue;
      }
      anyUsable = true;
      ++rec.usableCount;
      rec.lastIndex = r->rows;
      rec.lastDate = r->idValue;
      if (rec.usableCount == 1) {
        rec.firstIndex = r->rows;
        rec.firstDate = r->idValue;
      }
    }
    // The bound is compared with the ID itself, not with its period: with monthly periods and
    // START= 15 March, a row of 10 March is dropped though March is in the grid.
    if (r->hasId && finite(r->idValue) &&
        ((given(r->start) && r->idValue < r->start.value) || (given(r->end) && r->idValue > r->end.value))) {
      continue;  // outside the window: checked and counted, not kept
    }
    // rows is raised after the write has succeeded, which keeps the records in rowFile, the
    // entries of timeIds and the count in step. A row whose variables are all missing is still
    // kept.
    if (scratchWrite(r->rowFile, r->varCount, r->values) != ScratchStatus::kDone) return ReaderStatus::kUtilityFile;
    ++r->rows;
    if (anyUsable) ++r->rowsWithValue;
  }
  // The window dropped rows after their time ID was stored: keep the kept rows' IDs only.
  r->raw.length = r->series.length = r->rows;
  ztsWarnExtremeValues(r);
  if (r->rows == 0) {
    // Rows were read, all before START= or all after END=: an error of the option, not a group
    // without data.
    if (r->hasId && given(r->start) && r->lastObs > 0 && finite(r->lastTime) && r->lastTime < r->start.value)
      return ReaderStatus::kStartAfterData;
    if (r->hasId && given(r->end) && r->lastObs > 0 && finite(firstSeen) && firstSeen > r->end.value) {
      // While no row is kept, rowTime replaces firstTime with each row read, so the first ID seen
      // is put back here.
      r->firstTime = firstSeen;
      return ReaderStatus::kEndBeforeData;
    }
    return ReaderStatus::kNoRows;
  }
  // Turns rows into series: 3 rows of 2 variables become 2 records of 3 values. ztsRawSeriesRef
  // depends on this when it reads record index with the length rows.
  if (scratchTranspose(r->rowFile, r->rawFile, r->rows, r->varCount) != TransposeStatus::kDone)
    return ReaderStatus::kUtilityFile;
  if (r->dates) {
    hostPoolFree(r->pool, r->dates, -1);
    r->dates = nullptr;
    r->datesCapacity = 0;
  }

  // The count stays a double until the limits have been checked; only then does a conversion to
  // int32 surely fit.
  double periods = periodsCount(r);
  if (periods < 0) return ReaderStatus::kPeriodCount;
  // The limit and a memory budget are checked before anything is allocated: the dates and a
  // series per variable take 8 bytes a period.
  if (periods > kMaxPeriods || periods * 8.0 * (r->varCount + 2) > kPeriodMemoryBudget)
    return ReaderStatus::kTooManyPeriods;
  // periodNumbers has one entry per kept row, dates one per period. The two lengths differ as soon
  // as periods are skipped or rows share one.
  if (!ensureInts(r, &r->periodNumbers, &r->periodCapacity, r->rows)) return ReaderStatus::kNoMemory;
  if (!ensureDoubles(r, &r->dates, &r->datesCapacity, static_cast<int32_t>(periods))) return ReaderStatus::kNoMemory;
  r->periods = static_cast<int32_t>(periods);

  // The origin of the grid. The same value goes to zintIndexTimeIds below, so that period number 0
  // of a row and dates[0] mean the same period.
  double a = given(r->start) ? r->start.value : zintnx2(&r->interval, r->firstTime, 0);
  if (hasInterval(r)) {
    // Each date is computed from the origin, not from its predecessor, so the alignment of one
    // date does not shift the next.
    for (int32_t i = 0; i < r->periods; ++i) r->dates[i] = zintnxAlign(&r->interval, a, i, &r->align, nullptr);
  } else {
    for (int32_t i = 0; i < r->periods; ++i) r->dates[i] = i;
  }

  if (hasInterval(r)) {
    // Other intervals' order was checked row by row as the rows were read.
    const TimeIdStatus order = customInterval(r) ? TimeIdStatus::kCheckOrder : TimeIdStatus::kRepeated;
    int32_t largest = 0;
    double firstAligned = 0, lastAligned = 0;
    const TimeIdStatus answer = zintIndexTimeIds(&r->interval, &r->align, r->timeIds, r->rows, a, order,
                                                 r->periodNumbers, &largest, &firstAligned, &lastAligned);
    // Getting back the order that was passed in means that the index is complete. For ordinary
    // intervals repeats need no further test here, since rowTime has already refused them where no
    // accumulation is set.
    if (answer != order) {
      // A time ID that falls in no period of a custom interval is named by its own row, not by
      // the group's last: the index stops at it and leaves it without a period.
      if (answer == TimeIdStatus::kCustomIndexFailed)
        for (int32_t j = 0; j < r->rows; ++j)
          if (r->periodNumbers[j] < 0) {
            // With firstObs 101 and the first unplaced row at j = 4, the row reported is 105.
            r->currentObs = r->firstObs + j;
            r->idValue = r->timeIds[j];
            break;
          }
      if (const ReaderStatus status = readerStatusOf(answer, r->accCode == 0); status != ReaderStatus::kDone)
        return status;
    }
  } else {
    for (int32_t i = 0; i < r->rows; ++i) r->periodNumbers[i] = i;
  }
  if (r->hasId && !customInterval(r)) {
    ztsWarnFarIds(r);
    ztsNoteWeekStart(r);
  }
  // Needs the period numbers and the size of the grid, so it cannot move above the indexing.
  if (!findPartialPeriods(r)) return ReaderStatus::kNoMemory;
  if (r->periods <= 0) return ReaderStatus::kNoRows;
  if (r->periods < 2) return ReaderStatus::kFewPeriods;
  // With r->rows rows there are rows - 1 steps, so this holds when every step skips at least one
  // period: 5 rows at quarterly dates under a monthly interval give 4 gaps. Whether that is an
  // error is left to ztsWarnSparseIds.
  if (r->hasId && !customInterval(r) && r->duplicates == 0 && r->gaps > 0 && r->gaps >= r->rows - 1 &&
      ztsWarnSparseIds(r))
    return ReaderStatus::kSparseIds;
  return ReaderStatus::kDone;
}

// ---- series ----

void ztsZeroToMissing(double* values, int32_t n, int32_t mode) {
  // Mode 1 treats the leading run, 2 the trailing run and 3 both: 0 0 5 0 becomes . . 5 0 with
  // mode 1 and . . 5 . with mode 3. Zeros between other values stay. A series without any nonzero
  // value is left alone, since it would otherwise become wholly missing.
  bool any = false;
  for (int32_t i = 0; i < n && !any; ++i) any = finite(values[i]) && values[i] != 0;
  if (!any) return;
  // Missing values already at the ends belong to the run of zeros there.
  auto zeroOrMissing = [](double v) { return !finite(v) || std::fabs(v) < 1.491668147e-154; };
  if (mode == 1 || mode == 3)
    for (int32_t i = 0; i < n && zeroOrMissing(values[i]); ++i) values[i] = missingValue();
  if (mode == 2 || mode == 3)
    for (int32_t i = n - 1; i >= 0 && zeroOrMissing(values[i]); --i) values[i] = missingValue();
}

// Fills in place. For the values . 1 . 3 . with trim mode 3, first is 1 and last is 3, so the fill
// sees only 1 . 3 and the missing values at both ends remain.
ReaderStatus ztsFillMissingFor(double* values, int32_t n, int32_t code, double value, int32_t trimMode) {
  if (code == 0) return ReaderStatus::kDone;
  // The ends that TRIMMISSING= takes off are not filled: only what lies inside is.
  int32_t first = 0, last = n - 1;
  if (trimMode == 1 || trimMode == 3)
    while (first < n && !finite(values[first])) ++first;
  if (trimMode == 2 || trimMode == 3)
    while (last >= 0 && !finite(values[last])) --last;
  // Trimming met no value at all, so nothing lies inside to be filled.
  if (first > last) return ReaderStatus::kDone;
  // These codes go ahead only if the span holds at least one value; an entirely missing span is
  // returned unchanged and counts as done. Other codes are passed on even then.
  bool statistic = (code >= 2 && code <= 7) || code == 9 || code == 10;
  if (statistic) {
    bool present = false;
    for (int32_t i = first; i <= last && !present; ++i) present = finite(values[i]);
    if (!present) return ReaderStatus::kDone;
  }
  const int32_t span = last - first + 1;
  return readerStatusOf(accFillMissing(values + first, span, code, value, values + first, nullptr, nullptr));
}

// Turns one variable's raw values into a value per period and writes the result to seriesFile.
// ztsReadGroup must have succeeded first, since rows, periods and periodNumbers come from it.
// scratchWrite is given no record number, so call this in the order in which ztsReadSeries is to
// number the series.
ReaderStatus ztsSeriesVector(SeriesReader* r, int32_t accCode, int32_t fillCode, double fillValue, int32_t zeroMode,
                             int32_t index, int32_t trimMode) {
  if (!r) return ReaderStatus::kNullReader;
  if (!r->pool) return ReaderStatus::kNoPool;
  if (!ensureDoubles(r, &r->work, &r->workSize, r->periods)) return ReaderStatus::kNoMemory;
  for (int32_t i = 0; i < r->periods; ++i) r->work[i] = missingValue();
  double* raw = nullptr;
  // raw points into the cache buffer. It must be used before another raw series is requested,
  // which would overwrite it.
  ReaderStatus status = ztsRawSeriesRef(r, index, &raw);
  if (status != ReaderStatus::kDone) return status;
  if (AccStatus answer = accAccumulate(r->periodNumbers, r->rows, raw, 1, 0, r->periods, 1, accCode, r->work);
      answer != AccStatus::kDone)
    return readerStatusOf(answer);
  // A sum over the part of an end period that the rows cover is left missing: neither fitted
  // as the period's value nor filled, nor a part of what a fill computes.
  const bool partial = summingAccumulation(accCode) && (r->partialFirst >= 0 || r->partialLast >= 0);
  if (partial) {
    blankPartialPeriods(r, r->work);
    ztsTellPartialPeriods(r, accCode);
  }
  if (summingAccumulation(accCode)) ztsNoteEmptyPeriods(r, accCode, fillCode);
  // Zeros made missing at the ends are trimmed, not filled; values the fill puts at an end that
  // is kept are zeros ZEROMISS= still takes there.
  if (zeroMode != 0) ztsZeroToMissing(r->work, r->periods, zeroMode);
  status = ztsFillMissingFor(r->work, r->periods, fillCode, fillValue, trimMode);
  if (readerFillFailed(status)) return status;
  // The fill sees the blanked end periods as missing and may have put values there, so they are
  // blanked again.
  if (partial) blankPartialPeriods(r, r->work);
  if (zeroMode != 0) ztsZeroToMissing(r->work, r->periods, zeroMode);
  // A forecast variable must not show values from the horizon on. With 10 periods and endOffset -3
  // the periods 7, 8 and 9 are set to missing; variables of other roles keep theirs.
  if (given(r->horizonStart) && r->vars[index].role == kRoleForecast && r->endOffset < 0) {
    for (int32_t i = r->periods + r->endOffset; i < r->periods; ++i)
      if (i >= 0) r->work[i] = missingValue();
  }
  if (scratchWrite(r->seriesFile, r->periods, r->work) != ScratchStatus::kDone) return ReaderStatus::kUtilityFile;
  r->series.length = r->periods;
  return ReaderStatus::kDone;
}

// Copies an accumulated series out of the cache, so the caller's buffer needs room for r->periods
// doubles and stays valid after later reads.
ReaderStatus ztsReadSeries(SeriesReader* r, int32_t index, double* buffer) {
  if (!r) return ReaderStatus::kNullReader;
  if (!r->pool) return ReaderStatus::kNoPool;
  if (index < 0) return ReaderStatus::kBadArgument;
  r->series.length = r->periods;
  ReaderStatus status = cacheRead(r, &r->series, r->seriesFile, index);
  if (status != ReaderStatus::kDone) return status;
  std::memcpy(buffer, r->series.buffer, static_cast<size_t>(r->periods) * 8);
  return ReaderStatus::kDone;
}

// Copies the values as read, one for each kept row, so the buffer needs room for r->rows doubles,
// not r->periods.
ReaderStatus ztsRawSeries(SeriesReader* r, int32_t index, double* buffer) {
  if (!r) return ReaderStatus::kNullReader;
  if (index < 0 || index >= r->varCount) return ReaderStatus::kBadArgument;
  r->raw.length = r->rows;
  ReaderStatus status = cacheRead(r, &r->raw, r->rawFile, index);
  if (status != ReaderStatus::kDone) return status;
  std::memcpy(buffer, r->raw.buffer, static_cast<size_t>(r->rows) * 8);
  return ReaderStatus::kDone;
}

// Like ztsRawSeries but without the copy. The pointer belongs to the cache: do not free it, and do
// not hold it across a request for another variable or past ztsEndGroup.
ReaderStatus ztsRawSeriesRef(SeriesReader* r, int32_t index, double** out) {
  if (!r) return ReaderStatus::kNullReader;
  if (index < 0 || index >= r->varCount) return ReaderStatus::kBadArgument;
  r->raw.length = r->rows;
  ReaderStatus status = cacheRead(r, &r->raw, r->rawFile, index);
  if (status != ReaderStatus::kDone) return status;
  *out = r->raw.buffer;
  return ReaderStatus::kDone;
}

// Appends n future dates to the grid. r->periods is left unchanged, so the length of the series is
// not affected and the added dates lie beyond it.
ReaderStatus ztsExtendDates(SeriesReader* r, int32_t n) {
  if (!r->pool) return ReaderStatus::kNoPool;
  if (n <= 0) return ReaderStatus::kDone;
  int64_t total = static_cast<int64_t>(r->periods) + n;
  void* grown = hostPoolRealloc(r->pool, r->dates, -1, total * 8, 4);
  if (!grown) return ReaderStatus::kNoMemory;
  r->dates = static_cast<double*>(grown);
  r->datesCapacity = static_cast<int32_t>(total);
  int32_t g = r->periods;
  // A horizon inside the data makes the future begin earlier. With 10 periods and endOffset -3, g
  // is 7, so n + 3 dates are written, the first three over existing ones.
  if (given(r->horizonStart) && r->endOffset < 0) g = std::max(r->periods + r->endOffset, 0);
  // Assumes success; if a date cannot be computed, the loop below replaces this with the number of
  // dates it did write.
  r->futureReached = n;
  if (hasInterval(r)) {
    double base;
    // The base is the period before the first date to be written, because k starts at 1. A horizon
    // in August gives July here, and k = 1 puts August into dates[g].
    if (given(r->horizonStart)) base = zintnx2(&r->interval, r->horizonStart.value, -1);
    else if (given(r->end)) base = zintnx2(&r->interval, r->end.value, 0);
    else base = customInterval(r) ? (r->periods > 0 ? r->dates[r->periods - 1] : r->lastTime) : r->lastTime;
    // With g = 12 and total = 15, k runs from 1 to 3 and fills the entries 12, 13 and 14.
    for (int64_t k = 1; g + k - 1 < total; ++k) {
      double d = zintnxAlign(&r->interval, base, static_cast<double>(k), &r->align, nullptr);
      if (!finite(d)) {
        r->futureReached = static_cast<int32_t>(k - 1);
        return ReaderStatus::kFutureDate;
      }
      r->dates[g + k - 1] = d;
    }
  } else {
    for (int64_t i = g; i < total; ++i) r->dates[i] = static_cast<double>(i);
  }
  return ReaderStatus::kDone;
}

// Gives this reader the leading BY variables of the other one, matched by name because variable
// numbers differ between data sets. The search ends at the first name not found: if the other has
// A, B and C and B is absent here, only A counts, even if C exists. With partial set that is
// accepted; otherwise the result is kByMissing. A reader that already has BY variables is refused.
ReaderStatus ztsCopyByVariables(SeriesReader* r, SeriesReader* other, int32_t partial) {
  if (r->byCount > 0) return ReaderStatus::kBadArgument;
  if (other->byCount <= 0) {
    r->byCount = 0;
    r->byList = nullptr;
    return ReaderStatus::kDone;
  }
  int32_t k = 0;
  bool stopped = false;
  for (int32_t i = 0; i < other->byCount; ++i) {
    // Entries of the list may be negative; the host lookup is given the number without its sign.
    int32_t number = other->byList[i] < 0 ? -other->byList[i] : other->byList[i];
    VariableDescriptor* d = nullptr;
    HostStatus s = hostVariableInfoGet(other->dataSet.object, number, &d);
    if (s < 0 || !d) {
      hostStatusReport(s);
      return ReaderStatus::kByHostFailed;
    }
    int32_t found = 0;
    s = hostVariableFind(r->dataSet.object, d->name, d->nameLength, &found);
    if (s == kStatusVariableNotFound) {
      // Name and data set are left in the reader, so the caller can say which variable was not
      // found and where.
      copyName(&r->nameVariable, d->name, d->nameLength);
      r->nameDataSet = &r->dataSet;
      stopped = true;
      break;
    }
    if (s < 0) {
      hostStatusReport(s);
      return ReaderStatus::kByHostFailed;
    }
    ++k;
  }
  if (stopped && !partial) return ReaderStatus::kByMissing;
  // No common leading variable, accepted because partial is set: the reader stays without BY
  // variables and nothing is linked.
  if (k == 0) return ReaderStatus::kDone;
  if (hostByGroupLinkCount(other->dataSet.object, r->dataSet.object, k) < 0) return ReaderStatus::kByHostFailed;
  int32_t count = 0;
  int32_t* numbers = nullptr;
  // The list is fetched from this reader's own data set, since the other reader's numbers would
  // not fit it. The array comes from the host and is not copied.
  if (hostByVariablesGet(r->dataSet.object, &count, &numbers, 85) < 0) return ReaderStatus::kByHostFailed;
  r->byCount = count;
  r->byList = numbers;
  return ReaderStatus::kDone;
}

// Call ztsNextGroup on the main reader first, since its lastAdvance decides here. With 2 BY
// variables in this reader and a lastAdvance of 3, 3 - 1 >= 2 holds, and a group with rows already
// read is kept: the answer is -1 and no new match is made. In other cases the host looks for the
// group. The former answer is saved in previousMatch before it is replaced.
int32_t ztsMatchGroup(SeriesReader* r, SeriesReader* main) {
  r->previousMatch = r->currentMatch;
  if (r->rows > 0 && main->lastAdvance - 1 >= r->byCount) {
    hostDataSetPosition(r->dataSet.object, 66);
    r->currentMatch = -1;
  } else {
    r->currentMatch = hostByGroupMatch(main->dataSet.object, r->dataSet.object);
  }
  return r->currentMatch;
}

}  // namespace qtx
