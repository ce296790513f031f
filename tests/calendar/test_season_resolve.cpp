// The season of an interval context with an imposed length or a named season interval.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "calendar/interval.h"

namespace qtx {
namespace {

TimeInterval iv(const char* text) {
  TimeInterval t;
  EXPECT_EQ(zintParse(text, -1, &t), 0) << text;
  return t;
}

std::string nameOf(const TimeInterval& i) { return std::string(i.name, static_cast<size_t>(i.nameLength)); }

TEST(SeasonResolve, GivenLengthOrNamedSeason) {
  using enum SeasonStatus;
  struct Case {
    const char* interval;
    int32_t given;       // 0: none
    const char* named;   // nullptr: none
    SeasonStatus result;
    int32_t length;      // the context's season length afterwards
    const char* season;  // the rewritten season interval (nullptr: not checked)
  } cases[] = {
      // Multiplied intervals normalised to their natural season interval.
      {"MONTH", 12, nullptr, kDone, 12, "YEAR"},
      {"MONTH", 3, nullptr, kDone, 3, "QTR"},
      {"MONTH2", 6, nullptr, kDone, 6, "YEAR"},
      {"MONTH", 24, nullptr, kDone, 24, "YEAR2"},
      {"WEEK", 104, nullptr, kDone, 104, "YEAR2"},
      {"WEEK", 53, nullptr, kDone, 53, "YEAR"},
      {"WEEKV", 52, nullptr, kDone, 52, "YEARV"},
      {"WEEK2", 26, nullptr, kDone, 26, "YEAR"},
      {"R445MON", 3, nullptr, kDone, 3, "R445QTR"},
      {"R445MON", 12, nullptr, kDone, 12, "R445YR"},
      {"R544QTR", 8, nullptr, kDone, 8, "R544YR2"},
      {"DAY", 7, nullptr, kDone, 7, "WEEK"},
      {"HOUR", 24, nullptr, kDone, 24, "DTDAY"},
      {"QTR", 1, nullptr, kDone, 1, "QTR"},
      // A named OBS season is a length.
      {"MONTH", 12, "OBS12", kDone, 12, "YEAR"},
      {"MONTH", 4, "OBS12", kBadArgument, 0, nullptr},
      {"MONTH", 0, "OBS4", kDone, 4, "MONTH4"},
      // Named seasons: the periods counted between the season's boundaries.
      {"MONTH", 0, "YEAR", kDone, 12, "YEAR"},
      {"MONTH", 4, "YEAR", kBadArgument, 12, nullptr},
      {"MONTH", 0, "qtr", kDone, 3, "QTR"},
      {"MONTH2", 0, "YEAR", kDone, 6, "YEAR"},
      {"WEEK", 0, "YEAR", kDone, 52, "YEAR"},
      {"WEEK2", 0, "YEAR", kDone, 26, "YEAR"},
      {"WEEKDAY", 0, "WEEK", kDone, 5, "WEEK"},
      {"DTHOUR", 0, "DTDAY", kDone, 24, "DTDAY"},
      // MONTH2 ends in March: no quarter holds whole MONTH2 periods.
      {"MONTH2", 0, "QTR", kNoSeason, 0, nullptr},
      {"MONTH", 0, "NOSUCH", kBadArgument, 0, nullptr},
      // A multiplier beyond any interval's.
      {"MINUTE30", 1200, nullptr, kBadArgument, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.interval) + " " + std::to_string(c.given) + " " + (c.named ? c.named : "-"));
    IntervalContext season{};
    IntervalContext context{};
    context.interval = iv(c.interval);
    context.season = &season;
    TimeInterval named{};
    if (c.named) {
      named.nameLength = static_cast<int16_t>(std::string(c.named).size());
      std::memcpy(named.name, c.named, static_cast<size_t>(named.nameLength));
    }
    const int32_t given = c.given;
    EXPECT_EQ(zintSeasonResolve(&context, 0.0, c.named ? &named : nullptr, c.given ? &given : nullptr), c.result);
    EXPECT_EQ(context.seasonLength, c.length);
    if (c.season) {
      EXPECT_EQ(nameOf(season.interval), c.season);
      // The season interval is a usable interval, not only a name.
      TimeInterval reparsed;
      EXPECT_EQ(zintParse(c.season, -1, &reparsed), 0);
      EXPECT_EQ(season.interval.code, reparsed.code);
      EXPECT_EQ(season.interval.multiplier, reparsed.multiplier);
      EXPECT_EQ(season.interval.shiftOffset, 0);
    }
    zintContextRelease(&season);
  }
}

TEST(SeasonResolve, ContextsOwnSeasonAndDefault) {
  // Nothing given: the context's own season length is imposed.
  IntervalContext own{};
  own.interval = iv("MONTH");
  own.seasonLength = 4;
  IntervalContext season{};
  own.season = &season;
  EXPECT_EQ(zintSeasonResolve(&own, 0.0, nullptr, nullptr), SeasonStatus::kDone);
  EXPECT_EQ(own.seasonLength, 4);
  EXPECT_EQ(nameOf(season.interval), "MONTH4");

  // Nor any season of its own: the default season, as the cycle gives it.
  for (const char* text : {"MONTH", "MONTH2", "WEEK", "WEEKV", "DAY", "MONTH5"}) {
    SCOPED_TRACE(text);
    IntervalContext c{}, d{};
    c.interval = d.interval = iv(text);
    IntervalContext cs{}, ds{};
    int32_t expected = 0;
    const SeasonStatus want = zintSeasonCycleContext(&d, 0.0, &ds, &expected);
    EXPECT_EQ(zintSeasonResolve(&c, 0.0, nullptr, nullptr), want);
    EXPECT_EQ(c.seasonLength, expected);
    c.season = &cs;
    c.seasonLength = 0;
    EXPECT_EQ(zintSeasonResolve(&c, 0.0, nullptr, nullptr), want);
    EXPECT_EQ(nameOf(cs.interval), nameOf(ds.interval));
  }

  // Without a season record of its own the context still gets its length.
  IntervalContext bare{};
  bare.interval = iv("WEEK");
  const int32_t given = 104;
  EXPECT_EQ(zintSeasonResolve(&bare, 0.0, nullptr, &given), SeasonStatus::kDone);
  EXPECT_EQ(bare.seasonLength, 104);

  // Bad arguments.
  EXPECT_EQ(zintSeasonResolve(nullptr, 0.0, nullptr, nullptr), SeasonStatus::kBadArgument);
  IntervalContext none{};
  EXPECT_EQ(zintSeasonResolve(&none, 0.0, nullptr, &given), SeasonStatus::kBadArgument);
}

}  // namespace
}  // namespace qtx
