// The qtx command line as a user meets it: help, usage errors, the version summary and the
// exit status of runs, through the real program.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_session.h"

namespace qtx::test {
namespace {

namespace fs = std::filesystem;

struct Result {
  int status;
  std::string output;  // standard output and standard error together
};

// qtx with the arguments, run in the folder given (else the test's own), its standard input
// a pipe from the file given.
Result qtx(const std::string& arguments, const fs::path& folder = {}, const fs::path& pipedFile = {}) {
  // The user library goes to a temporary folder, never to the real home folder.
  std::string home = (fs::temp_directory_path() / ("qtx-cli-home-" + std::to_string(::getpid()))).string();
  std::string command = (folder.empty() ? "" : "cd '" + folder.string() + "' && ") +
                        (pipedFile.empty() ? "" : "cat '" + pipedFile.string() + "' | ") + "QTX_HOME='" + home + "' " +
                        std::string(buildDir()) + "/qtx " + arguments + " 2>&1";
  Result r{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  int raw = pclose(pipe);
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qtx-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    fs::remove_all(fs::temp_directory_path() / ("qtx-cli-home-" + std::to_string(::getpid())));
  }
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  fs::path dir_;
};

TEST_F(Cli, HelpAndUsageErrors) {
  struct Case {
    std::string arguments;
    int status;
    std::string text;
  };
  const Case cases[] = {
      {"help", 0, "usage: qtx run PROGRAM.qtx"},
      {"--help", 0, "  raruzerir    RARUZERIR: the forecasting engine"},
      {"help", 0, "  qtxdiagnose  QTXDIAGNOSE: diagnosing time series"},
      {"help raruzerir", 0, "| `LEAD=` n |"},
      {"help QTXDIAGNOSE", 0, "## ARIMAX"},
      {"help nosuch", 2, "no help topic \"nosuch\"; the topics are architecture, data, language, qtxdiagnose, raruzerir"},
      {"", 2, "usage: qtx run PROGRAM.qtx"},
      {"frobnicate", 2, "unknown command \"frobnicate\""},
      {"run", 2, "usage: qtx run PROGRAM.qtx"},
      {"run p.qtx --bogus", 2, "--bogus"},
      {"run /", 2, "is a folder, not a file"},
      {"run /dev/zero", 2, "the program \"/dev/zero\" is a device, not a file"},  // never read to the end
      {"run /no/such/program.qtx", 2, "cannot read the program file"},
      {"version zunqtxxx", 2, "unknown procedure \"zunqtxxx\"; the procedures are QTXDIAGNOSE"},
  };
  for (const Case& c : cases) {
    Result r = qtx(c.arguments);
    EXPECT_EQ(r.status, c.status) << c.arguments << "\n" << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << c.arguments << "\n" << r.output;
  }
}

TEST_F(Cli, EmptyProgramsAndMissingOutputFoldersAreUsageErrors) {
  std::string blank = write("blank.qtx", "  \n");
  std::string comment = write("comment.qtx", "/* nothing to do */\n");
  std::string good = write("good.qtx", "OPTIONS YEARCUTOFF=1950;\n");
  EXPECT_EQ(qtx("run " + blank).status, 2);
  Result r = qtx("run " + comment);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("has no statements"), std::string::npos) << r.output;
  for (const char* option : {"--log", "--listing", "--html", "--work"}) {
    r = qtx("run " + good + " " + option + " " + (dir_ / "missing" / "out").string());
    EXPECT_EQ(r.status, 2) << option << "\n" << r.output;
    EXPECT_NE(r.output.find("does not exist"), std::string::npos) << option << "\n" << r.output;
  }
  // A file output named by a folder is refused as such, not as a file that cannot be written.
  for (const char* option : {"--log", "--listing", "--html"}) {
    r = qtx("run " + good + " " + option + " " + dir_.string());
    EXPECT_EQ(r.status, 2) << option << "\n" << r.output;
    EXPECT_NE(r.output.find(std::string(option) + " \"" + dir_.string() + "\" is a folder"), std::string::npos)
        << option << "\n" << r.output;
  }
  EXPECT_EQ(qtx("run " + good + " --log " + (dir_ / "log").string()).status, 0);
  r = qtx("run " + good + " --option PROGRESS=soon");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("PROGRESS must be the seconds between progress notes"), std::string::npos) << r.output;
}

TEST_F(Cli, VersionIsAShortSummaryWithTheRecordsBehindAFlag) {
  for (const char* arguments : {"version", "--version"}) {
    Result r = qtx(arguments);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("qtx 1.01"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nQTXDIAGNOSE (module zunqtxdi) release 1.01"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\nRARUZERIR (module zunqtxen) release 1.01"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("built 20"), std::string::npos) << "a date, not seconds: " << r.output;
    EXPECT_EQ(r.output.find("hotfix"), std::string::npos) << r.output;
  }
  Result r = qtx("version raruzerir");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output.rfind("RARUZERIR (module zunqtxen) release", 0), 0u) << r.output;
  EXPECT_EQ(r.output.find("QTXDIAGNOSE"), std::string::npos) << r.output;
  r = qtx("version zunqtxen --records");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("build time: "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("procedure: \"PROC QTX\""), std::string::npos) << r.output;
}

// Two outputs at one file cut each other short (the log was lost under the listing), and an
// output at the program file replaced the program: usage errors, with the program left whole.
// Devices and distinct files stay allowed.
TEST_F(Cli, OutputsAtOneFileOrAtTheProgramAreUsageErrors) {
  const std::string text = "OPTIONS YEARCUTOFF=1950;\n";
  const std::string good = write("good.qtx", text);
  const std::string d = dir_.string();
  struct Case {
    std::string arguments;
    int status;
    std::string text;
  };
  const std::vector<Case> cases{
      {"--log " + d + "/out --listing " + d + "/out", 2, "--log and --listing name one file"},
      {"--listing " + d + "/o2 --html " + d + "/../" + dir_.filename().string() + "/o2", 2,
       "--listing and --html name one file"},
      {"--log " + d + "/o3 --html " + d + "/o3", 2, "--log and --html name one file"},
      {"--log " + good, 2, "--log \"" + good + "\" is the program file"},
      {"--html ./good.qtx", 2, "--html \"./good.qtx\" is the program file"},
      {"--log /dev/null --listing /dev/null --html /dev/null", 0, ""},
      {"--log " + d + "/a --listing " + d + "/b --html " + d + "/c", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = qtx("run " + good + " " + c.arguments, dir_);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    EXPECT_EQ(fileText(dir_ / "good.qtx"), text);
  }
}

// An output naming a file the program reads (a mistyped --html data/sales.csv) replaced the
// data set with the report, or emptied it before it was read: a usage error now, the file
// left whole. Files of the libraries (at any depth), of FILEREF and of --lib and --fileref are
// known before the run; an output elsewhere in a library folder, or one not yet there, is not
// refused.
TEST_F(Cli, OutputsAtFilesTheProgramReadsAreUsageErrors) {
  fs::create_directories(dir_ / "data" / "models");
  fs::create_directories(dir_ / "other");
  const std::string csv = "date,sales\n2020-01-01,1\n2020-02-01,2\n";
  write("data/sales.csv", csv);
  write("data/models/a.xml", "<x/>");
  write("data/notes.txt", "notes");
  write("other/in.csv", csv);
  write("ref.txt", "ref");
  const std::string program =
      write("p.qtx", "LIBRARY d \"{PROGRAM_DIR}/data\";\nFILEREF f \"" + (dir_ / "ref.txt").string() + "\";\n");
  struct Case {
    std::string arguments;
    int status;
    std::string text;
  };
  const std::vector<Case> cases{
      {"--html data/sales.csv", 2, "--html \"data/sales.csv\" is a file in the folder of the library D"},
      {"--listing ./data/../data/sales.csv", 2, "--listing \"./data/../data/sales.csv\" is a file in the folder of the library D"},
      {"--log data/models/a.xml", 2, "is a file in the folder of the library D"},
      {"--log ref.txt", 2, "--log \"ref.txt\" is the file of the file reference F"},
      {"--listing other/in.csv --lib o=other", 2, "is a file in the folder of the library O (--lib)"},
      {"--html other/in.csv --fileref g=other/in.csv", 2, "is the file of the file reference G (--fileref)"},
      {"--listing data/notes.txt", 0, ""},
      {"--html data/new.csv", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = qtx("run " + program + " " + c.arguments, dir_);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    EXPECT_EQ(fileText(dir_ / "data" / "sales.csv"), csv);
    EXPECT_EQ(fileText(dir_ / "data" / "models" / "a.xml"), "<x/>");
    EXPECT_EQ(fileText(dir_ / "ref.txt"), "ref");
    EXPECT_EQ(fileText(dir_ / "other" / "in.csv"), csv);
  }
}

// A listing or log that could not be written whole was lost with exit 0: the run fails.
TEST_F(Cli, AListingOrLogThatCannotBeWrittenFailsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  fs::path programs = fs::path(sourceDir()) / "tests" / "programs";
  const std::string program = write("full.qtx", "LIBRARY d \"" + (programs / "data").string() +
                                                    "\";\nPROC QTXDIAGNOSE DATA=d.monthly PRINT=SHORT; BY series; "
                                                    "ID date INTERVAL=MONTH; FORECAST value; RUN;\n");
  const std::string log = (dir_ / "log").string();
  Result r = qtx("run " + program + " --log " + log + " --listing /dev/full");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(fileText(log).find("ERROR: cannot write the listing file \"/dev/full\""), std::string::npos) << fileText(log);
  r = qtx("run " + program + " --log " + log + " > /dev/full");
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(fileText(log).find("ERROR: cannot write the printed tables to standard output"), std::string::npos)
      << fileText(log);
  r = qtx("run " + program + " --log /dev/full --listing " + (dir_ / "listing").string());
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("ERROR: cannot write the log file \"/dev/full\""), std::string::npos) << r.output;
}

// A repository document or catalog entry of 400 MB was read whole (2 GB, a minute and a half)
// before the 1 MB limit of a specification refused it: refused by its size now, unread. The
// files are sparse: they take no room on the disk.
TEST_F(Cli, AHugeRepositoryDocumentIsRefusedUnread) {
  fs::path programs = fs::path(sourceDir()) / "tests" / "programs";
  fs::create_directories(dir_ / "rep" / "cat");
  fs::copy_file(programs / "models" / "AIRWINTERSLIST.xml", dir_ / "rep" / "AIRWINTERSLIST.xml");
  fs::copy_file(programs / "models" / "AIRWINTERSLIST.xml", dir_ / "rep" / "cat" / "airwinterslist.xml");
  for (const fs::path& huge : {dir_ / "rep" / "airwinters.xml", dir_ / "rep" / "cat" / "airwinters.xml"}) {
    std::ofstream(huge).close();
    fs::resize_file(huge, 400u << 20);
  }
  for (const std::string& repository : {std::string("m"), std::string("m.cat")}) {
    SCOPED_TRACE(repository);
    const std::string program = write("rep.qtx", "LIBRARY d \"" + (programs / "data").string() + "\";\nLIBRARY m \"" +
                                                     (dir_ / "rep").string() + "\";\nPROC RARUZERIR DATA=d.partial_monthly "
                                                     "LEAD=2 MODELREPOSITORY=" + repository +
                                                     " GLOBALSELECTION=AIRWINTERSLIST; ID date INTERVAL=MONTH; "
                                                     "FORECAST sales; RUN;\n");
    const Result r = qtx("run " + program);
    EXPECT_NE(r.output.find("airwinters.xml holds 400 MB, more than the 64 MB"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("not well-formed"), std::string::npos) << r.output;
    // The warning says why; no generic error of the catalog follows it.
    EXPECT_EQ(r.output.find("The catalog cannot be used"), std::string::npos) << r.output;
  }
}

// A LIBRARY statement that gives a library of --lib another folder read the program's folder
// without a word, where the user meant the flag's: a note says the library moved. The same
// folder written otherwise is no move.
TEST_F(Cli, ALibraryGivenAnotherFolderIsSaidToMove) {
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  const std::string program = write("lib.qtx", "LIBRARY d \"" + (dir_ / "a").string() + "\";\n");
  const std::string log = (dir_ / "log").string();
  Result r = qtx("run " + program + " --log " + log + " --lib d=" + (dir_ / "b").string());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(fileText(log).find("lib.qtx:1:1: LIBRARY D now names the folder \"" + (dir_ / "a").string() + "\", not \"" +
                               (dir_ / "b").string() + "\" as before"),
            std::string::npos)
      << fileText(log);
  r = qtx("run " + program + " --log " + log + " --lib d=" + (dir_ / "a").string() + "/");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fileText(log).find("now names the folder"), std::string::npos) << fileText(log);
}

TEST_F(Cli, AStepThatPrintsNothingLeavesStandardOutputEmpty) {
  // Three BY groups used to give three blank lines, one page eject each.
  fs::path programs = fs::path(sourceDir()) / "tests" / "programs";
  std::string program = write("by.qtx", "LIBRARY d \"" + (programs / "data").string() +
                                            "\";\nPROC QTXDIAGNOSE DATA=d.monthly; BY series; ID date INTERVAL=MONTH;"
                                            " FORECAST value; RUN;\n");
  Result r = qtx("run " + program + " --log " + (dir_ / "log").string());
  EXPECT_EQ(r.status, 0) << fileText(dir_ / "log");
  EXPECT_EQ(r.output, "");
}

// {PROGRAM_DIR} at the start of a LIBRARY or FILEREF path (or of --lib) is the program file's
// folder, whatever the current folder of the run; a plain relative path stays the current
// folder's, and a marker that cannot be resolved is an error at its place.
TEST_F(Cli, ProgramDirNamesTheProgramsFolderFromAnyCurrentFolder) {
  fs::create_directories(dir_ / "prog" / "data");
  fs::create_directories(dir_ / "elsewhere");
  std::string rows = "date,value\n";
  for (int y = 1990; y < 2002; ++y) rows += std::to_string(y) + "-01-01," + std::to_string(y - 1980) + "\n";
  std::ofstream(dir_ / "prog" / "data" / "y.csv") << rows;
  const std::string step = "PROC RARUZERIR DATA=d.y LEAD=1 OUTFOR=work.f; ID date INTERVAL=YEAR; FORECAST value; RUN;\n";
  struct Case {
    std::string library;  // the LIBRARY statement, or empty with the arguments' --lib
    std::string arguments;
    int status;
    std::string text;  // in the log
  };
  const std::vector<Case> cases{
      {"LIBRARY d \"{PROGRAM_DIR}/data\";", "", 0, "Series read: 1."},
      {"LIBRARY d \"{program_dir}/data/\";", "", 0, "Series read: 1."},
      {"", "--lib 'd={PROGRAM_DIR}/data'", 0, "Series read: 1."},
      // The folder lies beside the program, not in the current folder: both are said.
      {"LIBRARY d \"data\";", "", 2,
       "p.qtx:1:9: library D: the folder \"data\" does not exist in the current folder, \"" +
           (fs::canonical(dir_) / "elsewhere").string() +
           "\" (a relative path is read from the folder qtx runs in; the folder lies beside the program: write "
           "\"{PROGRAM_DIR}/data\")"},
      {"LIBRARY d \"{PROGRAM_DIR}data\";", "", 2, "p.qtx:1:11: {PROGRAM_DIR} must be followed by '/' or end the path"},
      {"LIBRARY d \"{PROGRAM_DIR}/nodata\";", "", 2,
       "library D: the folder \"" + (fs::canonical(dir_) / "prog" / "nodata").string() + "\" does not exist"},
      // No folder lies at a path longer than the system's limit: said without echoing it whole.
      {"LIBRARY d \"" + std::string(5000, 'a') + "\";", "", 2,
       "p.qtx:1:11: LIBRARY d: the path \"" + std::string(60, 'a') + "...\" is 5000 bytes long; a path holds at most 4095."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library + c.arguments);
    std::ofstream(dir_ / "prog" / "p.qtx") << c.library << "\n" << step;
    fs::remove_all(dir_ / "work");
    Result r = qtx("run ../prog/p.qtx --work ../work --log ../log " + c.arguments, dir_ / "elsewhere");
    const std::string log = fileText(dir_ / "log");
    EXPECT_EQ(r.status, c.status) << log << r.output;
    EXPECT_NE(log.find(c.text), std::string::npos) << log;
    if (c.status == 0) {
      EXPECT_NE(fileText(dir_ / "work" / "f.csv").find("value,2002-01-01,,22,"), std::string::npos);
    }
  }
  // A program read from a pipe has no folder.
  std::ofstream(dir_ / "prog" / "p.qtx") << "LIBRARY d \"{PROGRAM_DIR}/data\";\n" << step;
  Result r = qtx("run /dev/stdin --log ../log < ../prog/p.qtx", dir_ / "elsewhere");
  EXPECT_EQ(r.status, 0) << fileText(dir_ / "log");  // a file redirected in has its folder
  r = qtx("run /dev/stdin --log ../log2", dir_ / "elsewhere", dir_ / "prog" / "p.qtx");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(fileText(dir_ / "log2").find("/dev/stdin:1:11: {PROGRAM_DIR} names the folder of the program file, and this "
                                         "program was not read from a file"),
            std::string::npos)
      << fileText(dir_ / "log2");
}

}  // namespace
}  // namespace qtx::test
