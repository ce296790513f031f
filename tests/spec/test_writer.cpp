// The diagnose procedure's selection-list writer: its state, free entry names, references, and
// the documents and row it stores for a series.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/dataset.h"
#include "host/util/outvar.h"
#include "host/services.h"
#include "numeric/basics.h"
#include "platform/storage/host_objects.h"
#include "spec/esm_spec.h"
#include "spec/writer.h"
#include "spec/xml.h"
#include "tests/support/test_session.h"

using namespace qtx;
namespace fs = std::filesystem;
namespace storage = qtx::platform::storage;

namespace {


// Drives the selection-list writer against a real work folder and checks the entries and the rows
// it leaves there. The fixture opens the writer and its output data set before each test. A test
// then adds a series, its specifications and their references, in that order, and calls
// writeLists, which numbers and stores the documents and adds the row for the series. Stored
// documents are read back with entry, and the data set with rows, which closes it and so has to
// come after the last write. Tests with a selection input first store the entries it names and
// bind its columns to the writer.
size_t count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  // Moving on by one character, not by the length of the piece, counts overlapping matches too.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

Name32 name(const char* text) {
  Name32 n;
  nameSet(&n, text);
  return n;
}

// Builds a real ESM document for the writer to store. Its name X is a placeholder that gives way
// to the entry name when the document is stored.
std::string esmDocument(HostPool* pool, int32_t model) {
  EsmSpecRecord e;
  (void)esmSpecDefaults(&e);
  e.modelCode = model;
  nameSet(&e.name, "X", 1);
  int32_t status = 0;
  char* text = specWriteEsm(&e, "NONE", pool, kFamilyEsm, "QTXDIAGNOSE", &status);
  EXPECT_EQ(status, 0);
  return text ? text : "";
}

class WriterTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override { open(); }

  // SetUp calls this with a missing level, and a test that needs a significance level calls it
  // again. The writer is zeroed first, so nothing of an earlier opening carries over.
  void open(double sigLevel = kMissing) {
    std::memset(&w, 0, sizeof w);
    w.outputName = "WORK.MODELS";
    // Only the first of the four name prefixes is filled, which is why specifications,
    // combinations and lists share one diag sequence in these tests.
    Name32 p0 = name("diag"), empty = name("");
    // The empty label makes the writer take its own default text, which OpenStoresDefaults checks.
    NameList256 label{};
    ASSERT_EQ(selWriterOpen(host.pool(), 0, 3, 0, 0.0, sigLevel, kMissing, &label, &p0, &empty, &empty, &empty,
                            kWriterRepository, &w),
              0);
    std::string error;
    out.object = storage::openHostDataSet(host.session(), "WORK", "est", storage::OpenFor::Write, &error);
    ASSERT_NE(out.object, nullptr) << error;
    ASSERT_EQ(selCreateMapDataSet(&w, nullptr, 0, nullptr, &out), 0);
  }
  fs::path work(const std::string& n) { return host.session().workDir() / n; }
  // The output name WORK.MODELS corresponds to the folder models below the work folder, with one
  // xml file for each entry.
  std::string entry(const std::string& n) { return qtx::test::fileText(work("models/" + n + ".xml")); }
  void addSpec(const std::string& text, int32_t kind) {
    ASSERT_EQ(selAddSpec(&w, text.c_str(), nullptr, "SIGNATURE000000000", kind), 0);
  }
  // The counters in c live as long as the fixture and are passed by address. A second call goes on
  // counting where the first stopped unless the test clears them.
  int32_t writeLists(DataSetRecord* input = nullptr) {
    return selWriteSeriesLists(host.pool(), &w, input, &out, kWriterRepository, &c[0], &c[1], &c[2], &c[3]);
  }
  // The data set is closed before its file is read, so that the rows are all there. The pointer is
  // cleared because the object may not be used again; call this once, at the end of a test.
  std::string rows() {
    storage::closeHostDataSet(out.object);
    out.object = nullptr;
    return qtx::test::fileText(work("est.csv"));
  }
  // A selection input data set with its read list bound into the writer.
  DataSetRecord* selectionInput(const std::string& csv) {
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before it is opened as a data set.
    std::ofstream(work("inest.csv")) << csv;
    std::string error;
    in.object = storage::openHostDataSet(host.session(), "WORK", "inest", storage::OpenFor::Read, &error);
    EXPECT_NE(in.object, nullptr) << error;
    EXPECT_EQ(hostReadListCreate(in.object, 2, &in.list), 0);
    int32_t n = 0;
    hostVariableFind(in.object, "_NAME_", 6, &n);
    // Reading a row puts _NAME_ and _SELECT_ straight into the writer's own fields. The writer
    // must therefore stay in place while the list is in use.
    hostReadListBind(in.list, n, w.inputName.text, 32, 32);
    hostVariableFind(in.object, "_SELECT_", 8, &n);
    hostReadListBind(in.list, n, w.inputSelect.text, 32, 32);
    hostReadListCommit(in.list);
    return &in;
  }
  void storeEntry(const std::string& entryName, const std::string& text) {
    ModelRepository* r = w.repository;
    // The repository borrows the caller's characters for this one write. The pointer is reset
    // afterwards because the string may be gone by the next use.
    r->text = const_cast<char*>(text.c_str());
    r->textLength = static_cast<int32_t>(text.size());
    r->textCapacity = 0;
    ASSERT_EQ(repoWriteEntry(r, 0, entryName.c_str(), static_cast<int32_t>(entryName.size()), 1, "", nullptr, 0),
              RepoResult::kOk);
    r->text = nullptr;
  }

  SelectionListWriter w;
  DataSetRecord out{};
  DataSetRecord in{};
  // The running numbers handed to selWriteSeriesLists, all starting at 0.
  int32_t c[4] = {0, 0, 0, 0};
};

TEST_F(WriterTest, OpenStoresDefaults) {
  EXPECT_EQ(std::string(w.label.text, w.label.length), "System Generated Selection List");
  EXPECT_EQ(w.intervalThreshold, 2.0);
  SelectionListWriter other{};
  // A second argument of -1 is refused with -1, and so is a null pool in the next call.
  EXPECT_EQ(selWriterOpen(host.pool(), -1, 3, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &other), -1);
  EXPECT_EQ(selWriterOpen(nullptr, 1, 3, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &other), -1);
}

TEST_F(WriterTest, FreeEntryNames) {
  storeEntry("diag3", "<x/>");
  Name32 n;
  // The search starts at diag3, finds it stored and settles on diag4. The counter ends at 5, one
  // past the name handed out.
  int32_t counter = 3;
  ASSERT_EQ(selNextFreeEntryName(&w, 0, &n, &counter), 0);
  EXPECT_EQ(std::string(n.text, n.length), "diag4");
  EXPECT_EQ(counter, 5);
  // An empty prefix 1 falls back to prefix 0.
  counter = 0;
  ASSERT_EQ(selNextFreeEntryName(&w, 1, &n, &counter), 0);
  EXPECT_EQ(std::string(n.text, n.length), "diag0");
  // The largest 32-bit value cannot be counted up, so the call reports 1 instead of wrapping to a
  // negative number.
  counter = 2147483647;
  EXPECT_EQ(selNextFreeEntryName(&w, 0, &n, &counter), 1);
}

// Two runs writing into one plain folder at once: each name is claimed on disk as it is
// chosen, so the second run's own count does not hand it the first run's name.
TEST_F(WriterTest, FolderNamesAreClaimedAsTheyAreChosen) {
  const std::string folder = host.session().workDir().string() + "\\";
  Name32 p0 = name("plain"), empty = name("");
  NameList256 label{};
  SelectionListWriter a{}, b{};
  for (SelectionListWriter* x : {&a, &b}) {
    // The writer keeps this pointer, so folder is declared before both writers and outlives them.
    x->outputName = folder.c_str();
    ASSERT_EQ(selWriterOpen(host.pool(), 0, 3, 0, 0.0, kMissing, kMissing, &label, &p0, &empty, &empty, &empty,
                            kWriterDirectory, x),
              0);
  }
  Name32 first, second;
  // Both counters start at 0. Only the file that the first writer put on disk makes the second
  // pass over plain0.
  int32_t ca = 0, cb = 0;
  ASSERT_EQ(selNextFreeEntryName(&a, 0, &first, &ca), 0);
  ASSERT_EQ(selNextFreeEntryName(&b, 0, &second, &cb), 0);
  EXPECT_EQ(std::string(first.text, first.length), "plain0");
  EXPECT_EQ(std::string(second.text, second.length), "plain1");
  EXPECT_TRUE(fs::exists(work("plain0.xml")));
  // A name whose document was never written is given back.
  selReleaseDocumentFile(&a, &first);
  // Releasing one name removes its file alone; the name claimed by the other writer stays.
  EXPECT_FALSE(fs::exists(work("plain0.xml")));
  EXPECT_TRUE(fs::exists(work("plain1.xml")));
}

TEST_F(WriterTest, ReferencesOfTheLastSpecification) {
  Name32 series = name("sales");
  selAddSeries(&w, &series);
  addSpec("<a/>", 3);
  addSpec("<b/>", 3);
  Name32 x = name("price");
  // The same variable added three times gives three references, numbered up to X3, and they go to
  // the specification added last.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(selAddInput(&w, &x), 0);
  const DiagSpecRecord& s = w.series.specs[1];
  ASSERT_EQ(s.inputCount, 3);
  EXPECT_EQ(std::string(s.inputs[2].model.text, s.inputs[2].model.length), "X3");
  EXPECT_EQ(std::string(s.inputs[2].type.text, s.inputs[2].type.length), "INPUT");
  EXPECT_EQ(std::string(s.inputs[2].series.text, s.inputs[2].series.length), "sales");
  EXPECT_EQ(w.series.specs[0].inputCount, 0);
  // More events than a fixed table would hold: the table grows.
  for (int i = 0; i < 150; ++i) {
    Name32 e = name(("ev" + std::to_string(i)).c_str());
    // The flag alternates, so ev149, an odd number, must come out with nodiff="1".
    ASSERT_EQ(selAddEvent(&w, &e, i % 2), 0);
  }
  EXPECT_EQ(w.series.specs[1].eventCount, 150);
  EXPECT_EQ(std::string(w.series.specs[1].events[149].variable.text, 5), "ev149");
  ASSERT_EQ(writeLists(), 0);
  // The two specifications took diag0 and diag1, which leaves diag2 for the list.
  std::string list = entry("diag2");
  EXPECT_EQ(count(list, "<Event model=\"_NONE_\""), 150u);
  EXPECT_NE(list.find("event=\"ev149\" nodiff=\"1\"/>"), std::string::npos);
  // A null text empties the list of specifications.
  selAddSpec(&w, nullptr, nullptr, "SIGNATURE000000000", 0);
  EXPECT_EQ(w.series.specCount, 0);
}

TEST_F(WriterTest, SeriesWithoutSpecificationsGetsOnlyItsRow) {
  Name32 series = name("sales");
  selAddSeries(&w, &series);
  ASSERT_EQ(writeLists(), 0);
  // The row still names the series, but _SELECT_ is empty and _STATUS_ is 1. A series with a list
  // gets the list's name and status 0.
  EXPECT_EQ(rows(), "_NAME_,_SELECT_,_MODEL_,_SCORE_,_MODELVAR_,_DSVAR_,_VARTYPE_,_STATUS_\nsales,,,,Y,sales,DEPENDENT,1\n");
  EXPECT_FALSE(fs::exists(work("models/diag0.xml")));
}

TEST_F(WriterTest, DocumentsTakeTheirEntryNames) {
  Name32 series = name("a&b");
  selAddSeries(&w, &series);
  std::string esm = esmDocument(host.pool(), kEsmSimple);
  addSpec(esm, kFamilyEsm);
  // This document has no name attribute to replace, so it must be stored unchanged behind the
  // declaration.
  addSpec("<Other value=\"Y\"/>\n", kFamilyEsm);
  ASSERT_EQ(writeLists(), 0);
  // Every document stored declares its encoding first.
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  std::string first = entry("diag0");
  std::string expected = declaration + esm;
  // Finds the quoted placeholder, steps over the opening quote and replaces the single character
  // X.
  expected.replace(expected.find("\"X\"") + 1, 1, "diag0");
  EXPECT_EQ(first, expected);
  EXPECT_EQ(entry("diag1"), declaration + "<Other value=\"Y\"/>\n");
  std::string list = entry("diag2");
  // Searching backwards from position 0 can match only there, so this tests how the document
  // begins. The series name is escaped in the label but stands as a&b in the data set.
  EXPECT_EQ(list.rfind(declaration + "<ModelSelection label=\"DIAGNOSE:a&amp;b: diag0 diag1 \">\n", 0), 0u) << list;
  EXPECT_EQ(list.find("<SigLevel"), std::string::npos);
  EXPECT_NE(rows().find("a&b,diag2,,,Y,a&b,DEPENDENT,0"), std::string::npos);
}

// A run repeated over the same data finds its documents stored already (each under its own
// name, with the same description and tag) and adds nothing; a document that differs in its
// text or its tag gets a new entry, and so do the combination and the list that name it.
TEST_F(WriterTest, DocumentsStoredAlreadyAreReused) {
  CombinationOptions options{};
  options.weightMethod = kWeightAverage;
  w.combination = &options;
  const std::string esm = esmDocument(host.pool(), kEsmSimple);
  auto run = [&](const char* other, const char* tag) {
    // Without this a later run would continue from the old numbers and not meet the stored names
    // from the beginning.
    c[0] = c[1] = c[2] = c[3] = 0;  // a new run counts from the start
    Name32 series = name("s");
    selResetSeries(&w);
    selAddSeries(&w, &series);
    addSpec(esm, kFamilyEsm);
    ASSERT_EQ(selAddSpec(&w, other, nullptr, tag, kFamilyEsm), 0);
    ASSERT_EQ(writeLists(), 0);
  };
  auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work("models")))
      if (e.path().extension() == ".xml") names.push_back(e.path().stem().string());
    // A directory is listed in no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
  };
  run("<Other value=\"Y\"/>\n", "SIGNATURE000000000");
  // Two specifications, then their combination, then the list that names them.
  const std::vector<std::string> first = {"diag0", "diag1", "diag2", "diag3"};
  ASSERT_EQ(entries(), first);
  EXPECT_NE(entry("diag2").find("name=\"diag2\""), std::string::npos) << entry("diag2");  // the combination
  run("<Other value=\"Y\"/>\n", "SIGNATURE000000000");
  EXPECT_EQ(entries(), first);
  // The second document differs in its text, then in its tag alone: each time a new entry for
  // it, a new combination and a new list; the first document is the one stored.
  run("<Other value=\"Z\"/>\n", "SIGNATURE000000000");
  // The four old entries plus three new ones: diag4 for the changed document, diag5 for the
  // combination and diag6 for the list.
  EXPECT_EQ(entries().size(), 7u);
  EXPECT_NE(entry("diag4").find("value=\"Z\""), std::string::npos);
  EXPECT_NE(entry("diag6").find("DIAGNOSE:s: diag0 diag4 "), std::string::npos) << entry("diag6");
  run("<Other value=\"Y\"/>\n", "SIGNATURE111111111");
  EXPECT_EQ(entries().size(), 10u);
  // The text is that of diag1 again but the tag differs, so it becomes diag7 and diag1 is not
  // reused.
  EXPECT_NE(entry("diag9").find("DIAGNOSE:s: diag0 diag7 "), std::string::npos) << entry("diag9");
  const std::string csv = rows();
  // The first two runs both point to diag3, because the repeated run reused the list as well.
  EXPECT_EQ(count(csv, "s,diag3,"), 2u) << csv;
  EXPECT_EQ(count(csv, "s,diag6,"), 1u) << csv;
  EXPECT_EQ(count(csv, "s,diag9,"), 1u) << csv;
}

// A series name with bytes that are no UTF-8 (Latin-1, overlong, surrogate, beyond U+10FFFF)
// is refused with a message: no document that a parser would reject is written.
TEST_F(WriterTest, NamesThatAreNoUtf8AreRefused) {
  for (const char* bad : {"caf\xe9", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    host.clearLog();
    Name32 series = name(bad);
    selAddSeries(&w, &series);
    // The specification itself is valid, so the refusal can come only from the series name.
    addSpec(esmDocument(host.pool(), kEsmSimple), kFamilyEsm);
    EXPECT_NE(writeLists(), 0) << bad;
    EXPECT_NE(host.log().find("not valid UTF-8"), std::string::npos) << bad << host.log();
  }
  // Two, three and four byte sequences are accepted, as are tab and line break. The sixteen bytes
  // are 3 + 2 + 1 + 3 + 1 + 4 + 2.
  EXPECT_TRUE(specTextIsXmlUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\t\n", 16));
}

TEST_F(WriterTest, SignificanceLevelLeadsTheDiagnostics) {
  open(0.1);
  Name32 series = name("s");
  selAddSeries(&w, &series);
  addSpec(esmDocument(host.pool(), kEsmSimple), kFamilyEsm);
  ASSERT_EQ(writeLists(), 0);
  EXPECT_NE(entry("diag1").find("<Diagnostics>\n<SigLevel alpha=\"0.1\"/>\n<SeasonalityTest"), std::string::npos);
}

TEST_F(WriterTest, NoCombinationOfAnIntermittentSeries) {
  CombinationOptions options{};
  options.weightMethod = kWeightAverage;
  w.combination = &options;
  Name32 series = name("s");
  selAddSeries(&w, &series);
  addSpec("<IDMSpec name=\"X\"/>", kFamilyIdm);
  addSpec(esmDocument(host.pool(), kEsmSimple), kFamilyEsm);
  ASSERT_EQ(writeLists(), 0);
  std::string list = entry("diag2");
  EXPECT_EQ(count(list, "<ModelSpec"), 2u);
  // With a combination the list would have been diag3. One intermittent specification among the
  // two is enough to suppress it, although the options ask for one.
  EXPECT_FALSE(fs::exists(work("models/diag3.xml")));
}

TEST_F(WriterTest, SelectionInputMembersAndCriterion) {
  // The source decides what is kept from the input list: user1 stays, while gen1 carries
  // QTXDIAGNOSE and is dropped. Of the two names without an entry, missing1 is dropped and
  // _INACTIVE_EXTRA is kept.
  storeEntry("user1", "<ESMSpec source=\"mine\"/>");
  storeEntry("gen1", "<ESMSpec><ExtendedDescription source=\"QTXDIAGNOSE\"/></ESMSpec>");
  storeEntry("inlist",
             "<ModelSelection><Criterion name=\"MAPE\"/>"
             "<ModelSpec file=\"_INACTIVE_EXTRA\"/><ModelSpec file=\"gen1\"/><ModelSpec file=\"user1\"/>"
             "<ModelSpec file=\"missing1\"/></ModelSelection>");
  // The series is called sales and the row SALES, so names match without regard to case. The row
  // before it belongs to another series and must be passed over.
  DataSetRecord* input = selectionInput("_NAME_,_SELECT_\nother,nolist\nSALES,inlist\n");
  Name32 series = name("sales");
  selAddSeries(&w, &series);
  addSpec(esmDocument(host.pool(), kEsmSimple), kFamilyEsm);
  ASSERT_EQ(writeLists(input), 0);
  std::string list = entry("diag1");
  EXPECT_NE(list.find("<Criterion name=\"MAPE\"/>"), std::string::npos) << list;
  EXPECT_NE(list.find("<ModelSpec file=\"_INACTIVE_EXTRA\""), std::string::npos);
  EXPECT_NE(list.find("<ModelSpec file=\"user1\""), std::string::npos);
  EXPECT_EQ(list.find("gen1"), std::string::npos);
  EXPECT_EQ(list.find("missing1"), std::string::npos);
  // The new specification comes first in the label, followed by the kept members in the order of
  // the input list.
  EXPECT_NE(list.find("label=\"DIAGNOSE:sales: diag0 _INACTIVE_EXTRA user1 \""), std::string::npos) << list;
}

TEST_F(WriterTest, UnreadableInputListKeepsTheStatementsCriterion) {
  w.criterion = 33;  // MAE
  // No entry called nolist was stored. The run still succeeds, reports the list in the log and
  // keeps the criterion set on the writer.
  DataSetRecord* input = selectionInput("_NAME_,_SELECT_\nsales,nolist\n");
  Name32 series = name("sales");
  selAddSeries(&w, &series);
  addSpec(esmDocument(host.pool(), kEsmSimple), kFamilyEsm);
  ASSERT_EQ(writeLists(input), 0);
  EXPECT_NE(entry("diag1").find("<Criterion name=\"MAE\"/>"), std::string::npos) << entry("diag1");
  EXPECT_NE(host.log().find("The selection list nolist that the selection input names for the series sales"),
            std::string::npos)
      << host.log();
}

TEST_F(WriterTest, DefaultListMembersUnlessTheInputListStopsThem) {
  storeEntry("dflt1", "<ESMSpec source=\"QTXDFLT\"/>");
  storeEntry("shared", "<ESMSpec source=\"mine\"/>");
  storeEntry("inlist", "<ModelSelection><ModelSpec file=\"shared\"/></ModelSelection>");
  SelectionList defaults{};
  SelectionListMember members[3]{};
  members[0].file = name("dflt1");
  members[0].status = kDocEsmSpec;
  members[1].file = name("shared");
  members[1].status = kDocEsmSpec;
  members[2].file = name("unloaded");
  // A status of 0 keeps this member out of the list, while the other two carry a document kind.
  members[2].status = 0;
  defaults.members = members;
  defaults.memberCount = 3;
  // The writer holds a pointer to these local objects, so they have to exist until the lists are
  // written.
  w.loadedList = &defaults;
  DataSetRecord* input = selectionInput("_NAME_,_SELECT_\ns,inlist\n");
  Name32 series = name("s");
  selAddSeries(&w, &series);
  ASSERT_EQ(writeLists(input), 0);
  // No specification was added, yet a list is written because the kept and default members fill
  // it. It therefore takes the first number.
  std::string list = entry("diag0");
  // shared: kept from the input list, and stopped there as a default member.
  EXPECT_EQ(count(list, "<ModelSpec file=\"shared\""), 1u) << list;
  EXPECT_EQ(count(list, "<ModelSpec file=\"dflt1\""), 1u);
  EXPECT_EQ(list.find("unloaded"), std::string::npos);
}

}  // namespace
