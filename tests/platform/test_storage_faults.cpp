// Storage under faults and hostile input: torn and truncated data sets, links planted at
// temporary names, outputs that cannot be written, long names, repeated messages.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/dataset.h"
#include "host/services.h"
#include "host/util/file_text.h"
#include "platform/language/program.h"
#include "platform/storage/atomic.h"
#include "platform/storage/dataset.h"
#include "spec/repository.h"
#include "tests/support/test_session.h"

namespace qtx {
namespace {

using namespace platform::storage;
namespace fs = std::filesystem;

void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

class StorageFaults : public test::SessionTest {
 protected:
  platform::Session& s() { return host.session(); }
  fs::path work() { return s().workDir(); }
  Schema schema{"", {Variable{"x", VarType::Numeric, 8, {}, {}, {}}, Variable{"t", VarType::Character, 4, {}, {}, {}}}};

  void write(const char* member, int rows, int first = 0) {
    std::vector<Row> out;
    for (int i = 0; i < rows; ++i) {
      Row r;
      r.shape(schema);
      r.numbers[0] = first + i;
      r.texts[0] = "";
      r.texts[1] = "r" + std::to_string(i % 100);
      out.push_back(r);
    }
    writeAll(s(), "work", member, schema, out);
  }
  std::string readError(const char* member) {
    try {
      readAll(s(), "work", member);
    } catch (const StorageError& e) {
      return e.what();
    }
    return {};
  }
  // The temporary name the next write beside the file will take, n names ahead.
  static fs::path nextTemporary(const fs::path& file, int ahead) {
    std::string t = temporaryBeside(file).string();
    size_t dash = t.rfind('-');
    long n = std::stol(t.substr(dash + 1));
    return t.substr(0, dash + 1) + std::to_string(n + ahead) + ".tmp";
  }
};

TEST_F(StorageFaults, APairTornBetweenItsRenamesReadsAsTheOldPair) {
  // A CSV of another size, and one of the same size from another write.
  for (auto [rows, first] : {std::pair{5, 0}, std::pair{3, 5}}) {
    write("d", 3);
    storageHooks().failRenameAfter = 2;  // the CSV is renamed, the sidecar is not: the old CSV is put back
    EXPECT_THROW(write("d", rows, first), StorageError);
    storageHooks().failRenameAfter = 0;
    auto old = readAll(s(), "work", "d");
    ASSERT_EQ(old.size(), 3u);
    EXPECT_EQ(old[0].numbers[0], 0);
    EXPECT_EQ(old[2].texts[1], "r2");
    for (const auto& f : fs::directory_iterator(work())) EXPECT_NE(f.path().extension(), ".tmp") << f.path();
    // Written again, the new pair reads and no kept generation is left.
    write("d", rows, first);
    auto now = readAll(s(), "work", "d");
    ASSERT_EQ(now.size(), static_cast<size_t>(rows));
    EXPECT_EQ(now[0].numbers[0], first);
    for (const auto& f : fs::directory_iterator(work())) EXPECT_NE(f.path().extension(), ".kept") << f.path();
  }
  // A stop before the CSV's rename leaves the old pair as it was.
  write("d", 3);
  storageHooks().failRenameAfter = 1;
  EXPECT_THROW(write("d", 5), StorageError);
  storageHooks().failRenameAfter = 0;
  EXPECT_EQ(readAll(s(), "work", "d").size(), 3u);
}

TEST_F(StorageFaults, ATornPairWithoutItsKeptGenerationIsAnErrorNamingBothFiles) {
  write("d", 3);
  // Killed between the CSV's rename and the sidecar's.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    storageHooks().killAtRename = 2;
    try {
      write("d", 5);
    } catch (...) {
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  for (const auto& f : fs::directory_iterator(work()))
    if (f.path().extension() == ".kept") fs::remove(f.path());
  std::string e = readError("d");
  EXPECT_NE(e.find("inconsistent"), std::string::npos) << e;
  EXPECT_NE(e.find((work() / "d.csv").string()), std::string::npos) << e;
  EXPECT_NE(e.find((work() / "d.json").string()), std::string::npos) << e;
}

TEST_F(StorageFaults, AKilledReplacementLeavesTheOldOrTheNewPair) {
  // The writing process dies before its first rename, between the two, or not at all.
  for (auto [killAt, wantRows] : {std::pair{1, 3u}, std::pair{2, 3u}, std::pair{3, 6u}}) {
    write("k", 3);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      storageHooks().killAtRename = killAt;
      try {
        write("k", 6, 100);
      } catch (...) {
        _exit(1);
      }
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WIFSIGNALED(status), killAt < 3) << killAt;
    auto rows = readAll(s(), "work", "k");
    ASSERT_EQ(rows.size(), wantRows) << killAt;
    EXPECT_EQ(rows[0].numbers[0], wantRows == 3u ? 0 : 100) << killAt;
  }
}

TEST_F(StorageFaults, ACsvCutAtARowBoundaryIsNotReadSilently) {
  write("d", 4);
  std::string text = test::fileText(work() / "d.csv");
  text.resize(text.rfind('\n', text.size() - 2) + 1);  // the last row gone
  spit(work() / "d.csv", text);
  std::string e = readError("d");
  EXPECT_NE(e.find("inconsistent"), std::string::npos) << e;
  // Without its sidecar the CSV reads on its own.
  fs::remove(work() / "d.json");
  EXPECT_EQ(readAll(s(), "work", "d").size(), 3u);
}

// An edit that keeps the file's size is seen wherever it falls: at either end of a small file,
// and in the middle of one far larger than the parts at its ends.
TEST_F(StorageFaults, AnEditOfTheSameSizeIsNotReadSilently) {
  for (int rows : {4, 40000}) {
    SCOPED_TRACE(rows);
    write("d", rows);
    const std::string text = test::fileText(work() / "d.csv");
    ASSERT_EQ(rows > 10 ? text.size() > 300000 : text.size() < 1000, true) << text.size();
    EXPECT_EQ(readAll(s(), "work", "d").size(), static_cast<size_t>(rows));
    std::string edited = text;
    const size_t at = edited.find("\n" + std::to_string(rows / 2) + ",");
    ASSERT_NE(at, std::string::npos);
    edited[at + 1] = edited[at + 1] == '1' ? '2' : '1';
    spit(work() / "d.csv", edited);
    std::string e = readError("d");
    EXPECT_NE(e.find("is not the one its sidecar"), std::string::npos) << e;
    spit(work() / "d.csv", text);
    EXPECT_EQ(readAll(s(), "work", "d").size(), static_cast<size_t>(rows));
  }
}

TEST_F(StorageFaults, LinksPlantedAtTemporaryNamesAreNeverFollowed) {
  write("d", 2);
  const std::string before = test::fileText(work() / "d.csv");
  fs::path outside = fs::path(test::buildDir()) / ("victim-" + std::to_string(::getpid()));
  spit(outside, "precious\n");
  // At the CSV's temporary name, then at the sidecar's.
  for (auto [file, ahead] : {std::pair{work() / "d.csv", 1}, std::pair{work() / "d.json", 2}}) {
    fs::path planted = nextTemporary(file, ahead);
    fs::create_symlink(outside, planted);
    try {
      write("d", 7);
      ADD_FAILURE() << "a write through " << planted << " succeeded";
    } catch (const StorageError& e) {
      EXPECT_NE(std::string(e.what()).find(planted.string()), std::string::npos) << e.what();
    }
    EXPECT_EQ(test::fileText(outside), "precious\n");
    EXPECT_EQ(test::fileText(work() / "d.csv"), before);
    EXPECT_EQ(readAll(s(), "work", "d").size(), 2u);
    fs::remove(planted);
  }
  fs::remove(outside);
}

TEST_F(StorageFaults, LinksPlantedAtACatalogsTemporaryNamesAreNeverFollowed) {
  fs::path lib = work() / "models";
  fs::create_directories(lib / "specs");
  s().assignLibrary("models", lib);
  fs::path outside = fs::path(test::buildDir()) / ("victim-catalog-" + std::to_string(::getpid()));
  spit(outside, "precious\n");
  ModelRepository* repo = nullptr;
  int32_t id = -1;
  ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
  ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 8, &id), RepoResult::kOk);
  auto store = [&](const char* name) {
    std::string text = "<A/>";
    repo->text = text.data();
    repo->textLength = static_cast<int32_t>(text.size());
    repo->textCapacity = 0;
    RepoResult rc =
        repoWriteEntry(repo, id, name, static_cast<int32_t>(std::strlen(name)), 1, "d", "TAG000000000000001", 0);
    repo->text = nullptr;
    return rc;
  };
  ASSERT_EQ(store("first"), RepoResult::kOk);
  // The entry's temporary name, then the index's.
  for (auto [file, ahead] : {std::pair{lib / "specs" / "second.xml", 1}, std::pair{lib / "specs" / "catalog.json", 2}}) {
    fs::path planted = nextTemporary(file, ahead);
    fs::create_symlink(outside, planted);
    host.clearLog();
    EXPECT_NE(store("second"), RepoResult::kOk) << planted;
    EXPECT_NE(host.log().find(planted.string()), std::string::npos) << host.log();
    EXPECT_EQ(test::fileText(outside), "precious\n");
    fs::remove(planted);
  }
  fs::remove(outside);
}

// What stands at a file's name may be no file: a FIFO nobody writes would make a read wait for
// ever, a link to /dev/zero would be read until memory ran out. Each is refused at once.
TEST_F(StorageFaults, NonFilesAreRefusedNotWaitedOnOrReadForEver) {
  fs::path dir = work() / "kinds";
  fs::create_directories(dir / "folder");
  spit(dir / "plain", "text");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  struct Case {
    const char* name;
    FileReadStatus status;
    const char* kind;
  };
  for (const Case& c : {Case{"plain", FileReadStatus::kDone, ""}, Case{"folder", FileReadStatus::kCannotOpen, "a folder"},
                        Case{"fifo", FileReadStatus::kNotRegular, "a FIFO"}, Case{"zero", FileReadStatus::kNotRegular, "a device"},
                        Case{"absent", FileReadStatus::kCannotOpen, ""}}) {
    std::string text;
    EXPECT_EQ(fileReadAll((dir / c.name).string(), &text), c.status) << c.name;
    EXPECT_EQ(fileKindText((dir / c.name).string()), c.kind) << c.name;
  }
  // A file that may not be read is there, not absent: checked as a user without rights to it
  // (a child that gives up root when the tests run as root).
  spit(dir / "locked", "text");
  fs::permissions(dir / "locked", fs::perms::none);
  fs::permissions(dir, fs::perms::all);
  pid_t reader = ::fork();
  if (reader == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    std::string text;
    ::_exit(fileReadAll((dir / "locked").string(), &text) == FileReadStatus::kReadError ? 0 : 1);
  }
  int status;
  ::waitpid(reader, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // A program may come through a pipe: read to its end.
  pid_t writer = ::fork();
  if (writer == 0) {
    std::ofstream((dir / "fifo").string()) << "piped";
    ::_exit(0);
  }
  std::string text;
  EXPECT_EQ(fileReadAll((dir / "fifo").string(), &text, true), FileReadStatus::kDone);
  EXPECT_EQ(text, "piped");
  ::waitpid(writer, &status, 0);
}

// A catalog whose index or entries are replaced by a FIFO, a device or a folder: entries are
// refused with a warning naming them, the index is moved aside and replaced, and nothing at the
// kept name (a link out of the folder) is written through.
TEST_F(StorageFaults, NonFilesInACatalogAreRefusedAndNeverWrittenThrough) {
  fs::path outside = fs::path(test::buildDir()) / ("victim-kept-" + std::to_string(::getpid()));
  for (const char* index : {"fifo", "zero", "folder", "garbage"}) {
    SCOPED_TRACE(index);
    fs::path lib = work() / (std::string("cat_") + index);
    fs::path cat = lib / "specs";
    fs::create_directories(cat);
    s().assignLibrary("models", lib);
    if (index == std::string("fifo")) {
      ASSERT_EQ(::mkfifo((cat / "catalog.json").c_str(), 0644), 0);
    }
    if (index == std::string("zero")) fs::create_symlink("/dev/zero", cat / "catalog.json");
    if (index == std::string("folder")) fs::create_directory(cat / "catalog.json");
    if (index == std::string("garbage")) spit(cat / "catalog.json", "not json");
    spit(outside, "precious\n");
    fs::create_symlink(outside, cat / "catalog.json.bad");
    ASSERT_EQ(::mkfifo((cat / "waits.xml").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", cat / "endless.xml");
    ModelRepository* repo = nullptr;
    int32_t id = -1;
    ASSERT_EQ(repoCreate(host.pool(), &repo), RepoResult::kOk);
    ASSERT_EQ(repoOpenCatalog(repo, "models.specs", 12, 8, &id), RepoResult::kOk);
    host.clearLog();
    for (const char* name : {"waits", "endless"}) {
      EXPECT_TRUE(repoFailed(repoReadEntry(repo, id, name, static_cast<int32_t>(std::strlen(name)), 1, nullptr)))
          << name;
    }
    EXPECT_NE(host.log().find((cat / "waits.xml").string() + " is a FIFO, not a file"), std::string::npos) << host.log();
    EXPECT_NE(host.log().find((cat / "endless.xml").string() + " is a device, not a file"), std::string::npos);
    std::string text = "<A/>";
    repo->text = text.data();
    repo->textLength = static_cast<int32_t>(text.size());
    repo->textCapacity = 0;
    EXPECT_EQ(repoWriteEntry(repo, id, "first", 5, 1, "d", "TAG000000000000001", 0), RepoResult::kOk);
    repo->text = nullptr;
    repoClose(&repo);
    EXPECT_EQ(test::fileText(outside), "precious\n");
    EXPECT_EQ(fs::symlink_status(cat / "catalog.json").type(), fs::file_type::regular);
    EXPECT_NE(test::fileText(cat / "catalog.json").find("first.xml"), std::string::npos);
    EXPECT_NE(host.log().find("kept as " + (cat / "catalog.json.bad").string()), std::string::npos) << host.log();
    fs::remove(outside);
  }
}

TEST_F(StorageFaults, StaleTemporariesOfDeadProcessesAreRemoved) {
  // A process id that no longer runs: a child that has exited.
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  int status;
  ::waitpid(dead, &status, 0);
  fs::path sub = work() / "lib";
  fs::create_directory(sub);
  fs::path stale = sub / ("d.csv." + std::to_string(dead) + "-3.tmp");
  fs::path mine = sub / ("d.csv." + std::to_string(::getpid()) + "-999999.tmp");
  fs::path other = sub / "notes.tmp";
  for (const fs::path& p : {stale, mine, other}) spit(p, "x");
  s().assignLibrary("lib", sub);
  Schema one{"", {Variable{"x", VarType::Numeric, 8, {}, {}, {}}}};
  writeAll(s(), "lib", "d", one, {});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(other));
}

// Writes rows through the module's services in a step; the step's return code.
int writeStep(test::TestSession& host, const char* member, int rows, const std::function<void()>& before = {}) {
  return host.runAsStep([&] {
    HostMemberName name;
    hostMemberNameSet(&name, "work", 4, member, std::strlen(member), kOpenWrite);
    void* out = nullptr;
    ASSERT_EQ(hostDataSetOpen(&out, &name), 0);
    DataSetRecord rec{};
    rec.object = out;
    hostWriteListCreate(out, 1, 0, &rec.list);
    double x = 0;
    VariableDescriptor d = test::numericVariable("x");
    hostWriteListDefine(rec.list, &d, &x, 8);
    hostWriteListCommit(rec.list);
    if (before) before();
    for (x = 0; x < rows; ++x) {
      hostWriteListStore(rec.list);
      hostObservationWrite(&rec);
    }
  });
}

TEST_F(StorageFaults, OutputThatCannotBeWrittenFailsTheStepOnce) {
  write("d", 2);
  const std::string before = test::fileText(work() / "d.csv");
  // A full disk: writes beyond a file size limit fail as they would on a full file system.
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 64 << 10;
  setrlimit(RLIMIT_FSIZE, &small);
  host.clearLog();
  int rc = writeStep(host, "d", 200000);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_NE(rc, 0);
  std::string log = host.log();
  size_t first = log.find("cannot write the data set WORK.D");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("cannot write the data set WORK.D", first + 1), std::string::npos) << log;
  EXPECT_EQ(test::fileText(work() / "d.csv"), before);

  // The folder vanishes before the step ends: the commit at the step's end fails the step.
  fs::path sub = work() / "gone";
  fs::create_directory(sub);
  s().assignLibrary("gone", sub);
  host.clearLog();
  rc = host.runAsStep([&] {
    HostMemberName name;
    hostMemberNameSet(&name, "gone", 4, "d", 1, kOpenWrite);
    void* out = nullptr;
    ASSERT_EQ(hostDataSetOpen(&out, &name), 0);
    void* list = nullptr;
    hostWriteListCreate(out, 1, 0, &list);
    double x = 1;
    VariableDescriptor d = test::numericVariable("x");
    hostWriteListDefine(list, &d, &x, 8);
    hostWriteListCommit(list);
    fs::remove_all(sub);
  });
  EXPECT_NE(rc, 0) << host.log();
  EXPECT_NE(host.log().find("GONE.D"), std::string::npos) << host.log();
}

TEST_F(StorageFaults, RepeatedMessagesAreFolded) {
  host.clearLog();
  host.runAsStep([&] {
    for (int i = 0; i < 200000; ++i) s().logWarning("the member x is not in the list.");
    s().logWarning("another warning.");
  });
  std::string log = host.log();
  size_t lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_LT(lines, 12u) << log;
  EXPECT_NE(log.find("issued 200000 times"), std::string::npos) << log;
  EXPECT_NE(log.find("another warning."), std::string::npos);
  // The counts are of the messages issued, as the fold line says, not of the lines shown: a
  // step's summary (OUTPROCINFO=) agrees with it.
  EXPECT_EQ(s().stepCounts().warnings, 200001);
}

TEST(LongNames, AreRefusedWithTheirTextCut) {
  const std::string longName(26000, 'a');
  for (const std::string& program : {"OPTIONS " + longName + "=1;", "SYMBOL " + longName + "=1;",
                                     "LIBRARY " + longName + " \"/tmp\";", "OPTIONS YEARCUTOFF=" + longName + ";"}) {
    try {
      platform::parseProgram(program, "p.qtx");
      ADD_FAILURE() << program.substr(0, 30);
    } catch (const platform::ProgramError& e) {
      EXPECT_LT(std::strlen(e.what()), 300u) << e.what();
    }
  }
  // Through the command line, as --option and --symbol.
  fs::path dir = fs::path(test::buildDir()) / ("longnames-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  spit(dir / "p.qtx", "OPTIONS YEARCUTOFF=1950;\n");
  for (const char* flag : {"--option", "--symbol"}) {
    std::string cmd = std::string(test::buildDir()) + "/qtx run " + (dir / "p.qtx").string() + " " + flag + " " +
                      longName + "=1 --log " + (dir / "log").string() + " 2>" + (dir / "err").string();
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << flag;
    EXPECT_EQ(WEXITSTATUS(status), 2) << flag;
    std::string err = test::fileText(dir / "log") + test::fileText(dir / "err");
    EXPECT_NE(err.find("..."), std::string::npos) << flag << ": " << err.substr(0, 200);
    EXPECT_LT(err.size(), 400u) << flag;
  }
  fs::remove_all(dir);
}

// The folder of a test that runs qtx as uid 65534: open to everyone, with qtx, its modules and
// catalogs copied in where that user can reach them (the build folder may lie in one it cannot
// enter: a checkout in a folder made by mktemp -d, mode 0700). Empty when ready, else why the
// test cannot run here (the folder is then removed).
std::string prepareOtherUserFolder(const fs::path& dir) {
  if (::geteuid() != 0) return "runs qtx as another user and mounts: needs root";
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::all);  // the other user writes the log and WORK here
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  for (const char* name : {"qtx", "zunqtxen.so", "zunqtxdi.so", "messages", "zunhelp", "docs"}) {
    const fs::path from = fs::path(QTX_BUILD_DIR) / name;
    std::error_code ec;
    if (!fs::exists(from, ec)) continue;
    if (fs::is_directory(from, ec)) {
      fs::copy(from, bin / name, fs::copy_options::recursive, ec);
    } else if (fs::create_hard_link(from, bin / name, ec); ec) {
      ec.clear();
      fs::copy_file(from, bin / name, ec);
    }
    if (ec) {
      fs::remove_all(dir);
      return "cannot copy " + from.string() + " to " + bin.string() + ": " + ec.message();
    }
  }
  if (std::system(("setpriv --reuid=65534 --regid=65534 --clear-groups test -x '" + (bin / "qtx").string() +
                   "' >/dev/null 2>&1").c_str()) != 0) {
    fs::remove_all(dir);
    return "uid 65534 cannot run qtx from " + bin.string() + " (the temporary folder " + dir.parent_path().string() +
           " is closed to it, or setpriv is missing)";
  }
  return {};
}

// The command that runs qtx on a folder it cannot write: as uid 65534 on a folder without write
// permission (the folder and the named ones inside it made read-only here), or as root on a
// read-only bind mount of it in a mount namespace of its own.
std::string readOnlyRun(bool readOnlyMount, const fs::path& ro, const std::vector<fs::path>& inside,
                        const std::string& qtx) {
  if (readOnlyMount)
    return "unshare -m sh -c \"mount --bind '" + ro.string() + "' '" + ro.string() + "' && mount -o remount,ro,bind '" +
           ro.string() + "' && exec " + qtx + "\"";
  std::vector<fs::path> folders{ro};
  folders.insert(folders.end(), inside.begin(), inside.end());
  for (const fs::path& f : folders)
    if (fs::exists(f)) fs::permissions(f, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  return "setpriv --reuid=65534 --regid=65534 --clear-groups " + qtx;
}

size_t errorLines(const std::string& log) {
  size_t errors = 0;
  for (size_t at = log.find("ERROR:"); at != std::string::npos; at = log.find("ERROR:", at + 1)) ++errors;
  return errors;
}

// A score repository in a folder that cannot be written, as a user meets it: run as a user
// other than root on a folder without write permission (EACCES), and as root on a read-only
// bind mount in a mount namespace of its own (EROFS). Whether the catalog folder is still to
// be made or only its entries, one error names the folder and the cause, no second message
// follows ("... could not be stored", "... its catalog cannot be opened"), and the run fails.
TEST(ReadOnlyScoreFolder, IsOneErrorNamingTheFolderAndTheCause) {
  const fs::path dir = fs::temp_directory_path() / ("qtx-score-folder-" + std::to_string(::getpid()));
  if (const std::string why = prepareOtherUserFolder(dir); !why.empty()) GTEST_SKIP() << why;
  const fs::path bin = dir / "bin";
  std::string data = "grp,date,value\n";
  for (const char* g : {"g1", "g2"})
    for (int y = 1990; y < 2006; ++y) data += std::string(g) + "," + std::to_string(y) + "-01-01," + std::to_string(100 + y % 7) + "\n";
  spit(dir / "y.csv", data);
  const fs::path ro = dir / "ro";
  spit(dir / "p.qtx", "LIBRARY d \"" + dir.string() + "\";\nLIBRARY s \"" + ro.string() +
                          "\";\nPROC RARUZERIR DATA=d.y LEAD=2 SCOREREPOSITORY=s.scores;\n"
                          "   BY grp; ID date INTERVAL=YEAR; FORECAST value; SCORE;\nRUN;\n");
  const std::string qtx = "'" + (bin / "qtx").string() + "' run '" + (dir / "p.qtx").string() + "' --work '" +
                          (dir / "work").string() + "' --log '" + (dir / "log").string() + "' --listing '" +
                          (dir / "listing").string() + "'";
  const bool mounts = std::system("unshare -m true >/dev/null 2>&1") == 0;
  for (const bool readOnlyMount : {false, true}) {
    if (readOnlyMount && !mounts) {
      fs::remove_all(dir);
      GTEST_SKIP() << "no mount namespace here: the read-only file system is not tried";
    }
    for (const bool folderMade : {false, true}) {
      SCOPED_TRACE(std::string(readOnlyMount ? "read-only mount" : "no write permission") +
                   (folderMade ? ", catalog folder made" : ", catalog folder to be made"));
      fs::remove_all(ro);
      fs::remove_all(dir / "work");
      fs::create_directory(ro);
      if (folderMade) fs::create_directory(ro / "scores");
      const std::string command = readOnlyRun(readOnlyMount, ro, {ro / "scores"}, qtx);
      const int status = std::system(("QTX_HOME='" + (dir / "home").string() + "' " + command + " >/dev/null 2>&1").c_str());
      const std::string log = test::fileText(dir / "log");
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 1) << log;
      EXPECT_EQ(errorLines(log), 1u) << log;
      EXPECT_NE(log.find("ERROR: Cannot create the catalog " + std::string(folderMade ? "entry " : "folder ") +
                         (ro / "scores").string()),
                std::string::npos)
          << log;
      EXPECT_NE(log.find(readOnlyMount ? ": Read-only file system." : ": Permission denied."), std::string::npos) << log;
      EXPECT_EQ(log.find("could not be stored"), std::string::npos) << log;
      EXPECT_EQ(log.find("cannot be opened"), std::string::npos) << log;
    }
  }
  fs::remove_all(dir);
}

// The diagnosis's model repository in a folder that cannot be written (as above: EACCES as
// another user, EROFS on a read-only mount), a catalog of a library (its folder made or to be
// made) or a library's own folder: one error before the first series names the folder and
// the cause, the step ends with return code 1020, and the WORK data set an earlier step wrote
// under the same name is left as it was.
TEST(ReadOnlyRepositoryFolder, DiagnosisStopsOnOneErrorBeforeTheFirstSeries) {
  const fs::path dir = fs::temp_directory_path() / ("qtx-repository-folder-" + std::to_string(::getpid()));
  if (const std::string why = prepareOtherUserFolder(dir); !why.empty()) GTEST_SKIP() << why;
  std::string data = "grp,date,value\n";
  for (const char* g : {"g1", "g2", "g3"})
    for (int y = 1990; y < 2006; ++y) data += std::string(g) + "," + std::to_string(y) + "-01-01," + std::to_string(100 + y % 7 + (g[1] - '0') * y % 5) + "\n";
  spit(dir / "y.csv", data);
  const fs::path ro = dir / "ro";
  const fs::path rw = dir / "rw";
  struct Case {
    const char* name;
    const char* repository;  // in the program; r is the library of the folder ro, r2 of ro/models
    bool folderMade;
    std::string error;       // the start of the one error
  };
  const std::vector<Case> cases{
      {"catalog folder made", "r.models", true, "ERROR: Cannot write into the catalog folder " + (ro / "models").string() + ": "},
      {"catalog folder to be made", "r.models", false, "ERROR: Cannot create the catalog folder " + (ro / "models").string() + ": "},
      {"library folder", "r2", true, "Cannot write into the model repository folder " + (ro / "models").string() + ": "},
  };
  const bool mounts = std::system("unshare -m true >/dev/null 2>&1") == 0;
  for (const bool readOnlyMount : {false, true}) {
    if (readOnlyMount && !mounts) {
      fs::remove_all(dir);
      GTEST_SKIP() << "no mount namespace here: the read-only file system is not tried";
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(readOnlyMount ? "read-only mount, " : "no write permission, ") + c.name);
      for (const fs::path& f : {ro, rw, dir / "work"}) fs::remove_all(f);
      fs::create_directories(c.folderMade ? ro / "models" : ro);
      fs::create_directories(rw);
      fs::permissions(rw, fs::perms::all);
      std::string program = "LIBRARY d \"" + dir.string() + "\";\nLIBRARY w \"" + rw.string() + "\";\nLIBRARY r \"" +
                            ro.string() + "\";\n";
      if (c.folderMade) program += "LIBRARY r2 \"" + (ro / "models").string() + "\";\n";
      for (const char* repository : {"w.models", c.repository})
        program += std::string("PROC QTXDIAGNOSE DATA=d.y OUTEST=work.est MODELREPOSITORY=") + repository +
                   ";\n   BY grp; ID date INTERVAL=YEAR; FORECAST value;\nRUN;\n";
      spit(dir / "p.qtx", program);
      const std::string qtx = "'" + (dir / "bin" / "qtx").string() + "' run '" + (dir / "p.qtx").string() +
                              "' --work '" + (dir / "work").string() + "' --log '" + (dir / "log").string() +
                              "' --listing '" + (dir / "listing").string() + "'";
      const std::string command = readOnlyRun(readOnlyMount, ro, {ro / "models"}, qtx);
      const int status = std::system(("QTX_HOME='" + (dir / "home").string() + "' " + command + " >/dev/null 2>&1").c_str());
      const std::string log = test::fileText(dir / "log");
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 1) << log;
      EXPECT_EQ(errorLines(log), 1u) << log;
      const size_t at = log.find(c.error);
      ASSERT_NE(at, std::string::npos) << log;
      const std::string cause = readOnlyMount ? "Read-only file system." : "Permission denied.";
      EXPECT_EQ(log.compare(at + c.error.size(), cause.size(), cause), 0) << log;
      EXPECT_NE(log.find("The QTXDIAGNOSE step ended with return code 1020."), std::string::npos) << log;
      EXPECT_EQ(log.find("could not be stored"), std::string::npos) << log;
      // The first step's rows are kept; the second diagnosed nothing and left no file behind.
      const std::string est = test::fileText(dir / "work" / "est.csv");
      EXPECT_NE(est.find("g1,value,diag"), std::string::npos) << est;
      EXPECT_NE(est.find("g3,value,diag"), std::string::npos) << est;
      EXPECT_EQ(fs::exists(ro / "models"), c.folderMade);
      EXPECT_TRUE(!c.folderMade || fs::is_empty(ro / "models"));
    }
  }
  fs::remove_all(dir);
}

// The diagnosis's model repository on a disk that fills during the step (a small file system
// in a mount namespace of its own): the first entry that cannot be written stops the step with
// its error naming the cause, and the series after it do not each add two more (the entry's
// and "could not be stored"). The index cannot be written either: the entries stored before the
// disk filled, which nothing would ever name, are removed with a note, not left for good.
TEST(FullRepositoryDisk, DiagnosisStopsAtTheFirstEntryThatCannotBeWritten) {
  if (::geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "mounts a small file system: needs root and a mount namespace";
  const fs::path dir = fs::temp_directory_path() / ("qtx-full-disk-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "full");
  std::string data = "grp,date,value\n";
  for (int g = 0; g < 30; ++g)
    for (int y = 1990; y < 2006; ++y)
      data += "g" + std::to_string(100 + g) + "," + std::to_string(y) + "-01-01," + std::to_string(100 + g + (y * 7 + g) % 11) + "\n";
  spit(dir / "y.csv", data);
  spit(dir / "p.qtx", "LIBRARY d \"" + dir.string() + "\";\nLIBRARY r \"" + (dir / "full").string() +
                          "\";\nPROC QTXDIAGNOSE DATA=d.y OUTEST=work.est MODELREPOSITORY=r.models;\n"
                          "   BY grp; ID date INTERVAL=YEAR; FORECAST value;\nRUN;\n");
  const std::string qtx = "'" + (fs::path(QTX_BUILD_DIR) / "qtx").string() + "' run '" + (dir / "p.qtx").string() +
                          "' --work '" + (dir / "work").string() + "' --log '" + (dir / "log").string() + "'";
  // What the folder holds once the run is over, before the file system goes with the namespace.
  const std::string folder = (dir / "full" / "models").string();
  const std::string command = "unshare -m sh -c \"mount -t tmpfs -o size=48k tmpfs '" + (dir / "full").string() +
                              "' && { " + qtx + "; s=\\$?; ls -A '" + folder + "' > '" + (dir / "after").string() +
                              "'; cat '" + folder + "/catalog.json' > '" + (dir / "index").string() +
                              "' 2>/dev/null; exit \\$s; }\"";
  const int status = std::system(("QTX_HOME='" + (dir / "home").string() + "' " + command + " >/dev/null 2>&1").c_str());
  const std::string log = test::fileText(dir / "log");
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1) << log;
  EXPECT_NE(log.find("could not be written: cannot write the catalog entry"), std::string::npos) << log;
  EXPECT_NE(log.find("No space left on device."), std::string::npos) << log;
  // The entry's error, and the index's at the step's end: no error a series.
  EXPECT_LE(errorLines(log), 2u) << log;
  EXPECT_EQ(log.find("could not be stored"), std::string::npos) << log;
  EXPECT_EQ(log.find(".."), std::string::npos) << log;
  // Every entry left in the folder is one the index names.
  const std::string after = test::fileText(dir / "after");
  const std::string index = fs::exists(dir / "index") ? test::fileText(dir / "index") : std::string();
  std::istringstream names(after);
  int entries = 0;
  for (std::string name; std::getline(names, name);) {
    if (!name.ends_with(".xml")) continue;
    ++entries;
    EXPECT_NE(index.find("\"" + name + "\": "), std::string::npos) << name << " is not indexed\n" << after << index;
  }
  if (entries == 0) {
    EXPECT_NE(log.find("catalog entries the step stored in " + folder + " were removed"), std::string::npos) << log;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qtx
