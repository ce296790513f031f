// qtx: runs programs of the time-series procedures and reports module versions.
#include <dlfcn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "host/entry/module_records.h"
#include "platform/language/program.h"
#include "platform/output/report.h"
#include "platform/session/session.h"

namespace fs = std::filesystem;
using namespace qtx::platform;

namespace {

fs::path programDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
}

bool splitAssignment(const std::string& text, std::string& name, std::string& value) {
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return true;
}

int printVersion(const std::string& module) {
  fs::path path = programDir() / (module + ".so");
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::cerr << "ERROR: cannot load module " << module << ": " << dlerror() << "\n";
    return 2;
  }
  auto query = reinterpret_cast<qtx::Qkvercn1Fn>(dlsym(handle, "qkvercn1"));
  if (!query) {
    std::cerr << "ERROR: module " << module << " has no version query\n";
    return 2;
  }
  qtx::VersionRecord record{};
  if (query(&record) != 0) {
    std::cerr << "ERROR: module " << module << " refused the version query\n";
    return 2;
  }
  static const char* const labels[16] = {"release",   "lineage",   "(empty)",   "build time", "family",
                                         "component", "product",   "build dir", "(empty)",    "version word",
                                         "separator", "(empty)",   "hotfix",    "procedure",  "image description",
                                         "platform"};
  std::cout << "module " << module << "\n";
  for (int i = 0; i < 16; ++i) {
    std::cout << "  " << labels[i] << ": ";
    if (i == 3) std::cout << record.slots[i].number;
    else std::cout << '"' << (record.slots[i].text ? record.slots[i].text : "") << '"';
    std::cout << "\n";
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv);

// An allocation that fails anywhere (also before a step runs, or while the program is read)
// ends the run with "out of memory" and exit status 1: the run failed, the command was right.
int main(int argc, char** argv) {
  int status;
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("ERROR: out of memory\n", stderr);
    status = 1;
  }
  // Stopped by a signal: the session has removed its temporary files and WORK folder; the
  // caller learns of the signal as from any program it ends.
  if (int sig = Session::stopSignal()) {
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
  return status;
}

int run(int argc, char** argv) {
  CLI::App app{"qtx: automatic time-series diagnosis and forecasting"};
  app.require_subcommand(1);

  auto* run = app.add_subcommand("run", "run a program");
  std::string programFile, workDir, logFile, listingFile, htmlFile;
  std::vector<std::string> libs, filerefs, options, symbols;
  run->add_option("program", programFile, "the program file")->required();
  run->add_option("--lib", libs, "assign a library: NAME=DIR");
  run->add_option("--fileref", filerefs, "assign a file reference: NAME=PATH");
  run->add_option("--option", options, "set a host option: NAME=VALUE");
  run->add_option("--symbol", symbols, "set a session symbol: NAME=VALUE");
  run->add_option("--work", workDir, "use and keep this folder as the WORK library");
  run->add_option("--log", logFile, "write the log to this file");
  run->add_option("--listing", listingFile, "write printed tables to this file");
  run->add_option("--html", htmlFile, "write an HTML report to this file");

  auto* version = app.add_subcommand("version", "print the version of qtx or of a module");
  std::string module;
  version->add_option("module", module, "zunqtxdi or zunqtxen");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  if (version->parsed()) {
    if (module.empty()) {
      std::cout << "qtx 1.01\n";
      return printVersion("zunqtxdi") | printVersion("zunqtxen");
    }
    if (module != "zunqtxdi" && module != "zunqtxen") {
      std::cerr << "ERROR: unknown module \"" << module << "\"; the modules are zunqtxdi and zunqtxen\n";
      return 2;
    }
    return printVersion(module);
  }

  std::ifstream in(programFile, std::ios::binary);
  if (!in) {
    std::cerr << "ERROR: cannot read the program file \"" << programFile << "\"\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();

  std::ofstream logOut, listingOut;
  if (!logFile.empty()) {
    logOut.open(logFile);
    if (!logOut) {
      std::cerr << "ERROR: cannot write the log file \"" << logFile << "\"\n";
      return 2;
    }
  }
  std::ostream& logStream = logFile.empty() ? std::cerr : logOut;
  if (!listingFile.empty()) {
    listingOut.open(listingFile);
    if (!listingOut) {
      logStream << "ERROR: cannot write the listing file \"" << listingFile << "\"\n";
      return 2;
    }
  }

  std::vector<HostStatement> program;
  try {
    program = parseProgram(text.str(), programFile);
  } catch (const ProgramError& e) {
    logStream << "ERROR: " << e.what() << "\n";
    return 2;
  }

  SessionConfig config;
  config.workDir = workDir;
  config.keepWorkDir = !workDir.empty();
  config.moduleDir = programDir();
  config.messageDir = programDir() / "messages";
  config.log = &logStream;
  config.listing = listingFile.empty() ? static_cast<std::ostream*>(&std::cout) : &listingOut;

  Session::catchStopSignals();
  try {
    Session session(config);
    std::string name, value;
    for (auto& l : libs) {
      if (!splitAssignment(l, name, value)) throw std::runtime_error("--lib needs NAME=DIR, not \"" + shownText(l) + "\"");
      session.assignLibrary(name, value);
    }
    for (auto& f : filerefs) {
      if (!splitAssignment(f, name, value) || value.empty())
        throw std::runtime_error("--fileref needs NAME=PATH, not \"" + shownText(f) + "\"");
      session.assignFileRef(name, value);
    }
    for (auto& o : options) {
      if (!splitAssignment(o, name, value)) throw std::runtime_error("--option needs NAME=VALUE, not \"" + shownText(o) + "\"");
      checkOption(name, value);
      session.setOption(name, value);
    }
    for (auto& s : symbols) {
      if (!splitAssignment(s, name, value)) throw std::runtime_error("--symbol needs NAME=VALUE, not \"" + shownText(s) + "\"");
      if (!validSymbolName(name))
        throw std::runtime_error("--symbol needs a name of 1 to " + std::to_string(kSymbolNameLength) +
                                 " letters, digits or underscores, not \"" + shownText(name) + "\"");
      session.setSymbol(name, value);
    }
    int status = runProgram(session, program);
    if (!htmlFile.empty() && !writeHtmlReport(htmlFile, programFile)) {
      session.logError("cannot write the HTML report \"" + htmlFile + "\"");
      status = 1;
    }
    return status;
  } catch (const std::bad_alloc&) {
    logStream << "ERROR: out of memory\n";
    return 1;
  } catch (const std::exception& e) {
    logStream << "ERROR: " << e.what() << "\n";
    return 2;
  }
}
