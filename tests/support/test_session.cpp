#include "tests/support/test_session.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "host/module.h"

namespace qtx::test {

const char* sourceDir() { return QTX_SOURCE_DIR; }
const char* buildDir() { return QTX_BUILD_DIR; }

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TestSession::TestSession() {
  platform::SessionConfig config;
  config.moduleDir = QTX_BUILD_DIR;
  config.messageDir = std::string(QTX_SOURCE_DIR) + "/platform/messages";
  config.log = &log_;
  config.listing = &listing_;
  // The user library lives in the test's own folder, never in the real home folder.
  static int sessions = 0;
  userDir_ = std::filesystem::temp_directory_path() /
             ("qtx-test-user-" + std::to_string(::getpid()) + "-" + std::to_string(++sessions));
  config.userLibraryDir = userDir_;
  session_ = std::make_unique<platform::Session>(config);
  hostModuleAttach(session_->context(), this);
}

TestSession::~TestSession() {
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

}  // namespace qtx::test
