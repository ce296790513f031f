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
      row.texts[0] = r.name, row.texts[1] = r.eventClass, row.texts[2] = r.key;
      row.numbers[3] = r.start, row.numbers[4] = r.end;
      row.texts[5] = r.interval;
      row.numbers[6] = r.value;
      row.texts[7] = r.type;
      writer->write(row);
    }
    writer->commit();
  }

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

  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (EventDefinition* d = registry->first; d; d = d->next) out.emplace_back(d->name, d->nameLength);
    return out;
  }
};

TEST_F(EventDataSet, ThreePassesRangesConflictsAndDuplicates) {
  const double m = kMissing;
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
  EXPECT_EQ(names(), (std::vector<std::string>{"B", "A", "CMB"}));
  int32_t status = 0;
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
  ASSERT_EQ(b->keyCount, 2);
  EXPECT_EQ(b->keyCodes[0], 24);
  EXPECT_EQ(b->keyCodes[1], 31);
  EXPECT_EQ(b->eff.effPulse.code, 0);

  EventDefinition* comb = evtFind(registry, "CMB", &status);
  ASSERT_NE(comb, nullptr);
  EXPECT_EQ(comb->eventClass, kEventComb);
  ASSERT_NE(comb->members, nullptr);
  ASSERT_NE(comb->members->next, nullptr);
  EXPECT_EQ(std::string(comb->members->next->name, comb->members->next->nameLength), "B");

  std::string log = host.log();
  EXPECT_NE(log.find("later row of the event B differs"), std::string::npos) << log;
  EXPECT_NE(log.find("_CLASS_ value of the event C"), std::string::npos) << log;
  EXPECT_NE(log.find("The event A is defined more than once"), std::string::npos) << log;
}

TEST_F(EventDataSet, RangesOfMonthsAndOtherIntervals) {
  const double m = kMissing;
  write("ranges", {
                      {"MONTHS", ".", ".", ymd(2000, 1, 31), ymd(2000, 4, 30), "MONTH", m, "."},
                      {"QTRS", ".", ".", ymd(2000, 2, 15), ymd(2000, 11, 15), "QTR", m, "."},
                      {"RETAIL", ".", ".", ymd(2000, 1, 10), ymd(2000, 4, 10), "R445MON", m, "."},
                      {"BACKWARDS", ".", ".", ymd(2000, 5, 1), ymd(2000, 1, 1), "MONTH", m, "."},
                      {"LATER", ".", ".", ymd(2000, 5, 1), m, ".", m, "."},
                  });
  read("ranges");
  int32_t status = 0;
  EventDefinition* d = evtFind(registry, "MONTHS", &status);
  ASSERT_NE(d, nullptr);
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
  for (int32_t i = 1; i < d->timingCount; ++i) EXPECT_GT(d->timingValues[i], d->timingValues[i - 1]) << i;
  // An end before the start stops the first pass.
  EXPECT_EQ(evtFind(registry, "BACKWARDS", &status), nullptr);
  EXPECT_EQ(evtFind(registry, "LATER", &status), nullptr);
  EXPECT_NE(host.log().find("_ENDDATE_ of the event BACKWARDS"), std::string::npos) << host.log();
}

}  // namespace
}  // namespace qtx
