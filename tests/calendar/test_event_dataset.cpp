/*
 * Checks how rows of an event data set become definitions in the registry. A test writes its rows
 * to a member of the WORK library, read() opens that member through the host layer and runs the
 * registry's reading steps, and the test then inspects the definitions and the log. Bad rows are
 * expected to show up in the log rather than as a status from reading, so the tests check both
 * what is defined and what was said.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "calendar/event.h"
#include "calendar/interval.h"
#include "host/dataset.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "platform/storage/dataset.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using platform::storage::DataSetWriter;
using platform::storage::Row;
using platform::storage::Schema;
using platform::storage::VarType;

double ymd(int y, int m, int d) { return calDateFromMdy(m, d, y); }

// One row of the input, with fields in the order of the columns in write(). A text of "." stands
// for a value not given and is accepted, while an empty class, as in event C below, is rejected
// with a message.
struct EventRow {
  const char* name;
  const char* eventClass;
  const char* key;
  double start, end;
  const char* interval;
  double value;
  const char* type;
};

class EventDataSet : public test::SessionTest {
 protected:
  EventRegistry* registry = nullptr;

  // Writes the rows as a data set with a fixed set of columns.
  void write(const char* member, const std::vector<EventRow>& rows) {
    Schema schema;
    for (const char* text : {"_NAME_", "_CLASS_", "_KEYNAME_"}) schema.variables.push_back({text, VarType::Character, 32, "", "", ""});
    schema.variables.push_back({"_STARTDATE_", VarType::Numeric, 8, "", "", ""});
    schema.variables.push_back({"_ENDDATE_", VarType::Numeric, 8, "", "", ""});
    schema.variables.push_back({"_DATEINTRVL_", VarType::Character, 32, "", "", ""});
    schema.variables.push_back({"_VALUE_", VarType::Numeric, 8, "", "", ""});
    schema.variables.push_back({"_TYPE_", VarType::Character, 32, "", "", ""});
    auto writer = DataSetWriter::create(host.session(), "work", member, schema);
    for (const EventRow& r : rows) {
      Row row;
      row.shape(schema);
      // Texts and numbers are both indexed by the variable's position in the schema, so numbers
      // use 3, 4 and 6 and texts the other positions. Reordering the schema means changing these
      // indices too.
      row.texts[0] = r.name, row.texts[1] = r.eventClass, row.texts[2] = r.key;
      row.numbers[3] = r.start, row.numbers[4] = r.end;
      row.texts[5] = r.interval;
      row.numbers[6] = r.value;
      row.texts[7] = r.type;
      writer->write(row);
    }
    // The commit has to come before read() opens the member.
    writer->commit();
  }

  // Runs the reading steps in order: create the registry, open the member, attach and bind it,
  // read the rows, and remove duplicates last, when the definitions are complete. The registry is
  // created before the open is checked, because a failed ASSERT leaves this function but not the
  // test that called it.
  void read(const char* member) {
    registry = evtRegistryCreate(host.pool());
    HostMemberName name;
    hostMemberNameSet(&name, "WORK", 4, member, std::strlen(member), kOpenRead);
    void* object = nullptr;
    ASSERT_GE(hostDataSetOpen(&object, &name), 0);
    registry->hasEventInput = 1;
    evtAttachDataSet(registry, object, 1, host.pool());
    evtBindDataSet(registry);
    for (EventInputNode* node = registry->eventDataSets; node; node = node->next) evtReadDataSet(registry, node);
    evtRemoveDuplicates(registry, nullptr);
  }

  // Lists the definitions in registry order. Names are taken with their stored length rather than
  // up to a terminator.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (EventDefinition* d = registry->first; d; d = d->next) out.emplace_back(d->name, d->nameLength);
    return out;
  }
};

TEST_F(EventDataSet, ThreePassesRangesConflictsAndDuplicates) {
  const double m = kMissing;
  // Rows of one event belong together while they follow each other. The rows of A come in two runs
  // with other events between them, so they form two definitions, and the later one wins.
  write("events", {
                      {"A", "SIMPLE", ".", ymd(2000, 3, 15), ymd(2000, 6, 15), "MONTH", m, "."},
                      {"A", "SIMPLE", ".", ymd(2001, 1, 1), m, ".", m, "."},
                      {"B", ".", "CHRISTMAS", m, m, ".", m, "."},
                      {"B", ".", "NEWYEAR", m, m, ".", m, "."},
                      {"B", ".", ".", m, m, ".", 2, "."},
                      {"C", "", ".", ymd(2000, 1, 1), m, ".", m, "."},
                      {"CMB", "COMB", "A", m, m, ".", m, "."},
                      {"CMB", "COMB", "B", m, m, ".", m, "."},
                      {"A", "SIMPLE", ".", ymd(2002, 7, 1), m, ".", m, "LS"},
                      {"A", "SIMPLE", ".", ymd(2002, 8, 1), m, ".", m, "LS"},
                  });
  read("events");
  // CMB comes last although its rows stand before the second run of A, because combinations are
  // made after the simple events. C is absent since its class was refused.
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "A", "CMB"}));
  EventStatus status = EventStatus::kDone;
  EventDefinition* a = evtFind(registry, "A", &status);
  ASSERT_NE(a, nullptr);
  // The later definition of A keeps its own two rows.
  EXPECT_EQ(a->timingCount, 2);
  EXPECT_EQ(a->timingGroupCount, 2);
  EXPECT_EQ(a->timingValues[0], ymd(2002, 7, 1));
  EXPECT_EQ(a->timingValues[1], ymd(2002, 8, 1));
  EXPECT_EQ(a->eff.effType, kEventLs);

  EventDefinition* b = evtFind(registry, "B", &status);
  ASSERT_NE(b, nullptr);
  // The two key rows are merged into one definition. The third row of B has no key and a different
  // value; it is reported in the log and adds no key.
  ASSERT_EQ(b->keyCount, 2);
  EXPECT_EQ(b->keyCodes[0], 24);
  EXPECT_EQ(b->keyCodes[1], 31);
  EXPECT_EQ(b->eff.effPulse.code, 0);

  EventDefinition* comb = evtFind(registry, "CMB", &status);
  ASSERT_NE(comb, nullptr);
  EXPECT_EQ(comb->eventClass, kEventComb);
  ASSERT_NE(comb->members, nullptr);
  // Members keep the order of their rows, A and then B.
  ASSERT_NE(comb->members->next, nullptr);
  EXPECT_EQ(std::string(comb->members->next->name, comb->members->next->nameLength), "B");

  std::string log = host.log();
  EXPECT_NE(log.find("later row of the event B differs"), std::string::npos) << log;
  EXPECT_NE(log.find("_CLASS_ value of the event C"), std::string::npos) << log;
  // The message is the sole trace of the first A, whose range of months is gone from the registry.
  EXPECT_NE(log.find("The event A is defined more than once"), std::string::npos) << log;
}

TEST_F(EventDataSet, RangesOfMonthsAndOtherIntervals) {
  const double m = kMissing;
  // The order of the rows matters: BACKWARDS stops the reading, so the three ranges above it are
  // defined and LATER, sound in itself, is not.
  write("ranges", {
                      {"MONTHS", ".", ".", ymd(2000, 1, 31), ymd(2000, 4, 30), "MONTH", m, "."},
                      {"QTRS", ".", ".", ymd(2000, 2, 15), ymd(2000, 11, 15), "QTR", m, "."},
                      {"RETAIL", ".", ".", ymd(2000, 1, 10), ymd(2000, 4, 10), "R445MON", m, "."},
                      {"BACKWARDS", ".", ".", ymd(2000, 5, 1), ymd(2000, 1, 1), "MONTH", m, "."},
                      {"LATER", ".", ".", ymd(2000, 5, 1), m, ".", m, "."},
                  });
  read("ranges");
  EventStatus status = EventStatus::kDone;
  EventDefinition* d = evtFind(registry, "MONTHS", &status);
  ASSERT_NE(d, nullptr);
  // The steps are counted from the start, not from the value before: February is cut to the 29th,
  // yet March is the 31st again. Stepping on from February would give March 29.
  EXPECT_EQ(std::vector<double>(d->timingValues, d->timingValues + d->timingCount),
            (std::vector<double>{ymd(2000, 1, 31), ymd(2000, 2, 29), ymd(2000, 3, 31), ymd(2000, 4, 30)}));
  d = evtFind(registry, "QTRS", &status);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(std::vector<double>(d->timingValues, d->timingValues + d->timingCount),
            (std::vector<double>{ymd(2000, 2, 15), ymd(2000, 5, 15), ymd(2000, 8, 15), ymd(2000, 11, 15)}));
  // A retail-month range steps month by month instead of repeating its start.
  d = evtFind(registry, "RETAIL", &status);
  ASSERT_NE(d, nullptr);
  ASSERT_GE(d->timingCount, 3);
  // Checks strict growth rather than exact dates, which is enough to catch a step that stays in
  // place.
  for (int32_t i = 1; i < d->timingCount; ++i) EXPECT_GT(d->timingValues[i], d->timingValues[i - 1]) << i;
  // An end before the start stops the first pass.
  EXPECT_EQ(evtFind(registry, "BACKWARDS", &status), nullptr);
  EXPECT_EQ(evtFind(registry, "LATER", &status), nullptr);
  EXPECT_NE(host.log().find("_ENDDATE_ of the event BACKWARDS"), std::string::npos) << host.log();
}

// Durations, shifts and ranges from the data at the edge of 32 bits: each bad row is refused
// with a message naming the event, nothing overflows (the suite runs under UBSan), and the
// sound rows still give their columns.
TEST_F(EventDataSet, ExtremeDurationsShiftsAndCountsAreRefused) {
  // The order here has to match the struct below and the values array in the loop, as the six are
  // paired by position.
  const char* numbers[] = {"_STARTOBS_", "_ENDOBS_", "_OBSINTRVL_", "_DUR_BEFORE_", "_DUR_AFTER_", "_SHIFT_"};
  Schema schema;
  schema.variables.push_back({"_NAME_", VarType::Character, 32, "", "", ""});
  for (const char* v : numbers) schema.variables.push_back({v, VarType::Numeric, 8, "", "", ""});
  const double m = kMissing;
  // The first six rows push a field to an extreme. 2147483647 is the largest 32-bit value, so
  // adding the event's own period to that duration would overflow; -2147483648 is the smallest,
  // and 9.2e18 just fits 64 bits. WIDE is the sound row that must survive.
  const struct {
    const char* name;
    double start, end, interval, before, after, shift;
  } rows[] = {
      {"BIGBEFORE", 5, m, m, 2147483647.0, m, m},
      {"BIGAFTER", 5, m, m, m, 1e12, m},
      {"BIGSHIFT", 5, m, m, m, m, 9.2e18},
      {"LOWSHIFT", 5, m, m, m, m, -2147483648.0},
      {"BIGRANGE", 1, 3e9, 1, m, m, m},
      {"FARSTART", 1e300, m, m, m, m, m},
      {"WIDE", 5, m, m, 2, 1, 1},
  };
  {
    // The inner block ends the writer's life before the data set is opened for reading.
    auto writer = DataSetWriter::create(host.session(), "work", "extreme", schema);
    for (const auto& r : rows) {
      Row row;
      row.shape(schema);
      row.texts[0] = r.name;
      const double values[] = {r.start, r.end, r.interval, r.before, r.after, r.shift};
      // Numbers start at position 1 because _NAME_ takes position 0 in the schema.
      for (int k = 0; k < 6; ++k) row.numbers[1 + k] = values[k];
      writer->write(row);
    }
    writer->commit();
  }
  // The member was written in lower case; its name is matched without regard to case.
  read("EXTREME");
  const std::string log = host.log();
  for (const char* refused : {"BIGBEFORE", "BIGAFTER", "BIGSHIFT", "LOWSHIFT"})
    EXPECT_NE(log.find(std::string("event ") + refused + " "), std::string::npos) << refused << "\n" << log;
  // BIGRANGE asks for three billion values at a step of 1. This text is looked for without an
  // event name, unlike the checks above.
  EXPECT_NE(log.find("would need"), std::string::npos) << log;

  SeriesTimeIndex s{};
  ASSERT_EQ(zintParse("OBS", -1, &s.interval), 0);
  s.start = 1;
  s.count = 12;
  for (EventDefinition* d = registry->first; d; d = d->next) {
    const std::string name(d->name, d->nameLength);
    // The four refused events must be gone. BIGRANGE and FARSTART may be present or absent; the
    // loop accepts either.
    EXPECT_TRUE(name == "WIDE" || name == "BIGRANGE" || name == "FARSTART") << name;
    EventStatus status = EventStatus::kDone;
    HostPool* pool = host.pool();
    EventRegressor* r = evtMakeRegressor(name.c_str(), registry, &s, &pool, &status);
    // For the other two the column is built just to run the arithmetic on their extreme values;
    // their status and result are not checked.
    if (name != "WIDE") continue;
    ASSERT_TRUE(r) << eventStatusValue(status);
    // At observation 6 (5 shifted by 1), two before and one after.
    const std::vector<double> expected = {0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<double>(r->values, r->values + r->count), expected);
  }
}

}  // namespace
}  // namespace qtx
