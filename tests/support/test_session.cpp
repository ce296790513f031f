/*
 * Gives the tests a platform session of their own and the means to look at what the program
 * produces: files, CSV rows and pages in a browser. A report is written to a temporary folder,
 * loaded by headless Chromium to get its DOM, then photographed and compared with a blank page.
 * Each browser run is a child process with a time limit. TestSession ties a session to the host
 * module for its lifetime, so the session has to exist before the module is attached and is
 * destroyed before it is detached.
 */
#include "tests/support/test_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/module.h"
#include "host/services.h"
#include "platform/output/report.h"

namespace qtx::test {

const char* sourceDir() { return QTX_SOURCE_DIR; }
const char* buildDir() { return QTX_BUILD_DIR; }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at every comma and knows no quoting.
Rows csvRows(const std::filesystem::path& p) {
  Rows rows;
  std::istringstream in(fileText(p));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream l(line);
    while (std::getline(l, field, ',')) fields.push_back(field);
    // getline yields no field after a final comma, so "a,b," would give two fields; this adds the
    // empty third.
    if (!line.empty() && line.back() == ',') fields.push_back("");
    rows.push_back(fields);
  }
  return rows;
}

// A missing name fails the test but still returns 0, so the caller goes on with the first column.
size_t column(const Rows& rows, const std::string& name) {
  for (size_t i = 0; i < rows.at(0).size(); ++i)
    if (rows[0][i] == name) return i;
  ADD_FAILURE() << "no column " << name;
  return 0;
}

namespace {

// Runs a program with argv (no shell), standard output into a file, killed after the timeout.
int runProgram(const std::vector<std::string>& argv, const std::filesystem::path& out, int timeoutSeconds) {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 1);
    int nul = open("/dev/null", O_WRONLY);
    if (nul >= 0) dup2(nul, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails. _exit leaves the buffers and exit handlers copied from the
    // test process alone.
    _exit(127);
  }
  // Ten looks a second: a limit of 90 gives 900 rounds of 100 ms. The result is the exit code, -1
  // after death by a signal, or -2 on timeout.
  for (int waited = 0; waited < timeoutSeconds * 10; ++waited) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(100000);
  }
  kill(pid, SIGKILL);
  // Collects the killed child so that it does not remain as a zombie.
  waitpid(pid, nullptr, 0);
  return -2;
}

std::vector<std::string> chromiumArgs(const std::string& exe, const std::filesystem::path& profile) {
  return {exe, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile.string(), "--window-size=1000,1600"};
}

}  // namespace

BrowserView viewInBrowser(const std::filesystem::path& page, const std::filesystem::path& dir) {
  BrowserView v;
  std::string exe;
  // There is no break, so the later path wins when both exist.
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(p, X_OK) == 0) exe = p;
  if (exe.empty()) return v;
  v.available = true;
  auto args = chromiumArgs(exe, dir / "profile1");
  args.push_back("--dump-dom");
  args.push_back("file://" + page.string());
  if (runProgram(args, dir / "dom.html", 90) != 0) {
    v.why = "chromium could not load the page";
    return v;
  }
  v.dom = fileText(dir / "dom.html");
  const std::filesystem::path blank = dir / "blank.html";
  // The temporary stream closes at the end of the statement, so the page is complete before the
  // browser opens it.
  std::ofstream(blank) << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"/></head><body></body></html>\n";
  auto shot = [&](const std::filesystem::path& p, const std::filesystem::path& png, const char* profile) {
    auto a = chromiumArgs(exe, dir / profile);
    a.push_back("--screenshot=" + png.string());
    a.push_back("file://" + p.string());
    return runProgram(a, dir / "shot.log", 90);
  };
  if (shot(page, dir / "page.png", "profile2") != 0 || shot(blank, dir / "blank.png", "profile3") != 0) {
    v.why = "chromium could not take a screenshot";
    return v;
  }
  // A page of the same size with nothing on it compresses to far fewer bytes.
  const auto pageSize = std::filesystem::file_size(dir / "page.png"), blankSize = std::filesystem::file_size(dir / "blank.png");
  // With a blank image of 5000 bytes the page needs more than 20000.
  v.drawn = pageSize > 4 * blankSize;
  v.sizes = std::to_string(pageSize) + " vs " + std::to_string(blankSize);
  return v;
}

int runQtxInFolder(const std::filesystem::path& dir) {
  const std::string command = std::string(QTX_BUILD_DIR) + "/qtx run '" + (dir / "p.qtx").string() + "' --work '" +
                              (dir / "work").string() + "' --html '" + (dir / "report.html").string() +
                              "' --listing '" + (dir / "listing.txt").string() + "' >'" + (dir / "out.txt").string() +
                              "' 2>&1";
  // This is the wait status, not the exit code: 0 is success, but on Linux an exit code of 1 comes
  // back as 256.
  return std::system(command.c_str());
}

BrowserView viewReportInBrowser(const std::string& folderName) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / (folderName + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path report = dir / "report.html";
  BrowserView view;
  if (!platform::writeHtmlReport(report.string(), "Report")) {
    // Marks the browser as present, so a failed write is not taken for a missing Chromium.
    view.available = true;
    view.why = "the report could not be written";
  } else {
    view = viewInBrowser(report, dir);
  }
  if (!std::getenv("QTX_KEEP_BROWSER_FILES")) fs::remove_all(dir);
  return view;
}

TestSession::TestSession() {
  platform::SessionConfig config;
  config.moduleDir = QTX_BUILD_DIR;
  config.messageDir = std::string(QTX_SOURCE_DIR) + "/platform/messages";
  config.log = &log_;
  config.listing = &listing_;
  // The user library lives in the test's own folder, never in the real home folder.
  static int sessions = 0;
  // The process id separates test programs running side by side, the counter the sessions within
  // one.
  userDir_ = std::filesystem::temp_directory_path() /
             ("qtx-test-user-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions));
  config.userLibraryDir = userDir_;
  session_ = std::make_unique<platform::Session>(config);
  hostModuleAttach(session_->context(), this);
}

TestSession::~TestSession() {
  // The session goes first, because it holds pointers to log_ and listing_ and uses the user
  // folder removed below.
  session_.reset();
  hostModuleAttach(nullptr, nullptr);
  std::error_code ec;
  std::filesystem::remove_all(userDir_, ec);
}

int TestSession::runAsStep(const std::function<void()>& body, const std::string& text) {
  platform::StepSource source{"TEST", text, {"<test>", 1, 1}};
  return session_->runInStep(source, [&body]() -> int32_t {
    body();
    return 0;
  });
}

VariableDescriptor numericVariable(const char* name) {
  VariableDescriptor d;
  // Has to come before the assignments, which it would otherwise overwrite.
  hostVariableDescInit(&d);
  d.name = name;
  d.nameLength = static_cast<int32_t>(std::strlen(name));
  d.type = kVarNumeric;
  d.length = 8;
  return d;
}

}  // namespace qtx::test
