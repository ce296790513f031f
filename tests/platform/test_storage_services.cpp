// The storage services as the modules call them: the read and write protocols over data set
// objects, BY groups, the step's clean-up, libraries, file references and utility files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "host/dataset.h"
#include "host/util/dsread.h"
#include "host/module.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "platform/storage/atomic.h"
#include "platform/storage/dataset.h"
#include "platform/storage/host_objects.h"
#include "platform/storage/journal.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using namespace platform::storage;

// The session's WORK folder holds its owner mark beside the data sets.
bool isOwnerMark(const std::filesystem::path& p) { return p.filename() == ".qtxwork-owner"; }

class StorageServices : public test::SessionTest {
 protected:
  platform::Session& s() { return host.session(); }

  void SetUp() override {
    // sales: BY region (character) and year, with a date and an amount.
    Schema schema{"Quarterly sales",
                  {Variable{"region", VarType::Character, 6, "Sales region", {}, {}},
                   Variable{"year", VarType::Numeric, 8, {}, {}, {}},
                   Variable{"date", VarType::Numeric, 8, "Quarter start", "YYQC6.", {}},
                   Variable{"amount", VarType::Numeric, 8, {}, "F10.2", {}}}};
    struct R {
      const char* region;
      double year, date, amount;
    } rows[] = {{"East", 2001, 14976, 1.5}, {"East", 2001, 15066, 2.5}, {"East", 2002, 15341, 3.5},
                {"North", 2001, 14976, 4.5}, {"West", 2002, 15341, 5.5}, {"West", 2002, 15431, 6.5}};
    std::vector<Row> out;
    for (const R& r : rows) {
      Row row;
      row.shape(schema);
      row.texts[0] = r.region;
      row.numbers[1] = r.year;
      row.numbers[2] = r.date;
      row.numbers[3] = r.amount;
      out.push_back(row);
    }
    writeAll(s(), "work", "sales", schema, out);
    std::vector<Row> targets;
    for (const char* region : {"East", "West"}) {
      Row row;
      row.shape(schema);
      row.texts[0] = region;
      row.numbers[1] = 0;
      row.numbers[3] = region[0] == 'E' ? 100 : 300;
      targets.push_back(row);
    }
    writeAll(s(), "work", "targets", schema, targets);
  }

  void* open(const char* lib, const char* member, int32_t mode = kOpenRead) {
    HostMemberName name;
    hostMemberNameSet(&name, lib, std::strlen(lib), member, std::strlen(member), mode);
    void* object = nullptr;
    int32_t status = hostDataSetOpen(&object, &name);
    if (status < 0) return nullptr;
    return object;
  }

  // Writes `count` rows of one numeric variable x (first, first + 1, ...) to work.<member>
  // through the services; the data set is closed when told, else left to the step's end.
  void writeX(const char* member, double first, int count, bool close = false, const char* lib = "work") {
    void* out = open(lib, member, kOpenWrite);
    DataSetRecord rec{};
    rec.object = out;
    hostWriteListCreate(out, 1, 0, &rec.list);
    double x = 0;
    VariableDescriptor d = test::numericVariable("x");
    hostWriteListDefine(rec.list, &d, &x, 8);
    hostWriteListCommit(rec.list);
    for (x = first; x < first + count; ++x) {
      hostWriteListStore(rec.list);
      hostObservationWrite(&rec);
    }
    if (close) hostDataSetClose(out);
  }

  // Binds region, year and amount of a data set into the fixture's buffers.
  struct Reading {
    DataSetRecord record{};
    char region[6];
    double year = 0, amount = 0;
  };
  void bind(Reading& r, void* object) {
    r.record.object = object;
    ASSERT_EQ(hostReadListCreate(object, 3, &r.record.list), 0);
    int32_t n = 0;
    ASSERT_EQ(hostVariableFind(object, "REGION", 6, &n), 0);
    ASSERT_EQ(hostReadListBind(r.record.list, n, r.region, 6, 6), 0);
    ASSERT_EQ(hostVariableFind(object, "Year  ", 6, &n), 0);  // blank-padded names are found
    ASSERT_EQ(hostReadListBind(r.record.list, n, &r.year, 8, 8), 0);
    ASSERT_EQ(hostVariableFind(object, "amount", 6, &n), 0);
    ASSERT_EQ(hostReadListBind(r.record.list, n, &r.amount, 8, 8), 0);
    ASSERT_EQ(hostDataSetReset(object), 0);
    ASSERT_EQ(hostReadListCommit(r.record.list), 0);
  }
  // The rows of the current scope as "region/year/amount".
  std::vector<std::string> rows(Reading& r) {
    std::vector<std::string> out;
    if (dsStartRows(&r.record, kCursorFromStart) != 0) return out;
    while (dsNextRow(&r.record) == 1)
      out.push_back(std::string(r.region, 6).substr(0, std::string(r.region, 6).find_last_not_of(' ') + 1) + "/" +
                    std::to_string(static_cast<int>(r.year)) + "/" + std::to_string(r.amount).substr(0, 3));
    return out;
  }
};

TEST_F(StorageServices, AttributesAndVariables) {
  void* ds = open("work", "sales");
  ASSERT_NE(ds, nullptr) << host.log();
  int32_t n = 0;
  EXPECT_EQ(hostDataSetAttrGet(ds, kAttrCount, &n), 0);
  EXPECT_EQ(n, 6);
  char lib[8];
  hostDataSetAttrGet(ds, kAttrLibrary, lib);
  EXPECT_EQ(std::string(lib, 8), "WORK    ");
  Name32 member;
  hostDataSetAttrGet(ds, kAttrMember, &member);
  EXPECT_EQ(std::string(member.text, member.length), "SALES");
  HostLabelText label;
  hostDataSetAttrGet(ds, kAttrLabel, &label);
  EXPECT_EQ(std::string(label.text, label.length), "Quarterly sales");
  hostDataSetAttrGet(ds, kAttrDescription, &label);
  EXPECT_EQ(std::string(label.text, label.length), "WORK.SALES");
  for (int32_t code : {kAttrSequential, kAttrObsNumbers}) {
    n = 0;
    hostDataSetAttrGet(ds, code, &n);
    EXPECT_EQ(n, 1);
  }

  EXPECT_EQ(hostVariableFind(ds, "nosuch", 6, &n), kStatusVariableNotFound);
  ASSERT_EQ(hostVariableFind(ds, "date", 4, &n), 0);
  EXPECT_EQ(n, 3);
  VariableDescriptor* d = nullptr;
  ASSERT_EQ(hostVariableInfoGet(ds, n, &d), 0);
  EXPECT_EQ(std::string(d->name, d->nameLength), "date");
  EXPECT_EQ(std::string(d->label, d->labelLength), "Quarter start");
  EXPECT_EQ(d->type, kVarNumeric);
  EXPECT_EQ(d->formatWidth, 6);
  EXPECT_GT(d->formatIndicator, 0);
  uint16_t fl = 0;
  const char* fn = variableFormatName(d, &fl);
  EXPECT_EQ(std::string(fn, fl), "YYQC");
  EXPECT_EQ(hostVariableFormatGet(hostInstance(), ds, 70, &n), 0);
  char text[6];
  hostFormatApply(14976, -6, d->formatIndicator, text);
  EXPECT_EQ(std::string(text, 6), "2001:1");
  ASSERT_EQ(hostVariableInfoGet(ds, 1, &d), 0);
  EXPECT_EQ(d->type, kVarCharacter);
  EXPECT_EQ(d->length, 6);
  EXPECT_EQ(d->formatIndicator, 0);
  n = 2;
  EXPECT_NE(hostVariableFormatGet(hostInstance(), ds, 70, &n), 0);
  EXPECT_EQ(hostVariableInfoGet(ds, 5, &d), kStatusVariableNotFound);
  hostDataSetClose(ds);
}

TEST_F(StorageServices, ReadsGroupByGroup) {
  void* ds = open("work", "sales");
  std::string error;
  ASSERT_TRUE(setHostDataSetBy(ds, {{"region"}, {"year"}}, false, &error)) << error;
  int32_t count = 0;
  int32_t* numbers = nullptr;
  ASSERT_EQ(hostByVariablesGet(ds, &count, &numbers, kByVariablesCode), 0);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(numbers[0], 1);
  EXPECT_EQ(numbers[1], 2);
  Reading r;
  bind(r, ds);
  std::vector<std::string> seen;
  while (int32_t changed = hostByGroupNext(ds)) {
    const char* text = nullptr;
    int32_t length = hostByGroupText(ds, &text);
    std::string line = std::to_string(changed) + " " + std::string(text, static_cast<size_t>(length)) + ":";
    for (const std::string& row : rows(r)) line += " " + row;
    HostDataSetQuery q{};
    q.dataSet = ds;
    q.kind = kQueryObservation;
    hostDataSetQuery(&q);
    line += " @" + std::to_string(q.answer);
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1 region=East year=2001: East/2001/1.5 East/2001/2.5 @2",
                                            "2 region=East year=2002: East/2002/3.5 @3",
                                            "1 region=North year=2001: North/2001/4.5 @4",
                                            "1 region=West year=2002: West/2002/5.5 West/2002/6.5 @6"}));
  hostReadListFree(r.record.list);
  hostDataSetClose(ds);
}

TEST_F(StorageServices, FollowerMatchesAndGroupsAreReadAgain) {
  void* ds = open("work", "sales");
  void* aux = open("work", "targets");
  ASSERT_TRUE(setHostDataSetBy(ds, {{"region"}, {"year"}}, false, nullptr));
  ASSERT_EQ(hostByGroupLinkCount(ds, aux, 1), 0);
  int32_t count = 0;
  int32_t* numbers = nullptr;
  hostByVariablesGet(aux, &count, &numbers, kByVariablesCode);
  EXPECT_EQ(count, 1);
  Reading main, follower;
  bind(main, ds);
  bind(follower, aux);
  std::vector<std::string> seen;
  while (hostByGroupNext(ds)) {
    std::vector<std::string> mainRows = rows(main);
    ASSERT_EQ(hostDataSetPosition(ds, kPositionGroupStart), 0);
    EXPECT_EQ(rows(main), mainRows);  // positioned back, the group reads again
    std::string line = mainRows.front() + ":";
    if (hostByGroupMatch(ds, aux) == 0) {
      for (const std::string& row : rows(follower)) line += " " + row;
    } else {
      line += " none";
      EXPECT_TRUE(rows(follower).empty());  // no rows of another group
    }
    seen.push_back(line);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"East/2001/1.5: East/0/100", "East/2002/3.5: East/0/100",
                                            "North/2001/4.5: none", "West/2002/5.5: West/0/300"}));
  writeAll(s(), "work", "regions", Schema{"", {Variable{"region", VarType::Character, 6, {}, {}, {}}}}, {});
  EXPECT_LT(hostByGroupLinkCount(ds, open("work", "regions"), 2), 0);
}

TEST_F(StorageServices, CursorFromAnObservationAndOnTheLastRow) {
  void* ds = open("work", "sales");
  Reading r;
  bind(r, ds);
  ASSERT_EQ(dsStartRows(&r.record, kCursorFromObs, 5), 0);
  ASSERT_EQ(dsNextRow(&r.record), 1);
  EXPECT_EQ(r.amount, 5.5);
  EXPECT_NE(dsStartRows(&r.record, kCursorFromObs, 7), 0);
  ASSERT_EQ(dsStartRows(&r.record, kCursorFromStart), 0);
  ASSERT_EQ(dsStartRows(&r.record, kCursorLastRow), 0);
  ASSERT_EQ(dsNextRow(&r.record), 1);
  EXPECT_EQ(r.amount, 6.5);
  EXPECT_EQ(dsNextRow(&r.record), 0);
  auto* header = static_cast<HostDataSetHeader*>(ds);
  EXPECT_EQ(header->cursorRow, nullptr);
  EXPECT_EQ(header->flags & kDataSetNoNextRow, kDataSetNoNextRow);
}

TEST_F(StorageServices, WritesWithTheGroupsByVariables) {
  void* in = open("work", "sales");
  ASSERT_TRUE(setHostDataSetBy(in, {{"region"}, {"year"}}, false, nullptr));
  void* out = open("work", "totals", kOpenWrite);
  ASSERT_NE(out, nullptr);
  DataSetRecord rec{};
  rec.object = out;
  ASSERT_EQ(hostWriteListCreate(out, 4, 0, &rec.list), 0);
  int32_t by[2] = {1, 2};
  ASSERT_EQ(hostWriteListCopy(rec.list, in, by, 2), 0);
  double total = 0, first = 0;
  char note[12];
  VariableDescriptor d;
  hostVariableDescInit(&d);
  d.name = "TOTAL";
  d.nameLength = 5;
  char label[256];
  std::memset(label, ' ', sizeof label);
  std::memcpy(label, "Total amount", 12);
  d.label = label;
  d.labelLength = 12;
  d.type = kVarNumeric;
  d.length = 8;
  ASSERT_EQ(hostWriteListDefine(rec.list, &d, &total, 8), 0);
  hostVariableDescInit(&d);
  d.name = "first";
  d.nameLength = 5;
  d.type = kVarNumeric;
  d.length = 8;
  variableFormatSet(&d, "DATE", 4, 9, 0);
  ASSERT_EQ(hostWriteListDefine(rec.list, &d, &first, 8), 0);
  hostVariableDescInit(&d);
  d.name = "note";
  d.nameLength = 4;
  d.type = kVarCharacter;
  d.length = 12;
  ASSERT_EQ(hostWriteListDefine(rec.list, &d, note, 12), 0);
  hostVariableDescInit(&d);
  d.name = "Total";
  d.nameLength = 5;
  EXPECT_NE(hostWriteListDefine(rec.list, &d, &total, 8), 0);  // taken
  HostLabelText dsLabel{};
  std::memcpy(dsLabel.text, "Totals by group", 15);
  dsLabel.length = 15;
  ASSERT_EQ(hostDataSetAttrGet(out, kAttrSetLabel, &dsLabel), 0);
  ASSERT_EQ(hostWriteListCommit(rec.list), 0);
  int32_t n = 0;
  EXPECT_EQ(hostVariableFind(out, "first", 5, &n), 0);
  EXPECT_EQ(n, 4);

  Reading r;
  bind(r, in);
  int32_t dateNumber = 0;
  hostVariableFind(in, "date", 4, &dateNumber);
  while (hostByGroupNext(in)) {
    total = 0;
    first = kMissing;
    int rowsRead = 0;
    ASSERT_EQ(dsStartRows(&r.record, kCursorFromStart), 0);
    while (dsNextRow(&r.record) == 1) {
      total += r.amount;
      ++rowsRead;
    }
    std::memset(note, ' ', sizeof note);
    std::memcpy(note, "a, \"b\"", 6);
    first = rowsRead;
    ASSERT_EQ(hostWriteListStore(rec.list), 0);
    ASSERT_EQ(hostObservationWrite(&rec), 0);
  }
  hostWriteListFree(rec.list);
  hostDataSetClose(out);
  hostDataSetClose(in);

  Schema schema;
  auto got = readAll(s(), "work", "totals", &schema);
  ASSERT_EQ(got.size(), 4u);
  ASSERT_EQ(schema.variables.size(), 5u);
  EXPECT_EQ(schema.variables[0].name, "region");
  EXPECT_EQ(schema.variables[0].label, "Sales region");
  EXPECT_EQ(schema.variables[2].label, "Total amount");
  EXPECT_EQ(schema.variables[3].format, "DATE9.");
  EXPECT_EQ(schema.variables[4].length, 12);
  EXPECT_EQ(schema.label, "Totals by group");
  std::vector<std::string> lines;
  for (const Row& row : got)
    lines.push_back(row.texts[0] + "/" + std::to_string(static_cast<int>(row.numbers[1])) + "/" +
                    std::to_string(row.numbers[2]).substr(0, 4) + "/" + row.texts[4]);
  EXPECT_EQ(lines, (std::vector<std::string>{"East/2001/4.00/a, \"b\"", "East/2002/3.50/a, \"b\"",
                                             "North/2001/4.50/a, \"b\"", "West/2002/12.0/a, \"b\""}));
}

// A module reports its failure, then stops the step.
TEST_F(StorageServices, AFailedStepLeavesTheEarlierDataSet) {
  const std::string before = qtx::test::fileText(s().workDir() / "sales.csv");
  int rc = host.runAsStep([&] {
    writeX("sales", 0, 3);
    s().logError("the module found a fault half way");
    hostStepStop(kRunErrorStop, 0);
  });
  EXPECT_EQ(rc, kRunErrorStop);
  EXPECT_EQ(qtx::test::fileText(s().workDir() / "sales.csv"), before);
  for (const auto& e : std::filesystem::directory_iterator(s().workDir())) {
    if (isOwnerMark(e.path())) continue;
    EXPECT_EQ(e.path().extension(), e.path().extension() == ".json" ? ".json" : ".csv") << e.path();
  }

  // A step that ends well puts what it wrote in place, closed or not.
  rc = host.runAsStep([&] { writeX("fresh", 7, 1); });
  EXPECT_EQ(rc, 0) << host.log();
  EXPECT_EQ(readAll(s(), "work", "fresh").at(0).numbers[0], 7);
}

// A step's outputs are replaced together: a rename that fails part way through them, or a
// write that fails as one is closed, leaves every data set as it was (those renamed already
// put back, a new one not made) and no file of the attempt behind. One closed during the step
// reads as written until then.
TEST_F(StorageServices, AStepsDataSetsAreReplacedTogetherOrNotAtAll) {
  const auto dir = s().workDir();
  const std::string sales = qtx::test::fileText(dir / "sales.csv"), targets = qtx::test::fileText(dir / "targets.csv");
  auto step = [&] {
    return host.runAsStep([&] {
      writeX("sales", 10, 2, true);
      // Read back inside the step: the rows just written, before anything is replaced.
      void* back = open("work", "sales");
      ASSERT_NE(back, nullptr);
      int32_t count = 0;
      EXPECT_EQ(hostDataSetAttrGet(back, kAttrCount, &count), 0);
      EXPECT_EQ(count, 2);
      hostDataSetClose(back);
      writeX("targets", 20, 2);
      writeX("fresh", 30, 2);
    });
  };
  // Seven renames put the step's journal and the three pairs in place; each can fail.
  for (int n = 1; n <= 7; ++n) {
    SCOPED_TRACE(n);
    storageHooks().failRenameAfter = n;
    int rc = step();
    storageHooks().failRenameAfter = 0;
    EXPECT_NE(rc, 0);
    EXPECT_NE(host.log().find("the data sets of the step are left as they were"), std::string::npos) << host.log();
    EXPECT_EQ(qtx::test::fileText(dir / "sales.csv"), sales);
    EXPECT_EQ(qtx::test::fileText(dir / "targets.csv"), targets);
    EXPECT_EQ(readAll(s(), "work", "sales").size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(dir / "fresh.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir / "fresh.json"));
    for (const auto& e : std::filesystem::directory_iterator(dir))
      EXPECT_TRUE(isOwnerMark(e.path()) || e.path().extension() == ".csv" || e.path().extension() == ".json")
          << e.path();
  }
  // A write that fails as the step closes an output part way: though the step walked its
  // input to the end, none of its outputs is put in place.
  storageHooks().failWriteAfter = 1;
  EXPECT_NE(host.runAsStep([&] {
    s().markInputWalked();
    writeX("sales", 10, 2, true);
    writeX("fresh", 30, 2);
  }),
            0);
  storageHooks().failWriteAfter = 0;
  EXPECT_EQ(qtx::test::fileText(dir / "sales.csv"), sales);
  EXPECT_FALSE(std::filesystem::exists(dir / "fresh.csv"));

  ASSERT_EQ(step(), 0) << host.log();
  EXPECT_EQ(readAll(s(), "work", "sales").at(1).numbers[0], 11);
  EXPECT_EQ(readAll(s(), "work", "targets").at(0).numbers[0], 20);
  EXPECT_EQ(readAll(s(), "work", "fresh").at(1).numbers[0], 31);
}

// A kill between the renames of a step's data sets (here in two libraries) leaves a journal
// that the next open of either library completes: the set reads all old (killed before every
// copy of the journal was in place) or all new, never some of each, and no journal or kept file is left.
TEST_F(StorageServices, AKillBetweenTheRenamesOfAStepsDataSetsLeavesThemAllOldOrAllNew) {
  const auto dir = s().workDir(), lib2 = dir / "lib2";
  std::filesystem::create_directory(lib2);
  s().assignLibrary("lib2", lib2);
  std::map<std::string, std::string> old;
  for (const char* f : {"sales.csv", "sales.json", "targets.csv", "targets.json"}) old[f] = qtx::test::fileText(dir / f);
  const auto left = [&](const char* extension) {
    int n = 0;
    for (const auto& d : {dir, lib2})
      for (const auto& e : std::filesystem::directory_iterator(d)) n += e.path().extension() == extension;
    return n;
  };
  // Two journal copies are renamed into place, then the three pairs: 8 renames; 9 is no kill.
  for (int killAt = 1; killAt <= 9; ++killAt) {
    SCOPED_TRACE(killAt);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      storageHooks().killAtRename = killAt;
      int rc = host.runAsStep([&] {
        writeX("sales", 10, 2);
        writeX("fresh", 30, 2, false, "lib2");
        writeX("targets", 20, 2);
      });
      _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_EQ(WIFSIGNALED(status), killAt <= 8);
    const size_t logged = host.log().size();
    // Opened first through one library or the other.
    const bool allNew = killAt >= 3;
    bool made = killAt % 2 && exists(s(), "lib2", "fresh");
    auto got = readAll(s(), "work", "sales");
    made = made || exists(s(), "lib2", "fresh");
    EXPECT_EQ(made, allNew);
    EXPECT_EQ(host.log().find("were put in place from its journal", logged) != std::string::npos, allNew && killAt <= 8)
        << host.log().substr(logged);
    if (allNew) {
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[1].numbers[0], 11);
      EXPECT_EQ(readAll(s(), "work", "targets").at(0).numbers[0], 20);
      EXPECT_EQ(readAll(s(), "lib2", "fresh").at(1).numbers[0], 31);
    } else {
      EXPECT_EQ(got.size(), 6u);
      for (const auto& [f, text] : old) EXPECT_EQ(qtx::test::fileText(dir / f), text) << f;
      EXPECT_FALSE(std::filesystem::exists(lib2 / "fresh.csv"));
    }
    EXPECT_EQ(left(".journal"), 0);
    if (allNew) {
      EXPECT_EQ(left(".kept"), 0);
    }
    // Back to the old set for the next kill.
    for (const auto& [f, text] : old) std::ofstream(dir / f, std::ios::binary) << text;
    for (const char* f : {"fresh.csv", "fresh.json"}) std::filesystem::remove(lib2 / f);
  }
}

// A journal whose writer still runs (it holds its lock) is left alone; one that names a
// rename other than a data set's temporary pair onto it is refused with a warning, unused.
TEST_F(StorageServices, ALiveOrForeignJournalIsLeftAsItIs) {
  const auto dir = s().workDir();
  Schema schema{"", {Variable{"x", VarType::Numeric, 8, {}, {}, {}}}};
  std::vector<std::unique_ptr<DataSetWriter>> writers;
  std::vector<DataSetWriter*> set;
  for (const char* member : {"sales", "fresh"}) {
    writers.push_back(DataSetWriter::create(s(), "work", member, schema));
    writers.back()->prepare();
    writers.back()->stage();
    set.push_back(writers.back().get());
  }
  {
    CommitJournal live(set);
    EXPECT_TRUE(completeInterruptedCommits(dir).empty());
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) n += e.path().extension() == ".journal";
    EXPECT_EQ(n, 1);
  }
  for (auto& w : writers) w->abandon();

  std::ofstream(dir / "victim.txt") << "keep";
  const std::string planted = "qtx data set journal 1" + std::string(1, '\0') + "1" + std::string(1, '\0') +
                              (dir / ".qtx-commit-1-1.journal").string() + std::string(1, '\0') + "1" +
                              std::string(1, '\0') + "WORK.X" + std::string(1, '\0') + (dir / "victim.txt").string() +
                              std::string(1, '\0') + (dir / "sales.csv").string() + std::string(1, '\0') +
                              (dir / "victim.txt").string() + std::string(1, '\0') + (dir / "sales.json").string() +
                              std::string(1, '\0') + "end" + std::string(1, '\0');
  std::ofstream(dir / ".qtx-commit-1-1.journal", std::ios::binary) << planted;
  auto messages = completeInterruptedCommits(dir);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].warning);
  EXPECT_NE(messages[0].text.find("cannot be read"), std::string::npos) << messages[0].text;
  EXPECT_EQ(qtx::test::fileText(dir / "victim.txt"), "keep");
  EXPECT_EQ(readAll(s(), "work", "sales").size(), 6u);
  // A FIFO at a journal's name is no journal: passed over at once, never waited on.
  std::filesystem::remove(dir / ".qtx-commit-1-1.journal");
  ASSERT_EQ(::mkfifo((dir / ".qtx-commit-1-2.journal").c_str(), 0644), 0);
  EXPECT_TRUE(completeInterruptedCommits(dir).empty());
}

// Two runs write the same data sets; the earlier is killed inside its commit after the later
// has opened them for writing. The later run's data sets stand, whichever rename the kill
// came at: its commit settles the dead journal before its own renames.
TEST_F(StorageServices, ALaterRunsDataSetsStandOverAJournalItsWriterLeftWhenKilled) {
  const auto dir = s().workDir();
  const auto left = [&] {
    std::string names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (!isOwnerMark(e.path()) && e.path().extension() != ".csv" && e.path().extension() != ".json")
        names += e.path().filename().string() + " ";
    return names;
  };
  // The earlier run's commit renames its journal, then sales and targets (two renames each).
  for (int killAt = 2; killAt <= 5; ++killAt) {
    SCOPED_TRACE(killAt);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t earlier = fork();
    ASSERT_GE(earlier, 0);
    if (earlier == 0) {
      ::close(go[1]);
      host.runAsStep([&] {
        writeX("sales", 100, 3);
        writeX("targets", 200, 3);
        char c;
        if (::read(go[0], &c, 1) != 1) _exit(2);
        storageHooks().killAtRename = killAt;
      });
      _exit(0);
    }
    ::close(go[0]);
    int status = 0;
    const int rc = host.runAsStep([&] {
      writeX("sales", 10, 2);
      writeX("targets", 20, 2);
      EXPECT_EQ(::write(go[1], "g", 1), 1);
      waitpid(earlier, &status, 0);
    });
    ::close(go[1]);
    EXPECT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(rc, 0) << host.log();
    auto sales = readAll(s(), "work", "sales"), targets = readAll(s(), "work", "targets");
    ASSERT_EQ(sales.size(), 2u);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(sales[1].numbers[0], 11);
    EXPECT_EQ(targets[1].numbers[0], 21);
    EXPECT_EQ(left(), "");
  }
}

// A dead run's journal whose target was replaced since (here by hand) is superseded: it goes
// with its temporary files, and the newer file stands.
TEST_F(StorageServices, AJournalWhoseTargetWasReplacedSinceIsRemovedNotCompleted) {
  const auto dir = s().workDir();
  pid_t earlier = fork();
  ASSERT_GE(earlier, 0);
  if (earlier == 0) {
    storageHooks().killAtRename = 2;  // the journal is in place, no pair renamed
    host.runAsStep([&] {
      writeX("sales", 100, 3);
      writeX("targets", 200, 3);
    });
    _exit(0);
  }
  int status = 0;
  waitpid(earlier, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::string newer = qtx::test::fileText(dir / "targets.csv") + "";
  std::ofstream(dir / "targets.new", std::ios::binary) << newer;
  std::filesystem::rename(dir / "targets.new", dir / "targets.csv");
  const auto messages = completeInterruptedCommits(dir);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].warning);
  EXPECT_NE(messages[0].text.find("a later run has replaced them since"), std::string::npos) << messages[0].text;
  EXPECT_EQ(readAll(s(), "work", "sales").size(), 6u);
  EXPECT_EQ(readAll(s(), "work", "targets").size(), 2u);
  // (Kept generations of the untouched pair go with the next replacement of that data set.)
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_TRUE(isOwnerMark(e.path()) || e.path().extension() == ".csv" || e.path().extension() == ".json" ||
                e.path().extension() == ".kept")
        << e.path();
}

// A journal names folders relative to their common parent, and one folder's copy reaches
// another only while an identical copy stands there: planted in one folder it touches no
// other; a real one still completes after both folders were moved.
TEST_F(StorageServices, AJournalReachesAnotherFolderOnlyThroughItsCopyThere) {
  const auto dir = s().workDir(), p = dir / "p", v = dir / "v";
  std::filesystem::create_directories(p);
  std::filesystem::create_directories(v);
  for (const char* f : {"sales.csv", "sales.json"}) std::filesystem::copy_file(dir / f, v / f);
  std::ofstream(v / "sales.csv.9-9.tmp") << "x\n1\n";
  std::filesystem::copy_file(dir / "targets.json", v / "sales.json.9-9.tmp");
  const auto id = [](const std::filesystem::path& f) {
    struct stat st;
    if (::lstat(f.c_str(), &st) != 0) return std::string("-");
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           ":" + std::to_string(st.st_mtim.tv_nsec);
  };
  std::string text;
  for (const std::string& f : {std::string("qtx data set journal 2"), std::string("2"), std::string("p"),
                               std::string("v"), std::string("1"), std::string("V.SALES"), std::string("1"),
                               std::string("sales.csv.9-9.tmp"), std::string("sales.csv"), id(v / "sales.csv"),
                               id(v / "sales.csv.9-9.tmp"), std::string("sales.json.9-9.tmp"),
                               std::string("sales.json"), id(v / "sales.json"), id(v / "sales.json.9-9.tmp"),
                               std::string("end")})
    text += f + std::string(1, '\0');
  const std::string name = ".qtx-commit-9-9.journal";
  std::ofstream(p / name, std::ios::binary) << text;
  const std::string csv = qtx::test::fileText(v / "sales.csv");
  // Without a copy in the other folder it is a journal whose writing stopped: it goes, and
  // nothing of the other folder is touched.
  auto messages = completeInterruptedCommits(p);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].warning) << messages[0].text;
  EXPECT_FALSE(std::filesystem::exists(p / name));
  EXPECT_EQ(qtx::test::fileText(v / "sales.csv"), csv);
  EXPECT_TRUE(std::filesystem::exists(v / "sales.csv.9-9.tmp"));
  EXPECT_TRUE(std::filesystem::exists(v / "sales.json.9-9.tmp"));
  // A symbolic link is no copy: the journal is left as it is, unused.
  std::ofstream(p / name, std::ios::binary) << text;
  std::filesystem::create_symlink(p / name, v / name);
  messages = completeInterruptedCommits(p);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(messages[0].warning);
  EXPECT_NE(messages[0].text.find("cannot be read"), std::string::npos) << messages[0].text;
  EXPECT_EQ(qtx::test::fileText(v / "sales.csv"), csv);
  std::filesystem::remove(v / name);
  // The copy in place, and both folders moved together: completed where they are now.
  std::ofstream(v / name, std::ios::binary) << text;
  const auto moved = dir / "moved";
  std::filesystem::create_directories(moved);
  std::filesystem::rename(p, moved / "p");
  std::filesystem::rename(v, moved / "v");
  messages = completeInterruptedCommits(moved / "p");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_FALSE(messages[0].warning) << messages[0].text;
  EXPECT_EQ(qtx::test::fileText(moved / "v" / "sales.csv"), "x\n1\n");
  EXPECT_FALSE(std::filesystem::exists(moved / "v" / name));
  EXPECT_FALSE(std::filesystem::exists(moved / "p" / name));
}

// Steps trap invalid operations: missing values must travel through reading, grouping,
// BY texts and writing without a trap.
TEST_F(StorageServices, MissingValuesUnderTraps) {
  std::ofstream(s().workDir() / "gaps.csv") << "k,x\n._,\n.,1\n.,.A\n1,.Z\n";
  int rc = host.runAsStep([&] {
    void* in = open("work", "gaps");
    ASSERT_TRUE(setHostDataSetBy(in, {{"k"}}, false, nullptr));
    void* out = open("work", "gapsout", kOpenWrite);
    DataSetRecord rec{};
    rec.object = out;
    hostWriteListCreate(out, 2, 0, &rec.list);
    int32_t by = 1;
    hostWriteListCopy(rec.list, in, &by, 1);
    double x = 0;
    VariableDescriptor d = test::numericVariable("x");
    variableFormatSet(&d, "DATETIME", 8, 19, 0);
    hostWriteListDefine(rec.list, &d, &x, 8);
    ASSERT_EQ(hostWriteListCommit(rec.list), 0);
    DataSetRecord rd{};
    rd.object = in;
    hostReadListCreate(in, 1, &rd.list);
    hostReadListBind(rd.list, 2, &x, 8, 8);
    hostReadListCommit(rd.list);
    std::string texts;
    while (hostByGroupNext(in)) {
      const char* t = nullptr;
      int32_t n = hostByGroupText(in, &t);
      texts += std::string(t, static_cast<size_t>(n)) + ";";
      dsStartRows(&rd, kCursorFromStart);
      while (dsNextRow(&rd) == 1) {
        hostWriteListStore(rec.list);
        hostObservationWrite(&rec);
      }
    }
    EXPECT_EQ(texts, "k=_;k=.;k=1;");
  });
  EXPECT_EQ(rc, 0) << host.log();
  auto rows = readAll(s(), "work", "gapsout");
  ASSERT_EQ(rows.size(), 4u);
  const double expect[4][2] = {{kMissingUnderscore, kMissing}, {kMissing, 1}, {kMissing, numLetterMissing('A')},
                               {1, numLetterMissing('Z')}};
  for (size_t i = 0; i < 4; ++i)
    for (size_t v = 0; v < 2; ++v)
      EXPECT_EQ(std::bit_cast<uint64_t>(rows[i].numbers[v]), std::bit_cast<uint64_t>(expect[i][v])) << i << " " << v;
}

TEST_F(StorageServices, BadDataStopsTheStepWithItsRow) {
  std::ofstream(s().workDir() / "bad.csv") << "region,amount\nEast,1\nWest,2\nEast,3\n";
  int rc = host.runAsStep([&] {
    void* ds = open("work", "bad");
    ASSERT_TRUE(setHostDataSetBy(ds, {{"region"}}, false, nullptr));
    while (hostByGroupNext(ds)) {
      DataSetRecord rec{};
      rec.object = ds;
      dsStartRows(&rec, kCursorFromStart);
      while (dsNextRow(&rec) == 1) {
      }
    }
  });
  EXPECT_EQ(rc, kRunErrorStop);
  EXPECT_NE(host.log().find("row 3 (line 4)"), std::string::npos) << host.log();
  host.clearLog();
  EXPECT_EQ(open("nolib", "x"), nullptr);
  EXPECT_NE(host.log().find("NOLIB"), std::string::npos) << host.log();
  EXPECT_EQ(open("work", "../x"), nullptr);
  EXPECT_NE(host.log().find("\"../x\""), std::string::npos) << host.log();
}

TEST_F(StorageServices, LibrariesAndFileReferences) {
  HostLibrefRequest lib{};
  std::memcpy(lib.name, "WORK    ", 8);
  ASSERT_EQ(hostLibrefCheck(hostInstance(), &lib, nullptr), 0);
  std::string folder(lib.path, static_cast<size_t>(lib.pathLength));
  EXPECT_EQ(folder, s().workDir().string());
  std::memcpy(lib.name, "NOLIB   ", 8);
  EXPECT_NE(hostLibrefCheck(hostInstance(), &lib, nullptr), 0);

  // A name built by the module from the folder, two backslashes and a file name.
  const char ref[9] = "MODEL   ";
  std::string path = folder + "\\\\spec0.xml";
  ASSERT_EQ(hostFileRefAssign((void**)ref, hostInstance(), "DISK    ", path.data(), static_cast<int32_t>(path.size())), 0);
  EXPECT_EQ(hostFileRefCheck(ref, hostInstance()), 0);
  EXPECT_EQ(hostFileRefProbe((void*)ref, hostInstance(), nullptr), kFileRefNoFile);
  std::ofstream(s().workDir() / "spec0.xml") << "<ModelSpec/>";
  EXPECT_EQ(hostFileRefProbe((void*)ref, hostInstance(), nullptr), 0);
  FileInfoRecord info{};
  ASSERT_EQ(hostFileInfoGet(ref, hostInstance(), &info), 0);
  EXPECT_EQ(info.size, 12.0);
  FileOpenOptions options;
  options.size = 12;
  void* stream = nullptr;
  ASSERT_EQ(hostFileOpen(&stream, ref, hostInstance(), &options), 0);
  auto* h = static_cast<HostFileStream*>(stream);
  ASSERT_NE(h->ops, nullptr);
  auto read = reinterpret_cast<StreamReadOp>(h->ops[5]);
  const void* data = nullptr;
  int64_t n = 12;
  uint8_t flag = 0;
  ASSERT_GE(read(stream, &data, &n, &flag), 0);
  EXPECT_EQ(std::string(static_cast<const char*>(data), static_cast<size_t>(n)), "<ModelSpec/>");
  hostFileClose(stream);
  hostFileRefClear((void*)ref, hostInstance(), nullptr);
  EXPECT_NE(hostFileRefCheck(ref, hostInstance()), 0);
  EXPECT_LT(hostFileInfoGet(ref, hostInstance(), &info), 0);

  // A bare file name lands in WORK; paths outside the host's folders, or with "..", do not.
  ASSERT_EQ(hostFileRefAssign((void**)ref, hostInstance(), "DISK    ", "spec0.xml", 9), 0);
  EXPECT_EQ(s().fileRefPath("MODEL"), s().workDir() / "spec0.xml");
  for (const char* bad : {"/etc\\\\passwd", "..\\\\x.xml", "/tmp/../etc/passwd", "a/../../b.xml"}) {
    EXPECT_EQ(hostFileRefAssign((void**)ref, hostInstance(), "DISK    ", bad, static_cast<int32_t>(std::strlen(bad))),
              kStatusBadPath)
        << bad;
  }
  const char never[9] = "NEVER   ";
  EXPECT_NE(hostFileRefCheck(never, hostInstance()), 0);
  stream = nullptr;
  EXPECT_LT(hostFileOpen(&stream, never, hostInstance(), &options), 0);
  EXPECT_EQ(stream, nullptr);
}

TEST_F(StorageServices, UtilityFilesWithLargeOffsets) {
  HostMemberName request;
  hostMemberNameSet(&request, "", 0, "", 0, kUtilityFileFlags);
  std::memcpy(request.memberType, "UTILITY ", 8);
  void* f = nullptr;
  ASSERT_EQ(hostUtilityFileCreate(&f, &request), 0);
  double rows[3][2] = {{1, 2}, {3, 4}, {5, 6}};
  ASSERT_EQ(hostStreamWrite(f, rows, sizeof rows), 0);
  int64_t at = 0;
  ASSERT_EQ(hostStreamTell(f, &at), 0);
  EXPECT_EQ(at, 48);
  ASSERT_EQ(hostStreamSeek(f, 16), 0);
  double two[2];
  ASSERT_EQ(hostStreamRead(f, two, 16), 0);
  EXPECT_EQ(two[0], 3);
  EXPECT_EQ(two[1], 4);
  ASSERT_EQ(hostStreamSeek(f, -2), 0);  // ends the file after the second record
  ASSERT_EQ(hostStreamSeek(f, 32), 0);
  EXPECT_TRUE(statusIsEndOfFile(hostStreamRead(f, two, 16)));
  ASSERT_EQ(hostStreamSeek(f, 0), 0);
  ASSERT_EQ(hostStreamSeek(f, -2), 0);  // emptied
  EXPECT_TRUE(statusIsEndOfFile(hostStreamRead(f, two, 8)));
  ASSERT_EQ(hostStreamWrite(f, rows, 16), 0);  // a write after a read at the same place
  const int64_t far = 5'000'000'000LL;
  ASSERT_EQ(hostStreamSeekAt(f, static_cast<double>(far)), 0);
  ASSERT_EQ(hostStreamWrite(f, &rows[2][0], 8), 0);
  ASSERT_EQ(hostStreamTell(f, &at), 0);
  EXPECT_EQ(at, far + 8);
  ASSERT_EQ(hostStreamSeek(f, far), 0);
  double back = 0;
  ASSERT_EQ(hostStreamRead(f, &back, 8), 0);
  EXPECT_EQ(back, 5);
  ASSERT_EQ(hostStreamSeek(f, 0), 0);
  ASSERT_EQ(hostStreamRead(f, two, 16), 0);
  EXPECT_EQ(two[1], 2);
  EXPECT_LT(hostStreamSeek(f, -5), 0);
  EXPECT_LT(hostStreamSeekAt(f, kMissing), 0);
}

// A stream is kept in memory until it grows past 8 MB, then moves to its file: the contents,
// holes read as zeros, the position and the truncation stay those of a file on both sides.
TEST_F(StorageServices, UtilityFilesMovingFromMemoryToTheirFile) {
  HostMemberName request;
  hostMemberNameSet(&request, "", 0, "", 0, kUtilityFileFlags);
  void* f = nullptr;
  ASSERT_EQ(hostUtilityFileCreate(&f, &request), 0);
  const double one = 1, two = 2;
  ASSERT_EQ(hostStreamSeek(f, 800), 0);  // a hole of 100 values
  ASSERT_EQ(hostStreamWrite(f, &one, 8), 0);
  std::vector<double> block(1 << 17, 7.0);  // 1 MB
  for (int k = 0; k < 9; ++k) ASSERT_EQ(hostStreamWrite(f, block.data(), 1 << 20), 0);
  ASSERT_EQ(hostStreamWrite(f, &two, 8), 0);
  int64_t at = 0;
  ASSERT_EQ(hostStreamTell(f, &at), 0);
  const int64_t end = 816 + 9 * (1 << 20);
  EXPECT_EQ(at, end);
  double v[2] = {-1, -1};
  for (int64_t where : {int64_t{0}, int64_t{792}}) {
    ASSERT_EQ(hostStreamSeek(f, where), 0);
    ASSERT_EQ(hostStreamRead(f, v, 16), 0);
    EXPECT_EQ(v[0], 0) << where;
    EXPECT_EQ(v[1], where ? 1 : 0) << where;
  }
  ASSERT_EQ(hostStreamSeek(f, end - 16), 0);
  ASSERT_EQ(hostStreamRead(f, v, 16), 0);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(v[1], 2);
  ASSERT_EQ(hostStreamSeek(f, 808), 0);
  ASSERT_EQ(hostStreamSeek(f, -2), 0);  // ends it after the 1
  ASSERT_EQ(hostStreamSeek(f, 800), 0);
  EXPECT_TRUE(statusIsEndOfFile(hostStreamRead(f, v, 16)));
  EXPECT_EQ(v[0], 1);
  ASSERT_EQ(hostStreamTell(f, &at), 0);
  EXPECT_EQ(at, 808);  // a short read moves to the end

  // In memory: a truncation past the end adds zeros, a short read stops at the end.
  void* g = nullptr;
  ASSERT_EQ(hostUtilityFileCreate(&g, &request), 0);
  ASSERT_EQ(hostStreamWrite(g, &two, 8), 0);
  ASSERT_EQ(hostStreamSeek(g, 24), 0);
  ASSERT_EQ(hostStreamSeek(g, -2), 0);
  ASSERT_EQ(hostStreamSeek(g, 8), 0);
  ASSERT_EQ(hostStreamRead(g, v, 16), 0);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0);
  EXPECT_TRUE(statusIsEndOfFile(hostStreamRead(g, v, 8)));
  ASSERT_EQ(hostStreamTell(g, &at), 0);
  EXPECT_EQ(at, 24);
}

}  // namespace
}  // namespace qtx
