/*
 * Checks how event names become key times, and how definitions become regressor columns over a
 * time index. keyTimes() resolves a key without the registry, column() builds the values of a
 * named definition, and other tests call the lookup, request and combine functions directly.
 * Definitions live in the registry that the fixture creates before the test body, so later steps
 * of a test see what earlier steps made. Attributes therefore have to be set before column() is
 * called for that name, and a test uses a new name when it wants a fresh definition.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <tuple>
#include <vector>

#include "calendar/event.h"
#include "calendar/event_util.h"
#include "calendar/interval.h"
#include "numeric/basics.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

// The year comes first here, while calDateFromMdy takes month, day, year. A swapped pair would
// still compile, since they are plain ints.
double ymd(int y, int m, int d) { return calDateFromMdy(m, d, y); }

// Builds an index from a NUL-terminated interval name, with -1 passed in place of its length. A
// failed parse is reported with EXPECT because gtest's ASSERT macros cannot be used in a function
// that returns a value.
SeriesTimeIndex series(const char* interval, double start, int64_t count, int32_t seasonLength = 0) {
  SeriesTimeIndex s{};
  EXPECT_EQ(zintParse(interval, -1, &s.interval), 0) << interval;
  s.start = start;
  s.count = count;
  s.seasonLength = seasonLength;
  return s;
}

// Gives a test its registry, allocated from the session's pool, and helpers that return results as
// vectors so that they can be compared whole.
class Events : public test::SessionTest {
 protected:
  EventRegistry* registry = nullptr;
  void SetUp() override { registry = evtRegistryCreate(host.pool()); }

  // Resolves a key in two steps: first as a season keyword, then, if that gives 0, through the
  // general key lookup. The shape is taken by value, so whatever evtKeyTimes does through its
  // address cannot change the caller's shape between two calls.
  std::vector<double> keyTimes(const char* key, const SeriesTimeIndex& s, EventShape shape, int32_t* kind) {
    int32_t code = 0;
    int32_t length = static_cast<int32_t>(std::strlen(key));
    EventStatus status = EventStatus::kDone;
    int32_t count = 0;
    // The call writes the interval code into the same variable that then receives its return
    // value. The return value wins, and the interval code is dropped on purpose since the key
    // times need the key's code alone.
    code = evtKeywordCode(key, length, &code);
    if (code == 0) {
      EventKeyName k{};
      k.length = static_cast<int16_t>(length);
      // Key names are blank-padded to 32 characters with their length kept beside them, so a key
      // passed here must not be longer than 32.
      std::memset(k.text, ' ', 32);
      std::memcpy(k.text, key, static_cast<size_t>(length));
      code = evtKeyCode(&k);
    }
    double* list = evtKeyTimes(code, &shape, &s, &count, kind, host.pool(), &status);
    EXPECT_EQ(status, EventStatus::kDone) << key;
    // A null list and a count of 0 both come back as an empty vector; the status check above is
    // what separates "no times" from a failure.
    return list ? std::vector<double>(list, list + count) : std::vector<double>{};
  }

  // The column of a definition made by the caller, with its defaults completed.
  std::vector<double> column(const char* name, const SeriesTimeIndex& s, EventStatus* status = nullptr) {
    // Collects the status locally so that it can go two ways: a caller that passes a pointer
    // judges the status itself, as the cycle tests do, and without one anything but kDone fails
    // the test.
    EventStatus st = EventStatus::kDone;
    (void)evtApplyDefaults(registry, name);  // a predefined name is made with the regressor
    HostPool* pool = host.pool();
    EventRegressor* r = evtMakeRegressor(name, registry, &s, &pool, &st);
    if (status) *status = st;
    else EXPECT_EQ(st, EventStatus::kDone) << name;
    return r ? std::vector<double>(r->values, r->values + r->count) : std::vector<double>{};
  }

  // Defines an event with one timing value. The kind decides how that number is read: with
  // kTimeObs, 5 is the fifth observation, not a date.
  void simple(const char* name, double at, int32_t kind) {
    EXPECT_EQ(evtCreateSimple(registry, nullptr, name, &at, 1, kind, nullptr), EventStatus::kDone);
  }
};

// The shape of a single period. The effective durations count the event's own period, so 1 and 1
// mean nothing before or after it, and an effAfter of 3 means two further periods.
EventShape pointShape() {
  EventShape shape{};
  shape.effType = kEventPoint;
  shape.effBefore = shape.effAfter = 1;
  return shape;
}

// Key times are not simply the dates inside the series: a date outside it is kept when the event's
// duration or shift carries it in, and a date inside is dropped when the shift carries it out.
TEST_F(Events, SeasonalAndHolidayKeyTimes) {
  int32_t kind = 0;
  SeriesTimeIndex monthly = series("MONTH", ymd(2000, 1, 1), 24);
  EventShape shape = pointShape();
  zintParse("MONTH", -1, &shape.effPulse);
  EXPECT_EQ(keyTimes("MARCH", monthly, shape, &kind), (std::vector<double>{ymd(2000, 3, 1), ymd(2001, 3, 1)}));
  EXPECT_EQ(kind, kTimeDate);
  // December with two periods after: the December before the series reaches into it; a
  // shift of 2 drops the last one.
  shape.effAfter = 3;
  EXPECT_EQ(keyTimes("DECEMBER", monthly, shape, &kind),
            (std::vector<double>{ymd(1999, 12, 1), ymd(2000, 12, 1), ymd(2001, 12, 1)}));
  // With the shift, December 2001 starts in February 2002, past the last month of the series,
  // while December 1999 now covers February to April 2000 and stays.
  shape.effShift = 2;
  EXPECT_EQ(keyTimes("DECEMBER", monthly, shape, &kind), (std::vector<double>{ymd(1999, 12, 1), ymd(2000, 12, 1)}));

  EventShape day = pointShape();
  zintParse("DAY", -1, &day.effPulse);
  day.effAfter = 3;
  // The series starts two days after Christmas. Three days from December 25 reach December 27, its
  // first day, so the date counts; with one day it ends too early and the list is empty.
  SeriesTimeIndex daily = series("DAY", ymd(2000, 12, 27), 30);
  EXPECT_EQ(keyTimes("CHRISTMAS", daily, day, &kind), (std::vector<double>{ymd(2000, 12, 25)}));
  day.effAfter = 1;
  EXPECT_TRUE(keyTimes("CHRISTMAS", daily, day, &kind).empty());

  SeriesTimeIndex span = series("MONTH", ymd(2003, 1, 1), 36);
  // Week 1 here is the Monday-based week that holds January 4, so it may start in the year before.
  // January 4, 2004 is a Sunday, which puts that start on December 29, 2003.
  EXPECT_EQ(keyTimes("WEEKV_1", span, pointShape(), &kind),
            (std::vector<double>{ymd(2002, 12, 30), ymd(2003, 12, 29), ymd(2005, 1, 3)}));

  // Weekday names give every such day of the span aligned to whole weeks.
  SeriesTimeIndex week = series("DAY", ymd(2000, 1, 1), 10);
  // January 1, 2000 is a Saturday, so the Monday of its week is December 27, before the series;
  // the tenth day, January 10, is itself a Monday.
  EXPECT_EQ(keyTimes("MONDAY", week, pointShape(), &kind),
            (std::vector<double>{ymd(1999, 12, 27), ymd(2000, 1, 3), ymd(2000, 1, 10)}));
  EXPECT_EQ(keyTimes("TENDAY_3", monthly, pointShape(), &kind).front(), ymd(2000, 1, 21));
  EXPECT_EQ(keyTimes("SEMIMONTH_2", monthly, pointShape(), &kind).front(), ymd(2000, 1, 16));
  // In a 4-4-5 pattern the third month starts after eight weeks: January 3, 2000 plus 56 days is
  // February 28.
  EXPECT_EQ(keyTimes("R445MON_3", monthly, pointShape(), &kind).front(), ymd(2000, 2, 28));

  // Observation positions on an OBS series.
  SeriesTimeIndex obs = series("OBS", 1, 30, 12);
  // The season length of 12 sets the step between positions: 3, 15, 27, and the next, 39, lies
  // past the 30 observations.
  EXPECT_EQ(keyTimes("OBS_3", obs, pointShape(), &kind), (std::vector<double>{3, 15, 27}));
  EXPECT_EQ(kind, kTimeObs);
  EventStatus status = EventStatus::kDone;
  int32_t count = 0;
  EventShape p = pointShape();
  // Code 24 is CHRISTMAS. A calendar date has no position on an observation series, and this is
  // reported by a status of its own rather than by an empty list with kDone.
  EXPECT_EQ(evtKeyTimes(24, &p, &obs, &count, &kind, host.pool(), &status), nullptr);
  EXPECT_EQ(status, EventStatus::kNothingToPlace);
}

// The key times pass a failing season cycle of a range's interval on as "unknown key": every
// range's interval (clock units as datetimes) must have a cycle for its names to have times.
TEST(EventRanges, EverySeasonalDummyIntervalHasASeasonCycle) {
  for (const evtutil::SeasonKeywordRange& r : evtutil::kSeasonRanges) {
    TimeInterval dummy{}, season{};
    zintFromCode(r.intervalCode, &dummy);
    if (r.intervalCode == kIntSecond || r.intervalCode == kIntMinute || r.intervalCode == kIntHour)
      dummy.kind = kKindDatetime;
    int32_t length = 0;
    EXPECT_EQ(zintSeasonCycle(&dummy, 0.0, &season, &length), SeasonStatus::kDone) << r.start;
    // A cycle of length 1 would put all periods in the same season, leaving the numbered names
    // nothing to tell apart.
    EXPECT_GT(length, 1) << r.start;
  }
}

// Pins the numeric codes, whose last two digits are the season within the cycle: JANUARY ends in
// 01, HOUR_5 in 05 and OBS_3 in 03. The interval code comes back separately through the pointer.
TEST_F(Events, KeywordCodes) {
  int32_t intervalCode = 0;
  EXPECT_EQ(evtKeywordCode("JANUARY", 7, &intervalCode), 1201);
  EXPECT_EQ(intervalCode, kIntMonth);
  EXPECT_EQ(evtKeywordCode("HOUR_5", 6, &intervalCode), 2405);
  EXPECT_EQ(evtKeywordCode("OBS_3", 5, &intervalCode), 103);
  EXPECT_EQ(intervalCode, kIntObs);
  // Exactly the key's characters are read: a digit just past the key does not count.
  EXPECT_EQ(evtKeywordCode("OBS_3" "7", 5, &intervalCode), 103);
  // A prefix without a number is no keyword, and neither is MONTH_3, although other intervals take
  // that form: months go by their names.
  EXPECT_EQ(evtKeywordCode("OBS_", 4, &intervalCode), 0);
  EXPECT_EQ(evtKeywordCode("MONTH_3", 7, &intervalCode), 0);
  int32_t week = 0, year = 0;
  EXPECT_EQ(evtWeekNumber(ymd(2017, 1, 1), 1, &week, &year, 0), EventStatus::kDone);  // a Sunday
  EXPECT_EQ(week, 1);
  EXPECT_EQ(evtWeekNumber(ymd(2018, 1, 1), 1, &week, &year, 1), EventStatus::kDone);  // a Monday
  // The year returned belongs to the week, not to the date, so January 1, 2018 can be counted in
  // 2017.
  EXPECT_EQ(year, 2017);
}

// The series runs from January to October 2000. Observations count from 1 and vector indices from
// 0, so an event at 5 shows up at index 4.
TEST_F(Events, ShapesOnAMonthlySeries) {
  SeriesTimeIndex s = series("MONTH", ymd(2000, 1, 1), 10);
  simple("P", 5, kTimeObs);
  EXPECT_EQ(column("P", s), (std::vector<double>{0, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
  simple("PS", 5, kTimeObs);
  // The shift moves the event from observation 5 to 7, which is index 6.
  EXPECT_EQ(evtSetAttribute(registry, "PS", kEvtAttrShift, 2), EventStatus::kDone);
  EXPECT_EQ(column("PS", s), (std::vector<double>{0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
  simple("L", 5, kTimeObs);
  EXPECT_EQ(evtSetAttribute(registry, "L", kEvtAttrType, kEventLs), EventStatus::kDone);
  EXPECT_EQ(column("L", s), (std::vector<double>{0, 0, 0, 0, 1, 1, 1, 1, 1, 1}));
  // A level shift moved to three periods before the first observation has already happened when
  // the series starts, so the whole column is 1. Dropping events whose start lies outside the
  // series would break this.
  simple("LBEFORE", 1, kTimeObs);
  EXPECT_EQ(evtSetAttribute(registry, "LBEFORE", kEvtAttrType, kEventLs), EventStatus::kDone);
  EXPECT_EQ(evtSetAttribute(registry, "LBEFORE", kEvtAttrShift, -3), EventStatus::kDone);
  EXPECT_EQ(column("LBEFORE", s), std::vector<double>(10, 1.0));

  // Two values on one observation: ADD, MAX and MULT.
  double twice[2] = {5, 5};
  // Both values put a 1 on the same observation, and the rule decides what remains: 1 + 1 = 2, the
  // larger of 1 and 1, or 1 * 1 = 1.
  for (auto [name, rule, want] : {std::tuple{"TWOADD", kRuleAdd, 2.0}, std::tuple{"TWOMAX", kRuleMax, 1.0},
                                  std::tuple{"TWOMULT", kRuleMult, 1.0}}) {
    EXPECT_EQ(evtCreateSimple(registry, nullptr, name, twice, 2, kTimeObs, nullptr), EventStatus::kDone);
    EXPECT_EQ(evtSetAttribute(registry, name, kEvtAttrRule, rule), EventStatus::kDone);
    EXPECT_EQ(column(name, s)[4], want) << name;
  }

  // A date with pulses: the month, the quarter, two months.
  double march15 = ymd(2000, 3, 15);
  EXPECT_EQ(evtCreateSimple(registry, nullptr, "D", &march15, 1, kTimeDate, nullptr), EventStatus::kDone);
  EXPECT_EQ(column("D", s), (std::vector<double>{0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(evtCreateSimple(registry, nullptr, "DQ", &march15, 1, kTimeDate, nullptr), EventStatus::kDone);
  // A pulse widens the event to the whole interval that holds the date, so March 15 fills January
  // to March instead of March alone.
  EXPECT_EQ(evtSetAttribute(registry, "DQ", kEvtAttrPulse, kIntQtr), EventStatus::kDone);
  EXPECT_EQ(column("DQ", s), (std::vector<double>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(evtCreateSimple(registry, nullptr, "DQB", &march15, 1, kTimeDate, nullptr), EventStatus::kDone);
  EXPECT_EQ(evtSetAttribute(registry, "DQB", kEvtAttrPulse, kIntQtr), EventStatus::kDone);
  // The extra period before falls ahead of January 2000, so nothing of it is visible and the
  // column equals that of DQ.
  EXPECT_EQ(evtSetAttribute(registry, "DQB", kEvtAttrDurBefore, 1), EventStatus::kDone);
  EXPECT_EQ(column("DQB", s), (std::vector<double>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// The events here sit at observation 7, index 6, apart from the predefined LINEAR, so the expected
// values are formulas in i - 6 or in the distance from the ramp's ends.
TEST_F(Events, RampTemporaryChangeAndTrends) {
  SeriesTimeIndex s = series("MONTH", ymd(2000, 1, 1), 14);
  // A negative duration or a zero slope leaves the attribute unset, so the default applies. A
  // duration of 0 is different: it is set explicitly.
  auto make = [&](const char* name, int32_t type, double before, double after, int32_t slopeBefore, int32_t slopeAfter) {
    simple(name, 7, kTimeObs);
    EXPECT_EQ(evtSetAttribute(registry, name, kEvtAttrType, type), EventStatus::kDone);
    if (before >= 0) {
      EXPECT_EQ(evtSetAttribute(registry, name, kEvtAttrDurBefore, before), EventStatus::kDone);
    }
    if (after >= 0) {
      EXPECT_EQ(evtSetAttribute(registry, name, kEvtAttrDurAfter, after), EventStatus::kDone);
    }
    if (slopeBefore) {
      EXPECT_EQ(evtSetAttribute(registry, name, kEvtAttrSlopeBefore, slopeBefore), EventStatus::kDone);
    }
    if (slopeAfter) {
      EXPECT_EQ(evtSetAttribute(registry, name, kEvtAttrSlopeAfter, slopeAfter), EventStatus::kDone);
    }
  };
  // Growth on both sides makes one straight rise from 0 at index 3 to 1 at index 9, in six steps.
  // Index 6, the event itself, is therefore at 0.5, and the value stays at 1 after the ramp.
  make("RAMP", kEventRamp, 3, 3, kSlopeGrowth, kSlopeGrowth);
  std::vector<double> ramp = column("RAMP", s);
  for (int i = 0; i < 14; ++i) {
    double want = i < 3 ? 0 : i <= 9 ? (i - 3) / 6.0 : 1;
    EXPECT_NEAR(ramp[i], want, 1e-12) << i;
  }
  // The temporary ramp has the same rise but does not hold its level: it reaches 1 at index 9 and
  // is back at 0 at index 10.
  make("TR", kEventTr, 3, 3, kSlopeGrowth, kSlopeGrowth);
  std::vector<double> tr = column("TR", s);
  EXPECT_NEAR(tr[9], 1, 1e-12);
  EXPECT_EQ(tr[10], 0);
  // Growth before and decay after put the top at the event: 0 at index 3, 1 at index 6, and 0
  // again at index 9, in thirds.
  make("PEAK", kEventRamp, 3, 3, kSlopeGrowth, kSlopeDecay);
  std::vector<double> peak = column("PEAK", s);
  const double third = 1.0 / 3;
  std::vector<double> wantPeak{0, 0, 0, 0, third, 2 * third, 1, 2 * third, third, 0, 0, 0, 0, 0};
  for (int i = 0; i < 14; ++i) EXPECT_NEAR(peak[i], wantPeak[i], 1e-12) << i;
  // With no length on either side there is no rise to draw, and the ramp stays 0 throughout
  // instead of jumping to 1.
  make("FLAT", kEventRamp, 0, 0, 0, 0);
  EXPECT_EQ(column("FLAT", s), std::vector<double>(14, 0.0));

  // With the default parameter of 0.5 the change halves per period and does not end: 1 at index 6,
  // 0.5 at 7, 0.25 at 8.
  make("TC", kEventTc, -1, -1, 0, 0);
  std::vector<double> tc = column("TC", s);
  for (int i = 0; i < 14; ++i) EXPECT_DOUBLE_EQ(tc[i], i < 6 ? 0 : std::pow(0.5, i - 6)) << i;

  evtPredefined(registry, nullptr, "LINEAR", nullptr);
  std::vector<double> linear = column("LINEAR", s);
  for (int i = 0; i < 14; ++i) EXPECT_DOUBLE_EQ(linear[i], i + 1) << i;
  // A linear trend is zero at its own observation and negative before it, so it starts at -6 here,
  // while the predefined LINEAR starts at 1.
  make("LIN7", kEventLinear, -1, -1, 0, 0);
  std::vector<double> lin7 = column("LIN7", s);
  for (int i = 0; i < 14; ++i) EXPECT_DOUBLE_EQ(lin7[i], i - 6) << i;
}

TEST_F(Events, PeriodRepetitionAndKeysAgree) {
  SeriesTimeIndex s = series("MONTH", ymd(2000, 1, 1), 24);
  double march15 = ymd(2000, 3, 15);
  EXPECT_EQ(evtCreateSimple(registry, nullptr, "YEARLY", &march15, 1, kTimeDate, nullptr), EventStatus::kDone);
  EXPECT_EQ(evtSetAttribute(registry, "YEARLY", kEvtAttrPeriod, kIntYear), EventStatus::kDone);
  std::vector<double> yearly = column("YEARLY", s);
  std::vector<double> want(24, 0.0);
  // One date repeated by the year gives March 2000 and March 2001, indices 2 and 14.
  want[2] = want[14] = 1;
  EXPECT_EQ(yearly, want);
  // MARCH was not created in this test; building its column defines it. Both routes, a repeated
  // date and a season key, have to give the same column.
  EXPECT_EQ(column("MARCH", s), want);
}

TEST_F(Events, PredefinedNames) {
  EventStatus status = EventStatus::kDone;
  // The text is read without regard to case, while the given name is stored as written and
  // replaces the predefined one.
  EventDefinition* d = evtPredefined(registry, "MyOutlier", "ao12obs", &status);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::string(d->name, d->nameLength), "MyOutlier");
  EXPECT_EQ(d->timingValues[0], 12);
  d = evtPredefined(registry, nullptr, "TLS12OBS3", &status);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->eff.effType, kEventLs);
  // The length of 3 becomes an effective duration of 4, and the event is an ordinary level shift
  // with an end.
  EXPECT_EQ(d->eff.effAfter, 4);
  // Near misses must not match by prefix: LINEARX and SEASONALS extend a known name, and AO12
  // lacks the mark that says whether 12 is an observation or a date.
  for (const char* unknown : {"LINEARX", "QUADRATIC", "SEASONALS", "MONTH_3", "AO12"}) {
    EXPECT_EQ(evtPredefined(registry, nullptr, unknown, &status), nullptr) << unknown;
    EXPECT_EQ(status, EventStatus::kUnknown) << unknown;
  }
  // A null result does not by itself mean an unknown name. SEASONAL and WEASTER are recognised but
  // yield no single definition, so callers have to look at the status.
  EXPECT_EQ(evtPredefined(registry, nullptr, "SEASONAL", &status), nullptr);
  EXPECT_EQ(status, EventStatus::kDone);
  EXPECT_EQ(evtPredefined(registry, nullptr, "WEASTER", &status), nullptr);
  EXPECT_EQ(status, EventStatus::kDone);
  d = evtPredefined(registry, nullptr, "OBS_3", &status);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->pulse.code, kIntObs);
  EXPECT_EQ(d->keyCodes[0], 103);

  // A definition without attributes takes the defaults.
  EXPECT_EQ(evtCreateSimple(registry, nullptr, "plain", nullptr, 0, 0, nullptr), EventStatus::kDone);
  EXPECT_EQ(evtApplyDefaults(registry, "PLAIN"), EventStatus::kDone);
  d = evtFind(registry, "Plain", &status);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->eff.effType, kEventPoint);
  EXPECT_EQ(d->eff.effValue, 1.0);
  EXPECT_EQ(d->eff.effBefore, 1);
  EXPECT_EQ(d->eff.effAfter, 1);
  EXPECT_EQ(d->eff.effSlopeBefore, kSlopeGrowth);
  EXPECT_EQ(d->eff.effSlopeAfter, kSlopeGrowth);
  EXPECT_EQ(d->eff.effRule, kRuleAdd);
  EXPECT_EQ(d->eff.effTcParm, 0.5);
  // The label falls back to the name in the case in which it was created, although lookups ignore
  // case.
  EXPECT_EQ(std::string(d->labelDesc.text, d->labelDesc.length), "plain");

  // Requests: the second request of a name updates the first.
  EventRequest* list = nullptr;
  EXPECT_EQ(evtRequestAdd(registry, &list, "CHRISTMAS", 1, 1, 0, 0, 0, 6), EventStatus::kDone);
  // Taken after the first request, which may itself have added CHRISTMAS to the registry; the
  // repeated request must not add another definition.
  int32_t before = registry->count;
  EXPECT_EQ(evtRequestAdd(registry, &list, "christmas", 2, -1, 0, 0, 0, 6), EventStatus::kAlreadyListed);
  EXPECT_EQ(registry->count, before);
  EXPECT_EQ(list->required, 2);
  EXPECT_EQ(evtRequestAdd(registry, &list, "NOSUCH", 1, 1, 0, 0, 0, 6), EventStatus::kUnknown);
  EventRequest* resolved = nullptr;
  EXPECT_EQ(evtResolveRequests(registry, &list, &resolved), EventStatus::kDone);
  ASSERT_NE(resolved, nullptr);
  EXPECT_EQ(resolved->sign, -1);
  // One entry is left from three requests: the repeat changed the first, seen in its sign of -1,
  // and the unknown name added nothing.
  EXPECT_EQ(resolved->next, nullptr);
}

TEST_F(Events, CombinationsAndCycles) {
  SeriesTimeIndex s = series("MONTH", ymd(2000, 1, 1), 6);
  simple("A", 2, kTimeObs);
  double two[2] = {2, 4};
  EXPECT_EQ(evtCreateSimple(registry, nullptr, "B", two, 2, kTimeObs, nullptr), EventStatus::kDone);
  // One buffer serves all calls of keyOf, so the returned pointer holds its text just until the
  // next call. Use it within the same statement.
  EventKeyName key{};
  auto keyOf = [&](const char* text) {
    key.length = static_cast<int16_t>(std::strlen(text));
    std::memset(key.text, ' ', 32);
    std::memcpy(key.text, text, std::strlen(text));
    return &key;
  };
  EXPECT_EQ(evtCreateComb(registry, nullptr, "SUM", keyOf("A")), EventStatus::kDone);
  // registry->last is the combination created on the line before, so no other definition may be
  // created in between.
  EXPECT_EQ(evtDefinitionAddMember(registry, registry->last, "B", 11), EventStatus::kDone);
  EXPECT_EQ(evtCreateComb(registry, nullptr, "PRODUCT", keyOf("A")), EventStatus::kDone);
  EXPECT_EQ(evtDefinitionAddMember(registry, registry->last, "B", 11), EventStatus::kDone);
  EXPECT_EQ(evtSetAttribute(registry, "PRODUCT", kEvtAttrRule, kRuleMult), EventStatus::kDone);
  evtRemoveDuplicates(registry, nullptr);
  // A is 1 at observation 2, B at 2 and 4. The default rule adds them to 2 and 1; with kRuleMult
  // observation 4 becomes 0 * 1 = 0.
  EXPECT_EQ(column("SUM", s), (std::vector<double>{0, 2, 0, 1, 0, 0}));
  EXPECT_EQ(column("PRODUCT", s), (std::vector<double>{0, 1, 0, 0, 0, 0}));

  // An unknown member is dropped with a warning naming it.
  host.clearLog();
  EXPECT_EQ(evtCreateComb(registry, nullptr, "GHOSTLY", keyOf("GHOST")), EventStatus::kDone);
  EXPECT_NE(host.log().find("GHOST is not defined"), std::string::npos) << host.log();

  // Members that lead back to themselves are invalid rather than recursing.
  EXPECT_EQ(evtCreateComb(registry, nullptr, "SELF", keyOf("A")), EventStatus::kDone);
  EXPECT_EQ(evtDefinitionAddMember(registry, registry->last, "SELF", 11), EventStatus::kDone);
  EXPECT_EQ(evtCreateComb(registry, nullptr, "PING", keyOf("A")), EventStatus::kDone);
  EXPECT_EQ(evtCreateComb(registry, nullptr, "PONG", keyOf("PING")), EventStatus::kDone);
  // PONG is the last definition by now, so PING has to be looked up by name to close the loop
  // between the two.
  EXPECT_EQ(evtDefinitionAddMember(registry, evtFind(registry, "PING", nullptr), "PONG", 11), EventStatus::kDone);
  evtRemoveDuplicates(registry, nullptr);
  host.clearLog();
  for (const char* name : {"SELF", "PING"}) {
    EventStatus status = EventStatus::kDone;
    // Passing the status keeps column() from reporting the expected failure as a test failure.
    column(name, s, &status);
    EXPECT_EQ(status, EventStatus::kUnknown) << name;
  }
  EXPECT_NE(host.log().find("leads back"), std::string::npos) << host.log();
}

TEST_F(Events, StatementRequestsWarnOnUnknownAndRepeatedNames) {
  static const char* const names[] = {"CHRISTMAS", "NOSUCHEVENT", "christmas", "EASTER"};
  EventStatement statement{};
  statement.required = 1;
  statement.sign = 1;
  statement.nameList = names;
  // The lambda captures nothing and gets the names through the opaque list pointer. A nonzero
  // return ends the list, so the 4 has to change together with the array.
  statement.nameAt = [](const void* list, int32_t k, const char** text, int32_t* length) -> int32_t {
    if (k >= 4) return 1;
    *text = static_cast<const char* const*>(list)[k];
    *length = static_cast<int32_t>(std::strlen(*text));
    return 0;
  };
  EventRequest* list = nullptr;
  // Unknown and repeated names cost a warning each but do not fail the statement; CHRISTMAS and
  // EASTER remain in the list.
  EXPECT_EQ(evtAddToRequestList(&statement, registry, &list, host.pool()), EventStatus::kDone);
  int32_t count = 0;
  for (EventRequest* r = list; r; r = r->next) ++count;
  EXPECT_EQ(count, 2);
  EXPECT_NE(host.log().find("NOSUCHEVENT is not defined"), std::string::npos) << host.log();
  EXPECT_NE(host.log().find("christmas is listed more than once"), std::string::npos) << host.log();
}

TEST_F(Events, ValuesUnderTheStepsFloatingPointTraps) {
  SeriesTimeIndex s = series("MONTH", ymd(2000, 1, 1), 24);
  simple("TCSTEP", 3, kTimeObs);
  EXPECT_EQ(evtSetAttribute(registry, "TCSTEP", kEvtAttrType, kEventTc), EventStatus::kDone);
  EXPECT_EQ(evtSetAttribute(registry, "TCSTEP", kEvtAttrTcParm, 0.9), EventStatus::kDone);
  // Declared outside the step so that the values outlive the lambda and are checked after it has
  // returned.
  std::vector<double> tc, easter;
  int rc = host.runAsStep([&] {
    tc = column("TCSTEP", s);
    easter = column("EASTER", s);
  });
  EXPECT_EQ(rc, 0) << host.log();
  // Stops the test if the column is empty, since indexing it would read outside the vector. The
  // change starts at index 2, so index 5 is three periods on: 0.9 cubed, or 0.729.
  ASSERT_EQ(tc.size(), 24u);
  EXPECT_DOUBLE_EQ(tc[5], std::pow(0.9, 3));
  ASSERT_EQ(easter.size(), 24u);
  EXPECT_EQ(easter[3], 1);   // April 2000
  EXPECT_EQ(easter[15], 1);  // April 2001
}

TEST_F(Events, CombineRules) {
  EventStatus status = EventStatus::kDone;
  EXPECT_EQ(evtCombineValue(3, 4, kRuleMinNz, &status), 3);
  EXPECT_EQ(evtCombineValue(0, 4, kRuleMinNz, &status), 4);
  EXPECT_EQ(evtCombineValue(-3, 2, kRuleMinMag, &status), 2);
  // On equal magnitudes the result is -2, which is both the negative value and the second
  // argument, so this case does not tell which of the two decides.
  EXPECT_EQ(evtCombineValue(2, -2, kRuleMinMag, &status), -2);
  // The sum of 2e308 does not fit a double. It is held at the largest finite value instead of
  // becoming infinite, and the product below likewise at the negative end.
  EXPECT_EQ(evtCombineValue(1e308, 1e308, kRuleAdd, &status), 1.7976931348623157e308);
  EXPECT_EQ(evtCombineValue(-1e200, 1e200, kRuleMult, &status), -1.7976931348623157e308);
  // A missing operand is ignored rather than passed on, so 5 comes back. An unknown rule is what
  // gives a missing result, together with its status.
  EXPECT_EQ(evtCombineValue(kMissing, 5, kRuleMult, &status), 5);
  EXPECT_TRUE(numIsMissing(evtCombineValue(1, 2, 9, &status)));
  EXPECT_EQ(status, EventStatus::kUnknownRule);
}

}  // namespace
}  // namespace qtx
