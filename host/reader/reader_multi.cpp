// The multi-source series reader: one single-source reader per data set, the further ones
// lined up on the main data set's BY groups and period grid.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "host/module.h"
#include "host/reader/reader.h"
#include "host/util/scratch.h"
#include "host/services.h"
#include "host/util/strings.h"
#include "numeric/basics.h"

namespace qtx {

namespace {

// Presents several single-source readers as one, behind the same table of operations.
// ztsMultiReaderCreate builds the table and the sub-readers, with the main data set at position 0,
// and entry 0 of the table leads to them. Settings are passed down to the sub-readers; variables
// gather in the outer list until mSetSeriesCount deals them out to their owners. For a BY group,
// mNextGroup moves the main source and matches the others, mReadGroup reads them and works out
// their shift against the main grid, and mSeriesVector comes before mReadSeries, which delivers on
// that grid.
MultiReaderContext* contextOf(SeriesReader* r) { return static_cast<MultiReaderContext*>(r->ops->entries[0]); }
SeriesReader* sub(SeriesReader* r, int32_t i) { return &contextOf(r)->subs[i]; }
int32_t subCount(SeriesReader* r) { return contextOf(r)->subCount; }
// A further source none of whose variables is used (its only statement was ignored, say) takes
// no part in the reading: a reader without variables refuses to set up.
bool idle(SeriesReader* r, int32_t i) { return i > 0 && contextOf(r)->counted && sub(r, i)->varCount <= 0; }
bool finite(double v) { return !numIsNonFinite(v); }

// Two sub-readers' rewind failures together, as their bits.
RewindStatus rewindEither(RewindStatus a, RewindStatus b) {
  return static_cast<RewindStatus>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}

// Leaves the failing source's data set and variable in the outer reader, where the caller can find
// them. Without a variable the name is cleared, so that one from an earlier failure does not stay
// beside the new data set.
void nameFailure(SeriesReader* r, SeriesReader* s, const Name32* variable) {
  r->nameDataSet = &s->dataSet;
  if (variable) r->nameVariable = *variable;
  else r->nameVariable = Name32{};
}

// Forwards a setting to every sub-reader after the reader's own; the last sub-reader's result.
template <ReaderOp op, class R, class... A>
R forward(SeriesReader* r, R (*own)(SeriesReader*, A...), A... args) {
  // Holds the reader's own function to the exact signature of the operation, so that a wrong
  // pairing of the two fails to compile.
  static_assert(std::is_same_v<R(SeriesReader*, A...), ReaderOpType<op>>);
  if constexpr (std::is_void_v<R>) {
    own(r, args...);
    for (int32_t i = 0; i < subCount(r); ++i) ztsCall<op>(sub(r, i), args...);
  } else {
    own(r, args...);
    R result{};
    for (int32_t i = 0; i < subCount(r); ++i) result = ztsCall<op>(sub(r, i), args...);
    return result;
  }
}

// The setters from here to mSetAccumulate go through forward, which does not ask idle: a source
// that ends up without variables still gets the settings.
void mSetMissingFill(SeriesReader* r, int32_t code, double value) {
  forward<kOpSetMissingFill>(r, &ztsSetMissingFill, code, value);
}
void mSetStart(SeriesReader* r, double v, uint8_t k) { forward<kOpSetStart>(r, &ztsSetStart, v, k); }
void mSetEnd(SeriesReader* r, double v, uint8_t k) { forward<kOpSetEnd>(r, &ztsSetEnd, v, k); }
void mSetHorizonStart(SeriesReader* r, double v, uint8_t k) {
  forward<kOpSetHorizonStart>(r, &ztsSetHorizonStart, v, k);
}
void mSetAlign(SeriesReader* r, char a) { forward<kOpSetAlign>(r, &ztsSetAlign, a); }
void mSetZeroMiss(SeriesReader* r, int32_t v, uint8_t f) { forward<kOpSetZeroMiss>(r, &ztsSetZeroMiss, v, f); }
void mSetTrimMissing(SeriesReader* r, int32_t v, uint8_t f) { forward<kOpSetTrimMissing>(r, &ztsSetTrimMissing, v, f); }
void mSetSeasonLength(SeriesReader* r, int32_t n) { forward<kOpSetSeasonLength>(r, &ztsSetSeasonLength, n); }
int32_t mSetInterval(SeriesReader* r, TimeInterval interval) {
  return forward<kOpSetInterval>(r, &ztsSetInterval, interval);
}
int32_t mSetAccumulate(SeriesReader* r, int32_t code) { return forward<kOpSetAccumulate>(r, &ztsSetAccumulate, code); }

// Unlike forward, this joins the results of the reader itself and of the sub-readers, so a failure
// in an early source is not covered by a later success.
ReaderStatus mSetIdFormat(SeriesReader* r, const FormatDescriptor* f) {
  ReaderStatus result = ztsSetIdFormat(r, f);
  for (int32_t i = 0; i < subCount(r); ++i) result |= ztsCall<kOpSetIdFormat>(sub(r, i), f);
  return result;
}

ReaderStatus mSetIdVariable(SeriesReader* r, void* dataSet, int32_t varNumber) {
  ReaderStatus result = ztsSetIdVariable(r, dataSet, varNumber);
  // The reader's own call comes first because the loop looks up each source's variable by
  // r->idName. If it fails, no sub-reader has been touched.
  if (result != ReaderStatus::kDone) return result;
  // Each source is read by its own time ID: one without it, or with a character one, would be
  // read with missing time IDs. Every such source is told.
  for (int32_t i = 0; i < subCount(r); ++i) {
    SeriesReader* s = sub(r, i);
    int32_t number = varNumber;
    if (varNumber > 0) {
      // The same variable can have a different number in each data set, so it is searched for by
      // name and the number found is the one passed on. A varNumber of zero or less skips the
      // search and goes down unchanged.
      HostStatus st = hostVariableFind(s->dataSet.object, r->idName.text, r->idName.length, &number);
      VariableDescriptor* d = nullptr;
      if (st == kStatusVariableNotFound) {
        ztsTellIdRefused(s, r->idName, false);
        result |= ReaderStatus::kMissingId;
        continue;
      }
      if (st < 0) {
        hostStatusReport(st);
        result |= ReaderStatus::kMissingId;
        continue;
      }
      if (hostVariableInfoGet(s->dataSet.object, number, &d) >= 0 && d && d->type != 1) {
        ztsTellIdRefused(s, r->idName, true);
        result |= ReaderStatus::kMissingId;
        continue;
      }
    }
    result |= ztsCall<kOpSetIdVariable>(s, s->dataSet.object, number);
  }
  return result;
}

ReaderStatus mSetLists(SeriesReader* r, int32_t byCount, int32_t* byList, int32_t varCount, VariableRecord* vars) {
  (void)ztsSetLists(r, byCount, byList, varCount, vars);  // a single source only keeps them
  if (!byList || byCount < 1) return ReaderStatus::kDone;
  SeriesReader* main = sub(r, 0);
  (void)ztsSetLists(main, byCount, byList, 0, nullptr);
  // Counts in k how many leading BY variables of the main source the further one also has, going
  // by name. The search stops at the first one not found: with BY a b c and a source holding only
  // a and c, k ends at 1, and c plays no part.
  for (int32_t j = 1; j < subCount(r); ++j) {
    SeriesReader* s = sub(r, j);
    int32_t k = 0;
    for (; k < byCount; ++k) {
      // A BY number can be negative; the descriptor is looked up by its absolute value.
      int32_t number = byList[k] < 0 ? -byList[k] : byList[k];
      VariableDescriptor* d = nullptr;
      HostStatus st = hostVariableInfoGet(main->dataSet.object, number, &d);
      if (st < 0 || !d) {
        hostStatusReport(st);
        return ReaderStatus::kUtilityFile;
      }
      int32_t found = 0;
      st = hostVariableFind(s->dataSet.object, d->name, d->nameLength, &found);
      if (st == kStatusVariableNotFound) break;
      if (st < 0) {
        hostStatusReport(st);
        return ReaderStatus::kUtilityFile;
      }
    }
    // A source sharing not even the first BY variable is left unlinked and its BY list is not set
    // here.
    if (k == 0) continue;
    HostStatus st = hostByGroupLinkCount(main->dataSet.object, s->dataSet.object, k);
    if (st < 0) {
      hostStatusReport(st);
      return ReaderStatus::kUtilityFile;
    }
    // The source's BY list is taken from its own data set after linking, not copied from the main
    // one, since variable numbers hold only within their data set.
    int32_t count = 0;
    int32_t* numbers = nullptr;
    st = hostByVariablesGet(s->dataSet.object, &count, &numbers, 85);
    if (st < 0) {
      hostStatusReport(st);
      return ReaderStatus::kUtilityFile;
    }
    s->byCount = count;
    s->byList = numbers;
  }
  return ReaderStatus::kDone;
}

// Stops at the first source that fails and names it. Sources without variables are passed over
// only once mSetSeriesCount has run, as idle answers false until then.
ReaderStatus mSetup(SeriesReader* r) {
  for (int32_t i = 0; i < subCount(r); ++i) {
    if (idle(r, i)) continue;
    SeriesReader* s = sub(r, i);
    ReaderStatus result = ztsCall<kOpSetup>(s);
    if (result != ReaderStatus::kDone) {
      nameFailure(r, s, &s->nameVariable);
      return result;
    }
  }
  return ReaderStatus::kDone;
}

RewindStatus mRewind(SeriesReader* r) {
  if (r->varCount <= 0) return RewindStatus::kMultiNoVariables;
  r->raw = ReaderCache{-1, 1, r->varCount, 0, nullptr, 0};
  r->series = ReaderCache{-1, 1, r->varCount, 0, nullptr, 0};
  // A failure does not end the loop: the remaining sources are rewound too, and the result carries
  // the bits of all failures met.
  RewindStatus result = RewindStatus::kDone;
  for (int32_t i = 0; i < subCount(r); ++i)
    if (!idle(r, i)) result = rewindEither(result, ztsCall<kOpRewind>(sub(r, i)));
  return result;
}

ReaderStatus mExtendDates(SeriesReader* r, int32_t n) {
  ReaderStatus result = ReaderStatus::kDone;
  for (int32_t i = 0; i < subCount(r); ++i) {
    if (idle(r, i)) continue;
    SeriesReader* s = sub(r, i);
    ReaderStatus st = ztsCall<kOpExtendDates>(s, n);
    if (st != ReaderStatus::kDone) {
      nameFailure(r, s, &s->nameVariable);
      result |= st;
    }
  }
  // The outer reader has no dates of its own; it points at the main source's array. Pointer and
  // capacity are taken again after the extension so that they match what the main source now
  // holds.
  r->dates = sub(r, 0)->dates;
  r->datesCapacity = sub(r, 0)->datesCapacity;
  r->futureReached = sub(r, 0)->futureReached;
  return result;
}

// Ends the group in each source that takes part and gathers failures as bits, so that one failing
// source does not keep the others from ending theirs.
ReaderStatus mEndGroup(SeriesReader* r) {
  if (!r) return ReaderStatus::kNullReader;
  if (!r->pool) return ReaderStatus::kNoPool;
  r->raw.buffer = r->series.buffer = nullptr;
  r->raw.capacity = r->series.capacity = 0;
  r->raw.current = r->series.current = -1;
  ReaderStatus result = ReaderStatus::kDone;
  for (int32_t i = 0; i < subCount(r); ++i)
    if (!idle(r, i)) result |= ztsCall<kOpEndGroup>(sub(r, i));
  return result;
}

// Only the main source's time ID counts here. The time ID of a further source gives 0, even though
// that source is read by it.
int32_t mIsIdVariable(SeriesReader* r, void* dataSet, int32_t varNumber) {
  SeriesReader* main = sub(r, 0);
  return dataSet == main->dataSet.object && main->hasId && varNumber == main->idVarNumber ? 1 : 0;
}

// Finds the owning source by its data set and fills the outer record on that sub-reader's behalf.
// The sub-reader's own list is not touched; mSetSeriesCount makes it later. The index is not
// checked, so r->vars must already have room for it. A data set belonging to no source gives
// kBadArgument.
ReaderStatus mAddVariable(SeriesReader* r, int32_t index, int32_t role, void* dataSet, int32_t varNumber, int32_t c1,
                          int32_t c2) {
  for (int32_t i = 0; i < subCount(r); ++i) {
    SeriesReader* s = sub(r, i);
    if (s->dataSet.object != dataSet) continue;
    ReaderStatus status = ReaderStatus::kDone;
    ztsSeriesRecordInit(s, &r->vars[index], index, role, varNumber, c1, c2, &status);
    return status;
  }
  return ReaderStatus::kBadArgument;
}

// Asks each source that has a BY list, because a further source keeps the variables under its own
// numbers.
int32_t mIsByVariable(SeriesReader* r, void* dataSet, int32_t varNumber) {
  for (int32_t i = 0; i < subCount(r); ++i) {
    SeriesReader* s = sub(r, i);
    if (s->byCount > 0 && ztsIsByVariable(s, dataSet, varNumber)) return 1;
  }
  return 0;
}

// Deals the outer variable list out to the sources. If four variables belong to main, A, main and
// A, each source gets two copies numbered 0 and 1, and the outer variable 2 gets ownerPosition 1
// in main. A count of zero or less keeps the present varCount.
ReaderStatus mSetSeriesCount(SeriesReader* r, int32_t count) {
  if (count > 0) r->varCount = count;
  for (int32_t i = 0; i < subCount(r); ++i) {
    SeriesReader* s = sub(r, i);
    int32_t owned = 0;
    for (int32_t v = 0; v < r->varCount; ++v)
      if (r->vars[v].owner == s) ++owned;
    auto* copies = owned > 0 ? static_cast<VariableRecord*>(hostPoolAlloc(
                                   r->pool, static_cast<int64_t>(owned) * sizeof(VariableRecord), kPoolFlagsZero))
                             : nullptr;
    if (owned > 0 && !copies) return ReaderStatus::kNoMemory;
    int32_t at = 0;
    for (int32_t v = 0; v < r->varCount; ++v) {
      if (r->vars[v].owner != s) continue;
      copies[at] = r->vars[v];
      // Within its source a variable is numbered by its place in that source's list, because the
      // source's raw and series files hold one record for each of its own variables.
      copies[at].index = at;
      // The way back from the outer record to the copy. Copy and outer record are separate from
      // here on; mReadGroup uses this position to fetch the counts of each group.
      r->vars[v].ownerPosition = at;
      ++at;
    }
    s->vars = copies;
    s->varCount = owned;
  }
  // From now on a further source with no variables counts as idle. Before this point varCount says
  // nothing yet, and skipping by it would leave out sources still waiting for their variables.
  contextOf(r)->counted = 1;
  return ReaderStatus::kDone;
}

ReaderStatus mCopyByVariables(SeriesReader* r, SeriesReader* other, int32_t partial) {
  ReaderStatus result = ReaderStatus::kDone;
  for (int32_t i = 0; i < subCount(r); ++i) result |= ztsCall<kOpCopyByVariables>(sub(r, i), other, partial);
  return result;
}

// Matches each source that takes part against the given reader's BY group. The loop does not stop
// at a mismatch, so the result and the data set named are those of the last source that answered
// other than 0.
int32_t mMatchGroup(SeriesReader* r, SeriesReader* main) {
  int32_t result = 0;
  bool allNegative = true;
  for (int32_t i = 0; i < subCount(r); ++i) {
    if (idle(r, i)) continue;
    SeriesReader* s = sub(r, i);
    int32_t answer = ztsCall<kOpMatchGroup>(s, main);
    if (answer != 0) {
      nameFailure(r, s, nullptr);
      result = answer;
    }
    if (s->currentMatch >= 0) allNegative = false;
  }
  // Stays at -1 only when no source taking part has a currentMatch of zero or more; one such
  // source is enough for the combined answer to be stored instead.
  r->currentMatch = allNegative ? -1 : result;
  return result;
}

// The main source alone decides whether there is another group. The further ones are matched only
// after it has moved on, and a mismatch merely leaves the data set's name: the answer stays the
// main one's, and mReadGroup later acts on each source's currentMatch.
int32_t mNextGroup(SeriesReader* r) {
  SeriesReader* main = sub(r, 0);
  int32_t answer = ztsCall<kOpNextGroup>(main);
  if (answer > 0) {
    for (int32_t i = 1; i < subCount(r); ++i) {
      if (idle(r, i)) continue;
      SeriesReader* s = sub(r, i);
      if (ztsCall<kOpMatchGroup>(s, main) != 0) nameFailure(r, s, nullptr);
    }
  }
  r->lastAdvance = answer;
  return answer;
}

// Gives a further source without the current BY group an all-missing group of the main's shape.
ReaderStatus fabricateGroup(SeriesReader* s, SeriesReader* main) {
  // Both files are emptied first, so that rows of the preceding group cannot be read as part of
  // this one.
  if (scratchReset(s->rawFile) != ScratchStatus::kDone || scratchReset(s->seriesFile) != ScratchStatus::kDone)
    return ReaderStatus::kUtilityFile;
  s->rows = main->rows;
  s->raw.length = s->series.length = main->rows;
  s->raw.current = s->series.current = -1;
  // The array is kept when it is large enough and replaced when it is not. Its old contents need
  // no saving, since the main source's dates are copied over them. The size is at least one
  // element, so a group without periods still gets a valid block.
  if (!s->dates || s->datesCapacity < main->periods) {
    if (s->dates) hostPoolFree(s->pool, s->dates, -1);
    s->dates = static_cast<double*>(hostPoolAlloc(s->pool, static_cast<int64_t>(std::max(main->periods, 1)) * 8, kPoolFlagsZero));
    if (!s->dates) return ReaderStatus::kNoMemory;
    s->datesCapacity = main->periods;
  }
  if (main->periods > kMaxPeriods) return ReaderStatus::kTooManyPeriods;
  if (main->periods > 0) std::memcpy(s->dates, main->dates, static_cast<size_t>(main->periods) * 8);
  s->periods = main->periods;
  if (!s->periodNumbers || s->periodCapacity < main->rows) {
    if (s->periodNumbers) hostPoolFree(s->pool, s->periodNumbers, -1);
    s->periodNumbers = static_cast<int32_t*>(hostPoolAlloc(s->pool, static_cast<int64_t>(std::max(main->rows, 1)) * 4, kPoolFlagsZero));
    if (!s->periodNumbers) return ReaderStatus::kNoMemory;
    s->periodCapacity = main->rows;
  }
  // With these numbers copied, lineUp finds the group aligned even where it has to compare row by
  // row.
  if (main->rows > 0) std::memcpy(s->periodNumbers, main->periodNumbers, static_cast<size_t>(main->rows) * 4);
  // Taking over the times and periods as well makes sameTimes and sameGrid hold, so the group is
  // later read by the sub-reader's ordinary path without any shifting.
  s->firstTime = main->firstTime;
  s->lastTime = main->lastTime;
  s->firstPeriod = main->firstPeriod;
  s->lastPeriod = main->lastPeriod;
  auto* missing = static_cast<double*>(hostPoolAlloc(s->pool, static_cast<int64_t>(std::max(main->rows, 1)) * 8, kPoolFlagsZero));
  if (!missing) return ReaderStatus::kNoMemory;
  for (int32_t i = 0; i < main->rows; ++i) missing[i] = kMissing;
  // Each variable of the source gets one full row of missing values, in list order, which puts it
  // at the record number ownerPosition expects. For 24 rows the record then shows 0 usable and 24
  // missing values.
  for (int32_t v = 0; v < s->varCount; ++v) {
    if (main->rows > 0 && scratchWrite(s->rawFile, main->rows, missing) != ScratchStatus::kDone) {
      hostPoolFree(s->pool, missing, -1);
      return ReaderStatus::kUtilityFile;
    }
    VariableRecord& rec = s->vars[v];
    rec.usableCount = 0;
    rec.missingCount = main->rows;
    rec.firstIndex = rec.lastIndex = 0;
    rec.firstDate = rec.lastDate = 0;
  }
  hostPoolFree(s->pool, missing, -1);
  // The writes leave the file behind the last row; it is put back to the start for the reading
  // that follows.
  if (hostStreamSeek(s->rawFile, 0) != 0) return ReaderStatus::kUtilityFile;
  return ReaderStatus::kDone;
}

// Compares a source's group with the main one and fills s->merge with two separate answers:
// aligned, for reading raw rows one to one, and the shift at both ends, for placing accumulated
// series on the main grid. A source may fail the first and still pass the second.
ReaderStatus lineUp(SeriesReader* s, SeriesReader* main) {
  if (main->interval.kind == 'o' && s->rows != main->rows) return ReaderStatus::kNotAligned;
  s->merge = MergeInfo{};
  bool sameRows = s->rows == main->rows;
  bool aligned = false;
  if (sameRows) {
    if (s->duplicates == 0 && main->duplicates == 0 && s->firstTime == main->firstTime && s->lastTime == main->lastTime) {
      aligned = true;
    } else {
      aligned = true;
      // Equal row counts are not enough when periods repeat: 1, 1, 2, 3 and 1, 2, 3, 3 both have
      // four rows, but the second row already differs, so they are not aligned.
      for (int32_t i = 0; i < s->rows && aligned; ++i) aligned = s->periodNumbers[i] == main->periodNumbers[i];
    }
  }
  s->merge.aligned = aligned ? 1 : 0;
  double k1 = zintck2(&main->interval, main->firstPeriod, s->firstPeriod);
  double k2 = zintck2(&main->interval, main->lastPeriod, s->lastPeriod);
  // Has to come before the casts below, since converting a non-finite double to an integer is
  // undefined.
  if (!finite(k1) || !finite(k2)) return ReaderStatus::kNotAligned;
  MergeInfo& m = s->merge;
  m.k1 = static_cast<int32_t>(k1);
  m.k2 = static_cast<int32_t>(k2);
  // Positive distances mean the source begins or ends later than the main one. With k1 = -2 and k2
  // = -2 and 12 periods each, leadSkip is 2 and tailPad is 2: the source's first two periods are
  // dropped, the main grid's last two stay unfilled, and outside is 2, leaving 10 common periods.
  m.leadPad = std::max(m.k1, 0);
  m.leadSkip = std::max(-m.k1, 0);
  m.tailSkip = std::max(m.k2, 0);
  m.tailPad = std::max(-m.k2, 0);
  m.outside = m.leadSkip + m.tailSkip;
  // At least one period of the source must remain inside the main grid. With outside at 12 or more
  // for 12 periods nothing overlaps, and the group counts as not aligned.
  if (m.outside < s->periods) {
    m.overlap = 1;
    return ReaderStatus::kDone;
  }
  return ReaderStatus::kNotAligned;
}

// A source's data lie wholly outside START= or END=: its first and last time IDs go with the
// failure, for the message that names them.
void timesOfFailure(SeriesReader* r, const SeriesReader* s, ReaderStatus status) {
  if (!readerHas(status, ReaderStatus::kStartAfterData | ReaderStatus::kEndBeforeData)) return;
  r->firstTime = s->firstTime;
  r->lastTime = s->lastTime;
}

// The main source is read first because the further ones are measured against its rows and
// periods. Too few periods there do not stop the reading; that status is kept and returned at the
// end. Other failures return at once, before the outer reader takes over the group's values.
ReaderStatus mReadGroup(SeriesReader* r) {
  SeriesReader* main = sub(r, 0);
  r->raw.current = r->series.current = -1;
  ReaderStatus result = ztsCall<kOpReadGroup>(main);
  if (result != ReaderStatus::kDone && result != ReaderStatus::kFewPeriods) {
    nameFailure(r, main, &main->nameVariable);
    timesOfFailure(r, main, result);
    r->sparseFit = main->sparseFit;
    return result;
  }
  for (int32_t i = 1; i < subCount(r); ++i) {
    if (idle(r, i)) continue;
    SeriesReader* s = sub(r, i);
    ReaderStatus status = ReaderStatus::kDone;
    // Three cases by currentMatch: at 0 the source has the group and is read; at -1 it is not read
    // again and what it already holds is lined up with the new main group; with other values the
    // group is made up of missing values.
    if (s->currentMatch == 0) {
      status = ztsCall<kOpReadGroup>(s);
      if (status == ReaderStatus::kFewPeriods) continue;
      if (status == ReaderStatus::kDone) status = lineUp(s, main);
    } else if (s->currentMatch == -1) {
      status = lineUp(s, main);
    } else {
      status = fabricateGroup(s, main);
      if (status == ReaderStatus::kDone) status = lineUp(s, main);
    }
    if (status != ReaderStatus::kDone && status != ReaderStatus::kFewPeriods) {
      // For interval kind 'o' lineUp already refuses on different row counts, so the time ID is
      // named there instead of a variable.
      nameFailure(r, s,
                  status == ReaderStatus::kNotAligned && main->interval.kind == 'o' ? &s->idName : &s->nameVariable);
      timesOfFailure(r, s, status);
      return result | status;
    }
  }
  // The outer reader takes on the main source's group. The period numbers, time IDs and dates are
  // shared pointers, not copies: they remain the main sub-reader's, and a change made through one
  // reader shows in the other.
  r->rows = main->rows;
  r->duplicates = main->duplicates;
  r->gaps = main->gaps;
  r->firstObs = main->firstObs;
  r->lastObs = main->lastObs;
  r->firstTime = main->firstTime;
  r->lastTime = main->lastTime;
  r->firstPeriod = main->firstPeriod;
  r->lastPeriod = main->lastPeriod;
  r->startOffset = main->startOffset;
  r->endOffset = main->endOffset;
  r->periodNumbers = main->periodNumbers;
  r->idValue = main->idValue;
  r->timeIds = main->timeIds;
  r->timeIdCapacity = main->timeIdCapacity;
  r->periods = main->periods;
  r->dates = main->dates;
  r->datesCapacity = main->datesCapacity;
  r->raw.buffer = r->series.buffer = nullptr;
  r->raw.capacity = r->series.capacity = 0;
  for (int32_t v = 0; v < r->varCount; ++v) {
    VariableRecord& rec = r->vars[v];
    // The group's statistics were worked out in the owner's copy of the record, so they are
    // carried back to the outer one, where callers look by outer index.
    const VariableRecord& own = rec.owner->vars[rec.ownerPosition];
    rec.missingCount = own.missingCount;
    rec.usableCount = own.usableCount;
    rec.firstIndex = own.firstIndex;
    rec.lastIndex = own.lastIndex;
    rec.firstDate = own.firstDate;
    rec.lastDate = own.lastDate;
  }
  return result;
}

bool sameTimes(const SeriesReader* s, const SeriesReader* main) {
  return s->firstTime == main->firstTime && s->lastTime == main->lastTime && s->rows == main->rows;
}

// Reads record p of a sub-reader's raw series file directly, keeping the file's position.
ReaderStatus readRawDirect(SeriesReader* s, int32_t p, double* buffer) {
  int64_t position = 0;
  if (hostStreamTell(s->rawFile, &position) != 0) return ReaderStatus::kUtilityFile;
  ScratchReadStatus status = scratchReadRow(s->rawFile, p, s->rows, buffer);
  // The position is restored even after a failed read, so that sequential reading of the file can
  // go on from where it stood.
  if (hostStreamSeek(s->rawFile, position) != 0) return ReaderStatus::kUtilityFile;
  return status != ScratchReadStatus::kDone ? ReaderStatus::kUtilityFile : ReaderStatus::kDone;
}

ReaderStatus mRawSeries(SeriesReader* r, int32_t index, double* buffer) {
  if (index < 0 || index >= r->varCount) return ReaderStatus::kBadArgument;
  VariableRecord& rec = r->vars[index];
  SeriesReader* s = rec.owner;
  SeriesReader* main = sub(r, 0);
  ReaderStatus status;
  // With equal end times and row counts the sub-reader's own routine serves. The second path takes
  // sources whose times differ but whose rows fall in the same periods, such as the 1st against
  // the 15th of each month with a monthly interval. Otherwise raw rows cannot be paired.
  if (sameTimes(s, main)) status = ztsRawSeries(s, rec.ownerPosition, buffer);
  else if (s->merge.aligned) status = readRawDirect(s, rec.ownerPosition, buffer);
  else status = ReaderStatus::kNotAligned;
  if (status != ReaderStatus::kDone) nameFailure(r, s, &rec.name);
  return status;
}

ReaderStatus mRawSeriesRef(SeriesReader* r, int32_t index, double** out) {
  if (index < 0 || index >= r->varCount) return ReaderStatus::kBadArgument;
  VariableRecord& rec = r->vars[index];
  SeriesReader* s = rec.owner;
  SeriesReader* main = sub(r, 0);
  ReaderStatus status;
  if (sameTimes(s, main)) {
    status = ztsRawSeriesRef(s, rec.ownerPosition, out);
  } else if (s->merge.aligned) {
    // This buffer serves every variable that takes this path, so a pointer handed out earlier
    // shows the new series after the next such call. It is allocated again only when missing or
    // too short for the group.
    if (!r->raw.buffer || r->raw.length < main->rows) {
      r->raw.buffer = static_cast<double*>(hostPoolAlloc(r->pool, static_cast<int64_t>(std::max(main->rows, 1)) * 8, kPoolFlagsZero));
      r->raw.length = main->rows;
    }
    if (!r->raw.buffer) status = ReaderStatus::kNoMemory;
    else {
      status = readRawDirect(s, rec.ownerPosition, r->raw.buffer);
      *out = r->raw.buffer;
    }
  } else {
    status = ReaderStatus::kNotAligned;
  }
  if (status != ReaderStatus::kDone) nameFailure(r, s, &rec.name);
  return status;
}

ReaderStatus mSeriesVector(SeriesReader* r, int32_t accCode, int32_t fillCode, double fillValue, int32_t zeroMode,
                           int32_t index, int32_t trimMode) {
  if (index < 0 || index >= r->varCount) return ReaderStatus::kBadArgument;
  VariableRecord& rec = r->vars[index];
  SeriesReader* s = rec.owner;
  // The settings are kept in the outer record because placeOnGrid has to apply them again, to the
  // periods that only the main grid has.
  rec.replaceCode = fillCode;
  rec.replaceValue = fillValue;
  rec.zeroMode = zeroMode;
  rec.fillTrimMode = trimMode;
  // At -1 mReadGroup read no new rows for this source, so its series is not built again. The
  // settings stored above still count when the series is placed on the main grid.
  if (s->currentMatch < 0) return ReaderStatus::kDone;
  ReaderStatus status = ztsSeriesVector(s, accCode, fillCode, fillValue, zeroMode, rec.ownerPosition, trimMode);
  if (status != ReaderStatus::kDone) nameFailure(r, s, &rec.name);
  // The outer series length follows the main source only; a further source's length would not fit
  // the main grid.
  if (s == sub(r, 0)) r->series.length = s->series.length;
  return status;
}

bool sameGrid(const SeriesReader* s, const SeriesReader* main) {
  return s->firstPeriod == main->firstPeriod && s->lastPeriod == main->lastPeriod && s->periods == main->periods;
}

// Places variable i of a further source on the main's grid.
ReaderStatus placeOnGrid(SeriesReader* r, VariableRecord& rec, double* buffer) {
  SeriesReader* s = rec.owner;
  SeriesReader* main = sub(r, 0);
  const MergeInfo& m = s->merge;
  int32_t length = s->periods - m.outside;
  if (!m.overlap || length < 1) return ReaderStatus::kNotAligned;
  // Everything starts as missing, so periods the source does not cover need no handling of their
  // own.
  for (int32_t i = 0; i < main->periods; ++i) buffer[i] = kMissing;
  int64_t position = 0;
  if (hostStreamTell(s->seriesFile, &position) != 0) return ReaderStatus::kUtilityFile;
  // The series file holds one run of s->periods doubles for each variable. For ownerPosition 1, 12
  // periods and leadSkip 2, the reading starts at (12 + 2) * 8 = 112 bytes.
  int64_t offset = (static_cast<int64_t>(rec.ownerPosition) * s->periods + m.leadSkip) * 8;
  // The second bound keeps leadPad + count within the main grid, so the read cannot run past the
  // end of the buffer.
  int32_t count = std::min(length, main->periods - m.leadPad);
  bool ok = count > 0 && hostStreamSeek(s->seriesFile, offset) == 0 &&
            hostStreamRead(s->seriesFile, buffer + m.leadPad, static_cast<int64_t>(count) * 8) == 0;
  if (hostStreamSeek(s->seriesFile, position) != 0 || !ok) return ReaderStatus::kUtilityFile;
  // Zeros are treated before the fill, so that those turned to missing can be filled, and once
  // more after it, since the fill itself can bring in zeros, for instance with a replacement value
  // of 0.
  if (rec.zeroMode != 0) ztsZeroToMissing(buffer, main->periods, rec.zeroMode);
  ReaderStatus status = ztsFillMissingFor(buffer, main->periods, rec.replaceCode, rec.replaceValue, rec.fillTrimMode);
  if (readerFillFailed(status)) return status;
  if (rec.zeroMode != 0) ztsZeroToMissing(buffer, main->periods, rec.zeroMode);
  // Runs after the fill, which could otherwise put values back into the horizon. With 12 periods
  // and an endOffset of -3, positions 9, 10 and 11 become missing; the check on i covers an offset
  // larger than the whole grid.
  if (finite(main->horizonStart.value) && rec.role == kRoleForecast && main->endOffset < 0) {
    for (int32_t i = main->periods + main->endOffset; i < main->periods; ++i)
      if (i >= 0) buffer[i] = kMissing;
  }
  return ReaderStatus::kDone;
}

ReaderStatus mReadSeries(SeriesReader* r, int32_t index, double* buffer) {
  if (index < 0 || index >= r->varCount) return ReaderStatus::kBadArgument;
  VariableRecord& rec = r->vars[index];
  SeriesReader* s = rec.owner;
  // Only a source on exactly the main grid is read straight through; the others are shifted into
  // place. The buffer must hold main->periods values.
  ReaderStatus status =
      sameGrid(s, sub(r, 0)) ? ztsReadSeries(s, rec.ownerPosition, buffer) : placeOnGrid(r, rec, buffer);
  if (status != ReaderStatus::kDone) nameFailure(r, s, &rec.name);
  return status;
}

ReaderStatus mGetAccVarPtr(SeriesReader* r, int32_t index, double** out) {
  if (index < 0 || index >= r->varCount) return ReaderStatus::kBadArgument;
  VariableRecord& rec = r->vars[index];
  SeriesReader* s = rec.owner;
  SeriesReader* main = sub(r, 0);
  if (sameGrid(s, main)) return ztsGetAccVarPtr(s, rec.ownerPosition, out);
  // One work array serves all variables that need placing, so the pointer handed out is good only
  // until the next such call. On failure *out is left as it was.
  if (!r->work || r->workSize < main->periods) {
    r->work = static_cast<double*>(hostPoolAlloc(r->pool, static_cast<int64_t>(std::max(main->periods, 1)) * 8, kPoolFlagsZero));
    if (!r->work) return ReaderStatus::kNoMemory;
    r->workSize = main->periods;
  }
  ReaderStatus status = placeOnGrid(r, rec, r->work);
  if (status != ReaderStatus::kDone) nameFailure(r, s, &rec.name);
  else *out = r->work;
  return status;
}

// The outer list holds the variables of all sources, so one search over it is enough; the data set
// tells apart equal numbers from different sources.
int32_t mFindVariable(SeriesReader* r, int32_t count, void* dataSet, int32_t varNumber, int32_t role) {
  return ztsFindVariable(r, count, dataSet, varNumber, role);
}

}  // namespace

// Turns the reader into a multi-source one with n + 1 sub-readers. The pool must be set
// beforehand, as the table, the context and the sub-readers all come from it.
ReaderStatus ztsMultiReaderCreate(SeriesReader* reader, const DataSetRecord* main, int32_t n,
                                  const DataSetRecord* const* further) {
  struct Block {
    SeriesReaderOps ops;
    MultiReaderContext context;
  };
  // Table and context share one block, so the context that entry 0 points to lasts exactly as long
  // as the table.
  auto* block = static_cast<Block*>(hostPoolAlloc(reader->pool, sizeof(Block), kPoolFlagsZero));
  if (!block) return ReaderStatus::kNoMemory;
  // Start from the single-source table for defaults, then put the multi-source operations in.
  if (ztsSingleReaderCreate(reader, main) != ReaderStatus::kDone) return ReaderStatus::kNoMemory;
  // The default table is copied before it is freed. Operations not replaced below therefore keep
  // their single-source version and work on the outer reader alone.
  std::memcpy(&block->ops, reader->ops, sizeof(SeriesReaderOps));
  hostPoolFree(reader->pool, reader->ops, -1);
  reader->ops = &block->ops;
  block->ops.entries[0] = &block->context;
  ztsSetOp<kOpSetup>(&block->ops, &mSetup);
  ztsSetOp<kOpRewind>(&block->ops, &mRewind);
  ztsSetOp<kOpSetLists>(&block->ops, &mSetLists);
  ztsSetOp<kOpSetIdVariable>(&block->ops, &mSetIdVariable);
  ztsSetOp<kOpSetMissingFill>(&block->ops, &mSetMissingFill);
  ztsSetOp<kOpSetStart>(&block->ops, &mSetStart);
  ztsSetOp<kOpSetEnd>(&block->ops, &mSetEnd);
  ztsSetOp<kOpSetHorizonStart>(&block->ops, &mSetHorizonStart);
  ztsSetOp<kOpSetInterval>(&block->ops, &mSetInterval);
  ztsSetOp<kOpSetAlign>(&block->ops, &mSetAlign);
  ztsSetOp<kOpSetAccumulate>(&block->ops, &mSetAccumulate);
  ztsSetOp<kOpExtendDates>(&block->ops, &mExtendDates);
  ztsSetOp<kOpRawSeries>(&block->ops, &mRawSeries);
  ztsSetOp<kOpRawSeriesRef>(&block->ops, &mRawSeriesRef);
  ztsSetOp<kOpSeriesVector>(&block->ops, &mSeriesVector);
  ztsSetOp<kOpReadSeries>(&block->ops, &mReadSeries);
  ztsSetOp<kOpGetAccVarPtr>(&block->ops, &mGetAccVarPtr);
  ztsSetOp<kOpNextGroup>(&block->ops, &mNextGroup);
  ztsSetOp<kOpReadGroup>(&block->ops, &mReadGroup);
  ztsSetOp<kOpEndGroup>(&block->ops, &mEndGroup);
  ztsSetOp<kOpIsIdVariable>(&block->ops, &mIsIdVariable);
  ztsSetOp<kOpFindVariable>(&block->ops, &mFindVariable);
  ztsSetOp<kOpAddVariable>(&block->ops, &mAddVariable);
  ztsSetOp<kOpIsByVariable>(&block->ops, &mIsByVariable);
  ztsSetOp<kOpSetSeriesCount>(&block->ops, &mSetSeriesCount);
  ztsSetOp<kOpSetIdFormat>(&block->ops, &mSetIdFormat);
  ztsSetOp<kOpSetZeroMiss>(&block->ops, &mSetZeroMiss);
  ztsSetOp<kOpSetTrimMissing>(&block->ops, &mSetTrimMissing);
  ztsSetOp<kOpCopyByVariables>(&block->ops, &mCopyByVariables);
  ztsSetOp<kOpMatchGroup>(&block->ops, &mMatchGroup);
  ztsSetOp<kOpSetSeasonLength>(&block->ops, &mSetSeasonLength);
  block->context.reader = reader;
  auto* subs = static_cast<SeriesReader*>(
      hostPoolAlloc(reader->pool, static_cast<int64_t>(n + 1) * sizeof(SeriesReader), kPoolFlagsZero));
  if (!subs) return ReaderStatus::kNoMemory;
  block->context.subs = subs;
  block->context.subCount = n + 1;
  block->context.furtherCount = n;
  // Position 0 is the main source and further source i - 1 goes to position i: for n = 2 the three
  // sub-readers take main, further[0] and further[1]. The pool is set first, because creating a
  // reader draws on it.
  for (int32_t i = 0; i <= n; ++i) {
    subs[i].pool = reader->pool;
    // A source without its table would be called through a null one at the first setting.
    if (ztsSingleReaderCreate(&subs[i], i == 0 ? main : further[i - 1]) != ReaderStatus::kDone)
      return ReaderStatus::kNoMemory;
    subs[i].sparseWarnOnly = i > 0 ? 1 : 0;
  }
  return ReaderStatus::kDone;
}

}  // namespace qtx
