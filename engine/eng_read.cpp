// The BY-group read: the group's rows, the time axis extended by the lead, the series of
// every variable built by its statement's settings and trimmed, with every reader status
// judged: a soft one is a message the filter may silence, a hard one skips the group.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include "calendar/event.h"
#include "calendar/interval.h"
#include "engine/eng_state.h"
#include "engine/output/eng_print.h"
#include "host/dataset.h"
#include "host/util/strings.h"
#include "numeric/basics.h"
#include "numeric/transform.h"
#include "message_refs.h"

namespace qtx {
namespace {

constexpr ReaderStatus kHardBits = ReaderStatus::kUtilityFile | ReaderStatus::kMissingId | ReaderStatus::kIdOutOfRange |
                                   ReaderStatus::kPeriodRange | ReaderStatus::kIndexFailed | ReaderStatus::kFutureDate;

// The reader's message for a status; a status it has no message for still gets one (an
// error), so that no group is skipped without a word.
void statusMessage(EngineRunState* run, ReaderStatus status) {
  if (ztsStatusMessage(&run->reader, status) == ReaderMessageClass::kNone)
    hostMessageIssue(MSG762_GROUP_CANNOT_READ_SERIES_READER, readerStatusCode(status));
}

// A soft status, and any status of the group's read: the filter decides whether its message
// is shown, and only a message shown is counted.
void softStatus(EngineRunState* run, ReaderStatus status) {
  if (engMessagesCount(run, -1, 2, 1) == 1) statusMessage(run, status);
}

// A status that ends the read of the group after it was read: always told, and counted.
void hardMessage(EngineRunState* run, ReaderStatus status) { statusMessage(run, status); }

// kDone go on; out of memory or unreadable end the read.
GroupReadStatus judge(EngineRunState* run, ReaderStatus status) {
  if (status == ReaderStatus::kDone) return GroupReadStatus::kDone;
  if (readerHas(status, ReaderStatus::kNoMemory)) {
    (void)ztsStatusMessage(&run->reader, status);  // the step ends out of memory
    return GroupReadStatus::kNoMemory;
  }
  if (readerHas(status, kHardBits)) {
    hardMessage(run, status);
    return GroupReadStatus::kUnreadable;
  }
  softStatus(run, status);
  return GroupReadStatus::kDone;
}

template <class Stmt>
void buildSeries(EngineRunState* run, Stmt* stmts, int32_t count, int32_t index, ReaderStatus* last,
                 int32_t zeroOf(const Stmt&), int32_t trimOf(const Stmt&)) {
  for (int32_t i = 0; i < count; ++i) {
    const Stmt& st = stmts[i];
    for (int32_t k = 0; k < st.variableCount; ++k) {
      if (st.first + k != run->variableTable + index) continue;
      *last = ztsCall<kOpSeriesVector>(&run->reader, st.accumulate.code, st.missing.code, st.missing.value, zeroOf(st),
                                       index, trimOf(st));
      break;
    }
  }
}

template <class Stmt>
int32_t zeroBlock(const Stmt& st) { return st.zeroMiss.code; }
template <class Stmt>
int32_t zeroPlain(const Stmt& st) { return st.zeroMiss; }
// SETMISSING= fills what TRIMMISSING= keeps; ADJUST and EXTERNAL series are not trimmed.
template <class Stmt>
int32_t trimBlock(const Stmt& st) {
  return st.trim.code;
}
template <class Stmt>
int32_t trimNone(const Stmt&) {
  return 0;
}

template <class Stmt>
GroupReadStatus trimAll(EngineRunState* run, Stmt* stmts, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    for (int32_t k = 0; k < stmts[i].variableCount; ++k)
      if (GroupReadStatus r = judge(run, ztsTrimMissing(&run->reader, &stmts[i].first[k], stmts[i].trim.code));
          r != GroupReadStatus::kDone)
        return r;
  return GroupReadStatus::kDone;
}

// Values a further data set holds past the last period of DATA= are not read (its inputs are
// extended over the lead as without them): told once a group, naming the data set and periods
// as the tables show the time ID.
void tellDroppedTail(EngineRunState* run) {
  SeriesReader* reader = &run->reader;
  for (int32_t i = 1; i <= ztsFurtherCount(reader); ++i) {
    ZtsDroppedTail tail;
    if (!ztsFurtherTail(reader, i, &tail)) continue;
    engIssue(run, MSG762_DATA_SET_HOLDS_VALUES_PERIODS, tail.library, tail.memberLength, tail.member, tail.periods,
             tail.first, tail.last);
  }
}

// A custom interval whose data set ends inside the lead: the group forecasts the leads it
// covers (the driver gives the run its lead back after the group), told with those it does not.
// Its series have no full forecast: each counts as failed (_STATUS_ 3000 when its model
// forecast the covered leads).
bool coveredLeads(EngineRunState* run) {
  SeriesReader* reader = &run->reader;
  const TimeInterval interval = ztsInterval(reader);
  const int32_t reached = reader->futureReached;
  if (interval.code != kIntCustom || !numIsNonFinite(reader->horizonStart.value) || reached < 1 ||
      reached >= run->leadCount)
    return false;
  if (ztsCall<kOpExtendDates>(reader, reached) != ReaderStatus::kDone) return false;
  char name[64];
  int32_t size = static_cast<int32_t>(sizeof name);
  if (zintName(name, &size, &interval) != 0) std::snprintf(name, sizeof name, "of the time ID");
  engIssue(run, MSG762_CUSTOM_INTERVAL_NO_PERIODS_PAST, name, reached, reached + 1, run->leadCount, reached);
  run->leadCount = reached;
  run->leadCut = 1;
  if (run->output) run->output->lead = reached;
  return true;
}

// Dates past 31 December 9999 have five-digit years, which neither the data sets' dates
// (yyyy-mm-dd) nor the time ID's display format can hold: a group whose lead would reach them
// is refused, naming the first such date and the lead that stays within the year 9999.
bool leadWithinYear9999(EngineRunState* run) {
  constexpr double kLastDay = 2936549;  // 31 December 9999
  SeriesReader* reader = &run->reader;
  const TimeInterval interval = ztsInterval(reader);
  if (interval.kind != kKindDate && interval.kind != kKindDatetime) return true;
  const double perDay = interval.kind == kKindDatetime ? 86400.0 : 1.0;
  const double first = ztsFirstDate(reader);
  const int32_t periods = ztsPeriodCount(reader);
  if (numIsNonFinite(first) || periods < 1) return true;
  auto at = [&](int64_t k) { return zintnx2(&interval, first, static_cast<double>(k)); };
  const double end = at(int64_t{periods} + run->leadCount - 1);
  if (numIsNonFinite(end) || std::floor(end / perDay) <= kLastDay) return true;
  // The first period past the year 9999, and the lead before it.
  int64_t lo = periods - 1, hi = int64_t{periods} + run->leadCount - 1;  // at(lo) may lie within, at(hi) does not
  if (!numIsNonFinite(at(lo)) && std::floor(at(lo) / perDay) > kLastDay) lo = -1;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    const double t = at(mid);
    if (!numIsNonFinite(t) && std::floor(t / perDay) <= kLastDay) lo = mid;
    else hi = mid;
  }
  char text[40];
  int32_t length = 0;
  const double day = std::floor(at(hi) / perDay);
  if (evtTimeText(day, kTimeDate, text, &length) != EventTextStatus::kDone) std::snprintf(text, sizeof text, ".");
  const int64_t within = std::max<int64_t>(lo - (periods - 1), 0);
  engIssue(run, MSG762_FORECASTS_SERIES_WOULD_REACH_PAST, text, static_cast<int32_t>(within));
  return false;
}

}  // namespace

GroupReadStatus engReadGroup(EngineRunState* run) {
  SeriesReader* reader = &run->reader;
  if (ReaderStatus status = ztsCall<kOpReadGroup>(reader); status != ReaderStatus::kDone) {
    if (status == ReaderStatus::kFewPeriods) {
      // Fewer than two periods: told, and the group is read on so that its series get their
      // rows (actual values, missing forecasts, a failed status) like any failed series; the
      // reader's own wording ("is not used") would hide those rows.
      if (engMessagesCount(run, -1, 2, 1) == 1) hostMessageIssue(882, 1002, " Its series get missing forecasts.");
    } else if (readerHas(status, ReaderStatus::kNoMemory)) {
      hardMessage(run, status);
      return GroupReadStatus::kUnreadable;
    } else {
      // What is wrong with the group's data (repeated or unsorted time IDs, ...): a message of
      // the data preparation that ERRORCONTROL= may hold back; the group is skipped either way.
      softStatus(run, status);
      return GroupReadStatus::kUnreadable;
    }
  }
  tellDroppedTail(run);
  {
    // What the step keeps for a series grows with the group's periods and the lead: a group
    // that would pass the budget is refused before the lead's dates or any series is allocated.
    const double periods = static_cast<double>(ztsPeriodCount(reader)) + run->leadCount;
    const double bytes = periods * kEngineBytesPerPeriod;
    if (bytes > kPeriodMemoryBudget) {
      engIssue(run, MSG762_GROUP_SPANS_PERIODS_LEAD_FORECASTING, static_cast<int32_t>(std::min(periods, kInt32MaxDouble)),
               static_cast<int32_t>(std::min(std::ceil(bytes / 1048576), kInt32MaxDouble)),
               static_cast<int32_t>(kPeriodMemoryBudget / 1048576));
      return GroupReadStatus::kUnreadable;
    }
  }
  ReaderStatus extended = ztsCall<kOpExtendDates>(reader, run->leadCount);
  if (extended == ReaderStatus::kFutureDate && coveredLeads(run)) extended = ReaderStatus::kDone;
  if (ReaderStatus status = extended; status != ReaderStatus::kDone) {
    // Lead periods the time axis cannot hold end the read of the group, told once.
    if (readerHas(status, ReaderStatus::kNoMemory)) return judge(run, status);
    hardMessage(run, status);
    return GroupReadStatus::kUnreadable;
  }
  if (!leadWithinYear9999(run)) return GroupReadStatus::kUnreadable;
  for (int32_t index = 0; index < run->registeredCount; ++index) {
    ReaderStatus last = ReaderStatus::kDone;
    switch (run->variableTable[index].role) {
      case kRoleForecast:
        buildSeries<ForecastStmt>(run, run->forecastStmts, run->forecastStmtCount, index, &last, zeroBlock, trimBlock);
        break;
      case kRoleInput:
        buildSeries<InputStmt>(run, run->inputStmts, run->inputStmtCount, index, &last, zeroBlock, trimBlock);
        break;
      case kRoleAdjust:
        buildSeries<AdjustStmt>(run, run->adjustStmts, run->adjustStmtCount, index, &last, zeroPlain, trimNone);
        break;
      case kRoleStochastic:
        buildSeries<StochasticStmt>(run, run->stochasticStmts, run->stochasticStmtCount, index, &last, zeroBlock,
                                    trimBlock);
        break;
      case kRoleControl:
        buildSeries<ControlStmt>(run, run->controlStmts, run->controlStmtCount, index, &last, zeroBlock, trimBlock);
        break;
      case kRoleExternal:
        buildSeries<ExternalStmt>(run, run->externalStmts, run->externalStmtCount, index, &last, zeroPlain, trimNone);
        break;
      default: continue;
    }
    if (GroupReadStatus r = judge(run, last); r != GroupReadStatus::kDone) return r;
  }
  if (GroupReadStatus r = trimAll(run, run->forecastStmts, run->forecastStmtCount); r != GroupReadStatus::kDone)
    return r;
  if (GroupReadStatus r = trimAll(run, run->controlStmts, run->controlStmtCount); r != GroupReadStatus::kDone) return r;
  if (GroupReadStatus r = trimAll(run, run->stochasticStmts, run->stochasticStmtCount); r != GroupReadStatus::kDone)
    return r;
  if (GroupReadStatus r = trimAll(run, run->inputStmts, run->inputStmtCount); r != GroupReadStatus::kDone) return r;
  if (!run->normalWeightTable) {
    auto* table = static_cast<double*>(hostPoolAlloc(run->readerPool, 808, kPoolFlagsWork));
    if (!table) return GroupReadStatus::kNoMemory;
    xformNormalWeights(100, 10, table);
    run->normalWeightTable = table;
  }
  for (int32_t i = 0; i < run->forecastStmtCount; ++i) {
    const ForecastStmt& st = run->forecastStmts[i];
    run->seriesCount += st.variableCount;
    for (int32_t k = 0; k < st.variableCount; ++k)
      for (int32_t& indicator : st.first[k].indicators) indicator = 0;
  }
  engGroupSeriesRange(run);
  return GroupReadStatus::kDone;
}

}  // namespace qtx
