// A selection list with a Choose entry: its chosen member is selected for every series whatever
// its statistic, the others only appear in the selection statistics.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/test_session.h"

int32_t engEntry(void*, void*, void*, void*);

namespace fs = std::filesystem;
using qtx::test::column;
using qtx::test::csvRows;
using qtx::test::Rows;

namespace {

class EngineChooseTest : public qtx::test::SessionTest {
 protected:
  void SetUp() override {
    const fs::path programs = fs::path(qtx::test::sourceDir()) / "tests/programs";
    fs::copy_file(programs / "data/monthly.csv", work("monthly.csv"));
    repo = host.session().workDir() / "models";
    fs::create_directories(repo);
    for (const char* name : {"SIMPLE", "LINEAR"})
      fs::copy_file(programs / "models" / (std::string(name) + ".xml"), repo / (std::string(name) + ".xml"));
    host.session().assignLibrary("MODELS", repo);
    for (const char* chosen : {"SIMPLE", "LINEAR"})
      std::ofstream(repo / (std::string("PICK") + chosen + ".xml"))
          << "<ModelSelection name=\"PICK" << chosen << "\"><Choose spec=\"" << chosen
          << "\"/><ModelSpec file=\"SIMPLE\"/><ModelSpec file=\"LINEAR\"/></ModelSelection>\n";
    std::ofstream(repo / "BOTH.xml")
        << "<ModelSelection name=\"BOTH\"><ModelSpec file=\"SIMPLE\"/><ModelSpec file=\"LINEAR\"/></ModelSelection>\n";
  }
  fs::path work(const std::string& name) { return host.session().workDir() / name; }
  int run(const std::string& options) {
    return host.runAsStep([] { engEntry(nullptr, nullptr, nullptr, nullptr); },
                          " DATA=work.monthly LEAD=3 MODELREPOSITORY=models OUTMODELINFO=work.mi " + options +
                              "; BY series; ID date INTERVAL=MONTH; FORECAST value;");
  }
  // The models OUTMODELINFO= names, one per series.
  std::multiset<std::string> models() {
    Rows rows = csvRows(work("mi.csv"));
    std::multiset<std::string> out;
    for (size_t i = 1; i < rows.size(); ++i) out.insert(rows[i][column(rows, "_MODEL_")]);
    return out;
  }
  fs::path repo;
};

TEST_F(EngineChooseTest, TheChosenMemberIsSelectedWhateverItsStatistic) {
  // Whatever the comparison picks without a Choose entry, one of the two lists below selects a
  // member it would not.
  ASSERT_EQ(run("GLOBALSELECTION=BOTH"), 0) << host.log();
  const std::multiset<std::string> free = models();
  ASSERT_EQ(free.size(), 3u);
  for (const char* chosen : {"SIMPLE", "LINEAR"}) {
    SCOPED_TRACE(chosen);
    ASSERT_EQ(run(std::string("GLOBALSELECTION=PICK") + chosen), 0) << host.log();
    EXPECT_EQ(models(), (std::multiset<std::string>{chosen, chosen, chosen}));
    // With OUTSTATSELECT= the other member is fitted too, and marked NO.
    ASSERT_EQ(run(std::string("GLOBALSELECTION=PICK") + chosen + " OUTSTATSELECT=work.sel"), 0) << host.log();
    EXPECT_EQ(models(), (std::multiset<std::string>{chosen, chosen, chosen}));
    Rows sel = csvRows(work("sel.csv"));
    ASSERT_EQ(sel.size(), 7u);
    for (size_t i = 1; i < sel.size(); ++i)
      EXPECT_EQ(sel[i][column(sel, "_SELECTED_")], sel[i][column(sel, "_MODEL_")] == chosen ? "YES" : "NO") << i;
  }
}

}  // namespace
