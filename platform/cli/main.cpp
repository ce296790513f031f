// qtx: runs programs of the time-series procedures and reports module versions.
#include <dlfcn.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/entry/module_records.h"
#include "host/util/file_text.h"
#include "platform/language/program.h"
#include "platform/output/objects.h"
#include "platform/output/report.h"
#include "platform/session/layout.h"
#include "platform/session/session.h"

namespace fs = std::filesystem;
using namespace qtx::platform;

namespace {

// An allocation that fails where no handler can take it (while the program starts, before main;
// in a destructor) would end the run with an abort: it ends as out of memory instead, status 1.
// Nothing has been committed half: data sets are replaced by a rename or not at all.
[[noreturn]] void outOfMemoryOrAbort() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      static const char kText[] = "ERROR: out of memory\n";
      (void)!::write(2, kText, sizeof kText - 1);
      ::_exit(1);
    } catch (...) {
    }
  }
  std::abort();
}

// Before any other static object of the program is made (their constructors allocate).
struct TerminateHandler {
  TerminateHandler() { std::set_terminate(&outOfMemoryOrAbort); }
} const g_terminateHandler __attribute__((init_priority(101)));

bool splitAssignment(const std::string& text, std::string& name, std::string& value) {
  auto eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  name = text.substr(0, eq);
  value = text.substr(eq + 1);
  return true;
}

constexpr char kUsage[] =
    "usage: qtx run PROGRAM.qtx [--lib NAME=DIR]... [--fileref NAME=PATH]... [--option NAME=VALUE]...\n"
    "                           [--symbol NAME=VALUE]... [--work DIR] [--log FILE] [--listing FILE] [--html FILE]\n"
    "       qtx version [QTXDIAGNOSE|RARUZERIR] [--records]\n"
    "       qtx help [TOPIC]\n"
    "Exit status: 0 a clean run, 1 a step failed or an error was logged, 2 a usage error or a program\n"
    "with statement errors. `qtx help` lists the topics of the reference: the language, data sets\n"
    "and each procedure's statements and options.\n";

// The procedures as programs name them, with their modules.
struct Procedure {
  const char* name;
  const char* module;
};
constexpr Procedure kProcedures[] = {{"QTXDIAGNOSE", "zunqtxdi"}, {"RARUZERIR", "zunqtxen"}};

const InstallLayout& layout() {
  static const InstallLayout l = installLayout(programDir());
  return l;
}

// The module's version record, or an error text.
bool queryVersion(const std::string& module, qtx::VersionRecord& record, std::string& error) {
  fs::path path = layout().moduleDir / (module + ".so");
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    error = "cannot load module " + module + ": " + dlerror();
    return false;
  }
  auto query = reinterpret_cast<qtx::Qkvercn1Fn>(dlsym(handle, "qkvercn1"));
  if (!query) {
    error = "module " + module + " has no version query";
    return false;
  }
  record = qtx::VersionRecord{};
  if (query(&record) != 0) {
    error = "module " + module + " refused the version query";
    return false;
  }
  return true;
}

std::string text(const qtx::VersionRecord& record, int slot) {
  const char* t = record.slots[slot].text;
  return t ? t : "";
}

// "2026-12-14" from a build time in seconds since 1970 (0: unknown).
std::string buildDate(uint64_t seconds) {
  if (seconds == 0) return "unknown";
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
  return buffer;
}

// One line a procedure: its name, module, release and build date; with `records`, every slot
// of the module's record.
int printVersion(const Procedure& procedure, bool records) {
  qtx::VersionRecord record{};
  std::string error;
  if (!queryVersion(procedure.module, record, error)) {
    std::cerr << "ERROR: " << error << "\n";
    return 2;
  }
  std::cout << procedure.name << " (module " << procedure.module << ") release " << text(record, 0) << ", built "
            << buildDate(record.slots[3].number) << "\n";
  if (!records) return 0;
  static const char* const labels[16] = {"release",   "lineage",   "(empty)",   "build time", "family",
                                         "component", "product",   "build dir", "(empty)",    "version word",
                                         "separator", "(empty)",   "hotfix",    "procedure",  "image description",
                                         "platform"};
  for (int i = 0; i < 16; ++i) {
    std::cout << "  " << labels[i] << ": ";
    if (i == 3) std::cout << record.slots[i].number;
    else std::cout << '"' << text(record, i) << '"';
    std::cout << "\n";
  }
  return 0;
}

// The topics of the reference: its files, by name, each with its title line.
std::vector<std::pair<std::string, std::string>> helpTopics() {
  std::vector<std::pair<std::string, std::string>> topics;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(layout().docDir, ec)) {
    if (entry.path().extension() != ".md") continue;
    std::ifstream in(entry.path());
    std::string title;
    std::getline(in, title);
    if (title.rfind("# ", 0) == 0) title.erase(0, 2);
    topics.emplace_back(entry.path().stem().string(), title);
  }
  std::sort(topics.begin(), topics.end());
  return topics;
}

// qtx help: the topics; qtx help TOPIC: that part of the reference as it is installed.
int printHelp(const std::vector<std::string>& arguments) {
  auto topics = helpTopics();
  if (topics.empty()) {
    std::cerr << "ERROR: the reference is not installed in " << layout().docDir.string() << "\n" << kUsage;
    return 2;
  }
  if (arguments.empty()) {
    std::cout << kUsage << "\nTopics (qtx help TOPIC):\n";
    for (const auto& [name, title] : topics) {
      std::string padded = name;
      padded.resize(std::max<size_t>(name.size() + 1, 13), ' ');
      std::cout << "  " << padded << title << "\n";
    }
    return 0;
  }
  // A topic is its file's name in any case: the reference's files are lower case, README is not.
  auto lower = [](std::string t) {
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t;
  };
  const std::string wanted = lower(arguments[0]);
  for (const auto& [name, title] : topics) {
    if (lower(name) != wanted || arguments.size() > 1) continue;
    std::ifstream in(layout().docDir / (name + ".md"));
    std::cout << in.rdbuf();
    return 0;
  }
  std::string names;
  for (const auto& topic : topics) names += (names.empty() ? "" : ", ") + topic.first;
  std::cerr << "ERROR: no help topic \"" << (arguments.size() > 1 ? arguments[0] + " " + arguments[1] : arguments[0])
            << "\"; the topics are " << names << "\n";
  return 2;
}

// A path option names a file or folder to create: its parent folder must exist, and a file
// output (all but --work) must not name a folder.
bool parentExists(const std::string& option, const std::string& path) {
  if (path.empty()) return true;
  fs::path parent = fs::path(path).parent_path();
  std::error_code ec;
  // A file output named by a folder could never be opened: say so, not that it cannot be written.
  if (option != "--work" && fs::is_directory(path, ec)) {
    std::cerr << "ERROR: " << option << " \"" << path << "\" is a folder; give the name of a file to write\n" << kUsage;
    return false;
  }
  if (parent.empty() || fs::is_directory(parent, ec)) return true;
  std::cerr << "ERROR: " << option << " \"" << path << "\": the folder \"" << parent.string()
            << "\" does not exist\n" << kUsage;
  return false;
}

// Two outputs written to one file would each cut the other short, and an output at the
// program's own file would replace the program: both are usage errors, said before anything
// is written. Files are compared as the system resolves them (links, "./", another case of
// the same name on a folder that ignores case); devices and pipes may be shared.
bool outputsApart(const std::string& programFile, const std::vector<std::pair<const char*, std::string>>& outputs) {
  auto same = [](const std::string& a, const std::string& b) {
    std::error_code ec;
    // A device or a pipe (/dev/null, /dev/stdout) takes any number of writers.
    for (const std::string& f : {a, b})
      if (fs::exists(f, ec) && !fs::is_regular_file(f, ec)) return false;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec) && !ec;
    const fs::path x = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path y = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !ec && x == y;
  };
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].second.empty()) continue;
    if (same(outputs[i].second, programFile)) {
      std::cerr << "ERROR: " << outputs[i].first << " \"" << outputs[i].second
                << "\" is the program file: writing it would replace the program\n" << kUsage;
      return false;
    }
    for (size_t j = 0; j < i; ++j)
      if (!outputs[j].second.empty() && same(outputs[i].second, outputs[j].second)) {
        std::cerr << "ERROR: " << outputs[j].first << " and " << outputs[i].first << " name one file, \""
                  << outputs[i].second << "\": each would cut the other short; give each its own file\n" << kUsage;
        return false;
      }
  }
  return true;
}

// What the program reads, as far as it is known before the run: the program file, the files
// of FILEREF and --fileref, and the files of the folders of its libraries (LIBRARY, --lib and
// a kept --work), at any depth: data sets (.csv and their .json), repository entries (.xml).
struct ProgramInputs {
  std::vector<std::pair<std::string, fs::path>> files;    // what names it, and the file
  std::vector<std::pair<std::string, fs::path>> folders;  // what names it, and the folder
};

bool readExtension(const fs::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".csv" || ext == ".json" || ext == ".xml";
}

// An output that would replace a file the program reads is a usage error, said before
// anything is written: the file is left as it is. Only files that exist are compared.
bool outputsSpareInputs(const ProgramInputs& inputs, const std::vector<std::pair<const char*, std::string>>& outputs) {
  for (const auto& [option, path] : outputs) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) continue;
    const fs::path file = fs::canonical(path, ec);
    if (ec) continue;
    for (const auto& [what, input] : inputs.files) {
      std::error_code ic;
      if (fs::exists(input, ic) && fs::equivalent(file, input, ic) && !ic) {
        std::cerr << "ERROR: " << option << " \"" << path << "\" is the file of " << what
                  << ", which the program reads: writing it would replace it; give another file\n" << kUsage;
        return false;
      }
    }
    if (!readExtension(file)) continue;
    for (const auto& [what, folder] : inputs.folders) {
      std::error_code fc;
      const fs::path dir = fs::canonical(folder, fc);
      if (fc) continue;
      auto d = dir.begin();
      auto f = file.begin();
      for (; d != dir.end() && f != file.end() && *d == *f; ++d, ++f) {
      }
      if (d != dir.end()) continue;
      std::cerr << "ERROR: " << option << " \"" << path << "\" is a file in the folder of " << what << " (\""
                << folder.string() << "\"), which the program reads: writing it would replace a data set or an entry "
                << "the program may read; give a file outside the folder, or another extension than .csv, .json "
                << "or .xml\n" << kUsage;
      return false;
    }
  }
  return true;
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
  // Help and anything that is not a command get the short usage text.
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  std::string command = argv[1];
  if (command == "help" || command == "--help" || command == "-h")
    return printHelp(std::vector<std::string>(argv + 2, argv + argc));
  if (command == "--version") command = "version";
  if (command != "run" && command != "version") {
    std::cerr << "ERROR: unknown command \"" << command << "\"\n" << kUsage;
    return 2;
  }

  CLI::App app{"qtx: automatic time-series diagnosis and forecasting"};
  app.require_subcommand(1);
  app.set_help_flag();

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
  bool records = false;
  version->add_option("procedure", module, "QTXDIAGNOSE or RARUZERIR (or its module, zunqtxdi or zunqtxen)");
  version->add_flag("--records", records, "print every slot of the version records");

  std::vector<std::string> arguments(argv + 1, argv + argc);
  arguments[0] = command;
  std::reverse(arguments.begin(), arguments.end());
  try {
    app.parse(arguments);
  } catch (const CLI::ParseError& e) {
    std::cerr << "ERROR: " << e.what() << "\n" << kUsage;
    return 2;
  }

  if (version->parsed()) {
    if (module.empty()) {
      std::cout << "qtx 1.01: automatic time-series diagnosis and forecasting\n";
      int status = 0;
      for (const Procedure& p : kProcedures) status |= printVersion(p, records);
      return status;
    }
    for (const Procedure& p : kProcedures)
      if (upper(module) == p.name || module == p.module) return printVersion(p, records);
    std::cerr << "ERROR: unknown procedure \"" << module
              << "\"; the procedures are QTXDIAGNOSE (module zunqtxdi) and RARUZERIR (module zunqtxen)\n";
    return 2;
  }

  // The program must be a readable file with something in it.
  std::error_code ec;
  if (fs::is_directory(programFile, ec)) {
    std::cerr << "ERROR: the program \"" << programFile << "\" is a folder, not a file\n" << kUsage;
    return 2;
  }
  if (!parentExists("--log", logFile) || !parentExists("--listing", listingFile) ||
      !parentExists("--html", htmlFile) || !parentExists("--work", workDir))
    return 2;
  if (!outputsApart(programFile, {{"--log", logFile}, {"--listing", listingFile}, {"--html", htmlFile}})) return 2;
  // Read whole or not at all: a short read would run part of the program.
  // A pipe is read to its end (a program written by another command); a device never is.
  std::string text;
  if (qtx::FileReadStatus read = qtx::fileReadAll(programFile, &text, true); read != qtx::FileReadStatus::kDone) {
    if (read == qtx::FileReadStatus::kNotRegular)
      std::cerr << "ERROR: the program \"" << programFile << "\" is " << qtx::fileKindText(programFile)
                << ", not a file\n" << kUsage;
    else
      std::cerr << "ERROR: cannot read the program file \"" << programFile << "\"\n" << kUsage;
    return 2;
  }
  // A UTF-8 byte-order mark, as editors on some systems write one, is no part of the first
  // statement (it was read as part of the first word: "expected a statement").
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    std::cerr << "ERROR: the program \"" << programFile << "\" is empty\n" << kUsage;
    return 2;
  }

  // The statements are read before any output is opened: an output that names a file of a
  // library they declare is refused before it could be emptied. A statement error is logged
  // once the log is open.
  std::vector<HostStatement> program;
  std::string programError;
  try {
    program = parseProgram(text, programFile);
  } catch (const ProgramError& e) {
    programError = e.what();
  }
  {
    ProgramInputs inputs;
    inputs.files.emplace_back("the program", programFile);
    std::string name, value;
    for (const HostStatement& st : program) {
      if (st.settings.empty()) continue;
      if (st.kind == HostStatement::Library)
        inputs.folders.emplace_back("the library " + upper(st.settings[0].first), st.settings[0].second);
      else if (st.kind == HostStatement::FileRef)
        inputs.files.emplace_back("the file reference " + upper(st.settings[0].first), st.settings[0].second);
    }
    try {
      for (auto& l : libs)
        if (splitAssignment(l, name, value))
          inputs.folders.emplace_back("the library " + upper(name) + " (--lib)", programRelativePath(value, programFile));
      for (auto& f : filerefs)
        if (splitAssignment(f, name, value) && !value.empty())
          inputs.files.emplace_back("the file reference " + upper(name) + " (--fileref)",
                                    programRelativePath(value, programFile));
    } catch (const std::exception&) {
      // A flag that is not well formed is refused with its reason below.
    }
    if (!workDir.empty()) inputs.folders.emplace_back("the WORK library (--work)", workDir);
    if (!outputsSpareInputs(inputs, {{"--log", logFile}, {"--listing", listingFile}, {"--html", htmlFile}})) return 2;
  }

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

  if (!programError.empty()) {
    logStream << "ERROR: " << logShownText(programError) << "\n";
    return 2;
  }
  if (program.empty()) {
    std::cerr << "ERROR: the program \"" << programFile << "\" has no statements\n" << kUsage;
    return 2;
  }

  // Without its catalogs every message of a step would be lost: an installation that is not
  // whole is said at once.
  if (!fs::is_regular_file(layout().messageDir / "882.msg", ec)) {
    logStream << "ERROR: the message catalogs of qtx are not in " << layout().messageDir.string()
              << "; install qtx whole (make install PREFIX=...) rather than copying the program\n";
    return 2;
  }
  SessionConfig config;
  config.workDir = workDir;
  config.keepWorkDir = !workDir.empty();
  config.moduleDir = layout().moduleDir;
  config.messageDir = layout().messageDir;
  config.helpLibraryDir = layout().helpLibraryDir;
  config.log = &logStream;
  config.listing = listingFile.empty() ? static_cast<std::ostream*>(&std::cout) : &listingOut;

  // Graphs have somewhere to go only when a report is written. The report is written as the
  // run goes, each BY group's output once the group ends, and nothing is kept whole.
  output::Delivery::instance().setGraphics(!htmlFile.empty());
  output::Delivery::instance().setKeepDocuments(false);
  std::unique_ptr<output::ReportStream> report;
  if (!htmlFile.empty()) {
    report = std::make_unique<output::ReportStream>(htmlFile, programFile);
    if (!report->ok()) {
      logStream << "ERROR: cannot write the HTML report \"" << htmlFile << "\"\n";
      return 2;
    }
    output::Delivery::instance().setReport(report.get());
  }
  // The report holds what the run printed up to the end, whatever ended it.
  auto finishReport = [&report]() {
    if (!report) return true;
    output::Delivery::instance().flushAll();
    output::Delivery::instance().setReport(nullptr);
    return report->finish();
  };

  // A log that could not be written whole is said where it can be: on standard error.
  auto finishLog = [&]() {
    if (logFile.empty()) return 0;
    logOut.flush();
    if (logOut) return 0;
    std::cerr << "ERROR: cannot write the log file \"" << logFile << "\"\n";
    return 1;
  };

  Session::catchStopSignals();
  try {
    Session session(config);
    std::string name, value;
    for (auto& l : libs) {
      if (!splitAssignment(l, name, value)) throw std::runtime_error("--lib needs NAME=DIR, not \"" + shownText(l) + "\"");
      session.assignLibrary(name, programRelativePath(value, programFile));
    }
    for (auto& f : filerefs) {
      if (!splitAssignment(f, name, value) || value.empty())
        throw std::runtime_error("--fileref needs NAME=PATH, not \"" + shownText(f) + "\"");
      session.assignFileRef(name, programRelativePath(value, programFile));
    }
    for (auto& o : options) {
      if (!splitAssignment(o, name, value)) throw std::runtime_error("--option needs NAME=VALUE, not \"" + shownText(o) + "\"");
      checkOption(name, value);
      if (!knownOption(name))
        session.logWarning("--option " + name + ": " + unknownOptionText(name));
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
    if (!finishReport()) {
      session.logError("cannot write the HTML report \"" + htmlFile + "\"");
      status = 1;
    }
    // A listing that could not be written whole (a full disk, /dev/full) is a failed run.
    std::ostream& listing = listingFile.empty() ? std::cout : listingOut;
    listing.flush();
    if (!listing || (listingFile.empty() && (std::fflush(stdout) != 0 || std::ferror(stdout)))) {
      session.logError(listingFile.empty() ? std::string("cannot write the printed tables to standard output")
                                           : "cannot write the listing file \"" + listingFile + "\"");
      status = std::max(status, 1);
    }
    return std::max(status, finishLog());
  } catch (const std::bad_alloc&) {
    logStream << "ERROR: out of memory\n";
    finishReport();
    finishLog();
    return 1;
  } catch (const std::exception& e) {
    logStream << "ERROR: " << e.what() << "\n";
    finishReport();
    finishLog();
    return 2;
  }
}
