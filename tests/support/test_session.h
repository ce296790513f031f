// A live qtx host for unit tests: a platform session with a temporary WORK folder whose
// context the module code in the test program is attached to.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/context.h"
#include "platform/session/session.h"

namespace qtx::test {

// A page as headless chromium shows it: its DOM after loading, and whether its screenshot
// holds far more than a blank page of the same size. available is false without chromium; why
// tells a failed run.
struct BrowserView {
  bool available = false;
  std::string dom;
  bool drawn = false;
  std::string why;
  std::string sizes;  // the two screenshots' sizes, for a failure message
};
BrowserView viewInBrowser(const std::filesystem::path& page, const std::filesystem::path& workDir);
// The HTML report of what was delivered so far, written into a fresh temporary folder (kept
// with QTX_KEEP_BROWSER_FILES) and viewed there; why tells when the report could not be written.
BrowserView viewReportInBrowser(const std::string& folderName);
// Runs dir/p.qtx through the built qtx with its WORK folder, HTML report and listing in dir
// (work, report.html, listing.txt) and its log in dir/out.txt; the command's status.
int runQtxInFolder(const std::filesystem::path& dir);

class TestSession {
 public:
  TestSession();
  ~TestSession();

  platform::Session& session() { return *session_; }
  HostContext* context() { return session_->context(); }
  HostPool* pool() { return session_->defaultPool(); }

  // What the session wrote to its log and listing so far.
  std::string log() const { return log_.str(); }
  std::string listing() const { return listing_.str(); }
  void clearLog() { log_.str(""); }

  // Runs a body as one step (traps on, stop caught); returns the step's return code.
  int runAsStep(const std::function<void()>& body, const std::string& text = {});

 private:
  std::ostringstream log_;
  std::ostringstream listing_;
  std::unique_ptr<platform::Session> session_;
  std::filesystem::path userDir_;
};

// A gtest fixture that owns a TestSession.
class SessionTest : public ::testing::Test {
 protected:
  TestSession host;
};

// The whole content of a file (empty when it cannot be read).
std::string fileText(const std::filesystem::path& path);

// A CSV data set without quoted fields, header first, as rows of fields.
using Rows = std::vector<std::vector<std::string>>;
Rows csvRows(const std::filesystem::path& path);
// The index of a header field (a test failure when there is none).
size_t column(const Rows& rows, const std::string& name);

// A numeric variable of 8 bytes named `name`, ready for a write list.
VariableDescriptor numericVariable(const char* name);

// The folder of the source tree and of the build (for module files and fixtures).
const char* sourceDir();
const char* buildDir();

}  // namespace qtx::test
